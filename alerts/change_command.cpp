// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/change_command.h"

#include <QDateTime>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/process_group.h"

namespace alerts {

QProcessEnvironment changeEnvironment(const StateChange& change,
                                      const std::optional<diagnosis::Finding>& finding,
                                      QProcessEnvironment base) {
    const monitor::ProbeOutcome& outcome = change.outcome;
    base.insert(QStringLiteral("TARVOK_HOST"), outcome.host);
    base.insert(QStringLiteral("TARVOK_ADDRESS"), outcome.address);
    base.insert(QStringLiteral("TARVOK_STATE"),
                change.state == LinkState::Up ? QStringLiteral("up") : QStringLiteral("down"));
    base.insert(QStringLiteral("TARVOK_VERDICT"), monitor::verdictWord(outcome.verdict));
    // NO DNS has no echo of its own to give a code: the stand-in's would read as an answer's 0.
    base.insert(QStringLiteral("TARVOK_STATUS"),
                outcome.verdict == monitor::Verdict::NoDns ? QString() : QString::number(outcome.status));
    base.insert(QStringLiteral("TARVOK_STATUS_TEXT"), outcome.statusLine.simplified());
    base.insert(QStringLiteral("TARVOK_RTT_MS"),
                outcome.rttMicros ? QString::number(double(*outcome.rttMicros) / 1000.0, 'f', 3) : QString());
    base.insert(QStringLiteral("TARVOK_PREVIOUS_SINCE"),
                QDateTime::fromMSecsSinceEpoch(change.previousSinceUtcMs, Qt::UTC).toString(Qt::ISODate));
    base.insert(QStringLiteral("TARVOK_PREVIOUS_FOR_S"), QString::number(change.previousForMs() / 1000));
    diagnosis::Finding where;
    if (change.state == LinkState::Up)
        where.kind = diagnosis::Break::None;
    else if (finding)
        where = *finding;
    base.insert(QStringLiteral("TARVOK_BREAK"), diagnosis::breakWord(where.kind));
    base.insert(QStringLiteral("TARVOK_BREAK_AT"), where.at);
    base.insert(QStringLiteral("TARVOK_BREAK_TEXT"), where.text);
    return base;
}

TimerDeadline::TimerDeadline() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (then_)
            std::exchange(then_, nullptr)();
    });
}

void TimerDeadline::arm(std::chrono::milliseconds after, std::function<void()> then) {
    then_ = std::move(then);
    timer_.start(after);
}

ChangeCommand::ChangeCommand(Deadline* deadline, QObject* parent)
    : QObject(parent), ownDeadline_(deadline ? nullptr : std::make_unique<TimerDeadline>()),
      deadline_(deadline ? *deadline : *ownDeadline_) {}

ChangeCommand::~ChangeCommand() {
    deadline_.cancel();
    endAll();
    if (!process_)
        return;
    process_->disconnect(this);
    process_->waitForFinished(1000);
}

void ChangeCommand::endAll() {
    if (process_)
        platform::signalProcessGroup(group_, SIGKILL);
    for (pid_t group : std::exchange(lingering_, {}))
        platform::signalProcessGroup(group, SIGKILL);
}

void ChangeCommand::changed(const StateChange& change, const std::optional<diagnosis::Finding>& finding) {
    if (commandLine_.isEmpty())
        return;
    queue_.push_back({commandLine_, changeEnvironment(change, finding)});
    if (!process_) {
        startNext();
        return;
    }
    if (queue_.size() > QueueLimit) {
        queue_.pop_front();
        tell(QStringLiteral("more than %1 changes wait for the command; the oldest of them is dropped")
                 .arg(QueueLimit));
    }
}

void ChangeCommand::startNext() {
    if (queue_.empty())
        return;
    Run run = std::move(queue_.front());
    queue_.pop_front();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(run.environment);
    process_->setChildProcessModifier(&platform::leadOwnProcessGroup);
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, [this] { readOutput(false); });
    connect(process_.get(), &QProcess::finished, this, &ChangeCommand::ended);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart();
    });
    endedForTime_ = false;
    deadline_.arm(RunLimit, [this] { runTooLong(); });
    process_->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), run.commandLine});
    if (process_) {
        group_ = static_cast<pid_t>(process_->processId());
        platform::makeProcessGroupLeader(group_);
        process_->closeWriteChannel(); // the command reads nothing of ours
    }
}

// The pipe is drained in pieces of a bounded size, so what a command prints never piles up in the
// program: at most one line's worth is kept, and a longer line is cut there and the rest of it
// dropped up to its end.
void ChangeCommand::readOutput(bool flush) {
    char piece[16 * 1024];
    qint64 got;
    while ((got = process_->read(piece, sizeof piece)) > 0) {
        const char* at = piece;
        const char* const end = piece + got;
        while (at < end) {
            const char* const newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
            const char* const stop = newline ? newline : end;
            if (!cutting_) {
                const auto room = static_cast<qsizetype>(LineLimit) - partialLine_.size();
                const auto take = std::min<qsizetype>(room, stop - at);
                partialLine_.append(at, take);
                if (take < stop - at)
                    cutLine();
            }
            at = stop;
            if (newline) {
                if (!cutting_)
                    tell(QString::fromLocal8Bit(partialLine_));
                partialLine_.clear();
                cutting_ = false;
                ++at;
            }
        }
    }
    if (flush && !partialLine_.isEmpty() && !cutting_)
        tell(QString::fromLocal8Bit(std::exchange(partialLine_, {})));
}

void ChangeCommand::cutLine() {
    // Not in the middle of a UTF-8 sequence: back to the start of the character that did not fit.
    const qsizetype size = partialLine_.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto c = static_cast<unsigned char>(partialLine_[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > size)
            partialLine_.truncate(i);
        break;
    }
    tell(QString::fromLocal8Bit(partialLine_) +
         QStringLiteral(" [line cut: longer than %1 bytes]").arg(LineLimit));
    partialLine_.clear();
    cutting_ = true;
}

void ChangeCommand::ended(int exitCode, QProcess::ExitStatus status) {
    readOutput(true);
    if (status == QProcess::CrashExit)
        tell(QStringLiteral("the command ended by signal %1%2")
                 .arg(exitCode)
                 .arg(endedForTime_ ? QStringLiteral(", having run past %1 s").arg(RunLimit.count())
                                    : QString()));
    else if (exitCode != 0)
        tell(QStringLiteral("the command exited with status %1").arg(exitCode));
    done();
}

void ChangeCommand::failedToStart() {
    tell(QStringLiteral("the command could not start: ") + process_->errorString());
    done();
}

// SIGTERM first, so that the command may tidy up; SIGKILL for one that does not end by then.
void ChangeCommand::runTooLong() {
    endedForTime_ = true;
    const pid_t pid = group_;
    platform::signalProcessGroup(pid, SIGTERM);
    deadline_.arm(KillGrace, [this, pid] { platform::signalProcessGroup(pid, SIGKILL); });
}

void ChangeCommand::done() {
    deadline_.cancel();
    partialLine_.clear();
    cutting_ = false;
    // What the shell left running in its group (a command put in the background) is ended with
    // the program. A group's number is not given to another while a member of it lives (its
    // leader's pid stays taken, credentials(7)), so the groups now empty are let go.
    std::erase_if(lingering_, [](pid_t group) { return !platform::signalProcessGroup(group, 0); });
    if (group_ > 0 && platform::signalProcessGroup(group_, 0))
        lingering_.push_back(group_);
    group_ = 0;
    // The process object may be inside its own signal here; it goes once that has returned.
    process_->disconnect(this);
    process_.release()->deleteLater();
    emit finished();
    startNext();
}

void ChangeCommand::tell(const QString& text) {
    const QString line = QStringLiteral("on-change: ") + text;
    if (say)
        say(line);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
}

} // namespace alerts
