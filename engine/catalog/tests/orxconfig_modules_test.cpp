/*
 * Exercises library modules from detection through loading, instances and calls, and then the text
 * filters, word generators and migrators built on them. A module is loaded for a given type, an
 * instance is opened, calls run on that instance, and it is closed before the module is unloaded.
 * Loads are counted per module, and the fixture's loading and unloaded counters show whether the
 * shared locks taken were given back. The dependent objects open their module on use and let it go
 * in Close. Module failures surface as error 202 with the module's name, and the tests also check
 * what state a failure leaves behind.
 */
#include <gtest/gtest.h>

#include "catalog_module_fixture.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxstring.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Gives the whole message, closing parenthesis included, for cases where the module supplies a
// fixed text; where the operating system adds its own words, IsModuleError compares only the
// start.
std::string ModuleMessage(const std::string& module, const std::string& text) {
    return "An error occurred with the module " + module + " (" + text + ")";
}

// The message of error 202 for the module, whose text starts as given.
::testing::AssertionResult IsModuleError(const std::string& message, const std::string& module,
                                         const std::string& textStart) {
    // The closing parenthesis is left off because more text, such as the loader's own, may follow
    // textStart.
    const std::string expected = "An error occurred with the module " + module + " (" + textStart;
    // A message shorter than the expected start compares as unequal, so it fails the assertion
    // without reading past its end.
    if (message.compare(0, expected.size(), expected) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << message << "\n does not start with " << expected;
}

using Modules = ModuleFixture;

// A module can accept several types, yet one name is reported: full.so also loads as a text filter
// in later tests, but answers "External Routines" here. The character set is found separately from
// the type, so novalidate.so has no type name and still reports ANSI. A missing file gives two
// empty names and raises no error.
TEST_F(Modules, DetectsTheLowestAcceptedTypeAndTheCharacterSet) {
    struct Case {
        const char* file;
        const char* type;
        const char* characterSet;
    } cases[] = {
        {"modules/full.so", "External Routines", "ANSI"},
        {"modules/textword.so", "Text Filter", "ANSI"},
        {"modules/novalidate.so", "", "ANSI"},
        {"modules/unicode.so", "External Routines", "Unicode"},
        {"modules/missing.so", "", ""},
    };
    for (const auto& c : cases) {
        // The count is read before the module is added and grows by one per pass, so the names
        // never clash within the loop.
        TORXModule& module = AddModule(std::string("M") + std::to_string(config.Modules().Count()), c.file);
        EXPECT_EQ(module.GetModuleTypeName(), c.type) << c.file;
        EXPECT_EQ(module.GetCharacterSetName(), c.characterSet) << c.file;
        // Asking for the names may load the library for a moment, but must leave neither a use
        // count nor a loaded library behind.
        EXPECT_EQ(module.LoadCount(), 0);
        EXPECT_FALSE(module.IsLoaded());
    }
    EXPECT_EQ(loading, unloaded) << "every shared lock taken is released";
}

TEST_F(Modules, TypedLoadsRefuseWrongModulesAndLeaveTheUseCount) {
    // The copy really exists, so the refusal of full.so below comes from where it lies and not
    // from a missing file. copy_file throws if the target is already there, so the folder must not
    // hold a full.so beforehand.
    const std::string outside = Folder() + "/full.so";
    std::filesystem::copy_file(Folder() + "/modules/full.so", outside);
    struct Case {
        const char* file;
        // The type asked for matters to the first two cases only. With mtNone, missing.so still
        // fails, because the library has to be loaded whatever the type.
        std::int32_t type;
        std::string text;  // the start of the text inside the parentheses
    } cases[] = {
        {"modules/novalidate.so", mtWordGenerator, "The module is not a Word Generator module"},
        {"modules/unicode.so", mtTextFilter, "The module is not compiled to use the ANSI character set"},
        {"modules/missing.so", mtNone, "The module could not be loaded (OS Error: "},
        {"full.so", mtTextFilter, "The module could not be loaded (OS Error: "},
    };
    for (const auto& c : cases) {
        TORXModule& module = AddModule("M" + std::to_string(config.Modules().Count()), c.file);
        auto [code, message] = EngineErrorOf([&] { module.Load(c.type); });
        EXPECT_EQ(code, 202) << c.file;
        EXPECT_TRUE(IsModuleError(message, module.Name(), c.text));
        // A load that fails after the library was opened, as with a wrong type or character set,
        // must undo that step, or the count would stay at 1 and the library would never be freed.
        EXPECT_EQ(module.LoadCount(), 0) << c.file;
        EXPECT_FALSE(module.IsLoaded());
    }
    // The library outside the modules folder names the reason.
    TORXModule& outsider = AddModule("Outsider", outside);
    // This module is given by its absolute path, so the folder rule is shown to hold for absolute
    // paths as well as for the relative one in the table.
    auto [code, message] = EngineErrorOf([&] { outsider.Load(mtTextFilter); });
    EXPECT_EQ(code, 202);
    EXPECT_NE(message.find("does not lie in the modules folder"), std::string::npos) << message;
    // The failed loads must also hand back any shared lock they took; a difference between the
    // counters would mean one leaked.
    EXPECT_EQ(loading, unloaded);
}

// Load and Unload must come in pairs. The count goes 1, 2, 1, 0, while the lock and the library
// are taken at the first step and released at the last, so the first Unload leaves the module
// usable for the other holder.
TEST_F(Modules, LoadingTwiceSharesOneLoadAndFreesAtTheLastUnload) {
    TORXModule& module = AddModule("Filter", "modules/full.so");
    module.Load(mtTextFilter);
    module.Load(mtTextFilter);
    EXPECT_EQ(module.LoadCount(), 2);
    EXPECT_EQ(loading, 1) << "the shared lock is taken once";
    module.Unload();
    EXPECT_TRUE(module.IsLoaded());
    EXPECT_EQ(unloaded, 0);
    module.Unload();
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(unloaded, 1);
}

TEST_F(Modules, RelativePathsJoinTheConfigurationFolder) {
    TORXModule& module = AddModule("Filter", "modules\\full.so");
    // GetFullPath only puts the folder and a slash in front and leaves the backslash as stored.
    // Load still finds the file, so the separator is dealt with on the way to the loader and not
    // in the path shown here.
    EXPECT_EQ(module.GetFullPath(), Folder() + "/modules\\full.so");
    module.Load(mtTextFilter);
    EXPECT_TRUE(module.IsLoaded());
    module.Unload();
}

TEST_F(Modules, RoutinesPassParametersAndReportFailures) {
    TORXModule& full = AddModule("Routines", "modules/full.so");
    TORXModule& bare = AddModule("Bare", "modules/noerrmsg.so");
    // Runs one routine in a full cycle of load, open, call, close and unload. The catch block
    // repeats the clean-up and then rethrows, so the caller sees the module's error and can still
    // expect a load count of 0.
    const auto run = [](TORXModule& module, const std::string& routine, TORXParamValues& params) {
        module.Load(mtExternalRoutines);
        ORXInstance instance = module.OpenInstance();
        // CloseInstance empties the variable it is given, so it gets this copy, while the calls go
        // on using the plain instance.
        TORXModuleInstance held = instance;
        try {
            module.CallRoutine(instance, routine, params);
        } catch (...) {
            // The instance must be closed first: it belongs to the library, and Unload may take
            // that library out of memory.
            module.CloseInstance(held);
            module.Unload();
            throw;
        }
        module.CloseInstance(held);
        module.Unload();
    };
    // Adds one output parameter preset to 7. The value is a marker: "answer" must turn it into 42,
    // while a routine that returns nothing or fails must leave it at 7.
    const auto makeParams = [](TORXParamValues& params) {
        auto* p = new TORXParamValue();
        p->SetParamName("Result");
        p->SetParamMode(pmOut);
        p->SetDataType(6);
        p->SetRawInteger(7);
        p->SetNullFlag(false);
        params.AddValue(p);
    };
    TORXParamValues answered;
    makeParams(answered);
    run(full, "answer", answered);
    EXPECT_EQ(answered.Param(0).GetRawInteger(), 42);

    TORXParamValues silent;
    makeParams(silent);
    // This call succeeds, unlike the ones below; the module reports no output, so there is nothing
    // to read back into the parameters.
    run(full, "silent", silent);
    EXPECT_EQ(silent.Param(0).GetRawInteger(), 7) << "an output size of 0 changes nothing";

    // The sizes are what the module claims for its output. 67108865 is one more than 64 MiB
    // (67108864), and -5 is negative; both are refused before any output is applied. In the last
    // case the module lacks the export that would give its error text, so the failure to fetch the
    // text is what gets reported.
    struct Case {
        TORXModule* module;
        const char* routine;
        std::string text;
    } cases[] = {
        {&full, "fail", "Execution Error: the routine failed"},
        {&full, "huge", "The module call GetORXOutputParams gave the invalid size 67108865"},
        {&full, "negative", "The module call GetORXOutputParams gave the invalid size -5"},
        {&bare, "fail", "An error occurred with the module call GetORXModuleErrorMsg (OS Error: "},
    };
    for (const auto& c : cases) {
        TORXParamValues params;
        makeParams(params);
        auto [code, message] = EngineErrorOf([&] { run(*c.module, c.routine, params); });
        EXPECT_EQ(code, 202) << c.routine;
        EXPECT_TRUE(IsModuleError(message, c.module->Name(), c.text));
        // A failed call must not leave half-applied output, so the marker 7 is still there, and
        // the load count shows that the catch block in run did its work.
        EXPECT_EQ(params.Param(0).GetRawInteger(), 7);
        EXPECT_EQ(c.module->LoadCount(), 0);
    }
}

// Loading does not insist on a complete set of exports. The module loads and opens an instance
// without GetErrorMsg; the gap shows only when the failing filter makes the engine ask for the
// error text.
TEST_F(Modules, AMissingExportFailsOnlyWhenCalled) {
    TORXModule& bare = AddModule("Bare", "modules/noerrmsg.so");
    bare.Load(mtTextFilter);
    EXPECT_FALSE(bare.HasExport(TORXModuleExport::GetErrorMsg));
    ORXInstance instance = bare.OpenInstance();
    auto [code, message] = EngineErrorOf([&] { bare.CallTextFilter(instance, "fail", "x"); });
    EXPECT_EQ(code, 202);
    EXPECT_NE(message.find("An error occurred with the module call GetORXModuleErrorMsg (OS Error: "),
              std::string::npos)
        << message;
    // The first and last positions differ only if the name occurs at least twice: once in the
    // engine's own sentence and once in the text from the loader.
    EXPECT_NE(message.find("GetORXModuleErrorMsg"), message.rfind("GetORXModuleErrorMsg"))
        << "the loader's text names the export: " << message;
    TORXModuleInstance held = instance;
    bare.CloseInstance(held);
    // After closing, the variable holds no instance, so a later check of it cannot mistake the
    // closed one for a live one.
    EXPECT_FALSE(held.has_value());
    bare.Unload();
}

// ---- text filters and word generators --------------------------------------------------------

TORXTextFilter& AddFilter(TORXConfig& config, const std::string& name, const std::string& type,
                          const std::string& module) {
    // The list creates the item, so the cast below is right only while TextFilters makes
    // TORXTextFilter objects.
    auto item = config.TextFilters().NewItem();
    auto* filter = static_cast<TORXTextFilter*>(item.get());
    filter->SetName(name);
    filter->SetFilterType(type);
    // Passing true makes a wrong module name raise an error here, instead of leaving the filter
    // with a null module.
    filter->SetModule(static_cast<TORXModule*>(config.Modules().FindByName(module, true)));
    // Name and filter type are set before Add because Add checks the pair for clashes. The list
    // then owns the filter, and the returned reference lasts as long as the filter stays in it.
    return *static_cast<TORXTextFilter*>(config.TextFilters().Add(std::move(item)));
}

// Serves both word generators and migrators. The cast is unchecked, so the caller must pass a list
// whose NewItem makes objects of type T, and T needs a SetModule.
template <typename T>
T& AddUser(TORXConfigObjects& list, const std::string& name, TORXModule& module) {
    auto item = list.NewItem();
    auto* user = static_cast<T*>(item.get());
    user->SetName(name);
    user->SetModule(&module);
    return *static_cast<T*>(list.Add(std::move(item)));
}

// For text filters the key is the name together with the filter type. HTML/html and HTML/htm can
// live side by side, whereas html/HTML equals the first pair when case is ignored. The error shows
// the name of the filter already in the list, not the spelling just offered.
TEST_F(Modules, TextFiltersShareNamesAcrossFilterTypes) {
    AddModule("Html", "modules/full.so");
    AddFilter(config, "HTML", "html", "Html");
    AddFilter(config, "HTML", "htm", "Html");
    auto [code, message] = EngineErrorOf([&] { AddFilter(config, "html", "HTML", "Html"); });
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The text filter HTML already exists in the configuration Main");
    EXPECT_EQ(config.TextFilters().FindByFilterType("HTM")->FilterType(), "htm");
    EXPECT_EQ(config.TextFilters().FindByFilterType("pdf"), nullptr);
}

TEST_F(Modules, TextFiltersOpenOnUseAndCloseBackToNoUse) {
    TORXModule& module = AddModule("Html", "modules/full.so");
    TORXTextFilter& filter = AddFilter(config, "HTML", "html", "Html");
    std::string result;
    // No Open call comes first: using the filter loads the module and opens an instance, and both
    // are kept for later calls, hence the load count of 1.
    filter.Filter("html", "abc def", result);
    EXPECT_EQ(result, "[html]ABC DEF");
    EXPECT_TRUE(filter.IsOpen());
    EXPECT_EQ(module.LoadCount(), 1);
    auto [code, message] = EngineErrorOf([&] { filter.Filter("fail", "x", result); });
    EXPECT_EQ(code, 202);
    EXPECT_EQ(message, ModuleMessage("Html", "Execution Error: cannot filter this text"));
    filter.Close();
    // The second Close must do nothing; if it unloaded again, it would take away a load that
    // another user of the module might hold.
    filter.Close();
    EXPECT_FALSE(filter.IsOpen());
    EXPECT_EQ(module.LoadCount(), 0);
    EXPECT_FALSE(module.IsLoaded());
    // A closed filter is not finished for good: the next use opens it again.
    filter.Filter("html", "x", result);
    EXPECT_EQ(result, "[html]X");

    TORXModule& broken = AddModule("Broken", "modules/failopen.so");
    TORXTextFilter& failing = AddFilter(config, "Broken", "txt", "Broken");
    // Here the library loads but its open call fails, so the filter has to give the load back
    // itself; otherwise the count would stay at 1 with nobody left to unload it.
    std::tie(code, message) = EngineErrorOf([&] { failing.Filter("txt", "x", result); });
    EXPECT_EQ(code, 202);
    EXPECT_TRUE(IsModuleError(message, "Broken",
                              "An error occurred with the module call OpenORXModule (OS Error: "));
    EXPECT_FALSE(failing.IsOpen());
    EXPECT_EQ(broken.LoadCount(), 0);
}

TEST_F(Modules, WordGeneratorsGiveWordsUntilAnEmptyOneAndClampLengths) {
    TORXModule& module = AddModule("Words", "modules/textword.so");
    auto& generator = AddUser<TORXWordGenerator>(config.WordGenerators(), "Splitter", module);
    const std::string longWord(2000, 'w');
    std::vector<std::string> words;
    std::string word;
    // Goes in and out by reference and carries the place in the text from one call to the next,
    // starting at 1; the caller must not reset it between words.
    std::int32_t position = 1;
    const std::string text = "alpha  beta " + longWord;
    // The empty word that ends the text is stored too, so two short words, the long one and the
    // end make 4. The long word is cut from 2000 to 1024 characters, and the other 976 do not come
    // back as a further word: the position moves past the whole word, not just the part that was
    // kept.
    do {
        generator.GenerateWord(0, text, false, word, position);
        words.push_back(word);
    } while (!word.empty());
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "alpha");
    EXPECT_EQ(words[1], "beta");
    EXPECT_EQ(words[2], std::string(1024, 'w')) << "a longer word keeps what the buffer holds";
    EXPECT_EQ(words[3], "");
    // The default generator is the System one named Default, even though another generator was
    // added.
    EXPECT_EQ(config.DefaultWordGenerator()->Name(), "Default");
    EXPECT_TRUE(config.DefaultWordGenerator()->System());
}

TEST_F(Modules, ModulesNamedByOthersCannotBeDroppedAndRenamesReachThem) {
    TORXModule& module = AddModule("Html", "modules/full.so");
    AddFilter(config, "HTML", "html", "Html");
    auto& generator = AddUser<TORXWordGenerator>(config.WordGenerators(), "Gen", module);
    auto& migrator = AddUser<TORXMigrator>(config.Migrators(), "Mig", module);
    // Three objects use the module, but the message names a single one, the text filter.
    auto [code, message] = EngineErrorOf([&] { module.CheckNoDependents(kActionDropped); });
    EXPECT_EQ(code, 201);
    EXPECT_EQ(message,
              "The module Html in the configuration Main cannot be dropped because it is still "
              "referenced by the text filter HTML in the configuration Main");
    module.ClearDependents();
    // Called while the module still bears the name Html, by which the others refer to it; SetName
    // follows. Afterwards the three dependents report the new name, and the generator still
    // resolves to the same module object.
    module.PropagateRename("Markup");
    module.SetName("Markup");
    EXPECT_EQ(config.TextFilters().Filter(0)->ModuleName(), "Markup");
    EXPECT_EQ(generator.ModuleName(), "Markup");
    EXPECT_EQ(migrator.ModuleName(), "Markup");
    EXPECT_EQ(generator.GetModule(), &module);
}

TEST_F(Modules, SetFilePathComparesCaseSensitively) {
    TORXModule& module = AddModule("Html", "mods/filter.so");
    // AddModule changes the configuration too, so the flag is cleared to let the next checks see
    // only what SetFilePath does.
    config.SetModified(false);
    module.SetFilePath("mods/filter.so");
    EXPECT_FALSE(config.Modified());
    // Only one letter changes case, yet this counts as a change, since the two spellings can be
    // different files on a case-sensitive file system. Object names, by contrast, are matched
    // ignoring case.
    module.SetFilePath("mods/Filter.so");
    EXPECT_TRUE(config.Modified());
    EXPECT_EQ(module.FilePath(), "mods/Filter.so");
}

// Loading into a configuration that already has modules matches them by name. Beta stands at index
// 0 before the load and at index 1 after it, in the order of the stream, but it is the same
// object, so pointers to it stay valid. Its contents, old.so included, are replaced.
TEST_F(Modules, ModulesMergeByNameOnReload) {
    TORXModule& a = AddModule("Alpha", "modules/full.so");
    TORXModule& b = AddModule("Beta", "modules/textword.so");
    TORXConfig other;
    auto item = other.Modules().NewItem();
    item->SetName("Beta");
    static_cast<TORXModule*>(item.get())->SetFilePath("old.so");
    other.Modules().Add(std::move(item));
    TORXModule* kept = static_cast<TORXModule*>(other.Modules().Item(0));
    TORXMemoryStream stream;
    config.SaveToStream(stream, false);
    // Writing leaves the position at the end of the stream, so it must go back to 0 before the
    // load can read anything.
    stream.SetCurrentPosition(0);
    other.LoadFromStream(stream);
    ASSERT_EQ(other.Modules().Count(), 2);
    EXPECT_EQ(other.Modules().Module(0)->Name(), "Alpha");
    EXPECT_EQ(other.Modules().Module(1), kept) << "the module named Beta keeps its object";
    EXPECT_EQ(kept->FilePath(), b.FilePath());
    // The lock number has to come across with the rest, because it decides which byte range a
    // module locks; configurations that disagreed on it would not exclude each other.
    EXPECT_EQ(kept->LockNumber(), b.LockNumber());
    EXPECT_EQ(other.Modules().Module(0)->LockNumber(), a.LockNumber());
}

// ---- migrators -------------------------------------------------------------------------------

TEST_F(Modules, MigratorsListNamesStatementsRowsAndParameters) {
    // Follows one migrator through its calls. Nothing travels from the module to Params, or back,
    // until ReadParams or WriteParams is called.
    TORXModule& module = AddModule("Source", "modules/full.so");
    auto& migrator = AddUser<TORXMigrator>(config.Migrators(), "Mig", module);
    migrator.Open();
    migrator.ReadParams();
    EXPECT_EQ(migrator.Params().GetCount(), 0);
    migrator.WriteParams();  // the module refuses a buffer that disagrees with its size

    TORXStringsList names;
    migrator.GetTableNames(names);
    ASSERT_EQ(names.Count(), 3);
    EXPECT_EQ(names[0], "a");
    // A comma and a quotation mark inside a name arrive intact, so names must not be split at bare
    // commas.
    EXPECT_EQ(names[1], "b,c");
    EXPECT_EQ(names[2], "d\"e");
    EXPECT_EQ(migrator.GetCreateTableStatement("a"), "CREATE TABLE a");
    EXPECT_EQ(migrator.GetCreateIndexStatement("a", "ix1"), "CREATE INDEX ix1 ON a");
    // The same list is passed again on purpose: it held 3 table names, and a count of 0 shows that
    // the call replaces the contents and does not append.
    migrator.GetTriggerNames("a", names);
    EXPECT_EQ(names.Count(), 0);
    std::int32_t rows = 0;
    // Announces 3 rows, while the module gives only two statements before the empty one. A caller
    // must therefore stop at the empty text and not rely on the row count alone.
    migrator.GetRowsToInsert("a", rows);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(migrator.GetInsertStatement("a"), "INSERT INTO a");
    EXPECT_EQ(migrator.GetInsertStatement("a"), "INSERT INTO a");
    EXPECT_EQ(migrator.GetInsertStatement("a"), "") << "an empty text ends the rows early";

    auto* p = new TORXParamValue();
    p->SetParamName("Host");
    p->SetParamMode(pmIn);
    p->SetDataType(1);
    p->SetDataLength(20);
    p->SetRawString("db.local");
    p->SetNullFlag(false);
    migrator.Params().AddValue(p);
    migrator.WriteParams();
    // Reads back from the module what was just written. The count is 1 and not 2, so ReadParams
    // replaces the current parameters and does not add to them.
    migrator.ReadParams();
    ASSERT_EQ(migrator.Params().GetCount(), 1);
    EXPECT_EQ(migrator.Params().Param(0).GetParamName(), "Host");
    EXPECT_EQ(migrator.Params().Param(0).GetRawStringBuffer(), "db.local");
    migrator.Close();
    EXPECT_EQ(module.LoadCount(), 0);

    TORXModule& bad = AddModule("Bad", "modules/badparams.so");
    auto& broken = AddUser<TORXMigrator>(config.Migrators(), "Broken", bad);
    // Without an explicit Open, ReadParams opens the module itself. The unreadable stream then
    // leaves no parameters behind, but the migrator still has to be closed.
    auto [code, message] = EngineErrorOf([&] { broken.ReadParams(); });
    EXPECT_EQ(code, 202);
    EXPECT_NE(message.find("The module call GetORXParams gave an unreadable parameter stream"),
              std::string::npos)
        << message;
    EXPECT_EQ(broken.Params().GetCount(), 0);
    broken.Close();
}

}  // namespace
