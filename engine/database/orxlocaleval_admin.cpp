// EMPTY TABLE: the handler that turns the parsed statement into a call of
// the current database's operation. The operation runs its own checks
// (state, privileges, existence, system objects) and reports its status; the
// handler only reads the names off the node. A failure is logged once under
// the statement's request code (129) and propagates.
//
// Node layouts read here (counted from 0):
//   EMPTY TABLE        0 table, 1 IGNORE CONSTRAINTS marker or nil
#include <cstdint>
#include <string>

#include "orxconsts.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"

namespace halvo {

namespace {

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

}  // namespace

void TORXLocalSessionEvaluator::RegisterAdminHandlers() {
    RegisterStatement(stEmptyTable, EmptyTable);
}

}  // namespace halvo
