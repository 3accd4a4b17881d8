// Triggers: the action codes, the OF columns, the WHEN condition and the
// body with their row bindings and references, the trigger record, and the
// trigger list with its twelve event lists and the AT placement.
#include "orxconfig_trigger.h"

#include <cstdint>
#include <string>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxconfig_systables.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Items of the parsed trigger text: the root (the trigger name node) holds
// the two row identifiers, old row first, in its second item.
constexpr std::int32_t kBodyRowsItem = 1;

// Returns null for a null node or an index outside the node's items, so lookups can be nested, as
// in ItemOf(ItemOf(root, 1), 0), without a check at each level.
TORXExprToken* ItemOf(TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index >= 0 && index < node->Count() ? node->Item(index) : nullptr;
}

}  // namespace

// Splits one combined code into its time and its type; clAfterDelete, for instance, gives taAfter
// with ttDelete. An unknown code raises nothing and yields a default-constructed action, so a
// caller that can receive other codes has to tell that result apart itself.
TORXTriggerAction TriggerActionOfCode(std::int32_t code) {
    switch (code) {
    case clBeforeAll: return {taBefore, ttAll};
    case clAfterAll: return {taAfter, ttAll};
    case clErrorAll: return {taError, ttAll};
    case clBeforeInsert: return {taBefore, ttInsert};
    case clAfterInsert: return {taAfter, ttInsert};
    case clErrorInsert: return {taError, ttInsert};
    case clBeforeUpdate: return {taBefore, ttUpdate};
    case clAfterUpdate: return {taAfter, ttUpdate};
    case clErrorUpdate: return {taError, ttUpdate};
    case clBeforeDelete: return {taBefore, ttDelete};
    case clAfterDelete: return {taAfter, ttDelete};
    case clErrorDelete: return {taError, ttDelete};
    case clBeforeLoadUpdate: return {taBefore, ttLoadUpdate};
    case clAfterLoadUpdate: return {taAfter, ttLoadUpdate};
    case clErrorLoadUpdate: return {taError, ttLoadUpdate};
    default: return {};
    }
}

// ---- TORXTriggerColumn ----------------------------------------------------------------------------

TORXTriggerColumn::TORXTriggerColumn(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

// Climbs two levels: the parent is the column list, and that list's parent is the trigger. Null
// while the column is in no list.
TORXTrigger* TORXTriggerColumn::Trigger() const {
    return Parent() != nullptr ? dynamic_cast<TORXTrigger*>(Parent()->Parent()) : nullptr;
}

// Resolves the stored ID against the trigger's table on first use and keeps the pointer. The cache
// is valid only as long as the table's column object lives, which is why ClearDependents, Assign
// and a changed ID on load reset it.
TORXColumn* TORXTriggerColumn::GetColumn() {
    if (column_ != nullptr) return column_;
    TORXTrigger* trigger = Trigger();
    TORXTableDefinition* table = trigger != nullptr ? trigger->Table() : nullptr;
    // A column outside a trigger, or a trigger outside a table, has nothing to search. With
    // columnID_ 7 the message reads "The column 7 does not exist".
    if (table == nullptr)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist",
                                             {"column", IntegerToText(columnID_)}));
    column_ = static_cast<TORXColumn*>(table->GetColumns().FindByID(columnID_, true));
    return column_;
}

// The pointer is replaced even when the ID is unchanged, because another column object may carry
// the same ID. Only a new ID is a change of stored data and marks the object modified.
void TORXTriggerColumn::SetColumn(TORXColumn& column) {
    column_ = &column;
    if (column.ID() == columnID_) return;
    columnID_ = column.ID();
    SetModified(true);
}

std::string TORXTriggerColumn::GetTypeName() const { return "trigger column"; }

void TORXTriggerColumn::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    column_ = nullptr;
}

// Enters the owning trigger, not this list entry, as the dependent, so whoever walks the column's
// dependents meets the trigger. An entry outside a trigger registers nothing.
void TORXTriggerColumn::RegisterAsDependentOf(TORXConfigObject& object) {
    if (dynamic_cast<TORXColumn*>(&object) == nullptr || object.ID() != columnID_) return;
    if (TORXTrigger* trigger = Trigger()) object.GetDependents().AddReference(trigger);
}

// Matches on the column's current ID, so it has to run before the column itself takes newID. The
// cached pointer stays, as it is still the same column object.
void TORXTriggerColumn::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    if (dynamic_cast<TORXColumn*>(&object) != nullptr && object.ID() == columnID_)
        columnID_ = newID;
}

void TORXTriggerColumn::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXTriggerColumn*>(&source)) {
        columnID_ = other->columnID_;
        // The source may belong to another table or a working copy, so its column pointer is not
        // taken over; GetColumn looks the ID up again in this trigger's own table.
        column_ = nullptr;
    }
}

// Two entries are equal when they name the same column ID; the base object's fields and the cached
// pointer play no part.
bool TORXTriggerColumn::IsEqual(const TORXConfigObject& other) const {
    const auto* column = dynamic_cast<const TORXTriggerColumn*>(&other);
    return column != nullptr && column->columnID_ == columnID_;
}

void TORXTriggerColumn::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(columnID_);
}

void TORXTriggerColumn::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    const std::int32_t id = stream.ReadInt32();
    // A reload with the same ID keeps the resolved column; a different ID would leave the pointer
    // on the wrong column, so it is dropped.
    if (id != columnID_) column_ = nullptr;
    columnID_ = id;
}

TORXTriggerColumns::TORXTriggerColumns(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

std::unique_ptr<TORXConfigObject> TORXTriggerColumns::CreateItem() {
    return std::make_unique<TORXTriggerColumn>(Root(), Catalog());
}

// Entries are identified by column ID and not by name, so no two of them ever count as namesakes.
// SameNameKey must agree with this answer.
bool TORXTriggerColumns::SameName(const TORXConfigObject&, const TORXConfigObject&) const {
    return false;
}

std::string TORXTriggerColumns::SameNameKey(const TORXConfigObject& item) const {
    // Unique per item, so that no two keys are ever equal.
    return std::to_string(reinterpret_cast<std::uintptr_t>(&item));
}

std::string TORXTriggerColumns::GetTypeName() const { return "trigger column"; }

const TORXSystemTableDef* TORXTriggerColumns::GetSystemTableDef() const {
    return &kTriggerColumnsTableDef;
}

// ---- TORXTriggerExpr, TORXTriggerRoutine ----------------------------------------------------------

TORXTriggerExpr::TORXTriggerExpr(TORXTrigger* trigger) : TORXCatalogExpr(trigger), trigger_(trigger) {}

std::string TORXTriggerExpr::GetObjectTypeName() const { return "check constraint expression"; }

// The WHEN condition has to yield a Boolean.
void TORXTriggerExpr::Validate() { ValidateWith(ConfigValidater(), dtBoolean, 0); }

// A column written without a table name is taken to belong to the trigger's table. Empty while the
// trigger is not attached to one.
std::string TORXTriggerExpr::GetDefaultTableName(const TORXExprToken*) {
    TORXTableDefinition* table = trigger_->Table();
    return table != nullptr ? table->TableObject().GetName() : std::string();
}

// The condition and the body both pass their row references to the trigger, which keeps one set of
// row bindings and reference lists for the two.
void TORXTriggerExpr::ResolveRowReference(TORXExprToken* row) {
    if (row != nullptr) trigger_->ResolveRowReference(*row);
}

void TORXTriggerExpr::ColumnReferenced(TORXExprToken* node) {
    if (node != nullptr) trigger_->NoteColumnReference(*node);
}

TORXTableDefinition* TORXTriggerExpr::GetOwnerTable() { return trigger_->Table(); }

TORXTriggerRoutine::TORXTriggerRoutine(TORXTrigger* trigger)
    : TORXCatalogRoutine(trigger), trigger_(trigger) {}

std::string TORXTriggerRoutine::GetObjectTypeName() const { return "trigger"; }

// Builds the parse tree whose root also carries the OldRow and NewRow identifiers that
// ResolveRowReference binds to.
TORXExprToken* TORXTriggerRoutine::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    // An error trigger's body is parsed under its own flag set, so ActionTime must be set before
    // the body is prepared.
    TORXParseFlags flags = trigger_->ActionTime() == taError ? TORXExprParser::pfErrorTriggerBody
                                                             : TORXExprParser::pfTriggerBody;
    // A body defined before format 2.04 keeps its older name rules. The test uses the trigger's
    // own definition version, so an old body still parses after the catalog has moved to a newer
    // format.
    if (trigger_->DefinitionVersion() < kFormatVersion204) flags |= pfLegacyNames;
    return parser.ParseTriggerBody(flags);
}

std::string TORXTriggerRoutine::GetDefaultTableName(const TORXExprToken*) {
    TORXTableDefinition* table = trigger_->Table();
    return table != nullptr ? table->TableObject().GetName() : std::string();
}

TORXTableDefinition* TORXTriggerRoutine::GetOwnerTable() { return trigger_->Table(); }

void TORXTriggerRoutine::ResolveRowReference(TORXExprToken* row) {
    if (row != nullptr) trigger_->ResolveRowReference(*row);
}

void TORXTriggerRoutine::ColumnReferenced(TORXExprToken* node) {
    if (node != nullptr) trigger_->NoteColumnReference(*node);
}

void TORXTriggerRoutine::FunctionReferenced(TORXExprToken* node) {
    if (node != nullptr) trigger_->NoteFunctionReference(*node);
}

void TORXTriggerRoutine::ProcedureReferenced(TORXExprToken* node) {
    if (node != nullptr) trigger_->NoteProcedureReference(*node);
}

// References are noted one by one during preparation, in text order and with repeats; once the
// body is prepared they are put in ID order and thinned out.
void TORXTriggerRoutine::AfterPrepare() { trigger_->SortReferences(); }

// The lists point to columns and routines without owning them and are rebuilt by the next Prepare.
// Clearing them also drops whatever the condition had noted, since it shares the same lists.
void TORXTriggerRoutine::AfterUnprepare() { trigger_->ClearReferences(); }

// ---- TORXTrigger ----------------------------------------------------------------------------------

TORXTrigger::TORXTrigger(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog),
      columns_(std::make_unique<TORXTriggerColumns>(configuration, catalog)),
      condition_(std::make_unique<TORXTriggerExpr>(this)),
      body_(std::make_unique<TORXTriggerRoutine>(this)),
      oldRowColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      newRowColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      referencedFunctions_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      referencedProcedures_(std::make_unique<TORXSelectedConfigObjects>(configuration)) {
    // This link is what lets a trigger column find its trigger, and through it the table, by
    // walking up the parents.
    columns_->SetParent(this);
    condition_->SetCatalog(catalog);
    body_->SetCatalog(catalog);
    for (TORXSelectedConfigObjects* list :
         {static_cast<TORXSelectedConfigObjects*>(oldRowColumns_.get()),
          static_cast<TORXSelectedConfigObjects*>(newRowColumns_.get()), referencedFunctions_.get(),
          referencedProcedures_.get()})
        list->SetParent(this);
    // A new trigger starts with the format version in force; loading or assigning replaces it
    // later.
    definitionVersion_ = GetVersion();
}

// Releases the parts in the reverse of the order in which the constructor made them.
TORXTrigger::~TORXTrigger() {
    referencedProcedures_.reset();
    referencedFunctions_.reset();
    newRowColumns_.reset();
    oldRowColumns_.reset();
    body_.reset();
    condition_.reset();
    columns_.reset();
}

void TORXTrigger::SetActionTime(std::int32_t time) {
    if (actionTime_ == time) return;
    actionTime_ = time;
    SetModified(true);
}

void TORXTrigger::SetActionType(std::int32_t type) {
    if (actionType_ == type) return;
    actionType_ = type;
    SetModified(true);
}

// The parent is the trigger list and its parent the table or view, reached as a
// TORXTableDefinition. Null for a trigger not yet in a list, so callers have to check.
TORXTableDefinition* TORXTrigger::Table() const {
    return Parent() != nullptr ? dynamic_cast<TORXTableDefinition*>(Parent()->Parent()) : nullptr;
}

// Sorting comes first because it brings equal IDs together: column IDs 5, 2, 5 become 2, 5, 5 and
// then 2, 5.
void TORXTrigger::SortReferences() {
    for (TORXSelectedConfigObjects* list :
         {static_cast<TORXSelectedConfigObjects*>(oldRowColumns_.get()),
          static_cast<TORXSelectedConfigObjects*>(newRowColumns_.get()), referencedFunctions_.get(),
          referencedProcedures_.get()}) {
        list->SortByID();
        list->RemoveDuplicateIDs();
    }
}

void TORXTrigger::ClearReferences() {
    oldRowColumns_->Clear();
    newRowColumns_->Clear();
    referencedFunctions_->Clear();
    referencedProcedures_->Clear();
}

// Binds OldRow.x or NewRow.x to the matching row identifier in the body's parse tree. The kind is
// set in every case, but a name that fits no available row gets no binding here, and
// NoteColumnReference passes over references without one.
void TORXTrigger::ResolveRowReference(TORXExprToken& node) {
    node.Kind = tkRowColumnReference;
    TORXExprToken* rows = ItemOf(body_->Root(), kBodyRowsItem);
    // An insert has no old row and a delete no new row. All other types, ttAll included, offer
    // both, so OldRow is accepted in a ttAll trigger even though that trigger also runs for
    // inserts.
    const bool hasOld = actionType_ != ttInsert;
    const bool hasNew = actionType_ != ttDelete;
    if (hasOld && SameTextNoCase(node.SchemaName, "OldRow")) {
        if (TORXExprToken* oldRow = ItemOf(rows, 0)) node.Binding = oldRow;
    } else if (hasNew && SameTextNoCase(node.SchemaName, "NewRow")) {
        if (TORXExprToken* newRow = ItemOf(rows, 1)) node.Binding = newRow;
    }
}

// Called for each column reference; Ordinal is the column's position in the table, not its ID. The
// binding decides the list: OldRow.x goes to the old-row columns and NewRow.x to the new-row
// columns.
void TORXTrigger::NoteColumnReference(const TORXExprToken& node) {
    if (node.Kind != tkRowColumnReference || node.Binding == nullptr) return;
    TORXTableDefinition* table = Table();
    if (table == nullptr) return;
    TORXColumns& columns = table->GetColumns();
    // Guards the Item call below against a position the table does not have, including a negative
    // one.
    if (node.Ordinal < 0 || node.Ordinal >= columns.Count()) return;
    TORXExprToken* rows = ItemOf(body_->Root(), kBodyRowsItem);
    if (node.Binding == ItemOf(rows, 0)) oldRowColumns_->AddReference(columns.Item(node.Ordinal));
    else if (node.Binding == ItemOf(rows, 1))
        newRowColumns_->AddReference(columns.Item(node.Ordinal));
}

// Built-in functions are not catalog objects and cannot be dropped or renamed, so only user
// functions are recorded. The name is looked up in the catalog's default schema.
void TORXTrigger::NoteFunctionReference(const TORXExprToken& node) {
    if (node.Code != fnUserFunction || Catalog() == nullptr) return;
    referencedFunctions_->AddReference(
        Catalog()->DefaultSchema()->Functions().FindByName(node.Name, true));
}

// Unlike functions, every procedure call is recorded, without a test of its code.
void TORXTrigger::NoteProcedureReference(const TORXExprToken& node) {
    if (Catalog() == nullptr) return;
    referencedProcedures_->AddReference(
        Catalog()->DefaultSchema()->Procedures().FindByName(node.Name, true));
}

std::string TORXTrigger::GetTypeName() const { return "trigger"; }

void TORXTrigger::SetModified(bool modified) {
    TORXCatalogObject::SetModified(modified);
    // A modified trigger counts as defined under the current format, so its body is parsed with
    // the current name rules from then on. Clearing the flag leaves the version alone.
    if (modified) definitionVersion_ = GetVersion();
}

// The flag has to reach the OF columns as well, as they are catalog objects of their own; the next
// two setters do the same.
void TORXTrigger::SetSystem(bool system) {
    TORXCatalogObject::SetSystem(system);
    columns_->SetSystem(system);
}

void TORXTrigger::SetTemporary(bool temporary) {
    TORXCatalogObject::SetTemporary(temporary);
    columns_->SetTemporary(temporary);
}

void TORXTrigger::SetSessionTemporary(bool sessionTemporary) {
    TORXCatalogObject::SetSessionTemporary(sessionTemporary);
    columns_->SetSessionTemporary(sessionTemporary);
}

void TORXTrigger::RegisterAsDependentOf(TORXConfigObject& object) {
    // The reference lists are filled only while the body and the condition are prepared. Without
    // this call an unprepared trigger would report no references, and a column or routine in use
    // would seem free.
    Prepare();
    if (dynamic_cast<TORXColumn*>(&object) != nullptr) {
        columns_->RegisterAsDependentOf(object);
        oldRowColumns_->RegisterAsDependentOf(object);
        newRowColumns_->RegisterAsDependentOf(object);
    } else if (dynamic_cast<TORXRoutine*>(&object) != nullptr) {
        referencedFunctions_->RegisterAsDependentOf(object);
        referencedProcedures_->RegisterAsDependentOf(object);
    }
}

// Prepares first for the same reason as RegisterAsDependentOf, and while the object still has its
// old ID, since the lists are matched against that.
void TORXTrigger::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    Prepare();
    if (dynamic_cast<TORXColumn*>(&object) != nullptr) {
        columns_->UpdateReferencedID(object, newID);
        oldRowColumns_->UpdateReferencedID(object, newID);
        newRowColumns_->UpdateReferencedID(object, newID);
    } else if (dynamic_cast<TORXRoutine*>(&object) != nullptr) {
        referencedFunctions_->UpdateReferencedID(object, newID);
        referencedProcedures_->UpdateReferencedID(object, newID);
    }
}

// Rewrites the name inside the source texts. The OF columns need no change because they are stored
// by ID, so a column that appears only there alters nothing and leaves the trigger unmodified.
void TORXTrigger::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    Prepare();
    auto rename = [&](std::uint8_t kind) {
        // A trigger without a WHEN clause has an empty condition, which holds nothing to rename.
        if (!condition_->GetSourceText().empty())
            condition_->RenameObject(kind, object.Name(), newName);
        body_->RenameObject(kind, object.Name(), newName);
        SetModified(true);
    };
    if (dynamic_cast<TORXColumn*>(&object) != nullptr) {
        // A column used through both rows is renamed once, as a single pass covers OldRow and
        // NewRow references alike.
        if (oldRowColumns_->FindByID(object.ID()) != nullptr ||
            newRowColumns_->FindByID(object.ID()) != nullptr)
            rename(tkRowColumnReference);
    } else if (dynamic_cast<TORXRoutine*>(&object) != nullptr) {
        // Functions and procedures are tested separately because each has its own token kind.
        if (referencedFunctions_->FindByID(object.ID()) != nullptr) rename(tkFunctionCall);
        if (referencedProcedures_->FindByID(object.ID()) != nullptr) rename(tkProcedureCall);
    }
}

std::int32_t TORXTrigger::GetMemorySize() const {
    return TORXCatalogObject::GetMemorySize() + columns_->GetMemorySize() +
           condition_->GetMemorySize() + body_->GetMemorySize() + oldRowColumns_->GetMemorySize() +
           newRowColumns_->GetMemorySize() + referencedFunctions_->GetMemorySize() +
           referencedProcedures_->GetMemorySize();
}

// Counts the trigger and its OF columns. The referenced columns and routines belong to other lists
// and are counted there.
std::int32_t TORXTrigger::GetObjectCount() const {
    return TORXCatalogObject::GetObjectCount() + columns_->GetObjectCount();
}

void TORXTrigger::ClearAllDependents() {
    TORXCatalogObject::ClearAllDependents();
    columns_->ClearAllDependents();
}

void TORXTrigger::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXTrigger*>(&source);
    if (other == nullptr) return;
    actionTime_ = other->actionTime_;
    actionType_ = other->actionType_;
    columns_->Assign(*other->columns_);
    condition_->Assign(*other->condition_);
    body_->Assign(*other->body_);
    oldRowColumns_->Assign(*other->oldRowColumns_);
    newRowColumns_->Assign(*other->newRowColumns_);
    referencedFunctions_->Assign(*other->referencedFunctions_);
    referencedProcedures_->Assign(*other->referencedProcedures_);
    // Copied after everything else, since a SetModified call along the way would put the current
    // version in its place. A copy of an old trigger thus still parses with the old name rules.
    definitionVersion_ = other->definitionVersion_;
}

// Compares the definition only. The reference lists follow from the texts, and definitionVersion_
// is left out, so triggers that differ only in that version are equal.
bool TORXTrigger::IsEqual(const TORXConfigObject& other) const {
    const auto* trigger = dynamic_cast<const TORXTrigger*>(&other);
    return TORXCatalogObject::IsEqual(other) && trigger != nullptr &&
           actionTime_ == trigger->actionTime_ && actionType_ == trigger->actionType_ &&
           columns_->IsEqual(*trigger->columns_) && condition_->SameExpr(*trigger->condition_) &&
           body_->SameExpr(*trigger->body_);
}

// The order of fields here must match LoadFromStream exactly.
void TORXTrigger::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(actionTime_);
    stream.WriteInt32(actionType_);
    // The type is written before the columns because the reader needs it to know whether a column
    // list follows. OF columns of any other type are not written, and Validate refuses them.
    if (actionType_ == ttUpdate) columns_->SaveToStream(stream, structureOnly);
    condition_->WriteToStream(stream);
    body_->WriteToStream(stream);
    stream.WriteCurrency(definitionVersion_);
}

void TORXTrigger::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    actionTime_ = stream.ReadInt32();
    actionType_ = stream.ReadInt32();
    if (actionType_ == ttUpdate) columns_->LoadFromStream(stream);
    condition_->ReadFromStream(stream);
    body_->ReadFromStream(stream);
    // A trigger of an older stream keeps the version it was made in: the
    // stream's, so its body parses with the older name rules.
    definitionVersion_ = GetVersion() >= kFormatVersion204 ? stream.ReadCurrency() : GetVersion();
}

// Both range checks rely on the numeric order of the constants: times run from taBefore to
// taError, types from ttInsert to ttLoadUpdate.
void TORXTrigger::Validate() {
    TORXCatalogObject::Validate();
    if (actionTime_ < taBefore || actionTime_ > taError) RaiseInvalidActionTime();
    if (actionType_ < ttInsert || actionType_ > ttLoadUpdate) RaiseInvalidActionType();
    // Only an UPDATE trigger's OF columns are stored: on any other trigger
    // they would filter updates until the next reload silently dropped them.
    if (actionType_ != ttUpdate && columns_->Count() > 0)
        RaiseMetadataError("OF columns are kept only for UPDATE triggers", 0, 0);
}

// The body goes first because the condition's OldRow and NewRow bind to nodes in the body's parse
// tree; prepared the other way round, the condition would find no row identifiers.
void TORXTrigger::Prepare() {
    body_->Prepare();
    if (!condition_->GetSourceText().empty()) condition_->Prepare();
}

void TORXTrigger::Unprepare() {
    body_->Unprepare();
    if (!condition_->GetSourceText().empty()) condition_->Unprepare();
}

void TORXTrigger::RaiseInvalidActionTime() {
    RaiseMetadataError("The trigger action time is invalid", 0, 0);
    // RaiseMetadataError does not come back; this tells the compiler so, and returning here would
    // be undefined behaviour.
    __builtin_unreachable();
}

void TORXTrigger::RaiseInvalidActionType() {
    RaiseMetadataError("The trigger action type is invalid", 0, 0);
    __builtin_unreachable();
}

// ---- lists ----------------------------------------------------------------------------------------

TORXReferencedTriggers::TORXReferencedTriggers(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog, false) {}

// Event lists are derived from the main trigger list, so filling them must not mark the catalog as
// modified or set off further change handling.
void TORXReferencedTriggers::SetModified(bool) {}
void TORXReferencedTriggers::ItemsChanged() {}
std::string TORXReferencedTriggers::GetTypeName() const { return "trigger"; }

TORXTriggers::TORXTriggers(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {
    // Each event list gets this collection as its parent; the lists stay empty until
    // RebuildEventLists fills them.
    for (auto& list : events_) {
        list = std::make_unique<TORXReferencedTriggers>(configuration, catalog);
        list->SetParent(this);
    }
}

TORXTriggers::~TORXTriggers() {
    // The event lists hold plain pointers to the triggers, so they go before the base class
    // releases the triggers themselves.
    for (auto& list : events_) list.reset();
}

// There is one list for each of three times and four operations, twelve in all. Load-update takes
// slot 3 and the other types their code less one. ttAll has no list of its own, so it must not be
// passed here; RebuildEventLists spreads it over the four operations.
TORXReferencedTriggers& TORXTriggers::EventTriggers(std::int32_t time, std::int32_t type) const {
    const std::int32_t operation = type == ttLoadUpdate ? 3 : type - 1;
    return *events_[static_cast<std::size_t>(EventIndex(time, operation))];
}

// Starts from empty lists and walks the main list in order, so each event list keeps the triggers'
// relative order. With A for insert, B for all and C for insert, all at the same time, the insert
// list is A, B, C and the delete list just B.
void TORXTriggers::RebuildEventLists() {
    for (auto& list : events_) list->FreeItems();
    for (std::int32_t i = 0; i < Count(); ++i) {
        TORXTrigger* trigger = Trigger(i);
        const std::int32_t time = trigger->ActionTime();
        // The time takes part in the array index, so an out-of-range value in a trigger not yet
        // validated has to be skipped. Unknown types fall through to the default case below.
        if (time < taBefore || time > taError) continue;
        switch (trigger->ActionType()) {
        case ttInsert:
        case ttUpdate:
        case ttDelete:
        case ttLoadUpdate: EventTriggers(time, trigger->ActionType()).AddReference(trigger); break;
        case ttAll:
            for (std::int32_t type : {ttInsert, ttUpdate, ttDelete, ttLoadUpdate})
                EventTriggers(time, type).AddReference(trigger);
            break;
        default: break;
        }
    }
}

// Moves a trigger to the position asked for. When no position was given, or the remembered index
// no longer points at this trigger, the order stays as it is and only the event lists are rebuilt,
// as its time or type may have changed.
void TORXTriggers::PlaceTrigger(TORXTrigger& trigger) {
    if (!trigger.PositionGiven() || trigger.PreviousListIndex() < 0 ||
        trigger.PreviousListIndex() >= Count() || Item(trigger.PreviousListIndex()) != &trigger) {
        RebuildEventLists();
        return;
    }
    // Read before the trigger is taken out of the list; a negative position means the front.
    const std::int32_t target = trigger.ListIndex() < 0 ? 0 : trigger.ListIndex();
    // The list hands ownership to this pointer, so the trigger stays alive between leaving its old
    // place and entering the new one.
    std::unique_ptr<TORXConfigObject> item = Delete(trigger.PreviousListIndex());
    // Count is now one lower. Moving index 0 to 2 in a list of three leaves two items, so target 2
    // is past the end and the trigger is appended, ending at index 2. A target that is too large
    // also lands at the end.
    if (target >= Count()) Add(std::move(item));
    else Insert(target, std::move(item));
}

std::unique_ptr<TORXConfigObject> TORXTriggers::CreateItem() {
    return std::make_unique<TORXTrigger>(Root(), Catalog());
}

// Any change to the main list makes the event lists out of date, and they could even point to a
// removed trigger, so they are rebuilt at once.
void TORXTriggers::ItemsChanged() {
    TORXCatalogObjects::ItemsChanged();
    RebuildEventLists();
}

std::string TORXTriggers::GetTypeName() const { return "trigger"; }

const TORXSystemTableDef* TORXTriggers::GetSystemTableDef() const { return &kTriggersTableDef; }

// Adds the event lists' own storage to that of the main list.
std::int32_t TORXTriggers::GetMemorySize() const {
    std::int32_t size = TORXCatalogObjects::GetMemorySize();
    for (const auto& list : events_) size += list->GetMemorySize();
    return size;
}

}  // namespace halvo
