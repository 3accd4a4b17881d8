// The archive's scanner access through SANE. SANE runs in the archive's
// scanner helper (archive/scanhelper, sbsanehelper.h), started for each
// call, which starts SANE, does its work and ends it (sane_exit), so a
// changed SANE configuration counts at the next call and a backend that
// hangs cannot hang the archive; the helper ends with the archive however
// the archive ends. The active source is the device chosen in "Select
// Scanner", kept as "Active Source" under the program's key +
// "Scan Settings\"; without one (or when it is gone) SANE's first device.
//
// An acquisition maps the request onto the device's options where it has
// them: "resolution" (the nearest value it offers), "mode" (BW: Lineart,
// else Gray at depth 1, else Gray; GRAY: Gray; COLOR8 and COLOR24: Color),
// the frame as "tl-x", "tl-y", "br-x", "br-y" in millimetres within the
// device's range (no width or height: the whole area), "source" (below),
// and "brightness", "contrast" and "threshold" when not 0, scaled from
// -1000..1000 onto the option's range. Paper, unit, orientation and
// rotation codes have no option.
//
// Pages: with the feeder, frames until the device has no more documents,
// at most the request's pages; else one page. Each page reaches onPage as
// soon as the helper has sent it. Progress goes through the registered
// TsbProgress, one step per page, counting to the one page without the
// feeder and without a count (maximum 0: busy) with it, where the device
// decides; its Poll keeps the window's events going while the helper
// works. Abort (a step or a poll answering false)
// asks the helper to stop and keeps the pages delivered; a helper that has
// not ended 3 s later is ended, and so is a scan that delivers no
// data for the time limit (60 s): both say "The scanner does not answer".
// A helper that dies is reported with the device's name; the page it was
// sending is dropped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sbscanrequest.h"
#include "sbtiff.h"
#include "sbtwain.h"

namespace halvo {

// The progress window's text while the device list is taken.
inline constexpr char kLookingForScanners[] = "Looking for scanners";

// SANE's devices, or why there are none to be had: Error says what
// happened ("The scanner does not answer" when the helper sent nothing
// within the time limit; "The scanner helper <program> cannot be started:
// <reason>"; "The scanner helper <program> stopped unexpectedly"; the
// reader's text for bad bytes) and is empty when SANE answered, with no
// devices when it has none. Aborted when the user pressed Abort.
struct TsbDeviceList {
    std::vector<TsbScanDevice> Devices;
    std::string Error;
    bool Aborted = false;
};
// Takes the list through the helper while the progress window shows
// kLookingForScanners with Abort.
TsbDeviceList ListScanDevices();
// The device a scan opens among those listed: the stored active source
// when listed, else the first; empty Name when there is none.
TsbScanDevice ChooseScanDevice(const std::vector<TsbScanDevice>& devices);
// Keeps the device name as the active source.
void SetActiveScanSource(const std::string& deviceName);
std::string StoredActiveScanSource();


// How an acquisition ended: its pages were handed to onPage; Error is
// SANE's status text for a device error (empty when none); Aborted when the
// user stopped it.
struct TsbAcquireOutcome {
    std::int32_t Pages = 0;
    bool Aborted = false;
    std::string Error;
};
TsbAcquireOutcome AcquireScanPages(const TsbScanRequest& request, const std::function<void(const TsbPage&)>& onPage);

// How long a scan may deliver no data before it ends.
inline constexpr std::int64_t kScanTimeLimitMs = 60000;

// The helper program: the one set, else HalvoScanHelper beside the
// running program (where the install puts it).
std::string ScanHelperProgram();
void SetScanHelperProgram(const std::string& path);
// For tests: the time limit in milliseconds (0: kScanTimeLimitMs), and a
// watch called on the calling thread once a scan's or a device list's
// helper has started (however soon it answers) and again while the job
// waits for it, with the helper's process id, the pages delivered and
// whether a page's frames are arriving.
void SetScanTimeLimit(std::int64_t ms);
using TsbScanWatch = std::function<void(pid_t helper, std::int32_t pages, bool inPage)>;
void SetScanWatch(TsbScanWatch watch);

}  // namespace halvo
