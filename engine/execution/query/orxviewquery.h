// The query of a view while its view manager is open: a query manager over
// the query node of the view's compiled definition, run with the view
// manager's evaluator, that gives the view manager its result and cursors.
//
// A sensitive result is read through a cursor on the query's only source;
// the view manager is added to that cursor's referenced views, so a view
// read through more than six nested views fails with error 902. An
// insensitive result is built into the query's result table and read
// through a cursor on the view manager itself (which passes its row reads
// on to that table), attached to this query: the result table manager
// re-runs the query whenever the cursor refreshes, and its change counter
// follows the view's source tables, so cursors opened while the tables did
// not change are all served from the one result built first.
//
// Ownership: the view manager owns this query while it is open; the query
// owns its result table manager and result table (query manager rules);
// a cursor opened here belongs to the caller.
#pragma once

#include <memory>
#include <string>

#include "orxquerymgr.h"
#include "orxviewmgr.h"

namespace halvo {

class TORXViewQueryManager : public TORXQueryManager, public TORXViewQuery {
public:
    TORXViewQueryManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* query, TORXViewManager& view);

    TORXViewManager& ViewManager() const { return view_; }
    bool IsViewQuery() const override { return true; }

    // ---- what the view manager asks ---------------------------------------------------
    void Prepare() override;
    void PrepareResultTable() override;
    TORXVirtualTableManager* ResultTableManager() override;
    std::unique_ptr<TORXCursor> OpenResultCursor(const std::string& cursorName, bool readOnly, bool exclusive,
                                                 bool indexed) override;
    void PushFilterLevel(TORXCursor& cursor) override;

    // ---- the query manager's cursor ---------------------------------------------------
    // Sensitive: the query's cursor with the view added to its referenced
    // views. Insensitive: a read-only cursor on the view manager named with
    // the view's name, on the result's order index when indexed is asked or
    // the query has RANGE, attached to this query, on its first row.
    std::unique_ptr<TORXCursor> OpenResultCursor(const std::string& name, bool readOnly, bool indexed) override;

private:
    TORXViewManager& view_;
};

// The query node of a compiled view definition (the first query node below
// its root); none when the definition holds no query.
TORXExprToken* ViewDefinitionQuery(TORXExprToken* root);

}  // namespace halvo
