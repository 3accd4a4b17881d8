// The lookup combo on a data set of the archive's test server: its set-up,
// the search list (F6), new and edit through a dispatcher module of the
// test's own (F8, F9), and its focus bookkeeping.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <memory>

#include "dbfw_datalink.h"
#include "list_fixture.h"
#include "sbdatasource.h"
#include "sbtable.h"
#include "sbdblookupcombo.h"
#include "sbquery.h"
#include "setuplookups.h"
#include "sblookupsearchbutton.h"

namespace halvo::testing {
namespace {

TEST(LookupComboTest, TheHintMarkerIsAddedOnceAndRemovedWhole) {
    tsbdblookupCombo combo;
    EXPECT_FALSE(combo.DoLookupNewEdit());
    EXPECT_TRUE(combo.AutoChangeApostrophe());
    EXPECT_TRUE(combo.AllowClearKey());
    EXPECT_TRUE(combo.ShowLines() && combo.ShowTitles() && combo.AutoDropDown());
    combo.setToolTip("Customer");
    combo.SetDoLookupNewEdit(true);
    // Switching on twice must leave one marker, or switching off would leave a rest behind. The
    // last lines start from a tool tip that is nothing but the marker, which is not doubled
    // either.
    combo.SetDoLookupNewEdit(true);
    EXPECT_EQ(combo.toolTip().toStdString(), std::string("Customer") + kLookupNewEditHint);
    combo.SetDoLookupNewEdit(false);
    EXPECT_EQ(combo.toolTip(), QStringLiteral("Customer"));
    combo.setToolTip(QString::fromLatin1(kLookupNewEditHint));
    combo.SetDoLookupNewEdit(true);
    EXPECT_EQ(combo.toolTip(), QString::fromLatin1(kLookupNewEditHint));
}

// Records each call and, for a new row, inserts it by SQL.
class RecordingDispatcher : public TsbEntryDispatcher {
public:
    // Called when a new row is asked for and answer is not empty. A test that expects such a call
    // has to set it first, as calling an empty std::function throws.
    std::function<void(const std::string&)> insert;
    std::vector<std::string> calls;
    QObject* sender = nullptr;
    // The key the entry form is taken to have returned; empty stands for a cancelled form.
    std::string answer;

    std::string EditOrNewRecord(QObject* s, dbfw::DataSet* theTable, bool boNew, bool boAll,
                                const std::string& sTheTableName, const std::string& sField,
                                const std::string& sEntryForm, const std::string& sTheKey, const std::string& sDefault,
                                const std::vector<std::string>& theDefList) override {
        sender = s;
        calls.push_back(std::string(theTable == nullptr ? "null" : "table") + "|" + (boNew ? "new" : "edit") + "|" +
                        (boAll ? "all" : "one") + "|" + sTheTableName + "|" + sField + "|" + sEntryForm + "|" +
                        sTheKey + "|" + sDefault + "|" + std::to_string(theDefList.size()));
        // The row is stored before the key is returned, because the combo then reopens its query
        // and looks for that key.
        if (boNew && !answer.empty()) insert(answer);
        return answer;
    }
    void DeleteRecord(QObject*, dbfw::DataSet*, const std::string&, const std::string&, std::string&) override {}
    void SetEntryDatabase(const std::string&) override {}
};

class LookupComboServerTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here, or the inserts would run without a database.
        if (HasFatalFailure()) return;
        LoadArchiveOptions(Module(), DocArchiveOptions());
        // The keys go in out of order, so a list that shows Adams, Jones, Smith owes its order to
        // the lookup query and not to the inserts.
        for (const char* key : {"Smith", "Adams", "Jones"})
            ExecuteOnDataSet(std::string("INSERT INTO \"String1\" (\"String 1\", \"Description\") VALUES ('") + key +
                             "', 'about " + key + "')");
        lookup_.SetDatabaseName(DataSetName());
    }
    void TearDown() override {
        // The tests register dispatchers that are locals of the test body and are gone by now, so
        // the pointer is cleared first. The query closes before the base class takes its database
        // down.
        SetEntryDispatcher(nullptr);
        lookup_.Close();
        ListFixture::TearDown();
    }
    void Setup(tsbdblookupCombo& combo) {
        SetupLookupCombo(combo, lookup_, "String 1", false, true, "Customer", "String1");
        // Comes after the set-up so that the test's own database has the last word over whatever
        // name the set-up puts in.
        combo.LookupTabledatabaseName = DataSetName();
    }

    tSBquery lookup_;
};

TEST_F(LookupComboServerTest, SetUpAndSearchPutTheChosenKeyIntoTheField) {
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\") VALUES (1)");
    tsbtable documents;
    documents.SetDatabaseName(DataSetName());
    documents.SetTableName("Document");
    documents.Open();
    tsbdatasource source;
    source.SetDataSet(&documents);

    tsbdblookupCombo combo;
    combo.SetDataSource(&source);
    combo.SetDataField("String 1");
    Setup(combo);
    EXPECT_EQ(lookup_.SQL().Lines(), LookupComboSql("String1", "String 1"));
    EXPECT_EQ(combo.DropDownWidth(), 350);
    EXPECT_EQ(combo.Selected().size(), 2u);
    EXPECT_EQ(combo.LocateFieldDefault, "String 1");
    EXPECT_EQ(combo.LocateReturnField, "String 1");
    EXPECT_TRUE(combo.DoLookupNewEdit());

    tsbdblookupCombo extended;
    tSBquery other;
    other.SetDatabaseName(DataSetName());
    // The fourth argument picks the extended list: five columns and a width of 550, where the
    // plain one above has two and 350. The same combo is then set up again for categories and
    // returns to 350, so a new set-up replaces the old width.
    SetupLookupCombo(extended, other, "Integer 1", true, false, "Shelf", "Integer1");
    EXPECT_EQ(other.SQL().Lines(), LookupComboSql("Integer1", "Integer 1"));
    EXPECT_EQ(extended.DropDownWidth(), 550);
    EXPECT_EQ(extended.Selected().size(), 5u);
    tSBquery categories;
    categories.SetDatabaseName(DataSetName());
    SetupCategoryCombo(extended, categories, kDocumentCategoryType);
    EXPECT_EQ(categories.SQL().Lines(), CategoryLookupSql("Document"));
    EXPECT_EQ(extended.CustString, "Document");
    EXPECT_EQ(extended.LookupTableName, "Category");
    EXPECT_EQ(extended.DropDownWidth(), 350);

    // The drop-down lists the active keys in order, with their titles.
    combo.LoadRows();
    EXPECT_EQ(combo.Rows()->rowCount(), 3);
    EXPECT_EQ(combo.Rows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Customer"));
    EXPECT_EQ(combo.Rows()->Cell(0, 0), QStringLiteral("Adams"));

    // The document must be in edit state before the search, as the chosen key is written into its
    // field.
    documents.Edit();
    int closed = 0;
    combo.OnCloseLocateDialog = [&](tsbdblookupCombo&) { ++closed; };
    TModalScript script;
    script.Then("halvo::TFormsbList", [&](QWidget& w) {
        auto& list = static_cast<TFormsbList&>(w);
        EXPECT_EQ(list.windowTitle(), QStringLiteral("Customer List"));
        EXPECT_EQ(GridColumn(*list.gridList, 0).front(), "Adams");
        // The list shows Adams, Jones, Smith, so row 2 is Smith, the key expected in the combo
        // and, after the post, in the stored document.
        list.gridList->setCurrentIndex(list.gridList->model()->index(2, 0));
        Click(w, "btnSelect");
    });
    QTest::keyClick(&combo, Qt::Key_F6);
    EXPECT_TRUE(script.Done());
    FlushDeletes();
    EXPECT_EQ(combo.Text(), "Smith");
    EXPECT_EQ(closed, 1);
    documents.Post();
    EXPECT_EQ(Rows(DataSetName(), "Select \"String 1\" from Document"), Lines{"Smith"});

    // Cancel hands back nothing; a read-only combo does not search.
    TModalScript cancel;
    cancel.Then("halvo::TFormsbList", [](QWidget& w) { Click(w, "btnClose"); });
    EXPECT_EQ(ShowLookupList(nullptr, nullptr, "String1", DataSetName(), true, ""), "");
    EXPECT_TRUE(cancel.Done());
    FlushDeletes();
    combo.SetReadOnly(true);
    // No script is waiting here: a read-only combo opens no list, and the count of closed lists
    // stays at one.
    combo.SearchLookup(true, "");
    EXPECT_EQ(closed, 1);
    combo.SetReadOnly(false);

    // Missing or closed lookup tables.
    std::vector<std::string> texts;
    TModalScript missing;
    missing.Then("QMessageBox", Note(texts)).Then("QMessageBox", Note(texts));
    // Two different faults are produced in turn: the query is still attached but closed, then no
    // query is attached at all. Each has a message of its own, and the order of the texts tells
    // them apart.
    lookup_.Close();
    combo.SearchLookup(true, "");
    combo.SetLookupTable(nullptr);
    combo.SearchLookup(true, "");
    EXPECT_TRUE(missing.Done());
    EXPECT_EQ(texts, (Lines{kLookupTableNotActive, kNoLookupTableSearch}));
    combo.SetDataSource(nullptr);
}

TEST_F(LookupComboServerTest, NewAndEditGoThroughTheDispatcher) {
    RecordingDispatcher dispatcher;
    dispatcher.insert = [&](const std::string& key) {
        ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('" + key + "')");
    };
    // Registered before Setup, because a combo set up without a dispatcher has none to call, as
    // the end of this test shows.
    SetEntryDispatcher(&dispatcher);
    tsbdblookupCombo combo;
    Setup(combo);
    int after = 0;
    combo.OnAfterLookupEditNew = [&](tsbdblookupCombo&) { ++after; };

    // F8 on an empty combo: the new key is in the reopened query and shown.
    dispatcher.answer = "Brown";
    QTest::keyClick(&combo, Qt::Key_F8);
    // The parts are, in order, the table pointer, new or edit, all or one, table, field, entry
    // form, key, default and the size of the list. On an empty combo the key and default are
    // empty, which leaves the two blank parts before the 0.
    EXPECT_EQ(dispatcher.calls, Lines{"null|new|one|String1|String 1|String1|||0"});
    EXPECT_EQ(dispatcher.sender, &combo);
    EXPECT_EQ(combo.Text(), "Brown");
    EXPECT_EQ(lookup_.FieldByName("String 1").AsString(), "Brown");
    EXPECT_EQ(after, 1);

    // A cancelled entry form changes nothing.
    dispatcher.answer.clear();
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_EQ(combo.Text(), "Brown");
    EXPECT_EQ(after, 1);

    // F9: the found key (exact letter case) is edited.
    dispatcher.calls.clear();
    combo.SetText("Jones");
    dispatcher.answer = "Jones";
    QTest::keyClick(&combo, Qt::Key_F9);
    EXPECT_EQ(dispatcher.calls, Lines{"null|edit|one|String1|String 1|String1|Jones||0"});
    EXPECT_EQ(after, 2);
    dispatcher.calls.clear();
    combo.SetText("");
    // An empty combo has no record to edit, so F9 neither calls the dispatcher nor shows a
    // message.
    QTest::keyClick(&combo, Qt::Key_F9);
    EXPECT_TRUE(dispatcher.calls.empty());

    std::vector<std::string> texts;
    TModalScript script;
    // Four messages for four key presses: an unknown key, a known key in the wrong letter case, no
    // handler, and no table name. The handler is still missing at the fourth, yet the text is
    // about the name, so the name is checked before the handler.
    for (int i = 0; i < 4; ++i) script.Then("QMessageBox", Note(texts));
    combo.SetText("ZZ");
    QTest::keyClick(&combo, Qt::Key_F9);
    combo.SetText("jones");
    QTest::keyClick(&combo, Qt::Key_F9);
    combo.OnNewEditExecuteEvent = nullptr;
    QTest::keyClick(&combo, Qt::Key_F8);
    combo.LookupTableName.clear();
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"Code ZZ not found.", "Code jones not found.", kNoLookupTable, kNoLookupTableName}));
    EXPECT_TRUE(dispatcher.calls.empty());

    // Archive's stand-in opens nothing and leaves the combo as it was.
    TsbEntryDispatcherStandIn standIn;
    SetEntryDispatcher(&standIn);
    tsbdblookupCombo plain;
    Setup(plain);
    plain.SetText("Adams");
    QTest::keyClick(&plain, Qt::Key_F8);
    QTest::keyClick(&plain, Qt::Key_F9);
    EXPECT_EQ(plain.Text(), "Adams");

    // Without a module no dispatcher is bound.
    SetEntryDispatcher(nullptr);
    tsbdblookupCombo unbound;
    Setup(unbound);
    TModalScript none;
    std::vector<std::string> noneTexts;
    none.Then("QMessageBox", Note(noneTexts));
    QTest::keyClick(&unbound, Qt::Key_F8);
    EXPECT_TRUE(none.Done());
    EXPECT_EQ(noneTexts, Lines{kNoLookupTable});
}

// A window with the combo bound to "String 1" of a document row and a
// second control, which has the focus; "String1" holds the three
// customers and, after AddKeys, the keys "Key001" .. "Key300".
class LookupComboWindowTest : public LookupComboServerTest {
protected:
    void SetUp() override {
        LookupComboServerTest::SetUp();
        if (HasFatalFailure()) return;
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\") VALUES (1)");
        documents_.SetDatabaseName(DataSetName());
        documents_.SetTableName("Document");
        documents_.Open();
        source_.SetDataSet(&documents_);
        window_ = std::make_unique<QWidget>();
        window_->resize(600, 400);
        combo_ = new tsbdblookupCombo(window_.get());
        other_ = new QLineEdit(window_.get());
        other_->move(0, 40);
        combo_->SetDataSource(&source_);
        combo_->SetDataField("String 1");
        window_->show();
        Activate();
        // The focus is parked on the second control, so that a test entering the combo causes a
        // real change of focus.
        other_->setFocus();
    }
    void TearDown() override {
        // TearDown also runs when SetUp gave up early, and then there is no combo. Otherwise the
        // popup, a window of its own, is closed and the combo detached before the window deletes
        // it.
        if (combo_ != nullptr) {
            combo_->hidePopup();
            combo_->SetDataSource(nullptr);
        }
        window_.reset();
        documents_.Close();
        LookupComboServerTest::TearDown();
    }
    void AddKeys() {
        std::string sql = "INSERT INTO \"String1\" (\"String 1\") VALUES ";
        for (int i = 1; i <= 300; ++i) {
            char key[16];
            // Three digits with leading zeros make the alphabetical order the same as the
            // numerical one, so Key099 comes before Key100. One statement carries all 300 rows,
            // with a comma before each but the first.
            std::snprintf(key, sizeof key, "Key%03d", i);
            sql += std::string(i == 1 ? "" : ", ") + "('" + key + "')";
        }
        ExecuteOnDataSet(sql);
    }
    void Activate() {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // Reads the current record of the open table, so it shows a value the combo has written even
    // before the document is posted.
    std::string Field() { return documents_.FieldByName("String 1").AsString(); }
    // The selected part of the line is what the combo has completed beyond the typed characters.
    std::string Selected() { return combo_->lineEdit()->selectedText().toStdString(); }
    QString CurrentKey() { return combo_->Rows()->Cell(combo_->view()->currentIndex().row(), 0); }

    tsbtable documents_;
    tsbdatasource source_;
    std::unique_ptr<QWidget> window_;
    tsbdblookupCombo* combo_ = nullptr;
    QLineEdit* other_ = nullptr;
};

TEST_F(LookupComboWindowTest, TheDropDownReadsAWindowAndMoreAsItScrolls) {
    AddKeys();
    Setup(*combo_);
    // One reading step: the rows the list can show plus the read-ahead. The first popup must read
    // no more than this, although the table holds 303 keys.
    const int block = combo_->maxVisibleItems() + TsbLookupRows::kReadAhead;
    combo_->showPopup();
    ASSERT_TRUE(combo_->view()->isVisible());
    TsbLookupRows& rows = *combo_->Rows();
    EXPECT_EQ(rows.rowCount(), block);
    EXPECT_LE(rows.RecordsRead(), block);
    EXPECT_EQ(rows.Cell(0, 0), QStringLiteral("Adams"));
    EXPECT_EQ(rows.Cell(1, 0), QStringLiteral("Jones"));
    EXPECT_EQ(rows.Cell(2, 0), QStringLiteral("Key001"));
    EXPECT_FALSE(rows.CanFetchBefore());
    // Scrolling to the end reads the next block, up to the last record.
    for (int i = 0; i < 10 && rows.canFetchMore({}); ++i) {
        QScrollBar* bar = combo_->view()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    EXPECT_EQ(rows.rowCount(), 303);
    EXPECT_EQ(rows.Cell(302, 0), QStringLiteral("Smith"));
    EXPECT_FALSE(rows.canFetchMore({}));
    combo_->hidePopup();

    // A key in the middle: the window starts a block before it, with the
    // key's row selected, and grows backwards when scrolled to its start.
    combo_->SetText("Key200");
    combo_->showPopup();
    // The read-ahead goes in front of the key and a normal block starts with it. Key150 in row 0
    // and Key200 in the row numbered by the read-ahead mean 50 rows in front.
    EXPECT_EQ(rows.rowCount(), TsbLookupRows::kReadAhead + block);
    EXPECT_EQ(combo_->view()->currentIndex().row(), TsbLookupRows::kReadAhead);
    EXPECT_EQ(CurrentKey(), QStringLiteral("Key200"));
    EXPECT_EQ(rows.Cell(0, 0), QStringLiteral("Key150"));
    EXPECT_TRUE(rows.CanFetchBefore());
    // Scrolling to the start puts 50 more rows in front, so row 0 changes from Key150 to Key100.
    // The current row's number shifts with them, but it must still point to Key200, and the
    // combo's text must not move.
    combo_->view()->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(rows.Cell(0, 0), QStringLiteral("Key100"));
    EXPECT_EQ(CurrentKey(), QStringLiteral("Key200"));
    EXPECT_EQ(combo_->Text(), "Key200");
    // The lookup dataset stays on the record the combo's key located.
    EXPECT_EQ(lookup_.FieldByName("String 1").AsString(), "Key200");

    // Choosing a row writes its key into the field.
    documents_.Edit();
    // Row 0 is Key100 by now. Moving the current row alone is not yet a choice; Return closes the
    // list and writes the key.
    combo_->view()->setCurrentIndex(combo_->view()->model()->index(0, 0));
    QTest::keyClick(combo_->view(), Qt::Key_Return);
    EXPECT_FALSE(combo_->view()->isVisible());
    EXPECT_EQ(combo_->Text(), "Key100");
    EXPECT_EQ(Field(), "Key100");
    documents_.Post();
    EXPECT_EQ(Rows(DataSetName(), "Select \"String 1\" from Document"), Lines{"Key100"});
}

TEST_F(LookupComboWindowTest, TypingMatchesTheStartOfAKeyIncrementally) {
    AddKeys();
    Setup(*combo_);
    // Without the edit state the key chosen at the end could not be written to the document's
    // field.
    documents_.Edit();
    combo_->setFocus();
    ASSERT_TRUE(combo_->hasFocus());
    struct Step {
        char key;
        const char* text;
        const char* selected;
    };
    // Letter case aside; the rest of the key is selected, so the next key
    // replaces it; text that starts no key stays as typed.
    const Step steps[] = {
        {'k', "Key001", "ey001"}, {'E', "Key001", "y001"}, {'y', "Key001", "001"},
        {'2', "Key200", "00"},    {'5', "Key250", "0"},    {'7', "Key257", ""},
        {'x', "Key257x", ""},
    };
    // The line after each key is traced here. "k" finds Key001 and selects "ey001"; "E" replaces
    // that selection and gives the same key in its stored letter case. "2" after Key finds Key200,
    // "5" makes Key25 and finds Key250, and "7" completes Key257 with nothing left to select. "x"
    // matches nothing, so no completion follows.
    for (const Step& step : steps) {
        QTest::keyClick(combo_, step.key);
        EXPECT_EQ(combo_->Text(), step.text) << step.key;
        EXPECT_EQ(Selected(), step.selected) << step.key;
    }
    // The drop-down opened on the first key and follows the match.
    ASSERT_TRUE(combo_->view()->isVisible());
    // Removing the "x" makes the text a key again, and the open list must find its way back to
    // that row.
    QTest::keyClick(combo_, Qt::Key_Backspace);
    EXPECT_EQ(combo_->Text(), "Key257");
    EXPECT_EQ(CurrentKey(), QStringLiteral("Key257"));
    // Keys typed into the open list reach the line as well.
    QTest::keyClick(combo_->view(), Qt::Key_Backspace);
    // Backspace takes the 7 and leaves Key25 as the typed start, so "3" leads to Key253.
    QTest::keyClick(combo_->view(), '3');
    EXPECT_EQ(combo_->Text(), "Key253");
    EXPECT_EQ(CurrentKey(), QStringLiteral("Key253"));
    QTest::keyClick(combo_->view(), Qt::Key_Return);
    EXPECT_FALSE(combo_->view()->isVisible());
    EXPECT_EQ(combo_->Text(), "Key253");
    EXPECT_EQ(Field(), "Key253");

    // A number key: letters start no key, digits locate the value.
    tSBquery integers;
    integers.SetDatabaseName(DataSetName());
    ExecuteOnDataSet("INSERT INTO \"Integer1\" (\"Integer 1\") VALUES (7), (42)");
    tsbdblookupCombo shelf(window_.get());
    SetupLookupCombo(shelf, integers, "Integer 1", false, false, "Shelf", "Integer1");
    // With automatic opening off, typing still completes and locates; the closed list at the end
    // proves that the two are independent.
    shelf.SetAutoDropDown(false);
    shelf.setFocus();
    QTest::keyClicks(&shelf, "a");
    EXPECT_EQ(shelf.Text(), "a");
    shelf.SetText("");
    QTest::keyClicks(&shelf, "42");
    EXPECT_EQ(shelf.Text(), "42");
    EXPECT_EQ(integers.FieldByName("Integer 1").AsString(), "42");
    EXPECT_FALSE(shelf.view()->isVisible());
}

TEST_F(LookupComboWindowTest, DeleteClearsOnlyAComboOfListedValuesOnly) {
    Setup(*combo_);
    documents_.Edit();
    combo_->SetLookupValue("Smith");
    EXPECT_EQ(Field(), "Smith");
    combo_->setFocus();
    // Delete removes the character to the right of the cursor, so the cursor is put at the start
    // and the line's own handling turns Smith into "mith".
    combo_->lineEdit()->setCursorPosition(0);
    // Without ListOnly, Delete is the line's own.
    QTest::keyClick(combo_, Qt::Key_Delete);
    EXPECT_EQ(combo_->Text(), "mith");
    combo_->SetLookupValue("Smith");
    // From here Delete empties the text and the field as a whole, since a combo of listed values
    // cannot keep half a key. ListOnly stays on for the rest of the test, so the last "mith" comes
    // from AllowClearKey being off.
    combo_->SetListOnly(true);
    QTest::keyClick(combo_, Qt::Key_Delete);
    EXPECT_EQ(combo_->Text(), "");
    EXPECT_EQ(Field(), "");
    combo_->SetAllowClearKey(false);
    combo_->SetLookupValue("Smith");
    combo_->lineEdit()->setCursorPosition(0);
    QTest::keyClick(combo_, Qt::Key_Delete);
    EXPECT_EQ(combo_->Text(), "mith");
}

TEST_F(LookupComboWindowTest, LeavingTheComboForAnotherControlSetsDataChanged) {
    Setup(*combo_);
    documents_.Edit();
    combo_->SetLookupValue("Adams");
    struct Case {
        const char* typed;  // empty: nothing typed
        bool changed;
    };
    // The order of the cases matters: the third enters and leaves without typing after one that
    // did change the key, so it shows that the flag is worked out anew for each visit and does not
    // stay set.
    for (const Case c : {Case{"", false}, Case{"S", true}, Case{"", false}}) {
        combo_->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(combo_->hasFocus());
        if (*c.typed != 0) {
            // The old key is selected so that "S" replaces Adams; the completion then makes it
            // Smith.
            combo_->lineEdit()->selectAll();
            QTest::keyClicks(combo_, c.typed);
        }
        // Typing opens the drop-down, which takes the activation from the window. It is closed and
        // the window made active again so that the following move to the other control is a plain
        // change of focus.
        combo_->hidePopup();
        Activate();
        other_->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(other_->hasFocus());
        EXPECT_EQ(combo_->DataChanged(), c.changed) << c.typed;
    }
    EXPECT_EQ(combo_->Text(), "Smith");
    EXPECT_EQ(Field(), "Smith");

    // The search list taking the focus for a while is no leaving: the key
    // chosen there counts when the combo is left afterwards.
    combo_->setFocus(Qt::TabFocusReason);
    TModalScript script;
    script.Then("halvo::TFormsbList", [&](QWidget& w) {
        auto& list = static_cast<TFormsbList&>(w);
        list.gridList->setCurrentIndex(list.gridList->model()->index(1, 0));
        Click(w, "btnSelect");
    });
    QTest::keyClick(combo_, Qt::Key_F6);
    EXPECT_TRUE(script.Done());
    FlushDeletes();
    // The key has already changed to Jones, but the flag is still false, because it is set on
    // leaving and the combo has not been left yet.
    EXPECT_FALSE(combo_->DataChanged());
    EXPECT_EQ(combo_->Text(), "Jones");
    Activate();
    other_->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(combo_->DataChanged());
    EXPECT_EQ(Field(), "Jones");
}

TEST_F(LookupComboWindowTest, TheSearchButtonRunsTheComboSearchOnce) {
    Setup(*combo_);
    // The edit state lets the key chosen through the button reach the document's field, which the
    // last check reads.
    documents_.Edit();
    tsbLookupSearchButton button(window_.get());
    button.SetLookup(combo_);
    int closed = 0;
    combo_->OnCloseLocateDialog = [&](tsbdblookupCombo&) { ++closed; };
    TModalScript script;
    script.Then("halvo::TFormsbList", [&](QWidget& w) {
        auto& list = static_cast<TFormsbList&>(w);
        EXPECT_EQ(list.windowTitle(), QStringLiteral("Customer List"));
        auto* select = Child<QAbstractButton>(w, "btnSelect");
        EXPECT_TRUE(select != nullptr && select->isVisibleTo(&w));
        list.gridList->setCurrentIndex(list.gridList->model()->index(0, 0));
        Click(w, "btnSelect");
    });
    button.click();
    EXPECT_TRUE(script.Done());
    FlushDeletes();
    // The count of one shows that a click starts a single search. The script also holds just one
    // answer, so it has none for a second list.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(combo_->Text(), "Adams");
    EXPECT_EQ(Field(), "Adams");
}

TEST_F(LookupComboWindowTest, ALookupOpenedOnFirstUseShowsTheFieldAtOnceAndOpensWhenUsed) {
    ExecuteOnDataSet("UPDATE \"Document\" SET \"String 1\"='Jones'");
    // The update went past the open table by SQL, so the table has to read its record again before
    // a combo can show Jones from it.
    documents_.Refresh();
    // Each entry is one way of using a combo whose query is still closed: the function performs it
    // and returns what the combo then shows, to be compared with the expected text.
    struct Use {
        const char* name;
        // Uses the combo; what it then shows.
        std::function<std::string(tsbdblookupCombo&)> use;
        const char* shown;
    };
    // "3 Jones" is the number of listed rows followed by the text, so opening the list reads the
    // rows and keeps the key. Typing "ad" completes to Adams, the lookup finds the bound key
    // again, and the search takes row 0 of the list, Adams.
    const Use uses[] = {
        {"drop-down",
         [](tsbdblookupCombo& c) {
             c.showPopup();
             return std::to_string(c.Rows()->rowCount()) + " " + c.Text();
         },
         "3 Jones"},
        {"typed",
         [](tsbdblookupCombo& c) {
             c.setFocus(Qt::TabFocusReason);
             c.lineEdit()->selectAll();
             QTest::keyClicks(&c, "ad");
             return c.Text();
         },
         "Adams"},
        {"lookup", [](tsbdblookupCombo& c) { return c.PerformLookup() ? c.Text() : std::string(); }, "Jones"},
        {"search",
         [](tsbdblookupCombo& c) {
             TModalScript script;
             script.Then("halvo::TFormsbList", [&](QWidget& w) {
                 auto& list = static_cast<TFormsbList&>(w);
                 list.gridList->setCurrentIndex(list.gridList->model()->index(0, 0));
                 Click(w, "btnSelect");
             });
             QTest::keyClick(&c, Qt::Key_F6);
             EXPECT_TRUE(script.Done());
             FlushDeletes();
             return c.Text();
         },
         "Adams"},
    };
    for (const Use& u : uses) {
        tSBquery lookup;
        lookup.SetDatabaseName(DataSetName());
        // Each use gets a new query and a new combo, as a query opened by one use would hide
        // whether the next one opens it. The combo is declared after the query and so is destroyed
        // before it.
        tsbdblookupCombo combo(window_.get());
        combo.SetDataSource(&source_);
        combo.SetDataField("String 1");
        SetupLookupCombo(combo, lookup, "String 1", false, true, "Customer", "String1", TLookupOpen::OnFirstUse);
        combo.LookupTabledatabaseName = DataSetName();
        combo.show();
        // The bound key shows at once; the query holds its lines, closed.
        EXPECT_FALSE(lookup.Active()) << u.name;
        EXPECT_EQ(lookup.SQL().Lines(), LookupComboSql("String1", "String 1")) << u.name;
        EXPECT_EQ(combo.Text(), "Jones") << u.name;
        EXPECT_EQ(u.use(combo), u.shown) << u.name;
        EXPECT_TRUE(lookup.Active()) << u.name;
        combo.hidePopup();
        // The combo lets go of the shared source before it is destroyed. The popup or the search
        // list may have taken the activation, so the window gets it back for the next round.
        combo.SetDataSource(nullptr);
        Activate();
    }

    // A combo with a description label opens at once: the label's field is
    // the query's.
    QLabel label;
    tSBquery categories;
    categories.SetDatabaseName(DataSetName());
    tsbdblookupCombo category;
    // The label must be in place before the set-up, which looks at it to decide whether to open
    // the query at once in spite of OnFirstUse. The second combo below has no label, and its query
    // stays closed.
    category.DesciptionLabel = &label;
    SetupCategoryCombo(category, categories, kDocumentCategoryType, TLookupOpen::OnFirstUse);
    EXPECT_TRUE(categories.Active());
    EXPECT_EQ(category.DescriptionField, categories.FindField("Category Name"));
    tSBquery later;
    later.SetDatabaseName(DataSetName());
    tsbdblookupCombo plain;
    SetupCategoryCombo(plain, later, kDocumentCategoryType, TLookupOpen::OnFirstUse);
    EXPECT_FALSE(later.Active());
    EXPECT_EQ(later.SQL().Lines(), CategoryLookupSql("Document"));
}

TEST_F(LookupComboServerTest, TheSetUpGivesTheDescriptionFieldOnlyWithALabel) {
    QLabel label;
    tsbdblookupCombo labelled;
    labelled.DesciptionLabel = &label;
    Setup(labelled);
    EXPECT_EQ(labelled.DescriptionField, lookup_.FindField("String 1"));
    // The comparison above would also hold if both sides were null, so a field that was not found
    // has to be ruled out separately.
    ASSERT_NE(labelled.DescriptionField, nullptr);
    tsbdblookupCombo plain;
    tSBquery other;
    other.SetDatabaseName(DataSetName());
    // The extended list is asked for here and still gives no description field, so the label
    // decides it and not the kind of list.
    SetupLookupCombo(plain, other, "String 1", true, true, "Customer", "String1");
    EXPECT_EQ(plain.DescriptionField, nullptr);

    tSBquery categories;
    categories.SetDatabaseName(DataSetName());
    tsbdblookupCombo category;
    category.DesciptionLabel = &label;
    SetupCategoryCombo(category, categories, kDocumentCategoryType);
    EXPECT_EQ(category.DescriptionField, categories.FindField("Category Name"));
    ASSERT_NE(category.DescriptionField, nullptr);
    EXPECT_EQ(category.LookupTabledatabaseName, "HalvoMainRemote");
    EXPECT_EQ(category.LocateFieldDefault, "Category Name");
}

TEST_F(LookupComboServerTest, TheListOfAnUnknownTableFailsWithTheEngineError) {
    const TLookupListFields fields = LookupListFields("Unknown", DocArchiveOptions());
    EXPECT_EQ(fields.KeyField, "");
    // The caption is the display name followed by " List", as in "Customer List". An unknown table
    // has no name, which leaves the blank and the word.
    EXPECT_EQ(fields.Caption(), " List");
    std::string error;
    // The exception is caught by hand because its text matters: should nothing be thrown, the text
    // stays empty and the search for the error number below fails.
    try {
        ShowLookupList(nullptr, nullptr, "Unknown", DataSetName(), true, "");
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("HalvoDB Error #700"), std::string::npos) << error;
    FlushDeletes();
    // The failure must not leave a half-opened list behind, as a modal window would keep input
    // from the windows of later tests. The pending deletes run first so that a form already given
    // up does not count.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace halvo::testing
