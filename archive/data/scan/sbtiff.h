// The archive's TIFF layer: one page of a multi-page TIFF held in memory as
// plain rows (`TsbPage`, sbpage.h in archive/scanhelper), read from and
// written to TIFF bytes in memory with libtiff.
// Document pages are stored as TIFF in BLOB fields and batch files, so every
// reader of such bytes (the viewer, the combined print, the scan form) goes
// through these routines. Qt-free.
//
// Bilevel pages hold one bit per pixel with bit 0 black (whatever the
// photometric of the file they came from); rows start on a byte boundary.
// Pages of other files are brought to one of the four kinds: 16-bit samples
// become 8 bits, gray with alpha becomes gray, RGBA becomes RGB, and what
// libtiff can only decode as RGBA (YCbCr, CMYK, tiles, separate planes)
// becomes RGB.
//
// A page wider or higher than 32,767 pixels, or one above 256 MiB decoded,
// is refused with ETiffError, as is every file libtiff cannot read; the
// error carries libtiff's own reason and nothing is written to stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sbpage.h"

namespace halvo {

// How WriteTiffPage compresses. G4 is CCITT Group 4 for a bilevel page and
// PackBits for the other kinds (Group 4 holds only bilevel pages); None
// writes the samples uncompressed.
enum class TsbTiffCompression { G4, None };

// Number of pages (directories) of the TIFF bytes; ETiffError when they are
// no TIFF.
int TiffPageCount(std::string_view bytes);

// Page index (from 0) of the TIFF bytes.
TsbPage ReadTiffPage(std::string_view bytes, int index);

// Reads every page in file order through one TIFF handle, each directory
// read after the one before it (no walk from the start per page). Before a
// page is decoded, `admit` gets its index and its decoded size in bytes
// (width x height x bits per pixel, 32 bits for pages decoded to colour);
// false stops before that page. `take` gets each decoded page. ETiffError
// as ReadTiffPage. The number of pages read.
int ReadTiffPagesInOrder(std::string_view bytes, const std::function<bool(int, std::uint64_t)>& admit,
                         const std::function<void(TsbPage&)>& take);

// Writes the page as TIFF: with append false the bytes are replaced by a
// one-page TIFF, with append true the page becomes a further page of the
// TIFF the bytes hold (an empty buffer starts a new file). Bilevel pages are
// written min-is-white. ETiffError when the page is empty or too large, when
// its resolution would not read back (above 0 but, at float precision,
// below 1/4294967295, which no TIFF fraction holds, or above 1,000,000 dots
// per inch), or when the bytes to append to are no TIFF (they are then left
// unchanged).
void WriteTiffPage(std::string& bytes, const TsbPage& page, bool append,
                   TsbTiffCompression compression = TsbTiffCompression::G4);

// Replaces the bytes by a TIFF of the pages in order (none: the bytes are
// emptied); as WriteTiffPage otherwise.
void WriteTiffPages(std::string& bytes, const std::vector<TsbPage>& pages,
                    TsbTiffCompression compression = TsbTiffCompression::G4);

// Number of pixels of a bilevel page whose bit is 0, that is its black
// pixels; 0 for the other kinds.
std::uint64_t CountZeroBits(const TsbPage& page);

// The page turned clockwise by 90, 180 or 270 degrees (other values:
// std::invalid_argument); the kind, palette and resolution are kept.
TsbPage RotatePage(const TsbPage& page, int degrees);

// Turns the page `degrees` clockwise; the page grows to hold it and the corners are white.
// Multiples of 90 turn exactly as RotatePage. Bilevel and palette pages take
// the nearest source pixel; gray and colour pages are sampled bilinearly, the
// page's outside counting as white. Kind, palette and resolution are kept. A
// turned page over the size limits: ETiffError; an angle that is no finite
// number: std::invalid_argument.
TsbPage RotatePageBy(const TsbPage& page, double degrees);

enum class TsbFlip { Horizontal, Vertical };

// Horizontal mirrors the page left to right, Vertical top to bottom.
TsbPage FlipPage(const TsbPage& page, TsbFlip direction);

// Finds the skew of the text lines (within +-10 degrees, 0.1 steps, best row projection) and turns the
// page back on white; `angle`, when given, receives the skew found.
// The skew is clockwise in degrees (lines falling to the right are positive)
// and the page is turned by its negative through RotatePageBy. Dark pixels are
// black bits, or samples below half brightness; a page without them, or one
// found level, comes back unchanged.
TsbPage DeskewPage(const TsbPage& page, double* angle = nullptr);

// The text of the error for a document image without bytes.
inline constexpr char kInputImageEmpty[] = "Input image is empty";

// The TIFF bytes rewritten uncompressed, every page in order with its pixels
// and resolution. ETiffError kInputImageEmpty for no bytes, as ReadTiffPage
// for bytes that are no TIFF, and as WriteTiffPage for a resolution that
// would not read back.
std::string UncompressedTiff(std::string_view bytes);

// Writes the bytes to the file, replacing an earlier one whole: the bytes
// go to a temporary file in the same folder that then takes the name, so a
// failure (ETiffError with the reason) leaves an earlier file as it was.
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace halvo
