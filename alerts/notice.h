// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which desktop notification to post at a change of state, and its text. The notification
// follows the state: one per change, never reposted while the state holds.
#include <QString>
#include <cstdint>
#include <optional>

#include "alerts/link_state.h"
#include "diagnosis/diagnosis.h"

namespace alerts {

struct Notice {
    LinkState state = LinkState::Up;
    QString summary; // "HOST is down", "HOST is up again"
    QString body;    // plain text; whoever reads markup gets it escaped by the poster
    bool critical = false;
    QString category; // "network.disconnected", "network.connected"
};

// With where the break is, for a change to down: its line goes under the status.
Notice noticeFor(const StateChange& change, const diagnosis::Finding* finding = nullptr);

// What the policy needs of the window and the desktop; ui/ implements it.
class NoticeSurface {
public:
    virtual ~NoticeSurface() = default;
    virtual bool windowMinimized() const = 0;
    // The window's beep option for this state is chosen ("Beep when status turns Online" for up,
    // "... Offline" for down).
    virtual bool beepsFor(LinkState state) const = 0;
    // In place of the one posted before, when that one is still up.
    virtual void post(const Notice& notice) = 0;
    virtual void withdraw() = 0;
};

// When to post, replace and withdraw. By default as the flasher's trigger, but once per change:
// a change while the window is minimized and beeps for the new state; a change back while the
// notification is still up replaces it whatever the beep option. With every change on, each
// change posts, minimized or not.
class NoticePolicy {
public:
    explicit NoticePolicy(NoticeSurface& surface) : surface_(surface) {}

    void setEveryChange(bool on) { everyChange_ = on; }
    bool everyChange() const { return everyChange_; }

    void stateChanged(const StateChange& change);
    // Where the break is, found after the change to down it belongs to: a notification of that
    // change still up is replaced by one with the line, once for each new line.
    void breakFound(const StateChange& change, const diagnosis::Finding& finding);
    // The user brought the window back: the notification has done its work.
    void windowRestored();
    // Dismissed by the user, or expired: it stays down until the state changes again.
    void noticeClosed() { standing_ = false; }
    bool standing() const { return standing_; }

private:
    NoticeSurface& surface_;
    bool everyChange_ = false;
    bool standing_ = false;                         // ours is on the screen, as far as we know
    std::optional<std::int64_t> standingDownSince_; // it tells of the change to down at this time
    QString standingLine_;                          // the break's line it shows
};

} // namespace alerts
