// The data module's services on the archive's test server: settings of the
// data set and of the root data, counter numbers (also between client
// processes), the existence test, the page-image table number and the
// permission check with its override.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <set>

#include <QCoreApplication>
#include <QTimer>

#include "datamodule_fixture.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "orxcomps_session.h"
#include "orxcomps_query.h"
#include "orxcomps_table.h"
#include "peer_process.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbtable.h"
#include "settings_folder.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Tests on a data set made by the base fixture. The helpers read the stored rows through Rows,
// which gives each row as one line with its columns joined by "|", so a test compares what the
// module reports with what the tables hold. ImageTableTest and PermissionTest build on this class.
class DataModuleTest : public TDataModuleFixture {
protected:
    // The key goes into the statement text as it is, so it must hold no apostrophe. A row comes
    // back in the order setting, value, creator, creation time.
    Lines SettingRows(const std::string& key) {
        return Rows(DataSetName(),
                    "Select \"Setting\", \"Value\", \"User Created Code\", \"Date Created\" from \"Settings\" "
                    "where \"Setting\"='" + key + "'");
    }
    // Without a counter row, at(0) throws and the test fails there; call this only after a draw or
    // an insert has made the row.
    std::string Counter() { return Rows(DataSetName(), "Select \"Document ID\" from \"DocumentNumber\"").at(0); }
};

// ------------------------------------------------------------ settings

TEST_F(DataModuleTest, SettingsAreFoundInAnyLetterCaseAndReadAsNumbersAndFlags) {
    std::string text;
    EXPECT_TRUE(Module().GetSetting("data version", text));
    EXPECT_EQ(text, "2");
    // The text is preset so that the failed lookup can be seen to leave the caller's variable
    // alone.
    text = "unchanged";
    EXPECT_FALSE(Module().GetSetting("No Such Key", text));
    EXPECT_EQ(text, "unchanged");

    // One row for each case of the typed readers: a number, an existing but empty value, both flag
    // words in different letter case, and a word that is no flag.
    Module().SetSetting("Zoom", "1.9");
    Module().SetSetting("Empty", "");
    Module().SetSetting("Flag Upper", "TRUE");
    Module().SetSetting("Flag Lower", "false");
    Module().SetSetting("Flag Other", "yes");
    double number = 0;
    EXPECT_TRUE(Module().GetSettingFloat("zoom", number));
    EXPECT_DOUBLE_EQ(number, 1.9);
    // An existing row with an empty value answers False just as an unknown key does, so the result
    // alone does not tell the two apart.
    EXPECT_FALSE(Module().GetSettingFloat("Empty", number));
    EXPECT_FALSE(Module().GetSettingFloat("No Such Key", number));
    bool flag = false;
    EXPECT_TRUE(Module().GetSettingBool("Flag Upper", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(Module().GetSettingBool("flag lower", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(Module().GetSettingBool("Empty", flag));
    // A text other than true or false raises; it is not taken as False, nor reported as a setting
    // that was not found.
    EXPECT_ANY_THROW(Module().GetSettingBool("Flag Other", flag));
}

TEST_F(DataModuleTest, SetSettingAppendsANewKeyAndChangesOnlyTheValueOfAnExistingOne) {
    // A data set already has settings of its own, such as "Data Version", so the tests compare
    // with the count before and not with a fixed number.
    const std::size_t before = Rows(DataSetName(), "Select * from \"Settings\"").size();
    Module().hlvMainDatabase->SetUsername("creator");
    Module().SetSetting("String 1 Name", "Patient");
    EXPECT_EQ(Rows(DataSetName(), "Select * from \"Settings\"").size(), before + 1);
    // The row is kept for the check after the second write. "String 1 Name|Patient" is 13 + 1 + 7
    // = 21 characters, so substr(21) is the rest, "|creator|" and the creation time, which must
    // come back unchanged behind the new value.
    const Lines original = SettingRows("String 1 Name");
    ASSERT_EQ(original.size(), 1u);
    // The creation time cannot be foretold, so only the first 29 characters are compared: 13 for
    // the key, 7 for the value, 7 for the creator and two separators.
    EXPECT_EQ(original[0].substr(0, 29), "String 1 Name|Patient|creator");

    Module().hlvMainDatabase->SetUsername("jsmith");
    Module().SetSetting("STRING 1 NAME", "Client");
    EXPECT_EQ(Rows(DataSetName(), "Select * from \"Settings\"").size(), before + 1);
    // Key, creator and creation time stay; the value changes, and the row
    // records who changed it and when.
    EXPECT_EQ(SettingRows("String 1 Name"), Lines{"String 1 Name|Client" + original[0].substr(21)});
    EXPECT_EQ(Rows(DataSetName(),
                   "Select \"User Modified Code\" from \"Settings\" where \"Setting\"='String 1 Name'"),
              Lines{"jsmith"});
    // Only the presence of a modification time is tested, as its value depends on when the test
    // runs.
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Settings\" where \"Setting\"='String 1 Name' and "
                                  "\"Date Modified\" is not null"),
              Lines{"1"});
}

TEST_F(DataModuleTest, TheSettingsQueriesStayOpenBetweenReads) {
    std::string text;
    ASSERT_TRUE(Module().GetSetting("Data Version", text));
    ASSERT_TRUE(Module().GetRootSetting("Current Minor Version", text));
    const auto* statement = Module().qrySettings->StatementHandle();
    const auto* rootStatement = Module().qryRootSettings->StatementHandle();
    // Without this check two null handles would compare equal below, and the test would pass with
    // no statement kept at all.
    ASSERT_NE(statement, nullptr);
    // A row written by someone else is not seen: the second read searches
    // the rows already fetched and sends nothing.
    ExecuteOnDataSet("UPDATE \"Settings\" SET \"Value\"='9' WHERE \"Setting\"='Data Version'");
    ASSERT_TRUE(Module().GetSetting("Data Version", text));
    EXPECT_EQ(text, "2");
    EXPECT_TRUE(Module().qrySettings->Active());
    EXPECT_EQ(Module().qrySettings->StatementHandle(), statement);
    ASSERT_TRUE(Module().GetRootSetting("Current Minor Version", text));
    EXPECT_TRUE(Module().qryRootSettings->Active());
    EXPECT_EQ(Module().qryRootSettings->StatementHandle(), rootStatement);
}

TEST_F(DataModuleTest, RootSettingsStayOnTheRootDatabaseWhileADataSetIsOpen) {
    // The root gets 21 while the data set keeps 20, so the number read tells which of the two
    // databases answered.
    ExecuteOnRoot("UPDATE \"Settings\" SET \"Value\"='21' WHERE \"Setting\"='Current Minor Version'");
    std::int32_t version = 0;
    ASSERT_TRUE(Module().GetRootSettingInt("Current Minor Version", version));
    EXPECT_EQ(version, 21);
    // Reopened later (another pass of the session loop): still the root.
    Module().qryRootSettings->Close();
    ASSERT_TRUE(Module().GetRootSettingInt("current minor version", version));
    EXPECT_EQ(version, 21);
    Module().SetRootSetting("Update Directory", "/srv/halvo/update");
    EXPECT_EQ(Rows(RootName(), "Select \"Value\" from \"Settings\" where \"Setting\"='Update Directory'"),
              Lines{"/srv/halvo/update"});
    // A root setting must land in the root alone; the same key is therefore looked up in the data
    // set as well and must not be there.
    EXPECT_TRUE(Rows(DataSetName(), "Select \"Value\" from \"Settings\" where \"Setting\"='Update Directory'").empty());
    EXPECT_EQ(Rows(DataSetName(), "Select \"Value\" from \"Settings\" where \"Setting\"='Current Minor Version'"),
              Lines{"20"});
}

// ------------------------------------------------------------ existence test

TEST_F(DataModuleTest, RecordExistsFindsTextInAnyLetterCaseAndNumbersAsNumbers) {
    ExecuteOnDataSet("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES ('Invoices', 'Document')");
    // The doubled apostrophe is SQL's way to store O'Brien. The cases below pass the name with a
    // single one, so RecordExists itself has to bring it to the engine correctly.
    ExecuteOnDataSet("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES ('O''Brien', 'Document')");
    ExecuteOnDataSet("INSERT INTO \"Integer1\" (\"Integer 1\", \"Description\") VALUES (12, 'Twelve')");
    struct Case {
        const char* table;
        const char* field;
        std::int32_t kind;
        const char* value;
        bool found;
    };
    // Kinds 0 and 1 are tried on the text column, 2 and 3 on the integer column. The two values
    // with 'a'='a would turn the condition true for every row if they were pasted into the
    // statement as they are; False shows that they are compared as plain text.
    const Case cases[] = {
        {"Category", "Category Name", 1, "invoices", true},
        {"Category", "Category Name", 0, "INVOICES", true},
        {"Category", "Category Name", 1, "Receipts", false},
        {"Category", "Category Name", 0, "O'Brien", true},
        {"Category", "Category Name", 1, "O'Brien", true},
        {"Category", "Category Name", 1, "x') or ('a'='a", false},
        {"Category", "Category Name", 0, "x' or 'a'='a", false},
        {"Integer1", "Integer 1", 3, "12", true},
        {"Integer1", "Integer 1", 2, "12", true},
        {"Integer1", "Integer 1", 3, "13", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Module().RecordExists(c.table, c.field, c.kind, c.value), c.found)
            << c.table << " " << c.kind << " " << c.value;
    // Kinds 2 and 3 take numbers only: nothing runs for another text.
    EXPECT_ANY_THROW(Module().RecordExists("Integer1", "Integer 1", 3, "12 or 1=1"));
    // The refused text must leave the query closed, and the count below must still be the two
    // categories inserted above.
    EXPECT_FALSE(Module().qryDoesExist->Active());
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Category\""), Lines{"2"});
}

// ------------------------------------------------------------ counters

TEST_F(DataModuleTest, NextUniqueNumberStartsAtOneAndCountsOnFromTheStoredValue) {
    EXPECT_EQ(Module().NextUniqueNumber("DocumentNumber", "Document ID"), 1);
    EXPECT_EQ(Counter(), "1");
    ExecuteOnDataSet("UPDATE \"DocumentNumber\" SET \"Document ID\"=41");
    EXPECT_EQ(Module().NextUniqueNumber("DocumentNumber", "Document ID"), 42);
    EXPECT_EQ(Counter(), "42");
    // A block of ten: the first is given, the counter keeps the last.
    EXPECT_EQ(Module().NextUniqueNumbers("DocumentNumber", "Document ID", 10), 43);
    // The block runs from 43 to 43 + 10 - 1 = 52. The counter holds the last number given, not the
    // next free one, which is why the following single draw returns 53.
    EXPECT_EQ(Counter(), "52");
    EXPECT_EQ(Module().NextUniqueNumber("DocumentNumber", "Document ID"), 53);
    // Draws change the one counter row; an appended row would leave two values to count on from.
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"DocumentNumber\""), Lines{"1"});
    EXPECT_TRUE(Prompts().log.empty());
    // The module's counter table must be closed again after a draw, not kept open until the next
    // one.
    EXPECT_FALSE(Module().tblGenUnique->Active());
}

TEST_F(DataModuleTest, ABlockOfNumbersStartsAtOneOnAnEmptyCounter) {
    EXPECT_EQ(Module().NextUniqueNumbers("DocumentNumber", "Document ID", 3), 1);
    EXPECT_EQ(Counter(), "3");
    // This is one below the largest signed 32-bit number. A block of two would end at 2147483648
    // and overflow, while the block of one at the end of the test still fits and takes the last
    // number. A refused draw returns 0, which cannot be mistaken for a number, since counting
    // starts at 1.
    ExecuteOnDataSet("UPDATE \"DocumentNumber\" SET \"Document ID\"=2147483646");
    // No room for two more: refused like a held counter, the value kept.
    EXPECT_EQ(Module().NextUniqueNumbers("DocumentNumber", "Document ID", 2, 1, 2), 0);
    EXPECT_EQ(Prompts().log.size(), 1u);
    EXPECT_EQ(Counter(), "2147483646");
    EXPECT_EQ(Module().NextUniqueNumbers("DocumentNumber", "Document ID", 1), 2147483647);
}

TEST_F(DataModuleTest, NextUniqueNumberGivesUpWhileAnotherClientHoldsTheCounter) {
    ExecuteOnDataSet("INSERT INTO \"DocumentNumber\" (\"Document ID\") VALUES (7)");
    // The table is held through a second session with a name of its own, which plays the other
    // client; the module's own session stays as it is.
    TORXSession& other = NewSession("HlvSessionOther");
    other.Open();
    TORXTable held(&other);
    held.SetSessionName("HlvSessionOther");
    TORXDatabase& database = DatabaseOf(other, DataSetName());
    database.Open();
    held.SetDatabaseName(DataSetName());
    held.SetTableName("DocumentNumber");
    // Exclusive is set before Open, so that the table is held from the moment it is open until
    // held.Close().
    held.SetExclusive(true);
    held.Open();

    // 20 attempts, with a wait before each of the 19 retries.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Module().NextUniqueNumber("DocumentNumber", "Document ID", 20, 20), 0);
    // Only a lower bound is tested: 19 waits of 20 ms make 380 ms, and the attempts themselves
    // take time on top. The single logged line below shows that the user is told once for the
    // whole draw, not once for each attempt.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19 * 20));
    EXPECT_EQ(Prompts().log, Lines{"message There was a problem retrieving the next Document ID\r\n"
                                   "Please exit Halvo Document Archive and try again."});
    held.Close();
    // The failed draw used up no number: the counter still holds 7, so the next draw gives 8.
    EXPECT_EQ(Counter(), "7");
    // Free again: the next draw works.
    EXPECT_EQ(Module().NextUniqueNumber("DocumentNumber", "Document ID", 1, 20), 8);
}

TEST_F(DataModuleTest, FourClientProcessesDrawDistinctNumbersWithoutGaps) {
    constexpr int kClients = 4;
    constexpr int kDraws = 50;
    std::vector<std::unique_ptr<TPeerProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        // Each client process gets a program folder of its own, told apart by its index and the
        // data set's name.
        const std::string programFolder = Folder() + "/client" + std::to_string(i) + "-" + DataSetName();
        std::filesystem::create_directories(programFolder);
        clients.push_back(std::make_unique<TPeerProcess>(std::vector<std::string>{
            "counter", std::to_string(Peer().Port()), DataSetName(), programFolder + "/HalvoDocArchive",
            std::to_string(kDraws), "5", "100000"}));
        ASSERT_TRUE(clients.back()->Running());
    }
    std::string line;
    // All clients report ready before the first one is told to go. Started one by one, an early
    // client could finish its draws before the last had connected, and the draws would not
    // compete.
    for (auto& client : clients) {
        ASSERT_TRUE(client->ReadLine(line));
        ASSERT_EQ(line, "ready");
    }
    for (auto& client : clients) client->WriteLine("go");
    // Each client's output is read to its end before its exit code is asked for. The code matters
    // too: a client that fails midway has already written some good numbers.
    std::vector<int> numbers;
    for (auto& client : clients) {
        while (client->ReadLine(line)) numbers.push_back(std::stoi(line));
        EXPECT_EQ(client->Wait(), 0);
    }
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kClients * kDraws));
    std::sort(numbers.begin(), numbers.end());
    // After sorting, position i must hold i + 1. With 200 numbers this proves both points at once:
    // a duplicate or a gap would shift a value from its place.
    for (int i = 0; i < kClients * kDraws; ++i) ASSERT_EQ(numbers[i], i + 1);
    EXPECT_EQ(Counter(), std::to_string(kClients * kDraws));
}

// ------------------------------------------------------------ page-image tables

class ImageTableTest : public DataModuleTest {
protected:
    // A folder holding sparse image-table files of the sizes.
    std::string ImageFolder(const std::vector<std::uintmax_t>& sizes) {
        const std::string folder = Folder() + "/images-" + DataSetName();
        std::filesystem::create_directories(folder);
        // File names count from 1, so sizes[0] belongs to DocumentImage1. The file has to exist
        // before resize_file can stretch it, and the stretching writes no page data, so large
        // sizes cost little.
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string file = folder + "/DocumentImage" + std::to_string(i + 1) + ".HLVBlb";
            std::ofstream(file).close();
            std::filesystem::resize_file(file, sizes[i]);
        }
        return folder;
    }
    // A name without a table gives an empty list and no error, so two missing tables would compare
    // equal; callers must check that at least one list is not empty.
    Lines Columns(const std::string& table) {
        return Rows(DataSetName(), "SELECT \"Name\", \"Type\" FROM Information.TableColumns WHERE \"TableName\"='" +
                                       table + "'");
    }
};

// A size at which the tests expect a table to be passed over: two such files lead to number 3, and
// four of them followed by a file of 4096 bytes lead to number 5.
constexpr std::uintmax_t kFull = 1'700'000'000;

TEST_F(ImageTableTest, AMissingTableIsCreatedWithThePageImageDefinition) {
    const std::string folder = ImageFolder({kFull, kFull});
    std::string number;
    Module().DocumentImageTableNumber(folder, number);
    EXPECT_EQ(number, "3");
    EXPECT_TRUE(TableExists(*Module().hlvMainDatabase, "DocumentImage3"));
    EXPECT_EQ(Columns("DocumentImage3"), Columns("DocumentImage1"));
    EXPECT_FALSE(Columns("DocumentImage1").empty());
}

TEST_F(ImageTableTest, ATableThatCannotBeMadeReadyRaises) {
    const std::string folder = ImageFolder({kFull, kFull});
    // A view holds the name: no table can be made, no privilege revoked.
    ExecuteOnDataSet("CREATE VIEW \"DocumentImage3\" AS SELECT \"Document ID\" FROM \"DocumentImage1\"");
    std::string number;
    std::string error;
    // The exception is caught here so that its text can be checked. If nothing is raised, error
    // stays empty and the search below fails, so that case is covered as well.
    try {
        Module().DocumentImageTableNumber(folder, number);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("The page-image table DocumentImage3 could not be created"), std::string::npos) << error;
}

TEST_F(ImageTableTest, ATableWithRoomIsUsedAsItIs) {
    const std::string folder = ImageFolder({kFull, kFull, kFull, kFull, 4096});
    std::string number;
    Module().DocumentImageTableNumber(folder, number);
    EXPECT_EQ(number, "5");
    // Only the file of number 5 exists, not the table. With room left in the file the number is
    // returned without creating anything, unlike the case above where the file was missing too.
    EXPECT_FALSE(TableExists(*Module().hlvMainDatabase, "DocumentImage5"));
    EXPECT_FALSE(TableExists(*Module().hlvMainDatabase, "DocumentImage2"));
}

TEST(ImageTableLocalTest, ALocalSessionGetsTableOne) {
    // A local session reads its configuration folder from its own settings
    // only when the engine allows it, which it decides before it starts.
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    if (engine.Active() && !engine.UseLocalSessionEngineSettings())
        GTEST_SKIP() << "the process's engine started before this test (run it alone)";
    engine.SetUseLocalSessionEngineSettings(true);
    TTempFolder folder("halvo-local");
    TformdmSbMain module(nullptr, folder.Path() + "/HalvoDocArchive");
    ConfigureSession(*module.hlvSessionMain, false, false, "", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), "HlvSessionLocal");
    module.hlvSessionMain->SetLocalConfigPath(folder.Path());
    module.hlvSessionMain->Open();
    std::string number;
    // The folder holds no image files and the test opens no data set, so the number has to come
    // from the session being local.
    module.DocumentImageTableNumber(folder.Path(), number);
    EXPECT_EQ(number, "1");
}

// ------------------------------------------------------------ keep-alive

// The requests for the server's date and time counted at a server of its
// own (one byte of its log each).
class KeepAliveTest : public ::testing::Test {
protected:
    std::size_t Counted() const {
        // The error code overload does not throw when the log file does not exist; that case
        // counts as no requests.
        std::error_code ignored;
        const auto size = std::filesystem::file_size(log_, ignored);
        return ignored ? 0 : static_cast<std::size_t>(size);
    }
    // Processes events until the condition holds (at most a generous limit).
    static bool WaitUntil(const std::function<bool()>& condition) {
        // The module's timer fires only while events are processed, so a plain sleep would wait
        // for nothing. The condition is asked once more at the end, so a change in the last round
        // still counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    }
    // Processes events until the keep-alive timer fired `ticks` more times.
    static void LetTimerRun(TformdmSbMain& module, int ticks) {
        // The connected lambda holds a reference to this local counter, so it must be disconnected
        // before the function returns. The wait is checked with EXPECT, not ASSERT, so that a
        // failure still reaches the disconnect.
        int fired = 0;
        const QMetaObject::Connection counting =
            QObject::connect(module.Timer1, &QTimer::timeout, [&fired] { ++fired; });
        EXPECT_TRUE(WaitUntil([&fired, ticks] { return fired >= ticks; }));
        QObject::disconnect(counting);
    }

    // folder_ must stay declared before log_: members are initialized in this order, and log_
    // takes its path from folder_.
    TTempFolder folder_{"halvo-keepalive"};
    std::string log_ = folder_.Path() + "/date-time-requests";
};

TEST_F(KeepAliveTest, TheDateTimeRequestReachesTheServerOnlyWhileTheSessionIsConnected) {
    TArchivePeer peer(folder_.Path(), log_);
    ASSERT_GT(peer.Port(), 0);
    TformdmSbMain module(nullptr, folder_.Path() + "/client/HalvoDocArchive");
    ConfigureSession(*module.hlvSessionMain, false, true, "127.0.0.1", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), kMainSessionName);
    module.RemotePort = peer.Port();
    // A short interval keeps the test quick. The timer already runs from the module's
    // construction; the test does not start it.
    module.Timer1->setInterval(5);
    ASSERT_TRUE(module.Timer1->isActive());

    // Not yet connected: the timer fires, nothing reaches the server.
    LetTimerRun(module, 5);
    EXPECT_EQ(Counted(), 0u);
    module.hlvSessionMain->Open();
    EXPECT_TRUE(WaitUntil([this] { return Counted() >= 3; })) << Counted();
    // Disconnected between passes: nothing again.
    module.hlvSessionMain->Close();
    // The count is taken after Close, so requests sent before it are included, and five more timer
    // passes must add nothing.
    const std::size_t atClose = Counted();
    LetTimerRun(module, 5);
    EXPECT_EQ(Counted(), atClose);
    module.hlvSessionMain->Open();
    // Opening the session again is enough to resume the requests; the timer was not stopped or
    // restarted in between.
    EXPECT_TRUE(WaitUntil([this, atClose] { return Counted() >= atClose + 3; })) << Counted();
    module.hlvSessionMain->Close();
}

// ------------------------------------------------------------ link keys

// The machine-wide settings file as an office writes it.
void WriteMachineFile(const TSettingsFolder& settings, const std::string& text) {
    // The old text is replaced, and the temporary stream closes at the end of its statement, so a
    // module created afterwards reads the complete file.
    std::filesystem::create_directories(settings.SystemFolder() + "/Halvo");
    std::ofstream(settings.SystemFolder() + "/Halvo/HalvoDocArchive.conf", std::ios::trunc) << text;
}

TEST(LinkKeysTest, TheSessionConnectsWithTheLinkKeysOfTheMachineWideSettings) {
    TSettingsFolder settings;
    TTempFolder folder("halvo-link");
    const TsbLinkSettings office{"office-signature-1c7e", "office-encryption-password-5d20"};
    {
        // No file: the built-in keys.
        TformdmSbMain module(nullptr, folder.Path() + "/client/HalvoDocArchive");
        EXPECT_EQ(module.Link.Signature, kDefaultLinkSignature);
        EXPECT_EQ(module.Link.EncryptionPassword, kDefaultLinkEncryptionPassword);
    }
    // The module takes its keys when it is constructed, so the file is written after the first
    // module is gone and before the second is created.
    WriteMachineFile(settings, "[Software/Halvo/Halvo Doc Archive/3]\n"
                               "\"Link Signature\"=\"" + office.Signature + "\"\n"
                               "\"Link Encryption Password\"=\"" + office.EncryptionPassword + "\"\n");
    TArchivePeer peer(folder.Path(), "", office);
    ASSERT_GT(peer.Port(), 0);
    TformdmSbMain module(nullptr, folder.Path() + "/client/HalvoDocArchive");
    ConfigureSession(*module.hlvSessionMain, false, true, "127.0.0.1", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), kMainSessionName);
    module.RemotePort = peer.Port();
    module.hlvSessionMain->Open();
    EXPECT_TRUE(module.hlvSessionMain->Connected());
    EXPECT_TRUE(module.hlvSessionMain->RemoteEncryption());
    // ConfigureSession was given no keys, so the session can only have them through the module's
    // Link settings.
    EXPECT_EQ(module.hlvSessionMain->RemoteSignature(), office.Signature);
    EXPECT_EQ(module.hlvSessionMain->RemoteEncryptionPassword(), office.EncryptionPassword);
    EXPECT_GT(module.hlvSessionMain->GetServerDateTime(), 0.0);
    module.hlvSessionMain->Close();
}

// ------------------------------------------------------------ permission check

class PermissionTest : public DataModuleTest {
protected:
    void SetUp() override {
        DataModuleTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the inserts below would run without a usable data set.
        if (HasFatalFailure()) return;
        // The users are chosen for the override tests: "clerk" shares the group of "jsmith" and is
        // denied with him, "boss" is in another group that can be allowed, and "both" has two
        // groups, parted by a semicolon.
        AddUser("jsmith", "Front Office");
        AddUser("nogroup", "");
        AddUser("boss", "Managers");
        AddUser("clerk", "Front Office");
        AddUser("both", "A;B");
        Module().hlvMainDatabase->SetUsername("jsmith");
    }
    void AddUser(const std::string& code, const std::string& groups) {
        ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('" + code + "', '" + groups + "')");
    }
    void Allow(const std::string& task, const std::string& action, const std::string& group, bool allow) {
        ExecuteOnDataSet("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES ('" +
                         task + "', '" + action + "', '" + group + "', " + (allow ? "TRUE" : "FALSE") + ")");
    }
    // The expected log line of one denial notice. The task is the action followed by the task
    // name, such as "Print Document" for CheckPermission("Document", "Print").
    std::string DeniedLine(const std::string& user, const std::string& groups, const std::string& task) {
        return "denied Permission Denied|User:  " + user + "|Group: " + groups + "|Task:  " + task + "|" +
               DataSetName() + "|" + kDataModuleSessionName;
    }
};

TEST_F(PermissionTest, OneGroupDecidesByItsRow) {
    Allow("Document", "View", "Front Office", true);
    Allow("Document", "Print", "Front Office", false);
    EXPECT_TRUE(Module().CheckPermission("Document", "View", true));
    // With False as the last argument a denial is returned without the notice, as the empty log
    // below shows. A missing row is a different case: it refuses too, but with the message to run
    // Security Setup.
    EXPECT_FALSE(Module().CheckPermission("Document", "Print", false));
    EXPECT_TRUE(Prompts().log.empty());
    EXPECT_FALSE(Module().CheckPermission("Document", "Scan", true));
    EXPECT_EQ(Prompts().log, Lines{"message Permissions have not been set.  Please run Security Setup."});
    Prompts().log.clear();
}

TEST_F(PermissionTest, AUserWithoutGroupsOrRowIsToldOnceAndSentBackToTheLogin) {
    // Removed at another desk, or left without a group: the first check
    // says so and asks for the login; later ones only refuse, until the
    // next connect.
    Allow("Document", "View", "Front Office", true);
    int backToLogin = 0;
    Module().UserGone = [&backToLogin] { ++backToLogin; };
    // "nogroup" has a row with an empty group and "gone" has no row; both must end the same way.
    // BindHelperQueries starts each round afresh, otherwise the second user would no longer be
    // told.
    for (const char* user : {"nogroup", "gone"}) {
        SCOPED_TRACE(user);
        Prompts().log.clear();
        backToLogin = 0;
        Module().BindHelperQueries();
        Module().hlvMainDatabase->SetUsername(user);
        EXPECT_FALSE(Module().CheckPermission("Document", "View", true));
        EXPECT_FALSE(Module().CheckPermission("Document", "View", true));
        EXPECT_EQ(Prompts().log, Lines{"message User " + std::string(user) + " " + kUserGoneText});
        EXPECT_EQ(backToLogin, 1);
    }
    // A user who still has a group is not affected.
    Prompts().log.clear();
    Module().hlvMainDatabase->SetUsername("jsmith");
    EXPECT_TRUE(Module().CheckPermission("Document", "View", true));
    EXPECT_TRUE(Prompts().log.empty());
    // The callback refers to the local backToLogin, so it is removed before that variable goes out
    // of scope.
    Module().UserGone = nullptr;
}

TEST_F(PermissionTest, ADenialShowsTheNoticeAndWithoutAnOverrideStaysDenied) {
    Allow("Document", "Print", "Front Office", false);
    EXPECT_FALSE(Module().CheckPermission("Document", "Print", true));
    EXPECT_EQ(Prompts().log, Lines{DeniedLine("jsmith", "Front Office", "Print Document")});
    EXPECT_FALSE(Module().OverrideSecurity);
}

TEST_F(PermissionTest, AnOverrideByAnAllowedUserHoldsUntilItIsCleared) {
    Allow("Document", "Print", "Front Office", false);
    Allow("Document", "Print", "Managers", true);
    Allow("Document", "Scan", "Front Office", false);
    Allow("Document", "Scan", "Managers", true);
    // The name the test's prompt gives when a denial offers the override. Without one, as in the
    // test above, the denial stands.
    Prompts().overrideUsers = {"boss"};
    EXPECT_TRUE(Module().CheckPermission("Document", "Print", true));
    EXPECT_EQ(Prompts().log, (Lines{DeniedLine("jsmith", "Front Office", "Print Document"), "banner on"}));
    EXPECT_TRUE(Module().OverrideSecurity);
    EXPECT_EQ(Module().OverrideUserName, "boss");
    EXPECT_EQ(Module().OverrideGroups, "Managers");
    // The override's groups decide the next checks.
    Prompts().log.clear();
    EXPECT_TRUE(Module().CheckPermission("Document", "Scan", true));
    EXPECT_TRUE(Prompts().log.empty());
    Module().ClearSecurityOverride();
    EXPECT_FALSE(Module().OverrideSecurity);
    EXPECT_TRUE(Module().OverrideUserName.empty());
    EXPECT_TRUE(Module().OverrideGroups.empty());
    // The main database's user was "jsmith" all along; once the override is cleared, his own
    // group's row denies the scan again.
    EXPECT_FALSE(Module().CheckPermission("Document", "Scan", false));
}

TEST_F(PermissionTest, AnOverrideByADeniedUserEndsTheOverride) {
    Allow("Document", "Print", "Front Office", false);
    Prompts().overrideUsers = {"clerk"};
    EXPECT_FALSE(Module().CheckPermission("Document", "Print", true));
    EXPECT_FALSE(Module().OverrideSecurity);
    EXPECT_TRUE(Module().OverrideUserName.empty());
    EXPECT_TRUE(Module().OverrideGroups.empty());
    // The size is asserted first, so that the entries read below exist. The notice appears twice,
    // both times with the name and group of "jsmith" and not of "clerk", whose permission failed
    // as well.
    ASSERT_GE(Prompts().log.size(), 3u);
    EXPECT_EQ(Prompts().log[0], DeniedLine("jsmith", "Front Office", "Print Document"));
    EXPECT_EQ(Prompts().log[1], DeniedLine("jsmith", "Front Office", "Print Document"));
    EXPECT_EQ(Prompts().log.back(), "banner off");
    EXPECT_EQ(std::count(Prompts().log.begin(), Prompts().log.end(), "banner on"), 0);
}

TEST_F(PermissionTest, OneGroupThatAllowsIsEnough) {
    Module().hlvMainDatabase->SetUsername("both");
    // The first group denies and the second allows, so the check must not stop at the first row it
    // finds.
    Allow("Document", "Print", "A", false);
    Allow("Document", "Print", "B", true);
    EXPECT_TRUE(Module().CheckPermission("Document", "Print", true));
    // Only the second group has a row: still decided by it.
    Allow("Document", "Scan", "B", true);
    EXPECT_TRUE(Module().CheckPermission("Document", "Scan", true));
    // Both deny: the notice once, with the whole group text.
    Allow("Document", "Import", "A", false);
    Allow("Document", "Import", "B", false);
    EXPECT_FALSE(Module().CheckPermission("Document", "Import", true));
    EXPECT_EQ(Prompts().log, Lines{DeniedLine("both", "A;B", "Import Document")});
}

}  // namespace
}  // namespace halvo::testing
