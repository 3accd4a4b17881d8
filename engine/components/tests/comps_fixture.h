// The fixture of the component tests that run against a real engine, once
// per mode:
//
//   Local   this process's etClient engine; a stLocal session with the
//           engine's UseLocalSessionEngineSettings and its configuration in
//           a fresh temporary folder;
//   Remote  `components_peer serve` on a fresh temporary folder and a
//           stRemote session to 127.0.0.1 and the port it printed.
//
// Both log in as HalvoAdmin. Every test gets a fresh database "T" holding
// the table t (ID Integer primary key, Name VarChar(20)), made through the
// configuration database's statements by a session of the mode's own; one
// peer serves a whole test suite. A second session is offered for lock
// tests.
//
//   class SessionTest : public CompsTest {};
//   TEST_P(SessionTest, Something) {
//       TORXSession& s = Session();               // configured, not connected
//       s.SetConnected(true);
//       ...
//   }
//   INSTANTIATE_COMPS_TEST(SessionTest);           // SessionTest.Something/Local, /Remote
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "orxcomps_database.h"
#include "orxcomps_session.h"

namespace halvo::testing {

enum class TCompsMode { Local, Remote };
inline void PrintTo(TCompsMode mode, std::ostream* out) { *out << (mode == TCompsMode::Remote ? "Remote" : "Local"); }

// A components peer serving a folder: started on construction, ended when
// its input closes (or killed).
class TCompsPeer {
public:
    explicit TCompsPeer(const std::string& folder);
    ~TCompsPeer();
    TCompsPeer(const TCompsPeer&) = delete;
    TCompsPeer& operator=(const TCompsPeer&) = delete;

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

class CompsTest : public ::testing::TestWithParam<TCompsMode> {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    CompsTest() = default;
    void SetUp() override;
    void TearDown() override;

    bool IsRemote() const { return GetParam() == TCompsMode::Remote; }
    const char* ModeName() const { return IsRemote() ? "Remote" : "Local"; }
    // The folder of the mode's configuration.
    static const std::string& Folder(TCompsMode mode);
    // The suite's peer (started on first use; again after a kill).
    static TCompsPeer& Peer();

    // The folder of the test's database "T".
    const std::string& DatabaseFolder() const { return databaseFolder_; }
    // The main session "Main": configured for the mode, not connected.
    TORXSession& Session() { return *session_; }
    // A further session configured for the mode (not connected), owned by
    // the test.
    std::unique_ptr<TORXSession> NewSession(const std::string& name, dbfw::Component* owner = nullptr);
    // Gives a session the mode's settings and the administrator's login.
    void Configure(TORXSession& session);
    // The second session "Second", connected, made on first use.
    TORXSession& SecondSession();
    // A database component "T" of the session on the database "T" (not
    // open), owned by the session.
    TORXDatabase& DatabaseOf(TORXSession& session, const std::string& name = "T");

    // Runs one statement on the open database; its rows affected.
    static std::int32_t Execute(TORXDatabase& database, const std::string& sql);
    // The rows of a query on the open database, each value's text joined
    // with " | ".
    static std::vector<std::string> Query(TORXDatabase& database, const std::string& sql);
    // The number of rows of t, read by the session.
    std::int32_t CountRows(TORXSession& session);

    // The text and class of the layer's error the call raises.
    struct TRaised {
        std::string text;
        std::int32_t code = 0;  // EORXError's code, 0 for a DatabaseError
        bool raised = false;
        bool aborted = false;
    };
    static TRaised Raised(const std::function<void()>& call);

private:
    void RunSetup(const std::function<void(TORXSession&)>& work);

    std::unique_ptr<TORXSession> session_;
    std::unique_ptr<TORXSession> second_;
    bool madeDatabase_ = false;
    std::string databaseFolder_;
};

std::string CompsModeName(const ::testing::TestParamInfo<TCompsMode>& info);

}  // namespace halvo::testing

// Suites of tests that belong to one mode only.
#define INSTANTIATE_COMPS_TEST_IN(Suite, Mode) \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(::halvo::testing::TCompsMode::Mode), \
                             ::halvo::testing::CompsModeName)

#define INSTANTIATE_COMPS_TEST(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(, Suite,                                                                          \
                             ::testing::Values(::halvo::testing::TCompsMode::Local,                            \
                                               ::halvo::testing::TCompsMode::Remote),                          \
                             ::halvo::testing::CompsModeName)
