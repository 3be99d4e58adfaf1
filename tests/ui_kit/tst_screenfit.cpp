// Where windows go on a screen: inside the available area (frame included) whatever its size and
// offset, over the window they open from, limits lowered with the size (a fixed side stays fixed).
#include "ui_kit/ScreenFit.h"

#include <QTest>

using namespace loomcast;

class TestScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void place_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        QTest::addColumn<QRect>("over");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("lowestMinimum");
        QTest::addColumn<QSize>("highestMaximum");
        // QWIDGETSIZE_MAX is Qt's value for no upper limit; it must come back unchanged even when
        // the window shrinks.
        const QSize any(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const QRect small(0, 0, 800, 600);
        // A frame of 4 on the sides and the bottom, 30 above.
        QTest::newRow("main window larger than the screen") << QSize(1100, 680) << QSize(840, 680) << any << QRect()
                                                            << small << QRect(0, 0, 800, 600) << QSize(792, 566) << any;
        // The frame adds 8 to the width and 34 to the height, giving 408 x 334. Centred, x is (800
        // - 408) / 2 = 196 and y is (600 - 334) / 2 = 133.
        QTest::newRow("fits: centred on the screen")
            << QSize(400, 300) << QSize() << any << QRect() << small << QRect(196, 133, 408, 334) << QSize() << any;
        // Centring on the window's middle (750, 200) would give x 546 and y 33. A frame 408 wide
        // must start at 392 or less to end at 800, so only x is moved.
        QTest::newRow("sheet over a window near the right edge")
            << QSize(400, 300) << QSize() << any << QRect(600, 100, 300, 200) << small << QRect(392, 33, 408, 334)
            << QSize() << any;
        // 600 - 34 leaves 566 for the content. Minimum and maximum height both drop from 620 to
        // 566, so the sheet stays fixed at its new size.
        QTest::newRow("fixed sheet taller than the screen")
            << QSize(680, 620) << QSize(680, 620) << QSize(680, 620) << QRect(0, 0, 800, 600) << small
            << QRect(56, 0, 688, 600) << QSize(680, 566) << QSize(680, 566);
        QTest::newRow("second screen to the right, panel above")
            << QSize(1100, 680) << QSize(840, 680) << any << QRect() << QRect(1920, 32, 960, 568)
            << QRect(1920, 32, 960, 568) << QSize(840, 534) << any;
        QTest::newRow("over a window on another place of the screen")
            << QSize(400, 300) << QSize() << any << QRect(-500, -500, 100, 100) << small << QRect(0, 0, 408, 334)
            << QSize() << any;
    }
    void place()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QFETCH(QRect, over);
        QFETCH(QRect, available);
        QFETCH(QRect, frame);
        QFETCH(QSize, lowestMinimum);
        QFETCH(QSize, highestMaximum);
        const QMargins margins(4, 30, 4, 4);
        // A default QSize is invalid, with both sides at -1, so rows without a minimum pass zero
        // instead.
        const ScreenFit::Placement p =
            ScreenFit::place(size, minimum.isValid() ? minimum : QSize(0, 0), maximum, margins, over, available);
        QCOMPARE(p.frame, frame);
        QVERIFY(available.contains(p.frame));
        QCOMPARE(p.size + QSize(8, 34), p.frame.size());
        // An invalid expected minimum marks rows that make no statement about it.
        if (lowestMinimum.isValid())
            QCOMPARE(p.minimum, lowestMinimum);
        QCOMPARE(p.maximum, highestMaximum);
    }

    // A saved frame is moved and shrunk only as far as it takes to lie inside.
    void keepInside_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("inside: left alone") << QRect(34, 60, 500, 400) << QRect(30, 30, 508, 434);
        // The geometry excludes the frame: its corner (-150, -40) puts the frame at (-154, -70).
        // It moves to (0, 0) and keeps its full 708 x 534.
        QTest::newRow("title bar above the screen") << QRect(-150, -40, 700, 500) << QRect(0, 0, 708, 534);
        QTest::newRow("larger than the screen") << QRect(10, 10, 1300, 900) << QRect(0, 0, 800, 600);
        // The frame would start at (596, 470); the last position that fits is 800 - 408 = 392 and
        // 600 - 334 = 266.
        QTest::newRow("past the bottom right") << QRect(600, 500, 400, 300) << QRect(392, 266, 408, 334);
    }
    void keepInside()
    {
        QFETCH(QRect, geometry);
        QFETCH(QRect, frame);
        const ScreenFit::Placement p =
            ScreenFit::keepInside(geometry, QSize(0, 0), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), QMargins(4, 30, 4, 4),
                                  QRect(0, 0, 800, 600));
        QCOMPARE(p.frame, frame);
    }
};

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
