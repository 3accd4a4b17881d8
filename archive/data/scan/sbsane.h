// The archive's scanner access through SANE. Every call starts SANE, does
// its work and ends it (sane_exit), so a changed SANE configuration counts
// at the next call. The active source is the device chosen in "Select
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
// at most the request's pages; else one page. Progress goes through the
// registered TsbProgress, one step per page; an abort ends the scan at
// once and keeps the pages delivered.
#pragma once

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

// SANE's devices; empty when it has none or cannot start.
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

}  // namespace halvo
