/*
 * Presents one adapter as a tile and turns mouse and keyboard input into signals. setInputs()
 * stores the inputs, and apply() derives m_view from them and hands it to the child widgets;
 * painting, the input handlers and the screen-reader state then read the same m_view. The tile
 * never changes its own selection: it emits a request, and the look follows when new inputs
 * arrive. Icon paints the picture with its dot, while Storage handles its own clicks so that they
 * don't also select the tile.
 */
#include "DeviceTile.h"

#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace loomcast {

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// Binds the widget's `target` colour to the role's colour (as symbols take it, not moved for
// contrast) at `alpha`, from the palette it inherits.
void tint(QWidget *widget, QPalette::ColorRole target, ColorRole role, qreal alpha = 1.0)
{
    Theme::bindPalette(widget, [target, role, alpha](QPalette &own, const QPalette &inherited) {
        own.setColor(target, withAlpha(Theme::color(role, inherited), alpha));
    });
}

// One line of the text column, shortened with "…" to the room the tile leaves it.
PlainText::ElidedLabel *detailLabel(QWidget *parent, bool monospaced)
{
    auto *label = new PlainText::ElidedLabel(QString(), parent);
    label->setFont(monospaced ? Theme::monospaced(TextStyle::Caption2) : Theme::font(TextStyle::Caption2));
    Theme::setForeground(label, ColorRole::Tertiary);
    return label;
}

// The tile as a screen reader meets it: an item of the device list, selectable, selected while
// its adapter is the one browsed, unavailable while the adapter is busy. Its name and description
// are the widget's own (DeviceTile::apply sets them).
class TileAccessible : public QAccessibleWidget
{
public:
    explicit TileAccessible(DeviceTile *tile) : QAccessibleWidget(tile, QAccessible::ListItem) {}

    // Built afresh from the tile's view at each query, so there is no copy to keep in step. Busy
    // is reported as disabled although the widget itself stays enabled and can still take focus.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const TileView &view = static_cast<const DeviceTile *>(widget())->view();
        s.selectable = true;
        s.selected = view.selected;
        s.disabled = view.busy;
        return s;
    }
};

// Qt passes the class name from the meta-object, namespace included, so renaming either class
// means changing its string here. Null tells Qt that this factory has nothing for the object.
QAccessibleInterface *deviceListAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("loomcast::DeviceTile"))
        return new TileAccessible(static_cast<DeviceTile *>(object));
    if (className == QLatin1String("loomcast::DeviceTileList"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::List);
    return nullptr;
}

// Both constructors call this, since either widget may be made first; the static's initialiser
// runs once, so the factory is not installed again for each tile.
void installDeviceListAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(deviceListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

DeviceTileList::DeviceTileList(QWidget *parent) : QWidget(parent)
{
    installDeviceListAccessible();
    setObjectName(QStringLiteral("deviceList"));
    setAccessibleName(tr("Devices"));
}

// The 54-point icon box with its glow, gradient square, symbol and the status dot (which
// reaches 4 points beyond the box).
class DeviceTile::Icon : public QWidget
{
public:
    explicit Icon(QWidget *parent) : QWidget(parent) { setFixedSize(58, 58); }

    // Keeps what painting needs and schedules a repaint. Colours stay as roles and are resolved
    // from the palette in paintEvent(), so a repaint after a palette change picks up the new ones.
    void setView(const TileView &view)
    {
        m_symbol = view.iconSymbol;
        m_color = view.iconColor;
        m_glow = view.glow;
        m_dot = view.dotColor;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        const QColor color = Theme::color(m_color, pal);
        const QRectF box(0, 0, 54, 54);
        if (m_glow) {
            // A soft glow: the accent at 15 % spread over a few widening rounded rectangles.
            const QColor accent = Theme::color(ColorRole::Accent, pal);
            // Four layers of 3.75 % each, from 3 points inside the box out to its edge. Where they
            // all overlap they add up to about 14 %, while the outermost point has a single layer,
            // which makes the edge soft.
            for (int i = 3; i >= 0; --i) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(accent, 0.15 / 4));
                p.drawRoundedRect(box.adjusted(i, i, -i, -i), 14, 14);
            }
        }
        // The box's centre is (27, 27), so the square runs from (2, 2) to (52, 52) and leaves the
        // glow 2 points on each side.
        const QRectF square = QRectF(0, 0, 50, 50).translated(box.center() - QPointF(25, 25));
        QLinearGradient gradient(square.topLeft(), square.bottomRight());
        gradient.setColorAt(0, withAlpha(color, 0.22));
        gradient.setColorAt(1, withAlpha(color, 0.08));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(square, 12, 12);
        const int side = 24;
        p.drawPixmap(QPointF(box.center().x() - side / 2.0, box.center().y() - side / 2.0),
                     Symbols::pixmap(m_symbol, color, side, devicePixelRatioF()));
        // Status dot over the bottom-trailing corner, moved 4 right and 4 down.
        const QRectF corner = m_glow ? box : square;
        // A dot of radius 5 set into the corner has its centre 5 points inside it; the shift of 4
        // leaves 1. With the glow the centre is (53, 53) and the dot reaches 58, the size of the
        // widget, so a larger dot or shift needs a larger fixed size.
        const QPointF centre = corner.bottomRight() + QPointF(4 - 5, 4 - 5);
        p.setBrush(Theme::color(m_dot, pal));
        p.setPen(QPen(Theme::color(ColorRole::WindowBackground, pal), 1.5));
        p.drawEllipse(centre, 5, 5);
    }

private:
    QString m_symbol;
    ColorRole m_color = ColorRole::Secondary;
    bool m_glow = false;
    ColorRole m_dot = ColorRole::Secondary;
};

// The drop-storage and SD-card indicators; a click opens the SD-card status.
class DeviceTile::Storage : public QWidget
{
public:
    explicit Storage(DeviceTile *tile) : QWidget(tile), m_tile(tile)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        for (Part *part : {&m_drop, &m_sd}) {
            part->box = new QWidget(this);
            auto *column = new QVBoxLayout(part->box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            part->symbol = new SymbolLabel(QStringLiteral("sdcard"), 16, ColorRole::Secondary, part->box);
            part->value = PlainText::label(QString(), part->box);
            part->value->setFont(Theme::systemFont(9, QFont::DemiBold));
            part->caption = PlainText::label(QString(), part->box);
            part->caption->setFont(Theme::systemFont(8));
            Theme::setForeground(part->caption, ColorRole::Secondary);
            for (QLabel *l : std::initializer_list<QLabel *>{part->symbol, part->value, part->caption}) {
                l->setAlignment(Qt::AlignHCenter);
                column->addWidget(l, 0, Qt::AlignHCenter);
            }
            row->addWidget(part->box);
        }
        setCursor(Qt::PointingHandCursor);
    }

    void setView(const TileView &view)
    {
        show(m_drop, view.drop);
        show(m_sd, view.sd);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release counts just inside the block, so dragging off it before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_tile->m_view.busy)
            emit m_tile->actionRequested(TileAction::OpenSDCard);
        // Accepted even when nothing was emitted; otherwise the release would go on to the tile,
        // which would ask for Select.
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    struct Part
    {
        QWidget *box = nullptr;
        SymbolLabel *symbol = nullptr;
        QLabel *value = nullptr;
        QLabel *caption = nullptr;
    };

    // An absent indicator hides its whole box, so it takes no room in the row. The hidden widgets
    // keep their last contents, which the next present indicator overwrites.
    void show(Part &part, const std::optional<TileView::Indicator> &indicator)
    {
        part.box->setVisible(indicator.has_value());
        if (!indicator)
            return;
        part.symbol->setSymbol(indicator->symbol);
        part.symbol->setRole(indicator->color);
        part.value->setText(indicator->value);
        tint(part.value, QPalette::WindowText, indicator->color);
        part.caption->setText(indicator->caption);
        tint(part.caption, QPalette::WindowText, ColorRole::Secondary);
        part.box->setToolTip(indicator->tooltip);
    }

    DeviceTile *m_tile;
    Part m_drop;
    Part m_sd;
};

DeviceTile::DeviceTile(QWidget *parent) : QWidget(parent)
{
    installDeviceListAccessible();
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);

    m_icon = new Icon(this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    // This stretch and the one at the end keep the text lines centred when some of them are
    // hidden.
    column->addStretch(1);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    m_title = new PlainText::ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("tileTitle"));
    m_title->setFont(Theme::font(TextStyle::Callout, QFont::DemiBold));
    titleRow->addWidget(m_title, 1);
    m_seal = new SymbolLabel(QStringLiteral("checkmark.seal.fill"), Symbols::pixelSize(TextStyle::Caption2),
                             ColorRole::Blue, this);
    titleRow->addWidget(m_seal);
    column->addLayout(titleRow);

    m_statusRow = new QWidget(this);
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    m_spinner = new Spinner(Spinner::Mini, m_statusRow);
    m_spinner->setColorRole(ColorRole::Secondary);
    statusLayout->addWidget(m_spinner);
    m_status = new PlainText::ElidedLabel(QString(), m_statusRow);
    m_status->setObjectName(QStringLiteral("tileStatus"));
    m_status->setFont(Theme::font(TextStyle::Caption));
    statusLayout->addWidget(m_status, 1);
    column->addWidget(m_statusRow);

    m_hostLine = detailLabel(this, true);
    m_hardwareLine = detailLabel(this, false);
    m_firmwareLine = detailLabel(this, true);
    for (QWidget *l : {m_hostLine, m_hardwareLine, m_firmwareLine})
        column->addWidget(l);
    column->addStretch(1);
    row->addLayout(column, 1);

    m_separator = new QWidget(this);
    m_separator->setFixedWidth(1);
    m_separator->setAutoFillBackground(true);
    tint(m_separator, QPalette::Window, ColorRole::Primary, 0.08);
    row->addWidget(m_separator);
    m_storage = new Storage(this);
    row->addWidget(m_storage, 0, Qt::AlignVCenter);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    // Comes last because apply() touches the child widgets and the effect created above. The tile
    // shows the default inputs until setInputs() is called.
    apply();
}

void DeviceTile::setInputs(const TileInputs &inputs)
{
    // Equal inputs skip the work, so a caller may pass them again freely; a view without an icon
    // symbol is derived again even then.
    if (inputs == m_inputs && !m_view.iconSymbol.isEmpty())
        return;
    m_inputs = inputs;
    apply();
}

// A line without text is hidden and takes no room in the column; a present but empty string still
// shows its label.
void DeviceTile::setLine(PlainText::ElidedLabel *label, const std::optional<QString> &text)
{
    label->setVisible(text.has_value());
    if (text)
        label->setFullText(*text);
}

void DeviceTile::apply()
{
    // Read before m_view is replaced, as the screen-reader event below needs the old value to tell
    // whether the selection changed.
    const bool wasSelected = m_view.selected;
    m_view = tileView(m_inputs);
    m_icon->setView(m_view);
    m_title->setFullText(m_view.title);
    m_seal->setVisible(m_view.showDefaultSeal);

    m_statusRow->setVisible(m_view.statusKind != TileView::StatusKind::none);
    m_spinner->setVisible(m_view.statusKind == TileView::StatusKind::spinner);
    m_status->setFullText(m_view.statusText);
    tint(m_status, QPalette::WindowText, m_view.statusColor);
    setLine(m_hostLine, m_view.hostLine);
    setLine(m_hardwareLine, m_view.hardwareLine);
    setLine(m_firmwareLine, m_view.firmwareLine);

    m_separator->setVisible(m_view.showStorage);
    m_storage->setVisible(m_view.showStorage);
    m_storage->setView(m_view);

    // The busy look fades in and out (ease-in-out, 0.25 s).
    const qreal opacity = m_view.busy ? 0.5 : 1.0;
    if (!qFuzzyCompare(m_opacity->opacity(), opacity)) {
        // A tile that isn't visible, as during construction, takes the new opacity at once.
        if (isVisible()) {
            auto *fade = new QPropertyAnimation(m_opacity, "opacity", this);
            fade->setDuration(250);
            fade->setEasingCurve(QEasingCurve::InOutQuad);
            // With no start value set, the fade begins at the current opacity, so a busy change
            // halfway, say at 0.7, turns back from there without a jump.
            fade->setEndValue(opacity);
            // The animation frees itself when done; with the tile as its parent it also goes if
            // the tile is deleted first.
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            m_opacity->setOpacity(opacity);
        }
    }
    setCursor(m_view.busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setToolTip(QString());
    // What a screen reader says: the adapter's name and state, then the other lines.
    setAccessibleName(tileAccessibleName(m_inputs, m_view));
    setAccessibleDescription(tileAccessibleDescription(m_view));
    // Sent after m_view holds the new state, because a screen reader may ask for state() in reply.
    // The flag in the event names what changed, not its new value, so it is true on deselection
    // too.
    if (wasSelected != m_view.selected && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QMenu *DeviceTile::makeMenu(QWidget *parent)
{
    const QList<MenuEntry> entries = tileMenu(m_inputs);
    if (entries.isEmpty())
        return nullptr;
    auto *menu = new SymbolMenu(parent);
    for (const MenuEntry &e : entries) {
        if (e.isDivider()) {
            menu->addSeparator();
            continue;
        }
        // Copied for the lambda, which runs after the loop is over. The lambda also holds this
        // tile, so the tile must live as long as the menu can be used.
        const TileAction what = e.action;
        // The entry's title is source text, looked up under the "DeviceTile" context when the menu
        // is made.
        menu->addEntry(
            QCoreApplication::translate("DeviceTile", qPrintable(e.title)), e.symbol,
            [this, what] { emit actionRequested(what); }, e.destructive ? SymbolMenu::Destructive : SymbolMenu::Normal);
    }
    return menu;
}

void DeviceTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    // The 2 points left free at the bottom are for the shadow, which is shifted down by 2 when
    // selected and by 1 otherwise.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -2);
    QPainterPath path;
    path.addRoundedRect(r, 16, 16);
    // Shadow: one soft line below the surface.
    p.fillPath(path.translated(0, m_view.selected ? 2 : 1),
               m_view.selected ? withAlpha(Theme::color(ColorRole::Accent, pal), 0.15) : QColor(0, 0, 0, 10));
    QColor fill = m_view.selected ? withAlpha(Theme::color(ColorRole::Accent, pal), 0.10)
                                  : withAlpha(Theme::color(ColorRole::Primary, pal), m_hovered ? 0.05 : 0.03);
    // Lay the translucent fill over the window colour so the shadow does not show through.
    p.fillPath(path, Theme::color(ColorRole::WindowBackground, pal));
    p.fillPath(path, fill);
    if (m_view.selected) {
        p.setPen(QPen(withAlpha(Theme::color(ColorRole::Accent, pal), 0.4), 1.5));
        p.drawPath(path);
    }
    if (hasFocus()) {
        // The keyboard's place: a full-strength ring inside the edge.
        QPainterPath ring;
        // A 2.5-point pen centred 1.5 points in covers 0.25 to 2.75 points from the edge, so the
        // ring stays within the surface.
        ring.addRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);
        p.setPen(QPen(Theme::color(ColorRole::Accent, pal), 2.5));
        p.drawPath(ring);
    }
}

void DeviceTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the tile cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_view.busy)
        emit actionRequested(TileAction::Select);
    QWidget::mouseReleaseEvent(event);
}

void DeviceTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void DeviceTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void DeviceTile::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeMenu(this);
    if (!menu)
        return;
    // popup() returns at once, so the menu can't be deleted here; it deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opened from the keyboard: under the tile's title, its first entry ready for Return.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    if (keyboard && !menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().constFirst());
    menu->popup(keyboard ? mapToGlobal(QPoint(m_title->x(), m_title->geometry().bottom())) : event->globalPos());
}

void DeviceTile::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys carry this modifier; if it stayed, the keypad's Enter and arrows would count as
    // modified and match nothing below.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    static const QHash<int, Move> moves{{Qt::Key_Up, Move::Previous},   {Qt::Key_Down, Move::Next},
                                        {Qt::Key_PageUp, Move::PageUp}, {Qt::Key_PageDown, Move::PageDown},
                                        {Qt::Key_Home, Move::First},    {Qt::Key_End, Move::Last}};
    // Moving works on a busy tile too, so the keyboard doesn't get stuck on it. Returning without
    // the base class keeps the event accepted, so a scroll area around the tile doesn't scroll as
    // well.
    if (mods == Qt::NoModifier && moves.contains(key)) {
        emit moveRequested(moves.value(key));
        return;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        if (!m_view.busy) {
            emit actionRequested(TileAction::Select);
            emit opened();
        }
        return;
    }
    if ((mods == Qt::NoModifier && key == Qt::Key_Menu) || (mods == Qt::ShiftModifier && key == Qt::Key_F10)) {
        // The keyboard reason makes contextMenuEvent() place the menu under the title, so the
        // centre given here isn't used for the position.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, rect().center(), mapToGlobal(rect().center()));
        contextMenuEvent(&menu);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceTile::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // A tile scrolled out of the list comes into view.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            // Keeps a vertical margin of 6 around the tile. The break stops at the nearest scroll
            // area, so outer ones don't move; with none above, the loop simply ends.
            area->ensureWidgetVisible(this, 0, 6);
            break;
        }
    }
    update();
}

void DeviceTile::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The ring goes with this repaint, since paintEvent() draws it from hasFocus().
    update();
}

} // namespace loomcast
