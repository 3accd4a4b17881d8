// Windows-1252 <-> UTF-8 at the operating-system and GUI boundaries. The five
// bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// controls of the same number, so every byte string round-trips.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvo::platform {

std::string Cp1252ToUtf8(std::string_view text);

// nullopt when the UTF-8 is malformed or holds a character 1252 cannot store.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

// The code point of one 1252 byte.
char32_t Cp1252ToCodePoint(unsigned char byte);

// The 1252 byte of a code point; nullopt for one 1252 cannot store.
std::optional<unsigned char> CodePointToCp1252(char32_t cp);

}  // namespace halvo::platform
