// A query following a master through its DataSource, in both modes, on
// customers(id primary key) and orders(id, cust with an index): the detail
// reopens on every master record, not in set-key state, keeps values given
// by hand, refuses parameters no master field names, and no chain of links
// may run round.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxcomps_table.h"

namespace halvo::testing {

namespace {

// A query whose test can put it into set-key state, as a table does while
// its key is edited.
class TKeyedQuery : public TORXQuery {
public:
    // The state is set before the event goes out, so whoever follows this query hears of the
    // change while it is already in dsSetKey. With the two calls swapped, the event would still be
    // sent in browse state.
    void EnterSetKey() {
        SetState(dbfw::dsSetKey);
        DataEvent(dbfw::deDataSetChange);
    }
    // The same event as in EnterSetKey, but sent in browse state: the state is all that tells the
    // two apart for a detail.
    void LeaveSetKey() {
        SetState(dbfw::dsBrowse);
        DataEvent(dbfw::deDataSetChange);
    }
};

}  // namespace

class QueryMasterTest : public CompsTest {
protected:
    void SetUp() override {
        CompsTest::SetUp();
        if (HasFatalFailure()) return;
        TORXDatabase& db = DatabaseOf(Session());
        db.Open();
        Execute(db, "CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(20))");
        Execute(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, cust INTEGER)");
        Execute(db, "CREATE INDEX bycust ON orders (cust)");
        Execute(db, "INSERT INTO customers (id, name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')");
        // Customer 1 has two orders, customer 2 has one and customer 3 has none, so the details to
        // expect are {10, 11}, {20} and an empty set.
        Execute(db, "INSERT INTO orders (id, cust) VALUES (10, 1), (11, 1), (20, 2)");
        master_.SetSessionName(Session().SessionName());
        master_.SetDatabaseName("T");
        master_.SetSQL("SELECT * FROM customers ORDER BY id");
        // The master is linked but stays closed, so each test decides whether it opens before or
        // after its detail is built.
        source_.SetDataSet(&master_);
    }
    // The detail goes first, while the source and master it follows still exist. The source is
    // then unlinked, so closing the master reaches no one through it. The base comes last, because
    // the queries work on its session.
    void TearDown() override {
        detail_.reset();
        source_.SetDataSet(nullptr);
        master_.Close();
        CompsTest::TearDown();
    }
    // Returns a closed detail that is already linked, so a test can still set parameters before it
    // opens. The counter takes in the detail's first open too, which is why tests compare with a
    // saved count and not with a fixed number.
    TORXQuery& Detail(const std::string& sql = "SELECT * FROM orders WHERE cust = :id ORDER BY id") {
        detail_ = std::make_unique<TORXQuery>();
        detail_->SetSessionName(Session().SessionName());
        detail_->SetDatabaseName("T");
        detail_->SetSQL(sql);
        detail_->SetDataSource(&source_);
        detail_->AfterOpen = [this](dbfw::DataSet&) { ++opens_; };
        return *detail_;
    }
    static std::vector<std::int32_t> Ids(dbfw::DataSet& dataSet) {
        std::vector<std::int32_t> ids;
        // Leaves the data set at its end. Used on a master, this walk would move the master and so
        // reopen the detail.
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(dataSet.FieldByName("id").AsInteger());
        return ids;
    }

    TKeyedQuery master_;
    dbfw::DataSource source_;
    std::unique_ptr<TORXQuery> detail_;
    std::int32_t opens_ = 0;
};

TEST_P(QueryMasterTest, EveryMasterRecordReopensTheDetail) {
    master_.Open();
    TORXQuery& detail = Detail();
    detail.Open();
    EXPECT_EQ(detail.GetDataSource(), &source_);
    const std::vector<std::vector<std::int32_t>> expected = {{10, 11}, {20}, {}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) {
            // The count is taken just before the step, so a detail that reopened twice for one
            // move would fail as well as one that did not reopen.
            const std::int32_t before = opens_;
            master_.Next();
            EXPECT_EQ(opens_, before + 1);
        }
        EXPECT_EQ(Ids(detail), expected[i]) << "customer " << master_.FieldByName("id").AsInteger();
    }
    // The master's values are not given by hand: they keep following.
    EXPECT_FALSE(detail.ParamByName("id").Bound());
    // Going back from customer 3 to customer 1 must bring orders 10 and 11 again, so the empty
    // detail before it has not broken the link.
    master_.First();
    EXPECT_EQ(Ids(detail), (std::vector<std::int32_t>{10, 11}));
}

TEST_P(QueryMasterTest, AMasterInSetKeyStateCausesNoReopen) {
    master_.Open();
    TORXQuery& detail = Detail();
    detail.Open();
    const std::int32_t before = opens_;
    // Both calls send the same event on the same record. The first must leave the count alone, the
    // second must raise it by one although the master has not moved.
    master_.EnterSetKey();
    EXPECT_EQ(opens_, before);
    master_.LeaveSetKey();
    EXPECT_EQ(opens_, before + 1);
}

TEST_P(QueryMasterTest, ATableMasterEditingItsKeyCausesNoReopen) {
    TORXTable table;
    table.SetSessionName(Session().SessionName());
    table.SetDatabaseName("T");
    table.SetTableName("customers");
    source_.SetDataSet(&table);
    table.Open();
    TORXQuery& detail = Detail();
    detail.Open();
    table.Next();
    EXPECT_EQ(Ids(detail), std::vector<std::int32_t>{20});
    const std::int32_t before = opens_;
    table.SetRangeStart();
    // With the range start being edited, this 3 belongs to the key and not to the current record.
    // The detail therefore stays on customer 2 and still shows order 20.
    table.FieldByName("id").SetAsInteger(3);
    EXPECT_EQ(opens_, before);
    EXPECT_EQ(Ids(detail), std::vector<std::int32_t>{20});
    table.Cancel();
    // A chain through the table may not run round either.
    table.Close();
    dbfw::DataSource detailSource;
    detailSource.SetDataSet(&detail);
    // The detail follows source_, which shows the table. A table that followed the detail would
    // close the loop table, detail, table.
    EXPECT_EQ(Raised([&] { table.SetMasterSource(&detailSource); }).text, "Circular data links are not allowed");
    // The table is a local and is gone before TearDown runs, so source_ is moved off it here.
    source_.SetDataSet(&master_);
}

TEST_P(QueryMasterTest, AValueGivenByHandStays) {
    master_.Open();
    TORXQuery& detail = Detail();
    // The master stands on customer 1 at the open, which would give orders 10 and 11. The value 2
    // set here gives order 20, so the two can be told apart.
    detail.ParamByName("id").SetValue(std::int32_t{2});
    detail.Open();
    EXPECT_EQ(Ids(detail), std::vector<std::int32_t>{20});
    master_.Next();
    EXPECT_EQ(Ids(detail), std::vector<std::int32_t>{20});
}

TEST_P(QueryMasterTest, AParameterNoMasterFieldNamesFailsTheOpen) {
    master_.Open();
    TORXQuery& detail = Detail("SELECT * FROM orders WHERE cust = :x");
    // The customers have the fields id and name but no x, so the parameter gets no value. The
    // failed open must also undo what it began: no statement stays prepared and no database stays
    // held.
    const TRaised raised = Raised([&] { detail.Open(); });
    EXPECT_EQ(raised.code, 9999);
    EXPECT_EQ(raised.text, "Field 'x' does not exist");
    EXPECT_FALSE(detail.Active());
    EXPECT_FALSE(detail.Prepared());
    EXPECT_EQ(detail.Database(), nullptr);
}

TEST_P(QueryMasterTest, DetailLinkFieldsPairParametersWithMasterFields) {
    TORXQuery& detail = Detail("SELECT * FROM orders WHERE cust = :id AND id > :nothing");
    // A value by hand lets the open pass although no master field has this name.
    detail.ParamByName("nothing").SetValue(std::int32_t{0});
    // Each list starts with one null entry, so the checks for empty lists show that the call
    // clears what it is given and does not append.
    std::vector<dbfw::Field*> masterFields{nullptr}, detailFields{nullptr};
    // A closed master has no fields to give.
    detail.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_TRUE(masterFields.empty());
    EXPECT_TRUE(detailFields.empty());
    master_.Open();
    detail.Open();
    detail.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<dbfw::Field*>{&master_.FieldByName("id")});
    // The pairing goes by the parameter's name and not by the column compared with it: id gives
    // the order's own id field, not cust. The parameter named nothing has no master field and adds
    // no pair.
    EXPECT_EQ(detailFields, std::vector<dbfw::Field*>{&detail.FieldByName("id")});
    detail.SetDataSource(nullptr);
    detail.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_TRUE(masterFields.empty());
}

TEST_P(QueryMasterTest, CircularLinksAreRefused) {
    // Nodes are held by pointer because links keep the addresses of their sources, which must not
    // move when the vector grows.
    struct TNode {
        TORXQuery query;
        dbfw::DataSource source;
        TNode() { source.SetDataSet(&query); }
    };
    for (const std::int32_t length : {2, 3}) {
        std::vector<std::unique_ptr<TNode>> nodes;
        for (std::int32_t i = 0; i < length; ++i) nodes.push_back(std::make_unique<TNode>());
        // Each follows the next one; the last one would follow the first.
        for (std::int32_t i = 0; i + 1 < length; ++i) nodes[i]->query.SetDataSource(&nodes[i + 1]->source);
        // With length 3 the links are 0 to 1 and 1 to 2, so the refused link from 2 to 0 is found
        // only by following the whole chain.
        TORXQuery& last = nodes.back()->query;
        EXPECT_EQ(Raised([&] { last.SetDataSource(&nodes.front()->source); }).text,
                  "Circular data links are not allowed")
            << length;
        // A refused link leaves the property as it was, here null.
        EXPECT_EQ(last.DataSource(), nullptr);
        // A query that follows its own source is a loop of one.
        EXPECT_EQ(Raised([&] { last.SetDataSource(&nodes.back()->source); }).text,
                  "Circular data links are not allowed");
        // Closed the other way round: the last one follows an empty source
        // that is then given the first one.
        dbfw::DataSource empty;
        last.SetDataSource(&empty);
        // Here the query's link already stands and the source's data set would close the loop, so
        // this setter needs the check as well.
        EXPECT_EQ(Raised([&] { empty.SetDataSet(&nodes.front()->query); }).text,
                  "Circular data links are not allowed")
            << length;
        EXPECT_EQ(empty.GetDataSet(), nullptr);
        // The links are cut while the empty source and all nodes still exist, so that none is
        // destroyed with a query still following it.
        for (auto& node : nodes) node->query.SetDataSource(nullptr);
    }
}

// Without this line the TEST_P bodies above would never run.
INSTANTIATE_COMPS_TEST(QueryMasterTest);

}  // namespace halvo::testing
