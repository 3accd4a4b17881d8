// The column and index definitions of the cursors on one stored table: the
// cursors share one read-only copy of the table's; a cursor that changes its
// columns works on its own copy from then on, which no other cursor sees;
// a cursor opened after the table's columns or indexes changed (here, or in
// another session whose commit this one reads) starts with the new ones
// (the table cannot be altered while a cursor is open on it: that one keeps
// what it had).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database_fixture.h"
#include "open_database_fixture.h"
#include "orxcursor.h"
#include "orxsqlscript.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

class CursorDefinitions : public TOpenDatabaseTest {
protected:
    CursorDefinitions() {
        RunStatement(*db, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
        RunStatement(*db, "INSERT INTO Items (ID, Name, Qty) VALUES (1, 'One', 10)");
        RunStatement(*db, "INSERT INTO Items (ID, Name, Qty) VALUES (2, 'Two', 20)");
    }

    std::unique_ptr<TORXCursor> Open(TORXLocalDatabaseManager& on) {
        std::unique_ptr<TORXCursor> cursor = on.OpenTableCursor("", "Items", false);
        EXPECT_NE(cursor, nullptr);
        return cursor;
    }

    static std::vector<std::string> ColumnNames(const TORXCursor& cursor) {
        std::vector<std::string> names;
        for (std::int32_t i = 1; i < cursor.ReadColumns().Count(); ++i)
            names.push_back(cursor.ReadColumns().Column(i)->Name());
        return names;
    }

    // The first row's value of a column, read through the cursor.
    static std::string FirstValue(TORXCursor& cursor, const std::string& column) {
        const std::int32_t at = const_cast<TORXColumns&>(cursor.ReadColumns()).FindColumn(column, true)->ListIndex();
        auto row = cursor.NewRow();
        EXPECT_TRUE(cursor.First());
        cursor.GetCurrentRow(*row, false);
        return row->RowValues()[at].GetAsString();
    }

    static bool HasIndex(const TORXCursor& cursor, const std::string& name) {
        for (std::int32_t i = 0; i < cursor.ReadIndexes().Count(); ++i)
            if (cursor.ReadIndexes().Index(i)->Name() == name) return true;
        return false;
    }
};

TEST_F(CursorDefinitions, TwoCursorsOnOneTableShareOneCopy) {
    std::unique_ptr<TORXCursor> a = Open(*db);
    std::unique_ptr<TORXCursor> b = Open(*db);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->SharesDefinitions());
    EXPECT_TRUE(b->SharesDefinitions());
    EXPECT_EQ(a->SharedDefinitions(), b->SharedDefinitions());
    EXPECT_EQ(&a->ReadColumns(), &b->ReadColumns());
    EXPECT_EQ(&a->ReadIndexes(), &b->ReadIndexes());
    // Neither is the catalog's own list.
    TORXBaseTable& table = *static_cast<TORXBaseTable*>(db->FindSchema("").BaseTables().FindByName("Items", true));
    EXPECT_NE(&a->ReadColumns(), &table.Columns());
    EXPECT_NE(&a->ReadIndexes(), &table.Indexes());
    // Reading rows, the visible columns and a filter copies nothing.
    EXPECT_EQ(FirstValue(*a, "Name"), "One");
    EXPECT_EQ(FirstValue(*b, "Qty"), "10");
    EXPECT_EQ(a->CursorColumns().GetColumn(0)->GetSourceColumn().Name(), "ID");
    const std::int32_t filter = a->CreateFilter("Qty = 20", 0);
    a->ActivateFilter(filter);
    EXPECT_EQ(FirstValue(*a, "Name"), "Two");
    a->DropFilter(filter);
    EXPECT_TRUE(a->SharesDefinitions());
    EXPECT_TRUE(b->SharesDefinitions());
}

TEST_F(CursorDefinitions, AChangeOfACursorsColumnsStaysWithThatCursor) {
    // What a cursor changes in its columns: a display property, a name, a
    // computed column added after the table's own.
    const struct {
        const char* label;
        std::function<void(TORXColumns&)> change;
        std::vector<std::string> changedNames;
    } cases[] = {
        {"description", [](TORXColumns& columns) { columns.FindColumn("Name")->SetDescription("Shown"); },
         {"ID", "Name", "Qty"}},
        {"renamed", [](TORXColumns& columns) { columns.FindColumn("Qty")->SetName("Amount"); },
         {"ID", "Name", "Amount"}},
        {"computed column added",
         [](TORXColumns& columns) {
             auto added = columns.NewItem();
             auto* column = static_cast<TORXColumn*>(added.get());
             column->SetName("__Column-1");
             column->SetDataType(dtInteger);
             columns.Add(std::move(added));
             columns.RebuildLayout();
         },
         {"ID", "Name", "Qty", "__Column-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<TORXCursor> changed = Open(*db);
        std::unique_ptr<TORXCursor> other = Open(*db);
        ASSERT_TRUE(changed && other);
        const TORXColumns* shared = &other->ReadColumns();
        c.change(changed->Columns());
        EXPECT_FALSE(changed->SharesDefinitions());
        EXPECT_NE(&changed->ReadColumns(), shared);
        EXPECT_EQ(ColumnNames(*changed), c.changedNames);
        // The other cursor, and one opened now, read the table's columns.
        std::unique_ptr<TORXCursor> later = Open(*db);
        for (TORXCursor* cursor : {other.get(), later.get()}) {
            EXPECT_TRUE(cursor->SharesDefinitions());
            EXPECT_EQ(&cursor->ReadColumns(), shared);
            EXPECT_EQ(ColumnNames(*cursor), (std::vector<std::string>{"ID", "Name", "Qty"}));
            EXPECT_EQ(cursor->ReadColumns().Column(2)->Description(), "");
            EXPECT_EQ(cursor->ReadColumns().Count(), 4);
            EXPECT_EQ(FirstValue(*cursor, "Qty"), "10");
        }
        // The changed cursor reads its rows through its own columns, and
        // its visible columns and keys follow them.
        EXPECT_EQ(FirstValue(*changed, "Name"), "One");
        EXPECT_EQ(&changed->CursorColumns().GetColumn(1)->GetSourceColumn(), changed->ReadColumns().Column(2));
        EXPECT_EQ(changed->ReadIndexes().Index(0)->Columns().IndexColumn(0)->GetColumn(),
                  changed->ReadColumns().Column(1));
        EXPECT_EQ(changed->NewRow()->RowValues().GetCount(), changed->ReadColumns().Count());
    }
}

TEST_F(CursorDefinitions, ACursorOpenedAfterAlterTableSeesTheNewColumns) {
    std::unique_ptr<TORXCursor> before = Open(*db);
    ASSERT_TRUE(before);
    const TORXCursorDefinitions* old = before->SharedDefinitions();
    // While a cursor is open the table cannot be altered; the cursor keeps
    // what it had.
    EXPECT_ANY_THROW(RunStatement(*db, "ALTER TABLE Items ADD COLUMN Note VARCHAR(10)"));
    EXPECT_EQ(ColumnNames(*before), (std::vector<std::string>{"ID", "Name", "Qty"}));
    EXPECT_EQ(before->SharedDefinitions(), old);
    EXPECT_EQ(FirstValue(*before, "Qty"), "10");
    before.reset();
    RunStatement(*db, "ALTER TABLE Items ADD COLUMN Note VARCHAR(10)");
    std::unique_ptr<TORXCursor> after = Open(*db);
    ASSERT_TRUE(after);
    EXPECT_EQ(ColumnNames(*after), (std::vector<std::string>{"ID", "Name", "Qty", "Note"}));
    // Cursors opened after the change share the new copy.
    std::unique_ptr<TORXCursor> second = Open(*db);
    EXPECT_EQ(second->SharedDefinitions(), after->SharedDefinitions());
    EXPECT_EQ(FirstValue(*after, "Qty"), "10");

    EXPECT_FALSE(HasIndex(*after, "ByName"));
    after.reset();
    second.reset();
    RunStatement(*db, "CREATE INDEX ByName ON Items (Name)");
    std::unique_ptr<TORXCursor> indexed = Open(*db);
    ASSERT_TRUE(indexed);
    EXPECT_TRUE(HasIndex(*indexed, "ByName"));
}

TEST_F(CursorDefinitions, AnotherSessionsAlterTableIsSeenByTheNextCursor) {
    TORXLocalSessionManager& other = f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& otherDb = f.Open(other);
    std::unique_ptr<TORXCursor> before = Open(otherDb);
    ASSERT_TRUE(before);
    EXPECT_EQ(ColumnNames(*before), (std::vector<std::string>{"ID", "Name", "Qty"}));
    before.reset();
    RunStatement(*db, "ALTER TABLE Items ADD COLUMN Note VARCHAR(10)");
    std::unique_ptr<TORXCursor> after = Open(otherDb);
    ASSERT_TRUE(after);
    EXPECT_EQ(ColumnNames(*after), (std::vector<std::string>{"ID", "Name", "Qty", "Note"}));
    EXPECT_EQ(FirstValue(*after, "Name"), "One");
}

}  // namespace
