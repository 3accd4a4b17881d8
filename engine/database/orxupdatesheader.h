// The header of an update file: what SAVE UPDATES writes at its start and
// LOAD UPDATES reads back before it applies anything.
//
// File (little-endian; a string is an Int32 length and its characters):
//
//   | Offset | Size | Field                                                |
//   |--------|------|------------------------------------------------------|
//   | 0      | 4    | Int32 H: the length of the header block              |
//   | 4      | H    | header block (below)                                 |
//   | 4+H    | rest | one section per table entry, at the given positions  |
//
// Header block: signature digest (16 bytes), description, database name,
// database path (empty for a system database), time (Int64: the local time
// the save began, then the timestamp of the last record written), user,
// compression (Int32), table count (Int32), and per table in ascending
// table ID: name, section position (Int64, absolute), section size (Int64).
// A section is the table's update records, each Int32 length L + L bytes
// (orxtablemgr_updates.cpp). The block is written twice, the second time
// with the final positions, sizes and time: both have the same length.
//
// Reading trusts no number of the file: H must lie within the file, each
// length and count within the bytes of the block that remain, and each
// section between the end of the header and the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"

namespace halvo {

struct TORXUpdatesTableEntry {
    std::string Name;
    std::int64_t Position = 0;
    std::int64_t Size = 0;
};

struct TORXUpdatesHeader {
    TORXBytes Signature;  // 16 bytes
    std::string Description;
    std::string DatabaseName;
    std::string DatabasePath;
    std::int64_t Time = 0;
    std::string User;
    std::int32_t Compression = 0;
    std::vector<TORXUpdatesTableEntry> Tables;

    // The header block (without H) at the stream's position.
    void WriteBlock(TORXMemoryStream& stream) const;
};

// The smallest header block: the signature, four empty strings' lengths,
// the time, the compression and the table count.
inline constexpr std::int32_t kMinUpdatesHeaderBlock = 16 + 4 * 4 + 8 + 4 + 4;

// Whether H can be a header's length in a file of that size.
bool UpdatesHeaderLengthFits(std::int32_t length, std::int64_t fileSize);
// Decodes the block (the H bytes after the file's first four) of a file of
// fileSize bytes. False when any length, count, position or size does not
// fit.
bool ReadUpdatesHeader(const std::uint8_t* block, std::size_t size, std::int64_t fileSize, TORXUpdatesHeader& header);

}  // namespace halvo
