/*
 * Ties a stored result table to the query that fills it: the link decides which change counter is
 * reported and lets a refresh run the query again, while session-temporary results get their own
 * folder and file cleanup.
 */
#include "orxqueryresult.h"

#include "orxcursor.h"
#include "orxconfig_settings.h"
#include "orxfilemgr.h"
#include "orxquerymgr.h"
#include "orxsessionservices.h"

namespace halvo {

TORXQueryResultTableManager::TORXQueryResultTableManager(TORXDatabaseServices& database, TORXBaseTable& table)
    : TORXTableManager(database, table) {}

TORXQueryResultTableManager::~TORXQueryResultTableManager() {
    if (!IsSessionTemporary()) return;
    try {
        if (Opened()) Close(true, true);
    } catch (const std::exception& e) {
        try {
            // Logging may throw too, and an exception leaving a destructor would end the program.
            SessionServices().LogException(e, 0);
        } catch (...) {
        }
    }
    // Deleting files never fails the caller.
    if (!Opened()) DeleteFiles();
}

std::int64_t TORXQueryResultTableManager::GetChangeCounter() {
    if (query_ == nullptr || query_->Executing()) return OwnChangeCounter();
    return query_->ReferencedChangeSum();
}

std::string TORXQueryResultTableManager::FilesFolder() const {
    std::string folder = Settings().TempTablesPath();
    const bool inMemory = const_cast<TORXQueryResultTableManager*>(this)->FileManager().IsInMemory();
    if (!IsSessionTemporary() || folder.empty() || inMemory) return TORXTableManager::FilesFolder();
    // The empty check above makes back() valid here; "/tmp/q" becomes "/tmp/q/", while a path
    // already ending in either separator stays unchanged.
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

bool TORXQueryResultTableManager::RefreshIfChanged(bool force) {
    // The Executing() test keeps a refresh requested during a run from entering Execute again,
    // even when forced.
    if (query_ == nullptr || query_->Executing() || !(force || query_->IsViewQuery())) return false;
    std::unique_ptr<TORXCursor> none;
    bool built = false;
    query_->Execute(false, "", true, false, none, built, false);
    return built;
}

}  // namespace halvo
