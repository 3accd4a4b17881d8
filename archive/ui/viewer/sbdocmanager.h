// `TformsbDocManager`, the "Document Viewer": document pages as a grid of
// thumbnail frames to zoom, magnify, select, print, save, edit and rotate.
//
// Modes:
//   - accept (AcceptScannedPages): every page of a batch file, blank pages
//     of a scan left out; the user deletes, rotates and labels pages, then
//     Accept (the file is rewritten when the batch changed) or Discard;
//   - all (ShowDocumentViewer with a document list's SQL): the stored page
//     of every listed document;
//   - one (ShowDocumentViewer with a first line "A" and a document number,
//     then the list's SQL): one document at a time with Previous and Next.
//
// The mode name ("Preview Accept", "Preview All", "Preview One") names the
// stored zoom and magnification ("Zoom <mode>", "Magnify <mode>") under
// "<key>Window Positions\TformsbDocManager".
//
// Rights: Edit (F9) acts in modes all and one only, after "Document"/"Edit"
// and "Document <category>"/"Edit"; Delete (Del) only in accept mode, where
// it removes a page of the batch; a rotation in modes all and one rewrites
// the stored page, only after Edit's two checks. User-interface thread only.
#pragma once

#include <QDialog>
#include <QFrame>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QPrintDialog;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;

namespace halvo {

namespace dbfw {
class DataSet;
class DataSource;
}  // namespace dbfw

class TsbDocumentImage;
class TsbDBDocumentImage;
class TsbMemTable;
class tSBquery;
class tsbdblookupCombo;
class tsbLookupSearchButton;

inline constexpr char kErrorEditingDocument[] = "Error editing document";
inline constexpr char kErrorSavingDocument[] = "Error saving document";
inline constexpr char kDeleteBlankPages[] = "Delete Blank Pages?";
// A bilevel page with fewer black pixels than this is blank for the
// removal by double click.
inline constexpr int kBlankPageLimit = 85000;
// One page: its category label over its image. Named "FramImage<n>"; its
// "Tag" property and its image's hold the page's "Document ID".
class TframeDocImageFrame : public QFrame {
    Q_OBJECT

public:
    explicit TframeDocImageFrame(QWidget* parent);
    QLabel* lblCategory = nullptr;
    TsbDocumentImage* MainImage = nullptr;
    int Tag() const;
    void SetTag(int tag);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TformsbDocManager : public QDialog {
    Q_OBJECT

public:
    enum TMode { vmAccept, vmAll, vmOne };
    static constexpr int kMargin = 5;
    static constexpr int kBaseWidth = 386;
    static constexpr int kBaseHeight = 500;

    TformsbDocManager(QWidget* owner, const std::string& registryKey);
    ~TformsbDocManager() override;

    // --- components ---
    QPushButton* btnClose = nullptr;
    QPushButton* btnAccept = nullptr;
    QPushButton* btnDiscard = nullptr;
    QPushButton* btnEditImage = nullptr;
    QPushButton* btnPrintImage = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnRotate90 = nullptr;
    QPushButton* btnRotate180 = nullptr;
    QPushButton* btnRotateAll90 = nullptr;
    QPushButton* btnRotateAll180 = nullptr;
    QPushButton* btnPrior = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnPrintAll = nullptr;
    QPushButton* btnSaveAll = nullptr;
    QScrollArea* MainBox = nullptr;
    QSpinBox* spedZoom = nullptr;
    QSpinBox* spedMag = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* cksetCategory = nullptr;
    tsbdblookupCombo* lucCategory = nullptr;
    tsbLookupSearchButton* sbCat = nullptr;
    TsbDBDocumentImage* dbImage = nullptr;
    TsbDocumentImage* ImViewerMain = nullptr;
    std::unique_ptr<dbfw::DataSource> dsDocument;
    std::unique_ptr<tSBquery> qryDocument;
    std::unique_ptr<tSBquery> qryDocImage;
    std::unique_ptr<tSBquery> qryDocCategory;
    std::unique_ptr<TsbMemTable> mtblDocument;
    QPrintDialog* PrintDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    QTimer* timerLoadDocs = nullptr;
    QTimer* TimerResize = nullptr;

    QAction* acEditImage = nullptr;
    QAction* acDeleteImage = nullptr;
    QAction* acPrintImage = nullptr;
    QAction* acSaveImage = nullptr;
    QAction* acRotate90 = nullptr;
    QAction* acRotate180 = nullptr;
    QAction* acRotateAll90 = nullptr;
    QAction* acRotateAll180 = nullptr;
    QAction* acPrintAll = nullptr;
    QAction* acSaveAlltoFile = nullptr;

    // --- set-up ---
    // Lines: a document list's SQL (mode all) or "A<number>" and the SQL
    // (mode one); empty lines with a batch file: accept mode.
    void SetUp(const std::vector<std::string>& lines, bool scanned, int sensitivity, const std::string& batchCategory,
               const std::string& batchFile);

    // --- state ---
    TMode Mode() const { return mode_; }
    const std::string& ModeName() const { return modeName_; }
    int Selected() const { return selected_; }
    bool Modified() const { return modified_; }
    bool Loading() const { return loading_; }
    // The first tick of timerLoadDocs has run and loading is over.
    bool Loaded() const { return loaded_; }
    // Accept mode: the batch's loading was aborted (the viewer is not
    // shown then).
    bool Aborted() const { return aborted_; }
    const std::vector<TframeDocImageFrame*>& Frames() const { return frames_; }
    TframeDocImageFrame* FrameOf(int number) const;
    int FrameWidth() const;
    int FrameHeight() const;

    // --- operations (the actions run these) ---
    void LoadPages();
    void ArrangePages();
    void PageClick(TsbDocumentImage* image);
    void EditImage();
    void DeleteImage();
    void PrintImage();
    void SaveImage();
    void RotateSelected(int degrees);
    void RotateAll(int degrees);
    void SaveAllToFile();
    void PrintAll();
    void RemoveBlankPages();
    void btnNextClick(bool next);
    void btnAcceptClick();
    void ActionManager1Update();
    void ApplyZoom();

    // The zoom LimitZoom gives `count` frames in a box of the width.
    static int LimitZoom(int count, int boxWidth, int zoom);

protected:
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    dbfw::DataSet* DataSet() const;
    bool LocateNumber(int number);
    bool OpenImageRow(const std::string& tableNumber, const std::string& number);
    bool OpenSelectedImageRow(int number);
    // Mode one: qryDocImage on the stored image row of the shown document.
    bool OpenShownImageRow(int number);
    void LoadBatchFile(const std::string& file, bool scanned);
    void LoadOneDocument(const std::string& number);
    // LoadPages in accept mode.
    void LoadBatchPages();
    void WrapPosition(int& x, int& y, int frameWidth, int frameHeight) const;
    TframeDocImageFrame* AddPageFrame(int x, int y, int frameWidth, int frameHeight);
    void LoadFrameImage(TframeDocImageFrame& frame);
    void RemoveFrame(TframeDocImageFrame* frame);
    void StoreFramePage(TframeDocImageFrame& frame);
    bool EditAllowed(const std::string& category);
    std::string CurrentCategory() const;
    bool ChooseSaveFile(std::string& path);
    void UpdateNavigation();
    void FormClose();

    std::string registryKey_;
    std::vector<std::string> lines_;
    TMode mode_ = vmAll;
    std::string modeName_;
    std::vector<TframeDocImageFrame*> frames_;
    QWidget* content_ = nullptr;
    int selected_ = 0;
    bool modified_ = false;
    std::string batchCategory_;
    std::string batchFile_;
    int sensitivity_ = 0;
    std::string firstNumber_;
    std::string lastNumber_;
    bool ready_ = false;
    bool loading_ = false;
    bool loaded_ = false;
    bool layoutEnabled_ = false;
    bool previewOne_ = false;
    bool progress_ = true;
    bool closed_ = false;
    bool aborted_ = false;
    int zoom_ = 100;
};

// The viewer for the lines (modes all and one), shown modally; true when
// closed with OK.
bool ShowDocumentViewer(QWidget* owner, const std::string& registryKey, const std::vector<std::string>& lines);

// Accept mode on a batch file (see the header). On Accept the caller's
// table is emptied and gets one row per kept page in order, with "Document
// ID" (as text) and "Document Category"; returns true. Discard returns false
// and leaves the table alone. An accepted empty batch leaves the file
// unchanged and the table empty.
bool AcceptScannedPages(QWidget* owner, const std::string& registryKey, const std::string& batchFile,
                        TsbMemTable& callerTable, bool scanned, int sensitivity, const std::string& batchCategory);

}  // namespace halvo
