// The scan and import form against a real data set: importing and scanning
// batches through the viewer's accept mode, the stored rows and pages, and
// the refusals.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <QInputDialog>
#include <QPointer>
#include <QTimer>

#include <signal.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "docviewer_support.h"
#include "orxcomps_session.h"
#include "orxcomps_table.h"
#include "sane_test_backend.h"
#include "scanform_support.h"
#include "window_input.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbProgressMeter.h"
#include "sbregistry.h"
#include "sbsane.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"

namespace halvo::testing {
namespace {

// A one-page file written by libtiff itself (not by the archive's TIFF
// layer), 48 by 32 pixels at 150 dpi, and what the archive must store of it:
// a one-page PackBits TIFF of 8-bit samples.
struct TImportKind {
    const char* name;
    // The first four numbers go to libtiff as the source's tags, while the stored pair further
    // down is what the archive's page is checked against, so a YCbCr source can expect an RGB
    // page.
    std::uint16_t photometric, bits, spp, compression;
    // The stored page: photometric, samples per pixel, 8-bit samples row by
    // row (filled from the source, by libtiff's own decoding for JPEG).
    std::uint16_t storedPhotometric, storedSpp;
};

// Both sides are multiples of 16, so the JPEG source splits into whole 16-row strips, two of them
// for 32 rows.
constexpr int kKindWidth = 48, kKindHeight = 32;

// The source's sample of channel c at (x, y), in the source's bit width.
std::uint32_t KindSample(const TImportKind& kind, int x, int y, int c) {
    // The two bytes of a sample differ, so a swapped byte order would show: at (1, 0) the value is
    // 1361, which is 0x0551, and the 8-bit page must hold 0x05.
    if (kind.bits == 16) return static_cast<std::uint32_t>((x * 1361 + y * 577) & 0xFFFF);
    // A palette source stores an index per pixel, so c plays no part. The largest index drawn here
    // is 47 + 3 * 31 = 140.
    if (kind.photometric == PHOTOMETRIC_PALETTE) return static_cast<std::uint32_t>((x + 3 * y) % 256);
    // The step of 60 per channel keeps the channels apart, so that swapped ones are noticed: the
    // pixel at (0, 0) is 0, 60, 120. Sums past 255 wrap, as at (47, 31) in channel 2, where 572
    // becomes 60.
    return static_cast<std::uint32_t>((x * 5 + y * 7 + c * 60) & 0xFF);
}

// The palette of the palette source: entry i is (i, 255 - i, i / 2), in
// libtiff's 16-bit scale.
std::array<std::vector<std::uint16_t>, 3> KindPalette() {
    std::array<std::vector<std::uint16_t>, 3> map;
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 spreads 8 bits over the full 16-bit range, since 255 * 257 = 65535.
        // Entry 200 becomes 51400, 14135 and 25700.
        map[0].push_back(static_cast<std::uint16_t>(i * 257));
        map[1].push_back(static_cast<std::uint16_t>((255 - i) * 257));
        // The halving is an integer division done before the scaling, so entry 5 gives 2 * 257 =
        // 514.
        map[2].push_back(static_cast<std::uint16_t>(i / 2 * 257));
    }
    return map;
}

// Writes the source page for one kind. It returns void because the ASSERT macros return from the
// function they stand in; a failure here marks the test as failed but does not stop the caller.
void WriteKindFile(const TImportKind& kind, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The tags must be set before the first scanline is written, because libtiff fixes the layout
    // of the strips from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kKindWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kKindHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // A JPEG strip has to hold whole coding blocks. With libtiff's default 2 by 2 chroma
    // subsampling a block is 16 rows high, hence 16; the other kinds go into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kind.compression == COMPRESSION_JPEG ? 16 : kKindHeight);
    std::array<std::vector<std::uint16_t>, 3> map = KindPalette();
    // libtiff copies as many entries as the bit depth calls for, so the bits per sample have to be
    // set already: 8 bits take 256 entries from each of the three arrays.
    if (kind.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    // These two settings belong to the JPEG codec and are known to libtiff only once the
    // compression tag has chosen that codec. The RGB colour mode lets the rows be handed over as
    // RGB although the file holds YCbCr.
    if (kind.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The size is in bytes: 48 * 1 * 16 / 8 = 96 for 16-bit gray and 48 * 3 * 8 / 8 = 144 for
    // colour.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kKindWidth * kind.spp * kind.bits / 8));
    for (int y = 0; y < kKindHeight; ++y) {
        for (int x = 0; x < kKindWidth; ++x)
            for (int c = 0; c < kind.spp; ++c) {
                // Samples of a pixel lie side by side, so with three channels pixel 2, channel 1
                // is sample 7. For 16-bit sources this counts samples, and the byte position is
                // twice that.
                const std::size_t at = static_cast<std::size_t>(x * kind.spp + c);
                const std::uint32_t v = KindSample(kind, x, y, c);
                if (kind.bits == 16) {
                    row[2 * at] = static_cast<std::uint8_t>(v & 0xFF);  // native (little-endian) order
                    row[2 * at + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    row[at] = static_cast<std::uint8_t>(v);
                }
            }
        // Rows go in from top to bottom, which a compressed strip requires, and a return value
        // other than 1 means that the row was not written.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1) << kind.name;
    }
    // Closing flushes the last strip and writes the directory, so the file is complete only after
    // this call.
    TIFFClose(tif);
}

// The 8-bit samples the stored page must hold: the source's own, cut to 8
// bits, or for JPEG what libtiff itself decodes the source to.
std::vector<std::uint8_t> ExpectedKindSamples(const TImportKind& kind, const std::string& path) {
    std::vector<std::uint8_t> samples;
    // JPEG is lossy, so the formula in KindSample cannot tell the exact pixels. The expectation
    // comes from decoding the very file that is imported.
    if (kind.compression == COMPRESSION_JPEG) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        std::vector<std::uint32_t> rgba(static_cast<std::size_t>(kKindWidth * kKindHeight));
        // The orientation has to be asked for: without it libtiff fills the raster from the bottom
        // row up, and the rows would be compared upside down.
        EXPECT_EQ(TIFFReadRGBAImageOriented(tif, kKindWidth, kKindHeight, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
        TIFFClose(tif);
        // Alpha is dropped, leaving three samples per pixel, in line with the stored RGB page.
        for (std::uint32_t p : rgba) {
            samples.push_back(static_cast<std::uint8_t>(TIFFGetR(p)));
            samples.push_back(static_cast<std::uint8_t>(TIFFGetG(p)));
            samples.push_back(static_cast<std::uint8_t>(TIFFGetB(p)));
        }
        return samples;
    }
    // Row, then column, then channel is the order in which the scanlines of a stored page are
    // appended in ReadStoredPage, so the two vectors compare directly.
    for (int y = 0; y < kKindHeight; ++y)
        for (int x = 0; x < kKindWidth; ++x)
            for (int c = 0; c < kind.spp; ++c) {
                const std::uint32_t v = KindSample(kind, x, y, c);
                // A 16-bit sample keeps its high byte without rounding: 0x05FF would give 5, not
                // 6.
                samples.push_back(static_cast<std::uint8_t>(kind.bits == 16 ? v >> 8 : v));
            }
    return samples;
}

// A stored page read back with libtiff.
struct TStoredPage {
    // The zeros remain when the page cannot be opened, so the test's expectations fail on them
    // instead of reading unset values.
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = 0, bits = 0, spp = 0, compression = 0;
    // libtiff writes a resolution into a float when asked for it, although it takes a double when
    // the tag is set, so this must stay a float.
    float dpi = 0;
    int pages = 0;
    std::vector<std::uint8_t> samples;
    std::array<std::vector<std::uint16_t>, 3> map;
};

TStoredPage ReadStoredPage(const std::string& bytes, const std::string& path) {
    // TIFFOpen needs a path, so the bytes go through a file. The stream is a temporary that ends
    // with this statement, which closes and flushes the file before libtiff opens it; an earlier
    // file at the path is overwritten.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    TStoredPage page;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // No assertion is made here; the caller sees an unreadable page as zero pages, zero size and
    // no samples.
    if (tif == nullptr) return page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
    // Bits and samples per pixel may be absent from a file, and this form of the call then yields
    // the standard's default of 1 where the plain one would leave the zero.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.spp);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.dpi);
    // The count walks the chain of directories without leaving the first one, so the reads that
    // follow are still of page one.
    page.pages = TIFFNumberOfDirectories(tif);
    // The three pointers lead into memory that libtiff owns, so the entries are copied out before
    // the file is closed.
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (page.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) == 1)
        for (int i = 0; i < 256; ++i) {
            page.map[0].push_back(r[i]);
            page.map[1].push_back(g[i]);
            page.map[2].push_back(b[i]);
        }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < page.height; ++y) {
        // A row that fails to decode ends the loop, and the shorter sample vector then fails the
        // size check in the test.
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) break;
        page.samples.insert(page.samples.end(), row.begin(), row.end());
    }
    TIFFClose(tif);
    return page;
}

// Drives the form through its real modal windows: Run queues an answer for each expected window,
// shows the form and returns after it has closed, and the tests then look at the rows, the stored
// pages and the logged prompts.
class ScanFormTest : public ScanFormFixture {
protected:
    // Gives the base fixture a recorder in place of the progress window. Tests that need the real
    // window or an abort register their own progress object and put this one back afterwards.
    TsbProgress& ScanProgress() override { return progress_; }
    void Sane(bool device, const std::string& extra) { ConfigureSaneTestBackend(device, extra); }
    // Opens the form; `fill` runs on it, then "Scan"/"Import" is clicked,
    // the file is pasted into the file dialog (import), the viewer's
    // Accept is clicked when `viewer`, and the form is closed, all through
    // the window system.
    bool Run(bool import, const std::function<void(TformSbScanAndSearch&)>& fill, const std::string& file,
             bool viewer, TformSbScanAndSearch** seen = nullptr) {
        // The answers are queued before the form is shown, because ShowScanAndSearch does not
        // return until the form is closed. The lambdas can therefore refer to Run's own arguments.
        TModalScript script;
        script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
            auto& form = static_cast<TformSbScanAndSearch&>(w);
            if (seen != nullptr) *seen = &form;
            fill(form);
            Press(*form.btnScan);
        });
        if (import)
            script.Then("QFileDialog", [&](QWidget& w) {
                // This is the object name Qt gives the name field of its own file dialog; a native
                // dialog would have no such child.
                auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // A failed ASSERT leaves just this lambda, not Run, so the rest of the script
                // still stands.
                ASSERT_NE(name, nullptr);
                Press(*name);
                PasteAndEnter(w, file);
            });
        if (viewer)
            script.Then("halvo::TformsbDocManager", [](QWidget& w) {
                auto& v = static_cast<TformsbDocManager&>(w);
                // Waits for up to 30 seconds with the event loop running, since the viewer may
                // appear before its pages are decoded and Accept is meant for a loaded batch.
                QTRY_VERIFY_WITH_TIMEOUT(v.Loaded(), 30000);
                Press(*v.btnAccept);
            });
        // The form is met a second time once the viewer is done, or straight after the start when
        // no viewer is expected. This step closes it and so ends the modal call below.
        script.Then("halvo::TformSbScanAndSearch",
                    [](QWidget& w) { CloseWhenIdle(static_cast<TformSbScanAndSearch&>(w)); });
        const bool shown = ShowScanAndSearch(nullptr, kArchiveRegistryKey, import ? kImportProfile : kScanProfile,
                                             "Document", import);
        // Catches a window that was expected and did not come, so `viewer` must say exactly
        // whether the batch gets as far as the viewer.
        EXPECT_TRUE(script.Done());
        return shown;
    }
    void AbortBatch(bool stopHelper, std::optional<Qt::Key> key);
    std::vector<std::string> Documents() {
        // A row comes back as one string with its fields joined by "|". The order by number makes
        // row i the document i + 1 in a fresh data set.
        return Rows(DataSetName(), "SELECT \"Document ID\", \"Document Type\", \"Document Table Number\", "
                                   "\"Document Category\", \"All Index\" FROM \"Document\" ORDER BY \"Document ID\"");
    }

    TProgressRecorder progress_;
};

TEST_F(ScanFormTest, AnImportedBatchBecomesOneDocumentPerPage) {
    ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('Smith')");
    const std::string file = Batch("three.tif");
    // The bytes are kept to show at the end that importing leaves the source file as it was.
    const std::string before = ReadBytes(file);
    TformSbScanAndSearch* form = nullptr;
    ASSERT_TRUE(Run(
        true,
        [](TformSbScanAndSearch& f) {
            EXPECT_EQ(f.btnScan->text(), QStringLiteral("Import"));
            // These checks run from inside the script because isVisible answers false for every
            // widget of a window that is not shown.
            EXPECT_FALSE(f.btnSelectScanner->isVisible());
            EXPECT_FALSE(f.edScanner->isVisible());
            // The label goes with the slider's starting value of 85000, which SensitivityPercent
            // turns into 42.
            EXPECT_EQ(f.lblSens->text(), QStringLiteral("42"));
            f.lucString[0]->setEditText(QStringLiteral("Smith"));
            f.lucCategory->setEditText(QStringLiteral("Letters"));
        },
        file, true, &form));
    const std::vector<std::string> rows = Documents();
    // A good import shows no prompt, so any logged line counts as a failure and is printed with
    // it.
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    ASSERT_EQ(rows.size(), 3u);
    // The index text is compared to the last blank: a leading space, the name, ten spaces, the
    // category and a trailing space.
    const std::string index = " Smith" + std::string(10, ' ') + "Letters ";
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], std::to_string(i + 1) + "|TIF|1|Letters|" + index) << i;
    for (int id = 1; id <= 3; ++id) {
        const std::string stored = StoredImage(id);
        ASSERT_FALSE(stored.empty()) << id;
        EXPECT_EQ(TiffPageCount(stored), 1);
        // The third argument differs from page to page, 20, 40 and 60, so pages stored under each
        // other's numbers would not match.
        EXPECT_TRUE(ReadTiffPage(stored, 0) == MarkedPage(400, 300, 20 * id, 10, 90000)) << id;
    }
    EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(ScanFormTest, ACategoryThatDeniesAddGetsNothingOfTheBatch) {
    // The right is taken away before the form opens. The viewer is still shown and accepted, as
    // the last argument of Run says, so the refusal comes after Accept.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document Tax' AND "
                     "\"Action\"='Add'");
    const std::string file = Batch("three.tif");
    ASSERT_TRUE(Run(
        true, [](TformSbScanAndSearch& f) { f.lucCategory->setEditText(QStringLiteral("Tax")); }, file, true));
    EXPECT_TRUE(Documents().empty());
    // This has to stop the test, because front() on an empty log is undefined.
    ASSERT_FALSE(Prompts().log.empty());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(Prompts().log.front().rfind("denied Permission Denied|", 0), 0u) << Prompts().log.front();
    EXPECT_NE(Prompts().log.front().find("Task:  Add Document Tax"), std::string::npos) << Prompts().log.front();
    EXPECT_TRUE(StoredImage(1).empty());
}

TEST_F(ScanFormTest, GrayPaletteDeepColourAndJpegPagesImport) {
    // Without the JPEG codec in the libtiff in use the last source could not even be written, so
    // the test stops here with a clear cause.
    ASSERT_EQ(TIFFIsCODECConfigured(COMPRESSION_JPEG), 1);
    const TImportKind kinds[] = {
        {"gray.tif", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 1},
        {"palette.tif", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 1},
        {"gray16.tif", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 1},
        {"colour.tif", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_DEFLATE, PHOTOMETRIC_RGB, 3},
        {"jpeg.tif", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3},
    };
    // All kinds go into one data set, so the document numbers run on from 1 to 5 and the count of
    // rows grows by one per import.
    int id = 0;
    for (const TImportKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string file = Path(kind.name);
        WriteKindFile(kind, file);
        const std::string before = ReadBytes(file);
        ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, file, true));
        for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
        ASSERT_EQ(Documents().size(), static_cast<std::size_t>(++id));
        // The same scratch file serves each round; ReadStoredPage truncates it before writing.
        const TStoredPage stored = ReadStoredPage(StoredImage(id), Path("stored.tif"));
        EXPECT_EQ(stored.pages, 1);
        EXPECT_EQ(stored.width, static_cast<std::uint32_t>(kKindWidth));
        EXPECT_EQ(stored.height, static_cast<std::uint32_t>(kKindHeight));
        // The stored compression is the same whatever the source used, and the sample depth below
        // is 8 even for the 16-bit source.
        EXPECT_EQ(stored.compression, COMPRESSION_PACKBITS);
        EXPECT_EQ(stored.photometric, kind.storedPhotometric);
        EXPECT_EQ(stored.bits, 8);
        EXPECT_EQ(stored.spp, kind.storedSpp);
        // Exact comparison is sound because 150 has an exact representation as a float.
        EXPECT_EQ(stored.dpi, 150.0f);
        EXPECT_EQ(stored.samples.size(), static_cast<std::size_t>(kKindWidth * kKindHeight * kind.storedSpp));
        // Compared as a truth value, so a mismatch does not print the vectors, which hold 4608
        // bytes for a colour page.
        EXPECT_TRUE(stored.samples == ExpectedKindSamples(kind, file));
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            // The palette must survive at its full 16-bit values; the cut to 8 bits applies to the
            // samples alone.
            EXPECT_TRUE(stored.map == KindPalette());
        }
        EXPECT_EQ(ReadBytes(file), before);
    }
}

TEST_F(ScanFormTest, DamagedImportFilesAreRefusedWhole) {
    const std::string good = ReadBytes(Batch("good.tif"));
    std::string loop = good;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each entry breaks the file in another way. Byte strings with zeros inside carry an explicit
    // length, as they would otherwise end at the first zero. The loop is a header pointing to
    // offset 8, where a directory with no entries names offset 8 again as the next one.
    std::vector<Case> cases = {
        {"truncated.tif", good.substr(0, good.size() / 2)},
        {"magic.tif", "XX" + good.substr(2)},
        {"png.tif", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0')},
        {"empty.TIF", ""},
        {"loop.tif", std::string("II*\0\x08\0\0\0\0\0\x08\0\0\0", 14)},
    };
    // Strip offsets past the end: the first page's offset moved out.
    std::string past = good;
    // Bytes 4 to 6 hold the low part of the first directory's offset, lowest byte first. The casts
    // matter where char is signed: 0x90 would otherwise widen to a negative number and spoil the
    // sum.
    const std::size_t ifd = static_cast<unsigned char>(past[4]) | static_cast<unsigned char>(past[5]) << 8 |
                            static_cast<std::size_t>(static_cast<unsigned char>(past[6])) << 16;
    // A directory opens with its number of entries in two bytes.
    const std::size_t entries = static_cast<unsigned char>(past[ifd]) | static_cast<unsigned char>(past[ifd + 1]) << 8;
    for (std::size_t e = 0; e < entries; ++e) {
        // An entry takes 12 bytes: tag 2, type 2, count 4, value 4. Entry 2 thus starts at ifd +
        // 26, and its value 8 bytes further on.
        const std::size_t at = ifd + 2 + 12 * e;
        // Tag 273 holds the strip offsets. The new value is 0x0FFFFFF0, about 268 million, far
        // beyond the end of the file; the replacement has the same length, so nothing else moves.
        if ((static_cast<unsigned char>(past[at]) | static_cast<unsigned char>(past[at + 1]) << 8) == 273)
            past.replace(at + 8, 4, std::string("\xf0\xff\xff\x0f", 4));
    }
    cases.push_back({"past.tif", past});
    // 100,000 by 100,000 pixels.
    std::string huge;
    // A real page of 8 by 8 pixels is written first, so that after the change below only the two
    // size tags are out of proportion to the data.
    WriteTiffPage(huge, TsbPage::Blank(8, 8, TsbPageKind::Bilevel, 200), false);
    cases.push_back({"huge.tif", huge});
    {
        // The page's width and height tags say 100,000.
        std::string& h = cases.back().bytes;
        // Two bytes of the offset are enough here, as long as the directory of this tiny file
        // starts below 65536.
        const std::size_t ifd = static_cast<unsigned char>(h[4]) | static_cast<unsigned char>(h[5]) << 8;
        const std::size_t entries = static_cast<unsigned char>(h[ifd]) | static_cast<unsigned char>(h[ifd + 1]) << 8;
        for (std::size_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + 12 * e;
            const int tag = static_cast<unsigned char>(h[at]) | static_cast<unsigned char>(h[at + 1]) << 8;
            if (tag == 256 || tag == 257) {
                // The type has to become LONG because 100,000 does not fit the 16 bits of a SHORT.
                // The four bytes written below are 0x000186A0, lowest first, which is 100,000.
                h[at + 2] = 4;  // LONG
                h[at + 3] = 0;
                h.replace(at + 8, 4, std::string("\xa0\x86\x01\x00", 4));
            }
        }
    }
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        WriteBytes(path, c.bytes);
        // The log is emptied for each case, so the count of one below belongs to this file alone.
        Prompts().log.clear();
        // No viewer is expected, as a refused file never gets that far. Run still answers true,
        // because the form itself was shown.
        ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, path, false)) << c.name;
        ASSERT_EQ(Prompts().log.size(), 1u) << c.name;
        // The reason in the middle differs from case to case, so just the text before and after it
        // is checked.
        EXPECT_EQ(Prompts().log[0].rfind("message The file " + path + " cannot be imported: ", 0), 0u) << Prompts().log[0];
        EXPECT_NE(Prompts().log[0].find(". Nothing was imported."), std::string::npos) << Prompts().log[0];
        EXPECT_EQ(ReadBytes(path), c.bytes) << c.name;
    }
    // Checked once after all the cases: not one of them may have left a document.
    EXPECT_TRUE(Documents().empty());
}

// Counts, by the first word of the progress window's text, the turns of the
// event loop made while it shows (a timer that fires at every turn), and
// presses its Abort under the text `abortAt` names at the first step of the
// gauge (the window's own showing clears Abort), whatever the machine's
// speed: the window's showing connects the press to the gauge.
// Presses the progress window's Abort through the window system, as the
// user would: once `ready` answers true and the window takes input, a
// mouse click on Abort, or the key given to the window. Polls from the
// event loop the job keeps going; a window that does not take input within
// 6000 polls (a minute at least) is a failure.
class TAbortPress {
public:
    // Without a key the button is clicked. `ready` is called from the timer for as long as this
    // object lives, so whatever it refers to must outlive it.
    explicit TAbortPress(std::function<bool()> ready, std::optional<Qt::Key> key = std::nullopt)
        : ready_(std::move(ready)), key_(key) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    bool Pressed() const { return pressed_; }
    // The class of the window the progress window belonged to when it was
    // pressed (empty: none).
    const std::string& OwnerClass() const { return ownerClass_; }

private:
    void Tick() {
        // Polls are counted only after `ready` has answered true, so a slow start of the job does
        // not use up the limit.
        if (pressed_ || !ready_()) return;
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        if (meter == nullptr || !TakesInput(*meter)) {
            // Comparing for equality reports the failure a single time, although the polling goes
            // on.
            if (++polls_ == 6000) ADD_FAILURE() << "the progress window never took input";
            return;
        }
        // Set before the input is sent: sending it can run the event loop, and a tick arriving
        // then would press a second time.
        pressed_ = true;
        // The owner is read at this moment, while the window is surely there; the test asks for it
        // after the job has ended.
        if (const QWidget* owner = meter->parentWidget()) ownerClass_ = owner->metaObject()->className();
        if (key_)
            QTest::keyClick(meter->windowHandle(), *key_);
        else
            ClickThroughWindow(*meter->btnAbort);
    }

    std::function<bool()> ready_;
    std::optional<Qt::Key> key_;
    bool pressed_ = false;
    int polls_ = 0;
    std::string ownerClass_;
    // Declared last and so destroyed first, which means no tick can run on members that are
    // already gone.
    QTimer timer_;
};

// Three parts work together: the application-wide filter sees the progress window appear and
// connects to its gauge, the gauge's first step under the wanted text marks the window, and the
// next tick that finds it taking input clicks Abort. Without a text to abort at, it just counts
// turns.
class TLoopWatch : public QObject {
public:
    explicit TLoopWatch(std::string abortAt = {}) : abortAt_(std::move(abortAt)) {
        // A timer of interval 0 fires whenever the event loop comes round, so a job that blocks
        // the loop leaves the count at zero.
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
        // Installed on the application, the filter sees the events of the window even though that
        // window may not exist yet.
        qApp->installEventFilter(this);
    }
    ~TLoopWatch() override { qApp->removeEventFilter(this); }
    // A word that never showed answers 0, so tests can also assert that a phase was not reached.
    int Turns(const std::string& word) const {
        const auto it = turns_.find(word);
        return it == turns_.end() ? 0 : it->second;
    }
    bool Pressed() const { return pressed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* meter = qobject_cast<TFormsbProgressMeter*>(watched);
        // A window that is shown again gets connected again, which does no harm because the
        // handler merely stores the same pointer.
        if (meter != nullptr && event->type() == QEvent::Show && !abortAt_.empty())
            connect(meter->meterProgress, &QProgressBar::valueChanged, meter, [this, meter](int value) {
                // This marks the window and leaves the click to Tick, since the window may not
                // take input at the moment the gauge moves.
                if (value > 0 && Word(*meter) == abortAt_) toPress_ = meter;
            });
        // The event is just observed; answering true would keep it from the window.
        return false;
    }

private:
    static std::string Word(const TFormsbProgressMeter& meter) {
        const std::string text = meter.lblTop->text().toStdString();
        // Takes the text up to the first space, so "Loading page 2" would give "Loading". With no
        // space find answers npos and the whole text is the word.
        return text.substr(0, text.find(' '));
    }
    void Tick() {
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        // Turns made while no progress window is visible are not counted.
        if (meter == nullptr || !meter->isVisible()) return;
        ++turns_[Word(*meter)];
        // Abort is clicked as the user would, once the window takes input.
        if (!pressed_ && toPress_ == meter && TakesInput(*meter)) {
            // Set ahead of the click, for the same reason as in TAbortPress: the click may let the
            // loop turn again.
            pressed_ = true;
            ClickThroughWindow(*meter->btnAbort);
        }
    }

    std::string abortAt_;
    // Turns null if the window is destroyed, so a stale mark cannot match a living window.
    QPointer<TFormsbProgressMeter> toPress_;
    bool pressed_ = false;
    std::map<std::string, int> turns_;
    QTimer timer_;
};

// Three blank pages of 16000 by 16000 pixels (G4, a few kilobytes).
std::string HugeBlankBatch(const std::string& path) {
    std::string bytes;
    // Unpacked, such a page is 16000 * 16000 / 8 = 32,000,000 bytes, so decoding it takes time
    // although the file is small.
    const TsbPage blank = TsbPage::Blank(16000, 16000, TsbPageKind::Bilevel, 200);
    // The last argument appends: page 0 starts the file and pages 1 and 2 are added to it.
    for (int k = 0; k < 3; ++k) WriteTiffPage(bytes, blank, k > 0);
    WriteBytes(path, bytes);
    return path;
}

TEST_F(ScanFormTest, HugePagesAreLoadedAndPreparedWhileTheWindowAnswers) {
    const std::string file = HugeBlankBatch(Path("huge.tif"));
    // Must exist before Run, which does not return until the whole import is over.
    TLoopWatch watch;
    ASSERT_TRUE(Run(true, [](TformSbScanAndSearch& f) { f.lucCategory->setEditText(QStringLiteral("Letters")); },
                    file, true));
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    // More than zero is all that can be asked, as the number of turns depends on the speed of the
    // machine.
    EXPECT_GT(watch.Turns("Checking"), 0);
    // The viewer's batch and the pages to store are decoded while events go on.
    EXPECT_GT(watch.Turns("Loading"), 0);
    EXPECT_GT(watch.Turns("Preparing"), 0);
    ASSERT_EQ(Documents().size(), 3u);
    const TsbPage stored = ReadTiffPage(StoredImage(3), 0);
    EXPECT_EQ(stored.Width, 16000);
    EXPECT_EQ(stored.Height, 16000);
}

TEST_F(ScanFormTest, AbortWhileLoadingOrPreparingHugePagesStoresNothing) {
    // Abort in the viewer's loading (the viewer is not shown) and in the
    // preparing of the accepted pages.
    for (const bool loading : {true, false}) {
        SCOPED_TRACE(loading ? "loading" : "preparing");
        const std::string file = HugeBlankBatch(Path(loading ? "load.tif" : "prepare.tif"));
        // A new watch per round gives a fresh press flag and fresh counts, so the check on
        // "Preparing" is not disturbed by the other round.
        TLoopWatch watch(loading ? "Loading" : "Preparing");
        // When loading is aborted the viewer never shows, so its step is queued only for the
        // preparing round.
        ASSERT_TRUE(Run(true, [](TformSbScanAndSearch& f) { f.lucCategory->setEditText(QStringLiteral("Letters")); },
                        file, !loading));
        for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
        EXPECT_TRUE(watch.Pressed());
        if (loading) {
            EXPECT_EQ(watch.Turns("Preparing"), 0);
        }
        EXPECT_TRUE(Documents().empty());
        // Both tables are asked, because a page consists of a "Document" row and an image row and
        // neither may be left behind.
        EXPECT_TRUE(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"DocumentImage1\"").empty());
    }
    // The counter was not drawn: the next batch starts at 1.
    ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, Batch("three.tif"), true));
    const std::vector<std::string> rows = Documents();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 2), "1|");
}

TEST_F(ScanFormTest, AScannedFeederBatchStopsWhereTheUserAborted) {
    WriteFeederProfile();
    // Answering false from Step is how a progress object asks the job to stop. This one answers
    // true for steps 1 and 2 and false at step 3.
    class TAbortAtThree : public TProgressRecorder {
    public:
        bool Step() override {
            // The base class counts the call first, so Steps() already includes the current one.
            TProgressRecorder::Step();
            return Steps() < 3;
        }
    } aborting;
    RegisterProgress(&aborting);
    ASSERT_TRUE(Run(false, [](TformSbScanAndSearch& f) {
        EXPECT_EQ(f.edScanner->text(), QStringLiteral("test-scanner"));
        EXPECT_TRUE(f.UseADF);
    }, "", true));
    // `aborting` lives on this function's stack, so the fixture's recorder takes its place again
    // before the function ends.
    RegisterProgress(&progress_);
    // The page whose step was answered with false is still kept, hence three and not two.
    ASSERT_EQ(Documents().size(), 3u);
    EXPECT_EQ(TiffPageCount(StoredImage(3)), 1);
    EXPECT_EQ(ReadTiffPage(StoredImage(1), 0).Kind, TsbPageKind::Bilevel);
}

// Scans a feeder batch with the real progress window and presses its Abort
// through the window system (a click, or the key given) once the first
// page came: with the helper running (each page comes 400 ms after its
// start), or stopped in the middle of the second page. The pages delivered
// before Abort are stored, none after it.
void ScanFormTest::AbortBatch(bool stopHelper, std::optional<Qt::Key> key) {
    SCOPED_TRACE(std::string(stopHelper ? "stopped helper, " : "running helper, ") + (key ? "Esc" : "click"));
    WriteFeederProfile();
    // The delay leaves the running batch time to be aborted: ten pages at 400 ms last four
    // seconds. The stopped helper needs none, as it hangs by itself.
    Sane(true, stopHelper ? "test-picture \"Grid\"\n" : "test-picture \"Grid\"\npage-delay 400\n");
    // The recorder has no button to press, so the real window is needed here.
    RegisterProgress(&TFormsbProgressMeter::Progress());
    // The tests call this twice on one data set, so documents and prompts are measured against
    // what the first batch left.
    const std::size_t documentsBefore = Documents().size();
    const std::size_t promptsBefore = Prompts().log.size();
    pid_t stopped = -1;
    std::int32_t delivered = 0;
    // A set, because the watch reports the same process again and again; its size is the number of
    // different helpers.
    std::set<pid_t> helpers;
    // Declared after the variables that the watch below captures, so it is destroyed before them.
    const TScanSettingsScope unwatch;
    // In the stopped case Abort waits until the stop signal has been delivered, otherwise for the
    // first page, so at least one page is there to be kept.
    TAbortPress press([&] { return stopHelper ? stopped > 0 : delivered >= 1; }, key);
    // The scan's helper watched, once the form is open (after its device
    // list).
    ASSERT_TRUE(Run(false, [&](TformSbScanAndSearch&) {
        // Setting the watch this late keeps the process that listed the devices out of `helpers`,
        // which the check for exactly one helper depends on.
        SetScanWatch([&](pid_t helper, std::int32_t pages, bool inPage) {
            delivered = pages;
            helpers.insert(helper);
            // Stops the helper once, with one page complete and the second under way. SIGSTOP
            // cannot be caught or ignored, and `stopped` is set only if the signal went out, so
            // the press is not released by a failed one.
            if (stopHelper && stopped < 0 && pages == 1 && inPage && ::kill(helper, SIGSTOP) == 0) stopped = helper;
        });
    }, "", true));
    RegisterProgress(&progress_);
    ASSERT_TRUE(press.Pressed());
    // The progress window belonged to the form.
    EXPECT_EQ(press.OwnerClass(), "halvo::TformSbScanAndSearch");
    // This guards the look at the first element that follows. There, signal 0 sends nothing and
    // only asks whether the process exists; an ended but unreaped one would still be found.
    ASSERT_EQ(helpers.size(), 1u);
    // The helper was ended (and reaped).
    EXPECT_NE(::kill(*helpers.begin(), 0), 0);
    // Takes the prompts of this batch alone, since the log also holds those of an earlier call.
    const std::vector<std::string> prompts(Prompts().log.begin() + static_cast<std::ptrdiff_t>(promptsBefore),
                                           Prompts().log.end());
    // Abort on a helper that still answers ends quietly, while one that hangs is reported to the
    // user.
    if (stopHelper)
        EXPECT_EQ(prompts, std::vector<std::string>{"message The scanner does not answer"});
    else
        EXPECT_TRUE(prompts.empty());
    ASSERT_GE(delivered, 1);
    // The feeder holds ten pages, so fewer than ten shows that the press really cut the batch
    // short.
    EXPECT_LT(delivered, 10);
    // `delivered` is the last count the watch reported, so pages handed over and documents stored
    // have to agree.
    EXPECT_EQ(Documents().size(), documentsBefore + static_cast<std::size_t>(delivered));
}

TEST_F(ScanFormTest, AbortClickedOrEscEndsAFeederBatchKeepingItsPages) {
    AbortBatch(false, std::nullopt);
    AbortBatch(false, Qt::Key_Escape);
}

TEST_F(ScanFormTest, AbortClickedOrEscEndsAStoppedHelperKeepingItsPages) {
    AbortBatch(true, std::nullopt);
    AbortBatch(true, Qt::Key_Escape);
}

TEST_F(ScanFormTest, ScanEnterEscAndCloseDuringAScanStartNothing) {
    // During a batch of ten pages (each 200 ms after its start) the form is
    // activated and gets a click on Scan, Enter, Esc and a click on Close
    // through the window system: one helper runs, the batch is stored once
    // and the form stays open.
    WriteFeederProfile();
    // Ten pages at 200 ms keep the scan going for about two seconds, time enough to send all the
    // input while it runs.
    Sane(true, "test-picture \"Grid\"\npage-delay 200\n");
    RegisterProgress(&TFormsbProgressMeter::Progress());
    std::set<pid_t> helpers;
    std::int32_t delivered = 0;
    const TScanSettingsScope unwatch;
    // The timer asks for the form on each tick, and this pointer turns null by itself if the form
    // is destroyed.
    QPointer<TformSbScanAndSearch> form;
    bool pressed = false, openAfter = false;
    int polls = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Nothing is sent before the first page has come, so all the input falls into a running
        // scan.
        if (pressed || form.isNull() || delivered < 1) return;
        if (!TakesInput(*form)) {
            // The request is repeated at each poll, because the progress window may hold the
            // activation at first.
            form->activateWindow();
            if (++polls == 6000) ADD_FAILURE() << "the form never took input";
            return;
        }
        // Set first, so that a tick which runs while the input is being processed does not send it
        // all again.
        pressed = true;
        ClickThroughWindow(*form->btnScan);
        QTest::keyClick(form->windowHandle(), Qt::Key_Return);
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        ClickThroughWindow(*form->btnClose);
        // Read right after the click on Close. Run closes the form itself later, so the question
        // has to be asked now.
        openAfter = form->isVisible();
    });
    timer.start();
    // The scan's helpers watched, once the form is open (after its device
    // list).
    ASSERT_TRUE(Run(false, [&](TformSbScanAndSearch& f) {
        form = &f;
        SetScanWatch([&](pid_t helper, std::int32_t pages, bool) {
            helpers.insert(helper);
            delivered = pages;
        });
    }, "", true));
    RegisterProgress(&progress_);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(openAfter);
    // A second scan would have started a process of its own and brought a second number into the
    // set.
    EXPECT_EQ(helpers.size(), 1u);
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    // All ten pages are there, so Esc sent to the form did not abort the batch, and nothing was
    // stored twice.
    EXPECT_EQ(Documents().size(), 10u);
}

TEST_F(ScanFormTest, APageTheServerRefusesEndsTheBatchWithNothingOfItStored) {
    // The image row of page 2 is refused after its "Document" row went in:
    // the page's transaction takes both back, page 1 stays.
    ExecuteOnDataSet("CREATE TRIGGER \"RefusePageTwo\" BEFORE INSERT ON \"DocumentImage1\" BEGIN "
                     "IF NEWROW.\"Document ID\" = 2 THEN RAISE ERROR CODE 10000 MESSAGE 'Page two refused'; "
                     "END IF; END");
    ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, Batch("refused.tif"), true));
    // One message for the whole batch: page 3 is not tried after page 2 was refused.
    ASSERT_EQ(Prompts().log.size(), 1u);
    EXPECT_NE(Prompts().log[0].find("Page two refused"), std::string::npos) << Prompts().log[0];
    const std::vector<std::string> rows = Documents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, 2), "1|");
    // The image table must agree with the document table, holding page 1 alone.
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"DocumentImage1\""), std::vector<std::string>{"1"});
    EXPECT_TRUE(ReadTiffPage(StoredImage(1), 0) == MarkedPage(400, 300, 20, 10, 90000));

    // The next batch reopens its queries and stores again.
    ExecuteOnDataSet("DROP TRIGGER \"RefusePageTwo\" FROM \"DocumentImage1\"");
    Prompts().log.clear();
    ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, Batch("again.tif"), true));
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    // One document from the refused batch and three from this one; the image table is counted as
    // well below.
    EXPECT_EQ(Documents().size(), 4u);
    EXPECT_EQ(Rows(DataSetName(), "SELECT COUNT(*) FROM \"DocumentImage1\""), std::vector<std::string>{"4"});
}

TEST_F(ScanFormTest, NoDocumentNumberWhileAnotherClientHoldsTheCounter) {
    // A second session plays the other client, with its own opening of the same data set.
    TORXSession& other = NewSession("HlvSessionOther");
    other.Open();
    TORXTable held(&other);
    held.SetSessionName("HlvSessionOther");
    TORXDatabase& database = DatabaseOf(other, DataSetName());
    database.Open();
    held.SetDatabaseName(DataSetName());
    held.SetTableName("DocumentNumber");
    // Exclusive use is asked for before the table is opened. It stays open through the whole of
    // Run and is closed only afterwards, so every attempt to draw a number meets the lock.
    held.SetExclusive(true);
    held.Open();
    ASSERT_TRUE(Run(true, [](TformSbScanAndSearch&) {}, Batch("held.tif"), true));
    held.Close();
    // The counter's message once, and nothing stored.
    EXPECT_EQ(Prompts().log, std::vector<std::string>{"message There was a problem retrieving the next Document ID\r\n"
                                                      "Please exit Halvo Document Archive and try again."});
    EXPECT_TRUE(Documents().empty());
    EXPECT_TRUE(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"DocumentImage1\"").empty());
}

TEST_F(ScanFormTest, SelectScannerOffersSanesDevicesAndKeepsTheChoice) {
    Sane(true, "number_of_devices 2\n");
    const std::string key = std::string(kArchiveRegistryKey) + "Scan Settings\\";
    // The devices are listed once for the opening and once per Select
    // Scanner.
    std::set<pid_t> lists;
    // Unlike in the scanning tests the watch is set before the form opens, because here the device
    // lists themselves are counted.
    SetScanWatch([&](pid_t helper, std::int32_t, bool) { lists.insert(helper); });
    const TScanSettingsScope unwatch;
    QStringList offered;
    std::string stored;
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        EXPECT_EQ(form.edScanner->text(), QStringLiteral("test-scanner"));
        // The click returns after its dialog has been answered by the next step of the script, so
        // the two clicks meet the two QInputDialog steps in order.
        form.btnSelectScanner->click();  // chooses the second device
        form.btnSelectScanner->click();  // cancelled
    });
    script.Then("QInputDialog", [&](QWidget& w) {
        auto& dialog = static_cast<QInputDialog&>(w);
        offered = dialog.comboBoxItems();
        // Makes sure that there is a second entry before it is read.
        ASSERT_EQ(offered.size(), 2);
        dialog.setTextValue(offered[1]);
        dialog.accept();
    });
    script.Then("QInputDialog", [&](QWidget& w) {
        // Read while the second dialog is open, which shows that accepting the first one stored
        // the choice at once and not at the closing of the form.
        ReadRegistryString(key, "Active Source", HKEY_CURRENT_USER, stored);
        auto& dialog = static_cast<QInputDialog&>(w);
        // Another device is entered before the dialog is cancelled, so a choice stored in spite of
        // the cancel would be seen.
        dialog.setTextValue(offered.value(0));
        dialog.reject();
    });
    script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) { Click(w, "btnClose"); });
    ASSERT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(offered, (QStringList{QStringLiteral("halvotest:0 (Halvo test-scanner)"),
                                    QStringLiteral("halvotest:1 (Halvo test-scanner)")}));
    // What is stored is the device name without the description in brackets that the list shows.
    EXPECT_EQ(stored, "halvotest:1");
    ReadRegistryString(key, "Active Source", HKEY_CURRENT_USER, stored);
    EXPECT_EQ(stored, "halvotest:1");
    // One list for the opening and one for each of the two clicks.
    EXPECT_EQ(lists.size(), 3u);
}

TEST_F(ScanFormTest, OkInTheScanningDefaultsReloadsTheProfile) {
    const std::string key = ScanProfileKey(kArchiveRegistryKey, kScanProfile);
    WriteRegistryString(key, "Type", "Black & White");
    WriteRegistryString(key, "Paper Size", "Letter");
    WriteRegistryString(key, "Resolution", "200");
    std::vector<std::string> seen;
    // Packs the seven settings into one string, so a snapshot can be compared in a single step.
    // The sizes print in short form, 8.5 and 14.
    const auto profile = [](const TformSbScanAndSearch& f) {
        return f.ScanType + "|" + f.PaperSize + "|" + f.Resolution + "|" + QString::number(f.Width).toStdString() +
               "|" + QString::number(f.Height).toStdString() + "|" + (f.UseADF ? "ADF" : "-") + "|" +
               (f.Duplex ? "Duplex" : "-");
    };
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        seen.push_back(profile(form));
        // Both clicks return after the defaults dialog has closed, so the snapshot taken next
        // shows what that dialog left in the form.
        form.btnScanningDefaults->click();  // changed, then Cancel
        seen.push_back(profile(form));
        form.btnScanningDefaults->click();  // changed, then OK
        seen.push_back(profile(form));
        Click(w, "btnClose");
    });
    // Both dialogs receive the same changes, so the button pressed is the only difference between
    // them.
    const auto change = [](QWidget& w) {
        auto& d = static_cast<TformSbScanningDefaults&>(w);
        d.cbType->setCurrentText(QStringLiteral("Gray 256"));
        d.cbPaperSize->setCurrentText(QStringLiteral("Legal"));
        d.cbRes->setCurrentText(QStringLiteral("300"));
        d.ckADF->setChecked(true);
    };
    script.Then("halvo::TformSbScanningDefaults", [&](QWidget& w) {
        change(w);
        Click(w, "btnCancel");
    });
    script.Then("halvo::TformSbScanningDefaults", [&](QWidget& w) {
        change(w);
        Click(w, "btnOK");
    });
    ASSERT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_TRUE(script.Done());
    // Width and height are 0 at first because the test wrote the name of the paper size without
    // them. OK brings 8.5 by 14 along with "Legal".
    EXPECT_EQ(seen, (std::vector<std::string>{"Black & White|Letter|200|0|0|-|-", "Black & White|Letter|200|0|0|-|-",
                                              "Gray 256|Legal|300|8.5|14|ADF|-"}));
}

TEST_F(ScanFormTest, TheTypedCategoryListLeavesNotesInViewAndAClickThereTakesTheTyping) {
    // More names beginning with "In" make the list long enough to matter, and "Invo" still singles
    // out one category.
    for (const char* category : {"Income", "Insurance", "Inventory", "Investments"}) AddCategory(category, "Document");
    // Works in screen coordinates, since the open list is a window of its own and has no common
    // parent with Notes to measure against.
    const auto screenRect = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    bool notesInView = false;
    bool tabClosed = false;
    QWidget* focusAfterTab = nullptr;
    QWidget* nextAfterCategory = nullptr;
    std::string category;
    QString notes;
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        QApplication::setActiveWindow(&form);
        tsbdblookupCombo* combo = form.lucCategory;
        // Notes lies right under the category.
        EXPECT_LT(screenRect(form.edNotes).top() - screenRect(combo).bottom(), 10);
        combo->setFocus();
        QTest::keyClicks(combo, QStringLiteral("Invo"));
        if (!combo->view()->isVisible()) {
            ADD_FAILURE() << "the typing opened no list";
            // The form has to be closed before leaving, or the modal call would never return.
            Click(w, "btnClose");
            return;
        }
        // The view's parent is the popup window that frames the list, so its frame is counted in
        // what may not cover Notes.
        notesInView = !combo->view()->parentWidget()->geometry().intersects(screenRect(form.edNotes));
        // A click at Notes' place through the window, then typing (to the
        // window's focus: the offscreen window need not be the active one).
        QWindow* handle = form.windowHandle();
        const QPoint at = handle->mapFromGlobal(form.edNotes->mapToGlobal(form.edNotes->rect().center()));
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
        // The text goes to whatever has the focus after the click, so a click that merely closed
        // the list would send it to the wrong field and show up below.
        QWidget* typedInto = form.focusWidget();
        if (typedInto != nullptr) QTest::keyClicks(typedInto, QStringLiteral("Feeder batch one"));
        // "Invo" was typed, and the click elsewhere must have completed it to the full name.
        category = combo->Text();
        notes = form.edNotes->text();

        // Tab from the open list reaches the next control.
        nextAfterCategory = combo->nextInFocusChain();
        // Looks for the next control that Tab can really reach, passing over the combo's own
        // children, widgets that hand their focus on, and hidden, disabled or click-only ones. The
        // chain is a ring, so coming back to the combo ends the search.
        while (nextAfterCategory != combo &&
               (combo->isAncestorOf(nextAfterCategory) || nextAfterCategory->focusProxy() != nullptr ||
                !nextAfterCategory->isVisible() || !nextAfterCategory->isEnabled() ||
                !(nextAfterCategory->focusPolicy() & Qt::TabFocus)))
            nextAfterCategory = nextAfterCategory->nextInFocusChain();
        combo->setFocus();
        combo->lineEdit()->clear();
        QTest::keyClicks(combo, QStringLiteral("Le"));
        if (combo->view()->isVisible()) {
            // The key goes to the list because the list has the keyboard while it is open. If no
            // list opened, `tabClosed` stays false and the test fails.
            QTest::keyClick(combo->view(), Qt::Key_Tab);
            tabClosed = !combo->view()->isVisible();
        }
        focusAfterTab = form.focusWidget();
        Click(w, "btnClose");
    });
    ASSERT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(notesInView);
    EXPECT_EQ(category, "Invoices");
    EXPECT_EQ(notes, QStringLiteral("Feeder batch one"));
    EXPECT_TRUE(tabClosed);
    // The form is closed by now, so the two pointers are compared and not followed.
    EXPECT_EQ(focusAfterTab, nextAfterCategory);
}

TEST_F(ScanFormTest, NoScannerNoScanFormButAnImportForm) {
    Sane(false, "");
    // The answer false means that no form was shown, which is why no script is set up for this
    // call.
    EXPECT_FALSE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_EQ(Prompts().log, std::vector<std::string>{std::string("message ") + kNoScanner});
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) { Click(w, "btnClose"); });
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
}

TEST_F(ScanFormTest, TheDeviceListSaysWhatHappenedAndImportWaitsForNone) {
    // A device list that never comes (the backend takes ten minutes) ends
    // at the time limit; a missing helper is named with its path.
    Sane(true, "list-delay 600000\n");
    const TScanSettingsScope reset;
    SetScanTimeLimit(500);
    EXPECT_FALSE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    SetScanTimeLimit(0);
    // The folder does not exist, so starting the program fails with the system's text for a
    // missing file, which the message must repeat.
    const std::string missing = Path("missing") + "/HalvoScanHelper";
    SetScanHelperProgram(missing);
    EXPECT_FALSE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    // The real helper is put back because the next case has to start a device list again.
    SetScanHelperProgram(HALVO_SCAN_HELPER);
    EXPECT_EQ(Prompts().log,
              (std::vector<std::string>{"message The scanner does not answer",
                                        "message The scanner helper " + missing +
                                            " cannot be started: No such file or directory"}));
    // The list's progress window takes a click on Abort: no form, no message.
    RegisterProgress(&TFormsbProgressMeter::Progress());
    {
        // Ready at once, so the press waits for the window alone. The ten-minute delay set above
        // still holds and keeps the list running until Abort ends it.
        TAbortPress press([] { return true; });
        EXPECT_FALSE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
        EXPECT_TRUE(press.Pressed());
    }
    // Still the two messages from before, so the abort added none.
    EXPECT_EQ(Prompts().log.size(), 2u);
    // Import Document... opens at once: no helper is started for it.
    int helpers = 0;
    SetScanWatch([&](pid_t, std::int32_t, bool) { ++helpers; });
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) { Click(w, "btnClose"); });
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(helpers, 0);
    RegisterProgress(&progress_);
}

TEST_F(ScanFormTest, LayoutAndTheBlankPageSensitivity) {
    // The results fit a division by 2000 with halves going to the even number: 85000 gives 42.5
    // and so 42.
    EXPECT_EQ(TformSbScanAndSearch::SensitivityPercent(85000), 42);
    EXPECT_EQ(TformSbScanAndSearch::SensitivityPercent(1000), 0);   // 0.5 to even
    EXPECT_EQ(TformSbScanAndSearch::SensitivityPercent(3000), 2);   // 1.5 to even
    EXPECT_EQ(TformSbScanAndSearch::SensitivityPercent(200000), 100);
    // The two forms are set up without being shown, so no script is needed and the heights can be
    // compared directly.
    TformSbScanAndSearch scan;
    scan.SetUp(kArchiveRegistryKey, kScanProfile, false);
    TformSbScanAndSearch import;
    import.SetUp(kArchiveRegistryKey, kImportProfile, true);
    // The scan form is 24 pixels taller; in import mode the scanner field and its button are
    // hidden.
    EXPECT_EQ(scan.height() - import.height(), 24);
    // Default options: String 1-5, Integer 1-2, Date 1-2, Logical 1-2.
    EXPECT_EQ(scan.lucString[0]->y(), 4);
    EXPECT_EQ(scan.lblStr[0]->y(), 8);
    // Row n of the fields starts at 22 * n - 18, so the first row is at 4. Five strings come
    // before the first integer, which makes it row 6, at 114.
    EXPECT_EQ(scan.lucInt[0]->y(), 22 * 6 - 18);
    // Five strings, two integers and two dates fill rows 1 to 9, so the second check box is in row
    // 11, 4 pixels down in it: 224 + 4 = 228.
    EXPECT_EQ(scan.ck[1]->y(), 22 * 11 - 18 + 4);
    EXPECT_EQ(scan.lucCategory->y(), 22 * 12 - 18);
    EXPECT_EQ(scan.edNotes->y(), 22 * 13 - 18);
    // Notes is row 13, at 268, and the panel ends 24 pixels below its top, at 292. The form adds
    // 112, which makes 404.
    EXPECT_EQ(scan.pnlDB->height(), 22 * 13 - 18 + 24);
    EXPECT_EQ(scan.height(), scan.pnlDB->height() + 112);
    // Asks whether the field would show if the form did; isVisible would be false for every field
    // of a form that is not shown.
    EXPECT_FALSE(scan.edStr[0]->isVisibleTo(&scan));
    EXPECT_EQ(scan.tbBlank->value(), 85000);
}

}  // namespace
}  // namespace halvo::testing
