// IMPORT TABLE and EXPORT TABLE beyond what the SQL scripts show: files
// written into the store's folder byte by byte (line ends, headers, blank
// and unterminated lines, quotes, UTF-16 with and without a mark, the
// conversion and tag errors), the exported bytes as a reader outside the
// engine sees them, streams that read or write short, the status messages,
// stop answers and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "database_fixture.h"
#include "orxcommon_stream.h"
#include "orxlocal_cursor.h"
#include "orxlogmgr.h"
#include "orxsqlscript.h"
#include "orxvtablemgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Takes two hex digits at a time, so "fffe" becomes the bytes FF FE. The bound i + 1 < size leaves
// out a last digit without a partner, and std::stoi throws on a pair that does not start with a
// hex digit.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// UTF-16 little-endian of text made of code units below 0x80 and the
// given units.
std::string Utf16(const std::u16string& text) {
    // Units are copied without any check of surrogates, which is what lets the cases below build a
    // lone U+D800 or a pair cut in two.
    std::string bytes;
    for (char16_t unit : text) {
        // The low byte goes first: U+4E2D is written as 2D 4E.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// A memory stream whose reads or writes take one byte fewer than asked.
class TShortStream : public TORXMemoryStream {
public:
    // Both flags start off, so a test can fill the stream normally and then switch on the fault it
    // wants.
    bool shortReads = false;
    bool shortWrites = false;
    // The base class does the whole read and just the reported count drops: 7 bytes read are
    // reported as 6. A count of 0 stays 0, so the end of the stream does not turn into a negative
    // number.
    std::int32_t ReadIntoBuffer(void* buffer, std::int32_t count) override {
        const std::int32_t got = TORXMemoryStream::ReadIntoBuffer(buffer, count);
        return shortReads && got > 0 ? got - 1 : got;
    }
    // Unlike the short read, this one really loses a byte: the base class is asked for count - 1,
    // so the last byte is not stored and the returned count agrees with what was.
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override {
        return TORXMemoryStream::WriteFromBuffer(buffer, shortWrites && count > 0 ? count - 1 : count);
    }
};

// Each test gets a new engine with one session on Main, a store and two tables. Table p has a
// column for each type the conversion errors are tried on and takes the imports; t holds the rows
// that are exported.
class TextFileTest : public ::testing::Test {
protected:
    TextFileTest() {
        s = &f.NewSession("Main");
        // Messages pile up over all statements of a test, so a test that looks at messages.back()
        // or wants just its own messages clears the vector before the statement.
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        Run("CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        // Column b has a default and c has none, so a row shows which columns the import left
        // unset: b reads dflt and c reads NULL.
        Run("CREATE TABLE p (a INTEGER, b VARCHAR(20) DEFAULT 'dflt', c BOOLEAN, d FLOAT, e DECIMAL(10,2), g DATE, "
            "h TIME, i TIMESTAMP)");
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
        // The three names cover an ordinary text, a NULL and a text holding the quote character,
        // which the export has to write in three different ways.
        Run("INSERT INTO t VALUES (1, 'Ann'), (2, NULL), (3, 'say \"hi\"')");
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    std::string Folder() const { return f.folder.path + "/Shelf/"; }
    // Creates the store's folder if need be, because a test may place a file before any statement
    // has written to the store. An existing folder is no error for create_directories.
    void Put(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(Folder());
        WriteFileBytes(Folder() + name, bytes);
    }
    // The queries passed here have no ORDER BY, so the rows are sorted as text. Expected lists
    // must be in that order too: digits come before letters, which puts a row starting with NULL
    // after the numbered ones.
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows = QueryRows(*db, sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Counts the log's events for one request code that carry an error. Events of successful
    // requests have ErrorCode 0 and are passed over, so a test can run a good import first and
    // still expect a count of 1.
    std::int32_t Logged(std::int32_t requestCode) {
        std::int32_t found = 0;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.Function == requestCode && e.ErrorCode != 0) ++found;
        log.EndRead();
        return found;
    }
    // The table's cursor as the database opens it, for the cursor's own
    // operations.
    std::unique_ptr<TORXCursor> Cursor(const std::string& table, bool readOnly) {
        return db->OpenTableCursor("", table, readOnly);
    }

    // The session and database pointers below are obtained from this fixture and are not deleted
    // here.
    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
};

// One file and its expected outcome. With error set, the import must fail with that text; with
// rows, it must succeed and give them; with neither, it must fail with 904 and the wording is left
// open.
struct TFileCase {
    const char* what;
    std::string bytes;
    const char* options;  // after IN STORE Shelf
    std::vector<std::string> rows;  // of SELECT a, b, c FROM p, sorted
    const char* error;              // the 904 text in parentheses, or none
};

TEST_F(TextFileTest, FilesWrittenByOtherProgramsImport) {
    const std::string crlf = "\r\n";
    const std::vector<TFileCase> cases = {
        {"three line ends", "1,Ann\n2,Bob\r3,Cid\r\n", "(a, b)", {"1 | Ann | NULL", "2 | Bob | NULL", "3 | Cid | NULL"}, nullptr},
        {"an unknown header", "a,zz,b\r\n1,x,Ann\r\n", "USE HEADERS", {"1 | Ann | NULL"}, nullptr},
        {"a blank line", "1,Ann\r\n\r\n2,Bob\r\n", "(a, b)", {"1 | Ann | NULL", "2 | Bob | NULL", "NULL | dflt | NULL"}, nullptr},
        {"doubled quotes and an empty field", "1,\"a\"\"b\"\r\n2,\r\n", "(a, b)", {"1 | a\"b | NULL", "2 | dflt | NULL"}, nullptr},
        {"UTF-16 with its mark", FromHex("fffe") + Utf16(u"1,Ann\r\n2,Bob\r\n"), "(a, b)", {"1 | Ann | NULL", "2 | Bob | NULL"}, nullptr},
        {"UTF-16 without a mark", Utf16(u"1,Ann\r\n2,Bob\r\n"), "(a, b)", {"1 | Ann | NULL", "2 | Bob | NULL"}, nullptr},
        {"Boolean texts", "1,TRUE\r\n2,true\r\n3,\"True  \"\r\n4,false\r\n", "(a, c)",
         {"1 | dflt | TRUE", "2 | dflt | TRUE", "3 | dflt | TRUE", "4 | dflt | FALSE"}, nullptr},
        {"capital tags", "<ROW><A>1</A></ROW>", "FORMAT XML", {"1 | dflt | NULL"}, nullptr},
        {"tags on lines", "<row>\r\n<a>7</a>\r\n<B>\"x\"</B>\r\n</row>\r\n", "FORMAT XML", {"7 | x | NULL"}, nullptr},
        {"a last line without its break", "1,Ann\r\n2,Bob", "(a, b)", {"1 | Ann | NULL", "2 | Bob | NULL"}, nullptr},
        {"a last line of one blank", "1,Ann\r\n ", "(a, b)", {"1 | Ann | NULL", "NULL | dflt | NULL"}, nullptr},
        {"yes as a Boolean", "1,yes\r\n", "(a, c)", {}, "line 1 and column 6 (Improperly-formatted boolean value)"},
        {"a bad Float", "1\r\n2,x1\r\n", "(a, d)", {}, "line 2 and column 5 (Improperly-formatted float value)"},
        {"a bad Decimal", "1,1.2.3", "(a, e)", {}, "line 1 and column 8 (Improperly-formatted decimal value)"},
        {"a bad Date", "1,2024-02-30", "(a, g)", {}, "line 1 and column 13 (Improperly-formatted date value)"},
        {"a bad Time", "1,25:00:00.000", "(a, h)", {}, "line 1 and column 15 (Improperly-formatted time value)"},
        {"a bad Timestamp", "1,2024-01-01", "(a, i)", {}, "line 1 and column 13 (Improperly-formatted date/time value)"},
        {"an integer that is none", "x", "(a)", {}, nullptr},
        {"another end tag", "<row><b>1</a>", "FORMAT XML", {}, "Invalid ending column tag)"},
        {"an end tag at the top", "</row>", "FORMAT XML", {}, "Invalid ending row tag)"},
        {"rows", "<rows>", "FORMAT XML", {}, "Invalid starting row tag)"},
        {"a tag in a column", "<row><a><b>", "FORMAT XML", {}, "Invalid starting column tag)"},
        {"a name in the columns", "<columns><name>", "FORMAT XML USE HEADERS", {}, "Invalid starting columns tag)"},
        {"an open tag", "<row x", "FORMAT XML", {}, "Invalid tag character)"},
        {"a character 1252 lacks", FromHex("fffe") + Utf16(u"1,a\r\n2,\u4E2D"), "(a, b)", {},
         "line 2 and column 3 (The import file holds a character that cannot be stored (U+4E2D))"},
        {"an unpaired surrogate", Utf16(u"1,\xD800x"), "(a, b) ENCODING UNICODE", {},
         "line 1 and column 3 (The import file holds a character that cannot be stored (U+D800))"},
        {"a pair outside the range", Utf16(u"1,\xD83D\xDE00"), "(a, b) ENCODING UNICODE", {},
         "(The import file holds a character that cannot be stored (U+1F600))"},
        {"an odd final byte", FromHex("fffe") + Utf16(u"1,a\r\n") + "x", "(a, b)", {},
         "(The import file is truncated or incomplete)"},
        {"the 1252 letters of UTF-16", FromHex("fffe") + FromHex("31002c00ac2060017801e900"), "(a, b)",
         {"1 | \x80\x8a\x9f\xe9 | NULL"}, nullptr},
    };
    for (const TFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share p and in.txt, so rows left by the case before would be counted in this
        // one.
        Run("EMPTY TABLE p");
        Put("in.txt", c.bytes);
        // ErrorOf gives the error's code and text, with code 0 when the statement succeeds; the
        // branches below rely on that.
        const auto error = ErrorOf([&] { Run(std::string("IMPORT TABLE p FROM \"in.txt\" IN STORE Shelf ") + c.options); });
        if (c.error != nullptr) {
            EXPECT_EQ(error.first, 904);
            const std::string head = "Error importing the file in.txt into the table p at ";
            // rfind with position 0 can match just at the start, so this tests that the message
            // begins with head.
            EXPECT_EQ(error.second.rfind(head, 0), 0u) << error.second;
            const std::string tail(c.error);
            // Tests that the message ends with tail. The sizes are compared first because the
            // subtraction is unsigned and would wrap round for a message shorter than tail.
            EXPECT_TRUE(error.second.size() >= tail.size() &&
                        error.second.compare(error.second.size() - tail.size(), tail.size(), tail) == 0)
                << error.second;
            // A failed import of these small files leaves no row, not even from good lines before
            // the bad one: in "1\r\n2,x1\r\n" the first line converts, yet p must be empty.
            EXPECT_EQ(Rows("SELECT a FROM p").size(), 0u);
        } else if (c.rows.empty()) {
            // The text is passed on just to be shown on failure; this branch checks the code
            // alone.
            EXPECT_EQ(error.first, 904) << error.second;
        } else {
            EXPECT_EQ(error.first, 0) << error.second;
            EXPECT_EQ(Rows("SELECT a, b, c FROM p"), c.rows);
        }
    }
}

TEST_F(TextFileTest, APairSplitBetweenTwoChunksIsJoined) {
    // 10,922 lines of "1" fill 32,766 characters; the next line's "2" is
    // the chunk's last character before the pair's high half.
    std::u16string text;
    // Each line is three characters, so 10,922 lines make 32,766. The "2" is character 32,767, the
    // high half 32,768 and the low half 32,769, the first of the next chunk. Changing the line's
    // length or the count moves the pair off the boundary.
    for (int i = 0; i < 10922; ++i) text += u"1\r\n";
    text += u"2\xD83D\xDE00";
    Put("in.txt", Utf16(text));
    const auto error = ErrorOf([&] { Run("IMPORT TABLE p FROM \"in.txt\" IN STORE Shelf (a) ENCODING UNICODE"); });
    // The message must name the joined character: D83D and DE00 give 10000 + (3D << 10) + 200 =
    // 1F600 in hex. Halves handled separately would be reported as U+D83D. Column 2 is where the
    // pair starts, after the "2".
    EXPECT_EQ(error.second,
              "Error importing the file in.txt into the table p at line 10923 and column 2 (The import file holds a "
              "character that cannot be stored (U+1F600))");
}

TEST_F(TextFileTest, ExportedBytes) {
    Run("EXPORT TABLE t TO \"t.csv\" IN STORE Shelf INCLUDE HEADERS");
    // Texts and header names are quoted and integers are not. The NULL name is an empty field
    // without quotes, and a quote inside a text is doubled.
    EXPECT_EQ(ReadFileBytes(Folder() + "t.csv"), "\"id\",\"name\"\r\n1,\"Ann\"\r\n2,\r\n3,\"say \"\"hi\"\"\"\r\n");
    Run("EXPORT TABLE t TO \"t.xml\" IN STORE Shelf (name) FORMAT XML INCLUDE HEADERS");
    // The XML form keeps the same quoting inside the tags, so the NULL name is an empty element.
    // Just the listed column appears, in the header and in the rows.
    EXPECT_EQ(ReadFileBytes(Folder() + "t.xml"),
              "<columns>\r\n<column>\"name\"</column>\r\n</columns>\r\n<row>\r\n<name>\"Ann\"</name>\r\n</row>\r\n"
              "<row>\r\n<name></name>\r\n</row>\r\n<row>\r\n<name>\"say \"\"hi\"\"\"</name>\r\n</row>\r\n");
    Run("EXPORT TABLE t TO \"t16.csv\" IN STORE Shelf (id) ENCODING UNICODE");
    // A Unicode export starts with the FF FE mark, and line breaks are two bytes per character
    // like the rest.
    EXPECT_EQ(ReadFileBytes(Folder() + "t16.csv"), FromHex("fffe") + Utf16(u"1\r\n2\r\n3\r\n"));
    // The 1252 letters become the UTF-16 that Python's cp1252 codec gives.
    Run("INSERT INTO t VALUES (4, '\x80\x8a\x9f\xe9' || 'A')");
    Run("EXPORT TABLE t TO \"t16b.csv\" IN STORE Shelf (name) ENCODING UNICODE QUOTE CHAR '|'");
    const std::string bytes = ReadFileBytes(Folder() + "t16b.csv");
    // The row is searched for, not compared with the whole file, since the names of the earlier
    // rows come before it. The 7c00 at both ends is the chosen quote character.
    EXPECT_NE(bytes.find(FromHex("7c00ac2060017801e90041007c00")), std::string::npos);
    Run("EXPORT TABLE t TO \"auto.csv\" IN STORE Shelf (id) ENCODING AUTO");
    // On export, AUTO writes one byte per character and no mark. There are four lines because a
    // fourth row was inserted above.
    EXPECT_EQ(ReadFileBytes(Folder() + "auto.csv"), "1\r\n2\r\n3\r\n4\r\n");
}

TEST_F(TextFileTest, StatusMessagesAndTheLog) {
    Run("EXPORT TABLE t TO \"t.csv\" IN STORE Shelf");
    Run("CREATE TABLE u (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Run("IMPORT TABLE u FROM \"t.csv\" IN STORE Shelf");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Exporting the table t..."), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "The table t was exported successfully"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Importing the table u..."), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "The table u was imported successfully"), messages.end());
    messages.clear();
    // The same file a second time brings ids that u already holds as primary keys, so the import
    // fails.
    EXPECT_EQ(ErrorOf([&] { Run("IMPORT TABLE u FROM \"t.csv\" IN STORE Shelf"); }).first, 904);
    EXPECT_EQ(messages.back(), "The import of the table u did not complete");
    // The first import succeeded and so does not count here.
    EXPECT_EQ(Logged(126), 1);
    messages.clear();
    // The bad date format is refused with its own code, 1400, not the export's 905. It is logged
    // as a failed export all the same, and no file may remain under the target name.
    EXPECT_EQ(ErrorOf([&] { Run("EXPORT TABLE t TO \"x.csv\" IN STORE Shelf DATE FORMAT 'yyy'"); }).first, 1400);
    EXPECT_EQ(Logged(127), 1);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "x.csv"));
}

TEST_F(TextFileTest, AStopAnswerLeavesNoExportAndTheRowsOfAnImportBeforeTheStop) {
    std::string file;
    constexpr int kRows = 40000;
    // Starting from 1000001 gives every line the same seven digits, and the values rise by one, so
    // the smallest and largest value kept tell which lines were imported.
    for (int i = 1; i <= kRows; ++i) file += std::to_string(1000000 + i) + "\r\n";
    Put("big.csv", file);
    // An interval of 0 lets progress reports come without waiting for time to pass, so the stop
    // does not depend on the machine's speed.
    s->SetProgressTimeInterval(0);
    // Stops somewhere in the middle of the file. Reports below 40 percent let rows in first, and
    // the report at 100 is not answered with a stop.
    s->Events().OnProgress = [](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        if (percent >= 40 && percent < 100) proceed = false;
    };
    messages.clear();
    // A stop is not an error: the statement returns normally and just the status message tells
    // that it did not complete.
    Run("IMPORT TABLE p FROM \"big.csv\" IN STORE Shelf (a)");
    // The handler is taken off before the queries below, so that it cannot answer for them.
    s->Events().OnProgress = nullptr;
    EXPECT_EQ(messages.back(), "The import of the table p did not complete");
    const std::int32_t kept = std::stoi(QueryRows(*db, "SELECT COUNT(*) FROM p").at(0));
    // Where the stop falls is not fixed here, so the count is just bounded. The next check ties it
    // down: with 16,000 rows kept, for example, MIN must be 1000001 and MAX 1016000.
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kRows);
    // The rows kept are the file's first rows, one after the other.
    EXPECT_EQ(QueryRows(*db, "SELECT MIN(a), MAX(a) FROM p").at(0),
              std::to_string(1000001) + " | " + std::to_string(1000000 + kept));

    // Stops at the first report, whatever its percentage.
    s->Events().OnProgress = [](TORXSessionManager&, std::int32_t, bool& proceed) { proceed = false; };
    messages.clear();
    Run("EXPORT TABLE p TO \"stopped.csv\" IN STORE Shelf");
    s->Events().OnProgress = nullptr;
    EXPECT_EQ(messages.back(), "The export of the table p did not complete");
    // The one entry left is big.csv, so neither stopped.csv nor a temporary file may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()), 1);
}

// A stop keeps every row inserted before it, wherever the table write's last
// flush fell; an error cancels the table write, which keeps the rows flushed
// before it. The file's rows are one digit each (i % 10, read into a), so the
// reports of progress are the start's and then one after each row (the
// importer also reports after every 4096 characters, which no row before the
// stop reaches);
// the table write is flushed every row-buffer count rows, which is made to
// divide 1,000 and not to.
TEST_F(TextFileTest, AStoppedImportKeepsEveryRowBeforeTheStopAndAnErrorCancels) {
    constexpr int kRows = 10000;
    constexpr int kStop = 1000;
    std::string good;
    std::string bad;
    for (int i = 1; i <= kRows; ++i) {
        // Two characters a line keep 1,000 rows at 2,000 characters, below the 4,096 at which an
        // extra report would shift the count of reports.
        good += std::to_string(i % 10) + "\n";
        bad += (i == kStop ? std::string("x") : std::to_string(i % 10)) + "\n";
    }
    Put("rows.csv", good);
    Put("bad.csv", bad);
    // The sum of i % 10 over the first n rows.
    const auto sumOf = [](int n) {
        int sum = 0;
        for (int i = 1; i <= n; ++i) sum += i % 10;
        return sum;
    };
    // Has the same single column as the tables below, so its row size converts a wished number of
    // rows into a MAX ROW BUFFER SIZE in bytes.
    Run("CREATE TABLE probe (a INTEGER)");
    const std::int32_t rowSize = FindTable(*db, "probe").Columns().RowSize();
    ASSERT_GT(rowSize, 0);
    s->SetProgressTimeInterval(0);
    for (const bool divides : {true, false}) {
        const std::string table = divides ? "q500" : "q300";
        Run("CREATE TABLE " + table + " (a INTEGER) MAX ROW BUFFER SIZE " +
            std::to_string((divides ? 500 : 300) * rowSize));
        // The real buffer count is read back from the table and not taken as 500 or 300. The inner
        // block closes the cursor before the import opens the table.
        std::int32_t interval = 0;
        {
            auto cursor = Cursor(table, false);
            interval = static_cast<TORXLocalCursor&>(*cursor).TableManager().GetRowBufferCount();
        }
        ASSERT_GT(interval, 0);
        ASSERT_LT(interval, kStop);
        // Keeps the two runs different: 1,000 % 500 is 0, so a flush falls exactly at the stop,
        // while 1,000 % 300 is 100, so 100 rows are still unflushed there.
        ASSERT_EQ(kStop % interval == 0, divides) << interval;
        SCOPED_TRACE("a flush every " + std::to_string(interval) + " rows");

        int asked = 0;
        s->Events().OnProgress = [&asked](TORXSessionManager&, std::int32_t, bool& proceed) {
            // Report 1 is the start and report n + 1 follows row n, so the answer at report 1,001
            // stops right after row 1,000.
            if (++asked == kStop + 1) proceed = false;
        };
        messages.clear();
        Run("IMPORT TABLE " + table + " FROM \"rows.csv\" IN STORE Shelf (a)");
        s->Events().OnProgress = nullptr;
        EXPECT_EQ(messages.back(), "The import of the table " + table + " did not complete");
        // The sum shows that these are the file's first 1,000 rows and not just as many rows.
        EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*), SUM(a) FROM " + table),
                  std::vector<std::string>{std::to_string(kStop) + " | " + std::to_string(sumOf(kStop))});

        Run("DELETE FROM " + table);
        EXPECT_EQ(ErrorOf([&] { Run("IMPORT TABLE " + table + " FROM \"bad.csv\" IN STORE Shelf (a)"); }).first,
                  904);
        // Rows 1 to 999 are good, and the integer division rounds 999 down to the last flush: 500
        // for an interval of 500, 900 for one of 300.
        const int flushed = (kStop - 1) / interval * interval;
        EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{std::to_string(flushed)});
    }
}

TEST_F(TextFileTest, ShortReadsAndWritesOfTheStream) {
    auto cursor = Cursor("p", false);
    auto& local = static_cast<TORXLocalCursor&>(*cursor);
    TShortStream in;
    const std::string text = "1,Ann\r\n";
    // Written while both flags are off, so all 7 bytes are in the stream. The position then has to
    // go back to the start for the import to read them.
    in.WriteFromBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    in.SetCurrentPosition(0);
    in.shortReads = true;
    const auto read = ErrorOf([&] {
        // The import is called on the cursor itself so that the faulty stream can be handed in;
        // "x" serves as the file's name in the message.
        local.ImportFromFile(in, "x", {}, -1, false, "FALSE", "TRUE", '.', "PM", "AM", "hh:mm:ss.zzz", "yyyy-mm-dd",
                             '"', ',', 0, 0);
    });
    EXPECT_EQ(read.first, 904);
    EXPECT_EQ(read.second,
              "Error importing the file x into the table p at line 1 and column 1 (The import file is truncated or "
              "incomplete)");
    cursor.reset();

    auto source = Cursor("t", true);
    TShortStream out;
    out.shortWrites = true;
    const auto write = ErrorOf([&] {
        static_cast<TORXLocalCursor&>(*source).ExportToFile(out, "x", {}, -1, false, "FALSE", "TRUE", '.', "PM", "AM",
                                                            "hh:mm:ss.zzz", "yyyy-mm-dd", '"', ',', 0, 0);
    });
    // The export has its own code, 905, and its message gives no line or column.
    EXPECT_EQ(write.first, 905);
    EXPECT_EQ(write.second, "Error exporting the table t to the file x (Error writing to the file)");
}

}  // namespace
