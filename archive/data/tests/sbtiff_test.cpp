// The TIFF layer against libtiff itself: files written here with libtiff's
// own calls (in the layouts other programs write) are read through the
// layer, and what the layer writes is read back with libtiff, tag by tag and
// pixel by pixel.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sbtiff.h"

namespace halvo {
namespace {

// ---- libtiff through a temporary file ---------------------------------------------------

class TempTiff {
public:
    // mkstemp fills in the X's in place, so the name has to be a writable array. It also creates
    // the file, and the descriptor is closed at once because libtiff and stdio reopen the file by
    // its path.
    TempTiff() {
        char name[] = "/tmp/sbtiff-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path_ = name;
    }
    // The file lives as long as the object, so whatever is needed from it has to be read out with
    // Bytes before the object goes out of scope.
    ~TempTiff() { std::remove(path_.c_str()); }
    const char* Path() const { return path_.c_str(); }
    // Reads the file as it stands on disk, so a TIFF being written has to be closed first. A file
    // that cannot be opened gives an empty string.
    std::string Bytes() const {
        std::string out;
        if (FILE* f = std::fopen(path_.c_str(), "rb")) {
            char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    // Replaces the whole content. This is how bytes the layer built in memory reach libtiff, which
    // opens them by path.
    void Write(const std::string& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string path_;
};

// One directory's shape in TIFF terms: bits is per sample, spp is samples per pixel, and
// photometric and compression take libtiff's constants. The tests fill it by position, so the
// order of the fields matters, and tiled comes last so that it can be left out.
struct RawLayout {
    std::uint32_t width, height;
    std::uint16_t bits, spp, photometric, compression;
    bool tiled = false;
};

// Writes one directory with libtiff; sample(x, y, c) gives each sample.
void WriteRaw(TIFF* tif, const RawLayout& l, const std::function<std::uint32_t(int, int, int)>& sample,
              const std::vector<std::uint16_t>* colormap = nullptr) {
    // The tags go in before any pixels, because TIFFTileSize and TIFFScanlineSize below work out
    // their buffer sizes from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    // The samples of a pixel lie side by side, which is the order pack writes them in. With one
    // plane, the sample argument of the write calls below stays 0.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB accounts for three samples, so the fourth has to be declared as extra. It is given as
    // alpha that has not been multiplied into the colours.
    if (l.spp == 4) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The map holds all reds, then all greens, then all blues, so a third of its size is the entry
    // count: 48 values for a 4-bit page give n = 16. libtiff expects 2^bits entries in each part.
    if (colormap) {
        const std::size_t n = colormap->size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, colormap->data(), colormap->data() + n, colormap->data() + 2 * n);
    }
    // Packs count pixels of row y, from column x0 on, into out. The buffer has to be zeroed
    // beforehand, since samples smaller than a byte are only ORed in.
    auto pack = [&](std::uint8_t* out, int y, int x0, int count) {
        std::size_t bit = 0;
        for (int x = x0; x < x0 + count; ++x)
            for (int c = 0; c < l.spp; ++c) {
                // Edge tiles reach past the image: a 20x18 page is written as tiles covering
                // 32x32. The callback is not asked about pixels out there, and they are stored as
                // 0.
                const std::uint32_t v = x < static_cast<int>(l.width) && y < static_cast<int>(l.height)
                                            ? sample(x, y, c)
                                            : 0;
                // libtiff takes 16-bit samples in the machine's own byte order, so the value is
                // copied as it lies in memory.
                if (l.bits == 16) {
                    const std::uint16_t s = static_cast<std::uint16_t>(v);
                    std::memcpy(out + bit / 8, &s, 2);
                } else if (l.bits == 8) {
                    out[bit / 8] = static_cast<std::uint8_t>(v);
                } else {
                    // The first sample goes into the high bits. With 4 bits the shift is 4 at bit
                    // 0 and 0 at bit 4; with 1 bit it runs from 7 down to 0. A value wider than
                    // l.bits would spill into the sample before it.
                    out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - l.bits - bit % 8));
                }
                bit += l.bits;
            }
    };
    if (l.tiled) {
        // TIFF wants tile sides in multiples of 16, so this is the smallest tile there is, and a
        // 20x18 page already needs four of them.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::uint32_t ty = 0; ty < l.height; ty += 16)
            for (std::uint32_t tx = 0; tx < l.width; tx += 16) {
                // The buffer is reused, so bits of the tile before would otherwise show through
                // the OR in pack.
                std::fill(tile.begin(), tile.end(), 0);
                // Each tile row starts on a byte of its own, hence the rounding up. For 8-bit RGB
                // it is 16 * 3 * 8 / 8 = 48 bytes.
                const std::size_t rowBytes = (16u * l.spp * l.bits + 7) / 8;
                // All 16 rows are packed even where the image ends sooner, because a tile is
                // stored at its full size.
                for (int r = 0; r < 16; ++r) pack(tile.data() + r * rowBytes, static_cast<int>(ty) + r, static_cast<int>(tx), 16);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // Short strips make the taller pages span several: 21 rows become strips of 8, 8 and 5.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (std::uint32_t y = 0; y < l.height; ++y) {
            std::fill(line.begin(), line.end(), 0);
            pack(line.data(), static_cast<int>(y), 0, static_cast<int>(l.width));
            // Rows go in from top to bottom, as compressed strips can only be written in sequence.
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
    }
    // Finishes this page, so tags that belong to it have to be set on the handle before WriteRaw
    // is called.
    TIFFWriteDirectory(tif);
}

// A bilevel mark: black where (x + 2y) % 7 == 0 and in a 3x3 block at the top left.
bool MarkBlack(int x, int y) { return (x < 3 && y < 3) || (x + 2 * y) % 7 == 0; }

// A clear bit is black and the leftmost pixel is the high bit: x = 10 looks at byte 1 with the
// mask 0x20. Pages in memory keep this sense whatever photometric the file had.
bool PixelBlack(const TsbPage& page, int x, int y) { return !(page.Row(y)[x >> 3] & (0x80 >> (x & 7))); }

// Starts from a white page and clears the bits of the black pixels. Padding bits past the width
// stay as Blank set them, which matters where whole pages are compared.
TsbPage MarkPage(int w, int h) {
    TsbPage page = TsbPage::Blank(w, h, TsbPageKind::Bilevel, 200);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (MarkBlack(x, y)) page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

// The same mark is stored in both polarities and under five compressions plus none, and has to
// come back as the same black pixels each time. The width of 37 leaves three unused bits in the
// last byte of a row.
TEST(SbTiffTest, ReadsBilevelInBothPhotometricsAndCompressions) {
    struct Case {
        std::uint16_t photometric, compression;
    } cases[] = {{PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}, {PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4},
                 {PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},      {PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
                 {PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},       {PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photometric << "/" << c.compression);
        TempTiff file;
        TIFF* tif = TIFFOpen(file.Path(), "w");
        const bool whiteIsZero = c.photometric == PHOTOMETRIC_MINISWHITE;
        // Black is stored as 1 when white is zero and as 0 otherwise. Comparing the two flags
        // gives both cases: a white pixel with black as zero compares false with false and is
        // stored as 1.
        WriteRaw(tif, {37, 21, 1, 1, c.photometric, c.compression},
                 [&](int x, int y, int) { return MarkBlack(x, y) == whiteIsZero ? 1u : 0u; });
        TIFFClose(tif);
        const TsbPage page = ReadTiffPage(file.Bytes(), 0);
        // Kind and size are asserted first, since the loops below index the rows by the expected
        // 37 and 21.
        ASSERT_EQ(page.Kind, TsbPageKind::Bilevel);
        ASSERT_EQ(page.Width, 37);
        ASSERT_EQ(page.Height, 21);
        std::uint64_t black = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x) {
                ASSERT_EQ(PixelBlack(page, x, y), MarkBlack(x, y)) << x << "," << y;
                black += MarkBlack(x, y);
            }
        // The count has to match the pixels inside the width, so the three padding bits of each
        // row must not be taken for black.
        EXPECT_EQ(CountZeroBits(page), black);
    }
}

// Each layout has to end up as 8-bit gray or 24-bit RGB: deeper and shallower samples are scaled,
// white-is-zero is inverted, alpha leaves no trace and tiles are joined into rows.
TEST(SbTiffTest, BringsOtherLayoutsToTheFourKinds) {
    struct Case {
        const char* name;
        RawLayout layout;
        TsbPageKind kind;
    } cases[] = {
        {"gray 8", {9, 5, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}, TsbPageKind::Gray8},
        {"gray 16", {9, 5, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}, TsbPageKind::Gray8},
        {"gray 4 white", {9, 5, 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE}, TsbPageKind::Gray8},
        {"rgb 8", {9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}, TsbPageKind::Rgb24},
        {"rgb 16", {9, 5, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, TsbPageKind::Rgb24},
        {"rgba 8", {9, 5, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS}, TsbPageKind::Rgb24},
        {"rgb tiled", {20, 18, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, true}, TsbPageKind::Rgb24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawLayout& l = c.layout;
        // Multiplying by 257 repeats the byte, so 0x12 becomes 0x1212 and 255 becomes 65535.
        // Taking the high byte and scaling down both give the original value back.
        const std::uint32_t scale = l.bits == 16 ? 257 : 1;
        // Sample values chosen so that every depth maps them exactly to 8 bits.
        auto value8 = [](int x, int y, int ch) { return static_cast<std::uint32_t>((x * 17 + y * 40 + ch * 85) % 256); };
        auto value4 = [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 16); };
        TempTiff file;
        TIFF* tif = TIFFOpen(file.Path(), "w");
        WriteRaw(tif, l, [&](int x, int y, int ch) {
            // Alpha is fully opaque, so the expected colours are the same whether the reader drops
            // it or blends with it.
            if (ch == 3) return 255u;
            return l.bits == 4 ? value4(x, y) : value8(x, y, ch) * scale;
        });
        TIFFClose(tif);
        const TsbPage page = ReadTiffPage(file.Bytes(), 0);
        ASSERT_EQ(page.Kind, c.kind);
        ASSERT_EQ(page.Width, static_cast<int>(l.width));
        for (int y = 0; y < page.Height; ++y)
            for (int x = 0; x < page.Width; ++x) {
                if (c.kind == TsbPageKind::Gray8) {
                    // Four bits widen to eight by a factor of 17, as 15 * 17 = 255, and
                    // white-is-zero turns the scale round: a stored 3 is expected as 255 - 51 =
                    // 204.
                    const std::uint32_t want = l.bits == 4 ? 255 - value4(x, y) * 17 : value8(x, y, 0);
                    ASSERT_EQ(page.Row(y)[x], want) << x << "," << y;
                } else {
                    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(page.Row(y)[3 * x + ch], value8(x, y, ch));
                }
            }
    }
}

TEST(SbTiffTest, ReadsPalettePagesWithTheirColourMap) {
    std::vector<std::uint16_t> map(3 * 16);
    // Red rises with the index, green falls and blue stays the same, so swapped channels would
    // show. Entry 7 has 7 * 17 * 257 = 0x7777 for red and 0x8888 for green.
    for (int i = 0; i < 16; ++i) {
        map[i] = static_cast<std::uint16_t>(i * 17 * 257);
        map[16 + i] = static_cast<std::uint16_t>((15 - i) * 17 * 257);
        map[32 + i] = 0x8080;
    }
    TempTiff file;
    TIFF* tif = TIFFOpen(file.Path(), "w");
    WriteRaw(tif, {11, 3, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
             [](int x, int y, int) { return static_cast<std::uint32_t>((x + y) % 16); }, &map);
    TIFFClose(tif);
    const TsbPage page = ReadTiffPage(file.Bytes(), 0);
    ASSERT_EQ(page.Kind, TsbPageKind::Palette8);
    // The pixel at x = 5, y = 2 was stored as (5 + 2) % 16 = 7. The 4-bit index now fills a byte
    // of its own but keeps its value.
    EXPECT_EQ(page.Row(2)[5], 7);
    // Entries are packed as 0xRRGGBB with 8 bits a channel, so this one is 0x778880.
    EXPECT_EQ(page.Palette[7], (7u * 17) << 16 | (8u * 17) << 8 | 0x80);
}

// G4 only codes bilevel pages, so a request for it on the other kinds is expected to come out as
// PackBits, while None is kept for the kinds tried with it.
TEST(SbTiffTest, WrittenPagesReadBackWithLibtiff) {
    struct Case {
        TsbPageKind kind;
        TsbTiffCompression compression;
        std::uint16_t wantCompression, wantPhotometric, wantBits, wantSpp;
    } cases[] = {
        {TsbPageKind::Bilevel, TsbTiffCompression::G4, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
        {TsbPageKind::Bilevel, TsbTiffCompression::None, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 1},
        {TsbPageKind::Gray8, TsbTiffCompression::G4, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 8, 1},
        {TsbPageKind::Palette8, TsbTiffCompression::G4, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, 8, 1},
        {TsbPageKind::Rgb24, TsbTiffCompression::G4, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 3},
        {TsbPageKind::Rgb24, TsbTiffCompression::None, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3},
    };
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TsbPage page = c.kind == TsbPageKind::Bilevel ? MarkPage(45, 17) : TsbPage::Blank(45, 17, c.kind, 300);
        // Random bytes would also hit the padding bits of a bilevel row and upset the comparison
        // of whole pages at the end, so that kind keeps the mark. In the other kinds every byte is
        // pixel data.
        if (c.kind != TsbPageKind::Bilevel)
            for (auto& b : page.Bits) b = static_cast<std::uint8_t>(random());
        if (c.kind == TsbPageKind::Palette8) page.Palette[3] = 0x123456;
        std::string bytes;
        WriteTiffPage(bytes, page, false, c.compression);

        TempTiff file;
        file.Write(bytes);
        TIFF* tif = TIFFOpen(file.Path(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t compression = 0, photometric = 0, bits = 0, spp = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        // The defaulted call also gives an answer when the tag is absent, which TIFF allows for
        // one sample per pixel.
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(compression, c.wantCompression);
        EXPECT_EQ(photometric, c.wantPhotometric);
        EXPECT_EQ(bits, c.wantBits);
        EXPECT_EQ(spp, c.wantSpp);
        float dpi = 0;
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &dpi);
        EXPECT_EQ(dpi, page.Dpi);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (int y = 0; y < page.Height; ++y) {
            // libtiff reports a failed row as -1.
            ASSERT_GE(TIFFReadScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0), 0);
            for (std::size_t i = 0; i < page.RowBytes(); ++i) {
                // Min-is-white stores black as 1; only the page's own bits count.
                std::uint8_t want = c.kind == TsbPageKind::Bilevel ? static_cast<std::uint8_t>(~page.Row(y)[i])
                                                                   : page.Row(y)[i];
                std::uint8_t got = line[i];
                // The page is 45 pixels wide, five bytes and five bits, so 0xF8 keeps the five
                // high bits of the last byte and drops the three that hold no pixel.
                if (c.kind == TsbPageKind::Bilevel && i == page.RowBytes() - 1) {
                    want &= 0xF8;
                    got &= 0xF8;
                }
                ASSERT_EQ(got, want) << y << ":" << i;
            }
        }
        if (c.kind == TsbPageKind::Palette8) {
            // The pointers lead into memory libtiff owns, so they are used before TIFFClose. The
            // 8-bit channels are stored repeated, 0x12 as 0x1212.
            std::uint16_t *r, *g, *b;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b));
            EXPECT_EQ(r[3], 0x1212);
            EXPECT_EQ(g[3], 0x3434);
            EXPECT_EQ(b[3], 0x5656);
        }
        TIFFClose(tif);
        EXPECT_EQ(ReadTiffPage(bytes, 0), page);
    }
}

// Sets the fraction of a rational tag of the first directory of
// little-endian TIFF bytes.
void SetRational(std::string& bytes, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    // Offsets in the file need not be aligned, hence memcpy. The numbers are taken in the
    // machine's own order, so the helper suits little-endian machines, just as it insists on
    // little-endian bytes.
    const auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // A failed assertion leaves only this helper, which is also why it returns void; the calling
    // test is marked as failed but runs on.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    // Bytes 4 to 7 of the header hold the offset of the first directory. That begins with a 16-bit
    // entry count, followed by entries of 12 bytes: with the directory at 8, entry 2 lies at 8 + 2
    // + 24 = 34.
    const std::size_t directory = u32(4);
    for (std::size_t i = 0; i < u16(directory); ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (u16(entry) != tag) continue;
        ASSERT_EQ(u16(entry + 2), TIFF_RATIONAL);
        // A rational takes eight bytes and does not fit the entry's 4-byte value field, so the
        // field holds an offset. Overwriting the fraction there keeps the length of the file and
        // its other offsets.
        const std::size_t value = u32(entry + 8);
        std::memcpy(bytes.data() + value, &numerator, 4);
        std::memcpy(bytes.data() + value + 4, &denominator, 4);
        return;
    }
    FAIL() << "no tag " << tag;
}

// TIFF bytes of a small bilevel page with the resolution 300 in the unit.
std::string PageWithResolution(std::uint16_t unit) {
    TempTiff file;
    TIFF* tif = TIFFOpen(file.Path(), "w");
    // An empty string tells the caller that no file could be opened.
    if (tif == nullptr) return {};
    // These have to come before WriteRaw, which writes the directory out at its end.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    WriteRaw(tif, RawLayout{8, 2, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
             [](int x, int, int) { return static_cast<std::uint32_t>(x % 2); });
    TIFFClose(tif);
    return file.Bytes();
}

// A TIFF holds a resolution as a fraction of two 32-bit numbers. A page read
// with the fraction 1/4294967295 holds 2^-32 dots per inch at float
// precision, which no fraction above 0 gives back: writing it is refused, and
// appending it leaves the bytes as they were. 500,000 dots per centimetre is
// more than the 1,000,000 dots per inch a page is read with: it reads as
// none, as it would once written in inches. A resolution that a fraction
// holds and a page is read with reads back as it was written.
TEST(SbTiffTest, AResolutionReadsBackAsItWasReadOrIsRefused) {
    std::string centimetres = PageWithResolution(RESUNIT_CENTIMETER);
    ASSERT_FALSE(centimetres.empty());
    // 500,000 per centimetre is 1,270,000 per inch, past the limit, so the page reads with the
    // resolution 0.
    SetRational(centimetres, TIFFTAG_XRESOLUTION, 500000, 1);
    EXPECT_EQ(ReadTiffPage(centimetres, 0).Dpi, 0);
    // 300 per centimetre is 762 per inch. The cast matches the float precision at which pages hold
    // what they read.
    EXPECT_EQ(ReadTiffPage(PageWithResolution(RESUNIT_CENTIMETER), 0).Dpi, static_cast<float>(300 * 2.54));

    std::string bytes = PageWithResolution(RESUNIT_INCH);
    ASSERT_FALSE(bytes.empty());
    SetRational(bytes, TIFFTAG_XRESOLUTION, 1, 4294967295u);
    const TsbPage tiny = ReadTiffPage(bytes, 0);
    EXPECT_EQ(tiny.Dpi, std::ldexp(1.0, -32));
    // Writing one page and writing a list have to refuse alike, and the choice of compression must
    // not matter.
    for (const TsbTiffCompression compression : {TsbTiffCompression::G4, TsbTiffCompression::None}) {
        std::string written;
        EXPECT_THROW(WriteTiffPage(written, tiny, false, compression), ETiffError);
        EXPECT_THROW(WriteTiffPages(written, {tiny}, compression), ETiffError);
    }
    std::string appended = bytes;
    EXPECT_THROW(WriteTiffPage(appended, tiny, true), ETiffError);
    EXPECT_EQ(appended, bytes);

    // The first two lie below the smallest fraction above 0, 1/4294967295 or about 2.3e-10. The
    // others are over 1,000,000, one of them by just 1.
    for (const double dpi : {1e-12, 1e-40, 1000001.0, 2.54e6, 1e300}) {
        SCOPED_TRACE(dpi);
        std::string written;
        EXPECT_THROW(WriteTiffPage(written, TsbPage::Blank(8, 2, TsbPageKind::Bilevel, dpi), false), ETiffError);
    }
    // These reach close to both ends: 3e-10 and 2^-31 are just above the smallest fraction, and
    // 1e6 is the limit itself, which is still accepted. 1/3 and 72.27 have no exact binary value,
    // yet must give the same float back.
    for (const double dpi : {300.0, 0.5, 1.0 / 3, 72.27, 1e6, std::ldexp(1.0, -31), 3e-10}) {
        SCOPED_TRACE(dpi);
        // Pages hold their resolution at float precision, as it is read.
        const TsbPage page = TsbPage::Blank(8, 2, TsbPageKind::Bilevel, static_cast<float>(dpi));
        std::string written;
        WriteTiffPage(written, page, false);
        EXPECT_EQ(ReadTiffPage(written, 0).Dpi, page.Dpi);
    }
}

TEST(SbTiffTest, AppendAddsPagesAndReplaceStartsOver) {
    std::string bytes;
    const TsbPage first = MarkPage(30, 40);
    const TsbPage second = TsbPage::Blank(12, 8, TsbPageKind::Gray8);
    // Appending to an empty string is allowed and starts a new file.
    WriteTiffPage(bytes, first, true);
    WriteTiffPage(bytes, second, true);
    // The 30x40 page turns into 40x30, so its width of 40 identifies it as the third page further
    // down.
    WriteTiffPage(bytes, RotatePage(first, 90), true);
    ASSERT_EQ(TiffPageCount(bytes), 3);
    TempTiff file;
    file.Write(bytes);
    TIFF* tif = TIFFOpen(file.Path(), "r");
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    TIFFClose(tif);
    EXPECT_EQ(ReadTiffPage(bytes, 0), first);
    EXPECT_EQ(ReadTiffPage(bytes, 1), second);
    EXPECT_EQ(ReadTiffPage(bytes, 2).Width, 40);

    // Without append the three pages are dropped and the string holds the new one alone.
    WriteTiffPage(bytes, second, false);
    EXPECT_EQ(TiffPageCount(bytes), 1);
    EXPECT_EQ(ReadTiffPage(bytes, 0), second);
}

TEST(SbTiffTest, RefusesWhatIsNoTiffOrTooLarge) {
    EXPECT_THROW(TiffPageCount(""), ETiffError);
    EXPECT_THROW(TiffPageCount("plain text, no TIFF header"), ETiffError);
    std::string bytes;
    WriteTiffPage(bytes, MarkPage(8, 8), false);
    // Page numbers start at 0, so 1 is already past the end of a file with one page.
    EXPECT_THROW(ReadTiffPage(bytes, 1), ETiffError);
    EXPECT_THROW(ReadTiffPage(bytes.substr(0, bytes.size() / 2), 0), ETiffError);

    // Appending to bytes that are no TIFF leaves them as they were.
    std::string text = "not a tiff";
    EXPECT_THROW(WriteTiffPage(text, MarkPage(8, 8), true), ETiffError);
    EXPECT_EQ(text, "not a tiff");

    // A header claiming 40,000 pixels across, and one above 256 MiB decoded.
    for (const RawLayout& l : {RawLayout{40000, 2, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
                               RawLayout{30000, 30000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}}) {
        TempTiff file;
        TIFF* tif = TIFFOpen(file.Path(), "w");
        // WriteRaw is not used here, as it would write out every row; 30000 x 30000 in RGB is 2.7
        // billion bytes. The tags make the claim, and a single row is enough to get a file.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
        // With one row to a strip, the row written below makes a complete strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        TIFFWriteScanline(tif, line.data(), 0, 0);
        TIFFClose(tif);
        // The message is checked as well as the type, to see that the intended limit refused the
        // page. The first layout is too wide but needs only 10,000 bytes; the second keeps both
        // sides under 32767 but is far above 256 MiB.
        try {
            ReadTiffPage(file.Bytes(), 0);
            ADD_FAILURE() << "accepted " << l.width << "x" << l.height;
        } catch (const ETiffError& e) {
            EXPECT_TRUE(std::string(e.what()).find(l.width == 40000 ? "32767" : "256 MiB") != std::string::npos)
                << e.what();
        }
    }
    // One pixel more than the largest side, so blank pages keep to the same limit as pages that
    // are read.
    EXPECT_THROW(TsbPage::Blank(32768, 1, TsbPageKind::Bilevel), ETiffError);
}

TEST(SbTiffTest, RotationTurnsClockwiseAndKeepsTheKind) {
    const TsbPage page = MarkPage(13, 6);
    const TsbPage r90 = RotatePage(page, 90);
    ASSERT_EQ(r90.Width, 6);
    ASSERT_EQ(r90.Height, 13);
    // The top-left mark lands at the top right.
    EXPECT_TRUE(PixelBlack(r90, 5, 0));
    // The far corner of the 3x3 block: (2, 2) moves to (5 - 2, 2).
    EXPECT_TRUE(PixelBlack(r90, 3, 2));
    // A clockwise quarter turn takes (x, y) to (height - 1 - y, x), and the height before the turn
    // is 6.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(PixelBlack(r90, 5 - y, x), MarkBlack(x, y));
    EXPECT_EQ(RotatePage(RotatePage(page, 180), 180), page);
    // Turns add up: 90 and 270 make a full circle, and three quarter turns equal one of 270.
    EXPECT_EQ(RotatePage(r90, 270), page);
    EXPECT_EQ(RotatePage(RotatePage(r90, 90), 90), RotatePage(page, 270));
    // Rows of 13 and of 6 pixels have three and two padding bits, so the counts only agree if
    // padding is left out.
    EXPECT_EQ(CountZeroBits(r90), CountZeroBits(page));

    TsbPage rgb = TsbPage::Blank(3, 2, TsbPageKind::Rgb24);
    rgb.Row(0)[0] = 1;  // red of the top-left pixel
    const TsbPage rgb90 = RotatePage(rgb, 90);
    EXPECT_EQ(rgb90.Kind, TsbPageKind::Rgb24);
    // The page is now 2 wide and 3 high, and the top-left pixel sits at x = 2 - 1 - 0 = 1 in the
    // top row, so its red is byte 3. The channel order within a pixel survives the turn.
    EXPECT_EQ(rgb90.Row(0)[3 * 1], 1);
    // An angle other than a quarter turn is a wrong argument and not a TIFF error; RotatePageBy
    // takes those.
    EXPECT_THROW(RotatePage(page, 45), std::invalid_argument);
}

TEST(SbTiffTest, CountZeroBitsCountsBlackPixelsOnly) {
    // 85 pixels are ten full bytes and five bits, so byte 10 of each row holds pixels 80 to 84 and
    // three padding bits.
    TsbPage page = TsbPage::Blank(85, 1000, TsbPageKind::Bilevel);
    EXPECT_EQ(CountZeroBits(page), 0u);
    // Padding bits past the width do not count even when they are 0.
    for (int y = 0; y < page.Height; ++y) page.Row(y)[10] = 0x00;
    // Each of the 1000 rows had eight bits cleared, but just five of them are pixels.
    EXPECT_EQ(CountZeroBits(page), 5u * 1000);
    EXPECT_EQ(CountZeroBits(TsbPage::Blank(4, 4, TsbPageKind::Gray8)), 0u);
}

}  // namespace
}  // namespace halvo
