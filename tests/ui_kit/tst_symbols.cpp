/*
 * Checks the symbol table against a list of names kept here, then checks that each name leads to a
 * theme name, an existing fallback file and an icon with visible pixels. initTestCase runs before
 * the other tests and cuts QIcon off from the desktop's themes, so the results do not depend on
 * the icon sets installed on the machine. Tinted pixmaps are checked for size, colour and
 * transparency, and an unknown name must give a null result. The last test paints the whole table
 * into one contact sheet for each palette and saves both as pictures.
 */
#include "Screenshot.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;

namespace {

// Every symbol the screens of the device sidebar, the file browser, previews, setup, settings,
// the shell and the uninstaller name.
const QStringList kScreenSymbols = {
    "4.circle",
    "6.circle",
    "42.circle",
    "archivebox",
    "arrow.clockwise",
    "arrow.down.circle",
    "arrow.down.to.line",
    "arrow.right",
    "arrow.right.circle",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.2.circlepath.circle",
    "arrow.triangle.2.circlepath.circle.fill",
    "arrow.up.circle",
    "arrow.up.left.and.arrow.down.right",
    "arrow.up.right",
    "bolt.badge.arrow.down.fill",
    "bolt.slash.fill",
    "cable.connector.horizontal",
    "calendar",
    "calendar.badge.clock",
    "checklist.checked",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal",
    "checkmark.seal.fill",
    "chevron.backward",
    "chevron.left",
    "chevron.right",
    "circle",
    "circle.dashed",
    "clock",
    "cpu",
    "desktopcomputer",
    "doc",
    "doc.badge.ellipsis",
    "doc.badge.gearshape",
    "doc.badge.plus",
    "doc.on.doc",
    "doc.richtext",
    "eject",
    "envelope.fill",
    "exclamationmark.shield.fill",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "externaldrive",
    "externaldrive.badge.questionmark",
    "externaldrive.connected.to.line.below",
    "externaldrive.fill",
    "eye",
    "eye.slash",
    "folder",
    "folder.badge.plus",
    "folder.fill",
    "gearshape",
    "hand.raised.fill",
    "icloud.and.arrow.down",
    "info.circle",
    "info.circle.fill",
    "internaldrive",
    "list.bullet",
    "lock",
    "lock.fill",
    "memorychip",
    "minus.magnifyingglass",
    "network",
    "network.slash",
    "paintpalette",
    "pencil",
    "pencil.circle.fill",
    "photo",
    "photo.badge.exclamationmark",
    "plus",
    "plus.magnifyingglass",
    "point.3.connected.trianglepath.dotted",
    "rectangle.badge.person.crop",
    "rectangle.dashed.and.paperclip",
    "ruler",
    "scissors",
    "sdcard",
    "sdcard.fill",
    "sidebar.right",
    "sidebar.trailing",
    "square.and.arrow.down.fill",
    "square.and.arrow.up.on.square",
    "square.grid.2x2",
    "trash",
    "wand.and.stars",
    "wifi",
    "wifi.circle",
    "wifi.exclamationmark",
    "xmark",
    "xmark.circle.fill",
};

// One pixel that is more than half opaque is enough, while faint antialiasing traces alone do not
// count. A null image has no rows and therefore gives false.
bool hasInk(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
        }
    }
    return false;
}

// Draws from Symbols::names(), not from the list above, so a symbol that is only in the table
// still appears. Every symbol is painted at 32, 16 and 10 pixels above its own name.
QImage iconSheet(const QPalette &palette)
{
    const QStringList names = Symbols::names();
    const int columns = 6;
    const QSize cell(200, 64);
    // Rounds up so that a partly filled last row gets its space: 13 names give (13 + 5) / 6 = 3
    // rows, where plain division would give 2 and lose the thirteenth.
    const int rows = int((names.size() + columns - 1) / columns);
    QImage sheet(columns * cell.width(), rows * cell.height(), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(palette.color(QPalette::Window));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = Theme::font(TextStyle::Caption);
    p.setFont(small);
    for (int i = 0; i < names.size(); ++i) {
        const QPoint origin((i % columns) * cell.width(), (i / columns) * cell.height());
        const QColor ink = palette.color(QPalette::WindowText);
        // The middle sample cycles by index: 0 takes the text colour, 1 the accent, 2 green, and 3
        // the text colour again.
        const QColor tint = i % 3 == 1   ? Theme::color(ColorRole::Accent, palette)
                            : i % 3 == 2 ? Theme::color(ColorRole::Green, palette)
                                         : ink;
        // The offsets centre the three samples near y 22 of the 64-pixel cell. The large one ends
        // at y 38, clear of the caption that starts at 42.
        p.drawPixmap(origin + QPoint(8, 6), Symbols::pixmap(names.at(i), ink, 32));
        p.drawPixmap(origin + QPoint(46, 14), Symbols::pixmap(names.at(i), tint, 16));
        p.drawPixmap(origin + QPoint(66, 18),
                     Symbols::pixmap(names.at(i), Theme::color(ColorRole::Secondary, palette), 10));
        p.setPen(ink);
        p.drawText(QRect(origin + QPoint(8, 42), QSize(cell.width() - 10, 20)), Qt::AlignLeft, names.at(i));
    }
    return sheet;
}

} // namespace

class TestSymbols : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // No icon theme at all: every symbol must still show.
        QIcon::setThemeSearchPaths({m_emptyThemes.path()});
        // QIcon also searches the fallback paths for loose icon files, so emptying the theme paths
        // alone would not be enough.
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    }

    // The comparison covers order as well as content: names() has to come back sorted, and an
    // extra, missing or repeated name on either side fails.
    void tableHoldsExactlyTheScreenSymbols()
    {
        QStringList expected = kScreenSymbols;
        // The list above is not in string order: "42.circle" sorts between "4.circle" and
        // "6.circle", because '.' comes before '2'.
        expected.sort();
        QCOMPARE(Symbols::names(), expected);
    }

    void everySymbolResolves_data()
    {
        QTest::addColumn<QString>("name");
        // With one row for each name, a failure shows which symbol broke and the remaining names
        // still run.
        for (const QString &name : kScreenSymbols)
            QTest::newRow(qPrintable(name)) << name;
    }
    void everySymbolResolves()
    {
        QFETCH(QString, name);
        QVERIFY(!Symbols::themeName(name).isEmpty());
        QVERIFY(QFile::exists(Symbols::fallbackPath(name)));
        const QIcon icon = Symbols::icon(name);
        QVERIFY(!icon.isNull());
        // An icon that is not null can still paint nothing, so its pixels are looked at too.
        QVERIFY(hasInk(icon.pixmap(24, 24).toImage()));
        const QImage tinted = Symbols::pixmap(name, QColor(255, 0, 0), 24).toImage();
        QCOMPARE(tinted.size(), QSize(24, 24));
        QVERIFY(hasInk(tinted));
    }

    void tintAndSize()
    {
        // An unknown name has to give a null pixmap, not a blank one of 20 pixels.
        const QImage image = Symbols::pixmap(QStringLiteral("circle.fill"), Qt::red, 20).toImage();
        QVERIFY(image.isNull()); // not a symbol of the table
        const QImage dot = Symbols::pixmap(QStringLiteral("xmark.circle.fill"), QColor(0, 128, 0), 20, 2.0).toImage();
        // The size is in logical pixels, and the ratio multiplies it: 20 at 2.0 gives 40 device
        // pixels a side.
        QCOMPARE(dot.size(), QSize(40, 40));
        // Coordinates are device pixels here: x 20 is midway across and y 4 is near the top, away
        // from the centre. A QColor made from a QRgb drops the alpha, so only the colour channels
        // are compared.
        QCOMPARE(QColor(dot.pixel(20, 4)).rgb(), QColor(0, 128, 0).rgb()); // inside the filled circle
        QCOMPARE(qAlpha(dot.pixel(0, 0)), 0);                              // outside it
    }

    void unknownNameGivesNullIcon()
    {
        // Must come before the call that warns. It also makes the warning compulsory, since Qt
        // Test fails a test whose expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown symbol")));
        QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
    }

    void iconSheetScreenshots()
    {
        const QImage light = iconSheet(QApplication::palette());
        const QImage dark = iconSheet(test::darkPalette());
        // QImage::save does not create folders, so the directory has to exist first.
        QDir().mkpath(test::screensDir());
        QVERIFY(light.save(QDir(test::screensDir()).filePath(QStringLiteral("icons.png"))));
        QVERIFY(dark.save(QDir(test::screensDir()).filePath(QStringLiteral("icons-dark.png"))));
    }

private:
    // Lives as long as the test object, so the search path set in initTestCase stays valid for
    // every test; the directory is removed with it.
    QTemporaryDir m_emptyThemes;
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
