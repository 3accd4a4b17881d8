// Byte layouts of the table files and of the table journal: every offset and
// size is named once here and shared by the code, the tests and the fuzz
// target. engine/storage/README.md shows the same layouts as tables.
#pragma once

#include <cstdint>

namespace halvo::tablefile {

// The four kinds of table file, in the order the journal records them.
enum TORXTableFileKind : std::int32_t {
    tfkRows = 0,
    tfkIndex = 1,
    tfkBlob = 2,
    tfkPublish = 3,
};
constexpr std::int32_t kFileKindCount = 4;

// Common header, little-endian, at offset 0 of every table file.
constexpr std::int32_t kStructureChecksumOffset = 0;  // UInt32
constexpr std::int32_t kSignatureOffset = 4;          // 16 bytes, MD5
constexpr std::int32_t kCharacterSetOffset = 20;      // Int32, always 0
constexpr std::int32_t kEncryptedOffset = 24;         // Boolean
constexpr std::int32_t kPasswordDigestOffset = 25;    // 16 bytes, zeros unless encrypted
constexpr std::int32_t kChangeCounterOffset = 41;     // Int32
constexpr std::int32_t kFreeListHeadOffset = 45;      // Int32
constexpr std::int32_t kBlockCounterOffset = 49;      // Int32
constexpr std::int32_t kWriteInProgressOffset = 53;   // Boolean
constexpr std::int32_t kCommonHeaderSize = 54;
constexpr std::int32_t kDigestSize = 16;
static_assert(kSignatureOffset + kDigestSize == kCharacterSetOffset);
static_assert(kPasswordDigestOffset + kDigestSize == kChangeCounterOffset);
static_assert(kWriteInProgressOffset + 1 == kCommonHeaderSize);

// Header sizes of the kinds: the row file adds 21 bytes and 4 per column, the
// index file 20 per index; both round up to a multiple of 8 so that the
// header encrypts without a plain tail.
constexpr std::int32_t kHeaderAlignment = 8;
constexpr std::int32_t RoundUpTo(std::int32_t value, std::int32_t step) {
    return (value + step - 1) / step * step;
}
constexpr std::int32_t RowHeaderSize(std::int32_t columnCount) {
    return RoundUpTo(kCommonHeaderSize + 21 + 4 * columnCount, kHeaderAlignment);
}
constexpr std::int32_t IndexHeaderSize(std::int32_t indexCount) {
    return RoundUpTo(kCommonHeaderSize + 20 * indexCount, kHeaderAlignment);
}
constexpr std::int32_t kBlobHeaderSize = 56;
constexpr std::int32_t kPublishHeaderSize = 56;
static_assert(RowHeaderSize(2) == 88);  // "__RowID" and one Integer column

// Data offsets (where block 1 starts).
constexpr std::int32_t kRowDataOffset = 16'384;
constexpr std::int32_t kIndexDataOffset = 8'192;
constexpr std::int32_t kBlobDataOffset = 4'096;
constexpr std::int32_t kPublishDataOffset = 16'384;
constexpr std::int32_t kSystemDataOffset = 1'024;
constexpr std::int32_t DataOffsetOf(TORXTableFileKind kind, bool systemTable) {
    if (systemTable) return kSystemDataOffset;
    switch (kind) {
        case tfkRows: return kRowDataOffset;
        case tfkIndex: return kIndexDataOffset;
        case tfkBlob: return kBlobDataOffset;
        case tfkPublish: return kPublishDataOffset;
    }
    return kRowDataOffset;
}
constexpr std::int64_t BlockOffset(std::int32_t dataOffset, std::int32_t blockSize, std::int32_t block) {
    return dataOffset + static_cast<std::int64_t>(block - 1) * blockSize;
}

// Every block starts with its Int32 next-block field.
constexpr std::int32_t kBlockHeaderSize = 4;

// The largest block counter: a file whose counter reached it is full.
constexpr std::int32_t kMaxBlockCounter = 2'147'483'647;

// Cache: dirty runs stop once they hold this many bytes (so a run reaches at
// most this + one block); the dirty list grows in steps of 128.
constexpr std::int32_t kMaxRunBytes = 1'048'576;
constexpr std::int32_t kDirtyListStep = 128;
// The flush buffer a table file keeps between flushes at most (a larger one
// made for a long run is freed).
constexpr std::int32_t kKeptFlushBytes = 262'144;

// Backup streams: chunks of at most this many input bytes.
constexpr std::int32_t kBackupChunkSize = 65'536;

// Working flags of the catalog table read by the files.
constexpr std::int32_t kWorkingVerifying = 4;       // verification: WIP and bad counters are repaired
constexpr std::int32_t kWorkingIgnoreStructure = 8; // structure checksum not compared
// Open-mode flags of the catalog table.
constexpr std::int32_t kOpenExclusive = 2;
constexpr std::int32_t kOpenTolerateShortReads = 16;

// Update modes of a file manager.
constexpr std::uint8_t kModeShared = 0;
constexpr std::uint8_t kModeExclusive = 1;
constexpr std::uint8_t kModeUpdating = 2;

}  // namespace halvo::tablefile

namespace halvo::tablejournal {

// The journal's header (offset 0) and records (from kHeaderSize on). All
// integers little-endian. The CRC-32 (zlib's) runs over the scope's salt
// (4 bytes, little-endian) and then the bytes named.
constexpr std::uint32_t kMagic = 0x4E4A5448u;  // "HTJN"
constexpr std::int32_t kVersion = 1;
constexpr std::int32_t kMagicOffset = 0;            // UInt32
constexpr std::int32_t kVersionOffset = 4;          // Int32
constexpr std::int32_t kSaltOffset = 8;             // UInt32
constexpr std::int32_t kChecksumOffset = 12;        // UInt32: the table's structure checksum
constexpr std::int32_t kSuperNameLengthOffset = 16; // Int32, 0 to kMaxSuperName
constexpr std::int32_t kSuperNameOffset = 20;       // the name's bytes, zero padded
constexpr std::int32_t kMaxSuperName = 255;
constexpr std::int32_t kFilesOffset = kSuperNameOffset + kMaxSuperName;  // 275
// Per file kind: state Byte, size at scope start Int64, block counter Int32.
constexpr std::int32_t kFileEntrySize = 13;
constexpr std::int32_t kHeaderCrcOffset = kFilesOffset + 4 * kFileEntrySize;  // 327, CRC over 0..326
constexpr std::int32_t kHeaderSize = kHeaderCrcOffset + 4;                    // 331
static_assert(kHeaderSize == 331);

// File states of the header.
constexpr std::uint8_t kFileUntouched = 0;  // not part of the scope
constexpr std::uint8_t kFilePresent = 1;    // cut back to its recorded size
constexpr std::uint8_t kFileAbsent = 2;     // created in the scope: deleted

// Record: kind Byte, offset Int64, length Int32, the bytes, then the CRC over
// the 13 record-header bytes and the bytes.
constexpr std::int32_t kRecordKindOffset = 0;
constexpr std::int32_t kRecordFileOffset = 1;
constexpr std::int32_t kRecordLengthOffset = 9;
constexpr std::int32_t kRecordHeaderSize = 13;
constexpr std::int32_t kRecordCrcSize = 4;
// The commit record: kind 255, offset 0, and per file kind the Int64 size a
// reset file is cut to (-1: no cut).
constexpr std::uint8_t kCommitKind = 255;
constexpr std::int32_t kCommitLength = 8 * 4;
// The awaiting record of an in-place maintenance pass whose files are
// written and whose catalog commit is pending: kind 254, offset 0, UInt32
// target structure checksum, then per file kind the Int64 cut as in the
// commit record. Records may follow it.
constexpr std::uint8_t kAwaitKind = 254;
constexpr std::int32_t kAwaitLength = 4 + 8 * 4;
// The swap record, the only record of its journal: kind 253, offset 0,
// UInt32 target structure checksum, Byte entry count, then per entry Byte
// file kind, Byte table file present, Byte name length and the table file's
// bare name, Byte name length and the working file's bare name (length 0:
// none).
constexpr std::uint8_t kSwapKind = 253;
// No before-image is larger than this (a block or a header).
constexpr std::int32_t kMaxRecordLength = 16 * 1024 * 1024;

}  // namespace halvo::tablejournal
