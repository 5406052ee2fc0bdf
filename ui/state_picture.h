// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's bolt with a badge in the colour of a verdict, as the tray shows it and the
// notifications carry it.
#include <QImage>
#include <QString>
#include <optional>

#include "alerts/link_state.h"
#include "monitor/verdict.h"

namespace ui {

// The bolt with its badge in the verdict's colour (monitor/verdict.h), grey without a verdict.
QImage statePicture(std::optional<monitor::Verdict> verdict, int size = 64);
// The picture of a state as a file, for notification services that take an image path; written
// once into the program's cache folder. Empty when it cannot be written.
QString statePictureFile(alerts::LinkState state);

} // namespace ui
