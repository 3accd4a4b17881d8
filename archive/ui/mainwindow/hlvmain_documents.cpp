// The main window's document commands (preview, print) and the category
// lookup of the document forms.
#include <QAction>
#include <QApplication>

#include <optional>

#include "dbfw_strings.h"
#include "dmsbmain.h"
#include "hlvmain.h"
#include "printcombineimage.h"
#include "sbcategorylookup.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbdocmanager.h"
#include "sbProgressMeter.h"
#include "sblist.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbscanandsearch.h"

namespace halvo {

// Uses the one query twice: CollectDeniedCategories gets it first to find the refused names, then
// it is closed and cleared and carries the combo's own statement built from those names. The combo
// keeps a pointer to the query, so the query has to outlive the combo's use of it.
std::optional<std::vector<std::string>> SetupCategoryLookupCombo(tsbdblookupCombo& combo, tSBquery& query,
                                                                 bool addMode) {
    std::vector<std::string> refused;
    bool ran = false;
    if (TformdmSbMain* module = MainDataModule()) refused = CollectDeniedCategories(*module, query, addMode, ran);
    query.Close();
    query.SQL().Clear();
    for (const std::string& line : CategoryLookupLines(refused)) query.SQL().Add(line);
    query.Open();
    combo.CustString = "Document";
    combo.SetLookupTable(&query);
    combo.SetLookupField("Category Name");
    combo.LocateFieldDefault = combo.LocateReturnField = "Category Name";
    combo.SetDoLookupNewEdit(true);
    combo.LookupTableName = "Category";
    combo.OnNewEditExecuteEvent = EntryDispatcher() != nullptr ? EditOrNewRecordHandler() : TNewEditExecuteEvent();
    combo.SetSelected({{"Category Name", 45, "Category Name", true}});
    if (combo.DesciptionLabel != nullptr) combo.DescriptionField = query.FindField("Category Name");
    combo.SetDropDownWidth(350);
    // F6 lists the categories the drop-down offers, the refused ones left out.
    combo.LookupListCondition = DeniedCategoriesCondition(refused);
    // No value and an empty list mean different things: no value says the categories statement
    // gave nothing to judge by or no data module is registered, while an empty list says it was
    // judged and no category was refused.
    if (!ran) return std::nullopt;
    return refused;
}

void TformHlvMain::SetupCategoryLookup(tsbdblookupCombo& combo, tSBquery& query, bool addMode) {
    std::optional<std::vector<std::string>> refused = SetupCategoryLookupCombo(combo, query, addMode);
    // Only view mode replaces the window's list, and only when the
    // categories statement returned rows.
    if (!addMode && refused) deniedCategories_ = std::make_unique<std::vector<std::string>>(std::move(*refused));
}

void TformHlvMain::ConnectDocumentCommands() {
    // One job at a time: while a scan, a device list or an import runs
    // (its progress window exists) a document command starts nothing.
    auto bind = [this](const char* name, void (TformHlvMain::*handler)()) {
        // Actions are matched by object name, so a handler stays unconnected, without any error,
        // when amDocuments holds no action of that name. Renaming an action means changing its
        // name here too.
        for (QAction* action : amDocuments->Actions)
            if (action->objectName() == QLatin1String(name))
                connect(action, &QAction::triggered, this, [this, handler] {
                    // Tested at each trigger and not when connecting, because a job can start or
                    // end at any time while the window is open.
                    if (ProgressJobRunning()) return;
                    RunGuarded([this, handler] { (this->*handler)(); });
                });
    };
    bind("acDocManager", &TformHlvMain::acDocManagerExecute);
    bind("acPreviewthisdoc", &TformHlvMain::acPreviewthisdocExecute);
    bind("acPrintDocFromList", &TformHlvMain::acPrintDocFromListExecute);
    bind("acprintalldocs", &TformHlvMain::acprintalldocsExecute);
    bind("acScanDoc", &TformHlvMain::acScanDocExecute);
    bind("acImportDocument", &TformHlvMain::acImportDocumentExecute);
}

// An inactive query still yields its SQL lines but leaves rows at 0, so callers test the lines,
// not the row count, to learn whether there is a list.
std::vector<std::string> TformHlvMain::ListLines(int& rows) {
    rows = 0;
    TFormsbList* list = CurrentList();
    if (list == nullptr) return {};
    if (list->tblQuery->Active()) rows = list->tblQuery->RecordCount();
    return list->tblQuery->SQL().Lines();
}

void TformHlvMain::acDocManagerExecute() {
    QApplication::processEvents();
    int rows = 0;
    const std::vector<std::string> lines = ListLines(rows);
    if (lines.empty()) return;
    // The limit itself is accepted: 500 rows pass and 501 are refused.
    if (rows > kMaxListedDocuments) return ShowMessageBox(this, kTooManyDocuments);
    ShowDocumentViewer(this, kArchiveRegistryKey, lines);
}

void TformHlvMain::acPreviewthisdocExecute() {
    QApplication::processEvents();
    int rows = 0;
    std::vector<std::string> lines = ListLines(rows);
    if (lines.empty()) return;
    // The viewer gets the same statement as for the whole list, with one extra line in front that
    // names the current document; for Document ID 57 that line is "A57". The row limit is not
    // applied here, since a single document is asked for.
    lines.insert(lines.begin(), "A" + CurrentKeyValue("Document ID"));
    ShowDocumentViewer(this, kArchiveRegistryKey, lines);
}

void TformHlvMain::acPrintDocFromListExecute() {
    if (!Check("Document", "Print")) return;
    // Prints from a statement of its own instead of the list's, so the list's condition and size
    // play no part. With Document ID 57 it ends in "Document ID"=57.
    PrintCombined(this, {"Select * from Document where \"Document ID\"=" + CurrentKeyValue("Document ID")});
}

void TformHlvMain::acprintalldocsExecute() {
    if (!Check("Document", "Print")) return;
    QApplication::processEvents();
    int rows = 0;
    const std::vector<std::string> lines = ListLines(rows);
    if (lines.empty()) return;
    if (rows > kMaxListedDocuments) return ShowMessageBox(this, kTooManyDocuments);
    PrintCombined(this, lines);
}

void TformHlvMain::acScanDocExecute() {
    if (!Check("Document", "Scan")) return;
    ScanOrImport(false);
}

void TformHlvMain::acImportDocumentExecute() {
    if (!Check("Document", "Import")) return;
    ScanOrImport(true);
}

void TformHlvMain::ScanOrImport(bool import) {
    // The same flag picks the profile and is handed on to the form. The current list is looked up
    // only after this call, so no list pointer is held while the form is in use.
    ShowScanAndSearch(this, kArchiveRegistryKey, import ? kImportProfile : kScanProfile, "Document", import);
    // A new document shows when it matches the list's condition.
    if (TFormsbList* list = CurrentList()) ReopenAndRefresh(*list->tblQuery);
}

}  // namespace halvo
