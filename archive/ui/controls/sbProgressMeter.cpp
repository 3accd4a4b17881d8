// The "Please Wait" progress window.
#include "sbProgressMeter.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>
#include <future>
#include <vector>

#include "qttext.h"

namespace halvo {

namespace {

// The window of the job that runs now.
QPointer<TFormsbProgressMeter>& Meter() {
    static QPointer<TFormsbProgressMeter> meter;
    return meter;
}

// The windows of the jobs the current one runs inside, innermost last:
// each comes back when the job above it closes its own.
std::vector<QPointer<TFormsbProgressMeter>>& OuterMeters() {
    static std::vector<QPointer<TFormsbProgressMeter>> meters;
    return meters;
}

void ProcessEvents() { QCoreApplication::processEvents(); }

class TProgressMeterProgress : public TsbProgress {
public:
    void Show(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
              std::int32_t maximum, QObject* owner, bool abortVisible, bool stayOnTop, std::int32_t height) override {
        ShowProgressMeter(topText, bottomText, abortCaption, maximum, qobject_cast<QWidget*>(owner), abortVisible,
                          stayOnTop, height);
    }
    bool Step() override { return StepProgressMeter(); }
    bool Poll() override { return PollProgressMeter(); }
    void Finish() override { FinishProgressMeter(); }
    void Close() override { CloseProgressMeter(); }
};

}  // namespace

TFormsbProgressMeter::TFormsbProgressMeter(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("FormsbProgressMeter");
    setWindowTitle("Please Wait");
    // While it shows no other window of the program takes a click or a
    // key, and a window manager keeps it above the window it belongs to
    // (a click there does not bury Abort).
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    lblTop = new QLabel(this);
    lblTop->setObjectName("lblTop");
    lblTop->setAlignment(Qt::AlignCenter);
    meterProgress = new QProgressBar(this);
    meterProgress->setObjectName("meterProgress");
    meterProgress->setTextVisible(false);
    QPalette palette = meterProgress->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    meterProgress->setPalette(palette);
    lblBottom = new QLabel(this);
    lblBottom->setObjectName("lblBottom");
    lblBottom->setAlignment(Qt::AlignCenter);
    bvBottom = new QFrame(this);
    bvBottom->setObjectName("bvBottom");
    bvBottom->setFrameShape(QFrame::HLine);
    bvBottom->setFrameShadow(QFrame::Sunken);
    btnAbort = new QPushButton("Abort", this);
    btnAbort->setObjectName("btnAbort");
    layout->addWidget(lblTop);
    layout->addWidget(meterProgress);
    layout->addWidget(lblBottom);
    layout->addWidget(bvBottom);
    layout->addWidget(btnAbort, 0, Qt::AlignHCenter);
    resize(360, 140);
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
}

TFormsbProgressMeter* TFormsbProgressMeter::Instance() { return Meter().data(); }

TsbProgress& TFormsbProgressMeter::Progress() {
    static TProgressMeterProgress progress;
    return progress;
}

void TFormsbProgressMeter::reject() {
    // Esc (and the close that Abort makes) marks the window aborted and
    // hides it while Abort shows; without Abort the window stays.
    if (btnAbort->isHidden()) return;
    aborted_ = true;
    QDialog::reject();
}

void TFormsbProgressMeter::btnAbortClick() {
    ProcessEvents();
    aborted_ = true;
    close();
}

void ShowProgressMeter(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
                       std::int32_t maximum, QWidget* owner, bool abortVisible, bool stayOnTop, std::int32_t height) {
    // Without an owner the window belongs to the active modal window, if
    // any (a window outside it would open beneath it and take no input),
    // else to the active window, whose job it shows.
    if (owner == nullptr) owner = QApplication::activeModalWidget();
    if (owner == nullptr) owner = QApplication::activeWindow();
    // A window that shows belongs to a job still running: a job started
    // inside it gets a window of its own, and the outer one comes back
    // untouched when that closes. A hidden one (its Abort pressed) is the
    // caller's own, shown afresh.
    if (!Meter().isNull() && Meter()->isVisible()) {
        OuterMeters().push_back(Meter());
        Meter() = nullptr;
    }
    if (Meter().isNull()) Meter() = new TFormsbProgressMeter(owner);
    TFormsbProgressMeter& meter = *Meter();
    meter.setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
    if (height != 0) meter.resize(meter.width(), height);
    meter.step_ = 1;
    meter.meterProgress->setMinimum(0);
    meter.meterProgress->setValue(0);
    meter.aborted_ = false;
    meter.counter_ = 1;
    meter.lblTop->setText(TextToQString(topText));
    meter.lblBottom->setText(TextToQString(bottomText));
    if (!abortCaption.empty())
        meter.btnAbort->setText(TextToQString(abortCaption));
    else
        meter.btnAbort->hide();
    if (maximum <= 100) {
        meter.meterProgress->setMaximum(maximum);
    } else {
        meter.step_ = maximum / 100;
        meter.meterProgress->setMaximum(maximum / meter.step_);
    }
    meter.meterProgress->setValue(0);
    meter.btnAbort->setVisible(abortVisible);
    meter.bvBottom->setVisible(abortVisible);
    // Centred on the owner's screen (the primary one without an owner).
    if (QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        meter.move(area.x() + area.width() / 2 - meter.width() / 2, area.y() + area.height() / 2 - meter.height() / 2);
    }
    meter.show();
    // On top with the keyboard: Space, Enter and Esc reach Abort.
    meter.raise();
    meter.activateWindow();
    if (abortVisible && !abortCaption.empty()) {
        meter.btnAbort->setDefault(true);
        meter.btnAbort->setFocus();
    }
    ProcessEvents();
    if (!Meter().isNull()) Meter()->aborted_ = false;
}

bool StepProgressMeter() {
    if (Meter().isNull()) return true;
    TFormsbProgressMeter* meter = Meter();
    if (meter->step_ > 0 && meter->counter_ % meter->step_ == 0) {
        QProgressBar& gauge = *meter->meterProgress;
        const int next = gauge.value() + 1;
        gauge.setValue(next > gauge.maximum() ? gauge.minimum() : next);
    }
    ProcessEvents();
    // The window may have been freed by a handler that ran meanwhile.
    if (Meter().isNull()) return true;
    const bool proceed = !Meter()->aborted_;
    ++Meter()->counter_;
    return proceed;
}

bool PollProgressMeter() {
    if (Meter().isNull()) return true;
    ProcessEvents();
    return Meter().isNull() || !Meter()->aborted_;
}

void FinishProgressMeter() {
    if (Meter().isNull()) return;
    ProcessEvents();
    if (Meter().isNull()) return;
    Meter()->counter_ = Meter()->meterProgress->maximum();
    Meter()->meterProgress->setValue(Meter()->meterProgress->maximum());
}

void CloseProgressMeter() {
    // The window it belonged to gets the keyboard back.
    QPointer<QWidget> owner;
    if (!Meter().isNull() && Meter()->isActiveWindow() && Meter()->parentWidget() != nullptr)
        owner = Meter()->parentWidget()->window();
    delete Meter().data();
    Meter() = nullptr;
    // The job this one ran inside has its window back.
    while (Meter().isNull() && !OuterMeters().empty()) {
        Meter() = OuterMeters().back();
        OuterMeters().pop_back();
    }
    if (!owner.isNull() && owner->isVisible()) owner->activateWindow();
}

bool ProgressJobRunning() {
    if (!Meter().isNull()) return true;
    for (const QPointer<TFormsbProgressMeter>& meter : OuterMeters())
        if (!meter.isNull()) return true;
    return false;
}

bool RunWithProgressMeter(const std::string& topText, QWidget* owner,
                          const std::function<void(const std::atomic<bool>& stop)>& work) {
    std::atomic<bool> stop{false};
    std::future<void> job = std::async(std::launch::async, [&work, &stop] { work(stop); });
    struct Close {
        std::future<void>& job;
        std::atomic<bool>& stop;
        // The window that had the keyboard gets it back (its shortcuts).
        QPointer<QWidget> active = QApplication::activeWindow();
        ~Close() {
            // The thread uses the caller's objects: it ends before they go.
            stop = true;
            if (job.valid()) job.wait();
            CloseProgressMeter();
            if (!active.isNull() && active->isVisible()) active->activateWindow();
        }
    } close{job, stop};
    ShowProgressMeter(topText, "", "Abort", 100, owner);
    bool aborted = false;
    do {
        if (!StepProgressMeter()) aborted = stop = true;
    } while (job.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    job.get();
    return !aborted;
}

}  // namespace halvo
