// Index walks of complemented conditions: the rows a NOT of a condition
// selects, walked from the index without evaluating each row.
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

// Handles three kinds of node: MIN or MAX, LIKE or NOT LIKE, and NOT IN. For other nodes Repeat
// does not run, so the bitmap stays as it was passed in. Only the MIN and MAX branch reads mode.
void TORXFilterIndexNavigator::WalkIndexComplement(TORXSparseBitmap& bitmap, std::int32_t mode, TORXExprToken* node) {
    const bool standard = table_.StandardNullBehavior;
    if (node->Kind == tkFunctionCall && (node->Code == fnMin || node->Code == fnMax)) {
        // The single row of the smallest (largest) non-NULL key; a seed
        // limits the rows taken.
        TORXSparseBitmap seed{true, 0};
        const bool seeded = mode == kFilterSeeded;
        // The seed is copied first because Repeat empties the bitmap before each run.
        if (seeded) seed.Assign(bitmap);
        // The smallest key is at the front of an ascending index and at the back of a descending
        // one: fnMin with a descending first column gives true != true, so the walk starts at the
        // last key.
        const bool forward = (node->Code == fnMin) != FirstDescending();
        Repeat(bitmap, [&](bool& stop) {
            if (forward) MoveFirst(stop);
            else MoveLast(stop);
            while (!stop && GetCurrentRowNumber() != 0) {
                const std::int32_t row = GetCurrentRowNumber();
                // NULL keys and rows outside the seed are stepped over; the first row that
                // qualifies ends the walk.
                if (!KeyValue().IsNull() && (!seeded || seed.IsSet(row))) {
                    AddCurrentRow(bitmap);
                    return;
                }
                if (!(forward ? MoveNext(stop) : MovePrior(stop))) return;
            }
        });
        return;
    }
    if (node->Kind != tkPredicate) return;
    const bool ci = CaseInsensitiveColumn(node);
    const std::int32_t collation = Manager().IndexDefinition(Index()).Columns.front().Collation;
    if (node->Code == prLike || node->Code == prNotLike) {
        const TORXValue& pattern = *node->Item(1)->Value;
        const bool negate = node->Code == prNotLike;
        const std::int32_t matchCollation = ColumnOf(node)->Collation | (ci ? kCollationCaseInsensitive : 0);
        const std::optional<char> escape = EscapeOf(node);
        // Texts that differ only in trailing spaces share one key, whose text
        // is one of theirs; a pattern that tells them apart leaves the key's
        // rows to be decided row by row.
        TORXSparseBitmap undecided{true, 0};
        undecided.SetSize(bitmap.Size());
        Repeat(bitmap, [&](bool& stop) {
            // Cleared on each run, as Repeat does for bitmap, or rows from an abandoned run would
            // remain.
            undecided.Clear();
            if (standard && pattern.IsNull()) return;
            const std::string text = pattern.GetAsString();
            std::string scratch;
            VisitAll(stop, [&](const TORXValue& key) {
                // Neither LIKE nor NOT LIKE takes a NULL key, so this test comes before negate is
                // applied.
                if (key.IsNull()) return;
                key.GetRawString(scratch);
                const bool match = MatchLikePattern(matchCollation, scratch, text, '%', '_', escape);
                size_t end = scratch.size();
                while (end > 0 && scratch[end - 1] == ' ') --end;
                bool same = true;
                for (size_t spaces : {size_t{0}, size_t{1}, size_t{2}, static_cast<size_t>(key.GetDataSize())}) {
                    const std::string variant = scratch.substr(0, end) + std::string(spaces, ' ');
                    if (MatchLikePattern(matchCollation, variant, text, '%', '_', escape) != match) {
                        same = false;
                        break;
                    }
                }
                // For key "ab" and pattern "ab_", the text without spaces fails but the one with a
                // single space matches, so the row goes to undecided. With pattern "a%" the tried
                // variants agree, and LIKE adds the row directly while NOT LIKE leaves it out.
                if (!same) AddCurrentRow(undecided);
                else if (match != negate) AddCurrentRow(bitmap);
            });
        });
        if (!undecided.IsEmpty()) {
            // The seeded scan evaluates node itself, negation included, so undecided keeps just
            // the rows that pass and can be joined without looking at negate.
            table_.RowsetNavigator().ScanRows(undecided, kFilterSeeded, node);
            bitmap.Union(undecided);
        }
        return;
    }
    if (node->Code == prNotIn) {
        Repeat(bitmap, [&](bool& stop) {
            std::vector<TORXValue*> values;
            for (std::int32_t i = 1; i < node->Count(); ++i)
                if (!node->Item(i)->Value->IsNull()) values.push_back(node->Item(i)->Value.get());
            // No non-NULL value: NOT IN passes no row.
            if (values.empty()) return;
            MoveFirst(stop);
            while (!stop && GetCurrentRowNumber() != 0) {
                const TORXValue& key = KeyValue();
                if (!key.IsNull()) {
                    bool found = false;
                    // For NOT IN (3, 5), key 4 equals neither value and its row is added, while
                    // key 5 is found and left out.
                    for (TORXValue* value : values)
                        if (key.Compare(*value, node->PartialMatchLength, ci, collation) == 0) {
                            found = true;
                            break;
                        }
                    if (!found) AddCurrentRow(bitmap);
                }
                if (!MoveNext(stop)) break;
            }
        });
    }
}

}  // namespace halvo
