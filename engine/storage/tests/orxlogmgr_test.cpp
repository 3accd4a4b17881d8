/*
 * Checks the log file, a four-byte header that names the next slot followed by records of 512
 * bytes each, which wraps round when the file reaches its maximum size. LogFixture joins a lock
 * manager and a log manager on one file manager; tests write numbered events through it, read them
 * back in order, and look at size and header through separate streams. The LogRecord tests skip
 * the files and pack single events into a slot buffer. The rest cover damaged headers, read-only
 * files, records from another process and the settings of a session.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "lock_agent.h"
#include "orxlogmgr.h"
#include "orxmemfilemgr.h"
#include "orxosfilemgr.h"
#include "storage_test_session.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// A log on files of one manager, with the lock file beside it.
struct LogFixture {
    // The log refers to object and locks, so the members must stay declared in this order. A
    // maxSize of 0 keeps the log's own default.
    explicit LogFixture(TORXFileManager& files, const std::string& folder, std::int32_t maxSize = 0)
        : locks(files, folder + "/cfg.lck", &owner), log(object, files, locks, folder + "/cfg.log") {
        // The lock manager opens first because the log works under its locks, and the size limit
        // is set before the log opens.
        locks.Open();
        if (maxSize > 0) log.SetMaxFileSize(maxSize);
        log.Open();
    }
    // The function number serves as the record's mark, by which tests recognise what they read
    // back.
    void Write(std::int32_t function, const std::string& description = "entry") {
        TORXLogEvent e;
        e.Function = function;
        e.Description = description;
        log.WriteEvent(e);
    }
    // Reads between BeginRead and EndRead, from the oldest record to the newest. ReadFirstEvent
    // answers false for an empty log, which gives an empty list.
    std::vector<std::int32_t> ReadAll() {
        std::vector<std::int32_t> functions;
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e)) functions.push_back(e.Function);
        log.EndRead();
        return functions;
    }

    TORXConfig owner;
    TestLockable object{TORXLockObject::Log, 1, "L1"};
    TORXLockManager locks;
    TORXLogManager log;
};

// Asks the file manager and not the file system, so it works for files in memory as well.
std::int64_t SizeOf(TORXFileManager& files, const std::string& name) {
    auto s = files.OpenManagedFile(name, false, true, false);
    return s->GetSize();
}

std::int32_t HeaderOf(TORXFileManager& files, const std::string& name) {
    auto s = files.OpenManagedFile(name, false, true, false);
    std::int32_t v = 0;
    s->SetCurrentPosition(0);  // disk streams of one file share their position
    s->ReadInt32Checked(v);
    return v;
}

// Each text has its maximum length: 300 + 10 + 30 + 30 + 30 + 60 + 16 = 476 characters. Each also
// has its own letter, so a text that lands in the wrong field shows up.
TORXLogEvent FullEvent() {
    TORXLogEvent e;
    e.Category = lgWarning;
    e.Function = 251;
    e.ErrorCode = 1008;
    e.Description = std::string(300, 'd');
    e.LogTimeStamp = 63'800'000'000'123;
    e.Version = 20500;
    e.Build = 7;
    e.ProductType = std::string(10, 'p');
    e.User = std::string(30, 'u');
    e.Process = std::string(30, 'r');
    e.ThreadID = 4242;
    e.SessionID = 17;
    e.SessionName = std::string(30, 'n');
    e.SessionDescription = std::string(60, 's');
    e.IPAddress = std::string(16, 'i');
    e.Encrypted = true;
    return e;
}

}  // namespace

TEST(LogFile, TheFirstRecordGoesToSlotOneAndTheHeaderBecomesTwo) {
    TempFolder folder;
    TORXOSFileManager files(nullptr);
    LogFixture f(files, folder.Path());
    const std::string name = folder.File("cfg.log");
    // Opening alone writes nothing; the header appears together with the first record.
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
    f.Write(251);
    // 4 bytes of header and one slot of 512.
    EXPECT_EQ(std::filesystem::file_size(name), 516u);
    EXPECT_EQ(HeaderOf(files, name), 2);
    EXPECT_EQ(f.ReadAll(), std::vector<std::int32_t>{251});
    // Writing the record took locks, but these leave no bytes in the lock file.
    EXPECT_EQ(std::filesystem::file_size(folder.File("cfg.lck")), 0u);
}

// The slot count is what fits after the header, rounded down: (262,144 - 4) / 512 gives 511, and 4
// + 511 * 512 = 261,636 stays below the limit. A 512th slot would end at 262,148.
TEST(LogFile, TheFileWrapsAtItsMaximumSize) {
    const struct {
        std::int32_t maxSize;
        std::int32_t slots;
    } cases[] = {{1'048'576, 2047}, {262'144, 511}};
    for (const auto& c : cases) {
        TORXMemoryFileManager files(nullptr);
        LogFixture f(files, "mem", c.maxSize);
        EXPECT_EQ(f.log.SlotCount(), c.slots);
        for (std::int32_t i = 1; i <= c.slots; ++i) f.Write(i);
        const std::int64_t full = 4 + static_cast<std::int64_t>(c.slots) * 512;
        EXPECT_EQ(SizeOf(files, "mem/cfg.log"), full);
        EXPECT_LE(full, c.maxSize);
        f.Write(c.slots + 1);  // cuts the file and lands in slot 1
        EXPECT_EQ(SizeOf(files, "mem/cfg.log"), full);
        EXPECT_EQ(HeaderOf(files, "mem/cfg.log"), 2);
        auto s = files.OpenManagedFile("mem/cfg.log", false, true, false);
        // Skips the file header and the first four bytes of slot 1, where the category stands, to
        // reach the function number.
        s->SetCurrentPosition(4 + 4);
        std::int32_t function = 0;
        s->ReadInt32Checked(function);
        EXPECT_EQ(function, c.slots + 1);
    }
}

// Writes 610 records into 511 slots. Records 512 to 610 replace those in slots 1 to 99, so the
// oldest one left is record 100 in slot 100. Reading must start there, run to slot 511 and go on
// from slot 1, which gives 100 to 610 without a gap.
TEST(LogFile, AWrappedLogReadsFromTheOldestToTheNewest) {
    TORXMemoryFileManager files(nullptr);
    LogFixture f(files, "mem", 262'144);
    for (std::int32_t i = 1; i <= 511 + 99; ++i) f.Write(i);
    EXPECT_EQ(f.log.NextSlot(), 100);
    const auto read = f.ReadAll();
    ASSERT_EQ(read.size(), 511u);
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], static_cast<std::int32_t>(100 + i)) << i;
}

TEST(LogFile, ALogCutShortReadsOnlyWholeSlots) {
    TORXMemoryFileManager files(nullptr);
    LogFixture f(files, "mem");
    for (std::int32_t i = 1; i <= 3; ++i) f.Write(i);
    {
        auto s = files.OpenManagedFile("mem/cfg.log", false, false, false);
        // Leaves 1,128 bytes while the header still says 4. Only (1,128 - 4) / 512 = 2 whole slots
        // remain, so the reader must go by the file size as well as the header.
        s->SetSize(4 + 2 * 512 + 100);  // a torn third slot
    }
    EXPECT_EQ(f.ReadAll(), (std::vector<std::int32_t>{1, 2}));
}

TEST(LogRecord, LongTextsAreCutToTheirMaximaAndTheSlot) {
    TORXLogEvent e = FullEvent();
    // 100 characters over the maximum, so this text is cut to 300 before the room in the slot
    // matters at all.
    e.Description = std::string(400, 'x');
    std::uint8_t slot[LogSlotSize];
    e.SaveToSlot(slot);
    TORXLogEvent back;
    back.LoadFromSlot(slot);
    EXPECT_EQ(back.Description, std::string(300, 'x'));
    // 476 characters at their maxima exceed the 443 a slot has room for:
    // the IP address goes first, then part of the session description.
    EXPECT_EQ(back.IPAddress, "");
    // The texts are 476 - 443 = 33 characters too long. Dropping the IP address saves 16, and the
    // other 17 come off the 60 of the session description.
    EXPECT_EQ(back.SessionDescription, std::string(43, 's'));
    EXPECT_EQ(back.SessionName, e.SessionName);
    EXPECT_EQ(back.User, e.User);
    EXPECT_EQ(back.Build, 7);
    EXPECT_EQ(back.Version, 20500);
    EXPECT_TRUE(back.Encrypted);
    EXPECT_EQ(back.GetCategoryName(), "Warning");
    EXPECT_EQ(back.GetFunctionName(), "Execute Statement");
}

// A Warning longer than a record's description goes on in the records
// after it, under one header write; its pieces without their "(continued) "
// make the whole text. Other categories keep one record, cut at 300.
TEST(LogFile, ALongWarningIsWrittenWholeOverConsecutiveRecords) {
    std::string words;
    // Short words that each end in a space, so that a good place to break lies near the end of
    // every piece.
    for (int i = 0; words.size() < 700; ++i) words += "/data/folder-" + std::to_string(i) + " ";
    // A first record takes up to 300 characters. The "(continued) " of later ones uses 12 of their
    // 300 and leaves 288, so 900 characters need 300 + 288 + 288 + 24, four records. At 300
    // nothing spills over, at 301 one character does.
    const struct {
        std::int32_t category;
        std::string text;
        std::size_t records;
    } cases[] = {
        {lgWarning, std::string(300, 'w'), 1},
        {lgWarning, words, 3},
        {lgWarning, std::string(301, 'w'), 2},
        {lgWarning, std::string(900, 'w'), 4},
        {lgError, words, 1},
        {lgInformation, words, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        SCOPED_TRACE(c.category);
        TORXMemoryFileManager files(nullptr);
        LogFixture f(files, "mem");
        f.Write(1);
        TORXLogEvent e = FullEvent();
        e.Category = c.category;
        e.Description = c.text;
        // Goes past the fixture's Write, which would set neither the category nor the other fields
        // that the pieces must repeat.
        f.log.WriteEvent(e);
        f.Write(2);
        // One record before, one after and the pieces between them fill records + 2 slots, and the
        // header names the slot after those.
        EXPECT_EQ(HeaderOf(files, "mem/cfg.log"), static_cast<std::int32_t>(c.records) + 3);
        std::vector<TORXLogEvent> read;
        f.log.BeginRead();
        TORXLogEvent r;
        for (bool more = f.log.ReadFirstEvent(r); more; more = f.log.ReadNextEvent(r)) read.push_back(r);
        f.log.EndRead();
        ASSERT_EQ(read.size(), c.records + 2);
        EXPECT_EQ(read.front().Function, 1);
        EXPECT_EQ(read.back().Function, 2);
        std::string whole;
        for (std::size_t i = 1; i <= c.records; ++i) {
            const TORXLogEvent& piece = read[i];
            EXPECT_LE(piece.Description.size(), 300u);
            EXPECT_EQ(piece.Function, 251);
            EXPECT_EQ(piece.Category, c.category);
            EXPECT_EQ(piece.User, e.User);
            if (i == 1) {
                whole = piece.Description;
            } else {
                // Stops here on a missing prefix, as the next line cuts off its length without
                // looking.
                ASSERT_EQ(piece.Description.rfind(LogContinued, 0), 0u) << piece.Description;
                whole += piece.Description.substr(std::strlen(LogContinued));
            }
        }
        EXPECT_EQ(whole, c.category == lgWarning ? c.text : c.text.substr(0, 300));
        // Words are not split between records when a space lies near the end.
        if (c.category == lgWarning && c.text == words) {
            // Leaves out the last piece, which ends where the text ends and not at a chosen break.
            for (std::size_t i = 1; i < c.records; ++i) EXPECT_EQ(read[i].Description.back(), ' ');
        }
    }
}

TEST(LogRecord, ASlotHoldsOnlyItsOwnRecord) {
    std::uint8_t slot[LogSlotSize];
    FullEvent().SaveToSlot(slot);
    TORXLogEvent small;
    small.Description = "short";
    small.SaveToSlot(slot);
    // Zeroed before each record: nothing of the longer record remains.
    TORXMemoryStream probe;
    small.SaveToSlot(slot);
    std::uint8_t zeros[LogSlotSize] = {};
    // The parts add up to 74 bytes: 5 for "short" and 69 that each record needs for its numbers
    // and text lengths. The same 69 leave 512 - 69 = 443 characters for texts in a full slot.
    const std::size_t used = 12 + 4 + 5 + 8 + 8 + 4 + 12 + 8 + 12 + 1;
    EXPECT_EQ(std::memcmp(slot + used, zeros, LogSlotSize - used), 0);
    // A stored length that runs past the slot takes only what the slot holds.
    std::uint8_t two[2 * LogSlotSize];
    // Puts a full record right behind the damaged slot, so that reading too far would bring in its
    // letters.
    FullEvent().SaveToSlot(two + LogSlotSize);
    std::memset(two, 0, LogSlotSize);
    const std::int32_t huge = 100000;
    // Overwrites the description's length, which follows three four-byte numbers. The text starts
    // at byte 16, so at most 512 - 16 = 496 bytes belong to this slot.
    std::memcpy(two + 12, &huge, 4);
    TORXLogEvent damaged;
    damaged.LoadFromSlot(two);
    EXPECT_EQ(damaged.Description.size(), static_cast<std::size_t>(LogSlotSize - 16));
    EXPECT_EQ(damaged.Description.find('d'), std::string::npos);
}

TEST(LogRecord, CategoryNames) {
    // Numbers outside 0 to 2 give an empty name and no error.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Information"}, {1, "Warning"}, {2, "Error"}, {3, ""}, {-1, ""}};
    for (const auto& [category, name] : cases) {
        TORXLogEvent e;
        e.Category = category;
        EXPECT_EQ(e.GetCategoryName(), name);
    }
}

TEST(LogFile, AHeaderOutsideTheSlotsReadsAsOne) {
    // Two values below the first slot and two beyond the last. Used as they stand, they would
    // place the record outside the slots.
    for (std::int32_t bad : {0, -5, 2049, 0x7FFFFFFF}) {
        TORXMemoryFileManager files(nullptr);
        {
            // The file holds a header and no records; the stream is closed before the log opens
            // the file.
            auto s = files.CreateManagedFile("mem/cfg.log", false, false, false);
            s->WriteInt32Checked(bad);
        }
        LogFixture f(files, "mem");
        f.Write(7);
        EXPECT_EQ(HeaderOf(files, "mem/cfg.log"), 2) << bad;
        EXPECT_EQ(f.ReadAll(), std::vector<std::int32_t>{7}) << bad;
    }
}

TEST(LogFile, AReadOnlyLogFileRefusesRecordsWith101) {
    TempFolder folder;
    const std::string name = folder.File("cfg.log");
    { std::FILE* file = std::fopen(name.c_str(), "w"); std::fclose(file); }
    chmod(name.c_str(), 0444);
    TORXOSFileManager files(nullptr);
    LogFixture f(files, folder.Path());
    // Opening succeeds and marks only the object read-only; the error waits until a record is
    // written.
    EXPECT_TRUE(f.object.ReadOnly());
    const auto e = ErrorOf([&] { f.Write(1); });
    EXPECT_EQ(e.ErrorCode(), 101);
    EXPECT_EQ(e.ErrorMessage(), "There was an error updating the log L1 (The file is read-only)");
    // The failed write must give its locks back, or later users of the log would be shut out.
    EXPECT_EQ(f.object.HeldLocks(), 0);
}

// Needs files on disk, since another process cannot see this one's memory files. Both the
// session's own write and a header changed from outside must call the hook, while a refresh that
// finds nothing new must not.
TEST(LogFile, ARecordFromAnotherProcessReachesTheChangeHook) {
    TempFolder folder;
    TORXOSFileManager files(nullptr);
    LogFixture f(files, folder.Path());
    int changes = 0;
    f.log.SetOnChange([&](TORXLockableConfigObject&) { ++changes; });
    f.Write(1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(f.log.RefreshHeader());
    auto helper = HelperProcessPeer(folder.File("cfg.lck"));
    EXPECT_EQ(helper->Ask("open"), "2");
    // The answer is the header after the write: the fixture's record is in slot 1, the helper's
    // goes to slot 2, and 3 is next.
    EXPECT_EQ(helper->Ask("logwrite " + folder.File("cfg.log") + " 99"), "3");
    EXPECT_TRUE(f.log.RefreshHeader());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(f.ReadAll(), (std::vector<std::int32_t>{1, 99}));
}

TEST(LogFile, ALocalSessionsLogFollowsItsSettings) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    engine->Settings().SetConfigPath(folder.Path());
    engine->Settings().SetMaxLogFileSize(300'000);
    auto* session = new TestEngineSession(*engine);
    TORXConfig config;
    TestLockable logObject(TORXLockObject::Log, 1, "L1");
    TORXLockManager locks(engine->GetDiskFileManager(false), folder.File("x.lck"), &config);
    locks.Open();
    {
        // Lives in an inner block, so the log is gone before the file is measured and the session
        // deleted.
        TORXLocalLogManager log(logObject, *session, engine->GetDiskFileManager(false), locks);
        EXPECT_EQ(log.GetLogFileName(), folder.Path() + "/ORXConfig.ORXLog");
        EXPECT_EQ(log.MaxFileSize(), 300'000);
        log.Open();
        TORXLogEvent e;
        log.WriteEvent(e);
    }
    EXPECT_EQ(std::filesystem::file_size(folder.File("ORXConfig.ORXLog")), 516u);
    delete session;
}
