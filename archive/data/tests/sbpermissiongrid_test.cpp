// The permission grid's table on a fresh data set: the rows offered, the
// saved values and defaults, the protected "Security Setup" cell, inserts
// and updates on save, apostrophes in tasks and groups, and group names
// that are also the names of the grid's own columns.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "datamodule_fixture.h"
#include "orxcomps_engine.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbmemtable.h"
#include "sbpermissiongrid.h"
#include "sbsecurity.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Loads the permission grid from a data set, edits its cells and saves it back, then checks the
// Permission table with plain SQL. The grid is an in-memory table with one row per task and action
// and one Boolean column per security group after those two. Loading builds the rows from the
// global archive options and the categories, so a test has to change options, categories and
// groups before Load, and its edits reach the data set only through Save. The options are shared
// by the whole process and are restored after each test.
class PermissionGridTableTest : public TArchiveFixture {
protected:
    void SetUp() override {
        TArchiveFixture::SetUp();
        // Keeps the options found, then sets the defaults, since the disabled fields and display
        // names decide which rows the grid offers.
        saved_ = DocArchiveOptions();
        DocArchiveOptions() = DefaultArchiveOptions();
    }
    void TearDown() override {
        // Puts the options back so that a test that disables a field does not change the rows of
        // the tests after it.
        DocArchiveOptions() = saved_;
        TArchiveFixture::TearDown();
    }
    void Load() { LoadPermissionGrid(grid_, DataSetName(), kArchiveSessionName); }
    void Save() { SavePermissionGrid(grid_, DataSetName(), kArchiveSessionName); }
    Lines Rows(const std::string& sql) { return ReadRows(DataSetName(), sql); }
    // Gives the saved rows of one group as "task|action|value" style lines. The group name is
    // quoted by the engine, so names with apostrophes work.
    Lines Permissions(const std::string& group) {
        return Rows("Select \"Task\", \"Action\", \"Allow Action\" from \"Permission\" where \"Group\"=" +
                    TORXEngine::QuoteSQLString(group) + " order by \"Task\", \"Action\"");
    }
    // "task|action|cells..." of every row in the grid's order.
    Lines GridRows() {
        // Moves the cursor through the grid and leaves it behind the last row, so a test has to
        // call LocateRow before it reads or edits a cell.
        Lines rows;
        for (grid_.First(); !grid_.Eof(); grid_.Next()) {
            std::string row;
            for (int i = 0; i < grid_.FieldCount(); ++i) row += (i ? "|" : "") + grid_.Fields(i).AsString();
            rows.push_back(row);
        }
        return rows;
    }
    bool LocateRow(const std::string& task, const std::string& action) {
        // Makes the row current for the edits that follow. Without search options both texts must
        // match whole and in their letter case.
        return grid_.Locate("Task;Action", std::vector<TORXVariant>{task, action});
    }
    void AddCategory(const std::string& name) {
        ExecuteOnDataSet("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES (" +
                         TORXEngine::QuoteSQLString(name) + ", 'Document')");
    }
    void ExecuteOnDataSet(const std::string& sql) { Execute(DataSet(), sql); }

    TDocArchiveOptions saved_;
    TsbMemTable grid_;
};

TEST_F(PermissionGridTableTest, AFreshDataSetOffersEveryTaskSortedAndAllowed) {
    Load();
    // Two fixed columns and one for Administrators, the only group of a fresh data set.
    ASSERT_EQ(grid_.FieldCount(), 3);
    EXPECT_EQ(grid_.Fields(2).FieldName(), "Administrators");
    EXPECT_EQ(grid_.Fields(0).DisplayWidth(), 40);
    EXPECT_EQ(grid_.Fields(1).DisplayWidth(), 20);
    EXPECT_EQ(grid_.Fields(2).DisplayWidth(), 11);
    EXPECT_EQ(grid_.RecNo(), 1);
    const Lines rows = GridRows();
    // The total depends on the default options and on there being no categories yet; a change to
    // either changes this number.
    ASSERT_EQ(rows.size(), 43u);
    // Sorted by task, then action, letter case ignored.
    EXPECT_EQ(rows.front(), "Category|Add|True");
    EXPECT_EQ(rows[4], "Company Name|Add|True");
    EXPECT_EQ(rows.back(), "Vendor ID|View|True");
    // With a single group column, "|True" in a row means that its one permission cell is allowed:
    // a task without a saved row defaults to True.
    for (const auto& row : rows) EXPECT_NE(row.find("|True"), std::string::npos) << row;
}

TEST_F(PermissionGridTableTest, DisabledFieldsOfferNothingAndCategoriesAddTheirRows) {
    // Index 2 is String 3, whose default display name is "Staff ID". The task is named after the
    // display name, which is why the search below uses it.
    DocArchiveOptions().StringDisabled[2] = true;
    AddCategory("Invoices");
    Load();
    EXPECT_FALSE(LocateRow("Staff ID", "View"));
    for (const char* action : {"View", "Add", "Edit", "Delete"})
        EXPECT_TRUE(LocateRow("Document Invoices", action)) << action;
    // The total stays at 43: the disabled field takes away as many rows as the category adds, 43 -
    // 4 + 4.
    EXPECT_EQ(GridRows().size(), 43u);
}

TEST_F(PermissionGridTableTest, SavedRowsShowTheirValueAndSavingInsertsAndUpdates) {
    AddGroup(DataSetName(), kArchiveSessionName, "Staff");
    // Only one cell is stored, and it differs from the default. It proves that the grid reads the
    // table, while the Administrators' cell of the same row shows the default.
    ExecuteOnDataSet("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES "
                     "('Document', 'Delete', 'Staff', FALSE)");
    Load();
    ASSERT_EQ(grid_.FieldCount(), 4);
    ASSERT_TRUE(LocateRow("Document", "Delete"));
    EXPECT_EQ(grid_.FieldByName("Staff").AsString(), "False");
    EXPECT_EQ(grid_.FieldByName("Administrators").AsString(), "True");
    grid_.Edit();
    grid_.FieldByName("Staff").SetAsBoolean(true);
    grid_.Post();
    ASSERT_TRUE(LocateRow("Document", "Print"));
    grid_.Edit();
    grid_.FieldByName("Staff").SetAsBoolean(false);
    grid_.Post();
    Save();
    const Lines staff = Permissions("Staff");
    // Saving stores all cells, not only the changed ones: the 42 missing rows are inserted and the
    // existing one is updated.
    ASSERT_EQ(staff.size(), 43u);
    // One row for each of the two groups. A third would mean that the stored row of Staff was
    // inserted again instead of updated.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Task\"='Document' and \"Action\"='Delete'"),
              Lines{"2"});
    EXPECT_EQ(Rows("Select \"Allow Action\" from \"Permission\" where \"Group\"='Staff' and \"Task\"='Document' "
                   "and \"Action\"='Delete'"),
              Lines{"True"});
    EXPECT_EQ(Rows("Select \"Allow Action\" from \"Permission\" where \"Group\"='Staff' and \"Task\"='Document' "
                   "and \"Action\"='Print'"),
              Lines{"False"});
    EXPECT_EQ(Permissions("Administrators").size(), 43u);
    // Saving again updates: no row is added.
    Save();
    // 43 rows for each of two groups make 86, the same as after the first save.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\""), Lines{"86"});
}

TEST_F(PermissionGridTableTest, SavingRewritesEveryRowOfAKeyThatDoesNotHoldTheCellsValue) {
    // Two rows that disagree, a NULL, and a row that already holds its value.
    for (const char* values : {"('Document', 'Delete', 'Administrators', TRUE)",
                               "('Document', 'Delete', 'Administrators', FALSE)",
                               "('Document', 'Print', 'Administrators', NULL)",
                               "('Document', 'Scan', 'Administrators', FALSE)"})
        ExecuteOnDataSet("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES " +
                         std::string(values));
    Load();
    ASSERT_TRUE(LocateRow("Document", "Delete"));
    EXPECT_EQ(grid_.FieldByName("Administrators").AsString(), "True") << "the first row of a key is shown";
    ASSERT_TRUE(LocateRow("Document", "Print"));
    // A stored NULL is shown as False, not as the default True that a missing row gets.
    EXPECT_EQ(grid_.FieldByName("Administrators").AsString(), "False");
    // The grid was not edited, yet saving settles the differences: both Delete rows take the shown
    // True and the NULL becomes False.
    Save();
    EXPECT_EQ(Rows("Select \"Action\", \"Allow Action\" from \"Permission\" where \"Task\"='Document' and "
                   "(\"Action\"='Delete' or \"Action\"='Print' or \"Action\"='Scan') order by \"Action\", \"Allow Action\""),
              (Lines{"Delete|True", "Delete|True", "Print|False", "Scan|False"}));
    // 43 keys and one extra row, because Delete has two. Saving brings the duplicates into line
    // but removes none.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\""), Lines{"44"});
    // A second save of an unchanged grid keeps every row as it is.
    Save();
    // 44 rows less the two that are False, Print and Scan.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Allow Action\"=TRUE"), Lines{"42"});
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\""), Lines{"44"});
}

TEST_F(PermissionGridTableTest, TheAdministratorsKeepSecuritySetup) {
    Load();
    ASSERT_TRUE(LocateRow("System", "Security Setup"));
    grid_.Edit();
    grid_.FieldByName("Administrators").SetAsBoolean(false);
    grid_.Post();
    // The cell is True again as soon as the row is posted, before any save. The grid itself guards
    // this cell, so the administrators cannot lock themselves out of the security setup.
    EXPECT_EQ(grid_.FieldByName("Administrators").AsString(), "True");
    Save();
    // A single line also shows that only one such row was saved, there being one group.
    EXPECT_EQ(Rows("Select \"Allow Action\" from \"Permission\" where \"Action\"='Security Setup'"), Lines{"True"});
}

TEST_F(PermissionGridTableTest, ApostrophesInTasksAndGroupsAreSavedAndReadBack) {
    AddCategory("O'Brien");
    AddGroup(DataSetName(), kArchiveSessionName, "Smith's Office");
    Load();
    // The category name becomes part of the task, and the group name is a column name of the grid.
    // Both carry an apostrophe here, so each takes its own way into the SQL.
    ASSERT_TRUE(LocateRow("Document O'Brien", "Edit"));
    grid_.Edit();
    grid_.FieldByName("Smith's Office").SetAsBoolean(false);
    grid_.Post();
    Save();
    EXPECT_EQ(Rows("Select \"Action\", \"Allow Action\" from \"Permission\" where \"Task\"='Document O''Brien' "
                   "and \"Group\"='Smith''s Office' order by \"Action\""),
              (Lines{"Add|True", "Delete|True", "Edit|False", "View|True"}));
    // Loads into the grid that is already filled. The old rows and columns have to be replaced,
    // and the False has to come from the data set.
    Load();
    ASSERT_TRUE(LocateRow("Document O'Brien", "Edit"));
    EXPECT_EQ(grid_.FieldByName("Smith's Office").AsString(), "False");
}

TEST_F(PermissionGridTableTest, AGroupNamedLikeTheGridsColumnsKeepsItsOwnColumn) {
    AddGroup(DataSetName(), kArchiveSessionName, "Task");
    AddGroup(DataSetName(), kArchiveSessionName, "Action");
    ExecuteOnDataSet("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES "
                     "('Document', 'Scan', 'Task', FALSE)");
    Load();
    // Task, Action and three group columns. A group that shared the column of the same name would
    // leave fewer.
    ASSERT_EQ(grid_.FieldCount(), 5);
    const Lines rows = GridRows();
    ASSERT_EQ(rows.size(), 43u);
    // The search by "Task;Action" must still reach the two fixed columns, although two groups now
    // bear these names.
    ASSERT_TRUE(LocateRow("Document", "Scan")) << ::testing::PrintToString(rows);
    // Cells are read by position from here on, because a name such as "Task" could mean either the
    // fixed column or the group's. Column 3 holds the one stored FALSE, which belongs to the group
    // Task.
    EXPECT_EQ(grid_.Fields(0).AsString(), "Document");
    EXPECT_EQ(grid_.Fields(1).AsString(), "Scan");
    EXPECT_EQ(grid_.Fields(3).AsString(), "False");
    EXPECT_EQ(grid_.Fields(4).AsString(), "True");
    Save();
    // Saving must write the groups under their real names, whatever the grid calls their columns:
    // all 43 rows are found under "Task" and under "Action".
    EXPECT_EQ(Permissions("Task").size(), 43u);
    EXPECT_EQ(Permissions("Action").size(), 43u);
    EXPECT_EQ(Rows("Select \"Allow Action\" from \"Permission\" where \"Group\"='Task' and \"Action\"='Scan'"),
              Lines{"False"});
}

}  // namespace
}  // namespace halvo::testing
