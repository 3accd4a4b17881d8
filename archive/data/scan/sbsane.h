// The archive's scanner access through SANE. SANE runs in the archive's
// scanner helper (sbsanehelper.h), started for each call, which starts
// SANE, does its work and ends it (sane_exit), so a changed SANE
// configuration counts at the next call and a backend that hangs cannot
// hang the archive. The active source is the device chosen in "Select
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
// TsbProgress, one step per page, and its Poll keeps the window's events
// going while the helper works. Abort (a step or a poll answering false)
// asks the helper to stop and keeps the pages delivered; a helper that has
// not ended 5 s later is ended, and so is a scan that delivers no
// data for the time limit (60 s): both say "The scanner does not answer".
// A helper that dies is reported with the device's name; the page it was
// sending is dropped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sbtiff.h"
#include "sbtwain.h"

namespace halvo {

struct TsbScanDevice {
    std::string Name, Vendor, Model, Type;
};

// SANE's devices; empty when it has none, or SANE or the helper cannot
// start, or the helper gives no answer within the time limit. The window
// repaints meanwhile but takes no input.
std::vector<TsbScanDevice> ListScanDevices();
// The device a scan opens: the stored active source when SANE lists it,
// else SANE's first; empty Name when there is none.
TsbScanDevice ActiveScanDevice();
// Keeps the device name as the active source.
void SetActiveScanSource(const std::string& deviceName);
std::string StoredActiveScanSource();

// The "source" value for the feeder and duplex switches from the device's
// list: with the feeder the first holding "ADF" or "Feeder" and neither
// "Duplex" nor "Back", or with duplex one holding "Duplex" (useDuplexOption
// when there is none: the device's Boolean "duplex" is to be set); without
// the feeder "Flatbed" when offered. Empty: leave the source alone.
struct TsbSourceChoice {
    std::string Source;
    bool UseDuplexOption = false;
};
TsbSourceChoice ChooseScanSource(const std::vector<std::string>& sources, bool feeder, bool duplex);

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
// running program.
std::string ScanHelperProgram();
void SetScanHelperProgram(const std::string& path);
// For tests: the time limit in milliseconds (0: kScanTimeLimitMs), and a
// watch called on the calling thread while a scan waits for its helper,
// with the helper's process id, the pages delivered and whether a page's
// frames are arriving.
void SetScanTimeLimit(std::int64_t ms);
using TsbScanWatch = std::function<void(pid_t helper, std::int32_t pages, bool inPage)>;
void SetScanWatch(TsbScanWatch watch);

}  // namespace halvo
