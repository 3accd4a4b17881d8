// The dataset layer's provider support: the order and the table a query
// text gives, the selection of index definitions, and the defaults.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dbfw_dataset.h"
#include "dbfw_params.h"
#include "dbfw_provider.h"
#include "orxerror.h"

namespace halvo::dbfw {
namespace {

// Both lists join names with ";", and descFields holds the part of fields that sorts descending.
// When found is false the two lists are not looked at.
struct OrderCase {
    const char* sql;
    bool found;
    const char* fields;
    const char* descFields;
};

TEST(ProviderSupport, IndexForOrderBy) {
    // Qualifiers, quotes, "asc" and a closing semicolon do not reach the field names: "t.b asc, a
    // DESC;" gives "b;a" with "a" descending. Only plain columns can form an index, so a function
    // call, a position number or an expression such as "id + 1" gives none at all, even when plain
    // names stand before it.
    const OrderCase cases[] = {
        {"select * from t order by name desc, id", true, "name;id", "name"},
        {"SELECT * FROM t ORDER BY id", true, "id", ""},
        {"select a, b from t where a = ? order by t.b asc, a DESC;", true, "b;a", "a"},
        {"select * from t order by \"My Name\" desc", true, "My Name", "My Name"},
        {"select * from t order by upper(name)", false, "", ""},
        {"select * from t order by 2", false, "", ""},
        {"select * from t order by name, id + 1", false, "", ""},
        {"select * from t", false, "", ""},
        {"select * from", false, "", ""},
        {"update t set id = 1", false, "", ""},
        {"", false, "", ""},
    };
    for (const OrderCase& c : cases) {
        std::unique_ptr<IndexDef> def = GetIndexForOrderBy(c.sql);
        // Asserted, since a mismatch here would otherwise lead either to a null dereference or to
        // a silent continue.
        ASSERT_EQ(def != nullptr, c.found) << c.sql;
        if (def == nullptr) continue;
        EXPECT_EQ(def->Fields(), c.fields) << c.sql;
        EXPECT_EQ(def->DescFields(), c.descFields) << c.sql;
        // An order says nothing about uniqueness, so neither ixPrimary nor ixUnique may be set.
        EXPECT_EQ(def->Options(), 0u) << c.sql;
    }
}

TEST(ProviderSupport, TableNameFromSQL) {
    // A name comes back only when the query reads exactly one table. An alias is dropped and a
    // qualifier such as "db1." is kept; joins, table lists, unions, subqueries and other
    // statements give an empty text rather than the first table found.
    const std::pair<const char*, const char*> cases[] = {
        {"select * from t", "t"},
        {"SELECT id FROM t x WHERE id = ? ORDER BY id", "t"},
        {"select * from Information.Tables", "Information.Tables"},
        {"select * from db1.t", "db1.t"},
        {"select * from t join u on t.id = u.id", ""},
        {"select * from t, u", ""},
        {"select * from t union select * from u", ""},
        {"select * from (select * from t) x", ""},
        {"insert into t values (1)", ""},
        {"select from where", ""},
        {"", ""},
    };
    for (const auto& [sql, table] : cases) EXPECT_EQ(GetTableNameFromSQL(sql), table) << sql;
}

TEST(ProviderSupport, SelectIndexDefsKeepsThoseWithEveryOption) {
    IndexDefs defs;
    defs.Add(IndexDef("pk", "id", ixPrimary | ixUnique));
    defs.Add(IndexDef("byName", "name", 0));
    defs.Add(IndexDef("byCode", "code", ixUnique)).SetDescFields("code");
    // A definition is kept when it has all the options asked for and may have more: "pk" passes
    // with ixPrimary set as well, "byCode" passes, and "byName" with options 0 does not. The kept
    // ones stay in their order.
    std::unique_ptr<IndexDefs> unique = SelectIndexDefs(defs, ixUnique);
    ASSERT_EQ(unique->Count(), 2);
    EXPECT_EQ((*unique)[0], defs[0]);
    EXPECT_EQ((*unique)[1], defs[2]);
    // Both bits are required together, which leaves "pk" alone, as "byCode" has only ixUnique.
    EXPECT_EQ(SelectIndexDefs(defs, ixPrimary | ixUnique)->Count(), 1);
    // Asking for no option leaves nothing to fail on, so all three definitions are selected.
    EXPECT_EQ(SelectIndexDefs(defs, 0)->Count(), 3);
    // The selection is a copy.
    (*unique)[0].SetName("changed");
    EXPECT_EQ(defs[0].Name(), "pk");
}

TEST(ProviderSupport, Defaults) {
    ProviderSupport support;
    // Its code 300 is what the new error must carry on as PreviousError.
    const UpdateError previous("before", "", 300, 0);
    std::unique_ptr<UpdateError> error =
        support.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("boom")), &previous);
    EXPECT_STREQ(error->what(), "boom");
    // A std::runtime_error has a text but no code, so the code is 0.
    EXPECT_EQ(error->ErrorCode(), 0);
    EXPECT_EQ(error->PreviousError(), 300);
    EXPECT_EQ(error->Context(), "");
    EXPECT_NE(error->OriginalException(), nullptr);
    EXPECT_EQ(support.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("x")), nullptr)->PreviousError(),
              0);

    // Without an override the queries answer with null, empty or false and do not throw, while
    // running a statement or starting a transaction has no sensible default and raises
    // DatabaseError.
    EXPECT_EQ(support.PSGetDefaultOrder(), nullptr);
    EXPECT_EQ(support.PSGetIndexDefs(ixPrimary), nullptr);
    EXPECT_EQ(support.PSGetKeyFields(), "");
    EXPECT_EQ(support.PSGetTableName(), "");
    EXPECT_FALSE(support.PSInTransaction());
    EXPECT_NO_THROW(support.PSReset());
    Params params;
    EXPECT_THROW(support.PSExecuteStatement("select 1", params), DatabaseError);
    EXPECT_THROW(support.PSStartTransaction(), DatabaseError);
    // Each list starts with one entry, so the checks show that the call empties them and does not
    // just leave them as they came.
    std::vector<Field*> master{nullptr}, detail{nullptr};
    support.GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty());
    EXPECT_TRUE(detail.empty());
}

}  // namespace
}  // namespace halvo::dbfw
