// The query's provider operations in both modes, on the fixture's table t:
// the order its ORDER BY gives, its one table, parameters set and the
// statement run for a provider, and the command text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "dbfw_provider.h"
#include "orxcomps_query.h"

namespace halvo::testing {

class QueryProviderTest : public CompsTest {
protected:
    void SetUp() override {
        CompsTest::SetUp();
        if (HasFatalFailure()) return;
        TORXDatabase& db = DatabaseOf(Session());
        db.Open();
        // Three rows with IDs 1 to 3, which the row counts below rely on.
        Execute(db, "INSERT INTO t (ID, Name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        query_.SetSessionName(Session().SessionName());
        query_.SetDatabaseName("T");
    }
    TORXQuery query_;
};

TEST_P(QueryProviderTest, TheDefaultOrderComesFromOrderBy) {
    query_.SetSQL("select * from t order by name desc, id");
    std::unique_ptr<dbfw::IndexDef> order = query_.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    // Fields keeps the order of the ORDER BY, and DescFields repeats those that run downwards:
    // "name desc, id" gives "name;id" and "name".
    EXPECT_EQ(order->Fields(), "name;id");
    EXPECT_EQ(order->DescFields(), "name");
    // An expression names no field to sort by, and the second text has no ORDER BY. Both give null
    // and not an empty definition, so a caller must test for it.
    for (const char* sql : {"select * from t order by upper(name)", "select * from t where id = :id"}) {
        query_.SetSQL(sql);
        EXPECT_EQ(query_.PSGetDefaultOrder(), nullptr) << sql;
    }
}

TEST_P(QueryProviderTest, TheTableNameIsTheOneTableRead) {
    query_.SetSQL("select * from t where id = :id");
    EXPECT_EQ(query_.PSGetTableName(), "t");
    query_.SetSQL("select * from t a join t b on a.id = b.id");
    // Both sides of the join read t, yet two references are not one table, so the name is empty.
    EXPECT_EQ(query_.PSGetTableName(), "");
}

TEST_P(QueryProviderTest, SetParamsSetsValuesByNameAndCloses) {
    query_.SetSQL("select * from t where id = :id or id = :other");
    // The address is compared: the provider gets the query's own list, not a copy.
    EXPECT_EQ(query_.PSGetParams(), &query_.Params());
    query_.Open();
    dbfw::Params given;
    given.CreateParam(dbfw::ftInteger, "id", dbfw::ptInput).SetValue(std::int32_t{2});
    // No marker has this name, so the item is passed over: the count stays 2, and the parameter
    // left out of the list stays unbound.
    given.CreateParam(dbfw::ftInteger, "unknown", dbfw::ptInput).SetValue(std::int32_t{3});
    query_.PSSetParams(given);
    EXPECT_FALSE(query_.Active());
    ASSERT_EQ(query_.ParamCount(), 2);
    EXPECT_EQ(std::get<std::int32_t>(query_.ParamByName("id").Value()), 2);
    EXPECT_FALSE(query_.ParamByName("other").Bound());
    // No items: only closed.
    query_.Open();
    query_.PSSetParams(dbfw::Params());
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(std::get<std::int32_t>(query_.ParamByName("id").Value()), 2);
}

TEST_P(QueryProviderTest, ExecuteAndCommandText) {
    query_.PSSetCommandText("UPDATE t SET Name = 'z' WHERE ID < 3");
    EXPECT_EQ(query_.SQL().Text(), "UPDATE t SET Name = 'z' WHERE ID < 3");
    // An empty command leaves the present text in place.
    query_.PSSetCommandText("");
    EXPECT_EQ(query_.SQL().Text(), "UPDATE t SET Name = 'z' WHERE ID < 3");
    query_.PSExecute();
    EXPECT_FALSE(query_.Active());
    // IDs 1 and 2 are below 3, hence two rows.
    EXPECT_EQ(query_.RowsAffected(), 2);
    query_.PSSetCommandText("SELECT * FROM t");
    query_.PSExecute();
    EXPECT_TRUE(query_.Active());
}

TEST_P(QueryProviderTest, ANewCommandKeepsTheProvidersTransaction) {
    query_.SetSQL("SELECT * FROM t");
    // The provider's transaction is a use of the database in its own right. The new text below
    // ends the statement's use, but this one keeps the database held and the transaction alive.
    query_.PSStartTransaction();
    query_.Open();
    query_.PSSetCommandText("UPDATE t SET Name = 'z'");
    EXPECT_FALSE(query_.Prepared());
    EXPECT_TRUE(query_.UsesDatabase(TORXDBDataSet::kUseProvider));
    EXPECT_TRUE(query_.PSInTransaction());
    query_.PSExecute();
    // False rolls back, so the three changed names are undone and the count below is 0. It also
    // gives up the provider's use.
    query_.PSEndTransaction(false);
    EXPECT_FALSE(query_.UsesDatabase(TORXDBDataSet::kUseProvider));
    TORXDatabase& db = *Session().FindDatabase("T");
    EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM t WHERE Name = 'z'"), std::vector<std::string>{"0"});
}

// Runs the suite above once per mode of the fixture.
INSTANTIATE_COMPS_TEST(QueryProviderTest);

}  // namespace halvo::testing
