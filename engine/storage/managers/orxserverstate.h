// What the session tables of a server show, declared here so that the
// session layer can fill them without knowing the client/server layer that
// provides them: the records of a session's locks and buffer statistics,
// the lists that hold them, a client session's details, and the server
// engine's walk over its client sessions.
//
// A lists' capacity grows to the count needed rounded up to a multiple of
// 256 and never shrinks; Clear frees the records and keeps the capacity.
//
// Ownership: each server client session owns its lists; the records in
// them live from the collection to the Clear that follows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvo {

class TORXEngineSessionManager;

// The lock type of a row lock.
constexpr std::int32_t kRowLockType = 6;

// One lock a session holds. LockType 1 Shared, 2 Exclusive, 3 Read,
// 4 Write, 5 Transaction, 6 Row; RowNumber only for row locks.
struct TORXLock {
    std::string DatabaseName;
    std::string ObjectName;
    std::string ObjectType;
    std::int32_t LockType = 0;
    std::int32_t RowNumber = 0;
};

// The buffer statistics of one file manager of an open table. HitRatio is
// a Decimal scaled by 10,000.
struct TORXStatistics {
    std::string DatabaseName;
    std::string TableName;
    std::string BufferManagerName;
    std::int32_t MaxBufferSize = 0;
    std::int32_t CurrentBufferSize = 0;
    std::int64_t Hits = 0;
    std::int64_t Misses = 0;
    std::int64_t HitRatio = 0;
    std::int64_t Reads = 0;
    std::int64_t BytesRead = 0;
    std::int64_t Writes = 0;
    std::int64_t BytesWritten = 0;
};

// A growable list of records under the capacity rule above.
template <class TRecord>
class TORXSessionRecordList {
public:
    static constexpr std::int32_t CapacityStep = 256;

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    std::int32_t Capacity() const { return capacity_; }
    const TRecord& Item(std::int32_t i) const { return items_.at(static_cast<std::size_t>(i)); }
    void Add(TRecord record) {
        const std::int32_t needed = Count() + 1;
        if (needed > capacity_) {
            capacity_ = (needed + CapacityStep - 1) / CapacityStep * CapacityStep;
            items_.reserve(static_cast<std::size_t>(capacity_));
        }
        items_.push_back(std::move(record));
    }
    void Clear() { items_.clear(); }

private:
    std::vector<TRecord> items_;
    std::int32_t capacity_ = 0;
};

// The two lists a server client session keeps for the session tables.
struct TORXSessionRecordLists {
    TORXSessionRecordList<TORXLock> Locks;
    TORXSessionRecordList<TORXStatistics> Statistics;
};

// What "ServerSessions" shows of a client session.
struct TORXServerSessionInfo {
    std::int32_t ID = 0;
    std::string Name;
    std::string Description;
    std::int64_t Created = 0;
    std::int64_t LastConnected = 0;
    bool Connected = false;
    bool Encrypted = false;
    std::string IPAddress;
    std::string User;
    std::string Process;
};

// Implemented by an engine that serves clients: an engine manager that is
// one is a server engine.
class TORXServerState {
public:
    virtual ~TORXServerState() = default;

    // Every client session in table order, read without locking the
    // sessions; the caller's own among them.
    virtual std::vector<TORXServerSessionInfo> GetServerSessions() = 0;
    // Calls visit for every client session in table order with the
    // session, its ID and name and its lists. Every other session is
    // locked for its visit (the server's tries, then 506 "Cannot lock the
    // session manager (ID: n)"); the caller, already locked by its own
    // request, is visited unlocked and stays locked after.
    using TSessionVisit = std::function<void(TORXEngineSessionManager& session, std::int32_t id,
                                             const std::string& name, TORXSessionRecordLists& lists)>;
    virtual void VisitServerSessions(TORXEngineSessionManager& caller, const TSessionVisit& visit) = 0;
};

}  // namespace halvo
