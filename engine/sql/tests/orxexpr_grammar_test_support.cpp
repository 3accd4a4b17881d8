/*
 * Runs one grammar rule over a text through ParseTreeWithRule, the single place here that drives
 * the parser, and hands the outcome on as a tree, a dump or an error string.
 */
#include "orxexpr_grammar_test_support.h"

#include "orxerror.h"
#include "orxexpr_test_support.h"

namespace halvo::test {

TORXTokenTree ParseTreeWithRule(std::string_view text, const TGrammarRule& rule,
                                std::string* error) {
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    try {
        parser.SetSource(&source);
        // The tree owns the node before the end check, so the node is freed when ErrorExpected
        // throws.
        TORXTokenTree tree(rule(parser));
        if (!parser.IsToken(tokEnd)) parser.ErrorExpected("end of expression");
        return tree;
    } catch (const EORXException& e) {
        const std::string message = "error " + std::to_string(e.ErrorLine()) + ':' +
                                    std::to_string(e.ErrorColumn()) + ' ' +
                                    TTestSource::InnerMessage(e.ErrorMessage());
        // Callers without an error string, such as ParseQuery, get the exception itself instead of
        // an empty tree.
        if (error == nullptr) throw;
        *error = message;
        return nullptr;
    }
}

std::string ParseWithRule(std::string_view text, const TGrammarRule& rule) {
    std::string error;
    TORXTokenTree tree = ParseTreeWithRule(text, rule, &error);
    return tree ? DumpTree(tree.get()) : error;
}

std::string ParseQueryAndDump(std::string_view text, TORXParseFlags flags) {
    return ParseWithRule(
        text, [flags](TORXExprParser& p) { return p.ParseQuerySpecification(flags); });
}

TORXTokenTree ParseQuery(std::string_view text, TORXParseFlags flags) {
    return ParseTreeWithRule(
        text, [flags](TORXExprParser& p) { return p.ParseQuerySpecification(flags); });
}

}  // namespace halvo::test
