// The execution layer's factory for the storage managers: the local cursors
// that a table manager's OpenCursor hands out, and the managers of query
// result tables.
#pragma once

#include "orxdbservices.h"

namespace halvo {

class TORXLocalExecutionFactory : public TORXExecutionFactory {
public:
    // An indexed cursor on the index at activeIndex (beginning and end
    // settled), or a natural-order cursor for -1. The manager is opened once
    // more for the cursor, which gives that open back when it closes.
    std::unique_ptr<TORXCursor> CreateLocalCursor(TORXVirtualTableManager& manager, const std::string& cursorName,
                                                  bool readOnly, bool exclusive, std::int32_t activeIndex) override;
    // The same cursor for an execution's live result; holdReadLock starts
    // it holding the table's Read lock (TORXLocalCursor::HoldReadLock), so
    // that a Read lock the caller holds is not given back and taken again
    // while the cursor is set up, and leaves an indexed cursor unpositioned
    // until the caller's first filter or positioning step. Without
    // buildCursorColumns the caller defines the cursor columns shown.
    static std::unique_ptr<TORXCursor> MakeLocalCursor(TORXVirtualTableManager& manager,
                                                       const std::string& cursorName, bool readOnly, bool exclusive,
                                                       std::int32_t activeIndex, bool holdReadLock,
                                                       bool buildCursorColumns = true);
    std::unique_ptr<TORXVirtualTableManager> CreateQueryResultTableManager(TORXDatabaseServices& database,
                                                                           TORXVirtualTable& table) override;
    // A query manager over the query of the view's compiled definition, run
    // with the view manager's evaluator (orxviewquery.h).
    std::unique_ptr<TORXViewQuery> CreateViewQuery(TORXViewManager& manager, bool sensitiveAllowed,
                                                   bool constrained) override;
};

}  // namespace halvo
