// Row values, cursor rows and the navigator skip.
//   - Reading 10 typed columns (Integer, BigInt, VarChar, Decimal, Date, twice
//     each) from a row buffer, beside sqlite3_column_* on a stepped SQLite row
//     of the same columns in the same run. Targets: at most 5 ns per column
//     ("ns_per_column") and SQLite time / row-value time >= 1
//     ("sqlite_over_rows").
//   - AssignValues of a 100-byte row: at most 20 ns.
//   - Cursor-row SaveToStream and LoadFromStream: at least 1 GB/s.
//   - SkipToAcceptableRow over 10^6 rows accepting every 10th: at most 5 ns
//     per row visited ("ns_per_row").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "cursor_test_cursor.h"
#include "orxconfig_column.h"
#include "orxconfig_root.h"
#include "orxnavigate.h"
#include "orxrow.h"

namespace {

using halvo::TORXColumn;
using halvo::TORXColumns;
using halvo::TORXMemoryStream;

// The three overrides do nothing, which is enough because the benchmarks add no BLOB or computed
// columns. A benchmark that adds one would need real bodies here.
class BenchRowValues : public halvo::TORXRowValues {
public:
    using TORXRowValues::TORXRowValues;
    void ReadBlob(std::int32_t, TORXMemoryStream&, bool) override {}
    void WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) override {}
    void EvaluateComputed(halvo::TORXExprToken&) override {}
};

// A length of 0 leaves the column's default length alone, and decimals get a scale of 2. The raw
// pointer is used only until the item is handed over to columns.
void AddColumn(TORXColumns& columns, const std::string& name, std::int32_t type, std::int32_t length = 0) {
    auto item = columns.NewItem();
    auto* column = static_cast<TORXColumn*>(item.get());
    column->SetName(name);
    column->SetDataType(type);
    if (length != 0) column->SetLength(length);
    if (type == halvo::dtDecimal) column->SetScale(2);
    columns.Add(std::move(item));
}

// Integer, BigInt, VarChar(20), Decimal, Date, twice.
struct TenColumns {
    TenColumns() : columns(&config, nullptr) {
        // The order of these calls fixes the positions: in round r the Integer is r * 5, the
        // BigInt r * 5 + 1, and so on up to the Date at r * 5 + 4. ReadTen relies on it.
        for (int round = 0; round < 2; ++round) {
            const std::string n = std::to_string(round);
            AddColumn(columns, "I" + n, halvo::dtInteger);
            AddColumn(columns, "B" + n, halvo::dtBigInt);
            AddColumn(columns, "S" + n, halvo::dtChar, 20);
            AddColumn(columns, "D" + n, halvo::dtDecimal);
            AddColumn(columns, "T" + n, halvo::dtDate);
        }
        // The layout must be rebuilt once all columns are there and before RowSize is asked,
        // because the buffer is sized from it and the values work on that buffer.
        columns.RebuildLayout();
        buffer.SetSize(columns.RowSize());
        values = std::make_unique<BenchRowValues>(columns, &buffer);
        // These values match the row that SqliteSecondsPerRow inserts, so the two have to be
        // changed together.
        for (int round = 0; round < 2; ++round) {
            (*values)[round * 5 + 0].SetAsInteger(123456 + round);
            (*values)[round * 5 + 1].SetAsBigInt(9876543210LL + round);
            (*values)[round * 5 + 2].SetAsString("Halvo Document " + std::to_string(round));
            (*values)[round * 5 + 3].SetAsDecimal(1234500);
            (*values)[round * 5 + 4].SetAsDate(738000 + round);
        }
    }
    // Declared in order of dependency: columns points to config, and values is built on columns
    // and buffer. Destruction runs in reverse, so values goes first.
    halvo::TORXConfig config;
    TORXColumns columns;
    TORXMemoryStream buffer;
    std::unique_ptr<BenchRowValues> values;
};

// Adds up all ten values so that each read has a use. The text contributes only its length, and
// the raw getters take the stored form as it is; the sum itself has no meaning.
std::int64_t ReadTen(const halvo::TORXValues& v) {
    std::int64_t sum = 0;
    for (int round = 0; round < 2; ++round) {
        sum += v[round * 5 + 0].GetRawInteger();
        sum += v[round * 5 + 1].GetRawBigInt();
        sum += static_cast<std::int64_t>(v[round * 5 + 2].GetRawStringBuffer().size());
        sum += v[round * 5 + 3].GetRawDecimal();
        sum += v[round * 5 + 4].GetRawInteger();
    }
    return sum;
}

double SqliteSecondsPerRow(std::int64_t rows) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(i0 INTEGER, b0 INTEGER, s0 TEXT, d0 REAL, t0 INTEGER,"
                 " i1 INTEGER, b1 INTEGER, s1 TEXT, d1 REAL, t1 INTEGER);"
                 "INSERT INTO t VALUES(123456, 9876543210, 'Halvo Document 0', 123.45, 738000,"
                 " 123457, 9876543211, 'Halvo Document 1', 123.45, 738001);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &stmt, nullptr);
    // The statement is stepped once and stays on its row, so the loop measures column access alone
    // and not the fetching of rows.
    sqlite3_step(stmt);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t sum = 0;
        for (int round = 0; round < 2; ++round) {
            sum += sqlite3_column_int(stmt, round * 5 + 0);
            sum += sqlite3_column_int64(stmt, round * 5 + 1);
            sum += sqlite3_column_bytes(stmt, round * 5 + 2);
            // The text pointer is fetched as well as the length, and DoNotOptimize keeps that
            // call's result in use.
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, round * 5 + 2));
            // The cast drops the fraction, so 123.45 adds 123; the sum only has to consume the
            // value.
            sum += static_cast<std::int64_t>(sqlite3_column_double(stmt, round * 5 + 3));
            sum += sqlite3_column_int(stmt, round * 5 + 4);
        }
        benchmark::DoNotOptimize(sum);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seconds / static_cast<double>(rows);
}

// The library's loop yields the benchmark's reported time, while the counters come from a separate
// loop of 2,000,000 rows, the same number that SQLite reads.
void BM_RowValuesRead10Columns(benchmark::State& state) {
    TenColumns row;
    for (auto _ : state) benchmark::DoNotOptimize(ReadTen(*row.values));
    constexpr std::int64_t kRows = 2000000;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t r = 0; r < kRows; ++r) benchmark::DoNotOptimize(ReadTen(*row.values));
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(kRows);
    const double sqlite = SqliteSecondsPerRow(kRows);
    // There are ten columns in a row, so 30 ns per row show as 3 ns per column.
    state.counters["ns_per_column"] = ours * 1e9 / 10;
    state.counters["sqlite_ns_per_column"] = sqlite * 1e9 / 10;
    state.counters["sqlite_over_rows"] = sqlite / ours;
}
BENCHMARK(BM_RowValuesRead10Columns);

void BM_RowValuesAssign100ByteRow(benchmark::State& state) {
    halvo::TORXConfig config;
    TORXColumns columns(&config, nullptr);
    // 17 header bytes + 4 x 5 + 4 x 9 + VarChar(25) 28 = 101 - 1: a 100-byte row.
    for (int i = 0; i < 4; ++i) AddColumn(columns, "I" + std::to_string(i), halvo::dtInteger);
    for (int i = 0; i < 4; ++i) AddColumn(columns, "B" + std::to_string(i), halvo::dtBigInt);
    // By the count above a length of 25 takes 28 bytes, so 24 takes 27, and 17 + 20 + 36 + 27
    // gives the 100 bytes.
    AddColumn(columns, "S", halvo::dtChar, 24);
    columns.RebuildLayout();
    TORXMemoryStream a, b;
    a.SetSize(columns.RowSize());
    b.SetSize(columns.RowSize());
    BenchRowValues source(columns, &a), target(columns, &b);
    // Position 8 follows the four Integer and four BigInt columns. The text has exactly 24
    // characters and so fills the column.
    source[8].SetAsString("twenty-four characters!!");
    for (auto _ : state) {
        target.AssignValues(source);
        // Makes the compiler treat the target's buffer as read afterwards, so that it cannot drop
        // the repeated copies.
        benchmark::ClobberMemory();
    }
    // Reports the real row size, which shows whether the layout still comes to 100 bytes.
    state.counters["row_bytes"] = columns.RowSize();
}
BENCHMARK(BM_RowValuesAssign100ByteRow);

// A cursor row of about 4 KB: four VarChar(1000) columns and an Integer.
struct WideCursor {
    // The row id takes position 0, so the texts are at 1 to 4. The layout is rebuilt before
    // NewRow, as the row is created from it. Each text is 900 characters of one letter, 'b' to
    // 'e', in a column of 1,000.
    WideCursor() : cursor(&config, "1", false) {
        cursor.AddColumn("__RowID", halvo::dtInteger, 0, 1);
        for (int i = 0; i < 4; ++i) cursor.AddColumn("Text" + std::to_string(i), halvo::dtChar, 1000, 2 + i);
        cursor.Columns().RebuildLayout();
        row = cursor.NewRow();
        for (int i = 1; i <= 4; ++i) row->RowValues()[i].SetAsString(std::string(900, static_cast<char>('a' + i)));
    }
    halvo::TORXConfig config;
    halvo::testing::TTestCursor cursor;
    std::unique_ptr<halvo::TORXCursorRow> row;
};

void BM_CursorRowSaveToStream(benchmark::State& state) {
    WideCursor wide;
    TORXMemoryStream stream;
    // This first save gives the byte count and brings the stream to its full size, so the timed
    // saves overwrite it instead of growing it.
    wide.row->SaveToStream(stream);
    const std::int64_t size = stream.Size();
    for (auto _ : state) {
        // Without going back to the start, each save would append and the stream would grow with
        // every iteration.
        stream.Seek(halvo::soFromBeginning, 0);
        wide.row->SaveToStream(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_CursorRowSaveToStream);

void BM_CursorRowLoadFromStream(benchmark::State& state) {
    WideCursor wide;
    TORXMemoryStream stream;
    wide.row->SaveToStream(stream);
    // The row is loaded into a second one from the same cursor, so both have the same columns.
    auto target = wide.cursor.NewRow();
    for (auto _ : state) {
        // Each load has to start at the first byte, because the one before left the position
        // behind the row.
        stream.Seek(halvo::soFromBeginning, 0);
        target->LoadFromStream(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * stream.Size());
}
BENCHMARK(BM_CursorRowLoadFromStream);

// Rows 1..n; every 10th is acceptable.
class EveryTenth : public halvo::TORXNavigator {
public:
    explicit EveryTenth(std::int32_t rows) : rows_(rows) {}
    std::int32_t GetRowCount() override { return rows_; }
    void ClearCurrentRow() override { pos = 0; }
    // Counts its own calls, and that count is the divisor of "ns_per_row". Rows 10, 20, 30 and so
    // on are accepted.
    bool IsRowAcceptable(std::int32_t row, std::int32_t, bool& stop) override {
        stop = false;
        ++visited;
        return row % 10 == 0;
    }
    std::int32_t GetCurrentRowNumber() override { return pos; }
    // Searching by key or by sequence number always reports failure; the scan needs only row
    // numbers and single steps.
    bool SetToRowValues(const halvo::TORXKeyValues&, std::int32_t, bool&, bool) override { return false; }
    bool SetToRowNumber(std::int32_t row, bool&) override {
        pos = row;
        return true;
    }
    bool SetToSequenceNumber(std::int32_t, bool&) override { return false; }
    // On the last row it sets EOF and leaves pos where it is, so pos never passes rows_. A
    // successful step clears BOF, since the navigator is then past the first row.
    bool MoveNext(bool&) override {
        if (pos >= rows_) {
            SetEOF(true);
            return false;
        }
        ++pos;
        SetBOF(false);
        return true;
    }
    // Mirrors MoveNext. The test also covers pos 0, which ClearCurrentRow leaves behind, so pos
    // never becomes negative.
    bool MovePrior(bool&) override {
        if (pos <= 1) {
            SetBOF(true);
            return false;
        }
        --pos;
        SetEOF(false);
        return true;
    }
    std::int32_t pos = 1;
    std::int64_t visited = 0;

private:
    std::int32_t rows_;
};

void BM_NavigatorSkipEveryTenthRow(benchmark::State& state) {
    constexpr std::int32_t kRows = 1000000;
    EveryTenth navigator(kRows);
    std::int64_t visited = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Position, both end flags and the counter are set back, or every iteration after the
        // first would begin at the end of the rows.
        navigator.pos = 1;
        navigator.SetBOF(false);
        navigator.SetEOF(false);
        navigator.visited = 0;
        bool stop = false;
        // Scan: skip to the next acceptable row, step past it, until the end.
        while (true) {
            navigator.SkipToAcceptableRow(1, stop);
            // From row 1 the skip stops at 10, the step goes to 11, the next skip stops at 20, and
            // so on. As 1,000,000 is a multiple of 10, the last row is itself acceptable and the
            // scan ends on the position test; the EOF test serves a row count whose last rows are
            // not accepted.
            if (navigator.GetEOF() || navigator.pos == kRows) break;
            navigator.MoveNext(stop);
        }
        visited += navigator.visited;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Time and visits are both summed over all iterations, so this is their overall average: 4 ms
    // for 1,000,000 visits is 4 ns.
    state.counters["ns_per_row"] = seconds * 1e9 / static_cast<double>(visited);
}
BENCHMARK(BM_NavigatorSkipEveryTenthRow)->Unit(benchmark::kMillisecond);

}  // namespace
