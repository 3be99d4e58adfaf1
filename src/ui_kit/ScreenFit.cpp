#include "ScreenFit.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace loomcast::ScreenFit {

namespace {

QSize frameExtent(QMargins frame)
{
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

// The limits and size lowered to `room`; a fixed side stays fixed at its lowered length.
Placement limited(QSize size, QSize minimum, QSize maximum, QSize room)
{
    Placement p;
    p.minimum = minimum.boundedTo(room);
    p.maximum = maximum;
    if (minimum.width() == maximum.width())
        p.maximum.setWidth(p.minimum.width());
    if (minimum.height() == maximum.height())
        p.maximum.setHeight(p.minimum.height());
    p.size = size.boundedTo(room).expandedTo(p.minimum).boundedTo(p.maximum);
    return p;
}

QRect inside(QRect frame, QRect available)
{
    frame.moveLeft(qBound(available.left(), frame.left(), available.left() + available.width() - frame.width()));
    frame.moveTop(qBound(available.top(), frame.top(), available.top() + available.height() - frame.height()));
    return frame;
}

QMargins frameOf(QWidget *window, const QWidget *over)
{
    // The desktop frames windows alike: a window not made yet takes the frame of the window it
    // opens over, or of another window of the program. Only the first window is made now to ask
    // (making a window early while another one is modal would change what that one blocks).
    if (const QWindow *handle = window->windowHandle())
        return handle->frameMargins();
    if (over && over->windowHandle())
        return over->windowHandle()->frameMargins();
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other != window && other->windowHandle() &&
            (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog))
            return other->windowHandle()->frameMargins();
    }
    window->winId();
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void apply(QWidget *window, const Placement &p)
{
    if (p.minimum != window->minimumSize())
        window->setMinimumSize(p.minimum);
    if (p.maximum != window->maximumSize())
        window->setMaximumSize(p.maximum);
    window->resize(p.size);
    window->move(p.frame.topLeft()); // a window's position is its frame's
}

} // namespace

Placement place(QSize size, QSize minimum, QSize maximum, QMargins frame, QRect over, QRect available)
{
    const QSize room = (available.size() - frameExtent(frame)).expandedTo(QSize(0, 0));
    Placement p = limited(size, minimum, maximum, room);
    QRect outer(QPoint(), p.size + frameExtent(frame));
    outer.moveCenter(over.isValid() ? over.center() : available.center());
    p.frame = inside(outer, available);
    return p;
}

Placement keepInside(QRect geometry, QSize minimum, QSize maximum, QMargins frame, QRect available)
{
    const QSize room = (available.size() - frameExtent(frame)).expandedTo(QSize(0, 0));
    Placement p = limited(geometry.size(), minimum, maximum, room);
    const QRect outer(geometry.topLeft() - QPoint(frame.left(), frame.top()), p.size + frameExtent(frame));
    p.frame = inside(outer, available);
    return p;
}

QRect availableFor(const QWidget *window, const QWidget *over)
{
    const QScreen *screen = over ? over->window()->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fit(QWidget *window, const QWidget *over)
{
    const QWidget *parent = over ? over->window() : nullptr;
    if (parent && !parent->isVisible())
        parent = nullptr;
    const QRect available = availableFor(window, parent);
    if (available.isEmpty())
        return;
    // The size the window is about to get: its layout's, unless someone resized it.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    else if (QLayout *layout = window->layout())
        layout->activate();
    const QMargins frame = frameOf(window, parent);
    apply(window, place(window->size(), window->minimumSize(), window->maximumSize(), frame,
                        parent ? parent->frameGeometry() : QRect(), available));
}

void keepOnScreen(QWidget *window)
{
    const QRect available = availableFor(window);
    if (available.isEmpty())
        return;
    if (QLayout *layout = window->layout())
        layout->activate();
    const QMargins frame = frameOf(window, nullptr);
    const Placement p = keepInside(window->geometry(), window->minimumSize(), window->maximumSize(), frame, available);
    // Left as it is where it already lies inside.
    if (p.size != window->size() || p.minimum != window->minimumSize() ||
        p.frame.topLeft() != window->geometry().topLeft() - QPoint(frame.left(), frame.top()))
        apply(window, p);
}

} // namespace loomcast::ScreenFit
