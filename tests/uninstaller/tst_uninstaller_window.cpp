/*
 * These tests drive the real uninstaller window over a temporary tree of files and check what the
 * user sees on the confirm, running and done screens. A test fills a Home first, builds an
 * UninstallerView from its config(), and waits for the scan result to appear before clicking
 * Uninstall. From then on it polls the phase until Done and reads labels by object name and
 * buttons by their text. The numbers passed to config() set how the password prompt ends and how
 * long it takes.
 */
#include "Screenshot.h"
#include "UninstallerTestSupport.h"
#include "UninstallerView.h"
#include "ui_kit/Spinner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace loomcast::uninstaller;
using loomcast::uninstaller::test::Home;

namespace {

// Matches the exact text and searches hidden children too, so a null result means the view holds
// no such button at all, not merely that it is out of sight.
QPushButton *button(QWidget *view, const QString &text)
{
    for (QPushButton *b : view->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A missing label reads as an empty string, so polling comparisons can start before the label
// exists.
QString labelText(QWidget *view, const QString &name)
{
    auto *label = view->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

// One entry per row, in child order. A row without the property still adds an empty string, so the
// list size is the number of rows.
QStringList rowSymbols(QWidget *view)
{
    QStringList symbols;
    for (QLabel *l : view->findChildren<QLabel *>(QStringLiteral("status")))
        symbols << l->property("symbol").toString();
    return symbols;
}

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(int *count) : m_count(count) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++*m_count;
        // False lets the event go on to the watched widget, which still paints normally.
        return false;
    }

private:
    // Owned by the caller and must outlive this filter.
    int *m_count;
};

// Window shortcuts fire only in an active window, so the tests that press keys depend on this
// wait.
void showActive(QWidget *view)
{
    view->show();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
}

// A screen that replaces another inside a shown window is shown, and the window laid out again,
// from posted events: a test looks at it only once it is visible, with the layouts settled.
bool screenShown(QWidget *view, const char *name)
{
    const QWidget *screen = view->findChild<QWidget *>(QLatin1String(name));
    if (!screen || !screen->isVisible())
        return false;
    // Delivers just the pending layout requests, at once, so sizes and positions read after this
    // are settled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return true;
}

} // namespace

class TestUninstallerWindow : public QObject
{
    Q_OBJECT

private slots:
    void texts()
    {
        QCOMPARE(countText(0, 9), QString("0 of 9 components found on this computer."));
        // The flag says whether anything failed. It is checked with both values only for Done,
        // where it changes the text.
        QCOMPARE(subtitle(Phase::Confirm, false),
                 QString("The following components will be removed from your computer."));
        QCOMPARE(subtitle(Phase::Running, false), QString("Removing Loomcast…"));
        QCOMPARE(subtitle(Phase::Done, false), QString("Loomcast has been uninstalled."));
        QCOMPARE(subtitle(Phase::Done, true), QString("Uninstall completed with errors."));
    }

    void confirmCountsAndScreens_data()
    {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("checks");
        QTest::addColumn<bool>("canUninstall");
        QTest::newRow("all") << "all"
                             << "9 of 9 components found on this computer." << 9 << true;
        QTest::newRow("helper only") << "helper"
                                     << "2 of 9 components found on this computer." << 2 << true;
        QTest::newRow("nothing") << "none"
                                 << "0 of 9 components found on this computer." << 0 << false;
    }

    void confirmCountsAndScreens()
    {
        QFETCH(QString, fill);
        QFETCH(QString, count);
        QFETCH(int, checks);
        QFETCH(bool, canUninstall);
        Home home;
        // Foreign files are present in every row, including "none", where the count must still be
        // 0: they never count as components.
        home.fill(home.foreign());
        if (fill == "all")
            home.fill(home.ours());
        if (fill == "helper")
            home.fill({"sys/libexec/loomcast/loomcast-helper",
                       "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"});
        UninstallerView view(home.config());
        QSignalSpy quit(&view, &UninstallerView::quitRequested);
        showActive(&view);
        // Polls because the count may arrive after the window is shown. The plain comparisons
        // below rely on it being there.
        QTRY_COMPARE(labelText(&view, "countText"), count);
        QCOMPARE(rowSymbols(&view).count("checkmark.circle.fill"), checks);
        // Rows stay at nine whatever was found, as do the two locks: with only the helper files
        // present, two of the nine rows carry the checkmark.
        QCOMPARE(rowSymbols(&view).size(), 9);
        QCOMPARE(view.findChildren<QLabel *>("lock").size(), 2);
        QCOMPARE(view.findChildren<QLabel *>("lock").first()->toolTip(), QString("Requires administrator password"));
        QVERIFY(button(&view, "Uninstall"));
        QCOMPARE(button(&view, "Uninstall")->isEnabled(), canUninstall);
        // An empty key sequence: the button has no shortcut that could start the removal.
        QCOMPARE(button(&view, "Uninstall")->shortcut(), QKeySequence());
        loomcast::test::saveScreenshot(&view, "uninstaller-confirm-" + fill);
        if (fill == "all") {
            view.setPalette(loomcast::test::darkPalette());
            loomcast::test::saveScreenshot(&view, "uninstaller-confirm-all-dark");
        }
        // Escape is Cancel: it quits and touches nothing.
        QTest::keyClick(&view, Qt::Key_Escape);
        QTRY_COMPARE(quit.count(), 1);
        QCOMPARE(view.uninstaller().phase(), Phase::Confirm);
        if (fill == "all") {
            for (const QString &f : home.ours())
                QVERIFY2(home.has(f), qPrintable(f));
        }
    }

    void runningThenDone_data()
    {
        QTest::addColumn<int>("declined");
        QTest::newRow("without failures") << 0;
        // 126 is the exit status of pkexec when the user dismisses the prompt. The test also uses
        // the number as a flag, non-zero meaning that failures are expected.
        QTest::newRow("declined prompt") << 126;
    }

    void runningThenDone()
    {
        QFETCH(int, declined);
        Home home;
        home.fill(home.ours());
        UninstallerView view(home.config(declined));
        QSignalSpy quit(&view, &UninstallerView::quitRequested);
        showActive(&view);
        QTRY_COMPARE(labelText(&view, "countText"), QString("9 of 9 components found on this computer."));

        // The running screen as the administrator step starts.
        bool shot = false;
        // Connected before the click so that the label change cannot be missed. The signal comes
        // repeatedly, and shot limits the checks to the first match.
        connect(&view.uninstaller(), &Uninstaller::changed, this, [&] {
            if (shot || !view.uninstaller().currentLabel().startsWith("Removing system"))
                return;
            // Set before the checks because a failing QCOMPARE returns from the lambda only; the
            // wait on shot below then still ends.
            shot = true;
            QCOMPARE(labelText(&view, "currentLabel"), QString("Removing system components (password required)…"));
            QVERIFY(!button(&view, "Cancel") && !button(&view, "Uninstall") && !button(&view, "Quit"));
            if (!declined)
                loomcast::test::saveScreenshot(&view, "uninstaller-running");
        });
        button(&view, "Uninstall")->click();
        // Without this wait, a run that never showed the administrator label would skip the
        // lambda's checks unnoticed.
        QTRY_VERIFY_WITH_TIMEOUT(shot, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view.uninstaller().phase(), Phase::Done, 30000);
        // The phase can reach Done before the new screen is visible, so the labels are read only
        // after this.
        QTRY_VERIFY(screenShown(&view, "doneScreen"));
        auto *symbol = view.findChild<QLabel *>("resultSymbol");
        QVERIFY(symbol);
        if (declined) {
            QCOMPARE(symbol->property("symbol").toString(), QString("exclamationmark.triangle.fill"));
            QVERIFY(view.findChildren<QLabel *>().size() > 0);
            QStringList shown;
            for (QLabel *l : view.findChildren<QLabel *>("failedPath"))
                shown << l->toolTip();
            // Of nine components only these two fail, so a declined prompt does not stop the
            // removal of the rest. The order matters too: helper first, then policy.
            QCOMPARE(shown, (QStringList{home.abs("sys/libexec/loomcast/loomcast-helper"),
                                         home.abs("sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy")}));
            // Each path gets the full height of its line (descenders included).
            for (QLabel *l : view.findChildren<QLabel *>("failedPath"))
                QVERIFY2(l->height() >= l->fontMetrics().height(), qPrintable(QString::number(l->height())));
            QCOMPARE(labelText(&view, "adminProblem"), QString("The administrator step was not authorised."));
            loomcast::test::saveLightAndDark(&view, "uninstaller-done-failures");
        } else {
            QCOMPARE(symbol->property("symbol").toString(), QString("checkmark.circle.fill"));
            loomcast::test::saveScreenshot(&view, "uninstaller-done");
        }
        QVERIFY(button(&view, "Quit"));
        QTest::keyClick(&view, Qt::Key_Return);
        QTRY_COMPARE(quit.count(), 1);
    }

    // When the administrator step cannot run for a system installation, every file of it fails:
    // each path keeps a whole line of its own (none overlaps the next), in a list that scrolls.
    void manyFailedPathsKeepTheirLines()
    {
        Home home;
        home.fill(home.ours());
        // Must come before config() is called, since the view is built from what that returns.
        home.adminFolders << home.prefix << home.systemPrefix;
        UninstallerView view(home.config(127));
        showActive(&view);
        // click() on a disabled button does nothing, so wait until it is enabled.
        QTRY_VERIFY(button(&view, "Uninstall") && button(&view, "Uninstall")->isEnabled());
        button(&view, "Uninstall")->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.uninstaller().phase(), Phase::Done, 30000);
        QTRY_VERIFY(screenShown(&view, "doneScreen"));
        const QList<QLabel *> labels = view.findChildren<QLabel *>("failedPath");
        QCOMPARE(labels.size(), view.uninstaller().failedItems().size());
        // More than the nine components, because failures are listed per path; this many make the
        // list long enough to test its layout.
        QVERIFY(labels.size() >= 15);
        QRect previous;
        for (QLabel *l : labels) {
            // Position within the parent, so that neighbours can be compared. bottom() is top +
            // height - 1: after a label at top 0 with height 20, a next top of 20 passes against
            // 19, and 10 fails as an overlap.
            const QRect r(l->mapTo(l->parentWidget(), QPoint(0, 0)), l->size());
            QVERIFY2(l->height() >= l->fontMetrics().height(), qPrintable(QString::number(l->height())));
            QVERIFY2(previous.isNull() || r.top() >= previous.bottom(), qPrintable(l->toolTip()));
            previous = r;
        }
        // The hint below the list is still on screen, whole.
        QLabel *hint = nullptr;
        for (QLabel *l : view.findChildren<QLabel *>())
            hint = l->text() == "You may need to remove these manually." ? l : hint;
        QVERIFY(hint && hint->isVisible());
        // Compares the hint's lower edge in window coordinates: at y 400 with height 20, the
        // window must be at least 420 high.
        QVERIFY(hint->mapTo(&view, QPoint(0, hint->height())).y() <= view.height());
        loomcast::test::saveLightAndDark(&view, "uninstaller-done-many-failures");
    }

    // While pkexec asks for the password (a stand-in that takes 3 s), the window keeps drawing:
    // the spinner of the running screen is painted again and again.
    void staysResponsiveWhileAsking()
    {
        Home home;
        home.fill({"sys/libexec/loomcast/loomcast-helper"});
        UninstallerView view(home.config(0, 3));
        showActive(&view);
        QTRY_COMPARE(labelText(&view, "countText"), QString("1 of 9 components found on this computer."));
        button(&view, "Uninstall")->click();
        // Checked without waiting: click() has to return while the removal is still going on. A
        // blocking run would already be Done here.
        QCOMPARE(view.uninstaller().phase(), Phase::Running);
        QWidget *spinner = view.findChild<QWidget *>("runningScreen")->findChild<loomcast::Spinner *>();
        QVERIFY(spinner);
        int paints = 0;
        PaintCounter counter(&paints);
        spinner->installEventFilter(&counter);
        QElapsedTimer waited;
        waited.start();
        QTRY_COMPARE_WITH_TIMEOUT(view.uninstaller().phase(), Phase::Done, 30000);
        // A little under the 3 s delay, as the timer starts after the click. It proves the prompt
        // was really waited for, so the paint count covers that time.
        QVERIFY2(waited.elapsed() >= 2500, qPrintable(QString::number(waited.elapsed())));
        // A blocked event loop would deliver no paints during the wait.
        QVERIFY2(paints >= 5, qPrintable(QString::number(paints)));
        QCOMPARE(view.uninstaller().failedItems(), QStringList());
        QVERIFY(!home.has("sys/libexec/loomcast/loomcast-helper"));
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant does not.
QTEST_MAIN(TestUninstallerWindow)
#include "tst_uninstaller_window.moc"
