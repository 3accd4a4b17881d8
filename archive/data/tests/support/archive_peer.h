// What the archive's and the server's tests share: the test server process
// (`archive_peer serve`, started by TArchivePeer), a temporary folder, and
// a fixture whose suite shares one peer and whose sessions are configured
// as the archive configures its own (ConfigureSession,
// ConfigureRemoteSession, then the peer's port).
//
//   class MyTest : public ArchiveServerTest {};
//   TEST_F(MyTest, Something) {
//       auto session = NewSession("Main");          // configured, not connected
//       auto& config = ConfigurationDatabase(*session);
//       CreateDatabase(*session, "Sales", Folder() + "/Sales");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "orxcomps_database.h"
#include "orxcomps_session.h"
#include "sbdbfunct.h"

namespace halvo::testing {

// A fresh temporary folder (mode 0700), removed with what it holds.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "halvo-archive");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An archive_peer serving a folder: started on construction, ended when its
// input closes (or killed).
class TArchivePeer {
public:
    // With a request log, the peer appends a byte to that file for each
    // request for the server's date and time it answers. Its engine takes
    // the link settings given. It listens on the port given, or on a free
    // one (0).
    explicit TArchivePeer(const std::string& folder, const std::string& requestLog = "",
                          const TsbLinkSettings& link = {}, std::int32_t port = 0);
    ~TArchivePeer();
    TArchivePeer(const TArchivePeer&) = delete;
    TArchivePeer& operator=(const TArchivePeer&) = delete;

    // The port it listens on, 0 when it did not start.
    std::int32_t Port() const { return port_; }
    bool Running() const { return pid_ > 0; }
    // Ends the peer at once (SIGKILL) and reaps it.
    void Kill();

private:
    int pid_ = -1;
    int stdin_ = -1;
    std::int32_t port_ = 0;
};

// The suite shares one peer on one folder (started on first use).
class ArchiveServerTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void TearDown() override;

    static TArchivePeer& Peer();
    // Stops the suite's peer as a server stops (its engine ends, and with
    // it every session) and starts it again on the same folder and port:
    // its databases are there again, its sessions are not.
    static void RestartPeer();
    // The folder the peer serves; databases go in folders below it.
    static const std::string& Folder();
    // A session named so, configured as the archive's: remote to 127.0.0.1,
    // the link settings given, the peer's port, logged in as the engine's
    // administrator. Not connected. Freed with the test unless released.
    TORXSession& NewSession(const std::string& name, const TsbLinkSettings& link = {});
    // The session's database component "ConfigurationHalvo" on the engine's
    // "Configuration" database (made on first use, owned by the session).
    static TORXDatabase& ConfigurationDatabase(TORXSession& session);
    // A database component of the session on the database (not open).
    static TORXDatabase& DatabaseOf(TORXSession& session, const std::string& databaseName);
    // Runs one statement on the database component (opened when closed).
    static void Execute(TORXDatabase& database, const std::string& sql);

private:
    std::vector<std::unique_ptr<TORXSession>> sessions_;
};

}  // namespace halvo::testing
