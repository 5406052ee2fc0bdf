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
#include <tuple>
#include <unistd.h>

#include "history/figures.h"

namespace history {

namespace {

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
CREATE VIEW probes AS
    SELECT s.time_ms AS time_ms, h.host AS host, a.address AS address,
           CASE s.verdict WHEN 0 THEN 'ONLINE' WHEN 1 THEN 'OFFLINE' ELSE 'NO DNS' END AS verdict,
           s.status AS status, s.rtt_us AS rtt_us
    FROM samples s JOIN hosts h ON h.id = s.host_id JOIN addresses a ON a.id = s.address_id;
CREATE TABLE minutes (
    host_id INTEGER NOT NULL, start_ms INTEGER NOT NULL, first_ms INTEGER, last_ms INTEGER,
    sent INTEGER NOT NULL, lost INTEGER NOT NULL, no_dns INTEGER NOT NULL, replies INTEGER NOT NULL,
    watched_ms INTEGER NOT NULL, down_ms INTEGER NOT NULL, rtt_sum INTEGER NOT NULL,
    rtt_sum2 INTEGER NOT NULL, rtt_min INTEGER, rtt_max INTEGER,
    PRIMARY KEY (host_id, start_ms)
) WITHOUT ROWID;
CREATE TABLE hours (
    host_id INTEGER NOT NULL, start_ms INTEGER NOT NULL, first_ms INTEGER, last_ms INTEGER,
    sent INTEGER NOT NULL, lost INTEGER NOT NULL, no_dns INTEGER NOT NULL, replies INTEGER NOT NULL,
    watched_ms INTEGER NOT NULL, down_ms INTEGER NOT NULL, rtt_sum INTEGER NOT NULL,
    rtt_sum2 INTEGER NOT NULL, rtt_min INTEGER, rtt_max INTEGER,
    PRIMARY KEY (host_id, start_ms)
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

// Version 1 kept host and address as text on every row, keyed by (time, host).
constexpr const char* MigrateV1 = R"(
ALTER TABLE probes RENAME TO probes_v1;
DROP TABLE hosts;
)";
constexpr const char* MigrateV1Rows = R"(
INSERT INTO hosts (host) SELECT DISTINCT host FROM probes_v1;
INSERT INTO addresses (address) SELECT DISTINCT address FROM probes_v1;
INSERT INTO samples
    SELECT h.id, p.time_ms, a.id,
           CASE p.verdict WHEN 'ONLINE' THEN 0 WHEN 'OFFLINE' THEN 1 ELSE 2 END, p.status, p.rtt_us
    FROM probes_v1 p JOIN hosts h ON h.host = p.host JOIN addresses a ON a.address = p.address
    WHERE p.verdict IN ('ONLINE', 'OFFLINE', 'NO DNS');
DROP TABLE probes_v1;
)";

// The roll-ups of one host (?4) beginning in [?1, ?2), from its samples, for spans of ?3 ms. A
// probe's time to the next one counts where it is not a gap, as the figures count it.
constexpr const char* RebuildRollups = R"(
INSERT INTO %1
SELECT host_id, time_ms - ((time_ms % ?3) + ?3) % ?3 AS start, min(time_ms), max(time_ms),
       sum(verdict <> 2), sum(verdict = 1), sum(verdict = 2), count(rtt_us),
       sum(CASE WHEN next_ms - time_ms <= %2 THEN next_ms - time_ms ELSE 0 END),
       sum(CASE WHEN verdict <> 0 AND next_ms - time_ms <= %2 THEN next_ms - time_ms ELSE 0 END),
       coalesce(sum(rtt_us), 0), coalesce(sum(rtt_us * rtt_us), 0), min(rtt_us), max(rtt_us)
FROM (SELECT host_id, time_ms, verdict, rtt_us,
             lead(time_ms) OVER (ORDER BY time_ms) AS next_ms
      FROM samples WHERE host_id = ?4 AND time_ms >= ?1 AND time_ms <= ?2 + %2)
WHERE time_ms < ?2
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

std::string_view textView(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

QString text(sqlite3_stmt* statement, int column) {
    const std::string_view view = textView(statement, column);
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

void bind(sqlite3_stmt* statement, int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindOptional(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value) {
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

std::optional<std::int64_t> optionalInt(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(row, column);
}

// The verdict of a row: a number in the samples, a word in the probes view. Nothing for a row
// someone wrote by hand with a verdict of their own, which is left out.
std::optional<monitor::Verdict> verdictOf(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_INTEGER) {
        switch (sqlite3_column_int(row, column)) {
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
    const std::string_view word = textView(row, column);
    if (word == "ONLINE")
        return monitor::Verdict::Online;
    if (word == "OFFLINE")
        return monitor::Verdict::Offline;
    if (word == "NO DNS")
        return monitor::Verdict::NoDns;
    return std::nullopt;
}

// Finalizes on every way out.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    ~Statement() { sqlite3_finalize(handle); }
};

// A kept statement in use: reset and unbound when its use ends, for the next one.
struct KeptStatement {
    sqlite3_stmt* handle;
    explicit KeptStatement(sqlite3_stmt* kept) : handle(kept) {}
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    ~KeptStatement() {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
};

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
    for (const auto& [sql, statement] : kept_)
        sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

sqlite3_stmt* Store::kept(const std::string& sql) {
    if (const auto found = kept_.find(sql); found != kept_.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    kept_.emplace(sql, statement);
    return statement;
}

// BEGIN and COMMIT of an append, as exec would run them, without compiling them each time.
bool Store::runKept(const char* sql) {
    sqlite3_stmt* const statement = kept(sql);
    if (!statement)
        return fail("cannot write the history");
    const KeptStatement use(statement);
    if (sqlite3_step(statement) != SQLITE_DONE)
        return fail("cannot write the history");
    return true;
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

bool Store::prepareSchema() {
    const auto userVersion = [this]() -> std::optional<int> {
        Statement version;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.handle, nullptr) != SQLITE_OK ||
            sqlite3_step(version.handle) != SQLITE_ROW) {
            fail("cannot read the history");
            return std::nullopt;
        }
        return sqlite3_column_int(version.handle, 0);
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
    if (*found == SchemaVersion)
        return true;
    // Two programs may start on an old store at once: the one that takes the write lock first
    // migrates, the other finds it done.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    found = userVersion();
    if (!found || (*found < SchemaVersion && !migrate(*found)) || !exec("COMMIT")) {
        const QString why = error_;
        const Failure kind = failure_;
        exec("ROLLBACK");
        error_ = why;
        failure_ = kind;
        return false;
    }
    version_ = SchemaVersion;
    if (*found == 1) {
        // Outside a transaction, and only a gain in space: a reader in the way leaves it for later.
        sqlite3_exec(db_, "PRAGMA auto_vacuum = INCREMENTAL; VACUUM", nullptr, nullptr, nullptr);
    }
    return true;
}

bool Store::migrate(int found) {
    if (found == 1 && !exec(MigrateV1))
        return false;
    if (!exec(SchemaV2))
        return false;
    if (found == 1 && (!exec(MigrateV1Rows) || !rebuildRollups(std::numeric_limits<std::int64_t>::min() / 4,
                                                               std::numeric_limits<std::int64_t>::max() / 4)))
        return false;
    return exec("PRAGMA user_version = 2");
}

bool Store::rebuildRollups(std::int64_t fromMs, std::int64_t toMs) {
    std::vector<std::int64_t> hostIds;
    {
        Statement hosts;
        if (sqlite3_prepare_v2(db_, "SELECT id FROM hosts", -1, &hosts.handle, nullptr) != SQLITE_OK)
            return fail("cannot write the history");
        while (sqlite3_step(hosts.handle) == SQLITE_ROW)
            hostIds.push_back(sqlite3_column_int64(hosts.handle, 0));
    }
    for (const auto& [table, spanMs] : {std::pair{"minutes", MinuteMs}, std::pair{"hours", HourMs}}) {
        const std::int64_t from = startOf(fromMs, spanMs);
        const std::int64_t to = startOf(toMs + spanMs - 1, spanMs);
        Statement remove, insert;
        const QByteArray removeSql =
            QStringLiteral("DELETE FROM %1 WHERE host_id = ?3 AND start_ms >= ?1 AND start_ms < ?2")
                .arg(QLatin1String(table))
                .toUtf8();
        const QByteArray insertSql =
            QString::fromLatin1(RebuildRollups).arg(QLatin1String(table)).arg(WatchedGapMs).toUtf8();
        if (sqlite3_prepare_v2(db_, removeSql.constData(), -1, &remove.handle, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, insertSql.constData(), -1, &insert.handle, nullptr) != SQLITE_OK)
            return fail("cannot write the history");
        for (const std::int64_t id : hostIds) {
            sqlite3_bind_int64(remove.handle, 1, from);
            sqlite3_bind_int64(remove.handle, 2, to);
            sqlite3_bind_int64(remove.handle, 3, id);
            sqlite3_bind_int64(insert.handle, 1, from);
            sqlite3_bind_int64(insert.handle, 2, to);
            sqlite3_bind_int64(insert.handle, 3, spanMs);
            sqlite3_bind_int64(insert.handle, 4, id);
            if (sqlite3_step(remove.handle) != SQLITE_DONE || sqlite3_step(insert.handle) != SQLITE_DONE)
                return fail("cannot write the history");
            sqlite3_reset(remove.handle);
            sqlite3_reset(insert.handle);
        }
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
        const int flags =
            mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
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
                if (mode == Mode::Read) {
                    Statement version;
                    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version.handle, nullptr) ==
                            SQLITE_OK &&
                        sqlite3_step(version.handle) == SQLITE_ROW)
                        store->version_ = sqlite3_column_int(version.handle, 0);
                }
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

std::int64_t Store::idFor(const char* table, const char* column, const QString& value) {
    const QByteArray insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?) ON CONFLICT DO NOTHING")
                                     .arg(QLatin1String(table), QLatin1String(column))
                                     .toUtf8();
    const QByteArray selectSql = QStringLiteral("SELECT id FROM %1 WHERE %2 = ?")
                                     .arg(QLatin1String(table), QLatin1String(column))
                                     .toUtf8();
    sqlite3_stmt* const insertKept = kept(insertSql.toStdString());
    sqlite3_stmt* const selectKept = kept(selectSql.toStdString());
    if (!insertKept || !selectKept)
        return -1;
    const KeptStatement insert(insertKept), select(selectKept);
    // Found at once but for a value's first probe; within the caller's transaction nothing takes
    // it away between the two reads.
    bind(select.handle, 1, value);
    if (sqlite3_step(select.handle) == SQLITE_ROW)
        return sqlite3_column_int64(select.handle, 0);
    sqlite3_reset(select.handle);
    bind(insert.handle, 1, value);
    if (sqlite3_step(insert.handle) != SQLITE_DONE)
        return -1;
    if (sqlite3_step(select.handle) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(select.handle, 0);
}

bool Store::append(std::span<const Probe> probes, const std::optional<SessionProgress>& session) {
    if (!runKept("BEGIN IMMEDIATE"))
        return false;
    const auto rollback = [this] {
        const QString why = error_;
        const Failure kind = failure_;
        exec("ROLLBACK");
        error_ = why;
        failure_ = kind;
        return false;
    };
    sqlite3_stmt* const insertKept = kept("INSERT INTO samples VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* const previousKept = kept("SELECT time_ms, verdict FROM samples WHERE host_id = ?1 AND "
                                            "time_ms < ?2 ORDER BY time_ms DESC LIMIT 1");
    sqlite3_stmt* const nextKept =
        kept("SELECT time_ms FROM samples WHERE host_id = ?1 AND time_ms > ?2 ORDER BY time_ms LIMIT 1");
    if (!insertKept || !previousKept || !nextKept) {
        fail("cannot write the history");
        return rollback();
    }
    const KeptStatement insert(insertKept), previous(previousKept), next(nextKept);
    QHash<QString, std::int64_t> hostIds, addressIds;
    const auto idOf = [this](QHash<QString, std::int64_t>& ids, const char* table, const char* column,
                             const QString& value) {
        auto found = ids.constFind(value);
        if (found == ids.constEnd())
            found = ids.insert(value, idFor(table, column, value));
        return *found;
    };
    // (host, span, start) to what this append changes there.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, RollupDelta> deltas;
    for (const Probe& probe : probes) {
        const std::int64_t host = idOf(hostIds, "hosts", "host", probe.host);
        const std::int64_t address = idOf(addressIds, "addresses", "address", probe.address);
        if (host < 0 || address < 0) {
            fail("cannot write the history");
            return rollback();
        }
        sqlite3_bind_int64(insert.handle, 1, host);
        sqlite3_bind_int64(insert.handle, 3, address);
        sqlite3_bind_int(insert.handle, 4, verdictCode(probe.verdict));
        sqlite3_bind_int(insert.handle, 5, probe.status);
        bindOptional(insert.handle, 6, probe.rttMicros);
        // Two programs watching one host may start a probe in the same millisecond; the later row
        // moves on by a millisecond rather than be lost.
        int step = SQLITE_CONSTRAINT;
        std::int64_t time = probe.timeMs;
        for (; time < probe.timeMs + 1000; ++time) {
            sqlite3_bind_int64(insert.handle, 2, time);
            step = sqlite3_step(insert.handle);
            sqlite3_reset(insert.handle);
            if ((step & 0xFF) != SQLITE_CONSTRAINT)
                break;
        }
        if (step != SQLITE_DONE) {
            fail("cannot write the history");
            return rollback();
        }
        // The probe comes between its neighbours (usually after the last): the time from the one
        // before now ends at it, and its own lasts until the one after.
        std::optional<std::int64_t> before, after;
        bool beforeDown = false;
        sqlite3_bind_int64(previous.handle, 1, host);
        sqlite3_bind_int64(previous.handle, 2, time);
        if (sqlite3_step(previous.handle) == SQLITE_ROW) {
            before = sqlite3_column_int64(previous.handle, 0);
            beforeDown = sqlite3_column_int(previous.handle, 1) != 0;
        }
        sqlite3_reset(previous.handle);
        sqlite3_bind_int64(next.handle, 1, host);
        sqlite3_bind_int64(next.handle, 2, time);
        if (sqlite3_step(next.handle) == SQLITE_ROW)
            after = sqlite3_column_int64(next.handle, 0);
        sqlite3_reset(next.handle);
        const bool down = probe.verdict != monitor::Verdict::Online;
        for (const std::int64_t spanMs : {MinuteMs, HourMs}) {
            RollupDelta& own = deltas[{host, spanMs, startOf(time, spanMs)}];
            if (before) {
                RollupDelta& earlier = deltas[{host, spanMs, startOf(*before, spanMs)}];
                if (after)
                    earlier.hold(beforeDown, *after - *before, -1);
                earlier.hold(beforeDown, time - *before, 1);
            }
            if (after)
                own.hold(down, *after - time, 1);
            own.count(probe, time);
        }
    }
    static const std::string minutesSql =
        QString::fromLatin1(UpsertRollup).arg(QLatin1String("minutes")).toStdString();
    static const std::string hoursSql =
        QString::fromLatin1(UpsertRollup).arg(QLatin1String("hours")).toStdString();
    sqlite3_stmt* const minutesKept = kept(minutesSql);
    sqlite3_stmt* const hoursKept = kept(hoursSql);
    if (!minutesKept || !hoursKept) {
        fail("cannot write the history");
        return rollback();
    }
    const KeptStatement minutes(minutesKept), hours(hoursKept);
    for (const auto& [key, delta] : deltas) {
        const auto& [host, spanMs, start] = key;
        sqlite3_stmt* upsert = spanMs == MinuteMs ? minutes.handle : hours.handle;
        sqlite3_bind_int64(upsert, 1, host);
        sqlite3_bind_int64(upsert, 2, start);
        bindOptional(upsert, 3, delta.firstMs);
        bindOptional(upsert, 4, delta.lastMs);
        sqlite3_bind_int64(upsert, 5, delta.sent);
        sqlite3_bind_int64(upsert, 6, delta.lost);
        sqlite3_bind_int64(upsert, 7, delta.noDns);
        sqlite3_bind_int64(upsert, 8, delta.replies);
        sqlite3_bind_int64(upsert, 9, delta.watchedMs);
        sqlite3_bind_int64(upsert, 10, delta.downMs);
        sqlite3_bind_int64(upsert, 11, delta.rttSum);
        sqlite3_bind_int64(upsert, 12, delta.rttSumOfSquares);
        bindOptional(upsert, 13, delta.rttMin);
        bindOptional(upsert, 14, delta.rttMax);
        const int step = sqlite3_step(upsert);
        sqlite3_reset(upsert);
        if (step != SQLITE_DONE) {
            fail("cannot write the history");
            return rollback();
        }
    }
    if (session &&
        !updateSession(session->host, session->startMs, session->lastProbeMs, session->aliveMs, std::nullopt))
        return rollback();
    if (!runKept("COMMIT"))
        return rollback();
    return true;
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
        std::int64_t deleted = 0;
        for (const char* table : {"samples", "minutes", "hours", "findings"}) {
            const char* column = std::strcmp(table, "samples") == 0 || std::strcmp(table, "findings") == 0
                                     ? "time_ms"
                                     : "start_ms";
            const std::int64_t cut = std::strcmp(table, "hours") == 0     ? startOf(beforeMs, HourMs)
                                     : std::strcmp(table, "minutes") == 0 ? startOf(beforeMs, MinuteMs)
                                                                          : beforeMs;
            const QByteArray sql =
                QStringLiteral("DELETE FROM %1 WHERE host_id = ?1 AND %2 < min(?2, coalesce((SELECT %2 "
                               "FROM %1 WHERE host_id = ?1 AND %2 < ?2 ORDER BY %2 LIMIT 1 OFFSET ?3), ?2))")
                    .arg(QLatin1String(table), QLatin1String(column))
                    .toUtf8();
            Statement hosts, remove;
            if (sqlite3_prepare_v2(db_, "SELECT id FROM hosts", -1, &hosts.handle, nullptr) != SQLITE_OK ||
                sqlite3_prepare_v2(db_, sql.constData(), -1, &remove.handle, nullptr) != SQLITE_OK) {
                fail("cannot prune the history");
                exec("ROLLBACK");
                return false;
            }
            while (deleted < pruneChunk_ && sqlite3_step(hosts.handle) == SQLITE_ROW) {
                sqlite3_bind_int64(remove.handle, 1, sqlite3_column_int64(hosts.handle, 0));
                sqlite3_bind_int64(remove.handle, 2, cut);
                sqlite3_bind_int64(remove.handle, 3, pruneChunk_ - deleted);
                if (sqlite3_step(remove.handle) != SQLITE_DONE) {
                    fail("cannot prune the history");
                    exec("ROLLBACK");
                    return false;
                }
                sqlite3_reset(remove.handle);
                deleted += sqlite3_changes(db_);
            }
        }
        if (deleted < pruneChunk_) {
            // The rest is small: sessions and steps of the clock, the roll-ups that straddle the
            // cut, and hosts left without probes (each a lookup by key, never a scan of the probes).
            // Addresses stay: they are few, and finding those unused would read every probe.
            Statement sessions, steps;
            if (sqlite3_prepare_v2(
                    db_, "DELETE FROM sessions WHERE max(coalesce(stop_ms, alive_ms), start_ms) < ?", -1,
                    &sessions.handle, nullptr) != SQLITE_OK ||
                sqlite3_prepare_v2(db_, "DELETE FROM clock_steps WHERE time_ms < ?", -1, &steps.handle,
                                   nullptr) != SQLITE_OK) {
                fail("cannot prune the history");
                exec("ROLLBACK");
                return false;
            }
            sqlite3_bind_int64(sessions.handle, 1, beforeMs);
            sqlite3_bind_int64(steps.handle, 1, beforeMs);
            if (sqlite3_step(sessions.handle) != SQLITE_DONE || sqlite3_step(steps.handle) != SQLITE_DONE ||
                !rebuildRollups(beforeMs, beforeMs) ||
                !exec("DELETE FROM hosts WHERE NOT EXISTS (SELECT 1 FROM samples WHERE host_id = hosts.id) "
                      "AND NOT EXISTS (SELECT 1 FROM sessions WHERE host_id = hosts.id) "
                      "AND NOT EXISTS (SELECT 1 FROM findings WHERE host_id = hosts.id)",
                      "cannot prune the history")) {
                const QString why = error_;
                const Failure kind = failure_;
                exec("ROLLBACK");
                error_ = why;
                failure_ = kind;
                return false;
            }
            prunePhase_ = 2;
        }
        if (!exec("COMMIT", "cannot prune the history")) {
            exec("ROLLBACK");
            return false;
        }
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
    // Each read in a statement of its own, finished at once: a statement left open keeps a read
    // transaction that no checkpoint can pass.
    const auto pragma = [this](const char* sql) -> std::optional<std::int64_t> {
        Statement statement;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement.handle, nullptr) != SQLITE_OK ||
            sqlite3_step(statement.handle) != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(statement.handle, 0);
    };
    const std::optional<std::int64_t> free = pragma("PRAGMA freelist_count");
    if (!free)
        return fail("cannot prune the history");
    const bool incremental = pragma("PRAGMA auto_vacuum") == 2;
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

bool Store::select(const char* sql, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                   const std::function<void(sqlite3_stmt*)>& row) {
    if (!db_)
        return true; // no store yet: no probes
    Statement select;
    if (sqlite3_prepare_v2(db_, sql, -1, &select.handle, nullptr) != SQLITE_OK)
        return fail("cannot read the history");
    sqlite3_bind_int64(select.handle, 1, fromMs);
    sqlite3_bind_int64(select.handle, 2, toMs);
    if (!host.isEmpty())
        bind(select.handle, 3, host);
    int step;
    while ((step = sqlite3_step(select.handle)) == SQLITE_ROW)
        row(select.handle);
    if (step != SQLITE_DONE)
        return fail("cannot read the history");
    return true;
}

bool Store::forEachView(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                        const std::function<void(const ProbeView&)>& each) {
    ProbeView probe;
    const auto hand = [&](sqlite3_stmt* row) {
        const std::optional<monitor::Verdict> verdict = verdictOf(row, 3);
        if (!verdict)
            return;
        probe.timeMs = sqlite3_column_int64(row, 0);
        probe.host = textView(row, 1);
        probe.address = textView(row, 2);
        probe.verdict = *verdict;
        probe.status = sqlite3_column_int(row, 4);
        probe.rttMicros = optionalInt(row, 5);
        each(probe);
    };
    if (version_ != SchemaVersion) {
        // Another version's store is read through its documented view.
        const char* sql = host.isEmpty()
                              ? "SELECT time_ms, host, address, verdict, status, rtt_us FROM probes "
                                "WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms"
                              : "SELECT time_ms, host, address, verdict, status, rtt_us FROM probes "
                                "WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 ORDER BY time_ms";
        return select(sql, fromMs, toMs, host, hand);
    }
    if (!host.isEmpty())
        return select("SELECT s.time_ms, h.host, a.address, s.verdict, s.status, s.rtt_us FROM samples s "
                      "JOIN hosts h ON h.id = s.host_id JOIN addresses a ON a.id = s.address_id "
                      "WHERE h.host = ?3 AND s.time_ms >= ?1 AND s.time_ms < ?2 ORDER BY s.time_ms",
                      fromMs, toMs, host, hand);
    if (!db_)
        return true;
    // Every host: each host's rows come in time order by the key, and are merged here rather than
    // sorted by SQLite.
    std::vector<Statement> cursors;
    {
        Statement hosts;
        if (sqlite3_prepare_v2(db_, "SELECT id FROM hosts ORDER BY host", -1, &hosts.handle, nullptr) !=
            SQLITE_OK)
            return fail("cannot read the history");
        while (sqlite3_step(hosts.handle) == SQLITE_ROW) {
            Statement cursor;
            if (sqlite3_prepare_v2(
                    db_,
                    "SELECT s.time_ms, h.host, a.address, s.verdict, s.status, s.rtt_us FROM samples s "
                    "JOIN hosts h ON h.id = s.host_id JOIN addresses a ON a.id = s.address_id "
                    "WHERE s.host_id = ?3 AND s.time_ms >= ?1 AND s.time_ms < ?2 ORDER BY s.time_ms",
                    -1, &cursor.handle, nullptr) != SQLITE_OK)
                return fail("cannot read the history");
            sqlite3_bind_int64(cursor.handle, 1, fromMs);
            sqlite3_bind_int64(cursor.handle, 2, toMs);
            sqlite3_bind_int64(cursor.handle, 3, sqlite3_column_int64(hosts.handle, 0));
            cursors.push_back(std::move(cursor));
        }
    }
    using Head = std::pair<std::int64_t, std::size_t>; // time, cursor
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    const auto advance = [&](std::size_t i) {
        const int step = sqlite3_step(cursors[i].handle);
        if (step == SQLITE_ROW)
            heads.emplace(sqlite3_column_int64(cursors[i].handle, 0), i);
        return step == SQLITE_ROW || step == SQLITE_DONE;
    };
    for (std::size_t i = 0; i < cursors.size(); ++i)
        if (!advance(i))
            return fail("cannot read the history");
    while (!heads.empty()) {
        const std::size_t i = heads.top().second;
        heads.pop();
        hand(cursors[i].handle);
        if (!advance(i))
            return fail("cannot read the history");
    }
    return true;
}

bool Store::forEachSample(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                          const std::function<void(const Sample&)>& each) {
    Sample sample;
    const char* sql = version_ == SchemaVersion
                          ? "SELECT time_ms, verdict, status, rtt_us FROM samples "
                            "WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) AND time_ms >= ?1 AND "
                            "time_ms < ?2 ORDER BY time_ms"
                          : "SELECT time_ms, verdict, status, rtt_us FROM probes "
                            "WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 ORDER BY time_ms";
    return select(sql, fromMs, toMs, host, [&](sqlite3_stmt* row) {
        const std::optional<monitor::Verdict> verdict = verdictOf(row, 1);
        if (!verdict)
            return;
        sample.timeMs = sqlite3_column_int64(row, 0);
        sample.verdict = *verdict;
        sample.status = sqlite3_column_int(row, 2);
        sample.rttMicros = sqlite3_column_type(row, 3) == SQLITE_NULL
                               ? Sample::NoReply
                               : static_cast<std::int32_t>(sqlite3_column_int64(row, 3));
        each(sample);
    });
}

std::vector<Probe> Store::probes(std::int64_t fromMs, std::int64_t toMs, const QString& host) {
    std::vector<Probe> found;
    forEachView(fromMs, toMs, host, [&](const ProbeView& view) {
        found.push_back(
            Probe{view.timeMs, QString::fromUtf8(view.host.data(), static_cast<qsizetype>(view.host.size())),
                  QString::fromUtf8(view.address.data(), static_cast<qsizetype>(view.address.size())),
                  view.verdict, view.status, view.rttMicros});
    });
    return found;
}

QStringList Store::hosts() {
    QStringList found;
    if (!db_)
        return found;
    Statement select;
    const char* sql = version_ <= SchemaVersion ? "SELECT host FROM hosts ORDER BY host"
                                                : "SELECT DISTINCT host FROM probes ORDER BY host";
    if (sqlite3_prepare_v2(db_, sql, -1, &select.handle, nullptr) != SQLITE_OK) {
        fail("cannot read the history");
        return found;
    }
    while (sqlite3_step(select.handle) == SQLITE_ROW)
        found << text(select.handle, 0);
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
    select(sql, fromMs, toMs, host, [&](sqlite3_stmt* row) {
        Rollup r;
        r.startMs = sqlite3_column_int64(row, 1);
        r.firstMs = sqlite3_column_int64(row, 2);
        r.lastMs = sqlite3_column_int64(row, 3);
        r.sent = sqlite3_column_int64(row, 4);
        r.lost = sqlite3_column_int64(row, 5);
        r.noDns = sqlite3_column_int64(row, 6);
        r.replies = sqlite3_column_int64(row, 7);
        r.watchedMs = sqlite3_column_int64(row, 8);
        r.downMs = sqlite3_column_int64(row, 9);
        r.rttSum = sqlite3_column_int64(row, 10);
        r.rttSumOfSquares = sqlite3_column_int64(row, 11);
        r.rttMin = sqlite3_column_int64(row, 12);
        r.rttMax = sqlite3_column_int64(row, 13);
        found.push_back(r);
    });
    return found;
}

std::vector<Finding> Store::findings(const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<Finding> found;
    if (version_ != SchemaVersion)
        return found;
    select(
        "SELECT time_ms, word, at, text FROM findings WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) "
        "AND time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms",
        fromMs, toMs, host, [&](sqlite3_stmt* row) {
            found.push_back(Finding{sqlite3_column_int64(row, 0), text(row, 1), text(row, 2), text(row, 3)});
        });
    return found;
}

std::vector<Session> Store::sessions(const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<Session> found;
    if (version_ != SchemaVersion)
        return found;
    select("SELECT start_ms, last_probe_ms, stop_ms, alive_ms FROM sessions "
           "WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) AND start_ms < ?2 "
           "AND max(coalesce(stop_ms, alive_ms), start_ms) >= ?1 ORDER BY start_ms",
           fromMs, toMs, host, [&](sqlite3_stmt* row) {
               found.push_back(Session{sqlite3_column_int64(row, 0), optionalInt(row, 1), optionalInt(row, 2),
                                       sqlite3_column_int64(row, 3)});
           });
    return found;
}

bool Store::watchedNow(const QString& host, std::int64_t nowMs) {
    bool watched = false;
    if (version_ != SchemaVersion)
        return false;
    select("SELECT 1 FROM sessions WHERE host_id = (SELECT id FROM hosts WHERE host = ?3) "
           "AND stop_ms IS NULL AND alive_ms >= ?1 AND ?2 = ?2 LIMIT 1",
           nowMs - WatchedGapMs, nowMs, host, [&](sqlite3_stmt*) { watched = true; });
    return watched;
}

std::vector<ClockStep> Store::clockSteps(std::int64_t fromMs, std::int64_t toMs) {
    std::vector<ClockStep> found;
    if (version_ != SchemaVersion)
        return found;
    select("SELECT time_ms, step_ms FROM clock_steps WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms",
           fromMs, toMs, QString(), [&](sqlite3_stmt* row) {
               found.push_back(ClockStep{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1)});
           });
    return found;
}

bool Store::addFinding(const QString& host, const Finding& finding) {
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const std::int64_t id = idFor("hosts", "host", host);
    Statement insert;
    int step = SQLITE_ERROR;
    if (id >= 0 && sqlite3_prepare_v2(db_, "INSERT INTO findings VALUES (?, ?, ?, ?, ?)", -1, &insert.handle,
                                      nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(insert.handle, 1, id);
        bind(insert.handle, 3, finding.word);
        bind(insert.handle, 4, finding.at);
        bind(insert.handle, 5, finding.text);
        // Two findings of one host in one millisecond: the later moves on, as probes do.
        for (std::int64_t time = finding.atUtcMs; time < finding.atUtcMs + 1000; ++time) {
            sqlite3_bind_int64(insert.handle, 2, time);
            step = sqlite3_step(insert.handle);
            sqlite3_reset(insert.handle);
            if ((step & 0xFF) != SQLITE_CONSTRAINT)
                break;
        }
    }
    if (step != SQLITE_DONE) {
        fail("cannot write the history");
        const QString why = error_;
        const Failure kind = failure_;
        exec("ROLLBACK");
        error_ = why;
        failure_ = kind;
        return false;
    }
    return exec("COMMIT");
}

bool Store::startSession(const QString& host, std::int64_t startMs) {
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const std::int64_t id = idFor("hosts", "host", host);
    Statement insert;
    if (id < 0 || sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO sessions VALUES (?1, ?2, NULL, NULL, ?2)",
                                     -1, &insert.handle, nullptr) != SQLITE_OK) {
        fail("cannot write the history");
        exec("ROLLBACK");
        return false;
    }
    sqlite3_bind_int64(insert.handle, 1, id);
    sqlite3_bind_int64(insert.handle, 2, startMs);
    if (sqlite3_step(insert.handle) != SQLITE_DONE) {
        fail("cannot write the history");
        exec("ROLLBACK");
        return false;
    }
    return exec("COMMIT");
}

bool Store::updateSession(const QString& host, std::int64_t startMs, std::optional<std::int64_t> lastProbeMs,
                          std::int64_t aliveMs, std::optional<std::int64_t> stopMs) {
    sqlite3_stmt* const kept =
        this->kept("UPDATE sessions SET last_probe_ms = coalesce(max(last_probe_ms, ?3), last_probe_ms, ?3), "
                   "alive_ms = max(alive_ms, ?4), stop_ms = coalesce(?5, stop_ms) "
                   "WHERE host_id = (SELECT id FROM hosts WHERE host = ?1) AND start_ms = ?2");
    if (!kept)
        return fail("cannot write the history");
    const KeptStatement update(kept);
    bind(update.handle, 1, host);
    sqlite3_bind_int64(update.handle, 2, startMs);
    bindOptional(update.handle, 3, lastProbeMs);
    sqlite3_bind_int64(update.handle, 4, aliveMs);
    bindOptional(update.handle, 5, stopMs);
    if (sqlite3_step(update.handle) != SQLITE_DONE)
        return fail("cannot write the history");
    return true;
}

bool Store::addClockStep(const ClockStep& step) {
    Statement insert;
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO clock_steps VALUES (?, ?)", -1, &insert.handle,
                           nullptr) != SQLITE_OK)
        return fail("cannot write the history");
    sqlite3_bind_int64(insert.handle, 1, step.atMs);
    sqlite3_bind_int64(insert.handle, 2, step.stepMs);
    if (sqlite3_step(insert.handle) != SQLITE_DONE)
        return fail("cannot write the history");
    return true;
}

} // namespace history
