#include "sane_test_backend.h"

#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "archive_peer.h"
#include "sbsane.h"

// The leak checker's suppressions for this program: allocations made inside
// SANE's test backend, which frees its reader's buffer only when the reader
// runs to its end.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsane-test.so\n";
}

namespace halvo::testing {

namespace {

// Opens the test backend once more, never to be unloaded, so SANE's own
// open and close of it leave it mapped.
void KeepBackendLoaded() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&sane_init), &info) == 0 || info.dli_fname == nullptr) return;
    const std::filesystem::path backend =
        std::filesystem::path(info.dli_fname).parent_path() / "sane" / "libsane-test.so.1";
    if (std::filesystem::exists(backend)) ::dlopen(backend.c_str(), RTLD_NOW | RTLD_NODELETE);
}

}  // namespace

const std::string& SaneTestConfigFolder() {
    static const TTempFolder folder{"halvo-sane"};
    static const bool loaded = (KeepBackendLoaded(), true);
    (void)loaded;
    return folder.Path();
}

void ConfigureSaneTestBackend(bool device, const std::string& extra) {
    const std::string& folder = SaneTestConfigFolder();
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    // The scans and device lists run in the helper built beside the tests.
    SetScanHelperProgram(HALVO_SCAN_HELPER);
    std::ofstream(folder + "/dll.conf") << (device ? "test\n" : "");
    // Every setting the backend reads, at its default unless a test changes
    // it: a backend that stays loaded keeps what the last file set.
    std::ofstream(folder + "/test.conf") << "number_of_devices 1\nmode Gray\ndepth 8\nhand-scanner false\n"
                                            "three-pass false\nthree-pass-order RGB\nresolution_min 1.0\n"
                                            "resolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
                                            "test-picture \"Solid black\"\ninvert-endianess false\n"
                                            "read-limit false\nread-limit-size 1\nread-delay false\n"
                                            "read-delay-duration 1000\nread-status-code \"Default\"\n"
                                            "fuzzy-parameters false\nppl-loss 0\nnon-blocking false\n"
                                            "select-fd false\nenable-test-options false\ngeometry_min 0.0\n"
                                            "geometry_max 400\ngeometry_quant 0\ntl_x 0.0\ntl_y 0.0\n"
                                            "br_x 80.0\nbr_y 100.0\n"
                                         << extra;
}

bool ScanStalled(std::vector<std::string>& promptLog, std::size_t from) {
    if (promptLog.size() <= from || promptLog.back() != "message The scanner does not answer") return false;
    std::cout << "[   NOTE   ] SANE's test backend stalled the scan; scanning once more" << std::endl;
    promptLog.resize(from);
    return true;
}

}  // namespace halvo::testing
