// The page image control: pages of a multi-page source, fitting, the
// magnifier lens while the button is held and the click on release, and the
// averaged bilevel view.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "sbdocumentimage.h"
#include "sbtiff.h"

namespace halvo {
namespace {

TsbPage Striped(int width, int height) {
    TsbPage page = TsbPage::Blank(width, height, TsbPageKind::Bilevel);
    // The left half black.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

TEST(SbDocumentImageTest, ShowsThePagesOfItsSource) {
    std::string bytes;
    WriteTiffPages(bytes, {Striped(80, 40), TsbPage::Blank(30, 20, TsbPageKind::Gray8)});
    TsbDocumentImage image;
    image.LoadFromBytes(bytes, 1);
    EXPECT_EQ(image.PageCount(), 2);
    EXPECT_EQ(image.CurrentPage(), 1);
    EXPECT_EQ(image.Page().Kind, TsbPageKind::Gray8);
    image.SetCurrentPage(0);
    EXPECT_EQ(image.Page().Width, 80);
    image.Rotate(90);
    EXPECT_EQ(image.Page().Width, 40);
    std::string saved;
    image.SavePage(saved, false);
    EXPECT_EQ(ReadTiffPage(saved, 0), image.Page());
    EXPECT_THROW(image.LoadFromBytes("no tiff"), ETiffError);
    EXPECT_FALSE(image.HasImage());
    EXPECT_THROW(image.SavePage(saved, false), ETiffError);
}

TEST(SbDocumentImageTest, TheLensShowsWhileTheButtonIsHeldAndReleaseClicks) {
    std::string bytes;
    WriteTiffPage(bytes, Striped(800, 1000), false);
    TsbDocumentImage image;
    image.resize(204, 254);
    image.LoadFromBytes(bytes);
    image.Fit();
    image.show();
    QSignalSpy clicks(&image, &TsbDocumentImage::clicked);
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(image.LensShown());
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_FALSE(image.LensShown());
    EXPECT_EQ(clicks.count(), 1);
    image.ControlMode = TsbDocumentImage::cmNone;
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(image.LensShown());
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks.count(), 2);
}

TEST(SbDocumentImageTest, BilevelPagesAreAveragedToGray) {
    const QImage shown = TsbDocumentImage::ScaledPage(Striped(800, 1000), QSize(100, 125));
    ASSERT_EQ(shown.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(shown.pixel(10, 60)), 0);
    EXPECT_EQ(qGray(shown.pixel(90, 60)), 255);
    // A pixel over black and white halves of a 2-pixel page is mid gray.
    TsbPage two = TsbPage::Blank(2, 1, TsbPageKind::Bilevel);
    two.Row(0)[0] = 0x7F;
    EXPECT_EQ(qGray(TsbDocumentImage::ScaledPage(two, QSize(1, 1)).pixel(0, 0)), 127);
}

}  // namespace
}  // namespace halvo
