// Raising the layer's errors.
#include "dbfw_errors.h"

namespace halvo::dbfw {

void RaiseDatabaseError(const std::string& message) { throw DatabaseError(message); }

void RaiseAbort() { throw Abort(); }

}  // namespace halvo::dbfw
