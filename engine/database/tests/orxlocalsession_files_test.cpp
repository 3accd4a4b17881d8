// COPY, RENAME and DELETE FILE beyond what the SQL scripts show: the status
// messages of a copy between stores, a copy stopped through the progress
// hook or ended by a source cut short, empty files, copies that replace a
// file of the target's name only when complete, the log, and names that
// would leave a store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "database_fixture.h"
#include "orxlogmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

namespace fs = std::filesystem;

// Drives copies, renames and deletes of store files through a session and checks what they leave
// behind: folder contents, status messages, progress percents and log entries. The constructor
// logs in, creates two stores and makes their folders. A test then writes source files straight to
// disk, may hook progress to stop or disturb a copy, and calls the session or runs SQL. The checks
// read the disk directly rather than through the engine, so they see what was really stored.
class StoreFilesTest : public ::testing::Test {
protected:
    StoreFilesTest() {
        s = &f.NewSession("Main");
        // Hooked before the login, so the messages of the setup land in the list too; the clear at
        // the end of the constructor drops them, and tests can compare the whole list.
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        RunStatement(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        RunStatement(*db, "CREATE STORE Attic AS LOCAL PATH 'Attic'");
        // An empty name gives the store's folder itself. It must exist before a test writes into
        // it, and listing a missing folder would throw.
        fs::create_directories(InStore("Shelf", ""));
        fs::create_directories(InStore("Attic", ""));
        messages.clear();
    }

    std::string InStore(const std::string& store, const std::string& name) const {
        return f.folder.path + "/" + store + "/" + name;
    }
    // The names in a store's folder, temporary files included.
    std::vector<std::string> Names(const std::string& store) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(InStore(store, ""))) names.push_back(entry.path().filename());
        // A directory iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Makes the progress hook refuse to go on from the given percent upwards. The interval of 0
    // keeps reports from being held back by time, so a short copy still reaches the hook.
    void StopAtPercent(std::int32_t atLeast) {
        s->SetProgressTimeInterval(0);
        s->Events().OnProgress = [atLeast](TORXSessionManager&, std::int32_t pct, bool& proceed) {
            proceed = pct < atLeast;
        };
    }
    // Counts the log's events that carry the error code, keyed by their Function. It reads the
    // whole log, so events from earlier in the test count as well.
    std::map<std::int32_t, std::int32_t> Logged(std::int32_t errorCode) {
        std::map<std::int32_t, std::int32_t> found;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.ErrorCode == errorCode) ++found[e.Function];
        log.EndRead();
        return found;
    }

    TEngineFixture f;
    // Both pointers refer to objects obtained from the fixture; nothing here deletes them.
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
};

std::string Bytes(std::size_t size) {
    std::string data(size, '\0');
    // The multiplier alone repeats after 256 bytes; adding i / 977 makes later stretches differ.
    // Bytes 0, 65,536 and 131,072 become 0, 67 and 134, so pieces swapped or written twice would
    // not compare equal.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return data;
}

TEST_F(StoreFilesTest, ACopyAcrossStoresStreamsTheFileWithItsMessages) {
    const std::string data = Bytes(200'000);
    WriteFileBytes(InStore("Shelf", "b1.ORXBkp"), data);
    std::vector<std::int32_t> percents;
    s->SetProgressTimeInterval(0);
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t pct, bool& proceed) {
        percents.push_back(pct);
        proceed = true;
    };
    EXPECT_TRUE(s->CopyStoreFile("Shelf", "b1.ORXBkp", "Attic", "b2.ORXBkp"));
    EXPECT_EQ(ReadFileBytes(InStore("Attic", "b2.ORXBkp")), data);
    EXPECT_EQ(messages, (std::vector<std::string>{"Copying the file b1.ORXBkp in the store Shelf...",
                                                  "The file b1.ORXBkp in the store Shelf was copied successfully"}));
    // The progress operation's start and end, and four pieces between them:
    // 65,536 bytes each and the rest, rounded percents.
    EXPECT_EQ(percents, (std::vector<std::int32_t>{0, 33, 66, 98, 100, 100}));
    // The listing shows leftovers too, so a temporary file that outlived the copy would fail here.
    EXPECT_EQ(Names("Attic"), (std::vector<std::string>{"b2.ORXBkp"}));
}

TEST_F(StoreFilesTest, AStopFromTheProgressHookLeavesTheTargetAsItWasWithoutAnError) {
    WriteFileBytes(InStore("Shelf", "b1.ORXBkp"), Bytes(300'000));
    WriteFileBytes(InStore("Attic", "kept.ORXBkp"), "old");
    WriteFileBytes(InStore("Shelf", "kept.ORXBkp"), "old");
    // With 300,000 bytes the first piece of 65,536 is 22 percent and passes; the second reaches 44
    // and stops the copy, so the stop comes after data has been moved.
    StopAtPercent(30);
    // Across stores, to a new name and over an existing file.
    for (const char* target : {"new.ORXBkp", "kept.ORXBkp"}) {
        messages.clear();
        EXPECT_FALSE(s->CopyStoreFile("Shelf", "b1.ORXBkp", "Attic", target));
        EXPECT_EQ(messages.back(), "The copy of the file b1.ORXBkp in the store Shelf did not complete");
    }
    EXPECT_EQ(Names("Attic"), (std::vector<std::string>{"kept.ORXBkp"}));
    EXPECT_EQ(ReadFileBytes(InStore("Attic", "kept.ORXBkp")), "old");
    // Within a store the store copies the file itself, as carefully.
    messages.clear();
    // An empty target store name means the source's own store, as the checks on Shelf below show.
    s->CopyStoreFile("Shelf", "b1.ORXBkp", "", "kept.ORXBkp");
    EXPECT_EQ(messages.back(), "The copy of the file b1.ORXBkp in the store Shelf did not complete");
    EXPECT_EQ(ReadFileBytes(InStore("Shelf", "kept.ORXBkp")), "old");
    EXPECT_EQ(Names("Shelf"), (std::vector<std::string>{"b1.ORXBkp", "kept.ORXBkp"}));
}

TEST_F(StoreFilesTest, AnEmptyFileGivesAnEmptyTargetAndSuccess) {
    WriteFileBytes(InStore("Shelf", "empty.bin"), "");
    // A limit of 0 refuses even a report of 0 percent, so any question to the hook would ask for a
    // stop.
    StopAtPercent(0);  // the hook is never asked: the loop does not run
    EXPECT_TRUE(s->CopyStoreFile("Shelf", "empty.bin", "Attic", "empty.bin"));
    // An ASSERT, because file_size throws when the file is missing.
    ASSERT_TRUE(fs::exists(InStore("Attic", "empty.bin")));
    EXPECT_EQ(fs::file_size(InStore("Attic", "empty.bin")), 0u);
    EXPECT_EQ(messages.back(), "The file empty.bin in the store Shelf was copied successfully");
}

TEST_F(StoreFilesTest, ASourceCutShortDuringTheCopyIsAReadErrorAndLeavesNoTarget) {
    const std::string source = InStore("Shelf", "b1.ORXBkp");
    WriteFileBytes(source, Bytes(200'000));
    WriteFileBytes(InStore("Attic", "b1.ORXBkp"), "old");
    s->SetProgressTimeInterval(0);
    // Cut after the first piece (the progress operation's start reports 0).
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t pct, bool& proceed) {
        if (pct > 0) {
            // The first piece reports 33 percent and ends at byte 65,536. Cut to 1,000 bytes, the
            // file has nothing left at that position for the next read.
            ASSERT_EQ(::truncate(source.c_str(), 1000), 0);
        }
        proceed = true;
    };
    // Unlike a stop from the hook, which returns false, a short source raises an error, and the
    // closing status message is still sent.
    const auto [code, message] = ErrorOf([&] { s->CopyStoreFile("Shelf", "b1.ORXBkp", "Attic", "b1.ORXBkp"); });
    EXPECT_EQ(code, 1306);
    EXPECT_EQ(message, "Error with the store Shelf (Error reading from the file b1.ORXBkp)");
    EXPECT_EQ(messages.back(), "The copy of the file b1.ORXBkp in the store Shelf did not complete");
    EXPECT_EQ(Names("Attic"), (std::vector<std::string>{"b1.ORXBkp"}));
    EXPECT_EQ(ReadFileBytes(InStore("Attic", "b1.ORXBkp")), "old");
}

TEST_F(StoreFilesTest, RenameAndDeleteSendTheirMessagesAndAFailureIsLoggedOnceUnderItsCode) {
    WriteFileBytes(InStore("Shelf", "a.bin"), "abc");
    s->RenameStoreFile("Shelf", "a.bin", "b.bin");
    // Deletes under the new name, so this also depends on the rename having worked.
    s->DeleteStoreFile("Shelf", "b.bin");
    EXPECT_EQ(messages, (std::vector<std::string>{"Renaming the file a.bin in the store Shelf...",
                                                  "The file a.bin in the store Shelf was renamed successfully",
                                                  "Deleting the file b.bin in the store Shelf...",
                                                  "The file b.bin in the store Shelf was deleted successfully"}));
    EXPECT_TRUE(Names("Shelf").empty());
    // Through SQL: each statement's failure once under its request code.
    for (const char* sql : {"COPY FILE \"x.bin\" IN STORE Shelf TO \"y.bin\" IN STORE Attic",
                            "RENAME FILE \"x.bin\" IN STORE Shelf TO \"y.bin\"", "DELETE FILE \"x.bin\" FROM STORE Shelf"})
        EXPECT_EQ(ErrorOf([&] { RunStatement(*db, sql); }).first, 600) << sql;
    std::map<std::int32_t, std::int32_t> logged = Logged(600);
    // A count of 1 shows that a failure is not logged a second time on its way out through the SQL
    // statement. A Function without events would read as 0.
    for (std::int32_t code : {410, 411, 412}) EXPECT_EQ(logged[code], 1) << code;
    EXPECT_EQ(ErrorOf([&] { RunStatement(*db, "SET FILES STORE TO Nowhere"); }).first, 401);
    EXPECT_EQ(Logged(401)[400], 1);
}

// Names with "..", "/" or "\" touch nothing outside the store's folder.
TEST_F(StoreFilesTest, NamesThatWouldLeaveTheStoreTouchNothing) {
    WriteFileBytes(InStore("Shelf", "a.bin"), "abc");
    // Lies beside the two store folders, so "../outside.bin" names a real file from either of
    // them.
    WriteFileBytes(f.folder.path + "/outside.bin", "keep");
    const std::string bad[] = {"../outside.bin", "..\\outside.bin", "/etc/hostname", "sub/a.bin", ".."};
    for (const std::string& name : bad) {
        // Puts the bad name in turn as source and as target, across stores and within one. The
        // other name is harmless and a.bin exists, so a missing source cannot explain the refusals
        // of bad targets.
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { s->CopyStoreFile("Shelf", name, "Attic", "c.bin"); },
                 [&] { s->CopyStoreFile("Shelf", "a.bin", "Attic", name); },
                 [&] { s->CopyStoreFile("Shelf", "a.bin", "", name); },
                 [&] { s->CopyStoreFile("Shelf", name, "", "c.bin"); },
                 [&] { s->RenameStoreFile("Shelf", "a.bin", name); },
                 [&] { s->RenameStoreFile("Shelf", name, "c.bin"); },
                 [&] { s->DeleteStoreFile("Shelf", name); }})
            EXPECT_EQ(ErrorOf(call).first, 600) << name;
    }
    EXPECT_EQ(ReadFileBytes(f.folder.path + "/outside.bin"), "keep");
    EXPECT_EQ(Names("Shelf"), (std::vector<std::string>{"a.bin"}));
    EXPECT_TRUE(Names("Attic").empty());
}

}  // namespace
