// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows ask for the fonts of their design by name ("MS Sans Serif", "Arial", "Comic Sans MS").
// Linux rarely has them, and fontconfig's own guess for "MS Sans Serif" is any sans at all, so we
// name the free look-alikes once, here, for every window.

namespace ui {

// Safe to call more than once; later calls change nothing.
void installFontSubstitutions();

} // namespace ui
