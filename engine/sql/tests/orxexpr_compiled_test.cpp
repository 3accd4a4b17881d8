// The compiled expression: prepare cycle, compile error 700, stream form,
// renaming inside stored text, and the condition analysis of filters.
#include <gtest/gtest.h>

#include <functional>

#include "orxcommon_stream.h"
#include "orxerror.h"
#include "orxexpr_builder.h"
#include "orxexpr_compiled.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::DumpTree;
using test::MakeBinary;
using test::MakeColumn;
using test::MakeConstant;
using test::MakeNode;
using test::MakePredicate;

// A compiled expression that parses its text as one whole expression (or
// builds the tree given), counts the calls of its hooks and can be told to
// fail validation.
class TTestCompiled : public TORXCompiledExpr {
public:
    // When set, Parse returns this function's tree and the text is not read, so a test can supply
    // node kinds and positions of its own. It must create new nodes on each call, since a later
    // Prepare may parse again.
    std::function<TORXExprToken*(TTestCompiled&)> build;
    std::string typeName = "expression";
    // Read on each Validate call, so a test can clear it and prepare the same object once more.
    bool failValidation = false;
    // Counts every entry into Parse, including those that return null or throw. An unchanged count
    // therefore shows that an existing tree was kept.
    int parses = 0;
    int afterPrepares = 0;
    int afterUnprepares = 0;

    std::string GetObjectTypeName() const override { return typeName; }

    TORXExprToken* Parse() override {
        ++parses;
        if (build) return build(*this);
        // With no text there is nothing to parse. The null result still counts as a successful
        // prepare, so Prepared() can be true while Root() is null.
        if (GetSourceText().empty()) return nullptr;
        parser_.SetSource(this);
        return parser_.ParseExpression(pfCatalogExpression);
    }
    void Validate() override {
        // Runs once Parse has returned and before AfterPrepare. Throwing here must therefore
        // discard a tree that was already built.
        if (failValidation) RaiseCompileError("the column does not exist", 1, 1);
    }
    void AfterPrepare() override { ++afterPrepares; }
    void AfterUnprepare() override { ++afterUnprepares; }

private:
    TORXExprParser parser_;
};

// ---- prepare cycle ------------------------------------------------------------------------------

TEST(CompiledExprTest, SameTextKeepsPreparedAndCaseChangeUnprepares) {
    TTestCompiled expr;
    expr.SetText("Name");
    expr.Prepare();
    ASSERT_TRUE(expr.Prepared());
    ASSERT_NE(expr.Root(), nullptr);
    EXPECT_EQ(expr.parses, 1);

    // Setting an identical text must not drop the tree, otherwise the parse count below would rise
    // to 2.
    expr.SetText("Name");
    EXPECT_TRUE(expr.Prepared());
    expr.Prepare();  // a second prepare does nothing
    EXPECT_EQ(expr.parses, 1);

    // The text is compared with case here, unlike in SameExpr: "NAME" differs from "Name", so the
    // tree goes and the hook runs once.
    expr.SetText("NAME");
    EXPECT_FALSE(expr.Prepared());
    EXPECT_EQ(expr.Root(), nullptr);
    EXPECT_EQ(expr.afterUnprepares, 1);
    expr.Unprepare();  // already unprepared: no hook
    EXPECT_EQ(expr.afterUnprepares, 1);
    EXPECT_EQ(expr.SourceLength(), 4);
}

// An exception from Validate must leave the object as if Prepare had not been called, and ready
// for another attempt.
TEST(CompiledExprTest, FailedValidationLeavesNoTreeAndPreparesAgainLater) {
    TTestCompiled expr;
    expr.SetText("Name");
    expr.failValidation = true;
    EXPECT_THROW(expr.Prepare(), EORXException);
    EXPECT_FALSE(expr.Prepared());
    EXPECT_EQ(expr.Root(), nullptr);
    EXPECT_EQ(expr.afterPrepares, 0);
    // The flag has to be reset on the error path too. If it stayed set, the retry below would look
    // like a nested request and be ignored.
    EXPECT_FALSE(expr.Preparing());

    expr.failValidation = false;
    expr.Prepare();
    EXPECT_TRUE(expr.Prepared());
    // One parse for the failed attempt and one for the retry: the tree of the first attempt is not
    // reused.
    EXPECT_EQ(expr.parses, 2);
    EXPECT_EQ(expr.afterPrepares, 1);
}

TEST(CompiledExprTest, EmptyParseCountsAsPreparedWithoutTree) {
    TTestCompiled expr;
    // Neither text nor build is set, so Parse returns null. Callers have to test Root() as well as
    // Prepared().
    expr.Prepare();
    EXPECT_TRUE(expr.Prepared());
    EXPECT_EQ(expr.Root(), nullptr);
}

TEST(CompiledExprTest, NestedPrepareRequestIsIgnored) {
    TTestCompiled expr;
    expr.SetText("a");
    // Starts at -1 so that a build function that was not called cannot pass for a count of 1.
    int nestedParses = -1;
    expr.build = [&](TTestCompiled& self) {
        // Both calls arrive while the outer Prepare is still inside Parse. If they were carried
        // out, Parse would enter this function again without end; the count of 1 shows that they
        // return at once.
        self.Unprepare();
        self.Prepare();
        nestedParses = self.parses;
        return MakeColumn("a");
    };
    expr.Prepare();
    EXPECT_TRUE(expr.Prepared());
    EXPECT_EQ(nestedParses, 1);
}

// ---- compile errors -------------------------------------------------------------------------------

TEST(CompiledExprTest, CompileErrorNamesObjectLineAndColumn) {
    TTestCompiled expr;
    expr.typeName = "view";
    expr.SetText("Name\n  Other");
    try {
        expr.Prepare();
        FAIL() << "no error";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 700);
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 3);
        EXPECT_STREQ(e.what(),
                     "HalvoDB Error #700 An error was found in the view at line 2 and column 3 "
                     "(Expected end of expression but instead found Other)");
    }
    EXPECT_FALSE(expr.Prepared());
}

TEST(CompiledExprTest, ErrorLineAndColumnReplaceTheParsersPosition) {
    TTestCompiled expr;
    expr.SetText("a b");
    expr.SetErrorLine(40);
    expr.SetErrorColumn(7);
    try {
        expr.Prepare();
        FAIL() << "no error";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorLine(), 40);
        EXPECT_EQ(e.ErrorColumn(), 7);
        EXPECT_NE(std::string(e.what()).find("at line 40 and column 7 ("), std::string::npos);
    }
}

// ---- copying, comparing, streaming ------------------------------------------------------------------

TEST(CompiledExprTest, SameExprComparesTextsOfUnpreparedExpressions) {
    TTestCompiled a;
    TTestCompiled b;
    a.SetText("Name = 'x'");
    // Differs from the first text in the case of the column name and in trailing blanks, and
    // neither counts. A different literal, as in the next text, does.
    b.SetText("NAME = 'x'   ");
    EXPECT_TRUE(a.SameExpr(b));
    b.SetText("Name = 'y'");
    EXPECT_FALSE(a.SameExpr(b));

    // Two prepared expressions compare by their trees only.
    TTestCompiled c;
    TTestCompiled d;
    c.SetText("Alpha");
    d.SetText("ALPHA");
    // The texts are equal apart from case while the trees name different columns, so the false
    // result can come from the trees alone.
    c.build = [](TTestCompiled&) { return MakeColumn("Alpha"); };
    d.build = [](TTestCompiled&) { return MakeColumn("Beta"); };
    c.Prepare();
    d.Prepare();
    EXPECT_FALSE(c.SameExpr(d));
}

TEST(CompiledExprTest, StreamKeepsTreeForSameTextAndUnpreparesForOther) {
    TTestCompiled expr;
    expr.SetText("Name");
    expr.Prepare();
    TORXMemoryStream stream;
    expr.WriteToStream(stream);
    // Adds a second record directly behind the first. Reading both in turn also checks that
    // ReadFromStream stops exactly where its own record ends.
    TTestCompiled other;
    other.SetText("Other");
    other.WriteToStream(stream);

    stream.SetCurrentPosition(0);
    // The first record holds the text the expression already has, so the tree survives. The second
    // holds "Other", which drops the tree and sets the length to 5.
    expr.ReadFromStream(stream);
    EXPECT_TRUE(expr.Prepared());
    expr.ReadFromStream(stream);
    EXPECT_FALSE(expr.Prepared());
    EXPECT_EQ(expr.GetSourceText(), "Other");
    EXPECT_EQ(expr.SourceLength(), 5);
}

TEST(CompiledExprTest, StreamCutShortIsRefusedAndChangesNothing) {
    // A text whose stored length runs past the end of the stream is damaged:
    // taking what remains would adopt "Qty > 1" for "Qty > 100".
    TTestCompiled expr;
    expr.SetText("Name");
    expr.Prepare();
    TORXMemoryStream stream;
    TTestCompiled whole;
    whole.SetText("Qty > 100");
    whole.WriteToStream(stream);
    // The stored length still says nine characters while seven are left. The reader has to compare
    // the length with what remains before it takes over any text.
    stream.SetSize(stream.Size() - 2);
    stream.SetCurrentPosition(0);
    try {
        expr.ReadFromStream(stream);
        FAIL() << "a cut-off text was read";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), errc::Corrupt);
    }
    // The old text and its tree both survive, so the record must be checked in full before the
    // expression is changed.
    EXPECT_EQ(expr.GetSourceText(), "Name");
    EXPECT_TRUE(expr.Prepared());

    TORXMemoryStream negative;
    // A negative number where the length is expected must be refused as well, again without
    // touching the current text.
    negative.WriteInt32(-5);
    negative.SetCurrentPosition(0);
    EXPECT_THROW(expr.ReadFromStream(negative), EORXException);
    EXPECT_EQ(expr.GetSourceText(), "Name");
}

TEST(CompiledExprTest, AssignTokensAdoptsTheParentsText) {
    TORXTokenTree parent(MakeNode(tkStatement, stCreate));
    // AssignTokens takes the expression's text from the parent node, so it must be set before the
    // call.
    parent->Text = "Qty";
    TORXExprToken* column = MakeColumn("Qty");
    parent->AddItem(column);
    TTestCompiled expr;
    // The expression receives a copy of the node. The original stays in the parent's tree, which
    // is why Root() must differ from column below.
    expr.AssignTokens(column);
    EXPECT_TRUE(expr.Prepared());
    EXPECT_EQ(expr.GetSourceText(), "Qty");
    EXPECT_EQ(DumpTree(expr.Root()), "ColumnReference Qty");
    EXPECT_NE(expr.Root(), column);

    TTestCompiled copy;
    // Assign carries over the text and the prepared state, so the copy needs no Prepare of its
    // own.
    copy.Assign(expr);
    EXPECT_TRUE(copy.Prepared());
    EXPECT_EQ(copy.GetSourceText(), "Qty");

    // Null is a valid argument and means clear: no tree, empty text and length 0.
    expr.AssignTokens(nullptr);
    EXPECT_FALSE(expr.Prepared());
    EXPECT_EQ(expr.GetSourceText(), "");
    EXPECT_EQ(expr.SourceLength(), 0);
}

TEST(CompiledExprTest, ClearTokensReleasesEveryNodeChildrenFirst) {
    struct TReleasing : TTestCompiled {
        std::vector<std::string> released;
        // The node is still intact when the hook is called, so its name and kind can be read.
        // Nodes without a name are recorded by their kind.
        void ReleaseToken(TORXExprToken* node) override {
            released.push_back(node->Name.empty() ? test::KindName(node->Kind) : node->Name);
        }
    } expr;
    expr.build = [](TTestCompiled&) {
        // For a AND (b IS NULL) the release goes a, b, the predicate, then the operator. A parent
        // is thus still there while its children are released.
        return MakeBinary(opAnd, MakeColumn("a"), MakePredicate(prIsNull, {MakeColumn("b")}));
    };
    expr.Prepare();
    expr.Unprepare();
    EXPECT_EQ(expr.released,
              (std::vector<std::string>{"a", "b", "Predicate", "BinaryOperator"}));
}

TEST(CompiledExprTest, DefaultNamesComeFromTheFirstSourceOfTheQuery) {
    TORXTokenTree query(test::MakeQuery({test::MakeTableSource("Items")}));
    TORXExprToken* source = query->Item(6)->Item(0);
    source->DatabaseName = "Archive";
    source->SchemaName = "Default";
    TORXExprToken* column = MakeColumn("Qty");
    // The column hangs in another branch of the query than the source. The lookup has to climb
    // from the column to the query and go down again to the first source.
    query->Item(2)->AddItem(column);
    TTestCompiled expr;
    // The expression has no text and is not prepared: these lookups depend on the node passed in
    // and the tree around it.
    EXPECT_EQ(expr.GetDefaultDatabaseName(column), "Archive");
    EXPECT_EQ(expr.GetDefaultSchemaName(column), "Default");
    EXPECT_EQ(expr.GetDefaultTableName(column), "Items");
    // The source node itself gets an empty name, so the lookup does not answer a source with its
    // own name.
    EXPECT_EQ(expr.GetDefaultTableName(source), "");
}

// ---- renaming -------------------------------------------------------------------------------------------

// A name node of the kind at the n-th occurrence of its written form.
TORXExprToken* NameAt(const std::string& text, std::uint8_t kind, std::string_view name,
                      std::string_view written, int occurrence = 1) {
    // Starting at npos is deliberate: npos + 1 wraps round to 0, so the first search begins at the
    // start of the text. Each later search begins one character behind the previous hit.
    std::size_t at = std::string::npos;
    for (int i = 0; i < occurrence; ++i) at = text.find(written, at + 1);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer.
    EXPECT_NE(at, std::string::npos);
    TORXExprToken* node = MakeNode(kind, 0, name);
    // Positions count from 1 and point at the start of the written form, including an opening
    // quote or a qualifier. For "t.Qty > 0" and the written form t.Qty the position is 1, not 3.
    node->Position = static_cast<std::int32_t>(at) + 1;
    return node;
}

TEST(CompiledExprRenameTest, QuotedColumnInCheckWithSimpleCase) {
    // CHECK (CASE "Item No" WHEN 1 THEN ... END ...): the simple CASE copies
    // its operand into every condition, so two nodes share one position.
    const std::string text =
        "CASE \"Item No\" WHEN 1 THEN 'one' WHEN 2 THEN 'two' END <> '' AND \"Item No\" > 0 "
        "AND Note <> 'Item No'";
    TTestCompiled expr;
    expr.SetText(text);
    expr.build = [&](TTestCompiled&) {
        TORXExprToken* operand = NameAt(text, tkColumnReference, "Item No", "\"Item No\"");
        TORXExprToken* conditions = MakeNode(tkClause, fnCaseConditions);
        conditions->AddItem(MakeBinary(opEqual, operand, MakeConstant("1", dtInteger)));
        conditions->AddItem(
            MakeBinary(opEqual, CopyTree(operand), MakeConstant("2", dtInteger)));
        TORXExprToken* caseCall = MakeNode(tkFunctionCall, fnCase);
        caseCall->AddItem(conditions);
        TORXExprToken* later = NameAt(text, tkColumnReference, "Item No", "\"Item No\"", 2);
        return MakeBinary(opAnd,
                          MakeBinary(opAnd, MakeBinary(opNotEqual, caseCall, MakeConstant("", dtChar)),
                                     MakeBinary(opGreater, later, MakeConstant("0", dtInteger))),
                          MakeBinary(opNotEqual, NameAt(text, tkColumnReference, "Note", "Note"),
                                     MakeConstant("Item No", dtChar)));
    };
    // No Prepare comes before this call, so RenameObject prepares the expression itself. The old
    // name is matched without regard to case, and the literal 'Item No' stays because it is a
    // constant node.
    expr.RenameObject(tkColumnReference, "item no", "Article");
    EXPECT_EQ(expr.GetSourceText(),
              "CASE \"Article\" WHEN 1 THEN 'one' WHEN 2 THEN 'two' END <> '' AND \"Article\" > 0 "
              "AND Note <> 'Item No'");
    EXPECT_EQ(expr.SourceLength(), static_cast<std::int32_t>(expr.GetSourceText().size()));
    EXPECT_TRUE(expr.Prepared());
    // Follows the path to the column in "Item No" > 0. Another run of build would create the old
    // name again, so finding Article shows that the tree was renamed in place.
    EXPECT_EQ(expr.Root()->Left()->Right()->Left()->Name, "Article");
}

TEST(CompiledExprRenameTest, SelfJoinRenamesBothTableReferences) {
    const std::string text = "SELECT a.Qty FROM Items a INNER JOIN Items b ON a.ID = b.Parent";
    TTestCompiled expr;
    expr.SetText(text);
    expr.build = [&](TTestCompiled&) {
        // The second reference comes first in the tree: the order of the
        // tree does not decide the order of the replacements.
        TORXExprToken* root = MakeNode(tkQuery);
        root->AddItem(NameAt(text, tkTableReference, "Items", "Items", 2));
        root->AddItem(NameAt(text, tkTableReference, "Items", "Items", 1));
        root->AddItem(NameAt(text, tkColumnReference, "Qty", "a.Qty"));
        return root;
    };
    // The new name contains a blank and gets quotes, so each replacement grows the text by 8
    // characters, from 5 to 13. Replacing the front reference first without adjustment would put
    // the second one 8 characters off.
    expr.RenameObject(tkTableReference, "ITEMS", "Stock Items");
    EXPECT_EQ(expr.GetSourceText(),
              "SELECT a.Qty FROM \"Stock Items\" a INNER JOIN \"Stock Items\" b ON a.ID = b.Parent");
}

TEST(CompiledExprRenameTest, QualifiersStayAndKeywordsGetQuotes) {
    struct TCase {
        std::string text;
        std::string written;
        std::string newName;
        std::string expected;
    };
    // In order: a qualifier stays; a quoted qualifier in the middle stays too and just the last
    // part changes; a keyword gets quotes; quotes inside the new name are doubled; a name that was
    // quoted stays quoted even if the new one does not need it.
    const TCase cases[] = {
        {"t.Qty > 0", "t.Qty", "Amount", "t.Amount > 0"},
        {"Archive.\"Default\".Qty", "Archive", "Amount", "Archive.\"Default\".Amount"},
        {"Qty>0", "Qty", "Select", "\"Select\">0"},
        {"Qty > 0", "Qty", "Say \"hi\"", "\"Say \"\"hi\"\"\" > 0"},
        {"\"Qty\" > 0", "\"Qty\"", "Amount", "\"Amount\" > 0"},
    };
    for (const TCase& c : cases) {
        TTestCompiled expr;
        expr.SetText(c.text);
        expr.build = [&](TTestCompiled&) {
            return NameAt(c.text, tkColumnReference, "Qty", c.written);
        };
        expr.RenameObject(tkColumnReference, "Qty", c.newName);
        EXPECT_EQ(expr.GetSourceText(), c.expected) << c.text;
    }
}

TEST(CompiledExprRenameTest, PositionThatDoesNotSpellTheNameIsLeftAlone) {
    const std::string text = "Other > 0";
    TTestCompiled expr;
    expr.SetText(text);
    // The node claims to be Qty, but its position points at Other. The rename has to compare the
    // text at the position with the old name before it writes there.
    expr.build = [&](TTestCompiled&) { return NameAt(text, tkColumnReference, "Qty", "Other"); };
    expr.RenameObject(tkColumnReference, "Qty", "Amount");
    EXPECT_EQ(expr.GetSourceText(), text);
    // The tree no longer matches the text: it is dropped.
    EXPECT_FALSE(expr.Prepared());
}

TEST(CompiledExprRenameTest, AdoptedTreeIsReadAgainFromItsOwnText) {
    // A tree adopted from a larger statement records offsets into that
    // statement, not into the text kept with it.
    const std::string statement = "ALTER TABLE T ADD CHECK (Qty > 0 AND Qty < 9)";
    const std::string kept = "Qty > 0 AND Qty < 9";
    const auto at = statement.find(kept);
    TORXTokenTree parent(MakeNode(tkStatement, 0));
    // The parent keeps the condition without the statement around it. The first Qty is at position
    // 26 of the statement but at position 1 of this text, which is just 19 characters long.
    parent->Text = kept;
    parent->AddItem(MakeBinary(opAnd,
                               MakeBinary(opGreater, NameAt(statement, tkColumnReference, "Qty", "Qty"),
                                          MakeConstant("0", dtInteger)),
                               MakeBinary(opLess, NameAt(statement, tkColumnReference, "Qty", "Qty", 2),
                                          MakeConstant("9", dtInteger))));
    ASSERT_NE(at, std::string::npos);
    TTestCompiled expr;
    expr.AssignTokens(parent->Item(0));
    ASSERT_TRUE(expr.Prepared());
    // No build function is set, so a new parse reads the kept text and yields positions that fit
    // it. With the adopted positions neither name would be found.
    expr.RenameObject(tkColumnReference, "Qty", "Amount");
    EXPECT_EQ(expr.GetSourceText(), "Amount > 0 AND Amount < 9");
    EXPECT_TRUE(expr.Prepared());
}

TEST(CompiledExprRenameTest, CompileErrorChangesNothing) {
    TTestCompiled expr;
    expr.SetText("Qty Qty");
    // The second Qty is a syntax error. RenameObject has to compile before it edits, so the
    // exception leaves the text whole.
    EXPECT_THROW(expr.RenameObject(tkColumnReference, "Qty", "Amount"), EORXException);
    EXPECT_EQ(expr.GetSourceText(), "Qty Qty");
}

// A compiled expression whose text is a catalog statement or expression,
// parsed by the grammar.
class TParsedCompiled : public TORXCompiledExpr {
public:
    // Pass true for a complete statement, such as the SELECT texts below, and false for a lone
    // expression, such as a check or a filter.
    explicit TParsedCompiled(bool statement) : statement_(statement) {}
    TORXExprToken* Parse() override {
        parser_.SetSource(this);
        return statement_ ? parser_.ParseStatement(pfCatalogStatement)
                          : parser_.ParseExpression(pfCatalogExpression);
    }

private:
    bool statement_;
    TORXExprParser parser_;
};

TEST(CompiledExprTest, AssignToItselfKeepsTheTree) {
    TParsedCompiled expr(false);
    expr.SetText("Qty > 100");
    expr.Prepare();
    ASSERT_NE(expr.Root(), nullptr);
    const std::string before = DumpTree(expr.Root());
    // Without care for this case, Assign would release its own tree first and then copy from it.
    expr.Assign(expr);
    ASSERT_NE(expr.Root(), nullptr);
    EXPECT_EQ(DumpTree(expr.Root()), before);
    EXPECT_TRUE(expr.Prepared());
}

TEST(CompiledExprRenameTest, ParsedCheckAndSelfJoin) {
    TParsedCompiled check(false);
    check.SetText(
        "CASE \"Item No\" WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE \"Item No\" END <> '' "
        "AND Items.\"Item No\" > 0");
    // Here the grammar supplies the nodes and positions that the earlier tests set by hand,
    // including the column in the ELSE branch and one behind a table qualifier.
    check.RenameObject(tkColumnReference, "Item No", "Article");
    EXPECT_EQ(check.GetSourceText(),
              "CASE \"Article\" WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE \"Article\" END <> '' "
              "AND Items.\"Article\" > 0");
    // The rename leaves the expression prepared, and Prepare would then do nothing. Dropping the
    // tree first forces a real parse of the new text.
    check.Unprepare();
    check.Prepare();  // the new text compiles

    TParsedCompiled join(true);
    join.SetText("SELECT a.Qty FROM Items a INNER JOIN Items b ON a.ID = b.Parent");
    join.RenameObject(tkTableReference, "items", "Stock Items");
    EXPECT_EQ(join.GetSourceText(),
              "SELECT a.Qty FROM \"Stock Items\" a INNER JOIN \"Stock Items\" b ON a.ID = b.Parent");
    // A second rename on the same prepared object. This name stands in front of the lengthened
    // table names, so its place has not moved; the next test covers names behind them.
    join.RenameObject(tkColumnReference, "Qty", "Quantity");
    EXPECT_EQ(join.GetSourceText(),
              "SELECT a.Quantity FROM \"Stock Items\" a INNER JOIN \"Stock Items\" b ON a.ID = b.Parent");
}

TEST(CompiledExprRenameTest, SecondRenameAfterALongerNameFindsItsPlaces) {
    // The first rename lengthens the text in front of later names; the tree
    // stays prepared, so its positions must follow the text.
    TParsedCompiled join(true);
    join.SetText("SELECT a.Qty FROM Items a INNER JOIN Items b\nON a.ID = b.Parent");
    // Both references together add 16 characters in front of ID and Parent, so the positions
    // stored for these two must grow by 16.
    join.RenameObject(tkTableReference, "Items", "Stock Items");
    ASSERT_TRUE(join.Prepared());
    join.RenameObject(tkColumnReference, "Parent", "Owner");
    EXPECT_EQ(join.GetSourceText(),
              "SELECT a.Qty FROM \"Stock Items\" a INNER JOIN \"Stock Items\" b\nON a.ID = b.Owner");
    EXPECT_TRUE(join.Prepared());
    // ID lies between the two earlier changes: behind the table names and in front of Parent. It
    // must move with the first rename and stay put for the second.
    join.RenameObject(tkColumnReference, "ID", "Ref");
    EXPECT_EQ(join.GetSourceText(),
              "SELECT a.Qty FROM \"Stock Items\" a INNER JOIN \"Stock Items\" b\nON a.Ref = b.Owner");
    EXPECT_TRUE(join.Prepared());
}

TEST(ConditionTest, ParsedFilterBecomesPrefixMatch) {
    TParsedCompiled filter(false);
    filter.SetText("'abc*' = Name");
    filter.Prepare();
    // The first argument makes the comparison ignore case, the second asks for exact matching and
    // is off here. Three changes combine: the column moves to the left, the star is removed and
    // the match length becomes 3.
    filter.ApplyFilterOptions(true, false);
    EXPECT_EQ(filter.Root()->Kind, tkBinaryOperator);
    EXPECT_EQ(filter.Root()->Left()->Name, "Name");
    EXPECT_EQ(filter.Root()->Right()->Text, "abc");
    EXPECT_EQ(filter.Root()->PartialMatchLength, 3);
    EXPECT_TRUE(filter.Root()->Left()->IsCaseInsensitive());
}

// ---- filter options ----------------------------------------------------------------------------------------

class TFilter : public TTestCompiled {
public:
    // The text is a mere filler, since build takes over the parsing. The tree is passed as a
    // function so that each parse gets new nodes to own.
    explicit TFilter(std::function<TORXExprToken*()> tree) {
        SetText("filter");
        build = [tree](TTestCompiled&) { return tree(); };
    }
};

TEST(ConditionTest, TrailingStarBecomesPrefixMatch) {
    TFilter filter([] { return MakeBinary(opEqual, MakeColumn("Name"), MakeConstant("abc*", dtChar)); });
    filter.Prepare();
    // The star is cut from "abc*" and the length of the rest, 3, is stored on the operator.
    filter.ApplyFilterOptions(false, false);
    EXPECT_EQ(filter.Root()->PartialMatchLength, 3);
    EXPECT_EQ(DumpTree(filter.Root()), "BinaryOperator#opEqual(ColumnReference Name, Constant 'abc':1)");

    TFilter exact([] { return MakeBinary(opEqual, MakeColumn("Name"), MakeConstant("abc*", dtChar)); });
    exact.Prepare();
    // With exact matching the star is an ordinary character: the constant keeps it and the match
    // length stays 0.
    exact.ApplyFilterOptions(false, true);
    EXPECT_EQ(exact.Root()->PartialMatchLength, 0);
    EXPECT_EQ(exact.Root()->Right()->Text, "abc*");
}

TEST(ConditionTest, ConstantOnTheLeftIsTurnedRound) {
    TFilter filter([] { return MakeBinary(opEqual, MakeConstant("abc", dtChar), MakeColumn("Name")); });
    filter.Prepare();
    filter.ApplyFilterOptions(true, false);
    EXPECT_EQ(DumpTree(filter.Root()), "BinaryOperator#opEqual(ColumnReference Name, Constant 'abc':1)");
    EXPECT_TRUE(filter.Root()->Left()->IsCaseInsensitive());

    // Swapping the sides must mirror the operator as well: 5 < Qty becomes Qty > 5. Equality reads
    // the same both ways, so the case above could not show this.
    TFilter less([] { return MakeBinary(opLess, MakeConstant("5", dtInteger), MakeColumn("Qty")); });
    less.Prepare();
    less.ApplyFilterOptions(false, false);
    EXPECT_EQ(DumpTree(less.Root()), "BinaryOperator#opGreater(ColumnReference Qty, Constant '5':6)");

    // With a column on each side there is no constant to move, and the order stays as written.
    TFilter both([] { return MakeBinary(opEqual, MakeColumn("a"), MakeColumn("b")); });
    both.Prepare();
    both.ApplyFilterOptions(false, false);
    EXPECT_EQ(DumpTree(both.Root()), "BinaryOperator#opEqual(ColumnReference a, ColumnReference b)");
}

TEST(ConditionTest, StarAloneBecomesIsNotNullAndNotIsPushedDown) {
    // A pattern made of stars alone gives IS NOT NULL for both operators, so <> '**' does not turn
    // into IS NULL.
    for (const std::uint8_t code : {opEqual, opNotEqual}) {
        TFilter filter([code] { return MakeBinary(code, MakeColumn("Name"), MakeConstant("**", dtChar)); });
        filter.Prepare();
        filter.ApplyFilterOptions(false, false);
        EXPECT_EQ(DumpTree(filter.Root()), "Predicate#prIsNotNull:4[ColumnReference Name, Constant 'NULL']");
    }
    // A star in front of the last one rules out a prefix match, so "a*c*" keeps the match length
    // 0.
    TFilter middle([] { return MakeBinary(opEqual, MakeColumn("Name"), MakeConstant("a*c*", dtChar)); });
    middle.Prepare();
    middle.ApplyFilterOptions(false, false);
    EXPECT_EQ(middle.Root()->PartialMatchLength, 0);

    TFilter negated([] {
        // The NOT disappears and its effect moves into the comparison: NOT (Name = 'ab*') becomes
        // Name <> 'ab' with match length 2.
        return test::MakeUnary(opNot, MakeBinary(opEqual, MakeColumn("Name"), MakeConstant("ab*", dtChar)));
    });
    negated.Prepare();
    negated.ApplyFilterOptions(false, false);
    EXPECT_EQ(DumpTree(negated.Root()), "BinaryOperator#opNotEqual(ColumnReference Name, Constant 'ab':1)");
    EXPECT_EQ(negated.Root()->PartialMatchLength, 2);
}

TEST(ConditionTest, UnpreparedExpressionIsLeftUntouched) {
    TFilter filter([] { return MakeBinary(opEqual, MakeColumn("Name"), MakeConstant("abc*", dtChar)); });
    // None of these calls prepares the expression on its own. Without a tree they change nothing,
    // and the plan text is empty.
    filter.ApplyFilterOptions(true, false);
    filter.MarkOuterReferences(nullptr);
    filter.OptimizeConditions();
    EXPECT_FALSE(filter.Prepared());
    EXPECT_EQ(filter.BuildPlanText(), "");
}

TEST(ConditionTest, MarkOuterReferences) {
    // The columns below point at these two sources, so both are declared before the filter and
    // outlive it.
    TORXTokenTree inner(test::MakeTableSource("Inner"));
    TORXTokenTree outer(test::MakeTableSource("Outer"));
    TFilter filter([&] {
        return MakeBinary(opEqual, MakeColumn("a", inner.get()), MakeColumn("b", outer.get()));
    });
    filter.Prepare();
    // Columns of the given source keep their kind and the column of the other source becomes an
    // outer reference. Null, as passed further down, turns it back.
    filter.MarkOuterReferences(inner.get());
    EXPECT_EQ(DumpTree(filter.Root()), "BinaryOperator#opEqual(ColumnReference a, OuterColumnReference b)");
    filter.MarkOuterReferences(nullptr);
    EXPECT_EQ(DumpTree(filter.Root()), "BinaryOperator#opEqual(ColumnReference a, ColumnReference b)");
}

// ---- estimating and ordering ----------------------------------------------------------------------------------

// A filter over a source of 1,000 rows of 10 bytes where the columns named
// in indexed are served by an index that yields 5 rows.
class TIndexedFilter : public TFilter {
public:
    // Compared with case, and read when a condition is analysed, so a test can fill it after
    // construction but before OptimizeConditions.
    std::vector<std::string> indexed;
    using TFilter::TFilter;
    std::int32_t GetSourceRowSize() override { return 10; }
    std::int32_t GetSourceRowCount() override { return 1000; }
    std::string GetSourceTableName() override { return "Items"; }
    void AnalyzeCondition(TORXExprToken* node, bool withCosts) override {
        // A predicate keeps its column as the first child, while a comparison has it on the left.
        const TORXExprToken* column = node->Kind == tkPredicate ? node->Item(0) : node->Left();
        if (column == nullptr ||
            std::find(indexed.begin(), indexed.end(), column->Name) == indexed.end())
            return;
        // In these tests 2 marks an index scan, 0 a row scan and 1 a mixture of both. A column
        // that is not indexed leaves the node as it came, which ends up as a row scan.
        node->AccessMethod = 2;
        node->ScanName = "Items." + column->Name;
        node->HintColumn = column->Name;
        if (withCosts) {
            node->EstimatedCount = 5;
            // 5 rows of 10 bytes each, in line with the row size above.
            node->EstimatedCost = 50;
        }
    }
};

TORXExprToken* Compare(std::string_view column) {
    return MakeBinary(opEqual, MakeColumn(column), MakeConstant("1", dtInteger));
}

TEST(ConditionTest, IndexedConditionMovesToTheFront) {
    TIndexedFilter filter([] { return MakeBinary(opAnd, Compare("A"), Compare("B")); });
    filter.indexed = {"B"};
    filter.Prepare();
    filter.OptimizeConditions();
    // A was written first, but B has the index and now stands on the left. The AND itself is
    // mixed, as one side uses the index and the other scans the rows.
    EXPECT_EQ(filter.Root()->Left()->Left()->Name, "B");
    EXPECT_EQ(filter.Root()->AccessMethod, 1);
    EXPECT_EQ(filter.Root()->Left()->AccessMethod, 2);
    EXPECT_EQ(filter.Root()->Right()->ScanName, "Items");
}

// A filter that writes its text with the builder, as the catalog expressions do.
class TPlannedFilter : public TIndexedFilter {
public:
    using TIndexedFilter::TIndexedFilter;
    std::string BuildText(const TORXExprToken* node, bool planAnnotations, bool parameterValues,
                          bool costs) override {
        TORXExprBuilder builder;
        // A null node stands for the whole tree.
        return BuildExpressionText(builder, node != nullptr ? node : Root(), planAnnotations,
                                   parameterValues, costs);
    }
};

TEST(ConditionTest, PlanTextAnnotatesEachConditionWithItsScan) {
    TPlannedFilter filter([] { return MakeBinary(opAnd, Compare("A"), Compare("B")); });
    filter.indexed = {"B"};
    filter.Prepare();
    filter.OptimizeConditions();
    // The indexed condition went first; each condition is followed by its scan.
    EXPECT_EQ(filter.BuildPlanText(),
              "\"B\" = 1\r\n\r\nIndex scan (Items.B)\r\n\r\nAND\r\n\r\n"
              "\"A\" = 1\r\n\r\nRow scan (Items)");
}

TEST(ConditionTest, EqualMethodsWithoutCostsAlternate) {
    TIndexedFilter filter([] { return MakeBinary(opAnd, Compare("A"), Compare("B")); });
    filter.Prepare();
    // Neither column is indexed and no costs are known, so the conditions tie and each call swaps
    // them: B, A and then A, B again. The order after repeated calls therefore depends on how many
    // there were.
    filter.OptimizeConditions();
    EXPECT_EQ(filter.Root()->Left()->Left()->Name, "B");
    filter.OptimizeConditions();
    EXPECT_EQ(filter.Root()->Left()->Left()->Name, "A");
}

TEST(ConditionTest, OrOfIndexedContainsAndScanIsMixed) {
    TIndexedFilter contains([] {
        return MakeBinary(opOr, MakePredicate(prContains, {MakeColumn("T"), MakeConstant("x", dtChar)}),
                          Compare("A"));
    });
    // T is the column of the CONTAINS predicate. Under OR, an indexed CONTAINS beside a row scan
    // still gives the mixed method 1.
    contains.indexed = {"T"};
    contains.Prepare();
    contains.OptimizeConditions();
    EXPECT_EQ(contains.Root()->AccessMethod, 1);

    TIndexedFilter comparison([] { return MakeBinary(opOr, Compare("B"), Compare("A")); });
    comparison.indexed = {"B"};
    comparison.Prepare();
    comparison.OptimizeConditions();
    // An ordinary indexed comparison gains nothing under OR when the other side scans the rows
    // anyway. The whole condition becomes a row scan without a scan name.
    EXPECT_EQ(comparison.Root()->AccessMethod, 0);
    EXPECT_EQ(comparison.Root()->ScanName, "");
}

TEST(ConditionTest, CostsMakeTheCheaperConditionServeTheOther) {
    TIndexedFilter filter([] { return MakeBinary(opAnd, Compare("A"), Compare("B")); });
    filter.indexed = {"B"};
    // Must be set before OptimizeConditions, as it decides whether the analysis is asked for
    // counts and costs.
    filter.SetEstimateCosts(true);
    filter.Prepare();
    filter.OptimizeConditions();
    const TORXExprToken* root = filter.Root();
    EXPECT_EQ(root->Left()->Left()->Name, "B");
    EXPECT_EQ(root->Right()->AccessMethod, 0);
    // B goes first and yields 5 rows, so A has to look at these 5 and not at all 1,000. That costs
    // 5 * 10 = 50, and the AND totals 50 + 50 = 100.
    EXPECT_EQ(root->Right()->EstimatedCount, 5);
    EXPECT_EQ(root->Right()->EstimatedCost, 50);
    EXPECT_EQ(root->EstimatedCount, 5);
    EXPECT_EQ(root->EstimatedCost, 100);
    EXPECT_EQ(root->AccessMethod, 1);
}

TEST(ConditionTest, DifferentIndexesHaveNoCommonScan) {
    TIndexedFilter filter([] { return MakeBinary(opAnd, Compare("A"), Compare("B")); });
    filter.indexed = {"A", "B"};
    filter.Prepare();
    // Both served by the same scan name only when the analysis says so.
    filter.OptimizeConditions();
    // Both sides use an index, so the AND counts as indexed too. Their scan names, Items.A and
    // Items.B, differ, which leaves no single name to store on the root.
    EXPECT_EQ(filter.Root()->AccessMethod, 2);
    EXPECT_EQ(filter.Root()->ScanName, "");
}

}  // namespace
}  // namespace halvo
