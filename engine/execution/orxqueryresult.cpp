/*
 * Ties a result table to the query that fills it: the change counter comes from the query, and a
 * refresh executes it again, but with no query, or while it runs, the table answers for itself and
 * nothing is rebuilt.
 */
#include "orxqueryresult.h"

#include "orxcursor.h"
#include "orxquerymgr.h"

namespace halvo {

TORXQueryResultTableManager::TORXQueryResultTableManager(TORXDatabaseServices& database, TORXBaseTable& table)
    : TORXTableManager(database, table) {}

std::int64_t TORXQueryResultTableManager::GetChangeCounter() {
    if (query_ == nullptr || query_->Executing()) return OwnChangeCounter();
    return query_->ReferencedChangeSum();
}

bool TORXQueryResultTableManager::RefreshIfChanged(bool force) {
    // Without force, only a view's query is run again.
    if (query_ == nullptr || query_->Executing() || !(force || query_->IsViewQuery())) return false;
    std::unique_ptr<TORXCursor> none;
    bool built = false;
    query_->Execute(false, "", true, false, none, built, false);
    return built;
}

}  // namespace halvo
