// Stacks for threads that come and go in crowds, such as a server's
// connection threads. glibc keeps only a few freed thread stacks and unmaps
// the others while it holds the one lock that every thread's start, join and
// exit takes; when hundreds of threads end together they queue on that lock
// behind each other's unmapping, and so does any thread that starts or joins
// one meanwhile. A thread that runs on a stack of this pool leaves nothing
// for glibc to unmap: the pool takes the stack back once the thread has been
// joined, keeps a few for the next threads and unmaps the rest itself,
// outside glibc's lock.
//
// The pool stays sound across fork(): its lock is taken around the fork, and
// the child starts with a fresh lock and no reaper. The threads the parent
// retired do not exist in the child, so their stacks are neither joined nor
// reused there; the child joins its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace halvo {

// One mapping: a guard page at its low end, the stack above it.
struct TORXThreadStack {
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::size_t guardSize = 0;

    explicit operator bool() const { return mapping != nullptr; }
    void* Base() const { return static_cast<char*>(mapping) + guardSize; }
    std::size_t Size() const { return mappingSize - guardSize; }
    bool Contains(const void* address) const {
        const char* p = static_cast<const char*>(address);
        const char* base = static_cast<const char*>(Base());
        return p >= base && p < base + Size();
    }
};

class TORXThreadStackPool {
public:
    // Bytes of address space the kept stacks may hold, the bound glibc puts
    // on its own cache of thread stacks (under strict overcommit mapped
    // stacks count against memory even while unused). A stack given back
    // beyond it is unmapped.
    static constexpr std::size_t KeptBytesLimit = std::size_t{40} << 20;

    // The process's pool; it lives until the process ends.
    static TORXThreadStackPool& Instance();

    // A stack of the process's default thread stack size. Raises
    // "Thread error: ..." when no memory can be mapped for it.
    TORXThreadStack Take();
    // The stack of a thread that has been joined, or never started.
    void Give(TORXThreadStack stack);
    // The stack of a thread that could not be joined: the thread may still
    // run on it, so it is neither kept nor unmapped. The pool stops counting
    // it.
    void Forsake(TORXThreadStack stack);
    // Called by a thread on a pooled stack as it ends: the pages of the
    // stack below its frame (less a margin for what it still runs) go back
    // to the system, so a kept stack holds next to no memory. Each thread
    // does it for itself, side by side, as the thread library does for its
    // own stacks.
    static void DropPagesBelow(const TORXThreadStack& stack, const void* frame);
    // A thread that ends on its own hands over its handle instead of
    // detaching itself: the pool's reaper joins it, then takes the stack back.
    // When no reaper thread can be started, the pool's next calls (Take,
    // Give, Retire) join those retired threads that have ended.
    void Retire(pthread_t thread, TORXThreadStack stack);

    // Stacks taken and not given back or forsaken yet (threads running or
    // not reaped). In a forked child it still counts the stacks of the
    // parent's threads that ran at the fork: nothing gives them back there.
    std::size_t InUse() const;
    std::size_t Kept() const;

private:
    struct Retired {
        pthread_t thread;
        TORXThreadStack stack;
    };

    TORXThreadStackPool();
    static void* ReaperProc(void* self);
    void Reap();
    // Under mutex_: starts the reaper when retired threads wait and none
    // runs. When no thread can be made, the retired threads that have ended
    // are joined here, without waiting for the others; their stacks go back
    // (into `surplus` when the pool keeps enough, for the caller to unmap
    // once the lock is released).
    void ServeRetiredLocked(std::vector<TORXThreadStack>& surplus);
    // Under mutex_: keeps a stack whose thread was joined when the kept
    // stacks have room for it; false when it is to be unmapped.
    bool KeepLocked(const TORXThreadStack& stack);
    // fork() handlers: the forking thread holds the lock across the fork;
    // the child gets a fresh lock and condition, no reaper and no retired
    // threads of the parent.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    std::size_t stackSize_;
    std::size_t guardSize_;
    mutable std::mutex mutex_;
    std::condition_variable retiredCond_;
    std::vector<TORXThreadStack> kept_;
    std::deque<Retired> retired_;
    std::size_t keptBytes_ = 0;
    std::size_t inUse_ = 0;
    bool reaperRunning_ = false;
};

}  // namespace halvo
