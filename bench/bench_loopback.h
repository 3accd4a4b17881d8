// What the loopback benchmarks share: sending or receiving exactly count
// bytes on a connected socket, the plain TCP side their ratios compare with.
#pragma once

#include <cstdint>

#include "ossocket.h"

// False when the connection fails or closes first.
inline bool TransferAll(int fd, std::uint8_t* data, std::int32_t count, bool send) {
    std::int32_t done = 0;
    while (done < count) {
        std::int32_t n = 0;
        const int rc = send ? halvo::platform::SendSocket(fd, data + done, count - done, false, n)
                            : halvo::platform::ReceiveSocket(fd, data + done, count - done, false, n);
        if (rc != 0 || n == 0) return false;
        done += n;
    }
    return true;
}
