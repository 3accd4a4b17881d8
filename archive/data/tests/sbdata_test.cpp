// The archive's query, table and database classes against a real server:
// zero defaults, audit stamps read back from the server, and the automatic
// binding to the data set that is open.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "archive_peer.h"
#include "orxcomps_query.h"
#include "orxdatetime.h"
#include "sbdatabase.h"
#include "sbdataaudit.h"
#include "sbdbfunct.h"
#include "sbquery.h"
#include "sbtable.h"

namespace halvo::testing {
namespace {

// 2024-03-05 14:07:09.123, local time.
const TORXTimestampFields kNow{2024, 3, 5, 14, 7, 9, 123};

// The stamp as the field reads it: the native millisecond count.
std::string StampOf(dbfw::Field& field) {
    // A field whose GetData fails is reported as "NULL", the same word ServerRow uses for a null
    // column, so the two can be compared as text. The cast to a whole number drops the decimals
    // that to_string would print for a double.
    double native = 0;
    if (!field.GetData(&native)) return "NULL";
    return std::to_string(static_cast<std::int64_t>(native));
}

// Adds nothing to its base. It lets a test bind a database whose class derives from tsbdatabase
// but is not that class itself, a case in which the user stamps are expected to stay away.
class tsbdatabaseSubclass : public tsbdatabase {
public:
    using tsbdatabase::tsbdatabase;
};

// Every test gets the database "Audit<n>" with the table "Doc" and a
// database component of the wanted class; the wall clock reads kNow.
class AuditTest : public ArchiveServerTest {
protected:
    // The table is created through a second component, named for example "Audit1Setup" but pointed
    // at the database "Audit1". That leaves the plain name free for the component that Bind adds
    // later, whose class differs from test to test.
    void SetUp() override {
        ASSERT_GT(Peer().Port(), 0);
        SetWallClock([](bool) { return kNow; });
        session = &NewSession("Audit");
        ConfigurationDatabase(*session);
        name = "Audit" + std::to_string(++count_);
        CreateDatabase(*session, name, Folder() + "/" + name);
        TORXDatabase& setup = DatabaseOf(*session, name + "Setup");
        setup.SetDatabase(name);
        Execute(setup,
                "CREATE TABLE \"Doc\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(20), \"Count\" INTEGER, "
                "\"Amount\" FLOAT, \"Flag\" BOOLEAN, \"Small\" SMALLINT, \"Date Created\" TIMESTAMP, "
                "\"Date Modified\" TIMESTAMP, \"User Created Code\" VARCHAR(20), \"User Modified Code\" "
                "VARCHAR(20))");
        setup.Close();
    }
    // The wall clock is set outside the fixture object, so it is reset here to keep kNow from
    // reaching later tests.
    void TearDown() override {
        SetWallClock({});
        ArchiveServerTest::TearDown();
    }

    // A database component of the class on the test's database.
    template <class Database>
    Database& Bind(const std::string& username) {
        // Nothing here frees the component. A test that binds twice under the same name has to
        // delete the first one itself, as the test over several database classes does.
        auto* database = new Database(session);
        BindDatabase(*database, name, "Audit");
        // The check holds for tsbdatabase and for classes derived from it, so the subclass gets a
        // user name too. For a plain TORXDatabase the call is not compiled and the argument is
        // ignored.
        if constexpr (std::is_base_of_v<tsbdatabase, Database>) database->SetUsername(username);
        return *database;
    }

    // The row's columns as the server has them, read by a plain query.
    std::vector<std::string> ServerRow(std::int32_t id) {
        // A separate plain query shows what the server stored, not what the data set under test
        // holds in its buffer. It opens on the names given here, apart from the current names that
        // the archive classes follow.
        TORXQuery query;
        query.SetSessionName("Audit");
        query.SetDatabaseName(name);
        query.SetSQL("SELECT * FROM \"Doc\" WHERE \"ID\" = " + std::to_string(id));
        query.Open();
        std::vector<std::string> row;
        // Date-times as their millisecond count, to compare with the clock.
        for (std::int32_t i = 0; i < query.FieldCount(); ++i) {
            dbfw::Field& field = query.Fields(i);
            // Only date-time columns go through StampOf. The others keep their display text, such
            // as "0" or "False", and null is tested first so that it reads "NULL" for either kind.
            const bool stamp = field.DataType() == dbfw::ftDateTime;
            row.push_back(field.IsNull() ? "NULL" : stamp ? StampOf(field) : field.AsString());
        }
        return row;
    }

    // Gives the fixed clock as the same kind of text that StampOf returns, so an expected stamp
    // can be compared directly with a column from ServerRow.
    static std::string NowText() {
        std::int64_t now = 0;
        EncodeTimestamp(kNow, false, now);
        return std::to_string(now);
    }

    // Points at the session that NewSession returned in SetUp. The fixture does not delete it.
    TORXSession* session = nullptr;
    std::string name;
    // Static because the test framework builds a new fixture object for each test. The count has
    // to outlive them to give "Audit1", "Audit2" and so on.
    static inline int count_ = 0;
};

// Columns of ServerRow.
enum { cID, cName, cCount, cAmount, cFlag, cSmall, cCreated, cModified, cUserCreated, cUserModified };

// The handler records the fields while Append is running, so the list shows what was already
// filled in by then. ID, Count, Amount and Flag have their zero values and Date Created has a
// stamp, while Small and Date Modified are still null.
TEST_F(AuditTest, NewRowGetsZeroDefaultsBeforeTheNewRecordEvent) {
    Bind<tsbdatabase>("anne");
    tSBquery query(session);
    // Switched off before opening, so that the query uses the session and database named below and
    // not the current names shared by its class.
    query.SetAutoGetSessionandDB(false);
    query.SetSessionName("Audit");
    query.SetDatabaseName(name);
    query.SetSQL("SELECT * FROM \"Doc\"");
    // The test appends and posts through the result of this query, so it asks for a sensitive one.
    query.SetRequestSensitive(true);
    std::vector<std::string> seen;
    query.OnNewRecord = [&](dbfw::DataSet& d) {
        for (const char* f : {"ID", "Count", "Amount", "Flag", "Small", "Date Created", "Date Modified"})
            seen.push_back(d.FieldByName(f).IsNull() ? "NULL" : d.FieldByName(f).AsString());
        // The eighth entry is the exact stamp of Date Created. The field is looked up in lower
        // case here, so the lookup has to ignore case as well.
        seen.push_back(StampOf(d.FieldByName("date created")));
        // The key is set after the values were recorded, so the "0" noted for ID is the default.
        // The row is then stored under key 1, which ServerRow asks for below.
        d.FieldByName("ID").SetAsInteger(1);
    };
    query.Open();
    query.Append();
    // The display text of Date Created is compared with itself because its format is not at issue.
    // The next check rules out null, and the last entry compares the exact time.
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "0", "0", "False", "NULL", seen[5], "NULL", NowText()}));
    EXPECT_NE(seen[5], "NULL");
    query.Post();
    const std::vector<std::string> row = ServerRow(1);
    EXPECT_EQ(row[cCount], "0");
    EXPECT_EQ(row[cFlag], "False");
    EXPECT_EQ(row[cSmall], "NULL");
}

// Zero defaults and the creation stamp must pass over a read-only field. The flags are set after
// Open, when the fields can be looked up, and before Append, which fills the defaults. Amount
// stays writable and still gets its 0, which shows that the skip is decided field by field.
TEST_F(AuditTest, ReadOnlyDateCreatedIsNotTouched) {
    tsbtable table(session);
    table.SetAutoGetSessionandDB(false);
    table.SetSessionName("Audit");
    table.SetDatabaseName(name);
    table.SetTableName("Doc");
    table.Open();
    table.FieldByName("Date Created").SetReadOnly(true);
    table.FieldByName("Count").SetReadOnly(true);
    table.Append();
    EXPECT_TRUE(table.FieldByName("Date Created").IsNull());
    EXPECT_TRUE(table.FieldByName("Count").IsNull());
    EXPECT_EQ(table.FieldByName("Amount").AsString(), "0");
    table.Cancel();
}

// Posting a new row writes the creator and leaves the modifier null, while posting an edit writes
// the modifier and keeps the creator. Both dates are already stamped by the first post.
TEST_F(AuditTest, PostsStampCreatorThenModifier) {
    tsbdatabase& database = Bind<tsbdatabase>("anne");
    tsbtable table(session);
    table.SetAutoGetSessionandDB(false);
    table.SetSessionName("Audit");
    table.SetDatabaseName(name);
    table.SetTableName("Doc");
    table.Open();
    table.Append();
    table.FieldByName("ID").SetAsInteger(7);
    // Append has already filled Date Created, so it is emptied here. The value found after the
    // post must therefore come from the post itself.
    table.FieldByName("Date Created").Clear();
    table.Post();
    std::vector<std::string> row = ServerRow(7);
    EXPECT_EQ(row[cUserCreated], "anne");
    EXPECT_EQ(row[cUserModified], "NULL");
    // The table's own fields are checked as well as the server's row, so the stamps must be
    // visible in the open data set without reopening it.
    EXPECT_EQ(StampOf(table.FieldByName("Date Created")), NowText());
    EXPECT_EQ(StampOf(table.FieldByName("Date Modified")), NowText());
    EXPECT_EQ(row[cCreated], NowText());
    EXPECT_EQ(row[cModified], NowText());

    // The name changes on the component while the table stays open, and the next post must already
    // use it. The clock still reads kNow, so only the user columns can tell the second post from
    // the first.
    database.SetUsername("bob");
    table.Edit();
    table.FieldByName("Name").SetAsString("changed");
    table.Post();
    row = ServerRow(7);
    EXPECT_EQ(row[cUserCreated], "anne");
    EXPECT_EQ(row[cUserModified], "bob");
    // In browse state a post stamps nothing and is refused as the
    // dataset refuses it.
    EXPECT_THROW(table.Post(), dbfw::DatabaseError);
    // The whole row is compared with the earlier reading, so the refused post must not have
    // changed a single column.
    EXPECT_EQ(ServerRow(7), row);
}

TEST_F(AuditTest, OnlyTheArchiveDatabaseClassGivesUserStamps) {
    const struct {
        const char* name;
        std::function<void()> bind;
    } cases[] = {
        {"plain TORXDatabase", [&] { Bind<TORXDatabase>(""); }},
        {"tsbdatabase subclass", [&] { Bind<tsbdatabaseSubclass>("sub"); }},
    };
    // Both cases insert into the same table, so each needs its own primary key. The increment
    // comes before the use, which gives 101 and 102.
    std::int32_t id = 100;
    for (const auto& c : cases) {
        c.bind();
        {
            // The inner block ends the query's life before the database component it works on is
            // deleted at the bottom of the loop.
            tSBquery query(session);
            query.SetAutoGetSessionandDB(false);
            query.SetSessionName("Audit");
            query.SetDatabaseName(name);
            query.SetSQL("SELECT * FROM \"Doc\"");
            query.SetRequestSensitive(true);
            query.Open();
            query.Append();
            query.FieldByName("ID").SetAsInteger(++id);
            query.Post();
            query.Close();
        }
        const std::vector<std::string> row = ServerRow(id);
        // The creator stays null even for the subclass, which was given the user name "sub". The
        // modification date is stamped in both cases, so date stamps do not depend on the class of
        // the database.
        EXPECT_EQ(row[cUserCreated], "NULL") << c.name;
        EXPECT_EQ(row[cModified], NowText()) << c.name;
        // Frees the component made by Bind, so that the next round can put another class under the
        // same name.
        delete session->FindDatabase(name);
    }
}

// The database has the class and the user name that would normally give stamps, so their absence
// comes from the switch alone. Date Created is cleared after Append, which leaves the post as the
// only step that could fill it.
TEST_F(AuditTest, MarkModifiedCreatedTimestampFalseStampsNothing) {
    Bind<tsbdatabase>("anne");
    tSBquery query(session);
    query.SetAutoGetSessionandDB(false);
    query.SetMarkModifiedCreatedTimestamp(false);
    query.SetSessionName("Audit");
    query.SetDatabaseName(name);
    query.SetSQL("SELECT * FROM \"Doc\"");
    query.SetRequestSensitive(true);
    query.Open();
    query.Append();
    query.FieldByName("ID").SetAsInteger(3);
    query.FieldByName("Date Created").Clear();
    query.Post();
    const std::vector<std::string> row = ServerRow(3);
    EXPECT_EQ(row[cCreated], "NULL");
    EXPECT_EQ(row[cModified], "NULL");
    EXPECT_EQ(row[cUserCreated], "NULL");
}

// Two data sets; the current names point at "DocumentArchiveMain" on the
// session "HlvSessionMainRemote".
class BindingTest : public ArchiveServerTest {
protected:
    void SetUp() override {
        ASSERT_GT(Peer().Port(), 0);
        main = &NewSession("HlvSessionMainRemote");
        ConfigurationDatabase(*main);
        // The names stay; each test's databases get folders of their own.
        const std::string suffix = std::to_string(++count_);
        for (const char* data : {"DocumentArchiveMain", "OtherData"}) {
            // The database names are the same for every test here, so a database left by an
            // earlier test has to go before a new one is created.
            DropDatabase(*main, data);
            CreateDatabase(*main, data, Folder() + "/" + data + suffix);
            TORXDatabase& database = DatabaseOf(*main, data);
            Execute(database, "CREATE TABLE \"t\" (\"ID\" INTEGER PRIMARY KEY, \"Source\" VARCHAR(30))");
            // Each database stores its own name in its single row. Reading "Source" therefore
            // tells which database a data set really opened, whatever its properties say.
            Execute(database, std::string("INSERT INTO \"t\" VALUES (1, '") + data + "')");
        }
    }
    void TearDown() override {
        // The current names are static and the two classes keep separate pairs, so all four are
        // reset to keep one test's binding out of the next.
        for (auto set : {&tSBquery::SetCurrentSessionName, &tSBquery::SetCurrentDatabaseName,
                         &tsbtable::SetCurrentSessionName, &tsbtable::SetCurrentDatabaseName})
            set("");
        ArchiveServerTest::TearDown();
    }
    // A flag that is false leaves that class's pair as it was and does not clear it. Calls in one
    // test therefore add up.
    static void PointAtMain(bool queries, bool tables) {
        if (queries) {
            tSBquery::SetCurrentSessionName("HlvSessionMainRemote");
            tSBquery::SetCurrentDatabaseName("DocumentArchiveMain");
        }
        if (tables) {
            tsbtable::SetCurrentSessionName("HlvSessionMainRemote");
            tsbtable::SetCurrentDatabaseName("DocumentArchiveMain");
        }
    }
    TORXSession* main = nullptr;
    static inline int count_ = 0;
};

// The names given to the query and the table lead elsewhere or are missing, and opening must
// replace them with the current pair. The query's properties show the replaced names afterwards,
// and the row confirms which database was read.
TEST_F(BindingTest, QueriesAndTablesOpenOnTheCurrentDataSet) {
    PointAtMain(true, true);
    tSBquery query;
    query.SetSessionName("Some Form Session");
    query.SetDatabaseName("OtherData");
    query.SetSQL("SELECT \"Source\" FROM \"t\"");
    query.Open();
    EXPECT_EQ(query.SessionName(), "HlvSessionMainRemote");
    EXPECT_EQ(query.DatabaseName(), "DocumentArchiveMain");
    EXPECT_EQ(query.Fields(0).AsString(), "DocumentArchiveMain");

    tsbtable table;
    table.SetDatabaseName("Whatever");
    table.SetTableName("t");
    table.Open();
    EXPECT_EQ(table.FieldByName("Source").AsString(), "DocumentArchiveMain");
}

// The current names are set just as in the test before, so the flag alone decides that the query
// stays on "OtherData".
TEST_F(BindingTest, AutoGetSessionandDBFalseKeepsItsNames) {
    PointAtMain(true, true);
    tSBquery query;
    query.SetAutoGetSessionandDB(false);
    query.SetSessionName("HlvSessionMainRemote");
    query.SetDatabaseName("OtherData");
    query.SetSQL("SELECT \"Source\" FROM \"t\"");
    query.Open();
    EXPECT_EQ(query.DatabaseName(), "OtherData");
    EXPECT_EQ(query.Fields(0).AsString(), "OtherData");
}

// First only the query pair is set, and a table must keep its own names.
TEST_F(BindingTest, ThePairsAreIndependent) {
    PointAtMain(true, false);
    tsbtable table;
    table.SetSessionName("HlvSessionMainRemote");
    table.SetDatabaseName("OtherData");
    table.SetTableName("t");
    table.Open();
    EXPECT_EQ(table.FieldByName("Source").AsString(), "OtherData");
    table.Close();

    PointAtMain(false, true);
    // The query's session name is still set from the first call, and only its database name is
    // emptied. With the pair incomplete the query must stay on its own database, although the
    // table pair is now set.
    tSBquery::SetCurrentDatabaseName("");
    tSBquery query;
    query.SetSessionName("HlvSessionMainRemote");
    query.SetDatabaseName("OtherData");
    query.SetSQL("SELECT \"Source\" FROM \"t\"");
    query.Open();
    EXPECT_EQ(query.Fields(0).AsString(), "OtherData");
}

TEST_F(BindingTest, ReopenAndRefreshReadsChangesMadeElsewhere) {
    PointAtMain(true, false);
    tSBquery query;
    query.SetSQL("SELECT \"Source\" FROM \"t\"");
    query.Open();
    // The change goes through the database component that SetUp made, behind the back of the open
    // query. The table has one row, so the statement needs no condition.
    Execute(*main->FindDatabase("DocumentArchiveMain"), "UPDATE \"t\" SET \"Source\" = 'changed'");
    ReopenAndRefresh(query);
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.Fields(0).AsString(), "changed");
}

}  // namespace
}  // namespace halvo::testing
