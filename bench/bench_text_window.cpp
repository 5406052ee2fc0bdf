// SPDX-License-Identifier: GPL-3.0-or-later
// A second floor for the start-up figures: a bare Qt Widgets window that shows one line of text,
// so that it pays for the font set-up (fontconfig, one font file) that the empty window never needs.
#include <QApplication>
#include <QLabel>

int main(int, char* argv[]) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QLabel window(QStringLiteral("One line of text"));
    window.setWindowTitle(QStringLiteral("Text window"));
    window.show();
    return QApplication::exec();
}
