// The document entry form: construction, set-up, the field layout, the page
// commands, show and close. Saving is in sbdocumententry_save.cpp.
#include "sbdocumententry.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "dbfw_datalink.h"
#include "dbfw_fields.h"
#include "dmsbmain.h"
#include "orxcomps_database.h"
#include "orxtypefunc.h"
#include "printcombineimage.h"
#include "qttext.h"
#include "sbdatabase.h"
#include "sbdbcontrols.h"
#include "sbdbfunct.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sblookupsearchbutton.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbsystem.h"
#include "sbtiff.h"

namespace halvo {

namespace {

// The columns fill the panel exactly: labels run from 4 to 96, controls start at 100, and a combo
// of 114 with its button of 20 ends at 234, which leaves a margin of 4 in the width of 238. A
// change to one of these values has to be balanced in the others.
constexpr int kPanelWidth = 238;
constexpr int kLabelLeft = 4;
constexpr int kLabelWidth = 92;
constexpr int kControlLeft = 100;
constexpr int kComboWidth = 114;
constexpr int kButtonSide = 20;

// The parent goes last, after the other arguments, as Qt's widget constructors expect. It also
// owns the widget, so the raw pointers kept by the form are never deleted by hand.
template <class W, class... A>
W* Make(QWidget* parent, const QString& name, A&&... args) {
    auto* w = new W(std::forward<A>(args)..., parent);
    w->setObjectName(name);
    return w;
}

// The top of 0 is a placeholder. The caller or LayoutFields moves the label to its row, and field
// labels made without a text get their caption there too.
QLabel* FieldLabel(QWidget* parent, const QString& name, const QString& text = {}) {
    QLabel* label = Make<QLabel>(parent, name);
    label->setText(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(kLabelLeft, 0, kLabelWidth, 14);
    return label;
}

}  // namespace

// Holds the document number beyond the form's life. ShowDocumentEntry puts in the number it was
// called with, and the hook at the end hands the value back as the saved key.
std::string& CurrentDocumentNumber() {
    static std::string number;
    return number;
}

// Creates every control the form can need, whatever the data set's options say, and opens no data.
// SetUp opens the rows afterwards, and LayoutFields then decides which fields are shown and binds
// them.
TformsbDocumentEntry::TformsbDocumentEntry(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formsbDocumentEntry"));
    setWindowTitle(QStringLiteral("Document Entry"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    resize(790, 580);

    pnlEntry = Make<QWidget>(this, QStringLiteral("pnlEntry"));
    pnlEntry->setFixedWidth(kPanelWidth);
    lblDocumentID = FieldLabel(pnlEntry, QStringLiteral("lblDocumentID"), QStringLiteral("Document ID:"));
    lblDocumentID->move(kLabelLeft, 7);
    QFont bold = font();
    bold.setBold(true);
    lblDocumentID->setFont(bold);
    edDocId = Make<QLineEdit>(pnlEntry, QStringLiteral("edDocId"));
    edDocId->setGeometry(kControlLeft, 3, 100, 20);
    edDocId->setFont(bold);
    edDocId->setReadOnly(true);
    edDocId->setEnabled(false);
    edDocId->setAlignment(Qt::AlignRight);
    edDocId->setToolTip(QStringLiteral("This will be filled in automatically"));
    lblDatescanned = FieldLabel(pnlEntry, QStringLiteral("lblDatescanned"), QStringLiteral("Date Scanned/Imported:"));
    lblDatescanned->setGeometry(kLabelLeft, 29, 120, 14);
    edDateScanned = Make<tsbdbedit>(pnlEntry, QStringLiteral("edDateScanned"));
    edDateScanned->setGeometry(128, 25, 100, 20);
    edDateScanned->setReadOnly(true);
    edDateScanned->setEnabled(false);

    for (int i = 0; i < 10; ++i) lblStr[i] = FieldLabel(pnlEntry, QStringLiteral("lblStr%1").arg(i + 1));
    for (int i = 0; i < 3; ++i) lblInt[i] = FieldLabel(pnlEntry, QStringLiteral("lblInt%1").arg(i + 1));
    for (int i = 0; i < 3; ++i) lblDate[i] = FieldLabel(pnlEntry, QStringLiteral("lblDate%1").arg(i + 1));
    const auto combo = [&](const QString& name, int width) {
        auto* c = Make<tsbdblookupCombo>(pnlEntry, name);
        c->setEditable(true);
        c->SetListOnly(true);
        c->setGeometry(kControlLeft, 0, width, 20);
        return c;
    };
    // The button is tied to its combo on creation, so the combo has to be made first.
    const auto button = [&](const QString& name, tsbdblookupCombo* c) {
        auto* b = Make<tsbLookupSearchButton>(pnlEntry, name);
        b->SetLookup(c);
        b->setToolTip(QStringLiteral("F6 Search"));
        b->resize(kButtonSide, kButtonSide);
        return b;
    };
    for (int i = 0; i < 5; ++i) {
        lucString[i] = combo(QStringLiteral("lucString%1").arg(i + 1), kComboWidth);
        sbStr[i] = button(QStringLiteral("sbStr%1").arg(i + 1), lucString[i]);
    }
    for (int i = 0; i < 5; ++i) {
        // These five edits stand for the strings 6 to 10, hence the offset in the names: edStr[0]
        // is "edStr6" and is bound to "String 6".
        edStr[i] = Make<tsbdbedit>(pnlEntry, QStringLiteral("edStr%1").arg(i + 6));
        edStr[i]->setGeometry(kControlLeft, 0, kComboWidth + kButtonSide, 20);
    }
    for (int i = 0; i < 3; ++i) {
        lucInt[i] = combo(QStringLiteral("lucInt%1").arg(i + 1), 90);
        sbInt[i] = button(QStringLiteral("sbInt%1").arg(i + 1), lucInt[i]);
    }
    for (int i = 0; i < 3; ++i) {
        edDate[i] = Make<TsbDBDateEdit>(pnlEntry, QStringLiteral("edDate%1").arg(i + 1));
        edDate[i]->SetFutureDateCheck(false);
        edDate[i]->setGeometry(kControlLeft, 0, 100, 20);
    }
    for (int i = 0; i < 3; ++i) ck[i] = Make<TsbDBCheckBox>(pnlEntry, QStringLiteral("ck%1").arg(i + 1), QString());
    lblCat = FieldLabel(pnlEntry, QStringLiteral("lblCat"), QStringLiteral("Category:"));
    lucCategory = combo(QStringLiteral("lucCategory"), kComboWidth);
    sbCat = button(QStringLiteral("sbCat"), lucCategory);
    lblNote = FieldLabel(pnlEntry, QStringLiteral("lblNote"), QStringLiteral("Notes:"));
    edNotes = Make<tsbPlaindbedit>(pnlEntry, QStringLiteral("edNotes"));
    edNotes->setGeometry(kControlLeft, 0, kComboWidth + kButtonSide, 20);

    btnSave = Make<QPushButton>(pnlEntry, QStringLiteral("btnSave"));
    btnSave->setText(QStringLiteral("Save"));
    btnSave->setDefault(true);
    btnCancel = Make<QPushButton>(pnlEntry, QStringLiteral("btnCancel"));
    btnCancel->setText(QStringLiteral("Cancel"));
    btnPrintImage = Make<QPushButton>(pnlEntry, QStringLiteral("btnPrintImage"));
    btnPrintImage->setText(QStringLiteral(" &Print Image "));

    // The image side: the zoom row above the scrolled page.
    auto* imageSide = new QWidget(this);
    lblZoom = Make<QLabel>(imageSide, QStringLiteral("lblZoom"));
    lblZoom->setText(QStringLiteral("Zoom:"));
    spedZoom = Make<QSpinBox>(imageSide, QStringLiteral("spedZoom"));
    spedZoom->setRange(10, 500);
    spedZoom->setSingleStep(10);
    spedZoom->setValue(100);
    btnFullSize = Make<QPushButton>(imageSide, QStringLiteral("btnFullSize"));
    btnFullSize->setText(QStringLiteral("Full Size"));
    btnfittowindow = Make<QPushButton>(imageSide, QStringLiteral("btnfittowindow"));
    btnfittowindow->setText(QStringLiteral("Fit Width"));
    sbImage = Make<QScrollArea>(imageSide, QStringLiteral("sbImage"));
    // FitImageControl sets the page control's size itself. If the scroll area resized its widget,
    // a zoomed page would be squeezed into the view instead of being scrolled.
    sbImage->setWidgetResizable(false);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    imMessWith = new TsbDocumentImage;
    imMessWith->setObjectName(QStringLiteral("imMessWith"));
    imMessWith->ControlMode = TsbDocumentImage::cmNone;
    imMessWith->Compression = TsbTiffCompression::G4;
    imMessWith->setContextMenuPolicy(Qt::CustomContextMenu);
    sbImage->setWidget(imMessWith);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(lblZoom);
    zoomRow->addWidget(spedZoom);
    zoomRow->addWidget(btnFullSize);
    zoomRow->addWidget(btnfittowindow);
    zoomRow->addStretch();
    auto* imageColumn = new QVBoxLayout(imageSide);
    imageColumn->setContentsMargins(0, 4, 4, 4);
    imageColumn->addLayout(zoomRow);
    imageColumn->addWidget(sbImage, 1);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->addWidget(pnlEntry);
    main->addWidget(imageSide, 1);

    dbImMain = Make<TsbDBDocumentImage>(this, QStringLiteral("dbImMain"));
    // This control is bound to the stored image field and stays hidden. SetUp takes the first page
    // from it, and the user sees and edits that page in imMessWith.
    dbImMain->hide();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QMenu* rotate = PopupMenu1->addMenu(QStringLiteral("Rotate"));
    rotate->setObjectName(QStringLiteral("Rotate1"));
    Rotate90 = rotate->addAction(QStringLiteral("90 Degrees"));
    Rotate180 = rotate->addAction(QStringLiteral("180 Degrees"));
    Rotate270 = rotate->addAction(QStringLiteral("270 Degrees"));
    RotateArbitrary = rotate->addAction(QStringLiteral("Arbitrary"));
    QMenu* flip = PopupMenu1->addMenu(QStringLiteral("Flip"));
    flip->setObjectName(QStringLiteral("Flip1"));
    FlipHorizontal = flip->addAction(QStringLiteral("Horizontal"));
    FlipVertical = flip->addAction(QStringLiteral("Vertical"));
    Deskew1 = PopupMenu1->addAction(QStringLiteral("Deskew"));
    PrintImage1 = PopupMenu1->addAction(QStringLiteral("Print"));
    SaveImage1 = PopupMenu1->addAction(QStringLiteral("Save"));
    connect(imMessWith, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(imMessWith->mapToGlobal(at)); });
    // Turns a member function into a slot that runs inside RunGuarded. The handlers can throw, as
    // RequirePage does when there is no page, and an exception must not leave a Qt slot.
    const auto run = [this](void (TformsbDocumentEntry::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(Rotate90, &QAction::triggered, this, [this] { RunGuarded([this] { RotateBy(90); }); });
    connect(Rotate180, &QAction::triggered, this, [this] { RunGuarded([this] { RotateBy(180); }); });
    connect(Rotate270, &QAction::triggered, this, [this] { RunGuarded([this] { RotateBy(270); }); });
    connect(RotateArbitrary, &QAction::triggered, this, run(&TformsbDocumentEntry::RotateArbitraryClick));
    connect(FlipHorizontal, &QAction::triggered, this, [this] { RunGuarded([this] { FlipClick(true); }); });
    connect(FlipVertical, &QAction::triggered, this, [this] { RunGuarded([this] { FlipClick(false); }); });
    connect(Deskew1, &QAction::triggered, this, run(&TformsbDocumentEntry::DeskewClick));
    connect(PrintImage1, &QAction::triggered, this, run(&TformsbDocumentEntry::PrintImage1Click));
    connect(SaveImage1, &QAction::triggered, this, run(&TformsbDocumentEntry::SaveImage1Click));
    connect(btnPrintImage, &QPushButton::clicked, this, run(&TformsbDocumentEntry::PrintImage1Click));
    connect(btnFullSize, &QPushButton::clicked, this, run(&TformsbDocumentEntry::btnFullSizeClick));
    connect(btnfittowindow, &QPushButton::clicked, this, run(&TformsbDocumentEntry::btnfittowindowClick));
    // Connected after the spin box got its starting value of 100, so that first change does not
    // call spedZoomChange.
    connect(spedZoom, &QSpinBox::valueChanged, this, [this] { spedZoomChange(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnSave, &QPushButton::clicked, this, [this] {
        btnSaveClick();
        // A set saveAgain_ keeps the form open for another try. Otherwise the form closes, and it
        // counts as accepted only if something was saved.
        if (saveAgain_) return;
        done(saved_ ? QDialog::Accepted : QDialog::Rejected);
    });

    PrintDialog1 = NewPrintDialog(this);
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    // No overwrite question is asked, because SaveImage1Click adds the page to an existing TIFF
    // file and does not replace its contents.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setNameFilter(QStringLiteral("Tif (*.tif)"));
    SaveDialog1->setDefaultSuffix(QStringLiteral("Tif"));

    qryDocument = std::make_unique<tSBquery>();
    qryDocument->SetName("qryDocument");
    qryDocumentImage = std::make_unique<tSBquery>();
    qryDocumentImage->SetName("qryDocumentImage");
    // Both rows are edited or appended: their cursors must be live.
    qryDocument->SetRequestSensitive(true);
    qryDocumentImage->SetRequestSensitive(true);
    qryDocument->BeforePost = [this](dbfw::DataSet&) { qryDocumentBeforePost(); };
    qryDocumentImage->BeforePost = [this](dbfw::DataSet&) { qryDocumentImageBeforePost(); };
    dsDocument = std::make_unique<dbfw::DataSource>();
    dsDocument->SetDataSet(qryDocument.get());
    dsDocumentImage = std::make_unique<dbfw::DataSource>();
    dsDocumentImage->SetDataSet(qryDocumentImage.get());
    qryDocCategory = std::make_unique<tSBquery>();
    qryDocCategory->SetName("qryDocCategory");
    // One query per lookup combo: 0 to 4 serve the strings and 5 to 7 the integers, as
    // LayoutFields assigns them.
    for (auto& q : lookupQueries) q = std::make_unique<tSBquery>();
    edDateScanned->SetDataSource(dsDocument.get());
    edDateScanned->SetDataField("Date Scanned");
    dbImMain->SetDataSource(dsDocumentImage.get());
    dbImMain->SetDataField("Document Image");
}

TformsbDocumentEntry::~TformsbDocumentEntry() {
    // The listener's callbacks hold a pointer to this form, so they are withdrawn before it goes.
    if (sessionModule_ != nullptr) sessionModule_->RemoveSessionListener(this);
    // The controls let go of the data sources before the queries go.
    for (QWidget* w : pnlEntry->findChildren<QWidget*>()) {
        // The child widgets are deleted by the base class destructor, which runs after the form's
        // own members are gone. A control still bound at that point would point to a destroyed
        // data source.
        if (auto* e = qobject_cast<TsbDataAwareEdit*>(w)) e->SetDataSource(nullptr);
        else if (auto* c = qobject_cast<TsbLookupCombo*>(w)) c->SetDataSource(nullptr);
        else if (auto* b = qobject_cast<TsbDBCheckBox*>(w)) b->SetDataSource(nullptr);
        else if (auto* d = qobject_cast<TsbDBDateEdit*>(w)) d->SetDataSource(nullptr);
    }
    // This control is a child of the dialog and not of pnlEntry, so the loop above does not reach
    // it.
    dbImMain->SetDataSource(nullptr);
}

// Loads one document, or appends a new one when the number is empty, and leaves both the document
// row and its image row in edit or append state. Failures are thrown, and ShowDocumentEntry then
// reports them without showing the form.
void TformsbDocumentEntry::SetUp(const std::string& documentNumber, const std::string& registryKey) {
    // The number goes into the statements: only a whole number passes.
    if (!documentNumber.empty()) TextToInteger(documentNumber);
    registryKey_ = registryKey;
    documentNumber_ = documentNumber;
    newDocument_ = documentNumber.empty();
    pageStream_.clear();
    // The stored zoom is only read here. showEvent applies it.
    StoreWindowPositionValue(*this, registryKey_, "Zoom", storedZoom_, false, "");
    StoreFormPosition(*this, registryKey_, false);

    qryDocument->Close();
    qryDocumentImage->Close();
    // The combos show their field's text; their lookups open on first use.
    SetupCategoryCombo(*lucCategory, *qryDocCategory, "Document", TLookupOpen::OnFirstUse);
    if (!newDocument_) {
        qryDocument->SetSQL("Select * From Document Where \"Document ID\"=" + documentNumber);
        qryDocument->Open();
        // The row can be gone by now, for example when it was deleted after the list was read.
        if (qryDocument->IsEmpty()) throw std::runtime_error(kErrorEditingDocument);
        qryDocument->Edit();
        // The pages are spread over numbered tables, and the document row tells which one holds
        // its own: "2" leads to "DocumentImage2". The document must therefore be open before the
        // image statement can be built.
        imageTableNumber_ = qryDocument->FieldByName("Document Table Number").AsString();
        qryDocumentImage->SetSQL("Select * From DocumentImage" + imageTableNumber_ + " Where \"Document ID\"=" +
                                 documentNumber);
        qryDocumentImage->Open();
        // A document without its image row opens with no page; Save then
        // appends the row.
        if (qryDocumentImage->IsEmpty())
            qryDocumentImage->Append();
        else
            qryDocumentImage->Edit();
        // The form edits the stored first page: a one-page TIFF is shown as
        // stored and read (no second read), a longer one gives its first
        // page as a TIFF of its own.
        if (dbImMain->HasImage() && dbImMain->PageCount() == 1) {
            imMessWith->ShowSameAs(*dbImMain);
        } else if (dbImMain->HasImage()) {
            dbImMain->SavePage(pageStream_, false);
            imMessWith->LoadFromBytes(pageStream_);
        }
    } else {
        // For a new document the select serves to open a cursor on the table. The row to be edited
        // comes from Append.
        qryDocument->SetSQL(std::string("Select * From Document Where \"Document ID\"=") + kDocumentEntryNewNumber);
        qryDocument->Open();
        qryDocument->Append();
        TformdmSbMain& module = OpenMainDataModule();
        // The main data module picks the image table for the new document. The number is stored in
        // the row at once, since it is what leads back to the pages when the document is opened
        // again.
        module.DocumentImageTableNumber(
            DatabasePath(module.hlvMainDatabase->DatabaseName(), module.hlvSessionMain->SessionName()),
            imageTableNumber_);
        qryDocument->FieldByName("Document Table Number").SetAsString(imageTableNumber_);
        qryDocumentImage->SetSQL("Select * From DocumentImage" + imageTableNumber_ + "  Where \"Document ID\"=" +
                                 kDocumentEntryNewNumber);
        qryDocumentImage->Open();
        qryDocumentImage->Append();
    }
    // Registered once, even if SetUp runs again. The member stays null when there is no main data
    // module, and the destructor checks for that.
    if (sessionModule_ == nullptr) {
        sessionModule_ = MainDataModule();
        if (sessionModule_ != nullptr)
            sessionModule_->AddSessionListener(
                this, [this] { RunGuarded([this] { HoldRow(); }); },
                [this] { RunGuarded([this] { ReopenHeldRow(); }); });
    }
    dbfw::Field& id = qryDocument->FieldByName("Document ID");
    // The format has to be on the field before its display text is read. The edit is a plain one
    // without a data source, so the text is put in by hand.
    id.SetDisplayFormat(kDocumentIdDisplayFormat);
    edDocId->setText(TextToQString(id.DisplayText()));
    LayoutFields();
    RememberOriginalRow();
    FitImageControl();
}

// Hides the optional fields first, then places the enabled ones from the top in a fixed order:
// strings, integers, dates, check boxes, category, notes. Only a field that is placed gets its
// data source, so a disabled one is not bound here.
void TformsbDocumentEntry::LayoutFields() {
    options_ = DocArchiveOptions();
    // Direct children only, because a control such as an editable combo has widgets of its own
    // inside, and those must not be hidden or shown separately.
    for (QLabel* label : pnlEntry->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setVisible(label == lblCat || label == lblNote || label == lblDatescanned || label == lblDocumentID);
    for (QWidget* w : pnlEntry->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The category combo is left out because it is placed on every call. Its search button is
        // hidden with the others and comes back through placeButton.
        const bool combo = qobject_cast<tsbdblookupCombo*>(w) != nullptr && w != lucCategory;
        const bool other = qobject_cast<TsbDBDateEdit*>(w) != nullptr || qobject_cast<TsbDBCheckBox*>(w) != nullptr ||
                           (qobject_cast<tsbdbedit*>(w) != nullptr && w != edDateScanned);
        const bool search = qobject_cast<tsbLookupSearchButton*>(w) != nullptr;
        if (!combo && !other && !search) continue;
        w->hide();
        if (search) w->setEnabled(false);
    }
    int n = 0;
    QWidget* first = nullptr;
    const auto place = [&](QLabel* label, QWidget* control, const std::string& caption) {
        ++n;
        // Rows are 22 apart and n counts only what has been placed, so a disabled field leaves no
        // gap. The first row is at 69 and the second at 91.
        const int top = 22 * n + 47;
        if (label != nullptr) {
            label->setText(TextToQString(caption));
            label->move(label->x(), top + 4);
            label->show();
        }
        // A check box carries its own caption and takes the label's top.
        control->move(control->x(), label != nullptr ? top : top + 4);
        control->show();
        control->setEnabled(true);
        // The topmost field placed is remembered and gets the focus at the end.
        if (first == nullptr) first = control;
    };
    const auto placeButton = [](tsbLookupSearchButton* b, QWidget* c) {
        // The button sits against the combo's right edge, at 100 + 114 = 214 for a string. It
        // reads the combo's position, so it must be called after place.
        b->move(c->x() + c->width(), c->y());
        b->show();
        b->setEnabled(true);
    };
    dbfw::DataSource* source = dsDocument.get();
    // Turns a zero-based index into a column name: "String" and 0 give "String 1", and an index of
    // 5 gives "String 6".
    const auto column = [](const char* kind, int i) { return std::string(kind) + " " + std::to_string(i + 1); };
    for (int i = 0; i < 5; ++i)
        if (!options_.StringDisabled[i]) {
            place(lblStr[i], lucString[i], options_.StringName[i]);
            placeButton(sbStr[i], lucString[i]);
            // The column name has a blank ("String 1") while the entry form name has none
            // ("String1"). The entry dispatcher matches that second name exactly, so the two must
            // not be mixed up. Only the first string can be extended.
            SetupLookupCombo(*lucString[i], *lookupQueries[i], column("String", i), i == 0 && options_.String1Extended,
                             true, options_.StringName[i], "String" + std::to_string(i + 1), TLookupOpen::OnFirstUse);
            lucString[i]->SetDataSource(source);
            lucString[i]->SetDataField(column("String", i));
        }
    for (int i = 0; i < 5; ++i)
        if (!options_.StringDisabled[i + 5]) {
            place(lblStr[i + 5], edStr[i], options_.StringName[i + 5]);
            edStr[i]->SetDataSource(source);
            edStr[i]->SetDataField(column("String", i + 5));
        }
    for (int i = 0; i < 3; ++i)
        if (!options_.IntegerDisabled[i]) {
            place(lblInt[i], lucInt[i], options_.IntegerName[i]);
            placeButton(sbInt[i], lucInt[i]);
            // The offset of 5 skips the queries that belong to the string combos.
            SetupLookupCombo(*lucInt[i], *lookupQueries[5 + i], column("Integer", i), false, false,
                             options_.IntegerName[i], "Integer" + std::to_string(i + 1), TLookupOpen::OnFirstUse);
            lucInt[i]->SetDataSource(source);
            lucInt[i]->SetDataField(column("Integer", i));
        }
    for (int i = 0; i < 3; ++i)
        if (!options_.DateDisabled[i]) {
            place(lblDate[i], edDate[i], options_.DateName[i]);
            edDate[i]->SetDataSource(source);
            edDate[i]->SetDataField(column("Date", i));
        }
    for (int i = 0; i < 3; ++i)
        if (!options_.LogicalDisabled[i]) {
            ck[i]->setText(TextToQString(options_.LogicalName[i]));
            // The check box has no label beside it, so its width has to follow its own caption,
            // which comes from the options.
            ck[i]->adjustSize();
            // Only the left edge matters here, as place keeps it and sets the top itself.
            ck[i]->move(kControlLeft, 0);
            place(nullptr, ck[i], "");
            ck[i]->SetDataSource(source);
            ck[i]->SetDataField(column("Logical", i));
        }
    place(lblCat, lucCategory, "Category:");
    placeButton(sbCat, lucCategory);
    lucCategory->SetDataSource(source);
    lucCategory->SetDataField("Document Category");
    place(lblNote, edNotes, "Notes:");
    edNotes->SetDataSource(source);
    edNotes->SetDataField("Notes");
    // The buttons follow the last row. With every optional field off, the notes are at 91, the
    // buttons at 131 and the minimum height is 196. With all of them on there are 21 rows, the
    // notes are at 509 and the minimum is 614, more than the 580 the form starts with.
    const int buttonsTop = edNotes->y() + 40;
    btnSave->setGeometry(8, buttonsTop, 75, 25);
    btnCancel->setGeometry(90, buttonsTop, 75, 25);
    btnPrintImage->setGeometry(8, buttonsTop + 32, 157, 25);
    pnlEntry->setMinimumHeight(btnPrintImage->y() + 33);
    if (first != nullptr) first->setFocus();
}

// ---- page commands --------------------------------------------------------------------------

void TformsbDocumentEntry::RequirePage() const {
    if (!imMessWith->HasImage()) throw ETiffError(kInputImageEmpty);
}

// Runs an edit that yields a new page, writes that page to pageStream_ as an uncompressed TIFF and
// loads it back into the shown control. Flip, deskew and free rotation go this way.
void TformsbDocumentEntry::EditPage(const std::function<TsbPage(const TsbPage&)>& edit) {
    RequirePage();
    TsbPage page = edit(imMessWith->Page());
    // Emptied only after the edit has returned, so an edit that throws leaves the previous bytes
    // in place.
    pageStream_.clear();
    WriteTiffPage(pageStream_, page, false, TsbTiffCompression::None);
    imMessWith->LoadFromBytes(pageStream_);
    // Marked only once the edit is made: a failed edit changes nothing.
    imageChanged_ = true;
    FitImageControl();
}

// Turns by 90, 180 or 270 degrees are done by the control itself, without the detour through
// pageStream_ that EditPage takes.
void TformsbDocumentEntry::RotateBy(int degrees) {
    RequirePage();
    imMessWith->Rotate(degrees);
    imageChanged_ = true;
    FitImageControl();
}

void TformsbDocumentEntry::RotateArbitraryClick() {
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Rotate"), QStringLiteral("Rotation Angle"),
                                               QLineEdit::Normal, QStringLiteral("45"), &ok);
    if (!ok) return;
    // "." is the decimal point whatever the locale.
    const double degrees = TextToDouble(QStringToStoredText(text));
    EditPage([degrees](const TsbPage& page) { return RotatePageBy(page, degrees); });
}

void TformsbDocumentEntry::FlipClick(bool horizontal) {
    EditPage([horizontal](const TsbPage& page) {
        return FlipPage(page, horizontal ? TsbFlip::Horizontal : TsbFlip::Vertical);
    });
}

void TformsbDocumentEntry::DeskewClick() {
    EditPage([](const TsbPage& page) { return DeskewPage(page); });
}

void TformsbDocumentEntry::PrintImage1Click() {
    // Both the menu entry and the button end up here, so this one check covers both ways to print.
    if (!OpenMainDataModule().CheckPermission("Document", "Print", true)) return;
    PrintImagePages(*imMessWith, *PrintDialog1);
}

// Builds the complete file in memory and writes it in the last step. An error before that, such as
// a file that is not a TIFF, leaves the file on disk as it was.
void TformsbDocumentEntry::SaveImage1Click() {
    if (ExecFileDialog(*SaveDialog1) != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
    const std::string path = QStringToStoredText(SaveDialog1->selectedFiles().front());
    // The page is appended to a TIFF file that exists; a file that holds
    // no TIFF stays untouched.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A missing, unreadable or zero-length file gives no bytes, and the page then starts a new
    // TIFF.
    const bool append = !bytes.empty();
    if (append) {
        try {
            TiffPageCount(bytes);
        } catch (const ETiffError&) {
            // Only the file name is shown: "/scans/a.tif" gives "a.tif". Without a slash the
            // search returns npos, which wraps to 0 when 1 is added, so the whole text is used.
            throw ETiffError("The file " + path.substr(path.find_last_of('/') + 1) + " is not a TIFF file.");
        }
    }
    imMessWith->SavePage(bytes, append);
    WriteWholeFile(path, bytes);
}

void TformsbDocumentEntry::spedZoomChange() {
    imMessWith->SetZoom(spedZoom->value());
    FitImageControl();
}

void TformsbDocumentEntry::btnFullSizeClick() {
    // The zoom is set on the page only. The spin box keeps its number, which FormClose allows for.
    imMessWith->SetZoom(100);
    FitImageControl();
}

void TformsbDocumentEntry::btnfittowindowClick() {
    // Without a page there is no width to divide by.
    if (!imMessWith->HasImage()) return;
    // The largest whole per cent whose page width fits the view's width.
    const int view = sbImage->viewport()->width();
    // A view of 500 and a page of 1700 give 50000 / 1700 = 29 after truncation, and the page is
    // then 493 wide. At 30 it would be 510 and no longer fit. The lower limit of 1 keeps a very
    // wide page from getting a zoom of 0.
    imMessWith->SetZoom(std::max(1, static_cast<int>(static_cast<long long>(view) * 100 / imMessWith->Page().Width)));
    FitImageControl();
}

// Sizes the page control to the zoomed page, but never smaller than the view. It has to run after
// each change of page, zoom or window size, because the scroll area does not resize the control.
void TformsbDocumentEntry::FitImageControl() {
    const QSize view = sbImage->viewport()->size();
    // A default QSize is -1 by -1, so without a page the control takes the view's size.
    QSize shown;
    if (imMessWith->HasImage()) {
        const TsbPage& page = imMessWith->Page();
        shown = QSize(static_cast<int>(static_cast<long long>(page.Width) * imMessWith->Zoom() / 100),
                      static_cast<int>(static_cast<long long>(page.Height) * imMessWith->Zoom() / 100));
    }
    // The larger value wins in each direction: a page shown at 850 by 1100 in a view of 900 by 600
    // gives a control of 900 by 1100. The context menu thus works beside a narrow page as well.
    imMessWith->resize(shown.expandedTo(view));
}

void TformsbDocumentEntry::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitImageControl();
}

// ---- show and close ---------------------------------------------------------------------------

void TformsbDocumentEntry::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    std::int64_t zoom = 0;
    // A stored text that is not a number is ignored. The spin box limits the value to 10 to 500,
    // so a stored 5 becomes 10. A value other than the current one also reaches the page, through
    // spedZoomChange.
    if (TextToInt64Checked(storedZoom_, zoom)) spedZoom->setValue(static_cast<int>(zoom));
    // Needed even when the zoom stays the same, since no value change is then signalled and the
    // view has its real size only now.
    FitImageControl();
}

// Gives up whatever was not posted, closes both rows and stores the window position and zoom. The
// flag makes it run once, however often done is called.
void TformsbDocumentEntry::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Each query has a try block of its own, so a failure on the document row does not leave the
    // image row open.
    for (tSBquery* query : {qryDocument.get(), qryDocumentImage.get()}) {
        try {
            if (query->Active()) {
                query->Cancel();
                query->Close();
            }
        } catch (...) {
            ShowErrorMessage(std::current_exception());
        }
    }
    StoreFormPosition(*this, registryKey_, true);
    std::string unused;
    // A page at 100 is stored as "100" even if the spin box shows another number, which is the
    // case after Full Size.
    const std::string zoom = imMessWith->Zoom() != 100 ? QStringToStoredText(spedZoom->text()) : std::string("100");
    StoreWindowPositionValue(*this, registryKey_, "Zoom", unused, true, zoom);
    pageStream_.clear();
    // Clearing a string keeps its buffer, and a page can be large, so the memory is asked back as
    // well.
    pageStream_.shrink_to_fit();
}

// The buttons, the Escape key and the window's close button all pass through here, which makes it
// the one place for the clean-up. It is guarded so that an error while closing the rows does not
// keep the dialog open.
void TformsbDocumentEntry::done(int result) {
    RunGuarded([this] { FormClose(); });
    QDialog::done(result);
}

bool ShowDocumentEntry(QWidget* owner, const std::string& documentNumber, const std::string& registryKey) {
    // Set before the form opens, so that after a cancel the number is still the one the caller
    // passed.
    CurrentDocumentNumber() = documentNumber;
    TformsbDocumentEntry form(owner);
    try {
        form.SetUp(documentNumber, registryKey);
    } catch (...) {
        ShowErrorMessage(std::current_exception());
        return false;
    }
    // Both conditions are needed for true: the dialog was accepted and the form reports a save.
    return form.exec() == QDialog::Accepted && form.Saved();
}

namespace {

// Adapts the form to the hook's signature. The saved key is written only after a save, so the
// caller's string is untouched on a cancel.
bool ShowDocumentEntryHook(QWidget* owner, const std::string& documentNumber, const std::string& registryKey,
                           std::string& savedKey) {
    if (!ShowDocumentEntry(owner, documentNumber, registryKey)) return false;
    savedKey = CurrentDocumentNumber();
    return true;
}

}  // namespace

// Until this has run, the entry dispatcher finds the hook empty and opens nothing for "Document".
void InstallDocumentEntry() { MainHooks().ShowDocumentEntry = &ShowDocumentEntryHook; }

}  // namespace halvo
