// Positioning local cursors by content on stored tables: bookmarks that find
// their row again after other rows were inserted, bookmarks of equal keys,
// find key whole and partial (also on keys only filtered-out rows hold),
// locate through an index or by scanning, and the once-per-batch positioning
// of a remote client's cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "local_edit_fixture.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"

namespace halvo::testing {
namespace {

struct KeyFixture {
    KeyFixture() : m(db.OpenT()) {}

    // A copy of the current row's bookmark.
    std::unique_ptr<TORXContainedBookmarkValues> Bookmark(TORXLocalCursor& cursor) {
        auto row = cursor.NewRow();
        cursor.GetCurrentRow(*row, false);
        row->BuildBookmark();
        auto bookmark = std::make_unique<TORXContainedBookmarkValues>(cursor);
        bookmark->AssignValues(row->BookmarkValues());
        bookmark->SetKeyRowId(row->BookmarkValues().GetKeyRowId());
        return bookmark;
    }
    std::string CurrentName(TORXLocalCursor& cursor) {
        auto row = cursor.NewRow();
        cursor.GetCurrentRow(*row, false);
        return ValueOf(*row, "Name").GetAsString();
    }
    bool FindName(TORXLocalCursor& cursor, const std::string& name, bool partial) {
        TORXContainedCursorKeyValues key(cursor);
        key.SetCount(1);
        key.GetValue(0)->SetAsString(name);
        return cursor.FindKey(key, partial, false);
    }

    TEditDatabase db;
    TORXTableManager& m;
};

TEST(LocalCursorKeys, ABookmarkFindsItsRowAfterRowsWereInsertedBeforeIt) {
    KeyFixture f;
    auto cursor = f.db.Cursor(f.m, "PK");
    InsertRows(*cursor, {{10, "a", 0}, {20, "b", 0}, {30, "c", 0}});
    cursor->First();
    cursor->Next();
    auto bookmark = f.Bookmark(*cursor);
    InsertRows(*f.db.Cursor(f.m), {{5, "x", 0}, {15, "y", 0}, {1, "z", 0}});
    cursor->Last();
    EXPECT_TRUE(cursor->SetToBookmark(*bookmark));
    EXPECT_EQ(CurrentK(*cursor), 20);
    // A primary-key bookmark is the key alone.
    EXPECT_EQ(bookmark->GetCount(), 1);
    EXPECT_EQ(bookmark->GetKeyRowId(), 0);
    // A plain cursor has no bookmarks to go to.
    auto plain = f.db.Cursor(f.m);
    plain->First();
    EXPECT_FALSE(plain->SetToBookmark(*bookmark));
}

TEST(LocalCursorKeys, EqualKeysOfAPlainIndexGiveDifferentBookmarks) {
    KeyFixture f;
    auto cursor = f.db.Cursor(f.m, "ByName");
    InsertRows(*cursor, {{1, "same", 0}, {2, "same", 0}, {3, "other", 0}});
    cursor->First();
    cursor->Next();
    auto first = f.Bookmark(*cursor);
    cursor->Next();
    auto second = f.Bookmark(*cursor);
    EXPECT_EQ(first->CompareValues(*second, 0, false), 0);
    EXPECT_NE(first->GetKeyRowId(), second->GetKeyRowId());
    EXPECT_TRUE(cursor->SetToBookmark(*first));
    const std::int32_t k = CurrentK(*cursor);
    EXPECT_TRUE(cursor->SetToBookmark(*second));
    EXPECT_NE(CurrentK(*cursor), k);
}

TEST(LocalCursorKeys, FindKeyWholeAndPartial) {
    KeyFixture f;
    auto cursor = f.db.Cursor(f.m, "ByName");
    InsertRows(*cursor, {{1, "b", 0}, {2, "abd", 0}, {3, "aa", 0}, {4, "abc", 0}});
    EXPECT_TRUE(f.FindName(*cursor, "ab", true));
    EXPECT_EQ(f.CurrentName(*cursor), "abc");
    // A prefix no key has: false, on the next key.
    EXPECT_FALSE(f.FindName(*cursor, "ac", true));
    EXPECT_EQ(f.CurrentName(*cursor), "b");
    EXPECT_TRUE(f.FindName(*cursor, "abd", false));
    EXPECT_EQ(f.CurrentName(*cursor), "abd");
    EXPECT_FALSE(f.FindName(*cursor, "ab", false));
    // A key only hidden rows hold is not found.
    cursor->ActivateFilter(cursor->CreateFilter("Name <> 'abd'", 0));
    EXPECT_FALSE(f.FindName(*cursor, "abd", false));
    EXPECT_NE(f.CurrentName(*cursor), "abd");
    EXPECT_TRUE(f.FindName(*cursor, "abc", false));
    // On a plain cursor only the flags are settled.
    auto plain = f.db.Cursor(f.m);
    plain->First();
    TORXContainedCursorKeyValues key(*cursor);
    key.GetValue(0)->SetAsString("abd");
    EXPECT_TRUE(plain->FindKey(key, false, false));
    EXPECT_EQ(CurrentK(*plain), 1);
}

TEST(LocalCursorKeys, LocateUsesAnIndexThatLeadsWithTheColumnsElseScansInCursorOrder) {
    KeyFixture f;
    auto cursor = f.db.Cursor(f.m);
    // Natural order: row 1 "bz" (group 7), row 2 "ba", row 3 "c" (group 7).
    InsertRows(*cursor, {{1, "bz", 7}, {2, "ba", 1}, {3, "c", 7}});
    auto byName = cursor->ParseColumnList("Name");
    TORXContainedCursorColumnValues name(*byName);
    name.GetValue(0)->SetAsString("b");
    TORXIndexManager& index = *f.m.GetIndexManager();
    auto indexReads = [&index] { return index.Statistics().Hits + index.Statistics().Misses; };
    // Through ByName: the first matching key in index order.
    index.ResetCacheStatistics();
    EXPECT_TRUE(cursor->LocateRow(*byName, name, false, 1));
    EXPECT_EQ(CurrentK(*cursor), 2);
    EXPECT_GT(indexReads(), 0);
    auto byGroup = cursor->ParseColumnList("Grp");
    TORXContainedCursorColumnValues group(*byGroup);
    group.GetValue(0)->SetAsInteger(7);
    cursor->Last();
    // No index on Grp: the first match in natural order, no index read.
    index.ResetCacheStatistics();
    EXPECT_TRUE(cursor->LocateRow(*byGroup, group, false, 0));
    EXPECT_EQ(CurrentK(*cursor), 1);
    EXPECT_EQ(indexReads(), 0);
    group.GetValue(0)->SetAsInteger(8);
    EXPECT_FALSE(cursor->LocateRow(*byGroup, group, false, 0));
    EXPECT_EQ(ErrorOf([&] { cursor->RaiseLocateError("No row matches"); }),
              std::make_pair(1002, std::string("A locate error occurred (No row matches)")));
}

TEST(LocalCursorKeys, SetToRowValuesFindsTheRowThroughTheIndexOrTheRowFile) {
    KeyFixture f;
    auto loader = f.db.Cursor(f.m);
    InsertRows(*loader, {{1, "same", 5}, {2, "same", 6}, {3, "zed", 7}});
    for (const char* index : {"ByName", ""}) {
        SCOPED_TRACE(index);
        auto cursor = f.db.Cursor(f.m, index);
        cursor->SetToRowNumber(2);
        auto row = cursor->NewRow();
        cursor->GetCurrentRow(*row, false);
        cursor->First();
        // The key holds the row ID: of two equal names the right row is found.
        cursor->SetToRowValues(row->RowValues());
        EXPECT_EQ(CurrentK(*cursor), 2);
    }
}

TEST(LocalCursorKeys, PositionOnBookmarkOnceActsOnceAfterEachBatch) {
    KeyFixture f;
    auto cursor = f.db.Cursor(f.m, "PK");
    InsertRows(*cursor, {{1, "a", 0}, {2, "b", 0}, {3, "c", 0}, {4, "d", 0}});
    cursor->First();
    cursor->Next();
    auto second = f.Bookmark(*cursor);
    cursor->First();
    // Just opened (no batch sent): nothing changes.
    cursor->PositionOnBookmarkOnce(*second, false, false);
    EXPECT_EQ(CurrentK(*cursor), 1);
    // The server sent a batch, which moved the cursor on.
    cursor->Last();
    cursor->ClearPositionedOnce();
    cursor->PositionOnBookmarkOnce(*second, true, true);
    EXPECT_EQ(CurrentK(*cursor), 2);
    EXPECT_TRUE(cursor->PositionedOnce());
    cursor->Next();
    cursor->PositionOnBookmarkOnce(*second, true, true);
    EXPECT_EQ(CurrentK(*cursor), 3);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Inserts the keys in the order given through the cursor.
void InsertKeys(TORXLocalCursor& cursor, const std::vector<std::int32_t>& keys) {
    for (const std::int32_t k : keys) {
        auto row = cursor.NewRow();
        cursor.InitializeRow(*row);
        Put(*row, "K", k);
        Put(*row, "Name", "n" + std::to_string(k));
        Put(*row, "Grp", k % 7);
        cursor.InsertRow(*row);
    }
}

// The keys of a walk over the whole cursor, forward or backward, and the
// row file's cache misses it took from a cold cache.
std::vector<std::int32_t> ColdWalk(TORXTableManager& m, TORXLocalCursor& cursor, bool forward,
                                   std::int64_t& misses) {
    TORXRowsetManager& rows = *m.GetRowsetManager();
    rows.FlushBuffers();
    rows.DropBuffers(false);
    rows.ResetCacheStatistics();
    std::vector<std::int32_t> seen;
    if (forward)
        for (bool on = cursor.First(); on; on = cursor.Next()) seen.push_back(CurrentK(cursor));
    else
        for (bool on = cursor.Last(); on; on = cursor.Prior()) seen.push_back(CurrentK(cursor));
    misses = rows.Statistics().Misses;
    return seen;
}

}  // namespace

TEST(LocalCursorKeys, AWalkInKeyOrderReadsRowsStoredInThatOrderInRuns) {
    KeyFixture f;
    constexpr std::int32_t kRows = 600;
    std::vector<std::int32_t> ascending(kRows);
    for (std::int32_t i = 0; i < kRows; ++i) ascending[static_cast<std::size_t>(i)] = i + 1;
    InsertKeys(*f.db.Cursor(f.m), ascending);
    auto cursor = f.db.Cursor(f.m, "PK");
    const std::int64_t run = f.m.GetRowsetManager()->GetReadAheadCount();
    ASSERT_GT(run, 1);
    std::int64_t misses = 0;
    EXPECT_EQ(ColdWalk(f.m, *cursor, true, misses), ascending);
    EXPECT_LE(misses, kRows / run + 2);
    std::vector<std::int32_t> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(ColdWalk(f.m, *cursor, false, misses), descending);
    EXPECT_LE(misses, kRows / run + 2);
}

TEST(LocalCursorKeys, AWalkInKeyOrderOverRowsStoredOutOfOrderReadsEveryRowRight) {
    KeyFixture f;
    // Keys stored in an order unlike the key's: runs break at every row.
    std::vector<std::int32_t> stored;
    for (std::int32_t i = 0; i < 300; ++i) stored.push_back((i * 7919) % 300 + 1);
    InsertKeys(*f.db.Cursor(f.m), stored);
    std::vector<std::int32_t> ascending = stored;
    std::sort(ascending.begin(), ascending.end());
    auto cursor = f.db.Cursor(f.m, "PK");
    std::int64_t misses = 0;
    EXPECT_EQ(ColdWalk(f.m, *cursor, true, misses), ascending);
    std::vector<std::int32_t> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(ColdWalk(f.m, *cursor, false, misses), descending);
}

}  // namespace halvo::testing
