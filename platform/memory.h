#pragma once
#include <cstddef>
#include <cstring>

namespace platform {
// Copies out of memory that a library owns; overlapping ranges are allowed.
inline void RtlMoveMemory(void* destination, const void* source, std::size_t length) {
    if (length != 0)
        std::memmove(destination, source, length);
}
} // namespace platform
