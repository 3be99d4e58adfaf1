#pragma once

// Turns an optional trigger (a store's or a screen's "sheet shown for this value") into a
// window-modal dialog:
//
//     m_renameSheet = new SheetPresenter<QString>(
//         this, [](const QString &host, QWidget *parent) { return new RenameSheet(host, parent); },
//         [this] { m_renameHost.reset(); });       // clears the trigger when the sheet finishes
//     ...
//     m_renameHost = host; m_renameSheet->update(m_renameHost);
//
// - a value arrives: the sheet for it opens (presentDialog); an open sheet for another value is
//   closed silently first (its own finished handlers do not run) and replaced;
// - the same value again while open: nothing happens (needs operator== on T);
// - the trigger becomes empty: an open sheet closes silently;
// - the user finishes the sheet (any button, close, Escape): `clear` runs, then finished().
// For a plain flag use SheetPresenter<std::monostate> with updateFlag(bool).

#include "DialogScript.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <optional>
#include <variant>

namespace loomcast {

class SheetPresenterBase : public QObject
{
    Q_OBJECT
public:
    explicit SheetPresenterBase(QWidget *host, std::function<void()> clear);
    ~SheetPresenterBase() override;

    QDialog *current() const { return m_dialog; }
    bool isPresented() const { return m_dialog != nullptr; }
    // Closes the open sheet without clearing the trigger and without its finished handlers.
    void dismissSilently();

signals:
    void presented(QDialog *dialog);
    void finished(int result);

protected:
    QWidget *host() const { return m_host; }
    void present(QDialog *dialog);
    virtual void finishedByUser() {}

private:
    QPointer<QWidget> m_host;
    QPointer<QDialog> m_dialog;
    std::function<void()> m_clear;
};

template <typename T> class SheetPresenter : public SheetPresenterBase
{
public:
    using Factory = std::function<QDialog *(const T &value, QWidget *parent)>;

    SheetPresenter(QWidget *host, Factory make, std::function<void()> clear)
        : SheetPresenterBase(host, std::move(clear)), m_make(std::move(make))
    {
    }

    void update(const std::optional<T> &trigger)
    {
        if (!trigger) {
            m_value.reset();
            dismissSilently();
            return;
        }
        if constexpr (std::equality_comparable<T>) {
            if (isPresented() && m_value && *m_value == *trigger)
                return;
        }
        dismissSilently();
        m_value = trigger;
        if (QDialog *dialog = m_make(*trigger, host()))
            present(dialog);
    }

    void updateFlag(bool shown) requires std::same_as<T, std::monostate>
    {
        update(shown ? std::optional<T>(std::monostate{}) : std::nullopt);
    }

    const std::optional<T> &value() const { return m_value; }

protected:
    void finishedByUser() override { m_value.reset(); }

private:
    Factory m_make;
    std::optional<T> m_value;
};

} // namespace loomcast
