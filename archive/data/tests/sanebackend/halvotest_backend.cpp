// "halvotest": the scanning tests' own SANE backend, loaded through SANE's
// dll loader (dll.conf names it; the library libsane-halvotest.so.1 lies in
// a folder on LD_LIBRARY_PATH, which the loader searches first). It makes
// every frame in the calling thread, so a scan, a cancel or an exit never
// waits on anything of its own: a scan that stalls stalls in the archive's
// code, or where a test asks for it.
//
// Options: "mode" (Gray, Color), "depth" (1, 8, 16), "resolution" (1..1200
// dpi), "source" (Flatbed, Automatic Document Feeder) and the frame "tl-x",
// "tl-y", "br-x", "br-y" (0..400 mm). Its settings come from halvotest.conf
// in $SANE_CONFIG_DIR, one "name value" a line, read at sane_init:
//   number_of_devices N   devices "0" .. "N-1" (1)
//   test-picture P        "Solid black", "Grid" (squares of 16 pixels) or
//                         "Color pattern" (Solid black)
//   depth N               the depth option's first value (8)
//   three-pass B          colour as red, green and blue frames (false)
//   hand-scanner B        frames of unknown height (false)
//   ppl-loss N            pixels per line N fewer than the line's bytes hold
//   read-status-code S    every read answers the SANE status named
//   feeder-pages N        pages in the feeder (10)
//   page-delay N          each page's data begins N ms after its start
//   list-delay N          the device list takes N ms
//   stall B               reads deliver no data at all
#include <sane/sane.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The initialisers are the values that hold for every name halvotest.conf leaves out. One copy
// serves all open devices; start and read look at it on each call, while the depth is copied into
// a device when it is opened.
struct TSettings {
    int devices = 1;
    std::string picture = "Solid black";
    int depth = 8;
    bool threePass = false;
    bool handScanner = false;
    int pplLoss = 0;
    SANE_Status readStatus = SANE_STATUS_GOOD;
    int feederPages = 10;
    int pageDelayMs = 0;
    int listDelayMs = 0;
    bool stall = false;
};

TSettings g_settings;
// Three layers that point into each other: g_devices holds the c_str() of g_names, and
// g_deviceList holds the addresses of the elements of g_devices. Changing a lower layer leaves the
// upper ones dangling, so they are rebuilt together and cleared from the top down.
std::vector<std::string> g_names;
std::vector<SANE_Device> g_devices;
std::vector<const SANE_Device*> g_deviceList;

// A name that is not in the table gives SANE_STATUS_GOOD, which sane_halvotest_read takes as "no
// forced status", so reads then deliver data as usual.
SANE_Status StatusNamed(const std::string& name) {
    static const std::map<std::string, SANE_Status> kStatuses = {
        {"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED}, {"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED},
        {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY}, {"SANE_STATUS_INVAL", SANE_STATUS_INVAL},
        {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},           {"SANE_STATUS_NO_DOCS", SANE_STATUS_NO_DOCS},
        {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN},   {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR},
        {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM}};
    const auto found = kStatuses.find(name);
    return found != kStatuses.end() ? found->second : SANE_STATUS_GOOD;
}

void ReadSettings() {
    // Back to the defaults first, so that a second init in the same process keeps nothing of the
    // file read before. Without the folder variable or the file, the defaults stand.
    g_settings = TSettings{};
    const char* folder = std::getenv("SANE_CONFIG_DIR");
    if (folder == nullptr) return;
    std::string dir = folder;
    // SANE_CONFIG_DIR may list several folders parted by colons; only the first is looked in.
    if (const std::size_t colon = dir.find(':'); colon != std::string::npos) dir.resize(colon);
    std::ifstream in(dir + "/halvotest.conf");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, value;
        fields >> name;
        // Takes the rest of the line, not one word, so that a value with a space stays whole:
        // test-picture "Solid black" gives the value with its quotes, which the next line strips.
        std::getline(fields >> std::ws, value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Both readings are made for every line and the name picks the one that counts. Text that
        // is no number reads as 0, and only the exact word true switches a flag on.
        const int number = std::atoi(value.c_str());
        const bool yes = value == "true";
        if (name == "number_of_devices") g_settings.devices = number;
        else if (name == "test-picture") g_settings.picture = value;
        else if (name == "depth") g_settings.depth = number;
        else if (name == "three-pass") g_settings.threePass = yes;
        else if (name == "hand-scanner") g_settings.handScanner = yes;
        else if (name == "ppl-loss") g_settings.pplLoss = number;
        else if (name == "read-status-code") g_settings.readStatus = StatusNamed(value);
        else if (name == "feeder-pages") g_settings.feederPages = number;
        else if (name == "page-delay") g_settings.pageDelayMs = number;
        else if (name == "list-delay") g_settings.listDelayMs = number;
        else if (name == "stall") g_settings.stall = yes;
    }
}

// The values are the SANE option numbers, and SANE wants the option count at number 0. kNames in
// Descriptor and the words and texts tables in sane_halvotest_control_option are indexed by them,
// so a new option has to go into all of these at the same place.
enum EOption { kCount, kMode, kDepth, kResolution, kSource, kTlX, kTlY, kBrX, kBrY, kOptions };

// The closing nullptr ends the search in sane_halvotest_control_option as well as the frontend's.
const SANE_String_Const kModes[] = {"Gray", "Color", nullptr};
const SANE_String_Const kSources[] = {"Flatbed", "Automatic Document Feeder", nullptr};
// A SANE word list starts with its length: 3, then the three depths.
const SANE_Word kDepths[] = {3, 1, 8, 16};
const SANE_Range kResolutionRange = {SANE_FIX(1), SANE_FIX(1200), SANE_FIX(1)};
// Minimum, maximum and step; a step of 0 means that any value between the two is allowed.
const SANE_Range kGeometryRange = {SANE_FIX(0), SANE_FIX(400), 0};

SANE_Option_Descriptor Descriptor(EOption option) {
    static const char* const kNames[kOptions] = {"", "mode", "depth", "resolution", "source",
                                                 "tl-x", "tl-y", "br-x", "br-y"};
    SANE_Option_Descriptor d{};
    d.name = kNames[option];
    d.title = option == kCount ? "Number of options" : d.name;
    // The count can be read but not set; the other options are both.
    d.cap = option == kCount ? SANE_CAP_SOFT_DETECT : SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    d.size = sizeof(SANE_Word);
    switch (option) {
    case kCount: d.type = SANE_TYPE_INT; break;
    case kMode:
    case kSource:
        d.type = SANE_TYPE_STRING;
        // The buffer size a caller must offer for the text, ending zero included. The longest
        // value, "Automatic Document Feeder", needs 26 bytes.
        d.size = 32;
        d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        d.constraint.string_list = option == kMode ? kModes : kSources;
        break;
    case kDepth:
        d.type = SANE_TYPE_INT;
        d.unit = SANE_UNIT_BIT;
        d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        d.constraint.word_list = kDepths;
        break;
    default:
        d.type = SANE_TYPE_FIXED;
        d.unit = option == kResolution ? SANE_UNIT_DPI : SANE_UNIT_MM;
        d.constraint_type = SANE_CONSTRAINT_RANGE;
        d.constraint.range = option == kResolution ? &kResolutionRange : &kGeometryRange;
        break;
    }
    return d;
}

// The table is filled once, by the initialiser of a local static on the first call, and then stays
// at the same address, so descriptor pointers handed to a frontend remain valid whatever devices
// are opened or closed.
const SANE_Option_Descriptor* Descriptors() {
    static SANE_Option_Descriptor all[kOptions];
    static const bool made = [] {
        for (int i = 0; i < kOptions; ++i) all[i] = Descriptor(static_cast<EOption>(i));
        return true;
    }();
    (void)made;
    return all;
}

// One open device: its option values and the scan in progress.
struct TDevice {
    std::string mode = "Gray", source = "Flatbed";
    // With the frame below, the default scan is 157 pixels by 196 lines.
    SANE_Word depth = 8, resolution = SANE_FIX(50);
    SANE_Word tlX = 0, tlY = 0, brX = SANE_FIX(80), brY = SANE_FIX(100);

    // True from a successful start until the end of the frame is read or the scan is cancelled;
    // options cannot be set meanwhile.
    bool started = false;
    int frame = 0;      // of the page (three-pass colour: 0..2)
    int pagesFed = 0;   // pages the feeder gave
    int width = 0;      // pixels of a line as made (before the loss)
    int lines = 0;
    SANE_Parameters params{};
    // Bytes of the current frame handed out so far. The read position, line and offset within it,
    // is worked out from this alone.
    std::size_t delivered = 0;
    TClock::time_point pageStart;
    std::vector<SANE_Byte> line;
    // Which line the buffer holds; -1 for none, so that the next read makes one.
    int lineNumber = -1;
};

// Millimetres to whole pixels, rounded down: 0 to 80 mm at 50 dpi is 80 / 25.4 * 50 = 157.48, so
// 157. An empty or reversed frame gives 0, which makes the start fail.
int Pixels(SANE_Word low, SANE_Word high, SANE_Word dpi) {
    const double mm = SANE_UNFIX(high) - SANE_UNFIX(low);
    return mm > 0 ? static_cast<int>(mm / 25.4 * SANE_UNFIX(dpi)) : 0;
}

// The picture's 8-bit sample of channel c at (x, y).
int Sample(int x, int y, int c) {
    // Squares alternate in both directions: (0, 0) is 0, (16, 0) is 255 and (16, 16) is 0 again.
    if (g_settings.picture == "Grid") return ((x / 16 + y / 16) % 2) != 0 ? 255 : 0;
    if (g_settings.picture == "Color pattern") {
        switch (c) {
        case 0: return (x * 7 + y * 3) & 0xFF;
        case 1: return (x * 3 + y * 5 + 85) & 0xFF;
        default: return ((x + y) * 11 + 170) & 0xFF;
        }
    }
    // Black for "Solid black", and equally for a picture name that is not known.
    return 0;
}

void MakeLine(TDevice& d, int y) {
    const SANE_Parameters& p = d.params;
    // Zeroing matters for depth 1, where bits are only ever set, and for the unused bits at the
    // end of such a line.
    d.line.assign(static_cast<std::size_t>(p.bytes_per_line), 0);
    const bool rgb = p.format == SANE_FRAME_RGB;
    const int channels = rgb ? 3 : 1;
    // A single-colour frame takes its own channel's samples, so three passes together carry the
    // same picture as one RGB frame. Gray uses channel 0.
    const int plane = p.format == SANE_FRAME_GREEN ? 1 : p.format == SANE_FRAME_BLUE ? 2 : 0;
    for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < channels; ++c) {
            const int v = Sample(x, y, rgb ? c : plane);
            const std::size_t s = static_cast<std::size_t>(x) * channels + c;
            if (p.depth == 1) {
                // Dark samples set their bit, the highest bit first: gray sample 10 goes to byte
                // 1, mask 0x80 >> 2 = 0x20.
                if (v < 128) d.line[s / 8] |= static_cast<SANE_Byte>(0x80 >> (s % 8));
            } else if (p.depth == 16) {
                // Times 257 stretches 0..255 to 0..65535 and puts the same value in both bytes, so
                // the byte order makes no difference.
                const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
                std::memcpy(&d.line[2 * s], &w, 2);
            } else {
                d.line[s] = static_cast<SANE_Byte>(v);
            }
        }
    d.lineNumber = y;
}

// Uses the device's own line count, because params.lines is -1 for a hand scanner.
std::size_t FrameBytes(const TDevice& d) {
    return static_cast<std::size_t>(d.params.bytes_per_line) * static_cast<std::size_t>(d.lines);
}

// A frame read whole: the next start begins the next frame or page.
void EndFrame(TDevice& d) {
    d.started = false;
    if (d.params.last_frame) {
        d.frame = 0;
        // Only feeder pages are counted, so the flatbed never runs out. A three-pass page counts
        // once, after its blue frame.
        if (d.source != "Flatbed") ++d.pagesFed;
    } else {
        ++d.frame;
    }
}

}  // namespace

extern "C" {

SANE_Status sane_halvotest_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version != nullptr) *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);
    ReadSettings();
    return SANE_STATUS_GOOD;
}

void sane_halvotest_exit() {
    g_deviceList.clear();
    g_devices.clear();
    g_names.clear();
}

// The list belongs to the backend and is valid until the next call of this function or the exit.
SANE_Status sane_halvotest_get_devices(const SANE_Device*** list, SANE_Bool) {
    if (g_settings.listDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_settings.listDelayMs));
    g_names.clear();
    // All names are stored before any c_str() is taken: a growing vector moves its strings, and
    // with them the characters of short ones. The devices are likewise complete before their
    // addresses go into the list.
    for (int i = 0; i < g_settings.devices; ++i) g_names.push_back(std::to_string(i));
    g_devices.clear();
    for (const std::string& name : g_names)
        g_devices.push_back({name.c_str(), "Halvo", "test-scanner", "virtual device"});
    g_deviceList.clear();
    for (const SANE_Device& d : g_devices) g_deviceList.push_back(&d);
    // SANE device lists end with a null pointer.
    g_deviceList.push_back(nullptr);
    *list = g_deviceList.data();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_halvotest_open(SANE_String_Const name, SANE_Handle* handle) {
    const std::string wanted = name != nullptr ? name : "";
    // An empty name asks for the first device, as SANE defines it, and fails when the settings
    // give no devices.
    bool known = wanted.empty() && g_settings.devices > 0;
    for (int i = 0; i < g_settings.devices && !known; ++i) known = wanted == std::to_string(i);
    if (!known) return SANE_STATUS_INVAL;
    // The handle owns the device until sane_halvotest_close deletes it. Each open starts with a
    // full feeder.
    auto* device = new TDevice;
    device->depth = g_settings.depth;
    *handle = device;
    return SANE_STATUS_GOOD;
}

void sane_halvotest_close(SANE_Handle handle) { delete static_cast<TDevice*>(handle); }

const SANE_Option_Descriptor* sane_halvotest_get_option_descriptor(SANE_Handle, SANE_Int option) {
    return option >= 0 && option < kOptions ? &Descriptors()[option] : nullptr;
}

SANE_Status sane_halvotest_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                          SANE_Int* info) {
    auto& d = *static_cast<TDevice*>(handle);
    // No flag is ever raised here, since a value is stored as given or refused and setting one
    // option changes no other.
    if (info != nullptr) *info = 0;
    if (option < 0 || option >= kOptions || value == nullptr) return SANE_STATUS_INVAL;
    // For each option but the count, exactly one of the two tables has a pointer; that decides
    // between text and word below.
    SANE_Word* words[] = {nullptr, nullptr, &d.depth, &d.resolution, nullptr, &d.tlX, &d.tlY, &d.brX, &d.brY};
    std::string* texts[] = {nullptr, &d.mode, nullptr, nullptr, &d.source, nullptr, nullptr, nullptr, nullptr};
    if (action == SANE_ACTION_GET_VALUE) {
        if (option == kCount) *static_cast<SANE_Word*>(value) = kOptions;
        else if (texts[option] != nullptr) std::strcpy(static_cast<char*>(value), texts[option]->c_str());
        else *static_cast<SANE_Word*>(value) = *words[option];
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || option == kCount || d.started) return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& desc = Descriptors()[option];
    if (texts[option] != nullptr) {
        const std::string text(static_cast<const char*>(value));
        for (const SANE_String_Const* s = desc.constraint.string_list; *s != nullptr; ++s)
            if (text == *s) {
                *texts[option] = text;
                return SANE_STATUS_GOOD;
            }
        return SANE_STATUS_INVAL;
    }
    const SANE_Word w = *static_cast<const SANE_Word*>(value);
    if (option == kDepth) {
        if (w != 1 && w != 8 && w != 16) return SANE_STATUS_INVAL;
    } else if (w < desc.constraint.range->min || w > desc.constraint.range->max) {
        return SANE_STATUS_INVAL;
    }
    *words[option] = w;
    return SANE_STATUS_GOOD;
}

// These are the values worked out by the last start; options set since then show only after the
// next one.
SANE_Status sane_halvotest_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
    *params = static_cast<TDevice*>(handle)->params;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_halvotest_start(SANE_Handle handle) {
    auto& d = *static_cast<TDevice*>(handle);
    // A frame read to its last byte without the read that says so.
    if (d.started && d.delivered >= FrameBytes(d)) EndFrame(d);
    const bool feeder = d.source != "Flatbed";
    // Only the first frame of a page takes a sheet and starts the delay clock; the green and blue
    // frames belong to the page already begun.
    if (d.frame == 0) {
        if (feeder && d.pagesFed >= g_settings.feederPages) return SANE_STATUS_NO_DOCS;
        d.pageStart = TClock::now();
    }
    const bool colour = d.mode == "Color";
    SANE_Parameters& p = d.params;
    // SANE numbers the red, green and blue frames consecutively, so adding the frame number 0..2
    // gives the format.
    p.format = !colour ? SANE_FRAME_GRAY
               : g_settings.threePass ? static_cast<SANE_Frame>(SANE_FRAME_RED + d.frame)
                                      : SANE_FRAME_RGB;
    p.last_frame = !colour || !g_settings.threePass || d.frame == 2 ? SANE_TRUE : SANE_FALSE;
    p.depth = d.depth;
    d.width = Pixels(d.tlX, d.brX, d.resolution);
    d.lines = Pixels(d.tlY, d.brY, d.resolution);
    if (d.width <= 0 || d.lines <= 0) return SANE_STATUS_INVAL;
    const long long samples = static_cast<long long>(d.width) * (p.format == SANE_FRAME_RGB ? 3 : 1);
    // Rounded up to whole bytes: 157 gray pixels take 20 bytes at depth 1, and 157 RGB pixels take
    // 471 at depth 8.
    p.bytes_per_line = static_cast<SANE_Int>((samples * p.depth + 7) / 8);
    // The loss shortens only the reported width: with a loss of 10, 157 pixels are reported as 147
    // while the line keeps its bytes for 157. A loss as large as the width or larger is ignored.
    p.pixels_per_line = d.width > g_settings.pplLoss ? d.width - g_settings.pplLoss : d.width;
    p.lines = g_settings.handScanner ? -1 : d.lines;
    d.delivered = 0;
    // The buffer may still hold the same line number of another frame or of a cancelled scan.
    d.lineNumber = -1;
    d.started = true;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_halvotest_read(SANE_Handle handle, SANE_Byte* data, SANE_Int most, SANE_Int* length) {
    auto& d = *static_cast<TDevice*>(handle);
    *length = 0;
    if (!d.started) return SANE_STATUS_INVAL;
    // The forced status comes before stall and delay, and leaves the scan started, so each further
    // read answers it again.
    if (g_settings.readStatus != SANE_STATUS_GOOD) return g_settings.readStatus;
    if (g_settings.stall) return SANE_STATUS_GOOD;
    // Success with a length of 0 tells the caller to ask again; this never sleeps, so a cancel can
    // come between two reads.
    if (TClock::now() - d.pageStart < std::chrono::milliseconds(g_settings.pageDelayMs)) return SANE_STATUS_GOOD;
    const std::size_t bpl = static_cast<std::size_t>(d.params.bytes_per_line);
    const std::size_t total = FrameBytes(d);
    // The end is reported by a read of its own after the last byte. The frame is closed with it,
    // so another read without a new start answers SANE_STATUS_INVAL.
    if (d.delivered >= total) {
        EndFrame(d);
        return SANE_STATUS_EOF;
    }
    while (*length < most && d.delivered < total) {
        const int y = static_cast<int>(d.delivered / bpl);
        if (y != d.lineNumber) MakeLine(d, y);
        const std::size_t at = d.delivered % bpl;
        const std::size_t n = std::min(bpl - at, static_cast<std::size_t>(most - *length));
        std::memcpy(data + *length, d.line.data() + at, n);
        *length += static_cast<SANE_Int>(n);
        d.delivered += n;
    }
    return SANE_STATUS_GOOD;
}

void sane_halvotest_cancel(SANE_Handle handle) {
    auto& d = *static_cast<TDevice*>(handle);
    d.started = false;
    // The next start begins a new page, even from the middle of a three-pass one. The pages
    // already fed stay counted; the one broken off is not added.
    d.frame = 0;
}

SANE_Status sane_halvotest_set_io_mode(SANE_Handle, SANE_Bool nonBlocking) {
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

// With no descriptor to wait on and no non-blocking mode, a caller can only call read repeatedly.
SANE_Status sane_halvotest_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

}  // extern "C"
