#include "orxcommon_threadstack.h"

#include <cerrno>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "orxcommon_thread.h"

namespace halvo {

namespace {

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

void Unmap(const TORXThreadStack& stack) { ::munmap(stack.mapping, stack.mappingSize); }

// The process's pool, for the fork handlers.
TORXThreadStackPool* forkPool = nullptr;

}  // namespace

TORXThreadStackPool& TORXThreadStackPool::Instance() {
    // Never destroyed: a reaper may still be joining a thread while the
    // process ends.
    static TORXThreadStackPool* pool = [] {
        auto* created = new TORXThreadStackPool();
        forkPool = created;
        ::pthread_atfork(&TORXThreadStackPool::BeforeFork, &TORXThreadStackPool::AfterForkInParent,
                         &TORXThreadStackPool::AfterForkInChild);
        return created;
    }();
    return *pool;
}

TORXThreadStackPool::TORXThreadStackPool() {
    const long page = ::sysconf(_SC_PAGESIZE);
    guardSize_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // The size every other thread of the process gets.
    std::size_t size = 0;
    pthread_attr_t defaults;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &size);
        ::pthread_attr_destroy(&defaults);
    }
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = 8u << 20;
    stackSize_ = RoundUp(size, guardSize_);
    kept_.reserve(KeptBytesLimit / (stackSize_ + guardSize_) + 1);
}

void TORXThreadStackPool::BeforeFork() { forkPool->mutex_.lock(); }

void TORXThreadStackPool::AfterForkInParent() { forkPool->mutex_.unlock(); }

void TORXThreadStackPool::AfterForkInChild() {
    TORXThreadStackPool& pool = *forkPool;
    // Built anew rather than unlocked or destroyed: the parent's reaper may
    // have been waiting on the condition, and a waiter that does not exist
    // here must not take the child's wake-ups.
    new (&pool.mutex_) std::mutex();
    new (&pool.retiredCond_) std::condition_variable();
    pool.reaperRunning_ = false;
    // The parent's retired threads do not exist here: joining one would wait
    // for ever, and its stack is left as it is.
    pool.inUse_ -= pool.retired_.size();
    pool.retired_.clear();
}

TORXThreadStack TORXThreadStackPool::Take() {
    std::vector<TORXThreadStack> surplus;
    TORXThreadStack stack;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ServeRetiredLocked(surplus);
        if (!kept_.empty()) {
            stack = kept_.back();
            kept_.pop_back();
            keptBytes_ -= stack.mappingSize;
            ++inUse_;
        }
    }
    for (const TORXThreadStack& spare : surplus) Unmap(spare);
    if (stack) return stack;
    stack.mappingSize = stackSize_ + guardSize_;
    stack.guardSize = guardSize_;
    void* mapping = ::mmap(nullptr, stack.mappingSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) TORXThread::RaiseThreadError(errno);
    stack.mapping = mapping;
    if (::mprotect(mapping, guardSize_, PROT_NONE) != 0) {
        const int error = errno;
        Unmap(stack);
        TORXThread::RaiseThreadError(error);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++inUse_;
    return stack;
}

void TORXThreadStackPool::Give(TORXThreadStack stack) {
    if (!stack) return;
    std::vector<TORXThreadStack> surplus;
    bool kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inUse_;
        kept = KeepLocked(stack);
        ServeRetiredLocked(surplus);
    }
    // Giving back allocates nothing (surplus stays empty while a reaper
    // runs), so a thread that a fork catches here holds none of the
    // allocator's locks.
    if (!kept) Unmap(stack);
    for (const TORXThreadStack& spare : surplus) Unmap(spare);
}

void TORXThreadStackPool::Forsake(TORXThreadStack stack) {
    if (!stack) return;
    std::lock_guard<std::mutex> lock(mutex_);
    --inUse_;
}

bool TORXThreadStackPool::KeepLocked(const TORXThreadStack& stack) {
    if (keptBytes_ + stack.mappingSize > KeptBytesLimit) return false;
    // Never grows: room for as many stacks as the limit holds was made with
    // the pool.
    kept_.push_back(stack);
    keptBytes_ += stack.mappingSize;
    return true;
}

void TORXThreadStackPool::DropPagesBelow(const TORXThreadStack& stack, const void* frame) {
    // What the ending thread still runs (its last calls and the thread
    // library's exit) stays well inside this margin below its frame.
    constexpr std::size_t Margin = 64 * 1024;
    const char* base = static_cast<const char*>(stack.Base());
    const char* top = static_cast<const char*>(frame);
    if (!stack.Contains(frame) || static_cast<std::size_t>(top - base) <= Margin) return;
    const std::size_t length = (static_cast<std::size_t>(top - base) - Margin) / stack.guardSize * stack.guardSize;
    if (length > 0) ::madvise(stack.Base(), length, MADV_DONTNEED);
}

void TORXThreadStackPool::Retire(pthread_t thread, TORXThreadStack stack) {
    std::vector<TORXThreadStack> surplus;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retired_.push_back(Retired{thread, stack});
        ServeRetiredLocked(surplus);
        retiredCond_.notify_one();
    }
    for (const TORXThreadStack& spare : surplus) Unmap(spare);
}

std::size_t TORXThreadStackPool::InUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

std::size_t TORXThreadStackPool::Kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

void TORXThreadStackPool::ServeRetiredLocked(std::vector<TORXThreadStack>& surplus) {
    if (retired_.empty() || reaperRunning_) return;
    pthread_t reaper;
    if (::pthread_create(&reaper, nullptr, &TORXThreadStackPool::ReaperProc, this) == 0) {
        ::pthread_detach(reaper);
        reaperRunning_ = true;
        return;
    }
    // No reaper: those that have ended are joined now, the others at the
    // next call. A thread never joins itself (it may be retiring itself).
    const pthread_t self = ::pthread_self();
    for (auto it = retired_.begin(); it != retired_.end();) {
        if (::pthread_equal(it->thread, self)) {
            ++it;
            continue;
        }
        const int rc = ::pthread_tryjoin_np(it->thread, nullptr);
        if (rc == EBUSY) {
            ++it;
            continue;
        }
        --inUse_;
        if (rc == 0 && !KeepLocked(it->stack)) surplus.push_back(it->stack);  // otherwise forsaken
        it = retired_.erase(it);
    }
}

void* TORXThreadStackPool::ReaperProc(void* self) {
    static_cast<TORXThreadStackPool*>(self)->Reap();
    return nullptr;
}

void TORXThreadStackPool::Reap() {
    // The reaper lives as long as the process: it waits for the next thread
    // that ends on its own.
    for (;;) {
        Retired next{};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            retiredCond_.wait(lock, [this] { return !retired_.empty(); });
            next = retired_.front();
            retired_.pop_front();
        }
        // The stack is free only once the thread has left it for good; a
        // thread that cannot be joined may still be on it.
        if (::pthread_join(next.thread, nullptr) == 0)
            Give(next.stack);
        else
            Forsake(next.stack);
    }
}

}  // namespace halvo
