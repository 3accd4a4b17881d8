/*
 * Exercises a file manager and its streams against real files in a fresh temporary folder,
 * covering shared and exclusive opens, byte-range locks, renames, deletes, folders and listings.
 * Cross-process checks go through SpawnChild, which starts this same program with a request in an
 * environment variable. The disabled FileManagerChild test picks the request up, ActAsChild
 * carries it out, and the result returns as the exit code. The child has to be a new program
 * because the parent's open files and locks must count as somebody else's. Most tests depend on
 * stream lifetime, so inner blocks and reset() calls mark where a file is closed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orxdatetime.h"
#include "orxosfilemgr.h"
#include "orxstring.h"

extern char** environ;

using namespace halvo;

namespace {

// Carries the request from SpawnChild to the child test. When it is unset, the child test does
// nothing, even in a run that includes disabled tests.
constexpr const char* kChildVariable = "HALVO_FILEMGR_TEST_CHILD";

// A manager whose files are the engine's alone: locks use the in-process
// list and file objects stay listed.
class ExclusiveOSFileManager : public TORXOSFileManager {
public:
    using TORXOSFileManager::TORXOSFileManager;
    // This override alone makes opens exclusive: a file opened with all its flags false still
    // reports Exclusive() as true.
    bool UsesExclusiveAccess() const override { return true; }
};

// Runs the call and returns the message of the engine error it throws, checking the error code on
// the way. An empty result means nothing was thrown; exceptions of other types pass through to the
// test.
template <typename F>
std::string FileErrorOf(F&& call) {
    try {
        call();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), errc::FileManager);
        return e.ErrorMessage();
    }
    return {};
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Runs this test program anew (its own descriptors, not a fork) to act as
// another process on a file: "open|0|<path>" opens it, "lock|<offset>|<path>"
// opens it and locks one byte. Exit code 0: done; 1: refused as expected
// ("Cannot open file ..." or a refused lock); 2: anything else.
int SpawnChild(const std::string& request) {
    std::vector<std::string> env;
    // Copies the parent's whole environment, so the child runs under the same settings plus the
    // request.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + request);
    std::vector<char*> envp;
    // The pointers refer into the strings of env, so they are taken only after its last push_back;
    // a later one could reallocate and leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "foundation-child";
    std::string arg1 = "--gtest_also_run_disabled_tests";
    // The filter picks the one child test, and the flag before it is needed because that test is
    // disabled.
    std::string arg2 = "--gtest_filter=FileManagerChild.DISABLED_Act";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, so its test banner doesn't mix with the
    // parent's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. The -1 lies outside the child's codes 0 to 2,
    // so a failed start can't pass for either "done" or "refused".
    if (rc != 0) return -1;
    int status = 0;
    // Waiting for the exit means that whatever the child opened or locked is released before the
    // parent goes on. A child killed by a signal also gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Splits the request at its first two bars and maps the outcome to an exit code. For
// "lock|109|/tmp/x" the bars are at 4 and 8, so the operation is "lock", the offset 109 and the
// path the rest, which may itself contain bars.
int ActAsChild(const std::string& request) {
    const auto bar1 = request.find('|');
    const auto bar2 = request.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) return 2;
    const std::string op = request.substr(0, bar1);
    std::int64_t offset = 0;
    std::from_chars(request.data() + bar1 + 1, request.data() + bar2, offset);
    const std::string path = request.substr(bar2 + 1);
    TORXOSFileManager manager(nullptr);
    try {
        auto stream = manager.OpenManagedFile(path, false, false, false);
        if (op == "open") return 0;
        if (op == "lock") return stream->SetRangeLock(true, offset, 1) ? 0 : 1;
    } catch (const EORXException& e) {
        // Only a failed open of this very path counts as the expected refusal. Any other engine
        // error gives 2, so it can't satisfy a test that waits for 1.
        return StartsWith(e.ErrorMessage(), "File manager error (Cannot open file " + path +
                                                " (OS Error: ")
                   ? 1
                   : 2;
    }
    return 2;
}

class OSFileManager : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = std::filesystem::temp_directory_path() / "halvo-filemgr-XXXXXX";
        // mkdtemp overwrites the X's in place, so templ holds the real folder name only after this
        // call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Has no trailing separator; Path() and the tests that build names by hand add their own.
    std::string dir_;
};

}  // namespace

// The other process's side of the cross-process tests; runs only when the
// tests start this program as that process.
TEST(FileManagerChild, DISABLED_Act) {
    // _Exit ends the process at once, so the exit code is ActAsChild's result and not the test
    // framework's.
    if (const char* request = std::getenv(kChildVariable)) std::_Exit(ActAsChild(request));
}

TEST_F(OSFileManager, StreamsReadWriteAndShareThePosition) {
    TORXOSFileManager manager(nullptr);
    const std::string name = dir_ + "\\data.dat";  // "\" separates as "/" does
    auto a = manager.CreateManagedFile(name, false, false, false);
    auto b = manager.OpenManagedFile(name, false, false, false);
    EXPECT_EQ(a->WriteFromBuffer("hello world", 11), 11);
    EXPECT_EQ(b->GetCurrentPosition(), 11);  // one descriptor, one position
    // Seeks to byte 6 from the start through b, and the read through a then begins there. Of the
    // 11 bytes 5 are left, so a request for 8 returns 5.
    b->Seek(0, 6);
    char buf[8] = {};
    EXPECT_EQ(a->ReadIntoBuffer(buf, 8), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(a->GetSize(), 11);
    a->SetSize(5);
    EXPECT_EQ(b->GetSize(), 5);
    a->FlushFile();
    const std::int64_t now = CurrentTimestamp(false);
    EXPECT_LE(std::abs(a->GetFileModifiedTime() - now), 5'000);
    EXPECT_NE(a->GetFileCreatedTime(), 0);
    EXPECT_FALSE(a->IsFileReadOnly());
    // Both streams have to go before the count can fall to 0, as they share one file object.
    a.reset();
    b.reset();
    EXPECT_EQ(manager.FileCount(), 0);  // shared managers drop closed files
    struct stat st {};
    ASSERT_EQ(stat(Path("data.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_LE(std::abs(manager.GetFileModifiedTime(name) - now), 5'000);
    EXPECT_EQ(manager.GetFileModifiedTime(Path("none")), 0);

    // A missing name is found ignoring case.
    auto again = manager.OpenManagedFile(Path("DATA.Dat"), false, false, false);
    EXPECT_EQ(again->GetSize(), 5);
    EXPECT_TRUE(manager.ManagedFileExists(Path("Data.DAT")));
    EXPECT_FALSE(manager.ManagedFileExists(Path("other.dat")));
}

TEST_F(OSFileManager, OpenFailuresAndReadOnlyFiles) {
    TORXOSFileManager manager(nullptr);
    const std::string missing = Path("missing.dat");
    EXPECT_EQ(FileErrorOf([&] { manager.OpenManagedFile(missing, false, false, false); }),
              "File manager error (Cannot open file " + missing +
                  " (OS Error: No such file or directory))");
    // A failed open must leave no entry behind in the manager's list.
    EXPECT_EQ(manager.FileCount(), 0);

    { auto s = manager.CreateManagedFile(Path("ro.dat"), false, false, false); }
    // The creating stream is closed by now, so the open below starts from the new mode and not
    // from a file object that is already writable.
    ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0400), 0);
    auto s = manager.OpenManagedFile(Path("ro.dat"), false, false, false);
    EXPECT_TRUE(s->IsFileReadOnly());
    EXPECT_TRUE(s->ReadOnly());
    EXPECT_EQ(s->WriteFromBuffer("x", 1), -1);  // no write bit: opened for reading
}

TEST_F(OSFileManager, ExclusiveOpensShutOutOtherOpensAndProcesses) {
    TORXOSFileManager shared(nullptr);
    const std::string name = Path("x.dat");
    {
        auto a = shared.CreateManagedFile(name, false, false, false);
        auto b = shared.OpenManagedFile(name, false, false, false);
        // Within one manager, a file already open in shared mode refuses an exclusive open with
        // "Access denied". The refusals further down, across managers, carry an OS error instead.
        EXPECT_EQ(FileErrorOf([&] { shared.OpenManagedFile(name, true, false, false); }),
                  "File manager error (Access denied to the file " + name + ")");
        EXPECT_EQ(SpawnChild("open|0|" + name), 0);
    }
    // Both shared streams are closed at this point; the exclusive open needs the file to itself.
    ExclusiveOSFileManager exclusive(nullptr);
    auto held = exclusive.OpenManagedFile(name, false, false, false);
    EXPECT_TRUE(held->Exclusive());
    EXPECT_EQ(SpawnChild("open|0|" + name), 1);
    // Another manager of this process is refused the same way.
    EXPECT_TRUE(StartsWith(FileErrorOf([&] { shared.OpenManagedFile(name, false, false, false); }),
                           "File manager error (Cannot open file " + name + " (OS Error: "));
    EXPECT_TRUE(StartsWith(FileErrorOf([&] { shared.CreateManagedFile(name, false, false, false); }),
                           "File manager error (Cannot create file " + name + " (OS Error: "));
    EXPECT_EQ(held->GetSize(), 0);
    held->WriteFromBuffer("abc", 3);
    held.reset();
    EXPECT_EQ(exclusive.FileCount(), 1);  // kept: the engine has the files to itself
    // The exclusion ends with the stream, even though the manager still lists the file.
    EXPECT_EQ(SpawnChild("open|0|" + name), 0);
}

TEST_F(OSFileManager, ExclusivePathLocksUseTheInProcessList) {
    ExclusiveOSFileManager manager(nullptr);
    auto s1 = manager.CreateManagedFile(Path("l.dat"), false, false, false);
    auto s2 = manager.OpenManagedFile(Path("l.dat"), false, false, false);
    EXPECT_TRUE(s1->SetRangeLock(true, 100, 10));
    // The first lock covers bytes 100 to 109, so a range starting at 109 overlaps by one byte,
    // while one starting at 110 only touches it.
    EXPECT_FALSE(s2->SetRangeLock(true, 109, 5));
    EXPECT_TRUE(s2->SetRangeLock(true, 110, 5));
    EXPECT_TRUE(s1->SetRangeLock(false, 100, 1));  // found by its start
    // Succeeds only if the unlock above, given length 1, released all ten bytes.
    EXPECT_TRUE(s2->SetRangeLock(true, 100, 10));
}

TEST_F(OSFileManager, SharedPathLocksExcludeStreamsOpensAndProcesses) {
    TORXOSFileManager manager(nullptr);
    TORXOSFileManager other(nullptr);
    const std::string name = Path("rows.dat");
    auto s1 = manager.CreateManagedFile(name, false, false, false);
    auto s2 = manager.OpenManagedFile(name, false, false, false);
    auto s3 = other.OpenManagedFile(name, false, false, false);
    // Above 2,147,483,647, so an offset cut to a signed 32-bit value would lock the wrong place.
    constexpr std::int64_t kFar = 4'000'000'123;
    for (std::int64_t offset : {std::int64_t{100}, kFar}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(s1->SetRangeLock(true, offset, 10));
        EXPECT_FALSE(s2->SetRangeLock(true, offset + 9, 1));  // same file object
        EXPECT_FALSE(s3->SetRangeLock(true, offset + 5, 1));  // another open in this process
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset + 9) + "|" + name), 1);
        // The lock ends at offset + 9, so the next byte is free to another process.
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset + 10) + "|" + name), 0);
        EXPECT_FALSE(s1->SetRangeLock(false, offset, 1));  // must name the range exactly
        EXPECT_FALSE(s1->SetRangeLock(false, offset + 1, 9));
        // s2 can release what s1 locked because both streams share one file object, which owns the
        // lock.
        EXPECT_TRUE(s2->SetRangeLock(false, offset, 10));
        EXPECT_TRUE(s3->SetRangeLock(true, offset + 5, 1));
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset + 5) + "|" + name), 1);
        // Each pass releases its last lock, and the child's attempt after it proves the byte is
        // free again.
        EXPECT_TRUE(s3->SetRangeLock(false, offset + 5, 1));
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset + 5) + "|" + name), 0);
    }
}

TEST_F(OSFileManager, RenameAndDelete) {
    TORXOSFileManager manager(nullptr);
    { auto s = manager.CreateManagedFile(Path("a.dat"), false, false, false); }
    { auto s = manager.CreateManagedFile(Path("b.dat"), false, false, false); }
    const std::string refused = FileErrorOf([&] { manager.RenameManagedFile(Path("a.dat"), Path("b.dat")); });
    EXPECT_EQ(refused, "File manager error (Cannot rename the file " + Path("a.dat") + " to " +
                           Path("b.dat") + " (OS Error: File exists))");
    // Differs from the existing b.dat only in case and is still refused, as names are compared
    // ignoring case.
    EXPECT_FALSE(FileErrorOf([&] { manager.RenameManagedFile(Path("a.dat"), Path("B.DAT")); }).empty());
    {
        // The stream must stay alive through both checks, since it is the open file that makes
        // rename and delete fail.
        auto open = manager.OpenManagedFile(Path("a.dat"), false, false, false);
        EXPECT_EQ(FileErrorOf([&] { manager.RenameManagedFile(Path("a.dat"), Path("c.dat")); }),
                  "File manager error (Access denied to the file " + Path("a.dat") + ")");
        EXPECT_EQ(FileErrorOf([&] { manager.DeleteManagedFile(Path("a.dat")); }),
                  "File manager error (Access denied to the file " + Path("a.dat") + ")");
    }
    manager.RenameManagedFile(Path("a.dat"), Path("c.dat"));
    manager.RenameManagedFile(Path("c.dat"), Path("C.dat"));  // a change of case only
    EXPECT_TRUE(std::filesystem::exists(Path("C.dat")));
    manager.DeleteManagedFile(Path("C.dat"));
    EXPECT_FALSE(std::filesystem::exists(Path("C.dat")));
    EXPECT_TRUE(StartsWith(FileErrorOf([&] { manager.DeleteManagedFile(Path("C.dat")); }),
                           "File manager error (Cannot delete the file "));
    {
        auto t = manager.CreateManagedFile(Path("t.tmp"), true, true, false);
        EXPECT_TRUE(std::filesystem::exists(Path("t.tmp")));
    }
    EXPECT_FALSE(std::filesystem::exists(Path("t.tmp")));  // temporary: erased at close
}

TEST_F(OSFileManager, FoldersAndListing) {
    TORXOSFileManager manager(nullptr);
    const std::string deep = dir_ + "\\A\\B/C\\";
    // Creates A, B and C in one call, with mixed separators and a trailing one. The repeat below
    // shows that an existing path also counts as success.
    EXPECT_TRUE(manager.CreateFolderPath(deep));
    EXPECT_TRUE(manager.FolderExists(dir_ + "/A/B/C"));
    EXPECT_TRUE(manager.CreateFolderPath(deep));
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/A/B").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(manager.RemoveFolder(dir_ + "/A/B/"));  // not empty
    EXPECT_TRUE(manager.RemoveFolder(deep));
    EXPECT_FALSE(manager.FolderExists(dir_ + "/A/B/C"));
    EXPECT_TRUE(manager.RemoveFolder(""));

    for (const char* n : {"one.ORXTbl", "two.orxtbl", "three.idx"})
        manager.CreateManagedFile(Path(n), false, false, false).reset();
    TORXStringsList list;
    manager.ListFiles(dir_ + "/*.ORXTBL", false, list);
    auto items = list.Items();
    // Sorted so that the check doesn't depend on the order in which the folder is read.
    std::sort(items.begin(), items.end());
    // The mask matches extensions in either case, and with the flag false the names come back
    // without them.
    EXPECT_EQ(items, (std::vector<std::string>{"one", "two"}));
    TORXStringsList all;
    manager.ListFiles(dir_ + "\\*.*", true, all);
    EXPECT_EQ(all.Count(), 3);  // the folder A is not listed

    // Short relative names are folders like any other; only "", the root
    // and a drive name are taken as there already.
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_TRUE(manager.CreateFolderPath("ab\\"));
    EXPECT_TRUE(manager.CreateFolderPath("c/d"));
    // Evaluated before changing back, because the names are relative to the test folder. The
    // result is asserted only after the working directory is restored.
    const bool made = manager.FolderExists("ab") && manager.FolderExists("c/d");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(manager.CreateFolderPath("/"));

    std::string path = "/srv";
    EXPECT_FALSE(SelectFolderPath(path, nullptr));
    SetSelectFolderHook([](std::string& p, void*) {
        p = "/picked";
        return true;
    });
    EXPECT_TRUE(SelectFolderPath(path, nullptr));
    EXPECT_EQ(path, "/picked");
    // The hook outlives the test unless cleared, and the first check above relies on none being
    // set.
    SetSelectFolderHook(nullptr);
}
