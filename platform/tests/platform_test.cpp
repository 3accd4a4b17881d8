/*
 * Checks the conversion between cp1252 and UTF-8 and the table of Windows locales against known
 * values. Conversion to UTF-8 accepts any byte, while the way back returns an optional that is
 * empty for malformed UTF-8 and for characters cp1252 lacks.
 */
#include <gtest/gtest.h>

#include "cp1252.h"
#include "locales.h"

using namespace halvo::platform;

TEST(Cp1252, EveryByteRoundTrips) {
    std::string all;
    // This includes NUL and the five bytes to which cp1252 assigns no character, such as 81 hex;
    // they must survive both ways too.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    auto back = Utf8ToCp1252(Cp1252ToUtf8(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(Cp1252, KnownCharacters) {
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
    EXPECT_EQ(Cp1252ToUtf8("\xFF"), "\xC3\xBF");      // y with diaeresis
    EXPECT_EQ(*Utf8ToCp1252("\xC5\xB8"), "\x9F");     // capital Y with diaeresis
}

TEST(Cp1252, RefusesWhatItCannotStore) {
    EXPECT_FALSE(Utf8ToCp1252("\xE4\xB8\xAD").has_value());  // a CJK character
    EXPECT_FALSE(Utf8ToCp1252("\xC3").has_value());          // cut short
    EXPECT_FALSE(Utf8ToCp1252("\xC0\x80").has_value());      // overlong NUL
}

TEST(Locales, TableIsAscendingAndFindsEntries) {
    auto t = WindowsLocales();
    ASSERT_GT(t.size(), 200u);
    // Strictly less, so a duplicate id fails just like a wrong order.
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].id, t[i].id);
    const WindowsLocale* enu = FindWindowsLocale(1033);
    ASSERT_NE(enu, nullptr);
    EXPECT_STREQ(enu->code, "ENU");
    EXPECT_EQ(enu->ansiCodePage, 1252);
    EXPECT_EQ(FindWindowsLocale(12345678), nullptr);
}

TEST(Locales, IcuKeepsSortVariants) {
    EXPECT_EQ(IcuLocaleForId(1033), "en_US");
    EXPECT_NE(IcuLocaleForId(66567).find("phonebook"), std::string::npos);
    EXPECT_NE(IcuLocaleForId(1034).find("traditional"), std::string::npos);
}
