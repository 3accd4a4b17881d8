// The server's memory after crowds of connections.
//
// Each connection thread allocates from one of the C library allocator's
// arenas, and glibc makes up to eight of them per core. The sessions of a
// burst of clients, or of a flood of failing logins, leave those arenas
// full of free memory that the allocator keeps mapped: a server that served
// a hundred clients held ten times its idle size until it stopped, and
// every further flood added to it. Two measures bound that:
// `LimitAllocatorArenas`, called once at the program's start before its
// threads run, caps the arenas at kAllocatorArenas; and `TAllocatorTrim`,
// checked every kAllocatorCheckMs on the main thread, gives the free memory
// back to the system when more than half of what the process holds is free
// allocator memory and the process holds kAllocatorTrimSlack bytes more
// than after the last release. The process's resident size keeps what a
// crowd made it hold even when the crowd came and went between two checks,
// so its memory goes back within seconds of its end; under a steady load,
// whose memory is mostly in use, nothing is released.
//
// A build with the address sanitizer allocates through the sanitizer's own
// allocator; there the same check reads that allocator's counter and purges
// its quarantine and free memory instead.
#pragma once

#include <cstddef>
#include <functional>

namespace halvo {

// The most allocator arenas of the server process.
inline constexpr int kAllocatorArenas = 4;
// How often the main thread checks the memory in use, in milliseconds.
inline constexpr int kAllocatorCheckMs = 2000;
// The least growth since the last release that is worth a release, in bytes.
inline constexpr std::size_t kAllocatorTrimSlack = std::size_t{8} << 20;

// Caps the allocator's arenas at kAllocatorArenas (before threads start).
void LimitAllocatorArenas();
// The bytes the program has allocated and not freed.
std::size_t AllocatorBytesInUse();
// The process's resident size in bytes; 0 when it cannot be read.
std::size_t ResidentBytes();
// Gives the allocator's free memory back to the system.
void ReleaseFreeAllocatorMemory();

// Decides when a release is due; the counter and the release are the
// process's own unless a test gives its own.
class TAllocatorTrim {
public:
    using Bytes = std::function<std::size_t()>;
    using Release = std::function<void()>;

    explicit TAllocatorTrim(Bytes inUse = AllocatorBytesInUse, Bytes resident = ResidentBytes,
                            Release release = ReleaseFreeAllocatorMemory);

    // Releases when the memory in use is at most half the resident size and
    // the resident size has grown by kAllocatorTrimSlack since the last
    // release; true when it released.
    bool Check();
    std::size_t Releases() const { return releases_; }

private:
    Bytes inUse_;
    Bytes resident_;
    Release release_;
    std::size_t afterRelease_ = 0;  // the resident size after the last release
    std::size_t releases_ = 0;
};

}  // namespace halvo
