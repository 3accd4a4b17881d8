/*
 * Answers the engine's questions about the host through POSIX and Linux calls and holds the locale
 * table from which collation codes are looked up. The constructor fills that table and no method
 * changes it afterwards; the other environment queries are static and keep no state of their own.
 * Environment folders, the host name and error messages pass through FromSystemText, and each
 * caller supplies its own fallback when the conversion fails. The free functions work on the bits
 * of collation, locale and language ids.
 */
#include "orxenv.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <ctime>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cp1252.h"
#include "locales.h"

namespace halvo {

namespace {

// Sort id 1 above language id 1031: 65536 + 1031 = 66567.
constexpr std::int32_t kGermanPhoneBook = 66567;

// The suffix that keeps the codes of the Latin and Cyrillic Azeri and Uzbek
// locales apart.
const char* UniqueCodeSuffix(std::int32_t id) {
    // 1068 and 2092 share primary language 44 and differ only in the sublanguage, 1 and 2; 1091
    // and 2115 do the same with 67.
    switch (id) {
        case 1068:
        case 1091:
            return "L";
        case 2092:
        case 2115:
            return "C";
        default:
            return "";
    }
}

// A text from the operating system (UTF-8) as engine text; nullopt when it
// holds characters Windows-1252 cannot store.
std::optional<std::string> FromSystemText(const char* text) {
    if (text == nullptr) return std::nullopt;
    return platform::Utf8ToCp1252(text);
}

// Unset, empty and relative values count as absent, as do paths Windows-1252 cannot store, so
// callers move on to their next choice.
std::optional<std::string> EnvironmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return FromSystemText(value);
}

}  // namespace

TORXEnvironment::TORXEnvironment() {
    auto table = platform::WindowsLocales();
    locales_.reserve(table.size() + 2);
    locales_.push_back(TORXLocale{0, "ANSI (Binary)", "ANSI"});
    for (const platform::WindowsLocale& l : table) {
        locales_.push_back(TORXLocale{l.id, l.name, std::string(l.code) + UniqueCodeSuffix(l.id)});
        if (l.id == MakeLanguageId(7, 1))
            locales_.push_back(TORXLocale{kGermanPhoneBook, "German (German Phone Book)", "DEP"});
    }
}

TORXEnvironment::~TORXEnvironment() = default;

std::string TORXEnvironment::GetLocaleCode(std::int32_t id) const {
    for (const TORXLocale& l : locales_)
        if (l.Id == id) return l.Code;
    return {};
}

std::string TORXEnvironment::GetTempDirectory() {
    std::string dir = EnvironmentFolder("TMPDIR").value_or("/tmp");
    char last = dir.back();
    if (last != '/' && last != '\\') {
        std::size_t sep = dir.find_last_of("/\\");
        dir += sep == std::string::npos ? '/' : dir[sep];
    }
    return dir;
}

std::string TORXEnvironment::GetCommonAppDataDirectory() {
    if (::geteuid() == 0) return "/var/lib";
    if (auto xdg = EnvironmentFolder("XDG_DATA_HOME")) return *xdg;
    if (auto home = EnvironmentFolder("HOME")) {
        std::string dir = *home;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // A home of "/" is emptied first, otherwise the result would start with two slashes;
        // "/home/a//" gives "/home/a/.local/share".
        return (dir == "/" ? std::string() : dir) + "/.local/share";
    }
    std::string temp = GetTempDirectory();
    // GetTempDirectory ends its result with a separator, so exactly one character comes off:
    // "/tmp/" becomes "/tmp".
    temp.pop_back();
    return temp;
}

std::string TORXEnvironment::ReadComputerName() {
    char buf[256] = {};
    // The last byte of the zeroed buffer is held back, so a cut-off host name is still terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name = FromSystemText(buf).value_or(std::string());
    if (name.size() > 15) name.resize(15);
    return name;
}

std::uint32_t TORXEnvironment::CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool TORXEnvironment::ProcessExists(std::uint32_t processId) {
    // kill treats 0 as the caller's process group and negative ids as groups too, so 0 and values
    // that would turn negative as pid_t must not reach it.
    if (processId == 0 || processId > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but may
    // not be signalled.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

std::uint32_t TORXEnvironment::CurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::int32_t TORXEnvironment::LastOSError() { return errno; }

double TORXEnvironment::OSVersion() { return 6.1; }

std::int32_t TORXEnvironment::GetPlatformId() { return 2; }

std::uint32_t TORXEnvironment::CurrentTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // The count wraps after 2^32 ms, about 49.7 days; ElapsedTicks from 4294967290 to 10 still
    // gives 16.
    return static_cast<std::uint32_t>(ms);
}

bool IsBitSet(std::int32_t value, std::int32_t n) {
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such bits
    // read as clear.
    if (n < 0 || n > 31) return false;
    return (static_cast<std::uint32_t>(value) >> n) & 1u;
}

void SetBit(std::int32_t& variable, std::int32_t n) {
    if (n < 0 || n > 31) return;
    variable = static_cast<std::int32_t>(static_cast<std::uint32_t>(variable) | (1u << n));
}

void ClearBit(std::int32_t& variable, std::int32_t n) {
    if (n < 0 || n > 31) return;
    variable = static_cast<std::int32_t>(static_cast<std::uint32_t>(variable) & ~(1u << n));
}

void ClearCollationFlags(std::int32_t& variable) {
    ClearBit(variable, CollationCaseBit);
    ClearBit(variable, CollationAccentBit);
    ClearBit(variable, CollationKanaBit);
    ClearBit(variable, CollationWidthBit);
}

std::int32_t MakeLocaleId(std::int32_t languageId, std::int32_t sortId) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(sortId) << 16) |
                                     (static_cast<std::uint32_t>(languageId) & 0xFFFFu));
}

std::int32_t MakeLanguageId(std::int32_t primary, std::int32_t sub) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(sub) << 10) |
                                     (static_cast<std::uint32_t>(primary) & 0xFFu));
}

std::int32_t PrimaryLanguageOf(std::int32_t id) { return id & 0x3FF; }

// The mask drops the sort id and flags above the language id: 66567 >> 10 is 65, and 65 & 0x3F is
// 1.
std::int32_t SubLanguageOf(std::int32_t id) { return (id >> 10) & 0x3F; }

void SleepMilliseconds(std::uint32_t n) {
    if (n == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

std::string OSErrorText(std::int32_t code) {
    char buf[512] = {};
    // GNU strerror_r: returns the text, which may or may not be in buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    std::string result;
    if (auto converted = FromSystemText(text))
        result = std::move(*converted);
    else
        result = "Unknown error";
    if (result.size() > 256) result.resize(256);
    return result;
}

}  // namespace halvo
