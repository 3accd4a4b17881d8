// `TformsbDocumentEntry`, the "Document Entry" form: one document's index
// values (the enabled user-defined fields of the open data set, category
// and notes) bound to its "Document" row, beside its page, which the user
// zooms, turns, flips, deskews, prints and saves to a file.
//
// An existing document opens its "Document" row and its row of the
// page-image table "DocumentImage"<N> (N its "Document Table Number") in
// edit state and shows the stored page (none when the image row is missing
// or holds no page). A new document (no number) appends a row to each, in
// the page-image table that takes new images, and has no page.
//
// Save stores the index text built from the controls ("All Index"), the
// document row and the image row (with the edited page when the page was
// changed), all in one transaction on "Document" and the page-image table; a
// new document's number is drawn from "DocumentNumber" before the
// transaction starts, and no number (the counter's message shown) stores
// nothing. The form closes after Save in every case; a failed store is shown
// and the form closes as not saved. An image edit that fails (no page)
// leaves the page unchanged and unmarked.
//
// The process-wide current document number is the number the form was
// opened with and, after a save, the saved document's number.
// User-interface thread only.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orxvalue.h"
#include "sbarchivestate.h"
#include "sbdocumentfields.h"

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPrintDialog;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace halvo {

namespace dbfw {
class DataSource;
}

class tSBquery;
class TformdmSbMain;
class tsbdbedit;
class tsbPlaindbedit;
class TsbDBCheckBox;
class TsbDBDateEdit;
class TsbDBDocumentImage;
class TsbDocumentImage;
class tsbdblookupCombo;
class tsbLookupSearchButton;
struct TsbPage;

inline constexpr char kDocumentEntryNewNumber[] = "-12345";
inline constexpr char kDocumentIdDisplayFormat[] = ",0;(,0)";

// The process-wide current document number (text).
std::string& CurrentDocumentNumber();

class TformsbDocumentEntry : public QDialog,
                             public TsbDocumentFields<tsbdbedit, TsbDBDateEdit, TsbDBCheckBox, tsbPlaindbedit> {
    Q_OBJECT

public:
    explicit TformsbDocumentEntry(QWidget* owner = nullptr);
    ~TformsbDocumentEntry() override;

    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnPrintImage = nullptr;
    QWidget* pnlEntry = nullptr;
    QLabel* lblDocumentID = nullptr;
    QLineEdit* edDocId = nullptr;
    QLabel* lblDatescanned = nullptr;
    tsbdbedit* edDateScanned = nullptr;
    QScrollArea* sbImage = nullptr;
    TsbDocumentImage* imMessWith = nullptr;
    QLabel* lblZoom = nullptr;
    QSpinBox* spedZoom = nullptr;
    QPushButton* btnFullSize = nullptr;
    QPushButton* btnfittowindow = nullptr;
    TsbDBDocumentImage* dbImMain = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Rotate90 = nullptr;
    QAction* Rotate180 = nullptr;
    QAction* Rotate270 = nullptr;
    QAction* RotateArbitrary = nullptr;
    QAction* FlipHorizontal = nullptr;
    QAction* FlipVertical = nullptr;
    QAction* Deskew1 = nullptr;
    QAction* PrintImage1 = nullptr;
    QAction* SaveImage1 = nullptr;
    QPrintDialog* PrintDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    std::unique_ptr<tSBquery> qryDocument;
    std::unique_ptr<dbfw::DataSource> dsDocument;
    std::unique_ptr<tSBquery> qryDocumentImage;
    std::unique_ptr<dbfw::DataSource> dsDocumentImage;
    std::unique_ptr<tSBquery> qryDocCategory;
    std::array<std::unique_ptr<tSBquery>, 8> lookupQueries;  // String 1-5, Integer 1-3

    // Opens the document of the number (empty: a new one) and lays out the
    // fields. A number that is no whole number is refused before any SQL.
    void SetUp(const std::string& documentNumber, const std::string& registryKey);
    void LayoutFields();
    bool NewDocument() const { return newDocument_; }
    bool ImageChanged() const { return imageChanged_; }
    const std::string& StoredZoom() const { return storedZoom_; }
    // The page-image table number of the document ("N" of "DocumentImage"N).
    const std::string& ImageTableNumber() const { return imageTableNumber_; }
    // True after Save stored both rows.
    bool Saved() const { return saved_; }
    // True after a Save that failed because the server no longer knew the
    // session and the new login succeeded: the form stays open with its
    // row, and Save can be pressed again.
    bool SaveAgain() const { return saveAgain_; }

    // --- handlers ---
    void btnSaveClick();
    void qryDocumentBeforePost();
    void qryDocumentImageBeforePost();
    void RotateBy(int degrees);
    // Asks "Rotation Angle" and turns the page by it.
    void RotateArbitraryClick();
    void FlipClick(bool horizontal);
    void DeskewClick();
    void PrintImage1Click();
    void SaveImage1Click();
    void btnFullSizeClick();
    void btnfittowindowClick();
    void spedZoomChange();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Replaces the shown page by the edit's result (through the page
    // stream) and marks the page changed; refused without a page.
    void EditPage(const std::function<TsbPage(const TsbPage&)>& edit);
    void RequirePage() const;
    // Sizes the image control to the zoomed page or the view, whichever is
    // larger.
    void FitImageControl();
    void FormClose();
    // Keeps the document row's values as opened, to tell the user's
    // changes from them at Save.
    void RememberOriginalRow();
    // Stores the document row, its index text and the image row in one
    // transaction; false when no number could be drawn (nothing stored).
    bool StoreDocument();
    // Around a new login after the server lost the session: the edited
    // row's values are held while the session closes, then the queries
    // open again and the row takes them back, so Save can store them.
    void HoldRow();
    void ReopenHeldRow();

    std::string registryKey_;
    std::string storedZoom_;
    TDocArchiveOptions options_;
    std::string pageStream_;
    bool imageChanged_ = false;
    bool newDocument_ = false;
    bool saved_ = false;
    bool saveAgain_ = false;
    bool closed_ = false;
    std::string documentNumber_;
    std::string imageTableNumber_;
    // Each field of the document row as opened: null, and its text.
    std::vector<std::pair<bool, std::string>> originalRow_;
    // The edited row held across a new login: each field's name, whether
    // null, and its value.
    struct THeldField {
        std::string Name;
        bool Null;
        TORXVariant Value;
    };
    std::vector<THeldField> heldRow_;
    bool rowHeld_ = false;
    // The data module whose session listeners hold this form.
    TformdmSbMain* sessionModule_ = nullptr;
};

// Sets the current document number to the number (empty: a new document),
// shows the form modally and returns true when it was saved.
bool ShowDocumentEntry(QWidget* owner, const std::string& documentNumber, const std::string& registryKey);

// Registers the form at the main window's document entry point.
void InstallDocumentEntry();

}  // namespace halvo
