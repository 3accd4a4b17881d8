// Cached updates on real local sessions: the cache's copy of the rows, edits
// applied or cancelled as a whole, conflicts with another session, the key
// a cache needs, and caches still open when their session disconnects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "orxcachedupdates.h"
#include "orxcommon_stream.h"
#include "orxlocal_cursor.h"
#include "orxlocal_stmtmgr.h"
#include "orxquerymgr.h"
#include "orxlogmgr.h"
#include "orxsqlscript.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using TCursor = std::unique_ptr<TORXCursor, std::function<void(TORXCursor*)>>;

// Two sessions have the same database open. Edits go through the first, and the second reads the
// tables back, so it sees what has really been stored and not what a cache of the first still
// holds.
class CachedUpdatesTest : public ::testing::Test {
protected:
    CachedUpdatesTest() {
        s = &f.NewSession("Main");
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        other = &f.NewSession("Other");
        other->Login("Ann", "pw");
        otherDb = &f.Open(*other);
        // The identity column adds its increment before the first use, so the two rows get 10 and
        // 20 and not 0 and 10. With the default and the computed column, the table shows whether a
        // cache copies generated values or makes them up again.
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, "
            "INCREMENT BY 10), name VARCHAR(20) DEFAULT 'dflt', twice INTEGER GENERATED ALWAYS AS (id * 2))");
        Run("INSERT INTO t (id, name) VALUES (1, 'Ann'), (2, 'Bo')");
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    std::vector<std::string> Rows(TORXLocalDatabaseManager& on, const std::string& sql) { return QueryRows(on, sql); }
    // The cursor goes back through db when the pointer ends, so it has to end while the database
    // is still open in this session. In the tests these are locals, gone before the fixture is.
    TCursor Cursor(const std::string& table) {
        return TCursor(db->OpenTable("", table, false, false), [this](TORXCursor* c) { db->FreeCursor(c); });
    }
    // The cache's rows as "id | n | name | twice", in its order.
    static std::vector<std::string> CacheRows(TORXCursor& cache) {
        std::vector<std::string> rows;
        auto row = cache.NewRow();
        for (bool more = cache.First(); more && !cache.IsEOF(); more = cache.Next()) {
            cache.GetCurrentRow(*row, false);
            std::string text;
            // Value 0 is passed over; the table's four columns stand at 1 to 4. The walk leaves
            // the cache at its end, so a caller has to find a row again before editing one.
            for (std::int32_t i = 1; i < row->RowValues().GetCount(); ++i) {
                if (i > 1) text += " | ";
                TORXValue& v = *row->RowValues().GetValue(i);
                text += v.IsNull() ? "NULL" : v.GetAsString();
            }
            rows.push_back(text);
        }
        return rows;
    }
    // Sets the named columns of a row of the cache and writes it (a new
    // row when insert is set, else the current one).
    static void Write(TORXCursor& cache, bool insert, const std::vector<std::pair<std::string, std::string>>& values) {
        auto row = cache.NewRow();
        if (insert)
            cache.InitializeRow(*row);
        else
            cache.GetCurrentRow(*row, true);
        for (const auto& [name, value] : values) {
            TORXRowValue& v = row->RowValues().RowValue(cache.Columns().FindColumn(name)->ListIndex());
            v.SetAsString(value);
            // Marks the column as changed by hand along with its new value, so that the write
            // takes it as an edit.
            v.SetModified(true);
        }
        if (insert)
            cache.InsertRow(*row);
        else
            cache.UpdateRow(*row);
    }
    // Searches by the active index, which is why the tests select index 0 on the cursor before
    // starting its cache. A failed assertion leaves just this helper: the test goes on, already
    // marked as failed.
    static void FindId(TORXCursor& cache, std::int32_t id) {
        TORXContainedCursorKeyValues key(cache);
        key.GetValue(0)->SetAsInteger(id);
        ASSERT_TRUE(cache.FindKey(key, false, false));
    }
    // Measures the pending edits by saving them to memory and reading the length at the front, so
    // 0 means none. The stream stands at its end after the save and has to be set back first.
    // Saving leaves the edits in the cache, so it can be called repeatedly.
    std::int32_t RecordedBytes(TORXCursor& cache) {
        TORXMemoryStream changes;
        s->CachedUpdatesManager()->SaveCachedChanges(cache, changes, true);
        changes.SetCurrentPosition(0);
        return changes.ReadInt32();
    }

    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    TORXLocalSessionManager* other = nullptr;
    TORXLocalDatabaseManager* otherDb = nullptr;
};

TEST_F(CachedUpdatesTest, TheCacheCopiesTheRowsAsTheyAre) {
    auto cursor = Cursor("t");
    cursor->SetActiveIndex(0);
    TORXCursor* cache = cursor->StartCachedUpdates();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(CacheRows(*cache), (std::vector<std::string>{"1 | 10 | Ann | 2", "2 | 20 | Bo | 4"}));
    // The cache takes over the index that was active on its cursor.
    EXPECT_EQ(cache->GetActiveIndex(), 0);
    EXPECT_EQ(RecordedBytes(*cache), 0);
    // A second start loads the rows again into the same cache.
    Run("INSERT INTO t (id, name) VALUES (3, 'Cy')");
    EXPECT_EQ(cursor->StartCachedUpdates(), cache);
    EXPECT_EQ(CacheRows(*cache).size(), 3u);
}

TEST_F(CachedUpdatesTest, ChangesApplyAtOnceOrAreCancelled) {
    auto cursor = Cursor("t");
    cursor->SetActiveIndex(0);
    TORXCursor* cache = cursor->StartCachedUpdates();
    // One edit of each kind: a new row 5, a changed row 1 and a deleted row 2. Since the insert
    // may move the cache's position, the row for the next edit is searched for each time.
    Write(*cache, true, {{"id", "5"}, {"name", "Eve"}});
    FindId(*cache, 1);
    Write(*cache, false, {{"name", "Anna"}});
    FindId(*cache, 2);
    auto row = cache->NewRow();
    cache->GetCurrentRow(*row, true);
    cache->DeleteRow(*row);
    // Nothing reaches the table before the apply.
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name FROM t ORDER BY id"),
              (std::vector<std::string>{"1 | Ann", "2 | Bo"}));
    EXPECT_GT(RecordedBytes(*cache), 0);
    cursor->ApplyCachedUpdates(false);
    // Row 5 gets 10 in the computed column, from its id and not from anything written to the
    // cache.
    const std::vector<std::string> applied = {"1 | Anna | 2", "5 | Eve | 10"};
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name, twice FROM t ORDER BY id"), applied);
    EXPECT_EQ(RecordedBytes(*cache), 0);
    // The first apply has used up the recorded changes, so this one does nothing. Were they still
    // there, the insert of row 5 would meet its own key.
    cursor->ApplyCachedUpdates(false);
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name, twice FROM t ORDER BY id"), applied);

    FindId(*cache, 1);
    Write(*cache, false, {{"name", "Changed"}});
    // After a cancel there is nothing left to apply, so the name stays Anna.
    cursor->CancelCachedUpdates();
    EXPECT_EQ(RecordedBytes(*cache), 0);
    cursor->ApplyCachedUpdates(false);
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name, twice FROM t ORDER BY id"), applied);
}

TEST_F(CachedUpdatesTest, ARowDeletedMeanwhileRefusesTheApplyUntilMissingRowsAreIgnored) {
    auto cursor = Cursor("t");
    cursor->SetActiveIndex(0);
    TORXCursor* cache = cursor->StartCachedUpdates();
    FindId(*cache, 1);
    Write(*cache, false, {{"name", "Anna"}});
    FindId(*cache, 2);
    Write(*cache, false, {{"name", "Bob"}});
    // Deleted after the cache was loaded, so the pending change to row 2 no longer has a row to go
    // to, while the one to row 1 still has.
    RunStatement(*otherDb, "DELETE FROM t WHERE id = 2");
    const std::int32_t recorded = RecordedBytes(*cache);
    EXPECT_EQ(ErrorOf([&] { cursor->ApplyCachedUpdates(false); }),
              std::make_pair(1305, std::string("Error loading the updates for the database Sales (No row found in the table "
                                               "t with the primary key values of 2)")));
    // The change to row 1 could have been stored but was not: one missing row undoes the apply as
    // a whole.
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name FROM t ORDER BY id"), std::vector<std::string>{"1 | Ann"});
    // The failed apply keeps the edits, which is what allows the second try below without entering
    // them again.
    EXPECT_EQ(RecordedBytes(*cache), recorded);
    cursor->ApplyCachedUpdates(true);
    // With missing rows ignored, the change to row 2 is dropped. It does not bring the row back.
    EXPECT_EQ(Rows(*otherDb, "SELECT id, name FROM t ORDER BY id"), std::vector<std::string>{"1 | Anna"});
}

TEST_F(CachedUpdatesTest, ACacheNeedsAKeyOfItsOwnColumns) {
    Run("CREATE TABLE nokey (a INTEGER, b VARCHAR(5))");
    auto plain = Cursor("nokey");
    const std::string text =
        "Cursor does not have access to a primary key for the underlying table, view, or query";
    EXPECT_EQ(ErrorOf([&] { plain->StartCachedUpdates(); }),
              std::make_pair(1307, "Error caching updates for the cursor nokey (" + text + ")"));
    // The table has a key, but DISTINCT name leaves it out of the result, so the result's rows
    // can't be traced to stored ones.
    TORXStatementManager* statement = db->PrepareStatementAt("SELECT DISTINCT name FROM t", 0, 0);
    {
        // In a block of its own, so that the result is gone before its statement is freed.
        std::unique_ptr<TORXCursor> result(statement->Execute());
        EXPECT_EQ(ErrorOf([&] { result->StartCachedUpdates(); }).first, 1307);
    }
    db->FreeStatement(statement);
    // The refused starts have left no half-made cache registered.
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 0);
    // Two cursors of one name get caches of their own.
    auto first = Cursor("t");
    auto second = Cursor("t");
    TORXCursor* a = first->StartCachedUpdates();
    TORXCursor* b = second->StartCachedUpdates();
    EXPECT_NE(a, b);
    EXPECT_NE(a->Name(), b->Name());
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 2);
    // Freeing a cursor takes its own cache along and leaves the other's in place.
    first.reset();
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 1);
}

// A prepared SELECT builds its next result from the one its caller gave
// back: the cache that caller left with changes pending went with it, and
// the next execution's result shows the stored rows only, with no cache of
// its own until it starts one; applying or cancelling there touches nothing
// of the last execution.
TEST_F(CachedUpdatesTest, AResultBuiltFromTheLastOneKeepsNothingOfItsPendingCache) {
    TORXStatementManager* select = db->PrepareStatementAt("SELECT * FROM t WHERE id >= ?", 0, 0);
    // The parked result can be reached only through the local statement's query manager, hence the
    // cast.
    auto* local = dynamic_cast<TORXLocalStatementManager*>(select);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->QueryManager(), nullptr);
    TORXQueryManager& query = *local->QueryManager();
    const std::vector<std::string> stored = {"1 | Ann", "2 | Bo"};
    const std::string all = "SELECT id, name FROM t ORDER BY id";
    select->Params().Param(0).SetAsInteger(1);
    TORXCursor* first = select->Execute();
    ASSERT_NE(first, nullptr);
    first->SetActiveIndex(0);
    TORXCursor* cache = first->StartCachedUpdates();
    ASSERT_NE(cache, nullptr);
    FindId(*cache, 1);
    Write(*cache, false, {{"name", "Pending"}});
    Write(*cache, true, {{"id", "9"}, {"name", "New"}});
    EXPECT_GT(RecordedBytes(*cache), 0);
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 1);
    // Gives the result back. From here first serves only as an address to compare with: the query
    // manager must hold that same cursor, and the next execution must return it.
    delete first;
    ASSERT_EQ(query.ParkedResultCursor(), first);
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 0);

    TORXCursor* second = select->Execute();
    ASSERT_EQ(second, first);
    auto* rearmed = dynamic_cast<TORXLocalCursor*>(second);
    ASSERT_NE(rearmed, nullptr);
    EXPECT_EQ(rearmed->CacheCursor(), nullptr);
    EXPECT_EQ(second->GetRowCount(), 2);
    // With no cache started, both calls are accepted and do nothing. An edit surviving from the
    // last execution would show up here as "Pending" or as row 9.
    second->ApplyCachedUpdates(false);
    second->CancelCachedUpdates();
    EXPECT_EQ(Rows(*otherDb, all), stored);
    second->SetActiveIndex(0);
    TORXCursor* fresh = second->StartCachedUpdates();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(CacheRows(*fresh), (std::vector<std::string>{"1 | 10 | Ann | 2", "2 | 20 | Bo | 4"}));
    EXPECT_EQ(RecordedBytes(*fresh), 0);
    second->ApplyCachedUpdates(false);
    EXPECT_EQ(Rows(*otherDb, all), stored);
    FindId(*fresh, 2);
    Write(*fresh, false, {{"name", "Bob"}});
    // The cancel comes before the apply, so the change to Bob must not reach the table either.
    second->CancelCachedUpdates();
    second->ApplyCachedUpdates(false);
    EXPECT_EQ(Rows(*otherDb, all), stored);
    delete second;
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 0);
    db->FreeStatement(select);
}

// A caller still holding the last result keeps its pending cache as it was
// while the statement runs again: the next execution makes a cursor of its
// own, whose cache and its apply or cancel leave the held one alone.
TEST_F(CachedUpdatesTest, AHeldResultKeepsItsPendingCacheWhileTheStatementRunsAgain) {
    TORXStatementManager* select = db->PrepareStatementAt("SELECT * FROM t WHERE id >= ?", 0, 0);
    const std::string all = "SELECT id, name FROM t ORDER BY id";
    select->Params().Param(0).SetAsInteger(1);
    // A result given back first, so that one is kept for the next execution.
    delete select->Execute();
    std::unique_ptr<TORXCursor> held(select->Execute());
    ASSERT_NE(held, nullptr);
    held->SetActiveIndex(0);
    TORXCursor* heldCache = held->StartCachedUpdates();
    FindId(*heldCache, 2);
    Write(*heldCache, false, {{"name", "Held"}});
    const std::int32_t recorded = RecordedBytes(*heldCache);
    ASSERT_GT(recorded, 0);
    // Both keys keep row 2 in the result, so it can be found and edited each time: id >= 2 gives
    // that row alone, id >= 1 gives both, which is why the first row expected below depends on the
    // key.
    for (const std::int32_t key : {2, 1}) {
        select->Params().Param(0).SetAsInteger(key);
        std::unique_ptr<TORXCursor> next(select->Execute());
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next.get(), held.get());
        next->SetActiveIndex(0);
        TORXCursor* nextCache = next->StartCachedUpdates();
        EXPECT_NE(nextCache, heldCache);
        EXPECT_EQ(CacheRows(*nextCache).front(), key == 2 ? "2 | 20 | Bo | 4" : "1 | 10 | Ann | 2");
        FindId(*nextCache, 2);
        Write(*nextCache, false, {{"name", "Next"}});
        next->CancelCachedUpdates();
        next->ApplyCachedUpdates(false);
        // The same length as before: neither the other cursor's edit nor its cancel and apply has
        // touched the held edits.
        EXPECT_EQ(RecordedBytes(*heldCache), recorded);
    }
    EXPECT_EQ(Rows(*otherDb, all), (std::vector<std::string>{"1 | Ann", "2 | Bo"}));
    EXPECT_EQ(CacheRows(*heldCache), (std::vector<std::string>{"1 | 10 | Ann | 2", "2 | 20 | Held | 4"}));
    // The held edit is still good after two more executions and can be stored.
    held->ApplyCachedUpdates(false);
    EXPECT_EQ(Rows(*otherDb, all), (std::vector<std::string>{"1 | Ann", "2 | Held"}));
    held.reset();
    EXPECT_EQ(s->CachedUpdatesManager()->CacheCount(), 0);
    db->FreeStatement(select);
}

TEST_F(CachedUpdatesTest, TheOwnerDisconnectsWithCachesOpen) {
    // Plain pointers, not the Cursor helper, whose deleter would call db after the session has
    // disconnected. One cache is left without edits and one with a new row pending, to cover both
    // states.
    TORXCursor* kept = db->OpenTable("", "t", false, false);
    kept->StartCachedUpdates();
    TORXCursor* edited = db->OpenTable("", "t", false, false);
    TORXCursor* cache = edited->StartCachedUpdates();
    Write(*cache, true, {{"id", "7"}});
    EXPECT_NO_THROW(s->Disconnect());
    // Still the two rows from the setup: disconnecting discards pending row 7 and does not apply
    // it.
    EXPECT_EQ(Rows(*otherDb, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"2"});
}

}  // namespace
