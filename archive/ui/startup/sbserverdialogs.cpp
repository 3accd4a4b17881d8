// The server and data-set entry dialogs.
#include "sbserverdialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "orxstring_collate.h"
#include "qttext.h"
#include "sbdbfunct.h"
#include "sbedit.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// Asks for a server, a folder on it or a data-set name in modal dialogs and returns the answer as
// a string. A Show function builds its dialog on the stack, puts in the starting texts, runs it
// and reads the widgets before the dialog is destroyed. A handler that refuses the input returns
// without accepting, so the dialog stays open with the entry intact. Cancel gives an empty string,
// which a caller cannot tell from an accepted empty entry.
constexpr int kPathLength = 65;
// ShowDataPathEntry compares its caption with this text to decide whether to offer the default
// name, so a caller's caption has to match it exactly.
constexpr char kDataSetNameCaption[] = "Data Set Name Entry";

// The edit of a folder or of a data-set name, and the note that says what
// it refused (a key, a paste or a put text cut at the length).
TsbEdit* PathEdit(QWidget* parent, bool nameOnly, TsbRefusalNote*& note) {
    // The parent owns both the edit and the note; the note pointer is handed back through the
    // reference, into the dialog's own field. The length and the character rule are set before the
    // note is made because RefusalNoteText is given the edit itself.
    auto* edit = new TsbEdit(parent);
    edit->setObjectName(QStringLiteral("edPath"));
    edit->setMaxLength(kPathLength);
    edit->SetAlhpaDirOnly(nameOnly);
    note = new TsbRefusalNote(parent, TextToQString(RefusalNoteText(nameOnly ? "a data-set name" : "a folder", *edit)));
    note->Watch(edit);
    return edit;
}

std::string EditText(const QLineEdit& edit) { return QStringToStoredText(edit.text()); }

}  // namespace

// --- server select ---

TformServerSelect::TformServerSelect(QWidget* parent) : TsbStartupDialog(parent) {
    setObjectName(QStringLiteral("formServerSelect"));
    lblInstruct = AddLabel(QStringLiteral("lblInstruct"), QStringLiteral("Please Select Server:"));
    lbServers = new QListWidget(this);
    lbServers->setObjectName(QStringLiteral("lbServers"));
    // The list orders the servers itself, so a row number does not match an index in the caller's
    // vector. The choice is therefore read back as the item's text.
    lbServers->setSortingEnabled(true);
    btnOK = AddButton(QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInstruct);
    layout->addWidget(lbServers);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // A double click goes through the same check as OK.
    connect(lbServers, &QListWidget::itemDoubleClicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TformServerSelect::btnOKClick() {
    // Both tests are needed: Qt can make an item current without selecting it, for example when
    // the list takes the keyboard focus, and such an item is not the user's choice.
    if (lbServers->currentItem() == nullptr || !lbServers->currentItem()->isSelected()) {
        ShowMessageBox(this, "You must select a server.");
        return;
    }
    accept();
}

std::string ShowServerSelect(QWidget* owner, const std::string& caption, const std::string& prompt,
                             const std::vector<std::string>& servers) {
    TformServerSelect dialog(owner);
    if (!prompt.empty()) dialog.lblInstruct->setText(TextToQString(prompt));
    if (!caption.empty()) dialog.setWindowTitle(TextToQString(caption));
    dialog.lbServers->clear();
    for (const std::string& server : servers) dialog.lbServers->addItem(TextToQString(server));
    // Opens with no row chosen, so pressing OK at once brings up the message instead of taking the
    // first server.
    dialog.lbServers->setCurrentItem(nullptr);
    if (dialog.exec() != QDialog::Accepted) return std::string();
    // The current item exists here, because btnOKClick accepts only with a selected current item.
    return QStringToStoredText(dialog.lbServers->currentItem()->text());
}

// --- server entry ---

TformServerEntry::TformServerEntry(QWidget* parent, const std::string& serverName)
    : TsbStartupDialog(parent), serverName_(serverName) {
    setObjectName(QStringLiteral("formServerEntry"));
    setWindowTitle(QStringLiteral("Halvo Data Path Entry"));
    QLabel* label1 = AddLabel(QStringLiteral("Label1"), QStringLiteral("Data Repository has not been configured."));
    QLabel* label2 = AddLabel(QStringLiteral("Label2"),
                              QStringLiteral("Please enter the location on the server you wish to place the Halvo Data"));
    // The text ends at the word Example; ShowServerEntry appends the starting folder to it.
    Label3 = AddLabel(QStringLiteral("Label3"),
                      QStringLiteral("This must be a local path relative to the server.  This can not be a mapped "
                                     "network drive, or a UNC path.\nExample:  "));
    edPath = PathEdit(this, false, lblRefused);
    btnOK = AddButton(QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    btnBrowseRootPath = AddButton(QStringLiteral("btnBrowseRootPath"), QStringLiteral("&Browse"));
    OpendlgRoot = new QFileDialog(this);
    OpendlgRoot->setObjectName(QStringLiteral("OpendlgRoot"));
    // Any file name may be picked or typed, even one that does not exist, since
    // btnBrowseRootPathClick keeps just its folder.
    OpendlgRoot->setFileMode(QFileDialog::AnyFile);
    OpendlgRoot->setOption(QFileDialog::ReadOnly, false);
    OpendlgRoot->setSizeGripEnabled(true);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(edPath);
    pathRow->addWidget(btnBrowseRootPath);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1);
    layout->addWidget(label2);
    layout->addLayout(pathRow);
    layout->addWidget(lblRefused);
    layout->addWidget(Label3);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnBrowseRootPath, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { btnBrowseRootPathClick(); }); });
}

void TformServerEntry::btnOKClick() {
    const std::string folder = EditText(*edPath);
    if (folder.empty()) {
        ShowMessageBox(this, "You must enter a path.");
        return;
    }
    // Tested before the leading slash, because "//server/share" starts with a slash and would pass
    // that test. A doubled separator is refused anywhere in the text, so "/data//halvo" fails here
    // too.
    if (folder.find("\\\\") != std::string::npos || folder.find("//") != std::string::npos) {
        ShowMessageBox(this, "You must enter a local path relative to the server, UNC is not accepted.");
        return;
    }
    // Refuses relative paths and drive letters: "data/halvo" and "C:/halvo" both stop here.
    if (folder[0] != '/') {
        ShowMessageBox(this, std::string("You must enter a local path relative to the server, in the form of "
                                         "\"/Path\".  Example:  ") +
                                 kDefaultServerDataFolder + "\"");
        return;
    }
    // Answering No leaves the dialog open, so the folder can still be changed.
    if (AskYesNoBox(this, "This will create a new Data Repository on server \"" + serverName_ + "\" in folder \"" +
                              folder + "\".\nDo you want to continue?"))
        accept();
}

void TformServerEntry::btnBrowseRootPathClick() {
    // The file dialog shows this computer's folders while the path is meant for the server, so
    // browsing makes sense only when the two are the same machine. Letter case in the names is
    // ignored.
    if (!SameTextNoCase(serverName_, LocalComputerName())) {
        ShowMessageBox(this, "Browsing for the data repository is available from the server only.");
        return;
    }
    if (OpendlgRoot->exec() != QDialog::Accepted || OpendlgRoot->selectedFiles().isEmpty()) return;
    // absolutePath drops the file name: "/srv/halvo/a.txt" gives "/srv/halvo", and the next line
    // makes it "/srv/halvo/". For a file directly under the root it already gives "/", and a
    // second slash would make btnOKClick refuse the path.
    QString folder = QFileInfo(OpendlgRoot->selectedFiles().first()).absolutePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder.append(QLatin1Char('/'));
    edPath->PutText(folder);
}

std::string ShowServerEntry(QWidget* owner, const std::string& serverName, const std::string& defaultFolder) {
    TformServerEntry dialog(owner, serverName);
    dialog.edPath->PutText(TextToQString(defaultFolder.empty() ? std::string(kDefaultServerDataFolder) : defaultFolder));
    // Runs after PutText and takes the text from the edit, so the example shows what the field
    // really holds, including any cut at the length limit.
    dialog.Label3->setText(dialog.Label3->text() + dialog.edPath->text());
    return dialog.exec() == QDialog::Accepted ? EditText(*dialog.edPath) : std::string();
}

// --- data path entry ---

TformDataPathEntry::TformDataPathEntry(QWidget* parent, TORXSession& session, const std::string& characteristicTable,
                                       const std::string& rootFolder)
    : TsbStartupDialog(parent), session_(session), characteristicTable_(characteristicTable), rootFolder_(rootFolder) {
    setObjectName(QStringLiteral("formDataPathEntry"));
    lblInstruct = AddLabel(QStringLiteral("lblInstruct"), QString());
    edPath = PathEdit(this, true, lblRefused);
    btnOK = AddButton(QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInstruct);
    layout->addWidget(edPath);
    layout->addWidget(lblRefused);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TformDataPathEntry::btnOKClick() {
    // The question appears only when DataExists finds data under the name; a new name is accepted
    // without asking. Yes returns the existing name just like a new one, so the caller is not told
    // which case it was. No keeps the dialog open for another name.
    if (!DataExists(session_, EditText(*edPath), characteristicTable_, rootFolder_) ||
        AskYesNoBox(this, "This Data Set already exists.  Do you want to add it to the list?"))
        accept();
}

std::string ShowDataPathEntry(QWidget* owner, const std::string& caption, const std::string& prompt,
                              TORXSession& session, const std::string& characteristicTable,
                              const std::string& rootFolder) {
    TformDataPathEntry dialog(owner, session, characteristicTable, rootFolder);
    dialog.lblInstruct->setText(TextToQString(prompt));
    dialog.setWindowTitle(TextToQString(caption));
    // With another caption the field starts empty.
    if (caption == kDataSetNameCaption) dialog.edPath->PutText(TextToQString(kDefaultDataSetName));
    return dialog.exec() == QDialog::Accepted ? EditText(*dialog.edPath) : std::string();
}

// --- first data set ---

TformDatasetNameEntry::TformDatasetNameEntry(QWidget* parent) : TsbStartupDialog(parent) {
    setObjectName(QStringLiteral("formDatasetNameEntry"));
    setWindowTitle(QStringLiteral("Create New Dataset"));
    QLabel* label1 = AddLabel(QStringLiteral("Label1"),
                              QStringLiteral("Halvo can be configured to use multiple sets of data. Currently a data "
                                             "set has not been created."));
    label1->setWordWrap(true);
    QLabel* label2 = AddLabel(QStringLiteral("Label2"), QStringLiteral("Would you like to create a new dataset?  "));
    lblInstruct = AddLabel(QStringLiteral("lblInstruct"), QStringLiteral("Please enter new dataset name:"));
    edPath = PathEdit(this, true, lblRefused);
    btnOK = AddButton(QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1);
    layout->addWidget(label2);
    layout->addWidget(lblInstruct);
    layout->addWidget(edPath);
    layout->addWidget(lblRefused);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));
    // OK accepts directly, without looking at the name or for existing data; a cleared field
    // therefore comes back from ShowDatasetNameEntry as the same empty string as Cancel.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string ShowDatasetNameEntry(QWidget* owner) {
    TformDatasetNameEntry dialog(owner);
    dialog.edPath->PutText(TextToQString(kDefaultDataSetName));
    return dialog.exec() == QDialog::Accepted ? EditText(*dialog.edPath) : std::string();
}

}  // namespace halvo
