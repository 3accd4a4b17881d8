// Calls from the statement and procedural parsers into the expression,
// data type, name and query rules of the grammar. Each call uses the
// grammar's rule; the fallback after it keeps the statement parsers usable
// in a build whose grammar lacks that rule (then a plain primary, or the
// rule's own small form for names).
#pragma once

#include <string_view>

#include "orxexpr.h"

namespace halvo::statement_calls {

// Expression levels: comparison, additive ("term"), full expression.
template <typename P>
TORXExprToken* Comparison(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseComparison(flags); })
        return parser.ParseComparison(flags);
    else
        return parser.ParseOr(flags);
}

template <typename P>
TORXExprToken* Additive(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseAdditive(flags); })
        return parser.ParseAdditive(flags);
    else
        return parser.ParseOr(flags);
}

// A name node of the kind, from a name or quoted name; else the expected
// error for what.
template <typename P>
TORXExprToken* SimpleName(P& parser, std::uint8_t kind, std::string_view what) {
    if (!parser.IsNameToken()) parser.ErrorExpected(what);
    TORXExprToken* node = parser.NewNode(kind);
    node->Name = parser.TokenText();
    parser.ReadToken();
    return node;
}

template <typename P>
TORXExprToken* CursorName(P& parser) {
    if constexpr (requires { parser.ParseCursorName(); })
        return parser.ParseCursorName();
    else
        return SimpleName(parser, tkCursorName, "cursor name");
}

template <typename P>
TORXExprToken* DatabaseName(P& parser) {
    if constexpr (requires { parser.ParseDatabaseName(); })
        return parser.ParseDatabaseName();
    else
        return SimpleName(parser, tkDatabaseName, "database name");
}

template <typename P>
TORXExprToken* ModuleName(P& parser) {
    if constexpr (requires { parser.ParseModuleName(); })
        return parser.ParseModuleName();
    else
        return SimpleName(parser, tkModuleName, "module name");
}

template <typename P>
TORXExprToken* CollationName(P& parser) {
    if constexpr (requires { parser.ParseCollationName(); })
        return parser.ParseCollationName();
    else
        return SimpleName(parser, tkCollationName, "collation name");
}

// CALL's procedure call: the name, then an optional parenthesised list of
// arguments.
template <typename P>
TORXExprToken* ProcedureCall(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseProcedureCall(flags); }) {
        return parser.ParseProcedureCall(flags);
    } else {
        TORXTokenTree node(parser.NewNode(tkProcedureCall));
        node->Name = parser.TokenText();
        parser.ReadToken();
        if (parser.AcceptToken('(')) {
            if (!parser.IsToken(')')) {
                do {
                    node->AddItem(parser.ParseOr(flags & ~pfColumnWildcard));
                } while (parser.AcceptToken(','));
            }
            parser.RequireToken(')');
        }
        return node.release();
    }
}

// A data type into node; answers whether one was read.
template <typename P>
bool DataType(P& parser, TORXExprToken* node, TORXParseFlags flags, bool optional,
              bool lengthRequired) {
    if constexpr (requires { parser.ParseDataType(node, flags, optional, lengthRequired); }) {
        return parser.ParseDataType(node, flags, optional, lengthRequired);
    } else {
        if (!parser.IsToken(tokName)) {
            if (optional) return false;
            parser.ErrorExpected("data type");
        }
        node->Text = std::string(parser.RawTokenText());
        parser.ReadToken();
        if (parser.AcceptToken('(')) {
            node->AddItem(parser.ParseOr(0));
            while (parser.AcceptToken(',')) node->AddItem(parser.ParseOr(0));
            parser.RequireToken(')');
        }
        return true;
    }
}

// A routine's parameter list (a clause; empty with pfNoParameterList or
// without parentheses).
template <typename P>
TORXExprToken* ParameterList(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseParameterList(flags); }) {
        return parser.ParseParameterList(flags);
    } else {
        TORXTokenTree list(parser.NewNode(tkClause));
        if ((flags & pfNoParameterList) != 0 || !parser.AcceptToken('(')) return list.release();
        if (!parser.IsToken(')')) {
            do {
                std::uint8_t code = clInParameter;
                if (parser.AcceptWord("OUT")) {
                    code = clOutParameter;
                } else if (parser.AcceptWord("INOUT")) {
                    code = clInOutParameter;
                } else {
                    parser.AcceptWord("IN");
                }
                if (code != clInParameter) parser.RequireFlag(flags, pfOutputParameters);
                TORXExprToken* parameter = SimpleName(parser, tkParameter, "parameter name");
                parameter->Code = code;
                list->AddItem(parameter);
                TORXExprToken* type = parser.NewNode(tkDataType);
                parameter->AddItem(type);
                DataType(parser, type, flags, false, false);
                parameter->AddItem(nullptr);
            } while (parser.AcceptToken(','));
        }
        parser.RequireToken(')');
        return list.release();
    }
}

// RETURNS type of a function: a clause holding the "Result" parameter.
template <typename P>
TORXExprToken* FunctionResult(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseFunctionResult(flags); }) {
        return parser.ParseFunctionResult(flags);
    } else {
        parser.RequireWord("RETURNS");
        TORXTokenTree list(parser.NewNode(tkClause));
        TORXExprToken* result = parser.NewNode(tkParameter, clFunctionResult);
        result->Name = "Result";
        list->AddItem(result);
        TORXExprToken* type = parser.NewNode(tkDataType);
        result->AddItem(type);
        DataType(parser, type, flags, false, false);
        return list.release();
    }
}

// The query of a SELECT or TABLE statement.
template <typename P>
TORXExprToken* QuerySpecification(P& parser, TORXParseFlags flags) {
    if constexpr (requires { parser.ParseQuerySpecification(flags); })
        return parser.ParseQuerySpecification(flags);
    else
        parser.ErrorExpected("SELECT, TABLE");
}

}  // namespace halvo::statement_calls
