// The process-wide "Please Wait" progress window and its routines.
//
// `TFormsbProgressMeter`: caption "Please Wait", a dialog border without
// system buttons, centred; the gauge `meterProgress` (navy), the centred
// labels `lblTop` above and `lblBottom` below it, the bevel `bvBottom` and
// the button `btnAbort` "Abort". It is application-modal and belongs
// (transient) to the window whose job it shows: while a job runs no other
// window of the program takes a click or a key, so nothing else starts,
// and a window manager keeps it above its owner, so Abort stays in reach.
// One window per running job (made by ShowProgressMeter, freed by
// CloseProgressMeter); a job started inside another's gets its own, and
// the outer job's comes back when it closes. Its state: the step (every
// how many calls the gauge moves), the counter (calls so far) and the
// aborted flag.
//
// The routines process pending events so that Abort works during a long
// loop. `TFormsbProgressMeter::Progress()` is the TsbProgress through which
// the data layer reaches these routines; the program registers it
// (RegisterProgress). User-interface thread only.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sbprogress.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace halvo {

class TFormsbProgressMeter : public QDialog {
    Q_OBJECT

public:
    explicit TFormsbProgressMeter(QWidget* owner = nullptr);

    // The window of the process, or null.
    static TFormsbProgressMeter* Instance();
    // The TsbProgress that calls the routines below.
    static TsbProgress& Progress();

    QProgressBar* meterProgress = nullptr;
    QLabel* lblTop = nullptr;
    QLabel* lblBottom = nullptr;
    QFrame* bvBottom = nullptr;
    QPushButton* btnAbort = nullptr;

    std::int32_t StepSize() const { return step_; }
    std::int32_t Counter() const { return counter_; }
    bool Aborted() const { return aborted_; }

    // Processes events, marks the window aborted and closes it (the
    // instance stays until CloseProgressMeter).
    void btnAbortClick();
    // Esc: as Abort while the Abort button shows, else nothing.
    void reject() override;

private:
    friend void ShowProgressMeter(const std::string&, const std::string&, const std::string&, std::int32_t,
                                  QWidget*, bool, bool, std::int32_t);
    friend bool StepProgressMeter();
    friend bool PollProgressMeter();
    friend void FinishProgressMeter();

    std::int32_t step_ = 1;
    std::int32_t counter_ = 1;
    bool aborted_ = false;
};

// Makes the window (owned by owner; without one by the active modal
// window, so that it opens above it and takes input, else by the active
// window) unless the current job's exists hidden (its Abort pressed); one
// that shows is another job's and is kept for it. Then resets it: step
// 1, gauge 0, counter 1, the texts, the Abort button's caption (hidden when
// empty), the maximum (up to 100 the gauge's maximum, above it step =
// maximum div 100 and the gauge's maximum = maximum div step), the Abort
// button and bevel as abortVisible says; shows, raises and activates it
// with the keyboard on Abort, and processes events.
void ShowProgressMeter(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
                       std::int32_t maximum, QWidget* owner = nullptr, bool abortVisible = true,
                       bool stayOnTop = false, std::int32_t height = 0);
// True at once without a window. On every step-th call the gauge moves by
// one, back to its minimum after its maximum; then events are processed.
// False once Abort was pressed.
bool StepProgressMeter();
// True at once without a window; else processes events without moving the
// gauge (a job that waits between its steps). False once Abort was pressed.
bool PollProgressMeter();
// Nothing without a window; fills the gauge.
void FinishProgressMeter();
// Frees the window; the job the closing one ran inside (if any) has its
// own window back.
void CloseProgressMeter();
// A job's progress window exists (shown, or hidden by its Abort while the
// job ends): a job runs, and nothing else may start.
bool ProgressJobRunning();

// Runs `work` on a thread of its own while the window shows the text with
// "Abort" and the program's events go on; the calling thread waits for it
// and does nothing else; the gauge steps at once and then every 20 ms until
// `work` ends. `work` polls `stop`, which Abort sets, and ends early then;
// it must not touch widgets, data sets or the session. False when Abort was
// pressed while the window showed (also when `work` ended meanwhile); what `work` throws is thrown here once it ended.
// The window is freed at the end.
bool RunWithProgressMeter(const std::string& topText, QWidget* owner,
                          const std::function<void(const std::atomic<bool>& stop)>& work);

}  // namespace halvo
