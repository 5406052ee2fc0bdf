// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_group.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void leadOwnProcessGroup() {
    // Async-signal-safe, as everything between fork and exec must be (signal-safety(7)).
    setpgid(0, 0);
}

void makeProcessGroupLeader(pid_t pid) {
    // Fails harmlessly once the child has run exec (EACCES): it did the same before.
    if (pid > 0)
        setpgid(pid, pid);
}

bool signalProcessGroup(pid_t pid, int sig) {
    // A negative pid names the process group (kill(2)).
    return pid > 0 && kill(-pid, sig) == 0;
}

} // namespace platform
