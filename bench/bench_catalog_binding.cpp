// Preparing a query against a real catalog: parse, validation and name
// binding of the three-table join of bench_sql_prepare.cpp (WHERE, GROUP BY,
// ORDER BY) through a catalog statement over a catalog of 1,000 tables. The
// target is at most 1.5 times BM_PrepareThreeTableJoin, which binds the same
// query through the tests' stub catalog; SQLite's prepare of the same query
// runs there. Beside it: the due test of 4,096 jobs (target at most 1 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_expr.h"
#include "orxconfig_job.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxdatetime.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxtype.h"

namespace halvo {
namespace {

// Every table and column named here must exist in CatalogOf1000Tables, or Prepare throws and the
// benchmark is skipped. Total in ORDER BY refers to the alias of the SUM in the select list.
const char* const kQuery =
    "SELECT c.Name, o.Status, COUNT(*) AS Lines, SUM(l.Amount) AS Total "
    "FROM Customer c INNER JOIN Orders o ON o.CustomerID = c.ID "
    "INNER JOIN Line l ON l.OrderID = o.ID "
    "WHERE c.Region = 'North' AND o.Placed >= DATE '2024-01-01' AND l.Amount > 10 "
    "GROUP BY c.Name, o.Status "
    "ORDER BY Total DESC, c.Name";

// A length or scale of 0 means that Add leaves the property unset.
struct ColumnSpec {
    const char* name;
    std::int32_t type;
    std::int32_t length;
    std::int32_t scale;
};

// The member order carries the lifetimes: config is given the addresses of the three SQL tools and
// catalog the address of config, so each is declared after what it points to and destroyed before
// it.
struct CatalogOf1000Tables {
    CatalogOf1000Tables() : catalog(std::make_unique<TORXCatalog>(&config)) {
        config.SetSqlTools(&parser, &validater, &builder);
        Add("Customer", {{"ID", dtInteger, 0, 0}, {"Name", dtChar, 40, 0},
                         {"Region", dtChar, 20, 0}});
        Add("Orders", {{"ID", dtInteger, 0, 0}, {"CustomerID", dtInteger, 0, 0},
                       {"Status", dtChar, 10, 0}, {"Placed", dtDate, 0, 0}});
        Add("Line", {{"ID", dtInteger, 0, 0}, {"OrderID", dtInteger, 0, 0},
                     {"Amount", dtDecimal, 12, 2}});
        // The three joined tables and these 997 make up the 1,000.
        for (int i = 0; i < 997; ++i)
            Add("Filler" + std::to_string(i), {{"ID", dtInteger, 0, 0}, {"Name", dtChar, 40, 0}});
        catalog->DefaultSchema()->RefreshTableLists();
    }
    void Add(const std::string& name, std::initializer_list<ColumnSpec> columns) {
        auto item = catalog->DefaultSchema()->BaseTables().NewItemForOwner(nullptr);
        // NewItemForOwner returns the base type; release passes the ownership straight on to a
        // pointer of the table type, which Add later takes over.
        std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(item.release()));
        table->SetName(name);
        table->AddRowIDColumn();
        for (const ColumnSpec& wanted : columns) {
            auto c = table->Columns().NewItem();
            auto* column = static_cast<TORXColumn*>(c.get());
            column->SetName(wanted.name);
            column->SetDataType(wanted.type);
            // Amount {12, 2} sets both length and scale, Name {40, 0} only the length, and ID
            // neither.
            if (wanted.length != 0) column->SetLength(wanted.length);
            if (wanted.scale != 0) column->SetScale(wanted.scale);
            table->Columns().Add(std::move(c));
        }
        table->EnsurePrimaryKey();
        catalog->DefaultSchema()->BaseTables().Add(std::move(table));
    }
    TORXExprParser parser;
    TORXExprValidater validater{true};
    TORXExprBuilder builder;
    TORXConfig config;
    std::unique_ptr<TORXCatalog> catalog;
};

void BM_CatalogPrepareThreeTableJoin(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count;
    // static builds the 1,000 tables once for all the calls.
    static CatalogOf1000Tables fixture;
    TORXCatalogStatement statement(&fixture.config);
    statement.SetCatalog(fixture.catalog.get());
    for (auto _ : state) {
        // Emptying the text first makes setting kQuery a real change in each iteration, not the
        // same text set twice.
        statement.SetText(std::string());
        statement.SetText(kQuery);
        try {
            statement.Prepare();
        } catch (const std::exception& error) {
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            state.SkipWithError(error.what());
            break;
        }
        benchmark::DoNotOptimize(statement.Root());
    }
}
BENCHMARK(BM_CatalogPrepareThreeTableJoin);

void BM_IsDueOf4096Jobs(benchmark::State& state) {
    // The jobs stand alone: a list holds fewer than 4,096.
    TORXConfig config;
    std::vector<std::unique_ptr<TORXJob>> jobs;
    std::int32_t start = 0;
    EncodeDate(2024, 1, 1, false, start);
    for (int i = 0; i < 4096; ++i) {
        auto item = std::make_unique<TORXJob>(&config);
        item->SetName("Job" + std::to_string(i));
        TORXJob* job = item.get();
        // The remainders spread the settings over the jobs, so one pass meets schedule types 0 to
        // 8 with differing intervals, days and months.
        job->SetScheduleType(i % 9);
        job->SetInterval(1 + i % 90);
        job->SetStartDate(start);
        // 2024 has 366 days, so the end date is 2025-01-01.
        job->SetEndDate(start + 366);
        // The last millisecond of a day.
        job->SetEndTime(86'399'999);
        job->SetDayNumber(1 + i % 31);
        job->SetWeekOfMonth(i % 6);
        job->SetDayOfWeek(1 + i % 7);
        for (int m = 1; m <= 12; ++m) job->SetMonthEnabled(m, (i + m) % 2 == 0);
        for (int d = 1; d <= 7; ++d) job->SetDayEnabled(d, (i + d) % 3 == 0);
        // Job 150 last ran on day 50 at minute 150, which is 2024-02-20 02:30.
        job->SetLastRun(DateToTimestamp(start + i % 100) + (i % 1440) * 60'000);
        jobs.push_back(std::move(item));
    }
    // Noon on 2024-04-30, inside every job's date range and later than any last run, the latest of
    // which fall on 2024-04-09.
    const std::int64_t now = DateToTimestamp(start + 120) + 12 * 3'600'000;
    for (auto _ : state) {
        std::int32_t due = 0;
        // Adding up the results gives DoNotOptimize one value that depends on every call, so none
        // can be dropped.
        for (const auto& job : jobs) due += job->IsDue(now);
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_IsDueOf4096Jobs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvo
