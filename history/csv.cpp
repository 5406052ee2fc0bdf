// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/csv.h"

#include <QDateTime>
#include <QSaveFile>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "history/store.h"

namespace history {

namespace {

// Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar), after Howard
// Hinnant's "chrono-Compatible Low-Level Date Algorithms", civil_from_days.
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // The count now starts at 0000-03-01: with years that begin in March, a leap day comes last
    // and shifts no month after it.
    days += 719468;
    // An era is 400 years, 146097 days. Division truncates towards zero, so negative days are
    // first moved down to make the era the floor.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that 365 divides evenly: day 1460 is the last of
    // year 3, and (1460 - 1) / 365 gives 3 where 1460 / 365 would give 4.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and every five of them from there span 153 days. Day 306 gives
    // month 10, which becomes January, and 306 - 306 + 1 makes it the 1st.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February close the March-based year, so their calendar year is one higher.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // For a positive b only. Plain division would round -1 / 900000 to 0; this gives -1, so times
    // before 1970 fall in the right quarter or day.
    return a >= 0 ? a / b : (a - b + 1) / b;
}

// The local UTC offset, asked of the time zone once per quarter of an hour: every zone changes its
// offset on a quarter hour, and asking for every row costs more than all the rest of the row.
int offsetSeconds(std::int64_t utcMs) {
    constexpr std::int64_t QuarterMs = 15 * 60 * 1000;
    // One cache per thread needs no lock. The starting value is no quarter that a division by
    // QuarterMs can give, so the first call always asks.
    thread_local std::int64_t cachedQuarter = std::numeric_limits<std::int64_t>::min();
    thread_local int cachedOffset = 0;
    const std::int64_t quarter = floorDiv(utcMs, QuarterMs);
    if (quarter != cachedQuarter) {
        cachedOffset = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc();
        cachedQuarter = quarter;
    }
    return cachedOffset;
}

// Writes value with at least width digits at out; returns the end.
char* digits(char* out, std::int64_t value, int width) {
    char buffer[24];
    // The buffer holds any 64-bit value with its sign, so error needs no look. No terminator is
    // written; the length comes from end.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (auto n = end - buffer; n < width; ++n)
        *out++ = '0';
    std::memcpy(out, buffer, static_cast<std::size_t>(end - buffer));
    return out + (end - buffer);
}

// "2026-12-23T14:05:09.042+01:00"
void appendIsoTime(QByteArray& out, std::int64_t utcMs) {
    const int offset = offsetSeconds(utcMs);
    const std::int64_t localMs = utcMs + offset * 1000LL;
    // Floored, so that msOfDay stays within 0 to 86399999: a local time of -1 ms is day -1 at
    // 23:59:59.999.
    const std::int64_t days = floorDiv(localMs, 86400000);
    const std::int64_t msOfDay = localMs - days * 86400000;
    int year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // The sign is written apart, so the parts come from the absolute value: -12600 s is 210
    // minutes, written as -03:30.
    const int minutes = std::abs(offset) / 60;
    char text[48];
    char* p = digits(text, year, 4);
    *p++ = '-';
    p = digits(p, month, 2);
    *p++ = '-';
    p = digits(p, day, 2);
    *p++ = 'T';
    p = digits(p, msOfDay / 3600000, 2);
    *p++ = ':';
    p = digits(p, msOfDay / 60000 % 60, 2);
    *p++ = ':';
    p = digits(p, msOfDay / 1000 % 60, 2);
    *p++ = '.';
    p = digits(p, msOfDay % 1000, 3);
    *p++ = offset < 0 ? '-' : '+';
    p = digits(p, minutes / 60, 2);
    *p++ = ':';
    p = digits(p, minutes % 60, 2);
    out.append(text, p - text);
}

void appendField(QByteArray& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text.data(), static_cast<qsizetype>(text.size()));
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

QByteArray csvHeader() {
    return QByteArrayLiteral("time,host,address,verdict,status,rtt_ms\r\n");
}

void appendCsvRecord(QByteArray& out, const Sample& probe, std::string_view host, std::string_view address) {
    appendIsoTime(out, probe.timeMs);
    out += ',';
    appendField(out, host);
    out += ',';
    appendField(out, address);
    out += ',';
    // Each literal brings the comma that ends its field.
    out += probe.verdict == monitor::Verdict::Online    ? "ONLINE,"
           : probe.verdict == monitor::Verdict::Offline ? "OFFLINE,"
                                                        : "NO DNS,";
    char number[32];
    char* p = digits(number, probe.status, 1);
    *p++ = ',';
    // Without a reply the record ends right after the status's comma, which keeps the sixth field
    // present but empty.
    if (probe.hasReply()) {
        // Three decimals of a millisecond are whole microseconds: no rounding on the way.
        p = digits(p, probe.rttMicros / 1000, 1);
        *p++ = '.';
        // Padded to three digits, or 12042 µs would read 12.42 instead of 12.042.
        p = digits(p, probe.rttMicros % 1000, 3);
    }
    out.append(number, p - number);
    out += "\r\n";
}

QByteArray csvRecord(const Probe& probe) {
    // Named locals, because the views passed below point into them and must not outlive them.
    const QByteArray host = probe.host.toUtf8(), address = probe.address.toUtf8();
    QByteArray out;
    appendCsvRecord(out, sampleOf(probe), {host.constData(), static_cast<std::size_t>(host.size())},
                    {address.constData(), static_cast<std::size_t>(address.size())});
    return out;
}

QString writeCsv(Store& store, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                 const std::function<bool(const QByteArray&)>& write) {
    constexpr qsizetype Piece = 1 << 16;
    QByteArray buffer = csvHeader();
    // The room beyond Piece lets a usual record cross the limit without a reallocation.
    buffer.reserve(Piece + 256);
    bool written = true;
    const bool read = store.forEachRow(
        fromMs, toMs, host, [&](const Sample& probe, std::string_view name, std::string_view address) {
            appendCsvRecord(buffer, probe, name, address);
            if (buffer.size() >= Piece && written) {
                written = write(buffer);
                buffer.resize(0); // keeps its room
            }
        });
    // Hands over what is left, which is at least the header when no row matched. After a failed
    // piece, write is not called again, and that failure is reported ahead of one in reading.
    if (!written || !write(buffer))
        return QStringLiteral("cannot write the CSV");
    // When reading fails, the rows before the failure have already gone to write, so the caller
    // has to discard the output if it must be whole.
    return read ? QString() : store.error();
}

QString exportCsvFile(const QString& storePath, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                      const QString& filePath) {
    QString error;
    const std::unique_ptr<Store> store = Store::open(storePath, Store::Mode::Read, &error);
    if (!store)
        return error;
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write counts as a failure too.
    error = writeCsv(*store, fromMs, toMs, host,
                     [&](const QByteArray& piece) { return file.write(piece) == piece.size(); });
    if (!error.isEmpty()) {
        // Drops the temporary file, so whatever stood at filePath stays as it was.
        file.cancelWriting();
        return error;
    }
    // Only here does the new file replace the old one; an error in writing out buffered data can
    // surface as late as this.
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString exportCsv(const QString& path, const QString& host, std::optional<std::int64_t> sinceMs,
                  std::FILE* out) {
    QString error;
    const std::unique_ptr<Store> store = Store::open(path, Store::Mode::Read, &error);
    if (!store)
        return error;
    // sinceMs is a length of time counted back from now, not a point in time.
    const std::int64_t from =
        sinceMs ? QDateTime::currentMSecsSinceEpoch() - *sinceMs : std::numeric_limits<std::int64_t>::min();
    error =
        writeCsv(*store, from, std::numeric_limits<std::int64_t>::max(), host, [&](const QByteArray& piece) {
            return std::fwrite(piece.constData(), 1, static_cast<std::size_t>(piece.size()), out) ==
                   static_cast<std::size_t>(piece.size());
        });
    // fwrite may only have filled the stream's buffer, so a full disk can show first at the flush.
    // The stream stays open for the caller.
    if (error.isEmpty() && std::fflush(out) != 0)
        return QStringLiteral("cannot write the CSV");
    return error;
}

} // namespace history
