// Helpers shared by the value, value list and parameter tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "orxcommon_stream.h"

namespace halvo::testing {

// Two upper-case hexadecimal digits per byte.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (const auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The whole data of a memory stream in hexadecimal.
inline std::string StreamHex(const TORXMemoryStream& s) {
    return Hex({s.Memory(), static_cast<std::size_t>(s.Size())});
}

}  // namespace halvo::testing
