// How a test creates, opens and loads a stored table: a database (lock file
// in a fresh folder, catalog, table managers made by the real manager table)
// whose table files live on disk or in memory; catalog tables built through
// the catalog classes; rows written through the table manager.
//
//   TTableDatabase db;                         // on disk; TTableDatabase db(true) in memory
//   TORXBaseTable& t = db.CreateTable("Orders", [](TTableDefinition& d) {
//       d.Column("ID", dtInteger);
//       d.Column("Name", dtChar, 40);
//       d.PrimaryKey("PK", {"ID"});
//       d.Index("ByName", {"Name"});
//   });
//   TORXTableManager& m = db.Open(t);          // Shared lock, opened
//   TTableRow row(m);
//   row.Set("ID", 1).Set("Name", "Ann");
//   row.Insert();                              // through InsertRow (triggers, checks)
//   db.Close(m);
//
// A second TTableDatabase on the same folder (TTableDatabase other(db)) is
// another session of the same database: its catalog holds the same tables
// when created with the same definitions.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_settings.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxmemfilemgr.h"
#include "orxosfilemgr.h"
#include "orxschemamgr.h"
#include "orxstorage_eval.h"
#include "orxtablemgr.h"
#include "orxvalue.h"
#include "orxvtablemgr.h"
#include "session_user_fake.h"

namespace halvo::testing {

// The session: records log events, grants every privilege unless refused,
// and holds the table settings as fields.
class TTableSession : public TSessionUserFake {
public:
    explicit TTableSession(TORXLockManager& locks) : locks_(locks) {}
    void WriteLogEvent(std::int32_t category, std::int32_t, const std::string& message, std::int32_t) override {
        logged.push_back(std::to_string(category) + " " + message);
    }
    void LogException(const std::exception& error, std::int32_t) override { logged.push_back(error.what()); }
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportVerifyStatus(std::int32_t, const TORXConfigObject&, const std::string&) override {}
    TORXLockManager& ConfigLockManager() override { return locks_; }
    std::vector<std::string> DatabaseFolders() override { return {}; }
    bool KeepTablesOpen() override { return keepTablesOpen; }
    std::int32_t RecordLockRetryCount() override { return retryCount; }
    std::int32_t RecordLockWaitTime() override { return waitTime; }
    bool ForceBufferFlush() override { return forceFlush; }
    // Every progress call is counted; the call numbered stopAt (1 the first)
    // answers stop.
    bool UpdateProgress(std::int32_t) override { return ++progressCalls != stopAt; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }

    std::vector<std::string> logged;
    std::int32_t progressCalls = 0;
    std::int32_t stopAt = 0;
    std::vector<std::string> statuses;
    bool keepTablesOpen = false;
    std::int32_t retryCount = 15;
    std::int32_t waitTime = 100;
    bool forceFlush = false;

private:
    TORXLockManager& locks_;
};

// DEFAULT, generated and CHECK expressions are functions of the row, set by
// the test per expression; an expression without one answers NULL.
class TTableEvaluator : public TORXStorageEvaluator {
public:
    using Function = std::function<void(TORXRowValues* row, TORXContainedValue& result)>;
    TORXEvaluatorContext* InstallContext(TORXEvaluatorContext& context) override {
        TORXEvaluatorContext* previous = current;
        current = &context;
        return previous;
    }
    void RestoreContext(TORXEvaluatorContext* previous) override { current = previous; }
    void PrepareExpression(TORXCompiledExpr&) override { ++prepared; }
    void ReleaseExpression(TORXCompiledExpr&) override { --prepared; }
    const TORXValue& Evaluate(TORXCompiledExpr& expression, TORXRowValues* row) override {
        result_.SetDataType(dtInteger);
        result_.SetNull(true);
        auto f = functions.find(&expression);
        if (f != functions.end()) f->second(row, result_);
        ++evaluations;
        return result_;
    }
    void EvaluateWithRow(TORXExprToken&, TORXRowValues&) override {}
    void BindTriggerRows(TORXTrigger&, TORXRowValues*, TORXRowValues*) override {}
    void UnbindTriggerRows(TORXTrigger&) override {}
    void RunTriggerBody(TORXTrigger&) override {}

    TORXEvaluatorContext* current = nullptr;
    std::map<const TORXCompiledExpr*, Function> functions;
    int prepared = 0;
    int evaluations = 0;

private:
    TORXContainedValue result_;
};

class TTableFactory : public TORXExecutionFactory {
public:
    std::unique_ptr<TORXCursor> CreateLocalCursor(TORXVirtualTableManager&, const std::string&, bool, bool,
                                                  std::int32_t) override {
        return nullptr;
    }
    std::unique_ptr<TORXVirtualTableManager> CreateQueryResultTableManager(TORXDatabaseServices&,
                                                                           TORXVirtualTable&) override {
        return nullptr;
    }
};

// A fresh folder, removed with its files.
struct TTableFolder {
    TTableFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-table-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TTableFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// What a table is made of, in the order given.
class TTableDefinition {
public:
    explicit TTableDefinition(TORXBaseTable& table) : table_(table) {}
    TORXBaseTable& Table() const { return table_; }
    TORXColumn& Column(const std::string& name, std::int32_t type, std::int32_t length = 0) {
        return TBaseTableFixture::AddColumn(table_, name, type, length);
    }
    TORXColumn& Find(const std::string& name) const {
        for (std::int32_t i = 0; i < table_.Columns().Count(); ++i)
            if (table_.Columns().Column(i)->Name() == name) return *table_.Columns().Column(i);
        throw std::logic_error("no column " + name);
    }
    TORXIndex& Index(const std::string& name, std::initializer_list<const char*> columns,
                     std::int32_t type = itPlain, TORXConstraint* owner = nullptr) {
        auto item = table_.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(type);
        if (owner != nullptr) index->SetOwnerConstraint(*owner);
        for (const char* c : columns) {
            auto indexColumn = index->Columns().NewItem();
            static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(Find(c));
            index->Columns().Add(std::move(indexColumn));
        }
        return *static_cast<TORXIndex*>(table_.Indexes().Add(std::move(item)));
    }
    // A key constraint with its enforcing index of the same name.
    TORXConstraint& Key(const std::string& name, std::int32_t type, std::initializer_list<const char*> columns) {
        std::vector<TORXColumn*> keys;
        for (const char* c : columns) keys.push_back(&Find(c));
        auto constraint = table_.Constraints().NewItem();
        auto* c = static_cast<TORXConstraint*>(constraint.get());
        c->SetName(name);
        c->SetConstraintType(type);
        for (TORXColumn* column : keys) {
            auto key = c->KeyColumns()->NewItem();
            static_cast<TORXConstraintColumn*>(key.get())->SetColumn(*column);
            c->KeyColumns()->Add(std::move(key));
        }
        auto& added = *static_cast<TORXConstraint*>(table_.Constraints().Add(std::move(constraint)));
        const std::int32_t indexType = type == ctPrimaryKey ? itPrimaryKey : type == ctUnique ? itUnique : itForeignKey;
        TORXIndex& index = Index(name, columns, indexType, &added);
        added.SetEnforcingIndex(index);
        return added;
    }
    TORXConstraint& PrimaryKey(const std::string& name, std::initializer_list<const char*> columns) {
        return Key(name, ctPrimaryKey, columns);
    }
    TORXConstraint& Unique(const std::string& name, std::initializer_list<const char*> columns) {
        return Key(name, ctUnique, columns);
    }
    // A foreign key on the columns referring to the target's candidate key on
    // its columns; the target learns of the reference.
    TORXConstraint& ForeignKey(const std::string& name, std::initializer_list<const char*> columns,
                               TORXBaseTable& target, std::initializer_list<const char*> targetColumns) {
        TORXConstraint& fk = Key(name, ctForeignKey, columns);
        fk.SetTargetTable(target);
        for (const char* c : targetColumns) {
            TORXColumn* column = nullptr;
            for (std::int32_t i = 0; i < target.Columns().Count(); ++i)
                if (target.Columns().Column(i)->Name() == c) column = target.Columns().Column(i);
            auto item = fk.TargetColumns()->NewItem();
            static_cast<TORXConstraintColumn*>(item.get())->SetColumn(*column);
            fk.TargetColumns()->Add(std::move(item));
        }
        TORXConstraint* key = target.FindCandidateKey(*fk.TargetColumns());
        fk.SetTargetConstraint(*key);
        pendingSources_.push_back({key, &fk});
        return fk;
    }
    TORXConstraint& Check(const std::string& name) {
        auto constraint = table_.Constraints().NewItem();
        auto* c = static_cast<TORXConstraint*>(constraint.get());
        c->SetName(name);
        c->SetConstraintType(ctCheck);
        c->CheckExpr()->SetText("1 = 1");
        return *static_cast<TORXConstraint*>(table_.Constraints().Add(std::move(constraint)));
    }
    // Records the foreign keys at their targets (the table is in its list).
    void LinkSources() {
        for (auto& [key, fk] : pendingSources_) {
            auto entry = key->SourceConstraints()->NewItem();
            static_cast<TORXSourceConstraint*>(entry.get())->SetSourceTable(table_);
            static_cast<TORXSourceConstraint*>(entry.get())->SetForeignKey(*fk);
            key->SourceConstraints()->Add(std::move(entry));
        }
        pendingSources_.clear();
    }

private:
    TORXBaseTable& table_;
    std::vector<std::pair<TORXConstraint*, TORXConstraint*>> pendingSources_;
};

// One session's database over a folder.
class TTableDatabase : public TORXDatabaseServices {
public:
    explicit TTableDatabase(bool inMemory = false) : TTableDatabase(std::make_shared<TTableFolder>(), inMemory) {}
    // Another session of the same database (same folder and lock file).
    explicit TTableDatabase(TTableDatabase& other) : TTableDatabase(other.folder, other.inMemory_) {}
    // A session of the database in that folder (for a helper process that
    // must not share the parent's descriptors).
    TTableDatabase(std::shared_ptr<TTableFolder> shared, bool inMemory)
        : folder(std::move(shared)),
          lockFile(folder->File("Database.HLVLc")),
          locks(files, lockFile, nullptr),
          session(locks),
          managers(*this),
          inMemory_(inMemory) {
        locks.Open();
    }
    ~TTableDatabase() override {
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
        locks.Close();
    }

    TORXCatalog& Catalog() override { return *fixture.catalog; }
    TORXLockManager& LockManager() override { return locks; }
    TORXSchemaObjectManagers& TableManagers() override { return managers; }
    TORXSchemaObjectManagers& ViewManagers() override { return managers; }
    TORXSchemaObjectManagers& RoutineManagers() override { return managers; }
    TORXFileManager& SchemaFileManager(TORXSchema&) override {
        return inMemory_ ? static_cast<TORXFileManager&>(memory) : static_cast<TORXFileManager&>(disk());
    }
    std::string SchemaFolder(TORXSchema&) override { return inMemory_ ? "/mem/db/" : folder->path + "/"; }
    bool InTransaction() override { return inTransaction; }
    TORXSessionServices& Session() override { return session; }
    TORXStorageEvaluator& Evaluator() override { return evaluator; }
    TORXExecutionFactory& ExecutionFactory() override { return factory; }
    void Close(bool) override {}

    // The disk file manager of the table files (tests may replace it).
    virtual TORXFileManager& disk() { return files; }

    // A base table with "__RowID" first, defined by the function, added to
    // the schema with the next lock number and its structure checksum.
    TORXBaseTable& CreateTable(const std::string& name, const std::function<void(TTableDefinition&)>& define) {
        auto table = fixture.NewTable(name);
        TTableDefinition definition(*table);
        define(definition);
        table->SetLockNumber(nextLock_++);
        TORXBaseTable& added = fixture.Add(std::move(table));
        TTableDefinition linked(added);
        definition.LinkSources();
        added.UpdateStructureChecksum();
        return added;
    }
    TORXBaseTable& Table(const std::string& name) {
        for (std::int32_t i = 0; i < fixture.Tables().Count(); ++i)
            if (fixture.Tables().BaseTable(i)->Name() == name) return *fixture.Tables().BaseTable(i);
        throw std::logic_error("no table " + name);
    }
    TORXTableManager& Open(TORXBaseTable& table, std::uint8_t lockType = ltShared) {
        return static_cast<TORXTableManager&>(managers.OpenManager(table, lockType));
    }
    void Close(TORXTableManager& manager) { manager.Close(false, true); }

    std::shared_ptr<TTableFolder> folder;
    TORXOSFileManager files{nullptr};
    TORXMemoryFileManager memory{nullptr};
    std::string lockFile;
    TORXLockManager locks;
    TBaseTableFixture fixture;
    TTableSession session;
    TTableEvaluator evaluator;
    TTableFactory factory;
    TORXTableManagers managers;
    bool inTransaction = false;

private:
    bool inMemory_;
    std::int32_t nextLock_ = 1;
};

// The code and message of the engine error the call raises; 0 and "" when
// it raises none.
inline std::pair<std::int32_t, std::string> ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
}

// The position of the table's index of that name (the index number of the
// table manager's lookups).
inline std::int32_t IndexNumber(TORXBaseTable& table, const std::string& name) {
    for (std::int32_t i = 0; i < table.Indexes().Count(); ++i)
        if (table.Indexes().Item(i)->Name() == name) return i;
    throw std::logic_error("no index " + name);
}

// A row of a table in its own buffer, with values set by column name.
class TTableRow {
public:
    explicit TTableRow(TORXTableManager& manager)
        : manager_(manager), buffer_(manager.NewRowBuffer()),
          values_(std::make_unique<TORXTableRowValues>(manager, buffer_.get())) {}
    TORXTableRowValues& Values() { return *values_; }
    std::int32_t Position(const std::string& column) const {
        TORXColumns& columns = manager_.BaseTable().Columns();
        for (std::int32_t i = 0; i < columns.Count(); ++i)
            if (columns.Column(i)->Name() == column) return i;
        throw std::logic_error("no column " + column);
    }
    TORXValue& operator[](const std::string& column) { return *values_->GetValue(Position(column)); }
    TTableRow& Set(const std::string& column, std::int32_t value) {
        (*this)[column].SetAsInteger(value);
        values_->RowValue(Position(column)).SetModified(true);
        return *this;
    }
    TTableRow& Set(const std::string& column, const std::string& value) {
        (*this)[column].SetAsString(value);
        values_->RowValue(Position(column)).SetModified(true);
        return *this;
    }
    TTableRow& SetNull(const std::string& column) {
        (*this)[column].SetNull(true);
        values_->RowValue(Position(column)).SetModified(true);
        return *this;
    }
    // Inserts through the virtual table manager; the row number.
    std::int32_t Insert(bool keepRowID = false) {
        std::int32_t uc = 0;
        manager_.InsertRow(*values_, rowNumber, keepRowID, uc, rowVersion);
        updateCounter = uc;
        return rowNumber;
    }
    // Loads the stored row into the buffer (as a cursor reads it).
    void Load(std::int32_t row) {
        TORXMemoryStream& block = manager_.GetRowBuffer(row, false);
        buffer_->SetStreamSize(block.Size());
        std::copy(block.Memory(), block.Memory() + block.Size(), buffer_->Memory());
        manager_.ReleaseRowBuffer(block);
        values_->ResetValues();
        rowNumber = row;
        rowVersion = buffer_->Memory()[5] | buffer_->Memory()[6] << 8 | buffer_->Memory()[7] << 16 |
                     buffer_->Memory()[8] << 24;
        updateCounter = buffer_->Memory()[9] | buffer_->Memory()[10] << 8 | buffer_->Memory()[11] << 16 |
                        buffer_->Memory()[12] << 24;
    }
    void Update() {
        std::int32_t uc = updateCounter;
        manager_.UpdateRow(&manager_, *values_, uc, rowVersion, rowNumber);
        updateCounter = uc;
    }
    void Delete() {
        std::int32_t uc = updateCounter;
        manager_.DeleteRow(&manager_, *values_, uc, rowVersion, rowNumber);
    }

    std::int32_t rowNumber = 0;
    std::int32_t rowVersion = 0;
    std::int32_t updateCounter = 0;

private:
    TORXTableManager& manager_;
    std::unique_ptr<TORXMemoryStream> buffer_;
    std::unique_ptr<TORXTableRowValues> values_;
};

// The IDs in the order of the index's walk.
inline std::vector<std::int32_t> IdsByIndex(TORXTableManager& m, const char* index) {
    const std::int32_t number = IndexNumber(m.BaseTable(), index);
    std::vector<std::int32_t> ids;
    auto block = m.NewRowBuffer();
    TTableRow row(m);
    for (bool more = m.FirstRowByIndex(*block, number); more; more = m.NextRowByIndex(*block, number)) {
        row.Load(m.IndexNavigator(number).GetCurrentRowNumber());
        ids.push_back(row["ID"].GetAsInteger());
    }
    return ids;
}

}  // namespace halvo::testing
