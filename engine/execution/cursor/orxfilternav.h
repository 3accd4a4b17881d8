// Filter evaluation over a table's files: the table side of a filter (what
// its condition binds to and what its walks and scans read), the index
// navigator that walks one index for a condition, the row-file navigator
// that scans rows for one, and EvaluateCondition, which computes the bitmap
// of the row numbers that pass a condition by combining index walks and row
// scans with set operations.
//
// Every walk and scan empties its bitmap first and starts again from scratch
// when a navigator reports that another session changed the table, so a
// bitmap always reflects one state of the table; a walk that is restarted
// more than kFilterMaxRestarts times in a row gives up with error 1001. The
// table's read lock that the change check takes is released when the
// operation ends, however it ends.
//
// Ownership: a filter owns one TORXFilterTable; the table owns the
// navigators it creates (one row-file navigator, one index navigator per
// index, created on first use). The files, columns, indexes, evaluator and
// context are the table manager's and the session's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxindexmgr.h"
#include "orxrowsetnav.h"

namespace halvo {

class TORXColumns;
struct TORXEvaluatorContext;
class TORXExprToken;
class TORXIndexes;
class TORXLocalExprEvaluator;
class TORXRowValues;
class TORXSparseBitmap;
class TORXTableFilesOwner;
class TORXFilterIndexNavigator;
class TORXFilterRowsetNavigator;
class TORXIntegerCondition;

// Evaluation modes: fresh (the result is computed from the whole table) and
// seeded (the bitmap arrives holding the candidate rows). Every other value
// behaves as fresh.
constexpr std::int32_t kFilterFresh = 0;
constexpr std::int32_t kFilterSeeded = 2;
// Restarts of one walk or scan in a row before it gives up.
constexpr std::int32_t kFilterMaxRestarts = 1000;

// What a filter's condition, walks and scans need of the table. The owner
// fills the fields; Columns, RowFile, Evaluator and Context are required,
// the others may stay empty (a table without indexes has no IndexFile).
class TORXFilterTable {
public:
    TORXFilterTable();
    ~TORXFilterTable();
    TORXFilterTable(const TORXFilterTable&) = delete;
    TORXFilterTable& operator=(const TORXFilterTable&) = delete;

    // The table's (or cursor's) name for plan texts and default names.
    std::string TableName;
    // The columns the condition's names bind to, in row order. Both lists
    // are only read: they may be the definitions a table shares with all its
    // cursors.
    const TORXColumns* Columns = nullptr;
    // The catalog's index list; its positions are the index numbers of the
    // index file.
    const TORXIndexes* Indexes = nullptr;
    TORXRowsetManager* RowFile = nullptr;
    TORXIndexManager* IndexFile = nullptr;
    // The table whose read lock the change checks take.
    TORXTableFilesOwner* Files = nullptr;
    TORXLocalExprEvaluator* Evaluator = nullptr;
    TORXEvaluatorContext* Context = nullptr;
    // While it points to true, the filter's operations keep the table's
    // Read lock at their end (the cursor holds it for a whole execution).
    const bool* KeepReadLock = nullptr;
    // The engine's standard-NULL-behaviour setting.
    bool StandardNullBehavior = true;
    // The table's row count (live rows); the row file's count when unset.
    std::function<std::int32_t()> RowCount;
    // Completes a scanned row before the condition sees it (a live query's
    // computed columns); nothing when unset.
    std::function<void(TORXRowValues& row)> CompleteRow;

    // The key in index KnownKeyIndex of row KnownKeyRow, as the last
    // evaluation found it with one descent of a unique-key equality (index
    // -1: none): a cursor whose only visible row it is takes its key span
    // from here instead of reading the row again. Each evaluation and each
    // edit of the filter's rows forgets it.
    std::int32_t KnownKeyIndex = -1;
    std::int32_t KnownKeyRow = 0;
    std::unique_ptr<TORXContainedIndexKeyValues> KnownKey;
    // Off while no reader of the known key can use it (a cursor in row
    // order has no key span): the probe then keeps no key.
    bool KeepKnownKeys = true;
    void ForgetKnownKey() {
        KnownKeyIndex = -1;
        KnownKeyRow = 0;
    }

    std::int32_t GetRowCount() const;
    std::int32_t GetRowSize() const;
    std::int32_t IndexCount() const;
    // The row-block count: the upper bound of row numbers.
    std::int32_t RowBlockCount() const;
    // The row positions of the index's key columns (from the catalog's
    // index columns; -1 for a column the rows do not hold).
    const std::vector<std::int32_t>& KeyColumnPositions(std::int32_t index);
    // The index (a text index when text is set) led by the column of the
    // rows a condition's column reference is bound to (a query's condition
    // names a column through its views, whose names may be other columns');
    // -1 for none.
    std::int32_t IndexLedByColumn(const TORXExprToken& column, bool text) const;

    TORXFilterIndexNavigator& IndexNavigator(std::int32_t index);
    TORXFilterRowsetNavigator& RowsetNavigator();
    // Releases the table's read lock when it is held.
    void ReleaseReadLock();
    // Frees the navigators (the files are about to close or change shape).
    void FreeNavigators();

private:
    std::vector<std::unique_ptr<TORXFilterIndexNavigator>> indexNavigators_;
    std::unique_ptr<TORXFilterRowsetNavigator> rowsetNavigator_;
    std::vector<std::vector<std::int32_t>> keyColumns_;
};

// Releases the table's read lock when a filter operation ends.
class TORXFilterReadLockGuard {
public:
    explicit TORXFilterReadLockGuard(TORXFilterTable& table) : table_(table) {}
    ~TORXFilterReadLockGuard();
    TORXFilterReadLockGuard(const TORXFilterReadLockGuard&) = delete;
    TORXFilterReadLockGuard& operator=(const TORXFilterReadLockGuard&) = delete;

private:
    TORXFilterTable& table_;
};

// The comparison values of a walk as key values of the navigator's index:
// one value per compared key column (values of the search, not owned),
// compared under the index's collations and directions.
class TORXFilterSearchValues : public TORXKeyValues {
public:
    explicit TORXFilterSearchValues(const TORXIndexDefinition& definition) : definition_(definition) {}
    // The search compares the first key column with the value only.
    void SetSearchValue(TORXValue& value);
    std::int32_t GetKeyCollation(std::int32_t index) const override;
    bool IsKeyDescending(std::int32_t index) const override;
    std::int32_t GetKeyRowId() const override { return 0; }
    void SetKeyRowId(std::int32_t) override {}

private:
    const TORXIndexDefinition& definition_;
};

class TORXFilterIndexNavigator : public TORXIndexNavigator {
public:
    TORXFilterIndexNavigator(TORXFilterTable& table, std::int32_t index);
    ~TORXFilterIndexNavigator() override;

    // The walks take every key: no range, no key filter.
    bool AcceptsEveryRow() const override { return true; }

    // The rows of the keys that satisfy the condition node (a comparison of
    // the column with a value, BETWEEN, NOT BETWEEN, IN, IS NULL, IS NOT
    // NULL, prefix LIKE); its values are evaluated already.
    void WalkIndexForCondition(TORXSparseBitmap& bitmap, TORXExprToken* node);
    // The walks over every key: general LIKE, NOT LIKE, NOT IN, and MIN and
    // MAX as a whole condition (seeded mode skips rows outside the seed).
    void WalkIndexComplement(TORXSparseBitmap& bitmap, std::int32_t mode, TORXExprToken* node);
    // The rows containing every word (keys equal to the word), and with "*"
    // as a wildcard in the words.
    void WalkTextIndex(TORXSparseBitmap& bitmap, TORXExprToken* node, const std::vector<std::string>& words);
    void WalkTextIndexWildcards(TORXSparseBitmap& bitmap, const std::vector<std::string>& words);
    // The rows of every key.
    void WalkAllKeys(TORXSparseBitmap& bitmap);
    // True when no two keys of the index can compare equal with a value of
    // its only column: a primary or unique key of one column, compared with
    // the case rule of the index or a stricter one.
    bool HoldsEachValueOnce(bool caseInsensitive) const;
    // The row of the key equal to the value (not NULL) under the case rule,
    // found with one descent (0: no such key); the caller has made sure
    // that HoldsEachValueOnce. The key becomes the table's known key.
    std::int32_t ProbeKey(TORXValue& value, bool caseInsensitive) {
        return ProbeKeyOf(ProbeOf(value), caseInsensitive);
    }
    // The value itself, or a copy of it held here when it is a plain number
    // or time (a copy compares without the indirections of a value that
    // stands for another, such as an outer row's column): one read of the
    // value per descent instead of one per compared key.
    TORXValue& ProbeOf(TORXValue& value);
    // ProbeKey for a value ProbeOf gave (read once for its NULL test too).
    std::int32_t ProbeKeyOf(TORXValue& probe, bool caseInsensitive);
    // The rows of the keys from the first not below start up to the last not
    // above end, compared over all key columns under the index's collations.
    void WalkIndexRange(TORXSparseBitmap& bitmap, const TORXKeyValues& start, const TORXKeyValues& end);
    // Estimated number of keys that satisfy the node, from key positions
    // (no key is read); the index's key count for a negative result.
    std::int32_t EstimateMatchingKeys(TORXExprToken* node);
    std::int32_t EstimateTextMatches(TORXExprToken* node);
    // Index page size and average keys per leaf page, for costs.
    std::int32_t PageSize() const;
    std::int32_t AverageKeysPerPage() const;
    std::int32_t KeyCount() const;

private:
    // Runs the body until no restart is reported; the bitmap is emptied
    // before each run.
    void Repeat(TORXSparseBitmap& bitmap, const std::function<void(bool& stop)>& body);
    bool FirstDescending() const;
    // The current key's first column and row.
    const TORXValue& KeyValue() const;
    void AddCurrentRow(TORXSparseBitmap& bitmap);
    // Keeps the current key and row as the table's known key.
    void KeepKnownKey();
    // Adds forward from the current position while keep(key) holds.
    void AddForward(TORXSparseBitmap& bitmap, bool positioned, bool& stop,
                    const std::function<bool(const TORXValue& key)>& keep);
    // Every key from the first, in key order.
    void VisitAll(bool& stop, const std::function<void(const TORXValue& key)>& visit);
    void AddBackward(TORXSparseBitmap& bitmap, bool& stop,
                     const std::function<bool(const TORXValue& key)>& keep);
    // Positions on the first key not below the value (its first column), with
    // the partial length and case option; false when every key is below.
    bool SeekLower(TORXValue& value, std::int32_t partialLength, bool caseInsensitive, bool& stop);
    std::int32_t EstimateEqual(TORXValue& value, std::int32_t partialLength, bool caseInsensitive, bool& stop);
    std::int32_t EstimateBelow(TORXValue& value, bool inclusive, bool& stop);
    std::int32_t EstimateAbove(TORXValue& value, bool inclusive, bool& stop);

    TORXFilterTable& table_;
    TORXFilterSearchValues search_;
    std::unique_ptr<TORXContainedValue> nullValue_;
    std::unique_ptr<TORXContainedValue> probe_;
    // The index's shape for the probes, read once from its definition
    // (which stays while the navigator lives): a primary or unique key of
    // one column, that column's collation, an Integer key column.
    bool singleUniqueKey_ = false;
    std::int32_t keyCollation_ = 0;
    bool integerKey_ = false;
};

class TORXFilterRowsetNavigator : public TORXRowsetNavigator {
public:
    TORXFilterRowsetNavigator(TORXFilterTable& table);
    ~TORXFilterRowsetNavigator() override;

    // Fresh: every live row for which the node is True. Seeded: the members
    // of the bitmap for which it is True (deleted rows removed).
    void ScanRows(TORXSparseBitmap& bitmap, std::int32_t mode, TORXExprToken* node);
    // Every live row.
    void ScanLiveRows(TORXSparseBitmap& bitmap);
    // The lowest and highest key (of the index) of the live member rows of
    // the bitmap, into start and end; false when no member row is live (the
    // keys are then all NULL).
    bool ScanKeySpan(TORXSparseBitmap& bitmap, std::int32_t index, TORXValues& start, TORXValues& end);
    // Builds the row's key for the index into the key values (first count
    // columns of the key; count -1 for all).
    void BuildKey(const TORXRowValues& row, std::int32_t index, TORXValues& key);

private:
    // Every live row for which the node (none: every live row) is True.
    void ScanAll(TORXSparseBitmap& bitmap, TORXExprToken* node);
    // Evaluates the node for the bound row; true when True. An integer
    // condition answers first where it can (made from the tree after its
    // first evaluation in a scan; StartScan forgets it).
    bool Passes(TORXExprToken* node, TORXRowsetRowValues& row);
    void StartScan();
    void Repeat(const std::function<void(bool& restart)>& body);

    TORXFilterTable& table_;
    std::unique_ptr<TORXRowsetRowValues> rowValues_;
    const TORXExprToken* integerNode_ = nullptr;
    std::unique_ptr<TORXIntegerCondition> integer_;
};

// Evaluates the node in the table's context without a current row (the
// constant operands of a condition).
void EvaluateWithoutRow(TORXFilterTable& table, TORXExprToken* node);
// The comparison values of a condition node: the right operand of a
// comparison, the items after the column of a predicate.
void EvaluateOperands(TORXFilterTable& table, TORXExprToken* node);

// The probe of a condition that at most one row can pass: an equality (no
// partial length) of the only column of a primary or unique index with a
// value, which the index holds once under the comparison's case rule, and
// which the filter's plan serves through that index. One descent answers
// it: ProbeCondition evaluates the value and sets row to the row of the
// equal key (0: none; a NULL value under the standard NULL behaviour
// matches nothing) and returns true. It returns false when the node is not
// such an equality (nothing evaluated) or when the value is NULL without
// the standard NULL behaviour (the value evaluated; the walk of
// EvaluateCondition answers it, NULL keys included). The row is the one
// EvaluateCondition would put in a fresh bitmap of the table's size.
bool ProbeCondition(TORXFilterTable& table, TORXExprToken* node, std::int32_t& row);

// The rows of an equality that one descent and a walk over the equal keys
// answer: an equality (no partial length) of the leading column of an index
// that is not a unique key of one column (ProbeCondition answers those),
// compared with the case rule of the index or a stricter one, which the
// filter's plan serves through that index, with a value that is not NULL.
// ProbeEqualKeys evaluates the value and, for such an equality, walks the
// equal keys into the bitmap (of the table's size) and returns true: the
// rows EvaluateCondition would give, without its combination of operands.
// It returns false, with the bitmap untouched, for any other node or a NULL
// value (then evaluated).
bool ProbeEqualKeys(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node);

// Computes the bitmap of the rows that pass the node (a condition of the
// filter's compiled expression, already analysed by OptimizeConditions),
// fresh or seeded. Nothing when the bitmap's size is 0.
void EvaluateCondition(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode);

}  // namespace halvo
