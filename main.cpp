#include <QApplication>
#include <cstdio>
#include <vector>

#include "history/csv.h"
#include "history/places.h"
#include "history/writer.h"
#include "monitor/probe_worker.h"
#include "monitor/seams.h"
#include "ui/Form1.h"
#include "ui/command_line.h"
#include "ui/history_window.h"
#include "ui/toolkit.h"

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int runWindow(const ui::CommandLine& line) {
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
    QApplication::setDesktopFileName(QStringLiteral("tarvok"));
    // The window's design has classic frames with their caption on the border; the Windows style
    // draws them so, where other styles put the border below the caption, across the first row.
    QApplication::setStyle(QStringLiteral("Windows"));

    ui::QtToolkit toolkit;
    toolkit.setCommandLineHost(line.host);
    monitor::Module1Network network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    history::Writer historyWriter(
        history::storePath(), [settings = history::settingsPath()] { return history::keepDays(settings); });
    form.session().addObserver(historyWriter);
    ui::addHistoryWindow(form, historyWriter.path(), historyWriter);
    form.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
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
    case ui::CommandLine::Action::Window:
        break;
    }
    return runWindow(line);
}
