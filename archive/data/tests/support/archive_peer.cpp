// The archive's test server process and the fixture around it.
#include "archive_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "orxcomps_engine.h"
#include "orxcomps_query.h"

// Runs the test server as a child process and gives the tests configured sessions on it. The
// constructor of TArchivePeer starts the child with pipes on its standard input and output and
// reads the port from its first line; closing the input later tells it to end. The folder and the
// peer belong to the suite through g_suite, so they exist only between SetUpTestSuite and
// TearDownTestSuite, while sessions belong to a single test.
extern char** environ;

namespace halvo::testing {

TTempFolder::TTempFolder(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so templ holds the real name only after success. On
    // failure the path stays empty and the destructor removes nothing.
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

TArchivePeer::TArchivePeer(const std::string& folder, const std::string& requestLog, const TsbLinkSettings& link,
                           std::int32_t port) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own input, it would never see that input close. The copies made by dup2
    // below do not carry the flag.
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
    std::vector<std::string> args{HALVO_ARCHIVE_PEER, "serve"};
    const TsbLinkSettings defaults;
    if (link.Signature != defaults.Signature || link.EncryptionPassword != defaults.EncryptionPassword)
        args.insert(args.end(), {"--link", link.Signature, link.EncryptionPassword});
    if (port != 0) args.insert(args.end(), {"--port", std::to_string(port)});
    args.push_back(folder);
    if (!requestLog.empty()) args.push_back(requestLog);
    // The pointers lead into the strings of args, so args must be complete by now; a later
    // insertion could move them. posix_spawn needs the closing null.
    std::vector<char*> argv;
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
    // This waits until the child writes its port line or its output closes. The parent's copy of
    // the write end had to be closed first, or a child that died early would leave the read
    // waiting for ever.
    if (pid_ > 0 && std::fgets(line, sizeof line, output) != nullptr) port_ = std::atoi(line);
    std::fclose(output);
}

// The input must close before the wait, because that is what makes the child end. After Kill only
// the pipe is left to close.
TArchivePeer::~TArchivePeer() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void TArchivePeer::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Running() is now false, so the next Peer() starts a new process and the destructor does not
    // wait again.
    pid_ = -1;
}

namespace {
struct TSuite {
    // Members are destroyed in reverse order, so the peer has ended before its folder is removed.
    TTempFolder folder{"halvo-archive-peer"};
    std::unique_ptr<TArchivePeer> peer;
};
TSuite* g_suite = nullptr;
}  // namespace

void ArchiveServerTest::SetUpTestSuite() { g_suite = new TSuite(); }

void ArchiveServerTest::TearDownTestSuite() {
    delete g_suite;
    g_suite = nullptr;
}

void ArchiveServerTest::TearDown() {
    // Last made first: a database component of a session goes with it.
    while (!sessions_.empty()) sessions_.pop_back();
}

TArchivePeer& ArchiveServerTest::Peer() {
    if (!g_suite->peer || !g_suite->peer->Running())
        g_suite->peer = std::make_unique<TArchivePeer>(g_suite->folder.Path());
    return *g_suite->peer;
}

void ArchiveServerTest::RestartPeer() {
    // The port is read before the peer goes, so that sessions set up with it can reach the new
    // process.
    const std::int32_t port = Peer().Port();
    // The peer ends once its input closes, and is waited for.
    g_suite->peer.reset();
    g_suite->peer = std::make_unique<TArchivePeer>(g_suite->folder.Path(), "", TsbLinkSettings{}, port);
}

const std::string& ArchiveServerTest::Folder() { return g_suite->folder.Path(); }

TORXSession& ArchiveServerTest::NewSession(const std::string& name, const TsbLinkSettings& link) {
    auto session = std::make_unique<TORXSession>();
    session->SetName(name);
    ConfigureSession(*session, false, true, "127.0.0.1", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), name);
    ConfigureRemoteSession(*session, link);
    session->SetRemotePort(Peer().Port());
    sessions_.push_back(std::move(session));
    return *sessions_.back();
}

TORXDatabase& ArchiveServerTest::ConfigurationDatabase(TORXSession& session) {
    // Looking first keeps a second call from adding another component of the same name;
    // DatabaseOf, by contrast, makes a new one each time.
    if (TORXDatabase* found = session.FindDatabase(kConfigurationDatabaseName)) return *found;
    auto* database = new TORXDatabase(&session);
    database->SetSessionName(session.SessionName());
    database->SetDatabaseName(kConfigurationDatabaseName);
    database->SetDatabase("Configuration");
    return *database;
}

TORXDatabase& ArchiveServerTest::DatabaseOf(TORXSession& session, const std::string& databaseName) {
    auto* database = new TORXDatabase(&session);
    database->SetSessionName(session.SessionName());
    database->SetDatabaseName(databaseName);
    database->SetDatabase(databaseName);
    return *database;
}

void ArchiveServerTest::Execute(TORXDatabase& database, const std::string& sql) {
    if (!database.Connected()) database.Open();
    database.Execute(sql);
}

}  // namespace halvo::testing
