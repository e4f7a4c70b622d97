/*
 * Builds a fixed-size, frameless dialog in code and runs the term index load while it is on
 * screen. The constructor paints a background picture and lays labels, outlines and a hidden
 * button over it; the show event then puts in the real version text. LoadStep fills the list's
 * model from the dictionary store and ends with a pause or an error box. Closing the dialog
 * deletes it, so it must be created with new, and its pointer must not be used afterwards.
 */
#include "app/splash.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "app/platform/ansi_text.h"
#include "app/platform/application.h"
#include "app/platform/message_box.h"
#include "app/qel_rz_list_box.h"
#include "app/version.h"
#include "dictionary/dictionary_store.h"

// A rectangle outline over the controls below it (the brush is clear).
class TShape : public QWidget {
 public:
  // The widget covers a whole area though it draws only the edge, so mouse events must pass
  // through it and its background must stay unpainted for the controls below to work and show.
  TShape(QWidget* parent, QColor pen) : QWidget(parent), pen_(pen) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(pen_, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen draws one pixel beyond the rectangle's width and height, so both are cut by
    // one. In a widget of 484 x 87 the right and bottom lines then fall on column 483 and row 86,
    // the last visible ones.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  QColor pen_;
};

namespace {

const QColor kNavy(0x00, 0x00, 0x80);

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed pixel positions
// whatever the screen's DPI. The second family is used where Arial is not installed.
QFont ArialFont(int pixelHeight, bool bold, bool italic = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// The picture behind the splash: a pale sky with a faint grid of bits.
QPixmap SplashPicture() {
  QPixmap picture(608, 481);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 481);
  sky.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
  sky.setColorAt(0.55, QColor(0xE4, 0xEC, 0xF7));
  sky.setColorAt(1.0, QColor(0xB9, 0xCB, 0xE6));
  painter.fillRect(picture.rect(), sky);
  painter.setFont(ArialFont(12, false));
  painter.setPen(QColor(0x9D, 0xB3, 0xD6));
  const char* bits = "1011001110001011";
  // The pattern comes from arithmetic alone, so each run draws the same picture. In row 0, column
  // 0 gives 0 and is drawn, column 1 gives 3 and is skipped, and column 2 gives 6 % 5 = 1 and is
  // drawn.
  for (int row = 0; row < 12; ++row)
    for (int column = 0; column < 40; ++column)
      if ((row * 7 + column * 3) % 5 < 2)
        painter.drawText(12 + column * 15, 200 + row * 24, QString(QChar(bits[(row + column) % 16])));
  painter.setPen(QPen(QColor(0x7E, 0x9B, 0xCB), 2));
  for (int i = 0; i < 5; ++i) painter.drawLine(0, 175 + i * 3, 608, 175 + i * 3);
  return picture;
}

// A label that keeps its right edge where it was placed when its text is
// longer than its place (as a right-aligned label that sizes itself does).
void PlaceRightAligned(QLabel& label, int left, int top, int width, int height) {
  // The surplus width goes to the left. A place at 416 of width 62 ends at 478; a text that needs
  // 80 pixels gets left 398 and width 80. The text and font must be set before the call, since the
  // label does not follow later changes.
  const int needed = label.fontMetrics().horizontalAdvance(label.text()) + 2;
  const int right = left + width;
  const int fitted = std::max(width, needed);
  label.setGeometry(right - fitted, top, fitted, height);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, QColor color, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setAlignment(alignment | Qt::AlignTop);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

}  // namespace

QString VersionText() { return QStringLiteral("Version ") + QStringLiteral(TERMAVEG_FILE_VERSION); }

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowTitle(QStringLiteral("Splash"));
  setFixedSize(kClientWidth, kClientHeight);
  setAttribute(Qt::WA_DeleteOnClose);

  // Sibling widgets stack in the order they are made, so the picture has to come first or it would
  // cover the others.
  img = new QLabel(this);
  img->setObjectName(QStringLiteral("img"));
  img->setPixmap(SplashPicture());
  img->setGeometry(0, 0, 608, 481);

  // This text lasts only until FormShow replaces it.
  lblVersion = MakeLabel(this, QStringLiteral("Version 1.0"), ArialFont(11, true), Qt::black, Qt::AlignRight);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  PlaceRightAligned(*lblVersion, 416, 194, 62, 14);

  Label3 = MakeLabel(this, QStringLiteral("Editions Kelvor"), ArialFont(40, true, true), Qt::red, Qt::AlignRight);
  Label3->setObjectName(QStringLiteral("Label3"));
  PlaceRightAligned(*Label3, 186, 312, 292, 46);

  Shape1 = new TShape(this, Qt::black);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape2 = new TShape(this, kNavy);
  Shape2->setObjectName(QStringLiteral("Shape2"));
  Shape2->setGeometry(5, 72, 484, 87);

  Label1 = MakeLabel(this, QStringLiteral("Termaveg"), ArialFont(33, true), Qt::black, Qt::AlignLeft);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(19, 70, 320, 38);

  Label2 = MakeLabel(this, QStringLiteral("Dictionnaire de l'informatique"), ArialFont(33, true), kNavy,
                     Qt::AlignRight);
  Label2->setObjectName(QStringLiteral("Label2"));
  PlaceRightAligned(*Label2, 19, 119, 459, 38);

  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(426, 371, 60, 25);
  // A child hidden explicitly stays hidden when its parent is shown, so the button appears only
  // after its own show call.
  btnOK->hide();
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

  // availableGeometry leaves out panels and docks. Without a screen the pointer is null and the
  // position is left to the window system.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  FormCreate();
}

// Relies on setFixedSize having run earlier in the constructor, so that the frame gets the final
// 494 x 404.
void TfrmSplash::FormCreate() { Shape1->setGeometry(0, 0, width(), height()); }

void TfrmSplash::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmSplash::FormShow() {
  lblVersion->setText(VersionText());
  // Placed again because the version text just set may be wider than the one measured in the
  // constructor.
  PlaceRightAligned(*lblVersion, 416, 194, 62, 14);
  ProcessMessages();
}

void TfrmSplash::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  FormClose();
}

void TfrmSplash::FormClose() {
  // The form frees itself once closed (WA_DeleteOnClose, set at creation;
  // the OK button, Escape and the window manager all close it).
}

void TfrmSplash::btnOKClick() { close(); }

void TfrmSplash::LoadStep(TDictionaryStore& store, TQelRzListBox& list) {
  // With no open database there is neither a load nor a pause.
  if (!store.DatabaseOpened()) return;
  std::string error;
  // The list's model is itself the target of the load, so the terms go straight into the rows on
  // screen.
  if (store.LoadTermIndex(list.Items(), error) != kStoreOK) {
    MessageDlg(this, AnsiToQString(error), TMsgDlgType::Error, mbOK);
    return;
  }
  // The full pause follows the load, however long the load took.
  Pause(kIndexPauseMs);
}
