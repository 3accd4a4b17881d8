// The table of Windows locales the engine names collations from: id,
// three-letter code, English language name and ANSI code page, ascending id.
// Generated from data/windows-locales.tsv by scripts/gen-locales.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace halvo::platform {

struct WindowsLocale {
    std::int32_t id;
    const char* code;       // as the system abbreviates it (not yet made unique)
    const char* name;       // English language name
    std::int32_t ansiCodePage;  // 0 for locales without an ANSI code page
};

std::span<const WindowsLocale> WindowsLocales();

// The entry with this id (sort id included), or nullptr.
const WindowsLocale* FindWindowsLocale(std::int32_t id);

// The ICU locale name for a Windows locale id (sort variants kept, such as
// phone-book German); empty when ICU does not know the id.
std::string IcuLocaleForId(std::int32_t id);

}  // namespace halvo::platform
