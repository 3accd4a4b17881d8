// The two-mode fixture: folders, the peer process, the sessions of a test
// and the database "T" every test gets.
#include "comps_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "orxcomps_error.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxstmtmgr.h"

// Gives each test a database T of its own, in this process or in a spawned peer, and takes it away
// afterwards. The suite's state lives behind g_suite: two temporary folders, the peer and a
// counter for database folders. SetUp creates T through a short-lived session and then prepares
// the unopened main session; TearDown frees the test's sessions before it drops T. Session
// settings pass through Configure, which in remote mode asks Peer() for the port and so may start
// the process. The statement helpers need an open database and release cursor and statement on
// success and failure alike.
extern char** environ;

namespace halvo::testing {

namespace {

// A fresh folder, removed with what it holds when the suite ends.
struct TSuiteFolder {
    TSuiteFolder() {
        // mkdtemp replaces the X characters in place, so templ holds the real path afterwards. On
        // failure path stays empty and the destructor removes nothing.
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-comps-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TSuiteFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Members go in reverse order of declaration: the peer is ended and reaped first, and only then is
// the remote folder it works in removed.
struct TSuite {
    TSuiteFolder local;
    TSuiteFolder remote;
    std::unique_ptr<TCompsPeer> peer;
    // Numbers the database folders: the third test of a suite uses T3 within its mode's folder,
    // though the database is still called T.
    std::int32_t databases = 0;
};
// Valid only between SetUpTestSuite and TearDownTestSuite; Folder and Peer dereference it
// unchecked.
TSuite* g_suite = nullptr;

TORXEngine& Engine() { return *TORXEngine::DefaultEngine(); }

}  // namespace

std::string CompsModeName(const ::testing::TestParamInfo<TCompsMode>& info) {
    return info.param == TCompsMode::Remote ? "Remote" : "Local";
}

// ------------------------------------------------------------------- peer

TCompsPeer::TCompsPeer(const std::string& folder) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the peer inherited the write
    // end of its own input, it would never see that input close. The copies made by dup2 as
    // descriptors 0 and 1 do survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{HALVO_COMPONENTS_PEER, "serve", folder};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must be complete before this loop and
    // stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid;
    stdin_ = in[1];
    FILE* output = ::fdopen(out[0], "r");
    if (output == nullptr) {
        ::close(out[0]);
        return;
    }
    char line[64] = {};
    // Blocks until the peer prints its port or its output ends. The parent has already closed its
    // copy of the write end, so a peer that exits early gives end of file and port_ stays 0.
    if (pid_ > 0 && std::fgets(line, sizeof line, output) != nullptr) port_ = std::atoi(line);
    std::fclose(output);
}

TCompsPeer::~TCompsPeer() {
    // Closing the input ends the peer's read loop, after which it stops its engine and exits.
    // Waiting before closing would hang.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void TCompsPeer::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes Running() false, so the next Peer() call starts a replacement, and keeps the
    // destructor from waiting for the same process twice. port_ keeps its old value.
    pid_ = -1;
}

// ---------------------------------------------------------------- fixture

void CompsTest::SetUpTestSuite() { g_suite = new TSuite(); }

void CompsTest::TearDownTestSuite() {
    delete g_suite;
    g_suite = nullptr;
}

const std::string& CompsTest::Folder(TCompsMode mode) {
    return mode == TCompsMode::Remote ? g_suite->remote.path : g_suite->local.path;
}

TCompsPeer& CompsTest::Peer() {
    // A replacement serves the same folder but binds a port of its own, so sessions configured
    // earlier still point to the old one.
    if (!g_suite->peer || !g_suite->peer->Running())
        g_suite->peer = std::make_unique<TCompsPeer>(g_suite->remote.path);
    return *g_suite->peer;
}

void CompsTest::SetUp() {
    TORXEngine& engine = Engine();
    if (!engine.UseLocalSessionEngineSettings()) {
        engine.SetActive(false);
        engine.SetUseLocalSessionEngineSettings(true);
    }
    if (IsRemote()) {
        // A failure here leaves SetUp with madeDatabase_ still false, so TearDown doesn't try to
        // drop a database that was never made.
        ASSERT_GT(Peer().Port(), 0) << "the components peer did not start";
    }
    // The database "T" with the table t, in a folder of its own.
    const std::string path = Folder(GetParam()) + "/T" + std::to_string(++g_suite->databases);
    databaseFolder_ = path;
    RunSetup([&](TORXSession& setup) {
        TORXDatabase config(&setup);
        config.SetDatabaseName("Configuration");
        config.SetDatabase("Configuration");
        config.Open();
        Execute(config, "CREATE DATABASE T PATH " + TORXEngine::QuoteSQLString(path));
        config.Close();
        TORXDatabase t(&setup);
        t.SetDatabaseName("T");
        t.SetDatabase("T");
        t.Open();
        Execute(t, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    });
    madeDatabase_ = true;
    session_ = NewSession("Main");
}

void CompsTest::TearDown() {
    // Both sessions go before the drop, so neither still has T open. If the test killed the peer,
    // Configure starts a new one on the same folder for the drop.
    second_.reset();
    session_.reset();
    if (!madeDatabase_) return;
    try {
        RunSetup([](TORXSession& setup) {
            TORXDatabase config(&setup);
            config.SetDatabaseName("Configuration");
            config.SetDatabase("Configuration");
            config.Open();
            Execute(config, "DROP DATABASE T");
        });
    } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping the database T: " << e.what();
    }
}

void CompsTest::RunSetup(const std::function<void(TORXSession&)>& work) {
    TORXSession setup;
    setup.SetSessionName("CompsSetup");
    Configure(setup);
    setup.Open();
    work(setup);
}

void CompsTest::Configure(TORXSession& session) {
    session.SetLoginUser("HalvoAdmin");
    session.SetLoginPassword(Engine().AdministratorPassword());
    if (IsRemote()) {
        session.SetSessionType(stRemote);
        session.SetRemoteAddress("127.0.0.1");
        session.SetRemotePort(Peer().Port());
    } else {
        session.SetSessionType(stLocal);
        session.SetLocalConfigPath(Folder(TCompsMode::Local));
    }
}

std::unique_ptr<TORXSession> CompsTest::NewSession(const std::string& name, dbfw::Component* owner) {
    auto session = std::make_unique<TORXSession>(owner);
    session->SetName(name);
    // An empty name leaves the session name at its default. With an owner given, the returned
    // pointer must be released before the owner goes, because owners free their components too.
    if (!name.empty()) session->SetSessionName(name);
    Configure(*session);
    return session;
}

TORXSession& CompsTest::SecondSession() {
    if (!second_) {
        second_ = NewSession("Second");
        second_->Open();
    }
    return *second_;
}

TORXDatabase& CompsTest::DatabaseOf(TORXSession& session, const std::string& name) {
    // The session owns the component, so the reference is good only as long as the session lives.
    auto* database = new TORXDatabase(&session);
    database->SetDatabaseName(name);
    database->SetDatabase("T");
    return *database;
}

std::int32_t CompsTest::Execute(TORXDatabase& database, const std::string& sql) {
    TORXDatabaseManager& db = *database.DatabaseManager();
    return ConvertStrict([&] {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        std::int32_t rows = 0;
        try {
            TORXCursor* cursor = statement->Execute();
            // The count is read while the statement is still held, and the cursor is given back
            // before its statement is freed.
            rows = statement->GetRowsAffected();
            FreeResultCursor(db, cursor);
        } catch (...) {
            db.FreeStatement(statement);
            throw;
        }
        db.FreeStatement(statement);
        return rows;
    });
}

std::vector<std::string> CompsTest::Query(TORXDatabase& database, const std::string& sql) {
    TORXDatabaseManager& db = *database.DatabaseManager();
    std::vector<std::string> rows;
    ConvertStrict([&] {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        try {
            statement->SetRequestSensitive(false);
            TORXCursor* cursor = statement->Execute();
            // Frees the cursor when the try block is left, normally or by an exception, and so
            // before either FreeStatement call. The row is declared later and therefore goes
            // before the cursor.
            struct Free {
                TORXDatabaseManager& db;
                TORXCursor*& cursor;
                ~Free() { FreeResultCursor(db, cursor); }
            } free{db, cursor};
            if (cursor != nullptr) {
                // Holds positions in the full column list, since row values are fetched by that
                // position. With column 1 of three hidden it is {0, 2}, and a row reads like "5 |
                // abc".
                std::vector<std::int32_t> visible;
                for (std::int32_t i = 0; i < cursor->Columns().Count(); ++i)
                    if (!cursor->Columns().Column(i)->Hidden()) visible.push_back(i);
                std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
                // An empty result adds no rows: either First() fails or the cursor is already at
                // its end.
                for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
                    cursor->GetCurrentRow(*row, false);
                    std::string text;
                    for (std::size_t k = 0; k < visible.size(); ++k) {
                        const TORXValue* value = row->RowValues().GetValue(visible[k]);
                        if (k > 0) text += " | ";
                        // A null value and the string "NULL" give the same text.
                        text += value == nullptr || value->IsNull() ? "NULL" : value->GetAsString();
                    }
                    rows.push_back(text);
                }
            }
        } catch (...) {
            db.FreeStatement(statement);
            throw;
        }
        db.FreeStatement(statement);
    });
    return rows;
}

std::int32_t CompsTest::CountRows(TORXSession& session) {
    TORXDatabase& database = session.OpenDatabase("T");
    const std::vector<std::string> rows = Query(database, "SELECT COUNT(*) FROM t");
    session.CloseDatabase(database);
    // Gives -1 unless exactly one row came back, so an odd result can't pass for an empty table.
    return rows.size() == 1 ? std::stoi(rows[0]) : -1;
}

// An abort sets both flags and leaves text empty and code 0. Exceptions of other kinds pass
// through to the test.
CompsTest::TRaised CompsTest::Raised(const std::function<void()>& call) {
    TRaised raised;
    try {
        call();
    } catch (const EORXError& e) {
        raised.raised = true;
        raised.code = e.ErrorCode();
        raised.text = e.ErrorMessage();
    } catch (const dbfw::Abort&) {
        raised.raised = true;
        raised.aborted = true;
    } catch (const dbfw::DatabaseError& e) {
        raised.raised = true;
        raised.text = e.what();
    }
    return raised;
}

}  // namespace halvo::testing
