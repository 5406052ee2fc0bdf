// SPDX-License-Identifier: GPL-3.0-or-later
// The history: the store and its writer thread (rows, pruning, two programs, bad stores, a killed
// writer), the outage and figure arithmetic, the CSV and the settings it reads.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <map>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "history/csv.h"
#include "history/figures.h"
#include "history/places.h"
#include "history/store.h"
#include "history/writer.h"

using history::Probe;
using history::Store;
using monitor::Verdict;

namespace {

// The two status numbers the test probes carry. Outage parts are told apart by status as well as
// verdict, so a timeout followed by an unreachable port, "o r" in the notation below, makes one
// outage of two parts. NO DNS probes carry TimedOut too, which is why the expected texts read
// N11010.
constexpr std::int32_t TimedOut = 11010;
constexpr std::int32_t PortUnreachable = 11005;

Probe online(std::int64_t timeMs, std::int64_t rttMicros, const QString& host = QStringLiteral("10.0.0.1")) {
    return Probe{timeMs, host, QStringLiteral("10.0.0.1"), Verdict::Online, 0, rttMicros};
}
// The round trip stays an empty optional, not 0: a reply of 0 µs is a valid value that the writing
// child records for its first probe, so a lost probe must be told from it.
Probe offline(std::int64_t timeMs, std::int32_t status = TimedOut) {
    return Probe{timeMs, QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.1"), Verdict::Offline, status,
                 {}};
}
Probe noDns(std::int64_t timeMs) {
    return Probe{timeMs, QStringLiteral("gone.test"), QString(), Verdict::NoDns, TimedOut, {}};
}

// "u1500 o r n": probes one second apart from 0; u<µs> ONLINE with its round trip, o OFFLINE
// timed out, r OFFLINE port unreachable, n NO DNS; "_" skips ten minutes, "_<ms>" puts the next
// probe that far after the one before.
std::vector<Probe> sequence(const QString& text) {
    // The words are read from left to right with t as the time of the next probe. "u1000 o _90000
    // o" gives probes at 0, 1000 and 91000.
    std::vector<Probe> probes;
    std::int64_t t = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The subtractions make up for the second that every word adds, this one included. After a
        // probe at 1000 the next would be due at 2000: "_" adds 599000 and the common step 1000,
        // so the next lands at 602000, ten minutes later than due. "_90000" adds 88000 and 1000,
        // giving 91000, exactly 90 s after the probe before.
        if (word == QLatin1String("_"))
            t += 10 * 60 * 1000 - 1000;
        else if (word.startsWith(QLatin1Char('_')))
            t += word.mid(1).toLongLong() - 2000;
        else if (word.startsWith(QLatin1Char('u')))
            probes.push_back(online(t, word.mid(1).toLongLong()));
        else if (word == QLatin1String("o"))
            probes.push_back(offline(t));
        else if (word == QLatin1String("r"))
            probes.push_back(offline(t, PortUnreachable));
        else
            probes.push_back(noDns(t));
        // Runs for gap words too, which is what the amounts taken off above count on.
        t += 1000;
    }
    // The times rise strictly as long as a "_<ms>" gap is at least 1 ms, and this is the order the
    // outage arithmetic is given its samples in.
    return probes;
}

// "start-end how: parts" per outage, oldest first: how it ended (up, unwatched after, ongoing), and
// each part as verdict letter, status, probes and the time they held ("O11010 x2 2000").
QString outagesText(const std::vector<history::Outage>& outages) {
    // Turning the outages into one line lets a data row state the whole expected result, and a
    // failed comparison shows both sides as readable text.
    QStringList words;
    for (const auto& o : outages) {
        QStringList parts;
        for (const history::OutagePart& part : o.parts)
            parts << QStringLiteral("%1%2 x%3 %4")
                         .arg(part.verdict == Verdict::NoDns ? QLatin1Char('N') : QLatin1Char('O'))
                         .arg(part.status)
                         .arg(part.probes)
                         .arg(part.ms);
        // Whatever is neither Up nor WatchingEnded prints as ongoing, so a further kind of end
        // would need a word of its own here.
        const char* how = o.end == history::Outage::End::Up              ? "up"
                          : o.end == history::Outage::End::WatchingEnded ? "unwatched after"
                                                                         : "ongoing";
        // The last two texts go in with a single arg call, which fills both places at once. An
        // outage of two timeouts from 1000 to 3000 that ended with a reply reads "1000-3000 up:
        // O11010 x2 2000".
        words << QStringLiteral("%1-%2 %3: %4")
                     .arg(o.startMs)
                     .arg(o.endMs)
                     .arg(QLatin1String(how), parts.join(QStringLiteral(", ")));
    }
    return words.join(QStringLiteral("; "));
}

// Goes through history::sampleOf rather than building samples by hand, so the figure tests cover
// the step from a stored probe to a sample as well.
std::vector<history::Sample> samplesOf(const QString& text) {
    std::vector<history::Sample> samples;
    for (const Probe& probe : sequence(text))
        samples.push_back(history::sampleOf(probe));
    return samples;
}

// Reads the first column of the first row over a read-only connection of its own, past Store
// altogether. That way a test sees what is really in the file, as the sqlite3 program would, and
// not what Store believes it wrote.
QString sqliteValue(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    QString value;
    // A statement that does not compile or gives no row takes the error branch and returns
    // SQLite's message as the value. The caller's comparison then fails with the reason in its
    // output.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    else
        value = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    // The text was copied into the QString before this, as SQLite's pointer dies with the
    // statement. The statement has to go before the connection, because sqlite3_close refuses to
    // close while one is left; finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// How SQLite would run sql: the details of its plan, one line each.
QStringList queryPlan(const QString& path, const QByteArray& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    QStringList plan;
    // The prefix makes SQLite describe the statement instead of running it. Each row of the answer
    // has the columns id, parent, an unused one and the detail text, so the text is column 3. SQL
    // that does not compile gives an empty list.
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).constData(), -1, &statement, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            plan << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return plan;
}

// Mounts are for a mount namespace of the test's own (ctest runs it in one), never the one of
// whoever started it.
bool inOwnMountNamespace() {
    const auto link = [](const char* path) {
        // readlink writes no terminating zero. The buffer starts zeroed and one byte is held back
        // from the size, so the target always ends in a zero when it becomes a QByteArray.
        char target[64] = {};
        return readlink(path, target, sizeof target - 1) > 0 ? QByteArray(target) : QByteArray();
    };
    const QByteArray own = link("/proc/self/ns/mnt");
    const QByteArray caller =
        link(QByteArray("/proc/" + QByteArray::number(getppid()) + "/ns/mnt").constData());
    // A link that cannot be read counts as not being in an own namespace. The answer errs towards
    // false, and the tests that mount then skip instead of touching the mounts of the caller.
    return !own.isEmpty() && !caller.isEmpty() && own != caller;
}

// A child of this test that writes count probes of host through a Writer, one by one, saying on
// stdout after every tenth that all so far are on disk.
int writeProbesAsChild(const QString& path, const QString& host, int count) {
    // The parent starts this through main with --write-probes, so the writer lives in a real
    // second process that can compete for the store or be killed.
    history::Writer writer(path, history::DefaultKeepDays);
    // The probes lie one millisecond apart and end at about now. Recent times matter because the
    // writer prunes by the kept days; even a million probes reach back only 1000 seconds.
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - count;
    for (int i = 0; i < count; ++i) {
        writer.record(online(start + i, i, host));
        // After i = 9 the child prints 10, after i = 19 it prints 20. The number may only follow a
        // successful flush, since the killing test takes it as a promise that so many rows
        // survive.
        if (i % 10 == 9) {
            if (!writer.flush(std::chrono::seconds(30)))
                return 1;
            std::printf("%d\n", i + 1);
            // stdout is a pipe here and so fully buffered. Without the flush the parent would see
            // the numbers late and kill the child at an unknown point.
            std::fflush(stdout);
        }
    }
    // The last flush covers a count that is no multiple of ten. A timeout or a problem turns into
    // exit code 1, which is what the parent checks.
    return writer.flush(std::chrono::seconds(30)) && writer.problem().isEmpty() ? 0 : 1;
}

// A store as version 1 of the schema kept it, with probes written straight into its one table.
void writeVersion1Store(const QString& path, const std::vector<Probe>& probes) {
    // Builds the old layout with plain SQLite calls, because Store makes only the present one. The
    // caller gets a closed file to open with Store for the migration.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // The schema and the BEGIN go in one call; the transaction stays open until the COMMIT below.
    // Tens of thousands of inserts then cost one commit instead of one each.
    sqlite3_exec(
        db,
        "CREATE TABLE probes (time_ms INTEGER NOT NULL, host TEXT NOT NULL, address TEXT NOT NULL, "
        "verdict TEXT NOT NULL, status INTEGER NOT NULL, rtt_us INTEGER, PRIMARY KEY (time_ms, host)) "
        "WITHOUT ROWID; CREATE TABLE hosts (host TEXT PRIMARY KEY) WITHOUT ROWID; "
        "PRAGMA user_version = 1; BEGIN",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO probes VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const Probe& probe : probes) {
        const QByteArray host = probe.host.toUtf8(), address = probe.address.toUtf8(),
                         verdict = monitor::verdictWord(probe.verdict).toUtf8();
        sqlite3_bind_int64(insert, 1, probe.timeMs);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the byte arrays need not outlive
        // this turn of the loop.
        sqlite3_bind_text(insert, 2, host.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, address.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, verdict.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, probe.status);
        // The null has to be bound explicitly. sqlite3_reset keeps the bindings, so a lost probe
        // after a reply would otherwise be stored with that reply's round trip.
        if (probe.rttMicros)
            sqlite3_bind_int64(insert, 6, *probe.rttMicros);
        else
            sqlite3_bind_null(insert, 6);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        // The old layout keeps the host names in a table of their own, one row each, so a host
        // seen before is ignored. The name is put into the SQL as it is, which asks for hosts
        // without an apostrophe.
        const QByteArray sql = "INSERT OR IGNORE INTO hosts VALUES ('" + host + "')";
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Changes a store from outside, as another program would, over a connection that lives only for
// this call. Results are not looked at: a test that depends on the change sees it in its later
// checks.
void sqliteExec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Appends to be made one after the other, "|" between them, each of probes "[host@]time" and
// u<µs> (ONLINE), o (OFFLINE) or n (NO DNS): "0u100 1000o | 500n b@700u5".
std::vector<std::vector<Probe>> appendsOf(const QString& text) {
    std::vector<std::vector<Probe>> appends;
    // Each part between bars becomes one call of Store::append. The split matters: probes of a
    // later append can fall between rows already stored, and the roll-ups then have to be worked
    // out anew around them.
    for (const QString& part : text.split(QLatin1Char('|'))) {
        std::vector<Probe> probes;
        for (QString word : part.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QString host = QStringLiteral("10.0.0.1");
            // The host is cut off before the verdict letter is searched for, so letters in a host
            // name are not mistaken for one. "b@1500u7" gives host b, and "1500u7" goes on.
            if (word.contains(QLatin1Char('@'))) {
                host = word.section(QLatin1Char('@'), 0, 0);
                word = word.section(QLatin1Char('@'), 1);
            }
            // Digits before the letter are the time, digits after a u the round trip: in "1500u7"
            // the letter is at index 4, the time is 1500 and the round trip 7 µs. The word must
            // hold one of the three letters, since word.at needs a valid index.
            const qsizetype kind = word.indexOf(QRegularExpression(QStringLiteral("[uon]")));
            const std::int64_t time = word.left(kind).toLongLong();
            const QChar verdict = word.at(kind);
            Probe probe{time, host, QStringLiteral("10.0.0.1"), Verdict::Online, 0, {}};
            if (verdict == u'u')
                probe.rttMicros = word.mid(kind + 1).toLongLong();
            else if (verdict == u'o')
                probe.verdict = Verdict::Offline, probe.status = TimedOut;
            else
                probe.verdict = Verdict::NoDns, probe.status = TimedOut, probe.address.clear();
            probes.push_back(probe);
        }
        appends.push_back(probes);
    }
    return appends;
}

// The roll-ups of one host's probes as they should be, summed up here probe by probe.
std::vector<history::Rollup> rollupsOf(std::vector<Probe> probes, std::int64_t spanMs) {
    // Rows filed late come after newer ones in an append, but the time a probe held runs to the
    // next one in time, so the order has to be by time first.
    std::sort(probes.begin(), probes.end(),
              [](const Probe& a, const Probe& b) { return a.timeMs < b.timeMs; });
    std::map<std::int64_t, history::Rollup> rollups;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Probe& probe = probes[i];
        // Rounds down to the start of the span for times before 1970 too, where % gives a negative
        // remainder. For -1 and a minute: -1 % 60000 is -1, plus 60000 is 59999, so the start is
        // -60000 and not 0.
        const std::int64_t start = probe.timeMs - ((probe.timeMs % spanMs) + spanMs) % spanMs;
        // Has to be asked before the line below, which creates the entry.
        const bool first = !rollups.contains(start);
        history::Rollup& r = rollups[start];
        r.startMs = start;
        r.firstMs = first ? probe.timeMs : std::min(r.firstMs, probe.timeMs);
        r.lastMs = std::max(r.lastMs, probe.timeMs);
        (probe.verdict == Verdict::NoDns ? r.noDns : r.sent) += 1;
        r.lost += probe.verdict == Verdict::Offline;
        if (probe.rttMicros) {
            const std::int64_t rtt = *probe.rttMicros;
            // The first reply sets both ends. Starting from the zero of a new roll-up would leave
            // the least round trip at 0 for good.
            r.rttMin = r.replies == 0 ? rtt : std::min(r.rttMin, rtt);
            r.rttMax = r.replies == 0 ? rtt : std::max(r.rttMax, rtt);
            ++r.replies;
            r.rttSum += rtt;
            r.rttSumOfSquares += rtt * rtt;
        }
        // The time until the next probe counts as watched if it is no longer than WatchedGapMs,
        // and belongs wholly to the span the earlier probe lies in. With "0o 90000u10 180001u20"
        // minute 0 gets 90000 ms watched and down, longer than the minute itself; the 90001 ms
        // after the second probe count nowhere.
        if (i + 1 < probes.size() && probes[i + 1].timeMs - probe.timeMs <= history::WatchedGapMs) {
            const std::int64_t held = probes[i + 1].timeMs - probe.timeMs;
            r.watchedMs += held;
            if (probe.verdict != Verdict::Online)
                r.downMs += held;
        }
    }
    // The map is ordered by start, so the list comes out oldest first, as the tests compare it
    // with Store::rollups.
    std::vector<history::Rollup> list;
    for (const auto& [start, r] : rollups)
        list.push_back(r);
    return list;
}

// A child of this test that runs a writer as the user uid with at most nproc processes (none when
// negative) and prints the writer's problem once it has one, or "written" once its probe is.
int writerProblemAsChild(const QString& path, uid_t uid, int nproc) {
    // The groups go first and the user last, because a process that has given up root may no
    // longer change its groups. Exit code 3 tells a failed setup from the codes of the writing
    // child.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        return 3;
    // The limit counts the processes and threads of one user, and root is not held to it, so it is
    // set after the change of user. With a limit of 1 and a user nobody else runs as, this process
    // uses up the only place and any further thread is refused.
    if (nproc >= 0) {
        const rlimit limit{rlim_t(nproc), rlim_t(nproc)};
        if (setrlimit(RLIMIT_NPROC, &limit) != 0)
            return 3;
    }
    history::Writer writer(path, history::DefaultKeepDays);
    writer.record(online(QDateTime::currentMSecsSinceEpoch(), 5));
    bool written = false;
    // Up to 200 waits of 50 ms, about ten seconds in all. The loop ends as soon as the probe is
    // stored or a problem is known, whichever comes first.
    for (int i = 0; i < 200 && !written && writer.problem().isEmpty(); ++i)
        written = writer.flush(std::chrono::milliseconds(50));
    // A problem wins over a successful flush, so "written" is printed only if the writer had
    // nothing to complain about at the end.
    std::printf("%s\n", writer.problem().isEmpty() && written ? "written"
                                                              : writer.problem().toLocal8Bit().constData());
    return 0;
}

// A user id of this test's own, which no process of the machine has.
constexpr uid_t TestUid = 54329;

// Fields of CSV records as RFC 4180 reads them, for reading an export back.
QList<QStringList> csvRows(const QByteArray& csv) {
    // Starts with one empty row, so rows.back() is there from the first byte.
    QList<QStringList> rows{{}};
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv.at(i);
        if (quoted) {
            // Inside quotes a doubled quote stands for one and both bytes are used up; a single
            // one closes the field. "say ""hi""" reads back as say "hi". Commas and line breaks in
            // here are plain data.
            if (c == '"' && i + 1 < csv.size() && csv.at(i + 1) == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back() << QString::fromUtf8(field), field.clear();
        } else if (c == '\r' && i + 1 < csv.size() && csv.at(i + 1) == '\n') {
            // Only CR and LF together end a record. Either of them alone outside quotes is taken
            // into the field by the last branch, so it shows up in a comparison instead of passing
            // for a record end.
            rows.back() << QString::fromUtf8(field), field.clear(), ++i;
            rows.append(QStringList{});
        } else {
            field += c;
        }
    }
    // The CR LF that closes the last record has already opened a row after it, which is empty and
    // goes. Text after the last CR LF would be dropped with it, so the input has to end in one.
    rows.removeLast();
    return rows;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not run
// as a test: it fills the table for the slot of the same name, which then runs once for each row.
// Tests that need a store put it in a temporary folder of their own, so none depends on what
// another left.
class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void rowsRoundTrip();
    void pruning();
    void writerPrunesToTheKeptDays();
    void twoProgramsShareTheStore();
    void badStore_data();
    void badStore();
    void fullDiskKeepsTheProbesUntilThereIsRoom();
    void corruptStoreIsMovedAside();
    void storeThatGoesCorruptUnderTheWriterIsMovedAside();
    void killedWriterLeavesAnIntactStore();
    void storeReplacedByAnotherProgramIsLeftAlone();
    void rollupsAddUpAsTheProbes_data();
    void rollupsAddUpAsTheProbes();
    void olderStoreIsMigrated();
    void olderStoreMovesInSteps_data();
    void olderStoreMovesInSteps();
    void newerStoreIsReadNotWritten();
    void viewReadByTimeUsesTheKey_data();
    void viewReadByTimeUsesTheKey();
    void pruneGivesTheSpaceBack();
    void sessionsAndFindings();
    void clockStepKeepsTheOrderWatched_data();
    void clockStepKeepsTheOrderWatched();
    void writerSaysWhatIsTrue_data();
    void writerSaysWhatIsTrue();
    void lockThatClearsIsWaitedFor();

    void outagesAndFigures_data();
    void outagesAndFigures();
    void outagesReachPastTheRangeWhole();
    void rollupsAddUpAsTheirProbes();
    void stoppedTimeIsNotWatched_data();
    void stoppedTimeIsNotWatched();
    void runsAddUpAsProbeByProbe_data();
    void runsAddUpAsProbeByProbe();
    void csvRecords_data();
    void csvRecords();
    void exportSinceAndHost();
    void exportReadsBackLineBreaks();
    void exportKeepsTheOldFileOnAFullDisk();
    void keepDaysSetting_data();
    void keepDaysSetting();
};

void TestHistory::rowsRoundTrip() {
    QTemporaryDir dir;
    // Neither folder exists yet: opening for writing has to make the whole path.
    const QString path = dir.filePath(QStringLiteral("deep/er/history.sqlite3"));
    QString error;
    auto store = Store::open(path, Store::Mode::Write, &error);
    QVERIFY2(store, qPrintable(error));
    // One probe of each verdict, and a host with a letter outside ASCII, a comma and quotes, to
    // catch text that is mangled on the way in or out.
    const std::vector<Probe> written{online(1000, 45), noDns(2000), offline(3000, PortUnreachable),
                                     online(4000, 20200, QStringLiteral("h\u00f6st, \"quoted\""))};
    QVERIFY(store->append(written));
    // The writing store stays open meanwhile. The reader has to see its rows without waiting for
    // it to close, as the window does while the writer runs.
    auto reader = Store::open(path, Store::Mode::Read, &error);
    QVERIFY2(reader, qPrintable(error));
    QCOMPARE(reader->probes(0, 10000, QString()), written);
    // The range takes in its start and leaves out its end: 2000 is in, 4000 is not. An empty host
    // means every host.
    QCOMPARE(reader->probes(2000, 4000, QString()), (std::vector<Probe>{written[1], written[2]}));
    QCOMPARE(reader->probes(0, 10000, QStringLiteral("gone.test")), std::vector<Probe>{written[1]});
    QCOMPARE(reader->hosts(), (QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("gone.test"),
                                           QStringLiteral("h\u00f6st, \"quoted\"")}));
    // As the user sees it with sqlite3.
    QCOMPARE(sqliteValue(
                 path,
                 "SELECT verdict || '|' || address || '|' || quote(rtt_us) FROM probes WHERE time_ms = 2000"),
             QStringLiteral("NO DNS||NULL"));
    // The journal mode is kept in the file, so this separate connection sees what Store chose. The
    // write-ahead log is what lets readers go on while somebody writes.
    QCOMPARE(sqliteValue(path, "PRAGMA journal_mode"), QStringLiteral("wal"));
    QCOMPARE(sqliteValue(path, "PRAGMA user_version"), QString::number(history::SchemaVersion));
    // A second row of one host in one millisecond moves on by a millisecond rather than be lost.
    QVERIFY(store->append(std::vector<Probe>{online(1000, 99)}));
    // The time 1000 is taken by the same host, so the probe is filed at 1001. The reader that was
    // opened before the append finds it without being opened again.
    QCOMPARE(reader->probes(1001, 1002, QString()), std::vector<Probe>{online(1001, 99)});
}

// The cut leaves its own time in: pruning at 2000 drops the row at 1000 and keeps the one at 2000.
// A host whose last row went must go from the list of hosts too, as gone.test does here.
void TestHistory::pruning() {
    QTemporaryDir dir;
    QString error;
    auto store = Store::open(dir.filePath(QStringLiteral("h.sqlite3")), Store::Mode::Write, &error);
    QVERIFY(store->append(std::vector<Probe>{noDns(1000), online(2000, 5), online(3000, 5)}));
    QVERIFY(store->prune(2000));
    QCOMPARE(store->probes(0, 10000, QString()), (std::vector<Probe>{online(2000, 5), online(3000, 5)}));
    QCOMPARE(store->hosts(), QStringList{QStringLiteral("10.0.0.1")});
}

void TestHistory::writerPrunesToTheKeptDays() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    // With one day kept, the middle two probes lie a minute on either side of the cut. The minute
    // gives room for the time that passes between reading the clock here and the writer pruning.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch(), day = 24LL * 3600 * 1000;
    {
        // The store is closed at the end of this block, before the writer opens the file.
        QString error;
        auto store = Store::open(path, Store::Mode::Write, &error);
        QVERIFY(store->append(std::vector<Probe>{online(now - 3 * day, 1), online(now - day - 60000, 2),
                                                 online(now - day + 60000, 3)}));
    }
    history::Writer writer(path, 1);
    // One new probe and a flush are all the test does; the writer has to prune by itself, and by
    // the time the flush returns. The end of the range below is now + 1 because an end is left
    // out.
    writer.record(online(now, 4));
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    QString error;
    QCOMPARE(Store::open(path, Store::Mode::Read, &error)->probes(0, now + 1, QString()),
             (std::vector<Probe>{online(now - day + 60000, 3), online(now, 4)}));
}

// Two processes of this same program write 400 probes each into one file that neither finds
// ready-made, so they compete both for creating it and for its write lock. The counts by host show
// that neither lost a row to the other.
void TestHistory::twoProgramsShareTheStore() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    constexpr int Count = 400;
    QProcess first, second;
    for (auto [child, host] : {std::pair{&first, "10.0.0.1"}, std::pair{&second, "10.0.0.2"}})
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--write-probes"), path, QLatin1String(host), QString::number(Count)});
    // Both were started before either is waited for, otherwise they would run one after the other
    // and never meet.
    for (QProcess* child : {&first, &second}) {
        QVERIFY(child->waitForFinished(120000));
        QCOMPARE(child->exitCode(), 0);
    }
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM probes WHERE host = '10.0.0.1'"),
             QString::number(Count));
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM probes WHERE host = '10.0.0.2'"),
             QString::number(Count));
}

void TestHistory::badStore_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a file where the folder should be") << "file for folder"
                                                       << "cannot make the folder";
    QTest::newRow("a read-only folder") << "read-only"
                                        << "Read-only file system";
}

void TestHistory::badStore() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // Two folders deep, so that the file case can put a plain file where the second folder should
    // be and the read-only case can mount over the first.
    QString path = dir.filePath(QStringLiteral("state/tarvok/history.sqlite3"));
    if (kind == QLatin1String("file for folder")) {
        QDir().mkpath(dir.filePath(QStringLiteral("state")));
        QFile file(dir.filePath(QStringLiteral("state/tarvok")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // Root writes into any folder whatever its mode: a read-only mount stops everyone.
        QDir().mkpath(dir.filePath(QStringLiteral("state/tarvok")));
        const QByteArray folder = QFile::encodeName(dir.filePath(QStringLiteral("state")));
        // The order counts: nothing is mounted unless the namespace is the test's own. The first
        // call binds the folder to itself, making it a mount point, and the second makes that
        // mount read-only, since the read-only flag has no effect on the call that creates a bind.
        if (!inOwnMountNamespace() ||
            mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            QSKIP("needs a mount namespace of its own (the test runs in one under ctest)");
    }
    // Declared after the folder and before the writer, so it runs between them: the writer closes
    // first, then the mount goes, and only then can QTemporaryDir delete the folder.
    const auto unmount = qScopeGuard([&] {
        if (kind == QLatin1String("read-only"))
            umount(QFile::encodeName(dir.filePath(QStringLiteral("state"))).constData());
    });
    history::Writer writer(path, history::DefaultKeepDays);
    QSignalSpy recorded(&writer, &history::Writer::recorded);
    QSignalSpy problems(&writer, &history::Writer::problemChanged);
    writer.record(online(1000, 5));
    // Checked without waiting, so the signal has to come out of record itself and not from the
    // writer's thread.
    QCOMPARE(recorded.count(), 1); // the window hears of the probe whatever the disk does
    // The store is opened away from this thread, so the problem turns up some time later and has
    // to be polled for.
    QTRY_VERIFY(!writer.problem().isEmpty());
    QVERIFY2(writer.problem().contains(why), qPrintable(writer.problem()));
    QTRY_COMPARE(problems.count(), 1);
}

void TestHistory::fullDiskKeepsTheProbesUntilThereIsRoom() {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // A file system of 256 KiB of its own can be filled in a moment and without harm to the
    // machine's disk.
    if (!inOwnMountNamespace() || mount("tarvok-full", folder.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("needs a mount namespace of its own (the test runs in one under ctest)");
    const auto unmount = qScopeGuard([&] { umount(folder.constData()); });
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    {
        history::Writer writer(path, history::DefaultKeepDays);
        // The store has to exist before the disk fills up, so that the failure comes from writing
        // rows and not from creating the file.
        writer.record(online(1, 1));
        QVERIFY(writer.flush(std::chrono::seconds(30)));
        QFile filler(dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // The flush belongs in the condition: QFile buffers, so a write alone could succeed with
        // the disk already full. The loop ends at the first block that does not reach the file
        // system.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // These are 2999 probes, far more than one write, recorded while nothing can be stored.
        // The writer has to hold them all in memory.
        for (int i = 2; i <= 3000; ++i)
            writer.record(online(i, i));
        QTRY_VERIFY_WITH_TIMEOUT(writer.problem().contains(QLatin1String("full")), 30000);
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("filler"))));
        // The writer tries again by itself, and the probes it held meanwhile are written.
        QTRY_VERIFY_WITH_TIMEOUT(writer.problem().isEmpty(), 30000);
        QVERIFY(writer.flush(std::chrono::seconds(30)));
    }
    // The first probe and the 2999 held ones, each once. Fewer would mean a batch was dropped on
    // failure, and since a repeated time moves on by a millisecond, a batch written twice would
    // show as more.
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM probes"), QStringLiteral("3000"));
}

void TestHistory::corruptStoreIsMovedAside() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // Bytes that are no SQLite header, and enough of them not to pass for an empty file, which
    // SQLite would take for a new database.
    garbage.write(QByteArray(8192, '\x5a'));
    garbage.close();
    {
        // A writer that meets such a file starts afresh and reports no problem: the probe is
        // stored and the flush succeeds. The block closes the writer before the folder is looked
        // at.
        history::Writer writer(path, history::DefaultKeepDays);
        writer.record(online(1000, 5));
        QVERIFY(writer.flush(std::chrono::seconds(30)));
        QCOMPARE(writer.problem(), QString());
    }
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.sqlite3.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    // The old file is kept with its full size, so whatever might still be recovered from it is
    // there.
    QCOMPARE(QFileInfo(dir.filePath(aside.first())).size(), 8192);
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM probes"), QStringLiteral("1"));
    QCOMPARE(sqliteValue(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
}

void TestHistory::storeThatGoesCorruptUnderTheWriterIsMovedAside() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    history::Writer writer(path, history::DefaultKeepDays);
    QSignalSpy changed(&writer, &history::Writer::storeChanged);
    writer.record(online(1000, 5));
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    // Moves the rows from the log into the main file and empties the log. Otherwise SQLite would
    // go on reading good pages from the log and never meet the garbage written below.
    sqliteExec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    // Everything past the header turns to garbage, in the file the writer has open.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    // The header of an SQLite file is 100 bytes long. It is left as it was, so the file still
    // looks like a database and the damage is found only when a page is read.
    QVERIFY(file.seek(100));
    file.write(QByteArray(size - 100, '\x5a'));
    file.close();
    writer.record(online(2000, 6));
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    // The one signal tells readers that what they have loaded no longer matches the store. It
    // arrives through the event loop, hence the waiting comparison.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(writer.problem(), QString());
    // The [0-9] at the end keeps companions of the moved store, such as a name ending in -wal, out
    // of the count.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("history.sqlite3.corrupt-*[0-9]")}).size(), 1);
    // Only the probe recorded after the damage is in the new store. The earlier one stays in the
    // file set aside and is not carried over.
    QCOMPARE(sqliteValue(path, "SELECT group_concat(time_ms) FROM probes"), QStringLiteral("2000"));
}

void TestHistory::killedWriterLeavesAnIntactStore() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    // Three rounds on the same file, so the second and third writer also have to open a store
    // whose last user was killed. Each round has a host of its own to count its rows by.
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        // A million probes, far more than are waited for, so that the child is still writing when
        // the signal comes.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-probes"), path, QStringLiteral("host%1").arg(round),
                     QStringLiteral("1000000")});
        QVERIFY(child.waitForStarted());
        // Killed at a different moment each round, once some writes are known to be on disk.
        int onDisk = 0;
        // The rounds wait for at least 50, 100 and 150 probes. Only the newest number read counts,
        // since each one includes those before it.
        while (onDisk < 50 * (round + 1)) {
            QVERIFY(child.waitForReadyRead(60000));
            while (child.canReadLine())
                onDisk = child.readLine().trimmed().toInt();
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The child has to be gone before the file is checked, or it might still be writing.
        QVERIFY(child.waitForFinished());
        QCOMPARE(sqliteValue(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        const int rows =
            sqliteValue(
                path,
                qPrintable(QStringLiteral("SELECT count(*) FROM probes WHERE host = 'host%1'").arg(round)))
                .toInt();
        // There may be more rows than announced, for the child went on after its last message, but
        // never fewer: a number printed after a flush promises that those rows outlast a kill.
        QVERIFY2(rows >= onDisk,
                 qPrintable(QStringLiteral("%1 rows, %2 said written").arg(rows).arg(onDisk)));
    }
}

void TestHistory::storeReplacedByAnotherProgramIsLeftAlone() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    // Counts the stores set aside by the number at the end of their name, so files SQLite keeps
    // next to them do not add to it.
    const auto asideFiles = [&] {
        return QDir(dir.path()).entryList({QStringLiteral("history.sqlite3.corrupt-*[0-9]")});
    };
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, '\x5a'));
    garbage.close();
    // The identity of the file itself, not of its path, taken while the corrupt file is still in
    // place. It stands for what a second program remembers from finding the same corruption.
    const std::optional<history::FileId> corrupt = history::fileIdOf(path);
    QVERIFY(corrupt);

    // Program A finds the store corrupt first, moves it aside and starts a new one.
    history::Writer a(path, history::DefaultKeepDays);
    a.record(online(1000, 5));
    QVERIFY(a.flush(std::chrono::seconds(30)));
    QCOMPARE(asideFiles().size(), 1);
    // Program B found the same corrupt file and comes second: A's new store stays where it is.
    QCOMPARE(history::moveAside(path, *corrupt), std::nullopt);
    QCOMPARE(asideFiles().size(), 1);
    // B starts with a sound store at the path and has to join it: the count of files set aside
    // stays at one until the next move.
    history::Writer b(path, history::DefaultKeepDays);
    b.record(online(2000, 6, QStringLiteral("10.0.0.2")));
    QVERIFY(b.flush(std::chrono::seconds(30)));

    // A store moved aside under both writers (found corrupt by a third) is replaced at the path,
    // and both go on in the new one.
    const std::optional<history::FileId> shared = history::fileIdOf(path);
    // Here the identity does match the file at the path, so the move goes ahead even though both
    // writers have the file open. Their open handles follow the file to its new name, so a writer
    // that did not look at the path again would go on writing into the store set aside.
    QVERIFY(history::moveAside(path, *shared));
    QCOMPARE(asideFiles().size(), 2); // two in one second keep a name each
    a.record(online(3000, 7));
    b.record(online(4000, 8, QStringLiteral("10.0.0.2")));
    QVERIFY(a.flush(std::chrono::seconds(30)));
    QVERIFY(b.flush(std::chrono::seconds(30)));
    QString error;
    // Only the probes recorded after the move are in the new store; those at 1000 and 2000 went
    // with the old one. Both new ones being there shows that the writers ended up in the same
    // file.
    QCOMPARE(Store::open(path, Store::Mode::Read, &error)->probes(0, 10000, QString()),
             (std::vector<Probe>{online(3000, 7), online(4000, 8, QStringLiteral("10.0.0.2"))}));
}

void TestHistory::rollupsAddUpAsTheProbes_data() {
    QTest::addColumn<QString>("appends");
    // The first probe lies in the last minute of hour 0, the second opens hour 1. The second
    // between them counts for hour 0, because held time belongs to the earlier probe.
    QTest::newRow("in order across minutes and an hour, an outage and NO DNS")
        << "3599000u100 3600000u300 3601000o 3602000n 3603000u200 3660000u50";
    // The first append gives probe 0 the whole 2000 ms until the outage. The second puts a probe
    // at 1000, so each of the two ONLINE probes now holds 1000. The last append lets the OFFLINE
    // probe hold 57999 ms until 59999, and the NO DNS one the last millisecond of the minute.
    QTest::newRow("a probe filed later between two kept ones splits their time")
        << "0u100 2000o | 1000u300 | 59999n 60000u1";
    // The first 90000 ms count as watched and down, in minute 0. The next gap is 90001 ms and
    // counts for nothing, so the minute of the second probe has a reply but no watched time.
    QTest::newRow("a gap of exactly 90 s is watched, one a millisecond longer is not")
        << "0o 90000u10 180001u20";
    QTest::newRow("two hosts, interleaved, are summed apart") << "0u1 b@500o 1000u2 b@1500u7 | b@1000n";
    // The late probe is filed at 1001, as 1000 is taken. The outage that had no probe after it now
    // holds one millisecond.
    QTest::newRow("two probes in one millisecond both count") << "0u1 1000o | 1000u4";
}

void TestHistory::rollupsAddUpAsTheProbes() {
    QFETCH(QString, appends);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    QString error;
    auto store = Store::open(path, Store::Mode::Write, &error);
    QVERIFY2(store, qPrintable(error));
    for (const std::vector<Probe>& probes : appendsOf(appends))
        QVERIFY2(store->append(probes), qPrintable(store->error()));
    // A version-1 store of the same probes gets the same roll-ups from its migration.
    const QString older = dir.filePath(QStringLiteral("v1.sqlite3"));
    // Filled with what the first store kept and not with the probes as given, so that times moved
    // on by a millisecond are the same in both. The range covers every time an int64 can hold,
    // though its very last is left out.
    writeVersion1Store(older, store->probes(std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max(), QString()));
    auto migrated = Store::open(older, Store::Mode::Write, &error);
    QVERIFY2(migrated && migrated->finishMigration(), qPrintable(error));
    // Each host has roll-ups of its own, so each is compared by itself; a mix-up between hosts
    // would show in the interleaved row.
    for (const QString& host : store->hosts()) {
        const std::vector<Probe> kept = store->probes(0, 1LL << 40, host);
        for (auto [resolution, span] : {std::pair{history::Resolution::Minute, history::MinuteMs},
                                        std::pair{history::Resolution::Hour, history::HourMs}}) {
            // Store keeps its roll-ups up to date append by append and the migration builds them
            // in one go, while rollupsOf sums up all probes from scratch. All three have to agree
            // for minutes and for hours.
            const std::vector<history::Rollup> expected = rollupsOf(kept, span);
            QCOMPARE(store->rollups(resolution, host, 0, 1LL << 40), expected);
            QCOMPARE(migrated->rollups(resolution, host, 0, 1LL << 40), expected);
        }
    }
}

void TestHistory::olderStoreIsMigrated() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    const std::vector<Probe> probes{online(1000, 45), noDns(2000), offline(3000, PortUnreachable),
                                    online(4000, 20200, QStringLiteral("h\u00f6st, \"quoted\""))};
    writeVersion1Store(path, probes);
    // A row someone wrote by hand with a verdict of their own was never shown, and is not kept.
    sqliteExec(path, "INSERT INTO probes VALUES (5000, 'mine', '', 'MAYBE', 0, NULL)");
    QString error;
    auto store = Store::open(path, Store::Mode::Write, &error);
    QVERIFY2(store, qPrintable(error));
    // Opening an older store does not wait for its rows to be moved: it is usable at once and says
    // it is migrating until finishMigration has moved the rest.
    QVERIFY(store->migrating());
    QVERIFY(store->finishMigration());
    QVERIFY(!store->migrating());
    QVERIFY(store->append(std::vector<Probe>{online(6000, 7)}));
    // The new version number and auto_vacuum 2, which is SQLite's incremental mode. That mode lets
    // pruning hand free pages back to the file system later on.
    QCOMPARE(sqliteValue(path, "PRAGMA user_version"), QStringLiteral("2"));
    QCOMPARE(sqliteValue(path, "PRAGMA auto_vacuum"), QStringLiteral("2"));
    std::vector<Probe> expected = probes;
    expected.push_back(online(6000, 7));
    // All rows of before in time order with the new one at the end. The row at 5000 with the
    // unknown verdict is missing, as it should be.
    QCOMPARE(Store::open(path, Store::Mode::Read, &error)->probes(0, 10000, QString()), expected);
    // The user's own queries read the probes view with the columns of before.
    QCOMPARE(
        sqliteValue(path,
                    "SELECT group_concat(time_ms || ' ' || host || ' ' || address || ' ' || verdict || ' ' "
                    "|| status || ' ' || quote(rtt_us), '; ') FROM (SELECT * FROM probes "
                    "WHERE host = '10.0.0.1' AND verdict <> 'ONLINE' ORDER BY time_ms DESC)"),
        QStringLiteral("3000 10.0.0.1 10.0.0.1 OFFLINE 11005 NULL"));
}

void TestHistory::olderStoreMovesInSteps_data() {
    QTest::addColumn<bool>("halfWay");
    QTest::newRow("more rows than a step moves") << false;
    QTest::newRow("left half-way by a program that was killed") << true;
}

// Steps that each move the newest rows left: the roll-ups come out as the probes' own, across the
// steps' edges, whether one program moves them all or a second one finishes.
void TestHistory::olderStoreMovesInSteps() {
    QFETCH(bool, halfWay);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    // 30000 seconds of probes, over eight hours, starting 1234 ms into an hour so that no probe
    // falls on the start of a minute. With every third second adding one of the host "other" there
    // are 40000 rows.
    std::vector<Probe> probes;
    for (std::int64_t i = 0; i < 30000; ++i) {
        const std::int64_t t = 7 * history::HourMs + 1234 + i * 1000;
        // The first five of every 97 seconds are OFFLINE, and that is asked first. Every 501st
        // second is NO DNS unless it falls into such a run, and noDns files it under gone.test;
        // that is where the third host below comes from.
        probes.push_back(i % 97 < 5 ? offline(t) : i % 501 == 0 ? noDns(t) : online(t, 100 + i % 50));
        if (i % 3 == 0)
            probes.push_back(online(t + 500, 7, QStringLiteral("other")));
    }
    QString error;
    if (halfWay) {
        // The newer half moved, the older one still in the table it waits in.
        const auto half = probes.begin() + static_cast<std::ptrdiff_t>(probes.size() / 2);
        QVERIFY(
            Store::open(path, Store::Mode::Write, &error)->append(std::vector<Probe>(half, probes.end())));
        // The older half takes a detour through a version 1 file of its own. From there it is
        // copied into the table probes_v1 of the new store, which gives the state a program leaves
        // if it is killed between two steps.
        const QString older = dir.filePath(QStringLiteral("older.sqlite3"));
        writeVersion1Store(older, std::vector<Probe>(probes.begin(), half));
        sqliteExec(
            path,
            QByteArray("ATTACH '" + QFile::encodeName(older) +
                       "' AS older; CREATE TABLE probes_v1 (time_ms INTEGER NOT NULL, host TEXT NOT NULL, "
                       "address TEXT NOT NULL, verdict TEXT NOT NULL, status INTEGER NOT NULL, rtt_us "
                       "INTEGER, PRIMARY KEY (time_ms, host)) WITHOUT ROWID; INSERT INTO probes_v1 "
                       "SELECT * FROM older.probes")
                .constData());
    } else {
        writeVersion1Store(path, probes);
    }
    if (halfWay) {
        // The next program's writer moves the rest between its own writes (keeping probes of 1970).
        history::Writer writer(path, [] { return 36500; });
        // The writer gets a probe of its own to store while old rows are still waiting, one second
        // after the newest. It goes into the expected list as well.
        probes.push_back(online(probes.back().timeMs + 1000, 9));
        writer.record(probes.back());
        QVERIFY(writer.flush(std::chrono::seconds(30)));
        // The flush above only promises the writer's own probe. That the move is complete shows in
        // the file: the table the old rows wait in is gone.
        QTRY_COMPARE_WITH_TIMEOUT(
            sqliteValue(path, "SELECT count(*) FROM sqlite_schema WHERE name = 'probes_v1'"),
            QStringLiteral("0"), 60000);
    } else {
        QVERIFY(Store::open(path, Store::Mode::Write, &error)->finishMigration());
    }
    auto store = Store::open(path, Store::Mode::Read, &error);
    QVERIFY2(store, qPrintable(error));
    for (const QString& host :
         {QStringLiteral("10.0.0.1"), QStringLiteral("other"), QStringLiteral("gone.test")}) {
        // Copying keeps the time order of the list, which is the order probes are compared in.
        std::vector<Probe> own;
        std::copy_if(probes.begin(), probes.end(), std::back_inserter(own),
                     [&](const Probe& p) { return p.host == host; });
        QCOMPARE(store->probes(0, 1LL << 62, host), own);
        for (auto [resolution, span] : {std::pair{history::Resolution::Minute, history::MinuteMs},
                                        std::pair{history::Resolution::Hour, history::HourMs}})
            QCOMPARE(store->rollups(resolution, host, 0, 1LL << 62), rollupsOf(own, span));
    }
}

void TestHistory::newerStoreIsReadNotWritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    QString error;
    QVERIFY(Store::open(path, Store::Mode::Write, &error)->append(std::vector<Probe>{online(1000, 45)}));
    // Raises the version past what this program knows and leaves the tables as they are, just as a
    // store looks to a program older than its maker.
    sqliteExec(path, "PRAGMA user_version = 3");
    {
        history::Writer writer(path, history::DefaultKeepDays);
        writer.record(online(2000, 5));
        QTRY_VERIFY(!writer.problem().isEmpty());
        QVERIFY2(
            writer.problem().startsWith(QLatin1String("History is not written: the history was written by a "
                                                      "newer version of Tarvok")),
            qPrintable(writer.problem()));
        // The message is shown as one line, so it must not bring a line break along.
        QCOMPARE(writer.problem().count(QLatin1Char('\n')), 0);
    }
    // The probe at 2000 was not written and the version was not set back. An old program must
    // leave a newer layout alone, as it cannot know what its rows mean there.
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM samples"), QStringLiteral("1"));
    QCOMPARE(sqliteValue(path, "PRAGMA user_version"), QStringLiteral("3"));
    // The window reads it through its documented view.
    auto reader = Store::open(path, Store::Mode::Read, &error);
    QVERIFY2(reader, qPrintable(error));
    QCOMPARE(reader->probes(0, 10000, QString()), std::vector<Probe>{online(1000, 45)});
    QCOMPARE(reader->hosts(), QStringList{QStringLiteral("10.0.0.1")});
}

void TestHistory::viewReadByTimeUsesTheKey_data() {
    QTest::addColumn<QString>("made");
    QTest::newRow("new store") << QString();
    QTest::newRow("migrated from version 1") << QStringLiteral("version 1");
    QTest::newRow("this version with the old view") << QStringLiteral("old view");
}

void TestHistory::viewReadByTimeUsesTheKey() {
    QFETCH(QString, made);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    const std::vector<Probe> probes{online(1000, 5), online(2000, 6, QStringLiteral("other")),
                                    online(3000, 7)};
    QString error;
    if (made == QLatin1String("version 1"))
        writeVersion1Store(path, probes);
    else
        QVERIFY(Store::open(path, Store::Mode::Write, &error)->append(probes));
    // Puts back a probes view that joins the tables in another way but gives the same columns. The
    // version number stays the same, so Store has to notice the old view by some other means than
    // the version.
    if (made == QLatin1String("old view"))
        sqliteExec(path,
                   "DROP VIEW probes; CREATE VIEW probes AS SELECT s.time_ms AS time_ms, h.host AS host, "
                   "a.address AS address, CASE s.verdict WHEN 0 THEN 'ONLINE' WHEN 1 THEN 'OFFLINE' "
                   "ELSE 'NO DNS' END AS verdict, s.status AS status, s.rtt_us AS rtt_us FROM samples s "
                   "JOIN hosts h ON h.id = s.host_id JOIN addresses a ON a.id = s.address_id");
    // Opening for writing is the step that may bring in the present view. finishMigration moves
    // the rows of the version 1 case and has to succeed for the other two as well.
    const auto store = Store::open(path, Store::Mode::Write, &error);
    QVERIFY2(store && store->finishMigration(), qPrintable(error));
    // Each host's rows from that time on, found by the key (host, time) rather than by reading all.
    const QStringList plan = queryPlan(path, "SELECT * FROM probes WHERE time_ms >= 2000");
    // SEARCH means that SQLite goes straight to the rows by key, where SCAN would read the whole
    // table. The plan prints the comparison as > although the query says >=.
    QVERIFY2(plan.contains(QStringLiteral("SEARCH s USING PRIMARY KEY (host_id=? AND time_ms>?)")),
             qPrintable(plan.join(QStringLiteral("; "))));
    // A fast plan is worth nothing if the rows are wrong: the row at 2000 itself belongs to the
    // result, the one at 1000 does not, and both hosts appear.
    QCOMPARE(sqliteValue(path, "SELECT group_concat(time_ms || ' ' || host, ', ') FROM "
                               "(SELECT * FROM probes WHERE time_ms >= 2000 ORDER BY time_ms)"),
             QStringLiteral("2000 other, 3000 10.0.0.1"));
}

void TestHistory::pruneGivesTheSpaceBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    QString error;
    auto store = Store::open(path, Store::Mode::Write, &error);
    constexpr std::int64_t Count = 60000;
    std::vector<Probe> probes;
    for (std::int64_t i = 0; i < Count; ++i)
        probes.push_back(i % 7 == 0 ? offline(i * 1000) : online(i * 1000, 100 + i % 50));
    // A host whose single probe lies before the cut, so pruning has to drop the host as well.
    probes.push_back(online(1000, 1, QStringLiteral("gone.test")));
    QVERIFY(store->append(probes));
    // The rows are in the log at first. Only once they are in the main file does its size say how
    // much pruning gives back.
    sqliteExec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    const qint64 before = QFileInfo(path).size();
    // The cut falls inside a minute and an hour: their roll-ups sum up only what is left.
    const std::int64_t cut = (Count - 500) * 1000 + 30500;
    QVERIFY2(store->prune(cut), qPrintable(store->error()));
    const std::vector<Probe> left = store->probes(0, 1LL << 40, QStringLiteral("10.0.0.1"));
    // The cut is 59530500, so the first probe kept is the one at 59531000. Adding 999 before
    // dividing rounds up to 59531, which leaves 60000 - 59531 = 469 probes.
    QCOMPARE(std::int64_t(left.size()), std::int64_t(Count - (cut + 999) / 1000));
    QCOMPARE(store->hosts(), QStringList{QStringLiteral("10.0.0.1")});
    // Minute and hour of the cut lose part of their probes. Their least, greatest and summed round
    // trips cannot be had by dropping whole roll-ups; they must match a sum over the 469 probes
    // left.
    QCOMPARE(store->rollups(history::Resolution::Minute, QStringLiteral("10.0.0.1"), 0, 1LL << 40),
             rollupsOf(left, history::MinuteMs));
    QCOMPARE(store->rollups(history::Resolution::Hour, QStringLiteral("10.0.0.1"), 0, 1LL << 40),
             rollupsOf(left, history::HourMs));
    // No free pages remain inside the file: deleting rows alone would leave it as large as before,
    // with the space only marked for reuse.
    QCOMPARE(sqliteValue(path, "PRAGMA freelist_count"), QStringLiteral("0"));
    QVERIFY2(QFileInfo(path).size() < before / 10,
             qPrintable(QStringLiteral("%1 bytes, %2 before").arg(QFileInfo(path).size()).arg(before)));
    // The log has to be emptied too, or the space won in the store would be taken up beside it. A
    // log that is gone altogether counts as 0 here as well.
    QCOMPARE(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
}

void TestHistory::sessionsAndFindings() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    std::int64_t wall = 1'000'000'000;
    // Both clocks read the same variable, so time passes only when the test moves it and the two
    // never disagree, which would count as a clock step.
    history::Clocks clocks{[&] { return wall; }, [&] { return wall; }};
    {
        history::Writer writer(
            path, [] { return 36500; }, nullptr, clocks);
        QSignalSpy changed(&writer, &history::Writer::storeChanged);
        writer.sessionStarted(QStringLiteral("10.0.0.1"));
        // Probes at t0, t0 + 1000 and t0 + 2000; the loop leaves the time at t0 + 3000, which is
        // where the break is filed. The session then stops at t0 + 8000, and the next one starts
        // at t0 + 18000 with its probe at t0 + 19000.
        for (int i = 0; i < 3; ++i, wall += 1000)
            writer.record(online(wall, 5));
        writer.recordBreak(QStringLiteral("10.0.0.1"), wall, QStringLiteral("FAR"), QStringLiteral("hop 3"),
                           QStringLiteral("the path stops after hop 3 (192.0.2.1)"));
        wall += 5000;
        writer.sessionStopped();
        wall += 10000;
        writer.sessionStarted(QStringLiteral("10.0.0.1"));
        wall += 1000;
        writer.record(online(wall, 6));
        QVERIFY(writer.flush(std::chrono::seconds(30)));
        // Readers hear of the stop once it is stored: what they hold counts watching past it.
        QTRY_COMPARE(changed.count(), 1);
        QString error;
        auto store = Store::open(path, Store::Mode::Read, &error);
        const std::int64_t t0 = 1'000'000'000;
        // The first session keeps its last probe, t0 + 2000, apart from its stop, t0 + 8000,
        // because the time between them was watched as well. The second has no stop yet: its
        // optional is empty while the writer is alive.
        QCOMPARE(store->sessions(QStringLiteral("10.0.0.1"), 0, 1LL << 40),
                 (std::vector<history::Session>{{t0, t0 + 2000, t0 + 8000, t0 + 8000},
                                                {t0 + 18000, t0 + 19000, std::nullopt, t0 + 19000}}));
        // A session without a stop counts as watching only as long as its last sign is no older
        // than WatchedGapMs. A program that was killed never stores a stop, and its host would
        // otherwise look watched for ever.
        QVERIFY(store->watchedNow(QStringLiteral("10.0.0.1"), t0 + 20000));
        QVERIFY(!store->watchedNow(QStringLiteral("10.0.0.1"), t0 + 19000 + history::WatchedGapMs + 1));
        QVERIFY(!store->watchedNow(QStringLiteral("10.0.0.2"), t0 + 20000));
        // A range after the first session's stop leaves it out.
        QCOMPARE(store->sessions(QStringLiteral("10.0.0.1"), t0 + 8001, 1LL << 40).size(), std::size_t(1));
        const history::Finding finding{t0 + 3000, QStringLiteral("FAR"), QStringLiteral("hop 3"),
                                       QStringLiteral("the path stops after hop 3 (192.0.2.1)")};
        // The finding is at t0 + 3000 and the end of a range is left out, so the range has to
        // reach to t0 + 3001 to take it in; one starting there finds nothing.
        QCOMPARE(store->findings(QStringLiteral("10.0.0.1"), t0, t0 + 3001),
                 std::vector<history::Finding>{finding});
        QCOMPARE(store->findings(QStringLiteral("10.0.0.1"), t0 + 3001, 1LL << 40),
                 std::vector<history::Finding>{});
    }
    // Closing the program ends its session where it last wrote.
    QString error;
    auto store = Store::open(path, Store::Mode::Read, &error);
    // The writer was destroyed without sessionStopped, so the stop comes from closing it: t0 +
    // 19000, the time of its last probe.
    QCOMPARE(store->sessions(QStringLiteral("10.0.0.1"), 0, 1LL << 40).back().stopMs,
             std::optional<std::int64_t>(1'000'019'000));
    QVERIFY(!store->watchedNow(QStringLiteral("10.0.0.1"), 1'000'020'000));
}

void TestHistory::clockStepKeepsTheOrderWatched_data() {
    QTest::addColumn<std::int64_t>("stepMs");
    QTest::addColumn<std::int64_t>("filedAfterStep"); // the first probe after the step, from the last before
    QTest::newRow("set back an hour: filed on the time line it began on")
        << std::int64_t(-3600000) << std::int64_t(1000);
    QTest::newRow("set forward an hour: filed at the new time")
        << std::int64_t(3600000) << std::int64_t(3601000);
}

void TestHistory::clockStepKeepsTheOrderWatched() {
    QFETCH(std::int64_t, stepMs);
    QFETCH(std::int64_t, filedAfterStep);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    // The wall clock is what a user can set, the steady one only runs on. The writer can tell a
    // step by the two no longer moving by the same amount.
    std::int64_t wall = 1'800'000'000'000, steady = 5000;
    history::Clocks clocks{[&] { return wall; }, [&] { return steady; }};
    history::Writer writer(
        path, [] { return 36500; }, nullptr, clocks);
    QSignalSpy changed(&writer, &history::Writer::storeChanged);
    // Every tick records one probe and lets both clocks advance by the same second, so ticks alone
    // are never a step.
    const auto tick = [&] {
        writer.record(online(wall, 5));
        wall += 1000;
        steady += 1000;
    };
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(changed.count(), 0);
    const std::uint64_t changesBefore = writer.changes();
    // Only the wall clock jumps. Set back, it now reads 3000 - 3600000 past the start, but the
    // probe is filed at 3000, one second after the last. Set forward, it reads 3603000 and the
    // probe is filed there, 3601000 after the last.
    wall += stepMs;
    for (int i = 0; i < 3; ++i)
        tick();
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    // One step means one signal and one more change, however many probes follow it. The three
    // probes before the step caused none.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(writer.changes(), changesBefore + 1);
    QString error;
    auto store = Store::open(path, Store::Mode::Read, &error);
    std::vector<std::int64_t> times;
    for (const Probe& probe : store->probes(0, 1LL << 62, QString()))
        times.push_back(probe.timeMs - 1'800'000'000'000);
    // The times rise in both cases. Had the probes after a step back been filed an hour earlier,
    // the outage arithmetic would see them before probes that were made first.
    QCOMPARE(times, (std::vector<std::int64_t>{0, 1000, 2000, 2000 + filedAfterStep, 3000 + filedAfterStep,
                                               4000 + filedAfterStep}));
    // The step is stored at the time of the first probe filed after it, with its sign, so a reader
    // can tell why the stored times and the clock disagree.
    QCOMPARE(store->clockSteps(0, 1LL << 62),
             (std::vector<history::ClockStep>{{1'800'000'002'000 + filedAfterStep, stepMs}}));
}

void TestHistory::writerSaysWhatIsTrue_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("a store file the user may not write")
        << "read-only file"
        << "History is not being kept: the file %1 is read-only";
    QTest::newRow("a process limit that refuses the writer's thread")
        << "process limit"
        << "History is not being kept: cannot start its thread (Resource temporarily unavailable)";
}

void TestHistory::writerSaysWhatIsTrue() {
    QFETCH(QString, kind);
    QFETCH(QString, line);
    // Only root can become another user, which the child does before it opens the store.
    if (geteuid() != 0)
        QSKIP("needs root to run the writer as a user of the test's own");
    QTemporaryDir dir;
    // The temporary folder belongs to root and is closed to others. The child's user needs to
    // enter it and create files there, or the folder and not the file would be the obstacle in the
    // read-only case.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    if (kind == QLatin1String("read-only file")) {
        // The store is made by root here, so the child's user meets a file that it does not own.
        // The process limit case leaves the file out, since there the writer's thread does not
        // even start.
        QString error;
        QVERIFY(Store::open(path, Store::Mode::Write, &error)->append(std::vector<Probe>{online(1000, 45)}));
        sqliteExec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QProcess child;
    // LeakSanitizer checks at exit on a thread of its own, which the process limit refuses too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    // The last argument is the limit on processes: 1 leaves no room for a thread, -1 sets no
    // limit.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--writer-problem"), path, QString::number(TestUid),
                 kind == QLatin1String("process limit") ? QStringLiteral("1") : QStringLiteral("-1")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    // The whole line is compared, so wording and path are part of what the test holds. The user
    // sees this text and acts on it.
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), line.arg(path));
    // stderr hears it in one line too.
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardError()).trimmed(),
             QStringLiteral("tarvok: ") + line.arg(path));
}

void TestHistory::lockThatClearsIsWaitedFor() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    QString error;
    QVERIFY(Store::open(path, Store::Mode::Write, &error));
    // Another program holds the write lock past the writer's busy timeout.
    sqlite3* other = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &other);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so the store is
    // locked before the writer starts.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    history::Writer writer(path, history::DefaultKeepDays);
    writer.record(online(1000, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!writer.problem().isEmpty(), 30000);
    // A lock is worded as waiting, not as history being lost: the probe is still held and will be
    // written when the lock goes.
    QVERIFY2(writer.problem().startsWith(
                 QLatin1String("History is waiting: another program holds the store's lock")),
             qPrintable(writer.problem()));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Nothing is recorded after the commit, so the writer has to try again of its own accord and
    // take its message back.
    QTRY_VERIFY_WITH_TIMEOUT(writer.problem().isEmpty(), 30000);
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    QCOMPARE(sqliteValue(path, "SELECT count(*) FROM probes"), QStringLiteral("1"));
}

void TestHistory::outagesAndFigures_data() {
    QTest::addColumn<QString>("probes");
    QTest::addColumn<qint64>("nowMs");     // the range runs from 0 to now
    QTest::addColumn<bool>("watchingNow"); // someone watches the host now
    QTest::addColumn<QString>("outages");
    QTest::addColumn<QString>("counts"); // "probes/NO DNS/echoes/lost"
    QTest::addColumn<qint64>("downMs");
    QTest::addColumn<double>("uptime"); // -1: none
    QTest::addColumn<QString>("rtt");   // min/avg/max/mdev in ms, as ping prints them
    QTest::addColumn<qint64>("longestMs");

    // The worked case for the columns: probes at 0, 1000, 2000 and 3000, now 4000. The outage
    // holds 1000 to 3000, and the last reply holds until now as somebody is watching, so 2000 of
    // 4000 ms are down and the uptime is 0.5.
    QTest::newRow("up, down, up") << "u1000 o o u3000" << 4000LL << true << "1000-3000 up: O11010 x2 2000"
                                  << "4/0/4/2" << 2000LL << 0.5 << "1.000/2.000/3.000/1.000" << 2000LL;
    // Nobody watches at 200000, so time ends with the last probe at 3000, and that probe holds 0
    // ms. Of 3000 ms watched 1000 are down. The two statuses make two parts of one outage.
    QTest::newRow("down when the session stopped: ends at its last probe, not ongoing")
        << "u2000 u2000 o r" << 200000LL << false << "2000-3000 unwatched after: O11010 x1 1000, O11005 x1 0"
        << "4/0/4/2" << 1000LL << 2.0 / 3 << "2.000/2.000/2.000/0.000" << 1000LL;
    // The same probes as before, but watched: the last one now holds from 3000 to 5000. That makes
    // 3000 of 5000 ms down, an uptime of 0.4.
    QTest::newRow("down and watched now: ongoing until now")
        << "u2000 u2000 o r" << 5000LL << true << "2000-5000 ongoing: O11010 x1 1000, O11005 x1 2000"
        << "4/0/4/2" << 3000LL << 0.4 << "2.000/2.000/2.000/0.000" << 3000LL;
    // Both stretches of OFFLINE go into one part, 2000 and 1000 ms, since parts are gathered by
    // verdict and status and not by order. Of the 8 probes 5 sent an echo and 3 of those were
    // lost; the name failing counts as down time but not as loss.
    QTest::newRow("OFFLINE, NO DNS, OFFLINE: one outage of two parts; NO DNS sends no echo")
        << "u1000 o o n n n o u1000" << 8000LL << true << "1000-7000 up: O11010 x3 3000, N11010 x3 3000"
        << "8/3/5/3" << 6000LL << 0.25 << "1.000/1.000/1.000/0.000" << 6000LL;
    // Probes at 0, 1000, 91000 and 92000. The 90000 ms in between are still watched, so the outage
    // goes through them, and only the first and the last second of 93 are up.
    QTest::newRow("a gap of exactly 90 s was watched")
        << "u1000 o _90000 o u1000" << 93000LL << true << "1000-92000 up: O11010 x2 91000"
        << "4/0/4/2" << 91000LL << 2.0 / 93 << "1.000/1.000/1.000/0.000" << 91000LL;
    // One millisecond more and the gap is unwatched. The first outage ends at its own single probe
    // with 0 ms, a second one starts after the gap, and only 3000 ms count as watched, 1000 of
    // them down.
    QTest::newRow("a gap of 90.001 s was not: the outage ends before it")
        << "u1000 o _90001 o u1000" << 93001LL << true
        << "1000-1000 unwatched after: O11010 x1 0; 91001-92001 up: O11010 x1 1000"
        << "4/0/4/2" << 1000LL << 2.0 / 3 << "1.000/1.000/1.000/0.000" << 1000LL;
    QTest::newRow("closed for ten minutes while down: the gap is no outage")
        << "u1000 o _ o u1000" << 604000LL << true
        << "1000-1000 unwatched after: O11010 x1 0; 602000-603000 up: O11010 x1 1000"
        << "4/0/4/2" << 1000LL << 2.0 / 3 << "1.000/1.000/1.000/0.000" << 1000LL;
    // The mean is 7000 / 3 = 2333 µs after truncation. The variance is about 1555556, whose root
    // is 1247 µs.
    QTest::newRow("mdev of 1, 2 and 4 ms as ping computes it")
        << "u1000 u2000 u4000" << 3000LL << true << ""
        << "3/0/3/0" << 0LL << 1.0 << "1.000/2.333/4.000/1.247" << -1LL;
    // The sum is 6002 µs, so the mean of 2000.67 is cut to 2000. The variance of 0.22 comes to 0.
    QTest::newRow("avg truncated as ping does: 2.000, not 2.001")
        << "u2000 u2001 u2001" << 3000LL << true << ""
        << "3/0/3/0" << 0LL << 1.0 << "2.000/2.000/2.001/0.000" << -1LL;
    // The round trips deviate from their mean with a variance of 6.89 µs squared. The root is
    // 2.62, which an integer root cuts to 2 where rounding would give 3.
    QTest::newRow("mdev through ping's integer root: 0.002, not 0.003")
        << "u1000 u1001 u1006" << 3000LL << true << ""
        << "3/0/3/0" << 0LL << 1.0 << "1.000/1.002/1.006/0.002" << -1LL;
    QTest::newRow("one probe") << "u500" << 500LL << true << ""
                               << "1/0/1/0" << 0LL << 1.0 << "0.500/0.500/0.500/0.000" << -1LL;
    // A single lost probe that is still watched holds until now, so there is an uptime and it is
    // 0. The round trip is missing altogether, as there was no reply to take it from.
    QTest::newRow("one lost probe, watched now") << "o" << 500LL << true << "0-500 ongoing: O11010 x1 500"
                                                 << "1/0/1/1" << 500LL << 0.0 << "" << 500LL;
    // Without watched time there is nothing to divide by. The uptime is then absent, which has to
    // stay different from the 0 of the row above.
    QTest::newRow("empty range") << "" << 5000LL << true << ""
                                 << "0/0/0/0" << 0LL << -1.0 << "" << -1LL;
}

void TestHistory::outagesAndFigures() {
    QFETCH(QString, probes);
    QFETCH(qint64, nowMs);
    QFETCH(bool, watchingNow);
    QFETCH(QString, outages);
    QFETCH(QString, counts);
    QFETCH(qint64, downMs);
    QFETCH(double, uptime);
    QFETCH(QString, rtt);
    QFETCH(qint64, longestMs);
    const std::vector<history::Sample> samples = samplesOf(probes);
    const std::vector<history::Outage> found = history::outagesOf(samples, nowMs, watchingNow);
    QCOMPARE(outagesText(found), outages);
    // The empty list of runs means that all is added up probe by probe. This is the plain
    // arithmetic that the tests of runs and roll-ups further down compare against.
    const history::Figures f = history::figuresOf(samples, {}, 0, nowMs, nowMs, found);
    QCOMPARE(QStringLiteral("%1/%2/%3/%4").arg(f.probes).arg(f.noDns).arg(f.echoes).arg(f.lost), counts);
    QCOMPARE(f.downMs, downMs);
    // Absent and 0 are checked apart, since -1 in the table means no uptime at all. The tolerance
    // is for fractions such as 2 / 3, which a double cannot hold exactly.
    if (uptime < 0)
        QVERIFY(!f.uptime);
    else
        QVERIFY2(f.uptime && qAbs(*f.uptime - uptime) < 1e-9,
                 qPrintable(QString::number(f.uptime.value_or(-1))));
    const auto ms = [](std::int64_t us) { return QString::number(us / 1000.0, 'f', 3); };
    const QString rttText =
        f.rtt ? QStringLiteral("%1/%2/%3/%4")
                    .arg(ms(f.rtt->minUs), ms(f.rtt->avgUs), ms(f.rtt->maxUs), ms(f.rtt->mdevUs))
              : QString();
    QCOMPARE(rttText, rtt);
    QCOMPARE(f.longest ? f.longest->durationMs() : -1, longestMs);
}

// A range that begins or ends inside an outage still counts its own time only, but names the
// outage whole as its longest.
void TestHistory::outagesReachPastTheRangeWhole() {
    const std::vector<history::Sample> samples = samplesOf(QStringLiteral("u1000 o o o o u1000 u1000"));
    const std::vector<history::Outage> outages = history::outagesOf(samples, 7000, true);
    QCOMPARE(outagesText(outages), QStringLiteral("1000-5000 up: O11010 x4 4000"));
    // The range 2000 to 4000 lies wholly within the outage. The down time stops at the range's
    // ends and gives 2000, while the longest outage is still named from 1000 to 5000.
    const history::Figures inside = history::figuresOf(samples, {}, 2000, 4000, 7000, outages);
    QCOMPARE(inside.downMs, 2000);
    QCOMPARE(inside.longest->startMs, 1000);
    QCOMPARE(inside.longest->endMs, 5000);
    // An outage is within a range if it shares time with it. One that ends at 5000 shares none
    // with a range starting there; one that begins at 1000 does with a range ending at 1001.
    QCOMPARE(history::outagesWithin(outages, 5000, 7000).size(), std::size_t{0});
    QCOMPARE(history::outagesWithin(outages, 0, 1001).size(), std::size_t{1});
}

// A long range shows its figures from the store's minute roll-ups first: over whole minutes they
// must be the figures of its probes, the round trip to the µs as ping sums it.
void TestHistory::rollupsAddUpAsTheirProbes() {
    QTemporaryDir dir;
    QString error;
    const std::unique_ptr<Store> store =
        Store::open(dir.filePath(QStringLiteral("h.sqlite3")), Store::Mode::Write, &error);
    QVERIFY2(store, qPrintable(error));
    // Ten minutes a probe a second from a minute's start: an outage across a minute's edge, NO DNS,
    // a port unreachable, two minutes unwatched, round trips of 0.3 to 40 ms.
    const std::int64_t start = 1'800'000'000'000 / 60'000 * 60'000;
    std::vector<Probe> probes;
    for (int s = 0; s < 600; ++s) {
        // From the probe at 399 s to the one at 520 s are 121 s, more than the 90 that still count
        // as watched.
        if (s >= 400 && s < 520)
            continue;
        const std::int64_t t = start + s * 1000LL;
        // The outage from 55 to 69 s lies across the start of minute 1, where the compared range
        // begins. The multiplication scatters the round trips between 300 and 40299 µs, so that
        // sums and squares have something to go wrong with.
        probes.push_back(s >= 55 && s < 70     ? offline(t)
                         : s >= 200 && s < 204 ? noDns(t)
                         : s == 300            ? offline(t, PortUnreachable)
                                               : online(t, 300 + s * 7919 % 40'000));
        // noDns files its probes under gone.test; all of them have to be of one host for its
        // roll-ups to hold them.
        probes.back().host = QStringLiteral("10.0.0.1");
    }
    QVERIFY(store->append(probes));
    const std::int64_t from = start + 60'000, to = start + 540'000; // minutes 1 to 8
    // Adding up the tallies of eight minutes has to give what one pass over their probes gives.
    // Means and deviations cannot be added, which is why a roll-up carries the sum and the sum of
    // squares.
    history::Tally sums;
    for (const history::Rollup& minute :
         store->rollups(history::Resolution::Minute, QStringLiteral("10.0.0.1"), from, to))
        history::addSums(sums, history::tallyOf(minute));
    std::vector<history::Sample> samples;
    for (const Probe& probe : probes)
        samples.push_back(history::sampleOf(probe));
    history::Figures byProbe = history::figuresOf(samples, {}, from, to, to, {});
    const history::Figures bySums = history::figuresOfSums(sums);
    QCOMPARE(bySums.probes, byProbe.probes);
    QCOMPARE(bySums.noDns, byProbe.noDns);
    QCOMPARE(bySums.lost, byProbe.lost);
    QCOMPARE(bySums.watchedMs, byProbe.watchedMs);
    QCOMPARE(bySums.downMs, byProbe.downMs);
    QVERIFY(bySums.rtt && byProbe.rtt);
    // Compared exactly and not with a tolerance: all sums are whole numbers, so both ways have to
    // arrive at the same microsecond.
    QVERIFY(*bySums.rtt == *byProbe.rtt);
}

void TestHistory::stoppedTimeIsNotWatched_data() {
    QTest::addColumn<std::int64_t>("restartMs"); // the second session's start after the first one's stop
    QTest::addColumn<std::int64_t>("watchedMs");
    QTest::addColumn<std::int64_t>("downMs");
    QTest::addColumn<QString>("longest");
    // A: probes 0 to 59 s, the last ten OFFLINE, stopped at 59.5 s. B: 60 probes a second from its
    // start, all ONLINE, watching still at its last probe's second.
    QTest::newRow("restart 30 s after a stop")
        << std::int64_t{30000} << std::int64_t{59500 + 60000} << std::int64_t{9500}
        << QStringLiteral("50000-59500 unwatched after");
    // Two minutes are unwatched by the length of the gap alone. The row above needs the stop for
    // the same result, because a gap of 30 s would otherwise count as watched.
    QTest::newRow("restart 2 min after a stop")
        << std::int64_t{120000} << std::int64_t{59500 + 60000} << std::int64_t{9500}
        << QStringLiteral("50000-59500 unwatched after");
    // B from 30.5 s, half a second after each of A's probes: A's stop ends no watching.
    QTest::newRow("another program goes on watching")
        << std::int64_t{-29000} << std::int64_t{90500} << std::int64_t{5000}
        << QStringLiteral("50000-50500 up");
}

void TestHistory::stoppedTimeIsNotWatched() {
    QFETCH(std::int64_t, restartMs);
    QFETCH(std::int64_t, watchedMs);
    QFETCH(std::int64_t, downMs);
    QFETCH(QString, longest);
    QTemporaryDir dir;
    QString error;
    const std::unique_ptr<Store> store =
        Store::open(dir.filePath(QStringLiteral("h.sqlite3")), Store::Mode::Write, &error);
    QVERIFY2(store, qPrintable(error));
    const QString host = QStringLiteral("10.0.0.1");
    const std::int64_t base = 5 * history::HourMs + 17000; // minutes begin at odd places of it
    // In the third row startB is 59500 - 29000 = 30500 and the end 90500. From 50000 on each
    // OFFLINE probe of A is followed by a reply to B half a second later, so ten times 500 ms are
    // down, 5000 in all, and no outage is longer than 500.
    const std::int64_t stopA = base + 59500, startB = stopA + restartMs, to = startB + 60000;
    std::vector<Probe> a, b;
    for (std::int64_t k = 0; k < 60; ++k) {
        a.push_back(k >= 50 ? offline(base + k * 1000) : online(base + k * 1000, 100));
        b.push_back(online(startB + k * 1000, 200));
    }
    QVERIFY(store->startSession(host, base));
    QVERIFY(store->append(a));
    // B's probes come after A's stop is stored, or before it while both watch.
    if (restartMs > 0)
        QVERIFY(store->updateSession(host, base, a.back().timeMs, stopA, stopA));
    // When B starts before A stops, A's stop is stored after B's probes. The roll-ups are already
    // summed up by then and must still come out right.
    QVERIFY(store->startSession(host, startB));
    QVERIFY(store->append(b));
    if (restartMs < 0)
        QVERIFY(store->updateSession(host, base, a.back().timeMs, stopA, stopA));
    // B is still watching: it has no stop, and its last sign is at the end of the range. That is
    // why its last probe holds for another second.
    QVERIFY(store->updateSession(host, startB, b.back().timeMs, to, std::nullopt));

    std::vector<history::Sample> samples;
    store->forEachSample(0, 1LL << 62, host,
                         [&](const history::Sample& sample) { samples.push_back(sample); });
    std::vector<history::Tally> runs;
    history::extendRuns(samples, runs);
    // The times at which watching ended for good, with no other session going on. Both calls below
    // need them: the probes alone do not show that a gap of 30 s was not watched.
    const std::vector<std::int64_t> ends = store->watchingEnds(host, 0, 1LL << 62);
    const std::vector<history::Outage> outages = history::outagesOf(samples, runs, to, true, ends);
    const history::Figures figures = history::figuresOf(samples, runs, base, to, to, outages, ends);
    QCOMPARE(figures.watchedMs, watchedMs);
    QCOMPARE(figures.downMs, downMs);
    QVERIFY(figures.longest);
    // Taken relative to the start, so that the table can give plain numbers. The text is cut at
    // the colon, which leaves times and kind of end and drops the parts.
    history::Outage relative = *figures.longest;
    relative.startMs -= base;
    relative.endMs -= base;
    QCOMPARE(outagesText({relative}).section(QLatin1Char(':'), 0, 0), longest);
    // The roll-ups sum up the same, less the last probe's second until now, which no roll-up holds yet.
    for (const history::Resolution resolution : {history::Resolution::Minute, history::Resolution::Hour}) {
        history::Tally sums;
        for (const history::Rollup& r : store->rollups(resolution, host, 0, 1LL << 62))
            history::addSums(sums, history::tallyOf(r));
        // The last probe has no probe after it in the store, so its second until now is in no
        // roll-up. The down time needs no such correction, as that probe was a reply.
        QCOMPARE(sums.watchedMs, watchedMs - 1000);
        QCOMPARE(sums.watchedMs - sums.upMs, downMs);
    }
    // The host list agrees with the figures, from the probes over a short range and mostly from the
    // roll-ups over a long one, cut inside a minute at either end; the last two end just after a
    // minute whose last probe its roll-up holds differently: not beyond itself, or until the next.
    const std::int64_t longFrom = base + 20250, longTo = longFrom + 3 * history::HourMs;
    for (const auto& [from, until] :
         {std::pair{base, to}, std::pair{base + 20250, to - 250}, std::pair{to - 3 * history::HourMs, to},
          std::pair{longFrom, longTo}, std::pair{to + 14000 - 3 * history::HourMs, to + 14000},
          std::pair{base + 103250 - 3 * history::HourMs, base + 103250}}) {
        // The quick way for the list of hosts: it reads the store itself and may use roll-ups for
        // the middle of a long range. It has to give the same as the full arithmetic over all
        // samples.
        const history::HostUptime uptime = history::hostUptimeOf(*store, host, from, until);
        const auto last = std::find_if(samples.rbegin(), samples.rend(),
                                       [&](const history::Sample& p) { return p.timeMs < until; });
        // As the figures take now: the end of the range if the host is still watched there,
        // otherwise its last probe before the end. Without the difference the time after the last
        // probe would count as watched for a host that nobody probes any more.
        const std::int64_t now = store->watchedNow(host, until) ? until : last->timeMs;
        const history::Figures expected = history::figuresOf(samples, runs, from, until, now, outages, ends);
        QCOMPARE(uptime.watchedMs, expected.watchedMs);
        QCOMPARE(uptime.downMs, expected.downMs);
        QVERIFY(uptime.last && uptime.last->timeMs == last->timeMs);
    }
}

void TestHistory::runsAddUpAsProbeByProbe_data() {
    // The ranges are given as numbers of probes, not times, so a row can aim at the edges of the
    // runs. Runs begin at multiples of 64: 37 and 901 lie inside the first and the fifteenth, 64
    // and 640 are edges, and 130 to 170 stays within the run from 128 to 191.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("the whole history") << 0 << 1000;
    QTest::newRow("from inside a run to inside another") << 37 << 901;
    QTest::newRow("from a run's start to a run's end") << 64 << 640;
    QTest::newRow("within one run") << 130 << 170;
    QTest::newRow("beginning inside an outage") << 200 << 1000;
    QTest::newRow("ending inside an outage") << 0 << 700;
    QTest::newRow("empty") << 500 << 500;
}

// The window adds up long ranges by runs of probes; each figure and outage must come out as the
// probe-by-probe arithmetic gives them.
void TestHistory::runsAddUpAsProbeByProbe() {
    QFETCH(int, first);
    QFETCH(int, last);
    // Outages across a run's edge (190-260), from a run's start (640-700), to a run of all ONLINE
    // (310-320), of NO DNS (400-402), a short one inside a run (130-132), one into ten minutes
    // unwatched after probe 800; a run is 64 probes.
    std::vector<history::Sample> probes;
    // The time cannot be reckoned from the number of the probe, because ten minutes pass after
    // probe 800.
    std::int64_t t = 0;
    for (int i = 0; i < 1000; ++i) {
        const Verdict verdict = (i >= 190 && i < 260) || (i >= 640 && i < 700) || (i >= 130 && i < 132) ||
                                        (i >= 310 && i < 320) || (i >= 798 && i < 803)
                                    ? Verdict::Offline
                                : i >= 400 && i < 402 ? Verdict::NoDns
                                                      : Verdict::Online;
        // A probe without a reply carries the mark NoReply instead of a round trip. The others
        // vary between 500 and 1399 µs, so each run has its own least and greatest value.
        probes.push_back(history::Sample{
            t, verdict == Verdict::Online ? 0 : TimedOut,
            verdict == Verdict::Online ? 500 + i * 37 % 900 : history::Sample::NoReply, verdict});
        t += i == 800 ? 10 * 60 * 1000 : 1000;
    }
    std::vector<history::Tally> runs;
    history::extendRuns(probes, runs);
    // 1000 / 64 is 15.6: only whole runs are summed up, 960 probes in all. The last 40 have to be
    // added one by one, so leaving them out would show in any range that reaches them.
    QCOMPARE(runs.size(), std::size_t{15});
    // t is already a second past the last probe, so the last probe holds 1500 ms until the end,
    // and this has to be counted the same way with and without runs.
    const std::int64_t end = t + 500;
    const std::vector<history::Outage> byRuns = history::outagesOf(probes, runs, end, true);
    const std::vector<history::Outage> byProbe = history::outagesOf(probes, end, true);
    QCOMPARE(outagesText(byRuns), outagesText(byProbe));
    // Probe 1000 does not exist and stands for the end, so a range up to 1000 takes in the last
    // probe and the time it held.
    const auto timeOf = [&](int i) { return i < int(probes.size()) ? probes[std::size_t(i)].timeMs : end; };
    const history::Figures figuresByRuns =
        history::figuresOf(probes, runs, timeOf(first), timeOf(last), end, byRuns);
    const history::Figures figuresByProbe =
        history::figuresOf(probes, {}, timeOf(first), timeOf(last), end, byProbe);
    QCOMPARE(figuresByRuns.probes, std::int64_t(last - first));
    // Compares the figures as a whole, so a figure added to the type later is covered if its
    // comparison includes it.
    QVERIFY(figuresByRuns == figuresByProbe);
}

void TestHistory::csvRecords_data() {
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<QByteArray>("zone"); // TZ; empty for the test's own, UTC+1
    QTest::addColumn<QByteArray>("record");
    // 2026-12-23 13:05:09.042 UTC; the test runs at UTC+1 (main below).
    const std::int64_t t = 1798031109042;
    QTest::newRow("a reply: three decimals of a millisecond")
        << online(t, 45) << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,10.0.0.1,10.0.0.1,ONLINE,0,0.045\r\n");
    // The decimals are always three: 20200 µs is 20.200 and not 20.2, so a column lines up and
    // reads the same in every row.
    QTest::newRow("a reply of 20.2 ms keeps its zeros")
        << online(t, 20200) << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,10.0.0.1,10.0.0.1,ONLINE,0,20.200\r\n");
    QTest::newRow("NO DNS: no address, no round trip")
        << noDns(t) << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,gone.test,,NO DNS,11010,\r\n");
    // Each quote inside the field is doubled and the field is put in quotes: a,"b" becomes
    // "a,""b""". The empty address before NO DNS stays without quotes.
    QTest::newRow("a host with a comma and quotes is quoted, quotes doubled")
        << Probe{t, QStringLiteral("a,\"b\""), QString(), Verdict::NoDns, TimedOut, {}} << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,\"a,\"\"b\"\"\",,NO DNS,11010,\r\n");
    QTest::newRow("a quote alone is quoted too")
        << Probe{t, QStringLiteral("say \"hi\""), QString(), Verdict::NoDns, TimedOut, {}} << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,\"say \"\"hi\"\"\",,NO DNS,11010,\r\n");
    QTest::newRow("a host with a line feed is quoted whole")
        << Probe{t, QStringLiteral("a\nb"), QString(), Verdict::NoDns, TimedOut, {}} << QByteArray()
        << QByteArray("2026-12-23T14:05:09.042+01:00,\"a\nb\",,NO DNS,11010,\r\n");
    QTest::newRow("an address with a carriage return is quoted whole")
        << Probe{t, QStringLiteral("h"), QStringLiteral("a\rb"), Verdict::Offline, TimedOut, {}}
        << QByteArray() << QByteArray("2026-12-23T14:05:09.042+01:00,h,\"a\rb\",OFFLINE,11010,\r\n");
    QTest::newRow("summer time of a zone with daylight saving")
        << online(1782907200005, 1) << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
        << QByteArray("2026-07-01T14:00:00.005+02:00,10.0.0.1,10.0.0.1,ONLINE,0,0.001\r\n");
    // In a POSIX zone text the sign counts the other way round: +3:30 is behind UTC. The time -1
    // is the last millisecond of 1969 in UTC, and three and a half hours earlier it is
    // 20:29:59.999. Both the negative time and the half hour are easy to round the wrong way.
    QTest::newRow("a zone behind UTC by a half hour, before 1970")
        << online(-1, 1000) << QByteArray("XYZ+3:30")
        << QByteArray("1969-12-31T20:29:59.999-03:30,10.0.0.1,10.0.0.1,ONLINE,0,1.000\r\n");
}

void TestHistory::csvRecords() {
    QFETCH(Probe, probe);
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, record);
    // The zone is set for the whole process, so the old one is put back by a guard. That also runs
    // when the comparison fails and leaves the function early; otherwise the rows after it would
    // be read in the wrong zone.
    const QByteArray ownZone = qgetenv("TZ");
    const auto restore = qScopeGuard([&] { qputenv("TZ", ownZone); });
    if (!zone.isEmpty())
        qputenv("TZ", zone);
    QCOMPARE(history::csvRecord(probe), record);
}

void TestHistory::exportSinceAndHost() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    QString error;
    QVERIFY(Store::open(path, Store::Mode::Write, &error)
                ->append(std::vector<Probe>{online(now - 7200000, 10), noDns(now - 60000),
                                            online(now - 30000, 20)}));
    const auto exported = [&](const QString& host, std::optional<std::int64_t> since) {
        QTemporaryFile out;
        out.open();
        // exportCsv writes to a C stream. The stream gets a duplicate of the file's handle, so
        // closing it flushes and closes only the duplicate, and the temporary file can still be
        // read.
        std::FILE* file = fdopen(dup(out.handle()), "w");
        const QString failure = history::exportCsv(path, host, since, file);
        std::fclose(file);
        out.seek(0);
        // A failure takes the place of the exported text, so the comparison prints the reason.
        return failure.isEmpty() ? out.readAll() : failure.toUtf8();
    };
    const QByteArray header = "time,host,address,verdict,status,rtt_ms\r\n";
    QCOMPARE(exported(QString(), std::nullopt), header + history::csvRecord(online(now - 7200000, 10)) +
                                                    history::csvRecord(noDns(now - 60000)) +
                                                    history::csvRecord(online(now - 30000, 20)));
    // The last hour only, counted back in milliseconds from now, and one host: the probe of two
    // hours ago is too old and the one in between belongs to gone.test.
    QCOMPARE(exported(QStringLiteral("10.0.0.1"), 3600000),
             header + history::csvRecord(online(now - 30000, 20)));
    // The header and three records, each closed by CR LF, the last one included.
    QCOMPARE(exported(QString(), std::nullopt).count("\r\n"), 4);
    // No store yet: the header alone.
    QCOMPARE(history::exportCsv(dir.filePath(QStringLiteral("none")), QString(), std::nullopt, stdout),
             QString());
}

void TestHistory::exportReadsBackLineBreaks() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    const std::vector<Probe> probes{
        Probe{1000, QStringLiteral("two\nlines"), QStringLiteral("10.0.0.1"), Verdict::Online, 0, 1500},
        Probe{2000, QStringLiteral("dos\r\nline"), QStringLiteral("a\rb"), Verdict::Offline, TimedOut, {}}};
    QString error;
    QVERIFY(Store::open(path, Store::Mode::Write, &error)->append(probes));
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    // The file as a whole goes through the quoting, is written and then read back by a reader that
    // knows nothing of how it was made. An empty result means success.
    QCOMPARE(history::exportCsvFile(path, 0, 10000, QString(), csv), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = csvRows(file.readAll());
    // The header and two probes. More rows would mean that a line break inside a host had ended
    // its record.
    QCOMPARE(rows.size(), 3);
    // The time column is left out, as its text depends on the zone and has a test of its own. In
    // the second probe the missing round trip reads back as an empty field.
    QCOMPARE(rows.at(1).mid(1), (QStringList{"two\nlines", "10.0.0.1", "ONLINE", "0", "1.500"}));
    QCOMPARE(rows.at(2).mid(1), (QStringList{"dos\r\nline", "a\rb", "OFFLINE", "11010", ""}));
}

void TestHistory::exportKeepsTheOldFileOnAFullDisk() {
    QTemporaryDir dir, target;
    const QByteArray folder = QFile::encodeName(target.path());
    // Only the folder of the export is small; the store lies in another one, so reading it goes
    // well and the failure comes from writing alone.
    if (!inOwnMountNamespace() || mount("tarvok-full", folder.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("needs a mount namespace of its own (the test runs in one under ctest)");
    const auto unmount = qScopeGuard([&] { umount(folder.constData()); });
    const QString path = dir.filePath(QStringLiteral("h.sqlite3"));
    std::vector<Probe> probes;
    // A record here is about 64 bytes, so 5000 of them need some 320000 bytes, well over the 65536
    // there are.
    for (int i = 0; i < 5000; ++i)
        probes.push_back(online(i * 1000, i));
    QString error;
    QVERIFY(Store::open(path, Store::Mode::Write, &error)->append(probes));
    const QString csv = target.filePath(QStringLiteral("out.csv"));
    QFile old(csv);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the export of before\r\n");
    old.close();
    const QString failure = history::exportCsvFile(path, 0, 1LL << 40, QString(), csv);
    QVERIFY(!failure.isEmpty());
    // The old export is read back in full: the new one may take its place only once it is
    // complete. A half-written new file must not be left lying about either, which the list of
    // files checks.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the export of before\r\n"));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.csv")});
}

void TestHistory::keepDaysSetting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("days");
    // A null text stands for a setting that is not there; the test then writes no file at all.
    // Values out of range are not moved to the nearest limit but give the default of 31, like a
    // word does.
    QTest::newRow("missing: 31") << QString() << 31;
    QTest::newRow("7") << "7" << 7;
    QTest::newRow("the least, 1") << "1" << 1;
    QTest::newRow("the most, 3650") << "3650" << 3650;
    QTest::newRow("0 is out of range") << "0" << 31;
    QTest::newRow("3651 is out of range") << "3651" << 31;
    QTest::newRow("a word") << "week" << 31;
    QTest::newRow("a fraction") << "2.5" << 31;
}

void TestHistory::keepDaysSetting() {
    QFETCH(QString, value);
    QFETCH(int, days);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvok.conf"));
    if (!value.isNull()) {
        // The inner block matters: QSettings writes its file at the latest when it is destroyed,
        // and keepDays reads that file afterwards.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("history/keep_days"), value);
    }
    QCOMPARE(history::keepDays(path), days);
}

int main(int argc, char* argv[]) {
    // The CSV's times are local with their offset: one fixed zone for every machine.
    qputenv("TZ", "XYZ-1");
    // The children are started with arguments of their own and come through here too, so they run
    // in the same zone as the tests.
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Both forms are looked for before Qt Test sees the command line. A child does its work and
    // returns its own exit code, and does not start the tests again; the number of arguments has
    // to match as well, otherwise they go to Qt Test.
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--write-probes"))
        return writeProbesAsChild(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--writer-problem"))
        return writerProblemAsChild(arguments.at(2), arguments.at(3).toUInt(), arguments.at(4).toInt());
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history.moc"
