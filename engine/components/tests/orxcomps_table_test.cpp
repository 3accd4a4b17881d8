// The table component in both modes, on t (ID primary key, Name with the
// descending case-insensitive index ByName; IDs 1 to 25 named n01 to n25),
// customers (id primary key; 1 to 3) and orders (id primary key, cust with
// the index ByCust; customer 1 has orders 1 and 2, customer 2 orders 3 to
// 5, customer 3 none): table names, index definitions, the active index,
// ranges, master-detail, circular links and access modes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comps_fixture.h"
#include "dbfw_params.h"
#include "orxcomps_error.h"
#include "orxcomps_table.h"
#include "orxcursor.h"

namespace halvo::testing {
namespace {

// Opens table components on a small filled database and checks them by what a program can read
// back: field values, the cursor's active index, and the code or text of raised errors. Each test
// calls MakeTables first, because it opens the database and creates the rows the expected numbers
// rest on. It then gets closed tables from Table or TableOf and sets their properties before or
// after Open, depending on the case. Column walks a table from the first row to the end, so one
// comparison covers both the order and the number of rows.
class TableTest : public CompsTest {
protected:
    // Opens the database "T" of the main session and fills the tables.
    TORXDatabase& MakeTables() {
        TORXSession& s = Session();
        TORXDatabase& database = DatabaseOf(s);
        database.Open();
        // t is only indexed and filled here, not created, so it has to exist already and hold none
        // of the IDs 1 to 25.
        Execute(database, "CREATE INDEX ByName ON t (Name COLLATE ANSI_CI DESC)");
        for (int i = 1; i <= 25; ++i) {
            const std::string id = std::to_string(i);
            // The zero padding makes text order equal number order. Without it 'n10' would sort
            // before 'n2', and ByName would not run from ID 25 down to 1.
            Execute(database, "INSERT INTO t (ID, Name) VALUES (" + id + ", 'n" + (i < 10 ? "0" : "") + id + "')");
        }
        Execute(database, "CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(20))");
        Execute(database, "CREATE TABLE orders (id INTEGER PRIMARY KEY, cust INTEGER)");
        Execute(database, "CREATE INDEX ByCust ON orders (cust)");
        for (int i = 1; i <= 3; ++i)
            Execute(database, "INSERT INTO customers (id, name) VALUES (" + std::to_string(i) + ", 'c')");
        // Indexed by i - 1: order 3 takes custOf[2], customer 2. Customer 3 is left out on purpose
        // of the empty detail case.
        const int custOf[] = {1, 1, 2, 2, 2};
        for (int i = 1; i <= 5; ++i)
            Execute(database, "INSERT INTO orders (id, cust) VALUES (" + std::to_string(i) + ", " +
                                  std::to_string(custOf[i - 1]) + ")");
        return database;
    }

public:
    // A table of the main session on the database "T" (not open).
    std::unique_ptr<TORXTable> Table(const std::string& name) { return TableOf(Session(), name); }
    // The session is a parameter so that a second session can open the same table, as the
    // exclusive test needs. Nothing is opened here, so a bad table name shows only at Open.
    static std::unique_ptr<TORXTable> TableOf(TORXSession& session, const std::string& name) {
        auto table = std::make_unique<TORXTable>(&session);
        table->SetSessionName(session.SessionName());
        table->SetDatabaseName("T");
        table->SetTableName(name);
        return table;
    }

protected:
    // The values of the field from the first row to the end.
    static std::vector<std::string> Column(TORXTable& table, const std::string& field) {
        std::vector<std::string> values;
        // Starts at First, so the current row does not matter, but leaves the table at its end; a
        // test that goes on from a certain row has to move there again. An empty table or range
        // gives an empty vector.
        for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
        return values;
    }
};

using Texts = std::vector<std::string>;

// orders (by cust) as the detail of customers (by id), both closed.
struct TMasterDetail {
    std::unique_ptr<TORXTable> customers;
    std::unique_ptr<TORXTable> orders;
    // The detail table keeps this member's address, so the struct has to stay where it was built.
    // Members are destroyed in reverse order, so the master table still exists when the source
    // pointing at it goes.
    dbfw::DataSource source;
    template <class Test>
    explicit TMasterDetail(Test& test) : customers(test.Table("customers")), orders(test.Table("orders")) {
        source.SetDataSet(customers.get());
        orders->SetIndexFieldNames("cust");
        orders->SetMasterSource(&source);
        // Master fields and the detail's index fields pair up by position: the customer's id
        // restricts cust, the first field of the index chosen above.
        orders->SetMasterFields("id");
    }
};

}  // namespace

// The part before the dot is the schema, and a plain name finds the test's own table. An empty
// name must fail in Open and in InitFieldDefs alike, leaving the table closed and no database in
// use.
TEST_P(TableTest, NamesSplitIntoSchemaAndTable) {
    MakeTables();
    auto tables = Table("Information.Tables");
    tables->Open();
    const Texts names = Column(*tables, "Name");
    EXPECT_NE(std::find(names.begin(), names.end(), "customers"), names.end());
    auto t = Table("t");
    t->Open();
    // n01 first means primary key order; through ByName the first row would be n25.
    EXPECT_EQ(t->FieldByName("Name").AsString(), "n01");
    auto unnamed = Table("");
    EXPECT_EQ(Raised([&] { unnamed->Open(); }).text, "Missing table name");
    EXPECT_FALSE(unnamed->Active());
    EXPECT_EQ(Raised([&] { unnamed->InitFieldDefs(); }).text, "Missing table name");
    EXPECT_FALSE(unnamed->UsesDatabase(TORXDBDataSet::kUseFieldDefs));
    EXPECT_EQ(unnamed->Database(), nullptr);
    EXPECT_EQ(Raised([&] { t->SetTableName("customers"); }).text, "Cannot perform this operation on an open dataset");
}

TEST_P(TableTest, IndexDefinitionsShowTheTablesIndexes) {
    TORXDatabase& database = MakeTables();
    // u brings together a primary key, a unique column and, with the next statement, a text index,
    // so that the list below shows which of them become definitions.
    Execute(database, "CREATE TABLE u (k INTEGER PRIMARY KEY, code INTEGER UNIQUE, w CLOB)");
    Execute(database, "CREATE TEXT INDEX tx ON u (w)");
    // Read while closed, through a temporary cursor.
    auto t = Table("t");
    t->UpdateIndexDefs();
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseIndexDefs));
    EXPECT_FALSE(t->UsesDatabase(TORXDBDataSet::kUseFieldDefs));
    // InitFieldDefs was not called: the definitions of ID and Name have to be there after
    // UpdateIndexDefs alone.
    EXPECT_EQ(t->GetFieldDefs().Count(), 2);
    dbfw::IndexDefs& defs = t->IndexDefs();
    ASSERT_EQ(defs.Count(), 2);
    const dbfw::IndexDef* primary = defs.GetIndexForFields("ID", false);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->Options(), dbfw::ixPrimary);
    EXPECT_EQ(primary->DescFields(), "");
    const dbfw::IndexDef* byName = defs.Find("ByName");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->Fields(), "Name");
    EXPECT_EQ(byName->DescFields(), "Name");
    EXPECT_EQ(byName->CaseInsFields(), "Name");
    // DESC and the case-insensitive collation come back as the field lists checked above, not as
    // option bits, so a plain index has options 0.
    EXPECT_EQ(byName->Options(), 0u);

    auto u = Table("u");
    u->Open();
    u->UpdateIndexDefs();
    Texts seen;
    for (std::int32_t i = 0; i < u->IndexDefs().Count(); ++i) {
        const dbfw::IndexDef& def = u->IndexDefs()[i];
        // Joins the fields with the option bits, so one comparison covers both: the primary key on
        // k is expected as "k:1" and the UNIQUE column as "code:2".
        seen.push_back(def.Fields() + ":" + std::to_string(def.Options()));
    }
    // No text index, no hidden index.
    EXPECT_EQ(seen, (Texts{"k:1", "code:2"}));
}

TEST_P(TableTest, StoreDefsFollowsTheProgramsChangesOfTheDefinitions) {
    MakeTables();
    const std::vector<std::pair<const char*, std::function<void(TORXTable&)>>> changes = {
        {"a field definition added", [](TORXTable& t) { t.GetFieldDefs().Add("Extra", dbfw::ftInteger); }},
        {"the field definitions cleared", [](TORXTable& t) { t.GetFieldDefs().Clear(); }},
        {"an index definition added", [](TORXTable& t) { t.IndexDefs().Add(dbfw::IndexDef("X", "ID", 0)); }},
        {"the index definitions given", [](TORXTable& t) { t.SetIndexDefs(dbfw::IndexDefs()); }},
    };
    for (const auto& [what, change] : changes) {
        // A new table for each change; otherwise a flag set by one change could hide that the next
        // one sets nothing.
        auto t = Table("t");
        // Reading the definitions from the table changes nothing to keep.
        t->InitFieldDefs();
        t->UpdateIndexDefs();
        t->SetIndexFieldNames("name");
        t->Open();
        t->Close();
        EXPECT_FALSE(t->StoreDefs()) << what;
        change(*t);
        EXPECT_TRUE(t->StoreDefs()) << what;
    }
}

// Changing the name on an open table switches the cursor's order at once while the current record
// stays, which the moves after each switch make visible.
TEST_P(TableTest, IndexNameSelectsTheCursorsIndex) {
    MakeTables();
    auto t = Table("t");
    t->SetIndexName("ByName");
    t->Open();
    EXPECT_EQ(t->FieldByName("Name").AsString(), "n25");
    // Three rows on from n25 in descending order is n22, the record the later steps must keep.
    t->MoveBy(3);
    EXPECT_EQ(t->Cursor()->ActiveIndexName(), "ByName");
    // Another letter case keeps the cursor's index and the record.
    t->SetIndexName("BYNAME");
    EXPECT_EQ(t->IndexName(), "BYNAME");
    EXPECT_EQ(t->Cursor()->ActiveIndexName(), "ByName");
    EXPECT_EQ(t->FieldByName("Name").AsString(), "n22");
    // No name: the primary key, the record kept.
    t->SetIndexName("");
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 22);
    t->Next();
    // The step tells the two orders apart: after 22 the primary key gives 23, where ByName would
    // give 21.
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 23);
    EXPECT_EQ(Raised([&] { t->SetIndexName("NoSuchIndex"); }).code, 401);
}

TEST_P(TableTest, IndexFieldNamesFindTheIndexByItsFields) {
    MakeTables();
    auto t = Table("t");
    t->Open();
    t->SetIndexFieldNames("name");
    EXPECT_EQ(t->Cursor()->ActiveIndexName(), "ByName");
    EXPECT_EQ(t->IndexFieldNames(), "name");
    // The index was chosen by its fields, so the name property stays empty although the cursor
    // runs on ByName.
    EXPECT_EQ(t->IndexName(), "");
    EXPECT_EQ(t->IndexFieldCount(), 1);
    // Compares addresses: the index field must be the table's own field object, not a copy of it.
    EXPECT_EQ(&t->IndexFields(0), &t->FieldByName("Name"));
    EXPECT_TRUE(t->IsIndexField(t->FieldByName("Name")));
    EXPECT_FALSE(t->IsIndexField(t->FieldByName("ID")));
    EXPECT_EQ(Column(*t, "ID").front(), "25");
    EXPECT_EQ(Raised([&] { t->SetIndexFieldNames("amount"); }).text, "No index for the fields 'amount'");
    // A refused change must leave both the property and the cursor's index as they were.
    EXPECT_EQ(t->IndexFieldNames(), "name");
    EXPECT_EQ(t->Cursor()->ActiveIndexName(), "ByName");
    // Resolved at the open as well.
    t->Close();
    // On a closed table the setter takes any field list without an error; the search for a
    // matching index waits until Open.
    t->SetIndexFieldNames("amount");
    EXPECT_EQ(Raised([&] { t->Open(); }).text, "No index for the fields 'amount'");
    EXPECT_FALSE(t->Active());
    t->SetIndexFieldNames("Name");
    t->Open();
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 25);
}

TEST_P(TableTest, RangesRestrictTheActiveIndex) {
    MakeTables();
    auto t = Table("t");
    t->Open();
    // After SetRangeStart and SetRangeEnd the assignments go to the bounds of the range, not to
    // the record. Nothing is restricted until ApplyRange, so it comes last.
    auto setRange = [&](int from, int to) {
        t->SetRangeStart();
        t->FieldByName("ID").SetAsInteger(from);
        t->SetRangeEnd();
        t->FieldByName("ID").SetAsInteger(to);
        t->ApplyRange();
    };
    t->MoveBy(4);
    setRange(10, 20);
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 10);
    // Both bounds belong to the range: 10 to 20 gives 11 rows.
    EXPECT_EQ(Column(*t, "ID").size(), 11u);
    t->First();
    t->MoveBy(2);
    // The same range again does not move.
    setRange(10, 20);
    // First went to 10 and MoveBy(2) to 12; a range applied anew would have put the table back on
    // 10.
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 12);
    // Cancelling a key edit keeps the range edited before.
    t->SetRangeStart();
    t->FieldByName("ID").SetAsInteger(1);
    t->Cancel();
    EXPECT_EQ(t->State(), dbfw::dsBrowse);
    t->ApplyRange();
    // Had the cancelled 1 been kept, the range would now be 1 to 20, a different one, and applying
    // it would have moved the table to its first row.
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 12);
    t->CancelRange();
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 12);
    EXPECT_EQ(Column(*t, "ID").size(), 25u);
    EXPECT_EQ(Raised([&] { t->IndexFields(5); }).text, "Field index out of range");
    // On the name index the range compares ignoring case.
    t->SetIndexName("ByName");
    t->SetRangeStart();
    // The index descends, so the start bound is the larger name: from N12 down to n10 come the IDs
    // 12, 11 and 10.
    t->FieldByName("Name").SetAsString("N12");
    t->SetRangeEnd();
    t->FieldByName("Name").SetAsString("n10");
    t->ApplyRange();
    EXPECT_EQ(Column(*t, "ID"), (Texts{"12", "11", "10"}));
}

// Moving customers has to change the range of orders with no call on orders itself; Column moves
// only the detail, so the master's row stays put between the checks.
TEST_P(TableTest, MasterDetailFollowsTheMaster) {
    MakeTables();
    TMasterDetail link(*this);
    TORXTable* customers = link.customers.get();
    TORXTable* orders = link.orders.get();
    customers->Open();
    orders->Open();
    EXPECT_EQ(Column(*orders, "id"), (Texts{"1", "2"}));
    customers->Next();
    EXPECT_EQ(Column(*orders, "id"), (Texts{"3", "4", "5"}));
    // The same master values neither reapply the range nor move.
    orders->First();
    // Puts orders on its second row, ID 4, so that a range applied again would show as a jump back
    // to 3.
    orders->Next();
    std::int32_t scrolls = 0;
    orders->AfterScroll = [&](dbfw::DataSet&) { ++scrolls; };
    customers->Refresh();
    customers->Edit();
    customers->Cancel();
    EXPECT_EQ(orders->FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(scrolls, 0);
    // The handler refers to the local counter, which goes out of scope before link and its tables
    // do.
    orders->AfterScroll = nullptr;
    customers->Next();
    EXPECT_TRUE(orders->IsEmpty());
    // A new detail row has the master's key before OnNewRecord.
    std::int32_t seen = 0;
    orders->OnNewRecord = [&](dbfw::DataSet& d) { seen = d.FieldByName("cust").AsInteger(); };
    orders->Insert();
    // customers stands on its third row, so the new order gets cust 3 without the program setting
    // it.
    EXPECT_EQ(seen, 3);
    orders->FieldByName("id").SetAsInteger(6);
    orders->Post();
    EXPECT_EQ(Column(*orders, "id"), (Texts{"6"}));
    // Without the master every row shows.
    customers->Close();
    // The five orders of MakeTables and the one posted above.
    EXPECT_EQ(Column(*orders, "id").size(), 6u);
}

TEST_P(TableTest, FilterStateTakesTheMasterAlong) {
    MakeTables();
    TMasterDetail link(*this);
    TORXTable* customers = link.customers.get();
    TORXTable* orders = link.orders.get();
    customers->Open();
    orders->Open();
    // Saved before ClearFilters, which drops the master link with the filters; the five rows below
    // show the detail unrestricted.
    orders->SaveFilterState();
    orders->ClearFilters();
    EXPECT_EQ(orders->MasterSource(), nullptr);
    EXPECT_EQ(Column(*orders, "id").size(), 5u);
    orders->RestoreFilterState();
    EXPECT_EQ(orders->MasterSource(), &link.source);
    EXPECT_EQ(orders->MasterFields(), "id");
    // customers has not moved from its first row, so the restored link gives the orders of
    // customer 1 again.
    EXPECT_EQ(Column(*orders, "id"), (Texts{"1", "2"}));
}

TEST_P(TableTest, CircularLinksAreRefused) {
    MakeTables();
    auto a = Table("t");
    auto b = Table("customers");
    auto c = Table("orders");
    dbfw::DataSource sa, sb, sc;
    sa.SetDataSet(a.get());
    sb.SetDataSet(b.get());
    sc.SetDataSet(c.get());
    // b now follows a. Letting a follow b would close a loop of two, and it must be refused even
    // though no table is open.
    b->SetMasterSource(&sa);
    EXPECT_EQ(Raised([&] { a->SetMasterSource(&sb); }).text, "Circular data links are not allowed");
    c->SetMasterSource(&sb);
    // Here the loop runs over three tables, a to c to b and back to a, so the check has to follow
    // the whole chain of masters and not just the nearest one.
    EXPECT_EQ(Raised([&] { a->SetMasterSource(&sc); }).text, "Circular data links are not allowed");
    EXPECT_EQ(a->MasterSource(), nullptr);
}

TEST_P(TableTest, ReadOnlyTablesRefuseEditsAndCloseUnlocked) {
    MakeTables();
    auto readOnly = Table("t");
    readOnly->SetReadOnly(true);
    readOnly->Open();
    EXPECT_TRUE(readOnly->ReadOnly());
    EXPECT_EQ(Raised([&] { readOnly->Edit(); }).text, "Cannot perform this operation on a read-only dataset");
    // The property is fixed while the table is open; the refusal here is about the open state, not
    // about the table being read-only.
    EXPECT_EQ(Raised([&] { readOnly->SetReadOnly(false); }).text, "Cannot perform this operation on an open dataset");
    // Closed, the table is free for an exclusive open of the same session.
    readOnly->Close();
    auto exclusive = Table("t");
    exclusive->SetExclusive(true);
    exclusive->Open();
    EXPECT_TRUE(exclusive->Active());
}

TEST_P(TableTest, ExclusiveTablesKeepOtherSessionsOut) {
    MakeTables();
    auto mine = Table("t");
    mine->SetExclusive(true);
    mine->Open();
    TORXSession& second = SecondSession();
    DatabaseOf(second).Open();
    auto theirs = TableOf(second, "t");
    const TRaised raised = Raised([&] { theirs->Open(); });
    // The text is streamed out so that a failure with another code shows which error was raised.
    EXPECT_EQ(raised.code, 300) << raised.text;
    EXPECT_FALSE(theirs->Active());
    mine->Close();
    // The same object is opened again: its failed attempt must leave nothing behind that hinders a
    // later open once the exclusive table is closed.
    theirs->Open();
    EXPECT_TRUE(theirs->Active());
}

// --- provider operations ---

TEST_P(TableTest, ProviderParamsSetTheRange) {
    MakeTables();
    auto t = Table("t");
    dbfw::Params params;
    params.CreateParam(dbfw::ftInteger, "id", dbfw::ptInput).SetValue(TORXVariant(std::int32_t{10}));
    // t is still closed: setting the parameters opens it. The parameter "id" finds the field ID in
    // another letter case, and its value serves as both ends of the range, hence one row.
    t->PSSetParams(params);
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(Column(*t, "ID"), (Texts{"10"}));
    // No items: the range goes.
    t->PSSetParams(dbfw::Params());
    EXPECT_EQ(Column(*t, "ID").size(), 25u);

    auto orders = Table("orders");
    orders->SetIndexFieldNames("cust");
    dbfw::Params unnamed;
    // Without a name the parameter goes to the index field at its position, here cust, so the
    // value 2 selects the orders of customer 2.
    unnamed.CreateParam(dbfw::ftInteger, "", dbfw::ptInput).SetValue(TORXVariant(std::int32_t{2}));
    orders->PSSetParams(unnamed);
    EXPECT_EQ(Column(*orders, "id"), (Texts{"3", "4", "5"}));
}

TEST_P(TableTest, ProviderOrderKeysAndName) {
    TORXDatabase& database = MakeTables();
    auto t = Table("t");
    t->Open();
    std::unique_ptr<dbfw::IndexDef> order = t->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields(), "ID");
    EXPECT_EQ(order->Options(), dbfw::ixPrimary);
    t->SetIndexFieldNames("name");
    order = t->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Name(), "ByName");
    // A copy: changing it leaves the table's definition alone.
    order->SetFields("x");
    EXPECT_EQ(t->IndexDefs().Find("ByName")->Fields(), "Name");
    ASSERT_NE(t->PSGetIndexDefs(dbfw::ixPrimary), nullptr);
    EXPECT_EQ(t->PSGetIndexDefs(dbfw::ixPrimary)->Count(), 1);
    EXPECT_EQ(t->PSGetIndexDefs(0)->Count(), 2);
    // t has a primary key but no unique index, and the answer is empty; k below has a UNIQUE
    // column and answers "code". The primary key alone does not count here.
    EXPECT_EQ(t->PSGetKeyFields(), "");
    // Closed for the calls at the end: PSSetCommandText changes the table name, which an open
    // table refuses.
    t->Close();
    Execute(database, "CREATE TABLE k (id INTEGER PRIMARY KEY, code INTEGER UNIQUE)");
    auto k = Table("k");
    k->Open();
    EXPECT_EQ(k->PSGetKeyFields(), "code");

    EXPECT_EQ(t->PSGetTableName(), "t");
    // An empty text is ignored and the name stays "t".
    t->PSSetCommandText("");
    EXPECT_EQ(t->TableName(), "t");
    t->PSSetCommandText("customers");
    EXPECT_EQ(t->PSGetTableName(), "customers");
}

TEST_P(TableTest, DetailLinkFieldsPairTheMasterWithTheIndex) {
    MakeTables();
    TMasterDetail link(*this);
    TORXTable* customers = link.customers.get();
    TORXTable* orders = link.orders.get();
    // Each list starts with one null entry, so that the call on closed tables has to clear them
    // and not merely add nothing.
    std::vector<dbfw::Field*> master{nullptr}, detail{nullptr};
    orders->GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty());
    EXPECT_TRUE(detail.empty());
    customers->Open();
    orders->Open();
    orders->GetDetailLinkFields(master, detail);
    ASSERT_EQ(master.size(), 1u);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(master[0], &customers->FieldByName("id"));
    EXPECT_EQ(detail[0], &orders->FieldByName("cust"));
}

// TEST_P only defines the test bodies; they run for the parameters that this instantiation
// supplies.
INSTANTIATE_COMPS_TEST(TableTest);

}  // namespace halvo::testing
