// The process's registered prompts.
#include "sbprompts.h"

#include <iostream>
#include <utility>
#include <vector>

namespace halvo {

namespace {
TsbPrompts* g_prompts = nullptr;
int g_openPrompts = 0;
std::vector<std::string> g_waitingNotes;
}  // namespace

TsbPromptOpen::TsbPromptOpen() { ++g_openPrompts; }

TsbPromptOpen::~TsbPromptOpen() {
    if (--g_openPrompts > 0) return;
    // Each note is taken off the list before it shows: a note's own box
    // is a prompt, and what waits for it comes after it.
    while (g_openPrompts == 0 && !g_waitingNotes.empty()) {
        const std::string text = g_waitingNotes.front();
        g_waitingNotes.erase(g_waitingNotes.begin());
        try {
            sbShowMessage(text);
        } catch (...) {
            // A note that cannot be shown has nobody to tell.
        }
    }
}

bool sbPromptOpen() { return g_openPrompts > 0; }

void sbShowMessageAfterPrompts(const std::string& text) {
    if (g_openPrompts > 0) {
        g_waitingNotes.push_back(text);
        return;
    }
    sbShowMessage(text);
}

void RegisterPrompts(TsbPrompts* prompts) { g_prompts = prompts; }

TsbPrompts* RegisteredPrompts() { return g_prompts; }

void sbShowMessage(const std::string& text) {
    const TsbPromptOpen open;
    if (g_prompts != nullptr)
        g_prompts->ShowMessage(text);
    else
        std::cerr << text << std::endl;
}

bool sbAskYesNo(const std::string& text) {
    const TsbPromptOpen open;
    return g_prompts != nullptr && g_prompts->AskYesNo(text);
}

bool sbShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                        const std::string& sessionName, std::string& overrideUser) {
    overrideUser.clear();
    const TsbPromptOpen open;
    return g_prompts != nullptr && g_prompts->ShowAccessDenied(lines, databaseName, sessionName, overrideUser);
}

void sbShowOverrideBanner(bool on) {
    if (g_prompts != nullptr) g_prompts->ShowOverrideBanner(on);
}

}  // namespace halvo
