// The engine's window on the operating system: the locale table collations
// are named from, the folders the engine writes to, computer name, process and
// thread ids, platform version and the millisecond tick counter; plus the
// process-wide helpers for collation-id bits, sleeping and OS error texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

// Collation ids: the low 20 bits are a Windows locale id (language id in the
// low 16 bits, sort id in bits 16..19; 0 is the binary "ANSI" collation),
// bits 20..23 are the insensitivity flags "_CI", "_AI", "_KI", "_WI".
constexpr std::int32_t CollationCaseBit = 20;
constexpr std::int32_t CollationAccentBit = 21;
constexpr std::int32_t CollationKanaBit = 22;
constexpr std::int32_t CollationWidthBit = 23;

struct TORXLocale {
    std::int32_t Id = 0;
    std::string Name;  // Windows-1252
    std::string Code;  // unique three- or four-letter code
};

class TORXEnvironment {
public:
    // Builds the locale table: "ANSI (Binary)" first, then the Windows
    // locales in ascending id, "German (German Phone Book)" (66567, "DEP")
    // directly after 1031, and unique codes for the Azeri and Uzbek locales.
    TORXEnvironment();
    virtual ~TORXEnvironment();

    std::int32_t LocaleCount() const { return static_cast<std::int32_t>(locales_.size()); }
    const std::vector<TORXLocale>& Locales() const { return locales_; }

    // The code of the first entry with this id; empty when there is none.
    std::string GetLocaleCode(std::int32_t id) const;

    // $TMPDIR (or "/tmp"), ending with the separator the path uses.
    static std::string GetTempDirectory();
    // The all-users data folder: "/var/lib" for root; otherwise the user's
    // $XDG_DATA_HOME or $HOME/.local/share (no trailing separator).
    static std::string GetCommonAppDataDirectory();
    // The host name, at most 15 characters.
    static std::string ReadComputerName();
    static std::uint32_t CurrentProcessId();
    // Whether a process of this id runs (one of another user included).
    static bool ProcessExists(std::uint32_t processId);
    static std::uint32_t CurrentThreadId();
    // The calling thread's errno.
    static std::int32_t LastOSError();
    // The engine answers as an NT-family system of version 6.1 whatever the
    // kernel's own numbering, so callers that require 6.0 or later run.
    static double OSVersion();
    // 1 Windows 95 family, 2 NT family, 3 CE, 0 otherwise: always 2 here.
    static std::int32_t GetPlatformId();
    // CLOCK_MONOTONIC milliseconds, truncated to 32 bits (wraps).
    static std::uint32_t CurrentTickCount();
    // end - start in 32-bit arithmetic, true across one wrap.
    static std::uint32_t ElapsedTicks(std::uint32_t start, std::uint32_t end) {
        return end - start;
    }

private:
    std::vector<TORXLocale> locales_;
};

// Bit n (0..31) of a 32-bit value.
bool IsBitSet(std::int32_t value, std::int32_t n);
void SetBit(std::int32_t& variable, std::int32_t n);
void ClearBit(std::int32_t& variable, std::int32_t n);
// Clears bits 20..23 of a collation id, leaving the locale id.
void ClearCollationFlags(std::int32_t& variable);

std::int32_t MakeLocaleId(std::int32_t languageId, std::int32_t sortId);
std::int32_t MakeLanguageId(std::int32_t primary, std::int32_t sub);
std::int32_t PrimaryLanguageOf(std::int32_t id);
std::int32_t SubLanguageOf(std::int32_t id);

// Suspends the calling thread; 0 gives up the rest of its time slice.
void SleepMilliseconds(std::uint32_t n);

// The system's message text for an errno code (Windows-1252, at most 256
// characters); no number is added.
std::string OSErrorText(std::int32_t code);

}  // namespace halvo
