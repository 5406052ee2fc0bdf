// SPDX-License-Identifier: GPL-3.0-or-later
// For diagnose.sh: the engine with the network changed at a set moment, printing the finding as
// --diagnose does ("break: WORD ADDRESS", then the line in words).
//   learned:   learns the healthy path to ADDRESS as the monitor does at recovery (learnOnly), runs
//              BREAK through /bin/sh, then diagnoses ADDRESS again with the same engine;
//   mid-round: diagnoses ADDRESS once, running BREAK after the engine has asked the kernel for the
//              route and before its probes go out.
// usage: diagnose_staged learned|mid-round BREAK ADDRESS
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnosis/diagnosis.h"
#include "diagnosis/engine.h"

namespace {

int print(const diagnosis::Finding& finding) {
    QString first = QStringLiteral("break: ") + diagnosis::breakWord(finding.kind);
    if (!finding.at.isEmpty())
        first += QLatin1Char(' ') + finding.at;
    std::printf("%s\n%s\n", first.toLocal8Bit().constData(), finding.text.toLocal8Bit().constData());
    return finding.kind == diagnosis::Break::None ? 0 : 1;
}

bool breakIt(const char* breakage) {
    if (std::system(breakage) == 0)
        return true;
    std::fprintf(stderr, "diagnose_staged: the break failed\n");
    return false;
}

int midRound(const char* breakage, const QString& address) {
    diagnosis::Request request;
    request.host = request.address = address;
    bool broken = false;
    bool failed = false;
    diagnosis::Probes probes;
    probes.routeTo = [&](const std::string& to, int interfaceIndex) {
        const auto route = platform::RouteTo(to, interfaceIndex);
        if (!broken) {
            broken = true;
            failed = !breakIt(breakage);
        }
        return route;
    };
    const auto finding = diagnosis::diagnoseNow(request, std::nullopt, nullptr, probes);
    if (failed || !broken)
        return 2;
    return print(finding);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 4 || (std::strcmp(argv[1], "learned") != 0 && std::strcmp(argv[1], "mid-round") != 0)) {
        std::fprintf(stderr, "usage: diagnose_staged learned|mid-round BREAK ADDRESS\n");
        return 2;
    }
    const char* breakage = argv[2];
    const QString address = QString::fromLocal8Bit(argv[3]);
    if (std::strcmp(argv[1], "mid-round") == 0)
        return midRound(breakage, address);
    auto diagnoser = diagnosis::makeDiagnoser();
    diagnosis::Request request;
    request.host = request.address = address;
    request.learnOnly = true;
    diagnoser->diagnose(
        request,
        [&](const diagnosis::Finding& learned) {
            std::printf("learned: %s\n", learned.text.toLocal8Bit().constData());
            if (!breakIt(breakage)) {
                app.exit(2);
                return;
            }
            diagnosis::Request again = request;
            again.learnOnly = false;
            diagnoser->diagnose(
                again, [&](const diagnosis::Finding& finding) { app.exit(print(finding)); });
        });
    QTimer::singleShot(30000, &app, [&] { app.exit(3); });
    return app.exec();
}
