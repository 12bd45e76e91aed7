#include <signal.h>
#include <unistd.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "AppModel.h"
#include "ConfigMatrixBridge.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"
#include "WebEngineTest.h"

using namespace Qt::StringLiterals;

namespace {

qint64 parentOf(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

// The renderer processes of this test's own web views (descendants of this process only).
QList<qint64> ownRenderers() {
    QList<qint64> found;
    const qint64 self = ::getpid();
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // A renderer is forked by a zygote and keeps its command line ("--type=zygote"): it
        // is a web process whose parent is a web process.
        if (!cmdline.readAll().contains("QtWebEngineProcess"))
            continue;
        QFile parentCmdline(u"/proc/%1/cmdline"_s.arg(parentOf(pid)));
        if (!parentCmdline.open(QIODevice::ReadOnly) ||
            !parentCmdline.readAll().contains("QtWebEngineProcess"))
            continue;
        for (qint64 up = parentOf(pid); up > 1; up = parentOf(up)) {
            if (up == self) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

} // namespace

// The Config Matrix card in the real window with its real page: it keeps its frame's dark
// ground through renderer deaths, hears when another window of the app is in front, and says
// so when the page has stopped.
class TestConfigMatrixCard : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;

    QQuickItem *page() const { return m_view->item(u"configMatrixPage"_s); }
    ConfigMatrixBridge *bridge() const {
        QObject *view = page() ? page()->property("item").value<QObject *>() : nullptr;
        return view ? view->property("bridge").value<ConfigMatrixBridge *>() : nullptr;
    }
    bool waitReady() {
        return QTest::qWaitFor([this] { return bridge() && bridge()->isReady(); }, 60000);
    }
    // Share of near-white pixels inside the page's frame as drawn now.
    double whiteShare() {
        QQuickItem *frame = m_view->item(u"configMatrixFrame"_s);
        const QRectF box = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        const QImage image = m_view->window()->grabWindow();
        const QRect area = box.toRect().adjusted(2, 2, -2, -2) & image.rect();
        qsizetype white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                white += qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
            }
        return double(white) / double(std::max<qsizetype>(1, qsizetype(area.width()) * area.height()));
    }
    // Kills the page's renderer and waits for the bridge to hear of it.
    bool killRenderer() {
        QList<qint64> renderers;
        if (!QTest::qWaitFor([&] { return !(renderers = ownRenderers()).isEmpty(); }, 30000))
            return false;
        for (const qint64 pid : renderers)
            ::kill(pid_t(pid), SIGKILL);
        return QTest::qWaitFor([&] { return !bridge()->isReady(); }, 30000);
    }

private Q_SLOTS:
    void initTestCase() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        QVERIFY(
            !KeyToolsTestSupport::makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, {}).isEmpty());
        m_view = std::make_unique<ViewHarness>(*m_home, ViewHarness::Options{.showConfigMatrix = true});
        QVERIFY(m_view->waitLoaded());
        m_view->window()->requestActivate();
        QTRY_VERIFY(QGuiApplication::focusWindow() == m_view->window());
        QVERIFY(page()->property("asynchronous").toBool());
        QVERIFY(waitReady());
    }

    void cleanupTestCase() {
        m_view.reset();
        m_home.reset();
    }

    void cleanup() {
        const QStringList warnings = ViewHarness::takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The Settings window is a child of the main window, whose own `active` stays true under it.
    void settingsWindowMakesThePageInactive() {
        QVERIFY(waitReady());
        QTRY_VERIFY(bridge()->isActive());
        QQuickWindow *settings = m_view->shell().settingsWindow();
        settings->show();
        settings->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge()->isActive(), 5000);
        settings->close();
        m_view->window()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(bridge()->isActive(), 5000);
    }

    // After the renderer dies and the page loads again it still draws on the frame's black.
    void pageStaysTransparentAfterRendererDeath() {
        QVERIFY(waitReady());
        QTRY_VERIFY_WITH_TIMEOUT(whiteShare() < 0.02, 10000);
        QVERIFY(killRenderer());
        QVERIFY(waitReady());
        // A few frames pass before the new renderer's picture is composed.
        QTest::qWait(500);
        QTRY_VERIFY_WITH_TIMEOUT(whiteShare() < 0.02, 10000);
        m_view->screenshot(u"matrixAfterRendererDeath"_s);
    }

    // Past the reloads a minute allows the strip says, as text of the card, how to start it again.
    void stoppedPageSaysSo() {
        QQuickItem *stopped = m_view->item(u"configMatrixStopped"_s);
        QVERIFY(stopped);
        QVERIFY(!stopped->isVisible());
        while (!bridge()->isStopped()) {
            QVERIFY(waitReady());
            QVERIFY(killRenderer());
        }
        QTRY_VERIFY(stopped->isVisible());
        QCOMPARE(stopped->property("text").toString(),
                 u"The Config Matrix stopped. Fold and unfold it to start it again."_s);
        // A screen reader reads it as the card's text.
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(stopped);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::StaticText);
        QCOMPARE(access->text(QAccessible::Name), stopped->property("text").toString());
        QVERIFY(!page()->isVisible());
        m_view->screenshot(u"matrixStopped"_s);

        m_view->click(m_view->item(u"configMatrixFold"_s));
        QTRY_VERIFY(!page()->property("active").toBool());
        m_view->click(m_view->item(u"configMatrixFold"_s));
        QVERIFY(waitReady());
        QVERIFY(!bridge()->isStopped());
        QVERIFY(!stopped->isVisible());
    }
};

KEYLOFT_WEBENGINE_TEST_MAIN_WITH_VIEW(TestConfigMatrixCard)
#include "TestConfigMatrixCard.moc"
