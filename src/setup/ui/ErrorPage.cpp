/*
 * Shows the error text of the model's current step, with a single button that resets the model.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// The step's message, as the model gives it, and the way back to the start.
ErrorPage::ErrorPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 14);
    layout->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), 50, ColorRole::Red));
    layout->addWidget(centred(text(tr("Fehler"), TextStyle::Headline)));
    m_message = centred(PlainText::label({}));
    m_message->setObjectName(QStringLiteral("errorMessage"));
    Theme::setForeground(m_message, ColorRole::Secondary);
    m_message->setContentsMargins(20, 0, 20, 0);
    m_message->setWordWrap(true);
    // 636 is the 700 that setContent() sets as minimum width, less the 32 on each side from
    // column(). sync() measures the height for the same number, so change both together.
    m_message->setFixedWidth(636);
    layout->addWidget(m_message);
    setContent(content);

    auto *again = footerButton(tr("Von vorne beginnen"), true);
    again->setObjectName(QStringLiteral("restartButton"));
    onClick(again, &SetupViewModel::reset);
    setFooter(false, nullptr, {again});
    bind();
}

void ErrorPage::sync()
{
    // The text is read only while the model is in the error step; in other steps the label keeps
    // its last text.
    if (!m_vm || m_vm->currentStep().kind != SetupStep::Case::error)
        return;
    m_message->setText(m_vm->currentStep().errorText);
    // Measured after setText(), since the wrapped height depends on the message.
    m_message->setMinimumHeight(m_message->heightForWidth(636));
}

} // namespace loomcast
