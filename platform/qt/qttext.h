// The boundary between engine text (Windows-1252 bytes in std::string) and
// Qt's QString, for both programs. Every conversion goes through the
// platform's 1252 codec (cp1252.h), never through Latin-1, which differs
// from 1252 at 0x80-0x9F.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace halvo {

// Every byte maps to one character (the five bytes 1252 leaves undefined
// to the C1 controls of the same number), so the result converts back to
// the same bytes.
QString TextToQString(std::string_view text);

// nullopt when the text holds a character 1252 cannot store.
std::optional<std::string> QStringToText(const QString& text);

// The first code point of the text that 1252 cannot store, or 0 when there
// is none (a lone surrogate counts as U+FFFD).
char32_t FirstUnstorableCodePoint(const QString& text);

}  // namespace halvo
