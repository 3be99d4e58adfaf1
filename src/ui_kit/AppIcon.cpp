/*
 * Supplies the window and tray icons, taking the desktop theme's icon first and a drawing from the
 * Qt resources otherwise.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace loomcast::AppIcon {

QString applicationPath()
{
    return QStringLiteral(":/loomcast/app/loomcast.svg");
}

QString symbolicPath()
{
    return QStringLiteral(":/loomcast/app/loomcast-symbolic.svg");
}

QIcon application()
{
    return QIcon::fromTheme(QStringLiteral("loomcast"), QIcon(applicationPath()));
}

QIcon tray(const QPalette &palette)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("loomcast-symbolic"));
    if (!themed.isNull())
        return themed;
    QSvgRenderer renderer(symbolicPath());
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.render(&p);
        // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the fill
        // tints the symbol and leaves its surroundings transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), palette.color(QPalette::WindowText));
        // The painter has to let go of the pixmap before it is copied into the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace loomcast::AppIcon
