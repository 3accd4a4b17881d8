/*
 * Shows stored or newly scanned document pages as frames in a dialog, where they can be turned,
 * edited or deleted, saved and printed. SetUp picks one of three modes from its lines: a list of
 * stored documents, one stored document with Previous and Next, or a batch file to accept or
 * discard. It opens the data; timerLoadDocs then builds the frames once the event loop runs. The
 * hidden dbImage reads and writes the current image row through dsDocument, so a command first
 * locates the selected number, then opens its image row, then acts. FormClose closes the queries
 * and stores the window settings.
 */
#include "sbdocmanager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dbfw_datalink.h"
#include "dbfw_strings.h"
#include "dmsbmain.h"
#include "hlvmain.h"
#include "printcombineimage.h"
#include "qttext.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbdocumentimage.h"
#include "sbformstate.h"
#include "sbmainhooks.h"
#include "sbmemtable.h"
#include "sbprogress.h"
#include "sbProgressMeter.h"
#include "sbquery.h"

namespace halvo {

namespace {

// A file that cannot be opened gives false and leaves bytes as they were. An empty file gives true
// with no bytes, which is why AppendPageToFile tests for emptiness as well.
bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Strips spaces only, not tabs or line ends: "  1204 " gives first = 2 and a length of 5 - 2 + 1 =
// 4, so "1204". Text made of spaces alone gives an empty string, which LoadOneDocument takes as no
// document.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// std::stoi throws for text without a leading number and for a value that does not fit; both
// become 0 here. Text after the number is ignored, so "150x" gives 150.
int ToNumber(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// ---- TframeDocImageFrame ------------------------------------------------------------------

TframeDocImageFrame::TframeDocImageFrame(QWidget* parent) : QFrame(parent) {
    resize(222, 179);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    lblCategory = new QLabel(this);
    lblCategory->setObjectName(QStringLiteral("lblCategory"));
    lblCategory->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    MainImage = new TsbDocumentImage(this);
    MainImage->setObjectName(QStringLiteral("MainImage"));
    MainImage->ControlMode = TsbDocumentImage::cmMagnify;
    MainImage->Compression = TsbTiffCompression::G4;
}

int TframeDocImageFrame::Tag() const { return property("Tag").toInt(); }

// The number goes on the image as well as on the frame, because PageClick receives the image while
// FrameOf searches the frames. The two must stay equal, so the number is changed through this
// method.
void TframeDocImageFrame::SetTag(int tag) {
    setProperty("Tag", tag);
    MainImage->setProperty("Tag", tag);
    setObjectName(QStringLiteral("FramImage%1").arg(tag));
}

// The label takes its natural height at the top and the image the rest, but at least one pixel, so
// a frame lower than its label does not give the image a negative height.
void TframeDocImageFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const int label = lblCategory->sizeHint().height();
    lblCategory->setGeometry(0, 0, width(), label);
    MainImage->setGeometry(0, label, width(), std::max(1, height() - label));
}

// ---- TformsbDocManager --------------------------------------------------------------------

TformsbDocManager::TformsbDocManager(QWidget* owner, const std::string& registryKey)
    : QDialog(owner), registryKey_(registryKey) {
    // Builds the widgets, datasets and connections that all modes share and leaves the
    // mode-specific buttons hidden. SetUp has to follow: it picks the mode, shows that mode's
    // buttons and opens the data.
    setObjectName(QStringLiteral("formsbDocManager"));
    setWindowTitle(QStringLiteral("Document Viewer"));
    setWindowFlags(Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(923, 667);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then
        // press whichever had the focus. Switched off, Enter goes to the one button marked with
        // setDefault.
        b->setAutoDefault(false);
        return b;
    };
    auto action = [this](const char* name, const QString& caption, const QKeySequence& key = {}) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        // A window shortcut works only for an action that belongs to a widget of the window, so
        // the action is added to the dialog even though a button runs it.
        addAction(a);
        return a;
    };
    acEditImage = action("acEditImage", QStringLiteral("&Edit"), Qt::Key_F9);
    acDeleteImage = action("acDeleteImage", QStringLiteral("&Delete"), Qt::Key_Delete);
    acPrintImage = action("acPrintImage", QStringLiteral("&Print "), Qt::Key_F12);
    acSaveImage = action("acSaveImage", QStringLiteral("&Save"), Qt::Key_F3);
    acRotate90 = action("acRotate90", QStringLiteral("Rotate &90"));
    acRotate180 = action("acRotate180", QStringLiteral("Rotate 1&80"));
    acRotateAll90 = action("acRotateAll90", QStringLiteral("Rotate All 9&0"));
    acRotateAll180 = action("acRotateAll180", QStringLiteral("Rotate &All 180"));
    acPrintAll = action("acPrintAll", QStringLiteral("Prin&t All"));
    acSaveAlltoFile = action("acSaveAlltoFile", QStringLiteral("S&ave All"));
    // RotateAll acts in accept mode only, so SetUp enables these two actions there and they stay
    // disabled in the other modes.
    acRotateAll90->setEnabled(false);
    acRotateAll180->setEnabled(false);

    btnClose = button("btnClose", QStringLiteral("Close"));
    btnClose->setDefault(true);
    btnAccept = button("btnAccept", QStringLiteral("Accept"));
    btnDiscard = button("btnDiscard", QStringLiteral("Discard"));
    btnEditImage = button("btnEditImage", acEditImage->text());
    btnPrintImage = button("btnPrintImage", acPrintImage->text());
    btnSave = button("btnSave", acSaveImage->text());
    btnRotate90 = button("btnRotate90", acRotate90->text());
    btnRotate180 = button("btnRotate180", acRotate180->text());
    btnRotateAll90 = button("btnRotateAll90", acRotateAll90->text());
    btnRotateAll180 = button("btnRotateAll180", acRotateAll180->text());
    btnPrior = button("btnPrior", QStringLiteral("Previous "));
    btnNext = button("btnNext", QStringLiteral("Next"));
    btnNext->setProperty("Tag", 1);
    btnPrintAll = button("btnPrintAll", acPrintAll->text());
    btnSaveAll = button("btnSaveAll", acSaveAlltoFile->text());
    for (QPushButton* b : {btnAccept, btnDiscard, btnRotate90, btnRotate180, btnRotateAll90, btnRotateAll180,
                           btnPrior, btnNext, btnPrintAll})
        b->hide();

    // A button runs its action (the action's enabled state follows).
    auto bind = [](QPushButton* b, QAction* a) {
        // The click goes through the action, so button and shortcut share one handler, and a
        // disabled action ignores both. The second connection carries later state changes to the
        // button; the line after it copies the present state, for which no signal comes.
        QObject::connect(b, &QPushButton::clicked, a, &QAction::trigger);
        QObject::connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
        b->setEnabled(a->isEnabled());
    };
    bind(btnEditImage, acEditImage);
    bind(btnPrintImage, acPrintImage);
    bind(btnSave, acSaveImage);
    bind(btnRotate90, acRotate90);
    bind(btnRotate180, acRotate180);
    bind(btnRotateAll90, acRotateAll90);
    bind(btnRotateAll180, acRotateAll180);
    bind(btnPrintAll, acPrintAll);
    bind(btnSaveAll, acSaveAlltoFile);

    spedZoom = new QSpinBox(this);
    spedZoom->setObjectName(QStringLiteral("spedZoom"));
    spedZoom->setRange(10, 500);
    spedZoom->setSingleStep(10);
    spedZoom->setValue(100);
    spedMag = new QSpinBox(this);
    spedMag->setObjectName(QStringLiteral("spedMag"));
    spedMag->setRange(10, 900);
    spedMag->setSingleStep(10);
    spedMag->setValue(200);
    spedZoom->installEventFilter(this);
    spedMag->installEventFilter(this);
    Label2 = new QLabel(QStringLiteral("Magnifying level:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // A double-click on this label starts RemoveBlankPages, see eventFilter.
    Label2->installEventFilter(this);
    cksetCategory = new QCheckBox(QStringLiteral("Set Categories"), this);
    cksetCategory->setObjectName(QStringLiteral("cksetCategory"));
    lucCategory = new tsbdblookupCombo(this);
    lucCategory->setObjectName(QStringLiteral("lucCategory"));
    // A drop-down list, as on the scan form.
    lucCategory->SetListOnly(true);
    sbCat = new tsbLookupSearchButton(this);
    sbCat->setObjectName(QStringLiteral("sbCat"));
    sbCat->SetLookup(lucCategory);
    for (QWidget* w : std::initializer_list<QWidget*>{cksetCategory, lucCategory, sbCat}) w->hide();

    MainBox = new QScrollArea(this);
    MainBox->setObjectName(QStringLiteral("MainBox"));
    // The scroll area does not size its content, so AddPageFrame and ArrangePages must resize
    // content_ themselves, or frames outside it could not be scrolled to.
    MainBox->setWidgetResizable(false);
    MainBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MainBox->verticalScrollBar()->setSingleStep(12);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("MainBoxContent"));
    MainBox->setWidget(content_);
    content_->installEventFilter(this);

    dbImage = new TsbDBDocumentImage(this);
    dbImage->setObjectName(QStringLiteral("dbImage"));
    dbImage->hide();
    ImViewerMain = new TsbDocumentImage(this);
    ImViewerMain->setObjectName(QStringLiteral("ImViewerMain"));
    ImViewerMain->hide();

    qryDocument = std::make_unique<tSBquery>();
    qryDocImage = std::make_unique<tSBquery>();
    // Rotations store the page back into the image row.
    qryDocImage->SetRequestSensitive(true);
    qryDocCategory = std::make_unique<tSBquery>();
    mtblDocument = std::make_unique<TsbMemTable>();
    mtblDocument->GetFieldDefs().Add("Document Image", dbfw::ftBlob);
    mtblDocument->GetFieldDefs().Add("Document ID", dbfw::ftInteger);
    mtblDocument->GetFieldDefs().Add("Document Category", dbfw::ftString, 45);
    // The sort field is an integer, so page 10 follows page 9 and not page 1. btnAcceptClick
    // writes the batch file in this order.
    mtblDocument->SetSortFields("Document ID");
    dsDocument = std::make_unique<dbfw::DataSource>();
    // This is the binding for the list mode, where each image row is opened on its own. SetUp and
    // LoadBatchPages move the binding to the batch table in the other two modes.
    dsDocument->SetDataSet(qryDocImage.get());
    dbImage->SetDataSource(dsDocument.get());
    dbImage->SetDataField("Document Image");

    PrintDialog1 = NewPrintDialog(this);
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    // Saving to an existing TIFF adds a page to it (AppendPageToFile) and replaces nothing, so a
    // question about overwriting would not fit.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setNameFilter(QStringLiteral("Tif (*.tif)"));
    SaveDialog1->setDefaultSuffix(QStringLiteral("tif"));

    timerLoadDocs = new QTimer(this);
    timerLoadDocs->setObjectName(QStringLiteral("timerLoadDocs"));
    // The half second lets the dialog appear before the pages load. The timer repeats by nature,
    // so its handler stops it first and the load runs once.
    timerLoadDocs->setInterval(500);
    TimerResize = new QTimer(this);
    TimerResize->setObjectName(QStringLiteral("TimerResize"));
    TimerResize->setInterval(1000);

    // ---- layout: the commands on top, the page area below
    auto* top = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{btnEditImage, btnPrintImage, btnSave, btnRotate90, btnRotate180,
                                                      btnRotateAll90, btnRotateAll180, btnPrintAll, btnSaveAll,
                                                      btnPrior, btnNext})
        top->addWidget(w);
    top->addStretch();
    auto* zoomLabel = new QLabel(QStringLiteral("Zoom:"), this);
    top->addWidget(zoomLabel);
    top->addWidget(spedZoom);
    top->addWidget(Label2);
    top->addWidget(spedMag);
    auto* second = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{cksetCategory, lucCategory, sbCat}) second->addWidget(w);
    second->addStretch();
    for (QWidget* w : std::initializer_list<QWidget*>{btnAccept, btnDiscard, btnClose}) second->addWidget(w);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addLayout(second);
    layout->addWidget(MainBox, 1);

    // ---- behaviour
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnDiscard, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAccept, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnAcceptClick(); }); });
    connect(btnPrior, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnNextClick(false); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnNextClick(true); }); });
    auto guarded = [this](QAction* a, void (TformsbDocManager::*handler)()) {
        connect(a, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
    };
    guarded(acEditImage, &TformsbDocManager::EditImage);
    guarded(acDeleteImage, &TformsbDocManager::DeleteImage);
    guarded(acPrintImage, &TformsbDocManager::PrintImage);
    guarded(acSaveImage, &TformsbDocManager::SaveImage);
    guarded(acSaveAlltoFile, &TformsbDocManager::SaveAllToFile);
    guarded(acPrintAll, &TformsbDocManager::PrintAll);
    connect(acRotate90, &QAction::triggered, this, [this] { RunGuarded([this] { RotateSelected(90); }); });
    connect(acRotate180, &QAction::triggered, this, [this] { RunGuarded([this] { RotateSelected(180); }); });
    connect(acRotateAll90, &QAction::triggered, this, [this] { RunGuarded([this] { RotateAll(90); }); });
    connect(acRotateAll180, &QAction::triggered, this, [this] { RunGuarded([this] { RotateAll(180); }); });
    connect(timerLoadDocs, &QTimer::timeout, this, [this] {
        timerLoadDocs->stop();
        RunGuarded([this] { LoadPages(); });
    });
    connect(TimerResize, &QTimer::timeout, this, [this] {
        // Each zoom step or resize restarts this timer, so the frames are laid out once, a second
        // after the last change, and not at every step. The layout flag has to be set again before
        // ApplyZoom, since ArrangePages places no frame while it is off.
        TimerResize->stop();
        layoutEnabled_ = true;
        RunGuarded([this] { ApplyZoom(); });
    });
    connect(spedZoom, &QSpinBox::valueChanged, this, [this] {
        // SetUp and the loaders set the box themselves with ready_ off; without this test their
        // own change would start a second layout.
        if (!ready_) return;
        layoutEnabled_ = false;
        TimerResize->start();
    });
    connect(spedMag, &QSpinBox::valueChanged, this, [this](int value) {
        if (!ready_) return;
        // Reaches only the frames that exist now; AddPageFrame gives later ones the value of the
        // box.
        for (TframeDocImageFrame* frame : frames_) frame->MainImage->SetMagnifyScale(value);
    });
    ActionManager1Update();
}

// FormClose runs here for a viewer that never reached done, such as one whose loading was aborted.
// After done it returns at once.
TformsbDocManager::~TformsbDocManager() {
    FormClose();
    // dbImage is a child widget and is destroyed by the QWidget base, after the members dsDocument
    // and the datasets are gone. Both links are cut first so that neither end is left pointing at
    // a destroyed object.
    dbImage->SetDataSource(nullptr);
    dsDocument->SetDataSet(nullptr);
}

// Multiplies before dividing: in whole numbers 75 / 100 would be 0 and the frame would have no
// width. At zoom 50 the frame is half of kBaseWidth, rounded down.
int TformsbDocManager::FrameWidth() const { return kBaseWidth * spedZoom->value() / 100; }
int TformsbDocManager::FrameHeight() const { return kBaseHeight * spedZoom->value() / 100; }

// The dataset whose rows stand for the frames: the query in list mode, the batch table in the
// other two. In single mode the query still holds the whole list, but only the shown document is
// copied to the batch table.
dbfw::DataSet* TformsbDocManager::DataSet() const {
    if (mode_ == vmAll) return qryDocument.get();
    return mtblDocument.get();
}

// Gives null when no frame carries the number, for instance for a listed document without an image
// row or a page whose frame was removed, so callers have to test the result.
TframeDocImageFrame* TformsbDocManager::FrameOf(int number) const {
    for (TframeDocImageFrame* frame : frames_)
        if (frame->Tag() == number) return frame;
    return nullptr;
}

// Moves the row position of the current mode's dataset and does not just look. CurrentCategory and
// OpenSelectedImageRow read the row it leaves behind, so they come after a successful call. Zero
// and negative numbers mean that no page is selected and are refused.
bool TformsbDocManager::LocateNumber(int number) {
    if (number <= 0) return false;
    if (mode_ == vmAll)
        return qryDocument->Active() && qryDocument->Locate("Document ID", TORXVariant(std::int32_t{number}));
    return mtblDocument->Active() && mtblDocument->Locate("Document ID", TORXVariant(std::int32_t{number}));
}

std::string TformsbDocManager::CurrentCategory() const {
    return DataSet()->FieldByName("Document Category").AsString();
}

// ---- set-up -------------------------------------------------------------------------------

void TformsbDocManager::SetUp(const std::vector<std::string>& lines, bool scanned, int sensitivity,
                              const std::string& batchCategory, const std::string& batchFile) {
    // Document numbers are above zero; selected_ is 0 before a first selection and -1 after the
    // selected page was removed or could not be shown. Commands therefore test for a value above
    // 0.
    selected_ = 0;
    previewOne_ = false;
    progress_ = true;
    // While this is set, resizeEvent starts no layout, so restoring the stored window size below
    // does not set off the resize timer.
    loading_ = true;
    layoutEnabled_ = true;
    batchCategory_ = batchCategory;
    sensitivity_ = sensitivity;
    batchFile_ = batchFile;
    lines_ = lines;
    // No lines mean accept mode with a batch file. A first line starting with 'A' means single
    // mode: it carries the document number and the remaining lines are the statement. Otherwise
    // all lines, the first included, are the list statement; an empty first line only changes the
    // name the settings are stored under.
    if (lines.empty()) {
        mode_ = vmAccept;
        modeName_ = "Preview Accept";
    } else if (!lines.front().empty() && lines.front()[0] == 'A') {
        mode_ = vmOne;
        modeName_ = "Preview One";
    } else {
        mode_ = vmAll;
        modeName_ = lines.front().empty() ? "Preview All" : "Preview Accept";
    }

    std::string zoom, magnify;
    StoreWindowPositionValue(*this, registryKey_, "Zoom " + modeName_, zoom, false, "");
    StoreWindowPositionValue(*this, registryKey_, "Magnify " + modeName_, magnify, false, "");
    ready_ = false;
    // Without a stored value the box gets 200. A stored "1500" is cut to 900, and unreadable text
    // becomes 0 in ToNumber and then 10. The limits repeat the range given to the box in the
    // constructor.
    spedMag->setValue(magnify.empty() ? 200 : std::clamp(ToNumber(magnify), 10, 900));
    if (!zoom.empty()) spedZoom->setValue(std::clamp(ToNumber(zoom), 10, 500));
    StoreFormPosition(*this, registryKey_, false);
    ready_ = true;

    if (mode_ == vmAll) {
        qryDocument->Close();
        qryDocument->SQL().Clear();
        for (const std::string& line : lines) qryDocument->SQL().Add(line);
        qryDocument->Open();
        btnPrintAll->show();
        btnSaveAll->show();
    }
    if (mode_ == vmOne) {
        MainBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Takes up to 25 characters after the 'A'. A first line "A  1204" gives "  1204" and,
        // trimmed, "1204". A line holding just "A" gives an empty number, and LoadOneDocument then
        // loads nothing.
        const std::string number = Trimmed(lines.front().substr(1, 25));
        qryDocument->Close();
        qryDocument->SQL().Clear();
        for (std::size_t i = 1; i < lines.size(); ++i) qryDocument->SQL().Add(lines[i]);
        qryDocument->Open();
        if (!qryDocument->IsEmpty()) {
            // Visits both ends of the list to note the numbers at which UpdateNavigation switches
            // Previous and Next off. An empty list leaves both numbers as they were.
            qryDocument->Last();
            lastNumber_ = qryDocument->FieldByName("Document ID").AsString();
            qryDocument->First();
            firstNumber_ = qryDocument->FieldByName("Document ID").AsString();
        }
        // In single mode dbImage reads the copy in the batch table, so it has to be bound there
        // before LoadOneDocument fills the row.
        dsDocument->SetDataSet(mtblDocument.get());
        mtblDocument->Open();
        LoadOneDocument(number);
        // The shown document is the selected page from the start: its
        // commands need no click (a click selects nothing in this mode).
        if (!mtblDocument->IsEmpty()) selected_ = mtblDocument->FieldByName("Document ID").AsInteger();
        // One page needs no progress window; LoadPages and its clean-up both look at this flag.
        progress_ = false;
        btnPrior->show();
        btnNext->show();
        UpdateNavigation();
        btnSaveAll->hide();
        previewOne_ = true;
    }
    if (mode_ != vmAccept)
        for (QPushButton* b : {btnRotate90, btnRotate180, btnRotateAll90, btnRotateAll180}) b->show();
    if (mode_ == vmAccept) {
        // In accept mode the edit button becomes the delete button. The older connection from
        // acEditImage to the button's enabled state stays, which does no harm because
        // ActionManager1Update gives both actions the same state.
        disconnect(btnEditImage, &QPushButton::clicked, acEditImage, &QAction::trigger);
        connect(btnEditImage, &QPushButton::clicked, acDeleteImage, &QAction::trigger);
        btnEditImage->setText(acDeleteImage->text());
        connect(acDeleteImage, &QAction::changed, btnEditImage,
                [this] { btnEditImage->setEnabled(acDeleteImage->isEnabled()); });
        for (QWidget* w : std::initializer_list<QWidget*>{btnDiscard, btnAccept, cksetCategory, lucCategory, sbCat,
                                                          btnRotate90, btnRotate180, btnRotateAll90, btnRotateAll180})
            w->show();
        // Enter now stands for Accept. Close is hidden here because it would also end the dialog
        // as accepted, but without btnAcceptClick writing the changed batch.
        btnAccept->setDefault(true);
        btnClose->setDefault(false);
        btnClose->hide();
        acRotateAll90->setEnabled(true);
        acRotateAll180->setEnabled(true);
        mtblDocument->Open();
        LoadBatchFile(batchFile, scanned);
        // The timer has not been started yet, so an aborted batch never builds frames.
        // AcceptScannedPages reads the flag through Aborted and does not show the dialog.
        if (aborted_) {
            loading_ = false;
            return;
        }
    }
    if (!lines.empty() || !batchFile.empty()) timerLoadDocs->start();
    SetupCategoryLookupCombo(*lucCategory, *qryDocCategory, true);
    loading_ = false;
    ActionManager1Update();
}

// Splits the batch file into single-page TIFFs, one row of the open batch table for each page,
// numbered from 1. An unreadable file throws. An abort leaves the table without rows, because the
// rows are made only after the decoding has finished.
void TformsbDocManager::LoadBatchFile(const std::string& file, bool scanned) {
    std::string bytes;
    if (!ReadFile(file, bytes)) throw ETiffError("The file " + file + " cannot be read.");
    // Every page is decoded, tested for blankness and written on its own off
    // the window's thread; the rows are made afterwards.
    std::vector<std::string> pages;
    bool dropped = false;
    // A negative sensitivity counts as 0, so only pages without a single zero bit are dropped.
    // Without the limit the conversion to an unsigned type would turn -1 into a huge number and
    // drop every bilevel page.
    const std::uint64_t blank = static_cast<std::uint64_t>(std::max(sensitivity_, 0));
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // The work touches only local strings and flags here, no widget and no dataset, since it runs
    // outside the window's thread. Keep it so when adding steps.
    aborted_ = !RunWithProgressMeter("Loading " + name, this, [&](const std::atomic<bool>& stop) {
        const int count = TiffPageCount(bytes);
        for (int k = 0; k < count && !stop; ++k) {
            TsbPage page = ReadTiffPage(bytes, k);
            // With a sensitivity of 500, a scanned page with 500 zero bits is dropped and one with
            // 501 is kept. Pages of other kinds, and batches that were not scanned, are kept
            // whatever they hold.
            if (scanned && page.Kind == TsbPageKind::Bilevel && CountZeroBits(page) <= blank) {
                dropped = true;
                continue;
            }
            std::string one;
            WriteTiffPage(one, page, false);
            pages.push_back(std::move(one));
        }
    });
    if (aborted_) return;
    // Dropped pages are still in the batch file. Marking the batch as changed makes btnAcceptClick
    // write the file again without them.
    if (dropped) modified_ = true;
    // The hidden image control follows the rows only once their frames are
    // made (LoadBatchPages): it would decode every page it passes.
    dsDocument->SetDataSet(nullptr);
    int number = 0;
    for (const std::string& one : pages) {
        mtblDocument->Append();
        // Numbers count the kept pages, not those of the file: if page 2 of 3 is dropped, the old
        // page 3 becomes number 2.
        mtblDocument->FieldByName("Document ID").SetAsString(std::to_string(++number));
        mtblDocument->FieldByName("Document Image").SetAsBytes(TORXBytes(one.begin(), one.end()));
        mtblDocument->Post();
    }
    mtblDocument->First();
}

// Copies one stored document into the batch table as its only row. On each early return the table
// keeps its former row, so a caller has to compare the number afterwards, as btnNextClick does, or
// empty the table first, as EditImage does.
void TformsbDocManager::LoadOneDocument(const std::string& number) {
    if (number.empty() || !qryDocument->Active()) return;
    // The list usually stands on the number already (Previous, Next): no
    // search on the server then.
    const std::int32_t id = ToNumber(number);
    const bool current = !qryDocument->IsEmpty() && qryDocument->FieldByName("Document ID").AsInteger() == id;
    if (!current && !qryDocument->Locate("Document ID", TORXVariant(id))) return;
    if (!OpenImageRow(qryDocument->FieldByName("Document Table Number").AsString(), number)) return;
    const std::string bytes = [&] {
        const TORXBytes b = qryDocImage->FieldByName("Document Image").AsBytes();
        return std::string(b.begin(), b.end());
    }();
    // Emptied only once the new image row is open, so that the table never holds more than the one
    // document in single mode.
    mtblDocument->EmptyTable();
    mtblDocument->Append();
    mtblDocument->FieldByName("Document ID").SetAsString(number);
    mtblDocument->FieldByName("Document Image").SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
    mtblDocument->FieldByName("Document Category").SetAsString(
        qryDocument->FieldByName("Document Category").AsString());
    mtblDocument->Post();
}

// Points qryDocImage at one document's image row, giving up the row opened before. Without a table
// number or document number it returns before the query is touched, so after false the query must
// not be taken as standing on the wanted document.
bool TformsbDocManager::OpenImageRow(const std::string& tableNumber, const std::string& number) {
    if (tableNumber.empty() || number.empty()) return false;
    qryDocImage->Close();
    qryDocImage->SQL().Clear();
    for (const std::string& line : ImageRowSql(tableNumber, number)) qryDocImage->SQL().Add(line);
    qryDocImage->Open();
    return !qryDocImage->IsEmpty();
}

// In list mode the table number comes from the current row of qryDocument, so LocateNumber must
// have succeeded first. In the other modes dbImage follows the batch table, and locating the row
// is already enough.
bool TformsbDocManager::OpenSelectedImageRow(int number) {
    if (mode_ != vmAll) return true;
    return OpenImageRow(qryDocument->FieldByName("Document Table Number").AsString(), std::to_string(number));
}

// ---- loading and layout -------------------------------------------------------------------

int TformsbDocManager::LimitZoom(int count, int boxWidth, int zoom) {
    try {
        // The lower bound of one column keeps the division below from dividing by zero when the
        // box is narrower than a frame. The count is not renewed as zoom falls, so the loop
        // reckons with fewer columns than would really fit.
        const long long columns = std::max<long long>(1, boxWidth / (kMargin + static_cast<long long>(kBaseWidth) * zoom / 100));
        // Estimates the height of the whole page area and lowers the zoom by 10 while it exceeds
        // 31000. For example, 100 pages in 2 columns with 1000 pixels for each row give 100 * 1000
        // / 2 = 50000, so the zoom goes down. The product is taken in long long because count
        // times height could overflow an int.
        while (static_cast<long long>(count) * (static_cast<long long>(kBaseHeight) * zoom / 100 + kMargin + 10) /
                       columns >
                   31000 &&
               zoom != 10)
            zoom -= 10;
        return zoom;
    } catch (...) {
        return 100;
    }
}

// Moves the position to the start of the next row when the frame would pass the right edge. With a
// box 700 wide, frames 300 wide and a margin of 10, frames start at 10 and 320; the third would
// reach from 630 to 930, so it goes to x = 10 one row down.
void TformsbDocManager::WrapPosition(int& x, int& y, int frameWidth, int frameHeight) const {
    if (x + frameWidth > MainBox->width()) {
        // The very first position is already the start of a row. Without this test a frame wider
        // than the box would leave an empty row above the first page.
        if (!(x == kMargin && y == kMargin)) y += frameHeight + kMargin;
        x = kMargin;
    }
}

// Number and category come from the current row of DataSet(), so the caller has to stand on the
// page's row. The frame belongs to content_; frames_ only points to it. The image is not loaded
// here.
TframeDocImageFrame* TformsbDocManager::AddPageFrame(int x, int y, int frameWidth, int frameHeight) {
    auto* frame = new TframeDocImageFrame(content_);
    const int number = DataSet()->FieldByName("Document ID").AsInteger();
    frame->SetTag(number);
    // A category given for the whole batch goes before the one in the row, because LoadBatchPages
    // writes it into the row only after the frame is made.
    std::string label = batchCategory_.empty() ? CurrentCategory() : batchCategory_;
    frame->lblCategory->setText(TextToQString(label.empty() ? "None" : label));
    frame->setGeometry(x, y, frameWidth, frameHeight);
    frame->setToolTip(QString());
    frame->MainImage->SetMagnifyScale(spedMag->value());
    connect(frame->MainImage, &TsbDocumentImage::clicked, this,
            [this, image = frame->MainImage] { RunGuarded([this, image] { PageClick(image); }); });
    frame->show();
    frames_.push_back(frame);
    // The content only grows here. ArrangePages is the place where it can shrink again.
    content_->resize(std::max(content_->width(), x + frameWidth + kMargin),
                     std::max(content_->height(), y + frameHeight + kMargin));
    return frame;
}

// Takes the bytes from dbImage, not from the frame's number: the caller must have brought the
// right image row to dbImage, by OpenImageRow in list mode or by the batch table's row otherwise.
// With no bytes the frame stays blank.
void TformsbDocManager::LoadFrameImage(TframeDocImageFrame& frame) {
    frame.MainImage->Clear();
    const std::string bytes = dbImage->FieldBytes();
    if (bytes.empty()) return;
    frame.MainImage->LoadFromBytes(bytes);
    frame.MainImage->Fit();
}

void TformsbDocManager::LoadPages() {
    if (mode_ == vmAccept) return LoadBatchPages();
    dbfw::DataSet* data = DataSet();
    if (!data->Active() || data->IsEmpty()) {
        loaded_ = true;
        return;
    }
    const int count = data->RecordCount();
    const int zoom = LimitZoom(count, MainBox->width(), spedZoom->value());
    // Comes before FrameWidth and FrameHeight are read, as both use the value in the box. ready_
    // is off meanwhile so that the change starts no layout timer.
    if (zoom != spedZoom->value()) {
        ready_ = false;
        spedZoom->setValue(zoom);
        ready_ = true;
    }
    const int fw = FrameWidth(), fh = FrameHeight();
    loading_ = true;
    int x = kMargin, y = kMargin;
    if (progress_) ShowProgress("Loading Documents", "Please Wait", "Abort", count, this);
    MainBox->setUpdatesEnabled(false);
    // Runs on every way out of the loop, Abort and exceptions included. Without it the page area
    // would stay frozen, and loading_ would keep ApplyZoom and resizeEvent from doing anything.
    struct TRestore {
        TformsbDocManager& form;
        ~TRestore() {
            if (form.progress_) CloseProgress();
            form.MainBox->setUpdatesEnabled(true);
            form.loading_ = false;
            form.loaded_ = true;
        }
    } restore{*this};
    for (data->First(); !data->Eof(); data->Next()) {
        bool show = true;
        if (mode_ == vmAll)
            show = OpenImageRow(data->FieldByName("Document Table Number").AsString(),
                                data->FieldByName("Document ID").AsString());
        // A listed document without an image row gets no frame and leaves no gap, but still counts
        // as a step of the progress window, whose total is the number of rows.
        if (show) {
            WrapPosition(x, y, fw, fh);
            TframeDocImageFrame* frame = AddPageFrame(x, y, fw, fh);
            LoadFrameImage(*frame);
            x += fw + kMargin;
            if (mode_ == vmAccept && !batchCategory_.empty()) {
                data->Edit();
                data->FieldByName("Document Category").SetAsString(batchCategory_);
                data->Post();
            }
        }
        // Abort ends the loop here; the frames made so far stay and can be used.
        if (progress_ && !StepProgress()) break;
    }
}

// Works in three passes: copy the bytes out of the rows, decode them outside the window's thread,
// then walk the rows again to make the frames. The dataset and the widgets are used only in the
// first and last pass, on the window's thread.
void TformsbDocManager::LoadBatchPages() {
    TsbMemTable& data = *mtblDocument;
    const int zoom = LimitZoom(data.RecordCount(), MainBox->width(), spedZoom->value());
    if (zoom != spedZoom->value()) {
        ready_ = false;
        spedZoom->setValue(zoom);
        ready_ = true;
    }
    const int fw = FrameWidth(), fh = FrameHeight();
    loading_ = true;
    MainBox->setUpdatesEnabled(false);
    // The hidden image control would decode every row the loops pass: it
    // follows the rows again at the end, showing the first page as its
    // frame does.
    dsDocument->SetDataSet(nullptr);
    struct TRestore {
        TformsbDocManager& form;
        ~TRestore() {
            // The row position goes back to the first page before the control is bound again, so
            // that row and shown image agree. The order matters: bound earlier, the control would
            // follow this move as well.
            form.mtblDocument->First();
            if (!form.frames_.empty()) form.dbImage->ShowSameAs(*form.frames_.front()->MainImage);
            form.dsDocument->SetDataSet(form.mtblDocument.get());
            form.MainBox->setUpdatesEnabled(true);
            form.loading_ = false;
            form.loaded_ = true;
        }
    } restore{*this};
    std::vector<std::string> sources;
    for (data.First(); !data.Eof(); data.Next()) {
        const TORXBytes bytes = data.FieldByName("Document Image").AsBytes();
        sources.emplace_back(bytes.begin(), bytes.end());
    }
    // The pages are decoded off the window's thread; Abort keeps the frames
    // of the pages decoded so far.
    std::vector<TsbPage> pages;
    RunWithProgressMeter("Loading Documents", this, [&](const std::atomic<bool>& stop) {
        for (const std::string& bytes : sources) {
            if (stop) break;
            // Each row holds a single-page TIFF made by LoadBatchFile, hence page 0. A row without
            // bytes gets an empty page so that pages and rows keep the same index.
            pages.push_back(bytes.empty() ? TsbPage() : ReadTiffPage(bytes, 0));
        }
    });
    int x = kMargin, y = kMargin;
    std::size_t k = 0;
    // Rows, sources and pages run in step through k. After an abort with 3 of 10 pages decoded,
    // the loop ends at k = 3, and the other 7 rows stay in the table without a frame or the batch
    // category.
    for (data.First(); !data.Eof() && k < pages.size(); data.Next(), ++k) {
        WrapPosition(x, y, fw, fh);
        TframeDocImageFrame* frame = AddPageFrame(x, y, fw, fh);
        frame->MainImage->ShowDecoded(std::move(sources[k]), std::move(pages[k]));
        frame->MainImage->Fit();
        x += fw + kMargin;
        if (!batchCategory_.empty()) {
            data.Edit();
            data.FieldByName("Document Category").SetAsString(batchCategory_);
            data.Post();
        }
    }
}

void TformsbDocManager::ArrangePages() {
    const int zoom = LimitZoom(static_cast<int>(frames_.size()), MainBox->width(), spedZoom->value());
    if (zoom != spedZoom->value()) {
        ready_ = false;
        spedZoom->setValue(zoom);
        ready_ = true;
    }
    int x = kMargin, y = kMargin, right = 0, bottom = 0;
    for (TframeDocImageFrame* frame : frames_) {
        // Placing stops when a newer change has switched the layout off; the timer started by that
        // change lays out all frames later.
        if (!layoutEnabled_) break;
        WrapPosition(x, y, frame->width(), frame->height());
        frame->move(x, y);
        right = std::max(right, x + frame->width());
        bottom = std::max(bottom, y + frame->height());
        x += frame->width() + kMargin;
    }
    // Sized by the farthest right and bottom edges reached, so the content also shrinks after a
    // smaller zoom or the removal of frames, and no empty space is left to scroll through.
    content_->resize(right + kMargin, bottom + kMargin);
}

// Does nothing during a load: LoadPages and LoadBatchPages are then still adding frames with a
// size they worked out beforehand.
void TformsbDocManager::ApplyZoom() {
    if (!ready_ || loading_) return;
    spedZoom->setEnabled(false);
    spedZoom->setReadOnly(true);
    MainBox->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Undoes the settings above in reverse order, also when fitting an image throws; otherwise the
    // wait cursor and the locked zoom box would remain.
    struct TRestore {
        TformsbDocManager& form;
        ~TRestore() {
            QApplication::restoreOverrideCursor();
            form.MainBox->setUpdatesEnabled(true);
            form.spedZoom->setReadOnly(false);
            form.spedZoom->setEnabled(true);
        }
    } restore{*this};
    // All frames get their new size first, because ArrangePages wraps by the width and height it
    // finds on them.
    for (TframeDocImageFrame* frame : frames_) {
        frame->resize(FrameWidth(), FrameHeight());
        frame->MainImage->Fit();
    }
    ArrangePages();
}

void TformsbDocManager::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The null test covers a resize that arrives before the constructor has made the timer.
    if (loading_ || TimerResize == nullptr) return;
    layoutEnabled_ = false;
    TimerResize->start();
}

// ---- page commands ------------------------------------------------------------------------

void TformsbDocManager::ActionManager1Update() {
    // One condition drives all six actions, and bind passes the result on to their buttons. It has
    // to be called after each change of selected_, or the buttons would show the state of the
    // former selection.
    const bool on = selected_ > 0;
    for (QAction* a : {acPrintImage, acEditImage, acSaveImage, acDeleteImage, acRotate90, acRotate180})
        a->setEnabled(on);
    // Edit and Delete keep their shortcuts, but act only in the modes that
    // offer their button (EditImage, DeleteImage).
}

void TformsbDocManager::PageClick(TsbDocumentImage* image) {
    // In single mode SetUp and btnNextClick set the selection, so clicks are ignored there.
    if (previewOne_ || image == nullptr) return;
    selected_ = image->property("Tag").toInt();
    for (TframeDocImageFrame* frame : frames_) frame->MainImage->SetBorder(frame->MainImage == image);
    // With the box ticked, each click also stamps the chosen category on the page. modified_ stays
    // as it is, since it only decides whether the batch file is written again, and that file holds
    // pages but no categories; AcceptScannedPages hands those on.
    if (mode_ == vmAccept && cksetCategory->isChecked() && !lucCategory->Text().empty() && LocateNumber(selected_)) {
        const std::string category = lucCategory->Text();
        mtblDocument->Edit();
        mtblDocument->FieldByName("Document Category").SetAsString(category);
        mtblDocument->Post();
        if (TframeDocImageFrame* frame = FrameOf(selected_)) frame->lblCategory->setText(TextToQString(category));
    }
    ActionManager1Update();
}

// Needs both the right to edit documents in general and the right for this category. Without a
// data module the answer is no.
bool TformsbDocManager::EditAllowed(const std::string& category) {
    TformdmSbMain* module = MainDataModule();
    return module != nullptr && module->CheckPermission("Document", "Edit", true) &&
           module->CheckPermission("Document " + category, "Edit", true);
}

// The pointer leaves frames_ first, as other methods use every entry without a test. deleteLater
// keeps the object alive until control is back in the event loop, so a caller's pointer does not
// dangle during the current call.
void TformsbDocManager::RemoveFrame(TframeDocImageFrame* frame) {
    frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
    frame->hide();
    frame->deleteLater();
    selected_ = -1;
    ActionManager1Update();
}

void TformsbDocManager::EditImage() {
    if (mode_ == vmAccept || selected_ <= 0) return;
    // The number is kept in a local variable because RemoveFrame resets selected_.
    const int number = selected_;
    if (!LocateNumber(number)) return ShowMessageBox(this, kErrorEditingDocument);
    if (!EditAllowed(CurrentCategory())) return;
    std::string saved;
    TShowDocumentEntryProc entry = MainHooks().ShowDocumentEntry;
    if (entry == nullptr || !entry(this, std::to_string(number), registryKey_, saved)) return;
    TframeDocImageFrame* frame = FrameOf(number);
    if (mode_ == vmOne) {
        // The stored document may have changed: read it again before the
        // frame reloads from the batch table.
        qryDocument->Close();
        qryDocument->Open();
        // Emptied before loading, so that a document that can no longer be read leaves no old row
        // behind. LocateNumber below then fails and the frame goes, instead of showing the former
        // image.
        mtblDocument->EmptyTable();
        LoadOneDocument(std::to_string(number));
    } else {
        qryDocument->Close();
        qryDocument->Open();
    }
    // The document may have been deleted or have left the list during the edit. The check also
    // puts dataset and dbImage back on the document, which LoadFrameImage and CurrentCategory rely
    // on after the query was reopened.
    if (!LocateNumber(number) || (mode_ == vmAll && !OpenSelectedImageRow(number))) {
        if (frame != nullptr) RemoveFrame(frame);
        return;
    }
    if (frame == nullptr) return;
    LoadFrameImage(*frame);
    const std::string category = CurrentCategory();
    frame->lblCategory->setText(TextToQString(category.empty() ? "None" : category));
}

void TformsbDocManager::DeleteImage() {
    if (mode_ != vmAccept || selected_ <= 0) return;
    // Locating comes before RemoveFrame, which sets selected_ to -1; Delete then removes the row
    // located here. The remaining pages keep their numbers, so frames and rows still match.
    const int number = selected_;
    if (!LocateNumber(number)) return;
    if (TframeDocImageFrame* frame = FrameOf(number)) RemoveFrame(frame);
    selected_ = -1;
    mtblDocument->Delete();
    modified_ = true;
    ActionManager1Update();
}

// The right to print is checked before the stored image is read. Once the row is open, dbImage
// holds the selected document, and all its pages can be printed, not only the one its frame shows.
void TformsbDocManager::PrintImage() {
    if (selected_ <= 0 || !LocateNumber(selected_)) return;
    TformdmSbMain* module = MainDataModule();
    if (module == nullptr || !module->CheckPermission("Document", "Print", true)) return;
    if (!OpenSelectedImageRow(selected_)) return;
    PrintDBImagePages(*dbImage, *PrintDialog1);
}

// Gives false when the dialog is cancelled or names no file; path is then left alone.
bool TformsbDocManager::ChooseSaveFile(std::string& path) {
    if (ExecFileDialog(*SaveDialog1) != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return false;
    path = SaveDialog1->selectedFiles().front().toStdString();
    return true;
}

namespace {

// Appends the image's shown page to the file (a new file when it does not
// exist); a file that holds no TIFF stays untouched.
void AppendPageToFile(const TsbDocumentImage& image, const std::string& path) {
    // A missing file and an empty one both start a new TIFF. The page is added in memory and the
    // whole file written back, so for three pages SaveAllToFile writes the file three times, with
    // one, two and three pages.
    std::string bytes;
    const bool exists = ReadFile(path, bytes) && !bytes.empty();
    if (exists) {
        try {
            // Only the exception matters, not the count: bytes that are no TIFF end here, before
            // anything is written, and the message gets the file's name.
            TiffPageCount(bytes);
        } catch (const ETiffError&) {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            throw ETiffError("The file " + name + " is not a TIFF file.");
        }
    }
    image.SavePage(bytes, exists);
    WriteWholeFile(path, bytes);
}

}  // namespace

void TformsbDocManager::SaveImage() {
    std::string path;
    if (!ChooseSaveFile(path)) return;
    // The tests run from left to right and each needs the one before it: locating sets the row,
    // the row gives the table number, and the opened row fills dbImage.
    if (selected_ <= 0 || !LocateNumber(selected_) || !OpenSelectedImageRow(selected_) || !dbImage->HasImage())
        return ShowMessageBox(this, kErrorSavingDocument);
    AppendPageToFile(*dbImage, path);
}

// Stores the frame's page as a single-page TIFF in the row dbImage is bound to: the image query in
// list mode, the batch table otherwise. That row must already be the frame's own, or another page
// would be overwritten.
void TformsbDocManager::StoreFramePage(TframeDocImageFrame& frame) {
    std::string bytes;
    frame.MainImage->SavePage(bytes, false);
    dbImage->StoreTiff(bytes);
}

// All rows are located and opened before the frame is turned, so a missing row or right leaves
// picture and data as they were.
void TformsbDocManager::RotateSelected(int degrees) {
    if (selected_ <= 0 || !LocateNumber(selected_)) return;
    TframeDocImageFrame* frame = FrameOf(selected_);
    if (frame == nullptr) return;
    // A stored page is rewritten only with the right to edit the document.
    if (mode_ != vmAccept && !EditAllowed(CurrentCategory())) return;
    if (!OpenSelectedImageRow(selected_)) return;
    // Mode one shows the page from the batch table: the stored row is
    // opened as well, so that the turn is kept as in mode all.
    if (mode_ == vmOne && !OpenShownImageRow(selected_)) return;
    modified_ = true;
    frame->MainImage->Rotate(degrees);
    frame->MainImage->Fit();
    StoreFramePage(*frame);
    // StoreFramePage has written to the batch table, since dbImage is bound to it in single mode.
    // This second write carries the turn to the stored document, through the row that
    // OpenShownImageRow opened.
    if (mode_ == vmOne) {
        std::string bytes;
        frame->MainImage->SavePage(bytes, false);
        qryDocImage->Edit();
        qryDocImage->FieldByName("Document Image").SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
        qryDocImage->Post();
    }
}

// Finds the document in the list query, not in the batch table that LocateNumber searches in
// single mode, because only the list has the table number. It searches only when the list stands
// on another document.
bool TformsbDocManager::OpenShownImageRow(int number) {
    if (!qryDocument->Active()) return false;
    const bool current =
        !qryDocument->IsEmpty() && qryDocument->FieldByName("Document ID").AsInteger() == number;
    if (!current && !qryDocument->Locate("Document ID", TORXVariant(std::int32_t{number}))) return false;
    return OpenImageRow(qryDocument->FieldByName("Document Table Number").AsString(), std::to_string(number));
}

void TformsbDocManager::RotateAll(int degrees) {
    if (mode_ != vmAccept) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MainBox->setUpdatesEnabled(false);
    struct TRestore {
        QWidget* box;
        ~TRestore() {
            box->setUpdatesEnabled(true);
            QApplication::restoreOverrideCursor();
        }
    } restore{MainBox};
    modified_ = true;
    for (TframeDocImageFrame* frame : frames_) {
        // Besides finding the page, this puts the batch table, and with it dbImage, on the frame's
        // row for StoreFramePage. A frame without a row is left unturned.
        if (!LocateNumber(frame->Tag())) continue;
        frame->MainImage->Rotate(degrees);
        frame->MainImage->Fit();
        StoreFramePage(*frame);
    }
}

void TformsbDocManager::SaveAllToFile() {
    std::string path;
    if (!ChooseSaveFile(path)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MainBox->setUpdatesEnabled(false);
    struct TRestore {
        QWidget* box;
        ~TRestore() {
            box->setUpdatesEnabled(true);
            QApplication::restoreOverrideCursor();
        }
    } restore{MainBox};
    for (TframeDocImageFrame* frame : frames_) {
        // A page without a row is reported and passed over, while a page without an image ends the
        // run. Pages added before that remain in the file.
        if (!LocateNumber(frame->Tag())) {
            ShowMessageBox(this, kErrorSavingDocument);
            continue;
        }
        if (!OpenSelectedImageRow(frame->Tag()) || !dbImage->HasImage()) return ShowMessageBox(this, kErrorSavingDocument);
        AppendPageToFile(*dbImage, path);
    }
}

void TformsbDocManager::PrintAll() {
    if (mode_ != vmAll) return;
    TformdmSbMain* module = MainDataModule();
    if (module == nullptr || !module->CheckPermission("Document", "Print", true)) return;
    // Runs the list's own statement again, so the job holds the documents it selects now, whatever
    // frames are shown or were loaded before an abort.
    PrintCombined(this, lines_);
}

void TformsbDocManager::RemoveBlankPages() {
    if (!AskYesNoBox(this, kDeleteBlankPages)) return;
    // The blank frames are collected first and removed in a second loop, because erasing from
    // frames_ while walking it would invalidate the iteration.
    std::vector<TframeDocImageFrame*> blank;
    for (TframeDocImageFrame* frame : frames_) {
        const TsbPage& page = frame->MainImage->Page();
        if (page.Kind == TsbPageKind::Bilevel && !page.IsEmpty() && CountZeroBits(page) < kBlankPageLimit)
            blank.push_back(frame);
    }
    for (TframeDocImageFrame* frame : blank) {
        if (frame->Tag() == selected_) selected_ = -1;
        frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
        frame->hide();
        frame->deleteLater();
    }
    ActionManager1Update();
}

// Compares the current number with the two ends noted in SetUp. In an empty list the number is
// empty and so are both ends, so both buttons are off; in a list with one document they are off as
// well.
void TformsbDocManager::UpdateNavigation() {
    const std::string number = qryDocument->Active() && !qryDocument->IsEmpty()
                                   ? qryDocument->FieldByName("Document ID").AsString()
                                   : std::string();
    btnPrior->setEnabled(number != firstNumber_);
    btnNext->setEnabled(number != lastNumber_);
}

void TformsbDocManager::btnNextClick(bool next) {
    if (!qryDocument->Active()) return;
    // MoveBy gives the number of rows really moved, so 0 means the list was already at its end and
    // the shown document stays.
    const int moved = qryDocument->MoveBy(next ? 1 : -1);
    UpdateNavigation();
    if (moved == 0) return;
    // Read before the new image is loaded and set again at the end, so the reader keeps the same
    // part of the page when leafing through.
    const int h = MainBox->horizontalScrollBar()->value(), v = MainBox->verticalScrollBar()->value();
    const std::string number = qryDocument->FieldByName("Document ID").AsString();
    LoadOneDocument(number);
    // LoadOneDocument reports nothing, so the outcome is read from the table: after a failure it
    // still holds the former document, whose number differs.
    if (mtblDocument->IsEmpty() || mtblDocument->FieldByName("Document ID").AsString() != number) {
        // No image row: the frame shows nothing for this document, and no
        // page is selected, so Print, Save and the turns cannot act on the
        // document shown before.
        mtblDocument->EmptyTable();
        if (!frames_.empty()) {
            frames_.front()->MainImage->Clear();
            frames_.front()->lblCategory->clear();
        }
        selected_ = -1;
        ActionManager1Update();
        return;
    }
    if (frames_.empty()) {
        TframeDocImageFrame* frame = AddPageFrame(kMargin, kMargin, FrameWidth(), FrameHeight());
        frame->MainImage->SetMagnifyScale(spedMag->value());
    }
    TframeDocImageFrame* frame = frames_.front();
    // The single frame is used again for each document. Its number must follow, because FrameOf
    // looks it up by the selected number when the page is turned or edited.
    frame->SetTag(ToNumber(number));
    const std::string category = mtblDocument->FieldByName("Document Category").AsString();
    frame->lblCategory->setText(TextToQString(category.empty() ? "None" : category));
    selected_ = ToNumber(number);
    LoadFrameImage(*frame);
    MainBox->horizontalScrollBar()->setValue(h);
    MainBox->verticalScrollBar()->setValue(v);
    ActionManager1Update();
}

// Writes the batch file only when pages were turned, deleted or dropped as blank, and only if rows
// are left. An unchanged batch, or one whose pages were all deleted, is accepted with the file as
// it is.
void TformsbDocManager::btnAcceptClick() {
    if (modified_ && !mtblDocument->IsEmpty()) {
        std::vector<std::string> sources;
        for (mtblDocument->First(); !mtblDocument->Eof(); mtblDocument->Next()) {
            const TORXBytes b = mtblDocument->FieldByName("Document Image").AsBytes();
            sources.emplace_back(b.begin(), b.end());
        }
        // The file is written off the window's thread; Abort leaves it as it
        // was and the viewer open.
        std::string bytes;
        const std::string name = batchFile_.substr(batchFile_.find_last_of('/') + 1);
        if (!RunWithProgressMeter("Saving " + name, this, [&](const std::atomic<bool>& stop) {
                std::vector<TsbPage> pages;
                for (const std::string& one : sources) {
                    // Returning early leaves bytes empty, which does not matter: after an abort
                    // the method returns before WriteWholeFile.
                    if (stop) return;
                    pages.push_back(ReadTiffPage(one, 0));
                }
                WriteTiffPages(bytes, pages);
            }))
            return;
        WriteWholeFile(batchFile_, bytes);
    }
    accept();
}

bool TformsbDocManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label2 && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded([this] { RemoveBlankPages(); });
        return true;
    }
    // Enter in the zoom and magnifying boxes applies the typed value and
    // stays in the viewer (the dialog's default button would otherwise take
    // it and, in accept mode, store the batch).
    if ((watched == spedZoom || watched == spedMag) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto* box = static_cast<QSpinBox*>(watched);
            // Takes over the typed text at once, which raises valueChanged and so starts the usual
            // delayed layout or sets the magnifier.
            box->interpretText();
            box->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog ends accept and reject here, so both store the window settings. The batch table stays
// open, since AcceptScannedPages reads it after exec has returned.
void TformsbDocManager::done(int result) {
    FormClose();
    QDialog::done(result);
}

// Called by both done and the destructor; closed_ makes sure the work is done once. The timers
// stop first, so that no load or layout starts on closed queries.
void TformsbDocManager::FormClose() {
    if (closed_) return;
    closed_ = true;
    timerLoadDocs->stop();
    TimerResize->stop();
    try {
        if (mode_ == vmAll && qryDocument->Active() &&
            (qryDocument->State() == dbfw::dsEdit || qryDocument->State() == dbfw::dsInsert))
            qryDocument->Cancel();
        qryDocument->Close();
        // An error while closing the queries is dropped, because this also runs in the destructor,
        // where an escaping exception would end the program, and because the settings below should
        // still be stored.
        qryDocImage->Close();
    } catch (...) {
    }
    // An empty name means SetUp has not chosen a mode, so there are no settings of this viewer to
    // store.
    if (modeName_.empty()) return;
    StoreFormPosition(*this, registryKey_, true);
    std::string unused;
    StoreWindowPositionValue(*this, registryKey_, "Zoom " + modeName_, unused, true, spedZoom->text().toStdString());
    StoreWindowPositionValue(*this, registryKey_, "Magnify " + modeName_, unused, true,
                             spedMag->text().toStdString());
}

// ---- entry points -------------------------------------------------------------------------

bool ShowDocumentViewer(QWidget* owner, const std::string& registryKey, const std::vector<std::string>& lines) {
    // lines must not be empty: an empty list selects accept mode, and SetUp would throw because
    // the empty batch file name cannot be read. The Close button gives true, since it accepts the
    // dialog; leaving with Escape gives false.
    TformsbDocManager viewer(owner, registryKey);
    viewer.SetUp(lines, false, 0, "", "");
    return viewer.exec() == QDialog::Accepted;
}

// The pages themselves come back through the batch file, which btnAcceptClick has written if
// needed; the caller's table receives number and category of each page. When the user discards or
// aborts, the caller's table is not touched.
bool AcceptScannedPages(QWidget* owner, const std::string& registryKey, const std::string& batchFile,
                        TsbMemTable& callerTable, bool scanned, int sensitivity, const std::string& batchCategory) {
    TformsbDocManager viewer(owner, registryKey);
    // Declared after the viewer and so destroyed before it, which closes the table while it still
    // exists, on each return and on an exception.
    struct TCloseBatch {
        TsbMemTable& table;
        ~TCloseBatch() { table.Close(); }
    } closeBatch{*viewer.mtblDocument};
    viewer.SetUp({}, scanned, sensitivity, batchCategory, batchFile);
    if (viewer.Aborted() || viewer.exec() != QDialog::Accepted) return false;
    if (!callerTable.Active()) callerTable.Open();
    callerTable.EmptyTable();
    TsbMemTable& batch = *viewer.mtblDocument;
    // The rows come in the order of the pages in the file. Numbers are those given at loading, so
    // after deleting page 2 of 3 the caller gets 1 and 3 for a file of two pages.
    for (batch.First(); !batch.Eof(); batch.Next()) {
        callerTable.Append();
        callerTable.FieldByName("Document ID").SetAsString(batch.FieldByName("Document ID").AsString());
        callerTable.FieldByName("Document Category").SetAsString(batch.FieldByName("Document Category").AsString());
        callerTable.Post();
    }
    return true;
}

}  // namespace halvo
