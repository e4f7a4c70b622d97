// Texts between the dictionary's Windows-1252 bytes and the window's Qt
// strings.  The database, the articles and the data module speak
// Windows-1252; the window converts at its edge and nowhere else.
#pragma once

#include <QString>

#include <string>
#include <string_view>

QString AnsiToQString(std::string_view ansi);

// Characters that Windows-1252 cannot write become '?', which matches no
// indexed word and can change no statement (every text is quoted).
std::string QStringToAnsi(const QString& text);
