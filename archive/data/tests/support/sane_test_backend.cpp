#include "sane_test_backend.h"

#include <cstdlib>
#include <fstream>

#include "archive_peer.h"
#include "sbsane.h"

namespace halvo::testing {

const std::string& SaneTestConfigFolder() {
    static const TTempFolder folder{"halvo-sane"};
    return folder.Path();
}

void ConfigureSaneTestBackend(bool device, const std::string& extra) {
    const std::string& folder = SaneTestConfigFolder();
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    // SANE's dll loader looks for backends on LD_LIBRARY_PATH before its own
    // folder; the process's dynamic linker read the variable at start, so
    // only SANE and the processes started later see the change.
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string backends = HALVO_SANE_BACKEND_DIR;
    const std::string current = path != nullptr ? path : "";
    if (current.rfind(backends + ":", 0) != 0 && current != backends)
        ::setenv("LD_LIBRARY_PATH", (current.empty() ? backends : backends + ":" + current).c_str(), 1);
    // The scans and device lists run in the helper built beside the tests.
    SetScanHelperProgram(HALVO_SCAN_HELPER);
    std::ofstream(folder + "/dll.conf") << (device ? "halvotest\n" : "");
    std::ofstream(folder + "/halvotest.conf") << extra;
}

TScanSettingsScope::~TScanSettingsScope() {
    SetScanTimeLimit(0);
    SetScanWatch(nullptr);
    SetScanHelperProgram(HALVO_SCAN_HELPER);
}

}  // namespace halvo::testing
