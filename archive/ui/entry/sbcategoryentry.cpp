// The category entry form.
#include "sbcategoryentry.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "dbfw_errors.h"
#include "dbfw_fields.h"
#include "dmsbmain.h"
#include "orxstring_collate.h"
#include "qttext.h"
#include "sbdatasource.h"
#include "sbdbcontrols.h"
#include "sbdialogs.h"
#include "sbedit.h"
#include "sbentrysql.h"
#include "sbformstate.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbsecurity.h"
#include "sbsystem.h"

namespace halvo {

// The string outlives the form, which ShowCategoryEntry destroys before its caller reads the key.
std::string& TformCategoryEntry::ResultKey() {
    static std::string key;
    return key;
}

TformCategoryEntry::TformCategoryEntry(QWidget* owner) : TsbEntryForm(owner) {
    setObjectName(QStringLiteral("formCategoryEntry"));
    setWindowTitle(QStringLiteral("Category Entry"));
    query_->SetName("qryCategory");
    auto* grid = new QGridLayout(this);
    edCategory = new tsbdbedit(this);
    edCategory->setObjectName(QStringLiteral("edCategory"));
    edCategory->SetAlhpaNumWithSpaceOnly(true);
    edCategory->setToolTip(QStringLiteral("This will be filled in automatically"));
    cbType = new TsbDBComboBox(this);
    cbType->setObjectName(QStringLiteral("cbType"));
    cbType->addItem(QStringLiteral("Document"));
    DBCheckBox1 = new TsbDBCheckBox(QStringLiteral("Inactive"), this);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    DBMemo1 = new TsbDBMemo(this);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    grid->addWidget(new QLabel(QStringLiteral("Category Name:"), this), 0, 0);
    grid->addWidget(edCategory, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Type:"), this), 1, 0);
    grid->addWidget(cbType, 1, 1);
    grid->addWidget(DBCheckBox1, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Notes:"), this), 3, 0, Qt::AlignTop);
    grid->addWidget(DBMemo1, 3, 1);
    btnSave = new QPushButton(QStringLiteral("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        // Guarded takes a pointer to a member of the base class, hence the cast. It is valid
        // because the object it is called on is a TformCategoryEntry.
        Guarded(static_cast<void (TsbEntryForm::*)()>(&TformCategoryEntry::btnSaveClick));
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);
    // Both controls report their focus events to eventFilter below, which steers the focus away
    // from them while they are read-only.
    edCategory->installEventFilter(this);
    cbType->installEventFilter(this);
    // The key is taken from the row as it is about to be posted. If the post then fails, the key
    // has already changed, but callers use it only after ShowCategoryEntry returns true.
    query_->BeforePost = [](dbfw::DataSet& dataSet) {
        ResultKey() = dataSet.FieldByName("Category Name").AsString();
    };
    edCategory->setFocus();
}

// Sets the form up for one category: opens its row, or appends one when the key is empty, binds
// the controls to it and applies the preset type. It must run before the form is shown, as the
// constructor binds no control to a field.
void TformCategoryEntry::Prepare(const std::string& key, const std::string& programKey,
                                 const std::string& categoryType, bool lockType) {
    // The list is rebuilt so that a repeated call does not add "Document" a second time.
    cbType->clear();
    cbType->addItem(QStringLiteral("Document"));
    query_->Close();
    programKey_ = programKey;
    StoreFormPosition(*this, programKey_, false);
    newCategory_ = key.empty();
    query_->SetSQL(CategoryEntrySql(key));
    query_->Open();
    if (newCategory_) {
        query_->Append();
        query_->FieldByName("Category Type").SetAsString("Document");
    } else {
        query_->Edit();
    }
    edCategory->SetDataSource(source_.get());
    edCategory->SetDataField("Category Name");
    cbType->SetDataSource(source_.get());
    cbType->SetDataField("Category Type");
    DBCheckBox1->SetDataSource(source_.get());
    DBCheckBox1->SetDataField("Inactive");
    DBMemo1->SetDataSource(source_.get());
    DBMemo1->SetDataField("Notes");
    // The name of an existing category is fixed because its rights hang on the task "Document
    // <name>". Save writes permission rows for new categories only, so a renamed one would be left
    // without them.
    SetKeyReadOnly(*edCategory, !newCategory_);
    if (!categoryType.empty()) {
        // With "Document" as the sole entry, that type gives index 0 and any other gives -1, which
        // clears the selection.
        const int index = cbType->findText(TextToQString(categoryType));
        cbType->setCurrentIndex(index);
        // The row takes the list's text (empty when the type is not listed).
        query_->FieldByName("Category Type").SetAsString(QStringToStoredText(cbType->currentText()));
        // The lock counts only together with a preset type. Without one, the flag has no effect.
        if (lockType) SetKeyReadOnly(*cbType, true);
    }
    (newCategory_ ? static_cast<QWidget*>(edCategory) : DBMemo1)->setFocus();
}

// Focus that reaches a read-only name or type moves on to the notes. The event is not swallowed:
// the base class still sees it.
bool TformCategoryEntry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn &&
        ((watched == edCategory && edCategory->isReadOnly()) || (watched == cbType && cbType->ReadOnly())))
        DBMemo1->setFocus();
    return TsbEntryForm::eventFilter(watched, event);
}

void TformCategoryEntry::btnSaveClick() {
    // The controls' input has to be in the row before the checks, since the type is read from the
    // row's field further down.
    query_->UpdateRecord();
    const std::string name = QStringToStoredText(edCategory->text());
    if (name.empty()) {
        ShowMessageBox(this, "You must enter a Category name.");
        return;
    }
    if (SameTextNoCase(name, "None")) {
        ShowMessageBox(this, "\"None\" is an invalid Category name.");
        return;
    }
    const std::string type = query_->FieldByName("Category Type").AsString();
    if (newCategory_) {
        // This query is shared through the main data module, so it is closed before use and again
        // once the answer has been read.
        tSBquery& search = *OpenMainDataModule().qrySearch;
        search.Close();
        search.SetSQL(CategoryDuplicateSql(name, type));
        search.Open();
        const bool exists = !search.IsEmpty();
        search.Close();
        if (exists) {
            ShowMessageBox(this, "\"" + name + "\" already exists.");
            edCategory->setFocus();
            return;
        }
        // The rights are written before the category is posted. If writing them throws, the post
        // is not reached and no category appears without its rights. Categories of other types get
        // no permission rows.
        if (SameTextNoCase(type, "Document")) AddCategoryPermissions(name);
    }
    saved_ = true;
    query_->Post();
    accept();
}

// Writes one row per group and action. With three groups and the four actions, a category
// "Invoices" gets twelve rows, all for the task "Document Invoices".
void TformCategoryEntry::AddCategoryPermissions(const std::string& name) {
    std::vector<std::string> groups;
    ListGroups(query_->DatabaseName(), query_->SessionName(), groups);
    tSBquery& rows = *OpenMainDataModule().qryEditSingle;
    rows.Close();
    rows.SetSQL(kPermissionAppendSql);
    rows.Open();
    try {
        for (const std::string& group : groups) {
            for (const char* action : kCategoryActions) {
                rows.Append();
                rows.FieldByName("Task").SetAsString("Document " + name);
                rows.FieldByName("Action").SetAsString(action);
                rows.FieldByName("Group").SetAsString(group);
                rows.FieldByName("Allow Action").SetAsBoolean(true);
                rows.Post();
            }
        }
    } catch (...) {
        // The query belongs to the main data module and must not stay open after a failure. Rows
        // posted before it are kept.
        rows.Close();
        throw;
    }
    rows.Close();
}

bool ShowCategoryEntry(QWidget* owner, const std::string& key, const std::string& programKey,
                       const std::string& categoryType, bool lockType) {
    TformCategoryEntry form(owner);
    // Set before the form runs, so that after a cancel the key is still the one passed in, which
    // is empty for a new category.
    TformCategoryEntry::ResultKey() = key;
    form.Prepare(key, programKey, categoryType, lockType);
    return form.exec() == QDialog::Accepted;
}

}  // namespace halvo
