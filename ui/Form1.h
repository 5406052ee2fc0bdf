#pragma once
// The main window: every input and display element of the program, the form state, and the
// handlers of their events. The monitor reaches the window through monitor::Window.
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "monitor/seams.h"
#include "monitor/session.h"
#include "ui/Form1_design.h"
#include "ui/aligned_timer.h"
#include "ui/toolkit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QAbstractButton;
class QMenu;

namespace ui {

// Places and sizes of the design are in twips; 15 twips make one pixel at 96 dots per inch.
constexpr int twipsToPixels(int twips) {
    return (twips * 2 + 15) / 30;
}

class Form1 : public QWidget, public monitor::Window {
    Q_OBJECT
public:
    // Builds the window from its design and runs its load handler. The probe cycles wait on the
    // executor (the program's probe worker thread).
    Form1(QtToolkit& toolkit, monitor::Network& network, monitor::ProbeExecutor& executor,
          QWidget* parent = nullptr);
    ~Form1() override;

    monitor::FormState& state() { return state_; }
    monitor::MonitorSession& session() { return session_; }
    AlignedTimer& timer(monitor::Timer t) { return t == monitor::Timer::Timer1 ? timer1_ : timer2_; }
    QWidget* control(monitor::Control c) const;
    // The window's context menu, opened by the right mouse button wherever it has no rule of its
    // own; the history, the preferences and the window's own entries are added to it.
    QMenu& contextMenu() { return *contextMenu_; }

    // monitor::Window; QWidget's own overloads stay reachable beside the control-addressed ones.
    using QWidget::setVisible;
    QString text(monitor::Control c) const override;
    void setText(monitor::Control c, const QString& text) override;
    void setForeColor(monitor::Control c, std::uint32_t bgr) override;
    void setEnabled(monitor::Control c, bool on) override;
    bool isEnabled(monitor::Control c) const override;
    void setVisible(monitor::Control c, bool on) override;
    bool isChecked(monitor::Control c) const override;
    void setFocus(monitor::Control c) override;
    void setTitle(const QString& title) override;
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
    void Text1_Change();
    void Text2_LostFocus();
    void Check1_MouseDown();
    void Check2_MouseDown();
    void Label7_Change();
    void Label10_Change();
    void Label7_Click();
    void Label10_Click();
    void Label8_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildFromDesign();
    // A press of the disabled "Busy" button, by mouse or by a key meant for it.
    bool pressWhileBusy(QObject* watched, QEvent* event);
    void setCaption(monitor::Control c, const QString& text);
    void copyToClipboard(const QString& text);
    bool intervalInRange() const;

    QtToolkit& toolkit_;
    monitor::FormState state_;
    monitor::MonitorSession session_;
    AlignedTimer timer1_{design::Timer1Interval, true}; // catches up on ticks the UI thread missed
    AlignedTimer timer2_{design::Timer2Interval, false};
    std::map<monitor::Control, QWidget*> controls_;
    QWidget* label8_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    bool shownOnce_ = false;
    // Disabling the focused button moves the focus on; this is where it went, so that keys meant
    // for the button are taken as its press and the focus comes back when it is enabled again.
    QPointer<QWidget> focusWhileBusy_;
    bool busyPressStarted_ = false;
    bool dropPress_ = false; // the press that raised the interval error box is still on its way
};

} // namespace ui
