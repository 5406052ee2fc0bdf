// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drop-down list as a screen reader reads it: its label, its role and the item it shows. Qt 6.4
// gives a closed, non-editable combo box neither a text nor a selection that the AT-SPI bridge
// passes on, so a screen reader finds no value and says only "Host: combo box". This one adds the
// shown item as the box's read-only text; the rest is as Qt's own.

namespace ui {

// Installs the accessible form for every non-editable QComboBox of the program; once is enough.
void installAccessibleComboBoxes();

} // namespace ui
