// The entry dispatcher module of the open main window.
#include "dmentryex.h"

#include <QApplication>

#include "dbfw_errors.h"
#include "dbfw_fields.h"
#include "dmsbmain.h"
#include "orxcomps_dataset.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "sbarchivestate.h"
#include "sbcategoryentry.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbentryforms.h"
#include "sbentrysql.h"
#include "sbformstate.h"
#include "sblist.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// An empty key means a new row to the entry forms as well, so the right that is asked for follows
// the same test as the form's mode.
const char* AddOrEdit(const std::string& key) { return key.empty() ? "Add" : "Edit"; }

// The right of the table's task (none: allowed).
bool TableAllows(const std::string& table, const std::string& action) {
    std::string task;
    TaskNameForTable(table, action, task);
    return task.empty() || OpenMainDataModule().CheckPermission(task, action, true);
}

// Decides how a key is handled in two places: whether the list is searched by number or by text
// after a save, and whether DeleteRows is told that the value is an integer.
bool IsWholeNumberField(const dbfw::Field& field) {
    return field.DataType() == dbfw::ftSmallint || field.DataType() == dbfw::ftInteger;
}

// The current row's "Document Category" ("" without a table or column).
std::string DocumentCategory(dbfw::DataSet* table) {
    if (table == nullptr || !table->Active()) return {};
    dbfw::Field* field = table->FindField("Document Category");
    return field == nullptr ? std::string() : field->AsString();
}

std::unique_ptr<TsbEntryDispatcher> MakeEntryDispatcher(QWidget* owner) {
    return std::make_unique<TformdmEntryEx>(owner);
}

}  // namespace

TformdmEntryEx::TformdmEntryEx(QObject* owner)
    : QObject(owner), qryDelete(std::make_unique<tSBquery>()), qryeditnew(std::make_unique<tSBquery>()) {
    setObjectName(QStringLiteral("formdmEntryEx"));
    qryDelete->SetName("qryDelete");
    qryeditnew->SetName("qryeditnew");
    // Live results: rows are deleted through the cursor.
    qryDelete->SetRequestSensitive(true);
    qryeditnew->SetRequestSensitive(true);
}

TformdmEntryEx::~TformdmEntryEx() = default;

// Both queries are closed before their database name changes, so neither stays open on rows of the
// previous database.
void TformdmEntryEx::SetEntryDatabase(const std::string& databaseName) {
    qryDelete->Close();
    qryeditnew->Close();
    databaseName_ = databaseName;
    qryDelete->SetDatabaseName(databaseName);
    qryeditnew->SetDatabaseName(databaseName);
}

// Settles the key, opens the form that the entry form name selects and picks up the saved key from
// that form. An empty return means that a right was refused, the form was not saved or the name
// opened nothing. The list is left alone in those cases.
std::string TformdmEntryEx::EditOrNewRecord(QObject* sender, dbfw::DataSet* theTable, bool boNew, bool,
                                            const std::string&, const std::string& sField,
                                            const std::string& sEntryForm, const std::string& sTheKey,
                                            const std::string&, const std::vector<std::string>&) {
    std::string key;
    if (theTable != nullptr && !boNew && theTable->Active()) key = theTable->FieldByName(sField).AsString();
    // A key given by the caller wins over the current row, even with boNew set. With boNew and the
    // key "A", the form opens on "A" and the "Edit" right is checked, not "Add".
    if (!sTheKey.empty()) key = sTheKey;
    std::string lookupKind;
    std::string result;
    switch (EntryFormKind(sEntryForm, lookupKind)) {
        case TEntryFormKind::Category: {
            // Only a lookup combo carries a type to preset. Any other sender, or none, makes the
            // cast null and leaves the type empty.
            const auto* combo = qobject_cast<const tsbdblookupCombo*>(sender);
            const std::string type = combo != nullptr ? combo->CustString : std::string();
            if (!OpenMainDataModule().CheckPermission("Category", AddOrEdit(key), true)) return {};
            if (ShowCategoryEntry(nullptr, key, kArchiveRegistryKey, type, true))
                result = TformCategoryEntry::ResultKey();
            break;
        }
        case TEntryFormKind::String1:
            if (!TableAllows("String1", AddOrEdit(key))) return {};
            // The extended and the generic form each have a result key of their own, so the result
            // must be read from the form that was shown.
            if (DocArchiveOptions().String1Extended) {
                if (ShowString1Entry(nullptr, key, kArchiveRegistryKey, "String 1"))
                    result = TformStr1ExtendedEntry::ResultKey();
            } else if (ShowLookupEntry(nullptr, key, kArchiveRegistryKey, "String 1")) {
                result = TformsbGenericNameanddescwithNotesEntry::ResultKey();
            }
            break;
        case TEntryFormKind::Lookup:
            if (!TableAllows(sEntryForm, AddOrEdit(key))) return {};
            if (ShowLookupEntry(nullptr, key, kArchiveRegistryKey, lookupKind))
                result = TformsbGenericNameanddescwithNotesEntry::ResultKey();
            break;
        case TEntryFormKind::Document: {
            if (!OpenMainDataModule().CheckPermission("Document", AddOrEdit(key), true)) return {};
            const std::string category = DocumentCategory(theTable);
            // A row without a category needs only the plain "Document" right checked above.
            if (!category.empty() && !OpenMainDataModule().CheckPermission("Document " + category, AddOrEdit(key), true))
                return {};
            std::string saved;
            // The document form is reached through a hook that may not be set. In that case
            // nothing opens and the result stays empty.
            if (MainHooks().ShowDocumentEntry != nullptr &&
                MainHooks().ShowDocumentEntry(nullptr, key, kArchiveRegistryKey, saved))
                result = saved;
            break;
        }
        case TEntryFormKind::None:
            break;
    }
    if (result.empty() || theTable == nullptr) return result;
    // The saved row becomes the list's current one.
    SetScreenCursor(Qt::WaitCursor);
    try {
        // Reopening runs the list's query again so that it shows the saved row. That loses the
        // position, which is why Locate follows.
        theTable->Close();
        theTable->Open();
        // Only a TORXDataSet is positioned here. Any other data set is just reopened.
        if (auto* engineTable = dynamic_cast<TORXDataSet*>(theTable)) {
            dbfw::Field& field = engineTable->FieldByName(sField);
            std::int64_t number = 0;
            // A whole-number column is searched with a number, so the key "42" is looked up as 42.
            // A text column, or a key that does not parse as a number, is searched as text.
            if (IsWholeNumberField(field) && TextToInt64Checked(result, number))
                engineTable->Locate(sField, TORXVariant{number});
            else
                engineTable->Locate(sField, TORXVariant{result});
        }
    } catch (...) {
        SetScreenCursor(Qt::ArrowCursor);
        throw;
    }
    SetScreenCursor(Qt::ArrowCursor);
    return result;
}

// Returns without a message when there is no current row. The rights are checked before the
// question, so a user is never asked to confirm a deletion that would then be refused. The error
// text parameter is not filled, and failures leave as exceptions. The list is not reopened here.
void TformdmEntryEx::DeleteRecord(QObject* sender, dbfw::DataSet* theTable, const std::string& tableName,
                                  const std::string& keyField, std::string&) {
    if (theTable == nullptr || !theTable->Active() || theTable->IsEmpty()) return;
    if (!TableAllows(tableName, "Delete")) return;
    const bool document = SameTextNoCase(tableName, "Document");
    if (document) {
        const std::string category = DocumentCategory(theTable);
        if (!category.empty() && !OpenMainDataModule().CheckPermission("Document " + category, "Delete", true)) return;
    }
    if (!AskYesNoBox(qobject_cast<QWidget*>(sender), kDeleteRecordQuestion)) return;
    if (document) {
        // The pages go before the document row, because that row holds the number naming their
        // table: 3 means "DocumentImage3". If the page deletion fails, the document is still
        // listed and can be deleted again.
        dbfw::Field& tableNumber = theTable->FieldByName("Document Table Number");
        const std::string id = theTable->FieldByName("Document ID").AsString();
        DeleteRows("DocumentImage" + tableNumber.AsString(), "Document ID", id, true);
    }
    const dbfw::Field& key = theTable->FieldByName(keyField);
    DeleteRows(tableName, keyField, key.AsString(), IsWholeNumberField(key));
}

void TformdmEntryEx::DeleteRows(const std::string& table, const std::string& keyColumn, const std::string& value,
                                bool integer) {
    // If an earlier call threw in its delete loop, the query is still open from it, so it is
    // closed before the new statement is set.
    qryDelete->Close();
    qryDelete->SetSQL(DeleteRowsSql(table, keyColumn, value, integer));
    qryDelete->Open();
    while (!qryDelete->IsEmpty()) qryDelete->Delete();
    qryDelete->Close();
}

void InstallEntryDispatcher() { RegisterEntryDispatcherFactory(&MakeEntryDispatcher); }

}  // namespace halvo
