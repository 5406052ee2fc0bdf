#include "alerts/change_command.h"

#include <QDateTime>
#include <csignal>
#include <cstdio>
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
    base.insert(QStringLiteral("TARVOK_STATUS"), QString::number(outcome.status));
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
    if (!process_)
        return;
    process_->disconnect(this);
    platform::signalProcessGroup(static_cast<pid_t>(process_->processId()), SIGKILL);
    process_->waitForFinished(1000);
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
    if (process_)
        process_->closeWriteChannel(); // the command reads nothing of ours
}

void ChangeCommand::readOutput(bool flush) {
    partialLine_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = partialLine_.indexOf('\n')) >= 0) {
        tell(QString::fromLocal8Bit(partialLine_.left(end)));
        partialLine_.remove(0, end + 1);
    }
    if (flush && !partialLine_.isEmpty())
        tell(QString::fromLocal8Bit(std::exchange(partialLine_, {})));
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
    const auto pid = static_cast<pid_t>(process_->processId());
    platform::signalProcessGroup(pid, SIGTERM);
    deadline_.arm(KillGrace, [this, pid] { platform::signalProcessGroup(pid, SIGKILL); });
}

void ChangeCommand::done() {
    deadline_.cancel();
    partialLine_.clear();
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
