/*
 * Checks the process environment routines: locale codes and the order of the locale table, tick
 * counting, the bit layout of locale and collation numbers, folder lookup, and facts and error
 * texts from the system. The folder tests change real environment variables, so they go through a
 * guard object whose destructor restores the old value before the next case starts. System facts
 * are compared with what the operating system's own calls return in the same process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include <unistd.h>

#include "locales.h"
#include "orxenv.h"

using namespace halvo;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Copies the old value at once, since a later setenv may invalidate the pointer getenv
    // returned. The name is kept only as a pointer and must outlive the object. A null value
    // removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        had_ = std::getenv(name) != nullptr;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // The had_ flag tells a variable that was unset from one that was empty, so the former is
    // removed again and not set to an empty string.
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(OrxEnv, LocaleCodes) {
    TORXEnvironment env;
    struct {
        std::int32_t id;
        const char* code;
    } cases[] = {{0, "ANSI"},    {1033, "ENU"},  {66567, "DEP"}, {1031, "DEU"}, {1068, "AZEL"},
                 {1091, "UZBL"}, {2092, "AZEC"}, {2115, "UZBC"}, {12345678, ""}, {-1, ""}};
    // Unknown and negative numbers give an empty code rather than an error.
    for (const auto& c : cases) EXPECT_EQ(env.GetLocaleCode(c.id), c.code) << c.id;
}

TEST(OrxEnv, LocaleTableOrder) {
    TORXEnvironment env;
    const auto& locales = env.Locales();
    // The two extra entries are the ANSI one at the front and the German phone book sorting, which
    // the Windows list does not hold.
    ASSERT_EQ(env.LocaleCount(), static_cast<std::int32_t>(platform::WindowsLocales().size()) + 2);
    EXPECT_EQ(locales[0].Id, 0);
    EXPECT_EQ(locales[0].Name, "ANSI (Binary)");
    std::size_t german = 0;
    while (locales[german].Id != 1031) ++german;
    EXPECT_EQ(locales[german + 1].Id, 66567);
    EXPECT_EQ(locales[german + 1].Name, "German (German Phone Book)");
    // Apart from the inserted entry, the Windows locales keep their order.
    std::set<std::string> codes;
    std::int32_t previous = 0;
    for (std::size_t i = 1; i < locales.size(); ++i) {
        // The inserted 66567 is 65,536 + 1031 and stands directly after 1031, so it would break
        // the ascending order the other entries must keep.
        if (locales[i].Id != 66567) {
            EXPECT_GT(locales[i].Id, previous);
            previous = locales[i].Id;
        }
        codes.insert(locales[i].Code);
    }
    EXPECT_TRUE(codes.count("AZEL") && codes.count("AZEC") && codes.count("UZBL") &&
                codes.count("UZBC"));
}

TEST(OrxEnv, ElapsedTicksAcrossTheWrap) {
    // From 4,294,967,000 it takes 296 ticks to reach 2^32, and 296 more follow, so unsigned
    // subtraction gives 592 across the wrap.
    EXPECT_EQ(TORXEnvironment::ElapsedTicks(4294967000u, 296u), 592u);
    EXPECT_EQ(TORXEnvironment::ElapsedTicks(10u, 25u), 15u);
    std::uint32_t a = TORXEnvironment::CurrentTickCount();
    SleepMilliseconds(20);
    std::uint32_t elapsed = TORXEnvironment::ElapsedTicks(a, TORXEnvironment::CurrentTickCount());
    // One tick less than the sleep is allowed because both readings are rounded to whole ticks.
    // The upper limit only catches nonsense, not a busy machine.
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(OrxEnv, CollationBits) {
    std::int32_t id = 1033;
    SetBit(id, 20);
    SetBit(id, 21);
    SetBit(id, 22);
    SetBit(id, 23);
    EXPECT_EQ(id, 1033 | 0xF00000);
    ClearCollationFlags(id);
    EXPECT_EQ(id, 1033);
    EXPECT_TRUE(IsBitSet(1048576, 20));
    EXPECT_FALSE(IsBitSet(1048576, 21));
    std::int32_t top = 0;
    // Bit 31 is the sign bit of the signed number, so setting it alone yields INT32_MIN.
    SetBit(top, 31);
    EXPECT_EQ(top, INT32_MIN);
    EXPECT_TRUE(IsBitSet(top, 31));
    ClearBit(top, 31);
    EXPECT_EQ(top, 0);
    // The sort number sits above the 16 language bits: 1 * 65,536 + 1031 = 66567.
    EXPECT_EQ(MakeLocaleId(0x0407, 1), 66567);
    EXPECT_EQ(MakeLanguageId(7, 1), 1031);
    // The sublanguage starts at bit 10: 2 * 1024 + 44 = 2092. The two calls after this one take
    // the number apart again.
    EXPECT_EQ(MakeLanguageId(0x2C, 2), 2092);
    EXPECT_EQ(PrimaryLanguageOf(2092), 0x2C);
    EXPECT_EQ(SubLanguageOf(2092), 2);
    EXPECT_EQ(PrimaryLanguageOf(66567), 7);
}

TEST(OrxEnv, Folders) {
    {
        // Each setting lives in its own block, so the old TMPDIR is back before the next one is
        // applied.
        ScopedEnv tmp("TMPDIR", "/var/tmp/halvo");
        EXPECT_EQ(TORXEnvironment::GetTempDirectory(), "/var/tmp/halvo/");
    }
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/");
        EXPECT_EQ(TORXEnvironment::GetTempDirectory(), "/var/tmp/");
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(TORXEnvironment::GetTempDirectory(), "/tmp/");
    }
    {
        ScopedEnv tmp("TMPDIR", "relative");  // not absolute: ignored
        EXPECT_EQ(TORXEnvironment::GetTempDirectory(), "/tmp/");
    }
    ScopedEnv xdg("XDG_DATA_HOME", "/home/someone/data");
    // Root gets the system-wide folder even though XDG_DATA_HOME is set, so the expected value
    // depends on who runs the test.
    if (::geteuid() == 0)
        EXPECT_EQ(TORXEnvironment::GetCommonAppDataDirectory(), "/var/lib");
    else
        EXPECT_EQ(TORXEnvironment::GetCommonAppDataDirectory(), "/home/someone/data");
}

TEST(OrxEnv, SystemFacts) {
    std::string name = TORXEnvironment::ReadComputerName();
    EXPECT_LE(name.size(), 15u);
    char host[256] = {};
    // Passing one byte less than the zeroed buffer holds keeps a terminator in place even if the
    // name is cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(name, std::string(host).substr(0, 15));
    EXPECT_EQ(TORXEnvironment::CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(TORXEnvironment::CurrentThreadId(), 0u);
    EXPECT_EQ(TORXEnvironment::GetPlatformId(), 2);
    EXPECT_GE(TORXEnvironment::OSVersion(), 6.0);
    errno = ENOENT;
    EXPECT_EQ(TORXEnvironment::LastOSError(), ENOENT);
}

TEST(OrxEnv, OSErrorText) {
    EXPECT_EQ(OSErrorText(ENOENT), "No such file or directory");
    EXPECT_FALSE(OSErrorText(99999).empty());
}
