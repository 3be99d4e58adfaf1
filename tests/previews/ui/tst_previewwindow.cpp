// The design preview window: loading and failure states, zoom commands and shortcuts, overlay
// switches, one window per key, and screenshots of the rose design.

#include "previews/ui/PatternCanvasView.h"
#include "previews/ui/StitchPreviewWindow.h"

#include "PreviewFixtures.h"
#include "previews/PreviewDecoding.h"
#include "support/Screenshot.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/WindowRouter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace loomcast;

namespace {

// Has nothing to wait for, so the load completes without needing the event loop.
QCoro::Task<std::optional<LoadedPattern>> ready(std::optional<LoadedPattern> pattern)
{
    co_return pattern;
}

// Finishes when the test fires `gate`.
QCoro::Task<std::optional<LoadedPattern>> gated(QTimer *gate, std::optional<LoadedPattern> pattern)
{
    // The coroutine is suspended here until the timer fires, so the timer must outlive the wait.
    // The pattern is taken by value and therefore stays alive in the coroutine frame meanwhile.
    co_await qCoro(gate, &QTimer::timeout);
    co_return pattern;
}

// Encodes the rose design into the given format and runs it through the real decoder, so the
// window gets what a file of that format would yield. If decoding fails the result is empty, and
// the tests that wait for a canvas time out.
std::optional<LoadedPattern> rose(const QString &format)
{
    const QByteArray bytes = fixtures::designBytes(format.toStdString(), fixtures::roseDesign());
    return PreviewDecoding::decodePattern(bytes, format, std::nullopt, "rose." + format, bytes.size());
}

// The size is part of the key's identity, so passing another size yields a key for a different
// window. The default of 4321 bytes is what the sidebar shows as 4 KB.
StitchPreviewKey keyFor(const QString &format, qint64 size = 4321)
{
    return {"127.0.0.1:8080", "/designs/rose." + format, "rose." + format, size, "2024-05-25T10:30:05Z", {}};
}

// The lambda keeps its own copy of the pattern and ignores the key, so it can be called after this
// function returns. An empty pattern makes the load fail.
StitchPreviewWindow::Loader loaderOf(std::optional<LoadedPattern> pattern)
{
    return [pattern](StitchPreviewKey) { return ready(pattern); };
}

// Several labels may share this object name, so the visible one decides. The window must have been
// shown first, because children of a hidden window are not visible and the result would be empty.
QString statusText(QWidget &w)
{
    for (QLabel *label : w.findChildren<QLabel *>("statusText"))
        if (label->isVisible())
            return label->text();
    return {};
}

// Reads the full text because the label may display a shortened one. A missing row gives an empty
// string, which the tests use to tell that a section is absent.
QString infoValue(QWidget &w, const QString &label)
{
    auto *value = w.findChild<PlainText::ElidedLabel *>("infoValue:" + label);
    return value ? value->fullText() : QString();
}

} // namespace

// Each window test hands the window a loader of its own, shows it, and lets the event loop run
// until the state it needs is reached. Checks then go through the window's accessors and through
// child widgets found by object name, so renaming such an object breaks these tests.
class TestPreviewWindow : public QObject
{
    Q_OBJECT
private slots:
    void keyCoding()
    {
        const StitchPreviewKey full{"e", "/a.pes", "a.pes", 12, "mod", "/a.inf"};
        QCOMPARE(StitchPreviewKey::fromJson(full.toJson()), full);
        const StitchPreviewKey bare{"e", "/a.pes", "a.pes", {}, {}, {}};
        // Unset optional fields are left out of the JSON instead of being written as null.
        // QJsonObject returns its keys sorted, hence the alphabetical list.
        QCOMPARE(bare.toJson().keys(), (QStringList{"endpoint", "fileName", "remotePath"}));
        QCOMPARE(StitchPreviewKey::fromJson(bare.toJson()), bare);
        QJsonObject missing = bare.toJson();
        // The file name is required, so decoding yields nothing without it. A field of the wrong
        // type, such as the number inserted below, is rejected as well instead of being converted.
        missing.remove("fileName");
        QVERIFY(!StitchPreviewKey::fromJson(missing));
        QJsonObject mistyped = bare.toJson();
        mistyped.insert("endpoint", 5);
        QVERIFY(!StitchPreviewKey::fromJson(mistyped));
        // A field's presence is part of the identity.
        StitchPreviewKey zeroSize = bare;
        zeroSize.fileSize = 0;
        QVERIFY(zeroSize.id() != bare.id());
        QVERIFY(full.id() != bare.id());
    }

    void loadingThenFailure()
    {
        // The gate is declared before the window, so it is destroyed after it. It stays unstarted
        // while the loading state is checked, so the load cannot finish early.
        QTimer gate;
        gate.setSingleShot(true);
        StitchPreviewWindow window(keyFor("dst"), [&gate](StitchPreviewKey) { return gated(&gate, std::nullopt); });
        window.show();
        QCOMPARE(statusText(window), QStringLiteral("Loading design…"));
        QVERIFY(!window.findChild<QLabel *>("formatBadge")->isVisible());
        // Format and size are known before anything is loaded, so they come from the key, while
        // the badge stays hidden until there is a design.
        QCOMPARE(infoValue(window, "Format"), QStringLiteral("DST"));
        QCOMPARE(infoValue(window, "Size"), QStringLiteral("4 KB"));
        QVERIFY(infoValue(window, "Trims").isEmpty()); // no design sections while loading
        test::saveScreenshot(&window, "stitch-preview-loading");
        // A zero timer fires on the next pass of the event loop, which QTRY_VERIFY keeps running.
        // The empty result then turns loading into failure.
        gate.start(0);
        QTRY_VERIFY(window.loadFailed());
        QCOMPARE(statusText(window), QStringLiteral("Preview not available"));
        QVERIFY(!window.isLoaded());
        test::saveScreenshot(&window, "stitch-preview-failed");
    }

    void commandsChangeTheView()
    {
        StitchPreviewWindow window(keyFor("dst"), loaderOf(rose("dst")));
        window.show();
        window.activateWindow();
        // Shortcuts are delivered only to an active window, so the key clicks below would be lost
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(window.canvas() && window.canvas()->isVisible());
        // Actual size is computed from the window's fit scale, so the test waits until it is no
        // longer 1 and then checks that it matches the canvas's own layout.
        QTRY_VERIFY(window.fitScale() != 1);
        QCOMPARE(window.fitScale(), window.canvas()->layoutNow().fitScale);
        QVERIFY(window.findChild<QLabel *>("formatBadge")->isVisible());
        QCOMPARE(window.findChild<QLabel *>("formatBadge")->text(), QStringLiteral("DST"));

        // Ctrl with either = or + zooms in by a factor of 1.25, since both signs share a key on
        // many keyboards. Two steps give 1.5625, and one step out returns to 1.25.
        QTest::keyClick(&window, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(window.viewport().zoom, 1.25);
        QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(window.viewport().zoom, 1.25 * 1.25);
        QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(window.viewport().zoom, 1.25);
        QCOMPARE(window.canvas()->viewport().zoom, 1.25);

        // Moves both zoom and pan off their defaults, so that the next check shows Ctrl+9
        // resetting the two together.
        window.setViewport({3, QSizeF(40, -10)});
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(window.viewport(), PatternViewport{});
        QTest::keyClick(&window, Qt::Key_0, Qt::ControlModifier);
        // The expected zoom goes through the same clamp as the command. When no limit applies,
        // zoom times fit below is simply actualSizeScale.
        QCOMPARE(window.viewport().zoom, PatternView::clampZoom(PatternView::actualSizeScale / window.fitScale()));
        QCOMPARE(window.canvas()->layoutNow().scale,
                 PatternView::clampZoom(PatternView::actualSizeScale / window.fitScale()) * window.fitScale());

        auto *slider = window.findChild<QSlider *>("zoomSlider");
        // The slider works in percent, so 300 means a zoom of 3. The link runs both ways: zooming
        // in gives 3 * 1.25 = 3.75 and moves the slider to 375.
        slider->setValue(300);
        QCOMPARE(window.viewport().zoom, 3.0);
        window.zoomIn();
        QCOMPARE(slider->value(), 375);
        // From 3.75 the eleventh step would reach about 43.7 and is held at 40. The remaining
        // steps must leave it there.
        for (int i = 0; i < 30; ++i)
            window.zoomIn();
        QCOMPARE(window.viewport().zoom, 40.0);

        auto *trims = window.findChild<QAbstractButton *>("trimsToggle");
        auto *jumps = window.findChild<QAbstractButton *>("jumpsToggle");
        QVERIFY(trims->isChecked() && jumps->isChecked());
        // The trims switch clears the second option and the jumps switch the first. The second
        // check reads the canvas instead of the window, which shows that the change is passed on.
        trims->click();
        QCOMPARE(window.options(), (PatternDisplayOptions{true, false}));
        jumps->click();
        QCOMPARE(window.canvas()->options(), (PatternDisplayOptions{false, false}));

        window.findChild<QAbstractButton *>("sidebarToggle")->click();
        QVERIFY(!window.sidebarVisible());
        QVERIFY(!window.findChild<QWidget *>("infoSidebar")->isVisible());
    }

    void wheelAndDragEditTheViewport()
    {
        StitchPreviewWindow window(keyFor("dst"), loaderOf(rose("dst")));
        window.show();
        QTRY_VERIFY(window.canvas() && window.canvas()->isVisible());
        PatternCanvasView *canvas = window.canvas();
        // The point lies off centre, so the wheel step shifts the pan as well as the zoom.
        const QPointF at(canvas->width() / 3.0, canvas->height() / 3.0);
        // An angle delta of 120 is one wheel notch, and the pixel delta is empty, so the coarse
        // step of exp(0.15) applies to the initial zoom of 1.
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        QVERIFY(std::abs(window.viewport().zoom - std::exp(0.15)) < 1e-9);
        // Only the horizontal part is set here, and sideways scrolling must not zoom.
        QWheelEvent sideways(at, canvas->mapToGlobal(at), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &sideways);
        QVERIFY(std::abs(window.viewport().zoom - std::exp(0.15)) < 1e-9);

        // Taken after the wheel step, so its pan need not be zero; the drag below is measured
        // relative to it.
        const PatternViewport before = window.viewport();
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
        // The move of (6, 7) is about 9.2 px in a straight line. Its parts add up to 13, so a
        // limit on their sum would have let it through.
        QTest::mouseMove(canvas, QPoint(106, 107));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(106, 107));
        QCOMPARE(window.viewport(), before); // under 10 px
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
        // Once past the limit the whole offset from the press counts, (30, -20), with nothing
        // taken off for the first 10 px.
        QTest::mouseMove(canvas, QPoint(130, 80));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(130, 80));
        QCOMPARE(window.viewport().pan, before.pan + QSizeF(30, -20));
    }

    void oneWindowPerKey()
    {
        // openWindow is static and takes no router, so this one must exist and have its window
        // type registered before the first call.
        WindowRouter router;
        int made = 0;
        // Registration pairs a factory with a function that turns the key into an id. The router
        // compares ids to decide whether a window is already open, and calls the factory only if
        // none is.
        router.registerWindow(
            "stitch-preview",
            [&made](const QVariant &v) {
                ++made;
                return new StitchPreviewWindow(v.value<StitchPreviewKey>(), loaderOf(std::nullopt));
            },
            [](const QVariant &v) { return v.value<StitchPreviewKey>().id(); });
        QVERIFY(WindowRouter::openWindow("stitch-preview", QVariant::fromValue(keyFor("dst"))));
        QVERIFY(WindowRouter::openWindow("stitch-preview", QVariant::fromValue(keyFor("dst"))));
        QCOMPARE(made, 1);
        QCOMPARE(router.windowCount("stitch-preview"), 1);
        // Only the file size differs, yet that makes another id and so a second window.
        WindowRouter::openWindow("stitch-preview", QVariant::fromValue(keyFor("dst", 99)));
        QCOMPARE(router.windowCount("stitch-preview"), 2);
        // The factory creates windows without a parent, so they are deleted here while the router
        // is still alive. This takes every top-level widget, so no window may live on the stack at
        // this point.
        qDeleteAll(QApplication::topLevelWidgets());
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("dark");
        // The row name becomes part of the screenshot's file name, so it must be unique and valid
        // in a path.
        QTest::newRow("dst-fit") << "dst" << 1.0 << false;
        QTest::newRow("dst-4x") << "dst" << 4.0 << false;
        QTest::newRow("vp4-fit") << "vp4" << 1.0 << false;
        QTest::newRow("vp4-4x") << "vp4" << 4.0 << false;
        QTest::newRow("vp4-fit-dark") << "vp4" << 1.0 << true;
    }
    void screenshots()
    {
        QFETCH(QString, format);
        QFETCH(double, zoom);
        QFETCH(bool, dark);
        StitchPreviewWindow window(keyFor(format), loaderOf(rose(format)));
        // The palette is set before the window is shown, so it is in place for the first paint.
        if (dark)
            window.setPalette(test::darkPalette());
        // The fit depends on the space the canvas gets, so a fixed size keeps the screenshots
        // comparable.
        window.resize(1080, 720);
        window.show();
        QTRY_VERIFY(window.canvas() && window.canvas()->isVisible());
        window.setZoom(zoom);
        // Both overlays are on by default, so the screenshots include them without any clicks.
        QVERIFY(window.options().showTrimMarkers && window.options().showTravelPaths);
        QCOMPARE(infoValue(window, "Format"), format.toUpper());
        // The Jumps row exists only once a design is loaded, so a value here shows that the
        // sidebar has been filled from it.
        QVERIFY(!infoValue(window, "Jumps").isEmpty());
        // The zoom has just changed, so the capture waits until the canvas reports an exact frame.
        QTRY_VERIFY(window.canvas()->frameIsExact());
        test::saveScreenshot(&window, "stitch-preview-" + QString::fromLatin1(QTest::currentDataTag()));
    }
};

// Widgets need a full QApplication, which this macro creates before running the slots.
QTEST_MAIN(TestPreviewWindow)
#include "tst_previewwindow.moc"
