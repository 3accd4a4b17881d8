// The server's memory after crowds; see servermemory.h.
#include "servermemory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define HALVO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVO_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef HALVO_SANITIZER_ALLOCATOR
// The sanitizer runtime's allocator interface (not every compiler ships its
// header).
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
void __sanitizer_purge_allocator();
}
#endif

namespace halvo {

void LimitAllocatorArenas() { ::mallopt(M_ARENA_MAX, kAllocatorArenas); }

std::size_t AllocatorBytesInUse() {
#ifdef HALVO_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // Chunks in use in the arenas, and those mapped on their own.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void ReleaseFreeAllocatorMemory() {
#ifdef HALVO_SANITIZER_ALLOCATOR
    __sanitizer_purge_allocator();
#else
    ::malloc_trim(0);
#endif
}

TAllocatorTrim::TAllocatorTrim(Bytes inUse, Bytes resident, Release release)
    : inUse_(std::move(inUse)), resident_(std::move(resident)), release_(std::move(release)) {}

bool TAllocatorTrim::Check() {
    const std::size_t resident = resident_();
    if (resident < afterRelease_ + kAllocatorTrimSlack || inUse_() > resident / 2) return false;
    release_();
    ++releases_;
    afterRelease_ = resident_();
    return true;
}

}  // namespace halvo
