// Schema-object managers: the one object through which a session uses a
// table, view, procedure or function of an open database, and the handle
// tables of the database manager that create, find, open, close and free
// them.
//
// A manager opens its object once and counts its uses. Per opened period:
//   not opened -> opened and prepared (open count >= 1)
//              -> unprepared but opened (open count 0, kept open)
//              -> closed (open count 0, not kept).
// Rules the code keeps (cited as schema manager S1 ...):
//   S1 Open runs DoOpen and DoPrepare only when not opened; a failed step
//      undoes itself (DoUnprepare, DoClose) and leaves the manager closed.
//   S2 An Open reached while the same manager is opening (a cycle of
//      foreign keys) only counts; a Close reached while closing only counts.
//   S3 The last Close unprepares; it closes and unlocks unless keep-open is
//      on, so a kept-open manager keeps its Shared lock in the lock file.
//   S4 An Exclusive Lock of a kept-open, unused manager first releases the
//      session's own Shared lock, which would otherwise block it.
//   S5 OpenManager unlocks what it locked when Open fails, and a manager
//      left without uses is removed from its table and freed.
// Locks are the database lock file's (lock types 1 to 5; 0 does nothing),
// taken without a time-out; errors 300 and 301 come from the lock manager.
//
// Ownership: a handle table owns its managers (each under its handle, the
// catalog object's manager handle kept beside it); a manager owns its
// evaluation context. The catalog objects, the database services and the
// evaluator belong to the database and session. One thread at a time: the
// session's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "orxcommon_handles.h"
#include "orxstorage_eval.h"

namespace halvo {

class TORXDatabaseServices;
class TORXPrivilegedSchemaObject;
class TORXStorageEvaluator;

// Capacity of each of a database's three manager tables.
constexpr std::int32_t kSchemaManagerCapacity = 4096;

class TORXSchemaObjectManager : public TORXHandleObject {
public:
    // Binds the database and the object, takes the session's evaluator and
    // makes the context, bound to the database.
    TORXSchemaObjectManager(TORXDatabaseServices& database, TORXPrivilegedSchemaObject& object);
    ~TORXSchemaObjectManager() override;
    TORXSchemaObjectManager(const TORXSchemaObjectManager&) = delete;
    TORXSchemaObjectManager& operator=(const TORXSchemaObjectManager&) = delete;

    // ---- fields -----------------------------------------------------------------------------
    TORXDatabaseServices& Database() const { return database_; }
    TORXPrivilegedSchemaObject& Object() const { return object_; }
    TORXStorageEvaluator& Evaluator() const { return evaluator_; }
    TORXEvaluatorContext& Context() { return context_; }
    bool Prepared() const { return prepared_; }
    bool Opened() const { return opened_; }
    bool Opening() const { return opening_; }
    bool Closing() const { return closing_; }
    std::int32_t OpenCount() const { return openCount_; }
    bool KeepOpenFlag() const { return keepOpen_; }
    void SetKeepOpenFlag(bool on) { keepOpen_ = on; }
    void SaveKeepOpen() { savedKeepOpen_ = keepOpen_; }
    void RestoreKeepOpen() { keepOpen_ = savedKeepOpen_; }

    // ---- virtual operations -----------------------------------------------------------------
    // Whether to keep the object open when its last use ends; False here.
    virtual bool KeepOpen();
    // The steps of the open protocol, each doing nothing here.
    virtual void DoOpen();
    virtual void DoRefresh();
    virtual void OpenDependents();
    virtual void DoPrepare();
    virtual void DoUnprepare();
    virtual void CloseDependents();
    virtual void DoClose();
    // Keep-open off, then Close (True, True).
    virtual void ForceClose();
    // schema manager S1, S2; a failure leaves the open count unchanged.
    virtual TORXSchemaObjectManager& Open(bool openDependents);
    // schema manager S2, S3. When DoClose or the unlock fails the manager still
    // ends closed (open count 0) with its lock released where the lock file
    // allows, and the first error goes on.
    virtual void Close(bool force, bool closeDependents);

    // ---- operations -------------------------------------------------------------------------
    // True when a new lock was taken; false for type 0, a lock already held and
    // a type that does not apply. Schema manager S4. Error 300 when it cannot
    // be had.
    bool Lock(std::uint8_t lockType);
    // Releases a lock the session holds; type 0 does nothing. Error 301.
    void Unlock(std::uint8_t lockType);
    // Error 503 "The current user does not have the proper privileges to
    // perform this operation (<operation>)" unless the session's current
    // user holds the kind on the object.
    void CheckPrivilege(std::int32_t kind, const std::string& operation);

private:
    void PrepareStep();

    TORXDatabaseServices& database_;
    TORXPrivilegedSchemaObject& object_;
    TORXStorageEvaluator& evaluator_;
    TORXEvaluatorContext context_;
    bool prepared_ = false;
    bool opened_ = false;
    bool opening_ = false;
    bool closing_ = false;
    std::int32_t openCount_ = 0;
    bool keepOpen_ = false;
    bool savedKeepOpen_ = false;
};

// One of a database's manager tables. The database manager
// (TORXLocalDatabaseManager) owns three: tables, views and routines.
class TORXSchemaObjectManagers {
public:
    explicit TORXSchemaObjectManagers(TORXDatabaseServices& database);
    // FreeManagers.
    virtual ~TORXSchemaObjectManagers();
    TORXSchemaObjectManagers(const TORXSchemaObjectManagers&) = delete;
    TORXSchemaObjectManagers& operator=(const TORXSchemaObjectManagers&) = delete;

    TORXDatabaseServices& Database() const { return database_; }

    // A new manager for the object, of the table's kind.
    virtual std::unique_ptr<TORXSchemaObjectManager> CreateManager(TORXPrivilegedSchemaObject& object) = 0;
    virtual std::int32_t GetCapacity() const = 0;

    // The object's manager, made and added under the first free handle on
    // first use (a full table raises the handle table's capacity error).
    TORXSchemaObjectManager& GetManager(TORXPrivilegedSchemaObject& object);
    // The manager locked with the type and opened (schema manager S5). A
    // manager that is opening is only opened again, without locking (schema
    // manager S2).
    TORXSchemaObjectManager& OpenManager(TORXPrivilegedSchemaObject& object, std::uint8_t lockType);
    // Takes the object's manager out of the table, force-closes and frees
    // it. Nothing when the object has none. A failing close still frees it
    // and the error goes on.
    void ReleaseManager(TORXPrivilegedSchemaObject& object);
    // Close (False, True) for every unused manager: a kept-open one is only
    // unprepared, the others are closed and unlocked.
    void CloseUnusedManagers();
    // Keep-open off and Close (False, True) for every manager.
    void CloseKeptOpenManagers();
    // The next manager after position in handle order (0: the first).
    bool GetNextManager(std::int32_t& position, TORXSchemaObjectManager*& manager) const;
    // The object's manager handle, 0 when it has none.
    std::int32_t ManagerHandle(const TORXPrivilegedSchemaObject& object) const;
    // The object's manager, null when it has none (none is made).
    TORXSchemaObjectManager* FindManager(const TORXPrivilegedSchemaObject& object) const;
    std::int32_t Count() const;
    // Frees every manager (without closing: the lock file goes with the
    // database).
    void FreeManagers();

private:
    TORXHandleObjects& Managers();

    TORXDatabaseServices& database_;
    std::unique_ptr<TORXHandleObjects> managers_;
    std::unordered_map<const TORXPrivilegedSchemaObject*, std::int32_t> handles_;
};

// The transaction steps of a stored table's manager (TORXTableManager
// implements them).
class TORXTableTransactions {
public:
    virtual ~TORXTableTransactions() = default;
    virtual void StartTransaction(bool flag) = 0;
    virtual void CommitTransaction(bool flush) = 0;
    virtual void RollbackTransaction() = 0;
};

// The table managers: CreateManager gives a query-result table manager or a
// stored table's TORXTableManager.
class TORXTableManagers : public TORXSchemaObjectManagers {
public:
    using TORXSchemaObjectManagers::TORXSchemaObjectManagers;
    std::int32_t GetCapacity() const override { return kSchemaManagerCapacity; }
    // A table manager for a base table (orxtablemgr.cpp); the execution
    // layer's query-result table manager for any other table.
    std::unique_ptr<TORXSchemaObjectManager> CreateManager(TORXPrivilegedSchemaObject& object) override;
    // Every manager with transaction steps, in handle order.
    void StartAllTransactions();
    void CommitAllTransactions(bool flush);
    void RollbackAllTransactions();
};

// The view managers: CreateManager gives a view manager (orxviewmgr.h).
class TORXViewManagers : public TORXSchemaObjectManagers {
public:
    using TORXSchemaObjectManagers::TORXSchemaObjectManagers;
    std::unique_ptr<TORXSchemaObjectManager> CreateManager(TORXPrivilegedSchemaObject& object) override;
    std::int32_t GetCapacity() const override { return kSchemaManagerCapacity; }
};

// The routine managers: CreateManager gives a routine manager
// (orxroutinemgr.h).
class TORXRoutineManagers : public TORXSchemaObjectManagers {
public:
    using TORXSchemaObjectManagers::TORXSchemaObjectManagers;
    std::unique_ptr<TORXSchemaObjectManager> CreateManager(TORXPrivilegedSchemaObject& object) override;
    std::int32_t GetCapacity() const override { return kSchemaManagerCapacity; }
};

}  // namespace halvo
