// The interface of a prepared stored procedure. The remote implementation
// sends "Prepare Procedure", "Execute Procedure" and "Free Procedure"
// (260 to 262).
//
// Ownership: the manager owns its parameter list (made by Create through
// CreateParams, freed with the manager).
#pragma once

#include <cstdint>

#include "orxprepared.h"

namespace halvo {

class TORXCursor;

class TORXProcedureManager : public TORXPreparedObject {
public:
    // Ask for progress, status-message and log-message events while running.
    bool RequestProgress() const { return requestProgress_; }
    void SetRequestProgress(bool on) { requestProgress_ = on; }
    bool RequestStatusMessages() const { return requestStatusMessages_; }
    void SetRequestStatusMessages(bool on) { requestStatusMessages_ = on; }
    bool RequestLogMessages() const { return requestLogMessages_; }
    void SetRequestLogMessages(bool on) { requestLogMessages_ = on; }

    virtual std::int32_t GetExecutionTime() = 0;
    virtual TORXCursor* Execute() = 0;

private:
    bool requestProgress_ = false;
    bool requestStatusMessages_ = false;
    bool requestLogMessages_ = false;
};

}  // namespace halvo
