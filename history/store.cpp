#include "history/store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <string_view>
#include <unistd.h>

namespace history {

namespace {

// The schema, version 1. A table WITHOUT ROWID keyed by time keeps the probes in time order with
// no second index beside them: about 45 bytes a probe on disk. The host list is kept apart, so
// that the window's list of hosts never scans the probes.
constexpr int SchemaVersion = 1;
constexpr const char* SchemaV1 = R"(
CREATE TABLE IF NOT EXISTS probes (
    time_ms INTEGER NOT NULL,
    host    TEXT    NOT NULL,
    address TEXT    NOT NULL,
    verdict TEXT    NOT NULL,
    status  INTEGER NOT NULL,
    rtt_us  INTEGER,
    PRIMARY KEY (time_ms, host)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hosts (host TEXT PRIMARY KEY) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

// Another program holding the write lock keeps it for one short transaction.
constexpr int BusyTimeoutMs = 5000;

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
    default:
        return Store::Failure::Other;
    }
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

// The verdict of a row without building a text; nothing for a row someone wrote by hand with a
// verdict of their own, which is left out.
std::optional<monitor::Verdict> verdictOf(sqlite3_stmt* row, int column) {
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
    ~Statement() { sqlite3_finalize(handle); }
};

} // namespace

QString moveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile::rename(path, aside);
    // The journal belongs to the corrupt database; left in place it would be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
    return aside;
}

Store::Store(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

Store::~Store() {
    sqlite3_close_v2(db_);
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

bool Store::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot write the history");
    return true;
}

bool Store::createSchema() {
    int found = 0;
    {
        Statement version;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.handle, nullptr) != SQLITE_OK ||
            sqlite3_step(version.handle) != SQLITE_ROW)
            return fail("cannot read the history");
        found = sqlite3_column_int(version.handle, 0);
    } // finalized: the journal mode changes only outside a statement
    if (found > SchemaVersion) {
        failure_ = Failure::Other;
        error_ = QStringLiteral("the history was written by a newer version of the program");
        return false;
    }
    // WAL: readers never wait for the writer, and a commit is one append to the journal
    // (sqlite.org/wal.html). NORMAL is durable against a killed program, which is what the history must
    // survive; only a power cut may take the last commits (sqlite.org/pragma.html#pragma_synchronous).
    if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = NORMAL"))
        return false;
    if (found < 1 && !exec(SchemaV1))
        return false;
    return true;
}

std::unique_ptr<Store> Store::open(const QString& path, Mode mode, QString* error) {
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
        if (opened != SQLITE_OK) {
            store->fail("cannot open the history");
        } else {
            sqlite3_busy_timeout(db, BusyTimeoutMs);
            if (mode == Mode::Read ? store->exec("SELECT count(*) FROM sqlite_schema")
                                   : store->createSchema())
                return store;
        }
        *error = store->error();
        // SQLite reports a folder it may not write in as a file it cannot open; say which it is.
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        if (mode == Mode::Write && ::access(folder.constData(), W_OK) != 0)
            *error = QStringLiteral("cannot write in the folder %1 (%2)")
                         .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        if (mode == Mode::Read || store->failure() != Failure::Corrupt || attempt > 0)
            return nullptr;
        store.reset();
        moveAside(path);
    }
    return nullptr;
}

bool Store::append(std::span<const Probe> probes) {
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    Statement insert, host;
    if (sqlite3_prepare_v2(db_, "INSERT INTO probes VALUES (?, ?, ?, ?, ?, ?)", -1, &insert.handle,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO hosts VALUES (?)", -1, &host.handle, nullptr) !=
            SQLITE_OK) {
        fail("cannot write the history");
        exec("ROLLBACK");
        return false;
    }
    QString lastHost;
    for (const Probe& probe : probes) {
        bind(insert.handle, 2, probe.host);
        bind(insert.handle, 3, probe.address);
        bind(insert.handle, 4, monitor::verdictWord(probe.verdict));
        sqlite3_bind_int(insert.handle, 5, probe.status);
        if (probe.rttMicros)
            sqlite3_bind_int64(insert.handle, 6, *probe.rttMicros);
        else
            sqlite3_bind_null(insert.handle, 6);
        // Two programs watching one host may start a probe in the same millisecond; the later row
        // moves on by a millisecond rather than be lost.
        int step = SQLITE_CONSTRAINT;
        for (std::int64_t time = probe.timeMs;
             (step & 0xFF) == SQLITE_CONSTRAINT && time < probe.timeMs + 1000; ++time) {
            sqlite3_bind_int64(insert.handle, 1, time);
            step = sqlite3_step(insert.handle);
            sqlite3_reset(insert.handle);
        }
        if (step != SQLITE_DONE) {
            fail("cannot write the history");
            exec("ROLLBACK");
            return false;
        }
        if (probe.host != lastHost) {
            bind(host.handle, 1, probe.host);
            sqlite3_step(host.handle);
            sqlite3_reset(host.handle);
            lastHost = probe.host;
        }
    }
    if (!exec("COMMIT")) {
        const QString why = error_;
        const Failure kind = failure_;
        exec("ROLLBACK");
        error_ = why;
        failure_ = kind;
        return false;
    }
    return true;
}

bool Store::prune(std::int64_t beforeMs) {
    Statement remove;
    if (sqlite3_prepare_v2(db_, "DELETE FROM probes WHERE time_ms < ?", -1, &remove.handle, nullptr) !=
        SQLITE_OK)
        return fail("cannot prune the history");
    sqlite3_bind_int64(remove.handle, 1, beforeMs);
    if (sqlite3_step(remove.handle) != SQLITE_DONE)
        return fail("cannot prune the history");
    return exec("DELETE FROM hosts WHERE host NOT IN (SELECT host FROM probes)");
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
    const char* sql = host.isEmpty()
                          ? "SELECT * FROM probes WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms"
                          : "SELECT * FROM probes WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 "
                            "ORDER BY time_ms";
    ProbeView probe;
    return select(sql, fromMs, toMs, host, [&](sqlite3_stmt* row) {
        const std::optional<monitor::Verdict> verdict = verdictOf(row, 3);
        if (!verdict)
            return;
        probe.timeMs = sqlite3_column_int64(row, 0);
        probe.host = textView(row, 1);
        probe.address = textView(row, 2);
        probe.verdict = *verdict;
        probe.status = sqlite3_column_int(row, 4);
        probe.rttMicros.reset();
        if (sqlite3_column_type(row, 5) != SQLITE_NULL)
            probe.rttMicros = sqlite3_column_int64(row, 5);
        each(probe);
    });
}

bool Store::forEach(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                    const std::function<void(const Probe&)>& each) {
    return forEachView(
        fromMs, toMs, host,
        [&](const ProbeView& view) {
            each(Probe{view.timeMs,
                       QString::fromUtf8(view.host.data(), static_cast<qsizetype>(view.host.size())),
                       QString::fromUtf8(view.address.data(), static_cast<qsizetype>(view.address.size())),
                       view.verdict, view.status, view.rttMicros});
        });
}

bool Store::forEachSample(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                          const std::function<void(const Sample&)>& each) {
    Sample sample;
    return select("SELECT time_ms, verdict, status, rtt_us FROM probes "
                  "WHERE time_ms >= ?1 AND time_ms < ?2 AND host = ?3 ORDER BY time_ms",
                  fromMs, toMs, host, [&](sqlite3_stmt* row) {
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
    forEach(fromMs, toMs, host, [&](const Probe& probe) { found.push_back(probe); });
    return found;
}

QStringList Store::hosts() {
    QStringList found;
    if (!db_)
        return found;
    Statement select;
    if (sqlite3_prepare_v2(db_, "SELECT host FROM hosts ORDER BY host", -1, &select.handle, nullptr) !=
        SQLITE_OK) {
        fail("cannot read the history");
        return found;
    }
    while (sqlite3_step(select.handle) == SQLITE_ROW)
        found << text(select.handle, 0);
    return found;
}

} // namespace history
