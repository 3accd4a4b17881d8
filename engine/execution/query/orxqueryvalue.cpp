// The sub-query value: execution with a kept cursor, the buffered first
// row, and the column map and key values of IN.
#include "orxqueryvalue.h"

#include "orxerror.h"
#include "orxexpr.h"

namespace halvo {

TORXQueryValue::TORXQueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
    : TORXQueryManagerValue(evaluator, node) {
    // The value reads its result through a cursor of its own over a built
    // result table.
    QueryManager().SensitiveAllowed = false;
}

TORXQueryValue::~TORXQueryValue() { ReleaseCursor(); }

void TORXQueryValue::ReleaseCursor() {
    mapped_.reset();
    values_.reset();
    row_.reset();
    cursor_.reset();
    visible_.clear();
}

TORXValue& TORXQueryValue::GetReferencedValue() const {
    if (!row_ || visible_.empty())
        throw EORXRuntimeError("The sub-query " + Node()->Name + " has not been executed");
    return ResultColumn(0);
}

TORXValue& TORXQueryValue::ResultColumn(std::int32_t index) const {
    return *row_->RowValues().GetValue(visible_[static_cast<std::size_t>(index)]);
}

bool TORXQueryValue::ExecuteQuery() {
    TORXQueryManager& query = QueryManager();
    PrepareOnce();
    bool built = false;
    bool completed = false;
    try {
        if (!cursor_) {
            std::unique_ptr<TORXCursor> cursor;
            completed = query.Execute(true, Node()->Name, true, false, cursor, built, false);
            if (!cursor) return completed;
            cursor_ = std::move(cursor);
            row_ = cursor_->NewRow();
            const TORXColumns& columns = cursor_->ReadColumns();
            for (std::int32_t c = 1; c < columns.Count(); ++c)
                if (!columns.Column(c)->Hidden()) visible_.push_back(c);
        } else {
            completed = query.Execute(false, "", true, false, cursor_, built, false);
            // A failed execution frees the cursor it was given; so does one
            // that found no result table.
            if (!cursor_) {
                ReleaseCursor();
                return completed;
            }
        }
        ReadFirstRow();
    } catch (...) {
        // Nothing may keep referring to the cursor the query manager freed.
        ReleaseCursor();
        throw;
    }
    return completed;
}

void TORXQueryValue::ReadFirstRow() {
    // A rebuilt result keeps the blocks of the rows it emptied, and a
    // natural-order walk shows them with their status: the first row is the
    // first live one, not a row left from an earlier execution.
    if (cursor_->GetRowCount() > 0) {
        for (; !cursor_->IsEOF(); cursor_->Next()) {
            cursor_->GetCurrentRow(*row_, false);
            if (row_->Status() == 0) return;
        }
    }
    row_->ClearValues();
}

TORXMappedCursorColumns& TORXQueryValue::MappedColumns() {
    if (!cursor_) throw EORXRuntimeError("The sub-query " + Node()->Name + " has no result cursor");
    if (!mapped_) {
        auto mapped = std::make_unique<TORXMappedCursorColumns>(cursor_->Configuration(), cursor_.get());
        TORXCursorColumns& columns = cursor_->CursorColumns();
        for (std::int32_t i = 0; i < columns.Count(); ++i) mapped->AddReference(columns.Item(i));
        mapped_ = std::move(mapped);
    }
    return *mapped_;
}

TORXValues& TORXQueryValue::ColumnValues() {
    if (!values_) values_ = std::make_unique<TORXContainedCursorColumnValues>(MappedColumns());
    return *values_;
}

std::unique_ptr<TORXValue> MakeSubqueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    const TORXExprToken* marker = node->Count() > queryitem::kSetOperation ? node->Item(queryitem::kSetOperation) : nullptr;
    if (marker != nullptr && marker->Code != 0) return std::make_unique<TORXQueryManagerValue>(evaluator, node);
    return std::make_unique<TORXQueryValue>(evaluator, node);
}

}  // namespace halvo
