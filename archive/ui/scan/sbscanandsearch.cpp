/*
 * Runs the dialog that takes pages from a scanner or a TIFF file and stores them as documents with
 * the index values entered. SetUp has to run before the dialog is shown, since it names the
 * profile, opens the queries and lays out the fields. The main button leads through btnScanClick
 * to ScanOrImport, which obtains a batch file, has its pages accepted and passes it to StoreBatch.
 * That encodes the pages, draws their numbers and calls StorePage for each, in a transaction of
 * its own. busy_ keeps a second run out meanwhile.
 */
#include "sbscanandsearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <fstream>

#include "dbfw_errors.h"
#include "dmsbmain.h"
#include "hlvmain.h"
#include "orxcomps_database.h"
#include "orxcomps_error.h"
#include "orxerror.h"
#include "orxdatetime.h"
#include "orxstring_collate.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdatetimeedit.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbdocindex.h"
#include "sbdocmanager.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sblookupsearchbutton.h"
#include "sbmainhooks.h"
#include "sbmemtable.h"
#include "sbprompts.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsane.h"
#include "sbProgressMeter.h"
#include "sbscanimport.h"
#include "sbscanningdefaults.h"
#include "sbsystem.h"
#include "sbtiff.h"
#include "sbtwain.h"

namespace halvo {

namespace {

// Slider position for a new form and for a profile that holds 0. It shows as 42 percent: 85000 *
// 100 / 200000 is 42.5, and the tie goes to the even number.
constexpr int kBlankDefault = 85000;
// What a profile that was never saved scans with: what the Scanning
// Defaults dialog shows for it.
constexpr char kDefaultScanType[] = "Black & White";
constexpr char kDefaultPaperSize[] = "Letter";
constexpr char kDefaultResolution[] = "200";
constexpr int kBlankMaximum = 200000;
// Field labels end at 4 + 108 = 112, which leaves a gap of 4 pixels before the controls.
constexpr int kControlLeft = 116;

// The parent owns and deletes the new widget, so the form's plain widget pointers need no cleanup.
template <class W>
W* Make(QWidget* parent, const QString& name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
}

QLabel* FieldLabel(QWidget* parent, const QString& name) {
    QLabel* label = Make<QLabel>(parent, name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(4, 0, 108, 14);
    return label;
}

// Counts days from 30 December 1899, day 0 of OLE dates, so 1 January 1900 gives 2. The date must
// be valid, because daysTo answers 0 for an invalid one; StorePage checks that before it writes.
double OleOf(const QDate& date) { return static_cast<double>(QDate(1899, 12, 30).daysTo(date)); }

double NowOle() {
    const TORXTimestampFields now = ReadWallClock(false);
    std::int64_t timestamp = 0;
    EncodeTimestamp(now, false, timestamp);
    return TimestampToOleDate(timestamp);
}

// An unreadable file differs from an empty one only through error, which is set when the file
// cannot be opened and is otherwise left untouched. Callers therefore pass in an empty string. The
// wording is made to follow "cannot be imported: " in PrepareImport.
std::string ReadFileBytes(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "it cannot be read";
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file with access for its owner only, and O_NOFOLLOW makes the open fail when the
// last part of the path is a symbolic link. write may accept fewer bytes than it was given, so the
// loop goes on from done. The result is true only when all bytes were written and close reported
// no error.
bool WritePrivateFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// Whether the engine's error code says that the server was not reached,
// the connection went during the request, or the server no longer knows
// the session.
bool ConnectionLost(std::int32_t code) {
    return code == errc::ConnectFailed || code == errc::ConnectionLost || code == errc::ClientLost ||
           code == errc::SessionGone;
}

}  // namespace

// The range is worked out from the first number and the count, which holds because StoreBatch
// draws consecutive numbers and stops at the first failure. With firstId 120 and 3 stored, the
// note says documents 120 to 122; with none stored it names no document.
std::string StoredPagesNote(int stored, int pages, std::int32_t firstId, bool connectionLost) {
    std::string note = std::to_string(stored) + " of " + std::to_string(pages) + " pages were stored";
    if (stored == 1)
        note += " in document " + std::to_string(firstId);
    else if (stored > 1)
        note += " in documents " + std::to_string(firstId) + " to " + std::to_string(firstId + stored - 1);
    return note + (connectionLost ? " before the connection was lost." : " before the error.");
}

// Creates the controls once, many of them at a provisional top of 0. LayoutFields later shows and
// moves the ones the archive's options enable, and the queries are created here but opened only
// from SetUp on.
TformSbScanAndSearch::TformSbScanAndSearch(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formSbScanAndSearch"));
    setWindowTitle(QStringLiteral("Search Parameter Entry"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    resize(446, 541);

    pnlDB = Make<QWidget>(this, QStringLiteral("pnlDB"));
    pnlDB->setGeometry(0, 0, 446, 400);
    for (int i = 0; i < 10; ++i) lblStr[i] = FieldLabel(pnlDB, QStringLiteral("lblStr%1").arg(i + 1));
    for (int i = 0; i < 3; ++i) lblInt[i] = FieldLabel(pnlDB, QStringLiteral("lblInt%1").arg(i + 1));
    for (int i = 0; i < 3; ++i) lblDate[i] = FieldLabel(pnlDB, QStringLiteral("lblDate%1").arg(i + 1));
    const auto combo = [&](const QString& name, bool listOnly) {
        auto* c = Make<tsbdblookupCombo>(pnlDB, name);
        c->setEditable(true);
        c->SetListOnly(listOnly);
        c->setGeometry(kControlLeft, 0, 280, 20);
        return c;
    };
    const auto button = [&](const QString& name, tsbdblookupCombo* c) {
        auto* b = Make<tsbLookupSearchButton>(pnlDB, name);
        b->SetLookup(c);
        b->setToolTip(QStringLiteral("F6 Search"));
        b->resize(20, 20);
        return b;
    };
    for (int i = 0; i < 5; ++i) {
        lucString[i] = combo(QStringLiteral("lucString%1").arg(i + 1), true);
        sbStr[i] = button(QStringLiteral("sbStr%1").arg(i + 1), lucString[i]);
    }
    // These are strings 6 to 10: edStr[0] is named edStr6, belongs to lblStr[5] and is stored in
    // the field "String 6".
    for (int i = 0; i < 5; ++i) {
        edStr[i] = Make<TsbEdit>(pnlDB, QStringLiteral("edStr%1").arg(i + 6));
        edStr[i]->setGeometry(kControlLeft, 0, 280, 20);
    }
    for (int i = 0; i < 3; ++i) {
        lucInt[i] = combo(QStringLiteral("lucInt%1").arg(i + 1), false);
        lucInt[i]->setFixedWidth(120);
        sbInt[i] = button(QStringLiteral("sbInt%1").arg(i + 1), lucInt[i]);
    }
    for (int i = 0; i < 3; ++i) {
        edDate[i] = Make<tsbdateTimeEdit>(pnlDB, QStringLiteral("edDate%1").arg(i + 1));
        edDate[i]->SetFutureDateCheck(true);
        edDate[i]->setGeometry(kControlLeft, 0, 120, 20);
    }
    for (int i = 0; i < 3; ++i) ck[i] = Make<QCheckBox>(pnlDB, QStringLiteral("ck%1").arg(i + 1));
    lblCat = FieldLabel(pnlDB, QStringLiteral("lblCat"));
    lblCat->setText(QStringLiteral("Category:"));
    lucCategory = combo(QStringLiteral("lucCategory"), true);
    sbCat = button(QStringLiteral("sbCat"), lucCategory);
    lblNote = FieldLabel(pnlDB, QStringLiteral("lblNote"));
    lblNote->setText(QStringLiteral("Notes:"));
    edNotes = Make<QLineEdit>(pnlDB, QStringLiteral("edNotes"));
    edNotes->setGeometry(kControlLeft, 0, 300, 20);

    pnlScanner = Make<QWidget>(this, QStringLiteral("pnlScanner"));
    pnlScanner->setGeometry(0, 400, 446, 80);
    lblScanner = Make<QLabel>(pnlScanner, QStringLiteral("lblScanner"));
    lblScanner->setText(QStringLiteral("Scanner:"));
    lblScanner->setGeometry(4, 8, 108, 14);
    edScanner = Make<QLineEdit>(pnlScanner, QStringLiteral("edScanner"));
    edScanner->setGeometry(kControlLeft, 4, 280, 20);
    edScanner->setReadOnly(true);
    edScanner->setFocusPolicy(Qt::ClickFocus);
    QPalette face = edScanner->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    edScanner->setPalette(face);
    lblsenslbl = Make<QLabel>(pnlScanner, QStringLiteral("lblsenslbl"));
    lblsenslbl->setText(QStringLiteral("Blank Page Sensitivity:"));
    lblsenslbl->setGeometry(4, 36, 130, 14);
    lblSens = Make<QLabel>(pnlScanner, QStringLiteral("lblSens"));
    lblSens->setGeometry(140, 36, 40, 14);
    tbBlank = Make<QSlider>(pnlScanner, QStringLiteral("tbBlank"));
    tbBlank->setOrientation(Qt::Horizontal);
    tbBlank->setRange(1000, kBlankMaximum);
    tbBlank->setValue(kBlankDefault);
    tbBlank->setTickPosition(QSlider::NoTicks);
    tbBlank->setToolTip(QStringLiteral("Blank Page detection.  Move left to reduce sensitivity"));
    tbBlank->setGeometry(180, 32, 220, 20);
    connect(tbBlank, &QSlider::valueChanged, this,
            [this](int v) { lblSens->setText(QString::number(SensitivityPercent(v))); });
    // The slider got its value before the signal was connected, so the label has to be filled by
    // hand this once.
    lblSens->setText(QString::number(SensitivityPercent(kBlankDefault)));

    btnScan = Make<QPushButton>(this, QStringLiteral("btnScan"));
    btnScan->setText(QStringLiteral("Scan"));
    btnScan->setDefault(true);
    btnScanningDefaults = Make<QPushButton>(this, QStringLiteral("btnScanningDefaults"));
    btnScanningDefaults->setText(QStringLiteral("Scanning Defaults"));
    btnScanningDefaults->setFocusPolicy(Qt::NoFocus);
    btnSelectScanner = Make<QPushButton>(this, QStringLiteral("btnSelectScanner"));
    btnSelectScanner->setText(QStringLiteral("Select Scanner"));
    btnClose = Make<QPushButton>(this, QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("Close"));
    // Storing can throw, and an exception must not leave a slot and travel through Qt's event
    // loop, so it is caught and shown here. It is kept in a variable because it is examined again
    // after the message has been answered.
    connect(btnScan, &QPushButton::clicked, this, [this] {
        try {
            btnScanClick();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            ShowErrorMessage(error);
            // A server that no longer knows the session (it restarted): a
            // new login, after which Scan and Import work again.
            if (TformdmSbMain::SessionGone(error))
                RunGuarded([] {
                    if (TformdmSbMain* module = MainDataModule()) module->RestoreSession();
                });
        }
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnScanningDefaults, &QPushButton::clicked, this, [this] {
        if (busy_) return;
        // A true result makes the form read the profile again, so that the next scan uses the
        // settings just chosen.
        if (ShowScanningDefaults(this, profileName_, registryKey_)) LoadScanProfile();
    });
    connect(btnSelectScanner, &QPushButton::clicked, this, [this] { SelectScanner(); });

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Both cases are spelled out for each letter, so "A.TIF" and "a.tif" match while "a.tiff" does
    // not.
    OpenDialog1->setNameFilter(QStringLiteral("tif (*.[tT][iI][fF])"));

    qryDoc = std::make_unique<tSBquery>();
    qryDoc->SetName("qryDoc");
    qryDocImage = std::make_unique<tSBquery>();
    qryDocImage->SetName("qryDocImage");
    // Both queries append rows: their cursors must be live.
    qryDoc->SetRequestSensitive(true);
    qryDocImage->SetRequestSensitive(true);
    qryDocCategory = std::make_unique<tSBquery>();
    qryDocCategory->SetName("qryDocCategory");
    // One query for each lookup combo: LayoutFields gives 0 to 4 to the strings and 5 to 7 to the
    // integers.
    for (auto& q : lookupQueries) q = std::make_unique<tSBquery>();
    // Holds the batch's pages as rows. AcceptScannedPages receives it, and StoreBatch afterwards
    // takes the row count and each page's category from it.
    mtblDocumentWithCat = std::make_unique<TsbMemTable>();
    mtblDocumentWithCat->GetFieldDefs().Add("Document Image", dbfw::ftBlob);
    mtblDocumentWithCat->GetFieldDefs().Add("Document ID", dbfw::ftString, 20);
    mtblDocumentWithCat->GetFieldDefs().Add("Document Category", dbfw::ftString, 45);
}

TformSbScanAndSearch::~TformSbScanAndSearch() {
    // The registered callbacks capture this form, so they have to be withdrawn before it goes. The
    // module must still exist at this point.
    if (sessionModule_ != nullptr) sessionModule_->RemoveSessionListener(this);
}

// First half of the session listener. It has to run while the queries are still open, as it goes
// by Active. qryDocImage is left out of the list because StorePage opens it itself, inside a
// transaction.
void TformSbScanAndSearch::KeepOpenQueries() {
    // The session's datasets close with it: what was open is noted, and
    // the batch's storing queries open again with the next page.
    batchQueriesOpen_ = false;
    reopen_.clear();
    for (tSBquery* query : {qryDoc.get(), qryDocCategory.get()})
        if (query->Active()) reopen_.push_back(query);
    for (auto& query : lookupQueries)
        if (query->Active()) reopen_.push_back(query.get());
}

void TformSbScanAndSearch::ReopenQueries() {
    // The same statements on the new login's session; the fields keep what
    // the user entered.
    const std::vector<tSBquery*> queries = std::move(reopen_);
    reopen_.clear();
    for (tSBquery* query : queries) RunGuarded([query] { query->Open(); });
}

// Turns a slider position into a percentage of kBlankMaximum. nearbyint follows the current
// rounding mode, so nearest is set for the call and the earlier mode put back. Ties go to the even
// number: 1000 is 0.5 percent and shows 0, 3000 is 1.5 and shows 2.
int TformSbScanAndSearch::SensitivityPercent(int position) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const int percent = static_cast<int>(std::nearbyint(position * 100.0 / kBlankMaximum));
    std::fesetround(saved);
    return percent;
}

std::string TformSbScanAndSearch::ProfileKey() const { return ScanProfileKey(registryKey_, profileName_); }

// Meant to run once for a form, before exec. The key and profile name are stored first, because
// the position, the blank page value and the scan profile are all looked up through them.
void TformSbScanAndSearch::SetUp(const std::string& registryKey, const std::string& profileName, bool import,
                                 std::vector<TsbScanDevice> devices) {
    if (import) btnScan->setText(QStringLiteral("Import"));
    devices_ = std::move(devices);
    registryKey_ = registryKey;
    profileName_ = profileName;
    // Of the stored bounds the position is what counts here, since setFixedSize at the end of this
    // method decides the size.
    StoreFormPosition(*this, registryKey_, false);
    RefreshScannerName();
    LoadBlankPage();
    qryDoc->Close();
    // Matches no stored document, because qryDocBeforePost replaces numbers below 1 before a row
    // is posted. The query is wanted only as an open cursor that StorePage can append through.
    qryDoc->SetSQL("Select * from \"Document\" where \"Document ID\"=-98983984");
    qryDoc->Open();
    // A new login after the server lost the session (it restarted) closes
    // the queries: the form opens them again on the new session.
    if (sessionModule_ == nullptr) {
        sessionModule_ = MainDataModule();
        if (sessionModule_ != nullptr)
            sessionModule_->AddSessionListener(
                this, [this] { KeepOpenQueries(); }, [this] { ReopenQueries(); });
    }
    SetupCategoryLookupCombo(*lucCategory, *qryDocCategory, true);
    LayoutFields();
    // The 112 pixels are the scanner panel's 80 and a button strip of 32. With a field panel 200
    // high the window is 312 high and the buttons start at 280; an import takes 24 off both,
    // giving 288 and 256.
    int height = pnlDB->height() + 112;
    pnlScanner->move(0, pnlDB->height());
    if (import) {
        for (QPushButton* b : {btnSelectScanner, btnScanningDefaults}) {
            b->hide();
            b->setEnabled(false);
            b->setFocusPolicy(Qt::NoFocus);
        }
        lblScanner->hide();
        edScanner->hide();
        // The sensitivity controls move up into the row that the hidden scanner name leaves free.
        // The shift is relative to where they stand, so running SetUp again for an import would
        // move them again.
        for (QWidget* w : {static_cast<QWidget*>(lblsenslbl), static_cast<QWidget*>(lblSens),
                           static_cast<QWidget*>(tbBlank)})
            w->move(w->x(), w->y() - 24);
        height -= 24;
    }
    const int buttonsTop = height - 32;
    btnScanningDefaults->setGeometry(8, buttonsTop, 110, 24);
    btnSelectScanner->setGeometry(124, buttonsTop, 100, 24);
    btnScan->setGeometry(284, buttonsTop, 75, 24);
    btnClose->setGeometry(364, buttonsTop, 75, 24);
    setFixedSize(446, height);
}

void TformSbScanAndSearch::RefreshScannerName() {
    edScanner->setText(TextToQString(ChooseScanDevice(devices_).Model));
}

// Lists the devices afresh instead of offering devices_. That member is replaced only after a
// listing that found something, so an aborted, failed or empty one leaves the earlier devices and
// the shown name as they were.
void TformSbScanAndSearch::SelectScanner() {
    if (busy_) return;
    const TBusy busy(busy_);
    // The devices SANE lists, taken once; the chosen one becomes the
    // active source.
    TsbDeviceList list = ListScanDevices();
    if (list.Aborted) return;
    if (list.Error.empty() && list.Devices.empty()) list.Error = kNoScanner;
    if (!list.Error.empty()) {
        sbShowMessage(list.Error);
        return;
    }
    devices_ = std::move(list.Devices);
    QStringList names;
    for (const TsbScanDevice& d : devices_) names << TextToQString(d.Name + " (" + d.Vendor + " " + d.Model + ")");
    bool chosen = false;
    const QString item = QInputDialog::getItem(this, QStringLiteral("Select Scanner"), QStringLiteral("Scanner:"),
                                               names, 0, false, &chosen);
    // names runs parallel to devices_, so the position of the chosen text is also the position of
    // the device. A cancelled dialog leaves the active source alone, and the name is refreshed
    // either way.
    if (chosen && names.contains(item)) SetActiveScanSource(devices_[static_cast<std::size_t>(names.indexOf(item))].Name);
    RefreshScannerName();
}

void TformSbScanAndSearch::done(int result) {
    // Esc, Close and the window's own close wait for the scan or import
    // that runs; its progress window's Abort ends it.
    if (busy_) return;
    QDialog::done(result);
}

// Hides all optional controls first, then places the enabled ones from top to bottom: strings,
// integers, dates, check boxes, category and notes. A row's position comes from the number of rows
// placed so far and not from the field's number, so disabled fields leave no gap.
void TformSbScanAndSearch::LayoutFields() {
    const TDocArchiveOptions& options = DocArchiveOptions();
    // Only direct children of the panel are searched here and in the loops below. Combos and
    // editors contain widgets of their own, such as an editable combo's line edit, and those must
    // keep their state.
    for (QLabel* label : pnlDB->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setVisible(label == lblCat || label == lblNote);
    for (tsbdblookupCombo* c : pnlDB->findChildren<tsbdblookupCombo*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (c == lucCategory) continue;
        c->hide();
        c->setEnabled(false);
        c->setFixedHeight(20);
        c->setFocusPolicy(Qt::NoFocus);
    }
    for (QWidget* w : pnlDB->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<TsbDateEdit*>(w) == nullptr && qobject_cast<QCheckBox*>(w) == nullptr &&
            qobject_cast<TsbEdit*>(w) == nullptr && qobject_cast<tsbLookupSearchButton*>(w) == nullptr)
            continue;
        w->hide();
        w->setEnabled(false);
        w->setFocusPolicy(Qt::NoFocus);
        if (qobject_cast<QCheckBox*>(w) == nullptr && qobject_cast<tsbLookupSearchButton*>(w) == nullptr)
            w->setFixedHeight(20);
    }
    lucCategory->setFixedHeight(20);
    pnlDB->show();
    int n = 0;
    QWidget* first = nullptr;
    // Gives the control the next row. Row n starts at 22 * n - 18, so the first is at 4, the
    // second at 26 and the ninth at 180. A label sits 4 pixels lower to line up with the text in
    // its control; a check box has no label and takes the 4 pixels itself.
    const auto place = [&](QLabel* label, QWidget* control, const std::string& caption) {
        ++n;
        const int top = 22 * n - 18;
        if (label != nullptr) {
            label->setText(TextToQString(caption));
            label->move(label->x(), top + 4);
            label->show();
        }
        control->move(control->x(), label != nullptr ? top : top + 4);
        control->show();
        control->setEnabled(true);
        control->setFocusPolicy(Qt::StrongFocus);
        if (first == nullptr) first = control;
    };
    // Reads the control's position, so it has to be called after place has moved that control.
    const auto placeButton = [](tsbLookupSearchButton* b, QWidget* c) {
        b->move(c->x() + c->width(), c->y());
        b->show();
        b->setEnabled(true);
    };
    for (int i = 0; i < 5; ++i)
        if (!options.StringDisabled[i]) {
            place(lblStr[i], lucString[i], options.StringName[i]);
            placeButton(sbStr[i], lucString[i]);
            SetupLookupCombo(*lucString[i], *lookupQueries[i], "String " + std::to_string(i + 1),
                             i == 0 && options.String1Extended, true, options.StringName[i],
                             "String" + std::to_string(i + 1));
        }
    for (int i = 0; i < 5; ++i)
        if (!options.StringDisabled[i + 5]) place(lblStr[i + 5], edStr[i], options.StringName[i + 5]);
    for (int i = 0; i < 3; ++i)
        if (!options.IntegerDisabled[i]) {
            place(lblInt[i], lucInt[i], options.IntegerName[i]);
            placeButton(sbInt[i], lucInt[i]);
            SetupLookupCombo(*lucInt[i], *lookupQueries[5 + i], "Integer " + std::to_string(i + 1), false, false,
                             options.IntegerName[i], "Integer" + std::to_string(i + 1));
        }
    for (int i = 0; i < 3; ++i)
        if (!options.DateDisabled[i]) place(lblDate[i], edDate[i], options.DateName[i]);
    for (int i = 0; i < 3; ++i)
        if (!options.LogicalDisabled[i]) {
            ck[i]->setText(TextToQString(options.LogicalName[i]));
            ck[i]->adjustSize();
            // Only the left edge matters here: place keeps x and sets the top.
            ck[i]->move(kControlLeft, 0);
            place(nullptr, ck[i], "");
        }
    // Done before category and notes are placed, so only an index field can receive the focus
    // here. When the options disable all of them, first is still null and the focus stays where it
    // is.
    if (first != nullptr) first->setFocus();
    place(lblCat, lucCategory, "Category:");
    placeButton(sbCat, lucCategory);
    place(lblNote, edNotes, "Notes:");
    // Notes is the last row, so the panel ends 24 pixels below its top. With category and notes
    // alone the rows start at 4 and 26, and the panel is 50 high.
    pnlDB->setFixedHeight(edNotes->y() + 24);
}

void TformSbScanAndSearch::LoadBlankPage() {
    if (registryKey_.empty() || profileName_.empty()) return;
    // The blank page value is read only for a profile that has a Type; without one the slider
    // keeps its present position.
    if (RegistryValueExists(ProfileKey(), "Type")) {
        int value = static_cast<int>(std::lround(ReadRegistryFloat(ProfileKey(), "Blank Page")));
        if (value == 0) value = kBlankDefault;
        // QSlider reports a change only when the value differs. Going one step past and back makes
        // valueChanged fire even if the stored value equals the present position, so the
        // percentage label is brought up to date.
        tbBlank->setValue(value + 1);
        tbBlank->setValue(value);
    }
    LoadScanProfile();
}

void TformSbScanAndSearch::SaveBlankPage() {
    if (registryKey_.empty() || profileName_.empty()) return;
    WriteRegistryFloat(ProfileKey(), "Blank Page", tbBlank->value());
}

// Runs from SetUp through LoadBlankPage, and again after the defaults dialog reports a change.
// Without a registry key or profile name the members keep what they had.
void TformSbScanAndSearch::LoadScanProfile() {
    if (registryKey_.empty() || profileName_.empty()) return;
    const std::string key = ProfileKey();
    ReadRegistryString(key, "Type", HKEY_CURRENT_USER, ScanType);
    ReadRegistryString(key, "Paper Size", HKEY_CURRENT_USER, PaperSize);
    ReadRegistryString(key, "Resolution", HKEY_CURRENT_USER, Resolution);
    // A profile never saved (a fresh data set) scans with the defaults the
    // Scanning Defaults dialog offers for it, not with empty texts that no
    // scan can run with.
    if (ScanType.empty()) ScanType = kDefaultScanType;
    if (PaperSize.empty()) PaperSize = kDefaultPaperSize;
    if (Resolution.empty()) Resolution = kDefaultResolution;
    Height = ReadRegistryFloat(key, "Height");
    Width = ReadRegistryFloat(key, "Width");
    UseADF = ReadRegistryBool(key, "Use ADF");
    Duplex = ReadRegistryBool(key, "Duplex");
}

void TformSbScanAndSearch::showEvent(QShowEvent* event) {
    lblSens->setText(QString::number(SensitivityPercent(tbBlank->value())));
    QDialog::showEvent(event);
}

// Entry point of the main button for both modes. It may throw; the slot that calls it shows the
// error.
void TformSbScanAndSearch::btnScanClick() {
    // One scan or import at a time: Scan, Import and Enter during one start
    // nothing.
    if (busy_) return;
    // busy_ is also what done, SelectScanner and the defaults button test, so while this runs the
    // form can neither close nor change its scanner or profile.
    const TBusy busy(busy_);
    TformdmSbMain* module = MainDataModule();
    if (module == nullptr) return;
    const std::string folder =
        DatabasePath(module->hlvMainDatabase->DatabaseName(), module->hlvSessionMain->SessionName());
    // Asked for at every start, so a batch goes to the image table that is current then. StorePage
    // builds the table's name from this number and reopens its queries when the name has changed.
    module->DocumentImageTableNumber(folder, imageTableNumber_);
    // The button's caption is the mode switch: SetUp writes "Import" on it, and any other text
    // means a scan. Changing or translating the caption would therefore turn an import into a
    // scan.
    ScanOrImport(SameTextNoCase(QStringToStoredText(btnScan->text()), "Import"));
}

// Returns an empty string when the file may be imported, and otherwise the reason. The progress
// callback answers false once Abort is pressed, which is how the check learns that it should stop.
std::string TformSbScanAndSearch::CheckImportFile(const std::string& chosen, const std::string& bytes) {
    const TsbImportLimits limits = ImportLimits;
    std::string problem;
    const bool finished = RunWithProgressMeter("Checking " + chosen, this, [&](const std::atomic<bool>& stop) {
        problem = ImportFileProblem(bytes, limits, [&stop](int, int) { return !stop.load(); });
    });
    // Abort pressed while the window showed stops the import, also when
    // the check had ended meanwhile.
    return finished || !problem.empty() ? problem : std::string(kImportCheckAborted);
}

// Returns the path of a copy in the scan folder, or an empty string after the user has been told
// why not. The bytes that were checked are the ones written, so a later change to the chosen file
// does not reach the batch.
std::string TformSbScanAndSearch::PrepareImport(const std::string& chosen) {
    std::string reason;
    std::string bytes = ReadFileBytes(chosen, reason);
    // Every page decoded before anything is shown or copied, within the
    // import's bounds, off the window's thread.
    if (reason.empty()) reason = CheckImportFile(chosen, bytes);
    if (!reason.empty()) {
        sbShowMessage("The file " + chosen + " cannot be imported: " + reason + ". Nothing was imported.");
        return {};
    }
    std::string copy;
    FreeNumberedFileName(ScanFolder() + "/import", "tif", copy);
    if (!WritePrivateFile(copy, bytes)) {
        sbShowMessage("The file " + chosen + " cannot be imported: the scan folder cannot be written. Nothing was "
                      "imported.");
        return {};
    }
    return copy;
}

// The two modes differ only in how they come by batchFile. From AcceptScannedPages on they share
// one path, and every refusal or cancel before StoreBatch leaves the database untouched.
void TformSbScanAndSearch::ScanOrImport(bool import) {
    std::string batchFile;
    if (import) {
        if (ExecFileDialog(*OpenDialog1) != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
        batchFile = PrepareImport(QStringToStoredText(OpenDialog1->selectedFiles().front()));
        if (batchFile.empty()) return;
    } else {
        if (!ScanToFile(batchFile, true, UseADF, 0, 0, 0, Width, Height, Resolution, PaperSize, ScanType, Duplex))
            return;
    }
    if (!AcceptScannedPages(this, registryKey_, batchFile, *mtblDocumentWithCat, !import, tbBlank->value(),
                            QStringToStoredText(lucCategory->currentText())))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor brings the cursor back also when StoreBatch throws. The wait cursor is set
    // only now, so that the file dialog and the page acceptance run with the normal one.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    StoreBatch(batchFile);
}

// Checks, encodes and numbers the whole batch before the first write, so a failure in those steps
// stores no page. After that the pages are committed one by one, and a failure keeps the ones
// before it.
void TformSbScanAndSearch::StoreBatch(const std::string& batchFile) {
    storedPages_ = 0;
    // Makes the first page open both queries anew inside its own transaction.
    batchQueriesOpen_ = false;
    std::string error;
    const std::string bytes = ReadFileBytes(batchFile, error);
    if (!error.empty()) dbfw::RaiseDatabaseError("The batch file " + batchFile + " cannot be read");
    // The smaller count is used so that neither the file nor the table is read past its end: 5
    // pages in the file and 4 rows in the table store 4 documents.
    const int pages = std::min(TiffPageCount(bytes), mtblDocumentWithCat->RecordCount());
    if (pages < 1) return;
    // Each page's category must allow "Add" (its Access Denied shown):
    // otherwise nothing of the batch is stored.
    std::vector<std::string> checked;
    // Walks the same rows that will be stored. A category is asked about once, whatever its case,
    // and a page without a category needs no permission.
    mtblDocumentWithCat->First();
    for (int k = 1; k <= pages && !mtblDocumentWithCat->Eof(); ++k, mtblDocumentWithCat->Next()) {
        const std::string category = mtblDocumentWithCat->FieldByName("Document Category").AsString();
        if (category.empty() ||
            std::any_of(checked.begin(), checked.end(),
                        [&](const std::string& done) { return SameTextNoCase(done, category); }))
            continue;
        if (!MainDataModule()->CheckPermission("Document " + category, "Add", true)) return;
        checked.push_back(category);
    }
    // Every page is decoded and written as G4 off the window's thread
    // before anything is stored or numbered: Abort stores nothing.
    std::vector<std::string> encoded;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string name = batchFile.substr(batchFile.find_last_of('/') + 1);
    if (!RunWithProgressMeter("Preparing " + name, this, [&](const std::atomic<bool>& stop) {
            // A stop leaves encoded shorter than pages. That does no harm, because the false
            // result returns before the vector is indexed.
            for (int k = 0; k < pages && !stop; ++k) {
                std::string page;
                WriteTiffPage(page, ReadTiffPage(bytes, k), false, TsbTiffCompression::G4);
                encoded.push_back(std::move(page));
            }
        }))
        return;
    // The batch's document numbers in one draw, before any page's
    // transaction: page k gets first + k - 1. 0 (the counter could not be
    // drawn, its message shown) stores nothing. Numbers of pages a failure
    // leaves unstored are not reused.
    const std::int32_t first =
        MainDataModule()->NextUniqueNumbers("DocumentNumber", "Document ID", static_cast<std::int32_t>(pages));
    if (first == 0) return;
    mtblDocumentWithCat->First();
    // The table advances together with k, because StorePage takes the category from the current
    // row while its image comes from encoded. The two must not get out of step.
    for (int k = 1; k <= pages && !mtblDocumentWithCat->Eof(); ++k) {
        std::string error;
        std::int32_t code = 0;
        if (!StorePage(first + (k - 1), encoded[static_cast<std::size_t>(k - 1)], error, code)) {
            // The error ends the batch; the pages stored before stay
            // stored, and the message says which they are, so that the
            // batch is not stored twice.
            sbShowMessage(error + "\n\n" + StoredPagesNote(storedPages_, pages, first, ConnectionLost(code)));
            // A server that no longer knows the session (it restarted): a
            // new login once the message is answered, and the next batch
            // stores on it.
            if (code == errc::SessionGone)
                RunGuarded([] {
                    if (TformdmSbMain* module = MainDataModule()) module->RestoreSession();
                });
            return;
        }
        // Counted after StorePage has committed, so the note shown on a later failure names only
        // pages that are really stored.
        ++storedPages_;
        mtblDocumentWithCat->Next();
    }
}

// Writes one document row and one image row in a single transaction, so that neither is stored
// without the other. Errors come back as text and code instead of an exception. The index values
// are read from the form for each page; only the category comes from the batch table's current
// row.
bool TformSbScanAndSearch::StorePage(std::int32_t id, const std::string& pageBytes, std::string& error,
                                     std::int32_t& errorCode) {
    const std::string imageTable = "DocumentImage" + imageTableNumber_;
    // Declared outside the try so that the handler can roll back. Null there means that the
    // failure came before a database was known.
    TORXDatabase* database = nullptr;
    try {
        // A new login (the server had lost the session) closed the query
        // and let go of its database: it opens again on the data set that
        // is open now, outside the page's transaction, and is reopened
        // inside it below.
        if (qryDoc->Database() == nullptr) {
            batchQueriesOpen_ = false;
            qryDoc->Close();
            qryDoc->Open();
        }
        database = qryDoc->Database();
        if (database == nullptr) dbfw::RaiseDatabaseError("The data set is not open");
        // The index values, read before anything is written.
        TsbIndexValues index;
        for (int i = 0; i < 5; ++i) index.Strings[i] = QStringToStoredText(lucString[i]->currentText());
        for (int i = 0; i < 5; ++i) index.Strings[i + 5] = QStringToStoredText(edStr[i]->text());
        for (int i = 0; i < 3; ++i) index.Integers[i] = QStringToStoredText(lucInt[i]->currentText());
        std::array<QDate, 3> dates;
        for (int i = 0; i < 3; ++i) {
            index.Dates[i] = QStringToStoredText(edDate[i]->text());
            dates[i] = edDate[i]->Date();
            // A date that was typed but cannot be used ends the page here, before a transaction
            // exists. An empty one is allowed and leaves its field unset further down.
            if (!index.Dates[i].empty() && !dates[i].isValid())
                dbfw::RaiseDatabaseError("'" + index.Dates[i] + "' is not a valid date");
        }
        index.Category = mtblDocumentWithCat->FieldByName("Document Category").AsString();
        index.Notes = QStringToStoredText(edNotes->text());

        // Names the two tables written below. The document number counter is not needed in it,
        // since StoreBatch has drawn the numbers beforehand.
        database->StartTransaction(std::vector<std::string>{"Document", imageTable}, -1);
        // Cursors opened before a transaction on named tables cannot write
        // in it: both queries open inside the batch's first transaction and
        // stay open for its later pages (each reopening would cost the
        // server two more requests per page), unless the image table moved.
        if (!batchQueriesOpen_ || !qryDoc->Active() || !qryDocImage->Active() || openImageTable_ != imageTable) {
            qryDoc->Close();
            qryDoc->Open();
            qryDocImage->Close();
            // As with qryDoc, the condition asks for a negative number that no stored row has, so
            // the query opens empty and serves for appending without loading any images.
            qryDocImage->SetSQL("Select * from " + imageTable + "\nwhere \"Document ID\"=-87656");
            qryDocImage->Open();
            openImageTable_ = imageTable;
            batchQueriesOpen_ = true;
        }
        qryDoc->Append();
        for (int i = 0; i < 10; ++i) qryDoc->FieldByName("String " + std::to_string(i + 1)).SetAsString(index.Strings[i]);
        // Empty integers and dates are skipped, so their fields stay as Append left them instead
        // of being given an empty text to convert.
        for (int i = 0; i < 3; ++i)
            if (!index.Integers[i].empty())
                qryDoc->FieldByName("Integer " + std::to_string(i + 1)).SetAsString(index.Integers[i]);
        for (int i = 0; i < 3; ++i)
            if (!index.Dates[i].empty()) qryDoc->FieldByName("Date " + std::to_string(i + 1)).SetAsDateTime(OleOf(dates[i]));
        for (int i = 0; i < 3; ++i) qryDoc->FieldByName("Logical " + std::to_string(i + 1)).SetAsBoolean(ck[i]->isChecked());
        qryDoc->FieldByName("Document Type").SetAsString("TIF");
        qryDoc->FieldByName("Date Scanned").SetAsDateTime(NowOle());
        qryDoc->FieldByName("Document Category").SetAsString(index.Category);
        qryDoc->FieldByName("Document Table Number").SetAsString(imageTableNumber_);
        qryDoc->FieldByName("Notes").SetAsString(index.Notes);
        qryDoc->FieldByName("All Index").SetAsString(BuildIndexText(index));
        qryDoc->FieldByName("Document ID").SetAsInteger(id);
        // Called by hand once the number is set and before Post. It also fills lastDocumentId_,
        // which ties the image row below to this document.
        qryDocBeforePost();
        qryDoc->Post();
        qryDocImage->Append();
        qryDocImage->FieldByName("Document ID").SetAsString(lastDocumentId_);
        qryDocImage->FieldByName("Document Image").SetAsBytes(TORXBytes(pageBytes.begin(), pageBytes.end()));
        qryDocImage->Post();
        database->Commit();
    } catch (const std::exception& e) {
        error = e.what();
        errorCode = EORXError(e).ErrorCode();
        // The first error is already saved, so anything the cleanup throws, as it may on a lost
        // connection, is dropped and does not replace it. Unfinished rows are cancelled before the
        // rollback.
        try {
            if (qryDoc->State() != dbfw::dsBrowse) qryDoc->Cancel();
            if (qryDocImage->State() != dbfw::dsBrowse) qryDocImage->Cancel();
            if (database != nullptr && database->InTransaction()) database->Rollback();
        } catch (...) {
        }
        // A failed page leaves the cursors in doubt: the next batch reopens.
        batchQueriesOpen_ = false;
        return false;
    }
    return true;
}

// Draws a number when the one set is below 1; those StoreBatch passes are taken as they are. An
// empty number is left alone, and any other text has to be numeric, because stoll throws
// otherwise.
void TformSbScanAndSearch::qryDocBeforePost() {
    const std::string text = qryDoc->FieldByName("Document ID").AsString();
    if (!text.empty() && std::stoll(text) < 1) {
        TformdmSbMain* module = MainDataModule();
        qryDoc->FieldByName("Document ID").SetAsInteger(module->NextUniqueNumber("DocumentNumber", "Document ID"));
    }
    lastDocumentId_ = qryDoc->FieldByName("Document ID").AsString();
}

// Opens the form for one session of scanning or importing. For a scan, an aborted listing, an
// error or the lack of any device ends this before a form is built.
bool ShowScanAndSearch(QWidget* owner, const std::string& registryKey, const std::string& profileName,
                       const std::string&, bool import) {
    // A scan needs a device, listed once for this opening; an import needs
    // none.
    TsbDeviceList list;
    if (!import) {
        list = ListScanDevices();
        if (list.Aborted) return false;
        if (list.Error.empty() && list.Devices.empty()) list.Error = kNoScanner;
        if (!list.Error.empty()) {
            sbShowMessage(list.Error);
            return false;
        }
    }
    TformSbScanAndSearch form(owner);
    form.SetUp(registryKey, profileName, import, std::move(list.Devices));
    const int result = form.exec();
    // The Close button ends with Accepted, while Esc ends with Rejected and leaves the slider's
    // value unsaved. Result 4 counts as accepted too. The window's position is saved in all cases.
    const bool ok = result == QDialog::Accepted || result == 4;
    if (ok) form.SaveBlankPage();
    StoreFormPosition(form, registryKey, true);
    return ok;
}

}  // namespace halvo
