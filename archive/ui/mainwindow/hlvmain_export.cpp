// The main window's document export: every document of the current list
// written as "<Document ID>.tif" into one folder, with a log of those that
// failed. The command's button is kept hidden.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include <string>
#include <vector>

#include "dbfw_fields.h"
#include "hlvmain.h"
#include "sbdatasource.h"
#include "sbdialogs.h"
#include "sbdocumentimage.h"
#include "sblist.h"
#include "sbnavpanel.h"
#include "sbprogress.h"
#include "sbquery.h"
#include "sbtiff.h"

namespace halvo {

namespace {

// Whether the text is a decimal integer (an optional minus and digits).
bool IsIntegerText(const std::string& text) {
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == start || text.size() > start + 18) return false;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Closes the progress window however the export loop ends.
struct TProgressScope {
    ~TProgressScope() { CloseProgress(); }
};

}  // namespace

void DetachMainImageViewer(QWidget* mainWindow) {
    auto* window = qobject_cast<TformHlvMain*>(mainWindow);
    if (window == nullptr || window->dbImMain == nullptr) return;
    window->dbImMain->SetDataSource(nullptr);
    window->dbImMain->hide();
}

void TformHlvMain::CreateExportComponents() {
    dbImMain = new TsbDBDocumentImage(pnlActivities);
    dbImMain->setObjectName(QStringLiteral("dbImMain"));
    dbImMain->SetDataField("Document Image");
    dbImMain->Compression = TsbTiffCompression::None;
    dbImMain->hide();
    btnexportdocs = new QPushButton(QStringLiteral("btnexportdocs"), pnlLeft);
    btnexportdocs->setObjectName(QStringLiteral("btnexportdocs"));
    btnexportdocs->hide();
    connect(btnexportdocs, &QPushButton::clicked, this, [this] { RunGuarded([this] { ExportDocuments(); }); });
}

void TformHlvMain::ExportDocuments() {
    if (ExecFileDialog(*dlgSave) != QDialog::Accepted || dlgSave->selectedFiles().isEmpty()) return;
    // Only the chosen file's folder is used; the file itself is not written.
    const QString chosenFolder = QFileInfo(dlgSave->selectedFiles().first()).absolutePath();
    const std::string folder = QFile::encodeName(QDir::cleanPath(chosenFolder)).toStdString();

    TFormsbList* list = CurrentList();
    if (list == nullptr) return;
    tSBquery& rows = *list->tblQuery;
    std::vector<std::string> failed;
    rows.First();
    // A list without these columns stops here, before anything is written.
    dbfw::Field& tableField = rows.FieldByName("Document Table Number");
    dbfw::Field& idField = rows.FieldByName("Document ID");

    {
        ShowProgress(kExportTopText, kExportBottomText, "", rows.RecordCount(), this, false);
        TProgressScope closing;
        dbImMain->SetDataSource(list->dsExtra.get());
        list->dsExtra->SetDataSet(list->qrySearch.get());
        while (!rows.Eof()) {
            StepProgress();  // the export cannot be aborted
            const std::string id = idField.AsString();
            try {
                if (!ExportOneDocument(idField.AsInteger(), tableField.AsInteger(), folder)) failed.push_back(id);
            } catch (...) {
                failed.push_back(id);
            }
            rows.Next();
        }
    }

    std::string log;
    for (const std::string& id : failed) log += id + "\n";
    WriteWholeFile(folder + "/" + kExportErrorLog, log);
}

bool TformHlvMain::ExportOneDocument(std::int32_t documentId, std::int32_t tableNumber, const std::string& folder) {
    const std::string id = std::to_string(documentId);
    if (!LoadDocumentImage(std::to_string(tableNumber), id)) return false;
    // Every page the row holds, in order (the control shows only one).
    WriteWholeFile(folder + "/" + id + ".tif", UncompressedTiff(dbImMain->FieldBytes()));
    return true;
}

bool TformHlvMain::LoadDocumentImage(const std::string& tableNumber, const std::string& documentId) {
    TFormsbList* list = CurrentList();
    // Both texts become part of the statement, so only integers pass.
    if (list == nullptr || !IsIntegerText(tableNumber) || !IsIntegerText(documentId)) return false;
    tSBquery& query = *list->qrySearch;
    query.Close();
    query.SQL().Clear();
    query.SQL().Add("Select * from DocumentImage" + tableNumber);
    query.SQL().Add("Where \"Document ID\"=" + documentId);
    query.Open();
    return !query.IsEmpty();
}

}  // namespace halvo
