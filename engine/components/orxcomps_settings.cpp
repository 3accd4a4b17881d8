// The order in which a start pushes the component's settings into the
// engine manager's settings.
#include "orxcomps_settings.h"

namespace halvo {

// Each entry pairs a setting's name with a captureless lambda that reads one field of the
// component's values and hands it to the matching setter of the engine manager's settings.
// Position in the array is the push order, so moving an entry changes the order of the setter
// calls. The size is written out and must follow the entries: one too many fails to compile, but
// one too few compiles and leaves a value-initialized element at the end. A new setting therefore
// needs its entry and a raised count together.
const std::array<TORXSettingPush, 25> EngineSettingsPushOrder = {{
    {"Signature", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetSignature(v.Signature); }},
    {"EncryptionPassword",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetEncryptionPassword(v.EncryptionPassword); }},
    {"LargeFileSupport",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetLargeFileSupport(v.LargeFileSupport); }},
    {"ExclusiveFileAccess",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetExclusiveFileAccess(v.ExclusiveFileAccess); }},
    {"StandardNullBehavior",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetStandardNullBehavior(v.StandardNullBehavior); }},
    {"ConfigMemory", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetConfigMemory(v.ConfigMemory); }},
    {"ConfigPath", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetConfigPath(v.ConfigPath); }},
    {"ConfigName", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetConfigName(v.ConfigName); }},
    {"ConfigExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetConfigExtension(v.ConfigExtension); }},
    {"LockExtension", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetLockExtension(v.LockExtension); }},
    {"LogExtension", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetLogExtension(v.LogExtension); }},
    {"MaxLogFileSize",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetMaxLogFileSize(v.MaxLogFileSize); }},
    {"LogCategories",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) {
         // The component keeps its categories in a set object, while the manager's setter takes an
         // integer, so the set is rebuilt one member at a time. It must start at 0: with no
         // category chosen nothing is included and 0 is what gets pushed.
         std::int32_t set = 0;
         // Only the categories listed here are carried over; another one held by the component
         // would be dropped without an error until it is added to this list. With lcInformation
         // and lcError chosen, the loop includes those two and skips lcWarning.
         for (std::int32_t category : {lcInformation, lcWarning, lcError})
             if (v.LogCategories.Contains(category)) IncludeLogCategory(set, category);
         // Called once after the loop, so the manager gets the finished set and no partial one.
         s.SetLogCategories(set);
     }},
    {"CatalogName", [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetCatalogName(v.CatalogName); }},
    {"CatalogExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetCatalogExtension(v.CatalogExtension); }},
    {"BackupExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetBackupExtension(v.BackupExtension); }},
    {"UpdateExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetUpdateExtension(v.UpdateExtension); }},
    {"TableExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetTableExtension(v.TableExtension); }},
    {"TableIndexExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetTableIndexExtension(v.TableIndexExtension); }},
    {"TableBlobExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetTableBlobExtension(v.TableBlobExtension); }},
    {"TablePublishExtension",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetTablePublishExtension(v.TablePublishExtension); }},
    {"TempTablesPath",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetTempTablesPath(v.TempTablesPath); }},
    // The built-in secrets of the configuration, after the engine's own list.
    {"AdministratorPassword",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetAdministratorPassword(v.AdministratorPassword); }},
    {"StoreSignature",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) { s.SetStoreSignature(v.StoreSignature); }},
    {"StoreEncryptionPassword",
     [](const TORXEngineValues& v, TORXEngineManagerSettings& s) {
         // This is a separate value from EncryptionPassword, which the second entry pushes;
         // setting one doesn't set the other here.
         s.SetStoreEncryptionPassword(v.StoreEncryptionPassword);
     }},
}};

}  // namespace halvo
