// The engine dataset's locate and lookup, record numbers, copy-on-append and
// provider support, in both modes, on t(id Integer primary key, name
// VarChar(30) with an index descending and case-insensitive, amount
// Decimal(10,2), pic BLOB).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxcursor.h"
#include "orxdbmgr.h"

namespace halvo::testing {
namespace {

using namespace dbfw;

// Opens a table of its database on the primary key.
class TTable : public TORXDBDataSet {
public:
    // Only the names are stored here. Nothing is looked up yet, so a table can be made for a
    // session or database that does not exist, as the Transactions test does.
    explicit TTable(Component* owner, const std::string& sessionName) : TORXDBDataSet(owner) {
        SetSessionName(sessionName);
        SetDatabaseName("T");
    }
    // Destroy has to run while this class is still whole. In a base destructor, virtual calls no
    // longer reach CreateCursor here, and tableName is already gone.
    ~TTable() override { Destroy(); }
    std::string tableName = "t";

protected:
    // Called by the dataset for its cursor. ConvertStrict makes an engine error during opening
    // arrive as an EORXError, like the other errors of the components.
    TORXCursorHolder CreateCursor() override {
        TORXDatabaseManager* manager = Database()->DatabaseManager();
        TORXCursor* cursor = ConvertStrict([&] { return manager->OpenTable("", tableName, false, false); });
        // The cursor goes back to the manager that opened it, not to delete. The deleter keeps a
        // plain pointer, so the manager must outlive the cursor.
        return TORXCursorHolder(cursor, [manager](TORXCursor* made) { manager->FreeCursor(made); });
    }
};

class ProviderTest : public CompsTest {
protected:
    // Each test starts from the same ten rows, so the tests may change or delete them freely and
    // still rely on fixed ids and names.
    void SetUp() override {
        CompsTest::SetUp();
        TORXDatabase& database = DatabaseOf(Session());
        database.Open();
        // A t that is already there would make the CREATE TABLE below fail.
        Execute(database, "DROP TABLE t");
        Execute(database, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), amount DECIMAL(10,2), pic BLOB)");
        // This index treats "smith" and "Smith" as equal, so a search on name that respects case
        // must tell them apart by itself.
        Execute(database, "CREATE INDEX byName ON t (name COLLATE ANSI_CI DESC)");
        const char* names[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Smith", "Jones", "Brown", "Wilson", "Moore"};
        // Ids start at 1 and the array at 0: i = 7 gives the row 7, Jones, 7.5.
        for (int i = 1; i <= 10; ++i)
            Execute(database, "INSERT INTO t (id, name, amount) VALUES (" + std::to_string(i) + ", '" + names[i - 1] +
                                  "', " + std::to_string(i) + ".5)");
    }
    // Needs the session to hold a database named "T", the name TTable uses as well.
    TORXDatabase& Database() { return *Session().FindDatabase("T"); }
    // Each call makes a separate dataset with its own cursor and position on the same rows. The
    // session is passed as owner, but the returned pointer decides when the table goes.
    std::unique_ptr<TTable> OpenT() {
        auto table = std::make_unique<TTable>(&Session(), Session().SessionName());
        table->Open();
        return table;
    }
    // Reads the record shown at the moment of the call, so the scroll handlers can log where the
    // dataset stands.
    static std::int32_t Id(DataSet& dataSet) { return dataSet.FieldByName("id").AsInteger(); }
};

// Anything but a string or a 32-bit integer gives "?", NULL included. A comparison then fails with
// a readable text instead of an exception.
std::string Text(const TORXVariant& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
    return "?";
}

}  // namespace

// ---------------------------------------------------------------------------
// Locate and lookup

TEST_P(ProviderTest, LocateFindsAndScrolls) {
    // Opening leaves the dataset on id 1. BeforeScroll still sees the record being left and
    // AfterScroll the one reached, which gives "before 1" and "after 7".
    auto t = OpenT();
    std::vector<std::string> log;
    t->BeforeScroll = [&](DataSet& d) { log.push_back("before " + std::to_string(Id(d))); };
    t->AfterScroll = [&](DataSet& d) { log.push_back("after " + std::to_string(Id(d))); };
    EXPECT_TRUE(t->Locate("id", std::int32_t{7}));
    EXPECT_EQ(Id(*t), 7);
    EXPECT_EQ(log, (std::vector<std::string>{"before 1", "after 7"}));
    // Two fields with one value: the first field's value alone counts.
    EXPECT_TRUE(t->Locate("id;name", std::int32_t{4}));
    EXPECT_EQ(Id(*t), 4);
    // A vector supplies one value for each field, and all must match in the same row. 6 with Smith
    // is found; 6 with Jones is not, since Jones is row 7. The blank after the semicolon does not
    // count.
    EXPECT_TRUE(t->Locate("id; name", std::vector<TORXVariant>{std::int32_t{6}, std::string("Smith")}));
    EXPECT_EQ(Id(*t), 6);
    EXPECT_FALSE(t->Locate("id;name", std::vector<TORXVariant>{std::int32_t{6}, std::string("Jones")}));
    // Not found: the record stays and no AfterScroll comes.
    log.clear();
    EXPECT_FALSE(t->Locate("name", std::string("Nobody")));
    EXPECT_EQ(Id(*t), 6);
    // BeforeScroll fires even though the search then fails, so a handler must not count on an
    // AfterScroll to follow.
    EXPECT_EQ(log, (std::vector<std::string>{"before 6"}));
    // Partial and case-insensitive.
    EXPECT_FALSE(t->Locate("name", std::string("SMI"), loPartialKey));
    EXPECT_FALSE(t->Locate("name", std::string("smith"), 0));
    // Both options are needed here. With the partial option alone "SMI" failed above because of
    // its case, and with neither "smith" failed too.
    EXPECT_TRUE(t->Locate("name", std::string("SMI"), loPartialKey | loCaseInsensitive));
    EXPECT_EQ(t->FieldByName("name").AsString(), "Smith");
    EXPECT_TRUE(t->Locate("name", std::string("jones"), loCaseInsensitive));
    EXPECT_EQ(Id(*t), 7);
    // The records shown follow: moving on from the record found.
    t->Next();
    EXPECT_EQ(Id(*t), 8);
}

TEST_P(ProviderTest, LocateErrors) {
    auto t = OpenT();
    // Separators and blanks alone name no field, so these lists get the same refusal as the empty
    // one.
    for (const char* blank : {"", "  ", ";", " ; "})
        EXPECT_EQ(Raised([&] { t->Locate(blank, std::int32_t{1}); }).text, "No fields specified for locate") << blank;
    // A missing field is an error, not a search without result. One unknown name beside a good one
    // is enough, and Lookup raises the same code.
    const TRaised unknown = Raised([&] { t->Locate("id;nosuch", std::int32_t{1}); });
    EXPECT_TRUE(unknown.raised);
    EXPECT_EQ(unknown.code, 401);
    EXPECT_EQ(Raised([&] { t->Lookup("nosuch", std::int32_t{1}, "name"); }).code, 401);
    // A pending edit is posted first (browse mode).
    t->First();
    t->Edit();
    t->FieldByName("name").SetAsString("Aaron");
    EXPECT_TRUE(t->Locate("id", std::int32_t{2}));
    EXPECT_EQ(t->State(), dsBrowse);
    // The new name is found in row 1, so the pending edit was stored and not dropped when Locate
    // moved away.
    EXPECT_TRUE(t->Locate("name", std::string("Aaron")));
    EXPECT_EQ(Id(*t), 1);
}

TEST_P(ProviderTest, LookupLeavesTheRecordsShown) {
    // Lookup reads values from another row without making it the current one: the position, the
    // state and the scroll events must all stay as if it had not run.
    auto t = OpenT();
    t->Locate("id", std::int32_t{3});
    std::int32_t scrolls = 0;
    t->AfterScroll = [&](DataSet&) { ++scrolls; };
    // The values come back in the order of the result list, here id, name, amount, whatever field
    // was searched.
    std::vector<TORXVariant> found = t->Lookup("name", std::string("Moore"), "id;name;amount");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(Text(found[0]), "10");
    EXPECT_EQ(Text(found[1]), "Moore");
    // The amount is a decimal, which Text does not turn into digits, so only NULL is ruled out.
    EXPECT_FALSE(std::holds_alternative<TORXVariantNull>(found[2]));
    EXPECT_EQ(Id(*t), 3);
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(scrolls, 0);
    // No match gives an empty vector, not a row of NULLs. Callers must check the size before they
    // read an element.
    EXPECT_TRUE(t->Lookup("name", std::string("Nobody"), "id").empty());
    // Whole values only, compared with the case they have.
    EXPECT_TRUE(t->Lookup("name", std::string("Eva"), "id").empty());
    EXPECT_TRUE(t->Lookup("name", std::string("EVANS"), "id").empty());
    EXPECT_EQ(Text(t->Lookup("name", std::string("Evans"), "id").at(0)), "5");
    // The dataset still moves from the record shown.
    t->Next();
    // Row 3 was shown while the lookups read rows 10 and 5. Had the position followed them, Next
    // would not arrive at 4.
    EXPECT_EQ(Id(*t), 4);
}

TEST_P(ProviderTest, LookupComputesCalculatedFields) {
    // OpenT does not serve here, because the fields have to exist before the dataset opens.
    TTable t(&Session(), Session().SessionName());
    // The dataset is passed as the owner, and nothing here deletes the fields.
    auto* id = new Field(&t, ftInteger);
    id->SetFieldName("id");
    id->SetDataSet(&t);
    auto* twice = new Field(&t, ftInteger);
    twice->SetFieldName("twice");
    // There is no column "twice" in t, so its value comes only from the OnCalcFields handler.
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&t);
    std::vector<DataSetState> states;
    t.OnCalcFields = [&](DataSet& d) {
        // Records the state in which the handler runs, so that the test can tell a calculation
        // from ordinary browsing.
        states.push_back(d.State());
        d.FieldByName("twice").SetAsInteger(d.FieldByName("id").AsInteger() * 2);
    };
    t.Open();
    EXPECT_EQ(twice->AsInteger(), 2);
    // Opening has already called the handler. Cleared here, the list holds only what Lookup
    // causes.
    states.clear();
    const std::vector<TORXVariant> found = t.Lookup("id", std::int32_t{9}, "twice;id");
    ASSERT_EQ(found.size(), 2u);
    // 18 is 9 * 2: during the lookup the handler sees the id of the row found, not that of the
    // record shown.
    EXPECT_EQ(Text(found[0]), "18");
    EXPECT_EQ(Text(found[1]), "9");
    // One call only, for the one row found, and in the calculating state.
    EXPECT_EQ(states, (std::vector<DataSetState>{dsCalcFields}));
    // The value of the record shown is still 1 * 2, so the lookup's calculation did not leave its
    // 18 behind.
    EXPECT_EQ(twice->AsInteger(), 2);
    EXPECT_EQ(t.State(), dsBrowse);
}

// ---------------------------------------------------------------------------
// Record numbers

TEST_P(ProviderTest, RecordNumbers) {
    // Without a sequence field RecNo is 0 on each record. With one, it is the value of that field
    // in the current record.
    auto t = OpenT();
    std::vector<std::string> log;
    t->BeforeScroll = [&](DataSet&) { log.push_back("before"); };
    t->AfterScroll = [&](DataSet&) { log.push_back("after"); };
    t->OnSequenceNumber = [&](std::int32_t n) { log.push_back("sequence " + std::to_string(n)); };
    EXPECT_FALSE(t->IsSequenced());
    for (t->First(); !t->Eof(); t->Next()) EXPECT_EQ(t->RecNo(), 0);
    log.clear();
    // Setting 0 moves nothing and raises no scroll events.
    t->SetRecNo(0);
    EXPECT_TRUE(log.empty());
    // Without a sequence field the cursor goes to the n-th row of its order.
    t->SetRecNo(3);
    EXPECT_EQ(Id(*t), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
    t->Next();
    EXPECT_EQ(Id(*t), 4);

    // A refused field leaves the setting as it was, here none.
    EXPECT_EQ(Raised([&] { t->SetSequenceField("name"); }).text, "A sequence field must have an Integer field type");
    EXPECT_FALSE(t->IsSequenced());
    t->SetSequenceField("id");
    EXPECT_TRUE(t->IsSequenced());
    t->First();
    EXPECT_EQ(t->RecNo(), 1);
    t->Locate("id", std::int32_t{8});
    EXPECT_EQ(t->RecNo(), 8);
    log.clear();
    // With a sequence field the number goes to OnSequenceNumber, between the two scroll events.
    // The handler here only logs it, so the dataset stays on id 8 although 5 was asked for. That
    // is why 8 is still the current number below.
    t->SetRecNo(5);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "sequence 5", "after"}));
    // The current number is ignored.
    log.clear();
    t->SetRecNo(8);
    EXPECT_TRUE(log.empty());

    // Set during an insert, the pending record stays.
    t->Insert();
    t->FieldByName("id").SetAsInteger(50);
    // An empty name switches the sequence field off again without an error.
    t->SetSequenceField("");
    EXPECT_FALSE(t->IsSequenced());
    t->SetSequenceField("id");
    EXPECT_EQ(t->State(), dsInsert);
    // 50 is not posted yet, so the number is read from the pending record and not from the table.
    EXPECT_EQ(t->RecNo(), 50);
    t->Cancel();

    // Setting and reading both need an open dataset, and closing forgets the sequence field, so it
    // has to be set again after the next Open.
    t->Close();
    EXPECT_EQ(Raised([&] { t->SetSequenceField("id"); }).text, "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(Raised([&] { t->RecNo(); }).text, "Cannot perform this operation on a closed dataset");
    // The field went with the opening.
    t->Open();
    EXPECT_FALSE(t->IsSequenced());
}

// ---------------------------------------------------------------------------
// Copy on append

TEST_P(ProviderTest, CopyOnAppend) {
    {
        // The inner scope ends this table before the next one opens, so the BLOB copied later has
        // to come from the stored row.
        auto t = OpenT();
        t->Locate("id", std::int32_t{7});
        t->Edit();
        // The cast to a reference throws if the field is no BlobField, which ends the test at
        // once.
        dynamic_cast<BlobField&>(t->FieldByName("pic")).SetAsBytes({1, 2, 3});
        t->Post();
    }
    auto t = OpenT();
    t->SetCopyOnAppend(true);
    t->Locate("id", std::int32_t{7});
    // The new record is filled from the record shown at this moment, row 7, so the Locate has to
    // come first.
    t->Insert();
    EXPECT_EQ(t->State(), dsInsert);
    EXPECT_EQ(t->FieldByName("name").AsString(), "Jones");
    EXPECT_EQ(t->FieldByName("amount").AsFloat(), 7.5);
    EXPECT_EQ(dynamic_cast<BlobField&>(t->FieldByName("pic")).AsBytes(), (TORXBytes{1, 2, 3}));
    EXPECT_EQ(Text(t->FieldByName("name").OldValue()), "Jones");
    // The old values come from the copied record as well: the old id is 7 until and after a new
    // one is set.
    EXPECT_EQ(Text(t->FieldByName("id").OldValue()), "7");
    EXPECT_EQ(std::get<TORXBytes>(t->FieldByName("pic").OldValue()), (TORXBytes{1, 2, 3}));
    // The copied id would repeat the primary key of row 7, so it needs a new value before Post.
    t->FieldByName("id").SetAsInteger(70);
    t->Post();
    // FALSE in the last column of both rows shows that the copied BLOB reached the table and not
    // just the edit buffer.
    EXPECT_EQ(Query(Database(), "SELECT id, name, amount, pic IS NULL FROM t WHERE id IN (7, 70) ORDER BY id"),
              (std::vector<std::string>{"7 | Jones | 7.5 | FALSE", "70 | Jones | 7.5 | FALSE"}));
    t->Close();
    t->Open();
    // After closing and opening again, the bytes compared below are those stored with row 70.
    ASSERT_TRUE(t->Locate("id", std::int32_t{70}));
    EXPECT_EQ(dynamic_cast<BlobField&>(t->FieldByName("pic")).AsBytes(), (TORXBytes{1, 2, 3}));

    // An append copies the record it is made beside: the last one.
    t->Append();
    // The last record in key order is now 70, itself a copy of Jones. Row 10, last before the
    // insert, would give Moore.
    EXPECT_EQ(t->FieldByName("name").AsString(), "Jones");
    t->Cancel();

    // Off, the record starts empty; its old values too.
    t->SetCopyOnAppend(false);
    t->Locate("id", std::int32_t{7});
    t->Insert();
    EXPECT_TRUE(t->FieldByName("name").IsNull());
    EXPECT_TRUE(t->FieldByName("pic").IsNull());
    EXPECT_TRUE(std::holds_alternative<TORXVariantNull>(t->FieldByName("name").OldValue()));
    t->Cancel();

    // On an empty dataset nothing is copied.
    Execute(Database(), "DELETE FROM t");
    // The rows were deleted by a statement that did not go through this dataset, so it is opened
    // again to start out empty.
    t->Close();
    t->SetCopyOnAppend(true);
    t->Open();
    t->Insert();
    EXPECT_TRUE(t->FieldByName("name").IsNull());
    t->FieldByName("id").SetAsInteger(1);
    t->Post();
    // Only the id was set. The name stays NULL, since there was no record to copy from.
    EXPECT_EQ(Query(Database(), "SELECT id, name FROM t"), (std::vector<std::string>{"1 | NULL"}));
}

// ---------------------------------------------------------------------------
// Provider support

TEST_P(ProviderTest, ProviderConstants) {
    // The table is never opened: these answers do not depend on a cursor.
    TTable t(&Session(), Session().SessionName());
    EXPECT_TRUE(t.PSIsSQLSupported());
    EXPECT_FALSE(t.PSIsSQLBased());
    EXPECT_EQ(t.PSGetQuoteChar(), "\"");
}

TEST_P(ProviderTest, Transactions) {
    // PSStartTransaction takes the provider's use of the database and PSEndTransaction gives it
    // back, whether its argument commits (true) or rolls back (false).
    auto t = OpenT();
    TORXDatabase& database = Database();
    EXPECT_FALSE(t->PSInTransaction());
    t->PSStartTransaction();
    EXPECT_TRUE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    EXPECT_TRUE(t->PSInTransaction());
    // The transaction belongs to the database, so statements run directly on it, like the insert
    // below, are part of it.
    EXPECT_TRUE(database.InTransaction());
    Execute(database, "INSERT INTO t (id, name) VALUES (11, 'Kept')");
    t->PSEndTransaction(true);
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    EXPECT_FALSE(t->PSInTransaction());

    t->PSStartTransaction();
    Execute(database, "INSERT INTO t (id, name) VALUES (12, 'Dropped')");
    t->PSEndTransaction(false);
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    EXPECT_FALSE(database.InTransaction());
    // The condition leaves out the ten rows of SetUp. Kept was committed and Dropped rolled back.
    EXPECT_EQ(Query(database, "SELECT name FROM t WHERE id > 10"), (std::vector<std::string>{"Kept"}));

    // A running transaction refuses a second start, and use 5 goes back.
    database.StartTransaction(std::vector<TORXVariant>{});
    // A transaction started on the database itself counts too, not just one started through this
    // dataset.
    EXPECT_TRUE(t->PSInTransaction());
    EXPECT_EQ(Raised([&] { t->PSStartTransaction(); }).text, "Database 'T' already has an active transaction");
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    // Ends the transaction, so that the next check meets a database without one.
    database.Rollback();

    // Ending without a transaction raises and holds no use.
    EXPECT_EQ(Raised([&] { t->PSEndTransaction(true); }).text, "Database 'T' has no active transaction");
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));

    // Unknown names answer False without an error.
    TTable other(&Session(), "NoSuchSession");
    EXPECT_FALSE(other.PSInTransaction());
    TTable elsewhere(&Session(), Session().SessionName());
    elsewhere.SetDatabaseName("NoSuchDatabase");
    EXPECT_FALSE(elsewhere.PSInTransaction());
}

TEST_P(ProviderTest, ExecuteStatement) {
    auto t = OpenT();
    Params params;
    // Left without a direction, the value would not be sent as an input; the call sets such
    // parameters to ptInput, in the caller's own list.
    params.CreateParam(ftInteger, "n", ptUnknown).SetValue(std::int32_t{3});
    // The result is the number of rows changed: ids 1, 2 and 3.
    EXPECT_EQ(t->PSExecuteStatement("UPDATE t SET name = 'x' WHERE id <= :n", params), 3);
    EXPECT_EQ(params[0].GetParamType(), ptInput);
    EXPECT_EQ(Query(Database(), "SELECT COUNT(*) FROM t WHERE name = 'x'"), (std::vector<std::string>{"3"}));
    // A use not held before is given back; one held before stays.
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    t->PSStartTransaction();
    Params none;
    EXPECT_EQ(t->PSExecuteStatement("DELETE FROM t WHERE id = 10", none), 1);
    // The transaction holds this use. Giving it back after the statement would take it from the
    // transaction while it still runs.
    EXPECT_TRUE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
    // Rolling back brings row 10 back, which the range query below expects.
    t->PSEndTransaction(false);
    // An error passes on and gives the use back.
    EXPECT_TRUE(Raised([&] { t->PSExecuteStatement("UPDATE nosuch SET a = 1", none); }).raised);
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));

    // Asked for a result set: an open query the caller frees.
    std::unique_ptr<DataSet> result;
    Params range;
    range.CreateParam(ftInteger, "low", ptUnknown).SetValue(std::int32_t{8});
    t->PSExecuteStatement("SELECT id, name FROM t WHERE id >= :low ORDER BY id", range, &result);
    // The result arrives as a plain DataSet. The cast and the two ASSERT checks come before the
    // loop, which could not run on a null or closed query.
    auto* query = dynamic_cast<TORXQuery*>(result.get());
    ASSERT_NE(query, nullptr);
    ASSERT_TRUE(query->Active());
    std::vector<std::int32_t> ids;
    for (query->First(); !query->Eof(); query->Next()) ids.push_back(Id(*query));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{8, 9, 10}));
    result.reset();
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseProvider));
}

TEST_P(ProviderTest, UpdateRecord) {
    // The return value says whether the handler applied the change: true for uaApplied, false for
    // uaFail or without a handler.
    auto t = OpenT();
    auto delta = OpenT();
    EXPECT_FALSE(t->PSUpdateRecord(ukModify, *delta));
    std::vector<std::pair<DataSet*, UpdateKind>> calls;
    // Captured by reference, so changing it between the calls changes what the same handler
    // answers.
    UpdateAction answer = uaFail;
    t->OnUpdateRecord = [&](DataSet& d, UpdateKind kind, UpdateAction& action) {
        // The action arrives as uaFail, so a handler that does not touch it reports the record as
        // not applied.
        EXPECT_EQ(action, uaFail);
        calls.emplace_back(&d, kind);
        action = answer;
    };
    EXPECT_FALSE(t->PSUpdateRecord(ukInsert, *delta));
    answer = uaApplied;
    EXPECT_TRUE(t->PSUpdateRecord(ukDelete, *delta));
    ASSERT_EQ(calls.size(), 2u);
    // The handler is given the dataset with the change, not the one it is attached to.
    EXPECT_EQ(calls[0].first, delta.get());
    EXPECT_EQ(calls[0].second, ukInsert);
    EXPECT_EQ(calls[1].second, ukDelete);
}

TEST_P(ProviderTest, UpdateException) {
    auto t = OpenT();
    // Only its code 300 is carried over, as PreviousError of the new error.
    const UpdateError previous("locked", "", 300, 0);
    // An engine error as the engine raises it and as the components do.
    const EORXException engine(1004, "Invalid value");
    std::unique_ptr<UpdateError> error = t->PSGetUpdateException(std::make_exception_ptr(engine), &previous);
    // The message is the error's own message, as it is shown: with the
    // engine's prefix (the raw text stays apart in the original error).
    EXPECT_STREQ(error->what(), "HalvoDB Error #1004 Invalid value");
    EXPECT_EQ(error->ErrorCode(), 1004);
    EXPECT_EQ(error->PreviousError(), 300);
    EXPECT_EQ(error->Context(), "");
    // The converted form gives the same text and code as the raw one, without a second prefix.
    // With a null previous error, PreviousError is 0.
    error = t->PSGetUpdateException(std::make_exception_ptr(EORXError(engine)), nullptr);
    EXPECT_STREQ(error->what(), "HalvoDB Error #1004 Invalid value");
    EXPECT_EQ(error->ErrorCode(), 1004);
    EXPECT_EQ(error->PreviousError(), 0);
    // A real refusal of the engine.
    const TRaised duplicate = Raised([&] { Execute(Database(), "INSERT INTO t (id) VALUES (1)"); });
    // The code and text of this refusal serve as the expected values below, so the test does not
    // depend on the number of the duplicate key error.
    ASSERT_TRUE(duplicate.raised);
    try {
        t->Insert();
        t->FieldByName("id").SetAsInteger(1);
        t->Post();
        // FAIL records the failure and returns; it does not throw, so the catch below does not
        // hide it.
        FAIL() << "a duplicate key posted";
    } catch (...) {
        // The exception can be fetched only inside the handler; after it, current_exception would
        // be null.
        error = t->PSGetUpdateException(std::current_exception(), &previous);
    }
    EXPECT_EQ(error->ErrorCode(), duplicate.code);
    // The text caught by Raised is the raw one, so the prefix is added here before comparing.
    EXPECT_EQ(error->what(), "HalvoDB Error #" + std::to_string(duplicate.code) + " " + duplicate.text);
    EXPECT_EQ(error->PreviousError(), 300);
    // The failed Post left the insert pending, so it is dropped here.
    t->Cancel();
    // Any other error gets code 0.
    error = t->PSGetUpdateException(std::make_exception_ptr(std::runtime_error("plain")), &previous);
    EXPECT_STREQ(error->what(), "plain");
    EXPECT_EQ(error->ErrorCode(), 0);
    EXPECT_EQ(error->PreviousError(), 300);
}

TEST_P(ProviderTest, ResetRefreshesTheCursor) {
    // The first reset finds nothing changed and must do no harm. The update then bypasses the open
    // cursor, and the second reset makes the dataset show it.
    auto t = OpenT();
    t->PSReset();
    Execute(Database(), "UPDATE t SET name = 'Changed' WHERE id = 1");
    t->PSReset();
    t->First();
    EXPECT_EQ(t->FieldByName("name").AsString(), "Changed");
    t->Close();
    // On a closed dataset there is no cursor to refresh, and the call must pass without an error.
    EXPECT_NO_THROW(t->PSReset());
}

// The TEST_P bodies above run only through this instantiation, once for each parameter it
// supplies.
INSTANTIATE_COMPS_TEST(ProviderTest);

}  // namespace halvo::testing
