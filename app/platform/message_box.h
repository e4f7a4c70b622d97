// The program's message boxes, with the captions and buttons a French user
// of the dictionary knows: "Erreur", "Avertissement", "Information" and
// "Confirmation", the buttons "OK", "&Oui" and "&Non".
//
// Texts may end their lines with "\r\n" as the dictionary's texts do; the
// box shows each as one line break.  The box is modal and centred on its
// parent (on the screen without one).
#pragma once

#include <QString>

class QWidget;

enum class TMsgDlgType { Error, Warning, Information, Confirmation };

enum TMsgDlgButton : unsigned {
  mbOK = 1,
  mbYes = 2,
  mbNo = 4,
};
using TMsgDlgButtons = unsigned;

enum class TModalResult { None, OK, Yes, No };

// The object name of every box, by which tests find it.
inline constexpr const char* kMessageDlgObjectName = "MessageDlg";

QString MessageDlgCaption(TMsgDlgType type);

TModalResult MessageDlg(QWidget* parent, const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
