// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/command_line.h"

#include <array>
#include <string_view>

namespace ui {
namespace {

// Qt's own options (QGuiApplication, QApplication and the xcb platform), which QApplication takes
// out of the arguments itself; those with a value take the next argument too, unless written
// with "=".
constexpr std::array<std::string_view, 12> QtOptionsWithValue{"-platform",        "-platformpluginpath",
                                                              "-platformtheme",   "-plugin",
                                                              "-qwindowgeometry", "-qwindowicon",
                                                              "-qwindowtitle",    "-style",
                                                              "-stylesheet",      "-session",
                                                              "-display",         "-name"};
constexpr std::array<std::string_view, 6> QtFlags{"-reverse", "-widgetcount", "-nograb",
                                                  "-dograb",  "-sync",        "-testability"};

bool isOneOf(const QString& argument, auto options) {
    for (std::string_view option : options)
        if (argument == QLatin1StringView(option.data(), static_cast<qsizetype>(option.size())))
            return true;
    return false;
}

// "-style=fusion" and "--style fusion" are Qt's too.
QString qtOptionName(const QString& argument) {
    QString name = argument.section(QLatin1Char('='), 0, 0);
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 1);
    return name;
}

CommandLine failure(const QString& error) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = error;
    return line;
}

// The arguments after the program name, one at a time, with the value an option takes from
// itself ("--host=x") or from the next argument ("--host x").
class Arguments {
public:
    explicit Arguments(const QStringList& all) : all_(all) {}
    bool next() { return ++at_ < all_.size(); }
    const QString& current() const { return all_.at(at_); }
    // The current argument is option, alone or with "=value".
    bool is(const char* option) const {
        return current() == QLatin1String(option) ||
               current().startsWith(QLatin1String(option) + QLatin1Char('='));
    }
    std::optional<QString> valueOf(const char* option) {
        const QString prefix = QLatin1String(option) + QLatin1Char('=');
        if (current().startsWith(prefix))
            return current().mid(prefix.size());
        if (at_ + 1 < all_.size())
            return all_.at(++at_);
        return std::nullopt;
    }
    // The next argument, as the value of an option that is not written with "=".
    std::optional<QString> takeNext() {
        if (at_ + 1 < all_.size())
            return all_.at(++at_);
        return std::nullopt;
    }

private:
    const QStringList& all_;
    qsizetype at_ = 0;
};

bool isHostWord(const QString& argument) {
    return !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-");
}

// --help, --version and --export-history choose what the program does; help wins over the
// version, and either over the export, whatever their order.
bool takeAction(const QString& argument, CommandLine& line) {
    using Action = CommandLine::Action;
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
        line.action = Action::Help;
    } else if (argument == QLatin1String("--version")) {
        if (line.action != Action::Help)
            line.action = Action::Version;
    } else if (argument == QLatin1String("--export-history")) {
        if (line.action == Action::Window)
            line.action = Action::ExportHistory;
    } else {
        return false;
    }
    return true;
}

// What became of an option that takes a value: not ours, taken, or wrong (error says why).
struct ValueOption {
    bool taken = false;
    QString error;
};

ValueOption takeValueOption(Arguments& arguments, CommandLine& line) {
    // A value of its own argument that begins with "-" is the next option, the value forgotten;
    // "--host=-x" still names one on purpose.
    const bool written = arguments.current().contains(QLatin1Char('='));
    if (arguments.is("--host")) {
        const auto host = arguments.valueOf("--host");
        if (!host)
            return {true, QStringLiteral("--host needs a host")};
        if (!written && host->startsWith(QLatin1Char('-')))
            return {true, QStringLiteral("--host needs a host, not the option \"%1\"").arg(*host)};
        line.exportHost = *host;
    } else if (arguments.is("--since")) {
        const auto text = arguments.valueOf("--since");
        if (!text || (!written && text->startsWith(QLatin1Char('-'))))
            return {true, QStringLiteral("--since needs a duration, such as 90s, 15m, 24h or 7d")};
        line.sinceMs = parseDuration(*text);
        if (!line.sinceMs)
            return {
                true,
                QStringLiteral("--since: \"%1\" is not a duration such as 90s, 15m, 24h or 7d").arg(*text)};
    } else if (arguments.is("--diagnose")) {
        const auto host = arguments.valueOf("--diagnose");
        if (!host || host->trimmed().isEmpty())
            return {true, QStringLiteral("--diagnose needs a host")};
        line.diagnoseHost = *host;
        if (line.action == CommandLine::Action::Window)
            line.action = CommandLine::Action::Diagnose;
    } else if (arguments.is("--on-change")) {
        const auto command = arguments.valueOf("--on-change");
        if (!command)
            return {true, QStringLiteral("--on-change needs a command")};
        line.onChange = *command;
    } else {
        return {};
    }
    return {true, QString()};
}

// Qt's own options go on to QApplication as they were given, a value beside its option.
bool takeQtOption(Arguments& arguments, QStringList& qtArguments) {
    const QString argument = arguments.current();
    if (isOneOf(qtOptionName(argument), QtOptionsWithValue)) {
        qtArguments << argument;
        if (!argument.contains(QLatin1Char('=')))
            if (const auto value = arguments.takeNext())
                qtArguments << *value;
        return true;
    }
    if (isOneOf(qtOptionName(argument), QtFlags)) {
        qtArguments << argument;
        return true;
    }
    return false;
}

} // namespace

bool hasQtOption(const CommandLine& line, const QString& name) {
    for (const QString& argument : line.qtArguments.mid(1))
        if (argument.startsWith(QLatin1Char('-')) && qtOptionName(argument) == name)
            return true;
    return false;
}

std::optional<QString> qtOptionValue(const CommandLine& line, const QString& name) {
    std::optional<QString> value;
    const QStringList arguments = line.qtArguments.mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1Char('-')) && !argument.contains(QLatin1Char('=')) &&
            qtOptionName(argument) == name && i + 1 < arguments.size())
            value = arguments[++i];
    }
    return value;
}

std::optional<qint64> parseDuration(const QString& text) {
    if (text.size() < 2)
        return std::nullopt;
    qint64 unitMs = 0;
    switch (text.back().unicode()) {
    case 's':
        unitMs = 1000;
        break;
    case 'm':
        unitMs = 60 * 1000;
        break;
    case 'h':
        unitMs = 60 * 60 * 1000;
        break;
    case 'd':
        unitMs = 24 * 60 * 60 * 1000;
        break;
    default:
        return std::nullopt;
    }
    const QString digits = text.chopped(1);
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    // A century is more than any history keeps; beyond it the product could overflow.
    if (!ok || count > 36500LL * 24 * 60 * 60)
        return std::nullopt;
    return count * unitMs;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    if (!arguments.isEmpty())
        line.qtArguments << arguments.first();
    QStringList hostWords;
    bool optionsEnded = false;
    Arguments remaining(arguments);
    while (remaining.next()) {
        const QString& argument = remaining.current();
        if (optionsEnded || isHostWord(argument)) {
            hostWords << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (takeAction(argument, line))
            continue;
        if (const ValueOption option = takeValueOption(remaining, line); option.taken) {
            if (!option.error.isEmpty())
                return failure(option.error);
            continue;
        }
        if (!takeQtOption(remaining, line.qtArguments))
            return failure(QStringLiteral("unknown option \"%1\"").arg(argument));
    }
    line.host = hostWords.join(QLatin1Char(' '));
    // The export names its host with --host; a word beside it would be silently ignored.
    if (line.action == CommandLine::Action::ExportHistory && !hostWords.isEmpty())
        return failure(QStringLiteral("--export-history takes no host of its own: \"%1\" (use --host %1)")
                           .arg(line.host));
    if (line.action == CommandLine::Action::Window && (!line.exportHost.isEmpty() || line.sinceMs))
        return failure(QStringLiteral("--host and --since go with --export-history"));
    return line;
}

QString helpText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [OPTION]... [HOST]\n"
               "Watches whether one network host answers ping, in a window.\n"
               "\n"
               "  HOST                    the host to watch at once (an address or a name)\n"
               "  --on-change COMMAND     run COMMAND through /bin/sh at each change of state\n"
               "  --diagnose HOST         say where the break to HOST is, and its hops, then exit\n"
               "  --export-history        write the probe history as CSV to standard output\n"
               "    --host HOST           only the probes of HOST\n"
               "    --since DURATION      only the last DURATION (90s, 15m, 24h, 7d)\n"
               "  -h, --help              show this help and exit\n"
               "  --version               show the version and exit\n"
               "  --                      what follows is the host, even when it begins with -\n"
               "\n"
               "Qt's own options (-style, -platform, -reverse, ...) work as in every Qt program.\n")
        .arg(program);
}

} // namespace ui
