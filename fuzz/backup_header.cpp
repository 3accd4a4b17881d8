// Fuzz target of the backup file's header as RESTORE DATABASE reads it: the
// input is the start of a backup file (Int32 H, the header block, then
// section bytes). As the restore does, H is checked against the file's size,
// the block taken, and the block decoded with every length, count and
// position checked against the block and the file.
//
// A block that decodes is written again and must decode to the same fields
// and the same bytes (the catalog flag written as 0 or 1), and every
// section position must lie after the header and inside the file. Nothing
// may be allocated beyond the input's size: every count is bounded by the
// bytes that remain. Only engine errors may come out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "orxbackupheader.h"
#include "orxerror.h"

using namespace halvo;
using halvo::fuzz::Require;

namespace {

bool SameHeader(const TORXBackupHeader& a, const TORXBackupHeader& b) {
    if (a.Signature != b.Signature || a.Description != b.Description || a.DatabaseName != b.DatabaseName ||
        a.DatabasePath != b.DatabasePath || a.BackupTime != b.BackupTime || a.User != b.User ||
        a.Compression != b.Compression || a.CatalogIncluded != b.CatalogIncluded || a.Catalog != b.Catalog ||
        a.Tables.size() != b.Tables.size())
        return false;
    for (std::size_t i = 0; i < a.Tables.size(); ++i) {
        const TORXBackupTableEntry& x = a.Tables[i];
        const TORXBackupTableEntry& y = b.Tables[i];
        if (x.Name != y.Name || x.Checksum != y.Checksum || x.Position != y.Position || x.Size != y.Size) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::int64_t fileSize = static_cast<std::int64_t>(size);
        if (size < 4) return 0;
        std::int32_t length = 0;
        std::memcpy(&length, data, 4);  // little-endian on the targets built
        if (!BackupHeaderLengthFits(length, fileSize)) return 0;
        const std::uint8_t* block = data + 4;
        TORXBackupHeader header;
        if (!ReadBackupHeader(block, static_cast<std::size_t>(length), fileSize, header)) return 0;
        for (const TORXBackupTableEntry& table : header.Tables) {
            Require(table.Size >= 0, "a negative recorded size was accepted");
            if (table.Size > 0)
                Require(table.Position >= 4 + length && table.Position < fileSize,
                        "a section position outside the sections was accepted");
        }
        TORXMemoryStream again;
        header.WriteBlock(again);
        TORXBackupHeader reread;
        Require(ReadBackupHeader(again.Memory(), static_cast<std::size_t>(again.GetSize()), fileSize, reread),
                "a written header does not read again");
        Require(SameHeader(header, reread), "a written header reads as another");
        std::string original(reinterpret_cast<const char*>(block), static_cast<std::size_t>(length));
        std::string written(reinterpret_cast<const char*>(again.Memory()), static_cast<std::size_t>(again.GetSize()));
        // The catalog flag byte may have held any non-zero value; the rest is
        // byte for byte, and a block longer than its fields keeps the tail.
        if (written.size() <= original.size()) {
            std::string head = original.substr(0, written.size());
            const std::size_t flagAt = 16 + 12 + header.Description.size() + header.DatabaseName.size() +
                                       header.DatabasePath.size() + 8 + 4 + header.User.size() + 4;
            if (flagAt < head.size() && head[flagAt] != 0) head[flagAt] = 1;
            Require(head == written, "a written header differs from the one read", head, written);
        } else {
            Require(false, "a written header is longer than the one read");
        }
    } catch (const EORXException&) {
    }
    return 0;
}
