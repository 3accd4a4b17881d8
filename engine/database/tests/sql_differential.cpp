#include "sql_differential.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <sstream>

namespace halvo::testing {

namespace {

// A small deterministic generator (splitmix64): the same seed gives the same
// statements on every machine and standard library.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(std::size_t n) { return n == 0 ? 0 : static_cast<int>(Next() % n); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(Below(items.size()))];
    }

private:
    std::uint64_t state_;
};

enum class TType { Int, Text };

struct TColumnDef {
    const char* name;
    TType type;
    const char* sqlType;
};

struct TTableDef {
    const char* name;  // the placeholder's number: {t1}
    const char* key;   // a unique key the shrinking deletes rows by; never queried
    std::vector<TColumnDef> columns;
    std::vector<const char*> indexes;
};

// Column names differ across the tables, so UPDATE and DELETE read their
// own table's columns unqualified.
const std::vector<TTableDef> kTables = {
    {"1", "k1", {{"a", TType::Int, "INTEGER"}, {"b", TType::Int, "INTEGER"}, {"s", TType::Text, "VARCHAR(8)"}},
     {"(a)", "(s)"}},
    {"2", "k2", {{"c", TType::Int, "INTEGER"}, {"d", TType::Int, "SMALLINT"}, {"u", TType::Text, "VARCHAR(3)"}},
     {"(c)", "(d, c)"}},
    {"3", "k3", {{"e", TType::Int, "INTEGER"}, {"f", TType::Int, "INTEGER"}, {"w", TType::Text, "VARCHAR(8)"}},
     {"(e)", "(w)"}},
};

// Texts hold lower-case letters only and no trailing blanks, so both sides
// order and compare them alike.
const std::vector<std::string> kWideTexts = {"a", "ab", "abc", "abcd", "b", "ba"};
const std::vector<std::string> kNarrowTexts = {"a", "ab", "abc", "b"};
const std::vector<std::string> kPatterns = {"a%", "%b", "_b%", "ab", "%", "b_"};

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A column an expression may read: its reference, its type, its source's
// position in the FROM list.
struct TCol {
    std::string ref;
    TType type;
    std::string sqlType;
    int source = 0;
    bool expression = false;  // an expression column of a view or derived table
};

struct TSrc {
    std::string text;  // as written in FROM
    std::string alias;
    std::vector<TCol> cols;
    bool built = false;  // DISTINCT, grouped, aggregated or joined
    bool expression = false;  // has an expression column
};

std::vector<TCol> OfType(const std::vector<TCol>& cols, TType type) {
    std::vector<TCol> out;
    for (const TCol& c : cols)
        if (c.type == type) out.push_back(c);
    return out;
}

std::vector<TCol> OfSource(const std::vector<TCol>& cols, int source) {
    std::vector<TCol> out;
    for (const TCol& c : cols)
        if (c.source == source) out.push_back(c);
    return out;
}

const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};

// How deep conditions nest: from this depth on a condition holds none.
constexpr int kDeepest = 5;

// The generator marks the parts a mismatch is shrunk by: a condition
// (replaced by TRUE or by a condition inside it) and a part that may go
// (a join, a select item after the first, DISTINCT, WHERE, HAVING, the
// second operand of a set operation, a SET item after the first). The
// marks are taken out before a statement runs.
constexpr char kCondOpen = '\x01';
constexpr char kCondClose = '\x02';
constexpr char kPartOpen = '\x03';
constexpr char kPartClose = '\x04';

std::string MarkCond(const std::string& text) { return kCondOpen + text + kCondClose; }
std::string MarkPart(const std::string& text) { return kPartOpen + text + kPartClose; }

// Where the two sides run different texts for the same rows: the engine's
// text, then SQLite's (a RANGE as LIMIT and OFFSET, a constant ON part
// written to read a source). Neither holds marks, so shrinking takes the
// pair whole or leaves it.
constexpr char kAltOpen = '\x05';
constexpr char kAltSep = '\x06';
constexpr char kAltClose = '\x07';
// The dialect nests a join written after a LEFT OUTER JOIN under the
// outer-joined source; SQLite's text writes that nesting out: a nested group
// opens (an id byte follows the mark) before the outer-joined source, the
// outer join's own ON is held back and written after the group closes
// (the close mark names the group's id; a close whose group is gone is
// dropped). The engine's text ignores these marks.
constexpr char kNestOpen = '\x0e';
constexpr char kNestClose = '\x0f';
constexpr char kHeldOpen = '\x10';
constexpr char kHeldClose = '\x11';
// A FROM list, whose comma groups the permuted run reorders.
constexpr char kFromOpen = '\x12';
constexpr char kFromClose = '\x13';

bool IsMark(char c) {
    switch (c) {
        case kCondOpen:
        case kCondClose:
        case kPartOpen:
        case kPartClose:
        case kAltOpen:
        case kAltSep:
        case kAltClose:
        case kHeldOpen:
        case kHeldClose:
        case kFromOpen:
        case kFromClose: return true;
        default: return false;
    }
}

// A text without the shrinking marks.
std::string Unmarked(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != kCondOpen && c != kCondClose && c != kPartOpen && c != kPartClose) out += c;
    return out;
}

std::string Alternative(const std::string& engine, const std::string& sqlite) {
    return kAltOpen + Unmarked(engine) + kAltSep + Unmarked(sqlite) + kAltClose;
}
std::string NestOpen(int id) { return std::string(1, kNestOpen) + static_cast<char>('0' + id); }
std::string NestClose(int id) { return std::string(1, kNestClose) + static_cast<char>('0' + id); }

// Whether a condition reads a column of a FROM source ("s<n>."); one
// that reads only a subquery's own sources is constant for the join.
bool ReadsASource(const std::string& condition) {
    for (std::size_t i = 0; i + 2 < condition.size(); ++i) {
        if (condition[i] != 's' || (i > 0 && (std::isalnum(static_cast<unsigned char>(condition[i - 1])) ||
                                              condition[i - 1] == '_')))
            continue;
        std::size_t j = i + 1;
        while (j < condition.size() && std::isdigit(static_cast<unsigned char>(condition[j]))) ++j;
        if (j > i + 1 && j < condition.size() && condition[j] == '.') return true;
    }
    return false;
}

// Whether a condition, or a condition inside it, reads no FROM source:
// SQLite 3.40 drops the preserved rows of a RIGHT OUTER JOIN after an
// inner join whose ON holds a FALSE part of that kind.
bool HasConstantPart(const std::string& condition) {
    if (!ReadsASource(condition)) return true;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < condition.size(); ++i) {
        if (condition[i] == kCondOpen) {
            open.push_back(i);
        } else if (condition[i] == kCondClose && !open.empty()) {
            const std::size_t at = open.back();
            open.pop_back();
            if (!ReadsASource(condition.substr(at, i + 1 - at))) return true;
        }
    }
    return false;
}

// Writes random statements. Forms SQLite and the dialect define
// differently are never written:
// - an IN list holds only non-NULL constants, and an IN subquery's column is
//   filtered with IS NOT NULL and its left side wrapped in COALESCE: the
//   dialect's IN is never NULL unless its left side is (SQLite answers NULL
//   for a non-matching NULL item and FALSE for NULL IN an empty subquery);
// - BETWEEN bounds are non-NULL constants: a NULL bound makes the dialect's
//   BETWEEN NULL whatever the other bound says;
// - LENGTH reads only COALESCE(column, text): the dialect's LENGTH(NULL) is 0;
// - no bare NULL operand (the dialect refuses it);
// - the dialect holds each join of a chain by the source before it, so a
//   join after a LEFT OUTER JOIN is nested under the outer-joined source:
//   SQLite's text writes the nesting with parentheses (and the outer
//   join's ON after them), and the ON of a nested join reads only the
//   sources of its nested group (a parenthesized group reading sources
//   outside it is SQLite's own reading); no ON outside a nested group reads
//   a source an outer join may leave NULL;
// - a RIGHT OUTER JOIN is written only in the first group before any
//   LEFT OUTER JOIN, since SQLite joins a comma's right side to everything
//   before it; never after an inner join whose ON holds a part that reads
//   no source as SQLite runs it (SQLite 3.40 drops the preserved row when
//   such a part is FALSE): the constant parts written on purpose read a
//   column in SQLite's text, in a part that is never TRUE;
// - RANGE is LIMIT and OFFSET in SQLite's text, over an order that decides
//   the rows kept, or over every row;
// - UPDATE and DELETE read no subquery over their own table: the dialect
//   changes rows one by one, and the subquery sees earlier changes;
// - a SET value reads no column an earlier SET item assigns: the dialect
//   assigns the items in order.
// The partition check, which runs on the engine alone, writes the dialect's
// own forms too (NULL items and bounds, LENGTH of a column).
class TGenerator {
public:
    TGenerator(TRandom& random, const std::set<THeldForm>& held) : r_(random), held_(held) {}

    TDiffCase Generate() {
        TDiffCase c;
        const int kind = r_.Below(100);
        if (kind >= 95 && !Held(THeldForm::Transaction)) {
            c.kind = TDiffCase::TKind::Transaction;
            Transaction(c);
        } else if (kind < 14) {
            c.kind = TDiffCase::TKind::Change;
            c.statement = Change();
        } else if (kind < 28) {
            c.kind = TDiffCase::TKind::Partition;
            Partition(c);
        } else if (kind < 42) {
            c.statement = SetOperation();
        } else {
            c.statement = Select();
        }
        c.setup = setup_;
        c.teardown.assign(teardown_.rbegin(), teardown_.rend());
        return c;
    }

private:
    bool Held(THeldForm form) const { return held_.count(form) != 0; }
    std::string NewAlias(const char* prefix) { return prefix + std::to_string(aliases_++); }
    std::string Constant() { return std::to_string(r_.Below(5) - 1); }
    std::string TextConstant(const std::string& sqlType) {
        return Quote(r_.Pick(sqlType == "VARCHAR(3)" ? kNarrowTexts : kWideTexts));
    }

    // ---- expressions

    std::string IntExpr(const std::vector<TCol>& cols, int depth) {
        std::vector<TCol> ints = OfType(cols, TType::Int);
        if (ints.empty() || r_.Chance(10)) return Constant();
        const int form = depth > 1 ? 0 : r_.Below(10);
        switch (form) {
            case 5: return r_.Pick(ints).ref + " + " + Constant();
            case 6: return r_.Pick(ints).ref + " * " + std::to_string(r_.Below(3) + 1);
            case 7: return "COALESCE(" + r_.Pick(ints).ref + ", " + Constant() + ")";
            case 8: return r_.Pick(ints).ref + " - " + r_.Pick(ints).ref;
            case 9:
                if (depth <= 1 && r_.Chance(40))
                    return "CASE WHEN " + Nested(cols, depth + 2, false) + " THEN " + IntExpr(cols, depth + 2) +
                           " ELSE " + Constant() + " END";
                return "-" + r_.Pick(ints).ref;
            default: return r_.Pick(ints).ref;
        }
    }

    std::string TextExpr(const std::vector<TCol>& cols, const std::string& sqlType) {
        std::vector<TCol> texts = OfType(cols, TType::Text);
        if (texts.empty() || r_.Chance(15)) return TextConstant(sqlType);
        return r_.Pick(texts).ref;
    }

    // A comparison of two bare columns of different sources, or an empty
    // text when the columns allow none.
    std::string CrossComparison(const std::vector<TCol>& left, const std::vector<TCol>& right) {
        std::vector<std::pair<TCol, TCol>> pairs;
        for (const TCol& a : left)
            for (const TCol& b : right)
                if (a.type == b.type && a.source != b.source) pairs.emplace_back(a, b);
        if (pairs.empty()) return "";
        const auto& [a, b] = r_.Pick(pairs);
        const bool swap = r_.Chance(30);
        return MarkCond((swap ? b.ref : a.ref) + " " + kComparisons[r_.Below(6)] + " " + (swap ? a.ref : b.ref));
    }

    // A Boolean condition over cols; subqueries may correlate with cols;
    // dialect admits the engine's own forms of the partition check.
    std::string Cond(const std::vector<TCol>& cols, int depth, bool subqueries, bool dialect = false) {
        return MarkCond(CondBody(cols, depth, subqueries, dialect));
    }

    // Every form below depth 2; deeper no subquery, but NOT, AND and OR
    // still (so that a NULL inside them reaches IS NULL, CASE WHEN and a
    // subquery's WHERE); from kDeepest on only forms that hold no
    // condition, so that a condition stays finite.
    std::string CondBody(const std::vector<TCol>& cols, int depth, bool subqueries, bool dialect) {
        int form = depth >= kDeepest ? r_.Below(8) : r_.Below(depth >= 2 ? 13 : 16);
        // IS NULL and IS NOT NULL over NOT, AND and OR now and then at any
        // depth: where a wrong NULL of theirs is not filtered out.
        if (depth < kDeepest && r_.Chance(5))
            return "(" + Nested(cols, depth + 1, false, dialect, true) + (r_.Chance(60) ? ") IS NULL" : ") IS NOT NULL");
        // The partition check leans on the dialect's own forms.
        if (dialect && r_.Chance(30)) form = r_.Chance(60) ? 5 : (r_.Chance(50) ? 4 : 7);
        std::vector<TCol> ints = OfType(cols, TType::Int);
        std::vector<TCol> texts = OfType(cols, TType::Text);
        switch (form) {
            case 0:
            case 1:
            case 2: {
                if (!texts.empty() && r_.Chance(25)) {
                    const TCol& t = r_.Pick(texts);
                    return t.ref + " " + kComparisons[r_.Below(6)] + " " + TextExpr(cols, t.sqlType);
                }
                return IntExpr(cols, depth + 1) + " " + kComparisons[r_.Below(6)] + " " +
                       (r_.Chance(60) ? Constant() : IntExpr(cols, depth + 1));
            }
            case 3: {
                if (cols.empty()) return "TRUE";
                return r_.Pick(cols).ref + (r_.Chance(50) ? " IS NULL" : " IS NOT NULL");
            }
            case 4: {
                const int low = r_.Below(4) - 1;
                std::string high = std::to_string(low + r_.Below(3));
                std::string lowText = std::to_string(low);
                if (dialect && r_.Chance(30)) (r_.Chance(50) ? lowText : high) = "CAST(NULL AS INTEGER)";
                return IntExpr(cols, depth + 1) + (r_.Chance(30) ? " NOT" : "") + " BETWEEN " + lowText + " AND " +
                       high;
            }
            case 5: {
                std::string list;
                const int n = r_.Below(3) + 1;
                bool null = false;
                for (int i = 0; i < n; ++i) {
                    if (dialect && !Held(THeldForm::NotOverInListWithNull) && r_.Chance(40)) {
                        list += std::string(i > 0 ? ", " : "") + "CAST(NULL AS INTEGER)";
                        null = true;
                    } else {
                        list += (i > 0 ? ", " : "") + Constant();
                    }
                }
                std::string in = IntExpr(cols, depth + 1) + (r_.Chance(30) ? " NOT" : "") + " IN (" + list + ")";
                return null && r_.Chance(60) ? "NOT (" + in + ")" : in;
            }
            case 6: {
                if (texts.empty()) return "TRUE";
                return r_.Pick(texts).ref + (r_.Chance(30) ? " NOT" : "") + " LIKE " + Quote(r_.Pick(kPatterns));
            }
            case 7:
                if (dialect && !texts.empty() && r_.Chance(50))
                    return "LENGTH(" + r_.Pick(texts).ref + ") " + kComparisons[r_.Below(6)] + " " +
                           std::to_string(r_.Below(4));
                if (!texts.empty())
                    return "LENGTH(COALESCE(" + r_.Pick(texts).ref + ", 'xy')) " + kComparisons[r_.Below(6)] +
                           " " + std::to_string(r_.Below(4));
                return r_.Chance(50) ? "TRUE" : "FALSE";
            case 8: return "(" + Nested(cols, depth + 1, false, dialect) + ") IS NULL";
            case 9:
            case 10: return "NOT (" + Cond(cols, depth + 1, subqueries, dialect) + ")";
            case 11:
            case 12:
                return "(" + Cond(cols, depth + 1, subqueries, dialect) + (r_.Chance(50) ? " AND " : " OR ") +
                       Cond(cols, depth + 1, subqueries, dialect) + ")";
            default:
                if (subqueries) return Subquery(cols, depth);
                return Cond(cols, depth + 1, false, dialect);
        }
    }

    // A condition where its NULL is not filtered out (inside IS NULL, CASE
    // WHEN, a subquery's WHERE): half the time (always when connective is
    // set and the depth allows) NOT, AND or OR over conditions.
    std::string Nested(const std::vector<TCol>& cols, int depth, bool subqueries, bool dialect = false,
                       bool connective = false) {
        if (depth >= kDeepest || (!connective && r_.Chance(50))) return Cond(cols, depth, subqueries, dialect);
        if (r_.Chance(30)) return MarkCond("NOT (" + Cond(cols, depth + 1, subqueries, dialect) + ")");
        return MarkCond("(" + Cond(cols, depth + 1, subqueries, dialect) + (r_.Chance(50) ? " AND " : " OR ") +
                        Cond(cols, depth + 1, subqueries, dialect) + ")");
    }

    // A subquery over one table, correlated with one of cols or not. A
    // subquery of UPDATE and DELETE reads another table (avoid_).
    std::string Subquery(const std::vector<TCol>& cols, int depth) {
        std::vector<const TTableDef*> tables;
        for (const TTableDef& t : kTables)
            if (avoid_ != t.name) tables.push_back(&t);
        const TTableDef& table = *r_.Pick(tables);
        const std::string alias = NewAlias("q");
        std::vector<TCol> inner;
        for (const TColumnDef& c : table.columns)
            inner.push_back({alias + "." + c.name, c.type, c.sqlType, -1});
        std::string where;
        auto add = [&](const std::string& cond) {
            if (!cond.empty()) where += (where.empty() ? " WHERE " : " AND ") + cond;
        };
        if (r_.Chance(50)) add(Nested(inner, depth + 2, false));
        if (!cols.empty() && r_.Chance(70)) add(CrossComparison(inner, cols));
        const std::string from = " FROM {t" + std::string(table.name) + "} AS " + alias;
        const TCol& picked = r_.Pick(inner);
        std::vector<TCol> innerInts = OfType(inner, TType::Int);
        switch (r_.Below(3)) {
            case 0: return std::string(r_.Chance(30) ? "NOT " : "") + "EXISTS (SELECT " + picked.ref + from + where + ")";
            case 1: {
                const TCol& col = r_.Pick(innerInts);
                std::string inWhere = where.empty() ? " WHERE " + col.ref + " IS NOT NULL"
                                                    : where + " AND " + col.ref + " IS NOT NULL";
                return "COALESCE(" + IntExpr(cols, 2) + ", " + Constant() + ")" + (r_.Chance(30) ? " NOT" : "") +
                       " IN (SELECT " + col.ref + from + inWhere + ")";
            }
            default: {
                const TCol& col = r_.Pick(innerInts);
                static const std::vector<std::string> aggregates = {"MAX", "MIN", "COUNT", "SUM"};
                return IntExpr(cols, 2) + " " + kComparisons[r_.Below(6)] + " (SELECT " + r_.Pick(aggregates) + "(" +
                       col.ref + ")" + from + where + ")";
            }
        }
    }

    // An aggregate of the outer query over one of its columns outer (never
    // COUNT(*), which inside a subquery counts the subquery's rows).
    std::string OuterAggregate(const std::vector<TCol>& outer) {
        const std::vector<TCol> ints = OfType(outer, TType::Int);
        const int form = ints.empty() ? 0 : r_.Below(4);
        switch (form) {
            case 1: return "MAX(" + r_.Pick(ints).ref + ")";
            case 2: return "MIN(" + r_.Pick(ints).ref + ")";
            case 3: return "SUM(" + r_.Pick(ints).ref + ")";
            default: return "COUNT(" + r_.Pick(outer).ref + ")";
        }
    }

    // A subquery in HAVING over one table: correlated with a group key
    // (one of keys), with an aggregate of the outer query over its columns
    // outer, or both; now and then its WHERE holds another such subquery
    // (nest counts the levels), which reads the keys only: SQLite refuses
    // an aggregate of a query two levels out. SQLite also refuses an outer
    // aggregate in a subquery that is not itself aggregated, so its text
    // writes EXISTS and IN holding one as a COUNT(*) of the same rows.
    std::string HavingSubquery(const std::vector<TCol>& keys, const std::vector<TCol>& outer, int nest) {
        const TTableDef& table = kTables[static_cast<std::size_t>(r_.Below(kTables.size()))];
        const std::string alias = NewAlias("q");
        std::vector<TCol> inner;
        for (const TColumnDef& c : table.columns) inner.push_back({alias + "." + c.name, c.type, c.sqlType, -1});
        const std::vector<TCol> innerInts = OfType(inner, TType::Int);
        const bool aggregates = nest == 0 && !Held(THeldForm::OuterAggregateInSubquery) && !outer.empty();
        std::vector<std::string> parts;
        const TCol* key = keys.empty() ? nullptr : &r_.Pick(keys);
        // mostly an equality, which tells the groups' keys apart best
        if (key != nullptr && (!aggregates || r_.Chance(75)))
            parts.push_back(MarkCond(r_.Pick(OfType(inner, key->type)).ref + " " +
                                     kComparisons[r_.Chance(50) ? 0 : r_.Below(6)] + " " + key->ref));
        const bool outerAggregate = aggregates && (parts.empty() || r_.Chance(35));
        if (outerAggregate)
            parts.push_back(MarkCond(r_.Pick(innerInts).ref + " " + kComparisons[r_.Below(6)] + " " +
                                     OuterAggregate(outer)));
        if (r_.Chance(40)) parts.push_back(Nested(inner, 2, false));
        if (nest == 0 && r_.Chance(20)) parts.push_back(MarkCond(HavingSubquery(keys, outer, nest + 1)));
        std::string where;
        for (const std::string& part : parts) where += (where.empty() ? " WHERE " : " AND ") + part;
        const std::string from = " FROM {t" + std::string(table.name) + "} AS " + alias;
        const TCol& col = r_.Pick(innerInts);
        const bool intKey = key != nullptr && key->type == TType::Int;
        switch (nest == 0 ? r_.Below(4) : 0) {
            case 1:
                return "(SELECT COUNT(*)" + from + where + ") " + kComparisons[r_.Below(6)] + " " +
                       std::to_string(r_.Below(3));
            case 2:
                if (intKey) {
                    const std::string value = "COALESCE(" + key->ref + ", " + Constant() + ")";
                    const bool negated = r_.Chance(30);
                    const std::string rows = from + where + (where.empty() ? " WHERE " : " AND ") + col.ref + " IS NOT NULL";
                    const std::string in = value + (negated ? " NOT" : "") + " IN (SELECT " + col.ref + rows + ")";
                    if (!outerAggregate) return in;
                    return Alternative(in, "(SELECT COUNT(*)" + rows + " AND " + col.ref + " = " + value + ") " +
                                               (negated ? "= 0" : "> 0"));
                }
                [[fallthrough]];
            case 3:
                return "(SELECT MAX(" + col.ref + ")" + from + where + ") " + kComparisons[r_.Below(6)] + " " +
                       (intKey && (!aggregates || r_.Chance(50)) ? key->ref
                        : aggregates                             ? OuterAggregate(outer)
                                                                 : Constant());
            default: {
                const bool negated = r_.Chance(30);
                const std::string exists =
                    std::string(negated ? "NOT " : "") + "EXISTS (SELECT " + r_.Pick(inner).ref + from + where + ")";
                if (!outerAggregate) return exists;
                return Alternative(exists, "(SELECT COUNT(*)" + from + where + ") " + (negated ? "= 0" : "> 0"));
            }
        }
    }

    // A condition for WHERE or ON over cols. While mixed-source conditions
    // are held it reads one source, or is a left-deep conjunction headed by
    // a comparison of two bare columns of different sources (first, second)
    // whose other parts each read one source.
    std::string Placed(const std::vector<TCol>& cols, const std::vector<TCol>& first, const std::vector<TCol>& second,
                       bool needCross, bool subqueries = true) {
        if (!Held(THeldForm::MixedSourceCondition) && !needCross) return Cond(cols, 0, subqueries);
        std::string cond = r_.Chance(needCross ? 100 : 50) ? CrossComparison(first, second) : "";
        if (cond.empty() && needCross) return "";
        std::vector<int> sources;
        for (const TCol& c : cols)
            if (std::find(sources.begin(), sources.end(), c.source) == sources.end()) sources.push_back(c.source);
        const int parts = cond.empty() ? 1 : r_.Below(3);
        for (int i = 0; i < parts; ++i) {
            std::string part = Held(THeldForm::MixedSourceCondition) || sources.empty()
                                   ? Cond(OfSource(cols, sources.empty() ? 0 : r_.Pick(sources)), 1, subqueries)
                                   : Cond(cols, 1, subqueries);
            cond = cond.empty() ? part : MarkCond("(" + cond + ") AND (" + part + ")");
        }
        return cond;
    }

    // ---- sources

    // A view's or derived table's query, its columns named c0, c1, ...:
    // over a table or, up to depth 2, over another view or derived table;
    // plain, DISTINCT, grouped, aggregated, joined, with an expression
    // column or a correlated condition; constant and computed items in any
    // position; sometimes a RANGE (SQLite: LIMIT and OFFSET) over an order
    // that decides the rows it keeps, or over all rows.
    TSrc Derived(const std::string& alias, bool asView, int depth = 0) {
        TSrc src;
        const std::string q = NewAlias("q");
        std::vector<TCol> cols;
        std::string from;
        std::string key;  // the base table's unique key, when the base is a table
        if (depth < 2 && !Held(THeldForm::NestedView) && r_.Chance(depth == 0 ? 35 : 25)) {
            TSrc inner = Derived(q, r_.Chance(40), depth + 1);
            from = inner.text;
            for (TCol c : inner.cols) {
                c.source = 0;
                cols.push_back(c);
            }
            src.built = inner.built;
            src.expression = inner.expression;
        } else {
            const TTableDef& table = kTables[static_cast<std::size_t>(r_.Below(kTables.size()))];
            for (const TColumnDef& c : table.columns) cols.push_back({q + "." + c.name, c.type, c.sqlType, 0});
            from = "{t" + std::string(table.name) + "} AS " + q;
            key = q + "." + table.key;
        }
        std::vector<std::string> items;
        auto item = [&](const std::string& expr, TType type, const std::string& sqlType, bool expression) {
            const std::string name = "c" + std::to_string(items.size());
            items.push_back(expr + " AS " + name);
            src.cols.push_back({alias + "." + name, type, sqlType, 0, expression});
            src.expression = src.expression || expression;
        };
        // A constant item: a number or a NULL of a type.
        auto constantItem = [&]() {
            item(r_.Chance(80) ? Constant() : "CAST(NULL AS INTEGER)", TType::Int, "INTEGER", true);
        };
        std::string where;
        const bool correlate = !Held(THeldForm::CorrelatedSubqueryInView);
        const int form = r_.Below(7);
        bool distinct = false, constantsOnly = false;
        std::string group;
        if (form == 4) {
            // joined
            const TTableDef& other = kTables[static_cast<std::size_t>(r_.Below(kTables.size()))];
            const std::string q2 = NewAlias("q");
            std::vector<TCol> more;
            for (const TColumnDef& c : other.columns) more.push_back({q2 + "." + c.name, c.type, c.sqlType, 1});
            std::string on = CrossComparison(cols, more);
            if (on.empty()) on = "TRUE";
            from += std::string(r_.Chance(70) ? " INNER" : " LEFT OUTER") + " JOIN {t" + other.name + "} AS " + q2 +
                    " ON " + on;
            cols.insert(cols.end(), more.begin(), more.end());
            src.built = true;
            key.clear();
        }
        const std::vector<TCol> ints = OfType(cols, TType::Int);
        if (form == 2 || form == 3) {
            // grouped or aggregated, a constant item before, between or
            // after the others
            src.built = true;
            const int constantAt = !Held(THeldForm::ConstantItemInView) && r_.Chance(35) ? r_.Below(3) : -1;
            if (constantAt == 0) constantItem();
            std::vector<TCol> keyCols;
            if (form == 2) {
                const TCol& k = r_.Pick(cols);
                item(k.ref, k.type, k.sqlType, false);
                group = " GROUP BY " + k.ref;
                keyCols.push_back(k);
            }
            item("COUNT(*)", TType::Int, "COUNT", false);
            if (constantAt == 1) constantItem();
            if (!Held(THeldForm::ConstantItemInView) && r_.Chance(12)) {
                item(std::string(r_.Chance(50) ? "MIN(" : "MAX(") + std::to_string(r_.Below(10)) + ")", TType::Int,
                     "AGGREGATE", false);
            } else {
                const TCol v = r_.Pick(ints);
                item(std::string(r_.Chance(50) ? "SUM(" : (r_.Chance(50) ? "MIN(" : "MAX(")) + v.ref + ")",
                     TType::Int, "AGGREGATE", false);
            }
            if (constantAt == 2) constantItem();
            std::string having;
            if ((form == 2 || !Held(THeldForm::HavingWithoutGroupBy)) && r_.Chance(30))
                having = "COUNT(*) " + std::string(kComparisons[r_.Below(6)]) + " 1";
            if (form == 2 && correlate && !Held(THeldForm::SubqueryInHaving) && r_.Chance(40)) {
                const std::string sub = HavingSubquery(keyCols, cols, 0);
                having = having.empty() ? sub : "(" + having + ") AND (" + sub + ")";
            }
            if (!having.empty()) group += " HAVING " + having;
        } else {
            const int n = r_.Below(3) + 1 + (form == 5 ? 1 : 0);
            // Now and then every item is a constant: the rows are alike, so
            // a RANGE may cut them in any order.
            constantsOnly = form != 5 && !Held(THeldForm::ConstantItemInView) && r_.Chance(25);
            for (int i = 0; i < n; ++i) {
                if (constantsOnly) {
                    constantItem();
                    continue;
                }
                if (form == 5 && i == 1) {
                    item("COALESCE(" + r_.Pick(ints).ref + ", 0) * 2", TType::Int, "EXPRESSION", true);
                    continue;
                }
                const int kind = Held(THeldForm::ConstantItemInView) ? 100 : r_.Below(100);
                if (kind < 15) {
                    constantItem();
                } else if (kind < 30) {
                    item(IntExpr(ints, 1), TType::Int, "EXPRESSION", true);
                } else {
                    const TCol& c = r_.Pick(cols);
                    item(c.ref, c.type, c.sqlType, c.expression);
                }
            }
            distinct = form == 1 || (form == 4 && r_.Chance(30));
            src.built = src.built || distinct;
        }
        // Every view and derived table has a number column to compute with.
        if (OfType(src.cols, TType::Int).empty()) {
            const TCol& c = r_.Pick(ints);
            item(c.ref, c.type, c.sqlType, c.expression);
        }
        if (form == 6 && correlate) {
            where = Subquery(OfSource(cols, 0), 1);
        } else if (r_.Chance(50)) {
            std::vector<TCol> own = OfSource(cols, r_.Below(form == 4 ? 2 : 1));
            where = correlate || r_.Chance(50) ? Cond(own, 1, correlate) : Cond(own, 1, false);
        }
        std::string sql = std::string("SELECT ") + (distinct ? "DISTINCT " : "");
        for (std::size_t i = 0; i < items.size(); ++i) sql += (i > 0 ? ", " : "") + items[i];
        sql += " FROM " + from + (where.empty() ? "" : " WHERE " + where) + group;
        if (!Held(THeldForm::RangeInView) && r_.Chance(constantsOnly ? 70 : 30))
            sql += Range(distinct || form == 2 || form == 3 ? "" : key, form == 3 || constantsOnly ? 0 : items.size());
        if (asView) {
            const std::string view = "{v" + std::to_string(views_++) + "}";
            setup_.push_back("CREATE VIEW " + view + " AS " + sql);
            teardown_.push_back("DROP VIEW " + view);
            src.text = view + " AS " + alias;
        } else {
            src.text = "(" + sql + ") AS " + alias;
        }
        src.alias = alias;
        return src;
    }

    // RANGE at the end of a view's or derived table's query, SQLite's LIMIT
    // and OFFSET beside it. Ordered by a unique key, the range may cut the
    // rows anywhere; ordered by every item (by its alias: the dialect orders
    // by no aggregate and reads a number as a constant, not as a position),
    // too, since equal rows are alike (both sides sort NULL first);
    // unordered, it keeps every row. Rows that are alike need no order
    // (an aggregate query's one row, where the dialect allows none, or rows
    // of constants): items is 0 for them.
    std::string Range(const std::string& key, std::size_t items) {
        const int form = r_.Below(3);
        if (form == 2) {
            const bool open = r_.Chance(50);
            return Alternative(open ? " RANGE 1" : " RANGE 1 TO 99", open ? " LIMIT -1" : " LIMIT 99");
        }
        std::string order;
        if (form == 0 && !key.empty()) {
            order = key;
        } else {
            for (std::size_t i = 0; i < items; ++i) order += std::string(order.empty() ? "" : ", ") + "c" + std::to_string(i);
        }
        if (!order.empty()) order = " ORDER BY " + order;
        const int first = 1 + r_.Below(3);
        const bool open = r_.Chance(25);
        const int last = first + r_.Below(3);
        return Alternative(order + " RANGE " + std::to_string(first) + (open ? "" : " TO " + std::to_string(last)),
                           order + " LIMIT " + (open ? std::string("-1") : std::to_string(last - first + 1)) +
                               " OFFSET " + std::to_string(first - 1));
    }

    TSrc Source(int index, bool tablesOnly) {
        const std::string alias = "s" + std::to_string(index);
        const int kind = tablesOnly ? 0 : r_.Below(10);
        if (kind >= 7) return Derived(alias, kind == 9);
        TSrc src;
        const TTableDef& table = kTables[static_cast<std::size_t>(r_.Below(kTables.size()))];
        src.text = "{t" + std::string(table.name) + "} AS " + alias;
        src.alias = alias;
        for (const TColumnDef& c : table.columns)
            src.cols.push_back({alias + "." + c.name, c.type, c.sqlType, index});
        return src;
    }

    // The columns of sources a condition may read: without the built views
    // and (in ON) the expression columns while those forms are held.
    std::vector<TCol> Readable(const std::vector<TSrc>& sources, int from, int to, bool on) const {
        std::vector<TCol> out;
        for (int i = from; i <= to; ++i) {
            const TSrc& s = sources[static_cast<std::size_t>(i)];
            if (s.built && Held(THeldForm::ConditionOnBuiltView)) continue;
            for (TCol c : s.cols) {
                if (c.expression && on && Held(THeldForm::ViewExpressionInJoinCondition)) continue;
                c.source = i;
                out.push_back(c);
            }
        }
        return out;
    }

    // A condition that reads no source, TRUE or FALSE or NULL.
    std::string ConstantCond() {
        static const std::vector<std::string> forms = {
            "3 IN (1, 2)", "2 IN (1, 2)", "'ba' LIKE 'x%'", "'ab' LIKE 'a%'", "3 BETWEEN 4 AND 5",
            "2 BETWEEN 1 AND 3", "CAST(NULL AS INTEGER) IS NOT NULL", "CAST(NULL AS INTEGER) IS NULL", "NOT TRUE",
            "NOT FALSE", "1 = 1", "1 > 2", "CAST(NULL AS INTEGER) = 1"};
        return r_.Pick(forms);
    }

    // A constant part of an inner join's ON: SQLite 3.40 drops the
    // preserved rows of a RIGHT OUTER JOIN after such a part that is
    // FALSE, so its text reads a column of the joined source beside it
    // (a part that is never TRUE), which leaves the part's value alone.
    std::string ConstantPart(const std::vector<TCol>& mine) {
        const std::string part = ConstantCond();
        if (mine.empty()) return MarkCond(part);
        const std::string& ref = r_.Pick(mine).ref;
        return MarkCond(Alternative(part, "(" + part + " OR " + ref + " IS NULL AND " + ref + " IS NOT NULL)"));
    }

    // A FROM list of one to four sources in groups separated by commas.
    // The dialect holds each join of a chain by the source before it, so
    // every join after a LEFT OUTER JOIN in its comma group is nested under
    // the outer-joined source: SQLite's text writes that nesting out with
    // parentheses. Its ON reads the sources of the innermost nested group
    // (mostly comparing one of them with the new source first), the new
    // source alone, or none.
    std::string From(std::vector<TSrc>& sources, bool tablesOnly, int most) {
        const int count = 1 + r_.Below(static_cast<std::size_t>(most));
        // A condition without a column reference goes to the first source,
        // so a built view comes first only when conditions on it are not
        // held.
        sources.push_back(Source(0, tablesOnly));
        if (sources[0].built && Held(THeldForm::ConditionOnBuiltView)) sources[0] = Source(0, true);
        std::vector<std::string> groups = {sources[0].text};
        // The sources an outer join may leave NULL (or that are nested
        // under such a source): a later ON outside their nested group reads
        // none of them.
        std::vector<bool> optional = {false};
        // The nested groups of the comma group, innermost last: the id of
        // each and the sources an ON inside it may read (its outer-joined
        // source and those inner-joined to it).
        struct TNest {
            int id;
            std::vector<int> members;
        };
        std::vector<TNest> nests;
        int nestIds = 0;
        bool groupRight = false, groupInner = false, groupOuter = false, anyRight = false;
        // An inner join of the group whose ON holds a part that reads no
        // source's column as SQLite runs it: a RIGHT OUTER JOIN does not
        // close such a group, since SQLite then drops the preserved row when
        // that part is FALSE.
        bool groupConstantOn = false;
        int groupStart = 0;
        const bool onSubqueries = !Held(THeldForm::CorrelatedSubqueryInJoinCondition);
        const bool nesting = !Held(THeldForm::JoinNestedAfterOuterJoin);
        auto readable = [&](int from, int to) {
            std::vector<TCol> out;
            for (const TCol& c : Readable(sources, from, to, true))
                if (!optional[static_cast<std::size_t>(c.source)]) out.push_back(c);
            return out;
        };
        auto closeNests = [&](std::size_t keep) {
            for (; nests.size() > keep; nests.pop_back()) groups.back() += NestClose(nests.back().id);
        };
        for (int n = 1; n < count; ++n) {
            TSrc src = Source(n, tablesOnly);
            for (TCol& c : src.cols) c.source = n;
            sources.push_back(src);
            optional.push_back(false);
            std::vector<std::string> kinds;
            if (!(anyRight && Held(THeldForm::CommaAfterRightJoin))) kinds.push_back(",");
            if (!groupRight && (!groupOuter || nesting)) {
                kinds.push_back("INNER");
                kinds.push_back("LEFT");
            } else if (!groupRight && !nests.empty()) {
                kinds.push_back("LEFT");  // chained to the last outer-joined source only
            }
            if (groups.size() == 1 && !groupOuter && !groupRight && !groupConstantOn &&
                !(groupInner && Held(THeldForm::RightJoinAfterInnerJoin)))
                kinds.push_back("RIGHT");
            // While conditions on built views are held, such a view is
            // joined by a comma only: an outer join's ON would filter it.
            if (src.built && Held(THeldForm::ConditionOnBuiltView) && !kinds.empty() && kinds[0] == ",")
                kinds = {","};
            else if (src.built && Held(THeldForm::ConditionOnBuiltView))
                kinds.clear();
            if (Held(THeldForm::OuterJoinToViewWithExpression)) {
                bool before = false;
                for (int i = groupStart; i < n; ++i) before = before || sources[static_cast<std::size_t>(i)].expression;
                std::erase_if(kinds, [&](const std::string& k) {
                    return (k == "LEFT" && src.expression) || (k == "RIGHT" && before);
                });
            }
            if (kinds.empty()) {
                sources.pop_back();
                break;
            }
            std::string kind = r_.Pick(kinds);
            std::vector<TCol> mine = readable(n, n);
            std::string on;
            if (kind != "," && !nests.empty()) {
                std::vector<TCol> group;
                for (int m : nests.back().members) {
                    std::vector<TCol> cols = Readable(sources, m, m, true);
                    group.insert(group.end(), cols.begin(), cols.end());
                }
                std::vector<TCol> both = group;
                both.insert(both.end(), mine.begin(), mine.end());
                if (!nesting || r_.Chance(75)) {
                    on = CrossComparison(group, mine);
                    if (!on.empty() && r_.Chance(50))
                        on = MarkCond("(" + on + ") AND (" + Placed(both, {}, {}, false, onSubqueries) + ")");
                } else {
                    on = r_.Chance(50) ? Placed(mine, {}, {}, false, onSubqueries)
                                       : Placed(both, {}, {}, false, onSubqueries);
                }
                if (!on.empty() && nesting && r_.Chance(15))
                    on = MarkCond("(" + on + ") AND (" + MarkCond(ConstantCond()) + ")");
            } else if (kind != ",") {
                std::vector<TCol> earlier = readable(0, n - 1);
                std::vector<TCol> all = readable(0, n);
                const bool needCross = kind == "INNER" && Held(THeldForm::InnerJoinWithoutCrossComparison);
                on = Placed(all, mine, earlier, needCross, onSubqueries);
                if (kind == "INNER" && !Held(THeldForm::ConstantPartBeforeRightJoin) && r_.Chance(20))
                    on = on.empty() ? ConstantPart(mine) : MarkCond("(" + on + ") AND (" + ConstantPart(mine) + ")");
            }
            if (kind != "," && on.empty()) {
                if (kinds[0] != ",") {
                    sources.pop_back();
                    break;
                }
                kind = ",";
            }
            if (kind == ",") {
                closeNests(0);
                groups.push_back(src.text);
                groupRight = groupInner = groupOuter = groupConstantOn = false;
                groupStart = n;
                continue;
            }
            if (kind == "LEFT") {
                const int id = nestIds++;
                groups.back() += MarkPart(" LEFT OUTER JOIN " + NestOpen(id) + src.text + kHeldOpen + " ON " + on +
                                          kHeldClose);
                nests.push_back({id, {n}});
                optional[static_cast<std::size_t>(n)] = true;
                groupOuter = true;
                continue;
            }
            groups.back() +=
                MarkPart(" " + kind + (kind == "INNER" ? "" : " OUTER") + " JOIN " + src.text + " ON " + on);
            if (kind == "INNER") {
                groupInner = true;
                groupConstantOn = groupConstantOn || HasConstantPart(on);
                if (!nests.empty()) {
                    nests.back().members.push_back(n);
                    optional[static_cast<std::size_t>(n)] = true;
                }
            }
            if (kind == "RIGHT") {
                groupRight = anyRight = true;
                for (int i = groupStart; i < n; ++i) optional[static_cast<std::size_t>(i)] = true;
            }
        }
        closeNests(0);
        // A group after a comma goes whole when the mismatch is shrunk, so
        // that no join of it follows another group's outer join.
        std::string text = kFromOpen + groups[0];
        for (std::size_t g = 1; g < groups.size(); ++g) text += MarkPart(", " + groups[g]);
        return text + kFromClose;
    }

    std::string Where(const std::vector<TSrc>& sources) {
        std::vector<TCol> all = Readable(sources, 0, static_cast<int>(sources.size()) - 1, false);
        if (all.empty()) return "";
        std::vector<TCol> first = all, second = all;
        return Placed(all, first, second, false);
    }

    // ---- statements

    std::string SelectList(const std::vector<TSrc>& sources, std::vector<TCol>* out = nullptr) {
        std::vector<TCol> all;
        for (const TSrc& s : sources) all.insert(all.end(), s.cols.begin(), s.cols.end());
        const int n = 1 + r_.Below(3);
        std::string list;
        for (int i = 0; i < n; ++i) {
            const TCol& c = r_.Pick(all);
            std::string expr = c.ref;
            if (!out && c.type == TType::Int && r_.Chance(20)) expr = IntExpr(all, 1);
            if (out) out->push_back(c);
            const std::string item = expr + " AS c" + std::to_string(i);
            list += i > 0 ? MarkPart(", " + item) : item;
        }
        return list;
    }

    std::string Select() {
        std::vector<TSrc> sources;
        std::string from = From(sources, false, 4);
        std::string where = r_.Chance(75) ? Where(sources) : "";
        std::string sql;
        if (r_.Chance(30)) {
            // grouped or aggregated
            std::vector<TCol> all;
            for (const TSrc& s : sources) all.insert(all.end(), s.cols.begin(), s.cols.end());
            std::vector<TCol> ints = OfType(all, TType::Int);
            std::vector<std::string> keys;
            std::vector<TCol> keyCols;
            const int k = r_.Below(3);
            for (int i = 0; i < k; ++i) {
                keyCols.push_back(r_.Pick(all));
                keys.push_back(keyCols.back().ref);
            }
            std::string list;
            for (std::size_t i = 0; i < keys.size(); ++i) list += keys[i] + " AS c" + std::to_string(i) + ", ";
            auto aggregate = [&]() -> std::string {
                switch (r_.Below(6)) {
                    case 0: return "COUNT(*)";
                    case 1: return "COUNT(" + r_.Pick(all).ref + ")";
                    case 2: return ints.empty() ? "COUNT(*)" : "SUM(" + r_.Pick(ints).ref + ")";
                    case 3: return "MIN(" + r_.Pick(all).ref + ")";
                    case 4: return "MAX(" + r_.Pick(all).ref + ")";
                    default: return "COUNT(DISTINCT " + r_.Pick(all).ref + ")";
                }
            };
            list += aggregate() + " AS c" + std::to_string(keys.size());
            if (r_.Chance(40)) list += ", " + aggregate() + " AS c" + std::to_string(keys.size() + 1);
            sql = "SELECT " + list + " FROM " + from + (where.empty() ? "" : MarkPart(" WHERE " + where));
            if (!keys.empty()) {
                sql += " GROUP BY ";
                for (std::size_t i = 0; i < keys.size(); ++i) sql += (i > 0 ? ", " : "") + keys[i];
            }
            if (r_.Chance(45) && (!keys.empty() || !Held(THeldForm::HavingWithoutGroupBy))) {
                // an aggregate of a number, compared with a number
                std::string counted = r_.Chance(40) || ints.empty()
                                          ? (r_.Chance(50) ? "COUNT(*)" : "COUNT(" + r_.Pick(all).ref + ")")
                                          : std::string(r_.Chance(50) ? "SUM(" : r_.Chance(50) ? "MIN(" : "MAX(") +
                                                r_.Pick(ints).ref + ")";
                std::string having = counted + " " + kComparisons[r_.Below(6)] + " " + std::to_string(r_.Below(4));
                if (!keys.empty() && r_.Chance(30))
                    having = "(" + having + ") " + (r_.Chance(50) ? "AND " : "OR ") + keys[0] + " IS NOT NULL";
                if (r_.Chance(8)) having = r_.Chance(50) ? "FALSE" : "TRUE";
                // A subquery that reads the group's keys or aggregates of
                // this query, alone or beside the comparison.
                if (!Held(THeldForm::SubqueryInHaving) && r_.Chance(keys.empty() ? 30 : 75)) {
                    const std::string sub = MarkCond(HavingSubquery(keyCols, all, 0));
                    having = r_.Chance(50) ? sub
                                           : "(" + MarkCond(having) + ")" + (r_.Chance(50) ? " AND " : " OR ") + "(" +
                                                 sub + ")";
                }
                sql += MarkPart(" HAVING " + MarkCond(having));
            }
            return sql;
        }
        return std::string("SELECT ") + (r_.Chance(20) ? MarkPart("DISTINCT ") : "") + SelectList(sources) + " FROM " +
               from + (where.empty() ? "" : MarkPart(" WHERE " + where));
    }

    std::string SetOperation() {
        static const std::vector<std::string> operations = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
        const std::string op = r_.Pick(operations);
        std::vector<TSrc> left;
        std::string leftFrom = From(left, true, 2);
        std::vector<TCol> types;
        std::string leftList = SelectList(left, &types);
        std::string leftWhere = r_.Chance(50) ? Where(left) : "";
        const bool exact = op == "INTERSECT" && Held(THeldForm::IntersectOfDifferentTypes);
        for (int attempt = 0; attempt < 6; ++attempt) {
            const int before = aliases_;
            std::vector<TSrc> right;
            std::string rightFrom = From(right, true, 2);
            std::vector<TCol> all;
            for (const TSrc& s : right) all.insert(all.end(), s.cols.begin(), s.cols.end());
            std::string list;
            bool ok = true;
            for (std::size_t i = 0; i < types.size() && ok; ++i) {
                std::vector<TCol> fit;
                for (const TCol& c : all)
                    if (c.type == types[i].type && (!exact || c.sqlType == types[i].sqlType)) fit.push_back(c);
                if (fit.empty()) {
                    ok = false;
                    break;
                }
                list += (i > 0 ? ", " : "") + r_.Pick(fit).ref + " AS c" + std::to_string(i);
            }
            if (!ok) {
                aliases_ = before;
                continue;
            }
            std::string rightWhere = r_.Chance(50) ? Where(right) : "";
            return "SELECT " + leftList + " FROM " + leftFrom +
                   (leftWhere.empty() ? "" : MarkPart(" WHERE " + leftWhere)) +
                   MarkPart(" " + op + " SELECT " + list + " FROM " + rightFrom +
                            (rightWhere.empty() ? "" : MarkPart(" WHERE " + rightWhere)));
        }
        return "SELECT " + leftList + " FROM " + leftFrom + (leftWhere.empty() ? "" : " WHERE " + leftWhere);
    }

    std::string Change() {
        const TTableDef& table = kTables[static_cast<std::size_t>(r_.Below(kTables.size()))];
        avoid_ = table.name;
        std::vector<TCol> cols;
        for (const TColumnDef& c : table.columns) cols.push_back({c.name, c.type, c.sqlType, 0});
        const std::string name = "{t" + std::string(table.name) + "}";
        std::string where = r_.Chance(85) ? MarkPart(" WHERE " + Cond(cols, 0, true)) : "";
        if (r_.Chance(35)) return "DELETE FROM " + name + where;
        std::string set;
        std::vector<TCol> targets = cols;
        // The dialect assigns SET items in order, each value read after the
        // earlier items took theirs; SQL reads every value from the row as
        // it was. So a value reads no column an earlier item assigns.
        std::vector<TCol> readable = cols;
        const int n = 1 + r_.Below(2);
        for (int i = 0; i < n && !targets.empty(); ++i) {
            const std::size_t at = static_cast<std::size_t>(r_.Below(targets.size()));
            const TCol target = targets[at];
            targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(at));
            const std::string value =
                target.type == TType::Int ? IntExpr(readable, 1) : TextExpr(readable, target.sqlType);
            std::erase_if(readable, [&](const TCol& c) { return c.ref == target.ref; });
            set += i > 0 ? MarkPart(", " + target.ref + " = " + value) : target.ref + " = " + value;
        }
        return "UPDATE " + name + " SET " + set + where;
    }

    void Partition(TDiffCase& c) {
        std::vector<TSrc> sources;
        std::string from = From(sources, false, 3);
        std::vector<TCol> all = Readable(sources, 0, static_cast<int>(sources.size()) - 1, false);
        if (Held(THeldForm::MixedSourceCondition) && !all.empty()) all = OfSource(all, r_.Pick(all).source);
        // The query's own condition, TRUE when it has none, so that the
        // predicate joins it as another conjunct.
        const std::string where = !all.empty() && r_.Chance(40) ? Cond(all, 1, true) : "TRUE";
        c.statement = "SELECT " + SelectList(sources) + " FROM " + from + " WHERE (" + where + ")";
        c.predicate = Cond(all, 0, true, true);
    }

    // ---- transactions

    // Row k of a transaction case's table: numbers that repeat and a NULL
    // now and then; texts of the narrow table's sizes, or of up to 94
    // letters in the wide one.
    static std::string TransactionRow(int k, bool wide) {
        const std::string g = k % 11 == 0 ? "NULL" : std::to_string(k * 7 % 5 - 1);
        const std::string h = k % 7 == 3 ? "NULL" : std::to_string(k % 13);
        std::string z = kWideTexts[static_cast<std::size_t>(k) % kWideTexts.size()];
        if (wide) z += std::string(static_cast<std::size_t>(40 + k % 51), static_cast<char>('a' + k % 3));
        return "(" + std::to_string(k) + ", " + g + ", " + h + ", " + (k % 5 == 4 ? "NULL" : Quote(z)) + ")";
    }

    // Rows first .. first + count - 1 of the table: one INSERT of them all.
    static std::string TransactionInsert(int first, int count, bool wide) {
        std::string sql = "INSERT INTO {n1} VALUES ";
        for (int k = first; k < first + count; ++k) sql += (k > first ? ", " : "") + TransactionRow(k, wide);
        return sql;
    }

    // A read of the transaction case's table, as s0: its aggregates, a
    // filtered count, its groups, a join with t1, its first and last rows.
    std::string TransactionRead(const std::vector<TCol>& cols, int last) {
        switch (r_.Below(6)) {
            case 0:
                return "SELECT COUNT(*), COUNT(s0.g), SUM(s0.g), SUM(s0.h), MIN(s0.z), MAX(s0.z) FROM {n1} AS s0";
            case 1: return "SELECT COUNT(*), SUM(s0.k), SUM(s0.h) FROM {n1} AS s0 WHERE " + Cond(cols, 0, true);
            case 2:
                return "SELECT s0.g AS c0, COUNT(*) AS c1, SUM(s0.k) AS c2 FROM {n1} AS s0 GROUP BY s0.g" +
                       std::string(r_.Chance(40) ? MarkPart(" HAVING " + MarkCond("COUNT(*) > 1")) : "");
            case 3:
                return r_.Chance(50) ? "SELECT s1.a AS c0, COUNT(*) AS c1 FROM {n1} AS s0 INNER JOIN {t1} AS s1 ON "
                                       "s0.g = s1.a GROUP BY s1.a"
                                     : "SELECT COUNT(*), SUM(s0.k) FROM {t2} AS s1, {n1} AS s0 WHERE s0.h = s1.c";
            case 4:
                return "SELECT s0.k AS c0, s0.g AS c1, s0.h AS c2, s0.z AS c3 FROM {n1} AS s0 WHERE s0.k <= 2 OR "
                       "s0.k >= " +
                       std::to_string(last - 1);
            default:
                return "SELECT s0.h AS c0, COUNT(*) AS c1 FROM {n1} AS s0 WHERE " + Cond(cols, 0, true) +
                       " GROUP BY s0.h";
        }
    }

    // A transaction case: a table of its own (narrow rows, or wide ones of
    // a VARCHAR(100)), sometimes indexed, with none to three rows committed
    // first; inside the transaction rows inserted up to past the table's
    // last committed block (lists of VALUES, single rows, INSERT ... SELECT
    // from the table itself and from t1), then reads, UPDATE and DELETE,
    // and COMMIT or ROLLBACK. Its columns are named apart from the other
    // tables', so that its UPDATE and DELETE read them unqualified.
    void Transaction(TDiffCase& c) {
        const bool wide = r_.Chance(40);
        const std::string text = wide ? "VARCHAR(100)" : "VARCHAR(8)";
        setup_.push_back("CREATE TABLE {n1} (k INTEGER, g INTEGER, h INTEGER, z " + text + ")");
        teardown_.push_back("DROP TABLE {n1}");
        if (r_.Chance(50)) c.body.push_back("CREATE INDEX {n1}_g ON {n1} (g)");
        if (r_.Chance(30)) c.body.push_back("CREATE INDEX {n1}_z ON {n1} (z)");
        const int committed = r_.Pick(std::vector<int>{0, 1, 1, 1, 2, 3});
        if (committed > 0) c.body.push_back(TransactionInsert(1, committed, wide));
        c.begin = c.body.size();
        // The rows the transaction inserts: mostly about as many as fill
        // a block or more.
        int rows = wide ? (r_.Chance(60) ? 250 + r_.Below(200) : 1 + r_.Below(250))
                        : (r_.Chance(60) ? 780 + r_.Below(320) : 1 + r_.Below(780));
        int next = committed + 1;
        while (rows > 0) {
            const int form = r_.Below(10);
            if (form == 0 && next > 4) {
                // rows of the table itself, read inside the transaction
                const int upTo = 1 + r_.Below(std::min<std::size_t>(static_cast<std::size_t>(next - 1), 200));
                c.body.push_back("INSERT INTO {n1} SELECT s0.k + 5000, s0.g, s0.h, s0.z FROM {n1} AS s0 WHERE s0.k <= " +
                                 std::to_string(upTo));
                rows -= upTo;
            } else if (form == 1) {
                c.body.push_back("INSERT INTO {n1} SELECT s1.k1 + 9000, s1.a, s1.b, s1.s FROM {t1} AS s1");
            } else if (form == 2 || rows <= 3) {
                c.body.push_back(TransactionInsert(next++, 1, wide));
                --rows;
            } else {
                const int count = std::min(rows, 1 + r_.Below(400));
                c.body.push_back(TransactionInsert(next, count, wide));
                next += count;
                rows -= count;
            }
        }
        std::vector<TCol> qualified, plain;
        for (const TColumnDef& col : std::initializer_list<TColumnDef>{
                 {"k", TType::Int, "INTEGER"}, {"g", TType::Int, "INTEGER"}, {"h", TType::Int, "INTEGER"}}) {
            qualified.push_back({std::string("s0.") + col.name, col.type, col.sqlType, 0});
            plain.push_back({col.name, col.type, col.sqlType, 0});
        }
        qualified.push_back({"s0.z", TType::Text, text, 0});
        plain.push_back({"z", TType::Text, text, 0});
        // A read, then UPDATE, DELETE and reads in any order, and a read.
        std::vector<std::string> changes;
        if (r_.Chance(85)) {
            std::string set = "g = " + IntExpr(plain, 1);
            if (r_.Chance(40)) set += MarkPart(", z = " + TextExpr({plain[1], plain[2], plain[3]}, text));
            changes.push_back("UPDATE {n1} SET " + set + MarkPart(" WHERE " + Cond(plain, 0, true)));
        }
        if (r_.Chance(85)) changes.push_back("DELETE FROM {n1} WHERE " + Cond(plain, 0, true));
        for (int i = r_.Below(3); i > 0; --i) changes.push_back(TransactionRead(qualified, next));
        for (std::size_t i = changes.size(); i > 1; --i)
            std::swap(changes[i - 1], changes[static_cast<std::size_t>(r_.Below(i))]);
        c.body.push_back(TransactionRead(qualified, next));
        c.body.insert(c.body.end(), changes.begin(), changes.end());
        c.body.push_back(TransactionRead(qualified, next));
        c.commit = r_.Chance(50);
    }

    TRandom& r_;
    const std::set<THeldForm>& held_;
    std::vector<std::string> setup_;
    std::vector<std::string> teardown_;
    std::string avoid_;
    int aliases_ = 0;
    int views_ = 0;
};

// Fills in the table and view names of one copy: 0 the indexed tables t1,
// t2, t3 (and views v0, v1, ...), 1 the unindexed copies x1, x2, x3 (and
// views w0, w1, ...); a transaction case's own table {n1} is n1 in both;
// writes the text of one side (the engine's, or
// SQLite's with its nesting and its alternatives) without marks.
std::string Fill(const std::string& sql, int copy, bool sqlite = false) {
    struct TNest {
        char id;
        std::size_t at;    // where its parenthesis opens in the text
        std::string held;  // the outer join's ON, written after the group
    };
    std::vector<TNest> nests;
    std::string out;
    bool holding = false;
    int alternative = 0;  // 1 in the engine's text of a pair, 2 in SQLite's
    auto write = [&](const std::string& text) { (holding && !nests.empty() ? nests.back().held : out) += text; };
    // A group that holds no join loses its parentheses: SQLite names no
    // source inside a parenthesized single source.
    auto close = [&]() {
        const TNest nest = nests.back();
        nests.pop_back();
        int depth = 0;
        bool join = false;
        for (std::size_t i = nest.at + 1; i < out.size() && !join; ++i) {
            depth += out[i] == '(' ? 1 : out[i] == ')' ? -1 : 0;
            join = depth == 0 && out.compare(i, 6, " JOIN ") == 0;
        }
        if (join)
            out += ")";
        else
            out.erase(nest.at, 1);
        out += nest.held;
    };
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == kAltOpen || c == kAltSep || c == kAltClose) {
            alternative = c == kAltOpen ? 1 : c == kAltSep ? 2 : 0;
            continue;
        }
        if (alternative == (sqlite ? 1 : 2)) continue;
        if (c == kNestOpen || c == kNestClose) {
            const char id = i + 1 < sql.size() ? sql[++i] : '\0';
            if (!sqlite) continue;
            if (c == kNestOpen) {
                nests.push_back({id, out.size(), ""});
                out += "(";
            } else if (std::any_of(nests.begin(), nests.end(), [&](const TNest& n) { return n.id == id; })) {
                while (nests.back().id != id) close();
                close();
            }
            continue;
        }
        if (c == kHeldOpen || c == kHeldClose) {
            holding = sqlite && c == kHeldOpen;
            continue;
        }
        if (c == '{' && i + 2 < sql.size()) {
            const std::size_t end = sql.find('}', i);
            const char kind = sql[i + 1];
            write(std::string(1, kind == 't'   ? (copy == 0 ? 't' : 'x')
                                 : kind == 'n' ? 'n'
                                               : (copy == 0 ? 'v' : 'w')));
            write(sql.substr(i + 2, end - i - 2));
            i = end;
        } else if (!IsMark(c)) {
            write(std::string(1, c));
        }
    }
    holding = false;
    while (!nests.empty()) close();
    return out;
}

TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A marked part of a statement: where it begins (its opening mark) and
// ends (past its closing mark), and whether it is a condition.
struct TRegion {
    std::size_t begin, end;
    bool cond;
    std::vector<std::size_t> inner;  // the conditions directly inside it
};

std::vector<TRegion> Regions(const std::string& sql) {
    std::vector<TRegion> out;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == kCondOpen || sql[i] == kPartOpen) {
            open.push_back(out.size());
            out.push_back({i, 0, sql[i] == kCondOpen, {}});
        } else if ((sql[i] == kCondClose || sql[i] == kPartClose) && !open.empty()) {
            const std::size_t closed = open.back();
            out[closed].end = i + 1;
            open.pop_back();
            if (out[closed].cond && !open.empty()) out[open.back()].inner.push_back(closed);
        }
    }
    return out;
}

// Whether the condition at begin lies in a join's ON with a RIGHT OUTER
// JOIN after it: the nearest clause word in front of it is ON.
bool InOnBeforeRightJoin(const std::string& sql, std::size_t begin, std::size_t end) {
    const std::size_t on = sql.rfind(" ON ", begin);
    if (on == std::string::npos || sql.find(" RIGHT OUTER JOIN ", end) == std::string::npos) return false;
    for (const char* word : {"SELECT ", " WHERE ", " HAVING "}) {
        const std::size_t at = sql.rfind(word, begin);
        if (at != std::string::npos && at > on) return false;
    }
    return true;
}

// The smaller statements a marked statement shrinks to, the most taken
// away first: a part left out, a condition made TRUE, a condition replaced
// by one inside it. An ON in front of a RIGHT OUTER JOIN never shrinks to
// a part that reads no source: SQLite 3.40 drops the preserved rows when
// such a part is FALSE, and shrinking would trade the fault found for
// SQLite's.
std::vector<std::string> Smaller(const std::string& sql) {
    std::vector<std::string> out;
    const std::vector<TRegion> regions = Regions(sql);
    for (const TRegion& r : regions) {
        if (r.end == 0) continue;
        auto replaced = [&](const std::string& by) { return sql.substr(0, r.begin) + by + sql.substr(r.end); };
        if (!r.cond) {
            out.push_back(replaced(""));
            continue;
        }
        const bool keepSource = InOnBeforeRightJoin(sql, r.begin, r.end);
        if (!keepSource && sql.compare(r.begin + 1, r.end - r.begin - 2, "TRUE") != 0)
            out.push_back(replaced("TRUE"));
        for (std::size_t k : r.inner) {
            const TRegion& in = regions[k];
            const std::string part = sql.substr(in.begin, in.end - in.begin);
            if (keepSource && !ReadsASource(part)) continue;
            out.push_back(replaced(part));
        }
    }
    return out;
}

// The aliases a text names its sources by ("AS s1") and those it reads
// ("s1.").
std::pair<std::set<std::string>, std::set<std::string>> Aliases(const std::string& text) {
    std::set<std::string> named, read;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != 's' || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')))
            continue;
        std::size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j == i + 1) continue;
        const std::string alias = text.substr(i, j - i);
        if (j < text.size() && text[j] == '.') read.insert(alias);
        else if (i >= 4 && text.compare(i - 4, 4, " AS ") == 0) named.insert(alias);
    }
    return {named, read};
}

// A text as the engine reads it, its placeholders and alternatives kept:
// without the shrinking marks and SQLite's nesting.
std::string EngineOnly(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kNestOpen || c == kNestClose)
            ++i;
        else if (c != kCondOpen && c != kCondClose && c != kPartOpen && c != kPartClose && c != kHeldOpen &&
                 c != kHeldClose)
            out += c;
    }
    return out;
}

// Where " ON " stands outside parentheses in a join's text, or npos.
std::size_t OnAtTop(const std::string& text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        if (depth == 0 && text.compare(i, 4, " ON ") == 0) return i;
    }
    return std::string::npos;
}

// A comma group with its first two sources swapped: an INNER JOIN of the
// second with the first, or a group of one outer join turned round (LEFT
// into RIGHT and back). The group itself when neither applies.
std::string SwappedGroup(const std::string& group) {
    const std::size_t open = group.find(kPartOpen);
    if (open == std::string::npos) return group;
    int depth = 0;
    std::size_t close = open;
    for (; close < group.size(); ++close) {
        if (group[close] == kPartOpen) ++depth;
        if (group[close] == kPartClose && --depth == 0) break;
    }
    if (close >= group.size()) return group;
    const std::string first = EngineOnly(group.substr(0, open));
    const std::string join = EngineOnly(group.substr(open, close + 1 - open));
    const std::string rest = group.substr(close + 1);
    static const std::string kinds[] = {" INNER JOIN ", " LEFT OUTER JOIN ", " RIGHT OUTER JOIN "};
    for (const std::string& kind : kinds) {
        if (join.rfind(kind, 0) != 0) continue;
        const std::string tail = join.substr(kind.size());
        const std::size_t on = OnAtTop(tail);
        if (on == std::string::npos) return group;
        const std::string second = tail.substr(0, on);
        const std::string condition = tail.substr(on);
        if (kind == " INNER JOIN ") return second + MarkPart(kind + first + condition) + rest;
        if (!EngineOnly(rest).empty()) return group;
        return second + MarkPart((kind == " LEFT OUTER JOIN " ? " RIGHT OUTER JOIN " : " LEFT OUTER JOIN ") + first +
                                 condition);
    }
    return group;
}

// A FROM list permuted: its comma groups in reverse order (when no ON of a
// group reads a source of another), the first group's first two sources
// swapped.
std::string PermutedFrom(const std::string& from) {
    std::vector<std::string> groups;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (from[i] == kPartOpen) {
            if (depth == 0 && from.compare(i + 1, 2, ", ") == 0) {
                groups.push_back(from.substr(start, i - start));
                start = i;
            }
            ++depth;
        } else if (from[i] == kPartClose) {
            --depth;
        }
    }
    groups.push_back(from.substr(start));
    for (std::size_t g = 1; g < groups.size(); ++g) groups[g] = groups[g].substr(3, groups[g].size() - 4);
    bool apart = true;
    for (const std::string& group : groups) {
        const auto [named, read] = Aliases(Fill(group, 0));
        for (const std::string& alias : read) apart = apart && named.count(alias) != 0;
    }
    if (apart) std::reverse(groups.begin(), groups.end());
    groups[0] = SwappedGroup(groups[0]);
    std::string out = groups[0];
    for (std::size_t g = 1; g < groups.size(); ++g) out += MarkPart(", " + groups[g]);
    return out;
}

std::string RowsText(const TRows& rows) {
    if (rows.empty()) return "    (no row)\n";
    std::string out;
    for (const std::string& row : rows) out += "    " + row + "\n";
    return out;
}

// A transaction case's statement as a report shows it: a long one (an
// INSERT of hundreds of rows) cut in the middle; the seeds repeat it whole.
std::string Shown(const std::string& text) {
    if (text.size() <= 400) return text;
    return text.substr(0, 240) + " ... " + text.substr(text.size() - 100) + " [" + std::to_string(text.size()) +
           " characters]";
}

// A case's statements as the engine runs them, each followed by SQLite's
// text where that differs.
std::string CaseText(const TDiffCase& c) {
    std::string out;
    auto statement = [&](const std::string& s) {
        const std::string engine = Fill(s, 0), sqlite = Fill(s, 0, true);
        out += "    " + (c.kind == TDiffCase::TKind::Transaction ? Shown(engine) : engine) + ";\n";
        if (sqlite != engine && c.kind != TDiffCase::TKind::Partition) out += "      SQLite: " + sqlite + ";\n";
    };
    for (const std::string& s : c.setup) statement(s);
    if (c.kind == TDiffCase::TKind::Transaction) {
        for (std::size_t i = 0; i < c.body.size(); ++i) {
            if (i == c.begin) out += "    START TRANSACTION;\n";
            statement(c.body[i]);
        }
        if (c.begin >= c.body.size()) out += "    START TRANSACTION;\n";
        out += c.commit ? "    COMMIT;\n" : "    ROLLBACK;\n";
        return out;
    }
    statement(c.statement);
    if (c.kind == TDiffCase::TKind::Partition) out += "    predicate p: " + Fill(c.predicate, 0) + "\n";
    if (c.kind == TDiffCase::TKind::Change) out += "    (in a transaction that is rolled back)\n";
    return out;
}

}  // namespace

std::string HeldFormName(THeldForm form) {
    switch (form) {
        case THeldForm::MixedSourceCondition: return "MixedSourceCondition";
        case THeldForm::RightJoinAfterInnerJoin: return "RightJoinAfterInnerJoin";
        case THeldForm::InnerJoinWithoutCrossComparison: return "InnerJoinWithoutCrossComparison";
        case THeldForm::CommaAfterRightJoin: return "CommaAfterRightJoin";
        case THeldForm::CorrelatedSubqueryInView: return "CorrelatedSubqueryInView";
        case THeldForm::ConditionOnBuiltView: return "ConditionOnBuiltView";
        case THeldForm::HavingWithoutGroupBy: return "HavingWithoutGroupBy";
        case THeldForm::IntersectOfDifferentTypes: return "IntersectOfDifferentTypes";
        case THeldForm::ViewExpressionInJoinCondition: return "ViewExpressionInJoinCondition";
        case THeldForm::NotOverInListWithNull: return "NotOverInListWithNull";
        case THeldForm::CorrelatedSubqueryInJoinCondition: return "CorrelatedSubqueryInJoinCondition";
        case THeldForm::OuterJoinToViewWithExpression: return "OuterJoinToViewWithExpression";
        case THeldForm::NestedView: return "NestedView";
        case THeldForm::ConstantItemInView: return "ConstantItemInView";
        case THeldForm::RangeInView: return "RangeInView";
        case THeldForm::JoinNestedAfterOuterJoin: return "JoinNestedAfterOuterJoin";
        case THeldForm::ConstantPartBeforeRightJoin: return "ConstantPartBeforeRightJoin";
        case THeldForm::NoJoinOptimizeCheck: return "NoJoinOptimizeCheck";
        case THeldForm::PermutedFromCheck: return "PermutedFromCheck";
        case THeldForm::Transaction: return "Transaction";
        case THeldForm::SubqueryInHaving: return "SubqueryInHaving";
        case THeldForm::OuterAggregateInSubquery: return "OuterAggregateInSubquery";
    }
    return "";
}

std::vector<THeldForm> AllHeldForms() {
    return {THeldForm::MixedSourceCondition,        THeldForm::RightJoinAfterInnerJoin,
            THeldForm::InnerJoinWithoutCrossComparison, THeldForm::CommaAfterRightJoin,
            THeldForm::CorrelatedSubqueryInView,    THeldForm::ConditionOnBuiltView,
            THeldForm::HavingWithoutGroupBy,        THeldForm::IntersectOfDifferentTypes,
            THeldForm::ViewExpressionInJoinCondition, THeldForm::NotOverInListWithNull,
            THeldForm::CorrelatedSubqueryInJoinCondition, THeldForm::OuterJoinToViewWithExpression,
            THeldForm::NestedView,                  THeldForm::ConstantItemInView,
            THeldForm::RangeInView,                 THeldForm::JoinNestedAfterOuterJoin,
            THeldForm::ConstantPartBeforeRightJoin, THeldForm::NoJoinOptimizeCheck,
            THeldForm::PermutedFromCheck,           THeldForm::Transaction,
            THeldForm::SubqueryInHaving,            THeldForm::OuterAggregateInSubquery};
}

std::optional<THeldForm> HeldFormByName(const std::string& name) {
    for (THeldForm form : AllHeldForms())
        if (HeldFormName(form) == name) return form;
    return std::nullopt;
}

TDifferential::TDifferential(TSide& engine, TSide& sqlite, std::uint64_t contentsSeed, std::set<THeldForm> held)
    : engine_(engine), sqlite_(sqlite), contentsSeed_(contentsSeed), held_(std::move(held)) {}

void TDifferential::Load() {
    TRandom r(contentsSeed_ * 0x2545F4914F6CDD1Dull + 17);
    rows_.assign(kTables.size(), {});
    present_.assign(kTables.size(), {});
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        const TTableDef& table = kTables[t];
        std::string columns = std::string(table.key) + " INTEGER";
        for (const TColumnDef& c : table.columns) columns += std::string(", ") + c.name + " " + c.sqlType;
        for (int copy = 0; copy < 2; ++copy) {
            const std::string name = Fill("{t" + std::string(table.name) + "}", copy);
            for (TSide* side : {&engine_, &sqlite_}) {
                if (copy == 1 && side == &sqlite_) continue;
                side->Run("CREATE TABLE " + name + " (" + columns + ")");
                if (copy == 0) {
                    for (std::size_t i = 0; i < table.indexes.size(); ++i)
                        side->Run("CREATE INDEX " + name + "_" + std::to_string(i) + " ON " + name + " " +
                                  table.indexes[i]);
                    // the key's index orders a RANGE over the key without a sort
                    side->Run("CREATE INDEX " + name + "_k ON " + name + " (" + table.key + ")");
                }
            }
        }
        // Up to seven rows, some of them repeated, a NULL in about a fifth
        // of the values, a table empty now and then; every fourth contents
        // seed makes most values NULL, and another fourth leaves one table
        // empty.
        const std::uint64_t profile = contentsSeed_ % 4;
        const int nulls = profile == 1 ? 65 : 20;
        const bool empty = profile == 2 ? t == (contentsSeed_ / 4) % kTables.size() : r.Chance(8);
        const int count = empty ? 0 : 1 + r.Below(7);
        for (int i = 0; i < count; ++i) {
            std::string values = std::to_string(i + 1);
            if (i > 0 && r.Chance(20)) {
                const std::string& earlier = rows_[t][static_cast<std::size_t>(r.Below(rows_[t].size()))];
                values += earlier.substr(earlier.find(','));
            } else {
                for (const TColumnDef& c : table.columns) {
                    values += ", ";
                    if (r.Chance(nulls))
                        values += "NULL";
                    else if (c.type == TType::Int)
                        values += std::to_string(r.Below(5) - 1);
                    else
                        values += Quote(r.Pick(std::string(c.sqlType) == "VARCHAR(3)" ? kNarrowTexts : kWideTexts));
                }
            }
            rows_[t].push_back(values);
            present_[t].push_back(true);
        }
    }
    Reload();
}

void TDifferential::Reload() {
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        for (int copy = 0; copy < 2; ++copy) {
            const std::string name = Fill("{t" + std::string(kTables[t].name) + "}", copy);
            for (TSide* side : {&engine_, &sqlite_}) {
                if (copy == 1 && side == &sqlite_) continue;
                side->Run("DELETE FROM " + name);
                for (std::size_t i = 0; i < rows_[t].size(); ++i)
                    if (present_[t][i]) side->Run("INSERT INTO " + name + " VALUES (" + rows_[t][i] + ")");
            }
        }
    }
}

TDiffCase TDifferential::Generate(std::uint64_t querySeed, std::uint64_t caseNumber) const {
    TRandom seeds(querySeed ^ (caseNumber * 0x9E3779B97F4A7C15ull));
    TRandom r(seeds.Next());
    TGenerator generator(r, held_);
    return generator.Generate();
}

TRows TDifferential::Run(TSide& side, const std::string& statement, int copy, std::int64_t* affected) {
    const bool sqlite = &side == &sqlite_;
    if (counting_) ++(sqlite ? stats_.sqliteStatements : stats_.engineStatements);
    const auto start = std::chrono::steady_clock::now();
    TRows rows = side.Run(Fill(statement, copy, sqlite), TArg::None, affected);
    if (counting_)
        (sqlite ? stats_.sqliteSeconds : stats_.engineSeconds) +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rows;
}

double TDifferential::SqliteSeconds(const TDiffCase& c) {
    const auto start = std::chrono::steady_clock::now();
    auto run = [&](const std::string& s) { sqlite_.Run(Fill(s, 0, true)); };
    for (const std::string& s : c.setup) run(s);
    if (c.kind == TDiffCase::TKind::Transaction) {
        for (std::size_t i = 0; i < c.body.size(); ++i) {
            if (i == c.begin) sqlite_.Begin();
            run(c.body[i]);
        }
        if (c.begin >= c.body.size()) sqlite_.Begin();
        c.commit ? sqlite_.Commit() : sqlite_.Rollback();
    } else if (c.kind == TDiffCase::TKind::Change) {
        sqlite_.Begin();
        run(c.statement);
        sqlite_.Rollback();
    } else if (!c.statement.empty()) {
        run(c.statement);
    }
    for (const std::string& s : c.teardown) run(s);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<TDifferential::TOutcome> TDifferential::Check(const TDiffCase& c) {
    switch (c.kind) {
        case TDiffCase::TKind::Query: return CheckQuery(c);
        case TDiffCase::TKind::Change: return CheckChange(c);
        case TDiffCase::TKind::Partition: return CheckPartition(c);
        case TDiffCase::TKind::Transaction: return CheckTransaction(c);
    }
    return std::nullopt;
}

std::optional<TDifferential::TOutcome> TDifferential::CheckTransaction(const TDiffCase& c) {
    std::optional<TOutcome> outcome;
    auto fail = [&](const std::string& what, TRows left, TRows right) {
        if (!outcome)
            outcome = TOutcome{what, "engine", "SQLite", left, right, IsErrorAnswer(right), IsErrorAnswer(left)};
    };
    for (const std::string& s : c.setup) {
        const TRows answer = Run(sqlite_, s, 0);
        const TRows mine = Run(engine_, s, 0);
        if (IsErrorAnswer(answer)) fail("SQLite refused the set-up", mine, answer);
        if (IsErrorAnswer(mine)) fail("the engine refused the set-up", mine, answer);
    }
    // Each statement's answer, and the rows a change affected, on both
    // sides; the first difference ends the case (its transaction rolled
    // back).
    bool theirsOpen = false, mineOpen = false;
    for (std::size_t i = 0; i <= c.body.size() && !outcome; ++i) {
        if (i == c.begin) {
            const std::string theirs = sqlite_.Begin(), mine = engine_.Begin();
            theirsOpen = theirs.empty();
            mineOpen = mine.empty();
            if (!theirs.empty()) fail("SQLite refused the transaction", {mine}, {theirs});
            if (!mine.empty()) fail("the engine's transaction failed", {mine}, {theirs});
        }
        if (i == c.body.size() || outcome) break;
        const std::string where = i < c.begin ? "before the transaction" : "inside the transaction";
        std::int64_t theirCount = 0, myCount = 0;
        TRows theirs = Sorted(Run(sqlite_, c.body[i], 0, &theirCount));
        TRows mine = Sorted(Run(engine_, c.body[i], 0, &myCount));
        if (IsErrorAnswer(theirs)) {
            fail("SQLite refused a statement " + where, mine, theirs);
        } else if (mine != theirs) {
            fail("answers " + where + " differ", mine, theirs);
        } else if (c.body[i].rfind("SELECT", 0) != 0 && c.body[i].rfind("CREATE", 0) != 0 && myCount != theirCount) {
            fail("rows affected " + where + " differ", {std::to_string(myCount)}, {std::to_string(theirCount)});
        }
        if (outcome) {
            // the statement the answers belong to
            const std::string at = "(" + Shown(Fill(c.body[i], 0)) + ")";
            outcome->left.insert(outcome->left.begin(), at);
            outcome->right.insert(outcome->right.begin(), at);
        }
    }
    if (theirsOpen || mineOpen) {
        const bool commit = c.commit && !outcome;
        const std::string theirs = !theirsOpen ? "" : commit ? sqlite_.Commit() : sqlite_.Rollback();
        const std::string mine = !mineOpen ? "" : commit ? engine_.Commit() : engine_.Rollback();
        const std::string end = commit ? "COMMIT" : "ROLLBACK";
        if (!theirs.empty()) fail("SQLite's " + end + " failed", {mine}, {theirs});
        if (!mine.empty()) fail("the engine's " + end + " failed", {mine}, {theirs});
        if (!outcome) {
            const std::string all = "SELECT k, g, h, z FROM {n1}";
            const TRows after = Sorted(Run(engine_, all, 0)), expected = Sorted(Run(sqlite_, all, 0));
            if (after != expected) fail("rows after " + end + " differ", after, expected);
            if (counting_ && !outcome) {
                ++stats_.compared;
                ++stats_.transactions;
                if (!expected.empty()) ++stats_.withRows;
            }
        }
    }
    for (const std::string& s : c.teardown) {
        Run(sqlite_, s, 0);
        Run(engine_, s, 0);
    }
    return outcome;
}

std::optional<TDifferential::TOutcome> TDifferential::CheckQuery(const TDiffCase& c) {
    std::optional<TOutcome> outcome;
    auto fail = [&](const std::string& what, const std::string& left, const TRows& l, const std::string& right,
                    const TRows& r) {
        if (!outcome) outcome = TOutcome{what, left, right, l, r, IsErrorAnswer(r), IsErrorAnswer(l)};
    };
    for (const std::string& s : c.setup) {
        TRows answer = Run(sqlite_, s, 0);
        if (IsErrorAnswer(answer)) fail("SQLite refused the set-up", "engine", {}, "SQLite", answer);
        for (int copy = 0; copy < 2; ++copy) {
            TRows mine = Run(engine_, s, copy);
            if (IsErrorAnswer(mine)) fail("the engine refused the set-up", "engine", mine, "SQLite", answer);
        }
    }
    if (!outcome) {
        const TRows expected = Sorted(Run(sqlite_, c.statement, 0));
        const TRows indexed = Sorted(Run(engine_, c.statement, 0));
        const TRows plain = Sorted(Run(engine_, c.statement, 1));
        if (IsErrorAnswer(expected)) fail("SQLite refused the statement", "engine", indexed, "SQLite", expected);
        if (indexed != expected) fail("rows differ (indexed tables)", "engine", indexed, "SQLite", expected);
        if (plain != expected) fail("rows differ (unindexed tables)", "engine", plain, "SQLite", expected);
        if (counting_ && !outcome) {
            ++stats_.compared;
            if (!expected.empty()) ++stats_.withRows;
        }
        // The engine against itself: the same rows without join
        // optimisation and with the FROM order permuted.
        const std::string permuted = Permuted(c.statement);
        const bool joins = permuted != c.statement || Fill(c.statement, 0).find(" JOIN ") != std::string::npos;
        if (!outcome && joins && held_.count(THeldForm::NoJoinOptimizeCheck) == 0) {
            if (counting_) ++stats_.noJoinOptimize;
            const TRows rows = Sorted(Run(engine_, c.statement + " NOJOINOPTIMIZE", 0));
            if (rows != indexed) fail("rows differ (NOJOINOPTIMIZE)", "engine, NOJOINOPTIMIZE", rows, "engine", indexed);
        }
        if (!outcome && permuted != c.statement && held_.count(THeldForm::PermutedFromCheck) == 0) {
            if (counting_) ++stats_.permuted;
            const TRows rows = Sorted(Run(engine_, permuted, 0));
            if (rows != indexed) fail("rows differ (FROM order permuted)", "engine, permuted", rows, "engine", indexed);
            const TRows fixed = Sorted(Run(engine_, permuted + " NOJOINOPTIMIZE", 1));
            if (fixed != indexed)
                fail("rows differ (FROM order permuted, NOJOINOPTIMIZE, unindexed tables)",
                     "engine, permuted, NOJOINOPTIMIZE", fixed, "engine", indexed);
        }
    }
    for (const std::string& s : c.teardown) {
        Run(sqlite_, s, 0);
        Run(engine_, s, 0);
        Run(engine_, s, 1);
    }
    return outcome;
}

std::optional<TDifferential::TOutcome> TDifferential::CheckChange(const TDiffCase& c) {
    // The changed table is the one the statement names.
    const std::size_t at = c.statement.find("{t");
    const std::string table = c.statement.substr(at, 4);
    const TTableDef& def = kTables[static_cast<std::size_t>(table[2] - '1')];
    std::string all = std::string("SELECT ") + def.key;
    for (const TColumnDef& col : def.columns) all += std::string(", ") + col.name;
    all += " FROM " + table;
    std::int64_t expectedCount = 0;
    std::string refused = sqlite_.Begin();
    TRows expected = Run(sqlite_, c.statement, 0, &expectedCount);
    if (!IsErrorAnswer(expected)) expected = Sorted(Run(sqlite_, all, 0));
    sqlite_.Rollback();
    if (!refused.empty()) return TOutcome{"SQLite refused the transaction", "engine", "SQLite", {}, {refused}, true};
    for (int copy = 0; copy < 2; ++copy) {
        const std::string which = copy == 0 ? " (indexed tables)" : " (unindexed tables)";
        std::int64_t count = 0;
        std::string begun = engine_.Begin();
        TRows mine = Run(engine_, c.statement, copy, &count);
        if (!IsErrorAnswer(mine)) mine = Sorted(Run(engine_, all, copy));
        std::string rolled = engine_.Rollback();
        const TRows after = Sorted(Run(engine_, all, copy));
        const TRows before = Sorted(Run(sqlite_, all, 0));
        if (!begun.empty() || !rolled.empty())
            return TOutcome{"the engine's transaction failed" + which, "engine", "SQLite", {begun, rolled}, {}, false,
                            true};
        if (IsErrorAnswer(expected))
            return TOutcome{"SQLite refused the statement", "engine", "SQLite", mine, expected, true,
                            IsErrorAnswer(mine)};
        if (mine != expected)
            return TOutcome{"rows after the change differ" + which, "engine", "SQLite", mine, expected, false,
                            IsErrorAnswer(mine)};
        if (count != expectedCount)
            return TOutcome{"rows affected differ" + which, "engine", "SQLite", {std::to_string(count)},
                            {std::to_string(expectedCount)}, false, false};
        if (after != before)
            return TOutcome{"rows after the rollback differ" + which, "engine", "SQLite", after, before, false, false};
    }
    if (counting_) {
        ++stats_.compared;
        if (!expected.empty()) ++stats_.withRows;
    }
    return std::nullopt;
}

std::optional<TDifferential::TOutcome> TDifferential::CheckPartition(const TDiffCase& c) {
    const int copy = 0;
    std::optional<TOutcome> outcome;
    for (const std::string& s : c.setup) {
        TRows mine = Run(engine_, s, copy);
        if (IsErrorAnswer(mine)) outcome = TOutcome{"the engine refused the set-up", "engine", "", mine, {}, false, true};
    }
    if (!outcome) {
        // The statement ends in its own WHERE; each part takes the
        // predicate as another conjunct.
        auto split = [&](const std::string& cond) { return c.statement + " AND (" + cond + ")"; };
        const TRows whole = Sorted(Run(engine_, c.statement, copy));
        TRows parts;
        bool refused = IsErrorAnswer(whole);
        for (const std::string& cond : {c.predicate, "NOT (" + c.predicate + ")", "(" + c.predicate + ") IS NULL"}) {
            TRows rows = Run(engine_, split(cond), copy);
            if (IsErrorAnswer(rows)) {
                refused = true;
                parts = rows;
                break;
            }
            parts.insert(parts.end(), rows.begin(), rows.end());
        }
        if (refused)
            outcome = TOutcome{"the engine refused a query of the partition", "query", "p, NOT p, p IS NULL", whole,
                               parts, false, true};
        else if (Sorted(parts) != whole)
            outcome = TOutcome{"rows where p, NOT p and p IS NULL differ from the query's", "query",
                               "p, NOT p, p IS NULL", whole, Sorted(parts), false, false};
        if (counting_ && !outcome) {
            ++stats_.compared;
            if (!whole.empty()) ++stats_.withRows;
        }
    }
    for (const std::string& s : c.teardown) Run(engine_, s, copy);
    return outcome;
}

namespace {

// The kind of error an answer holds ("error 601", "failure"), or an empty
// text: shrinking keeps it, so that a smaller case the engine refuses for
// another reason (a source taken away that a column still names) does not
// stand in for the fault found.
std::string ErrorKind(const TRows& rows) {
    for (const std::string& row : rows) {
        if (row.rfind("failure", 0) == 0) return "failure";
        if (row.rfind("error ", 0) == 0) return row.substr(0, row.find(' ', 6));
    }
    return "";
}

}  // namespace

bool TDifferential::StillFails(const TDiffCase& c, const TOutcome& first) {
    std::optional<TOutcome> o = Check(c);
    return o && !o->sqliteError && o->what == first.what && o->engineError == first.engineError &&
           ErrorKind(o->left) == ErrorKind(first.left) && ErrorKind(o->right) == ErrorKind(first.right);
}

TMismatch TDifferential::Shrink(const TDiffCase& c, const TOutcome& first) {
    TDiffCase best = c;
    // Whole set-up statements the statement no longer needs.
    auto shrinkStatements = [&]() {
        for (std::size_t i = best.setup.size(); i-- > 0;) {
            TDiffCase candidate = best;
            candidate.setup.erase(candidate.setup.begin() + static_cast<std::ptrdiff_t>(i));
            candidate.teardown.erase(candidate.teardown.end() - 1 - static_cast<std::ptrdiff_t>(i));
            if (StillFails(candidate, first)) best = candidate;
        }
        // A transaction case's statements it no longer needs.
        for (std::size_t i = best.body.size(); i-- > 0;) {
            TDiffCase candidate = best;
            candidate.body.erase(candidate.body.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < candidate.begin) --candidate.begin;
            if (StillFails(candidate, first)) best = candidate;
        }
        for (bool progress = true; progress;) {
            progress = false;
            std::vector<std::string*> texts;
            for (std::string& s : best.setup) texts.push_back(&s);
            for (std::string& s : best.body) texts.push_back(&s);
            texts.push_back(&best.statement);
            if (best.kind == TDiffCase::TKind::Partition) texts.push_back(&best.predicate);
            for (std::string* text : texts) {
                for (const std::string& smaller : Smaller(*text)) {
                    const std::string saved = *text;
                    *text = smaller;
                    if (StillFails(best, first)) {
                        progress = true;
                        break;
                    }
                    *text = saved;
                }
                if (progress) break;
            }
        }
    };
    shrinkStatements();
    // Rows the mismatch does not need.
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        for (std::size_t i = 0; i < rows_[t].size(); ++i) {
            if (!present_[t][i]) continue;
            const std::string key = std::string(kTables[t].key) + " = " + std::to_string(i + 1);
            for (int copy = 0; copy < 2; ++copy) {
                const std::string name = Fill("{t" + std::string(kTables[t].name) + "}", copy);
                engine_.Run("DELETE FROM " + name + " WHERE " + key);
                if (copy == 0) sqlite_.Run("DELETE FROM " + name + " WHERE " + key);
            }
            present_[t][i] = false;
            if (!StillFails(best, first)) {
                present_[t][i] = true;
                for (int copy = 0; copy < 2; ++copy) {
                    const std::string name = Fill("{t" + std::string(kTables[t].name) + "}", copy);
                    const std::string insert = "INSERT INTO " + name + " VALUES (" + rows_[t][i] + ")";
                    engine_.Run(insert);
                    if (copy == 0) sqlite_.Run(insert);
                }
            }
        }
    }
    shrinkStatements();
    TMismatch m;
    m.reduced = best;
    std::optional<TOutcome> last = Check(best);
    const TOutcome& shown = last ? *last : first;
    m.what = shown.what;
    m.leftName = shown.leftName;
    m.rightName = shown.rightName;
    m.left = shown.left;
    m.right = shown.right;
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        std::string values;
        for (std::size_t i = 0; i < rows_[t].size(); ++i)
            if (present_[t][i]) values += std::string(values.empty() ? "" : ", ") + "(" + rows_[t][i] + ")";
        m.rows.push_back(values.empty() ? "-- t" + std::string(kTables[t].name) + " holds no row"
                                        : "INSERT INTO t" + std::string(kTables[t].name) + " VALUES " + values);
        std::fill(present_[t].begin(), present_[t].end(), true);
    }
    Reload();
    return m;
}

std::optional<TMismatch> TDifferential::RunCase(std::uint64_t querySeed, std::uint64_t caseNumber, bool shrink) {
    const TDiffCase c = Generate(querySeed, caseNumber);
    ++stats_.cases;
    counting_ = true;
    std::optional<TOutcome> outcome = Check(c);
    counting_ = false;
    if (!outcome) return std::nullopt;
    TMismatch m;
    if (shrink && !outcome->sqliteError) {
        m = Shrink(c, *outcome);
    } else {
        m.what = outcome->what;
        m.reduced = c;
        m.leftName = outcome->leftName;
        m.rightName = outcome->rightName;
        m.left = outcome->left;
        m.right = outcome->right;
        for (std::size_t t = 0; t < kTables.size(); ++t) {
            std::string values;
            for (const std::string& row : rows_[t]) values += std::string(values.empty() ? "" : ", ") + "(" + row + ")";
            m.rows.push_back(values.empty() ? "-- t" + std::string(kTables[t].name) + " holds no row"
                                            : "INSERT INTO t" + std::string(kTables[t].name) + " VALUES " + values);
        }
    }
    m.original = c;
    m.originalLeft = outcome->left;
    m.originalRight = outcome->right;
    m.contentsSeed = contentsSeed_;
    m.querySeed = querySeed;
    m.caseNumber = caseNumber;
    return m;
}

std::string TDifferential::Text(const std::string& statement, bool sqlite) { return Fill(statement, 0, sqlite); }

std::string TDifferential::Listing(const TDiffCase& c) { return CaseText(c); }

std::string TDifferential::Permuted(const std::string& statement) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t open; (open = statement.find(kFromOpen, at)) != std::string::npos;) {
        const std::size_t close = statement.find(kFromClose, open);
        if (close == std::string::npos) break;
        out += statement.substr(at, open + 1 - at) + PermutedFrom(statement.substr(open + 1, close - open - 1));
        at = close;
    }
    return out + statement.substr(at);
}

std::string TDifferential::Describe(const TMismatch& m) {
    std::ostringstream out;
    out << "mismatch: " << m.what << "\n"
        << "  contents seed " << m.contentsSeed << ", query seed " << m.querySeed << ", case " << m.caseNumber << "\n"
        << "  smallest case:\n"
        << CaseText(m.reduced);
    if (m.what.find("permuted") != std::string::npos)
        out << "    permuted: " << Fill(Permuted(m.reduced.statement), 0) << "\n";
    out << "  over the rows:\n";
    for (const std::string& r : m.rows) out << "    " << r << "\n";
    out << "  " << m.leftName << ":\n"
        << RowsText(m.left) << "  " << m.rightName << ":\n"
        << RowsText(m.right) << "  as generated:\n"
        << CaseText(m.original) << "  " << m.leftName << ":\n"
        << RowsText(m.originalLeft) << "  " << m.rightName << ":\n"
        << RowsText(m.originalRight);
    return out.str();
}

}  // namespace halvo::testing
