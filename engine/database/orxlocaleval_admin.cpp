// EMPTY TABLE, ENABLE and DISABLE TRIGGER: the handlers that turn the
// parsed statement into a call of the current database's operation. The
// operations run their own checks (state, privileges, existence, system
// objects) and report their status; a handler only reads the names off the
// node. A failure is logged once under the statement's request code
// (EMPTY TABLE 129, ENABLE 155, DISABLE 156) and propagates.
//
// Node layouts read here (counted from 0):
//   EMPTY TABLE        0 table, 1 IGNORE CONSTRAINTS marker or nil
//   ENABLE/DISABLE     0 trigger, 1 nil, 2 table
#include <cstdint>
#include <string>

#include "orxconsts.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"

namespace halvo {

namespace {

constexpr std::int32_t okTrigger = 12;

TORXExprToken* ItemOf(const TORXExprToken& node, std::int32_t index) {
    return index < node.Count() ? node.Item(index) : nullptr;
}

std::string NameAt(const TORXExprToken& node, std::int32_t index) {
    const TORXExprToken* item = ItemOf(node, index);
    return item != nullptr ? item->Name : std::string();
}

void EmptyTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.StatementDatabase(statement).EmptyTable(NameAt(statement, 0), ItemOf(statement, 1) != nullptr);
}

void SetTriggerEnabled(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool enabled) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string trigger = NameAt(statement, 0);
    const std::string table = NameAt(statement, 2);
    if (enabled)
        db.EnableTrigger(table, trigger);
    else
        db.DisableTrigger(table, trigger);
}

}  // namespace

void TORXLocalSessionEvaluator::RegisterAdminHandlers() {
    using T = TORXStatementHandlers::TObjectTable;
    RegisterStatement(stEmptyTable, EmptyTable);
    RegisterDefinition(T::Enable, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        SetTriggerEnabled(e, s, true);
    });
    RegisterDefinition(T::Disable, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        SetTriggerEnabled(e, s, false);
    });
}

}  // namespace halvo
