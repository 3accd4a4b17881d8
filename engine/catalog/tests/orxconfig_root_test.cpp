/*
 * Exercises the root configuration object: the objects a new one starts with, its stream layout,
 * the lock numbers it hands out and the database events it passes on. Each test builds its own
 * configuration, so no state carries over from one to the next. The stream tests come at the
 * layout from both sides: one reads a saved record back with raw primitives, the other writes
 * records by hand and loads them. Wherever a stream is written and then read, its position has to
 * go back to zero in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_module_fixture.h"
#include "orxconfig_database.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Keeps list order, so comparing the result with a Names value checks order and count as well as
// spelling.
std::vector<std::string> NamesOf(const TORXConfigObjects& list) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i)->Name());
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(ConfigurationRoot, ANewConfigurationHoldsTheBuiltInObjectsInOrder) {
    TORXConfig config;
    EXPECT_EQ(NamesOf(config.WordGenerators()), Names{"Default"});
    EXPECT_EQ(NamesOf(config.Users()), (Names{"System", "HalvoAdmin"}));
    EXPECT_EQ(NamesOf(config.Roles()), (Names{"Administrators", "Public"}));
    EXPECT_EQ(NamesOf(config.Databases()), (Names{"Configuration", "__Cursor__Cache"}));
    EXPECT_EQ(config.Jobs().Count(), 0);
    EXPECT_EQ(config.Stores().Count(), 0);
    // The IDs stored grants rely on.
    EXPECT_EQ(config.DefaultWordGenerator()->ID(), 3);
    // A grant refers to its role by number, as the RoleID of 5 checked further down shows, so
    // these values have to come out the same in every new configuration.
    EXPECT_EQ(config.SystemUser()->ID(), 4);
    EXPECT_EQ(config.AdministratorsRole()->ID(), 5);
    EXPECT_EQ(config.PublicRole()->ID(), 6);

    TORXUser& admin = *config.AdministratorUser();
    EXPECT_EQ(admin.Description(), "Administrator User");
    // Unlike System, the administrator is not a system object, and it is the one user the save
    // test below finds in the stream.
    EXPECT_FALSE(admin.System());
    EXPECT_EQ(admin.LockNumber(), 2);
    EXPECT_EQ(config.SystemUser()->LockNumber(), 1);
    EXPECT_TRUE(admin.CheckPassword("Tq8#wRv2!mLp5$z"));
    // ASSERT, because the next two checks read entry 0 and must not run on an empty list.
    ASSERT_EQ(admin.Roles().Count(), 1);
    EXPECT_EQ(admin.Roles().UserRole(0)->RoleID(), 5);
    EXPECT_EQ(admin.Roles().UserRole(0)->GrantorName(), "System");

    TORXDatabaseContainer& configuration = *config.ConfigurationDatabase();
    TORXDatabaseContainer& cache = *config.CursorCacheDatabase();
    EXPECT_EQ(configuration.Description(), "Configuration Database");
    EXPECT_EQ(cache.Description(), "Cached Cursors Database");
    EXPECT_TRUE(configuration.ReadOnly());
    EXPECT_FALSE(cache.ReadOnly());
    for (TORXDatabaseContainer* database : {&configuration, &cache}) {
        EXPECT_TRUE(database->System());
        EXPECT_TRUE(database->SessionFolder());
        EXPECT_EQ(database->OwnerName(), "System");
    }
    TORXRole& publicRole = *config.PublicRole();
    EXPECT_EQ(configuration.FindPrivilegeGrant(publicRole, pkSelect) >= 0, true);
    // The search gives an index or -1, so 0 is a hit; that is why the other checks compare with >=
    // 0.
    EXPECT_EQ(configuration.FindPrivilegeGrant(publicRole, pkCreate), -1);
    for (std::int32_t kind : {pkSelect, pkCreate, pkAlter, pkDrop, pkMaintain, pkBackup, pkRestore})
        EXPECT_GE(cache.FindPrivilegeGrant(publicRole, kind), 0) << kind;
}

TEST(ConfigurationRoot, AdministratorsAreSystemAndHalvoAdmin) {
    TORXConfig config;
    auto item = config.Users().NewItem();
    item->SetName("Ann");
    // Add takes the object over and returns it as stored; item is empty after the move, so only
    // the returned pointer may be used from here on.
    auto* ann = static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    EXPECT_TRUE(config.IsAdministrator(*config.SystemUser()));
    EXPECT_TRUE(config.IsAdministrator(*config.AdministratorUser()));
    EXPECT_FALSE(config.IsAdministrator(*ann));

    // The first password is an engine setting.
    TORXEngineManagerSettings settings;
    // Set before the constructor runs, since the new configuration already holds its administrator
    // when the constructor returns.
    settings.SetAdministratorPassword("Other#1");
    TORXConfig configured(&settings);
    EXPECT_TRUE(configured.AdministratorUser()->CheckPassword("Other#1"));
    EXPECT_FALSE(configured.AdministratorUser()->CheckPassword("Tq8#wRv2!mLp5$z"));
}

TEST(ConfigurationRoot, ANewConfigurationSavesOnlyTheAdministrator) {
    TORXConfig config;
    TORXMemoryStream stream;
    config.SaveToStream(stream, false);
    stream.SetCurrentPosition(0);
    // Read field by field: version, ID counter, then the nine lists.
    EXPECT_EQ(stream.ReadCurrency(), 20500);
    // The stream keeps the ID counter itself, so a loaded configuration goes on numbering where
    // the saved one stopped.
    EXPECT_EQ(stream.ReadInt32(), config.NextID());
    EXPECT_EQ(stream.ReadInt32(), 0) << "text filters";
    EXPECT_EQ(stream.ReadInt32(), 0) << "word generators";
    EXPECT_EQ(stream.ReadInt32(), 0) << "migrators";
    // One, although the list in memory holds two users: System is left out of the stream.
    ASSERT_EQ(stream.ReadInt32(), 1) << "users";
    EXPECT_EQ(stream.ReadInt32(), config.AdministratorUser()->ID());
    EXPECT_EQ(stream.ReadString(), "HalvoAdmin");
    EXPECT_EQ(stream.ReadString(), "Administrator User");
    // Fields whose values are not checked still have to be read with their own type and in their
    // turn; the stream has no field markers, so skipping one would shift everything after it.
    stream.ReadBoolean();  // hidden
    stream.ReadBoolean();  // read-only
    stream.ReadString();   // attributes
    stream.ReadString();   // password
    stream.ReadInt64();    // password changed
    EXPECT_FALSE(stream.ReadBoolean()) << "login disabled";
    EXPECT_EQ(stream.ReadInt32(), 2) << "lock number";
    EXPECT_EQ(stream.ReadInt32(), 4096) << "user reserved";
    ASSERT_EQ(stream.ReadInt32(), 1) << "granted roles";
    stream.ReadInt32();    // the grant's ID
    stream.ReadBoolean();  // hidden
    stream.ReadBoolean();  // read-only
    EXPECT_EQ(stream.ReadInt32(), 5) << "role ID";
    EXPECT_EQ(stream.ReadString(), "System") << "grantor";
    // An empty list is nothing but its count of zero, so five integers finish the record.
    for (const char* list : {"roles", "databases", "jobs", "stores", "modules"})
        EXPECT_EQ(stream.ReadInt32(), 0) << list;
    // Ending exactly at the size shows that nothing was written beyond the fields read above.
    EXPECT_EQ(stream.GetCurrentPosition(), stream.Size());

    TORXConfig fresh;
    stream.SetCurrentPosition(0);
    fresh.LoadFromStream(stream);
    // The new configuration already had both users before the load, so this also shows that the
    // administrator in the stream replaces the built-in one instead of appearing twice.
    EXPECT_EQ(NamesOf(fresh.Users()), (Names{"System", "HalvoAdmin"}));
    EXPECT_EQ(NamesOf(fresh.Databases()), (Names{"Configuration", "__Cursor__Cache"}));
    EXPECT_FALSE(fresh.Modified());
}

TEST(ConfigurationRoot, OlderStreamsLackTheListsOfLaterVersions) {
    struct Case {
        std::int64_t version;
        bool migrators;
        bool stores;
        bool modules;
    } cases[] = {
        {FormatVersion(1, 2), false, false, false},
        {FormatVersion(1, 3), true, false, false},
        {FormatVersion(2, 0), true, true, false},
        {FormatVersion(2, 4), true, true, true},
    };
    for (const auto& c : cases) {
        TORXMemoryStream stream;
        stream.WriteCurrency(c.version);
        stream.WriteInt32(40);
        // Each bool adds 0 or 1, so the four cases write 6, 7, 8 and 9 empty lists.
        std::int32_t lists = 6 + c.migrators + c.stores + c.modules;
        for (std::int32_t i = 0; i < lists; ++i) stream.WriteInt32(0);
        // A marker right behind the last list: if the load reads one list too many or too few for
        // the version, the next integer is not this one.
        stream.WriteInt32(0x5EA1);
        stream.SetCurrentPosition(0);
        TORXConfig config;
        config.LoadFromStream(stream);
        EXPECT_EQ(stream.ReadInt32(), 0x5EA1) << c.version;
        EXPECT_EQ(config.Version(), c.version);
        EXPECT_EQ(config.NextID(), 40);
        // The built-in objects, never written, stay.
        EXPECT_EQ(config.Users().Count(), 1) << "the stream holds no administrator";
        EXPECT_EQ(config.Databases().Count(), 2);
    }
}

TEST(ConfigurationRoot, LockNumbersAreTheSmallestFreeOnes) {
    TORXConfig config;
    for (std::int32_t i = 0; i < 3; ++i) {
        auto job = config.Jobs().NewItem();
        job->SetName("J" + std::to_string(i));
        // The number is fetched before the object is in the list, so the three rounds hand out 1,
        // 2 and 3, for jobs and stores separately.
        static_cast<TORXJob*>(job.get())->SetLockNumber(config.FreeJobLockNumber());
        config.Jobs().Add(std::move(job));
        auto store = config.Stores().NewItem();
        store->SetName("S" + std::to_string(i));
        static_cast<TORXStore*>(store.get())->SetLockNumber(config.FreeStoreLockNumber());
        config.Stores().Add(std::move(store));
    }
    config.Jobs().Delete(1);
    config.Stores().Delete(0);
    // Deleting the second job frees 2 and deleting the first store frees 1. Users were not
    // touched: System and the administrator hold 1 and 2, which leaves 3.
    EXPECT_EQ(config.FreeJobLockNumber(), 2);
    EXPECT_EQ(config.FreeStoreLockNumber(), 1);
    EXPECT_EQ(config.FreeUserLockNumber(), 3);
}

TEST(ConfigurationRoot, DatabaseEventsReachTheSessionByEntry) {
    TORXConfig config;
    std::vector<std::string> events;
    config.SetOnDatabaseReadBegin(
        [&](TORXDatabaseContainer& database) { events.push_back("+" + database.Name()); });
    config.SetOnDatabaseReadEnd(
        [&](TORXDatabaseContainer& database) { events.push_back("-" + database.Name()); });
    // The name is matched without regard to case, and the callback gets the entry itself, so the
    // event shows the stored spelling.
    config.DatabaseReadBegin("configuration");
    config.DatabaseReadEnd("Configuration");
    // An unknown name is passed over here without an event or an error, while DatabaseCatalog
    // below raises error 401 for it. A null catalog therefore means a known database that is not
    // open.
    config.DatabaseReadBegin("Nowhere");
    EXPECT_EQ(events, (Names{"+Configuration", "-Configuration"}));
    EXPECT_EQ(config.DatabaseCatalog("Configuration"), nullptr) << "its catalog is not open";
    auto [code, message] = EngineErrorOf([&] { config.DatabaseCatalog("Nowhere"); });
    EXPECT_EQ(code, 401);
    EXPECT_EQ(message, "The database Nowhere does not exist");
}
