/*
 * Checks the file operations on real files in a temporary folder made for each test. Conflicts
 * between processes are tested by starting this same executable again with a request in an
 * environment variable: a static initializer sees the variable, carries out the request and exits
 * before a test can run. The exit code comes back through SpawnChild, so a test can compare what
 * its own descriptors and another process are allowed to do.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "osfile.h"

extern char** environ;

using namespace halvo::platform;

namespace {

constexpr const char* kChildVariable = "HALVO_OSFILE_TEST_CHILD";

// A new process (not a fork) that opens a file with its own descriptor and
// tries one thing on it. Exit code 0: it worked; 1: refused; 2: other failure.
// Request forms: "lock|<offset>|<path>" and "open-exclusive|0|<path>".
int RunChild(const std::string& request) {
    // Only the first two bars separate fields, so a path may contain more of them. In
    // "lock|7|/tmp/c.dat" the bars are at 4 and 6, which gives the operation "lock", the offset 7
    // and the rest as the path.
    const auto bar1 = request.find('|');
    const auto bar2 = request.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) return 2;
    const std::string op = request.substr(0, bar1);
    std::int64_t offset = 0;
    // The offset stays 0 when the field holds no number.
    std::from_chars(request.data() + bar1 + 1, request.data() + bar2, offset);
    const std::string path = request.substr(bar2 + 1);
    int fd = -1;
    if (op == "open-exclusive") {
        // The tests below show what the three flags do: the first creates the file, the second
        // opens it for reading only, and the third tolerates no other open of the file.
        const int rc = OpenFile(path, {false, false, true}, fd);
        if (rc == 0) CloseFile(fd);
        return rc == 0 ? 0 : rc == kShareConflict ? 1 : 2;
    }
    if (op == "lock") {
        if (OpenFile(path, {false, false, false}, fd) != 0) return 2;
        // With false as the last argument a range that is already held comes back as EAGAIN, which
        // becomes exit code 1.
        const int rc = LockFileRange(fd, offset, 1, false);
        CloseFile(fd);
        return rc == 0 ? 0 : rc == EAGAIN ? 1 : 2;
    }
    return 2;
}

// Acts as the child before any test starts when the variable is set.
const int kChildHook = [] {
    // _Exit leaves at once, without static destructors and without reaching main, so the child
    // never starts the test framework. The variable's name is a compile-time constant and
    // therefore ready this early.
    if (const char* request = std::getenv(kChildVariable)) std::_Exit(RunChild(request));
    return 0;
}();

// Runs one request in a new process and returns its exit code. A child that could not be started
// or that a signal ended gives -1, which no test expects, so it can't pass for an answer. The
// child's environment holds nothing but the request.
int SpawnChild(const std::string& request) {
    const std::string variable = std::string(kChildVariable) + "=" + request;
    char* argv[] = {const_cast<char*>("osfile-child"), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class OsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = std::filesystem::temp_directory_path() / "halvo-osfile-XXXXXX";
        // mkdtemp replaces the X's in the string itself, so dir_ may take the text only after the
        // call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// The comparison handed to ResolveOsPath. It folds only a to z; other bytes must match exactly, so
// accented letters that differ in case count as different.
bool SameAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

}  // namespace

TEST(OsPath, BackslashesAndTextBecomeOsForm) {
    // Byte E9 is an e with acute accent in cp1252 and becomes C3 A9 in UTF-8, so the characters
    // are converted along with the separators.
    EXPECT_EQ(ToOsPath("data\\sub/na\xE9me.dat"), "data/sub/na\xC3\xA9me.dat");
    EXPECT_EQ(ToOsPath("/srv/data"), "/srv/data");
}

TEST_F(OsFile, CreateWriteReadAndModes) {
    int fd = -1;
    ASSERT_EQ(OpenFile(Path("a.dat"), {true, false, false}, fd), 0);
    std::int64_t done = 0;
    ASSERT_EQ(WriteFile(fd, "hello world", 11, done), 0);
    EXPECT_EQ(done, 11);
    std::int64_t pos = -1;
    // The write left the position at 11, so reading back needs this seek. From 6 only 5 of the 11
    // bytes remain, and asking for 16 returns those 5 without an error.
    ASSERT_EQ(SeekFile(fd, 0, 6, pos), 0);
    char buf[16] = {};
    ASSERT_EQ(ReadFile(fd, buf, 16, done), 0);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    ASSERT_EQ(SetFileSize(fd, 4), 0);
    std::int64_t size = 0;
    ASSERT_EQ(GetFileSize(fd, size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(FlushFile(fd), 0);
    EXPECT_EQ(CloseFile(fd), 0);
    struct stat st {};
    ASSERT_EQ(stat(Path("a.dat").c_str(), &st), 0);
    // Only the owner gets access: 0600 for files and 0700 for folders. A usual umask such as 022
    // removes nothing from either, so the modes can be compared exactly.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(CreateFolder(Path("sub")), 0);
    ASSERT_EQ(stat(Path("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(FolderExists(Path("sub")));
    EXPECT_FALSE(FolderExists(Path("a.dat")));
    EXPECT_EQ(RemoveFolder(Path("sub")), 0);
    EXPECT_FALSE(FolderExists(Path("sub")));
}

TEST_F(OsFile, ShareModesAreCheckedBeforeEmptying) {
    int holder = -1;
    ASSERT_EQ(OpenFile(Path("b.dat"), {true, false, true}, holder), 0);
    std::int64_t done = 0;
    ASSERT_EQ(WriteFile(holder, "keep", 4, done), 0);
    int other = -1;
    // The holder's open is exclusive, so even this same process is refused, for reading too.
    // Conflicts count per open, not per process.
    EXPECT_EQ(OpenFile(Path("b.dat"), {true, false, false}, other), kShareConflict);
    EXPECT_EQ(OpenFile(Path("b.dat"), {false, true, false}, other), kShareConflict);
    EXPECT_EQ(SpawnChild("open-exclusive|0|" + Path("b.dat")), 1);
    std::int64_t size = 0;
    ASSERT_EQ(GetFileSize(holder, size), 0);
    EXPECT_EQ(size, 4);  // the refused create did not empty it
    CloseFile(holder);

    int s1 = -1, s2 = -1;
    ASSERT_EQ(OpenFile(Path("b.dat"), {false, false, false}, s1), 0);
    ASSERT_EQ(OpenFile(Path("b.dat"), {false, true, false}, s2), 0);
    // Two opens without the exclusive flag live side by side, but they keep an exclusive one out
    // until both are closed.
    EXPECT_EQ(OpenFile(Path("b.dat"), {false, false, true}, other), kShareConflict);
    CloseFile(s1);
    CloseFile(s2);
    EXPECT_EQ(SpawnChild("open-exclusive|0|" + Path("b.dat")), 0);
    EXPECT_EQ(OpenFile(Path("missing.dat"), {false, false, false}, other), ENOENT);
}

TEST_F(OsFile, RangeLocksExcludeOtherOpensAndProcesses) {
    int a = -1, b = -1;
    ASSERT_EQ(OpenFile(Path("c.dat"), {true, false, false}, a), 0);
    ASSERT_EQ(OpenFile(Path("c.dat"), {false, false, false}, b), 0);
    // Larger than a signed 32-bit number can hold: cut to 32 bits it would turn into -294,967,196,
    // so this offset shows that the full width is kept.
    constexpr std::int64_t kFar = 4'000'000'100;
    for (std::int64_t offset : {std::int64_t{7}, kFar}) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(LockFileRange(a, offset, 1, false), 0);
        // Both descriptors belong to this process. Locks owned by the process would let the second
        // one in.
        EXPECT_EQ(LockFileRange(b, offset, 1, false), EAGAIN);
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset) + "|" + Path("c.dat")), 1);
        // Only the asked byte is held: with 7 locked for a length of 1, the child gets 8.
        EXPECT_EQ(SpawnChild("lock|" + std::to_string(offset + 1) + "|" + Path("c.dat")), 0);
        ASSERT_EQ(UnlockFileRange(a, offset, 1), 0);
        EXPECT_EQ(LockFileRange(b, offset, 1, false), 0);
        ASSERT_EQ(UnlockFileRange(b, offset, 1), 0);
    }
    EXPECT_EQ(LockFileRange(a, -1, 1, false), EINVAL);
    // POSIX record locks read a length of 0 as "up to the end of the file"; here it is an error.
    EXPECT_EQ(LockFileRange(a, 0, 0, false), EINVAL);
    // A lock belongs to its open, not to the process: closing another
    // descriptor of the file keeps it.
    ASSERT_EQ(LockFileRange(a, 50, 10, false), 0);
    CloseFile(b);
    // Byte 55 lies inside the locked 50 to 59. Closing the lock's own descriptor then frees it
    // without an unlock call.
    EXPECT_EQ(SpawnChild("lock|55|" + Path("c.dat")), 1);
    CloseFile(a);
    EXPECT_EQ(SpawnChild("lock|55|" + Path("c.dat")), 0);
}

TEST_F(OsFile, RenameNeverReplaces) {
    int fd = -1;
    ASSERT_EQ(OpenFile(Path("old.dat"), {true, false, false}, fd), 0);
    CloseFile(fd);
    ASSERT_EQ(OpenFile(Path("taken.dat"), {true, false, false}, fd), 0);
    CloseFile(fd);
    // The refused rename must leave the source where it was, as the next line renames the same
    // file.
    EXPECT_EQ(RenameNoReplace(Path("old.dat"), Path("taken.dat")), EEXIST);
    EXPECT_EQ(RenameNoReplace(Path("old.dat"), Path("new.dat")), 0);
    FileInfo info;
    EXPECT_EQ(GetPathInfo(Path("old.dat"), info), ENOENT);
    EXPECT_EQ(GetPathInfo(Path("new.dat"), info), 0);
    EXPECT_EQ(DeleteFile(Path("new.dat")), 0);
    EXPECT_EQ(DeleteFile(Path("new.dat")), ENOENT);
}

TEST_F(OsFile, MissingNamesAreFoundIgnoringCase) {
    int fd = -1;
    ASSERT_EQ(OpenFile(Path("Table.ORXTbl"), {true, false, false}, fd), 0);
    CloseFile(fd);
    // The name as asked for does not exist on a case-sensitive file system, so the entry that the
    // comparison accepts is returned. A name without any match comes back unchanged, as
    // "other.dat" does.
    EXPECT_EQ(ResolveOsPath(Path("TABLE.orxtbl"), SameAsciiNoCase), Path("Table.ORXTbl"));
    EXPECT_EQ(ResolveOsPath(Path("Table.ORXTbl"), SameAsciiNoCase), Path("Table.ORXTbl"));
    EXPECT_EQ(ResolveOsPath(Path("other.dat"), SameAsciiNoCase), Path("other.dat"));
}

TEST_F(OsFile, InfoListingAndLocalTime) {
    int fd = -1;
    ASSERT_EQ(OpenFile(Path("x.dat"), {true, false, false}, fd), 0);
    std::int64_t done = 0;
    WriteFile(fd, "abc", 3, done);
    FileInfo info;
    ASSERT_EQ(GetOpenFileInfo(fd, info), 0);
    EXPECT_EQ(info.size, 3);
    EXPECT_FALSE(info.readOnly);
    // This many seconds after the start of 1970 falls in September 2020, in line with the year
    // check at the end; a time left at zero would fail.
    EXPECT_GT(info.modified.seconds, 1'600'000'000);
    CloseFile(fd);
    // Mode 0400 takes away the owner's write bit. Opening for writing and creating over the file
    // are then refused, while the read-only open succeeds.
    ASSERT_EQ(chmod(Path("x.dat").c_str(), 0400), 0);
    ASSERT_EQ(GetPathInfo(Path("x.dat"), info), 0);
    EXPECT_TRUE(info.readOnly);
    EXPECT_EQ(OpenFile(Path("x.dat"), {false, false, false}, fd), EACCES);
    EXPECT_EQ(OpenFile(Path("x.dat"), {true, false, false}, fd), EACCES);
    ASSERT_EQ(OpenFile(Path("x.dat"), {false, true, false}, fd), 0);
    CloseFile(fd);
    ASSERT_EQ(CreateFolder(Path("folder")), 0);
    std::vector<std::string> names;
    // The listing holds bare names without the path and leaves folders out: "folder" was made just
    // before and must not appear.
    ASSERT_EQ(ListFolderFiles(dir_, names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"x.dat"});
    LocalTime local;
    ASSERT_TRUE(ToLocalTime(info.modified, local));
    EXPECT_GE(local.year, 2020);
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 12);
}
