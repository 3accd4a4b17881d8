// The backup file's header block: writing, and reading with every number
// checked against the bytes that are there.
#include "orxbackupheader.h"

#include <cstring>

namespace halvo {

namespace {

// A reader over the block that answers false instead of reading past it.
class TBlockReader {
public:
    TBlockReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Left() const { return size_ - at_; }
    bool Bytes(void* target, std::size_t count) {
        if (count > Left()) return false;
        if (count != 0) std::memcpy(target, data_ + at_, count);
        at_ += count;
        return true;
    }
    template <typename T>
    bool Fixed(T& value) {
        std::uint8_t raw[sizeof(T)];
        if (!Bytes(raw, sizeof(T))) return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
        value = static_cast<T>(bits);
        return true;
    }
    // A length or count that the bytes left can hold at `unit` bytes each.
    bool Count(std::int32_t& value, std::size_t unit) {
        if (!Fixed(value) || value < 0) return false;
        return static_cast<std::size_t>(value) <= Left() / unit;
    }
    bool Text(std::string& text) {
        std::int32_t length = 0;
        if (!Count(length, 1)) return false;
        text.assign(reinterpret_cast<const char*>(data_ + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// An entry takes at least an empty name, the checksum and two Int64.
constexpr std::size_t kMinEntryBytes = 4 + 4 + 8 + 8;

}  // namespace

void TORXBackupHeader::WriteBlock(TORXMemoryStream& stream) const {
    TORXBytes signature = Signature;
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
    return length >= kMinBackupHeaderBlock && static_cast<std::int64_t>(length) <= fileSize - 4;
}

TORXBytes BackupHeaderSignature(const std::uint8_t* block, std::size_t size) {
    return TORXBytes(block, block + (size < 16 ? size : 16));
}

bool ReadBackupHeader(const std::uint8_t* block, std::size_t size, std::int64_t fileSize, TORXBackupHeader& header) {
    TBlockReader in(block, size);
    header.Signature.assign(16, 0);
    if (!in.Bytes(header.Signature.data(), 16)) return false;
    if (!in.Text(header.Description) || !in.Text(header.DatabaseName) || !in.Text(header.DatabasePath)) return false;
    if (!in.Fixed(header.BackupTime) || !in.Text(header.User) || !in.Fixed(header.Compression)) return false;
    std::uint8_t included = 0;
    if (!in.Fixed(included)) return false;
    header.CatalogIncluded = included != 0;
    std::int32_t catalogSize = 0;
    if (!in.Count(catalogSize, 1)) return false;
    header.Catalog.resize(static_cast<std::size_t>(catalogSize));
    if (!in.Bytes(header.Catalog.data(), header.Catalog.size())) return false;
    std::int32_t count = 0;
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
        if (entry.Size > 0 && (entry.Position < firstSection || entry.Position >= fileSize)) return false;
        header.Tables.push_back(std::move(entry));
    }
    return true;
}

}  // namespace halvo
