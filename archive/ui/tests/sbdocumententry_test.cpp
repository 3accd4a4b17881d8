// The document entry form against a real data set: new and existing
// documents saved and read back, the set-up statements, the field layout,
// the page commands, and what a refused or unnumbered store leaves.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>

#include <cmath>

#include "docviewer_support.h"
#include "orxcomps_session.h"
#include "orxcomps_table.h"
#include "sbdbcontrols.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbdocumententry.h"
#include "sbdocumentimage.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sblookupsearchbutton.h"
#include "sbsystem.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the document entry form against a real data set and checks what it leaves in the tables. A
// test goes through the form in one of two ways: Show opens it by ShowDocumentEntry and hands the
// open window to a callback, while Form builds one that the test holds and drives step by step.
// Results are then read back with SQL, as text lines with the columns parted by a bar, or by
// decoding the stored TIFF. CurrentDocumentNumber, the options and the hooks live outside the
// form, so tests must set them before opening it.
class DocumentEntryTest : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        // The lookup test counts on this being the only row in String1.
        ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('Smith')");
        // Several tests read this number after the form closes, so a value left by an earlier test
        // must not be able to satisfy them.
        CurrentDocumentNumber().clear();
    }
    void TearDown() override {
        // Takes the hook away again so that a test which installs the form does not change what
        // the next one starts with.
        MainHooks().ShowDocumentEntry = nullptr;
        DocumentsFixture::TearDown();
    }
    // Shows the form for the number; `act` runs on it and must close it.
    bool Show(const std::string& number, const std::function<void(TformsbDocumentEntry&)>& act) {
        // The script has to be queued before ShowDocumentEntry, because that call does not return
        // until the form has closed. The result is then what the form's closing reported: true for
        // a save that went through, false for a cancelled or refused one.
        TModalScript script;
        script.Then("halvo::TformsbDocumentEntry",
                    [&](QWidget& w) { act(static_cast<TformsbDocumentEntry&>(w)); });
        const bool saved = ShowDocumentEntry(nullptr, number, kArchiveRegistryKey);
        EXPECT_TRUE(script.Done());
        return saved;
    }
    // The caller owns the form and no modal loop runs, so a test can look at it between steps,
    // close it and still read from it. An empty number gives a new document.
    std::unique_ptr<TformsbDocumentEntry> Form(const std::string& number) {
        auto form = std::make_unique<TformsbDocumentEntry>();
        form->SetUp(number, kArchiveRegistryKey);
        form->show();
        return form;
    }
    // With the default columns a row reads String 1, String 3, All Index. "Smith||" followed by
    // the index therefore means that String 3 is empty.
    Lines Document(int id, const std::string& columns = "\"String 1\", \"String 3\", \"All Index\"") {
        return Rows(DataSetName(), "SELECT " + columns + " FROM \"Document\" WHERE \"Document ID\"=" + std::to_string(id));
    }
    Lines Count(const std::string& table) { return Rows(DataSetName(), "SELECT COUNT(*) FROM \"" + table + "\""); }
    static std::string Sql(tSBquery& query) { return query.SQL().Text(); }
    static void Type(tsbdblookupCombo& combo, const char* text) { combo.setEditText(QString::fromLatin1(text)); }
    // The page of a 300 x 400 document marked at (10, 10).
    static TsbPage Page() { return MarkedPage(300, 400, 10, 10); }
    // Each string puts a blank before itself, even when empty. Index("Smith", "Letters") gives "
    // Smith", nine blanks for the other strings, then " 0 0 Letters ". With an empty first string,
    // eleven blanks stand before the first 0.
    static std::string Index(const std::string& string1, const std::string& category) {
        // Ten strings, Integer 1 and 2 (0 unless set), no dates, the
        // category, empty notes.
        return " " + string1 + std::string(9, ' ') + " 0 0 " + category + " ";
    }
};

TEST_F(DocumentEntryTest, ANewDocumentIsNumberedAndGetsItsImageRow) {
    std::vector<std::string> errors;
    // Kept apart from the script inside Show, since this message box opens while the form's own
    // step is still running.
    TModalScript errorsScript;
    const bool saved = Show("", [&](TformsbDocumentEntry& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Document Entry"));
        EXPECT_TRUE(form.NewDocument());
        // A new document has no number yet, so both queries select on a fixed negative ID that
        // matches no row here. The statements are compared as exact text, including the two blanks
        // before Where in the image query.
        EXPECT_EQ(Sql(*form.qryDocument), "Select * From Document Where \"Document ID\"=-12345");
        EXPECT_EQ(Sql(*form.qryDocumentImage), "Select * From DocumentImage1  Where \"Document ID\"=-12345");
        EXPECT_EQ(form.edDocId->toolTip(), QStringLiteral("This will be filled in automatically"));
        EXPECT_EQ(form.btnPrintImage->text(), QStringLiteral(" &Print Image "));
        // No page: the turn fails with its message and marks nothing.
        errorsScript.Then("QMessageBox", Note(errors));
        form.Rotate90->trigger();
        EXPECT_FALSE(form.ImageChanged());
        Type(*form.lucString[0], "Smith");
        Type(*form.lucCategory, "Letters");
        form.btnSave->click();
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(errors, Lines{"Input image is empty"});
    EXPECT_EQ(CurrentDocumentNumber(), "1");
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\", \"Document Table Number\", \"Document Category\" FROM "
                                  "\"Document\""),
              Lines{"1|1|Letters"});
    EXPECT_EQ(Document(1, "\"String 1\""), Lines{"Smith"});
    // The image row is written even though no page was loaded. Its image is null, so the document
    // and its image row still come in pairs.
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\", \"Document Image\" IS NULL FROM \"DocumentImage1\""),
              Lines{"1|True"});
    // The counter keeps the last number given out, not the next free one: after document 1 is
    // saved it holds 1.
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"DocumentNumber\""), Lines{"1"});
}

TEST_F(DocumentEntryTest, AnExistingDocumentStoresItsFieldsAndRebuildsTheIndex) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    EXPECT_TRUE(Show("5", [&](TformsbDocumentEntry& form) {
        EXPECT_EQ(Sql(*form.qryDocument), "Select * From Document Where \"Document ID\"=5");
        EXPECT_EQ(Sql(*form.qryDocumentImage), "Select * From DocumentImage1 Where \"Document ID\"=5");
        EXPECT_EQ(form.edDocId->text(), QStringLiteral("5"));
        ASSERT_TRUE(form.imMessWith->HasImage());
        EXPECT_TRUE(form.imMessWith->Page() == Page());
        Type(*form.lucString[0], "Smith");
        form.btnSave->click();
    }));
    // The stored row had no String 1, so finding Smith inside All Index shows that saving rebuilt
    // the index from the fields on the form.
    EXPECT_EQ(Document(5), (Lines{"Smith||" + Index("Smith", "Letters")}));
    EXPECT_EQ(CurrentDocumentNumber(), "5");
    EXPECT_TRUE(ReadTiffPage(StoredImage(5), 0) == Page());
}

// The image and the fields sit in different tables, so one save has to write both rows. The page
// is compared whole with a turned copy of the original.
TEST_F(DocumentEntryTest, ATurnedPageAndAChangedFieldAreBothStored) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    EXPECT_TRUE(Show("5", [&](TformsbDocumentEntry& form) {
        form.Rotate90->trigger();
        EXPECT_TRUE(form.ImageChanged());
        Type(*form.lucString[0], "Smith");
        form.btnSave->click();
    }));
    EXPECT_EQ(Document(5), (Lines{"Smith||" + Index("Smith", "Letters")}));
    const TsbPage stored = ReadTiffPage(StoredImage(5), 0);
    EXPECT_TRUE(stored == RotatePage(Page(), 90));
}

TEST_F(DocumentEntryTest, CancelStoresNothing) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    // Read after StoreDocument, so the comparison covers whatever the fixture wrote and not only
    // the fields typed here.
    const Lines before = Document(5);
    EXPECT_FALSE(Show("5", [&](TformsbDocumentEntry& form) {
        form.Rotate90->trigger();
        Type(*form.lucString[0], "Smith");
        form.btnCancel->click();
    }));
    EXPECT_EQ(Document(5), before);
    EXPECT_TRUE(ReadTiffPage(StoredImage(5), 0) == Page());
    // Opening an existing document is enough to make it the current one. The number was cleared in
    // SetUp and nothing has been saved since.
    EXPECT_EQ(CurrentDocumentNumber(), "5");
}

TEST_F(DocumentEntryTest, ADocumentWithoutItsImageRowOpensEmptyAndSaveAppendsTheRow) {
    StoreDocument(7, "Tax", "");
    EXPECT_TRUE(Show("7", [&](TformsbDocumentEntry& form) {
        EXPECT_FALSE(form.imMessWith->HasImage());
        form.btnSave->click();
    }));
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"DocumentImage1\""), Lines{"7"});
}

TEST_F(DocumentEntryTest, TheLookupsOpenOnFirstUse) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    // Must come before the form is built, because the combo is expected to show this text straight
    // from the document row.
    ExecuteOnDataSet("UPDATE \"Document\" SET \"String 1\"='Smith' WHERE \"Document ID\"=5");
    auto form = Form("5");
    // The combos show their fields' text before any lookup query runs.
    EXPECT_EQ(form->lucString[0]->Text(), "Smith");
    EXPECT_EQ(form->lucCategory->Text(), "Letters");
    EXPECT_FALSE(form->qryDocCategory->Active());
    for (const auto& query : form->lookupQueries) EXPECT_FALSE(query->Active());
    // The checks for inactive queries have to stand before this line, as dropping the list down is
    // what opens the query. Only the first combo is opened here; the category is looked up further
    // down without a popup.
    form->lucString[0]->showPopup();
    EXPECT_TRUE(form->lookupQueries[0]->Active());
    EXPECT_EQ(form->lucString[0]->Rows()->rowCount(), 1);
    EXPECT_EQ(form->lucString[0]->Rows()->Cell(0, 0), QStringLiteral("Smith"));
    form->lucString[0]->hidePopup();
    EXPECT_TRUE(form->lucCategory->PerformLookup());
    EXPECT_TRUE(form->qryDocCategory->Active());
    form->btnCancel->click();
}

// Case 5 holds a single page and case 6 holds two. Both must show just the first page, so the
// second case proves that the later page is left out of the form's image.
TEST_F(DocumentEntryTest, TheFormShowsTheStoredFirstPageAsAOnePageTiff) {
    const TsbPage second = MarkedPage(200, 100, 50, 50);
    std::string twoPages;
    WriteTiffPages(twoPages, {Page(), second});
    struct Case {
        int id;
        std::string stored;
    };
    const Case cases[] = {{5, OnePageTiff(Page())}, {6, twoPages}};
    for (const Case& c : cases) {
        StoreDocument(c.id, "Letters", c.stored);
        auto form = Form(std::to_string(c.id));
        ASSERT_TRUE(form->imMessWith->HasImage()) << c.id;
        EXPECT_EQ(form->imMessWith->PageCount(), 1) << c.id;
        EXPECT_TRUE(form->imMessWith->Page() == Page()) << c.id;
        // A one-page TIFF is taken as stored.
        if (c.id == 5) {
            // Checked for the single page only: the two-page bytes cannot equal the source of an
            // image that reports one page.
            EXPECT_EQ(form->imMessWith->Source(), c.stored);
        }
        form->btnCancel->click();
    }
}

TEST_F(DocumentEntryTest, TheZoomIsRememberedUnlessThePageIsAtFullSize) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    auto form = Form("5");
    EXPECT_EQ(form->spedZoom->value(), 100);
    form->spedZoom->setValue(150);
    EXPECT_EQ(form->imMessWith->Zoom(), 150);
    // The zoom has to be stored by closing. In the assignment that follows, the new form is built
    // before the old one is destroyed, so anything written by the destructor would come too late
    // to be read.
    form->close();
    form = Form("5");
    EXPECT_EQ(form->spedZoom->value(), 150);
    EXPECT_EQ(form->imMessWith->Zoom(), 150);
    form->btnFullSize->click();
    EXPECT_EQ(form->imMessWith->Zoom(), 100);
    form->close();
    std::string stored;
    // Passing false makes this call read the value into `stored` instead of writing it. Full size
    // has replaced the remembered 150 with 100.
    StoreWindowPositionValue(*form, kArchiveRegistryKey, "Zoom", stored, false, "");
    EXPECT_EQ(stored, "100");
}

TEST_F(DocumentEntryTest, ADisabledFieldIsNeitherShownNorBound) {
    // Index 2 is String 3, as the arrays count from 0. The option is set before the form opens,
    // since the field is hidden and left unbound during set-up.
    DocArchiveOptions().StringDisabled[2] = true;
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    ExecuteOnDataSet("UPDATE \"Document\" SET \"String 3\"='Kept' WHERE \"Document ID\"=5");
    EXPECT_TRUE(Show("5", [&](TformsbDocumentEntry& form) {
        EXPECT_FALSE(form.lucString[2]->isVisible());
        EXPECT_EQ(form.lucString[2]->DataSource(), nullptr);
        EXPECT_FALSE(form.sbStr[2]->isEnabled());
        form.btnSave->click();
    }));
    // String 3 keeps its stored text because no control is bound to it, yet the rebuilt index
    // leaves "Kept" out and holds only the blank for that place.
    EXPECT_EQ(Document(5), (Lines{"|Kept|" + Index("", "Letters")}));
}

TEST_F(DocumentEntryTest, TheFieldsAreLaidOutRowByRow) {
    auto form = Form("");
    // Default options: String 1-5, Integer 1-2, Date 1-2, Logical 1-2.
    EXPECT_EQ(form->lucString[0]->y(), 69);
    EXPECT_EQ(form->lblStr[0]->y(), 73);
    EXPECT_EQ(form->lucInt[0]->y(), 22 * 6 + 47);
    EXPECT_EQ(form->edDate[1]->y(), 22 * 9 + 47);
    EXPECT_EQ(form->ck[1]->y(), 293);
    EXPECT_EQ(form->ck[1]->text(), QStringLiteral("Billed"));
    EXPECT_FALSE(form->ck[2]->isVisible());
    EXPECT_FALSE(form->edStr[0]->isVisible());
    // The eleven default fields fill rows 1 to 11, so the category takes row 12 at 22 * 12 + 47 =
    // 311 and the notes follow in row 13 at 333. Enabling one more field would move both down.
    EXPECT_EQ(form->lucCategory->y(), 311);
    EXPECT_EQ(form->edNotes->y(), 333);
    EXPECT_EQ(form->lblNote->y(), 337);
    EXPECT_EQ(form->sbCat->x(), form->lucCategory->x() + form->lucCategory->width());
    EXPECT_EQ(form->sbCat->y(), form->lucCategory->y());
    EXPECT_TRUE(form->sbCat->isVisible() && form->sbCat->isEnabled());
    EXPECT_EQ(form->sbStr[0]->y(), 69);
    EXPECT_EQ(form->lblStr[0]->text(), QStringLiteral("Customer"));
    EXPECT_EQ(form->pnlEntry->width(), 238);
    EXPECT_TRUE(form->lblDocumentID->isVisible() && form->lblDatescanned->isVisible());
    form->close();
}

// The mark covers 10 to 29 both ways, and each probe is near its middle after the move. For a
// quarter turn clockwise x becomes 399 - y and y becomes the old x, so the mark covers 370 to 389
// across and 10 to 29 down, around (380, 20).
TEST_F(DocumentEntryTest, TurnsAndFlipsMoveTheMark) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    // The 300 x 400 page's 20 x 20 mark at (10, 10) afterwards.
    struct Case {
        // A pointer to member lets the table name an action before any form exists.
        QAction* TformsbDocumentEntry::*action;
        int width, height, x, y;
    };
    for (const Case& c : {Case{&TformsbDocumentEntry::Rotate90, 400, 300, 380, 20},
                          Case{&TformsbDocumentEntry::Rotate180, 300, 400, 280, 380},
                          Case{&TformsbDocumentEntry::Rotate270, 400, 300, 20, 280},
                          Case{&TformsbDocumentEntry::FlipHorizontal, 300, 400, 280, 20},
                          Case{&TformsbDocumentEntry::FlipVertical, 300, 400, 20, 380}}) {
        // A fresh form for each case, so that every turn starts from the stored page and none adds
        // to the one before.
        auto form = Form("5");
        ((*form).*c.action)->trigger();
        const TsbPage& page = form->imMessWith->Page();
        EXPECT_EQ(page.Width, c.width) << c.x << "," << c.y;
        EXPECT_EQ(page.Height, c.height) << c.x << "," << c.y;
        EXPECT_TRUE(IsBlackAt(page, c.x, c.y)) << c.x << "," << c.y;
        // The mark is 20 x 20 = 400 black pixels, and black is a zero bit. The exact count shows
        // that nothing was lost or added besides the mark.
        EXPECT_EQ(CountZeroBits(page), 400u) << c.x << "," << c.y;
        EXPECT_TRUE(form->ImageChanged());
        form->close();
    }
}

TEST_F(DocumentEntryTest, ArbitraryTurnsByTheTypedAngleAndRefusesOtherText) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    auto form = Form("5");
    std::vector<std::string> errors;
    QString caption, label, initial;
    TModalScript script;
    // The first dialog is accepted untouched, so the turn uses the offered 45. The second gets
    // text that is no number, and the message box queued after it belongs to that refusal.
    script.Then("QInputDialog", [&](QWidget& w) {
        auto& dialog = static_cast<QInputDialog&>(w);
        caption = dialog.windowTitle();
        label = dialog.labelText();
        initial = dialog.textValue();
        dialog.accept();
    });
    script.Then("QInputDialog", [](QWidget& w) {
        auto& dialog = static_cast<QInputDialog&>(w);
        dialog.setTextValue(QStringLiteral("abc"));
        dialog.accept();
    });
    script.Then("QMessageBox", Note(errors));
    form->RotateArbitrary->trigger();
    EXPECT_EQ(caption, QStringLiteral("Rotate"));
    EXPECT_EQ(label, QStringLiteral("Rotation Angle"));
    EXPECT_EQ(initial, QStringLiteral("45"));
    // A copy, not a reference: it is compared with the form's page after the refused turn, and a
    // reference would only compare the page with itself.
    const TsbPage turned = form->imMessWith->Page();
    // A turned page needs a box of w * cos + h * sin. At 45 degrees both factors are 1 / sqrt(2),
    // so each side is 700 / 1.414, about 495 pixels. The tolerance of 3 leaves room for rounding.
    const double side = (300 + 400) / std::sqrt(2.0);
    EXPECT_NEAR(turned.Width, side, 3);
    EXPECT_NEAR(turned.Height, side, 3);
    EXPECT_TRUE(form->ImageChanged());
    // The corners are white.
    for (auto [x, y] : {std::pair{0, 0}, {turned.Width - 1, 0}, {0, turned.Height - 1}, {turned.Width - 1, turned.Height - 1}})
        EXPECT_FALSE(IsBlackAt(turned, x, y)) << x << "," << y;

    form->RotateArbitrary->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(errors, Lines{"'abc' is not a valid floating point value"});
    EXPECT_TRUE(form->imMessWith->Page() == turned);
    form->close();
}

TEST_F(DocumentEntryTest, DeskewLevelsLinesDrawnAtThreeDegrees) {
    // Five text-like lines 600 pixels long, 4 pixels thick, rising 3 degrees.
    TsbPage page = TsbPage::Blank(900, 700, TsbPageKind::Bilevel, 200);
    const double slope = std::tan(3.0 * M_PI / 180.0);
    for (int line = 0; line < 5; ++line)
        for (int x = 150; x < 750; ++x)
            for (int t = 0; t < 4; ++t) {
                // Row 0 is the top, so taking the slope away makes the line rise to the right, by
                // about 31 pixels over its 600 columns.
                const int y = 150 + 90 * line - static_cast<int>(std::lround((x - 150) * slope)) + t;
                // Eight pixels share a byte with the leftmost in the high bit, and clearing a bit
                // makes it black. For x = 150 that is byte 18, mask 0x02.
                page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
            }
    StoreDocument(5, "Letters", OnePageTiff(page));
    auto form = Form("5");
    form->Deskew1->trigger();
    ASSERT_TRUE(form->ImageChanged());
    const TsbPage& level = form->imMessWith->Page();
    // The top edge of the first line at its left and right ends.
    int left = -1, right = -1, first = level.Width, last = -1;
    for (int y = 0; y < level.Height; ++y)
        for (int x = 0; x < level.Width; ++x)
            if (IsBlackAt(level, x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    // Also stops the test on a page without black, where first would be the width and last -1,
    // before topAt can return -1 for both ends.
    ASSERT_GT(last - first, 500);
    const auto topAt = [&](int x) {
        for (int y = 0; y < level.Height; ++y)
            if (IsBlackAt(level, x, y)) return y;
        return -1;
    };
    // The five lines span 360 pixels in height, so levelling by 3 degrees shifts their ends
    // sideways by up to 19 pixels. The outermost column may belong to the lowest line; 20 pixels
    // further in, the first line is reached as well.
    left = topAt(first + 20);
    right = topAt(last - 20);
    // The columns compared are last - first - 40 apart. Over roughly 580 columns, 0.2 degrees
    // allows a height difference of about 2 pixels.
    const double angle = std::atan2(std::abs(right - left), last - first - 40) * 180.0 / M_PI;
    EXPECT_LE(angle, 0.2) << left << " " << right;
    form->close();
}

TEST_F(DocumentEntryTest, PrintNeedsTheRightAndGivesOnePage) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document' AND "
                     "\"Action\"='Print'");
    auto form = Form("5");
    form->PrintImage1->trigger();
    ASSERT_EQ(Prompts().log.size(), 1u);
    EXPECT_NE(Prompts().log[0].find("denied"), std::string::npos) << Prompts().log[0];
    // The right is given back while the form stays open, so the next print passes only if the
    // permission is looked up when the command runs and not when the form is set up.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=TRUE WHERE \"Task\"='Document' AND "
                     "\"Action\"='Print'");
    const std::string pdf = Path("page.pdf");
    TModalScript script;
    script.Then("QPrintDialog", PrintToPdf(pdf));
    form->btnPrintImage->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ReadPdf(pdf).Pages(), 1);
    form->close();
}

TEST_F(DocumentEntryTest, SaveWritesTheShownPageAndAppendsToTheFile) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    auto form = Form("5");
    const std::string file = Path("saved.tif");
    const auto save = [&] {
        TModalScript script;
        script.Then("QFileDialog", [&](QWidget& w) {
            auto& dialog = static_cast<QFileDialog&>(w);
            dialog.selectFile(QString::fromStdString(file));
            // accept is a protected slot of QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        form->SaveImage1->trigger();
        EXPECT_TRUE(script.Done());
    };
    save();
    ASSERT_EQ(TiffPageCount(ReadBytes(file)), 1);
    EXPECT_TRUE(ReadTiffPage(ReadBytes(file), 0) == Page());
    // Turning between the two saves makes the pages differ. The second page in the file can then
    // only be the one shown, as document 5 itself still holds the unturned page.
    form->RotateBy(180);
    save();
    ASSERT_EQ(TiffPageCount(ReadBytes(file)), 2);
    EXPECT_TRUE(ReadTiffPage(ReadBytes(file), 1) == RotatePage(Page(), 180));
    form->close();
}

TEST_F(DocumentEntryTest, FullSizeAndFitWidth) {
    StoreDocument(5, "Letters", OnePageTiff(MarkedPage(2000, 2600, 10, 10)));
    auto form = Form("5");
    form->resize(790, 580);
    // Lets the resize reach the layout, so that the viewport has its final width before the zoom
    // is worked out from it.
    QApplication::processEvents();
    form->btnfittowindow->click();
    const int view = form->sbImage->viewport()->width();
    // Zoom is a whole percentage, and one per cent of 2000 pixels is 20. The best fit can thus
    // stay up to 20 pixels short of the view: for a view of 750 it is 37 per cent, or 740 pixels.
    const int shown = 2000 * form->imMessWith->Zoom() / 100;
    EXPECT_LE(shown, view);
    EXPECT_GT(shown, view - 20);  // within one per cent of the page's width
    form->btnFullSize->click();
    EXPECT_EQ(form->imMessWith->Zoom(), 100);
    EXPECT_EQ(form->imMessWith->width(), 2000);
    form->close();
}

TEST_F(DocumentEntryTest, ARefusedImageRowTakesTheWholeStoreBack) {
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    // Created after StoreDocument so that document 5 gets its image row first. The insert trigger
    // hits the new document, the update trigger the turned one.
    for (const char* when : {"INSERT", "UPDATE"})
        ExecuteOnDataSet(std::string("CREATE TRIGGER \"Refuse") + when + "\" BEFORE " + when +
                         " ON \"DocumentImage1\" BEGIN RAISE ERROR CODE 10000 MESSAGE 'Image refused'; END");
    const Lines before = Document(5);
    std::vector<std::string> errors;
    TModalScript errorsScript;
    errorsScript.Then("QMessageBox", Note(errors)).Then("QMessageBox", Note(errors));
    EXPECT_FALSE(Show("", [&](TformsbDocumentEntry& form) {
        Type(*form.lucString[0], "Smith");
        form.btnSave->click();
    }));
    // Only document 5 is left: the new Document row must not outlast its refused image row.
    EXPECT_EQ(Count("Document"), Lines{"1"});
    EXPECT_FALSE(Show("5", [&](TformsbDocumentEntry& form) {
        form.Rotate90->trigger();
        Type(*form.lucString[0], "Smith");
        form.btnSave->click();
    }));
    EXPECT_TRUE(errorsScript.Done());
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors) EXPECT_NE(e.find("Image refused"), std::string::npos) << e;
    // The typed Smith is gone although the refusal came from the other table, so the field changes
    // and the image are stored or dropped together.
    EXPECT_EQ(Document(5), before);
    EXPECT_TRUE(ReadTiffPage(StoredImage(5), 0) == Page());
    EXPECT_EQ(Count("DocumentImage1"), Lines{"1"});
    EXPECT_EQ(CurrentDocumentNumber(), "5");
}

TEST_F(DocumentEntryTest, NothingIsStoredWhileAnotherClientHoldsTheCounter) {
    TORXSession& other = NewSession("HlvSessionOther");
    other.Open();
    TORXTable held(&other);
    held.SetSessionName("HlvSessionOther");
    TORXDatabase& database = DatabaseOf(other, DataSetName());
    database.Open();
    held.SetDatabaseName(DataSetName());
    held.SetTableName("DocumentNumber");
    // Has to be set before the table is opened. While this second session holds DocumentNumber
    // exclusively, the form cannot fetch a number for the new document.
    held.SetExclusive(true);
    held.Open();
    EXPECT_FALSE(Show("", [&](TformsbDocumentEntry& form) {
        Type(*form.lucString[0], "Smith");
        form.btnSave->click();
    }));
    held.Close();
    EXPECT_EQ(Prompts().log, Lines{"message There was a problem retrieving the next Document ID\r\n"
                                   "Please exit Halvo Document Archive and try again."});
    EXPECT_EQ(Count("Document"), Lines{"0"});
    EXPECT_EQ(Count("DocumentImage1"), Lines{"0"});
    EXPECT_TRUE(CurrentDocumentNumber().empty());
}

TEST_F(DocumentEntryTest, TheViewersEditOpensTheForm) {
    // Needed before the viewer's edit command can reach the form.
    InstallDocumentEntry();
    StoreDocument(5, "Letters", OnePageTiff(Page()));
    TformsbDocManager viewer(nullptr, kArchiveRegistryKey);
    viewer.MainBox->setFixedWidth(800);
    viewer.SetUp(ListSql(), false, 0, "", "");
    viewer.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.Loaded(); }, 30000));
    TframeDocImageFrame* frame = viewer.FrameOf(5);
    ASSERT_NE(frame, nullptr);
    // The click picks the document that the edit command will work on, so it must wait until the
    // frames are loaded.
    QTest::mouseClick(frame->MainImage, Qt::LeftButton, {}, frame->MainImage->rect().center());
    std::string shown;
    TModalScript script;
    script.Then("halvo::TformsbDocumentEntry", [&](QWidget& w) {
        auto& form = static_cast<TformsbDocumentEntry&>(w);
        shown = QStringToStoredText(form.edDocId->text());
        form.Rotate180->trigger();
        form.btnSave->click();
    });
    viewer.acEditImage->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(shown, "5");
    EXPECT_TRUE(ReadTiffPage(StoredImage(5), 0) == RotatePage(Page(), 180));
    viewer.close();
}

TEST_F(DocumentEntryTest, ANumberThatIsNoWholeNumberOpensNothing) {
    std::vector<std::string> errors;
    TModalScript script;
    script.Then("QMessageBox", Note(errors));
    // The number ends up in a Where clause, and as SQL this text would match every row. It is
    // refused as a whole, not cut down to the 5, and only the message box is scripted because no
    // form is expected.
    EXPECT_FALSE(ShowDocumentEntry(nullptr, "5 or 1=1", kArchiveRegistryKey));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(errors, Lines{"'5 or 1=1' is not a valid integer value"});
}

}  // namespace
}  // namespace halvo::testing
