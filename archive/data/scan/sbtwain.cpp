/*
 * Turns scan settings into a request of numeric codes and collects the scanned pages in one
 * multi-page TIFF file. ScanToFile is the full path: it fills a form from its arguments, picks a
 * name in ScanFolder and calls AcquireToFile, which builds the request and writes the pages as
 * they arrive. The name tables at the top serve both as lists of choices and as the source of the
 * codes, so their texts and their order matter to Request. The request of the latest scan stays in
 * a variable of this file for LastScanRequest.
 */
#include "sbtwain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "sbprompts.h"
#include "sbsane.h"
#include "sbsystem.h"
#include "sbtiff.h"

namespace halvo {

namespace {

// Both sides are in inches: ScanToFile passes them to the form together with TWUN_INCHES.
struct TPaper {
    const char* Name;
    double Width, Height;
};

// The order here is the order of PaperSizeNames. An L at the end of a name marks the same sheet
// with its sides swapped: A5 is 5.827 by 8.268, A5L 8.268 by 5.827.
constexpr std::array<TPaper, 12> kPapers = {{{"Letter", 8.5, 11.0},
                                             {"Legal", 8.5, 14.0},
                                             {"A4", 8.268, 11.693},
                                             {"A5", 5.827, 8.268},
                                             {"A5L", 8.268, 5.827},
                                             {"A6", 4.134, 5.827},
                                             {"A6L", 5.827, 4.134},
                                             {"B5", 7.166, 10.119},
                                             {"B6", 5.04, 7.166},
                                             {"B6L", 7.166, 5.04},
                                             {"Business Card", 2.166, 3.583},
                                             {"US Executive", 7.25, 10.5}}};

// The code of a name is its position in the list, compared exactly, case and spaces included;
// TWUN_PICAS in TwainUnits gives 2.
std::int32_t CodeOf(const std::vector<std::string>& names, const std::string& name, std::int32_t otherwise) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<std::int32_t>(i);
    return otherwise;
}

TsbScanRequest g_lastScanRequest;

}  // namespace

const std::vector<std::string>& PaperSizeNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const TPaper& p : kPapers) list.emplace_back(p.Name);
        // Added by hand because it has no dimensions and so no entry in kPapers.
        list.emplace_back("None");
        return list;
    }();
    return names;
}

// For "None" the result is false and width and height keep the caller's values. An unknown name
// counts as Letter and still gives true.
bool PaperSizeDimensions(const std::string& name, double& width, double& height) {
    if (SameTextNoCase(name, "None")) return false;
    for (const TPaper& p : kPapers)
        if (SameTextNoCase(name, p.Name)) {
            width = p.Width;
            height = p.Height;
            return true;
        }
    width = 8.5;
    height = 11.0;
    return true;
}

// Several names may share a code (TWSS_B4 and TWSS_ISOB4 are both 6), so a code does not lead back
// to one name.
const std::vector<std::pair<std::string, std::int32_t>>& TwainPaperSizes() {
    static const std::vector<std::pair<std::string, std::int32_t>> sizes = [] {
        std::vector<std::pair<std::string, std::int32_t>> list;
        const auto add = [&](const std::string& name, std::int32_t code) { list.emplace_back("TWSS_" + name, code); };
        // Numbers a run of sizes with consecutive codes: series("C", 4, 6, 14) adds TWSS_C4 as 14,
        // TWSS_C5 as 15 and TWSS_C6 as 16.
        const auto series = [&](const char* prefix, int from, int to, std::int32_t code) {
            for (int n = from; n <= to; ++n) add(prefix + std::to_string(n), code++);
        };
        add("NONE", 0);
        add("A4", 1);
        add("A4LETTER", 1);
        add("JISB5", 2);
        add("B5LETTER", 2);
        add("USLETTER", 3);
        add("USLEGAL", 4);
        add("A5", 5);
        add("ISOB4", 6);
        add("B4", 6);
        add("ISOB6", 7);
        add("B6", 7);
        add("USLEDGER", 9);
        add("USEXECUTIVE", 10);
        add("A3", 11);
        add("ISOB3", 12);
        add("B3", 12);
        add("A6", 13);
        series("C", 4, 6, 14);
        add("4A0", 17);
        add("2A0", 18);
        // The A sizes come in pieces because A3 to A6 have codes of their own above; A0 to A2 take
        // 19 to 21, and A7 to A10 go on with 22 to 25.
        series("A", 0, 2, 19);
        series("A", 7, 10, 22);
        series("ISOB", 0, 2, 26);
        add("ISOB5", 29);
        series("ISOB", 7, 10, 30);
        series("JISB", 0, 4, 34);
        series("JISB", 6, 10, 39);
        series("C", 0, 3, 44);
        series("C", 7, 10, 48);
        add("USSTATEMENT", 52);
        add("BUSINESSCARD", 53);
        add("MAXSIZE", 54);
        return list;
    }();
    return sizes;
}

const std::vector<std::string>& TwainUnits() {
    // Request uses the position as the unit code, so reordering the entries changes the codes.
    static const std::vector<std::string> units = {"TWUN_INCHES", "TWUN_CENTIMETERS", "TWUN_PICAS",
                                                   "TWUN_POINTS", "TWUN_TWIPS",       "TWUN_PIXELS"};
    return units;
}

const std::vector<std::string>& TwainInterfaceItems() {
    // The space at the end of "Show UI " belongs to the text: ScanToFile sets it the same way and
    // CodeOf finds only exact matches.
    static const std::vector<std::string> items = {"None",
                                                   "Show UI ",
                                                   "Hide UI",
                                                   "Show UI + Use ADF",
                                                   "Hide UI + Use ADF",
                                                   "Show UI + Use ADF + Duplex",
                                                   "Hide UI + Use ADF + Duplex",
                                                   ""};
    return items;
}

TsbScanRequest TSBTwainForm::Request() const {
    TsbScanRequest r;
    r.Resolution = DPI.Value();
    // With any other Scol, black and white among them, the request keeps the colour fields it was
    // constructed with.
    if (Scol == kScolGray) {
        r.Colour = TsbScanColour::Gray;
        r.PixelTypeCode = 2;
        r.BitsPerPixel = 8;
    } else if (Scol == kScolColor8) {
        r.Colour = TsbScanColour::Color8;
        r.PixelTypeCode = 8;
        r.BitsPerPixel = 8;
    } else if (Scol == kScolColor24) {
        r.Colour = TsbScanColour::Color24;
        r.PixelTypeCode = 4;
        r.BitsPerPixel = 24;
    }
    // Indexed by the position in TwainInterfaceItems. The codes add up from 1 for the feeder, 2
    // for the shown interface and 4 for duplex: "Hide UI + Use ADF + Duplex" is at position 6 and
    // gives 5.
    static const std::array<std::int32_t, 7> kInterfaceCodes = {0, 2, 0, 3, 1, 7, 5};
    const std::int32_t item = CodeOf(TwainInterfaceItems(), UIC, -1);
    r.UserInterfaceCode = item >= 0 && item < 7 ? kInterfaceCodes[static_cast<std::size_t>(item)] : 0;
    // The code of TWSS_USLETTER, kept when the chosen name is not in the table.
    r.PaperCode = 3;
    for (const auto& [name, code] : TwainPaperSizes())
        if (name == PaperSizeComboBox) r.PaperCode = code;
    r.UnitCode = CodeOf(TwainUnits(), UnitsComboBox, 0);
    r.OrientationCode = OrientationBox == "TWOR_ROT90"                                       ? 2
                        : OrientationBox == "TWOR_ROT180" || OrientationBox == "TWOR_PORTRAIT" ? 3
                                                                                             : 0;
    r.Rotation = nRotationEdit.Value();
    r.Left = Left;
    r.Top = Top;
    r.Right = Right;
    r.Bottom = Bottom;
    r.Brightness = NBright.Value();
    r.Contrast = NCont.Value();
    r.Threshold = NThreshold.Value();
    r.Pages = nPages.Value();
    return r;
}

// True means that at least one page is in the file, even if an error was shown after it; the pages
// before the error are kept.
bool TSBTwainForm::AcquireToFile(const std::string& fileName) {
    pagesWritten_ = 0;
    // Set before the file is opened, so that LastRequest describes a failed attempt too.
    lastRequest_ = Request();
    ::unlink(fileName.c_str());
    // The file is held (flock) while pages go in, so that the numbered
    // file names pass it by.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL makes the open fail as well if the name was created again after the unlink above.
    if (fd < 0) {
        sbShowMessage("The scan file " + fileName + " cannot be written: " + std::strerror(errno));
        return false;
    }
    ::flock(fd, LOCK_EX);
    // Holds the whole TIFF so far; each page is appended here first and then goes to the file.
    std::string bytes;
    std::string writeError;
    const TsbAcquireOutcome outcome = AcquireScanPages(lastRequest_, [&](const TsbPage& page) {
        // After the first failure the remaining pages are passed over, so the count and the
        // message stay those of that failure.
        if (!writeError.empty()) return;
        try {
            WriteTiffPage(bytes, page, pagesWritten_ > 0, TsbTiffCompression::G4);
        } catch (const ETiffError& e) {
            writeError = e.what();
            return;
        }
        // The buffer is written again from offset 0 for each page, because appending a page also
        // changes the link to the next directory in the earlier part. pwrite may take fewer bytes
        // than asked, so the loop goes on from where it stopped.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                writeError = std::strerror(errno);
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        // Counted only once the whole buffer is in the file; the count also decides whether the
        // next page starts or extends the TIFF.
        ++pagesWritten_;
    });
    ::close(fd);
    if (pagesWritten_ == 0) ::unlink(fileName.c_str());
    // One message at most: an error of the acquisition goes before a write error.
    if (!outcome.Error.empty())
        sbShowMessage(outcome.Error);
    else if (!writeError.empty())
        sbShowMessage("The scan file " + fileName + " cannot be written: " + writeError);
    return pagesWritten_ > 0;
}

std::string ScanFolder() {
    std::string base;
    // Only an absolute XDG_CACHE_HOME is taken. Otherwise a HOME of /home/user gives
    // /home/user/.cache/halvo/scans, and without HOME the base is /tmp/.cache.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "/tmp") + "/.cache";
    }
    const std::string folder = base + "/halvo/scans";
    std::error_code ignored;
    // An existing folder is no error here, and its mode is set to owner-only again on each call.
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// fileName is an output: it receives the path of the scan, or the message when the resolution is
// refused.
bool ScanToFile(std::string& fileName, bool showUI, bool useADF, double threshold, double brightness,
                double contrast, double width, double height, const std::string& resolution,
                const std::string& paperSize, const std::string& scanType, bool duplex) {
    if (!IsIntegerText(resolution, true)) {
        fileName = resolution + " is not a valid resolution.  Scan could not be completed.";
        // Every reason a scan does not start is shown, this one too.
        sbShowMessage(fileName);
        return false;
    }
    // The given width and height therefore count only for the paper size "None"; other names
    // overwrite them.
    PaperSizeDimensions(paperSize, width, height);
    TSBTwainForm form;
    form.nPages.SetValue(200);
    form.UnitsComboBox = "TWUN_INCHES";
    form.DPI.SetValue(std::stoll(resolution));
    if (SameTextNoCase(scanType, "Gray 256"))
        form.Scol = kScolGray;
    else if (SameTextNoCase(scanType, "Color 256"))
        form.Scol = kScolColor8;
    else if (SameTextNoCase(scanType, "True Color"))
        form.Scol = kScolColor24;
    else
        form.Scol = kScolBW;  // "Black & White" and any name outside the four
    form.Right = width;
    form.Bottom = height;
    // llround rounds halves away from zero: 12.5 becomes 13 and -12.5 becomes -13.
    form.NBright.SetValue(std::llround(brightness));
    form.NCont.SetValue(std::llround(contrast));
    form.NThreshold.SetValue(std::llround(threshold));
    // duplex has an effect only together with useADF. The texts must match TwainInterfaceItems
    // exactly, or Request falls back to code 0.
    form.UIC = showUI ? (useADF ? (duplex ? "Show UI + Use ADF + Duplex" : "Show UI + Use ADF") : "Show UI ")
                      : (useADF ? (duplex ? "Hide UI + Use ADF + Duplex" : "Hide UI + Use ADF") : "Hide UI");
    FreeNumberedFileName(ScanFolder() + "/tempscan", "tif", fileName);
    const bool scanned = form.AcquireToFile(fileName);
    // Taken over whether or not the scan succeeded; a refused resolution returns earlier and
    // leaves the previous request in place.
    g_lastScanRequest = form.LastRequest();
    return scanned;
}

// The reference follows later scans, so a caller that needs this request beyond the next
// ScanToFile must copy it.
const TsbScanRequest& LastScanRequest() { return g_lastScanRequest; }

}  // namespace halvo
