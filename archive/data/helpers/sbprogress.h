// The progress interface of the archive's data layer. Long jobs of the data
// layer (data-set creation, export) show progress only through the one
// `TsbProgress` registered for the process: the archive program registers
// its "Please Wait" window (archive/ui, sbProgressMeter.h), tests a
// recorder. With nothing registered nothing is shown and a step answers
// true.
//
// The calls mean what the progress window's routines mean: Show resets the
// counter and shows the texts and the maximum; Step counts one unit of work
// and answers false once the user asked to abort; Poll lets the window's
// events run while a job waits, without counting, and answers as Step
// does (without a window of its own: true); Finish fills the gauge;
// Close takes the window away. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

class QObject;

namespace halvo {

class TsbProgress {
public:
    virtual ~TsbProgress() = default;
    // owner: the window the progress window belongs to (null: none);
    // height 0 keeps the window's own height.
    virtual void Show(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
                      std::int32_t maximum, QObject* owner, bool abortVisible, bool stayOnTop,
                      std::int32_t height) = 0;
    virtual bool Step() = 0;
    virtual bool Poll() { return true; }
    virtual void Finish() = 0;
    virtual void Close() = 0;
};

// Registers the process's progress (null: none); the caller keeps it alive
// while registered.
void RegisterProgress(TsbProgress* progress);
TsbProgress* RegisteredProgress();

// The registered progress's calls; nothing (Step, Poll: true) without one.
void ShowProgress(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
                  std::int32_t maximum, QObject* owner = nullptr, bool abortVisible = true, bool stayOnTop = false,
                  std::int32_t height = 0);
bool StepProgress();
bool PollProgress();
void FinishProgress();
void CloseProgress();

}  // namespace halvo
