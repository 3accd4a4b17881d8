// The list window against a real data set: layouts, sorting, search,
// commands, the picker, the column dialog and the export.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gridcustview.h"
#include "list_fixture.h"
#include "qttext.h"
#include "sbdialogs.h"
#include "sbgriddefaults.h"

namespace halvo::testing {
namespace {

// The list window is opened on real tables and driven by title clicks, keys, its actions and its
// buttons; results are read back from the grid, the query's SQL, the registry and the exported
// file. A layout kept under the list's caption decides the columns, and a sort field decides the
// order and the column that is searched. Boxes and dialogs run modally and block their caller, so
// a TModalScript with the answers is set up before the call that opens them. Closing a list takes
// CloseList and then FlushDeletes before the same caption is opened afresh.
class ListTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before rows are added.
        if (HasFatalFailure()) return;
        // The mixed case is deliberate: the list gives Adams, Smith, smooth, Zed, while a plain
        // byte order would put "smooth" behind "Zed".
        for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
                 {"Smith", "Letters"}, {"smooth", "Forms"}, {"Adams", "Forms"}, {"Zed", "Letters"}})
            AddCategory(name, type);
        host_.resize(800, 500);
    }
    // With a host the list opens inside it and the call returns at once. The modal test below
    // passes null for both pointers instead.
    TFormsbList* OpenCategories(ListOptions options) { return ShowList(&host_, &host_, "Category List", options); }
    std::string LayoutKey(const std::string& caption) { return GridLayoutKey(kArchiveRegistryKey, caption); }

    // Parent of the opened lists, so one that is still open goes when the host does.
    QWidget host_;
};

TEST_F(ListTest, AFirstOpeningWritesTheDefaultLayoutAndAStoredOneDecidesTheColumns) {
    ListOptions options = Options("Category", "Category Name");
    TFormsbList* list = OpenCategories(options);
    EXPECT_EQ(GridTitles(*list->gridList), (Lines{"Category Name", "Category Type"}));
    EXPECT_EQ(GridColumn(*list->gridList, 0), (Lines{"Adams", "Smith", "smooth", "Zed"}));
    std::string data;
    ReadRegistryString(LayoutKey("Category List"), "Category Type", HKEY_CURRENT_USER, data);
    // The value's name is the field, and its data joins width, title and a flag with ";;": here
    // 22, "Category Type" and F.
    EXPECT_EQ(data, "22;;Category Type;;F");
    // Shown again by caption: the same list.
    EXPECT_EQ(OpenCategories(options), list);
    EXPECT_EQ(host_.findChildren<TFormsbList*>().size(), 1);

    // A stored layout gives the columns and their order.
    WriteDefaultGridLayout(LayoutKey("Document List"), "SBAPP", DefaultArchiveOptions());
    // These three entries take the place of the defaults just written. Each gives field, width,
    // title and flag.
    StoreGridLayout(LayoutKey("Document List"),
                    {{"Notes", 17, "Notes", "F"}, {"Document ID", 8, "ID", "F"}, {"String 1", 16, "Cust", "F"}});
    ListOptions documents = Options("Document", "Document ID");
    TFormsbList* docs = ShowList(&host_, &host_, "Document List", documents);
    // The enabled user-defined fields the layout lacks follow them; once
    // the title fix has run, the fields show their display names.
    QTRY_VERIFY_WITH_TIMEOUT(!docs->TimerFixFields->isActive(), 20000);
    // The stored title "Cust" gives way to the display name "Customer", because String 1 is a
    // user-defined field. "ID" belongs to a fixed column and stays as stored.
    const Lines titles = GridTitles(*docs->gridList);
    ASSERT_GE(titles.size(), 4u);
    EXPECT_EQ(Lines(titles.begin(), titles.begin() + 4), (Lines{"Notes", "ID", "Customer", "Customer Type"}));
    // The statement is kept one column to a line, in layout order, after the "Select " line.
    Lines sql = docs->tblQuery->SQL().Lines();
    EXPECT_EQ(Lines(sql.begin(), sql.begin() + 4), (Lines{"Select ", "\"Notes\",", "\"Document ID\",", "\"String 1\","}));
}

TEST_F(ListTest, TheDocumentLayoutFollowsTheFieldsAndTakesTheirNames) {
    ListOptions options = Options("Document", "Document ID");
    // Several protected columns are given in one text, separated by semicolons.
    options.ProtectedColumns = "Document ID;Document Table Number";
    options.WhereCondition = "\"Document ID\"=-778378";
    TFormsbList* list = ShowList(&host_, &host_, "Document List", options);
    EXPECT_EQ(list->gridList->model()->columnCount(), 24);
    // The display names arrive with the first tick of the 100 ms timer.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(GridTitles(*list->gridList).front()), QStringLiteral("Customer"),
                              20000);
    EXPECT_EQ(GridTitles(*list->gridList)[4], "Company Name");
    const Lines sql = list->tblQuery->SQL().Lines();
    ASSERT_GE(sql.size(), 2u);
    // The condition comes second to last and the order last. An ascending order ends in a blank,
    // where a descending one has DESC.
    EXPECT_EQ(sql[sql.size() - 2], "Where \"Document ID\"=-778378");
    EXPECT_EQ(sql.back(), "Order By \"Document ID\" ");
    list->CloseList(QDialog::Rejected);
    // The closed list is deleted later, from the event loop. Running that deletion now keeps the
    // next ShowList, which looks lists up by caption, from meeting the old one.
    FlushDeletes();

    // The second opening drops the disabled fields.
    list = ShowList(&host_, &host_, "Document List", options);
    const Lines titles = GridTitles(*list->gridList);
    // Eight of the 24 columns are gone; four of them are checked by name below.
    EXPECT_EQ(titles.size(), 16u);
    EXPECT_EQ(titles.front(), "Customer") << "the titles were stored with the layout";
    for (const char* gone : {"String Field 6", "String Field 7", "Integer Field 3", "Logical Field 3"})
        EXPECT_EQ(std::count(titles.begin(), titles.end(), gone), 0) << gone;
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // A field enabled since comes last with its display name.
    DocArchiveOptions().StringDisabled[5] = false;
    DocArchiveOptions().StringName[5] = "Region";
    list = ShowList(&host_, &host_, "Document List", options);
    EXPECT_EQ(GridTitles(*list->gridList).back(), "Region");
    std::string data;
    ReadRegistryString(LayoutKey("Document List"), "String 6", HKEY_CURRENT_USER, data);
    // Opening the list also wrote the newly enabled field into the stored layout.
    EXPECT_EQ(data, "16;;Region;;F");
}

TEST_F(ListTest, SortsByTheStoredDefaultAscendingAndByTitleClicks) {
    const std::string sortKey = SortSettingsKey(kArchiveRegistryKey, "Category List");
    WriteRegistryString(sortKey, "Default Sort", "Category Type");
    // The stored direction is set to false to show that it does not count: the list still opens
    // ascending.
    WriteRegistryBool(sortKey, "Ascending", false);
    ListOptions options = Options("Category", "Category Name");
    TFormsbList* list = OpenCategories(options);
    EXPECT_EQ(list->CurrentSortField(), "Category Type");
    EXPECT_TRUE(list->Ascending());
    EXPECT_EQ(GridColumn(*list->gridList, 1), (Lines{"Forms", "Forms", "Letters", "Letters"}));
    // Group lines under the last row of each sort value.
    EXPECT_FALSE(list->gridList->GroupLineBelow(0));
    // The sorted types are Forms, Forms, Letters, Letters, so the first group ends with row 1.
    EXPECT_TRUE(list->gridList->GroupLineBelow(1));
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // This makes the field named in the options win over the stored sort field.
    options.ForceDefaultSort = true;
    list = OpenCategories(options);
    EXPECT_EQ(list->CurrentSortField(), "Category Name");
    tsbdbgrid& grid = *list->gridList;
    // Image 0 marks ascending, 1 descending, and -1 a column that is not sorted. The sorted
    // column's title is bold as well.
    EXPECT_EQ(grid.TitleImage(0), 0);
    EXPECT_TRUE(grid.model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(grid.TitleImage(1), -1);

    QHeaderView* header = grid.horizontalHeader();
    // Emitting the header's signal does the work of a click on the title. The first click on the
    // sorted column turns the direction, the second turns it back.
    emit header->sectionClicked(0);
    EXPECT_FALSE(list->Ascending());
    EXPECT_EQ(list->tblQuery->SQL().Lines().back(), "Order By \"Category Name\" DESC");
    EXPECT_EQ(GridColumn(grid, 0).front(), "Zed");
    EXPECT_EQ(grid.TitleImage(0), 1);
    emit header->sectionClicked(0);
    EXPECT_TRUE(list->Ascending());
    EXPECT_EQ(GridColumn(grid, 0).front(), "Adams");
    // Changing to another column starts ascending again, and the bold title moves with it.
    emit header->sectionClicked(1);
    EXPECT_EQ(list->CurrentSortField(), "Category Type");
    EXPECT_TRUE(list->Ascending());
    EXPECT_FALSE(grid.model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(grid.model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    list->CloseList(QDialog::Rejected);
    FlushDeletes();
    std::string stored;
    ReadRegistryString(sortKey, "Default Sort", HKEY_CURRENT_USER, stored);
    EXPECT_EQ(stored, "Category Type");

    // A column that may not sort keeps the order.
    const std::vector<std::string> noSort{"category type"};
    ListOptions restricted = Options("Category", "Category Name");
    restricted.ForceDefaultSort = true;
    restricted.NoSortFields = &noSort;
    list = OpenCategories(restricted);
    std::vector<std::string> texts;
    TModalScript script;
    // The refused click opens a message box and would wait in it for good without this answer
    // prepared.
    script.Then("QMessageBox", Note(texts));
    emit list->gridList->horizontalHeader()->sectionClicked(1);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kNoSortFieldText}));
    EXPECT_EQ(list->CurrentSortField(), "Category Name");
}

TEST_F(ListTest, SearchJumpsToTheFirstBeginningAndFindNextToTheNextContaining) {
    ListOptions options = Options("Category", "Category Name");
    options.ForceDefaultSort = true;
    TFormsbList* list = OpenCategories(options);
    list->show();
    // The box turns typed letters into capitals and the search ignores case, so "SM" stops at
    // "Smith", row 1 behind "Adams".
    QTest::keyClicks(list->edSearchFor, "sm");
    EXPECT_EQ(list->edSearchFor->text(), QStringLiteral("SM"));
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "Smith");
    EXPECT_EQ(list->gridList->CurrentRow(), 1);
    QTest::keyClicks(list->edSearchFor, "q");
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "Smith") << "no match keeps the row";

    // "OO" begins no name, so typing it moves nothing. Find Next looks inside the names and goes
    // on from "Smith" to "smooth".
    list->edSearchFor->setText(QStringLiteral("OO"));
    list->btnFindNext->click();
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "smooth");
    std::vector<std::string> texts;
    TModalScript script;
    script.Then("QMessageBox", Note(texts));
    // Only "Zed" follows and does not contain the text. The message appears and the search does
    // not start over from the top.
    list->btnFindNext->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kNoMoreMatchesText}));
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "smooth");

    // The apostrophe switch.
    list->edSearchFor->clear();
    // An apostrophe becomes a backquote here until the switch is turned.
    QTest::keyClick(list->edSearchFor, '\'');
    EXPECT_EQ(list->edSearchFor->text(), QStringLiteral("`"));
    // A double click right after this key combination allows apostrophes; after an ordinary key,
    // as with the x below, it turns them off again.
    QTest::keyClick(list->edSearchFor, Qt::Key_Shift, Qt::AltModifier | Qt::ControlModifier);
    QTest::mouseDClick(list->edSearchFor, Qt::LeftButton);
    EXPECT_TRUE(list->ApostrophesAllowed());
    // The double click may leave text selected, and the next key would replace it. Moving to the
    // end clears the selection, so the backquote stays.
    list->edSearchFor->end(false);
    QTest::keyClick(list->edSearchFor, '\'');
    EXPECT_EQ(list->edSearchFor->text(), QStringLiteral("`'"));
    QTest::keyClick(list->edSearchFor, 'x');
    QTest::mouseDClick(list->edSearchFor, Qt::LeftButton);
    EXPECT_FALSE(list->ApostrophesAllowed());
}

TEST_F(ListTest, ADateColumnSearchesByTheLocaleDate) {
    ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\", \"Date of Birth\") VALUES ('A1', DATE '1970-03-04')");
    ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\", \"Date of Birth\") VALUES ('B2', DATE '1981-12-25')");
    ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\", \"Date of Birth\") VALUES ('C3', DATE '1990-07-01')");
    ListOptions options = Options("String1", "String 1");
    TFormsbList* list = ShowList(&host_, &host_, "Customer List", options);
    // The search works on the sort column, so the list has to be sorted by the date first.
    list->SetSortField("Date of Birth", true, true, false);
    // The text is formatted with the default locale, so the test does not depend on the machine's
    // date order.
    list->edSearchFor->setText(QLocale().toString(QDate(1981, 12, 25), QLocale::ShortFormat));
    EXPECT_EQ(CurrentValue(*list, "String 1"), "B2");
    // Text that is no date leaves the current row alone.
    list->edSearchFor->setText(QStringLiteral("NOT A DATE"));
    EXPECT_EQ(CurrentValue(*list, "String 1"), "B2");
}

TEST_F(ListTest, KeysAndCommandsCallTheHandlers) {
    Lines calls;
    ListOptions options = Options("Category", "Category Name");
    options.ForceDefaultSort = true;
    // DefaultValue and the number of DefaultValues show up in each recorded call, which proves
    // that they are passed on to the handlers.
    options.DefaultValue = "Def";
    const std::vector<std::string> defaults{"a", "b"};
    options.DefaultValues = &defaults;
    // One recorder serves New and Edit, told apart by isNew. "new Category|Category
    // Name|Category||Def|2" reads as table, field, form, an empty key, the default and two default
    // values.
    auto record = [&calls](QObject* sender, dbfw::DataSet* table, bool isNew, bool all, const std::string& tableName,
                           const std::string& field, const std::string& form, const std::string& key,
                           const std::string& def, const std::vector<std::string>& list) {
        calls.push_back(std::string(isNew ? "new" : "edit") + (all ? " all" : "") + " " + tableName + "|" + field +
                        "|" + form + "|" + key + "|" + def + "|" + std::to_string(list.size()) +
                        (sender != nullptr && table != nullptr ? "" : " (no sender)"));
        return std::string();
    };
    options.OnNew = record;
    options.OnEdit = record;
    std::string deleteError;
    // deleteError is captured by reference, so setting it later changes what this same handler
    // reports.
    options.OnDelete = [&](QObject*, dbfw::DataSet* table, const std::string& tableName, const std::string& key,
                           std::string& error) {
        // The value comes from the table's current record, which shows that the data set follows
        // the grid's selection: row 2 is "smooth".
        calls.push_back("delete " + tableName + "|" + key + "|" + table->FieldByName(key).AsString());
        error = deleteError;
    };
    TFormsbList* list = OpenCategories(options);
    list->show();
    // Keys go to the grid: F8 calls New, F9 and Return call Edit, Delete calls the delete handler,
    // and the double click edits too. That makes the five calls expected below.
    list->gridList->setFocus();
    QTest::keyClick(list->gridList, Qt::Key_F8);
    QTest::keyClick(list->gridList, Qt::Key_F9);
    QTest::keyClick(list->gridList, Qt::Key_Return);
    list->gridList->setCurrentIndex(list->gridList->model()->index(2, 0));
    QTest::keyClick(list->gridList, Qt::Key_Delete);
    const QRect cell = list->gridList->visualRect(list->gridList->model()->index(1, 0));
    // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // grid itself.
    QTest::mouseDClick(list->gridList->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(calls, (Lines{"new Category|Category Name|Category||Def|2", "edit Category|Category Name|Category||Def|2",
                            "edit Category|Category Name|Category||Def|2", "delete Category|Category Name|smooth",
                            "edit Category|Category Name|Category||Def|2"}));

    // A text in the handler's error argument is shown to the user, and the row stays: the count is
    // still 4.
    deleteError = "Category in use";
    std::vector<std::string> texts;
    TModalScript script;
    script.Then("QMessageBox", Note(texts));
    list->acDelete->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"Category in use"}));
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Category\"").at(0), "4");
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // Without a delete handler the confirmation deletes the row.
    ListOptions plain = Options("Category", "Category Name");
    plain.ForceDefaultSort = true;
    list = OpenCategories(plain);
    TModalScript confirm;
    // Answers the question with Yes. The list opens on its first row, so "Adams" is the one
    // deleted.
    confirm.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    list->acDelete->trigger();
    EXPECT_TRUE(confirm.Done());
    EXPECT_EQ(texts.back(), kDeleteRecordQuestion);
    EXPECT_EQ(Rows(DataSetName(), "Select \"Category Name\" from \"Category\" Order By \"Category Name\""),
              (Lines{"Smith", "smooth", "Zed"}));
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // The stand-in dispatcher deletes nothing.
    TsbEntryDispatcherStandIn standIn;
    SetEntryDispatcher(&standIn);
    ListOptions embedded = Options("Category", "Category Name");
    // This handler goes through the dispatcher set above, so the row count stays at 3.
    embedded.OnDelete = DeleteRecordHandler();
    list = OpenCategories(embedded);
    list->acDelete->trigger();
    // The dispatcher is a local object and only its address was registered, so it is taken out
    // before the object goes.
    SetEntryDispatcher(nullptr);
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Category\"").at(0), "3");
}

TEST_F(ListTest, AModalListHandsBackTheSelectedValueAndFreesItself) {
    struct Case {
        const char* name;
        const char* table;
        // The grid row to select, or -1 to leave the grid alone, as needed for a list without
        // rows.
        int row;
        const char* button;
        const char* result;
    };
    ExecuteOnDataSet("INSERT INTO \"String2\" (\"String 2\") VALUES ('X')");
    // Inserting and deleting leaves String2 without rows for the last case.
    ExecuteOnDataSet("DELETE FROM \"String2\"");
    const Case cases[] = {{"select", "Category", 2, "btnSelect", "smooth"},
                          {"cancel", "Category", 2, "btnClose", ""},
                          {"select on an empty list", "String2", -1, "btnSelect", ""}};
    for (const Case& c : cases) {
        // The table is a C string; making the other side a std::string compares the texts and not
        // the addresses.
        ListOptions options = Options(c.table, c.table == std::string("Category") ? "Category Name" : "String 2");
        options.ForceDefaultSort = true;
        options.ShowButtons = true;
        // Cancelling and selecting nothing both have to replace this leftover with an empty
        // result.
        options.Result = "stale";
        // A QPointer turns null when its object is deleted, so it can tell afterwards whether the
        // list freed itself.
        QPointer<TFormsbList> seen;
        TModalScript script;
        script.Then("halvo::TFormsbList", [&](QWidget& w) {
            auto& list = static_cast<TFormsbList&>(w);
            seen = &list;
            if (c.row >= 0) list.gridList->setCurrentIndex(list.gridList->model()->index(c.row, 0));
            Click(w, c.button);
        });
        // Without a host the call runs modally and comes back only after the script's click, so
        // the result is ready on the next line.
        ShowList(nullptr, nullptr, std::string(c.table) + " Pick", options);
        EXPECT_TRUE(script.Done()) << c.name;
        EXPECT_EQ(options.Result, c.result) << c.name;
        FlushDeletes();
        EXPECT_TRUE(seen.isNull()) << c.name;
    }
}

TEST_F(ListTest, ALayoutTheTableCannotShowEndsOnTheDefaults) {
    // One unknown field makes the list give up the whole stored layout: even the valid entry's
    // title "Name" is replaced by "Category Name".
    StoreGridLayout(LayoutKey("Category List"), {{"Bogus", 10, "Bogus", "F"}, {"Category Name", 21, "Name", "F"}});
    ListOptions options = Options("Category", "Category Name");
    TFormsbList* list = OpenCategories(options);
    EXPECT_EQ(GridTitles(*list->gridList), (Lines{"Category Name", "Category Type"}));
    EXPECT_EQ(list->gridList->model()->rowCount(), 4);
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // A key without values: the defaults again.
    DeleteRegistryKey(LayoutKey("Category List"));
    // Writing below the subkey creates the layout key itself but leaves it without values, which
    // is not the same as a missing key.
    WriteRegistryString(LayoutKey("Category List") + "\\Sub", "x", "1");
    list = OpenCategories(options);
    EXPECT_EQ(GridTitles(*list->gridList), (Lines{"Category Name", "Category Type"}));
    list->CloseList(QDialog::Rejected);
    FlushDeletes();

    // A value without the delimiter.
    DeleteRegistryKey(LayoutKey("Category List"));
    // Without ";;" the width and title cannot be split. The list reports it once and then still
    // opens with all four rows.
    WriteRegistryString(LayoutKey("Category List"), "Category Name", "21 Name");
    std::vector<std::string> texts;
    TModalScript script;
    script.Then("QMessageBox", Note(texts));
    list = OpenCategories(options);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kKeyDelimiterNotFoundText}));
    EXPECT_EQ(list->gridList->model()->rowCount(), 4);
}

TEST_F(ListTest, TheColumnDialogGuardsProtectedColumnsAndRestoresTheDefaults) {
    ListOptions options = Options("Document", "Document ID");
    options.ProtectedColumns = "Document ID;Document Table Number";
    TFormsbList* list = ShowList(&host_, &host_, "Document List", options);
    const std::string key = LayoutKey("Document List");
    // The one-shot title fix has run.
    auto waitForDisplayNames = [&] { QTRY_VERIFY_WITH_TIMEOUT(!list->TimerFixFields->isActive(), 20000); };
    waitForDisplayNames();
    std::vector<std::string> texts;
    Lines offered;
    {
        TModalScript script;
        // The script's steps are taken in order as dialogs open or come back to the front. This
        // step ends by opening a message, the next one answers it, and the one after goes on in
        // the same dialog.
        script.Then("halvo::TformGridCustView", [&](QWidget& w) {
            auto& dialog = static_cast<TformGridCustView&>(w);
            const int rows = dialog.grFields->rowCount();
            EXPECT_EQ(rows, 24);
            // Moving the first row up or the last row down changes nothing.
            dialog.grFields->setCurrentCell(0, 0);
            dialog.btnMoveUp->click();
            EXPECT_EQ(dialog.Rows().front().FieldName, "String 1");
            dialog.grFields->setCurrentCell(rows - 1, 0);
            dialog.btnMovedown->click();
            EXPECT_EQ(dialog.Rows().back().FieldName, "Document Table Number");
            // Row 22 is "Document ID". Moved down it changes places with "Document Table Number",
            // and the selection goes with it to row 23.
            dialog.grFields->setCurrentCell(22, 0);
            dialog.btnMovedown->click();
            EXPECT_EQ(dialog.Rows().back().FieldName, "Document ID");
            EXPECT_EQ(dialog.grFields->currentRow(), 23);
            dialog.btnRemoveField->click();  // opens the message
        });
        script.Then("QMessageBox", Note(texts));
        script.Then("halvo::TformGridCustView", [&](QWidget& w) {
            auto& dialog = static_cast<TformGridCustView&>(w);
            // Removing the first row, "String 1", brings "Customer Type" to the top, so the width
            // typed next, in column 2, belongs to that field.
            dialog.grFields->setCurrentCell(0, 0);
            dialog.btnRemoveField->click();
            dialog.grFields->item(0, 2)->setText(QStringLiteral("x"));
            // Opens the field picker on top of this dialog; the next step of the script answers
            // it.
            dialog.btnAddField->click();
        });
        script.Then("halvo::TformsbFieldList", [&](QWidget& w) {
            auto& picker = static_cast<TformsbFieldList&>(w);
            for (int i = 0; i < picker.lbFields->count(); ++i)
                offered.push_back(picker.lbFields->item(i)->text().toStdString());
            // The first field offered, "All Index", is added behind the others. One removed and
            // one added keeps the count at 24.
            picker.lbFields->item(0)->setSelected(true);
            picker.btnOK->click();
        });
        script.Then("halvo::TformGridCustView", [&](QWidget& w) { Click(w, "btnSave"); });
        list->acCustomizeView->trigger();
        EXPECT_TRUE(script.Done());
    }
    // The message quotes the whole ProtectedColumns text and not just the selected field.
    EXPECT_EQ(texts, (Lines{"Field \"Document ID;Document Table Number\" can not be removed from the grid."}));
    // The table's columns the list does not show yet, sorted (String 1 was
    // only removed from the rows, the list's query still has it).
    EXPECT_EQ(offered, (Lines{"All Index", "Date Created", "Date Modified", "Document Type", "Inactive",
                              "User Created Code", "User Modified Code"}));
    Lines titles = GridTitles(*list->gridList);
    EXPECT_EQ(titles.size(), 24u);
    EXPECT_EQ(titles[0], "Customer Type");
    EXPECT_EQ(titles.back(), "All Index");
    EXPECT_EQ(list->gridList->Columns()[0].Width, 10) << "a width \"x\" reads as 10";
    // Saving rebuilt the query as well, so the removed column is no longer read.
    EXPECT_EQ(list->tblQuery->FindField("String 1"), nullptr);

    // Restore then Cancel: the list keeps its columns and stores them again
    // when it closes; Restore then OK gives the defaults.
    {
        TModalScript script;
        script.Then("halvo::TformGridCustView", [&](QWidget& w) {
            auto& dialog = static_cast<TformGridCustView&>(w);
            // Restoring writes the defaults to the registry at once, while Cancel only keeps them
            // from the open list. Until that list closes, registry and screen differ.
            dialog.btnRestoredefaults->click();
            EXPECT_EQ(dialog.Rows().front().FieldName, "String 1");
            Click(w, "btnCancel");
        });
        list->acCustomizeView->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(GridTitles(*list->gridList).back(), "All Index");
    std::vector<std::string> names;
    ReadRegistryValueNames(names, key);
    EXPECT_EQ(names.front(), "String 1") << "the defaults are stored at once";
    list->CloseList(QDialog::Rejected);
    FlushDeletes();
    names.clear();
    ReadRegistryValueNames(names, key);
    // Closing stored the list's own columns over the defaults, so "All Index" is last again.
    EXPECT_EQ(names.back(), "All Index");

    list = ShowList(&host_, &host_, "Document List", options);
    waitForDisplayNames();
    {
        TModalScript script;
        script.Then("halvo::TformGridCustView", [&](QWidget& w) {
            static_cast<TformGridCustView&>(w).btnRestoredefaults->click();
            Click(w, "btnSave");
        });
        list->acCustomizeView->trigger();
        EXPECT_TRUE(script.Done());
    }
    // The defaults' columns, the user-defined fields under their names.
    EXPECT_EQ(GridTitles(*list->gridList).front(), "Customer");
    EXPECT_EQ(list->gridList->model()->columnCount(), 24);
}

// Find Next visits, from the first row on, every later row whose name
// contains the text in any case, in list order, whichever way the text is
// searched (quotes, LIKE wildcards, characters beyond ASCII, ties of the
// sort column), ascending and descending; then "No more matches found."
// keeps the last one.
TEST_F(ListTest, FindNextVisitsEveryLaterContainingRowInListOrder) {
    // The doubled quote is SQL's way to write one, so the stored name is "O'Neil". The \x bytes
    // are Latin-1: FC is the small u umlaut and DC the capital one.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"O''Neil", "Letters"}, {"50% off", "Forms"}, {"a_b", "Forms"}, {"M\xFCller", "Letters"},
             {"GR\xDCN", "Forms"}, {"Tie", "Forms"}, {"Tie", "Letters"}, {"Say \"hi\"", "Forms"},
             {"back\\slash", "Forms"}})
        AddCategory(name, type);
    struct Case {
        const char* text;
        Lines found;  // the names, in any order; the first row is never visited
    };
    // "_" and "%" have to match only themselves: as LIKE wildcards "_" would hit every name. The
    // \xFC case finds both umlaut names, so case is ignored beyond ASCII too.
    const Case cases[] = {
        {"SM", {"Smith", "smooth"}},
        {"oo", {"smooth"}},
        {"O'N", {"O'Neil"}},
        {"%", {"50% off"}},
        {"_", {"a_b"}},
        {"A_B", {"a_b"}},
        {"\xFC", {"M\xFCller", "GR\xDCN"}},
        {"LL", {"M\xFCller"}},
        {"tie", {"Tie", "Tie"}},
        {"\"HI", {"Say \"hi\""}},
        {"\\", {"back\\slash"}},
        {" ", {"50% off", "Say \"hi\""}},
        {"E", {"O'Neil", "M\xFCller", "Tie", "Tie", "Zed"}},
        {"x", {}},
    };
    ListOptions options = Options("Category", "Category Name");
    options.ForceDefaultSort = true;
    TFormsbList* list = OpenCategories(options);
    list->show();
    tsbdbgrid& grid = *list->gridList;
    for (bool descending : {false, true}) {
        if (descending) emit grid.horizontalHeader()->sectionClicked(0);
        ASSERT_EQ(list->Ascending(), !descending);
        // The grid's texts are UTF-8 while the names here are Latin-1 bytes, so names go through
        // TextToQString before they are compared with rows.
        const Lines rows = GridColumn(grid, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (descending ? " descending" : " ascending"));
            list->edSearchFor->setText(QString::fromLatin1(c.text));
            // Setting the text already searches and may move the row. Going back to the first one
            // afterwards makes each case start from the top.
            list->tblQuery->First();
            // Find Next starts behind the current row, so a match in the first row is not
            // expected. If "50% off" leads the list, "%" finds nothing.
            Lines expected;
            for (const std::string& n : c.found)
                if (TextToQString(n).toStdString() != rows.front()) expected.push_back(n);
            std::vector<std::string> texts;
            TModalScript script;
            script.Then("QMessageBox", Note(texts));
            Lines visited;
            int last = 0;
            // With 13 rows at most 14 clicks are made, so a search that started over would end in
            // a failure and not in an endless loop.
            for (std::size_t click = 0; click <= rows.size() && texts.empty(); ++click) {
                list->btnFindNext->click();
                // The message was answered inside the click, so this click moved nothing and must
                // not count as a visit.
                if (!texts.empty()) break;
                // Strictly greater: two rows with the same name "Tie" must be visited one after
                // the other, without stopping twice on one.
                EXPECT_GT(grid.CurrentRow(), last) << "forward in list order";
                last = grid.CurrentRow();
                visited.push_back(CurrentValue(*list, "Category Name"));
                EXPECT_EQ(rows[static_cast<std::size_t>(last)], TextToQString(visited.back()).toStdString())
                    << "the grid follows";
            }
            EXPECT_TRUE(script.Done());
            EXPECT_EQ(texts, (Lines{kNoMoreMatchesText}));
            EXPECT_EQ(grid.CurrentRow(), last) << "the row stays";
            // The cases name their matches in no special order, so both sides are sorted. The list
            // order was already checked by the rising row numbers.
            std::sort(visited.begin(), visited.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(visited, expected);
        }
    }
}

// The same list through the grid's window (every list windowed): title
// clicks, the search box, Find Next and export work on the dataset and the
// grid follows.
TEST_F(ListTest, SortSearchFindNextAndExportWorkThroughTheGridWindow) {
    // The threshold is shared by all grids. The destructor puts it back even when an assertion
    // ends the test early, and the object has to exist before the list is opened.
    struct TAllWindowed {
        int saved = tsbdbgrid::DefaultWindowThreshold();
        TAllWindowed() { tsbdbgrid::SetDefaultWindowThreshold(0); }
        ~TAllWindowed() { tsbdbgrid::SetDefaultWindowThreshold(saved); }
    } windowed;
    StoreGridLayout(LayoutKey("Category List"),
                    {{"Category Name", 21, "Name", "F"}, {"Category Type", 22, "Type", "F"}});
    ListOptions options = Options("Category", "Category Name");
    options.ForceDefaultSort = true;
    TFormsbList* list = OpenCategories(options);
    list->show();
    tsbdbgrid& grid = *list->gridList;
    ASSERT_TRUE(grid.Windowed());
    EXPECT_EQ(GridColumn(grid, 0), (Lines{"Adams", "Smith", "smooth", "Zed"}));
    emit grid.horizontalHeader()->sectionClicked(0);
    EXPECT_FALSE(list->Ascending());
    EXPECT_EQ(GridColumn(grid, 0), (Lines{"Zed", "smooth", "Smith", "Adams"}));
    // Sorted by name, neighbouring values differ, so a group ends below the very first row.
    EXPECT_TRUE(grid.GroupLineBelow(0));
    emit grid.horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(GridColumn(grid, 0).front(), "Adams");

    QTest::keyClicks(list->edSearchFor, "sm");
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "Smith");
    EXPECT_EQ(grid.CurrentRow(), 1);
    EXPECT_EQ(grid.currentIndex().row(), 1);
    list->edSearchFor->setText(QStringLiteral("OO"));
    list->btnFindNext->click();
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "smooth");
    // The data set and the view's own selection are checked separately, since the grid holds only
    // a window of the rows and has to follow the data set.
    EXPECT_EQ(grid.currentIndex().row(), 2);

    TTempFolder folder("halvo-export");
    const std::string file = folder.Path() + "/out.csv";
    list->ExportToFile(file);
    // The export runs through the same data set and has to return to the row that was current.
    EXPECT_EQ(CurrentValue(*list, "Category Name"), "smooth");
    // Binary mode keeps the line ends as written, so CR LF can be checked.
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "\"Name\",\"Type\"\r\n"
                           "\"Adams\",\"Forms\"\r\n"
                           "\"Smith\",\"Letters\"\r\n"
                           "\"smooth\",\"Forms\"\r\n"
                           "\"Zed\",\"Letters\"\r\n");
}

TEST_F(ListTest, TheExportDialogOpensAtHomeOrTheFolderLastUsed) {
    TFormsbList* list = OpenCategories(Options("Category", "Category Name"));
    TTempFolder folder("halvo-export-folder");
    std::vector<std::string> opened;
    // Read before the first dialog, because a finished export changes the remembered folder.
    const QString expectedFirst = FileDialogFolder();
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> texts;
        TModalScript script;
        script.Then("QFileDialog", [&](QWidget& w) {
            auto& dialog = static_cast<QFileDialog&>(w);
            // Noted before a file is chosen, so it is the folder the dialog opened in.
            opened.push_back(dialog.directory().absolutePath().toStdString());
            EXPECT_TRUE(dialog.selectedFiles().value(0).section('/', -1).startsWith(QStringLiteral("Category List")));
            dialog.selectFile(QString::fromStdString(folder.Path() + "/out" + std::to_string(i) + ".csv"));
            // accept is protected in QFileDialog, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        script.Then("QMessageBox", Note(texts));
        list->acPrintExecute();
        EXPECT_TRUE(script.Done());
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0], "/");
    EXPECT_EQ(opened[0], expectedFirst.toStdString());
    // The second dialog opens where the first export was saved.
    EXPECT_EQ(opened[1], folder.Path());
    EXPECT_EQ(FileDialogFolder().toStdString(), folder.Path());
}

TEST_F(ListTest, ExportWritesTheRowsInListOrder) {
    // An empty value is written as nothing at all, without quotes, which gives the line "Zed",
    // with a bare comma at its end.
    ExecuteOnDataSet("UPDATE \"Category\" SET \"Category Type\"='' WHERE \"Category Name\"='Zed'");
    // A quote inside a value is doubled, and a line break stays a plain LF between the quotes,
    // while rows end in CR LF.
    ExecuteOnDataSet("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES ('O\"Neil', 'line one" +
                     std::string("\n") + "line two')");
    // The "~" in a title is exported as a blank: "Type~Of" becomes "Type Of".
    StoreGridLayout(LayoutKey("Category List"),
                    {{"Category Name", 21, "Name", "F"}, {"Category Type", 22, "Type~Of", "F"}});
    ListOptions options = Options("Category", "Category Name");
    options.ForceDefaultSort = true;
    TFormsbList* list = OpenCategories(options);
    // Neither the first nor the last row, so a missing return after the export would show.
    list->gridList->setCurrentIndex(list->gridList->model()->index(2, 0));
    const std::string before = CurrentValue(*list, "Category Name");
    TTempFolder folder("halvo-export");
    const std::string file = folder.Path() + "/out.csv";
    std::vector<std::string> texts;
    TModalScript script;
    script.Then("QFileDialog", [&](QWidget& w) {
        auto& dialog = static_cast<QFileDialog&>(w);
        EXPECT_TRUE(dialog.selectedFiles().value(0).section('/', -1).startsWith(QStringLiteral("Category List")));
        dialog.selectFile(QString::fromStdString(file));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    // The export ends with a message of its own, which opens after the file dialog has closed.
    script.Then("QMessageBox", Note(texts));
    list->acPrintExecute();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kExportCompleteText}));
    EXPECT_EQ(CurrentValue(*list, "Category Name"), before);
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "\"Name\",\"Type Of\"\r\n"
                           "\"Adams\",\"Forms\"\r\n"
                           "\"O\"\"Neil\",\"line one\nline two\"\r\n"
                           "\"Smith\",\"Letters\"\r\n"
                           "\"smooth\",\"Forms\"\r\n"
                           "\"Zed\",\r\n");

    TModalScript count;
    count.Then("QMessageBox", Note(texts));
    list->ACShowCountExecute();
    EXPECT_TRUE(count.Done());
    // The four rows of the fixture and the one inserted above.
    EXPECT_EQ(texts.back(), "5 rows");

    // An empty list: the titles only.
    list->LoadListQuery("\"Category Name\"='none'", "Category", "");
    // Written over the earlier export. Only the title line is left, so the old content was cut
    // off.
    list->ExportToFile(file);
    std::ifstream again(file, std::ios::binary);
    std::stringstream titles;
    titles << again.rdbuf();
    EXPECT_EQ(titles.str(), "\"Name\",\"Type Of\"\r\n");
}

}  // namespace
}  // namespace halvo::testing
