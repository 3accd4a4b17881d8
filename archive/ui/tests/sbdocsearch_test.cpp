// The document search panel of the main window against a real data set:
// layout, tab order and the searches it runs on the document list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFocusEvent>
#include <algorithm>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include "hlvmain.h"
#include "list_fixture.h"
#include "modal_script.h"
#include "sblist.h"
#include "sbdatetimeedit.h"
#include "sbdblookupcombo.h"
#include "sbdocsearch.h"
#include "sbedit.h"

namespace halvo::testing {
namespace {

// Each test opens the main window once through Open and then works on two sides of it: the panel's
// controls, which it fills and clicks, and the current list's query and grid, which show what the
// search did. Rows and settings go into the data set before Open, because the window loads its
// settings from there. The hooks are shared outside the fixture, so they are saved and put back
// around each test.
class DocumentSearchTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        if (HasFatalFailure()) return;
        // The copy has to be taken before InstallDocumentSearch, so that TearDown can bring back
        // the hooks as they stood without the panel.
        saved_ = MainHooks();
        InstallDocumentSearch();
    }
    void TearDown() override {
        // The window goes first, while the hooks and the data set it was opened with are still in
        // place. It is null when a test ends before Open.
        if (window_) window_->close();
        window_.reset();
        MainHooks() = saved_;
        ListFixture::TearDown();
    }
    // Triggers the documents action before looking for the panel, so the documents list is the
    // current one when a test starts. The reference returned points into window_ and is good until
    // window_ is reset.
    TsbDocumentSearchPanel& Open() {
        window_ = std::make_unique<TformHlvMain>();
        window_->SetUpWindow(DataSetName());
        window_->show();
        window_->acDocMandocuments->trigger();
        auto* panel = window_->pnlExtraSearch->findChild<TsbDocumentSearchPanel*>();
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    // Column and value go into the statement as they stand, so the value must not contain an
    // apostrophe. Tests that need one write their own INSERT with it doubled.
    void AddDocument(int id, const std::string& column, const std::string& value) {
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"" + column + "\") VALUES (" +
                         std::to_string(id) + ", '" + value + "')");
    }
    // Finds the ID column by its title, so the result does not depend on the column order of the
    // grid. When the title is missing it returns a line of text that matches no expected ID, and
    // the failed comparison then names the reason.
    Lines ListedIds() {
        tsbdbgrid& grid = *window_->CurrentList()->gridList;
        const Lines titles = GridTitles(grid);
        const auto id = std::find(titles.begin(), titles.end(), "Document ID");
        if (id == titles.end()) return {"no Document ID column"};
        return GridColumn(grid, static_cast<int>(id - titles.begin()));
    }
    // Switches fields on or off through the data set's settings, which the
    // main window loads.
    void SetDisabled(const std::string& field, bool disabled) {
        // Any row already stored under this name is removed first, so that the value written next
        // is not competing with an earlier one. For "String 1" the setting's name is "String 1
        // Disabled".
        ExecuteOnDataSet("DELETE FROM \"Settings\" WHERE \"Setting\"='" + field + " Disabled'");
        Setting(field + " Disabled", disabled ? "True" : "False");
    }
    // Covers the numbered user fields and the notes. Category, scan date and the search over all
    // fields are not switched here; they are part of the default layout already.
    void EnableAll() {
        for (std::int32_t i = 0; i < kUserFieldCount; ++i) SetDisabled(UserFieldColumn(i), false);
        SetDisabled("Notes", false);
    }
    // The position is relative to the widget's parent, so the expected points do not change with
    // the window's place on the screen.
    static QPoint At(QWidget* w) { return w->pos(); }

    // Owns the window, and with it the panel and lists that the tests hold by reference or plain
    // pointer.
    std::unique_ptr<TformHlvMain> window_;
    TsbMainHooks saved_;
};

// A slot is label x, control x and top. Slots are numbered from 1, left to right and then down, 21
// pixels a row: slot 16 has (16 - 1) / 3 = 5 full rows above it and none to its left, so its top
// is 4 + 5 * 21 = 109 in the first column.
TEST(SearchSlots, TheGridHasThreeColumnsOfEightRows) {
    const TSearchSlot first;
    EXPECT_EQ(NextSearchSlot(1, first), first);
    EXPECT_EQ(NextSearchSlot(2, first), (TSearchSlot{251, 356, 4}));
    EXPECT_EQ(NextSearchSlot(3, first), (TSearchSlot{494, 599, 4}));
    EXPECT_EQ(NextSearchSlot(4, first), (TSearchSlot{6, 111, 25}));
    EXPECT_EQ(NextSearchSlot(16, first), (TSearchSlot{6, 111, 109}));
    const TSearchSlot last = NextSearchSlot(24, first);
    EXPECT_EQ(last, (TSearchSlot{494, 599, 151}));
    // A number outside 1 to 24 gives back the slot passed in, so a caller keeps its last position
    // instead of leaving the grid.
    EXPECT_EQ(NextSearchSlot(25, last), last);
    EXPECT_EQ(NextSearchSlot(0, last), last);
}

TEST_F(DocumentSearchTest, DefaultOptionsFillSixteenSlots) {
    TsbDocumentSearchPanel& p = Open();
    EXPECT_TRUE(window_->pnlExtraSearch->isVisible());
    // Labels sit 4 pixels below the top of their slot. The first label stands at x 8, while a
    // label that is moved into the first slot gets the slot's own x of 6.
    EXPECT_EQ(At(p.lblStr[0]), QPoint(8, 8));
    EXPECT_EQ(At(p.lucString[0]), QPoint(111, 4));
    EXPECT_EQ(p.lblStr[0]->text(), QStringLiteral("Customer"));
    EXPECT_EQ(At(p.sbStr[0]), QPoint(p.lucString[0]->x() + p.lucString[0]->width(), 4));
    EXPECT_EQ(At(p.lucString[1]), QPoint(356, 4));
    // Five strings come first, so the first integer is in slot 6: second row, third column, top 4
    // + 21 = 25.
    EXPECT_EQ(At(p.lucInt[0]), QPoint(599, 25));   // slot 6
    EXPECT_EQ(At(p.edDate[0]), QPoint(356, 46));   // slot 8
    EXPECT_EQ(At(p.ck[0]), QPoint(111, 71));       // slot 10: control column, label's top
    EXPECT_EQ(At(p.ck[1]), QPoint(356, 71));
    EXPECT_EQ(At(p.lblNotes), QPoint(494, 71));    // slot 12
    EXPECT_EQ(At(p.edNotes), QPoint(599, 67));
    EXPECT_EQ(At(p.lucCategory), QPoint(111, 88));  // 13
    EXPECT_EQ(At(p.edDateScanned), QPoint(356, 88));
    EXPECT_EQ(At(p.edSearchAll), QPoint(599, 88));
    // The button takes the slot after the last field, here 16, and sits 2 pixels below its top:
    // 109 + 2 = 111.
    EXPECT_EQ(At(p.btnSearch), QPoint(111, 111));
    EXPECT_EQ(At(p.btnCancel), QPoint(111 + p.btnSearch->width() + 4, 111));
    EXPECT_FALSE(p.btnCancel->isVisible());
    // The panel's height follows the button: its top at 111 plus 22 gives 133. The same sum gives
    // 175 with every field on and 112 with one default field off.
    EXPECT_EQ(window_->pnlExtraSearch->height(), 133);
    // String labels are numbered across both kinds of control: lblStr[5] belongs to edStr[0], the
    // sixth string, so both must be hidden together.
    for (QWidget* hidden : {static_cast<QWidget*>(p.edStr[0]), static_cast<QWidget*>(p.lucInt[2]),
                            static_cast<QWidget*>(p.edDate[2]), static_cast<QWidget*>(p.ck[2]),
                            static_cast<QWidget*>(p.lblStr[5]), static_cast<QWidget*>(p.sbInt[2])})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    EXPECT_EQ(p.lucString[0]->height(), 20);
    EXPECT_EQ(p.sbStr[0]->toolTip(), QStringLiteral("F6 Search"));
}

TEST_F(DocumentSearchTest, EveryFieldEnabledFillsAllSlots) {
    EnableAll();
    TsbDocumentSearchPanel& p = Open();
    // With everything on, the button lands in slot 24, the last one the grid has, at 151 + 2. One
    // more field would find no slot of its own.
    EXPECT_EQ(At(p.btnSearch), QPoint(599, 153));
    EXPECT_EQ(window_->pnlExtraSearch->height(), 175);
    EXPECT_EQ(At(p.edSearchAll), QPoint(356, 151));
    EXPECT_TRUE(p.edStr[4]->isVisible());
    // The tab order.
    std::vector<QWidget*> expected;
    for (auto* w : p.lucString) expected.push_back(w);
    for (auto* w : p.edStr) expected.push_back(w);
    for (auto* w : p.lucInt) expected.push_back(w);
    for (auto* w : p.edDate) expected.push_back(w);
    for (auto* w : p.ck) expected.push_back(w);
    // From here the tab order departs from the layout: the button comes right after the category
    // and before the notes, although it is drawn last.
    expected.insert(expected.end(), {p.lucCategory, p.btnSearch, p.edNotes, p.edDateScanned, p.edSearchAll});
    // Inner widgets, such as the line edit of a combo, are in the focus chain too, so the walk
    // skips whatever is not a direct child of pnlExtraSearch. A direct child that came between two
    // expected controls would fail the check.
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QWidget* next = expected[i - 1]->nextInFocusChain();
        while (next != nullptr && next->parentWidget() != window_->pnlExtraSearch)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i]) << expected[i - 1]->objectName().toStdString();
    }
}

// Slots are handed out to enabled fields only, so switching one off moves the later ones up by one
// and leaves no gap. The button moves from slot 16 to 15, one row higher, and the panel shrinks by
// 21 pixels.
TEST_F(DocumentSearchTest, ADisabledStringOneGivesItsSlotToTheNext) {
    SetDisabled("String 1", true);
    TsbDocumentSearchPanel& p = Open();
    EXPECT_FALSE(p.lucString[0]->isVisible());
    EXPECT_EQ(At(p.lblStr[1]), QPoint(6, 8));
    EXPECT_EQ(At(p.lucString[1]), QPoint(111, 4));
    EXPECT_EQ(window_->pnlExtraSearch->height(), 112);  // "Apply" in slot 15
}

TEST_F(DocumentSearchTest, ApplyPutsTheConditionIntoTheListAndReopensOnlyOnChange) {
    AddDocument(1, "String 1", "Smith");
    AddDocument(2, "String 1", "Jones");
    ExecuteOnDataSet("UPDATE \"Document\" SET \"Logical 2\"=TRUE WHERE \"Document ID\"=1");
    TsbDocumentSearchPanel& p = Open();
    TFormsbList* list = window_->CurrentList();
    ASSERT_NE(list, nullptr);
    std::int32_t requests = 0;
    Module().hlvSessionMain->SetRemoteTrace(true);
    // Set after Open, so that the requests of opening the window are not counted. The handler
    // refers to a local variable and therefore has to be removed before the test returns.
    Module().hlvSessionMain->OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace&) { ++requests; };

    p.lucString[0]->setEditText(QStringLiteral("Smith"));
    p.ck[1]->setChecked(true);
    // Filled fields are joined with "and"; empty ones add nothing. Text is quoted, while a ticked
    // box becomes a comparison with True.
    EXPECT_EQ(p.BuildDocumentFilter(), "Where \"String 1\"='Smith' and \"Logical 2\"=True");
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    Lines sql = list->tblQuery->SQL().Lines();
    // The condition is a single line just before the Order By line, which has to stay last for the
    // statement to be valid.
    EXPECT_EQ(sql[sql.size() - 2], "Where \"String 1\"='Smith' and \"Logical 2\"=True");
    EXPECT_EQ(sql.back(), "Order By \"Document ID\" ");
    EXPECT_EQ(ListedIds(), Lines{"1"});
    // This also proves that the counter works; without it the checks for zero requests below would
    // mean nothing.
    EXPECT_GT(requests, 0);

    // The same condition again sends nothing.
    requests = 0;
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_EQ(requests, 0);

    // All fields empty: the condition line goes and every document shows.
    p.lucString[0]->setEditText(QString());
    // An unticked box means no condition, not a search for False. Otherwise document 1, whose
    // "Logical 2" is TRUE, would be missing from the list below.
    p.ck[1]->setChecked(false);
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    sql = list->tblQuery->SQL().Lines();
    EXPECT_EQ(sql.back(), "Order By \"Document ID\" ");
    EXPECT_EQ(sql[sql.size() - 2].rfind("Where", 0), std::string::npos);
    EXPECT_EQ(ListedIds(), (Lines{"1", "2"}));

    // A refused value keeps the list's condition.
    Prompts().log.clear();
    // The text must be refused as a whole. Taking the leading 1, or passing the text on, would
    // change the condition; instead a message appears and neither the query nor the server sees
    // anything of it.
    p.lucInt[0]->setEditText(QStringLiteral("1 or 1=1"));
    requests = 0;
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_EQ(requests, 0);
    ASSERT_FALSE(Prompts().log.empty());
    EXPECT_NE(Prompts().log.back().find("'1 or 1=1' is not a valid integer value"), std::string::npos);
    EXPECT_EQ(list->tblQuery->SQL().Lines(), sql);
    Module().hlvSessionMain->OnRemoteTrace = nullptr;
}

TEST_F(DocumentSearchTest, DatesAndNumbersSearchByValue) {
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Integer 1\", \"Date 1\") VALUES "
                     "(5, 42, Date '2024-03-05')");
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Integer 1\") VALUES (6, 43)");
    TsbDocumentSearchPanel& p = Open();
    p.lucInt[0]->setEditText(QStringLiteral("42"));
    EXPECT_EQ(p.BuildDocumentFilter(), "Where \"Integer 1\"=42");
    p.lucInt[0]->setEditText(QString());
    // The date is typed in the short format of the running locale, so the test does not depend on
    // regional settings. The filter must turn it into a year-month-day literal, which is the same
    // everywhere.
    p.edDate[0]->setText(QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat));
    EXPECT_EQ(p.BuildDocumentFilter(), "Where \"Date 1\"=Date '2024-03-05'");
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_EQ(ListedIds(), Lines{"5"});
}

TEST_F(DocumentSearchTest, TypedTextFindsExactlyItsDocument) {
    SetDisabled("String 6", false);
    // Quotes, a backslash, a comment mark and the wildcards % and _ must all be matched as plain
    // characters. Document 201 with '50 pct' is there to be found by mistake if the % in "50%"
    // worked as a wildcard.
    const std::string values[] = {"O'Brien", "D`Arcy", "50%", "a_b", "C:\\x", "a\"b", "--", "'; drop table Document"};
    const auto quoted = [](const std::string& v) {
        std::string q;
        for (char c : v) q += c == '\'' ? std::string("''") : std::string(1, c);
        return "'" + q + "'";
    };
    int id = 100;
    for (const std::string& v : values)  // "String 1" and "String 6" hold 20 characters
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"String 1\", \"String 6\", \"Notes\") VALUES (" +
                         std::to_string(id++) + ", " + quoted(v.substr(0, 20)) + ", " + quoted(v.substr(0, 20)) + ", " +
                         quoted(v) + ")");
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"String 1\") VALUES (201, '50 pct')");
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"String 6\") VALUES (202, 'O`Brien')");
    TsbDocumentSearchPanel& p = Open();
    // The numbering starts again at 100 to follow the order of the inserts: "50%" is the third
    // value and must find document 102 alone.
    id = 100;
    for (const std::string& v : values) {
        const std::string expected = std::to_string(id++);
        for (int field = 0; field < 3; ++field) {
            // All three fields are emptied on each pass, because conditions are joined with "and"
            // and a leftover one would narrow the next search.
            p.lucString[0]->setEditText(QString());
            p.edStr[0]->clear();
            p.edNotes->clear();
            if (field == 0) p.lucString[0]->setEditText(QString::fromLatin1(v.substr(0, 20)));
            // setText bypasses key handling, so the apostrophe reaches the filter unchanged and
            // finds document 100. The typed keys further down give a back-quote and find 202
            // instead.
            if (field == 1) p.edStr[0]->setText(QString::fromLatin1(v.substr(0, 20)));
            if (field == 2) p.edNotes->setText(QString::fromLatin1(v));
            QTest::mouseClick(p.btnSearch, Qt::LeftButton);
            EXPECT_EQ(ListedIds(), Lines{expected}) << v << " in field " << field;
        }
    }
    // An apostrophe typed into the edit becomes a back-quote; the free-text
    // combo keeps it.
    p.edNotes->clear();
    p.edStr[0]->clear();
    p.edStr[0]->setFocus();
    QTest::keyClicks(p.edStr[0], QStringLiteral("O'Brien"));
    EXPECT_EQ(p.edStr[0]->text(), QStringLiteral("O`Brien"));
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_EQ(ListedIds(), Lines{"202"});
    p.edStr[0]->clear();
    p.lucString[0]->setEditText(QStringLiteral("O'Brien"));
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_EQ(ListedIds(), Lines{"100"});
}

// The right to view a category is separate from the right to view documents. Staff may open both
// lists but not "Tax", and the panel must treat that category as if it did not exist, with the
// same message as for an unknown code.
TEST_F(DocumentSearchTest, ACategoryDeniedToViewIsFoundNeitherByTypingNorByF6) {
    ExecuteOnDataSet("INSERT INTO \"Group\" (\"Group\") VALUES ('Staff')");
    ExecuteOnDataSet("UPDATE \"User\" SET \"Group\"='Staff' WHERE \"User Code\"='ADMIN'");
    SetCurrentLoginGroups("Staff");
    for (const char* task : {"Document", "Category"}) Allow(task, "View", "Staff", true);
    for (const char* name : {"Tax", "Letters"})
        ExecuteOnDataSet(std::string("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\", \"Inactive\") "
                                     "VALUES ('") + name + "', 'Document', FALSE)");
    Allow("Document Tax", "View", "Staff", false);
    Allow("Document Letters", "View", "Staff", true);
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\") VALUES (1, 'Tax')");
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\") VALUES (2, 'Letters')");
    TsbDocumentSearchPanel& p = Open();
    const Lines notFound{"message Code Tax not found."};

    // Typed and applied, in any letter case: refused, the list unchanged.
    for (const QString& typed : {QStringLiteral("Tax"), QStringLiteral("tAX")}) {
        Prompts().log.clear();
        const Lines before = window_->CurrentList()->tblQuery->SQL().Lines();
        p.lucCategory->setEditText(typed);
        QTest::mouseClick(p.btnSearch, Qt::LeftButton);
        EXPECT_EQ(Prompts().log.size(), 1u) << typed.toStdString();
        // EXPECT_EQ does not stop the test, so the log is checked again before back(), which must
        // not be called on an empty container.
        if (!Prompts().log.empty()) {
            EXPECT_EQ(Prompts().log.back(), "message Code " + typed.toStdString() + " not found.");
        }
        // The refused text is cleared from the combo, so a second click would not search for it
        // again.
        EXPECT_EQ(p.lucCategory->Text(), "");
        EXPECT_EQ(window_->CurrentList()->tblQuery->SQL().Lines(), before);
        const Lines listed = ListedIds();
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "1"), 0);
    }

    // Typed and left: refused on leaving.
    Prompts().log.clear();
    p.lucCategory->setFocus();
    QTest::keyClicks(p.lucCategory, QStringLiteral("Tax"));
    // The drop-down the typing opened closes; then Tab to the next control
    // (sent: the offscreen window may not be active).
    p.lucCategory->hidePopup();
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(p.lucCategory, &leave);
    EXPECT_EQ(Prompts().log, notFound);
    EXPECT_EQ(p.lucCategory->Text(), "");

    // A listed category is searched, in its own spelling.
    Prompts().log.clear();
    p.lucCategory->setEditText(QStringLiteral("letters"));
    QTest::mouseClick(p.btnSearch, Qt::LeftButton);
    EXPECT_TRUE(Prompts().log.empty());
    EXPECT_EQ(p.lucCategory->Text(), "Letters");
    EXPECT_EQ(ListedIds(), Lines{"2"});

    // F6 lists the categories the user may view.
    Lines offered;
    // The script is set up before F6 is pressed, because the list has to be read and closed while
    // the key press is still being handled. If the title is not found, offered stays empty and the
    // last check fails.
    TModalScript script;
    script.Then("halvo::TFormsbList", [&](QWidget& w) {
        auto& list = static_cast<TFormsbList&>(w);
        const Lines titles = GridTitles(*list.gridList);
        const auto name = std::find(titles.begin(), titles.end(), "Category Name");
        if (name != titles.end()) offered = GridColumn(*list.gridList, static_cast<int>(name - titles.begin()));
        Click(w, "btnClose");
    });
    p.lucCategory->setFocus();
    QTest::keyClick(p.lucCategory, Qt::Key_F6);
    EXPECT_TRUE(script.Done());
    FlushDeletes();
    EXPECT_EQ(offered, Lines{"Letters"});
}

TEST_F(DocumentSearchTest, OneClickOnApplyAppliesWhileTheTypedDropDownIsOpen) {
    for (const char* key : {"Jones", "Smith"})
        ExecuteOnDataSet(std::string("INSERT INTO \"String1\" (\"String 1\") VALUES ('") + key + "')");
    AddDocument(1, "String 1", "Smith");
    AddDocument(2, "String 1", "Jones");
    TsbDocumentSearchPanel& p = Open();
    QTest::qWait(0);
    // Typing starts once the window has finished its background work, so that the lookups and the
    // click do not run into the loading of the list.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 20000);
    QApplication::setActiveWindow(window_.get());
    tsbdblookupCombo* combo = p.lucString[0];
    combo->setFocus();
    QTest::keyClicks(combo, QStringLiteral("Jo"));
    // The combo completes "Jo" to the first matching key, so the search below runs on "Jones"
    // although two letters were typed.
    EXPECT_EQ(combo->Text(), "Jones");
    // The typing opened the drop-down, a popup.
    ASSERT_TRUE(combo->view()->isVisible());
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    // One click on "Apply" as the window system brings it: to the window at
    // the button's place, while the popup is open.
    QWindow* handle = window_->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at = handle->mapFromGlobal(p.btnSearch->mapToGlobal(p.btnSearch->rect().center()));
    // The click goes to the native window and not to the button widget. Sent to the button
    // directly, it would bypass the popup, and the test would pass even if the popup swallowed the
    // first click.
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(p.btnSearch->isDown());
    EXPECT_EQ(ListedIds(), Lines{"2"});
    // The button took the window's focus as a click gives it.
    EXPECT_EQ(window_->focusWidget(), p.btnSearch);
}

TEST_F(DocumentSearchTest, TheTypedCategoryListLeavesApplyInViewAndOneClickThereApplies) {
    const char* const categories[] = {"Income", "Insurance", "Invoices", "Inventory", "Investments", "Letters", "Tax"};
    for (const char* name : categories) {
        ExecuteOnDataSet(std::string("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\", \"Inactive\") "
                                     "VALUES ('") + name + "', 'Document', FALSE)");
        Allow(std::string("Document ") + name, "View", "Administrators", true);
    }
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\") VALUES (1, 'Tax')");
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\") VALUES (2, 'Invoices')");
    TsbDocumentSearchPanel& p = Open();
    QTest::qWait(0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 20000);
    QApplication::setActiveWindow(window_.get());
    tsbdblookupCombo* combo = p.lucCategory;
    const auto screenRect = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    // Apply lies right under the combo.
    ASSERT_LT(screenRect(p.btnSearch).top() - screenRect(combo).bottom(), 10);

    // Typed, the list opens with rows to choose from and Apply in view.
    combo->setFocus();
    QTest::keyClicks(combo, QStringLiteral("Inv"));
    // Three categories begin with "Inv"; the first in alphabetical order is taken. The "o" typed
    // later replaces the completed part, and "Invo" leaves only "Invoices".
    EXPECT_EQ(combo->Text(), "Inventory");
    ASSERT_TRUE(combo->view()->isVisible());
    // The view's parent is the popup's own top-level frame, so its geometry is in screen
    // coordinates and can be compared with screenRect.
    QWidget* list = combo->view()->parentWidget();
    EXPECT_FALSE(list->geometry().intersects(screenRect(p.btnSearch)));
    // Keeping clear of the button must not squeeze the list to nothing: at least three rows have
    // to fit.
    EXPECT_GE(combo->view()->viewport()->height(), 3 * static_cast<QTableView*>(combo->view())->rowHeight(0));
    // One click on Apply's place, through the window, while the list is
    // open: the list closes and Apply applies.
    QTest::keyClicks(combo, QStringLiteral("o"));
    EXPECT_EQ(combo->Text(), "Invoices");
    ASSERT_TRUE(combo->view()->isVisible());
    EXPECT_FALSE(list->geometry().intersects(screenRect(p.btnSearch)));
    QWindow* handle = window_->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at = handle->mapFromGlobal(p.btnSearch->mapToGlobal(p.btnSearch->rect().center()));
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(window_->focusWidget(), p.btnSearch);
    EXPECT_EQ(ListedIds(), Lines{"2"});

    // Tab while the list is open closes it and goes on to the next control.
    QWidget* next = combo->nextInFocusChain();
    // Works out where Tab should go by Qt's own conditions: visible, enabled, accepting Tab, no
    // focus proxy, and not a part of the combo itself. The chain is a ring, so the search stops
    // when it is back at the combo.
    while (next != combo && (combo->isAncestorOf(next) || next->focusProxy() != nullptr || !next->isVisible() ||
                             !next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    combo->setFocus();
    combo->lineEdit()->clear();
    QTest::keyClicks(combo, QStringLiteral("Le"));
    ASSERT_TRUE(combo->view()->isVisible());
    // The key is sent to the view, because an open popup receives the keyboard. It has to accept
    // the completed "Letters", close, and pass the focus on in one step.
    QTest::keyClick(combo->view(), Qt::Key_Tab);
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(combo->Text(), "Letters");
    EXPECT_EQ(window_->focusWidget(), next);
}

// The panel stays filled while another list is current. Applying then must change neither that
// list, whose table lacks the document fields, nor the documents list in the background.
TEST_F(DocumentSearchTest, AnotherListIsLeftAlone) {
    TsbDocumentSearchPanel& p = Open();
    TFormsbList* documents = window_->CurrentList();
    const Lines before = documents->tblQuery->SQL().Lines();
    QTest::qWait(0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 20000);
    window_->acDocManCategories->trigger();
    ASSERT_NE(window_->CurrentList(), documents);
    const Lines categories = window_->CurrentList()->tblQuery->SQL().Lines();
    p.lucString[0]->setEditText(QStringLiteral("x"));
    // Called directly and not through the button, so the check holds for the method itself,
    // whatever state the button is in.
    p.ApplyDocumentFilter();
    EXPECT_EQ(window_->CurrentList()->tblQuery->SQL().Lines(), categories);
    EXPECT_EQ(documents->tblQuery->SQL().Lines(), before);
}

}  // namespace
}  // namespace halvo::testing
