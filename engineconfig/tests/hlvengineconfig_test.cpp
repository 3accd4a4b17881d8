// The fixed engine configuration on a stopped engine, and the remote
// settings that match it.
#include <gtest/gtest.h>

#include "hlvengineconfig.h"
#include "orxcomps_engine.h"
#include "orxcomps_session.h"
#include "orxconfig_settings.h"
#include "orxenginemgr.h"

namespace halvo::testing {
namespace {

// ConfigureEngine on the process's (stopped, client) engine; the engine's
// values are put back afterwards.
class ConfigureEngineTest : public ::testing::Test {
protected:
    // The engine is shared by the whole process, so its values are copied in the initialiser list,
    // before the body stops it.
    ConfigureEngineTest() : engine(*TORXEngine::DefaultEngine()), saved(engine.Instance().Values()) {
        // Remote tests before may have started the client engine.
        engine.SetActive(false);
    }
    // The fixture is destroyed after a failed expectation too, so later tests get the old values
    // back either way. They are assigned as one block, not property by property.
    ~ConfigureEngineTest() override { engine.Instance().MutableValues() = saved; }
    // Must stay declared before saved: members are initialised in declaration order, and saved is
    // read through this reference.
    TORXEngine& engine;
    TORXEngineValues saved;
};

TEST_F(ConfigureEngineTest, AppliesTheFixedConfiguration) {
    // No link settings are passed, so the default argument supplies the built-in keys.
    ConfigureEngine(engine, "/srv/halvo/bin/hlvsrvr");
    TORXLogCategories categories;
    categories.Include(lcInformation);
    categories.Include(lcWarning);
    categories.Include(lcError);
    // Numbers and flags are turned into text so that one loop can compare every row; a true flag
    // reads "1". The keys and the port are spelled out instead of taken from the header's
    // constants, so changing a default there fails this test.
    const struct {
        const char* property;
        std::string actual;
        std::string expected;
    } rows[] = {
        {"ServerAddress", engine.ServerAddress(), ""},
        {"TempTablesPath", engine.TempTablesPath(), engine.EngineManager().PrivateTempFolder()},
        {"ConfigPath", engine.ConfigPath(), "/srv/halvo/bin/"},
        {"ConfigName", engine.ConfigName(), "HLVDBSRVConfig"},
        {"LargeFileSupport", std::to_string(engine.LargeFileSupport()), "1"},
        {"LogCategories", std::to_string(engine.LogCategories().Bits()), std::to_string(categories.Bits())},
        {"CatalogName", engine.CatalogName(), "HLVDatabase"},
        {"ConfigExtension", engine.ConfigExtension(), ".HLVCfg"},
        {"LockExtension", engine.LockExtension(), ".HLVLc"},
        {"LogExtension", engine.LogExtension(), ".HLVLog"},
        {"BackupExtension", engine.BackupExtension(), ".HLVbkp"},
        {"CatalogExtension", engine.CatalogExtension(), ".HLVCat"},
        {"TableExtension", engine.TableExtension(), ".HLVTbl"},
        {"TableIndexExtension", engine.TableIndexExtension(), ".HLVIdx"},
        {"TableBlobExtension", engine.TableBlobExtension(), ".HLVBlb"},
        {"ServerEncryptedOnly", std::to_string(engine.ServerEncryptedOnly()), "1"},
        {"EncryptionPassword", engine.EncryptionPassword(), "9b6e3a27-d4f1-4c08-b5e2-71f0a8d3c59e"},
        {"Signature", engine.Signature(), "4f2d91c0-6e7a-4c85-9d08-e3a5c7f1b264"},
        {"ServerName", engine.ServerName(), "hlvsrvr"},
        {"ServerPort", std::to_string(engine.ServerPort()), "12565"},
        {"ServerDescription", engine.ServerDescription(), "Halvo Database Server"},
        {"UpdateExtension", engine.UpdateExtension(), ".HLVUpd"},
        {"TablePublishExtension", engine.TablePublishExtension(), ".HLVPbl"},
    };
    // Adding or removing a row stops the build until this count is changed as well.
    static_assert(std::size(rows) == 23);
    // EXPECT_EQ lets the loop go on after a mismatch, so one run names each property that differs.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.property;
    // The row above compares the path with the manager's own answer, which would also match if
    // both were empty.
    EXPECT_FALSE(engine.TempTablesPath().empty());
}

// One settings object goes to both the engine and a session, which shows that the two sides end up
// with the same keys. Both values differ from the defaults, so a function that ignored its link
// argument would fail here.
TEST_F(ConfigureEngineTest, LinkSettingsReplaceTheBuiltInKeys) {
    TsbLinkSettings link;
    link.Signature = "office-signature";
    link.EncryptionPassword = "office-password";
    ConfigureEngine(engine, "C:\\Halvo\\hlvsrvr.exe", link);
    EXPECT_EQ(engine.Signature(), "office-signature");
    EXPECT_EQ(engine.EncryptionPassword(), "office-password");
    EXPECT_EQ(engine.ConfigPath(), "C:\\Halvo\\");

    TORXSession session;
    ConfigureRemoteSession(session, link);
    EXPECT_TRUE(session.RemoteEncryption());
    EXPECT_EQ(session.RemoteSignature(), "office-signature");
    EXPECT_EQ(session.RemoteEncryptionPassword(), "office-password");
    EXPECT_EQ(session.RemotePort(), 12565);
}

// The last case has no separator at all and gives an empty folder.
TEST(FolderOfTest, KeepsTheSeparatorOfEitherKind) {
    EXPECT_EQ(FolderOf("/srv/halvo/hlvsrvr"), "/srv/halvo/");
    EXPECT_EQ(FolderOf("C:\\Halvo\\hlvsrvr.exe"), "C:\\Halvo\\");
    EXPECT_EQ(FolderOf("hlvsrvr"), "");
}

}  // namespace
}  // namespace halvo::testing
