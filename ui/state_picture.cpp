// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/state_picture.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

namespace ui {

namespace {

// The colour comes from the verdict's look, so the badge follows that table.
QColor badgeColour(std::optional<monitor::Verdict> verdict) {
    if (!verdict)
        return QColor(128, 128, 128);
    const monitor::Rgb rgb = monitor::rgbOf(monitor::lookOf(*verdict).colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

} // namespace

QImage statePicture(std::optional<monitor::Verdict> verdict, int size) {
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show wherever nothing opaque is drawn over
    // them.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, size, size), QImage(QStringLiteral(":/tarvok/bolt.xpm")));
    // The badge in the lower right corner, ringed in white so that it reads on any panel.
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal diameter = size * 0.5;
    // At size 64 the diameter is 32 and the corner 64 - 32 - 1 = 31, so the outline ends at 63.
    const QRectF badge(size - diameter - 1, size - diameter - 1, diameter, diameter);
    // The ring is centred on the outline: about 2.7 pixels wide at size 64, and 1 pixel for sizes
    // up to 24.
    painter.setPen(QPen(Qt::white, std::max(1.0, size / 24.0)));
    painter.setBrush(badgeColour(verdict));
    painter.drawEllipse(badge);
    return picture;
}

QString statePictureFile(alerts::LinkState state) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = QDir(folder).filePath(
        state == alerts::LinkState::Up ? QStringLiteral("state-up.png") : QStringLiteral("state-down.png"));
    // An existing file is returned without being redrawn, so a changed drawing shows only once the
    // cached file is gone.
    if (QFileInfo::exists(path))
        return path;
    const monitor::Verdict verdict =
        state == alerts::LinkState::Up ? monitor::Verdict::Online : monitor::Verdict::Offline;
    // mkpath also succeeds when the folder exists; if it fails, nothing is drawn.
    if (!QDir().mkpath(folder) || !statePicture(verdict).save(path, "PNG"))
        return QString();
    return path;
}

} // namespace ui
