// EvaluateCondition: a whole condition into a bitmap of row numbers, each
// operand through the walk or scan that serves it.
#include "orxfilternav.h"

#include <algorithm>

#include "orxcommon_sparse.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxfilterexpr.h"
#include "orxfilternav_internal.h"
#include "orxlocal_eval.h"
#include "orxstring.h"
#include "orxtablefile.h"

namespace halvo {

using namespace filternav_detail;

// ---------------------------------------------------------------------------
// EvaluateCondition

namespace {

// Picks the primary key's index if there is one, otherwise index 0, and reads the live rows off
// its keys. When the index picked is a text index, whose keys are words, the rowset is scanned
// instead. WalkAllKeys empties the bitmap before it adds rows, so earlier contents do not survive
// that path.
void AllLiveRows(TORXFilterTable& table, TORXSparseBitmap& bitmap) {
    if (table.IndexCount() > 0) {
        std::int32_t index = 0;
        for (std::int32_t i = 0; i < table.IndexCount(); ++i)
            if (table.IndexFile->IndexDefinition(i).IsPrimaryKey()) {
                index = i;
                break;
            }
        if (!table.IndexFile->IndexDefinition(index).IsTextIndex()) {
            table.IndexNavigator(index).WalkAllKeys(bitmap);
            return;
        }
    }
    table.RowsetNavigator().ScanLiveRows(bitmap);
}

// An index already noted on the node wins. Otherwise the one led by the node's column is looked
// up, a text index for CONTAINS and its negation, and noted on the node so that later calls skip
// the lookup. A negative result, also given for a number beyond the table's indexes, means that no
// index serves.
std::int32_t ServingIndex(TORXFilterTable& table, TORXExprToken* node) {
    std::int32_t index = node->NavigatorIndex;
    if (index < 0 && table.Indexes != nullptr) {
        const TORXExprToken* column = ColumnOf(node);
        if (column != nullptr && column->Kind == tkColumnReference) {
            index = table.IndexLedByColumn(
                *column, node->Kind == tkPredicate && (node->Code == prContains || node->Code == prDoesNotContain));
            node->NavigatorIndex = index;
        }
    }
    return index < table.IndexCount() ? index : -1;
}


// Declared ahead because EvaluateLeft and EvaluateInto call each other. With kFilterSeeded the
// bitmap arrives holding candidate rows and the result must stay within them; with kFilterFresh
// the result stands on its own.
void EvaluateInto(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode);

// The left operand of an AND or OR into a bitmap of its own.
void EvaluateLeft(TORXFilterTable& table, const TORXSparseBitmap& bitmap, TORXSparseBitmap& left,
                  TORXExprToken* node, std::int32_t mode) {
    left.SetSize(bitmap.Size());
    // A scanned left operand gets the candidates, so the scan can work from them. An index walk
    // starts from an emptied bitmap anyway, so it runs fresh and is cut to the candidates by the
    // Intersect below.
    if (mode == kFilterSeeded && node->Left()->AccessMethod == 0) {
        left.Assign(bitmap);
        EvaluateInto(table, left, node->Left(), kFilterSeeded);
    } else {
        EvaluateInto(table, left, node->Left(), kFilterFresh);
    }
    if (mode == kFilterSeeded) left.Intersect(bitmap);
}

void EvaluateInto(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode) {
    // With no rows or no condition the bitmap goes back untouched.
    if (bitmap.Size() <= 0 || node == nullptr) return;
    if (mode != kFilterSeeded) mode = kFilterFresh;
    // MIN or MAX of an indexed column as the whole condition.
    if (node->Kind == tkFunctionCall && (node->Code == fnMin || node->Code == fnMax) && node->Parent() == nullptr) {
        const std::int32_t index = ServingIndex(table, node);
        if (index >= 0) {
            table.IndexNavigator(index).WalkIndexComplement(bitmap, mode, node);
            return;
        }
    }
    // Without a column the condition has one value for the whole table, so one evaluation decides
    // it: 1 = 0 empties the bitmap, while 1 = 1 keeps the candidates of a seeded call and selects
    // the live rows in a fresh one.
    if (!ContainsColumnReference(node)) {
        EvaluateWithoutRow(table, node);
        if (!IsTrue(node)) bitmap.Clear();
        else if (mode == kFilterFresh) AllLiveRows(table, bitmap);
        return;
    }
    // Must come before the AND/OR split: a compound node with access method 0 is scanned as one
    // condition instead of being taken apart.
    if (node->AccessMethod == 0) {
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    if (IsAnd(node) || IsOr(node)) {
        TORXSparseBitmap left{true, 0};
        EvaluateLeft(table, bitmap, left, node, mode);
        // The right operand is tested against the left's rows. With left {2, 5, 9} and a right
        // operand true for {5, 7, 9}, the result is {5, 9}; the closing Intersect holds it within
        // the left's rows whichever path the right took.
        if (IsAnd(node)) {
            bitmap.Assign(left);
            EvaluateInto(table, bitmap, node->Right(), kFilterSeeded);
            bitmap.Intersect(left);
        } else {
            // Copied before the right operand overwrites the bitmap. With candidates {1, 2, 3},
            // left {2} and right {3, 8}, the union {2, 3, 8} is cut back to {2, 3}.
            const SeedCopy seed(bitmap, mode);
            EvaluateInto(table, bitmap, node->Right(), kFilterFresh);
            bitmap.Union(left);
            seed.CutBack(bitmap);
        }
        return;
    }
    const std::int32_t index = ServingIndex(table, node);
    if (index < 0) {
        // CONTAINS without a text index leaves the bitmap as it arrived;
        // anything else is scanned.
        if (node->Kind == tkPredicate && (node->Code == prContains || node->Code == prDoesNotContain)) return;
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    // The walks read the operands' Value directly, so these must be computed before any walk
    // starts.
    EvaluateOperands(table, node);
    TORXFilterIndexNavigator& walk = table.IndexNavigator(index);
    // Index walks clear the bitmap when they start, so the candidates of a seeded call have to be
    // copied here and applied again at the end.
    const SeedCopy seed(bitmap, mode);
    if (IsComparisonNode(node)) {
        walk.WalkIndexForCondition(bitmap, node);
    } else if (node->Kind == tkPredicate) {
        switch (node->Code) {
            case prNotIn: walk.WalkIndexComplement(bitmap, mode, node); break;
            case prLike: {
                std::string prefix;
                const TORXValue& pattern = *node->Item(1)->Value;
                // The prefix walk takes each key that starts with the prefix and does not test the
                // pattern again, so it is used only for a column without a locale in its collation
                // and a pattern LikePrefixOf accepts. Other patterns, NULL included, go to the
                // complement walk.
                const bool localeFree = (ColumnOf(node)->Collation & kCollationLocaleMask) == 0;
                if (localeFree && !pattern.IsNull() && LikePrefixOf(pattern.GetAsString(), EscapeOf(node), prefix))
                    walk.WalkIndexForCondition(bitmap, node);
                else
                    walk.WalkIndexComplement(bitmap, mode, node);
                break;
            }
            case prNotLike: walk.WalkIndexComplement(bitmap, mode, node); break;
            case prContains:
            case prDoesNotContain: {
                const TORXValue& text = *node->Item(1)->Value;
                // A NULL text leaves the list empty, and the text walk then finds no rows. One
                // word with an asterisk sends the whole list to the wildcard walk, which reads the
                // index from end to end for each word.
                std::vector<std::string> words;
                bool wildcards = false;
                if (!text.IsNull() && table.Indexes != nullptr) {
                    TORXWordList list = table.Indexes->Index(index)->ExtractWords(text.GetAsString(), true);
                    for (std::int32_t i = 0; i < list.Count(); ++i) {
                        words.push_back(list.Word(i).Text());
                        if (words.back().find('*') != std::string::npos) wildcards = true;
                    }
                }
                if (wildcards) walk.WalkTextIndexWildcards(bitmap, words);
                else walk.WalkTextIndex(bitmap, node, words);
                if (node->Code == prDoesNotContain) {
                    // The complement also switches on numbers of rows that are not live, hence the
                    // second bitmap. In a table of 6 rows with {1, 2, 4, 6} live and {2}
                    // containing the words, the complement {1, 3, 4, 5, 6} becomes {1, 4, 6}.
                    TORXSparseBitmap live{true, 0};
                    live.SetSize(bitmap.Size());
                    AllLiveRows(table, live);
                    bitmap.Complement();
                    bitmap.Intersect(live);
                }
                break;
            }
            default: walk.WalkIndexForCondition(bitmap, node); break;
        }
    } else {
        // ScanRows is given the mode and deals with the candidates itself, so this path leaves
        // before the cut below.
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    seed.CutBack(bitmap);
}

}  // namespace

// The result stays in the node, where the caller reads it, for instance through IsTrue.
void EvaluateWithoutRow(TORXFilterTable& table, TORXExprToken* node) {
    NoRowScope scope(table);
    table.Evaluator->EvaluateToken(node);
}

// Leaves out the first operand, which is the column the index stands for and has no value without
// a row. For BETWEEN this computes items 1 and 2, the low and high bounds.
void EvaluateOperands(TORXFilterTable& table, TORXExprToken* node) {
    NoRowScope scope(table);
    if (node->Kind == tkBinaryOperator) {
        table.Evaluator->EvaluateToken(node->Right());
        return;
    }
    for (std::int32_t i = 1; i < node->Count(); ++i) table.Evaluator->EvaluateToken(node->Item(i));
}

// True means the question is settled: row is the single matching row, or 0 for no match. False
// means this shortcut does not apply and the caller has to evaluate the condition another way.
bool ProbeCondition(TORXFilterTable& table, TORXExprToken* node, std::int32_t& row) {
    row = 0;
    // The shape EvaluateInto walks with one descent: a comparison its plan
    // serves through an index, equality without a partial length.
    if (node == nullptr || !IsComparisonNode(node) || node->Code != opEqual || node->PartialMatchLength != 0 ||
        node->AccessMethod == 0 || node->Right() == nullptr || !ContainsColumnReference(node))
        return false;
    const std::int32_t index = ServingIndex(table, node);
    if (index < 0) return false;
    const bool ci = CaseInsensitiveColumn(node);
    TORXFilterIndexNavigator& walk = table.IndexNavigator(index);
    if (!walk.HoldsEachValueOnce(ci)) return false;
    TORXFilterReadLockGuard unlock(table);
    TORXContextGuard guard(*table.Evaluator, table.Context);
    // Dropped before the operands are evaluated, so that a key kept by an earlier probe plays no
    // part; the probe below may then keep a new one.
    table.ForgetKnownKey();
    EvaluateOperands(table, node);
    // The value read once (an outer row's column is found through its
    // source) for the NULL test and the probe.
    TORXValue& value = walk.ProbeOf(*node->Right()->Value);
    // Under standard NULL behavior nothing equals NULL, so true with row 0 is a final answer.
    // Otherwise the probe declines and leaves NULL to the general evaluation.
    if (value.IsNull()) return table.StandardNullBehavior;
    row = walk.ProbeKeyOf(value, ci);
    return true;
}

// Counterpart of ProbeCondition for an index where a value may occur under several keys: it
// declines when HoldsEachValueOnce is true. On success the bitmap is replaced by the matching
// rows; it must already have its size, since rows beyond that are dropped.
bool ProbeEqualKeys(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node) {
    if (node == nullptr || !IsComparisonNode(node) || node->Code != opEqual || node->PartialMatchLength != 0 ||
        node->AccessMethod == 0 || node->Right() == nullptr || !ContainsColumnReference(node))
        return false;
    const std::int32_t index = ServingIndex(table, node);
    if (index < 0) return false;
    const TORXIndexDefinition& definition = table.IndexFile->IndexDefinition(index);
    if (definition.IsTextIndex() || definition.Columns.empty()) return false;
    // A comparison that ignores case where the index does not stays on the
    // general walk.
    const bool ci = CaseInsensitiveColumn(node);
    if (ci && (definition.Columns.front().Collation & kCollationCaseInsensitive) == 0) return false;
    TORXFilterIndexNavigator& walk = table.IndexNavigator(index);
    if (walk.HoldsEachValueOnce(ci)) return false;
    TORXFilterReadLockGuard unlock(table);
    TORXContextGuard guard(*table.Evaluator, table.Context);
    table.ForgetKnownKey();
    EvaluateOperands(table, node);
    // A NULL operand is declined before the walk, so the bitmap is still as the caller passed it.
    if (node->Right()->Value == nullptr || node->Right()->Value->IsNull()) return false;
    walk.WalkIndexForCondition(bitmap, node);
    return true;
}

// Takes the read lock and the context guard once around the whole recursion, so that the operands
// of a compound condition are evaluated under the same lock.
void EvaluateCondition(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode) {
    TORXFilterReadLockGuard unlock(table);
    TORXContextGuard guard(*table.Evaluator, table.Context);
    table.ForgetKnownKey();
    EvaluateInto(table, bitmap, node, mode);
}

}  // namespace halvo
