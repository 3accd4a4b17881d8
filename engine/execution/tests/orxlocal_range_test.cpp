// Key ranges: the span of SetRange, sequence ranges, the key span of a few
// rows and the merge of a level's ranges.
#include <gtest/gtest.h>

#include "filter_test_table.h"
#include "orxlocal_range.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// k = 1..10, each twice (rows n and n + 10), and one NULL k (row 21).
class Ranges : public ::testing::Test {
protected:
    void SetUp() override {
        t.Begin();
        for (int pass = 0; pass < 2; ++pass)
            for (std::int32_t k = 1; k <= 10; ++k) t.Insert({k, "n", 0});
        t.Insert({{}, "n", 0});
        t.End();
    }
    // Keys of index ByK holding the integers (NULL for none).
    void Set(TORXRangeKeys& keys, std::optional<std::int32_t> start, std::optional<std::int32_t> end) {
        keys.Prepare(t.owner.index->IndexDefinition(0), 0);
        TORXContainedIndexKeyValues s(t.owner.index->IndexDefinition(0)), e(t.owner.index->IndexDefinition(0));
        if (start) s.GetValue(0)->SetAsInteger(*start);
        else s.GetValue(0)->SetNull(true);
        if (end) e.GetValue(0)->SetAsInteger(*end);
        else e.GetValue(0)->SetNull(true);
        keys.SetStart(s);
        keys.SetEnd(e);
    }
    std::vector<std::int32_t> Walk(TORXRangeKeys& keys) {
        TORXSparseBitmap bitmap;
        bitmap.SetSize(t.owner.rows->GetBlockCount());
        EvaluateKeyRange(t.filterTable, keys, bitmap);
        return FilterTestTable::Members(bitmap);
    }
    FilterTestTable t;
};

TEST_F(Ranges, KeyRangesShowTheRowsOfTheirKeys) {
    TORXRangeKeys keys;
    Set(keys, 10, 10);
    EXPECT_EQ(Walk(keys), (std::vector<std::int32_t>{10, 20}));
    Set(keys, 3, 5);
    EXPECT_EQ(Walk(keys), (std::vector<std::int32_t>{3, 4, 5, 13, 14, 15}));
    // A start above every key shows nothing; an end below every key too.
    Set(keys, 11, 20);
    EXPECT_TRUE(Walk(keys).empty());
    Set(keys, -5, 0);
    EXPECT_TRUE(Walk(keys).empty());
    // A NULL start takes the NULL keys as the lowest.
    Set(keys, std::nullopt, 1);
    EXPECT_EQ(Walk(keys), (std::vector<std::int32_t>{1, 11, 21}));
    EXPECT_FALSE(t.owner.HoldsReadLock());

    TORXContainedIndexKeyValues key(t.owner.index->IndexDefinition(0));
    key.GetValue(0)->SetAsInteger(1);
    EXPECT_TRUE(keys.Contains(key));
    key.GetValue(0)->SetAsInteger(2);
    EXPECT_FALSE(keys.Contains(key));
}

TEST_F(Ranges, PrepareBindsOnceUntilUnprepared) {
    TORXRangeKeys keys;
    keys.Prepare(t.owner.index->IndexDefinition(0), 0);
    keys.Prepare(t.owner.index->IndexDefinition(1), 1);
    EXPECT_EQ(keys.IndexNumber(), 0);
    keys.Unprepare();
    EXPECT_FALSE(keys.KeysBound());
    keys.Prepare(t.owner.index->IndexDefinition(1), 1);
    EXPECT_EQ(keys.IndexNumber(), 1);
}

TEST_F(Ranges, SequenceRangesCountKeysFromOne) {
    // A table of ten distinct keys.
    FilterTestTable ten;
    ten.Begin();
    for (std::int32_t k = 10; k >= 1; --k) ten.Insert({k * 10, "n", 0});
    ten.End();
    TORXRangeKeys keys;
    keys.Prepare(ten.owner.index->IndexDefinition(0), 0);
    TORXSparseBitmap bitmap;
    bitmap.SetSize(ten.owner.rows->GetBlockCount());
    EvaluateSequenceRange(ten.filterTable, ten.filterTable.IndexNavigator(0), keys, 3, 5, bitmap);
    // Keys 30, 40, 50 are in rows 8, 7, 6.
    EXPECT_EQ(FilterTestTable::Members(bitmap), (std::vector<std::int32_t>{6, 7, 8}));
    EXPECT_EQ(keys.StartKey().GetValue(0)->GetAsInteger(), 30);
    EXPECT_EQ(keys.EndKey().GetValue(0)->GetAsInteger(), 50);
    EvaluateSequenceRange(ten.filterTable, ten.filterTable.IndexNavigator(0), keys, 9, 20, bitmap);
    EXPECT_EQ(FilterTestTable::Members(bitmap), (std::vector<std::int32_t>{1, 2}));
    // A first number beyond the keys shows nothing and leaves NULL keys.
    EvaluateSequenceRange(ten.filterTable, ten.filterTable.IndexNavigator(0), keys, 11, 12, bitmap);
    EXPECT_TRUE(FilterTestTable::Members(bitmap).empty());
    EXPECT_TRUE(keys.StartKey().GetValue(0)->IsNull());
    EXPECT_TRUE(keys.EndKey().GetValue(0)->IsNull());
    EXPECT_FALSE(ten.owner.HoldsReadLock());
}

TEST_F(Ranges, TheExpressionRangeSpansTheKeysOfTheVisibleRows) {
    TORXRangeKeys keys;
    keys.Prepare(t.owner.index->IndexDefinition(0), 0);
    TORXSparseBitmap bitmap;
    bitmap.SetSize(t.owner.rows->GetBlockCount());
    for (std::int32_t row : {4, 17, 12}) bitmap.Include(row);
    EvaluateExpressionRange(t.filterTable, keys, bitmap);
    EXPECT_EQ(keys.StartKey().GetValue(0)->GetAsInteger(), 2);
    EXPECT_EQ(keys.EndKey().GetValue(0)->GetAsInteger(), 7);
    // The span walked as a key range holds every visible row.
    auto rows = Walk(keys);
    for (std::int32_t row : {4, 17, 12}) EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), row));
    // Deleted rows are skipped.
    t.Begin();
    t.Delete(17);
    t.End();
    EvaluateExpressionRange(t.filterTable, keys, bitmap);
    EXPECT_EQ(keys.StartKey().GetValue(0)->GetAsInteger(), 2);
    EXPECT_EQ(keys.EndKey().GetValue(0)->GetAsInteger(), 4);
}

TEST_F(Ranges, MergedRangesSpanAllKeysAndKeepOnlyCommonRows) {
    TORXRangeKeys a, b, combined;
    Set(a, 2, 5);
    Set(b, 4, 8);
    TORXSparseBitmap bitsA, bitsB, bits;
    for (TORXSparseBitmap* m : {&bitsA, &bitsB, &bits}) m->SetSize(t.owner.rows->GetBlockCount());
    EvaluateKeyRange(t.filterTable, a, bitsA);
    EvaluateKeyRange(t.filterTable, b, bitsB);
    combined.Merge(bits, a, bitsA);
    EXPECT_TRUE(combined.Merged());
    combined.Merge(bits, b, bitsB);
    EXPECT_EQ(combined.StartKey().GetValue(0)->GetAsInteger(), 2);
    EXPECT_EQ(combined.EndKey().GetValue(0)->GetAsInteger(), 8);
    EXPECT_EQ(FilterTestTable::Members(bits), (std::vector<std::int32_t>{4, 5, 14, 15}));
}

}  // namespace
