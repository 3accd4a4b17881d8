// The Company Information form.
#include "practiceentry.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "qttext.h"
#include "sbdatasource.h"
#include "sbdialogs.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sbpicturevalidator.h"
#include "sbquery.h"

namespace halvo {

namespace {

// Turns every letter typed or pasted into its capital.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // QValidator lets validate change the string it is given, which is how the capitals get into
    // the edit: "tx" comes back as "TX". Since every text, the empty one too, is Acceptable, no
    // keystroke is refused here.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

// Builds the controls and ties them to the query through dsPractice_, but opens nothing. Prepare
// has to follow before the form is shown, as ShowCompanyEntry does.
TformCompanyEntry::TformCompanyEntry(QWidget* parent, const std::string& programKey)
    : QDialog(parent),
      qryPractice(std::make_unique<tSBquery>()),
      programKey_(programKey),
      dsPractice_(std::make_unique<tsbdatasource>()) {
    setObjectName(QStringLiteral("formCompanyEntry"));
    setWindowTitle(QStringLiteral("Company Information"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);
    qryPractice->SetRequestSensitive(true);
    qryPractice->SetMarkModifiedCreatedTimestamp(true);
    dsPractice_->SetDataSet(qryPractice.get());

    // The edit field is a reference to the member pointer itself, so the loop below can create
    // each control and store it in edName, DBEdit1 and so on. Before the loop has passed a row,
    // its member points nowhere.
    struct TRow {
        tsbdbedit*& edit;
        const char* name;
        const char* label;
        const char* column;
    };
    // The order of the entries gives both the grid rows and the tab order; the last string must be
    // the exact column name in Practice.
    const TRow rows[] = {
        {edName, "edName", "Name:", "Name"},
        {DBEdit1, "DBEdit1", "Street1:", "Street 1"},
        {DBEdit2, "DBEdit2", "Street 2:", "Street 2"},
        {DBEdit3, "DBEdit3", "City:", "City"},
        {DBEdit5, "DBEdit5", "State:", "State"},
        {DBEdit6, "DBEdit6", "Zip Code:", "Zip Code"},
        {wwDBEdit2, "wwDBEdit2", "Phone:", "Phone"},
        {wwDBEdit1, "wwDBEdit1", "Fax:", "Fax"},
        {DBEdit7, "DBEdit7", "Email:", "Email Address"},
        {DBEdit8, "DBEdit8", "Web Address:", "Web Address"},
    };
    auto* grid = new QGridLayout;
    int r = 0;
    QWidget* previous = nullptr;
    for (const TRow& row : rows) {
        row.edit = new tsbdbedit(this);
        row.edit->setObjectName(QString::fromLatin1(row.name));
        row.edit->SetDataSource(dsPractice_.get());
        row.edit->SetDataField(row.column);
        auto* label = new QLabel(QString::fromLatin1(row.label), this);
        label->setBuddy(row.edit);
        grid->addWidget(label, r, 0);
        grid->addWidget(row.edit, r, 1);
        if (previous != nullptr) setTabOrder(previous, row.edit);
        previous = row.edit;
        ++r;
    }
    // These three lines must stay after the loop, which is what gives the edit pointers their
    // values.
    DBEdit5->setValidator(new TUpperCaseValidator(DBEdit5));
    SetEditPicture(*wwDBEdit2, kCompanyPhonePicture, QStringLiteral("Phone:"));
    SetEditPicture(*wwDBEdit1, kCompanyPhonePicture, QStringLiteral("Fax:"));

    btnSave = new QPushButton(QStringLiteral("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TformCompanyEntry::~TformCompanyEntry() {
    // Members are destroyed before the QDialog base deletes its child widgets, so the edits
    // outlive both dsPractice_ and qryPractice. They let go of the data source here, and the
    // source lets go of the query, while all of them still exist.
    for (tsbdbedit* edit : findChildren<tsbdbedit*>()) edit->SetDataSource(nullptr);
    dsPractice_->SetDataSet(nullptr);
}

void TformCompanyEntry::Prepare() {
    qryPractice->Close();
    qryPractice->SQL().Clear();
    qryPractice->SetSQL("Select * From Practice");
    qryPractice->Open();
    // Leaves the query inserting or editing, so that the edits have a row to write to: an empty
    // table gets a new row, which becomes real only at Post.
    if (qryPractice->IsEmpty())
        qryPractice->Append();
    else {
        qryPractice->First();
        qryPractice->Edit();
    }
}

void TformCompanyEntry::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edName->setFocus();
}

void TformCompanyEntry::btnOkClick() {
    // The edit being typed in hands its text to the row first.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    if (edName->text().isEmpty()) {
        ShowMessageBox(this, "You must enter a name.");
        edName->setFocus();
        return;
    }
    if (!CheckEditPictures(*this)) return;
    // Set before Post. If Post throws, accept is not reached and the form stays open; a later
    // Cancel still drops the row, because done also looks at the result.
    saved_ = true;
    // Post needs a row in edit or insert state, so a query that has gone back to browsing is put
    // into edit again.
    if (qryPractice->State() == dbfw::dsBrowse) qryPractice->Edit();
    qryPractice->Post();
    accept();
}

void TformCompanyEntry::done(int result) {
    // Whatever did not reach a saved post is dropped.
    if (!saved_ || result != QDialog::Accepted) {
        RunGuarded([this] {
            if (qryPractice->Active() && qryPractice->State() != dbfw::dsBrowse) qryPractice->Cancel();
        });
    }
    QDialog::done(result);
}

bool ShowCompanyEntry(QWidget* owner, const std::string& programKey) {
    TformCompanyEntry form(owner != nullptr ? owner : QApplication::activeWindow(), programKey);
    StoreFormPosition(form, programKey, false);
    form.Prepare();
    const bool saved = form.exec() == QDialog::Accepted;
    StoreFormPosition(form, programKey, true);
    return saved;
}

}  // namespace halvo
