#pragma once
// The CLIPBOARD selection of the X server, read and checked over X11 directly, where Qt's own
// clipboard can wait seconds for an owner that does not answer and cannot say whether a claim held.
#include <QString>
#include <chrono>
#include <optional>

namespace platform {

// The clipboard's text, asked of its owner over a private X connection that waits no longer than
// `bound` in all. Empty when the clipboard holds no text, its owner refuses or answers late, or the
// text is so large that it would come in increments. Nothing when the program does not run on
// X11; the caller then asks its toolkit.
std::optional<QString> readClipboardText(std::chrono::milliseconds bound);

// Whether a window of the program's own X connection owns the clipboard, as it must once the
// program has set the clipboard's text. Nothing when the program does not run on X11.
std::optional<bool> clipboardOwnedHere();

} // namespace platform
