/*
 * Paints each button picture with QPainter on a transparent pixmap and returns it as an icon. Each
 * glyph function passes its drawing steps as a lambda to drawn, then hands the pixmap to
 * withDisabled, which adds the greyed image. Nothing is cached, so each call paints afresh.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPixmap>
#include <functional>

namespace kvd::toolkit {

namespace {

QPixmap drawn(QSize size, const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(size);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return pixmap;
}

QIcon withDisabled(const QPixmap& normal) {
    QIcon icon(normal);
    QImage grey = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            const QColor c = grey.pixelColor(x, y);
            // Squeezes grey into 128 to 213: black becomes 128 and white 128 + 255 / 3 = 213.
            // Alpha is kept, so the outline stays the same.
            const int g = 128 + qGray(c.rgb()) / 3;
            grey.setPixelColor(x, y, QColor(g, g, g, c.alpha()));
        }
    }
    icon.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    return icon;
}

}  // namespace

QIcon copyGlyph() {
    return withDisabled(drawn({16, 16}, [](QPainter& p) {
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 8, 10);
        // Painted second, so its white fill covers the overlapping corner of the first sheet.
        p.drawRect(6, 4, 8, 10);
        p.drawLine(8, 7, 12, 7);
        p.drawLine(8, 9, 12, 9);
        p.drawLine(8, 11, 12, 11);
    }));
}

QIcon folderGlyph() {
    return withDisabled(drawn({16, 15}, [](QPainter& p) {
        p.setPen(QColor(128, 96, 0));
        p.setBrush(QColor(255, 214, 64));
        p.drawRect(1, 4, 13, 9);
        p.drawRect(1, 2, 5, 2);
    }));
}

QIcon tickGlyph() {
    return withDisabled(drawn({18, 18}, [](QPainter& p) {
        p.setPen(QPen(QColor(0, 160, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygon({QPoint(3, 9), QPoint(7, 14), QPoint(15, 4)}));
    }));
}

QIcon crossGlyph() {
    return withDisabled(drawn({18, 18}, [](QPainter& p) {
        p.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(4, 4, 14, 14);
        p.drawLine(14, 4, 4, 14);
    }));
}

}  // namespace kvd::toolkit
