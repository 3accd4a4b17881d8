// External modules and the configuration objects that use them: text
// filters, word generators and migrators.
//
// A module (TORXModule) names a shared library that exports the functions of
// orxmodule_api.h. It loads the library on demand (once per module object,
// use-counted), probes its type and character set, binds its exports by name
// and wraps every call, including the two-step protocol for results. A text
// filter, word generator or migrator names its module and opens one instance
// of it on first use; while open it holds one use of the module, so the
// library stays loaded and the session keeps its shared lock on the module.
//
// Safety: a library is loaded only from inside the configuration's modules
// folder and only after the file checks of platform/dynlib.h. Every size a
// module reports is checked (0 to 64 MB) before a buffer is made, and word
// lengths are clamped to the word buffer.
//
// Failures are error 202 "An error occurred with the module <name> (<text>)".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dynlib.h"
#include "orxconfig_lockable.h"
#include "orxmodule_api.h"
#include "orxparam.h"

namespace halvo {

class TORXStringsList;

// Module types and character sets.
constexpr std::int32_t mtNone = 0;
constexpr std::int32_t mtExternalRoutines = ORX_MODULE_EXTERNAL_ROUTINES;
constexpr std::int32_t mtTextFilter = ORX_MODULE_TEXT_FILTER;
constexpr std::int32_t mtWordGenerator = ORX_MODULE_WORD_GENERATOR;
constexpr std::int32_t mtMigrator = ORX_MODULE_MIGRATOR;
constexpr std::int32_t csAnsi = ORX_CHARSET_ANSI;
constexpr std::int32_t csUnicode = ORX_CHARSET_UNICODE;
constexpr std::int32_t csUnknown = 255;
constexpr std::int32_t kModuleWordBufferSize = ORX_MODULE_WORD_BUFFER_SIZE;
constexpr std::int32_t kModuleMaxResultSize = ORX_MODULE_MAX_RESULT_SIZE;

// The exports, in binding order.
enum class TORXModuleExport : std::uint8_t {
    ValidateModule,
    ValidateCharacterSet,
    OpenModule,
    CallRoutine,
    GetOutputParams,
    CallTextFilter,
    GetOutputText,
    CallWordGenerator,
    GetParams,
    SetParams,
    GetTableNames,
    GetCreateTableStatement,
    GetIndexNames,
    GetCreateIndexStatement,
    GetTriggerNames,
    GetCreateTriggerStatement,
    GetViewNames,
    GetCreateViewStatement,
    GetFunctionNames,
    GetCreateFunctionStatement,
    GetProcedureNames,
    GetCreateProcedureStatement,
    GetRowsToInsert,
    GetInsertStatement,
    GetErrorMsg,
    CloseModule,
};
constexpr std::size_t kModuleExportCount = 26;
// The export's name in the library.
const char* ModuleExportName(TORXModuleExport which);

// The instance value OpenORXModule gave; absent when no instance is open.
using TORXModuleInstance = std::optional<ORXInstance>;

class TORXModule : public TORXLockableConfigObject {
public:
    explicit TORXModule(TORXConfig* root);
    // Unloads the library (forced).
    ~TORXModule() override;

    std::int32_t LockNumber() const { return lockNumber_; }
    const std::string& FilePath() const { return filePath_; }
    bool IsLoaded() const { return libraryHandle_ != nullptr; }
    std::int32_t LoadCount() const { return loadCount_; }
    // Shared libraries carry no version block: both stay empty.
    const std::string& FileVersion() const { return fileVersion_; }
    const std::string& FileDescription() const { return fileDescription_; }
    TORXMemoryStream& CallStream() { return callStream_; }
    const std::string& OutputText() const { return outputText_; }
    bool HasExport(TORXModuleExport which) const;

    // A different path (compared case-sensitively) is stored and marks modified.
    void SetFilePath(const std::string& path);
    void SetLockNumber(std::int32_t lockNumber);
    // A relative FilePath joined to the configuration folder with "/".
    std::string GetFullPath() const;

    // Loads the library when it is not loaded; true when this call loaded it
    // (also when loading failed). Always counts one use.
    bool LoadLibraryOnce();
    // A use of the library; with a type (not 0) the library must be a module
    // of that type that accepts the ANSI character set. A failed Load leaves
    // LoadCount as it was.
    void Load(std::int32_t requiredType);
    // Releases one use; the last (or a forced) one frees the library.
    void Unload(bool forced = false);
    ORXInstance OpenInstance();
    // Closes the instance; it is cleared whatever happens.
    void CloseInstance(TORXModuleInstance& instance);

    std::int32_t DetectModuleType();
    static std::string ModuleTypeName(std::int32_t type);
    std::string GetModuleTypeName() { return ModuleTypeName(DetectModuleType()); }
    void CheckModuleType(std::int32_t requiredType);
    std::int32_t DetectCharacterSet();
    static std::string CharacterSetName(std::int32_t characterSet);
    std::string GetCharacterSetName() { return CharacterSetName(DetectCharacterSet()); }

    // ---- calls ------------------------------------------------------------------------------
    // Runs a routine with the parameters' full stream form; the output
    // values come back into the parameters.
    void CallRoutine(ORXInstance instance, const std::string& routineName, TORXParamValues& params);
    // Filters a text; the result is also left in OutputText.
    const std::string& CallTextFilter(ORXInstance instance, const std::string& filterType,
                                      const std::string& text);
    // The next word from position (1-based, advanced by the module); an
    // empty word ends the text.
    void NextWord(ORXInstance instance, std::int32_t collation, const std::string& text,
                  bool allowWildcards, std::string& word, std::int32_t& position);
    // Migrator calls.
    void GetMigratorParams(ORXInstance instance, TORXParamValues& params);
    void SetMigratorParams(ORXInstance instance, const TORXParamValues& params);
    std::string GetMigratorText(ORXInstance instance, TORXModuleExport which);
    std::string GetMigratorText(ORXInstance instance, TORXModuleExport which,
                                const std::string& name);
    std::string GetMigratorText(ORXInstance instance, TORXModuleExport which,
                                const std::string& name, const std::string& subName);
    std::int32_t GetRowsToInsert(ORXInstance instance, const std::string& table);

    // ---- errors (202) -----------------------------------------------------------------------
    [[noreturn]] virtual void RaiseModuleError(const std::string& text);
    // "The module could not be loaded (OS Error: <text>)".
    [[noreturn]] virtual void RaiseLoadError(const std::string& osText);
    // "An error occurred with the module call <export> (OS Error: <text>)".
    [[noreturn]] virtual void RaiseCallError(const std::string& exportName,
                                             const std::string& osText);
    // "Execution Error: <module text>".
    [[noreturn]] virtual void RaiseExecutionError(const std::string& text);

    // ---- overrides ------------------------------------------------------------------------
    std::string GetTypeName() const override;
    void AssignID() override {}
    bool HasAttributes() const override { return false; }
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void DoPropagateDrop() override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    template <typename F>
    F Export(TORXModuleExport which);
    void BindExport(TORXModuleExport which);
    void BindTypeExports(std::int32_t type);
    void ClearExports();
    void CheckTypeAndCharacterSet(std::int32_t type);
    // After a false result: the instance's error text, or the call error
    // naming GetORXModuleErrorMsg.
    [[noreturn]] void RaiseModuleFailure(ORXInstance instance);
    [[noreturn]] void RaiseMissingExport(TORXModuleExport which);
    // The two-step protocol: a size first, then the bytes into a buffer of
    // that size (one byte more for the NUL). call(buffer, size) is the export.
    template <typename Call>
    std::int32_t TwoStep(ORXInstance instance, TORXModuleExport which, Call call,
                         std::string* text, TORXMemoryStream* stream);
    void CheckResultSize(TORXModuleExport which, std::int32_t size);

    std::int32_t lockNumber_ = 0;
    std::string filePath_;
    platform::LibraryHandle libraryHandle_ = nullptr;
    std::int32_t loadCount_ = 0;
    bool loadAnnounced_ = false;
    std::string loadError_;
    std::string fileVersion_;
    std::string fileDescription_;
    std::array<void*, kModuleExportCount> exports_{};
    std::array<std::string, kModuleExportCount> exportErrors_;
    TORXMemoryStream callStream_;
    std::string outputText_;
};

// Modules keep ID 0 and are found, and merged on reload, by name.
class TORXModules : public TORXConfigObjects {
public:
    explicit TORXModules(TORXConfig* root);

    TORXModule* Module(std::int32_t index) const { return static_cast<TORXModule*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    std::int32_t GetMaxCount() const override { return 1024; }
    const TORXSystemTableDef* GetSystemTableDef() const override;
    std::string MergeKey(const TORXConfigObject& item) const override;
    std::string PeekMergeKey(TORXMemoryStream& stream) const override;
};

// The part that text filters, word generators and migrators share: the
// module they name, its cached object and their open instance.
class TORXModuleUser : public TORXConfigObject {
public:
    explicit TORXModuleUser(TORXConfig* root);
    // Closes the instance.
    ~TORXModuleUser() override;

    const std::string& ModuleName() const { return moduleName_; }
    bool IsOpen() const { return instance_.has_value(); }
    const TORXModuleInstance& InstanceHandle() const { return instance_; }
    // Caches the module; a name that differs ignoring case is stored and
    // marks modified.
    void SetModule(TORXModule* module);
    // The cached module, else the configuration's module of ModuleName
    // (error 401).
    TORXModule* GetModule();
    // Nothing when open; otherwise a typed load of the module and a new
    // instance. A failure leaves it closed and the module's use count as it was.
    void Open();
    // Closes the instance and releases its use of the module.
    void Close();
    // The module type the class opens.
    virtual std::int32_t ModuleType() const = 0;

    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;

protected:
    TORXModule& OpenModule() { return *openModule_; }
    ORXInstance Instance() const { return *instance_; }
    void StoreModuleName(const std::string& name);
    void AssignModuleName(const TORXModuleUser& source);
    // The instance opened by Open (Open first).
    ORXInstance OpenedInstance();

private:
    std::string moduleName_;
    TORXModule* module_ = nullptr;
    // The module that holds this object's use while an instance is open; it
    // survives ClearDependents, which drops only the cache.
    TORXModule* openModule_ = nullptr;
    TORXModuleInstance instance_;
};

class TORXTextFilter : public TORXModuleUser {
public:
    explicit TORXTextFilter(TORXConfig* root);

    const std::string& FilterType() const { return filterType_; }
    // Stores a text that differs ignoring case and marks modified.
    void SetFilterType(const std::string& filterType);
    // Opens the filter and gives the module's result for the text.
    void Filter(const std::string& filterType, const std::string& text, std::string& result);

    std::int32_t ModuleType() const override { return mtTextFilter; }
    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    std::string filterType_;
};

class TORXWordGenerator : public TORXModuleUser {
public:
    explicit TORXWordGenerator(TORXConfig* root);

    // Opens the generator and gives the next word of the text.
    void GenerateWord(std::int32_t collation, const std::string& text, bool allowWildcards,
                      std::string& word, std::int32_t& position);

    std::int32_t ModuleType() const override { return mtWordGenerator; }
    std::string GetTypeName() const override;
    // Text indexes in the databases' catalogs name their generator.
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void DoPropagateDrop() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
};

class TORXMigrator : public TORXModuleUser {
public:
    explicit TORXMigrator(TORXConfig* root);

    TORXParamValues& Params() { return params_; }

    // The module's parameters (none when it reports a size of 0).
    void ReadParams();
    // Sends Params (a null buffer with size 0 when there are none).
    void WriteParams();
    // Name lists: the module's comma-separated text, a name in double quotes
    // may hold commas and "" stands for one quote.
    void GetTableNames(TORXStringsList& list);
    void GetIndexNames(const std::string& table, TORXStringsList& list);
    void GetTriggerNames(const std::string& table, TORXStringsList& list);
    void GetViewNames(TORXStringsList& list);
    void GetFunctionNames(TORXStringsList& list);
    void GetProcedureNames(TORXStringsList& list);
    std::string GetCreateTableStatement(const std::string& table);
    std::string GetCreateIndexStatement(const std::string& table, const std::string& index);
    std::string GetCreateTriggerStatement(const std::string& table, const std::string& trigger);
    std::string GetCreateViewStatement(const std::string& view);
    std::string GetCreateFunctionStatement(const std::string& function);
    std::string GetCreateProcedureStatement(const std::string& procedure);
    // The next INSERT statement of the table; empty when there are no more.
    std::string GetInsertStatement(const std::string& table);
    void GetRowsToInsert(const std::string& table, std::int32_t& count);

    std::int32_t ModuleType() const override { return mtMigrator; }
    std::string GetTypeName() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    TORXParamValues params_;
};

class TORXTextFilters : public TORXConfigObjects {
public:
    explicit TORXTextFilters(TORXConfig* root);

    TORXTextFilter* Filter(std::int32_t index) const {
        return static_cast<TORXTextFilter*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    // Two filters clash only when both their names and their filter types
    // are equal ignoring case.
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
    // The first filter of the type (ignoring case), or null.
    TORXTextFilter* FindByFilterType(const std::string& filterType) const;
    void CloseAll();
};

class TORXWordGenerators : public TORXConfigObjects {
public:
    explicit TORXWordGenerators(TORXConfig* root);

    TORXWordGenerator* Generator(std::int32_t index) const {
        return static_cast<TORXWordGenerator*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
    void CloseAll();
};

class TORXMigrators : public TORXConfigObjects {
public:
    explicit TORXMigrators(TORXConfig* root);

    TORXMigrator* Migrator(std::int32_t index) const {
        return static_cast<TORXMigrator*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// Lists without items that define the information tables of the migrator a
// session has chosen: its parameters and its source objects.
class TORXMigratorParams : public TORXConfigObjects {
public:
    explicit TORXMigratorParams(TORXConfig* root) : TORXConfigObjects(root) {}
    const TORXSystemTableDef* GetSystemTableDef() const override;
};
class TORXMigratorTables : public TORXConfigObjects {
public:
    explicit TORXMigratorTables(TORXConfig* root) : TORXConfigObjects(root) {}
    const TORXSystemTableDef* GetSystemTableDef() const override;
};
class TORXMigratorViews : public TORXConfigObjects {
public:
    explicit TORXMigratorViews(TORXConfig* root) : TORXConfigObjects(root) {}
    const TORXSystemTableDef* GetSystemTableDef() const override;
};
class TORXMigratorFunctions : public TORXConfigObjects {
public:
    explicit TORXMigratorFunctions(TORXConfig* root) : TORXConfigObjects(root) {}
    const TORXSystemTableDef* GetSystemTableDef() const override;
};
class TORXMigratorProcedures : public TORXConfigObjects {
public:
    explicit TORXMigratorProcedures(TORXConfig* root) : TORXConfigObjects(root) {}
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
