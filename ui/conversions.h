// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The toolkit's numeric test and conversions, and the designs' unit, decided once here for every caller.
#include <QString>
#include <cstdint>
#include <optional>

namespace ui {

// Optional blanks around the number, an optional sign, digits with at most one "." as the decimal
// separator, and at least one digit: "5." and ".6" pass; "1e", "" and "." fail.
bool IsNumeric(const QString& text);

// Nearest integer with halves to the even neighbour; nothing when the text is not numeric or the
// value is out of range.
std::optional<std::int16_t> CInt(const QString& text);
std::optional<std::uint8_t> CByte(const QString& text);

// Places and sizes of the designs are in twips; 15 twips make one pixel at 96 dots per inch.
constexpr int twipsToPixels(int twips) {
    return (twips * 2 + 15) / 30;
}

} // namespace ui
