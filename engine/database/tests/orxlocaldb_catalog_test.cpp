// The catalog definition statements of the local database, called as the
// SQL handlers call them (begin, fill through the catalog's setters, commit
// or cancel) on real files: what each writes to the catalog and the folder,
// the order of its checks, what a failed catalog commit leaves, and the
// messages it reports.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog_ops_fixture.h"
#include "orxconfig_routine.h"
#include "orxconfig_trigger.h"
#include "orxconfig_users.h"
#include "orxindexmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The stream is a temporary, so it is flushed and closed before the function returns and the
// caller can list or read the file at once. A file already there is replaced, not appended to.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Runs a whole CREATE VIEW bracket. The query text has to be set before Prepare, and DefineColumns
// works on the prepared view, so the order of the steps matters. The reference returned is the
// object that BeginCreateView handed out, and it stays usable after the commit: the rename test
// reads the new name through it.
TORXView& CreateView(TORXLocalDatabaseManager& db, const std::string& name, const std::string& query) {
    TORXView* view = db.BeginCreateView(name);
    view->AddRowIDColumn();
    view->Definition().SetText(query);
    view->Prepare();
    view->DefineColumns();
    db.CommitCreateView(view);
    return *view;
}

// Fills an index between its Begin and Commit calls. The column is looked up in the given table,
// which must therefore be the table the index was begun on and must have a column called Name.
TORXIndex& AddNameIndex(TORXBaseTable& table, TORXIndex& index) {
    index.SetIndexType(itPlain);
    auto column = index.Columns().NewItem();
    static_cast<TORXIndexColumn*>(column.get())
        ->SetColumn(*static_cast<TORXColumn*>(table.Columns().FindByName("Name", true)));
    // The item is configured before this step because the move hands its ownership to the
    // collection and leaves column empty.
    index.Columns().Add(std::move(column));
    return index;
}

// Counts rows by walking through the named index instead of the table. Comparing the result with
// the number of inserted rows shows whether the index was really built over all of them, which a
// lookup of its definition in the catalog could not show.
std::int32_t IndexedRows(TORXLocalDatabaseManager& db, TORXBaseTable& table, const std::string& indexName) {
    auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltShared));
    m.RefreshIfChanged(true);
    // RefreshIfChanged leaves a read lock to be given back here; the count that follows is taken
    // from the refreshed manager.
    m.Unlock(ltRead);
    // The count is copied into a local first, since the manager must not be used once it has been
    // closed.
    const std::int32_t rows = m.IndexNavigator(table.Indexes().FindByName(indexName, true)->ListIndex()).GetRowCount();
    m.Close(false, true);
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

TEST(CatalogTables, CreateTableWritesTheCatalogAndFreshFilesKeepingLeftoversAsOldCopies) {
    TCatalogOps t;
    // Planted before the create, so that the new table finds its data file name already taken on
    // disk.
    WriteFile(t.Folder() + "Orders.HLVTbl", "left from an earlier table");
    TORXBaseTable& orders = t.CreateOrders();
    EXPECT_TRUE(t.Said("Creating the table Orders..."));
    EXPECT_TRUE(t.Said("The table Orders was created successfully"));
    // Files() does not list the .Old copy, although the next check reads it from the same folder.
    // The exact set therefore holds two names, and the old copy needs a check of its own.
    EXPECT_EQ(t.Files(), (std::set<std::string>{"Orders.HLVTbl", "Orders.HLVIdx"}));
    EXPECT_EQ(ReadFile(t.Folder() + "Orders.HLVTbl.Old"), "left from an earlier table");
    EXPECT_EQ(t.db->LastTableCreated(), &orders);
    EXPECT_EQ(orders.StoredName(), "Orders");
    // Asked through another session, so it proves that the catalog reached its file and did not
    // just change in this session's memory.
    EXPECT_TRUE(t.OtherSessionSees("Orders"));
    t.Insert(orders, 3);
    EXPECT_EQ(RowCount(*t.db, orders), 3);
}

TEST(CatalogTables, ACreateWhoseCommitFailsLeavesNoTrace) {
    TCatalogOps t;
    t.CreateOrders();
    // The second case has to move this file aside before it fails. The check after the loop reads
    // it again to see that the earlier content came back under the original name.
    WriteFile(t.Folder() + "Items.HLVTbl", "earlier");
    struct Case {
        const char* name;
        bool hook;
        std::int32_t code;
    };
    // A duplicate name fails in the catalog; the hook fails the file write.
    for (const Case& c : {Case{"Orders", false, 400}, Case{"Items", true, 601}}) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because each one must leave the folder as it found it.
        const auto before = t.Files();
        TORXBaseTable* table = t.db->BeginCreateTable(c.name);
        TCatalogOps::FillOrders(*table, false);
        if (c.hook) t.FailNextCommit();
        // The Begin call sits outside ErrorOf, so a duplicate name is expected to pass there and
        // to be refused at the commit. "Orders" gives 400 because the table exists; "Items" is a
        // free name and gets as far as the failing write, 601.
        EXPECT_EQ(ErrorOf([&] { t.db->CommitCreateTable(table); }).first, c.code);
        t.db->CancelCreateTable(table);  // the handler's error path: nothing left to do
        EXPECT_TRUE(t.Said(std::string("The creation of the table ") + c.name + " did not complete"));
        EXPECT_EQ(t.Files(), before);
        // CreateOrders had set this to Orders, so a null here means that the failed create cleared
        // the earlier value as well.
        EXPECT_EQ(t.db->LastTableCreated(), nullptr);
        // The one table left is Orders from the setup. A rejected Orders or Items still in the
        // list would make it 2.
        EXPECT_EQ(t.db->Catalog().DefaultSchema()->BaseTables().Count(), 1);
        EXPECT_EQ(t.db->CatalogManager().UpdateOpen(), false);
    }
    EXPECT_EQ(ReadFile(t.Folder() + "Items.HLVTbl"), "earlier");
    EXPECT_FALSE(t.OtherSessionSees("Items"));
}

TEST(CatalogTables, InternalTemporaryTablesAreNumberedAndUserOnesKeepTheirName) {
    TCatalogOps t;
    // With false as the second argument the name is just a stem that gets a number: two tables
    // begun as T become T1 and T2. With true, further down, the name is kept as given.
    TORXBaseTable* first = t.db->BeginCreateTemporaryTable("T", false);
    t.db->CommitCreateTemporaryTable(first);
    TORXBaseTable* second = t.db->BeginCreateTemporaryTable("T", false);
    t.db->CommitCreateTemporaryTable(second);
    EXPECT_EQ(first->Name(), "T1");
    EXPECT_EQ(second->Name(), "T2");
    // The stored name is what the files are called, so it has to differ between tables even where
    // the visible names are alike.
    EXPECT_NE(first->StoredName(), second->StoredName());
    EXPECT_TRUE(first->Temporary());
    // Internal temporary tables report neither start nor success. This has to be checked before
    // Scratch is created, since that one does report.
    EXPECT_TRUE(t.messages.empty());

    TORXBaseTable* mine = t.db->BeginCreateTemporaryTable("Scratch", true);
    TCatalogOps::FillOrders(*mine, false);
    t.db->CommitCreateTemporaryTable(mine);
    EXPECT_EQ(mine->Name(), "Scratch");
    EXPECT_TRUE(mine->SessionTemporary());
    EXPECT_TRUE(t.Said("The temporary table Scratch was created successfully"));
    t.Insert(*mine, 2);
    const auto files = t.Files();
    // The file is looked up by StoredName, not by Name. That is why the rename below can leave the
    // set of files untouched.
    EXPECT_EQ(files.count(mine->StoredName() + ".HLVTbl"), 1u);

    // RENAME of a temporary table changes its name only.
    t.db->RenameTable("Scratch", "Notes");
    EXPECT_EQ(mine->Name(), "Notes");
    EXPECT_EQ(t.Files(), files);
    EXPECT_EQ(RowCount(*t.db, *mine), 2);
    EXPECT_FALSE(t.OtherSessionSees("Notes"));
    // Copied before the drop, because the table object cannot be relied on afterwards.
    const std::string stored = mine->StoredName();
    t.db->DropTable("Notes");
    EXPECT_EQ(t.Files().count(stored + ".HLVTbl"), 0u);
}

TEST(CatalogTables, DropTableRefusesDependentsAndOtherwiseRemovesTheFiles) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    t.Insert(orders, 2);
    // The view selects from Orders and so depends on it, which is what turns the drop below into
    // error 201.
    CreateView(*t.db, "Big", "SELECT ID FROM Orders WHERE ID > 1");
    const auto files = t.Files();
    auto [code, message] = ErrorOf([&] { t.db->DropTable("Orders"); });
    EXPECT_EQ(code, 201) << message;
    EXPECT_TRUE(t.Said("The drop of the table Orders did not complete"));
    EXPECT_EQ(t.Files(), files);
    EXPECT_TRUE(t.OtherSessionSees("Orders"));
    // The table is looked up again instead of using the reference from before, so the check does
    // not assume that the same object survived the refused drop.
    EXPECT_EQ(RowCount(*t.db, *t.Find("Orders")), 2);

    // With the dependent view gone, the same DropTable call goes through.
    t.db->DropView("Big");
    t.db->DropTable("Orders");
    EXPECT_TRUE(t.Said("The table Orders was dropped successfully"));
    EXPECT_TRUE(t.Files().empty());
    // Checked separately because Files() leaves .Old copies out, so an empty set would not reveal
    // one.
    EXPECT_FALSE(t.Exists("Orders.HLVTbl.Old"));
    EXPECT_EQ(t.Find("Orders"), nullptr);
    EXPECT_FALSE(t.OtherSessionSees("Orders"));
}

TEST(CatalogTables, ADropWhoseCommitFailsPutsTheFilesBack) {
    TCatalogOps t;
    // The true argument gives the table a blob file besides its data and index files, so the drop
    // has three files to put back.
    TORXBaseTable& orders = t.CreateOrders("Orders", true);
    t.Insert(orders, 4);
    const auto files = t.Files();
    // Guards the comparison below: without all three files at the start, an unchanged set would
    // prove less than the test claims.
    ASSERT_EQ(files.size(), 3u);
    t.FailNextCommit();
    EXPECT_EQ(ErrorOf([&] { t.db->DropTable("Orders"); }).first, 601);
    EXPECT_EQ(t.Files(), files);
    TORXBaseTable* again = t.Find("Orders");
    ASSERT_NE(again, nullptr);
    // Reading the rows shows that the restored files are usable under the restored definition, not
    // merely present by name.
    EXPECT_EQ(RowCount(*t.db, *again), 4);
}

TEST(CatalogTables, RenameTableRenamesTheFilesAndBackWhenTheCommitFails) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders("Orders", true);
    t.Insert(orders, 3);
    // The failure is armed for a single commit, so the second rename below succeeds without
    // anything being reset.
    t.FailNextCommit();
    EXPECT_EQ(ErrorOf([&] { t.db->RenameTable("Orders", "Sales2"); }).first, 601);
    EXPECT_EQ(t.Files(), (std::set<std::string>{"Orders.HLVTbl", "Orders.HLVIdx", "Orders.HLVBlb"}));
    ASSERT_NE(t.Find("Orders"), nullptr);
    EXPECT_EQ(RowCount(*t.db, *t.Find("Orders")), 3);

    t.db->RenameTable("Orders", "Sales2");
    EXPECT_TRUE(t.Said("The table Sales2 was renamed successfully"));
    EXPECT_EQ(t.Files(), (std::set<std::string>{"Sales2.HLVTbl", "Sales2.HLVIdx", "Sales2.HLVBlb"}));
    // The stored name of a permanent table follows its rename, unlike that of a temporary table,
    // and the reference taken before both renames still points to the table.
    EXPECT_EQ(orders.StoredName(), "Sales2");
    EXPECT_TRUE(t.OtherSessionSees("Sales2"));
    EXPECT_EQ(RowCount(*t.db, orders), 3);
    t.CreateOrders("Items");
    // The existing table is called Items, so error 400 for "items" shows that names are compared
    // without regard to case.
    EXPECT_EQ(ErrorOf([&] { t.db->RenameTable("Sales2", "items"); }).first, 400);
    // A rename to the current name must not count as a clash with itself. It passes without error,
    // and the rows must still be readable afterwards.
    t.db->RenameTable("Sales2", "Sales2");
    EXPECT_EQ(RowCount(*t.db, orders), 3);
}

TEST(CatalogTables, EmptyTableNeedsDeleteOrWithIgnoreConstraintsAnAdministrator) {
    TCatalogOps admin;
    TORXBaseTable& orders = admin.CreateOrders();
    admin.Insert(orders, 5);
    auto& bob = admin.f.NewSession("Bob");
    bob.Login("Bob", "pw");
    TORXLocalDatabaseManager& db = admin.f.Open(bob);
    // The second argument asks for constraints to be ignored. That needs an administrator, so Bob
    // gets 502 here although he still holds Delete through Public.
    EXPECT_EQ(ErrorOf([&] { db.EmptyTable("Orders", true); }),
              std::make_pair(502, std::string("Administrator privileges are required to perform this operation "
                                              "(EMPTY TABLE Orders)")));
    // Public holds Delete on a new table: REVOKE it to see 503.
    admin.db->RevokeObjectPrivilege("Public", "Orders", pkDelete, 0);
    // Without ignoring constraints the Delete privilege decides. The call passes "orders" but the
    // message quotes "Orders", so the text is built from the name in the catalog and not from the
    // argument.
    EXPECT_EQ(ErrorOf([&] { db.EmptyTable("orders", false); }),
              std::make_pair(503, std::string("The current user does not have the proper privileges to perform "
                                              "this operation (EMPTY TABLE Orders)")));
    admin.db->EmptyTable("Orders", true);
    EXPECT_TRUE(admin.Said("The table Orders was emptied successfully"));
    EXPECT_EQ(RowCount(*admin.db, orders), 0);
}

// ---------------------------------------------------------------------------
// Checks in order: every one fails before anything changes.

TEST(CatalogChecks, EachStatementChecksInOrderAndQuotesItsText) {
    TCatalogOps t;
    t.CreateOrders();
    TORXBaseTable& system = t.CreateOrders("Sys");
    // Set on the object after its creation, because the table has to be created as an ordinary one
    // first.
    system.SetSystem(true);
    auto& bob = t.f.NewSession("Bob");
    bob.Login("Bob", "pw");
    TORXLocalDatabaseManager& bobDb = t.f.Open(bob);
    // Bob logs out after opening the database. His manager stays open but has no user behind it,
    // which is the state the first case needs to get 500.
    bob.Logout();
    struct Case {
        const char* label;
        std::function<void()> call;
        std::int32_t code;
        const char* text;  // the statement quoted, or empty
    };
    auto& db = *t.db;
    // Each call breaks one rule, so its code tells which check answered. For example, dropping Sys
    // gives 200 and not 401, because the table exists but is marked as a system table.
    const Case cases[] = {
        {"not logged in", [&] { bobDb.DropTable("Orders"); }, 500, "(DROP TABLE Orders)"},
        {"missing", [&] { db.DropTable("Nothing"); }, 401, ""},
        {"system table", [&] { db.DropTable("Sys"); }, 200, ""},
        {"system table, alter", [&] { db.BeginAlterTable("Sys"); }, 200, ""},
        {"missing index", [&] { db.DropIndex("Orders", "Nothing"); }, 401, ""},
        {"rename onto a table", [&] { db.RenameTable("Orders", "Sys"); }, 400, ""},
        {"grant to nobody", [&] { db.GrantObjectPrivilege("Nobody", "Orders", pkSelect, 0); }, 401, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto [code, message] = ErrorOf(c.call);
        EXPECT_EQ(code, c.code) << message;
        // An empty text means that the case checks the code alone.
        if (*c.text != 0) {
            EXPECT_NE(message.find(c.text), std::string::npos) << message;
        }
        // A refused statement must not leave the catalog update open, or the next case would start
        // inside it.
        EXPECT_FALSE(db.CatalogManager().UpdateOpen());
    }
    // The same manager is used again, now with a user who is logged in but has few rights, so the
    // checks move on from 500 to the privileges.
    bob.Login("Bob", "pw");
    TORXLocalDatabaseManager& other = bobDb;
    // Creating a table asks for a privilege that Bob lacks, hence 503. The GRANT below asks for an
    // administrator, hence 502.
    EXPECT_EQ(ErrorOf([&] { other.BeginCreateTable("New"); }).first, 503);
    EXPECT_EQ(ErrorOf([&] { other.GrantObjectPrivilege("Bob", "Orders", pkSelect, 0); }),
              std::make_pair(502, std::string("Administrator privileges are required to perform this operation "
                                              "(GRANT Select ON Orders TO Bob)")));
    // Inside a transaction: 404 before the missing table (401).
    db.StartTransaction({}, -1);
    EXPECT_EQ(ErrorOf([&] { db.BeginCreateTable("New"); }).first, 404);
    EXPECT_EQ(ErrorOf([&] { db.DropView("Nothing"); }).first, 404);
    // Ends the transaction so that the next refusal comes from the closed database (402) and not
    // from the transaction (404).
    db.RollbackTransaction();
    t.db->Close(true);
    EXPECT_EQ(ErrorOf([&] { db.DropTable("Orders"); }).first, 402);
    // Closing the database keeps the loaded catalog in memory, and the refused drop has not taken
    // Orders out of it.
    EXPECT_EQ(t.Find("Orders") != nullptr, true);
}

TEST(CatalogChecks, AReadOnlyDatabaseRefusesDefinitionsWith403) {
    TCatalogOps t;
    t.CreateOrders();
    t.db->DatabaseEntry().SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { t.db->DropTable("Orders"); }).first, 403);
    // Refused at Begin already, so a handler never gets a view to fill in.
    EXPECT_EQ(ErrorOf([&] { t.db->BeginCreateView("V"); }).first, 403);
    // GRANT checks the administrator first (502 before 403).
    auto& bob = t.f.NewSession("Bob");
    bob.Login("Bob", "pw");
    TORXLocalDatabaseManager& other = t.f.Open(bob);
    EXPECT_EQ(ErrorOf([&] { other.GrantObjectPrivilege("Bob", "Orders", pkAll, 0); }).first, 502);
    // The same statement from the administrator passes the first check and stops at the read-only
    // one.
    EXPECT_EQ(ErrorOf([&] { t.db->GrantObjectPrivilege("Bob", "Orders", pkAll, 0); }).first, 403);
}

// ---------------------------------------------------------------------------
// Grants

TEST(CatalogGrants, GrantAllGivesEveryKindTheObjectAllowsAndRevokeAllTakesThem) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    TORXView& view = CreateView(*t.db, "Big", "SELECT ID FROM Orders");
    TORXUser& bob = *static_cast<TORXUser*>(t.session.Config().Users().FindByName("Bob", true));
    struct Case {
        TORXPrivilegedConfigObject* object;
        const char* name;
        std::int32_t kind;
        std::vector<std::int32_t> granted;
    };
    // The expected lists follow the numeric order of the kinds, because the loop below collects
    // them in that order and the vectors are compared element by element. The number passed as
    // kind has to match the object: 1 for the view, 0 for the table.
    const Case cases[] = {
        {&view, "Big", 1, {pkSelect, pkInsert, pkUpdate, pkDelete}},
        {&orders, "Orders", 0, {pkSelect, pkInsert, pkUpdate, pkDelete, pkCreate, pkAlter, pkDrop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.db->GrantObjectPrivilege("Bob", c.name, pkAll, c.kind);
        std::vector<std::int32_t> held;
        // Probes each kind up to pkExecute, not just the expected ones, so a kind granted by
        // mistake shows up too. FindPrivilegeGrant returns a position, so 0 already means that the
        // privilege is held and a negative number that it is not.
        for (std::int32_t k = pkSelect; k <= pkExecute; ++k)
            if (c.object->FindPrivilegeGrant(bob, k) >= 0) held.push_back(k);
        EXPECT_EQ(held, c.granted);
        t.db->RevokeObjectPrivilege("Bob", c.name, pkAll, c.kind);
        for (std::int32_t k = pkSelect; k <= pkExecute; ++k) EXPECT_LT(c.object->FindPrivilegeGrant(bob, k), 0) << k;
    }
    t.db->GrantObjectPrivilege("Bob", "Orders", pkUpdate, 0);
    EXPECT_TRUE(t.Said("Granting the privilege Update on the table Orders..."));
    EXPECT_TRUE(t.Said("The privilege Update was granted successfully on the table Orders"));
}

// ---------------------------------------------------------------------------
// Indexes

TEST(CatalogIndexes, CreateIndexBuildsItAndAFailedCommitLeavesTheIndexFileAsItWas) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    t.Insert(orders, 50);
    const std::string indexFile = t.Folder() + "Orders.HLVIdx";
    // The bytes of the file are kept, not just its name, because building an index writes into a
    // file that already exists.
    const std::string before = ReadFile(indexFile);
    const std::uint32_t checksum = orders.StructureChecksum();

    TORXBaseTable* table = nullptr;
    // The call fills in table as well as returning the index. It finds the table for "orders"
    // without regard to case, and the commit needs both pointers.
    TORXIndex* index = t.db->BeginCreateIndex("orders", table, "ByName");
    ASSERT_EQ(table, &orders);
    AddNameIndex(orders, *index);
    t.FailNextCommit();
    EXPECT_EQ(ErrorOf([&] { t.db->CommitCreateIndex(table, index); }).first, 601);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the test
    // output.
    EXPECT_TRUE(ReadFile(indexFile) == before);
    EXPECT_EQ(orders.Indexes().FindByName("ByName"), nullptr);
    EXPECT_EQ(orders.StructureChecksum(), checksum);
    EXPECT_EQ(RowCount(*t.db, orders), 50);

    // The failed commit ended the first bracket, so the index is begun and filled again instead of
    // reusing the old pointer.
    index = t.db->BeginCreateIndex("Orders", table, "ByName");
    AddNameIndex(orders, *index);
    t.db->CommitCreateIndex(table, index);
    EXPECT_TRUE(t.Said("The index ByName was created successfully"));
    EXPECT_EQ(IndexedRows(*t.db, orders, "ByName"), 50);
    // The checksum covers the indexes: it stayed the same after the failed commit and has to
    // differ once the index is really there.
    EXPECT_NE(orders.StructureChecksum(), checksum);
}

TEST(CatalogIndexes, DropIndexStoppedByProgressKeepsTheIndexAndTheCatalog) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    // Enough rows for an index of more than one level: the drop reports
    // its progress between the subtrees it frees.
    t.Insert(orders, 1000);
    TORXBaseTable* table = nullptr;
    TORXIndex* index = t.db->BeginCreateIndex("Orders", table, "ByName");
    AddNameIndex(orders, *index);
    t.db->CommitCreateIndex(table, index);
    const std::string before = ReadFile(t.Folder() + "Orders.HLVIdx");

    // With an interval of 0 no report is held back for coming too soon, so the handler gets its
    // chance to stop the drop even on a fast machine.
    t.session.SetProgressTimeInterval(0);
    t.session.Events().OnProgress = [](TORXSessionManager&, std::int32_t, bool& proceed) { proceed = false; };
    t.session.BeginProgress();
    // Called without ErrorOf on purpose: a drop stopped by the user returns normally and throws
    // nothing, so the result has to be read from the catalog and the file.
    t.db->DropIndex("Orders", "ByName");
    t.session.EndProgress();
    // The handler has to go before the second drop, which would otherwise be stopped in the same
    // way.
    t.session.Events().OnProgress = nullptr;
    EXPECT_NE(orders.Indexes().FindByName("ByName"), nullptr);
    EXPECT_TRUE(ReadFile(t.Folder() + "Orders.HLVIdx") == before);
    EXPECT_EQ(IndexedRows(*t.db, orders, "ByName"), 1000);

    t.db->DropIndex("Orders", "ByName");
    EXPECT_TRUE(t.Said("The index ByName was dropped successfully"));
    EXPECT_EQ(orders.Indexes().FindByName("ByName"), nullptr);
    EXPECT_EQ(RowCount(*t.db, orders), 1000);
}

TEST(CatalogIndexes, AlterIndexBuildsTheIndexOnItsNewColumns) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    t.Insert(orders, 40);
    TORXBaseTable* table = nullptr;
    TORXIndex* index = t.db->BeginCreateIndex("Orders", table, "ByKey");
    AddNameIndex(orders, *index);
    t.db->CommitCreateIndex(table, index);

    index = t.db->BeginAlterIndex("Orders", table, "ByKey");
    // The altered index starts with the columns it already has. Without clearing them, ID would be
    // added behind Name instead of replacing it.
    index->Columns().Clear();
    auto column = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(column.get())->SetColumn(*static_cast<TORXColumn*>(orders.Columns().FindByName("ID", true)));
    index->Columns().Add(std::move(column));
    t.db->CommitAlterIndex(table, index);
    EXPECT_TRUE(t.Said("The index ByKey was altered successfully"));
    EXPECT_EQ(IndexedRows(*t.db, orders, "ByKey"), 40);
    // Another session opens the table under the committed definition.
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    // The second session has its own catalog objects, so the table is looked up there. The orders
    // reference belongs to the first session and must not be passed to the second manager.
    auto* seen = static_cast<TORXBaseTable*>(second.Catalog().DefaultSchema()->BaseTables().FindByName("Orders"));
    EXPECT_EQ(IndexedRows(second, *seen, "ByKey"), 40);
    second.Close(true);

    // Cancelled between the steps, nothing changes.
    const std::string before = ReadFile(t.Folder() + "Orders.HLVIdx");
    index = t.db->BeginAlterIndex("Orders", table, "ByKey");
    t.db->CancelAlterIndex(table, index);
    EXPECT_TRUE(ReadFile(t.Folder() + "Orders.HLVIdx") == before);
    EXPECT_FALSE(t.db->CatalogManager().UpdateOpen());
}

// ---------------------------------------------------------------------------
// Triggers

TEST(CatalogTriggers, EnableAndDisableChangeOnlyThisSessionsCatalog) {
    TCatalogOps t;
    TORXBaseTable& orders = t.CreateOrders();
    for (const char* name : {"First", "Second"}) {
        TORXVirtualTable* table = nullptr;
        TORXTrigger* trigger = t.db->BeginCreateTrigger("Orders", table, name);
        trigger->SetActionTime(taAfter);
        trigger->SetActionType(ttInsert);
        trigger->Body().SetText(std::string("TRIGGER \"") + name + "\"\r\nBEGIN END");
        if (std::string(name) == "Second") {
            // Position 0 places Second ahead of First although it is created later. The position
            // and the flag saying that one was given are set together; First sets neither and
            // takes the default place.
            trigger->SetListIndex(0);
            trigger->SetPositionGiven(true);
        }
        t.db->CommitCreateTrigger(table, trigger);
    }
    // An ASSERT, because the next line reads item 0 and the test makes no sense if a trigger is
    // missing.
    ASSERT_EQ(orders.Triggers().Count(), 2);
    EXPECT_EQ(orders.Triggers().Item(0)->Name(), "Second");

    t.db->DisableTrigger("Orders", "First");
    EXPECT_TRUE(t.Said("The trigger First was disabled successfully"));
    auto* first = static_cast<TORXTrigger*>(orders.Triggers().FindByName("First", true));
    EXPECT_FALSE(first->Enabled());
    // Not stored: another session's catalog, read from the file, has it
    // enabled.
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    auto* table = static_cast<TORXBaseTable*>(second.Catalog().DefaultSchema()->BaseTables().FindByName("Orders"));
    EXPECT_TRUE(static_cast<TORXTrigger*>(table->Triggers().FindByName("First", true))->Enabled());
    second.Close(true);
    t.db->EnableTrigger("Orders", "First");
    EXPECT_TRUE(first->Enabled());
    EXPECT_TRUE(t.Said("The trigger First was enabled successfully"));
}

// ---------------------------------------------------------------------------
// Views and routines

TEST(CatalogViews, CreateRenameAndDropAViewThroughTheCatalog) {
    TCatalogOps t;
    t.CreateOrders();
    TORXView& view = CreateView(*t.db, "Big", "SELECT ID FROM Orders");
    EXPECT_TRUE(t.Said("The view Big was created successfully"));
    // A view gets a lock number of its own when it is created; a value above 0 shows that one was
    // assigned.
    EXPECT_GT(view.LockNumber(), 0);
    t.db->RenameView("Big", "Large");
    EXPECT_EQ(view.Name(), "Large");
    // A view renamed keeps working under its new name for the next session.
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    EXPECT_NE(second.Catalog().DefaultSchema()->Views().FindByName("Large"), nullptr);
    second.Close(true);
    t.db->DropView("Large");
    EXPECT_EQ(t.db->Catalog().DefaultSchema()->Views().Count(), 0);
}

TEST(CatalogRoutines, RenameProcedureRewritesItsStoredText) {
    TCatalogOps t;
    TORXProcedure* procedure = t.db->BeginCreateProcedure("Tally");
    // The text carries the name of the procedure too, so a rename has to change it in two places:
    // the object and this source.
    procedure->Body().SetText("PROCEDURE Tally () BEGIN END");
    t.db->CommitCreateProcedure(procedure);
    t.db->RenameProcedure("Tally", "Count Up");
    EXPECT_EQ(procedure->Name(), "Count Up");
    // The new name contains a space and therefore has to be quoted in the text: Tally becomes
    // "Count Up" with its quotation marks, and the rest of the source stays as it was.
    EXPECT_EQ(procedure->Body().GetSourceText(), "PROCEDURE \"Count Up\" () BEGIN END");
    TORXProcedure* altered = t.db->BeginAlterProcedure("Count Up");
    // BeginAlterProcedure hands out the catalog's own object and not a copy, so the pointer from
    // the creation is the same one.
    EXPECT_EQ(altered, procedure);
    // Ends the open bracket before DropProcedure starts a change of its own.
    t.db->CancelAlterProcedure(altered);
    EXPECT_TRUE(t.Said("The alteration of the procedure Count Up did not complete"));
    t.db->DropProcedure("Count Up");
    EXPECT_EQ(t.db->Catalog().DefaultSchema()->Procedures().Count(), 0);
}

// ---------------------------------------------------------------------------
// Brackets left open

TEST(CatalogBrackets, ABracketStillOpenWhenTheDatabaseClosesIsCancelled) {
    TCatalogOps t;
    TORXBaseTable* table = t.db->BeginCreateTable("Pending");
    TCatalogOps::FillOrders(*table, false);
    EXPECT_TRUE(t.db->CatalogManager().UpdateOpen());
    // Close has to cancel the bracket itself, as no Commit or Cancel is called. The table pointer
    // must not be used after this line.
    t.db->Close(true);
    EXPECT_FALSE(t.db->CatalogManager().UpdateOpen());
    EXPECT_TRUE(t.Said("The creation of the table Pending did not complete"));
    // Another session can change the catalog at once.
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    // The same name is chosen again on purpose. It can be committed only if the cancelled create
    // left neither an entry in the catalog nor a hold on changing it.
    TORXBaseTable* made = second.BeginCreateTable("Pending");
    TCatalogOps::FillOrders(*made, false);
    second.CommitCreateTable(made);
    EXPECT_NE(second.LastTableCreated(), nullptr);
}
