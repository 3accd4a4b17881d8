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
    virtual std::int32_t GetExecutionTime() = 0;
    virtual TORXCursor* Execute() = 0;
};

}  // namespace halvo
