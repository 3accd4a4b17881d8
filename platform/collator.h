// Locale-aware comparison and case mapping of single-byte text through ICU,
// standing in for the Windows locale functions behind a locale id.
//
// Text arrives in the locale's ANSI code page (Windows-1252 where the locale
// table gives none) and is decoded before it reaches ICU. Configured
// collators are cached per (locale id, options) for the life of the process
// and shared between threads: only ucol_strcoll is called on a shared
// collator, which ICU documents as safe for concurrent use on one const
// collator; nothing ever changes a collator's attributes after it is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::platform {

struct CollatorOptions {
    bool caseInsensitive = false;
    bool accentInsensitive = false;
    bool kanaInsensitive = false;   // hiragana folded to katakana (double-byte pages)
    bool widthInsensitive = false;  // halfwidth/fullwidth forms folded (double-byte pages)
};

enum class CollatorStatus {
    Ok,
    UnknownLocale,     // ICU has no locale for the id
    ConversionFailed,  // the code page's converter failed
    IcuFailure,        // ICU refused to open or configure the collator
};

// Compares a and b (whole buffers, callers trim or cut them) under the
// locale; result is -1, 0 or 1 when the status is Ok.
CollatorStatus CompareLocaleText(std::int32_t localeId, CollatorOptions options,
                                 std::string_view a, std::string_view b, int& result);

// Upper- or lower-cases text under the locale, character by character in the
// locale's code page, keeping the byte length: a character whose mapping
// would not be one character of the same byte length stays as it is.
CollatorStatus MapLocaleCase(std::int32_t localeId, bool upper, std::string_view text,
                             std::string& result);

// The ANSI code page used to decode text of the locale (1252 when the
// locale table gives none or does not list the id).
std::int32_t LocaleCodePage(std::int32_t localeId);

}  // namespace halvo::platform
