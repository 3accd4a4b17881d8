// Errors of the dataset layer: the database error every component raises
// with its own fixed texts, and the silent abort that ends an operation
// without a report.
#pragma once

#include <string>

#include "orxerror.h"

namespace halvo::dbfw {

// A component refused an operation; the text says why.
class DatabaseError : public EORXRuntimeError {
public:
    explicit DatabaseError(const std::string& message) : EORXRuntimeError(message) {}
};

// Ends an operation quietly: programs show nothing for it.
class Abort : public EORXRuntimeError {
public:
    Abort() : EORXRuntimeError("Operation aborted") {}
};

[[noreturn]] void RaiseDatabaseError(const std::string& message);
// Raises the silent abort.
[[noreturn]] void RaiseAbort();

}  // namespace halvo::dbfw
