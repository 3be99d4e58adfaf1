// The journey's driver, loaded into the real program as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=loomcastjourney:MODE, QT_PLUGIN_PATH=<build>/tests/journey/plugins).
// It walks the program as a user does, through its widgets only (texts, tool tips, object and
// class names; nothing of the program's own code), one step after the other, each waiting on a
// condition with a time limit. It logs each step to $JOURNEY_LOG ("ok NAME adapter-lines=N",
// "FAIL NAME: why") with the number of lines the fake adapter had logged by then, and saves a
// screenshot of every window after each step into $JOURNEY_SCREENS.
//
// Modes: "first" (add the adapter by address, folder, upload, thumbnails, detail panel, preview
// window, download, rename, delete, device sheet, Quit from the menu); "restart" (the adapter
// added by address is listed again; then it logs "ready-to-close" and waits for the window's close);
// "keys" (keys only, pressed where the user's keys arrive: both adapters of $JOURNEY_ADDRESSES
// added by address, Tab to the device list, Down to the second adapter, into its files, a folder
// opened, two files selected with Shift and downloaded into $JOURNEY_DOWNLOADS, the archive
// $JOURNEY_ZIP uploaded with one row of the ZIP sheet switched off, F2 renames a file, Delete asks
// about it and Return keeps it, Backspace goes back, Ctrl+W closes the window).
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

// An unset variable reads as an empty string rather than as an error, since qgetenv then gives an
// empty byte array. Callers build on that: without JOURNEY_SCREENS, screenshots() returns at once.
QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Qt marks the keyboard shortcut of a button or menu entry with an ampersand in its text, so
// "&Rename" has to lose it before it can be compared with "Rename". The text is taken by value
// because remove() edits in place.
QString plain(QString text)
{
    return text.remove(u'&');
}

// Null counts as not shown, so the result of a lookup such as mainWindow() can be passed straight
// in before the window exists.
bool shown(const QWidget *w)
{
    return w && w->isVisible();
}

// Open menus and dialogs are in the list as well, since Qt counts them as top-level widgets. The
// list is built anew at each call: use its pointers within one poll and do not keep them, as a
// dialog may be deleted once it has closed.
QList<QWidget *> windows()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            out.append(w);
    }
    return out;
}

// Searches the hidden top-level widgets too, unlike windows(), so a result does not mean that the
// window is on screen; shown() tells that. Null until a widget with this object name has been
// made.
QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("main-window"))
            return w;
    }
    return nullptr;
}

// The first visible match wins. The prefix form is for titles that carry a file's name, such as
// the question about deleting "tulip.pes", which begins with "Delete".
QWidget *windowTitled(const QString &title, bool startsWith = false)
{
    for (QWidget *w : windows()) {
        if (startsWith ? w->windowTitle().startsWith(title) : w->windowTitle() == title)
            return w;
    }
    return nullptr;
}

// inherits() compares names in the Qt meta-object chain, so a class is found by its full name with
// namespace, without its header, and a base class name matches derived widgets too. Hidden widgets
// are skipped because they stay in the tree. A null root gives null, so lookups can be nested
// without a check between them.
QWidget *ofClass(QWidget *root, const char *className)
{
    if (!root)
        return nullptr;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->inherits(className) && w->isVisible())
            return w;
    }
    return nullptr;
}

// Tests the top-level windows themselves, where ofClass() looks only at what lies inside a given
// root.
QWidget *windowOfClass(const char *className)
{
    for (QWidget *w : windows()) {
        if (w->inherits(className))
            return w;
    }
    return nullptr;
}

// A disabled button counts as absent, so a step that waits for a button also waits until it can be
// pressed. The tool tip is compared as well as the text, which finds buttons that show no such
// text. A null root gives null.
QAbstractButton *button(QWidget *root, const QString &textOrTip)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && b->isEnabled() && (plain(b->text()) == textOrTip || b->toolTip() == textOrTip))
            return b;
    }
    return nullptr;
}

// `at` is in the coordinates of `w`; the global point is worked out from it because a mouse event
// carries both. sendEvent() delivers directly, so the widget's handlers have run by the time this
// returns.
void click(QWidget *w, QPoint at)
{
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    // The last button argument is the state after the event: left still held for the press,
    // nothing held for the release. A release that claimed a held button would look like one of
    // several buttons going up.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

// Follows the order Qt itself uses: press, release, double click, release. click() supplies the
// first pair, and the second press arrives as MouseButtonDblClick in place of a MouseButtonPress.
void doubleClick(QWidget *w, QPoint at)
{
    click(w, at);
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &dbl);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

// Sends just the event that asks for a menu, without the right button's press and release around
// it.
void contextMenu(QWidget *w, QPoint at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}

// Chooses `entry` in the open pop-up menu.
bool chooseInMenu(const QString &entry)
{
    // False when no menu is open or the entry is absent or disabled; inside once() that means the
    // whole action is tried again at the next poll.
    for (QWidget *w : windows()) {
        auto *menu = qobject_cast<QMenu *>(w);
        if (!menu)
            continue;
        for (QAction *a : menu->actions()) {
            if (plain(a->text()) == entry && a->isEnabled()) {
                // The menu is closed before the action runs, as it is when a user picks an entry.
                // Otherwise a dialog opened by the action would appear while the pop-up still
                // holds the mouse and keyboard.
                menu->close();
                a->trigger();
                return true;
            }
        }
    }
    return false;
}

// Null while the files view is not on screen, for instance before a device has been opened. The
// view can hold several lists, and the visible one is taken.
QListView *contentList()
{
    QWidget *view = ofClass(mainWindow(), "loomcast::FileBrowserView");
    if (!view)
        return nullptr;
    for (QListView *list : view->findChildren<QListView *>()) {
        if (list->isVisible())
            return list;
    }
    return nullptr;
}

// Compares the whole displayed text, case included. The index is invalid both when the name is
// absent and when there is no list to look in, so a step that waits for a row to vanish should
// also test something that shows the list is there. Use the index at once: a change in the model
// can make it stale.
QModelIndex rowNamed(const QString &name)
{
    QListView *list = contentList();
    if (!list || !list->model())
        return {};
    QAbstractItemModel *m = list->model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex index = m->index(row, 0);
        if (m->data(index, Qt::DisplayRole).toString() == name)
            return index;
    }
    return {};
}

// Takes the first line edit found under `root` and replaces its text. False while there is none,
// which lets answer() try again at a later poll.
bool typeInto(QWidget *root, const QString &text)
{
    QLineEdit *edit = root ? root->findChild<QLineEdit *>() : nullptr;
    if (!edit)
        return false;
    edit->setFocus();
    edit->selectAll();
    edit->setText(text);
    return true;
}

// A key pressed as the user presses it: it goes to the open menu, else the focus widget, else the
// active window.
void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Between two windows (one closed, the next not yet active) the key has nowhere to go.
    if (!QApplication::activePopupWidget() && !QApplication::focusWidget() && !QApplication::activeWindow())
        return;
    // With a null widget QTest picks the receiver itself, and it cannot do without one, hence the
    // check above. The cast selects the QWidget overload; a bare nullptr would fit the QWindow one
    // equally well.
    QTest::keyClick(static_cast<QWidget *>(nullptr), k, modifiers);
}

// The focus widget when it is of the class or derived from it, else null. Steps use it to make
// sure that typed keys will land in the right kind of widget.
QWidget *focused(const char *className)
{
    QWidget *w = QApplication::focusWidget();
    return w && w->inherits(className) ? w : nullptr;
}

// The name of the files view's current item (where the keyboard is).
QString currentName()
{
    // Empty when the focus is not in a list or the list has no current item. Comparing the result
    // with a name therefore proves two things at once: which item is current, and that the
    // keyboard is in a list.
    auto *list = qobject_cast<QListView *>(QApplication::focusWidget());
    return list && list->currentIndex().isValid() ? list->currentIndex().data(Qt::DisplayRole).toString() : QString();
}

// The names of the items selected in the files view, sorted.
QStringList selectedNames()
{
    QListView *list = contentList();
    QStringList names;
    for (const QModelIndex &index : list ? list->selectionModel()->selectedIndexes() : QModelIndexList{})
        names.append(index.data(Qt::DisplayRole).toString());
    // selectedIndexes() promises no order, so the names are sorted to let the caller compare them
    // with a fixed list.
    names.sort();
    return names;
}

// A queue of steps, filled in the constructor and worked off by a timer. poll() asks the current
// step's `done` until it holds, then moves on. It all runs in the program's own GUI thread, so a
// step must look, act and return; waiting inside one would stop the very program it waits for.
// What a step has to remember between polls lies in m_acted and m_answered, which poll() clears
// before the next step.
class Journey : public QObject
{
public:
    explicit Journey(const QString &mode) : m_mode(mode)
    {
        m_log.setFileName(env("JOURNEY_LOG"));
        // Opened to append, so a second run given the same log adds its lines after those of the
        // first.
        m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        m_screens = env("JOURNEY_SCREENS");
        m_address = env("JOURNEY_ADDRESS");
        // A mode other than "restart" and "keys" gets the "first" sequence, an unknown name
        // included.
        if (mode == QLatin1String("restart"))
            buildRestart();
        else if (mode == QLatin1String("keys"))
            buildKeys();
        else
            buildFirst();
        connect(&m_tick, &QTimer::timeout, this, [this] { poll(); });
        // Made while the application object is being made: start once its event loop runs.
        QMetaObject::invokeMethod(
            this, [this] { m_tick.start(50); }, Qt::QueuedConnection);
    }

private:
    // `done` may be called many times, so an action in it needs a guard against being repeated, as
    // once() gives it, unless repeating is intended, as in tabUntil().
    struct Step
    {
        QString name;
        std::function<bool()> done; // polled until true
        // Counted from the step's first poll, not from the start of the journey. It is checked
        // between calls of `done` and cannot interrupt one that is running.
        int limitMs = 30000;
    };

    // Steps run in the order in which they are added, and each may count on what the earlier ones
    // left on screen.
    void add(const QString &name, std::function<bool()> done, int limitMs = 30000)
    {
        m_steps.append({name, std::move(done), limitMs});
    }

    // The number of complete lines: a last line without its newline is not counted yet. An empty
    // log gives 0 and one that cannot be opened gives -1, so the two stay apart.
    int adapterLines() const
    {
        QFile f(env("JOURNEY_ADAPTER_LOG"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        return int(f.readAll().count('\n'));
    }

    // Files the adapter took in.
    int uploads() const
    {
        // Counts over the whole log, so the number includes whatever was uploaded earlier into the
        // same log. The -1 for an unreadable log cannot equal a count that a step waits for.
        QFile f(env("JOURNEY_ADAPTER_LOG"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        return int(f.readAll().count("POST /api/upload/file"));
    }

    // Looks for a request line that begins with the download path and ends with the name; what
    // stands between, such as a folder, is ignored. A log that cannot be read counts as "not yet",
    // so the step goes on waiting.
    bool downloaded(const QString &name) const
    {
        QFile f(env("JOURNEY_ADAPTER_LOG"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            if (line.startsWith(QLatin1String("GET /api/download")) && line.endsWith(name))
                return true;
        }
        return false;
    }

    // The temporary stream hands its text to m_log when the statement ends, and flush() passes it
    // on to the system. Whoever follows the log can thus react while the program runs, and the
    // line is kept if the program ends right after.
    void write(const QString &line)
    {
        QTextStream(&m_log) << line << '\n';
        m_log.flush();
    }

    void screenshots(const QString &name)
    {
        if (m_screens.isEmpty())
            return;
        int n = 0;
        for (QWidget *w : windows()) {
            // An open menu is a top-level window too, but gets no picture and uses up no number.
            if (qobject_cast<QMenu *>(w))
                continue;
            // The step number counts from 1 with two digits, so the files sort in the order of the
            // steps; further windows get a suffix. In "first" mode the third step (m_index 2) with
            // two windows gives journey-03-device-sheet-file-types.png and the same name with -1
            // before the extension. "restart" uses the prefix "journey" as well.
            const QString file =
                QStringLiteral("%1/%2-%3-%4%5.png")
                    .arg(m_screens, m_mode == QLatin1String("keys") ? m_mode : QStringLiteral("journey"))
                    .arg(m_index + 1, 2, 10, QLatin1Char('0'))
                    .arg(name)
                    .arg(n ? QStringLiteral("-%1").arg(n) : QString());
            w->grab().save(file);
            ++n;
        }
    }

    // Does at most one step per tick. The next step is first asked a tick later, so events queued
    // by the finished one can be handled in between.
    void poll()
    {
        // After the last step just the timer stops; the program goes on running until something
        // closes it.
        if (m_index >= m_steps.size()) {
            m_tick.stop();
            return;
        }
        Step &step = m_steps[m_index];
        // An invalid clock marks a step that has not been polled yet. It has to be started before
        // elapsed() is read below, which has no meaning on an invalid clock.
        if (!m_stepClock.isValid())
            m_stepClock.start();
        // Asked before the time limit is looked at, so a step whose condition comes true at the
        // last moment still passes.
        if (step.done()) {
            write(QStringLiteral("ok %1 %2ms adapter-lines=%3")
                      .arg(step.name)
                      .arg(m_stepClock.elapsed())
                      .arg(adapterLines()));
            // Has to come before m_index moves on, because the file name takes its number from it.
            screenshots(step.name);
            // From here to the return the state is reset for the next step. A flag left set would
            // make the next once() skip its action, or make a dialog count as answered before it
            // has opened.
            ++m_index;
            m_stepClock.invalidate();
            m_acted = false;
            m_answered = false;
            return;
        }
        // A failed step ends the whole journey, since the later ones build on its result. The
        // windows are saved as they stand, the timer stops, and the event loop is told to end with
        // code 3.
        if (m_stepClock.elapsed() > step.limitMs) {
            write(QStringLiteral("FAIL %1: %2").arg(step.name, m_why.isEmpty() ? QStringLiteral("timed out") : m_why));
            screenshots(QStringLiteral("failed-") + step.name);
            m_tick.stop();
            QCoreApplication::exit(3);
        }
    }

    // Runs `act` once per step (when its precondition holds), then waits for `until`.
    std::function<bool()> once(std::function<bool()> act, std::function<bool()> until)
    {
        // An action that returns false has found its precondition missing and is tried again.
        // Example: poll 1, the action fails; poll 2, it succeeds and `until` is asked at once;
        // poll 3, `until` alone is asked. The flag belongs to Journey and not to the lambda, so a
        // step can hold one once() and no more.
        return [this, act = std::move(act), until = std::move(until)] {
            if (!m_acted)
                m_acted = act();
            return m_acted && until();
        };
    }

    // The row is looked up when the step runs, not when it is built, because no list exists while
    // the steps are being added. Until the row appears the action returns false and is repeated.
    std::function<bool()> clickRowThen(const QString &name, std::function<bool()> until, bool twice = false)
    {
        return once(
            [name, twice] {
                const QModelIndex index = rowNamed(name);
                QListView *list = contentList();
                if (!index.isValid() || !list)
                    return false;
                // visualRect() is in the coordinates of the viewport, and that is the widget on
                // which an item view receives its mouse events. The click therefore goes to the
                // viewport and not to the list.
                const QPoint at = list->visualRect(index).center();
                if (twice)
                    doubleClick(list->viewport(), at);
                else
                    click(list->viewport(), at);
                return true;
            },
            std::move(until));
    }

    // Opens the row's menu and picks the entry within one call, so it relies on the menu still
    // being open when contextMenu() returns. If the entry is not there or is disabled, the next
    // poll sends the event again.
    std::function<bool()> rowMenuThen(const QString &name, const QString &entry, std::function<bool()> until)
    {
        return once(
            [name, entry] {
                const QModelIndex index = rowNamed(name);
                QListView *list = contentList();
                if (!index.isValid() || !list)
                    return false;
                contextMenu(list->viewport(), list->visualRect(index).center());
                return chooseInMenu(entry);
            },
            std::move(until));
    }

    // Fills in a dialog and presses its button in a single poll, once both are there. A null
    // `text` leaves the dialog's field alone, while an empty but non-null one would clear it. True
    // means that the button was pressed, not that the dialog has closed or its work is done;
    // callers keep the result in m_answered so that it is not pressed twice.
    std::function<bool()> answer(const QString &title, const QString &text, const QString &press,
                                 bool startsWith = false)
    {
        return [title, text, press, startsWith] {
            QWidget *dialog = windowTitled(title, startsWith);
            if (!dialog)
                return false;
            if (!text.isNull() && !typeInto(dialog, text))
                return false;
            QAbstractButton *b = button(dialog, press);
            if (!b)
                return false;
            b->click();
            return true;
        };
    }

    // Opens the first journey: the window must be up before the button in it can be found. The
    // second step has two stages, with m_acted recording that the dialog was asked for and
    // m_answered that it was filled in. It ends when a device tile is visible.
    void addAdapterSteps()
    {
        add(QStringLiteral("main-window"), [] { return shown(mainWindow()); });
        add(QStringLiteral("add-by-address"),
            once(
                [] {
                    QAbstractButton *b = button(mainWindow(), QStringLiteral("Add device manually"));
                    if (b)
                        b->click();
                    return b != nullptr;
                },
                [this] {
                    // answer() only builds a function; the second pair of parentheses calls it at
                    // once. Without the check on m_answered, a dialog still closing could be
                    // filled in and confirmed a second time.
                    if (!m_answered)
                        m_answered = answer(QStringLiteral("Add Device Manually"), m_address, QStringLiteral("Add"))();
                    return m_answered && tile() != nullptr;
                }));
    }

    // The sheet may be a window of its own or a widget inside one, so both are tried. An inner
    // widget has to be visible too, since a closed sheet can stay in its window's tree.
    static QWidget *sheetNamed(const char *name)
    {
        for (QWidget *w : windows()) {
            if (w->objectName() == QLatin1String(name))
                return w;
            if (QWidget *inner = w->findChild<QWidget *>(QLatin1String(name)); inner && inner->isVisible())
                return inner;
        }
        return nullptr;
    }

    // The first visible tile, which is enough while a single adapter is listed. The "keys" mode,
    // with two of them, uses the sorted tiles() instead.
    QWidget *tile() const
    {
        QWidget *t = ofClass(mainWindow(), "loomcast::DeviceTile");
        return t;
    }

    // The order matters, since the steps hand their results on: the folder "Journey" is created,
    // opened and filled, c.dst is selected there, shown and downloaded, then becomes renamed.dst,
    // and that file is deleted.
    void buildFirst()
    {
        addAdapterSteps();
        // A device sheet: the adapter's file types, where the user adds VP4 (not a default).
        add(QStringLiteral("device-sheet-file-types"),
            once(
                [this] {
                    QWidget *t = tile();
                    if (!t)
                        return false;
                    contextMenu(t, t->rect().center());
                    return chooseInMenu(QStringLiteral("Set File Types"));
                },
                [this] {
                    QWidget *sheet = sheetNamed("fileTypesSheet");
                    if (!sheet)
                        return false;
                    auto *status = sheet->findChild<QLabel *>(QStringLiteral("status"));
                    // "Up to date" is both what the step waits for before it edits and what it
                    // waits for after saving; m_answered tells the two apart.
                    if (!m_answered) {
                        auto *input = sheet->findChild<QLineEdit *>(QStringLiteral("extensionInput"));
                        if (!status || status->text() != QLatin1String("Up to date") || !input)
                            return false;
                        input->setText(QStringLiteral("vp4"));
                        QAbstractButton *addFormat = button(sheet, QStringLiteral("Add Format"));
                        if (!addFormat)
                            return false;
                        addFormat->click();
                        QAbstractButton *save = button(sheet, QStringLiteral("Save Changes"));
                        if (!save)
                            return false;
                        save->click();
                        m_answered = true;
                        // Ends this poll on purpose. The status is read again at a later one, so
                        // the text fetched before the save does not count as the result of the
                        // save.
                        return false;
                    }
                    return m_answered && status && status->text() == QLatin1String("Up to date");
                }));
        // Asks the sheet to close and reports false; a later poll that finds no visible sheet
        // passes the step. If the sheet stays open, it is asked again.
        add(QStringLiteral("device-sheet-closed"), [this] {
            if (QWidget *sheet = sheetNamed("fileTypesSheet")) {
                // A dialog is dismissed with reject(), as Escape does it; a sheet in another kind
                // of window is closed through that window.
                if (auto *dialog = qobject_cast<QDialog *>(sheet->window()))
                    dialog->reject();
                else
                    sheet->window()->close();
                return false;
            }
            return true;
        });
        // The enabled "New Folder" button serves as the sign that the device's files are open and
        // can be worked with.
        add(QStringLiteral("adapter-listed-and-opened"),
            once(
                [this] {
                    QWidget *t = tile();
                    if (!t)
                        return false;
                    click(t, t->rect().center());
                    return true;
                },
                [] { return button(mainWindow(), QStringLiteral("New Folder")) != nullptr; }));
        add(QStringLiteral("new-folder"),
            once(
                [] {
                    QAbstractButton *b = button(mainWindow(), QStringLiteral("New Folder"));
                    if (b)
                        b->click();
                    return b != nullptr;
                },
                [this] {
                    if (!m_answered)
                        m_answered =
                            answer(QStringLiteral("New Folder"), QStringLiteral("Journey"), QStringLiteral("Create"))();
                    // The row is required besides the answer, so a dialog that closed without a
                    // new folder showing up does not pass.
                    return m_answered && rowNamed(QStringLiteral("Journey")).isValid();
                }));
        // The `true` at the end makes this a double click. A missing "Journey" row alone would
        // also fit a list that has vanished, so the "Back" button is tested with it.
        add(QStringLiteral("open-folder"),
            clickRowThen(
                QStringLiteral("Journey"),
                // Inside the (empty) folder: no "Journey" row, and the way back is offered.
                [] {
                    return !rowNamed(QStringLiteral("Journey")).isValid() &&
                           button(mainWindow(), QStringLiteral("Back")) != nullptr;
                },
                true));
        add(QStringLiteral("upload"),
            once(
                [] {
                    QAbstractButton *b = button(mainWindow(), QStringLiteral("Upload Files or Folders"));
                    if (b)
                        b->click();
                    return b != nullptr;
                },
                [this] {
                    // Three stages in one step: the click above opens the dialog, this block fills
                    // it in once, and later polls deal with the companion question and wait for
                    // the rows.
                    if (!m_answered) {
                        // The upload dialog: the designs chosen as a user types their names.
                        for (QWidget *w : windows()) {
                            auto *dialog = qobject_cast<QFileDialog *>(w);
                            if (!dialog)
                                continue;
                            // The names typed below have no path, so the dialog has to stand in
                            // the folder that holds them.
                            dialog->setDirectory(env("JOURNEY_DESIGNS"));
                            // This is the object name of the name field in Qt's own file dialog. A
                            // dialog drawn by the platform has no such child widget.
                            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                            if (!name)
                                return false;
                            // Names in quotes with spaces between them are the form in which
                            // QFileDialog reads several files from one field.
                            name->setText(QStringLiteral("\"a.vp4\" \"b.exp\" \"c.dst\""));
                            // accept() is protected in QFileDialog but public in QDialog, so the
                            // call goes through the base class. It is virtual, so QFileDialog's
                            // version still runs and takes over the typed names.
                            static_cast<QDialog *>(dialog)->accept(); // as the dialog's own button does
                            m_answered = true;
                        }
                        return false;
                    }
                    // "Companion Files Found": the INF goes with its EXP.
                    if (QWidget *companions = windowTitled(QStringLiteral("Companion Files Found"))) {
                        // Looked for at each later poll, because it is not known when the question
                        // comes. The step does not insist on it: the three rows alone decide.
                        if (QAbstractButton *all = button(companions, QStringLiteral("Upload All")))
                            all->click();
                    }
                    return rowNamed(QStringLiteral("a.vp4")).isValid() && rowNamed(QStringLiteral("b.exp")).isValid() &&
                           rowNamed(QStringLiteral("c.dst")).isValid();
                }),
            120000);
        // Judged by the adapter's log and not by the screen: a download request for each of the
        // three designs has to be there.
        add(QStringLiteral("thumbnails"), [this] {
            // Each design's picture is fetched for its thumbnail.
            return downloaded(QStringLiteral("a.vp4")) && downloaded(QStringLiteral("b.exp")) &&
                   downloaded(QStringLiteral("c.dst"));
        });
        // A single click this time, which selects the file. The enabled "Full screen" button in
        // the panel is what the next step needs.
        add(QStringLiteral("detail-panel"), clickRowThen(QStringLiteral("c.dst"), [] {
                QWidget *panel = ofClass(mainWindow(), "loomcast::PreviewDetailPanel");
                return panel && button(panel, QStringLiteral("Full screen"));
            }));
        add(QStringLiteral("preview-window"),
            once(
                [] {
                    QWidget *panel = ofClass(mainWindow(), "loomcast::PreviewDetailPanel");
                    QAbstractButton *b = button(panel, QStringLiteral("Full screen"));
                    if (b)
                        b->click();
                    return b != nullptr;
                },
                [] { return windowOfClass("loomcast::StitchPreviewWindow") != nullptr; }));
        add(QStringLiteral("preview-window-closed"), [] {
            // Closing hides the window at once, so the test below can pass in the same poll. A
            // window that refused to close is asked again at the next one.
            if (QWidget *w = windowOfClass("loomcast::StitchPreviewWindow"))
                w->close();
            return windowOfClass("loomcast::StitchPreviewWindow") == nullptr;
        });
        // Worked out once, while the steps are being built, and copied into the lambda that uses
        // it later.
        const QString target = QDir(env("JOURNEY_DOWNLOADS")).filePath(QStringLiteral("c-copy.dst"));
        add(QStringLiteral("download"), once(
                                            [] {
                                                // The toolbar's "Download" for the selected design.
                                                QAbstractButton *b = button(mainWindow(), QStringLiteral("Download"));
                                                if (b)
                                                    b->click();
                                                return b != nullptr;
                                            },
                                            [this, target] {
                                                if (!m_answered) {
                                                    for (QWidget *w : windows()) {
                                                        auto *dialog = qobject_cast<QFileDialog *>(w);
                                                        if (!dialog)
                                                            continue;
                                                        // A full path sets both the folder and the name, so
                                                        // setDirectory() is not needed as it was for the
                                                        // upload.
                                                        dialog->selectFile(target);
                                                        static_cast<QDialog *>(dialog)->accept();
                                                        m_answered = true;
                                                    }
                                                    return false;
                                                }
                                                // The design arrives in the chosen folder (under the name the dialog
                                                // kept).
                                                const QFileInfoList saved =
                                                    QDir(env("JOURNEY_DOWNLOADS")).entryInfoList(QDir::Files);
                                                // A file that exists but is still empty has not
                                                // arrived yet. The test takes the first file in the
                                                // folder under whatever name it has, so the folder
                                                // should hold no files before this step.
                                                return !saved.isEmpty() && saved.first().size() > 0;
                                            }));
        add(QStringLiteral("rename"), rowMenuThen(QStringLiteral("c.dst"), QStringLiteral("Rename"), [this] {
                if (!m_answered)
                    m_answered =
                        answer(QStringLiteral("Rename"), QStringLiteral("renamed.dst"), QStringLiteral("Rename"))();
                // Both halves are needed: the new name alone would also fit a copy, and the
                // missing old name alone would fit a deletion.
                return m_answered && rowNamed(QStringLiteral("renamed.dst")).isValid() &&
                       !rowNamed(QStringLiteral("c.dst")).isValid();
            }));
        add(QStringLiteral("delete"), rowMenuThen(QStringLiteral("renamed.dst"), QStringLiteral("Delete"), [this] {
                // The null string means that nothing is typed, and `true` matches the start of the
                // title, which goes on with the file's name.
                if (!m_answered)
                    m_answered = answer(QStringLiteral("Delete"), QString(), QStringLiteral("Delete"), true)();
                return m_answered && !rowNamed(QStringLiteral("renamed.dst")).isValid();
            }));
        add(QStringLiteral("quit"), [this] {
            // "Quit Loomcast" in the window's menu, once the adapter has heard nothing for a
            // second: a request already on its way (a refresh after the last step) reaches the
            // adapter's log only after it is counted, and would read as one sent after Quit.
            const int lines = adapterLines();
            // m_quietLines starts at -2, which adapterLines() cannot return, so the first poll
            // always lands here and starts the clock. Counts of 40, 40, 41 restart it at the 41,
            // and a full second without change has to follow. The waiting counts towards the
            // step's own time limit.
            if (lines != m_quietLines) {
                m_quietLines = lines;
                m_quietSince.start();
                return false;
            }
            if (m_quietSince.elapsed() < 1000)
                return false;
            QWidget *main = mainWindow();
            for (QAction *a : main->findChildren<QAction *>()) {
                if (plain(a->text()) == QLatin1String("Quit Loomcast")) {
                    // Written before the action is triggered, because the program may be shutting
                    // down by the time trigger() returns. The number is the mark against which
                    // later adapter lines can be told apart.
                    write(QStringLiteral("quit adapter-lines=%1").arg(adapterLines()));
                    a->trigger();
                    return true;
                }
            }
            return false;
        });
    }

    // Presses Tab (at most one a poll) until `reached` holds.
    static std::function<bool()> tabUntil(std::function<bool()> reached)
    {
        // The condition is tested before the key is pressed, so a focus that is already right is
        // not moved away. With one Tab per poll the program can react to each before the next. A
        // target that Tab does not reach ends in the step's time limit.
        return [reached = std::move(reached)] {
            if (reached())
                return true;
            key(Qt::Key_Tab);
            return false;
        };
    }

    // Sorted from top to bottom, as the arrow keys move, because findChildren() follows the object
    // tree and not the layout. Heights are measured in the window, which makes tiles with
    // different parents comparable. The main window has to exist, which the first step of
    // buildKeys() makes sure of.
    QList<QWidget *> tiles() const
    {
        QList<QWidget *> out;
        for (QWidget *w : mainWindow()->findChildren<QWidget *>()) {
            if (w->inherits("loomcast::DeviceTile") && w->isVisible())
                out.append(w);
        }
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        return out;
    }

    // Keys go to whatever has the focus, so each step has to leave it where the next one expects
    // it. That is why the conditions test the active window or the focus along with the content.
    void buildKeys()
    {
        add(QStringLiteral("main-window"), [] {
            QWidget *main = mainWindow();
            if (!shown(main))
                return false;
            // A visible window does not receive keys until it is active, so this is asked for at
            // each poll until it has happened.
            main->activateWindow();
            return QApplication::activeWindow() == main;
        });
        // Each address adds three numbered steps, so two of them give tab-to-add-1 up to
        // adapter-added-2. The steps after the loop need at least two adapters.
        const QStringList addresses = env("JOURNEY_ADDRESSES").split(u' ', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const QString address = addresses.at(i);
            const QString n = QString::number(i + 1);
            add(QStringLiteral("tab-to-add-%1").arg(n), tabUntil([] {
                    QWidget *w = QApplication::focusWidget();
                    return w && w->toolTip() == QLatin1String("Add device manually");
                }));
            add(QStringLiteral("add-dialog-%1").arg(n), once(
                                                            [] {
                                                                // Space presses the focused button. No check is
                                                                // needed here, because the step before ended with
                                                                // the focus on it.
                                                                key(Qt::Key_Space);
                                                                return true;
                                                            },
                                                            [] {
                                                                QWidget *w =
                                                                    windowTitled(QStringLiteral("Add Device Manually"));
                                                                return w && w->isActiveWindow();
                                                            }));
            add(QStringLiteral("adapter-added-%1").arg(n), once(
                                                               [address] {
                                                                   // The address goes into the field that has the focus
                                                                   // in the dialog just opened. Success is one more
                                                                   // tile than before: one after the first address (i =
                                                                   // 0), two after the second.
                                                                   QTest::keyClicks(nullptr, address);
                                                                   key(Qt::Key_Return);
                                                                   return true;
                                                               },
                                                               [this, i] { return tiles().size() == i + 1; }));
        }
        add(QStringLiteral("tab-to-device-list"), tabUntil([] { return focused("loomcast::DeviceTile") != nullptr; }));
        add(QStringLiteral("down-to-second-adapter"),
            once(
                [this] {
                    // Down leads to the second tile only from the first, so nothing is pressed
                    // until the focus is on the topmost one. The check on the size also covers
                    // tiles().at(1) below.
                    if (tiles().size() < 2 || QApplication::focusWidget() != tiles().first())
                        return false;
                    key(Qt::Key_Down);
                    return true;
                },
                [this] {
                    // Selected as a click selects: its files show.
                    return QApplication::focusWidget() == tiles().at(1) &&
                           button(mainWindow(), QStringLiteral("New Folder"));
                }));
        add(QStringLiteral("browse-files"), once(
                                                [] {
                                                    key(Qt::Key_Return);
                                                    return true;
                                                },
                                                [] {
                                                    // A current item is required besides the focus,
                                                    // because the arrow keys in the next step start from
                                                    // it.
                                                    return rowNamed(QStringLiteral("Flowers")).isValid() &&
                                                           focused("QListView") && !currentName().isEmpty();
                                                }));
        // Moves one item per poll and looks at the current name before each key, so it stops on
        // the folder and does not run past it.
        add(QStringLiteral("arrows-to-folder"), [] {
            if (currentName() == QLatin1String("Flowers"))
                return true;
            key(Qt::Key_Right);
            return false;
        });
        add(QStringLiteral("open-folder"), once(
                                               [] {
                                                   key(Qt::Key_Return);
                                                   return true;
                                               },
                                               [] {
                                                   // daisy.pes has to be the current item, since the
                                                   // selection with Shift starts from there.
                                                   return rowNamed(QStringLiteral("rose.pes")).isValid() &&
                                                          currentName() == QLatin1String("daisy.pes");
                                               }));
        // Two files selected with Shift and the arrows, downloaded into a folder typed into the
        // dialog Download opens.
        add(QStringLiteral("shift-selects-two"), once(
                                                     [] {
                                                         key(Qt::Key_Right, Qt::ShiftModifier);
                                                         return true;
                                                     },
                                                     [] {
                                                         // One step to the right extends the selection from
                                                         // daisy.pes to lily.pes. An exact list is compared,
                                                         // so a third selected file would keep the step from
                                                         // passing.
                                                         return selectedNames() == QStringList{"daisy.pes", "lily.pes"};
                                                     }));
        add(QStringLiteral("tab-to-download"), tabUntil([] {
                QWidget *w = QApplication::focusWidget();
                // A disabled "Download" would not react to Space, so the button has to be enabled
                // as well as focused.
                return w && w->toolTip() == QLatin1String("Download") && w->isEnabled();
            }));
        add(QStringLiteral("download-asks-for-a-folder"),
            once(
                [] {
                    key(Qt::Key_Space);
                    return true;
                },
                [] {
                    QWidget *w = windowTitled(QStringLiteral("Save Files"));
                    return w && w->isActiveWindow() && focused("QLineEdit");
                }));
        add(QStringLiteral("downloaded-two"), once(
                                                  [] {
                                                      QTest::keyClicks(nullptr, env("JOURNEY_DOWNLOADS"));
                                                      key(Qt::Key_Return);
                                                      return true;
                                                  },
                                                  [] {
                                                      const QDir into(env("JOURNEY_DOWNLOADS"));
                                                      // size() is 0 for a missing file, so the two
                                                      // comparisons test that the files exist and that
                                                      // something is in them. rose.pes was not selected
                                                      // and must not be there.
                                                      return !windowTitled(QStringLiteral("Save Files")) &&
                                                             QFileInfo(into.filePath("daisy.pes")).size() > 0 &&
                                                             QFileInfo(into.filePath("lily.pes")).size() > 0 &&
                                                             !into.exists(QStringLiteral("rose.pes"));
                                                  }));
        // An archive typed into the upload dialog; in the ZIP sheet Space switches its first row off.
        add(QStringLiteral("tab-to-upload"), tabUntil([] {
                QWidget *w = QApplication::focusWidget();
                return w && w->toolTip() == QLatin1String("Upload Files or Folders");
            }));
        add(QStringLiteral("upload-dialog"), once(
                                                 [] {
                                                     key(Qt::Key_Space);
                                                     return true;
                                                 },
                                                 [] {
                                                     // Recognised by its class, so the step does not
                                                     // depend on the dialog's title. The line edit must
                                                     // have the focus for the typed path to arrive.
                                                     QWidget *w = windowOfClass("QFileDialog");
                                                     return w && w->isActiveWindow() && focused("QLineEdit");
                                                 }));
        add(QStringLiteral("zip-sheet"), once(
                                             [] {
                                                 QTest::keyClicks(nullptr, env("JOURNEY_ZIP"));
                                                 key(Qt::Key_Return);
                                                 return true;
                                             },
                                             [] {
                                                 // The number on the button tells how many rows are
                                                 // switched on: three at first, two after Space has
                                                 // switched one off in the next step. The focus has
                                                 // to be in the list for that Space to reach a row.
                                                 QWidget *sheet = windowTitled(QStringLiteral("ZIP Archive"));
                                                 return sheet && sheet->isActiveWindow() && focused("QListView") &&
                                                        button(sheet, QStringLiteral("Upload 3 Files"));
                                             }));
        add(QStringLiteral("space-switches-a-row-off"),
            once(
                [] {
                    key(Qt::Key_Space);
                    return true;
                },
                [] { return button(windowTitled(QStringLiteral("ZIP Archive")), QStringLiteral("Upload 2 Files")); }));
        add(QStringLiteral("tab-to-zip-upload"), tabUntil([] {
                auto *b = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
                return b && plain(b->text()) == QLatin1String("Upload 2 Files");
            }));
        add(QStringLiteral("zip-sent"), once(
                                            [] {
                                                key(Qt::Key_Space);
                                                return true;
                                            },
                                            [] {
                                                // The upload is over when the focused button reads
                                                // "Done" and the sheet is still open, so the next
                                                // Space presses that button.
                                                auto *done =
                                                    qobject_cast<QAbstractButton *>(QApplication::focusWidget());
                                                return done && plain(done->text()) == QLatin1String("Done") &&
                                                       windowTitled(QStringLiteral("ZIP Archive"));
                                            }));
        add(QStringLiteral("zip-sheet-closed"), once(
                                                    [this] {
                                                        // The sheet is not closed before the adapter's log
                                                        // shows exactly two uploads, the number of rows left
                                                        // on. The condition below then expects b.pes and
                                                        // c.pes in the list and a.pes, the row switched off,
                                                        // not in it.
                                                        if (uploads() != 2)
                                                            return false;
                                                        key(Qt::Key_Space);
                                                        return true;
                                                    },
                                                    [] {
                                                        return !windowTitled(QStringLiteral("ZIP Archive")) &&
                                                               rowNamed(QStringLiteral("b.pes")).isValid() &&
                                                               rowNamed(QStringLiteral("c.pes")).isValid() &&
                                                               !rowNamed(QStringLiteral("a.pes")).isValid();
                                                    }));
        // Back into the files: End goes to the last one, F2 renames it, and the keyboard stays on
        // it, so Delete asks about the renamed file; Return keeps it.
        add(QStringLiteral("tab-to-files"), tabUntil([] { return focused("QListView") != nullptr; }));
        add(QStringLiteral("end-to-last"), once(
                                               [] {
                                                   key(Qt::Key_End);
                                                   // Besides daisy.pes, lily.pes and rose.pes the
                                                   // folder now holds b.pes and c.pes, which come
                                                   // before them by name, so rose.pes is still the
                                                   // last.
                                                   return true;
                                               },
                                               [] { return currentName() == QLatin1String("rose.pes"); }));
        add(QStringLiteral("f2-asks-for-a-name"), once(
                                                      [] {
                                                          key(Qt::Key_F2);
                                                          return true;
                                                      },
                                                      [] {
                                                          QWidget *w = windowTitled(QStringLiteral("Rename"));
                                                          if (!w || !w->isActiveWindow() || !focused("QLineEdit"))
                                                              return false;
                                                          // Ctrl+A selects the old name so that the typing
                                                          // replaces it. This condition acts as well as tests,
                                                          // which works because it returns true right after
                                                          // typing: the step ends and the name is not typed
                                                          // twice.
                                                          key(Qt::Key_A, Qt::ControlModifier);
                                                          QTest::keyClicks(nullptr, QStringLiteral("tulip.pes"));
                                                          return true;
                                                      }));
        add(QStringLiteral("f2-renamed"), once(
                                              [] {
                                                  key(Qt::Key_Return);
                                                  return true;
                                              },
                                              [] {
                                                  // The keyboard has to be on the new name, because
                                                  // Delete in the next step acts on the current item.
                                                  return rowNamed(QStringLiteral("tulip.pes")).isValid() &&
                                                         !rowNamed(QStringLiteral("rose.pes")).isValid() &&
                                                         currentName() == QLatin1String("tulip.pes");
                                              }));
        add(QStringLiteral("delete-asks-for-the-renamed-file"),
            once(
                [] {
                    key(Qt::Key_Delete);
                    return true;
                },
                [] {
                    QWidget *w = windowTitled(QStringLiteral("Delete"), true);
                    // The full title is compared, as it shows which file the question is about:
                    // the renamed one and not a neighbour.
                    return w && w->isActiveWindow() && w->windowTitle() == QLatin1String("Delete \"tulip.pes\"?");
                }));
        add(QStringLiteral("return-keeps-it"), once(
                                                   [] {
                                                       key(Qt::Key_Return);
                                                       return true;
                                                   },
                                                   [] {
                                                       // The question has to be gone with the file still
                                                       // listed, so Return must have chosen the answer that
                                                       // keeps it.
                                                       return !windowTitled(QStringLiteral("Delete"), true) &&
                                                              rowNamed(QStringLiteral("tulip.pes")).isValid() &&
                                                              currentName() == QLatin1String("tulip.pes");
                                                   }));
        add(QStringLiteral("backspace-goes-back"), once(
                                                       [] {
                                                           key(Qt::Key_Backspace);
                                                           return true;
                                                       },
                                                       [] { return rowNamed(QStringLiteral("Flowers")).isValid(); }));
        add(QStringLiteral("ctrl-w"), [this] {
            // Logged before the key is sent, so the count dates from before the window starts to
            // close. The step then passes without looking at the window.
            write(QStringLiteral("closing adapter-lines=%1").arg(adapterLines()));
            key(Qt::Key_W, Qt::ControlModifier);
            return true;
        });
    }

    // Adds no adapter: the tile has to appear from what the program kept from an earlier run. It
    // gets a minute for that, twice the usual limit.
    void buildRestart()
    {
        add(QStringLiteral("main-window"), [] { return shown(mainWindow()); });
        add(
            QStringLiteral("adapter-listed-again"), [this] { return tile() != nullptr; }, 60000);
        add(QStringLiteral("ready-to-close"), [this] {
            // The signal for whoever watches the log. With this step the queue is empty, the timer
            // stops, and the window stays open until it is closed from outside.
            write(QStringLiteral("ready-to-close adapter-lines=%1").arg(adapterLines()));
            return true;
        });
    }

    QString m_mode;
    QString m_screens;
    QString m_address;
    QString m_why;
    QFile m_log;
    QList<Step> m_steps;
    // The step being run, counted from 0; equal to the number of steps once the journey is over.
    qsizetype m_index = 0;
    // Set by once() when its action has succeeded in the current step.
    bool m_acted = false;
    // Set by a step when it has filled in or confirmed its dialog, so that later polls wait for
    // the result.
    bool m_answered = false;
    QTimer m_tick;
    // Valid only while a step is being waited for; poll() invalidates it between steps.
    QElapsedTimer m_stepClock;
    // The adapter's log lines and since when they have not changed (the quit step waits for quiet).
    int m_quietLines = -2;
    QElapsedTimer m_quietSince;
};

} // namespace

class JourneyPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "journey.json")
public:
    // The part of the setting before the colon arrives as `key`, the part after it as `phase`.
    // Null tells Qt that the key is not served here. The Journey gets no parent, so its lifetime
    // is up to the caller.
    QObject *create(const QString &key, const QString &phase) override
    {
        if (key.compare(QLatin1String("loomcastjourney"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new Journey(phase.isEmpty() ? QStringLiteral("first") : phase);
    }
};

#include "JourneyPlugin.moc"
