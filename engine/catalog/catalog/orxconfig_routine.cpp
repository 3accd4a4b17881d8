// Stored procedures and functions and their parameters: the setters, the
// records, filling a routine from its parsed CREATE statement, external
// routines through their module, the routines a text calls and the shared
// name space of a schema's procedures and functions.
#include "orxconfig_routine.h"

#include <tuple>

#include "orxconfig_catalog.h"
#include "orxconfig_lockable.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxconfig_systables.h"
#include "orxconsts.h"
#include "orxexpr.h"
#include "orxparam.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Items of a routine node of CREATE or ALTER PROCEDURE or FUNCTION.
constexpr std::int32_t kRoutineParamsItem = 0;
// Items 1 and 3 of the routine node are not read by the loading methods below, which look only at
// 0, 2 and 4.
constexpr std::int32_t kRoutineResultItem = 2;
constexpr std::int32_t kRoutineModuleItem = 4;
// The description item of a parameter node (its first item is the data type,
// whose attributes the validated node carries itself).
constexpr std::int32_t kParamDescriptionItem = 1;

// Gives null when the node has fewer items than asked for, so an optional clause that was not
// written reads as absent. The item found may itself be null, which is why callers test the result
// either way.
const TORXExprToken* ItemOf(const TORXExprToken& node, std::int32_t index) {
    return index < node.Count() ? node.Item(index) : nullptr;
}

}  // namespace

// Maps a parameter node's code to the stored mode; an unlisted code becomes pmNone.
// DescribeParameter goes the other way but has no code for pmNone, so such a parameter comes back
// as an input parameter.
std::int32_t ParamModeOfCode(std::int32_t code) {
    switch (code) {
    case clInParameter: return pmIn;
    case clOutParameter: return pmOut;
    case clInOutParameter: return pmInOut;
    default: return pmNone;
    }
}

// ---- TORXRoutineParam -------------------------------------------------------------------------

TORXRoutineParam::TORXRoutineParam(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

// Like the other setters here, returns early on an unchanged value, so that storing the same value
// again does not mark the parameter modified.
void TORXRoutineParam::SetMode(std::int32_t mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    SetModified(true);
}

// The whole set of type fields goes to ApplyDataType, because a new type also affects the subtype,
// collation, scale and sizes that belonged to the old one. There is no setter for dataSize_; it
// changes only through these Apply functions, Reset, Assign and loading.
void TORXRoutineParam::SetDataType(std::int32_t type) {
    if (type == dataType_) return;
    ApplyDataType(type, dataType_, subType_, collation_, scale_, dataSize_, length_);
    SetModified(true);
}

void TORXRoutineParam::SetSubType(std::int32_t subType) {
    if (subType == subType_) return;
    ApplySubType(dataType_, subType, subType_, collation_, dataSize_, length_);
    SetModified(true);
}

// The length is judged against the data type and subtype already stored, so both must be set
// before it. dataSize_ is passed along to be kept in step with length_.
void TORXRoutineParam::SetLength(std::int32_t length) {
    if (length == length_) return;
    ApplyLength(dataType_, subType_, length, false, dataSize_, length_);
    SetModified(true);
}

void TORXRoutineParam::SetScale(std::int32_t scale) {
    if (scale == scale_) return;
    ApplyScale(dataType_, scale, scale_);
    SetModified(true);
}

void TORXRoutineParam::SetCollation(std::int32_t collation) {
    if (collation == collation_) return;
    ApplyCollation(dataType_, subType_, collation, collation_);
    SetModified(true);
}

// The order matters: the subtype is applied against the stored data type, the length and collation
// against both, and the scale against the data type. Setting the length before the type, for
// instance, would have it worked out for the previous type.
void TORXRoutineParam::SetTypeFrom(const TORXExprToken& node) {
    SetDataType(node.DataType);
    SetSubType(node.SubType);
    SetLength(node.Length);
    SetScale(node.Scale);
    SetCollation(node.Collation);
}

// Returns the parameter to the empty state in which every number is 0 and the name is blank, which
// is how a routine without a result is stored. The old state is examined before it is wiped, so
// resetting an already empty parameter does not count as a change.
void TORXRoutineParam::Reset() {
    const bool changed = mode_ != 0 || dataType_ != 0 || subType_ != 0 || length_ != 0 ||
                         dataSize_ != 0 || scale_ != 0 || collation_ != 0 || !Name().empty();
    mode_ = dataType_ = subType_ = length_ = dataSize_ = scale_ = collation_ = 0;
    StoreName(std::string());
    if (changed) SetModified(true);
}

std::string TORXRoutineParam::GetTypeName() const { return "routine parameter"; }

// The base part is copied for any source, the parameter fields only when the source really is a
// routine parameter. Values are taken over as they are, without the Apply functions, since they
// were already worked out together in the source.
void TORXRoutineParam::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXRoutineParam*>(&source);
    if (other == nullptr) return;
    mode_ = other->mode_;
    dataType_ = other->dataType_;
    subType_ = other->subType_;
    length_ = other->length_;
    dataSize_ = other->dataSize_;
    scale_ = other->scale_;
    collation_ = other->collation_;
}

bool TORXRoutineParam::IsEqual(const TORXConfigObject& other) const {
    const auto* param = dynamic_cast<const TORXRoutineParam*>(&other);
    return param != nullptr &&
           std::tie(mode_, dataType_, subType_, length_, dataSize_, scale_, collation_) ==
               std::tie(param->mode_, param->dataType_, param->subType_, param->length_,
                        param->dataSize_, param->scale_, param->collation_);
}

// Seven Int32 values follow the base record, 28 bytes in all, in the order LoadFromStream reads
// them. Changing the order or adding a field on one side only would shift everything that comes
// after it in the stream.
void TORXRoutineParam::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    for (std::int32_t field : {mode_, dataType_, subType_, length_, dataSize_, scale_, collation_})
        stream.WriteInt32(field);
}

// Fills the fields directly instead of through the setters, so a stored data size is restored
// rather than derived again and this code does not mark the parameter modified.
void TORXRoutineParam::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    for (std::int32_t* field :
         {&mode_, &dataType_, &subType_, &length_, &dataSize_, &scale_, &collation_})
        *field = stream.ReadInt32();
}

TORXRoutineParams::TORXRoutineParams(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

std::unique_ptr<TORXConfigObject> TORXRoutineParams::CreateItem() {
    return std::make_unique<TORXRoutineParam>(Root(), Catalog());
}

std::string TORXRoutineParams::GetTypeName() const { return "routine parameter"; }

// ---- TORXRoutine ----------------------------------------------------------------------------------

TORXRoutine::TORXRoutine(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedSchemaObject(configuration, catalog),
      params_(std::make_unique<TORXRoutineParams>(configuration, catalog)),
      result_(std::make_unique<TORXRoutineParam>(configuration, catalog)),
      referencedFunctions_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      referencedProcedures_(std::make_unique<TORXSelectedConfigObjects>(configuration)) {
    // The owned parts get the routine as their parent here; the body is still missing at this
    // point and comes with InitBody.
    params_->SetParent(this);
    result_->SetParent(this);
    referencedFunctions_->SetParent(this);
    referencedProcedures_->SetParent(this);
    // A new routine starts with the current version as its definition version; SetModified renews
    // it and LoadFromStream may replace it with an older one.
    definitionVersion_ = GetVersion();
}

// Has to be called from the constructors of the derived classes: CreateBody is virtual, and while
// the TORXRoutine constructor runs, the override of TORXProcedure or TORXFunction is not yet in
// effect. The methods below use body_ without a null test, so a new derived class must make this
// call too.
void TORXRoutine::InitBody() {
    body_ = CreateBody();
    body_->SetCatalog(Catalog());
}

TORXRoutine::~TORXRoutine() {
    // Closing comes first, while the routine's members still exist. The exception has to stop here
    // because one that leaves a destructor ends the program.
    try {
        CloseExternal();
    } catch (...) {
        // A failing close while the routine goes away has nobody to report to.
    }
    referencedProcedures_.reset();
    referencedFunctions_.reset();
    result_.reset();
    params_.reset();
    body_.reset();
}

void TORXRoutine::SetImplementation(std::int32_t implementation) {
    if (implementation_ == implementation) return;
    implementation_ = implementation;
    SetModified(true);
}

void TORXRoutine::SetLockNumber(std::int32_t lockNumber) {
    if (lockNumber_ == lockNumber) return;
    lockNumber_ = lockNumber;
    SetModified(true);
}

// Looks the module up by name on first use and keeps the pointer. The name is the lasting
// reference; the pointer is only a cache that ClearDependents, Assign and loading a different name
// reset.
TORXModule* TORXRoutine::GetModule() {
    if (module_ == nullptr)
        module_ = static_cast<TORXModule*>(Root()->Modules().FindByName(moduleName_, true));
    return module_;
}

// Null only drops the cached pointer and keeps the module name, so the next GetModule searches
// again. A module whose name differs from the stored one at most in case is bound without marking
// the routine modified.
void TORXRoutine::SetModule(TORXModule* module) {
    module_ = module;
    if (module == nullptr || SameTextNoCase(module->Name(), moduleName_)) return;
    moduleName_ = module->Name();
    SetModified(true);
}

// Rebuilds the list from the statement: the old parameters go first, so a statement without a
// parameter list leaves none. Parameters keep the order of their nodes, and that order gives the
// position DescribeParameter is asked for; empty nodes are skipped and take up no position.
void TORXRoutine::LoadParamsFromStatement(const TORXExprToken& routine) {
    params_->Clear();
    const TORXExprToken* list = ItemOf(routine, kRoutineParamsItem);
    if (list == nullptr) return;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* node = list->Item(i);
        if (node == nullptr) continue;
        auto param = std::make_unique<TORXRoutineParam>(Root(), Catalog());
        param->SetMode(ParamModeOfCode(node->Code));
        param->SetName(node->Name);
        param->SetTypeFrom(*node);
        if (const TORXExprToken* description = ItemOf(*node, kParamDescriptionItem))
            param->SetDescription(description->Text);
        params_->Add(std::move(param));
    }
}

// The result type sits two levels down, as the first item of the result clause. When either level
// is missing, the result parameter is emptied rather than deleted, so result_ can be used without
// a null test.
void TORXRoutine::LoadResultFromStatement(const TORXExprToken& routine) {
    const TORXExprToken* clause = ItemOf(routine, kRoutineResultItem);
    const TORXExprToken* result = clause != nullptr ? ItemOf(*clause, 0) : nullptr;
    if (result == nullptr) {
        result_->Reset();
        return;
    }
    result_->SetMode(pmResult);
    result_->SetName("Result");
    result_->SetTypeFrom(*result);
}

// A module clause decides the kind of routine: without one the body is SQL text, with one the
// routine is external. The type check comes after the module is bound, so the routine's fields
// have already changed if it throws.
void TORXRoutine::LoadImplementationFromStatement(const TORXExprToken& routine) {
    const TORXExprToken* module = ItemOf(routine, kRoutineModuleItem);
    if (module == nullptr) {
        SetImplementation(riSqlText);
        return;
    }
    SetImplementation(riExternal);
    SetModule(static_cast<TORXModule*>(Root()->Modules().FindByName(module->Name, true)));
    GetModule()->CheckModuleType(mtExternalRoutines);
}

// Does nothing for an SQL routine or when an instance is already open, so repeated calls do not
// load the module again. Each successful open holds one Load, which CloseExternal gives back with
// Unload.
void TORXRoutine::OpenExternal() {
    if (implementation_ != riExternal || moduleInstance_) return;
    TORXModule* module = GetModule();
    module->Load(mtExternalRoutines);
    try {
        moduleInstance_ = module->OpenInstance();
    } catch (...) {
        // No instance exists after a failed open, so CloseExternal would return early and never
        // give back the Load made above; it has to be undone here.
        module->Unload();
        throw;
    }
}

// Counterpart of OpenExternal. The module is unloaded whether or not closing the instance
// succeeds; an error is passed on only after the Unload, so the load and unload calls stay paired.
void TORXRoutine::CloseExternal() {
    if (implementation_ != riExternal || !moduleInstance_) return;
    TORXModule* module = GetModule();
    try {
        module->CloseInstance(moduleInstance_);
    } catch (...) {
        module->Unload();
        throw;
    }
    module->Unload();
}

// Opens the module on the first call and leaves the instance open for later ones, until
// CloseExternal or the destructor. Call it only for an external routine, because OpenExternal
// creates no instance for other kinds. The module finds its function by the routine's name.
void TORXRoutine::CallExternal(TORXParamValues& params) {
    if (!moduleInstance_) OpenExternal();
    GetModule()->CallRoutine(*moduleInstance_, Name(), params);
}

// Brings both lists into ID order and reduces repeated entries to one, so a function called three
// times in a body counts as a single reference.
void TORXRoutine::SortReferences() {
    for (TORXSelectedConfigObjects* list : {referencedFunctions_.get(), referencedProcedures_.get()}) {
        list->SortByID();
        list->RemoveDuplicateIDs();
    }
}

void TORXRoutine::ClearReferences() {
    referencedFunctions_->Clear();
    referencedProcedures_->Clear();
}

// Null when there is no catalog or it has no default schema; the Note methods then record nothing.
// References are therefore resolved in the default schema only.
TORXConfigObjects* TORXRoutine::DefaultRoutines(bool functions) const {
    if (Catalog() == nullptr || Catalog()->DefaultSchema() == nullptr) return nullptr;
    TORXSchema& schema = *Catalog()->DefaultSchema();
    if (functions) return &schema.Functions();
    return &schema.Procedures();
}

// Nodes of built-in functions are ignored. A call to the routine itself is not recorded either, so
// a recursive function does not become its own dependent.
void TORXRoutine::NoteFunctionReference(const TORXExprToken& node) {
    if (node.Code != fnUserFunction) return;
    TORXConfigObjects* functions = DefaultRoutines(true);
    if (functions == nullptr) return;
    TORXConfigObject* function = functions->FindByName(node.Name, true);
    if (function != this) referencedFunctions_->AddReference(function);
}

// Takes whatever node it gets as a procedure call, without the code test of NoteFunctionReference,
// so the caller must pass only such nodes. Recursion is left out here as well.
void TORXRoutine::NoteProcedureReference(const TORXExprToken& node) {
    TORXConfigObjects* procedures = DefaultRoutines(false);
    if (procedures == nullptr) return;
    TORXConfigObject* procedure = procedures->FindByName(node.Name, true);
    if (procedure != this) referencedProcedures_->AddReference(procedure);
}

// Copies a stored parameter into a node, so that a call can be checked against it. The position
// counts from 0 in the order of the parameter list and must exist. Any mode other than out or
// in-out is given as an input parameter.
void TORXRoutine::DescribeParameter(std::int32_t position, TORXExprToken& node) const {
    const TORXRoutineParam& param = *params_->Param(position);
    node.Name = param.Name();
    node.Code = static_cast<std::uint8_t>(param.Mode() == pmOut     ? clOutParameter
                                          : param.Mode() == pmInOut ? clInOutParameter
                                                                    : clInParameter);
    node.DataType = param.DataType();
    node.SubType = param.SubType();
    node.Length = param.Length();
    node.Scale = param.Scale();
    node.Collation = param.Collation();
}

void TORXRoutine::DescribeResult(TORXExprToken& node) const {
    node.DataType = result_->DataType();
    node.SubType = result_->SubType();
    node.Length = result_->Length();
    node.Scale = result_->Scale();
    node.Collation = result_->Collation();
}

// Every change stamps the routine with the current version, so one loaded with an older definition
// version loses it on its first change. Clearing the flag leaves the version alone.
void TORXRoutine::SetModified(bool modified) {
    TORXPrivilegedSchemaObject::SetModified(modified);
    if (modified) definitionVersion_ = GetVersion();
}

// The flag is handed on to the parameters and the result, which are objects of their own; the
// temporary and session-temporary setters do the same.
void TORXRoutine::SetSystem(bool system) {
    TORXPrivilegedSchemaObject::SetSystem(system);
    params_->SetSystem(system);
    result_->SetSystem(system);
}

void TORXRoutine::SetTemporary(bool temporary) {
    TORXPrivilegedSchemaObject::SetTemporary(temporary);
    params_->SetTemporary(temporary);
    result_->SetTemporary(temporary);
}

void TORXRoutine::SetSessionTemporary(bool sessionTemporary) {
    TORXPrivilegedSchemaObject::SetSessionTemporary(sessionTemporary);
    params_->SetSessionTemporary(sessionTemporary);
    result_->SetSessionTemporary(sessionTemporary);
}

std::string TORXRoutine::GetTypeName() const { return "routine"; }

void TORXRoutine::ClearDependents() {
    TORXPrivilegedSchemaObject::ClearDependents();
    module_ = nullptr;
}

// Asks the schema first, then each routine in the schema's combined list, which holds procedures
// and functions alike. Those routines answer through RegisterAsDependentOf.
void TORXRoutine::CollectDependents() {
    TORXSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
    if (schema == nullptr) return;
    schema->RegisterDependentsOf(*this);
    TORXRoutines& routines = schema->Routines();
    for (std::int32_t i = 0; i < routines.Count(); ++i)
        routines.Item(i)->RegisterAsDependentOf(*this);
}

// Must run while the object still carries its old name: UpdateReferencedName takes the old name
// from the object and the new one from the argument, and replaces the first with the second in
// each calling body.
void TORXRoutine::DoPropagateRename(const std::string& newName) {
    TORXSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
    if (schema == nullptr) return;
    schema->PropagateRenameOf(*this, newName);
    TORXRoutines& routines = schema->Routines();
    for (std::int32_t i = 0; i < routines.Count(); ++i)
        routines.Item(i)->UpdateReferencedName(*this, newName);
}

void TORXRoutine::RegisterAsDependentOf(TORXConfigObject& object) {
    TORXPrivilegedSchemaObject::RegisterAsDependentOf(object);
    if (dynamic_cast<TORXRoutine*>(&object) != nullptr) {
        // The body is prepared before the reference lists are consulted; keep that order here and
        // in UpdateReferencedName.
        Prepare();
        referencedFunctions_->RegisterAsDependentOf(object);
        referencedProcedures_->RegisterAsDependentOf(object);
    } else if (dynamic_cast<TORXModule*>(&object) != nullptr &&
               SameTextNoCase(object.Name(), moduleName_)) {
        object.GetDependents().AddReference(this);
    }
}

// Routines are matched by ID through the reference lists, modules by name without regard to case.
// Functions and procedures are tested separately, since the call is rewritten under a different
// token kind for each.
void TORXRoutine::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    TORXPrivilegedSchemaObject::UpdateReferencedName(object, newName);
    if (dynamic_cast<TORXRoutine*>(&object) != nullptr) {
        Prepare();
        if (referencedFunctions_->FindByID(object.ID()) != nullptr) {
            body_->RenameObject(tkFunctionCall, object.Name(), newName);
            SetModified(true);
        }
        if (referencedProcedures_->FindByID(object.ID()) != nullptr) {
            body_->RenameObject(tkProcedureCall, object.Name(), newName);
            SetModified(true);
        }
    } else if (dynamic_cast<TORXModule*>(&object) != nullptr &&
               SameTextNoCase(object.Name(), moduleName_)) {
        // Only the name changes. The cached module pointer can stay, as the renamed module is
        // still the same object.
        moduleName_ = newName;
        SetModified(true);
    }
}

std::int32_t TORXRoutine::GetMemorySize() const {
    return TORXPrivilegedSchemaObject::GetMemorySize() + body_->GetMemorySize() +
           static_cast<std::int32_t>(moduleName_.size()) + params_->GetMemorySize() +
           result_->GetMemorySize() + referencedFunctions_->GetMemorySize() +
           referencedProcedures_->GetMemorySize();
}

std::int32_t TORXRoutine::GetObjectCount() const {
    return TORXPrivilegedSchemaObject::GetObjectCount() + params_->GetObjectCount();
}

// The lock number is not copied, so the target keeps its own lock range. The reference lists are
// not copied either.
void TORXRoutine::Assign(const TORXConfigObject& source) {
    TORXPrivilegedSchemaObject::Assign(source);
    const auto* other = dynamic_cast<const TORXRoutine*>(&source);
    if (other == nullptr) return;
    implementation_ = other->implementation_;
    reserved_ = other->reserved_;
    body_->Assign(*other->body_);
    moduleName_ = other->moduleName_;
    // The cached module is dropped, so GetModule looks the copied name up in the configuration of
    // the target rather than that of the source.
    module_ = nullptr;
    params_->Assign(*other->params_);
    result_->Assign(*other->result_);
    definitionVersion_ = other->definitionVersion_;
}

// Compares the definition itself: kind, body, module name, parameters and result. Lock number and
// definition version are left out, so two routines that differ only in those are equal.
bool TORXRoutine::IsEqual(const TORXConfigObject& other) const {
    const auto* routine = dynamic_cast<const TORXRoutine*>(&other);
    return routine != nullptr && implementation_ == routine->implementation_ &&
           reserved_ == routine->reserved_ && body_->SameExpr(*routine->body_) &&
           SameTextNoCase(moduleName_, routine->moduleName_) &&
           params_->IsEqual(*routine->params_) && result_->IsEqual(*routine->result_);
}

// The order of the writes is the record format and must match LoadFromStream. structureOnly
// affects only the base part, the parameters and the result; the routine's own fields are written
// either way.
void TORXRoutine::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedSchemaObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(implementation_);
    stream.WriteInt32(reserved_);
    body_->WriteToStream(stream);
    stream.WriteString(moduleName_);
    params_->SaveToStream(stream, structureOnly);
    result_->SaveToStream(stream, structureOnly);
    stream.WriteCurrency(definitionVersion_);
    stream.WriteInt32(lockNumber_);
}

void TORXRoutine::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedSchemaObject::LoadFromStream(stream);
    implementation_ = stream.ReadInt32();
    reserved_ = stream.ReadInt32();
    body_->ReadFromStream(stream);
    std::string moduleName = stream.ReadString();
    // Compared before the old name is overwritten: a cached module stays bound when the name is
    // unchanged, and is forgotten when the stream names another one.
    if (!SameTextNoCase(moduleName, moduleName_)) module_ = nullptr;
    moduleName_ = std::move(moduleName);
    params_->LoadFromStream(stream);
    result_->LoadFromStream(stream);
    // A routine of an older stream keeps the version it was made in: the
    // stream's, so its text parses with the older name rules.
    definitionVersion_ = GetVersion() >= kFormatVersion204 ? stream.ReadCurrency() : GetVersion();
    lockNumber_ = stream.ReadInt32();
}

void TORXRoutine::Prepare() { body_->Prepare(); }

void TORXRoutine::Unprepare() { body_->Unprepare(); }

// The offset follows from the lock number, so routines with different numbers can be locked apart.
// The length depends on the lock type alone.
std::int64_t TORXRoutine::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Routine, type, lockNumber_);
}

std::int64_t TORXRoutine::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Routine, type);
}

// Execute is the only privilege a routine knows.
TORXPrivilegeSet TORXRoutine::AllPrivilegeKinds() const { return PrivilegeBit(pkExecute); }

TORXPrivilegeSet TORXRoutine::PublicPrivilegeKinds() const { return PrivilegeBit(pkExecute); }

TORXProcedure::TORXProcedure(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXRoutine(configuration, catalog) {
    InitBody();
}

std::string TORXProcedure::GetTypeName() const { return "procedure"; }

std::unique_ptr<TORXUserRoutine> TORXProcedure::CreateBody() {
    return std::make_unique<TORXProcedureRoutine>(this);
}

TORXFunction::TORXFunction(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXRoutine(configuration, catalog) {
    InitBody();
}

std::string TORXFunction::GetTypeName() const { return "function"; }

std::unique_ptr<TORXUserRoutine> TORXFunction::CreateBody() {
    return std::make_unique<TORXFunctionRoutine>(this);
}

// ---- lists ----------------------------------------------------------------------------------------

TORXRoutineList::TORXRoutineList(TORXConfig* configuration, TORXCatalog* catalog, bool functions)
    : TORXPrivilegedCatalogObjects(configuration, catalog), functions_(functions) {}

TORXSchema* TORXRoutineList::Schema() const { return dynamic_cast<TORXSchema*>(Parent()); }

std::unique_ptr<TORXConfigObject> TORXRoutineList::CreateItem() {
    if (functions_) return std::make_unique<TORXFunction>(Root(), Catalog());
    return std::make_unique<TORXProcedure>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXRoutineList::CreateItemForOwner(TORXUser* owner) {
    std::unique_ptr<TORXPrivilegedConfigObject> routine;
    if (functions_) routine = std::make_unique<TORXFunction>(Root(), Catalog());
    else routine = std::make_unique<TORXProcedure>(Root(), Catalog());
    routine->CreateOwned(owner);
    return routine;
}

// Procedures and functions share one name space, so each list also asks its sibling.
// checkingNames_ ends the mutual calls: the function list sets its flag and asks the procedure
// list, which checks its own items and asks back, and the function list returns at once.
void TORXRoutineList::CheckUniqueName(const TORXConfigObject& item) {
    if (checkingNames_) return;
    checkingNames_ = true;
    try {
        TORXPrivilegedCatalogObjects::CheckUniqueName(item);
        if (TORXSchema* schema = Schema()) {
            TORXRoutineList& other = functions_ ? static_cast<TORXRoutineList&>(schema->Procedures())
                                                : schema->Functions();
            other.CheckUniqueName(item);
        }
    } catch (...) {
        // The flag is cleared on a name clash too; if it stayed set, every later check on this
        // list would return without looking.
        checkingNames_ = false;
        throw;
    }
    checkingNames_ = false;
}

// Keeps the schema's combined routine list in step with this one. CollectDependents and
// DoPropagateRename walk that combined list and would miss a new routine if it were not rebuilt.
void TORXRoutineList::ItemsChanged() {
    TORXPrivilegedCatalogObjects::ItemsChanged();
    if (TORXSchema* schema = Schema()) schema->RebuildRoutines();
}

std::string TORXRoutineList::GetTypeName() const { return functions_ ? "function" : "procedure"; }

const TORXSystemTableDef* TORXRoutineList::GetSystemTableDef() const {
    return functions_ ? &kFunctionsTableDef : &kProceduresTableDef;
}

TORXRoutines::TORXRoutines(TORXConfig* configuration) : TORXSelectedConfigObjects(configuration) {}

std::string TORXRoutines::GetTypeName() const { return "routine"; }

}  // namespace halvo
