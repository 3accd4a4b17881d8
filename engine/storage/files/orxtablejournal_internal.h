// Byte and file helpers shared by the table journal's units: the scope's
// writing (orxtablejournal.cpp), its recovery (orxtablejournal_recover.cpp)
// and the maintenance file swap (orxtablejournal_swap.cpp).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "orxstring_collate.h"
#include "orxtablejournal.h"
#include "osfile.h"

namespace halvo::tablejournal_io {

constexpr std::int32_t kWarningCategory = 1;

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI64(std::uint8_t* p, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline std::int64_t GetI64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// CRC-32 over the salt, then the bytes (journal J2: stale records never pass).
inline std::uint32_t SaltedCrc(std::uint32_t salt, const std::uint8_t* a, std::size_t na, const std::uint8_t* b = nullptr,
                        std::size_t nb = 0) {
    std::uint8_t s[4];
    PutU32(s, salt);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, s, 4);
    crc = crc32(crc, a, static_cast<uInt>(na));
    if (b && nb) crc = crc32(crc, b, static_cast<uInt>(nb));
    return static_cast<std::uint32_t>(crc);
}

inline bool IsOsFileManager(TORXFileManager& files) { return !files.IsInMemory(); }

inline void SyncFolderOf(TORXFileManager& files, const std::string& path) {
    if (!IsOsFileManager(files)) return;
    if (const int rc = platform::SyncParentFolder(platform::ToOsPath(path)); rc != 0)
        files.RaiseTextError(FormatEngineMessage("Cannot flush the folder of the file %s", {path}));
}

// Reads exactly count bytes at the offset; false when fewer come.
inline bool ReadAt(TORXFileStream& stream, std::int64_t offset, void* dest, std::int32_t count) {
    TORXFileSectionGuard guard(stream);
    return stream.Seek(0, offset) == offset && stream.ReadIntoBuffer(dest, count) == count;
}
inline bool WriteAt(TORXFileStream& stream, std::int64_t offset, const void* source, std::int32_t count) {
    TORXFileSectionGuard guard(stream);
    return stream.Seek(0, offset) == offset && stream.WriteFromBuffer(source, count) == count;
}

}  // namespace halvo::tablejournal_io
