// The backup file's header block: writing, and reading with every number
// checked against the bytes that are there.
#include "orxbackupheader.h"

#include <cstring>

#include "orxblockreader.h"

namespace halvo {

namespace {

// An entry takes at least an empty name, the checksum and two Int64.
constexpr std::size_t kMinEntryBytes = 4 + 4 + 8 + 8;

}  // namespace

// Writes the header as a block of bytes and decodes it again. WriteBlock and ReadBackupHeader go
// through the fields in the same order, so a change to one needs the same change in the other.
// BackupHeaderLengthFits needs only the length and the file size, so it can be asked before the
// block is read.
void TORXBackupHeader::WriteBlock(TORXMemoryStream& stream) const {
    TORXBytes signature = Signature;
    // The block has exactly 16 bytes for the signature: a shorter one is filled up with zeros, a
    // longer one cut, both on the copy.
    signature.resize(16, 0);
    stream.WriteFromBuffer(signature.data(), 16);
    stream.WriteString(Description);
    stream.WriteString(DatabaseName);
    stream.WriteString(DatabasePath);
    stream.WriteInt64(BackupTime);
    stream.WriteString(User);
    stream.WriteInt32(Compression);
    stream.WriteBoolean(CatalogIncluded);
    stream.WriteInt32(static_cast<std::int32_t>(Catalog.size()));
    if (!Catalog.empty()) stream.WriteFromBuffer(Catalog.data(), static_cast<std::int32_t>(Catalog.size()));
    stream.WriteInt32(static_cast<std::int32_t>(Tables.size()));
    for (const TORXBackupTableEntry& table : Tables) {
        stream.WriteString(table.Name);
        stream.WriteUInt32(table.Checksum);
        stream.WriteInt64(table.Position);
        stream.WriteInt64(table.Size);
    }
}

bool BackupHeaderLengthFits(std::int32_t length, std::int64_t fileSize) {
    // The 4 bytes are the length field itself: a file of 100 bytes holds a block of at most 96.
    // The minimum of 57 also rules out negative lengths.
    return length >= kMinBackupHeaderBlock && static_cast<std::int64_t>(length) <= fileSize - 4;
}

TORXBytes BackupHeaderSignature(const std::uint8_t* block, std::size_t size) {
    return TORXBytes(block, block + (size < 16 ? size : 16));
}

bool ReadBackupHeader(const std::uint8_t* block, std::size_t size, std::int64_t fileSize, TORXBackupHeader& header) {
    TORXBlockReader in(block, size);
    header.Signature.assign(16, 0);
    if (!in.Bytes(header.Signature.data(), 16)) return false;
    if (!in.Text(header.Description) || !in.Text(header.DatabaseName) || !in.Text(header.DatabasePath)) return false;
    if (!in.Fixed(header.BackupTime) || !in.Text(header.User) || !in.Fixed(header.Compression)) return false;
    std::uint8_t included = 0;
    if (!in.Fixed(included)) return false;
    header.CatalogIncluded = included != 0;
    std::int32_t catalogSize = 0;
    // Checked against the bytes left before the resize below allocates.
    if (!in.Count(catalogSize, 1)) return false;
    header.Catalog.resize(static_cast<std::size_t>(catalogSize));
    if (!in.Bytes(header.Catalog.data(), header.Catalog.size())) return false;
    std::int32_t count = 0;
    // An entry takes at least 24 bytes, so with 100 bytes left a count of 4 passes and 5 fails;
    // this bounds the reserve below.
    if (!in.Count(count, kMinEntryBytes)) return false;
    // The sections lie after the header and within the file.
    const std::int64_t firstSection = 4 + static_cast<std::int64_t>(size);
    header.Tables.clear();
    header.Tables.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        TORXBackupTableEntry entry;
        if (!in.Text(entry.Name) || !in.Fixed(entry.Checksum) || !in.Fixed(entry.Position) || !in.Fixed(entry.Size))
            return false;
        if (entry.Size < 0) return false;
        // With a block of 200 bytes no section can start before 204. An empty entry has nothing to
        // read, so its position is not looked at.
        if (entry.Size > 0 && (entry.Position < firstSection || entry.Position >= fileSize)) return false;
        header.Tables.push_back(std::move(entry));
    }
    return true;
}

}  // namespace halvo
