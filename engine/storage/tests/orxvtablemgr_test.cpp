/*
 * Drives row inserts, updates and deletes through the real TORXVirtualTableManager over an
 * in-memory table, and checks which triggers fire, what is locked or written, and which error
 * comes out. TableFixture owns a fake database whose factory builds a TRecordingTable for a table
 * when its manager is opened. The manager's row operations call back into that table, which
 * appends to the fixture's log, while the fake evaluator lists the trigger bodies it ran. Tests
 * add their triggers before they call Manager(), because opening a manager prepares them. Failures
 * are arranged through public fields of the recording table and the fake session, mostly after a
 * first successful insert.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "schema_test_fakes.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using Strings = std::vector<std::string>;

// A table manager whose rows are byte copies in a map and whose row-data
// operations, row checks and row locks are recorded and can be told to fail.
class TRecordingTable : public TORXVirtualTableManager {
public:
    TRecordingTable(TORXDatabaseServices& database, TORXVirtualTable& table, Strings& log)
        : TORXVirtualTableManager(database, table), log_(log) {}

    std::int32_t GetRowCount() override { return static_cast<std::int32_t>(rows.size()); }
    // Counts row numbers ever handed out, so deleted rows stay included: after three inserts and
    // one delete this gives 3 while GetRowCount gives 2.
    std::int32_t GetRowBlockCount() override { return nextRow - 1; }
    std::int32_t GetRowSize() override { return GetColumns().RowSize(); }
    std::int64_t GetChangeCounter() override { return changes; }
    std::int32_t GetRowBufferCount() override { return 16; }
    bool IsEncrypted() override { return false; }
    void InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool, std::int32_t& updateCounter,
                       std::int32_t& rowVersion) override {
        // Write comes first because it may throw. A failed insert then leaves rows and nextRow
        // untouched, and a retry gets the same row number.
        Write("insert");
        rowNumber = nextRow++;
        // The bytes are copied, so the caller can go on changing its values without altering the
        // stored row.
        rows[rowNumber] = Copy(*values.RowBuffer());
        updateCounter = 1;
        rowVersion = 1;
        values.SetModified(false);
    }
    void UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) override {
        Write("update " + std::to_string(rowNumber));
        // The stored block is replaced rather than overwritten, so a reference obtained from
        // GetRowBuffer must not be used past this point.
        rows[rowNumber] = Copy(*values.RowBuffer());
        ++updateCounter;
        values.SetModified(false);  // as the row write does
    }
    void DeleteRowData(TORXRowValues&, std::int32_t rowNumber, std::int32_t&) override {
        Write("delete " + std::to_string(rowNumber));
        rows.erase(rowNumber);
    }
    bool RefreshIfChanged(bool) override { return false; }
    void CheckRowCurrent(std::int32_t rowNumber, std::int32_t, std::int32_t, bool noTest, bool forceTest) override {
        // Logged before the check, so a refused row still leaves its "check" entry; the
        // RowProtocols cases for deleted and modified rows expect that.
        log_.push_back("check " + std::to_string(rowNumber));
        CheckState(rowNumber, noTest, forceTest);
    }
    // Returns true just when this call took the lock, which tells the caller that it has to
    // unlock. When the same owner already holds the row it returns false and skips the state
    // check. Ownership is decided by whether the row number is in the map, so a null owner counts
    // as a holder like another.
    bool LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t, std::int32_t, bool noTest,
                 bool forceTest, bool) override {
        log_.push_back("lock " + std::to_string(rowNumber));
        const auto held = lockOwners.find(rowNumber);
        if (held != lockOwners.end()) {
            if (held->second != owner) RaiseRowLockError();
            return false;
        }
        if (lockFails) RaiseRowLockError();
        // The lock is taken before the row state is checked, and dropped again if the check
        // throws. The caller therefore holds nothing after an error and must not call UnlockRow,
        // so a refused row logs "lock 1" without "unlock 1".
        lockOwners[rowNumber] = owner;
        try {
            CheckState(rowNumber, noTest, forceTest);
        } catch (...) {
            lockOwners.erase(rowNumber);
            throw;
        }
        return true;
    }
    void CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) override {
        if (rowNumber != visibleRowNumber) RaiseRowNotVisibleError();
    }
    void UnlockRow(std::int32_t rowNumber) override {
        log_.push_back("unlock " + std::to_string(rowNumber));
        // Erasing nothing means the row was not locked, so an unpaired unlock shows up as error
        // 1006 instead of passing unnoticed.
        if (lockOwners.erase(rowNumber) == 0) RaiseRowUnlockError();
    }
    void UnlockAllRows() override { lockOwners.clear(); }
    std::unique_ptr<TORXMemoryStream> NewRowBuffer() override {
        auto block = std::make_unique<TORXMemoryStream>();
        block->SetSize(GetColumns().RowSize());
        // Zeroing gives the buffer defined content before values are set in it.
        std::memset(block->Memory(), 0, static_cast<std::size_t>(block->Size()));
        return block;
    }
    // Lends the stored block itself, not a copy. heldBlocks goes up here and down in
    // ReleaseRowBuffer, so a test that finds it at 0 knows that the loans were returned, on error
    // paths too.
    TORXMemoryStream& GetRowBuffer(std::int32_t rowNumber, bool) override {
        ++heldBlocks;
        return *rows.at(rowNumber);
    }
    void ReleaseRowBuffer(TORXMemoryStream&) override { --heldBlocks; }
    void ReadBlob(std::int32_t, TORXMemoryStream&, bool) override {}
    void WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) override {}

    std::map<std::int32_t, std::unique_ptr<TORXMemoryStream>> rows;
    // Row number to lock holder. The holders are not owned and may be null; tests also write
    // entries here directly to act as a cursor that already has the row.
    std::map<std::int32_t, TORXHandleObject*> lockOwners;
    // Filled by tests, not by DeleteRowData. A row marked here keeps its bytes in rows, so Stored
    // can still read it and the manager meets the deletion in its own check.
    std::set<std::int32_t> deletedRows;
    std::set<std::int32_t> modifiedRows;
    // Numbers start at 1 and are not reused after a delete.
    std::int32_t nextRow = 1;
    std::int64_t changes = 0;
    int failWrites = 0;  // the next writes that raise 1004; -1 every one
    // Counts attempts, including those that raise, whereas changes goes up for successful writes
    // alone.
    int writes = 0;
    int heldBlocks = 0;
    bool lockFails = false;

private:
    // Counting and logging come before the failure, so a failing write is visible in both. With
    // failWrites at 3, writes one to three throw and count it down to 0, and the fourth passes; a
    // negative value is not counted down and keeps failing.
    void Write(const std::string& what) {
        ++writes;
        log_.push_back(what);
        if (failWrites != 0) {
            if (failWrites > 0) --failWrites;
            throw EORXException(errc::Constraint, "The row breaks a constraint");
        }
        ++changes;
    }
    // A deleted row is refused whatever the flags say. A modified row is refused unless noTest is
    // set, and then just if forceTest is set or the session detects changes. With detection off, a
    // 1008 thus proves that the manager passed forceTest.
    void CheckState(std::int32_t rowNumber, bool noTest, bool forceTest) {
        if (deletedRows.count(rowNumber) != 0) RaiseRowDeletedError();
        if (!noTest && (forceTest || Database().Session().RecordChangeDetection()) &&
            modifiedRows.count(rowNumber) != 0)
            RaiseRowModifiedError();
    }
    static std::unique_ptr<TORXMemoryStream> Copy(const TORXMemoryStream& source) {
        auto copy = std::make_unique<TORXMemoryStream>();
        copy->SetSize(source.Size());
        std::memcpy(copy->Memory(), source.Memory(), static_cast<std::size_t>(source.Size()));
        return copy;
    }

    // Refers to the fixture's log, which has to outlive the table.
    Strings& log_;
};

// Two tables "T" and "U" (Name VarChar(20), Qty Integer) with their
// recording managers opened Shared.
struct TableFixture {
    TableFixture()
        : db([this](TORXPrivilegedSchemaObject& object) {
              // The lambda captures the fixture, so db and log are looked up when a manager is
              // built, not when the factory is handed over.
              return std::make_unique<TRecordingTable>(db, static_cast<TORXVirtualTable&>(object), log);
          }),
          t(MakeTable("T", 1)),
          u(MakeTable("U", 2)) {
        systemUser = db.fixture.config.SystemUser();
    }

    TORXBaseTable& MakeTable(const std::string& name, std::int32_t lockNumber) {
        TORXBaseTable& table = db.AddTable(name, lockNumber);
        TBaseTableFixture::AddColumn(table, "Name", dtChar, 20);
        TBaseTableFixture::AddColumn(table, "Qty", dtInteger);
        // The layout is rebuilt once both columns are in, before a row buffer is sized from the
        // columns' RowSize().
        table.Columns().RebuildLayout();
        return table;
    }
    TORXColumn& Column(TORXBaseTable& table, const char* name) {
        // The name has to be a column of the table, because the result is dereferenced straight
        // away.
        return *static_cast<TORXColumn*>(table.Columns().FindByName(name, true));
    }
    TRecordingTable& Manager(TORXBaseTable& table) {
        // The downcast holds because the factory given to db in the constructor makes nothing but
        // TRecordingTable objects.
        return static_cast<TRecordingTable&>(db.managers.OpenManager(table, ltShared));
    }
    // Builds the trigger completely before adding it to the table. listed is the column list that
    // limits an update trigger, and oldRow names the columns its body reads from the old row; both
    // may be empty. Call it before Manager(), which prepares the triggers.
    TORXTrigger& AddTrigger(TORXBaseTable& table, const std::string& name, std::int32_t time, std::int32_t type,
                            std::vector<const char*> listed = {}, std::vector<const char*> oldRow = {}) {
        auto item = table.Triggers().NewItem();
        auto* trigger = static_cast<TORXTrigger*>(item.get());
        trigger->SetName(name);
        trigger->SetActionTime(time);
        trigger->SetActionType(type);
        for (const char* column : listed) {
            auto c = trigger->Columns().NewItem();
            static_cast<TORXTriggerColumn*>(c.get())->SetColumn(Column(table, column));
            trigger->Columns().Add(std::move(c));
        }
        // These are references to the table's own columns, unlike the list above, which gets new
        // items that point to a column.
        for (const char* column : oldRow) trigger->OldRowColumns().AddReference(&Column(table, column));
        // Moving the owning pointer does not move the object, so the raw pointer taken above can
        // still be returned.
        table.Triggers().Add(std::move(item));
        return *trigger;
    }
    // Row values of the table over a fresh buffer of its row size.
    std::unique_ptr<TORXTableRowValues> Row(TRecordingTable& m, const std::string& name, std::int32_t qty) {
        // The row values work on this buffer without owning it, so the fixture keeps it. Growth of
        // the vector moves the pointers, not the buffers behind them.
        buffers.push_back(m.NewRowBuffer());
        auto row = std::make_unique<TORXTableRowValues>(m, buffers.back().get());
        (*row)[1].SetAsString(name);
        (*row)[2].SetAsInteger(qty);
        return row;
    }
    // The stored row n of the table read into new values, no value modified.
    std::unique_ptr<TORXTableRowValues> Stored(TRecordingTable& m, std::int32_t n) {
        buffers.push_back(m.NewRowBuffer());
        // Copying raw bytes, instead of assigning values, is what leaves the values unmodified.
        // The copy also keeps later assignments away from the stored row until UpdateRowData puts
        // them there.
        std::memcpy(buffers.back()->Memory(), m.rows.at(n)->Memory(), static_cast<std::size_t>(m.GetRowSize()));
        auto row = std::make_unique<TORXTableRowValues>(m, buffers.back().get());
        return row;
    }
    std::int32_t Insert(TRecordingTable& m, const std::string& name, std::int32_t qty, bool* result = nullptr) {
        auto row = Row(m, name, qty);
        std::int32_t n = 0, counter = 0, version = 0;
        const bool inserted = m.InsertRow(*row, n, false, counter, version);
        // Not reached when InsertRow throws, so the caller's variable then keeps its initial
        // value. Tests start it at the opposite of what they expect, so that an unset result
        // cannot pass.
        if (result != nullptr) *result = inserted;
        return n;
    }
    // Assigns Qty and leaves Name alone. Assigning the stored value again still counts as a
    // modification, so the row is written. The fixed counter and version of 1 match a fresh
    // insert, and they also do for a row updated before, because the recording table's checks
    // ignore them.
    bool Update(TRecordingTable& m, std::int32_t n, std::int32_t qty, TORXHandleObject* owner = nullptr) {
        auto row = Stored(m, n);
        (*row)[2].SetAsInteger(qty);
        std::int32_t counter = 1;
        return m.UpdateRow(owner, *row, counter, 1, n);
    }
    bool Delete(TRecordingTable& m, std::int32_t n, TORXHandleObject* owner = nullptr) {
        auto row = Stored(m, n);
        std::int32_t counter = 1;
        return m.DeleteRow(owner, *row, counter, 1, n);
    }
    Strings& Runs() { return db.evaluator.runs; }
    void Body(const std::string& trigger, std::function<void(TORXEvaluatorContext&)> action) {
        // Replaces an earlier body of the same trigger, so a test can change what a trigger does
        // between two operations.
        db.evaluator.bodies[trigger] = std::move(action);
    }

    // Declared before db so that it is built earlier and destroyed later than the managers that
    // refer to it. t and u in turn need db, which is why they follow it.
    Strings log;
    TFakeDatabase db;
    TORXBaseTable& t;
    TORXBaseTable& u;
    TORXUser* systemUser = nullptr;
    std::vector<std::unique_ptr<TORXMemoryStream>> buffers;
};

// The text the evaluator records for a run: trigger, operation, current user. Comparing with it
// therefore also checks that the body ran as System.
std::string Sys(const std::string& trigger, const std::string& operation) {
    return trigger + " " + operation + " System";
}

}  // namespace

TEST(Triggers, EachEventFiresItsListsInOrderAndAnAllTriggerIsInFourLists) {
    TableFixture f;
    f.AddTrigger(f.t, "BeforeIns", taBefore, ttInsert);
    TORXTrigger& all = f.AddTrigger(f.t, "BeforeAll", taBefore, ttAll);
    f.AddTrigger(f.t, "AfterIns", taAfter, ttInsert);
    f.AddTrigger(f.t, "AfterUpd", taAfter, ttUpdate);
    f.AddTrigger(f.t, "AfterDel", taAfter, ttDelete);
    f.AddTrigger(f.t, "ErrIns", taError, ttInsert);
    for (std::int32_t type : {ttInsert, ttUpdate, ttDelete, ttLoadUpdate}) {
        TORXReferencedTriggers& list = f.t.Triggers().EventTriggers(taBefore, type);
        // The trigger for all events was added last, so it is the final entry of each list: second
        // after BeforeIns for inserts, and on its own for the other three.
        EXPECT_EQ(list.Trigger(list.Count() - 1), &all) << type;
    }
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 1);
    f.Update(m, n, 2);
    f.Delete(m, n);
    // Within one event the triggers run in the order they were added, and BeforeAll appears once
    // for each of the three operations.
    EXPECT_EQ(f.Runs(), (Strings{Sys("BeforeIns", "Insert"), Sys("BeforeAll", "Insert"), Sys("AfterIns", "Insert"),
                                 Sys("BeforeAll", "Update"), Sys("AfterUpd", "Update"), Sys("BeforeAll", "Delete"),
                                 Sys("AfterDel", "Delete")}));
    EXPECT_TRUE(m.rows.empty());
}

struct AbortCase {
    const char* name;
    std::int32_t time;
    // What InsertRow returns, which differs from success of the trigger list: an abort after the
    // write still reports an inserted row.
    bool result;
    std::size_t rowsWritten;
    std::size_t runs;
};

class TriggerAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(TriggerAbort, EndsTheInsertWhereTheTriggerStands) {
    const AbortCase& c = GetParam();
    TableFixture f;
    f.AddTrigger(f.t, "Stop", c.time, ttInsert);
    // Stands behind Stop in the same list, so a run count of 1 shows that it was skipped.
    f.AddTrigger(f.t, "Later", c.time, ttInsert);
    f.Body("Stop", [](TORXEvaluatorContext& context) { context.aborted = true; });
    TRecordingTable& m = f.Manager(f.t);
    bool inserted = !c.result;
    f.Insert(m, "a", 1, &inserted);
    EXPECT_EQ(inserted, c.result);
    EXPECT_EQ(m.rows.size(), c.rowsWritten);
    EXPECT_EQ(f.Runs().size(), c.runs);  // the abort stops the list
}

INSTANTIATE_TEST_SUITE_P(Triggers, TriggerAbort,
                         ::testing::Values(AbortCase{"Before", taBefore, false, 0, 1},
                                           AbortCase{"After", taAfter, true, 1, 1}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST(Triggers, AnErrorTriggerThatRetriesRunsTheBeforeTriggersAgain) {
    TableFixture f;
    f.AddTrigger(f.t, "Before", taBefore, ttInsert);
    f.AddTrigger(f.t, "OnError", taError, ttInsert);
    int asked = 0;
    std::string seen;
    f.Body("OnError", [&](TORXEvaluatorContext& context) {
        seen = std::to_string(context.errorCode) + " " + context.errorMessage;
        // Asks for a retry the first time only. The first pass runs Before, fails in the write and
        // runs OnError; the second pass runs Before and writes the row, which gives the three runs
        // expected below.
        if (++asked == 1) context.retry = true;
    });
    TRecordingTable& m = f.Manager(f.t);
    m.failWrites = 1;
    bool inserted = false;
    f.Insert(m, "a", 1, &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(f.Runs(), (Strings{Sys("Before", "Insert"), Sys("OnError", "Insert"), Sys("Before", "Insert")}));
    EXPECT_EQ(seen, "1004 The row breaks a constraint");
}

struct ErrorCase {
    const char* name;
    bool errorTrigger;
    int when;  // -1 none, else the WHEN answer (0 False, 1 True, 2 NULL)
    bool raises;
};

class ErrorTriggers : public ::testing::TestWithParam<ErrorCase> {};

// An error trigger counts as fired if it has no WHEN or its WHEN is True. The error is then
// swallowed and the insert returns false; in the other cases 1004 reaches the caller.
TEST_P(ErrorTriggers, SwallowTheErrorOnlyWhenOneFired) {
    const ErrorCase& c = GetParam();
    TableFixture f;
    if (c.errorTrigger) {
        TORXTrigger& trigger = f.AddTrigger(f.t, "OnError", taError, ttInsert);
        if (c.when >= 0) f.db.evaluator.SetWhen(trigger, c.when);
    }
    TRecordingTable& m = f.Manager(f.t);
    m.failWrites = 1;
    // Starts as true so that the false below must come from InsertRow.
    bool inserted = true;
    const auto error = ErrorOf([&] { f.Insert(m, "a", 1, &inserted); });
    // ErrorOf gives 0 as the code when nothing was raised.
    EXPECT_EQ(error.first, c.raises ? errc::Constraint : 0);
    if (!c.raises) {
        EXPECT_FALSE(inserted);
    }
    EXPECT_TRUE(m.rows.empty());
    EXPECT_EQ(f.Runs().size(), c.raises ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Triggers, ErrorTriggers,
                         ::testing::Values(ErrorCase{"NoErrorTrigger", false, -1, true},
                                           ErrorCase{"Unconditional", true, -1, false},
                                           ErrorCase{"WhenTrue", true, 1, false},
                                           ErrorCase{"WhenFalse", true, 0, true},
                                           ErrorCase{"WhenNull", true, 2, true}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Triggers, AWhenThatIsNotTrueRunsNoBody) {
    for (int answer : {0, 1, 2}) {
        TableFixture f;
        // The WHEN answer is set before the manager is opened, since conditions are prepared
        // together with the bodies.
        f.db.evaluator.SetWhen(f.AddTrigger(f.t, "Check", taBefore, ttInsert), answer);
        TRecordingTable& m = f.Manager(f.t);
        bool inserted = false;
        f.Insert(m, "a", 1, &inserted);
        EXPECT_TRUE(inserted);
        EXPECT_EQ(f.Runs().size(), answer == 1 ? 1u : 0u) << answer;
        EXPECT_EQ(f.db.evaluator.bound, 0);  // the rows were unbound again
    }
}

struct ColumnListCase {
    const char* name;
    std::int32_t newQty;
    bool fires;
};

class UpdateColumnList : public ::testing::TestWithParam<ColumnListCase> {};

TEST_P(UpdateColumnList, FiresOnlyWhenAListedColumnGotANewValue) {
    const ColumnListCase& c = GetParam();
    TableFixture f;
    f.AddTrigger(f.t, "BeforeQty", taBefore, ttUpdate, {"Qty"});
    f.AddTrigger(f.t, "AfterQty", taAfter, ttUpdate, {"Qty"});
    f.AddTrigger(f.t, "ErrorQty", taError, ttUpdate, {"Qty"});
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 5);
    // True in both cases: assigning 5 over a stored 5 still writes the row, but Qty has no new
    // value, so the triggers listed on it stay silent.
    EXPECT_TRUE(f.Update(m, n, c.newQty));
    EXPECT_EQ(f.Runs(), c.fires ? (Strings{Sys("BeforeQty", "Update"), Sys("AfterQty", "Update")}) : Strings{});
    // An ERROR trigger with a column list never fires: the error goes on.
    m.failWrites = 1;
    // The row now holds newQty, so newQty + 1 is a real change of the listed column, and the
    // missing error trigger run cannot be put down to an equal value.
    EXPECT_EQ(ErrorOf([&] { f.Update(m, n, c.newQty + 1); }).first, errc::Constraint);
}

INSTANTIATE_TEST_SUITE_P(Triggers, UpdateColumnList,
                         ::testing::Values(ColumnListCase{"OldValueAssigned", 5, false},
                                           ColumnListCase{"NewValueAssigned", 6, true}),
                         [](const ::testing::TestParamInfo<ColumnListCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Triggers, AnUnlistedColumnDoesNotFireAColumnListTrigger) {
    TableFixture f;
    f.AddTrigger(f.t, "BeforeQty", taBefore, ttUpdate, {"Qty"});
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 5);
    auto row = f.Stored(m, n);
    (*row)[1].SetAsString("b");
    std::int32_t counter = 1;
    // The row is written although no trigger matches; the column list holds back the trigger, not
    // the update.
    EXPECT_TRUE(m.UpdateRow(nullptr, *row, counter, 1, n));
    EXPECT_TRUE(f.Runs().empty());
}

TEST(Triggers, AnUpdateWithoutModifiedValuesDoesNothing) {
    TableFixture f;
    f.AddTrigger(f.t, "Before", taBefore, ttUpdate);
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 5);
    f.log.clear();
    for (std::uint8_t protocol : {lpPessimistic, lpOptimistic}) {
        f.db.session.protocol = protocol;
        auto row = f.Stored(m, n);
        std::int32_t counter = 1;
        // The modified check comes before the protocol's work. Under either protocol there is no
        // row check, lock, write or trigger run, which the empty log and run list confirm.
        EXPECT_FALSE(m.UpdateRow(nullptr, *row, counter, 1, n));
    }
    EXPECT_TRUE(f.log.empty());
    EXPECT_TRUE(f.Runs().empty());
}

TEST(Triggers, TheOldRowSnapshotHoldsOnlyTheColumnsTriggersRead) {
    TableFixture f;
    f.AddTrigger(f.t, "Audit", taAfter, ttUpdate, {}, {"Name"});
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "old name", 5);
    std::string oldName, newName;
    bool qtyNull = false;
    // The rows are read inside the body because they are bound for the duration of the firing.
    f.Body("Audit", [&](TORXEvaluatorContext&) {
        TORXRowValues& oldRow = *f.db.evaluator.boundOld;
        oldName = oldRow[1].GetAsString();
        // Qty is 5 in the stored row but is not among the trigger's old row columns, so the
        // snapshot leaves it null.
        qtyNull = oldRow[2].IsNull();
        newName = (*f.db.evaluator.boundNew)[1].GetAsString();
    });
    auto row = f.Stored(m, n);
    (*row)[1].SetAsString("new name");
    std::int32_t counter = 1;
    EXPECT_TRUE(m.UpdateRow(nullptr, *row, counter, 1, n));
    // Just the first eight characters are compared, the length of both names, so whatever may
    // follow them in the column's value does not matter.
    EXPECT_EQ(oldName.substr(0, 8), "old name");
    EXPECT_EQ(newName.substr(0, 8), "new name");
    EXPECT_TRUE(qtyNull);
    EXPECT_EQ(m.heldBlocks, 0);
    // The trigger state exists during the operation alone; one left behind would make the next
    // operation look nested.
    EXPECT_EQ(m.CurrentTriggerState(), nullptr);
}

TEST(Triggers, RowOperationsFromTriggerBodiesNestTheirStates) {
    TableFixture f;
    f.AddTrigger(f.t, "Cascade", taAfter, ttUpdate, {}, {"Qty"});
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t first = f.Insert(m, "a", 1);
    const std::int32_t second = f.Insert(m, "b", 10);
    std::vector<std::int32_t> depths, oldQty;
    f.Body("Cascade", [&](TORXEvaluatorContext&) {
        depths.push_back(m.TriggerStateDepth());
        oldQty.push_back((*f.db.evaluator.boundOld)[2].GetAsInteger());
        // Just the first run updates another row; without this condition each nested update would
        // fire the trigger again.
        if (depths.size() == 1) {
            f.Update(m, second, 11);
            // The outer firing's OldRow is untouched by the nested one.
            oldQty.push_back(m.CurrentTriggerState()->OldRow()[2].GetAsInteger());
        }
    });
    EXPECT_TRUE(f.Update(m, first, 2));
    EXPECT_EQ(depths, (std::vector<std::int32_t>{1, 2}));
    // Old quantities in order: 1 for the first row, 10 for the second row inside the nested
    // update, then 1 again from the outer state once the nested one is gone.
    EXPECT_EQ(oldQty, (std::vector<std::int32_t>{1, 10, 1}));
    EXPECT_EQ(m.TriggerStateDepth(), 0);
}

TEST(Triggers, AFailingBodyIsLoggedWith153AndRaised) {
    TableFixture f;
    f.AddTrigger(f.t, "Broken", taBefore, ttInsert);
    f.Body("Broken", [](TORXEvaluatorContext&) { throw EORXException(errc::Routine, "The body failed"); });
    TRecordingTable& m = f.Manager(f.t);
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "a", 1); }), std::make_pair(901, std::string("The body failed")));
    // The log entry pairs 153 with the body's own code, while the caller gets 901 and the message
    // unchanged.
    EXPECT_EQ(f.db.session.logged, Strings{"153 901"});
    EXPECT_TRUE(m.rows.empty());
    EXPECT_EQ(f.db.evaluator.current, nullptr);  // the context was put back
}

TEST(Triggers, BodiesRunAsSystemAndThePreviousUserIsBackOnEveryPath) {
    TableFixture f;
    TORXUser* ann = static_cast<TORXUser*>(f.db.fixture.config.Users().NewItem().release());
    // The user was released from the new item and is not added to the configuration's list, so the
    // test has to own it.
    std::unique_ptr<TORXUser> owned(ann);
    ann->SetName("Ann");
    f.db.session.PushCurrentUser(ann);
    f.AddTrigger(f.t, "Before", taBefore, ttInsert);
    f.AddTrigger(f.t, "After", taAfter, ttInsert);
    bool fail = false;
    f.Body("After", [&](TORXEvaluatorContext&) {
        if (fail) throw EORXException(errc::Routine, "fails");
    });
    TRecordingTable& m = f.Manager(f.t);
    f.Insert(m, "a", 1);
    // The second insert fails in After, once System has been made the current user, which covers
    // the way back through an exception.
    fail = true;
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "b", 2); }).first, errc::Routine);
    EXPECT_EQ(f.Runs(), (Strings{Sys("Before", "Insert"), Sys("After", "Insert"), Sys("Before", "Insert"),
                                 Sys("After", "Insert")}));
    // Just Ann's entry is left, so each switch to System was undone, including the one in the
    // failed insert.
    ASSERT_EQ(f.db.session.users.size(), 1u);
    EXPECT_EQ(f.db.session.CurrentUser(), ann);
    EXPECT_EQ(f.systemUser->Name(), "System");
}

struct ProtocolCase {
    const char* name;
    bool del;  // DeleteRow, else UpdateRow
    std::uint8_t protocol;
    bool detection;
    const char* rowState;  // "current", "deleted", "modified", "write fails"
    std::int32_t error;
    // The exact sequence expected after the setup insert. A missing "unlock" matters as much as
    // the entries that are there.
    Strings log;
};

class RowProtocols : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(RowProtocols, CheckAndLockTheRowAndAlwaysReleaseTheLock) {
    const ProtocolCase& c = GetParam();
    TableFixture f;
    // A trigger that covers both operations lets the closing TriggerStateDepth check say something
    // about the error paths.
    f.AddTrigger(f.t, "Before", taBefore, ttAll);
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 1);
    // Drops the setup insert's entry. The failures below are likewise set after that insert, which
    // they would otherwise hit.
    f.log.clear();
    f.db.session.protocol = c.protocol;
    f.db.session.changeDetection = c.detection;
    const std::string state = c.rowState;
    if (state == "deleted") m.deletedRows.insert(n);
    if (state == "modified") m.modifiedRows.insert(n);
    if (state == "write fails") m.failWrites = 1;
    const auto error = ErrorOf([&] {
        if (c.del)
            f.Delete(m, n);
        else
            f.Update(m, n, 2);
    });
    EXPECT_EQ(error.first, c.error);
    EXPECT_EQ(f.log, c.log);
    // Covers both ways a lock ends: the manager unlocks after the write, failed or not, and
    // LockRow drops the lock itself when the row state is refused.
    EXPECT_TRUE(m.lockOwners.empty());
    EXPECT_EQ(m.TriggerStateDepth(), 0);
    EXPECT_EQ(m.heldBlocks, 0);
}

// Pessimistic updates check the row without locking it here, optimistic updates lock it around the
// write, and deletes lock under both protocols. With detection off, a modified row passes the
// pessimistic check but still raises 1008 under the optimistic lock. A failed write is followed by
// its unlock, while a row refused during locking has none.
INSTANTIATE_TEST_SUITE_P(
    Triggers, RowProtocols,
    ::testing::Values(
        ProtocolCase{"PessimisticCurrent", false, lpPessimistic, true, "current", 0, {"check 1", "update 1"}},
        ProtocolCase{"PessimisticDeleted", false, lpPessimistic, true, "deleted", 1007, {"check 1"}},
        ProtocolCase{"PessimisticModified", false, lpPessimistic, true, "modified", 1008, {"check 1"}},
        ProtocolCase{"PessimisticModifiedNoDetection", false, lpPessimistic, false, "modified", 0,
                     {"check 1", "update 1"}},
        ProtocolCase{"OptimisticCurrent", false, lpOptimistic, true, "current", 0,
                     {"lock 1", "update 1", "unlock 1"}},
        ProtocolCase{"OptimisticDeleted", false, lpOptimistic, true, "deleted", 1007, {"lock 1"}},
        ProtocolCase{"OptimisticModifiedNoDetection", false, lpOptimistic, false, "modified", 1008, {"lock 1"}},
        ProtocolCase{"OptimisticWriteFails", false, lpOptimistic, true, "write fails", 1004,
                     {"lock 1", "update 1", "unlock 1"}},
        ProtocolCase{"DeletePessimistic", true, lpPessimistic, true, "current", 0,
                     {"lock 1", "delete 1", "unlock 1"}},
        ProtocolCase{"DeleteOfADeletedRow", true, lpPessimistic, true, "deleted", 1007, {"lock 1"}},
        ProtocolCase{"DeleteWriteFails", true, lpOptimistic, true, "write fails", 1004,
                     {"lock 1", "delete 1", "unlock 1"}}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

TEST(Triggers, ARowTheOwnerHoldsIsNeitherCheckedNorUnlocked) {
    TableFixture f;
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 1);
    TORXHandleObject cursor;
    m.lockOwners[n] = &cursor;
    // Would raise 1008 if the state were checked. LockRow returns before that for a row its owner
    // already holds, so the delete goes through.
    m.modifiedRows.insert(n);
    f.log.clear();
    EXPECT_TRUE(f.Delete(m, n, &cursor));
    // No "unlock 1": the lock belonged to the cursor before the delete, so the manager must leave
    // it in place.
    EXPECT_EQ(f.log, (Strings{"lock 1", "delete 1"}));
    // Another owner's lock refuses the row.
    const std::int32_t second = f.Insert(m, "b", 2);
    m.lockOwners[second] = &cursor;
    TORXHandleObject other;
    EXPECT_EQ(ErrorOf([&] { f.Delete(m, second, &other); }),
              std::make_pair(1005, std::string("Cannot lock the row in the table T")));
}

TEST(Triggers, AnErrorTriggerThatAlwaysRetriesGivesUpAfterAThousandPasses) {
    TableFixture f;
    f.AddTrigger(f.t, "Again", taError, ttInsert);
    f.Body("Again", [](TORXEvaluatorContext& context) { context.retry = true; });
    TRecordingTable& m = f.Manager(f.t);
    m.failWrites = -1;
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "a", 1); }).first, errc::Constraint);
    // One write attempt per pass, so the count shows that the limit ended the loop and that the
    // last write error was then raised.
    EXPECT_EQ(m.writes, kMaxTriggerRetryPasses);
    // A trigger that retries a few times still succeeds.
    m.failWrites = 3;
    // Failed attempts were counted too, so the counter has to restart for the next figure.
    m.writes = 0;
    bool inserted = false;
    f.Insert(m, "b", 2, &inserted);
    EXPECT_TRUE(inserted);
    // Three failing passes and the one that succeeds.
    EXPECT_EQ(m.writes, 4);
}

TEST(Triggers, TriggersThatWriteTheirOwnTableStopAt32Levels) {
    TableFixture f;
    f.AddTrigger(f.t, "Again", taAfter, ttInsert);
    TRecordingTable& m = f.Manager(f.t);
    // Each inserted row fires the trigger that inserts the next one, so nothing but the nesting
    // limit ends the chain.
    f.Body("Again", [&](TORXEvaluatorContext&) { f.Insert(m, "x", 1); });
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "a", 1); }),
              std::make_pair(903, std::string("An error occurred with the trigger Again (Triggers cannot be "
                                              "nested more than 32 levels deep)")));
    // The firing beyond the limit is refused before its body starts and so leaves no run.
    EXPECT_EQ(f.Runs().size(), static_cast<std::size_t>(kMaxTriggerNesting));
    // A new operation starts from the top again.
    f.Body("Again", [](TORXEvaluatorContext&) {});
    bool inserted = false;
    f.Insert(m, "b", 2, &inserted);
    EXPECT_TRUE(inserted);
}

TEST(Triggers, ABodyWritesARowOfAnotherTable) {
    TableFixture f;
    f.AddTrigger(f.t, "Copy", taAfter, ttInsert);
    f.AddTrigger(f.u, "Seen", taBefore, ttInsert);
    TRecordingTable& m = f.Manager(f.t);
    TRecordingTable& other = f.Manager(f.u);
    f.Body("Copy", [&](TORXEvaluatorContext& context) {
        EXPECT_EQ(context.currentTable, &f.t);
        f.Insert(other, "copy", 1);
        EXPECT_EQ(f.db.evaluator.current, &context);  // the outer context is back
        EXPECT_EQ(context.operation, "Insert");
    });
    f.Insert(m, "a", 1);
    EXPECT_EQ(other.rows.size(), 1u);
    // Copy is recorded first because its body is already running when the nested insert fires Seen
    // on the other table.
    EXPECT_EQ(f.Runs(), (Strings{Sys("Copy", "Insert"), Sys("Seen", "Insert")}));
}

// ---- checks ----------------------------------------------------------------------------------

TEST(VirtualTableManager, ReadOnlyAndPrivilegeChecksComeFirst) {
    TableFixture f;
    f.AddTrigger(f.t, "Before", taBefore, ttAll);
    TRecordingTable& m = f.Manager(f.t);
    const std::int32_t n = f.Insert(m, "a", 1);
    f.log.clear();
    f.Runs().clear();
    f.t.SetReadOnly(true);
    const std::string suffix = " is read-only and this operation cannot be performed (";
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "b", 1); }), std::make_pair(403, "The table T" + suffix + "INSERT)"));
    EXPECT_EQ(ErrorOf([&] { f.Update(m, n, 5); }), std::make_pair(403, "The table T" + suffix + "UPDATE)"));
    EXPECT_EQ(ErrorOf([&] { f.Delete(m, n); }), std::make_pair(403, "The table T" + suffix + "DELETE)"));
    // The table has to be writable again, or the read-only error would hide the privilege errors
    // tested next.
    f.t.SetReadOnly(false);
    f.db.session.refused = {{&f.t, pkInsert}, {&f.t, pkUpdate}, {&f.t, pkDelete}};
    const std::string privileges = "The current user does not have the proper privileges to perform this operation (";
    EXPECT_EQ(ErrorOf([&] { f.Insert(m, "b", 1); }), std::make_pair(503, privileges + "INSERT)"));
    EXPECT_EQ(ErrorOf([&] { f.Update(m, n, 5); }), std::make_pair(503, privileges + "UPDATE)"));
    EXPECT_EQ(ErrorOf([&] { f.Delete(m, n); }), std::make_pair(503, privileges + "DELETE)"));
    // The refused operations left no row check, lock or write attempt, and the run list below
    // shows that no trigger body ran either.
    EXPECT_EQ(f.log, Strings{});
    EXPECT_EQ(f.Runs(), Strings{});
}

TEST(VirtualTableManager, AReadOnlySystemTableIsWritable) {
    TableFixture f;
    TRecordingTable& m = f.Manager(f.t);
    f.t.SetReadOnly(true);
    // The system mark lifts the read-only refusal; the same insert into an ordinary read-only
    // table raises 403.
    f.t.SetSystem(true);
    bool inserted = false;
    f.Insert(m, "a", 1, &inserted);
    EXPECT_TRUE(inserted);
}

TEST(VirtualTableManager, RowErrorsNameTheObject) {
    TableFixture f;
    TRecordingTable& m = f.Manager(f.t);
    const std::vector<std::pair<std::function<void()>, std::pair<std::int32_t, std::string>>> cases = {
        {[&] { m.RaiseRowLockError(); }, {1005, "Cannot lock the row in the table T"}},
        {[&] { m.RaiseRowUnlockError(); }, {1006, "Cannot unlock the row in the table T"}},
        {[&] { m.RaiseRowDeletedError(); }, {1007, "The row has been deleted since last cached for the table T"}},
        {[&] { m.RaiseRowModifiedError(); }, {1008, "The row has been modified since last cached for the table T"}},
        {[&] { m.RaiseRowNotVisibleError(); }, {1010, "The row is no longer visible in the table T"}},
    };
    for (const auto& [raise, expected] : cases) EXPECT_EQ(ErrorOf(raise), expected);
}

TEST(VirtualTableManager, OpenCursorAsksForThePrimaryKeyIndexAndForcesReadOnly) {
    TableFixture f;
    TRecordingTable& m = f.Manager(f.t);
    m.OpenCursor("C1", false, false, true);
    m.OpenCursor("C2", false, true, false);
    // Set after the first two cursors are opened, so just C3 is affected: it asks for a writable
    // cursor and is given "ro".
    f.t.SetReadOnly(true);
    m.OpenCursor("C3", false, false, false);
    const std::int32_t key = f.t.Indexes().IndexOfType(itPrimaryKey);
    // Without a primary key index the lookup would not give a position, and C1 could no longer be
    // told apart from cursors that ask for none with -1.
    EXPECT_GE(key, 0);
    // Each entry reads name, access, sharing and index. C1 passes true last and gets the primary
    // key's position, C2 passes true for the third argument and gets "x", and the others stay at
    // "s" and -1.
    EXPECT_EQ(f.db.factory.asked,
              (Strings{"C1 rw s " + std::to_string(key), "C2 rw x -1", "C3 ro s -1"}));
}

TEST(VirtualTableManager, TriggersArePreparedWithTheManagerAndReleasedWithIt) {
    TableFixture f;
    f.db.evaluator.SetWhen(f.AddTrigger(f.t, "Checked", taBefore, ttInsert), 1);
    f.AddTrigger(f.t, "Plain", taAfter, ttDelete);
    TRecordingTable& m = f.Manager(f.t);
    EXPECT_EQ(f.db.evaluator.prepared, 3);  // two bodies and one WHEN
    m.Close(false, true);
    // Closing has to release the WHEN as well as both bodies, so the count returns to 0.
    EXPECT_EQ(f.db.evaluator.prepared, 0);
    EXPECT_EQ(f.db.evaluator.current, nullptr);
}
