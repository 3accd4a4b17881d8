// Views and derived tables: the query text, the tables, views and stored
// functions it uses (through which renames reach the text and drops are
// refused), the view record, and the two lists with their shared name space.
#include "orxconfig_view.h"

#include "orxconfig_catalog.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// The information tables of views.
constexpr TORXSystemColumnDef kViewsColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},       {"Description", dtLOB, stCLOB, 0, false},
    {"Attributes", dtLOB, stCLOB, 0, false},     {"Version", dtDecimal, 0, 0, false},
    {"Definition", dtLOB, stCLOB, 0, false},     {"Updateable", dtBoolean, 0, 0, false},
    {"WithCheck", dtBoolean, 0, 0, false}};
// Derived tables get four of the seven columns that kViewsColumns has. Attributes, Version and
// WithCheck are not among them.
constexpr TORXSystemColumnDef kTemporaryViewsColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Definition", dtLOB, stCLOB, 0, false},
    {"Updateable", dtBoolean, 0, 0, false}};
// One row stands for one column of a view. ViewName comes first because kViewColumnsIndexes refers
// to it as position 1.
constexpr TORXSystemColumnDef kViewColumnsColumns[] = {
    {"ViewName", dtChar, stVarChar, 40, true},  {"Name", dtChar, stVarChar, 40, true},
    {"Origin", dtChar, stVarChar, 120, true},   {"Type", dtChar, stVarChar, 30, true},
    {"Collation", dtChar, stVarChar, 40, true}, {"Length", dtInteger, 0, 0, false},
    {"Precision", dtInteger, 0, 0, false},      {"Scale", dtInteger, 0, 0, false},
    {"OrdinalPos", dtInteger, 0, 0, false}};
constexpr TORXSystemColumnDef kViewPrivilegesColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Privilege", dtChar, stVarChar, 15, true},
    {"GrantedTo", dtChar, stVarChar, 40, true},
    {"GrantedBy", dtChar, stVarChar, 40, true}};
// Each index entry pairs a column name with that column's position in its column array, counted
// from 1. In kViewPrivilegesIndexes, GrantedTo carries 3 because it follows Name and Privilege in
// kViewPrivilegesColumns. Inserting or moving a column therefore means changing the number here as
// well.
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};
constexpr TORXSystemIndexDef kViewColumnsIndexes[] = {{"ViewName", 1}, {"Name", 2}};
constexpr TORXSystemIndexDef kViewPrivilegesIndexes[] = {{"Name", 1}, {"GrantedTo", 3}};
// kNameIndex can serve both this table and TemporaryViews because Name is the first column in both
// arrays.
constexpr TORXSystemTableDef kViewsTable{"Views", kViewsColumns, kNameIndex};
constexpr TORXSystemTableDef kTemporaryViewsTable{"TemporaryViews", kTemporaryViewsColumns,
                                                  kNameIndex};
constexpr TORXSystemTableDef kViewColumnsTable{"ViewColumns", kViewColumnsColumns,
                                               kViewColumnsIndexes};
constexpr TORXSystemTableDef kViewPrivilegesTable{"ViewPrivileges", kViewPrivilegesColumns,
                                                  kViewPrivilegesIndexes};

// The select list of a query node.
constexpr std::int32_t kQuerySelectList = 2;

// What a query text may contain: a catalog statement's qualifiers and query
// expressions, aggregates and "*".
constexpr TORXParseFlags kQueryFlags = pfCatalogStatement | pfAggregates | pfColumnWildcard;

}  // namespace

// ---- TORXCatalogQuery -----------------------------------------------------------------------------

std::string TORXCatalogQuery::GetObjectTypeName() const { return "query"; }

// Parses the source text as a statement and accepts only a query at the root. A null root is
// handed back as it is. Any other statement raises a compile error that quotes its first word:
// with the text "DELETE FROM T" and Position 1, start is 0 and end stops at the blank at 6, giving
// "Expected SELECT but instead found DELETE".
TORXExprToken* TORXCatalogQuery::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    TORXExprToken* root = parser.ParseStatement(kQueryFlags);
    if (root != nullptr && root->Kind != tkQuery) {
        // Any other statement is refused at its first word.
        const std::int32_t line = root->Line;
        const std::int32_t column = root->Column;
        const std::string& text = GetSourceText();
        // Positions count from 1.
        std::size_t start = static_cast<std::size_t>(root->Position > 0 ? root->Position - 1 : 0);
        // substr throws when its start lies beyond the end of the string, so a position past the
        // text is pulled back and yields an empty word.
        if (start > text.size()) start = text.size();
        std::size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
               text[end] != '\n')
            ++end;
        // The tree has no other owner on this path, so the guard takes it and releases it when the
        // compile error is thrown. Line and column were copied out of the root beforehand.
        TORXTokenTree discard(root);
        RaiseCompileError(FormatEngineMessage("Expected %s but instead found %s",
                                              {"SELECT", text.substr(start, end - start)}),
                          line, column);
    }
    return root;
}

// ---- TORXViewDefinition ---------------------------------------------------------------------------

TORXViewDefinition::TORXViewDefinition(TORXView* view) : TORXCatalogQuery(view), view_(view) {}

std::string TORXViewDefinition::GetObjectTypeName() const { return "view"; }

// The tokens of a derived table are not this object's to release. This goes with TORXView::Prepare
// and Unprepare, which neither parse nor unprepare the definition of a temporary view.
bool TORXViewDefinition::OwnsTokens() const { return !view_->Temporary(); }

// Records a table or view named in the query in the view's UsedTables, where renames, ID changes
// and dependency checks look it up. A name whose catalog, schema or table cannot be found is
// passed over without an error here. A table named twice is added twice; SortReferences removes
// the repeat later.
void TORXViewDefinition::TableReferenced(TORXExprToken* node) {
    if (node == nullptr || view_->Temporary()) return;
    // A derived table (a query in FROM) is no stored object.
    if (node->Kind != tkTableReference) return;
    TORXCatalog* catalog = GetNodeCatalog(node);
    if (catalog == nullptr) return;
    TORXSchema* schema = catalog->GetTokenSchema(node, false);
    if (schema == nullptr) return;
    // The lookup covers tables and views alike, so a view built on another view records that view
    // too.
    TORXTableDefinition* table = catalog->FindTableOrView(*schema, node->Name, false, false, nullptr);
    if (table != nullptr) view_->UsedTables().AddReference(&table->TableObject());
}

// Records user functions only; calls with any other code have no stored object to follow. Unlike
// tables, functions are looked up only in the default schema of the definition's own catalog.
void TORXViewDefinition::FunctionReferenced(TORXExprToken* node) {
    if (node == nullptr || view_->Temporary() || node->Code != fnUserFunction) return;
    TORXCatalog* catalog = Catalog();
    if (catalog == nullptr || catalog->DefaultSchema() == nullptr) return;
    TORXConfigObjects& functions = catalog->DefaultSchema()->Functions();
    // An ordinal within 0 to Count - 1 picks the function directly. A negative or too large
    // ordinal falls back to the name.
    TORXConfigObject* function =
        node->Ordinal >= 0 && node->Ordinal < functions.Count()
            ? functions.Item(node->Ordinal)
            : functions.FindByName(node->Name, true);
    view_->UsedFunctions().AddReference(function);
}

// Completes a prepared query in a fixed order: the references are reduced to one per object, the
// stored columns are compared with the query and redefined if they differ, and only then are the
// view's columns numbered. Numbering comes last because DefineColumns replaces the columns. For a
// temporary view TORXView::Prepare calls this directly, without a parse.
void TORXViewDefinition::AfterPrepare() {
    view_->SortReferences();
    TORXCatalog* catalog = Catalog();
    const TORXExprToken* query = Root();
    if (catalog == nullptr || query == nullptr || query->Kind != tkQuery) return;
    std::int32_t position = -1;
    const bool sensitive = catalog->CanQueryBeSensitive(query, position);
    if (!view_->ColumnsFitQuery(sensitive)) {
        // A change beneath the view (a column added under SELECT *) is
        // followed in this session's catalog without marking it modified.
        const bool modified = catalog->Modified();
        // DefineColumns marks the view modified whenever the updateable flag changes, so the
        // catalog's flag is saved before the call and put back after it.
        view_->DefineColumns();
        catalog->SetModified(modified);
    }
    std::int32_t counter = 0;
    catalog->NumberViewColumns(*view_, counter);
}

// The references describe the parsed query only, so they go with it; the next parse collects them
// again.
void TORXViewDefinition::AfterUnprepare() { view_->ClearReferences(); }

// ---- TORXView -------------------------------------------------------------------------------------

TORXView::TORXView(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXVirtualTable(configuration, catalog),
      definition_(std::make_unique<TORXViewDefinition>(this)),
      usedTables_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      usedFunctions_(std::make_unique<TORXSelectedConfigObjects>(configuration)) {
    definition_->SetCatalog(catalog);
    usedTables_->SetParent(this);
    usedFunctions_->SetParent(this);
}

// The definition goes first because its AfterUnprepare reaches both reference lists through
// ClearReferences, so they must outlive it.
TORXView::~TORXView() {
    definition_.reset();
    usedFunctions_.reset();
    usedTables_.reset();
}

// Setting the value already held does nothing, so it does not mark the view modified. SetWithCheck
// follows the same rule.
void TORXView::SetUpdateable(bool on) {
    if (updateable_ == on) return;
    updateable_ = on;
    SetModified(true);
}

void TORXView::SetWithCheck(bool on) {
    if (withCheck_ == on) return;
    withCheck_ = on;
    SetModified(true);
}

// Sorting comes first so that equal IDs stand next to each other when duplicates are removed: 7,
// 3, 7 becomes 3, 7, 7 and then 3, 7.
void TORXView::SortReferences() {
    for (TORXSelectedConfigObjects* list : {usedTables_.get(), usedFunctions_.get()}) {
        list->SortByID();
        list->RemoveDuplicateIDs();
    }
}

void TORXView::ClearReferences() {
    usedTables_->Clear();
    usedFunctions_->Clear();
}

// Builds the view's columns anew from the prepared query. Without a catalog or a parsed query it
// returns before clearing, so the stored columns survive. Old columns and indexes must go first,
// since the new set replaces them. Whether the query can be sensitive selects the way the columns
// are defined and also becomes the updateable flag.
void TORXView::DefineColumns() {
    TORXCatalog* catalog = Catalog();
    const TORXExprToken* query = definition_->Root();
    if (catalog == nullptr || query == nullptr) return;
    Columns().Clear();
    Indexes().Clear();
    std::int32_t position = -1;
    if (catalog->CanQueryBeSensitive(query, position)) {
        catalog->DefineSensitiveResultColumns(query, *this);
        SetUpdateable(true);
    } else {
        catalog->DefineResultTable(query, *this, true, false);
        SetUpdateable(false);
    }
}

// Tells whether the stored columns still match the query, so that AfterPrepare redefines them only
// when needed. The updateable flag, the number of visible columns and each visible column's name,
// type, subtype, length, scale and collation must agree. Names are compared without regard to
// case. A query without a select list never fits.
bool TORXView::ColumnsFitQuery(bool sensitive) {
    if (updateable_ != sensitive) return false;
    const TORXExprToken* query = definition_->Root();
    const TORXExprToken* list =
        query != nullptr && query->Count() > kQuerySelectList ? query->Item(kQuerySelectList) : nullptr;
    if (list == nullptr) return false;
    TORXColumns& columns = Columns();
    std::int32_t visibleItems = 0;
    for (std::int32_t k = 0; k < list->Count(); ++k)
        if (list->Item(k) != nullptr && !list->Item(k)->Hidden) ++visibleItems;
    std::int32_t visibleColumns = 0;
    for (std::int32_t i = 0; i < columns.Count(); ++i)
        if (!columns.Column(i)->Hidden()) ++visibleColumns;
    if (visibleItems != visibleColumns) return false;
    std::int32_t checked = 0;
    // Select item k is compared with column k + 1, so column 0 is never compared. Hidden items are
    // skipped but still take up a position: for items a, hidden b, c, the comparisons are a with
    // column 1 and c with column 3. The loop ends once all visible items have been checked.
    for (std::int32_t k = 0; k < list->Count() && checked < visibleItems; ++k) {
        const TORXExprToken* item = list->Item(k);
        if (item == nullptr || item->Hidden) continue;
        ++checked;
        // Equal visible counts do not guarantee that this position exists, because hidden items
        // shift it, so the bound is tested before the column is read.
        if (k + 1 >= columns.Count()) return false;
        const TORXColumn& column = *columns.Column(k + 1);
        if (!SameTextNoCase(column.Name(), item->Alias) || column.DataType() != item->DataType ||
            column.SubType() != item->SubType || column.Length() != item->Length ||
            column.Scale() != item->Scale || column.Collation() != item->Collation)
            return false;
    }
    return true;
}

std::string TORXView::GetTypeName() const { return Temporary() ? "derived table" : "view"; }

// Adds this view to the dependents of a table, view or function that its query uses. Prepare must
// run first, because the reference lists are filled only while the text is parsed. The object's
// type decides which list is searched, so a function's ID is never matched against a table's.
void TORXView::RegisterAsDependentOf(TORXConfigObject& object) {
    TORXVirtualTable::RegisterAsDependentOf(object);
    Prepare();
    const bool table = dynamic_cast<TORXVirtualTable*>(&object) != nullptr;
    const bool function = dynamic_cast<TORXFunction*>(&object) != nullptr;
    if ((table && usedTables_->FindByID(object.ID()) != nullptr) ||
        (function && usedFunctions_->FindByID(object.ID()) != nullptr))
        object.GetDependents().AddReference(this);
}

// Only the reference lists hold IDs; the query text names its objects, so it needs no change and
// the view is not marked modified.
void TORXView::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    TORXVirtualTable::UpdateReferencedID(object, newID);
    if (dynamic_cast<TORXVirtualTable*>(&object) != nullptr)
        usedTables_->UpdateReferencedID(object, newID);
    else if (dynamic_cast<TORXFunction*>(&object) != nullptr)
        usedFunctions_->UpdateReferencedID(object, newID);
}

// Carries a rename into the query text. Prepare fills the lists that show whether the object is
// used at all. The text is searched for object.Name(), so the call has to come while the object
// still bears its old name. The view is marked modified only if its query uses the object.
void TORXView::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    TORXVirtualTable::UpdateReferencedName(object, newName);
    Prepare();
    bool rewritten = false;
    if (dynamic_cast<TORXVirtualTable*>(&object) != nullptr &&
        usedTables_->FindByID(object.ID()) != nullptr) {
        definition_->RenameObject(tkTableReference, object.Name(), newName);
        rewritten = true;
    } else if (dynamic_cast<TORXFunction*>(&object) != nullptr &&
               usedFunctions_->FindByID(object.ID()) != nullptr) {
        definition_->RenameObject(tkFunctionCall, object.Name(), newName);
        rewritten = true;
    }
    if (rewritten) SetModified(true);
}

std::int32_t TORXView::GetMemorySize() const {
    return TORXVirtualTable::GetMemorySize() + definition_->GetMemorySize() +
           usedTables_->GetMemorySize() + usedFunctions_->GetMemorySize();
}

// The reference lists are not copied, as they are derived from the text when this view is
// prepared. The flags are set directly, without the setters' change marking. A source that is not
// a view contributes only the base part.
void TORXView::Assign(const TORXConfigObject& source) {
    TORXVirtualTable::Assign(source);
    const auto* other = dynamic_cast<const TORXView*>(&source);
    if (other == nullptr) return;
    definition_->Assign(*other->definition_);
    withCheck_ = other->withCheck_;
    updateable_ = other->updateable_;
}

// The reference lists are left out of the comparison because they follow from the query text.
bool TORXView::IsEqual(const TORXConfigObject& other) const {
    const auto* view = dynamic_cast<const TORXView*>(&other);
    return view != nullptr && TORXVirtualTable::IsEqual(other) && withCheck_ == view->withCheck_ &&
           updateable_ == view->updateable_ && definition_->SameExpr(*view->definition_);
}

// The order here is the record format: base record, query text, WithCheck, Updateable.
// LoadFromStream must read in exactly this order, as the flags carry no tags to tell them apart.
void TORXView::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXVirtualTable::SaveToStream(stream, structureOnly);
    definition_->WriteToStream(stream);
    stream.WriteBoolean(withCheck_);
    stream.WriteBoolean(updateable_);
}

void TORXView::LoadFromStream(TORXMemoryStream& stream) {
    TORXVirtualTable::LoadFromStream(stream);
    definition_->ReadFromStream(stream);
    // Assigned directly instead of through the setters, so that reading a record does not itself
    // mark the view modified.
    withCheck_ = stream.ReadBoolean();
    updateable_ = stream.ReadBoolean();
}

// A temporary view works on tokens it does not own, so only the finishing step runs. A stored view
// with an empty text has nothing to parse and stops after the base step. Otherwise the text is
// prepared once, and later calls only renumber the columns of an updateable view.
void TORXView::Prepare() {
    if (Temporary()) {
        definition_->AfterPrepare();
        return;
    }
    TORXVirtualTable::Prepare();
    if (definition_->GetSourceText().empty()) return;
    if (!definition_->Prepared()) {
        definition_->Prepare();
        definition_->ReleaseReferences();
        return;
    }
    // The numbers of computed columns are not stored with the view: columns
    // read again from the catalog file (a reload merges in new column
    // objects) take them again from the prepared query.
    if (updateable_ && Catalog() != nullptr) {
        // Numbering starts from 0 as in AfterPrepare, so that reloaded columns are counted from
        // the same start.
        std::int32_t counter = 0;
        Catalog()->NumberViewColumns(*this, counter);
    }
}

// Mirrors Prepare: a derived table's definition was not parsed from here, so it is left alone.
void TORXView::Unprepare() {
    if (Temporary()) return;
    TORXVirtualTable::Unprepare();
    definition_->Unprepare();
}

TORXPrivilegeSet TORXView::AllPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkInsert) | PrivilegeBit(pkUpdate) |
           PrivilegeBit(pkDelete);
}

// Defined through AllPrivilegeKinds, so a kind added there applies here as well.
TORXPrivilegeSet TORXView::PublicPrivilegeKinds() const { return AllPrivilegeKinds(); }

// ---- TORXViews ------------------------------------------------------------------------------------

TORXViews::TORXViews(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObjects(configuration, catalog) {}

// Yields null when the list has no parent or its parent is not a schema. The methods below test
// for this and then skip the checks and updates that concern the schema.
TORXSchema* TORXViews::Schema() const { return dynamic_cast<TORXSchema*>(Parent()); }

std::unique_ptr<TORXConfigObject> TORXViews::CreateItem() {
    return std::make_unique<TORXView>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXViews::CreateItemForOwner(TORXUser* owner) {
    auto view = std::make_unique<TORXView>(Root(), Catalog());
    view->CreateOwned(owner);
    return view;
}

TORXConfigObject* TORXViews::Insert(std::int32_t position,
                                    std::unique_ptr<TORXConfigObject>&& item) {
    // Counting before the list takes the view: a failure leaves the caller
    // owning it and the schema as it was.
    if (TORXSchema* schema = Schema()) {
        // The limit applies to the schema's combined list, so base tables use up room for views as
        // well.
        TORXSelectedConfigObjects& all = schema->TablesAndViews();
        if (all.Count() + 1 >= all.GetMaxCount()) all.RaiseMaximumReached();
    }
    return TORXPrivilegedCatalogObjects::Insert(position, std::move(item));
}

// Views and base tables share one name space, so after the list's own check the name is compared,
// ignoring case, with every base table of the schema. The flag makes a nested call on this list
// return at once, which keeps the check from running in a circle.
void TORXViews::CheckUniqueName(const TORXConfigObject& item) {
    if (checkingNames_) return;
    checkingNames_ = true;
    try {
        TORXPrivilegedCatalogObjects::CheckUniqueName(item);
        if (TORXSchema* schema = Schema()) {
            TORXConfigObjects& tables = schema->BaseTables();
            for (std::int32_t i = 0; i < tables.Count(); ++i)
                if (tables.Item(i) != &item && SameTextNoCase(tables.Item(i)->GetName(), item.GetName()))
                    RaiseAlreadyExists(*tables.Item(i));
        }
    } catch (...) {
        // The flag must be cleared on failure too; left set, it would make every later name check
        // on this list pass unexamined.
        checkingNames_ = false;
        throw;
    }
    checkingNames_ = false;
}

// The schema's combined list of tables and views is derived from this one, so it is rebuilt after
// each change here.
void TORXViews::ItemsChanged() {
    TORXPrivilegedCatalogObjects::ItemsChanged();
    if (TORXSchema* schema = Schema()) schema->RebuildTablesAndViews();
}

std::string TORXViews::GetTypeName() const { return "view"; }

const TORXSystemTableDef* TORXViews::GetSystemTableDef() const { return &kViewsTable; }

// ---- TORXTemporaryViews ---------------------------------------------------------------------------

TORXTemporaryViews::TORXTemporaryViews(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObjects(configuration, catalog) {}

TORXSchema* TORXTemporaryViews::Schema() const { return dynamic_cast<TORXSchema*>(Parent()); }

std::unique_ptr<TORXConfigObject> TORXTemporaryViews::CreateItem() {
    return std::make_unique<TORXView>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXTemporaryViews::CreateItemForOwner(
    TORXUser* owner) {
    auto view = std::make_unique<TORXView>(Root(), Catalog());
    view->CreateOwned(owner);
    return view;
}

// Deliberately empty: adding or removing a derived table does not count as a change through this
// list.
void TORXTemporaryViews::SetModified(bool) {}

// A derived table's name must differ, ignoring case, from those of its own list and of the
// schema's base tables, temporary tables and views. The item itself is skipped by address, so one
// already in a list does not clash with itself.
void TORXTemporaryViews::CheckUniqueName(const TORXConfigObject& item) {
    TORXPrivilegedCatalogObjects::CheckUniqueName(item);
    TORXSchema* schema = Schema();
    if (schema == nullptr) return;
    for (TORXConfigObjects* list : {static_cast<TORXConfigObjects*>(&schema->BaseTables()),
                                    static_cast<TORXConfigObjects*>(&schema->TemporaryTableList()),
                                    static_cast<TORXConfigObjects*>(&schema->Views())})
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (list->Item(i) != &item && SameTextNoCase(list->Item(i)->GetName(), item.GetName()))
                RaiseAlreadyExists(*list->Item(i));
}

// Returns the base name if it is free, otherwise the base name with the first free number from 1
// upwards: if "Q" and "Q1" are taken, the result is "Q2". The lists searched are the ones
// CheckUniqueName compares against, so a name found free here passes that check as long as the
// lists do not change in between.
std::string TORXTemporaryViews::MakeFreeName(const std::string& baseName) {
    TORXSchema* schema = Schema();
    auto taken = [&](const std::string& name) {
        if (FindByName(name, false) != nullptr) return true;
        // Without a schema only this list can hold a clash.
        if (schema == nullptr) return false;
        return schema->BaseTables().FindByName(name, false) != nullptr ||
               schema->TemporaryTableList().FindByName(name, false) != nullptr ||
               schema->Views().FindByName(name, false) != nullptr;
    };
    if (!taken(baseName)) return baseName;
    for (std::int32_t suffix = 1;; ++suffix) {
        std::string candidate = baseName + IntegerToText(suffix);
        if (suffix == 2147483646 || !taken(candidate)) return candidate;
    }
}

// The message shows the stored name and falls back to GetName when that is empty. The type word
// comes from the clashing item, so a clash with a stored view reads "view" and one with a derived
// table reads "derived table".
void TORXTemporaryViews::RaiseAlreadyExists(const TORXConfigObject& item) {
    const std::string& name = item.StoredName().empty() ? item.GetName() : item.StoredName();
    throw EORXException(errc::AlreadyExists, FormatEngineMessage("The %s %s already exists",
                                                                 {item.GetTypeName(), name}));
}

std::string TORXTemporaryViews::GetTypeName() const { return "derived table"; }

const TORXSystemTableDef* TORXTemporaryViews::GetSystemTableDef() const {
    return &kTemporaryViewsTable;
}

const TORXSystemTableDef* TORXViewColumns::GetSystemTableDef() const { return &kViewColumnsTable; }

const TORXSystemTableDef* TORXViewPrivileges::GetSystemTableDef() const {
    return &kViewPrivilegesTable;
}

}  // namespace halvo
