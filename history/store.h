// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history store: an SQLite database of one row per probe, in WAL mode so that a second
// program writes beside this one and the window reads while the writer writes. Beside the probes
// it keeps per-minute and per-hour roll-ups of each host, the sessions that watched a host, the
// findings of where a break is, and the steps of the wall clock the writer noticed.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "history/probe.h"

struct sqlite3;

namespace history {

class Query;      // a prepared statement of the store
struct NameTable; // a table of the names that probes refer to by number

// The schema version this program reads and writes (PRAGMA user_version).
inline constexpr int SchemaVersion = 2;

// Which file a path named when it was opened: a store moved aside and replaced by another program
// keeps its path but not its inode.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileIdOf(const QString& path);

// One minute or one hour of one host's probes, summed up. The time from each probe to the next
// probe of its host counts in the roll-up of the earlier one (when that is not a gap over
// WatchedGapMs, in which nothing was watched), so roll-ups add up without looking at their edges.
struct Rollup {
    std::int64_t startMs = 0;             // the minute or hour it sums up, UTC
    std::int64_t firstMs = 0, lastMs = 0; // its first and last probe
    std::int64_t sent = 0;                // echoes sent: every probe but NO DNS
    std::int64_t lost = 0;                // OFFLINE probes
    std::int64_t noDns = 0;               // NO DNS probes
    std::int64_t replies = 0;             // probes with a round trip
    std::int64_t watchedMs = 0;           // from its probes to the next ones, gaps left out
    std::int64_t downMs = 0;              // the same from probes that were not ONLINE
    std::int64_t rttSum = 0;              // µs, ping's tsum
    std::int64_t rttSumOfSquares = 0;     // µs², ping's tsum2
    std::int64_t rttMin = 0, rttMax = 0;  // µs; 0 without replies
    bool operator==(const Rollup&) const = default;
};
enum class Resolution { Minute, Hour };
inline constexpr std::int64_t MinuteMs = 60 * 1000;
inline constexpr std::int64_t HourMs = 60 * MinuteMs;

// A finding of where the break is, as the diagnosis put it.
struct Finding {
    std::int64_t atUtcMs = 0;
    QString word; // its verdict in one word
    QString at;   // where: the hop or the address
    QString text; // the whole line
    bool operator==(const Finding&) const = default;
};

// One program watching one host, from Start to Stop.
struct Session {
    std::int64_t startMs = 0;
    std::optional<std::int64_t> lastProbeMs; // its last probe; nothing before the first
    std::optional<std::int64_t> stopMs;      // nothing while it runs, or when the program was killed
    std::int64_t aliveMs = 0;                // when its program last wrote: a heartbeat
    bool operator==(const Session&) const = default;
};

// A step of the wall clock against the monotonic clock, noticed by a writer. The probes after a
// step back are filed on the time line they began on, so that they stay in the order watched.
struct ClockStep {
    std::int64_t atMs = 0;   // the first probe filed after it
    std::int64_t stepMs = 0; // how far the wall clock moved: negative when set back
    bool operator==(const ClockStep&) const = default;
};

class Store {
public:
    enum class Mode { Write, Read };
    enum class Failure { None, Busy, Corrupt, ReadOnly, Newer, Other };

    // Write creates the folder, the database and its schema and migrates an older one; a database
    // that SQLite finds corrupt is moved aside (history.sqlite3.corrupt-<date>) and a new one
    // started. Read opens what is there; a missing store reads as empty; a newer one is read
    // through its documented probes view. Nothing when it cannot be opened, with why in error.
    static std::unique_ptr<Store> open(const QString& path, Mode mode, QString* error,
                                       Failure* kind = nullptr);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The session the appended probes belong to, noted as updateSession would.
    struct SessionProgress {
        QString host;
        std::int64_t startMs = 0;
        std::optional<std::int64_t> lastProbeMs;
        std::int64_t aliveMs = 0;
    };
    // All probes in one transaction with their roll-ups and the session's progress, or none of
    // them: one commit for each batch.
    bool append(std::span<const Probe> probes, const std::optional<SessionProgress>& session = std::nullopt);
    // Deletes what began before beforeMs, in steps that each hold the write lock briefly, then
    // gives the space back.
    bool prune(std::int64_t beforeMs);
    // One step of that: false on failure; done tells whether anything is left to delete.
    bool pruneStep(std::int64_t beforeMs, bool* done);
    // Whether rows of a version-1 store wait to be moved into this version's tables (the migration
    // changes the schema at once and moves the rows in steps, the newest first).
    bool migrating() const { return migrating_; }
    // Moves the next of them in a transaction that holds the write lock briefly; done when none
    // are left, and the space given back.
    bool migrationStep(bool* done);
    // All of them, leaving the write lock free between the steps as long as each held it.
    bool finishMigration();
    // The longest a step of the last prune held the write lock, ms.
    double longestPruneStepMs() const { return longestPruneStepMs_; }

    // The probes with fromMs <= time < toMs, of host (every host when empty), oldest first. The
    // tests read the store back through it; the program reads views or samples.
    std::vector<Probe> probes(std::int64_t fromMs, std::int64_t toMs, const QString& host);
    // The same without building texts: host and address in UTF-8, valid until the next probe.
    bool forEachRow(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                    const std::function<void(const Sample& probe, std::string_view host,
                                             std::string_view address)>& each);
    // The same probes of one host without their host and address, read without building a text.
    bool forEachSample(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                       const std::function<void(const Sample&)>& each);
    // Every host the store has probes of, sorted.
    QStringList hosts();

    // The roll-ups of host that begin in [fromMs, toMs), oldest first. Empty for a store of
    // another version: read the samples then.
    std::vector<Rollup> rollups(Resolution resolution, const QString& host, std::int64_t fromMs,
                                std::int64_t toMs);
    bool hasRollups() const { return version_ == SchemaVersion; }
    // The findings of host with fromMs <= time < toMs, oldest first.
    std::vector<Finding> findings(const QString& host, std::int64_t fromMs, std::int64_t toMs);
    // The sessions of host that overlap [fromMs, toMs), oldest first.
    std::vector<Session> sessions(const QString& host, std::int64_t fromMs, std::int64_t toMs);
    // Where watching host ended in [fromMs, toMs), oldest first: where one of its sessions stopped
    // while no other session of it went on.
    std::vector<std::int64_t> watchingEnds(const QString& host, std::int64_t fromMs, std::int64_t toMs);
    // Whether a program watches host now: a session not stopped whose heartbeat is recent.
    bool watchedNow(const QString& host, std::int64_t nowMs);
    std::vector<ClockStep> clockSteps(std::int64_t fromMs, std::int64_t toMs);

    // Writer-side records, each in a transaction of its own.
    bool addFinding(const QString& host, const Finding& finding);
    bool startSession(const QString& host, std::int64_t startMs);
    // Notes the session's last probe and heartbeat, and its stop when stopMs is given.
    bool updateSession(const QString& host, std::int64_t startMs, std::optional<std::int64_t> lastProbeMs,
                       std::int64_t aliveMs, std::optional<std::int64_t> stopMs);
    bool addClockStep(const ClockStep& step);

    // Why the last call failed, in one line, and of what kind.
    const QString& error() const { return error_; }
    Failure failure() const { return failure_; }
    const QString& path() const { return path_; }
    int version() const { return version_; }
    // The file this store opened, and whether its path names another file now (moved aside and
    // replaced by another program).
    const std::optional<FileId>& fileId() const { return fileId_; }
    bool replaced() const;

private:
    Store(sqlite3* db, QString path);
    bool fail(const char* what);
    bool exec(const char* sql, const char* what = "cannot write the history");
    bool prepareSchema();
    bool migrate(int found);
    bool waitingRows();
    // One migration step's work, in its transaction: more tells whether rows are left.
    bool moveVersion1Rows(bool* more);
    // Gives a store of this version made with an older form of the probes view the current one.
    bool replaceOldView();
    std::int64_t idFor(const NameTable& table, const QString& value);
    // The statement of sql, compiled at its first use and kept for the store's life, since a
    // probe's append runs the same few statements each time. Its user resets it when done with its
    // rows; a transaction given up resets them all.
    Query& kept(const QByteArray& sql);
    bool rebuildRollups(std::int64_t fromMs, std::int64_t toMs);
    bool pruneStepOrFail(std::int64_t beforeMs, bool* done);
    // Back to committing as usual after a prune, done or given up.
    void endPrune();
    // Gives up the transaction, keeping why it failed (first noting SQLite's reason under what,
    // when given): false.
    bool rollback(const char* what = nullptr);
    // Begins a transaction that takes the write lock at once.
    bool begin();
    // Commits the transaction, or gives it up.
    bool commit(const char* what = "cannot write the history");
    // Runs query and row for each of its rows; a store not made yet has none.
    bool select(Query&& query, const std::function<void(const Query&)>& row);

    sqlite3* db_ = nullptr;
    std::map<QByteArray, std::unique_ptr<Query>> kept_;
    QString path_;
    QString error_;
    Failure failure_ = Failure::None;
    int version_ = SchemaVersion;
    std::optional<FileId> fileId_;
    int prunePhase_ = 0;
    std::int64_t prunedRows_ = 0;
    std::int64_t pruneChunk_ = 4096;
    std::int64_t migrationChunk_ = 4096;
    bool migrating_ = false;
    double longestPruneStepMs_ = 0;
};

// The one place a corrupt store is moved aside, with its journal files, to <path>.corrupt-<date>:
// under a lock every program takes for it, and only while path still names the file found
// corrupt, so that a store another program has already replaced is never moved. The new name, or
// nothing when it was left where it is.
std::optional<QString> moveAside(const QString& path, const FileId& corrupt);

} // namespace history
