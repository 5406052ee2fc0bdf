// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line: its own options, Qt's options passed on untouched, and the host to
// watch. Read before the application object exists, so that --help, --version and
// --export-history and --diagnose need no display.
#include <QString>
#include <QStringList>
#include <optional>

namespace ui {

struct CommandLine {
    enum class Action { Window, Help, Version, ExportHistory, Diagnose, Error };
    Action action = Action::Window;
    QString host;                    // the arguments that are not options, joined by single blanks
    QString exportHost;              // --host: only this host's probes; empty for every host
    std::optional<qint64> sinceMs;   // --since: how far back, in milliseconds
    std::optional<QString> onChange; // --on-change: the change command for this run
    QString diagnoseHost;            // --diagnose: the host whose break to find
    QString error;                   // with Action::Error: what is wrong, in one line
    QStringList qtArguments;         // the program name and Qt's own options, for QApplication
};

// arguments as main() has them, the program name first.
CommandLine parseCommandLine(const QStringList& arguments);

// Whether the user gave Qt's option `name` ("-style", "-platform") among Qt's arguments, in any of
// the forms Qt takes ("-style x", "-style=x", "--style x").
bool hasQtOption(const CommandLine& line, const QString& name);

// The value the user gave Qt's option `name` ("-platform", "-display") as Qt reads those two: the
// argument after "-name" or "--name" (Qt leaves "-platform=x" be); nothing when the option is not
// there. The last one counts, as with Qt.
std::optional<QString> qtOptionValue(const CommandLine& line, const QString& name);

// "90s", "15m", "24h", "7d": the duration in milliseconds; nothing for anything else.
std::optional<qint64> parseDuration(const QString& text);

// The --help text: a line on what the program does, then one line an option.
QString helpText(const QString& program);

} // namespace ui
