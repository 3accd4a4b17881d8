#include <gtest/gtest.h>

#include "orxerror.h"
#include "orxstring.h"

using namespace halvo;

TEST(EngineException, PrefixOnlyForCodesOneTo9999) {
    struct Case { std::int32_t code; const char* shown; };
    const Case cases[] = {
        {600, "HalvoDB Error #600 File manager error (x)"},
        {1, "HalvoDB Error #1 File manager error (x)"},
        {9999, "HalvoDB Error #9999 File manager error (x)"},
        {10000, "File manager error (x)"},
        {0, "File manager error (x)"},
        {-5, "File manager error (x)"},
    };
    for (const auto& c : cases) {
        EORXException e(c.code, "File manager error (x)");
        EXPECT_STREQ(e.what(), c.shown) << c.code;
        EXPECT_EQ(e.ErrorMessage(), "File manager error (x)");
        EXPECT_EQ(e.ErrorCode(), c.code);
    }
    EXPECT_STREQ(EORXException(700, "").what(), "HalvoDB Error #700 ");
}

TEST(EngineException, PositionAndReRaise) {
    auto first = EORXException::CreateAtPosition(700, "msg", 3, 17);
    EXPECT_EQ(first.ErrorLine(), 3);
    EXPECT_EQ(first.ErrorColumn(), 17);
    auto plain = EORXException::Create(700, "msg");
    EXPECT_EQ(plain.ErrorLine(), 0);
    EXPECT_EQ(plain.ErrorColumn(), 0);
    // A receiver re-raises from code and message: the prefix is not doubled.
    EORXException again(first.ErrorCode(), first.ErrorMessage(), first.ErrorLine(),
                        first.ErrorColumn());
    EXPECT_STREQ(again.what(), first.what());
    EXPECT_EQ(again.ErrorLine(), 3);
}

TEST(EngineException, AbortCarriesItsText) {
    try {
        RaiseAbort("Invalid backup file");
        FAIL();
    } catch (const EORXAbortException& e) {
        EXPECT_STREQ(e.what(), "Invalid backup file");
    }
    EXPECT_TRUE(EmptyStringsArray().empty());
}

TEST(FormatEngineMessage, OnlyPercentSIsAPlaceholder) {
    EXPECT_EQ(FormatEngineMessage("%s and %S", {"a", "b"}), "a and b");
    EXPECT_EQ(FormatEngineMessage("100%", {}), "100%");
    EXPECT_EQ(FormatEngineMessage("%d", {"x"}), "%d");
    EXPECT_EQ(FormatEngineMessage("%s", {"%s"}), "%s");
    EXPECT_EQ(FormatEngineMessage("%%s", {"x"}), "%x");
    EXPECT_EQ(FormatEngineMessage("%s %s %s", {"a"}), "a %s %s");
    EXPECT_EQ(FormatEngineMessage("An error occurred with the %s %s (%s)",
                                  {"value", "x", "A conversion error occurred"}),
              "An error occurred with the value x (A conversion error occurred)");
}
