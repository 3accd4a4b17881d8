// Views read through their view queries: one result for every cursor while
// the view's tables do not change, a rebuild when they do, a view over a
// view, and the limit on nested views.
#include "orxviewquery.h"

#include <gtest/gtest.h>

#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxqueryresult.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// Every row of a cursor, its visible columns joined with "|".
TRows ReadAll(TORXCursor& cursor) {
    TRows rows;
    auto row = cursor.NewRow();
    TORXColumns& columns = cursor.Columns();
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        if (row->Status() != 0) continue;
        std::string text;
        for (std::int32_t c = 1; c < columns.Count(); ++c) {
            if (columns.Column(c)->Hidden()) continue;
            if (!text.empty()) text += "|";
            TORXValue& value = *row->RowValues().GetValue(c);
            text += value.IsNull() ? "NULL" : value.GetAsString();
        }
        rows.push_back(text);
    }
    return rows;
}

struct ViewQueries : ::testing::Test {
    void SetUp() override {
        db.CreateTable("t", {{"g", dtInteger}, {"x", dtInteger}});
        db.Insert("t", {1, 10});
        db.Insert("t", {2, 20});
        db.Insert("t", {1, 30});
    }
    TORXViewManager& Open(TORXView& view) {
        return static_cast<TORXViewManager&>(db.views.OpenManager(view, ltShared));
    }
    TQueryDatabase db;
};

TEST_F(ViewQueries, AViewWhoseTablesDidNotChangeServesEveryCursorFromOneResult) {
    TORXView& view = db.CreateView("sums", "SELECT g, SUM(x) AS s FROM t GROUP BY g");
    TORXViewManager& manager = Open(view);
    auto* query = dynamic_cast<TORXViewQueryManager*>(manager.Query());
    ASSERT_NE(query, nullptr);
    auto first = manager.OpenCursor("a", true, false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name(), "sums");
    // Natural order: the groups as the build wrote them.
    EXPECT_EQ(ReadAll(*first), (TRows{"2|20", "1|40"}));
    TORXBaseTable* result = query->ResultTable();
    // A mark written into the result: a cursor opened while t did not
    // change reads it, as the result was not built again.
    auto& resultManager = static_cast<TORXTableManager&>(*query->ResultTableManager());
    db.Update(resultManager, 2, "s", 999);
    // Indexed: on the grouping index.
    auto second = manager.OpenCursor("b", true, false, true);
    EXPECT_EQ(ReadAll(*second), (TRows{"1|40", "2|999"}));
    EXPECT_EQ(query->ResultTable(), result);
    EXPECT_EQ(db.TemporaryTableCount(), 1);
    // A change of the table: the view's cursors run the query again when
    // they refresh.
    db.Insert("t", {2, 5});
    first->Refresh();
    EXPECT_EQ(ReadAll(*first), (TRows{"2|25", "1|40"}));
    EXPECT_EQ(ReadAll(*second), (TRows{"1|40", "2|25"}));
    first.reset();
    second.reset();
    manager.Close(false, true);
}

TEST_F(ViewQueries, AQueryReadsAViewAndAViewOverAView) {
    db.CreateView("big", "SELECT g, x FROM t WHERE x > 15 ORDER BY x DESC");
    db.CreateView("bigsum", "SELECT SUM(x) AS total, COUNT(*) AS n FROM big");
    EXPECT_EQ(db.Rows("SELECT g, x FROM big"), (TRows{"1|30", "2|20"}));
    EXPECT_EQ(db.Rows("SELECT total, n FROM bigsum"), (TRows{"50|2"}));
    db.Insert("t", {3, 16});
    EXPECT_EQ(db.Rows("SELECT total, n FROM bigsum"), (TRows{"66|3"}));
    EXPECT_EQ(db.Rows("SELECT b.x, t.x FROM big b JOIN t ON t.g = b.g WHERE t.x < 15"), (TRows{"30|10"}));
}

// A live cursor on a view over a view reads through both views' queries, so
// it keeps both views open until it is closed, also after its opener gave
// its own open back.
TEST_F(ViewQueries, ALiveCursorKeepsTheViewsItReadsThroughOpen) {
    TORXView& inner = db.CreateView("inner1", "SELECT g, x FROM t");
    TORXView& outer = db.CreateView("outer1", "SELECT g, x FROM inner1 WHERE g = 1");
    TORXViewManager& manager = Open(outer);
    if (!dynamic_cast<TORXViewQueryManager&>(*manager.Query()).Sensitive()) {
        manager.Close(false, true);
        GTEST_SKIP() << "view queries over one table are built into result tables here";
    }
    auto cursor = manager.OpenCursor("c", true, false, false);
    manager.Close(false, true);
    TORXSchemaObjectManager& innerManager = db.views.GetManager(inner);
    EXPECT_EQ(manager.OpenCount(), 1);
    // The inner view: one open for the source cursor of the outer view's
    // query, one for the cursor read here.
    EXPECT_EQ(innerManager.OpenCount(), 2);
    auto& local = dynamic_cast<TORXLocalCursor&>(*cursor);
    EXPECT_EQ(local.ReferencedViewCount(), 2);
    EXPECT_EQ(ReadAll(*cursor), (TRows{"1|10", "1|30"}));
    cursor.reset();
    EXPECT_EQ(db.views.GetManager(outer).OpenCount(), 0);
    EXPECT_EQ(db.views.GetManager(inner).OpenCount(), 0);
    EXPECT_EQ(db.Rows("SELECT g, x FROM outer1"), (TRows{"1|10", "1|30"}));
}

// Views over views read live: the cursor of the seventh counts seven views.
TEST_F(ViewQueries, ASeventhNestedViewIs902) {
    db.CreateView("V1", "SELECT g, x FROM t");
    for (int k = 2; k <= 7; ++k)
        db.CreateView("V" + std::to_string(k), "SELECT g, x FROM V" + std::to_string(k - 1));
    {
        TORXViewManager& first = Open(*static_cast<TORXView*>(db.Catalog().DefaultSchema()->Views().FindByName("V1")));
        const bool live = dynamic_cast<TORXViewQueryManager&>(*first.Query()).Sensitive();
        first.Close(false, true);
        if (!live) GTEST_SKIP() << "view queries over one table are built into result tables here";
    }
    EXPECT_EQ(db.Rows("SELECT g, x FROM V6"), (TRows{"1|10", "2|20", "1|30"}));
    std::string error;
    try {
        db.Rows("SELECT g, x FROM V7");
    } catch (const EORXException& e) {
        error = std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    }
    EXPECT_EQ(error, "902 An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
}

}  // namespace
}  // namespace halvo::testing
