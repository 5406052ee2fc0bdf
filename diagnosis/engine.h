// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's steps, for the Diagnoser's thread and for `tarvok --diagnose`, which has no event loop.
#include <QString>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "diagnosis/classify.h"
#include "diagnosis/diagnosis.h"
#include "platform/hop_round.h"
#include "platform/kernel_route.h"

namespace diagnosis {

// The kernel's route and the hop round as the engine asks for them: the platform's own where empty.
// A test steps in between the asks, to change the network between the route and the probes.
struct Probes {
    std::function<platform::KernelRoute(const std::string& address, int interfaceIndex)> routeTo;
    std::function<platform::HopRoundResult(const platform::HopRoundRequest&, const std::atomic<bool>*)>
        hopRound;
};

// Looks at the route, the link, the hops and the name servers for request, and says where the break
// is; blocks for at most about 3 s. usual: the healthy path learned for the address, if any. The
// route is asked for again after the probes: a route changed meanwhile makes the finding unknown,
// unless the route as it stands now tells the break by itself (no route, a link down).
Finding diagnoseNow(const Request& request, const std::optional<LearnedPath>& usual,
                    const std::atomic<bool>* stop = nullptr, const Probes& probes = {});

// `tarvok --diagnose HOST`: prints the finding to out and returns the exit status (0 when the host
// answers, 1 when it does not).
int runDiagnoseCommand(const QString& host, std::FILE* out);

} // namespace diagnosis
