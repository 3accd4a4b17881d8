// CREATE, ALTER, DROP and RENAME of configuration objects and routines run
// as prepared SQL statements of a logged-in administrator: what each
// statement leaves in the configuration or catalog, and, with a failure
// injected into each clause applier, that the bracket is cancelled once,
// nothing is left changed and the failure is logged once under the
// statement's request code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "database_fixture.h"
#include "orxcursor.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_store.h"
#include "orxlocaleval.h"
#include "orxlogmgr.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Error code that Fail() raises. It has to differ from the codes the statements raise by
// themselves in these tests (100, 202, 400, 401), because Logged(kInjected) picks the injected
// failures out of the log by this code alone.
constexpr std::int32_t kInjected = 9000;

// An evaluator whose appliers raise, after copying their clauses, when the
// test names them.
class TFailingEvaluator : public TORXLocalSessionEvaluator {
public:
    using TORXLocalSessionEvaluator::TORXLocalSessionEvaluator;

    // Name of the one applier that is to raise, spelled exactly as in the Fail() calls below.
    // While it is empty nothing raises, since no applier passes an empty name, so a test arms it
    // just before one statement and clears it right after.
    std::string failIn;

    // The base applier runs first and Fail() comes last, here and in the overrides below. When the
    // exception leaves, the object already carries the new clauses, so a test that finds the old
    // values afterwards has seen them undone and not merely never written.
    void ApplyDatabaseDefinition(TORXDatabaseContainer& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyDatabaseDefinition(o, n);
        Fail("Database");
    }
    void ApplyUserDefinition(TORXUser& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyUserDefinition(o, n);
        Fail("User");
    }
    void ApplyRoleDefinition(TORXRole& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyRoleDefinition(o, n);
        Fail("Role");
    }
    void ApplyJobDefinition(TORXJob& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyJobDefinition(o, n);
        Fail("Job");
    }
    void ApplyStoreDefinition(TORXStore& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyStoreDefinition(o, n);
        Fail("Store");
    }
    void ApplyModuleDefinition(TORXModule& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyModuleDefinition(o, n);
        Fail("Module");
    }
    void ApplyTextFilterDefinition(TORXTextFilter& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyTextFilterDefinition(o, n);
        Fail("TextFilter");
    }
    void ApplyWordGeneratorDefinition(TORXWordGenerator& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyWordGeneratorDefinition(o, n);
        Fail("WordGenerator");
    }
    void ApplyMigratorDefinition(TORXMigrator& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyMigratorDefinition(o, n);
        Fail("Migrator");
    }
    void ApplyRoutineDefinition(TORXRoutine& o, TORXExprToken& n) override {
        TORXLocalSessionEvaluator::ApplyRoutineDefinition(o, n);
        Fail("Routine");
    }

private:
    // Compares the whole name, so arming "Text" would not hit "TextFilter". A misspelled failIn
    // raises nothing, and the statement then succeeds; the test notices because it expects
    // kInjected from the statement.
    void Fail(const std::string& applier) const {
        if (applier == failIn) throw EORXException(kInjected, "injected into " + applier);
    }
};

// Session whose statements run through TFailingEvaluator. The two methods depend on each other:
// Failing() casts without a check, which is valid only as long as CreateEvaluator() returns a
// TFailingEvaluator. Change the type in both places together.
class TTestSession : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;
    TFailingEvaluator& Failing() { return static_cast<TFailingEvaluator&>(Evaluator()); }

protected:
    // Passes on the session's own null setting, so that apart from the injected failures the
    // evaluator is set up from the session's settings.
    std::unique_ptr<TORXLocalExprEvaluator> CreateEvaluator() override {
        return std::make_unique<TFailingEvaluator>(*this, SessionSettings().StandardNullBehavior());
    }
};

class ConfigStatements : public ::testing::Test {
protected:
    // The order matters. The module files are in place before a statement can name them, the
    // message handler is set before Login so that messages are collected from then on, and the
    // database is opened last because it needs the logged-in session. Run() works only after that,
    // since it uses db.
    ConfigStatements() {
        // The test module libraries, where the engine looks for modules.
        const std::filesystem::path modules = std::filesystem::path(f.folder.path) / "modules";
        // Creates the folder that the statements name with relative paths such as
        // 'modules/textword.so'.
        std::filesystem::create_directories(modules);
        for (const char* name : {"textword.so", "wordgen.so", "migrator.so", "novalidate.so", "full.so"}) {
            // This form of copy_file fails if the target exists, so the fixture counts on a folder
            // without these files. GoogleTest builds a new fixture object for each test, and the
            // copy therefore runs once per test.
            std::filesystem::copy_file(std::filesystem::path(HALVO_TEST_MODULE_DIR) / name, modules / name);
            ::chmod((modules / name).c_str(), 0644);
        }
        // The unnamed stream is destroyed at the end of this statement, which writes and closes
        // the file before its mode is changed on the next line. A named stream would stay open
        // until the constructor ends, with the text perhaps still in its buffer.
        std::ofstream(modules / "notes.so") << "not a library";
        ::chmod((modules / "notes.so").c_str(), 0644);
        s = &f.NewSession<TTestSession>("Main");
        // Keeps each status text in the order of arrival for the whole test. Nothing clears the
        // list, so tests take a count before a statement and compare it with the count after.
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            messages.push_back(text);
        };
        s->Login("Ann", "pw");
        db = &f.Open(*s);
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    // Gives the error's code and message as a pair. Tests that care only about the kind of failure
    // look at first; those that fix the wording compare the whole pair.
    std::pair<std::int32_t, std::string> RunError(const std::string& sql) {
        return ErrorOf([&] { Run(sql); });
    }

    TORXConfig& Config() { return s->Config(); }
    // Looks a name up in a configuration list and casts the result without a check, so T has to be
    // the class that the list holds. The false argument makes a missing name come back as null
    // instead of an error, which the tests use to show that nothing was created.
    template <class T>
    T* Find(TORXConfigObjects& list, const std::string& name) {
        return static_cast<T*>(list.FindByName(name, false));
    }
    TORXStore* Store(const std::string& name) { return Find<TORXStore>(Config().Stores(), name); }
    TORXJob* Job(const std::string& name) { return Find<TORXJob>(Config().Jobs(), name); }

    // The log's events with the error code, as (request code, message).
    std::vector<std::pair<std::int32_t, std::string>> Logged(std::int32_t errorCode) {
        // Reads the log from its first event to its last, so the result also holds events from
        // before the statement under test. Callers either count by request code or remember the
        // earlier size and look at what lies behind it.
        std::vector<std::pair<std::int32_t, std::string>> found;
        TORXLogManager& log = s->LogManager();
        // The reading stands between BeginRead and EndRead. The result is a copy, so callers can
        // run further statements while they hold it.
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.ErrorCode == errorCode) found.emplace_back(e.Function, e.Description);
        log.EndRead();
        return found;
    }
    // Counts messages, not occurrences: a text that contains the part twice adds 1. The count
    // covers the whole test so far, so a single new cancellation shows as the earlier count plus
    // 1.
    std::int32_t Messages(const std::string& part) const {
        std::int32_t count = 0;
        for (const std::string& text : messages) count += text.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    // Source of the engine, the session and the database; s and db below are plain pointers to
    // objects obtained from it and are not deleted by this class.
    TEngineFixture f;
    TTestSession* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
};

// Common end of the remote store statements. It starts without a space, so the text put in front
// of it has to end with one.
constexpr const char* kRemote = "USER Ann PASSWORD 'pw' STORE Backups";

TEST_F(ConfigStatements, DatabaseWithoutPathIsInMemoryAndAlterChangesTheEntryItself) {
    // No PATH clause is given, so the blank Path() below comes with the in-memory kind, while
    // Archive further down shows the opposite pair: a path and InMemory() false.
    Run("CREATE DATABASE Scratch IN MEMORY DESCRIPTION 'notes' ATTRIBUTES 'a=1'");
    auto* scratch = Find<TORXDatabaseContainer>(Config().Databases(), "Scratch");
    ASSERT_NE(scratch, nullptr);
    EXPECT_TRUE(scratch->InMemory());
    EXPECT_EQ(scratch->Path(), "");
    EXPECT_EQ(scratch->Description(), "notes");
    EXPECT_EQ(scratch->Attributes(), "a=1");

    const std::string path = f.folder.path + "/Archive";
    Run("CREATE DATABASE Archive PATH '" + path + "' ENCRYPTED CATALOG");
    auto* archive = Find<TORXDatabaseContainer>(Config().Databases(), "Archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->InMemory());
    EXPECT_EQ(archive->Path(), path);
    EXPECT_TRUE(archive->EncryptedCatalog());

    // ALTER works on a copy but leaves the entry (the same object) changed
    // and no copy behind.
    const std::int32_t count = Config().Databases().Count();
    // The statement repeats IN MEMORY but leaves out ATTRIBUTES. The count was taken just before,
    // with both databases present, so a working copy left in the list would show as count + 1.
    Run("ALTER DATABASE Scratch IN MEMORY DESCRIPTION 'kept'");
    // Compares addresses, not names: an ALTER that replaced the entry by an equal new one would
    // fail here, and the scratch pointer used in the next line would no longer be the listed
    // object.
    EXPECT_EQ(Find<TORXDatabaseContainer>(Config().Databases(), "Scratch"), scratch);
    EXPECT_EQ(scratch->Description(), "kept");
    EXPECT_EQ(Config().Databases().Count(), count);
}

TEST_F(ConfigStatements, StoreDefinitionsFollowTheStatementsClauses) {
    // The address and service set here are what the later ALTER has to clear. Port() is expected
    // to be 0 because the statement gives a SERVICE and no PORT.
    Run(std::string("CREATE STORE Remote AS REMOTE ADDRESS '127.0.0.2' SERVICE 'halvo' ") + kRemote);
    TORXStore* store = Store("Remote");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->StoreType(), stRemoteStore);
    EXPECT_EQ(store->Address(), "127.0.0.2");
    EXPECT_EQ(store->Service(), "halvo");
    EXPECT_EQ(store->Port(), 0);
    EXPECT_EQ(store->UserName(), "Ann");
    EXPECT_EQ(store->Password(), "pw");
    EXPECT_EQ(store->RemoteStore(), "Backups");
    // The defaults of a link: not encrypted with the engine's default key,
    // compression 6, 180 s, no ping with 60 s.
    EXPECT_FALSE(store->Encrypted());
    EXPECT_EQ(store->EncryptionPassword(), "quorblimpsy");
    EXPECT_EQ(store->Signature(), "");
    EXPECT_EQ(store->Compression(), 6);
    EXPECT_EQ(store->Timeout(), 180);
    EXPECT_FALSE(store->Ping());
    EXPECT_EQ(store->PingInterval(), 60);

    // HOST after an ADDRESS clears the address; PORT clears the service.
    Run(std::string("ALTER STORE Remote AS REMOTE HOST 'archive' PORT 12011 ") + kRemote +
        " SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'k' COMPRESSION 9 TIMEOUT 30 PING 15");
    EXPECT_EQ(store->Address(), "");
    EXPECT_EQ(store->Host(), "archive");
    EXPECT_EQ(store->Port(), 12011);
    EXPECT_EQ(store->Service(), "");
    EXPECT_EQ(store->Signature(), "sig");
    // One clause sets two fields here: ENCRYPTED WITH PASSWORD 'k' turns encryption on and
    // replaces the key, and PING 15 turns the ping on and sets its interval to 15.
    EXPECT_TRUE(store->Encrypted());
    EXPECT_EQ(store->EncryptionPassword(), "k");
    EXPECT_EQ(store->Compression(), 9);
    EXPECT_EQ(store->Timeout(), 30);
    EXPECT_TRUE(store->Ping());
    EXPECT_EQ(store->PingInterval(), 15);

    Run("CREATE STORE Local AS LOCAL PATH 'backups' DESCRIPTION 'disk'");
    TORXStore* local = Store("Local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->StoreType(), stLocalStore);
    EXPECT_EQ(local->Path(), "backups");
    EXPECT_FALSE(local->Reserved());
    EXPECT_EQ(local->Description(), "disk");
}

// Builds its own TEngineFixture instead of using ConfigStatements, whose constructor has already
// created and logged in a session. Here the key is set in the engine's settings before the session
// exists.
TEST(ConfigStatementsSettings, RemoteStoreWithoutPasswordTakesTheEnginesKeyAndNeverShowsIt) {
    TEngineFixture f;
    f.engine->Settings().SetStoreEncryptionPassword("site-key-7");
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    auto& db = f.Open(s);
    std::vector<std::string> shown;
    // Installed before the statement is prepared, so the messages of both preparing and executing
    // it are searched for the key below.
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { shown.push_back(text); };
    TORXStatementManager* statement =
        db.PrepareStatementAt(std::string("CREATE STORE R AS REMOTE HOST 'h' PORT 1 ") + kRemote, 0, 0);
    statement->Execute();
    db.FreeStatement(statement);
    // Looks up with true, unlike Find(): the result is used at once without a null check, so the
    // store has to exist at this point.
    auto* store = static_cast<TORXStore*>(s.Config().Stores().FindByName("R", true));
    EXPECT_FALSE(store->Encrypted());
    EXPECT_EQ(store->EncryptionPassword(), "site-key-7");
    for (const std::string& text : shown) EXPECT_EQ(text.find("site-key-7"), std::string::npos) << text;
    TORXLogManager& log = s.LogManager();
    log.BeginRead();
    TORXLogEvent e;
    // Goes through the whole log, not only the events of this statement, and prints the
    // description that contains the key if there is one.
    for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
        EXPECT_EQ(e.Description.find("site-key-7"), std::string::npos) << e.Description;
    log.EndRead();
}

// One schedule per kind 0 to 8, then what the job holds.
TEST_F(ConfigStatements, JobSchedulesSetOnlyTheirKindsFields) {
    // One schedule clause and the values the job must hold after it. A zero or blank entry is a
    // real expectation for interval, days, day number, week and weekday: that field must not keep
    // a value from an earlier schedule.
    struct Case {
        const char* schedule;
        std::int32_t kind;
        std::int32_t interval;
        const char* days;  // enabled weekdays, "Mon, ..."
        std::int32_t dayNumber;
        std::int32_t week;
        std::int32_t weekday;
        const char* months;
    };
    // The order gives the cases their strength, since all of them alter the same job. "EVERY 3
    // DAYS" follows the monthly case and must lose day number 15, and "HOURLY" follows "EVERY 2
    // WEEKS ON Sun" and must lose both the interval 2 and the Sunday.
    const Case cases[] = {
        {"ONCE", jsOnce, 0, "", 0, 0, 0, ""},
        {"DAILY", jsDaily, 0, "", 0, 0, 0, ""},
        {"WEEKLY ON Mon, Fri", jsWeekly, 0, "Mon, Fri", 0, 0, 0, ""},
        {"MONTHLY ON DAY 15 OF Jan, Dec", jsMonthly, 0, "", 15, 0, 0, "Jan, Dec"},
        {"EVERY 3 DAYS", jsEveryNDays, 3, "", 0, 0, 0, ""},
        {"EVERY 2 WEEKS ON Sun", jsEveryNWeeks, 2, "Sun", 0, 0, 0, ""},
        {"HOURLY", jsHourly, 0, "", 0, 0, 0, ""},
        {"EVERY 4 HOURS", jsEveryNHours, 4, "", 0, 0, 0, ""},
        {"EVERY 30 MINUTES", jsEveryNMinutes, 30, "", 0, 0, 0, ""},
        // LAST Friday after a day number: the day number is cleared.
        {"MONTHLY ON LAST Fri OF Mar", jsMonthly, 0, "", 0, 5, 5, "Mar"},
    };
    // Starts with a weekly schedule on Tue so that even the first case, ONCE, has something to
    // clear: its expected days text is blank. User, dates and times differ from those in the loop
    // too, so values left from here would show.
    Run("CREATE JOB Nightly RUN AS Ann FROM DATE '2026-01-01' TO DATE '2026-12-31' WEEKLY ON Tue "
        "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        Run(std::string("ALTER JOB Nightly RUN AS Bob FROM DATE '2026-02-01' TO DATE '2027-01-31' ") + c.schedule +
            " BETWEEN TIME '08:30:00' AND TIME '17:00:00' CATEGORY 'night' BEGIN END DESCRIPTION 'd' "
            "VERSION 1.25 ATTRIBUTES 'x'");
        TORXJob* job = Job("Nightly");
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->ScheduleType(), c.kind);
        EXPECT_EQ(job->Interval(), c.interval);
        EXPECT_EQ(job->GetDaysText(), c.days);
        EXPECT_EQ(job->DayNumber(), c.dayNumber);
        EXPECT_EQ(job->WeekOfMonth(), c.week);
        EXPECT_EQ(job->DayOfWeek(), c.weekday);
        // Months are compared for monthly schedules only. The blank months text in the other cases
        // is a filler and says nothing about what such a job holds.
        if (c.kind == jsMonthly) {
            EXPECT_EQ(job->GetMonthsText(), c.months);
        }
        EXPECT_EQ(job->UserName(), "Bob");
        // Dates are day numbers in which 0001-01-01 is day 1. 2026-01-01 is 739617, so 31 days
        // later gives 739648; the end date lies 364 days after that, at 740012.
        EXPECT_EQ(job->StartDate(), 739648);  // 2026-02-01
        EXPECT_EQ(job->EndDate(), 740012);    // 2027-01-31
        // Times are milliseconds since midnight: 08:30 is 510 minutes times 60000, or 30600000,
        // and 17:00 is 61200000.
        EXPECT_EQ(job->StartTime(), (8 * 60 + 30) * 60000);
        EXPECT_EQ(job->EndTime(), 17 * 3600000);
        EXPECT_EQ(job->Category(), "night");
        EXPECT_EQ(job->Description(), "d");
        // The version is kept as a whole number scaled by 10000, so 1.25 becomes 12500. The
        // routine test below sees 1.5 as 15000 in the same way.
        EXPECT_EQ(job->JobVersion(), 12500);
        EXPECT_EQ(job->Attributes(), "x");
    }
    // A day number outside 1 to 31 is refused by CREATE and ALTER alike.
    const std::string dayForty =
        " RUN AS Ann FROM DATE '2026-01-01' TO DATE '2026-12-31' MONTHLY ON DAY 40 OF Jan "
        "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END";
    // The job still has the last case's schedule, LAST Fri with week 5. Finding week 5 after the
    // refusal shows that the failed ALTER left the stored schedule alone; a monthly schedule by
    // day number would have set the week to 0.
    EXPECT_EQ(RunError("ALTER JOB Nightly" + dayForty).first, 100);
    EXPECT_EQ(Job("Nightly")->WeekOfMonth(), 5);
    EXPECT_EQ(RunError("CREATE JOB Forty" + dayForty).first, 100);
    EXPECT_EQ(Job("Forty"), nullptr);
    // The clauses are in order and the named user is not there, so the code is 401 as for other
    // missing names, not the 100 of a refused value.
    EXPECT_EQ(RunError("CREATE JOB Orphan RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
                       "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END")
                  .first,
              401);
    EXPECT_EQ(Job("Orphan"), nullptr);
}

TEST_F(ConfigStatements, ModulesAndTheObjectsThatUseThem) {
    Run("CREATE MODULE Words PATH 'modules/textword.so' DESCRIPTION 'filters'");
    auto* words = Find<TORXModule>(Config().Modules(), "Words");
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->FilePath(), "modules/textword.so");
    EXPECT_EQ(words->Description(), "filters");

    // The filter refers to its module by name, and the checks read that name back. The module has
    // to be created first: a missing one is refused, as the word generator Lost shows further
    // down.
    Run("CREATE TEXT FILTER Pdf TYPE 'pdf' MODULE Words DESCRIPTION 'first'");
    auto* pdf = Find<TORXTextFilter>(Config().TextFilters(), "Pdf");
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->FilterType(), "pdf");
    EXPECT_EQ(pdf->ModuleName(), "Words");
    // ALTER TEXT FILTER changes the description only.
    Run("ALTER TEXT FILTER Pdf DESCRIPTION 'second'");
    EXPECT_EQ(pdf->Description(), "second");
    EXPECT_EQ(pdf->FilterType(), "pdf");
    EXPECT_EQ(pdf->ModuleName(), "Words");

    Run("CREATE MODULE Gen PATH 'modules/wordgen.so'");
    Run("CREATE WORD GENERATOR Splitter MODULE Gen DESCRIPTION 'w'");
    EXPECT_EQ(Find<TORXWordGenerator>(Config().WordGenerators(), "Splitter")->ModuleName(), "Gen");
    Run("CREATE MODULE Mig PATH 'modules/migrator.so'");
    Run("CREATE MIGRATOR Old MODULE Mig");
    Run("ALTER MIGRATOR Old DESCRIPTION 'from the old system'");
    EXPECT_EQ(Find<TORXMigrator>(Config().Migrators(), "Old")->Description(), "from the old system");

    // A module of another type, and a missing one.
    auto [code, message] = RunError("CREATE MIGRATOR Wrong MODULE Words");
    EXPECT_EQ(code, 202);
    EXPECT_EQ(message, "An error occurred with the module Words (The module is not a Migrator module)");
    EXPECT_EQ(RunError("CREATE WORD GENERATOR Lost MODULE Nowhere").first, 401);
    EXPECT_EQ(Find<TORXMigrator>(Config().Migrators(), "Wrong"), nullptr);
    EXPECT_EQ(Find<TORXWordGenerator>(Config().WordGenerators(), "Lost"), nullptr);

    // Files that are no module: a library without the module's exports and
    // a file that is no library.
    for (const char* file : {"modules/novalidate.so", "modules/notes.so"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(RunError(std::string("CREATE MODULE Bad PATH '") + file + "'"),
                  std::make_pair(202, std::string("An error occurred with the module Bad (The module Bad is not "
                                                  "a valid HalvoDB module)")));
        EXPECT_EQ(Find<TORXModule>(Config().Modules(), "Bad"), nullptr);
    }
}

TEST_F(ConfigStatements, AlterModuleToAFileThatIsNoModuleFailsAfterTheUnloadAndCancels) {
    Run("CREATE MODULE Gen PATH 'modules/wordgen.so' DESCRIPTION 'before'");
    auto* gen = Find<TORXModule>(Config().Modules(), "Gen");
    // Taken after the CREATE, so that only the cancellation caused by the ALTER is counted.
    const std::int32_t cancelled = Messages("did not complete");
    EXPECT_EQ(RunError("ALTER MODULE Gen PATH 'modules/notes.so' DESCRIPTION 'after'"),
              std::make_pair(202, std::string("An error occurred with the module Gen (The module Gen is not a "
                                              "valid HalvoDB module)")));
    EXPECT_EQ(Messages("did not complete"), cancelled + 1);
    // The module is looked up again, so the checks below concern what the configuration lists
    // after the cancel, whether or not that is the object found earlier.
    gen = Find<TORXModule>(Config().Modules(), "Gen");
    ASSERT_NE(gen, nullptr);
    // The cancel restores the path and the description but not the loaded library: after the
    // failed ALTER the module stays unloaded.
    EXPECT_FALSE(gen->IsLoaded());
    EXPECT_EQ(gen->FilePath(), "modules/wordgen.so");
    EXPECT_EQ(gen->Description(), "before");
    std::int32_t logged = 0;
    // Counts only the events with request code 21, the one ALTER MODULE logs under in the case
    // table further down. An event for the same error under another code does not disturb the
    // check.
    for (const auto& [request, text] : Logged(202)) logged += request == 21 ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

TEST_F(ConfigStatements, UsersRolesDropAndRename) {
    Run("CREATE USER Carl PASSWORD 'first' DESCRIPTION 'new' ATTRIBUTES 'k=v'");
    auto* carl = Find<TORXUser>(Config().Users(), "Carl");
    ASSERT_NE(carl, nullptr);
    EXPECT_EQ(carl->Password(), "first");
    EXPECT_EQ(carl->Description(), "new");
    EXPECT_EQ(carl->Attributes(), "k=v");
    // Gives a password and nothing else. The description 'new' has to survive, so a clause that is
    // left out keeps its value; ALTER ROLE below shows the same with the attributes given and the
    // description left out.
    Run("ALTER USER Carl PASSWORD 'second'");
    EXPECT_EQ(carl->Password(), "second");
    EXPECT_EQ(carl->Description(), "new");
    Run("RENAME USER Carl TO Carla");
    EXPECT_EQ(Find<TORXUser>(Config().Users(), "Carl"), nullptr);
    EXPECT_NE(Find<TORXUser>(Config().Users(), "Carla"), nullptr);
    Run("DROP USER Carla");
    EXPECT_EQ(Find<TORXUser>(Config().Users(), "Carla"), nullptr);
    // A blank password is refused and leaves no user.
    EXPECT_EQ(RunError("CREATE USER Dan PASSWORD ''").first, 100);
    EXPECT_EQ(Find<TORXUser>(Config().Users(), "Dan"), nullptr);

    Run("CREATE ROLE Clerks DESCRIPTION 'front desk'");
    Run("ALTER ROLE Clerks ATTRIBUTES 'level=1'");
    auto* clerks = Find<TORXRole>(Config().Roles(), "Clerks");
    ASSERT_NE(clerks, nullptr);
    EXPECT_EQ(clerks->Description(), "front desk");
    EXPECT_EQ(clerks->Attributes(), "level=1");
    // Refused with 400, the code for a name in use. The DROP in the next line still finds the role
    // as Clerks, which shows that the failed rename changed nothing.
    EXPECT_EQ(RunError("RENAME ROLE Clerks TO Public").first, 400);
    Run("DROP ROLE Clerks");
    EXPECT_EQ(Find<TORXRole>(Config().Roles(), "Clerks"), nullptr);

    // The DROP under the new name is itself the check of the rename: had the store still been
    // called Shelf, it would fail with 401. The database below goes through the same three steps.
    Run("CREATE STORE Shelf AS LOCAL PATH 'shelf'");
    Run("RENAME STORE Shelf TO Cupboard");
    Run("DROP STORE Cupboard KEEP CONTENTS");
    EXPECT_EQ(Store("Cupboard"), nullptr);
    Run("CREATE DATABASE Temp PATH '" + f.folder.path + "/Temp'");
    Run("RENAME DATABASE Temp TO Scratch");
    Run("DROP DATABASE Scratch");
    EXPECT_EQ(Find<TORXDatabaseContainer>(Config().Databases(), "Scratch"), nullptr);

    // DROP and RENAME log their failures under their own request codes.
    EXPECT_EQ(RunError("DROP USER Nobody").first, 401);
    EXPECT_EQ(RunError("RENAME JOB Nobody TO Somebody").first, 401);
    // Both failures carry 401, so the set gathers the request codes they were logged under: 62
    // from DROP USER and 95 from RENAME JOB. Further codes in the set do not fail the test.
    std::set<std::int32_t> codes;
    for (const auto& [request, text] : Logged(401)) codes.insert(request);
    EXPECT_TRUE(codes.count(62) == 1 && codes.count(95) == 1) << codes.size();
}

TEST_F(ConfigStatements, FunctionsAndProceduresComeFromTheirDefinitions) {
    Run("CREATE FUNCTION Twice (x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END DESCRIPTION 'doubles' "
        "VERSION 1.5 ATTRIBUTES 'pure'");
    TORXSchema& schema = *db->Catalog().DefaultSchema();
    // Functions and procedures sit in separate lists of the schema but are both cast to
    // TORXRoutine, so the name has to be looked up in the list that fits the statement.
    auto* twice = static_cast<TORXRoutine*>(schema.Functions().FindByName("Twice", false));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->Params().Count(), 1);
    EXPECT_EQ(twice->Description(), "doubles");
    EXPECT_EQ(twice->Version(), 15000);
    EXPECT_EQ(twice->Attributes(), "pure");
    EXPECT_NE(twice->Body().GetSourceText().find("RETURN x * 2"), std::string::npos);

    Run("CREATE PROCEDURE Touch (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END");
    auto* touch = static_cast<TORXRoutine*>(schema.Procedures().FindByName("Touch", false));
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->Params().Count(), 2);
    Run("ALTER PROCEDURE Touch (IN a INTEGER) BEGIN END DESCRIPTION 'one'");
    // Read through the pointer found before the ALTER, so this also relies on the routine being
    // changed in place. The parameter list is replaced, not extended: two parameters become one.
    EXPECT_EQ(touch->Params().Count(), 1);
    EXPECT_EQ(touch->Description(), "one");
    Run("RENAME PROCEDURE Touch TO Tap");
    Run("DROP PROCEDURE Tap");
    Run("DROP FUNCTION Twice");
    EXPECT_EQ(schema.Procedures().FindByName("Tap", false), nullptr);
    EXPECT_EQ(schema.Functions().FindByName("Twice", false), nullptr);
    // An external routine names a module of external routines.
    EXPECT_EQ(RunError("CREATE PROCEDURE Far () EXTERNAL NAME Nowhere").first, 401);
}

// A failure injected into each applier: the bracket's undo step runs once
// (one "did not complete" message, nothing created or changed), and the
// failure is logged once under the statement's request code.
TEST_F(ConfigStatements, AFailureInAnyApplierCancelsOnceAndIsLoggedOnce) {
    // One object of each kind for the ALTER cases, all without a DESCRIPTION clause. That blank is
    // what the test compares with afterwards, so giving one of them a description would break its
    // case.
    Run("CREATE ROLE Clerks");
    Run("CREATE MODULE Words PATH 'modules/textword.so'");
    Run("CREATE MODULE Gen PATH 'modules/wordgen.so'");
    Run("CREATE MODULE Mig PATH 'modules/migrator.so'");
    Run("CREATE TEXT FILTER Pdf TYPE 'pdf' MODULE Words");
    Run("CREATE WORD GENERATOR Splitter MODULE Gen");
    Run("CREATE MIGRATOR Old MODULE Mig");
    Run("CREATE STORE Shelf AS LOCAL PATH 'shelf'");
    Run("CREATE JOB Nightly RUN AS Ann FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY "
        "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END");
    Run("CREATE FUNCTION Twice (x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
    Run("CREATE PROCEDURE Touch () BEGIN END");
    const std::string job =
        " RUN AS Bob FROM DATE '2026-01-01' TO DATE '2026-12-31' HOURLY "
        "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END DESCRIPTION 'changed'";
    // Returns "(none)" for a missing object, which keeps it apart from an object with a blank
    // description. The CREATE cases look for the first, the ALTER cases for the second.
    auto description = [this](TORXConfigObjects& list, const char* name) {
        TORXConfigObject* object = list.FindByName(name, false);
        return object == nullptr ? std::string("(none)") : object->Description();
    };
    TORXSchema& schema = *db->Catalog().DefaultSchema();
    struct Case {
        const char* applier;
        std::string sql;
        std::int32_t request;
        std::function<std::string()> state;  // "" when unchanged or absent
    };
    // Each applier is hit by a CREATE and an ALTER, because undoing a new entry and undoing a
    // change to an existing one are different work. The CREATE cases can share the name Lost since
    // none of them leaves an entry; Routine appears for functions and for procedures.
    const std::vector<Case> cases = {
        {"Database", "CREATE DATABASE Lost IN MEMORY", 30,
         [&] { return description(Config().Databases(), "Lost") == "(none)" ? "" : "created"; }},
        {"Database", "ALTER DATABASE Sales PATH '" + f.folder.path + "/Sales' DESCRIPTION 'changed'", 31,
         [&] { return description(Config().Databases(), "Sales"); }},
        {"User", "CREATE USER Lost PASSWORD 'x'", 60,
         [&] { return description(Config().Users(), "Lost") == "(none)" ? "" : "created"; }},
        {"User", "ALTER USER Bob PASSWORD 'other' DESCRIPTION 'changed'", 61,
         [&] { return description(Config().Users(), "Bob"); }},
        {"Role", "CREATE ROLE Lost", 70,
         [&] { return description(Config().Roles(), "Lost") == "(none)" ? "" : "created"; }},
        {"Role", "ALTER ROLE Clerks DESCRIPTION 'changed'", 71,
         [&] { return description(Config().Roles(), "Clerks"); }},
        {"Job", "CREATE JOB Lost" + job, 90,
         [&] { return description(Config().Jobs(), "Lost") == "(none)" ? "" : "created"; }},
        {"Job", "ALTER JOB Nightly" + job, 91, [&] { return description(Config().Jobs(), "Nightly"); }},
        {"Store", "CREATE STORE Lost AS LOCAL PATH 'lost'", 420,
         [&] { return description(Config().Stores(), "Lost") == "(none)" ? "" : "created"; }},
        {"Store", "ALTER STORE Shelf AS LOCAL PATH 'other' DESCRIPTION 'changed'", 421,
         [&] { return description(Config().Stores(), "Shelf"); }},
        {"Module", "CREATE MODULE Lost PATH 'modules/textword.so'", 20,
         [&] { return description(Config().Modules(), "Lost") == "(none)" ? "" : "created"; }},
        {"Module", "ALTER MODULE Words PATH 'modules/textword.so' DESCRIPTION 'changed'", 21,
         [&] { return description(Config().Modules(), "Words"); }},
        {"TextFilter", "CREATE TEXT FILTER Lost TYPE 'doc' MODULE Words", 100,
         [&] { return description(Config().TextFilters(), "Lost") == "(none)" ? "" : "created"; }},
        {"TextFilter", "ALTER TEXT FILTER Pdf DESCRIPTION 'changed'", 101,
         [&] { return description(Config().TextFilters(), "Pdf"); }},
        {"WordGenerator", "CREATE WORD GENERATOR Lost MODULE Gen", 110,
         [&] { return description(Config().WordGenerators(), "Lost") == "(none)" ? "" : "created"; }},
        {"WordGenerator", "ALTER WORD GENERATOR Splitter DESCRIPTION 'changed'", 111,
         [&] { return description(Config().WordGenerators(), "Splitter"); }},
        {"Migrator", "CREATE MIGRATOR Lost MODULE Mig", 114,
         [&] { return description(Config().Migrators(), "Lost") == "(none)" ? "" : "created"; }},
        {"Migrator", "ALTER MIGRATOR Old DESCRIPTION 'changed'", 115,
         [&] { return description(Config().Migrators(), "Old"); }},
        {"Routine", "CREATE FUNCTION Lost (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END", 160,
         [&] { return description(schema.Functions(), "Lost") == "(none)" ? "" : "created"; }},
        {"Routine", "ALTER FUNCTION Twice (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END DESCRIPTION 'changed'", 161,
         [&] { return description(schema.Functions(), "Twice"); }},
        {"Routine", "CREATE PROCEDURE Lost () BEGIN END", 170,
         [&] { return description(schema.Procedures(), "Lost") == "(none)" ? "" : "created"; }},
        {"Routine", "ALTER PROCEDURE Touch () BEGIN END DESCRIPTION 'changed'", 171,
         [&] { return description(schema.Procedures(), "Touch"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // The three counts are taken anew for each case because log and messages keep growing. The
        // log size also serves as the index of the first event that this case adds.
        const std::size_t logged = Logged(kInjected).size();
        const std::int32_t cancelled = Messages("did not complete");
        const std::int32_t done = Messages("successfully");
        s->Failing().failIn = c.applier;
        EXPECT_EQ(RunError(c.sql).first, kInjected);
        // Disarmed before anything else runs, so that the injected failure hits one statement
        // only.
        s->Failing().failIn.clear();
        EXPECT_EQ(c.state(), "");
        EXPECT_EQ(Messages("did not complete"), cancelled + 1);
        EXPECT_EQ(Messages("successfully"), done);
        const auto events = Logged(kInjected);
        ASSERT_GT(events.size(), logged);
        std::int32_t withCode = 0;
        // Looks at the new events alone and counts those with the case's request code. The total
        // may be higher, since an event under another code is allowed, but the statement's own
        // code has to appear exactly once.
        for (std::size_t i = logged; i < events.size(); ++i) withCode += events[i].first == c.request ? 1 : 0;
        EXPECT_EQ(withCode, 1);
    }
    // A commit that fails (a name in use) is followed by the undo step too.
    const std::int32_t cancelled = Messages("did not complete");
    // No applier is armed here, so the clauses are applied without trouble and the failure comes
    // from the name Bob being taken.
    EXPECT_EQ(RunError("CREATE USER Bob PASSWORD 'x'").first, 400);
    EXPECT_EQ(Messages("did not complete"), cancelled + 1);
    // Every bracket was ended: the configuration takes the next change.
    Run("CREATE ROLE Afterwards");
    EXPECT_NE(Find<TORXRole>(Config().Roles(), "Afterwards"), nullptr);
}

}  // namespace
