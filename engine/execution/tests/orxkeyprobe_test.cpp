// The key probe: an equality on a primary or unique key of one column is
// answered with one descent of its index, and the cursor's visible rows are
// its one row, without the walk and the combination of bitmaps. Each case
// runs beside the same condition on the general path (a cursor in index
// order, which takes the walk into bitmaps): both show the same rows, for
// integer and case-insensitive text keys, values of other numeric types
// against the integer key, NULL values, missing keys, a composite unique
// key (no probe), and rows another session deletes, changes or adds
// between two activations. A probe's one row is held by
// its number until something reads the cursor's set of visible rows; every
// later call answers as with the set built. The prepared lookup and the
// joins on a unique key (the inner row read by number, and the general path
// beside it) are checked against rows computed here, across another
// session's commits between executions.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter_path_fixture.h"
#include "orxconfig_index.h"
#include "orxcursor.h"
#include "orxlocal_stmtmgr.h"
#include "orxparam.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// P (id Integer, name VarChar(20) case-insensitive, code VarChar(10), a
// Integer, b Integer): a primary key on id, unique indexes on name (its
// case-insensitive collation), on code (case-sensitive) and on (a, b).
// Rows id = 1..40: name "Name<id>", code "c<id>", a = id % 5, b = id / 5;
// row 40 has a NULL name and code.
struct TProbeTable : TIdTable {
    explicit TProbeTable(bool standardNulls = true) : TIdTable(true, standardNulls, "P") {
        f.AddColumn("id", dtInteger);
        f.AddColumn("name", dtChar, 20, kCollationCaseInsensitive);
        f.AddColumn("code", dtChar, 10);
        f.AddColumn("a", dtInteger);
        f.AddColumn("b", dtInteger);
        f.AddIndex("ById", {"id"}, itPrimaryKey);
        f.AddIndex("ByName", {"name"}, itUnique);
        f.AddIndex("ByCode", {"code"}, itUnique);
        f.AddIndex("ByAB", {"a", "b"}, itUnique);
        f.Create();
        for (std::int64_t id = 1; id <= 40; ++id) {
            const TCell name = id == 40 ? TCell{} : TCell{"Name" + std::to_string(id)};
            const TCell code = id == 40 ? TCell{} : TCell{"c" + std::to_string(id)};
            rows[id] = f.Insert({id, name, code, id % 5, id / 5});
        }
    }
};

// A cursor in natural order with one filter (where the probe applies) and
// one in the primary key's order (the general path) show the same rows,
// the expected ones; the case's shortPath says whether the probe answers it
// (else the general walk).
void ExpectSameRows(TProbeTable& t, TORXLocalCursor& probe, TORXLocalCursor& general, const TPathCase& c) {
    ExpectSamePathRows(t, probe, general, c, [&](std::int32_t probeHandle) {
        std::int32_t row = -1;
        EXPECT_EQ(probe.TopLevel().CursorFilters->FindFilter(probeHandle).Probe(row), c.shortPath) << c.condition;
    });
}

TEST(KeyProbe, TheProbeAndTheBitmapPathShowTheSameRows) {
    TProbeTable t;
    const TPathCase cases[] = {
        {"id = 7", 0, true, {7}},
        {"id = 40", 0, true, {40}},
        {"id = 999", 0, true, {}},
        {"id = 0", 0, true, {}},
        {"id = 41", 0, true, {}},
        {"id = -5", 0, true, {}},
        {"id = CAST(NULL AS INTEGER)", 0, true, {}},
        {"7 = id", 0, true, {7}},
        // Values of other numeric types against the Integer key: equal only
        // where the values are, not where their Integer parts are.
        {"id = 7.0", 0, true, {7}},
        {"id = 7.5", 0, true, {}},
        {"id = CAST(7 AS BIGINT)", 0, true, {7}},
        {"id = 4294967303", 0, true, {}},
        {"id = -4294967289", 0, true, {}},
        // The case-insensitive key: any case finds the row.
        {"name = 'name12'", kCaseInsensitive | kNoPartialCompare, true, {12}},
        {"name = 'NAME12'", kNoPartialCompare, true, {12}},
        {"name = 'Name12 '", kNoPartialCompare, true, {12}},
        {"name = 'Name99'", kNoPartialCompare, true, {}},
        {"name = CAST(NULL AS VARCHAR(20))", kNoPartialCompare, true, {}},
        // The case-sensitive key: only its own case, and a comparison that
        // ignores case walks (two keys could differ in case only).
        {"code = 'c9'", kNoPartialCompare, true, {9}},
        {"code = 'C9'", kNoPartialCompare, true, {}},
        {"code = 'C9'", kCaseInsensitive | kNoPartialCompare, false, {9}},
        {"code = 'c3'", 0, true, {3}},
        // The composite unique key and an equality beside another condition
        // are not probes.
        {"a = 2 AND b = 3", 0, false, {17}},
        {"id = 17 AND a = 2", 0, false, {17}},
        {"id = 17 AND a = 3", 0, false, {}},
        {"id >= 39", 0, false, {39, 40}},
    };
    auto probe = t.f.OpenCursor(false, "Probe");
    auto general = t.f.OpenIndexed("ById", "General");
    for (const TPathCase& c : cases) ExpectSameRows(t, *probe, *general, c);
}

TEST(KeyProbe, ANullWithoutStandardNullBehaviourWalksTheNullKeys) {
    TProbeTable t(false);
    auto probe = t.f.OpenCursor(false, "Probe");
    auto general = t.f.OpenIndexed("ById", "General");
    const TPathCase cases[] = {
        {"code = CAST(NULL AS VARCHAR(10))", kNoPartialCompare, false, {40}},
        {"code = 'c5'", kNoPartialCompare, true, {5}},
        // A NULL Integer is read once into the probe's copy: its NULL test
        // sends it to the walk as well.
        {"id = CAST(NULL AS INTEGER)", 0, false, {}},
        {"id = 5", 0, true, {5}},
    };
    for (const TPathCase& c : cases) ExpectSameRows(t, *probe, *general, c);
}

TEST(KeyProbe, AnotherSessionsChangesAreSeenAtTheNextActivation) {
    TProbeTable t;
    auto probe = t.f.OpenCursor(false, "Probe");
    auto general = t.f.OpenIndexed("ById", "General");
    const std::int32_t ph = probe->CreateFilter("id = 7", 0);
    const std::int32_t gh = general->CreateFilter("id = 7", 0);
    const std::int32_t pn = probe->CreateFilter("name = 'NAME8'", kNoPartialCompare);
    const std::int32_t gn = general->CreateFilter("name = 'NAME8'", kNoPartialCompare);
    auto both = [&](std::int32_t p, std::int32_t g, const std::vector<std::int64_t>& ids, const char* step) {
        probe->ActivateFilter(p);
        general->ActivateFilter(g);
        EXPECT_EQ(t.Ids(*probe), ids) << step;
        EXPECT_EQ(t.Ids(*general), ids) << step;
        probe->DeactivateFilter(p);
        general->DeactivateFilter(g);
    };
    both(ph, gh, {7}, "before");
    t.f.Delete(t.f.Second(), t.rows[7]);
    both(ph, gh, {}, "deleted");
    t.f.InsertAs(t.f.Second(), {std::int64_t{7}, std::string("Seven"), std::string("c7"), std::int64_t{2},
                                std::int64_t{100}});
    both(ph, gh, {7}, "inserted again");
    both(pn, gn, {8}, "name before");
    t.f.Update(t.f.Second(), t.rows[8], "name", std::string("Eight"));
    both(pn, gn, {}, "name changed");
    t.f.Update(t.f.Second(), t.rows[9], "name", std::string("nAmE8"));
    both(pn, gn, {9}, "name taken by another row");
}

// Every call after a probe that left the cursor its one row held by number
// (no set of visible rows built) answers as on a cursor whose set was built
// from the same probe: the row count, which rows are in the filter, First,
// Next past the row and again, the current row read (these on the held
// row), then Prior back to it and Last (which build the set). Each line of
// the trace is a step and where the cursor stands ("B"/"E" for the
// beginning and end flags, the id of the row read, "-" for none).
std::vector<std::string> Trace(TProbeTable& t, TORXLocalCursor& cursor) {
    std::vector<std::string> trace{"count " + std::to_string(cursor.GetRowCount())};
    std::string inFilter = "in filter";
    for (const auto& [id, number] : t.rows)
        if (cursor.IsRowInFilter(number)) inFilter += " " + std::to_string(id);
    trace.push_back(inFilter);
    auto row = cursor.NewRow();
    auto where = [&](const char* step) {
        cursor.GetCurrentRow(*row, false);
        const std::string id = row->RowNumber() != 0 ? row->RowValues()[1].GetAsString() : "-";
        trace.push_back(std::string(step) + " " + (cursor.IsBOF() ? "B" : "") + (cursor.IsEOF() ? "E" : "") + ":" +
                        id);
    };
    cursor.First();
    where("first");
    cursor.Next();
    where("next");
    cursor.Next();
    where("next");
    cursor.First();
    where("first");
    cursor.Prior();
    where("prior");
    cursor.Next();
    where("next");
    cursor.Last();
    where("last");
    return trace;
}

TEST(KeyProbe, TheHeldRowAnswersEveryLaterCallAsTheBuiltSetDoes) {
    TProbeTable t;
    // Row 9 deleted by another session: its key is gone.
    t.f.Delete(t.f.Second(), t.rows[9]);
    struct TCase {
        const char* condition;
        std::int32_t options;
        std::vector<std::int64_t> ids;
    };
    const TCase cases[] = {
        {"id = 7", 0, {7}},
        {"id = 1", 0, {1}},
        {"id = 40", 0, {40}},
        {"id = 999", 0, {}},
        {"id = 9", 0, {}},
        {"id = CAST(NULL AS INTEGER)", 0, {}},
        {"name = 'name12'", kNoPartialCompare, {12}},
        {"name = 'NAME12'", kNoPartialCompare, {12}},
        {"name = 'nAmE12'", kCaseInsensitive | kNoPartialCompare, {12}},
        {"name = 'Name9'", kNoPartialCompare, {}},
        {"name = CAST(NULL AS VARCHAR(20))", kNoPartialCompare, {}},
        {"code = 'c5'", kNoPartialCompare, {5}},
        {"code = 'C5'", kNoPartialCompare, {}},
    };
    auto held = t.f.OpenCursor(false, "Held");
    auto built = t.f.OpenCursor(false, "Built");
    for (const TCase& c : cases) {
        const std::int32_t heldFilter = held->CreateFilter(c.condition, c.options);
        const std::int32_t builtFilter = built->CreateFilter(c.condition, c.options);
        held->ActivateFilter(heldFilter);
        built->ActivateFilter(builtFilter);
        // The probe answered: the one row (0: none) is held, not in a set.
        EXPECT_EQ(held->HeldVisibleRow(), c.ids.empty() ? 0 : t.rows[c.ids.front()]) << c.condition;
        // The other cursor's set is built from the same probe.
        const std::int64_t members = built->VisibleRows().Count();
        EXPECT_EQ(built->HeldVisibleRow(), -1);
        EXPECT_EQ(members, static_cast<std::int64_t>(c.ids.size())) << c.condition;
        const std::vector<std::string> trace = Trace(t, *held);
        EXPECT_EQ(trace, Trace(t, *built)) << c.condition;
        EXPECT_EQ(t.Ids(*held), c.ids) << c.condition;
        // Reading the held cursor's set builds it with the row.
        EXPECT_EQ(held->VisibleRows().Count(), members) << c.condition;
        EXPECT_EQ(held->HeldVisibleRow(), -1);
        EXPECT_EQ(Trace(t, *held), trace) << c.condition;
        held->DropFilter(heldFilter);
        built->DropFilter(builtFilter);
        // Without the filter every live row shows again.
        EXPECT_EQ(held->GetRowCount(), 39) << c.condition;
    }
}

// The query side: a prepared lookup executed with a new value each time,
// and joins on the unique key, checked against the rows computed here.
class KeyProbeQueries : public ::testing::Test {
protected:
    KeyProbeQueries() {
        db.CreateTable("b", {{"id", dtInteger}, {"name", dtChar, 20}, {"qty", dtInteger}}, {"id"});
        db.CreateTable("o", {{"oid", dtInteger}, {"ref", dtInteger}}, {"oid"});
        for (std::int64_t id = 1; id <= 30; ++id) {
            names[id] = "n" + std::to_string(id);
            db.Insert("b", {id, names[id], id * 10});
        }
        // Outer rows: refs that exist, repeat, are missing or NULL.
        const std::vector<std::optional<std::int64_t>> refs = {5, 30, 5, 99, std::nullopt, 1, 0, 17, 17, 31};
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const std::int64_t oid = static_cast<std::int64_t>(i) + 1;
            db.Insert("o", {oid, refs[i] ? TQueryCell{*refs[i]} : TQueryCell{}});
            outer.emplace_back(oid, refs[i]);
        }
    }

    // The join's rows computed from the tables' contents here.
    TRows Joined(bool leftOuter) {
        TRows rows;
        for (const auto& [oid, ref] : outer) {
            auto found = ref ? names.find(*ref) : names.end();
            if (found != names.end())
                rows.push_back(std::to_string(oid) + "|" + found->second);
            else if (leftOuter)
                rows.push_back(std::to_string(oid) + "|NULL");
        }
        return rows;
    }

    TQueryDatabase db;
    std::map<std::int64_t, std::string> names;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> outer;
};

TEST_F(KeyProbeQueries, APreparedLookupFindsEachValuesRowAndSeesAnotherSessionsCommits) {
    TORXLocalStatementManager statement(db, db.evaluator);
    statement.Prepare("SELECT name FROM b WHERE id = ?");
    TORXParamValue& parameter = statement.Params().Param(0);
    TQueryDatabase other(db);
    auto run = [&](std::optional<std::int64_t> id) {
        if (id) parameter.SetAsInteger(static_cast<std::int32_t>(*id));
        else parameter.SetNull(true);
        std::unique_ptr<TORXCursor> cursor(statement.Execute());
        return cursor ? ReadRows(*cursor) : TRows{"no cursor"};
    };
    for (std::int64_t id : {3, 30, 3, 31, 0, -1, 1}) {
        const auto found = names.find(id);
        EXPECT_EQ(run(id), found != names.end() ? TRows{found->second} : TRows{}) << id;
    }
    EXPECT_EQ(run(std::nullopt), TRows{});
    other.Update("b", 3, "name", std::string("changed"));
    EXPECT_EQ(run(3), TRows{"changed"});
    other.Update("b", 4, "id", std::int64_t{104});
    EXPECT_EQ(run(4), TRows{});
    EXPECT_EQ(run(104), TRows{"n4"});
    other.Insert("b", {std::int64_t{4}, std::string("again"), std::int64_t{0}});
    EXPECT_EQ(run(4), TRows{"again"});
}

// The join's inner side on its primary key reads each outer row's one row
// by number; the same join with a second inner condition (true for every
// row) takes the general path. Both give the rows computed here, in the
// outer rows' order, through executions of the prepared joins between which
// another session changes, moves away, deletes and adds inner rows.
TEST_F(KeyProbeQueries, ThePreparedJoinOnTheKeyAndTheGeneralJoinSeeAnotherSessionsCommits) {
    struct TJoin {
        std::string sql;
        bool leftOuter;
        std::unique_ptr<TORXLocalStatementManager> statement;
    };
    std::vector<TJoin> joins;
    for (const char* type : {"INNER", "LEFT OUTER"}) {
        for (const char* condition : {"o.ref = b.id", "b.id = o.ref", "o.ref = b.id AND b.qty > -1"}) {
            TJoin join{std::string("SELECT o.oid, b.name FROM o ") + type + " JOIN b ON " + condition,
                       std::string(type) != "INNER", nullptr};
            join.statement = std::make_unique<TORXLocalStatementManager>(db, db.evaluator);
            join.statement->Prepare(join.sql);
            joins.push_back(std::move(join));
        }
    }
    auto check = [&](const char* step) {
        for (TJoin& join : joins) {
            std::unique_ptr<TORXCursor> cursor(join.statement->Execute());
            EXPECT_EQ(cursor ? ReadRows(*cursor) : TRows{"no cursor"}, Joined(join.leftOuter)) << step << ": "
                                                                                                << join.sql;
        }
    };
    check("before");
    TQueryDatabase other(db);
    other.Update("b", 5, "name", std::string("changed"));
    names[5] = "changed";
    check("a name changed");
    other.Update("b", 17, "id", std::int64_t{117});
    names[117] = names[17];
    names.erase(17);
    check("a key moved away");
    TORXLocalStatementManager remove(other, other.evaluator);
    remove.Prepare("DELETE FROM b WHERE id = 30");
    remove.Execute();
    names.erase(30);
    check("a row deleted");
    other.Insert("b", {std::int64_t{31}, std::string("added"), std::int64_t{310}});
    names[31] = "added";
    check("a row added");
}

TEST_F(KeyProbeQueries, JoinsOnTheUniqueKeyGiveTheRowsOfEveryOuterRow) {
    EXPECT_EQ(db.Rows("SELECT o.oid, b.name FROM o INNER JOIN b ON o.ref = b.id"), Joined(false));
    EXPECT_EQ(db.Rows("SELECT o.oid, b.name FROM o LEFT OUTER JOIN b ON o.ref = b.id"), Joined(true));
    EXPECT_EQ(db.Rows("SELECT o.oid, b.name FROM o INNER JOIN b ON b.id = o.ref"), Joined(false));
    // A second condition on the inner side keeps the general path.
    TRows filtered;
    for (const auto& [oid, ref] : outer)
        if (ref && names.count(*ref) != 0 && *ref > 10) filtered.push_back(std::to_string(oid) + "|" + names[*ref]);
    EXPECT_EQ(db.Rows("SELECT o.oid, b.name FROM o INNER JOIN b ON o.ref = b.id AND b.qty > 100"), filtered);
}

}  // namespace
}  // namespace halvo::testing
