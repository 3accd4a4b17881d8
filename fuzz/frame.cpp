// Fuzz target of the message frame decoder. The first input byte chooses how
// the frame is opened (bit 0: inside the connect handshake, bit 1: on an
// encrypted link, bit 2: with the server's limit before login); the rest is
// the frame as received. A frame that opens must frame again, with the
// sender's level and the same options, into a frame that opens to the same
// body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "orxcommsmgr.h"

using namespace halvo;
using halvo::fuzz::Require;

namespace {

// A manager that only frames; nothing is ever sent or received.
class FramingManager : public TORXCommsManager {
public:
    explicit FramingManager(const TORXEngineManagerSettings& digests)
        : TORXCommsManager(nullptr, &compression_, &digests) {}
    void DoReceiveTimeout(bool& keepWaiting) override { keepWaiting = false; }
    void DoSendProgress(std::int64_t, std::int32_t) override {}
    void DoReceiveProgress(std::int64_t, std::int32_t) override {}
    void RaiseCommsError(const std::string& message) override { throw EORXRuntimeError(message); }

private:
    TORXCompressionManager compression_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TORXEngineManagerSettings digests;
    if (size == 0) return 0;
    TORXFrameOptions options;
    options.Handshake = (data[0] & 1) != 0;
    options.EncryptedLink = (data[0] & 2) != 0;
    if (data[0] & 4) options.MaxMessageSize = LoginMaxMessageSize;
    TORXBytes body;
    std::int32_t code = 0, request = 0;
    try {
        TORXCommsMemoryStream frame(digests);
        frame.Reset();
        frame.SetSize(static_cast<std::int64_t>(size - 1));
        if (size > 1) std::memcpy(frame.Memory(), data + 1, size - 1);
        TORXCompressionManager compression;
        TORXMemoryStream scratch;
        DecodeFrame(frame, options, compression, scratch);
        body.assign(frame.Memory() + MessageHeaderSize, frame.Memory() + frame.Size());
        code = frame.CompressionCode();
        request = frame.RequestCode();
    } catch (const EORXRuntimeError&) {
        return 0;  // refused as a transport failure
    } catch (const EORXException&) {
        return 0;  // refused as a body that does not inflate
    }
    FramingManager sender(digests);
    sender.SetHandshake(options.Handshake);
    sender.SetEncryptedLink(options.EncryptedLink);
    sender.SetCompressionLevel(CodeSenderLevel(code));
    sender.BeginMessage(request);
    sender.CurrentStream().WriteFromBuffer(body.data(), static_cast<std::int32_t>(body.size()));
    sender.FinishMessage();
    TORXCommsMemoryStream& again = sender.SendStream();
    const TORXBytes reopened = DecodeFrame(again.Memory(), static_cast<std::size_t>(again.Size()),
                                           digests, TORXFrameOptions{options.Handshake,
                                                                     options.EncryptedLink,
                                                                     DefaultMaxMessageSize});
    Require(reopened == body, "a decoded frame framed again does not decode to the same body");
    return 0;
}
