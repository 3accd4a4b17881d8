// Scanning through the tests' own SANE backend "halvotest", configured
// through a SANE_CONFIG_DIR each test writes, into scan files read back with
// libtiff; the device list and the scanner helper's ends.
#include <gtest/gtest.h>

#include <sane/sane.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "archive_fixture.h"
#include "datamodule_fixture.h"
#include "sane_test_backend.h"
#include "sbprompts.h"
#include "sbsane.h"
#include "sbtiff.h"
#include "sbscanrequest.h"
#include "sbtwain.h"
#include "settings_folder.h"

// Runs scans with ScanToFile and device listings with ListScanDevices, then judges them by the
// file on disk, the recorded prompts and progress steps, and the fate of the helper process.
// ScanTest gives each of its tests a temporary cache folder and recorders registered for prompts
// and progress, and a test writes its backend settings with Configure before it scans. Scan files
// are checked twice over, by libtiff in ReadFilePages and by the archive's own ReadTiffPage, while
// RawDeviceRgb reads the same device directly for comparison. Tests of failing helpers hook in
// through SetScanWatch, which hands them the helper's pid so that they can stop or kill it at a
// chosen page.
extern char** environ;

namespace halvo::testing {
namespace {

// What libtiff reads in a scan file.
struct TFilePage {
    // TIFFGetField leaves its target alone when a tag is absent, so a zero here means the file
    // does not carry that tag.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0;
    float xres = 0;
};

// Gives one entry per TIFF directory, in file order. A file that cannot be opened gives an empty
// list, so a test's page count check fails rather than the read. The two handlers are switched off
// for the whole process and stay off.
std::vector<TFilePage> ReadFilePages(const std::string& path) {
    std::vector<TFilePage> pages;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return pages;
    do {
        TFilePage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        // The Defaulted calls fill in the value the TIFF standard assumes when a writer left the
        // tag out, such as 1 bit per sample.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Returns the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The device's RGB bytes (8 bits, one pass) for a frame from the corner,
// read here through SANE directly.
std::vector<std::uint8_t> RawDeviceRgb(double widthMm, double heightMm, int dpi) {
    // Stays empty when SANE does not start or has no device to open. The caller compares its size
    // with the scanned page, so such a failure shows up there.
    std::vector<std::uint8_t> rgb;
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return rgb;
    const SANE_Device** list = nullptr;
    SANE_Handle h = nullptr;
    if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list[0] != nullptr &&
        sane_open(list[0]->name, &h) == SANE_STATUS_GOOD) {
        // Finds an option by name because its number is the backend's choice. The search starts at
        // 1, since option 0 holds the number of options, and a null descriptor marks the end. A
        // name the device does not have is passed over silently.
        const auto set = [&](const char* name, SANE_Word value) {
            for (SANE_Int i = 1;; ++i) {
                const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
                if (d == nullptr) return;
                if (d->name != nullptr && std::strcmp(d->name, name) == 0) {
                    sane_control_option(h, i, SANE_ACTION_SET_VALUE, &value, nullptr);
                    return;
                }
            }
        };
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
            if (d == nullptr) break;
            if (d->name != nullptr && std::strcmp(d->name, "mode") == 0) {
                // A writable array, because sane_control_option takes a non-const pointer and may
                // write back the value it really set.
                char colour[32] = "Color";
                sane_control_option(h, i, SANE_ACTION_SET_VALUE, colour, nullptr);
            }
        }
        set("resolution", SANE_FIX(dpi));
        set("br-x", SANE_FIX(widthMm));
        set("br-y", SANE_FIX(heightMm));
        // One plane per colour, filled either together from RGB frames or one per pass from a
        // three-pass device. Both end in the same form and are interleaved after the last frame.
        std::vector<std::vector<std::uint8_t>> planes(3);
        SANE_Parameters p{};
        do {
            // Each pass needs its own sane_start, and the parameters are read after it because
            // only then are they exact for the frame about to come.
            if (sane_start(h) != SANE_STATUS_GOOD || sane_get_parameters(h, &p) != SANE_STATUS_GOOD) break;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(p.bytes_per_line) * p.lines);
            std::size_t got = 0;
            SANE_Int n = 0;
            // sane_read may deliver fewer bytes than asked for, so the loop carries on from what
            // has arrived until the frame is full or the status is no longer good.
            while (got < bytes.size() &&
                   sane_read(h, bytes.data() + got, static_cast<SANE_Int>(bytes.size() - got), &n) == SANE_STATUS_GOOD)
                got += static_cast<std::size_t>(n);
            const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
            for (int y = 0; y < p.lines; ++y)
                for (int x = 0; x < p.pixels_per_line; ++x)
                    for (int c = 0; c < channels; ++c) {
                        // Counts samples within the row. The row itself starts at y times
                        // bytes_per_line, so padding at the end of a line is never taken for
                        // pixels.
                        const std::size_t s = static_cast<std::size_t>(x) * channels + c;
                        std::uint8_t v = bytes[static_cast<std::size_t>(y) * p.bytes_per_line + s];
                        if (p.depth == 16) {
                            // Samples of 16 bits come in the machine's own byte order, so they are
                            // copied into an integer and the high byte is kept: 0x12FF becomes
                            // 0x12.
                            std::uint16_t w = 0;
                            std::memcpy(&w, &bytes[static_cast<std::size_t>(y) * p.bytes_per_line + 2 * s], 2);
                            v = static_cast<std::uint8_t>(w >> 8);
                        }
                        // SANE numbers the red, green and blue frames in sequence, so subtracting
                        // SANE_FRAME_RED gives plane 0, 1 or 2. This relies on the colour mode set
                        // above, as a gray frame has no plane here.
                        planes[channels == 3 ? c : p.format - SANE_FRAME_RED].push_back(v);
                    }
        } while (!p.last_frame);
        sane_cancel(h);
        sane_close(h);
        // Stops at the shortest plane, so a pass that broke off gives fewer pixels instead of a
        // read past the end.
        for (std::size_t i = 0; i < planes[0].size() && i < planes[1].size() && i < planes[2].size(); ++i)
            rgb.insert(rgb.end(), {planes[0][i], planes[1][i], planes[2][i]});
    }
    sane_exit();
    return rgb;
}

// Aborts on the given step.
class TAbortingProgress : public TProgressRecorder {
public:
    explicit TAbortingProgress(std::int32_t abortAt) : abortAt_(abortAt) {}
    // The base class counts the step first, so the step numbered abortAt_ is the first to answer
    // false. With 3, steps 1 and 2 return true and step 3 returns false.
    bool Step() override {
        TProgressRecorder::Step();
        return Steps() < abortAt_;
    }

private:
    std::int32_t abortAt_;
};

// Holds what the scan tests share. The recorders are members that are registered by address, so
// they must be unregistered before the fixture is destroyed.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cache_.Path().c_str(), 1);
        // Starts each test with the single default device; a test that needs other settings calls
        // Configure again, before its scan.
        Configure("");
        RegisterPrompts(&prompts_);
        RegisterProgress(&progress_);
    }
    void TearDown() override {
        // Done here rather than left to the destructor, so that no registered pointer outlives the
        // recorders.
        RegisterProgress(nullptr);
        RegisterPrompts(nullptr);
        ::unsetenv("XDG_CACHE_HOME");
    }
    // The tests' backend with one device and the extra lines of its
    // settings; no backend at all when devices is false.
    void Configure(const std::string& extra, bool devices = true) { ConfigureSaneTestBackend(devices, extra); }
    // Wraps ScanToFile with the defaults most tests want: one Letter page at 200 dpi from the
    // flatbed, with no scanner window. Width and height only matter for the paper "None". On
    // success file holds the path of the scan, and after a bad resolution it holds the error text.
    bool Scan(std::string& file, const std::string& type, const std::string& paper = "Letter",
              const std::string& dpi = "200", bool adf = false, bool showUI = false, bool duplex = false,
              double width = 0, double height = 0) {
        return ScanToFile(file, showUI, adf, 0, 0, 0, width, height, dpi, paper, type, duplex);
    }
    // The prompt as the recorder logs it: the word "message", then the text shown.
    static constexpr char kNoAnswer[] = "message The scanner does not answer";
    std::string ScanFolderPath() const { return cache_.Path() + "/halvo/scans"; }

    TTempFolder cache_{"halvo-cache"};
    TSettingsFolder settings_;
    TPromptsRecorder prompts_;
    TProgressRecorder progress_;
};

TEST(PaperSizes, TheTableAndItsFallbacks) {
    EXPECT_EQ(PaperSizeNames().size(), 13u);
    EXPECT_EQ(PaperSizeNames().front(), "Letter");
    EXPECT_EQ(PaperSizeNames().back(), "None");
    struct Case {
        const char* name;
        bool result;
        double width, height;
    };
    // The lookup ignores case, as "legal" and "a5l" show. A name not in the table, here "Tabloid",
    // is answered with the Letter size and true.
    for (const Case& c : {Case{"Letter", true, 8.5, 11.0}, Case{"legal", true, 8.5, 14.0},
                          Case{"A4", true, 8.268, 11.693}, Case{"a5l", true, 8.268, 5.827},
                          Case{"Business Card", true, 2.166, 3.583}, Case{"US Executive", true, 7.25, 10.5},
                          Case{"B6", true, 5.04, 7.166}, Case{"None", false, 1.0, 2.0},
                          Case{"Tabloid", true, 8.5, 11.0}}) {
        // Preset to values that no listed paper has, so the "None" case proves that the function
        // returns false and leaves both arguments untouched.
        double w = 1.0, h = 2.0;
        EXPECT_EQ(PaperSizeDimensions(c.name, w, h), c.result) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
    EXPECT_EQ(TwainPaperSizes().size(), 59u);
    EXPECT_EQ(TwainPaperSizes().front(), (std::pair<std::string, std::int32_t>{"TWSS_NONE", 0}));
    EXPECT_EQ(TwainPaperSizes().back(), (std::pair<std::string, std::int32_t>{"TWSS_MAXSIZE", 54}));
    EXPECT_EQ(TwainUnits().size(), 6u);
}

TEST(TwainSettings, ControlsClampAndGiveTheirCodes) {
    TSBTwainForm form;
    EXPECT_EQ(form.DPI.Value(), 200);
    form.DPI.SetValue(600);
    // Values outside a control's range are moved to the nearest end instead of refused; for the
    // resolution the ends are 100 and 300.
    EXPECT_EQ(form.DPI.Value(), 300);
    form.DPI.SetValue(50);
    EXPECT_EQ(form.DPI.Value(), 100);
    form.NBright.SetValue(-5000);
    EXPECT_EQ(form.NBright.Value(), -1000);
    form.nPages.SetValue(0);
    EXPECT_EQ(form.nPages.Value(), 1);
    // Only numeric controls have been touched so far, so the paper, colour and interface codes
    // checked next come from the form's initial choices.
    TsbScanRequest r = form.Request();
    EXPECT_EQ(r.UserInterfaceCode, 1);  // "Hide UI + Use ADF"
    EXPECT_EQ(r.PaperCode, 3);
    EXPECT_EQ(r.PixelTypeCode, 1);
    EXPECT_EQ(r.Right, 8.5);
    // The code adds 1 for the feeder, 2 for the scanner's own window and 4 for duplex, so showing
    // the window with feeder and duplex gives 7 and hiding it gives 5. "Show UI " is matched with
    // its trailing space, and an unknown or empty item gives 0.
    const std::pair<const char*, std::int32_t> interfaces[] = {
        {"None", 0}, {"Show UI ", 2}, {"Hide UI", 0}, {"Show UI + Use ADF", 3}, {"Hide UI + Use ADF", 1},
        {"Show UI + Use ADF + Duplex", 7}, {"Hide UI + Use ADF + Duplex", 5}, {"", 0}, {"other", 0}};
    for (const auto& [item, code] : interfaces) {
        form.UIC = item;
        EXPECT_EQ(form.Request().UserInterfaceCode, code) << item;
    }
    // Several names share a code, so a code cannot be turned back into a name. An unknown name
    // gives 3, the same code as the form's initial paper.
    const std::pair<const char*, std::int32_t> papers[] = {
        {"TWSS_A4", 1}, {"TWSS_A4LETTER", 1}, {"TWSS_JISB5", 2}, {"TWSS_B3", 12}, {"TWSS_C10", 51}, {"nothing", 3}};
    for (const auto& [name, code] : papers) {
        form.PaperSizeComboBox = name;
        EXPECT_EQ(form.Request().PaperCode, code) << name;
    }
    const std::pair<const char*, std::int32_t> orientations[] = {
        {"TWOR_ROT0", 0}, {"TWOR_ROT90", 2}, {"TWOR_ROT180", 3}, {"TWOR_ROT270", 0}, {"TWOR_PORTRAIT", 3},
        {"TWOR_LANDSCAPE", 0}};
    for (const auto& [name, code] : orientations) {
        form.OrientationBox = name;
        EXPECT_EQ(form.Request().OrientationCode, code) << name;
    }
    form.UnitsComboBox = "TWUN_PIXELS";
    EXPECT_EQ(form.Request().UnitCode, 5);
    // Each mode sets the pixel type and the bit depth together. A mode the form does not know,
    // here GRAY16, gets the same pair as BW.
    const std::tuple<const char*, std::int32_t, std::int32_t> modes[] = {
        {"BW", 1, 1}, {"GRAY", 2, 8}, {"COLOR8", 8, 8}, {"COLOR24", 4, 24}, {"GRAY16", 1, 1}};
    for (const auto& [mode, type, bits] : modes) {
        form.Scol = mode;
        EXPECT_EQ(form.Request().PixelTypeCode, type) << mode;
        EXPECT_EQ(form.Request().BitsPerPixel, bits) << mode;
    }
}

TEST_F(ScanTest, AnA4BlackAndWhitePageOnTheFlatbed) {
    Configure("test-picture \"Grid\"\n");
    std::string file;
    ASSERT_TRUE(Scan(file, "Black & White", "A4", "200"));
    EXPECT_EQ(std::filesystem::path(file).parent_path(), ScanFolderPath());
    EXPECT_EQ(std::filesystem::path(file).filename(), "tempscan0.tif");
    const std::vector<TFilePage> pages = ReadFilePages(file);
    ASSERT_EQ(pages.size(), 1u);
    // A4 is 8.268 by 11.693 inches, which at 200 dpi is 1653.6 by 2338.6 pixels. The tolerance of
    // one allows for rounding to whole device pixels.
    EXPECT_NEAR(pages[0].width, 1653, 1);
    EXPECT_NEAR(pages[0].height, 2338, 1);
    EXPECT_EQ(pages[0].bits, 1);
    EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(pages[0].xres, 200.0f);
    EXPECT_EQ(LastScanRequest().PaperCode, 3);
    EXPECT_EQ(LastScanRequest().UnitCode, 0);
    EXPECT_EQ(LastScanRequest().PixelTypeCode, 1);
    EXPECT_EQ(LastScanRequest().UserInterfaceCode, 0);
    // Private: the folder 0700, the file 0600.
    struct stat st {};
    ASSERT_EQ(::stat(ScanFolderPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(prompts_.log.empty());
}

TEST_F(ScanTest, PaperSizesAndResolutionsGiveTheFrame) {
    struct Case {
        const char* paper;
        double width, height;
        const char* dpi;
        std::uint32_t pixelsWide, pixelsHigh;
        float xres;
    };
    // "None" takes the given size in inches, so 5 by 7 at 200 dpi is 1000 by 1400. "Tabloid" falls
    // back to Letter, 1700 by 2200. The 600 dpi request is held at 300, so the card's 2.166 inches
    // become 649 pixels and the file records 300.
    for (const Case& c : {Case{"None", 5.0, 7.0, "200", 1000, 1400, 200}, Case{"Tabloid", 0, 0, "200", 1700, 2200, 200},
                          Case{"Business Card", 0, 0, "600", 649, 1074, 300}}) {
        std::string file;
        ASSERT_TRUE(Scan(file, "Black & White", c.paper, c.dpi, false, false, false, c.width, c.height)) << c.paper;
        const std::vector<TFilePage> pages = ReadFilePages(file);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NEAR(pages[0].width, c.pixelsWide, 1) << c.paper;
        EXPECT_NEAR(pages[0].height, c.pixelsHigh, 1) << c.paper;
        EXPECT_EQ(pages[0].xres, c.xres) << c.paper;
    }
    std::string file;
    EXPECT_FALSE(Scan(file, "Black & White", "Letter", "abc"));
    // A resolution that is not a number is reported through the file argument, which then holds a
    // message in place of a path.
    EXPECT_EQ(file, "abc is not a valid resolution.  Scan could not be completed.");
    // Three scans have succeeded by now, yet no second name is in use: a new scan takes
    // tempscan0.tif again instead of counting up.
    EXPECT_FALSE(std::filesystem::exists(ScanFolderPath() + "/tempscan1.tif"));
}

TEST_F(ScanTest, TheColourModesWriteTheirPageKinds) {
    Configure("test-picture \"Color pattern\"\n");
    struct Case {
        const char* type;
        std::uint16_t bits, samples, compression, photometric;
        TsbPageKind kind;
    };
    for (const Case& c :
         {Case{"Gray 256", 8, 1, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, TsbPageKind::Gray8},
          Case{"Color 256", 8, 1, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, TsbPageKind::Palette8},
          Case{"True Color", 8, 3, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, TsbPageKind::Rgb24}}) {
        std::string file;
        ASSERT_TRUE(Scan(file, c.type, "Business Card", "100")) << c.type;
        const std::vector<TFilePage> pages = ReadFilePages(file);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].bits, c.bits) << c.type;
        EXPECT_EQ(pages[0].samples, c.samples) << c.type;
        EXPECT_EQ(pages[0].compression, c.compression) << c.type;
        EXPECT_EQ(pages[0].photometric, c.photometric) << c.type;
        // Reads the same file through the archive's own reader, which has to reach the same page
        // kind that libtiff's tags describe.
        const TsbPage page = ReadTiffPage(FileBytes(file), 0);
        EXPECT_EQ(page.Kind, c.kind) << c.type;
    }
}

TEST_F(ScanTest, TheFeederScansUntilItIsEmpty) {
    Configure("test-picture \"Grid\"\n");
    std::string file;
    ASSERT_TRUE(Scan(file, "Black & White", "Letter", "100", true));
    // The test device's feeder holds ten sheets. Running out after at least one page is the normal
    // end of a feeder scan, not an error.
    EXPECT_EQ(ReadFilePages(file).size(), 10u);
    EXPECT_EQ(LastScanRequest().UserInterfaceCode, 1);
    EXPECT_EQ(progress_.Steps(), 10);
    ASSERT_TRUE(Scan(file, "Black & White", "Letter", "100", true, true));
    EXPECT_EQ(LastScanRequest().UserInterfaceCode, 3);
    ASSERT_TRUE(Scan(file, "Black & White", "Letter", "100", true, true, true));
    EXPECT_EQ(LastScanRequest().UserInterfaceCode, 7);
    // Without the feeder the duplex flag adds nothing to the code, which stays at 2 for the window
    // alone, and a single page is scanned.
    ASSERT_TRUE(Scan(file, "Black & White", "Letter", "100", false, true, true));
    EXPECT_EQ(LastScanRequest().UserInterfaceCode, 2);
    EXPECT_EQ(ReadFilePages(file).size(), 1u);
}

TEST_F(ScanTest, StoredPixelsAreTheDevicesOwn) {
    // Colour 256 and True Color against the device's bytes read here.
    for (const char* extra : {"", "three-pass true\n", "depth 16\n"}) {
        Configure(std::string("test-picture \"Color pattern\"\n") + extra);
        // The Business Card size in millimetres: 2.166 and 3.583 inches times 25.4. Both readings
        // must ask for the same frame, or the byte comparison below means nothing.
        const std::vector<std::uint8_t> rgb = RawDeviceRgb(55.0164, 91.0082, 100);
        std::string file;
        ASSERT_TRUE(Scan(file, "True Color", "Business Card", "100")) << extra;
        const TsbPage page = ReadTiffPage(FileBytes(file), 0);
        // Must hold before the pixels are compared, and it stops the test when the direct reading
        // came back empty. The palette loop below also indexes rgb on the strength of it.
        ASSERT_EQ(static_cast<std::size_t>(page.Width) * page.Height * 3, rgb.size()) << extra;
        EXPECT_TRUE(page.Bits == rgb) << extra;
        ASSERT_TRUE(Scan(file, "Color 256", "Business Card", "100")) << extra;
        const TsbPage palette = ReadTiffPage(FileBytes(file), 0);
        bool same = true;
        // A palette index packs the top three bits of red, the top three of green and the top two
        // of blue. Red 255, green 128 and blue 64 give 0xE0, 0x10 and 0x01, together 0xF1.
        for (std::size_t i = 0; i < palette.Bits.size() && same; ++i)
            same = palette.Bits[i] == ((rgb[3 * i] & 0xE0) | ((rgb[3 * i + 1] >> 3) & 0x1C) | (rgb[3 * i + 2] >> 6));
        EXPECT_TRUE(same) << extra;
    }
}

TEST_F(ScanTest, HandScannerAndPaddedLinesGiveWholePages) {
    std::string file;
    Configure("test-picture \"Grid\"\nhand-scanner true\n");
    ASSERT_TRUE(Scan(file, "Gray 256", "Business Card", "100"));
    TsbPage page = ReadTiffPage(FileBytes(file), 0);
    // SANE lets a hand scanner leave its number of lines unknown until the scan ends, so no exact
    // height is expected here.
    EXPECT_GT(page.Height, 0);
    EXPECT_EQ(page.Kind, TsbPageKind::Gray8);
    // Lines padded beyond their pixels.
    Configure("test-picture \"Grid\"\nppl-loss 7\n");
    ASSERT_TRUE(Scan(file, "Gray 256", "Business Card", "100"));
    page = ReadTiffPage(FileBytes(file), 0);
    // The card is 216 pixels wide at 100 dpi, and the setting turns 7 of them into padding at the
    // end of each line. A reader that ignored the line length would give skewed or wider pages.
    EXPECT_NEAR(page.Width, 216 - 7, 1);
    EXPECT_NEAR(page.Height, 358, 1);
}

TEST_F(ScanTest, DeviceErrorsAreShownAndLeaveNoFile) {
    struct Case {
        const char* status;
        const char* message;
    };
    for (const Case& c : {Case{"SANE_STATUS_JAMMED", "Document feeder jammed"},
                          Case{"SANE_STATUS_NO_DOCS", "Document feeder out of documents"}}) {
        Configure(std::string("read-status-code \"") + c.status + "\"\n");
        // The recorder is shared by all rounds of the loop, so the previous message has to go
        // before the exact comparison below.
        prompts_.log.clear();
        std::string file;
        EXPECT_FALSE(Scan(file, "Black & White", "Letter", "100", true)) << c.status;
        // After a failure file may be empty or hold something other than a path, so existence is
        // only asked when there is a name.
        EXPECT_FALSE(!file.empty() && std::filesystem::exists(file)) << c.status;
        EXPECT_EQ(prompts_.log, std::vector<std::string>{std::string("message ") + c.message});
    }
    // No scanner at all.
    Configure("", false);
    const TsbDeviceList list = ListScanDevices();
    EXPECT_TRUE(list.Devices.empty());
    // Having no scanner is a valid answer, not a failure: the list is empty and so is its error.
    // Only the scan that follows fails.
    EXPECT_EQ(list.Error, "");
    std::string file;
    EXPECT_FALSE(Scan(file, "Black & White"));
}

TEST_F(ScanTest, AnAbortKeepsThePagesScanned) {
    Configure("test-picture \"Grid\"\n");
    // The third step comes when the third page is already in, so that page is kept, and the scan
    // counts as a success with three pages.
    TAbortingProgress aborting(3);
    RegisterProgress(&aborting);
    std::string file;
    ASSERT_TRUE(Scan(file, "Black & White", "Letter", "100", true));
    RegisterProgress(&progress_);
    EXPECT_EQ(ReadFilePages(file).size(), 3u);
    EXPECT_EQ(TiffPageCount(FileBytes(file)), 3);
    EXPECT_TRUE(prompts_.log.empty());
}

TEST_F(ScanTest, AHelperThatDiesIsNamedAndThePagesBeforeAreKept) {
    Configure("test-picture \"Grid\"\n");
    // The helper is killed once the third page's frame has begun to arrive
    // (a page of Letter at 100 dpi is more than one read of the pipe).
    bool killed = false;
    // The watch gets the helper's pid, the number of pages completed and whether a page is
    // arriving. The flag is set only when the signal was really sent, and it keeps a later call
    // from sending another.
    SetScanWatch([&](pid_t helper, std::int32_t pages, bool inPage) {
        if (!killed && pages == 2 && inPage) killed = ::kill(helper, SIGKILL) == 0;
    });
    std::string file;
    // The result is held back so that the watch can be removed before an assertion leaves the
    // test, since the lambda refers to local variables.
    const bool scanned = Scan(file, "Gray 256", "Letter", "100", true);
    SetScanWatch(nullptr);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(ReadFilePages(file).size(), 2u);
    EXPECT_EQ(prompts_.log, std::vector<std::string>{"message The scanner halvotest:0 stopped unexpectedly"});
}

TEST_F(ScanTest, AnAbortDuringAStoppedPageEndsTheHelper) {
    Configure("test-picture \"Grid\"\n");
    // The helper is stopped in the middle of the second page; Abort then
    // finds no helper to answer, and the archive ends it.
    class TAbortWhenStopped : public TProgressRecorder {
    public:
        // Answering false asks for an abort, which therefore comes only after the helper has been
        // stopped and can no longer react to it.
        bool Poll() override { return !stopped; }
        bool stopped = false;
    } aborting;
    RegisterProgress(&aborting);
    pid_t stoppedHelper = -1;
    // The pages delivered: a page of Gray at 100 dpi is far more than the
    // pipe holds, so the second cannot complete once the helper stopped.
    std::int32_t delivered = 0;
    SetScanWatch([&](pid_t helper, std::int32_t pages, bool inPage) {
        delivered = pages;
        if (!aborting.stopped && pages == 1 && inPage && ::kill(helper, SIGSTOP) == 0) {
            aborting.stopped = true;
            stoppedHelper = helper;
        }
    });
    std::string file;
    const bool scanned = ScanToFile(file, false, true, 0, 0, 0, 0, 0, "100", "Letter", "Gray 256", false);
    SetScanWatch(nullptr);
    RegisterProgress(&progress_);
    ASSERT_TRUE(aborting.stopped);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(ReadFilePages(file).size(), 1u);
    EXPECT_EQ(prompts_.log, std::vector<std::string>{kNoAnswer});
    // The helper is gone (reaped), not left stopped.
    EXPECT_NE(::kill(stoppedHelper, 0), 0);
}

TEST_F(ScanTest, ABackendThatDeliversNothingEndsAtTheLimitWithoutSpinning) {
    // The helper's stand-in answers every read with "good, no bytes" and
    // counts the reads; each empty read waits at least 10 ms (for a stop)
    // before the next, and the archive ends the helper at the limit from its
    // start, so a limit of 3 s allows at most 301 reads however fast the
    // machine.
    Configure("test-picture \"Grid\"\n");
    // The path travels to the helper through the environment, so the variable has to be set before
    // the scan starts and is removed after it.
    const std::string counted = cache_.Path() + "/reads";
    ::setenv("HALVO_SCAN_ZERO_READS", counted.c_str(), 1);
    SetScanTimeLimit(3000);
    std::string file;
    const bool scanned = ScanToFile(file, false, false, 0, 0, 0, 0, 0, "100", "Letter", "Gray 256", false);
    // Puts the usual limit back before the checks, so that it does not leak into later tests.
    SetScanTimeLimit(0);
    ::unsetenv("HALVO_SCAN_ZERO_READS");
    EXPECT_FALSE(scanned);
    EXPECT_EQ(prompts_.log, std::vector<std::string>{kNoAnswer});
    // The helper writes its count after each read.
    std::int64_t reads = 0;
    std::ifstream(counted) >> reads;
    // If the count file is missing or empty, reads stays 0 and this fails, so the upper bound
    // cannot pass without a real count.
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 301);
}

TEST_F(ScanTest, AFolderInTheWayTakesTheNextName) {
    // The folder has something in it, so a plain remove cannot clear the name away and the scan
    // has to move on to the next number.
    std::filesystem::create_directories(ScanFolderPath() + "/tempscan0.tif/inside");
    std::string file;
    ASSERT_TRUE(Scan(file, "Black & White", "Business Card", "100"));
    EXPECT_EQ(std::filesystem::path(file).filename(), "tempscan1.tif");
}

TEST_F(ScanTest, TheActiveSourceIsKeptByName) {
    Configure("test-picture \"Grid\"\nnumber_of_devices 2\n");
    const std::vector<TsbScanDevice> devices = ListScanDevices().Devices;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Name, "halvotest:0");
    EXPECT_EQ(devices[0].Model, "test-scanner");
    // With no active source set, the first device is chosen. The same happens below when the
    // stored name is no longer in the list, and an empty list gives a device with an empty name.
    EXPECT_EQ(ChooseScanDevice(devices).Name, "halvotest:0");
    SetActiveScanSource("halvotest:1");
    EXPECT_EQ(ChooseScanDevice(devices).Name, "halvotest:1");
    SetActiveScanSource("gone:7");
    EXPECT_EQ(ChooseScanDevice(devices).Name, "halvotest:0");
    EXPECT_EQ(ChooseScanDevice({}).Name, "");
}

// Whether the process has ended: gone, or a zombie left to a parent that
// has not reaped it yet.
bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that no longer exists has no stat file, so failing to read one counts as ended.
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched for. The state letter follows it after one space:
    // in "12 (a) b) S 1" that is S.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

// Waits for the process to end, at most a minute; whether it did.
bool WaitForEnd(pid_t pid) {
    // 6000 rounds of 10 ms make the minute.
    for (int i = 0; i < 6000; ++i) {
        if (ProcessEnded(pid)) return true;
        ::usleep(10000);
    }
    return false;
}

TEST_F(ScanTest, TheDeviceListSaysWhatHappened) {
    // A list that never comes (the tests' backend takes ten minutes) ends
    // at the time limit; a helper killed meanwhile is reported; Abort ends
    // the list quietly; a missing helper is named with its path.
    Configure("list-delay 600000\n");
    SetScanTimeLimit(500);
    const TScanSettingsScope reset;
    pid_t helper = -1;
    SetScanWatch([&](pid_t pid, std::int32_t, bool) { helper = pid; });
    TsbDeviceList list = ListScanDevices();
    EXPECT_EQ(list.Error, "The scanner does not answer");
    EXPECT_FALSE(list.Aborted);
    EXPECT_TRUE(list.Devices.empty());
    // Has to hold first, because kill with a pid of -1 would address every process the user may
    // signal instead of the helper.
    ASSERT_GT(helper, 0);
    EXPECT_NE(::kill(helper, 0), 0);  // ended and reaped
    // The progress window is closed on a timeout too, so a list that fails does not leave it open.
    EXPECT_EQ(progress_.log, (std::vector<std::string>{std::string("show ") + kLookingForScanners + "||Abort|1",
                                                         "close"}));

    SetScanTimeLimit(0);
    // Kills the helper at the first call of the watch. The limit was put back to its usual value
    // just before, so the death is what ends this list and not the 500 ms.
    SetScanWatch([](pid_t pid, std::int32_t, bool) { ::kill(pid, SIGKILL); });
    list = ListScanDevices();
    EXPECT_EQ(list.Error, std::string("The scanner helper ") + HALVO_SCAN_HELPER + " stopped unexpectedly");

    class TAbortAtOnce : public TProgressRecorder {
    public:
        bool Poll() override { return false; }
    } aborting;
    RegisterProgress(&aborting);
    SetScanWatch(nullptr);
    list = ListScanDevices();
    RegisterProgress(&progress_);
    EXPECT_TRUE(list.Aborted);
    // An abort is told by its flag alone; the empty error lets a caller stay quiet about something
    // the user asked for.
    EXPECT_EQ(list.Error, "");

    SetScanHelperProgram(cache_.Path() + "/missing/HalvoScanHelper");
    list = ListScanDevices();
    EXPECT_EQ(list.Error, "The scanner helper " + cache_.Path() +
                              "/missing/HalvoScanHelper cannot be started: No such file or directory");
    EXPECT_FALSE(list.Aborted);
}

TEST_F(ScanTest, TheHelperEndsWithTheArchive) {
    // A helper stuck inside SANE (a device list of ten minutes) whose
    // parent is killed ends too; so does one started for a parent that is
    // no longer its own.
    Configure("list-delay 600000\n");
    const std::string pidFile = cache_.Path() + "/helper.pid";
    // The shell names itself as the parent through $$, starts the helper in the background, writes
    // the helper's pid and only then kills itself. SIGKILL leaves it no chance to pass anything
    // on, so the helper has to notice the loss by itself.
    const std::string script = std::string("HALVO_SCAN_PARENT=$$ '") + HALVO_SCAN_HELPER +
                               "' devices >/dev/null & echo $! > '" + pidFile + "'; kill -9 $$";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    // The pid file is written before the shell dies, so once the shell has been reaped the file
    // can be read.
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_t helper = -1;
    std::ifstream(pidFile) >> helper;
    ASSERT_GT(helper, 0);
    // The helper was the shell's child and not this process's, so waitpid cannot be used and its
    // state is watched through /proc.
    EXPECT_TRUE(WaitForEnd(helper));

    // Names the test's own parent, while the process that really starts the helper is the test.
    // The helper is thus told of a parent that is not its own from the outset.
    const std::string notMine = std::string(kScanHelperParent) + "=" + std::to_string(::getppid());
    std::vector<char*> env;
    // The entries point into environ and notMine without copying, so both must stay unchanged
    // until posix_spawn has returned.
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(notMine.c_str()));
    env.push_back(nullptr);
    const char* helperArgv[] = {HALVO_SCAN_HELPER, "devices", nullptr};
    pid_t orphan = -1;
    ASSERT_EQ(::posix_spawn(&orphan, HALVO_SCAN_HELPER, nullptr, nullptr, const_cast<char**>(helperArgv), env.data()),
              0);
    // Comes before waitpid so that a helper that fails to end fails the test after a minute
    // instead of blocking it. The ended child remains a zombie until waitpid collects its status.
    ASSERT_TRUE(WaitForEnd(orphan));
    ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
    ASSERT_TRUE(WIFEXITED(status));
    // The helper has to leave by itself with status 3, which sets this refusal apart from a crash
    // or a finished list.
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
}  // namespace halvo::testing
