// The engine's zlib compressor: one compression level (0 to 9, 6 at
// creation) and the two stream operations that compress a memory stream's
// bytes into one standard zlib stream (RFC 1950 header and Adler-32 trailer)
// and inflate one back. Message bodies, BLOB data, backup and update files
// use it. One manager serves one connection or one caller at a time; it
// keeps no zlib state between calls.
#pragma once

#include <cstdint>

#include "orxcommon_stream.h"

namespace halvo {

constexpr std::int32_t DefaultCompressionLevel = 6;
constexpr std::int32_t MaxCompressionLevel = 9;

class TORXCompressionManager {
public:
    TORXCompressionManager() = default;
    virtual ~TORXCompressionManager() = default;

    std::int32_t CompressionLevel() const { return level_; }
    // 0 (stored, no compression) to 9 (smallest); any other value raises
    // 1200 "An error occurred while compressing data (Invalid compression
    // level)" and keeps the level.
    void SetCompressionLevel(std::int32_t level);

    // Appends to the target, at its position, one zlib stream of the source's
    // bytes from its position to its end, at the manager's level or at the
    // level given; the source's position moves to its end. Gives the number
    // of bytes written. A zlib failure raises 1200 with zlib's message; the
    // target then holds a partial stream that the caller discards.
    std::int64_t CompressStream(TORXMemoryStream& source, TORXStream& target);
    std::int64_t CompressStream(TORXMemoryStream& source, TORXStream& target,
                                std::int32_t level);

    // Inflates one zlib stream that starts at the source's position into the
    // target at its position; the source's position moves past the stream's
    // last byte (bytes after it stay unread). Gives the number of bytes
    // written. Damaged, truncated or non-zlib data raises 1201 with zlib's
    // message, and so does output beyond maxOutput bytes (0 = a memory
    // stream's limit of 2,147,483,647), so a small input cannot make the
    // target grow without bound.
    std::int64_t DecompressStream(TORXMemoryStream& source, TORXStream& target,
                                  std::int64_t maxOutput = 0);

    [[noreturn]] static void RaiseCompressError(const char* detail);
    [[noreturn]] static void RaiseUncompressError(const char* detail);

private:
    std::int32_t level_ = DefaultCompressionLevel;
};

}  // namespace halvo
