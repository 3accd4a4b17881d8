// Engine errors: the coded engine exception, the silent abort, the runtime
// layer's plain exception, and the engine's basic array types.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo {

// Basic growable arrays shared by the whole engine.
using TORXBytes = std::vector<std::uint8_t>;
using TORXChars = std::vector<char>;
using TORXWords = std::vector<std::uint16_t>;
using TORXIntegers = std::vector<std::int32_t>;
using TORXLongWords = std::vector<std::uint32_t>;
using TORXStringsArray = std::vector<std::string>;

// The process-wide list of names that is always empty, passed where an
// operation takes a list of names and the caller has none.
const TORXStringsArray& EmptyStringsArray();

// An error the engine detected itself. Codes 1..9999 show the text
// "HalvoDB Error #<code> " in front of the message; ErrorMessage always keeps
// the message without that prefix, so re-raising never doubles it.
class EORXException : public std::runtime_error {
public:
    EORXException(std::int32_t code, const std::string& message);
    EORXException(std::int32_t code, const std::string& message, std::int32_t line,
                  std::int32_t column);

    static EORXException Create(std::int32_t code, const std::string& message) {
        return EORXException(code, message);
    }
    static EORXException CreateAtPosition(std::int32_t code, const std::string& message,
                                          std::int32_t line, std::int32_t column) {
        return EORXException(code, message, line, column);
    }

    std::int32_t ErrorCode() const { return code_; }
    const std::string& ErrorMessage() const { return message_; }
    std::int32_t ErrorLine() const { return line_; }
    std::int32_t ErrorColumn() const { return column_; }

    // The displayed text for a code and a message.
    static std::string DisplayText(std::int32_t code, const std::string& message);

private:
    std::int32_t code_;
    std::string message_;
    std::int32_t line_ = 0;
    std::int32_t column_ = 0;
};

// An operation that is to be abandoned silently.
class EORXAbortException : public std::runtime_error {
public:
    explicit EORXAbortException(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the runtime layer that is not an engine error (thread, memory
// stream, handle table failures); carries its own text.
class EORXRuntimeError : public std::runtime_error {
public:
    explicit EORXRuntimeError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void RaiseAbort(const std::string& message);
[[noreturn]] void RaiseEngineError(std::int32_t code, const std::string& message);

// Codes in use.
namespace errc {
constexpr std::int32_t Metadata = 100;
constexpr std::int32_t MetadataUpdate = 101;
constexpr std::int32_t SystemObject = 200;
constexpr std::int32_t StillReferenced = 201;
constexpr std::int32_t ExternalModule = 202;
constexpr std::int32_t LockObject = 300;
constexpr std::int32_t UnlockObject = 301;
constexpr std::int32_t AlreadyExists = 400;
constexpr std::int32_t DoesNotExist = 401;
constexpr std::int32_t MustBeOpen = 402;
constexpr std::int32_t ReadOnly = 403;
constexpr std::int32_t Transaction = 404;
constexpr std::int32_t MaximumCount = 405;
constexpr std::int32_t InvalidIdentifier = 406;
constexpr std::int32_t Full = 407;
constexpr std::int32_t CannotBeOpen = 408;
constexpr std::int32_t ConfigPath = 409;
constexpr std::int32_t NotLoggedIn = 500;
constexpr std::int32_t LoginFailed = 501;
constexpr std::int32_t AdminRequired = 502;
constexpr std::int32_t NoPrivileges = 503;
constexpr std::int32_t MaxSessions = 504;
constexpr std::int32_t StartStop = 505;
constexpr std::int32_t SessionLock = 506;
constexpr std::int32_t FileManager = 600;
constexpr std::int32_t Corrupt = 601;
constexpr std::int32_t SqlCompile = 700;
constexpr std::int32_t Debugger = 701;
constexpr std::int32_t Statement = 900;
constexpr std::int32_t Routine = 901;
constexpr std::int32_t View = 902;
constexpr std::int32_t Trigger = 903;
constexpr std::int32_t Import = 904;
constexpr std::int32_t Export = 905;
constexpr std::int32_t Cursor = 1000;
constexpr std::int32_t Filter = 1001;
constexpr std::int32_t Locate = 1002;
constexpr std::int32_t CursorStream = 1003;
constexpr std::int32_t Constraint = 1004;
constexpr std::int32_t RowLock = 1005;
constexpr std::int32_t RowUnlock = 1006;
constexpr std::int32_t RowDeleted = 1007;
constexpr std::int32_t RowModified = 1008;
constexpr std::int32_t CursorConstrained = 1009;
constexpr std::int32_t RowNotVisible = 1010;
constexpr std::int32_t Value = 1011;
constexpr std::int32_t ConnectFailed = 1100;
constexpr std::int32_t ConnectionLost = 1101;
constexpr std::int32_t ClientLost = 1102;
constexpr std::int32_t InvalidRequest = 1103;
constexpr std::int32_t AddressBlocked = 1104;
constexpr std::int32_t EncryptionRequired = 1105;
constexpr std::int32_t SessionGone = 1107;
constexpr std::int32_t SessionInUse = 1108;
constexpr std::int32_t Compress = 1200;
constexpr std::int32_t Uncompress = 1201;
constexpr std::int32_t Backup = 1300;
constexpr std::int32_t Restore = 1301;
constexpr std::int32_t Publish = 1302;
constexpr std::int32_t Unpublish = 1303;
constexpr std::int32_t SaveUpdates = 1304;
constexpr std::int32_t LoadUpdates = 1305;
constexpr std::int32_t Store = 1306;
constexpr std::int32_t CacheUpdates = 1307;
constexpr std::int32_t FormatString = 1400;
}  // namespace errc

}  // namespace halvo
