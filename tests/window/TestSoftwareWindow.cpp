// The window drawn by Qt Quick's software renderer, as on a machine without a reachable GPU, and
// the choice of that renderer.
#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtTest>

#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "RenderChoice.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

// Tests how the renderer is chosen from environment variables and device files, and that the
// window still shows dashed frames under the software renderer. The choice test hands each table
// row's variables and a temporary device folder to RenderChoice::choose. The drawing test opens
// the window over a temporary home and compares two grabs of the same area. It depends on main
// setting the graphics API before any window exists.
class TestSoftwareWindow : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void dashedFramesAreDrawn();
};

void TestSoftwareWindow::choice_data() {
    QTest::addColumn<QByteArrayList>("variables"); // NAME=value
    QTest::addColumn<QStringList>("devices");      // files under the device folder, "-" ends unusable
    QTest::addColumn<bool>("software");

    // This row and the next both hold card0, so the render node alone makes the difference between
    // them.
    QTest::newRow("a render node") << QByteArrayList{} << QStringList{u"dri/card0"_s, u"dri/renderD128"_s}
                                   << false;
    QTest::newRow("no render node") << QByteArrayList{} << QStringList{u"dri/card0"_s} << true;
    QTest::newRow("no device folder") << QByteArrayList{} << QStringList{} << true;
    QTest::newRow("a render node we can't open")
        << QByteArrayList{} << QStringList{u"dri/renderD128-"_s} << true;
    QTest::newRow("the NVIDIA control device") << QByteArrayList{} << QStringList{u"nvidiactl"_s} << false;
    QTest::newRow("software GL asked for")
        << QByteArrayList{"LIBGL_ALWAYS_SOFTWARE=1"} << QStringList{u"dri/renderD128"_s} << true;
    // Same device as the row above with 0 in place of 1: the variable's value counts, not its mere
    // presence.
    QTest::newRow("software GL turned off")
        << QByteArrayList{"LIBGL_ALWAYS_SOFTWARE=0"} << QStringList{u"dri/renderD128"_s} << false;
    // An empty device folder alone gives software, as an earlier row shows, so false here proves
    // that the named backend wins.
    QTest::newRow("a renderer the user named")
        << QByteArrayList{"QSG_RHI_BACKEND=opengl"} << QStringList{} << false;
    QTest::newRow("Qt's backend the user named")
        << QByteArrayList{"QT_QUICK_BACKEND=rhi", "LIBGL_ALWAYS_SOFTWARE=1"} << QStringList{} << false;
}

void TestSoftwareWindow::choice() {
    QFETCH(QByteArrayList, variables);
    QFETCH(QStringList, devices);
    QFETCH(bool, software);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (QString device : devices) {
        const bool unusable = device.endsWith(u'-');
        if (unusable)
            device.chop(1);
        const QString path = folder.filePath(device);
        // A node such as dri/renderD128 needs its dri folder first; for nvidiactl the folder
        // already exists and mkpath simply succeeds.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The mode is set last, because a file without permissions could not be opened for writing
        // above.
        QVERIFY(file.setPermissions(unusable ? QFile::Permissions() : QFile::ReadOwner | QFile::WriteOwner));
    }
    // Stands in for the process environment. The '=' in the prefix keeps a longer name from
    // matching; for LIBGL_ALWAYS_SOFTWARE=1 it skips 21 letters and the '=', giving "1". A name
    // not listed gives a null array.
    const auto variable = [&](const char *name) {
        for (const QByteArray &entry : variables)
            if (entry.startsWith(QByteArray(name) + '='))
                return entry.mid(qsizetype(qstrlen(name)) + 1);
        return QByteArray();
    };
    // Root opens any file, whatever its mode: the unusable node can only be shown to a user.
    if (::geteuid() == 0 && QTest::currentDataTag() == "a render node we can't open"_ba)
        QSKIP("root can open every device file");
    QCOMPARE(RenderChoice::choose(variable, folder.path()) == RenderChoice::Renderer::Software, software);
}

// A chip of the user's own config has a dashed frame; the software renderer draws no geometry of
// ours, so the frame is painted instead: hiding it changes what is drawn.
void TestSoftwareWindow::dashedFramesAreDrawn() {
    TestHome home;
    QVERIFY(home.isValid());
    QVERIFY(!makeKey(home, home.sshPath(u"work"_s), u"ed25519"_s, {}).isEmpty());
    home.write(home.sshPath(u"config"_s), "Host work.corp\n    IdentityFile ~/.ssh/work\n");
    ConfigStore store(home.environment());
    // No managed addresses, so the chip for work.corp has to come from the config file written
    // above.
    store.enable(ManagedConfig{{}, false});
    ViewHarness view(home);
    QVERIFY(view.waitLoaded());
    QVERIFY(view.waitIdle());
    // Under another graphics API the frame could be drawn by other means and the comparison below
    // would prove nothing about this renderer.
    QCOMPARE(view.window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);

    QQuickItem *chip = view.waitForVisible(u"configHost-work.corp"_s);
    QVERIFY(chip);
    QQuickItem *outline = nullptr;
    for (QQuickItem *item : view.items())
        if (qstrcmp(item->metaObject()->className(), "DashedOutline") == 0 && chip->isAncestorOf(item)) {
            outline = item;
            break;
        }
    QVERIFY(outline);
    // Rounded outwards to whole pixels, so x from 10.4 to 30.6 becomes 10 to 31, then clipped to
    // the window, as QImage::copy fills whatever lies outside the image with blank pixels.
    const QRect area = outline->mapRectToScene(QRectF(0, 0, outline->width(), outline->height()))
                           .toAlignedRect()
                           .intersected(QRect(QPoint(), view.window()->size()));
    QVERIFY(!area.isEmpty());
    const QImage framed = view.grab().copy(area);
    outline->setVisible(false);
    const QImage bare = view.grab().copy(area);
    QVERIFY(!framed.isNull());
    QVERIFY2(framed != bare, "the dashed frame is not drawn");
    QCOMPARE(ViewHarness::takeWarnings(), QStringList());
}

int main(int argc, char **argv) {
    ViewHarness::prepareProcess();
    // Qt Quick takes the API when the first window's scene graph starts, so a later call would
    // have no effect on it.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    KeyloftApp::prepareApplication();
    TestSoftwareWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestSoftwareWindow.moc"
