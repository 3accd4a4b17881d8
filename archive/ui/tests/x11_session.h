// A private X display with a window manager, for window tests that need
// what only a window manager does (stacking windows on a click, handing
// the keyboard to a window), and input through the X server as a user's.
//
// `TX11Session` starts Xvfb on a display number it picks itself among the
// free ones (-displayfd), then Openbox on it, and waits until Openbox has
// taken the display (it names itself on the root window,
// _NET_SUPPORTING_WM_CHECK); the destructor ends both. Start it before the
// QApplication, with the process's DISPLAY and QT_QPA_PLATFORM=xcb set by
// UseForQt(), and end it after the application.
//
// `TX11Input` is a connection of its own to that display: pointer moves,
// clicks and keys through XTest (the server makes them as if from the
// devices, so the window manager sees them first), and what the window
// manager stacks: its client list bottom to top, the client window under a
// point.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace halvo::testing {

// How long a session waits for Xvfb and Openbox to come up, in
// milliseconds (they come in well under a second on an idle machine).
inline constexpr int kX11Patience = 120000;

class TX11Session {
public:
    TX11Session() {
        if (!StartServer()) return;
        StartWindowManager();
    }
    ~TX11Session() {
        End(wm_);
        End(server_);
    }
    TX11Session(const TX11Session&) = delete;
    TX11Session& operator=(const TX11Session&) = delete;

    // Why the session could not be started (empty: it runs).
    const std::string& Problem() const { return problem_; }
    // ":N".
    const std::string& DisplayName() const { return display_; }
    // The process's Qt windows go to this display.
    void UseForQt() const {
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

private:
    static pid_t Spawn(const std::vector<std::string>& arguments, const std::string& display, int keepFd) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // A test program that dies takes its display along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        // The X programs' chatter stays out of the test's output.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    static void End(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
    bool Fail(const std::string& text) {
        problem_ = text;
        return false;
    }

    bool StartServer() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Fail("no pipe for Xvfb's display number");
        server_ = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x1024x24",
                         "-nolisten", "tcp", "-noreset"},
                        "", pipeFds[1]);
        ::close(pipeFds[1]);
        // Xvfb writes the number once it accepts clients; it closes the
        // pipe (end of file) when it ends without one.
        std::string number;
        pollfd p{pipeFds[0], POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, kX11Patience);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char c = 0;
            const ssize_t n = ::read(pipeFds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        ::close(pipeFds[0]);
        if (number.empty()) {
            End(server_);
            return Fail("Xvfb did not start (is the package xvfb installed? scripts/setup installs it)");
        }
        display_ = ":" + number;
        return true;
    }

    void StartWindowManager() {
        wm_ = Spawn({"openbox", "--sm-disable"}, display_, -1);
        ::Display* display = XOpenDisplay(display_.c_str());
        if (display == nullptr) {
            Fail("the display " + display_ + " does not take clients");
            return;
        }
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        bool ready = false;
        for (int waited = 0; waited < kX11Patience && !ready; waited += 10) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr) {
                ready = items == 1;
                XFree(data);
            }
            if (!ready) {
                int status = 0;
                if (::waitpid(wm_, &status, WNOHANG) == wm_) {
                    wm_ = -1;
                    break;
                }
                // Openbox's start is an outside event this process cannot
                // wait on otherwise: the property is polled.
                ::usleep(10000);
            }
        }
        XCloseDisplay(display);
        if (!ready) Fail("Openbox did not take the display (is the package openbox installed? scripts/setup installs it)");
    }

    std::string problem_;
    std::string display_;
    pid_t server_ = -1;
    pid_t wm_ = -1;
};

class TX11Input {
public:
    explicit TX11Input(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        int event = 0, error = 0, major = 0, minor = 0;
        xtest_ = display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    ~TX11Input() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    TX11Input(const TX11Input&) = delete;
    TX11Input& operator=(const TX11Input&) = delete;

    // The display is open and has XTest.
    bool Usable() const { return xtest_; }

    // A left click at the screen point (the pointer moves there first).
    void Click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    // A key pressed and released (an X keysym: XK_Escape, XK_space,
    // XK_Return).
    void Key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // A key pressed and released while a modifier key is held
    // (XK_Control_L and XK_v: Ctrl+V).
    void Chord(KeySym modifier, KeySym key) {
        const KeyCode held = XKeysymToKeycode(display_, modifier);
        XTestFakeKeyEvent(display_, held, True, CurrentTime);
        Key(key);
        XTestFakeKeyEvent(display_, held, False, CurrentTime);
        XSync(display_, False);
    }

    // The window manager's managed windows, bottom to top
    // (_NET_CLIENT_LIST_STACKING).
    std::vector<Window> Stacking() {
        std::vector<Window> windows;
        const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 4096, False, XA_WINDOW, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            const auto* ids = reinterpret_cast<const Window*>(data);
            windows.assign(ids, ids + items);
            XFree(data);
        }
        return windows;
    }
    // Where the X server has the window's top left corner on the screen.
    bool Origin(Window window, int& x, int& y) {
        Window child = 0;
        return XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child) != 0;
    }
    // Whether the client window lies in the topmost window the X server
    // has at the screen point (the window manager's frame around it):
    // the server's own stacking, the one a click there meets.
    bool OnTopAt(Window client, int x, int y) {
        const Window root = DefaultRootWindow(display_);
        int localX = 0, localY = 0;
        Window top = None;
        if (!XTranslateCoordinates(display_, root, root, x, y, &localX, &localY, &top) || top == None) return false;
        for (Window w = client; w != None && w != root;) {
            if (w == top) return true;
            Window parent = None, treeRoot = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, w, &treeRoot, &parent, &children, &count)) return false;
            if (children != nullptr) XFree(children);
            w = parent;
        }
        return false;
    }
    // The window the X server gives keys to now (a window manager moves
    // it on a click before the program, or the window manager again on
    // the program's request, may move it elsewhere).
    Window FocusWindow() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }
    // Position of the window in the stacking order (-1: not managed).
    int StackPosition(Window window) {
        const std::vector<Window> windows = Stacking();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i] == window) return static_cast<int>(i);
        return -1;
    }

private:
    ::Display* display_;
    bool xtest_ = false;
};

}  // namespace halvo::testing

// Xlib's macros that clash with Qt's and the tests' own names.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef Unsorted
#undef Always
#undef CursorShape
