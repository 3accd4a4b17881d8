// The session base: hooks, progress and the store copy loops.
#include "orxsessionmgr.h"

#include "orxdbmgr.h"

#include "orxcommon_stream.h"
#include "orxstoremgr.h"
#include "orxstring_collate.h"

namespace halvo {

// The destructor swallows every exception because one that left it would end the program:
// destructors are noexcept by default. CloseStore takes store_ by reference and nulls it before
// closing, and a null store is skipped.
TORXStoreUse::~TORXStoreUse() {
    try {
        if (store_ != nullptr) session_.CloseStore(store_);
    } catch (...) {
        // A failed close must not hide the work's own outcome; the store
        // logs its close errors itself.
    }
}

namespace {

// Multiplies before dividing so that the integer division keeps the percentage: 65536 of 150000
// gives 6553600 / 150000 = 43, rounded down. The product needs 64 bits, as a 32-bit one would
// overflow beyond about 21 MB. A total of zero or less counts as finished, which also avoids
// dividing by zero.
std::int32_t PercentOf(std::int64_t done, std::int64_t total) {
    return total <= 0 ? 100 : static_cast<std::int32_t>(done * 100 / total);
}

// Restores the suspended hooks when a scope ends, also by an exception.
class EventsRestorer {
public:
    // The constructor does not suspend anything; SuspendEvents must already have run, or the
    // destructor would replace the live hooks with an empty set.
    explicit EventsRestorer(TORXSessionManager& session) : session_(session) {}
    ~EventsRestorer() { session_.RestoreEvents(); }

private:
    TORXSessionManager& session_;
};

const char* const kStoreTypeName = "store";

// The detail ends up in the parentheses, so store "Main" with the detail "Error reading from the
// file a.txt" gives "Error with the store Main (Error reading from the file a.txt)".
std::string StoreErrorText(const std::string& storeName, const std::string& detail) {
    return FormatEngineMessage("Error with the %s %s (%s)", {kStoreTypeName, storeName, detail});
}

}  // namespace

std::string FileCopyStartText(const std::string& fileName, const std::string& storeTypeName,
                              const std::string& storeName) {
    return FormatEngineMessage("%s the file %s in the %s %s...",
                               {"Copying", fileName, storeTypeName, storeName});
}

// The verb is an argument here as in the two sibling texts, but its place differs: first in the
// start and failure texts, last in this one. The argument list must follow the order of the
// placeholders.
std::string FileCopyDoneText(const std::string& fileName, const std::string& storeTypeName,
                             const std::string& storeName) {
    return FormatEngineMessage("The file %s in the %s %s was %s successfully",
                               {fileName, storeTypeName, storeName, "copied"});
}

std::string FileCopyFailedText(const std::string& fileName, const std::string& storeTypeName,
                               const std::string& storeName) {
    return FormatEngineMessage("The %s of the file %s in the %s %s did not complete",
                               {"copy", fileName, storeTypeName, storeName});
}

// -------------------------------------------------------- TORXSessionProgress

std::int32_t TORXSessionProgress::GetTickCount() {
    return session_.GetTickCount();
}

std::int32_t TORXSessionProgress::GetElapsedTicks(std::int32_t from, std::int32_t to) {
    return session_.GetElapsedTicks(from, to);
}

// Passes on the percentage that UpdateProgress or ForceProgress stored in Info() beforehand; false
// means that the owner's hook asked to stop.
bool TORXSessionProgress::Report() {
    return session_.DoProgress(Info().PercentDone);
}

void TORXSessionProgress::DoStatusMessage(const std::string& text) {
    session_.DoStatusMessage(text);
}

void TORXSessionProgress::DoLogMessage(const std::string& text) {
    session_.DoLogMessage(text);
}

// --------------------------------------------------------- TORXSessionManager

TORXSessionManager::TORXSessionManager()
    : databases_(std::make_unique<TORXHandleObjects>(MaxSessionDatabases, false)),
      stores_(std::make_unique<TORXHandleObjects>(MaxSessionStores, false)),
      cursors_(std::make_unique<TORXHandleObjects>(MaxSessionCursors, false)),
      statements_(std::make_unique<TORXHandleObjects>(MaxSessionStatements, false)),
      procedures_(std::make_unique<TORXHandleObjects>(MaxSessionProcedures, false)),
      scripts_(std::make_unique<TORXHandleObjects>(MaxSessionScripts, false)),
      progress_(std::make_unique<TORXSessionProgress>(*this)) {}

// Members are destroyed in reverse order of declaration, so without this explicit FreeAll the
// database table would be the last of the six to go, after the cursor, statement, procedure and
// script tables its managers still need.
TORXSessionManager::~TORXSessionManager() {
    // A database manager frees the objects made in it and removes them from
    // the session's tables: it must go while those tables still stand.
    databases_->FreeAll();
}

// The caller's variable is cleared before Close runs, so it is null even when Close raises, and a
// second call with it does nothing.
void TORXSessionManager::CloseDatabase(TORXDatabaseManager*& database) {
    TORXDatabaseManager* held = database;
    database = nullptr;
    if (held != nullptr) held->Close(false);
}

// There is room for one saved set only, so suspensions must not nest: a second one before
// RestoreEvents would overwrite the saved hooks with empty ones.
void TORXSessionManager::SuspendEvents() {
    savedEvents_ = std::move(events_);
    // A moved-from std::function has an unspecified value, so the hooks are emptied explicitly;
    // the tests before each hook call rely on that.
    events_ = TORXSessionEvents{};
}

// Replaces the whole current set, so hooks assigned through Events() during the suspension are
// dropped.
void TORXSessionManager::RestoreEvents() {
    events_ = std::move(savedEvents_);
    savedEvents_ = TORXSessionEvents{};
}

// Without a hook the result is false and the name, password and proceed flag stay as the caller
// passed them.
bool TORXSessionManager::DoLogin(std::string& userName, std::string& password, bool& proceed) {
    bool handled = false;
    if (events_.OnLogin) events_.OnLogin(*this, userName, password, proceed, handled);
    return handled;
}

bool TORXSessionManager::DoProgress(std::int32_t percentDone) {
    // Starts as true so that a session without a progress hook, or a hook that leaves the flag
    // alone, lets the operation go on.
    bool proceed = true;
    if (events_.OnProgress) events_.OnProgress(*this, percentDone, proceed);
    return proceed;
}

void TORXSessionManager::DoStatusMessage(const std::string& text) {
    if (events_.OnStatusMessage) events_.OnStatusMessage(*this, text);
}

void TORXSessionManager::DoLogMessage(const std::string& text) {
    if (events_.OnLogMessage) events_.OnLogMessage(*this, text);
}

void TORXSessionManager::RaiseStoreError(const std::string& storeName, const std::string& detail) {
    RaiseEngineError(errc::Store, StoreErrorText(storeName, detail));
}

// The four read and write errors below pass through here, so a subclass that overrides only
// RaiseStoreError changes how they are raised too.
void TORXSessionManager::RaiseStoreDetail(const std::string& storeName, const std::string& detail) {
    RaiseStoreError(storeName, detail);
    // An override that returns still ends the operation.
    RaiseEngineError(errc::Store, StoreErrorText(storeName, detail));
}

void TORXSessionManager::RaiseStoreReadError(const std::string& storeName, const std::string& fileName) {
    RaiseStoreDetail(storeName, FormatEngineMessage("Error reading from the file %s", {fileName}));
}

void TORXSessionManager::RaiseStoreWriteError(const std::string& storeName, const std::string& fileName) {
    RaiseStoreDetail(storeName, FormatEngineMessage("Error writing to the file %s", {fileName}));
}

void TORXSessionManager::RaiseStreamReadError(const std::string& storeName, const std::string& fileName) {
    RaiseStoreDetail(storeName,
                    FormatEngineMessage("Error reading the file %s from the input stream", {fileName}));
}

void TORXSessionManager::RaiseStreamWriteError(const std::string& storeName, const std::string& fileName) {
    RaiseStoreDetail(storeName,
                    FormatEngineMessage("Error writing the file %s to the output stream", {fileName}));
}

void TORXSessionManager::Connect(const std::string& processIdentification,
                                 const std::string& sessionName,
                                 const std::string& sessionDescription) {
    processIdentification_ = processIdentification;
    sessionName_ = sessionName;
    sessionDescription_ = sessionDescription;
    connected_ = true;
}

// Only the flag changes; the names given to Connect stay readable until the next Connect replaces
// them.
void TORXSessionManager::Disconnect() {
    connected_ = false;
}

void TORXSessionManager::CloseStore(TORXStoreManager*& store) {
    TORXStoreManager* held = store;
    store = nullptr;
    if (held != nullptr) held->Close(false);
}

void TORXSessionManager::BeginProgress() {
    progress_->BeginProgress();
}

// The percentage must be stored before the reporter is called, because Report takes no argument
// and reads it from Info().
bool TORXSessionManager::UpdateProgress(std::int32_t percentDone) {
    progress_->Info().PercentDone = percentDone;
    return progress_->UpdateProgress();
}

// Gives the owner a chance to stop without new progress; the percentage stays the one set last.
bool TORXSessionManager::CheckProgress() {
    return progress_->UpdateProgress();
}

bool TORXSessionManager::ForceProgress(std::int32_t percentDone) {
    progress_->Info().PercentDone = percentDone;
    return progress_->ForceProgress();
}

void TORXSessionManager::EndProgress() {
    progress_->EndProgress();
}

void TORXSessionManager::StatusMessage(const std::string& text, bool force) {
    progress_->StatusMessage(text, force);
}

void TORXSessionManager::LogMessage(const std::string& text) {
    progress_->LogMessage(text);
}

void TORXSessionManager::DoScriptPaused(std::int32_t line, const EORXException* error,
                                        bool atBreakpoint) {
    SuspendEvents();
    EventsRestorer restorer(*this);
    // The hook is called from the saved set because events_ is empty by now. The restorer puts the
    // set back when the handler returns or raises.
    if (savedEvents_.OnScriptPaused) savedEvents_.OnScriptPaused(*this, line, error, atBreakpoint);
}

void TORXSessionManager::DoScriptFinished(bool aborted) {
    if (events_.OnScriptFinished) events_.OnScriptFinished(*this, aborted);
}

namespace {

// Opens the store, sends the start message, runs the transfer inside one
// progress operation and sends the result message ("did not complete" also
// when the transfer raises); the store is closed on every path.
bool CopyWithStatus(TORXSessionManager& session, const std::string& storeName, const std::string& fileName,
                    const std::function<bool(TORXStoreManager&, TORXMemoryStream&)>& transfer) {
    // Opened before the start message and outside the try block: a store that cannot be opened
    // produces no status messages, and the store stays open until the result message is out.
    TORXStoreUse store(session, session.OpenStore(storeName));
    session.StatusMessage(FileCopyStartText(fileName, kStoreTypeName, storeName), false);
    bool proceed = true;
    try {
        {
            // The inner block ends the progress level before the result message is sent, also when
            // the transfer raises.
            TORXProgressScope progress(session);
            TORXMemoryStream buffer;
            buffer.SetCapacity(StoreCopyPieceSize);
            proceed = transfer(*store, buffer);
        }
        // A stop by the progress hook is no exception, so it is reported here with the failure
        // text and returned as false.
        session.StatusMessage(proceed ? FileCopyDoneText(fileName, kStoreTypeName, storeName)
                                      : FileCopyFailedText(fileName, kStoreTypeName, storeName),
                              false);
    } catch (...) {
        session.StatusMessage(FileCopyFailedText(fileName, kStoreTypeName, storeName), false);
        throw;
    }
    return proceed;
}

}  // namespace

bool TORXSessionManager::CopyStoreFileToStream(const std::string& storeName,
                                               const std::string& fileName, TORXStream& target) {
    return CopyWithStatus(*this, storeName, fileName, [&](TORXStoreManager& store, TORXMemoryStream& buffer) {
        bool proceed = true;
        try {
            // Begun inside the try block, so CancelReadFile also follows a failed begin. An empty
            // file skips the loop, reports no percentage and still counts as a complete copy.
            const std::int64_t total = store.BeginReadFile(fileName);
            std::int64_t done = 0;
            while (proceed && done < total) {
                // Emptied for each piece so that Memory() starts with the bytes just read. With
                // full pieces, a file of 150000 bytes takes reads of 65536, 65536 and 18928 and
                // reports 43, 87 and 100 percent.
                buffer.EmptyStream();
                const std::int32_t n = store.ReadFile(buffer, StoreCopyPieceSize);
                // A read that gives nothing before the total is reached must raise, since done
                // would not grow and the loop would never end.
                if (n <= 0) RaiseStreamReadError(storeName, fileName);
                done += n;
                // The answer is tested only at the head of the loop, so the piece in hand is still
                // written after a stop, and the read is then ended normally instead of cancelled.
                proceed = UpdateProgress(PercentOf(done, total));
                if (target.WriteFromBuffer(buffer.Memory(), n) != n) RaiseStreamWriteError(storeName, fileName);
            }
            store.EndReadFile();
        } catch (...) {
            store.CancelReadFile();
            throw;
        }
        return proceed;
    });
}

bool TORXSessionManager::CopyStreamToStoreFile(const std::string& storeName,
                                               const std::string& fileName, TORXStream& source) {
    return CopyWithStatus(*this, storeName, fileName, [&](TORXStoreManager& store, TORXMemoryStream& buffer) {
        bool proceed = true;
        // Counts only what lies after the current position: size 1000 at position 200 gives 800.
        // It is taken before BeginWriteFile, so a source that fails here leaves no write begun.
        const std::int64_t total = source.GetSize() - source.GetCurrentPosition();
        // Stands before the try block, so CancelWriteFile runs only for a write that did begin.
        store.BeginWriteFile(fileName);
        try {
            std::int64_t done = 0;
            while (proceed && done < total) {
                // Back to full size on every round, because the previous round may have shrunk the
                // buffer to a short piece and the read needs room for a whole one.
                buffer.SetSize(StoreCopyPieceSize);
                const std::int32_t n = source.ReadIntoBuffer(buffer.Memory(), StoreCopyPieceSize);
                if (n <= 0) RaiseStreamReadError(storeName, fileName);
                // Cut to the bytes really read and rewound, so that the store takes the piece from
                // its start and no leftover bytes follow a short one.
                buffer.SetSize(n);
                buffer.SetCurrentPosition(0);
                done += n;
                proceed = UpdateProgress(PercentOf(done, total));
                if (store.WriteFile(buffer, n) != n) RaiseStreamWriteError(storeName, fileName);
            }
            // Also reached with an empty source and after a stop by the hook; CancelWriteFile is
            // left to exceptions, including one raised by this call.
            store.EndWriteFile();
        } catch (...) {
            store.CancelWriteFile();
            throw;
        }
        return proceed;
    });
}

}  // namespace halvo
