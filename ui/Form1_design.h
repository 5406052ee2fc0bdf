// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The design of the main window as data: one row per control, turned into widgets by one loop.
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace ui {

// The window's title, before the verdict's word when there is one.
inline const QString AppTitle = QStringLiteral("Tarvok by Olberin");

// The controls that the window and its tests reach by their names in the design.
enum class Control {
    Text1,    // host
    Text2,    // interval in seconds
    Command1, // Start / Stop / Busy
    Image1,   // session picture
    Frame1,   // "Checking" / "Status"
    Label9,   // verdict word
    Label7,   // last opposite state
    Label10,  // resolved name
    Label2_0, // status line
    Label2_1, // round-trip line
    Check1,   // stop when ONLINE
    Check2,   // stop when OFFLINE
    Option1,  // beep on ONLINE
    Option2,  // beep on OFFLINE
    Option3,  // no beeps
};

} // namespace ui

namespace ui::design {

enum class Kind { Frame, Label, TextBox, CheckBox, OptionButton, Button, Picture };
enum class Pointer { Arrow, Pencil, PressingHand, PointingHand };

struct Font {
    const char* family;
    double points;
    bool bold = false;
    bool underline = false;
};

inline constexpr Font Arial{"Arial", 8.25};
inline constexpr Font SansSerif{"MS Sans Serif", 8.25};
inline constexpr Font ArialBold{"Arial", 8.25, true};
inline constexpr Font ArialLarge{"Arial", 27.75, true};
inline constexpr Font ComicLink{"Comic Sans MS", 8.25, false, true}; // underlined, as a link

inline constexpr std::uint32_t WindowBack = 0x80C0FF; // toolkit value 0xBBGGRR: RGB 0xFFC080
inline constexpr std::uint32_t PaleBox = 0xC0E0FF;    // RGB 0xFFE0C0
inline constexpr std::uint32_t LineGrey = 0x808080;

struct ControlDesign {
    const char* name;
    Kind kind;
    const char* container;        // frame it lies in; nullptr for the window
    int left, top, width, height; // twips, relative to the container
    int tab;                      // tab position; -1 for none
    const char* caption;
    Font font;
    std::optional<std::uint32_t> back; // painted background; none: transparent or the standard
    std::optional<std::uint32_t> fore;
    Qt::Alignment align;
    Pointer pointer;
    const char* tooltip;
};

inline constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignTop;
inline constexpr Qt::Alignment Centre = Qt::AlignHCenter | Qt::AlignTop;
inline constexpr Qt::Alignment Right = Qt::AlignRight | Qt::AlignTop;

// Frames come before the controls that lie in them; later rows stack above earlier ones.
// clang-format off
inline const ControlDesign Controls[] = {
//   name         kind                container  left   top  width  height  tab  caption                               font        back        fore      align   pointer                tooltip
    {"Frame2",    Kind::Frame,        nullptr,     75,   75,  2865,   1440,   8, "Input",                              Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Label1",    Kind::Label,        "Frame2",   120,  270,   435,    240,   9, "Host :",                             SansSerif,  WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Label4",    Kind::Label,        "Frame2",   150, 1140,   615,    240,  10, "Interval:",                          Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Label6",    Kind::Label,        "Frame2",  1125, 1140,   615,    240,  11, "seconds",                            Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Text1",     Kind::TextBox,      nullptr,    645,  300,  2175,    315,   3, "",                                   SansSerif,  {},         {},       Left,   Pointer::Pencil,       " Enter IP address, or DNS name "},
    {"Check1",    Kind::CheckBox,     nullptr,    180,  690,  2700,    240,  21, "Stop, when status turns ONLINE",     SansSerif,  WindowBack, {},       Left,   Pointer::Arrow,        " Checking this box stops the Ping session once the host turns to be ONLINE "},
    {"Check2",    Kind::CheckBox,     nullptr,    180,  930,  2700,    240,  22, "Stop, when status turns OFFLINE",    SansSerif,  WindowBack, {},       Left,   Pointer::Arrow,        " Checking this box stops the Ping session once the host turns to be OFFLINE "},
    {"Text2",     Kind::TextBox,      nullptr,    825, 1185,   315,    240,   7, "10",                                 ArialBold,  {},         {},       Centre, Pointer::Arrow,        " Choose an update interval between 1 sec. and 60 sec. "},
    {"Image1",    Kind::Picture,      nullptr,   3525,    0,   720,    720,  -1, "",                                   Arial,      {},         {},       Left,   Pointer::Arrow,        " While in session, the Lightning bolt will show up "},
    {"Command1",  Kind::Button,       nullptr,   3225,  750,  1215,    315,   4, "Start",                              SansSerif,  {},         {},       Centre, Pointer::PressingHand, nullptr},
    {"Label8",    Kind::Label,        nullptr,   3600, 1200,   465,    240,  19, "About",                              ComicLink,  {},         0xFF0000, Centre, Pointer::PointingHand, nullptr},
    {"Frame1",    Kind::Frame,        nullptr,   4650,   75,  2640,    990,   5, "Status",                             SansSerif,  WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Label9",    Kind::Label,        "Frame1",    75,  210,  2490,    615,   6, "",                                   ArialLarge, {},         {},       Centre, Pointer::Arrow,        " This frame shows the result of the Ping session : ONLINE or OFFLINE "},
    {"Label7",    Kind::Label,        nullptr,   4545, 1125,  2820,    195,  18, "",                                   Arial,      WindowBack, 0x0000FF, Centre, Pointer::Arrow,        nullptr},
    {"Label10",   Kind::Label,        nullptr,   4545, 1320,  2820,    195,  20, "",                                   Arial,      WindowBack, 0x0000FF, Centre, Pointer::Arrow,        nullptr},
    {"Frame4",    Kind::Frame,        nullptr,     75, 1725,  2865,   1140,  17, "Sound",                              Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Option1",   Kind::OptionButton, "Frame4",    75,  225,  2715,    240,   2, "Beep when status turns \"Online\"",  Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Option2",   Kind::OptionButton, "Frame4",    75,  525,  2715,    240,   1, "Beep when status turns \"Offline\"", Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Option3",   Kind::OptionButton, "Frame4",    75,  825,  1365,    240,   0, "No Beeps",                           Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Frame3",    Kind::Frame,        nullptr,   3300, 1725,  3990,   1140,  12, "Info",                               Arial,      WindowBack, {},       Left,   Pointer::Arrow,        nullptr},
    {"Label3",    Kind::Label,        "Frame3",   210,  225,  1140,    240,  13, "Return Status :",                    SansSerif,  WindowBack, {},       Right,  Pointer::Arrow,        nullptr},
    {"Label2(0)", Kind::Label,        "Frame3",  1410,  225,  2475,    240,  16, "",                                   SansSerif,  PaleBox,    0xC00000, Left,   Pointer::Arrow,        " Shows the status of the host being Pinged "},
    {"Label5",    Kind::Label,        "Frame3",    60,  735,  1290,    240,  14, "Round Trip Time :",                  SansSerif,  WindowBack, {},       Right,  Pointer::Arrow,        nullptr},
    {"Label2(1)", Kind::Label,        "Frame3",  1410,  735,  2475,    240,  15, "",                                   SansSerif,  PaleBox,    0xC00000, Left,   Pointer::Arrow,        " RTT in milliseconds "},
};
// clang-format on

struct LineDesign {
    const char* name;
    int x1, y1, x2, y2; // twips, in the window
    std::uint32_t colour;
};

// clang-format off
inline constexpr LineDesign Lines[] = {
//   name       x1    y1    x2    y2  colour
    {"Line1",    0, 1650, 7500, 1650, LineGrey},
    {"Line2", 3120, 1650, 3120, 3225, LineGrey},
};
// clang-format on

inline constexpr int ClientWidth = 7365;
inline constexpr int ClientHeight = 2970;
inline constexpr int Timer1Interval = 1000;
inline constexpr int Timer2Interval = 200;

} // namespace ui::design
