// The cursor stream on a real local session: the bytes of a save, read by a
// decoder of this test's own (expected bytes computed with Python's struct
// and datetime modules), chunk sizes on many rows, filters and ranges,
// loading into like and wider tables, and the errors of both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "orxcommon_stream.h"
#include "orxconfig_index.h"
#include "orxconfig_settings.h"
#include "orxlocal_cursor.h"
#include "orxlogmgr.h"
#include "orxsqlscript.h"
#include "orxvtablemgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Reads two hex digits at a time, so "1450" becomes the bytes 0x14 and 0x50. The loop condition
// drops an odd last digit.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Copies the four bytes in the machine's own byte order, which makes an unaligned offset harmless.
// The offset is not checked: at + 4 must not pass the end of the string.
std::int32_t Int32At(const std::string& bytes, std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Takes the whole stream whatever its current position, and passes the size so that zero bytes
// inside do not end the string.
std::string Bytes(const TORXMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()); }

// Replaces the stream's content and rewinds it. Without the last step a load would start at the
// end of the bytes just written.
void PutBytes(TORXMemoryStream& s, const std::string& bytes) {
    s.SetSize(0);
    s.SetCurrentPosition(0);
    s.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    s.SetCurrentPosition(0);
}

// The chunks of a stream without its leading length: each chunk's data.
std::vector<std::string> Chunks(const std::string& bytes) {
    std::vector<std::string> chunks;
    // A chunk is an Int32 length followed by that many bytes, the length not counting itself. One
    // to three bytes left at the end are ignored, and substr shortens a chunk whose length runs
    // past the end, so this decoder does not report damage itself.
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const auto length = static_cast<std::size_t>(Int32At(bytes, at));
        chunks.push_back(bytes.substr(at + 4, length));
        at += 4 + length;
    }
    return chunks;
}

// Builds a stream from its chunks.
std::string Chunked(const std::vector<std::string>& chunks) {
    std::string bytes;
    for (const std::string& chunk : chunks) {
        // The inverse of Chunks for whole chunks: the length covers the data only, not its own
        // four bytes.
        const auto length = static_cast<std::int32_t>(chunk.size());
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes += chunk;
    }
    return bytes;
}

// A memory stream that stops taking bytes once it holds `limit`.
class TLimitedStream : public TORXMemoryStream {
public:
    explicit TLimitedStream(std::int32_t limit) : limit_(limit) {}
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override {
        // Room is measured from the current position and never falls below zero. With a limit of
        // 20, a write of 4 bytes at position 18 passes on only 2, so the writer meets a short
        // write rather than an exception.
        const std::int32_t room = std::max(0, limit_ - Position());
        return TORXMemoryStream::WriteFromBuffer(buffer, std::min(count, room));
    }

private:
    std::int32_t limit_;
};

class CursorStreamTest : public ::testing::Test {
protected:
    // Each test starts with table s of three rows: one with every column set, one with only its
    // key, and one more with every column set. The byte counts used further down depend on exactly
    // these values.
    CursorStreamTest() {
        s = &f.NewSession("Main");
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        Run("CREATE TABLE s (id INTEGER PRIMARY KEY, name VARCHAR(20), d DATE, b BLOB)");
        Run("INSERT INTO s VALUES (1, 'Ann', DATE '2024-03-15', NULL), (2, NULL, NULL, NULL), "
            "(3, 'Bo', DATE '1999-12-31', NULL)");
        SetBlob("s", 1, "pic1");
        SetBlob("s", 3, "xyz");
    }

    // Sets the BLOB column (the last) of the row with the key.
    void SetBlob(const std::string& table, std::int32_t id, const std::string& bytes) {
        auto cursor = Cursor(table);
        // The key values are built from the active index, so the primary key has to be chosen
        // before they are created; value 0 is then the id.
        cursor->SetActiveIndex(0);
        TORXContainedCursorKeyValues key(*cursor);
        key.GetValue(0)->SetAsInteger(id);
        // A failed ASSERT leaves only this helper. The constructor that called it would go on with
        // the BLOB unset.
        ASSERT_TRUE(cursor->FindKey(key, false, false));
        auto row = cursor->NewRow();
        cursor->GetCurrentRow(*row, true);
        TORXRowValue& value = row->RowValues().RowValue(row->RowValues().GetCount() - 1);
        value.SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
        // The value is marked as modified as well as set, as is done for the inserted rows below,
        // before the row is handed to the cursor.
        value.SetModified(true);
        cursor->UpdateRow(*row);
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    std::vector<std::string> Rows(const std::string& sql) { return QueryRows(*db, sql); }
    // A table cursor as a client opens it (indexed, kept by the database
    // until freed).
    using TCursor = std::unique_ptr<TORXCursor, std::function<void(TORXCursor*)>>;
    // The deleter gives the cursor back through FreeCursor instead of deleting it, because the
    // database keeps track of it. A cursor must therefore be released while db is still alive.
    TCursor Cursor(const std::string& table, bool readOnly = false) {
        return TCursor(db->OpenTable("", table, false, readOnly), [this](TORXCursor* c) { db->FreeCursor(c); });
    }
    // Uses a fresh cursor with no filter or range, so every row of the table is saved. The
    // temporary cursor is freed at the end of its statement, before the bytes are returned.
    std::string Save(const std::string& table, bool withLength = false) {
        TORXMemoryStream out;
        Cursor(table)->SaveToStream(out, withLength);
        return Bytes(out);
    }
    void Load(const std::string& table, const std::string& bytes, std::int32_t size = 0) {
        TORXMemoryStream in;
        PutBytes(in, bytes);
        Cursor(table)->LoadFromStream(in, size);
    }
    // The error code and message of a load; a load that succeeds gives code 0, which some of the
    // cases in the Errors test expect.
    std::pair<std::int32_t, std::string> LoadError(const std::string& table, const std::string& bytes) {
        return ErrorOf([&] { Load(table, bytes); });
    }
    // Counts the log events that carry an error code. A negative request code counts them for all
    // requests, otherwise only those whose Function matches.
    std::int32_t Logged(std::int32_t requestCode) {
        std::int32_t found = 0;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.ErrorCode != 0 && (requestCode < 0 || e.Function == requestCode)) ++found;
        log.EndRead();
        return found;
    }
    // The session's signature as raw bytes. It forms the first 16 bytes of the header chunk in a
    // save.
    std::string Digest() const {
        const TORXBytes& d = s->SessionSettings().SignatureDigest().Digest();
        return std::string(d.begin(), d.end());
    }

    TEngineFixture f;
    // Both pointers refer to objects obtained from the fixture f and are not deleted here.
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
};

TEST_F(CursorStreamTest, TheBytesOfASaveWithItsLength) {
    const std::string bytes = Save("s", true);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(Int32At(bytes, 0), static_cast<std::int32_t>(bytes.size() - 4));
    const std::vector<std::string> chunks = Chunks(bytes.substr(4));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], Digest() + FromHex("1450000000000000"));
    // The column chunk holds the column count, then each name with its length in front: 4 + 6 + 8
    // + 5 + 5 = 28 bytes for id, name, d and b.
    EXPECT_EQ(chunks[1], FromHex("04000000020000006964040000006e616d6501000000640100000062"));
    // Every value starts with a flag byte: 00 is followed by the data, 01 means NULL and has none.
    // Texts and BLOBs carry an Int32 length. The rows take 27, 8 and 25 bytes, the second being
    // short because three of its values are NULL.
    EXPECT_EQ(chunks[2], FromHex("00010000000003000000416e6e0090460b00000400000070696331000200000001010100030000000002"
                                 "000000426f0007240b00000300000078797a"));
    // The leading length takes 4 bytes, the header chunk 4 + 24, the column chunk 4 + 28 and the
    // row chunk 4 + 60, which makes 128.
    EXPECT_EQ(bytes.size(), 128u);
    // Without the length the same chunks follow from the first byte.
    EXPECT_EQ(Save("s"), bytes.substr(4));
}

TEST_F(CursorStreamTest, ManyRowsFillChunksJustBeyondTheWorkBuffer) {
    Run("CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(30))");
    {
        // The inner block frees the writing cursor before Save opens its own on the same table.
        auto cursor = Cursor("big");
        auto& local = static_cast<TORXLocalCursor&>(*cursor);
        local.BeginTableWrite();
        auto row = local.NewRow();
        // The lower bound of 1 keeps the remainder below from dividing by zero.
        const std::int32_t flushEvery = std::max<std::int32_t>(1, local.TableManager().GetRowBufferCount());
        for (std::int32_t i = 1; i <= 100000; ++i) {
            local.InitializeRow(*row);
            // The table's own columns start at index 1 in the row values, so id is 1 and name is
            // 2.
            row->RowValues().GetValue(1)->SetAsInteger(i);
            row->RowValues().GetValue(2)->SetAsString("row number " + std::to_string(i * 7));
            row->RowValues().RowValue(1).SetModified(true);
            row->RowValues().RowValue(2).SetModified(true);
            local.InsertRow(*row);
            if (i % flushEvery == 0) local.FlushTableWrite();
        }
        // When 100000 is not a multiple of flushEvery, the last rows have had no explicit flush,
        // so this call has to complete them before the save.
        local.EndTableWrite();
    }
    const std::vector<std::string> chunks = Chunks(Save("big"));
    ASSERT_GT(chunks.size(), 3u);
    std::int32_t rows = 0;
    // The first two chunks are the header and the columns; rows start at the third.
    for (std::size_t c = 2; c < chunks.size(); ++c) {
        const std::string& chunk = chunks[c];
        ASSERT_FALSE(chunk.empty());
        // Walk the rows: Boolean flag + Int32 id, flag + Int32 length + text.
        std::size_t at = 0, last = 0;
        while (at < chunk.size()) {
            last = at;
            ASSERT_EQ(chunk[at], 0);
            at += 5;
            ASSERT_EQ(chunk[at], 0);
            // Here at stands on the name's flag, so the length lies one byte further. For row 1
            // the text "row number 7" has 12 characters, so the name takes 17 bytes and the whole
            // row 22.
            at += 5 + static_cast<std::size_t>(Int32At(chunk, at + 1));
            ++rows;
        }
        // Landing exactly on the end shows that no row is split between two chunks.
        ASSERT_EQ(at, chunk.size());
        // Each chunk but the last must pass 65536 bytes, while its final row must begin no later
        // than offset 65536. Together these say that a chunk closes right after the row that
        // crosses the limit. The last chunk holds whatever remains and may be smaller.
        if (c + 1 < chunks.size()) {
            EXPECT_GT(chunk.size(), 65536u);
            EXPECT_LE(last, 65536u) << "more than one row beyond the work buffer";
        }
    }
    EXPECT_EQ(rows, 100000);
}

TEST_F(CursorStreamTest, AnEmptyCursorSavesTwoChunksAndLoadsNothing) {
    Run("CREATE TABLE e (id INTEGER PRIMARY KEY, name VARCHAR(20), d DATE, b BLOB)");
    const std::string bytes = Save("e");
    EXPECT_EQ(Chunks(bytes).size(), 2u);
    // With no row chunk there is nothing to insert, so the three rows of s stay as they were.
    Load("s", bytes);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM s"), std::vector<std::string>{"3"});
}

TEST_F(CursorStreamTest, OnlyVisibleRowsInTheActiveIndexOrder) {
    Run("CREATE TABLE r (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Run("CREATE INDEX byname ON r (name)");
    Run("INSERT INTO r VALUES (1, 'e'), (2, 'a'), (3, 'c'), (4, 'b'), (5, 'd'), (6, 'f')");
    auto cursor = Cursor("r");
    // The index is chosen before the range keys are made, so their value 0 is a name and not an
    // id.
    cursor->SetActiveIndex(cursor->Indexes().FindByName("byname", true)->ListIndex());
    cursor->ActivateFilter(cursor->CreateFilter("id <> 3", 0));
    TORXContainedCursorKeyValues from(*cursor), to(*cursor);
    from.GetValue(0)->SetAsString("b");
    to.GetValue(0)->SetAsString("e");
    // Both ends belong to the range. By name it holds b, c, d and e; the filter takes out c, which
    // has id 3, and leaves the ids 4, 5 and 1 in that order.
    cursor->SetRange(from, to);
    TORXMemoryStream out;
    cursor->SaveToStream(out);
    EXPECT_TRUE(cursor->IsEOF());
    // The identity column numbers the rows as they are inserted, so ordering by seq shows the
    // order in which the stream carried them.
    Run("CREATE TABLE copy (seq INTEGER GENERATED ALWAYS AS IDENTITY, id INTEGER, name VARCHAR(20))");
    // The save leaves the position behind its last byte, so the stream must be rewound before
    // loading.
    out.SetCurrentPosition(0);
    Cursor("copy")->LoadFromStream(out);
    EXPECT_EQ(Rows("SELECT id, name FROM copy ORDER BY seq"),
              (std::vector<std::string>{"4 | b", "5 | d", "1 | e"}));
}

TEST_F(CursorStreamTest, LoadingIntoLikeAndWiderTables) {
    const std::string bytes = Save("s");
    Run("CREATE TABLE same (id INTEGER PRIMARY KEY, name VARCHAR(20), d DATE, b BLOB)");
    Load("same", bytes);
    EXPECT_EQ(Rows("SELECT id, name, d, LENGTH(b) FROM same ORDER BY id"),
              Rows("SELECT id, name, d, LENGTH(b) FROM s ORDER BY id"));
    // The column extra sits between id and name, so values can only arrive correctly if columns
    // are matched by name. Columns the stream lacks get their default, or NULL when they have
    // none.
    Run("CREATE TABLE wide (id INTEGER PRIMARY KEY, extra VARCHAR(5), name VARCHAR(20), d DATE, b BLOB, "
        "note VARCHAR(5) DEFAULT 'dflt')");
    Load("wide", bytes);
    EXPECT_EQ(Rows("SELECT id, extra, note FROM wide ORDER BY id"),
              (std::vector<std::string>{"1 | NULL | dflt", "2 | NULL | dflt", "3 | NULL | dflt"}));
    // This table has no d or b, so the stream names columns it cannot place. The load must fail
    // before any row is inserted.
    Run("CREATE TABLE narrow (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    EXPECT_EQ(LoadError("narrow", bytes).first, 401);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM narrow"), std::vector<std::string>{"0"});
}

TEST_F(CursorStreamTest, LargeRowsTravelWhole) {
    Run("CREATE TABLE img (id INTEGER PRIMARY KEY, page BLOB)");
    Run("CREATE TABLE img2 (id INTEGER PRIMARY KEY, page BLOB)");
    {
        auto cursor = Cursor("img");
        auto row = cursor->NewRow();
        for (std::int32_t i = 1; i <= 3; ++i) {
            cursor->InitializeRow(*row);
            row->RowValues().GetValue(1)->SetAsInteger(i);
            // Each BLOB alone exceeds the 65536 bytes after which a chunk closes, so every row
            // gets a chunk of its own: the header, the columns and three rows make five. The first
            // row takes 5 + 5 + 300000 bytes.
            row->RowValues().RowValue(2).SetAsBytes(TORXBytes(300000 * i, static_cast<std::uint8_t>(i)));
            for (std::int32_t c = 1; c <= 2; ++c) row->RowValues().RowValue(c).SetModified(true);
            cursor->InsertRow(*row);
        }
    }
    const std::string bytes = Save("img");
    const std::vector<std::string> chunks = Chunks(bytes);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_GT(chunks[2].size(), 262144u);
    Load("img2", bytes);
    EXPECT_EQ(Rows("SELECT id, LENGTH(page) FROM img2 ORDER BY id"),
              (std::vector<std::string>{"1 | 300000", "2 | 600000", "3 | 900000"}));
}

TEST_F(CursorStreamTest, Errors) {
    const std::string good = Save("s");
    const std::vector<std::string> chunks = Chunks(good);
    const std::string prefix = "An error occurred in the cursor stream (";
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), d DATE, b BLOB)");

    // A read-only cursor.
    {
        TORXMemoryStream in;
        PutBytes(in, good);
        EXPECT_EQ(ErrorOf([&] { Cursor("t", true)->LoadFromStream(in); }),
                  std::make_pair(1000, std::string("An error occurred with the cursor t (An attempt was made to "
                                                   "update a read-only cursor)")));
    }
    struct TCase {
        const char* what;
        std::string bytes;
        std::int32_t code;
        std::string text;
    };
    TORXDigest other;
    other.DigestText("another signature");
    const TORXBytes& otherBytes = other.Digest();
    const TORXBytes& defaultBytes = TORXEngineManagerSettings::DefaultSignatureDigest().Digest();
    std::string header = chunks[0];
    // What follows the 16 signature bytes. The cases below put it behind other signatures, so that
    // only the signature differs.
    const std::string version = header.substr(16);
    // The third row is the last 25 bytes of the chunk. One byte further, past its flag, lies the
    // Int32 id, at offset 60 - 25 + 1 = 36. The explicit length of 4 keeps the zero bytes of the
    // new id.
    std::string repeated = chunks[2];
    // The third row gets the first row's key.
    repeated.replace(repeated.size() - 25 + 1, 4, std::string("\x01\0\0\0", 4));
    // An empty text means that only the code is compared. The header chunk takes 28 bytes, so 20
    // cut it short and 28 + 10 leave 6 of the 28 column bytes. The first row has 27 bytes, so a
    // row chunk of 30 ends inside the second row's id. That is an error, whereas an incomplete
    // chunk at the very end of the stream is passed over.
    const std::vector<TCase> cases = {
        {"size 0 at the end", "", 1003, prefix + "The stream signature is invalid)"},
        {"another signature", Chunked({std::string(otherBytes.begin(), otherBytes.end()) + version, chunks[1]}),
         1003, prefix + "The stream signature is invalid)"},
        {"default signature", Chunked({std::string(defaultBytes.begin(), defaultBytes.end()) + version, chunks[1]}),
         0, ""},
        {"only the row ID", Chunked({header, std::string(4, '\0')}), 1003,
         prefix + "The stream column count is invalid)"},
        {"header cut short", good.substr(0, 20), 1003, prefix + "The stream data is truncated or invalid)"},
        {"column chunk cut short", good.substr(0, 28 + 10), 1003, prefix + "The stream data is truncated or invalid)"},
        {"chunk length beyond the size", Chunked({header, chunks[1]}) + std::string("\xff\xff\xff\x7f", 4), 0, ""},
        {"a row running past its chunk", Chunked({header, chunks[1], chunks[2].substr(0, 30)}), 1003,
         prefix + "The stream data is truncated or invalid)"},
        {"a key repeated", Chunked({header, chunks[1], repeated}), 1004, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A failing load can leave rows behind, so each case starts from an empty table.
        Run("DELETE FROM t");
        const auto [code, message] = LoadError("t", c.bytes);
        EXPECT_EQ(code, c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(message, c.text);
        }
    }
    // A row chunk cut short at the end: the complete chunks load quietly.
    Run("DELETE FROM t");
    // The appended bytes start at offset 28 + 4 + 28 = 60, where the row chunk begins. The 9 bytes
    // are its length, which promises 60, and only 5 bytes of data.
    Load("t", Chunked({header, chunks[1], chunks[2]}) + good.substr(28 + 4 + chunks[1].size(), 9));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
    // The rows flushed before a failing insert stay.
    Run("DELETE FROM t");
    const std::int32_t flushEvery =
        static_cast<TORXLocalCursor&>(*Cursor("t")).TableManager().GetRowBufferCount();
    EXPECT_EQ(LoadError("t", Chunked({header, chunks[1], repeated})).first, 1004);
    // Two good rows come before the repeated key, and only full groups of flushEvery rows have
    // been written by then. The integer division gives 2 for a group size of 1 or 2, and 0 for
    // anything larger.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{std::to_string(flushEvery <= 2 ? 2 / flushEvery * flushEvery : 0)});

    auto cursor = Cursor("s");
    // Output streams that take fewer bytes than written, at each write.
    for (const std::int32_t limit : {0, 2, 4, 20, 30, 60}) {
        SCOPED_TRACE(limit);
        TLimitedStream out(limit);
        // Only the limit of 2 saves with the leading length, so that write is the one cut. In the
        // other saves the header chunk covers bytes 0 to 27, the column chunk 28 to 59 and the row
        // chunk starts at 60, so the limits stop the output at or within each of them. One cursor
        // serves all the attempts, so a failed save must not keep it from trying again.
        EXPECT_EQ(ErrorOf([&] { cursor->SaveToStream(out, limit == 2); }),
                  std::make_pair(1003, prefix + "The stream data could not be written)"));
    }
}

TEST_F(CursorStreamTest, FailuresAreLoggedOnce) {
    const std::int32_t before = Logged(-1);
    // Loading s into itself repeats its keys, so the first insert already fails with 1004.
    EXPECT_EQ(LoadError("s", Save("s")).first, 1004);
    EXPECT_EQ(Logged(240), 1);
    TLimitedStream out(10);
    EXPECT_EQ(ErrorOf([&] { Cursor("s")->SaveToStream(out); }).first, 1003);
    EXPECT_EQ(Logged(241), 1);
    // The total may grow by exactly two, one for the load (240) and one for the save (241). This
    // also catches a second record of the same failure logged under another request code.
    EXPECT_EQ(Logged(-1), before + 2);
}

}  // namespace
