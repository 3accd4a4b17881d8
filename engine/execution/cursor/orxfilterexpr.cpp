// The compiled condition of a cursor filter and its analysis for index use.
#include "orxfilterexpr.h"

#include <algorithm>

#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxerror.h"
#include "orxexpr_validater.h"
#include "orxfilternav.h"
#include "orxlocal_eval.h"
#include "orxstring.h"

namespace halvo {

namespace {

bool IsComparisonNode(const TORXExprToken* node) {
    return node->Kind == tkBinaryOperator && IsComparisonCode(node->Code);
}

// Gives the left or first operand without checking that it is a column; FindIndexFor and
// AnalyzeCondition test its Kind. A column that stands only on the right of a comparison is
// therefore not found here.
const TORXExprToken* ColumnOperand(const TORXExprToken* node) {
    if (node->Kind == tkBinaryOperator) return node->Left();
    if (node->Kind == tkPredicate && node->Count() > 0) return node->Item(0);
    return nullptr;
}

bool IsTextPredicate(const TORXExprToken* node) {
    return node->Kind == tkPredicate && (node->Code == prContains || node->Code == prDoesNotContain);
}

// The operators whose conditions walks can serve.
bool IsWalkable(const TORXExprToken* node) {
    // A comparison with a subquery on its right is refused, and so is an IN list holding one,
    // which leaves such conditions to the row scan.
    if (IsComparisonNode(node)) {
        switch (node->Code) {
            case opEqual:
            case opGreaterOrEqual:
            case opGreater:
            case opLessOrEqual:
            case opLess:
            case opNotEqual: return node->Right() != nullptr && node->Right()->Kind != tkQuery;
            default: return false;
        }
    }
    if (node->Kind != tkPredicate) return false;
    switch (node->Code) {
        case prIn:
        case prNotIn:
            // Item 0 is the tested operand, so the list values start at 1.
            for (std::int32_t i = 1; i < node->Count(); ++i)
                if (node->Item(i)->Kind == tkQuery) return false;
            return true;
        case prBetween:
        case prNotBetween:
        case prLike:
        case prNotLike:
        case prIsNull:
        case prIsNotNull:
        case prContains:
        case prDoesNotContain: return true;
        default: return false;
    }
}

// A node whose Value has not been computed counts as not NULL, so the answer means something only
// after the operands have been evaluated.
bool ValueIsNull(const TORXExprToken* node) { return node != nullptr && node->Value != nullptr && node->Value->IsNull(); }

}  // namespace

// With backslash as the escape, "ab\_%" can qualify because its underscore is a literal, while
// "a_c%" returns false. The output prefix may already be written when the result is false, as for
// a prefix ending in a space, so callers must use it only on true.
bool LikePrefixOf(const std::string& pattern, std::optional<char> escape, std::string& prefix) {
    if (!IsPrefixLikePattern(pattern, '%', escape)) return false;
    if (pattern.find('_') != std::string::npos) {
        // An escaped "_" is a literal; an unescaped one is a wildcard.
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (escape && pattern[i] == *escape) {
                // Together with the loop's own increment this steps over the escape and the
                // character after it, so an escaped underscore never reaches the wildcard test.
                ++i;
                continue;
            }
            if (pattern[i] == '_') return false;
        }
    }
    prefix = pattern;
    CutLikePrefix(prefix, '%', escape);
    // Keys ignore trailing spaces: a prefix ending in a space cannot be
    // told from one without it by the index.
    return prefix.empty() || prefix.back() != ' ';
}

TORXFilterExpr::TORXFilterExpr(TORXFilterTable& table, TORXConfigObject* owner)
    : TORXCatalogExpr(owner), table_(table) {}

TORXFilterExpr::~TORXFilterExpr() { ClearTokens(); }

// The tokens are released here and not left to the base destructor: by the time that one runs, the
// virtual OwnsTokens no longer resolves to this class, and tokens borrowed from a query could be
// taken for owned ones.
TORXQueryFilterExpr::~TORXQueryFilterExpr() { ClearTokens(); }

std::string TORXFilterExpr::GetObjectTypeName() const { return "filter expression"; }

TORXExprToken* TORXFilterExpr::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseExpression(pfCursorFilter);
}

void TORXFilterExpr::Validate() {
    RestoreHomeCatalog();
    ValidateWith(ConfigValidater(), dtBoolean, 0);
}

std::string TORXFilterExpr::GetDefaultTableName(const TORXExprToken* node) {
    (void)node;
    return table_.TableName;
}

void TORXFilterExpr::BindReference(TORXExprToken* name, std::uint8_t kind) {
    if (kind != tkColumnReference) {
        TORXCatalogExpr::BindReference(name, kind);
        return;
    }
    try {
        // A table without a column list is handled like an unknown name and ends in the same "does
        // not exist" error.
        const TORXColumn* found = table_.Columns != nullptr ? table_.Columns->FindColumn(name->Name) : nullptr;
        if (found == nullptr)
            RaiseEngineError(errc::DoesNotExist, FormatEngineMessage("The %s %s does not exist", {"column", name->Name}));
        // A nonzero view number takes precedence over the list position: view number 3 gives
        // ordinal 3, while view number 0 at list index 5 gives 5.
        name->Ordinal = found->ViewNumber() != 0 ? found->ViewNumber() : found->ListIndex();
        name->DataType = found->DataType();
        name->SubType = found->SubType();
        name->Length = found->Length();
        name->Scale = found->Scale();
        name->Collation = found->Collation();
    } catch (const EORXException& error) {
        // Also catches the error raised just above, and raises it again with the line and column
        // of the name in the condition's text.
        RaiseCompileError(error.ErrorMessage(), name->Line, name->Column);
    }
}

std::int32_t TORXFilterExpr::GetSourceRowSize() { return table_.GetRowSize(); }
std::int32_t TORXFilterExpr::GetSourceRowCount() { return table_.GetRowCount(); }
std::string TORXFilterExpr::GetSourceTableName() { return table_.TableName; }

void TORXFilterExpr::TextChanged() { TORXCatalogExpr::TextChanged(); }

void TORXFilterExpr::OptimizeConditions() {
    TORXCompiledExpr::OptimizeConditions();
    // Read only after the base call, which has the conditions analysed and so sets the root's
    // AccessMethod. An expression without a root counts as a row scan.
    filterKind_ = Root() != nullptr ? Root()->AccessMethod : 0;
}

void TORXFilterExpr::KeepConditions() { filterKind_ = Root() != nullptr ? Root()->AccessMethod : 0; }

std::int32_t TORXFilterExpr::FindIndexFor(const TORXExprToken* node) const {
    const TORXExprToken* column = ColumnOperand(node);
    // Only a bare column can lead to an index; an expression over a column, such as a sum, gives
    // -1.
    if (column == nullptr || column->Kind != tkColumnReference || table_.Indexes == nullptr) return -1;
    const std::int32_t index = table_.IndexLedByColumn(*column, IsTextPredicate(node));
    if (index < 0 || index >= table_.IndexCount()) return -1;
    return index;
}

// Reads the operand values, so AnalyzeCondition evaluates them first. For example, without
// standard NULL behaviour a NULL column passes "c < 5", because NULL ranks below 5, and the
// condition must stay a row scan.
bool TORXFilterExpr::NullCouldPass(TORXExprToken* node) {
    // Under standard NULL behaviour a NULL operand makes these conditions
    // NULL, never True; without it NULL ranks below every value and equals
    // NULL, so the rows that walks leave out (NULL keys) may pass.
    if (table_.StandardNullBehavior) return false;
    if (IsComparisonNode(node)) {
        switch (node->Code) {
            case opLess:
            case opLessOrEqual:
            case opNotEqual: return true;
            case opEqual:
            // A NULL column equals a NULL operand, so both operators pass it then; against any
            // other value NULL ranks lower and fails.
            case opGreaterOrEqual: return ValueIsNull(node->Right());
            // This covers "greater than": NULL ranks lowest, so a NULL column is never above
            // anything.
            default: return false;
        }
    }
    switch (node->Code) {
        case prNotBetween:
        case prNotIn:
        case prLike:
        case prNotLike: return true;
        case prBetween: return ValueIsNull(node->Item(1)) || ValueIsNull(node->Item(2));
        case prIn:
            for (std::int32_t i = 1; i < node->Count(); ++i)
                if (ValueIsNull(node->Item(i))) return true;
            return false;
        default: return false;
    }
}

// Whole pages, rounded up, times the page size: 250 keys at 100 a page with 4096-byte pages cost 3
// * 4096 = 12288. Even 0 keys cost one page. The minimum of 1 key per page prevents a division by
// zero, and the 64-bit operands keep the product from overflowing 32 bits.
std::int64_t TORXFilterExpr::PagesCost(std::int32_t keys, std::int32_t index) const {
    TORXFilterIndexNavigator& navigator = table_.IndexNavigator(index);
    const std::int64_t perPage = std::max(1, navigator.AverageKeysPerPage());
    const std::int64_t pageSize = navigator.PageSize();
    if (keys > perPage) return (keys + perPage - 1) / perPage * pageSize;
    return pageSize;
}

void TORXFilterExpr::Estimate(TORXExprToken* node, std::int32_t index) {
    TORXFilterIndexNavigator& navigator = table_.IndexNavigator(index);
    // The full key count is the starting value, and it stands for NOT LIKE and for a LIKE without
    // a usable prefix.
    std::int32_t keys = navigator.KeyCount();
    // This test must come before the general text predicate branch, which would also accept a
    // CONTAINS with a wildcard.
    if (node->Kind == tkPredicate && node->Code == prContains && node->Count() > 1 &&
        node->Item(1)->Value != nullptr && !node->Item(1)->Value->IsNull() &&
        node->Item(1)->Value->GetAsString().find('*') != std::string::npos) {
        // A wildcard word is walked over every key of the text index.
        keys = navigator.KeyCount();
    } else if (IsTextPredicate(node)) {
        keys = navigator.EstimateTextMatches(node);
    } else if (node->Kind == tkPredicate && node->Code == prNotIn) {
        keys = navigator.KeyCount();
    } else if (node->Kind == tkPredicate && (node->Code == prLike || node->Code == prNotLike)) {
        if (node->Code == prLike && node->PartialMatchLength > 0) keys = navigator.EstimateMatchingKeys(node);
    } else {
        keys = navigator.EstimateMatchingKeys(node);
    }
    // The count is in keys but the cost is in bytes of pages, so the two are not comparable with
    // each other.
    node->EstimatedCount = keys;
    node->EstimatedCost = PagesCost(keys, index);
    if (node->Kind == tkPredicate && node->Code == prDoesNotContain) {
        // The live rows come from all keys of the primary index, or the rows.
        std::int64_t all = static_cast<std::int64_t>(table_.GetRowCount()) * table_.GetRowSize();
        for (std::int32_t i = 0; i < table_.IndexCount(); ++i)
            if (table_.IndexFile->IndexDefinition(i).IsPrimaryKey()) {
                all = PagesCost(table_.IndexNavigator(i).KeyCount(), i);
                break;
            }
        node->EstimatedCost += all;
    }
}

void TORXFilterExpr::AnalyzeConstant(TORXExprToken* node, bool withCosts) {
    // A constant operand of an AND that is False passes no row: nothing
    // needs to be read for it.
    const TORXExprToken* parent = node->Parent();
    // Only the direct parent counts. Under an OR, a False operand does not rule out the row, so
    // nothing is changed there.
    if (parent == nullptr || parent->Kind != tkBinaryOperator || parent->Code != opAnd) return;
    if (table_.Evaluator == nullptr || table_.Context == nullptr || node->Kind == tkQuery) return;
    try {
        EvaluateWithoutRow(table_, node);
    } catch (const std::exception&) {
        // The node keeps the row-scan state that AnalyzeCondition gave it.
        return;
    }
    // Only a definite False goes on; a missing value, NULL or True leaves the node as it is.
    if (node->Value == nullptr || node->Value->IsNull() || node->Value->GetAsBoolean()) return;
    node->ScanName.clear();
    node->HintColumn.clear();
    node->NavigatorIndex = -1;
    if (withCosts) {
        node->EstimatedCount = 0;
        node->EstimatedCost = 0;
    }
}

void TORXFilterExpr::AnalyzeCondition(TORXExprToken* node, bool withCosts) {
    if (node == nullptr) return;
    // Reset first, because each early return below relies on the node already standing as a row
    // scan without an index. This also discards the result of an earlier analysis.
    node->AccessMethod = 0;
    node->NavigatorIndex = -1;
    if (!ContainsColumnReference(node)) {
        AnalyzeConstant(node, withCosts);
        return;
    }
    if (!IsWalkable(node)) return;
    const TORXExprToken* column = ColumnOperand(node);
    if (column == nullptr || column->Kind != tkColumnReference) return;
    const std::int32_t index = FindIndexFor(node);
    if (index < 0) {
        // Without an index the scan text is just the column's name; with one it becomes the table
        // and index names, set at the end.
        node->ScanName = column->Name;
        return;
    }
    // Without an evaluator and a context the operand values cannot be computed, so the condition
    // stays a row scan even though an index exists.
    if (table_.Evaluator == nullptr || table_.Context == nullptr) return;
    // The comparison values, evaluated without a row.
    try {
        EvaluateOperands(table_, node);
    } catch (const std::exception&) {
        // A value that cannot be had now is left to the row scan, which
        // reports the error when it evaluates the condition.
        return;
    }
    if (NullCouldPass(node)) return;
    if (node->Kind == tkPredicate && (node->Code == prLike || node->Code == prNotLike)) {
        // Cleared so that a prefix length from an earlier pattern cannot survive when the present
        // one has no usable prefix.
        node->PartialMatchLength = 0;
        const TORXValue* pattern = node->Item(1)->Value.get();
        std::optional<char> escape;
        if (node->Count() > 2 && node->Item(2) != nullptr && node->Item(2)->Value != nullptr &&
            !node->Item(2)->Value->IsNull()) {
            const std::string text = node->Item(2)->Value->GetAsString();
            // Only the first character of the escape text is used; an empty text means no escape.
            if (!text.empty()) escape = text.front();
        }
        std::string prefix;
        // A column whose collation has locale bits set gets no prefix length. The condition still
        // goes on to an index walk, estimated over all keys.
        if ((column->Collation & kCollationLocaleMask) == 0 && pattern != nullptr && !pattern->IsNull() &&
            LikePrefixOf(pattern->GetAsString(), escape, prefix))
            node->PartialMatchLength = static_cast<std::int32_t>(prefix.size());
    }
    // Reached only when an index exists, the operands were evaluated and NULL rows cannot pass.
    // For a column led by index "ByName" of table "Orders", the scan text becomes "Orders.ByName".
    node->AccessMethod = 2;
    node->NavigatorIndex = index;
    node->ScanName = table_.TableName;
    if (table_.Indexes != nullptr) node->ScanName += "." + table_.Indexes->Index(index)->Name();
    // Comes last because the estimate for LIKE depends on the prefix length set above.
    if (withCosts) Estimate(node, index);
}

}  // namespace halvo
