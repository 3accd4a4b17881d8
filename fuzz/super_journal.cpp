// Fuzz target of the super-journal of a commit over several tables: the
// file that names every journal of the commit, whose presence makes the next
// open of the database roll those tables back and whose deletion is the
// commit point.
//
// Once per process a database on disk (engine/database's test fixture)
// gets the tables A and B with one row each; a transaction adds two rows to
// each and commits, and the moment before its super-journal is deleted the
// files of both tables (written in place, journals naming the
// super-journal) are taken: a writer killed there. For each input those
// files are put back, the input is written as the super-journal, and a new
// session opens the database (which reads the super-journal and opens the
// tables it names) and then both tables.
//
// The journal names in a super-journal are full paths, so the input holds
// them with "{folder}" standing for the database's folder. The input is one
// byte and the file: with bit 0 set, or when the file's CRC holds over the
// text as given, the CRC is computed again over the text with the folder
// put in; otherwise the file keeps its CRC (and fails it).
//
// A reference reading of the written file (the names before each line feed
// when the trailing CRC-32 holds) says what each table must hold: a table
// it names, or any table while the file is still there after the open, is
// rolled back to its one row; any other finds the commit made and holds
// three. Every table must verify without errors and have an empty journal.
// Only engine errors may come out.
//
// With HALVO_FUZZ_WRITE_SEEDS set to a folder the target writes its seeds
// there, from the super-journal the commit wrote, and exits.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "fuzz_support.h"
#include "orxosfilemgr.h"
#include "orxtablejournal.h"

using namespace halvo;
using namespace halvo::testing;
using halvo::fuzz::Finding;
using halvo::fuzz::Require;

namespace {

constexpr std::uint8_t kFixCrc = 1;
constexpr const char* kFolderMark = "{folder}";
const char* const kTables[] = {"A", "B"};
constexpr std::int32_t kRowsBefore = 1;
constexpr std::int32_t kRowsAfter = 3;

// ---- the moment before the commit point --------------------------------------------------

// A disk file that calls its manager's hook once before a super-journal is
// deleted. It skips its syncs: the target plays a killed process, which
// loses nothing a sync would keep, and runs faster without them.
class TWatchedOSFile : public TORXOSFile {
public:
    TWatchedOSFile(TORXFileManager& manager, std::function<void(const std::string&)>& hook)
        : TORXOSFile(manager), hook_(hook) {}
    void Flush() override {}
    void Erase() override {
        const std::string& name = Name();
        if (hook_ && name.size() > 5 && name.compare(name.size() - 5, 5, kSuperJournalExtension) == 0) {
            auto hook = std::move(hook_);
            hook_ = nullptr;
            hook(name);
        }
        TORXOSFile::Erase();
    }

private:
    std::function<void(const std::string&)>& hook_;
};

class TWatchedFileManager : public TORXOSFileManager {
public:
    TWatchedFileManager() : TORXOSFileManager(nullptr) {}
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<TWatchedOSFile>(*this, beforeErase); }
    std::function<void(const std::string&)> beforeErase;
};

class TWatchedEngine : public TORXEngineManager {
public:
    TWatchedFileManager& Files() { return static_cast<TWatchedFileManager&>(GetDiskFileManager(false)); }

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override { return std::make_unique<TWatchedFileManager>(); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\") + 1); }

// ---- the database ------------------------------------------------------------------------

struct TDeadCommit {
    TWatchedEngine* engine = nullptr;
    std::unique_ptr<TEngineFixture> fixture;
    std::string folder;                           // the database's folder, with its separator
    std::map<std::string, std::string> files;     // the tables' files by bare name
    std::string superJournalName;                 // bare name
    std::string superJournal;                     // its bytes as the commit wrote them
    std::map<std::string, std::string> journals;  // table -> journal path
    TORXLocalSessionManager* check = nullptr;     // the session that opens the database per input
};

TDeadCommit& DeadCommit() {
    static TDeadCommit dead = [] {
        TDeadCommit d;
        auto engine = TORXEngineManager::Create<TWatchedEngine>();
        d.engine = engine.get();
        d.fixture = std::make_unique<TEngineFixture>(std::move(engine));
        TEngineFixture& f = *d.fixture;
        {
            auto& s = f.NewSession("Setup");
            s.Login("Ann", "pw");
            TORXLocalDatabaseManager& db = f.Open(s);
            for (const char* name : kTables) InsertRows(db, CreateTable(db, name), kRowsBefore);
            f.Drop(s);
        }
        auto& s = f.NewSession("Commit");
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        db.StartTransaction({}, -1);
        for (const char* name : kTables) {
            TORXBaseTable& table = FindTable(db, name);
            InsertRows(db, table, kRowsAfter - kRowsBefore, 10);
            auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltShared));
            d.journals[name] = m.Journal()->Path();
            m.Close(false, true);
        }
        d.folder = FolderOf(d.journals.begin()->second);
        d.engine->Files().beforeErase = [&d](const std::string& path) {
            d.superJournalName = path.substr(FolderOf(path).size());
            d.superJournal = ReadFile(path);
            for (const auto& item : std::filesystem::directory_iterator(d.folder)) {
                const std::string name = item.path().filename().string();
                for (const char* table : kTables)
                    if (name.rfind(std::string(table) + ".", 0) == 0) d.files[name] = ReadFile(item.path().string());
            }
        };
        db.CommitTransaction(false, false);
        d.engine->Files().beforeErase = nullptr;
        f.Drop(s);
        if (d.superJournalName.empty() || d.files.empty()) Finding("the commit wrote no super-journal");
        d.check = &f.NewSession("Check");
        d.check->Login("Bob", "pw");
        return d;
    }();
    return dead;
}

// ---- the super-journal's text ------------------------------------------------------------

std::uint32_t Crc(const std::string& text) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string WithCrc(const std::string& text) {
    std::string bytes = text;
    const std::uint32_t crc = Crc(text);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return bytes;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool CrcHolds(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    const std::string text = bytes.substr(0, bytes.size() - 4);
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<std::uint8_t>(bytes[text.size() + static_cast<std::size_t>(i)]);
    return stored == Crc(text);
}

// The file written for the input: the folder put in for its mark.
std::string Translate(const std::string& input, bool fixCrc, const std::string& folder) {
    if (input.size() < 4) return input;
    const std::string text = Replace(input.substr(0, input.size() - 4), kFolderMark, folder);
    if (fixCrc || CrcHolds(input)) return WithCrc(text);
    return text + input.substr(input.size() - 4);
}

// The reference reading: the names before each line feed, when the CRC holds.
std::vector<std::string> Names(const std::string& bytes) {
    std::vector<std::string> names;
    if (!CrcHolds(bytes)) return names;
    const std::string text = bytes.substr(0, bytes.size() - 4);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// ---- one input --------------------------------------------------------------------------

void CheckTable(TORXLocalDatabaseManager& db, const std::string& name, bool rolledBack, const std::string& path) {
    TORXBaseTable& table = FindTable(db, name);
    const std::int32_t expected = rolledBack ? kRowsBefore : kRowsAfter;
    const std::int32_t rows = RowCount(db, table);
    Require(rows == expected, "table " + name + (rolledBack ? " was not rolled back" : " lost its commit"),
            std::to_string(expected), std::to_string(rows));
    Require(ReadFile(path).empty(), "table " + name + " opened with its journal not emptied");
    auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltExclusive));
    bool errors = false;
    m.VerifyFiles(errors, false);
    m.Close(false, true);
    Require(!errors, "table " + name + " does not verify after its recovery");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TDeadCommit& dead = DeadCommit();
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string bytes = Translate(input, (data[0] & kFixCrc) != 0, dead.folder);
    for (const auto& [name, contents] : dead.files) WriteFile(dead.folder + name, contents);
    const std::string superJournal = dead.folder + dead.superJournalName;
    WriteFile(superJournal, bytes);
    const std::vector<std::string> names = Names(bytes);

    TEngineFixture& f = *dead.fixture;
    // Whatever the super-journal holds, both tables were left sound: any
    // error opening them is a finding. The first open of the database reads
    // the super-journal.
    try {
        TORXLocalDatabaseManager& db = f.Open(*dead.check);
        const bool left = std::filesystem::exists(superJournal);
        for (const char* table : kTables) {
            const std::string& journal = dead.journals.at(table);
            const bool named = std::find(names.begin(), names.end(), journal) != names.end();
            CheckTable(db, table, named || left, journal);
        }
        db.Close(true);
    } catch (const EORXException& e) {
        Finding("the database or a table did not open after the super-journal", e.what());
    }
    std::error_code ignored;
    std::filesystem::remove(superJournal, ignored);
    return 0;
}

// ---- seeds ------------------------------------------------------------------------------

namespace {

void WriteSeeds(const std::string& folder) {
    TDeadCommit& dead = DeadCommit();
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, std::uint8_t mode, const std::string& body) {
        std::ofstream(folder + "/" + name, std::ios::binary) << static_cast<char>(mode) << body;
    };
    // The commit's own file, its folder marked and its CRC taken again.
    const std::string text = Replace(dead.superJournal.substr(0, dead.superJournal.size() - 4), dead.folder, kFolderMark);
    const std::string a = Replace(dead.journals.at("A"), dead.folder, kFolderMark);
    const std::string b = Replace(dead.journals.at("B"), dead.folder, kFolderMark);
    write("both_tables_roll_back", 0, WithCrc(text));
    std::string damaged = WithCrc(text);
    damaged[damaged.size() - 2] ^= 0x10;
    write("crc_wrong_commits_both", 0, damaged);
    write("cut_in_a_name", 0, WithCrc(text).substr(0, text.size() / 2));
    write("empty_file", 0, "");
    write("shorter_than_its_crc", 0, "\x01\x02\x03");
    write("crc_only", 0, WithCrc(""));
    write("names_only_a", 0, WithCrc(a + "\n"));
    write("names_a_twice", 0, WithCrc(a + "\n" + a + "\n" + b + "\n"));
    write("last_name_without_line_feed", 0, WithCrc(a + "\n" + b));
    write("names_of_no_table", 0, WithCrc(std::string(kFolderMark) + "C.Jnl\n../" + a + "\n\n" + a + "\r\n"));
    write("name_with_nul", kFixCrc, a + std::string(1, '\0') + "\n" + b + "\n" + "XXXX");
    write("many_empty_lines", 0, WithCrc(std::string(2000, '\n') + a + "\n" + b + "\n"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("HALVO_FUZZ_WRITE_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}
