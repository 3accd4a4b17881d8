// The engine manager: start and stop, the session table and its lock words,
// the file managers, unique timestamps and collation names.
#include "orxenginemgr.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "orxconfig_object.h"
#include "orxdatetime.h"
#include "orxfilemgr.h"
#include "orxstring_collate.h"
#include "orxtempfolders.h"

namespace halvo {

namespace {

// Runs the engine's shared state: the table of sessions, the disk and memory file managers, and a
// clock whose values never repeat. Sessions enter the table in their constructor and leave it in
// their destructor, under the write side of one section, while lookups and walks hold the read
// side. A session's own lock is separate from that section, and waiting for it happens outside the
// section, so that sessions can still come and go. Initialize must run before disk files are asked
// for, and Start and Stop bracket the engine's work. Timestamps have a section of their own.
constexpr std::uint32_t ReadSectionSleepMs = 1;
constexpr std::uint32_t WriteSectionSleepMs = 2;

// Day number of 1970-01-01 in the engine's count (0001-01-01 is day 1).
constexpr std::int64_t UnixEpochDay = 719163;
// 24 hours of 3,600 seconds of 1,000 milliseconds.
constexpr std::int64_t MillisecondsPerDay = 86'400'000;

// Holds one side of the session-table section for a scope.
class SectionRead {
public:
    // Tying the section to a scope means that each early return and each exception in the methods
    // below also ends it.
    explicit SectionRead(TORXReadWriteSection& s) : s_(s) { s_.BeginRead(ReadSectionSleepMs); }
    ~SectionRead() { s_.EndRead(); }

private:
    TORXReadWriteSection& s_;
};

// Taken by the code that adds or removes sessions, so a reader sees a table that stays the same
// during its lookup.
class SectionWrite {
public:
    explicit SectionWrite(TORXReadWriteSection& s) : s_(s) { s_.BeginWrite(WriteSectionSleepMs); }
    ~SectionWrite() { s_.EndWrite(); }

private:
    TORXReadWriteSection& s_;
};

// The local wall clock in engine milliseconds without the cost of splitting
// it into fields: the UTC time plus the local offset, which is looked up
// again whenever the UTC second changes.
std::int64_t FastLocalTimestamp() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Each thread has its own cached pair, so no lock is needed. The start value -1 makes a
    // thread's first call look up the offset.
    thread_local std::int64_t cachedSecond = -1;
    thread_local std::int64_t cachedOffsetMs = 0;
    const std::int64_t second = static_cast<std::int64_t>(now.tv_sec);
    // The local time lookup runs at most once for each new second a thread sees, and a change to
    // or from summer time is picked up at the next second.
    if (second != cachedSecond) {
        struct tm local {};
        const time_t t = now.tv_sec;
        localtime_r(&t, &local);
        // tm_gmtoff counts seconds east of UTC: two hours ahead is 7,200 seconds, or 7,200,000 ms.
        cachedOffsetMs = static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
        cachedSecond = second;
    }
    // At 1970-01-01 00:00 UTC with no offset this gives 719,163 * 86,400,000 = 62,135,683,200,000.
    // The division of the nanoseconds drops what is below a millisecond.
    return UnixEpochDay * MillisecondsPerDay + second * 1000 + now.tv_nsec / 1'000'000 +
           cachedOffsetMs;
}

}  // namespace

// ---------------------------------------------------- TORXEngineOSFileManager

bool TORXEngineOSFileManager::UsesExclusiveAccess() const {
    // The setting is read at each call, so a change applies without making the file manager anew.
    return engine_.Settings().ExclusiveFileAccess();
}

// ---------------------------------------------------------- TORXEngineManager

TORXEngineManager::TORXEngineManager()
    : environment_(std::make_unique<TORXEnvironment>()),
      objectMemoryFiles_(std::make_unique<TORXMemoryFileManager>(environment_.get())),
      memoryFiles_(std::make_unique<TORXMemoryFileManager>(environment_.get())),
      sessions_(std::make_unique<TORXHandleObjects>(MaxEngineSessions, true)),
      lastTimestamp_(0) {
    settings_ = std::make_unique<TORXEngineManagerSettings>(this);
    // An empty result means there is no private folder: the settings then keep their own path for
    // temporary tables, and the destructor removes nothing.
    privateTempFolder_ = MakePrivateTempFolder();
    if (!privateTempFolder_.empty()) settings_->SetTempTablesPath(privateTempFolder_);
}

void TORXEngineManager::Initialize() {
    // A manager that already exists is kept, so calling this again does not invalidate references
    // handed out before.
    if (!diskFiles_) diskFiles_ = CreateFileManager();
    if (!largeDiskFiles_) largeDiskFiles_ = CreateLargeFileManager();
    // NewUniqueTimestamp gives only values above this one, so the first timestamp is later than
    // this reading.
    lastTimestamp_ = ReadTimestamp();
}

TORXEngineManager::~TORXEngineManager() {
    try {
        Stop();
    } catch (...) {
        // Destruction goes on: the sessions are freed below in any case.
    }
    // Sessions go first, while the file managers, settings and environment they may use still
    // exist. The file managers were given a pointer to the environment, so it is released after
    // them.
    FreeAllSessions();
    sessions_.reset();
    largeDiskFiles_.reset();
    diskFiles_.reset();
    memoryFiles_.reset();
    objectMemoryFiles_.reset();
    settings_.reset();
    environment_.reset();
    // The folder goes last, when no file manager is left that could hold a file in it.
    if (!privateTempFolder_.empty()) RemovePrivateTempFolder(privateTempFolder_);
}

std::unique_ptr<TORXFileManager> TORXEngineManager::CreateFileManager() {
    return std::make_unique<TORXEngineOSFileManager>(environment_.get(), *this);
}

std::unique_ptr<TORXFileManager> TORXEngineManager::CreateLargeFileManager() {
    return std::make_unique<TORXEngineLargeOSFileManager>(environment_.get(), *this);
}

void TORXEngineManager::Start() {
    // A second Start on a running engine does nothing.
    if (started_.load()) return;
    try {
        DoStart();
    } catch (...) {
        try {
            // A failed DoStart may have done part of its work, so DoStop must cope with an engine
            // that is only partly started.
            DoStop();
        } catch (...) {
            // The start failure is the error the caller sees.
        }
        throw;
    }
    // Set only after DoStart has succeeded; until then Stop returns without doing anything.
    started_.store(true);
}

void TORXEngineManager::Stop() {
    if (!started_.load()) return;
    // The flag is cleared on leaving the scope, even when DoStop throws, so a failed stop does not
    // keep a later Start from running. While DoStop works the flag still reads true.
    struct ClearStarted {
        std::atomic<bool>& flag;
        ~ClearStarted() { flag.store(false); }
    } clear{started_};
    DoStop();
}

void TORXEngineManager::RaiseSessionLockError(std::int32_t sessionId) {
    RaiseEngineError(errc::SessionLock, FormatEngineMessage("Cannot lock the session manager (ID: %s)",
                                                            {std::to_string(sessionId)}));
}

// ------------------------------------------------------------- session table

void TORXEngineManager::RegisterSession(TORXEngineSessionManager& session, bool lockAtOnce) {
    SectionWrite guard(sessionSection_);
    sessions_->Add(&session, lockAtOnce);
}

void TORXEngineManager::UnregisterSession(TORXEngineSessionManager& session, bool unlock) {
    // Handle 0 means the session is in no table, so the write side is not taken for it.
    if (session.Handle() == 0) return;
    SectionWrite guard(sessionSection_);
    sessions_->Remove(&session, unlock);
}

bool TORXEngineManager::TryLockEntry(TORXEngineSessionManager& session) {
    // One try and no wait, because callers hold the read side here; waiting would hold up every
    // session that wants to register or leave.
    return sessions_->LockObject(&session, 1, 0);
}

void TORXEngineManager::LockSession(TORXEngineSessionManager& session, std::uint32_t tries,
                                    std::uint32_t waitMs) {
    if (!TryLockSession(session, tries, waitMs)) {
        RaiseSessionLockError(session.SessionID());
        RaiseEngineError(errc::SessionLock, "Cannot lock the session manager (ID: " +
                                                std::to_string(session.SessionID()) + ")");
    }
}

// The table's section is not taken, so the caller must be sure that the session stays alive during
// the whole wait.
bool TORXEngineManager::TryLockSession(TORXEngineSessionManager& session, std::uint32_t tries,
                                       std::uint32_t waitMs) {
    return sessions_->LockObject(&session, tries, waitMs);
}

void TORXEngineManager::UnlockSession(TORXEngineSessionManager& session) {
    sessions_->UnlockObject(&session);
}

bool TORXEngineManager::FindAndLockSession(std::int32_t sessionId, TORXEngineSessionManager*& session,
                                           std::uint32_t clientThreadId, const std::string& sessionName,
                                           const std::string& processIdentification, bool interrupt,
                                           std::uint32_t waitMs, std::uint32_t tries, bool lock) {
    // The result is null unless the call returns true. False means that the ID is unknown, the
    // client does not match or the wait was cut short; a session that stays busy through all tries
    // raises an error instead.
    session = nullptr;
    std::uint32_t tried = 0;
    for (;;) {
        {
            SectionRead guard(sessionSection_);
            // The session is looked up by its ID again in every round, since it may have been
            // freed while this thread slept outside the section.
            auto* found = static_cast<TORXEngineSessionManager*>(sessions_->FindObject(sessionId));
            if (found == nullptr) return false;
            // Without a lock the client is not checked either, and the read side ends on return,
            // so the caller must make sure that the session is not freed while it is used.
            if (!lock) {
                session = found;
                return true;
            }
            // Without an identification (and without interrupt) anyone may
            // use the session; with one, only its own client.
            const bool checked = !processIdentification.empty() || interrupt;
            if (TryLockEntry(*found)) {
                if (checked && !found->MatchesClient(processIdentification, sessionName, clientThreadId)) {
                    // The lock has just been taken by this call, so it must be given back before
                    // the refusal, or the real client would find its session busy.
                    sessions_->UnlockObject(found);
                    return false;
                }
                session = found;
                return true;
            }
            // Another client's session is refused at once, busy or not:
            // waiting could only end in the same refusal.
            if (checked && !found->MatchesClient(processIdentification, sessionName, clientThreadId))
                return false;
            // A reconnecting client cuts its own old connection loose.
            if (interrupt) found->InterruptSession();
        }
        // The guard's scope has ended, so the holder can unlock or even remove the session during
        // the sleep.
        if (!WaitToRetrySessionLock(waitMs)) return false;
        // With tries = 3 the lock is tried three times, each followed by a wait, and the error
        // comes after the third wait. With 0 it is still tried once.
        if (++tried >= tries) {
            RaiseSessionLockError(sessionId);
            RaiseEngineError(errc::SessionLock,
                             "Cannot lock the session manager (ID: " + std::to_string(sessionId) + ")");
        }
    }
}

bool TORXEngineManager::WaitToRetrySessionLock(std::uint32_t waitMs) {
    // This version always lets the caller try again; a result of false would end the callers'
    // loops without an error.
    SleepMilliseconds(waitMs);
    return true;
}

void TORXEngineManager::BeginSessionIteration() {
    // Keeps sessions from being added or removed until EndSessionIteration, so the two calls must
    // be paired, and the thread must not create or free a session between them.
    sessionSection_.BeginRead(ReadSectionSleepMs);
}

void TORXEngineManager::EndSessionIteration() {
    sessionSection_.EndRead();
}

bool TORXEngineManager::GetNextSession(std::int32_t& index, TORXEngineSessionManager*& session,
                                       std::uint32_t waitMs, std::uint32_t tries, bool lock,
                                       std::int32_t skipId) {
    // The index is the handle reached so far: start at 0 and pass it back unchanged to walk the
    // whole table. False means the end of the table or a wait cut short.
    session = nullptr;
    std::uint32_t tried = 0;
    while (tried < tries) {
        const std::int32_t saved = index;
        // Outside the section the session may be freed: only its ID is kept.
        std::int32_t nextId = 0;
        {
            SectionRead guard(sessionSection_);
            TORXHandleObject* object = nullptr;
            if (!sessions_->NextObject(index, object)) return false;
            auto* next = static_cast<TORXEngineSessionManager*>(object);
            // The session with skipId is returned without taking its lock, which lets a caller
            // that already holds that one walk over it without waiting for itself.
            if (!lock || index == skipId || TryLockEntry(*next)) {
                session = next;
                return true;
            }
            nextId = next->SessionID();
        }
        // Going back to the old index makes the next round look at the busy session again instead
        // of passing it by. If index was 4 and session 6 is busy, the search starts after 4 again;
        // should 6 be gone by then, the one after it is returned.
        index = saved;
        if (!WaitToRetrySessionLock(waitMs)) return false;
        if (++tried >= tries) {
            RaiseSessionLockError(nextId);
            RaiseEngineError(errc::SessionLock,
                             "Cannot lock the session manager (ID: " + std::to_string(nextId) + ")");
        }
    }
    return false;
}

void TORXEngineManager::FreeAllSessions() {
    // Each session is taken out of the table under the write side and freed
    // outside it, since its destructor unregisters through the section.
    for (;;) {
        TORXHandleObject* object = nullptr;
        {
            SectionWrite guard(sessionSection_);
            std::int32_t h = 0;
            // The search starts from 0 each time, as the table may have changed while the last
            // session was being freed; the loop ends once the table is empty.
            if (!sessions_ || !sessions_->NextObject(h, object)) return;
            sessions_->Remove(object, true);
        }
        delete object;
    }
}

std::int32_t TORXEngineManager::SessionCount() {
    // The count holds only for the moment of the walk; sessions may come or go as soon as the
    // guard ends.
    SectionRead guard(sessionSection_);
    std::int32_t n = 0, h = 0;
    TORXHandleObject* object = nullptr;
    while (sessions_->NextObject(h, object)) ++n;
    return n;
}

// ------------------------------------------------------------- file managers

TORXFileManager& TORXEngineManager::GetFileManager(bool inMemory, bool large) {
    // Files in memory make no difference between large and normal ones, so the second flag matters
    // for disk files only.
    if (inMemory) return *memoryFiles_;
    return GetDiskFileManager(large);
}

TORXFileManager& TORXEngineManager::GetObjectFileManager(const TORXConfigObject& object,
                                                         bool inMemory, bool large) {
    // Objects in memory get a file manager apart from the one GetFileManager returns, so equal
    // file names in the two do not meet.
    if (inMemory) return *objectMemoryFiles_;
    const std::string name = object.Name();
    // The two built-in databases live in memory even when the caller asks for disk, and the letter
    // case of the name does not matter.
    if (SameTextNoCase(name, "Configuration") || SameTextNoCase(name, "__Cursor__Cache"))
        return *memoryFiles_;
    return GetDiskFileManager(large);
}

TORXFileManager& TORXEngineManager::GetDiskFileManager(bool large) {
    // Both pointers are null until Initialize has run.
    return large ? *largeDiskFiles_ : *diskFiles_;
}

// ----------------------------------------------------------------- timestamps

std::int64_t TORXEngineManager::ReadTimestamp() {
    // The fast path reads the system clock directly and would miss an installed wall clock, so it
    // is used only when there is none.
    return WallClockInstalled() ? CurrentTimestamp(false) : FastLocalTimestamp();
}

std::int64_t TORXEngineManager::NewUniqueTimestamp() {
    // Reading the clock and updating the last value form one step under the guard; otherwise two
    // threads could get the same timestamp.
    TORXSectionGuard guard(timestampSection_);
    const std::int64_t now = ReadTimestamp();
    // With a last value of 1000, a clock at 1005 gives 1005, while a clock at 1000 or set back to
    // 990 gives 1001. The values keep rising even when the clock does not.
    lastTimestamp_ = now > lastTimestamp_ ? now : lastTimestamp_ + 1;
    return lastTimestamp_;
}

void TORXEngineManager::RaiseLastTimestamp(std::int64_t timestamp) {
    TORXSectionGuard guard(timestampSection_);
    // The last value only moves up. After raising it to 2000 the next new timestamp is at least
    // 2001, even if the clock is still behind.
    if (timestamp > lastTimestamp_) lastTimestamp_ = timestamp;
}

std::int64_t TORXEngineManager::LastUniqueTimestamp() {
    TORXSectionGuard guard(timestampSection_);
    return lastTimestamp_;
}

std::string TORXEngineManager::GetCollationName(std::int32_t collation) {
    // The flags are cleared in a copy, because the tests below need the bits of the original
    // value.
    std::int32_t locale = collation;
    ClearCollationFlags(locale);
    std::string name = environment_->GetLocaleCode(locale);
    // The suffixes have a fixed order, so equal flags give equal names: case and accent together
    // always add "_CI_AI".
    if (IsBitSet(collation, CollationCaseBit)) name += "_CI";
    if (IsBitSet(collation, CollationAccentBit)) name += "_AI";
    if (IsBitSet(collation, CollationKanaBit)) name += "_KI";
    if (IsBitSet(collation, CollationWidthBit)) name += "_WI";
    return name;
}

// --------------------------------------------------- TORXEngineSessionManager

TORXEngineSessionManager::TORXEngineSessionManager(TORXEngineManager& engine, bool lockAtOnce)
    : engine_(engine) {
    // The session can be found from here on, before a subclass constructor has run. With
    // lockAtOnce it enters the table locked, so others that want its lock wait until it is
    // released.
    engine_.RegisterSession(*this, lockAtOnce);
}

TORXEngineSessionManager::~TORXEngineSessionManager() {
    engine_.UnregisterSession(*this, unlockOnRemove_);
}

void TORXEngineSessionManager::Lock(std::uint32_t tries, std::uint32_t waitMs) {
    // Raises an error when the tries run out, while TryLock reports the same case by returning
    // false.
    engine_.LockSession(*this, tries, waitMs);
}

bool TORXEngineSessionManager::TryLock(std::uint32_t tries, std::uint32_t waitMs) {
    return engine_.TryLockSession(*this, tries, waitMs);
}

void TORXEngineSessionManager::Unlock() {
    engine_.UnlockSession(*this);
}

bool TORXEngineSessionManager::MatchesClient(const std::string& processIdentification,
                                             const std::string& sessionName,
                                             std::uint32_t clientThreadId) {
    // Identification, session name and client thread must all agree, so another thread of the same
    // process is refused. Letter case is ignored in both texts, and the identifications must also
    // have the same length.
    return SameTextNoCase(ProcessIdentification(), processIdentification) &&
           ProcessIdentification().size() == processIdentification.size() &&
           SameTextNoCase(SessionName(), sessionName) && GetClientThreadID() == clientThreadId;
}

}  // namespace halvo

namespace halvo {

// ------------------------------------------ TORXLocalSessionEngineManagerSettings

TORXLocalSessionEngineManagerSettings::TORXLocalSessionEngineManagerSettings(TORXEngineManager& engine,
                                                                             TORXSessionManager& session)
    : TORXEngineManagerSettings(&engine), session_(session) {}

void TORXLocalSessionEngineManagerSettings::CheckNotStarted(const std::string& operation) {
    // For a session's own settings the state that counts is its connection, not whether the engine
    // is started: they are closed to such changes while the session is connected.
    if (session_.Connected()) {
        RaiseEngineStartedError(operation);
        RaiseEngineError(errc::CannotBeOpen, operation);
    }
}

}  // namespace halvo
