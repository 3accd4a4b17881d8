// Columns: type descriptors through the shared setters, validation, the
// stream records, the expression bookkeeping, origin walks, the ALTER TABLE
// change analysis, and the column list's row layout.
#include "orxconfig_column.h"

#include <algorithm>
#include <tuple>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxstring.h"
#include "orxtype.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// The row layout GetSystemTableDef hands out for a column list. The index entries below refer to
// TableName and Name by text, so renaming either here means renaming it there too.
constexpr TORXSystemColumnDef kTableColumnsColumns[] = {
    {"TableName", dtChar, stVarChar, 40, true},
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Type", dtChar, stVarChar, 30, true},
    {"Collation", dtChar, stVarChar, 40, true},
    {"Length", dtInteger, 0, 0, false},
    {"Precision", dtInteger, 0, 0, false},
    {"Scale", dtInteger, 0, 0, false},
    {"BlobCompression", dtInteger, 0, 0, false},
    {"Nullable", dtBoolean, 0, 0, false},
    {"ErrorCode", dtInteger, 0, 0, false},
    {"ErrorMessage", dtLOB, stCLOB, 0, false},
    {"Generated", dtBoolean, 0, 0, false},
    {"GeneratedWhen", dtChar, stVarChar, 15, true},
    {"GenerateExpr", dtLOB, stCLOB, 0, false},
    {"Identity", dtBoolean, 0, 0, false},
    {"IdentitySeed", dtInteger, 0, 0, false},
    {"IdentityIncrement", dtInteger, 0, 0, false},
    {"Computed", dtBoolean, 0, 0, false},
    {"ComputeExpr", dtLOB, stCLOB, 0, false},
    {"DefaultExpr", dtLOB, stCLOB, 0, false},
    {"OrdinalPos", dtInteger, 0, 0, false},
};
constexpr TORXSystemIndexDef kTableColumnsIndexes[] = {{"TableName", 1}, {"Name", 2}};
constexpr TORXSystemTableDef kTableColumnsTable{"TableColumns", kTableColumnsColumns,
                                                kTableColumnsIndexes};

// A LOB counts only with the stCLOB subtype. ComputeAlterActions asks this of the new type, and a
// false answer makes MarkDependentsForRebuild reset this column's collation in the indexes it
// marks.
bool KeepsCollation(std::int32_t type, std::int32_t subType) {
    return type == dtChar || (type == dtLOB && subType == stCLOB);
}

// Two optional expressions say the same.
bool SameOptionalExpr(const TORXColumnExpr* a, const TORXColumnExpr* b) {
    // With a null on either side the pointers are equal only when both are null, so two missing
    // expressions match while a missing and a present one differ.
    if (a == nullptr || b == nullptr) return a == b;
    return a->SameExpr(*b);
}

// Copies a list of columns of another list as the columns of this list with
// the same IDs (references never point into another list).
void CopyColumnsByID(TORXSelectedColumns& target, const TORXSelectedColumns* source,
                     TORXColumns* ownList) {
    // The target is emptied before the source is read, so the two must be different lists. A
    // source ID that ownList does not hold is skipped without an error, which can leave the copy
    // shorter than its source.
    target.FreeItems();
    if (source == nullptr || ownList == nullptr) return;
    for (std::int32_t i = 0; i < source->Count(); ++i)
        if (TORXConfigObject* own = ownList->FindByID(source->Item(i)->ID()))
            target.AddReference(own);
}

// Unlike CopyColumnsByID this refers to the very objects the source names. It serves the function
// lists, whose entries belong to a schema and not to the column list being copied.
void CopyReferences(TORXSelectedConfigObjects& target, const TORXSelectedConfigObjects* source) {
    target.FreeItems();
    if (source == nullptr) return;
    for (std::int32_t i = 0; i < source->Count(); ++i) target.AddReference(source->Item(i));
}

// A null list holds nothing, so callers can pass lists a column has not created. The match is by
// ID and not by address, so another instance carrying the same ID counts as found.
bool ListHoldsID(const TORXConfigObjects* list, std::int32_t id) {
    if (list == nullptr) return false;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i)->ID() == id) return true;
    return false;
}

// Runs from the end because deleting an item moves the later ones down. With matches at 1 and 2, a
// forward loop would delete 1, find the second match moved to 1 and step past it.
void RemoveByID(TORXConfigObjects& list, std::int32_t id) {
    for (std::int32_t i = list.Count() - 1; i >= 0; --i)
        if (list.Item(i)->ID() == id) list.Delete(i);
}

// An expression that names one column twice adds two references. Sorting first brings equal IDs
// together, so IDs 7, 3, 7 end up as 3, 7.
void SortUnique(TORXSelectedConfigObjects* list) {
    if (list == nullptr || list->Count() == 0) return;
    list->SortByID();
    list->RemoveDuplicateIDs();
}

}  // namespace

// ---- TORXTableDefinition: what a table without constraints answers ----------------------------

TORXConfigObject* TORXTableDefinition::FindConstraintByID(std::int32_t id, bool mustExist) {
    // There is nothing to search at this level: mustExist alone decides between an error and a
    // null answer. The message takes the kind and name of the table from TableObject.
    if (mustExist)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist in the %s %s",
                                             {"constraint", IntegerToText(id),
                                              TableObject().GetTypeName(),
                                              TableObject().GetName()}));
    return nullptr;
}

// Zero lies outside the types 1 to 4 that MarkDependentsForRebuild acts on, so a table that keeps
// this answer has no constraint marked.
std::int32_t TORXTableDefinition::ConstraintType(const TORXConfigObject&) const { return 0; }

void TORXTableDefinition::GetKeyFlags(const TORXColumn&, bool& inPrimaryKey,
                                      bool& inUniqueKey) const {
    // Both flags are written even though there are no keys, so the caller's variables do not keep
    // an earlier answer.
    inPrimaryKey = false;
    inUniqueKey = false;
}

void TORXTableDefinition::MarkConstraintForRebuild(TORXConfigObject&) {}

void TORXTableDefinition::PropagateColumnCollation(TORXColumn&) {}

// ---- TORXSelectedColumns ------------------------------------------------------------------------

TORXColumn* TORXSelectedColumns::Column(std::int32_t index) const {
    // The cast is not checked, so nothing but columns may be added to such a list.
    return static_cast<TORXColumn*>(Item(index));
}

bool TORXSelectedColumns::ContainsID(std::int32_t id) const { return ListHoldsID(this, id); }

// ---- TORXColumn ---------------------------------------------------------------------------------

TORXColumn::TORXColumn(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

TORXSelectedColumns& TORXColumn::DependentColumns() const {
    // Created on first request, even on a const column. Code that only wants to look uses
    // DependentColumnsIfAny, which spares columns without dependents an empty list.
    if (!dependentColumns_) dependentColumns_ = std::make_unique<TORXSelectedColumns>(Root());
    return *dependentColumns_;
}

TORXColumn::~TORXColumn() {
    // Unpreparing takes this column out of the DependentColumns of the
    // columns its expression references, which outlive it in the list.
    try {
        // An exception leaving a destructor would end the program, so one raised while unpreparing
        // is dropped and the release below still takes place.
        Unprepare();
    } catch (...) {
    }
    // The expressions report to this column while they are released.
    generateExpr_.reset();
    computeExpr_.reset();
    defaultExpr_.reset();
}

// Null for a column that is in no list or in a list of another type. The methods that need sibling
// columns test for it.
TORXColumns* TORXColumn::Columns() const { return dynamic_cast<TORXColumns*>(Parent()); }

TORXTableDefinition* TORXColumn::Table() const {
    // Null as well when the list stands outside a table, since TORXColumns::Table casts the list's
    // Parent in the same way.
    TORXColumns* columns = Columns();
    return columns != nullptr ? columns->Table() : nullptr;
}

TORXSchema* TORXColumn::DefaultSchema() const {
    return Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
}

// The list is asked first because a list outside a catalog carries its own version, while
// GetVersion would answer 0 there. Saving and loading must see the same version, or the optional
// fields shift everything read after them.
std::int64_t TORXColumn::RecordVersion() const {
    if (const TORXColumns* columns = Columns()) return columns->GetListVersion();
    return GetVersion();
}

// ---- setters ------------------------------------------------------------------------------------

void TORXColumn::SetDataType(std::int32_t type) {
    // ApplyDataType gets the dependent fields by reference and may adjust them along with the
    // type, so all six are compared. Setting the type a column already has then reports no change
    // unless one of them moved.
    const auto saved = std::make_tuple(dataType_, subType_, collation_, scale_, dataSize_, length_);
    ApplyDataType(type, dataType_, subType_, collation_, scale_, dataSize_, length_);
    if (std::tie(dataType_, subType_, collation_, scale_, dataSize_, length_) != saved)
        SetModified(true);
}

void TORXColumn::SetSubtype(std::int32_t subType) {
    // The data type is only an input here, so it is not part of the comparison. The other four
    // fields can be rewritten by ApplySubType.
    const auto saved = std::make_tuple(subType_, collation_, dataSize_, length_);
    ApplySubType(dataType_, subType, subType_, collation_, dataSize_, length_);
    if (std::tie(subType_, collation_, dataSize_, length_) != saved) SetModified(true);
}

void TORXColumn::SetLength(std::int32_t length) {
    // The length and the data size it leads to are stored together, as RowBytes and the row
    // offsets are worked out from the data size and not from the length.
    const auto saved = std::make_tuple(dataSize_, length_);
    ApplyLength(dataType_, subType_, length, true, dataSize_, length_);
    if (std::tie(dataSize_, length_) != saved) SetModified(true);
}

void TORXColumn::SetScale(std::int32_t scale) {
    const std::int32_t saved = scale_;
    ApplyScale(dataType_, scale, scale_);
    if (scale_ != saved) SetModified(true);
}

void TORXColumn::SetCollation(std::int32_t collation) {
    const std::int32_t saved = collation_;
    ApplyCollation(dataType_, subType_, collation, collation_);
    // The comparison uses the value ApplyCollation stored, not the one requested, so a request
    // that leaves the field as it was ends here without touching the table's other objects.
    if (collation_ == saved) return;
    // The new collation must already be stored, because the table receives this column and not the
    // value. Views and columns outside a table have nothing to pass on.
    if (TORXTableDefinition* table = Table(); table != nullptr && table->IsBaseTable())
        table->PropagateColumnCollation(*this);
    SetModified(true);
}

void TORXColumn::SetCaseInsensitive(bool on) {
    if (on) collation_ |= kCollationCaseInsensitive;
    else collation_ &= ~kCollationCaseInsensitive;
    SetModified(true);
}

namespace {

// The answer lets the simple setters report only real changes, so storing the same value again
// does not mark the catalog.
template <typename T>
bool StoreChanged(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

void TORXColumn::SetNotNull(bool on) {
    if (StoreChanged(notNull_, on)) SetModified(true);
}

void TORXColumn::SetErrorCode(std::int32_t code) {
    if (StoreChanged(errorCode_, code)) SetModified(true);
}

void TORXColumn::SetErrorMessage(const std::string& message) {
    if (StoreChanged(errorMessage_, message)) SetModified(true);
}

void TORXColumn::SetIdentity(bool on) {
    if (StoreChanged(identity_, on)) SetModified(true);
}

void TORXColumn::SetIdentityByDefault(bool on) {
    if (StoreChanged(identityByDefault_, on)) SetModified(true);
}

void TORXColumn::SetIdentitySeed(std::int32_t seed) {
    if (StoreChanged(identitySeed_, seed)) SetModified(true);
}

void TORXColumn::SetIdentityIncrement(std::int32_t increment) {
    if (StoreChanged(identityIncrement_, increment)) SetModified(true);
}

void TORXColumn::SetBlobCompression(std::int32_t level) {
    if (StoreChanged(blobCompression_, level)) SetModified(true);
}

// Generated and computed expressions share this one pair of lists. That works because SetGenerated
// and SetComputed switch each other off, so just one expression at a time fills them.
void TORXColumn::CreateExpressionLists() {
    if (!referencedColumns_) referencedColumns_ = std::make_unique<TORXSelectedColumns>(Root());
    if (!referencedFunctions_)
        referencedFunctions_ = std::make_unique<TORXSelectedConfigObjects>(Root());
}

void TORXColumn::FreeExpressionListsIfUnused() {
    // The flags decide and not the expression pointers, so a caller has to clear its flag before
    // calling or the lists stay.
    if (generated_ || computed_) return;
    referencedColumns_.reset();
    referencedFunctions_.reset();
    callsFunctions_ = false;
}

// Default expressions keep lists of their own, so unpreparing a default does not disturb what a
// computed expression has recorded.
void TORXColumn::CreateDefaultLists() {
    if (!defaultColumns_) defaultColumns_ = std::make_unique<TORXSelectedColumns>(Root());
    if (!defaultFunctions_)
        defaultFunctions_ = std::make_unique<TORXSelectedConfigObjects>(Root());
}

void TORXColumn::FreeDefaultLists() {
    defaultColumns_.reset();
    defaultFunctions_.reset();
}

void TORXColumn::SetGenerated(bool on) {
    // Repeating the present state keeps the existing expression and its text. Assign depends on a
    // real switch and therefore turns the flag off before turning it on.
    if (on == generated_) return;
    if (on) {
        // This comes before CreateExpressionLists because switching computed off frees the shared
        // lists, which would otherwise vanish right after they were made.
        SetComputed(false);
        auto expr = std::make_unique<TORXGeneratedColumnExpr>(this);
        expr->SetCatalog(Catalog());
        generateExpr_ = std::move(expr);
        generated_ = true;
        CreateExpressionLists();
        // The values come from the expression, so the column is made read-only. Assign and
        // LoadFromStream put the stored flag back afterwards, since it may differ.
        SetReadOnly(true);
    } else {
        // Unpreparing runs while the column still has its lists, so the references held for the
        // expression are withdrawn from the sibling columns before it is destroyed.
        generateExpr_->Unprepare();
        generateExpr_.reset();
        generated_ = false;
        FreeExpressionListsIfUnused();
    }
    SetModified(true);
}

void TORXColumn::SetComputed(bool on) {
    if (on == computed_) return;
    if (on) {
        // Mirrors SetGenerated: the other kind goes first, since both write to the same reference
        // lists and freeing them later would empty this one's.
        SetGenerated(false);
        auto expr = std::make_unique<TORXComputedColumnExpr>(this);
        expr->SetCatalog(Catalog());
        computeExpr_ = std::move(expr);
        computed_ = true;
        CreateExpressionLists();
        SetReadOnly(true);
    } else {
        computeExpr_->Unprepare();
        computeExpr_.reset();
        // Cleared ahead of the next call, which returns without freeing anything while either flag
        // is set.
        computed_ = false;
        FreeExpressionListsIfUnused();
    }
    SetModified(true);
}

// A default does not exclude a computed or generated expression here and leaves ReadOnly alone.
// The combination with a generated or identity column is refused later, by Validate.
void TORXColumn::SetHasDefault(bool on) {
    if (on == hasDefault_) return;
    if (on) {
        auto expr = std::make_unique<TORXDefaultColumnExpr>(this);
        expr->SetCatalog(Catalog());
        defaultExpr_ = std::move(expr);
        hasDefault_ = true;
        CreateDefaultLists();
    } else {
        defaultExpr_->Unprepare();
        defaultExpr_.reset();
        hasDefault_ = false;
        FreeDefaultLists();
    }
    SetModified(true);
}

void TORXColumn::SetOrigin(const std::string& origin) {
    // Letter case does not count, so replacing Orders.ID with orders.id keeps the old spelling and
    // reports no change.
    if (SameTextNoCase(origin_, origin)) return;
    origin_ = origin;
    SetModified(true);
}

void TORXColumn::SetRestartIdentity(bool on) {
    if (on && !identity_) {
        // Cleared before the error is raised, so a refused request does not leave an earlier
        // restart pending. Neither outcome reports a modification.
        restartIdentity_ = false;
        RaiseRestartNotIdentity();
    }
    restartIdentity_ = on;
}

void TORXColumn::SetHidden(bool hidden) {
    if (hidden == Hidden()) return;
    // The base setter has to be named in full, since a plain SetHidden would call this method
    // again. The test above keeps an unchanged value from marking the catalog.
    TORXCatalogObject::SetHidden(hidden);
    SetModified(true);
}

void TORXColumn::SetReadOnly(bool readOnly) {
    // SetGenerated and SetComputed come through here, so on a column that is already read-only
    // they add no second report of a change.
    if (readOnly == ReadOnly()) return;
    TORXCatalogObject::SetReadOnly(readOnly);
    SetModified(true);
}

// ---- layout and keys ----------------------------------------------------------------------------

std::int32_t TORXColumn::RowBytes() const {
    // A LOB takes a fixed share of the row whatever its data size says. Other types take one byte
    // more than their data size, so a data size of 4 gives 5.
    if (dataType_ == dtLOB) return 9;
    // A data size read from a damaged catalog must not wrap around.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(dataSize_) + 1, 0, INT32_MAX));
}

// The same sum as RowBytes but without the LOB case. Adding in 64 bits lets a data size of
// INT32_MAX stop at INT32_MAX, and a data size below -1 gives 0 instead of a negative key size.
std::int32_t TORXColumn::IndexKeySize() const {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(dataSize_) + 1, 0, INT32_MAX));
}

// ---- expression bookkeeping ---------------------------------------------------------------------

void TORXColumn::ExprColumnReferenced(const TORXExprToken& node, bool forDefault) {
    // A reference bound to a source of a sub-query is not a column of this list.
    if (node.Binding != nullptr) return;
    // The ordinal is a position in the current column list, so it is checked against that list's
    // count. A column outside a list, or without the matching reference list, records nothing.
    TORXColumns* columns = Columns();
    TORXSelectedColumns* list = forDefault ? defaultColumns_.get() : referencedColumns_.get();
    if (columns == nullptr || list == nullptr || node.Ordinal < 0 ||
        node.Ordinal >= columns->Count())
        return;
    // Repeated references are added as they come, and ExprAfterPrepare removes the duplicates once
    // the expression has been gone through.
    list->AddReference(columns->Column(node.Ordinal));
}

void TORXColumn::ExprFunctionReferenced(const TORXExprToken& node, bool forDefault) {
    // Set for built-in functions too, although only user functions get into the list below. An
    // empty function list therefore does not mean the expression calls none.
    if (!forDefault) callsFunctions_ = true;
    if (node.Code != fnUserFunction) return;
    TORXSchema* schema = DefaultSchema();
    TORXSelectedConfigObjects* list =
        forDefault ? defaultFunctions_.get() : referencedFunctions_.get();
    // Without a catalog there is no default schema to resolve the ordinal in, and the call goes
    // unrecorded.
    if (schema == nullptr || list == nullptr || node.Ordinal < 0 ||
        node.Ordinal >= schema->Functions().Count())
        return;
    list->AddReference(schema->Functions().Item(node.Ordinal));
}

// The sorting makes the lists independent of the order in which the expression names its objects.
// Lists that were never created are passed as null and skipped.
void TORXColumn::ExprAfterPrepare(bool forDefault) {
    if (forDefault) {
        SortUnique(defaultColumns_.get());
        SortUnique(defaultFunctions_.get());
    } else {
        SortUnique(referencedColumns_.get());
        SortUnique(referencedFunctions_.get());
    }
}

void TORXColumn::ExprAfterUnprepare(bool forDefault) {
    if (forDefault) {
        // DependentColumns is built from generated and computed columns alone, so a default has no
        // entries in sibling columns to withdraw.
        if (defaultColumns_) defaultColumns_->FreeItems();
        if (defaultFunctions_) defaultFunctions_->FreeItems();
        return;
    }
    // The columns that list this one as a dependent are searched among the
    // live columns of the list: an entry of the reference list may name a
    // column that a reload has freed.
    if (TORXColumns* columns = Columns())
        for (std::int32_t i = 0; i < columns->Count(); ++i)
            if (columns->Column(i) != this)
                if (TORXSelectedColumns* dependents = columns->Column(i)->DependentColumnsIfAny())
                    RemoveByID(*dependents, ID());
    // Only the contents go. The list objects stay, because the next Prepare adds to them and
    // ExprColumnReferenced ignores references when there is no list.
    if (referencedColumns_) referencedColumns_->FreeItems();
    if (referencedFunctions_) referencedFunctions_->FreeItems();
    callsFunctions_ = false;
}

// ---- origin -------------------------------------------------------------------------------------

TORXColumn* TORXColumn::WalkOrigin(bool stopAtFixedView, TORXTableDefinition** baseTable) {
    // Set to null at the start, so a caller learns from it whether the walk reached a base table
    // at all.
    if (baseTable != nullptr) *baseTable = nullptr;
    TORXColumn* current = this;
    // Each step moves to another table or view; a cycle of views cannot
    // exist, but a bound keeps a damaged catalog from looping.
    for (std::int32_t steps = 0; !current->origin_.empty() && steps < 256; ++steps) {
        std::vector<std::string> parts;
        std::string rest = current->origin_;
        for (;;) {
            const std::size_t dot = rest.find('.');
            parts.push_back(rest.substr(0, dot));
            if (dot == std::string::npos) break;
            rest.erase(0, dot + 1);
        }
        while (parts.size() < 4) parts.insert(parts.begin(), std::string());
        // The parts are read from the right, and missing ones on the left are empty: Orders.ID
        // gives an empty database, an empty schema, table Orders and column ID. With more than
        // four parts the leftmost are ignored.
        const std::size_t first = parts.size() - 4;
        const std::string& databaseName = parts[first];
        const std::string& schemaName = parts[first + 1];
        const std::string& tableName = parts[first + 2];
        const std::string& columnName = parts[first + 3];
        // Names resolve in the catalog of the column reached so far, so once the walk enters
        // another database, later origins without a database part stay there.
        TORXCatalog* catalog = current->Catalog();
        if (!databaseName.empty()) {
            TORXConfig* configuration = current->Root();
            if (configuration == nullptr)
                RaiseEngineError(errc::DoesNotExist,
                                 FormatEngineMessage("The %s %s does not exist",
                                                     {"database", databaseName}));
            // A database name for which no catalog is returned leaves the current catalog in
            // place.
            if (TORXCatalog* named = configuration->DatabaseCatalog(databaseName)) catalog = named;
        }
        if (catalog == nullptr) break;
        TORXSchema* schema =
            schemaName.empty()
                ? catalog->DefaultSchema()
                : static_cast<TORXSchema*>(catalog->Schemas().FindByName(schemaName, true));
        TORXTableDefinition* table =
            catalog->FindTableOrView(*schema, tableName, true, true, nullptr);
        // A view is prepared before its columns are looked up, since the next step needs their
        // origins. A base table is used as it stands.
        if (!table->IsBaseTable()) table->PrepareDefinition();
        current = table->GetColumns().FindColumn(columnName, true);
        if (table->IsBaseTable()) {
            if (baseTable != nullptr) *baseTable = table;
            break;
        }
        // The rows of a view that is not updateable are its own.
        if (stopAtFixedView && !table->IsUpdateableView()) break;
    }
    // A column without an origin is its own answer. When a walk ends early, at a fixed view or for
    // want of a catalog, the last column reached is returned.
    return current;
}

void TORXColumn::ResolveOriginKeyFlags() {
    // Cleared first, so a column that does not lead to a base table ends up in no key instead of
    // keeping old flags.
    inUniqueKey_ = false;
    inPrimaryKey_ = false;
    TORXTableDefinition* baseTable = nullptr;
    // Views that cannot be updated are passed through here, as the question is which base column
    // lies underneath and whether that one is in a key.
    TORXColumn* column = WalkOrigin(false, &baseTable);
    if (baseTable != nullptr) baseTable->GetKeyFlags(*column, inPrimaryKey_, inUniqueKey_);
}

// Stops at a view that cannot be updated, so the column returned is one whose table or view holds
// the row in its own right.
TORXColumn* TORXColumn::ResolveOriginColumn() { return WalkOrigin(true, nullptr); }

// ---- ALTER TABLE --------------------------------------------------------------------------------

void TORXColumn::MarkDependentsForRebuild(std::int32_t& actions, bool constraints, bool indexes,
                                          bool typeKeepsCollation) {
    // The dependents are collected afresh before they are read. The method only marks objects and
    // adds bits to actions; it rebuilds nothing itself.
    BuildDependents();
    if (!HasDependents()) return;
    TORXSelectedConfigObjects& dependents = GetDependents();
    for (std::int32_t i = 0; i < dependents.Count(); ++i) {
        TORXConfigObject* dependent = dependents.Item(i);
        if (auto* index = dynamic_cast<TORXIndex*>(dependent)) {
            // Index types other than itPlain and itText are left alone here, as are indexes
            // altogether when the caller passes false for them.
            if (!indexes || (index->IndexType() != itPlain && index->IndexType() != itText))
                continue;
            index->SetNeedsRebuild(true);
            if (!typeKeepsCollation) index->ResetColumnCollations(*this);
            actions |= kAlterRebuildIndex;
            continue;
        }
        // What is no index may be a constraint or some other dependent, such as a column. Only the
        // type the table reports for it tells them apart.
        if (!constraints) continue;
        TORXColumns* owner = dynamic_cast<TORXColumns*>(dependent->Parent());
        // This column's own table is asked first. The dependent's list is used only when this
        // column is not attached to a table.
        TORXTableDefinition* table = Table();
        if (table == nullptr && owner != nullptr) table = owner->Table();
        if (table == nullptr) continue;
        const std::int32_t type = table->ConstraintType(*dependent);
        // Types 1 to 3 share the key constraint bit and type 4 has the check constraint bit. With
        // any other number, 0 included, the dependent is left unmarked.
        if (type >= 1 && type <= 3) {
            table->MarkConstraintForRebuild(*dependent);
            actions |= kAlterRebuildKeyConstraint;
        } else if (type == 4) {
            table->MarkConstraintForRebuild(*dependent);
            actions |= kAlterRebuildCheckConstraint;
        }
    }
}

// Called on the new column with the old one as the argument. The result starts as unchanged or
// rewrite, and the further bits are added to it independently of each other.
std::int32_t TORXColumn::ComputeAlterActions(TORXColumn& oldColumn) {
    // The expressions compare by their text as SQL says it: letter case
    // outside string literals does not count, inside them it does.
    const bool sameGenerated =
        generated_ == oldColumn.generated_ &&
        (!generated_ || SameOptionalExpr(generateExpr_.get(), oldColumn.generateExpr_.get()));
    // The expressions matter only when both columns are computed. A difference in the flag alone
    // already settles the answer.
    const bool sameComputed =
        computed_ == oldColumn.computed_ &&
        (!computed_ || SameOptionalExpr(computeExpr_.get(), oldColumn.computeExpr_.get()));
    const bool sameStorage = dataType_ == oldColumn.dataType_ && length_ == oldColumn.length_ &&
                             dataSize_ == oldColumn.dataSize_;
    // A VARCHAR lengthened from 20 to 30 differs in length and is rewritten. A new compute
    // expression alone is not, since computed columns take no room in the row; it still counts in
    // valuesChange below.
    std::int32_t actions =
        sameStorage && sameGenerated && computed_ == oldColumn.computed_ ? kAlterUnchangedColumn
                                                                         : kAlterRewriteColumn;
    if (dataType_ == dtLOB && blobCompression_ != oldColumn.blobCompression_)
        actions |= kAlterRewriteValues;
    // Only tightening needs a look at the existing rows. Dropping NOT NULL cannot make a stored
    // row invalid.
    if (notNull_ && !oldColumn.notNull_) actions |= kAlterCheckNotNull;
    const bool valuesChange = !sameStorage || !sameGenerated || !sameComputed;
    // A change of collation alone passes false for indexes, so only constraints are marked then.
    // When values change, both kinds are.
    if (valuesChange || collation_ != oldColumn.collation_)
        MarkDependentsForRebuild(actions, true, valuesChange, KeepsCollation(dataType_, subType_));
    return actions;
}

// ---- dependents ---------------------------------------------------------------------------------

void TORXColumn::CollectDependents() {
    // The schema does the search, so a column without a catalog collects no dependents.
    if (TORXSchema* schema = DefaultSchema()) schema->RegisterDependentsOf(*this);
}

void TORXColumn::DoPropagateRename(const std::string& newName) {
    if (TORXSchema* schema = DefaultSchema()) schema->PropagateRenameOf(*this, newName);
}

void TORXColumn::RegisterAsDependentOf(TORXConfigObject& object) {
    // Lists are compared by ID below, and without this test a column whose expression names itself
    // could become its own dependent.
    if (&object == this) return;
    // The reference lists are filled by preparing the expressions, so searching them earlier could
    // miss a reference.
    Prepare();
    // The object may be a column or a function, so both lists are searched. Objects of one catalog
    // draw their IDs from the same counter in AssignID, which keeps the two kinds apart.
    const bool referenced = (generated_ || computed_) &&
                            (ListHoldsID(referencedColumns_.get(), object.ID()) ||
                             ListHoldsID(referencedFunctions_.get(), object.ID()));
    const bool byDefault = hasDefault_ && (ListHoldsID(defaultColumns_.get(), object.ID()) ||
                                           ListHoldsID(defaultFunctions_.get(), object.ID()));
    if (referenced || byDefault) object.GetDependents().AddReference(this);
}

void TORXColumn::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    // Prepared first for the same reason as in RegisterAsDependentOf: an empty list would let the
    // old ID go unnoticed.
    Prepare();
    for (TORXSelectedConfigObjects* list :
         {static_cast<TORXSelectedConfigObjects*>(referencedColumns_.get()),
          referencedFunctions_.get(),
          static_cast<TORXSelectedConfigObjects*>(defaultColumns_.get()), defaultFunctions_.get()})
        if (list != nullptr) list->UpdateReferencedID(object, newID);
}

void TORXColumn::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (&object == this) return;
    Prepare();
    // Just two kinds of object can be renamed inside a column's expressions. Whatever is not a
    // column is treated as a function.
    const std::uint8_t kind = dynamic_cast<TORXColumn*>(&object) != nullptr ? tkColumnReference
                                                                            : tkFunctionCall;
    const std::string oldName = object.GetName();
    bool rewritten = false;
    auto rename = [&](TORXColumnExpr* expr) {
        if (expr == nullptr) return;
        // The text before and after is compared, so the column reports a change only when the name
        // really was replaced.
        const std::string before = expr->GetSourceText();
        expr->RenameObject(kind, oldName, newName);
        rewritten = rewritten || expr->GetSourceText() != before;
    };
    // The lists decide whether an expression refers to this object, so one that merely uses the
    // same name for something else is not rewritten.
    if ((generated_ || computed_) && (ListHoldsID(referencedColumns_.get(), object.ID()) ||
                                      ListHoldsID(referencedFunctions_.get(), object.ID()))) {
        rename(generateExpr_.get());
        rename(computeExpr_.get());
    }
    if (hasDefault_ && (ListHoldsID(defaultColumns_.get(), object.ID()) ||
                        ListHoldsID(defaultFunctions_.get(), object.ID())))
        rename(defaultExpr_.get());
    if (rewritten) SetModified(true);
}

void TORXColumn::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    // The reference lists are cached from the expressions: they are built
    // again from the current columns by the next Prepare.
    Unprepare();
}

// ---- object operations --------------------------------------------------------------------------

std::string TORXColumn::GetTypeName() const { return "column"; }

std::int32_t TORXColumn::GetMemorySize() const {
    // The base size already covers the base part of the object, so only the difference of the two
    // sizeof values is added. The sum is kept in 64 bits and capped at the end.
    std::int64_t size = static_cast<std::int64_t>(TORXCatalogObject::GetMemorySize()) +
                        static_cast<std::int64_t>(sizeof(TORXColumn) - sizeof(TORXCatalogObject)) +
                        TextMemorySize(errorMessage_) + TextMemorySize(origin_) +
                        (dependentColumns_ ? dependentColumns_->GetMemorySize() : 0);
    for (const TORXColumnExpr* expr :
         {static_cast<const TORXColumnExpr*>(generateExpr_.get()),
          static_cast<const TORXColumnExpr*>(computeExpr_.get()),
          static_cast<const TORXColumnExpr*>(defaultExpr_.get())})
        if (expr != nullptr) size += expr->GetMemorySize();
    for (const TORXConfigObjects* list :
         {static_cast<const TORXConfigObjects*>(referencedColumns_.get()),
          static_cast<const TORXConfigObjects*>(referencedFunctions_.get()),
          static_cast<const TORXConfigObjects*>(defaultColumns_.get()),
          static_cast<const TORXConfigObjects*>(defaultFunctions_.get())})
        if (list != nullptr) size += list->GetMemorySize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

// The target is passed by reference and must exist, so the caller switches the matching flag on
// first.
void TORXColumn::CopyExpression(TORXColumnExpr& target, const TORXColumnExpr* source) {
    if (source == nullptr) return;
    target.Assign(*source);
}

// The second pass of copying a whole list, called by TORXColumns::Assign. Function lists need no
// second pass, because their entries do not depend on the columns copied so far.
void TORXColumn::CopyColumnLists(const TORXColumn& other) {
    if (referencedColumns_)
        CopyColumnsByID(*referencedColumns_, other.referencedColumns_.get(), Columns());
    if (dependentColumns_ || (other.dependentColumns_ && other.dependentColumns_->Count() > 0))
        CopyColumnsByID(DependentColumns(), other.dependentColumns_.get(), Columns());
    if (hasDefault_ && defaultColumns_)
        CopyColumnsByID(*defaultColumns_, other.defaultColumns_.get(), Columns());
}

void TORXColumn::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXColumn*>(&source);
    // Assigning a column to itself stops here, since the steps below would free the expressions
    // they are about to copy.
    if (other == nullptr || other == this) return;
    rowOffset_ = other->rowOffset_;
    dataType_ = other->dataType_;
    subType_ = other->subType_;
    length_ = other->length_;
    dataSize_ = other->dataSize_;
    scale_ = other->scale_;
    collation_ = other->collation_;
    notNull_ = other->notNull_;
    errorCode_ = other->errorCode_;
    errorMessage_ = other->errorMessage_;
    identity_ = other->identity_;
    identityByDefault_ = other->identityByDefault_;
    identitySeed_ = other->identitySeed_;
    identityIncrement_ = other->identityIncrement_;
    // The expressions are made afresh so that they report to this column.
    SetGenerated(false);
    SetComputed(false);
    if (other->generated_) {
        SetGenerated(true);
        CopyExpression(*generateExpr_, other->generateExpr_.get());
    } else if (other->computed_) {
        SetComputed(true);
        CopyExpression(*computeExpr_, other->computeExpr_.get());
    }
    // These lists exist only when one of the two expressions was switched on above. SetGenerated
    // and SetComputed create both lists together, so testing one is enough.
    if (referencedColumns_) {
        CopyColumnsByID(*referencedColumns_, other->referencedColumns_.get(), Columns());
        CopyReferences(*referencedFunctions_, other->referencedFunctions_.get());
        callsFunctions_ = other->callsFunctions_;
    }
    if (dependentColumns_ || (other->dependentColumns_ && other->dependentColumns_->Count() > 0))
        CopyColumnsByID(DependentColumns(), other->dependentColumns_.get(), Columns());
    // Switched off even when the source has a default, because SetHasDefault(true) on a column
    // that already has one would keep the old expression.
    SetHasDefault(false);
    if (other->hasDefault_) {
        SetHasDefault(true);
        CopyExpression(*defaultExpr_, other->defaultExpr_.get());
        CopyColumnsByID(*defaultColumns_, other->defaultColumns_.get(), Columns());
        CopyReferences(*defaultFunctions_, other->defaultFunctions_.get());
    }
    // Switching an expression on made the column read-only, so the source's flag is stored last.
    // The base setter is used to keep this restoration from being reported as a change.
    TORXCatalogObject::SetReadOnly(other->ReadOnly());
    blobCompression_ = other->blobCompression_;
    origin_ = other->origin_;
    inUniqueKey_ = other->inUniqueKey_;
    inPrimaryKey_ = other->inPrimaryKey_;
    // Comes last, when the type, collation and key flags the table can read from this column are
    // final.
    if (TORXTableDefinition* table = Table(); table != nullptr && table->IsBaseTable())
        table->PropagateColumnCollation(*this);
}

bool TORXColumn::IsEqual(const TORXConfigObject& other) const {
    if (!TORXCatalogObject::IsEqual(other)) return false;
    const auto* column = dynamic_cast<const TORXColumn*>(&other);
    // Row offset, origin, key flags and the reference lists are left out, so two columns that
    // differ only in those compare as equal.
    return column != nullptr && dataType_ == column->dataType_ && subType_ == column->subType_ &&
           length_ == column->length_ && dataSize_ == column->dataSize_ &&
           scale_ == column->scale_ && collation_ == column->collation_ &&
           notNull_ == column->notNull_ && errorCode_ == column->errorCode_ &&
           errorMessage_ == column->errorMessage_ && generated_ == column->generated_ &&
           SameOptionalExpr(generateExpr_.get(), column->generateExpr_.get()) &&
           identity_ == column->identity_ && identityByDefault_ == column->identityByDefault_ &&
           identitySeed_ == column->identitySeed_ &&
           identityIncrement_ == column->identityIncrement_ && computed_ == column->computed_ &&
           SameOptionalExpr(computeExpr_.get(), column->computeExpr_.get()) &&
           hasDefault_ == column->hasDefault_ &&
           SameOptionalExpr(defaultExpr_.get(), column->defaultExpr_.get()) &&
           blobCompression_ == column->blobCompression_;
}

void TORXColumn::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    // The short record has no collation, expressions or default, and LoadFromStream cannot read
    // it: that method expects the full sequence below.
    if (structureOnly) {
        for (const std::int32_t value : {dataType_, subType_, length_, dataSize_, scale_})
            stream.WriteInt32(value);
        stream.WriteBoolean(identity_);
        stream.WriteBoolean(computed_);
        stream.WriteInt32(blobCompression_);
        return;
    }
    const std::int64_t version = RecordVersion();
    // The order of the fields is the format. A change here needs the same change in LoadFromStream
    // and a version test, or existing records are misread.
    for (const std::int32_t value : {dataType_, subType_, length_, dataSize_, scale_, collation_})
        stream.WriteInt32(value);
    stream.WriteBoolean(notNull_);
    if (version >= kFormatVersion204) {
        stream.WriteInt32(errorCode_);
        stream.WriteString(errorMessage_);
    }
    // Strictly greater, unlike the other tests: a record of exactly version 100 has no generated
    // flag at all.
    if (version > kFormatVersion100) {
        stream.WriteBoolean(generated_);
        if (generated_) generateExpr_->WriteToStream(stream);
    }
    stream.WriteBoolean(identity_);
    stream.WriteBoolean(identityByDefault_);
    stream.WriteInt32(identitySeed_);
    stream.WriteInt32(identityIncrement_);
    stream.WriteBoolean(computed_);
    if (computed_) computeExpr_->WriteToStream(stream);
    stream.WriteBoolean(hasDefault_);
    if (hasDefault_) defaultExpr_->WriteToStream(stream);
    stream.WriteInt32(blobCompression_);
    stream.WriteString(origin_);
    if (version >= kFormatVersion107) {
        stream.WriteBoolean(inUniqueKey_);
        stream.WriteBoolean(inPrimaryKey_);
    }
}

void TORXColumn::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    // Asked before the first optional field, so the column must already belong to its list when it
    // is loaded.
    const std::int64_t version = RecordVersion();
    dataType_ = stream.ReadInt32();
    subType_ = stream.ReadInt32();
    length_ = stream.ReadInt32();
    dataSize_ = stream.ReadInt32();
    scale_ = stream.ReadInt32();
    collation_ = stream.ReadInt32();
    notNull_ = stream.ReadBoolean();
    if (version >= kFormatVersion204) {
        errorCode_ = stream.ReadInt32();
        errorMessage_ = stream.ReadString();
    } else {
        // Older records have no error fields, and a column object that is loaded again must not
        // keep those of its earlier content.
        errorCode_ = 0;
        errorMessage_.clear();
    }
    // The flags are switched without their setters' side effects on
    // ReadOnly: the stored ReadOnly flag was read with the base record.
    const bool readOnly = ReadOnly();
    // The version test stands first so that nothing is read for a version 100 record. Reading the
    // flag there would swallow the byte that belongs to identity.
    const bool generated = version > kFormatVersion100 && stream.ReadBoolean();
    if (generated) {
        SetGenerated(true);
        generateExpr_->ReadFromStream(stream);
    } else {
        SetGenerated(false);
    }
    identity_ = stream.ReadBoolean();
    identityByDefault_ = stream.ReadBoolean();
    identitySeed_ = stream.ReadInt32();
    identityIncrement_ = stream.ReadInt32();
    // The flag is switched before the text is read because the switch creates the expression that
    // does the reading.
    if (stream.ReadBoolean()) {
        SetComputed(true);
        computeExpr_->ReadFromStream(stream);
    } else {
        SetComputed(false);
    }
    if (stream.ReadBoolean()) {
        SetHasDefault(true);
        defaultExpr_->ReadFromStream(stream);
    } else {
        SetHasDefault(false);
    }
    blobCompression_ = stream.ReadInt32();
    origin_ = stream.ReadString();
    if (version >= kFormatVersion107) {
        inUniqueKey_ = stream.ReadBoolean();
        inPrimaryKey_ = stream.ReadBoolean();
    }
    TORXCatalogObject::SetReadOnly(readOnly);
}

void TORXColumn::Validate() {
    // The checks run from general to particular and the first failure raises, so just one problem
    // is reported at a time.
    TORXCatalogObject::Validate();
    if (dataType_ == dtNone) RaiseInvalidDataType();
    if (dataType_ == dtChar || dataType_ == dtBytes) {
        // Only character and byte columns have a length to check. The allowed range is 1 to
        // kMaxColumnLength, both ends included.
        if (length_ <= 0) RaiseSizeBelowMinimum();
        if (length_ > kMaxColumnLength) RaiseSizeAboveMaximum();
    }
    if (dataType_ == dtDecimal) {
        if (scale_ < 0) RaiseScaleBelowMinimum();
        if (scale_ > kMaxDecimalScale) RaiseScaleAboveMaximum();
    }
    // The level may run from 0 to kMaxBlobCompression for a LOB, while other types accept nothing
    // but 0. A column changed from LOB to another type must therefore have its level reset.
    if (dataType_ == dtLOB ? blobCompression_ < 0 || blobCompression_ > kMaxBlobCompression
                           : blobCompression_ != 0)
        RaiseInvalidCompression();
    if (identity_) {
        // An identity column draws its values from a sequence, so it has to be an integer and a
        // default has no place in it.
        if (dataType_ != dtInteger) RaiseInvalidIdentityType();
        if (hasDefault_) RaiseIdentityDefault();
    }
    if (generated_) {
        if (identity_) RaiseIdentityGenerated();
        if (hasDefault_) RaiseGeneratedDefault();
    }
}

void TORXColumn::Prepare() {
    const TORXColumns* columns = Columns();
    // A generated expression is prepared only when the column belongs to a table. Computed and
    // default expressions are prepared without one.
    if (generated_ && columns != nullptr && columns->Table() != nullptr) generateExpr_->Prepare();
    if (computed_) computeExpr_->Prepare();
    if (hasDefault_) defaultExpr_->Prepare();
}

void TORXColumn::Unprepare() {
    // The pointers are tested and not the flags, so this also works on a column that is only
    // partly set up. Each expression withdraws its own references through ExprAfterUnprepare.
    if (generateExpr_) generateExpr_->Unprepare();
    if (computeExpr_) computeExpr_->Unprepare();
    if (defaultExpr_) defaultExpr_->Unprepare();
}

void TORXColumn::CheckNotSystem() {
    // The row ID column's name is reserved whatever its letter case, and this holds even if the
    // object does not carry the System flag.
    if (SameTextNoCase(Name(), kRowIDColumnName)) RaiseSystemObject();
    TORXCatalogObject::CheckNotSystem();
}

// ---- errors -------------------------------------------------------------------------------------

void TORXColumn::Fail(const std::string& message) {
    // The single way out for the column's errors, so the text of each Raise method reaches the
    // base class in the same form.
    TORXCatalogObject::RaiseMetadataError(message, 0, 0);
}

void TORXColumn::RaiseInvalidDataType() {
    Fail(FormatEngineMessage("The data type %s is invalid", {DataTypeName(dataType_, subType_)}));
}

void TORXColumn::RaiseSizeBelowMinimum() {
    Fail(FormatEngineMessage("The size is below the minimum of %s", {"1"}));
}

void TORXColumn::RaiseSizeAboveMaximum() {
    Fail(FormatEngineMessage("The size is above the maximum of %s",
                             {IntegerToText(kMaxColumnLength)}));
}

void TORXColumn::RaiseScaleBelowMinimum() {
    Fail(FormatEngineMessage("The scale is below the minimum of %s", {"0"}));
}

void TORXColumn::RaiseScaleAboveMaximum() {
    Fail(FormatEngineMessage("The scale is above the maximum of %s",
                             {IntegerToText(kMaxDecimalScale)}));
}

void TORXColumn::RaiseInvalidIdentityType() {
    Fail(FormatEngineMessage("The data type %s is invalid for an identity column",
                             {DataTypeName(dataType_, subType_)}));
}

void TORXColumn::RaiseIdentityDefault() {
    Fail("Default expressions cannot be specified for identity columns");
}

void TORXColumn::RaiseRestartNotIdentity() {
    Fail("Only identity columns can have their sequence restarted");
}

void TORXColumn::RaiseInvalidCompression() {
    Fail(FormatEngineMessage("The compression %s is invalid", {IntegerToText(blobCompression_)}));
}

void TORXColumn::RaiseIdentityGenerated() {
    Fail("Identity columns cannot be also generated columns");
}

void TORXColumn::RaiseGeneratedDefault() {
    Fail("Default expressions cannot be specified for generated columns");
}

// ---- TORXColumns --------------------------------------------------------------------------------

TORXColumns::TORXColumns(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXColumns(configuration, catalog, true) {}

// The six lists refer to columns of this list and own none. They are made here because
// RebuildLayout and GetMemorySize use them without a null test.
TORXColumns::TORXColumns(TORXConfig* configuration, TORXCatalog* catalog, bool ownsItems)
    : TORXCatalogObjects(configuration, catalog, ownsItems),
      blobColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      notNullColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      generatedColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      identityColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      computedColumns_(std::make_unique<TORXSelectedColumns>(configuration)),
      defaultColumns_(std::make_unique<TORXSelectedColumns>(configuration)) {}

TORXColumns::~TORXColumns() {
    // The columns' expressions reach other columns of the list while they
    // are released; they go first, while the list is whole.
    Unprepare();
}

TORXTableDefinition* TORXColumns::Table() const {
    // Null when the list's Parent is not a table definition, for instance while the list stands
    // alone.
    return dynamic_cast<TORXTableDefinition*>(Parent());
}

void TORXColumns::RebuildLayout() {
    // Sizes come from the catalog stream: the sum saturates instead of
    // wrapping, and Validate of the owning table refuses such a row.
    std::int64_t rowSize = kRowHeaderSize;
    // The lists are emptied first, so a column that lost a property drops out and repeated calls
    // do not add it twice.
    for (TORXSelectedColumns* list : {blobColumns_.get(), notNullColumns_.get(),
                                      generatedColumns_.get(), identityColumns_.get(),
                                      computedColumns_.get(), defaultColumns_.get()})
        list->FreeItems();
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TORXColumn* column = Column(i);
        // With header size H, data sizes 4 and 8 and a computed column between them, the offsets
        // are H, H+5 and H+5, and the row size is H+14. The computed column gets an offset but
        // takes no room.
        column->SetRowOffset(static_cast<std::int32_t>(rowSize));
        if (column->DataType() == dtLOB) blobColumns_->AddReference(column);
        if (column->NotNull()) notNullColumns_->AddReference(column);
        if (column->Generated()) generatedColumns_->AddReference(column);
        if (column->Identity()) identityColumns_->AddReference(column);
        if (column->Computed()) computedColumns_->AddReference(column);
        // These lists are a snapshot. A setter on a column does not update them, so after a change
        // the layout has to be rebuilt before they or the offsets are used.
        if (column->HasDefault()) defaultColumns_->AddReference(column);
        if (!column->Computed())
            rowSize = std::min<std::int64_t>(rowSize + column->RowBytes(), INT32_MAX);
    }
    rowSize_ = static_cast<std::int32_t>(rowSize);
}

// Compares each column with each other one, and reads the reference lists, so the expressions must
// have been prepared. Existing entries are kept, which is why duplicates are removed at the end.
void TORXColumns::RebuildDependentColumns() {
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TORXColumn* column = Column(i);
        for (std::int32_t j = 0; j < count; ++j) {
            TORXColumn* other = Column(j);
            // Defaults are left out: a column whose default names another one does not have to
            // follow that column's later changes.
            if (j == i || !(other->Generated() || other->Computed())) continue;
            if (other->ReferencedColumns() != nullptr &&
                other->ReferencedColumns()->ContainsID(column->ID()))
                column->DependentColumns().AddReference(other);
        }
        // The list is looked up without creating it, so columns nobody depends on stay without
        // one.
        if (TORXSelectedColumns* dependents = column->DependentColumnsIfAny()) SortUnique(dependents);
    }
}

std::unique_ptr<TORXConfigObject> TORXColumns::CreateItem() {
    // New columns get the list's own catalog, so the IDs they draw come from the same counter as
    // those of their siblings.
    return std::make_unique<TORXColumn>(Root(), Catalog());
}

std::int32_t TORXColumns::GetMaxCount() const { return 2048; }

std::string TORXColumns::GetTypeName() const { return "column"; }

std::string TORXColumns::GetParentName() const {
    // A temporary view with a stored name answers that name in place of its own. Base tables and
    // lists without a table use the inherited answer.
    const TORXTableDefinition* table = Table();
    if (table != nullptr && !table->IsBaseTable() && Parent()->Temporary() &&
        !Parent()->StoredName().empty())
        return Parent()->StoredName();
    return TORXCatalogObjects::GetParentName();
}

std::int32_t TORXColumns::GetMemorySize() const {
    // Only the reference lists are added here, as the columns they name are not theirs to count.
    // The sum is capped instead of wrapping.
    std::int64_t size = TORXCatalogObjects::GetMemorySize();
    for (const TORXSelectedColumns* list :
         {blobColumns_.get(), notNullColumns_.get(), generatedColumns_.get(),
          identityColumns_.get(), computedColumns_.get(), defaultColumns_.get()})
        size += list->GetMemorySize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

const TORXSystemTableDef* TORXColumns::GetSystemTableDef() const { return &kTableColumnsTable; }

void TORXColumns::Clear() {
    // The columns' expressions let go of each other before any is freed.
    Unprepare();
    TORXCatalogObjects::Clear();
}

void TORXColumns::Assign(const TORXConfigObject& source) {
    TORXCatalogObjects::Assign(source);
    // A column copied before a later column it names (a computed column's
    // referenced column, a column's dependent computed column) found no such
    // ID in this list yet; once every column holds its ID the lists of
    // columns are copied again.
    const auto* other = dynamic_cast<const TORXColumns*>(&source);
    // The second pass pairs columns by position, so it runs only when both lists have the same
    // length. A list that does not own its items must not change them.
    if (other != nullptr && other != this && OwnsItems() && other->Count() == Count())
        for (std::int32_t i = 0; i < Count(); ++i) Column(i)->CopyColumnLists(*other->Column(i));
    RebuildLayout();
}

void TORXColumns::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObjects::LoadFromStream(stream);
    // The offsets and property lists are not taken from the stream but worked out again from the
    // columns just read.
    RebuildLayout();
}

void TORXColumns::Validate() {
    TORXCatalogObjects::Validate();
    // The columns are checked first, so the layout is built from sizes that have passed, and the
    // owning table then finds a current row size.
    RebuildLayout();
}

}  // namespace halvo
