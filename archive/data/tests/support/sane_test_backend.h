// SANE's own test backend as the scanner of the scanning tests.
//
// SANE reads the name of its configuration folder once per process, so the
// process has one folder and every test rewrites its files. The backend is
// also kept loaded for the life of the process: it leaks its reader's buffer
// when a scan is cancelled, and with the library unloaded the leak checker
// could no longer tell that allocation from one of ours. A loaded backend
// keeps the settings it last read, so every test writes all of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halvo::testing {

// Points SANE at the process's configuration folder and writes its files:
// the test backend with one device and `extra` appended to test.conf, or no
// backend at all when `device` is false.
void ConfigureSaneTestBackend(bool device, const std::string& extra);

// SANE's test backend can stall a scan inside its own reader (it cancels
// its reader thread asynchronously, rarely while that thread holds a lock);
// the archive then ends its helper and says "The scanner does not answer".
// True when that message is the last of the recorded prompts after `from`:
// the messages from `from` on are removed and a note is printed, and the
// test scans once more (once only).
bool ScanStalled(std::vector<std::string>& promptLog, std::size_t from);

// The process's SANE configuration folder.
const std::string& SaneTestConfigFolder();

}  // namespace halvo::testing
