// The process's registered prompts.
#include "sbprompts.h"

#include <iostream>

namespace halvo {

namespace {
TsbPrompts* g_prompts = nullptr;
}  // namespace

void RegisterPrompts(TsbPrompts* prompts) { g_prompts = prompts; }

TsbPrompts* RegisteredPrompts() { return g_prompts; }

void sbShowMessage(const std::string& text) {
    if (g_prompts != nullptr)
        g_prompts->ShowMessage(text);
    else
        std::cerr << text << std::endl;
}

bool sbAskYesNo(const std::string& text) { return g_prompts != nullptr && g_prompts->AskYesNo(text); }

bool sbShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                        const std::string& sessionName, std::string& overrideUser) {
    overrideUser.clear();
    return g_prompts != nullptr && g_prompts->ShowAccessDenied(lines, databaseName, sessionName, overrideUser);
}

void sbShowOverrideBanner(bool on) {
    if (g_prompts != nullptr) g_prompts->ShowOverrideBanner(on);
}

}  // namespace halvo
