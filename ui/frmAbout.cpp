// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmAbout.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/conversions.h"
#include "ui/toolkit.h"

namespace ui {

namespace {

enum class Kind { Picture, Label, Button };

struct ControlDesign {
    Kind kind;
    const char* name;
    int left, top, width, height; // twips
    const char* family;           // nullptr: the window's own font
    double points;
    bool bold;
    std::optional<QRgb> fore;
    const char* caption;
};

// clang-format off
constexpr ControlDesign Controls[] = {
//   kind           name             left   top  width  height  family           points  bold   fore                 caption
    {Kind::Picture, "Image1",           0,    0,   720,    720, nullptr,              0, false, {},                  nullptr},
    {Kind::Label,   "lblTitle",       825,   75,  1485,    630, "Comic Sans MS",  20.25, true,  qRgb(255, 192, 128), "Tarvok"},
    {Kind::Label,   "lblVersion",     825,  765,  1335,    300, "MS Sans Serif",   13.5, true,  qRgb(224, 224, 224), "v " TARVOK_VERSION},
    {Kind::Label,   "lblDisclaimer",  810, 1275,  3720,    525, nullptr,              0, false, qRgb(255, 255, 0),   "Sends ICMP echo requests to one host. Watch only hosts you may probe."},
    {Kind::Button,  "cmdOK",         1897, 1845,   630,    300, nullptr,              0, false, {},                  "OK"},
};
// clang-format on

constexpr QRgb Background = qRgb(0, 128, 128); // only seen before the first paint
constexpr int Steps = 256;                     // gradient steps 0..255
constexpr double ScaleHeight = 255.0;          // the client area is 255 units high while painting
constexpr int PenWidth = 2;                    // pixels

} // namespace

frmAbout::frmAbout(QWidget* centreOver)
    // With a parent the window is transient for it, which keeps it out of the taskbar and lets
    // QDialog centre it there; a tool window stays out of the taskbar on its own.
    : QDialog(centreOver ? centreOver->window() : nullptr,
              (centreOver ? Qt::Dialog : Qt::Tool) | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Tarvok"));
    setModal(true);
    setFixedSize(ClientWidth, ClientHeight);
    // The design's palette, as the main window has it, whatever the style and the desktop's theme.
    QPalette palette = designPalette();
    palette.setColor(QPalette::Window, QColor(Background));
    setPalette(palette);
    setAutoFillBackground(true);
    buildFromDesign();
    if (!centreOver) {
        // QDialog would centre it on the screen less the room of a title bar it does not have.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            move(screen->availableGeometry().center() - rect().center());
    }
}

void frmAbout::buildFromDesign() {
    for (const ControlDesign& d : Controls) {
        QWidget* w = nullptr;
        const QString caption = QString::fromLatin1(d.caption ? d.caption : "");
        switch (d.kind) {
        case Kind::Picture: {
            auto* picture = new QLabel(this);
            picture->setPixmap(QPixmap(QStringLiteral(":/tarvok/bolt.xpm")));
            w = picture;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(caption, this);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // The notice's box reaches past the window's right edge; wrapping it short of that
            // edge keeps the last words of a line from being cut off.
            const int overhang = twipsToPixels(d.left + d.width) - ClientWidth;
            label->setContentsMargins(0, 0, std::max(0, overhang), 0);
            w = label;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(caption, this);
            button->setDefault(true);
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
            w = button;
            break;
        }
        }
        w->setObjectName(QString::fromLatin1(d.name));
        w->setGeometry(twipsToPixels(d.left), twipsToPixels(d.top), twipsToPixels(d.width),
                       twipsToPixels(d.height));
        if (d.family) {
            QFont font(QString::fromLatin1(d.family));
            font.setPointSizeF(d.points);
            font.setBold(d.bold);
            w->setFont(font);
        }
        if (d.fore) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::WindowText, QColor(*d.fore));
            w->setPalette(palette);
        }
        // Labels and the picture leave the gradient showing through, and only the button takes the
        // focus, so that Enter always reaches it.
        if (d.kind != Kind::Button) {
            w->setAutoFillBackground(false);
            w->setFocusPolicy(Qt::NoFocus);
        }
    }
}

QColor frmAbout::bandColour(int step) {
    return QColor(0, 100, std::clamp(320 - step, 0, 255));
}

void frmAbout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double unit = height() / ScaleHeight;
    for (int step = 0; step < Steps; ++step) {
        // The band from y = step - 1 to y = step, drawn with the 2-pixel pen inside its outline: the
        // bands are less than a pixel apart, so each covers at least two rows from its upper edge
        // and the later colour stays where it overlaps the one before.
        const int top = static_cast<int>(std::floor((step - 1) * unit));
        const int bottom = std::max(top + PenWidth, static_cast<int>(std::ceil(step * unit)));
        painter.fillRect(0, top, width(), bottom - top, bandColour(step));
    }
}

void frmAbout::openModal(QWidget* centreOver, const std::function<void(QDialog&)>& showModal) {
    // Held by a QPointer: should the window it is centred on go away during the modal display, it
    // takes the About window with it.
    QPointer<frmAbout> about = new frmAbout(centreOver);
    if (showModal)
        showModal(*about);
    else
        about->exec();
    delete about.data();
}

} // namespace ui
