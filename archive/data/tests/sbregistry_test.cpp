// The registry stand-in on settings files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "sbdbfunct.h"
#include "sbregistry.h"
#include "settings_folder.h"

namespace halvo::testing {
namespace {

// Exercises registry routines that keep keys and values in two text files, one for the current
// user and one for the whole machine. A write goes to the file of its root, a read parses that
// file, and lines that cannot be read are skipped and, for the machine file, reported. The
// fixture's temporary folder holds both files, so each test starts without any stored values. Most
// tests go through the read and write routines, while a few call Parse and Format directly to
// check the file's text. This key ends in a backslash, so a subkey's name can simply be appended.
const std::string kKey = std::string(kArchiveRegistryKey) + "Tests\\";

class RegistryTest : public ::testing::Test {
protected:
    TSettingsFolder folder;

    // The message of the registry error the call raises, empty when none.
    static std::string RegistryErrorOf(const std::function<void()>& call) {
        // Only ERegistryError is turned into text; an exception of another type leaves the
        // function and fails the test.
        try {
            call();
        } catch (const ERegistryError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(RegistryTest, FilesLieWhereQSettingsPutsThem) {
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), folder.UserFolder() + "/Halvo/HalvoDocArchive.conf");
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), folder.SystemFolder() + "/Halvo/HalvoDocArchive.conf");
    // The two roots are separate files, so a value written for the machine must not appear under
    // the user's key of the same path.
    WriteRegistryString(kKey, "Machine", "yes", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(RegistryValueExists(kKey, "Machine", HKEY_CURRENT_USER));
    EXPECT_TRUE(RegistryValueExists(kKey, "Machine", HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryTest, ValuesRoundTripByType) {
    // The last byte is not valid UTF-8 by itself. It must come back unchanged, so text has to be
    // stored byte for byte and not converted.
    WriteRegistryString(kKey, "Text", "Café «1252» \x80");
    // The smallest 32-bit integer, written as a subtraction because 2147483648 itself does not fit
    // an int.
    WriteRegistryInteger(kKey, "Number", -2147483647 - 1);
    WriteRegistryFloat(kKey, "Zoom", 1.0 / 3.0);
    WriteRegistryBool(kKey, "Flag", true);
    std::string text;
    ReadRegistryString(kKey, "Text", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "Café «1252» \x80");
    EXPECT_EQ(ReadRegistryInteger(kKey, "Number"), -2147483647 - 1);
    // One third has no exact decimal form. The exact comparison holds only if the file keeps
    // enough digits to restore the same double.
    EXPECT_EQ(ReadRegistryFloat(kKey, "Zoom"), 1.0 / 3.0);
    EXPECT_TRUE(ReadRegistryBool(kKey, "Flag"));
    EXPECT_EQ(ReadRegistryInteger(kKey, "Flag"), 1);
    // A Boolean is an integer 0 or 1.
    WriteRegistryBool(kKey, "Flag", false);
    EXPECT_EQ(ReadRegistryInteger(kKey, "Flag"), 0);
}

// Each read routine on a missing key, a missing value and a value of
// another type.
TEST_F(RegistryTest, ReadsOfMissingOrMistypedValues) {
    WriteRegistryString(kKey, "AString", "text");
    WriteRegistryInteger(kKey, "AnInteger", 5);
    const std::string missingKey = kKey + "Nowhere\\";
    // The three situations must look alike to the caller: the integer read raises an error that
    // names the value, while the float and Boolean reads answer 0.0 and false.
    const struct {
        const char* what;
        std::string key;
        std::string name;
    } cases[] = {
        {"missing key", missingKey, "Value"},
        {"missing value", kKey, "Value"},
        {"string read as number", kKey, "AString"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryErrorOf([&] { ReadRegistryInteger(c.key, c.name); }),
                  "Registry value '" + c.name + "' not found")
            << c.what;
        EXPECT_EQ(ReadRegistryFloat(c.key, c.name), 0.0) << c.what;
        EXPECT_FALSE(ReadRegistryBool(c.key, c.name)) << c.what;
    }
    // Filled beforehand to show that a failed read empties the text instead of leaving what the
    // caller had.
    std::string text = "stale";
    ReadRegistryString(missingKey, "Value", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "");
    // The value exists but is an integer. It is not converted to "5"; it reads as empty text.
    ReadRegistryString(kKey, "AnInteger", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "");
    // The reads made the missing key, without values.
    EXPECT_TRUE(RegistryKeyExists(missingKey));
    // Again filled beforehand: the list must be replaced, not added to.
    std::vector<std::string> names{"stale"};
    ReadRegistryValueNames(names, missingKey);
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, ValueNamesKeepTheOrderFirstWritten) {
    std::vector<std::string> written;
    // Gives "z30 Width", "y29 Width" and so on; after 26 names the letters start over with "z4
    // Width".
    for (int i = 0; i < 30; ++i) {
        // Descending and mixed names: a sorting store would reorder them.
        const std::string name = std::string(1, static_cast<char>('z' - i % 26)) + std::to_string(30 - i) + " Width";
        written.push_back(name);
        WriteRegistryInteger(kKey + "Grid Settings\\TformList", name, i);
    }
    // Writing again keeps the place and the first spelling.
    WriteRegistryInteger(kKey + "Grid Settings\\TformList", "Z30 WIDTH", 99);
    std::vector<std::string> names;
    ReadRegistryValueNames(names, kKey + "Grid Settings\\TformList");
    EXPECT_EQ(names, written);
    // The write under "Z30 WIDTH" replaced the first value, 0, so only the number changed and the
    // name list did not grow.
    EXPECT_EQ(ReadRegistryInteger(kKey + "Grid Settings\\TformList", "z30 width"), 99);
}

TEST_F(RegistryTest, EmptyKeysExistAndKeysNest) {
    std::string ignored;
    // Reading a value that is not there creates the key, which is the simplest way to get an empty
    // one.
    ReadRegistryString(kKey + "Empty", "Nothing", HKEY_CURRENT_USER, ignored);
    // The key is found with or without the closing backslash and in any letter case.
    EXPECT_TRUE(RegistryKeyExists(kKey + "Empty\\"));
    EXPECT_TRUE(RegistryKeyExists(kKey + "empty"));
    EXPECT_FALSE(RegistryValueExists(kKey + "Empty", "Nothing"));
    WriteRegistryString(kKey + "Parent\\Child\\Grandchild", "v", "1");
    // Only the grandchild was written, yet its parents count as existing keys.
    EXPECT_TRUE(RegistryKeyExists(kKey + "Parent"));
    // Deleting a key takes its subkeys along, and the path is matched without regard to case. The
    // sibling "Empty" must stay.
    EXPECT_TRUE(DeleteRegistryKey(kKey + "PARENT\\"));
    EXPECT_FALSE(RegistryKeyExists(kKey + "Parent\\Child\\Grandchild"));
    EXPECT_FALSE(RegistryKeyExists(kKey + "Parent"));
    EXPECT_TRUE(RegistryKeyExists(kKey + "Empty"));
}

TEST_F(RegistryTest, NamesCompareIgnoringCaseAndMayHoldSlashes) {
    WriteRegistryString(kKey, "Last User", "anne");
    EXPECT_TRUE(RegistryValueExists(kKey, "LAST USER"));
    std::string text;
    ReadRegistryString(kKey, "last user", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "anne");
    // These names hold characters that have a meaning in the file or in a key path: slash,
    // backslash, quote, bracket and equals sign. In a value name they must be plain text, so
    // "Scan\Profile" is one value and not a subkey.
    for (const std::string name : {"Scan Settings/A4", "Scan\\Profile", "quote \" and ] and = here"}) {
        WriteRegistryString(kKey, name, "value of " + name);
        ReadRegistryString(kKey, name, HKEY_CURRENT_USER, text);
        EXPECT_EQ(text, "value of " + name);
    }
    std::vector<std::string> names;
    ReadRegistryValueNames(names, kKey);
    EXPECT_EQ(names, (std::vector<std::string>{"Last User", "Scan Settings/A4", "Scan\\Profile",
                                               "quote \" and ] and = here"}));
    EXPECT_TRUE(DeleteRegistryValue(kKey, "scan\\profile"));
    EXPECT_FALSE(RegistryValueExists(kKey, "Scan\\Profile"));
    // Deleting from a missing key counts as success. Unlike a read, it must not create the key.
    EXPECT_TRUE(DeleteRegistryValue(kKey + "Missing", "x"));
    EXPECT_FALSE(RegistryKeyExists(kKey + "Missing"));
}

TEST_F(RegistryTest, FileIsPrivateAndSeenByOtherReaders) {
    WriteRegistryString(kKey, "Secret", "1");
    struct stat st {};
    ASSERT_EQ(::stat(RegistryFileName(HKEY_CURRENT_USER).c_str(), &st), 0);
    // 0600 lets only the owner read and write the file; the mask drops the file type bits that
    // st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another writer's file is read again.
    std::vector<TsbRegistry::Key> keys;
    // In the file a key path is written with slashes. The read below asks with a backslash and
    // must find the same key.
    keys.push_back({"Software/Other", {{"Name", TsbRegistry::Kind::String, "written elsewhere", 0, 0}}});
    {
        std::ofstream out(RegistryFileName(HKEY_CURRENT_USER), std::ios::trunc);
        // Replaces the file behind the registry's back. The line that starts with a semicolon is a
        // comment and must not disturb the reading.
        out << TsbRegistry::Format(keys) << "\n; a longer file\n";
    }
    std::string text;
    ReadRegistryString("Software\\Other", "Name", HKEY_CURRENT_USER, text);
    EXPECT_EQ(text, "written elsewhere");
    // The value written first was only in the old file; finding it now would mean that stale
    // contents are still in use.
    EXPECT_FALSE(RegistryValueExists(kKey, "Secret"));
}

TEST_F(RegistryTest, DamagedLinesAreSkipped) {
    // One good line stands among damaged ones: a number with a trailing letter, a word without a
    // value and a text without its closing quote. The section B lacks its bracket, so B is
    // dropped.
    const std::string text =
        "[Software/A]\n\"Good\"=dword:5\n\"Bad\"=dword:5x\nnonsense\n\"Text\"=\"unterminated\n"
        "[Software/B\n\"Orphan\"=\"x\"\n[Software/C]\n\"Escaped\"=\"a\\\\b\\x01\\\"\"\n";
    const std::vector<TsbRegistry::Key> keys = TsbRegistry::Parse(text);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].Path, "Software/A");
    // Only "Good" remains. It also shows that "Orphan" was dropped with its section and not added
    // to A, the last section that could be read.
    ASSERT_EQ(keys[0].Values.size(), 1u);
    EXPECT_EQ(keys[0].Values[0].Integer, 5);
    ASSERT_EQ(keys[1].Values.size(), 1u);
    // The escapes are undone: the doubled backslash gives one, \x01 gives the byte 1, and the
    // escaped quote does not end the text.
    EXPECT_EQ(keys[1].Values[0].Text, std::string("a\\b\x01\""));
    EXPECT_EQ(TsbRegistry::Parse(TsbRegistry::Format(keys))[1].Values[0].Text, keys[1].Values[0].Text);
}

// The machine-wide file as administrators write it: the values read and
// the lines reported (file and line number, the cause, the form to write).
TEST_F(RegistryTest, MachineFileFormsGiveTheirValuesOrAReportOfTheLine) {
    const std::string file = folder.SystemFolder() + "/Halvo/HalvoDocArchive.conf";
    const std::string sectionForm = "write a section as [Software/Halvo/Halvo Doc Archive/3]";
    const std::string valueForm = "write a value as \"Name\"=\"text\"";
    // Where the signature line itself is refused, the expected signature is the default one. A
    // damaged line therefore never yields half a value, and the report is compared word for word,
    // line number included.
    const struct {
        const char* what;
        std::string text;
        std::string signature;  // what ReadLinkSettings gives
        std::vector<std::string> reported;
    } cases[] = {
        {"accepted form",
         "; the archive's machine-wide settings\n[Software/Halvo/Halvo Doc Archive/3]\n"
         "\"Link Signature\"=\"office-1\"\n\"Link Encryption Password\"=\"pw-1\"\n",
         "office-1", {}},
        {"backslash section",
         "[Software\\Halvo\\Halvo Doc Archive\\3\\]\n\"Link Signature\"=\"office-2\"\n", "office-2", {}},
        {"backslash section without the trailing one",
         "[Software\\Halvo\\Halvo Doc Archive\\3]\n\"Link Signature\"=\"office-3\"\n", "office-3", {}},
        {"unquoted name", "[Software/Halvo/Halvo Doc Archive/3]\nLink Signature = \"office-4\"\n", "office-4", {}},
        {"bad escape in the value",
         "[Software/Halvo/Halvo Doc Archive/3]\n\"Link Signature\"=\"C:\\Halvo\"\n",
         kDefaultLinkSignature,
         {file + ":2: the value cannot be read (the escape after a backslash is unknown (a backslash is written \"\\\\\")); " +
          valueForm}},
        // The report names the line and the cause, never a character of
        // the value (here of a password).
        {"bad escape in a secret",
         "[Software/Halvo/Halvo Doc Archive/3]\n\"Link Signature\"=\"office-9\"\n"
         "\"Link Encryption Password\"=\"s\\ecret\"\n",
         "office-9",
         {file + ":3: the value cannot be read (the escape after a backslash is unknown (a backslash is written \"\\\\\")); " +
          valueForm}},
        {"byte-order mark",
         "\xEF\xBB\xBF[Software/Halvo/Halvo Doc Archive/3]\n\"Link Signature\"=\"office-8\"\n", "office-8", {}},
        {"unquoted value", "[Software/Halvo/Halvo Doc Archive/3]\n\"Link Signature\"=office-5\n",
         kDefaultLinkSignature, {file + ":2: the value is not in double quotes; " + valueForm}},
        {"unreadable section",
         "[Software/Halvo/Halvo Doc Archive/3\n\"Link Signature\"=\"office-6\"\n", kDefaultLinkSignature,
         {file + ":1: the section cannot be read (the closing ] is missing), so its values are not used; " +
              sectionForm,
          file + ":2: the value's section was not read"}},
        {"value before any section", "\"Link Signature\"=\"office-7\"\n", kDefaultLinkSignature,
         {file + ":1: the value stands before any section; " + sectionForm + " first"}},
        {"no value", "[Software/Halvo/Halvo Doc Archive/3]\nLink Signature\n", kDefaultLinkSignature,
         {file + ":2: the line is no value; " + valueForm}},
    };
    // The folder has to exist first, since an output stream does not create folders and would fail
    // without a message.
    std::filesystem::create_directories(folder.SystemFolder() + "/Halvo");
    for (const auto& c : cases) {
        {
            // The inner block closes the file, so its whole text is on disk before the settings
            // are read.
            std::ofstream out(file, std::ios::trunc);
            out << c.text;
        }
        // The list of problems keeps growing over the whole run. The count taken here lets the
        // comparison below look only at what this case adds.
        const std::size_t before = RegistryProblems().size();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ReadLinkSettings().Signature, c.signature) << c.what;
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const std::vector<std::string> all = RegistryProblems();
        const std::vector<std::string> reported(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(reported, c.reported) << c.what;
        std::string expectedErrors;
        // Each report also goes to the error output, one per line. The exact comparison fails if a
        // problem is printed twice, although two settings are read from the file.
        for (const std::string& line : c.reported) expectedErrors += line + "\n";
        EXPECT_EQ(errors, expectedErrors) << c.what;
        // The next case's file is read afresh: the reader sees this one go.
        std::filesystem::remove(file);
        ReadLinkSettings();
    }
}

TEST_F(RegistryTest, FilesTheArchiveWritesReadWithoutReports) {
    // Earlier tests may have left reports, so the check at the end compares with this count and
    // not with zero.
    const std::size_t before = RegistryProblems().size();
    for (const std::string name : {"Scan\\Profile", "quote \" and ] and = here", "Tab\there"}) {
        // The key path contains a closing bracket, which also ends a section line, and the value
        // holds a backslash, a quote and a bracket. Formatting must escape them so that its own
        // reader accepts the line.
        WriteRegistryString(kKey + "Odd]Key\\Sub", name, "a\\b\"c]");
        WriteRegistryString(kKey + "Odd]Key\\Sub", name, "a\\b\"c]", HKEY_LOCAL_MACHINE);
    }
    WriteRegistryInteger(kKey, "Number", 5);
    WriteRegistryFloat(kKey, "Zoom", 0.5);
    std::vector<TsbRegistry::Problem> problems;
    std::ifstream in(RegistryFileName(HKEY_CURRENT_USER));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<TsbRegistry::Key> keys = TsbRegistry::Parse(text, &problems);
    EXPECT_TRUE(problems.empty());
    // Reading and formatting again gives the same bytes, so rewriting an unchanged file changes
    // nothing in it, neither order nor spelling.
    EXPECT_EQ(TsbRegistry::Format(keys), text);
    std::string value;
    ReadRegistryString(kKey + "Odd]Key\\Sub", "Tab\there", HKEY_LOCAL_MACHINE, value);
    EXPECT_EQ(value, "a\\b\"c]");
    EXPECT_EQ(RegistryProblems().size(), before);
}

TEST_F(RegistryTest, AFailedWriteRaises) {
    // A plain file where the settings folder should be: nothing can be
    // made below it, even as root.
    std::filesystem::create_directories(folder.UserFolder());
    { std::ofstream(folder.UserFolder() + "/Halvo") << "not a folder"; }
    // The message names the key and not the value, because the failure comes when the key is made.
    // The integer write must give the same message.
    EXPECT_EQ(RegistryErrorOf([] { WriteRegistryString(kKey + "New", "Name", "v"); }),
              "Cannot create registry key '" + kKey + "New'");
    EXPECT_EQ(RegistryErrorOf([] { WriteRegistryInteger(kKey + "New", "Name", 1); }),
              "Cannot create registry key '" + kKey + "New'");
    // Reads that would create the key answer as for a missing value.
    EXPECT_FALSE(ReadRegistryBool(kKey, "Name"));
    // The failed read left no trace: the key it would have created does not exist, not even in
    // memory.
    EXPECT_FALSE(RegistryKeyExists(kKey));
}

TEST_F(RegistryTest, LinkSettingsComeFromTheMachineKey) {
    // With nothing stored, both settings take their defaults.
    TsbLinkSettings link = ReadLinkSettings();
    EXPECT_EQ(link.Signature, kDefaultLinkSignature);
    EXPECT_EQ(link.EncryptionPassword, kDefaultLinkEncryptionPassword);
    WriteRegistryString(kArchiveRegistryKey, "Link Signature", "office-signature", HKEY_LOCAL_MACHINE);
    // An empty password counts as not set, so the default stays in use, while the signature
    // written beside it is taken. The two settings fall back independently.
    WriteRegistryString(kArchiveRegistryKey, "Link Encryption Password", "", HKEY_LOCAL_MACHINE);
    link = ReadLinkSettings();
    EXPECT_EQ(link.Signature, "office-signature");
    EXPECT_EQ(link.EncryptionPassword, kDefaultLinkEncryptionPassword);
    // The user's file does not count.
    WriteRegistryString(kArchiveRegistryKey, "Link Encryption Password", "user-password");
    EXPECT_EQ(ReadLinkSettings().EncryptionPassword, kDefaultLinkEncryptionPassword);
}

}  // namespace
}  // namespace halvo::testing
