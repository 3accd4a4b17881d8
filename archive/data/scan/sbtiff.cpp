/*
 * Reads and writes TIFF pages in memory by giving libtiff callbacks that work on a MemoryFile
 * instead of a disk file. Reading opens a handle and turns the current directory into a TsbPage,
 * row by row for the plain layouts and through libtiff's RGBA conversion for the rest; writing
 * checks the page, sets the tags and writes its rows into a separate string that replaces the
 * caller's bytes only on success. Libtiff's error text collects in the MemoryFile, from where Fail
 * puts it into an ETiffError. In a bilevel page a 0 bit is black, and reading, writing, counting
 * and turning all depend on that.
 */
#include "sbtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo {

namespace {

// ---- libtiff on a memory buffer ---------------------------------------------------------

// The buffer a TIFF handle reads or writes: a view for reading, a growing
// string for writing, and libtiff's last error text.
struct MemoryFile {
    std::string_view in;
    // When set, the handle writes, and reads come from this string too: appending has to read the
    // directories already there.
    std::string* out = nullptr;
    std::uint64_t pos = 0;
    // Holds the first error since it was last cleared; the writers also test it after closing,
    // when no return value tells of a failure.
    std::string error;

    std::uint64_t Size() const { return out ? out->size() : in.size(); }
};

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::uint64_t total = file->Size();
    // At or past the end nothing is read; a request that crosses the end gets the bytes that are
    // left.
    if (size <= 0 || file->pos >= total) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), total - file->pos);
    const char* source = file->out ? file->out->data() : file->in.data();
    std::memcpy(data, source + file->pos, n);
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->out || size < 0) return -1;
    const std::uint64_t end = file->pos + static_cast<std::uint64_t>(size);
    // Writing inside the string overwrites, as when libtiff patches an offset; writing past its
    // end grows it, and a gap left by a seek is filled with zeros. The data pointer is taken after
    // this, since growing may move the string.
    if (end > file->out->size()) file->out->resize(end);
    std::memcpy(file->out->data() + file->pos, data, static_cast<std::size_t>(size));
    file->pos = end;
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    else if (whence == SEEK_END) base = file->Size();
    // The offset is unsigned, so a step back arrives as a huge number and the sum wraps to the
    // right place: 100 with an offset of -8 gives 92. A target before the start wraps to a huge
    // number and fails the limit below.
    const std::uint64_t target = base + offset;
    // A seek far past the end would make the next write allocate it all.
    if (target > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    file->pos = target;
    return target;
}

// The buffer belongs to the caller, so closing the handle releases nothing here.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Size(); }

int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // A growing string may move in memory, so it is never mapped and libtiff uses the read and
    // write callbacks. A view for reading is handed over whole, without a copy.
    if (file->out) return 0;
    *base = const_cast<char*>(file->in.data());
    *size = file->in.size();
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones tend to be consequences of it. Text beyond 511
// characters is cut, and the nonzero result tells libtiff that no other handler needs to be
// called.
int ErrorProc(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (file->error.empty()) file->error = module && *module ? std::string(module) + ": " + text : text;
    return 1;
}

// Warnings are swallowed: they neither reach the error text nor make a written file count as
// failed.
int WarningProc(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The result reads "what: module: libtiff's message", or just the first part when libtiff reported
// nothing.
[[noreturn]] void Fail(const MemoryFile& file, const std::string& what) {
    throw ETiffError(file.error.empty() ? what : what + ": " + file.error);
}

// The handle keeps the address of the MemoryFile, so the file must outlive it; callers declare the
// file first, so that it is destroyed last. The options can go at the end of this function, as
// libtiff takes over their values when opening.
TiffHandle Open(MemoryFile& file, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    // Limits a single allocation inside libtiff, so that false sizes in a damaged file cannot ask
    // for more than a page may hold.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kTiffMaxPageBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorProc, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningProc, &file);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options.get());
    if (!tif) Fail(file, "Not a TIFF image");
    return TiffHandle(tif);
}

// ---- reading ----------------------------------------------------------------------------

std::size_t CheckedSize(int width, int height, int bitsPerPixel) {
    return CheckedPageBytes(width, height, bitsPerPixel);
}

// Sample value v of the given width (1 to 16 bits) brought to 8 bits.
std::uint8_t To8(std::uint32_t v, int bits) {
    if (bits == 8) return static_cast<std::uint8_t>(v);
    if (bits == 16) return static_cast<std::uint8_t>(v >> 8);
    // Scales so that the largest value becomes 255: a 4-bit 7 gives 7 * 255 / 15 = 119, and a
    // 1-bit 1 gives 255.
    const std::uint32_t max = (1u << bits) - 1;
    return static_cast<std::uint8_t>(v * 255 / max);
}

// Sample i of a scanline of the given sample width.
std::uint32_t Sample(const std::uint8_t* line, std::size_t i, int bits) {
    switch (bits) {
        case 8: return line[i];
        case 16: {
            std::uint16_t v;
            // Copied rather than cast, as the line is a byte buffer; libtiff has already put
            // 16-bit samples into the machine's byte order.
            std::memcpy(&v, line + 2 * i, 2);
            return v;
        }
        default: {
            const std::size_t bit = i * static_cast<std::size_t>(bits);
            // Samples are packed from the high bit down: with 4 bits, sample 1 starts at bit 4,
            // the shift is 8 - 4 - 4 = 0 and the low half of the byte is taken.
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (line[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// The largest resolution a page takes from a file, in dots per inch.
constexpr double kMaxDpi = 1e6;

// Takes the horizontal resolution for the whole page and gives 0 when it is missing, not positive
// or too large. A unit other than centimetres counts as inches; 100 per centimetre becomes 254
// dots per inch.
double ReadDpi(TIFF* tif) {
    float x = 0;
    std::uint16_t unit = RESUNIT_INCH;
    // Written as !(x > 0) so that a NaN in the file is refused as well.
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !(x > 0) || x > kMaxDpi) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Kept at float precision, as the file stores it, so that a page
    // written back carries the same value; the limit holds in dots per inch
    // too, which is how the page is written.
    const float dpi = static_cast<float>(unit == RESUNIT_CENTIMETER ? x * 2.54 : x);
    return dpi > kMaxDpi ? 0 : dpi;
}

// The way for layouts that ReadDirectory does not unpack itself. Libtiff decodes into one 32-bit
// value per pixel, top row first, and the colours are then packed into 3 bytes with the alpha
// dropped. Dpi is left to the caller.
TsbPage ReadRgba(TIFF* tif, MemoryFile& file, int width, int height) {
    TsbPage page;
    page.Width = width;
    page.Height = height;
    page.Kind = TsbPageKind::Rgb24;
    // Tests the size of the 32-bit raster, which is larger than the finished page, before it is
    // allocated.
    CheckedSize(width, height, 32);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                   raster.data(), ORIENTATION_TOPLEFT, 0))
        Fail(file, "The TIFF page cannot be decoded");
    page.Bits.resize(CheckedSize(width, height, 24));
    for (std::size_t i = 0; i < raster.size(); ++i) {
        page.Bits[3 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        page.Bits[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        page.Bits[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
    return page;
}

// Decodes the directory the handle stands on, without moving to another one. The tags decide
// between reading rows here, which keeps bilevel, gray and palette pages in their own kind, and
// ReadRgba, which makes everything Rgb24.
TsbPage ReadDirectory(TIFF* tif, MemoryFile& file) {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        Fail(file, "The TIFF page has no size");
    // Called for its check alone. The sides are capped at 1 << 30 because a larger unsigned value
    // could turn negative as an int.
    if (w > static_cast<std::uint32_t>(kTiffMaxSide) || h > static_cast<std::uint32_t>(kTiffMaxSide))
        CheckedSize(static_cast<int>(std::min<std::uint32_t>(w, 1u << 30)),
                    static_cast<int>(std::min<std::uint32_t>(h, 1u << 30)), 1);
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // The tag has no default in libtiff; a page without it is read as min-is-white.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;

    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    // Rows can be read directly only without tiles and with the samples of a pixel side by side;
    // with a single sample per pixel the planar setting makes no difference.
    const bool plain = !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || spp == 1);
    const bool bitsOk = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    TsbPage page;
    page.Width = width;
    page.Height = height;
    // Left for ReadRgba are, for example, tiled pages, photometric kinds other than gray, palette
    // and RGB, and RGB with fewer than 8 bits per sample.
    if (!plain || !bitsOk || !((gray && spp >= 1 && spp <= 2) || (photometric == PHOTOMETRIC_PALETTE && spp == 1) ||
                               (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4) && bits >= 8))) {
        page = ReadRgba(tif, file, width, height);
        page.Dpi = ReadDpi(tif);
        return page;
    }

    // A 1-bit gray page with a second sample per pixel becomes Gray8, since its bits are not one
    // pixel each.
    if (gray && bits == 1 && spp == 1) page.Kind = TsbPageKind::Bilevel;
    else if (gray) page.Kind = TsbPageKind::Gray8;
    else if (photometric == PHOTOMETRIC_PALETTE) page.Kind = TsbPageKind::Palette8;
    else page.Kind = TsbPageKind::Rgb24;
    page.Bits.resize(CheckedSize(width, height, page.BitsPerPixel()));
    page.Dpi = ReadDpi(tif);

    if (page.Kind == TsbPageKind::Palette8) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) Fail(file, "The TIFF palette page has no colour map");
        const int entries = 1 << bits;
        // Old writers store 8-bit colour maps; they are recognised by every
        // entry being below 256.
        bool eight = true;
        for (int i = 0; i < entries && eight; ++i) eight = r[i] < 256 && g[i] < 256 && b[i] < 256;
        const int shift = eight ? 0 : 8;
        // Always 256 entries, so that each byte value in the rows has a colour; those the file
        // does not define stay black.
        page.Palette.assign(256, 0);
        // A 16-bit palette page has 65536 entries, of which the first 256 are kept.
        for (int i = 0; i < entries && i < 256; ++i)
            page.Palette[i] = (static_cast<std::uint32_t>(r[i] >> shift) << 16) |
                              (static_cast<std::uint32_t>(g[i] >> shift) << 8) | (b[i] >> shift);
    }

    const tmsize_t lineSize = TIFFScanlineSize(tif);
    // The bytes the loops below read from a line: 10 pixels of 1 bit need (10 + 7) / 8 = 2. A
    // shorter line from libtiff would have Sample read past the buffer.
    const std::size_t needed = (static_cast<std::size_t>(width) * spp * bits + 7) / 8;
    if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) Fail(file, "The TIFF page has no valid rows");
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    // Rows are read from the top down without gaps, as compressed strips can only be decoded in
    // sequence.
    for (int y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            Fail(file, "The TIFF page cannot be decoded");
        std::uint8_t* out = page.Row(y);
        switch (page.Kind) {
            case TsbPageKind::Bilevel: {
                // Bit 0 is black: min-is-white files store black as 1.
                const std::size_t n = page.RowBytes();
                for (std::size_t i = 0; i < n; ++i) out[i] = invert ? static_cast<std::uint8_t>(~line[i]) : line[i];
                const int spare = static_cast<int>(n * 8) - width;
                // Sets the unused bits of the last byte to white, whatever the file holds there:
                // 10 pixels in 2 bytes leave 6 spare bits, so the mask is 0x3F.
                if (spare > 0) out[n - 1] |= static_cast<std::uint8_t>((1u << spare) - 1);
                break;
            }
            case TsbPageKind::Gray8:
                for (int x = 0; x < width; ++x) {
                    // Multiplying by the samples per pixel steps over a second sample, which is
                    // ignored.
                    const std::uint8_t v = To8(Sample(line.data(), static_cast<std::size_t>(x) * spp, bits), bits);
                    out[x] = invert ? static_cast<std::uint8_t>(255 - v) : v;
                }
                break;
            case TsbPageKind::Palette8:
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t v = Sample(line.data(), static_cast<std::size_t>(x), bits);
                    // Indexes above 255 take the last entry kept; a plain cast would wrap 256 to
                    // colour 0.
                    out[x] = static_cast<std::uint8_t>(bits == 16 ? std::min<std::uint32_t>(v, 255) : v);
                }
                break;
            case TsbPageKind::Rgb24:
                // Takes the first three samples of each pixel, so a fourth is dropped: with 4
                // samples, green of pixel 1 is sample 5 and goes to byte 4.
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + c] = To8(Sample(line.data(), static_cast<std::size_t>(x) * spp + c, bits), bits);
                break;
        }
    }
    return page;
}

// ---- writing ----------------------------------------------------------------------------

// Whether a page written with the resolution reads back with it. A TIFF
// holds the resolution as a fraction of two 32-bit numbers, made from the
// resolution at float precision (libtiff keeps it as a float): a positive
// one below 1/4294967295 has no such fraction, and one above the largest a
// page takes from a file reads back as none.
bool ResolutionStorable(double dpi) {
    // The negated test refuses NaN too.
    if (!(dpi <= kMaxDpi)) return false;
    const double stored = static_cast<float>(dpi);
    return stored >= 1.0 / 4294967295.0 && stored <= kMaxDpi;
}

// Runs before anything is written, so a page that cannot be stored fails without a half-made
// directory.
void CheckWritable(const TsbPage& page) {
    CheckedSize(page.Width, page.Height, page.BitsPerPixel());
    // WriteDirectory takes Height rows from the page without further checks, so the bits must
    // cover them.
    if (page.Bits.size() < page.RowBytes() * static_cast<std::size_t>(page.Height))
        throw ETiffError("The page holds fewer rows than its height");
    if (page.Dpi > 0 && !ResolutionStorable(page.Dpi))
        throw ETiffError("The resolution of the page cannot be stored in a TIFF file");
}

// Writes one page as the next directory of the handle. The tags that shape a row come first,
// because the strip size is worked out from them, and the rows come after all tags. Closing the
// directory at the end leaves the handle ready for another page.
void WriteDirectory(TIFF* tif, MemoryFile& file, const TsbPage& page, TsbTiffCompression compression) {
    const bool bilevel = page.Kind == TsbPageKind::Bilevel;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.Width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.Height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.Kind == TsbPageKind::Rgb24 ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Bilevel pages are stored with black as 1, the usual form for fax compression, so their rows
    // are inverted below.
    int photometric = PHOTOMETRIC_MINISWHITE;
    if (page.Kind == TsbPageKind::Gray8) photometric = PHOTOMETRIC_MINISBLACK;
    else if (page.Kind == TsbPageKind::Palette8) photometric = PHOTOMETRIC_PALETTE;
    else if (page.Kind == TsbPageKind::Rgb24) photometric = PHOTOMETRIC_RGB;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    int scheme = COMPRESSION_NONE;
    // Group 4 codes 1-bit rows only, so gray, palette and colour pages asked for with G4 get
    // PackBits.
    if (compression == TsbTiffCompression::G4) scheme = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    // A Group 4 page goes into a single strip; otherwise libtiff picks the rows per strip from the
    // row size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 scheme == COMPRESSION_CCITTFAX4 ? static_cast<std::uint32_t>(page.Height)
                                                 : TIFFDefaultStripSize(tif, 0));
    // Without a positive resolution the tags are left out, and the page reads back with Dpi 0.
    if (page.Dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.Dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.Dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<std::uint16_t> map;
    if (page.Kind == TsbPageKind::Palette8) {
        map.assign(3 * 256, 0);
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = i < static_cast<int>(page.Palette.size()) ? page.Palette[i] : 0;
            // Times 257 spreads 8 bits over 16: 0xFF becomes 0xFFFF and 1 becomes 257. As any
            // value but 0 ends up above 255, ReadDirectory does not take the map for an 8-bit one,
            // and its shift by 8 gives back the same colour.
            map[i] = static_cast<std::uint16_t>(((c >> 16) & 0xFF) * 257);
            map[256 + i] = static_cast<std::uint16_t>(((c >> 8) & 0xFF) * 257);
            map[512 + i] = static_cast<std::uint16_t>((c & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    // Rows go through a copy, since the page is const and bilevel rows have to be inverted.
    std::vector<std::uint8_t> line(page.RowBytes());
    for (int y = 0; y < page.Height; ++y) {
        const std::uint8_t* row = page.Row(y);
        if (bilevel) {
            for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(~row[i]);
            const int spare = static_cast<int>(line.size() * 8) - page.Width;
            // Clears the unused bits, which are white in the stored form, whatever the page had
            // there: with 10 pixels 6 bits are spare and the mask is 0xC0.
            if (spare > 0) line.back() &= static_cast<std::uint8_t>(0xFF << spare);
        } else {
            std::memcpy(line.data(), row, line.size());
        }
        if (TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            Fail(file, "The TIFF page cannot be written");
    }
    if (!TIFFWriteDirectory(tif)) Fail(file, "The TIFF page cannot be written");
}

}  // namespace

// ---- routines ---------------------------------------------------------------------------

int TiffPageCount(std::string_view bytes) {
    MemoryFile file;
    file.in = bytes;
    TiffHandle tif = Open(file, "r");
    // Opening has already read the first directory, so counting starts at 1.
    int count = 1;
    // libtiff stops at a directory loop with an error; the pages before it count.
    while (TIFFReadDirectory(tif.get())) {
        if (++count > 65535) break;
    }
    return count;
}

TsbPage ReadTiffPage(std::string_view bytes, int index) {
    MemoryFile file;
    file.in = bytes;
    TiffHandle tif = Open(file, "r");
    // The index counts from 0, while the message names the page counted from 1.
    if (index < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index)))
        Fail(file, "The TIFF image has no page " + std::to_string(index + 1));
    // Drops what was reported on the way to this page, so that a failure below names its own
    // cause.
    file.error.clear();
    return ReadDirectory(tif.get(), file);
}

namespace {

// The bytes the page's decoding produces, from its tags alone.
std::uint64_t DecodedBytes(TIFF* tif) {
    // Start at 0, so a page without a size counts as 0 bytes here; ReadDirectory then refuses it.
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Everything that is not one sample of up to 8 bits counts as 32 bits per pixel, the width of
    // the raster in ReadRgba. A page of 2480 x 3508 counts 1,087,480 bytes as bilevel, 8,699,840
    // as 8-bit gray and 34,799,360 as colour.
    const std::uint64_t perPixel = bits == 1 && spp == 1 ? 1 : (bits <= 8 && spp == 1 ? 8 : 32);
    return (static_cast<std::uint64_t>(w) * perPixel + 7) / 8 * h;
}

}  // namespace

// Goes through the file with one handle, so no page makes libtiff search the chain from the start
// again. The result is the number of pages decoded; a page that admit turns down ends the reading
// and is not counted.
int ReadTiffPagesInOrder(std::string_view bytes, const std::function<bool(int, std::uint64_t)>& admit,
                         const std::function<void(TsbPage&)>& take) {
    MemoryFile file;
    file.in = bytes;
    TiffHandle tif = Open(file, "r");
    int index = 0;
    do {
        // Asked from the tags alone, before memory for the page is taken.
        if (admit && !admit(index, DecodedBytes(tif.get()))) break;
        file.error.clear();
        TsbPage page = ReadDirectory(tif.get(), file);
        ++index;
        // The page is handed over as a reference that may be changed, so take can move its
        // contents out; it is not used afterwards.
        if (take) take(page);
    } while (index < 65535 && TIFFReadDirectory(tif.get()));
    return index;
}

void WriteTiffPage(std::string& bytes, const TsbPage& page, bool append, TsbTiffCompression compression) {
    CheckWritable(page);
    std::string out;
    // Appending to empty bytes starts a new file. The page count is not used: the call is there
    // because it throws when the existing bytes cannot be opened as a TIFF.
    if (append && !bytes.empty()) {
        // Appending works on a copy so that a failure leaves the bytes whole.
        TiffPageCount(bytes);
        out = bytes;
    }
    MemoryFile file;
    file.out = &out;
    {
        // The inner block closes the handle before the error test below, as closing may still
        // write and report an error.
        TiffHandle tif = Open(file, out.empty() ? "w" : "a");
        WriteDirectory(tif.get(), file, page, compression);
    }
    if (!file.error.empty()) Fail(file, "The TIFF page cannot be written");
    // The only change to the caller's bytes; any throw before it leaves them as they were.
    bytes.swap(out);
}

void WriteTiffPages(std::string& bytes, const std::vector<TsbPage>& pages, TsbTiffCompression compression) {
    std::string out;
    if (!pages.empty()) {
        // All pages are checked before the first is written, so a bad last page costs no work. An
        // empty list skips this and leaves the bytes empty.
        for (const TsbPage& page : pages) CheckWritable(page);
        MemoryFile file;
        file.out = &out;
        TiffHandle tif = Open(file, "w");
        for (const TsbPage& page : pages) WriteDirectory(tif.get(), file, page, compression);
        // Closed by hand, so that errors from the final writes are seen by the next test.
        tif.reset();
        if (!file.error.empty()) Fail(file, "The TIFF page cannot be written");
    }
    bytes.swap(out);
}

// Counts the black pixels by counting the ones and subtracting them from the area, which keeps the
// spare bits at the row ends out of the result. Pages of other kinds and empty pages give 0.
std::uint64_t CountZeroBits(const TsbPage& page) {
    if (page.Kind != TsbPageKind::Bilevel || page.IsEmpty()) return 0;
    const std::size_t full = static_cast<std::size_t>(page.Width) / 8;
    const int rest = page.Width % 8;
    std::uint64_t ones = 0;
    for (int y = 0; y < page.Height; ++y) {
        const std::uint8_t* row = page.Row(y);
        for (std::size_t i = 0; i < full; ++i) ones += static_cast<unsigned>(std::popcount(row[i]));
        // Only the bits that belong to the page count: for a width of 10 the second byte is
        // shifted right by 6, leaving its top 2 bits.
        if (rest) ones += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(row[full] >> (8 - rest))));
    }
    return static_cast<std::uint64_t>(page.Width) * static_cast<std::uint64_t>(page.Height) - ones;
}

TsbPage RotatePage(const TsbPage& page, int degrees) {
    if (degrees != 90 && degrees != 180 && degrees != 270)
        throw std::invalid_argument("A page turns by 90, 180 or 270 degrees");
    TsbPage out;
    out.Kind = page.Kind;
    out.Dpi = page.Dpi;
    out.Palette = page.Palette;
    // A quarter turn swaps the sides; a half turn keeps them.
    out.Width = degrees == 180 ? page.Width : page.Height;
    out.Height = degrees == 180 ? page.Height : page.Width;
    if (page.IsEmpty()) return out;
    // Starts white, spare bits included, which the bilevel branch relies on because it only clears
    // bits.
    out.Bits.assign(out.RowBytes() * static_cast<std::size_t>(out.Height), 0xFF);
    const int w = page.Width, h = page.Height;
    // Where source pixel (x, y) lands, turning clockwise.
    auto target = [&](int x, int y, int& tx, int& ty) {
        // On a page 3 wide and 2 high, the top left pixel (0, 0) lands at (1, 0) for 90 degrees,
        // at (2, 1) for 180 and at (0, 2) for 270.
        if (degrees == 90) { tx = h - 1 - y; ty = x; }
        else if (degrees == 180) { tx = w - 1 - x; ty = h - 1 - y; }
        else { tx = y; ty = w - 1 - x; }
    };
    if (page.Kind == TsbPageKind::Bilevel) {
        // Only black pixels (bit 0) need moving on the white page.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = page.Row(y);
            for (int x = 0; x < w; ++x) {
                // A white byte moves nothing: a page is mostly white.
                if ((x & 7) == 0 && row[x >> 3] == 0xFF) {
                    // Together with the loop's own step this moves on 8 pixels; in the last byte
                    // it may pass the width, which ends the row.
                    x += 7;
                    continue;
                }
                if (row[x >> 3] & (0x80 >> (x & 7))) continue;
                int tx, ty;
                target(x, y, tx, ty);
                // Clears the one bit of the target pixel, the highest bit being the leftmost
                // pixel.
                out.Row(ty)[tx >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (tx & 7)));
            }
        }
        return out;
    }
    // Gray and palette pixels take 1 byte and colour pixels 3, so each pixel is copied as a whole,
    // and palette indexes stay valid with the copied palette.
    const int bytes = page.BitsPerPixel() / 8;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = page.Row(y);
        for (int x = 0; x < w; ++x) {
            int tx, ty;
            target(x, y, tx, ty);
            std::memcpy(out.Row(ty) + static_cast<std::size_t>(tx) * bytes, row + static_cast<std::size_t>(x) * bytes,
                        static_cast<std::size_t>(bytes));
        }
    }
    return out;
}

}  // namespace halvo
