#include "sbsanehelper.h"

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "sbscanpipe.h"

namespace halvo {

namespace {

// Keeps SANE's loaded backends mapped after sane_exit until the helper
// ends, so that a leak checker names the backend an allocation it reports
// belongs to.
void KeepBackendsMapped() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/sane/libsane-") != nullptr)
                ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// SANE started for the object's lifetime.
class TSaneSession {
public:
    TSaneSession() {
        SANE_Int version = 0;
        ok_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    ~TSaneSession() {
        if (!ok_) return;
        KeepBackendsMapped();
        sane_exit();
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

// Writes a message to the archive; false when the archive is gone.
bool Send(const std::string& message) {
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True once the archive closed the helper's standard input (or wrote to
// it): the scan is to stop. Waits up to waitMs for it, and for the select
// descriptor when one is given.
bool StopAsked(int waitMs, int selectFd = -1) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {selectFd, POLLIN, 0}};
    const int n = ::poll(fds, selectFd >= 0 ? 2 : 1, waitMs);
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

using TClock = std::chrono::steady_clock;

// The reads of one scan: SANE's, or the stand-in that delivers nothing.
class TReader {
public:
    TReader(SANE_Handle handle, std::int64_t limitMs) : h_(handle), limit_(std::chrono::milliseconds(limitMs)) {
        if (const char* file = std::getenv("HALVO_SCAN_ZERO_READS"); file != nullptr && file[0] != '\0')
            countFile_ = file;
    }
    ~TReader() = default;
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    // After each sane_start: the backend's select descriptor when it gives
    // one in non-blocking mode.
    void Started() {
        selectFd_ = -1;
        SANE_Int fd = -1;
        if (countFile_.empty() && sane_set_io_mode(h_, SANE_TRUE) == SANE_STATUS_GOOD &&
            sane_get_select_fd(h_, &fd) == SANE_STATUS_GOOD && fd >= 0)
            selectFd_ = fd;
        else
            sane_set_io_mode(h_, SANE_FALSE);
        lastData_ = TClock::now();
    }
    // Reads one frame's bytes to the archive. GOOD at the frame's end, else
    // the status that ended it; CANCELLED when the archive asked to stop,
    // and timedOut set when no data came within the limit.
    SANE_Status Frame(bool& timedOut) {
        std::vector<SANE_Byte> buffer(65536);
        for (;;) {
            if (StopAsked(0)) return SANE_STATUS_CANCELLED;
            SANE_Int length = 0;
            // The count after each read, whole (written aside, then
            // renamed): the archive may end the helper at its own limit,
            // before the helper's ends the scan.
            if (!countFile_.empty()) {
                std::ofstream(countFile_ + ".new") << ++reads_ << '\n';
                std::rename((countFile_ + ".new").c_str(), countFile_.c_str());
            }
            const SANE_Status read =
                countFile_.empty() ? sane_read(h_, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length)
                                   : SANE_STATUS_GOOD;
            if (read == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
            if (read != SANE_STATUS_GOOD) return read;
            if (length > 0) {
                lastData_ = TClock::now();
                const auto size = static_cast<std::size_t>(std::min<SANE_Int>(length, 65536));
                if (!Send(ScanDataMessage(buffer.data(), size))) return SANE_STATUS_CANCELLED;
                continue;
            }
            if (TClock::now() - lastData_ >= limit_) {
                timedOut = true;
                return SANE_STATUS_IO_ERROR;
            }
            // Nothing yet: wait for the device, or a little, or the stop.
            if (StopAsked(selectFd_ >= 0 ? 100 : 10, selectFd_)) return SANE_STATUS_CANCELLED;
        }
    }

private:
    SANE_Handle h_;
    TClock::duration limit_;
    TClock::time_point lastData_ = TClock::now();
    int selectFd_ = -1;
    std::string countFile_;
    std::int64_t reads_ = 0;
};

int ListDevices() {
    TSaneSession sane;
    for (const TsbScanDevice& d : sane.Devices())
        if (!Send(ScanDeviceMessage(d))) return 1;
    return Send(ScanEndMessage(TsbScanEnd::Done, "")) ? 0 : 1;
}

int Scan(const TsbScanRequest& request, const std::string& wanted, std::int64_t limitMs) {
    const auto end = [](TsbScanEnd how, const std::string& text) { return Send(ScanEndMessage(how, text)) ? 0 : 1; };
    TSaneSession sane;
    const std::vector<TsbScanDevice> devices = sane.Devices();
    if (devices.empty()) return end(TsbScanEnd::DeviceError, sane_strstatus(SANE_STATUS_INVAL));
    TsbScanDevice chosen = devices.front();
    for (const TsbScanDevice& d : devices)
        if (d.Name == wanted) chosen = d;
    if (!Send(ScanDeviceMessage(chosen))) return 1;
    SANE_Handle handle = nullptr;
    const SANE_Status opened = sane_open(chosen.Name.c_str(), &handle);
    if (opened != SANE_STATUS_GOOD || handle == nullptr)
        return end(TsbScanEnd::DeviceError, sane_strstatus(opened != SANE_STATUS_GOOD ? opened : SANE_STATUS_INVAL));
    TSaneDevice device(handle);
    Configure(device, request);
    // The pages carry the resolution the device took.
    double dpi = request.Resolution;
    if (!device.Number(SANE_NAME_SCAN_RESOLUTION, dpi) || dpi <= 0) dpi = request.Resolution;
    if (!Send(ScanResolutionMessage(dpi))) return 1;
    TReader reader(handle, limitMs);
    const std::int32_t most = request.Feeder() ? std::max(1, request.Pages) : 1;
    for (std::int32_t pages = 0; pages < most; ++pages) {
        if (StopAsked(0)) return end(TsbScanEnd::Cancelled, "");
        // A page: its frames, each after its own start (the first frame's
        // start begins the page).
        for (bool last = false; !last;) {
            const SANE_Status started = sane_start(handle);
            if (started == SANE_STATUS_NO_DOCS && pages > 0) return end(TsbScanEnd::Done, "");  // the feeder is empty
            if (started == SANE_STATUS_CANCELLED) return end(TsbScanEnd::Cancelled, "");
            if (started != SANE_STATUS_GOOD) return end(TsbScanEnd::DeviceError, sane_strstatus(started));
            reader.Started();
            SANE_Parameters p{};
            const SANE_Status status = sane_get_parameters(handle, &p);
            if (status != SANE_STATUS_GOOD) return end(TsbScanEnd::DeviceError, sane_strstatus(status));
            last = p.last_frame != SANE_FALSE;
            if (!Send(ScanFrameMessage({static_cast<std::int32_t>(p.format), last, p.bytes_per_line,
                                        p.pixels_per_line, p.lines, p.depth})))
                return 1;
            bool timedOut = false;
            const SANE_Status read = reader.Frame(timedOut);
            if (timedOut) return end(TsbScanEnd::NoAnswer, "");
            if (read == SANE_STATUS_CANCELLED) return end(TsbScanEnd::Cancelled, "");
            if (read != SANE_STATUS_GOOD) return end(TsbScanEnd::DeviceError, sane_strstatus(read));
            if (!Send(ScanFrameEndMessage())) return 1;
        }
    }
    return end(TsbScanEnd::Done, "");
}

bool ParentAlive() {
    // The kernel kills the helper (SIGKILL, which also ends a stopped one)
    // when the archive's thread that started it ends, however it ends. Set
    // first, then checked: an archive that ended before is no longer the
    // parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    const char* parent = std::getenv(kScanHelperParent);
    if (parent == nullptr) return true;
    char* end = nullptr;
    const long expected = std::strtol(parent, &end, 10);
    return end != parent && *end == '\0' && ::getppid() == static_cast<pid_t>(expected);
}

}  // namespace

int RunScanHelper(const std::vector<std::string>& arguments) {
    if (!ParentAlive()) return 3;
    // A closed pipe to the archive ends a write with an error, not the
    // helper with a signal.
    ::signal(SIGPIPE, SIG_IGN);
    if (arguments.size() == 1 && arguments[0] == "devices") return ListDevices();
    TsbScanRequest request;
    std::string device;
    std::int64_t limitMs = 0;
    if (!ReadScanHelperArguments(arguments, request, device, limitMs)) return 2;
    return Scan(request, device, limitMs);
}

}  // namespace halvo
