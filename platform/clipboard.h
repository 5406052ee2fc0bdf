// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CLIPBOARD selection of the X server, read and checked over X11 directly, where Qt's own
// clipboard can wait seconds for an owner that does not answer and cannot say whether a claim held.
#include <QString>
#include <chrono>
#include <optional>

namespace platform {

// The clipboard's text, asked of its owner over a private X connection, the caller waiting no
// longer than `bound` in all: for the connection, the look-ups, the owner's answer and the read.
// Only text targets count (UTF8_STRING, STRING, TEXT), and at most maxBytes of it: longer text
// is read as empty, never fetched whole. Empty as well when the clipboard holds no text or its
// owner refuses or answers late. Nothing when the program does not run on X11; the caller then
// asks its toolkit.
std::optional<QString> readClipboardText(std::chrono::milliseconds bound, int maxBytes);

// Whether a window of the program's own X connection owns the clipboard, as it must once the
// program has set the clipboard's text. Nothing when the program does not run on X11.
std::optional<bool> clipboardOwnedHere();

} // namespace platform
