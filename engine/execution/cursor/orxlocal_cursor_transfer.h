// The cursor's state for the length of a bulk transfer of rows (text files,
// cursor streams).
#pragma once

#include "orxlocal_cursor.h"
#include "orxtablemgr.h"

namespace halvo {

// The cursor's state for the length of a transfer: its steps log nothing
// (the transfer logs its own failure once) and, once the transfer takes
// the table's Read lock (HoldTableReadLock), keep it. The stored table's
// files are checked for other sessions' changes once for the whole
// transfer, as for one statement execution: an import holds the table's
// Transaction lock and an export its Read lock, so no other session
// changes the table meanwhile, and a check per row would read the file
// headers for every row.
class TTransferScope {
public:
    TTransferScope(TORXLocalCursor& cursor, TORXTableManager* stored) : cursor_(cursor), stored_(stored) {
        cursor_.SetQuietFailures(true);
        if (stored_ != nullptr) stored_->PinChangeCheck();
    }
    ~TTransferScope() {
        cursor_.HoldReadLock(false);
        try {
            if (stored_ != nullptr) stored_->UnpinChangeCheck();
            cursor_.ReleaseReadLock();
        } catch (...) {
            // The lock goes with the session; the transfer's outcome stands.
        }
        cursor_.SetQuietFailures(false);
    }
    TTransferScope(const TTransferScope&) = delete;
    TTransferScope& operator=(const TTransferScope&) = delete;

private:
    TORXLocalCursor& cursor_;
    TORXTableManager* stored_;
};

}  // namespace halvo
