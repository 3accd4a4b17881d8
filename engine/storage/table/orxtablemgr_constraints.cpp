// The table manager's constraint checks: NOT NULL columns, then primary
// key, unique, foreign key and CHECK constraints in the table's order, with
// the rows of other tables that a matching foreign key locks.
#include "orxconfig_column.h"
#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxindexmgr.h"
#include "orxrowsetnav.h"
#include "orxstorage_eval.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

constexpr std::int32_t kConstraintViolation = 1004;
constexpr std::int32_t kTableNotOpen = 402;

// The open table manager of another table of the database, or none.
TORXTableManager* OpenManagerOf(TORXDatabaseServices& database, TORXBaseTable& table) {
    TORXSchemaObjectManagers& managers = database.TableManagers();
    // ManagerHandle is asked first so that GetManager runs just for a table that has a manager. A
    // manager of another kind, or one that is not opened, counts as none too.
    if (managers.ManagerHandle(table) == 0) return nullptr;
    auto* manager = dynamic_cast<TORXTableManager*>(&managers.GetManager(table));
    return manager != nullptr && manager->Opened() ? manager : nullptr;
}

}  // namespace

// Checks one row before a write changes anything; rowNumber is 0 for an insert. The row writes
// construct their TForeignKeyRelease only after this returns, so when a check throws, the rows
// locked by earlier foreign keys have to be released here.
void TORXTableManager::CheckRow(TORXRowValues& values, std::int32_t rowNumber, std::int32_t kind, bool skip) {
    try {
        TORXColumns& columns = baseTable_.Columns();
        TORXSelectedColumns& notNull = columns.NotNullColumns();
        for (std::int32_t i = 0; i < notNull.Count(); ++i) {
            TORXColumn* column = notNull.Column(i);
            if (column == nullptr) continue;
            for (std::int32_t p = 0; p < columns.Count(); ++p)
                if (columns.Item(p) == column && values.GetValue(p)->IsNull()) RaiseNotNullError(*column);
        }
        TORXConstraints& constraints = baseTable_.Constraints();
        for (std::int32_t i = 0; i < constraints.Count(); ++i)
            CheckConstraint(*static_cast<TORXConstraint*>(constraints.Item(i)), values, skip, kind, rowNumber);
    } catch (...) {
        // A failure to release is swallowed so that the caller sees the violation that stopped the
        // check.
        try {
            ReleaseForeignKeyRows();
        } catch (...) {
        }
        throw;
    }
}

// A hidden constraint is never enforced. With skip set, the primary key, unique and CHECK
// constraints are passed over, but foreign keys are still checked.
void TORXTableManager::CheckConstraint(TORXConstraint& constraint, TORXRowValues& values, bool skip,
                                       std::int32_t kind, std::int32_t rowNumber) {
    if (constraint.Hidden()) return;
    switch (constraint.ConstraintType()) {
        case ctPrimaryKey:
        case ctUnique:
            if (!skip) CheckKeyConstraint(constraint, values, rowNumber, kind);
            break;
        case ctForeignKey:
            // Here skip does not suppress the check: it makes CheckForeignKey look at once at a
            // target that would otherwise defer it.
            CheckForeignKey(constraint, values, skip, kind);
            break;
        case ctCheck:
            if (!skip) CheckCheckConstraint(constraint, values);
            break;
        default:
            break;
    }
}

// Two checks in one: that the new key is not taken, for an insert or a changed key, and that no
// foreign key still refers to the old key, for a delete or a changed key. For an update or delete
// the row navigator must stand on the stored row.
void TORXTableManager::CheckKeyConstraint(TORXConstraint& constraint, TORXRowValues& values, std::int32_t rowNumber,
                                          std::int32_t kind) {
    const std::int32_t k = IndexNumberOf(constraint.GetEnforcingIndex());
    if (k < 0) return;
    const bool changed = kind == kCheckUpdate && KeyColumnsChanged(values, k);
    if (kind == kCheckInsert || changed) {
        // The key is built without a row ID, so that equal columns collide whatever row they
        // belong to. BuildKey also clears the index's keyChecked_ mark, so the mark below has to
        // be set after it.
        BuildKey(values, k, false);
        if (constraint.ConstraintType() == ctPrimaryKey && KeyHasNull(k))
            RaiseConstraintViolation(constraint, "NULL values are not allowed in a primary key");
        // A unique key collides with nothing only when all its columns are NULL: (NULL, NULL) may
        // repeat, while a second (7, NULL) is refused.
        const bool collides = constraint.ConstraintType() == ctPrimaryKey || !KeyIsAllNull(k);
        // Inside a table write a key that sorts after every key of the index
        // (rows arriving in key order) cannot be there: no descent.
        const bool afterLast = InTableTransaction() && IndexNavigator(k).SortsAfterLastKey(GetKeyBuffer(k));
        // WriteIndexKeys reads this mark to use the buffer as it stands: 1 means the key is built,
        // 2 that it also sorts after the last key. Any later BuildKey for the index sets it back
        // to 0.
        if (kind == kCheckInsert && static_cast<size_t>(k) < keyChecked_.size())
            keyChecked_[static_cast<size_t>(k)] = afterLast ? 2 : 1;
        if (collides && !afterLast && KeyExistsElsewhere(GetKeyBuffer(k), k, 0))
            RaiseConstraintViolation(constraint, FormatEngineMessage("Duplicate key %s found", {KeyText(k)}));
    }
    // An insert, or an update that keeps its key, leaves no old key behind for others to refer to.
    if (kind != kCheckDelete && !changed) return;
    TORXSourceConstraints* sources = constraint.SourceConstraints();
    if (sources == nullptr || sources->Count() == 0) return;
    // The old key, from the stored row.
    BuildKey(rowNavigator_->CurrentValues(), k, false);
    // The old key gets a copy of its own, because the key buffers are shared and BuildKey fills
    // them again in the loop.
    TORXContainedIndexKeyValues oldKey(index_->IndexDefinition(k));
    oldKey.AssignValues(GetKeyBuffer(k));
    const std::string oldText = KeyText(k);
    const std::string detail =
        FormatEngineMessage("Foreign keys exist which refer to the primary or unique key %s in the %s %s",
                            {oldText, baseTable_.GetTypeName(), baseTable_.Name()});
    for (std::int32_t i = 0; i < sources->Count(); ++i) {
        auto* source = static_cast<TORXSourceConstraint*>(sources->Item(i));
        TORXConstraint* foreignKey = source->GetForeignKey();
        TORXBaseTable* table = source->GetSourceTable();
        if (foreignKey == nullptr || table == nullptr) continue;
        if (table == &baseTable_) {
            // The index still holds this row's old foreign key, so the row is left out of the
            // lookup and its new foreign key is compared directly. If a row with key 5 referring
            // to itself becomes key 6, it passes with its foreign key moved to 6 and fails with it
            // left at 5.
            const std::int32_t fk = IndexNumberOf(foreignKey->GetEnforcingIndex());
            if (fk < 0) continue;
            BuildKey(values, fk, false);
            if (GetKeyBuffer(fk).CompareValues(oldKey, 0, false) == 0 || KeyExistsElsewhere(oldKey, fk, rowNumber))
                RaiseConstraintViolation(*foreignKey, detail);
            continue;
        }
        TORXTableManager* other = OpenManagerOf(Database(), *table);
        // A referring table that cannot be looked into stops the write; it is not taken as having
        // no references.
        if (other == nullptr) RaiseTableNotOpenForCheck(*table);
        const std::int32_t fk = other->IndexNumberOf(foreignKey->GetEnforcingIndex());
        if (fk < 0) continue;
        other->RefreshIfChanged(false);
        bool exists = false;
        {
            // The scope ends the read of the other table before a violation is raised.
            TReadEnd end(*other);
            exists = other->KeyExistsElsewhere(oldKey, fk, 0);
        }
        // Raised through the other manager, so that the message names the table that owns the
        // foreign key.
        if (exists) other->RaiseConstraintViolation(*foreignKey, detail);
    }
}

// Checks that the new foreign key has a matching target row and locks that row, so that it stays
// there while this row is written. ReleaseForeignKeyRows later undoes the locks.
void TORXTableManager::CheckForeignKey(TORXConstraint& constraint, TORXRowValues& values, bool skip,
                                       std::int32_t kind) {
    const std::int32_t own = IndexNumberOf(constraint.GetEnforcingIndex());
    if (own < 0) return;
    if (kind == kCheckDelete || (kind == kCheckUpdate && !KeyColumnsChanged(values, own))) return;
    TORXBaseTable* target = constraint.GetTargetTable();
    TORXConstraint* targetKey = constraint.GetTargetConstraint();
    if (target == nullptr || targetKey == nullptr) return;
    // While the target carries the alter copy flag the check is put off, and
    // ForeignKeyCheckDeferred records that it is still owed.
    if (target->IsAlterCopyFlag() && !skip) {
        baseTable_.ForeignKeyCheckDeferred = true;
        return;
    }
    BuildKey(values, own, false);
    // One NULL column is enough to refer to nothing: (7, NULL) passes without a lookup.
    if (KeyHasNull(own)) return;
    const std::string keyText = KeyText(own);
    auto violation = [&](const char* text) {
        RaiseConstraintViolation(constraint,
                                 FormatEngineMessage(text, {keyText, target->GetTypeName(), target->Name()}));
    };
    constexpr const char* kNoMatch =
        "The foreign key %s does not match any existing primary or unique key in the %s %s";
    constexpr const char* kCannotLock = "Cannot lock the matching primary or unique key %s in the %s %s";
    if (target == &baseTable_) {
        const std::int32_t tk = IndexNumberOf(targetKey->GetEnforcingIndex());
        if (tk < 0) return;
        TORXContainedIndexKeyValues foreign(index_->IndexDefinition(own));
        foreign.AssignValues(GetKeyBuffer(own));
        // The row's own new key is compared before the index is searched: an inserted row is not
        // in the index yet, so a lookup would miss a row that refers to itself.
        BuildKey(values, tk, false);
        // A row referring to its own key passes.
        if (foreign.CompareValues(GetKeyBuffer(tk), 0, false) == 0) return;
        if (!KeyExistsElsewhere(foreign, tk, 0)) violation(kNoMatch);
        // LockKeyRow locks the row on which KeyExistsElsewhere left the index navigator, so
        // nothing may move that navigator between the two calls.
        if (!LockKeyRow(tk)) violation(kCannotLock);
        return;
    }
    TORXTableManager* other = OpenManagerOf(Database(), *target);
    if (other == nullptr) RaiseTableNotOpenForCheck(*target);
    const std::int32_t tk = other->IndexNumberOf(targetKey->GetEnforcingIndex());
    if (tk < 0) return;
    other->RefreshIfChanged(false);
    bool found = false;
    bool locked = false;
    {
        // The match is found and locked within one read of the target; the violations wait until
        // that read has ended.
        TReadEnd end(*other);
        found = other->KeyExistsElsewhere(GetKeyBuffer(own), tk, 0);
        if (found) locked = other->LockKeyRow(tk);
    }
    if (!found) violation(kNoMatch);
    if (!locked) violation(kCannotLock);
}

void TORXTableManager::CheckCheckConstraint(TORXConstraint& constraint, TORXRowValues& values) {
    if (constraint.CheckExpr() == nullptr) return;
    bool passed = true;
    {
        TContextScope context(*this);
        const TORXValue& result = Evaluator().Evaluate(*constraint.CheckExpr(), &values);
        // A NULL result passes; only a false one violates the constraint. The evaluator returns a
        // reference, so it is read before the context scope closes.
        passed = result.IsNull() || result.GetAsBoolean();
    }
    if (!passed) RaiseConstraintViolation(constraint, "Check expression evaluated to False");
}

// Locks the row under the index navigator for a foreign key check and returns false when the lock
// is refused. Under an Exclusive or Transaction lock no row lock is needed.
bool TORXTableManager::LockKeyRow(std::int32_t index) {
    if (HeldExclusive() || baseTable_.HoldsLock(ltTransaction)) return true;
    const std::int32_t row = IndexNavigator(index).GetCurrentRowNumber();
    // A row this manager has locked already is not entered in keyCheckLocks_, so ReleaseKeyRows
    // cannot take away a lock held for another purpose.
    if (IsRowLocked(row, true)) return true;
    // The row is locked as changed, so inside a bracket ReleaseRowLock keeps it as deferred and
    // does not free its byte.
    if (!TryLockRow(this, row, true)) return false;
    keyCheckLocks_->AddLock(this, row, 0);
    return true;
}

bool TORXTableManager::ReleaseKeyRows() {
    if (!keyCheckLocks_ || HeldExclusive()) return true;
    bool ok = true;
    std::int32_t row = 0;
    std::vector<std::int32_t> rows;
    while (keyCheckLocks_->FindNextLocked(row)) rows.push_back(row);
    // One refusal does not stop the others, and the list is cleared in any case, so the next check
    // starts with an empty one.
    for (std::int32_t r : rows)
        if (!ReleaseRowLock(r)) ok = false;
    keyCheckLocks_->Clear();
    return ok;
}

void TORXTableManager::ReleaseForeignKeyRows() {
    TORXConstraints& constraints = baseTable_.Constraints();
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
        auto* constraint = static_cast<TORXConstraint*>(constraints.Item(i));
        if (constraint->ConstraintType() != ctForeignKey) continue;
        TORXBaseTable* target = constraint->GetTargetTable();
        if (target == nullptr) continue;
        // Two foreign keys may share a target: the first pass empties that manager's list and the
        // second finds nothing to do. A target that is not open is passed over.
        TORXTableManager* manager = target == &baseTable_ ? this : OpenManagerOf(Database(), *target);
        if (manager == nullptr || manager->ReleaseKeyRows()) continue;
        RaiseConstraintViolation(*constraint,
                                 FormatEngineMessage("Cannot unlock a primary or unique key %s in the %s %s",
                                                     {"", target->GetTypeName(), target->Name()}));
    }
}

// A message set on the column replaces the built one, together with the column's own error code.
void TORXTableManager::RaiseNotNullError(TORXColumn& column) {
    if (!column.ErrorMessage().empty()) throw EORXException(column.ErrorCode(), column.ErrorMessage());
    throw EORXException(kConstraintViolation,
                        FormatEngineMessage("The %s %s in the %s %s cannot be NULL",
                                            {column.GetTypeName(), column.Name(), baseTable_.GetTypeName(),
                                             baseTable_.Name()}));
}

// As with columns, the constraint's own message and code win, and detail is then dropped.
void TORXTableManager::RaiseConstraintViolation(TORXConstraint& constraint, const std::string& detail) {
    if (!constraint.ErrorMessage().empty()) throw EORXException(constraint.ErrorCode(), constraint.ErrorMessage());
    throw EORXException(kConstraintViolation,
                        FormatEngineMessage("The %s %s for the %s %s has been violated (%s)",
                                            {constraint.GetConstraintTypeName(), constraint.Name(),
                                             baseTable_.GetTypeName(), baseTable_.Name(), detail}));
}

void TORXTableManager::RaiseTableNotOpenForCheck(TORXBaseTable& table) {
    throw EORXException(kTableNotOpen,
                        FormatEngineMessage("The %s %s must be open in order to perform this operation (%s)",
                                            {table.GetTypeName(), table.Name(), "CHECK CONSTRAINT"}));
}

}  // namespace halvo
