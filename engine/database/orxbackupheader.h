// The header of a backup file: what BACKUP DATABASE writes at its start and
// RESTORE DATABASE reads back before it touches anything.
//
// File (little-endian; a string is an Int32 length and its characters):
//   Int32 H, the length of the header block that follows;
//   the header block: signature digest (16 bytes), description, database
//     name, database path, backup time (Int64), user, compression (Int32),
//     catalog included (Boolean byte), catalog size (Int32), the catalog's
//     stream form (that many bytes), table count (Int32), and per table in
//     ascending table ID: name, structure checksum (UInt32), section
//     position (Int64, absolute), recorded size (Int64);
//   the table sections at the positions the header gives.
//
// The header block is written twice: first with every section position 0,
// then, once the sections are written, with their positions. Both passes
// have the same length (the catalog bytes are those of the first pass), so
// the second never reaches into the first section.
//
// Reading trusts no number of the file: H must lie within the file, each
// length and count within the bytes of the block that remain, and each
// section position between the end of the header and the end of the file,
// before anything is allocated or read for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"

namespace halvo {

struct TORXBackupTableEntry {
    std::string Name;
    std::uint32_t Checksum = 0;
    std::int64_t Position = 0;
    std::int64_t Size = 0;
};

struct TORXBackupHeader {
    TORXBytes Signature;  // 16 bytes
    std::string Description;
    std::string DatabaseName;
    std::string DatabasePath;
    std::int64_t BackupTime = 0;
    std::string User;
    std::int32_t Compression = 0;
    bool CatalogIncluded = false;
    std::string Catalog;  // the catalog's stream form; empty without one
    std::vector<TORXBackupTableEntry> Tables;

    // The header block (without H) at the stream's position.
    void WriteBlock(TORXMemoryStream& stream) const;
};

// The smallest header block: the signature, five empty strings' lengths, the
// time, compression, flag, catalog size and table count.
inline constexpr std::int32_t kMinBackupHeaderBlock = 16 + 4 * 4 + 8 + 4 + 4 + 1 + 4 + 4;

// Whether the file's first four bytes (H) can be a header's length in a file
// of that size.
bool BackupHeaderLengthFits(std::int32_t length, std::int64_t fileSize);
// The signature at the block's start, or fewer bytes when the block is short.
TORXBytes BackupHeaderSignature(const std::uint8_t* block, std::size_t size);
// Decodes the block (the H bytes after the file's first four) of a file of
// fileSize bytes. False, with the header partly filled, when any length,
// count or position does not fit.
bool ReadBackupHeader(const std::uint8_t* block, std::size_t size, std::int64_t fileSize, TORXBackupHeader& header);

}  // namespace halvo
