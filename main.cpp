#include <QApplication>

#include "monitor/probe_worker.h"
#include "monitor/seams.h"
#include "ui/Form1.h"
#include "ui/toolkit.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("tarvok"));
    // The window's design has classic frames with their caption on the border; the Windows style
    // draws them so, where other styles put the border below the caption, across the first row.
    QApplication::setStyle(QStringLiteral("Windows"));

    ui::QtToolkit toolkit;
    monitor::Module1Network network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    form.show();
    return QApplication::exec();
}
