// The prompt interface of the archive's data layer. What the data layer
// shows the user (messages, Yes/No questions, the Access Denied notice with
// its override login, and the main window's override banner) goes through
// the one `TsbPrompts` registered for the process: the archive program
// registers its dialogs and main window, tests a recorder.
//
// With nothing registered a message goes to standard error, a question
// answers No, Access Denied answers "no override" and the banner does
// nothing.
//
// A note that must not open on top of a question the user has not yet
// answered (sbShowMessageAfterPrompts) waits while any prompt is open: a
// message, question or notice of these calls, or any other box that marks
// itself open with TsbPromptOpen (the program's error box does); it shows
// once the last of them has been answered. User-interface thread only.
#pragma once

#include <array>
#include <string>

namespace halvo {

class TsbPrompts {
public:
    virtual ~TsbPrompts() = default;
    // An information message with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The Access Denied notice with its four lines; the database and
    // session names are those the override login is checked on. True when
    // another user lifted the denial by logging in; overrideUser is then
    // that user's name (left empty otherwise).
    virtual bool ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                                  const std::string& sessionName, std::string& overrideUser) = 0;
    // The main window's override banner: on after an accepted override, off
    // when the override ends.
    virtual void ShowOverrideBanner(bool on) = 0;
};

// Registers the process's prompts (null: none); the caller keeps them
// alive while registered.
void RegisterPrompts(TsbPrompts* prompts);
TsbPrompts* RegisteredPrompts();

// The registered prompts' calls, or the behaviour without them.
void sbShowMessage(const std::string& text);
bool sbAskYesNo(const std::string& text);
bool sbShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                        const std::string& sessionName, std::string& overrideUser);
void sbShowOverrideBanner(bool on);

// Shows the message at once when no prompt is open, else as soon as the
// last open one has been answered (notes asked for meanwhile show in
// their order, each once).
void sbShowMessageAfterPrompts(const std::string& text);
// Whether a prompt waits for the user's answer.
bool sbPromptOpen();

// Marks a prompt open for its lifetime (nested ones count); the notes
// that waited show when the outermost one ends.
class TsbPromptOpen {
public:
    TsbPromptOpen();
    ~TsbPromptOpen();
    TsbPromptOpen(const TsbPromptOpen&) = delete;
    TsbPromptOpen& operator=(const TsbPromptOpen&) = delete;
};

}  // namespace halvo
