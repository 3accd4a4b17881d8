#include "collator.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "cp1252.h"
#include "locales.h"

namespace halvo::platform {

namespace {

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

std::uint64_t CacheKey(std::int32_t localeId, CollatorOptions o) {
    std::uint32_t flags = (o.caseInsensitive ? 1u : 0u) | (o.accentInsensitive ? 2u : 0u) |
                          (o.kanaInsensitive ? 4u : 0u) | (o.widthInsensitive ? 8u : 0u);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(localeId)) << 4) | flags;
}

// Configured collators, created on first use and kept for the life of the
// process. After a collator is inserted nothing changes it again, and only
// ucol_strcoll (a read-only operation on a const collator, which ICU allows
// from several threads at once) is called on it, so threads share it.
class CollatorCache {
public:
    static CollatorCache& Instance() {
        static CollatorCache cache;
        return cache;
    }

    CollatorStatus Get(std::int32_t localeId, CollatorOptions options, const UCollator*& out) {
        std::uint64_t key = CacheKey(localeId, options);
        {
            std::shared_lock lock(mutex_);
            auto it = collators_.find(key);
            if (it != collators_.end()) {
                out = it->second.get();
                return CollatorStatus::Ok;
            }
        }
        std::string locale = IcuLocaleForId(localeId);
        if (locale.empty()) return CollatorStatus::UnknownLocale;
        UErrorCode status = U_ZERO_ERROR;
        CollatorPtr coll(ucol_open(locale.c_str(), &status));
        if (U_FAILURE(status) || !coll) return CollatorStatus::IcuFailure;
        // Punctuation and spaces always count (string sort).
        ucol_setAttribute(coll.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
        if (options.caseInsensitive && options.accentInsensitive) {
            ucol_setAttribute(coll.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
        } else if (options.accentInsensitive) {
            // Accents ignored, case still distinguished.
            ucol_setAttribute(coll.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
            ucol_setAttribute(coll.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
        } else if (options.caseInsensitive) {
            ucol_setAttribute(coll.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
        } else {
            ucol_setAttribute(coll.get(), UCOL_STRENGTH, UCOL_TERTIARY, &status);
        }
        // Kana and width insensitivity fold the text before the comparison
        // (FoldKanaAndWidth); they need no collator setting.
        if (U_FAILURE(status)) return CollatorStatus::IcuFailure;
        std::unique_lock lock(mutex_);
        auto [it, inserted] = collators_.emplace(key, std::move(coll));
        out = it->second.get();
        return CollatorStatus::Ok;
    }

private:
    std::shared_mutex mutex_;
    std::map<std::uint64_t, CollatorPtr> collators_;
};

// Bytes the code page cannot decode (undefined bytes, a lead byte without
// its trail byte, as a partial length or a one-byte step of a pattern match
// leaves it) each become a private-use code point of their own, U+F700 plus
// the byte: comparisons and case mapping then work on any stored bytes, and
// two different bytes never compare equal.
constexpr UChar kUndecodableBase = 0xF700;

void UndecodableBytesCallback(const void*, UConverterToUnicodeArgs* args, const char* codeUnits,
                              std::int32_t length, UConverterCallbackReason reason,
                              UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    UChar units[8];
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < length && n < 8; ++i)
        units[n++] = static_cast<UChar>(kUndecodableBase + static_cast<unsigned char>(codeUnits[i]));
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, units, n, 0, err);
}

// Converters are stateful, so each thread keeps its own per code page.
UConverter* ConverterFor(std::int32_t codePage, UErrorCode& status) {
    thread_local std::unordered_map<std::int32_t, ConverterPtr> converters;
    auto it = converters.find(codePage);
    if (it != converters.end()) return it->second.get();
    std::string cp = std::to_string(codePage);
    ConverterPtr conv;
    for (const std::string& name : {"windows-" + cp, "cp" + cp, "ibm-" + cp}) {
        UErrorCode s = U_ZERO_ERROR;
        conv.reset(ucnv_open(name.c_str(), &s));
        if (U_SUCCESS(s) && conv) break;
        conv.reset();
    }
    if (!conv) {
        status = U_INVALID_TABLE_FORMAT;
        return nullptr;
    }
    UErrorCode s = U_ZERO_ERROR;
    // A byte the code page does not define stays distinct, never a silent '?'.
    ucnv_setToUCallBack(conv.get(), UndecodableBytesCallback, nullptr, nullptr, nullptr, &s);
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &s);
    return converters.emplace(codePage, std::move(conv)).first->second.get();
}

constexpr std::size_t kStackChars = 256;

const std::array<UChar, 256>& Cp1252Table() {
    static const auto table = [] {
        std::array<UChar, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[static_cast<std::size_t>(b)] =
                static_cast<UChar>(Cp1252ToCodePoint(static_cast<unsigned char>(b)));
        return t;
    }();
    return table;
}

typedef unsigned char Bytes4 __attribute__((vector_size(4)));
typedef std::uint16_t Units4 __attribute__((vector_size(8)));

// Widens four bytes to UTF-16 units as they stand; the result tells whether
// any of them lies in 0x80-0x9F (non-zero then).
inline std::uint32_t WidenFour(const unsigned char* bytes, UChar* out) {
    Bytes4 b;
    std::memcpy(&b, bytes, sizeof b);
    const Units4 u = __builtin_convertvector(b, Units4);
    std::memcpy(out, &u, sizeof u);
    const auto inC1 = (b & 0xE0) == 0x80;
    std::uint32_t bits;
    static_assert(sizeof inC1 == sizeof bits);
    std::memcpy(&bits, &inC1, sizeof bits);
    return bits;
}

// Bytes outside 0x80-0x9F are their own code points in 1252 (the Latin-1
// range), so a text is widened as it stands and only the bytes of that
// range then go through the table. A text of 4 to 32 bytes is covered by
// eight blocks of four whose places follow from its length (neighbouring
// blocks overlap as far as needed), so it takes one path without a loop
// or a branch on its length: sorts compare texts of every length, and a
// loop per character costs a mispredicted exit on every call.
void DecodeCp1252(std::string_view text, UChar* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto& table = Cp1252Table();
    if (n < 4 || n > 32) {
        for (std::size_t i = 0; i < n; ++i) out[i] = table[bytes[i]];
        return;
    }
    const std::size_t span = n - 4;
    std::uint32_t special = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t at = k * span / 7;  // consecutive places differ by at most 4
        special |= WidenFour(bytes + at, out + at);
    }
    if (special == 0) return;
    for (std::size_t i = 0; i < n; ++i)
        if ((bytes[i] & 0xE0u) == 0x80u) out[i] = table[bytes[i]];
}

// Decodes text of a code page into out (replacing its contents).
bool Decode(std::int32_t codePage, std::string_view text, std::vector<UChar>& out) {
    if (codePage == 1252) {
        out.resize(text.size());
        DecodeCp1252(text, out.data());
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ConverterFor(codePage, status);
    if (!conv) return false;
    // A byte gives at most two UTF-16 units.
    out.resize(text.size() * 2 + 1);
    std::int32_t n = ucnv_toUChars(conv, out.data(), static_cast<std::int32_t>(out.size()),
                                   text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

// Kana insensitivity: hiragana becomes the matching katakana.
UChar FoldKana(UChar u) {
    if ((u >= 0x3041 && u <= 0x3096) || u == 0x309D || u == 0x309E) return static_cast<UChar>(u + 0x60);
    return u;
}

// Kana and width insensitivity fold the text before it is compared: kana as
// above; width maps the ideographic space and the halfwidth and fullwidth
// forms to their compatibility decompositions (fullwidth Latin to ASCII,
// halfwidth katakana to the fullwidth ones). Only double-byte code pages
// hold such characters.
void FoldKanaAndWidth(std::vector<UChar>& text, CollatorOptions options) {
    const UNormalizer2* compat = nullptr;
    if (options.widthInsensitive) {
        UErrorCode status = U_ZERO_ERROR;
        compat = unorm2_getNFKCInstance(&status);
        if (U_FAILURE(status)) compat = nullptr;
    }
    std::vector<UChar> out;
    out.reserve(text.size());
    auto put = [&](UChar u) { out.push_back(options.kanaInsensitive ? FoldKana(u) : u); };
    for (UChar u : text) {
        if (compat && (u == 0x3000 || (u >= 0xFF01 && u <= 0xFFEE))) {
            UChar mapped[8];
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t n = unorm2_getDecomposition(compat, u, mapped, 8, &status);
            if (U_SUCCESS(status) && n > 0 && n <= 8) {
                for (std::int32_t i = 0; i < n; ++i) put(mapped[i]);
                continue;
            }
        }
        put(u);
    }
    text.swap(out);
}

std::int32_t Length32(const std::vector<UChar>& v) { return static_cast<std::int32_t>(v.size()); }

// The 1252 byte of a code point, or -1.
int EncodeCp1252(UChar32 cp) {
    static const auto table = [] {
        std::map<UChar32, unsigned char> m;
        for (int b = 0; b < 256; ++b)
            m.emplace(static_cast<UChar32>(Cp1252ToCodePoint(static_cast<unsigned char>(b))),
                      static_cast<unsigned char>(b));
        return m;
    }();
    auto it = table.find(cp);
    return it == table.end() ? -1 : it->second;
}

// The case mapping of one character, when it is one code point.
bool MapOne(UChar32 cp, bool upper, const char* locale, UChar32& mapped) {
    UChar src[2], dst[8];
    std::int32_t srcLen = 0;
    UBool error = false;
    U16_APPEND(src, srcLen, 2, cp, error);
    if (error) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n = upper ? u_strToUpper(dst, 8, src, srcLen, locale, &status)
                           : u_strToLower(dst, 8, src, srcLen, locale, &status);
    if (U_FAILURE(status) || n <= 0 || n > 2) return false;
    std::int32_t i = 0;
    U16_NEXT(dst, i, n, mapped);
    return i == n;
}

}  // namespace

std::int32_t LocaleCodePage(std::int32_t localeId) {
    const WindowsLocale* l = FindWindowsLocale(localeId);
    if (!l) l = FindWindowsLocale(localeId & 0xFFFF);  // a sort variant uses its language's page
    if (!l || l->ansiCodePage == 0) return 1252;
    return l->ansiCodePage;
}

CollatorStatus CompareLocaleText(std::int32_t localeId, CollatorOptions options,
                                 std::string_view a, std::string_view b, int& result) {
    const UCollator* coll = nullptr;
    // The last collator this thread used, to skip the shared lookup in sorts.
    thread_local std::uint64_t lastKey = ~std::uint64_t{0};
    thread_local const UCollator* lastColl = nullptr;
    thread_local std::int32_t lastCodePage = 1252;
    std::uint64_t key = CacheKey(localeId, options);
    std::int32_t codePage;
    if (key == lastKey) {
        coll = lastColl;
        codePage = lastCodePage;
    } else {
        auto status = CollatorCache::Instance().Get(localeId, options, coll);
        if (status != CollatorStatus::Ok) return status;
        codePage = LocaleCodePage(localeId);
        lastKey = key;
        lastColl = coll;
        lastCodePage = codePage;
    }
    UCollationResult r;
    if (codePage == 1252 && a.size() <= kStackChars && b.size() <= kStackChars) {
        // Short single-byte texts are decoded on the stack.
        UChar ua[kStackChars], ub[kStackChars];
        DecodeCp1252(a, ua);
        DecodeCp1252(b, ub);
        r = ucol_strcoll(coll, ua, static_cast<std::int32_t>(a.size()), ub,
                         static_cast<std::int32_t>(b.size()));
    } else {
        std::vector<UChar> ua, ub;
        if (!Decode(codePage, a, ua) || !Decode(codePage, b, ub))
            return CollatorStatus::ConversionFailed;
        if (options.kanaInsensitive || options.widthInsensitive) {
            FoldKanaAndWidth(ua, options);
            FoldKanaAndWidth(ub, options);
        }
        r = ucol_strcoll(coll, ua.data(), Length32(ua), ub.data(), Length32(ub));
    }
    result = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    return CollatorStatus::Ok;
}

CollatorStatus MapLocaleCase(std::int32_t localeId, bool upper, std::string_view text,
                             std::string& result) {
    std::string locale = IcuLocaleForId(localeId);
    if (locale.empty()) return CollatorStatus::UnknownLocale;
    // Upper case is the plain mapping; lower case follows the locale's
    // linguistic rules (Turkish dotted and dotless i, for instance).
    const char* caseLocale = upper ? "" : locale.c_str();
    std::int32_t codePage = LocaleCodePage(localeId);
    result.assign(text);
    if (codePage == 1252) {
        for (auto& c : result) {
            UChar32 mapped;
            if (!MapOne(static_cast<UChar32>(Cp1252ToCodePoint(static_cast<unsigned char>(c))),
                        upper, caseLocale, mapped))
                continue;
            int byte = EncodeCp1252(mapped);
            if (byte >= 0) c = static_cast<char>(byte);
        }
        return CollatorStatus::Ok;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ConverterFor(codePage, status);
    if (!conv) return CollatorStatus::ConversionFailed;
    ucnv_reset(conv);
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const char* start = p;
        status = U_ZERO_ERROR;
        UChar32 cp = ucnv_getNextUChar(conv, &p, end, &status);
        if (U_FAILURE(status)) return CollatorStatus::ConversionFailed;
        if (p <= start) continue;  // a further unit of the bytes just read
        UChar32 mapped;
        if (!MapOne(cp, upper, caseLocale, mapped) || mapped == cp) continue;
        UChar u[2];
        std::int32_t ulen = 0;
        UBool error = false;
        U16_APPEND(u, ulen, 2, mapped, error);
        if (error) continue;
        char bytes[8];
        status = U_ZERO_ERROR;
        std::int32_t n = ucnv_fromUChars(conv, bytes, sizeof bytes, u, ulen, &status);
        if (U_FAILURE(status) || n != p - start) continue;  // keep the length
        std::copy(bytes, bytes + n, result.begin() + (start - text.data()));
    }
    return CollatorStatus::Ok;
}

}  // namespace halvo::platform
