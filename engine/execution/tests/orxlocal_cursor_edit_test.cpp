// Row editing through local cursors on stored tables: the pessimistic and
// optimistic protocols between two sessions and between two cursors of one
// session, the read-only and constrained rules, explicit row locks and their
// release (also when an unlock fails), writes that change nothing, rows a
// filtered cursor does not show, and the lock of a deleted row.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "local_edit_fixture.h"
#include "orxsessionmgr.h"

namespace halvo::testing {
namespace {

constexpr const char* kLockError = "Cannot lock the row in the table T";

struct TwoSessions {
    TwoSessions() : b(a), ma(a.OpenT()), mb(b.Open(b.CreateT())) {
        auto loader = a.Cursor(ma);
        InsertRows(*loader, {{1, "ann", 10}, {2, "bob", 20}, {3, "cy", 30}});
        ca = a.Cursor(ma);
        cb = b.Cursor(mb);
        ca->First();
        cb->First();
        ra = ca->NewRow();
        rb = cb->NewRow();
    }
    void Protocol(std::uint8_t protocol, bool changeDetection) {
        a.session.protocol = b.session.protocol = protocol;
        a.session.changeDetection = b.session.changeDetection = changeDetection;
    }

    TEditDatabase a;
    TEditDatabase b;
    TORXTableManager& ma;
    TORXTableManager& mb;
    std::unique_ptr<TORXLocalCursor> ca;
    std::unique_ptr<TORXLocalCursor> cb;
    std::unique_ptr<TORXCursorRow> ra;
    std::unique_ptr<TORXCursorRow> rb;
};

TEST(LocalCursorEdit, PessimisticEditLocksTheRowUntilCancel) {
    TwoSessions s;
    s.ca->GetCurrentRow(*s.ra, true);
    EXPECT_EQ(ValueOf(*s.ra, "K").GetAsInteger(), 1);
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*s.rb, true); }), std::make_pair(1005, std::string(kLockError)));
    // Two cursors of one session conflict the same way.
    auto second = s.a.Cursor(s.ma);
    second->First();
    auto row = second->NewRow();
    EXPECT_EQ(ErrorOf([&] { second->GetCurrentRow(*row, true); }).first, 1005);
    s.ca->CancelRow(*s.ra);
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*s.rb, true); }).first, 0);
    // An update ends the edit's lock; the other session may then edit.
    Put(*s.rb, "Name", "bee");
    s.cb->UpdateRow(*s.rb);
    s.ca->First();
    s.ca->GetCurrentRow(*s.ra, false);
    s.ca->GetCurrentRow(*s.ra, true);
    EXPECT_EQ(ValueOf(*s.ra, "Name").GetAsString(), "bee");
    s.ca->CancelRow(*s.ra);
}

TEST(LocalCursorEdit, SessionsHoldingEachOthersRowsBothFailInsteadOfWaiting) {
    TwoSessions s;
    s.ca->GetCurrentRow(*s.ra, true);
    s.cb->Next();
    s.cb->GetCurrentRow(*s.rb, true);
    s.ca->Next();
    auto wantB = s.ca->NewRow();
    EXPECT_EQ(ErrorOf([&] { s.ca->GetCurrentRow(*wantB, true); }).first, 1005);
    s.cb->First();
    auto wantA = s.cb->NewRow();
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*wantA, true); }).first, 1005);
    // A failed lock leaves nothing behind: once B gives its row up, A gets it.
    s.cb->CancelRow(*s.rb);
    EXPECT_EQ(ErrorOf([&] { s.ca->GetCurrentRow(*wantB, true); }).first, 0);
}

TEST(LocalCursorEdit, OptimisticUpdateOfARowChangedMeanwhileFailsWithModified) {
    for (const bool detection : {false, true}) {
        SCOPED_TRACE(detection);
        TwoSessions s;
        s.Protocol(lpOptimistic, detection);
        s.ca->GetCurrentRow(*s.ra, true);
        s.cb->GetCurrentRow(*s.rb, true);
        Put(*s.ra, "Name", "first");
        s.ca->UpdateRow(*s.ra);
        Put(*s.rb, "Name", "second");
        EXPECT_EQ(ErrorOf([&] { s.cb->UpdateRow(*s.rb); }).first, 1008);
        // Nothing of B's write arrived; B re-reads and writes.
        s.cb->GetCurrentRow(*s.rb, true);
        EXPECT_EQ(ValueOf(*s.rb, "Name").GetAsString(), "first");
    }
}

TEST(LocalCursorEdit, AnEditInsideAWriteBracketOfARowReadBeforeItIsStillRechecked) {
    // A reads row 1 before its write bracket; B changes the row; inside the
    // bracket (A now holds the Transaction lock) A's lock, update or delete
    // of the row it read before still meets B's change.
    const std::vector<std::pair<const char*, std::function<void(TwoSessions&)>>> edits = {
        {"lock", [](TwoSessions& s) { s.ca->GetCurrentRow(*s.ra, true); }},
        {"update", [](TwoSessions& s) {
             Put(*s.ra, "Name", "first");
             s.ca->UpdateRow(*s.ra);
         }},
        {"delete", [](TwoSessions& s) { s.ca->DeleteRow(*s.ra); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        TwoSessions s;
        s.Protocol(lpPessimistic, true);
        s.ca->GetCurrentRow(*s.ra, false);
        s.cb->GetCurrentRow(*s.rb, true);
        Put(*s.rb, "Name", "bee");
        s.cb->UpdateRow(*s.rb);
        s.ca->BeginTableWrite();
        EXPECT_EQ(ErrorOf([&] { edit(s); }).first, 1008);
        s.ca->CancelTableWrite();
        s.ca->CancelRow(*s.ra);
        s.cb->GetCurrentRow(*s.rb, false);
        EXPECT_EQ(ValueOf(*s.rb, "Name").GetAsString(), "bee");
        EXPECT_FALSE(s.ma.IsRowLocked(1, true));
    }
}

TEST(LocalCursorEdit, ARowDeletedMeanwhileFailsAtTheReread) {
    for (const std::uint8_t protocol : {lpPessimistic, lpOptimistic}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        TwoSessions s;
        s.Protocol(protocol, false);
        s.ca->GetCurrentRow(*s.ra, false);
        s.cb->GetCurrentRow(*s.rb, true);
        s.cb->DeleteRow(*s.rb);
        EXPECT_EQ(ErrorOf([&] { s.ca->GetCurrentRow(*s.ra, true); }).first, 1007);
        // No lock of A's is left on the row.
        EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
    }
}

TEST(LocalCursorEdit, AReadOnlyCursorRefusesEveryWriteBeforeAnythingChanges) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    InsertRows(*db.Cursor(m), {{1, "ann", 1}});
    auto cursor = db.Cursor(m, "", true);
    cursor->First();
    auto row = cursor->NewRow();
    cursor->GetCurrentRow(*row, false);
    Put(*row, "Name", "x");
    const auto expected = std::make_pair(
        1000, std::string("An error occurred with the cursor T (An attempt was made to update a read-only cursor)"));
    EXPECT_EQ(ErrorOf([&] { cursor->InsertRow(*row); }), expected);
    EXPECT_EQ(ErrorOf([&] { cursor->UpdateRow(*row); }), expected);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteRow(*row); }), expected);
    EXPECT_EQ(ErrorOf([&] { cursor->Empty(false); }), expected);
    EXPECT_EQ(ErrorOf([&] { cursor->BeginTableWrite(); }), expected);
    EXPECT_EQ(m.GetRowCount(), 1);
    EXPECT_EQ(CurrentK(*cursor), 1);
}

TEST(LocalCursorEdit, AConstrainedCursorRefusesInsertsItsFiltersRejectAndAllowsDeletes) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    auto cursor = db.Cursor(m);
    InsertRows(*cursor, {{1, "ann", 1}, {200, "bob", 2}});
    cursor->ActivateFilter(cursor->CreateFilter("K < 100", 0));
    cursor->SetConstrained(true);
    auto row = cursor->NewRow();
    cursor->InitializeRow(*row);
    Put(*row, "K", 150);
    Put(*row, "Name", "no");
    EXPECT_EQ(ErrorOf([&] { cursor->InsertRow(*row); }),
              std::make_pair(1009, std::string("The cursor is constrained and this row violates the current cursor "
                                               "constraint condition(s)")));
    EXPECT_EQ(m.GetRowCount(), 2);
    Put(*row, "K", 50);
    cursor->InsertRow(*row);
    EXPECT_EQ(cursor->GetRowCount(), 2);
    cursor->First();
    auto current = cursor->NewRow();
    cursor->GetCurrentRow(*current, true);
    cursor->DeleteRow(*current);
    EXPECT_EQ(m.GetRowCount(), 2);
    EXPECT_EQ(cursor->GetRowCount(), 1);
}

TEST(LocalCursorEdit, ARowAFilteredCursorDoesNotShowIsStoredAndNotShown) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    auto cursor = db.Cursor(m);
    InsertRows(*cursor, {{1, "ann", 1}, {2, "bob", 2}});
    cursor->ActivateFilter(cursor->CreateFilter("Grp = 1", 0));
    InsertRows(*cursor, {{3, "cy", 9}});
    EXPECT_EQ(m.GetRowCount(), 3);
    EXPECT_EQ(cursor->GetRowCount(), 1);
    EXPECT_EQ(CurrentK(*cursor), 1);
    // A row the filter takes is shown and current.
    InsertRows(*cursor, {{4, "dee", 1}});
    EXPECT_EQ(cursor->GetRowCount(), 2);
    EXPECT_EQ(CurrentK(*cursor), 4);
}

// A row read in place is the row GetCurrentRow copies: the same status and
// row bytes, in natural and in index order, over NULLs, an empty and a full
// name, and a name set to NULL after it held text (its old bytes stay in
// the row). Without a current row, or under the owner's row filter, nothing
// is read in place.
TEST(LocalCursorEdit, ARowReadInPlaceIsTheRowGetCurrentRowCopies) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    auto writer = db.Cursor(m);
    std::uint8_t status = 9;
    EXPECT_EQ(writer->ReadCurrentRowInPlace(status), nullptr);
    InsertRows(*writer, {{1, "ann", 10}, {2, "", 20}, {3, "twenty characters!!!", 30}, {4, "dee", 40}});
    writer->Last();
    auto edit = writer->NewRow();
    writer->GetCurrentRow(*edit, true);
    ValueOf(*edit, "Name").SetNull(true);
    ValueOf(*edit, "Grp").SetNull(true);
    edit->RowValues().SetModified(true);
    writer->UpdateRow(*edit);
    for (const std::string index : {"", "ByName"}) {
        SCOPED_TRACE(index);
        auto cursor = db.Cursor(m, index);
        auto copy = cursor->NewRow();
        std::int32_t rows = 0;
        for (cursor->First(); !cursor->IsEOF(); cursor->Next(), ++rows) {
            const TORXRowValues* stored = cursor->ReadCurrentRowInPlace(status);
            ASSERT_NE(stored, nullptr);
            cursor->GetCurrentRow(*copy, false);
            EXPECT_EQ(status, copy->Status());
            const TORXMemoryStream& a = *stored->RowBuffer();
            const TORXMemoryStream& b = copy->RowBuffer();
            ASSERT_EQ(a.Size(), b.Size());
            EXPECT_EQ(TORXBytes(a.Memory() + kCursorRowHeaderSize, a.Memory() + a.Size()),
                      TORXBytes(b.Memory() + kCursorRowHeaderSize, b.Memory() + b.Size()));
            EXPECT_EQ(stored->GetValue(ColumnOf(*cursor, "Name"))->IsNull(), ValueOf(*copy, "Name").IsNull());
        }
        EXPECT_EQ(rows, 4);
        cursor->SetRowFilter([](TORXCursor&, bool& accept) { accept = true; });
        cursor->First();
        EXPECT_EQ(cursor->ReadCurrentRowInPlace(status), nullptr);
    }
}

TEST(LocalCursorEdit, AnUpdateWithoutModifiedValuesWritesNothing) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    auto cursor = db.Cursor(m);
    InsertRows(*cursor, {{1, "ann", 1}});
    cursor->First();
    auto row = cursor->NewRow();
    cursor->GetCurrentRow(*row, true);
    const std::int64_t counter = m.GetChangeCounter();
    const std::int32_t updates = row->UpdateCounter();
    cursor->UpdateRow(*row);
    EXPECT_EQ(m.GetChangeCounter(), counter);
    EXPECT_EQ(row->UpdateCounter(), updates);
    // The edit's lock ended with the update all the same.
    EXPECT_FALSE(m.IsRowLocked(row->RowNumber(), true));
}

// A table manager whose unlock of one chosen call fails without unlocking.
class TFailingUnlockManager : public TORXTableManager {
public:
    using TORXTableManager::TORXTableManager;
    void UnlockRow(std::int32_t rowNumber) override {
        unlocked.push_back(rowNumber);
        if (static_cast<std::int32_t>(unlocked.size()) == failingCall) RaiseRowUnlockError();
        TORXTableManager::UnlockRow(rowNumber);
    }
    std::vector<std::int32_t> unlocked;
    std::int32_t failingCall = 0;
};

TEST(LocalCursorEdit, UnlockAllRowsUnlocksInRowOrderAndEveryRowEvenAfterAFailure) {
    TEditDatabase db;
    TORXBaseTable& table = db.CreateT();
    TFailingUnlockManager manager(db, table);
    manager.Lock(ltShared);
    manager.Open(true);
    {
        auto loader = db.Cursor(manager);
        for (std::int32_t k = 1; k <= 9; ++k) InsertRows(*loader, {{k, "n", k}});
    }
    auto cursor = db.Cursor(manager);
    auto row = cursor->NewRow();
    for (const std::int32_t k : {5, 2, 9}) {
        cursor->SetToRowNumber(k);
        cursor->GetCurrentRow(*row, false);
        cursor->LockRow(*row, -1, -1);
    }
    EXPECT_EQ(cursor->RowLocks().Count(), 3);
    cursor->UnlockAllRows();
    EXPECT_EQ(manager.unlocked, (std::vector<std::int32_t>{2, 5, 9}));
    EXPECT_EQ(cursor->RowLocks().Count(), 0);

    // The second unlock fails: every row still leaves the set, the error is
    // raised after the last one, and closing the cursor completes.
    for (const std::int32_t k : {5, 2, 9}) {
        cursor->SetToRowNumber(k);
        cursor->GetCurrentRow(*row, false);
        cursor->LockRow(*row, -1, -1);
    }
    manager.unlocked.clear();
    manager.failingCall = 2;
    EXPECT_EQ(ErrorOf([&] { cursor->UnlockAllRows(); }), std::make_pair(1006, std::string("Cannot unlock the row in the table T")));
    EXPECT_EQ(manager.unlocked, (std::vector<std::int32_t>{2, 5, 9}));
    EXPECT_EQ(cursor->RowLocks().Count(), 0);
    EXPECT_FALSE(manager.IsRowLocked(2, true));
    EXPECT_FALSE(manager.IsRowLocked(9, true));

    for (const std::int32_t k : {2, 9}) {
        cursor->SetToRowNumber(k);
        cursor->GetCurrentRow(*row, false);
        cursor->LockRow(*row, -1, -1);
    }
    manager.unlocked.clear();
    manager.failingCall = 1;
    EXPECT_EQ(ErrorOf([&] { cursor->Close(); }).first, 1006);
    EXPECT_TRUE(cursor->Closed());
    EXPECT_EQ(manager.unlocked, (std::vector<std::int32_t>{2, 9}));
    cursor.reset();
    manager.Close(true, true);
}

TEST(LocalCursorEdit, AnExplicitLockOutlivesCancelAndEndsWithTheRowsDeletion) {
    TwoSessions s;
    s.ca->GetCurrentRow(*s.ra, false);
    s.ca->LockRow(*s.ra, -1, -1);
    s.ca->GetCurrentRow(*s.ra, true);
    s.ca->CancelRow(*s.ra);
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*s.rb, true); }).first, 1005);
    s.ca->DeleteRow(*s.ra);
    EXPECT_EQ(s.ca->RowLocks().Count(), 0);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
}

TEST(LocalCursorEdit, ADeletedRowDoesNotKeepTheEditsLock) {
    TwoSessions s;
    s.ca->GetCurrentRow(*s.ra, true);
    EXPECT_TRUE(s.ma.IsRowLocked(s.ra->RowNumber(), false));
    s.ca->DeleteRow(*s.ra);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
    // The block's next row can be edited by the other session at once.
    InsertRows(*s.ca, {{7, "new", 1}});
    s.cb->Refresh();
    s.cb->SetToRowNumber(s.ra->RowNumber());
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*s.rb, true); }).first, 0);
    s.cb->CancelRow(*s.rb);
}

TEST(LocalCursorEdit, InsideATransactionADeletedRowsLockLastsToTheEnd) {
    TwoSessions s;
    s.a.inTransaction = true;
    s.ma.StartTransaction(false);
    s.ca->GetCurrentRow(*s.ra, true);
    s.ca->DeleteRow(*s.ra);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), false));
    EXPECT_TRUE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
    s.ma.CommitTransaction(false);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
}

TEST(LocalCursorEdit, CancelReleasesOnlyALockThisCursorTookForTheEdit) {
    TwoSessions s;
    // Nothing was read for editing: nothing to release, nothing raised.
    s.ca->GetCurrentRow(*s.ra, false);
    EXPECT_EQ(ErrorOf([&] { s.ca->CancelRow(*s.ra); }).first, 0);
    // Another cursor of the session holds the row: A's failed edit and its
    // cancel leave that lock alone.
    auto other = s.a.Cursor(s.ma);
    other->First();
    auto row = other->NewRow();
    other->GetCurrentRow(*row, false);
    other->LockRow(*row, -1, -1);
    EXPECT_EQ(ErrorOf([&] { s.ca->GetCurrentRow(*s.ra, true); }).first, 1005);
    s.ca->CancelRow(*s.ra);
    EXPECT_EQ(ErrorOf([&] { s.cb->GetCurrentRow(*s.rb, true); }).first, 1005);
    // Writes without an edit lock the row themselves and leave no lock.
    Put(*s.ra, "Name", "direct");
    other->UnlockRow(*row);
    s.ca->GetCurrentRow(*s.ra, false);
    Put(*s.ra, "Name", "direct");
    EXPECT_EQ(ErrorOf([&] { s.ca->UpdateRow(*s.ra); }).first, 0);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), true));
    EXPECT_EQ(ErrorOf([&] { s.ca->DeleteRow(*s.ra); }).first, 0);
}

TEST(LocalCursorEdit, AFailedUpdateKeepsTheEditsLockUntilCancel) {
    TwoSessions s;
    s.ca->GetCurrentRow(*s.ra, true);
    Put(*s.ra, "K", 2);  // the primary key of another row
    EXPECT_NE(ErrorOf([&] { s.ca->UpdateRow(*s.ra); }).first, 0);
    EXPECT_TRUE(s.ma.IsRowLocked(s.ra->RowNumber(), false));
    EXPECT_EQ(CurrentK(*s.ca), 1);
    s.ca->CancelRow(*s.ra);
    EXPECT_FALSE(s.ma.IsRowLocked(s.ra->RowNumber(), false));
}

TEST(LocalCursorEdit, AFailedInsertWritesNothingAndLeavesTheCursorWhereItWas) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    auto cursor = db.Cursor(m, "PK");
    InsertRows(*cursor, {{1, "ann", 1}, {2, "bob", 2}});
    cursor->First();
    const std::int64_t counter = m.GetChangeCounter();
    auto row = cursor->NewRow();
    cursor->InitializeRow(*row);
    Put(*row, "K", 2);
    Put(*row, "Name", "twin");
    EXPECT_NE(ErrorOf([&] { cursor->InsertRow(*row); }).first, 0);
    EXPECT_EQ(m.GetRowCount(), 2);
    EXPECT_EQ(m.GetChangeCounter(), counter);
    EXPECT_EQ(CurrentK(*cursor), 1);
    EXPECT_EQ(row->RowNumber(), 0);
}

TEST(LocalCursorEdit, EmptyChecksTheRowsUnlessAskedToSkipTheCheck) {
    TEditDatabase db;
    TORXBaseTable& t = db.CreateT();
    TORXBaseTable& child = db.CreateTable("Child", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("TK", dtInteger);
        d.PrimaryKey("ChildKey", {"ID"});
        d.ForeignKey("ToT", {"TK"}, t, {"K"});
    });
    TORXTableManager& m = db.Open(t);
    TORXTableManager& c = db.Open(child);
    auto cursor = db.Cursor(m);
    InsertRows(*cursor, {{1, "ann", 1}, {2, "bob", 2}});
    TTableRow(c).Set("ID", 1).Set("TK", 2).Insert();
    // A key another table refers to refuses the empty while it is checked.
    EXPECT_EQ(ErrorOf([&] { cursor->Empty(false); }).first, 1004);
    EXPECT_EQ(m.GetRowCount(), 2);
    cursor->Empty(true);
    EXPECT_EQ(m.GetRowCount(), 0);
    EXPECT_EQ(cursor->GetRowCount(), 0);
    cursor.reset();
    db.Close(c);
}

TEST(LocalCursorEdit, CachedUpdatesNeedASessionThatKeepsThemAndUpdateStreamsAWritableCursor) {
    TEditDatabase db;
    TORXTableManager& m = db.OpenT();
    {
        auto cursor = db.Cursor(m);
        EXPECT_EQ(ErrorOf([&] { cursor->StartCachedUpdates(); }),
                  std::make_pair(1000, std::string("An error occurred with the cursor T (Cached updates are not "
                                                   "available in this session)")));
        // Nothing cached yet: nothing to apply or cancel.
        cursor->ApplyCachedUpdates(false);
        cursor->CancelCachedUpdates();
    }
    auto readOnly = db.Cursor(m, "", true);
    TORXMemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { readOnly->ApplyUpdatesFromStream(stream, 0, false); }),
              std::make_pair(1000, std::string("An error occurred with the cursor T (An attempt was made to update a "
                                               "read-only cursor)")));
}

}  // namespace
}  // namespace halvo::testing
