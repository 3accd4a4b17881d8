/*
 * Checks the session manager's options, its event hooks and its copying between store files and
 * streams, without disk or network. TestSession hands out a store held in memory, logs what the
 * hooks receive and takes its time from a counter, so progress reports come out the same in every
 * run. The store keeps its own list of transfer calls. Together the two lists show whether a copy
 * ended normally, was stopped by the progress hook or failed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "orxsessionmgr.h"
#include "orxstoremgr.h"
#include "storage_test_util.h"

using namespace halvo;
using halvo::testing::ErrorOf;

namespace {

// A store in memory that records its transfer calls.
class MemoryStore : public TORXStoreManager {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> calls;
    bool failReads = false;

    void ListFiles(const std::string&) override {}
    std::int64_t BeginReadFile(const std::string& name) override {
        calls.push_back("begin read");
        current_ = name;
        position_ = 0;
        return static_cast<std::int64_t>(files.at(name).size());
    }
    std::int32_t ReadFile(TORXStream& stream, std::int32_t count) override {
        // Returning 0 while bytes remain simulates a broken read; the copy must take it as a
        // failure and not as the end of the file.
        if (failReads) return 0;
        const std::string& data = files.at(current_);
        // The last piece is cut to what is left, and position_ moves on by what was handed over,
        // so repeated calls cover the file once.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), data.size() - position_);
        stream.WriteFromBuffer(data.data() + position_, static_cast<std::int32_t>(n));
        position_ += n;
        return static_cast<std::int32_t>(n);
    }
    void CancelReadFile() override { calls.push_back("cancel read"); }
    void EndReadFile() override { calls.push_back("end read"); }
    void BeginWriteFile(const std::string& name) override {
        calls.push_back("begin write");
        current_ = name;
        files[name].clear();
    }
    std::int32_t WriteFile(TORXStream& stream, std::int32_t count) override {
        std::string piece(static_cast<std::size_t>(count), '\0');
        const auto n = stream.ReadIntoBuffer(piece.data(), count);
        // The stream may hold fewer than count bytes, so just the n bytes read are kept, without
        // the zero padding.
        files[current_].append(piece.data(), static_cast<std::size_t>(n));
        return n;
    }
    void CancelWriteFile() override { calls.push_back("cancel write"); }
    void EndWriteFile() override { calls.push_back("end write"); }
    void CopyFile(const std::string&, const std::string&) override {}
    void RenameFile(const std::string&, const std::string&) override {}
    void DeleteFile(const std::string&) override {}
    void Close(bool force) override {
        calls.push_back(force ? "close forced" : "close");
        TORXStoreManager::Close(force);
    }

private:
    std::string current_;
    std::size_t position_ = 0;
};

// A session whose clock moves by `step` ms at every look and whose events
// are recorded.
class TestSession : public TORXSessionManager {
public:
    MemoryStore store;
    std::int32_t now = 1;
    std::int32_t step = 0;
    std::vector<std::string> log;

    TestSession() {
        Events().OnProgress = [this](TORXSessionManager&, std::int32_t pct, bool& proceed) {
            // Logged before the answer is asked for, so the report that stops a copy is in the log
            // as well.
            log.push_back("progress " + std::to_string(pct));
            proceed = answer(pct);
        };
        Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            log.push_back(text);
        };
    }
    std::function<bool(std::int32_t)> answer = [](std::int32_t) { return true; };

    std::string GetCurrentUserName() override { return "Admin"; }
    // With step 0 time stands still and the 1000 ms progress interval never passes; with step 1000
    // it has passed at every look.
    std::int32_t GetTickCount() override { return now += step; }
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override { return to - from; }
    void Lock(std::uint32_t, std::uint32_t) override {}
    bool TryLock(std::uint32_t, std::uint32_t) override { return true; }
    void Unlock() override {}
    void Login(const std::string&, const std::string&) override {}
    void Logout() override {}
    std::string GetCollationName(std::int32_t) override { return {}; }
    TORXStoreManager* OpenStore(const std::string&) override {
        store.Open(0);
        // Points at a member of the session, so a copy must close the store but not delete it.
        return &store;
    }
    TORXDatabaseManager* OpenDatabase(const std::string&, std::int32_t) override { return nullptr; }
};

// Multiplying by 7 alone would repeat every 256 bytes. The i / 251 term breaks that: s[0] is 0,
// but s[256] comes from 1793, whose low byte is 1. Pieces swapped or repeated by a copy therefore
// show up in the comparison.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

}  // namespace

// The options can be read before Connect, whose three arguments then come back as process
// identification, session name and description.
TEST(SessionManager, OptionsStartAtTheirDefaults) {
    TestSession s;
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(s.RecordLockProtocol(), lpPessimistic);
    EXPECT_EQ(s.RecordLockRetryCount(), 15);
    EXPECT_EQ(s.RecordLockWaitTime(), 100);
    EXPECT_EQ(s.ConnectOption(), 3);
    EXPECT_EQ(s.GetProgressTimeInterval(), 1000);
    EXPECT_EQ(s.Databases().Capacity(), 4096);
    EXPECT_EQ(s.Stores().Capacity(), 4096);
    EXPECT_EQ(s.Cursors().Capacity(), 16384);
    EXPECT_EQ(s.Statements().Capacity(), 8192);
    EXPECT_EQ(s.Procedures().Capacity(), 4096);
    EXPECT_EQ(s.Scripts().Capacity(), 8192);
    s.Connect("HOST:42", "Main", "the main session");
    EXPECT_TRUE(s.Connected());
    EXPECT_EQ(s.ProcessIdentification(), "HOST:42");
    EXPECT_EQ(s.SessionName(), "Main");
    EXPECT_EQ(s.SessionDescription(), "the main session");
    s.Disconnect();
    EXPECT_FALSE(s.Connected());
}

// Without hooks, DoLogin answers false for not handled, and DoProgress answers true so that work
// goes on. With a hook, the return value follows handled, while go comes back through proceed:
// here the login is handled, yet proceed is false.
TEST(SessionManager, HooksAnswerForTheOwnerAndDefaultsApplyWithoutThem) {
    TestSession s;
    s.Events() = TORXSessionEvents{};
    std::string user = "u", password = "p";
    bool proceed = true;
    EXPECT_FALSE(s.DoLogin(user, password, proceed));
    EXPECT_TRUE(s.DoProgress(50));
    s.Events().OnLogin = [](TORXSessionManager&, std::string& u, std::string& p, bool& go, bool& handled) {
        u = "Admin";
        p = "secret";
        go = false;
        handled = true;
    };
    EXPECT_TRUE(s.DoLogin(user, password, proceed));
    EXPECT_EQ(user, "Admin");
    EXPECT_FALSE(proceed);
}

// The hooks are set aside for the length of the call and must return even when the handler throws,
// or the session would stay silent from then on.
TEST(SessionManager, PausedScriptHookRunsWithEveryOtherHookSuspended) {
    TestSession s;
    std::int32_t seenLine = 0;
    s.Events().OnScriptPaused = [&](TORXSessionManager& session, std::int32_t line,
                                    const EORXException*, bool atBreakpoint) {
        seenLine = line;
        EXPECT_TRUE(atBreakpoint);
        session.StatusMessage("from the handler", false);  // suspended: dropped
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(s.DoScriptPaused(12, nullptr, true), std::runtime_error);
    EXPECT_EQ(seenLine, 12);
    EXPECT_TRUE(s.log.empty());
    s.StatusMessage("after", false);  // restored, also after the throw
    EXPECT_EQ(s.log, (std::vector<std::string>{"after"}));
    EXPECT_TRUE(static_cast<bool>(s.Events().OnScriptPaused));
}

// A size of 0 leaves no percentage to work out, yet the hook still gets 0 and 100, and the copy
// counts as complete.
TEST(SessionManager, CopyOfAnEmptyStoreFileReportsStartAndEndAndSucceeds) {
    TestSession s;
    s.store.files["empty.bin"] = "";
    TORXMemoryStream target;
    EXPECT_TRUE(s.CopyStoreFileToStream("Backups", "empty.bin", target));
    EXPECT_EQ(s.log, (std::vector<std::string>{
                         "Copying the file empty.bin in the store Backups...", "progress 0",
                         "progress 100", "The file empty.bin in the store Backups was copied successfully"}));
    EXPECT_EQ(s.store.calls, (std::vector<std::string>{"begin read", "end read", "close"}));
    EXPECT_EQ(target.Size(), 0);
}

TEST(SessionManager, CopiesRunBothWaysInPieces) {
    TestSession s;
    const std::string data = Pattern(150000);
    s.store.files["a.bin"] = data;
    TORXMemoryStream target;
    // Two bytes already in the stream show that the copy continues from the current position and
    // does not clear the target: 2 + 150000 = 150002.
    target.WriteFromBuffer("xy", 2);
    EXPECT_TRUE(s.CopyStoreFileToStream("S", "a.bin", target));
    ASSERT_EQ(target.Size(), 150002);
    EXPECT_EQ(std::memcmp(target.Memory() + 2, data.data(), data.size()), 0);

    // Copying out also starts at the current position; from 2 the leading xy is skipped, so b.bin
    // equals the data.
    target.SetCurrentPosition(2);
    EXPECT_TRUE(s.CopyStreamToStoreFile("S", "b.bin", target));
    EXPECT_EQ(s.store.files["b.bin"], data);
    EXPECT_EQ(s.log.back(), "The file b.bin in the store S was copied successfully");
}

// The hook agrees at 0 and refuses at 32, after the first piece, so one piece of the 200000 bytes
// stays in the target. A stop is no error: the copy returns false, finishes the transfer with an
// end call instead of a cancel, and still reports 100.
TEST(SessionManager, ProgressHookSayingStopEndsTheCopyAfterThePiece) {
    for (bool toStream : {true, false}) {
        TestSession s;
        s.step = 1000;  // every update reports
        s.answer = [](std::int32_t pct) { return pct == 0; };
        const std::string data = Pattern(200000);
        s.store.files["a.bin"] = data;
        TORXMemoryStream stream;
        if (!toStream) {
            stream.WriteFromBuffer(data.data(), static_cast<std::int32_t>(data.size()));
            stream.SetCurrentPosition(0);
        }
        const bool done = toStream ? s.CopyStoreFileToStream("S", "a.bin", stream)
                                   : s.CopyStreamToStoreFile("S", "c.bin", stream);
        EXPECT_FALSE(done);
        if (toStream)
            EXPECT_EQ(stream.Size(), StoreCopyPieceSize);
        else
            EXPECT_EQ(s.store.files["c.bin"].size(), static_cast<std::size_t>(StoreCopyPieceSize));
        EXPECT_EQ(s.log, (std::vector<std::string>{
                             "Copying the file " + std::string(toStream ? "a" : "c") + ".bin in the store S...",
                             "progress 0", "progress 32", "progress 100",
                             "The copy of the file " + std::string(toStream ? "a" : "c") +
                                 ".bin in the store S did not complete"}));
        EXPECT_EQ(s.store.calls[1], toStream ? "end read" : "end write");
    }
}

// Three bytes are announced but none arrive. Unlike a stop, this cancels the transfer and raises,
// yet the store is still closed and the final message sent. The progress nesting must return to 0,
// or it would carry over into the next operation.
TEST(SessionManager, AFailedReadCancelsReportsAndRaises1306) {
    TestSession s;
    s.store.files["a.bin"] = "abc";
    s.store.failReads = true;
    TORXMemoryStream target;
    const auto e = ErrorOf([&] { s.CopyStoreFileToStream("S", "a.bin", target); });
    EXPECT_EQ(e.ErrorCode(), 1306);
    EXPECT_EQ(e.ErrorMessage(), "Error with the store S (Error reading the file a.bin from the input stream)");
    EXPECT_EQ(s.store.calls, (std::vector<std::string>{"begin read", "cancel read", "close"}));
    EXPECT_EQ(s.log.back(), "The copy of the file a.bin in the store S did not complete");
    EXPECT_EQ(s.Progress().NestingLevel(), 0);
}

TEST(SessionManager, StoreErrorsNameTheStoreAndTheFile) {
    TestSession s;
    const struct {
        std::function<void()> raise;
        const char* message;
    } cases[] = {
        {[&] { s.RaiseStoreError("S", "detail"); }, "Error with the store S (detail)"},
        {[&] { s.RaiseStoreReadError("S", "f"); }, "Error with the store S (Error reading from the file f)"},
        {[&] { s.RaiseStoreWriteError("S", "f"); }, "Error with the store S (Error writing to the file f)"},
        {[&] { s.RaiseStreamWriteError("S", "f"); },
         "Error with the store S (Error writing the file f to the output stream)"},
    };
    // The helpers share code 1306 and the store prefix, so the text in brackets is what tells a
    // failing store file from a failing stream.
    for (const auto& c : cases) {
        const auto e = ErrorOf(c.raise);
        EXPECT_EQ(e.ErrorCode(), 1306);
        EXPECT_EQ(e.ErrorMessage(), c.message);
    }
}
