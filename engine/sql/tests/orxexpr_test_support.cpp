#include "orxexpr_test_support.h"

#include <array>
#include <charconv>

#include "orxerror.h"
#include "orxstring.h"

namespace halvo::test {

namespace {

std::string IntText(std::int64_t n) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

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

void Dump(const TORXExprToken* node, std::string& out) {
    if (node == nullptr) {
        out += '-';
        return;
    }
    out += KindName(node->Kind);
    if (node->Code != 0) out += '#' + IntText(node->Code);
    if (!node->Name.empty()) {
        out += ' ';
        if (!node->DatabaseName.empty()) out += node->DatabaseName + '.';
        if (!node->SchemaName.empty()) out += node->SchemaName + '.';
        out += node->Name;
    }
    if (node->Kind == tkConstant) out += " '" + node->Text + '\'';
    if (node->DataType != 0) {
        out += ':' + IntText(node->DataType);
        if (node->SubType != 0) out += '/' + IntText(node->SubType);
    }
    if (node->Left() != nullptr || node->Right() != nullptr) {
        out += '(';
        Dump(node->Left(), out);
        if (node->Right() != nullptr) {
            out += ", ";
            Dump(node->Right(), out);
        }
        out += ')';
    }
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
    if (kind < kKindNames.size()) return std::string(kKindNames[kind]);
    return "Kind" + IntText(kind);
}

std::string DumpTree(const TORXExprToken* node) {
    std::string out;
    Dump(node, out);
    return out;
}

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

TORXExprToken* MakeUnary(std::uint8_t code, TORXExprToken* operand) {
    TORXExprToken* node = MakeNode(tkUnaryOperator, code);
    node->SetLeft(operand);
    return node;
}

TORXExprToken* MakePredicate(std::uint8_t code, std::initializer_list<TORXExprToken*> items) {
    TORXExprToken* node = MakeNode(tkPredicate, code);
    for (TORXExprToken* item : items) node->AddItem(item);
    return node;
}

TORXExprToken* MakeTableSource(std::string_view name) {
    TORXExprToken* source = MakeNode(tkTableReference, 0, name);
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
    for (int i = 3; i <= 5; ++i) query->AddItem(nullptr);
    TORXExprToken* from = MakeNode(tkClause);
    for (TORXExprToken* source : sources) from->AddItem(source);
    query->AddItem(from);
    for (int i = 7; i <= 11; ++i) query->AddItem(nullptr);
    return query;
}

TORXExprToken* AddJoin(TORXExprToken* holder, std::uint8_t code, TORXExprToken* target,
                       std::initializer_list<TORXExprToken*> conditions) {
    TORXExprToken* entry = MakeNode(tkJoin, code);
    entry->Target = target;
    for (TORXExprToken* condition : conditions) entry->AddItem(condition);
    holder->Item(2)->AddItem(entry);
    return entry;
}

std::string TTestSource::InnerMessage(const std::string& errorMessage) {
    const std::size_t open = errorMessage.find(" (");
    if (open == std::string::npos || errorMessage.empty() || errorMessage.back() != ')')
        return errorMessage;
    return errorMessage.substr(open + 2, errorMessage.size() - open - 3);
}

std::string ParseAndDump(std::string_view text, TORXParseFlags flags) {
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    try {
        parser.SetSource(&source);
        TORXTokenTree tree(parser.ParseExpression(flags));
        return DumpTree(tree.get());
    } catch (const EORXException& e) {
        return "error " + IntText(e.ErrorLine()) + ':' + IntText(e.ErrorColumn()) + ' ' +
               TTestSource::InnerMessage(e.ErrorMessage());
    }
}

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
