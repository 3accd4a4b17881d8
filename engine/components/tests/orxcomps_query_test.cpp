// The query component in both modes, on the fixture's database T: the
// processed text and its parameters, the life cycle of prepare, open and
// unprepare, errors, results (types, output values, plans, progress and the
// session's hooks) and the database's Execute.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxcomps_session.h"
#include "orxsessionmgr.h"

namespace halvo::testing {

class QueryTest : public CompsTest {
protected:
    void SetUp() override {
        CompsTest::SetUp();
        if (HasFatalFailure()) return;
        database_ = &DatabaseOf(Session());
        // The database is opened here and stays open, so a use count of 0 in the tests below comes
        // from the queries and not from a closed connection.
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
    // Starts with First, so the result does not depend on where the data set stood, and leaves it
    // at its end.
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
    // Closing ends the result only. The statement stays prepared, so a later open can run it again
    // without a new prepare.
    EXPECT_TRUE(query->Prepared());
}

// ---------------------------------------------------------------- texts

TEST_P(QueryTest, MarkersBecomeQuestionMarksAndInputParameters) {
    FillT(5);
    // The colon in '10:30' stands inside a string literal and is no marker, so just one parameter
    // is found, with its name spelled as in the text.
    auto query = NewQuery("select * from t where id = :ID and name <> '10:30'");
    ASSERT_EQ(query->ParamCount(), 1);
    EXPECT_EQ(query->Params()[0].Name(), "ID");
    EXPECT_EQ(query->Params()[0].GetParamType(), dbfw::ptInput);
    EXPECT_EQ(query->Text(), "select * from t where id = ? and name <> '10:30'");
    // The engine receives the marker: the value reaches it by position.
    query->ParamByName("ID").SetValue(std::int32_t{3});
    query->Open();
    EXPECT_EQ(Ids(*query), std::vector<std::int32_t>{3});
}

TEST_P(QueryTest, ParameterNamesFromTheText) {
    struct Case {
        const char* sql;
        bool paramCheck;
        std::vector<std::string> names;
    };
    // In turn: a quoted name loses its quotes; a name used twice gives two parameters, since
    // values go by position; colons in a line comment and in a quoted identifier do not count; and
    // with the check off no parameter is made.
    const std::vector<Case> cases = {
        {"select * from t where name = :\"My Name\"", true, {"My Name"}},
        {"select * from t where id = :a or id = :a + 1", true, {"a", "a"}},
        {"select * from t where id = :a -- :b\n and name = \":c\"", true, {"a"}},
        {"select * from t where id = :a", false, {}},
    };
    for (const Case& c : cases) {
        TORXQuery query;
        // Set before the text, so that it is in force when the text is scanned.
        query.SetParamCheck(c.paramCheck);
        query.SetSQL(c.sql);
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < query.ParamCount(); ++i) names.push_back(query.Params()[i].Name());
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST_P(QueryTest, ARescanKeepsTheValuesOfNamesThatStay) {
    auto query = NewQuery("select * from t where id = :a");
    query->ParamByName("a").SetValue(std::int32_t{4});
    // The parameter a moves from the first place to the second. Its value 4 must follow the name
    // and not the place, or b would receive it.
    query->SetSQL("select * from t where id = :b or id = :a");
    ASSERT_EQ(query->ParamCount(), 2);
    EXPECT_FALSE(query->Params()[0].Bound());
    EXPECT_TRUE(query->Params()[1].Bound());
    EXPECT_EQ(std::get<std::int32_t>(query->Params()[1].Value()), 4);
}

// ------------------------------------------------------------ life cycle

TEST_P(QueryTest, OnlyAChangedTextClosesAndUnprepares) {
    FillT(3);
    std::vector<std::string> events;
    auto query = NewQuery("SELECT * FROM t");
    query->BeforeUnPrepare = [&](dbfw::Component&) { events.push_back("before"); };
    query->AfterUnPrepare = [&](dbfw::Component&) { events.push_back("after"); };
    query->Open();
    // Setting an equal text is no change: the result stays open and no unprepare event is sent.
    query->SetSQL("SELECT * FROM t");
    EXPECT_TRUE(query->Active());
    EXPECT_TRUE(events.empty());
    query->SetSQL("SELECT * FROM t WHERE ID > 1");
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    // One pair of events: closing and unpreparing for the new text happen once. The database is
    // let go as well, since the statement was the last use of it.
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(query->Database(), nullptr);
    // Editing the lines directly counts as a change too.
    query->Open();
    // The edit goes past SetSQL, so the query has to hear of it from its line list. The text then
    // asks for IDs above 1 and below 3, which leaves row 2.
    query->SQL().Add("AND ID < 3");
    EXPECT_FALSE(query->Active());
    query->Open();
    EXPECT_EQ(Ids(*query), std::vector<std::int32_t>{2});
}

TEST_P(QueryTest, ExecuteStatementOpensOnlyOnAResultSet) {
    FillT(4);
    auto query = NewQuery("UPDATE t SET Name = 'x' WHERE ID > 1");
    query->ExecuteStatement();
    EXPECT_FALSE(query->Active());
    // IDs 2, 3 and 4 are changed. A statement without a result set must report its count and hold
    // no cursor, or the database would stay in use.
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_FALSE(query->UsesDatabase(TORXDBDataSet::kUseCursor));
    query->SetSQL("SELECT * FROM t WHERE Name = 'x'");
    query->ExecuteStatement();
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(Ids(*query), (std::vector<std::int32_t>{2, 3, 4}));
    // An open query is not closed by itself here: the caller has to close it before running it
    // again.
    EXPECT_EQ(Raised([&] { query->ExecuteStatement(); }).text, "Cannot perform this operation on an open dataset");
}

TEST_P(QueryTest, NoTextRaises) {
    auto query = NewQuery("");
    // All three ways into the engine must refuse an empty text with the same error and leave no
    // database held.
    for (const auto& call : std::vector<std::function<void()>>{[&] { query->Open(); },
                                                               [&] { query->ExecuteStatement(); },
                                                               [&] { query->Prepare(); }}) {
        const TRaised raised = Raised(call);
        EXPECT_EQ(raised.text, "No SQL statement specified");
        EXPECT_EQ(raised.code, 0);
    }
    EXPECT_EQ(query->Database(), nullptr);
}

// ---------------------------------------------------------------- errors

TEST_P(QueryTest, ASyntaxErrorNamesItsLineAndColumnAndHoldsNothing) {
    auto query = NewQuery("SELECT *\nFROM t\nWHERE ID = = 1");
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { query->Open(); }, [&] { query->ExecuteStatement(); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EORXError& error) {
            EXPECT_EQ(error.ErrorCode(), 700);
            EXPECT_EQ(error.ErrorLine(), 3);
            // The third line is "WHERE ID = = 1": the first equals sign is at column 10, the
            // second, which is one too many, at column 12. Lines and columns count from 1.
            EXPECT_EQ(error.ErrorColumn(), 12);
        }
        EXPECT_FALSE(query->Active());
        EXPECT_FALSE(query->Prepared());
        EXPECT_EQ(query->Database(), nullptr);
        // The second call of the loop starts from the state the first failure left, so anything
        // still held would show here.
        EXPECT_EQ(Db().UseCount(), 0);
    }
}

TEST_P(QueryTest, ABadParameterValueRunsNothing) {
    FillT(2);
    // The parameter typed Integer by an earlier prepare, by hand, or only by
    // the engine's statement while its value is a text.
    const std::vector<std::function<void(TORXQuery&)>> typings = {
        [](TORXQuery& query) {
            // The prepare learns the type from the engine. After the unprepare the type stays with
            // the parameter, so the bad value meets a typed parameter without a statement.
            query.Prepare();
            EXPECT_EQ(query.ParamByName("id").DataType(), dbfw::ftInteger);
            query.UnPrepare();
        },
        [](TORXQuery& query) { query.ParamByName("id").SetDataType(dbfw::ftInteger); },
        [](TORXQuery&) {},
    };
    for (std::size_t i = 0; i < typings.size(); ++i) {
        auto query = NewQuery("UPDATE t SET Name = 'changed' WHERE ID = :id");
        typings[i](*query);
        // The text "abc" cannot become an Integer, wherever the type came from, and must be
        // refused before the update changes a row.
        query->ParamByName("id").SetValue(std::string("abc"));
        // The same statement goes through the query itself and through the database's Execute,
        // which must pass the parameter on and raise the same error.
        for (const auto& call : std::vector<std::function<void()>>{[&] { query->ExecuteStatement(); },
                                                                   [&] { Db().Execute(query->SQL().Text(),
                                                                                      &query->Params()); }}) {
            const TRaised raised = Raised(call);
            EXPECT_EQ(raised.code, 1011) << i << ": " << raised.text;
        }
        // The bad value must not be read as null or 0 and run quietly: no row has the new name.
        EXPECT_EQ(Query(Db(), "SELECT COUNT(*) FROM t WHERE Name = 'changed'"), std::vector<std::string>{"0"}) << i;
        EXPECT_FALSE(query->Prepared()) << i;
        EXPECT_EQ(query->Database(), nullptr) << i;
        EXPECT_EQ(Db().UseCount(), 0) << i;
    }
}

TEST_P(QueryTest, RequestSensitiveChangesOnlyWhileClosed) {
    FillT(1);
    auto query = NewQuery("SELECT * FROM t");
    query->Open();
    // The property must also keep its old value after the refusal, as checked next.
    EXPECT_EQ(Raised([&] { query->SetRequestSensitive(true); }).text,
              "Cannot perform this operation on an open dataset");
    EXPECT_FALSE(query->RequestSensitive());
    query->Close();
    query->SetRequestSensitive(true);
    // The statement was still prepared after the close. The changed request drops it, so the next
    // open prepares again with the new setting.
    EXPECT_FALSE(query->Prepared());
    query->Open();
    EXPECT_TRUE(query->CanModify());
}

// --------------------------------------------------------------- results

TEST_P(QueryTest, PrepareTypesUntypedParametersFromTheEngine) {
    std::vector<std::string> events;
    auto query = NewQuery("SELECT * FROM t WHERE ID = :id AND Name = :name");
    query->BeforePrepare = [&](dbfw::Component&) { events.push_back("before"); };
    query->AfterPrepare = [&](dbfw::Component&) { events.push_back("after"); };
    // Only one of the two parameters is typed beforehand, so the prepare has one type to fill in
    // and one to leave alone.
    query->ParamByName("name").SetDataType(dbfw::ftFixedChar);
    query->Prepare();
    EXPECT_TRUE(query->Prepared());
    EXPECT_EQ(query->ParamByName("id").DataType(), dbfw::ftInteger);
    // A type given by hand stays.
    EXPECT_EQ(query->ParamByName("name").DataType(), dbfw::ftFixedChar);
    // A second prepare does nothing, so the events are still a single pair.
    query->Prepare();
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    // A prepared statement is a use of its own that holds the database without an open cursor.
    // Unpreparing ends it, and with it the link to the database.
    EXPECT_TRUE(query->UsesDatabase(TORXDBDataSet::kUseStatement));
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_P(QueryTest, AnOutputValueIsReadableRightAfterTheRun) {
    FillT(3);
    auto query = NewQuery("SELECT Name INTO :name FROM t WHERE ID = :id");
    query->ParamByName("id").SetValue(std::int32_t{2});
    query->ExecuteStatement();
    // The marker stands after INTO, so it ends up as an output parameter though nothing here set
    // its direction. Its value is there without a row being read by the test.
    EXPECT_EQ(query->ParamByName("name").GetParamType(), dbfw::ptOutput);
    EXPECT_EQ(std::get<std::string>(query->ParamByName("name").Value()), "n2");
}

TEST_P(QueryTest, RequestPlanFillsThePlan) {
    FillT(3);
    auto plain = NewQuery("SELECT * FROM t WHERE ID = 2");
    plain->Open();
    // Without the request the plan stays empty, which shows that the lines below come from the
    // setting.
    EXPECT_EQ(plain->Plan().Count(), 0);
    auto planned = NewQuery("SELECT * FROM t WHERE ID = 2");
    planned->SetRequestPlan(true);
    planned->Open();
    EXPECT_GT(planned->Plan().Count(), 1);
    // The plan writes the condition in the engine's own form, with the name in quotes, so the
    // search is for that and not for the text given.
    EXPECT_NE(planned->Plan().Text().find("WHERE \"ID\" = 2"), std::string::npos) << planned->Plan().Text();
}

TEST_P(QueryTest, AReadOnlyResultMakesTheQueryReadOnly) {
    FillT(2);
    auto query = NewQuery("SELECT COUNT(*) AS n FROM t");
    query->Open();
    // A count has no row behind it to edit, so the open turns ReadOnly on by itself. While the
    // query is open it cannot be turned off.
    EXPECT_TRUE(query->ReadOnly());
    EXPECT_FALSE(query->CanModify());
    EXPECT_EQ(Raised([&] { query->SetReadOnly(false); }).text, "Cannot perform this operation on an open dataset");
    // Only for that statement: another text can be edited again.
    query->SetSQL("SELECT * FROM t");
    EXPECT_FALSE(query->ReadOnly());
    query->SetRequestSensitive(true);
    query->Open();
    EXPECT_TRUE(query->CanModify());
    // A ReadOnly given by the caller stays.
    query->Close();
    // This looks the same from outside as the ReadOnly set by a result, but the query has to tell
    // them apart: the next text may clear only the one it set itself.
    query->SetReadOnly(true);
    query->SetSQL("SELECT ID FROM t");
    EXPECT_TRUE(query->ReadOnly());
}

// ------------------------------------------------------- progress and hooks

class ProgressTest : public QueryTest {
protected:
    // Table big of 100,000 rows, one per five digits.
    void MakeBig() {
        Execute(Db(), "CREATE TABLE digits (d INTEGER)");
        Execute(Db(), "INSERT INTO digits (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
        Execute(Db(), "CREATE TABLE big (id INTEGER, v INTEGER)");
        // Joining the ten digits with themselves five times gives 10 * 10 * 10 * 10 * 10 rows with
        // the ids 0 to 99999. The digits 1, 2, 3, 4, 5 give 12345, for example.
        Execute(Db(),
                "INSERT INTO big (id, v) SELECT a.d * 10000 + b.d * 1000 + c.d * 100 + e.d * 10 + f.d, 0 "
                "FROM digits a, digits b, digits c, digits e, digits f");
    }
};

TEST_P(ProgressTest, AnUpdateReportsItsProgressAndTheHooksComeBack) {
    MakeBig();
    std::vector<std::int32_t> sessionReports;
    // Set before the query runs, so a report that went to the session as well as to the query
    // would be caught here.
    Session().OnProgress = [&](dbfw::Component&, std::int32_t percent, bool&) { sessionReports.push_back(percent); };
    auto query = NewQuery("UPDATE big SET v = v + 1");
    std::vector<std::int32_t> reports;
    bool ranInner = false;
    query->OnProgress = [&](dbfw::Component&, std::int32_t percent, bool& proceed) {
        reports.push_back(percent);
        EXPECT_TRUE(proceed);
        // The inner query runs on the first report only; later ones are just recorded. The flag is
        // set before the inner run starts.
        if (ranInner) return;
        // A handler that runs another query keeps receiving the reports.
        ranInner = true;
        auto inner = NewQuery("SELECT COUNT(*) FROM t");
        std::int32_t innerReports = 0;
        inner->OnProgress = [&](dbfw::Component&, std::int32_t, bool&) { ++innerReports; };
        inner->ExecuteStatement();
        // Table t is empty here, but a count still gives one row, so the inner query opens. It is
        // destroyed within the handler, while the outer update is still running.
        EXPECT_TRUE(inner->Active());
    };
    query->ExecuteStatement();
    EXPECT_EQ(query->RowsAffected(), 100000);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    // Reports after the inner query ended must still reach the outer handler, or the last one
    // recorded would not be 100.
    EXPECT_EQ(reports.back(), 100);
    EXPECT_TRUE(ranInner);
    // The session's own hook is bound again: the session hears the next
    // report, and heard none of the query's.
    EXPECT_TRUE(sessionReports.empty());
    // The report is raised by hand on the manager, with a number easy to tell from the query's own
    // last report of 100.
    Session().CurrentSessionManager()->DoProgress(42);
    EXPECT_EQ(sessionReports, std::vector<std::int32_t>{42});
}

TEST_P(QueryTest, TheSessionsHooksOutliveAQueryWithoutHandlers) {
    std::vector<std::string> heard;
    Session().OnProgress = [&](dbfw::Component&, std::int32_t, bool&) { heard.push_back("progress"); };
    Session().OnStatusMessage = [&](dbfw::Component&, const std::string&) { heard.push_back("status"); };
    Session().OnLogMessage = [&](dbfw::Component&, const std::string&) { heard.push_back("log"); };
    auto query = NewQuery("SELECT * FROM t");
    // The query handles one of the three events. Its handler may stand in for the session's only
    // during its own calls, so the status message sent by hand below must reach the session.
    query->OnStatusMessage = [](dbfw::Component&, const std::string&) {};
    query->Open();
    TORXSessionManager& manager = *Session().CurrentSessionManager();
    // The query is still open at this point: the session's hooks must be back after the call, not
    // only after the query is closed.
    manager.DoProgress(1);
    manager.DoStatusMessage("s");
    manager.DoLogMessage("l");
    EXPECT_EQ(heard, (std::vector<std::string>{"progress", "status", "log"}));
}

// --------------------------------------------------------------- Execute

TEST_P(QueryTest, DatabaseExecuteRunsATemporaryQuery) {
    // Counted before the call, so a temporary query left behind in the session would show as one
    // more child.
    const std::int32_t children = Session().ComponentCount();
    // The return value is the number of rows affected, here the three inserted.
    EXPECT_EQ(Db().Execute("INSERT INTO t (ID, Name) VALUES (1, 'a'), (2, 'b'), (3, 'c')"), 3);
    EXPECT_EQ(Session().ComponentCount(), children);
    EXPECT_EQ(Db().DataSetCount(), 0);
    EXPECT_EQ(Db().UseCount(), 0);
    // Parameters are copied into the query.
    dbfw::Params params;
    params.CreateParam(dbfw::ftString, "name", dbfw::ptInput).SetValue(std::string("z"));
    params.CreateParam(dbfw::ftInteger, "id", dbfw::ptInput).SetValue(std::int32_t{2});
    EXPECT_EQ(Db().Execute("UPDATE t SET Name = :name WHERE ID = :id", &params), 1);
    EXPECT_EQ(Query(Db(), "SELECT Name FROM t WHERE ID = 2"), std::vector<std::string>{"z"});
    // The caller's list is only read: it still holds its two items after the run.
    EXPECT_EQ(params.Count(), 2);
}

TEST_P(QueryTest, DatabaseExecuteLeavesAGivenQueryOpen) {
    FillT(3);
    TORXQuery query;
    // This text, and the missing session and database names, are replaced by Execute, so the query
    // needs no preparation by its caller.
    query.SetSQL("SELECT * FROM elsewhere");
    // For a statement with a result the return value is 2, the number of rows with an ID above 1.
    // The query stays open for the caller to read.
    EXPECT_EQ(Db().Execute("SELECT * FROM t WHERE ID > 1", nullptr, &query), 2);
    EXPECT_TRUE(query.Active());
    EXPECT_TRUE(query.RequestSensitive());
    EXPECT_EQ(query.DatabaseName(), "T");
    EXPECT_EQ(Ids(query), (std::vector<std::int32_t>{2, 3}));
    // Running it again closes it first.
    EXPECT_EQ(Db().Execute("DELETE FROM t WHERE ID = 3", nullptr, &query), 1);
    // A DELETE gives no result set, so the query is closed by the run and not opened again.
    EXPECT_FALSE(query.Active());
}

TEST_P(QueryTest, DatabaseExecuteGivesTheDatabasesEventsToItsQuery) {
    std::vector<std::int32_t> reports;
    Db().OnProgress = [&](dbfw::Component&, std::int32_t percent, bool&) { reports.push_back(percent); };
    // The handler is set already, so this insert may report as well. The check therefore looks at
    // the last report, which belongs to the update.
    FillT(50);
    Db().Execute("UPDATE t SET Name = 'x'");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
}

// --------------------------------------------------- databases and uses

TEST_P(QueryTest, ClosingADatabaseUnpreparesItsQueries) {
    FillT(2);
    TORXDatabase& other = DatabaseOf(Session(), "K");
    // From here on the connection lives only as long as something uses it.
    other.SetKeepConnection(false);
    TORXQuery query;
    query.SetSessionName(Session().SessionName());
    query.SetDatabaseName("K");
    query.SetSQL("SELECT * FROM t");
    query.Open();
    // The close leaves the statement prepared, and this use still holds the database.
    query.Close();
    ASSERT_TRUE(query.Prepared());
    // Closing the database takes the statement away from the query, which must notice it and not
    // keep a handle to a closed connection.
    other.Close();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);
    EXPECT_FALSE(other.Connected());
    // The query works again afterwards, and its last use closes the
    // database that keeps no connection.
    query.Open();
    EXPECT_EQ(Ids(query).size(), 2u);
    // The new text closes and unprepares the query. That was the last use, so the connection ends
    // with it, without a call to Close on the database.
    query.SetSQL("SELECT * FROM t WHERE ID = 1");
    EXPECT_FALSE(other.Connected());
}

TEST_P(QueryTest, ARunWithANewValueReadsOnlyItsRow) {
    FillT(3);
    auto query = NewQuery("SELECT * FROM t WHERE ID = :id");
    query->SetRequestSensitive(true);
    TORXSession& s = Session();
    std::vector<std::string> sent;
    s.OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
        if (trace.ReplyCode == -1) sent.push_back(trace.RequestName);
    };
    s.SetRemoteTrace(true);
    // 2 is the first run, 3 a plain rerun, 9 finds no row, and 1 shows that the query reads a row
    // again after an empty result.
    for (const std::int32_t id : {2, 3, 9, 1}) {
        SCOPED_TRACE(id);
        query->Close();
        query->ParamByName("id").SetValue(TORXVariant(id));
        // Emptied after the close and right before the open, so requests sent by closing are not
        // counted.
        sent.clear();
        query->Open();
        if (id == 9) {
            EXPECT_TRUE(query->IsEmpty());
            continue;
        }
        EXPECT_EQ(query->FieldByName("ID").AsInteger(), id);
        // The statement runs again and its one row comes with the first
        // block: no step past it, no return by bookmark.
        std::vector<std::string> expected = {"Execute Statement", "First Row"};
        // Only the first pass prepares. Later passes change a value and not the text, so the
        // statement made here is used again.
        if (id == 2) expected.insert(expected.begin(), "Prepare Statement");
        // The list of requests is compared in remote mode only; the row and the steps are checked
        // in both.
        if (IsRemote()) {
            EXPECT_EQ(sent, expected);
        }
        // With a single row, Next reaches the end and Prior the beginning, but the record stays
        // the current one in both cases.
        query->Next();
        EXPECT_TRUE(query->Eof());
        EXPECT_EQ(query->FieldByName("ID").AsInteger(), id);
        query->Prior();
        EXPECT_TRUE(query->Bof());
        EXPECT_EQ(query->FieldByName("ID").AsInteger(), id);
        // The row still takes a change after the steps.
        query->Edit();
        query->FieldByName("Name").SetAsString("x" + std::to_string(id));
        // Posted for 2, 3 and 1, while 9 has skipped this part. The names read at the end are
        // therefore x1, x2 and x3.
        query->Post();
    }
    s.SetRemoteTrace(false);
    // The handler refers to the local list of names and the session outlives this test, so the
    // handler is taken off here.
    s.OnRemoteTrace = nullptr;
    auto check = NewQuery("SELECT * FROM t ORDER BY ID");
    check->Open();
    std::vector<std::string> names;
    for (check->First(); !check->Eof(); check->Next()) names.push_back(check->FieldByName("Name").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"x1", "x2", "x3"}));
    // Two rows: each step still reaches the other one.
    query->Close();
    query->SetSQL("SELECT * FROM t WHERE ID >= :id ORDER BY ID");
    query->ParamByName("id").SetValue(TORXVariant(std::int32_t{2}));
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<std::int32_t>{2, 3}));
    query->Last();
    // From row 3 the step lands on row 2. It has moved, so Bof stays false, unlike in the case of
    // one row.
    query->Prior();
    EXPECT_EQ(query->FieldByName("ID").AsInteger(), 2);
    EXPECT_FALSE(query->Bof());
}

INSTANTIATE_COMPS_TEST(QueryTest);
// ProgressTest is a suite of its own and needs its own line: deriving from QueryTest shares the
// helpers, not the tests.
INSTANTIATE_COMPS_TEST(ProgressTest);

}  // namespace halvo::testing
