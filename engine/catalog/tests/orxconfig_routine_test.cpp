// Routines and parameters: filling from parsed CREATE statements, the record
// and its 2.03 layout, lock ranges, the shared name space of procedures and
// functions, equality, and external routines through the fixture module.
#include "orxconfig_routine.h"

#include <gtest/gtest.h>

#include "catalog_base_table_fixture.h"
#include "catalog_module_fixture.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxparam.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// A routine of the Default schema's list, not added.
template <class List>
std::unique_ptr<TORXRoutine> NewRoutine(List& list, const std::string& name) {
    auto item = list.NewItem();
    // unique_ptr has no downcast, so ownership is released and taken up again under the derived
    // type. The cast is unchecked: the list must be one whose NewItem creates routines.
    std::unique_ptr<TORXRoutine> routine(static_cast<TORXRoutine*>(item.release()));
    routine->SetName(name);
    return routine;
}

// The list owns the routine once it is added; the returned reference is good only as long as the
// entry stays in the list.
TORXRoutine& AddRoutine(TORXConfigObjects& list, const std::string& name) {
    auto routine = NewRoutine(list, name);
    return *static_cast<TORXRoutine*>(list.Add(std::move(routine)));
}

// A CREATE statement as a session prepares it (output parameters allowed);
// the routine node is the statement's first item.
class TCreateStatement : public TORXCatalogStatement {
public:
    using TORXCatalogStatement::TORXCatalogStatement;
    // The statement makes itself the parser's source before parsing, because the parser reads from
    // whatever source was set last. Without pfOutputParameters the OUT and INOUT parameters used
    // below would not be covered by the flags.
    TORXExprToken* Parse() override {
        TORXExprParser& parser = ConfigParser();
        parser.SetSource(this);
        return parser.ParseStatement(pfSessionStatement | pfOutputParameters);
    }
};

// Keeps the statement alive together with its tree. Node() returns a reference into that tree, so
// the struct has to outlive every use of the node, which is why the tests hold it in a local
// variable.
struct TParsedRoutine {
    TParsedRoutine(TBaseTableFixture& f, const std::string& text) : statement(f.catalog.get()) {
        statement.SetCatalog(f.catalog.get());
        statement.SetText(text);
        statement.Prepare();
    }
    const TORXExprToken& Node() const { return *statement.Root()->Item(0); }
    TCreateStatement statement;
};

TEST(Routines, ParametersAndResultComeFromTheParsedStatement) {
    TBaseTableFixture f;
    // One parameter of each mode, with types that differ in what they carry: nothing, a length, or
    // a precision with a scale. Only b has a description.
    TParsedRoutine parsed(
        f, "CREATE FUNCTION f (IN a INTEGER, OUT b CHAR(3) DESCRIPTION 'bee', INOUT c "
           "DECIMAL(10,2)) RETURNS VARCHAR(20) BEGIN RETURN 'x'; END");
    TORXRoutine& function = AddRoutine(f.Schema().Functions(), "f");
    // The three loads take their own parts from the same node: the parameter list, the RETURNS
    // clause and the kind of implementation.
    function.LoadParamsFromStatement(parsed.Node());
    function.LoadResultFromStatement(parsed.Node());
    function.LoadImplementationFromStatement(parsed.Node());
    struct Expected {
        const char* name;
        std::int32_t mode;
        std::int32_t type;
        std::int32_t length;
        std::int32_t scale;
    };
    // The modes follow the statement: IN is 1, OUT is 2, INOUT is 3. For DECIMAL(10,2) the scale
    // is 2 while the length stays 0, since the 10 is a precision and not a length.
    const Expected expected[] = {{"a", 1, dtInteger, 0, 0},
                                 {"b", 2, dtChar, 3, 0},
                                 {"c", 3, dtDecimal, 0, 2}};
    ASSERT_EQ(function.Params().Count(), 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        const TORXRoutineParam& p = *function.Params().Param(i);
        EXPECT_EQ(p.Name(), expected[i].name);
        EXPECT_EQ(p.Mode(), expected[i].mode) << p.Name();
        EXPECT_EQ(p.DataType(), expected[i].type) << p.Name();
        EXPECT_EQ(p.Length(), expected[i].length) << p.Name();
        EXPECT_EQ(p.Scale(), expected[i].scale) << p.Name();
    }
    EXPECT_EQ(function.Params().Param(1)->Description(), "bee");
    // The result is held as a parameter with a mode of its own, 4, and gets the name "Result"
    // although the statement names none. VARCHAR(20) arrives as dtChar with length 20.
    EXPECT_EQ(function.Result().Mode(), 4);
    EXPECT_EQ(function.Result().Name(), "Result");
    EXPECT_EQ(function.Result().DataType(), dtChar);
    EXPECT_EQ(function.Result().Length(), 20);
    EXPECT_EQ(function.Implementation(), riSqlText);

    TParsedRoutine procedure(f, "CREATE PROCEDURE p (a INTEGER) BEGIN END");
    TORXRoutine& p = AddRoutine(f.Schema().Procedures(), "p");
    // Gives the result a leftover mode first. The zero checked below then shows that loading from
    // a statement without RETURNS clears the result, not merely that it was never filled.
    p.Result().SetMode(4);
    p.LoadResultFromStatement(procedure.Node());
    EXPECT_EQ(p.Result().Mode(), 0);
    EXPECT_EQ(p.Result().Name(), "");
    EXPECT_EQ(p.Result().DataType(), 0);
}

TEST(Routines, ProceduresAndFunctionsShareOneNameSpace) {
    TBaseTableFixture f;
    AddRoutine(f.Schema().Functions(), "Total");
    // The clash is found across the two lists and without regard to case. The message names the
    // routine already there, with its kind and stored spelling, not the one being added.
    auto [code, message] =
        ErrorOf([&] { f.Schema().Procedures().Add(NewRoutine(f.Schema().Procedures(), "TOTAL")); });
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The function Total already exists in the schema Default");
    AddRoutine(f.Schema().Procedures(), "Run");
    EXPECT_EQ(ErrorOf([&] {
                  f.Schema().Functions().Add(NewRoutine(f.Schema().Functions(), "run"));
              }).second,
              "The procedure Run already exists in the schema Default");
    // A refused routine does not stay in either list, so each still holds just the one added
    // successfully.
    EXPECT_EQ(f.Schema().Procedures().Count(), 1);
    EXPECT_EQ(f.Schema().Functions().Count(), 1);
}

TEST(Routines, RoutinesListsFunctionsBeforeProceduresWhateverTheOrder) {
    TBaseTableFixture f;
    AddRoutine(f.Schema().Procedures(), "P1");
    AddRoutine(f.Schema().Functions(), "F1");
    AddRoutine(f.Schema().Procedures(), "P2");
    AddRoutine(f.Schema().Functions(), "F2");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < f.Schema().Routines().Count(); ++i)
        names.push_back(f.Schema().Routines().Item(i)->Name());
    // Grouped by kind first and by creation within each kind, though the four were added
    // alternately.
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "P1", "P2"}));
    // Deleting through the list of functions also takes the routine out of the combined list;
    // nothing has to be refreshed by hand.
    f.Schema().Functions().Delete(0);
    EXPECT_EQ(f.Schema().Routines().Count(), 3);
    EXPECT_EQ(f.Schema().Routines().Item(0)->Name(), "F2");
}

TEST(Routines, LockRangesFollowTheLockNumber) {
    TBaseTableFixture f;
    TORXRoutine& r = AddRoutine(f.Schema().Procedures(), "P");
    struct Case {
        std::int32_t number;
        std::uint8_t type;
        std::int64_t offset;
        std::int64_t length;
    };
    // Each lock number has a range of 4096 bytes to itself: 33570817 + 4096 = 33574913, so number
    // 2 starts right where number 1 ends. Shared and exclusive locks use the same range, which is
    // what makes them meet. The other lock types give offset and length 0 for a routine; the
    // catalog's own lock test shows the reverse split.
    const Case cases[] = {{1, ltShared, 33570817, 4096}, {1, ltExclusive, 33570817, 4096},
                          {2, ltShared, 33574913, 4096}, {1, ltRead, 0, 0},
                          {1, ltWrite, 0, 0},            {1, ltTransaction, 0, 0}};
    for (const Case& c : cases) {
        r.SetLockNumber(c.number);
        EXPECT_EQ(r.GetLockOffset(c.type), c.offset) << c.number << " " << int(c.type);
        EXPECT_EQ(r.GetLockLength(c.type), c.length) << c.number << " " << int(c.type);
    }
}

TEST(Routines, RecordRoundTripsAndA203RecordHasNoDefinitionVersion) {
    TBaseTableFixture f;
    TParsedRoutine parsed(f, "CREATE PROCEDURE p (IN a INTEGER, OUT b BIGINT) BEGIN END");
    TORXRoutine& p = AddRoutine(f.Schema().Procedures(), "p");
    p.LoadParamsFromStatement(parsed.Node());
    p.Body().SetText("PROCEDURE p (IN a INTEGER, OUT b BIGINT) BEGIN END");
    p.SetLockNumber(7);
    TORXMemoryStream stream;
    p.SaveToStream(stream, false);

    TBaseTableFixture g;
    // Made in a second fixture under another name and without parameters or text, so what matches
    // p afterwards can only have come from the stream.
    auto copy = NewRoutine(g.Schema().Procedures(), "x");
    stream.Seek(soFromBeginning, 0);
    copy->LoadFromStream(stream);
    EXPECT_TRUE(copy->IsEqual(p));
    // Lock number and definition version are checked on their own, next to the equality, so that a
    // field lost from the record is reported by name.
    EXPECT_EQ(copy->LockNumber(), 7);
    EXPECT_EQ(copy->DefinitionVersion(), kEngineFormatVersion);
    // The load has to use up the whole record; stopping short would leave the next object of a
    // longer stream misaligned.
    EXPECT_EQ(stream.Position(), stream.Size());

    // A 2.03 record, written field by field: no Attributes, Version or
    // DefinitionVersion; LockNumber follows Result directly.
    TORXMemoryStream old;
    old.WriteInt32(50);
    old.WriteString("Old");
    old.WriteString("");
    old.WriteBoolean(false);
    old.WriteBoolean(false);
    old.WriteString("System");
    old.WriteInt32(0);  // privileges
    old.WriteInt32(riSqlText);
    old.WriteInt32(0);  // reserved
    old.WriteString("PROCEDURE Old (a INTEGER) BEGIN END");
    old.WriteString("");  // module
    old.WriteInt32(1);    // parameters
    // A parameter starts like other objects, with ID, name, description and two flags, followed by
    // seven integers. Only mode, type and the fifth integer vary here; the rest are zero.
    auto writeParam = [&](std::int32_t id, const std::string& name, std::int32_t mode,
                          std::int32_t type, std::int32_t size) {
        old.WriteInt32(id);
        old.WriteString(name);
        old.WriteString("");
        old.WriteBoolean(false);
        old.WriteBoolean(false);
        for (std::int32_t field : {mode, type, 0, 0, size, 0, 0}) old.WriteInt32(field);
    };
    writeParam(51, "a", pmIn, dtInteger, 4);
    // The result has the same layout as a parameter but is not part of the count of 1 written
    // above. A procedure has none and still writes this entry, with mode pmNone, so that the lock
    // number is found in the same place for both kinds.
    writeParam(52, "", pmNone, 0, 0);
    old.WriteInt32(9);  // lock number
    TBaseTableFixture h;
    // Has to come before the load: the record holds no version of its own, so the catalog's
    // version decides which fields are expected. The routine then takes that version as its
    // definition version.
    h.catalog->SetVersion(kFormatVersion203);
    auto older = NewRoutine(h.Schema().Procedures(), "x");
    old.Seek(soFromBeginning, 0);
    older->LoadFromStream(old);
    EXPECT_EQ(older->LockNumber(), 9);
    EXPECT_EQ(older->DefinitionVersion(), kFormatVersion203);
    ASSERT_EQ(older->Params().Count(), 1);
    EXPECT_EQ(older->Params().Param(0)->DataType(), dtInteger);
    EXPECT_EQ(old.Position(), old.Size());
}

TEST(Routines, EqualityIgnoresNameAndVersionButNotTheParameters) {
    TBaseTableFixture f;
    TORXRoutine& a = AddRoutine(f.Schema().Procedures(), "A");
    TORXRoutine& b = AddRoutine(f.Schema().Procedures(), "B");
    a.Body().SetText("PROCEDURE A () BEGIN END");
    b.Body().SetText("PROCEDURE A () BEGIN END");
    // Both bodies have the same text, so name and version are the only differences set up at this
    // point, and equality has to pass over both.
    b.SetVersion(30000);
    EXPECT_TRUE(a.IsEqual(b));
    auto param = std::make_unique<TORXRoutineParam>(&f.config, f.catalog.get());
    param->SetName("a");
    param->SetMode(pmIn);
    param->SetDataType(dtInteger);
    // The text is still the same on both sides, so the inequality below comes from the parameter
    // list alone.
    b.Params().Add(std::move(param));
    EXPECT_FALSE(a.IsEqual(b));
}

TEST(Routines, ChangingARoutineTakesTheCatalogVersionAsItsDefinitionVersion) {
    TBaseTableFixture f;
    f.catalog->SetVersion(kFormatVersion203);
    TORXRoutine& r = AddRoutine(f.Schema().Procedures(), "P");
    EXPECT_EQ(r.DefinitionVersion(), kFormatVersion203);
    f.catalog->SetVersion(kEngineFormatVersion);
    // A change through a setter makes the routine take over the version the catalog has at that
    // moment; here it moves from 2.03 to the engine's current one.
    r.SetLockNumber(3);
    EXPECT_EQ(r.DefinitionVersion(), kEngineFormatVersion);
}

class ExternalRoutines : public testing::ModuleFixture {
protected:
    // Built on the fixture's config, where AddModule registers modules, so routines of this
    // catalog can find them by name. The base class is constructed first and destroyed last, so
    // the pointer is valid for the catalog's whole life.
    std::unique_ptr<TORXCatalog> catalog = std::make_unique<TORXCatalog>(&config);
    TORXSchema& Schema() { return *catalog->DefaultSchema(); }
};

TEST_F(ExternalRoutines, AModuleOfAnotherTypeIsRefused) {
    AddModule("Words", "modules/textword.so");
    TORXRoutine& r = AddRoutine(Schema().Procedures(), "answer");
    TORXCatalogStatement statement(catalog.get());
    statement.SetText("CREATE PROCEDURE answer () EXTERNAL NAME Words");
    TORXExprParser parser;
    parser.SetSource(&statement);
    TORXTokenTree tree(parser.ParseStatement(pfSessionStatement));
    // The statement itself parses, since the grammar knows only the module's name. The wrong
    // module type comes out here, when the implementation is loaded and before anything is opened
    // or called.
    auto [code, message] = ErrorOf([&] { r.LoadImplementationFromStatement(*tree->Item(0)); });
    EXPECT_EQ(code, 202);
    EXPECT_NE(message.find("(The module is not a External Routines module)"), std::string::npos)
        << message;
}

TEST_F(ExternalRoutines, AnExternalRoutineRunsThroughItsModule) {
    TORXModule& module = AddModule("Routines", "modules/full.so");
    TORXRoutine& r = AddRoutine(Schema().Procedures(), "answer");
    TORXCatalogStatement statement(catalog.get());
    statement.SetText("CREATE PROCEDURE answer () EXTERNAL NAME Routines");
    TORXExprParser parser;
    parser.SetSource(&statement);
    TORXTokenTree tree(parser.ParseStatement(pfSessionStatement));
    r.LoadImplementationFromStatement(*tree->Item(0));
    EXPECT_EQ(r.Implementation(), riExternal);
    EXPECT_EQ(r.ModuleName(), "Routines");

    // The order is load the implementation, open, call, close. Opening creates the module instance
    // and raises the load count to 1; closing gives both back, as the last two checks show.
    r.OpenExternal();
    EXPECT_TRUE(r.ModuleInstance().has_value());
    EXPECT_EQ(module.LoadCount(), 1);
    TORXParamValues params;
    auto* p = new TORXParamValue();
    p->SetParamName("Result");
    p->SetParamMode(pmOut);
    p->SetDataType(dtInteger);
    // A value the module does not return, with the null flag cleared, so the 42 read after the
    // call must have been written by the external routine.
    p->SetRawInteger(7);
    p->SetNullFlag(false);
    params.AddValue(p);
    r.CallExternal(params);
    EXPECT_EQ(params.Param(0).GetRawInteger(), 42);
    r.CloseExternal();
    EXPECT_FALSE(r.ModuleInstance().has_value());
    EXPECT_EQ(module.LoadCount(), 0);
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// Sets the text before the routine joins the list, so it is never in the schema without a body.
TORXRoutine& AddWithText(TORXConfigObjects& list, const std::string& name,
                         const std::string& text) {
    auto item = list.NewItem();
    auto* routine = static_cast<TORXRoutine*>(item.get());
    routine->SetName(name);
    routine->Body().SetText(text);
    return *static_cast<TORXRoutine*>(list.Add(std::move(item)));
}

TEST(RoutineReferences, CallsMakeDependentsAndRenamesRewriteTheCallers) {
    TBaseTableFixture f;
    TORXRoutine& total = AddWithText(f.Schema().Functions(), "Total",
                                     "FUNCTION Total () RETURNS INTEGER BEGIN RETURN Total(); END");
    // Filled by hand, because only the text was set and no parsed statement supplied the result.
    total.Result().SetMode(pmResult);
    total.Result().SetName("Result");
    total.Result().SetDataType(dtInteger);
    TORXRoutine& report = AddWithText(f.Schema().Procedures(), "Report",
                                      "PROCEDURE Report () BEGIN DECLARE x INTEGER; SET x = "
                                      "Total(); END");
    // The referenced functions are read after both bodies are prepared, as a body's calls are
    // known only once it has been worked through.
    total.Prepare();
    report.Prepare();
    // A function that calls itself is not its own dependent.
    EXPECT_EQ(total.ReferencedFunctions().Count(), 0);
    ASSERT_EQ(report.ReferencedFunctions().Count(), 1);
    // Compares addresses: the reference leads to the function object itself, not to a copy or a
    // name.
    EXPECT_EQ(report.ReferencedFunctions().Item(0), &total);

    // Report calls Total, so dropping Total is refused with 201. Nothing calls Report, and ErrorOf
    // gives 0 when no error is raised.
    auto [code, message] = ErrorOf([&] { total.CheckNoDependents(kActionDropped); });
    EXPECT_EQ(code, 201) << message;
    EXPECT_EQ(ErrorOf([&] { report.CheckNoDependents(kActionDropped); }).first, 0);

    f.catalog->SetVersion(kFormatVersion203);
    // Any change would do: it stamps Report with 2.03 while the catalog is at that version. Once
    // the catalog is raised again, the version checked at the end shows that rewriting the body
    // counted as a change of Report.
    report.SetLockNumber(2);
    ASSERT_EQ(report.DefinitionVersion(), kFormatVersion203);
    f.catalog->SetVersion(kEngineFormatVersion);
    // Gives the callers the new name: only the call in Report's text turns from Total() into
    // Sum(), and the rest of the text stays as written.
    total.PropagateRename("Sum");
    EXPECT_EQ(report.Body().GetSourceText(),
              "PROCEDURE Report () BEGIN DECLARE x INTEGER; SET x = Sum(); END");
    EXPECT_EQ(report.DefinitionVersion(), kEngineFormatVersion);
}

}  // namespace
}  // namespace halvo
