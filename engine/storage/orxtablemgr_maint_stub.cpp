// The maintenance operations that the index and emptying passes provide:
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
void TORXTableManager::CreateIndex(std::int32_t) { RaiseNotAvailable(*this, "CREATE INDEX"); }
void TORXTableManager::EmptyIndex(std::int32_t) { RaiseNotAvailable(*this, "EMPTY INDEX"); }
void TORXTableManager::BuildIndex(std::int32_t) { RaiseNotAvailable(*this, "BUILD INDEX"); }
void TORXTableManager::RestoreIndexFile() { RaiseNotAvailable(*this, "RESTORE INDEX"); }
void TORXTableManager::DeleteIndex(std::int32_t) { RaiseNotAvailable(*this, "DELETE INDEX"); }

}  // namespace halvo
