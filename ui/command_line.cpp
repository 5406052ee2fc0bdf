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
    QStringList hostWords;
    if (!arguments.isEmpty())
        line.qtArguments << arguments.first();
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const auto value = [&](const char* option) -> std::optional<QString> {
            const QString prefix = QLatin1String(option) + QLatin1Char('=');
            if (argument.startsWith(prefix))
                return argument.mid(prefix.size());
            if (i + 1 < arguments.size())
                return arguments.at(++i);
            return std::nullopt;
        };
        const auto is = [&](const char* option) {
            return argument == QLatin1String(option) ||
                   argument.startsWith(QLatin1String(option) + QLatin1Char('='));
        };
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            hostWords << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.action = CommandLine::Action::Help;
        } else if (argument == QLatin1String("--version")) {
            if (line.action != CommandLine::Action::Help)
                line.action = CommandLine::Action::Version;
        } else if (argument == QLatin1String("--export-history")) {
            if (line.action == CommandLine::Action::Window)
                line.action = CommandLine::Action::ExportHistory;
        } else if (is("--diagnose")) {
            const auto host = value("--diagnose");
            if (!host || host->trimmed().isEmpty())
                return failure(QStringLiteral("--diagnose needs a host"));
            line.diagnoseHost = *host;
            if (line.action == CommandLine::Action::Window)
                line.action = CommandLine::Action::Diagnose;
        } else if (is("--host")) {
            const auto host = value("--host");
            if (!host)
                return failure(QStringLiteral("--host needs a host"));
            // "--host --since 24h" forgot the host; "--host=-x" still names one on purpose.
            if (!argument.contains(QLatin1Char('=')) && host->startsWith(QLatin1Char('-')))
                return failure(QStringLiteral("--host needs a host, not the option \"%1\"").arg(*host));
            line.exportHost = *host;
        } else if (is("--since")) {
            const auto text = value("--since");
            if (!text || (!argument.contains(QLatin1Char('=')) && text->startsWith(QLatin1Char('-'))))
                return failure(QStringLiteral("--since needs a duration, such as 90s, 15m, 24h or 7d"));
            line.sinceMs = parseDuration(*text);
            if (!line.sinceMs)
                return failure(QStringLiteral("--since: \"%1\" is not a duration such as 90s, 15m, 24h or 7d")
                                   .arg(*text));
        } else if (is("--on-change")) {
            const auto command = value("--on-change");
            if (!command)
                return failure(QStringLiteral("--on-change needs a command"));
            line.onChange = *command;
        } else if (isOneOf(qtOptionName(argument), QtOptionsWithValue)) {
            line.qtArguments << argument;
            if (!argument.contains(QLatin1Char('=')) && i + 1 < arguments.size())
                line.qtArguments << arguments.at(++i);
        } else if (isOneOf(qtOptionName(argument), QtFlags)) {
            line.qtArguments << argument;
        } else {
            return failure(QStringLiteral("unknown option \"%1\"").arg(argument));
        }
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
