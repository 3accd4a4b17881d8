// The options dialog; see serverdlg.h.
#include "serverdlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

#include <charconv>
#include <cstring>
#include <optional>

#include "mainform.h"
#include "orxcomps_engine.h"
#include "orxconfig_settings.h"
#include "qttext.h"
#include "serverini.h"

namespace halvo {

namespace {

// Engine text is shown in the controls through Q and read back through T, so the two conversions
// have to stay each other's counterpart: text that came back changed would be stored by Apply even
// if the user never touched it.
QString Q(const std::string& text) { return TextToQString(text); }

// Engine text of a control (the edits let nothing else in).
std::string T(const QString& text) { return QStringToText(text).value_or(std::string()); }

// Refuses, as typed, what Windows-1252 cannot store.
class T1252Validator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid, rather than Intermediate, makes QLineEdit refuse the keystroke or paste on the
    // spot. A line edit applies its validator to what the user enters, not to setText, so code
    // that sets text from elsewhere has to make the same test itself, as SelectFolder does.
    State validate(QString& input, int&) const override {
        return FirstUnstorableCodePoint(input) == 0 ? Acceptable : Invalid;
    }
};

// Undoes a memo's last change when it brought a character 1252 cannot store.
void Guard1252(QPlainTextEdit* memo) {
    // QPlainTextEdit has no validator, so the check runs after the change instead of before it.
    // The memo is also the context object of the connection, which therefore ends with the memo
    // and never calls the lambda on a destroyed one.
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo] {
        // The undo changes the text again and so raises textChanged once more. That nested call
        // finds storable text and stops there.
        if (FirstUnstorableCodePoint(memo->toPlainText()) != 0) memo->undo();
    });
}

// A memo's text with CR LF line breaks, as the engine keeps it.
std::string MemoText(const QPlainTextEdit* memo) {
    // toPlainText separates lines with a bare LF, whatever the text looked like when it was set,
    // so the loop below can put a CR before each LF without doubling one: "a", LF, "b" becomes
    // "a", CR, LF, "b".
    std::string text = T(memo->toPlainText());
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The reverse of MemoText, used when the description is shown.
QString FromCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly followed by LF is dropped; the LF is then copied on the next pass. A
        // lone CR is kept, and so is one at the very end, where the bounds test also stops the
        // look-ahead from reading past the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return Q(out);
}

// Splits the memo into one entry per line by way of SetText. Unlike MemoText it adds no CR,
// because the result is a list and not a text; WriteServerSection puts the line breaks back when
// it stores the list.
dbfw::Strings MemoLines(const QPlainTextEdit* memo) {
    dbfw::Strings lines;
    lines.SetText(T(memo->toPlainText()));
    return lines;
}

// Used for the two address memos; MemoLines reads them back.
QString LinesText(const dbfw::Strings& lines) { return Q(lines.Text()); }

// Decimal digits with an optional leading minus that fit in 32 bits.
std::optional<std::int32_t> Number(const QLineEdit* edit) {
    // No blanks are trimmed, so " 5" is no number. A leading plus is refused as well, while
    // leading zeros are accepted: "007" gives 7.
    const std::string text = T(edit->text());
    // The empty test has to come first, since the loop below looks at text[0].
    if (text.empty() || text == "-") return std::nullopt;
    for (std::size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int32_t value = 0;
    // from_chars reports a value outside 32 bits as an error instead of wrapping: "2147483647" is
    // accepted and "2147483648" gives nullopt. It also ignores the locale, so digit grouping plays
    // no part.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Apply passes the engine's present value as the fallback, so a field that holds no number leaves
// that setting as it was. After CheckOptions has passed, each field read this way does hold a
// number.
std::int32_t NumberOr(const QLineEdit* edit, std::int32_t fallback) { return Number(edit).value_or(fallback); }

}  // namespace

// Builds the controls page by page with the small factories below, then connects them. The values
// set here are only starting states; Fill must run before the dialog is shown, or Apply would
// store these states. Controls are created without a parent and get one when they are added to a
// layout that already belongs to a widget, which then also deletes them.
TServerDialog::TServerDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ServerDialog"));
    setWindowTitle(QStringLiteral("Edit Options"));
    setFont(ServerFormFont());
    // One validator serves each line edit. QLineEdit does not take ownership of a validator, so it
    // is a child of the dialog and lives as long as the edits that point to it.
    auto* validator = new T1252Validator(this);
    const auto edit = [&](const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        e->setValidator(validator);
        return e;
    };
    const auto memo = [&](const char* name) {
        auto* m = new QPlainTextEdit;
        m->setObjectName(QString::fromLatin1(name));
        // Without this the Tab key would type a tab character into the memo, and the keyboard
        // could not leave it for the next control.
        m->setTabChangesFocus(true);
        Guard1252(m);
        return m;
    };
    const auto check = [&](const char* name, const char* caption) {
        auto* c = new QCheckBox(QString::fromLatin1(caption));
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    // Makes a titled box with an explaining text on top and an empty form below it. The caller
    // gets both: rows go into the form, and the box itself has to be added to the page's layout,
    // or it would never be shown.
    const auto group = [](const char* title, const char* text) {
        auto* g = new QGroupBox(QString::fromLatin1(title));
        auto* layout = new QVBoxLayout(g);
        auto* label = new QLabel(QString::fromLatin1(text));
        label->setWordWrap(true);
        // A label guesses by default whether its text is rich text. The explanation of NULL
        // behavior contains "<>" and "<", which must appear as written and not be taken for
        // markup.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        auto* form = new QFormLayout;
        layout->addLayout(form);
        return std::pair<QGroupBox*, QFormLayout*>(g, form);
    };
    const auto page = [&](const char* title) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(title));
        // Constructing a layout with a widget installs it as that widget's layout. The return
        // below fetches the same object again, so the cast to QVBoxLayout is exact.
        new QVBoxLayout(w);
        // The tab widget takes ownership of the page. The order of the page calls is the order of
        // the tabs.
        OptionsPageControl->addTab(w, QString::fromLatin1(title));
        return static_cast<QVBoxLayout*>(w->layout());
    };
    // Puts an edit and its button side by side in one form row. The edit's parent becomes this row
    // widget and not the group box, so code that looks for the page of a control has to climb the
    // parents, as Fail does.
    const auto withButton = [](QLineEdit* e, QPushButton* b) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(e, 1);
        layout->addWidget(b);
        return row;
    };
    // Same arrangement as withButton, with a fixed unit label in place of the button. The unit is
    // for the eye only; the edit holds the bare number that Number parses.
    const auto withUnit = [](QLineEdit* e, const char* unit) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(e, 1);
        layout->addWidget(new QLabel(QString::fromLatin1(unit)));
        return row;
    };

    // Has to exist before the first call of page, which adds its tab here.
    OptionsPageControl = new QTabWidget(this);
    OptionsPageControl->setObjectName(QStringLiteral("OptionsPageControl"));

    // "Server"
    {
        QVBoxLayout* p = page("Server");
        auto [g1, f1] = group("Server Name", "Enter the server name and description.");
        NameEdit = edit("NameEdit");
        DescriptionMemo = memo("DescriptionMemo");
        f1->addRow(QStringLiteral("Name"), NameEdit);
        f1->addRow(QStringLiteral("Description"), DescriptionMemo);
        p->addWidget(g1);
        auto [g2, f2] = group("Jobs",
                              "Specify whether the server should schedule and run jobs and which category of jobs (or "
                              "none for all) of jobs should be run by the server.");
        RunJobsCheckBox = check("RunJobsCheckBox", "Run Jobs");
        // Fill replaces this with the engine's setting.
        RunJobsCheckBox->setChecked(true);
        JobCategoryEdit = edit("JobCategoryEdit");
        f2->addRow(RunJobsCheckBox);
        f2->addRow(QStringLiteral("Category"), JobCategoryEdit);
        p->addWidget(g2);
    }
    // "Connections"
    {
        QVBoxLayout* p = page("Connections");
        auto [g, f] = group(
            "Connections",
            "Enter the connection settings.  The thread cache size determines how many threads the server keeps in a "
            "pool to re-use for incoming connections.  The IP address and port are used by the database server to "
            "listen for incoming connections.  A blank IP address will cause the database server to listen on all "
            "available IP addresses on the machine for incoming connections.  You can enter specific IP addresses to "
            "allow or block for incoming connections below also.");
        ThreadCacheSizeEdit = edit("ThreadCacheSizeEdit");
        IPAddressEdit = edit("IPAddressEdit");
        PortEdit = edit("PortEdit");
        EncryptedOnlyCheckBox = check("EncryptedOnlyCheckBox", "Allow Only Encrypted Connections");
        AuthorizedAddressesMemo = memo("AuthorizedAddressesMemo");
        BlockedAddressesMemo = memo("BlockedAddressesMemo");
        // Each line becomes one list entry, so a long line must not look like two entries because
        // it was wrapped.
        AuthorizedAddressesMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
        BlockedAddressesMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
        f->addRow(QStringLiteral("Thread Cache Size"), ThreadCacheSizeEdit);
        f->addRow(QStringLiteral("Listen on IP Address"), IPAddressEdit);
        f->addRow(QStringLiteral("Port"), PortEdit);
        f->addRow(EncryptedOnlyCheckBox);
        f->addRow(QStringLiteral("Authorized IP Addresses"), AuthorizedAddressesMemo);
        f->addRow(QStringLiteral("Blocked IP Addresses"), BlockedAddressesMemo);
        p->addWidget(g);
    }
    // "Sessions"
    {
        QVBoxLayout* p = page("Sessions");
        auto [g1, f1] = group(
            "Session Timeout",
            "Enter the session handling parameters.  The session timeout is used to determine how long a session can "
            "remain connected and inactive before the session is considered dead.  Once a session is considered dead, "
            "it is disconnected and the dead session handling parameters come into consideration.");
        TimeoutEdit = edit("TimeoutEdit");
        // The limits of this and the other numeric fields are not enforced while typing. The
        // validator only looks at characters, so letters or an empty field stay possible until
        // CheckOptions runs.
        f1->addRow(QStringLiteral("Session Timeout"), withUnit(TimeoutEdit, "secs"));
        p->addWidget(g1);
        auto [g2, f2] = group(
            "Dead Session Handling",
            "Enter the dead session handling parameters.  Once a session is considered dead (see Timeout setting "
            "above), it is a candidate for removal based upon the dead session expiration time and the maximum number "
            "of allowed dead sessions.  These two settings are checked by the database server in the interval "
            "specified by the dead session interval.  If any dead sessions are found that have been considered dead "
            "for the duration of the dead session expiration time, then they are removed.  Likewise, if the maximum "
            "number of dead sessions is reached, then dead sessions are removed in oldest to newest fashion.");
        DeadSessionIntervalEdit = edit("DeadSessionIntervalEdit");
        DeadSessionExpirationEdit = edit("DeadSessionExpirationEdit");
        MaxDeadSessionsEdit = edit("MaxDeadSessionsEdit");
        f2->addRow(QStringLiteral("Dead Session Interval"), withUnit(DeadSessionIntervalEdit, "secs"));
        f2->addRow(QStringLiteral("Dead Session Expiration Time"), withUnit(DeadSessionExpirationEdit, "secs"));
        f2->addRow(QStringLiteral("Maximum Dead Sessions"), MaxDeadSessionsEdit);
        p->addWidget(g2);
    }
    // "Configuration"
    {
        QVBoxLayout* p = page("Configuration");
        auto [g1, f1] = group("Large File Support",
                              "Select the following check box if you would like to enable large file support.  Large "
                              "file support can only be used on Windows 2000 or higher.");
        LargeFileSupportCheckBox = check("LargeFileSupportCheckBox", "Enable Large File Support");
        f1->addRow(LargeFileSupportCheckBox);
        p->addWidget(g1);
        auto [g2, f2] = group(
            "Logging",
            "Enter the maximum log file size and select the type of events that should be logged.  The maximum log "
            "file size determines how large the log file is allowed to become before log entries are re-used.  Each "
            "logged event consumes 512 bytes.  You should normally always log any error events.");
        MaxLogFileSizeEdit = edit("MaxLogFileSizeEdit");
        LogInformationCheckBox = check("LogInformationCheckBox", "Information");
        LogWarningCheckBox = check("LogWarningCheckBox", "Warning");
        LogErrorCheckBox = check("LogErrorCheckBox", "Error");
        f2->addRow(QStringLiteral("Maximum Log File Size"), withUnit(MaxLogFileSizeEdit, "bytes"));
        f2->addRow(LogInformationCheckBox);
        f2->addRow(LogWarningCheckBox);
        f2->addRow(LogErrorCheckBox);
        p->addWidget(g2);
        auto [g3, f3] = group("Configuration File",
                              "Enter the configuration file information.  The configuration file can be located "
                              "on-disk or in-memory.  If located on disk, the configuration file folder can be any "
                              "valid path.");
        // The two radio buttons exclude each other because they share this box as their parent.
        // Placing one of them under another widget would let both be checked.
        auto* location = new QGroupBox(QStringLiteral("Location"));
        auto* locationLayout = new QHBoxLayout(location);
        OnDiskRadioButton = new QRadioButton(QStringLiteral("On Disk"));
        OnDiskRadioButton->setObjectName(QStringLiteral("OnDiskRadioButton"));
        InMemoryRadioButton = new QRadioButton(QStringLiteral("In Memory"));
        InMemoryRadioButton->setObjectName(QStringLiteral("InMemoryRadioButton"));
        // Done before the toggled signals are connected further down. LocationChanged uses
        // ConfigPathEdit and SelectPathButton, which do not exist yet at this point.
        OnDiskRadioButton->setChecked(true);
        locationLayout->addWidget(OnDiskRadioButton);
        locationLayout->addWidget(InMemoryRadioButton);
        ConfigPathEdit = edit("ConfigPathEdit");
        SelectPathButton = new QPushButton(QStringLiteral("..."));
        SelectPathButton->setObjectName(QStringLiteral("SelectPathButton"));
        f3->addRow(location);
        f3->addRow(QStringLiteral("File Folder"), withButton(ConfigPathEdit, SelectPathButton));
        p->addWidget(g3);
    }
    // "Database"
    {
        QVBoxLayout* p = page("Database");
        auto [g1, f1] = group("Temporary Tables",
                              "Enter the folder to use for temporary tables.  Temporary tables are created for "
                              "insensitive query result sets and during certain table alter, optimize, and repair "
                              "operations.");
        TempTablesPathEdit = edit("TempTablesPathEdit");
        SelectTempPathButton = new QPushButton(QStringLiteral("..."));
        SelectTempPathButton->setObjectName(QStringLiteral("SelectTempPathButton"));
        f1->addRow(QStringLiteral("Temporary Folder"), withButton(TempTablesPathEdit, SelectTempPathButton));
        p->addWidget(g1);
        auto [g2, f2] = group(
            "NULL Behavior",
            "Disable the standard NULL behavior in order to use relaxed non-ANSI-standard rules for NULL comparions.  "
            "If the standard NULL behaior is disabled, then NULLs are comparable with normal operators "
            "(=,<>,>,<,BETWEEN, etc.) and NULL values are treated like an empty version of the containing value's data "
            "type.");
        StandardNullBehaviorCheckBox = check("StandardNullBehaviorCheckBox", "Enable Standard NULL Behavior");
        f2->addRow(StandardNullBehaviorCheckBox);
        p->addWidget(g2);
    }
    // "Customizations"
    {
        QVBoxLayout* p = page("Customizations");
        auto [g1, f1] = group("File Extensions",
                              "Enter the file extensions, making sure to include the extension separator (.).");
        TableExtensionsEdit = edit("TableExtensionsEdit");
        IndexExtensionsEdit = edit("IndexExtensionsEdit");
        BlobExtensionsEdit = edit("BlobExtensionsEdit");
        LockExtensionsEdit = edit("LockExtensionsEdit");
        ConfigExtensionEdit = edit("ConfigExtensionEdit");
        LogExtensionEdit = edit("LogExtensionEdit");
        CatalogExtensionsEdit = edit("CatalogExtensionsEdit");
        BackupExtensionsEdit = edit("BackupExtensionsEdit");
        UpdateExtensionsEdit = edit("UpdateExtensionsEdit");
        PublishExtensionsEdit = edit("PublishExtensionsEdit");
        f1->addRow(QStringLiteral("Table Files"), TableExtensionsEdit);
        f1->addRow(QStringLiteral("Index Files"), IndexExtensionsEdit);
        f1->addRow(QStringLiteral("BLOB Files"), BlobExtensionsEdit);
        f1->addRow(QStringLiteral("Lock Files"), LockExtensionsEdit);
        f1->addRow(QStringLiteral("Configuration File"), ConfigExtensionEdit);
        f1->addRow(QStringLiteral("Log File"), LogExtensionEdit);
        f1->addRow(QStringLiteral("Catalog Files"), CatalogExtensionsEdit);
        f1->addRow(QStringLiteral("Backup Files"), BackupExtensionsEdit);
        f1->addRow(QStringLiteral("Update Files"), UpdateExtensionsEdit);
        f1->addRow(QStringLiteral("Publish Files"), PublishExtensionsEdit);
        p->addWidget(g1);
        auto [g2, f2] = group("Link",
                              "Enter the signature and the encryption password every file and client of this "
                              "server uses, and the password of the administrator \"HalvoAdmin\".  Set them "
                              "before the server's first start: files written under one signature refuse any other, "
                              "so neither can be changed once the configuration exists.  The administrator password "
                              "is given to a new configuration, and at a start to an administrator that still has "
                              "the built-in one.");
        SignatureEdit = edit("SignatureEdit");
        // Password mode only masks what is drawn. text() still returns what was typed, which Fill,
        // CheckOptions and Apply rely on.
        SignatureEdit->setEchoMode(QLineEdit::Password);
        f2->addRow(QStringLiteral("Signature"), SignatureEdit);
        EncryptionPasswordEdit = edit("EncryptionPasswordEdit");
        EncryptionPasswordEdit->setEchoMode(QLineEdit::Password);
        f2->addRow(QStringLiteral("Encryption Password"), EncryptionPasswordEdit);
        // Unlike the two fields above, this one may change while a configuration exists;
        // CheckOptions asks only that it is not empty.
        AdministratorPasswordEdit = edit("AdministratorPasswordEdit");
        AdministratorPasswordEdit->setEchoMode(QLineEdit::Password);
        f2->addRow(QStringLiteral("Administrator Password"), AdministratorPasswordEdit);
        p->addWidget(g2);
        auto [g3, f3] = group("Configuration and Catalog Files",
                              "Enter the configuration and catalog names to use for all configuration and database "
                              "catalog files.");
        CatalogNameEdit = edit("CatalogNameEdit");
        ConfigNameEdit = edit("ConfigNameEdit");
        f3->addRow(QStringLiteral("Catalog Name"), CatalogNameEdit);
        f3->addRow(QStringLiteral("Configuration Name"), ConfigNameEdit);
        p->addWidget(g3);
    }

    OKButton = new QPushButton(QStringLiteral("&OK"));
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    // Stays disabled until the server name has text; the textChanged connection of NameEdit below
    // enables it. This is the only check on the name, as CheckOptions does not look at it.
    OKButton->setEnabled(false);
    CancelButton = new QPushButton(QStringLiteral("&Cancel"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // accept is virtual, so the click arrives in TServerDialog::accept, which runs the checks
    // before the dialog may close.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(OptionsPageControl);
    layout->addLayout(buttons);
    setSizeGripEnabled(false);
    // The dialog takes the size its layout asks for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Fill sets the name through this same signal, so an engine with a name enables OK at once.
    // With an empty name the text does not change, no signal comes and OK stays disabled.
    connect(NameEdit, &QLineEdit::textChanged, this, [this](const QString& text) { OKButton->setEnabled(!text.isEmpty()); });
    // One switch between the buttons toggles both, so LocationChanged runs twice. Both runs read
    // the state after the switch, and doing the same work again changes nothing.
    connect(OnDiskRadioButton, &QRadioButton::toggled, this, [this] { LocationChanged(); });
    connect(InMemoryRadioButton, &QRadioButton::toggled, this, [this] { LocationChanged(); });
    connect(SelectPathButton, &QPushButton::clicked, this, [this] { SelectFolder(ConfigPathEdit); });
    connect(SelectTempPathButton, &QPushButton::clicked, this, [this] { SelectFolder(TempTablesPathEdit); });
    OptionsPageControl->setCurrentIndex(0);
    NameEdit->setFocus();
}

// Brings the folder controls in line with the chosen location. It is called by the radio buttons
// and directly by Fill.
void TServerDialog::LocationChanged() {
    const bool onDisk = OnDiskRadioButton->isChecked();
    // An in-memory configuration has no folder, so Apply then stores an empty path. The old folder
    // is not remembered: going to In Memory and back to On Disk leaves the field empty, and
    // CheckOptions asks for a folder again.
    if (!onDisk) ConfigPathEdit->clear();
    ConfigPathEdit->setEnabled(onDisk);
    SelectPathButton->setEnabled(onDisk);
}

// Serves both folder buttons. The dialog for choosing starts in the folder the edit already names.
void TServerDialog::SelectFolder(QLineEdit* edit) {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select a folder"), edit->text());
    // An empty result means the user cancelled, and the edit keeps its text. A folder whose name
    // Windows-1252 cannot hold is left out as well, since setText would bypass the validator and T
    // could not convert the name for the engine.
    if (!folder.isEmpty() && FirstUnstorableCodePoint(folder) == 0) edit->setText(folder);
}

// Copies the engine's settings into the controls; Apply is its mirror image. A setting added to
// one needs its line in the other and in WriteServerSection, otherwise it is shown but not stored,
// or lost from the file.
void TServerDialog::Fill(const TORXEngine& e) {
    NameEdit->setText(Q(e.ServerName()));
    // The CR LF pairs are reduced to LF for the memo, and Apply restores them with MemoText.
    DescriptionMemo->setPlainText(FromCrLf(e.ServerDescription()));
    RunJobsCheckBox->setChecked(e.ServerRunJobs());
    JobCategoryEdit->setText(Q(e.ServerJobCategory()));
    ThreadCacheSizeEdit->setText(QString::number(e.ServerThreadCacheSize()));
    IPAddressEdit->setText(Q(e.ServerAddress()));
    PortEdit->setText(QString::number(e.ServerPort()));
    EncryptedOnlyCheckBox->setChecked(e.ServerEncryptedOnly());
    AuthorizedAddressesMemo->setPlainText(LinesText(e.ServerAuthorizedAddresses()));
    BlockedAddressesMemo->setPlainText(LinesText(e.ServerBlockedAddresses()));
    TimeoutEdit->setText(QString::number(e.ServerSessionTimeout()));
    DeadSessionIntervalEdit->setText(QString::number(e.ServerDeadSessionInterval()));
    DeadSessionExpirationEdit->setText(QString::number(e.ServerDeadSessionExpiration()));
    MaxDeadSessionsEdit->setText(QString::number(e.ServerMaxDeadSessions()));
    LargeFileSupportCheckBox->setChecked(e.LargeFileSupport());
    MaxLogFileSizeEdit->setText(QString::number(e.MaxLogFileSize()));
    LogInformationCheckBox->setChecked(e.LogCategories().Contains(lcInformation));
    LogWarningCheckBox->setChecked(e.LogCategories().Contains(lcWarning));
    LogErrorCheckBox->setChecked(e.LogCategories().Contains(lcError));
    (e.ConfigMemory() ? InMemoryRadioButton : OnDiskRadioButton)->setChecked(true);
    ConfigPathEdit->setText(Q(e.ConfigPath()));
    // Called directly because the buttons may send no signal: On Disk is already checked by the
    // constructor, so checking it again toggles nothing. It has to follow the setText above, so
    // that a path the engine holds beside an in-memory configuration is cleared and not left in a
    // disabled field.
    LocationChanged();
    TempTablesPathEdit->setText(Q(e.TempTablesPath()));
    StandardNullBehaviorCheckBox->setChecked(e.StandardNullBehavior());
    TableExtensionsEdit->setText(Q(e.TableExtension()));
    IndexExtensionsEdit->setText(Q(e.TableIndexExtension()));
    BlobExtensionsEdit->setText(Q(e.TableBlobExtension()));
    LockExtensionsEdit->setText(Q(e.LockExtension()));
    ConfigExtensionEdit->setText(Q(e.ConfigExtension()));
    LogExtensionEdit->setText(Q(e.LogExtension()));
    CatalogExtensionsEdit->setText(Q(e.CatalogExtension()));
    BackupExtensionsEdit->setText(Q(e.BackupExtension()));
    UpdateExtensionsEdit->setText(Q(e.UpdateExtension()));
    PublishExtensionsEdit->setText(Q(e.TablePublishExtension()));
    SignatureEdit->setText(Q(e.Signature()));
    EncryptionPasswordEdit->setText(Q(e.EncryptionPassword()));
    AdministratorPasswordEdit->setText(Q(e.AdministratorPassword()));
    // Remembered as the edits return them and not as the engine gave them, so CheckOptions
    // compares two texts that went through the same conversion. A field nobody touched then always
    // compares equal.
    filledSignature_ = SignatureEdit->text();
    filledEncryptionPassword_ = EncryptionPasswordEdit->text();
    // The configuration file of the engine's settings in force.
    configurationExists_ = !e.ConfigMemory() && !e.ConfigPath().empty() &&
                           QFileInfo::exists(Q(e.ConfigPath() + e.ConfigName() + e.ConfigExtension()));
    CatalogNameEdit->setText(Q(e.CatalogName()));
    ConfigNameEdit->setText(Q(e.ConfigName()));
}

// Shows the user where an entry was refused and returns false, so that a check can end with
// "return Fail(...)". The message box is modal; when it is closed the dialog is still open with
// the focus on the control concerned.
bool TServerDialog::Fail(QWidget* control, const QString& message) {
    // The control's page, the control, then the message.
    for (QWidget* w = control; w != nullptr; w = w->parentWidget()) {
        // indexOf gives -1 for a widget that is not a page, so the loop climbs until it meets one.
        // For ConfigPathEdit the way is the row made by withButton, then the group box, then the
        // "Configuration" page, which has index 3.
        const int index = OptionsPageControl->indexOf(w);
        if (index >= 0) {
            OptionsPageControl->setCurrentIndex(index);
            break;
        }
    }
    // After the page switch, because a control on a hidden page cannot take the focus visibly.
    control->setFocus();
    QMessageBox::critical(this, windowTitle(), message, QMessageBox::Ok);
    return false;
}

// Stops at the first entry that does not pass, so the user sees one message at a time. It only
// reads the controls: the engine is untouched until the dialog has been accepted and Apply is
// called.
bool TServerDialog::CheckOptions() {
    const auto atLeast = [](const QLineEdit* edit, std::int32_t minimum) {
        const std::optional<std::int32_t> value = Number(edit);
        // An empty or unreadable field gives no value and fails like one that is too small. With a
        // minimum of 60, "60" passes while "59", "" and "1e3" do not.
        return value && *value >= minimum;
    };
    const auto between = [](const QLineEdit* edit, std::int32_t low, std::int32_t high) {
        const std::optional<std::int32_t> value = Number(edit);
        return value && *value >= low && *value <= high;
    };
    // Both ends belong to the range: 1 and 4096 pass, 0 and 4097 are refused.
    if (!between(ThreadCacheSizeEdit, 1, 4096))
        return Fail(ThreadCacheSizeEdit, QStringLiteral("You must provide a valid thread cache size value between 1 and 4096"));
    // 65,536 passes here, as the message says; the start refuses it.
    if (!between(PortEdit, 1, 65536))
        return Fail(PortEdit, QStringLiteral("You must provide a valid port value between 1 and 65536"));
    // The middle part of four messages. For the timeout the whole reads "You must provide a valid
    // session timeout value greater than or equal to 60".
    const QString atLeastText = QStringLiteral(" value greater than or equal to ");
    if (!atLeast(TimeoutEdit, 60))
        return Fail(TimeoutEdit, QStringLiteral("You must provide a valid session timeout") + atLeastText + "60");
    if (!atLeast(DeadSessionIntervalEdit, 30))
        return Fail(DeadSessionIntervalEdit,
                    QStringLiteral("You must provide a valid dead session interval") + atLeastText + "30");
    if (!atLeast(DeadSessionExpirationEdit, 10))
        return Fail(DeadSessionExpirationEdit,
                    QStringLiteral("You must provide a valid dead session expiration") + atLeastText + "10");
    if (!atLeast(MaxDeadSessionsEdit, 1))
        return Fail(MaxDeadSessionsEdit,
                    QStringLiteral("You must provide a valid maximum dead sessions") + atLeastText + "1");
    // Skipped for an in-memory configuration, whose folder field LocationChanged has emptied and
    // disabled; checking it would make that choice impossible to accept.
    if (OnDiskRadioButton->isChecked()) {
        if (ConfigPathEdit->text().isEmpty())
            return Fail(ConfigPathEdit, QStringLiteral("You must provide a configuration file folder"));
        // isDir is false both for a path that does not exist and for one that names a file. The
        // folder is not created here, so it has to exist beforehand.
        if (!QFileInfo(ConfigPathEdit->text()).isDir())
            return Fail(ConfigPathEdit, QStringLiteral("You must enter a valid configuration file folder"));
    }
    if (!atLeast(MaxLogFileSizeEdit, 262144))
        return Fail(MaxLogFileSizeEdit,
                    QStringLiteral("You must provide a valid maximum log file size greater than or equal to 262144"));
    // The order of the entries decides which missing one is reported first. These controls all sit
    // on the "Customizations" page, so Fail brings that page to the front for each of them.
    const std::pair<QLineEdit*, const char*> required[] = {
        {ConfigNameEdit, "You must provide a configuration name"},
        {CatalogNameEdit, "You must provide a catalog name"},
        {ConfigExtensionEdit, "You must provide a configuration file extension"},
        {LockExtensionsEdit, "You must provide a lock files extension"},
        {LogExtensionEdit, "You must provide a log file extension"},
        {BackupExtensionsEdit, "You must provide a backup files extension"},
        {UpdateExtensionsEdit, "You must provide an update files extension"},
        {CatalogExtensionsEdit, "You must provide a catalog files extension"},
        {TableExtensionsEdit, "You must provide a tables file extension"},
        {IndexExtensionsEdit, "You must provide an indexes file extension"},
        {BlobExtensionsEdit, "You must provide a BLOBs file extension"},
        {PublishExtensionsEdit, "You must provide a publish file extension"},
        {SignatureEdit, "You must provide a signature"},
        {EncryptionPasswordEdit, "You must provide an encryption password"},
        {AdministratorPasswordEdit, "You must provide an administrator password"}};
    // Only emptiness is tested. A text of blanks counts as present, and an extension without its
    // leading dot passes too.
    for (const auto& [control, message] : required)
        if (control->text().isEmpty()) return Fail(control, QString::fromLatin1(message));
    // The configuration and every catalog were written under the secrets in
    // force and refuse any other.
    const std::pair<QLineEdit*, const QString*> fixed[] = {{SignatureEdit, &filledSignature_},
                                                            {EncryptionPasswordEdit, &filledEncryptionPassword_}};
    // Applies only if Fill found a configuration file on disk. With an in-memory configuration, or
    // before the file exists, both secrets may be set freely. The state is the one at the time of
    // Fill and does not follow a folder or name edited since.
    for (const auto& [control, filled] : fixed)
        if (configurationExists_ && control->text() != *filled)
            return Fail(control, QStringLiteral("The signature and the encryption password cannot be changed once "
                                                "the server's configuration exists: its files were written under "
                                                "the ones in force and refuse any other"));
    // Needed whatever the location of the configuration, so unlike the configuration folder it is
    // checked in both cases.
    if (TempTablesPathEdit->text().isEmpty())
        return Fail(TempTablesPathEdit, QStringLiteral("You must provide a temporary tables folder"));
    if (!QFileInfo(TempTablesPathEdit->text()).isDir())
        return Fail(TempTablesPathEdit, QStringLiteral("You must enter a valid temporary tables folder"));
    return true;
}

// Takes the place of QDialog::accept for the OK button. When a check fails the base method is not
// called, so the dialog stays open, the entries are kept and exec in EditServerOptions does not
// return.
void TServerDialog::accept() {
    if (CheckOptions()) QDialog::accept();
}

// Stores the controls in the engine without checking them, so it belongs after an accepted dialog.
// It changes the engine in memory only; WriteServerSection saves the result.
void TServerDialog::Apply(TORXEngine& e) const {
    // Comes before the first setting, so that none is set on an active engine. Nothing here sets
    // the engine active again; that is left to the caller.
    e.SetActive(false);
    e.SetServerName(T(NameEdit->text()));
    e.SetServerDescription(MemoText(DescriptionMemo));
    e.SetServerRunJobs(RunJobsCheckBox->isChecked());
    e.SetServerJobCategory(T(JobCategoryEdit->text()));
    e.SetServerThreadCacheSize(NumberOr(ThreadCacheSizeEdit, e.ServerThreadCacheSize()));
    e.SetServerAddress(T(IPAddressEdit->text()));
    e.SetServerPort(NumberOr(PortEdit, e.ServerPort()));
    e.SetServerEncryptedOnly(EncryptedOnlyCheckBox->isChecked());
    e.SetServerAuthorizedAddresses(MemoLines(AuthorizedAddressesMemo));
    e.SetServerBlockedAddresses(MemoLines(BlockedAddressesMemo));
    e.SetServerSessionTimeout(NumberOr(TimeoutEdit, e.ServerSessionTimeout()));
    e.SetServerDeadSessionInterval(NumberOr(DeadSessionIntervalEdit, e.ServerDeadSessionInterval()));
    e.SetServerDeadSessionExpiration(NumberOr(DeadSessionExpirationEdit, e.ServerDeadSessionExpiration()));
    e.SetServerMaxDeadSessions(NumberOr(MaxDeadSessionsEdit, e.ServerMaxDeadSessions()));
    // LocationChanged keeps this and the path below consistent: when In Memory is checked, the
    // path stored is empty.
    e.SetConfigMemory(InMemoryRadioButton->isChecked());
    e.SetConfigPath(T(ConfigPathEdit->text()));
    e.SetConfigName(T(ConfigNameEdit->text()));
    e.SetLargeFileSupport(LargeFileSupportCheckBox->isChecked());
    e.SetStandardNullBehavior(StandardNullBehaviorCheckBox->isChecked());
    e.SetMaxLogFileSize(NumberOr(MaxLogFileSizeEdit, e.MaxLogFileSize()));
    // Built from an empty set instead of from the engine's present one, so a box that is not
    // checked also takes its category away.
    TORXLogCategories categories;
    if (LogInformationCheckBox->isChecked()) categories.Include(lcInformation);
    if (LogWarningCheckBox->isChecked()) categories.Include(lcWarning);
    if (LogErrorCheckBox->isChecked()) categories.Include(lcError);
    e.SetLogCategories(categories);
    e.SetCatalogName(T(CatalogNameEdit->text()));
    e.SetConfigExtension(T(ConfigExtensionEdit->text()));
    e.SetLockExtension(T(LockExtensionsEdit->text()));
    e.SetLogExtension(T(LogExtensionEdit->text()));
    e.SetBackupExtension(T(BackupExtensionsEdit->text()));
    e.SetUpdateExtension(T(UpdateExtensionsEdit->text()));
    e.SetCatalogExtension(T(CatalogExtensionsEdit->text()));
    e.SetTableExtension(T(TableExtensionsEdit->text()));
    e.SetTableIndexExtension(T(IndexExtensionsEdit->text()));
    e.SetTableBlobExtension(T(BlobExtensionsEdit->text()));
    e.SetTablePublishExtension(T(PublishExtensionsEdit->text()));
    e.SetSignature(T(SignatureEdit->text()));
    e.SetEncryptionPassword(T(EncryptionPasswordEdit->text()));
    e.SetAdministratorPassword(T(AdministratorPasswordEdit->text()));
    e.SetTempTablesPath(T(TempTablesPathEdit->text()));
}

// Takes the values from the engine and not from the controls, so it needs no dialog and, after an
// edit, must run once Apply is done. Returns what Save returns; on failure the reason is left in
// error.
bool TServerDialog::WriteServerSection(const std::string& iniPath, const TORXEngine& e,
                                       const std::string& currentFolder, int& error) {
    // Read afresh: what else the file holds ("Layout", "Link") stays.
    TServerIniFile ini(iniPath);
    // The three helpers below go through this one, so each key written with them lands in section
    // "Server". The keys are the file's format: changing one here would cut it off from values
    // already stored under the old name.
    const auto put = [&](const char* key, const std::string& value) { ini.WriteString("Server", key, value); };
    // Flags are stored as the texts "1" and "0".
    const auto flag = [&](const char* key, bool value) { put(key, value ? "1" : "0"); };
    const auto number = [&](const char* key, std::int32_t value) { put(key, std::to_string(value)); };
    // Each entry followed by CR LF, as the engine's list text is kept.
    const auto list = [&](const char* key, const dbfw::Strings& lines) {
        std::string text;
        // The last entry gets its line break too: entries "a" and "b" give "a", CR LF, "b", CR LF.
        // An empty list gives an empty text, and the key is still written, so a list that was
        // emptied replaces the earlier one.
        for (const std::string& line : lines.Lines()) text += line + "\r\n";
        put(key, text);
    };
    flag("Configuration In Memory", e.ConfigMemory());
    put("Configuration Folder", e.ConfigPath());
    put("Configuration Name", e.ConfigName());
    flag("Large File Support", e.LargeFileSupport());
    flag("Standard NULL Behavior", e.StandardNullBehavior());
    number("Maximum Log File Size", e.MaxLogFileSize());
    flag("Log Information Events", e.LogCategories().Contains(lcInformation));
    flag("Log Warning Events", e.LogCategories().Contains(lcWarning));
    flag("Log Error Events", e.LogCategories().Contains(lcError));
    put("Catalog Name", e.CatalogName());
    put("Configuration File Extension", e.ConfigExtension());
    put("Lock Files Extension", e.LockExtension());
    put("Log File Extension", e.LogExtension());
    put("Backup Files Extension", e.BackupExtension());
    put("Update Files Extension", e.UpdateExtension());
    put("Catalog Files Extension", e.CatalogExtension());
    put("Table Files Extension", e.TableExtension());
    put("Table Index Files Extension", e.TableIndexExtension());
    put("Table BLOB Files Extension", e.TableBlobExtension());
    put("Table Publish Files Extension", e.TablePublishExtension());
    put("Temporary Tables Folder", e.TempTablesPath());
    put("Server Name", e.ServerName());
    // This text already has CR LF line breaks, put in by MemoText, so it is written as it is and
    // needs no treatment like that of the lists.
    put("Server Description", e.ServerDescription());
    flag("Server Run Jobs", e.ServerRunJobs());
    put("Server Job Category", e.ServerJobCategory());
    put("Server Address", e.ServerAddress());
    number("Server Port", e.ServerPort());
    number("Server Thread Cache Size", e.ServerThreadCacheSize());
    flag("Server Encrypted Only", e.ServerEncryptedOnly());
    number("Server Session Timeout", e.ServerSessionTimeout());
    number("Server Dead Session Interval", e.ServerDeadSessionInterval());
    number("Server Dead Session Expiration", e.ServerDeadSessionExpiration());
    number("Server Maximum Dead Sessions", e.ServerMaxDeadSessions());
    list("Server Authorized Addresses", e.ServerAuthorizedAddresses());
    list("Server Blocked Addresses", e.ServerBlockedAddresses());
    // The one value here that does not come from the engine; the caller hands it in from the
    // program's own state.
    put("Current Folder", currentFolder);
    // The secrets where the server reads them at its start, and nowhere
    // else: a "Signature" in section "Server" is read by nothing and goes.
    ini.RemoveValue("Server", "Signature");
    // Written with WriteString directly because put is tied to section "Server".
    ini.WriteString("Link", "Signature", e.Signature());
    ini.WriteString("Link", "Encryption Password", e.EncryptionPassword());
    ini.WriteString("Link", "Administrator Password", e.AdministratorPassword());
    // The caller treats error as an errno value and turns it into words with strerror.
    return ini.Save(error);
}

// Runs one whole edit: fill, show, apply, refresh, save. The result says whether the options were
// accepted, and so whether the engine was changed, not whether they reached the file.
bool EditServerOptions(TMainForm& form) {
    TServerDialog dialog(&form);
    dialog.setWindowTitle(QStringLiteral("Edit Server Options"));
    dialog.Fill(form.Engine());
    // Cancelling leaves here before Apply, so neither the engine nor the ini file is touched.
    if (dialog.exec() != QDialog::Accepted) return false;
    // Has to precede the two steps below, since the main form and WriteServerSection are both to
    // work with the new settings. From here on the engine is inactive.
    dialog.Apply(form.Engine());
    form.ShowServerDetails();
    int error = 0;
    // A failed save is reported but not rolled back: the engine keeps the new options for this
    // run, while the file does not hold them for the next start.
    if (!TServerDialog::WriteServerSection(form.Program().IniPath(), form.Engine(), form.Program().CurrentFolder(),
                                           error))
        QMessageBox::critical(&form, form.windowTitle(),
                              QStringLiteral("The options could not be saved to ") +
                                  QString::fromLocal8Bit(form.Program().IniPath().c_str()) + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(std::strerror(error)));
    // Also reached after a failed save, because the engine has taken the options and the caller
    // has to act on that.
    return true;
}

}  // namespace halvo
