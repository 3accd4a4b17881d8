// The main window's registration points.
#include "sbmainhooks.h"

#include "dbfw_errors.h"

namespace halvo {

namespace {
// Keeps three process-wide pointers that other units set and the main window reads: a factory, the
// current dispatcher and the data module. The functions here never delete what the pointers refer
// to, so an owner must reset its pointer before its object goes away. The two list handlers read
// the dispatcher pointer when they run, not when they are created, so they can be bound in any
// order.
TEntryDispatcherFactory gFactory = nullptr;
TsbEntryDispatcher* gDispatcher = nullptr;
TformdmSbMain* gDataModule = nullptr;
}  // namespace

void RegisterEntryDispatcherFactory(TEntryDispatcherFactory factory) { gFactory = factory; }

std::unique_ptr<TsbEntryDispatcher> CreateEntryDispatcher(QWidget* owner) {
    if (gFactory != nullptr) return gFactory(owner);
    return std::make_unique<TsbEntryDispatcherStandIn>();
}

TsbEntryDispatcher* EntryDispatcher() { return gDispatcher; }
void SetEntryDispatcher(TsbEntryDispatcher* dispatcher) { gDispatcher = dispatcher; }

TNewEditExecuteEvent EditOrNewRecordHandler() {
    return [](QObject* sender, dbfw::DataSet* theTable, bool boNew, bool boAll, const std::string& table,
              const std::string& field, const std::string& entryForm, const std::string& key,
              const std::string& defaultValue, const std::vector<std::string>& defaults) -> std::string {
        // A handler called while no dispatcher is set answers with an empty key, which a list
        // reads as "nothing was saved".
        if (gDispatcher == nullptr) return {};
        return gDispatcher->EditOrNewRecord(sender, theTable, boNew, boAll, table, field, entryForm, key,
                                            defaultValue, defaults);
    };
}

TDeleteRecordEvent DeleteRecordHandler() {
    return [](QObject* sender, dbfw::DataSet* theTable, const std::string& table, const std::string& keyField,
              std::string& errorText) {
        if (gDispatcher != nullptr) gDispatcher->DeleteRecord(sender, theTable, table, keyField, errorText);
    };
}

void RegisterMainDataModule(TformdmSbMain* module) { gDataModule = module; }
TformdmSbMain* MainDataModule() { return gDataModule; }

TformdmSbMain& OpenMainDataModule() {
    if (gDataModule == nullptr) throw dbfw::DatabaseError("No data set is open");
    return *gDataModule;
}

TsbMainHooks& MainHooks() {
    // Made on the first call and returned by reference, so a form that registers itself writes the
    // same entry the window later reads.
    static TsbMainHooks hooks;
    return hooks;
}

}  // namespace halvo
