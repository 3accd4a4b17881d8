#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "collator.h"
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
