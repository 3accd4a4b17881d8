// The limits on connections that have not logged in; see orxserver_logins.h.
#include "orxserver_logins.h"

#include <algorithm>
#include <chrono>

#include "orxenv.h"
#include "orxerror.h"
#include "orxlogmgr.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Past this many addresses, those with nothing going on are forgotten, so
// that a spray of addresses cannot grow the table without bound.
constexpr std::size_t kMaxAddresses = 4096;
// An address whose one connection was closed to make room for a newcomer
// takes no other connection's place for this long: it gets a place only when one
// is free. Without it, addresses that each hold one connection and open it
// again as soon as it is closed would close each other's connections
// without end, each turn costing the accept thread a new connection's
// thread while a real client waits in the listen queue behind them; with
// it, their connections are closed at accept, which costs only the accept
// and the close.
constexpr std::uint32_t kEvictedWaitMs = 10000;
// Records queued for the timer beyond this many are only counted.
constexpr std::size_t kMaxQueued = 4096;
// How often a wait looks whether its connection has gone; a close by this
// side or a stop wakes it at once.
constexpr std::chrono::milliseconds kLook(50);

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(TORXEnvironment::CurrentTickCount()); }

// A setting in seconds as milliseconds of the 32-bit ticks: at most the
// longest span their wrap-around arithmetic can tell.
std::uint32_t SecondsAsTickSpan(std::int32_t seconds) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(seconds, 0)) * 1000, 0x7FFFFFFF));
}

// At most one warning of a kind in the interval: true (and the time taken)
// when `last` lies an interval back or was never set.
bool MayWarn(std::int64_t& last, std::int64_t now, std::int64_t interval) {
    if (last != 0 && now - last < interval) return false;
    last = now == 0 ? 1 : now;
    return true;
}

// "1 <one>" or "<n> <many>".
std::string Counted(std::int32_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

TORXServerLogins::TORXServerLogins(TORXServerEngineManager& engine) : engine_(engine) {}

TORXServerLogins::~TORXServerLogins() { StopWriter(); }

TORXServerLogins::TAddress& TORXServerLogins::Address(const std::string& address) {
    auto found = addresses_.find(address);
    if (found != addresses_.end()) return found->second;
    if (addresses_.size() >= kMaxAddresses)
        std::erase_if(addresses_, [](const auto& entry) {
            const TAddress& a = entry.second;
            return a.Pending == 0 && a.Waiters == 0 && !a.Waiting && !a.FailureInterval && a.EndedWithoutLogin == 0 &&
                   a.GoneReconnects == 0;
        });
    return addresses_[address];
}

bool TORXServerLogins::IntervalOver(std::uint32_t since, std::uint32_t now) const {
    const std::int64_t interval = engine_.Timings().ConnectionWarningIntervalMs;
    return interval <= 0 || static_cast<std::uint32_t>(now - since) >= std::min<std::int64_t>(interval, 0x7FFFFFFF);
}

bool TORXServerLogins::Spend() {
    const std::uint32_t now = engine_.Ticks();
    if (!spending_ || IntervalOver(spendingSince_, now)) {
        spending_ = true;
        spendingSince_ = now;
        spentRecords_ = 0;
    }
    // Without an interval every record is written.
    if (engine_.Timings().ConnectionWarningIntervalMs > 0 && spentRecords_ >= kRecordsPerInterval) {
        if (foldedRecords_ < 0x7FFFFFFF) ++foldedRecords_;
        return false;
    }
    ++spentRecords_;
    return true;
}

void TORXServerLogins::Queue(std::int32_t category, std::int32_t requestCode, std::string message,
                             std::int32_t errorCode) {
    if (queued_.size() >= kMaxQueued) {
        if (foldedRecords_ < 0x7FFFFFFF) ++foldedRecords_;
        return;
    }
    if (!Spend()) return;
    queued_.push_back({category, requestCode, std::move(message), errorCode});
}

std::int32_t TORXServerLogins::CountedLogins() const {
    return static_cast<std::int32_t>(pending_.size()) - waitingForPlace_;
}

// ---------------------------------------------------------------- the caps and the deadline

std::int32_t TORXServerLogins::MaxPendingLogins() const {
    if (engine_.ServerMaxPendingLogins > 0) return engine_.ServerMaxPendingLogins;
    return std::max({engine_.ServerMaxConnections / 4, engine_.ServerMaxPendingLoginsPerAddress, 1});
}

bool TORXServerLogins::Refuses(const std::string& address, TAddress& entry,
                               std::map<std::uint64_t, TPendingLogin>::iterator& victim) {
    const std::int64_t now = MonotonicMs();
    const std::int64_t interval = engine_.Timings().ConnectionWarningIntervalMs;
    victim = pending_.end();
    if (entry.Pending >= engine_.ServerMaxPendingLoginsPerAddress) {
        if (MayWarn(entry.LastRefusalWarning, now, interval))
            Queue(lgWarning, rqConnectSession,
                  FormatEngineMessage("The connection from %s was refused: the server serves at most %s "
                                      "connections from one address that have not logged in",
                                      {address, std::to_string(engine_.ServerMaxPendingLoginsPerAddress)}),
                  0);
        return true;
    }
    if (CountedLogins() < MaxPendingLogins()) return false;
    // Full: a connection that has not logged in gives way, so that neither
    // one address with many connections nor many addresses with one each
    // keep a client out that logs in at once: to a connection of an address
    // that holds none, or when the victim's address holds at least two more
    // than the new one's (addresses that hold about as many as each other
    // do not swap places without end, each swap costing a thread).
    // An address that lost a connection this way lately takes a place only
    // when one is free (kEvictedWaitMs).
    // No address can give way when none holds two more than this one's
    // (the common case under a flood of balanced addresses): refused
    // without looking through every connection.
    if (!EvictedLately(entry) && (entry.Pending == 0 || MostHeld() > entry.Pending + 1)) {
        victim = Victim();
        if (victim != pending_.end() && (entry.Pending == 0 || victim->second.Entry->Pending > entry.Pending + 1))
            return false;
        victim = pending_.end();
    }
    if (MayWarn(lastPendingWarning_, now, interval))
        Queue(lgWarning, rqConnectSession,
              FormatEngineMessage("The connection from %s was refused: the server serves at most %s "
                                  "connections that have not logged in",
                                  {address, std::to_string(MaxPendingLogins())}),
              0);
    return true;
}

std::map<std::uint64_t, TORXServerLogins::TPendingLogin>::iterator TORXServerLogins::Victim() {
    const std::uint32_t now = engine_.Ticks();
    auto victim = pending_.end();
    std::int32_t most = 0;
    std::uint32_t longest = 0;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const TPendingLogin& pending = it->second;
        if (pending.Closed || pending.Waiting || pending.Thread->Serving()) continue;
        const std::int32_t held = pending.Entry->Pending;
        const std::uint32_t silent = now - pending.Thread->LastHeard();
        // The 32-bit ticks: a time just ahead of `now` reads as silent
        // for ever; it counts as just heard.
        const std::uint32_t silence = silent > 0x7FFFFFFF ? 0 : silent;
        if (victim == pending_.end() || held > most || (held == most && silence > longest)) {
            victim = it;
            most = held;
            longest = silence;
        }
    }
    return victim;
}

void TORXServerLogins::Hold(TAddress& entry, std::int32_t change) {
    if (entry.Pending > 0) {
        auto count = holding_.find(entry.Pending);
        if (count != holding_.end() && --count->second == 0) holding_.erase(count);
    }
    entry.Pending += change;
    if (entry.Pending > 0) ++holding_[entry.Pending];
}

std::int32_t TORXServerLogins::MostHeld() const { return holding_.empty() ? 0 : holding_.rbegin()->first; }

bool TORXServerLogins::EvictedLately(const TAddress& entry) const {
    return entry.Evicted && engine_.Ticks() - entry.EvictedAt < kEvictedWaitMs;
}

void TORXServerLogins::Evict(std::map<std::uint64_t, TPendingLogin>::iterator victim) {
    // Marked only when this was the address's one connection: an address
    // picked for holding the most (a desk opening a second connection
    // while its first is still counted) keeps its right to a place.
    TAddress& entry = *victim->second.Entry;
    if (entry.Pending <= 1) {
        entry.Evicted = true;
        entry.EvictedAt = engine_.Ticks();
    }
    ClosePendingLogin(victim->first, victim->second);
    changed_.notify_all();
}

bool TORXServerLogins::EvictForConnection(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (EvictedLately(Address(address))) return false;
    auto victim = Victim();
    if (victim == pending_.end()) return false;
    if (MayWarn(lastPendingWarning_, MonotonicMs(), engine_.Timings().ConnectionWarningIntervalMs))
        Queue(lgWarning, rqConnectSession,
              FormatEngineMessage("The connection from %s that had not logged in was closed to serve one from %s: the "
                                  "server serves at most %s connections",
                                  {victim->second.Address, address, std::to_string(engine_.ServerMaxConnections)}),
              0);
    Evict(victim);
    return true;
}

bool TORXServerLogins::RefuseAtAccept(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    TAddress& entry = Address(address);
    auto victim = pending_.end();
    if (!Refuses(address, entry, victim)) return false;
    if (entry.EndedWithoutLogin < 0x7FFFFFFF) ++entry.EndedWithoutLogin;
    return true;
}

bool TORXServerLogins::AdmitPendingLogin(TORXServerThread& thread) {
    const std::string& address = thread.ClientAddress();
    const std::uint64_t serial = thread.ConnectionSerial();
    std::unique_lock<std::mutex> lock(mutex_);
    const std::int64_t now = MonotonicMs();
    const std::int64_t interval = engine_.Timings().ConnectionWarningIntervalMs;
    TAddress& entry = Address(address);
    auto victim = pending_.end();
    if (Refuses(address, entry, victim)) return false;
    if (victim == pending_.end()) {
        Hold(entry, 1);
        pending_[serial] = TPendingLogin{&thread, address, &entry, engine_.Ticks(), false, false, 0, nullptr};
        return true;
    }
    if (MayWarn(lastPendingWarning_, now, interval))
        Queue(lgWarning, rqConnectSession,
              FormatEngineMessage("The connection from %s that had not logged in was closed to serve one from %s: the "
                                  "server serves at most %s connections that have not logged in",
                                  {victim->second.Address, address, std::to_string(MaxPendingLogins())}),
              0);
    Evict(victim);
    victim->second.Successor = serial;
    // The new connection counts toward its address's cap at once, toward
    // the total only once the closed one's thread has ended.
    Hold(entry, 1);
    ++waitingForPlace_;
    const auto place = std::make_shared<std::condition_variable>();
    pending_[serial] = TPendingLogin{&thread, address, &entry, engine_.Ticks(), false, true, 0, place};
    const auto gone = [&] { return thread.Terminated() || engine_.StopSignalled() || thread.ConnectionEnded(); };
    for (;;) {
        auto own = pending_.find(serial);
        if (!own->second.Waiting) return true;
        if (gone()) {
            --waitingForPlace_;
            Hold(entry, -1);
            pending_.erase(own);
            return false;
        }
        place->wait_for(lock, kLook);
    }
}

void TORXServerLogins::ClosePendingLogin(std::uint64_t serial, TPendingLogin& pending) {
    pending.Closed = true;
    pending.Thread->ShutdownConnection(serial);
    // The caller wakes the waits after failed logins once (a wait of the
    // connection ends then), however many it closed.
}

void TORXServerLogins::ReleasePendingLogin(std::uint64_t serial) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto pending = pending_.find(serial);
        if (pending == pending_.end()) return;
        auto found = addresses_.find(pending->second.Address);
        if (found != addresses_.end() && found->second.Pending > 0) Hold(found->second, -1);
        // The connection admitted in this one's place is served now.
        auto successor = pending_.find(pending->second.Successor);
        if (successor != pending_.end() && successor->second.Waiting) {
            successor->second.Waiting = false;
            --waitingForPlace_;
            successor->second.Place->notify_one();
        }
        pending_.erase(pending);
    }
}

std::int32_t TORXServerLogins::PendingLoginCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountedLogins();
}

void TORXServerLogins::CheckLoginDeadlines() {
    if (engine_.ServerLoginDeadline <= 0) return;
    const std::uint32_t deadlineMs = SecondsAsTickSpan(engine_.ServerLoginDeadline);
    const std::string seconds = std::to_string(engine_.ServerLoginDeadline);
    std::lock_guard<std::mutex> lock(mutex_);
    // The connections closed, by address, in the order of their first.
    std::vector<std::pair<std::string, std::int32_t>> closed;
    std::unordered_map<std::string, std::size_t> closedIndex;
    const std::uint32_t now = engine_.Ticks();
    for (auto& [serial, pending] : pending_) {
        if (pending.Closed || pending.Waiting || static_cast<std::uint32_t>(now - pending.Since) < deadlineMs)
            continue;
        ClosePendingLogin(serial, pending);
        const auto [named, added] = closedIndex.try_emplace(pending.Address, closed.size());
        if (added)
            closed.emplace_back(pending.Address, 1);
        else
            ++closed[named->second].second;
    }
    if (!closed.empty()) changed_.notify_all();
    for (const auto& [address, count] : closed)
        Queue(lgWarning, rqConnectSession,
              count == 1 ? FormatEngineMessage("The connection from %s was closed: it did not log in within %s seconds",
                                               {address, seconds})
                         : FormatEngineMessage("%s connections from %s were closed: they did not log in within %s "
                                               "seconds",
                                               {std::to_string(count), address, seconds}),
              0);
}

// ---------------------------------------------------------------- failed logins

std::uint32_t TORXServerLogins::NoteLoginFailure(const std::string& address, std::int32_t connectionFailures,
                                                 bool* forgotten) {
    std::int32_t failures = connectionFailures;
    bool afresh = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TAddress& entry = Address(address);
        const std::uint32_t now = engine_.Ticks();
        // A quiet time without failures from the address: what went before
        // is forgotten, the connection's own failures with it.
        const std::int32_t quiet = engine_.ServerLoginFailureQuietTime;
        if (entry.Failures > 0 && quiet > 0 &&
            static_cast<std::uint32_t>(now - entry.LastFailure) >= SecondsAsTickSpan(quiet)) {
            entry.Failures = 0;
            afresh = true;
        }
        if (entry.Failures < 64) ++entry.Failures;
        entry.LastFailure = now;
        failures = afresh ? entry.Failures : std::max(failures, entry.Failures);
    }
    if (forgotten != nullptr) *forgotten = afresh;
    const std::uint64_t most = engine_.Timings().LoginFailureDelayMaxMs;
    std::uint64_t delay = engine_.Timings().LoginFailureDelayMs;
    for (std::int32_t i = 1; i < failures && delay < most; ++i) delay *= 2;
    return static_cast<std::uint32_t>(std::min(delay, most));
}

void TORXServerLogins::LogLoginFailure(const std::string& address, const std::string& user,
                                       const std::string& message, std::int32_t errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    TAddress& entry = Address(address);
    const std::uint32_t now = engine_.Ticks();
    // Within the address's interval the failure is only counted, so that a
    // flood of failures costs one log write an interval.
    if (entry.FailureInterval && !IntervalOver(entry.FailureWarningSince, now)) {
        ++entry.UnloggedFailures;
        return;
    }
    entry.FailureInterval = true;
    entry.FailureWarningSince = now;
    Queue(lgWarning, rq::LoginSession,
          FormatEngineMessage("The login of the user %s from the IP address %s failed (%s)", {user, address, message}),
          errorCode);
}

std::int32_t TORXServerLogins::LoginWaiters(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = addresses_.find(address);
    return found == addresses_.end() ? 0 : found->second.Waiters;
}

void TORXServerLogins::WakeLoginWaits() {
    // Taken so that a wait about to sleep cannot miss the wake.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

void TORXServerLogins::WaitAfterLoginFailure(TORXServerThread& thread, std::uint32_t delayMs) {
    const std::string address = thread.ClientAddress();
    const std::uint64_t serial = thread.ConnectionSerial();
    const bool record = engine_.Timings().RecordLoginWaits;
    const auto ended = [&] { return thread.Terminated() || engine_.StopSignalled() || thread.ConnectionEnded(); };
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The entry stays while it has waiters (Address forgets only idle ones).
        TAddress& entry = Address(address);
        if (entry.Waiters >= engine_.ServerMaxPendingLoginsPerAddress) {
            // The queue is full: no thread more waits for the address.
            thread.ShutdownConnection(serial);
            if (MayWarn(entry.LastWaitWarning, MonotonicMs(), engine_.Timings().ConnectionWarningIntervalMs))
                Queue(lgWarning, rq::LoginSession,
                      FormatEngineMessage("The connection from %s was closed after a failed login: %s connections "
                                          "from the address wait after failed logins already",
                                          {address, std::to_string(entry.Waiters)}),
                      0);
        } else {
            ++entry.Waiters;
            // The turn: one wait of the address at a time.
            while (entry.Waiting && !ended()) changed_.wait_for(lock, kLook);
            if (!ended()) {
                entry.Waiting = true;
                if (record) entry.Waits.push_back({serial, true, delayMs});
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
                while (!ended()) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now >= end) break;
                    changed_.wait_until(lock, std::min(end, now + kLook));
                }
                if (record) entry.Waits.push_back({serial, false, 0});
                entry.Waiting = false;
            }
            --entry.Waiters;
        }
    }
    changed_.notify_all();
}

std::vector<TORXLoginWaitEvent> TORXServerLogins::LoginWaits(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = addresses_.find(address);
    return found == addresses_.end() ? std::vector<TORXLoginWaitEvent>{} : found->second.Waits;
}

// ---------------------------------------------------------------- what is written

void TORXServerLogins::NoteEndedWithoutLogin(const std::string& address, bool reconnect) {
    std::lock_guard<std::mutex> lock(mutex_);
    TAddress& entry = Address(address);
    std::int32_t& count = reconnect ? entry.GoneReconnects : entry.EndedWithoutLogin;
    if (count < 0x7FFFFFFF) ++count;
}

void TORXServerLogins::LogSessionGone(const std::string& address, std::int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    TAddress& entry = Address(address);
    if (std::find(entry.GoneSessions.begin(), entry.GoneSessions.end(), id) != entry.GoneSessions.end()) return;
    // A few sessions an address: a desk asks for its own.
    if (entry.GoneSessions.size() >= 8) entry.GoneSessions.erase(entry.GoneSessions.begin());
    entry.GoneSessions.push_back(id);
    Queue(lgWarning, rqReconnectSession,
          FormatEngineMessage("The session ID %s that the client at the IP address %s asked to reconnect to is no "
                              "longer present on the server",
                              {std::to_string(id), address}),
          errc::SessionGone);
}

void TORXServerLogins::LogRefusedHandshake(const std::string& address, std::int32_t requestCode,
                                           const std::string& message, std::int32_t errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    TAddress& entry = Address(address);
    if (MayWarn(entry.LastHandshakeRefusal, MonotonicMs(), engine_.Timings().ConnectionWarningIntervalMs))
        Queue(lgError, requestCode, message, errorCode);
}

void TORXServerLogins::QueueWarning(std::int32_t requestCode, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    Queue(lgWarning, requestCode, message, 0);
}

std::string TORXServerLogins::Summary() {
    // The connections that ended without a login and the reconnects that
    // found their session gone: totals, addresses, and the busiest three.
    struct TBusy {
        const std::string* Address;
        std::int32_t Count;
    };
    std::vector<TBusy> ended;
    std::vector<TBusy> reconnects;
    std::int64_t endedTotal = 0;
    std::int64_t reconnectTotal = 0;
    for (auto& [address, entry] : addresses_) {
        if (entry.EndedWithoutLogin > 0) {
            ended.push_back({&address, entry.EndedWithoutLogin});
            endedTotal += entry.EndedWithoutLogin;
        }
        if (entry.GoneReconnects > 0) {
            reconnects.push_back({&address, entry.GoneReconnects});
            reconnectTotal += entry.GoneReconnects;
        }
    }
    const auto busiest = [](std::vector<TBusy>& list) {
        const std::size_t named = std::min<std::size_t>(list.size(), 3);
        std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(named), list.end(),
                          [](const TBusy& a, const TBusy& b) { return a.Count > b.Count; });
        std::string text;
        for (std::size_t i = 0; i < named; ++i)
            text += (i == 0 ? "" : ", ") + *list[i].Address + " (" + std::to_string(list[i].Count) + ")";
        if (list.size() > named)
            text += " and " + Counted(static_cast<std::int32_t>(list.size() - named), "other address",
                                      "other addresses");
        return text;
    };
    const auto counted = [](std::int64_t count, const char* one, const char* many) {
        return std::to_string(count) + " " + (count == 1 ? one : many);
    };
    std::string text;
    if (ended.size() == 1)
        text = FormatEngineMessage("%s from the IP address %s ended without a login since the last summary",
                                   {counted(endedTotal, "connection", "connections"), *ended[0].Address});
    else if (!ended.empty())
        text = FormatEngineMessage("%s from %s IP addresses ended without a login since the last summary, the most "
                                   "from %s",
                                   {counted(endedTotal, "connection", "connections"), std::to_string(ended.size()),
                                    busiest(ended)});
    if (!reconnects.empty()) {
        if (!text.empty()) text += "; ";
        text += FormatEngineMessage("%s to a session no longer present came from %s",
                                    {counted(reconnectTotal, "reconnect", "reconnects"), busiest(reconnects)});
    }
    if (foldedRecords_ > 0) {
        text += (text.empty() ? "" : "; ") +
                FormatEngineMessage("%s about connections that had not logged in %s folded into this summary",
                                    {Counted(foldedRecords_, "record", "records"), foldedRecords_ == 1 ? "was" : "were"});
        foldedRecords_ = 0;
    }
    for (auto& [address, entry] : addresses_) {
        entry.EndedWithoutLogin = 0;
        entry.GoneReconnects = 0;
    }
    return text;
}

void TORXServerLogins::WriteSummaries(bool all) {
    std::vector<TRecord> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records.swap(queued_);
        const std::uint32_t now = engine_.Ticks();
        for (auto& [address, entry] : addresses_) {
            if (!entry.FailureInterval || (!all && !IntervalOver(entry.FailureWarningSince, now))) continue;
            // An interval with failures left to write starts the next one,
            // so that the address gets one warning an interval; a quiet one
            // ends, and the next failure is queued as it happens.
            if (entry.UnloggedFailures > 0 && Spend())
                records.push_back({lgWarning, rq::LoginSession,
                                   FormatEngineMessage("%s from the IP address %s failed since the last warning",
                                                       {Counted(entry.UnloggedFailures, "more login", "more logins"),
                                                        address}),
                                   0});
            entry.FailureInterval = entry.UnloggedFailures > 0 && !all;
            entry.FailureWarningSince = now;
            entry.UnloggedFailures = 0;
        }
        if (!summaryRunning_) {
            summaryRunning_ = true;
            summarySince_ = now;
        }
        if (all || IntervalOver(summarySince_, now)) {
            const std::string summary = Summary();
            if (!summary.empty()) records.push_back({lgInformation, rqConnectionsWithoutLogin, summary, 0});
            summarySince_ = now;
        }
    }
    for (const TRecord& record : records)
        engine_.LogServerEvent(record.Category, record.RequestCode, record.Message, record.ErrorCode);
}

void TORXServerLogins::StartWriter(std::int32_t intervalMs) {
    StopWriter();
    {
        std::lock_guard<std::mutex> lock(writerMutex_);
        writerStop_ = false;
    }
    const auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
    writer_ = std::thread([this, interval] {
        std::unique_lock<std::mutex> lock(writerMutex_);
        while (!writerChanged_.wait_for(lock, interval, [&] { return writerStop_; })) {
            lock.unlock();
            try {
                WriteSummaries(false);
            } catch (...) {
                // A failing log never ends the writer.
            }
            lock.lock();
        }
    });
}

void TORXServerLogins::StopWriter() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(writerMutex_);
        writerStop_ = true;
    }
    writerChanged_.notify_all();
    writer_.join();
}

}  // namespace halvo
