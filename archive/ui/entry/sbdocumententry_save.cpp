// The document entry form's Save and numbering: the index text from the
// controls, then the document row and its image row in one transaction.
#include "sbdocumententry.h"

#include <QLineEdit>

#include <exception>
#include <stdexcept>

#include "dbfw_datalink.h"
#include "dbfw_fields.h"
#include "dmsbmain.h"
#include "orxcomps_database.h"
#include "orxcomps_session.h"
#include "orxtypefunc.h"
#include "qttext.h"
#include "sbdbcontrols.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbdocindex.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sbedit.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbsystem.h"

namespace halvo {

namespace {

std::pair<bool, std::string> FieldState(const dbfw::Field& field) {
    return {field.IsNull(), field.IsNull() ? std::string() : field.AsString()};
}

void CancelQuietly(tSBquery& query) {
    try {
        if (query.Active() && query.State() != dbfw::dsBrowse) query.Cancel();
    } catch (...) {
        // The store's own error is the one the user sees.
    }
}

}  // namespace

void TformsbDocumentEntry::RememberOriginalRow() {
    originalRow_.clear();
    for (std::int32_t i = 0; i < qryDocument->FieldCount(); ++i) originalRow_.push_back(FieldState(qryDocument->Fields(i)));
}

void TformsbDocumentEntry::btnSaveClick() {
    saved_ = false;
    saveAgain_ = false;
    const std::string before = CurrentDocumentNumber();
    try {
        saved_ = StoreDocument();
    } catch (...) {
        CurrentDocumentNumber() = before;
        const std::exception_ptr error = std::current_exception();
        ShowErrorMessage(error);
        // A server that no longer knows the session (restarted): a new
        // login, after which the form still holds its row (the session's
        // listeners kept it) and Save can be pressed again. The store
        // asked the server before it let go of anything.
        if (TformdmSbMain::SessionGone(error))
            RunGuarded([this] { saveAgain_ = OpenMainDataModule().RestoreSession(); });
    }
}

void TformsbDocumentEntry::HoldRow() {
    heldRow_.clear();
    rowHeld_ = false;
    if (!qryDocument->Active()) return;
    qryDocument->UpdateRecord();
    for (std::int32_t i = 0; i < qryDocument->FieldCount(); ++i) {
        const dbfw::Field& field = qryDocument->Fields(i);
        if (field.Calculated() || field.ReadOnly()) continue;
        heldRow_.push_back({field.FieldName(), field.IsNull(), field.IsNull() ? TORXVariant() : field.Value()});
    }
    rowHeld_ = true;
}

void TformsbDocumentEntry::ReopenHeldRow() {
    if (!rowHeld_) return;
    rowHeld_ = false;
    qryDocument->Open();
    if (newDocument_)
        qryDocument->Append();
    else if (!qryDocument->IsEmpty())
        qryDocument->Edit();
    else
        return;
    for (const THeldField& held : heldRow_) {
        dbfw::Field& field = qryDocument->FieldByName(held.Name);
        if (held.Null)
            field.Clear();
        else
            field.SetValue(held.Value);
    }
    heldRow_.clear();
    qryDocumentImage->Open();
    if (newDocument_ || qryDocumentImage->IsEmpty())
        qryDocumentImage->Append();
    else
        qryDocumentImage->Edit();
}

bool TformsbDocumentEntry::StoreDocument() {
    TformdmSbMain& module = OpenMainDataModule();
    // Nothing is let go before the server has answered: a session it no
    // longer knows fails here, with the form as the user left it.
    module.hlvSessionMain->GetServerDateTime();
    // The controls' pending text goes into the row first.
    qryDocument->UpdateRecord();
    TsbIndexValues index;
    for (int i = 0; i < 5; ++i) index.Strings[i] = QStringToStoredText(lucString[i]->currentText());
    for (int i = 0; i < 5; ++i) index.Strings[i + 5] = QStringToStoredText(edStr[i]->text());
    for (int i = 0; i < 3; ++i) index.Integers[i] = QStringToStoredText(lucInt[i]->currentText());
    for (int i = 0; i < 3; ++i) index.Dates[i] = QStringToStoredText(edDate[i]->text());
    index.Category = QStringToStoredText(lucCategory->currentText());
    index.Notes = QStringToStoredText(edNotes->text());
    qryDocument->FieldByName("All Index").SetAsString(BuildIndexText(index));
    std::string page;
    if (imageChanged_) {
        pageStream_.clear();
        imMessWith->SavePage(pageStream_, false);
        page = pageStream_;
    }

    // What the row holds now: every value of a new row, the values the user
    // changed of an existing one (a value changed elsewhere meanwhile stays).
    std::vector<std::pair<std::string, TORXVariant>> values;
    for (std::int32_t i = 0; i < qryDocument->FieldCount(); ++i) {
        const dbfw::Field& field = qryDocument->Fields(i);
        if (field.Calculated() || field.ReadOnly()) continue;
        const bool changed = newDocument_ ? !field.IsNull()
                                          : static_cast<std::size_t>(i) >= originalRow_.size() ||
                                                originalRow_[static_cast<std::size_t>(i)] != FieldState(field);
        if (changed) values.emplace_back(field.FieldName(), field.Value());
    }

    // A new document's number is drawn before the transaction, so that the
    // counter is never held by it; no number stores nothing.
    std::int32_t id = 0;
    if (newDocument_) {
        id = module.NextUniqueNumber("DocumentNumber", "Document ID");
        if (id == 0) return false;
    }

    // Cursors join a transaction on named tables only when they open inside
    // it: both queries are closed here and opened again within it. The
    // controls let go first (the form closes after Save).
    dsDocument->SetDataSet(nullptr);
    dsDocumentImage->SetDataSet(nullptr);
    for (tSBquery* query : {qryDocument.get(), qryDocumentImage.get()}) {
        CancelQuietly(*query);
        query->Close();
    }
    TORXDatabase* database = qryDocument->Database();
    if (database == nullptr) throw std::runtime_error(kErrorEditingDocument);
    database->StartTransaction(std::vector<std::string>{"Document", "DocumentImage" + imageTableNumber_}, -1);
    try {
        qryDocument->Open();
        if (newDocument_) {
            qryDocument->Append();
        } else {
            // Deleted by another user meanwhile.
            if (qryDocument->IsEmpty()) throw std::runtime_error(kErrorEditingDocument);
            qryDocument->Edit();
        }
        for (const auto& [name, value] : values) qryDocument->FieldByName(name).SetValue(value);
        if (newDocument_) qryDocument->FieldByName("Document ID").SetAsInteger(id);
        qryDocument->Post();
        qryDocumentImage->Open();
        if (newDocument_ || qryDocumentImage->IsEmpty())
            qryDocumentImage->Append();
        else
            qryDocumentImage->Edit();
        if (imageChanged_)
            qryDocumentImage->FieldByName("Document Image").SetAsBytes(TORXBytes(page.begin(), page.end()));
        qryDocumentImage->Post();
        database->Commit();
    } catch (...) {
        CancelQuietly(*qryDocument);
        CancelQuietly(*qryDocumentImage);
        try {
            if (database->InTransaction()) database->Rollback();
        } catch (...) {
            // The store's own error is the one the user sees.
        }
        throw;
    }
    return true;
}

void TformsbDocumentEntry::qryDocumentBeforePost() {
    dbfw::Field& id = qryDocument->FieldByName("Document ID");
    const std::string text = id.AsString();
    if (!text.empty() && TextToInt64(text) < 1)
        id.SetAsInteger(OpenMainDataModule().NextUniqueNumber("DocumentNumber", "Document ID"));
    CurrentDocumentNumber() = id.AsString();
}

void TformsbDocumentEntry::qryDocumentImageBeforePost() {
    qryDocumentImage->FieldByName("Document ID").SetAsString(CurrentDocumentNumber());
}

}  // namespace halvo
