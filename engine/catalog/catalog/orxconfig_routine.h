// Stored procedures and functions of a catalog and their parameters.
//
//   TORXRoutineParam      one parameter or a function's result: mode and the
//                         type descriptors, kept consistent by the setters
//   TORXRoutineParams     a routine's parameters in declaration order (owning)
//   TORXRoutine           a procedure or function: text, parameters, result,
//                         external module, lock number, the routines its text
//                         calls (TORXProcedure, TORXFunction)
//   TORXProcedures, TORXFunctions  a schema's owning lists; the two share one
//                         name space
//   TORXRoutines          a schema's functions then procedures (non-owning)
//
// Stream record of a routine, after the privileged schema object's record:
//   Implementation Int32 | Reserved Int32 | Body Text | ModuleName Text |
//   Params (collection) | Result (object record) |
//   DefinitionVersion Currency (from format 2.04) | LockNumber Int32
// A parameter's record: the base record, then Mode, DataType, SubType,
// Length, DataSize, Scale, Collation (Int32 each).
//
// Ownership: a routine owns its body, parameters and result; Module is a
// cached reference that ClearDependents drops; ModuleInstance is the open
// instance of the external module, closed at the latest when the routine is
// freed. The reference lists hold routines of the Default schema.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_expr.h"
#include "orxconfig_modules.h"
#include "orxconfig_table.h"
#include "orxparam.h"

namespace halvo {

class TORXExprToken;
class TORXParamValues;

// Implementations.
constexpr std::int32_t riSqlText = 0;
constexpr std::int32_t riExternal = 1;

// The parameter mode of a parameter node's code (0 for any other code).
std::int32_t ParamModeOfCode(std::int32_t code);

class TORXRoutineParam : public TORXCatalogObject {
public:
    TORXRoutineParam(TORXConfig* configuration, TORXCatalog* catalog);

    std::int32_t Mode() const { return mode_; }
    std::int32_t DataType() const { return dataType_; }
    std::int32_t SubType() const { return subType_; }
    std::int32_t Length() const { return length_; }
    std::int32_t DataSize() const { return dataSize_; }
    std::int32_t Scale() const { return scale_; }
    std::int32_t Collation() const { return collation_; }

    // Store a value that differs, keeping the descriptors consistent, and
    // mark modified.
    void SetMode(std::int32_t mode);
    void SetDataType(std::int32_t type);
    void SetSubType(std::int32_t subType);
    void SetLength(std::int32_t length);
    void SetScale(std::int32_t scale);
    void SetCollation(std::int32_t collation);
    // The five descriptors of a node, in the order type, subtype, length,
    // scale, collation.
    void SetTypeFrom(const TORXExprToken& node);
    // Mode 0, no name, every descriptor 0.
    void Reset();

    std::string GetTypeName() const override;
    void Assign(const TORXConfigObject& source) override;
    // The seven fields; the name is not compared.
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    std::int32_t mode_ = pmNone;
    std::int32_t dataType_ = 0;
    std::int32_t subType_ = 0;
    std::int32_t length_ = 0;
    std::int32_t dataSize_ = 0;
    std::int32_t scale_ = 0;
    std::int32_t collation_ = 0;
};

class TORXRoutineParams : public TORXCatalogObjects {
public:
    TORXRoutineParams(TORXConfig* configuration, TORXCatalog* catalog);

    TORXRoutineParam* Param(std::int32_t index) const {
        return static_cast<TORXRoutineParam*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
};

class TORXRoutine : public TORXPrivilegedSchemaObject, public TORXRoutineOwner {
public:
    TORXRoutine(TORXConfig* configuration, TORXCatalog* catalog);
    // Closes the external module instance when one is open.
    ~TORXRoutine() override;

    // ---- fields ---------------------------------------------------------------------------
    std::int32_t Implementation() const { return implementation_; }
    std::int32_t Reserved() const { return reserved_; }
    TORXUserRoutine& Body() const { return *body_; }
    const std::string& ModuleName() const { return moduleName_; }
    TORXRoutineParams& Params() const { return *params_; }
    TORXRoutineParam& Result() const { return *result_; }
    const TORXModuleInstance& ModuleInstance() const { return moduleInstance_; }
    std::int64_t DefinitionVersion() const { return definitionVersion_; }
    std::int32_t LockNumber() const { return lockNumber_; }
    TORXSelectedConfigObjects& ReferencedFunctions() const { return *referencedFunctions_; }
    TORXSelectedConfigObjects& ReferencedProcedures() const { return *referencedProcedures_; }
    // The function's flag: its body is parsed and bound as a function.
    virtual bool IsFunction() const = 0;

    void SetImplementation(std::int32_t implementation);
    void SetLockNumber(std::int32_t lockNumber);
    // The cached module, else the configuration's module named ModuleName
    // (error 401 when missing), then cached.
    TORXModule* GetModule();
    // Caches the module and takes its name (marks modified on change).
    void SetModule(TORXModule* module);

    // ---- filling from a parsed CREATE or ALTER PROCEDURE or FUNCTION ----------------------
    // The node is the routine node of the statement (the statement's first item).
    void LoadParamsFromStatement(const TORXExprToken& routine);
    void LoadResultFromStatement(const TORXExprToken& routine);
    // EXTERNAL NAME: the module must exist and be an external-routines
    // module (error 202 otherwise); without it the routine is SQL text.
    void LoadImplementationFromStatement(const TORXExprToken& routine);

    // ---- external routines ------------------------------------------------------------------
    // Loads the module and opens an instance (nothing for a SQL routine or
    // when open); a failed open unloads the module again.
    void OpenExternal();
    // Closes the instance and unloads the module once.
    void CloseExternal();
    // Calls the routine of the routine's name in the open instance; output
    // values come back into the parameters.
    void CallExternal(TORXParamValues& params);

    void SortReferences();
    void ClearReferences();
    // A call of a stored function (code 106) or a procedure: the routine of
    // that name in the Default schema (must exist) is listed unless it is
    // this routine.
    void NoteFunctionReference(const TORXExprToken& node);
    void NoteProcedureReference(const TORXExprToken& node);

    // ---- TORXRoutineOwner --------------------------------------------------------------------
    bool IsFunctionRoutine() const override { return IsFunction(); }
    std::int64_t GetDefinitionVersion() const override { return definitionVersion_; }
    void RoutineReferencesPrepared() override { SortReferences(); }
    void RoutineReferencesReleased() override { ClearReferences(); }
    void RoutineFunctionReferenced(TORXExprToken& call) override { NoteFunctionReference(call); }
    void RoutineProcedureReferenced(TORXExprToken& call) override {
        NoteProcedureReference(call);
    }
    std::int32_t ParameterCount() const override { return params_->Count(); }
    void DescribeParameter(std::int32_t position, TORXExprToken& node) const override;
    void DescribeResult(TORXExprToken& node) const override;

    // ---- overrides ------------------------------------------------------------------------
    void SetModified(bool modified) override;
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Prepare() override;
    void Unprepare() override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
    TORXPrivilegeSet AllPrivilegeKinds() const override;
    TORXPrivilegeSet PublicPrivilegeKinds() const override;

protected:
    // The text object of the class; called once by the constructor of the
    // concrete class.
    virtual std::unique_ptr<TORXUserRoutine> CreateBody() = 0;
    void InitBody();

private:
    // The Default schema's routines of a kind, or none outside a catalog.
    TORXConfigObjects* DefaultRoutines(bool functions) const;

    std::int32_t implementation_ = riSqlText;
    std::int32_t reserved_ = 0;
    std::unique_ptr<TORXUserRoutine> body_;
    std::string moduleName_;
    TORXModule* module_ = nullptr;
    std::unique_ptr<TORXRoutineParams> params_;
    std::unique_ptr<TORXRoutineParam> result_;
    TORXModuleInstance moduleInstance_;
    std::int64_t definitionVersion_ = 0;
    std::int32_t lockNumber_ = 0;
    std::unique_ptr<TORXSelectedConfigObjects> referencedFunctions_;
    std::unique_ptr<TORXSelectedConfigObjects> referencedProcedures_;
};

class TORXProcedure : public TORXRoutine {
public:
    TORXProcedure(TORXConfig* configuration, TORXCatalog* catalog);
    bool IsFunction() const override { return false; }
    std::string GetTypeName() const override;

protected:
    std::unique_ptr<TORXUserRoutine> CreateBody() override;
};

class TORXFunction : public TORXRoutine {
public:
    TORXFunction(TORXConfig* configuration, TORXCatalog* catalog);
    bool IsFunction() const override { return true; }
    std::string GetTypeName() const override;

protected:
    std::unique_ptr<TORXUserRoutine> CreateBody() override;
};

// The owning routine lists of a schema. A name is unique across both lists.
class TORXRoutineList : public TORXPrivilegedCatalogObjects {
public:
    TORXRoutineList(TORXConfig* configuration, TORXCatalog* catalog, bool functions);

    TORXRoutine* Routine(std::int32_t index) const { return static_cast<TORXRoutine*>(Item(index)); }
    TORXSchema* Schema() const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    // This list, then the schema's other routine list.
    void CheckUniqueName(const TORXConfigObject& item) override;
    // The schema rebuilds its list of routines.
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    // "Procedures" or "Functions".
    const TORXSystemTableDef* GetSystemTableDef() const override;

private:
    bool functions_;
    bool checkingNames_ = false;
};

class TORXProcedures : public TORXRoutineList {
public:
    TORXProcedures(TORXConfig* configuration, TORXCatalog* catalog)
        : TORXRoutineList(configuration, catalog, false) {}
    TORXProcedure* Procedure(std::int32_t index) const {
        return static_cast<TORXProcedure*>(Item(index));
    }
};

class TORXFunctions : public TORXRoutineList {
public:
    TORXFunctions(TORXConfig* configuration, TORXCatalog* catalog)
        : TORXRoutineList(configuration, catalog, true) {}
    TORXFunction* Function(std::int32_t index) const {
        return static_cast<TORXFunction*>(Item(index));
    }
};

// A schema's functions, then its procedures; never owns them.
class TORXRoutines : public TORXSelectedConfigObjects {
public:
    explicit TORXRoutines(TORXConfig* configuration);
    TORXRoutine* Routine(std::int32_t index) const { return static_cast<TORXRoutine*>(Item(index)); }
    std::int32_t GetMaxCount() const override { return 4096; }
    std::string GetTypeName() const override;
};

}  // namespace halvo
