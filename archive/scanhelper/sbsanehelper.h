// The scanner helper: the program HalvoScanHelper (helper/), which the
// archive starts for each scan and for each list of devices, so that SANE
// and its backends run outside the archive. A backend that stalls, spins or
// hangs (in a read, a cancel or at its exit) then stalls the helper only;
// the archive ends it (sbsane.h).
//
// The helper owns SANE from sane_init to sane_exit. "devices" lists SANE's
// devices; "scan" opens the device named (SANE's first when it is gone or
// none is named), sets its options from the request and sends its pages,
// messages as sbscanpipe.h writes them, to its standard output. Between two
// reads it looks whether its standard input was closed (the archive's
// Abort: it cancels the scan) and whether data came within the time limit
// (else it ends with NoAnswer). A read that gives no bytes waits for the
// device: on the backend's select descriptor where it has one, else for a
// short while.
//
// The helper ends with the archive: the archive names its process id in
// the variable kScanHelperParent, and the helper asks the kernel to kill it
// when its parent ends; a helper whose parent is already another ends at
// once (exit code 3).
//
// For tests only: with HALVO_SCAN_ZERO_READS naming a file, every read
// answers "good, no bytes" (a backend that delivers nothing), and the helper
// writes the number of reads it made so far into that file after each read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sbscanrequest.h"

namespace halvo {

// The helper program's work; its exit code (2: arguments it does not know,
// 3: its parent is gone).
int RunScanHelper(const std::vector<std::string>& arguments);

}  // namespace halvo
