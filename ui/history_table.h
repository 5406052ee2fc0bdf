// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cells of the history window's outage table: times, lengths and verdict texts, read from left
// to right in every language. Under a right-to-left layout the table's columns follow it and each
// cell keeps to its leading side, but its text is laid out left to right, so that "◂ 2026-03-29
// 02:55:00 +01:00" is never reordered into pieces.
#include <QStyledItemDelegate>

namespace ui {

class WholeTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Public: how a cell is laid out is what the tests look at.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace ui
