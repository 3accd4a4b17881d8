// The interface of a prepared stored procedure. The remote implementation
// sends "Prepare Procedure", "Execute Procedure" and "Free Procedure"
// (260 to 262).
//
// Ownership: the manager owns its parameter list (made by Create through
// CreateParams, freed with the manager).
#pragma once

#include <cstdint>
#include <memory>

#include "orxcommon_handles.h"
#include "orxparam.h"

namespace halvo {

class TORXCursor;

class TORXProcedureManager : public TORXHandleObject {
public:
    TORXProcedureManager() = default;
    TORXProcedureManager(const TORXProcedureManager&) = delete;
    TORXProcedureManager& operator=(const TORXProcedureManager&) = delete;

    // Makes the parameter list; subclasses call it at the end of their
    // constructor.
    void Create() { params_ = CreateParams(); }
    TORXParamValues& Params() const { return *params_; }
    bool HasParams() const { return params_ != nullptr; }

    virtual std::unique_ptr<TORXParamValues> CreateParams() = 0;
    virtual std::int32_t GetExecutionTime() = 0;
    virtual TORXCursor* Execute() = 0;

private:
    std::unique_ptr<TORXParamValues> params_;
};

}  // namespace halvo
