// The shared skip of every navigator.
#include "orxnavigate.h"

namespace halvo {

// The default clears stop and accepts, so the skip ends on the row it starts from unless a derived
// navigator overrides this.
bool TORXNavigator::IsRowAcceptable(std::int32_t, std::int32_t, bool& stop) {
    stop = false;
    return true;
}

std::int32_t TORXNavigator::ReadAheadCount(std::int32_t, std::int32_t) { return 1; }

bool TORXNavigator::MoveFirst(bool&) { return true; }

bool TORXNavigator::MoveLast(bool&) { return true; }

void TORXNavigator::SkipToAcceptableRow(std::int32_t direction, bool& stop) {
    if (skipping_) return;
    // The destructor resets the flag on every return and on an exception; a flag left set would
    // turn all later skips into no-ops.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(skipping_);

    if (GetRowCount() > 0) {
        bool testStop = false;
        if (direction > 1) {
            const bool oldEof = eof_;
            // With bof_ already set this pass is skipped and the current row is first tested by
            // the forward pass.
            while (!bof_) {
                if (IsRowAcceptable(GetCurrentRowNumber(), kNavigateBackward, testStop)) {
                    eof_ = oldEof;
                    return;
                }
                if (testStop) break;
                MovePrior(stop);
                // Unlike testStop, a stop from the move returns at once, with the row and both
                // flags as the move left them.
                if (stop) return;
            }
            // A leftover true could end the second pass at its first rejected row.
            testStop = false;
            while (!eof_) {
                if (IsRowAcceptable(GetCurrentRowNumber(), kNavigateForward, testStop)) {
                    // The backward pass found nothing acceptable, so this row is the first: going
                    // backward from row 3 with only row 4 acceptable ends on 4 with bof_ set.
                    bof_ = true;
                    eof_ = oldEof;
                    return;
                }
                if (testStop) break;
                MoveNext(stop);
                if (stop) return;
            }
        } else {
            const bool oldBof = bof_;
            while (!eof_) {
                if (IsRowAcceptable(GetCurrentRowNumber(), kNavigateForward, testStop)) {
                    bof_ = oldBof;
                    return;
                }
                if (testStop) break;
                MoveNext(stop);
                if (stop) return;
            }
            testStop = false;
            while (!bof_) {
                if (IsRowAcceptable(GetCurrentRowNumber(), kNavigateBackward, testStop)) {
                    bof_ = oldBof;
                    eof_ = true;
                    return;
                }
                if (testStop) break;
                MovePrior(stop);
                if (stop) return;
            }
        }
    }
    // Reached with no rows, or once both passes have ended without an acceptable row.
    ClearCurrentRow();
    bof_ = true;
    eof_ = true;
}

}  // namespace halvo
