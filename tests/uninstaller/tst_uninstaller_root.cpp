// As root: the administrator step removes the helper and its policy under a temporary prefix
// (root-owned files in a root-owned folder) and nothing else. pkexec is a stand-in that runs
// the fixed program with the argument vector it is given.
#include "UninstallerTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace loomcast::uninstaller;
using loomcast::uninstaller::test::Home;

class TestUninstallerRoot : public QObject
{
    Q_OBJECT

private slots:
    void removesHelperAndPolicyOnly()
    {
        if (::geteuid() != 0)
            QSKIP("needs root");
        Home home;
        const QStringList ours{"sys/libexec/loomcast/loomcast-helper",
                               "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"};
        const QStringList others{"sys/libexec/loomcast/other-tool", "sys/polkit-1/actions/org.other.policy",
                                 "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy.bak"};
        home.fill(ours);
        home.fill(others);
        // Only root may change the folders now.
        for (const char *f : {"sys/libexec/loomcast", "sys/polkit-1/actions"})
            QVERIFY(QFile::setPermissions(home.abs(QString::fromLatin1(f)), QFile::ReadOwner | QFile::WriteOwner |
                                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                                QFile::ExeOther));
        Uninstaller u(home.config());
        u.scanComponents();
        QCOMPARE(u.foundCount(), 2);
        QSignalSpy finished(&u, &Uninstaller::finished);
        u.uninstall();
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QCOMPARE(u.failedItems(), QStringList());
        for (const QString &f : ours)
            QVERIFY2(!home.has(f), qPrintable(f));
        for (const QString &f : others)
            QVERIFY2(home.has(f), qPrintable(f));
        QVERIFY(home.has("sys/libexec/loomcast"));
    }
};

QTEST_GUILESS_MAIN(TestUninstallerRoot)
#include "tst_uninstaller_root.moc"
