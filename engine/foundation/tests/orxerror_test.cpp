/*
 * Checks how engine errors are built, shown, copied and told apart by type, and how message
 * templates are filled in. The exception keeps the bare message beside the shown text, so a
 * receiver can build it again from its fields without doubling the prefix. Abort and runtime
 * errors are separate types, which handlers for the engine type do not catch.
 */
#include <gtest/gtest.h>

#include "orxerror.h"
#include "orxstring.h"

#include <type_traits>

using namespace halvo;

TEST(EngineException, PrefixOnlyForCodesOneTo9999) {
    struct Case { std::int32_t code; const char* shown; };
    // The codes sit on both sides of each limit: 1 and 9999 get the prefix, 0 and 10000 do not.
    // The bare message and the code stay the same in all cases.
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
    // The prefix ends in a space that stays even when no message follows.
    EXPECT_STREQ(EORXException(700, "").what(), "HalvoDB Error #700 ");
}

TEST(EngineException, PositionAndReRaise) {
    // Line and column reach the exception only through this factory; the plain one leaves both at
    // 0.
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
    // Inserted text is not scanned again, so an argument that itself contains a placeholder comes
    // out unchanged.
    EXPECT_EQ(FormatEngineMessage("%s", {"%s"}), "%s");
    // A doubled percent sign is no escape: the first is copied as it is, and the second forms a
    // placeholder with the s.
    EXPECT_EQ(FormatEngineMessage("%%s", {"x"}), "%x");
    // Placeholders beyond the last argument stay in the text instead of raising an error.
    EXPECT_EQ(FormatEngineMessage("%s %s %s", {"a"}), "a %s %s");
    EXPECT_EQ(FormatEngineMessage("An error occurred with the %s %s (%s)",
                                  {"value", "x", "A conversion error occurred"}),
              "An error occurred with the value x (A conversion error occurred)");
}

TEST(EngineException, TravelsThroughBaseClassesAndStaysApartFromAbort) {
    // Checked at compile time: if either type derived from the engine exception, a handler for
    // engine errors would swallow aborts or runtime errors too.
    static_assert(!std::is_base_of_v<EORXException, EORXAbortException>);
    static_assert(!std::is_base_of_v<EORXException, EORXRuntimeError>);
    try {
        RaiseEngineError(errc::Value, "An error occurred with the value x (A conversion error occurred)");
        FAIL();
    } catch (const std::exception& base) {
        // Caught as the standard base class, the exception must still show its full text, which
        // requires what() to be overridden rather than hidden.
        EXPECT_STREQ(base.what(),
                     "HalvoDB Error #1011 An error occurred with the value x (A conversion error "
                     "occurred)");
        // The cast recovers the engine type from the base reference, so a general handler can
        // still read the code.
        const auto* engine = dynamic_cast<const EORXException*>(&base);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->ErrorCode(), 1011);
        // Copies keep every field.
        const EORXException copy = *engine;
        EXPECT_STREQ(copy.what(), base.what());
        EXPECT_EQ(copy.ErrorMessage(), engine->ErrorMessage());
    }
    // A user code stored with a constraint: 0 shows the message alone.
    EXPECT_STREQ(EORXException(0, "Amount must be positive").what(), "Amount must be positive");
    EXPECT_STREQ(EORXException(5000, "Amount must be positive").what(),
                 "HalvoDB Error #5000 Amount must be positive");
}
