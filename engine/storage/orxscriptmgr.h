// The interface of a prepared script with its debugger. The remote
// implementation sends the requests 360 to 374 ("Prepare Script" to "Get
// Script Variable Data") in the order of the operations below.
//
// Ownership: the manager owns its parameter list (made by Create through
// CreateParams, freed with the manager).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orxprepared.h"

namespace halvo {

class TORXCursor;
class TORXMemoryStream;

class TORXScriptManager : public TORXPreparedObject {
public:
    virtual std::int32_t GetExecutionTime() = 0;
    virtual TORXCursor* Execute() = 0;
    virtual bool SetBreakpoint(std::int32_t line) = 0;
    virtual bool HasBreakpoint(std::int32_t line) = 0;
    virtual bool RemoveBreakpoint(std::int32_t line) = 0;
    virtual void StartDebugging() = 0;
    virtual TORXCursor* GetScriptCursor() = 0;
    virtual void PauseScript() = 0;
    virtual void StepOver() = 0;
    virtual void StepInto() = 0;
    virtual void ResumeScript() = 0;
    virtual void StopScript() = 0;
    virtual void GetVariableNames(std::vector<std::string>& names) = 0;
    // The variable's data in its stream form.
    virtual void GetVariableData(const std::string& name, TORXMemoryStream& data) = 0;
};

}  // namespace halvo
