// Fuzz target of the remote session's reply decoders. The first input byte
// chooses the decoder (modulo 4: connect reply, error reply, checked count,
// image-table number; for error replies bit 2 plays a server before 1.09 and
// bit 3 a 501 on an encrypted link; for counts the high bits the element
// size); the rest is the reply body. Nothing read may come from
// beyond the body: texts are at most the body long, and a checked count's
// elements fit in the bytes left after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "orxremote.h"

using namespace halvo;
using halvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    TORXMemoryStream in;
    if (size > 1) in.WriteFromBuffer(data + 1, static_cast<std::int32_t>(size - 1));
    in.SetCurrentPosition(0);
    const std::size_t body = size - 1;
    switch (choice % 4) {
        case 0: {
            const TORXConnectReply reply = ReadConnectReply(in);
            Require(reply.ProductCode.size() <= body, "a product code longer than the reply");
            break;
        }
        case 1: {
            const std::int64_t version = (choice & 4) != 0 ? 10800 : 20500;
            const std::int32_t code = (choice & 8) != 0 ? 501 : 1101;
            const EORXException error = ReadErrorReply(code, in, version, (choice & 8) != 0);
            Require(error.ErrorCode() == code, "an error reply that changed its code");
            Require((choice & 8) != 0 || error.ErrorMessage().size() <= body, "a message longer than the reply");
            Require(version >= 10900 || (error.ErrorLine() == 0 && error.ErrorColumn() == 0),
                    "a position from a server that sends none");
            break;
        }
        case 2: {
            const std::int32_t elementSize = 1 + choice / 16;
            const std::int32_t count = ReadCheckedCount(in, elementSize);
            Require(count < 0 || static_cast<std::int64_t>(count) * elementSize <= in.GetRemaining(),
                    "a count whose elements do not fit in the reply");
            break;
        }
        default: {
            const std::string text = in.ReadString();
            std::int32_t number = 0;
            if (ParseImageTableNumber(text, number))
                Require(!text.empty() && (std::to_string(number) == text || text.front() == '+' || text.front() == '0' ||
                            text.rfind("-0", 0) == 0),
                        "a number that is not the text's", text, std::to_string(number));
            break;
        }
    }
    return 0;
}
