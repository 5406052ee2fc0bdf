#pragma once
// Probes as CSV (RFC 4180): the export of the command line and of the history window.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "history/probe.h"

namespace history {

// time,host,address,verdict,status,rtt_ms with CRLF, as RFC 4180 section 2 ends every record.
QByteArray csvHeader();
// One record: the time in ISO 8601 with milliseconds and the local UTC offset, the round trip in
// ms with three decimals, empty without a reply.
QByteArray csvRecord(const Probe& probe);
// A field quoted when it holds a comma, a quote or a line break, quotes doubled (RFC 4180 2.6, 2.7).
QByteArray csvField(const QString& text);
// "2026-12-23T14:05:09.042+01:00"
QString isoTime(std::int64_t utcMs);

} // namespace history

namespace history {

// The --export-history of the command line: the probes of host (every host when empty) since
// sinceMs ago (all when nothing) from the store at path, as CSV to out. Empty on success, else why not.
QString exportCsv(const QString& path, const QString& host, std::optional<std::int64_t> sinceMs,
                  std::FILE* out);

} // namespace history
