// The check of a file offered for import against files libtiff writes: many
// tiny pages and one huge page that compresses to almost nothing are refused
// at their limits or read within them, once, page after page; the check can
// be stopped between pages.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sbscanimport.h"

namespace halvo {
namespace {

// A TIFF file written by libtiff; its bytes.
class LibTiffFile {
public:
    LibTiffFile() {
        char name[] = "/tmp/sbscanimport-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path_ = name;
    }
    ~LibTiffFile() { std::remove(path_.c_str()); }
    TIFF* Open() { return TIFFOpen(path_.c_str(), "w"); }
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

private:
    std::string path_;
};

void BilevelTags(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
}

// `pages` pages of 1 x 1.
std::string ManyTinyPages(int pages) {
    LibTiffFile file;
    TIFF* tif = file.Open();
    unsigned char pixel = 0;
    for (int i = 0; i < pages; ++i) {
        BilevelTags(tif, 1, 1, COMPRESSION_NONE);
        TIFFWriteScanline(tif, &pixel, 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return file.Bytes();
}

// One all-white G4 page of side x side.
std::string HugeWhitePage(std::uint32_t side) {
    LibTiffFile file;
    TIFF* tif = file.Open();
    BilevelTags(tif, side, side, COMPRESSION_CCITTFAX4);
    std::vector<unsigned char> row((side + 7) / 8, 0);
    for (std::uint32_t y = 0; y < side; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
    return file.Bytes();
}

TEST(ImportCheck, SixteenThousandTinyPagesAreRefusedAtThePageLimitOrReadOnce) {
    const std::string bytes = ManyTinyPages(16000);
    EXPECT_EQ(ImportFileProblem(bytes), "it holds more than 2000 pages");

    TsbImportLimits roomy;
    roomy.MaxPages = 16000;
    std::vector<int> asked;
    int total = 0;
    EXPECT_EQ(ImportFileProblem(bytes, roomy,
                                [&](int page, int pages) {
                                    asked.push_back(page);
                                    total = pages;
                                    return true;
                                }),
              "");
    ASSERT_EQ(asked.size(), 16000u);
    EXPECT_EQ(asked.front(), 0);
    EXPECT_EQ(asked.back(), 15999);
    EXPECT_EQ(total, 16000);
    roomy.MaxPages = 15999;
    EXPECT_EQ(ImportFileProblem(bytes, roomy), "it holds more than 15999 pages");
}

TEST(ImportCheck, AHugeWhitePageIsReadWithinTheDecodedLimitOrRefusedBeforeDecoding) {
    const std::string bytes = HugeWhitePage(32767);
    ASSERT_LT(bytes.size(), 64u * 1024);
    // 32,767 x 32,767 bits: 128 MB decoded, inside the default limits.
    EXPECT_EQ(ImportFileProblem(bytes), "");
    TsbImportLimits tight;
    tight.MaxDecodedBytes = 100u * 1024 * 1024;
    EXPECT_EQ(ImportFileProblem(bytes, tight), "its pages decode to more than 100 MB");
}

TEST(ImportCheck, TheCheckStopsBetweenPagesWhenAsked) {
    const std::string bytes = ManyTinyPages(50);
    int asked = 0;
    EXPECT_EQ(ImportFileProblem(bytes, {}, [&](int page, int) {
                  ++asked;
                  return page < 5;
              }),
              kImportCheckAborted);
    EXPECT_EQ(asked, 6);
}

}  // namespace
}  // namespace halvo
