/*
 * Tracks the open dialog for a host and separates a finish by the user, which runs the clear
 * callback, from a silent dismissal, which does not.
 */
#include "SheetPresenter.h"

namespace loomcast {

SheetPresenterBase::SheetPresenterBase(QWidget *host, std::function<void()> clear)
    : QObject(host), m_host(host), m_clear(std::move(clear))
{
}

SheetPresenterBase::~SheetPresenterBase()
{
    dismissSilently();
}

void SheetPresenterBase::dismissSilently()
{
    if (!m_dialog)
        return;
    QDialog *dialog = m_dialog;
    m_dialog = nullptr;
    disconnect(dialog, nullptr, this, nullptr);
    dialog->blockSignals(true);
    dialog->hide();
    dialog->deleteLater();
}

void SheetPresenterBase::present(QDialog *dialog)
{
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (m_dialog != dialog)
            return;
        // Forgotten before the callbacks run, so a clear that leads back to dismissSilently()
        // finds nothing to close.
        m_dialog = nullptr;
        finishedByUser();
        if (m_clear)
            m_clear();
        emit finished(result);
    });
    presentDialog(dialog);
    emit presented(dialog);
}

} // namespace loomcast
