// The query component in both modes, on the fixture's database T: the
// processed text and its parameters, the life cycle of prepare, open and
// unprepare, errors, results (types, output values, plans, progress and the
// session's hooks) and the database's Execute.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"

namespace halvo::testing {

class QueryTest : public CompsTest {
protected:
    void SetUp() override {
        CompsTest::SetUp();
        if (HasFatalFailure()) return;
        database_ = &DatabaseOf(Session());
        database_->Open();
    }
    TORXDatabase& Db() { return *database_; }
    // Rows 1 .. n of t, named "n<id>".
    void FillT(std::int32_t n) {
        std::string values;
        for (std::int32_t i = 1; i <= n; ++i)
            values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
        Execute(Db(), "INSERT INTO t (ID, Name) VALUES " + values);
    }
    // A query of the main session on T.
    std::unique_ptr<TORXQuery> NewQuery(const std::string& sql) {
        auto query = std::make_unique<TORXQuery>();
        query->SetSessionName(Session().SessionName());
        query->SetDatabaseName("T");
        query->SetSQL(sql);
        return query;
    }
    static std::vector<std::int32_t> Ids(dbfw::DataSet& dataSet, const std::string& field = "ID") {
        std::vector<std::int32_t> ids;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(dataSet.FieldByName(field).AsInteger());
        return ids;
    }

private:
    TORXDatabase* database_ = nullptr;
};

TEST_P(QueryTest, OpensAndReadsEveryRow) {
    FillT(25);
    auto query = NewQuery("SELECT * FROM t ORDER BY ID");
    query->Open();
    std::vector<std::int32_t> ids = Ids(*query);
    ASSERT_EQ(ids.size(), 25u);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 25);
    query->First();
    EXPECT_EQ(query->FieldByName("Name").AsString(), "n1");
    query->Close();
    EXPECT_TRUE(query->Prepared());
}

INSTANTIATE_COMPS_TEST(QueryTest);

}  // namespace halvo::testing
