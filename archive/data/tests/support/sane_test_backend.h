// The tests' own SANE backend "halvotest" (tests/sanebackend) as the
// scanner of the scanning tests, loaded through SANE's dll loader. It makes
// every frame in the caller's thread, so nothing of its own can stall a
// scan: a scan test that meets "The scanner does not answer" fails unless
// the test asked for it.
#pragma once

#include <string>

namespace halvo::testing {

// Points SANE at the process's configuration folder (SANE_CONFIG_DIR) and
// the backend's folder (first on LD_LIBRARY_PATH), the archive at the
// scanner helper built beside the tests, and writes the files: dll.conf
// naming the backend, and halvotest.conf with `extra` (its settings, see
// the backend's source), or no backend at all when `device` is false.
void ConfigureSaneTestBackend(bool device, const std::string& extra);

// Puts the scanner access's test settings back when the scope ends: the
// time limit, no watch, the helper built beside the tests.
class TScanSettingsScope {
public:
    TScanSettingsScope() = default;
    ~TScanSettingsScope();
    TScanSettingsScope(const TScanSettingsScope&) = delete;
    TScanSettingsScope& operator=(const TScanSettingsScope&) = delete;
};

// The process's SANE configuration folder.
const std::string& SaneTestConfigFolder();

}  // namespace halvo::testing
