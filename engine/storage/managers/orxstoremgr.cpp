// Store listings: entries, their stream form and the header decoding of
// backup and update files. Everything decoded here is outside input: counts
// and lengths are checked against what remains before they are used.
#include "orxstoremgr.h"

#include "orxvalue.h"

namespace halvo {

namespace {

// The smallest stream form of one entry: kind and an empty name.
constexpr std::int32_t MinEntryBytes = 8;

// The unit is the smallest number of bytes one counted item can take. Dividing the remainder,
// rather than multiplying the length, keeps a huge count from overflowing the test. With 20 bytes
// left and a unit of 8, 20 / 8 gives 2, so a count of 2 passes and 3 raises.
void CheckLength(const TORXMemoryStream& stream, std::int64_t length, std::int64_t unit = 1) {
    const std::int64_t remaining = stream.GetRemaining();
    if (length < 0 || length > remaining / unit) RaiseStreamLengthError(length, remaining);
}

std::int32_t ReadCount(TORXMemoryStream& stream, std::int64_t unit) {
    if (stream.GetRemaining() < 4) RaiseStreamLengthError(4, stream.GetRemaining());
    const std::int32_t n = stream.ReadInt32();
    CheckLength(stream, n, unit);
    return n;
}

// Peeks at the length prefix so that a bad one raises before ReadString acts on it. The position
// must then go back to the start, because ReadString reads the prefix itself.
std::string ReadCheckedString(TORXMemoryStream& stream) {
    const std::int32_t start = stream.Position();
    ReadCount(stream, 1);  // checks the length against what remains
    stream.SetCurrentPosition(start);
    return stream.ReadString();
}

// Fixed-size fields must be present in full.
void Need(const TORXMemoryStream& stream, std::int32_t bytes) {
    if (stream.GetRemaining() < bytes) RaiseStreamLengthError(bytes, stream.GetRemaining());
}

// The text form of one table in a listing: "orders" with 4096 bytes becomes "orders", a tab and
// "4096".
std::string TableText(const std::string& name, std::int64_t size) {
    return name + '\t' + std::to_string(size);
}

}  // namespace

// ------------------------------------------------------------- TORXStoreFile

void TORXStoreFile::SetTableCount(std::int32_t n) {
    // Shrinking drops names from the end, growing adds empty ones, and a negative count empties
    // the list.
    if (n != TableCount()) Tables.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
}

void TORXStoreFile::Assign(const TORXStoreFile& other) {
    if (this != &other) *this = other;
}

// The field order here and in LoadFromStream must change together, since the stream carries no
// field tags.
void TORXStoreFile::SaveToStream(TORXMemoryStream& stream) const {
    stream.WriteInt32(Kind);
    stream.WriteString(Name);
    if (Kind == sfPlain) {
        stream.WriteInt64(CreatedOn);
        stream.WriteInt64(Size);
        stream.WriteInt64(Modified);
        return;
    }
    // Other kinds end after the name. LoadFromStream stops at the same point, so the next entry of
    // a listing still starts where it is expected.
    if (Kind != sfBackup && Kind != sfUpdate) return;
    stream.WriteString(DatabaseName);
    stream.WriteString(DatabasePath);
    stream.WriteInt64(CreatedOn);
    stream.WriteString(CreatedBy);
    stream.WriteInt32(CompressionLevel);
    stream.WriteInt64(Size);
    stream.WriteInt64(Modified);
    if (Kind == sfBackup) {
        stream.WriteBoolean(IncludesCatalog);
        stream.WriteCurrency(CatalogVersion);
    }
    stream.WriteInt32(TableCount());
    for (const auto& table : Tables) stream.WriteString(table);
}

// Fields that the kind does not carry keep their earlier values, so load into a fresh entry, as
// the list does. The description is cleared because the stream never holds one.
void TORXStoreFile::LoadFromStream(TORXMemoryStream& stream) {
    Need(stream, 4);
    Kind = stream.ReadInt32();
    Name = ReadCheckedString(stream);
    Description.clear();
    if (Kind == sfPlain) {
        Need(stream, 24);
        CreatedOn = stream.ReadInt64();
        Size = stream.ReadInt64();
        Modified = stream.ReadInt64();
        return;
    }
    if (Kind != sfBackup && Kind != sfUpdate) return;
    DatabaseName = ReadCheckedString(stream);
    DatabasePath = ReadCheckedString(stream);
    Need(stream, 8);
    CreatedOn = stream.ReadInt64();
    CreatedBy = ReadCheckedString(stream);
    // Compression level (4) plus size and modified (8 each).
    Need(stream, 20);
    CompressionLevel = stream.ReadInt32();
    Size = stream.ReadInt64();
    Modified = stream.ReadInt64();
    if (Kind == sfBackup) {
        Need(stream, 9);
        IncludesCatalog = stream.ReadBoolean();
        CatalogVersion = stream.ReadCurrency();
    }
    // Each table name takes at least its 4-byte length, which bounds the count before the reserve:
    // 40 remaining bytes allow at most 10 names.
    const std::int32_t count = ReadCount(stream, 4);
    Tables.clear();
    Tables.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) Tables.push_back(ReadCheckedString(stream));
}

// -------------------------------------------------------- TORXStoreFilesList

void TORXStoreFilesList::Clear() {
    items_.clear();
}

void TORXStoreFilesList::Add(std::unique_ptr<TORXStoreFile> entry) {
    // Room grows in steps of CapacityStep, so the 65th entry raises the capacity from 64 to 128.
    // Clear leaves capacity_ as it is.
    if (Count() + 1 > capacity_) {
        capacity_ = RoundUpToMultiple(Count() + 1, CapacityStep);
        items_.reserve(static_cast<std::size_t>(capacity_));
    }
    items_.push_back(std::move(entry));
}

void TORXStoreFilesList::Assign(const TORXStoreFilesList& other) {
    // Without this test, assigning a list to itself would clear the entries it is about to copy.
    if (this == &other) return;
    Clear();
    for (const auto& item : other.items_) {
        auto copy = std::make_unique<TORXStoreFile>();
        copy->Assign(*item);
        Add(std::move(copy));
    }
}

void TORXStoreFilesList::SaveToStream(TORXMemoryStream& stream) const {
    stream.WriteInt32(Count());
    for (const auto& item : items_) item->SaveToStream(stream);
}

void TORXStoreFilesList::LoadFromStream(TORXMemoryStream& stream) {
    Clear();
    const std::int32_t count = ReadCount(stream, MinEntryBytes);
    for (std::int32_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<TORXStoreFile>();
        entry->LoadFromStream(stream);
        // An entry joins the list only once it is read in full. If a later one raises, the earlier
        // ones stay in the list.
        Add(std::move(entry));
    }
}

// --------------------------------------------------------- header decoding

bool DecodeStoreFileHeader(std::int32_t kind, TORXMemoryStream& header,
                           const TORXDigest& signature, TORXStoreFile& entry) {
    if (kind != sfBackup && kind != sfUpdate) return false;
    try {
        TORXDigest stored;
        stored.ReadFromStream(header);
        if (!stored.SameDigest(signature)) return false;
        // Decoding goes into a local entry that replaces the caller's only at the end, so a header
        // that fails halfway leaves every field of the caller's entry unchanged. The stream
        // position is not restored.
        TORXStoreFile decoded;
        decoded.Kind = kind;
        decoded.Description = ReadCheckedString(header);
        decoded.DatabaseName = ReadCheckedString(header);
        decoded.DatabasePath = ReadCheckedString(header);
        Need(header, 8);
        decoded.CreatedOn = header.ReadInt64();
        decoded.CreatedBy = ReadCheckedString(header);
        Need(header, 4);
        decoded.CompressionLevel = header.ReadInt32();
        if (kind == sfBackup) {
            Need(header, 1);
            decoded.IncludesCatalog = header.ReadBoolean();
            const std::int32_t catalogLength = ReadCount(header, 1);
            const std::int32_t catalogStart = header.Position();
            if (decoded.IncludesCatalog) {
                if (catalogLength < 8) return false;
                decoded.CatalogVersion = header.ReadCurrency();
            }
            // Only the version at the front of the catalog block is read; the jump skips the rest.
            // With a start of 120 and a length of 500, reading the version ends at 128 and the
            // tables begin at 620. The block is skipped even when the flag says there is no
            // catalog.
            header.SetCurrentPosition(catalogStart + catalogLength);
        }
        // A table entry takes at least an empty name and two Int64 (backups
        // add an Int32 checksum).
        const std::int32_t entryBytes = kind == sfBackup ? 24 : 20;
        const std::int32_t count = ReadCount(header, entryBytes);
        decoded.Tables.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = ReadCheckedString(header);
            // The name's own 4-byte length is already consumed, leaving 20 bytes of fixed fields
            // for a backup and 16 for an update.
            Need(header, entryBytes - 4);
            if (kind == sfBackup) header.ReadUInt32();  // structure checksum
            // The checksum and position are read only to move the stream on to the size that
            // follows.
            header.ReadInt64();                          // section position
            decoded.Tables.push_back(TableText(name, header.ReadInt64()));
        }
        // The header block does not supply these three, so the values the caller set before the
        // call are carried over.
        decoded.Name = entry.Name;
        decoded.Size = entry.Size;
        decoded.Modified = entry.Modified;
        entry = std::move(decoded);
        return true;
    } catch (const EORXException&) {
        return false;
    }
}

// ----------------------------------------------------------- TORXStoreManager

void TORXStoreManager::Open(std::int32_t) {
    opened_ = true;
}

void TORXStoreManager::Close(bool) {
    // The file listing is kept after closing; only the flag changes.
    opened_ = false;
}

}  // namespace halvo
