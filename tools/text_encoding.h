// The engine's texts as UTF-8, for output.
//
// The engine's narrow strings (names, CHAR and STRING values) are
// Windows-1252, its wide strings UTF-16.  A lone surrogate of a damaged
// wide value becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::string AnsiToUtf8(std::string_view ansi);
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-8 input (a terminal, a script) as the engine's Windows-1252; what
// that code page cannot hold becomes "?", a malformed sequence U+FFFD's "?".
std::string Utf8ToAnsi(std::string_view utf8);
std::u16string Utf8ToUtf16(std::string_view utf8);
