// The data-aware grid over an archive table of a real server: rows shown,
// the dataset following clicks and the grid following the dataset, and a
// Boolean cell checked in place and posted.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdio>

#include "archive_peer.h"
#include "orxcomps_query.h"
#include "sbdatasource.h"
#include "sbdbgrid.h"
#include "sbdbfunct.h"
#include "sbtable.h"

namespace halvo::testing {
namespace {

class GridTest : public ArchiveServerTest {
protected:
    // The running count gives each test a database of its own, "Grid1", "Grid2" and so on, so rows
    // changed by one test do not show up in the next. The grid is joined to the table before the
    // table opens, so the rows it shows come from following the dataset.
    void SetUp() override {
        ASSERT_GT(Peer().Port(), 0);
        session = &NewSession("Grid");
        ConfigurationDatabase(*session);
        name = "Grid" + std::to_string(++count_);
        CreateDatabase(*session, name, Folder() + "/" + name);
        TORXDatabase& data = DatabaseOf(*session, name);
        Execute(data, "CREATE TABLE \"Doc\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(20), \"Done\" BOOLEAN)");
        Execute(data, "INSERT INTO \"Doc\" VALUES (1, 'first', FALSE)");
        Execute(data, "INSERT INTO \"Doc\" VALUES (2, 'second', FALSE)");
        Execute(data, "INSERT INTO \"Doc\" VALUES (3, 'third', TRUE)");
        table = std::make_unique<tsbtable>();
        table->SetAutoGetSessionandDB(false);
        table->SetSessionName("Grid");
        table->SetDatabaseName(name);
        table->SetTableName("Doc");
        source.SetDataSet(table.get());
        grid = std::make_unique<tsbdbgrid>();
        grid->resize(600, 300);
        grid->SetDataSource(&source);
        table->Open();
        grid->show();
        // Clicks are aimed at cell rectangles, and these are dependable only once the window is on
        // the screen and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }
    void TearDown() override {
        // The order runs from user to used: the grid refers to the source, the source to the
        // table, and the table to the session that the base class takes down last.
        grid.reset();
        source.SetDataSet(nullptr);
        table.reset();
        ArchiveServerTest::TearDown();
    }
    QString Cell(int row, int column) const { return grid->model()->index(row, column).data().toString(); }
    void ClickRow(int row) {
        // The click lands in the middle of column 1, the name, so a later key press acts on that
        // column unless the test moves the current cell. The row has to be in view, as the
        // rectangle is in viewport coordinates.
        const QRect rect = grid->visualRect(grid->model()->index(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The server's "Done" of the row, read by a plain query.
    std::string ServerDone(int id) {
        // A second dataset of the same session is used, so the answer comes from the stored row
        // and not from the record the grid's table holds.
        TORXQuery query;
        query.SetSessionName("Grid");
        query.SetDatabaseName(name);
        query.SetSQL("SELECT \"Done\" FROM \"Doc\" WHERE \"ID\" = " + std::to_string(id));
        query.Open();
        return query.Fields(0).AsString();
    }

    TORXSession* session = nullptr;
    std::string name;
    std::unique_ptr<tsbtable> table;
    tsbdatasource source;
    std::unique_ptr<tsbdbgrid> grid;
    // Shared by the tests of the fixture, since gtest builds a new fixture object for each test
    // and a plain member would start at zero again.
    static inline int count_ = 0;
};

TEST_F(GridTest, ShowsEveryRowAndFollowsTheDataSet) {
    ASSERT_EQ(grid->model()->rowCount(), 3);
    ASSERT_EQ(grid->model()->columnCount(), 3);
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(Cell(0, 1), "first");
    EXPECT_EQ(Cell(2, 1), "third");
    EXPECT_EQ(grid->model()->index(2, 2).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(grid->CurrentRow(), 0);

    // Both directions are tried: a click on row 1 moves the table to ID 2, and then Last and First
    // on the table move the grid's current row to 2 and back to 0.
    ClickRow(1);
    EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
    table->Last();
    EXPECT_EQ(grid->currentIndex().row(), 2);
    table->First();
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(GridTest, CallersColumnsRowSelectAndDoubleClick) {
    // Each entry gives the field, a width, the title and whether the column is read-only. An empty
    // title falls back to the field name, so the second header is "ID", and its true flag takes
    // editing away from that column alone.
    grid->SetColumns({{"Name", 30, "Document", false}, {"ID", 5, "", true}});
    grid->SetRowSelect(true);
    ASSERT_EQ(grid->model()->columnCount(), 2);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "Document");
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "ID");
    EXPECT_FALSE(grid->model()->flags(grid->model()->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->model()->flags(grid->model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    int doubleClicked = 0;
    grid->OnDblClick = [&](tsbdbgrid&) {
        ++doubleClicked;
        // Read inside the handler, the ID shows that the dataset has already moved to the clicked
        // row, index 2, when the handler runs.
        EXPECT_EQ(table->FieldByName("ID").AsInteger(), 3);
    };
    grid->SetReadOnly(true);
    const QRect rect = grid->visualRect(grid->model()->index(2, 0));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(doubleClicked, 1);
    EXPECT_FALSE(grid->model()->flags(grid->model()->index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(GridTest, CheckingABooleanCellPostsTrue) {
    ClickRow(1);
    const QModelIndex done = grid->model()->index(1, 2);
    // ClickRow leaves the current cell in the name column. Space has to reach the "Done" column,
    // so the current cell is moved there first.
    grid->setCurrentIndex(done);
    ASSERT_EQ(done.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QTest::keyClick(grid.get(), Qt::Key_Space);
    EXPECT_EQ(grid->model()->index(1, 2).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Browse state means that the change is posted and no edit is left open. The query below then
    // confirms it on the server, and that the neighbouring row was left alone.
    EXPECT_EQ(table->State(), dbfw::dsBrowse);
    EXPECT_EQ(ServerDone(2), "True");
    EXPECT_EQ(ServerDone(1), "False");
}

TEST_F(GridTest, TextEditedInPlaceIsPosted) {
    const QModelIndex cell = grid->model()->index(0, 1);
    ASSERT_TRUE(grid->model()->setData(cell, QString("renamed"), Qt::EditRole));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), "renamed");
    TORXQuery query;
    query.SetSessionName("Grid");
    query.SetDatabaseName(name);
    query.SetSQL("SELECT \"Name\" FROM \"Doc\" WHERE \"ID\" = 1");
    query.Open();
    EXPECT_EQ(query.Fields(0).AsString(), "renamed");
    // Text 1252 cannot hold is refused and nothing is posted.
    EXPECT_FALSE(grid->model()->setData(cell, QString::fromUtf8("\xE4\xB8\xAD"), Qt::EditRole));
    EXPECT_EQ(table->State(), dbfw::dsBrowse);
}

// Above the window threshold the grid reads only the blocks of rows it
// shows, by sequence number, in either order of the query.
TEST_F(GridTest, ALargeDataSetIsShownThroughAWindowOfBlocks) {
    constexpr int kRows = 450;
    {
        TORXQuery insert;
        insert.SetSessionName("Grid");
        insert.SetDatabaseName(name);
        insert.SetSQL("INSERT INTO \"Doc\" VALUES (:id, :name, FALSE)");
        insert.Prepare();
        // SetUp has already stored IDs 1 to 3, so counting from 4 to 450 adds 447 rows and leaves
        // no gap in the IDs. The row arithmetic below depends on that.
        for (int id = 4; id <= kRows; ++id) {
            char text[16];
            std::snprintf(text, sizeof text, "Name %04d", id);
            insert.ParamByName("id").SetValue(TORXVariant(id));
            insert.ParamByName("name").SetValue(TORXVariant(std::string(text)));
            insert.ExecuteStatement();
        }
    }
    // The fixture's table is taken off before the threshold changes, and each query is attached
    // afterwards, so the choice between window and full reading is made with 100 in force.
    grid->SetDataSource(nullptr);
    grid->SetWindowThreshold(100);
    for (const bool descending : {false, true}) {
        TORXQuery query;
        query.SetSessionName("Grid");
        query.SetDatabaseName(name);
        query.SetSQL(std::string("SELECT \"ID\", \"Name\" FROM \"Doc\" ORDER BY \"ID\"") +
                     (descending ? " DESC" : ""));
        tsbdatasource rows;
        rows.SetDataSet(&query);
        query.Open();
        grid->SetDataSource(&rows);
        // The two functions are each other's inverse. ID 377 sits in row 376 ascending and in row
        // 450 - 377 = 73 descending; row 250 holds ID 251 ascending and ID 200 descending.
        const auto rowOf = [&](int id) { return descending ? kRows - id : id - 1; };
        const auto idAt = [&](int row) { return descending ? kRows - row : row + 1; };
        ASSERT_TRUE(grid->Windowed()) << descending;
        EXPECT_EQ(grid->model()->rowCount(), kRows);
        (void)grid->viewport()->grab();
        // The first screen: the first block only.
        EXPECT_EQ(grid->WindowBlocks(), 1);
        EXPECT_EQ(grid->CurrentRow(), 0);
        // The dataset's moves select their rows, read or not yet read; the
        // search for a row reads single records, not blocks.
        for (const int id : {377, 2, 160, 449}) {
            ASSERT_TRUE(query.Locate("ID", TORXVariant(id)));
            EXPECT_EQ(grid->CurrentRow(), rowOf(id)) << descending << " " << id;
            EXPECT_EQ(grid->currentIndex().row(), rowOf(id)) << descending << " " << id;
            EXPECT_LE(grid->WindowBlocks(), 1) << descending << " " << id;
            EXPECT_EQ(query.FieldByName("ID").AsInteger(), id) << descending;
        }
        for (const int row : {0, 99, 100, 301, kRows - 1})
            EXPECT_EQ(Cell(row, 0).toInt(), idAt(row)) << descending << " " << row;
        // The grid moves the dataset.
        grid->setCurrentIndex(grid->model()->index(250, 1));
        EXPECT_EQ(query.FieldByName("ID").AsInteger(), idAt(250));
        grid->scrollToBottom();
        (void)grid->viewport()->grab();
        // The last row is ID 450 in ascending order, filled by the loop above, and ID 1 in
        // descending order, which still has the name "first" from SetUp.
        EXPECT_EQ(grid->model()->index(kRows - 1, 1).data().toString().toStdString(),
                  descending ? "first" : "Name 0450");
        EXPECT_LE(grid->WindowBlocks(), 32);
        // The source and the query are locals of this round, so the grid must let go of them
        // before they are destroyed.
        grid->SetDataSource(nullptr);
    }
    // At or below the threshold every record is read, no window.
    grid->SetWindowThreshold(kRows);
    grid->SetDataSource(&source);
    EXPECT_FALSE(grid->Windowed());
    EXPECT_EQ(grid->model()->rowCount(), kRows);
}

}  // namespace
}  // namespace halvo::testing
