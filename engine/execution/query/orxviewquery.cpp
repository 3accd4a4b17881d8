// A view's query: preparing it, its result table and its cursors.
#include "orxviewquery.h"

#include <vector>

#include "orxconfig_view.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"

namespace halvo {

TORXExprToken* ViewDefinitionQuery(TORXExprToken* root) {
    TORXExprToken* node = root;
    while (node != nullptr && node->Kind != tkQuery) {
        TORXExprToken* next = nullptr;
        for (std::int32_t i = 0; i < node->Count() && next == nullptr; ++i)
            if (node->Item(i) != nullptr && node->Item(i)->Kind == tkQuery) next = node->Item(i);
        node = next;
    }
    return node;
}

TORXViewQueryManager::TORXViewQueryManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* query,
                                           TORXViewManager& view)
    : TORXQueryManager(evaluator, query), view_(view) {
    // The view's sources are those of the view's own database, whichever
    // database the session chose.
    Context().SetDatabase(&view.Database());
}

void TORXViewQueryManager::Prepare() { TORXQueryManager::Prepare(); }

void TORXViewQueryManager::PrepareResultTable() {
    // Opens the result table again after the view was unprepared; a result
    // whose tables did not change is kept for the next cursor.
    TORXQueryManager::PrepareResultTable(true);
    // The view manager gives back one open of the manager its rows come
    // from when it is unprepared; a result table is opened by the query
    // itself, a live source is opened here for the view.
    if (Sensitive())
        if (TORXVirtualTableManager* source = ResultTableManager()) source->Open(true);
}

TORXVirtualTableManager* TORXViewQueryManager::ResultTableManager() {
    // A sensitive result is read live from the query's only source, the
    // first table the query collected.
    if (Sensitive()) return ReferencedTableCount() > 0 ? &ReferencedTable(0) : nullptr;
    return TORXQueryManager::ResultTableManager();
}

std::unique_ptr<TORXCursor> TORXViewQueryManager::OpenResultCursor(const std::string& cursorName, bool readOnly,
                                                                   bool, bool indexed) {
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    Execute(true, cursorName, readOnly, indexed, cursor, built, false);
    return cursor;
}

void TORXViewQueryManager::PushFilterLevel(TORXCursor& cursor) {
    auto* local = dynamic_cast<TORXLocalCursor*>(&cursor);
    if (local == nullptr) return;
    if (local->Constrained()) local->PinConstraintLevel();
    local->PushFilterLevel();
}

std::unique_ptr<TORXCursor> TORXViewQueryManager::OpenResultCursor(const std::string& name, bool readOnly,
                                                                   bool indexed) {
    if (Sensitive()) {
        std::unique_ptr<TORXCursor> cursor = TORXQueryManager::OpenResultCursor(name, readOnly, indexed);
        if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get())) {
            // The cursor reads through this query (its computed columns and
            // filters), so it keeps every view it counts open until it is
            // closed: each one added is handed an open of its own, which the
            // cursor gives back when it closes. The open the caller took to
            // reach this view is the caller's and goes back when it is done.
            const auto reference = [local](TORXViewManager& view) {
                view.Open(true);
                try {
                    local->AddReferencedView(&view, view.View().Name());
                } catch (...) {
                    view.Close(false, true);
                    throw;
                }
            };
            // The views the cursor reads through count first, innermost
            // first, then this view: the chain of view managers beneath the
            // cursor's table (a view whose result is built), then the views
            // that the source's live cursor reads through (a view over a
            // view read live lands on the same base table, and its views
            // stay counted).
            if (local->ReferencedViewCount() == 0) {
                std::vector<TORXViewManager*> beneath;
                for (auto* view = dynamic_cast<TORXViewManager*>(&local->TableManager()); view != nullptr;
                     view = dynamic_cast<TORXViewManager*>(view->SourceManager()))
                    beneath.push_back(view);
                for (auto it = beneath.rbegin(); it != beneath.rend(); ++it) reference(**it);
                if (TORXLocalCursor* source = SensitiveSourceCursor())
                    for (std::int32_t i = 0; i < source->ReferencedViewCount(); ++i)
                        if (auto* view = dynamic_cast<TORXViewManager*>(&source->ReferencedView(i))) reference(*view);
            }
            reference(view_);
        }
        return cursor;
    }
    if (TORXQueryManager::ResultTableManager() == nullptr) return nullptr;
    const std::int32_t active = indexed || HasRange() ? OrderIndex() : -1;
    std::unique_ptr<TORXCursor> cursor =
        view_.Database().ExecutionFactory().CreateLocalCursor(view_, view_.View().Name(), true, false, active);
    // The cursor's refreshes re-run this query (through the result table
    // manager beneath the view) and its sources are this query's tables.
    if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get()))
        local->AttachQueryManager(static_cast<TORXQueryManager*>(this));
    cursor->First();
    return cursor;
}

}  // namespace halvo
