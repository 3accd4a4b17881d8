// Message framing between a remote session and the server: the message
// stream that holds one framed message, the decoder of a received frame,
// the transfer progress reporters, and the abstract comms manager that
// builds, frames, sends, receives and opens messages over a socket wrapper.
//
// Frame layout (little-endian, signed 32-bit integers):
//
//   offset  width  field
//   0       16     MD5 digest of the sender's signature
//   16      4      padded size: the whole frame, a multiple of 8
//   20      4      real size: 32 + the body as sent (compressed, unpadded)
//   24      4      compression code (CompressionCodeFor)
//   28      4      request code; in a reply 0 or the engine error code
//   32      ...    body, then 0 to 7 zero bytes of padding
//
// When a frame is encrypted, everything from offset 32 to the padded size is
// Blowfish-CBC with a zero initial vector, the chain starting anew for each
// frame; the header never is. A frame is encrypted when the link is, or
// when its request code carries credentials (3, 9000, 9998), but never
// during the connect handshake.
//
// Received frames are outside input: the header is checked before any body
// byte is taken (known signature, sizes consistent and within the receiver's
// limit, a compression code the sender's rule can produce), the buffer grows
// only as bytes arrive, and inflating stops at the limit.
//
// Ownership: a manager owns its three message streams, its scratch stream
// and its two progress reporters; the environment, the compression manager,
// the engine settings and the socket wrapper belong to the manager's owner.
// The signature and the encryption password reach it only as the settings'
// digests, and nothing here logs or traces them. One connection, one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxcommon_compress.h"
#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"
#include "orxconfig_settings.h"
#include "orxenv.h"
#include "orxprogress.h"
#include "orxsocket.h"

namespace halvo {

// Header layout.
constexpr std::int32_t MessageHeaderSize = 32;
constexpr std::int32_t MessageDigestOffset = 0;
constexpr std::int32_t MessagePaddedSizeOffset = 16;
constexpr std::int32_t MessageRealSizeOffset = 20;
constexpr std::int32_t MessageCompressionOffset = 24;
constexpr std::int32_t MessageRequestOffset = 28;
static_assert(MessageRequestOffset + 4 == MessageHeaderSize);

constexpr std::int32_t MessagePadding = 8;
// Transfers go in chunks of this size so that progress can be reported.
constexpr std::int32_t MessageChunkSize = 65536;
// Message streams grow in steps of this size and shrink back to it.
constexpr std::int32_t MessageStreamGrowth = 8192;
// The largest padded size a header may carry (0x7FFFFFDF).
constexpr std::int32_t MaxPaddedMessageSize = 2147483615;
// The largest frame a receiver takes unless set otherwise.
constexpr std::int32_t DefaultMaxMessageSize = 268435456;
// The receiver's limit on a server connection before its login.
constexpr std::int32_t LoginMaxMessageSize = 65536;
// Bodies up to this size are never compressed; up to the next, at level 1.
constexpr std::int32_t UncompressedBodyLimit = 16;
constexpr std::int32_t FastCompressionBodyLimit = 1024;
constexpr std::int32_t DefaultReceiveTimeout = 180;  // seconds

// Request codes whose frames always travel encrypted: they carry credentials.
constexpr std::int32_t LoginRequestCode = 3;
constexpr std::int32_t LoginCallbackCode = 9000;
constexpr std::int32_t LoginCallbackResponseCode = 9998;
bool CarriesCredentials(std::int32_t requestCode);

// The compression code rule. E (the level actually used) is 0 for level 0
// or bodies up to 16 bytes, 1 for bodies up to 1,024 bytes, else the level;
// the code is E when E equals the level, else level * 10 + E.
std::int32_t EffectiveCompressionLevel(std::int32_t level, std::int64_t bodySize);
std::int32_t CompressionCodeFor(std::int32_t level, std::int32_t effective);
// Whether the rule can produce the code: 0-9, 10, and L0 or L1 for L = 2..9.
bool IsValidCompressionCode(std::int32_t code);
// The level the body was compressed at, and the sender's level.
std::int32_t CodeEffectiveLevel(std::int32_t code);
std::int32_t CodeSenderLevel(std::int32_t code);
// The padded size of a frame of `realSize` bytes.
std::int64_t PaddedMessageSize(std::int64_t realSize);

// One framed message, header values included.
class TORXCommsMemoryStream : public TORXMemoryStream {
public:
    // Takes a copy of the settings' signature digest and keys the stream's
    // cipher with the encryption password's digest.
    explicit TORXCommsMemoryStream(const TORXEngineManagerSettings& settings);

    const TORXEngineManagerSettings& Settings() const { return *settings_; }
    const TORXDigest& SignatureDigest() const { return signature_; }

    std::int32_t PaddedSize() const { return paddedSize_; }
    std::int32_t RealSize() const { return realSize_; }
    std::int32_t CompressionCode() const { return compressionCode_; }
    std::int32_t RequestCode() const { return requestCode_; }
    void SetCompressionCode(std::int32_t code) { compressionCode_ = code; }
    void SetRequestCode(std::int32_t code) { requestCode_ = code; }

    // An empty message: the buffer back to 8,192 bytes, size 32, both sizes
    // 32, both codes 0, position 0.
    void Reset();
    std::int32_t BodySize() const { return Size() - MessageHeaderSize; }
    // Real size = the current size; pads with zeros to the padded size and
    // writes the header. A frame whose padded size would pass the largest
    // allowed raises "There was an error while sending the stream".
    void WriteMessageHeader();
    // Checks and takes the header in the first 32 bytes: a known signature
    // ("The stream signature received is invalid"), 32 <= real <= padded
    // <= real + 7, padded a multiple of 8 and at most maxMessageSize ("The
    // stream size received is invalid"), then a compression code the rule
    // can produce (1201 "... (Invalid compression code)"). The stream's size
    // is left alone: the body is taken as it arrives.
    void ReadMessageHeader(std::int32_t maxMessageSize = DefaultMaxMessageSize);
    // Resets, then copies the other's bytes, position, signature digest and
    // header values.
    void AssignMessage(const TORXCommsMemoryStream& other);

private:
    const TORXEngineManagerSettings* settings_;  // not owned
    TORXDigest signature_;
    std::int32_t paddedSize_ = MessageHeaderSize;
    std::int32_t realSize_ = MessageHeaderSize;
    std::int32_t compressionCode_ = 0;
    std::int32_t requestCode_ = 0;
};

// How a received frame is opened.
struct TORXFrameOptions {
    bool Handshake = false;      // nothing is decrypted
    bool EncryptedLink = false;  // every frame is decrypted
    std::int32_t MaxMessageSize = DefaultMaxMessageSize;
};

// The steps of opening a whole received frame whose header was read:
// decrypts under the encryption rule and drops the padding...
void UnwrapFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options);
// ...then inflates the body in place through the scratch stream (emptied
// afterwards, also on failure), at most up to the options' limit, and
// leaves the position at 32.
void InflateFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options,
                  TORXCompressionManager& compression, TORXMemoryStream& scratch);
// Checks, decrypts, trims and inflates one whole frame held in `frame` as
// received: too short for a header, "The stream signature was not
// received"; a header refused as ReadMessageHeader says; fewer bytes than
// the padded size, "There was an error while receiving the stream";
// a body that does not inflate, 1201.
void DecodeFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options,
                 TORXCompressionManager& compression, TORXMemoryStream& scratch);
// The same on raw bytes, giving the body.
TORXBytes DecodeFrame(const std::uint8_t* bytes, std::size_t size,
                      const TORXEngineManagerSettings& settings, const TORXFrameOptions& options);

class TORXCommsManager;

// What a transfer report carries besides the percent.
class TORXCommsProgressInfo : public TORXProgressInfo {
public:
    void Reset() override {
        TORXProgressInfo::Reset();
        BytesDone = 0;
    }
    std::int64_t BytesDone = 0;
};

// A transfer's progress, on the manager's clock; status and log messages
// have no listener here.
class TORXCommsProgress : public TORXProgress {
public:
    explicit TORXCommsProgress(TORXCommsManager* manager) : manager_(manager) {}
    TORXCommsProgressInfo& CommsInfo() { return static_cast<TORXCommsProgressInfo&>(Info()); }
    // Records how far the transfer is and reports when due.
    void Record(std::int64_t bytesDone, std::int64_t total);

protected:
    std::unique_ptr<TORXProgressInfo> CreateInfo() override;
    std::int32_t GetTickCount() override;
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override;
    void DoStatusMessage(const std::string&) override {}
    void DoLogMessage(const std::string&) override {}

    TORXCommsManager* manager_;  // not owned
};

class TORXCommsSendProgress : public TORXCommsProgress {
public:
    using TORXCommsProgress::TORXCommsProgress;

protected:
    bool Report() override;
};

class TORXCommsReceiveProgress : public TORXCommsProgress {
public:
    using TORXCommsProgress::TORXCommsProgress;

protected:
    bool Report() override;
};

// Builds, frames, sends, receives and opens messages for one connection.
// Request side: BeginMessage, write the body into CurrentStream(),
// FinishMessage, SendMessage, ReceiveMessage, OpenReceivedMessage, read.
class TORXCommsManager {
public:
    TORXCommsManager(TORXEnvironment* environment, TORXCompressionManager* compression,
                     const TORXEngineManagerSettings* settings);
    virtual ~TORXCommsManager();
    TORXCommsManager(const TORXCommsManager&) = delete;
    TORXCommsManager& operator=(const TORXCommsManager&) = delete;

    // Asked when the peer stays silent for the time-out; clearing the flag
    // gives up the receive.
    virtual void DoReceiveTimeout(bool& keepWaiting) = 0;
    virtual void DoSendProgress(std::int64_t bytes, std::int32_t percent) = 0;
    virtual void DoReceiveProgress(std::int64_t bytes, std::int32_t percent) = 0;
    // Turns a transport failure into the owner's error; must raise. When
    // the failure came from a step that raised, this runs inside the handler
    // of that exception (std::current_exception() gives it).
    virtual void RaiseCommsError(const std::string& message) = 0;

    TORXEnvironment* Environment() const { return environment_; }
    const TORXEngineManagerSettings& Settings() const { return *settings_; }

    // Remembers the wrapper when none is attached. Sending and receiving do
    // nothing while none is.
    void AttachSocket(TORXSocketWrapper* wrapper);
    void DetachSocket();
    bool Attached() const { return attached_; }
    TORXSocketWrapper* Socket() const { return socket_; }

    bool Handshake() const { return handshake_; }
    void SetHandshake(bool value) { handshake_ = value; }
    // 0 while composing (the send stream is current), 1 after a message was
    // opened (the receive stream is current).
    std::int32_t ExchangeState() const { return state_; }
    std::int32_t ReceiveTimeout() const { return receiveTimeout_; }
    void SetReceiveTimeout(std::int32_t seconds) { receiveTimeout_ = seconds; }
    bool EncryptedLink() const { return encrypted_; }
    void SetEncryptedLink(bool value) { encrypted_ = value; }
    std::int32_t CompressionLevel() const { return level_; }
    // 0 to 9; anything else raises 1200 "... (Invalid compression level)".
    void SetCompressionLevel(std::int32_t level);
    bool AdoptLevel() const { return adoptLevel_; }
    void SetAdoptLevel(bool value) { adoptLevel_ = value; }
    // The largest frame this side takes, inflated bodies included.
    std::int32_t MaxMessageSize() const { return maxMessageSize_; }
    void SetMaxMessageSize(std::int32_t bytes) { maxMessageSize_ = bytes; }

    void BeginMessage(std::int32_t requestCode);
    TORXCommsMemoryStream& CurrentStream() { return state_ == 0 ? *send_ : *receive_; }
    TORXCommsMemoryStream& SendStream() { return *send_; }
    TORXCommsMemoryStream& ReceiveStream() { return *receive_; }
    // Compresses, writes the header and encrypts the send stream.
    void FinishMessage();
    void SendMessage();
    // Receives one whole frame into the receive stream; keepWaiting comes
    // back false when the time-out handler gave up.
    void ReceiveMessage(bool& keepWaiting);
    // Decrypts, trims and inflates the received frame (failures go to
    // RaiseCommsError) and gives the receive stream at position 32.
    TORXCommsMemoryStream& OpenReceivedMessage();

    // Keeps the current message (header values, digest, position) and the
    // exchange state aside across a nested exchange, and brings them back.
    void SaveCurrentStream();
    void RestoreCurrentStream();

    std::int32_t GetSendElapsedTime() { return sendProgress_->GetElapsedTime(); }
    std::int32_t GetReceiveElapsedTime() { return receiveProgress_->GetElapsedTime(); }
    TORXCommsSendProgress& SendProgress() { return *sendProgress_; }
    TORXCommsReceiveProgress& ReceiveProgress() { return *receiveProgress_; }

private:
    // Runs a transport step; any failure reaches RaiseCommsError, which runs
    // inside the handler of that failure: std::current_exception() there
    // gives the cause (an engine error such as 1201, or a socket error).
    template <class Step> void Funnel(Step&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            RaiseTransportError(e.what());
        }
    }
    [[noreturn]] void RaiseTransportError(const std::string& message);
    // The receive time-out in milliseconds, at most the 32-bit range.
    std::int32_t TimeoutMs() const;
    // Waits for data until the time-out, asking DoReceiveTimeout each time it
    // expires; false when the handler gave up or the socket closed.
    bool WaitForData(bool& keepWaiting);
    // Receives until `end` bytes are in, EOF or the handler gives up; each
    // stretch must complete within the time-out.
    void ReceiveUpTo(std::int32_t end, bool& keepWaiting);
    bool Live() const { return attached_ && socket_ != nullptr && socket_->IsOpen(); }

    TORXEnvironment* environment_;           // not owned
    const TORXEngineManagerSettings* settings_;  // not owned
    TORXCompressionManager* compression_;    // not owned
    TORXSocketWrapper* socket_ = nullptr;    // not owned
    bool attached_ = false;
    bool handshake_ = false;
    std::int32_t state_ = 0;
    std::int32_t receiveTimeout_ = DefaultReceiveTimeout;
    bool encrypted_ = false;
    std::int32_t level_ = 0;
    bool adoptLevel_ = false;
    std::int32_t maxMessageSize_ = DefaultMaxMessageSize;
    std::unique_ptr<TORXCommsMemoryStream> send_;
    std::unique_ptr<TORXCommsMemoryStream> receive_;
    TORXMemoryStream scratch_;
    std::int32_t savedState_ = 0;
    std::unique_ptr<TORXCommsMemoryStream> save_;
    std::unique_ptr<TORXCommsSendProgress> sendProgress_;
    std::unique_ptr<TORXCommsReceiveProgress> receiveProgress_;
};

}  // namespace halvo
