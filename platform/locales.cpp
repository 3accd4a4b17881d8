/*
 * Finds locale data by Windows id, by binary search in the id-ordered table or by asking ICU.
 */
#include "locales.h"

#include <algorithm>

#include <unicode/uloc.h>

namespace halvo::platform {

const WindowsLocale* FindWindowsLocale(std::int32_t id) {
    auto table = WindowsLocales();
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const WindowsLocale& l, std::int32_t v) { return l.id < v; });
    // lower_bound stops at the first id not below the wanted one, which may be a larger id.
    if (it == table.end() || it->id != id) return nullptr;
    return &*it;
}

std::string IcuLocaleForId(std::int32_t id) {
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n = uloc_getLocaleForLCID(static_cast<std::uint32_t>(id), buf,
                                           static_cast<std::int32_t>(sizeof buf), &status);
    if (U_FAILURE(status) || n <= 0) return {};
    // ICU's length may equal the buffer size with just a warning, hence the cap.
    return std::string(buf, static_cast<std::size_t>(std::min<std::int32_t>(n, sizeof buf - 1)));
}

}  // namespace halvo::platform
