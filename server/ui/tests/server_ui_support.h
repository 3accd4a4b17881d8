// What the window's tests share: a program with its own INI file and data
// folder and its window started on the fixed port (in the test program's
// own network namespace); client sessions as child processes driven over
// standard input; and an answerer of message boxes that checks their text.
#pragma once

#include <sys/types.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_peer.h"
#include "mainform.h"
#include "namespacelab.h"
#include "serverprogram.h"
#include "serverstartup.h"

namespace halvo::testing {

// A generous limit for every wait on a condition (never a checked time).
inline constexpr int kWait = 60000;

// Waits, processing events, until the condition holds; false at the limit.
bool WaitFor(const std::function<bool()>& condition, int ms = kWait);

// A program as hlvsrvr makes it, with --config and --data in a temporary
// folder, and its window.
class TWindowFixture {
public:
    TWindowFixture();
    ~TWindowFixture();
    // Makes the window (and the program when there is none); the layout is
    // read from the INI file now.
    void CreateForm();
    // Starts as the application run does (StartServer without a service).
    void Start();
    // Frees the window and the program (the engine stops, the layout is
    // saved).
    void DestroyForm();

    std::string IniPath() const { return folder.Path() + "/config/hlvsrvr.ini"; }
    std::string DataFolder() const { return folder.Path() + "/data"; }

    TTempFolder folder{"halvo-srvui"};
    std::unique_ptr<TServerProgram> program;
    std::unique_ptr<TMainForm> form;
};

// One client session in a child process (tests/client).
class TClientProcess {
public:
    // `sessions` > 1 opens that many sessions at once (the commands drive
    // the first). `program`: the client program (tests/client).
    explicit TClientProcess(const std::string& name = "Client", const std::string& description = "Test client",
                            int sessions = 1, bool waitConnected = true,
                            const std::string& program = HALVO_SERVER_UI_CLIENT);
    // Waits for the start's answer ("connected <id>"), when the
    // constructor was told not to.
    void WaitConnected();
    ~TClientProcess();
    TClientProcess(const TClientProcess&) = delete;
    TClientProcess& operator=(const TClientProcess&) = delete;

    // The session ID the server gave (0 when it did not connect).
    std::int32_t SessionID() const { return sessionId_; }
    const std::string& Answer() const { return answer_; }
    // Sends a command without waiting for its answer.
    bool Send(const std::string& line);
    // Waits for the next answer line (events processed meanwhile).
    std::string ReadLine();
    // Sends a command and waits for its answer line; true for "ok".
    bool Command(const std::string& line);
    // Waits for the process to end.
    int Wait();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string answer_;
    std::int32_t sessionId_ = 0;
};

// Answers each message box that becomes the active modal window with the
// next answer given, and keeps its text. Boxes beyond the answers given
// are answered with their escape button and noted as unexpected.
class TBoxAnswerer {
public:
    TBoxAnswerer();
    ~TBoxAnswerer();
    // Queues an answer.
    void Answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
    // Runs once on the next modal dialog that is not a message box.
    void OnDialog(std::function<void(QWidget& dialog)> script) { dialogs_.push_back(std::move(script)); }
    // The texts of the boxes seen, in order.
    const std::vector<std::string>& Texts() const { return texts_; }
    std::vector<std::string> TakeTexts();
    std::size_t Pending() const { return answers_.size(); }
    int Unexpected() const { return unexpected_; }

private:
    void Poll();
    QTimer timer_;
    std::deque<QMessageBox::StandardButton> answers_;
    std::deque<std::function<void(QWidget&)>> dialogs_;
    std::vector<std::string> texts_;
    QPointer<QWidget> handled_;
    int unexpected_ = 0;
};

// Clicks a button later, from the event loop (so a modal loop it opens
// does not block the caller).
void ClickLater(QAbstractButton* button);

// The list item texts of a column, in order.
std::vector<std::string> ListColumn(const TMainForm& form, int column);
// The captions of the task links.
std::vector<std::string> LinkCaptions(const TMainForm& form);
// Clicks the task link with the caption (through the mouse, as a user
// does); false when there is none.
bool ClickLink(TMainForm& form, const std::string& caption);
// The information lines and the title of a details panel.
std::vector<std::string> DetailsLines(const TORXDetailsTaskPanel& panel);
std::string Utf8(const QString& text);

}  // namespace halvo::testing
