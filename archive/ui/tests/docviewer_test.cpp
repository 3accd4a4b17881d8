// The document viewer on stored documents (modes all and one): loading,
// layout and zoom, the page commands with their rights, and closing.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "dbfw_strings.h"
#include "docviewer_support.h"
#include "orxcomps_session.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sbformstate.h"
#include "sbmainhooks.h"

namespace halvo::testing {
namespace {

// The document entry routine of the tests: records its calls and runs the
// test's change.
struct TEntryRecorder {
    // Static because the hook takes a plain function, which cannot carry state. The values outlive
    // a test, so SetUp() resets them.
    static inline std::vector<std::string> calls;
    static inline std::function<void(const std::string&)> change;
    static bool Show(QWidget*, const std::string& number, const std::string&, std::string& saved) {
        calls.push_back(number);
        // The call is recorded first, then the change runs while the viewer still waits for the
        // entry to return. The entry always reports success under the same number, even when the
        // change deleted the document.
        if (change) change(number);
        saved = number;
        return true;
    }
};

class ViewerTest : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        TEntryRecorder::calls.clear();
        TEntryRecorder::change = nullptr;
    }
    void TearDown() override {
        // The hook is global; left in place it would reach the next test, and one test depends on
        // there being no entry.
        MainHooks().ShowDocumentEntry = nullptr;
        DocumentsFixture::TearDown();
    }
    // Documents 1..count with one page each (page k marked at (10k, 10)),
    // category Letters; those in `withoutImage` have no image row.
    void StoreDocuments(int count, std::initializer_list<int> withoutImage = {}) {
        for (int id = 1; id <= count; ++id) {
            const bool none = std::find(withoutImage.begin(), withoutImage.end(), id) != withoutImage.end();
            // A document listed in withoutImage still gets its "Document" row, so queries return
            // it although it has no page to show.
            StoreDocument(id, "Letters", none ? std::string() : OnePageTiff(MarkedPage(300, 400, 10 * id, 10)));
        }
    }
    std::unique_ptr<TformsbDocManager> Open(const std::vector<std::string>& lines, int boxWidth = 800) {
        auto viewer = std::make_unique<TformsbDocManager>(nullptr, kArchiveRegistryKey);
        // The width decides how many frames fit side by side, so it is fixed before loading to
        // make the positions predictable.
        viewer->MainBox->setFixedWidth(boxWidth);
        viewer->SetUp(lines, false, 0, "", "");
        viewer->show();
        // Loading may still be running after show(), so events are processed until it ends, for at
        // most 30 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->Loaded(); }, 30000));
        // Its shortcuts (F9, Del) take keys once it is active.
        EXPECT_TRUE(WaitForActiveWindow(*viewer));
        return viewer;
    }
    static void ClickPage(TformsbDocManager& viewer, int number) {
        TframeDocImageFrame* frame = viewer.FrameOf(number);
        // This ends only the helper, not the calling test, which goes on after the failure.
        ASSERT_NE(frame, nullptr);
        QTest::mouseClick(frame->MainImage, Qt::LeftButton, {}, frame->MainImage->rect().center());
    }
    std::string Stored(TformsbDocManager& viewer, const std::string& name) {
        std::string text;
        // The flag false reads the value into text; the zoom test passes true to write one.
        StoreWindowPositionValue(viewer, kArchiveRegistryKey, name, text, false, "");
        return text;
    }
};

TEST_F(ViewerTest, ModeAllShowsTheDocumentsThatHaveAnImage) {
    StoreDocuments(3, {2});
    auto viewer = Open(ListSql());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Document Viewer"));
    EXPECT_EQ(viewer->ModeName(), "Preview Accept");
    // Document 2 is listed but has no image, so it gets no frame. Frames are named by document
    // number and not by position: the second is FramImage3.
    ASSERT_EQ(viewer->Frames().size(), 2u);
    EXPECT_EQ(viewer->Frames()[0]->objectName(), QStringLiteral("FramImage1"));
    EXPECT_EQ(viewer->Frames()[1]->objectName(), QStringLiteral("FramImage3"));
    EXPECT_EQ(viewer->Frames()[1]->lblCategory->text(), QStringLiteral("Letters"));
    // The image query is left on the last document loaded. Its table name ends in the 1 that
    // StoreDocument() wrote as the table number.
    EXPECT_EQ(viewer->qryDocImage->SQL().Lines(),
              (std::vector<std::string>{"Select * from DocumentImage1", "Where \"Document ID\"=3"}));
    EXPECT_TRUE(viewer->btnPrintAll->isVisible());
    EXPECT_TRUE(viewer->btnRotate90->isVisible());
    // The mark of document 3 covers x 30 to 49 and y 10 to 29, so (35, 15) is black on it but
    // white on page 1, whose mark ends at x = 29.
    EXPECT_TRUE(IsBlackAt(viewer->FrameOf(3)->MainImage->Page(), 35, 15));
    viewer->spedMag->setValue(350);
    for (TframeDocImageFrame* frame : viewer->Frames()) EXPECT_EQ(frame->MainImage->MagnifyScale(), 350);
}

TEST_F(ViewerTest, AbortingTheLoadKeepsTheFramesMadeSoFar) {
    StoreDocuments(4);
    TProgressRecorder progress;
    struct TAbortAfterTwo : TProgressRecorder {
        bool Step() override {
            // The base call comes first so that this step is counted: the first step answers true,
            // the second false. The frame of the refused step is kept too, which makes two.
            TProgressRecorder::Step();
            return Steps() < 2;
        }
    } aborting;
    // Registered before Open(), because the load reports its progress while the viewer is being
    // set up and shown.
    TProgressRegistration registration(aborting);
    auto viewer = Open(ListSql());
    EXPECT_EQ(viewer->Frames().size(), 2u);
    ASSERT_FALSE(aborting.log.empty());
    // rfind with position 0 tests only the start of the entry; what follows the prefix is left
    // open.
    EXPECT_EQ(aborting.log.front().rfind("show Loading Documents|Please Wait|", 0), 0u) << aborting.log.front();
}

TEST_F(ViewerTest, FramesAreLaidOutInColumnsAndFollowTheZoom) {
    StoreDocuments(5);
    auto viewer = Open(ListSql());
    std::vector<QPoint> places;
    for (TframeDocImageFrame* frame : viewer->Frames()) places.push_back(frame->pos());
    // Frames of 386 by 500 stand 5 apart: the second column starts at 5 + 386 + 5 = 396, the
    // second row at 5 + 500 + 5 = 510. A third column would start at 787 and not fit into 800.
    EXPECT_EQ(places, (std::vector<QPoint>{{5, 5}, {396, 5}, {5, 510}, {396, 510}, {5, 1015}}));
    EXPECT_EQ(viewer->Frames()[0]->size(), QSize(386, 500));
    viewer->spedZoom->setValue(50);
    // At half size a column takes 193 + 5 = 198, so four fit, at 5, 203, 401 and 599, and the
    // fifth frame opens the second row at 5 + 250 + 5 = 260. The checks wait because the new
    // layout need not be in place at once.
    QTRY_COMPARE_WITH_TIMEOUT(viewer->Frames()[0]->size(), QSize(193, 250), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(viewer->Frames()[4]->pos(), QPoint(5, 260), 30000);
    EXPECT_EQ(viewer->Frames()[3]->pos(), QPoint(599, 5));
}

TEST_F(ViewerTest, LimitZoomKeepsTheFramesWithinTheArea) {
    struct Case {
        // The total height sets the limit. In a single column 60 rows of 505 pixels keep zoom 100,
        // while 61 rows drop to 90; 130 pages in two columns make 65 rows and drop as well. A
        // million pages end at 10 and go no lower.
        int count, width, zoom, expected;
    } cases[] = {{130, 800, 100, 90}, {1, 800, 100, 100}, {1000000, 800, 100, 10}, {60, 100, 100, 100},
                 {61, 100, 100, 90}};
    for (const Case& c : cases)
        EXPECT_EQ(TformsbDocManager::LimitZoom(c.count, c.width, c.zoom), c.expected)
            << c.count << " " << c.width << " " << c.zoom;
}

TEST_F(ViewerTest, ZoomAndMagnificationAreStoredPerMode) {
    StoreDocuments(1);
    {
        // This viewer is never shown. It only lends its window to the settings call, and is gone
        // before the one under test opens.
        TformsbDocManager viewer(nullptr, kArchiveRegistryKey);
        std::string unused;
        StoreWindowPositionValue(viewer, kArchiveRegistryKey, "Zoom Preview Accept", unused, true, "150");
    }
    auto viewer = Open(ListSql());
    // The stored 150 percent applies from the start: 386 * 1.5 = 579 and 500 * 1.5 = 750. Nothing
    // was stored for the magnification, so it begins at 200.
    EXPECT_EQ(viewer->Frames()[0]->size(), QSize(579, 750));
    EXPECT_EQ(viewer->spedMag->value(), 200);
    viewer->spedMag->setValue(300);
    viewer->close();
    EXPECT_EQ(Stored(*viewer, "Zoom Preview Accept"), "150");
    EXPECT_EQ(Stored(*viewer, "Magnify Preview Accept"), "300");

    // An empty first line names the mode "Preview All".
    std::vector<std::string> lines = ListSql();
    lines.insert(lines.begin(), "");
    viewer = Open(lines);
    EXPECT_EQ(viewer->ModeName(), "Preview All");
    viewer->close();
    // The values are kept under the mode's name, so the 150 and 300 of "Preview Accept" do not
    // carry over.
    EXPECT_EQ(Stored(*viewer, "Zoom Preview All"), "100");
    EXPECT_EQ(Stored(*viewer, "Magnify Preview All"), "200");
}

TEST_F(ViewerTest, EditChecksBothRightsAndFollowsTheEntry) {
    StoreDocuments(3);
    MainHooks().ShowDocumentEntry = &TEntryRecorder::Show;
    auto viewer = Open(ListSql());
    ClickPage(*viewer, 2);
    // A changed category: the label follows.
    TEntryRecorder::change = [this](const std::string& number) {
        ExecuteOnDataSet("UPDATE \"Document\" SET \"Document Category\"='Tax' WHERE \"Document ID\"=" + number);
    };
    // The key goes through the window's shortcut, so it needs the active window that Open() waited
    // for; later edits trigger the action directly.
    QTest::keyClick(viewer.get(), Qt::Key_F9);
    EXPECT_EQ(TEntryRecorder::calls, (std::vector<std::string>{"2"}));
    EXPECT_EQ(viewer->FrameOf(2)->lblCategory->text(), QStringLiteral("Tax"));
    // A deleted document: its frame goes.
    TEntryRecorder::change = [this](const std::string& number) {
        ExecuteOnDataSet("DELETE FROM \"Document\" WHERE \"Document ID\"=" + number);
    };
    viewer->acEditImage->trigger();
    // The entry reported success, so the viewer can learn of the deletion only from the data. The
    // selection goes with the frame.
    EXPECT_EQ(viewer->FrameOf(2), nullptr);
    EXPECT_EQ(viewer->Selected(), -1);
    EXPECT_EQ(viewer->Frames().size(), 2u);

    // Refused "Document"/"Edit", then "Document Letters"/"Edit": not called.
    ClickPage(*viewer, 1);
    TEntryRecorder::calls.clear();
    // The category right is withdrawn first, while the general one still stands, and that alone
    // must stop the edit. By the second trigger both are gone.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document Letters' AND "
                     "\"Action\"='Edit'");
    viewer->acEditImage->trigger();
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document' AND \"Action\"='Edit'");
    viewer->acEditImage->trigger();
    EXPECT_TRUE(TEntryRecorder::calls.empty());

    // A number that is no longer listed.
    ExecuteOnDataSet("DELETE FROM \"Document\" WHERE \"Document ID\"=1");
    // Reopening drops document 1 from the list while its frame stays selected. Both rights are
    // still refused here, yet the error appears, so the number is looked up before the rights are
    // checked.
    viewer->qryDocument->Close();
    viewer->qryDocument->Open();
    std::vector<std::string> texts;
    // The script must stand before the trigger, because a modal box holds up the code that opened
    // it.
    TModalScript script;
    script.Then("QMessageBox", Note(texts));
    viewer->acEditImage->trigger();
    EXPECT_EQ(texts, (std::vector<std::string>{"Error editing document"}));
}

TEST_F(ViewerTest, WithoutARegisteredEntryEditOpensNothing) {
    StoreDocuments(1);
    // TearDown() and the initial state leave the hook null; the edit must then do nothing and keep
    // both frame and selection.
    auto viewer = Open(ListSql());
    ClickPage(*viewer, 1);
    viewer->acEditImage->trigger();
    EXPECT_EQ(viewer->Frames().size(), 1u);
    EXPECT_EQ(viewer->Selected(), 1);
}

TEST_F(ViewerTest, PrintNeedsItsRightAndPrintsTheSelectedPage) {
    StoreDocuments(2);
    auto viewer = Open(ListSql());
    ClickPage(*viewer, 2);
    const std::string pdf = Path("one.pdf");
    {
        TModalScript script;
        script.Then("QPrintDialog", PrintToPdf(pdf));
        viewer->acPrintImage->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Two documents are loaded, so a single page shows that only the selected one was printed.
    EXPECT_EQ(ReadPdf(pdf).Pages(), 1);

    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document' AND \"Action\"='Print'");
    // The refusal is seen as a new entry in the prompt log, so the count is taken just before the
    // command.
    const std::size_t prompts = Prompts().log.size();
    viewer->acPrintImage->trigger();
    EXPECT_GT(Prompts().log.size(), prompts);
}

TEST_F(ViewerTest, SaveWritesTheStoredPageAndAppendsToAnExistingFile) {
    StoreDocuments(3, {2});
    auto viewer = Open(ListSql());
    const std::string file = Path("saved.tif");
    auto choose = [&](const std::string& path) {
        return [path](QWidget& w) {
            // Accepting goes through QDialog because QFileDialog declares its own accept()
            // protected. The script names the class QFileDialog, which the static casts rely on.
            auto& dialog = static_cast<QDialog&>(w);
            static_cast<QFileDialog&>(w).selectFile(QString::fromStdString(path));
            // As the user types it.
            if (auto* edit = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(QString::fromStdString(path));
            dialog.accept();
        };
    };
    ClickPage(*viewer, 3);
    // The first pass creates the file and the second appends to it, giving two pages.
    for (int i = 0; i < 2; ++i) {
        TModalScript script;
        script.Then("QFileDialog", choose(file));
        viewer->acSaveImage->trigger();
        EXPECT_TRUE(script.Done());
    }
    std::string bytes = ReadBytes(file);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(TiffPageCount(bytes), 2);
    // Page indexes start at 0, so this compares the appended page with the stored one.
    EXPECT_EQ(ReadTiffPage(bytes, 1), ReadTiffPage(StoredImage(3), 0));

    // Save All: every frame's page in order.
    const std::string all = Path("all.tif");
    {
        TModalScript script;
        script.Then("QFileDialog", choose(all));
        viewer->acSaveAlltoFile->trigger();
        EXPECT_TRUE(script.Done());
    }
    // The earlier file still has its two pages: Save All wrote only to the path chosen for it.
    EXPECT_EQ(TiffPageCount(ReadBytes(file)), 2);
    bytes = ReadBytes(all);
    ASSERT_EQ(TiffPageCount(bytes), 2);
    // The two points tell the pages apart: (15, 15) lies in the mark of document 1 and (35, 15) in
    // that of document 3, which proves the order.
    EXPECT_TRUE(IsBlackAt(ReadTiffPage(bytes, 0), 15, 15));
    EXPECT_TRUE(IsBlackAt(ReadTiffPage(bytes, 1), 35, 15));

    // A file that is no TIFF stays untouched.
    const std::string text = Path("notes.tif");
    WriteBytes(text, "plain text");
    std::vector<std::string> texts;
    {
        TModalScript script;
        // The steps are answered in this order: the file is chosen first, and only then does the
        // message about it appear.
        script.Then("QFileDialog", choose(text)).Then("QMessageBox", Note(texts));
        viewer->acSaveImage->trigger();
    }
    EXPECT_EQ(ReadBytes(text), "plain text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("The file notes.tif is not a TIFF file."), std::string::npos) << texts[0];

    // The image row gone: "Error saving document".
    ExecuteOnDataSet("DELETE FROM \"DocumentImage1\" WHERE \"Document ID\"=3");
    texts.clear();
    {
        TModalScript script;
        script.Then("QFileDialog", choose(file)).Then("QMessageBox", Note(texts));
        viewer->acSaveImage->trigger();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Error saving document"}));
}

TEST_F(ViewerTest, RotateRewritesTheStoredPageOnlyWithTheRightToEdit) {
    StoreDocuments(2);
    auto viewer = Open(ListSql());
    ClickPage(*viewer, 1);
    viewer->acRotate90->trigger();
    const TsbPage page = ReadTiffPage(StoredImage(1), 0);
    ASSERT_EQ(page.Width, 400);
    // The mark at (10..29, 10..19) of the 300 by 400 page moves to the top right.
    EXPECT_TRUE(IsBlackAt(page, 400 - 1 - 15, 15));

    // Staff may view and print but not edit: no change, and Del deletes nothing.
    AddStaff();
    BecomeStaff();
    // The viewer stays open across the change of user, so this also shows that rights are checked
    // at each command and not just on opening.
    const std::string before = StoredImage(2);
    ClickPage(*viewer, 2);
    viewer->acRotate180->trigger();
    EXPECT_EQ(StoredImage(2), before);
    QTest::keyClick(viewer.get(), Qt::Key_Delete);
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\"").size(), 2u);
    EXPECT_NE(viewer->FrameOf(2), nullptr);
}

TEST_F(ViewerTest, ModeOneStoresARotationOnlyWithTheRightToEdit) {
    StoreDocuments(3);
    std::vector<std::string> lines = ListSql();
    // The line "A1" selects the mode that shows one page at a time, here starting with document 1.
    lines.insert(lines.begin(), "A1");
    auto viewer = Open(lines);
    viewer->btnNext->click();
    ASSERT_EQ(viewer->Selected(), 2);
    EXPECT_TRUE(viewer->btnRotate90->isVisible());
    viewer->btnRotate90->click();
    // The picture on screen turns as well as the stored one: 300 by 400 becomes 400 wide.
    EXPECT_EQ(viewer->Frames()[0]->MainImage->Page().Width, 400);
    // Stored: the mark at (20..39, 10..29) of the 300 by 400 page turns to
    // the top right.
    const TsbPage page = ReadTiffPage(StoredImage(2), 0);
    ASSERT_EQ(page.Width, 400);
    // The point (30, 20) of the upright page, inside its mark, lands at (399 - 20, 30) = (379,
    // 30).
    EXPECT_TRUE(IsBlackAt(page, 400 - 1 - 20, 30));
    viewer->close();

    // Opened again, the page stands as it was turned.
    lines[0] = "A2";
    viewer = Open(lines);
    EXPECT_EQ(viewer->Frames()[0]->MainImage->Page().Width, 400);

    // Without the right to edit nothing turns, on screen or stored.
    AddStaff();
    BecomeStaff();
    const std::string before = StoredImage(3);
    viewer->btnNext->click();
    ASSERT_EQ(viewer->Selected(), 3);
    viewer->btnRotate180->click();
    EXPECT_EQ(StoredImage(3), before);
    // A half turn would have moved the mark to x 250 to 269 and y 370 to 389, so black at (35, 15)
    // means the page did not turn.
    EXPECT_TRUE(IsBlackAt(viewer->Frames()[0]->MainImage->Page(), 35, 15));
}

TEST_F(ViewerTest, ModeOneOpensWithTheShownPageSelected) {
    StoreDocuments(3);
    struct TCase {
        int listed;
        int start;
    };
    // Lists of 1, 2 and 3 documents, opened on their first, middle and last.
    const TCase cases[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.listed) + " listed, opened on " + std::to_string(c.start));
        // The condition cuts the list to its first documents, while all three stay stored.
        std::vector<std::string> lines = ListSql("\"Document ID\"<=" + std::to_string(c.listed));
        lines.insert(lines.begin(), "A" + std::to_string(c.start));
        auto viewer = Open(lines);
        ASSERT_EQ(viewer->Frames().size(), 1u);
        EXPECT_EQ(viewer->Frames()[0]->Tag(), c.start);
        EXPECT_EQ(viewer->Selected(), c.start);
        // No page was clicked: the commands must be ready as soon as the viewer opens.
        for (QPushButton* b : {viewer->btnPrintImage, viewer->btnEditImage, viewer->btnSave, viewer->btnRotate90,
                               viewer->btnRotate180})
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        // Prior is off on the first document and Next on the last; with one document listed both
        // are off.
        EXPECT_EQ(viewer->btnPrior->isEnabled(), c.start > 1);
        EXPECT_EQ(viewer->btnNext->isEnabled(), c.start < c.listed);
    }

    // The one document of a one-row list turns and is stored so; without the
    // right to edit it stays as it is.
    std::vector<std::string> lines = ListSql("\"Document ID\"=1");
    lines.insert(lines.begin(), "A1");
    auto viewer = Open(lines);
    viewer->btnRotate90->click();
    EXPECT_EQ(viewer->Frames()[0]->MainImage->Page().Width, 400);
    const TsbPage page = ReadTiffPage(StoredImage(1), 0);
    ASSERT_EQ(page.Width, 400);
    EXPECT_TRUE(IsBlackAt(page, 400 - 1 - 15, 15));
    viewer->close();
    AddStaff();
    BecomeStaff();
    const std::string before = StoredImage(2);
    lines = ListSql("\"Document ID\"=2");
    lines.insert(lines.begin(), "A2");
    viewer = Open(lines);
    // The button stays enabled without the right to edit; the refusal comes when it is clicked.
    EXPECT_TRUE(viewer->btnRotate90->isEnabled());
    viewer->btnRotate90->click();
    EXPECT_EQ(StoredImage(2), before);
}

TEST_F(ViewerTest, ModeOneMovesThroughTheList) {
    StoreDocuments(5);
    std::vector<std::string> lines = ListSql();
    lines.insert(lines.begin(), "A3");
    auto viewer = Open(lines);
    EXPECT_EQ(viewer->ModeName(), "Preview One");
    ASSERT_EQ(viewer->Frames().size(), 1u);
    EXPECT_EQ(viewer->Frames()[0]->Tag(), 3);
    EXPECT_EQ(viewer->Selected(), 3);
    EXPECT_TRUE(viewer->acPrintImage->isEnabled());
    EXPECT_FALSE(viewer->btnSaveAll->isVisible());
    EXPECT_TRUE(viewer->btnNext->isVisible());
    viewer->btnNext->click();
    EXPECT_EQ(viewer->Frames()[0]->Tag(), 4);
    EXPECT_EQ(viewer->Selected(), 4);
    EXPECT_TRUE(IsBlackAt(viewer->Frames()[0]->MainImage->Page(), 45, 15));
    viewer->btnNext->click();
    EXPECT_FALSE(viewer->btnNext->isEnabled());
    // Four steps back from document 5 reach document 1, the start of the list.
    for (int i = 0; i < 4; ++i) viewer->btnPrior->click();
    EXPECT_EQ(viewer->Frames()[0]->Tag(), 1);
    EXPECT_FALSE(viewer->btnPrior->isEnabled());
    viewer->close();
    EXPECT_EQ(Stored(*viewer, "Zoom Preview One"), "100");

    lines[0] = "A";
    // Without a number after the "A" there is nothing to show, yet the viewer still has to report
    // itself loaded, or Open() would fail.
    viewer = Open(lines);
    EXPECT_TRUE(viewer->Frames().empty());
}

TEST_F(ViewerTest, ModeOneFetchesAPageWithSixRequests) {
    StoreDocuments(4, {3});
    std::vector<std::string> lines = ListSql();
    lines.insert(lines.begin(), "A1");
    auto viewer = Open(lines);
    TORXSession& session = *Module().hlvSessionMain;
    std::vector<std::string> sent;
    session.OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
        // Only traces with reply code -1 are kept, so the names gathered can be compared one by
        // one with the expected list.
        if (trace.ReplyCode == -1) sent.push_back(trace.RequestName);
    };
    session.SetRemoteTrace(true);
    // Tracing ends even when the test stops early. The guard is declared after the viewer and the
    // list of names, so it is destroyed before them and the callback cannot touch a list that is
    // gone.
    struct TTraceOff {
        TORXSession& session;
        ~TTraceOff() {
            session.SetRemoteTrace(false);
            session.OnRemoteTrace = nullptr;
        }
    } off{session};
    // The last result and statement go, the query's two lines with the next
    // number are prepared and run, its one row comes with the first block
    // (no step past it and back), then its image. The list stands on the
    // number already: no search.
    const std::vector<std::string> page = {"Free Cursor",       "Free Statement", "Prepare Statement",
                                           "Execute Statement", "First Row",      "Read BLOB"};
    viewer->btnNext->click();
    EXPECT_EQ(sent, page);
    EXPECT_TRUE(IsBlackAt(viewer->Frames()[0]->MainImage->Page(), 25, 15));
    // A document without an image row shows nothing and leaves nothing to
    // print or turn (the page shown before is no longer selected); the next
    // one is found and selected.
    sent.clear();
    viewer->btnNext->click();
    // Document 3 is still a stop in the list although it has no image: the picture is emptied
    // instead of the step being skipped.
    EXPECT_TRUE(viewer->Frames()[0]->MainImage->Page().IsEmpty());
    EXPECT_LE(viewer->Selected(), 0);
    EXPECT_FALSE(viewer->acPrintImage->isEnabled());
    EXPECT_FALSE(viewer->acRotate90->isEnabled());
    // The requests of the step without an image are dropped, so the next check sees those of
    // document 4 alone. They are the same six, so the empty page before it adds none.
    sent.clear();
    viewer->btnNext->click();
    EXPECT_EQ(sent, page);
    EXPECT_EQ(viewer->Selected(), 4);
    EXPECT_TRUE(viewer->acPrintImage->isEnabled());
    EXPECT_EQ(viewer->Frames()[0]->Tag(), 4);
    EXPECT_TRUE(IsBlackAt(viewer->Frames()[0]->MainImage->Page(), 45, 15));
    sent.clear();
    // The first step back lands on document 3, which has no image, and the second on document 2.
    viewer->btnPrior->click();
    viewer->btnPrior->click();
    EXPECT_EQ(viewer->Frames()[0]->Tag(), 2);
    EXPECT_TRUE(IsBlackAt(viewer->Frames()[0]->MainImage->Page(), 25, 15));
    // Moving back through the list never searches for a row either.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Locate Row"), 0);
}

TEST_F(ViewerTest, ModeOneShowsThePageAsTheEntryLeftIt) {
    StoreDocuments(2);
    MainHooks().ShowDocumentEntry = &TEntryRecorder::Show;
    // The entry is played by turning the stored page a quarter and writing it back to the same
    // row.
    TEntryRecorder::change = [this](const std::string& number) {
        const std::string bytes = StoredImage(std::stoi(number));
        tSBquery query;
        query.SetSQL("Select * from DocumentImage1 where \"Document ID\"=" + number);
        query.SetRequestSensitive(true);
        query.Open();
        // Edit needs the open, updatable result standing on the document's row; Post then replaces
        // the image in place.
        query.Edit();
        const std::string turned = OnePageTiff(RotatePage(ReadTiffPage(bytes, 0), 90));
        query.FieldByName("Document Image").SetAsBytes(TORXBytes(turned.begin(), turned.end()));
        query.Post();
    };
    std::vector<std::string> lines = ListSql();
    lines.insert(lines.begin(), "A1");
    auto viewer = Open(lines);
    viewer->btnNext->click();
    viewer->acEditImage->trigger();
    EXPECT_EQ(TEntryRecorder::calls, (std::vector<std::string>{"2"}));
    // The viewer itself turned nothing, so a width of 400 shows that it read the stored page again
    // after the entry returned.
    EXPECT_EQ(viewer->Frames()[0]->MainImage->Page().Width, 400);
}

}  // namespace
}  // namespace halvo::testing
