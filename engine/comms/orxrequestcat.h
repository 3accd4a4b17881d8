// The request catalogue: every code a remote session and the server
// exchange, what kind of message it is, whether the server serves it only
// to a logged-in session, and whether a client may send it again after a
// lost connection; the rules by which the two sides add or omit optional
// payload fields for an older peer (the version gates); and the field
// encodings' reading rules for counts that come from the peer.
//
// Names come from the engine's request-name table (orxrequests.h in the
// storage layer, `GetRequestName`); this unit adds no second table.
//
// Repeatable requests. After a transport failure the client reconnects and
// may send the request again. When the failed send did not complete, the
// server never saw the request and any request may be resent. When it did
// complete, the server may have carried the request out and only lost the
// reply: only requests whose repetition changes nothing are resent then
// (reads, and moves that land on the same row when repeated); any other
// raises 1101 with "The request may have been carried out".
//
// Logged-in sessions. Every code of the server's dispatch table except the
// session requests (2 to 5) and the ping (800) is served only to a session
// whose user logged in; the others are answered with 500 naming the request.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace halvo {

// The codes of the catalogue, by name.
namespace rq {
constexpr std::int32_t ConnectSession = 2;
constexpr std::int32_t LoginSession = 3;
constexpr std::int32_t LogoutSession = 4;
constexpr std::int32_t ReconnectSession = 5;
constexpr std::int32_t OpenDatabase = 33;
constexpr std::int32_t CloseDatabase = 34;
constexpr std::int32_t OpenStore = 38;
constexpr std::int32_t CloseStore = 39;
constexpr std::int32_t StartTransaction = 40;
constexpr std::int32_t CommitTransaction = 41;
constexpr std::int32_t RollbackTransaction = 42;
constexpr std::int32_t OpenTable = 123;
constexpr std::int32_t RefreshCursor = 180;
constexpr std::int32_t FlushCursor = 181;
constexpr std::int32_t EmptyCursor = 183;
constexpr std::int32_t FreeCursor = 184;
constexpr std::int32_t ReadBlob = 190;
constexpr std::int32_t SetActiveIndex = 200;
constexpr std::int32_t FirstRow = 210;
constexpr std::int32_t LastRow = 211;
constexpr std::int32_t NextRow = 212;
constexpr std::int32_t PriorRow = 213;
constexpr std::int32_t SetToSequenceNumber = 214;
constexpr std::int32_t SetToRowNumber = 215;
constexpr std::int32_t SetToRowValues = 216;
constexpr std::int32_t SetToRowBookmark = 217;
constexpr std::int32_t LocateRow = 218;
constexpr std::int32_t FindRowByKey = 219;
constexpr std::int32_t SetRange = 220;
constexpr std::int32_t CancelRange = 221;
constexpr std::int32_t CreateFilter = 222;
constexpr std::int32_t DropFilter = 223;
constexpr std::int32_t ActivateFilter = 224;
constexpr std::int32_t DeactivateFilter = 225;
constexpr std::int32_t SetSequenceRange = 226;
constexpr std::int32_t CancelSequenceRange = 227;
constexpr std::int32_t LockRow = 230;
constexpr std::int32_t UnlockRow = 231;
constexpr std::int32_t UnlockAllRows = 232;
constexpr std::int32_t InitializeRow = 233;
constexpr std::int32_t GetCurrentRow = 234;
constexpr std::int32_t InsertRow = 235;
constexpr std::int32_t UpdateRow = 236;
constexpr std::int32_t DeleteRow = 237;
constexpr std::int32_t CancelRow = 238;
constexpr std::int32_t LoadFromStream = 240;
constexpr std::int32_t SaveToStream = 241;
constexpr std::int32_t ApplyCachedUpdates = 243;
constexpr std::int32_t PrepareStatement = 250;
constexpr std::int32_t ExecuteStatement = 251;
constexpr std::int32_t FreeStatement = 252;
constexpr std::int32_t PrepareProcedure = 260;
constexpr std::int32_t ExecuteProcedure = 261;
constexpr std::int32_t FreeProcedure = 262;
constexpr std::int32_t GetServerName = 300;
constexpr std::int32_t GetServerDescription = 301;
constexpr std::int32_t GetServerDateTime = 303;
constexpr std::int32_t GetServerUtcDateTime = 304;
constexpr std::int32_t PrepareScript = 360;
constexpr std::int32_t ExecuteScript = 361;
constexpr std::int32_t FreeScript = 362;
constexpr std::int32_t DebugScript = 363;
constexpr std::int32_t GetScriptCursor = 364;
constexpr std::int32_t SetScriptBreakpoint = 365;
constexpr std::int32_t ScriptBreakpoint = 366;
constexpr std::int32_t RemoveScriptBreakpoint = 367;
constexpr std::int32_t PauseScript = 368;
constexpr std::int32_t StepOverScript = 369;
constexpr std::int32_t StepIntoScript = 370;
constexpr std::int32_t ResumeScript = 371;
constexpr std::int32_t StopScript = 372;
constexpr std::int32_t GetScriptVariableNames = 373;
constexpr std::int32_t GetScriptVariableData = 374;
constexpr std::int32_t ListStoreFiles = 401;
constexpr std::int32_t BeginReadFile = 402;
constexpr std::int32_t ReadFile = 403;
constexpr std::int32_t CancelReadFile = 404;
constexpr std::int32_t EndReadFile = 405;
constexpr std::int32_t BeginWriteFile = 406;
constexpr std::int32_t WriteFile = 407;
constexpr std::int32_t CancelWriteFile = 408;
constexpr std::int32_t EndWriteFile = 409;
constexpr std::int32_t CopyFileInStore = 410;
constexpr std::int32_t RenameFileInStore = 411;
constexpr std::int32_t DeleteFileInStore = 412;
constexpr std::int32_t ImagePresence = 450;
constexpr std::int32_t ImageTableNumber = 451;
constexpr std::int32_t PingServer = 800;
constexpr std::int32_t LoginCallback = 9000;
constexpr std::int32_t ProgressCallback = 9001;
constexpr std::int32_t StatusMessageCallback = 9002;
constexpr std::int32_t LogMessageCallback = 9003;
constexpr std::int32_t ScriptPausedCallback = 9004;
constexpr std::int32_t ScriptFinishedCallback = 9005;
constexpr std::int32_t LoginCallbackResponse = 9998;
constexpr std::int32_t GeneralCallbackResponse = 9999;
}  // namespace rq

enum class TORXRequestKind : std::uint8_t {
    Request,           // client to server, answered by a reply
    Callback,          // server to client while the client waits, answered
    CallbackResponse,  // client's answer to a callback
};

struct TORXRequestInfo {
    std::int32_t Code;
    TORXRequestKind Kind;
    // The server has a place for it in its dispatch table (2, 5 and 800
    // included); codes without one are answered with 1103.
    bool Dispatched;
    // Served only to a session whose user logged in (500 otherwise).
    bool NeedsLogin;
    // May be sent again after a send that completed and a lost reply.
    bool Repeatable;
    // The server sends no reply (logout, ping).
    bool Unanswered;
};

// Every code of the catalogue, ascending.
std::span<const TORXRequestInfo> RequestCatalogue();
// The entry of a code; null for a code the catalogue does not know.
const TORXRequestInfo* FindRequestInfo(std::int32_t code);
bool RequestNeedsLogin(std::int32_t code);
bool IsRepeatableRequest(std::int32_t code);
// The name of the code from the engine's name table, or the code in
// decimal when the code has no name (450, 451).
std::string RequestNameOrCode(std::int32_t code);
// The text of error 500 for a request of a session nobody logged in to:
// "A user must be logged in in order to perform this operation (<name>)".
std::string NotLoggedInText(std::int32_t code);

// ---- version gates ------------------------------------------------------------------------------
// Versions travel as Currency: the version times 10,000 (2.05 is 20,500).
// A gated request field is written by the client only when the server's
// version reaches the gate and read by the server only when the client's
// does; a gated reply field the other way round. The connect request is the
// exception: the client always writes every field, the server reads the
// gated tail only from clients that reach the gate.
enum class TORXVersionGate : std::uint8_t {
    ExecuteProcedureEventFlags,  // 1.02 request 261: the three event flags
    InitializeRowRequest,        // 1.03 request 233 is sent at all
    CancelRowRequest,            // 1.04 request 238 is sent at all (else 231 with the row)
    ResultFields,                // 1.06 replies 123 (read-only flag), 251 (parameters
                                 //      first), 261 and 361 (execution time)
    ErrorPosition,               // 1.09 every error reply: line and column
    ConnectOptionRefreshResult,  // 2.01 connect request's option; reply 180's result flag
    ScriptPauseOnError,          // 2.02 request 363: the pause-on-error flag
    TransactionWaitCursorColumns,  // 2.03 request 40's wait; reply 123's cursor columns
    LockRowParameters,           // 2.04 request 230: the two lock parameters
    FlaggedInitializedRow,       // 2.05 reply 233: the row in its flagged form
};

struct TORXVersionGateInfo {
    TORXVersionGate Gate;
    std::int64_t Version;  // scaled by 10,000
    const char* Where;     // the requests and replies it applies to
};

// The gates in ascending version order.
std::span<const TORXVersionGateInfo> VersionGates();
std::int64_t GateVersion(TORXVersionGate gate);
// Whether a peer of that version takes (or sends) the gated field.
inline bool VersionReaches(std::int64_t peerVersion, TORXVersionGate gate) {
    return peerVersion >= GateVersion(gate);
}

// The version and build this system announces in its handshakes, and the
// product code both sides send.
constexpr std::int64_t ProtocolVersion = 20500;
constexpr std::int32_t ProtocolBuild = 7;
constexpr const char* ProtocolProductCode = "DEDADEVOVER";

}  // namespace halvo
