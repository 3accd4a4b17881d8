// The maintenance operations that the emptying pass provides:
// until they are built, each raises a clear error instead of doing nothing.
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseNotAvailable(const TORXTableManager& manager, const char* operation) {
    throw EORXException(100, FormatEngineMessage("The %s %s cannot perform this operation (%s is not available)",
                                                 {manager.TableTypeName(), manager.TableName(), operation}));
}

}  // namespace

bool TORXTableManager::Empty() { RaiseNotAvailable(*this, "EMPTY TABLE"); }

}  // namespace halvo
