// Request codes: every operation a session can perform has a code and a
// display name. The client/server messages carry the code, log records keep
// it (the Function column of the log) and failed requests are logged with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo {

// Codes that the storage layer itself names.
namespace rc {
constexpr std::int32_t None = 0;
constexpr std::int32_t OpenStore = 38;
constexpr std::int32_t CloseStore = 39;
constexpr std::int32_t ListStoreFiles = 401;
constexpr std::int32_t CopyFileInStore = 410;
constexpr std::int32_t LoginCallbackResponse = 9998;
constexpr std::int32_t GeneralCallbackResponse = 9999;
}  // namespace rc

struct TORXRequestName {
    std::int32_t Code;
    std::string_view Name;
};

// The 188 named codes in ascending order.
std::span<const TORXRequestName> RequestNames();

// Stores the name of the code in text; a code without a name leaves the
// text as it was.
void GetRequestName(std::int32_t code, std::string& text);

}  // namespace halvo
