// The options dialog `TServerDialog`: every setting of the engine
// component on six pages, the user's input checked in a fixed order, then
// applied to the (stopped) engine component and written to section
// "Server" of the INI file, the link secrets (signature, encryption password,
// administrator password; masked) to section "Link", where the server reads
// them. Only "Server Name", "Server Description", "Current Folder" and
// section "Link" are read back at the next program start; the rest takes
// effect at the next "Start Server" of this process. Once the engine's
// configuration file exists, a changed signature or encryption password is
// refused: the files written under them refuse any other.
//
// Edits refuse, as typed, characters that Windows-1252 cannot store.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace halvo {

class TMainForm;
class TORXEngine;

class TServerDialog : public QDialog {
public:
    explicit TServerDialog(QWidget* parent = nullptr);

    // Fills every control from the engine component.
    void Fill(const TORXEngine& engine);
    // Runs the checks in order; the first that fails shows its page,
    // focuses its control and shows its message (an error box with OK).
    // True when all pass.
    bool CheckOptions();
    // Stops the engine and sets its properties from the controls (a
    // refusing setter raises and stops the apply there).
    void Apply(TORXEngine& engine) const;
    // Section "Server" in its order, the "Link" keys, then the file saved
    // afresh (other sections kept); false with errno-style `error` when it was not saved.
    static bool WriteServerSection(const std::string& iniPath, const TORXEngine& engine,
                                   const std::string& currentFolder, int& error);

    void accept() override;

    QPushButton* OKButton;
    QPushButton* CancelButton;
    QTabWidget* OptionsPageControl;
    // "Server"
    QLineEdit* NameEdit;
    QPlainTextEdit* DescriptionMemo;
    QCheckBox* RunJobsCheckBox;
    QLineEdit* JobCategoryEdit;
    // "Connections"
    QLineEdit* ThreadCacheSizeEdit;
    QLineEdit* IPAddressEdit;
    QLineEdit* PortEdit;
    QCheckBox* EncryptedOnlyCheckBox;
    QPlainTextEdit* AuthorizedAddressesMemo;
    QPlainTextEdit* BlockedAddressesMemo;
    // "Sessions"
    QLineEdit* TimeoutEdit;
    QLineEdit* DeadSessionIntervalEdit;
    QLineEdit* DeadSessionExpirationEdit;
    QLineEdit* MaxDeadSessionsEdit;
    // "Configuration"
    QCheckBox* LargeFileSupportCheckBox;
    QLineEdit* MaxLogFileSizeEdit;
    QCheckBox* LogInformationCheckBox;
    QCheckBox* LogWarningCheckBox;
    QCheckBox* LogErrorCheckBox;
    QRadioButton* OnDiskRadioButton;
    QRadioButton* InMemoryRadioButton;
    QLineEdit* ConfigPathEdit;
    QPushButton* SelectPathButton;
    // "Database"
    QLineEdit* TempTablesPathEdit;
    QPushButton* SelectTempPathButton;
    QCheckBox* StandardNullBehaviorCheckBox;
    // "Customizations"
    QLineEdit* TableExtensionsEdit;
    QLineEdit* IndexExtensionsEdit;
    QLineEdit* BlobExtensionsEdit;
    QLineEdit* LockExtensionsEdit;
    QLineEdit* ConfigExtensionEdit;
    QLineEdit* LogExtensionEdit;
    QLineEdit* CatalogExtensionsEdit;
    QLineEdit* BackupExtensionsEdit;
    QLineEdit* UpdateExtensionsEdit;
    QLineEdit* PublishExtensionsEdit;
    QLineEdit* SignatureEdit;
    QLineEdit* EncryptionPasswordEdit;
    QLineEdit* AdministratorPasswordEdit;
    QLineEdit* CatalogNameEdit;
    QLineEdit* ConfigNameEdit;

private:
    void LocationChanged();
    void SelectFolder(QLineEdit* edit);
    bool Fail(QWidget* control, const QString& message);

    QString filledSignature_;
    QString filledEncryptionPassword_;
    bool configurationExists_ = false;
};

// "Edit Server Options": the dialog filled from the window's engine, shown
// modally; on OK applied and written to the INI file. True after OK.
bool EditServerOptions(TMainForm& form);

}  // namespace halvo
