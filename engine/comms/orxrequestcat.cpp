// The request catalogue and the version gates, as tables searched by
// halving.
#include "orxrequestcat.h"

#include <algorithm>
#include <array>

#include "orxrequests.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

using K = TORXRequestKind;

// Flags per entry: dispatched, needs login, repeatable, unanswered.
constexpr TORXRequestInfo Req(std::int32_t code, bool needsLogin, bool repeatable) {
    // Builds the entry of a request that the server both dispatches and answers, leaving only the
    // login and repeat flags to choose. Req(rq::ListStoreFiles, true, true) becomes {401, Request,
    // true, true, true, false}. Callbacks, callback responses, unanswered requests and those
    // without a dispatch place are written out in full, because this helper cannot express them.
    return {code, K::Request, true, needsLogin, repeatable, false};
}

// Entries stand in strictly ascending order of code, so a new one goes in at its numeric place,
// not at the end of its group. The repeat flag needs the most care: set on a request that changes
// something, it lets a client that lost only the reply have the change carried out twice. Hence
// asking for a script breakpoint (366) is repeatable, while setting (365) or removing (367) one is
// not.
constexpr TORXRequestInfo kCatalogue[] = {
    {rq::ConnectSession, K::Request, true, false, false, false},
    // A login that was carried out and whose reply was lost fails the
    // second time only when the first one failed: it may be repeated.
    {rq::LoginSession, K::Request, true, false, true, false},
    {rq::LogoutSession, K::Request, true, false, false, true},
    {rq::ReconnectSession, K::Request, true, false, false, false},
    Req(rq::OpenDatabase, true, false),
    Req(rq::CloseDatabase, true, false),
    Req(rq::OpenStore, true, false),
    Req(rq::CloseStore, true, false),
    Req(rq::StartTransaction, true, false),
    Req(rq::CommitTransaction, true, false),
    Req(rq::RollbackTransaction, true, false),
    Req(rq::OpenTable, true, false),
    Req(rq::RefreshCursor, true, true),
    Req(rq::FlushCursor, true, false),
    Req(rq::EmptyCursor, true, false),
    Req(rq::FreeCursor, true, false),
    Req(rq::ReadBlob, true, true),
    Req(rq::SetActiveIndex, true, true),
    Req(rq::FirstRow, true, true),
    Req(rq::LastRow, true, true),
    Req(rq::NextRow, true, true),
    Req(rq::PriorRow, true, true),
    Req(rq::SetToSequenceNumber, true, true),
    Req(rq::SetToRowNumber, true, true),
    Req(rq::SetToRowValues, true, true),
    Req(rq::SetToRowBookmark, true, true),
    Req(rq::LocateRow, true, true),
    Req(rq::FindRowByKey, true, true),
    Req(rq::SetRange, true, true),
    Req(rq::CancelRange, true, true),
    Req(rq::CreateFilter, true, false),
    Req(rq::DropFilter, true, false),
    Req(rq::ActivateFilter, true, true),
    Req(rq::DeactivateFilter, true, true),
    // Sent by remote cursors, without a handler on the server (1103).
    {rq::SetSequenceRange, K::Request, false, false, false, false},
    {rq::CancelSequenceRange, K::Request, false, false, false, false},
    Req(rq::LockRow, true, false),
    Req(rq::UnlockRow, true, false),
    Req(rq::UnlockAllRows, true, false),
    Req(rq::InitializeRow, true, false),
    Req(rq::GetCurrentRow, true, true),
    Req(rq::InsertRow, true, false),
    Req(rq::UpdateRow, true, false),
    Req(rq::DeleteRow, true, false),
    Req(rq::CancelRow, true, false),
    Req(rq::LoadFromStream, true, false),
    Req(rq::SaveToStream, true, false),
    Req(rq::ApplyCachedUpdates, true, false),
    Req(rq::PrepareStatement, true, false),
    Req(rq::ExecuteStatement, true, false),
    Req(rq::FreeStatement, true, false),
    Req(rq::PrepareProcedure, true, false),
    Req(rq::ExecuteProcedure, true, false),
    Req(rq::FreeProcedure, true, false),
    Req(rq::GetServerName, true, true),
    Req(rq::GetServerDescription, true, true),
    Req(rq::GetServerDateTime, true, true),
    Req(rq::GetServerUtcDateTime, true, true),
    Req(rq::PrepareScript, true, false),
    Req(rq::ExecuteScript, true, false),
    Req(rq::FreeScript, true, false),
    Req(rq::DebugScript, true, false),
    Req(rq::GetScriptCursor, true, false),
    Req(rq::SetScriptBreakpoint, true, false),
    Req(rq::ScriptBreakpoint, true, true),
    Req(rq::RemoveScriptBreakpoint, true, false),
    Req(rq::PauseScript, true, false),
    Req(rq::StepOverScript, true, false),
    Req(rq::StepIntoScript, true, false),
    Req(rq::ResumeScript, true, false),
    Req(rq::StopScript, true, false),
    Req(rq::GetScriptVariableNames, true, true),
    Req(rq::GetScriptVariableData, true, true),
    // A listing and the start of a read change nothing: sent again after a
    // lost reply. No other store request is.
    Req(rq::ListStoreFiles, true, true),
    Req(rq::BeginReadFile, true, true),
    Req(rq::ReadFile, true, false),
    Req(rq::CancelReadFile, true, false),
    Req(rq::EndReadFile, true, false),
    Req(rq::BeginWriteFile, true, false),
    Req(rq::WriteFile, true, false),
    Req(rq::CancelWriteFile, true, false),
    Req(rq::EndWriteFile, true, false),
    Req(rq::CopyFileInStore, true, false),
    Req(rq::RenameFileInStore, true, false),
    Req(rq::DeleteFileInStore, true, false),
    Req(rq::ImagePresence, true, true),
    Req(rq::ImageTableNumber, true, true),
    {rq::PingServer, K::Request, true, false, false, true},
    {rq::LoginCallback, K::Callback, false, false, false, false},
    {rq::ProgressCallback, K::Callback, false, false, false, false},
    {rq::StatusMessageCallback, K::Callback, false, false, false, false},
    {rq::LogMessageCallback, K::Callback, false, false, false, false},
    {rq::ScriptPausedCallback, K::Callback, false, false, false, false},
    {rq::ScriptFinishedCallback, K::Callback, false, false, false, false},
    {rq::LoginCallbackResponse, K::CallbackResponse, false, false, false, false},
    {rq::GeneralCallbackResponse, K::CallbackResponse, false, false, false, false},
};

// Compares each entry with the one before it, starting at the second. Equal codes fail as well as
// falling ones, so a code cannot be listed twice.
constexpr bool Ascending() {
    for (std::size_t i = 1; i < std::size(kCatalogue); ++i)
        if (kCatalogue[i - 1].Code >= kCatalogue[i].Code) return false;
    return true;
}
// Checked while compiling, so a misplaced entry stops the build; at run time it could make the
// search miss codes that are in the table.
static_assert(Ascending(), "the catalogue is searched by halving");

// One row for each gate, in ascending order of version. A peer of version 10500 reaches the gates
// at 10200, 10300 and 10400 but not the one at 10600, so the result fields are left out for it.
// Both sides have to apply the same gate to a field: if one writes it and the other does not read
// it, everything after it in the payload is read from the wrong place.
constexpr TORXVersionGateInfo kGates[] = {
    {TORXVersionGate::ExecuteProcedureEventFlags, 10200, "request 261: the three event flags"},
    {TORXVersionGate::InitializeRowRequest, 10300, "request 233 is sent"},
    {TORXVersionGate::CancelRowRequest, 10400, "request 238 is sent (else 231 with the row)"},
    {TORXVersionGate::ResultFields, 10600,
     "reply 123: read-only flag; reply 251: parameters first; replies 261, 361: execution time"},
    {TORXVersionGate::ErrorPosition, 10900, "error replies: line and column"},
    {TORXVersionGate::ConnectOptionRefreshResult, 20100, "request 2: connect option; reply 180: result flag"},
    {TORXVersionGate::ScriptPauseOnError, 20200, "request 363: pause-on-error flag"},
    {TORXVersionGate::TransactionWaitCursorColumns, 20300, "request 40: wait; reply 123: cursor columns"},
    {TORXVersionGate::LockRowParameters, 20400, "request 230: the two lock parameters"},
    {TORXVersionGate::FlaggedInitializedRow, 20500, "reply 233: the row in its flagged form"},
};

}  // namespace

// The span looks into a constant table that lives as long as the program, so callers may keep it.
std::span<const TORXRequestInfo> RequestCatalogue() { return kCatalogue; }

// Gives a pointer into the constant table, which the caller must not free.
const TORXRequestInfo* FindRequestInfo(std::int32_t code) {
    const auto* end = std::end(kCatalogue);
    // Finds the first entry whose code is not below the one asked for, which need not be the same
    // code.
    const auto* found = std::lower_bound(std::begin(kCatalogue), end, code,
                                         [](const TORXRequestInfo& info, std::int32_t c) { return info.Code < c; });
    // The end is tested first because a code above the last entry has nothing to look at. Code 35
    // lands on the entry of 38, so the comparison turns it into null.
    return found != end && found->Code == code ? found : nullptr;
}

bool RequestNeedsLogin(std::int32_t code) {
    const TORXRequestInfo* info = FindRequestInfo(code);
    // False has several meanings here: the code is unknown, has no dispatch place (226), or is
    // served without a login (800). A caller that must tell them apart needs FindRequestInfo.
    return info != nullptr && info->NeedsLogin;
}

bool IsRepeatableRequest(std::int32_t code) {
    const TORXRequestInfo* info = FindRequestInfo(code);
    // An unknown code counts as not repeatable, the cautious answer, since repeating it might
    // change something twice.
    return info != nullptr && info->Repeatable;
}

std::string RequestNameOrCode(std::int32_t code) {
    std::string name;
    GetRequestName(code, name);
    // The name stays empty when the name table has none, so 450 gives the text "450".
    return name.empty() ? IntegerToText(code) : name;
}

std::string NotLoggedInText(std::int32_t code) {
    // Built on RequestNameOrCode, so the brackets are filled even for a request without a name;
    // 451 ends the text with "(451)".
    return "A user must be logged in in order to perform this operation (" + RequestNameOrCode(code) + ")";
}

std::span<const TORXVersionGateInfo> VersionGates() { return kGates; }

std::int64_t GateVersion(TORXVersionGate gate) {
    // Searched from the start, since the rows are ordered by version and the key is the gate.
    for (const TORXVersionGateInfo& info : kGates)
        if (info.Gate == gate) return info.Version;
    // Reached only by a gate without a row. It then counts as introduced by the current protocol
    // version, so VersionReaches accepts peers of 20500 or later and refuses older ones.
    return ProtocolVersion;
}

}  // namespace halvo
