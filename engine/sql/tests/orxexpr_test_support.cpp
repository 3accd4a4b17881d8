/*
 * Turns syntax trees into one-line text, and builds trees by hand, so that tests can compare
 * structure as plain strings. Parsed text goes through a TTestSource into a parser; the resulting
 * tree is walked recursively and its numeric kinds and codes are replaced by names from two
 * tables. A refused text takes the other path: the source throws an exception whose message wraps
 * the parser's own, and the wrapping is stripped again before the error is returned. The builders
 * reproduce the item positions of parsed trees, since code reading a tree finds its parts by
 * index.
 */
#include "orxexpr_test_support.h"

#include <array>
#include <charconv>

#include "orxerror.h"
#include "orxstring.h"

namespace halvo::test {

namespace {

// The longest 64-bit value, the minimum, takes 20 characters with its sign, so 24 are enough and
// the conversion cannot run out of room. to_chars writes no terminating zero, which is why the
// string is built from the end pointer.
std::string IntText(std::int64_t n) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

// The kind value is the index, so the order of the names is the numbering itself. "Kind10" holds
// the place of value 10; removing it would shift the names after it by one. Too many names fail to
// compile, but too few would leave empty names at the end.
constexpr std::array<std::string_view, 61> kKindNames = {
    "UnboundName", "ArrayVariable", "ArrayReference", "ArrayElement", "AuthorizationName",
    "BackupName", "BinaryOperator", "Block", "StatementList", "Clause", "Kind10",
    "CollationName", "ColumnName", "ColumnReference", "Constant", "Constraint",
    "ProceduralStatement", "CursorDeclaration", "CursorName", "DatabaseName", "DataType",
    "DynamicParameter", "DynamicParameterReference", "Statement", "Predicate", "FileName",
    "FunctionCall", "Function", "IndexName", "Job", "Join", "OuterColumnReference",
    "MigratorName", "ModuleName", "Parameter", "ParameterReference", "Privilege", "Procedure",
    "ProcedureCall", "Query", "RoleName", "RowColumnReference", "RowValue", "TriggerRow",
    "Script", "SelectItem", "SelectItemReference", "StatementName", "StatementReference",
    "StoreName", "TableName", "TableReference", "TextFilterName", "Trigger", "UnaryOperator",
    "UpdatesName", "UserName", "Variable", "VariableReference", "ViewName",
    "WordGeneratorName"};

struct TCodeName {
    std::uint8_t code;
    std::string_view name;
};

// Every code of the shared numbering once, ascending, under the name of its
// constant (the range markers fnFirst, fnLast, psFirst ... are left out).
#define HALVO_CODE_NAME(constant) TCodeName{constant, #constant}
// The macro makes both the value and the text from one identifier, so a name cannot drift from its
// constant. Brace initialisation also rejects a constant that does not fit in the one-byte code.
constexpr TCodeName kCodeNames[] = {
#define N HALVO_CODE_NAME
    N(opAdd), N(opAnd), N(opDivide), N(opEqual), N(opGreaterOrEqual), N(opGreater),
    N(opLessOrEqual), N(opLess), N(opMod), N(opMultiply), N(opNotEqual), N(opNegate), N(opNot),
    N(opOr), N(opSubtract), N(opIntervalDifference), N(fnAborted), N(fnAbs), N(fnAcos), N(fnAsin),
    N(fnAtan), N(fnAtan2), N(fnAvg), N(fnBof), N(fnCardinality), N(fnCaseConditions),
    N(fnCaseResults), N(fnCast), N(fnCeiling), N(fnCoalesce), N(fnColumnCount), N(fnColumnName),
    N(fnConcat), N(fnCos), N(fnCot), N(fnCount), N(fnCurrentComputer), N(fnCurrentDatabase),
    N(fnCurrentDate), N(fnCurrentGuid), N(fnCurrentTime), N(fnCurrentTimestamp), N(fnCurrentUser),
    N(fnCurrentVersion), N(fnDegrees), N(fnEof), N(fnErrorCode), N(fnErrorMsg), N(fnExists),
    N(fnExp), N(fnExtract), N(fnExtractDay), N(fnExtractDayOfWeek), N(fnExtractDayOfYear),
    N(fnExtractHour), N(fnExtractMinute), N(fnExtractMonth), N(fnExtractMSecond),
    N(fnExtractSecond), N(fnExtractWeek), N(fnExtractYear), N(fnFloor), N(fnCase), N(fnIfNull),
    N(fnIf), N(fnInTransaction), N(fnLeft), N(fnLength), N(fnList), N(fnLoadingUpdates), N(fnLn),
    N(fnLog10), N(fnLower), N(fnMax), N(fnMin), N(fnNullIf), N(fnOccurs), N(fnOperation), N(fnPi),
    N(fnPosition), N(fnPower), N(fnQuotedStr), N(fnRadians), N(fnRand), N(fnRepeat), N(fnReplace),
    N(fnRight), N(fnRound), N(fnRowCount), N(fnRowsAffected), N(fnRunSum), N(fnSensitive),
    N(fnSign), N(fnSin), N(fnSqrt), N(fnStdDev), N(fnSubstring), N(fnSum), N(fnSumSquare),
    N(fnTan), N(fnTrim), N(fnAllTrim), N(fnLTrim), N(fnRTrim), N(fnTruncate), N(fnUserFunction),
    N(fnUpper), N(prBetween), N(prContains), N(prIn), N(prIsNotNull), N(prIsNull), N(prLike),
    N(prNotBetween), N(prDoesNotContain), N(prNotIn), N(prNotLike), N(clAll), N(clAsc),
    N(clCollate), N(clCorrelatedSubquery), N(clCommaJoin), N(clDerivedTable), N(clDesc),
    N(clDistinct), N(clExcept), N(clExceptAll), N(clInnerJoin), N(clIntersect), N(clIntersectAll),
    N(clJoinOptimizeCosts), N(clLeftOuterJoin), N(clNoJoinOptimize), N(clRange),
    N(clRightOuterJoin), N(clUnion), N(clUnionAll), N(clSubquery), N(clAfterAll),
    N(clAfterDelete), N(clAfterInsert), N(clAfterLoadUpdate), N(clAfterUpdate), N(clBeforeAll),
    N(clBeforeDelete), N(clBeforeInsert), N(clBeforeLoadUpdate), N(clBeforeUpdate), N(clCascade),
    N(clCheck), N(clComputed), N(clDefault), N(clGeneratedByDefaultAsIdentity), N(clDropDefault),
    N(clErrorAll), N(clErrorDelete), N(clErrorInsert), N(clErrorLoadUpdate), N(clErrorUpdate),
    N(clForeignKey), N(clGeneratedAlwaysAsExpression), N(clGeneratedAlwaysAsIdentity),
    N(clIfConditions), N(clIfBodies), N(clInParameter), N(clInOutParameter), N(clMoveTo),
    N(clBeginBlock), N(clOutParameter), N(clPrimaryKey), N(clRestartWith), N(clRestrict),
    N(clFunctionResult), N(clDescription), N(clSetDefault), N(clSetNull), N(clUnique), N(psAbort),
    N(psCall), N(psCase), N(psClose), N(psCommit), N(psDeclare), N(psDelete), N(psExecute),
    N(psExecuteImmediate), N(psFetch), N(psIf), N(psInsert), N(psIterate), N(psLeave), N(psLoop),
    N(psOpen), N(psPrepare), N(psRaise), N(psRefresh), N(psRepeat), N(psRetry), N(psReturn),
    N(psRollback), N(psSet), N(psSetLogMessage), N(psSetProgress), N(psSetStatusMessage),
    N(psStart), N(psUnprepare), N(psUpdate), N(psUse), N(psWhile), N(stAlter),
    N(stBackupDatabase), N(stSetBackupsStore), N(stCopyFile), N(stCreate), N(stDelete),
    N(stDeleteFile), N(stDisableTrigger), N(stDisconnectServerSession), N(stDrop),
    N(stEmptyTable), N(stEnableTrigger), N(stExportTable), N(stSetFilesStore), N(stGrant),
    N(stGrantPrivileges), N(stGrantRoles), N(stImportTable), N(stInsert), N(stLoadUpdates),
    N(stMigrateDatabase), N(stOptimizeTable), N(stPublishDatabase), N(stRemoveServerSession),
    N(stRename), N(stRenameFile), N(stRepairTable), N(stRestoreDatabase), N(stRevoke),
    N(stRevokePrivileges), N(stRevokeRoles), N(stSaveUpdates), N(stSelect), N(stSet),
    N(stSetMigrator), N(stUnpublishDatabase), N(stUpdate), N(stSetUpdatesStore), N(stVerifyTable),
#undef N
};
#undef HALVO_CODE_NAME

// Comparing neighbours is enough: if each code is greater than the one before it, no two can be
// equal. The loop starts at 1 because entry 0 has no predecessor.
constexpr bool StrictlyAscending() {
    for (std::size_t i = 1; i < std::size(kCodeNames); ++i)
        if (kCodeNames[i - 1].code >= kCodeNames[i].code) return false;
    return true;
}
// CodeName returns the first match, so a duplicate code would hide the later name. Checking at
// compile time stops the build before any test can print a wrong name.
static_assert(StrictlyAscending(), "each code appears once, in ascending order");

// The statement parser's own code of a definition entry (kDefinition and
// kActionAdd in orxexpr_stmt_catalog.cpp).
constexpr std::uint8_t kDefinitionEntry = 1;

// Writes the node first, then its operands, then its items. Option, Alias, Binding and Target are
// not printed, so two trees that differ just in those give the same dump, and a test that cares
// about them must check them separately.
void Dump(const TORXExprToken* node, std::string& out) {
    if (node == nullptr) {
        // Null is written out instead of skipped so that item positions can be counted in the
        // dump: "[TableName t, -]" shows that position 1 exists and is empty.
        out += '-';
        return;
    }
    out += KindName(node->Kind);
    if (node->Code != 0) out += '#' + CodeName(node->Kind, node->Code);
    // The qualifiers are printed as prefixes of a name, so a database or schema on a node with no
    // name does not appear.
    if (!node->Name.empty()) {
        out += ' ';
        if (!node->DatabaseName.empty()) out += node->DatabaseName + '.';
        if (!node->SchemaName.empty()) out += node->SchemaName + '.';
        out += node->Name;
    }
    // Constants print their quotes even when the text is empty, which keeps an empty string
    // visible. Quotes inside the text are not doubled.
    if (node->Kind == tkConstant) out += " '" + node->Text + '\'';
    // A type of 0 counts as not set and hides the subtype as well. A constant 1 of type 6 without
    // a subtype reads "Constant '1':6".
    if (node->DataType != 0) {
        out += ':' + IntText(node->DataType);
        if (node->SubType != 0) out += '/' + IntText(node->SubType);
    }
    // A lone left operand prints as "(x)", the form of a unary operator. A lone right operand
    // prints as "(-, x)", because the left side is always dumped once the parentheses open.
    if (node->Left() != nullptr || node->Right() != nullptr) {
        out += '(';
        Dump(node->Left(), out);
        if (node->Right() != nullptr) {
            out += ", ";
            Dump(node->Right(), out);
        }
        out += ')';
    }
    // A node without items gets no brackets, while one with empty positions does, so
    // "ColumnReference a" and "ColumnReference a[-, -]" are different trees.
    if (node->Count() > 0) {
        out += '[';
        for (std::int32_t i = 0; i < node->Count(); ++i) {
            if (i > 0) out += ", ";
            Dump(node->Item(i), out);
        }
        out += ']';
    }
}

}  // namespace

std::string KindName(std::uint8_t kind) {
    // The bound check lets a kind beyond the table print as a number, for example "Kind61",
    // instead of reading past the end.
    if (kind < kKindNames.size()) return std::string(kKindNames[kind]);
    return "Kind" + IntText(kind);
}

std::string CodeName(std::uint8_t kind, std::uint8_t code) {
    // This test has to come before the table search, because the parser reuses the value 1 for
    // clauses outside the shared numbering. The search looks at the code alone and knows nothing
    // of the kind.
    if (kind == tkClause && code == kDefinitionEntry) return "kDefinition";
    for (const TCodeName& entry : kCodeNames)
        if (entry.code == code) return std::string(entry.name);
    return IntText(code);
}

std::string ObjectKindName(std::int32_t kind) {
    // An object kind without an entry falls through to its number, so the dump still shows which
    // value was found.
    for (const TORXObjectKindName& entry : kObjectKindNames)
        if (entry.Kind == kind) return std::string(entry.Name);
    return IntText(kind);
}

std::string DumpTree(const TORXExprToken* node) {
    std::string out;
    Dump(node, out);
    return out;
}

// The node comes back as a raw pointer without a parent. The caller is responsible for it until it
// is attached to a tree or given to an owner.
TORXExprToken* MakeNode(std::uint8_t kind, std::uint8_t code, std::string_view name) {
    auto* node = new TORXExprToken(kind, code);
    node->Name = std::string(name);
    return node;
}

TORXExprToken* MakeColumn(std::string_view name, TORXExprToken* binding) {
    TORXExprToken* node = MakeNode(tkColumnReference, 0, name);
    node->Binding = binding;
    return node;
}

// The literal goes into Text, not Name, because that is where Dump reads the quoted part of a
// constant.
TORXExprToken* MakeConstant(std::string_view text, std::int32_t type) {
    TORXExprToken* node = MakeNode(tkConstant);
    node->Text = std::string(text);
    node->SetDataType(type);
    return node;
}

TORXExprToken* MakeBinary(std::uint8_t code, TORXExprToken* left, TORXExprToken* right) {
    TORXExprToken* node = MakeNode(tkBinaryOperator, code);
    node->SetLeft(left);
    node->SetRight(right);
    return node;
}

// The single operand goes on the left, so the dump reads "UnaryOperator#opNegate(x)" with no
// second operand.
TORXExprToken* MakeUnary(std::uint8_t code, TORXExprToken* operand) {
    TORXExprToken* node = MakeNode(tkUnaryOperator, code);
    node->SetLeft(operand);
    return node;
}

// Operands are stored as items, not as left and right, and keep the order of the list. A parsed
// x.a CONTAINS 'w' has the column at item 0 and the word at item 1.
TORXExprToken* MakePredicate(std::uint8_t code, std::initializer_list<TORXExprToken*> items) {
    TORXExprToken* node = MakeNode(tkPredicate, code);
    for (TORXExprToken* item : items) node->AddItem(item);
    return node;
}

TORXExprToken* MakeTableSource(std::string_view name) {
    TORXExprToken* source = MakeNode(tkTableReference, 0, name);
    // The empty first item keeps the two clauses at positions 1 and 2, matching the parsed form
    // "TableReference t[-, Clause, Clause]". AddJoin depends on the clause at 2.
    source->AddItem(nullptr);
    source->AddItem(MakeNode(tkClause));
    source->AddItem(MakeNode(tkClause));
    return source;
}

TORXExprToken* MakeQuery(std::initializer_list<TORXExprToken*> sources) {
    TORXExprToken* query = MakeNode(tkQuery);
    query->AddItem(MakeNode(tkClause));
    query->AddItem(MakeNode(tkClause));
    query->AddItem(MakeNode(tkClause, clAll));
    // The loop counter just names the positions being filled; AddItem appends. Dropping one of
    // these nulls would move the FROM clause away from position 6.
    for (int i = 3; i <= 5; ++i) query->AddItem(nullptr);
    TORXExprToken* from = MakeNode(tkClause);
    for (TORXExprToken* source : sources) from->AddItem(source);
    query->AddItem(from);
    // Five trailing nulls bring the query to 12 items, the same count as a parsed SELECT, so a
    // reader that asks for position 11 finds an empty slot.
    for (int i = 7; i <= 11; ++i) query->AddItem(nullptr);
    return query;
}

TORXExprToken* AddJoin(TORXExprToken* holder, std::uint8_t code, TORXExprToken* target,
                       std::initializer_list<TORXExprToken*> conditions) {
    TORXExprToken* entry = MakeNode(tkJoin, code);
    // The joined table is linked through Target and not added as an item, so the items of the
    // entry are just its ON conditions and a dump does not show the table.
    entry->Target = target;
    for (TORXExprToken* condition : conditions) entry->AddItem(condition);
    // Item 2 of the holder must already be a clause, as MakeTableSource makes it. Entries are
    // appended, so joins keep the order of the calls.
    holder->Item(2)->AddItem(entry);
    return entry;
}

std::string TTestSource::InnerMessage(const std::string& errorMessage) {
    // The first " (" opens the wrapping, so parentheses inside the parser's own message survive:
    // "x (a (b))" gives "a (b)". A text without the opening, or not ending in ")", is returned
    // unchanged.
    const std::size_t open = errorMessage.find(" (");
    if (open == std::string::npos || errorMessage.empty() || errorMessage.back() != ')')
        return errorMessage;
    // The length drops the two opening characters and the closing one. For "at (abc)" the size is
    // 8 and open is 2, so 3 characters are taken from index 4, giving "abc".
    return errorMessage.substr(open + 2, errorMessage.size() - open - 3);
}

std::string ParseAndDump(std::string_view text, TORXParseFlags flags) {
    // The parser is given a pointer to this source, so the source is declared first and outlives
    // it.
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    try {
        parser.SetSource(&source);
        // The tree object receives the parser's raw result, and the dump is a separate string, so
        // the text stays valid after the tree is gone.
        TORXTokenTree tree(parser.ParseExpression(flags));
        return DumpTree(tree.get());
    } catch (const EORXException& e) {
        // Line and column come from the exception's own fields, not from its message text.
        // Exceptions of other types are not caught here and reach the test.
        return "error " + IntText(e.ErrorLine()) + ':' + IntText(e.ErrorColumn()) + ' ' +
               TTestSource::InnerMessage(e.ErrorMessage());
    }
}

// Never returns normally, so parsing stops at the first error. The position is passed twice: as
// text inside the message and as numbers that ParseAndDump reads back. The parser's message goes
// last, in parentheses, which is the shape InnerMessage takes apart.
void TTestSource::RaiseCompileError(const std::string& message, std::int32_t line,
                                    std::int32_t column) {
    throw EORXException::CreateAtPosition(
        errc::SqlCompile,
        FormatEngineMessage("An error was found in the %s at line %s and column %s (%s)",
                            {GetObjectTypeName(), IntText(line), IntText(column),
                             message}),
        line, column);
}

}  // namespace halvo::test
