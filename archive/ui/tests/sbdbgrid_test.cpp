// The data-aware grid over an archive table of a real server: rows shown,
// the dataset following clicks and the grid following the dataset, and a
// Boolean cell checked in place and posted.
#include <gtest/gtest.h>

#include <QTest>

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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }
    void TearDown() override {
        grid.reset();
        source.SetDataSet(nullptr);
        table.reset();
        ArchiveServerTest::TearDown();
    }
    QString Cell(int row, int column) const { return grid->model()->index(row, column).data().toString(); }
    void ClickRow(int row) {
        const QRect rect = grid->visualRect(grid->model()->index(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The server's "Done" of the row, read by a plain query.
    std::string ServerDone(int id) {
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

    ClickRow(1);
    EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
    table->Last();
    EXPECT_EQ(grid->currentIndex().row(), 2);
    table->First();
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(GridTest, CallersColumnsRowSelectAndDoubleClick) {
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
    grid->setCurrentIndex(done);
    ASSERT_EQ(done.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QTest::keyClick(grid.get(), Qt::Key_Space);
    EXPECT_EQ(grid->model()->index(1, 2).data(Qt::CheckStateRole).toInt(), Qt::Checked);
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

}  // namespace
}  // namespace halvo::testing
