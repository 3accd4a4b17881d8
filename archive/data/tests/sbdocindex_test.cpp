// The index text of a document page.
#include <gtest/gtest.h>

#include "sbdocindex.h"

namespace halvo {
namespace {

TEST(SbDocIndexTest, OneStringAndACategory) {
    TsbIndexValues values;
    values.Strings[0] = "Smith";
    values.Category = "Letters";
    // A blank, Smith, ten blanks, Letters and a final blank.
    EXPECT_EQ(BuildIndexText(values), " Smith" + std::string(10, ' ') + "Letters ");
}

TEST(SbDocIndexTest, EveryFieldFilledInItsOrder) {
    TsbIndexValues values;
    for (int i = 0; i < 10; ++i) values.Strings[i] = "s" + std::to_string(i + 1);
    values.Integers = {"1", "22", "333"};
    values.Dates = {"01/02/2024", "", "12/31/1999"};
    values.Category = "Tax";
    values.Notes = "late fee";
    EXPECT_EQ(BuildIndexText(values), " s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 1 22 333 01/02/2024 12/31/1999 Tax late fee");
}

TEST(SbDocIndexTest, NothingFilledIsTwelveBlanks) { EXPECT_EQ(BuildIndexText({}), std::string(12, ' ')); }

}  // namespace
}  // namespace halvo
