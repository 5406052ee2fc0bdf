// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Probes as CSV (RFC 4180): the export of the command line and of the history window.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "history/probe.h"

namespace history {

class Store;

// time,host,address,verdict,status,rtt_ms with CRLF, as RFC 4180 section 2 ends every record.
QByteArray csvHeader();
// One record: the time in ISO 8601 with milliseconds and the local UTC offset, the round trip in
// ms with three decimals, empty without a reply. A field with a comma, a quote or a line break is
// quoted, its quotes doubled (RFC 4180 2.6, 2.7).
void appendCsvRecord(QByteArray& out, const Sample& probe, std::string_view host, std::string_view address);
QByteArray csvRecord(const Probe& probe);

// The header and the probes of host (every host when empty) with fromMs <= time < toMs, handed to
// write in pieces; empty on success, else why not.
QString writeCsv(Store& store, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                 const std::function<bool(const QByteArray&)>& write);

// The export of the history window: the probes of host with fromMs <= time < toMs from the store
// at storePath, to the file at filePath. It is written beside it and takes its place only once
// complete, so that a failed export (a full disk) leaves the file there was. Empty on success,
// else why not.
QString exportCsvFile(const QString& storePath, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                      const QString& filePath);

// The --export-history of the command line: the probes of host (every host when empty) since
// sinceMs ago (all when nothing) from the store at path, as CSV to out. Empty on success, else why not.
QString exportCsv(const QString& path, const QString& host, std::optional<std::int64_t> sinceMs,
                  std::FILE* out);

} // namespace history
