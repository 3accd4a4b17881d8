/*
 * These tests run configuration databases through their stream record, path rules, lock ranges,
 * privilege kinds and the updates they make to the catalogs attached to them. The small helpers
 * build named entries inside a TORXConfig, and FakeSessionManager answers its update events so
 * that a rename or drop can reach a catalog. A session has to exist before the change is
 * propagated, and it logs begin, commit and cancel for the tests to compare. Stream tests write or
 * save a record, rewind, load it and then check both the fields and the stream position.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "catalog_module_fixture.h"
#include "orxconfig_database.h"
#include "orxconfig_index.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The entry is named and given its default privileges before the list takes it over by move. The
// returned reference points at the entry inside the list, so it must not be used after the
// configuration is gone. Without an owner argument a null owner is passed on.
TORXDatabaseContainer& AddDatabase(TORXConfig& config, const std::string& name,
                                   TORXUser* owner = nullptr) {
    auto item = config.Databases().NewItemForOwner(owner);
    item->SetName(name);
    item->GrantDefaultPrivileges();
    return *static_cast<TORXDatabaseContainer*>(config.Databases().Add(std::move(item)));
}

// The raw pointer is taken first because the setters belong to TORXUser while the list hands out a
// more general item. The lock number comes from the configuration's free ones, so two users added
// in turn do not have to agree on numbers by hand.
TORXUser& AddUser(TORXConfig& config, const std::string& name) {
    auto item = config.Users().NewItem();
    auto* user = static_cast<TORXUser*>(item.get());
    user->SetName(name);
    user->SetPassword("secret");
    user->SetLockNumber(config.FreeUserLockNumber());
    return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
}

// A session manager as the database events see it: it opens a database's
// catalog for an update (an empty one for databases it has no catalog of),
// records the events and closes what it opened.
struct FakeSessionManager {
    // The three handlers capture this, so the session must stay at its address for as long as the
    // configuration can raise these events. Inside the first handler this->config names the
    // member, since the plain name is the constructor's parameter.
    explicit FakeSessionManager(TORXConfig& config) : config(config) {
        config.SetOnDatabaseUpdateBegin([this](TORXDatabaseContainer& database) {
            events.push_back("UpdateBegin " + database.Name());
            // The begin event is already recorded when the handler gives up here. The database is
            // left without a catalog, which is how a test makes an update fail after it has begun.
            if (database.Name() == failing) return;
            if (database.Catalog() == nullptr) {
                // The session owns the new catalog and the database receives only a raw pointer.
                // Holding each catalog by unique_ptr keeps that pointer valid when the vector
                // grows.
                opened.push_back(std::make_unique<TORXCatalog>(&this->config));
                database.SetCatalog(opened.back().get());
            }
        });
        config.SetOnDatabaseUpdateCommit([this](TORXDatabaseContainer& database) {
            events.push_back("UpdateCommit " + database.Name());
        });
        config.SetOnDatabaseUpdateCancel([this](TORXDatabaseContainer& database) {
            events.push_back("UpdateCancel " + database.Name());
        });
    }
    // An event is its kind, one space and the database name, and the result keeps only the kind,
    // in order of arrival. For "UpdateBegin Sales" and "Sales" the lengths are 17 and 5, so the
    // first 17 - 5 - 1 = 11 characters remain: "UpdateBegin".
    std::vector<std::string> EventsOf(const std::string& name) const {
        std::vector<std::string> of;
        for (const std::string& event : events)
            if (event.size() > name.size() && event.compare(event.size() - name.size(), name.size(), name) == 0)
                of.push_back(event.substr(0, event.size() - name.size() - 1));
        return of;
    }
    TORXConfig& config;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<TORXCatalog>> opened;
    std::string failing;
};

}  // namespace

// The records are written by hand, field by field, because their layout depends on the version.
// Format 1.6 has neither field, 1.7 adds the encrypted flag, and 2.3 still has no collation.
TEST(Database, OlderRecordsLackTheEncryptedFlagAndTheCollation) {
    struct Case {
        std::int64_t version;
        bool hasEncrypted;
        bool hasCollation;
    } cases[] = {
        {FormatVersion(1, 6), false, false},
        {FormatVersion(1, 7), true, false},
        {FormatVersion(2, 3), true, false},
    };
    for (const auto& c : cases) {
        TORXConfig config;
        // The stream holds no version number of its own, so the version has to be set on the
        // configuration before loading. It decides which fields the loader expects.
        config.SetVersion(c.version);
        TORXMemoryStream stream;
        stream.WriteInt32(1);  // one entry
        stream.WriteInt32(77);
        stream.WriteString("Sales");
        stream.WriteString("");
        stream.WriteBoolean(false);
        stream.WriteBoolean(false);
        if (c.version < FormatVersion(2, 0))
            stream.WriteInt32(config.SystemUser()->ID());  // owner by ID before 2.00
        else
            stream.WriteString("System");
        stream.WriteInt32(0);                          // no privileges
        stream.WriteString("/data/sales");
        stream.WriteBoolean(false);
        if (c.hasEncrypted) stream.WriteBoolean(true);
        stream.WriteInt32(4096);
        if (c.hasCollation) stream.WriteInt32(1033);
        // This marker follows the last field of the record. Reading it back after the load shows
        // that the loader consumed exactly the bytes of its version; one field too many or too few
        // would shift the position and give another number.
        stream.WriteInt32(0x5EA1);
        stream.SetCurrentPosition(0);
        // Only the built-in entries, which are never written, are in memory.
        config.Databases().LoadFromStream(stream);
        EXPECT_EQ(stream.ReadInt32(), 0x5EA1) << c.version;
        auto* sales = static_cast<TORXDatabaseContainer*>(config.Databases().FindByName("Sales", true));
        EXPECT_EQ(sales->Path(), "/data/sales");
        // A field missing from the record must come out as its default: false for the flag in 1.6,
        // and 0 for the collation in all three versions. The 4096 stored after them shows that the
        // later fields still land in the right place.
        EXPECT_EQ(sales->EncryptedCatalog(), c.hasEncrypted) << c.version;
        EXPECT_EQ(sales->DefaultCollation(), 0);
        EXPECT_EQ(sales->Reserved(), 4096);
    }
}

TEST(Database, ARecordKeepsEveryFieldAndANewEntrySavesReserved4096) {
    TORXConfig config;
    TORXDatabaseContainer& sales = AddDatabase(config, "Sales");
    sales.SetPath("/data/Sales");
    sales.SetEncryptedCatalog(true);
    // The value is 1033 + 1048576 = 1049609, which needs more than 16 bits. A record that kept
    // only the low half would give back 1033 and lose the upper bit.
    sales.SetDefaultCollation(1033 | (1 << 20));
    TORXMemoryStream stream;
    sales.SaveToStream(stream, false);
    stream.SetCurrentPosition(0);
    TORXConfig other;
    TORXDatabaseContainer& loaded = AddDatabase(other, "X");
    loaded.LoadFromStream(stream);
    // Loading must end exactly where saving ended, so the two sides agree on the layout even for
    // fields that are not compared below.
    EXPECT_EQ(stream.GetCurrentPosition(), stream.Size());
    EXPECT_EQ(loaded.Path(), "/data/Sales");
    EXPECT_TRUE(loaded.EncryptedCatalog());
    EXPECT_EQ(loaded.DefaultCollation(), 1033 | (1 << 20));
    EXPECT_EQ(loaded.Reserved(), 4096);
}

TEST(Database, APathChangedOnlyInCaseIsAChange) {
    TORXConfig config;
    TORXDatabaseContainer& sales = AddDatabase(config, "Sales");
    sales.SetPath("/data/sales");
    // The earlier calls may have set the flag themselves. It is cleared so that the next two
    // checks see only the effect of the SetPath call just before each.
    config.SetModified(false);
    sales.SetPath("/data/sales");
    EXPECT_FALSE(config.Modified());
    sales.SetPath("/data/Sales");
    EXPECT_TRUE(config.Modified());
    EXPECT_EQ(sales.Path(), "/data/Sales");
    // Going in-memory drops the path already set, and a path given afterwards is ignored as well,
    // so the order of the two calls does not matter.
    sales.SetInMemory(true);
    EXPECT_EQ(sales.Path(), "");
    sales.SetPath("/elsewhere");
    EXPECT_EQ(sales.Path(), "") << "an in-memory database has no folder";
}

TEST(Database, RenamingAUserWhoOwnsATableUpdatesTheCatalog) {
    TBaseTableFixture f;
    TORXUser& ann = AddUser(f.config, "Ann");
    TORXDatabaseContainer& sales = AddDatabase(f.config, "Sales", &ann);
    // The catalog is attached before the session exists, so the begin handler finds it and opens
    // no empty one. The table owned by Ann is therefore in the catalog that the rename updates.
    sales.SetCatalog(f.catalog.get());
    TORXBaseTable& table = f.AddTable("Orders", &ann);
    f.Schema().RefreshTableLists();
    FakeSessionManager session(f.config);

    ann.ClearDependents();
    // PropagateRename changes only the references to the user, and SetName then changes the user
    // itself. Keeping this order means the references are looked up while the user still has the
    // old name they hold.
    ann.PropagateRename("Anne");
    ann.SetName("Anne");
    EXPECT_EQ(session.EventsOf("Sales"), (std::vector<std::string>{"UpdateBegin", "UpdateCommit"}));
    EXPECT_EQ(table.OwnerName(), "Anne");
    EXPECT_EQ(sales.OwnerName(), "Anne");
}

TEST(Database, ARenameThatCannotReachACatalogFails) {
    TBaseTableFixture f;
    TORXUser& ann = AddUser(f.config, "Ann");
    AddDatabase(f.config, "Sales", &ann);
    FakeSessionManager session(f.config);
    session.failing = "Sales";
    // No catalog was attached and the begin handler supplies none, so the rename stops with error
    // 100. The update that had begun must then end in a cancel, with no commit.
    auto [code, message] = EngineErrorOf([&] { ann.PropagateRename("Anne"); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message,
              "There is an error in the metadata for the database Sales (The catalog was not read "
              "properly)");
    EXPECT_EQ(session.EventsOf("Sales"), (std::vector<std::string>{"UpdateBegin", "UpdateCancel"}));
}

TEST(Database, LockRangesAndPrivilegeKindsOfDatabasesJobsAndStores) {
    TORXConfig config;
    TORXDatabaseContainer& database = AddDatabase(config, "Sales");
    // Shared and exclusive locks cover the same bytes, 4096 to 8191, and read and write locks
    // share a range too. The transaction range ends where that one starts: 16789505 + 4096 =
    // 16793601. No lock type means offset and length 0.
    struct Case {
        std::uint8_t type;
        std::int64_t offset;
        std::int64_t length;
    } cases[] = {{ltShared, 4096, 4096},
                 {ltExclusive, 4096, 4096},
                 {ltRead, 16793601, 16777216},
                 {ltWrite, 16793601, 16777216},
                 {ltTransaction, 16789505, 4096},
                 {ltNone, 0, 0}};
    for (const auto& c : cases) {
        // The cast makes a failure print the lock type as a number, since a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(database.GetLockOffset(c.type), c.offset) << int(c.type);
        EXPECT_EQ(database.GetLockLength(c.type), c.length) << int(c.type);
    }
    EXPECT_EQ(database.AllPrivilegeKinds(),
              PrivilegeBit(pkSelect) | PrivilegeBit(pkCreate) | PrivilegeBit(pkAlter) |
                  PrivilegeBit(pkDrop) | PrivilegeBit(pkMaintain) | PrivilegeBit(pkBackup) |
                  PrivilegeBit(pkRestore));
    EXPECT_EQ(database.PublicPrivilegeKinds(), PrivilegeBit(pkSelect));
    TORXStore store(&config);
    store.SetLockNumber(2);
    // With lock number 2 the shared lock lies at 0x2003002 + 4096 = 33570818. That is above the
    // last byte of the database's read and write range, 16793601 + 16777216 - 1 = 33570816.
    EXPECT_EQ(store.GetLockOffset(ltShared), 0x2003002 + 4096);
    EXPECT_EQ(store.AllPrivilegeKinds(), PrivilegeBit(pkSelect) | PrivilegeBit(pkCreate) |
                                             PrivilegeBit(pkAlter) | PrivilegeBit(pkDrop));
    auto [code, message] = EngineErrorOf([&] { config.Databases().FindByName("Nowhere", true); });
    EXPECT_EQ(code, 401);
    EXPECT_EQ(message, "The database Nowhere does not exist");
}

TEST(Database, TransactionStatePassesToTheTablesOfTheTransaction) {
    TBaseTableFixture f;
    TORXDatabaseContainer& sales = AddDatabase(f.config, "Sales");
    TORXBaseTable& inTransaction = f.AddTable("Orders");
    TORXBaseTable& outside = f.AddTable("Items");
    // Only Orders is entered as a table of the transaction. Items lives in the same catalog and
    // serves as the control that must stay without locks or uses.
    f.Schema().TransactionTables().AddReference(&inTransaction);
    sales.SetCatalog(f.catalog.get());
    sales.SetLockFlag(ltWrite);
    sales.SetLockFlag(ltRead);
    sales.IncUseCount();
    sales.SetInTransaction();
    EXPECT_TRUE(inTransaction.HoldsLock(ltWrite));
    EXPECT_FALSE(inTransaction.HoldsLock(ltRead)) << "only write and transaction locks pass on";
    EXPECT_EQ(inTransaction.UseCount(), 1);
    EXPECT_TRUE(inTransaction.StateBits() & sbInTransaction);
    EXPECT_FALSE(outside.HoldsLock(ltWrite));
    EXPECT_EQ(outside.UseCount(), 0);
    // The lock, the use count and the transaction state are each undone by their own call, and the
    // table has to follow all three. The read flag can stay set on the database because the table
    // never received it.
    sales.ClearLockFlag(ltWrite);
    sales.DecUseCount();
    sales.ClearInTransaction();
    EXPECT_FALSE(inTransaction.HoldsLock(ltWrite));
    EXPECT_EQ(inTransaction.UseCount(), 0);
    EXPECT_FALSE(inTransaction.StateBits() & sbInTransaction);
}

// Routines name their module and text indexes their word generator, both
// inside the catalogs of the configuration's databases: a drop or rename of
// the module or the generator has to reach them there.
TEST(Database, ModulesAndWordGeneratorsFindTheirDependentsInTheCatalogs) {
    TBaseTableFixture f;
    TORXDatabaseContainer& sales = AddDatabase(f.config, "Sales");
    sales.SetCatalog(f.catalog.get());
    FakeSessionManager session(f.config);

    auto moduleItem = f.config.Modules().NewItem();
    moduleItem->SetName("Routines");
    auto& module = *static_cast<TORXModule*>(f.config.Modules().Add(std::move(moduleItem)));
    auto routineItem = f.Schema().Procedures().NewItem();
    routineItem->SetName("answer");
    auto& routine = *static_cast<TORXRoutine*>(f.Schema().Procedures().Add(std::move(routineItem)));
    // The routine is given the module object but reports it by name, and that name is what the
    // rename further down has to change.
    routine.SetModule(&module);

    auto generatorItem = f.config.WordGenerators().NewItem();
    generatorItem->SetName("Commas");
    auto& generator =
        *static_cast<TORXWordGenerator*>(f.config.WordGenerators().Add(std::move(generatorItem)));
    TORXBaseTable& table = f.AddTable("Notes");
    TORXColumn& body = TBaseTableFixture::AddColumn(table, "Body", dtChar, 200);
    TORXIndex& index = TBaseTableFixture::AddIndex(table, "Words", body, itText);
    index.SetWordGenerator(generator);
    f.Schema().RefreshTableLists();

    auto [moduleCode, moduleMessage] =
        EngineErrorOf([&] { module.CheckNoDependents("dropped"); });
    EXPECT_EQ(moduleCode, 201);
    EXPECT_NE(moduleMessage.find("still referenced by the procedure answer"), std::string::npos)
        << moduleMessage;
    auto [generatorCode, generatorMessage] =
        EngineErrorOf([&] { generator.CheckNoDependents("dropped"); });
    EXPECT_EQ(generatorCode, 201);
    EXPECT_NE(generatorMessage.find("still referenced by the index Words"), std::string::npos)
        << generatorMessage;

    module.PropagateRename("Externals");
    EXPECT_EQ(routine.ModuleName(), "Externals");
    generator.PropagateRename("Splitter");
    EXPECT_EQ(index.WordGenerator(), "Splitter");
    // The index already refers to "Splitter", so the generator takes that name before the drop is
    // propagated. The drop does not remove the index; it leaves it marked for a rebuild.
    generator.SetName("Splitter");
    generator.PropagateDrop();
    EXPECT_TRUE(index.NeedsRebuild());
}
