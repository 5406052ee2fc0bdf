#pragma once
// One probe as the history keeps it: a row of the store.
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

#include "monitor/seams.h"

namespace history {

struct Probe {
    std::int64_t timeMs = 0; // when the probe cycle began, ms since the epoch (UTC)
    QString host;            // as typed
    QString address;         // the address probed; empty for NO DNS
    monitor::Verdict verdict = monitor::Verdict::NoDns;
    std::int32_t status = 0;
    std::optional<std::int64_t> rttMicros; // nothing without an echo reply

    bool operator==(const Probe&) const = default;
};

Probe probeOf(const monitor::ProbeOutcome& outcome);

// "ONLINE", "OFFLINE", "NO DNS" back to the verdict; nothing for any other text.
std::optional<monitor::Verdict> verdictFromWord(const QString& word);

} // namespace history

Q_DECLARE_METATYPE(history::Probe)
