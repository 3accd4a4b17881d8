// What the window's tests share; see server_ui_support.h.
#include "server_ui_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "orxutilcomps.h"

// Runs the window, its event loop and the client processes' pipes from one test thread. The
// waiting functions therefore poll with short pauses and process Qt events in between; a plain
// blocking wait would freeze the window that the client may be waiting for. A command goes out as
// a line through Send(), and ReadLine() gathers the child's output until a line is complete.
// Message boxes are answered from a timer, which also fires inside the modal loop that a box runs.
extern char** environ;

namespace halvo::testing {

// The condition is tested before the clock, so one that already holds returns true without
// processing events, even with a limit of 0.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
    return true;
}

TWindowFixture::TWindowFixture() {}

TWindowFixture::~TWindowFixture() { DestroyForm(); }

void TWindowFixture::CreateForm() {
    // An existing program is kept, so a test can make a new window on the same one.
    if (!program) {
        TServerCommandLine commandLine;
        commandLine.ConfigFile = IniPath();
        commandLine.DataFolder = DataFolder();
        program = std::make_unique<TServerProgram>(commandLine, folder.Path() + "/hlvsrvr");
    }
    form = std::make_unique<TMainForm>(*program);
}

void TWindowFixture::Start() {
    if (!form) CreateForm();
    form->StartApplication();
}

// The window goes first because it was built on a reference to the program. Calling this again
// does no harm, and the destructor relies on that.
void TWindowFixture::DestroyForm() {
    form.reset();
    program.reset();
}

// ---------------------------------------------------------------- clients

TClientProcess::TClientProcess(const std::string& name, const std::string& description, int sessions,
                               bool waitConnected, const std::string& program) {
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of every program started later. A second client
    // holding a copy of this pipe's write end would hide the end of input from the first. The
    // copies dup2 makes on 0 and 1 lack the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // Built before the fork, so the child has nothing to allocate before execve.
    const std::string count = std::to_string(sessions);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const char* args[] = {program.c_str(), name.c_str(), description.c_str(), count.c_str(), nullptr};
        ::execve(program.c_str(), const_cast<char* const*>(args), environ);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the fork's result is checked, so the destructor closes them even when no child
    // was made.
    in_ = in[1];
    out_ = out[0];
    if (pid_ < 0) return;
    if (waitConnected) WaitConnected();
}

void TClientProcess::WaitConnected() {
    answer_ = ReadLine();
    // 10 is the length of "connected ", so "connected 42" gives 42. With another answer the ID
    // stays 0 and answer_ keeps the text.
    if (answer_.rfind("connected ", 0) == 0) sessionId_ = std::atoi(answer_.c_str() + 10);
}

TClientProcess::~TClientProcess() {
    // Wait() sets pid_ to -1 once it has collected the child, so no signal goes to a process
    // number the system may have reused.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

std::string TClientProcess::ReadLine() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (true) {
        const std::size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            // Bytes after the line break stay for the next call: "ok\nconn" returns "ok" and keeps
            // "conn".
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (std::chrono::steady_clock::now() > end) return "error no answer";
        pollfd p{out_, POLLIN, 0};
        // The window's queue drains while the client waits for the server.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // A timeout or an interrupted poll goes round again, where the limit is checked.
        if (::poll(&p, 1, 5) <= 0) continue;
        char bytes[512];
        const ssize_t n = ::read(out_, bytes, sizeof bytes);
        // The child closed its output or reading failed; an exec that failed ends here too.
        if (n <= 0) return "error ended";
        buffer_.append(bytes, static_cast<std::size_t>(n));
    }
}

bool TClientProcess::Send(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool TClientProcess::Command(const std::string& line) {
    if (!Send(line)) return false;
    answer_ = ReadLine();
    return answer_ == "ok";
}

// Gives the exit code, or -1 without a child, at the limit or after death by a signal. At the
// limit pid_ is kept, so the destructor still kills the child.
int TClientProcess::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) return -1;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- boxes

TBoxAnswerer::TBoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

TBoxAnswerer::~TBoxAnswerer() { timer_.stop(); }

std::vector<std::string> TBoxAnswerer::TakeTexts() {
    std::vector<std::string> texts;
    texts.swap(texts_);
    return texts;
}

void TBoxAnswerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // handled_ prevents a second answer while the click on the same box is still queued. As a
    // QPointer it becomes null when the box is destroyed, so a new box at the same address is not
    // mistaken for it.
    if (modal == nullptr || modal == handled_.data() || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        handled_ = box;
        texts_.push_back(Utf8(box->text()));
        QAbstractButton* button = nullptr;
        if (!answers_.empty()) {
            // button() gives null when the box lacks the requested button. The answer is used up
            // all the same, and the box counts as unexpected.
            button = box->button(answers_.front());
            answers_.pop_front();
        }
        if (button == nullptr) {
            ++unexpected_;
            button = box->escapeButton() != nullptr ? box->escapeButton() : box->buttons().value(0);
        }
        ClickLater(button);
        return;
    }
    // Without a script the dialog is not marked as handled, so one queued later still reaches it
    // on a following tick.
    if (!dialogs_.empty()) {
        handled_ = modal;
        auto script = std::move(dialogs_.front());
        dialogs_.pop_front();
        // The script may click buttons that open boxes: it runs from the loop.
        QTimer::singleShot(0, modal, [script = std::move(script), modal] { script(*modal); });
    }
}

// The button is also the timer's context object, so the click is dropped if the button is
// destroyed first.
void ClickLater(QAbstractButton* button) {
    QTimer::singleShot(0, button, [button] { button->click(); });
}

// ---------------------------------------------------------------- reading the window

std::string Utf8(const QString& text) { return text.toStdString(); }

std::vector<std::string> ListColumn(const TMainForm& form, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < form.SessionsListView->topLevelItemCount(); ++i)
        texts.push_back(Utf8(form.SessionsListView->topLevelItem(i)->text(column)));
    return texts;
}

std::vector<std::string> LinkCaptions(const TMainForm& form) {
    std::vector<std::string> captions;
    TORXTaskLinkItems& items = form.ServerTaskPanel->Items();
    for (int i = 0; i < items.Count(); ++i) captions.push_back(Utf8(items[i].Caption()));
    return captions;
}

bool ClickLink(TMainForm& form, const std::string& caption) {
    TORXTaskLinksTaskPanel* panel = form.ServerTaskPanel;
    for (int i = 0; i < panel->Items().Count(); ++i) {
        if (Utf8(panel->Items()[i].Caption()) != caption) continue;
        const QPoint at = panel->RowRect(i).center();
        QTest::mouseMove(panel, at);
        // Sent straight to the panel, so the link is hot before the press whatever becomes of the
        // simulated move above.
        QMouseEvent move(QEvent::MouseMove, at, panel->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, at);
        return true;
    }
    return false;
}

std::vector<std::string> DetailsLines(const TORXDetailsTaskPanel& panel) {
    std::vector<std::string> lines;
    for (const QString& line : panel.Information()) lines.push_back(Utf8(line));
    return lines;
}

}  // namespace halvo::testing
