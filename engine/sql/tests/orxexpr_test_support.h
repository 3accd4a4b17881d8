// Test helpers shared by the SQL tests: a one-line dump of a syntax tree, a
// few node builders, and a minimal compiled-expression source that holds a
// text and a statement terminator and raises compile error 700.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orxexpr.h"

namespace halvo::test {

// The node kind's name without its "tk" prefix ("BinaryOperator").
std::string KindName(std::uint8_t kind);

// The name in orxconsts.h of a node code ("stCreate", "opEqual"), or its
// number when no constant has it. A clause with code 1 is an entry of a
// CREATE TABLE definition list or an ALTER TABLE ADD ("kDefinition"), as
// the statement parser numbers them.
std::string CodeName(std::uint8_t kind, std::uint8_t code);

// The name of an object kind, the Option of CREATE, ALTER, DROP, RENAME,
// ENABLE TRIGGER and DISABLE TRIGGER ("okTable"), or its number.
std::string ObjectKindName(std::int32_t kind);

// One line per tree. A node reads
//   KindName[#CodeName][ name][ 'text'][:type[/subtype]][(left, right)][[items]]
// where the name is qualified as written (database.schema.name), the text is
// shown for constants, a missing node is "-" and an absent right operand is
// left out. Example: a = 1 reads
//   BinaryOperator#opEqual:4(ColumnReference a, Constant '1':6)
std::string DumpTree(const TORXExprToken* node);

// Parses text as one whole expression (ParseExpression) with a fresh parser
// and returns the tree's dump, or for a compile error "error L:C message"
// with the line, column and message the parser reported (without the
// compiled expression's wrapping text).
std::string ParseAndDump(std::string_view text, TORXParseFlags flags);

// Node builders for trees made by hand.
TORXExprToken* MakeNode(std::uint8_t kind, std::uint8_t code = 0, std::string_view name = {});
TORXExprToken* MakeColumn(std::string_view name, TORXExprToken* binding = nullptr);
TORXExprToken* MakeConstant(std::string_view text, std::int32_t type);
TORXExprToken* MakeBinary(std::uint8_t code, TORXExprToken* left, TORXExprToken* right);
TORXExprToken* MakeUnary(std::uint8_t code, TORXExprToken* operand);
TORXExprToken* MakePredicate(std::uint8_t code, std::initializer_list<TORXExprToken*> items);

// A query node with the item positions the query grammar gives it: the two
// leading clauses, the select list (code 118), empty positions 3 to 5, a FROM
// clause holding the given sources (each with its condition and join
// clauses), and empty positions 7 to 11.
TORXExprToken* MakeQuery(std::initializer_list<TORXExprToken*> sources);
TORXExprToken* MakeTableSource(std::string_view name);
// Adds a join entry (code, target) with its ON conditions to holder's joins.
TORXExprToken* AddJoin(TORXExprToken* holder, std::uint8_t code, TORXExprToken* target,
                       std::initializer_list<TORXExprToken*> conditions = {});

// The minimal compiled expression the parser tests attach: a text, a
// statement terminator, and compile errors raised as engine error 700 with
// the message, line and column of the compiled expressions.
class TTestSource : public TORXSourceExpr {
public:
    // The text inside the compiled expression's error message, that is the
    // parser's or validater's own message.
    static std::string InnerMessage(const std::string& errorMessage);

    explicit TTestSource(std::string text = {}, char terminator = ';')
        : text_(std::move(text)), terminator_(terminator) {}

    void SetText(std::string text) { text_ = std::move(text); }

    const std::string& GetSourceText() const override { return text_; }
    char GetStatementTerminator() const override { return terminator_; }
    void RaiseCompileError(const std::string& message, std::int32_t line,
                           std::int32_t column) override;

private:
    std::string text_;
    char terminator_;
};

}  // namespace halvo::test
