// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three verdicts and how every place that shows one shows it: the word, the colour and the name
// a screen reader gives it. One table, read by the main window, the tray, the announcement, the
// alerts and the history.
#include <QString>
#include <cstdint>

namespace monitor {

enum class Verdict { Online, Offline, NoDns };

// Colours as the toolkit value 0xBBGGRR (red in the low byte).
namespace colour {
inline constexpr std::uint32_t DarkBlue = 0xC00000;
inline constexpr std::uint32_t Black = 0x000000;
inline constexpr std::uint32_t Green = 0x008000;
inline constexpr std::uint32_t Red = 0x0000FF;
} // namespace colour

struct VerdictLook {
    const char* word;           // as the window shows it: "ONLINE", "OFFLINE", "NO DNS"
    std::uint32_t colour;       // of the word, 0xBBGGRR
    const char* accessibleName; // what a screen reader says for it
};

const VerdictLook& lookOf(Verdict verdict);

// The verdict's word as the window shows it.
QString verdictWord(Verdict verdict);

// The toolkit colour as red, green and blue, each 0 to 255.
struct Rgb {
    int red, green, blue;
};
constexpr Rgb rgbOf(std::uint32_t bgr) {
    return Rgb{static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
               static_cast<int>((bgr >> 16) & 0xFF)};
}

} // namespace monitor
