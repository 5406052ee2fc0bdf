// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's steps, for the Diagnoser's thread and for `tarvok --diagnose`, which has no event loop.
#include <QString>
#include <atomic>
#include <cstdio>
#include <optional>

#include "diagnosis/classify.h"
#include "diagnosis/diagnosis.h"

namespace diagnosis {

// Looks at the route, the link, the hops and the name servers for request, and says where the break
// is; blocks for at most about 3 s. usualHops: the healthy path learned for the address, if any.
Finding diagnoseNow(const Request& request, std::optional<int> usualHops,
                    const std::atomic<bool>* stop = nullptr);

// `tarvok --diagnose HOST`: prints the finding to out and returns the exit status (0 when the host
// answers, 1 when it does not).
int runDiagnoseCommand(const QString& host, std::FILE* out);

} // namespace diagnosis
