// The manager of a query's temporary result table: a stored table whose
// change counter, seen from outside the query, follows the query's source
// tables, so that a cursor on the result notices when they change; and
// whose refresh runs the query again (a view's query always, any other
// query when forced).
//
// Ownership: the query manager owns this manager and is linked to it; the
// link is cleared before the query manager goes.
#pragma once

#include "orxtablemgr.h"

namespace halvo {

class TORXQueryManager;

class TORXQueryResultTableManager : public TORXTableManager {
public:
    TORXQueryResultTableManager(TORXDatabaseServices& database, TORXBaseTable& table);
    // Closes the table and deletes the files of a query's own result table
    // in its folder (the base's destructor no longer sees this folder).
    ~TORXQueryResultTableManager() override;

    TORXQueryManager* QueryManager() const { return query_; }
    void SetQueryManager(TORXQueryManager* query) { query_ = query; }

    // While the query builds: the table's own counter; otherwise the sum of
    // the counters of the query's source tables.
    std::int64_t GetChangeCounter() override;
    // A linked query that is not executing runs again (without a cursor or
    // progress) when forced or when it is a view's query: True when it
    // built its result again. Otherwise False.
    bool RefreshIfChanged(bool force) override;
    // The table's own counter, whatever the query does.
    std::int64_t OwnChangeCounter() { return TORXTableManager::GetChangeCounter(); }
    // A query's own result table on disk lies in the engine's folder for
    // temporary tables (private to the process): the database's folder may
    // be read-only or shared with other processes, and a result left by a
    // crash does not stay among the database's files. A predefined table
    // (CREATE TABLE ... AS) and tables held in memory stay where the
    // database keeps its tables.
    std::string FilesFolder() const override;

private:
    TORXQueryManager* query_ = nullptr;
};

}  // namespace halvo
