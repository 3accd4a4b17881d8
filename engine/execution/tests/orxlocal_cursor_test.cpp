// The local cursor over a real table: filters and their levels, ranges,
// natural and index order, changes by another session, the frozen row set,
// referenced views and the failures of each slot.
#include <gtest/gtest.h>

#include <set>

#include "local_cursor_fixture.h"
#include "orxconfig_lockable.h"
#include "orxerror.h"
#include "orxexec_factory.h"
#include "orxfilterexpr.h"
#include "orxindexkey.h"
#include "orxqueryresult.h"

namespace halvo::testing {
namespace {

// "<code> <message>" of the engine error f raises, "" when none.
template <class F>
std::string ErrorText(F&& f) {
    // Just EORXException is turned into text. An exception of another type passes through and
    // fails the test that called this.
    try {
        f();
    } catch (const EORXException& e) {
        // The code comes first, followed by one space, so a test that cares about the code alone
        // can compare the first four characters with "700 ".
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    }
    return "";
}

// The first session holds no read lock on the table: the second one takes
// the write lock at once.
void ExpectSecondSessionWrites(TLocalCursorFixture& f) {
    EXPECT_FALSE(f.Manager().HoldsReadLock());
    // The write lock is taken inside the transaction lock, and both are given back in reverse
    // order, so a test can go on changing the table after this check.
    TORXTableManager& other = f.Second().Manager();
    EXPECT_TRUE(other.AcquireTransactionLock());
    EXPECT_TRUE(other.AcquireWriteLock());
    other.ReleaseWriteLock();
    other.ReleaseTransactionLock();
}

// A table T (k Integer, v VarChar(20)) with an index ByK on k, k = 1..n in
// row order; v is "even" or "odd".
struct TKeysTable {
    // The default fits most tests. Those in which a second session writes pass onDisk as true.
    explicit TKeysTable(std::int32_t n = 1000, bool onDisk = false) : f(onDisk) {
        f.AddColumn("k", dtInteger);
        f.AddColumn("v", dtChar, 20);
        f.AddIndex("ByK", {"k"});
        f.Create();
        // Rows go into an empty table in ascending order, so row number, k and position in ByK are
        // all the same number at the start. Many expected values below rest on this, for example
        // deleting row 4 removes k = 4.
        for (std::int32_t k = 1; k <= n; ++k) f.Insert({std::int64_t{k}, std::string(k % 2 == 0 ? "even" : "odd")});
    }

    // The k of the current row.
    std::int32_t K(TORXLocalCursor& cursor) {
        // The row buffer is made from the first cursor asked and then reused, also for later
        // cursors over the same table. Reading goes to the cursor's present position and does not
        // move it.
        if (!row) row = cursor.NewRow();
        cursor.ReadRowAtPosition(*row);
        // k is the second value of the row, at position 1. A null k is reported as -1, which no
        // test stores as a key.
        return row->RowValues()[1].GetNullFlag() ? -1 : row->RowValues()[1].GetAsInteger();
    }
    // Every visible k, walked with First and Next.
    std::vector<std::int32_t> Walk(TORXLocalCursor& cursor) {
        std::vector<std::int32_t> keys;
        // This relies on the end flag staying clear when Next lands on the last visible row: the
        // flag comes with the step after it, which returns false. After a walk the cursor is
        // therefore left on the last visible row, not where it was before.
        for (bool on = cursor.First(); on && !cursor.IsEOF(); on = cursor.Next()) keys.push_back(K(cursor));
        return keys;
    }
    // Both ends are included, so Range(3, 5) gives 3, 4, 5. A from above to gives an empty list.
    std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
        std::vector<std::int32_t> keys;
        for (std::int32_t k = from; k <= to; ++k) keys.push_back(k);
        return keys;
    }

    // The fixture is declared before the row buffer, so the buffer, which came from a cursor on
    // the fixture's table, is destroyed first.
    TLocalCursorFixture f;
    std::unique_ptr<TORXCursorRow> row;
};

// Key values for the ByK index (the table's first) holding k.
struct TKey {
    // The key's layout comes from the table's first index definition, not from the cursor's active
    // index, so a key can also be built for a cursor in natural order.
    TKey(TORXLocalCursor& cursor, std::int32_t k)
        : values(std::make_unique<TORXContainedIndexKeyValues>(
              cursor.IndexNavigator(0).Manager().IndexDefinition(0))) {
        (*values)[0].SetAsInteger(k);
    }
    std::unique_ptr<TORXContainedIndexKeyValues> values;
};

TEST(LocalCursorFilters, ANewFilterChangesNothingUntilActivated) {
    TKeysTable t;
    auto cursor = t.f.OpenIndexed("ByK");
    const std::int32_t handle = cursor->CreateFilter("k < 100", 0);
    // The first handle a user gets here is 2, because handle 1 belongs to the level's own range
    // filter.
    EXPECT_EQ(handle, 2);
    EXPECT_FALSE(cursor->IsFiltered());
    EXPECT_EQ(cursor->GetRowCount(), 1000);
    cursor->ActivateFilter(handle);
    EXPECT_TRUE(cursor->IsFiltered());
    // The comparison is strict, so keys 1 to 99 pass.
    EXPECT_EQ(cursor->GetRowCount(), 99);
    EXPECT_EQ(t.Walk(*cursor), t.Range(1, 99));
    cursor->DeactivateFilter(handle);
    EXPECT_EQ(cursor->GetRowCount(), 1000);
    // A deactivated filter still exists and keeps handle 2, so the next one gets 3.
    EXPECT_EQ(cursor->CreateFilter("k > 5", 0), 3);
}

TEST(LocalCursorFilters, NaturalOrderWalksTheVisibleRows) {
    TKeysTable t(50);
    auto cursor = t.f.OpenCursor(false);
    cursor->ActivateFilter(cursor->CreateFilter("v = 'even' AND k > 40", 0));
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{42, 44, 46, 48, 50}));
    ASSERT_TRUE(cursor->Last());
    EXPECT_EQ(t.K(*cursor), 50);
    // Last sets the end flag although a row is current, unlike a Next that arrives on the same
    // row. A loop that tests IsEOF must not start from Last.
    EXPECT_TRUE(cursor->IsEOF());
    // Row 49 is odd and hidden, so one Prior goes from 50 to 48.
    cursor->Prior();
    EXPECT_EQ(t.K(*cursor), 48);
    // Next at the last visible row keeps it and sets the end.
    cursor->Last();
    EXPECT_FALSE(cursor->Next());
    EXPECT_EQ(t.K(*cursor), 50);
    EXPECT_TRUE(cursor->IsEOF());
}

TEST(LocalCursorFilters, DroppingTheFirstOfTwoReevaluatesTheSecondOverAllRows) {
    TKeysTable t;
    auto cursor = t.f.OpenIndexed("ByK");
    const std::int32_t first = cursor->CreateFilter("k <= 500", 0);
    const std::int32_t second = cursor->CreateFilter("v = 'odd'", 0);
    cursor->ActivateFilter(first);
    cursor->ActivateFilter(second);
    // Of the keys 1 to 500, half are odd: 250 rows pass both filters.
    EXPECT_EQ(cursor->GetRowCount(), 250);
    cursor->DropFilter(first);
    // The second filter was activated while 501 to 1000 were hidden. If its result covered just
    // the rows visible then, the count would stay at 250; the 500 odd keys up to 999 show that it
    // was worked out again over the whole table.
    EXPECT_EQ(cursor->GetRowCount(), 500);
    std::vector<std::int32_t> keys = t.Walk(*cursor);
    ASSERT_EQ(keys.size(), 500u);
    EXPECT_EQ(keys.back(), 999);
}

// With nothing visible, both ends are set at once and First returns false, in natural order as
// well as through an index.
TEST(LocalCursorFilters, ANoRowFilterLeavesBeginningAndEnd) {
    TKeysTable t(20);
    for (bool indexed : {false, true}) {
        auto cursor = indexed ? t.f.OpenIndexed("ByK") : t.f.OpenCursor(false);
        cursor->ActivateFilter(cursor->CreateFilter("k > 1000", 0));
        EXPECT_EQ(cursor->GetRowCount(), 0);
        EXPECT_FALSE(cursor->First());
        EXPECT_TRUE(cursor->IsBOF());
        EXPECT_TRUE(cursor->IsEOF());
    }
}

TEST(LocalCursorFilters, BadHandlesAndConditionsFailAndLeaveTheCursorUsable) {
    TKeysTable t(30, true);
    auto cursor = t.f.OpenIndexed("ByK");
    // This is a reference to the session's own list, so clearing it empties the log in place and
    // the comparisons below see just what the test caused.
    auto& log = t.f.First().session.logged;
    log.clear();
    // Handle 7 was never given out. The three calls go through pointers to members, in the order
    // activate, deactivate, drop, which is the order of the first three log entries.
    for (auto op : {&TORXCursor::ActivateFilter, &TORXCursor::DeactivateFilter, &TORXCursor::DropFilter})
        EXPECT_EQ(ErrorText([&] { ((*cursor).*op)(7); }), "1001 A filter error occurred (Filter not found)");
    // The level's range filter (handle 1) cannot be dropped, only cancelled.
    EXPECT_EQ(ErrorText([&] { cursor->DropFilter(1); }), "1001 A filter error occurred (Filter not found)");
    // An entry is the number of the failed operation and the error code: 224 for activating, 225
    // for deactivating, 223 for dropping. The second 223 comes from the attempt on handle 1.
    EXPECT_EQ(log, (std::vector<std::string>{"224 1001", "225 1001", "223 1001", "223 1001"}));

    log.clear();
    // A condition that ends too early reports where parsing stopped, so the position is looked for
    // in the text. For the two conditions after it the error code is enough.
    const std::string malformed = ErrorText([&] { cursor->CreateFilter("k <", 0); });
    EXPECT_EQ(malformed.substr(0, 4), "700 ") << malformed;
    EXPECT_NE(malformed.find("line 1 and column"), std::string::npos) << malformed;
    const std::string mistyped = ErrorText([&] { cursor->CreateFilter("k = 'x' +", 0); });
    EXPECT_EQ(mistyped.substr(0, 4), "700 ") << mistyped;
    EXPECT_EQ(ErrorText([&] { cursor->CreateFilter("nope = 1", 0); }).substr(0, 4), "700 ");
    EXPECT_EQ(log, (std::vector<std::string>{"222 700", "222 700", "222 700"}));

    // The read lock is free: the second session can write at once, and the
    // cursor still works (the failed filters took no handle slot visibly).
    ExpectSecondSessionWrites(t.f);
    EXPECT_EQ(t.Walk(*cursor).size(), 30u);
    // A filter made after the failures must still get a handle that can be activated.
    cursor->ActivateFilter(cursor->CreateFilter("k = 3", 0));
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{3}));
}

TEST(LocalCursorFilters, AnExpressionRangeBelowTwoPercent) {
    TKeysTable t;
    auto cursor = t.f.OpenIndexed("ByK");
    // 19 rows of 1,000: 100 × 19 ÷ 1,000 = 1 — the key span of those rows.
    const std::int32_t few = cursor->CreateFilter("k >= 300 AND k <= 318", 0);
    cursor->ActivateFilter(few);
    EXPECT_EQ(cursor->GetRowCount(), 19);
    // This has to be an ASSERT, since the start and end keys are dereferenced right after it.
    ASSERT_TRUE(cursor->HasRange());
    EXPECT_EQ((*cursor->GetRangeStartKey())[0].GetAsInteger(), 300);
    EXPECT_EQ((*cursor->GetRangeEndKey())[0].GetAsInteger(), 318);
    EXPECT_EQ(t.Walk(*cursor), t.Range(300, 318));
    // The first filter has to go before the next is activated. With both active the 19-row
    // condition would still apply, and the count of 20 could not be reached.
    cursor->DropFilter(few);
    // 20 rows: 100 × 20 ÷ 1,000 = 2 — no range, the index walks every key.
    cursor->ActivateFilter(cursor->CreateFilter("k >= 300 AND k <= 319", 0));
    EXPECT_EQ(cursor->GetRowCount(), 20);
    // Having no range changes how the rows are reached, not which ones: the filter itself still
    // hides the keys outside 300 to 319.
    EXPECT_FALSE(cursor->HasRange());
    EXPECT_EQ(t.Walk(*cursor), t.Range(300, 319));
}

// Filters on a lower level keep working under those of the level above. The user's filter can
// narrow the ten rows of level 0 but never widen them, whether it is active, deactivated or
// dropped.
TEST(LocalCursorFilters, ALowerLevelKeepsRestrictingAfterTheUsersLastFilterGoes) {
    TKeysTable t(40);
    auto cursor = t.f.OpenCursor(false);
    // Level 0 as a view's query leaves it: an active query filter.
    TORXFilterExpr where(cursor->FilterTable());
    where.SetCatalog(&t.f.First().Catalog());
    where.SetText("k <= 10");
    where.Prepare();
    // The condition is prepared against the cursor's own filter table, with the catalog set
    // beforehand, and its root is then handed over as a query filter.
    TORXQueryFilter& view = cursor->CreateQueryFilter(t.f.Manager().Context(), where.Root(), false, true, false,
                                                      true, nullptr, true);
    EXPECT_EQ(view.Handle(), 1);
    cursor->ActivateQueryFilter(view.Handle());
    EXPECT_EQ(cursor->GetRowCount(), 10);
    // What is created from here on belongs to a new level, so removing it leaves the query filter
    // alone.
    cursor->PushFilterLevel();
    const std::int32_t user = cursor->CreateFilter("v = 'even'", 0);
    EXPECT_EQ(user, 2);
    cursor->ActivateFilter(user);
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{2, 4, 6, 8, 10}));
    cursor->DeactivateFilter(user);
    // The cursor still counts as filtered with no user filter active, because the one on level 0
    // is.
    EXPECT_TRUE(cursor->IsFiltered());
    EXPECT_EQ(t.Walk(*cursor), t.Range(1, 10));
    cursor->ActivateFilter(user);
    // The filter is dropped while active, without being deactivated first, and the result must be
    // the same ten rows.
    cursor->DropFilter(user);
    EXPECT_EQ(cursor->GetRowCount(), 10);
    EXPECT_EQ(t.Walk(*cursor), t.Range(1, 10));
}

TEST(LocalCursorRanges, RangesAndSequenceRanges) {
    TKeysTable t(100);
    auto cursor = t.f.OpenIndexed("ByK");
    TKey ten(*cursor, 10);
    // Both bounds are included, so the same key at both ends selects the one row that holds it.
    cursor->SetRange(*ten.values, *ten.values);
    EXPECT_EQ(cursor->GetRowCount(), 1);
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{10}));

    TKey above(*cursor, 5000), top(*cursor, 6000);
    cursor->SetRange(*above.values, *top.values);
    EXPECT_EQ(cursor->GetRowCount(), 0);
    EXPECT_FALSE(cursor->First());
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_TRUE(cursor->IsEOF());

    TKey from(*cursor, 20), to(*cursor, 29);
    // No CancelRange comes before this call: a new range replaces the old one. If the two were
    // combined, 5000 to 6000 and 20 to 29 would leave no rows.
    cursor->SetRange(*from.values, *to.values);
    EXPECT_EQ(cursor->GetRowCount(), 10);
    cursor->CancelRange();
    EXPECT_EQ(cursor->GetRowCount(), 100);

    // Sequence numbers count from 1 in index order. In this table entry n of ByK holds key n, so 3
    // to 5 gives the keys 3, 4 and 5.
    cursor->SetSequenceRange(3, 5);
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{3, 4, 5}));
    cursor->CancelSequenceRange();
    // A start past the last entry gives an empty set; it is not pulled back to the last of the 100
    // rows.
    cursor->SetSequenceRange(500, 600);
    EXPECT_EQ(cursor->GetRowCount(), 0);
    cursor->CancelSequenceRange();
    EXPECT_EQ(cursor->GetRowCount(), 100);
}

TEST(LocalCursorRanges, SwitchingTheIndexCancelsTheRangeAndKeepsTheRow) {
    TKeysTable t(50);
    auto cursor = t.f.OpenIndexed("ByK");
    TKey from(*cursor, 20), to(*cursor, 30);
    cursor->SetRange(*from.values, *to.values);
    cursor->First();
    cursor->Next();
    ASSERT_EQ(t.K(*cursor), 21);
    // The last index is chosen because ByK is the first. The ASSERT below makes sure that the
    // switch really changes the active index.
    const std::int32_t other = cursor->Indexes().Count() - 1;  // the row-ID primary key
    ASSERT_NE(other, cursor->GetActiveIndex());
    cursor->SetActiveIndex(other);
    EXPECT_FALSE(cursor->HasRange());
    EXPECT_EQ(cursor->GetRowCount(), 50);
    // The cursor stays on the row itself, not on its place in the range, where it was the second.
    // Row IDs and k ascend together here, so the next row under the new index is 22.
    EXPECT_EQ(t.K(*cursor), 21);
    cursor->Next();
    EXPECT_EQ(t.K(*cursor), 22);
}

TEST(LocalCursorRanges, APlainCursorIgnoresRanges) {
    TKeysTable t(10);
    auto cursor = t.f.OpenCursor(false);
    TKey from(*cursor, 2), to(*cursor, 3);
    cursor->SetRange(*from.values, *to.values);
    EXPECT_FALSE(cursor->IsFiltered());
    EXPECT_EQ(cursor->GetRowCount(), 10);
    // Natural order has no sequence numbers.
    cursor->First();
    cursor->Next();
    // The call leaves the cursor on row 2, where First and Next put it.
    cursor->SetToSequenceNumber(7);
    EXPECT_EQ(t.K(*cursor), 2);
}

TEST(LocalCursorRanges, AnIndexedCursorWithoutAPrimaryKeyIndexTakesAnIndexLater) {
    // Asked for an indexed cursor on a table whose primary key has no index,
    // the factory still makes an indexed cursor: natural order until an
    // index is set, then ranges apply.
    TKeysTable t(20);
    std::unique_ptr<TORXCursor> made = t.f.First().ExecutionFactory().CreateLocalCursor(
        t.f.Manager(), "C", false, false, TORXExecutionFactory::kIndexedCursorWithoutIndex);
    // The pointer only borrows the cursor, which made still owns. The cast is the real check of
    // the type the factory built, as the factory returns the base class.
    auto* cursor = dynamic_cast<TORXIndexedLocalCursor*>(made.get());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetActiveIndex(), -1);
    EXPECT_EQ(t.Walk(*cursor), t.Range(1, 20));
    // Index 0 is ByK, the same one TKey builds its values for, so the key and the active index
    // match when the range is set.
    cursor->SetActiveIndex(0);
    ASSERT_EQ(cursor->GetActiveIndex(), 0);
    TKey from(*cursor, 4), to(*cursor, 6);
    cursor->SetRange(*from.values, *to.values);
    EXPECT_EQ(t.Walk(*cursor), t.Range(4, 6));
}

TEST(LocalCursorNavigation, EmptyTablesAndEnds) {
    TKeysTable t(0);
    for (bool indexed : {false, true}) {
        auto cursor = indexed ? t.f.OpenIndexed("ByK") : t.f.OpenCursor(false);
        EXPECT_FALSE(cursor->First());
        EXPECT_TRUE(cursor->IsBOF());
        EXPECT_TRUE(cursor->IsEOF());
        EXPECT_EQ(cursor->GetCurrentRowNumber(), 0);
        EXPECT_EQ(cursor->GetRowCount(), 0);
    }
    t.f.Insert({std::int64_t{1}, std::string("odd")});
    auto cursor = t.f.OpenIndexed("ByK");
    ASSERT_TRUE(cursor->First());
    // On a single row, First sets the beginning but not the end, although there is nothing after
    // it. Otherwise a loop that tests IsEOF, as Walk does, would skip the only row.
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
}

TEST(LocalCursorNavigation, DeletedRowsOnlyInUnfilteredNaturalOrder) {
    TKeysTable t(10);
    t.f.Delete(t.f.First(), 4);
    auto plain = t.f.OpenCursor(false);
    std::vector<std::pair<std::int32_t, int>> seen;
    auto row = plain->NewRow();
    for (bool on = plain->First(); on && !plain->IsEOF(); on = plain->Next()) {
        plain->ReadRowAtPosition(*row);
        seen.emplace_back(row->RowNumber(), row->Status());
    }
    // All ten row blocks are visited, and the fourth carries status 1 for deleted, while
    // GetRowCount leaves it out and gives 9. Code that walks an unfiltered cursor in natural order
    // has to look at the status itself.
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[3], std::make_pair(4, 1));
    EXPECT_EQ(plain->GetRowCount(), 9);
    // The condition holds for every key in the table, so row 4 disappears because a filter is
    // active, not because of what the filter says.
    plain->ActivateFilter(plain->CreateFilter("k > 0", 0));
    EXPECT_EQ(t.Walk(*plain), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
    auto indexed = t.f.OpenIndexed("ByK");
    EXPECT_EQ(t.Walk(*indexed), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
}

TEST(LocalCursorNavigation, ASecondSessionsInsertShowsAtTheNextNavigation) {
    TKeysTable t(20, true);
    for (bool indexed : {false, true}) {
        auto cursor = indexed ? t.f.OpenIndexed("ByK") : t.f.OpenCursor(false);
        cursor->ActivateFilter(cursor->CreateFilter("k > 15", 0));
        const std::int32_t before = cursor->GetRowCount();
        // The table is shared by both passes. The first sees 16 to 20, five rows, and adds k =
        // 100, so the second starts with six.
        EXPECT_EQ(before, indexed ? 6 : 5);
        const std::int32_t k = indexed ? 17 : 100;
        t.f.InsertAs(t.f.Second(), {std::int64_t{k}, std::string("new")});
        std::vector<std::int32_t> walked = t.Walk(*cursor);
        // In the indexed pass the new key 17 equals one already there, so finding it in the walk
        // proves little. The count, one higher than before, shows that the second row with that
        // key was taken in.
        EXPECT_EQ(cursor->GetRowCount(), before + 1);
        EXPECT_NE(std::find(walked.begin(), walked.end(), k), walked.end());
        // The read lock is not kept: the second session writes again.
        ExpectSecondSessionWrites(t.f);
    }
}

TEST(LocalCursorNavigation, AWriterBetweenBlockReadsRestartsTheStepNotTheWalk) {
    // More rows than the row cache holds, so that the walk keeps reading
    // blocks from the file and meets the other session's change there.
    TKeysTable t(3000, true);
    for (bool indexed : {false, true}) {
        auto cursor = indexed ? t.f.OpenIndexed("ByK") : t.f.OpenCursor(false);
        cursor->ActivateFilter(cursor->CreateFilter("v = 'odd' OR k > 2990", 0));
        std::set<std::int32_t> seen;
        // Both keys are odd, so they pass the filter, and larger than those stored before. The new
        // row thus lies ahead of the cursor at step 100 in natural order and in index order, and
        // the walk must still reach it.
        const std::int32_t added = indexed ? 6001 : 5001;
        std::int32_t steps = 0;
        for (bool on = cursor->First(); on && !cursor->IsEOF(); on = cursor->Next()) {
            seen.insert(t.K(*cursor));
            if (++steps == 100) t.f.InsertAs(t.f.Second(), {std::int64_t{added}, std::string("odd")});
        }
        EXPECT_EQ(seen.count(added), 1u);
        // There are 1500 odd keys, plus the even ones 2992 to 3000, five more: 1505. The first
        // pass adds 5001 and the second 6001, which gives 1506 and then 1507.
        EXPECT_EQ(cursor->GetRowCount(), 1505 + (indexed ? 2 : 1));
        EXPECT_GE(seen.size(), 1500u);
        ExpectSecondSessionWrites(t.f);
    }
}

TEST(LocalCursorNavigation, NextAndPriorTakeNoLockFileCall) {
    TKeysTable t(300, true);
    auto plain = t.f.OpenCursor(false);
    auto filtered = t.f.OpenIndexed("ByK");
    filtered->ActivateFilter(filtered->CreateFilter("v = 'odd'", 0));
    for (TORXLocalCursor* cursor : {plain.get(), filtered.get()}) {
        // Taken after the filter was activated, so that the calls made for opening and filtering
        // are not counted as those of First.
        const std::int64_t opened = t.f.LockFileCalls();
        cursor->First();
        const std::int64_t before = t.f.LockFileCalls();
        EXPECT_GT(before, opened);  // First looks at the file headers under the read lock
        std::int32_t steps = 0;
        while (cursor->Next()) ++steps;
        while (cursor->Prior()) ++steps;
        // This guards against a walk that ends early and so takes no calls. The filtered cursor
        // sees 150 odd rows, at most 149 steps one way, so passing 200 needs both directions.
        EXPECT_GT(steps, 200);
        EXPECT_EQ(t.f.LockFileCalls(), before);
        EXPECT_FALSE(t.f.Manager().HoldsReadLock());
    }
}

TEST(LocalCursorNavigation, AFrozenSetKeepsRowsThatNoLongerPass) {
    TKeysTable t(10);
    auto cursor = t.f.OpenCursor(false);
    cursor->ActivateFilter(cursor->CreateFilter("k <= 5", 0));
    cursor->FreezeVisibleRows(true);
    t.f.Update(t.f.First(), 3, "k", std::int64_t{300});
    // Freezing fixes which rows are visible, not their contents: row 3 stays in its place and is
    // read with its new k of 300, which the filter would reject.
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{1, 2, 300, 4, 5}));
    cursor->FreezeVisibleRows(false);
    // Once the set is released and refreshed, the filter is applied again and row 3 drops out.
    cursor->Refresh();
    EXPECT_EQ(t.Walk(*cursor), (std::vector<std::int32_t>{1, 2, 4, 5}));

    // Frozen without a filter: every row block, also one added meanwhile is not.
    auto all = t.f.OpenCursor(false);
    all->FreezeVisibleRows(true);
    // A frozen set counts as a filter even when no condition was given, which is how the eleventh
    // row is kept out below.
    EXPECT_TRUE(all->IsFiltered());
    EXPECT_EQ(all->GetRowCount(), 10);
    t.f.Insert({std::int64_t{11}, std::string("odd")});
    EXPECT_EQ(t.Walk(*all).size(), 10u);
}

TEST(LocalCursorViews, SixViewsNestAndTheSeventhFails) {
    TKeysTable t(3);
    auto cursor = t.f.OpenCursor(false);
    // A view without a table manager does not count towards the limit, so six more still fit after
    // it.
    cursor->AddReferencedView(nullptr, "V0");
    TORXTableManager& view = t.f.Manager();
    for (int i = 1; i <= 6; ++i) {
        // Each reference is matched by one open of the manager, made beforehand, which the cursor
        // gives back when it closes.
        view.Open(true);
        cursor->AddReferencedView(&view, "V" + std::to_string(i));
    }
    EXPECT_EQ(cursor->ReferencedViewCount(), 6);
    EXPECT_EQ(ErrorText([&] { cursor->AddReferencedView(&view, "V7"); }),
              "902 An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
    const std::int32_t opens = view.OpenCount();
    cursor->Close();
    // Seven opens are given back: six for the views and one for the cursor itself. The refused V7
    // had no open of its own.
    EXPECT_EQ(view.OpenCount(), opens - 7);
}

TEST(LocalCursorFactory, OpensCursorsAndResultTableManagers) {
    TKeysTable t(5);
    const std::int32_t opens = t.f.Manager().OpenCount();
    {
        auto plain = t.f.OpenCursor(false);
        EXPECT_EQ(plain->GetActiveIndex(), -1);
        EXPECT_EQ(t.f.Manager().OpenCount(), opens + 1);
        auto indexed = t.f.OpenCursor(true);
        EXPECT_EQ(indexed->Indexes().Index(indexed->GetActiveIndex())->IndexType(), itPrimaryKey);
        EXPECT_EQ(indexed->GetRowCount(), 5);
    }
    // Both cursors went out of scope with the block, and destroying them gave back their opens
    // without a call to Close.
    EXPECT_EQ(t.f.Manager().OpenCount(), opens);
    // A query's result table gets the manager whose counter follows the
    // query's sources.
    TORXLocalExecutionFactory factory;
    auto result = factory.CreateQueryResultTableManager(t.f.First(), t.f.Table());
    EXPECT_NE(dynamic_cast<TORXQueryResultTableManager*>(result.get()), nullptr);
}

}  // namespace
}  // namespace halvo::testing
