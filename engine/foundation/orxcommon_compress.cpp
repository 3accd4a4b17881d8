// zlib deflate and inflate between memory streams and engine streams, in
// pieces of StreamChunkSize output bytes so that a large stream never needs
// a second whole-size buffer.
#include "orxcommon_compress.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "orxstring_collate.h"

namespace halvo {

namespace {

constexpr std::int64_t MemoryStreamLimit = std::numeric_limits<std::int32_t>::max();

// zlib's own text for a failure: the stream's message when it set one, else
// the text of the return code.
const char* ZlibMessage(const z_stream& z, int rc) {
    return z.msg != nullptr ? z.msg : zError(rc);
}

// Writes the bytes a zlib call produced into the target; a short write is a
// failure of the target, reported with the caller's error.
void WriteOut(TORXStream& target, const std::vector<std::uint8_t>& chunk, std::size_t count,
              bool compressing) {
    if (count == 0) return;
    const auto written = target.WriteFromBuffer(chunk.data(), static_cast<std::int32_t>(count));
    if (written != static_cast<std::int32_t>(count)) {
        if (compressing) TORXCompressionManager::RaiseCompressError("The target stream is full");
        TORXCompressionManager::RaiseUncompressError("The target stream is full");
    }
}

// Frees the zlib state on every path.
struct DeflateGuard {
    z_stream* z;
    ~DeflateGuard() { deflateEnd(z); }
};
struct InflateGuard {
    z_stream* z;
    ~InflateGuard() { inflateEnd(z); }
};

}  // namespace

void TORXCompressionManager::RaiseCompressError(const char* detail) {
    RaiseEngineError(errc::Compress, FormatEngineMessage(
        "An error occurred while compressing data (%s)", {detail}));
}

void TORXCompressionManager::RaiseUncompressError(const char* detail) {
    RaiseEngineError(errc::Uncompress, FormatEngineMessage(
        "An error occurred while uncompressing data (%s)", {detail}));
}

void TORXCompressionManager::SetCompressionLevel(std::int32_t level) {
    if (level < 0 || level > MaxCompressionLevel) RaiseCompressError("Invalid compression level");
    level_ = level;
}

std::int64_t TORXCompressionManager::CompressStream(TORXMemoryStream& source, TORXStream& target) {
    return CompressStream(source, target, level_);
}

std::int64_t TORXCompressionManager::CompressStream(TORXMemoryStream& source, TORXStream& target,
                                                    std::int32_t level) {
    if (level < 0 || level > MaxCompressionLevel) RaiseCompressError("Invalid compression level");
    z_stream z{};
    int rc = deflateInit(&z, level);
    if (rc != Z_OK) RaiseCompressError(ZlibMessage(z, rc));
    DeflateGuard guard{&z};

    const std::int32_t available = source.GetRemaining();
    z.next_in = available > 0 ? source.Memory() + source.Position() : nullptr;
    z.avail_in = static_cast<uInt>(available);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(StreamChunkSize));
    std::int64_t total = 0;
    do {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = deflate(&z, Z_FINISH);
        if (rc == Z_STREAM_ERROR) RaiseCompressError(ZlibMessage(z, rc));
        const std::size_t produced = chunk.size() - z.avail_out;
        WriteOut(target, chunk, produced, true);
        total += static_cast<std::int64_t>(produced);
    } while (rc != Z_STREAM_END);
    if (available > 0) source.Seek(soFromCurrent, available);
    return total;
}

std::int64_t TORXCompressionManager::DecompressStream(TORXMemoryStream& source, TORXStream& target,
                                                      std::int64_t maxOutput) {
    if (maxOutput <= 0 || maxOutput > MemoryStreamLimit) maxOutput = MemoryStreamLimit;
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) RaiseUncompressError(ZlibMessage(z, rc));
    InflateGuard guard{&z};

    const std::int32_t available = source.GetRemaining();
    z.next_in = available > 0 ? source.Memory() + source.Position() : nullptr;
    z.avail_in = static_cast<uInt>(available);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(StreamChunkSize));
    std::int64_t total = 0;
    for (;;) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            RaiseUncompressError(ZlibMessage(z, rc));
        const std::size_t produced = chunk.size() - z.avail_out;
        if (total + static_cast<std::int64_t>(produced) > maxOutput)
            RaiseUncompressError("The uncompressed data is larger than allowed");
        WriteOut(target, chunk, produced, false);
        total += static_cast<std::int64_t>(produced);
        if (rc == Z_STREAM_END) break;
        // No progress with output room left: the input ended inside the stream.
        if (produced == 0 && z.avail_out != 0) RaiseUncompressError(zError(Z_BUF_ERROR));
    }
    source.Seek(soFromCurrent, available - static_cast<std::int32_t>(z.avail_in));
    return total;
}

}  // namespace halvo
