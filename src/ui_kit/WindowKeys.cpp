#include "WindowKeys.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>

namespace loomcast::WindowKeys {

namespace {

// Sees the Escape presses that reach the window itself: those its focus widget did not take.
class EscapeCloses : public QObject
{
public:
    explicit EscapeCloses(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        m_window->close();
        return true;
    }

private:
    QWidget *m_window;
};

} // namespace

void addCloseKeys(QWidget *window, Escape escape)
{
    auto *close = new QShortcut(window);
    // The desktop's Close keys, and Ctrl+W also where its key scheme has other ones.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    const QKeySequence ctrlW(QKeyCombination(Qt::ControlModifier, Qt::Key_W));
    if (!keys.contains(ctrlW))
        keys.append(ctrlW);
    close->setKeys(keys);
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, window, [guard = QPointer<QWidget>(window)] {
        if (guard)
            guard->close();
    });
    if (escape == Escape::Closes && !qobject_cast<QDialog *>(window))
        new EscapeCloses(window);
}

} // namespace loomcast::WindowKeys
