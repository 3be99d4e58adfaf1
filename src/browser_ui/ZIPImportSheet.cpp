/*
 * Draws the sheet for choosing which files of a ZIP archive to upload, and leaves reading and
 * sending them to ZIPSelectionViewModel. Control runs in a ring: a click calls the model, the
 * model signals, the signal takes a fresh ZIPSheetState, and showState brings the widgets into
 * line with it. A change of selection alone only refreshes the rows and buttons in place, while
 * other changes build a new body under the fixed header. The row and button pointers belong to the
 * current body, so they have to be reset whenever that body is replaced. Analysis starts when the
 * sheet is first shown, not when it is constructed.
 */
#include "ZIPImportSheet.h"

#include "common/Async.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace loomcast {

using Kind = ZIPSelectionViewModel::Phase::Kind;

ZIPSheetState ZIPSheetState::of(const ZIPSelectionViewModel &model)
{
    // The values are matched by position, so this list has to keep the order of the fields in
    // ZIPSheetState.
    return {model.phase(), model.selectedIDs(), model.preserveFolderStructure(), model.leftOutCount(),
            model.destinationPath()};
}

// False while uploading, when reject() refuses anyway, and for the two end phases, done and
// uploadError, whose bodies carry their own "Done" button.
bool ZIPSheetState::showsCancel() const
{
    return phase.kind == Kind::analyzing || phase.kind == Kind::ready || phase.kind == Kind::empty ||
           phase.kind == Kind::error;
}

// True once a single entry lies in a folder. If all entries sit at the top of the archive, or
// there are none, there is no structure to preserve and the switch is left out.
bool ZIPSheetState::showsFolderSwitch() const
{
    return std::any_of(phase.entries.begin(), phase.entries.end(),
                       [](const ZIPEntryItem &item) { return !item.directory.isEmpty(); });
}

bool ZIPSheetState::allSelected() const
{
    // Compares sizes only, so it relies on selectedIDs holding nothing but ids of the listed
    // entries. 3 ids for 3 entries gives true; an empty list gives false although 0 equals 0.
    return phase.kind == Kind::ready && !phase.entries.isEmpty() && selectedIDs.size() == phase.entries.size();
}

QString ZIPSheetState::countText() const
{
    // Counts the listed entries whether selected or not. The texts of this struct go through
    // QDialog::tr, so their translations are looked up in the context "QDialog".
    return QDialog::tr("%1 files found").arg(phase.entries.size());
}

QString ZIPSheetState::selectButtonText() const
{
    return allSelected() ? QDialog::tr("Deselect All") : QDialog::tr("Select All");
}

// With nothing selected the text gives the reason why updateChoice() disables the button; with 2
// ids it reads "Upload 2 Files".
QString ZIPSheetState::uploadButtonText() const
{
    return selectedIDs.isEmpty() ? QDialog::tr("No Files Selected")
                                 : QDialog::tr("Upload %1 Files").arg(selectedIDs.size());
}

QString ZIPSheetState::destinationText() const
{
    return destinationPath.isEmpty() ? QDialog::tr("Drop") : destinationPath;
}

// An empty result means there is nothing to report; both body builders test for that and then add
// no label.
QString ZIPSheetState::leftOutText() const
{
    return leftOutCount > 0 ? QDialog::tr("%1 files with unsafe names were left out.").arg(leftOutCount) : QString();
}

namespace {

// Has no parent of its own: the caller must put it into a layout, which hands it to the widget
// that owns the layout.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// `centred` also turns on word wrap, so it is meant for longer texts that get a side margin. Short
// one-line labels leave it off and are centred by the layout instead.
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
    auto *label = new QLabel(parent);
    Symbols::setLabel(label, name, Symbols::pixelSizeForPoints(points), role);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// One entry of the list; the whole row toggles it.
class EntryRow : public QWidget
{
public:
    EntryRow(const ZIPEntryItem &item, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(10);
        // Stays blank until setChosen() is called, which updateChoice() does for each row right
        // after the list is built.
        m_check = new QLabel(this);
        row->addWidget(m_check, 0, Qt::AlignVCenter);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto *name = new PlainText::ElidedLabel(item.filename, this);
        name->setFont(Theme::font(TextStyle::Body));
        lines->addWidget(name);
        if (!item.directory.isEmpty()) {
            auto *folder = new PlainText::ElidedLabel(item.directory, this);
            folder->setFont(Theme::font(TextStyle::Caption));
            Theme::setForeground(folder, ColorRole::Tertiary);
            lines->addWidget(folder);
        }
        row->addLayout(lines, 1);
        setCursor(Qt::PointingHandCursor);
    }

    // Changes only how the row looks. The selection itself lives in the model, so a click shows
    // here only after the model has signalled and updateChoice() has run.
    void setChosen(bool chosen)
    {
        m_chosen = chosen;
        Symbols::setLabel(m_check, chosen ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                          TextStyle::Body, chosen ? ColorRole::Accent : ColorRole::Secondary);
        update();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, and only inside the row, so a press can be called off by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The tint for a chosen row is the accent colour at 6 % opacity. Qt paints a parent before
        // its children, so it lies behind the icon and the texts.
        if (!m_chosen)
            return;
        QColor fill = Theme::color(ColorRole::Accent, palette());
        fill.setAlphaF(0.06f);
        QPainter(this).fillRect(rect(), fill);
    }

private:
    std::function<void()> m_onTap;
    QLabel *m_check;
    bool m_chosen = false;
};

} // namespace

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
    // The title spans all three columns and shares its cell with Cancel, so it is centred on the
    // whole sheet and not on the space beside the button. Cancel is added afterwards and therefore
    // lies on top, where it can be clicked.
    grid->addWidget(title, 0, 0, 1, 3);
    m_cancel = new QPushButton(tr("Cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, which would let Enter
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

    // Whichever property changed, the complete state is read again; showState() works out how much
    // has to be redrawn.
    const auto follow = [this] { showState(ZIPSheetState::of(*m_model)); };
    connect(m_model, &ZIPSelectionViewModel::phaseChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::selectedIDsChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::preserveFolderStructureChanged, this, follow);
    connect(m_model, &ZIPSelectionViewModel::leftOutCountChanged, this, follow);
    // No signal has come yet, so the first body is built by hand.
    showState(ZIPSheetState::of(*m_model));
}

void ZIPSelectionView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A show event comes again when the sheet is hidden and shown once more; the flag keeps the
    // archive from being analysed a second time.
    if (m_started)
        return;
    m_started = true;
    launch(this, m_model->analyze());
}

// Escape and the window's close button end up here as well as Cancel, so hiding the button would
// not be enough to keep the sheet open.
void ZIPSelectionView::reject()
{
    // Files being sent cannot be stopped from here.
    if (m_state.phase.kind == Kind::uploading)
        return;
    QDialog::reject();
}

// Chooses between a refresh in place and a new body. Keeping the body while only the selection
// changes saves the list's scroll position and avoids creating all rows again on each click.
void ZIPSelectionView::showState(const ZIPSheetState &state)
{
    // Has to be worked out before m_state is overwritten, since it compares the old state with the
    // new one. A changed folder switch counts as a different list and leads to a rebuild.
    const bool sameList = m_body && state.phase.kind == Kind::ready && m_state.phase.kind == Kind::ready &&
                          state.phase.entries == m_shownEntries &&
                          state.preserveFolderStructure == m_state.preserveFolderStructure;
    // Must be set before the calls below, because updateChoice(), render() and the body builders
    // read m_state and take no argument.
    m_state = state;
    if (sameList)
        updateChoice();
    else
        render();
}

void ZIPSelectionView::render()
{
    m_cancel->setVisible(m_state.showsCancel());
    // These point into the old body, which is about to be deleted. Left in place, they would
    // dangle, and updateChoice() would write through them.
    m_rows.clear();
    m_shownEntries.clear();
    m_selectButton = nullptr;
    m_uploadButton = nullptr;
    if (m_body) {
        // The old body may hold the control whose signal led here.
        m_bodyHolder->removeWidget(m_body);
        // deleteLater() acts only once control is back in the event loop; until then the old body
        // would still be visible beside the new one.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = m_state.phase.kind == Kind::ready ? makeReadyBody() : makeCentredBody();
    m_bodyHolder->addWidget(m_body);
    m_body->show();
    // makeReadyBody() leaves the row icons, both button texts and the enabled state of the upload
    // button unset; they are filled in here.
    if (m_state.phase.kind == Kind::ready)
        updateChoice();
}

// Builds the body for the phases other than ready. The stretch before and after the content keeps
// it in the vertical middle.
QWidget *ZIPSelectionView::makeCentredBody()
{
    auto *body = new QWidget(this);
    auto *stack = new QVBoxLayout(body);
    stack->setSpacing(14);
    stack->addStretch(1);
    // Without a margin the widget keeps its preferred width and is centred. With one it fills the
    // row between the margins, giving wrapped text a definite width: a margin of 40 leaves at most
    // 340 of the sheet's 420 pixels.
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
        // Only a failed upload needs "Done" here; when the archive cannot be read, Cancel is still
        // in the header.
        if (upload) {
            add(doneButton(false));
        }
        break;
    }
    case Kind::uploading: {
        // Each phase change during the upload builds this body again, so the bar is given its
        // values once and never updated.
        auto *bar = new QProgressBar;
        bar->setFixedWidth(200);
        bar->setTextVisible(false);
        // At least 1, because QProgressBar treats a range of 0 to 0 as "busy" and shows no
        // proportion.
        bar->setRange(0, std::max(phase.total, 1));
        // The file in progress is not counted as finished: at file 3 of 5 the bar stands at 2 of
        // 5, or 40 %, while the text says 3. A current of 0 gives 0, not -1.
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
        QLabel *count =
            textLabel(body, tr("%1 Files Sent").arg(phase.uploadedCount), TextStyle::Title2, ColorRole::Primary);
        count->setFont(Theme::font(TextStyle::Title2, QFont::Bold));
        add(count);
        add(textLabel(body, tr("All selected files have been sent to the device."), TextStyle::Subheadline,
                      ColorRole::Secondary, true),
            40);
        if (phase.renamedCount > 0) {
            auto *note = new QWidget(body);
            auto *line = new QHBoxLayout(note);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            line->addStretch(1);
            auto *icon = new QLabel(body);
            Symbols::setLabel(icon, QStringLiteral("info.circle"), TextStyle::Caption, ColorRole::Secondary);
            line->addWidget(icon, 0, Qt::AlignVCenter);
            line->addWidget(textLabel(body, tr("%1 files were renamed to avoid duplicates.").arg(phase.renamedCount),
                                      TextStyle::Caption, ColorRole::Secondary));
            line->addStretch(1);
            add(note, 32);
        }
        add(doneButton(true));
        break;
    }
    // render() sends this phase to makeReadyBody(). There is no default branch, so a Kind without
    // a case would show an empty body.
    case Kind::ready:
        break;
    }
    stack->addStretch(1);
    return body;
}

// Builds the file list with its controls and sets m_rows, m_selectButton and m_uploadButton, which
// updateChoice() needs. The old ones must have been cleared first, as render() does.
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
    // Decides by the model's present selection, not by the button's text. The text changes later,
    // when the model's signal reaches updateChoice().
    connect(m_selectButton, &QPushButton::clicked, this, [this] {
        if (m_model->allSelected())
            m_model->setSelectedIDs({});
        else
            m_model->selectAll();
    });
    top->addWidget(m_selectButton);
    stack->addLayout(top);
    stack->addWidget(divider());

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the width of the viewport, and with no horizontal scroll bar long names are
    // elided instead of running out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(body);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    for (const ZIPEntryItem &item : m_state.phase.entries) {
        const QUuid id = item.id;
        // The handler holds its own copy of the entry. A reference into m_state would dangle, as
        // showState() replaces m_state while the rows live on.
        auto *row = new EntryRow(
            item, [this, item] { m_model->toggle(item); }, list);
        rows->addWidget(row);
        // updateChoice() finds the row by this id, so ids must be unique: of two entries sharing
        // one, only the later row would show its choice.
        m_rows.insert(id, row);
    }
    // Takes up the spare height, so a short list stays at the top with its rows unstretched.
    rows->addStretch(1);
    scroll->setWidget(list);
    stack->addWidget(scroll, 1);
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
        // Set before the signal is connected, so that building the body does not write the value
        // back into the model.
        toggle->setChecked(m_state.preserveFolderStructure);
        // A click here changes preserveFolderStructure, so showState() rebuilds the body and this
        // very checkbox is replaced while its signal is still being handled.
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
    auto *destination = new PlainText::ElidedLabel(m_state.destinationText(), body);
    destination->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(destination, ColorRole::Secondary);
    footer->addWidget(destination, 1);
    m_uploadButton = new QPushButton;
    m_uploadButton->setDefault(true);
    m_uploadButton->setFont(Theme::font(TextStyle::Body, QFont::Medium));
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { launch(this, m_model->upload()); });
    footer->addWidget(m_uploadButton);
    stack->addLayout(footer);

    // Records what the rows stand for. showState() compares the next state with it; without it no
    // list would count as the same and each click would rebuild the body.
    m_shownEntries = m_state.phase.entries;
    return body;
}

// Brings rows and buttons into line with m_state without creating widgets. With 2 of 5 entries
// selected, the buttons read "Select All" and "Upload 2 Files".
void ZIPSelectionView::updateChoice()
{
    // The cast holds because makeReadyBody() is the only place here that fills m_rows, and it
    // inserts only EntryRow objects.
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        static_cast<EntryRow *>(it.value())->setChosen(m_state.selectedIDs.contains(it.key()));
    if (m_selectButton)
        m_selectButton->setText(m_state.selectButtonText());
    if (m_uploadButton) {
        m_uploadButton->setText(m_state.uploadButtonText());
        m_uploadButton->setEnabled(!m_state.selectedIDs.isEmpty());
    }
}

} // namespace loomcast
