// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every benchmark prints its rows with: the median of its samples, fixed decimals, and one
// row of the README's Markdown table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline void row(const std::string& what, const std::string& ours, const std::string& peer,
                const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", what.c_str(), ours.c_str(), peer.c_str(), ratio.c_str(),
                target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

} // namespace bench
