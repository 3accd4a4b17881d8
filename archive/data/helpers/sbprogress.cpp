// The process's registered progress.
#include "sbprogress.h"

namespace halvo {

namespace {
// Not owned: whoever registered the object must register null before destroying it, or the next
// call here uses a dead pointer.
TsbProgress* g_progress = nullptr;
}  // namespace

// The former progress gets no Finish or Close here; later calls reach only the new one.
void RegisterProgress(TsbProgress* progress) { g_progress = progress; }

TsbProgress* RegisteredProgress() { return g_progress; }

void ShowProgress(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
                  std::int32_t maximum, QObject* owner, bool abortVisible, bool stayOnTop, std::int32_t height) {
    if (g_progress != nullptr)
        g_progress->Show(topText, bottomText, abortCaption, maximum, owner, abortVisible, stayOnTop, height);
}

// With nothing registered, true lets a job that stops on false run on.
bool StepProgress() { return g_progress == nullptr || g_progress->Step(); }

bool PollProgress() { return g_progress == nullptr || g_progress->Poll(); }

void FinishProgress() {
    if (g_progress != nullptr) g_progress->Finish();
}

void CloseProgress() {
    if (g_progress != nullptr) g_progress->Close();
}

}  // namespace halvo
