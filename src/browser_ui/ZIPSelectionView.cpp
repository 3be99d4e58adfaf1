/*
 * Draws a dialog from snapshots of a view model. The connected model signals take a fresh
 * ZIPSheetState and pass it to showState, which either updates the choice in place or rebuilds the
 * body under a header that stays. Clicks and keys go the other way, into the model, and the rows
 * and buttons change once it reports back. In the ready phase a list model feeds a delegate that
 * paints the rows, and the member pointers to that phase's widgets are null while another body is
 * shown. Reading the archive begins with the first show, not with construction.
 */
#include "ZIPSelectionView.h"

#include "adapter_api/AdapterText.h"
#include "browser_ui/FileCells.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace loomcast {

using Kind = ZIPSelectionViewModel::Phase::Kind;

// The braces fill the fields by position, so this order must follow their declaration in the
// header.
ZIPSheetState ZIPSheetState::of(const ZIPSelectionViewModel &model)
{
    return {model.phase(), model.selectedIDs(), model.preserveFolderStructure(), model.leftOutCount(),
            model.destinationPath()};
}

// Uploading, uploadError and done are left out: during an upload reject() refuses to close, and
// the other two phases carry a "Done" button in the body.
bool ZIPSheetState::showsCancel() const
{
    return phase.kind == Kind::analyzing || phase.kind == Kind::ready || phase.kind == Kind::empty ||
           phase.kind == Kind::error;
}

bool ZIPSheetState::showsFolderSwitch() const
{
    return std::any_of(phase.entries.begin(), phase.entries.end(),
                       [](const ZIPEntryItem &item) { return !item.directory.isEmpty(); });
}

// Only sizes are compared, which holds as long as selectedIDs contains nothing but IDs of listed
// entries and no two entries share one. The isEmpty test keeps an empty list, 0 of 0, from
// counting as fully selected.
bool ZIPSheetState::allSelected() const
{
    return phase.kind == Kind::ready && !phase.entries.isEmpty() && selectedIDs.size() == phase.entries.size();
}

namespace {

// A counted text of the sheet: "%n" takes the number, and the English singular comes from
// EnglishPlurals (or a translation).
QString counted(const char *text, qsizetype n)
{
    // A free function has no tr(), so the translation context is spelled out; a lookup succeeds
    // only for texts filed under this same name.
    return QCoreApplication::translate("ZIPSelectionView", text, nullptr, int(n));
}

} // namespace

QString ZIPSheetState::countText() const
{
    return counted("%n files found", phase.entries.size());
}

QString ZIPSheetState::selectButtonText() const
{
    return allSelected() ? QDialog::tr("Deselect All") : QDialog::tr("Select All");
}

// Three chosen IDs give "Upload 3 Files". With none, the text tells why updateChoice has disabled
// the button.
QString ZIPSheetState::uploadButtonText() const
{
    return selectedIDs.isEmpty() ? QDialog::tr("No Files Selected") : counted("Upload %n Files", selectedIDs.size());
}

QString ZIPSheetState::destinationText() const
{
    return destinationPath.isEmpty() ? QDialog::tr("Drop") : destinationPath;
}

// The empty string doubles as a flag: both body builders test it to decide whether the note gets a
// line at all.
QString ZIPSheetState::leftOutText() const
{
    return leftOutCount > 0 ? counted("%n files with unsafe names were left out.", leftOutCount) : QString();
}

QString ZIPSheetState::sentText() const
{
    return counted("%n Files Sent", phase.uploadedCount);
}

QString ZIPSheetState::renamedText() const
{
    return phase.renamedCount > 0 ? counted("%n files were renamed to avoid duplicates.", phase.renamedCount)
                                  : QString();
}

// The entries of the ready phase as rows, each with whether it is chosen: a checkable item that
// reports its check state, so a screen reader says which rows are on. Archive names are outside
// text: what the rows show is cut to a name's length before it is measured.
class ZIPEntryListModel : public QAbstractListModel
{
public:
    // Numbered above Qt::UserRole so they cannot collide with Qt's own roles. InFolderRole answers
    // yes or no without preparing the folder's text, which is enough for sizeHint.
    enum Role { FolderRole = Qt::UserRole + 1, InFolderRole, ChosenRole };

    using QAbstractListModel::QAbstractListModel;

    // A model reset makes an attached view forget its indexes and current row, which is why a mere
    // change of choice goes through setChosen instead.
    void setEntries(QList<ZIPEntryItem> entries, QSet<QUuid> chosen)
    {
        beginResetModel();
        m_entries = std::move(entries);
        m_chosen = std::move(chosen);
        endResetModel();
    }

    void setChosen(QSet<QUuid> chosen)
    {
        // Right after makeReadyBody the set is the one setEntries was given, so the updateChoice
        // that follows ends here without a repaint.
        if (chosen == m_chosen)
            return;
        m_chosen = std::move(chosen);
        // The whole list is reported rather than the rows that differ. With no entries the last
        // row would be -1, hence the check. ChosenRole covers the painted mark, CheckStateRole
        // what a screen reader is told.
        if (!m_entries.isEmpty())
            emit dataChanged(index(0), index(int(m_entries.size()) - 1), {ChosenRole, Qt::CheckStateRole});
    }

    // The row must be in range. The reference holds until the next setEntries or the end of this
    // model.
    const ZIPEntryItem &entryAt(int row) const { return m_entries.at(row); }

    // A flat list: an entry has no children, so a valid parent has zero rows.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }

    // The flag describes the row as checkable. It does not make the view write anything here:
    // setData is not overridden, and switching goes through the view model.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        const ZIPEntryItem &item = m_entries.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return visibleName(item.filename);
        case Qt::AccessibleTextRole:
            // "rose.pes" in "flowers" reads as "rose.pes, in flowers". Both names go into one arg
            // call, so a "%2" inside a file name stays as it is; chained calls would fill it in.
            return item.directory.isEmpty()
                       ? visibleName(item.filename)
                       : ZIPSelectionView::tr("%1, in %2").arg(visibleName(item.filename), visibleName(item.directory));
        case Qt::CheckStateRole:
            return m_chosen.contains(item.id) ? Qt::Checked : Qt::Unchecked;
        case FolderRole:
            return visibleName(item.directory);
        case InFolderRole:
            return !item.directory.isEmpty();
        case ChosenRole:
            return m_chosen.contains(item.id);
        default:
            return {};
        }
    }

private:
    QList<ZIPEntryItem> m_entries;
    QSet<QUuid> m_chosen;
};

namespace {

// Made without a parent; the layout that receives it supplies one. A plain HLine is drawn in the
// foreground colour, so the Mid role is what colours the line.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Centring and wrapping come together, for paragraphs that may need several lines. A short heading
// leaves `centred` false and is placed in the middle by its layout.
QLabel *textLabel(QWidget *parent, const QString &text, TextStyle style, ColorRole role, bool centred = false)
{
    QLabel *label = PlainText::label(text, parent);
    label->setFont(Theme::font(style));
    Theme::setForeground(label, role);
    if (centred) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
    }
    return label;
}

QLabel *symbolLabel(QWidget *parent, const QString &name, int points, ColorRole role)
{
    auto *label = new SymbolLabel(name, Symbols::pixelSizeForPoints(points), role, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// The delegate measures rows with this font and also paints with it. If the two differed, row
// heights and baselines would no longer match the text.
QFont entryNameFont()
{
    return Theme::font(TextStyle::Body);
}

QFont entryFolderFont()
{
    return Theme::font(TextStyle::Caption);
}

// One entry of the list: the check mark, the name and, for an entry in a folder, the folder
// below it; tinted while chosen. The whole row is one tap target (the view's rows span its width).
class ZIPEntryRow : public QStyledItemDelegate
{
public:
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 6;
    static constexpr int kSpacing = 10;
    static constexpr int kLineSpacing = 1;

    // Heights are measured once here and stay fixed for the delegate's life, so sizeHint, asked
    // for row after row, only adds integers.
    explicit ZIPEntryRow(QObject *parent)
        : QStyledItemDelegate(parent), m_nameHeight(QFontMetrics(entryNameFont()).height()),
          m_folderHeight(QFontMetrics(entryFolderFont()).height()), m_symbol(Symbols::pixelSize(TextStyle::Body))
    {
    }

    // No width of its own: a long name is cut, it never widens the list.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const bool inFolder = index.data(ZIPEntryListModel::InFolderRole).toBool();
        // With a name 17 high, a folder line of 14 and a symbol of 20, a row in a folder is 17 + 1
        // + 14 + 12 = 44 high, and one outside any folder is 20 + 12 = 32.
        const int lines = m_nameHeight + (inFolder ? kLineSpacing + m_folderHeight : 0);
        return {0, std::max(lines, m_symbol) + 2 * kVerticalPadding};
    }

    // Paints the row completely and never calls the base class, so the style adds no check box or
    // selection colour. The painter is shared between rows, hence save and restore around the
    // changes.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        const QPalette &palette = option.palette;
        const bool chosen = index.data(ZIPEntryListModel::ChosenRole).toBool();
        const QColor accent = Theme::color(ColorRole::Accent, palette);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (chosen) {
            QColor fill = accent;
            fill.setAlphaF(0.06f);
            p->fillRect(r, fill);
        }
        file_cells::drawSymbol(p, chosen ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                               chosen ? accent : Theme::color(ColorRole::Secondary, palette), m_symbol,
                               QPointF(r.left() + kHorizontalPadding + m_symbol / 2.0, r.center().y() + 0.5));

        if (option.state & QStyle::State_HasFocus) {
            // The keyboard's row: what Space and Return switch on or off.
            p->setBrush(Qt::NoBrush);
            p->setPen(QPen(accent, 2));
            // The pen is 2 wide and reaches 1 beyond the path, so insets of 4 and 2 keep the
            // outline inside this row, clear of its neighbours.
            p->drawRoundedRect(QRectF(r).adjusted(4, 2, -4, -2), 6, 6);
        }
        const int left = r.left() + kHorizontalPadding + m_symbol + kSpacing;
        // QRect::right() is the last pixel inside, so 1 is added to get the edge. In a row from 0
        // to 419 with a symbol of 20, left is 16 + 20 + 10 = 46 and the width 420 - 16 - 46 = 358.
        // A very narrow row gives 0, not a negative width.
        const int width = std::max(0, r.right() + 1 - kHorizontalPadding - left);
        const QString folder = index.data(ZIPEntryListModel::FolderRole).toString();
        const int block = m_nameHeight + (folder.isEmpty() ? 0 : kLineSpacing + m_folderHeight);
        // Centres the one or two lines as a block: 32 of text in a row of 44 starts 6 below its
        // top.
        int top = r.top() + (r.height() - block) / 2;
        const QFontMetrics names(entryNameFont());
        p->setFont(entryNameFont());
        p->setPen(Theme::color(ColorRole::Primary, palette));
        // drawText with a point takes the baseline, not the top edge, so the ascent is added.
        p->drawText(QPoint(left, top + names.ascent()),
                    names.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        if (!folder.isEmpty()) {
            top += m_nameHeight + kLineSpacing;
            const QFontMetrics folders(entryFolderFont());
            p->setFont(entryFolderFont());
            p->setPen(Theme::color(ColorRole::Tertiary, palette));
            p->drawText(QPoint(left, top + folders.ascent()), folders.elidedText(folder, Qt::ElideRight, width));
        }
        p->restore();
    }

    // Rows are switched by the list (a click anywhere on the row, Space or Return), not by a
    // check box of the style's.
    bool editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &) override
    {
        return false;
    }

private:
    int m_nameHeight;
    int m_folderHeight;
    int m_symbol;
};

// The list of rows, 4 points of room above the first and below the last. Space and Return switch
// the keyboard's row on or off (Return does not send: the sheet's default button is not reached
// from here).
class EntryList : public QListView
{
public:
    explicit EntryList(QWidget *parent) : QListView(parent) { setViewportMargins(0, 4, 0, 4); }
    // The one way from the list into the model, used by the keys here and by the clicked signal.
    // Empty until makeReadyBody sets it.
    std::function<void(const QModelIndex &)> toggle;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // Enter on the number pad arrives with KeypadModifier, so that one is masked out. With
        // Shift, Ctrl or Alt held, the key keeps its usual meaning in QListView.
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (toggle && currentIndex().isValid())
                toggle(currentIndex());
            // Taken even when no row is current; passed on, Return would reach the dialog and
            // press its default button.
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QListView::focusInEvent(event);
        // Gives the keyboard a row to act on as soon as the list is entered. A row that is already
        // current is kept.
        if (!currentIndex().isValid() && model() && model()->rowCount() > 0)
            setCurrentIndex(model()->index(0, 0));
    }
};

} // namespace

// Builds the parts that last as long as the dialog, the header and the holder for the body, and
// connects the model before drawing its first state.
ZIPSelectionView::ZIPSelectionView(QString zipPath, QString endpoint, QSet<QString> allowedExtensions,
                                   QString destinationPath, ZIPSelectionViewModel::Completion onCompleted,
                                   LoomAPIClient *api, QWidget *parent)
    : QDialog(parent),
      m_model(new ZIPSelectionViewModel(std::move(zipPath), std::move(endpoint), std::move(allowedExtensions),
                                        std::move(destinationPath), std::move(onCompleted), api, this))
{
    setWindowTitle(tr("ZIP Archive"));
    setFixedSize(420, 480);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget;
    auto *grid = new QGridLayout(header);
    grid->setContentsMargins(16, 14, 16, 14);
    auto *title = new QLabel(tr("ZIP Archive"));
    title->setFont(Theme::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignCenter);
    // The title spans all three columns and Cancel shares the first cell with it, so the title is
    // centred on the full width whatever the width of the button.
    grid->addWidget(title, 0, 0, 1, 3);
    m_cancel = new QPushButton(tr("Cancel"));
    // A push button in a QDialog is auto-default unless told otherwise, which could let Return
    // trigger Cancel.
    m_cancel->setAutoDefault(false);
    QSizePolicy keepHeight = m_cancel->sizePolicy();
    keepHeight.setRetainSizeWhenHidden(true); // the header keeps its height in every phase
    m_cancel->setSizePolicy(keepHeight);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(m_cancel, 0, 0, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    outer->addWidget(header);
    outer->addWidget(divider());

    m_bodyHolder = new QVBoxLayout;
    m_bodyHolder->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_bodyHolder, 1);

    // Whichever signal fires, the whole state is read again, so no handler has to know which part
    // changed.
    const auto follow = [this] { showState(ZIPSheetState::of(*m_model)); };
    connect(m_model, &ZIPSelectionViewModel::phaseChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::selectedIDsChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::preserveFolderStructureChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::leftOutCountChanged, this, follow);
    // m_body is still null, so this first call takes the render path and there is a body before
    // the dialog appears.
    showState(ZIPSheetState::of(*m_model));
}

void ZIPSelectionView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog gets further show events when it is hidden and shown again; the flag keeps the
    // archive from being read a second time.
    if (m_started)
        return;
    m_started = true;
    launch(this, m_model->analyze());
}

// Cancel, Escape and closing the window all come through here in a QDialog, so one check covers
// them.
void ZIPSelectionView::reject()
{
    // Files being sent cannot be stopped from here.
    if (m_state.phase.kind == Kind::uploading)
        return;
    QDialog::reject();
}

void ZIPSelectionView::showState(const ZIPSheetState &state)
{
    // Rebuilding loses the scroll position and the current row, so a change of choice alone must
    // keep the list: switching one of 500 rows only updates the marks and the two buttons. A
    // change of the folder setting does rebuild.
    const bool sameList = m_body && state.phase.kind == Kind::ready && m_state.phase.kind == Kind::ready &&
                          state.phase.entries == m_shownEntries &&
                          state.preserveFolderStructure == m_state.preserveFolderStructure;
    // Stored after the comparison, which needs the old state, and before the calls below, which
    // read nothing but m_state.
    m_state = state;
    if (sameList)
        updateChoice();
    else
        render();
}

void ZIPSelectionView::render()
{
    m_cancel->setVisible(m_state.showsCancel());
    // Cleared before the old body goes, so that updateChoice and the list's toggle cannot reach
    // widgets about to be deleted. makeReadyBody sets them again.
    m_entries = nullptr;
    m_list = nullptr;
    m_shownEntries.clear();
    m_selectButton = nullptr;
    m_uploadButton = nullptr;
    if (m_body) {
        // The old body may hold the control whose signal led here.
        m_bodyHolder->removeWidget(m_body);
        // deleteLater acts only back in the event loop; hidden now, the old body does not show
        // beside the new one in the meantime.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = m_state.phase.kind == Kind::ready ? makeReadyBody() : makeCentredBody();
    m_bodyHolder->addWidget(m_body);
    m_body->show();
    // makeReadyBody leaves both buttons without text; this fills them in and settles whether
    // Upload is enabled.
    if (m_state.phase.kind == Kind::ready)
        updateChoice();
    // Each phase opens with the keyboard on its control: the rows to choose from, "Done", or
    // "Cancel".
    QPushButton *done = nullptr;
    // Found by the object name that makeCentredBody assigns, so the body builders need to return
    // only the body.
    for (QPushButton *b : m_body->findChildren<QPushButton *>())
        done = b->objectName() == QLatin1String("done") ? b : done;
    // isVisibleTo is used for Cancel because the first render happens before the dialog is on
    // screen, when isVisible would be false. While uploading, none of the three applies and no
    // focus is set.
    if (m_list)
        m_list->setFocus(Qt::OtherFocusReason);
    else if (done)
        done->setFocus(Qt::OtherFocusReason);
    else if (m_cancel->isVisibleTo(this))
        m_cancel->setFocus(Qt::OtherFocusReason);
}

// Serves the phases other than ready. The equal stretches at both ends keep the content in the
// vertical middle.
QWidget *ZIPSelectionView::makeCentredBody()
{
    auto *body = new QWidget(this);
    auto *stack = new QVBoxLayout(body);
    stack->setSpacing(14);
    stack->addStretch(1);
    // With a margin the widget fills the width between the margins, which gives wrapped text a
    // line length. Without one it keeps its own width and is centred.
    const auto add = [stack](QWidget *w, int margin = 0) {
        if (margin == 0) {
            stack->addWidget(w, 0, Qt::AlignHCenter);
            return;
        }
        auto *padded = new QHBoxLayout;
        padded->setContentsMargins(margin, 0, margin, 0);
        padded->addWidget(w);
        stack->addLayout(padded);
    };
    const auto doneButton = [this](bool prominent) {
        auto *button = new QPushButton(tr("Done"));
        button->setObjectName(QStringLiteral("done"));
        button->setDefault(prominent);
        if (prominent)
            button->setMinimumHeight(32);
        connect(button, &QPushButton::clicked, this, &QDialog::accept);
        return button;
    };
    const ZIPSelectionViewModel::Phase &phase = m_state.phase;
    switch (phase.kind) {
    case Kind::analyzing:
        add(new Spinner(Spinner::Regular));
        add(textLabel(body, tr("Analyzing..."), TextStyle::Body, ColorRole::Secondary));
        break;
    case Kind::empty:
        add(symbolLabel(body, QStringLiteral("archivebox"), 44, ColorRole::Secondary));
        add(textLabel(body, tr("No Matching Files"), TextStyle::Headline, ColorRole::Primary));
        add(textLabel(body, tr("The ZIP archive contains no embroidery files matching your allowed formats."),
                      TextStyle::Subheadline, ColorRole::Secondary, true),
            40);
        // Without this note, an archive whose files were dropped for their names would look as if
        // it had never held any.
        if (!m_state.leftOutText().isEmpty())
            add(textLabel(body, m_state.leftOutText(), TextStyle::Caption, ColorRole::Secondary, true), 32);
        break;
    case Kind::error:
    case Kind::uploadError: {
        const bool upload = phase.kind == Kind::uploadError;
        add(symbolLabel(body, QStringLiteral("exclamationmark.triangle.fill"), 44,
                        upload ? ColorRole::Red : ColorRole::Orange));
        add(textLabel(body, upload ? tr("Upload Failed") : tr("Cannot Read Archive"), TextStyle::Headline,
                      ColorRole::Primary));
        add(textLabel(body, phase.text, TextStyle::Subheadline, ColorRole::Secondary, true), 40);
        // showsCancel is false for uploadError, so this button is the visible way out; after a
        // read error, Cancel is still in the header.
        if (upload) {
            add(doneButton(false));
        }
        break;
    }
    case Kind::uploading: {
        auto *bar = new QProgressBar;
        bar->setFixedWidth(200);
        bar->setTextVisible(false);
        // A range of 0 to 0 would turn QProgressBar into a busy indicator, so the maximum is at
        // least 1.
        bar->setRange(0, std::max(phase.total, 1));
        // The bar counts finished files while `current` names the one being sent: at file 3 of 10
        // it stands at 2. A `current` of 0 stays at 0.
        bar->setValue(std::max(phase.current - 1, 0));
        add(bar);
        auto *spinner = new Spinner(Spinner::Small);
        stack->addSpacing(4);
        add(spinner);
        add(textLabel(body, tr("Uploading %1 of %2...").arg(phase.current).arg(phase.total), TextStyle::Body,
                      ColorRole::Secondary));
        break;
    }
    case Kind::done: {
        add(symbolLabel(body, QStringLiteral("checkmark.circle.fill"), 52, ColorRole::Green));
        QLabel *count = textLabel(body, m_state.sentText(), TextStyle::Title2, ColorRole::Primary);
        count->setFont(Theme::font(TextStyle::Title2, QFont::Bold));
        add(count);
        add(textLabel(body, tr("All selected files have been sent to the device."), TextStyle::Subheadline,
                      ColorRole::Secondary, true),
            40);
        if (phase.renamedCount > 0) {
            // Icon and text share one widget so that `add` can pad them together, and the
            // stretches on both sides centre them as a pair.
            auto *note = new QWidget(body);
            auto *line = new QHBoxLayout(note);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            line->addStretch(1);
            auto *icon = new SymbolLabel(QStringLiteral("info.circle"), Symbols::pixelSize(TextStyle::Caption),
                                         ColorRole::Secondary, body);
            line->addWidget(icon, 0, Qt::AlignVCenter);
            line->addWidget(textLabel(body, m_state.renamedText(), TextStyle::Caption, ColorRole::Secondary));
            line->addStretch(1);
            add(note, 32);
        }
        add(doneButton(true));
        break;
    }
    // render sends this phase to makeReadyBody, so nothing is added for it here.
    case Kind::ready:
        break;
    }
    stack->addStretch(1);
    return body;
}

// Builds the list with its controls from m_state and sets the ready-phase pointers. Texts that
// depend on the choice are left to updateChoice.
QWidget *ZIPSelectionView::makeReadyBody()
{
    auto *body = new QWidget(this);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(16, 10, 16, 10);
    top->addWidget(textLabel(body, m_state.countText(), TextStyle::Subheadline, ColorRole::Secondary));
    top->addStretch(1);
    m_selectButton = new QPushButton;
    m_selectButton->setFlat(true);
    m_selectButton->setAutoDefault(false);
    m_selectButton->setFont(Theme::font(TextStyle::Subheadline));
    m_selectButton->setCursor(Qt::PointingHandCursor);
    Theme::bindPalette(m_selectButton, [](QPalette &own, const QPalette &inherited) {
        own.setColor(QPalette::ButtonText, Theme::color(ColorRole::Accent, inherited));
    });
    // Changes only the model; selectedIDsChanged then brings the new marks and the button's new
    // label through showState.
    connect(m_selectButton, &QPushButton::clicked, this, [this] {
        if (m_model->allSelected())
            m_model->setSelectedIDs({});
        else
            m_model->selectAll();
    });
    top->addWidget(m_selectButton);
    stack->addLayout(top);
    stack->addWidget(divider());

    // A child of the body, so the row model is deleted together with the list that shows it.
    m_entries = new ZIPEntryListModel(body);
    m_entries->setEntries(m_state.phase.entries, m_state.selectedIDs);
    auto *list = new EntryList(body);
    m_list = list;
    m_list->setObjectName(QStringLiteral("entries"));
    m_list->setAccessibleName(tr("Files in the Archive"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setBackgroundRole(QPalette::Window);
    // The choice lives in the view model and is painted from ChosenRole; a selection kept by Qt
    // would be a second, competing one.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    // A view does not take ownership of its delegate, so the list is made its parent.
    m_list->setItemDelegate(new ZIPEntryRow(m_list));
    m_list->setModel(m_entries);
    list->toggle = [this](const QModelIndex &index) {
        // m_entries is null once render has begun to replace this list, which may still exist
        // until the event loop deletes it.
        if (m_entries && index.isValid())
            m_model->toggle(m_entries->entryAt(index.row()));
    };
    connect(m_list, &QListView::clicked, this, [list](const QModelIndex &index) { list->toggle(index); });
    stack->addWidget(m_list, 1);
    stack->addWidget(divider());

    if (m_state.showsFolderSwitch()) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(16, 10, 16, 10);
        auto *labels = new QVBoxLayout;
        labels->setSpacing(1);
        labels->addWidget(textLabel(body, tr("Preserve Folder Structure"), TextStyle::Subheadline, ColorRole::Primary));
        labels->addWidget(textLabel(body, tr("Recreates the ZIP's internal directories on the device."),
                                    TextStyle::Caption, ColorRole::Tertiary));
        line->addLayout(labels, 1);
        auto *toggle = new QCheckBox;
        toggle->setAccessibleName(tr("Preserve Folder Structure"));
        // Set before the connection below, so the starting value is not reported to the model as a
        // user's change.
        toggle->setChecked(m_state.preserveFolderStructure);
        // The model's answer to this signal rebuilds the body, this check box included, while the
        // signal is still being delivered; that is why render uses deleteLater.
        connect(toggle, &QCheckBox::toggled, m_model, &ZIPSelectionViewModel::setPreserveFolderStructure);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        stack->addLayout(line);
        stack->addWidget(divider());
    }
    if (!m_state.leftOutText().isEmpty()) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(16, 6, 16, 6);
        line->addWidget(textLabel(body, m_state.leftOutText(), TextStyle::Caption, ColorRole::Secondary));
        stack->addLayout(line);
        stack->addWidget(divider());
    }

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(12);
    // The current folder's path, from outside: cut to a name's length before the label measures it.
    auto *destination = new PlainText::ElidedLabel(visibleName(m_state.destinationText()), body);
    // Cutting the middle keeps both the start of the path and its last folder readable.
    destination->setElideMode(Qt::ElideMiddle);
    destination->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(destination, ColorRole::Secondary);
    footer->addWidget(destination, 1);
    m_uploadButton = new QPushButton;
    m_uploadButton->setDefault(true);
    m_uploadButton->setFont(Theme::font(TextStyle::Body, QFont::Medium));
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { launch(this, m_model->upload()); });
    footer->addWidget(m_uploadButton);
    stack->addLayout(footer);

    // What showState compares the next state against. render clears it, so it is empty in the
    // other phases.
    m_shownEntries = m_state.phase.entries;
    return body;
}

// The null checks make this harmless outside the ready phase. An empty choice disables Upload, so
// the button cannot start an upload of nothing.
void ZIPSelectionView::updateChoice()
{
    if (m_entries)
        m_entries->setChosen(m_state.selectedIDs);
    if (m_selectButton)
        m_selectButton->setText(m_state.selectButtonText());
    if (m_uploadButton) {
        m_uploadButton->setText(m_state.uploadButtonText());
        m_uploadButton->setEnabled(!m_state.selectedIDs.isEmpty());
    }
}

} // namespace loomcast
