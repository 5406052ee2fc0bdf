#include "history/csv.h"

#include <QDateTime>
#include <limits>
#include <memory>

#include "history/store.h"

namespace history {

QByteArray csvHeader() {
    return QByteArrayLiteral("time,host,address,verdict,status,rtt_ms\r\n");
}

QByteArray csvField(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

QString isoTime(std::int64_t utcMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray csvRecord(const Probe& probe) {
    QByteArray line = isoTime(probe.timeMs).toLatin1();
    line += ',' + csvField(probe.host) + ',' + csvField(probe.address) + ',' +
            monitor::verdictWord(probe.verdict).toLatin1() + ',' + QByteArray::number(probe.status) + ',';
    if (probe.rttMicros) {
        // Three decimals of a millisecond are whole microseconds: no rounding on the way.
        const std::int64_t us = *probe.rttMicros;
        line += QByteArray::number(us / 1000) + '.' + QByteArray::number(us % 1000).rightJustified(3, '0');
    }
    line += "\r\n";
    return line;
}

} // namespace history

namespace history {

QString exportCsv(const QString& path, const QString& host, std::optional<std::int64_t> sinceMs,
                  std::FILE* out) {
    QString error;
    const std::unique_ptr<Store> store = Store::open(path, Store::Mode::Read, &error);
    if (!store)
        return error;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t from = sinceMs ? now - *sinceMs : std::numeric_limits<std::int64_t>::min();
    QByteArray buffer = csvHeader();
    const auto drain = [&] {
        std::fwrite(buffer.constData(), 1, static_cast<std::size_t>(buffer.size()), out);
        buffer.clear();
    };
    const bool read =
        store->forEach(from, std::numeric_limits<std::int64_t>::max(), host, [&](const Probe& probe) {
            buffer += csvRecord(probe);
            if (buffer.size() > 1 << 16)
                drain();
        });
    drain();
    if (std::fflush(out) != 0)
        return QStringLiteral("cannot write the export");
    return read ? QString() : store->error();
}

} // namespace history
