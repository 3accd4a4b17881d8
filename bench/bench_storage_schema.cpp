// Costs of the schema-object managers and the row operations: OpenManager
// (Shared) with Close of a manager that is not kept open, a lock and an
// unlock in the lock file each time (target: at most 2x the bare
// F_OFD_SETLK lock and unlock pair of BM_OfdLockUnlockPair); the same for a
// kept-open manager (target: at most 200 ns); and InsertRow on a table
// without triggers over a row-data operation that does nothing, beside the
// bare virtual call of that operation (target: at most 100 ns more).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "schema_test_fakes.h"

namespace {

using namespace halvo;
using namespace halvo::testing;

// A table manager whose row operations do nothing.
class TNullTable : public TORXVirtualTableManager {
public:
    TNullTable(TORXDatabaseServices& database, TORXVirtualTable& table, bool keep)
        : TORXVirtualTableManager(database, table), keep_(keep) {}
    bool KeepOpen() override { return keep_; }
    std::int32_t GetRowCount() override { return 0; }
    std::int32_t GetRowBlockCount() override { return 0; }
    std::int32_t GetRowSize() override { return GetColumns().RowSize(); }
    std::int64_t GetChangeCounter() override { return 0; }
    std::int32_t GetRowBufferCount() override { return 0; }
    bool IsEncrypted() override { return false; }
    void InsertRowData(TORXRowValues&, std::int32_t& rowNumber, bool, std::int32_t&, std::int32_t&) override {
        benchmark::DoNotOptimize(rowNumber);
    }
    void UpdateRowData(TORXRowValues&, std::int32_t, std::int32_t&) override {}
    void DeleteRowData(TORXRowValues&, std::int32_t, std::int32_t&) override {}
    bool RefreshIfChanged(bool) override { return false; }
    void CheckRowCurrent(std::int32_t, std::int32_t, std::int32_t, bool, bool) override {}
    bool LockRow(TORXHandleObject*, std::int32_t, std::int32_t, std::int32_t, bool, bool, bool) override {
        return false;
    }
    void CheckRowVisible(std::int32_t, std::int32_t) override {}
    void UnlockRow(std::int32_t) override {}
    void UnlockAllRows() override {}
    std::unique_ptr<TORXMemoryStream> NewRowBuffer() override {
        auto block = std::make_unique<TORXMemoryStream>();
        block->SetSize(GetColumns().RowSize());
        std::memset(block->Memory(), 0, static_cast<std::size_t>(block->Size()));
        return block;
    }
    TORXMemoryStream& GetRowBuffer(std::int32_t, bool) override { return row_; }
    void ReleaseRowBuffer(TORXMemoryStream&) override {}
    void ReadBlob(std::int32_t, TORXMemoryStream&, bool) override {}
    void WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) override {}

private:
    bool keep_;
    TORXMemoryStream row_;
};

struct Database {
    explicit Database(bool keep)
        : db([this, keep](TORXPrivilegedSchemaObject& object) {
              return std::make_unique<TNullTable>(db, static_cast<TORXVirtualTable&>(object), keep);
          }),
          table(db.AddTable("T", 1)) {
        TBaseTableFixture::AddColumn(table, "Qty", dtInteger);
        table.Columns().RebuildLayout();
    }
    TFakeDatabase db;
    TORXBaseTable& table;
};

void OpenAndClose(benchmark::State& state, bool keep) {
    Database d(keep);
    for (auto _ : state) {
        TORXSchemaObjectManager& m = d.db.managers.OpenManager(d.table, ltShared);
        m.Close(false, true);
    }
}

void BM_OpenManagerAndClose(benchmark::State& state) { OpenAndClose(state, false); }
BENCHMARK(BM_OpenManagerAndClose);

void BM_OpenManagerAndCloseKeptOpen(benchmark::State& state) { OpenAndClose(state, true); }
BENCHMARK(BM_OpenManagerAndCloseKeptOpen);

void InsertRows(benchmark::State& state, bool direct) {
    Database d(false);
    auto& m = static_cast<TNullTable&>(d.db.managers.OpenManager(d.table, ltShared));
    auto buffer = m.NewRowBuffer();
    TORXTableRowValues values(m, buffer.get());
    values[1].SetAsInteger(7);
    TORXVirtualTableManager& base = m;
    std::int32_t row = 0, counter = 0, version = 0;
    for (auto _ : state) {
        if (direct)
            base.InsertRowData(values, row, false, counter, version);
        else
            benchmark::DoNotOptimize(base.InsertRow(values, row, false, counter, version));
    }
}

void BM_InsertRowWithoutTriggers(benchmark::State& state) { InsertRows(state, false); }
BENCHMARK(BM_InsertRowWithoutTriggers);

void BM_InsertRowDataCallAlone(benchmark::State& state) { InsertRows(state, true); }
BENCHMARK(BM_InsertRowDataCallAlone);

}  // namespace
