// What the components' tests share: the runtime their main made, a session
// component that records what the engine asks of it, a server engine whose
// manager can be told to fail its start, and the fixture of the tests that
// work on the process's default engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_errors.h"
#include "orxcomps_engine.h"
#include "orxcomps_runtime.h"
#include "orxenginemgr.h"
#include "orxerror.h"

namespace halvo::testing {

extern ComponentsRuntime* Runtime;

// A session as the engine lists it; every call is appended to the log.
class TRecordingSession : public TORXSessionComponent {
public:
    TRecordingSession(std::string name, std::vector<std::string>& log, TORXEngine& engine)
        : name_(std::move(name)), log_(log) {
        engine.RegisterSession(*this);
    }
    ~TRecordingSession() override {
        log_.push_back("free " + name_);
        if (TORXEngineInstance::Current() != nullptr) TORXEngineInstance::Current()->UnregisterSession(*this);
    }
    std::string SessionName() const override { return name_; }
    void Disconnect() override {
        log_.push_back("disconnect " + name_);
        if (failDisconnect) throw EORXException(1101, "lost " + name_);
    }
    void ForceDisconnect() noexcept override { log_.push_back("force " + name_); }

    bool failDisconnect = false;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// The engine manager of the fake server: its start can fail like a port in
// use does.
class TFakeServerManager : public TORXEngineManager {
public:
    bool failStart = false;
    std::vector<std::string>* log = nullptr;

protected:
    void DoStart() override {
        if (log != nullptr) log->push_back("manager start");
        if (failStart) RaiseEngineError(errc::StartStop, "The HalvoDB server cannot be started (port in use)");
    }
    void DoStop() override {
        if (log != nullptr) log->push_back("manager stop");
        TORXEngineManager::DoStop();
    }
};

class TFakeServerEngine : public TORXServerEngine {
public:
    explicit TFakeServerEngine(TORXServerSessionHook hook)
        : manager_(TORXEngineManager::Create<TFakeServerManager>()), hook_(std::move(hook)) {}
    TORXEngineManager& Manager() override { return *manager_; }
    void ApplySettings(const TORXEngineValues& values) override {
        applied.push_back(values.ServerName + ":" + std::to_string(values.ServerPort));
    }
    std::int32_t ListeningPort() override { return manager_->Started() ? 4711 : 0; }
    std::int64_t GetServerUptime() override { return manager_->Started() ? 42 : -1; }
    std::int32_t GetServerSessionCount() override { return static_cast<std::int32_t>(sessions.size()); }
    bool DisconnectSessionById(std::int32_t id) override { return Take(id, disconnected); }
    bool RemoveSessionById(std::int32_t id) override { return Take(id, removed); }

    TFakeServerManager& Fake() { return *manager_; }
    void Raise(std::int32_t kind, TORXServerSessionSource& source) { hook_(kind, source); }

    std::vector<std::string> applied;
    // The session IDs the fake knows, and those disconnected or removed.
    std::vector<std::int32_t> sessions, disconnected, removed;

private:
    bool Take(std::int32_t id, std::vector<std::int32_t>& into) {
        if (std::find(sessions.begin(), sessions.end(), id) == sessions.end()) return false;
        into.push_back(id);
        return true;
    }
    std::unique_ptr<TFakeServerManager> manager_;
    TORXServerSessionHook hook_;
};

// Installs a factory of fake server engines for the scope; the engine made
// last is reachable through Last().
class TFakeServerFactory {
public:
    TFakeServerFactory() {
        SetServerEngineFactory([this](TORXServerSessionHook hook) {
            auto engine = std::make_unique<TFakeServerEngine>(std::move(hook));
            last_ = engine.get();
            return engine;
        });
    }
    ~TFakeServerFactory() { SetServerEngineFactory(nullptr); }
    TFakeServerEngine* Last() const { return last_; }

private:
    TFakeServerEngine* last_ = nullptr;
};

inline const char* const StartedText = "Cannot perform this operation when the engine has been started";

// Every test works on the process's default engine and leaves it as it
// found it: stopped, of type etClient, with its settings and without events.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() : engine(*TORXEngine::DefaultEngine()), saved(engine.Instance().Values()) {}
    ~EngineTest() override {
        try {
            engine.SetActive(false);
        } catch (...) {
        }
        for (auto set : {&TORXEngine::SetBeforeStart, &TORXEngine::SetAfterStart, &TORXEngine::SetBeforeStop,
                          &TORXEngine::SetAfterStop})
            (engine.*set)(nullptr);
        engine.SetOnServerSessionEvent(nullptr);
        engine.SetEngineType(etClient);
        // The temporary folder is the current manager's own again: the one
        // saved went with its manager when a test changed the engine type.
        engine.Instance().MutableValues() = saved;
        engine.Instance().MutableValues().TempTablesPath = engine.EngineManager().PrivateTempFolder();
    }

    // Records the four start and stop events into the log.
    void LogEvents() {
        engine.SetBeforeStart([this](dbfw::Component&) { log.push_back("BeforeStart"); });
        engine.SetAfterStart([this](dbfw::Component&) { log.push_back("AfterStart"); });
        engine.SetBeforeStop([this](dbfw::Component&) { log.push_back("BeforeStop"); });
        engine.SetAfterStop([this](dbfw::Component&) { log.push_back("AfterStop"); });
    }

    // The text of the layer's error the call raises, empty when none.
    static std::string ErrorText(const std::function<void()>& call) {
        try {
            call();
        } catch (const dbfw::DatabaseError& e) {
            return e.what();
        }
        return "";
    }

    TORXEngine& engine;
    TORXEngineValues saved;
    std::vector<std::string> log;
};

}  // namespace halvo::testing
