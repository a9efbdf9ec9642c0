#include "gui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace zelvo::gui {

QIcon appIcon() {
    QIcon icon;
    for (const int size : kAppIconSizes) {
        icon.addFile(QStringLiteral(":/icons/zelvo-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QImage drawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 256 x 256 grid.
    painter.scale(size / 256.0, size / 256.0);

    // Pins on both long sides.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xB0, 0xBE, 0xC5));
    for (int i = 0; i < 5; ++i) {
        const double y = 98 + i * 25;
        painter.drawRoundedRect(QRectF(20, y, 36, 13), 3, 3);
        painter.drawRoundedRect(QRectF(200, y, 36, 13), 3, 3);
    }

    // The package, with the dot that marks pin 1.
    painter.setPen(QPen(QColor(0x10, 0x1A, 0x1F), 4));
    painter.setBrush(QColor(0x26, 0x32, 0x38));
    painter.drawRoundedRect(QRectF(44, 84, 168, 150), 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x54, 0x6E, 0x7A));
    painter.drawEllipse(QPointF(70, 208), 9, 9);

    // The arrow: the program going into the chip.
    QPainterPath arrow;
    arrow.addPolygon(
        QPolygonF({QPointF(106, 6), QPointF(150, 6), QPointF(150, 104), QPointF(188, 104),
                   QPointF(128, 172), QPointF(68, 104), QPointF(106, 104)}));
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0xBF, 0x36, 0x0C), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xFF, 0xB3, 0x00));
    painter.drawPath(arrow);
    painter.end();
    return image;
}

} // namespace zelvo::gui
