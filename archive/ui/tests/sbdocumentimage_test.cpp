// The page image control: pages of a multi-page source, fitting, the
// magnifier lens while the button is held and the click on release, the
// averaged bilevel view and the part of it on screen.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "sbdocumentimage.h"
#include "sbtiff.h"

namespace halvo {
namespace {

// Pages are drawn bit by bit in memory, written as TIFF bytes and loaded into the control, so the
// expected pixels follow from the pattern. The control is then checked through its page state,
// through mouse events and through what it paints. ScaledPage is first tested against known grays
// and then serves as the reference for ScaledPart and for a grab of the scrolled widget.
TsbPage Striped(int width, int height) {
    // A set bit is white, so black is drawn by clearing bits. The leftmost pixel is the top bit of
    // its byte: x = 10 lies in byte 1 under the mask 0x80 >> 2 = 0x20, and ANDing with the
    // complement keeps its seven neighbours.
    TsbPage page = TsbPage::Blank(width, height, TsbPageKind::Bilevel);
    // The left half black.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

TEST(SbDocumentImageTest, ShowsThePagesOfItsSource) {
    std::string bytes;
    // The two pages differ in kind and in size, so either property tells which one is shown.
    WriteTiffPages(bytes, {Striped(80, 40), TsbPage::Blank(30, 20, TsbPageKind::Gray8)});
    TsbDocumentImage image;
    // Page numbers count from 0; the 1 opens the gray page straight away.
    image.LoadFromBytes(bytes, 1);
    EXPECT_EQ(image.PageCount(), 2);
    EXPECT_EQ(image.CurrentPage(), 1);
    EXPECT_EQ(image.Page().Kind, TsbPageKind::Gray8);
    image.SetCurrentPage(0);
    EXPECT_EQ(image.Page().Width, 80);
    // A quarter turn swaps the sides: 80 x 40 becomes 40 wide. The turned page is also what
    // SavePage writes, as the read-back shows.
    image.Rotate(90);
    EXPECT_EQ(image.Page().Width, 40);
    std::string saved;
    image.SavePage(saved, false);
    EXPECT_EQ(ReadTiffPage(saved, 0), image.Page());
    // A failed load does not fall back to the page shown before: the control is empty afterwards,
    // and saving from it throws as well.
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
    // The spy is connected before the press, so a count still at 0 after it shows that the click
    // belongs to the release.
    QSignalSpy clicks(&image, &TsbDocumentImage::clicked);
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(image.LensShown());
    EXPECT_EQ(clicks.count(), 0);
    // Released ten pixels from where it was pressed, the button still gives a click.
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_FALSE(image.LensShown());
    EXPECT_EQ(clicks.count(), 1);
    // cmNone switches off the lens alone; press and release still count as the second click.
    image.ControlMode = TsbDocumentImage::cmNone;
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(image.LensShown());
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks.count(), 2);
}

TEST(SbDocumentImageTest, BilevelPagesAreAveragedToGray) {
    // Both sides shrink by 8, so the black edge at 400 lands on x = 50. The samples at 10 and 90
    // stay well clear of it.
    const QImage shown = TsbDocumentImage::ScaledPage(Striped(800, 1000), QSize(100, 125));
    ASSERT_EQ(shown.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(shown.pixel(10, 60)), 0);
    EXPECT_EQ(qGray(shown.pixel(90, 60)), 255);
    // A pixel over black and white halves of a 2-pixel page is mid gray.
    TsbPage two = TsbPage::Blank(2, 1, TsbPageKind::Bilevel);
    // 0x7F clears only the top bit: pixel 0 is black, pixel 1 white. Their mean, 127.5, is
    // expected as 127.
    two.Row(0)[0] = 0x7F;
    EXPECT_EQ(qGray(TsbDocumentImage::ScaledPage(two, QSize(1, 1)).pixel(0, 0)), 127);
}

// A bilevel page with a pattern that tells every 8 by 8 block apart.
TsbPage Blocks(int width, int height) {
    // Block (0,0) gives 0 and is black, (1,0) gives 7 % 5 = 2 and is white, (1,1) gives 10 % 5 = 0
    // and is black again.
    TsbPage page = TsbPage::Blank(width, height, TsbPageKind::Bilevel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (((x / 8) * 7 + (y / 8) * 3) % 5 < 2) page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

TEST(SbDocumentImageTest, APartOfTheScaledPageIsThatPartOfTheWholeScaledPage) {
    TsbPage gray = TsbPage::Blank(300, 200, TsbPageKind::Gray8);
    for (int y = 0; y < gray.Height; ++y)
        for (int x = 0; x < gray.Width; ++x) gray.Row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    // The size is that of the whole scaled page, and the part is a rectangle in those scaled
    // pixels, not in page pixels.
    struct Case {
        TsbPage page;
        QSize size;
        QRect part;
    };
    const Case cases[] = {
        {Blocks(300, 200), QSize(300, 200), QRect(37, 21, 90, 60)},    // 100 %
        {Blocks(300, 200), QSize(110, 73), QRect(5, 9, 60, 50)},       // reduced
        {Blocks(300, 200), QSize(450, 300), QRect(400, 250, 50, 50)},  // enlarged, the corner
        {gray, QSize(150, 100), QRect(10, 20, 30, 40)},
    };
    for (const Case& c : cases) {
        const QImage whole = TsbDocumentImage::ScaledPage(c.page, c.size);
        // The part has to be sampled on the whole page's grid. At 300 to 110 a scaled pixel covers
        // about 2.73 page pixels, so counting afresh from the part's corner would give other
        // grays.
        const QImage part = TsbDocumentImage::ScaledPart(c.page, c.size, c.part);
        EXPECT_EQ(part, whole.copy(c.part)) << c.size.width() << " " << c.part.x();
    }
    // A part beyond the size is cut to it.
    EXPECT_EQ(TsbDocumentImage::ScaledPart(Blocks(300, 200), QSize(300, 200), QRect(280, 190, 50, 50)).size(),
              QSize(20, 10));
}

TEST(SbDocumentImageTest, AScrolledPageShowsThePixelsAtItsPlace) {
    const TsbPage page = Blocks(1200, 1600);
    std::string bytes;
    WriteTiffPage(bytes, page, false);
    QScrollArea area;
    area.resize(300, 240);
    // Plain new is right here: setWidget hands the control to the scroll area, which deletes it.
    auto* image = new TsbDocumentImage;
    image->LoadFromBytes(bytes);
    // At the page's own size one widget pixel is one page pixel, which lets the grab be compared
    // with the unscaled page.
    image->resize(page.Width, page.Height);
    area.setWidget(image);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const QImage whole = TsbDocumentImage::ScaledPage(page, QSize(page.Width, page.Height));
    // The last place lies beyond the end of both scroll bars, which cut it to their maximum.
    for (const QPoint scroll : {QPoint(0, 0), QPoint(517, 903), QPoint(1100, 1500)}) {
        area.horizontalScrollBar()->setValue(scroll.x());
        area.verticalScrollBar()->setValue(scroll.y());
        const QImage shown = area.viewport()->grab().toImage();
        // The offset comes from the widget's real position, not from the requested scroll, so the
        // cut-off case compares the right pixels too.
        const QPoint at = -image->pos();
        for (const QPoint p : {QPoint(0, 0), QPoint(101, 77), QPoint(shown.width() - 1, shown.height() - 1)})
            EXPECT_EQ(qGray(shown.pixel(p)), qGray(whole.pixel(at + p))) << at.x() << "," << at.y();
    }
}

TEST(SbDocumentImageTest, ShowSameAsTakesTheOtherControlsSourceAndPage) {
    std::string bytes;
    WriteTiffPages(bytes, {Striped(80, 40), Blocks(64, 48)});
    TsbDocumentImage from;
    from.LoadFromBytes(bytes, 1);
    TsbDocumentImage to;
    to.ShowSameAs(from);
    EXPECT_EQ(to.Source(), bytes);
    EXPECT_EQ(to.PageCount(), 2);
    EXPECT_EQ(to.CurrentPage(), 1);
    EXPECT_EQ(to.Page(), from.Page());
    // Turning the page in one control must leave the other where it was.
    to.SetCurrentPage(0);
    EXPECT_EQ(to.Page().Width, 80);
    EXPECT_EQ(from.CurrentPage(), 1);
}

}  // namespace
}  // namespace halvo
