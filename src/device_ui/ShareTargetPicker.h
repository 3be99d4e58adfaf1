#pragma once

#include "devices/DiscoveredDevice.h"

#include <QDialog>

#include <functional>

class QLabel;

namespace loomcast {

// The sheet in which the user picks the adapter that receives shared files: one row per
// eligible adapter (a click picks it at once) and "Cancel". Escape and closing the window count
// as Cancel. It holds no state and talks only to its callbacks.
class ShareTargetPicker : public QDialog
{
    Q_OBJECT
public:
    ShareTargetPicker(PendingShareSelection selection, std::function<QString(const QString &host)> displayName,
                      std::function<void(const DiscoveredDevice &)> onPick, std::function<void()> onCancel,
                      QWidget *parent = nullptr);

    static QString fileCountText(qint64 fileCount);
    // The row buttons, in order (tests).
    QList<QWidget *> rows() const { return m_rows; }

public slots:
    void reject() override;

private:
    void pick(const DiscoveredDevice &device);

    std::function<void(const DiscoveredDevice &)> m_onPick;
    std::function<void()> m_onCancel;
    QList<QWidget *> m_rows;
    QLabel *m_symbol = nullptr;
    QLabel *m_count = nullptr;
    bool m_answered = false;
};

} // namespace loomcast
