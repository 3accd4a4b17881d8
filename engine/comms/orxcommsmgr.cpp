// Message streams, frame decoding, transfer progress and the comms manager;
// see orxcommsmgr.h for the frame layout and the checks on received frames.
#include "orxcommsmgr.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "orxerror.h"

namespace halvo {

namespace {

// Throws the plain runtime error that the frame checks use. Inside the manager, Funnel catches it
// and hands its text to RaiseTransportError; a direct caller of DecodeFrame gets the exception
// itself.
[[noreturn]] void RaiseFrameError(const char* text) { throw EORXRuntimeError(text); }

constexpr const char* SignatureNotReceived = "The stream signature was not received";
constexpr const char* SignatureInvalid = "The stream signature received is invalid";
constexpr const char* SizeInvalid = "The stream size received is invalid";
constexpr const char* SendFailed = "There was an error while sending the stream";
constexpr const char* ReceiveFailed = "There was an error while receiving the stream";

// Reads at a fixed offset without moving the stream position. The caller must already know that
// offset + 4 bytes are in the buffer; memcpy avoids any alignment requirement on that address.
std::int32_t ReadInt32At(const TORXMemoryStream& stream, std::int32_t offset) {
    std::int32_t value;
    std::memcpy(&value, stream.Memory() + offset, sizeof value);
    return value;
}

// Sender and receiver both decide through this one function, so they agree as long as their
// options match. It can work on the receiving side because the request code lies in the
// unencrypted header. The handshake flag wins over everything else, credential codes included.
bool EncryptedUnderRule(const TORXFrameOptions& options, std::int32_t requestCode) {
    return !options.Handshake && (options.EncryptedLink || CarriesCredentials(requestCode));
}

}  // namespace

bool CarriesCredentials(std::int32_t requestCode) {
    return requestCode == LoginRequestCode || requestCode == LoginCallbackCode ||
           requestCode == LoginCallbackResponseCode;
}

// --- compression code rule ---

std::int32_t EffectiveCompressionLevel(std::int32_t level, std::int64_t bodySize) {
    // The limits apply to the uncompressed body and are inclusive: at level 6, 16 bytes give 0, 17
    // to 1024 bytes give 1, and 1025 bytes give 6.
    if (level == 0 || bodySize <= UncompressedBodyLimit) return 0;
    if (bodySize <= FastCompressionBodyLimit) return 1;
    return level;
}

// Packs both levels into one number when they differ. Level 6 gives code 60 for a tiny body, 61
// for a small one and plain 6 for a large one; level 1 with a tiny body gives 10.
std::int32_t CompressionCodeFor(std::int32_t level, std::int32_t effective) {
    return effective == level ? effective : level * 10 + effective;
}

bool IsValidCompressionCode(std::int32_t code) {
    if (code >= 0 && code <= MaxCompressionLevel) return true;
    if (code == 10) return true;
    const std::int32_t level = code / 10, effective = code % 10;
    // Two-digit codes from 20 up need a last digit of 0 or 1, since those are the only effective
    // levels that can differ from the sender's. So 61 passes, while 62 is refused, and 11 is too
    // because level 1 used at level 1 is written as 1.
    return code > 10 && level >= 2 && level <= MaxCompressionLevel && effective <= 1;
}

std::int32_t CodeEffectiveLevel(std::int32_t code) { return code < 10 ? code : code % 10; }

std::int32_t CodeSenderLevel(std::int32_t code) { return code < 10 ? code : code / 10; }

// Rounds up to the next multiple of 8: 32 stays 32, and 33 becomes (33 + 7) / 8 * 8 = 40. The
// 64-bit arithmetic lets callers compare the result with the maximum before narrowing it.
std::int64_t PaddedMessageSize(std::int64_t realSize) {
    return (realSize + MessagePadding - 1) / MessagePadding * MessagePadding;
}

// --- TORXCommsMemoryStream ---

TORXCommsMemoryStream::TORXCommsMemoryStream(const TORXEngineManagerSettings& settings)
    : settings_(&settings) {
    SetGranularity(MessageStreamGrowth);
    signature_.Assign(settings.SignatureDigest());
    Cipher().AssignKey(*settings.EncryptionCipher());
}

void TORXCommsMemoryStream::Reset() {
    // Shrinking is allowed just for these calls, so a buffer enlarged by a big message is given
    // back here and not during later size changes. The signature digest and the cipher key are
    // left as they are.
    SetShrinkAllowed(true);
    SetSize(MessageHeaderSize);
    SetCapacity(MessageStreamGrowth);
    SetShrinkAllowed(false);
    SetCurrentPosition(0);
    paddedSize_ = MessageHeaderSize;
    realSize_ = MessageHeaderSize;
    compressionCode_ = 0;
    requestCode_ = 0;
}

void TORXCommsMemoryStream::WriteMessageHeader() {
    // The real size must be taken before SetSize below extends the stream with padding; afterwards
    // the unpadded length could no longer be read from the stream.
    realSize_ = Size();
    const std::int64_t padded = PaddedMessageSize(realSize_);
    // Refused here rather than wrapped into a negative size on the wire.
    if (padded > MaxPaddedMessageSize) RaiseFrameError(SendFailed);
    paddedSize_ = static_cast<std::int32_t>(padded);
    SetSize(paddedSize_);
    // The padding is zeros, never what an earlier message left in the buffer.
    std::memset(Memory() + realSize_, 0, static_cast<std::size_t>(paddedSize_ - realSize_));
    // The header goes out as sequential writes, so their order has to match the offsets declared
    // in the header file: a 16-byte digest, then four integers at 16, 20, 24 and 28. The position
    // ends at 32, the start of the body.
    SetCurrentPosition(MessageDigestOffset);
    signature_.WriteToStream(*this);
    WriteInt32(paddedSize_);
    WriteInt32(realSize_);
    WriteInt32(compressionCode_);
    WriteInt32(requestCode_);
}

// Validates into locals and stores the header values after the last check, so a refused header
// leaves the previous sizes and codes in place. The position may have moved by then.
void TORXCommsMemoryStream::ReadMessageHeader(std::int32_t maxMessageSize) {
    if (Size() < MessageHeaderSize) RaiseFrameError(SignatureNotReceived);
    TORXDigest digest;
    SetCurrentPosition(MessageDigestOffset);
    digest.ReadFromStream(*this);
    if (!settings_->IsKnownSignatureDigest(digest)) RaiseFrameError(SignatureInvalid);
    const std::int32_t padded = ReadInt32At(*this, MessagePaddedSizeOffset);
    const std::int32_t real = ReadInt32At(*this, MessageRealSizeOffset);
    // A caller's limit can lower the largest allowed frame but not raise it above
    // MaxPaddedMessageSize.
    const std::int32_t limit = std::min(maxMessageSize, MaxPaddedMessageSize);
    // The real size must be one that pads to exactly this padded size. With padded 40, real may be
    // 33 to 40; 32 is refused because 40 - 32 reaches a whole padding unit.
    if (padded < MessageHeaderSize || padded > limit || padded % MessagePadding != 0 ||
        real < MessageHeaderSize || real > padded || padded - real >= MessagePadding)
        RaiseFrameError(SizeInvalid);
    const std::int32_t code = ReadInt32At(*this, MessageCompressionOffset);
    if (!IsValidCompressionCode(code))
        TORXCompressionManager::RaiseUncompressError("Invalid compression code");
    paddedSize_ = padded;
    realSize_ = real;
    compressionCode_ = code;
    requestCode_ = ReadInt32At(*this, MessageRequestOffset);
    // ReceiveMessage goes on receiving from this position, so the first body byte lands at offset
    // 32.
    SetCurrentPosition(MessageHeaderSize);
}

// Makes a full copy that can be read or written on from the same position. The other stream must
// be a different object, because Reset cuts this one to 32 bytes before anything is copied. The
// cipher key is not copied.
void TORXCommsMemoryStream::AssignMessage(const TORXCommsMemoryStream& other) {
    Reset();
    SetSize(other.Size());
    if (other.Size() > 0)
        std::memcpy(Memory(), other.Memory(), static_cast<std::size_t>(other.Size()));
    // Set after the size and the bytes, since Reset has put the position at 0 and the saved one
    // may lie beyond offset 32.
    SetCurrentPosition(other.Position());
    signature_.Assign(other.signature_);
    paddedSize_ = other.paddedSize_;
    realSize_ = other.realSize_;
    compressionCode_ = other.compressionCode_;
    requestCode_ = other.requestCode_;
}

// --- frame decoding ---

void UnwrapFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options) {
    // Decryption covers the whole padded body, so every byte of the frame has to be present and
    // none may follow it.
    if (frame.Size() != frame.PaddedSize()) RaiseFrameError(ReceiveFailed);
    if (EncryptedUnderRule(options, frame.RequestCode())) {
        frame.SetCurrentPosition(MessageHeaderSize);
        // Works in place from the current position, so a frame must be unwrapped just once. The
        // length is a multiple of 8, as Blowfish blocks require, because both the header and the
        // padded size are.
        frame.Decrypt(frame.PaddedSize() - MessageHeaderSize);
    }
    // Trimming has to follow decryption, since the padding was encrypted with the body. For real
    // 33 and padded 40, 8 bytes are decrypted and 7 are then dropped. It also keeps padding out of
    // the inflater.
    frame.SetSize(frame.RealSize());
}

// Replaces the compressed body by the inflated one. RealSize() and CompressionCode() keep the
// values received, so after this call Size() gives the true length and a second call would try to
// inflate plain data.
void InflateFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options,
                  TORXCompressionManager& compression, TORXMemoryStream& scratch) {
    if (CodeEffectiveLevel(frame.CompressionCode()) != 0) {
        // The destructor empties the scratch stream on the exception path too, so no message
        // content stays there after a failed inflate.
        struct Empty {
            TORXMemoryStream& stream;
            ~Empty() { stream.EmptyStream(); }
        } emptied{scratch};
        scratch.EmptyStream();
        frame.SetCurrentPosition(MessageHeaderSize);
        // The limit covers header and body together: a maximum of 65536 leaves 65504 bytes for the
        // inflated body. The floor of 1 keeps the value positive when the maximum is 32 or less.
        const std::int64_t limit =
            std::max<std::int64_t>(options.MaxMessageSize - MessageHeaderSize, 1);
        compression.DecompressStream(frame, scratch, limit);
        frame.SetSize(MessageHeaderSize + scratch.Size());
        if (scratch.Size() > 0)
            std::memcpy(frame.Memory() + MessageHeaderSize, scratch.Memory(),
                        static_cast<std::size_t>(scratch.Size()));
    }
    frame.SetCurrentPosition(MessageHeaderSize);
}

void DecodeFrame(TORXCommsMemoryStream& frame, const TORXFrameOptions& options,
                 TORXCompressionManager& compression, TORXMemoryStream& scratch) {
    // The header comes first because the later steps rely on the sizes and codes it stores, and on
    // their having been checked.
    frame.ReadMessageHeader(options.MaxMessageSize);
    if (frame.Size() < frame.PaddedSize()) RaiseFrameError(ReceiveFailed);
    frame.SetSize(frame.PaddedSize());  // bytes after the frame belong to no message
    UnwrapFrame(frame, options);
    InflateFrame(frame, options, compression, scratch);
}

TORXBytes DecodeFrame(const std::uint8_t* bytes, std::size_t size,
                      const TORXEngineManagerSettings& settings, const TORXFrameOptions& options) {
    TORXCommsMemoryStream frame(settings);
    frame.Reset();
    // Bytes beyond the largest frame cannot belong to it.
    const std::size_t taken = std::min<std::size_t>(size, MaxPaddedMessageSize);
    // Input shorter than a header shrinks the stream below 32 bytes, which ReadMessageHeader then
    // refuses before reading any field.
    frame.SetSize(static_cast<std::int64_t>(taken));
    if (taken > 0) std::memcpy(frame.Memory(), bytes, taken);
    TORXCompressionManager compression;
    TORXMemoryStream scratch;
    DecodeFrame(frame, options, compression, scratch);
    // InflateFrame has left the stream ending at the last body byte, so this copies the plain body
    // alone; a frame without a body gives an empty result.
    return TORXBytes(frame.Memory() + MessageHeaderSize, frame.Memory() + frame.Size());
}

// --- progress ---

void TORXCommsProgress::Record(std::int64_t bytesDone, std::int64_t total) {
    CommsInfo().BytesDone = bytesDone;
    // The percentage is rounded down in 64-bit arithmetic: 65536 of 200000 bytes gives 32. A total
    // of 0 counts as complete, which also avoids dividing by zero.
    CommsInfo().PercentDone =
        total > 0 ? static_cast<std::int32_t>(bytesDone * 100 / total) : 100;
    UpdateProgress();
}

// CommsInfo() casts the info object to TORXCommsProgressInfo without a check, so an override must
// return that type or one derived from it.
std::unique_ptr<TORXProgressInfo> TORXCommsProgress::CreateInfo() {
    return std::make_unique<TORXCommsProgressInfo>();
}

// Tick counts above 2147483647 show up as negative here. GetElapsedTicks casts them back to
// unsigned before subtracting, so treat the value as opaque and don't compare it directly.
std::int32_t TORXCommsProgress::GetTickCount() {
    return static_cast<std::int32_t>(TORXEnvironment::CurrentTickCount());
}

std::int32_t TORXCommsProgress::GetElapsedTicks(std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(TORXEnvironment::ElapsedTicks(static_cast<std::uint32_t>(from),
                                                                   static_cast<std::uint32_t>(to)));
}

bool TORXCommsSendProgress::Report() {
    manager_->DoSendProgress(CommsInfo().BytesDone, CommsInfo().PercentDone);
    return true;
}

bool TORXCommsReceiveProgress::Report() {
    manager_->DoReceiveProgress(CommsInfo().BytesDone, CommsInfo().PercentDone);
    return true;
}

// --- TORXCommsManager ---

TORXCommsManager::TORXCommsManager(TORXEnvironment* environment,
                                   TORXCompressionManager* compression,
                                   const TORXEngineManagerSettings* settings)
    : environment_(environment), settings_(settings), compression_(compression),
      send_(std::make_unique<TORXCommsMemoryStream>(*settings)),
      receive_(std::make_unique<TORXCommsMemoryStream>(*settings)),
      save_(std::make_unique<TORXCommsMemoryStream>(*settings)),
      sendProgress_(std::make_unique<TORXCommsSendProgress>(this)),
      receiveProgress_(std::make_unique<TORXCommsReceiveProgress>(this)) {
    scratch_.SetGranularity(MessageStreamGrowth);
    // Resetting gives each stream its 32-byte header area, so CurrentStream() is usable and
    // BodySize() is 0 even before the first BeginMessage.
    send_->Reset();
    receive_->Reset();
    save_->Reset();
}

TORXCommsManager::~TORXCommsManager() = default;

// A second wrapper is ignored until DetachSocket is called, and a null wrapper leaves the manager
// detached.
void TORXCommsManager::AttachSocket(TORXSocketWrapper* wrapper) {
    if (attached_) return;
    socket_ = wrapper;
    attached_ = wrapper != nullptr;
}

void TORXCommsManager::DetachSocket() {
    socket_ = nullptr;
    attached_ = false;
}

void TORXCommsManager::SetCompressionLevel(std::int32_t level) {
    // The range keeps the compression code decodable: it has one digit for each level, and a level
    // such as 12 would produce codes the receiver refuses.
    if (level < 0 || level > MaxCompressionLevel)
        TORXCompressionManager::RaiseCompressError("Invalid compression level");
    level_ = level;
}

void TORXCommsManager::BeginMessage(std::int32_t requestCode) {
    // State 0 makes CurrentStream() return the send stream, which is where the caller writes the
    // body next.
    state_ = 0;
    send_->Reset();
    // The request code must be set after Reset, which clears it, and before FinishMessage, which
    // uses it to choose encryption.
    send_->SetRequestCode(requestCode);
    send_->SetCurrentPosition(MessageHeaderSize);
}

// Runs once per message, in a fixed order: compress, frame, encrypt. The real size has to describe
// the compressed body, and the cipher needs the padded length. Errors from compression leave
// unchanged, without passing through RaiseCommsError.
void TORXCommsManager::FinishMessage() {
    TORXCommsMemoryStream& stream = *send_;
    const std::int32_t effective = EffectiveCompressionLevel(level_, stream.BodySize());
    stream.SetCompressionCode(CompressionCodeFor(level_, effective));
    if (effective != 0) {
        struct Empty {
            TORXMemoryStream& stream;
            ~Empty() { stream.EmptyStream(); }
        } emptied{scratch_};
        scratch_.EmptyStream();
        scratch_.SetCapacity(stream.Capacity());
        stream.SetCurrentPosition(MessageHeaderSize);
        compression_->CompressStream(stream, scratch_, effective);
        // The stream is resized to the compressed length, whether shorter or longer than the
        // original, so WriteMessageHeader takes the right real size from it.
        stream.SetSize(MessageHeaderSize + scratch_.Size());
        std::memcpy(stream.Memory() + MessageHeaderSize, scratch_.Memory(),
                    static_cast<std::size_t>(scratch_.Size()));
    }
    // Refused as a failed send rather than framed with a size that wraps.
    if (PaddedMessageSize(stream.Size()) > MaxPaddedMessageSize) RaiseTransportError(SendFailed);
    stream.WriteMessageHeader();
    TORXFrameOptions options;
    options.Handshake = handshake_;
    options.EncryptedLink = encrypted_;
    if (EncryptedUnderRule(options, stream.RequestCode())) {
        // Encryption starts behind the header, because the receiver needs the sizes and the
        // request code in clear before it can decrypt.
        stream.SetCurrentPosition(MessageHeaderSize);
        stream.Encrypt(stream.PaddedSize() - MessageHeaderSize);
    }
}

// When called from Funnel, the original exception is still being handled, so RaiseCommsError can
// inspect it. Direct calls, such as the one for an incomplete send, have no such cause.
void TORXCommsManager::RaiseTransportError(const std::string& message) {
    RaiseCommsError(message);
    // A subclass that returns from RaiseCommsError still ends the transfer.
    throw EORXRuntimeError(message);
}

std::int32_t TORXCommsManager::TimeoutMs() const {
    // Widened before multiplying: 3000000 seconds would be 3000000000 ms, which is clamped to
    // 2147483647. Negative time-outs become 0.
    const std::int64_t ms = static_cast<std::int64_t>(receiveTimeout_) * 1000;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

void TORXCommsManager::SendMessage() {
    if (!attached_) return;
    TORXCommsMemoryStream& stream = *send_;
    // Ends the progress on every way out, including an exception from the socket or from a
    // progress handler.
    struct End {
        TORXProgress& progress;
        ~End() { progress.EndProgress(); }
    } ended{*sendProgress_};
    sendProgress_->BeginProgress();
    stream.SetCurrentPosition(0);
    const std::int32_t size = stream.Size();
    // Live() is checked again on each pass because the socket may close or be detached during the
    // transfer, for instance by a progress handler. A frame of 150000 bytes goes as 65536, 65536
    // and 18928.
    while (Live() && stream.Position() < size) {
        // Each chunk must leave within the time-out, however slowly the peer reads.
        const std::int32_t chunkEnd = stream.Position() + std::min(MessageChunkSize, size - stream.Position());
        // The clock restarts for each chunk, not for each partial send, so a chunk that leaves in
        // many small pieces still has one time-out in total.
        const std::uint32_t start = TORXEnvironment::CurrentTickCount();
        while (Live() && stream.Position() < chunkEnd) {
            const std::uint32_t spent =
                TORXEnvironment::ElapsedTicks(start, TORXEnvironment::CurrentTickCount());
            const std::int32_t limit = TimeoutMs();
            const std::int32_t left =
                spent >= static_cast<std::uint32_t>(limit) ? 0 : limit - static_cast<std::int32_t>(spent);
            Funnel([&] { socket_->Send(stream, chunkEnd - stream.Position(), left); });
        }
        sendProgress_->Record(stream.Position(), size);
    }
    // The loops also end quietly when the connection is no longer live; comparing the position
    // with the size turns that into a failed send.
    if (stream.Position() != size) RaiseTransportError(SendFailed);
    sendProgress_->CommsInfo().BytesDone = size;
}

// Makes one wait of at most the time-out. On false the caller must look at keepWaiting: still true
// means wait again, and ReceiveMessage does that in its loop.
bool TORXCommsManager::WaitForData(bool& keepWaiting) {
    bool readable = false;
    Funnel([&] { readable = socket_->WaitReadable(TimeoutMs()); });
    if (!readable) DoReceiveTimeout(keepWaiting);
    return readable;
}

// Returns without saying why it stopped, so callers compare the position with the end they asked
// for. The request is capped at end - Position(), so bytes of a following frame stay in the
// socket.
void TORXCommsManager::ReceiveUpTo(std::int32_t end, bool& keepWaiting) {
    TORXCommsMemoryStream& stream = *receive_;
    std::uint32_t start = TORXEnvironment::CurrentTickCount();
    while (Live() && keepWaiting && stream.Position() < end) {
        // What is already there is taken at once; only an empty buffer waits.
        bool wouldBlock = false;
        std::int32_t received = 0;
        Funnel([&] { received = socket_->Receive(stream, end - stream.Position(), &wouldBlock); });
        if (!wouldBlock) {
            if (received == 0) return;  // the peer closed
            continue;
        }
        // Arriving bytes don't restart the clock, so a peer that trickles data still uses up the
        // stretch's time. Once it is spent, the wait is made with 0 ms.
        const std::uint32_t spent =
            TORXEnvironment::ElapsedTicks(start, TORXEnvironment::CurrentTickCount());
        const std::int32_t limit = TimeoutMs();
        const std::int32_t left =
            spent >= static_cast<std::uint32_t>(limit) ? 0 : limit - static_cast<std::int32_t>(spent);
        bool readable = false;
        Funnel([&] { readable = socket_->WaitReadable(left); });
        if (!readable) {
            // A peer that stalls mid-message is asked about like a silent one.
            DoReceiveTimeout(keepWaiting);
            // The handler chose whether to go on; if it did, the peer gets a fresh full time-out.
            start = TORXEnvironment::CurrentTickCount();
        }
    }
}

void TORXCommsManager::ReceiveMessage(bool& keepWaiting) {
    if (!attached_) return;
    keepWaiting = true;
    TORXCommsMemoryStream& stream = *receive_;
    while (Live() && keepWaiting) {
        // A time-out that the handler tolerates comes back here for another wait; one it refuses
        // ends the loop.
        if (!WaitForData(keepWaiting)) continue;
        struct End {
            TORXProgress& progress;
            ~End() { progress.EndProgress(); }
        } ended{*receiveProgress_};
        // Progress begins once data is there, so the idle wait for a reply is not part of this
        // transfer's progress.
        receiveProgress_->BeginProgress();
        stream.Reset();  // size 32 (the buffer is kept); bytes are counted by the position
        // The header may arrive in fragments: it is complete at 32 bytes, at the
        // peer's end, or when the time-out handler gives up.
        ReceiveUpTo(MessageHeaderSize, keepWaiting);
        // Giving up is the handler's decision and not a transport failure, so the method returns
        // with the flag cleared and raises nothing.
        if (!keepWaiting) return;
        if (stream.Position() != MessageHeaderSize) RaiseTransportError(SignatureNotReceived);
        // Checked before any body byte is received, so a frame announcing more than
        // maxMessageSize_ is refused at this point.
        Funnel([&] { stream.ReadMessageHeader(maxMessageSize_); });
        const std::int32_t size = stream.PaddedSize();
        while (Live() && keepWaiting && stream.Position() < size) {
            const std::int32_t before = stream.Position();
            // The first stretch starts behind the header: for a 100000-byte frame the ends are 32
            // + 65536 = 65568 and then 100000.
            ReceiveUpTo(before + std::min(MessageChunkSize, size - before), keepWaiting);
            receiveProgress_->Record(stream.Position(), size);
            // A pass that brought nothing means the peer closed or the socket is no longer live;
            // leaving here lets the size check below raise the error.
            if (stream.Position() == before) break;
        }
        if (!keepWaiting) return;
        if (stream.Position() != size) RaiseTransportError(ReceiveFailed);
        receiveProgress_->CommsInfo().BytesDone = size;
        return;
    }
}

TORXCommsMemoryStream& TORXCommsManager::OpenReceivedMessage() {
    // Set before the steps that can fail, so CurrentStream() is the receive stream even when
    // opening raises.
    state_ = 1;
    TORXCommsMemoryStream& stream = *receive_;
    TORXFrameOptions options;
    options.Handshake = handshake_;
    options.EncryptedLink = encrypted_;
    options.MaxMessageSize = maxMessageSize_;
    Funnel([&] { UnwrapFrame(stream, options); });
    // Takes the sender's configured level, not the one used for this body: code 91 sets level 9
    // although the body was compressed at 1. The code has passed the header check, so the result
    // lies within 0 to 9.
    if (adoptLevel_) level_ = CodeSenderLevel(stream.CompressionCode());
    Funnel([&] { InflateFrame(stream, options, *compression_, scratch_); });
    return stream;
}

// There is one slot, so a second save before the restore overwrites the first and nested saves
// don't stack.
void TORXCommsManager::SaveCurrentStream() {
    save_->AssignMessage(CurrentStream());
    savedState_ = state_;
}

void TORXCommsManager::RestoreCurrentStream() {
    // The state has to come back first, because CurrentStream() on the next line uses it to pick
    // the stream that receives the saved message.
    state_ = savedState_;
    CurrentStream().AssignMessage(*save_);
}

}  // namespace halvo
