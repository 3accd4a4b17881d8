/*
 * Checks the configuration file and its locks from outside: sessions change users through the
 * manager, then the raw file is read back and its header decrypted, or a second session shows what
 * it sees. A saved change runs from StartUpdate through AddUser to CommitUpdate. Where another
 * process is needed, the test program starts itself again with a request in an environment
 * variable; a static initialiser finds the request, runs it and ends the process before the tests
 * start. Parent and child share the folder, and learn of each other through files in it, exit
 * codes and signals.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <thread>

#include "catalog_file_fixture.h"
#include "catalog_module_fixture.h"
#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"

extern char** environ;

using namespace halvo;
using namespace halvo::testing;

namespace {

// ---- child processes ---------------------------------------------------------------------------

constexpr const char* kChildVariable = "HALVO_CATALOG_TEST_CHILD";

// Empty parts are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty part. For
// the last part the length computed from npos is larger than the text, and substr then takes the
// rest.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

// Counts its own sleeps of 5 ms and not the clock, so the real wait can be longer than asked. It
// tells only that the file exists, not that its content is complete.
bool WaitForFile(const std::string& path, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 5) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Requests:
//   open|<folder>|<user>|<result file>: a session adds the user, opens the
//     configuration file and writes the users it then holds.
//   hold-shared|<folder>|<user>|<marker>|<release>: a session holds the
//     user shared, creates the marker and waits for the release file.
//   commit|<folder>|<user>: a session opens the file and commits the user.
//   commit-loop|<folder>: a session commits one new user after another
//     (U1, U2, ...) until it is killed.
//   commit-killed|<folder>|<step>: a session commits one new user and kills
//     its own process at the commit step.
int RunChild(const std::string& request) {
    // A request with too few parts makes at() throw, which the handler below turns into exit code
    // 2, the same code that an unknown request word gets.
    const auto parts = SplitBars(request);
    try {
        Session session(parts.at(1));
        if (parts[0] == "open") {
            // Added before the file is opened, so the process that creates the file writes its own
            // user into it. A process that finds the file already there loads it and ends up with
            // the other one's user.
            session.AddUser(parts.at(2));
            session.manager.OpenOrRefresh();
            WriteWholeFile(parts.at(3), session.UserNames());
            return 0;
        }
        if (parts[0] == "hold-shared") {
            session.manager.OpenOrRefresh();
            auto* user = static_cast<TORXUser*>(session.config.Users().FindByName(parts.at(2), true));
            session.locks.Lock(*user, ltShared, -1);
            // Written only after the lock is taken, so a parent that sees the marker can rely on
            // the lock being held. The lock is not released here; it goes when the process ends.
            // The limit of ten seconds keeps a forgotten child from staying, and exit code 3
            // reports that case.
            WriteWholeFile(parts.at(3), "held");
            return WaitForFile(parts.at(4), 10000) ? 0 : 3;
        }
        if (parts[0] == "commit-loop") {
            session.manager.OpenOrRefresh();
            for (int i = 1; i < 100000; ++i) {
                session.manager.StartUpdate();
                // The number is the user count before the addition. With the two built-in users
                // present the first name is U2, then U3, and a later child carries on from the
                // count it loads, so the names stay free of gaps.
                session.AddUser("U" + std::to_string(session.config.Users().Count()));
                session.manager.CommitUpdate();
            }
            return 0;
        }
        if (parts[0] == "commit-killed") {
            session.manager.OpenOrRefresh();
            const std::int32_t step = std::stoi(parts.at(2));
            // SIGKILL cannot be caught, so no destructor or other cleanup runs after the chosen
            // step. If the step is never reached the child returns 0, which the parent tells apart
            // from a death by signal.
            session.manager.OnCommitStep = [step](std::int32_t reached) {
                if (reached == step) ::raise(SIGKILL);
            };
            session.manager.StartUpdate();
            session.AddUser("U" + std::to_string(session.config.Users().Count()));
            session.manager.CommitUpdate();
            return 0;
        }
        if (parts[0] == "commit") {
            session.manager.OpenOrRefresh();
            session.manager.StartUpdate();
            session.AddUser(parts.at(2));
            session.manager.CommitUpdate();
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 2;
    }
    return 2;
}

// Runs during static initialisation, before main, so a child never gets as far as the tests, and
// _Exit skips the static destructors. The std::string constants defined further down are not yet
// built at that moment, so RunChild must not use them. Without the variable this is just 0 and the
// tests run as usual.
const int kChildHook = [] {
    if (const char* request = std::getenv(kChildVariable)) std::_Exit(RunChild(request));
    return 0;
}();

// Starts the running program again through /proc/self/exe, which ties these tests to Linux. The
// child's environment holds the request variable and nothing else from the parent. A failed start
// gives -1.
pid_t StartChild(const std::string& request) {
    const std::string variable = std::string(kChildVariable) + "=" + request;
    char* argv[] = {const_cast<char*>("catalog-child"), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp) != 0) return -1;
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    // The pid is checked first because waitpid takes -1 as "any child" and would collect the wrong
    // one after a failed start. A child ended by a signal also gives -1, so a test that expects
    // such a death calls waitpid itself.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ---- header bytes --------------------------------------------------------------------------------

// MD5 digests computed with Python's hashlib.
const std::string kDefaultSignatureMD5 = "ee6867d58e4c771b3fc8a44dc72507cb";  // qox_lantworbs
const std::string kDefaultPasswordMD5 = "d9d284ed71ea5ddc1647380e05857ae4";   // quorblimpsy

// High half of the byte first, in lower case, to match the digest constants: 0xA5 becomes "a5".
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Two digits make one byte, so the 32 characters of a digest become 16 bytes. A single digit left
// at the end is dropped.
TORXBytes FromHex(const std::string& hex) {
    TORXBytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The plain header of a file encrypted with the default password.
std::string PlainHeader(const std::string& file) {
    // Needs a file of at least 56 bytes: the number of blocks is fixed, 56 / 8 = 7, whatever the
    // string really holds.
    std::string header = file.substr(0, kObjFileHeaderSize);
    TORXBlowfish cipher;
    // The key is the 16 raw bytes of the digest, not its 32 hex characters.
    cipher.SetKey(FromHex(kDefaultPasswordMD5));
    cipher.DecryptBlocksCBC(reinterpret_cast<std::uint8_t*>(header.data()), kObjFileHeaderSize / 8);
    return header;
}

// Takes the header by value, so the caller keeps its plain copy while this one is encrypted in
// place. It must be the exact inverse of PlainHeader, or files put together by the tests would be
// refused.
std::string EncryptedHeader(std::string header) {
    TORXBlowfish cipher;
    cipher.SetKey(FromHex(kDefaultPasswordMD5));
    cipher.EncryptBlocksCBC(reinterpret_cast<std::uint8_t*>(header.data()), kObjFileHeaderSize / 8);
    return header;
}

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
    std::int32_t value = 0;
    // The fields lie at odd offsets such as 37 and 45, so the value is copied out and not read
    // through a cast pointer. The caller must make sure that four bytes follow the offset.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Overwrites four bytes in place and never lengthens the string, so the field must already exist.
void SetInt32At(std::string& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

using FileBase = FileFixture;

TEST_F(FileBase, ANewFileHoldsTheEncryptedHeaderAndPaddedContent) {
    {
        Session session(Folder());
        session.manager.OpenOrRefresh();
        EXPECT_EQ(session.manager.UpdateCounter(), 1);
    }
    const std::string file = ReadWholeFile(Path(kConfigFileName));
    ASSERT_GE(file.size(), 56u);
    const std::string header = PlainHeader(file);
    // Layout of the 56 bytes as checked here: signature 0 to 15, character set 16 to 19, encrypted
    // flag 20, password digest 21 to 36, update counter 37 to 40, reserved 41 to 44, content
    // length 45 to 48, and zeros from 49 to 55.
    const std::int32_t contentLength = Int32At(header, 45);
    EXPECT_EQ(file.size(), 56u + static_cast<std::size_t>(contentLength));
    // Blowfish works on blocks of 8 bytes, so the content is padded up to a multiple of 8.
    EXPECT_EQ(contentLength % 8, 0);
    EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(header.data()), 16), kDefaultSignatureMD5);
    EXPECT_EQ(Int32At(header, 16), 0) << "character set";
    EXPECT_EQ(header[20], 1) << "encrypted";
    EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(header.data()) + 21, 16), kDefaultPasswordMD5);
    EXPECT_EQ(Int32At(header, 37), 1) << "update counter";
    EXPECT_EQ(Int32At(header, 41), 0) << "reserved";
    EXPECT_EQ(header.substr(49), std::string(7, '\0'));
}

TEST_F(FileBase, CommitsRaiseTheCounterOnlyWhenSomethingChanged) {
    Session session(Folder());
    session.manager.OpenOrRefresh();
    session.manager.StartUpdate();
    session.AddUser("Ann");
    session.manager.CommitUpdate();
    // Creating the file gave it counter 1, so the first commit with a change makes it 2.
    EXPECT_EQ(Int32At(PlainHeader(ReadWholeFile(Path(kConfigFileName))), 37), 2);
    const std::string before = ReadWholeFile(Path(kConfigFileName));
    session.manager.StartUpdate();
    session.manager.CommitUpdate();
    EXPECT_EQ(ReadWholeFile(Path(kConfigFileName)), before) << "a commit without changes writes nothing";
    EXPECT_EQ(ReadWholeFile(Path(kBackupFileName)).size() > 56, true) << "the previous state is kept";

    // The counter of a file written 2147483647 times wraps to 1.
    std::string file = before;
    std::string header = PlainHeader(file);
    // The largest 32-bit value, to which 1 cannot be added. The counter is expected to go on at 1,
    // not at 0 or a negative number.
    SetInt32At(header, 37, 2147483647);
    // Only the header is decrypted, changed and encrypted again; the content bytes are carried
    // over as they are.
    WriteWholeFile(Path(kConfigFileName), EncryptedHeader(header) + file.substr(56));
    session.manager.StartUpdate();
    session.AddUser("Bob");
    session.manager.CommitUpdate();
    // The session itself last knew counter 2. Reaching 1 and not 3 shows that the update counted
    // on from the number in the file.
    EXPECT_EQ(Int32At(PlainHeader(ReadWholeFile(Path(kConfigFileName))), 37), 1);
    EXPECT_EQ(session.manager.UpdateCounter(), 1);
}

TEST_F(FileBase, HeadersOfAnotherEngineAreRefused) {
    { Session creator(Folder(), "Main", "another signature"); creator.manager.OpenOrRefresh(); }
    struct Case {
        std::string signature;
        std::string password;
        std::string text;
    } cases[] = {
        {"", "", "The signature does not match the default or current engine signature"},
        {"", "other password",
         "The encryption password does not match the default or current engine encryption "
         "password, which may be caused by the character set not matching the character set in "
         "use by the engine"},
    };
    for (const auto& c : cases) {
        Session session(Folder(), "Main", c.signature, c.password);
        auto [code, message] = EngineErrorOf([&] { session.manager.OpenOrRefresh(); });
        EXPECT_EQ(code, 100);
        if (c.password.empty()) {
            EXPECT_EQ(message, "There is an error in the metadata for the configuration Main (" + c.text + ")");
        } else {
            // Decrypted with another key the header is noise: either text
            // names the mismatch.
            EXPECT_TRUE(message.find(c.text) != std::string::npos ||
                        message.find("encryption status") != std::string::npos)
                << message;
        }
        EXPECT_EQ(session.manager.FileStream(), nullptr) << "a refused file is closed again";
    }
    // A file written under the default signature opens under any current one.
    std::filesystem::remove(Path(kConfigFileName));
    { Session creator(Folder()); creator.manager.OpenOrRefresh(); }
    Session session(Folder(), "Main", "a current signature");
    EXPECT_NO_THROW(session.manager.OpenOrRefresh());
}

TEST_F(FileBase, AReadOnlyFileGivesAReadOnlyRoot) {
    { Session creator(Folder()); creator.manager.OpenOrRefresh(); }
    ::chmod(Path(kConfigFileName).c_str(), 0444);
    Session session(Folder());
    session.manager.OpenOrRefresh();
    EXPECT_TRUE(session.config.ReadOnly());
    // The refusal comes at the start of the update, before a caller could make changes that cannot
    // be saved.
    auto [code, message] = EngineErrorOf([&] { session.manager.StartUpdate(); });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(message, "There was an error updating the configuration Main (The file is read-only)");
}

TEST_F(FileBase, AnotherSessionsCommitReloadsOnceAndCancelKeepsObjects) {
    Session a(Folder());
    a.manager.OpenOrRefresh();
    a.manager.StartUpdate();
    // Kept to compare addresses later: a reload must refresh this very object, since callers may
    // still hold references to it.
    TORXUser& ann = a.AddUser("Ann");
    a.manager.CommitUpdate();
    Session b(Folder());
    b.manager.OpenOrRefresh();
    b.manager.StartUpdate();
    b.AddUser("Bob");
    b.manager.CommitUpdate();

    // Taken after the other session has committed, so the difference counts just the reloads
    // caused by the two reads below.
    const int loads = a.loads;
    a.manager.StartRead();
    a.manager.StartRead();
    EXPECT_EQ(a.loads, loads + 1) << "one reload, none for the nested read";
    a.manager.FinishRead();
    a.manager.FinishRead();
    EXPECT_EQ(a.UserNames(), "Ann,Bob");
    EXPECT_EQ(a.config.Users().FindByName("Ann"), &ann) << "the reload keeps the objects";

    // The rename happens only in memory, and cancelling has to bring the old name back into the
    // same object, not put a new user in its place.
    a.manager.StartUpdate();
    ann.SetName("Anne");
    a.manager.CancelUpdate();
    EXPECT_EQ(a.config.Users().FindByName("Ann"), &ann);
    EXPECT_EQ(ann.Name(), "Ann");

    // Another process commits too.
    EXPECT_EQ(WaitChild(StartChild("commit|" + Folder() + "|Cid")), 0);
    a.manager.StartRead();
    a.manager.FinishRead();
    EXPECT_EQ(a.UserNames(), "Ann,Bob,Cid");
}

TEST_F(FileBase, AReadInsideAnUpdateKeepsTheUpdatesChanges) {
    Session session(Folder());
    session.manager.OpenOrRefresh();
    session.manager.StartUpdate();
    session.AddUser("Ann");
    // A reload at this point would throw away Ann, who is not in the file yet. The session opened
    // afterwards reads the file and shows that she was saved.
    session.manager.StartRead();
    session.manager.FinishRead();
    session.manager.CommitUpdate();
    Session other(Folder());
    other.manager.OpenOrRefresh();
    EXPECT_EQ(other.UserNames(), "Ann");
}

TEST_F(FileBase, TwoProcessesOpeningAMissingFileCreateItOnce) {
    // Both children are started before either is waited for, so their openings can overlap. Which
    // one creates the file is left open; the test asks only that both end with the same user.
    const pid_t first = StartChild("open|" + Folder() + "|First|" + Path("first.txt"));
    const pid_t second = StartChild("open|" + Folder() + "|Second|" + Path("second.txt"));
    EXPECT_EQ(WaitChild(first), 0);
    EXPECT_EQ(WaitChild(second), 0);
    const std::string seenFirst = ReadWholeFile(Path("first.txt"));
    const std::string seenSecond = ReadWholeFile(Path("second.txt"));
    EXPECT_TRUE(seenFirst == "First" || seenFirst == "Second") << seenFirst;
    EXPECT_EQ(seenFirst, seenSecond) << "the second process loaded the file the first created";
    // A further commit on top of the creation would have raised the counter to 2.
    EXPECT_EQ(Int32At(PlainHeader(ReadWholeFile(Path(kConfigFileName))), 37), 1);
}

// ---- crash safety ----------------------------------------------------------------------------

TEST_F(FileBase, ADamagedFileIsReplacedByASoundBackup) {
    {
        Session session(Folder());
        session.manager.OpenOrRefresh();
        session.manager.StartUpdate();
        session.AddUser("Ann");
        session.manager.CommitUpdate();  // the backup holds the first state
        session.manager.StartUpdate();
        session.AddUser("Bob");
        session.manager.CommitUpdate();  // the backup now holds Ann
    }
    // The backup is one commit behind the file: it holds Ann, while the file holds Ann and Bob.
    // Finding Ann alone in the cases below therefore proves that the backup was loaded.
    const std::string backup = ReadWholeFile(Path(kBackupFileName));
    const std::string good = ReadWholeFile(Path(kConfigFileName));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        // A crash after the content was cut: the old header, no content.
        {"cut content", good.substr(0, 56)},
        {"shorter than a header", good.substr(0, 20)},
        {"content cut short", good.substr(0, good.size() - 8)},
        {"noise after the objects", good + std::string(16, 'x')},
    };
    for (const auto& c : cases) {
        // Both files are written anew for each case, because the recovery in the round before has
        // replaced the configuration file.
        WriteWholeFile(Path(kConfigFileName), c.bytes);
        WriteWholeFile(Path(kBackupFileName), backup);
        Session session(Folder());
        EXPECT_NO_THROW(session.manager.OpenOrRefresh()) << c.what;
        EXPECT_EQ(session.UserNames(), "Ann") << c.what;
        EXPECT_EQ(ReadWholeFile(Path(kConfigFileName)), backup) << c.what;
    }
    // Without a sound backup the file is reported corrupt.
    WriteWholeFile(Path(kConfigFileName), good.substr(0, 56));
    // 60 bytes are a whole header and only 4 bytes of content, so the backup fails as well and
    // there is nothing left to recover from.
    WriteWholeFile(Path(kBackupFileName), backup.substr(0, 60));
    Session session(Folder());
    auto [code, message] = EngineErrorOf([&] { session.manager.OpenOrRefresh(); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(message.rfind("The configuration Main is corrupt (", 0), 0u) << message;
}

// The update counter of the file, or -1 while its header cannot be read.
std::int32_t CounterOf(const std::string& path) {
    // The file may be polled while another process is in the middle of a commit and has cut it.
    // The -1 keeps such a moment from passing for a real counter.
    const std::string file = ReadWholeFile(path);
    return file.size() < 56 ? -1 : Int32At(PlainHeader(file), 37);
}

TEST_F(FileBase, AProcessKilledWhileCommittingLeavesALoadableFile) {
    { Session creator(Folder()); creator.manager.OpenOrRefresh(); }
    std::int32_t users = 2;  // System and HalvoAdmin
    // Each child is killed once it has committed a few times, at a moment
    // that moves through its commit.
    for (int delay : {0, 1, 2, 3, 5, 7, 0, 1, 2, 4}) {
        const std::int32_t start = CounterOf(Path(kConfigFileName));
        const pid_t child = StartChild("commit-loop|" + Folder());
        // Must stop the test here: given -1, kill would signal every process the user is allowed
        // to signal.
        ASSERT_GT(child, 0);
        // Waits for three more commits, for example from counter 4 until 7, and gives up after
        // about 5000 polls of 1 ms, so a stuck child cannot hang the test.
        for (int waited = 0; waited < 5000; ++waited) {
            const std::int32_t counter = CounterOf(Path(kConfigFileName));
            if (counter >= start + 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Moves the kill in steps of 300 microseconds: a delay of 7 means 2.1 ms after the third
        // commit was seen.
        std::this_thread::sleep_for(std::chrono::microseconds(delay * 300));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        Session session(Folder());
        ASSERT_NO_THROW(session.manager.OpenOrRefresh()) << "killed " << delay;
        // The users after the two built-in ones are U2, U3, ... without a
        // gap: each commit is whole or absent.
        const std::int32_t count = session.config.Users().Count();
        for (std::int32_t i = 2; i < count; ++i)
            ASSERT_EQ(session.config.Users().Item(i)->Name(), "U" + std::to_string(i));
        // In the first round users is 2, so at least 4 must be there. The count is then carried
        // into the next round, which also exposes a loss of users saved in earlier rounds.
        EXPECT_GE(count, users + 2) << "the commits the child finished stay";
        users = count;
    }
}

TEST_F(FileBase, AProcessKilledAtEachStepOfACommitLeavesTheOldOrTheNewState) {
    {
        // The extra commit gives the file a previous state, so a backup already exists when the
        // first child is killed.
        Session creator(Folder());
        creator.manager.OpenOrRefresh();
        creator.manager.StartUpdate();
        creator.AddUser("U2");
        creator.manager.CommitUpdate();
    }
    // Writing the header is the last of these steps, and only after it must the new user be there.
    struct Case {
        std::int32_t step;
        bool committed;
    } cases[] = {
        {kCommitStepBackedUp, false},
        {kCommitStepFileCut, false},
        {kCommitStepContentWritten, false},
        {kCommitStepHeaderWritten, true},
    };
    std::int32_t users = 3;  // System, HalvoAdmin and U2
    for (const auto& c : cases) {
        const pid_t child = StartChild("commit-killed|" + Folder() + "|" + std::to_string(c.step));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended by itself never reached the step, and the case would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped at step " << c.step;
        Session session(Folder());
        ASSERT_NO_THROW(session.manager.OpenOrRefresh()) << "step " << c.step;
        if (c.committed) ++users;
        const std::int32_t count = session.config.Users().Count();
        // The content written under the old header is whole: the file then
        // holds the new state, which is as good as the old one.
        if (c.step == kCommitStepContentWritten && count == users + 1) ++users;
        // Starting from 3, the first two kills leave 3 users, the third leaves 3 or 4, and the
        // last adds one to whatever the third left.
        EXPECT_EQ(count, users) << "step " << c.step;
        for (std::int32_t i = 2; i < count; ++i)
            EXPECT_EQ(session.config.Users().Item(i)->Name(), "U" + std::to_string(i));
    }
}

TEST_F(FileBase, NothingIsCommittedOverARootThatDidNotLoad) {
    Session session(Folder());
    session.manager.OpenOrRefresh();
    session.manager.StartUpdate();
    session.AddUser("Ann");
    session.manager.CommitUpdate();
    // Without this the damage below would be repaired from the backup and no error would appear.
    std::filesystem::remove(Path(kBackupFileName));
    // Damage the content under an unchanged header.
    std::string file = ReadWholeFile(Path(kConfigFileName));
    std::string garbage = file;
    // Starts at 56 to spare the header. The value changes with the position, for example 0x9D at
    // 56, so the content is overwritten with varying bytes.
    for (std::size_t i = 56; i < garbage.size(); ++i) garbage[i] = static_cast<char>(0xA5 ^ i);
    WriteWholeFile(Path(kConfigFileName), garbage);

    // Succeeds because the header, and with it the counter, is unchanged, so nothing calls for a
    // reload and the damage stays unnoticed.
    session.manager.StartUpdate();
    session.AddUser("Bob");
    // Undoing Bob means reading the file again, and this is where the damage comes to light. The
    // update must be closed even though the call throws.
    auto [code, message] = EngineErrorOf([&] { session.manager.CancelUpdate(); });
    EXPECT_EQ(code, 601) << message;
    EXPECT_FALSE(session.manager.UpdateOpen());
    EXPECT_TRUE(session.manager.RootDamaged());
    // The damaged mark forces another read although the counter still matches, so a half-loaded
    // root is never the base of a commit. The last check confirms that the file was left alone.
    std::tie(code, message) = EngineErrorOf([&] { session.manager.StartUpdate(); });
    EXPECT_EQ(code, 601) << "the damaged root is read again, not updated: " << message;
    EXPECT_EQ(ReadWholeFile(Path(kConfigFileName)), garbage);
}

TEST_F(FileBase, RemoveFileReportsTheErrorsItIgnores) {
    Session session(Folder());
    session.manager.OpenOrRefresh();
    std::vector<std::string> logged;
    session.manager.OnLogError = [&](const std::string& text) { logged.push_back(text); };
    session.manager.RemoveFile();
    EXPECT_FALSE(std::filesystem::exists(Path(kConfigFileName)));
    EXPECT_TRUE(logged.empty());
    session.manager.RemoveFile();  // nothing left to delete
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("halvo.cfg"), std::string::npos) << logged[0];
}

// ---- locks ---------------------------------------------------------------------------------

using Locks = FileFixture;

TEST_F(Locks, SessionsTakeSlotsAndSharedHoldersKeepOthersOut) {
    Session a(Folder(), "");
    a.manager.OpenOrRefresh();
    a.manager.StartUpdate();
    a.AddUser("U");
    a.manager.CommitUpdate();
    Session b(Folder(), "");
    b.manager.OpenOrRefresh();
    EXPECT_EQ(a.locks.SessionSlot(), 1);
    EXPECT_EQ(b.locks.SessionSlot(), 2);
    // Each session has its own object for the same user, so a conflict between the two can only
    // show through the lock they share, not through the objects.
    auto& userA = *static_cast<TORXUser*>(a.config.Users().FindByName("U", true));
    auto& userB = *static_cast<TORXUser*>(b.config.Users().FindByName("U", true));
    EXPECT_TRUE(a.locks.Lock(userA, ltShared, -1));
    // False means that the session already holds the lock. A lock that cannot be had is reported
    // by an exception instead, as with code 300 below.
    EXPECT_FALSE(a.locks.Lock(userA, ltShared, -1)) << "already held";
    EXPECT_TRUE(b.locks.Lock(userB, ltShared, -1)) << "two sessions share";
    b.locks.Unlock(userB, ltShared);

    const auto start = std::chrono::steady_clock::now();
    auto [code, message] = EngineErrorOf([&] { b.locks.Lock(userB, ltExclusive, -1); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 300);
    EXPECT_EQ(message, "Cannot lock the user U for exclusive access");
    // 256 tries have 255 pauses between them, so at least 255 * 3 = 765 ms must pass.
    EXPECT_GE(elapsed, std::chrono::milliseconds(255 * 3)) << "256 tries 3 ms apart";
    EXPECT_FALSE(userB.HoldsLock(ltExclusive));
    a.locks.Unlock(userA, ltShared);
    EXPECT_TRUE(b.locks.Lock(userB, ltExclusive, -1));
    b.locks.Unlock(userB, ltExclusive);
}

TEST_F(Locks, AnotherProcessHoldingSharedKeepsExclusiveOut) {
    {
        Session a(Folder(), "");
        a.manager.OpenOrRefresh();
        a.manager.StartUpdate();
        a.AddUser("U");
        a.manager.CommitUpdate();
    }
    const pid_t child = StartChild("hold-shared|" + Folder() + "|U|" + Path("held") + "|" + Path("release"));
    // Trying the exclusive lock before the marker exists could succeed, because the child may not
    // hold its lock yet.
    ASSERT_TRUE(WaitForFile(Path("held"), 10000));
    Session b(Folder(), "");
    b.manager.OpenOrRefresh();
    auto& user = *static_cast<TORXUser*>(b.config.Users().FindByName("U", true));
    auto [code, message] = EngineErrorOf([&] { b.locks.Lock(user, ltExclusive, -1); });
    EXPECT_EQ(code, 300);
    EXPECT_EQ(message, "Cannot lock the user U for exclusive access");
    WriteWholeFile(Path("release"), "go");
    // Waits for the end of the child, since its lock goes with the process. Exit code 0 also
    // confirms that it saw the release file in time.
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(b.locks.Lock(user, ltExclusive, -1)) << "the ended process's lock is gone";
    b.locks.Unlock(user, ltExclusive);
}

TEST_F(Locks, ReadOnlyAndTemporaryObjectsAreNeverLocked) {
    Session a(Folder(), "");
    Session b(Folder(), "");
    a.manager.OpenOrRefresh();
    b.manager.OpenOrRefresh();
    TORXUser& temporary = a.AddUser("T");
    temporary.SetTemporary(true);
    TORXUser& mirror = b.AddUser("T");  // same lock number, another session
    EXPECT_TRUE(b.locks.Lock(mirror, ltExclusive, -1));
    EXPECT_TRUE(a.locks.Lock(temporary, ltExclusive, -1)) << "a temporary object takes no range";
    a.locks.Unlock(temporary, ltExclusive);
    b.locks.Unlock(mirror, ltExclusive);

    a.config.SetReadOnly(true);
    struct Case {
        std::uint8_t type;
        bool taken;
    } cases[] = {{ltRead, false}, {ltWrite, false}, {ltTransaction, false}};
    for (const auto& c : cases) {
        // Under a read-only root these locks are turned down with false, not with an exception,
        // and they leave neither a held lock nor a use count that would need an unlock.
        EXPECT_EQ(a.locks.Lock(a.config, c.type, -1), c.taken) << LockTypeName(c.type);
        EXPECT_EQ(a.config.HeldLocks(), 0);
        EXPECT_EQ(a.config.UseCount(), 0);
    }
    // Under a read-only configuration even a user's exclusive lock is free.
    TORXUser& user = a.AddUser("U");
    TORXUser& other = b.AddUser("U");
    // In a writable configuration this shared lock would keep the exclusive one below out.
    EXPECT_TRUE(b.locks.Lock(other, ltShared, -1));
    EXPECT_TRUE(a.locks.Lock(user, ltExclusive, -1));
    a.locks.Unlock(user, ltExclusive);
    b.locks.Unlock(other, ltShared);
}

TEST_F(Locks, NestedTransactionsKeepTheirRangeUntilTheOutermostUnlock) {
    Session a(Folder(), "");
    Session b(Folder(), "");
    a.manager.OpenOrRefresh();
    b.manager.OpenOrRefresh();
    TORXConfig& root = a.config;
    EXPECT_TRUE(a.locks.Lock(root, ltTransaction, -1));
    // False only says that no new range was taken; the use count still rises to 2, so this call
    // needs its own Unlock. The write lock tried next does not raise the count.
    EXPECT_FALSE(a.locks.Lock(root, ltTransaction, -1));
    EXPECT_EQ(root.UseCount(), 2);
    EXPECT_FALSE(a.locks.Lock(root, ltWrite, -1)) << "no write lock inside a nested transaction";
    a.locks.Unlock(root, ltTransaction);
    EXPECT_EQ(root.UseCount(), 1);
    EXPECT_TRUE(root.HoldsLock(ltTransaction));
    auto [code, message] = EngineErrorOf([&] { b.locks.Lock(b.config, ltTransaction, 30); });
    EXPECT_EQ(code, 300) << "the range is still held";
    EXPECT_EQ(b.config.UseCount(), 0);
    EXPECT_FALSE(a.locks.Lock(root, ltTransaction, -1)) << "the nested lock still sees it held";
    // The nested lock just above raised the count from 1 to 2 again, so two unlocks are needed,
    // and only the second gives the range up for the other session.
    a.locks.Unlock(root, ltTransaction);
    a.locks.Unlock(root, ltTransaction);
    EXPECT_EQ(root.UseCount(), 0);
    EXPECT_FALSE(root.HoldsLock(ltTransaction));
    EXPECT_TRUE(b.locks.Lock(b.config, ltTransaction, -1));
    b.locks.Unlock(b.config, ltTransaction);
}

}  // namespace
