// The interface of a prepared script with its debugger. The remote
// implementation sends the requests 360 to 374 ("Prepare Script" to "Get
// Script Variable Data") in the order of the operations below.
//
// Ownership: the manager owns its parameter list (made by Create through
// CreateParams, freed with the manager).
//
// TORXVariableData is what GetVariableData tells of one name of the
// script's top block; its stream form is the reply of 374.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orxprepared.h"

namespace halvo {

class TORXCursor;
class TORXMemoryStream;

// One declared name of a script: kind -1 not found, 0 variable, 1 array,
// 2 row variable, 3 cursor, 4 statement; the line and column of its
// declaration, its type's SQL text, its element or row count and its value
// as text.
struct TORXVariableData {
    std::string Name;
    std::int32_t Kind = -1;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    std::string TypeName;
    std::int32_t Count = 0;
    std::string ValueText;

    void SaveToStream(TORXMemoryStream& out) const;
    void LoadFromStream(TORXMemoryStream& in);
};

class TORXScriptManager : public TORXPreparedObject {
public:
    // Ask for progress, status-message and log-message events while
    // running, for the pauses and the end of a debugged run, and for a
    // pause when an error occurs.
    bool RequestProgress() const { return requestProgress_; }
    void SetRequestProgress(bool on) { requestProgress_ = on; }
    bool RequestStatusMessages() const { return requestStatusMessages_; }
    void SetRequestStatusMessages(bool on) { requestStatusMessages_ = on; }
    bool RequestLogMessages() const { return requestLogMessages_; }
    void SetRequestLogMessages(bool on) { requestLogMessages_ = on; }
    bool DebugEvents() const { return debugEvents_; }
    void SetDebugEvents(bool on) { debugEvents_ = on; }
    bool PauseOnError() const { return pauseOnError_; }
    void SetPauseOnError(bool on) { pauseOnError_ = on; }

    virtual std::int32_t GetExecutionTime() = 0;
    virtual TORXCursor* Execute() = 0;
    virtual bool SetBreakpoint(std::int32_t line) = 0;
    virtual bool HasBreakpoint(std::int32_t line) = 0;
    virtual bool RemoveBreakpoint(std::int32_t line) = 0;
    virtual void StartDebugging() = 0;
    virtual TORXCursor* GetScriptCursor() = 0;
    virtual void PauseScript() = 0;
    // Whether a debugged run waits in a pause now (a pause request then has
    // nothing to wait for). A manager that cannot tell answers False.
    virtual bool IsPaused() { return false; }
    virtual void StepOver() = 0;
    virtual void StepInto() = 0;
    virtual void ResumeScript() = 0;
    virtual void StopScript() = 0;
    virtual void GetVariableNames(std::vector<std::string>& names) = 0;
    // The variable's data in its stream form.
    virtual void GetVariableData(const std::string& name, TORXMemoryStream& data) = 0;

private:
    bool requestProgress_ = false;
    bool requestStatusMessages_ = false;
    bool requestLogMessages_ = false;
    bool debugEvents_ = false;
    bool pauseOnError_ = false;
};

}  // namespace halvo
