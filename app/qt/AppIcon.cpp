/*
 * Draws the program icon with QPainter on a 32-unit grid scaled to any square size. appIcon
 * gathers sizes 16, 32, 48 and 64 into one QIcon.
 */
#include "app/qt/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace korvane {

QImage appIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A unit is a thirty-second of the side, so at size 64 a unit is 2 pixels and the body spans
    // 44 by 60 pixels.
    const qreal unit = size / 32.0;
    // Body, display and a 3 x 4 key block.
    painter.setPen(QPen(QColor(20, 30, 45), unit));
    painter.setBrush(QColor(45, 62, 88));
    painter.drawRoundedRect(QRectF(5 * unit, 1 * unit, 22 * unit, 30 * unit), 3 * unit, 3 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(140, 210, 160));
    painter.drawRect(QRectF(8 * unit, 4 * unit, 16 * unit, 7 * unit));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Only the bottom-right key, row 3 column 2, is drawn green.
            const bool enterKey = row == 3 && column == 2;
            painter.setBrush(enterKey ? QColor(60, 170, 80) : QColor(225, 228, 232));
            // Keys are 4.5 by 3.2 units on a pitch of 5.5 across and 4.2 down; row 3 column 2
            // starts at (19, 26.1) units.
            painter.drawRoundedRect(QRectF((8 + column * 5.5) * unit, (13.5 + row * 4.2) * unit, 4.5 * unit, 3.2 * unit),
                                    unit, unit);
        }
    }
    // Painting is finished before the image is handed back.
    painter.end();
    return image;
}

QIcon appIcon() {
    QIcon icon;
    // Qt picks the nearest of these pixmaps for each size it draws.
    for (int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}

}  // namespace korvane
