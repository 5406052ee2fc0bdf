/*
 * Maps each kind of break to a fixed lower-case word; Unknown leaves the switch and shares the
 * final return with values outside the enumeration, so a word always comes back.
 */
#include "diagnosis/diagnosis.h"

namespace diagnosis {

QString breakWord(Break kind) {
    switch (kind) {
    case Break::None:
        return QStringLiteral("none");
    case Break::Link:
        return QStringLiteral("link");
    case Break::Gateway:
        return QStringLiteral("gateway");
    case Break::Path:
        return QStringLiteral("path");
    case Break::Host:
        return QStringLiteral("host");
    case Break::NameServer:
        return QStringLiteral("nameserver");
    case Break::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace diagnosis
