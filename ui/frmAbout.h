// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About window: the program's picture, title and version over a painted blue gradient.
#include <QColor>
#include <QDialog>
#include <functional>

class QPaintEvent;

namespace ui {

class frmAbout : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 295;  // pixels, 4425 twips
    static constexpr int ClientHeight = 149; // pixels, 2235 twips

    // The window opens centred over centreOver's window, or over the screen when there is none.
    explicit frmAbout(QWidget* centreOver = nullptr);

    // Builds a fresh About window, shows it modally and discards it once it has closed, so that
    // every opening starts again from the design. showModal replaces the modal display (exec() by
    // default); it must return only when the window has closed.
    static void openModal(QWidget* centreOver, const std::function<void(QDialog&)>& showModal = {});

    // Colour of gradient step 0..255, from the top of the window to its bottom.
    static QColor bandColour(int step);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildFromDesign();
};

} // namespace ui
