// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

namespace net {

// The text without its leading and trailing blanks (U+0020) only: tabs, line breaks and other
// spaces stay part of it, as they do for the host a user typed.
QString trimSpaces(const QString& text);

} // namespace net
