#pragma once

// Memory figures of this process from /proc/self/status, in KiB (0 when they cannot be read), for
// memory ceilings in tests and benchmarks. Plain C++: programs without Qt use it too.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace loomcast::test {

// The figure after `field` ("VmRSS:", "VmHWM:" …).
inline long statusKiB(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, length) == 0) {
            kib = std::atol(line + length);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

// The peak resident size (VmHWM: unlike getrusage's maximum, it starts anew at exec, so a child
// does not inherit its parent's peak).
inline long peakKiB()
{
    return statusKiB("VmHWM:");
}

} // namespace loomcast::test
