// Computed columns on the local engine's table cursors: a computed column
// that reads a column defined before it and one defined after it follows an
// edit of either in the row being edited and after posting, in the cursor
// the database opens, which works on its own copy of the table's columns.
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

class ComputedColumns : public TOpenDatabaseTest {
protected:
    ComputedColumns() {
        RunStatement(*db, "CREATE TABLE Mixed (ID INTEGER PRIMARY KEY, A INTEGER, "
                          "C INTEGER COMPUTED ALWAYS AS A * 100 + B, B INTEGER)");
        RunStatement(*db, "INSERT INTO Mixed (ID, A, B) VALUES (1, 1, 2)");
    }
};

TEST_F(ComputedColumns, AnEditOfAnEarlierOrLaterColumnRecomputes) {
    {
        std::unique_ptr<TORXCursor> cursor = db->OpenTableCursor("", "Mixed", false);
        ASSERT_NE(cursor, nullptr);
        TORXColumns& columns = cursor->Columns();
        // The copy holds the dependents of A and B, wherever C stands.
        for (const char* name : {"A", "B"}) {
            const TORXSelectedColumns* dependents = columns.FindColumn(name)->DependentColumnsIfAny();
            ASSERT_NE(dependents, nullptr) << name;
            ASSERT_EQ(dependents->Count(), 1) << name;
            EXPECT_EQ(dependents->Column(0), columns.FindColumn("C")) << name;
        }
        const std::int32_t a = columns.FindColumn("A")->ListIndex();
        const std::int32_t b = columns.FindColumn("B")->ListIndex();
        const std::int32_t c = columns.FindColumn("C")->ListIndex();
        const auto readC = [&] {
            auto row = cursor->NewRow();
            cursor->First();
            cursor->GetCurrentRow(*row, false);
            return row->RowValues()[c].GetAsInteger();
        };
        ASSERT_EQ(readC(), 102);
        const struct {
            std::int32_t position;
            std::int32_t value;
            std::int32_t computed;
        } edits[] = {{a, 3, 302}, {b, 7, 307}};
        for (const auto& edit : edits) {
            cursor->First();
            auto row = cursor->NewRow();
            cursor->GetCurrentRow(*row, true);
            row->RowValues()[edit.position].SetAsInteger(edit.value);
            EXPECT_EQ(row->RowValues()[c].GetAsInteger(), edit.computed) << "before posting";
            cursor->UpdateRow(*row);
            EXPECT_EQ(readC(), edit.computed) << "after posting";
        }
    }
    EXPECT_EQ(QueryRows(*db, "SELECT C FROM Mixed"), std::vector<std::string>{"307"});
}

}  // namespace
