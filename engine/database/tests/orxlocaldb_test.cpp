/*
 * Exercises a local database manager against real folders, table files and a lock file: nested
 * opens, login and state checks, transactions, temporary tables and cursor ownership. Each test
 * builds its own engine fixture, makes a session, logs in, and then opens the database through the
 * fixture, since data operations are refused without a login. Failing calls run inside ErrorOf,
 * which hands back the error code and message to compare. Transaction tests look at the outcome
 * from two sides: the manager's own state and row counts, and the byte ranges locked in the lock
 * file. Tests with two sessions open the same database twice, so a lock or a committed row of one
 * shows up in the other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxcursor.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

std::string LockFile(TORXLocalDatabaseManager& db) { return db.LockManager().GetLockFileName(); }

// The range's last byte belongs to the last session slot, which no test
// session holds: only a lock over the whole range covers it.
bool TransactionHeld(TORXLocalDatabaseManager& db, TORXLockableConfigObject& object) {
    // Offset plus length is one past the range, hence the minus one. For the database entry
    // checked below, 16789505 + 4096 - 1 probes the single byte 16793600.
    return RangeLocked(LockFile(db), object.GetLockOffset(ltTransaction) + object.GetLockLength(ltTransaction) - 1,
                       1);
}

}  // namespace

// Opens are counted. The fixture's open makes the count 1 and the next one 2, so the first plain
// close leaves the database open and the second closes it. Close(true) ignores the nesting and
// takes a count of 2 straight to 0.
TEST(LocalDatabase, OpenCreatesTheFolderAndNestsOpenAndClose) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    // Checked before the open, so that the folder found afterwards must have been made by it.
    ASSERT_FALSE(std::filesystem::exists(f.folder.path + "/Sales"));
    TORXLocalDatabaseManager& db = f.Open(s);
    EXPECT_TRUE(std::filesystem::is_directory(f.folder.path + "/Sales"));
    db.Open(ltShared);
    EXPECT_EQ(db.OpenCount(), 2);
    db.Close(false);
    EXPECT_TRUE(db.Opened());
    db.Close(false);
    EXPECT_FALSE(db.Opened());
    db.Open(ltShared);
    db.Open(ltShared);
    db.Close(true);
    EXPECT_FALSE(db.Opened());
    EXPECT_EQ(db.OpenCount(), 0);
}

TEST(LocalDatabase, AFolderThatCannotBeMadeIs401) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    // A regular file stands where the path needs a folder, so "plain/Sales" cannot be created
    // below it. The unnamed stream is destroyed at the end of this statement, which closes the
    // file.
    std::ofstream(f.folder.path + "/plain");
    auto* entry = static_cast<TORXDatabaseContainer*>(s.Config().Databases().FindByName("Sales", true));
    entry->SetPath(f.folder.path + "/plain/Sales");
    auto [code, message] = ErrorOf([&] { f.Open(s); });
    EXPECT_EQ(code, 401);
    EXPECT_EQ(message, "The path specified for the database Sales does not exist (" + f.folder.path +
                           "/plain/Sales)");
}

TEST(LocalDatabase, ExclusiveOpenAgainstAnotherSessionsSharedFailsAndKeepsTheCount) {
    TEngineFixture f;
    auto& a = f.NewSession("A");
    auto& b = f.NewSession("B");
    a.Login("Ann", "pw");
    b.Login("Bob", "pw");
    TORXLocalDatabaseManager& other = f.Open(b, ltShared);
    // Opening with ltNone succeeds beside the other session's shared open and makes the count 1.
    // The exclusive open that follows is an upgrade on an already open database, so its failure
    // must leave that 1 untouched.
    TORXLocalDatabaseManager& db = f.Open(a, ltNone);
    EXPECT_EQ(ErrorOf([&] { db.Open(ltExclusive); }).first, 300);
    EXPECT_EQ(db.OpenCount(), 1);
    EXPECT_TRUE(db.Opened());
    // With the shared open gone the very same exclusive call succeeds and the count goes to 2,
    // which shows that the 300 came from the other session.
    other.Close(true);
    db.Open(ltExclusive);
    EXPECT_EQ(db.OpenCount(), 2);
}

TEST(LocalDatabase, StateErrorsQuoteTheirStatements) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    CreateTable(db, "Orders");
    db.StartTransaction({}, -1);
    auto second = ErrorOf([&] { db.StartTransaction({}, -1); });
    EXPECT_EQ(second.first, 404);
    EXPECT_EQ(second.second,
              "Transaction error: This operation cannot be performed while the database Sales has an active "
              "transaction (START TRANSACTION ON Sales)");
    // Ends the transaction that the refused second start left active, so that the commit and
    // rollback below run without one.
    db.RollbackTransaction();
    auto commit = ErrorOf([&] { db.CommitTransaction(true, false); });
    EXPECT_EQ(commit.first, 404);
    EXPECT_EQ(commit.second,
              "Transaction error: This operation cannot be performed without an active transaction on the "
              "database Sales (COMMIT ON Sales)");
    EXPECT_EQ(ErrorOf([&] { db.RollbackTransaction(); }).second,
              "Transaction error: This operation cannot be performed without an active transaction on the "
              "database Sales (ROLLBACK ON Sales)");
    // The flag is set on the database's configuration entry, and the check reads it from there at
    // once, without a reopen. The text passed in is quoted in the error's parentheses.
    db.DatabaseEntry().SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { db.CheckNotReadOnly("CREATE TABLE T"); }).second,
              "The database Sales is read-only and this operation cannot be performed (CREATE TABLE T)");
    db.DatabaseEntry().SetReadOnly(false);
    db.Close(true);
    EXPECT_EQ(ErrorOf([&] { db.StartTransaction({}, -1); }).second,
              "The database Sales must be open in order to perform this operation (START TRANSACTION ON Sales)");
    auto closed = ErrorOf([&] { db.OpenTable("", "Orders", false, false); });
    EXPECT_EQ(closed.first, 402);
    EXPECT_EQ(closed.second, "The database Sales must be open in order to perform this operation (OPEN TABLE Orders)");
}

TEST(LocalDatabase, DataOperationsNeedALoginButCloseDoesNot) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    CreateTable(db, "Orders");
    s.Logout();
    struct Case {
        const char* statement;
        std::function<void()> call;
    };
    // Each text is what the error must quote in parentheses, paired with the call that causes it.
    // The calls capture the database by reference and run later in the loop, while nobody is
    // logged in.
    const Case cases[] = {
        {"OPEN TABLE Orders", [&] { db.OpenTable("", "Orders", false, false); }},
        {"PREPARE STATEMENT SELECT 1", [&] { db.PrepareStatement("SELECT 1"); }},
        {"PREPARE SCRIPT SCRIPT BEGIN END", [&] { db.PrepareScript("SCRIPT BEGIN END"); }},
        {"START TRANSACTION ON Sales", [&] { db.StartTransaction({}, -1); }},
    };
    for (const Case& c : cases) {
        auto [code, message] = ErrorOf(c.call);
        EXPECT_EQ(code, 500) << c.statement;
        EXPECT_EQ(message, std::string("A user must be logged in in order to perform this operation (") +
                               c.statement + ")");
    }
    s.Login("Ann", "pw");
    EXPECT_NE(db.PrepareStatement("SELECT ID FROM Orders"), nullptr);
    // A script text is compiled as a script: a statement is no script.
    EXPECT_EQ(ErrorOf([&] { db.PrepareScript("SELECT 1"); }).first, 700);
    EXPECT_NE(db.PrepareScript("SCRIPT BEGIN END"), nullptr);
    // The statement and the script prepared above have not been freed, so this close also has
    // prepared objects to deal with while no user is logged in.
    s.Logout();
    db.Close(true);
    EXPECT_FALSE(db.Opened());
}

TEST(LocalDatabase, TheLoginCheckComesBeforeTheStateChecks) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    CreateTable(db, "Orders");
    db.StartTransaction({}, -1);
    s.Logout();
    // In a transaction: 500, not the 404 of a second START.
    EXPECT_EQ(ErrorOf([&] { db.StartTransaction({}, -1); }).first, 500);
    // Rollback and close both work without a login, which is what lets the test move on to the
    // closed state while logged out.
    db.RollbackTransaction();
    db.Close(true);
    // Closed: 500, not 402.
    const std::function<void()> calls[] = {
        [&] { db.OpenTable("", "Orders", false, false); },
        [&] { db.OpenTableCursor("", "Orders", true); },
        [&] { db.PrepareStatement("SELECT 1"); },
        [&] { db.PrepareProcedure("P"); },
        [&] { db.PrepareScript("SELECT 1"); },
        [&] { db.StartTransaction({}, -1); },
    };
    // Several calls have a second fault besides the closed database: no procedure P was created,
    // and "SELECT 1" is not a script. The 500 must still win over those errors.
    for (const auto& call : calls) EXPECT_EQ(ErrorOf(call).first, 500);
}

TEST(LocalDatabase, TransactionLocksFollowLockNumbersAndTheEntryStandsForAllTables) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    TORXBaseTable& a = CreateTable(db, "A");
    TORXBaseTable& b = CreateTable(db, "B");
    TORXBaseTable& c = CreateTable(db, "C");
    TORXDatabaseContainer& entry = db.DatabaseEntry();
    EXPECT_EQ(entry.GetLockOffset(ltTransaction), 16'789'505);
    EXPECT_EQ(entry.GetLockLength(ltTransaction), 4'096);

    // B, A, A becomes the list A, B: the duplicate is dropped and the order does not follow the
    // caller's. Taking locks in one common order keeps two sessions from each holding what the
    // other waits for.
    db.StartTransaction({"B", "A", "A"}, -1);
    // A reference to the schema's own list, so the count read after the commit shows that the
    // commit emptied it.
    TORXReferencedTables& list = db.Catalog().DefaultSchema()->TransactionTables();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.BaseTable(0), &a);
    EXPECT_EQ(list.BaseTable(1), &b);
    EXPECT_TRUE(TransactionHeld(db, a));
    EXPECT_TRUE(TransactionHeld(db, b));
    EXPECT_FALSE(TransactionHeld(db, c));
    EXPECT_FALSE(TransactionHeld(db, entry));
    db.CommitTransaction(true, false);
    EXPECT_FALSE(TransactionHeld(db, a));
    EXPECT_FALSE(TransactionHeld(db, b));
    EXPECT_EQ(list.Count(), 0);

    // No names at all, or the name of every table, leads to one lock on the database entry.
    for (const std::vector<std::string>& names : {std::vector<std::string>{}, {"C", "B", "A"}}) {
        db.StartTransaction(names, -1);
        EXPECT_TRUE(TransactionHeld(db, entry));
        db.CommitTransaction(true, false);
        EXPECT_FALSE(TransactionHeld(db, entry));
    }
    // An unknown name must fail the whole start, leaving neither a table lock nor an active
    // transaction.
    EXPECT_EQ(ErrorOf([&] { db.StartTransaction({"Nope"}, -1); }).first, 401);
    EXPECT_FALSE(TransactionHeld(db, a));
    EXPECT_FALSE(db.InTransaction());
}

TEST(LocalDatabase, ASecondSessionsStartFailsWith300AndHoldsNothing) {
    TEngineFixture f;
    auto& s1 = f.NewSession("One");
    auto& s2 = f.NewSession("Two");
    s1.Login("Ann", "pw");
    s2.Login("Bob", "pw");
    TORXLocalDatabaseManager& db1 = f.Open(s1);
    CreateTable(db1, "A");
    CreateTable(db1, "B");
    CreateTable(db1, "C");
    TORXLocalDatabaseManager& db2 = f.Open(s2);
    db1.StartTransaction({"B"}, -1);
    // Opposite orders over overlapping tables: the second START waits for
    // nothing it holds and fails.
    EXPECT_EQ(ErrorOf([&] { db2.StartTransaction({"C", "B", "A"}, 0); }).first, 300);
    EXPECT_FALSE(db2.InTransaction());
    // The first session asked for B alone, so a lock seen on A or C could only be left over from
    // the second session's failed start.
    EXPECT_FALSE(TransactionHeld(db1, FindTable(db1, "A")));
    EXPECT_FALSE(TransactionHeld(db1, FindTable(db1, "C")));
    db1.CommitTransaction(false, false);
    // The same list now succeeds, so the earlier refusal was due to the first session's
    // transaction.
    db2.StartTransaction({"C", "B", "A"}, 0);
    EXPECT_TRUE(db2.InTransaction());
    db2.RollbackTransaction();
}

TEST(LocalDatabase, RollbackRestoresTheRowsAndCommitKeepsThem) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    TORXBaseTable& t = CreateTable(db, "Orders");
    // These two rows are stored outside any transaction and are the baseline: 2 + 3 = 5 inside the
    // transaction, 2 after the rollback, and 5 again once the second batch is committed.
    InsertRows(db, t, 2);
    db.StartTransaction({}, -1);
    InsertRows(db, t, 3, 10);
    EXPECT_EQ(RowCount(db, t), 5);
    db.RollbackTransaction();
    EXPECT_EQ(RowCount(db, t), 2);
    db.StartTransaction({"Orders"}, -1);
    InsertRows(db, t, 3, 10);
    db.CommitTransaction(true, false);
    EXPECT_EQ(RowCount(db, t), 5);

    // Another session sees the committed rows.
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    TORXLocalDatabaseManager& db2 = f.Open(other);
    EXPECT_EQ(RowCount(db2, FindTable(db2, "Orders")), 5);
}

TEST(LocalDatabase, CloseRollsBackAnOpenTransactionFirst) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    TORXBaseTable& t = CreateTable(db, "Orders");
    db.StartTransaction({}, -1);
    InsertRows(db, t, 4);
    db.Close(true);
    EXPECT_FALSE(db.InTransaction());
    // Reopened in the same session, and the table is looked up afresh. Finding 0 rows rather than
    // 4 shows the close undid the inserts, and the lock probe shows it released the table too.
    TORXLocalDatabaseManager& again = f.Open(s);
    EXPECT_EQ(RowCount(again, FindTable(again, "Orders")), 0);
    EXPECT_FALSE(TransactionHeld(again, FindTable(again, "Orders")));
}

TEST(LocalDatabase, CloseDropsTheSessionsTemporaryTablesWithTheirFiles) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    TORXSchema& schema = *db.Catalog().DefaultSchema();
    // The temporary table is built by hand instead of by a statement. The item owns it until Add
    // moves it into the schema's list, and the checksum is updated only after the last column is
    // in place.
    auto item = schema.TemporaryTableList().NewItemForOwner(nullptr);
    auto* table = static_cast<TORXBaseTable*>(item.get());
    table->SetName("Scratch");
    table->SetSessionTemporary(true);
    table->AddRowIDColumn();
    auto c = table->Columns().NewItem();
    static_cast<TORXColumn*>(c.get())->SetName("ID");
    static_cast<TORXColumn*>(c.get())->SetDataType(dtInteger);
    table->Columns().Add(std::move(c));
    auto c2 = table->Columns().NewItem();
    static_cast<TORXColumn*>(c2.get())->SetName("Name");
    static_cast<TORXColumn*>(c2.get())->SetDataType(dtChar);
    static_cast<TORXColumn*>(c2.get())->SetLength(20);
    table->Columns().Add(std::move(c2));
    table->UpdateStructureChecksum();
    auto& temporary = *static_cast<TORXBaseTable*>(schema.TemporaryTableList().Add(std::move(item)));
    temporary.GrantDefaultPrivileges();
    schema.RefreshTableLists();
    InsertRows(db, temporary, 2);
    // Copied before the close, because the close removes the table and the reference to it must
    // not be used afterwards. The plain name serves when no stored name is set.
    const std::string stored = temporary.StoredName().empty() ? temporary.Name() : temporary.StoredName();
    // Collects the files whose names begin with the stored name. The error code makes a folder
    // that cannot be opened count as holding no files instead of throwing.
    auto filesOf = [&] {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(f.folder.path + "/Sales", ignored))
            if (entry.path().filename().string().rfind(stored, 0) == 0)
                files.push_back(entry.path().filename().string());
        return files;
    };
    // Without this the empty result after the close would prove nothing, as the files might never
    // have existed.
    EXPECT_FALSE(filesOf().empty());
    db.Close(true);
    EXPECT_EQ(schema.TemporaryTableList().Count(), 0);
    EXPECT_TRUE(filesOf().empty());
}

TEST(LocalDatabase, OpenTableGivesACursorTheDatabaseHoldsUntilClose) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    InsertRows(db, CreateTable(db, "Orders"), 3);
    TORXCursor* cursor = db.OpenTable("", "Orders", false, true);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(db.Cursors().FindObject(cursor->Handle()), cursor);
    EXPECT_EQ(s.Cursors().FindObject(cursor->Handle()), cursor);
    // This variant returns a cursor that the caller owns and releases itself, unlike the one
    // above, which the database keeps in its handle table and the session's.
    std::unique_ptr<TORXCursor> own = db.OpenTableCursor("", "Orders", true);
    ASSERT_NE(own, nullptr);
    own.reset();
    // The number is saved first, because the close frees the cursor and its pointer can no longer
    // be asked for its handle.
    const std::int32_t handle = cursor->Handle();
    EXPECT_EQ(ErrorOf([&] { db.OpenTable("", "Missing", false, true); }).first, 401);
    db.Close(true);
    EXPECT_EQ(s.Cursors().FindObject(handle), nullptr);
}
