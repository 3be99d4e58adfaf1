#include "browser_ui/BrowserChrome.h"

#include "ui_kit/Symbols.h"

#include <QLabel>
#include <QPainter>

namespace loomcast {

void Capsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
    QColor fill = Theme::color(ColorRole::WindowBackground, palette());
    fill.setAlphaF(0.92);
    p.setBrush(fill);
    p.setPen(QPen(Theme::color(ColorRole::Separator, palette()), 1));
    p.drawRoundedRect(r, radius, radius);
}

PassiveOverlay::PassiveOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

namespace browser_chrome {

QLabel *symbolLabel(const QString &name, int pixels, ColorRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("symbol", name);
    label->setProperty("symbolRole", int(role));
    label->setProperty("symbolPixels", pixels);
    Symbols::setLabel(label, name, pixels, Theme::color(role, parent->palette()));
    return label;
}

void retintSymbols(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QString name = label->property("symbol").toString();
        if (name.isEmpty())
            continue;
        Symbols::setLabel(label, name, label->property("symbolPixels").toInt(),
                          Theme::color(ColorRole(label->property("symbolRole").toInt()), root->palette()));
    }
}

QFont rounded(TextStyle style, QFont::Weight weight)
{
    return Theme::font(style, weight);
}

} // namespace browser_chrome

} // namespace loomcast
