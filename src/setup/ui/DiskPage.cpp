/*
 * Shows the store's cards as a list, or a notice of the same height when there are none. The store
 * holds the choice: picking a row writes it there, and the store's change signals lead back to
 * sync(), which redraws list, highlight and Next button from it. The constructor builds the
 * widgets and the footer first and calls bind() last, because bind() runs sync() at once and
 * sync() uses them.
 */
#include "setup/ui/SetupPages.h"

#include "setup/ui/ConfigView.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// The cards the store found; choosing one selects it in the store.
DiskPage::DiskPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 20);
    layout->addWidget(centred(text(tr("Bitte wähle die Ziel-SD-Karte aus."), TextStyle::Headline)));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("diskList"));
    m_list->setAccessibleName(tr("Ziel-SD-Karte"));
    m_list->setFixedSize(420, 200);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 0, Qt::AlignHCenter);
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("noCards"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch();
    emptyLayout->addWidget(
        symbol(QStringLiteral("sdcard"), Theme::pointSize(TextStyle::LargeTitle) * 1.5, ColorRole::Secondary));
    emptyLayout->addWidget(centred(text(tr("Keine SD-Karte gefunden."), TextStyle::Body, ColorRole::Secondary)));
    emptyLayout->addStretch();
    m_empty->setFixedHeight(200);
    layout->addWidget(m_empty);
    layout->addSpacing(20);
    // The row number is the index into the store's list, which works because sync() adds rows in
    // that order. The range check covers -1 (no current row) and a store list that has become
    // shorter than the rows on show.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_store && row >= 0 && row < m_store->availableDisks().size())
            m_store->setSelectedDisk(m_store->availableDisks().at(row));
    });
    setContent(content);

    auto *rescan = new QPushButton(tr("Neu suchen"));
    rescan->setObjectName(QStringLiteral("rescanButton"));
    rescan->setFlat(true);
    rescan->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    connect(rescan, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->refreshDisks();
    });
    m_next = footerButton(tr("Weiter"), true);
    m_next->setObjectName(QStringLiteral("nextButton"));
    onClick(m_next, &SetupViewModel::continueFromDiskSelection);
    setFooter(true, nullptr, {rescan, m_next});
    bind();
}

void DiskPage::sync()
{
    const QList<FlashableDisk> disks = m_store ? m_store->availableDisks() : QList<FlashableDisk>{};
    m_list->setVisible(!disks.isEmpty());
    m_empty->setVisible(disks.isEmpty());
    // Blocked to the end of sync(): clear() and setCurrentRow() would otherwise fire
    // currentRowChanged, and its handler would write to the store while its state is being read.
    const QSignalBlocker block(m_list);
    // sync() also runs on state changes that leave the cards alone, so the rows are rebuilt only
    // when the list differs from the one on show.
    if (m_shown != disks) {
        m_shown = disks;
        m_list->clear();
        for (const FlashableDisk &disk : disks) {
            auto *item = new QListWidgetItem(m_list);
            auto *row = new QWidget;
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(8, 4, 8, 4);
            rowLayout->addWidget(
                symbol(QStringLiteral("sdcard.fill"), Theme::pointSize(TextStyle::Title3), ColorRole::Orange));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *name = PlainText::label(disk.name);
            QFont medium = name->font();
            medium.setWeight(QFont::Medium);
            name->setFont(medium);
            texts->addWidget(name);
            texts->addWidget(text(ConfigView::sizeLine(disk), TextStyle::Caption, ColorRole::Secondary));
            rowLayout->addLayout(texts, 1);
            // The item has no text of its own, so it takes its height from the row widget.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }
    const auto &selected = m_store ? m_store->selectedDisk() : std::nullopt;
    // With no selection, or one that is no longer in the list, the index is -1 and no row is
    // highlighted.
    const int index = selected ? int(disks.indexOf(*selected)) : -1;
    m_list->setCurrentRow(index);
    if (index < 0)
        m_list->clearSelection();
    m_next->setEnabled(m_store && m_store->selectedDisk().has_value());
}

} // namespace loomcast
