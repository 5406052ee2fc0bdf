// SPDX-License-Identifier: GPL-3.0-or-later
// For diagnose.sh: learns the healthy path to ADDRESS as the monitor does at recovery (learnOnly),
// runs BREAK through /bin/sh, then diagnoses ADDRESS again with the same engine and prints the
// finding as --diagnose does: "break: WORD ADDRESS", then the line in words.
// usage: diagnose_learned BREAK ADDRESS
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "diagnosis/diagnosis.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: diagnose_learned BREAK ADDRESS\n");
        return 2;
    }
    const char* breakage = argv[1];
    const QString address = QString::fromLocal8Bit(argv[2]);
    auto diagnoser = diagnosis::makeDiagnoser();
    diagnosis::Request request;
    request.host = request.address = address;
    request.learnOnly = true;
    diagnoser->diagnose(
        request,
        [&](const diagnosis::Finding& learned) {
            std::printf("learned: %s\n", learned.text.toLocal8Bit().constData());
            if (std::system(breakage) != 0) {
                std::fprintf(stderr, "diagnose_learned: the break failed\n");
                app.exit(2);
                return;
            }
            diagnosis::Request again = request;
            again.learnOnly = false;
            diagnoser->diagnose(
                again,
                [&](const diagnosis::Finding& finding) {
                    QString first = QStringLiteral("break: ") + diagnosis::breakWord(finding.kind);
                    if (!finding.at.isEmpty())
                        first += QLatin1Char(' ') + finding.at;
                    std::printf("%s\n%s\n", first.toLocal8Bit().constData(),
                                finding.text.toLocal8Bit().constData());
                    app.exit(finding.kind == diagnosis::Break::None ? 0 : 1);
                });
        });
    QTimer::singleShot(30000, &app, [&] { app.exit(3); });
    return app.exec();
}
