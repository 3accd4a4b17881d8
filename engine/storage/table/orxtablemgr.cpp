// The table manager's life: creation, the open protocol (open, refresh,
// dependents, prepare, close), RefreshIfChanged, the getters, what the table
// files ask of their owner, and the manager table's CreateManager. Row data
// and locks are in orxtablemgr_rows.cpp, constraints in
// orxtablemgr_constraints.cpp, brackets and file operations in
// orxtablemgr_write.cpp.
#include "orxtablemgr.h"

#include <algorithm>

#include "orxassert.h"
#include "orxblobfile.h"
#include "orxconfig_catalog.h"
#include "orxconfig_lockable.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_settings.h"
#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxindexbulk.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetnav.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablejournal.h"

namespace halvo {

using namespace tablefile;

// ---------------------------------------------------------------------------
// Services with defaults

const TORXEngineManagerSettings& TORXDatabaseServices::EngineSettings() {
    static const TORXEngineManagerSettings defaults;
    return defaults;
}

std::unique_ptr<TORXSchemaObjectManager> TORXTableManagers::CreateManager(TORXPrivilegedSchemaObject& object) {
    if (auto* table = dynamic_cast<TORXBaseTable*>(&object))
        return std::make_unique<TORXTableManager>(Database(), *table);
    auto* table = dynamic_cast<TORXVirtualTable*>(&object);
    if (table == nullptr) throw std::logic_error("a table manager needs a table");
    return Database().ExecutionFactory().CreateQueryResultTableManager(Database(), *table);
}

// ---------------------------------------------------------------------------
// Scopes

TORXTableManager::TLockScope::~TLockScope() {
    if (!held_) return;
    try {
        manager_.Unlock(type_);
    } catch (...) {
        // The lock file refused; the lock goes with the session.
    }
}

TORXTableManager::TReadEnd::~TReadEnd() {
    if (scratch_ != nullptr) scratch_->EmptyStream();
    try {
        manager_.ReleaseReadLock();
        HALVO_ASSERT(!manager_.HoldsReadLock() || manager_.HeldExclusive() || manager_.KeepsReadForPin(),
                     "table manager M4 the read that follows a refresh ends its Read lock");
    } catch (...) {
        // As above.
    }
}

TORXTableManager::TContextScope::TContextScope(TORXTableManager& manager)
    : evaluator_(manager.Evaluator()), previous_(evaluator_.InstallContext(manager.Context())) {}

TORXTableManager::TContextScope::~TContextScope() { evaluator_.RestoreContext(previous_); }

TORXTableManager::TForeignKeyRelease::~TForeignKeyRelease() {
    try {
        manager_.ReleaseForeignKeyRows();
    } catch (...) {
        // A row of another table that will not unlock goes with the session.
    }
}

// ---------------------------------------------------------------------------
// Creation

TORXTableManager::TORXTableManager(TORXDatabaseServices& database, TORXBaseTable& table)
    : TORXVirtualTableManager(database, table),
      baseTable_(table),
      fileManager_(database.SchemaFileManager(*table.GetSchema())) {}

TORXTableManager::~TORXTableManager() {
    try {
        if (Opened()) DoClose();
    } catch (const std::exception& e) {
        // The files' journal and WIP flags describe what a failed close left.
        Database().Session().LogException(e, 0);
    }
    FreeFileManagers();
    if (baseTable_.SessionTemporary()) {
        try {
            DeleteFiles();
        } catch (const std::exception&) {
            // Deleting files never fails the caller.
        }
    }
}

// ---------------------------------------------------------------------------
// The open protocol

bool TORXTableManager::KeepOpen() {
    return Database().Session().KeepTablesOpen() && !baseTable_.Temporary() && !HeldExclusive();
}

bool TORXTableManager::HasBlobFile() const { return baseTable_.Columns().BlobColumns().Count() > 0; }

bool TORXTableManager::HasPublishFile() const { return baseTable_.Published(); }

std::int32_t TORXTableManager::IndexNumberOf(const TORXIndex* index) const {
    for (size_t i = 0; i < catalogIndexes_.size(); ++i)
        if (catalogIndexes_[i] == index) return static_cast<std::int32_t>(i);
    return -1;
}

// The index as the index file lays out its keys.
TORXIndexDefinition DefinitionOf(TORXIndex& index) {
    TORXIndexColumns& columns = index.Columns();
    if (index.IndexType() == indexkey::kTextIndex) {
        const std::int32_t collation =
            columns.Count() > 0 ? static_cast<TORXIndexColumn*>(columns.Item(0))->Collation() : 0;
        TORXIndexDefinition d = TORXIndexDefinition::TextIndex(index.Name(), index.IndexedWordLength(), collation);
        return d;
    }
    TORXIndexDefinition d;
    d.Name = index.Name();
    d.TypeName = index.GetTypeName();
    d.IndexType = index.IndexType();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        auto* indexColumn = static_cast<TORXIndexColumn*>(columns.Item(i));
        TORXColumn* column = indexColumn->GetColumn();
        if (column == nullptr) throw std::logic_error("an index column without its table column");
        d.AddColumn(column->DataType(), column->SubType(), column->Length(), indexColumn->Collation(),
                    indexColumn->Descending(), column->Scale());
    }
    return d;
}

void TORXTableManager::CreateFileManagers() {
    if (rows_) return;
    TORXBaseTable& t = baseTable_;
    const bool journaled = !fileManager_.IsInMemory() && !t.Temporary() && !t.SessionTemporary();
    if (journaled) journal_ = std::make_unique<TORXTableJournal>(*this, FilesFolder() + FilesName() + Settings().TableExtension());
    rows_ = std::make_unique<TORXRowsetManager>(*this, t.Columns(), t.MaxRowBufferSize());
    index_ = std::make_unique<TORXIndexManager>(*this, t.IndexPageSize(), t.MaxIndexBufferSize());
    catalogIndexes_.clear();
    keyColumns_.clear();
    std::vector<TORXIndexDefinition> definitions;
    for (std::int32_t i = 0; i < t.Indexes().Count(); ++i) {
        auto* index = static_cast<TORXIndex*>(t.Indexes().Item(i));
        catalogIndexes_.push_back(index);
        definitions.push_back(DefinitionOf(*index));
        std::vector<std::int32_t> positions;
        for (std::int32_t c = 0; c < index->Columns().Count(); ++c) {
            TORXColumn* column = static_cast<TORXIndexColumn*>(index->Columns().Item(c))->GetColumn();
            for (std::int32_t p = 0; p < t.Columns().Count(); ++p)
                if (t.Columns().Item(p) == column) positions.push_back(p);
        }
        keyColumns_.push_back(std::move(positions));
    }
    index_->SetIndexes(std::move(definitions));
    if (HasBlobFile()) blob_ = std::make_unique<TORXBlobManager>(*this, t.BlobBlockSize(), t.MaxBlobBufferSize());
    if (HasPublishFile())
        publish_ = std::make_unique<TORXPublishedUpdatesManager>(*this, t.PublishBlockSize(), t.MaxPublishBufferSize());
    if (journal_)
        for (TORXTableFileManager* f : PresentFiles()) journal_->Attach(*f);
}

void TORXTableManager::FreeFileManagers() {
    // The file managers detach from the journal in their destructors.
    publish_.reset();
    blob_.reset();
    index_.reset();
    rows_.reset();
    journal_.reset();
}

TORXPresentFiles TORXTableManager::PresentFiles() const {
    TORXPresentFiles files;
    if (rows_) files.Add(rows_.get());
    if (index_) files.Add(index_.get());
    if (blob_) files.Add(blob_.get());
    if (publish_) files.Add(publish_.get());
    return files;
}

void TORXTableManager::OpenFiles() {
    const TORXPresentFiles files = PresentFiles();
    // table manager M2: a dead writer's journal first, before presence and headers.
    if (journal_) {
        // A publish or unpublish killed before its end can leave the
        // published-updates file in the journal of a table the catalog
        // holds unpublished: a manager of it joins the recovery only.
        std::unique_ptr<TORXPublishedUpdatesManager> retired;
        if (!publish_) {
            retired = std::make_unique<TORXPublishedUpdatesManager>(*this, baseTable_.PublishBlockSize(),
                                                                    baseTable_.MaxPublishBufferSize());
            journal_->Attach(*retired);
        }
        journal_->RecoverIfHot();
    }
    auto presence = [&](std::int32_t& present) {
        present = 0;
        for (TORXTableFileManager* f : files)
            if (f->FileExists()) ++present;
    };
    std::int32_t present = 0;
    presence(present);
    // table manager M1: a file missing beside existing companions is not
    // re-created.
    auto requireAll = [&]() {
        for (TORXTableFileManager* f : files)
            if (!f->FileExists())
                f->RaiseCorrupt(FormatEngineMessage("The table file %s is missing", {f->FullPath()}));
    };
    if (present == static_cast<std::int32_t>(files.size()) && !baseTable_.Temporary()) {
        TLockScope unlock(*this, ltRead, Lock(ltRead));
        for (TORXTableFileManager* f : files) f->Open();
        return;
    }
    // Some files but not all: another session may be creating them; the
    // look under its Transaction lock decides.
    TLockScope unlockTransaction(*this, ltTransaction, AcquireTransactionLock());
    presence(present);
    if (present == static_cast<std::int32_t>(files.size()) && !baseTable_.Temporary()) {
        for (TORXTableFileManager* f : files) f->Open();
        return;
    }
    // An index file lost beside the others is made again from the rows.
    if (present + 1 == static_cast<std::int32_t>(files.size()) && !index_->FileExists() && !baseTable_.Temporary()) {
        RecreateIndexFile();
        return;
    }
    if (present > 0 && !baseTable_.Temporary()) requireAll();
    TLockScope unlockWrite(*this, ltWrite, Lock(ltWrite));
    if (!journal_ || baseTable_.Temporary()) {
        for (TORXTableFileManager* f : files) f->OpenOrCreate();
        return;
    }
    // The whole set is created in one journal scope: a crash before its end
    // leaves no file of the table, after it every one (table manager M1 holds
    // otherwise).
    journal_->RecordCreations({files.begin(), files.end()});
    try {
        for (TORXTableFileManager* f : files) f->OpenOrCreate(false);
        journal_->Flush(true, true);
    } catch (...) {
        try {
            journal_->RollbackScope();
        } catch (...) {
            // Left for the next open's recovery.
        }
        for (TORXTableFileManager* f : files) f->Close();
        throw;
    }
}

void TORXTableManager::DoOpen() {
    baseTable_.Prepare();
    CreateFileManagers();
    rowNavigator_ = std::make_unique<TORXRowsetNavigator>(*rows_);
    indexNavigators_.clear();
    keyBuffers_.clear();
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) {
        indexNavigators_.push_back(std::make_unique<TORXIndexNavigator>(*index_, i));
        keyBuffers_.push_back(std::make_unique<TORXContainedIndexKeyValues>(index_->IndexDefinition(i)));
    }
    rowLocks_ = std::make_unique<TORXRowLockRuns>();
    keyCheckLocks_ = std::make_unique<TORXRowLocks>();
    newRowLocks_ = std::make_unique<TORXSparseBitmap>(true, 0, false);
    newRowLocks_->SetSize(TORXSparseBitmap::MaxNumber);
    auto stream = [](std::int32_t step) {
        auto s = std::make_unique<TORXMemoryStream>();
        s->SetGranularity(std::max(step, 1));
        return s;
    };
    const std::int32_t publishStep = baseTable_.PublishBlockSize();
    publishReadStream_ = stream(publishStep);
    publishCompressionStream_ = stream(publishStep);
    publishRecordStream_ = stream(publishStep);
    blobStream_ = stream(baseTable_.BlobBlockSize());
    insertRow_.reset(rows_->NewRow());
    insertValues_ = std::make_unique<TORXRowsetRowValues>(*rows_, baseTable_.Columns());
    insertValues_->BindRow(insertRow_.get());
    updateRow_.reset(rows_->NewRow());
    updateValues_ = std::make_unique<TORXRowsetRowValues>(*rows_, baseTable_.Columns());
    updateValues_->BindRow(updateRow_.get());
    publishRow_.reset(rows_->NewRow());
    publishValues_ = std::make_unique<TORXRowsetRowValues>(*rows_, baseTable_.Columns());
    publishValues_->BindRow(publishRow_.get());
    for (TORXTableFileManager* f : PresentFiles()) f->InitHeader();
    OpenFiles();
    StartTransaction(false);
}

void TORXTableManager::DoRefresh() {
    const bool locked = Lock(ltRead);
    try {
        if (!InTableTransaction())
            for (TORXTableFileManager* f : PresentFiles()) f->Refresh();
    } catch (...) {
        if (locked) Unlock(ltRead);
        throw;
    }
    if (locked) Unlock(ltRead);
}

void TORXTableManager::OpenDependents() {
    std::vector<TORXTableManager*> opened;
    if (baseTable_.InBackupOrRestore() || baseTable_.LoadingPublishedUpdates || baseTable_.HasAlterCopy()) {
        dependents_.push_back(std::move(opened));
        return;
    }
    TORXSessionServices& session = Database().Session();
    session.PushCurrentUser(baseTable_.Root() != nullptr ? baseTable_.Root()->SystemUser() : nullptr);
    try {
        baseTable_.BuildReferencedTables();
        TORXReferencedTables& related = baseTable_.ReferencedTables();
        std::vector<TORXBaseTable*> tables;
        for (std::int32_t i = 0; i < related.Count(); ++i) {
            TORXBaseTable* t = related.BaseTable(i);
            if (t == nullptr || t == &baseTable_ || t->IsAlterCopyFlag()) continue;
            if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
        }
        std::sort(tables.begin(), tables.end(), [](auto* a, auto* b) { return a->ID() < b->ID(); });
        for (TORXBaseTable* t : tables) {
            auto& manager = static_cast<TORXTableManager&>(Database().TableManagers().GetManager(*t));
            std::uint8_t locked = ltNone;
            try {
                if (!manager.Opening()) {
                    if (t->DroppedForeignKeyTarget) {
                        if (!(manager.Opened() && manager.HeldExclusive()) && manager.Lock(ltExclusive))
                            locked = ltExclusive;
                    } else if (manager.Lock(ltShared)) {
                        locked = ltShared;
                    }
                }
                manager.Open(false);
            } catch (...) {
                // The failing table gives back the lock taken for it, then
                // those opened before it close, last first.
                try {
                    manager.Unlock(locked);
                } catch (...) {
                }
                for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
                    try {
                        (*it)->Close(false, false);
                    } catch (...) {
                    }
                }
                throw;
            }
            opened.push_back(&manager);
        }
    } catch (...) {
        session.PopCurrentUser();
        throw;
    }
    session.PopCurrentUser();
    dependents_.push_back(std::move(opened));
}

void TORXTableManager::CloseDependents() {
    if (dependents_.empty()) return;
    std::vector<TORXTableManager*> managers = std::move(dependents_.back());
    dependents_.pop_back();
    std::exception_ptr first;
    for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
        try {
            (*it)->Close(false, false);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

namespace {

// Prepares or releases the expressions of a list of columns.
template <typename Get>
void ForColumns(TORXSelectedColumns& columns, Get get, const std::function<void(TORXCompiledExpr&)>& call) {
    for (std::int32_t i = 0; i < columns.Count(); ++i)
        if (TORXColumn* c = columns.Column(i))
            if (TORXCompiledExpr* e = get(*c)) call(*e);
}

}  // namespace

void TORXTableManager::DoPrepare() {
    TORXStorageEvaluator& evaluator = Evaluator();
    TContextScope context(*this);
    auto prepare = [&](TORXCompiledExpr& e) { evaluator.PrepareExpression(e); };
    TORXColumns& columns = baseTable_.Columns();
    ForColumns(columns.DefaultColumns(), [](TORXColumn& c) -> TORXCompiledExpr* { return c.DefaultExpr(); }, prepare);
    ForColumns(columns.GeneratedColumns(), [](TORXColumn& c) -> TORXCompiledExpr* { return c.GenerateExpr(); },
               prepare);
    const bool marked = baseTable_.InBackupOrRestore() || baseTable_.HasAlterCopy();
    if (!marked) baseTable_.BuildReferencedTables();
    TORXConstraints& constraints = baseTable_.Constraints();
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
        auto* c = static_cast<TORXConstraint*>(constraints.Item(i));
        if (c->ConstraintType() == ctCheck && c->CheckExpr() != nullptr) evaluator.PrepareExpression(*c->CheckExpr());
    }
    TORXVirtualTableManager::DoPrepare();
}

void TORXTableManager::DoUnprepare() {
    TORXVirtualTableManager::DoUnprepare();
    TORXStorageEvaluator& evaluator = Evaluator();
    TORXConstraints& constraints = baseTable_.Constraints();
    for (std::int32_t i = constraints.Count() - 1; i >= 0; --i) {
        auto* c = static_cast<TORXConstraint*>(constraints.Item(i));
        if (c->ConstraintType() == ctCheck && c->CheckExpr() != nullptr) evaluator.ReleaseExpression(*c->CheckExpr());
    }
    baseTable_.ResetReferencedTables();
    auto release = [&](TORXCompiledExpr& e) { evaluator.ReleaseExpression(e); };
    TORXColumns& columns = baseTable_.Columns();
    ForColumns(columns.GeneratedColumns(), [](TORXColumn& c) -> TORXCompiledExpr* { return c.GenerateExpr(); },
               release);
    ForColumns(columns.DefaultColumns(), [](TORXColumn& c) -> TORXCompiledExpr* { return c.DefaultExpr(); }, release);
}

void TORXTableManager::DoClose() {
    std::exception_ptr first;
    auto step = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    // An information table is built again at its next open.
    if (IsInformationTable()) systemTableFilled_ = false;
    // A forced close ends every open still holding related tables.
    while (!dependents_.empty()) step([&] { CloseDependents(); });
    step([&] { baseTable_.Unprepare(); });
    if (rowLocks_) step([&] { UnlockAllRows(); });
    for (TORXTableFileManager* f : PresentFiles()) step([&] { f->Close(); });
    publishValues_.reset();
    publishRow_.reset();
    updateValues_.reset();
    updateRow_.reset();
    insertValues_.reset();
    insertRow_.reset();
    blobStream_.reset();
    publishRecordStream_.reset();
    publishCompressionStream_.reset();
    publishReadStream_.reset();
    newRowLocks_.reset();
    keyCheckLocks_.reset();
    rowLocks_.reset();
    keyBuffers_.clear();
    indexNavigators_.clear();
    rowNavigator_.reset();
    pinnedRows_.clear();
    FreeFileManagers();
    transactionBits_ = 0;
    if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------------------
// Changes by others

bool TORXTableManager::IsInformationTable() const {
    if (informationTable_ >= 0) return informationTable_ == 1;
    TORXSchema* schema = baseTable_.GetSchema();
    TORXCatalog* catalog = schema != nullptr ? schema->Catalog() : nullptr;
    const bool information = catalog != nullptr && schema == catalog->InformationSchema();
    if (catalog != nullptr && catalog->InformationSchema() != nullptr) informationTable_ = information ? 1 : 0;
    return information;
}

bool TORXTableManager::RefreshIfChanged(bool force) {
    // Tables whose rows the session or the database builds are refilled by
    // the execution layer; a nested refill does nothing.
    const bool information = IsInformationTable();
    const bool system = FilledWhenRead();
    bool& guard = information ? refreshingInformation_ : refreshingConfiguration_;
    if (system && !guard) {
        guard = true;
        bool refilled = false;
        try {
            refilled = Database().ExecutionFactory().RefreshSystemTable(*this, force);
        } catch (...) {
            guard = false;
            throw;
        }
        guard = false;
        if (refilled) return true;
    }
    // table manager M8: checked once already for the running execution.
    if (checkPins_ > 0 && checkedInPin_) return false;
    // A pinned execution over several tables took their Read locks before
    // its first check (TryReadLock): the headers are read under that hold.
    const bool heldForPin = KeepsReadForPin() && baseTable_.HoldsLock(ltRead);
    if (!heldForPin && !Lock(ltRead)) return false;
    // table manager M4: the Read lock stays held for the read that follows; a
    // failure here releases it.
    try {
        bool changed = false;
        for (TORXTableFileManager* f : PresentFiles()) {
            if (f == publish_.get()) continue;
            // A file holding this session's unwritten changes keeps them: the
            // Transaction lock of its bracket keeps other writers out.
            if (f->UpdateMode() == kModeUpdating || f->NeedsFlush()) continue;
            if (f->CheckHeaderChanged()) changed = true;
        }
        NoteHeadersChecked();
        return changed;
    } catch (...) {
        try {
            Unlock(ltRead);
        } catch (...) {
        }
        throw;
    }
}

// ---------------------------------------------------------------------------
// Getters

TORXIndexNavigator& TORXTableManager::IndexNavigator(std::int32_t index) const {
    return *indexNavigators_.at(static_cast<size_t>(index));
}
std::int32_t TORXTableManager::GetRowCount() { return rows_->RowCount(); }
std::int32_t TORXTableManager::GetRowBlockCount() { return rows_->GetBlockCount(); }
std::int32_t TORXTableManager::GetRowSize() { return rows_->GetBlockSize(); }
std::int64_t TORXTableManager::GetChangeCounter() {
    std::int64_t sum = static_cast<std::int64_t>(rows_->ChangeCounter()) + index_->ChangeCounter();
    if (blob_) sum += blob_->ChangeCounter();
    return sum;
}
std::int32_t TORXTableManager::GetRowBufferCount() { return rows_->Capacity(); }
bool TORXTableManager::IsEncrypted() { return baseTable_.Encrypted(); }

bool TORXTableManager::HeldExclusive() const { return baseTable_.HoldsLock(ltExclusive); }
bool TORXTableManager::HoldsRowWriteLock() const {
    return HeldExclusive() || baseTable_.ReadOnly() || baseTable_.HoldsLock(ltTransaction);
}

// ---------------------------------------------------------------------------
// What the table files ask of their owner

std::string TORXTableManager::TableName() const { return baseTable_.Name(); }
std::string TORXTableManager::FilesName() const {
    return baseTable_.StoredName().empty() ? baseTable_.Name() : baseTable_.StoredName();
}
std::string TORXTableManager::TableTypeName() const { return baseTable_.GetTypeName(); }
bool TORXTableManager::IsTemporary() const { return baseTable_.Temporary(); }
bool TORXTableManager::IsSessionTemporary() const { return baseTable_.SessionTemporary(); }
bool TORXTableManager::IsSystem() const { return baseTable_.System(); }
bool TORXTableManager::IsEncrypted() const { return baseTable_.Encrypted(); }
bool TORXTableManager::IsReadOnly() const { return baseTable_.ReadOnly(); }
void TORXTableManager::SetReadOnly(bool readOnly) {
    if (readOnly != baseTable_.ReadOnly()) baseTable_.SetReadOnly(readOnly);
}
std::uint32_t TORXTableManager::StructureChecksum() const { return baseTable_.StructureChecksum(); }

bool TORXTableManager::SharesCursorDefinitions() const {
    return !baseTable_.System() && !baseTable_.Temporary() && !baseTable_.SessionTemporary() &&
           !baseTable_.IsAlterCopy() && baseTable_.Parent() != nullptr;
}
std::int32_t TORXTableManager::WorkingFlags() const { return 0; }
std::int32_t TORXTableManager::OpenModeFlags() const { return HeldExclusive() ? kOpenExclusive : 0; }
std::string TORXTableManager::FilesFolder() const {
    return Database().SchemaFolder(*baseTable_.GetSchema());
}
const TORXEngineManagerSettings& TORXTableManager::Settings() const { return Database().EngineSettings(); }
TORXSessionServices& TORXTableManager::SessionServices() { return Database().Session(); }
bool TORXTableManager::UpdateProgress(std::int32_t percent) { return SessionServices().UpdateProgress(percent); }
bool TORXTableManager::ForceBufferFlush() const { return Database().Session().ForceBufferFlush(); }

bool TORXTableManager::HeadersCheckedInHold() const {
    return headersChecked_ && baseTable_.HoldsLock(ltRead) && checkedHold_ == baseTable_.ReadHoldNumber();
}

void TORXTableManager::NoteHeadersChecked() {
    headersChecked_ = baseTable_.HoldsLock(ltRead);
    checkedHold_ = baseTable_.ReadHoldNumber();
    if (checkPins_ > 0) checkedInPin_ = true;
}

bool TORXTableManager::CheckFilesChanged() {
    // table manager M8: the headers read under this hold of the Read lock are
    // the disk's.
    if (HeadersCheckedInHold()) return false;
    // table manager M8: inside a pinned execution a miss reads under the Read
    // lock, so no writer is half-way through a flush; the step's end or the
    // execution's end gives it back.
    if (checkPins_ > 0 && !baseTable_.HoldsLock(ltRead)) Lock(ltRead);
    bool changed = false;
    // A file holding unwritten changes is not re-read: the Transaction lock
    // keeps other writers out meanwhile. Nor is one this session holds
    // Exclusive: no other session can write it.
    for (TORXTableFileManager* f : PresentFiles())
        if (f->IsOpen() && f->UpdateMode() != kModeUpdating && f->UpdateMode() != kModeExclusive && !f->NeedsFlush())
            changed = f->CheckHeaderChanged() || changed;
    NoteHeadersChecked();
    return changed;
}

bool TORXTableManager::BeginMissRead() {
    // table manager M9: a reader between its locks (a live result's one-row
    // steps, a cursor read outside a statement) reads a missing block under
    // a Read lock of its own. A pinned execution takes and keeps its hold in
    // CheckFilesChanged (M8); tables filled when read keep none; Lock
    // answers false where a lock that keeps writers out is held already.
    if (checkPins_ > 0 || FilledWhenRead()) return false;
    return Lock(ltRead);
}

void TORXTableManager::EndMissRead() noexcept {
    try {
        Unlock(ltRead);
    } catch (...) {
        // The lock file refused the release: the lock stays marked held,
        // so the reader's next release of its Read lock tries again.
    }
}

bool TORXTableManager::HoldsReadLock() const { return baseTable_.HoldsLock(ltRead); }
void TORXTableManager::AcquireReadLock() { Lock(ltRead); }
void TORXTableManager::ReleaseReadLock() {
    // table manager M8: a pinned execution keeps its hold to its end.
    if (KeepsReadForPin()) return;
    if (baseTable_.HoldsLock(ltRead)) Unlock(ltRead);
}
void TORXTableManager::YieldReadLock() {
    if (baseTable_.HoldsLock(ltRead)) Unlock(ltRead);
}
bool TORXTableManager::FilledWhenRead() const {
    return IsInformationTable() || (baseTable_.System() && !baseTable_.Temporary());
}
bool TORXTableManager::TryReadLock(bool& taken, bool raise) {
    taken = false;
    if (FilledWhenRead()) return true;
    if (raise) {
        taken = Lock(ltRead);
        return true;
    }
    try {
        // One try, no wait.
        taken = Database().LockManager().Lock(baseTable_, ltRead, 0);
    } catch (const EORXException& e) {
        if (e.ErrorCode() != errc::LockObject) throw;
        return false;
    }
    return true;
}
void TORXTableManager::UnpinChangeCheck(bool holdReads) {
    if (holdReads && holdPins_ > 0) --holdPins_;
    if (checkPins_ <= 0 || --checkPins_ > 0) return;
    checkedInPin_ = false;
    ReleaseReadLock();
}
bool TORXTableManager::AcquireTransactionLock() {
    // A nested take would only count a use that no release gives back.
    if (baseTable_.HoldsLock(ltTransaction)) return false;
    return Lock(ltTransaction);
}
void TORXTableManager::ReleaseTransactionLock() { Unlock(ltTransaction); }
bool TORXTableManager::AcquireWriteLock() { return Lock(ltWrite); }
void TORXTableManager::ReleaseWriteLock() {
    if (baseTable_.HoldsLock(ltWrite)) Unlock(ltWrite);
}

void TORXTableManager::RaiseLastTimestamp(std::int64_t timestamp) { SessionServices().RaiseLastTimestamp(timestamp); }

std::int32_t TORXTableManager::RowFileBlockCount() {
    return rows_ && rows_->IsOpen() ? rows_->GetBlockCount() : -1;
}

}  // namespace halvo
