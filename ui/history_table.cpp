// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_table.h"

namespace ui {

void WholeTextDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // At the leading side of the cell as the layout has it, the text itself left to right.
    const Qt::Alignment side = option->direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    option->displayAlignment = (option->displayAlignment & Qt::AlignVertical_Mask) | side | Qt::AlignAbsolute;
    option->direction = Qt::LeftToRight;
}

} // namespace ui
