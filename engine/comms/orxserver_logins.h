// What a connection that has not logged in may cost the server, and what is
// written of it: the caps on such connections (per client address and in
// all), the login deadline, the waits after failed logins, and the log
// records of connections that never logged in, written by a writer thread
// of their own.
//
// A connection counts as not logged in from its accept until it logs in
// (or reconnects to a logged-in session) or its thread is done with it: a
// connection the cap or the deadline closed counts on until then, so an
// address never holds more threads not logged in than its cap. When the
// total is full, a new connection takes the place of one that has not
// logged in: of the address that holds the most, the one silent longest
// (none whose request is being served), when the new one's address holds
// none or at least two fewer. It is served once the thread of the
// connection it replaced has ended. So however many addresses hold places,
// a client that connects and logs in at once finds one; the same at the
// cap of all connections.
//
// Nothing here writes the log on a connection's thread, nor on the
// deadline's timer: refusals, failed logins and the connections that ended
// without a login are queued or counted, and the writer thread writes them.
// At most kRecordsPerInterval such records are written in an interval, the
// rest only counted; the connections that ended without a login, of every
// address, make one summary record an interval (function 308) that names
// the busiest addresses, gives the others as a count and says how many
// records it folded. So an attack costs a few writes an interval however
// many addresses it uses, and the log keeps what was written before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace halvo {

class TORXServerEngineManager;
class TORXServerThread;

// A wait after a failed login began (with its length) or ended, on the
// connection `Serial`.
struct TORXLoginWaitEvent {
    std::uint64_t Serial = 0;
    bool Begins = false;
    std::uint32_t DelayMs = 0;
};

class TORXServerLogins {
public:
    explicit TORXServerLogins(TORXServerEngineManager& engine);
    TORXServerLogins(const TORXServerLogins&) = delete;
    TORXServerLogins& operator=(const TORXServerLogins&) = delete;

    // ---- the caps and the deadline -------------------------------------------------------------
    // Counts the thread's new connection as one that has not logged in;
    // false (and not counted) beyond ServerMaxPendingLoginsPerAddress, or
    // beyond ServerMaxPendingLogins when no address holds at least two more
    // such connections than this one's, or when this one's one connection
    // was closed for a newcomer within the last 10 s (a warning at most
    // once an interval each). A connection admitted in the place of another waits here until
    // that one's thread has ended (false when it ends itself, or the server
    // stops, meanwhile).
    bool AdmitPendingLogin(TORXServerThread& thread);
    // At the cap of all connections: closes a connection that has not
    // logged in (picked as for the pending cap) so that the new one from
    // `address` is served; false when there is none to close, or when the
    // one connection of `address` was closed for a newcomer within the
    // last 10 s.
    bool EvictForConnection(const std::string& address);
    // Whether a new connection from the address would be refused by
    // AdmitPendingLogin as things stand (its address at its cap, or the
    // total full and no address holding at least two more than this
    // one's): it is then counted as ended without a login (a warning at
    // most once an interval) and the accept thread closes it.
    bool RefuseAtAccept(const std::string& address);
    // The connection `serial` logged in, or its thread is done with it.
    void ReleasePendingLogin(std::uint64_t serial);
    // Closes the connections that have not logged in within
    // ServerLoginDeadline; a warning per address with their count is
    // queued (runs on the timer while the server runs).
    void CheckLoginDeadlines();
    // Connections counted as not logged in, of every address (those closed
    // whose thread has not ended included).
    std::int32_t PendingLoginCount();
    // ServerMaxPendingLogins in force: 0 or less takes a quarter of
    // ServerMaxConnections, at least ServerMaxPendingLoginsPerAddress (and
    // 1).
    std::int32_t MaxPendingLogins() const;

    // ---- failed logins -------------------------------------------------------------------------
    // A failure is counted and gives the wait before its answer (with the
    // connection's own count, whichever is more). A login that succeeds
    // does not clear the address's count; a failure after
    // ServerLoginFailureQuietTime without one from the address starts both
    // counts afresh (`forgotten` is then set, and the connection's count is
    // 1).
    std::uint32_t NoteLoginFailure(const std::string& address, std::int32_t connectionFailures,
                                   bool* forgotten = nullptr);
    // A failed login of the user from the address (never the password): the
    // first of the address in an interval is queued as a Warning of its
    // own, the others of the interval counted and written as one when it
    // ends.
    void LogLoginFailure(const std::string& address, const std::string& user, const std::string& message,
                         std::int32_t errorCode);
    // The wait after a failed login of the thread's connection. The waits of
    // one address run one after another, whatever connection they come
    // from. A wait, or the queue for one, ends at once when the connection
    // is closed (the deadline, the cap, the peer) or the server stops. An
    // address with ServerMaxPendingLoginsPerAddress waits queued already
    // has the connection closed at once instead (a warning at most once an
    // interval per address).
    void WaitAfterLoginFailure(TORXServerThread& thread, std::uint32_t delayMs);
    // Wakes every wait here to look at its connection.
    void WakeLoginWaits();
    // The connections of the address in a wait after a failed login or
    // queued for one.
    std::int32_t LoginWaiters(const std::string& address);
    // The recorded waits of the address (TORXServerTimings::RecordLoginWaits).
    std::vector<TORXLoginWaitEvent> LoginWaits(const std::string& address);

    // ---- what is written of connections not logged in ------------------------------------------
    // A connection from the address ended without a login (counted for the
    // summary); `reconnect`: it asked for a session that is gone, and is
    // counted apart.
    void NoteEndedWithoutLogin(const std::string& address, bool reconnect = false);
    // A reconnect from the address asked for the session `id`, which is no
    // longer present: a Warning naming the address, once for the address
    // and the session.
    void LogSessionGone(const std::string& address, std::int32_t id);
    // A refused handshake from the address: the first of an interval is
    // queued as given, the others are left to the address's summary.
    void LogRefusedHandshake(const std::string& address, std::int32_t requestCode, const std::string& message,
                             std::int32_t errorCode);
    // A Warning about connections not logged in, queued for the timer.
    void QueueWarning(std::int32_t requestCode, const std::string& message);
    // Writes what is queued, then per address the failed logins counted in
    // an interval that has ended and, once the summary interval has ended,
    // the summary of the connections that ended without a login (all: every
    // count, as at a stop). Each record but the summary spends one of the
    // interval's kRecordsPerInterval; beyond them it is folded into the
    // summary's count.
    void WriteSummaries(bool all);
    // The writer thread: WriteSummaries every `intervalMs` from StartWriter
    // to StopWriter (which waits at most for the write under way).
    void StartWriter(std::int32_t intervalMs);
    void StopWriter();
    ~TORXServerLogins();

    static constexpr std::int32_t kRecordsPerInterval = 16;

private:
    // What the server keeps of a client address.
    struct TAddress {
        std::int32_t Failures = 0;
        std::uint32_t LastFailure = 0;  // ticks, while Failures > 0
        std::int32_t Pending = 0;
        std::int32_t Waiters = 0;
        bool Waiting = false;
        std::int64_t LastRefusalWarning = 0;
        std::int64_t LastWaitWarning = 0;
        std::int64_t LastHandshakeRefusal = 0;
        // The interval of failed-login warnings: whether one runs, its
        // start (ticks) and the failures in it not written yet.
        bool FailureInterval = false;
        std::uint32_t FailureWarningSince = 0;
        std::int32_t UnloggedFailures = 0;
        // Connections that ended without a login since the last summary,
        // and reconnects among them that found their session gone.
        std::int32_t EndedWithoutLogin = 0;
        std::int32_t GoneReconnects = 0;
        // Sessions gone that the address asked for, written already.
        std::vector<std::int32_t> GoneSessions;
        std::vector<TORXLoginWaitEvent> Waits;
        // When the one connection of the address was last closed to make
        // room for a newcomer (ticks, once Evicted).
        bool Evicted = false;
        std::uint32_t EvictedAt = 0;
    };
    // A connection that has not logged in: its thread, address, accept
    // ticks, whether the cap or the deadline has closed it (its thread still
    // ending), whether it waits for the place of a closed one, and the
    // connection that waits for its own place.
    struct TPendingLogin {
        TORXServerThread* Thread = nullptr;
        std::string Address;
        TAddress* Entry = nullptr;  // stays: an address with pending connections is kept
        std::uint32_t Since = 0;
        bool Closed = false;
        bool Waiting = false;
        std::uint64_t Successor = 0;
        // Woken when the place it waits for is free: only that connection,
        // not every one that waits.
        std::shared_ptr<std::condition_variable> Place;
    };
    struct TRecord {
        std::int32_t Category = 0;
        std::int32_t RequestCode = 0;
        std::string Message;
        std::int32_t ErrorCode = 0;
    };

    // The address's entry, under mutex_.
    TAddress& Address(const std::string& address);
    // Whether the warning interval that began at `since` (ticks) is over.
    bool IntervalOver(std::uint32_t since, std::uint32_t now) const;
    // Closes a pending connection that still counts, under mutex_.
    void ClosePendingLogin(std::uint64_t serial, TPendingLogin& pending);
    // Queues a record, under mutex_.
    void Queue(std::int32_t category, std::int32_t requestCode, std::string message, std::int32_t errorCode);
    // The connections counted toward the total (not those waiting for a
    // place), under mutex_.
    std::int32_t CountedLogins() const;
    // Whether a new connection of the address is refused, with the warning
    // queued (at most once an interval); otherwise, when the total is full,
    // the connection to close in its place (else pending_.end()). Under
    // mutex_.
    bool Refuses(const std::string& address, TAddress& entry, std::map<std::uint64_t, TPendingLogin>::iterator& victim);
    // The open connection not logged in to close for a newcomer: of the
    // address that holds the most, the one silent longest; none being
    // served, closed or waiting for a place. Under mutex_.
    std::map<std::uint64_t, TPendingLogin>::iterator Victim();
    // Whether the one connection of the address was closed to make room
    // for a newcomer within the last kEvictedWaitMs: the address then takes a
    // place only when one is free. Under mutex_.
    bool EvictedLately(const TAddress& entry) const;
    // Changes the address's count of connections not logged in, and the
    // count of addresses holding each number. Under mutex_.
    void Hold(TAddress& entry, std::int32_t change);
    // The most connections not logged in that one address holds. Under
    // mutex_.
    std::int32_t MostHeld() const;
    // Closes the victim for a newcomer, and marks its address when it was
    // the address's one connection. Under mutex_.
    void Evict(std::map<std::uint64_t, TPendingLogin>::iterator victim);
    // Whether one more record about connections not logged in may be
    // written in this interval; false counts it as folded. Under mutex_.
    bool Spend();
    // The summary of the connections that ended without a login (empty
    // when there is nothing to say), with their counts cleared. Under
    // mutex_.
    std::string Summary();

    TORXServerEngineManager& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, TAddress> addresses_;  // under mutex_
    std::map<std::uint64_t, TPendingLogin> pending_;       // under mutex_, oldest first
    std::map<std::int32_t, std::int32_t> holding_;         // under mutex_: held count -> addresses
    std::int32_t waitingForPlace_ = 0;                     // under mutex_
    std::int64_t lastPendingWarning_ = 0;                  // under mutex_
    std::vector<TRecord> queued_;                          // under mutex_
    std::int32_t foldedRecords_ = 0;                       // under mutex_
    std::int32_t spentRecords_ = 0;                        // under mutex_, in the interval
    std::uint32_t spendingSince_ = 0;                      // under mutex_
    bool spending_ = false;                                // under mutex_
    bool summaryRunning_ = false;                          // under mutex_
    std::uint32_t summarySince_ = 0;                       // under mutex_
    // The writer thread and its stop.
    std::mutex writerMutex_;
    std::condition_variable writerChanged_;
    bool writerStop_ = false;  // under writerMutex_
    std::thread writer_;
};

}  // namespace halvo
