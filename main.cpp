// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <cstdio>
#include <system_error>
#include <vector>

#include "diagnosis/engine.h"
#include "history/csv.h"
#include "history/places.h"
#include "history/writer.h"
#include "monitor/probe_worker.h"
#include "monitor/seams.h"
#include "platform/quit_signals.h"
#include "platform/session_bus.h"
#include "platform/startup.h"
#include "settings/settings_file.h"
#include "ui/Form1.h"
#include "ui/alerting.h"
#include "ui/break_finding.h"
#include "ui/command_line.h"
#include "ui/engine_rounds.h"
#include "ui/history_window.h"
#include "ui/path_window.h"
#include "ui/toolkit.h"

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool waylandPluginInstalled() {
    return !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
                .entryList({QStringLiteral("libqwayland-*.so")})
                .isEmpty();
}

void sayNoGraphicalSession() {
    std::fputs("tarvok: needs a graphical session: no X server answers at DISPLAY and no Wayland "
               "compositor at WAYLAND_DISPLAY\n",
               stderr);
}

void sayNoWaylandPlugin() {
    std::fputs("tarvok: no X server answers, and running on Wayland needs Qt's Wayland plugin "
               "(Debian package qt6-wayland)\n",
               stderr);
}

// The platform the user named (-platform, else QT_QPA_PLATFORM): Qt tries the names of a list
// "a;b" in turn, each perhaps with options after a colon, and aborts when none of them starts.
// True when one of them can; otherwise false, after saying why in one line. X11 and Wayland need
// their display server; any other platform (offscreen, vnc, ...) is Qt's to judge.
bool namedPlatformCanStart(const QString& named, const ui::CommandLine& line) {
    bool x11Named = false;
    bool waylandNamed = false;
    for (const QString& entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb")) {
            x11Named = true;
            const QByteArray display =
                ui::qtOptionValue(line, QStringLiteral("-display")).value_or(QString()).toLocal8Bit();
            if (platform::x11Answers(display.constData()))
                return true;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            waylandNamed = true;
            if (platform::waylandListens() && waylandPluginInstalled())
                return true;
        } else if (!name.isEmpty()) {
            return true;
        }
    }
    if (!x11Named && !waylandNamed)
        return true;
    if (waylandNamed && platform::waylandListens())
        sayNoWaylandPlugin();
    else if (x11Named && !waylandNamed && platform::waylandListens())
        std::fputs("tarvok: no X server answers at DISPLAY for the xcb platform named; name none to run "
                   "on the Wayland compositor at WAYLAND_DISPLAY\n",
                   stderr);
    else if (waylandNamed && !x11Named && platform::x11Answers())
        std::fputs("tarvok: no Wayland compositor at WAYLAND_DISPLAY for the wayland platform named; name "
                   "none to run on the X server at DISPLAY\n",
                   stderr);
    else
        sayNoGraphicalSession();
    return false;
}

// X11 wherever an X server answers, since there all of the program works (the attention flash, the
// bounded clipboard read); else native Wayland; unless the user named a platform. False, after
// saying why in one line, when the program cannot show a window at all.
bool choosePlatform(const ui::CommandLine& line) {
    if (const std::optional<QString> named = ui::qtOptionValue(line, QStringLiteral("-platform")))
        return namedPlatformCanStart(*named, line);
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return namedPlatformCanStart(qEnvironmentVariable("QT_QPA_PLATFORM"), line);
    switch (platform::reachableDisplayServer()) {
    case platform::DisplayServer::X11:
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    case platform::DisplayServer::Wayland:
        // Qt ends the program with an abort when the platform's plugin is missing.
        if (waylandPluginInstalled()) {
            qputenv("QT_QPA_PLATFORM", "wayland");
            return true;
        }
        sayNoWaylandPlugin();
        return false;
    case platform::DisplayServer::None:
        break;
    }
    sayNoGraphicalSession();
    return false;
}

// Qt's accessibility bridge asks the session bus from the first widget on and waits for it.
void leaveOutASilentSessionBus() {
    constexpr std::chrono::milliseconds Bound{500};
    if (platform::sessionBusAnswers(Bound).value_or(true))
        return;
    platform::runWithoutSessionBus();
    std::fputs("tarvok: the session bus does not answer; running without it (no desktop notifications, "
               "no screen reader over it)\n",
               stderr);
}

int runWindow(const ui::CommandLine& line) {
    if (!choosePlatform(line))
        return 1;
    leaveOutASilentSessionBus();

    // QApplication keeps a reference to argc and the pointers, so they live as long as it does.
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    for (const QString& argument : line.qtArguments)
        storage.push_back(argument.toLocal8Bit());
    for (QByteArray& argument : storage)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    QApplication app(argc, pointers.data());
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tarvok.Tarvok"));
    // The window's design has classic frames with their caption on the border; the Windows style
    // draws them so, where other styles put the border below the caption, across the first row.
    // A style the user names (-style, QT_STYLE_OVERRIDE) is theirs to have.
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE") && !ui::hasQtOption(line, QStringLiteral("-style")))
        QApplication::setStyle(QStringLiteral("Windows"));

    std::string why;
    if (!platform::startSessionBusThread(why)) {
        // Qt's accessibility would wait for the bus's thread from the first widget on.
        std::fprintf(stderr,
                     "tarvok: cannot start a thread for the session bus, which the window needs: %s\n",
                     why.c_str());
        return 1;
    }
    ui::QtToolkit toolkit;
    toolkit.setCommandLineHost(line.host);
    monitor::Module1Network network;
    std::unique_ptr<monitor::ProbeExecutor> probes;
    try {
        probes = std::make_unique<monitor::ProbeWorker>(network);
    } catch (const std::system_error& error) {
        // A process limit (RLIMIT_NPROC, setrlimit(2)) or too little memory refuses the threads. The
        // resolver helper is a process of its own, which the same limit refuses.
        std::fprintf(stderr,
                     "tarvok: cannot start a thread for the probes (%s): they run on the window's thread, "
                     "and names are not looked up, since a lookup waits for its answer\n",
                     error.what());
        probes = std::make_unique<monitor::WindowThreadProbes>();
    }
    // Where the break is, found on the engine's own thread; the Path window's rounds on the pool's.
    // Made before the window, so that they outlive the windows that use them.
    std::unique_ptr<diagnosis::Diagnoser> diagnoser;
    try {
        diagnoser = diagnosis::makeDiagnoser();
    } catch (const std::system_error& error) {
        // The monitor works without it: only where the break is goes unsaid.
        std::fprintf(stderr, "tarvok: cannot start a thread to find where the break is: %s\n", error.what());
    }
    ui::EngineRounds pathRounds;
    ui::Form1 form(toolkit, network, *probes);
    history::Writer historyWriter(
        history::storePath(), [settings = settings::settingsPath()] { return history::keepDays(settings); });
    form.session().addObserver(historyWriter);
    QAction* const openHistory = ui::addHistoryWindow(form, historyWriter.path(), historyWriter);
    // The tray, the alerts, the change command, where the break is.
    ui::Alerting alerting(form, toolkit, line.onChange, QString(), nullptr, diagnoser.get());
    alerting.tray().openHistory = [openHistory] { openHistory->trigger(); };
    ui::addPathWindow(form, alerting, pathRounds);
    // Each finding of a down state is kept with the outage, in the history's table of findings.
    if (ui::BreakFinding* breakFinding = alerting.breakFinding())
        breakFinding->keep = [&historyWriter](const QString& host, std::int64_t atUtcMs,
                                              const diagnosis::Finding& finding) {
            historyWriter.recordBreak(host, atUtcMs, diagnosis::breakWord(finding.kind), finding.at,
                                      finding.text);
        };
    // A logout's SIGTERM, a closed terminal's SIGHUP, Ctrl+C: the program ends as on a close, its
    // notification withdrawn and the change command ended with everything it started.
    platform::QuitSignals quitSignals([&form](int) {
        form.close();
        QCoreApplication::exit(0);
    });
    form.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    platform::openClosedStandardDescriptors();
    const QStringList arguments = argumentsOf(argc, argv);
    const ui::CommandLine line = ui::parseCommandLine(arguments);
    switch (line.action) {
    case ui::CommandLine::Action::Help:
        std::fputs(ui::helpText(QStringLiteral("tarvok")).toLocal8Bit().constData(), stdout);
        return 0;
    case ui::CommandLine::Action::Version:
        std::puts("tarvok " TARVOK_VERSION);
        return 0;
    case ui::CommandLine::Action::Error:
        std::fprintf(stderr, "tarvok: %s (see tarvok --help)\n", line.error.toLocal8Bit().constData());
        return 2;
    case ui::CommandLine::Action::ExportHistory: {
        const QString error = history::exportCsv(history::storePath(), line.exportHost, line.sinceMs, stdout);
        if (error.isEmpty())
            return 0;
        std::fprintf(stderr, "tarvok: --export-history: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    case ui::CommandLine::Action::Diagnose:
        return diagnosis::runDiagnoseCommand(line.diagnoseHost, stdout);
    case ui::CommandLine::Action::Window:
        break;
    }
    return runWindow(line);
}
