// Triggers of tables and views.
//
//   TORXTrigger             when it fires (BEFORE 1, AFTER 2, ERROR 3), on
//                           which operation (INSERT 1, UPDATE 2, DELETE 3,
//                           ALL 4, LOAD UPDATE 5), the OF columns, the WHEN
//                           condition and the body, and the old-row and
//                           new-row columns, functions and procedures that its
//                           texts use
//   TORXTriggerColumn(s)    the OF columns, by column ID
//   TORXTriggerExpr         the WHEN condition (a Boolean expression)
//   TORXTriggerRoutine      the trigger text: TRIGGER "name" CR LF body
//   TORXTriggers            a table's triggers in firing order (owning), with
//                           twelve event lists rebuilt after every change
//   TORXReferencedTriggers  one event list (non-owning)
//
// Stream record of a trigger, after the base record:
//   ActionTime Int32 | ActionType Int32 | Columns (collection, only for
//   UPDATE) | Condition Text | Body Text | DefinitionVersion Currency (read
//   from format 2.04 on)
// Enabled is not stored: a trigger read from a file is enabled, and a merge
// into a trigger in memory leaves its flag as it was.
//
// Ownership: a trigger owns its column list and its two texts; the
// reference lists and the event lists hold objects owned elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_catobject.h"
#include "orxconfig_expr.h"

namespace halvo {

class TORXColumn;
class TORXSelectedColumns;
class TORXTrigger;
class TORXTriggers;

// Action times and types.
constexpr std::int32_t taBefore = 1;
constexpr std::int32_t taAfter = 2;
constexpr std::int32_t taError = 3;
constexpr std::int32_t ttInsert = 1;
constexpr std::int32_t ttUpdate = 2;
constexpr std::int32_t ttDelete = 3;
constexpr std::int32_t ttAll = 4;
constexpr std::int32_t ttLoadUpdate = 5;

// (ActionTime, ActionType) of a CREATE or ALTER TRIGGER clause code; (0, 0)
// for any other code.
struct TORXTriggerAction {
    std::int32_t time = 0;
    std::int32_t type = 0;
};
TORXTriggerAction TriggerActionOfCode(std::int32_t code);

class TORXTriggerColumn : public TORXCatalogObject {
public:
    TORXTriggerColumn(TORXConfig* configuration, TORXCatalog* catalog);

    std::int32_t ColumnID() const { return columnID_; }
    // The trigger the column belongs to (none outside one).
    TORXTrigger* Trigger() const;
    // The cached column, else the column with ColumnID in the trigger's
    // table (error 401 when there is none), then cached.
    TORXColumn* GetColumn();
    void SetColumn(TORXColumn& column);

    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void Assign(const TORXConfigObject& source) override;
    // The column IDs alone are compared.
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    TORXColumn* column_ = nullptr;
    std::int32_t columnID_ = 0;
};

class TORXTriggerColumns : public TORXCatalogObjects {
public:
    TORXTriggerColumns(TORXConfig* configuration, TORXCatalog* catalog);

    TORXTriggerColumn* TriggerColumn(std::int32_t index) const {
        return static_cast<TORXTriggerColumn*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    // Never a clash: a column may be listed twice.
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// The WHEN condition.
class TORXTriggerExpr : public TORXCatalogExpr {
public:
    explicit TORXTriggerExpr(TORXTrigger* trigger);

    std::string GetObjectTypeName() const override;
    // Expects a Boolean.
    void Validate() override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    void ResolveRowReference(TORXExprToken* row) override;
    void ColumnReferenced(TORXExprToken* node) override;
    TORXTableDefinition* GetOwnerTable() override;

private:
    TORXTrigger* trigger_;
};

// The trigger text.
class TORXTriggerRoutine : public TORXCatalogRoutine {
public:
    explicit TORXTriggerRoutine(TORXTrigger* trigger);

    std::string GetObjectTypeName() const override;
    // The trigger flags; ERROR triggers also allow RETRY and exception
    // handling; the older name rules for definitions before 2.04.
    TORXExprToken* Parse() override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    TORXTableDefinition* GetOwnerTable() override;
    void ResolveRowReference(TORXExprToken* row) override;
    void ColumnReferenced(TORXExprToken* node) override;
    void FunctionReferenced(TORXExprToken* node) override;
    void ProcedureReferenced(TORXExprToken* node) override;
    void AfterPrepare() override;
    void AfterUnprepare() override;

private:
    TORXTrigger* trigger_;
};

class TORXTrigger : public TORXCatalogObject {
public:
    TORXTrigger(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXTrigger() override;

    // ---- fields ---------------------------------------------------------------------------
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    std::int32_t ActionTime() const { return actionTime_; }
    std::int32_t ActionType() const { return actionType_; }
    TORXTriggerColumns& Columns() const { return *columns_; }
    TORXTriggerExpr& Condition() const { return *condition_; }
    TORXTriggerRoutine& Body() const { return *body_; }
    TORXSelectedColumns& OldRowColumns() const { return *oldRowColumns_; }
    TORXSelectedColumns& NewRowColumns() const { return *newRowColumns_; }
    TORXSelectedConfigObjects& ReferencedFunctions() const { return *referencedFunctions_; }
    TORXSelectedConfigObjects& ReferencedProcedures() const { return *referencedProcedures_; }
    bool PositionGiven() const { return positionGiven_; }
    void SetPositionGiven(bool given) { positionGiven_ = given; }
    std::int32_t PreviousListIndex() const { return previousListIndex_; }
    void SetPreviousListIndex(std::int32_t index) { previousListIndex_ = index; }
    std::int64_t DefinitionVersion() const { return definitionVersion_; }

    void SetActionTime(std::int32_t time);
    void SetActionType(std::int32_t type);
    // The table or view the trigger belongs to (the Parent of its list).
    TORXTableDefinition* Table() const;

    void SortReferences();
    void ClearReferences();
    // Binds "OldRow" and "NewRow" qualifiers to the rows of the parsed body
    // that the trigger's operation has.
    void ResolveRowReference(TORXExprToken& node);
    void NoteColumnReference(const TORXExprToken& node);
    void NoteFunctionReference(const TORXExprToken& node);
    void NoteProcedureReference(const TORXExprToken& node);

    // ---- overrides ------------------------------------------------------------------------
    std::string GetTypeName() const override;
    void SetModified(bool modified) override;
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    // Action time, then action type, then OF columns only for UPDATE.
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    [[noreturn]] virtual void RaiseInvalidActionTime();
    [[noreturn]] virtual void RaiseInvalidActionType();

private:
    bool enabled_ = true;
    std::int32_t actionTime_ = 0;
    std::int32_t actionType_ = 0;
    std::unique_ptr<TORXTriggerColumns> columns_;
    std::unique_ptr<TORXTriggerExpr> condition_;
    std::unique_ptr<TORXTriggerRoutine> body_;
    std::unique_ptr<TORXSelectedColumns> oldRowColumns_;
    std::unique_ptr<TORXSelectedColumns> newRowColumns_;
    std::unique_ptr<TORXSelectedConfigObjects> referencedFunctions_;
    std::unique_ptr<TORXSelectedConfigObjects> referencedProcedures_;
    bool positionGiven_ = false;
    std::int32_t previousListIndex_ = -1;
    std::int64_t definitionVersion_ = 0;
};

// One event list: never owns, never marks the catalog modified.
class TORXReferencedTriggers : public TORXCatalogObjects {
public:
    TORXReferencedTriggers(TORXConfig* configuration, TORXCatalog* catalog);
    TORXTrigger* Trigger(std::int32_t index) const { return static_cast<TORXTrigger*>(Item(index)); }
    void SetModified(bool modified) override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
};

class TORXTriggers : public TORXCatalogObjects {
public:
    // Positions of the event lists: time (1 to 3) and operation (insert 0,
    // update 1, delete 2, load update 3).
    static constexpr std::int32_t kEventCount = 12;
    static constexpr std::int32_t EventIndex(std::int32_t time, std::int32_t operation) {
        return operation * 3 + (time - 1);
    }

    TORXTriggers(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXTriggers() override;

    TORXTrigger* Trigger(std::int32_t index) const { return static_cast<TORXTrigger*>(Item(index)); }
    // The list of an action time and an operation (1 insert, 2 update,
    // 3 delete, 5 load update).
    TORXReferencedTriggers& EventTriggers(std::int32_t time, std::int32_t type) const;
    TORXReferencedTriggers& BeforeInsertTriggers() const { return EventTriggers(taBefore, ttInsert); }
    TORXReferencedTriggers& AfterInsertTriggers() const { return EventTriggers(taAfter, ttInsert); }
    TORXReferencedTriggers& ErrorInsertTriggers() const { return EventTriggers(taError, ttInsert); }
    TORXReferencedTriggers& BeforeUpdateTriggers() const { return EventTriggers(taBefore, ttUpdate); }
    TORXReferencedTriggers& AfterUpdateTriggers() const { return EventTriggers(taAfter, ttUpdate); }
    TORXReferencedTriggers& ErrorUpdateTriggers() const { return EventTriggers(taError, ttUpdate); }
    TORXReferencedTriggers& BeforeDeleteTriggers() const { return EventTriggers(taBefore, ttDelete); }
    TORXReferencedTriggers& AfterDeleteTriggers() const { return EventTriggers(taAfter, ttDelete); }
    TORXReferencedTriggers& ErrorDeleteTriggers() const { return EventTriggers(taError, ttDelete); }
    TORXReferencedTriggers& BeforeLoadUpdateTriggers() const {
        return EventTriggers(taBefore, ttLoadUpdate);
    }
    TORXReferencedTriggers& AfterLoadUpdateTriggers() const {
        return EventTriggers(taAfter, ttLoadUpdate);
    }
    TORXReferencedTriggers& ErrorLoadUpdateTriggers() const {
        return EventTriggers(taError, ttLoadUpdate);
    }
    // Every event list holds, in list order, the triggers of its time whose
    // operation is its own or ALL.
    void RebuildEventLists();
    // The AT placement after CREATE or ALTER TRIGGER: a trigger whose
    // PositionGiven is set moves from PreviousListIndex to its ListIndex
    // (0 when negative; appended at or past the end). The event lists are
    // rebuilt in every case.
    void PlaceTrigger(TORXTrigger& trigger);

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;

private:
    std::array<std::unique_ptr<TORXReferencedTriggers>, kEventCount> events_;
};

}  // namespace halvo
