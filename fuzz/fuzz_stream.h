// Moving fuzz input into and out of the engine's memory streams, for the
// targets that load a record from bytes and require that what they save loads
// again as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orxcommon_stream.h"

namespace halvo::fuzz {

// Replaces the stream's contents with the bytes and rewinds it.
inline void Fill(TORXMemoryStream& stream, const std::string& bytes) {
    stream.EmptyStream();
    if (!bytes.empty())
        stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.Seek(soFromBeginning, 0);
}

// The whole contents of the stream.
inline std::string BytesOf(const TORXMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<std::size_t>(stream.Size()));
}

}  // namespace halvo::fuzz
