#include "orxcommon_threadstack.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "orxcommon_thread.h"

namespace halvo {

namespace {

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

void Unmap(const TORXThreadStack& stack) { ::munmap(stack.mapping, stack.mappingSize); }

}  // namespace

TORXThreadStackPool& TORXThreadStackPool::Instance() {
    // Never destroyed: a reaper may still be joining a thread while the
    // process ends.
    static TORXThreadStackPool* pool = new TORXThreadStackPool();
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
}

TORXThreadStack TORXThreadStackPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!retired_.empty()) StartReaperLocked();
        if (!kept_.empty()) {
            TORXThreadStack stack = kept_.back();
            kept_.pop_back();
            ++inUse_;
            return stack;
        }
    }
    TORXThreadStack stack;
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
    bool room;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inUse_;
        room = kept_.size() < KeptLimit;
    }
    if (room) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() < KeptLimit) {
            kept_.push_back(stack);
            return;
        }
    }
    Unmap(stack);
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
    std::lock_guard<std::mutex> lock(mutex_);
    retired_.push_back(Retired{thread, stack});
    StartReaperLocked();
    retiredCond_.notify_one();
}

std::size_t TORXThreadStackPool::InUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

std::size_t TORXThreadStackPool::Kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

void TORXThreadStackPool::StartReaperLocked() {
    if (reaperRunning_ || retired_.empty()) return;
    pthread_t reaper;
    if (::pthread_create(&reaper, nullptr, &TORXThreadStackPool::ReaperProc, this) != 0) return;
    ::pthread_detach(reaper);
    reaperRunning_ = true;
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
        // The stack is free only once the thread has left it for good.
        ::pthread_join(next.thread, nullptr);
        Give(next.stack);
    }
}

}  // namespace halvo
