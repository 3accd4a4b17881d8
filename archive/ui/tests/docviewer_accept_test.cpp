// The document viewer in accept mode: a scanned or imported batch file is
// checked page by page before it is stored.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <tiffio.h>

#include "docviewer_support.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sbmemtable.h"

namespace halvo::testing {
namespace {

// Writes a TIFF batch, runs the viewer over it modally with a scripted action, and then lets a
// test compare three results: the answer, the rows in the caller's table and the bytes of the
// file.
class AcceptModeTest : public DocumentsFixture {
protected:
    // The caller's table starts with a row "old". Accept must replace it, so a test that finds
    // only page rows, or none, also shows that the earlier content went.
    void SetUp() override {
        DocumentsFixture::SetUp();
        caller_.GetFieldDefs().Add("Document ID", dbfw::ftString, 20);
        caller_.GetFieldDefs().Add("Document Category", dbfw::ftString, 45);
        caller_.Open();
        caller_.Append();
        caller_.FieldByName("Document ID").SetAsString("old");
        caller_.Post();
    }
    // Five pages 600 by 400, the mark of page k at (20k, 10); the pages
    // given as blank are white.
    std::string Batch(std::initializer_list<int> blank, int pages = 5) {
        // The 90,000 further black pixels lift a marked page above the limit of 85,000 that Run
        // passes, so only the white pages can count as blank. The mark's place tells the pages
        // apart after a rewrite: page 3 has it at x = 60.
        std::vector<TsbPage> list;
        for (int k = 1; k <= pages; ++k) {
            const bool white = std::find(blank.begin(), blank.end(), k) != blank.end();
            list.push_back(white ? TsbPage::Blank(600, 400, TsbPageKind::Bilevel, 200)
                                 : MarkedPage(600, 400, 20 * k, 10, 90000));
        }
        std::string bytes;
        WriteTiffPages(bytes, list);
        // One fixed name, so a second batch in the same test overwrites the first; its bytes must
        // be read again before they are compared.
        const std::string path = Path("batch.tif");
        WriteBytes(path, bytes);
        return path;
    }
    // Runs AcceptScannedPages; the action runs on the loaded viewer, once
    // its window is active (its keys reach it), and ends it (Accept or
    // Discard).
    bool Run(const std::string& file, bool scanned, const std::string& category,
             const std::function<void(TformsbDocManager&)>& action) {
        TModalScript script;
        // Runs inside AcceptScannedPages, while the viewer is modal. The action must close the
        // viewer, or the call below does not return.
        script.Then("halvo::TformsbDocManager", [&](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            QTRY_VERIFY_WITH_TIMEOUT(viewer.Loaded(), 30000);
            EXPECT_TRUE(WaitForActiveWindow(viewer));
            action(viewer);
        });
        // 85000 is the count of black pixels up to which a scanned page is blank. The result is
        // true after Accept and false after Discard.
        const bool result = AcceptScannedPages(nullptr, kArchiveRegistryKey, file, caller_, scanned, 85000, category);
        EXPECT_TRUE(script.Done());
        return result;
    }
    std::vector<std::string> CallerRows() {
        std::vector<std::string> rows;
        // Moves the table's own cursor and leaves it at the end. A row reads "2|Tax", or "2|"
        // without a category.
        for (caller_.First(); !caller_.Eof(); caller_.Next())
            rows.push_back(caller_.FieldByName("Document ID").AsString() + "|" +
                           caller_.FieldByName("Document Category").AsString());
        return rows;
    }
    static std::vector<std::string> FrameNames(TformsbDocManager& viewer) {
        std::vector<std::string> names;
        for (TframeDocImageFrame* frame : viewer.Frames()) names.push_back(frame->objectName().toStdString());
        return names;
    }
    static void ClickPage(TformsbDocManager& viewer, int number) {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without a click.
        TframeDocImageFrame* frame = viewer.FrameOf(number);
        ASSERT_NE(frame, nullptr);
        QTest::mouseClick(frame->MainImage, Qt::LeftButton, {}, frame->MainImage->rect().center());
    }

    // Stands for the table of the calling program: AcceptScannedPages fills it, and the tests read
    // it once the viewer has closed.
    TsbMemTable caller_;
};

// The white page must be gone from the frames, from the rows and from the file itself.
TEST_F(AcceptModeTest, AScanDropsItsBlankPageAndAcceptRewritesTheFile) {
    const std::string file = Batch({3});
    std::vector<std::string> frames;
    EXPECT_TRUE(Run(file, true, "", [&](TformsbDocManager& viewer) {
        frames = FrameNames(viewer);
        EXPECT_EQ(viewer.ModeName(), "Preview Accept");
        EXPECT_TRUE(viewer.btnAccept->isVisible());
        EXPECT_FALSE(viewer.btnClose->isVisible());
        // The label says "None" for a page without a category, while the row handed back holds an
        // empty text, as "1|" below shows.
        EXPECT_EQ(viewer.FrameOf(1)->lblCategory->text(), QStringLiteral("None"));
        viewer.btnAccept->click();
    }));
    // The blank page falls out before the frames are numbered, so the names run from 1 to 4
    // without a gap, unlike after a deletion in the viewer.
    EXPECT_EQ(frames, (std::vector<std::string>{"FramImage1", "FramImage2", "FramImage3", "FramImage4"}));
    EXPECT_EQ(CallerRows(), (std::vector<std::string>{"1|", "2|", "3|", "4|"}));
    const std::string bytes = ReadBytes(file);
    ASSERT_EQ(TiffPageCount(bytes), 4);
    // The batch numbers of the pages left. The third page of the file is batch page 4, so its mark
    // begins at x = 80.
    const int marks[] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
        const TsbPage page = ReadTiffPage(bytes, i);
        EXPECT_TRUE(IsBlackAt(page, 20 * marks[i], 10)) << i;
        // The pixel just left of the mark must be white, which fixes its edge. On batch page 2
        // this is x = 39, which would be black if page 1 stood there.
        EXPECT_FALSE(IsBlackAt(page, 20 * marks[i] - 1, 10)) << i;
    }
    // Group 4, read back with libtiff.
    const std::string copy = Path("copy.tif");
    // libtiff's TIFFOpen takes a path, so the bytes are written out to a copy and the batch file
    // is left alone.
    WriteBytes(copy, bytes);
    TIFF* tif = TIFFOpen(copy.c_str(), "r");
    std::uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tif);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
}

// Enter in a spin box must set the value and go no further; otherwise the key would reach the
// default button and accept the batch while the user is still typing.
TEST_F(AcceptModeTest, EnterInTheZoomAndMagnifyingBoxesAppliesAndStays) {
    const std::string file = Batch({});
    const std::string before = ReadBytes(file);
    std::vector<std::string> seen;
    EXPECT_TRUE(Run(file, false, "", [&](TformsbDocManager& viewer) {
        for (QSpinBox* box : {viewer.spedZoom, viewer.spedMag}) {
            box->setFocus();
            // Selects the old value, so that the typed 150 replaces it and is not added to its
            // digits.
            box->selectAll();
            QTest::keyClicks(box, "150");
            // Return and the keypad's Enter are separate keys in Qt, so both are tried.
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
            seen.push_back(std::to_string(box->value()) + (viewer.isVisible() ? " open" : " closed"));
        }
        // The new width may take a moment to appear, hence the wait; 150 percent is one and a half
        // times kBaseWidth.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.Frames().front()->width(), TformsbDocManager::kBaseWidth * 150 / 100, 20000);
        EXPECT_EQ(viewer.Frames().front()->MainImage->MagnifyScale(), 150);
        // Elsewhere Enter still takes Accept, the default button.
        viewer.btnAccept->setFocus();
        QTest::keyClick(&viewer, Qt::Key_Return);
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"150 open", "150 open"}));
    EXPECT_EQ(CallerRows().size(), 5u);
    // Zooming changes the view and not the pages, so Accept has nothing to write and the bytes
    // stay as they were.
    EXPECT_EQ(ReadBytes(file), before);
}

// Pins the limit from both sides and shows that the check is for scanned black-and-white pages
// only. An imported page stays even when it is white.
TEST_F(AcceptModeTest, WhatCountsAsBlank) {
    struct Case {
        const char* name;
        TsbPage page;
        bool scanned;
        std::size_t frames;
    };
    TsbPage gray = TsbPage::Blank(300, 300, TsbPageKind::Gray8);
    TsbPage colour = TsbPage::Blank(300, 300, TsbPageKind::Rgb24);
    // The mark is 20 by 20, that is 400 black pixels, so 84,600 further ones make 85,000, which
    // still counts as blank. One more pixel keeps the page. The white gray and colour pages stay
    // although they are scanned.
    const Case cases[] = {
        {"85000 black, scanned", MarkedPage(600, 400, 0, 0, 85000 - 400), true, 0},
        {"85001 black, scanned", MarkedPage(600, 400, 0, 0, 85001 - 400), true, 1},
        {"white, imported", TsbPage::Blank(600, 400, TsbPageKind::Bilevel), false, 1},
        {"white gray, scanned", gray, true, 1},
        {"white colour, scanned", colour, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path("one.tif");
        WriteBytes(file, OnePageTiff(c.page));
        // Starts at a number no case expects. With 0, the first case would pass even if the action
        // never ran.
        std::size_t frames = 99;
        Run(file, c.scanned, "", [&](TformsbDocManager& viewer) {
            frames = viewer.Frames().size();
            viewer.btnDiscard->click();
        });
        EXPECT_EQ(frames, c.frames);
    }
    // The same rule for a whole batch: imported, the white page 3 keeps its frame and five are
    // shown.
    const std::string file = Batch({3});
    std::size_t frames = 0;
    Run(file, false, "", [&](TformsbDocManager& viewer) {
        frames = viewer.Frames().size();
        viewer.btnDiscard->click();
    });
    EXPECT_EQ(frames, 5u);
}

// Covers the ways out that must not touch the file: Accept with no page left, Accept without a
// change, and Discard after a change.
TEST_F(AcceptModeTest, EmptyOrUnchangedBatchesLeaveTheFile) {
    // All blank: Accept answers true with the caller's table empty.
    std::string file = Batch({1, 2, 3, 4, 5});
    std::string before = ReadBytes(file);
    EXPECT_TRUE(Run(file, true, "", [](TformsbDocManager& viewer) { viewer.btnAccept->click(); }));
    // Even the row "old" is gone: accepting a batch without pages still empties the caller's
    // table.
    EXPECT_TRUE(CallerRows().empty());
    EXPECT_EQ(ReadBytes(file), before);

    // Accept without change, and Discard.
    file = Batch({});
    before = ReadBytes(file);
    EXPECT_TRUE(Run(file, false, "", [](TformsbDocManager& viewer) { viewer.btnAccept->click(); }));
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(CallerRows().size(), 5u);
    // Puts a known row in place of the five just accepted, so that the check after Discard can see
    // whether the table was touched.
    caller_.EmptyTable();
    caller_.Append();
    caller_.FieldByName("Document ID").SetAsString("kept");
    caller_.Post();
    EXPECT_FALSE(Run(file, true, "", [](TformsbDocManager& viewer) {
        // Gives the viewer a change to lose: without it, unchanged bytes would not show that
        // Discard throws the edits away.
        viewer.acRotateAll180->trigger();
        viewer.btnDiscard->click();
    }));
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(CallerRows(), (std::vector<std::string>{"kept|"}));
}

TEST_F(AcceptModeTest, CategoriesLabelEveryPageOrTheClickedOne) {
    const std::string file = Batch({});
    std::vector<std::string> labels;
    EXPECT_TRUE(Run(file, false, "Letters", [&](TformsbDocManager& viewer) {
        for (TframeDocImageFrame* frame : viewer.Frames()) labels.push_back(frame->lblCategory->text().toStdString());
        // With the box checked, a click on a page gives it the category in lucCategory. The text
        // is set before the click, and page 3, not clicked, keeps "Letters".
        viewer.cksetCategory->setChecked(true);
        viewer.lucCategory->SetText("Tax");
        ClickPage(viewer, 2);
        EXPECT_EQ(viewer.FrameOf(2)->lblCategory->text(), QStringLiteral("Tax"));
        EXPECT_EQ(viewer.FrameOf(3)->lblCategory->text(), QStringLiteral("Letters"));
        viewer.btnAccept->click();
    }));
    EXPECT_EQ(labels, std::vector<std::string>(5, "Letters"));
    EXPECT_EQ(CallerRows(),
              (std::vector<std::string>{"1|Letters", "2|Tax", "3|Letters", "4|Letters", "5|Letters"}));
}

// Deletes page 2, turns page 1 alone and then turns every page, to show that the edits add up and
// that Accept writes their sum.
TEST_F(AcceptModeTest, ClickDeleteAndRotateReachTheRewrittenFile) {
    const std::string file = Batch({});
    EXPECT_TRUE(Run(file, false, "", [&](TformsbDocManager& viewer) {
        EXPECT_FALSE(viewer.acEditImage->isEnabled());
        // These actions work on the selected page, and nothing is selected when the viewer opens.
        for (QAction* a : {viewer.acPrintImage, viewer.acSaveImage, viewer.acDeleteImage, viewer.acRotate90,
                           viewer.acRotate180})
            EXPECT_FALSE(a->isEnabled());
        ClickPage(viewer, 2);
        EXPECT_EQ(viewer.Selected(), 2);
        // Tag holds the page number, so the border must be on the frame of page 2 and on no other.
        for (TframeDocImageFrame* frame : viewer.Frames())
            EXPECT_EQ(frame->MainImage->Border(), frame->Tag() == 2) << frame->Tag();
        for (QAction* a : {viewer.acPrintImage, viewer.acEditImage, viewer.acSaveImage, viewer.acDeleteImage,
                           viewer.acRotate90, viewer.acRotate180})
            EXPECT_TRUE(a->isEnabled());
        // Del, the window's shortcut, removes the page.
        QTest::keyClick(&viewer, Qt::Key_Delete);
        // -1 stands for no selection. The neighbour is not selected in its place, so a second Del
        // would not remove another page.
        EXPECT_EQ(viewer.Selected(), -1);
        EXPECT_EQ(viewer.FrameOf(2), nullptr);
        EXPECT_FALSE(viewer.acDeleteImage->isEnabled());
        // Page 1 turned clockwise: its mark moves to the top right.
        ClickPage(viewer, 1);
        viewer.acRotate90->trigger();
        // Reaches the pages that are not selected too, so page 1 is turned twice and the others
        // once.
        viewer.acRotateAll180->trigger();
        viewer.btnAccept->click();
    }));
    const std::string bytes = ReadBytes(file);
    ASSERT_EQ(TiffPageCount(bytes), 4);
    // Page 1: turned by 90 then 180, that is by 270: the mark at (20, 10)
    // of the 600x400 page lands at (10, 600-20-20..).
    const TsbPage first = ReadTiffPage(bytes, 0);
    // A turn of 270 degrees swaps the sides, so the 600 by 400 page is now 400 wide.
    ASSERT_EQ(first.Width, 400);
    // The first turn takes the mark from (20..39, 10..29) to (370..389, 20..39), the second to
    // (10..29, 560..579). The point tested, (15, 575), lies inside it.
    EXPECT_TRUE(IsBlackAt(first, 10 + 5, 600 - 20 - 5));
    // Page 3 turned by 180: its mark at (60, 10) lands at (600-60-20, 400-10-20).
    const TsbPage third = ReadTiffPage(bytes, 1);
    // The half turn takes x from 60..79 to 520..539 and y from 10..29 to 370..389, so (525, 375)
    // is inside the mark.
    EXPECT_TRUE(IsBlackAt(third, 600 - 60 - 20 + 5, 400 - 10 - 20 + 5));
    // The pages keep their numbers after the deletion: the rows go from 1 to 3.
    EXPECT_EQ(CallerRows(), (std::vector<std::string>{"1|", "3|", "4|", "5|"}));
}

TEST_F(AcceptModeTest, RotateNinetyMovesTheMarkToTheTopRight) {
    const std::string file = Batch({}, 1);
    EXPECT_TRUE(Run(file, false, "", [&](TformsbDocManager& viewer) {
        ClickPage(viewer, 1);
        viewer.acRotate90->trigger();
        viewer.btnAccept->click();
    }));
    const TsbPage page = ReadTiffPage(ReadBytes(file), 0);
    ASSERT_EQ(page.Width, 400);
    // The mark at (20..39, 10..29) of the 600 by 400 page.
    EXPECT_TRUE(IsBlackAt(page, 400 - 1 - 15, 25));
    EXPECT_FALSE(IsBlackAt(page, 200, 25));
}

TEST_F(AcceptModeTest, DoubleClickOnTheMagnifierLabelRemovesBlankFrames) {
    // Pages 2 and 4 have fewer than 85,000 black pixels.
    std::vector<TsbPage> list;
    // Imported pages are not checked for blanks on loading, so the four frames are there until the
    // double click.
    for (int k = 1; k <= 4; ++k) list.push_back(MarkedPage(600, 400, 20 * k, 10, k % 2 == 0 ? 1000 : 90000));
    std::string bytes;
    WriteTiffPages(bytes, list);
    const std::string file = Path("blank.tif");
    WriteBytes(file, bytes);
    std::vector<std::string> asked;
    std::vector<std::string> frames;
    EXPECT_TRUE(Run(file, false, "", [&](TformsbDocManager& viewer) {
        // A second script inside the action of the first: the question opens over the viewer, and
        // its answer must be queued before the double click that raises it.
        TModalScript script;
        script.Then("QMessageBox", Note(asked, QMessageBox::Yes));
        QTest::mouseDClick(viewer.Label2, Qt::LeftButton);
        frames = FrameNames(viewer);
        viewer.btnAccept->click();
    }));
    EXPECT_EQ(asked, (std::vector<std::string>{"Delete Blank Pages?"}));
    EXPECT_EQ(frames, (std::vector<std::string>{"FramImage1", "FramImage3"}));
    // Only the frames of pages 2 and 4 go. Unlike after Del, Accept still hands back a row for
    // each of the four pages.
    EXPECT_EQ(CallerRows().size(), 4u);
}

}  // namespace
}  // namespace halvo::testing
