/*
 * Shows that the installation is done: a check mark, a title, an instruction and one footer button
 * that resets the model.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/SymbolLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// There is no bind() here because the texts are fixed and sync() stays empty. A widget that
// depends on the model would need both an override and a bind() call at the end.
SuccessPage::SuccessPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 18);
    layout->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 70, ColorRole::Green));
    layout->addWidget(centred(text(tr("Fertig!"), TextStyle::Title, ColorRole::Primary, QFont::Bold)));
    layout->addWidget(centred(text(tr("Du kannst die SD-Karte jetzt in dein Loomcast-Gerät einlegen und es "
                                      "einschalten."),
                                   TextStyle::Body, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    setContent(content);

    auto *again = footerButton(tr("Von vorne beginnen"), false);
    again->setObjectName(QStringLiteral("restartButton"));
    onClick(again, &SetupViewModel::reset);
    setFooter(false, nullptr, {again});
}

} // namespace loomcast
