// SANE's own test backend as the scanner of the scanning tests.
//
// SANE reads the name of its configuration folder once per process, so the
// process has one folder and every test rewrites its files. The backend is
// also kept loaded for the life of the process: it leaks its reader's buffer
// when a scan is cancelled, and with the library unloaded the leak checker
// could no longer tell that allocation from one of ours. A loaded backend
// keeps the settings it last read, so every test writes all of them.
#pragma once

#include <string>

namespace halvo::testing {

// Points SANE at the process's configuration folder and writes its files:
// the test backend with one device and `extra` appended to test.conf, or no
// backend at all when `device` is false.
void ConfigureSaneTestBackend(bool device, const std::string& extra);

// The process's SANE configuration folder.
const std::string& SaneTestConfigFolder();

}  // namespace halvo::testing
