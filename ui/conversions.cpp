// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/conversions.h"

#include <cmath>
#include <limits>

namespace ui {

namespace {

std::optional<double> roundedValue(const QString& text) {
    if (!IsNumeric(text))
        return std::nullopt;
    bool ok = false;
    // The test above admits only what toDouble reads in the C locale, minus exponents and the like.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return std::nearbyint(value); // the default rounding mode sends halves to even
}

template <typename T> std::optional<T> convert(const QString& text) {
    const auto value = roundedValue(text);
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(*value);
}

} // namespace

bool IsNumeric(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    int points = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else if (c == QLatin1Char('.') && points == 0)
            ++points;
        else
            return false;
    }
    return digits > 0;
}

std::optional<std::int16_t> CInt(const QString& text) {
    return convert<std::int16_t>(text);
}
std::optional<std::uint8_t> CByte(const QString& text) {
    return convert<std::uint8_t>(text);
}

} // namespace ui
