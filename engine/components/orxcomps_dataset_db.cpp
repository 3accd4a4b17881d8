// The dataset bound to a session and a database by name: database uses,
// registration with the database and opening on a supplied cursor.
#include "orxcomps_database.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace dbfw;

// Binds a dataset to a database through a bit mask of uses. The first use taken looks up the
// session and the database by name, opens the database and registers the dataset with it; giving
// back the last use removes the registration and may close the database. Opening the cursor takes
// one such use and closing it gives that use back. Outside loading, either name can change only
// while the dataset is inactive.
TORXDBDataSet::TORXDBDataSet(Component* owner) : TORXDataSet(owner) {
    if (TORXSession* session = TORXSession::AutoSessionOf(owner); session != nullptr)
        sessionName_ = session->SessionName();
}

TORXDBDataSet::~TORXDBDataSet() {
    SetUpdateObject(nullptr);
    // Runs while the object is still a TORXDBDataSet; from a base destructor, virtual calls would
    // no longer reach this class.
    Destroy();
    // Uses other than the cursor's are given back too; nothing raises.
    try {
        for (std::int32_t use = 0; use < 8; ++use) UseDatabase(use, false);
    } catch (...) {
    }
}

void TORXDBDataSet::SetDatabaseName(const std::string& value) {
    if (Loading()) {
        databaseName_ = value;
        return;
    }
    if (SameTextNoCase(value, databaseName_)) return;
    CheckInactive();
    BeforeBindingChange();
    // A use other than the cursor's can hold the database while the dataset is inactive.
    if (database_ != nullptr) RaiseDatabaseError("Cannot perform this operation on an open database");
    databaseName_ = value;
    DataEvent(dePropertyChange);
}

void TORXDBDataSet::SetSessionName(const std::string& value) {
    if (value == sessionName_) return;
    if (!Loading()) {
        CheckInactive();
        BeforeBindingChange();
    }
    sessionName_ = value;
    if (!Loading()) DataEvent(dePropertyChange);
}

// Returns whether the use was held before the call, so a caller can give back just what it took.
// With uses_ at 5 (uses 0 and 2), releasing use 2 leaves 1 and the database stays bound.
bool TORXDBDataSet::UseDatabase(std::int32_t use, bool acquire) {
    const std::uint32_t bit = 1u << use;
    const bool held = (uses_ & bit) != 0;
    if (acquire && !held) {
        if (uses_ == 0) {
            TORXSession& session = TORXSession::SessionByName(sessionName_);
            TORXDatabase& database = session.OpenDatabase(databaseName_);
            database.RegisterDataSet(*this, *this);
            database_ = &database;
        }
        uses_ |= bit;
    } else if (!acquire && held) {
        uses_ &= ~bit;
        if (uses_ == 0 && database_ != nullptr) {
            TORXDatabase* database = database_;
            // Cleared first, so code called back while unregistering or closing finds this dataset
            // already unbound.
            database_ = nullptr;
            database->UnRegisterClient(*this);
            // A database that closes this dataset finishes its own close.
            if (!closingForDatabase_ && !database->Disconnecting() && database->Session() != nullptr)
                database->Session()->CloseDatabase(*database);
        }
    }
    return held;
}

void TORXDBDataSet::CloseDataSet() {
    closingForDatabase_ = true;
    try {
        if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
        Close();
    } catch (...) {
        closingForDatabase_ = false;
        throw;
    }
    closingForDatabase_ = false;
    // Every use goes with the database.
    for (std::int32_t use = 0; use < 8; ++use) UseDatabase(use, false);
}

void TORXDBDataSet::OpenOnCursor(TORXCursorHolder cursor) {
    if (cursor == nullptr) {
        UseDatabase(kUseCursor, false);
        return;
    }
    supplied_ = std::move(cursor);
    openingOnCursor_ = true;
    try {
        Open();
    } catch (...) {
        openingOnCursor_ = false;
        // Open may fail before OpenCursor takes the cursor, so it is dropped here.
        supplied_.reset();
        throw;
    }
    openingOnCursor_ = false;
}

void TORXDBDataSet::OpenCursor() {
    const bool held = UseDatabase(kUseCursor, true);
    try {
        if (openingOnCursor_)
            OpenCursorFrom(std::move(supplied_));
        else
            TORXDataSet::OpenCursor();
    } catch (...) {
        // A use held before this call belongs to an earlier taker and stays.
        if (!held) UseDatabase(kUseCursor, false);
        throw;
    }
}

void TORXDBDataSet::CloseCursor() {
    // The cursor closes first, since giving back the last use can close its database.
    TORXDataSet::CloseCursor();
    UseDatabase(kUseCursor, false);
}

}  // namespace halvo
