/*
 * Exercises the message framing and socket exchange of a comms manager, from exact frame bytes to
 * behaviour over live loopback connections. A message is begun with a request code, written into
 * the current stream, then finished, which pads it and where due compresses and encrypts it; only
 * then can it be sent. The other side receives the frame and opens it before reading the body.
 * Some tests skip the socket and hand the finished frame to the stand-alone decoder, while others
 * join two managers or run an echo server. Settings that shape a frame, such as the encrypted link
 * and handshake flags, must match on both sides.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "comms_bad_frames.h"
#include "comms_test_util.h"
#include "orxcommsmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Writes the high nibble of a byte first and keeps memory order, so the little-endian integers in
// a header show their low byte first: request code 303 is 0x12F and comes out as "2f010000".
std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

using Report = std::pair<std::int64_t, std::int32_t>;

// Copies the frame out, so the bytes stay usable after the manager starts another message. On a
// finished send stream Size() takes in the padding, so the copy is the whole frame as it goes on
// the wire.
TORXBytes FrameBytes(TORXCommsMemoryStream& s) {
    return TORXBytes(s.Memory(), s.Memory() + s.Size());
}

// Gives the text of the exception raised by the decoder, or an empty string when the frame
// decodes. The limit lets a caller decode under the smaller login maximum.
std::string DecodeError(const TORXBytes& frame, std::int32_t limit = DefaultMaxMessageSize) {
    TORXFrameOptions options;
    options.MaxMessageSize = limit;
    try {
        DecodeFrame(frame.data(), frame.size(), Defaults(), options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A sender and a receiver manager over one loopback connection.
struct Link {
    // Declared before the managers, which get raw pointers to these sockets: members are destroyed
    // in reverse order, so the managers go first and do not outlive the sockets they point to.
    SocketPair sockets;
    RecordingCommsManager a{Defaults()}, b{Defaults()};
    Link() {
        a.AttachSocket(sockets.client.get());
        b.AttachSocket(sockets.server.get());
    }
    // Frames a body of `size` bytes on a, more than the socket buffers hold.
    void FinishLarge(std::size_t size) {
        // Stops short of sending, so a test can start its clock or a helper thread between framing
        // and SendMessage. The length is cast to a 32-bit integer, so size must stay below 2 GB.
        a.BeginMessage(251);
        const TORXBytes body = Body(size, 9);
        a.CurrentStream().WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
        a.FinishMessage();
    }
    // Sends the body from a to b (on a thread of its own, so large frames
    // need no buffer) and gives what b opened.
    TORXBytes Pass(std::int32_t code, const TORXBytes& body) {
        a.BeginMessage(code);
        a.CurrentStream().WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
        a.FinishMessage();
        // The receive must run while the send is under way: a frame larger than the socket buffers
        // would block a send on this thread before anything read it. The join comes before any
        // further use of a, whose stream the sender thread is reading.
        std::thread sender([&] { a.SendMessage(); });
        bool keepWaiting = true;
        b.ReceiveMessage(keepWaiting);
        sender.join();
        TORXCommsMemoryStream& in = b.OpenReceivedMessage();
        // Opening leaves the position just after the header, so callers can read the body at once.
        // Size() now ends at the real body length without padding, which is why a 17-byte body
        // comes back as 17 bytes.
        EXPECT_EQ(in.Position(), MessageHeaderSize);
        return TORXBytes(in.Memory() + MessageHeaderSize, in.Memory() + in.Size());
    }
};

}  // namespace

// The code carries both the level the sender asked for and the one used on this body. Bodies up to
// 16 bytes are not compressed, those up to 1024 use level 1, larger ones use the level asked for.
// When the two levels agree the code is that level, otherwise it is level * 10 + effective: level
// 6 with 500 bytes gives 61, with 8 bytes 60, with 2000 bytes plain 6. The sizes 16, 17, 1024 and
// 1025 sit on the edges of the rule.
TEST(OrxCommsManager, CompressionCodeRule) {
    struct Case {
        std::int32_t level;
        std::int64_t body;
        std::int32_t code;
    } cases[] = {{6, 500, 61}, {6, 8, 60},   {6, 17, 61}, {1, 10, 10}, {1, 100, 1},
                 {6, 2000, 6}, {0, 0, 0},    {0, 5000, 0}, {9, 16, 90}, {9, 1024, 91},
                 {9, 1025, 9}, {1, 1025, 1}, {2, 3, 20}};
    for (const Case& c : cases) {
        const std::int32_t effective = EffectiveCompressionLevel(c.level, c.body);
        const std::int32_t code = CompressionCodeFor(c.level, effective);
        EXPECT_EQ(code, c.code) << c.level << "/" << c.body;
        EXPECT_TRUE(IsValidCompressionCode(code));
        EXPECT_EQ(CodeSenderLevel(code), c.level);
        EXPECT_EQ(CodeEffectiveLevel(code), effective);
    }
    // A two-digit code must end in 0 or 1 and name a level above the effective one. So 11 is
    // refused, because level 1 used as level 1 is written as 1, and 12 or 92 because no reduced
    // level is 2. 100 and 101 would need a level of 10.
    for (std::int32_t bad : {11, 12, 19, 22, 92, 99, 100, -1, 101})
        EXPECT_FALSE(IsValidCompressionCode(bad)) << bad;
}

TEST(OrxCommsManager, FramesOfSmallBodies) {
    RecordingCommsManager m(Defaults());
    m.BeginMessage(303);
    m.FinishMessage();
    const TORXBytes empty = FrameBytes(m.SendStream());
    // After the 16-byte signature digest come the padded size, the real size, the compression code
    // and the request code, four bytes each. With no body both sizes are 0x20, the 32 bytes of the
    // header itself.
    EXPECT_EQ(Hex(empty.data(), empty.size()),
              "ee6867d58e4c771b3fc8a44dc72507cb" "20000000" "20000000" "00000000" "2f010000");

    // Padding is zeros even where the buffer held an earlier message.
    m.BeginMessage(5);
    // Fills the send buffer with a non-zero pattern. If the next frame did not clear its padding,
    // these bytes would show up after the single 0xAB below.
    for (int i = 0; i < 40; ++i) m.CurrentStream().WriteByte(0xEE);
    m.FinishMessage();
    m.BeginMessage(5);
    m.CurrentStream().WriteByte(0xAB);
    m.FinishMessage();
    TORXCommsMemoryStream& s = m.SendStream();
    // Both sizes count the header: 32 + 1 gives 33, and the one-byte body is padded to the next
    // multiple of 8, giving 40. These are the 0x21 and 0x28 in the expected bytes.
    EXPECT_EQ(s.RealSize(), 33);
    EXPECT_EQ(s.PaddedSize(), 40);
    EXPECT_EQ(Hex(s.Memory() + 16, 24), "28000000" "21000000" "00000000" "05000000" "ab00000000000000");
}

// Pins the encrypted form to bytes computed outside this code, since a round trip alone would
// still pass if both directions shared the same mistake. Each string is written with a 4-byte
// length, so the body is 9 + 10 = 19 bytes, the real size 51 (0x33) and the padded size 56 (0x38).
// The header stays readable; only the 24 bytes after it are encrypted.
TEST(OrxCommsManager, LoginFrameMatchesTheReferenceBytes) {
    RecordingCommsManager m(Defaults());
    m.BeginMessage(LoginRequestCode);
    m.CurrentStream().WriteString("ADMIN");
    m.CurrentStream().WriteString("secret");
    m.FinishMessage();
    const TORXBytes frame = FrameBytes(m.SendStream());
    // Computed with Python (hashlib.md5, a Blowfish-CBC reference, zero IV).
    EXPECT_EQ(Hex(frame.data(), frame.size()),
              "ee6867d58e4c771b3fc8a44dc72507cb" "38000000" "33000000" "00000000" "03000000"
              "2ea770799b55e1412e8feb5136671d7b7b6b98fa3bb68181");
    TORXFrameOptions options;
    const TORXBytes body = DecodeFrame(frame.data(), frame.size(), Defaults(), options);
    TORXMemoryStream read;
    read.WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
    // Writing left the position at the end, so it has to go back to the start before the strings
    // can be read.
    read.SetCurrentPosition(0);
    EXPECT_EQ(read.ReadString(), "ADMIN");
    EXPECT_EQ(read.ReadString(), "secret");
}

// The receiver always decodes with its own settings while the sender varies. A frame is accepted
// when its first 16 bytes are the digest of the receiver's signature or of the default one; a
// third signature is refused by name of the fault rather than as a damaged body.
TEST(OrxCommsManager, ReceiverKnowsItsOwnAndTheDefaultSignature) {
    TORXEngineManagerSettings own, other;
    own.SetSignature("office seven");
    other.SetSignature("elsewhere");
    struct Case {
        const TORXEngineManagerSettings* sender;
        bool accepted;
    } cases[] = {{&own, true}, {&Defaults(), true}, {&other, false}};
    for (const Case& c : cases) {
        RecordingCommsManager m(*c.sender);
        m.BeginMessage(251);
        m.CurrentStream().WriteString("hello");
        m.FinishMessage();
        const TORXBytes frame = FrameBytes(m.SendStream());
        EXPECT_EQ(TORXBytes(frame.begin(), frame.begin() + 16), c.sender->SignatureDigest().Digest());
        std::string error;
        try {
            DecodeFrame(frame.data(), frame.size(), own, TORXFrameOptions());
        } catch (const EORXRuntimeError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.accepted ? "" : "The stream signature received is invalid");
    }
}

// Message streams take the cipher of the encryption password in force
// when they are made: one made after the password changed encrypts with
// the new one, as a peer with that password reads.
TEST(OrxCommsManager, StreamsMadeAfterAPasswordChangeUseTheNewPassword) {
    // Builds a new manager on each call, so its streams are made after whatever password change
    // came before. The body is read as nine raw bytes, the 4-byte length plus the five letters of
    // "ADMIN", because under a wrong password the length prefix is itself garbage and ReadString
    // could not be relied on.
    const auto bodyAsReadBy = [](const TORXEngineManagerSettings& sender, const TORXEngineManagerSettings& reader) {
        RecordingCommsManager m(sender);
        m.BeginMessage(LoginRequestCode);
        m.CurrentStream().WriteString("ADMIN");
        m.FinishMessage();
        const TORXBytes frame = FrameBytes(m.SendStream());
        TORXFrameOptions options;
        const TORXBytes body = DecodeFrame(frame.data(), frame.size(), reader, options);
        TORXMemoryStream read;
        read.WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
        read.SetCurrentPosition(0);
        return read.ReadFixedText(9);
    };
    TORXEngineManagerSettings sender, first, second;
    first.SetEncryptionPassword("first");
    second.SetEncryptionPassword("second");
    sender.SetEncryptionPassword("first");
    // The yardstick is what a sender and reader with the same password give. Equality shows that
    // the sender used that password, and inequality shows that the other one no longer fits.
    EXPECT_EQ(bodyAsReadBy(sender, first), bodyAsReadBy(first, first));
    EXPECT_NE(bodyAsReadBy(sender, second), bodyAsReadBy(second, second));
    sender.SetEncryptionPassword("second");
    EXPECT_EQ(bodyAsReadBy(sender, second), bodyAsReadBy(second, second));
    EXPECT_NE(bodyAsReadBy(sender, first), bodyAsReadBy(first, first));
}

// On a plain link the codes 3, 9000 and 9998 are encrypted while 0 and 251 are not. An encrypted
// link covers the ordinary codes too, and a handshake turns encryption off whatever the link flag
// or the code says.
TEST(OrxCommsManager, EncryptionRule) {
    struct Case {
        bool handshake, link;
        std::int32_t code;
        bool encrypted;
    } cases[] = {{false, false, 3, true},     {false, false, 9000, true}, {false, false, 9998, true},
                 {false, false, 0, false},    {false, false, 251, false}, {false, true, 0, true},
                 {false, true, 251, true},    {true, false, 3, false},    {true, true, 251, false},
                 {true, true, 9998, false}};
    const TORXBytes body = Body(40);
    for (const Case& c : cases) {
        RecordingCommsManager m(Defaults());
        m.SetHandshake(c.handshake);
        m.SetEncryptedLink(c.link);
        m.BeginMessage(c.code);
        m.CurrentStream().WriteFromBuffer(body.data(), 40);
        m.FinishMessage();
        // Comparing raw bytes works as a test for encryption because the level is still 0, so
        // compression cannot alter the body. Its 40 bytes start at offset 32, right after the
        // header.
        const bool plain = std::memcmp(m.SendStream().Memory() + 32, body.data(), 40) == 0;
        EXPECT_EQ(!plain, c.encrypted) << c.handshake << c.link << " " << c.code;
        TORXFrameOptions options;
        // The header has no field that tells whether the body is encrypted, so the decoder has to
        // be given the same flags as the sender to reach the same decision.
        options.Handshake = c.handshake;
        options.EncryptedLink = c.link;
        const TORXBytes frame = FrameBytes(m.SendStream());
        EXPECT_EQ(DecodeFrame(frame.data(), frame.size(), Defaults(), options), body);
    }
}

// Tries the values on either side of the range 0 to 9, and one far outside it. ADD_FAILURE is
// reached only if the setter returns, and the last check shows that a refused level leaves the
// earlier one in place.
TEST(OrxCommsManager, BadLevelRaises1200) {
    RecordingCommsManager m(Defaults());
    for (std::int32_t level : {-1, 10, 100}) {
        try {
            m.SetCompressionLevel(level);
            ADD_FAILURE() << level;
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), 1200);
            EXPECT_EQ(e.ErrorMessage(), "An error occurred while compressing data (Invalid compression level)");
        }
    }
    EXPECT_EQ(m.CompressionLevel(), 0);
}

TEST(OrxCommsManager, RoundTripsAtEveryLevel) {
    // These sizes meet the compression thresholds and the padding: 16 needs none, 17 does. With
    // the 32-byte header, 65504 makes exactly 65536 bytes and 65505 goes one past it.
    const std::size_t sizes[] = {0, 16, 17, 1025, 65504, 65505};
    Link link;
    link.b.SetAdoptLevel(true);
    for (bool encrypted : {false, true}) {
        link.a.SetEncryptedLink(encrypted);
        link.b.SetEncryptedLink(encrypted);
        for (std::int32_t level = 0; level <= 9; ++level) {
            link.a.SetCompressionLevel(level);
            for (std::size_t size : sizes) {
                const TORXBytes body = Body(size, static_cast<std::uint32_t>(size + level));
                EXPECT_EQ(link.Pass(251, body), body) << encrypted << " " << level << " " << size;
                // The receiver adopts the level the sender asked for, not the one used on the
                // body. An empty body at level 6 travels with code 60, and b must still end up at
                // 6.
                EXPECT_EQ(link.b.CompressionLevel(), level);
            }
        }
    }
    EXPECT_TRUE(link.a.errors.empty());
    EXPECT_TRUE(link.b.errors.empty());
}

TEST(OrxCommsManager, TenMegabytesReportProgressPerChunk) {
    Link link;
    // A zero interval turns off the spacing between reports; otherwise a fast transfer could skip
    // chunks and the counts below would not hold.
    link.a.SendProgress().SetReportInterval(0);
    link.b.ReceiveProgress().SetReportInterval(0);
    const TORXBytes body = Body(10 * 1024 * 1024, 7);
    for (std::int32_t level : {0, 1, 6, 9}) {
        for (bool encrypted : {false, true}) {
            link.a.SetCompressionLevel(level);
            link.a.SetEncryptedLink(encrypted);
            link.b.SetEncryptedLink(encrypted);
            link.a.sendReports.clear();
            link.b.receiveReports.clear();
            EXPECT_EQ(link.Pass(251, body), body) << level << " " << encrypted;
            // Taken from the finished frame, not from the 10 MB body, since compression changes
            // how many bytes travel. The division rounds up, so a last partial chunk counts as
            // one.
            const std::int64_t size = link.a.SendStream().Size();
            const std::size_t chunks = static_cast<std::size_t>((size + MessageChunkSize - 1) / MessageChunkSize);
            // A report at the start, one per chunk, and 100 % at the end.
            for (auto* reports : {&link.a.sendReports, &link.b.receiveReports}) {
                // The receiver's chunks start after the header, so it may count one fewer.
                ASSERT_GE(reports->size(), chunks + 1);
                ASSERT_LE(reports->size(), chunks + 2);
                EXPECT_EQ(reports->front(), Report(0, 0));
                EXPECT_EQ(reports->back(), Report(size, 100));
                // Stops before the last entry, which was already compared exactly. Equal
                // neighbours are allowed; only a count that goes backwards fails.
                for (std::size_t i = 1; i + 1 < reports->size(); ++i)
                    EXPECT_LE((*reports)[i - 1].first, (*reports)[i].first);
            }
        }
    }
    // The large frames have made both buffers grow. Beginning a new message on one side and
    // resetting the stream on the other must each bring the capacity back to the starting amount,
    // so one big message does not hold its memory for the life of the connection.
    EXPECT_GT(link.a.SendStream().Capacity(), MessageStreamGrowth);
    EXPECT_GT(link.b.ReceiveStream().Capacity(), MessageStreamGrowth);
    link.a.BeginMessage(0);
    link.b.ReceiveStream().Reset();
    EXPECT_EQ(link.a.SendStream().Capacity(), MessageStreamGrowth);
    EXPECT_EQ(link.b.ReceiveStream().Capacity(), MessageStreamGrowth);
    EXPECT_GE(link.a.GetSendElapsedTime(), 0);
}

TEST(OrxCommsManager, LoginIsEncryptedOnAPlainLinkAndItsReplyIsNot) {
    Link link;
    const TORXBytes credentials = Body(30);
    EXPECT_EQ(link.Pass(LoginRequestCode, credentials), credentials);
    // The reply travels back plain.
    link.b.BeginMessage(0);
    link.b.CurrentStream().WriteFromBuffer(credentials.data(), 30);
    link.b.FinishMessage();
    EXPECT_EQ(std::memcmp(link.b.SendStream().Memory() + 32, credentials.data(), 30), 0);
    // Sent without a helper thread: 30 bytes pad to 32, so the frame is 64 bytes and fits in the
    // socket buffer before a starts to read.
    link.b.SendMessage();
    bool keepWaiting = true;
    link.a.ReceiveMessage(keepWaiting);
    TORXCommsMemoryStream& reply = link.a.OpenReceivedMessage();
    EXPECT_EQ(TORXBytes(reply.Memory() + 32, reply.Memory() + reply.Size()), credentials);
    // Inside the handshake nothing is encrypted: both sides agree.
    link.a.SetHandshake(true);
    link.b.SetHandshake(true);
    EXPECT_EQ(link.Pass(LoginRequestCode, credentials), credentials);
}

TEST(OrxCommsManager, AnnouncedSizeReservesNothingBeforeTheBytesArrive) {
    Link link;
    // A valid header announcing 200 MB, then 100 bytes and the end.
    const TORXBytes frame = RawFrame(200 * 1024 * 1024, 200 * 1024 * 1024, 0, 251, Body(100));
    TORXMemoryStream out;
    out.WriteFromBuffer(frame.data(), static_cast<std::int32_t>(frame.size()));
    out.SetCurrentPosition(0);
    link.sockets.client->Send(out, out.Size());
    // Ends the stream after the 100 body bytes, so the receiver meets an end of data in place of
    // waiting for the rest of the 200 MB.
    link.sockets.client->Shutdown();
    bool keepWaiting = true;
    EXPECT_THROW(link.b.ReceiveMessage(keepWaiting), CommsFailure);
    ASSERT_EQ(link.b.errors.size(), 1u);
    EXPECT_EQ(link.b.errors[0], "There was an error while receiving the stream");
    // At most one chunk is reserved ahead of the bytes.
    EXPECT_LE(link.b.ReceiveStream().Capacity(), MessageChunkSize + 2 * MessageStreamGrowth);
}

TEST(OrxCommsManager, SaveAndRestoreSurviveANestedExchange) {
    Link link;
    const TORXBytes outer = Body(100, 3), inner = Body(2000, 4);
    link.Pass(251, outer);
    TORXCommsMemoryStream& current = link.b.CurrentStream();
    // Eight bytes into the body, a position that neither opening nor resetting a stream would give
    // by chance, so finding it again proves that it was saved.
    current.SetCurrentPosition(40);
    // Must come before b starts another message, because the nested exchange uses b for both
    // sending and receiving and would replace the message being read.
    link.b.SaveCurrentStream();
    // A nested exchange in both directions on b.
    link.b.BeginMessage(9999);
    link.b.CurrentStream().WriteByte(1);
    link.b.FinishMessage();
    link.b.SendMessage();
    bool keepWaiting = true;
    link.a.ReceiveMessage(keepWaiting);
    link.a.OpenReceivedMessage();
    EXPECT_EQ(link.Pass(9998, inner), inner);
    link.b.RestoreCurrentStream();
    // State 1 goes with the received message being current again, so CurrentStream() below gives
    // the outer request with its code, position and body, and not the inner one.
    EXPECT_EQ(link.b.ExchangeState(), 1);
    TORXCommsMemoryStream& back = link.b.CurrentStream();
    EXPECT_EQ(back.Position(), 40);
    EXPECT_EQ(back.RequestCode(), 251);
    EXPECT_EQ(TORXBytes(back.Memory() + 32, back.Memory() + back.Size()), outer);
}

TEST(OrxCommsManager, HeaderSentAByteAtATimeArrivesWhole) {
    Link link;
    link.a.BeginMessage(251);
    link.a.CurrentStream().WriteString("byte by byte");
    link.a.FinishMessage();
    TORXCommsMemoryStream& out = link.a.SendStream();
    std::thread sender([&] {
        out.SetCurrentPosition(0);
        while (out.Position() < out.Size()) {
            // Send moves the stream position on by what it sent, which is what ends the loop. The
            // pauses make it likely that the receiver sees the header in many small pieces and has
            // to gather them.
            link.sockets.client->Send(out, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    bool keepWaiting = true;
    link.b.ReceiveMessage(keepWaiting);
    sender.join();
    EXPECT_TRUE(keepWaiting);
    TORXCommsMemoryStream& in = link.b.OpenReceivedMessage();
    EXPECT_EQ(in.ReadString(), "byte by byte");
    EXPECT_TRUE(link.b.errors.empty());
}

// The time-out is in seconds, and each one that passes asks the handler whether to go on. With a
// patience of 2 the wait lasts about two seconds, and ReceiveMessage then returns with keepWaiting
// false instead of throwing. The lower bounds leave some slack for timer rounding.
TEST(OrxCommsManager, TimeOutsAskTheHandlerAndKeepWaitingGoesOn) {
    Link link;
    link.b.SetReceiveTimeout(1);
    link.b.patience = 2;  // gives up at the second time-out
    const auto start = std::chrono::steady_clock::now();
    bool keepWaiting = true;
    link.b.ReceiveMessage(keepWaiting);
    EXPECT_FALSE(keepWaiting);
    EXPECT_EQ(link.b.timeouts, 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));

    // A peer that stops in the middle of the header is asked about too;
    // when it goes on, the message arrives.
    link.b.timeouts = 0;
    link.b.patience = 100;
    link.a.BeginMessage(251);
    link.a.CurrentStream().WriteString("late");
    link.a.FinishMessage();
    TORXCommsMemoryStream& out = link.a.SendStream();
    std::thread sender([&] {
        out.SetCurrentPosition(0);
        // Ten bytes end inside the 16-byte digest. The pause of 1300 ms outlasts the one-second
        // time-out, so the handler is asked at least once, and the bytes already received must be
        // kept for the second part to complete the header.
        link.sockets.client->Send(out, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        link.sockets.client->Send(out, out.Size() - 10);
    });
    keepWaiting = true;
    link.b.ReceiveMessage(keepWaiting);
    sender.join();
    EXPECT_TRUE(keepWaiting);
    EXPECT_GE(link.b.timeouts, 1);
    EXPECT_EQ(link.b.OpenReceivedMessage().ReadString(), "late");
}

// The receive time-out also bounds a send that makes no progress. Nobody reads on the server side,
// so 32 MB fill the socket buffers and the send stalls. The failure is reported once to the error
// handler, thrown as CommsFailure, and leaves the socket closed.
TEST(OrxCommsManager, SendToAPeerThatStoppedReadingFailsAfterTheTimeOut) {
    Link link;
    link.a.SetReceiveTimeout(1);
    link.FinishLarge(32 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(link.a.SendMessage(), CommsFailure);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_EQ(link.a.errors.size(), 1u);
    EXPECT_EQ(link.a.errors[0], "Socket error: Connection timed out (110), on API 'send'");
    EXPECT_FALSE(link.sockets.client->IsOpen());
}

TEST(OrxCommsManager, ShutdownFromAnotherThreadEndsAWaitingSend) {
    Link link;
    // Long enough that the time-out cannot be what ends the send: a failure within five seconds
    // has to come from the shutdown made after 200 ms.
    link.a.SetReceiveTimeout(60);
    link.FinishLarge(32 * 1024 * 1024);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        link.sockets.client->Shutdown();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(link.a.SendMessage(), CommsFailure);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(link.sockets.client->IsOpen());
}

TEST(OrxCommsManager, SendToAClosedPeerRaisesWithoutSignal) {
    // The default action of SIGPIPE ends the process. Checking first that it is in force means
    // that reaching the later lines shows the send itself keeps the signal from being raised.
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    Link link;
    link.sockets.server.reset();
    link.FinishLarge(4 * 1024 * 1024);
    EXPECT_THROW(link.a.SendMessage(), CommsFailure);
    ASSERT_EQ(link.a.errors.size(), 1u);
    // Only the API part of the text is checked, because a closed peer can show up as a broken pipe
    // or as a connection reset, depending on timing.
    EXPECT_NE(link.a.errors[0].find("on API 'send'"), std::string::npos) << link.a.errors[0];
}

TEST(OrxCommsManager, MalformedFramesAreRefusedByTheDecoder) {
    for (const BadFrame& f : BadFrames()) {
        // Decodes under the login limit, the same one the echo server below uses, so one table of
        // expected texts serves both tests. The text must begin with the expected words; anything
        // may follow.
        const std::string text = DecodeError(f.bytes, LoginMaxMessageSize);
        EXPECT_EQ(text.rfind(f.text, 0), 0u) << f.name << ": " << text;
    }
}

namespace {

// Serves each connection with a comms manager that echoes every message
// and records the transport failures that end a connection.
class EchoCommsThread : public TORXServerClientThread {
public:
    // Borrows the failure list and its mutex from the test, which must keep both alive until the
    // server and its threads are gone.
    EchoCommsThread(TORXServerSocketWrapper* server, std::vector<std::string>* failures,
                    std::mutex* mutex)
        : TORXServerClientThread(server), failures_(failures), mutex_(mutex) {}

protected:
    void ServeClient() override {
        RecordingCommsManager m(Defaults());
        m.SetAdoptLevel(true);
        m.SetMaxMessageSize(LoginMaxMessageSize);
        // High enough that a quiet client does not make the manager give up during the test; a
        // connection ends by closing or by a failure.
        m.patience = 1000000;
        m.AttachSocket(Client());
        try {
            while (Client()->IsOpen()) {
                bool keepWaiting = true;
                m.ReceiveMessage(keepWaiting);
                // A receive can return normally with the socket closed, in which case there is no
                // message to open and the loop ends without recording a failure.
                if (!Client()->IsOpen()) break;
                TORXCommsMemoryStream& in = m.OpenReceivedMessage();
                const TORXBytes body(in.Memory() + 32, in.Memory() + in.Size());
                m.BeginMessage(0);
                m.CurrentStream().WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
                m.FinishMessage();
                m.SendMessage();
            }
        } catch (const CommsFailure& e) {
            // Each connection has its own thread, so the shared list is changed only under the
            // lock. Catching here ends the service of this one client and leaves the listener
            // running.
            std::lock_guard<std::mutex> lock(*mutex_);
            failures_->push_back(e.what());
        }
    }

private:
    std::vector<std::string>* failures_;
    std::mutex* mutex_;
};

}  // namespace

TEST(OrxCommsManager, MalformedFramesOverASocketEndOnlyTheirConnection) {
    // Declared before the server so that they are destroyed after it, since the client threads
    // hold pointers to both.
    std::vector<std::string> failures;
    std::mutex mutex;
    TORXServerSocket server;
    server.SetAddress("127.0.0.1");
    server.SetOnGetThread([&](TORXServerSocketWrapper& s) {
        return std::make_shared<EchoCommsThread>(&s, &failures, &mutex);
    });
    server.Open();
    std::size_t expected = 0;
    for (const BadFrame& f : BadFrames()) {
        TORXClientSocketWrapper raw;
        raw.Connect("", "127.0.0.1", server.BoundPort(), "");
        TORXMemoryStream out;
        out.WriteFromBuffer(f.bytes.data(), static_cast<std::int32_t>(f.bytes.size()));
        out.SetCurrentPosition(0);
        while (out.GetRemaining() > 0) raw.Send(out, out.GetRemaining());
        // Without this end of data, a frame cut short would leave the echo thread waiting for more
        // bytes, and no failure would be recorded.
        raw.Shutdown();  // the peer's end: nothing more follows
        ++expected;
        // The failure is recorded on the server's thread some time after the bytes are sent, so
        // the test polls for it under the lock. Waiting for the exact count before the next
        // connection ensures that back() belongs to the present frame.
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return failures.size() == expected;
        })) << f.name;
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(failures.back().rfind(f.text, 0), 0u) << f.name << ": " << failures.back();
    }
    // The listener still serves the next client.
    TORXClientSocketWrapper good;
    good.Connect("", "127.0.0.1", server.BoundPort(), "");
    RecordingCommsManager m(Defaults());
    m.AttachSocket(&good);
    // The body is 4 + 10 = 14 bytes, too short to compress, so it travels uncompressed with code
    // 60. The echo side adopts level 6 from it and answers in the same way.
    m.SetCompressionLevel(6);
    m.BeginMessage(251);
    m.CurrentStream().WriteString("still here");
    m.FinishMessage();
    m.SendMessage();
    bool keepWaiting = true;
    m.ReceiveMessage(keepWaiting);
    EXPECT_EQ(m.OpenReceivedMessage().ReadString(), "still here");
}
