// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A diagnoser that answers when the test says so: it records each request, and finish() hands the
// latest one its finding, as the engine would from the event loop. A request asked while another
// waits cancels that one, as the engine does.
#include <functional>
#include <utility>
#include <vector>

#include "diagnosis/diagnosis.h"

class FakeDiagnoser final : public diagnosis::Diagnoser {
public:
    std::vector<diagnosis::Request> requests; // every request, in order
    int cancels = 0;

    void diagnose(const diagnosis::Request& request,
                  std::function<void(const diagnosis::Finding&)> done) override {
        requests.push_back(request);
        done_ = std::move(done);
    }
    void cancel() override {
        ++cancels;
        done_ = nullptr;
    }
    bool pending() const { return bool(done_); }
    void finish(const diagnosis::Finding& finding) {
        if (done_)
            std::exchange(done_, nullptr)(finding);
    }

private:
    std::function<void(const diagnosis::Finding&)> done_;
};

// The findings the tests hand out.
inline diagnosis::Finding gatewayFinding() {
    diagnosis::Finding finding;
    finding.kind = diagnosis::Break::Gateway;
    finding.at = QStringLiteral("192.0.2.1");
    finding.text = QStringLiteral("the gateway 192.0.2.1 does not answer");
    return finding;
}

inline diagnosis::Finding pathFinding() {
    diagnosis::Finding finding;
    finding.kind = diagnosis::Break::Path;
    finding.at = QStringLiteral("198.51.100.1");
    finding.text = QStringLiteral("the path stops after hop 2 (198.51.100.1, core1.isp.example), 2 of the "
                                  "usual 4 hops are silent");
    return finding;
}
