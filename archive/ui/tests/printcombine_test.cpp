// Combined printing, the main window's document commands and the category
// lookup of the document forms. Printing goes to a PDF file chosen in the
// print dialog and is read back with poppler.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <random>

#include "dbfw_strings.h"
#include "docviewer_support.h"
#include "hlvmain.h"
#include "printcombineimage.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sblist.h"

namespace halvo::testing {
namespace {

// Fixture for printing stored documents. The helpers make TIFF images, run a print whose dialog is
// answered by a script, and open the main window on a document list. PrintToPdf sends the job to a
// file, which the tests read back to count and measure its pages.
class CombinedPrintTest : public DocumentsFixture {
protected:
    // A document of `pages` bilevel pages, page k marked at (20k, 20).
    std::string Pages(int pages) {
        std::vector<TsbPage> list;
        // k counts from 1, so page 1 is marked at x 20 and page 3 at x 60, which makes the pages
        // tell apart.
        for (int k = 1; k <= pages; ++k) list.push_back(MarkedPage(400, 300, 20 * k, 20));
        std::string bytes;
        WriteTiffPages(bytes, list);
        return bytes;
    }
    // Runs the print with the dialog's step; returns the script's state.
    bool Print(const std::vector<std::string>& lines, TModalScript::Action answer) {
        // The script has to exist before PrintCombined, which doesn't return until the dialog is
        // answered. Done() is false if no dialog came up, so a true result also proves that the
        // user was asked.
        TModalScript script;
        script.Then("QPrintDialog", std::move(answer));
        PrintCombined(nullptr, lines);
        return script.Done();
    }
    QAction* DocumentAction(TformHlvMain& window, const char* name) {
        for (QAction* a : window.amDocuments->Actions)
            if (a->objectName() == QLatin1String(name)) return a;
        // Reports an unknown name and returns null. The callers trigger the result at once, so
        // they have to pass the object name of an existing action.
        ADD_FAILURE() << name;
        return nullptr;
    }
    std::unique_ptr<TformHlvMain> OpenDocuments(const std::string& condition) {
        auto window = std::make_unique<TformHlvMain>();
        window->SetUpWindow(DataSetName());
        window->show();
        // Opens the document list, which CurrentList() returns afterwards; the query with the
        // condition can be loaded only then.
        window->acDocMandocuments->trigger();
        window->CurrentList()->LoadListQuery(condition, "Document", "");
        // The window can still be busy after LoadListQuery returns. The wait keeps the event loop
        // running, for up to 20 seconds, so that a test starts on a filled list.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 20000));
        return window;
    }
};

TEST_F(CombinedPrintTest, DocumentsPrintAsOneJobInListOrder) {
    // Three pages and one page in a single job make four pages in one file.
    StoreDocument(1, "Letters", Pages(3));
    StoreDocument(2, "Letters", Pages(1));
    const std::string pdf = Path("job.pdf");
    EXPECT_TRUE(Print(ListSql(), PrintToPdf(pdf)));
    const TPdf read = ReadPdf(pdf);
    ASSERT_TRUE(read.Loaded());
    ASSERT_EQ(read.Pages(), 4);
    EXPECT_EQ(read.Title(), "Halvo Document Archive");
    for (int i = 0; i < 4; ++i) {
        // Sizes are in points, 72 to the inch: A4 is 210 by 297 mm, which is 595.3 by 841.9.
        const poppler::rectf rect = read.PageRect(i);
        EXPECT_NEAR(rect.width(), 595.3, 1.0);
        EXPECT_NEAR(rect.height(), 841.9, 1.0);
    }
    // Override cursors are stacked in Qt, so null here means that a busy cursor set during the
    // print was taken off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CombinedPrintTest, ARangePrintsItsPagesAndTheImageShowsItsPageAgain) {
    TsbDocumentImage image;
    // Loads four pages with page 3 current. Printing pages 2 to 3 steps through the image, and
    // afterwards page 3 has to be current again.
    image.LoadFromBytes(Pages(4), 3);
    // The test owns the dialog: PrintImagePages takes it by reference and leaves it alive, hence
    // the delete at the end.
    auto* dialog = NewPrintDialog(nullptr);
    const std::string pdf = Path("range.pdf");
    TModalScript script;
    script.Then("QPrintDialog", PrintToPdf(pdf, QPageSize::A4, 2, 3));
    PrintImagePages(image, *dialog);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ReadPdf(pdf).Pages(), 2);
    EXPECT_EQ(image.CurrentPage(), 3);
    delete dialog;
}

TEST_F(CombinedPrintTest, CancelAnEmptyListOrAMissingImagePrintNothing) {
    StoreDocument(1, "Letters", Pages(1));
    const std::string pdf = Path("none.pdf");
    // The result is true because the dialog did appear and was answered; cancelling is what keeps
    // the file from being made.
    EXPECT_TRUE(Print(ListSql(), CancelDialog()));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf)));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // No listed document: no dialog at all.
    PrintCombined(nullptr, ListSql("\"Document ID\"<0"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Document 2 is stored with no image bytes, next to a document 1 that could be printed.
    StoreDocument(2, "Letters", "");
    try {
        PrintCombined(nullptr, ListSql());
        ADD_FAILURE() << "printed a document without an image";
    } catch (const std::exception& e) {
        // The error reaches the caller as an exception. ADD_FAILURE above only records a failure
        // and throws nothing, so it can't end up in this handler.
        EXPECT_EQ(std::string(e.what()), "Input image is empty");
    }
    // The cursor has to be restored on the way out through the exception too.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CombinedPrintTest, PagesFillThePrintableAreaInTheirColours) {
    // 850 by 1100 has the proportions of a Letter sheet, 8.5 to 11, so the page can fill the
    // printable area without a band left free by its shape.
    TsbPage black = TsbPage::Blank(850, 1100, TsbPageKind::Bilevel, 100);
    std::fill(black.Bits.begin(), black.Bits.end(), 0);
    for (int y = 0; y < black.Height; ++y) black.Row(y)[black.RowBytes() - 1] &= 0xFC;
    // Three bytes to a pixel in the order red, green, blue, which makes the whole page a strong
    // red of 220, 30, 30.
    TsbPage colour = TsbPage::Blank(300, 200, TsbPageKind::Rgb24, 100);
    for (int y = 0; y < colour.Height; ++y)
        for (int x = 0; x < colour.Width; ++x) {
            colour.Row(y)[3 * x] = 220;
            colour.Row(y)[3 * x + 1] = 30;
            colour.Row(y)[3 * x + 2] = 30;
        }
    StoreDocument(1, "Letters", OnePageTiff(black));
    StoreDocument(2, "Letters", OnePageTiff(colour));
    const std::string pdf = Path("fill.pdf");
    EXPECT_TRUE(Print(ListSql(), PrintToPdf(pdf, QPageSize::Letter)));
    const TPdf read = ReadPdf(pdf);
    ASSERT_EQ(read.Pages(), 2);
    // A Letter sheet is 8.5 inches wide, and 8.5 * 72 = 612 points.
    EXPECT_NEAR(read.PageRect(0).width(), 612, 1.0);
    // Rendered at 20 dpi: the middle and the area inside the printer's
    // margins are black; the colour page is red.
    const poppler::image first = read.Render(0);
    // Rows are found by bytes_per_row, which may be more than the width needs. A pixel takes four
    // bytes with blue first, so the bytes are turned round to return red, green, blue.
    const auto pixel = [](const poppler::image& image, int x, int y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(image.const_data()) + y * image.bytes_per_row();
        return std::array<int, 3>{row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    };
    // At 20 dpi the sheet is 170 by 220, or 37400 pixels. The percentage below is an integer
    // division, so passing 75 takes at least 76 percent, 28424 black pixels.
    int black_pixels = 0, total = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x, ++total) black_pixels += pixel(first, x, y)[0] < 60;
    // The printable area of a Letter page less the default margins covers
    // well over three quarters of it.
    EXPECT_GT(black_pixels * 100 / total, 75);
    const poppler::image second = read.Render(1);
    const auto middle = pixel(second, second.width() / 2, second.height() / 2);
    // The limits lie well away from the stored 220 and 30, so small colour shifts in printing and
    // rendering don't matter.
    EXPECT_GT(middle[0], 150);
    EXPECT_LT(middle[1], 90);
}

TEST_F(CombinedPrintTest, ANoisyPagePrints) {
    TsbPage noise = TsbPage::Blank(1200, 1600, TsbPageKind::Bilevel, 200);
    // The fixed seed gives the same noise in each run. Random bits hardly compress, so the page
    // data stays large.
    std::mt19937 random(3);
    for (auto& b : noise.Bits) b = static_cast<std::uint8_t>(random());
    StoreDocument(1, "Letters", OnePageTiff(noise));
    const std::string pdf = Path("noise.pdf");
    EXPECT_TRUE(Print(ListSql(), PrintToPdf(pdf)));
    EXPECT_EQ(ReadPdf(pdf).Pages(), 1);
}

TEST_F(CombinedPrintTest, TheMainWindowsCommandsRefuseMoreThanFiveHundred) {
    ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('ADMIN2', 'Administrators')");
    const std::string page = OnePageTiff(MarkedPage(64, 64, 0, 0));
    // One document more than the 500 allowed. Each has one page, so the counts of documents,
    // frames and printed pages can be compared directly.
    for (int id = 1; id <= 501; ++id) StoreDocument(id, "Letters", page);
    auto window = OpenDocuments("\"Document ID\">0");
    std::vector<std::string> texts;
    {
        // Both refusals are queued together, one message box for each command. The block ends the
        // script before the next one is made.
        TModalScript script;
        script.Then("QMessageBox", Note(texts)).Then("QMessageBox", Note(texts));
        DocumentAction(*window, "acDocManager")->trigger();
        DocumentAction(*window, "acprintalldocs")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(texts, std::vector<std::string>(2, "Maximum number of documents exceeded, please narrow search."));

    // Exactly 500 are accepted: the viewer opens, and the print makes 500 pages.
    window->CurrentList()->LoadListQuery("\"Document ID\"<=500", "Document", "");
    // Filled inside the viewer's answer and checked after it, because the viewer is closed by the
    // time trigger() returns.
    std::size_t frames = 0;
    {
        TModalScript script;
        script.Then("halvo::TformsbDocManager", [&](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            // The viewer opens before its documents are loaded. Its frames are counted after
            // Loaded() turns true, and two minutes are allowed for 500 documents.
            EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.Loaded(); }, 120000));
            frames = viewer.Frames().size();
            viewer.btnClose->click();
        });
        DocumentAction(*window, "acDocManager")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(frames, 500u);
    const std::string pdf = Path("five-hundred.pdf");
    {
        TModalScript script;
        script.Then("QPrintDialog", PrintToPdf(pdf));
        DocumentAction(*window, "acprintalldocs")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ReadPdf(pdf).Pages(), 500);
    window->close();
}

TEST_F(CombinedPrintTest, ThisDocumentCommandsActOnTheCurrentRow) {
    // Document 3 alone has two pages, so the page count of the print below tells whether the right
    // document was taken.
    for (int id = 1; id <= 5; ++id) StoreDocument(id, "Letters", Pages(id == 3 ? 2 : 1));
    auto window = OpenDocuments("\"Document ID\">0");
    TFormsbList* list = window->CurrentList();
    // Rows count from 0, so row 2 is the third document, ID 3.
    list->gridList->setCurrentIndex(list->gridList->model()->index(2, 0));
    int shown = 0;
    {
        TModalScript script;
        script.Then("halvo::TformsbDocManager", [&](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.Loaded(); }, 30000));
            // The tag of a frame is the ID of its document. 0 stands for a viewer without frames
            // and can't pass for one of the stored IDs.
            shown = viewer.Frames().empty() ? 0 : viewer.Frames()[0]->Tag();
            EXPECT_EQ(viewer.ModeName(), "Preview One");
            viewer.btnClose->click();
        });
        DocumentAction(*window, "acPreviewthisdoc")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(shown, 3);

    const std::string pdf = Path("this.pdf");
    {
        TModalScript script;
        script.Then("QPrintDialog", PrintToPdf(pdf));
        DocumentAction(*window, "acPrintDocFromList")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ReadPdf(pdf).Pages(), 2);

    // Without "Print": nothing.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document' AND "
                     "\"Action\"='Print'");
    const std::string none = Path("refused.pdf");
    DocumentAction(*window, "acPrintDocFromList")->trigger();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(none)));
    window->close();
}

TEST_F(CombinedPrintTest, PrintThisDocumentOnAnEmptyListShowsTheEnginesError) {
    // No ID lies below 0, so the list has no current row. This command then shows an error, where
    // PrintCombined with an empty list ends without a word.
    auto window = OpenDocuments("\"Document ID\"<0");
    std::vector<std::string> texts;
    TModalScript script;
    script.Then("QMessageBox", Note(texts));
    DocumentAction(*window, "acPrintDocFromList")->trigger();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(texts.size(), 1u);
    // Looks for the engine's heading alone, so the rest of the message may change; the full text
    // is printed if the test fails.
    EXPECT_NE(texts[0].find("HalvoDB Error"), std::string::npos) << texts[0];
    window->close();
}

TEST_F(CombinedPrintTest, TheCategoryLookupLeavesOutDeniedCategories) {
    // The quote is doubled for the SQL text; the stored name is O'Brien, as the results below
    // show.
    AddCategory("O''Brien", "Document");
    Allow("Document O''Brien", "View", "Administrators", true);
    Allow("Document O''Brien", "Add", "Administrators", true);
    // This category gets no permission rows at all, which is a different case from a row that says
    // no.
    AddCategory("Unset", "Document");
    AddStaff();
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document Tax' AND "
                     "\"Action\"='View' AND \"Group\"='Staff'");
    // O'Brien is refused to Staff for "View" but allowed for "Add", so the two modes of the lookup
    // must give different answers for it.
    Allow("Document O''Brien", "View", "Staff", false);
    Allow("Document O''Brien", "Add", "Staff", true);
    auto window = std::make_unique<TformHlvMain>();
    window->SetUpWindow(DataSetName());
    // The user changes after the window is set up, so the categories below are judged by the
    // rights of Staff.
    BecomeStaff();
    tsbdblookupCombo combo;
    tSBquery query;
    const std::size_t prompts = Prompts().log.size();
    window->SetupCategoryLookup(combo, query, false);
    ASSERT_NE(window->DeniedCategories(), nullptr);
    // A copy is sorted, which leaves the window's own list untouched and the test independent of
    // its order.
    std::vector<std::string> denied = *window->DeniedCategories();
    std::sort(denied.begin(), denied.end());
    // O'Brien and Tax are refused by a row, Unset by having none.
    EXPECT_EQ(denied, (std::vector<std::string>{"O'Brien", "Tax", "Unset"}));
    // The category without permission rows has the security message.
    EXPECT_GT(Prompts().log.size(), prompts);
    const std::vector<std::string> lines = query.SQL().Lines();
    // Four fixed lines, one condition for each of the three denied categories and the sort order
    // make eight.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"Select \"Category Name\",\"Category Type\",\"Inactive\"", "From Category",
                                        "where Inactive=false", "and \"Category Type\"='Document'"}));
    EXPECT_EQ(lines.back(), "Order By \"Category Name\"");
    std::vector<std::string> conditions(query.SQL().Lines().begin() + 4, query.SQL().Lines().end() - 1);
    std::sort(conditions.begin(), conditions.end());
    // In the conditions the quote in the name has to be doubled again, or it would end the SQL
    // string early.
    EXPECT_EQ(conditions, (std::vector<std::string>{"and \"Category Name\"<>'O''Brien'",
                                                    "and \"Category Name\"<>'Tax'",
                                                    "and \"Category Name\"<>'Unset'"}));
    std::vector<std::string> offered;
    for (query.First(); !query.Eof(); query.Next()) offered.push_back(query.FieldByName("Category Name").AsString());
    EXPECT_EQ(offered, (std::vector<std::string>{"Invoices", "Letters"}));
    EXPECT_EQ(combo.LookupTableName, "Category");
    EXPECT_EQ(combo.DropDownWidth(), 350);

    // Add mode checks "Add" and leaves the window's list alone.
    window->SetupCategoryLookup(combo, query, true);
    // Still the three names from the first call, though with "Add" only Unset is refused.
    EXPECT_EQ(window->DeniedCategories()->size(), 3u);
    offered.clear();
    for (query.First(); !query.Eof(); query.Next()) offered.push_back(query.FieldByName("Category Name").AsString());
    // O'Brien is allowed for "Add", and Tax was refused for "View" alone, so both are offered
    // again. Unset stays out, having no rows for either action.
    EXPECT_EQ(offered, (std::vector<std::string>{"Invoices", "Letters", "O'Brien", "Tax"}));
}

}  // namespace
}  // namespace halvo::testing
