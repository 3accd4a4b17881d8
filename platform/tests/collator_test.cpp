#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collator.h"
#include "cp1252.h"
#include "locales.h"

using namespace halvo::platform;

namespace {
int Compare(std::int32_t id, std::string_view a, std::string_view b, CollatorOptions o = {}) {
    int r = 99;
    EXPECT_EQ(CompareLocaleText(id, o, a, b, r), CollatorStatus::Ok) << id;
    return r;
}
}  // namespace

TEST(Collator, EveryListedLocaleCompares) {
    for (const auto& l : WindowsLocales()) {
        int r = 99;
        EXPECT_EQ(CompareLocaleText(l.id, {}, "abc", "abd", r), CollatorStatus::Ok)
            << l.id << " " << l.code;
        EXPECT_EQ(r, -1) << l.code;
        std::string out;
        EXPECT_EQ(MapLocaleCase(l.id, true, "abc", out), CollatorStatus::Ok) << l.code;
        EXPECT_EQ(out.size(), 3u);
    }
}

TEST(Collator, SortVariantsAndOptions) {
    EXPECT_EQ(Compare(0x10407, "M\xFCller", "Muffler"), -1);  // phone book: ü as ue
    EXPECT_EQ(Compare(0x0407, "M\xFCller", "Muffler"), 1);
    EXPECT_EQ(Compare(0x040A, "cuna", "chico"), -1);  // traditional: ch after c
    EXPECT_EQ(Compare(0x0C0A, "cuna", "chico"), 1);
    CollatorOptions ci{true, false, false, false};
    CollatorOptions ai{false, true, false, false};
    EXPECT_EQ(Compare(0x0409, "ABC", "abc", ci), 0);
    EXPECT_NE(Compare(0x0409, "ABC", "abc", ai), 0);
    EXPECT_EQ(Compare(0x0409, "caf\xE9", "cafe", ai), 0);
    EXPECT_NE(Compare(0x0409, "a-b", "ab", ci), 0);  // punctuation is never ignored
    int r = 0;
    EXPECT_EQ(CompareLocaleText(0x7FFFF, {}, "a", "b", r), CollatorStatus::UnknownLocale);
}

TEST(Collator, CodePagesAndCaseMapping) {
    EXPECT_EQ(LocaleCodePage(0x0407), 1252);
    EXPECT_EQ(LocaleCodePage(0x10407), 1252);  // sort variant: its language's page
    EXPECT_EQ(LocaleCodePage(0x0419), 1251);
    // Russian in 1251: "\xE0" is a, "\xE1" is be.
    EXPECT_EQ(Compare(0x0419, "\xE0", "\xE1"), -1);
    std::string out;
    ASSERT_EQ(MapLocaleCase(0x0419, true, "\xE0\xE1 x", out), CollatorStatus::Ok);
    EXPECT_EQ(out, "\xC0\xC1 X");
    // Japanese (932): double-byte characters keep their bytes, ASCII maps.
    ASSERT_EQ(MapLocaleCase(0x0411, true, "a\x82\xA0" "b", out), CollatorStatus::Ok);
    EXPECT_EQ(out, "A\x82\xA0" "B");
    // Bytes 932 cannot decode (a lead byte cut from its trail byte, an
    // undefined byte) compare as themselves and keep their case.
    EXPECT_EQ(Compare(0x0411, "a\x82", "a\x82"), 0);
    EXPECT_NE(Compare(0x0411, "a\x82", "a\x83"), 0);
    EXPECT_NE(Compare(0x0411, "\xFD", "\xFE"), 0);
    ASSERT_EQ(MapLocaleCase(0x0411, true, "b\xFD" "a\x82", out), CollatorStatus::Ok);
    EXPECT_EQ(out, "B\xFD" "A\x82");
    // Chinese (936): kana and width count unless the options fold them.
    CollatorOptions ki{false, false, true, false};
    CollatorOptions wi{false, false, false, true};
    EXPECT_NE(Compare(0x0804, "\xA4\xA2", "\xA5\xA2"), 0);      // hiragana a, katakana a
    EXPECT_EQ(Compare(0x0804, "\xA4\xA2", "\xA5\xA2", ki), 0);
    EXPECT_NE(Compare(0x0804, "\xA3\xC1" "b", "Ab"), 0);          // fullwidth A
    EXPECT_EQ(Compare(0x0804, "\xA3\xC1" "b", "Ab", wi), 0);
    EXPECT_EQ(Compare(0x0804, "a\xA1\xA1" "b", "a b", wi), 0);    // ideographic space
    EXPECT_NE(Compare(0x0804, "\xA3\xC1", "\xA5\xA2", CollatorOptions{false, false, true, true}), 0);
    // Japanese (932): halfwidth katakana a equals the fullwidth one.
    EXPECT_EQ(Compare(0x0411, "\xB1", "\x83\x41", wi), 0);
    // German sharp s has no one-character upper case: it stays.
    ASSERT_EQ(MapLocaleCase(0x0407, true, "\xDF", out), CollatorStatus::Ok);
    EXPECT_EQ(out, "\xDF");
}

TEST(Collator, SharedBetweenThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                int r = 0;
                CollatorOptions o{(i & 1) != 0, false, false, false};
                if (CompareLocaleText(0x0407, o, "M\xFCller", "Muffler", r) != CollatorStatus::Ok ||
                    r != 1)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// 1252 texts of every length, holding bytes of the whole code page (the
// 0x80-0x9F range included) at every place, compare exactly as the same
// texts decoded by the code page table and given to ICU directly: pairs that
// differ in one byte only check that each place is decoded.
TEST(Collator, Cp1252TextsOfEveryLengthCompareAsDecoded) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* coll = ucol_open("de_DE", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    auto decode = [](const std::string& s) {
        std::u16string u;
        for (char c : s) u.push_back(static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c))));
        return u;
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(1, 255);
    int checked = 0;
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 31, 32, 33, 40, 300}) {
        for (int round = 0; round < 40; ++round) {
            std::string a(length, 'a');
            for (char& c : a) c = static_cast<char>(byte(rng));
            std::string b = a;
            if (length > 0) {
                const std::size_t at = static_cast<std::size_t>(round) % length;
                b[at] = static_cast<char>(round % 2 == 0 ? 0x80 + round % 32 : byte(rng));
            } else {
                b = std::string(1, static_cast<char>(byte(rng)));
            }
            const std::u16string ua = decode(a), ub = decode(b);
            const UCollationResult raw =
                ucol_strcoll(coll, reinterpret_cast<const UChar*>(ua.data()),
                             static_cast<std::int32_t>(ua.size()),
                             reinterpret_cast<const UChar*>(ub.data()),
                             static_cast<std::int32_t>(ub.size()));
            const int expected = raw == UCOL_LESS ? -1 : (raw == UCOL_GREATER ? 1 : 0);
            EXPECT_EQ(Compare(0x0407, a, b), expected) << length << " " << round;
            EXPECT_EQ(Compare(0x0407, b, a), -expected) << length << " " << round;
            EXPECT_EQ(Compare(0x0407, a, a), 0);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 800);
    ucol_close(coll);
}
