// Catalog expressions: the parse flags of each kind of stored SQL, column
// expressions outside a catalog, binding errors as compile errors, the
// modified rule of text changes, and the rename of a routine's own name.
#include "orxconfig_expr.h"

#include <gtest/gtest.h>

#include <functional>

#include "catalog_table_fixture.h"
#include "orxconfig_routine.h"
#include "orxconfig_stream.h"
#include "orxtype.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TTableFixture;

// A procedure, function or job as its body expression sees it.
class TTestRoutine : public TORXCatalogObject, public TORXRoutineOwner {
public:
    // Whether the owner is a function and which format version defined it are fixed at
    // construction, and the overrides hand them to the body expression. The remaining overrides
    // count or record the notifications for the tests to read.
    TTestRoutine(TORXConfig* configuration, TORXCatalog* catalog, bool function,
                 std::int64_t version)
        : TORXCatalogObject(configuration, catalog), function_(function), version_(version) {}
    bool IsFunctionRoutine() const override { return function_; }
    std::int64_t GetDefinitionVersion() const override { return version_; }
    void RoutineReferencesPrepared() override { ++prepared; }
    void RoutineReferencesReleased() override { ++released; }
    void RoutineFunctionReferenced(TORXExprToken& call) override { calls.push_back(call.Name); }

    int prepared = 0;
    int released = 0;
    std::vector<std::string> calls;

private:
    bool function_;
    std::int64_t version_;
};

// The search goes depth first: the node itself, its left and right operands, then its list items.
// It returns the first match, or null if there is none. A null node is accepted, so missing
// operands need no check before the recursive call.
const TORXExprToken* FindNode(const TORXExprToken* node,
                              const std::function<bool(const TORXExprToken&)>& match) {
    if (node == nullptr) return nullptr;
    if (match(*node)) return node;
    for (const TORXExprToken* child : {node->Left(), node->Right()})
        if (const TORXExprToken* found = FindNode(child, match)) return found;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (const TORXExprToken* found = FindNode(node->Item(i), match)) return found;
    return nullptr;
}

// The message of the compile error Parse raises, empty when it parses.
std::string ParseError(TORXCompiledExpr& expr, const std::string& text) {
    // The text is replaced on each call, so one expression can be tried with several texts. Only
    // parsing is done here; names are not bound, and the tree object releases the parsed nodes
    // when it goes out of scope.
    expr.SetText(text);
    try {
        TORXTokenTree tree(expr.Parse());
    } catch (const EORXException& e) {
        return e.ErrorMessage();
    }
    return {};
}

TEST(CatalogExpr, EachKindParsesWithItsFlags) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtInteger);
    TORXCatalogExpr plain(&column);
    plain.SetCatalog(f.catalog.get());
    EXPECT_EQ(ParseError(plain, "C + 1"), "");
    EXPECT_NE(ParseError(plain, "COUNT(C)"), "");  // no aggregates
    EXPECT_NE(ParseError(plain, "?"), "");         // no dynamic parameters

    TORXCatalogStatement statement(&column);
    statement.SetCatalog(f.catalog.get());
    // The same catalog and column now accept a whole SELECT, but the parameter marker is still
    // refused.
    EXPECT_EQ(ParseError(statement, "SELECT C FROM T"), "");
    EXPECT_NE(ParseError(statement, "SELECT C FROM T WHERE C = ?"), "");

    TORXComputedColumnExpr computed(&column);
    TORXGeneratedColumnExpr generated(&column);
    computed.SetCatalog(f.catalog.get());
    generated.SetCatalog(f.catalog.get());
    // Stored functions are refused in computed columns only.
    EXPECT_NE(ParseError(computed, "Twice(C)"), "");
    // No function named Twice is created in this test. The text is accepted because parsing looks
    // at the form of the call and does not search for the function.
    EXPECT_EQ(ParseError(generated, "Twice(C)"), "");
    EXPECT_EQ(computed.GetObjectTypeName(), "computed column expression");
    EXPECT_EQ(generated.GetObjectTypeName(), "generated column expression");
}

TEST(CatalogExpr, RoutinesParseAsTheirOwnerAsks) {
    TTableFixture f;
    const std::string procedureText =
        "PROCEDURE P () BEGIN START TRANSACTION ON TABLES Items; END";
    // In a routine defined under format 2.3 the bare table name after ON TABLES is parsed as a
    // constant, while from 2.4 on it is not. The owner is built anew for each version, since the
    // body asks it which rule to use.
    auto legacyConstant = [&](std::int64_t version) {
        TTestRoutine owner(&f.config, f.catalog.get(), false, version);
        TORXProcedureRoutine body(&owner);
        body.SetCatalog(f.catalog.get());
        body.SetText(procedureText);
        TORXTokenTree tree(body.Parse());
        return FindNode(tree.get(), [](const TORXExprToken& n) {
                   return n.Kind == tkConstant && n.Text == "Items";
               }) != nullptr;
    };
    EXPECT_TRUE(legacyConstant(FormatVersion(2, 3)));
    EXPECT_FALSE(legacyConstant(FormatVersion(2, 4)));

    TTestRoutine function(&f.config, f.catalog.get(), true, kEngineFormatVersion);
    TORXFunctionRoutine functionBody(&function);
    functionBody.SetCatalog(f.catalog.get());
    EXPECT_EQ(ParseError(functionBody, "FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END"), "");
    EXPECT_EQ(functionBody.GetObjectTypeName(), "function");
    TTestRoutine procedure(&f.config, f.catalog.get(), false, kEngineFormatVersion);
    TORXProcedureRoutine procedureBody(&procedure);
    procedureBody.SetCatalog(f.catalog.get());
    // The text that the function body accepted is refused by the procedure body, so the kind of
    // routine must match its opening keyword.
    EXPECT_NE(ParseError(procedureBody, "FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END"), "");

    TTestRoutine job(&f.config, f.catalog.get(), false, FormatVersion(2, 3));
    TORXJobRoutine jobBody(&job);
    jobBody.SetCatalog(f.catalog.get());
    jobBody.SetText("JOB Nightly BEGIN START TRANSACTION ON TABLES Items; END");
    TORXTokenTree tree(jobBody.Parse());
    // The job comes from format 2.3 and follows the older rule as well. Its text has no literal,
    // so any constant in the tree stands for the table name.
    EXPECT_NE(FindNode(tree.get(), [](const TORXExprToken& n) { return n.Kind == tkConstant; }),
              nullptr);
    EXPECT_EQ(jobBody.GetObjectTypeName(), "job");
}

TEST(ColumnExpr, OutsideACatalogNamesAreTheColumnsOfItsList) {
    TTableFixture f(false);
    f.Add("Id", dtInteger);
    f.Add("Name", dtChar, 10);
    TORXColumn& upper = f.Add("Upper", dtChar, 10);
    // The column is marked as computed before its expression is given a text, and Prepare then
    // parses the text and binds the names to the columns of the same list.
    upper.SetComputed(true);
    upper.ComputeExpr()->SetText("UPPER(Name)");
    upper.Prepare();
    const TORXExprToken* name = FindNode(upper.ComputeExpr()->Root(), [](const TORXExprToken& n) {
        return n.Kind == tkColumnReference;
    });
    ASSERT_NE(name, nullptr);
    // Ordinals count from 0 in list order: Id is 0, Name 1 and Upper 2. The type and length on the
    // node are those of the Name column.
    EXPECT_EQ(name->Ordinal, 1);
    EXPECT_EQ(name->DataType, dtChar);
    EXPECT_EQ(name->Length, 10);
    EXPECT_EQ(upper.ComputeExpr()->GetDefaultSchemaName(name), "Default");
    // Outside a catalog the schema name falls back to "Default" but no table name is given; the
    // same call inside a catalog returns "T".
    EXPECT_EQ(upper.ComputeExpr()->GetDefaultTableName(name), "");
    ASSERT_EQ(upper.ReferencedColumns()->Count(), 1);
    EXPECT_EQ(upper.ReferencedColumns()->Column(0)->Name(), "Name");
}

TEST(ColumnExpr, AMissingColumnIsACompileError) {
    TTableFixture f(false);
    f.Add("Id", dtInteger);
    TORXColumn& total = f.Add("Total", dtInteger);
    total.SetComputed(true);
    // The position counts from 1 and points to the unknown name, not to the start of the
    // expression: "Id + " takes five characters, so Missing begins at column 6.
    total.ComputeExpr()->SetText("Id + Missing");
    EXPECT_EQ(ErrorOf([&] { total.Prepare(); }),
              std::make_pair(700, std::string("An error was found in the computed column "
                                              "expression at line 1 and column 6 (The column "
                                              "Missing does not exist in the table T)")));
}

TEST(ColumnExpr, ADefaultOutsideACatalogHasNoTreeAndCountsAsPrepared) {
    TTableFixture f(false);
    TORXColumn& column = f.Add("C", dtInteger);
    column.SetHasDefault(true);
    column.DefaultExpr()->SetText("42");
    column.Prepare();
    // Prepared does not imply a tree here. Code that reads the root of a default expression has to
    // allow for null when there is no catalog.
    EXPECT_TRUE(column.DefaultExpr()->Prepared());
    EXPECT_EQ(column.DefaultExpr()->Root(), nullptr);
}

TEST(ColumnExpr, InACatalogNamesBindThroughTheCatalog) {
    TTableFixture f;
    f.Add("Id", dtInteger);
    TORXColumn& next = f.Add("Next", dtInteger);
    next.SetHasDefault(true);
    next.DefaultExpr()->SetText("Id + 1");
    next.Prepare();
    // With a catalog the same kind of default does get a tree, and the columns it mentions are
    // collected in DefaultColumns, here only Id.
    ASSERT_NE(next.DefaultExpr()->Root(), nullptr);
    ASSERT_EQ(next.DefaultColumns()->Count(), 1);
    const TORXExprToken* id = FindNode(next.DefaultExpr()->Root(), [](const TORXExprToken& n) {
        return n.Kind == tkColumnReference;
    });
    EXPECT_EQ(next.DefaultExpr()->GetDefaultSchemaName(id), "Default");
    EXPECT_EQ(next.DefaultExpr()->GetDefaultTableName(id), "T");

    TORXCatalogStatement statement(&next);
    statement.SetCatalog(f.catalog.get());
    statement.SetText("SELECT Nope FROM T");
    EXPECT_EQ(ErrorOf([&] { statement.Prepare(); }),
              std::make_pair(700, std::string("An error was found in the statement at line 1 and "
                                              "column 8 (The column Nope does not exist in the "
                                              "table T)")));
    // The failed Prepare leaves the statement usable, and a new text is enough to start again. The
    // star is replaced during preparation by the columns of T in list order, and the built text
    // writes out ALL and the aliases.
    statement.SetText("SELECT * FROM T");
    statement.Prepare();
    EXPECT_EQ(statement.BuildText(nullptr, false, false, false),
              "SELECT ALL \"T\".\"Id\" AS \"Id\", \"T\".\"Next\" AS \"Next\" FROM \"T\"");
}

TEST(CatalogExpr, ATextChangeMarksTheCatalogOnceTheOwnerIsInAList) {
    TTableFixture f;
    auto column = f.NewColumn();
    column->SetName("C");
    column->SetDataType(dtInteger);
    column->SetComputed(true);
    f.catalog->SetModified(false);
    // The column is still held by the test and is in no list, so changing its expression does not
    // concern the catalog yet.
    column->ComputeExpr()->SetText("1");
    EXPECT_FALSE(f.catalog->Modified());
    TORXColumn* added = static_cast<TORXColumn*>(f.table.columns.Add(std::move(column)));
    // The flag is cleared again so that the check below sees only the effect of the text change,
    // not that of adding the column.
    f.catalog->SetModified(false);
    added->ComputeExpr()->SetText("2");
    EXPECT_TRUE(f.catalog->Modified());
}

TEST(CatalogExpr, UserRoutinesReportTheirCallsToTheOwner) {
    TTableFixture f;
    TTestRoutine owner(&f.config, f.catalog.get(), false, kEngineFormatVersion);
    TORXProcedureRoutine body(&owner);
    body.SetCatalog(f.catalog.get());
    body.SetText("PROCEDURE P () BEGIN DECLARE x INTEGER; SET x = ABS(1); END");
    // Preparing tells the owner once that the references are ready and reports the single call in
    // the text, ABS. Unprepare gives the matching release notice.
    body.Prepare();
    EXPECT_EQ(owner.prepared, 1);
    EXPECT_EQ(owner.calls.size(), 1u);
    body.Unprepare();
    EXPECT_EQ(owner.released, 1);
}

TEST(CatalogExpr, UsingAnotherDatabaseTakesAReadOfItsCatalog) {
    TTableFixture f;
    TORXCatalog other(&f.config);
    std::vector<std::string> events;
    // This handler translates a name into a catalog, ignoring case. An unknown name raises error
    // 401 and does not yield null.
    f.config.SetOnDatabaseCatalog([&](const std::string& name) -> TORXCatalog* {
        if (SameTextNoCase(name, "Other")) return &other;
        if (SameTextNoCase(name, "Home")) return f.catalog.get();
        RaiseEngineError(401, "The database " + name + " does not exist");
    });
    f.config.SetOnDatabaseReadBegin([&](const std::string& name) { events.push_back("+" + name); });
    f.config.SetOnDatabaseReadEnd([&](const std::string& name) { events.push_back("-" + name); });
    TORXColumn& column = f.Add("C", dtInteger);
    TORXCatalogStatement statement(&column);
    statement.SetCatalog(f.catalog.get());

    // The token is built by hand, so its line and column are chosen freely. They return in the
    // error at the end of the test.
    TORXExprToken database(tkDatabaseName, 0);
    database.Name = "Other";
    database.Line = 2;
    database.Column = 5;
    // Switching to another database does three things: it begins a read, makes that catalog the
    // current one and marks the token. The mark is what the matching EndUseDatabase clears.
    statement.UseDatabase(&database);
    EXPECT_EQ(statement.Catalog(), &other);
    EXPECT_TRUE(database.DatabaseReferenced);
    // The release walk starts from the home catalog.
    statement.UseDatabase(nullptr);
    EXPECT_EQ(statement.Catalog(), f.catalog.get());
    statement.EndUseDatabase(&database);
    EXPECT_FALSE(database.DatabaseReferenced);
    statement.RestoreHomeCatalog();

    // The database whose catalog is the current one is switched to without
    // a read.
    database.Name = "Home";
    statement.UseDatabase(&database);
    EXPECT_TRUE(database.DatabaseReferenced);
    statement.EndUseDatabase(&database);
    // Only the switch to Other appears, with one begin and one end. Home already was the current
    // catalog, so neither its use nor its release adds an event, although its token is marked all
    // the same.
    EXPECT_EQ(events, (std::vector<std::string>{"+Other", "-Other"}));

    database.Name = "Nowhere";
    // The handler's error 401 reaches the caller as compile error 700, with its message in
    // parentheses and the position taken from the token.
    EXPECT_EQ(ErrorOf([&] { statement.UseDatabase(&database); }),
              std::make_pair(700, std::string("An error was found in the statement at line 2 and "
                                              "column 5 (The database Nowhere does not exist)")));
}

TEST(CatalogExpr, TriggerStatementsBindTheirRowsToTheTriggersTable) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtInteger);
    TORXCatalogStatement statement(&column);
    statement.SetCatalog(f.catalog.get());
    statement.SetText("CREATE TRIGGER Stamp BEFORE INSERT ON T BEGIN SET NewRow.C = 1; END");
    statement.Prepare();
    // The null node asks for the default of the whole statement, which for a trigger is the table
    // it is defined on.
    EXPECT_EQ(statement.GetDefaultTableName(nullptr), "T");
    const TORXExprToken* row = FindNode(statement.Root(), [](const TORXExprToken& n) {
        return n.Kind == tkRowColumnReference;
    });
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->Binding, nullptr);
    EXPECT_EQ(row->DataType, dtInteger);

    // An insert has no previous row, so the reference to OldRow fails in a BEFORE INSERT trigger,
    // with the same compile error code as an unknown column.
    statement.SetText("CREATE TRIGGER Stamp BEFORE INSERT ON T BEGIN SET OldRow.C = 1; END");
    EXPECT_EQ(ErrorOf([&] { statement.Prepare(); }).first, 700);
}

// A table that carries privileges, as stored tables do.
class TPrivilegedTable : public TORXPrivilegedCatalogObject, public TORXTableDefinition {
public:
    // The column list is given the table as its parent at once, so that columns added later can be
    // traced back to the table and its privileges.
    TPrivilegedTable(TORXConfig* configuration, TORXCatalog* catalog)
        : TORXPrivilegedCatalogObject(configuration, catalog),
          columns(configuration, catalog) {
        columns.SetParent(this);
    }
    TORXConfigObject& TableObject() override { return *this; }
    TORXColumns& GetColumns() override { return columns; }
    TORXIndexes* GetIndexes() override { return nullptr; }
    bool IsBaseTable() const override { return true; }
    std::string GetTypeName() const override { return "table"; }
    TORXColumns columns;
};

TEST(CatalogExpr, TablesAUserCannotSeeAreMissing) {
    TTableFixture f;
    auto userItem = f.config.Users().NewItem();
    userItem->SetName("Clerk");
    static_cast<TORXUser*>(userItem.get())->SetLockNumber(f.config.FreeUserLockNumber());
    auto* clerk = static_cast<TORXUser*>(f.config.Users().Add(std::move(userItem)));
    TPrivilegedTable secret(&f.config, f.catalog.get());
    secret.SetName("Secret");
    secret.SetParent(&f.catalog->DefaultSchema()->TablesAndViews());
    // The table is a local object, so it is entered by reference and the list does not take it
    // over. Its parent is set by a separate call just before.
    f.catalog->DefaultSchema()->TablesAndViews().AddReference(&secret);
    auto item = secret.columns.NewItem();
    item->SetName("C");
    static_cast<TORXColumn*>(item.get())->SetDataType(dtInteger);
    secret.columns.Add(std::move(item));

    TORXColumn& column = f.Add("C", dtInteger);
    TORXCatalogStatement statement(&column);
    statement.SetCatalog(f.catalog.get());
    statement.SetUser(clerk);
    statement.SetText("SELECT C FROM Secret");
    // The user gets the message for a missing table, not one about privileges, so the error does
    // not reveal that Secret exists. Column 15 is where the table name starts in the text.
    EXPECT_EQ(ErrorOf([&] { statement.Prepare(); }).second,
              "An error was found in the statement at line 1 and column 15 (The table or view "
              "Secret does not exist in the schema Default)");
    secret.GrantPrivilege(f.config.SystemUser(), *clerk, pkSelect);
    // The statement is prepared again without a new text. The privilege granted in between is
    // enough, so visibility is tested at each preparation and the earlier failure is not
    // remembered.
    statement.Prepare();
    EXPECT_TRUE(statement.Prepared());
}

// One row holds the routine's text, the new name and the full text expected afterwards, so changes
// outside the name show up too.
struct RenameCase {
    const char* text;
    const char* newName;
    const char* expected;
};

TEST(RoutineRename, QuotesTheNewNameWhenItNeedsQuotes) {
    // A name that was quoted stays quoted, even if the new one would not need it. A bare name
    // gains quotes for a space or hyphen but not for an underscore or digit. One space follows the
    // name in "Old()", while an existing line break is kept, and an empty text stays empty.
    const RenameCase cases[] = {
        {"PROCEDURE \"Old Proc\" (IN a INTEGER) BEGIN END", "New",
         "PROCEDURE \"New\" (IN a INTEGER) BEGIN END"},
        {"FUNCTION Old () RETURNS INTEGER BEGIN RETURN 1; END", "Newer",
         "FUNCTION Newer () RETURNS INTEGER BEGIN RETURN 1; END"},
        {"PROCEDURE Old () BEGIN END", "My Proc", "PROCEDURE \"My Proc\" () BEGIN END"},
        {"PROCEDURE Old () BEGIN END", "Sales-2024", "PROCEDURE \"Sales-2024\" () BEGIN END"},
        {"PROCEDURE Old() BEGIN END", "_New1", "PROCEDURE _New1 () BEGIN END"},
        {"PROCEDURE Old\r\n  (a INTEGER)\r\nBEGIN END", "New",
         "PROCEDURE New\r\n  (a INTEGER)\r\nBEGIN END"},
        {"", "New", ""},
    };
    for (const RenameCase& c : cases)
        EXPECT_EQ(RenameRoutineText(c.text, c.newName), c.expected) << c.text;
}

TEST(RoutineRename, RenameInTextStoresTheTextAndMarksTheOwner) {
    TTableFixture f;
    TTestRoutine owner(&f.config, f.catalog.get(), false, kEngineFormatVersion);
    // The owner is placed under the schema's procedures because a text change marks the catalog
    // only for an owner that belongs to a list.
    owner.SetParent(&f.catalog->DefaultSchema()->Procedures());
    TORXProcedureRoutine body(&owner);
    body.SetCatalog(f.catalog.get());
    body.SetText("PROCEDURE \"P\" () BEGIN END");
    // Setting the first text may already have marked the catalog, so the flag is cleared and the
    // final check sees only the rename.
    f.catalog->SetModified(false);
    body.RenameInText("Q R");
    EXPECT_EQ(body.GetSourceText(), "PROCEDURE \"Q R\" () BEGIN END");
    EXPECT_TRUE(f.catalog->Modified());
}

}  // namespace
}  // namespace halvo
