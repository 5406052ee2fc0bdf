// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/verdict.h"

namespace monitor {

namespace {

// clang-format off
constexpr VerdictLook Looks[] = {
    /* Online  */ {"ONLINE",  colour::Green,    "ONLINE"},
    /* Offline */ {"OFFLINE", colour::Red,      "OFFLINE"},
    /* NoDns   */ {"NO DNS",  colour::DarkBlue, "NO DNS"},
};
// clang-format on

} // namespace

// The rows are picked by literal index, so reordering Looks means changing these numbers too; the
// reference stays valid for the whole run.
const VerdictLook& lookOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Online:
        return Looks[0];
    case Verdict::Offline:
        return Looks[1];
    case Verdict::NoDns:
        break;
    }
    // NoDns and a value outside the enum both end here.
    return Looks[2];
}

QString verdictWord(Verdict verdict) {
    // Read byte by byte as Latin-1, so a UTF-8 word in the table would come out garbled.
    return QString::fromLatin1(lookOf(verdict).word);
}

} // namespace monitor
