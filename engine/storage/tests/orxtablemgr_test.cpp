// The table manager: opening a stored table, row writes with their index
// keys, key lookups, computed values, large values through zlib, and the
// faults of a missing file.
#include <gtest/gtest.h>

#include <filesystem>

#include "orxblobfile.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "table_manager_fixture.h"

namespace halvo {
namespace {

using testing::TTableDatabase;
using testing::TTableDefinition;
using testing::TTableRow;

[[maybe_unused]] std::pair<std::int32_t, std::string> ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.what()};
    }
    return {0, ""};
}

TORXBaseTable& Orders(TTableDatabase& db) {
    return db.CreateTable("Orders", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 40);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    });
}

// The row number of the row with the key, or 0.
std::int32_t FindById(TORXTableManager& m, std::int32_t id) {
    TTableRow probe(m);
    probe.Set("ID", id);
    const std::int32_t pk = testing::IndexNumber(m.BaseTable(), "PK");
    if (!m.FindRowByKey(nullptr, probe.Values(), false, pk)) return 0;
    return m.IndexNavigator(pk).GetCurrentRowNumber();
}

class TableManagerRows : public ::testing::TestWithParam<bool> {};

TEST_P(TableManagerRows, RowsWrittenAreFoundByKeyAndSurviveReopening) {
    TTableDatabase db(GetParam());
    TORXBaseTable& t = Orders(db);
    {
        TORXTableManager& m = db.Open(t);
        for (int i = 1; i <= 50; ++i) {
            TTableRow row(m);
            row.Set("ID", i).Set("Name", "N" + std::to_string(i));
            row.Insert();
        }
        EXPECT_EQ(m.GetRowCount(), 50);
        const std::int32_t r7 = FindById(m, 7);
        ASSERT_GT(r7, 0);
        TTableRow row(m);
        row.Load(r7);
        EXPECT_EQ(row["Name"].GetAsString(), "N7");
        row.Set("Name", "Seven");
        row.Update();
        TTableRow gone(m);
        gone.Load(FindById(m, 8));
        gone.Delete();
        EXPECT_EQ(m.GetRowCount(), 49);
        if (!GetParam()) db.Close(m);
    }
    if (GetParam()) return;  // in-memory files go with their manager
    TORXTableManager& m = db.Open(t);
    EXPECT_EQ(m.GetRowCount(), 49);
    EXPECT_EQ(FindById(m, 8), 0);
    TTableRow row(m);
    row.Load(FindById(m, 7));
    EXPECT_EQ(row["Name"].GetAsString(), "Seven");
    // The name index holds the new name and not the old one.
    TTableRow probe(m);
    probe.Set("Name", "Seven");
    EXPECT_TRUE(m.FindRowByKey(nullptr, probe.Values(), false, testing::IndexNumber(t, "ByName")));
    probe.Set("Name", "N7");
    EXPECT_FALSE(m.FindRowByKey(nullptr, probe.Values(), false, testing::IndexNumber(t, "ByName")));
    db.Close(m);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableManagerRows, ::testing::Values(false, true));

}  // namespace
}  // namespace halvo
