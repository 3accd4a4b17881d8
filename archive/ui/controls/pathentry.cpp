/*
 * Asks the user for one line of text in a modal dialog, either a folder or a name. The base form
 * builds the shared widgets and routes OK to a virtual check, which calls accept only for a usable
 * entry. The two Show functions build a form on the stack, fill in its texts, run it and read the
 * edit after acceptance. A cancelled prompt therefore reaches the caller as an empty string.
 */
#include "pathentry.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "qttext.h"
#include "sbdialogs.h"
#include "sbedit.h"
#include "sbprogramhooks.h"

namespace halvo {

namespace {

// Text that cannot be converted counts as empty, so callers need no separate error path.
std::string EditText(const TsbEdit& edit) { return QStringToText(edit.text()).value_or(std::string()); }

}  // namespace

// For example "/data/main.add" gives "/data/", and "main.add" gives an empty string. Both
// separators count on every platform.
std::string FolderOfFile(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

TsbPromptForm::TsbPromptForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Please enter path"));
    setFixedSize(441, 125);
    setModal(true);
    lblInstruct = new QLabel(QStringLiteral("Please Enter Your Root Data Path:"), this);
    lblInstruct->setObjectName(QStringLiteral("lblInstruct"));
    edPath = new TsbEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setMaxLength(kPromptEditLength);
    // Its text is set once the kind of form has set the edit's filter.
    lblRefused = new TsbRefusalNote(this, QString());
    lblRefused->Watch(edPath);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // The check is virtual, so the derived form's version runs. It may throw from the file system,
    // and an exception must not escape into Qt's event loop, hence RunGuarded.
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Kept as a member so that a derived form can add its own button to the row.
    buttons_ = new QHBoxLayout;
    QHBoxLayout* buttons = buttons_;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInstruct);
    layout->addWidget(edPath);
    layout->addWidget(lblRefused);
    layout->addWidget(line);
    layout->addLayout(buttons);
}

TformPathEntry::TformPathEntry(QWidget* owner) : TsbPromptForm(owner) {
    edPath->SetAlhpaDirOnly(true);
    lblRefused->setText(TextToQString(RefusalNoteText("a folder", *edPath)));
    Button3 = new QPushButton(QStringLiteral("&Browse"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    // Position 0 is before the stretch, so Browse sits at the left edge, away from OK and Cancel.
    buttons_->insertWidget(0, Button3);
    OpendlgRoot = new QFileDialog(this);
    OpendlgRoot->setObjectName(QStringLiteral("OpendlgRoot"));
    OpendlgRoot->setFileMode(QFileDialog::ExistingFile);
    OpendlgRoot->setAcceptMode(QFileDialog::AcceptOpen);
    OpendlgRoot->setOption(QFileDialog::DontUseNativeDialog);
    SetDialogFilter("*.add|*.add");
    connect(Button3, &QPushButton::clicked, this, [this] { BrowseClick(); });
}

void TformPathEntry::SetDialogFilter(const std::string& filter) {
    // Only the first bar splits: "Data|*.add" becomes "Data (*.add)", the form in which Qt reads
    // the pattern from the parentheses.
    const std::size_t bar = filter.find('|');
    const std::string qtFilter =
        bar == std::string::npos ? filter : filter.substr(0, bar) + " (" + filter.substr(bar + 1) + ")";
    OpendlgRoot->setNameFilter(TextToQString(qtFilter));
}

void TformPathEntry::BrowseClick() {
    if (OpendlgRoot->exec() != QDialog::Accepted) return;
    const QStringList files = OpendlgRoot->selectedFiles();
    if (files.isEmpty()) return;
    // Only the folder is taken; the picked file just serves to point at it.
    edPath->PutText(TextToQString(FolderOfFile(QStringToText(files.front()).value_or(std::string()))));
}

void TformPathEntry::btnOKClick() {
    const std::string folder = EditText(*edPath);
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined is treated like a
    // missing one and leads to the question below.
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) {
        accept();
        return;
    }
    if (!AskYesNoBox(this, kCreateDirectoryQuestion)) return;
    // An empty or uncreatable path raises the file system's error.
    std::filesystem::create_directories(std::filesystem::path(folder));
    // Reached only when creation did not throw; otherwise the form is not accepted.
    accept();
}

TformAskforString::TformAskforString(QWidget* owner) : TsbPromptForm(owner) {
    lblRefused->setText(TextToQString(RefusalNoteText("a name", *edPath)));
}

void TformAskforString::btnOKClick() {
    // Only a text of length zero is refused here; a single blank passes.
    if (edPath->text().isEmpty()) {
        ShowMessageBox(this, kEnterNameText);
        return;
    }
    accept();
}

std::string ShowPathEntryForm(QWidget* owner, const std::string& caption, const std::string& prompt,
                              const std::string& fileName, const std::string& startFolder,
                              const std::string& filter) {
    TformPathEntry form(owner);
    form.OpendlgRoot->selectFile(TextToQString(fileName));
    // Without a start folder the dialog keeps the directory it already has.
    if (!startFolder.empty()) form.OpendlgRoot->setDirectory(TextToQString(startFolder));
    // Replaces the "*.add" filter set by the constructor.
    form.SetDialogFilter(filter);
    form.lblInstruct->setText(TextToQString(prompt));
    form.setWindowTitle(TextToQString(caption));
    // The text is copied out before the form and its child widgets are destroyed on return.
    return form.exec() == QDialog::Accepted ? EditText(*form.edPath) : std::string();
}

std::string ShowAskForString(QWidget* owner, const std::string& caption, const std::string& prompt,
                             const std::string& defaultText) {
    TformAskforString form(owner);
    form.lblInstruct->setText(TextToQString(prompt));
    form.setWindowTitle(TextToQString(caption));
    // The default goes through the edit like any put text, so the length limit applies to it too.
    form.edPath->PutText(TextToQString(defaultText));
    return form.exec() == QDialog::Accepted ? EditText(*form.edPath) : std::string();
}

void InstallPathEntry() { RegisterShowPathEntry(&ShowPathEntryForm); }

}  // namespace halvo
