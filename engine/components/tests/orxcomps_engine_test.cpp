// The engine component: setter rules, the started guard, one instance
// behind every engine component, start and stop with their events and
// failures, the session list, server-session events and SQL literals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components_test_util.h"
#include "orxcomps_session.h"
#include "database_fixture.h"
#include "orxcomps_error.h"
#include "orxcursor.h"
#include "orxlocaldb.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

TEST_F(EngineTest, SettersStoreTheirRuleAdjustedValues) {
    struct Row {
        const char* what;
        std::function<void()> set;
        std::function<std::string()> stored;
        std::string expected;
    };
    // The rows run in order on one engine. Numbers under a minimum are raised to it (5 becomes 60,
    // 9 becomes 10), a missing dot is put before an extension, and a trailing blank is cut. The
    // ".hlvcfg" row depends on the one before it: it differs from the stored ".HLVCfg" in case
    // alone, so the stored spelling stays.
    const Row rows[] = {
        {"MaxLogFileSize 1000", [&] { engine.SetMaxLogFileSize(1000); },
         [&] { return std::to_string(engine.MaxLogFileSize()); }, "262144"},
        {"MaxLogFileSize 300000", [&] { engine.SetMaxLogFileSize(300000); },
         [&] { return std::to_string(engine.MaxLogFileSize()); }, "300000"},
        {"ServerSessionTimeout 5", [&] { engine.SetServerSessionTimeout(5); },
         [&] { return std::to_string(engine.ServerSessionTimeout()); }, "60"},
        {"ServerDeadSessionExpiration 9", [&] { engine.SetServerDeadSessionExpiration(9); },
         [&] { return std::to_string(engine.ServerDeadSessionExpiration()); }, "10"},
        {"ServerDeadSessionExpiration 10", [&] { engine.SetServerDeadSessionExpiration(10); },
         [&] { return std::to_string(engine.ServerDeadSessionExpiration()); }, "10"},
        {"ServerDeadSessionInterval 29", [&] { engine.SetServerDeadSessionInterval(29); },
         [&] { return std::to_string(engine.ServerDeadSessionInterval()); }, "30"},
        {"ServerThreadCacheSize 0", [&] { engine.SetServerThreadCacheSize(0); },
         [&] { return std::to_string(engine.ServerThreadCacheSize()); }, "1"},
        {"ServerMaxDeadSessions -3", [&] { engine.SetServerMaxDeadSessions(-3); },
         [&] { return std::to_string(engine.ServerMaxDeadSessions()); }, "1"},
        {"ConfigExtension HLVCfg", [&] { engine.SetConfigExtension("HLVCfg"); },
         [&] { return engine.ConfigExtension(); }, ".HLVCfg"},
        {"ConfigExtension .hlvcfg", [&] { engine.SetConfigExtension(".hlvcfg"); },
         [&] { return engine.ConfigExtension(); }, ".HLVCfg"},
        {"TableExtension HLVTbl", [&] { engine.SetTableExtension("HLVTbl"); },
         [&] { return engine.TableExtension(); }, ".HLVTbl"},
        {"LargeFileSupport True", [&] { engine.SetLargeFileSupport(true); },
         [&] { return std::to_string(engine.LargeFileSupport()); }, "1"},
        {"LargeFileSupport False", [&] { engine.SetLargeFileSupport(false); },
         [&] { return std::to_string(engine.LargeFileSupport()); }, "0"},
        {"Signature with a trailing blank", [&] { engine.SetSignature("qox_lantworbs "); },
         [&] { return engine.Signature(); }, "qox_lantworbs"},
    };
    for (const Row& row : rows) {
        row.set();
        EXPECT_EQ(row.stored(), row.expected) << row.what;
    }
}

TEST_F(EngineTest, InitialValuesAreTheDeclaredDefaults) {
    EXPECT_EQ(engine.EngineVersion(), "2.05 Build 7");
    EXPECT_EQ(engine.EngineType(), etClient);
    EXPECT_EQ(engine.Signature(), "qox_lantworbs");
    EXPECT_EQ(engine.EncryptionPassword(), "quorblimpsy");
    EXPECT_EQ(engine.AdministratorPassword(), DefaultAdministratorPassword);
    EXPECT_EQ(engine.ConfigName(), "ORXConfig");
    EXPECT_EQ(engine.ServerName(), "ORXSrvr");
    EXPECT_EQ(engine.ServerDescription(), "Halvo Database Server");
    EXPECT_EQ(engine.ServerPort(), 12010);
    EXPECT_EQ(engine.ServerAuthorizedAddresses().Lines(), std::vector<std::string>{"*"});
    EXPECT_EQ(engine.ServerBlockedAddresses().Count(), 0);
    EXPECT_EQ(engine.LogCategories(), TORXLogCategories::All());
    EXPECT_TRUE(engine.StandardNullBehavior());
    EXPECT_TRUE(engine.ServerRunJobs());
    // StoreActive concerns whether the property is stored and is true even though the engine isn't
    // active.
    EXPECT_TRUE(engine.StoreActive());
    EXPECT_FALSE(engine.Active());
    // The temporary tables go to the engine manager's private folder inside
    // the system's temporary folder.
    EXPECT_EQ(engine.TempTablesPath(), engine.EngineManager().PrivateTempFolder());
    // rfind with start position 0 can match only at the beginning, so this tests that the path
    // starts with the temporary folder.
    EXPECT_EQ(engine.TempTablesPath().rfind(TORXEnvironment::GetTempDirectory(), 0), 0u);
}

TEST_F(EngineTest, StartedEngineRefusesChangedSettings) {
    engine.SetActive(true);
    ASSERT_TRUE(engine.Active());
    // The guard raises before anything is stored, so the port stays at 12010.
    EXPECT_EQ(ErrorText([&] { engine.SetServerPort(12565); }), StartedText);
    EXPECT_EQ(engine.ServerPort(), 12010);
    EXPECT_EQ(ErrorText([&] { engine.SetEngineType(etServer); }), StartedText);
    EXPECT_EQ(engine.EngineType(), etClient);
    EXPECT_EQ(ErrorText([&] { engine.SetMaxLogFileSize(2'000'000); }), StartedText);
    EXPECT_EQ(ErrorText([&] { engine.SetAdministratorPassword("other"); }), StartedText);
    // Equal values are ignored without the check, by each property's compare.
    EXPECT_EQ(ErrorText([&] { engine.SetServerPort(12010); }), "");
    EXPECT_EQ(ErrorText([&] { engine.SetEngineType(etClient); }), "");
    // The configuration name is compared without regard to case, so "orxconfig" equals the stored
    // "ORXConfig" and passes. The server name further down is compared exactly, so a change of
    // case alone is refused.
    EXPECT_EQ(ErrorText([&] { engine.SetConfigName("orxconfig"); }), "");
    // A value under the minimum meets the started guard like any other change; it isn't quietly
    // adjusted.
    EXPECT_EQ(ErrorText([&] { engine.SetMaxLogFileSize(5); }), StartedText);
    EXPECT_EQ(ErrorText([&] { engine.SetServerName("orxsrvr"); }), StartedText);
    // The address lists are checked on every assignment, equal or not.
    const dbfw::Strings same = engine.ServerAuthorizedAddresses();
    EXPECT_EQ(ErrorText([&] { engine.SetServerAuthorizedAddresses(same); }), StartedText);
    EXPECT_EQ(ErrorText([&] { engine.SetServerBlockedAddresses({}); }), StartedText);
    engine.SetActive(false);
    // Once stopped, the engine takes the list. Text joins the lines with a line feed between them
    // and none at the end.
    engine.SetServerAuthorizedAddresses({"10.0.0.*", "127.0.0.1"});
    EXPECT_EQ(engine.ServerAuthorizedAddresses().Text(), "10.0.0.*\n127.0.0.1");
}

TEST_F(EngineTest, EveryEngineComponentIsAViewOnTheOneInstance) {
    TORXEngineInstance* instance = TORXEngineInstance::Current();
    // Other engine components may exist in the process already, so the count is compared with this
    // starting value and not with a fixed number.
    const std::int32_t living = TORXEngine::LivingCount();
    auto second = std::make_unique<TORXEngine>();
    EXPECT_EQ(&second->Instance(), instance);
    EXPECT_EQ(TORXEngine::LivingCount(), living + 1);
    // Settings and the active state belong to the instance, so what one component sets the other
    // reads, in both directions.
    second->SetServerName("Second");
    EXPECT_EQ(engine.ServerName(), "Second");
    engine.SetCatalogName("HLVDatabase");
    EXPECT_EQ(second->CatalogName(), "HLVDatabase");
    second->SetActive(true);
    EXPECT_TRUE(engine.Active());
    second->SetActive(false);
    // Freeing one component leaves the instance in place, because another one still uses it.
    second.reset();
    EXPECT_EQ(TORXEngineInstance::Current(), instance);
    EXPECT_EQ(TORXEngine::LivingCount(), living);
}

// Runs in a child process: ends the runtime, then frees the last engine
// component, and exits with 0 when the instance went as it should.
[[noreturn]] void EndWithTheLastEngine() {
    std::vector<std::string> sessionLog;
    // Engine and sessions are made with new so that the function decides when they go. The two
    // listed sessions are deliberately not freed here: a "free" entry for either could then come
    // only from the instance.
    auto* second = new TORXEngine();
    auto* listed = new TRecordingSession("Listed", sessionLog, *second);
    // The instance takes ownership of the default session, unlike the two listed ones. It's
    // adopted between them, so the list holds sessions of both kinds.
    second->Instance().AdoptDefaultSession(std::make_unique<TRecordingSession>("Default", sessionLog, *second));
    auto* listed2 = new TRecordingSession("Listed2", sessionLog, *second);
    // The runtime's end frees its default session and engine; the second
    // engine keeps the instance alive.
    Runtime->End();
    // Just the default session may have been freed at this point, and nothing disconnected,
    // because the second engine still holds the instance.
    const bool alive = TORXEngineInstance::Current() == &second->Instance() &&
                       sessionLog == std::vector<std::string>{"free Default"};
    sessionLog.clear();
    delete second;
    // The instance disconnected every listed session, last first, and freed
    // none of them.
    const bool freed = TORXEngineInstance::Current() == nullptr &&
                       sessionLog == std::vector<std::string>{"disconnect Listed2", "disconnect Listed"};
    (void)listed;
    (void)listed2;
    // _Exit leaves without running static destructors or exit handlers, which would otherwise run
    // after the runtime has been ended by hand. The exit code carries the result to the parent
    // process.
    std::_Exit(alive && freed ? 0 : 1);
}

TEST_F(EngineTest, LastEngineComponentFreedFreesTheInstance) {
    // The runtime can't be ended in the test process itself, since later tests need it;
    // EXPECT_EXIT runs the call in a child process. The empty pattern accepts whatever the child
    // prints.
    EXPECT_EXIT(EndWithTheLastEngine(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineTest, StartPushesEverySettingInOrder) {
    // The expected order is written out by hand, so a setting added to or moved in
    // EngineSettingsPushOrder must be changed here too.
    const char* const order[] = {
        "Signature", "EncryptionPassword", "LargeFileSupport", "ExclusiveFileAccess", "StandardNullBehavior",
        "ConfigMemory", "ConfigPath", "ConfigName", "ConfigExtension", "LockExtension", "LogExtension",
        "MaxLogFileSize", "LogCategories", "CatalogName", "CatalogExtension", "BackupExtension", "UpdateExtension",
        "TableExtension", "TableIndexExtension", "TableBlobExtension", "TablePublishExtension", "TempTablesPath",
        "AdministratorPassword", "StoreSignature", "StoreEncryptionPassword"};
    // Asserted before the loop, which uses the same index for both arrays.
    ASSERT_EQ(std::size(order), EngineSettingsPushOrder.size());
    for (std::size_t i = 0; i < std::size(order); ++i)
        EXPECT_STREQ(EngineSettingsPushOrder[i].Name, order[i]) << i;

    TFolder folder;
    engine.SetConfigPath(folder.path);
    engine.SetConfigName("HLVDBSRVConfig");
    engine.SetConfigExtension("HLVCfg");
    engine.SetLogExtension(".HLVLog");
    engine.SetMaxLogFileSize(400000);
    TORXLogCategories categories;
    categories.Include(lcError);
    engine.SetLogCategories(categories);
    engine.SetStandardNullBehavior(false);
    engine.SetLargeFileSupport(true);
    engine.SetStoreSignature("store-sig");
    engine.SetActive(true);
    // Read from the manager, not from the component, so the checks show what the start really
    // handed over.
    const TORXEngineManagerSettings& s = engine.EngineManager().Settings();
    EXPECT_EQ(s.ConfigPath(), folder.path);
    EXPECT_EQ(s.ConfigName(), "HLVDBSRVConfig");
    EXPECT_EQ(s.ConfigExtension(), ".HLVCfg");
    EXPECT_EQ(s.LogExtension(), ".HLVLog");
    EXPECT_EQ(s.MaxLogFileSize(), 400000);
    // A set holding lcError alone arrives as the integer mask 4, which is bit 2.
    EXPECT_EQ(s.LogCategories(), 4);
    EXPECT_FALSE(s.StandardNullBehavior());
    EXPECT_TRUE(s.LargeFileSupport());
    EXPECT_EQ(s.StoreSignature(), "store-sig");
    EXPECT_EQ(s.TempTablesPath(), engine.TempTablesPath());
}

TEST_F(EngineTest, StartAndStopRaiseTheirEventsAndDisconnectSessionsLastFirst) {
    LogEvents();
    TRecordingSession first("First", log, engine);
    TRecordingSession second("Second", log, engine);
    engine.SetActive(true);
    // The second call finds the engine started already and does nothing, so the two start events
    // are logged once.
    engine.SetActive(true);
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStart", "AfterStart"}));
    log.clear();
    engine.SetActive(false);
    // Sessions are disconnected between the two stop events, in the reverse of the order in which
    // they were registered.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStop", "disconnect Second", "disconnect First", "AfterStop"}));
    // The sessions live on this function's stack while the engine goes on, so they're taken off
    // its list before they go out of scope.
    engine.UnregisterSession(first);
    engine.UnregisterSession(second);
}

TEST_F(EngineTest, EventsNameTheEngineThatSetThem) {
    auto other = std::make_unique<TORXEngine>();
    dbfw::Component* sender = nullptr;
    // Set through one component while the start below comes through another: the event must name
    // the component that set the handler, not the one that started the engine.
    other->SetBeforeStart([&](dbfw::Component& s) { sender = &s; });
    engine.SetActive(true);
    EXPECT_EQ(sender, other.get());
    engine.SetActive(false);
    // Freeing the engine clears the events it set.
    other.reset();
    // Cleared before the next start, so that a null afterwards proves the handler didn't run
    // again.
    sender = nullptr;
    engine.SetActive(true);
    EXPECT_EQ(sender, nullptr);
}

TEST_F(EngineTest, AFailedDisconnectForcesTheSessionDownAndStopGoesOn) {
    LogEvents();
    TRecordingSession first("First", log, engine);
    TRecordingSession second("Second", log, engine);
    // Second is the last registered and so the first to be disconnected; its failure comes while
    // First is still waiting for its turn.
    second.failDisconnect = true;
    engine.SetActive(true);
    log.clear();
    try {
        engine.SetActive(false);
        FAIL();
    } catch (const EORXError& e) {
        // The session's own code and message reach the caller, but only after the stop has run to
        // its end, as the complete log below shows.
        EXPECT_EQ(e.ErrorCode(), 1101);
        EXPECT_EQ(e.ErrorMessage(), "lost Second");
    }
    // The failed session is forced down right after its disconnect fails, then First is
    // disconnected as usual. The engine counts as stopped although SetActive raised.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStop", "disconnect Second", "force Second", "disconnect First",
                                             "AfterStop"}));
    EXPECT_FALSE(engine.Active());
    engine.UnregisterSession(first);
    engine.UnregisterSession(second);
}

TEST_F(EngineTest, AFailedStartRunsTheStopEventsAndRaisesEORXError) {
    // The factory has to exist before the switch to etServer, which creates the server engine
    // through it; Last() then gives access to the fake that was made.
    TFakeServerFactory factory;
    engine.SetEngineType(etServer);
    ASSERT_NE(factory.Last(), nullptr);
    factory.Last()->Fake().failStart = true;
    factory.Last()->Fake().log = &log;
    LogEvents();
    try {
        engine.SetActive(true);
        FAIL();
    } catch (const EORXError& e) {
        // The manager's reason is placed in parentheses inside the engine's own message.
        EXPECT_EQ(e.ErrorCode(), 505);
        EXPECT_EQ(e.ErrorMessage(), "The HalvoDB server cannot be started (port in use)");
    }
    // The manager is stopped even though its start failed, and the stop events follow so that
    // handlers can undo what BeforeStart did. AfterStart is missing because the start was never
    // completed.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStart", "manager start", "manager stop", "BeforeStop",
                                             "AfterStop"}));
    EXPECT_FALSE(engine.Active());
    // The server settings were copied before the manager started.
    EXPECT_EQ(factory.Last()->applied, std::vector<std::string>{"ORXSrvr:12010"});
}

TEST_F(EngineTest, ARaisingAfterStartStopsTheManagerBeforeTheStopEvents) {
    TFakeServerFactory factory;
    engine.SetEngineType(etServer);
    factory.Last()->Fake().log = &log;
    LogEvents();
    // These two handlers replace the ones LogEvents has just set, so they must be assigned after
    // it.
    engine.SetAfterStart([&](dbfw::Component&) {
        log.push_back("AfterStart");
        throw std::runtime_error("boom");
    });
    engine.SetBeforeStop([&](dbfw::Component&) {
        log.push_back(std::string("BeforeStop active=") + (engine.Active() ? "1" : "0"));
    });
    try {
        engine.SetActive(true);
        FAIL();
    } catch (const EORXError& e) {
        // An exception that isn't one of the engine's own reaches the caller as an EORXError with
        // code 9999 and the original text.
        EXPECT_EQ(e.ErrorCode(), 9999);
        EXPECT_EQ(e.ErrorMessage(), "boom");
    }
    // When AfterStart raises, the manager is already running and is stopped first. BeforeStop
    // therefore sees Active as false here.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStart", "manager start", "AfterStart", "manager stop",
                                             "BeforeStop active=0", "AfterStop"}));
    EXPECT_FALSE(engine.Active());
}

TEST_F(EngineTest, EngineTypeChangeReplacesTheManager) {
    TFakeServerFactory factory;
    // Kept for comparing addresses and not to be dereferenced after the type change, which
    // replaces the manager.
    TORXEngineManager* client = &engine.EngineManager();
    engine.SetEngineType(etServer);
    EXPECT_EQ(engine.EngineType(), etServer);
    ASSERT_NE(engine.Instance().ServerEngine(), nullptr);
    EXPECT_EQ(&engine.EngineManager(), &factory.Last()->Manager());
    EXPECT_NE(&engine.EngineManager(), client);
    // The temporary tables follow the new manager's private folder.
    EXPECT_EQ(engine.TempTablesPath(), engine.EngineManager().PrivateTempFolder());
    engine.SetActive(true);
    // The port comes from the fake server once it's started; it isn't the configured ServerPort.
    EXPECT_EQ(engine.Instance().ServerEngine()->ListeningPort(), 4711);
    // A started engine refuses a change of type, so it has to stop before it goes back to
    // etClient, where there is no server engine.
    engine.SetActive(false);
    engine.SetEngineType(etClient);
    EXPECT_EQ(engine.Instance().ServerEngine(), nullptr);
    // A folder the program chose stays through a change.
    engine.SetTempTablesPath("/var/tmp/mine/");
    engine.SetEngineType(etServer);
    EXPECT_EQ(engine.TempTablesPath(), "/var/tmp/mine/");
}

TEST_F(EngineTest, ActiveSetWhileLoadingStartsAtLoaded) {
    auto loading = std::make_unique<TORXEngine>();
    loading->BeginLoad();
    // While the component is loading the value is just remembered, so the shared instance stays
    // stopped until EndLoad applies it.
    loading->SetActive(true);
    EXPECT_FALSE(engine.Active());
    loading->EndLoad();
    EXPECT_TRUE(engine.Active());
    // A component loaded without a stored Active leaves the engine alone.
    auto other = std::make_unique<TORXEngine>();
    other->BeginLoad();
    other->EndLoad();
    EXPECT_TRUE(engine.Active());
}

TEST_F(EngineTest, SessionListFindsByNameAndHandsOutLowestNumbers) {
    TRecordingSession sales("Sales", log, engine);
    TRecordingSession other("Other", log, engine);
    engine.Instance().AdoptDefaultSession(std::make_unique<TRecordingSession>("Halvo Default Session", log, engine));
    // Names are found without regard to case, and an empty name stands for the default session.
    EXPECT_EQ(engine.FindSession("SALES"), &sales);
    EXPECT_EQ(engine.FindSession(""), engine.Instance().DefaultSession());
    EXPECT_EQ(engine.FindSession("nope"), nullptr);
    EXPECT_EQ(&engine.SessionByName("other"), &other);
    // SessionByName raises for an unknown name where FindSession returns null.
    EXPECT_EQ(ErrorText([&] { engine.SessionByName("nope"); }), "Session name 'nope' is not valid");
    engine.UnregisterSession(sales);
    EXPECT_EQ(engine.FindSession("Sales"), nullptr);
    // The default session counts as a list entry: it and Other remain after Sales has gone.
    EXPECT_EQ(engine.Instance().Sessions().size(), 2u);

    const std::int32_t a = engine.AllocateSessionNumber();
    const std::int32_t b = engine.AllocateSessionNumber();
    const std::int32_t c = engine.AllocateSessionNumber();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // Freeing the middle number makes it the lowest free one, so the next request gets b and not c
    // + 1. Releasing -1 has no effect.
    engine.ReleaseSessionNumber(b);
    engine.ReleaseSessionNumber(-1);
    EXPECT_EQ(engine.AllocateSessionNumber(), b);
    for (std::int32_t n : {a, b, c}) engine.ReleaseSessionNumber(n);
    engine.Instance().FreeDefaultSession();
    engine.UnregisterSession(other);
    EXPECT_TRUE(engine.Instance().Sessions().empty());
    // Later tests in this process find the default session the runtime made.
    auto session = std::make_unique<TORXSession>(nullptr);
    session->SetSessionName("Halvo Default Session");
    session->SetSessionDescription("Auto-Created Default Session");
    engine.Instance().AdoptDefaultSession(std::move(session));
}

// A server session as the fake server reports it.
class TSource : public TORXServerSessionSource {
public:
    std::int32_t SessionID() override { return 7; }
    std::string SessionName() override { return "HlvSessionMainRemote"; }
    std::string SessionDescription() override { return "desc"; }
    // Milliseconds on a scale where 1 January of year 1 is day 1: 693596 whole days of 86,400,000
    // plus half a day.
    std::int64_t CreatedOn() override { return 693596LL * 86'400'000 + 43'200'000; }  // 1900-01-01 12:00
    std::int64_t LastConnectedOn() override { return 0; }
    bool Connected() override { return true; }
    bool Encrypted() override { return true; }
    std::string RemoteAddress() override { return "127.0.0.1"; }
    std::string UserName() override { return user; }
    std::string ProcessID() override { return "OFFICEPC:4242"; }
    void* UserObject() override { return userObject; }
    void SetUserObject(void* object) override { userObject = object; }

    std::string user;
    // A plain pointer slot that belongs to whoever handles the events; the source doesn't own what
    // it points to.
    void* userObject = nullptr;
};

TEST_F(EngineTest, ServerSessionEventsFillTheRecordAndKeepTheUserObject) {
    TFakeServerFactory factory;
    engine.SetEngineType(etServer);
    TSource source;
    int marker = 0;
    std::vector<std::string> seen;
    TORXServerSession last;
    engine.SetOnServerSessionEvent([&](TORXEngine& sender, TORXServerSessionEventType type,
                                       const TORXServerSession& session, void*& userObject) {
        EXPECT_EQ(&sender, &engine);
        seen.push_back(std::to_string(type) + ":" + session.UserName);
        last = session;
        // userObject is passed by reference: what the handler writes at open goes back to the
        // source and has to come in again at close.
        if (type == seOpen) userObject = &marker;
        if (type == seClose) {
            EXPECT_EQ(userObject, &marker);
        }
    });
    for (std::int32_t kind = seOpen; kind <= seClose; ++kind) {
        // The user name is filled for the login event alone, so the expected list shows that the
        // record is read afresh for each event.
        source.user = kind == seLogin ? "HalvoAdmin" : "";
        factory.Last()->Raise(kind, source);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0:", "1:", "2:HalvoAdmin", "3:", "4:", "5:"}));
    EXPECT_EQ(source.userObject, &marker);
    EXPECT_EQ(last.SessionID, 7);
    EXPECT_EQ(last.SessionName, "HlvSessionMainRemote");
    EXPECT_EQ(last.SessionDescription, "desc");
    // The event record counts days from 1899-12-30 with the time as a fraction, so noon on
    // 1900-01-01 is 2.5. A zero LastConnectedOn stays 0 and isn't converted to a date.
    EXPECT_DOUBLE_EQ(last.CreatedOn, 2.5);
    EXPECT_EQ(last.LastConnectedOn, 0);
    EXPECT_TRUE(last.Connected);
    EXPECT_TRUE(last.Encrypted);
    EXPECT_EQ(last.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(last.ProcessID, "OFFICEPC:4242");
    // Without a handler nothing is asked of the session.
    engine.SetOnServerSessionEvent(nullptr);
    // Reset first, so that a pointer found afterwards could only have come from the event just
    // raised.
    source.userObject = nullptr;
    factory.Last()->Raise(seOpen, source);
    EXPECT_EQ(source.userObject, nullptr);
}

TEST_F(EngineTest, NoHandlerCallRunsAfterItsEngineIsFreed) {
    TFakeServerFactory factory;
    engine.SetEngineType(etServer);
    TFakeServerEngine& server = *factory.Last();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread has its own source, so the threads meet in the server engine and not in
            // the session data.
            TSource source;
            while (!stop.load()) server.Raise(seConnect, source);
        });
    // Each round's counter lives to the end, with its value when the engine
    // was freed, so that a call after its engine was freed shows in the
    // counter rather than touching freed memory; the raising threads go on
    // through every later round, so such a call has every chance to come.
    struct TRound {
        std::atomic<int> counter{0};
        int after = 0;
    };
    std::vector<std::unique_ptr<TRound>> rounds;
    for (int round = 0; round < 20; ++round) {
        // The handler captures this plain pointer. It stays valid when the vector grows, because
        // the round itself is on the heap and just its owner moves.
        TRound* r = rounds.emplace_back(std::make_unique<TRound>()).get();
        auto* owner = new TORXEngine();
        owner->SetOnServerSessionEvent([r, &calls](TORXEngine&, TORXServerSessionEventType,
                                                   const TORXServerSession&, void*&) {
            // Counts once on entry and once on exit, with a pause between them, so a call caught
            // in the middle leaves the count one short.
            r->counter.fetch_add(1);
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            r->counter.fetch_add(1);
        });
        while (r->counter.load() < 4) std::this_thread::yield();
        // By now handlers are running on several threads, so the delete has to wait for the calls
        // in progress and let no new one begin.
        delete owner;
        r->after = r->counter.load();
        // Two calls cut off together would also give an even number; their second increments come
        // later and are caught by the final comparison.
        EXPECT_EQ(r->after % 2, 0);  // no call was left half done
    }
    stop.store(true);
    // The final counts are read after the threads have ended, so no late call can slip in between.
    for (std::thread& t : threads) t.join();
    EXPECT_GT(calls.load(), 0);
    for (const auto& r : rounds) EXPECT_EQ(r->counter.load(), r->after) << "a handler ran after its engine was freed";
}

TEST(QuoteSQLString, WritesLiteralsWithCharacterCodes) {
    // A quote is doubled. A control character closes the literal, is written as # and its decimal
    // code, and a new literal is opened, so neighbouring codes have an empty '' between them.
    // Carriage return and line feed stay as they are, as do bytes from 0x7f up. The string with a
    // zero byte is given its length, since it would otherwise end at that byte.
    const std::pair<std::string, std::string> rows[] = {
        {"it's", "'it''s'"},
        {"a\tb", "'a'+#9+'b'"},
        {"", "''"},
        {"a\r\nb", "'a\r\nb'"},
        {std::string("\0x", 2), "''+#0+'x'"},
        {"\x1f\x0b\x0c", "''+#31+''+#11+''+#12+''"},
        {"\x7f\xe9", "'\x7f\xe9'"},
    };
    for (const auto& [text, literal] : rows) EXPECT_EQ(TORXEngine::QuoteSQLString(text), literal);
}

TEST(QuoteSQLString, EveryByteReadsBackThroughALocalSession) {
    std::string text;
    // One string holds the byte values 1 to 255 in order, so quotes, control characters and high
    // bytes are also tested next to each other. The zero byte isn't included.
    for (int c = 1; c <= 255; ++c) text += static_cast<char>(c);
    TEngineFixture f;
    TORXLocalSessionManager& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    // The table needs one row, because the SELECT returns its literal once per row.
    InsertRows(db, CreateTable(db, "One"), 1);
    TORXStatementManager* statement =
        db.PrepareStatementAt("SELECT " + TORXEngine::QuoteSQLString(text) + " AS T FROM One", 0, 0);
    statement->SetRequestSensitive(false);
    std::unique_ptr<TORXCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->First());
    // Stays -1 if no column is called T, and the assertion after the loop then stops the test
    // before the index is used.
    std::int32_t at = -1;
    for (std::int32_t c = 0; c < cursor->Columns().Count(); ++c)
        if (cursor->Columns().Column(c)->Name() == "T") at = c;
    ASSERT_GE(at, 0);
    std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
    cursor->GetCurrentRow(*row, false);
    // The text has been through the quoting, the SQL parser and the result row, and has to come
    // back byte for byte.
    EXPECT_EQ(row->RowValues().GetValue(at)->GetAsString(), text);
    // The cursor comes from the statement, so it's released before the statement is freed.
    cursor.reset();
    db.FreeStatement(statement);
}

}  // namespace
