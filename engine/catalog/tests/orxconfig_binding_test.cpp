// Name binding against a real catalog through the session's parser,
// validater and builder: statements are prepared as catalog statements over
// base tables of the Default schema, then the bound trees, the query-shape
// tests and the result tables are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "catalog_module_fixture.h"
#include "orxconfig_datatypes.h"
#include "orxconfig_expr.h"
#include "orxconfig_routine.h"
#include "orxconfig_view.h"
#include "orxenv.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The first query node of a tree (the first operand of a set operation).
TORXExprToken* FirstQuery(TORXExprToken* node) {
    // A null child and a query node end the search alike, so a tree without a query gives null,
    // and tests that use the result assert it first.
    if (node == nullptr || node->Kind == tkQuery) return node;
    // Depth-first and left to right: for a UNION the left operand is returned. The search stops at
    // the first query, so a query inside its FROM clause is never returned in its place.
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (TORXExprToken* found = FirstQuery(node->Item(i))) return found;
    return nullptr;
}

struct Fixture : TBaseTableFixture {
    // T (a, b, c integers, h hidden) with the primary key given by names.
    TORXBaseTable& MakeTable(const std::vector<std::string>& key, bool descendingFirst = false) {
        // The reference stays valid after the table is moved into the catalog below, because the
        // move hands over the pointer and not the object.
        auto made = NewTable("T");
        TORXBaseTable& table = *made;
        for (const char* name : {"a", "b", "c"}) AddColumn(table, name, dtInteger);
        AddColumn(table, "h", dtInteger).SetHidden(true);
        auto item = table.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName("PK");
        index->SetIndexType(itPrimaryKey);
        // The key columns take the order of the names given, so {"b", "a"} builds a key on b and
        // then a, which the sensitivity tests tell apart from {"a", "b"}. Only the first of them
        // can be made descending.
        for (std::size_t i = 0; i < key.size(); ++i) {
            auto column = index->Columns().NewItem();
            auto* indexColumn = static_cast<TORXIndexColumn*>(column.get());
            // The found column is dereferenced without a check, so a key may only name a column
            // added above: a, b, c or h.
            indexColumn->SetColumn(*table.Columns().FindColumn(key[i], true));
            if (i == 0 && descendingFirst) indexColumn->SetDescending(true);
            index->Columns().Add(std::move(column));
        }
        table.Indexes().Add(std::move(item));
        // Plain ascending index on a alone.
        AddIndex(table, "IA", *table.Columns().FindColumn("a", true));
        Add(std::move(made));
        Schema().RefreshTableLists();
        return table;
    }
    // Sets the catalog and the text before preparing, since names are bound during Prepare. The
    // node returned belongs to the statement's tree, so use it before the statement is unprepared
    // or given another text. For a text without a query the result may be null.
    TORXExprToken* Prepare(const std::string& sql) {
        statement.SetCatalog(catalog.get());
        statement.SetText(sql);
        statement.Prepare();
        return FirstQuery(statement.Root());
    }
    // A member of the derived struct is destroyed before the members of its base, so the statement
    // goes while the configuration and the catalog it points to still exist.
    TORXCatalogStatement statement{&config};
};

// Names are collected in index order, so comparing the result also checks the sequence of the key
// columns.
std::vector<std::string> IndexColumnNames(TORXIndex& index) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < index.Columns().Count(); ++i)
        names.push_back(static_cast<TORXIndexColumn*>(index.Columns().Item(i))->GetColumn()->Name());
    return names;
}

std::vector<std::string> IndexNames(TORXVirtualTable& table) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < table.Indexes().Count(); ++i)
        names.push_back(table.Indexes().Index(i)->Name());
    return names;
}

// A CREATE statement as a session prepares it.
class TCreateStatement : public TORXCatalogStatement {
public:
    using TORXCatalogStatement::TORXCatalogStatement;
    // The parser takes its text from the statement set as its source, so SetSource has to come
    // before ParseStatement. The flags make it read a session statement whose parameters may be
    // outputs, as the CREATE FUNCTION test below needs.
    TORXExprToken* Parse() override {
        TORXExprParser& parser = ConfigParser();
        parser.SetSource(this);
        return parser.ParseStatement(pfSessionStatement | pfOutputParameters);
    }
};

}  // namespace

TEST(Binding, StarGivesTheVisibleColumnsQualifiedByTheCorrelationName) {
    Fixture f;
    f.MakeTable({"a"});
    TORXExprToken* query = f.Prepare("SELECT * FROM T x");
    ASSERT_NE(query, nullptr);
    // Child 2 of a query node is its select list; each entry holds its expression as child 0.
    const TORXExprToken* list = query->Item(2);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        if (list->Item(i)->Hidden) continue;
        const TORXExprToken* column = list->Item(i)->Item(0);
        // For a bound column SchemaName holds the qualifier, here the correlation name x and not
        // the table name T or the schema Default.
        names.push_back(column->SchemaName + "." + column->Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x.a", "x.b", "x.c"}))
        << "the hidden columns are left out";
}

TEST(Binding, AMissingTableIsACompileErrorOfTheListSearched) {
    Fixture f;
    f.MakeTable({"a"});
    // EngineErrorOf runs the lambda and returns the error's code and text. The position counts
    // from 1: "SELECT a FROM " takes 14 characters, so Nowhere starts at column 15.
    auto [code, message] = EngineErrorOf([&] { f.Prepare("SELECT a FROM Nowhere"); });
    EXPECT_EQ(code, 700);
    EXPECT_EQ(message,
              "An error was found in the statement at line 1 and column 15 (The table or view "
              "Nowhere does not exist in the schema Default)");
}

TEST(Binding, CollationNamesCarryTheirInsensitivityBits) {
    Fixture f;
    const TORXLocale locales[] = {{0, "ANSI (Binary)", "ANSI"}};
    FillCollations(f.config.Collations(), locales);
    // The ID is looked up rather than written as a number, so the check below depends only on the
    // bits that the suffixes add.
    const std::int32_t ansi = f.config.Collations().FindByName("ANSI", true)->ID();
    TORXExprToken node(tkCollationName, 0);
    node.Name = "ANSI_CI_AI";
    f.catalog->BindToken(&node, tkCollationName, "", "", nullptr, nullptr);
    // The two suffixes together add bits 20 and 21, which is 1048576 + 2097152 = 3145728, to the
    // ID of the base collation.
    EXPECT_EQ(node.Collation, ansi | (1 << 20) | (1 << 21));
    // The suffix is a known one, but no collation NOPE is in the list, so the lookup of the base
    // name has to fail with 401.
    node.Name = "NOPE_CI";
    auto [code, message] = EngineErrorOf(
        [&] { f.catalog->BindToken(&node, tkCollationName, "", "", nullptr, nullptr); });
    EXPECT_EQ(code, 401);
}

TEST(Binding, DerivedTablesBecomeTemporaryViewsReleasedWithTheirTree) {
    Fixture f;
    f.MakeTable({"a"});
    std::vector<std::string> created;
    std::vector<std::string> released;
    f.catalog->SetOnDerivedTableCreated(
        [&](TORXConfigObject& view) { created.push_back(view.Name() + "/" + view.StoredName()); });
    // The database manager frees a released view.
    f.catalog->SetOnDerivedTableReleased([&](TORXConfigObject& view) {
        // The name is copied before the view is deleted, since the reference is dead after the
        // next statement.
        released.push_back(view.Name());
        f.Schema().TemporaryViews().Delete(view.ListIndex());
    });
    f.Prepare("SELECT 1 FROM (SELECT a FROM T) d");
    // The first statement stays prepared, so its view d still exists when this one is prepared.
    // The second view therefore gets the free name d1 and keeps d, the name in the text, as its
    // stored name.
    TORXCatalogStatement second(&f.config);
    second.SetCatalog(f.catalog.get());
    second.SetText("SELECT 2 FROM (SELECT b FROM T) d");
    second.Prepare();
    EXPECT_EQ(created, (std::vector<std::string>{"d/d", "d1/d"}));
    EXPECT_EQ(f.Schema().TemporaryViews().Count(), 2);
    // The second statement is released first, which is why d1 comes before d in the expected list.
    // Each Unprepare releases only the view of its own tree.
    second.Unprepare();
    f.statement.Unprepare();
    EXPECT_EQ(released, (std::vector<std::string>{"d1", "d"}));
    EXPECT_EQ(f.Schema().TemporaryViews().Count(), 0);
}

// A derived table's view is named apart from the tables and views; a plain
// name finds the table before a view of the same name, the derived table's
// own source its view; and the result's columns never name that view.
TEST(Binding, DerivedTableViewsNeverHideTablesNorLendTheirNames) {
    Fixture f;
    f.MakeTable({"a"});
    f.catalog->SetOnDerivedTableReleased(
        [&](TORXConfigObject& view) { f.Schema().TemporaryViews().Delete(view.ListIndex()); });
    // The correlation name T is also the name of the base table, so the view has to be called T1,
    // while T remains its stored name.
    TORXExprToken* query = f.Prepare("SELECT T.b FROM (SELECT DISTINCT b FROM T) AS T");
    ASSERT_EQ(f.Schema().TemporaryViews().Count(), 1);
    TORXConfigObject* view = f.Schema().TemporaryViews().Item(0);
    EXPECT_EQ(view->Name(), "T1");
    EXPECT_EQ(view->StoredName(), "T");
    // Child 6 of the query holds its sources. Looking up through this node reaches the view,
    // whereas the plain name T in the next lookup reaches the base table.
    const TORXExprToken* source = query->Item(6)->Item(0);
    EXPECT_EQ(f.catalog->FindSourceTable(source, true, nullptr), dynamic_cast<TORXTableDefinition*>(view));
    EXPECT_TRUE(f.catalog->FindTableOrView(f.Schema(), "T", true, true, nullptr)->IsBaseTable());
    EXPECT_EQ(f.catalog->FindTableOrView(f.Schema(), "T1", true, true, nullptr),
              dynamic_cast<TORXTableDefinition*>(view));
    // This catalog takes no table under the view's name while it lives.
    EXPECT_EQ(EngineErrorOf([&] { f.Add(f.NewTable("T1")); }).first, 400);

    std::int32_t position = 0;
    EXPECT_FALSE(f.catalog->CanQueryBeSensitive(query, position)) << "built over a built derived table";
    TORXVirtualTable result(&f.config, f.catalog.get());
    result.SetName("Result");
    f.catalog->DefineResultTable(query, result, true, false);
    // The origin is written with the correlation name from the text, T.b. Had the view's own name
    // been used, it would read T1.b.
    EXPECT_EQ(result.Columns().Column(1)->Origin(), "T.b");
    f.statement.Unprepare();
    EXPECT_EQ(f.Schema().TemporaryViews().Count(), 0);
}

// A copy of a compiled tree whose derived tables are bound would share
// their views: it takes the text and compiles views of its own.
TEST(Binding, ACopyNeverSharesTheViewsOfDerivedTables) {
    Fixture f;
    f.MakeTable({"a"});
    std::vector<std::string> released;
    f.catalog->SetOnDerivedTableReleased([&](TORXConfigObject& view) {
        released.push_back(view.Name());
        f.Schema().TemporaryViews().Delete(view.ListIndex());
    });
    const std::string text = "SELECT 1 FROM (SELECT a FROM T) d";
    f.Prepare(text);
    TORXCatalogStatement copy(&f.config);
    copy.SetCatalog(f.catalog.get());
    // The source is still prepared and owns the view d here. The copy gets only the text, so it
    // has to be prepared before it has a tree, and that makes a second view.
    copy.Assign(f.statement);
    EXPECT_EQ(copy.Root(), nullptr);
    EXPECT_FALSE(copy.Prepared());
    EXPECT_EQ(copy.GetSourceText(), text);
    copy.Prepare();
    EXPECT_EQ(f.Schema().TemporaryViews().Count(), 2);
    copy.Unprepare();
    f.statement.Unprepare();
    EXPECT_EQ(released, (std::vector<std::string>{"d1", "d"}));

    // The release handler still refers to the local vector, which is destroyed before the fixture.
    // This statement has no derived table, so leaving it prepared at the end releases no view and
    // the handler is not called.
    f.Prepare("SELECT a FROM T");
    TORXCatalogStatement plain(&f.config);
    plain.SetCatalog(f.catalog.get());
    plain.Assign(f.statement);
    EXPECT_NE(plain.Root(), nullptr) << "a tree without derived tables is copied";
    EXPECT_TRUE(plain.Prepared());
}

// The order of the key columns counts, not only their set: DISTINCT a, b fits a key on (a, b) but
// not one on (b, a).
TEST(QueryShape, DistinctCanBeSensitiveOnlyOverAMatchingPrimaryKey) {
    struct Case {
        std::vector<std::string> key;
        bool sensitive;
    } cases[] = {{{"a", "b"}, true}, {{"b", "a"}, false}};
    for (const auto& c : cases) {
        Fixture f;
        TORXBaseTable& table = f.MakeTable(c.key);
        TORXExprToken* query = f.Prepare("SELECT DISTINCT a, b FROM T");
        // Starts at a value that is no index position, so the check below passes only if the call
        // writes the primary key's position.
        std::int32_t position = -2;
        EXPECT_EQ(f.catalog->CanQueryBeSensitive(query, position), c.sensitive) << c.key[0];
        if (c.sensitive) {
            EXPECT_EQ(position, table.Indexes().IndexOfType(itPrimaryKey));
        }
    }
}

// A query is answered live only where its cursor's rows are the query's:
// over a stored table, through live views that select no rows, and without
// RANGE beside conditions (a live cursor's sequence range counts the
// table's index positions, not the rows that pass).
TEST(QueryShape, AQueryIsLiveOnlyWhereTheTablesCursorShowsItsRows) {
    // A computed column such as b * 2 does not stop a live answer, but a WHERE, RANGE or GROUP BY
    // inside a derived table does, even two levels down as in the case with d and e. WHERE and
    // RANGE are each allowed alone in the outer query, not together.
    struct Case {
        const char* sql;
        bool sensitive;
    } cases[] = {
        {"SELECT a FROM T WHERE b > 1", true},
        {"SELECT a FROM T RANGE 1 TO 2", true},
        {"SELECT a FROM T WHERE b > 1 RANGE 1 TO 2", false},
        {"SELECT d.x FROM (SELECT a AS x, b * 2 AS y FROM T) AS d", true},
        {"SELECT d.x FROM (SELECT a AS x FROM T WHERE b > 1) AS d", false},
        {"SELECT d.x FROM (SELECT a AS x FROM T RANGE 1 TO 2) AS d", false},
        {"SELECT e.x FROM (SELECT d.x FROM (SELECT a AS x FROM T WHERE b > 1) AS d) AS e", false},
        {"SELECT 5 AS k FROM (SELECT a AS x FROM T GROUP BY a) AS d", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.MakeTable({"a"});
        f.catalog->SetOnDerivedTableReleased(
            [&](TORXConfigObject& view) { f.Schema().TemporaryViews().Delete(view.ListIndex()); });
        TORXExprToken* query = f.Prepare(c.sql);
        std::int32_t position = 0;
        EXPECT_EQ(f.catalog->CanQueryBeSensitive(query, position), c.sensitive) << c.sql;
        f.statement.Unprepare();
    }
}

// A column passed on through live derived tables is bound to the place the
// innermost one computes it at in the table's cursor rows (after the
// table's own columns), whatever the derived tables between call it.
TEST(Binding, AColumnPassedThroughLiveDerivedTablesIsBoundWhereItIsComputed) {
    Fixture f;
    TORXBaseTable& table = f.MakeTable({"a"});
    f.catalog->SetOnDerivedTableReleased(
        [&](TORXConfigObject& view) { f.Schema().TemporaryViews().Delete(view.ListIndex()); });
    TORXExprToken* query =
        f.Prepare("SELECT r.c0, r.k, r.b FROM (SELECT d.c1 AS c0, 5 AS k, d.b FROM "
                  "(SELECT T.b, T.a * 2 AS c1 FROM T) AS d) AS r");
    // The derived columns are numbered after the table's own. With n table columns, T.a * 2 from
    // the innermost query gets ordinal n and the constant k, added one level further out, gets n +
    // 1. Column b is stored, so it keeps its own position in the table.
    const std::int32_t computed = table.Columns().Count();
    const TORXExprToken* list = query->Item(2);
    EXPECT_EQ(list->Item(0)->Item(0)->Ordinal, computed) << "d's c1";
    EXPECT_EQ(list->Item(1)->Item(0)->Ordinal, computed + 1) << "r's own k";
    EXPECT_EQ(list->Item(2)->Item(0)->Ordinal, table.Columns().FindColumn("b", true)->ListIndex());
    f.statement.Unprepare();
}

// The lists are compared in order as well as by content. A grouped first operand leaves only
// __GroupBy, and EXCEPT ALL needs __Distinct in spite of its ALL, while UNION ALL gets by with
// __OrderBy.
TEST(QueryShape, ResultTablesGetTheirHiddenIndexes) {
    struct Case {
        const char* sql;
        std::vector<std::string> indexes;
    } cases[] = {
        {"SELECT a FROM T GROUP BY a UNION ALL SELECT b FROM T", {"__GroupBy"}},
        {"SELECT a FROM T EXCEPT ALL SELECT b FROM T", {"__Distinct", "__OrderBy"}},
        {"SELECT a FROM T UNION ALL SELECT b FROM T", {"__OrderBy"}},
        {"SELECT DISTINCT a FROM T", {"__Distinct", "__OrderBy"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.MakeTable({"a", "b"});
        // For a set operation this is its left operand, and it is that query which is passed to
        // DefineResultTable.
        TORXExprToken* query = f.Prepare(c.sql);
        TORXVirtualTable result(&f.config, f.catalog.get());
        result.SetName("Result");
        f.catalog->DefineResultTable(query, result, false, false);
        EXPECT_EQ(IndexNames(result), c.indexes) << c.sql;
        EXPECT_EQ(result.Columns().Column(0)->Name(), "__RowID");
    }
}

// The primary key is (a, b). Selecting b, a holds the whole key, and the order follows the select
// list, b before a. Selecting c holds no key column, so the order falls back to __RowID.
TEST(QueryShape, TheDefaultOrderFollowsThePrimaryKeyInSelectListOrder) {
    struct Case {
        const char* sql;
        std::vector<std::string> order;
    } cases[] = {
        {"SELECT b, a FROM T", {"b", "a"}},
        {"SELECT c FROM T", {"__RowID"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.MakeTable({"a", "b"});
        TORXExprToken* query = f.Prepare(c.sql);
        TORXVirtualTable result(&f.config, f.catalog.get());
        result.SetName("Result");
        f.catalog->DefineResultTable(query, result, false, false);
        TORXIndex* order = static_cast<TORXIndex*>(result.Indexes().FindByName("__OrderBy", true));
        EXPECT_EQ(IndexColumnNames(*order), c.order) << c.sql;
    }
}

TEST(QueryShape, OrderByMatchesAnIndexInItsDirection) {
    struct Case {
        const char* sql;
        bool matches;
    } cases[] = {{"SELECT a FROM T ORDER BY a", true}, {"SELECT a FROM T ORDER BY a DESC", false}};
    for (const auto& c : cases) {
        Fixture f;
        // The primary key is on b, so IA is the index that has a as its column. Since IA ascends,
        // ORDER BY a matches it and ORDER BY a DESC does not.
        TORXBaseTable& table = f.MakeTable({"b"});
        TORXExprToken* query = f.Prepare(c.sql);
        TORXIndex& index = *static_cast<TORXIndex*>(table.Indexes().FindByName("IA", true));
        // Child 11 of the query is its ORDER BY list.
        EXPECT_EQ(f.catalog->IndexMatchesOrder(query, table.Columns(), query->Item(11), index),
                  c.matches)
            << c.sql;
    }
}

TEST(Binding, FunctionParametersAreDescribedUpToTheirCount) {
    Fixture f;
    TCreateStatement create(f.catalog.get());
    create.SetCatalog(f.catalog.get());
    create.SetText("CREATE FUNCTION f (IN a INTEGER, IN b CHAR(3)) RETURNS INTEGER BEGIN RETURN 1; END");
    create.Prepare();
    auto item = f.Schema().Functions().NewItem();
    // NewItem returns a pointer to the base type. Ownership moves to a pointer of the routine type
    // so that the loading methods can be called, and then on to the schema's list; after that
    // function is null.
    std::unique_ptr<TORXRoutine> function(static_cast<TORXRoutine*>(item.release()));
    function->SetName("f");
    // Parameters and result are read from the first child of the CREATE tree, so the statement has
    // to be prepared at this point.
    function->LoadParamsFromStatement(*create.Root()->Item(0));
    function->LoadResultFromStatement(*create.Root()->Item(0));
    f.Schema().Functions().Add(std::move(function));

    // The caller owns the token returned, hence the unique_ptr here and around the calls below.
    // Positions count from 0, so 1 is b, and the name F finds f whatever its case.
    std::unique_ptr<TORXExprToken> second(f.catalog->GetFunctionParamToken("F", 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Ordinal, 1);
    EXPECT_EQ(second->DataType, dtChar);
    EXPECT_EQ(second->Length, 3);
    EXPECT_EQ(std::unique_ptr<TORXExprToken>(f.catalog->GetFunctionParamToken("f", 2)), nullptr)
        << "the position equal to the count";
    EXPECT_EQ(std::unique_ptr<TORXExprToken>(f.catalog->GetFunctionParamToken("f", -1)), nullptr);
    EXPECT_EQ(std::unique_ptr<TORXExprToken>(f.catalog->GetFunctionParamToken("g", 0)), nullptr);
    // Functions and procedures are looked up apart: f exists as a function, yet it is not found as
    // a procedure.
    EXPECT_EQ(std::unique_ptr<TORXExprToken>(f.catalog->GetProcedureParamToken("f", 0)), nullptr);
}

TEST(Binding, TriggerRowsBindByTheTriggersEvent) {
    struct Case {
        const char* event;
        bool oldRow;
        bool newRow;
    } cases[] = {{"INSERT", false, true}, {"DELETE", true, false}, {"UPDATE", true, true}};
    for (const auto& c : cases) {
        for (const char* row : {"OldRow", "NewRow"}) {
            Fixture f;
            f.MakeTable({"a"});
            // A trigger sees only the rows its event has: an INSERT has no old row and a DELETE no
            // new one. That gives six combinations, of which four bind and two fail with 700.
            const bool binds = std::string(row) == "OldRow" ? c.oldRow : c.newRow;
            const std::string sql = std::string("CREATE TRIGGER tr BEFORE ") + c.event +
                                    " ON T BEGIN DECLARE v INTEGER; SET v = " + row + ".a; END";
            auto [code, message] = EngineErrorOf([&] { f.Prepare(sql); });
            // Code 0 means that the lambda raised no error; the node that Prepare returns is of no
            // interest here.
            EXPECT_EQ(code, binds ? 0 : 700) << sql << ": " << message;
        }
    }
}
