// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One probe as the history keeps it: a row of the store.
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

#include "monitor/seams.h"

namespace history {

// What a writer files and the window is handed as it is filed: host and address as text.
struct Probe {
    std::int64_t timeMs = 0; // when the probe cycle began, ms since the epoch (UTC)
    QString host;            // as typed
    QString address;         // the address probed; empty for NO DNS
    monitor::Verdict verdict = monitor::Verdict::NoDns;
    std::int32_t status = 0;
    std::optional<std::int64_t> rttMicros; // nothing without an echo reply

    bool operator==(const Probe&) const = default;
};

// A probe as the store hands it over, without its host and address: 24 bytes, so that a month of
// probes at interval 1 fits in memory.
struct Sample {
    std::int64_t timeMs = 0;
    std::int32_t status = 0;
    std::int32_t rttMicros = NoReply; // a reply never takes the 35 minutes an int32 holds
    monitor::Verdict verdict = monitor::Verdict::NoDns;

    static constexpr std::int32_t NoReply = -1;
    bool hasReply() const { return rttMicros != NoReply; }
    bool operator==(const Sample&) const = default;
};

Probe probeOf(const monitor::ProbeOutcome& outcome);
Sample sampleOf(const Probe& probe);

} // namespace history

Q_DECLARE_METATYPE(history::Probe)
