// Opening a view for use, its cursors, the row operations passed on to the
// table beneath it, and the view manager table.
#include "orxviewmgr.h"

#include <exception>

#include "orxconfig_view.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxsessionservices.h"
#include "orxstorage_eval.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// view W3: the manager's context is the evaluator's while this lives.
class TContextScope {
public:
    // InstallContext hands back the context it replaces. Keeping it here lets scopes nest: each
    // one puts back exactly what it found.
    TContextScope(TORXStorageEvaluator& evaluator, TORXEvaluatorContext& context)
        : evaluator_(evaluator), previous_(evaluator.InstallContext(context)) {}
    ~TContextScope() { evaluator_.RestoreContext(previous_); }
    // A copy would restore the same context a second time, possibly over one installed since.
    TContextScope(const TContextScope&) = delete;
    TContextScope& operator=(const TContextScope&) = delete;

private:
    TORXStorageEvaluator& evaluator_;
    TORXEvaluatorContext* previous_;
};

// The user is the session's current user while this lives.
class TCurrentUserScope {
public:
    TCurrentUserScope(TORXSessionServices& session, TORXUser* user) : session_(session) {
        session_.PushCurrentUser(user);
    }
    // Runs during stack unwinding too, so a refused privilege check cannot leave the pushed user
    // current.
    ~TCurrentUserScope() { session_.PopCurrentUser(); }
    TCurrentUserScope(const TCurrentUserScope&) = delete;
    TCurrentUserScope& operator=(const TCurrentUserScope&) = delete;

private:
    TORXSessionServices& session_;
};

// Runs one step of a teardown and holds back its exception, so that the steps after it still run.
// The caller rethrows what is left in failure at the end.
template <typename F>
void ReleaseStep(std::exception_ptr& failure, F&& step) {
    try {
        step();
    } catch (...) {
        // Only the first exception is kept; later ones are dropped, as they may just follow from
        // it.
        if (!failure) failure = std::current_exception();
    }
}

}  // namespace

TORXViewManager::TORXViewManager(TORXDatabaseServices& database, TORXView& view)
    : TORXVirtualTableManager(database, view), view_(view) {}

TORXViewManager::~TORXViewManager() = default;

TORXVirtualTableManager* TORXViewManager::SourceManager() const {
    return query_ != nullptr ? query_->ResultTableManager() : nullptr;
}

void TORXViewManager::RaiseNoBaseTable() {
    throw EORXException(errc::View, FormatEngineMessage("An error occurred with the view %s (%s)",
                                                        {view_.Name(), "no table lies beneath the view"}));
}

TORXVirtualTableManager& TORXViewManager::Base() {
    if (baseTable_ == nullptr) RaiseNoBaseTable();
    return *baseTable_;
}

TORXTableManager& TORXViewManager::StoredBase() {
    // dynamic_cast of a null pointer gives null, so an unprepared manager and a base of another
    // kind end in the same error.
    auto* table = dynamic_cast<TORXTableManager*>(baseTable_);
    if (table == nullptr) RaiseNoBaseTable();
    return *table;
}

// ---- opening ----------------------------------------------------------------------------------

void TORXViewManager::DoOpen() {
    view_.Prepare();
    // Set only once Prepare has succeeded, so DoClose does not undo a preparation that never
    // finished. It is set before the query is created: if that throws, DoClose still knows that
    // the view needs unpreparing.
    viewPrepared_ = true;
    TContextScope context(Evaluator(), Context());
    query_ = Database().ExecutionFactory().CreateViewQuery(*this, true, view_.WithCheck());
}

void TORXViewManager::DoPrepare() {
    {
        TContextScope context(Evaluator(), Context());
        // Set before Prepare, unlike viewPrepared_ in DoOpen: a Prepare that fails halfway may
        // already have prepared part of the definition, and DoUnprepare must then release it.
        definitionPrepared_ = true;
        query_->Prepare();
        query_->PrepareResultTable();
    }
    // view W1
    TORXVirtualTableManager* manager = query_->ResultTableManager();
    while (auto* view = dynamic_cast<TORXViewManager*>(manager)) manager = view->SourceManager();
    // With view A over view B over table T, the query of A gives B's manager, and the loop steps
    // from there to T's. A view manager without a query ends the loop with null, and Base then
    // raises the error.
    baseTable_ = manager;
    // Comes after baseTable_ is set, so that whatever trigger preparation asks of this manager,
    // such as GetColumns, already reaches the base table.
    TORXVirtualTableManager::DoPrepare();
}

void TORXViewManager::DoUnprepare() {
    std::exception_ptr failure;
    ReleaseStep(failure, [this] { TORXVirtualTableManager::DoUnprepare(); });
    if (definitionPrepared_) {
        // Cleared before the release, so that a failing release is not repeated by a later call.
        definitionPrepared_ = false;
        if (!view_.Temporary()) ReleaseStep(failure, [this] { Evaluator().ReleaseExpression(view_.Definition()); });
    }
    baseTable_ = nullptr;
    // The source is reached through query_, which lives until DoClose; this step therefore has to
    // run before the query is freed. Without a query there is nothing to close.
    if (TORXVirtualTableManager* result = SourceManager())
        ReleaseStep(failure, [result] { result->Close(false, true); });
    if (failure) std::rethrow_exception(failure);
}

void TORXViewManager::DoClose() {
    // The query goes before the view is unprepared, the reverse of the order in DoOpen, because it
    // was created from the prepared view.
    query_.reset();
    if (viewPrepared_) {
        // Cleared first, so that Unprepare is not called twice if it throws.
        viewPrepared_ = false;
        view_.Unprepare();
    }
}

std::unique_ptr<TORXCursor> TORXViewManager::OpenCursor(const std::string& cursorName, bool readOnly,
                                                        bool exclusive, bool indexed) {
    // The scope covers opening the cursor and pushing its filter level, and ends on return. Later
    // reads through the cursor do not run under it.
    TContextScope context(Evaluator(), Context());
    std::unique_ptr<TORXCursor> cursor = query_->OpenResultCursor(cursorName, readOnly, exclusive, indexed);
    // A null cursor goes back to the caller as it is. If the push throws, the unique_ptr frees the
    // cursor that was just opened.
    if (cursor != nullptr) query_->PushFilterLevel(*cursor);
    return cursor;
}

// ---- privileges -------------------------------------------------------------------------------

void TORXViewManager::CheckOwnerPrivileges(std::int32_t kind, const std::string& operation) {
    TORXVirtualTableManager* source = SourceManager();
    if (source == nullptr) RaiseNoBaseTable();
    {
        // The block ends this user's scope before the recursion below, so each level pushes its
        // own view's owner on top of the original user and not on top of another owner.
        TCurrentUserScope owner(Database().Session(), view_.GetOwner());
        source->CheckPrivilege(kind, operation);
    }
    // For view A owned by X over view B owned by Y over table T, an INSERT through A checks X on
    // B, then Y on T. The recursion stops at the first source that is not a view, and a refusal at
    // any level leaves by exception.
    if (auto* view = dynamic_cast<TORXViewManager*>(source)) view->CheckOwnerPrivileges(kind, operation);
}

// ---- passed on --------------------------------------------------------------------------------

std::int32_t TORXViewManager::GetRowCount() { return Base().GetRowCount(); }

std::int32_t TORXViewManager::GetRowBlockCount() { return Base().GetRowBlockCount(); }

std::int32_t TORXViewManager::GetRowSize() { return Base().GetRowSize(); }

std::int64_t TORXViewManager::GetChangeCounter() { return Base().GetChangeCounter(); }

std::int32_t TORXViewManager::GetRowBufferCount() { return Base().GetRowBufferCount(); }

bool TORXViewManager::IsEncrypted() { return Base().IsEncrypted(); }

// These are the base table's columns, not a list of the view's own. TORXTableRowValues and
// CursorDefinitions call this virtual method, so for a view they work with the base table's
// layout.
TORXColumns& TORXViewManager::GetColumns() { return Base().GetColumns(); }

TORXIndexes* TORXViewManager::GetIndexes() { return Base().GetIndexes(); }

void TORXViewManager::InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID,
                                    std::int32_t& updateCounter, std::int32_t& rowVersion) {
    // The check comes before the write, so a refusal leaves the table untouched. It runs again for
    // each row and on each retry pass, since it is part of the row write that RunRowOperation
    // calls.
    CheckOwnerPrivileges(pkInsert, "INSERT");
    Base().InsertRowData(values, rowNumber, keepRowID, updateCounter, rowVersion);
}

void TORXViewManager::UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) {
    CheckOwnerPrivileges(pkUpdate, "UPDATE");
    // This calls the base's UpdateRowData and not its UpdateRow: the test for modified values and
    // the row lock were already done by UpdateRow on this manager, whose LockRow and
    // CheckRowCurrent lead to the base.
    Base().UpdateRowData(values, rowNumber, updateCounter);
}

void TORXViewManager::DeleteRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) {
    CheckOwnerPrivileges(pkDelete, "DELETE");
    Base().DeleteRowData(values, rowNumber, updateCounter);
}

bool TORXViewManager::RefreshIfChanged(bool force) { return Base().RefreshIfChanged(force); }

void TORXViewManager::CheckRowCurrent(std::int32_t rowNumber, std::int32_t rowVersion, std::int32_t updateCounter,
                                      bool noTest, bool forceTest) {
    Base().CheckRowCurrent(rowNumber, rowVersion, updateCounter, noTest, forceTest);
}

bool TORXViewManager::LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t rowVersion,
                              std::int32_t updateCounter, bool noTest, bool forceTest, bool changed) {
    // The lock is taken in the base table's manager, with the base table's row number. UnlockRow
    // must go the same way, or the lock would stay behind.
    return Base().LockRow(owner, rowNumber, rowVersion, updateCounter, noTest, forceTest, changed);
}

void TORXViewManager::CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) {
    Base().CheckRowVisible(rowNumber, visibleRowNumber);
}

void TORXViewManager::UnlockRow(std::int32_t rowNumber) { Base().UnlockRow(rowNumber); }

void TORXViewManager::UnlockAllRows() { Base().UnlockAllRows(); }

std::unique_ptr<TORXMemoryStream> TORXViewManager::NewRowBuffer() { return Base().NewRowBuffer(); }

TORXMemoryStream& TORXViewManager::GetRowBuffer(std::int32_t rowNumber, bool readAhead) {
    // The block comes from the base manager and goes back to it through ReleaseRowBuffer.
    return Base().GetRowBuffer(rowNumber, readAhead);
}

void TORXViewManager::ReleaseRowBuffer(TORXMemoryStream& block) { Base().ReleaseRowBuffer(block); }

bool TORXViewManager::Empty() { return Base().Empty(); }

void TORXViewManager::ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) {
    Base().ReadBlob(firstBlock, target, compressed);
}

void TORXViewManager::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                std::int32_t compressionLevel, TORXMemoryStream& source) {
    Base().WriteBlob(rowVersion, firstBlock, length, compressionLevel, source);
}

// The write bracket acts on the stored table itself. StoredBase is looked up anew in each call, so
// a view over a query's result table fails here before anything is written.
void TORXViewManager::BeginWrite() { StoredBase().BeginWrite(); }

void TORXViewManager::FlushWrite() { StoredBase().FlushWrite(); }

void TORXViewManager::EndWrite() { StoredBase().EndWrite(); }

void TORXViewManager::CancelWrite() { StoredBase().CancelWrite(); }

void TORXViewManager::Flush() { StoredBase().Flush(); }

bool TORXViewManager::CreateIndex(std::int32_t index, bool skipBuild) {
    return StoredBase().CreateIndex(index, skipBuild);
}

bool TORXViewManager::EmptyIndex(std::int32_t index) { return StoredBase().EmptyIndex(index); }

bool TORXViewManager::BuildIndex(std::int32_t index) { return StoredBase().BuildIndex(index); }

void TORXViewManager::RestoreIndexFile() { StoredBase().RestoreIndexFile(); }

bool TORXViewManager::DeleteIndex(std::int32_t index, bool keepCopy) {
    return StoredBase().DeleteIndex(index, keepCopy);
}

void TORXViewManager::ReadPublishedUpdate(std::int32_t& blockNumber, TORXMemoryStream& target, bool compressed) {
    StoredBase().ReadPublishedUpdate(blockNumber, target, compressed);
}

void TORXViewManager::WritePublishedUpdate(TORXMemoryStream& record, std::int32_t compressionLevel) {
    StoredBase().WritePublishedUpdate(record, compressionLevel);
}

// ---- the factory's default view query ---------------------------------------------------------

std::unique_ptr<TORXViewQuery> TORXExecutionFactory::CreateViewQuery(TORXViewManager& manager, bool, bool) {
    // DoOpen meets this exception after the view has been prepared, so with this default factory a
    // view cannot be opened. An execution layer that runs views has to override the method.
    throw EORXException(errc::View, FormatEngineMessage("An error occurred with the view %s (%s)",
                                                        {manager.View().Name(), "view queries cannot run here"}));
}

// ---- the view manager table -------------------------------------------------------------------

std::unique_ptr<TORXSchemaObjectManager> TORXViewManagers::CreateManager(TORXPrivilegedSchemaObject& object) {
    // The cast is unchecked: the caller must pass an object that really is a TORXView.
    return std::make_unique<TORXViewManager>(Database(), static_cast<TORXView&>(object));
}

}  // namespace halvo
