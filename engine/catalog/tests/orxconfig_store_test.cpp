/*
 * Exercises a store entry of the configuration from creation to reload: the defaults a new one
 * starts with, the fields a definition sets, which setters count as a change, and the stream round
 * trip. Each test builds its own configuration and adds stores through one helper, so stores share
 * no state between tests. Definitions are applied to a store already in the list, and the results
 * are read back through its getters. The stream test saves from one configuration and loads into
 * another, so that what it reads can have come only from the bytes.
 */
#include <gtest/gtest.h>

#include "catalog_module_fixture.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The item gets its owner, name and lock number before it is moved into the list. The list owns it
// from then on, so the returned reference must not outlive config. In a fresh configuration the
// first store gets lock number 1.
TORXStore& AddStore(TORXConfig& config, const std::string& name) {
    auto item = config.Stores().NewItemForOwner(config.AdministratorUser());
    item->SetName(name);
    static_cast<TORXStore*>(item.get())->SetLockNumber(config.FreeStoreLockNumber());
    return *static_cast<TORXStore*>(config.Stores().Add(std::move(item)));
}

}  // namespace

TEST(Store, ANewStoreIsReadyForTheDefaultLink) {
    TORXConfig config;
    TORXStore& store = AddStore(config, "Backups");
    EXPECT_EQ(store.StoreType(), 0);
    EXPECT_EQ(store.Address(), "127.0.0.1");
    EXPECT_EQ(store.Port(), 12010);
    EXPECT_EQ(store.Compression(), 6);
    EXPECT_EQ(store.Timeout(), 180);
    EXPECT_TRUE(store.Ping());
    EXPECT_EQ(store.PingInterval(), 60);
    EXPECT_EQ(store.Signature(), "qox_lantworbs");
    EXPECT_FALSE(store.Encrypted());
    EXPECT_EQ(store.EncryptionPassword(), "quorblimpsy");
    EXPECT_EQ(store.LockNumber(), 1);
    EXPECT_EQ(store.GetTypeName(), "store");

    // The defaults are engine settings.
    TORXEngineManagerSettings settings;
    // Both settings are in place before the configuration that takes their address is used.
    // Declared first, settings is also destroyed after that configuration.
    settings.SetStoreSignature("own-signature");
    settings.SetStoreEncryptionPassword("own-password");
    TORXConfig configured(&settings);
    TORXStore& other = AddStore(configured, "Other");
    EXPECT_EQ(other.Signature(), "own-signature");
    EXPECT_EQ(other.EncryptionPassword(), "own-password");
}

// A definition with a path gives a local store that keeps ping on; the others give a remote store,
// where ping is on only if an interval is given. Host empties the address and service sets the
// port to 0, so that one way of reaching the server replaces the other. An encryption password is
// enough to turn encryption on.
TEST(Store, DefinitionsSetTheFieldsAsTheStatementsDo) {
    struct Case {
        const char* what;
        TORXStoreDefinition definition;
        std::int32_t type;
        const char* address;
        const char* host;
        std::int32_t port;
        const char* service;
        bool encrypted;
        const char* encryptionPassword;
        bool ping;
        std::int32_t pingInterval;
    } cases[] = {
        {"address and port", {.address = "10.0.0.5", .port = 12565}, stRemoteStore, "10.0.0.5", "",
         12565, "", false, "quorblimpsy", false, 60},
        {"host", {.host = "archive"}, stRemoteStore, "", "archive", 12010, "", false, "quorblimpsy",
         false, 60},
        {"service", {.service = "halvo"}, stRemoteStore, "127.0.0.1", "", 0, "halvo", false,
         "quorblimpsy", false, 60},
        {"encryption and ping",
         {.encryptionPassword = "Secret", .pingInterval = 30},
         stRemoteStore, "127.0.0.1", "", 12010, "", true, "Secret", true, 30},
        {"path", {.path = "Backups"}, stLocalStore, "127.0.0.1", "", 12010, "", false, "quorblimpsy",
         true, 60},
    };
    // A new store for each row keeps fields set by one definition from showing up in the next.
    for (const auto& c : cases) {
        TORXConfig config;
        TORXStore& store = AddStore(config, "S");
        store.ApplyDefinition(c.definition);
        EXPECT_EQ(store.StoreType(), c.type) << c.what;
        EXPECT_EQ(store.Address(), c.address) << c.what;
        EXPECT_EQ(store.Host(), c.host) << c.what;
        EXPECT_EQ(store.Port(), c.port) << c.what;
        EXPECT_EQ(store.Service(), c.service) << c.what;
        EXPECT_EQ(store.Encrypted(), c.encrypted) << c.what;
        EXPECT_EQ(store.EncryptionPassword(), c.encryptionPassword) << c.what;
        EXPECT_EQ(store.Ping(), c.ping) << c.what;
        EXPECT_EQ(store.PingInterval(), c.pingInterval) << c.what;
    }
}

TEST(Store, SecretsAndPathsChangeWithCaseAndNamesDoNot) {
    TORXConfig config;
    TORXStore& store = AddStore(config, "S");
    store.ApplyDefinition({.host = "archive", .signature = "sig", .encryptionPassword = "pw",
                           .userName = "ann", .password = "pw"});
    store.SetPath("Data");
    // Each row gives a setter the stored value in another case. The host row also adds two
    // trailing blanks, which must not count as a change either.
    struct Case {
        const char* what;
        void (TORXStore::*set)(const std::string&);
        const char* value;
        bool changes;
    } cases[] = {
        {"password", &TORXStore::SetPassword, "PW", true},
        {"encryption password", &TORXStore::SetEncryptionPassword, "PW", true},
        {"signature", &TORXStore::SetSignature, "SIG", true},
        {"path", &TORXStore::SetPath, "DATA", true},
        {"host", &TORXStore::SetHost, "ARCHIVE  ", false},
        {"user name", &TORXStore::SetUserName, "ANN", false},
    };
    for (const auto& c : cases) {
        // Creating the store and the rows before this one may leave the flag set, so it is cleared
        // just before the setter under test.
        config.SetModified(false);
        (store.*c.set)(c.value);
        EXPECT_EQ(config.Modified(), c.changes) << c.what;
    }
}

TEST(Store, EveryFieldSurvivesTheStreamInItsPlace) {
    TORXConfig config;
    TORXStore& store = AddStore(config, "Remote");
    store.ApplyDefinition({.address = "10.1.2.3", .port = 4000, .signature = "sig",
                           .encryptionPassword = "enc", .compression = 9, .timeout = 30,
                           .pingInterval = 15, .userName = "u", .password = "p",
                           .remoteStore = "Far"});
    store.SetReserved(true);
    TORXMemoryStream stream;
    store.SaveToStream(stream, false);
    // A marker directly behind the record: if loading read one field too few or too many, the
    // marker would not come back as written.
    stream.WriteInt32(0x5EA1);
    stream.SetCurrentPosition(0);

    TORXConfig other;
    // The target starts with another name and the default fields, so a field that loading skipped
    // would keep a value that differs from the saved one.
    TORXStore& loaded = AddStore(other, "X");
    loaded.LoadFromStream(stream);
    EXPECT_EQ(stream.ReadInt32(), 0x5EA1) << "the record is read to its end and no further";
    EXPECT_EQ(loaded.Name(), "Remote");
    EXPECT_EQ(loaded.StoreType(), stRemoteStore);
    EXPECT_TRUE(loaded.Reserved());
    EXPECT_EQ(loaded.Address(), "10.1.2.3");
    EXPECT_EQ(loaded.Port(), 4000);
    EXPECT_EQ(loaded.Signature(), "sig");
    EXPECT_TRUE(loaded.Encrypted());
    EXPECT_EQ(loaded.EncryptionPassword(), "enc");
    EXPECT_EQ(loaded.Compression(), 9);
    EXPECT_EQ(loaded.Timeout(), 30);
    EXPECT_TRUE(loaded.Ping());
    EXPECT_EQ(loaded.PingInterval(), 15);
    EXPECT_EQ(loaded.UserName(), "u");
    EXPECT_EQ(loaded.Password(), "p");
    EXPECT_EQ(loaded.RemoteStore(), "Far");
    EXPECT_EQ(loaded.LockNumber(), store.LockNumber());
    EXPECT_EQ(loaded.OwnerName(), "HalvoAdmin");
}
