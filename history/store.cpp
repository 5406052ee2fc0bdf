// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <queue>
#include <sqlite3.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "history/figures.h"

namespace history {

// A prepared statement, finalized on every way out. It is prepared where it is first bound or
// run, so that SQLite's reason for a failure is still there when the caller reads it; one that
// does not prepare binds nothing and runs as a failure.
class Query {
public:
    Query(sqlite3* db, QByteArray sql) : db_(db), sql_(std::move(sql)) {}
    Query(Query&& other) noexcept
        : db_(other.db_), sql_(std::move(other.sql_)), handle_(std::exchange(other.handle_, nullptr)),
          step_(other.step_) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& operator=(Query&&) = delete;
    ~Query() { sqlite3_finalize(handle_); }

    // Starts over with values bound to ?1, ?2, ... in order.
    template <typename... Values> Query& bind(const Values&... values) & {
        if (prepared())
            sqlite3_reset(handle_);
        int index = 0;
        (set(++index, values), ...);
        return *this;
    }
    template <typename... Values> Query&& bind(const Values&... values) && {
        return std::move(bind(values...));
    }
    // One value, between runs.
    void set(int index, std::int64_t value) {
        if (handle_)
            sqlite3_bind_int64(handle_, index, value);
    }
    void set(int index, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        if (handle_)
            sqlite3_bind_text(handle_, index, utf8.constData(), static_cast<int>(utf8.size()),
                              SQLITE_TRANSIENT);
    }
    void set(int index, std::optional<std::int64_t> value) {
        if (!handle_)
            return;
        if (value)
            sqlite3_bind_int64(handle_, index, *value);
        else
            sqlite3_bind_null(handle_, index);
    }

    // The next row: false after the last one, and on failure.
    bool next() {
        step_ = prepared() ? sqlite3_step(handle_) : SQLITE_ERROR;
        return step_ == SQLITE_ROW;
    }
    // Runs a statement that returns no rows, ready to run again: whether it ran to its end.
    bool run() {
        next();
        sqlite3_reset(handle_);
        return step_ == SQLITE_DONE;
    }
    // Done with the row at hand.
    void reset() { sqlite3_reset(handle_); }
    bool failed() const { return (step_ != SQLITE_OK && step_ != SQLITE_ROW && step_ != SQLITE_DONE); }
    // Whether the last run met a row with its key.
    bool clashed() const { return (step_ & 0xFF) == SQLITE_CONSTRAINT; }

    // The columns of the row at hand.
    std::int64_t integer(int column) const { return sqlite3_column_int64(handle_, column); }
    bool isInteger(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_INTEGER; }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (sqlite3_column_type(handle_, column) == SQLITE_NULL)
            return std::nullopt;
        return integer(column);
    }
    // UTF-8, valid until the next row.
    std::string_view view(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
        return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
    }
    QString text(int column) const {
        const std::string_view utf8 = view(column);
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }

private:
    bool prepared() {
        if (!handle_ && db_)
            sqlite3_prepare_v2(db_, sql_.constData(), static_cast<int>(sql_.size()), &handle_, nullptr);
        return handle_ != nullptr;
    }

    sqlite3* db_;
    QByteArray sql_;
    sqlite3_stmt* handle_ = nullptr;
    int step_ = SQLITE_OK;
};

// How a table of names is written and read: a name's row is added where it is missing.
struct NameTable {
    const char* insert;
    const char* lookup;
};

namespace {

constexpr NameTable HostNames{"INSERT INTO hosts (host) VALUES (?) ON CONFLICT DO NOTHING",
                              "SELECT id FROM hosts WHERE host = ?"};
constexpr NameTable AddressNames{"INSERT INTO addresses (address) VALUES (?) ON CONFLICT DO NOTHING",
                                 "SELECT id FROM addresses WHERE address = ?"};

// The schema, version 2. Hosts and addresses are kept once, in tables of their own, and a probe
// names them by number: with the key (host, time) a probe takes about 22 bytes on disk whatever
// the lengths of its host and address, and reading one host's month never touches another host's
// rows. The view probes keeps the columns of version 1 for the user's own queries.
constexpr const char* SchemaV2 = R"(
CREATE TABLE hosts (
    id   INTEGER PRIMARY KEY,
    host TEXT NOT NULL UNIQUE
);
CREATE TABLE addresses (
    id      INTEGER PRIMARY KEY,
    address TEXT NOT NULL UNIQUE
);
CREATE TABLE samples (
    host_id    INTEGER NOT NULL,
    time_ms    INTEGER NOT NULL,
    address_id INTEGER NOT NULL,
    verdict    INTEGER NOT NULL,
    status     INTEGER NOT NULL,
    rtt_us     INTEGER,
    PRIMARY KEY (host_id, time_ms)
) WITHOUT ROWID;
CREATE TABLE sessions (
    host_id       INTEGER NOT NULL,
    start_ms      INTEGER NOT NULL,
    last_probe_ms INTEGER,
    stop_ms       INTEGER,
    alive_ms      INTEGER NOT NULL,
    PRIMARY KEY (host_id, start_ms)
) WITHOUT ROWID;
CREATE TABLE findings (
    host_id INTEGER NOT NULL,
    time_ms INTEGER NOT NULL,
    word    TEXT NOT NULL,
    at      TEXT NOT NULL,
    text    TEXT NOT NULL,
    PRIMARY KEY (host_id, time_ms)
) WITHOUT ROWID;
CREATE TABLE clock_steps (time_ms INTEGER PRIMARY KEY, step_ms INTEGER NOT NULL);
)";
// The documented columns of version 1, for the user's own queries. The hosts come first (CROSS
// JOIN keeps that order), so that a query by time alone reads each host's rows from that time on
// by the key, rather than every row: the key serves as an index on time, at no byte a probe.
constexpr const char* ProbesView =
    "CREATE VIEW probes AS\n"
    "    SELECT s.time_ms AS time_ms, h.host AS host, a.address AS address,\n"
    "           CASE s.verdict WHEN 0 THEN 'ONLINE' WHEN 1 THEN 'OFFLINE' ELSE 'NO DNS' END AS verdict,\n"
    "           s.status AS status, s.rtt_us AS rtt_us\n"
    "    FROM hosts h CROSS JOIN samples s ON s.host_id = h.id JOIN addresses a ON a.id = s.address_id";
// The roll-ups, per minute and per hour, are tables of one form.
constexpr const char* RollupTable = R"(
CREATE TABLE %1 (
    host_id INTEGER NOT NULL, start_ms INTEGER NOT NULL, first_ms INTEGER, last_ms INTEGER,
    sent INTEGER NOT NULL, lost INTEGER NOT NULL, no_dns INTEGER NOT NULL, replies INTEGER NOT NULL,
    watched_ms INTEGER NOT NULL, down_ms INTEGER NOT NULL, rtt_sum INTEGER NOT NULL,
    rtt_sum2 INTEGER NOT NULL, rtt_min INTEGER, rtt_max INTEGER,
    PRIMARY KEY (host_id, start_ms)
) WITHOUT ROWID;
)";

// Version 1 kept host and address as text on every row, keyed by (time, host). Its rows wait in
// probes_v1 and move to the samples in steps, the newest first: what the window shows first.
constexpr const char* MigrateV1 = R"(
ALTER TABLE probes RENAME TO probes_v1;
DROP TABLE hosts;
)";
// The rows from ?1 on move; a row someone wrote by hand with a verdict of their own was never shown.
constexpr const char* MoveV1Rows[] = {
    "INSERT OR IGNORE INTO hosts (host) SELECT DISTINCT host FROM probes_v1 WHERE time_ms >= ?1",
    "INSERT OR IGNORE INTO addresses (address) SELECT DISTINCT address FROM probes_v1 WHERE time_ms >= ?1",
    "INSERT OR IGNORE INTO samples "
    "SELECT h.id, p.time_ms, a.id, CASE p.verdict WHEN 'ONLINE' THEN 0 WHEN 'OFFLINE' THEN 1 ELSE 2 END, "
    "p.status, p.rtt_us "
    "FROM probes_v1 p JOIN hosts h ON h.host = p.host JOIN addresses a ON a.address = p.address "
    "WHERE p.time_ms >= ?1 AND p.verdict IN ('ONLINE', 'OFFLINE', 'NO DNS')",
    "DELETE FROM probes_v1 WHERE time_ms >= ?1",
};
// A step of the migration holds the write lock for about this long at most, and leaves it free
// as long again: its chunk of rows halves beyond it and doubles below a quarter of it.
constexpr double MigrationStepMs = 40;
constexpr std::int64_t MigrationChunkMost = 65536;

// Watching a host ends where one of its sessions stopped, unless another session of the host
// went on watching (one that runs, by its heartbeat): a condition on the stopped session a.
QString uncovered() {
    return QStringLiteral(
               "NOT EXISTS (SELECT 1 FROM sessions b WHERE b.host_id = a.host_id AND "
               "b.start_ms <> a.start_ms AND b.start_ms <= a.stop_ms AND (b.stop_ms > a.stop_ms OR "
               "(b.stop_ms IS NULL AND b.alive_ms >= a.stop_ms - %1)))")
        .arg(WatchedGapMs);
}
// The first time at or after timeSql where watching the host hostSql ended.
QString firstEnd(const char* hostSql, const char* timeSql) {
    return QStringLiteral(
               "SELECT min(a.stop_ms) FROM sessions a WHERE a.host_id = %1 AND a.stop_ms >= %2 AND %3")
        .arg(QLatin1String(hostSql), QLatin1String(timeSql), uncovered());
}

// The roll-ups of one host (?4) beginning in [?1, ?2), from its samples, for spans of ?3 ms. A
// probe's verdict holds until the next probe, or until watching ended before it (%3), as the
// figures count it; nothing of a gap.
constexpr const char* RebuildRollups = R"(
INSERT INTO %1
SELECT host_id, time_ms - ((time_ms % ?3) + ?3) % ?3 AS start, min(time_ms), max(time_ms),
       sum(verdict <> 2), sum(verdict = 1), sum(verdict = 2), count(rtt_us),
       sum(held), sum(CASE WHEN verdict <> 0 THEN held ELSE 0 END),
       coalesce(sum(rtt_us), 0), coalesce(sum(rtt_us * rtt_us), 0), min(rtt_us), max(rtt_us)
FROM (SELECT host_id, time_ms, verdict, rtt_us,
             CASE WHEN until_ms - time_ms BETWEEN 1 AND %2 THEN until_ms - time_ms ELSE 0 END AS held
      FROM (SELECT host_id, time_ms, verdict, rtt_us,
                   coalesce(CASE WHEN next_ms IS NULL OR end_ms < next_ms THEN end_ms END,
                            CASE WHEN next_ms - time_ms <= %2 THEN next_ms END) AS until_ms
            FROM (SELECT host_id, time_ms, verdict, rtt_us, next_ms, (%3) AS end_ms
                  FROM (SELECT host_id, time_ms, verdict, rtt_us,
                               lead(time_ms) OVER (ORDER BY time_ms) AS next_ms
                        FROM samples WHERE host_id = ?4 AND time_ms >= ?1 AND time_ms <= ?2 + %2)
                  WHERE time_ms < ?2)))
GROUP BY start
)";

constexpr const char* UpsertRollup = R"(
INSERT INTO %1 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT (host_id, start_ms) DO UPDATE SET
    first_ms = coalesce(min(first_ms, excluded.first_ms), first_ms, excluded.first_ms),
    last_ms = coalesce(max(last_ms, excluded.last_ms), last_ms, excluded.last_ms),
    sent = sent + excluded.sent, lost = lost + excluded.lost, no_dns = no_dns + excluded.no_dns,
    replies = replies + excluded.replies, watched_ms = watched_ms + excluded.watched_ms,
    down_ms = down_ms + excluded.down_ms, rtt_sum = rtt_sum + excluded.rtt_sum,
    rtt_sum2 = rtt_sum2 + excluded.rtt_sum2,
    rtt_min = coalesce(min(rtt_min, excluded.rtt_min), rtt_min, excluded.rtt_min),
    rtt_max = coalesce(max(rtt_max, excluded.rtt_max), rtt_max, excluded.rtt_max)
)";

// Another program holding the write lock keeps it for one short transaction.
constexpr int BusyTimeoutMs = 5000;
// A prune step holds the write lock for at most 50 ms: its chunk of rows halves beyond 20 ms
// and doubles below 5 ms. The time a chunk takes grows more than in proportion at times (a commit
// that writes many pages), so the aim stays well below the bound.
constexpr double PruneStepSlowMs = 20;
constexpr double PruneStepFastMs = 5;
constexpr std::int64_t PruneChunkMost = 16384;
constexpr int VacuumPagesPerStep = 256;
// A prune of more rows than this leaves a WAL worth truncating.
constexpr std::int64_t BigPruneRows = 10000;

Store::Failure failureOf(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return Store::Failure::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Store::Failure::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Store::Failure::Corrupt;
    case SQLITE_READONLY:
        return Store::Failure::ReadOnly;
    default:
        return Store::Failure::Other;
    }
}

int verdictCode(monitor::Verdict verdict) {
    switch (verdict) {
    case monitor::Verdict::Online:
        return 0;
    case monitor::Verdict::Offline:
        return 1;
    case monitor::Verdict::NoDns:
        break;
    }
    return 2;
}

// The verdict of a row: a number in the samples, a word in the probes view. Nothing for a row
// someone wrote by hand with a verdict of their own, which is left out.
std::optional<monitor::Verdict> verdictOf(const Query& row, int column) {
    if (row.isInteger(column)) {
        switch (row.integer(column)) {
        case 0:
            return monitor::Verdict::Online;
        case 1:
            return monitor::Verdict::Offline;
        case 2:
            return monitor::Verdict::NoDns;
        default:
            return std::nullopt;
        }
    }
    const std::string_view word = row.view(column);
    if (word == "ONLINE")
        return monitor::Verdict::Online;
    if (word == "OFFLINE")
        return monitor::Verdict::Offline;
    if (word == "NO DNS")
        return monitor::Verdict::NoDns;
    return std::nullopt;
}

// The probe of a row whose first columns are time_ms, verdict, status and rtt_us; nothing for a
// verdict of someone's own.
std::optional<Sample> sampleOf(const Query& row) {
    const std::optional<monitor::Verdict> verdict = verdictOf(row, 1);
    if (!verdict)
        return std::nullopt;
    return Sample{row.integer(0), static_cast<std::int32_t>(row.integer(2)),
                  static_cast<std::int32_t>(row.optionalInteger(3).value_or(Sample::NoReply)), *verdict};
}

// The first column of the first row of sql (nothing for NULL), in a statement finished at once: a statement
// left open keeps a read transaction that no checkpoint can pass.
std::optional<std::int64_t> valueOf(sqlite3* db, const char* sql) {
    Query query(db, sql);
    if (!query.next())
        return std::nullopt;
    return query.optionalInteger(0);
}

// Runs insert, whose ?2 is a time, at timeMs or, while another row of its host has that time, a
// millisecond later: two programs watching one host may start a probe in the same millisecond,
// and the later row moves on rather than be lost. The time it was filed at; nothing on failure.
std::optional<std::int64_t> insertAt(Query& insert, std::int64_t timeMs) {
    for (std::int64_t time = timeMs; time < timeMs + 1000; ++time) {
        insert.set(2, time);
        if (insert.run())
            return time;
        if (!insert.clashed())
            break;
    }
    return std::nullopt;
}

std::int64_t startOf(std::int64_t timeMs, std::int64_t spanMs) {
    return timeMs - ((timeMs % spanMs) + spanMs) % spanMs;
}

// What one append changes in one roll-up.
struct RollupDelta {
    std::optional<std::int64_t> firstMs, lastMs, rttMin, rttMax;
    std::int64_t sent = 0, lost = 0, noDns = 0, replies = 0, watchedMs = 0, downMs = 0, rttSum = 0,
                 rttSumOfSquares = 0;

    // A probe's verdict held for heldMs, counted once (sign 1) or taken back (sign -1).
    void hold(bool down, std::int64_t heldMs, int sign) {
        if (heldMs <= 0 || heldMs > WatchedGapMs)
            return;
        watchedMs += sign * heldMs;
        if (down)
            downMs += sign * heldMs;
    }
    void count(const Probe& probe, std::int64_t timeMs) {
        firstMs = firstMs ? std::min(*firstMs, timeMs) : timeMs;
        lastMs = lastMs ? std::max(*lastMs, timeMs) : timeMs;
        if (probe.verdict == monitor::Verdict::NoDns)
            ++noDns;
        else
            ++sent;
        if (probe.verdict == monitor::Verdict::Offline)
            ++lost;
        if (probe.rttMicros) {
            const std::int64_t rtt = *probe.rttMicros;
            ++replies;
            rttSum += rtt;
            rttSumOfSquares += rtt * rtt;
            rttMin = rttMin ? std::min(*rttMin, rtt) : rtt;
            rttMax = rttMax ? std::max(*rttMax, rtt) : rtt;
        }
    }
};

// The folder of path, locked for as long as this lives: every program takes it before it moves a
// store aside (flock(2) on the folder itself, which needs no file of its own).
class FolderLock {
public:
    explicit FolderLock(const QString& path)
        : fd_(::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

} // namespace

std::optional<FileId> fileIdOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<QString> moveAside(const QString& path, const FileId& corrupt) {
    const FolderLock lock(path);
    if (fileIdOf(path) != corrupt)
        return std::nullopt; // already moved, and perhaps replaced by a healthy store
    const QString stem = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Two stores found corrupt in one second keep a name each.
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, aside))
        return std::nullopt;
    // The journal belongs to the corrupt database; left in place it would be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
    return aside;
}

Store::Store(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

Store::~Store() {
    kept_.clear(); // finalized before the database closes
    sqlite3_close_v2(db_);
}

Query& Store::kept(const QByteArray& sql) {
    std::unique_ptr<Query>& query = kept_[sql];
    if (!query)
        query = std::make_unique<Query>(db_, sql);
    return *query;
}

bool Store::replaced() const {
    return fileIdOf(path_) != fileId_;
}

bool Store::fail(const char* what) {
    const int code = sqlite3_extended_errcode(db_);
    failure_ = failureOf(code);
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db_)));
    // SQLite's own words ("unable to open database file") leave out the system's reason.
    if (const int system = sqlite3_system_errno(db_); system != 0 && failure_ == Failure::Other)
        error_ += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(system)));
    return false;
}

bool Store::exec(const char* sql, const char* what) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(what);
    return true;
}

bool Store::rollback(const char* what) {
    if (what)
        fail(what);
    const QString why = error_;
    const Failure kind = failure_;
    for (const auto& [sql, query] : kept_)
        query->reset();
    exec("ROLLBACK");
    error_ = why;
    failure_ = kind;
    return false;
}

bool Store::begin() {
    return kept("BEGIN IMMEDIATE").run() || fail("cannot write the history");
}

bool Store::commit(const char* what) {
    return kept("COMMIT").run() || fail(what) || rollback();
}

bool Store::select(Query&& query, const std::function<void(const Query&)>& row) {
    if (!db_)
        return true; // no store yet: no rows
    while (query.next())
        row(query);
    return !query.failed() || fail("cannot read the history");
}

bool Store::prepareSchema() {
    const auto userVersion = [this]() -> std::optional<int> {
        const std::optional<std::int64_t> version = valueOf(db_, "PRAGMA user_version");
        if (!version) {
            fail("cannot read the history");
            return std::nullopt;
        }
        return static_cast<int>(*version);
    };
    std::optional<int> found = userVersion();
    if (!found)
        return false;
    version_ = *found;
    if (*found > SchemaVersion) {
        failure_ = Failure::Newer;
        error_ = QStringLiteral("the history was written by a newer version of Tarvok (schema %1): it is "
                                "read, not written")
                     .arg(*found);
        return false;
    }
    // A new database gives freed pages back in steps (sqlite.org/pragma.html#pragma_auto_vacuum);
    // the mode is set before the first table, or by a VACUUM after the migration.
    if (*found == 0 && !exec("PRAGMA auto_vacuum = INCREMENTAL"))
        return false;
    // WAL: readers never wait for the writer, and a commit is one append to the journal
    // (sqlite.org/wal.html). NORMAL is durable against a killed program, which is what the history must
    // survive; only a power cut may take the last commits (sqlite.org/pragma.html#pragma_synchronous).
    if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = NORMAL"))
        return false;
    if (*found == SchemaVersion) {
        // Rows a migration has not moved yet: another program moves them, or was killed half-way.
        migrating_ = waitingRows();
        return replaceOldView();
    }
    // Two programs may start on an old store at once: the one that takes the write lock first
    // migrates, the other finds it done.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    found = userVersion();
    if (!found || (*found < SchemaVersion && !migrate(*found)) || !exec("COMMIT"))
        return rollback();
    version_ = SchemaVersion;
    migrating_ = waitingRows();
    return true;
}

bool Store::waitingRows() {
    bool found = false;
    select(Query(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'probes_v1'"),
           [&](const Query&) { found = true; });
    return found;
}

bool Store::migrationStep(bool* done) {
    *done = true;
    if (!migrating_)
        return true;
    const auto started = std::chrono::steady_clock::now();
    if (!exec("BEGIN IMMEDIATE", "cannot migrate the history"))
        return false;
    // Another program migrating beside this one may have moved the last rows.
    bool more = waitingRows();
    const bool moving = more;
    if (more && !moveVersion1Rows(&more))
        return rollback();
    if (!commit("cannot migrate the history"))
        return false;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > MigrationStepMs && migrationChunk_ > 256)
        migrationChunk_ /= 2;
    else if (ms < MigrationStepMs / 4 && migrationChunk_ < MigrationChunkMost)
        migrationChunk_ *= 2;
    migrating_ = more;
    *done = !more;
    // The program that moved the last rows gives the space back. Outside a transaction, and only
    // a gain in space: a reader in the way leaves it for later.
    if (moving && !more)
        sqlite3_exec(db_, "PRAGMA auto_vacuum = INCREMENTAL; VACUUM", nullptr, nullptr, nullptr);
    return true;
}

bool Store::finishMigration() {
    for (bool done = false; !done;) {
        const auto started = std::chrono::steady_clock::now();
        if (!migrationStep(&done))
            return false;
        // Other programs write in between.
        if (!done)
            std::this_thread::sleep_for(std::chrono::steady_clock::now() - started);
    }
    return true;
}

bool Store::moveVersion1Rows(bool* more) {
    const std::optional<std::int64_t> first = valueOf(db_, "SELECT min(time_ms) FROM probes_v1");
    const std::optional<std::int64_t> last = valueOf(db_, "SELECT max(time_ms) FROM probes_v1");
    Query chunk(db_, "SELECT time_ms FROM probes_v1 ORDER BY time_ms DESC LIMIT 1 OFFSET ?1");
    const std::optional<std::int64_t> cut =
        chunk.bind(migrationChunk_ - 1).next() ? chunk.optionalInteger(0) : std::nullopt;
    if (chunk.failed())
        return fail("cannot migrate the history");
    chunk.reset();
    if (!first || !last) // nothing left
        return exec("DROP TABLE probes_v1", "cannot migrate the history");
    const std::int64_t from = cut.value_or(*first);
    *more = from > *first;
    for (const char* sql : MoveV1Rows)
        if (!Query(db_, sql).bind(from).run())
            return fail("cannot migrate the history");
    // Its last probe holds its verdict until the next one, moved before it.
    return rebuildRollups(from - WatchedGapMs, *last + 1) &&
           (*more || exec("DROP TABLE probes_v1", "cannot migrate the history"));
}

bool Store::replaceOldView() {
    // Every writer compares; only the first to find the old view replaces it, under the write lock.
    const auto current = [this] {
        QString sql;
        select(Query(db_, "SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = 'probes'"),
               [&](const Query& row) { sql = row.text(0); });
        return sql == QLatin1String(ProbesView);
    };
    if (current())
        return true;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    if (!current() && (!exec("DROP VIEW IF EXISTS probes") || !exec(ProbesView)))
        return rollback();
    return commit();
}

bool Store::migrate(int found) {
    if (found == 1 && !exec(MigrateV1))
        return false;
    if (!exec(SchemaV2))
        return false;
    for (const char* table : {"minutes", "hours"})
        if (!exec(QString::fromLatin1(RollupTable).arg(QLatin1String(table)).toUtf8().constData()))
            return false;
    if (!exec(ProbesView))
        return false;
    return exec("PRAGMA user_version = 2");
}

bool Store::rebuildRollups(std::int64_t fromMs, std::int64_t toMs) {
    std::vector<std::int64_t> hostIds;
    if (!select(Query(db_, "SELECT id FROM hosts"),
                [&](const Query& row) { hostIds.push_back(row.integer(0)); }))
        return false;
    for (const auto& [table, spanMs] : {std::pair{"minutes", MinuteMs}, std::pair{"hours", HourMs}}) {
        const std::int64_t from = startOf(fromMs, spanMs);
        const std::int64_t to = startOf(toMs + spanMs - 1, spanMs);
        Query remove(db_,
                     QStringLiteral("DELETE FROM %1 WHERE host_id = ?3 AND start_ms >= ?1 AND start_ms < ?2")
                         .arg(QLatin1String(table))
                         .toUtf8());
        Query insert(db_, QString::fromLatin1(RebuildRollups)
                              .arg(QLatin1String(table))
                              .arg(WatchedGapMs)
                              .arg(firstEnd("?4", "time_ms"))
                              .toUtf8());
        for (const std::int64_t id : hostIds)
            if (!remove.bind(from, to, id).run() || !insert.bind(from, to, spanMs, id).run())
                return fail("cannot write the history");
    }
    return true;
}

std::unique_ptr<Store> Store::open(const QString& path, Mode mode, QString* error, Failure* kind) {
    Failure ignored = Failure::None;
    if (!kind)
        kind = &ignored;
    *kind = Failure::Other;
    const QFileInfo info(path);
    if (mode == Mode::Read && !info.exists())
        return std::unique_ptr<Store>(new Store(nullptr, path));
    if (mode == Mode::Write && !QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return nullptr;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        // A store is used by one thread at a time, so the connection goes without SQLite's own
        // mutex, which it would otherwise take and give back at every call (sqlite.org/threadsafe.html).
        const int flags =
            (mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
            SQLITE_OPEN_NOMUTEX;
        const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
        std::unique_ptr<Store> store(new Store(db, path));
        store->fileId_ = fileIdOf(path);
        if (opened != SQLITE_OK) {
            store->fail("cannot open the history");
        } else if (mode == Mode::Write && sqlite3_db_readonly(db, "main") == 1) {
            // SQLite opens a file it may not write read-only, and says so only at the first write.
            store->failure_ = Failure::ReadOnly;
            store->error_ = QStringLiteral("the file %1 is read-only").arg(path);
        } else {
            sqlite3_busy_timeout(db, BusyTimeoutMs);
            if (mode == Mode::Write
                    ? store->prepareSchema()
                    : store->exec("SELECT count(*) FROM sqlite_schema", "cannot read the history")) {
                if (mode == Mode::Read)
                    store->version_ =
                        static_cast<int>(valueOf(db, "PRAGMA user_version").value_or(store->version_));
                return store;
            }
        }
        *error = store->error();
        *kind = store->failure();
        // SQLite reports a folder it may not write in as a file it cannot open; say which it is.
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        if (mode == Mode::Write && store->failure() == Failure::Other &&
            ::access(folder.constData(), W_OK) != 0)
            *error = QStringLiteral("cannot write in the folder %1 (%2)")
                         .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        if (mode == Mode::Read || store->failure() != Failure::Corrupt || attempt > 0 || !store->fileId_)
            return nullptr;
        const FileId corrupt = *store->fileId_;
        store.reset();
        moveAside(path, corrupt);
    }
    return nullptr;
}

std::int64_t Store::idFor(const NameTable& table, const QString& value) {
    Query& insert = kept(table.insert);
    Query& lookup = kept(table.lookup);
    // Found at once but at a value's first probe; within the caller's transaction nothing takes it
    // away between the two reads. A statement left open keeps its read transaction.
    const auto found = [&lookup]() -> std::int64_t {
        const std::int64_t id = lookup.next() ? lookup.integer(0) : -1;
        lookup.reset();
        return id;
    };
    lookup.bind(value);
    if (const std::int64_t id = found(); id >= 0)
        return id;
    if (!insert.bind(value).run())
        return -1;
    return found();
}

bool Store::append(std::span<const Probe> probes, const std::optional<SessionProgress>& session) {
    if (!begin())
        return false;
    Query& insert = kept("INSERT INTO samples VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Query& previous = kept("SELECT time_ms, verdict FROM samples WHERE host_id = ?1 AND time_ms < ?2 "
                           "ORDER BY time_ms DESC LIMIT 1");
    Query& next =
        kept("SELECT time_ms FROM samples WHERE host_id = ?1 AND time_ms > ?2 ORDER BY time_ms LIMIT 1");
    static const QByteArray endsSql = firstEnd("?1", "?2").toUtf8();
    Query& ends = kept(endsSql);
    const auto endAfter = [&](std::int64_t host, std::int64_t timeMs) {
        return ends.bind(host, timeMs).next() ? ends.optionalInteger(0) : std::nullopt;
    };
    QHash<QString, std::int64_t> hostIds, addressIds;
    const auto idOf = [this](QHash<QString, std::int64_t>& ids, const NameTable& table,
                             const QString& value) {
        auto found = ids.constFind(value);
        if (found == ids.constEnd())
            found = ids.insert(value, idFor(table, value));
        return *found;
    };
    // (host, span, start) to what this append changes there.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, RollupDelta> deltas;
    for (const Probe& probe : probes) {
        const std::int64_t host = idOf(hostIds, HostNames, probe.host);
        const std::int64_t address = host < 0 ? -1 : idOf(addressIds, AddressNames, probe.address);
        if (address < 0)
            return rollback("cannot write the history");
        insert.bind(host, probe.timeMs, address, verdictCode(probe.verdict), probe.status, probe.rttMicros);
        const std::optional<std::int64_t> filed = insertAt(insert, probe.timeMs);
        if (!filed)
            return rollback("cannot write the history");
        const std::int64_t time = *filed;
        // The probe comes between its neighbours (usually after the last): the time from the one
        // before now ends at it, and its own lasts until the one after.
        std::optional<std::int64_t> before, after;
        bool beforeDown = false;
        if (previous.bind(host, time).next()) {
            before = previous.integer(0);
            beforeDown = previous.integer(1) != 0;
        }
        if (next.bind(host, time).next())
            after = next.integer(0);
        // Usually no session stopped since the probe before: one look finds that for both.
        const std::optional<std::int64_t> endBefore = before ? endAfter(host, *before) : std::nullopt;
        const std::optional<std::int64_t> endOwn =
            before && (!endBefore || *endBefore >= time) ? endBefore : endAfter(host, time);
        if (previous.failed() || next.failed() || ends.failed())
            return rollback("cannot write the history");
        const bool down = probe.verdict != monitor::Verdict::Online;
        for (const std::int64_t spanMs : {MinuteMs, HourMs}) {
            RollupDelta& own = deltas[{host, spanMs, startOf(time, spanMs)}];
            if (before) {
                RollupDelta& earlier = deltas[{host, spanMs, startOf(*before, spanMs)}];
                earlier.hold(beforeDown, heldMs(*before, after, endBefore), -1);
                earlier.hold(beforeDown, heldMs(*before, time, endBefore), 1);
            }
            own.hold(down, heldMs(time, after, endOwn), 1);
            own.count(probe, time);
        }
    }
    // The neighbours' reads end here: a statement left open keeps its read transaction.
    previous.reset();
    next.reset();
    ends.reset();
    static const QByteArray minutesSql =
        QString::fromLatin1(UpsertRollup).arg(QLatin1String("minutes")).toUtf8();
    static const QByteArray hoursSql = QString::fromLatin1(UpsertRollup).arg(QLatin1String("hours")).toUtf8();
    Query& minutes = kept(minutesSql);
    Query& hours = kept(hoursSql);
    for (const auto& [key, delta] : deltas) {
        const auto& [host, spanMs, start] = key;
        Query& upsert = spanMs == MinuteMs ? minutes : hours;
        upsert.bind(host, start, delta.firstMs, delta.lastMs, delta.sent, delta.lost, delta.noDns,
                    delta.replies, delta.watchedMs, delta.downMs, delta.rttSum, delta.rttSumOfSquares,
                    delta.rttMin, delta.rttMax);
        if (!upsert.run())
            return rollback("cannot write the history");
    }
    // The session's progress goes in the same commit as its probes.
    if (session &&
        !kept("UPDATE sessions SET last_probe_ms = coalesce(max(last_probe_ms, ?3), last_probe_ms, "
              "?3), alive_ms = max(alive_ms, ?4) "
              "WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) AND start_ms = ?2")
             .bind(session->host, session->startMs, session->lastProbeMs, session->aliveMs)
             .run())
        return rollback("cannot write the history");
    return commit();
}

bool Store::pruneStep(std::int64_t beforeMs, bool* done) {
    if (pruneStepOrFail(beforeMs, done))
        return true;
    endPrune();
    return false;
}

bool Store::pruneStepOrFail(std::int64_t beforeMs, bool* done) {
    *done = false;
    // How long the step held the write lock: from taking it to giving it up.
    const auto started = std::chrono::steady_clock::now();
    const auto took = [&] {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        longestPruneStepMs_ = std::max(longestPruneStepMs_, ms);
        return ms;
    };
    // The journal is copied into the database between the steps, where it holds no write lock,
    // rather than by the commit that fills it (sqlite.org/wal.html#ckpt).
    const auto checkpoint = [this] {
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    };
    if (prunePhase_ == 0) {
        longestPruneStepMs_ = 0;
        prunedRows_ = 0;
        prunePhase_ = 1;
        sqlite3_wal_autocheckpoint(db_, 0);
    }
    if (prunePhase_ == 1) {
        // Up to a chunk of one host's oldest rows of each table that grows with time, per step.
        if (!exec("BEGIN IMMEDIATE", "cannot prune the history"))
            return false;
        std::vector<std::int64_t> hostIds;
        if (!select(Query(db_, "SELECT id FROM hosts"),
                    [&](const Query& row) { hostIds.push_back(row.integer(0)); }))
            return rollback();
        std::int64_t deleted = 0;
        for (const char* table : {"samples", "minutes", "hours", "findings"}) {
            const char* column = std::strcmp(table, "samples") == 0 || std::strcmp(table, "findings") == 0
                                     ? "time_ms"
                                     : "start_ms";
            const std::int64_t cut = std::strcmp(table, "hours") == 0     ? startOf(beforeMs, HourMs)
                                     : std::strcmp(table, "minutes") == 0 ? startOf(beforeMs, MinuteMs)
                                                                          : beforeMs;
            Query remove(
                db_,
                QStringLiteral("DELETE FROM %1 WHERE host_id = ?1 AND %2 < min(?2, coalesce((SELECT %2 "
                               "FROM %1 WHERE host_id = ?1 AND %2 < ?2 ORDER BY %2 LIMIT 1 OFFSET ?3), ?2))")
                    .arg(QLatin1String(table), QLatin1String(column))
                    .toUtf8());
            for (std::size_t i = 0; i < hostIds.size() && deleted < pruneChunk_; ++i) {
                if (!remove.bind(hostIds[i], cut, pruneChunk_ - deleted).run())
                    return rollback("cannot prune the history");
                deleted += sqlite3_changes(db_);
            }
        }
        if (deleted < pruneChunk_) {
            // The rest is small: sessions and steps of the clock, the roll-ups that straddle the
            // cut, and hosts left without probes (each a lookup by key, never a scan of the probes).
            // Addresses stay: they are few, and finding those unused would read every probe.
            if (!Query(db_, "DELETE FROM sessions WHERE max(coalesce(stop_ms, alive_ms), start_ms) < ?1")
                     .bind(beforeMs)
                     .run() ||
                !Query(db_, "DELETE FROM clock_steps WHERE time_ms < ?1").bind(beforeMs).run())
                return rollback("cannot prune the history");
            if (!rebuildRollups(beforeMs, beforeMs) ||
                !exec("DELETE FROM hosts WHERE NOT EXISTS (SELECT 1 FROM samples WHERE host_id = hosts.id) "
                      "AND NOT EXISTS (SELECT 1 FROM sessions WHERE host_id = hosts.id) "
                      "AND NOT EXISTS (SELECT 1 FROM findings WHERE host_id = hosts.id)",
                      "cannot prune the history"))
                return rollback();
            prunePhase_ = 2;
        }
        if (!commit("cannot prune the history"))
            return false;
        prunedRows_ += deleted;
        const double ms = took();
        if (ms > PruneStepSlowMs && pruneChunk_ > 64)
            pruneChunk_ /= 2;
        else if (ms < PruneStepFastMs && pruneChunk_ < PruneChunkMost)
            pruneChunk_ *= 2;
        checkpoint();
        return true;
    }
    // Gives the freed pages back to the file system, a few at a time, copying the journal into the
    // database between the steps so that the last checkpoint has little left to do.
    const std::optional<std::int64_t> free = valueOf(db_, "PRAGMA freelist_count");
    if (!free)
        return fail("cannot prune the history");
    const bool incremental = valueOf(db_, "PRAGMA auto_vacuum") == 2;
    if (incremental && *free > 0) {
        const QByteArray sql =
            QByteArray("PRAGMA incremental_vacuum(") + QByteArray::number(VacuumPagesPerStep) + ")";
        const auto vacuuming = std::chrono::steady_clock::now();
        if (!exec(sql.constData(), "cannot prune the history"))
            return false;
        longestPruneStepMs_ = std::max(
            longestPruneStepMs_,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - vacuuming).count());
        checkpoint();
        return true;
    }
    // What is left of the journal is little by now; a big prune leaves it truncated.
    const auto truncating = std::chrono::steady_clock::now();
    if (prunedRows_ > BigPruneRows)
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    longestPruneStepMs_ = std::max(
        longestPruneStepMs_,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - truncating).count());
    endPrune();
    *done = true;
    return true;
}

void Store::endPrune() {
    prunePhase_ = 0;
    sqlite3_wal_autocheckpoint(db_, 1000); // SQLite's default
}

bool Store::prune(std::int64_t beforeMs) {
    bool done = false;
    while (!done)
        if (!pruneStep(beforeMs, &done))
            return false;
    return true;
}

bool Store::forEachRow(
    std::int64_t fromMs, std::int64_t toMs, const QString& host,
    const std::function<void(const Sample& probe, std::string_view host, std::string_view address)>& each) {
    const auto hand = [&](const Query& row) {
        if (const std::optional<Sample> probe = sampleOf(row))
            each(*probe, row.view(4), row.view(5));
    };
    if (version_ != SchemaVersion) {
        // Another version's store is read through its documented view.
        if (host.isEmpty())
            return select(Query(db_, "SELECT time_ms, verdict, status, rtt_us, host, address FROM probes "
                                     "WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms")
                              .bind(fromMs, toMs),
                          hand);
        return select(Query(db_, "SELECT time_ms, verdict, status, rtt_us, host, address FROM probes "
                                 "WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 ORDER BY time_ms")
                          .bind(fromMs, toMs, host),
                      hand);
    }
    if (!host.isEmpty())
        return select(Query(db_,
                            "SELECT s.time_ms, s.verdict, s.status, s.rtt_us, h.host, a.address "
                            "FROM samples s JOIN hosts h ON h.id = s.host_id "
                            "JOIN addresses a ON a.id = s.address_id "
                            "WHERE h.host = ?3 AND s.time_ms >= ?1 AND s.time_ms < ?2 ORDER BY s.time_ms")
                          .bind(fromMs, toMs, host),
                      hand);
    // Every host: each host's rows come in time order by the key, and are merged here rather than
    // sorted by SQLite.
    std::vector<Query> cursors;
    if (!select(Query(db_, "SELECT id FROM hosts ORDER BY host"), [&](const Query& row) {
            cursors.emplace_back(db_, "SELECT s.time_ms, s.verdict, s.status, s.rtt_us, h.host, a.address "
                                      "FROM samples s JOIN hosts h ON h.id = s.host_id "
                                      "JOIN addresses a ON a.id = s.address_id "
                                      "WHERE s.host_id = ?3 AND s.time_ms >= ?1 AND s.time_ms < ?2 "
                                      "ORDER BY s.time_ms");
            cursors.back().bind(fromMs, toMs, row.integer(0));
        }))
        return false;
    using Head = std::pair<std::int64_t, std::size_t>; // time, cursor
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    const auto advance = [&](std::size_t i) {
        if (cursors[i].next())
            heads.emplace(cursors[i].integer(0), i);
        return !cursors[i].failed() || fail("cannot read the history");
    };
    for (std::size_t i = 0; i < cursors.size(); ++i)
        if (!advance(i))
            return false;
    while (!heads.empty()) {
        const std::size_t i = heads.top().second;
        heads.pop();
        hand(cursors[i]);
        if (!advance(i))
            return false;
    }
    return true;
}

bool Store::forEachSample(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                          const std::function<void(const Sample&)>& each) {
    const char* sql = version_ == SchemaVersion
                          ? "SELECT time_ms, verdict, status, rtt_us FROM samples "
                            "WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) AND time_ms >= ?1 AND "
                            "time_ms < ?2 ORDER BY time_ms"
                          : "SELECT time_ms, verdict, status, rtt_us FROM probes "
                            "WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 ORDER BY time_ms";
    return select(Query(db_, sql).bind(fromMs, toMs, host), [&](const Query& row) {
        if (const std::optional<Sample> sample = sampleOf(row))
            each(*sample);
    });
}

std::vector<Probe> Store::probes(std::int64_t fromMs, std::int64_t toMs, const QString& host) {
    std::vector<Probe> found;
    const auto text = [](std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    };
    forEachRow(fromMs, toMs, host, [&](const Sample& probe, std::string_view name, std::string_view address) {
        found.push_back(
            Probe{probe.timeMs, text(name), text(address), probe.verdict, probe.status,
                  probe.hasReply() ? std::optional<std::int64_t>(probe.rttMicros) : std::nullopt});
    });
    return found;
}

QStringList Store::hosts() {
    QStringList found;
    select(Query(db_, version_ <= SchemaVersion ? "SELECT host FROM hosts ORDER BY host"
                                                : "SELECT DISTINCT host FROM probes ORDER BY host"),
           [&](const Query& row) { found << row.text(0); });
    return found;
}

std::vector<Rollup> Store::rollups(Resolution resolution, const QString& host, std::int64_t fromMs,
                                   std::int64_t toMs) {
    std::vector<Rollup> found;
    if (version_ != SchemaVersion)
        return found;
    const char* sql = resolution == Resolution::Minute
                          ? "SELECT * FROM minutes WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) "
                            "AND start_ms >= ?1 AND start_ms < ?2 ORDER BY start_ms"
                          : "SELECT * FROM hours WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) "
                            "AND start_ms >= ?1 AND start_ms < ?2 ORDER BY start_ms";
    select(Query(db_, sql).bind(fromMs, toMs, host), [&](const Query& row) {
        found.push_back(Rollup{row.integer(1), row.integer(2), row.integer(3), row.integer(4), row.integer(5),
                               row.integer(6), row.integer(7), row.integer(8), row.integer(9),
                               row.integer(10), row.integer(11), row.integer(12), row.integer(13)});
    });
    return found;
}

std::vector<Finding> Store::findings(const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<Finding> found;
    if (version_ != SchemaVersion)
        return found;
    select(Query(db_,
                 "SELECT time_ms, word, at, text FROM findings "
                 "WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) AND time_ms >= ?2 AND time_ms < ?3 "
                 "ORDER BY time_ms")
               .bind(host, fromMs, toMs),
           [&](const Query& row) {
               found.push_back(Finding{row.integer(0), row.text(1), row.text(2), row.text(3)});
           });
    return found;
}

std::vector<Session> Store::sessions(const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<Session> found;
    if (version_ != SchemaVersion)
        return found;
    select(Query(db_, "SELECT start_ms, last_probe_ms, stop_ms, alive_ms FROM sessions "
                      "WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) AND start_ms < ?3 "
                      "AND max(coalesce(stop_ms, alive_ms), start_ms) >= ?2 ORDER BY start_ms")
               .bind(host, fromMs, toMs),
           [&](const Query& row) {
               found.push_back(
                   Session{row.integer(0), row.optionalInteger(1), row.optionalInteger(2), row.integer(3)});
           });
    return found;
}

std::vector<std::int64_t> Store::watchingEnds(const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<std::int64_t> found;
    if (version_ != SchemaVersion)
        return found;
    select(Query(db_, QStringLiteral(
                          "SELECT a.stop_ms FROM sessions a WHERE a.host_id = "
                          "(SELECT id FROM hosts WHERE host = ?1) AND a.stop_ms >= ?2 AND a.stop_ms < ?3 "
                          "AND %1 ORDER BY a.stop_ms")
                          .arg(uncovered())
                          .toUtf8())
               .bind(host, fromMs, toMs),
           [&](const Query& row) { found.push_back(row.integer(0)); });
    return found;
}

bool Store::watchedNow(const QString& host, std::int64_t nowMs) {
    bool watched = false;
    if (version_ != SchemaVersion)
        return false;
    select(Query(db_, "SELECT 1 FROM sessions WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) "
                      "AND stop_ms IS NULL AND alive_ms >= ?2 LIMIT 1")
               .bind(host, nowMs - WatchedGapMs),
           [&](const Query&) { watched = true; });
    return watched;
}

std::vector<ClockStep> Store::clockSteps(std::int64_t fromMs, std::int64_t toMs) {
    std::vector<ClockStep> found;
    if (version_ != SchemaVersion)
        return found;
    select(Query(db_, "SELECT time_ms, step_ms FROM clock_steps WHERE time_ms >= ?1 AND time_ms < ?2 "
                      "ORDER BY time_ms")
               .bind(fromMs, toMs),
           [&](const Query& row) {
               found.push_back(ClockStep{row.integer(0), row.integer(1)});
           });
    return found;
}

bool Store::addFinding(const QString& host, const Finding& finding) {
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const std::int64_t id = idFor(HostNames, host);
    Query insert(db_, "INSERT INTO findings VALUES (?1, ?2, ?3, ?4, ?5)");
    // Two findings of one host in one millisecond: the later moves on, as probes do.
    if (id < 0 ||
        !insertAt(insert.bind(id, finding.atUtcMs, finding.word, finding.at, finding.text), finding.atUtcMs))
        return rollback("cannot write the history");
    return commit();
}

bool Store::startSession(const QString& host, std::int64_t startMs) {
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const std::int64_t id = idFor(HostNames, host);
    if (id < 0 ||
        !Query(db_, "INSERT OR IGNORE INTO sessions VALUES (?1, ?2, NULL, NULL, ?2)").bind(id, startMs).run())
        return rollback("cannot write the history");
    return commit();
}

bool Store::updateSession(const QString& host, std::int64_t startMs, std::optional<std::int64_t> lastProbeMs,
                          std::int64_t aliveMs, std::optional<std::int64_t> stopMs) {
    if (stopMs && !exec("BEGIN IMMEDIATE"))
        return false;
    if (!Query(db_,
               "UPDATE sessions SET last_probe_ms = coalesce(max(last_probe_ms, ?3), last_probe_ms, ?3), "
               "alive_ms = max(alive_ms, ?4), stop_ms = coalesce(?5, stop_ms) "
               "WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) AND start_ms = ?2")
             .bind(host, startMs, lastProbeMs, aliveMs, stopMs)
             .run())
        return stopMs ? rollback("cannot write the history") : fail("cannot write the history");
    if (!stopMs)
        return true;
    // Watching may have ended at the stop: the last probe before it held its verdict until then.
    if (!rebuildRollups(*stopMs - WatchedGapMs, *stopMs + 1))
        return rollback();
    return commit();
}

bool Store::addClockStep(const ClockStep& step) {
    return Query(db_, "INSERT OR REPLACE INTO clock_steps VALUES (?1, ?2)")
               .bind(step.atMs, step.stepMs)
               .run() ||
           fail("cannot write the history");
}

} // namespace history
