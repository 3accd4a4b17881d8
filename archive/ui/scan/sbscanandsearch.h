// `TformSbScanAndSearch`, the "Search Parameter Entry" form through which
// documents enter the archive: the index values every page of the next
// batch carries, then "Scan" (a batch from the active SANE device through
// ScanToFile) or "Import" (a TIFF file the user picks). The batch is checked
// in the document viewer's accept mode; every accepted page becomes one
// "Document" row and one row of the page-image table "DocumentImage"<N>,
// both in one transaction. The form stays open for further batches. One
// scan or import runs at a time: while it runs the form takes no Scan,
// Import, Enter, Esc or Close of its own; its progress window, which
// belongs to the form, has the Abort that ends it.
//
// An imported file is decoded whole before the viewer opens and the viewer
// works on a copy in the scan folder, so the user's file is never
// rewritten; a file that cannot be decoded is refused with "The file <name>
// cannot be imported: <reason>. Nothing was imported." User-interface
// thread only.
//
// An error that ends a batch is shown with how many of its pages were
// stored and as which documents. A server that lost the session (it
// restarted) gets a new login (RestoreSession) after the error is
// answered; the form opens its queries again on it and stores the next
// batch there.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sbdocumentfields.h"
#include "sbsane.h"
#include "sbscanimport.h"

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace halvo {

class TformdmSbMain;
class TsbEdit;
class TsbMemTable;
class tSBquery;
class tsbdateTimeEdit;
class tsbdblookupCombo;
class tsbLookupSearchButton;

inline constexpr char kNoScanner[] = "A scanner is not configured on your computer";
inline constexpr char kScanProfile[] = "Search Parameters";
inline constexpr char kImportProfile[] = "scantestnodata";

class TformSbScanAndSearch : public QDialog,
                             public TsbDocumentFields<TsbEdit, tsbdateTimeEdit, QCheckBox, QLineEdit> {
    Q_OBJECT

public:
    explicit TformSbScanAndSearch(QWidget* owner = nullptr);
    ~TformSbScanAndSearch() override;

    QPushButton* btnScan = nullptr;
    QPushButton* btnScanningDefaults = nullptr;
    QPushButton* btnSelectScanner = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* pnlDB = nullptr;
    QWidget* pnlScanner = nullptr;
    QLabel* lblScanner = nullptr;
    QLineEdit* edScanner = nullptr;
    QSlider* tbBlank = nullptr;
    QLabel* lblsenslbl = nullptr;
    QLabel* lblSens = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    std::unique_ptr<tSBquery> qryDoc;
    std::unique_ptr<tSBquery> qryDocImage;
    std::unique_ptr<tSBquery> qryDocCategory;
    std::array<std::unique_ptr<tSBquery>, 8> lookupQueries;  // String 1-5, Integer 1-3
    std::unique_ptr<TsbMemTable> mtblDocumentWithCat;

    // devices: those listed for this opening (none for an import).
    void SetUp(const std::string& registryKey, const std::string& profileName, bool import,
               std::vector<TsbScanDevice> devices = {});
    void LayoutFields();
    void LoadBlankPage();
    void SaveBlankPage();
    void LoadScanProfile();
    // The model of the device a scan opens among those listed.
    void RefreshScannerName();
    // "Select Scanner": lists the devices (once) and keeps the choice.
    void SelectScanner();
    // "Scan" or "Import"; nothing while one runs.
    void btnScanClick();
    // Nothing while a scan or import runs.
    void done(int result) override;
    // A scan, an import or a device list runs.
    bool Busy() const { return busy_; }
    void ScanOrImport(bool import);
    // Numbers a new "Document" row (its "Document ID" below 1) from the
    // counter and keeps the number as the last document ID.
    void qryDocBeforePost();
    // The percentage the label shows for a track bar position.
    static int SensitivityPercent(int position);

    // The profile as loaded.
    std::string ScanType, PaperSize, Resolution;
    double Height = 0, Width = 0;
    bool UseADF = false, Duplex = false;
    const std::string& LastDocumentId() const { return lastDocumentId_; }
    // Pages stored by the last batch.
    int StoredPages() const { return storedPages_; }
    // The bounds of a file offered for import: at most so many pages and
    // decoded bytes in all.
    TsbImportLimits ImportLimits;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Decodes the chosen file whole and copies it into the scan folder;
    // the copy's path, empty after a refusal (shown).
    std::string PrepareImport(const std::string& chosen);
    // The file's check (ImportFileProblem) on a thread of its own while the
    // progress window shows and keeps the window responsive; its Abort ends
    // the check (kImportCheckAborted).
    std::string CheckImportFile(const std::string& chosen, const std::string& bytes);
    // Stores the batch file's pages, one per row of the accepted batch; a
    // failed page ends the batch. The pages are decoded and written first,
    // off the window's thread with progress and Abort (which stores nothing).
    void StoreBatch(const std::string& batchFile);
    // Stores one page as document `id`; false when it failed, with the
    // error's text and engine code (9999 for another error), not shown.
    bool StorePage(std::int32_t id, const std::string& pageBytes, std::string& error, std::int32_t& errorCode);
    // Before a new login on the session (RestoreSession): notes the queries
    // that are open; after it: opens them again.
    void KeepOpenQueries();
    void ReopenQueries();
    std::string ProfileKey() const;

    // Marks the form busy for its lifetime.
    struct TBusy {
        explicit TBusy(bool& flag) : flag_(flag) { flag_ = true; }
        ~TBusy() { flag_ = false; }
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;
        bool& flag_;
    };

    std::string registryKey_;
    std::string profileName_;
    std::string imageTableNumber_;
    std::string openImageTable_;
    // Both storing queries were opened for the batch being stored.
    bool batchQueriesOpen_ = false;
    std::string lastDocumentId_;
    int storedPages_ = 0;
    std::vector<TsbScanDevice> devices_;
    // A scan, an import or a device list runs.
    bool busy_ = false;
    // The data module whose session listener the form is, and the queries
    // to open again after its new login.
    TformdmSbMain* sessionModule_ = nullptr;
    std::vector<tSBquery*> reopen_;
};

// The sentence added to the error that ended a batch: how many of its
// pages were stored, as which documents (the batch's numbers are
// consecutive from firstId), and whether the connection was lost or
// another error came.
std::string StoredPagesNote(int stored, int pages, std::int32_t firstId, bool connectionLost);

// Shows the form modally. A scan form first lists the devices once (the
// progress window with Abort shows meanwhile): without one it is not shown
// and false comes back, after kNoScanner when SANE has none, the list's
// error when it could not be taken (sbsane.h), nothing after Abort. An
// import form needs no device.
bool ShowScanAndSearch(QWidget* owner, const std::string& registryKey, const std::string& profileName,
                       const std::string& documentTableName, bool import);

}  // namespace halvo
