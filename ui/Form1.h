// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: every input and display element of the program, and the handlers of their
// events, which hand the session what the user asked for; the session keeps the form state and
// reaches the window through monitor::Window.
#include <QWidget>
#include <map>

#include "monitor/seams.h"
#include "monitor/session.h"
#include "ui/Form1_design.h"
#include "ui/aligned_timer.h"
#include "ui/context_menu.h"
#include "ui/toolkit.h"

class QAction;
class QButtonGroup;

namespace ui {

class BusyButton;
class VerdictAnnouncement;

class Form1 : public QWidget, public monitor::Window {
    Q_OBJECT
public:
    // Builds the window from its design and runs its load handler. The probe cycles wait on the
    // executor (the program's probe worker thread).
    Form1(QtToolkit& toolkit, monitor::Network& network, monitor::ProbeExecutor& executor,
          QWidget* parent = nullptr);
    ~Form1() override;

    monitor::FormState& state() { return session_.state(); }
    // Whether the host came from the command line (then it is taken once, at the first activation).
    bool commandLineTaken() const { return commandLineTaken_; }
    monitor::MonitorSession& session() { return session_; }
    AlignedTimer& timer(monitor::Timer t) { return t == monitor::Timer::Timer1 ? timer1_ : timer2_; }
    QWidget* control(Control c) const;
    // The window's context menu, opened by the mouse or the keyboard wherever a control has no menu
    // of its own; the entries of the windows beside this one come before the window's own.
    QMenu& contextMenu() { return *contextMenu_; }
    // Adds an entry above the window's own, in the order added.
    void addContextEntry(QAction* action);

    // The controls by their design names; QWidget's own overloads stay reachable beside these.
    using QWidget::setVisible;
    QString text(Control c) const;
    void setText(Control c, const QString& text);
    void setForeColor(Control c, std::uint32_t bgr);
    void setEnabled(Control c, bool on);
    bool isEnabled(Control c) const;
    void setVisible(Control c, bool on);
    bool isChecked(Control c) const;
    void setFocus(Control c);
    void setTitle(const QString& title);

    // What the user asked for: the host, the interval and the options as the controls hold them.
    monitor::SessionRequest request() const;
    monitor::SessionOptions options() const;
    // The host box's text without the white space around it, for the windows that open beside this one.
    QString typedHost() const { return text(Control::Text1).trimmed(); }

    // monitor::Window
    void showStarted() override;
    void showStopped() override;
    void askForHost() override;
    void showChecking() override;
    void showCheckDone() override;
    void showEchoLines(const QString& statusLine, const QString& roundTripLine) override;
    void showVerdict(monitor::Verdict verdict) override;
    void showLastOpposite(const QString& text) override;
    void showResolvedName(const QString& name) override;
    bool isMinimized() const override;
    void restore() override;
    void focusWindow() override;
    std::uintptr_t handle() override;
    void setTimerEnabled(monitor::Timer t, bool on) override;
    bool timerEnabled(monitor::Timer t) const override;

    // Event handlers, named after what they handle.
    void Form_Load();
    void Form_Activate();
    void Command1_Click();
    // Key press in Text1; the key is passed on whatever happens here.
    void Text1_KeyPress(int keyAscii);
    void Text1_Change();
    void Text2_LostFocus();
    void Check1_MouseDown();
    void Check2_MouseDown();
    void Label7_Change();
    void Label10_Change();
    void Label7_Click();
    void Label10_Click();
    // The click on the "About" link (Label8), and the About entries of the menus.
    void openAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setUpWindow();
    void buildFromDesign();
    QWidget* buildControl(const design::ControlDesign& d, QWidget* container);
    void shareLeftEdges(const std::map<QString, QWidget*>& byName);
    // The settings no row of the design holds: lengths, the default button, names for a screen
    // reader, the Tab order within the options, the option chosen at first, the hidden picture.
    void setUpBeyondTheDesign(const std::map<QString, QWidget*>& byName, QButtonGroup& options);
    void buildContextMenu();
    void connectHandlers();
    // Widens a control of the design whose caption its box would cut, when the font is wider
    // than the design's; its caption's anchor (left, centre or right) stays where it was.
    void fitCaption(QWidget* w, Qt::Alignment align);
    void setCaption(Control c, const QString& text);
    // The status frame's caption and colour while a probe runs, or after it.
    void showFrameChecking(bool checking);
    void showProbeUnderWay(); // the frame's "Checking" and the button's "Busy"
    // The host box takes a short address-like text from the clipboard.
    void prefill(const QString& clip);
    void copyToClipboard(const QString& text);
    bool intervalInRange() const;

    QtToolkit& toolkit_;
    monitor::MonitorSession session_;
    bool commandLineTaken_ = false;
    AlignedTimer timer1_{design::Timer1Interval, true}; // catches up on ticks the UI thread missed
    AlignedTimer timer2_{design::Timer2Interval, false};
    std::map<Control, QWidget*> controls_;
    QWidget* label8_ = nullptr;
    BusyButton* startButton_ = nullptr;
    VerdictAnnouncement* announcement_ = nullptr;
    ContextMenu* contextMenu_ = nullptr;
    QAction* ownEntries_ = nullptr; // the separator above the window's own entries
    bool shownOnce_ = false;
    bool dropPress_ = false; // the press that raised the interval error box is still on its way
};

} // namespace ui
