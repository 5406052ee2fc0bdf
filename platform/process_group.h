#pragma once
// A child process and everything it starts, as one process group, so that ending the child ends
// its own children too: a shell that is sent SIGTERM does not pass it on to the command it waits for.
#include <sys/types.h>

namespace platform {

// In the child, between fork and exec: it leads a process group of its own (setpgid(2)).
void leadOwnProcessGroup();
// Sends sig to the process group that pid leads; false when there is none any more.
bool signalProcessGroup(pid_t pid, int sig);

} // namespace platform
