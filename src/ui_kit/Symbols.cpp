/*
 * Turns symbol names into icons and pixmaps. A name is first looked up in a fixed table, and an
 * unknown one yields a null result and a single warning. icon() asks the desktop theme first; the
 * other forms use the bundled SVG, read through a cache, rendered at the device size and
 * recoloured pixel by pixel. SymbolEngine stores a name and a colour source rather than pixels, so
 * each size is drawn fresh. The cache and the set of warned names have no lock, so calls belong on
 * the GUI thread.
 */
#include "Symbols.h"

#include "TextColor.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <cmath>

namespace loomcast::Symbols {

Q_LOGGING_CATEGORY(lcSymbols, "loomcast.Symbols")

namespace {

struct Entry
{
    const char *symbol;
    const char *theme; // a freedesktop standard icon name, else a common theme name
};

// Every symbol the screens name, with the theme icon that means the same thing.
constexpr Entry kTable[] = {
    {"4.circle", "network-wired"},
    {"6.circle", "network-wired"},
    {"42.circle", "help-about"},
    {"archivebox", "package-x-generic"},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.down.circle", "go-down"},
    {"arrow.down.to.line", "document-save"},
    {"arrow.right", "go-next"},
    {"arrow.right.circle", "go-next"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"arrow.triangle.2.circlepath.circle", "system-software-update"},
    {"arrow.triangle.2.circlepath.circle.fill", "system-software-update"},
    {"arrow.up.circle", "go-up"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen"},
    {"arrow.up.right", "go-jump"},
    {"bolt.badge.arrow.down.fill", "system-software-install"},
    {"bolt.slash.fill", "dialog-error"},
    {"cable.connector.horizontal", "drive-removable-media-usb"},
    {"calendar", "x-office-calendar"},
    {"calendar.badge.clock", "appointment-new"},
    {"checklist.checked", "emblem-default"},
    {"checkmark", "object-select"},
    {"checkmark.circle", "emblem-ok"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"checkmark.seal", "emblem-default"},
    {"checkmark.seal.fill", "emblem-default"},
    {"chevron.backward", "go-previous"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"circle", "radio"},
    {"circle.dashed", "emblem-unreadable"},
    {"clock", "appointment-soon"},
    {"cpu", "cpu"},
    {"desktopcomputer", "computer"},
    {"doc", "text-x-generic"},
    {"doc.badge.ellipsis", "document-properties"},
    {"doc.badge.gearshape", "document-properties"},
    {"doc.badge.plus", "document-new"},
    {"doc.on.doc", "edit-copy"},
    {"doc.richtext", "x-office-document"},
    {"eject", "media-eject"},
    {"envelope.fill", "mail-message-new"},
    {"exclamationmark.shield.fill", "security-low"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"externaldrive", "drive-removable-media"},
    {"externaldrive.badge.questionmark", "drive-removable-media"},
    {"externaldrive.connected.to.line.below", "network-server"},
    {"externaldrive.fill", "drive-removable-media"},
    {"eye", "view-reveal"},
    {"eye.slash", "view-conceal"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder-new"},
    {"folder.fill", "folder"},
    {"gearshape", "preferences-system"},
    {"hand.raised.fill", "dialog-password"},
    {"icloud.and.arrow.down", "folder-download"},
    {"info.circle", "dialog-information"},
    {"info.circle.fill", "dialog-information"},
    {"internaldrive", "drive-harddisk"},
    {"list.bullet", "view-list"},
    {"lock", "system-lock-screen"},
    {"lock.fill", "system-lock-screen"},
    {"memorychip", "media-flash"},
    {"minus.magnifyingglass", "zoom-out"},
    {"network", "network-workgroup"},
    {"network.slash", "network-offline"},
    {"paintpalette", "applications-graphics"},
    {"pencil", "document-edit"},
    {"pencil.circle.fill", "document-edit"},
    {"photo", "image-x-generic"},
    {"photo.badge.exclamationmark", "image-missing"},
    {"plus", "list-add"},
    {"plus.magnifyingglass", "zoom-in"},
    {"point.3.connected.trianglepath.dotted", "draw-path"},
    {"rectangle.badge.person.crop", "contact-new"},
    {"rectangle.dashed.and.paperclip", "mail-attachment"},
    {"ruler", "measure"},
    {"scissors", "edit-cut"},
    {"sdcard", "media-flash"},
    {"sdcard.fill", "media-flash"},
    {"sidebar.right", "view-right-pane"},
    {"sidebar.trailing", "view-right-pane"},
    {"square.and.arrow.down.fill", "document-save"},
    {"square.and.arrow.up.on.square", "document-send"},
    {"square.grid.2x2", "view-grid"},
    {"trash", "user-trash"},
    {"wand.and.stars", "tools-wizard"},
    {"wifi", "network-wireless"},
    {"wifi.circle", "network-wireless"},
    {"wifi.exclamationmark", "network-wireless-disconnected"},
    {"xmark", "window-close"},
    {"xmark.circle.fill", "window-close"},
};

// Built on the first call and kept for the program's life. A symbol listed twice would keep its
// last row, because insert() replaces.
const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> t = [] {
        QHash<QString, QString> h;
        for (const Entry &e : kTable)
            h.insert(QString::fromLatin1(e.symbol), QString::fromLatin1(e.theme));
        return h;
    }();
    return t;
}

// Drawing code can ask for the same name on every repaint, so each unknown name is logged once and
// then remembered.
void warnUnknown(const QString &name)
{
    static QSet<QString> warned;
    if (!warned.contains(name)) {
        warned.insert(name);
        qCWarning(lcSymbols) << "unknown symbol" << name;
    }
}

// Returns the SVG bytes, empty if the file can't be opened. The empty result is cached too, so a
// failed name is not tried again. The reference points into the cache: use it before the next
// call, which may insert and move the entries.
const QByteArray &drawing(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QFile f(fallbackPath(name));
        it = cache.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return *it;
}

// The drawings use black ink and white knock-outs. Rendered as they are, the ink's coverage
// (alpha, less the white share) becomes the tint's alpha, so knock-outs are truly transparent
// and a symbol reads the same on light and dark backgrounds.
QImage renderTinted(const QString &name, const QColor &color, int side)
{
    // Empty or malformed data makes the renderer invalid, and the null image passes up as a null
    // pixmap.
    QSvgRenderer renderer(drawing(name));
    if (!renderer.isValid())
        return {};
    // Straight alpha matters here: if premultiplied, a half-covered white edge would read red as
    // about 128 instead of 255 and leave a tinted fringe around the knock-out.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
    }
    // The colour's own alpha byte is dropped, since the loop supplies one for each pixel.
    const QRgb tint = color.rgb() & 0x00ffffff;
    const int tintAlpha = color.alpha();
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int a = qAlpha(line[x]);
            const int white = qRed(line[x]); // unpremultiplied: 0 for ink, 255 for a knock-out
            // Integer steps from left to right: a = 255, white = 55 and tintAlpha = 128 give 255 *
            // 200 / 255 = 200, then 200 * 128 / 255 = 100. A pure knock-out gives 0 whatever the
            // tint.
            const int alpha = a * (255 - white) / 255 * tintAlpha / 255;
            line[x] = tint | (QRgb(alpha) << 24);
        }
    }
    return image;
}

// Renders the bundled drawing at every size asked, in a fixed colour or in the palette's
// text colour at paint time.
class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, std::optional<QColor> color) : m_name(std::move(name)), m_color(std::move(color)) {}
    SymbolEngine(QString name, std::function<QColor()> live) : m_name(std::move(name)), m_live(std::move(live)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The pixmap is rendered at the target's pixel ratio, so it stays sharp on a scaled
        // screen; without a device 1.0 is assumed.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, Symbols::pixmap(m_name, colorFor(mode), std::min(rect.width(), rect.height()), dpr));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        return Symbols::pixmap(m_name, colorFor(mode), side, scale);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Symbols are rendered square, so the shorter side decides: a request for 24 x 16 gives 16
        // x 16.
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QIconEngine *clone() const override
    {
        // The copy must go through the constructor that matches the colour source; passing m_color
        // for a live engine would lose the callback.
        return m_live ? new SymbolEngine(m_name, m_live) : new SymbolEngine(m_name, m_color);
    }
    QString key() const override { return QStringLiteral("loomcast-symbol"); }
    bool isNull() override { return drawing(m_name).isEmpty(); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        // A live colour is returned as it is; fading for the disabled mode is left to the
        // callback.
        if (m_live)
            return m_live();
        QColor c = m_color ? *m_color : QGuiApplication::palette().color(QPalette::WindowText);
        // An opaque colour drops to alpha 0.35 when disabled, and a translucent 0.5 to 0.175.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.35f);
        return c;
    }

    QString m_name;
    std::optional<QColor> m_color;
    std::function<QColor()> m_live;
};

} // namespace

QStringList names()
{
    QStringList list = table().keys();
    list.sort();
    return list;
}

bool contains(const QString &name)
{
    return table().contains(name);
}

QString themeName(const QString &name)
{
    return table().value(name);
}

QString fallbackPath(const QString &name)
{
    // The name isn't checked here; a path with no resource behind it ends as an empty drawing.
    return QStringLiteral(":/loomcast/symbols/%1.svg").arg(name);
}

QIcon icon(const QString &name)
{
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    // The theme may lack the icon, so the engine goes along as the fallback; QIcon takes ownership
    // of the engine.
    return QIcon::fromTheme(themeName(name), QIcon(new SymbolEngine(name, std::nullopt)));
}

QIcon tintedIcon(const QString &name, const QColor &color)
{
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    return QIcon(new SymbolEngine(name, color));
}

QIcon liveIcon(const QString &name, std::function<QColor()> color)
{
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    // The callback is kept by the engine and its clones and runs at each draw, so whatever it
    // captures must outlive the icon.
    return QIcon(new SymbolEngine(name, std::move(color)));
}

QPixmap pixmap(const QString &name, const QColor &color, int pixels, qreal devicePixelRatio)
{
    if (!contains(name)) {
        warnUnknown(name);
        return {};
    }
    // Device pixels: 16 at ratio 1.25 gives 20, and 15 at 1.5 gives 22.5, rounded to 23. The floor
    // of 1 keeps the image from being empty for tiny or zero sizes.
    const int side = std::max(1, int(std::lround(pixels * devicePixelRatio)));
    const QImage image = renderTinted(name, color, side);
    if (image.isNull())
        return {};
    QPixmap pm = QPixmap::fromImage(image);
    // Marks the 20 device pixels of the first example as 16 logical ones, so layouts see the size
    // asked for.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

int pixelSize(TextStyle style)
{
    return int(std::lround(QFontMetricsF(Theme::font(style)).height()));
}

int pixelSizeForPoints(qreal points)
{
    return int(std::lround(QFontMetricsF(Theme::systemFont(points)).height()));
}

} // namespace loomcast::Symbols
