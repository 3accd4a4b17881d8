// The discovery responder in this test program's own host ("halvo-test"):
// hellos from port 12561 to 255.255.255.255:12562, answers read on 12563.
// Each datagram is read and answered while the responder handles it, and a
// loopback datagram is queued when its send returns, so once the sink shows
// a datagram's line an answer is either queued or was never sent. Other
// askers are other loopback addresses (127.0.0.2 and on) sending to
// 127.0.0.1:12562; the limits run on a clock the test sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>
#include <utility>

#include "namespacelab.h"
#include "server_child.h"
#include "serverdiscovery.h"

namespace halvo::testing {
namespace {

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_OWN_HOST();
        client_ = OpenUdp(kDiscoveryClientPort);
        answers_ = OpenUdp(kDiscoveryAnswerPort);
        ASSERT_GE(client_, 0);
        ASSERT_GE(answers_, 0);
    }
    void TearDown() override {
        if (client_ >= 0) ::close(client_);
        if (answers_ >= 0) ::close(answers_);
    }
    // Sends the hello (from `from`, by default the client socket's
    // broadcast) and runs the event loop until the responder has handled it
    // (its line reached the sink).
    void Hello(const std::string& bytes, int from = -1) {
        const std::size_t before = lines_.size();
        if (from < 0) {
            ASSERT_TRUE(Broadcast(client_, bytes, kDiscoveryListenPort));
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDiscoveryListenPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(bytes.size()));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        while (lines_.size() == before && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_GT(lines_.size(), before) << "the responder did not read the hello";
    }
    std::unique_ptr<TDiscoveryResponder> Started(const std::string& name) {
        auto responder = std::make_unique<TDiscoveryResponder>(name);
        responder->SetSink([this](const std::string& line) { lines_.push_back(line); });
        responder->SetClock([this] { return now_; });
        EXPECT_TRUE(responder->StartDiscoveryListener());
        return responder;
    }
    // The answer queued now, if any.
    bool Answer(std::string& bytes, std::uint16_t& port) { return ReceiveUdp(answers_, bytes, port, 0); }
    // The answers queued now, taken.
    int TakeAnswers() {
        int count = 0;
        std::string bytes;
        std::uint16_t port = 0;
        while (Answer(bytes, port)) ++count;
        return count;
    }
    // A socket of the asker 127.0.0.<n> (n >= 2), closed with the fixture.
    int Asker(int n) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(n) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << n;
        askers_.emplace_back(fd);
        return fd;
    }

    int client_ = -1;
    int answers_ = -1;
    std::vector<std::string> lines_;
    std::int64_t now_ = 1000;
    struct OwnedFd {
        explicit OwnedFd(int f) : fd(f) {}
        OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
        ~OwnedFd() {
            if (fd >= 0) ::close(fd);
        }
        int fd;
    };
    std::vector<OwnedFd> askers_;
};

TEST_F(DiscoveryTest, OnlyTheExactHelloIsAnsweredWithTheHostName) {
    auto responder = Started(ReadRegistryComputerName());
    EXPECT_EQ(responder->ComputerName(), "halvo-test");
    const std::string longText = "HLVCLIENT" + std::string(1991, 'x');
    const std::string longZero = "HLVCLIENT" + std::string(1, '\0') + std::string(1990, 'x');
    struct Case {
        std::string hello;
        bool answered;
        std::string text;  // what the diagnostic line shows after "--> "
    };
    const Case cases[] = {
        {"HLVCLIENT", true, "HLVCLIENT"},
        {"hlvclient", false, "hlvclient"},
        {"HLVCLIENTX", false, "HLVCLIENTX"},
        {" HLVCLIENT", false, " HLVCLIENT"},
        {"", false, ""},
        {std::string("HLVCLIENT\0more bytes", 20), true, "HLVCLIENT"},
        {longText, false, longText.substr(0, 1024)},
        {longZero, true, "HLVCLIENT"},
    };
    for (const Case& c : cases) {
        lines_.clear();
        Hello(c.hello);
        ASSERT_FALSE(lines_.empty());
        EXPECT_EQ(lines_[0], "1  127.0.0.1:12561--> " + c.text) << c.text.substr(0, 20);
        std::string answer;
        std::uint16_t port = 0;
        if (c.answered) {
            ASSERT_TRUE(Answer(answer, port)) << c.text.substr(0, 20);
            EXPECT_EQ(answer, "halvo-test");
            EXPECT_EQ(port, kDiscoveryAnswerFromPort);
            ASSERT_EQ(lines_.size(), 2u);
            EXPECT_EQ(lines_[1], "halvo-test");
        } else {
            EXPECT_FALSE(Answer(answer, port)) << c.text.substr(0, 20) << " got " << answer;
            EXPECT_EQ(lines_.size(), 1u);
        }
    }
}

TEST_F(DiscoveryTest, AnUnknownNameIsAnsweredEmptyAndTheFilterDropsOtherSenders) {
    auto responder = Started("");
    Hello("HLVCLIENT");
    std::string answer = "x";
    std::uint16_t port = 0;
    ASSERT_TRUE(Answer(answer, port));
    EXPECT_EQ(answer, "");
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[1], "");

    // A filter for another address: the hello is read but neither shown
    // nor answered; the filter for 127.0.0.1 lets it through.
    responder->SetSenderFilter(0x0A0B0C0D);
    ASSERT_TRUE(Broadcast(client_, "HLVCLIENT", kDiscoveryListenPort));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lines_.size(), 2u);
    EXPECT_FALSE(Answer(answer, port));
    responder->SetSenderFilter(0x0100007F);  // 127.0.0.1 in network byte order
    Hello("HLVCLIENT");
    EXPECT_TRUE(Answer(answer, port));
}

TEST_F(DiscoveryTest, TheComputerNameIsTheWholeTrimmedHostNameIn1252) {
    struct Case {
        std::string host;
        std::string name;
    };
    const Case cases[] = {
        {"a-rather-long-host-name-of-many-characters", "a-rather-long-host-name-of-many-characters"},
        {"  spaced\t", "spaced"},
        {"b\xC3\xBCro", "b\xFCro"},  // UTF-8 host name, 1252 computer name
        {"x\xC4\x81", ""},          // a character 1252 cannot store
        {"", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::sethostname(c.host.data(), c.host.size()), 0);
        EXPECT_EQ(ReadRegistryComputerName(), c.name) << c.host;
    }
    const std::string name = "halvo-test";
    ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
}

TEST_F(DiscoveryTest, ABusyPortGivesOneErrorLineAndNoListener) {
    const int holder = OpenUdp(kDiscoveryListenPort);
    ASSERT_GE(holder, 0);
    TDiscoveryResponder responder("halvo-test");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(responder.StartDiscoveryListener());
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(responder.Listening());
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("12562"), std::string::npos) << error;
    ::close(holder);
}

TEST_F(DiscoveryTest, AFloodOfHellosGetsAFewAnswersAnAskerAndAFewInAll) {
    auto responder = Started("halvo-test");
    // One asker floods while the clock stands: its burst is answered, the
    // rest are read and dropped.
    for (int i = 0; i < 40; ++i) Hello("HLVCLIENT");
    EXPECT_EQ(TakeAnswers(), kDiscoveryAskerBurst);
    // A second asker during the flood is answered at once.
    const int desk = Asker(2);
    Hello("HLVCLIENT", desk);
    EXPECT_EQ(TakeAnswers(), 1);
    for (int i = 0; i < 10; ++i) Hello("HLVCLIENT");
    EXPECT_EQ(TakeAnswers(), 0);
    // Half a second gives the flooding asker one answer more.
    now_ += 1000 / kDiscoveryAskerRate;
    for (int i = 0; i < 10; ++i) Hello("HLVCLIENT");
    EXPECT_EQ(TakeAnswers(), 1);

    // Many askers at once, after a quiet while, share the limit of all.
    now_ += 1000 * kDiscoveryAllBurst / kDiscoveryAllRate;
    int answered = 0;
    for (int n = 3; n < 3 + kDiscoveryAllBurst; ++n) {
        const int asker = Asker(n);
        for (int i = 0; i < kDiscoveryAskerBurst; ++i) Hello("HLVCLIENT", asker);
        answered += TakeAnswers();
    }
    EXPECT_EQ(answered, kDiscoveryAllBurst);

    // After a quiet while every asker's first hello is answered again.
    now_ += 1000 * kDiscoveryAllBurst / kDiscoveryAllRate;
    Hello("HLVCLIENT", desk);
    Hello("HLVCLIENT");
    EXPECT_EQ(TakeAnswers(), 2);
}

TEST_F(DiscoveryTest, TheTableOfAskersIsBoundedAndANewAskerIsStillAnswered) {
    auto responder = Started("halvo-test");
    const int count = static_cast<int>(kDiscoveryAskers) + 100;
    for (int n = 2; n < 2 + count; ++n) {
        Hello("HLVCLIENT", Asker(n));
        ::close(askers_.back().fd);
        askers_.back().fd = -1;
        // The clock moves on so that the limit of all never drops a hello.
        now_ += 1000 / kDiscoveryAllRate;
        ASSERT_EQ(TakeAnswers(), 1) << n;
    }
    EXPECT_EQ(responder->Askers(), kDiscoveryAskers);
}

TEST_F(DiscoveryTest, AnswersThatCannotBeSentAreWrittenOncePerIntervalWithACount) {
    // The answer's port is taken, so every answer fails at its bind.
    const int holder = OpenUdp(kDiscoveryAnswerFromPort);
    ASSERT_GE(holder, 0);
    auto responder = Started("halvo-test");
    const std::string failed = "Discovery: cannot answer from UDP port 12564: Address already in use";
    ::testing::internal::CaptureStderr();
    // Five askers at a time (within the limits), three times within the
    // interval, then once after it.
    for (int round = 0; round < 3; ++round) {
        for (int n = 2; n < 7; ++n) Hello("HLVCLIENT", Asker(n));
        now_ += kDiscoveryReportInterval / 3;
    }
    now_ += 1;
    Hello("HLVCLIENT", Asker(7));
    Hello("HLVCLIENT", Asker(8));
    responder->Close();
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, failed + "\n" + failed + " (14 more failed answers not written)\n" +
                         "Discovery: failed answers not written: 1\n");
    EXPECT_EQ(TakeAnswers(), 0);
    ::close(holder);
}

}  // namespace
}  // namespace halvo::testing
