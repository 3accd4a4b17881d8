// Frames built by hand for the comms and server tests, and the table of
// malformed frames every receiver must refuse: each row with the message
// its refusal carries (or that message's start for engine errors).
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "orxcommsmgr.h"

namespace halvo::testing {

// Builds byte strings that break the frame layout in one chosen place each. RawFrame lays a
// digest, four Int32 fields and a body end to end without checking them against each other, so a
// row can claim lengths its body does not have. Body and Deflate supply the bodies, Prefix cuts a
// finished frame short as a closing peer would, and BadFrames pairs the results with the expected
// messages. The default digest comes from one settings object, built on first use and shared by
// every caller.
inline const TORXEngineManagerSettings& Defaults() {
    static const TORXEngineManagerSettings settings;
    return settings;
}

// Half text-like runs, half noise: compresses, but not to nothing.
inline TORXBytes Body(std::size_t size, std::uint32_t seed = 1) {
    TORXBytes bytes(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // The generator steps on every byte, also in the text runs, so a noise byte depends only
        // on the seed and its index. Bytes 0 to 63 are letters whatever the seed: Body(8) is
        // "abcdefgh".
        x = x * 1103515245u + 12345u;
        bytes[i] = (i / 64) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 23)
                                     : static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// A frame built by hand: header fields as given, then the body.
inline TORXBytes RawFrame(std::int32_t padded, std::int32_t real, std::int32_t code, std::int32_t request,
                   const TORXBytes& body, const TORXBytes& digest = Defaults().SignatureDigest().Digest()) {
    TORXBytes frame(digest);
    // Each field goes out low byte first: 40 becomes 28 00 00 00 in hex, and -1 four FF bytes.
    // With a digest of 16 bytes the header is 32 bytes long.
    for (std::int32_t v : {padded, real, code, request})
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

inline TORXBytes Deflate(const TORXBytes& data) {
    // compressBound gives the worst case, so the output fits; compress2 then replaces size with
    // the bytes really written, and the resize below drops the rest.
    uLongf size = compressBound(data.size());
    TORXBytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), 6);
    out.resize(size);
    return out;
}

struct BadFrame {
    const char* name;
    TORXBytes bytes;
    const char* text;  // the message, or its start for engine errors
};

inline TORXBytes Prefix(TORXBytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

inline std::vector<BadFrame> BadFrames() {
    const TORXBytes body8 = Body(8);
    TORXBytes unknown(16, 0x5A);
    TORXBytes notZlib(16, 0x33);
    const TORXBytes bomb = Deflate(TORXBytes(200000, 0));
    TORXBytes bombPadded = bomb;
    // The zeros bring the body up to the padded length the frame declares, while its real length
    // still ends at the compressed data.
    bombPadded.resize(PaddedMessageSize(32 + bomb.size()) - 32, 0);
    const char* size = "The stream size received is invalid";
    const char* code = "HalvoDB Error #1201 An error occurred while uncompressing data (Invalid compression code)";
    // A row should break one rule and keep those checked before it, or another message comes back.
    // 2147483616 is a multiple of 8, but 32 more would pass the Int32 range. The unknown digest
    // row declares 1 MiB and sends no body, so the signature must be refused first. 43 bytes are
    // the header and 11 of 16 body bytes.
    return {
        {"eof after 20 header bytes", Prefix(RawFrame(40, 40, 0, 0, body8), 20),
         "The stream signature was not received"},
        {"unknown digest", RawFrame(1 << 20, 1 << 20, 0, 0, {}, unknown),
         "The stream signature received is invalid"},
        {"padded 31", RawFrame(31, 31, 0, 0, {}), size},
        {"padded 2147483616", RawFrame(2147483616, 2147483616, 0, 0, {}), size},
        {"padded not a multiple of 8", RawFrame(44, 44, 0, 0, TORXBytes(12, 1)), size},
        {"padded over the limit", RawFrame(65544, 65540, 0, 0, {}), size},
        {"real below 32", RawFrame(32, 31, 0, 0, {}), size},
        {"real above padded", RawFrame(40, 41, 0, 0, body8), size},
        {"real 8 under padded", RawFrame(48, 40, 0, 0, Body(16)), size},
        {"code 7 on a body that is not zlib", RawFrame(48, 48, 7, 0, notZlib),
         "HalvoDB Error #1201 An error occurred while uncompressing data ("},
        {"code 12", RawFrame(40, 40, 12, 0, body8), code},
        {"code 99", RawFrame(40, 40, 99, 0, body8), code},
        {"code -1", RawFrame(40, 40, -1, 0, body8), code},
        {"inflating past the limit",
         RawFrame(static_cast<std::int32_t>(32 + bombPadded.size()),
                  static_cast<std::int32_t>(32 + bomb.size()), 6, 0, bombPadded),
         "HalvoDB Error #1201 An error occurred while uncompressing data (The uncompressed data is larger than allowed)"},
        {"peer closing mid-body", Prefix(RawFrame(48, 48, 0, 0, Body(16)), 43),
         "There was an error while receiving the stream"},
    };
}

}  // namespace halvo::testing
