/*
 * Checks the lookup from request codes to names and the version details of a program file.
 * GetRequestName writes into a string the caller supplies, while RequestNames exposes the whole
 * table behind the count test. The version test compares the running program's block with fixed
 * texts, then builds one from another path, where the file name alone is filled in.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orxrequests.h"
#include "orxversion.h"

using namespace halvo;

TEST(RequestNames, CodesGiveTheirNamesAndUnknownCodesLeaveTheText) {
    const struct {
        std::int32_t code;
        const char* expected;
    } cases[] = {
        {0, "None"},
        {7, "Close Session"},
        {8, "unchanged"},
        {39, "Close Store"},
        {80, "Grant Privilege(s)"},
        {214, "Set to Sequence #"},
        {251, "Execute Statement"},
        {303, "Get Server Date/Time"},
        {308, "Connections Without a Login"},
        {302, "unchanged"},
        {414, "Save Stream to File in Store"},
        {800, "Ping Server"},
        {9998, "Login Callback Response"},
        {9999, "General Callback Response"},
        {-1, "unchanged"},
        {10000, "unchanged"},
    };
    for (const auto& c : cases) {
        // A miss is visible only because the caller's text is left alone: code 7 replaces it with
        // "Close Session", while 8 keeps "unchanged".
        std::string text = "unchanged";
        GetRequestName(c.code, text);
        EXPECT_EQ(text, c.expected) << c.code;
    }
}

TEST(RequestNames, TheTableHoldsOneHundredEightyEightDistinctNames) {
    std::set<std::string_view> names;
    // The set drops repeated names, so two equal sizes prove that no name occurs twice. Adding a
    // request means raising both counts.
    for (const auto& entry : RequestNames()) names.insert(entry.Name);
    EXPECT_EQ(RequestNames().size(), 188u);
    EXPECT_EQ(names.size(), 188u);
}

TEST(VersionInfo, TheRunningProgramHasItsBlockOtherFilesHaveNone) {
    const TORXVersionInfo& self = ProgramVersionInfo();
    EXPECT_EQ(self.FileName, RunningProgramFileName());
    EXPECT_NE(self.FileName.find("storage_tests"), std::string::npos);
    EXPECT_EQ(self.FileDescription, "HalvoDB storage tests");
    EXPECT_EQ(self.FileVersion, "2.5.0.7");
    EXPECT_EQ(self.OriginalFileName, "storage_tests");
    EXPECT_EQ(self.CompanyName, "Halvo");
    EXPECT_EQ(self.ProductName, "HalvoDB");
    EXPECT_EQ(self.ProductVersion, "2.05");
    EXPECT_EQ(self.InternalName, "storage_tests");
    EXPECT_EQ(self.LegalCopyright, "Copyright \"Halvo\"");

    const TORXVersionInfo other("/bin/sh");
    EXPECT_EQ(other.FileName, "/bin/sh");
    for (const std::string* s : {&other.FileDescription, &other.FileVersion, &other.OriginalFileName,
                                 &other.CompanyName, &other.ProductName, &other.ProductVersion,
                                 &other.InternalName, &other.LegalCopyright})
        EXPECT_EQ(*s, "");
}
