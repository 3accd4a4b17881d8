// Texts that must read back as themselves: each text is parsed as a session
// statement, written with the builder, and the written text must parse to an
// equal tree and be written the same way again. Texts that could not be
// written so that they read back are refused instead, at the offending token.
#include <gtest/gtest.h>

#include <string>

#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"

namespace halvo::test {
namespace {

// The parsed tree, or the error as "L:C message".
struct TParsed {
    TORXTokenTree tree;
    std::string error;
};

TParsed ParseSession(const std::string& text) {
    TTestSource source{text};
    TORXExprParser parser;
    TParsed parsed;
    try {
        parser.SetSource(&source);
        parsed.tree.reset(parser.ParseStatement(pfSessionStatement));
    } catch (const EORXException& e) {
        parsed.error = std::to_string(e.ErrorLine()) + ':' + std::to_string(e.ErrorColumn()) +
                       ' ' + TTestSource::InnerMessage(e.ErrorMessage());
    }
    return parsed;
}

// A SELECT statement is written as its query.
std::string Write(const TORXExprToken* root) {
    TORXExprBuilder builder;
    if (root->Kind == tkStatement && root->Code == stSelect) root = root->Item(0);
    return BuildExpressionText(builder, root, false, false, false);
}

struct TRoundTrip {
    const char* text;
    const char* written;
};

void CheckRoundTrips(std::initializer_list<TRoundTrip> cases) {
    for (const TRoundTrip& c : cases) {
        SCOPED_TRACE(c.text);
        const TParsed first = ParseSession(c.text);
        ASSERT_EQ(first.error, "");
        const std::string written = Write(first.tree.get());
        EXPECT_EQ(written, c.written);
        const TParsed second = ParseSession(written);
        ASSERT_EQ(second.error, "");
        EXPECT_TRUE(TreesEqual(first.tree.get(), second.tree.get()));
        EXPECT_EQ(Write(second.tree.get()), written);
    }
}

struct TRefusal {
    const char* text;
    const char* error;  // "L:C message"
};

void CheckRefusals(std::initializer_list<TRefusal> cases) {
    for (const TRefusal& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSession(c.text).error, c.error);
    }
}

TEST(RoundTrip, InTransactionWithoutArgumentHasNoParentheses) {
    CheckRoundTrips({
        {"SELECT INTRANSACTION FROM T", "SELECT ALL INTRANSACTION FROM \"T\""},
        {"SELECT x FROM T WHERE INTRANSACTION AND x > 1",
         "SELECT ALL \"x\" FROM \"T\" WHERE INTRANSACTION AND \"x\" > 1"},
        {"SELECT INTRANSACTION('db') FROM T", "SELECT ALL INTRANSACTION('db') FROM \"T\""},
    });
    CheckRefusals({
        {"SELECT INTRANSACTION() FROM T", "1:22 Expected expression but instead found )"},
    });
}

}  // namespace
}  // namespace halvo::test
