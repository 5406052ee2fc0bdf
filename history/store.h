#pragma once
// The history store: an SQLite database of one row per probe, in WAL mode so that a second
// program writes beside this one and the window reads while the writer writes.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "history/probe.h"

struct sqlite3;
struct sqlite3_stmt;

namespace history {

class Store {
public:
    enum class Mode { Write, Read };
    enum class Failure { None, Busy, Corrupt, Other };

    // Write creates the folder, the database and its schema; a database that SQLite finds corrupt
    // is moved aside (history.sqlite3.corrupt-<date>) and a new one started. Read opens what is
    // there; a missing store reads as empty. Nothing when it cannot be opened, with why in error.
    static std::unique_ptr<Store> open(const QString& path, Mode mode, QString* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // All probes in one transaction, or none of them.
    bool append(std::span<const Probe> probes);
    // Deletes the probes that began before beforeMs.
    bool prune(std::int64_t beforeMs);
    // The probes with fromMs <= time < toMs, of host (every host when empty), oldest first.
    bool forEach(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                 const std::function<void(const Probe&)>& each);
    std::vector<Probe> probes(std::int64_t fromMs, std::int64_t toMs, const QString& host);
    // The same without building texts: the views live until the next probe.
    bool forEachView(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                     const std::function<void(const ProbeView&)>& each);
    // The same probes of one host without their host and address, read without building a text.
    bool forEachSample(std::int64_t fromMs, std::int64_t toMs, const QString& host,
                       const std::function<void(const Sample&)>& each);
    // Every host the store has probes of, sorted.
    QStringList hosts();

    // Why the last call failed, in one line, and of what kind.
    const QString& error() const { return error_; }
    Failure failure() const { return failure_; }
    const QString& path() const { return path_; }

private:
    Store(sqlite3* db, QString path);
    bool fail(const char* what);
    bool exec(const char* sql);
    bool createSchema();
    // Runs sql with ?1 = fromMs, ?2 = toMs and, unless host is empty, ?3 = host; row for each row.
    bool select(const char* sql, std::int64_t fromMs, std::int64_t toMs, const QString& host,
                const std::function<void(sqlite3_stmt*)>& row);

    sqlite3* db_ = nullptr;
    QString path_;
    QString error_;
    Failure failure_ = Failure::None;
};

// Moves a corrupt store and its journal files aside, to <path>.corrupt-<date>; the new name.
QString moveAside(const QString& path);

} // namespace history
