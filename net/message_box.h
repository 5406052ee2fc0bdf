// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message boxes the network module may show, through the window toolkit.
#include <QString>

namespace net {

enum class MessageIcon { None, Critical, Warning, Information };

// What the network module needs of the window toolkit: a modal message box with one OK button.
// An empty title means the application's own title.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void MessageBox(const QString& text, MessageIcon icon, const QString& title = QString()) = 0;
};

} // namespace net
