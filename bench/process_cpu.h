// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CPU time of this process and of the children it starts (the resolver helpers), for the rows that
// count a program's work whole.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace bench {

// User+sys time of RUSAGE_SELF (every thread of this process) or RUSAGE_CHILDREN (the children
// reaped so far), in ms.
inline double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU of this process's children: those reaped (RUSAGE_CHILDREN) and those still running, each by
// its process CPU clock (clock_getcpuclockid(3)), which counts its threads that have ended too. A
// child reaped between two readings moves from the one sum to the other whole.
inline double childrenCpuMs() {
    double total = cpuMs(RUSAGE_CHILDREN);
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return total;
    const std::string parent = std::to_string(getpid());
    while (const dirent* entry = readdir(processes)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::FILE* stat = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
        if (stat == nullptr)
            continue;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long ppid = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2 ||
            std::to_string(ppid) != parent)
            continue;
        clockid_t clock{};
        timespec used{};
        if (clock_getcpuclockid(static_cast<pid_t>(std::stol(name)), &clock) == 0 &&
            clock_gettime(clock, &used) == 0)
            total += used.tv_sec * 1e3 + used.tv_nsec / 1e6;
    }
    closedir(processes);
    return total;
}

} // namespace bench
