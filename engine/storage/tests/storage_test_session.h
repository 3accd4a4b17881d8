// A session of the engine for tests: every abstract operation answered, and
// the interruptions counted.
#pragma once

#include <atomic>
#include <string>

#include "orxenginemgr.h"

namespace halvo::testing {

// Login, logout and the open calls do nothing or return null, while the clock and collation names
// come from the real environment and engine; a test sets clientThread and reads interrupts
// directly.
class TestEngineSession : public TORXEngineSessionManager {
public:
    TestEngineSession(TORXEngineManager& engine, bool lockAtOnce = false)
        : TORXEngineSessionManager(engine, lockAtOnce) {}

    // Atomic, so a test can interrupt the session from one thread and read the count in another.
    std::atomic<int> interrupts{0};
    std::uint32_t clientThread = 0;

    std::string GetCurrentUserName() override { return "Admin"; }
    std::int32_t GetTickCount() override {
        return static_cast<std::int32_t>(TORXEnvironment::CurrentTickCount());
    }
    // Signed difference: from 100 to 350 gives 250, and swapped arguments give -250.
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override { return to - from; }
    void Login(const std::string&, const std::string&) override {}
    void Logout() override {}
    std::string GetCollationName(std::int32_t collation) override {
        return Engine().GetCollationName(collation);
    }
    TORXStoreManager* OpenStore(const std::string&) override { return nullptr; }
    TORXDatabaseManager* OpenDatabase(const std::string&, std::int32_t) override { return nullptr; }
    std::uint32_t GetClientThreadID() override { return clientThread; }
    void InterruptSession() override { ++interrupts; }
};

}  // namespace halvo::testing
