#include "app/MainWindow.h"

#include <QtTest>

using namespace loomcast;

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void frame()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Loomcast"));
        QCOMPARE(w.minimumSize(), QSize(840, 680));
        QCOMPARE(w.size(), QSize(1100, 680));
        w.resize(500, 500);
        QVERIFY(w.width() >= 840 && w.height() >= 680);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
