// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The change command: a command line the user gives, run through /bin/sh -c at each change of
// state. What happened reaches it only through its environment, never spliced into the command
// line, so a host name cannot become shell syntax. The window never waits for it: one runs at a
// time, the changes that come meanwhile wait in order, and one that runs too long is ended.
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "alerts/link_state.h"
#include "diagnosis/diagnosis.h"

namespace alerts {

// TARVOK_HOST, TARVOK_STATE ... for this change, over the program's own environment. TARVOK_BREAK,
// TARVOK_BREAK_AT and TARVOK_BREAK_TEXT say where the break is: "none" for a change to up, the
// finding for a change to down, "unknown" for a down change without one.
QProcessEnvironment changeEnvironment(const StateChange& change,
                                      const std::optional<diagnosis::Finding>& finding = std::nullopt,
                                      QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// Where the runner's deadlines come from: a single-shot timer in the program, a clock the test
// moves by hand in the tests.
class Deadline {
public:
    virtual ~Deadline() = default;
    // then() runs once, after the given time, from the event loop; a new arm replaces a pending one.
    virtual void arm(std::chrono::milliseconds after, std::function<void()> then) = 0;
    virtual void cancel() = 0;
};

class TimerDeadline final : public Deadline {
public:
    TimerDeadline();
    void arm(std::chrono::milliseconds after, std::function<void()> then) override;
    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> then_;
};

class ChangeCommand : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t QueueLimit = 10;       // changes waiting behind the running one
    static constexpr std::chrono::seconds RunLimit{60}; // then SIGTERM
    static constexpr std::chrono::seconds KillGrace{5}; // after SIGTERM, then SIGKILL
    static constexpr std::size_t LineLimit = 4096;      // bytes of one output line; the rest is cut

    // Deadlines on the given clock (the caller's, which outlives the runner), or on a timer.
    explicit ChangeCommand(Deadline* deadline = nullptr, QObject* parent = nullptr);
    // A command still running is ended with its process group, as is endAll().
    ~ChangeCommand() override;

    // Sends SIGKILL to the running command's process group and to those of the commands before it
    // that left processes behind in theirs when their shell ended: the program is ending. Only
    // kill(2), so that it may run from an exit handler too.
    void endAll();

    // The command line for the changes to come; empty for none.
    void setCommandLine(const QString& commandLine) { commandLine_ = commandLine; }
    const QString& commandLine() const { return commandLine_; }

    // Runs the command for this change now, or after those before it; with where the break is,
    // where that was found.
    void changed(const StateChange& change, const std::optional<diagnosis::Finding>& finding = std::nullopt);

    bool running() const { return process_ != nullptr; }
    // The running command's output kept in the program: the line so far and what Qt has read
    // from the pipe and not yet handed on.
    qint64 keptBytes() const { return partialLine_.size() + (process_ ? process_->bytesAvailable() : 0); }
    std::size_t waiting() const { return queue_.size(); }

    // Where the runner's lines go: the program's standard error, a test's own list.
    std::function<void(const QString& line)> say;

signals:
    // One run is over, however it ended.
    void finished();

private:
    struct Run {
        QString commandLine;
        QProcessEnvironment environment;
    };

    void startNext();
    void readOutput(bool flush);
    void ended(int exitCode, QProcess::ExitStatus status);
    void failedToStart();
    void cutLine();
    void runTooLong();
    void done();
    void tell(const QString& text);

    QString commandLine_;
    std::unique_ptr<TimerDeadline> ownDeadline_;
    Deadline& deadline_;
    std::deque<Run> queue_;
    std::unique_ptr<QProcess> process_;
    QByteArray partialLine_; // at most LineLimit bytes
    bool cutting_ = false;
    pid_t group_ = 0;              // the running command's process group, led by its shell
    std::vector<pid_t> lingering_; // groups of commands that ended with members left in them   // the line is
                                   // cut; its rest is dropped up to its newline
    bool endedForTime_ = false;
};

} // namespace alerts
