/*
 * Shows the store's progress while a card is written, under a symbol that pulses only while the
 * page is visible. sync() switches the bar between a measured and a busy look, and the show and
 * hide events start and stop the animation. The cancel button just raises a flag in the model, so
 * the write goes on until something else acts on it.
 */
#include "setup/ui/SetupPages.h"

#include "setup/ui/ConfigView.h"
#include "ui_kit/SymbolLabel.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace loomcast {

using namespace SetupWidgets;

// The card is written: a pulsing symbol and the store's progress. "Abbrechen" only asks.
FlashingPage::FlashingPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 22);
    auto *icon = symbol(QStringLiteral("square.and.arrow.down.fill"), 60, ColorRole::Accent);
    m_pulse = new QGraphicsOpacityEffect(icon);
    m_pulse->setOpacity(0.6);
    icon->setGraphicsEffect(m_pulse);
    // One round takes three seconds: opacity 0.6 at the start, 1.0 after 1500 ms, 0.6 at the end.
    // Start and end are equal, so the endless loop has no visible jump.
    m_animation = new QVariantAnimation(icon);
    m_animation->setDuration(3000);
    m_animation->setStartValue(0.6);
    m_animation->setKeyValueAt(0.5, 1.0);
    m_animation->setEndValue(0.6);
    m_animation->setEasingCurve(QEasingCurve::InOutSine);
    m_animation->setLoopCount(-1);
    // The effect is the connection's context, so the lambda is never called after the effect is
    // destroyed.
    connect(m_animation, &QVariantAnimation::valueChanged, m_pulse,
            [pulse = m_pulse](const QVariant &v) { pulse->setOpacity(v.toDouble()); });
    layout->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(centred(
        text(tr("System wird auf die SD-Karte kopiert…"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    titles->addWidget(centred(text(tr("SD-Karte nicht entfernen."), TextStyle::Subheadline, ColorRole::Secondary)));
    layout->addLayout(titles);
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("writeProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(420);
    m_under = centred(text({}, TextStyle::Caption, ColorRole::Secondary));
    m_under->setObjectName(QStringLiteral("writeDetail"));
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    layout->addWidget(m_under);
    setContent(content);

    auto *cancel = footerButton(tr("Abbrechen"), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel = cancel;
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_vm)
            m_vm->setShowCancelFlashConfirm(true);
    });
    setFooter(false, nullptr, {cancel});
    bind();
}

// The pulse starts from rest each time the page comes into view.
void FlashingPage::showEvent(QShowEvent *event)
{
    SetupPage::showEvent(event);
    // start() does nothing on a running animation, so stop() comes first to make it begin at 0.6
    // again.
    m_animation->stop();
    m_animation->start();
}

void FlashingPage::hideEvent(QHideEvent *event)
{
    SetupPage::hideEvent(event);
    // A hidden page needs no animation ticks; the opacity goes back to its resting value by hand,
    // since stop() leaves it wherever the pulse was.
    m_animation->stop();
    m_pulse->setOpacity(0.6);
}

void FlashingPage::sync()
{
    // A cancelled write winds down: there is nothing more to cancel.
    m_cancel->setEnabled(!m_vm || !m_vm->isCancellingWrite());
    const FlashStoreState state = m_store ? m_store->state() : FlashStoreState();
    if (state.kind == FlashStoreState::Case::flashing) {
        // The range is set again each time, because the other branch may have changed it. A
        // progress of 0.25 fills 250 of the 1000 steps.
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::clamp(state.progress, 0.0, 1.0) * 1000));
        Theme::setForeground(m_under, ColorRole::Primary);
        m_under->setText(ConfigView::percentText(state.progress));
        m_under->show();
    } else {
        // A range of 0 to 0 turns the bar into Qt's busy indicator, for states without a measured
        // progress. The detail line shows only while preparing.
        m_bar->setRange(0, 0);
        m_under->setVisible(state.kind == FlashStoreState::Case::preparing);
        Theme::setForeground(m_under, ColorRole::Secondary);
        m_under->setText(state.detail);
    }
}

} // namespace loomcast
