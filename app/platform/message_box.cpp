/*
 * Shows a modal message box with French captions and button texts and returns which button ended
 * it. The message type picks the icon and the caption, and the button mask decides which buttons
 * are added.
 */
#include "app/platform/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

QString MessageDlgCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Error: return QStringLiteral("Erreur");
    case TMsgDlgType::Warning: return QStringLiteral("Avertissement");
    case TMsgDlgType::Information: return QStringLiteral("Information");
    case TMsgDlgType::Confirmation: return QStringLiteral("Confirmation");
  }
  return {};
}

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Error: return QMessageBox::Critical;
    case TMsgDlgType::Warning: return QMessageBox::Warning;
    case TMsgDlgType::Information: return QMessageBox::Information;
    case TMsgDlgType::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TModalResult MessageDlg(QWidget* parent, const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  QMessageBox box(IconOf(type), MessageDlgCaption(type), QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                  QMessageBox::NoButton, parent);
  box.setObjectName(kMessageDlgObjectName);
  // Plain text keeps a '<' in a file name or an error text from being read as markup.
  box.setTextFormat(Qt::PlainText);
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  QAbstractButton* ok = nullptr;
  if (buttons & mbYes) yes = box.addButton(QStringLiteral("&Oui"), QMessageBox::YesRole);
  if (buttons & mbNo) no = box.addButton(QStringLiteral("&Non"), QMessageBox::NoRole);
  // A mask with none of the known buttons still gets OK, so the box can be closed.
  if (buttons & mbOK || (!yes && !no)) ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  // Enter takes Yes, else OK, else No; Escape takes No, else OK. For mbYes | mbNo, Enter answers
  // Yes and Escape answers No.
  box.setDefaultButton(qobject_cast<QPushButton*>(yes ? yes : ok ? ok : no));
  if (no) box.setEscapeButton(no);
  else if (ok) box.setEscapeButton(ok);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Buttons that were not added are null, so clicked is tested first: a null clicked would
  // otherwise equal a missing Yes.
  if (clicked && clicked == yes) return TModalResult::Yes;
  if (clicked && clicked == no) return TModalResult::No;
  if (clicked && clicked == ok) return TModalResult::OK;
  return no ? TModalResult::No : TModalResult::None;
}
