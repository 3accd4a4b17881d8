// External modules: loading, probing, binding and the calls; text filters,
// word generators and migrators on top of them.
#include "orxconfig_modules.h"

#include <cstring>
#include <vector>

#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxenv.h"
#include "orxfilemgr.h"
#include "orxosfilemgr.h"
#include "orxstring.h"
#include "orxtypefunc.h"
#include "cp1252.h"
#include "osfile.h"

namespace halvo {

namespace {

// Indexed by the numeric value of TORXModuleExport, so the order here has to match the enumerators
// exactly. A swapped pair would bind one function under another's signature, and a name left off
// the end would leave a null pointer in the array. These are also the names shown in error
// messages.
constexpr std::array<const char*, kModuleExportCount> kExportNames = {
    "ValidateORXModule",
    "ValidateORXModuleCharacterSet",
    "OpenORXModule",
    "CallORXRoutine",
    "GetORXOutputParams",
    "CallORXTextFilter",
    "GetORXOutputText",
    "CallORXWordGenerator",
    "GetORXParams",
    "SetORXParams",
    "GetORXTableNames",
    "GetORXCreateTableStatement",
    "GetORXIndexNames",
    "GetORXCreateIndexStatement",
    "GetORXTriggerNames",
    "GetORXCreateTriggerStatement",
    "GetORXViewNames",
    "GetORXCreateViewStatement",
    "GetORXFunctionNames",
    "GetORXCreateFunctionStatement",
    "GetORXProcedureNames",
    "GetORXCreateProcedureStatement",
    "GetORXRowsToInsert",
    "GetORXInsertStatement",
    "GetORXModuleErrorMsg",
    "CloseORXModule",
};

// kExportNames, exports_ and exportErrors_ are all addressed through this index, so one enumerator
// reaches the name, the bound address and the lookup error of the same export.
constexpr std::size_t Index(TORXModuleExport which) { return static_cast<std::size_t>(which); }

constexpr std::int32_t kVarChar = 1;
constexpr std::int32_t kInteger = 6;
constexpr std::int32_t kClob = 3;
constexpr std::int32_t kClobSubType = 150;

// Shared by all the system tables below, which is why every column list has to contain a column
// called Name.
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};
constexpr TORXSystemColumnDef kModuleColumns[] = {
    {"Name", kVarChar, 0, 40, true},         {"Description", kClob, kClobSubType, 0, false},
    {"FilePath", kVarChar, 0, 255, true},    {"FileVersion", kVarChar, 0, 15, true},
    {"FileDescription", kClob, kClobSubType, 0, false},
    {"Type", kVarChar, 0, 30, true},         {"CharacterSet", kVarChar, 0, 30, true},
};
// Text filters need their own column list because their records carry a filter type besides the
// module name. Word generators and migrators share the shorter list that follows.
constexpr TORXSystemColumnDef kTextFilterColumns[] = {
    {"Name", kVarChar, 0, 40, true},
    {"Description", kClob, kClobSubType, 0, false},
    {"Type", kVarChar, 0, 15, true},
    {"ModuleName", kVarChar, 0, 255, true},
};
constexpr TORXSystemColumnDef kModuleUserColumns[] = {
    {"Name", kVarChar, 0, 40, true},
    {"Description", kClob, kClobSubType, 0, false},
    {"ModuleName", kVarChar, 0, 255, true},
};
constexpr TORXSystemColumnDef kMigratorParamColumns[] = {
    {"Name", kVarChar, 0, 40, true},      {"Mode", kVarChar, 0, 15, true},
    {"Type", kVarChar, 0, 30, true},      {"Collation", kVarChar, 0, 40, true},
    {"Length", kInteger, 0, 0, false},    {"Precision", kInteger, 0, 0, false},
    {"Scale", kInteger, 0, 0, false},     {"DefaultValue", kVarChar, 0, 60, false},
    {"OrdinalPos", kInteger, 0, 0, false},
};
// Enough for the migrator tables, views, functions and procedures, where a row is nothing more
// than a name.
constexpr TORXSystemColumnDef kNameOnlyColumns[] = {{"Name", kVarChar, 0, 40, true}};

constexpr TORXSystemTableDef kModulesTable{"Modules", kModuleColumns, kNameIndex};
constexpr TORXSystemTableDef kTextFiltersTable{"TextFilters", kTextFilterColumns, kNameIndex};
constexpr TORXSystemTableDef kWordGeneratorsTable{"WordGenerators", kModuleUserColumns, kNameIndex};
constexpr TORXSystemTableDef kMigratorsTable{"Migrators", kModuleUserColumns, kNameIndex};
constexpr TORXSystemTableDef kMigratorParamsTable{"MigratorParams", kMigratorParamColumns,
                                                  kNameIndex};
constexpr TORXSystemTableDef kMigratorTablesTable{"MigratorTables", kNameOnlyColumns, kNameIndex};
constexpr TORXSystemTableDef kMigratorViewsTable{"MigratorViews", kNameOnlyColumns, kNameIndex};
constexpr TORXSystemTableDef kMigratorFunctionsTable{"MigratorFunctions", kNameOnlyColumns,
                                                     kNameIndex};
constexpr TORXSystemTableDef kMigratorProceduresTable{"MigratorProcedures", kNameOnlyColumns,
                                                      kNameIndex};

// Reads the error of the most recent OS call, so it has to be asked for directly after the failing
// call, before other work can replace that error.
std::string LastOSErrorText() { return OSErrorText(TORXEnvironment::LastOSError()); }

// References to modules are held by name, and an object of another kind may carry the same name.
// The type test keeps such an object from being taken for the module.
bool IsModule(const TORXConfigObject& object) {
    return dynamic_cast<const TORXModule*>(&object) != nullptr;
}

// Engine text from the loader's UTF-8 text.
std::string FromOsText(const std::string& text) {
    // If the text cannot be converted, the UTF-8 bytes are passed on unchanged, so an odd
    // character in an OS message does not cost the whole message.
    const auto converted = platform::Utf8ToCp1252(text);
    return converted ? *converted : text;
}

}  // namespace

const char* ModuleExportName(TORXModuleExport which) { return kExportNames[Index(which)]; }

// ---------------------------------------------------------------------------
// Modules: loading and binding

TORXModule::TORXModule(TORXConfig* root) : TORXLockableConfigObject(root) {}

TORXModule::~TORXModule() {
    try {
        // Forced, so the library is closed even if loadCount_ is still above zero. An exception
        // must not leave a destructor, hence the catch.
        Unload(true);
    } catch (...) {
        // A library that refuses to close stays loaded; nothing else to do.
    }
}

std::string TORXModule::GetTypeName() const { return "module"; }

// Tells whether the export is bound at the moment, not whether the library has it. Type-specific
// exports read as absent until Load has been called with that type, and all of them do after the
// final Unload.
bool TORXModule::HasExport(TORXModuleExport which) const { return exports_[Index(which)] != nullptr; }

// Turns a bound address into a typed function pointer, or raises with the reason kept by
// BindExport. The cast is unchecked: F has to be the signature that belongs to the given
// enumerator, or the call goes wrong at run time.
template <typename F>
F TORXModule::Export(TORXModuleExport which) {
    void* address = exports_[Index(which)];
    if (address == nullptr) RaiseMissingExport(which);
    return reinterpret_cast<F>(address);
}

void TORXModule::RaiseMissingExport(TORXModuleExport which) {
    // The reason is empty when binding was not attempted, for example when a text filter call is
    // made on a module loaded for another type. A fixed text then stands in for the OS message.
    const std::string& reason = exportErrors_[Index(which)];
    RaiseCallError(ModuleExportName(which),
                   reason.empty() ? std::string("the export is not bound") : reason);
    throw EORXException(errc::ExternalModule, reason);  // an override that returned
}

// A failed lookup raises nothing here. The null address and its error text are stored, and the
// error appears when Export asks for that function. A module can therefore lack a function as long
// as nobody calls it. Both slots are overwritten, so binding twice leaves no stale state.
void TORXModule::BindExport(TORXModuleExport which) {
    std::string error;
    exports_[Index(which)] =
        platform::FindLibrarySymbol(libraryHandle_, ModuleExportName(which), error);
    exportErrors_[Index(which)] = FromOsText(error);
}

void TORXModule::BindTypeExports(std::int32_t type) {
    switch (type) {
        case mtExternalRoutines:
            BindExport(TORXModuleExport::CallRoutine);
            BindExport(TORXModuleExport::GetOutputParams);
            break;
        case mtTextFilter:
            BindExport(TORXModuleExport::CallTextFilter);
            BindExport(TORXModuleExport::GetOutputText);
            break;
        case mtWordGenerator:
            BindExport(TORXModuleExport::CallWordGenerator);
            break;
        case mtMigrator:
            // Relies on the migrator enumerators forming one unbroken run from GetParams to
            // GetInsertStatement, sixteen in all. A new migrator export has to be placed inside
            // that run, in the enum and in kExportNames alike, or it will not be bound.
            for (auto which = Index(TORXModuleExport::GetParams);
                 which <= Index(TORXModuleExport::GetInsertStatement); ++which)
                BindExport(static_cast<TORXModuleExport>(which));
            break;
        default:
            break;
    }
}

// Addresses and error texts go together, so a later missing-export error cannot quote a lookup
// made in a library that is no longer open.
void TORXModule::ClearExports() {
    exports_.fill(nullptr);
    for (auto& error : exportErrors_) error.clear();
}

// A relative path is taken from the configuration folder: "/data/cfg" and "mods/a.so" give
// "/data/cfg/mods/a.so", and no second separator is added if the folder already ends in one. An
// absolute path, a module without a root, or an empty configuration path gives the stored path as
// it is.
std::string TORXModule::GetFullPath() const {
    if (!IsRelativeFilePath(filePath_) || Root() == nullptr) return filePath_;
    const std::string& folder = Root()->ConfigPath();
    if (folder.empty()) return filePath_;
    return IsFileSeparator(folder.back()) ? folder + filePath_ : folder + "/" + filePath_;
}

// Returns true if this call tried to open the library, which does not mean it succeeded: callers
// look at libraryHandle_ and loadError_ for that. loadCount_ goes up even after a failed open, so
// a caller owes one Unload whenever this returns normally.
bool TORXModule::LoadLibraryOnce() {
    bool loaded = false;
    if (libraryHandle_ == nullptr) {
        // Comes before any state is changed. If the root refuses by throwing, loadCount_ and
        // loadAnnounced_ are untouched and no matching Unload or ModuleUnloaded is due.
        if (Root() != nullptr) Root()->ModuleLoading(*this);  // its error passes on
        // Set before the open is tried, so that the root also hears ModuleUnloaded when the open
        // fails.
        loadAnnounced_ = true;
        fileVersion_.clear();
        fileDescription_.clear();
        loadError_.clear();
        std::string error;
        const std::string folder = Root() != nullptr ? Root()->EffectiveModulesFolder() : "";
        if (!platform::OpenLibraryChecked(platform::ToOsPath(GetFullPath()),
                                          platform::ToOsPath(folder), libraryHandle_, error))
            loadError_ = FromOsText(error);
        // Binds just the exports common to all module types. Those of a particular type wait for
        // Load, because at this point the library may merely be probed.
        if (libraryHandle_ != nullptr) {
            for (TORXModuleExport which :
                 {TORXModuleExport::ValidateModule, TORXModuleExport::ValidateCharacterSet,
                  TORXModuleExport::OpenModule, TORXModuleExport::GetErrorMsg,
                  TORXModuleExport::CloseModule})
                BindExport(which);
        }
        loaded = true;
    }
    // Counts users, not opens: a second user of an open library skips the block above but still
    // adds one here.
    ++loadCount_;
    return loaded;
}

// On success the caller holds one load count and must return it with Unload. On failure the count
// has already been given back. With mtNone the library is opened without a type or character set
// check and without binding type exports.
void TORXModule::Load(std::int32_t requiredType) {
    const bool loaded = LoadLibraryOnce();
    try {
        // If LoadLibraryOnce returned false, the handle was already open, so the open error
        // matters only when this call made the attempt.
        if (loaded && libraryHandle_ == nullptr) RaiseLoadError(loadError_);
        if (requiredType != mtNone) {
            CheckTypeAndCharacterSet(requiredType);
            // A library first loaded without a type has only the common
            // exports bound; binding again is harmless.
            BindTypeExports(requiredType);
        }
    } catch (...) {
        // Not forced: it gives back just the count taken above, so a failed check for one type
        // does not close the library under users who loaded it earlier.
        Unload(false);
        throw;
    }
}

// Closes the library when the last user leaves, or at once when forced. With two users loadCount_
// is 2: the first Unload lowers it to 1 and returns, the second reaches 0 and closes. An extra
// call cannot drive the count below zero.
void TORXModule::Unload(bool forced) {
    if (loadCount_ > 0) --loadCount_;
    if (!forced && loadCount_ > 0) return;
    loadCount_ = 0;
    // The addresses point into the library's code, so they are dropped before it is closed; a call
    // through one afterwards would jump into unmapped memory.
    ClearExports();
    platform::LibraryHandle handle = libraryHandle_;
    // Cleared before the close, so the object already counts as unloaded whatever happens in
    // CloseLibrary.
    libraryHandle_ = nullptr;
    std::string error;
    if (handle != nullptr) platform::CloseLibrary(handle, error);
    // Pairs one ModuleUnloaded with each successful ModuleLoading. The flag is reset before the
    // call, so an unload made from within it or after an error does not announce twice.
    if (loadAnnounced_) {
        loadAnnounced_ = false;
        if (Root() != nullptr) Root()->ModuleUnloaded(*this);
    }
}

// Reads exports_ directly instead of through Export, because a missing function has a meaning
// here: without ValidateORXModule the library is not a module of the wanted type, while a missing
// character set function is accepted without a question.
void TORXModule::CheckTypeAndCharacterSet(std::int32_t type) {
    const auto validate = reinterpret_cast<ORXValidateModuleFunc>(
        exports_[Index(TORXModuleExport::ValidateModule)]);
    if (validate == nullptr || validate(type) == 0)
        RaiseModuleError(FormatEngineMessage("The module is not a %s module", {ModuleTypeName(type)}));
    const auto charset = reinterpret_cast<ORXValidateCharacterSetFunc>(
        exports_[Index(TORXModuleExport::ValidateCharacterSet)]);
    // Text is handed to modules as single-byte char strings, so a module that answers no to the
    // ANSI character set is turned away before any call is made.
    if (charset != nullptr && charset(csAnsi) == 0)
        RaiseModuleError(FormatEngineMessage("The module is not compiled to use the %s character set",
                                             {CharacterSetName(csAnsi)}));
}

// Probes the library by asking it about each known type, and gives back the load count it took, so
// a library nobody else uses is closed again. A library that cannot be opened, or that has no
// validation function, yields mtNone rather than an error.
std::int32_t TORXModule::DetectModuleType() {
    // Stays outside the try block because a refusal by the root comes before loadCount_ is raised.
    // Unloading for it would take away another user's count.
    LoadLibraryOnce();
    std::int32_t result = mtNone;
    try {
        const auto validate = reinterpret_cast<ORXValidateModuleFunc>(
            exports_[Index(TORXModuleExport::ValidateModule)]);
        if (libraryHandle_ != nullptr && validate != nullptr) {
            // The order decides for a module that accepts more than one type: the first match
            // wins, so external routines come before text filters, and so on.
            for (std::int32_t type : {mtExternalRoutines, mtTextFilter, mtWordGenerator, mtMigrator}) {
                if (validate(type) != 0) {
                    result = type;
                    break;
                }
            }
        }
    } catch (...) {
        Unload(false);
        throw;
    }
    Unload(false);
    return result;
}

// These words are placed into "The module is not a %s module". An unknown type gives an empty
// string.
std::string TORXModule::ModuleTypeName(std::int32_t type) {
    switch (type) {
        case mtExternalRoutines: return "External Routines";
        case mtTextFilter: return "Text Filter";
        case mtWordGenerator: return "Word Generator";
        case mtMigrator: return "Migrator";
        default: return {};
    }
}

// Compares with the single type DetectModuleType settles on. A library that cannot be opened is
// detected as mtNone, so it is also reported here as not being of the required type.
void TORXModule::CheckModuleType(std::int32_t requiredType) {
    if (DetectModuleType() != requiredType)
        RaiseModuleError(
            FormatEngineMessage("The module is not a %s module", {ModuleTypeName(requiredType)}));
}

// Asks for ANSI first, so a module that accepts both sets is reported as ANSI. No library, no
// export, or two refusals give csUnknown. The load count is returned as in DetectModuleType.
std::int32_t TORXModule::DetectCharacterSet() {
    LoadLibraryOnce();
    std::int32_t result = csUnknown;
    const auto charset = reinterpret_cast<ORXValidateCharacterSetFunc>(
        exports_[Index(TORXModuleExport::ValidateCharacterSet)]);
    if (libraryHandle_ != nullptr && charset != nullptr) {
        if (charset(csAnsi) != 0)
            result = csAnsi;
        else if (charset(csUnicode) != 0)
            result = csUnicode;
    }
    Unload(false);
    return result;
}

std::string TORXModule::CharacterSetName(std::int32_t characterSet) {
    switch (characterSet) {
        case csAnsi: return "ANSI";
        case csUnicode: return "Unicode";
        default: return {};
    }
}

// Needs a prior Load, since that is what binds the export. As in the other module calls, a zero
// result means failure. The caller owns the instance and has to pass it to CloseInstance before
// the library is unloaded.
ORXInstance TORXModule::OpenInstance() {
    const auto open = Export<ORXOpenModuleFunc>(TORXModuleExport::OpenModule);
    ORXInstance instance = 0;
    if (open(&instance) == 0) RaiseCallError("OpenORXModule", LastOSErrorText());
    return instance;
}

void TORXModule::CloseInstance(TORXModuleInstance& instance) {
    // An empty instance is accepted and ignored, so closing twice does no harm.
    if (!instance.has_value()) return;
    const ORXInstance value = *instance;
    // Emptied before the module is called. If the close fails, the caller is left without an
    // instance and cannot hand the same value to the module a second time.
    instance.reset();
    const auto close = Export<ORXCloseModuleFunc>(TORXModuleExport::CloseModule);
    if (close(value) == 0) RaiseCallError("CloseORXModule", LastOSErrorText());
}

// ---------------------------------------------------------------------------
// Modules: calls

void TORXModule::CheckResultSize(TORXModuleExport which, std::int32_t size) {
    // The size comes from foreign code and is about to be used for an allocation. A negative value
    // converted to size_t would ask for an enormous buffer. Zero and kModuleMaxResultSize itself
    // are both accepted.
    if (size < 0 || size > kModuleMaxResultSize)
        RaiseModuleError(FormatEngineMessage("The module call %s gave the invalid size %s",
                                             {ModuleExportName(which), IntegerToText(size)}));
}

// Fetches the module's own text for a failed call and raises it as an execution error. The
// size-then-data exchange is written out here instead of using TwoStep, because TwoStep reports
// its failures through this method and the two could call each other without end.
void TORXModule::RaiseModuleFailure(ORXInstance instance) {
    const auto getError = reinterpret_cast<ORXGetErrorMsgFunc>(
        exports_[Index(TORXModuleExport::GetErrorMsg)]);
    if (getError == nullptr) RaiseMissingExport(TORXModuleExport::GetErrorMsg);
    std::int32_t size = 0;
    if (getError(instance, nullptr, &size) == 0)
        RaiseCallError("GetORXModuleErrorMsg", LastOSErrorText());
    CheckResultSize(TORXModuleExport::GetErrorMsg, size);
    // One byte more than the module is told about, already zero, so the strlen below stops inside
    // the buffer even if the module fills all of its share.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::int32_t given = size;
    // Skipped for size 0; the error is then raised with an empty text.
    if (size > 0 && getError(instance, buffer.data(), &given) == 0)
        RaiseCallError("GetORXModuleErrorMsg", LastOSErrorText());
    const std::string text(buffer.data(), std::strlen(buffer.data()));
    RaiseExecutionError(text);
    throw EORXException(errc::ExternalModule, text);  // an override that returned
}

// Runs the exchange used by exports of variable-length results: a call with a null buffer asks for
// the size, a second call fills a buffer of that size. The result goes to text, to stream, or to
// both, whichever is not null, and the byte count is returned. A zero from either call becomes the
// module's own error.
template <typename Call>
std::int32_t TORXModule::TwoStep(ORXInstance instance, TORXModuleExport which, Call call,
                                 std::string* text, TORXMemoryStream* stream) {
    std::int32_t size = 0;
    if (call(nullptr, &size) == 0) RaiseModuleFailure(instance);
    CheckResultSize(which, size);
    // Cleared before the early return for size 0, so an empty answer does not leave the previous
    // result in place.
    if (text != nullptr) text->clear();
    if (stream != nullptr) stream->EmptyStream();
    if (size == 0) return 0;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::int32_t given = size;
    if (call(buffer.data(), &given) == 0) RaiseModuleFailure(instance);
    // A module may report that it filled less than the buffer holds.
    const std::int32_t filled = given >= 0 && given < size ? given : size;
    if (text != nullptr) text->assign(buffer.data(), static_cast<std::size_t>(filled));
    if (stream != nullptr) {
        // The stream has to be sized first, because the copy writes straight into its memory and
        // does not grow it.
        stream->SetSize(filled);
        stream->SetCurrentPosition(0);
        std::memcpy(stream->Memory(), buffer.data(), static_cast<std::size_t>(filled));
    }
    return filled;
}

// Sends the parameters as a stream, runs the routine, then fetches the output values in a second
// export and loads them into the same params. callStream_ serves both directions, so its input
// bytes are gone once the output arrives.
void TORXModule::CallRoutine(ORXInstance instance, const std::string& routineName,
                             TORXParamValues& params) {
    const auto call = Export<ORXCallRoutineFunc>(TORXModuleExport::CallRoutine);
    callStream_.EmptyStream();
    callStream_.SetCurrentPosition(0);
    params.SaveToStream(callStream_);
    const std::int32_t size = callStream_.Size();
    // A null pointer goes with size 0, so the module is not given an address with nothing behind
    // it.
    if (call(instance, routineName.c_str(), size > 0 ? callStream_.Memory() : nullptr, size) == 0)
        RaiseModuleFailure(instance);
    const auto output = Export<ORXGetOutputParamsFunc>(TORXModuleExport::GetOutputParams);
    const std::int32_t got = TwoStep(
        instance, TORXModuleExport::GetOutputParams,
        [&](char* buffer, std::int32_t* n) { return output(instance, buffer, n); }, nullptr,
        &callStream_);
    // No output stream means nothing to read back, and params keeps the values it was called with.
    if (got <= 0) return;
    callStream_.SetCurrentPosition(0);
    try {
        params.LoadOutputValues(callStream_);
    } catch (const std::exception& e) {
        // Whatever went wrong while decoding is reported as a module error that names the export,
        // since the bytes came from the module.
        RaiseModuleError(FormatEngineMessage("The module call %s gave an unreadable parameter stream (%s)",
                                             {"GetORXOutputParams", e.what()}));
    }
}

// Two exports are involved: one takes the text, the other hands back the filtered result. The
// returned reference is to outputText_, which the next filter call on this module overwrites, also
// one made by another text filter object, so callers should copy it.
const std::string& TORXModule::CallTextFilter(ORXInstance instance, const std::string& filterType,
                                              const std::string& text) {
    const auto call = Export<ORXCallTextFilterFunc>(TORXModuleExport::CallTextFilter);
    if (call(instance, filterType.c_str(), text.c_str(), static_cast<std::int32_t>(text.size())) == 0)
        RaiseModuleFailure(instance);
    const auto output = Export<ORXGetOutputTextFunc>(TORXModuleExport::GetOutputText);
    TwoStep(
        instance, TORXModuleExport::GetOutputText,
        [&](char* buffer, std::int32_t* n) { return output(instance, buffer, n); }, &outputText_,
        nullptr);
    return outputText_;
}

// Asks for one word per call. position goes in and out by address: the caller passes back what the
// previous call left there to carry on through the same text. Between calls this class keeps no
// state of its own about the scan.
void TORXModule::NextWord(ORXInstance instance, std::int32_t collation, const std::string& text,
                          bool allowWildcards, std::string& word, std::int32_t& position) {
    const auto call = Export<ORXCallWordGeneratorFunc>(TORXModuleExport::CallWordGenerator);
    // The module is told a size one byte smaller than the buffer, which leaves a closing zero out
    // of its reach.
    std::vector<char> buffer(kModuleWordBufferSize + 1, '\0');
    std::int32_t length = 0;
    if (call(instance, collation, text.c_str(), static_cast<std::int32_t>(text.size()),
             buffer.data(), kModuleWordBufferSize, &length, &position,
             allowWildcards ? 1 : 0) == 0)
        RaiseModuleFailure(instance);
    // Brings the reported length into the range of the buffer: -3 becomes 0, and anything above
    // kModuleWordBufferSize becomes that size. The assign below goes by this length and not by a
    // terminator, so it would otherwise read past the end.
    if (length < 0) length = 0;
    if (length > kModuleWordBufferSize) length = kModuleWordBufferSize;
    word.assign(buffer.data(), static_cast<std::size_t>(length));
}

void TORXModule::GetMigratorParams(ORXInstance instance, TORXParamValues& params) {
    // Cleared up front, so a module that reports no parameters leaves an empty list, not the
    // former one.
    params.Clear();
    const auto get = Export<ORXGetBufferFunc>(TORXModuleExport::GetParams);
    const std::int32_t got = TwoStep(
        instance, TORXModuleExport::GetParams,
        [&](char* buffer, std::int32_t* n) { return get(instance, buffer, n); }, nullptr,
        &callStream_);
    if (got <= 0) return;
    callStream_.SetCurrentPosition(0);
    try {
        params.LoadFromStream(callStream_);
    } catch (const std::exception& e) {
        // Loading may have stopped half way; the list is emptied so that the caller does not see
        // part of the parameters.
        params.Clear();
        RaiseModuleError(FormatEngineMessage("The module call %s gave an unreadable parameter stream (%s)",
                                             {"GetORXParams", e.what()}));
    }
}

void TORXModule::SetMigratorParams(ORXInstance instance, const TORXParamValues& params) {
    const auto set = Export<ORXSetParamsFunc>(TORXModuleExport::SetParams);
    callStream_.EmptyStream();
    callStream_.SetCurrentPosition(0);
    // An empty list is not written at all, so the module gets a null pointer and size 0 instead of
    // a stream that describes zero parameters.
    if (params.GetCount() > 0) params.SaveToStream(callStream_);
    const std::int32_t size = callStream_.Size();
    if (set(instance, size > 0 ? callStream_.Memory() : nullptr, size) == 0)
        RaiseModuleFailure(instance);
}

// The three overloads differ in how many names the export takes: none, one or two. As the function
// type is chosen by the overload and not checked against which, passing an export of another shape
// compiles but calls it with the wrong arguments.
std::string TORXModule::GetMigratorText(ORXInstance instance, TORXModuleExport which) {
    const auto get = Export<ORXGetBufferFunc>(which);
    std::string text;
    TwoStep(
        instance, which, [&](char* buffer, std::int32_t* n) { return get(instance, buffer, n); },
        &text, nullptr);
    return text;
}

std::string TORXModule::GetMigratorText(ORXInstance instance, TORXModuleExport which,
                                        const std::string& name) {
    const auto get = Export<ORXGetForNameFunc>(which);
    std::string text;
    TwoStep(
        instance, which,
        [&](char* buffer, std::int32_t* n) { return get(instance, name.c_str(), buffer, n); },
        &text, nullptr);
    return text;
}

std::string TORXModule::GetMigratorText(ORXInstance instance, TORXModuleExport which,
                                        const std::string& name, const std::string& subName) {
    // The outer name goes first: callers pass the table, then the index or trigger within it.
    const auto get = Export<ORXGetForTwoNamesFunc>(which);
    std::string text;
    TwoStep(
        instance, which,
        [&](char* buffer, std::int32_t* n) {
            return get(instance, name.c_str(), subName.c_str(), buffer, n);
        },
        &text, nullptr);
    return text;
}

// The result is a plain integer, so one call is enough and the size exchange of TwoStep is not
// needed.
std::int32_t TORXModule::GetRowsToInsert(ORXInstance instance, const std::string& table) {
    const auto get = Export<ORXGetRowsToInsertFunc>(TORXModuleExport::GetRowsToInsert);
    std::int32_t count = 0;
    if (get(instance, table.c_str(), &count) == 0) RaiseModuleFailure(instance);
    return count;
}

// ---------------------------------------------------------------------------
// Modules: errors, fields, records

void TORXModule::RaiseModuleError(const std::string& text) {
    // Errors raised by this class pass through here, so they share one error code and name the
    // module. Texts nest: for a module M1 a failed open reads "An error occurred with the module
    // M1 (An error occurred with the module call OpenORXModule (OS Error: ...))".
    const std::string message =
        FormatEngineMessage("An error occurred with the %s %s (%s)", {GetTypeName(), Name(), text});
    throw EORXException(errc::ExternalModule, message);
}

void TORXModule::RaiseLoadError(const std::string& osText) {
    const std::string text =
        FormatEngineMessage("The module could not be loaded (OS Error: %s)", {osText});
    RaiseModuleError(text);
    throw EORXException(errc::ExternalModule, text);  // an override that returned
}

void TORXModule::RaiseCallError(const std::string& exportName, const std::string& osText) {
    const std::string text = FormatEngineMessage(
        "An error occurred with the module call %s (OS Error: %s)", {exportName, osText});
    RaiseModuleError(text);
    throw EORXException(errc::ExternalModule, text);  // an override that returned
}

// For failures the module describes itself. RaiseCallError is the counterpart for cases where
// there is only an OS error to show.
void TORXModule::RaiseExecutionError(const std::string& text) {
    const std::string message = FormatEngineMessage("Execution Error: %s", {text});
    RaiseModuleError(message);
    throw EORXException(errc::ExternalModule, message);  // an override that returned
}

// Does not touch a library that is already open; the new path is used the next time one is opened.
// Setting the same path again does not mark the object as modified.
void TORXModule::SetFilePath(const std::string& path) {
    if (path == filePath_) return;
    filePath_ = path;
    SetModified(true);
}

void TORXModule::SetLockNumber(std::int32_t lockNumber) {
    if (lockNumber == lockNumber_) return;
    lockNumber_ = lockNumber;
    SetModified(true);
}

// The lock number picks the place of this module's range, while the length depends on the lock
// type alone. Modules with equal lock numbers therefore get the same range.
std::int64_t TORXModule::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Module, type, lockNumber_);
}

std::int64_t TORXModule::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Module, type);
}

// The module does not know its users. It asks each list that can refer to modules, and the items
// there recognise themselves by the module name they hold. Rename and drop below go through the
// same lists.
void TORXModule::CollectDependents() {
    if (Root() == nullptr) return;
    for (TORXConfigObjects* list : Root()->ModuleReferrers()) list->RegisterAsDependentOf(*this);
}

void TORXModule::DoPropagateRename(const std::string& newName) {
    if (Root() == nullptr) return;
    for (TORXConfigObjects* list : Root()->ModuleReferrers()) list->UpdateReferencedName(*this, newName);
}

void TORXModule::DoPropagateDrop() {
    if (Root() == nullptr) return;
    for (TORXConfigObjects* list : Root()->ModuleReferrers()) list->DropReferenceTo(*this);
}

// The call stream is counted by capacity, not size, because it keeps its buffer between calls.
// outputText_ likewise holds the last filter result.
std::int32_t TORXModule::GetMemorySize() const {
    return TORXLockableConfigObject::GetMemorySize() + TextMemorySize(filePath_) +
           TextMemorySize(fileVersion_) + TextMemorySize(fileDescription_) +
           TextMemorySize(outputText_) + callStream_.Capacity();
}

// Copies the path but not the lock number or anything about a loaded library: handle, load count
// and bound exports belong to this object alone.
void TORXModule::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXModule*>(&source)) filePath_ = other->filePath_;
}

// The order of the fields is the stream format and has to match LoadFromStream: the base part, the
// path, then the lock number.
void TORXModule::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXLockableConfigObject::SaveToStream(stream, structureOnly);
    stream.WriteString(filePath_);
    stream.WriteInt32(lockNumber_);
}

void TORXModule::LoadFromStream(TORXMemoryStream& stream) {
    TORXLockableConfigObject::LoadFromStream(stream);
    filePath_ = stream.ReadString();
    // Streams older than this format version hold no lock number. Reading one anyway would consume
    // four bytes of whatever follows and shift the rest of the load.
    lockNumber_ = GetVersion() >= kFormatVersion204 ? stream.ReadInt32() : 0;
}

TORXModules::TORXModules(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXModules::CreateItem() {
    return std::make_unique<TORXModule>(Root());
}

std::string TORXModules::GetTypeName() const { return "module"; }

const TORXSystemTableDef* TORXModules::GetSystemTableDef() const { return &kModulesTable; }

// Must fold the name the same way as PeekMergeKey, since a key read from a stream is meant to be
// compared with that of an item in memory.
std::string TORXModules::MergeKey(const TORXConfigObject& item) const {
    return FoldObjectName(item.GetName());
}

std::string TORXModules::PeekMergeKey(TORXMemoryStream& stream) const {
    // A module record starts with ID and name.
    const std::int64_t at = stream.GetCurrentPosition();
    // Read just to step over the ID; the value is not needed for the key.
    stream.ReadInt32();
    const std::string name = stream.ReadString();
    // Puts the stream back at the start of the record, so it can still be loaded in full after the
    // peek.
    stream.SetCurrentPosition(at);
    return FoldObjectName(name);
}

// ---------------------------------------------------------------------------
// Users of modules

TORXModuleUser::TORXModuleUser(TORXConfig* root) : TORXConfigObject(root) {}

TORXModuleUser::~TORXModuleUser() {
    try {
        // Ends an instance that is still open and returns the load count held for it, without
        // which the module would count a user that no longer exists.
        Close();
    } catch (...) {
        // The module's failure to close leaves nothing to undo here.
    }
}

// The pointer is replaced in any case, but the stored name and the modified mark change only if
// the names differ by more than case. A null module clears the name.
void TORXModuleUser::SetModule(TORXModule* module) {
    module_ = module;
    const std::string name = module != nullptr ? module->Name() : std::string();
    if (!SameTextNoCase(name, moduleName_)) {
        moduleName_ = name;
        SetModified(true);
    }
}

// Looks the module up by name on first use and caches the pointer. StoreModuleName and
// ClearDependents reset the cache, so a changed name or a rebuilt configuration leads to a new
// lookup.
TORXModule* TORXModuleUser::GetModule() {
    if (module_ == nullptr && Root() != nullptr)
        module_ = static_cast<TORXModule*>(Root()->Modules().FindByName(moduleName_, true));
    return module_;
}

// Takes one load count and one instance, both held until Close. Calling it while open changes
// nothing, so a user object has at most one instance at a time.
void TORXModuleUser::Open() {
    if (instance_.has_value()) return;
    TORXModule* module = GetModule();
    module->Load(ModuleType());
    try {
        instance_ = module->OpenInstance();
    } catch (...) {
        // Load has succeeded by now, so its count must be returned here; Close would not do it,
        // because there is no instance to close.
        module->Unload();
        throw;
    }
    // Kept apart from module_, which a rename or ClearDependents may reset while the instance is
    // open. Close has to go to the module that created the instance, not to one found by a later
    // lookup.
    openModule_ = module;
}

// The instance is closed before the library is unloaded, since closing runs code in that library.
// The load count is returned on both paths, and as CloseInstance empties instance_ even when it
// fails, a second Close does nothing.
void TORXModuleUser::Close() {
    if (!instance_.has_value()) return;
    TORXModule* module = openModule_;
    openModule_ = nullptr;
    try {
        module->CloseInstance(instance_);
    } catch (...) {
        module->Unload();
        throw;
    }
    module->Unload();
}

// Opens on first use. The instance then stays open across calls, until Close or the destructor
// ends it.
ORXInstance TORXModuleUser::OpenedInstance() {
    Open();
    return *instance_;
}

// Does not mark the object as modified, because loading and assigning use it too; an edit such as
// a rename does so itself. The cached pointer is dropped, as it may belong to the former name.
void TORXModuleUser::StoreModuleName(const std::string& name) {
    moduleName_ = name;
    module_ = nullptr;
}

void TORXModuleUser::AssignModuleName(const TORXModuleUser& source) {
    StoreModuleName(source.moduleName_);
}

void TORXModuleUser::ClearDependents() {
    TORXConfigObject::ClearDependents();
    // Only the cached pointer goes; the name stays, so GetModule can find the module again.
    module_ = nullptr;
}

// Names are compared without regard to case, as in the other reference methods, so "Crypt" and
// "crypt" mean the same module.
void TORXModuleUser::RegisterAsDependentOf(TORXConfigObject& object) {
    if (IsModule(object) && SameTextNoCase(object.Name(), moduleName_))
        object.GetDependents().AddReference(this);
}

// Called with the module's old name still in place, which is what the comparison depends on. An
// open instance is not disturbed, since it is tied to openModule_.
void TORXModuleUser::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (!IsModule(object) || !SameTextNoCase(object.Name(), moduleName_)) return;
    StoreModuleName(newName);
    SetModified(true);
}

std::int32_t TORXModuleUser::GetMemorySize() const {
    return TORXConfigObject::GetMemorySize() + TextMemorySize(moduleName_);
}

// ---------------------------------------------------------------------------
// Text filters

TORXTextFilter::TORXTextFilter(TORXConfig* root) : TORXModuleUser(root) {}

std::string TORXTextFilter::GetTypeName() const { return "text filter"; }

void TORXTextFilter::SetFilterType(const std::string& filterType) {
    if (SameTextNoCase(filterType, filterType_)) return;
    filterType_ = filterType;
    // The filter type is part of SameNameKey, so the list's index is out of date once it changes.
    if (auto* list = dynamic_cast<TORXConfigObjects*>(Parent())) list->InvalidateNameIndex();
    SetModified(true);
}

void TORXTextFilter::Filter(const std::string& filterType, const std::string& text,
                            std::string& result) {
    // Has to come before OpenModule(), because opening is what sets the module used there. The
    // same order is kept in the word generator and migrator methods below.
    const ORXInstance instance = OpenedInstance();
    // The assignment copies the text out of the module's shared buffer, so a later filter call
    // cannot change this result. The type passed on is the argument, not the object's own
    // filterType_.
    result = OpenModule().CallTextFilter(instance, filterType, text);
}

std::int32_t TORXTextFilter::GetMemorySize() const {
    return TORXModuleUser::GetMemorySize() + TextMemorySize(filterType_);
}

void TORXTextFilter::Assign(const TORXConfigObject& source) {
    TORXModuleUser::Assign(source);
    if (const auto* other = dynamic_cast<const TORXTextFilter*>(&source)) {
        filterType_ = other->filterType_;
        AssignModuleName(*other);
    }
}

// The filter type is compared exactly and the module name without regard to case, so a change of
// case in the type alone counts as a difference here, although SetFilterType ignores it.
bool TORXTextFilter::IsEqual(const TORXConfigObject& other) const {
    const auto* filter = dynamic_cast<const TORXTextFilter*>(&other);
    return filter != nullptr && filter->filterType_ == filterType_ &&
           SameTextNoCase(filter->ModuleName(), ModuleName());
}

void TORXTextFilter::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXModuleUser::SaveToStream(stream, structureOnly);
    stream.WriteString(filterType_);
    stream.WriteString(ModuleName());
}

void TORXTextFilter::LoadFromStream(TORXMemoryStream& stream) {
    TORXModuleUser::LoadFromStream(stream);
    filterType_ = stream.ReadString();
    StoreModuleName(stream.ReadString());
}

TORXTextFilters::TORXTextFilters(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXTextFilters::CreateItem() {
    return std::make_unique<TORXTextFilter>(Root());
}

std::string TORXTextFilters::GetTypeName() const { return "text filter"; }

// Two filters clash only if both name and type match, so one name may be used once for each filter
// type. SameNameKey has to follow the same rule.
bool TORXTextFilters::SameName(const TORXConfigObject& a, const TORXConfigObject& b) const {
    const auto* x = dynamic_cast<const TORXTextFilter*>(&a);
    const auto* y = dynamic_cast<const TORXTextFilter*>(&b);
    if (x == nullptr || y == nullptr) return TORXConfigObjects::SameName(a, b);
    return SameTextNoCase(x->GetName(), y->GetName()) &&
           SameTextNoCase(x->FilterType(), y->FilterType());
}

std::string TORXTextFilters::SameNameKey(const TORXConfigObject& item) const {
    const auto* filter = dynamic_cast<const TORXTextFilter*>(&item);
    std::string key = FoldObjectName(item.GetName());
    if (filter != nullptr) {
        // The zero byte keeps the two parts apart. Without it the name "ab" with type "c" and the
        // name "a" with type "bc" would both give "abc".
        key += '\0';
        key += FoldObjectName(filter->FilterType());
    }
    return key;
}

const TORXSystemTableDef* TORXTextFilters::GetSystemTableDef() const { return &kTextFiltersTable; }

// Scans in list order and returns the first match, which settles the choice if several filters
// have the same type. No match gives null.
TORXTextFilter* TORXTextFilters::FindByFilterType(const std::string& filterType) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameTextNoCase(Filter(i)->FilterType(), filterType)) return Filter(i);
    return nullptr;
}

// Filters that are not open are passed over by Close itself. Each open one returns its load count,
// and the module's library closes with the last user.
void TORXTextFilters::CloseAll() {
    for (std::int32_t i = 0; i < Count(); ++i) Filter(i)->Close();
}

// ---------------------------------------------------------------------------
// Word generators

TORXWordGenerator::TORXWordGenerator(TORXConfig* root) : TORXModuleUser(root) {}

std::string TORXWordGenerator::GetTypeName() const { return "word generator"; }

// word and position are filled by the module. The caller repeats the call with the same position
// variable to walk through the text.
void TORXWordGenerator::GenerateWord(std::int32_t collation, const std::string& text,
                                     bool allowWildcards, std::string& word,
                                     std::int32_t& position) {
    const ORXInstance instance = OpenedInstance();
    OpenModule().NextWord(instance, collation, text, allowWildcards, word, position);
}

// Word generators are referred to from within databases, so dependents, renames and drops are
// passed to the database list and not to ModuleReferrers.
void TORXWordGenerator::CollectDependents() {
    if (Root() != nullptr) Root()->Databases().RegisterAsDependentOf(*this);
}

void TORXWordGenerator::DoPropagateRename(const std::string& newName) {
    if (Root() != nullptr) Root()->Databases().UpdateReferencedName(*this, newName);
}

void TORXWordGenerator::DoPropagateDrop() {
    if (Root() != nullptr) Root()->Databases().DropReferenceTo(*this);
}

void TORXWordGenerator::Assign(const TORXConfigObject& source) {
    TORXModuleUser::Assign(source);
    if (const auto* other = dynamic_cast<const TORXWordGenerator*>(&source)) AssignModuleName(*other);
}

// The module name is all that a word generator adds to the base object, so it is the one thing
// compared here.
bool TORXWordGenerator::IsEqual(const TORXConfigObject& other) const {
    const auto* generator = dynamic_cast<const TORXWordGenerator*>(&other);
    return generator != nullptr && SameTextNoCase(generator->ModuleName(), ModuleName());
}

void TORXWordGenerator::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXModuleUser::SaveToStream(stream, structureOnly);
    stream.WriteString(ModuleName());
}

// Goes through StoreModuleName, not SetModule: the module may not have been loaded into the
// configuration yet, and loading should not mark the object as modified.
void TORXWordGenerator::LoadFromStream(TORXMemoryStream& stream) {
    TORXModuleUser::LoadFromStream(stream);
    StoreModuleName(stream.ReadString());
}

TORXWordGenerators::TORXWordGenerators(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXWordGenerators::CreateItem() {
    return std::make_unique<TORXWordGenerator>(Root());
}

std::string TORXWordGenerators::GetTypeName() const { return "word generator"; }

const TORXSystemTableDef* TORXWordGenerators::GetSystemTableDef() const {
    return &kWordGeneratorsTable;
}

void TORXWordGenerators::CloseAll() {
    for (std::int32_t i = 0; i < Count(); ++i) Generator(i)->Close();
}

// ---------------------------------------------------------------------------
// Migrators

TORXMigrator::TORXMigrator(TORXConfig* root) : TORXModuleUser(root) {}

std::string TORXMigrator::GetTypeName() const { return "migrator"; }

// The list is cleared before the module is opened, so after a failed open the caller finds no
// parameters instead of old ones.
void TORXMigrator::ReadParams() {
    params_.Clear();
    const ORXInstance instance = OpenedInstance();
    OpenModule().GetMigratorParams(instance, params_);
}

// Sends params_ to the instance that is open now. After Close the next call opens a new instance,
// and the parameters are not sent to it unless WriteParams is called again.
void TORXMigrator::WriteParams() {
    const ORXInstance instance = OpenedInstance();
    OpenModule().SetMigratorParams(instance, params_);
}

// The module returns all names as one text, which ParseQuotedList splits into the list. The other
// name methods work the same way; those for indexes and triggers also pass the table.
void TORXMigrator::GetTableNames(TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(OpenModule().GetMigratorText(instance, TORXModuleExport::GetTableNames));
}

void TORXMigrator::GetIndexNames(const std::string& table, TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(
        OpenModule().GetMigratorText(instance, TORXModuleExport::GetIndexNames, table));
}

void TORXMigrator::GetTriggerNames(const std::string& table, TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(
        OpenModule().GetMigratorText(instance, TORXModuleExport::GetTriggerNames, table));
}

void TORXMigrator::GetViewNames(TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(OpenModule().GetMigratorText(instance, TORXModuleExport::GetViewNames));
}

void TORXMigrator::GetFunctionNames(TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(OpenModule().GetMigratorText(instance, TORXModuleExport::GetFunctionNames));
}

void TORXMigrator::GetProcedureNames(TORXStringsList& list) {
    const ORXInstance instance = OpenedInstance();
    list.ParseQuotedList(
        OpenModule().GetMigratorText(instance, TORXModuleExport::GetProcedureNames));
}

// Statement methods return the module's text as it came, without parsing it. An empty answer from
// the module gives an empty string.
std::string TORXMigrator::GetCreateTableStatement(const std::string& table) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateTableStatement, table);
}

std::string TORXMigrator::GetCreateIndexStatement(const std::string& table,
                                                  const std::string& index) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateIndexStatement, table,
                                        index);
}

std::string TORXMigrator::GetCreateTriggerStatement(const std::string& table,
                                                    const std::string& trigger) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateTriggerStatement,
                                        table, trigger);
}

std::string TORXMigrator::GetCreateViewStatement(const std::string& view) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateViewStatement, view);
}

std::string TORXMigrator::GetCreateFunctionStatement(const std::string& function) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateFunctionStatement,
                                        function);
}

std::string TORXMigrator::GetCreateProcedureStatement(const std::string& procedure) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetCreateProcedureStatement,
                                        procedure);
}

std::string TORXMigrator::GetInsertStatement(const std::string& table) {
    const ORXInstance instance = OpenedInstance();
    return OpenModule().GetMigratorText(instance, TORXModuleExport::GetInsertStatement, table);
}

void TORXMigrator::GetRowsToInsert(const std::string& table, std::int32_t& count) {
    const ORXInstance instance = OpenedInstance();
    count = OpenModule().GetRowsToInsert(instance, table);
}

// Copies the module name but not params_, which are working values obtained from the module.
// SaveToStream leaves them out as well.
void TORXMigrator::Assign(const TORXConfigObject& source) {
    TORXModuleUser::Assign(source);
    if (const auto* other = dynamic_cast<const TORXMigrator*>(&source)) AssignModuleName(*other);
}

bool TORXMigrator::IsEqual(const TORXConfigObject& other) const {
    const auto* migrator = dynamic_cast<const TORXMigrator*>(&other);
    return migrator != nullptr && SameTextNoCase(migrator->ModuleName(), ModuleName());
}

void TORXMigrator::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXModuleUser::SaveToStream(stream, structureOnly);
    stream.WriteString(ModuleName());
}

void TORXMigrator::LoadFromStream(TORXMemoryStream& stream) {
    TORXModuleUser::LoadFromStream(stream);
    StoreModuleName(stream.ReadString());
}

TORXMigrators::TORXMigrators(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXMigrators::CreateItem() {
    return std::make_unique<TORXMigrator>(Root());
}

std::string TORXMigrators::GetTypeName() const { return "migrator"; }

const TORXSystemTableDef* TORXMigrators::GetSystemTableDef() const { return &kMigratorsTable; }

// Parameters have a column layout of their own. The four lists after this one share the layout
// with just a name and differ in the table name.
const TORXSystemTableDef* TORXMigratorParams::GetSystemTableDef() const {
    return &kMigratorParamsTable;
}
const TORXSystemTableDef* TORXMigratorTables::GetSystemTableDef() const {
    return &kMigratorTablesTable;
}
const TORXSystemTableDef* TORXMigratorViews::GetSystemTableDef() const {
    return &kMigratorViewsTable;
}
const TORXSystemTableDef* TORXMigratorFunctions::GetSystemTableDef() const {
    return &kMigratorFunctionsTable;
}
const TORXSystemTableDef* TORXMigratorProcedures::GetSystemTableDef() const {
    return &kMigratorProceduresTable;
}

}  // namespace halvo
