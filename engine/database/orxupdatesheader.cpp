// The update file's header block: writing, and reading with every number
// checked against the bytes that are there.
#include "orxupdatesheader.h"

#include "orxblockreader.h"

namespace halvo {

namespace {

// An entry takes at least an empty name and two Int64.
constexpr std::size_t kMinEntryBytes = 4 + 8 + 8;

}  // namespace

void TORXUpdatesHeader::WriteBlock(TORXMemoryStream& stream) const {
    // Works on a copy, padded with zeros or cut to 16 bytes, so the description starts at offset
    // 16 whatever length Signature has.
    TORXBytes signature = Signature;
    signature.resize(16, 0);
    stream.WriteFromBuffer(signature.data(), 16);
    stream.WriteString(Description);
    stream.WriteString(DatabaseName);
    stream.WriteString(DatabasePath);
    stream.WriteInt64(Time);
    stream.WriteString(User);
    stream.WriteInt32(Compression);
    stream.WriteInt32(static_cast<std::int32_t>(Tables.size()));
    for (const TORXUpdatesTableEntry& table : Tables) {
        stream.WriteString(table.Name);
        stream.WriteInt64(table.Position);
        stream.WriteInt64(table.Size);
    }
}

bool UpdatesHeaderLengthFits(std::int32_t length, std::int64_t fileSize) {
    // The smallest block is 48 bytes; a 100-byte file allows lengths 48 to 96, and one under 52
    // bytes allows none.
    return length >= kMinUpdatesHeaderBlock && static_cast<std::int64_t>(length) <= fileSize - 4;
}

// Fills header field by field, so after false it holds a partial decode and must not be used.
bool ReadUpdatesHeader(const std::uint8_t* block, std::size_t size, std::int64_t fileSize, TORXUpdatesHeader& header) {
    TORXBlockReader in(block, size);
    header.Signature.assign(16, 0);
    if (!in.Bytes(header.Signature.data(), 16)) return false;
    if (!in.Text(header.Description) || !in.Text(header.DatabaseName) || !in.Text(header.DatabasePath)) return false;
    if (!in.Fixed(header.Time) || !in.Text(header.User) || !in.Fixed(header.Compression)) return false;
    std::int32_t count = 0;
    // Checked before the reserve below, which would otherwise allocate for whatever count the file
    // claims.
    if (!in.Count(count, kMinEntryBytes)) return false;
    // Positions count from the file's start: a 48-byte block puts the first section at 52 or
    // later.
    const std::int64_t firstSection = 4 + static_cast<std::int64_t>(size);
    header.Tables.clear();
    header.Tables.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        TORXUpdatesTableEntry entry;
        if (!in.Text(entry.Name) || !in.Fixed(entry.Position) || !in.Fixed(entry.Size)) return false;
        if (entry.Size < 0) return false;
        // An empty section may carry any position. Otherwise subtracting avoids overflow in
        // Position + Size: in a 200-byte file, position 150 allows size 50, not 51.
        if (entry.Size > 0 &&
            (entry.Position < firstSection || entry.Position > fileSize || entry.Size > fileSize - entry.Position))
            return false;
        header.Tables.push_back(std::move(entry));
    }
    return true;
}

}  // namespace halvo
