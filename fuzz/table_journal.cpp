// Fuzz target of the table journal: the file of before-images a stored
// table's files write before an in-place update, which the next open of the
// table applies (rolls the files back, or finishes the cuts of a committed
// scope) before it trusts any header.
//
// The table is Orders (ID Integer primary key, Name VarChar(40) indexed,
// Note CLOB) with its row, index and BLOB files in memory. Each of four
// scenes is played once per process by the real table manager, and the
// files are taken just before the commit point of its journal's scope (the
// zeroed header, or the cut), as a writer killed there leaves them:
//   0  twenty rows added to four in one write bracket (appended blocks),
//   1  rows updated and deleted in place (block before-images),
//   2  the table emptied (a reset: commit record and cuts),
//   3  the files being created (files recorded absent).
// The input is one byte and the journal's bytes. The byte's low two bits
// choose the scene whose files lie beside the journal; bit 2 has the
// journal header's CRC recomputed and bit 3 every record's (over the
// header's salt), so that mutations reach past the CRCs. The table is then
// opened, which recovers, and when it opens it is verified, its rows are
// read with their large values, and it must open again with its journal
// empty. Only engine errors may come out.
//
// Seeds come from the scenes themselves: with HALVO_FUZZ_WRITE_SEEDS set
// to a folder, the target writes each scene's journal and damaged copies of
// it there and exits.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxtablefile_layout.h"
#include "orxtablejournal.h"
#include "table_manager_fixture.h"

using namespace halvo;
using namespace halvo::testing;
using halvo::fuzz::Finding;
using halvo::fuzz::Require;

namespace {

namespace tj = tablejournal;

constexpr int kScenes = 4;
constexpr std::uint8_t kFixHeaderCrc = 4;
constexpr std::uint8_t kFixRecordCrcs = 8;
constexpr std::int32_t kMaxRowsRead = 64;

// ---- memory files kept like stored ones -----------------------------------------------------

class TStoredMemoryFiles;

// A memory file that calls its manager's hook once at a journal's commit
// point, just before it is made: the zeroed header of a scope flushed to
// disk, or the cut to nothing of a journal that is not empty.
class TWatchedMemoryFile : public TORXMemoryFile {
public:
    TWatchedMemoryFile(TORXFileManager& manager, TStoredMemoryFiles& files) : TORXMemoryFile(manager), files_(files) {}
    void SetSize(std::int64_t size) override;
    std::int64_t WriteFromBuffer(TORXFileStream& stream, const void* source, std::int64_t count) override;

private:
    void AtCommitPoint();
    TStoredMemoryFiles& files_;
};

// Memory files that a table manager takes for stored ones, so that the
// table keeps a journal (it keeps none for files in memory). Files stay
// listed when their last stream closes, as memory files do. The folder of
// the files is a real empty folder, which the journal syncs after it
// deletes a file.
class TStoredMemoryFiles : public TORXMemoryFileManager {
public:
    TStoredMemoryFiles() : TORXMemoryFileManager(nullptr) {}
    bool IsInMemory() const override { return false; }
    bool UsesExclusiveAccess() const override { return true; }
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<TWatchedMemoryFile>(*this, *this); }

    // Called once, at the next commit point of the journal.
    std::function<void()> beforeCommitPoint;
};

bool IsJournal(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".Jnl") == 0;
}

void TWatchedMemoryFile::AtCommitPoint() {
    if (!files_.beforeCommitPoint || !IsJournal(Name())) return;
    auto hook = std::move(files_.beforeCommitPoint);
    files_.beforeCommitPoint = nullptr;
    hook();
}

void TWatchedMemoryFile::SetSize(std::int64_t size) {
    if (size == 0 && GetSize() > 0) AtCommitPoint();
    TORXMemoryFile::SetSize(size);
}

std::int64_t TWatchedMemoryFile::WriteFromBuffer(TORXFileStream& stream, const void* source, std::int64_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    if (stream.Position() == 0 && count == tj::kHeaderSize && source != nullptr &&
        std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; }))
        AtCommitPoint();
    return TORXMemoryFile::WriteFromBuffer(stream, source, count);
}

std::string ReadWhole(TORXFileManager& files, const std::string& path) {
    auto stream = files.OpenManagedFile(path, false, true, false);
    std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
    stream->Seek(0, 0);
    if (!bytes.empty()) stream->ReadIntoBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

void WriteWhole(TORXFileManager& files, const std::string& path, const std::string& bytes) {
    auto stream = files.CreateManagedFile(path, false, false, false);
    if (!bytes.empty()) stream->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// ---- the table ---------------------------------------------------------------------------

// One session's database over the shared folder whose table files are the
// given memory files.
class TMemoryTableDatabase : public TTableDatabase {
public:
    TMemoryTableDatabase(std::shared_ptr<TTableFolder> folder, TStoredMemoryFiles& files)
        : TTableDatabase(std::move(folder), false), files_(files) {}
    ~TMemoryTableDatabase() override {
        // The managers go while the files they close still exist.
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }
    TORXFileManager& disk() override { return files_; }

    TORXBaseTable& CreateOrders() {
        return CreateTable("Orders", [](TTableDefinition& d) {
            d.Column("ID", dtInteger);
            TBaseTableFixture::AddColumn(d.Table(), "Name", dtChar, 40, stVarChar);
            TBaseTableFixture::AddColumn(d.Table(), "Note", dtLOB, 0, stCLOB);
            d.PrimaryKey("PK", {"ID"});
            d.Index("ByName", {"Name"});
        });
    }
    std::string Folder() const { return folder->path + "/"; }
    std::string JournalPath() { return Folder() + "Orders" + EngineSettings().TableExtension() + ".Jnl"; }

private:
    TStoredMemoryFiles& files_;
};

// A note long enough to take several BLOB blocks for some rows.
std::string NoteOf(std::int32_t id, std::int32_t round) {
    std::string text = "note " + std::to_string(id) + "/" + std::to_string(round) + ":";
    text.append(static_cast<std::size_t>((id * 37 + round * 101) % 700), static_cast<char>('a' + id % 26));
    return text;
}

void Insert(TORXTableManager& m, std::int32_t id) {
    TTableRow row(m);
    row.Set("ID", id).Set("Name", "Name " + std::to_string((id * 7) % 11)).Set("Note", NoteOf(id, 0));
    row.Insert();
}

// The row number of every row in use, by ID.
std::map<std::int32_t, std::int32_t> RowsById(TORXTableManager& m) {
    std::map<std::int32_t, std::int32_t> rows;
    for (std::int32_t block = 1; block <= m.GetRowBlockCount(); ++block) {
        TORXMemoryStream& buffer = m.GetRowBuffer(block, false);
        const bool inUse = buffer.Memory()[4] == rowfile::kStatusInUse;
        m.ReleaseRowBuffer(buffer);
        if (!inUse) continue;
        TTableRow row(m);
        row.Load(block);
        rows[row["ID"].GetAsInteger()] = block;
    }
    return rows;
}

// ---- the scenes --------------------------------------------------------------------------

// The files of one scene as a killed writer leaves them, by bare name, the
// journal apart, and the rows a sound recovery leaves.
struct TScene {
    std::map<std::string, std::string> files;
    std::string journal;
    std::int32_t rowsAfterRecovery = 0;
};

void Play(int scene, TMemoryTableDatabase& db, TStoredMemoryFiles& files, TScene& taken) {
    auto take = [&] {
        TORXStringsList names;
        files.ListFiles("*", true, names);
        for (std::int32_t i = 0; i < names.Count(); ++i) {
            const std::string name = names[i];
            const std::string bytes = ReadWhole(files, db.Folder() + name);
            if (IsJournal(name))
                taken.journal = bytes;
            else
                taken.files[name] = bytes;
        }
    };
    TORXBaseTable& table = db.CreateOrders();
    if (scene == 3) {
        files.beforeCommitPoint = take;
        db.Close(db.Open(table));
        taken.rowsAfterRecovery = 0;
        return;
    }
    TORXTableManager& m = db.Open(table);
    const std::int32_t first = scene == 0 ? 4 : 30;
    m.BeginWrite();
    for (std::int32_t id = 1; id <= first; ++id) Insert(m, id);
    m.EndWrite();
    files.beforeCommitPoint = take;
    switch (scene) {
        case 0:
            m.BeginWrite();
            for (std::int32_t id = first + 1; id <= first + 20; ++id) Insert(m, id);
            m.EndWrite();
            taken.rowsAfterRecovery = first;
            break;
        case 1: {
            const auto rows = RowsById(m);
            m.BeginWrite();
            for (std::int32_t id : {3, 7, 11, 19}) {
                TTableRow row(m);
                row.Load(rows.at(id));
                row.Set("Name", "Renamed " + std::to_string(id)).Set("Note", NoteOf(id, 1) + NoteOf(id, 2));
                row.Update();
            }
            for (std::int32_t id : {5, 13, 21}) {
                TTableRow row(m);
                row.Load(rows.at(id));
                row.Delete();
            }
            m.EndWrite();
            taken.rowsAfterRecovery = first;
            break;
        }
        default:
            m.Empty();
            // The commit record was written: recovery finishes the cuts.
            taken.rowsAfterRecovery = 0;
            break;
    }
    db.Close(m);
}

std::shared_ptr<TTableFolder>& Folder() {
    static auto folder = std::make_shared<TTableFolder>();
    return folder;
}

const TScene& Scene(int scene) {
    static std::vector<TScene> scenes = [] {
        std::vector<TScene> all(kScenes);
        for (int s = 0; s < kScenes; ++s) {
            TStoredMemoryFiles files;
            TMemoryTableDatabase db(Folder(), files);
            Play(s, db, files, all[static_cast<size_t>(s)]);
            if (all[static_cast<size_t>(s)].journal.empty()) Finding("a scene left no journal to take");
        }
        return all;
    }();
    return scenes[static_cast<size_t>(scene)];
}

// ---- CRCs -------------------------------------------------------------------------------

std::uint32_t GetU32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void PutU32(std::string& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t SaltedCrc(std::uint32_t salt, const char* bytes, std::size_t count) {
    std::string salted(4, '\0');
    PutU32(salted, 0, salt);
    salted.append(bytes, count);
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(salted.data()), static_cast<uInt>(salted.size())));
}

// Recomputes the header's CRC and, walking the records as recovery frames
// them, each record's, over the header's salt.
void FixCrcs(std::string& journal, bool header, bool records) {
    if (journal.size() < static_cast<std::size_t>(tj::kHeaderSize)) return;
    const std::uint32_t salt = GetU32(journal, tj::kSaltOffset);
    if (header) PutU32(journal, tj::kHeaderCrcOffset, SaltedCrc(salt, journal.data(), tj::kHeaderCrcOffset));
    if (!records) return;
    for (std::size_t at = tj::kHeaderSize; at + tj::kRecordHeaderSize + tj::kRecordCrcSize <= journal.size();) {
        const auto length = static_cast<std::int32_t>(GetU32(journal, at + tj::kRecordLengthOffset));
        if (length < 0 || length > tj::kMaxRecordLength ||
            at + tj::kRecordHeaderSize + static_cast<std::size_t>(length) + tj::kRecordCrcSize > journal.size())
            break;
        const std::size_t body = tj::kRecordHeaderSize + static_cast<std::size_t>(length);
        PutU32(journal, at + body, SaltedCrc(salt, journal.data() + at, body));
        at += body + tj::kRecordCrcSize;
    }
}

// ---- one input --------------------------------------------------------------------------

// Opens the table on the files, which recovers its journal; when it opens,
// verifies it and reads every row (at most kMaxRowsRead) with its note.
// The row count, or -1 when an engine error stopped the open.
std::int32_t OpenAndRead(TMemoryTableDatabase& db, TORXBaseTable& table, bool verify) {
    TORXTableManager* m = nullptr;
    try {
        m = &db.Open(table);
    } catch (const EORXException&) {
        return -1;
    }
    std::int32_t count = -1;
    try {
        count = m->GetRowCount();
        if (verify) {
            m->VerifyTable(false, false);
            const std::int32_t blocks = std::min(m->GetRowBlockCount(), kMaxRowsRead);
            for (std::int32_t block = 1; block <= blocks; ++block) {
                TTableRow row(*m);
                row.Load(block);
                (void)row["Name"].GetAsString();
                (void)row["Note"].GetAsString();
            }
        }
    } catch (const EORXException&) {
    }
    try {
        db.Close(*m);
    } catch (const EORXException&) {
    }
    return count;
}

// Lays the scene's files and the journal into fresh memory files and opens
// the table twice. What a recovery that opens leaves must open again
// without another recovery.
std::int32_t Recover(const TScene& scene, const std::string& journal, bool verify) {
    TStoredMemoryFiles files;
    TMemoryTableDatabase db(Folder(), files);
    for (const auto& [name, bytes] : scene.files) WriteWhole(files, db.Folder() + name, bytes);
    WriteWhole(files, db.JournalPath(), journal);
    TORXBaseTable& table = db.CreateOrders();
    const std::int32_t count = OpenAndRead(db, table, verify);
    if (count < 0) return count;
    Require(!files.ManagedFileExists(db.JournalPath()) || ReadWhole(files, db.JournalPath()).empty(),
            "a table opened with its journal not emptied");
    const std::int32_t again = OpenAndRead(db, table, false);
    Require(again == count, "a recovered table does not open again as it was", std::to_string(count),
            std::to_string(again));
    return count;
}

// ---- seeds ------------------------------------------------------------------------------

std::string Seed(int scene, std::uint8_t fixes, const std::string& journal) {
    return std::string(1, static_cast<char>(scene | fixes)) + journal;
}

void PutI64(std::string& b, std::size_t at, std::int64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

// A record as the journal writes it (its CRC is fixed by the seed's bit).
std::string Record(std::uint8_t kind, std::int64_t offset, const std::string& bytes) {
    std::string r(tj::kRecordHeaderSize, '\0');
    r[0] = static_cast<char>(kind);
    PutI64(r, 1, offset);
    PutU32(r, 9, static_cast<std::uint32_t>(bytes.size()));
    return r + bytes + std::string(tj::kRecordCrcSize, '\0');
}

void WriteSeeds(const std::string& folder) {
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    const char* names[kScenes] = {"insert", "update", "empty", "create"};
    for (int s = 0; s < kScenes; ++s) write(std::string(names[s]) + "_hot_journal", Seed(s, 0, Scene(s).journal));
    const std::string& j = Scene(0).journal;
    const std::string& u = Scene(1).journal;
    const std::size_t firstRecord = tj::kHeaderSize;
    auto header = [&](const std::string& base, const std::function<void(std::string&)>& change) {
        std::string copy = base;
        change(copy);
        return copy;
    };
    write("empty_journal", Seed(0, 0, ""));
    write("zeroed_header", Seed(1, 0, std::string(tj::kHeaderSize, '\0') + u.substr(firstRecord)));
    write("truncated_in_header", Seed(1, 0, u.substr(0, 200)));
    write("truncated_in_last_record", Seed(1, 0, u.substr(0, u.size() - 9)));
    write("header_crc_wrong", Seed(1, 0, header(u, [](std::string& b) { b[tj::kHeaderCrcOffset] ^= 0x5A; })));
    write("record_crc_wrong",
          Seed(1, 0, header(u, [&](std::string& b) { b[firstRecord + tj::kRecordHeaderSize + 20] ^= 0x01; })));
    write("record_length_huge", Seed(1, kFixRecordCrcs, header(u, [&](std::string& b) {
                                      PutU32(b, firstRecord + tj::kRecordLengthOffset, 0x7FFFFFFF);
                                  })));
    write("record_length_past_limit", Seed(1, kFixRecordCrcs, header(u, [&](std::string& b) {
                                            PutU32(b, firstRecord + tj::kRecordLengthOffset,
                                                   static_cast<std::uint32_t>(tj::kMaxRecordLength + 1));
                                        })));
    write("record_offset_past_size", Seed(1, kFixRecordCrcs, header(u, [&](std::string& b) {
                                           PutI64(b, firstRecord + tj::kRecordFileOffset, 1LL << 40);
                                       })));
    write("record_offset_negative", Seed(1, kFixRecordCrcs, header(u, [&](std::string& b) {
                                          PutI64(b, firstRecord + tj::kRecordFileOffset, -64);
                                      })));
    write("record_kind_unknown", Seed(1, kFixRecordCrcs,
                                      header(u, [&](std::string& b) { b[firstRecord + tj::kRecordKindOffset] = 9; })));
    write("structure_checksum_other", Seed(1, kFixHeaderCrc, header(u, [](std::string& b) {
                                            PutU32(b, tj::kChecksumOffset, GetU32(b, tj::kChecksumOffset) ^ 1);
                                        })));
    auto named = [&](const std::string& base, const std::string& name, std::uint32_t length) {
        return header(base, [&](std::string& b) {
            PutU32(b, tj::kSuperNameLengthOffset, length);
            b.replace(tj::kSuperNameOffset, name.size(), name);
        });
    };
    write("super_journal_gone", Seed(0, kFixHeaderCrc, named(j, "Gone-1-2.SJnl", 13)));
    write("super_journal_with_separator", Seed(0, kFixHeaderCrc, named(j, "..\\Other.SJnl", 13)));
    write("super_journal_name_too_long", Seed(0, kFixHeaderCrc, named(j, "", 300)));
    write("file_state_unknown",
          Seed(0, kFixHeaderCrc, header(j, [](std::string& b) { b[tj::kFilesOffset + tj::kFileEntrySize] = 3; })));
    write("file_size_negative", Seed(0, kFixHeaderCrc, header(j, [](std::string& b) {
                                      PutI64(b, tj::kFilesOffset + 1, -1);
                                  })));
    write("index_file_recorded_absent", Seed(0, kFixHeaderCrc, header(j, [](std::string& b) {
                                              b[tj::kFilesOffset + tj::kFileEntrySize] = tj::kFileAbsent;
                                          })));
    write("publish_file_recorded_present", Seed(0, kFixHeaderCrc, header(j, [](std::string& b) {
                                                 b[tj::kFilesOffset + 3 * tj::kFileEntrySize] = tj::kFilePresent;
                                             })));
    // Records of the maintenance commit and the reset after the header.
    std::string cuts(tj::kCommitLength, '\0');
    for (std::size_t k = 0; k < 4; ++k) PutI64(cuts, 8 * k, k == 0 ? 16'384 : -1);
    write("commit_record_cuts_rows", Seed(0, kFixRecordCrcs, j.substr(0, firstRecord) + Record(tj::kCommitKind, 0, cuts)));
    std::string await(4, '\0');
    PutU32(await, 0, 0x12345678u);
    write("await_record_other_target",
          Seed(0, kFixRecordCrcs, j.substr(0, firstRecord) + Record(tj::kAwaitKind, 0, await + cuts) + j.substr(firstRecord)));
    // One entry: the index file, present, swapped for "Copy.Idx".
    const std::string index = "Orders" + TORXEngineManagerSettings().TableIndexExtension();
    std::string swap(4, '\0');
    swap += std::string{'\x01', '\x01', '\x01', static_cast<char>(index.size())} + index + '\x08' + "Copy.Idx";
    write("swap_record", Seed(0, kFixRecordCrcs, j.substr(0, firstRecord) + Record(tj::kSwapKind, 0, swap)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("HALVO_FUZZ_WRITE_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    // Each scene plays once; its own journal must give back a sound table.
    for (int s = 0; s < kScenes; ++s) {
        const std::int32_t rows = Recover(Scene(s), Scene(s).journal, true);
        Require(rows == Scene(s).rowsAfterRecovery, "a scene's journal does not recover its table",
                std::to_string(Scene(s).rowsAfterRecovery), std::to_string(rows));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::string journal(reinterpret_cast<const char*>(data) + 1, size - 1);
    FixCrcs(journal, (mode & kFixHeaderCrc) != 0, (mode & kFixRecordCrcs) != 0);
    Recover(Scene(mode % kScenes), journal, true);
    return 0;
}
