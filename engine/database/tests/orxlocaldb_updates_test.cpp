// Update files beyond what the SQL scripts show: the records as a reader
// outside the engine decodes them (BY COLUMN and BY ROW, origins, both
// compressions), records of equal timestamps applied parent first and
// tables that reference each other still loading, foreign and damaged
// files refused with Branch unchanged, stop answers and the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <zlib.h>

#include "database_fixture.h"
#include "orxconfig_table.h"
#include "orxcursor.h"
#include "orxlogmgr.h"
#include "orxsqlscript.h"
#include "orxtablemgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, and
// DecodeFile then throws on its first read.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An existing file is replaced, which lets the damage cases reuse one name. The stream closes when
// the function returns, so the bytes are written before the next statement loads them.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends the low byte first, so 258 becomes 02 01 00 00. The cast to unsigned makes the shifts
// well defined for negative values.
void PutInt32(std::string& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
}
void PutInt64(std::string& bytes, std::int64_t value) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}
// A text is its length in bytes followed by the bytes, without a terminator. An empty text is
// therefore four zero bytes.
void PutText(std::string& bytes, const std::string& text) {
    PutInt32(bytes, static_cast<std::int32_t>(text.size()));
    bytes += text;
}

// Little-endian reads, as a program outside the engine makes them.
struct TReader {
    // A reference, not a copy, so the string must outlive the reader.
    const std::string& bytes;
    // Offset of the next unread byte. DecodeFile also sets it directly to jump to a known
    // position.
    std::size_t at = 0;
    // Reading past the end throws from at(), so a short file stops the test instead of giving
    // made-up values. The offset moves on only after the bytes have been read.
    std::uint64_t Fixed(int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
        at += static_cast<std::size_t>(size);
        return value;
    }
    std::int32_t Int32() { return static_cast<std::int32_t>(Fixed(4)); }
    std::int64_t Int64() { return static_cast<std::int64_t>(Fixed(8)); }
    // substr cuts a text short when its length runs past the end, but the offset still advances by
    // the full length, so the next fixed-size read throws.
    std::string Text() {
        const std::int32_t length = Int32();
        std::string text = bytes.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        return text;
    }
};

// A decoded record: values as text ("NULL", integers, texts).
struct TRecord {
    std::vector<std::string> Origins;
    // 1 is an insert, 2 an update and 3 a delete, as the first test shows by running one of each.
    std::int32_t Operation = 0;
    std::int64_t Timestamp = 0;
    std::vector<std::pair<std::string, std::string>> Key;
    std::vector<std::pair<std::string, std::string>> Columns;
};

// Reads a count and then that many entries of name, type code, a further integer, null flag and
// value. Keys and columns share this form.
std::vector<std::pair<std::string, std::string>> DecodeList(TReader& in) {
    std::vector<std::pair<std::string, std::string>> list;
    const std::int32_t count = in.Int32();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = in.Text();
        const std::int32_t type = in.Int32();
        // This integer isn't needed to decode the value, but it must be read past or the null flag
        // would be taken from the wrong byte.
        in.Int32();
        // A null entry ends with its flag. Reading a value here would eat into the next entry.
        if (in.Fixed(1) != 0) {
            list.emplace_back(name, "NULL");
        } else if (type == dtInteger) {
            list.emplace_back(name, std::to_string(in.Int32()));
        } else {
            // Every type other than dtInteger is read as a text, which is enough for the INTEGER
            // and VARCHAR columns of t and u. A test with another column type needs its own branch
            // here.
            list.emplace_back(name, in.Text());
        }
    }
    return list;
}

TRecord DecodeRecord(const std::string& bytes) {
    TReader in{bytes};
    TRecord record;
    const std::int32_t origins = in.Int32();
    for (std::int32_t i = 0; i < origins; ++i) record.Origins.push_back(in.Text());
    record.Operation = in.Int32();
    record.Timestamp = in.Int64();
    // An insert has no key list and a delete has no column list, while an update has both, key
    // first. Reading a list that isn't there would misread what follows.
    if (record.Operation != 1) record.Key = DecodeList(in);
    if (record.Operation != 3) record.Columns = DecodeList(in);
    return record;
}

std::string Inflate(const std::string& packed) {
    // The file holds only the packed length, so the output size has to be guessed. A record that
    // unpacks to more than 65536 bytes makes uncompress fail and the expectation report it.
    std::string out(1 << 16, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                         static_cast<uLong>(packed.size())),
              Z_OK);
    // uncompress has replaced the capacity in size with the real length, and the unused zeros are
    // cut off here.
    out.resize(size);
    return out;
}

struct TSection {
    std::string Name;
    // Counted from the start of the file, not from the end of the header.
    std::int64_t Position = 0;
    std::int64_t Size = 0;
};

struct TUpdateFile {
    // Counts the bytes after this integer up to the first section, so the header takes 4 +
    // HeaderLength bytes in all.
    std::int32_t HeaderLength = 0;
    std::string Signature, Description, Database, Path, User;
    std::int64_t Time = 0;
    std::int32_t Compression = 0;
    std::vector<TSection> Sections;
    // Per table name, the records in file order.
    std::map<std::string, std::vector<TRecord>> Records;
};

TUpdateFile DecodeFile(const std::string& bytes) {
    TUpdateFile file;
    TReader in{bytes};
    file.HeaderLength = in.Int32();
    // The signature is 16 raw bytes with no length before it, so it is cut out directly and the
    // reader is then moved past it: 4 + 16 = 20.
    file.Signature = bytes.substr(4, 16);
    in.at = 20;
    file.Description = in.Text();
    file.Database = in.Text();
    file.Path = in.Text();
    file.Time = in.Int64();
    file.User = in.Text();
    file.Compression = in.Int32();
    const std::int32_t count = in.Int32();
    for (std::int32_t i = 0; i < count; ++i) {
        TSection section;
        section.Name = in.Text();
        section.Position = in.Int64();
        section.Size = in.Int64();
        file.Sections.push_back(section);
        // A second reader follows the section's records, so the first one keeps its place in the
        // list of sections.
        TReader records{bytes, static_cast<std::size_t>(section.Position)};
        // Indexing creates the entry even for a section of size 0, so a test can call at() for a
        // table without changes.
        std::vector<TRecord>& list = file.Records[section.Name];
        while (records.at < static_cast<std::size_t>(section.Position + section.Size)) {
            // The length is that of the stored bytes, packed or not. Each record is compressed on
            // its own, so the lengths must be followed before anything is unpacked.
            const std::int32_t length = records.Int32();
            std::string record = bytes.substr(records.at, static_cast<std::size_t>(length));
            records.at += static_cast<std::size_t>(length);
            list.push_back(DecodeRecord(file.Compression > 0 ? Inflate(record) : record));
        }
    }
    return file;
}

using TList = std::vector<std::pair<std::string, std::string>>;

class UpdatesTest : public ::testing::Test {
protected:
    // Both databases get the same t and u, so that updates saved from one fit the other. t is
    // created before u, and the first test expects the sections in that order.
    UpdatesTest() {
        s = &f.NewSession("Main");
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
        s->Login("Ann", "pw");
        // Statements about stores, databases and updates run here through Run, while the ones on
        // tables go to Shop or Branch.
        script = static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Configuration", 0));
        Run("CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        std::filesystem::create_directories(f.folder.path + "/Shelf");
        for (const char* name : {"Shop", "Branch"}) {
            Run(std::string("CREATE DATABASE ") + name + " PATH '" + name + "'");
            TORXLocalDatabaseManager& db = *static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase(name, 1));
            RunStatement(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
            RunStatement(db, "CREATE TABLE u (id INTEGER PRIMARY KEY, note VARCHAR(20))");
            (name == std::string("Shop") ? shop : branch) = &db;
        }
    }

    // These three differ only in the database that runs the statement.
    void Run(const std::string& sql) { RunStatement(*script, sql); }
    void Shop(const std::string& sql) { RunStatement(*shop, sql); }
    void Branch(const std::string& sql) { RunStatement(*branch, sql); }
    // Takes the extension from the session settings, so a crafted file is found under the same
    // name as one the engine saved.
    std::string Path(const std::string& name) const {
        return f.folder.path + "/Shelf/" + name + s->SessionSettings().UpdateExtension();
    }
    TUpdateFile Saved(const std::string& name) { return DecodeFile(ReadFileBytes(Path(name))); }
    // Sorted by id, so that two databases compare equal whatever order their rows are stored in.
    std::map<std::string, std::vector<std::string>> Contents(TORXLocalDatabaseManager& db) {
        return {{"t", QueryRows(db, "SELECT * FROM t ORDER BY id")}, {"u", QueryRows(db, "SELECT * FROM u ORDER BY id")}};
    }
    // The stored row ID of t's row with that id.
    std::int32_t RowID(TORXLocalDatabaseManager& db, std::int32_t id) {
        std::unique_ptr<TORXCursor> cursor = db.OpenTableCursor("", "t", true);
        // Stays 0 when no row has that id. The scan goes on to the end, but id is the primary key,
        // so at most one row matches.
        std::int32_t found = 0;
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        for (bool more = cursor->First(); more && !cursor->IsEOF(); more = cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            if (row->RowValues().GetValue(1)->GetAsInteger() == id) found = row->RowValues().GetValue(0)->GetAsInteger();
        }
        return found;
    }
    std::string PublishID(TORXLocalDatabaseManager& db, const std::string& table) {
        return FindTable(db, table).PublishID();
    }
    // The texts of the Information events of the request.
    std::vector<std::string> Logged(std::int32_t request) {
        std::vector<std::string> texts;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.Function == request && e.Category == 0) texts.push_back(e.Description);
        log.EndRead();
        return texts;
    }

    // Declared first and so destroyed last. The pointers below are plain ones into objects reached
    // through it and are not deleted here.
    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* script = nullptr;
    TORXLocalDatabaseManager* shop = nullptr;
    TORXLocalDatabaseManager* branch = nullptr;
    std::vector<std::string> messages;
};

TEST_F(UpdatesTest, ByColumnRecordsHoldTheKeyAndTheChangedColumnsOnly) {
    Run("PUBLISH DATABASE Shop");
    Shop("INSERT INTO t VALUES (1, 'one', 10)");
    Shop("UPDATE t SET qty = 11 WHERE id = 1");
    Shop("DELETE FROM t WHERE id = 1");
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf DESCRIPTION 'daily' COMPRESSION 0");
    const TUpdateFile file = Saved("a");
    EXPECT_EQ(file.Description, "daily");
    EXPECT_EQ(file.Database, "Shop");
    EXPECT_EQ(file.User, "Ann");
    EXPECT_EQ(file.Compression, 0);
    const auto digest = s->SessionSettings().SignatureDigest().Digest();
    EXPECT_EQ(file.Signature, std::string(digest.begin(), digest.end()));
    ASSERT_EQ(file.Sections.size(), 2u);
    EXPECT_EQ(file.Sections[0].Name, "t");
    // The records start right after the header. A wrong base, such as counting from the end of the
    // header, would show here.
    EXPECT_EQ(file.Sections[0].Position, 4 + file.HeaderLength);
    // u was published too, as the statement named no tables, and it gets a section although
    // nothing changed in it.
    EXPECT_EQ(file.Sections[1].Size, 0);
    const std::vector<TRecord>& records = file.Records.at("t");
    ASSERT_EQ(records.size(), 3u);
    const std::string id = PublishID(*shop, "t");
    for (const TRecord& r : records) EXPECT_EQ(r.Origins, std::vector<std::string>{id});
    EXPECT_EQ(records[0].Operation, 1);
    EXPECT_EQ(records[0].Columns, (TList{{"id", "1"}, {"name", "one"}, {"qty", "10"}}));
    EXPECT_EQ(records[1].Operation, 2);
    EXPECT_EQ(records[1].Key, (TList{{"id", "1"}}));
    // The key says which row to change, and only qty was set, so name is absent.
    EXPECT_EQ(records[1].Columns, (TList{{"qty", "11"}}));
    EXPECT_EQ(records[2].Operation, 3);
    EXPECT_EQ(records[2].Key, (TList{{"id", "1"}}));
    // Strictly rising times let the loader restore the order in which the changes were made.
    EXPECT_LT(records[0].Timestamp, records[1].Timestamp);
    EXPECT_LT(records[1].Timestamp, records[2].Timestamp);
    // The file's time is that of its last change, not a separate reading of the clock.
    EXPECT_EQ(file.Time, records[2].Timestamp);
}

TEST_F(UpdatesTest, ByRowRecordsHoldEveryColumnAndCompressionReadsAlike) {
    Run("PUBLISH DATABASE Shop TABLES t BY ROW");
    Shop("INSERT INTO t VALUES (1, 'one', 10)");
    Shop("UPDATE t SET qty = 11 WHERE id = 1");
    Run("SAVE UPDATES FOR DATABASE Shop AS plain TO STORE Shelf TABLES t COMPRESSION 0");
    // These changes come after the first save. The second file must hold just these two records,
    // which shows that a save doesn't repeat what an earlier one wrote.
    Shop("INSERT INTO t VALUES (2, 'two', 20)");
    Shop("UPDATE t SET qty = 21 WHERE id = 2");
    Run("SAVE UPDATES FOR DATABASE Shop AS packed TO STORE Shelf TABLES t");
    const TUpdateFile plain = Saved("plain"), packed = Saved("packed");
    // The second SAVE names no compression, so this is the default level.
    EXPECT_EQ(packed.Compression, 6);
    ASSERT_EQ(plain.Records.at("t").size(), 2u);
    ASSERT_EQ(packed.Records.at("t").size(), 2u);
    // The update set only qty, yet BY ROW writes id and name as well. By column, this list would
    // hold qty alone.
    EXPECT_EQ(plain.Records.at("t")[1].Columns, (TList{{"id", "1"}, {"name", "one"}, {"qty", "11"}}));
    EXPECT_EQ(packed.Records.at("t")[1].Columns, (TList{{"id", "2"}, {"name", "two"}, {"qty", "21"}}));
    // Both load.
    Run("PUBLISH DATABASE Branch");
    Run("LOAD UPDATES FOR DATABASE Branch FROM plain IN STORE Shelf");
    Run("LOAD UPDATES FOR DATABASE Branch FROM packed IN STORE Shelf");
    EXPECT_EQ(QueryRows(*branch, "SELECT id, qty FROM t ORDER BY id"), (std::vector<std::string>{"1 | 11", "2 | 21"}));
}

TEST_F(UpdatesTest, ALoadedChangeCarriesItsOriginsOnAndGetsANewRowID) {
    Run("PUBLISH DATABASE Shop");
    Run("PUBLISH DATABASE Branch");
    Branch("INSERT INTO t VALUES (100, 'own', 0)");
    Shop("INSERT INTO t VALUES (1, 'one', 10)");
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf");
    // Saving Branch's own insert first keeps it out of file b below. Without this step b would
    // hold two records and the size check would fail.
    Run("SAVE UPDATES FOR DATABASE Branch AS own TO STORE Shelf");
    Run("LOAD UPDATES FOR DATABASE Branch FROM a IN STORE Shelf");
    // Branch numbers the loaded row after its own.
    EXPECT_EQ(RowID(*shop, 1), 1);
    EXPECT_EQ(RowID(*branch, 1), 2);
    Run("SAVE UPDATES FOR DATABASE Branch AS b TO STORE Shelf");
    const TUpdateFile saved = Saved("b");
    const std::vector<TRecord>& records = saved.Records.at("t");
    ASSERT_EQ(records.size(), 1u);
    // The origins read in the order travelled: Shop, where the change was made, then Branch, which
    // passed it on.
    EXPECT_EQ(records[0].Origins, (std::vector<std::string>{PublishID(*shop, "t"), PublishID(*branch, "t")}));
}

TEST_F(UpdatesTest, AnEmptyLogWritesATotalOfZero) {
    Run("PUBLISH DATABASE Shop");
    auto& manager = static_cast<TORXTableManager&>(shop->TableManagers().OpenManager(FindTable(*shop, "t"), ltShared));
    TORXMemoryStream stream;
    manager.WriteUpdateRecords(stream, true);
    // The total is still written when there are no records, as one 32-bit integer.
    EXPECT_EQ(stream.GetSize(), 4);
    // Writing left the position at the end, so the stream is rewound before it is read back.
    stream.SetCurrentPosition(0);
    EXPECT_EQ(stream.ReadInt32(), 0);
    manager.Close(false, true);
    // An unpublished table has nothing to write.
    auto& other = static_cast<TORXTableManager&>(branch->TableManagers().OpenManager(FindTable(*branch, "t"), ltShared));
    EXPECT_EQ(ErrorOf([&] { other.WriteUpdateRecords(stream, true); }),
              std::make_pair(1304, std::string("Error saving updates for the database Branch (The table t is not published)")));
    other.Close(false, true);
}

TEST_F(UpdatesTest, PublishingAgainKeepsTimeAndIDAndUnpublishingDeletesTheLog) {
    Run("PUBLISH DATABASE Shop TABLES t");
    const TORXBaseTable& t = FindTable(*shop, "t");
    // Copies taken before the second PUBLISH, to compare with what the table reports afterwards.
    const std::int64_t on = t.PublishedOn();
    const std::string id = t.PublishID();
    ASSERT_EQ(id.size(), 38u);
    Run("PUBLISH DATABASE Shop BY ROW");
    EXPECT_EQ(FindTable(*shop, "t").PublishedOn(), on);
    EXPECT_EQ(FindTable(*shop, "t").PublishID(), id);
    // t was published by column and stays so: publishing again doesn't switch a published table to
    // BY ROW, while u, new to publishing, takes the option.
    EXPECT_EQ(FindTable(*shop, "t").PublishOption(), 0);
    // BY ROW without TABLES reached u.
    EXPECT_EQ(FindTable(*shop, "u").PublishOption(), 1);
    const std::string log = f.folder.path + "/Shop/t" + s->SessionSettings().TablePublishExtension();
    EXPECT_TRUE(std::filesystem::exists(log));
    Run("UNPUBLISH DATABASE Shop TABLES t");
    EXPECT_FALSE(FindTable(*shop, "t").Published());
    EXPECT_FALSE(std::filesystem::exists(log));
    // The second entry reads All Tables because that statement had no TABLES clause, even though t
    // was already published.
    EXPECT_EQ(Logged(55), (std::vector<std::string>{"Database: Shop Tables: t", "Database: Shop Tables: All Tables"}));
    EXPECT_EQ(Logged(56), std::vector<std::string>{"Database: Shop Tables: t"});
}

TEST_F(UpdatesTest, SaveAndLoadWriteTheirInformationEvents) {
    Run("PUBLISH DATABASE Shop");
    Shop("INSERT INTO t VALUES (1, 'one', 10)");
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf TABLES t, u DESCRIPTION 'x' COMPRESSION 2");
    Run("LOAD UPDATES FOR DATABASE Branch FROM a IN STORE Shelf");
    EXPECT_EQ(Logged(57), std::vector<std::string>{
                              "Database: Shop Updates Name: a Destination: Shelf Tables: t, u Description: x Compression: 2"});
    EXPECT_EQ(Logged(59), std::vector<std::string>{"Database: Branch Updates Name: a Destination: Shelf Tables: All Tables"});
}

TEST_F(UpdatesTest, AStopAnswerLeavesNoFileWhenSavingAndCommitsWhatWasLoaded) {
    Run("PUBLISH DATABASE Shop");
    for (int i = 1; i <= 5; ++i) Shop("INSERT INTO t VALUES (" + std::to_string(i) + ", 'n', 0)");
    // With no minimum interval between reports, the handler is called even though five rows take
    // almost no time.
    s->SetProgressTimeInterval(0);
    // Agrees to go on only at 0 percent, so the first report of real progress stops the work.
    s->Events().OnProgress = [](TORXSessionManager&, std::int32_t percent, bool& proceed) { proceed = percent == 0; };
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf");
    EXPECT_FALSE(std::filesystem::exists(Path("a")));
    s->Events().OnProgress = nullptr;
    // The stopped save must not have used up the log: the same statement now writes all five
    // records.
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf");
    ASSERT_EQ(Saved("a").Records.at("t").size(), 5u);
    s->Events().OnProgress = [](TORXSessionManager&, std::int32_t percent, bool& proceed) { proceed = percent == 0; };
    Run("LOAD UPDATES FOR DATABASE Branch FROM a IN STORE Shelf");
    s->Events().OnProgress = nullptr;
    // The first report above 0 came after one of the five records. That row is committed and the
    // other four are not loaded.
    EXPECT_EQ(QueryRows(*branch, "SELECT id FROM t"), std::vector<std::string>{"1"});
}

// ---- crafted files ----

// A record as the engine writes it, with integer columns.
std::string Record(const std::string& origin, std::int32_t operation, std::int64_t timestamp, const TList& key,
                   const TList& columns) {
    std::string bytes;
    PutInt32(bytes, 1);
    PutText(bytes, origin);
    PutInt32(bytes, operation);
    PutInt64(bytes, timestamp);
    auto list = [&](const TList& values) {
        PutInt32(bytes, static_cast<std::int32_t>(values.size()));
        for (const auto& [name, value] : values) {
            PutText(bytes, name);
            PutInt32(bytes, dtInteger);
            PutInt32(bytes, 0);
            bytes += '\0';
            PutInt32(bytes, std::stoi(value));
        }
    };
    if (operation != 1) list(key);
    if (operation != 3) list(columns);
    return bytes;
}

// An uncompressed update file with the engine's signature.
std::string CraftFile(TORXLocalSessionManager& s, const std::vector<std::pair<std::string, std::vector<std::string>>>& sections) {
    std::string header;
    const auto digest = s.SessionSettings().SignatureDigest().Digest();
    header.append(digest.begin(), digest.end());
    PutText(header, "");
    PutText(header, "Shop");
    PutText(header, "");
    PutInt64(header, 1000);
    PutText(header, "Ann");
    PutInt32(header, 0);
    PutInt32(header, static_cast<std::int32_t>(sections.size()));
    // Offset in the header of the section entry to patch next, starting at the first one.
    std::size_t entries = header.size();
    for (const auto& section : sections) {
        PutText(header, section.first);
        PutInt64(header, 0);
        PutInt64(header, 0);
    }
    std::string body;
    // File offset of the next section. The 4 stands for the length field in front of the header.
    std::int64_t at = 4 + static_cast<std::int64_t>(header.size());
    for (const auto& [name, records] : sections) {
        std::string bytes;
        for (const std::string& r : records) {
            PutInt32(bytes, static_cast<std::int32_t>(r.size()));
            bytes += r;
        }
        std::string position, size;
        PutInt64(position, at);
        PutInt64(size, static_cast<std::int64_t>(bytes.size()));
        // Skips the entry's name with its length. The two 8-byte numbers follow, and since each
        // replacement is also 8 bytes, no later offset moves.
        entries += 4 + name.size();
        header.replace(entries, 8, position);
        header.replace(entries + 8, 8, size);
        entries += 16;
        at += static_cast<std::int64_t>(bytes.size());
        body += bytes;
    }
    std::string file;
    PutInt32(file, static_cast<std::int32_t>(header.size()));
    return file + header + body;
}

// 38 characters, the length of a real publish ID. The damage offsets below count on it.
constexpr const char* kOrigin = "{00000000-0000-0000-0000-000000000001}";

// The file lists c before p at time 5, so going by section order would insert a child whose parent
// isn't there yet. a and b reference each other, so no parent-first order exists for them, but the
// load must still finish.
TEST_F(UpdatesTest, EqualTimestampsApplyParentsFirstAndCyclesStillLoad) {
    // c has the lower ID but references p.
    Branch("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER)");
    Branch("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    Branch("ALTER TABLE c ADD CONSTRAINT toP FOREIGN KEY (pid) REFERENCES p (id)");
    // a starts without its constraint because b doesn't exist yet. ALTER TABLE closes the circle
    // afterwards.
    Branch("CREATE TABLE a (id INTEGER PRIMARY KEY, bid INTEGER)");
    Branch("CREATE TABLE b (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES a (id))");
    Branch("ALTER TABLE a ADD CONSTRAINT toB FOREIGN KEY (bid) REFERENCES b (id)");
    Branch("CREATE TABLE self (id INTEGER PRIMARY KEY, up INTEGER REFERENCES self (id))");
    WriteFileBytes(Path("crafted"),
                   CraftFile(*s, {{"c", {Record(kOrigin, 1, 5, {}, {{"id", "1"}, {"pid", "1"}})}},
                                  {"p", {Record(kOrigin, 1, 5, {}, {{"id", "1"}})}},
                                  {"a", {Record(kOrigin, 1, 7, {}, {{"id", "1"}})}},
                                  {"b", {Record(kOrigin, 1, 7, {}, {{"id", "1"}})}},
                                  {"self", {Record(kOrigin, 1, 7, {}, {{"id", "1"}}),
                                            Record(kOrigin, 1, 8, {}, {{"id", "2"}, {"up", "1"}})}}}));
    Run("LOAD UPDATES FOR DATABASE Branch FROM crafted IN STORE Shelf");
    EXPECT_EQ(QueryRows(*branch, "SELECT id, pid FROM c"), std::vector<std::string>{"1 | 1"});
    EXPECT_EQ(QueryRows(*branch, "SELECT COUNT(*) FROM a"), std::vector<std::string>{"1"});
    EXPECT_EQ(QueryRows(*branch, "SELECT COUNT(*) FROM b"), std::vector<std::string>{"1"});
    EXPECT_EQ(QueryRows(*branch, "SELECT COUNT(*) FROM self"), std::vector<std::string>{"2"});
}

TEST_F(UpdatesTest, ForeignAndDamagedFilesChangeNothing) {
    Branch("INSERT INTO t VALUES (1, 'one', 10)");
    // Row 1 is present, so the good file's update would change it. An undamaged record applied
    // before the refusal would therefore show up in the comparison.
    const auto before = Contents(*branch);
    const std::string good = CraftFile(*s, {{"t", {Record(kOrigin, 1, 5, {}, {{"id", "2"}}),
                                                  Record(kOrigin, 2, 6, {{"id", "1"}}, {{"qty", "99"}})}}});
    auto load = [&](const std::string& bytes) {
        WriteFileBytes(Path("bad"), bytes);
        return ErrorOf([&] { Run("LOAD UPDATES FOR DATABASE Branch FROM bad IN STORE Shelf"); });
    };
    const std::string prefix = "Error loading the updates for the database Branch (";
    // Reads the low two bytes of the header length, enough for a header this small. Here it is 76,
    // so the first section starts at offset 80.
    const std::int32_t h = static_cast<std::int32_t>(static_cast<unsigned char>(good[0]) |
                                                     static_cast<unsigned char>(good[1]) << 8);
    const std::size_t section = 4 + static_cast<std::size_t>(h);
    struct TCase {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string detail;
    };
    // Overwrites four bytes without changing the file's size, so the other offsets stay valid.
    auto at32 = [](std::string& b, std::size_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    const std::string headerError = "Error reading the header from the update file";
    const std::string tableError = "Error reading the table t from the update file";
    // With the section at 80, the first record has its length at 80, origin count at 84, origin
    // length at 88, operation at 130, column count at 142 and first type code at 152. A change to
    // the record layout or to kOrigin shifts these sums.
    const std::vector<TCase> cases = {
        {"signature", [](std::string& b) { b[4] = static_cast<char>(b[4] ^ 0x55); }, "Invalid update file header signature"},
        {"H beyond the file", [&](std::string& b) { at32(b, 0, 1 << 30); }, headerError},
        {"section beyond the file", [&](std::string& b) { b.resize(b.size() - 3); }, headerError},
        {"record length beyond the section", [&](std::string& b) { at32(b, section, 1 << 20); }, tableError},
        {"origin count", [&](std::string& b) { at32(b, section + 4, 1 << 28); }, tableError},
        {"origin length", [&](std::string& b) { at32(b, section + 8, 1 << 28); }, tableError},
        {"column count", [&](std::string& b) { at32(b, section + 4 + 4 + 4 + 38 + 4 + 8, 1 << 28); }, tableError},
        {"type code", [&](std::string& b) { at32(b, section + 4 + 4 + 4 + 38 + 4 + 8 + 4 + 4 + 2, 99); }, tableError},
        {"operation", [&](std::string& b) { at32(b, section + 4 + 4 + 4 + 38, 4); }, tableError},
    };
    for (const TCase& c : cases) {
        // Damage is done to a fresh copy, so each case has one fault and the cases don't depend on
        // their order.
        std::string bytes = good;
        c.damage(bytes);
        EXPECT_EQ(load(bytes), std::make_pair(1305, prefix + c.detail + ")")) << c.what;
        EXPECT_EQ(Contents(*branch), before) << c.what;
    }
    // The undamaged bytes must load, or the refusals above could come from a mistake in the
    // crafted file itself. Row 2 has no qty in its record and so gets NULL.
    EXPECT_EQ(load(good).first, 0);
    EXPECT_EQ(QueryRows(*branch, "SELECT id, qty FROM t ORDER BY id"), (std::vector<std::string>{"1 | 99", "2 | NULL"}));
}

TEST_F(UpdatesTest, AColumnBranchLacksIsSkippedAndOneOfAnotherTypeRefused) {
    const std::string bytes = CraftFile(*s, {{"t", {Record(kOrigin, 1, 5, {}, {{"id", "2"}, {"gone", "5"}})}}});
    WriteFileBytes(Path("extra"), bytes);
    Run("LOAD UPDATES FOR DATABASE Branch FROM extra IN STORE Shelf");
    // The unknown column gone is dropped, but the rest of its record is still applied.
    EXPECT_EQ(QueryRows(*branch, "SELECT id FROM t"), std::vector<std::string>{"2"});
    // name is a VARCHAR here, an Integer in the file.
    WriteFileBytes(Path("mismatch"), CraftFile(*s, {{"t", {Record(kOrigin, 1, 6, {}, {{"id", "3"}, {"name", "5"}})}}}));
    EXPECT_EQ(ErrorOf([&] { Run("LOAD UPDATES FOR DATABASE Branch FROM mismatch IN STORE Shelf"); }),
              std::make_pair(1305, std::string("Error loading the updates for the database Branch (Invalid or "
                                               "mismatched metadata for the column name in the table t in the "
                                               "update file)")));
    // Row 3 must be missing: the mismatch refuses the record as a whole instead of inserting the
    // id without the name.
    EXPECT_EQ(QueryRows(*branch, "SELECT id FROM t"), std::vector<std::string>{"2"});
}


// Each value goes to the column its record names, whatever position the
// previous record gave that column.
TEST_F(UpdatesTest, RecordsNamingTheirColumnsInAnotherOrderFillTheNamedColumns) {
    // The second record names qty before id. Reusing the first record's positions would store 50
    // as the id. The last record finds its row by the old key 5 and then changes that key to 6.
    WriteFileBytes(Path("order"), CraftFile(*s, {{"t", {Record(kOrigin, 1, 5, {}, {{"id", "4"}, {"qty", "40"}}),
                                                         Record(kOrigin, 1, 6, {}, {{"qty", "50"}, {"id", "5"}}),
                                                         Record(kOrigin, 2, 7, {{"id", "4"}}, {{"qty", "41"}}),
                                                         Record(kOrigin, 2, 8, {{"id", "5"}}, {{"id", "6"}, {"qty", "60"}})}}}));
    Run("LOAD UPDATES FOR DATABASE Branch FROM order IN STORE Shelf");
    EXPECT_EQ(QueryRows(*branch, "SELECT id, qty FROM t ORDER BY id"), (std::vector<std::string>{"4 | 41", "6 | 60"}));
}

TEST_F(UpdatesTest, UpdatesAndDeletesOfSeveralRowsApplyInOrder) {
    Run("PUBLISH DATABASE Shop");
    // Row 2 is updated and then deleted, so its records work only in that order. One statement
    // inserts three rows, and the last update touches a text column.
    for (const char* sql : {"INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)",
                            "UPDATE t SET qty = 11 WHERE id = 1", "UPDATE t SET qty = 21 WHERE id = 2",
                            "DELETE FROM t WHERE id = 2", "UPDATE t SET name = 'drei' WHERE id = 3"})
        Shop(sql);
    Run("SAVE UPDATES FOR DATABASE Shop AS a TO STORE Shelf");
    Run("LOAD UPDATES FOR DATABASE Branch FROM a IN STORE Shelf");
    // Compares whole tables, so a row or value that differs in t or u fails the test. Branch isn't
    // published here, which loading doesn't require.
    EXPECT_EQ(Contents(*branch), Contents(*shop));
}

}  // namespace
