/*
 * Chooses the device's source value and carries a scan request across a command line as text.
 * ScanHelperArguments and ReadScanHelperArguments must agree on the order and number of the
 * arguments, as only the position tells what a value means. Numbers are written and read with
 * to_chars and from_chars, which ignore the locale, so a decimal point stays a point on both
 * sides.
 */
#include "sbscanrequest.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace halvo {

namespace {

bool Holds(const std::string& text, const char* part) {
    std::string lower = text, p = part;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(p) != std::string::npos;
}

// The whole text must be the number: "300dpi" stops early and fails, as does an empty text.
// Floating-point parsing also accepts "inf" and "nan", hence the test for a finite value.
template <typename T>
bool Number(const std::string& text, T& value) {
    const char* last = text.data() + text.size();
    if constexpr (std::is_floating_point_v<T>) {
        const auto [p, ec] = std::from_chars(text.data(), last, value, std::chars_format::general);
        return ec == std::errc() && p == last && std::isfinite(value);
    } else {
        const auto [p, ec] = std::from_chars(text.data(), last, value);
        return ec == std::errc() && p == last;
    }
}

// For a double this is the shortest text that reads back as the same value, such as "8.5".
template <typename T>
std::string Text(T value) {
    char buffer[64];
    const auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, p) : std::string("0");
}

}  // namespace

TsbSourceChoice ChooseScanSource(const std::vector<std::string>& sources, bool feeder, bool duplex) {
    TsbSourceChoice choice;
    // Without the feeder, duplex has no effect and the name must match exactly.
    if (!feeder) {
        for (const std::string& s : sources)
            if (s == "Flatbed") choice.Source = s;
        return choice;
    }
    if (duplex) {
        for (const std::string& s : sources)
            if (Holds(s, "Duplex")) {
                choice.Source = s;
                return choice;
            }
        // Goes on to look for a one-sided feeder: "Flatbed" and "ADF" with duplex give "ADF" and
        // this flag, while a list with "ADF Duplex" has returned above with the flag unset.
        choice.UseDuplexOption = true;
    }
    for (const std::string& s : sources)
        if ((Holds(s, "ADF") || Holds(s, "Feeder")) && !Holds(s, "Duplex") && !Holds(s, "Back")) {
            choice.Source = s;
            break;
        }
    return choice;
}

std::vector<std::string> ScanHelperArguments(const TsbScanRequest& r, const std::string& device,
                                             std::int64_t limitMs) {
    // Bits per pixel, pixel type, paper, orientation and rotation are not passed on; the reading
    // side leaves those fields as they were.
    return {"scan",
            device,
            Text(limitMs),
            Text(r.Resolution),
            Text(static_cast<std::int32_t>(r.Colour)),
            Text(r.UserInterfaceCode),
            Text(r.Pages),
            Text(r.UnitCode),
            Text(r.Left),
            Text(r.Top),
            Text(r.Right),
            Text(r.Bottom),
            Text(r.Brightness),
            Text(r.Contrast),
            Text(r.Threshold)};
}

bool ReadScanHelperArguments(const std::vector<std::string>& a, TsbScanRequest& r, std::string& device,
                             std::int64_t& limitMs) {
    std::int32_t colour = 0;
    // Numbers are stored as they are parsed, so after a failure r and limitMs may be partly
    // overwritten. The colour goes through a local and is checked for 0 to 3 before it becomes the
    // enum.
    if (a.size() != 15 || a[0] != "scan" || !Number(a[2], limitMs) || limitMs <= 0 || !Number(a[3], r.Resolution) ||
        !Number(a[4], colour) || colour < 0 || colour > 3 || !Number(a[5], r.UserInterfaceCode) ||
        !Number(a[6], r.Pages) || !Number(a[7], r.UnitCode) || !Number(a[8], r.Left) || !Number(a[9], r.Top) ||
        !Number(a[10], r.Right) || !Number(a[11], r.Bottom) || !Number(a[12], r.Brightness) ||
        !Number(a[13], r.Contrast) || !Number(a[14], r.Threshold))
        return false;
    r.Colour = static_cast<TsbScanColour>(colour);
    device = a[1];
    return true;
}

}  // namespace halvo
