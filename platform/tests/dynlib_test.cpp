/*
 * Exercises the checked loading of shared libraries with real files. Each test starts with a fresh
 * temporary tree whose modules folder holds a private copy of zlib. The loading tests open such
 * copies, compare or use the handles and close each handle they got; the refusal test prepares one
 * input per rule and expects a null handle together with a fitting error text. The fixture removes
 * the tree before and after a test, so no test depends on another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dynlib.h"

using namespace halvo::platform;
namespace fs = std::filesystem;

namespace {

// A modules folder holding a copy of a real shared library (zlib's, which the
// project links anyway) and an outside folder next to it.
class DynLibTest : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side apart. The tree is removed first
    // because an earlier process with the same id may have left one behind.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("halvo_dynlib_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "modules");
        fs::create_directories(root_ / "outside");
        library_ = (root_ / "modules" / "libzcopy.so").string();
        // The mode is set after copying, whatever the source had, because the loader refuses a
        // file that its group or others can write.
        fs::copy_file(ZlibPath(), library_);
        ::chmod(library_.c_str(), 0644);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Returns the first candidate that exists. Both this check and the later copy follow symbolic
    // links, so a libz.so.1 that is a link still yields a regular file in the modules folder.
    static std::string ZlibPath() {
        for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                              "/lib/libz.so.1", "/usr/lib/libz.so.1"})
            if (fs::exists(p)) return p;
        return "";
    }
    std::string Modules() const { return (root_ / "modules").string(); }

    fs::path root_;
    std::string library_;
};

TEST_F(DynLibTest, LoadsACheckedLibraryAndBindsItsExports) {
    LibraryHandle handle = nullptr;
    std::string error;
    ASSERT_TRUE(OpenLibraryChecked(library_, Modules(), handle, error)) << error;
    EXPECT_NE(FindLibrarySymbol(handle, "zlibVersion", error), nullptr);
    EXPECT_EQ(FindLibrarySymbol(handle, "NoSuchExport", error), nullptr);
    EXPECT_NE(error.find("NoSuchExport"), std::string::npos) << error;
    EXPECT_EQ(error.find("/proc/self/fd/"), std::string::npos) << error;
    // A second open shares the loaded copy and needs its own close.
    LibraryHandle again = nullptr;
    ASSERT_TRUE(OpenLibraryChecked(library_, Modules(), again, error)) << error;
    EXPECT_EQ(again, handle);
    EXPECT_TRUE(CloseLibrary(again, error));
    EXPECT_TRUE(CloseLibrary(handle, error));
}

TEST_F(DynLibTest, TwoFilesLoadedOneAfterTheOtherStayApart) {
    const std::string second = (root_ / "modules" / "libzsecond.so").string();
    fs::copy_file(library_, second);
    ::chmod(second.c_str(), 0644);
    LibraryHandle first = nullptr;
    LibraryHandle other = nullptr;
    std::string error;
    ASSERT_TRUE(OpenLibraryChecked(library_, Modules(), first, error)) << error;
    ASSERT_TRUE(OpenLibraryChecked(second, Modules(), other, error)) << error;
    // The two files have identical contents, so only their identity can tell them apart. Equal
    // handles would mean that the second open was answered with the first library.
    EXPECT_NE(first, other) << "another file is another library, whatever descriptor it used";
    EXPECT_TRUE(CloseLibrary(other, error));
    EXPECT_TRUE(CloseLibrary(first, error));
}

TEST_F(DynLibTest, RefusesFilesThatFailTheChecks) {
    const std::string outside = (root_ / "outside" / "libz.so").string();
    fs::copy_file(library_, outside);
    const std::string link = (root_ / "modules" / "link.so").string();
    // The target lies in the modules folder and would pass by itself, so it is the link that gets
    // refused, not the place it leads to.
    fs::create_symlink(library_, link);
    // This path begins with the text of the modules folder yet leads out of it; a plain prefix
    // comparison would accept it.
    const std::string escape = Modules() + "/../outside/libz.so";
    // Mode 0664 differs from the accepted 0644 only in the group's write bit, so that bit alone
    // decides this case.
    const std::string writable = (root_ / "modules" / "writable.so").string();
    fs::copy_file(library_, writable);
    ::chmod(writable.c_str(), 0664);
    const std::string notElf = (root_ / "modules" / "text.so").string();
    { FILE* f = std::fopen(notElf.c_str(), "w"); std::fputs("not a library", f); std::fclose(f); }
    ::chmod(notElf.c_str(), 0644);
    const std::string folderItself = (root_ / "modules" / "sub").string();
    fs::create_directories(folderItself);

    struct Case {
        std::string path;
        std::string folder;
        std::string reason;
    } cases[] = {
        {outside, Modules(), "does not lie in the modules folder"},
        {escape, Modules(), "does not lie in the modules folder"},
        {link, Modules(), "Too many levels of symbolic links"},
        {writable, Modules(), "can be written by its group or by others"},
        {folderItself, Modules(), "is not a regular file"},
        {notElf, Modules(), notElf},
        {Modules() + "/missing.so", Modules(), "No such file or directory"},
        {library_, "", "no modules folder is configured"},
    };
    for (const auto& c : cases) {
        LibraryHandle handle = nullptr;
        std::string error;
        EXPECT_FALSE(OpenLibraryChecked(c.path, c.folder, handle, error)) << c.path;
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

}  // namespace
