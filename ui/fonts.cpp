// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/fonts.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace ui {

namespace {

struct Substitution {
    const char* asked;
    const char* lookAlikes[2]; // tried in this order when `asked` is not installed
};

// Liberation Sans keeps Arial's metrics, so captions wrap where the design expects them; Comic Neue
// is drawn after Comic Sans. DejaVu Sans is there on nearly every system as the last resort.
constexpr Substitution Substitutions[] = {
    {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans"}},
    {"Arial", {"Liberation Sans", "DejaVu Sans"}},
    {"Comic Sans MS", {"Comic Neue", "DejaVu Sans"}},
};

} // namespace

void installFontSubstitutions() {
    for (const Substitution& s : Substitutions) {
        const QString asked = QString::fromLatin1(s.asked);
        for (const char* lookAlike : s.lookAlikes) {
            const QString family = QString::fromLatin1(lookAlike);
            if (!QFont::substitutes(asked).contains(family, Qt::CaseInsensitive))
                QFont::insertSubstitution(asked, family);
        }
    }
}

} // namespace ui
