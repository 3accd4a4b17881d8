/*
 * Builds the objects the storage layer asks the execution layer for: local cursors, managers of
 * query result tables, and view queries. CreateLocalCursor delegates to MakeLocalCursor with no
 * Read lock held. A cursor takes one extra open on its manager, and that open must be matched by
 * one close whether construction succeeds or fails. The other two methods first check by
 * dynamic_cast that the general object they receive has the concrete type they need, and raise an
 * engine error when it does not.
 */
#include "orxexec_factory.h"

#include "orxconfig_table.h"
#include "orxerror.h"
#include "orxconfig_view.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxqueryresult.h"
#include "orxstring_collate.h"
#include "orxviewquery.h"
#include "orxvtablemgr.h"

namespace halvo {

std::unique_ptr<TORXCursor> TORXLocalExecutionFactory::CreateLocalCursor(TORXVirtualTableManager& manager,
                                                                         const std::string& cursorName,
                                                                         bool readOnly, bool exclusive,
                                                                         std::int32_t activeIndex) {
    return MakeLocalCursor(manager, cursorName, readOnly, exclusive, activeIndex, false);
}

std::unique_ptr<TORXCursor> TORXLocalExecutionFactory::MakeLocalCursor(TORXVirtualTableManager& manager,
                                                                       const std::string& cursorName,
                                                                       bool readOnly, bool exclusive,
                                                                       std::int32_t activeIndex, bool holdReadLock,
                                                                       bool buildCursorColumns) {
    // Taken before the cursor exists. Until construction finishes this function owns the open and
    // must return it in the catch below; afterwards the cursor owns it.
    manager.Open(true);
    std::unique_ptr<TORXLocalCursor> cursor;
    try {
        // Index 2 and kIndexedCursorWithoutIndex both make the indexed class, while -1 makes the
        // plain one. The static_cast further down relies on this: it runs for activeIndex >= 0,
        // where the object is known to be indexed.
        if (activeIndex >= 0 || activeIndex == kIndexedCursorWithoutIndex)
            cursor = std::make_unique<TORXIndexedLocalCursor>(manager, cursorName, readOnly, exclusive, holdReadLock,
                                                              buildCursorColumns);
        else
            cursor = std::make_unique<TORXLocalCursor>(manager, cursorName, readOnly, exclusive, holdReadLock,
                                                       buildCursorColumns);
    } catch (...) {
        // A cursor that was never made cannot give the open back itself.
        manager.Close(false, true);
        throw;
    }
    // From here a failure frees the cursor, which closes the manager.
    if (activeIndex >= 0 && holdReadLock)
        static_cast<TORXIndexedLocalCursor&>(*cursor).StartOnIndex(activeIndex);
    else if (activeIndex >= 0)
        cursor->SetActiveIndex(activeIndex);
    cursor->CheckVisibleRow();
    return cursor;
}

std::unique_ptr<TORXVirtualTableManager> TORXLocalExecutionFactory::CreateQueryResultTableManager(
    TORXDatabaseServices& database, TORXVirtualTable& table) {
    // A query's result table: a stored table whose change counter follows
    // the query's sources (orxqueryresult.h).
    auto* base = dynamic_cast<TORXBaseTable*>(&table);
    // The pointer form of dynamic_cast gives null for a table of another class, which becomes an
    // error naming the table.
    if (base == nullptr)
        throw EORXException(errc::DoesNotExist,
                            FormatEngineMessage("The result table %s cannot be opened (%s)",
                                                {table.Name(), "it is not a stored table"}));
    return std::make_unique<TORXQueryResultTableManager>(database, *base);
}

std::unique_ptr<TORXViewQuery> TORXLocalExecutionFactory::CreateViewQuery(TORXViewManager& manager,
                                                                          bool sensitiveAllowed, bool constrained) {
    auto* evaluator = dynamic_cast<TORXLocalExprEvaluator*>(&manager.Evaluator());
    TORXExprToken* query = ViewDefinitionQuery(manager.View().Definition().Root());
    // Both needs are tested before either pointer is used. If both are missing, the message gives
    // the evaluator as the reason.
    if (evaluator == nullptr || query == nullptr)
        throw EORXException(errc::View,
                            FormatEngineMessage("An error occurred with the view %s (%s)",
                                                {manager.View().Name(), evaluator == nullptr
                                                                            ? "view queries cannot run here"
                                                                            : "the view has no query"}));
    auto view = std::make_unique<TORXViewQueryManager>(*evaluator, query, manager);
    // The constructor does not take these two flags, so they are set before the caller receives
    // the view query.
    view->SensitiveAllowed = sensitiveAllowed;
    view->ConstrainedRequest = constrained;
    return view;
}

}  // namespace halvo
