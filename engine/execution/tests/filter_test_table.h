// A table for the filter tests: a catalog table "T" whose columns the
// conditions name, its row and index files on disk, the evaluator of one
// NULL setting, and the filter table that ties them together. Rows are
// stored through the row-file navigator and their keys through the index
// navigators, as the table manager would.
//
// Columns: __RowID (hidden), k Integer, name VarChar(40), v Integer, and
// unindexed copies k2 and name2. Indexes: "ByK" on k, "ByName" on name
// (default collation, case-sensitive), "ByNameCI" on name with the
// case-insensitive collation only when asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "orxcommon_sparse.h"
#include "orxconfig_index.h"
#include "orxfilterexpr.h"
#include "orxfilternav.h"
#include "orxindexmgr.h"
#include "orxlocal_eval.h"
#include "orxrowsetnav.h"
#include "rowset_test_table.h"

namespace halvo::testing {

// The row and index files of the table, with change checks over both.
class FilterOwner : public RowsetOwner {
public:
    using RowsetOwner::RowsetOwner;
    ~FilterOwner() override {
        try {
            if (index) index->Close();
        } catch (...) {
        }
        index.reset();
    }
    void MakeIndex(std::vector<TORXIndexDefinition> definitions, std::int32_t pageSize) {
        index = std::make_unique<TORXIndexManager>(*this, pageSize, 1 << 20);
        index->SetIndexes(std::move(definitions));
        if (journal) journal->Attach(*index);
        index->OpenOrCreate();
    }
    // Like the table manager, the change check takes the table's read lock
    // and keeps it until the operation releases it. The hook runs once
    // before the next check (another session writing meanwhile).
    bool CheckFilesChanged() override {
        ++changeChecks;
        if (beforeCheck) {
            auto hook = std::move(beforeCheck);
            beforeCheck = nullptr;
            hook();
        }
        AcquireReadLock();
        bool changed = RowsetOwner::CheckFilesChanged();
        if (index && index->IsOpen() && index->UpdateMode() != tablefile::kModeUpdating && !index->NeedsFlush())
            changed = index->CheckHeaderChanged() || changed;
        return changed;
    }
    std::int32_t RowFileBlockCount() override { return rows ? rows->GetBlockCount() : -1; }

    std::unique_ptr<TORXIndexManager> index;
    std::function<void()> beforeCheck;
    int changeChecks = 0;
};

struct TFilterRow {
    std::optional<std::int32_t> k;
    std::optional<std::string> name;
    std::optional<std::int32_t> v;
};

class FilterTestTable {
public:
    // standardNulls: the engine setting; caseInsensitiveIndex adds ByNameCI.
    // A second table on the same folder (other) opens the same files, as a
    // second session's table manager would.
    explicit FilterTestTable(bool standardNulls = true, bool caseInsensitiveIndex = false,
                             const FilterTestTable* other = nullptr, std::int32_t indexPageSize = 512,
                             bool textIndex = false, bool descending = false)
        : validater(standardNulls),
          catalog(std::make_unique<TORXCatalog>(&config)),
          table(&config, catalog.get()),
          evaluator(standardNulls),
          folderPath(other != nullptr ? other->folderPath : folder.Path()),
          owner(files, settings, folderPath, "T") {
        config.SetSqlTools(&parser, &validater, &builder);
        table.SetName("T");
        table.SetParent(&catalog->DefaultSchema()->TablesAndViews());
        catalog->DefaultSchema()->TablesAndViews().AddReference(&table);
        Add("__RowID", dtInteger).SetHidden(true);
        TORXColumn& k = Add("k", dtInteger);
        TORXColumn& name = Add("name", dtChar, 40);
        Add("v", dtInteger);
        Add("k2", dtInteger);
        Add("name2", dtChar, 40);
        table.columns.RebuildLayout();
        table.columns.RebuildDependentColumns();
        std::vector<TORXIndexDefinition> definitions;
        AddIndex("ByK", k, 0, definitions, descending);
        AddIndex("ByName", name, 0, definitions, descending);
        if (caseInsensitiveIndex) AddIndex("ByNameCI", name, kCollationCaseInsensitive, definitions);
        if (textIndex) AddTextIndex("Words", name, definitions);
        owner.Make(table.columns);
        owner.OpenAll();
        owner.MakeIndex(std::move(definitions), indexPageSize);
        nav = std::make_unique<TORXRowsetNavigator>(*owner.rows);
        scratch.reset(owner.rows->NewRow());
        values = std::make_unique<TORXRowsetRowValues>(*owner.rows, table.columns);
        values->BindRow(scratch.get());

        filterTable.TableName = "T";
        filterTable.Columns = &table.columns;
        filterTable.Indexes = &table.indexes;
        filterTable.RowFile = owner.rows.get();
        filterTable.IndexFile = owner.index.get();
        filterTable.Files = &owner;
        filterTable.Evaluator = &evaluator;
        filterTable.Context = &context;
        filterTable.StandardNullBehavior = standardNulls;
    }
    ~FilterTestTable() {
        filterTable.FreeNavigators();
        indexNavs.clear();
    }

    TORXColumn& Add(const std::string& name, std::int32_t type, std::int32_t length = 0) {
        auto item = table.columns.NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(name);
        column->SetDataType(type);
        if (length != 0) column->SetLength(length);
        table.columns.Add(std::move(item));
        return *column;
    }

    void AddIndex(const std::string& name, TORXColumn& column, std::int32_t collation,
                  std::vector<TORXIndexDefinition>& definitions, bool descending = false) {
        auto item = table.indexes.NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(itPlain);
        auto columnItem = index->Columns().NewItem();
        auto* indexColumn = static_cast<TORXIndexColumn*>(columnItem.get());
        indexColumn->SetColumn(column);
        if (collation != 0) indexColumn->SetCollation(collation);
        indexColumn->SetDescending(descending);
        index->Columns().Add(std::move(columnItem));
        table.indexes.Add(std::move(item));
        TORXIndexDefinition definition;
        definition.Name = name;
        definition.AddColumn(column.DataType(), column.SubType(), column.Length(),
                             collation != 0 ? collation : column.Collation(), descending);
        definitions.push_back(std::move(definition));
    }

    void AddTextIndex(const std::string& name, TORXColumn& column, std::vector<TORXIndexDefinition>& definitions) {
        auto item = table.indexes.NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(itText);
        auto columnItem = index->Columns().NewItem();
        static_cast<TORXIndexColumn*>(columnItem.get())->SetColumn(column);
        index->Columns().Add(std::move(columnItem));
        table.indexes.Add(std::move(item));
        definitions.push_back(TORXIndexDefinition::TextIndex(
            name, index->IndexedWordLength(), index->Columns().IndexColumn(0)->Collation()));
    }
    // The keys of the row's values in index i: the column's value, or the
    // words of the name in a text index.
    std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> Keys(std::int32_t i, const TORXValues& row) {
        std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> keys;
        const TORXIndexDefinition& definition = owner.index->IndexDefinition(i);
        const std::int32_t id = row[0].GetAsInteger();
        if (definition.IsTextIndex()) {
            if (row[2].IsNull()) return keys;
            TORXWordList words = table.indexes.Index(i)->ExtractWords(row[2].GetAsString(), false);
            for (std::int32_t w = 0; w < words.Count(); ++w) {
                auto key = std::make_shared<TORXContainedIndexKeyValues>(definition);
                key->GetValue(0)->SetAsString(words.Word(w).Text());
                key->SetKeyRowId(id);
                keys.push_back(key);
            }
            return keys;
        }
        auto key = std::make_shared<TORXContainedIndexKeyValues>(definition);
        key->GetValue(0)->Assign(row[i == 0 ? 1 : 2]);
        key->SetKeyRowId(id);
        keys.push_back(key);
        return keys;
    }

    // Stores the row and its keys; the copies k2 and name2 take k and name.
    std::int32_t Insert(const TFilterRow& r) {
        values->SetAllNull();
        const std::int32_t id = owner.rows->NextRowId();
        (*values)[0].SetAsInteger(id);
        if (r.k) {
            (*values)[1].SetAsInteger(*r.k);
            (*values)[4].SetAsInteger(*r.k);
        }
        if (r.name) {
            (*values)[2].SetAsString(*r.name);
            (*values)[5].SetAsString(*r.name);
        }
        if (r.v) (*values)[3].SetAsInteger(*r.v);
        std::int32_t counter = 0, row = 0;
        nav->InsertRow(owner.rows->NextVersion(), *values, counter, row);
        for (std::int32_t i = 0; i < owner.index->IndexCount(); ++i)
            for (auto& key : Keys(i, *values)) IndexNav(i).InsertKey(*key, row);
        return row;
    }
    // Deletes the row and its keys.
    void Delete(std::int32_t row) {
        bool stop = false;
        nav->SetToRowNumber(row, stop);
        TORXRowsetRowValues& current = nav->CurrentValues();
        for (std::int32_t i = 0; i < owner.index->IndexCount(); ++i)
            for (auto& key : Keys(i, current)) IndexNav(i).DeleteKey(*key);
        std::int32_t counter = 0;
        nav->DeleteRow(*values, row, counter);
    }
    void Begin() {
        owner.BeginAll();
        owner.index->BeginUpdate();
    }
    void End() {
        owner.EndAll();
        owner.index->EndUpdate(false, false);
        owner.ReleaseReadLock();
    }

    TORXIndexNavigator& IndexNav(std::int32_t i) {
        if (indexNavs.size() <= static_cast<size_t>(i)) indexNavs.resize(static_cast<size_t>(i) + 1);
        if (!indexNavs[static_cast<size_t>(i)])
            indexNavs[static_cast<size_t>(i)] = std::make_unique<TORXIndexNavigator>(*owner.index, i);
        return *indexNavs[static_cast<size_t>(i)];
    }

    // A compiled, prepared and optimised condition, as a filter makes it.
    std::unique_ptr<TORXFilterExpr> Compile(const std::string& text, bool caseInsensitive = false,
                                            bool noPartialCompare = true, bool estimate = true) {
        auto expr = std::make_unique<TORXFilterExpr>(filterTable);
        expr->SetCatalog(catalog.get());
        expr->SetText(text);
        expr->Prepare();
        expr->SetEstimateCosts(estimate);
        expr->ApplyFilterOptions(caseInsensitive, noPartialCompare);
        {
            TORXContextGuard guard(evaluator, &context);
            evaluator.PrepareTree(expr->Root());
        }
        expr->OptimizeConditions();
        return expr;
    }
    void Release(TORXFilterExpr& expr) {
        TORXContextGuard guard(evaluator, &context);
        evaluator.ReleaseTree(expr.Root());
    }

    // The rows passing the condition, fresh (or seeded with the rows).
    std::vector<std::int32_t> Rows(TORXFilterExpr& expr, const std::vector<std::int32_t>* seed = nullptr) {
        TORXSparseBitmap bitmap;
        bitmap.SetSize(owner.rows->GetBlockCount());
        if (seed != nullptr)
            for (std::int32_t n : *seed) bitmap.Include(n);
        EvaluateCondition(filterTable, bitmap, expr.Root(), seed != nullptr ? kFilterSeeded : kFilterFresh);
        return Members(bitmap);
    }
    std::vector<std::int32_t> Rows(const std::string& text) {
        auto expr = Compile(text);
        std::vector<std::int32_t> rows = Rows(*expr);
        Release(*expr);
        return rows;
    }
    static std::vector<std::int32_t> Members(const TORXSparseBitmap& bitmap) {
        std::vector<std::int32_t> members;
        std::int32_t n = 0;
        while (bitmap.FindNext(n)) members.push_back(n);
        return members;
    }

    TORXExprParser parser;
    TORXExprValidater validater;
    TORXExprBuilder builder;
    TORXConfig config;
    std::unique_ptr<TORXCatalog> catalog;
    TTestTable table;
    TORXLocalExprEvaluator evaluator;
    TORXEvaluatorContext context;
    ScratchFolder folder;
    std::string folderPath;
    TORXEngineManagerSettings settings;
    FaultFileManager files;
    FilterOwner owner;
    std::unique_ptr<TORXRowsetNavigator> nav;
    std::unique_ptr<TORXRowsetRow> scratch;
    std::unique_ptr<TORXRowsetRowValues> values;
    std::vector<std::unique_ptr<TORXIndexNavigator>> indexNavs;
    TORXFilterTable filterTable;
};

}  // namespace halvo::testing
