// The one-line prompt dialogs: `TformPathEntry` asks for a folder (typed, or
// the folder of a file picked in its file dialog) and creates a missing one
// on request; `TformAskforString` asks for a text that must not be empty.
//
// Both show a prompt label, an edit of at most 65 characters and OK
// (default) and Cancel; the path prompt's edit takes only path characters
// (FilterPathKey) and it has a "&Browse" button. What the edit refuses (a
// key, a paste or a put text the length cuts) shows lblRefused under it
// (TsbRefusalNote: "a folder", "a name"), the form growing to show it.
#pragma once

#include <QDialog>

#include <string>

#include "sbrefusalnote.h"

class QFileDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace halvo {

class TsbEdit;

inline constexpr int kPromptEditLength = 65;
inline constexpr char kCreateDirectoryQuestion[] =
    "This directory does not exist.  Do you want to create this directory?";

// The shared layout: caption "Please enter path", the label, the edit, the
// note and the buttons in a dialog border without system buttons, 441 by
// 125 (taller while the note shows).
class TsbPromptForm : public QDialog {
    Q_OBJECT

public:
    explicit TsbPromptForm(QWidget* owner);

    QLabel* lblInstruct = nullptr;
    TsbEdit* edPath = nullptr;
    TsbRefusalNote* lblRefused = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    // Runs when OK is pressed; closes with OK when the entry is acceptable.
    virtual void btnOKClick() = 0;

    QHBoxLayout* buttons_ = nullptr;
};

class TformPathEntry : public TsbPromptForm {
    Q_OBJECT

public:
    explicit TformPathEntry(QWidget* owner);

    QPushButton* Button3 = nullptr;
    QFileDialog* OpendlgRoot = nullptr;

    // The file dialog's filter: "<text>|<pattern>" becomes "<text>
    // (<pattern>)", any other text is taken as the pattern itself.
    void SetDialogFilter(const std::string& filter);

protected:
    // An existing folder closes with OK; a missing one is created with its
    // parents after the user agrees (a failure shows the file system's
    // error and keeps the dialog open), or the dialog stays open.
    void btnOKClick() override;

private:
    void BrowseClick();
};

class TformAskforString : public TsbPromptForm {
    Q_OBJECT

public:
    explicit TformAskforString(QWidget* owner);

protected:
    // An empty text is refused with "You must enter a name.".
    void btnOKClick() override;
};

inline constexpr char kEnterNameText[] = "You must enter a name.";

// The folder of a file path: up to and including its last "/" or "\"
// (empty without one).
std::string FolderOfFile(const std::string& path);

// The folder entered, or empty when cancelled. The owner may be null (the
// application).
std::string ShowPathEntryForm(QWidget* owner, const std::string& caption, const std::string& prompt,
                              const std::string& fileName, const std::string& startFolder,
                              const std::string& filter);
// The text entered, or empty when cancelled.
std::string ShowAskForString(QWidget* owner, const std::string& caption, const std::string& prompt,
                             const std::string& defaultText);

// Registers the path prompt for the start-up's questions.
void InstallPathEntry();

}  // namespace halvo
