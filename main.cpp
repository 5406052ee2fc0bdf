#include <QApplication>

#include "monitor/seams.h"
#include "ui/Form1.h"
#include "ui/toolkit.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("tarvok"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    ui::QtToolkit toolkit;
    monitor::Module1Network network;
    ui::Form1 form(toolkit, network);
    form.show();
    return QApplication::exec();
}
