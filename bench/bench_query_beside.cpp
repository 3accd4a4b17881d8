/*
 * Each call acts on our database at once and adds the matching SQL text to a script, so SQLite has
 * none of the tables until Commit runs it. The functions below the class build the benchmark
 * sources through that one path, which keeps the rows equal on both sides.
 */
#include "bench_query_beside.h"

namespace halvo::bench {

void TTwinTables::Create(const std::string& name, const std::vector<std::string>& columns, bool keyed) {
    std::vector<halvo::testing::TColumnDef> defs;
    std::string sql;
    for (const std::string& column : columns) {
        defs.push_back({column, dtInteger});
        sql += (sql.empty() ? "" : ", ") + column + " INTEGER";
        // The size is 1 just after the first column is added, so {"k", "y"} gives "k INTEGER
        // PRIMARY KEY, y INTEGER".
        if (keyed && defs.size() == 1) sql += " PRIMARY KEY";
    }
    std::vector<std::string> key;
    if (keyed) key.push_back(columns.front());
    ours_.CreateTable(name, defs, key);
    script_ += "CREATE TABLE " + name + "(" + sql + ");";
}

void TTwinTables::Insert(const std::string& name, const std::vector<std::int64_t>& values) {
    ours_.Insert(name, std::vector<halvo::testing::TQueryCell>(values.begin(), values.end()));
    std::string sql = "INSERT INTO " + name + " VALUES(";
    for (std::size_t i = 0; i < values.size(); ++i) sql += (i > 0 ? "," : "") + std::to_string(values[i]);
    script_ += sql + ");";
}

void TTwinTables::CreateView(const std::string& name, const std::string& query) {
    ours_.CreateView(name, query);
    script_ += "CREATE VIEW " + name + " AS " + query + ";";
}

void TTwinTables::Commit(sqlite3* lite) {
    sqlite3_exec(lite, (script_ + "COMMIT;").c_str(), nullptr, nullptr, nullptr);
    // A fresh BEGIN lets the same object collect and commit another batch.
    script_ = "BEGIN;";
}

void CreateA(TTwinTables& tables, const std::string& name, bool withD) {
    std::vector<std::string> columns = {"k", "v", "c"};
    if (withD) columns.push_back("d");
    tables.Create(name, columns);
    for (std::int32_t k = 1; k <= kARows; ++k) {
        // Both references stay inside the keys of c and d: k = 19 gives c = 20 and d = 10, k = 20
        // gives c = 1 and d = 1.
        std::vector<std::int64_t> row = {k, AValue(k), k % 20 + 1};
        if (withD) row.push_back(k % 10 + 1);
        tables.Insert(name, row);
    }
}

void CreateCorrelatedSources(TTwinTables& tables, bool withD) {
    CreateA(tables, "a", withD);
    tables.Create("c", {"k", "x"});
    for (std::int32_t k = 1; k <= 20; ++k) tables.Insert("c", {k, k});
    tables.Create("g", {"v"}, false);
    for (std::int32_t i = 1; i <= kGRows; ++i) tables.Insert("g", {GValue(i)});
    for (const std::int32_t rows : kBSizes) {
        const std::string b = "b" + std::to_string(rows);
        tables.Create(b, {"k", "w"});
        for (std::int32_t k = 1; k <= rows; ++k) tables.Insert(b, {k, k});
    }
}

}  // namespace halvo::bench
