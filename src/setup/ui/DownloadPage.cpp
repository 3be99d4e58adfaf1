/*
 * Shows one of three looks, picked in sync() from the store's state: detail text and bar while
 * downloading, text and spinner while verifying, and the initializing line otherwise. The cancel
 * button resets the model directly, without asking first.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace loomcast {

using namespace SetupWidgets;

// Follows the store while it fetches and verifies the image.
DownloadPage::DownloadPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 25);
    layout->addWidget(symbol(QStringLiteral("icloud.and.arrow.down"), 50, ColorRole::Accent));
    m_detail = centred(text({}, TextStyle::Headline));
    m_bar = new QProgressBar;
    // The bar counts in thousandths, so sync() scales the store's 0 to 1 progress: 0.4567 becomes
    // 456.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(400);
    m_spinner = new Spinner(Spinner::Small);
    m_initializing = centred(text(tr("Initializing…"), TextStyle::Body));
    layout->addWidget(m_detail);
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_initializing);
    setContent(content);

    auto *cancel = footerButton(tr("Abbrechen"), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    onClick(cancel, &SetupViewModel::reset);
    setFooter(false, nullptr, {cancel});
    bind();
}

void DownloadPage::sync()
{
    const FlashStoreState state = m_store ? m_store->state() : FlashStoreState();
    const bool downloading = state.kind == FlashStoreState::Case::downloading;
    const bool verifying = state.kind == FlashStoreState::Case::verifying;
    m_detail->setVisible(downloading || verifying);
    // The verifying text is also set in the third look, where the label is hidden.
    m_detail->setText(downloading ? state.detail : tr("Verifying…"));
    m_bar->setVisible(downloading);
    // Clamped before scaling, so a progress of 1.2 gives 1000 and -0.1 gives 0, both inside the
    // bar's range.
    m_bar->setValue(int(std::clamp(state.progress, 0.0, 1.0) * 1000));
    m_spinner->setVisible(verifying);
    m_initializing->setVisible(!downloading && !verifying);
}

} // namespace loomcast
