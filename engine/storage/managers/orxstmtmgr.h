// The interface of a prepared SQL statement. The local statement manager
// runs it in this process; the remote one sends "Prepare Statement" (250),
// "Execute Statement" (251) and "Free Statement" (252, from its destructor).
//
// Ownership: the manager owns its parameter list, made by CreateParams when
// the manager is made (Create) and freed with it. Managers live in their
// database manager's statement table under the handle the session's table
// gave them.
#pragma once

#include <cstdint>
#include <string>

#include "orxprepared.h"

namespace halvo {

class TORXCursor;

class TORXStatementManager : public TORXPreparedObject {
public:
    // Ask for a live result that reflects later changes when possible.
    bool RequestSensitive() const { return requestSensitive_; }
    void SetRequestSensitive(bool on) { requestSensitive_ = on; }
    bool Constrained() const { return constrained_; }
    void SetConstrained(bool on) { constrained_ = on; }
    // Produce the execution plan text.
    bool RequestPlan() const { return requestPlan_; }
    void SetRequestPlan(bool on) { requestPlan_ = on; }
    // Ask for progress, status-message and log-message events while running.
    bool RequestProgress() const { return requestProgress_; }
    void SetRequestProgress(bool on) { requestProgress_ = on; }
    bool RequestStatusMessages() const { return requestStatusMessages_; }
    void SetRequestStatusMessages(bool on) { requestStatusMessages_ = on; }
    bool RequestLogMessages() const { return requestLogMessages_; }
    void SetRequestLogMessages(bool on) { requestLogMessages_ = on; }

    // The result cursor is live rather than a copy.
    virtual bool IsSensitiveResult() = 0;
    virtual std::string GetPlan() = 0;
    // Rows returned, inserted, updated or deleted by the last execution.
    virtual std::int32_t GetRowsAffected() = 0;
    virtual std::int32_t GetExecutionTime() = 0;
    // The result cursor, or none.
    virtual TORXCursor* Execute() = 0;

private:
    bool requestSensitive_ = true;
    bool constrained_ = false;
    bool requestPlan_ = false;
    bool requestProgress_ = false;
    bool requestStatusMessages_ = false;
    bool requestLogMessages_ = false;
};

}  // namespace halvo
