#include "sbsane.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sbprogress.h"
#include "sbregistry.h"
#include "sbsaneframe.h"

namespace halvo {

namespace {

constexpr char kScanSettingsKey[] = "Scan Settings\\";
constexpr char kActiveSource[] = "Active Source";

bool Holds(const std::string& text, const char* part) {
    std::string lower = text, p = part;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(p) != std::string::npos;
}

// SANE started for the object's lifetime.
class TSaneSession {
public:
    TSaneSession() {
        SANE_Int version = 0;
        ok_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    ~TSaneSession() {
        if (ok_) sane_exit();
    }
    TSaneSession(const TSaneSession&) = delete;
    TSaneSession& operator=(const TSaneSession&) = delete;
    bool Ok() const { return ok_; }
    std::vector<TsbScanDevice> Devices() const {
        std::vector<TsbScanDevice> devices;
        const SANE_Device** list = nullptr;
        if (!ok_ || sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || list == nullptr) return devices;
        const auto text = [](SANE_String_Const s) { return std::string(s != nullptr ? s : ""); };
        for (const SANE_Device** d = list; *d != nullptr; ++d)
            devices.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
        return devices;
    }

private:
    bool ok_ = false;
};

TsbScanDevice ChooseDevice(const std::vector<TsbScanDevice>& devices) {
    if (devices.empty()) return {};
    const std::string stored = StoredActiveScanSource();
    for (const TsbScanDevice& d : devices)
        if (d.Name == stored) return d;
    return devices.front();
}

// An open device and its options, found by name each time (setting one
// option may change the others).
class TSaneDevice {
public:
    explicit TSaneDevice(SANE_Handle handle) : h_(handle) {}
    ~TSaneDevice() {
        sane_cancel(h_);
        sane_close(h_);
    }
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;
    SANE_Handle Handle() const { return h_; }

    // The option's index and descriptor when it is active; -1 otherwise.
    SANE_Int Find(const char* name, const SANE_Option_Descriptor*& desc) const {
        for (SANE_Int i = 1;; ++i) {
            desc = sane_get_option_descriptor(h_, i);
            if (desc == nullptr) return -1;
            if (desc->name != nullptr && std::strcmp(desc->name, name) == 0)
                return SANE_OPTION_IS_ACTIVE(desc->cap) ? i : -1;
        }
    }
    std::vector<std::string> Strings(const char* name) const {
        std::vector<std::string> list;
        const SANE_Option_Descriptor* desc = nullptr;
        if (Find(name, desc) < 0 || desc->type != SANE_TYPE_STRING ||
            desc->constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return list;
        for (const SANE_String_Const* s = desc->constraint.string_list; s != nullptr && *s != nullptr; ++s)
            list.emplace_back(*s);
        return list;
    }
    bool SetString(const char* name, const std::string& value) {
        const SANE_Option_Descriptor* desc = nullptr;
        const SANE_Int i = Find(name, desc);
        if (i < 0 || desc->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(desc->cap) || desc->size <= 0 ||
            value.size() >= static_cast<std::size_t>(desc->size))
            return false;
        std::vector<char> buffer(static_cast<std::size_t>(desc->size), '\0');
        std::memcpy(buffer.data(), value.data(), value.size());
        return sane_control_option(h_, i, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) == SANE_STATUS_GOOD;
    }
    bool SetBool(const char* name, bool value) {
        const SANE_Option_Descriptor* desc = nullptr;
        const SANE_Int i = Find(name, desc);
        if (i < 0 || desc->type != SANE_TYPE_BOOL || !SANE_OPTION_IS_SETTABLE(desc->cap)) return false;
        SANE_Bool b = value ? SANE_TRUE : SANE_FALSE;
        return sane_control_option(h_, i, SANE_ACTION_SET_VALUE, &b, nullptr) == SANE_STATUS_GOOD;
    }
    // The option's range (in its own unit); false when it has none.
    bool Range(const char* name, double& low, double& high) const {
        const SANE_Option_Descriptor* desc = nullptr;
        if (Find(name, desc) < 0 || desc->constraint_type != SANE_CONSTRAINT_RANGE) return false;
        low = FromWord(*desc, desc->constraint.range->min);
        high = FromWord(*desc, desc->constraint.range->max);
        return true;
    }
    // Sets a number option to the value it allows nearest to the one given.
    bool SetNumber(const char* name, double value) {
        const SANE_Option_Descriptor* desc = nullptr;
        const SANE_Int i = Find(name, desc);
        if (i < 0 || (desc->type != SANE_TYPE_INT && desc->type != SANE_TYPE_FIXED) ||
            !SANE_OPTION_IS_SETTABLE(desc->cap) || desc->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return false;
        if (desc->constraint_type == SANE_CONSTRAINT_RANGE) {
            const SANE_Range& r = *desc->constraint.range;
            const double low = FromWord(*desc, r.min), high = FromWord(*desc, r.max);
            value = std::clamp(value, std::min(low, high), std::max(low, high));
            const double quant = FromWord(*desc, r.quant);
            if (quant > 0) value = std::min(high, low + std::round((value - low) / quant) * quant);
        } else if (desc->constraint_type == SANE_CONSTRAINT_WORD_LIST && desc->constraint.word_list != nullptr &&
                   desc->constraint.word_list[0] > 0) {
            double best = value, distance = std::numeric_limits<double>::infinity();
            for (SANE_Int k = 1; k <= desc->constraint.word_list[0]; ++k) {
                const double v = FromWord(*desc, desc->constraint.word_list[k]);
                if (std::fabs(v - value) < distance) {
                    distance = std::fabs(v - value);
                    best = v;
                }
            }
            value = best;
        }
        // Options of several values (a vector) take the value in each.
        std::vector<SANE_Word> words(static_cast<std::size_t>(desc->size) / sizeof(SANE_Word), ToWord(*desc, value));
        return sane_control_option(h_, i, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
    }
    // The current value of a number option; false when it has none.
    bool Number(const char* name, double& value) const {
        const SANE_Option_Descriptor* desc = nullptr;
        const SANE_Int i = Find(name, desc);
        if (i < 0 || (desc->type != SANE_TYPE_INT && desc->type != SANE_TYPE_FIXED) ||
            desc->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return false;
        std::vector<SANE_Word> words(static_cast<std::size_t>(desc->size) / sizeof(SANE_Word));
        if (sane_control_option(h_, i, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD) return false;
        value = FromWord(*desc, words[0]);
        return true;
    }
    bool AllowsNumber(const char* name, double value) const {
        const SANE_Option_Descriptor* desc = nullptr;
        if (Find(name, desc) < 0 || !SANE_OPTION_IS_SETTABLE(desc->cap)) return false;
        if (desc->constraint_type == SANE_CONSTRAINT_WORD_LIST && desc->constraint.word_list != nullptr) {
            for (SANE_Int k = 1; k <= desc->constraint.word_list[0]; ++k)
                if (FromWord(*desc, desc->constraint.word_list[k]) == value) return true;
            return false;
        }
        double low = 0, high = 0;
        return !Range(name, low, high) || (value >= low && value <= high);
    }

private:
    static double FromWord(const SANE_Option_Descriptor& d, SANE_Word w) {
        return d.type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
    }
    static SANE_Word ToWord(const SANE_Option_Descriptor& d, double v) {
        return d.type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
    }
    SANE_Handle h_;
};

double ToMillimetres(double value, std::int32_t unitCode, std::int32_t dpi) {
    switch (unitCode) {
    case 1: return value * 10.0;
    case 2: return value * 25.4 / 6.0;
    case 3: return value * 25.4 / 72.0;
    case 4: return value * 25.4 / 1440.0;
    case 5: return dpi > 0 ? value * 25.4 / dpi : 0.0;
    default: return value * 25.4;
    }
}

void SetScaled(TSaneDevice& device, const char* name, std::int32_t value) {
    double low = 0, high = 0;
    if (value == 0 || !device.Range(name, low, high)) return;
    device.SetNumber(name, low + (std::clamp(value, -1000, 1000) + 1000) / 2000.0 * (high - low));
}

void Configure(TSaneDevice& device, const TsbScanRequest& request) {
    const std::vector<std::string> modes = device.Strings(SANE_NAME_SCAN_MODE);
    const auto offers = [&](const char* mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
    double depth = 0;
    switch (request.Colour) {
    case TsbScanColour::BW:
        if (offers(SANE_VALUE_SCAN_MODE_LINEART)) {
            device.SetString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART);
        } else {
            device.SetString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_GRAY);
            if (device.AllowsNumber(SANE_NAME_BIT_DEPTH, 1)) device.SetNumber(SANE_NAME_BIT_DEPTH, 1);
        }
        break;
    case TsbScanColour::Gray:
    case TsbScanColour::Color8:
    case TsbScanColour::Color24:
        device.SetString(SANE_NAME_SCAN_MODE, request.Colour == TsbScanColour::Gray ? SANE_VALUE_SCAN_MODE_GRAY
                                                                                    : SANE_VALUE_SCAN_MODE_COLOR);
        // A device left at one bit is asked for eight; 16 bits stay.
        if (device.Number(SANE_NAME_BIT_DEPTH, depth) && depth < 8 && device.AllowsNumber(SANE_NAME_BIT_DEPTH, 8))
            device.SetNumber(SANE_NAME_BIT_DEPTH, 8);
        break;
    }
    device.SetNumber(SANE_NAME_SCAN_RESOLUTION, request.Resolution);

    const TsbSourceChoice source = ChooseScanSource(device.Strings(SANE_NAME_SCAN_SOURCE), request.Feeder(),
                                                    request.Duplex());
    if (!source.Source.empty()) device.SetString(SANE_NAME_SCAN_SOURCE, source.Source);
    if (source.UseDuplexOption) device.SetBool("duplex", true);

    // The frame: the whole area when it has no width or height.
    double lowX = 0, highX = 0, lowY = 0, highY = 0;
    const bool hasX = device.Range(SANE_NAME_SCAN_TL_X, lowX, highX) || device.Range(SANE_NAME_SCAN_BR_X, lowX, highX);
    const bool hasY = device.Range(SANE_NAME_SCAN_TL_Y, lowY, highY) || device.Range(SANE_NAME_SCAN_BR_Y, lowY, highY);
    const bool whole = request.Right <= request.Left || request.Bottom <= request.Top;
    const auto mm = [&](double v) { return ToMillimetres(v, request.UnitCode, request.Resolution); };
    if (hasX) {
        device.SetNumber(SANE_NAME_SCAN_TL_X, whole ? lowX : mm(request.Left));
        device.SetNumber(SANE_NAME_SCAN_BR_X, whole ? highX : mm(request.Right));
    }
    if (hasY) {
        device.SetNumber(SANE_NAME_SCAN_TL_Y, whole ? lowY : mm(request.Top));
        device.SetNumber(SANE_NAME_SCAN_BR_Y, whole ? highY : mm(request.Bottom));
    }
    SetScaled(device, SANE_NAME_BRIGHTNESS, request.Brightness);
    SetScaled(device, SANE_NAME_CONTRAST, request.Contrast);
    SetScaled(device, SANE_NAME_THRESHOLD, request.Threshold);
}

// Reads one page (all its frames); GOOD with the page built, else the
// status that ended it.
SANE_Status ReadPage(TSaneDevice& device, TsbSanePageBuilder& builder, bool first) {
    std::vector<SANE_Byte> buffer(65536);
    for (bool start = !first;; start = true) {
        if (start) {
            const SANE_Status status = sane_start(device.Handle());
            if (status != SANE_STATUS_GOOD) return status;
        }
        SANE_Parameters p{};
        const SANE_Status status = sane_get_parameters(device.Handle(), &p);
        if (status != SANE_STATUS_GOOD) return status;
        builder.BeginFrame({static_cast<std::int32_t>(p.format), p.last_frame != SANE_FALSE, p.bytes_per_line,
                            p.pixels_per_line, p.lines, p.depth});
        for (;;) {
            SANE_Int length = 0;
            const SANE_Status read = sane_read(device.Handle(), buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
            if (read == SANE_STATUS_EOF) break;
            if (read != SANE_STATUS_GOOD) return read;
            if (length > 0) builder.Add(buffer.data(), static_cast<std::size_t>(std::min<SANE_Int>(length, 65536)));
        }
        builder.EndFrame();
        if (builder.Complete()) return SANE_STATUS_GOOD;
    }
}

}  // namespace

std::vector<TsbScanDevice> ListScanDevices() {
    TSaneSession sane;
    return sane.Devices();
}

TsbScanDevice ActiveScanDevice() {
    TSaneSession sane;
    return ChooseDevice(sane.Devices());
}

void SetActiveScanSource(const std::string& deviceName) {
    WriteRegistryString(std::string(kArchiveRegistryKey) + kScanSettingsKey, kActiveSource, deviceName);
}

std::string StoredActiveScanSource() {
    std::string name;
    ReadRegistryString(std::string(kArchiveRegistryKey) + kScanSettingsKey, kActiveSource, HKEY_CURRENT_USER, name);
    return name;
}

TsbSourceChoice ChooseScanSource(const std::vector<std::string>& sources, bool feeder, bool duplex) {
    TsbSourceChoice choice;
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
        choice.UseDuplexOption = true;
    }
    for (const std::string& s : sources)
        if ((Holds(s, "ADF") || Holds(s, "Feeder")) && !Holds(s, "Duplex") && !Holds(s, "Back")) {
            choice.Source = s;
            break;
        }
    return choice;
}

TsbAcquireOutcome AcquireScanPages(const TsbScanRequest& request,
                                   const std::function<void(const TsbPage&)>& onPage) {
    TsbAcquireOutcome outcome;
    TSaneSession sane;
    const TsbScanDevice chosen = ChooseDevice(sane.Devices());
    if (chosen.Name.empty()) {
        outcome.Error = sane_strstatus(SANE_STATUS_INVAL);
        return outcome;
    }
    SANE_Handle handle = nullptr;
    const SANE_Status opened = sane_open(chosen.Name.c_str(), &handle);
    if (opened != SANE_STATUS_GOOD || handle == nullptr) {
        outcome.Error = sane_strstatus(opened != SANE_STATUS_GOOD ? opened : SANE_STATUS_INVAL);
        return outcome;
    }
    TSaneDevice device(handle);
    Configure(device, request);
    // The pages carry the resolution the device took.
    double dpi = request.Resolution;
    if (!device.Number(SANE_NAME_SCAN_RESOLUTION, dpi) || dpi <= 0) dpi = request.Resolution;
    const std::int32_t most = request.Feeder() ? std::max(1, request.Pages) : 1;
    ShowProgress("Scanning", "", "Abort", most);
    struct Close {
        ~Close() { CloseProgress(); }
    } close;
    while (outcome.Pages < most) {
        const SANE_Status started = sane_start(device.Handle());
        if (started == SANE_STATUS_NO_DOCS && outcome.Pages > 0) break;  // the feeder is empty: done
        if (started == SANE_STATUS_CANCELLED) {
            outcome.Aborted = true;
            break;
        }
        if (started != SANE_STATUS_GOOD) {
            outcome.Error = sane_strstatus(started);
            break;
        }
        TsbSanePageBuilder builder(request.Colour, dpi);
        SANE_Status status = SANE_STATUS_GOOD;
        try {
            status = ReadPage(device, builder, true);
        } catch (const ESaneFrameError& e) {
            outcome.Error = e.what();
            break;
        }
        if (status == SANE_STATUS_CANCELLED) {
            outcome.Aborted = true;
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            outcome.Error = sane_strstatus(status);
            break;
        }
        onPage(builder.Page());
        ++outcome.Pages;
        if (!StepProgress()) {
            outcome.Aborted = true;
            break;
        }
    }
    return outcome;
}

}  // namespace halvo
