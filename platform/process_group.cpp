#include "platform/process_group.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void leadOwnProcessGroup() {
    // Async-signal-safe, as everything between fork and exec must be (signal-safety(7)).
    setpgid(0, 0);
}

bool signalProcessGroup(pid_t pid, int sig) {
    // A negative pid names the process group (kill(2)).
    return pid > 0 && kill(-pid, sig) == 0;
}

} // namespace platform
