// IMPORT TABLE and EXPORT TABLE on the local database: a table's rows to
// and from a text file of a store. The store opens the file (its names
// never leave the store's folder, 600) and the table's cursor reads or
// writes it (orxlocal_cursor_text.cpp); this unit keeps the checks, the
// order of steps and the status reports around them.
//
// An export writes under the store's temporary name, so a failed or
// stopped export leaves no file (and the previous file of that name as it
// was). Every path frees the cursor and closes the store.
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_stream.h"
#include "orxconfig_table.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxstoremgr.h"
#include "orxvtablemgr.h"

namespace halvo {

bool TORXLocalDatabaseManager::TransferTable(bool import, const TORXTextTransfer& transfer) {
    TORXStoreManager* store = nullptr;
    bool transferring = false;
    std::unique_ptr<TORXCursor> cursor;
    const TORXConfigObject* reported = nullptr;
    auto report = [&](std::int32_t phase) {
        if (reported == nullptr) return;
        if (import)
            session_.ReportImportStatus(phase, *reported);
        else
            session_.ReportExportStatus(phase, *reported);
    };
    auto cleanup = [&](TORXFirstError& errors) {
        cursor.reset();
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
    };
    bool completed = false;
    try {
        store = session_.OpenStore(transfer.StoreName, ltShared, true);
        if (import)
            store->BeginReadFile(transfer.FileName);
        else
            store->BeginWriteFile(transfer.FileName);
        transferring = true;
        TORXStream& file = *static_cast<TORXLocalStoreManager*>(store)->Stream();

        cursor = OpenTableCursor(transfer.SchemaName, transfer.TableName, !import);
        auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get());
        if (local == nullptr)
            RaiseEngineError(errc::Cursor, FormatEngineMessage("The table %s cannot be transferred to or from a file",
                                                               {transfer.TableName}));
        TORXVirtualTableManager& manager = local->TableManager();
        if (import) {
            manager.CheckNotReadOnly(FormatEngineMessage("IMPORT TABLE %s", {manager.Table().Name()}));
            CheckNotSystemObject(manager.Table());
        }
        reported = &manager.Table();
        report(kStatusStarted);
        if (import)
            completed = local->ImportFromFile(file, transfer.FileName, transfer.Columns, transfer.MaxRows,
                                              transfer.Headers, transfer.FalseText, transfer.TrueText,
                                              transfer.DecimalChar, transfer.PmText, transfer.AmText,
                                              transfer.TimeFormat, transfer.DateFormat, transfer.QuoteChar,
                                              transfer.Delimiter, transfer.Encoding, transfer.Format);
        else
            completed = local->ExportToFile(file, transfer.FileName, transfer.Columns, transfer.MaxRows,
                                            transfer.Headers, transfer.FalseText, transfer.TrueText,
                                            transfer.DecimalChar, transfer.PmText, transfer.AmText,
                                            transfer.TimeFormat, transfer.DateFormat, transfer.QuoteChar,
                                            transfer.Delimiter, transfer.Encoding, transfer.Format);
        transferring = false;
        if (completed) {
            if (import)
                store->EndReadFile();
            else
                store->EndWriteFile();
            report(kStatusDone);
        } else {
            if (import)
                store->CancelReadFile();
            else
                store->CancelWriteFile();
            report(kStatusFailed);
        }
    } catch (...) {
        TORXFirstError errors;
        Quietly([&] { report(kStatusFailed); });
        if (transferring) {
            if (import)
                Quietly([&] { store->CancelReadFile(); });
            else
                Quietly([&] { store->CancelWriteFile(); });
        }
        cleanup(errors);
        throw;
    }
    TORXFirstError errors;
    cleanup(errors);
    errors.Rethrow();
    return completed;
}

bool TORXLocalDatabaseManager::ImportTable(const TORXTextTransfer& transfer) { return TransferTable(true, transfer); }

bool TORXLocalDatabaseManager::ExportTable(const TORXTextTransfer& transfer) { return TransferTable(false, transfer); }

}  // namespace halvo
