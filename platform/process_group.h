// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A child process and everything it starts, as one process group, so that ending the child ends
// its own children too: a shell that is sent SIGTERM does not pass it on to the command it waits for.
#include <sys/types.h>

namespace platform {

// In the child, between fork and exec: it leads a process group of its own (setpgid(2)).
void leadOwnProcessGroup();
// In the parent, after fork, the same for the child: whichever of the two runs first, the child
// leads its group before anything is sent to it (setpgid(2): both calls, as shells make them).
void makeProcessGroupLeader(pid_t pid);
// Sends sig to the process group that pid leads; false when there is none any more.
bool signalProcessGroup(pid_t pid, int sig);

} // namespace platform
