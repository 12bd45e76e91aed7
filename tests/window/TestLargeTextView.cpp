// The windows at twice the normal font size, as a desktop set to large text gives them: a screen of
// 1280 × 720 whose text is drawn at 192 dots per inch while everything else keeps its size. The
// Settings window keeps its width of 560 and wraps its texts inside it, and a form taller than the
// screen scrolls.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "ConfigStore.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 720;

QList<QQuickItem *> itemsUnder(QQuickItem *root) {
    QList<QQuickItem *> found{root};
    for (qsizetype i = 0; i < found.size(); ++i)
        found += found.at(i)->childItems();
    return found;
}

bool effectivelyVisible(QQuickItem *item) {
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

} // namespace

class TestLargeTextView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsWrapsInsideItsWidthAndScrolls();

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestLargeTextView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestLargeTextView::cleanup() {
    if (m_view) {
        if (QQuickWindow *settings = m_view->shell().settingsWindow())
            settings->hide();
    }
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// Every text of the form lies inside the window's width and shows whole (wrapped, or elided where
// the form elides it); every control lies inside the width too. The window is no taller than the
// screen, its form scrolls, and the last control can be reached and brought into view.
void TestLargeTextView::settingsWrapsInsideItsWidthAndScrolls() {
    // Rules on, so that every button of the form is enabled and in the Tab chain.
    ConfigStore(m_home->environment()).enable(ManagedConfig{{}, false});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *settings = m_view->shell().settingsWindow();
    QVERIFY(settings);
    QCOMPARE(settings->screen()->logicalDotsPerInchY(), 192.0);
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QVERIFY(QQuickTest::qWaitForPolish(settings));
    const QString shots = qEnvironmentVariable("KEYLOFT_SCREENSHOTS");
    if (!shots.isEmpty())
        settings->grabWindow().save(shots + u"/large-text-settings.png"_s);

    QCOMPARE(settings->width(), 560);
    QVERIFY2(settings->height() <= screenHeight, qPrintable(QString::number(settings->height())));

    QQuickItem *scroll = nullptr;
    for (QQuickItem *item : itemsUnder(settings->contentItem()))
        if (item->objectName() == u"settingsScroll"_s)
            scroll = item;
    QVERIFY(scroll);
    QVERIFY2(scroll->property("contentHeight").toReal() > scroll->height(),
             qPrintable(u"%1 in %2"_s.arg(scroll->property("contentHeight").toReal()).arg(scroll->height())));

    QStringList outside;
    for (QQuickItem *item : itemsUnder(settings->contentItem())) {
        bool shown = true;
        for (QQuickItem *at = item; at && shown; at = at->parentItem())
            shown = effectivelyVisible(at);
        if (!shown)
            continue;
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const bool isText = item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
        const bool isControl = item->inherits("QQuickControl");
        if (!isText && !isControl)
            continue;
        const QString name =
            item->objectName().isEmpty() ? item->property("text").toString() : item->objectName();
        if (rect.left() < -0.5 || rect.right() > settings->width() + 0.5)
            outside << u"%1 at %2…%3"_s.arg(name).arg(rect.left()).arg(rect.right());
        if (isText && !item->property("truncated").toBool() &&
            item->property("contentWidth").toReal() > item->width() + 0.5)
            outside << u"%1 runs %2 past its width %3"_s.arg(name)
                           .arg(item->property("contentWidth").toReal() - item->width())
                           .arg(item->width());
    }
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'\n')));

    // The last control, reached with Tab, comes into view.
    QQuickItem *turnOff = nullptr;
    for (QQuickItem *item : itemsUnder(settings->contentItem()))
        if (item->objectName() == u"settingsTurnOff"_s)
            turnOff = item;
    QVERIFY(turnOff);
    settings->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(settings));
    for (int tab = 0; tab < 30 && !turnOff->hasActiveFocus(); ++tab)
        QTest::keyClick(settings, Qt::Key_Tab);
    QVERIFY(turnOff->hasActiveFocus());
    QTRY_VERIFY2(turnOff->mapToScene(QPointF(0, turnOff->height())).y() <= settings->height() + 0.5,
                 qPrintable(QString::number(turnOff->mapToScene(QPointF(0, turnOff->height())).y())));
    QVERIFY(turnOff->mapToScene(QPointF(0, 0)).y() >= 0);
    if (!shots.isEmpty())
        settings->grabWindow().save(shots + u"/large-text-settings-end.png"_s);
}

// Text at 192 dots per inch on a screen of its own: the offscreen platform reads its screen from a
// file named on the platform's line, before the application starts.
int main(int argc, char **argv) {
    ViewHarness::prepareProcess();
    const QString config =
        QDir::temp().filePath(u"keyloft-large-text-%1.json"_s.arg(QCoreApplication::applicationPid()));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(
            QStringLiteral(R"({"screens": [{"name": "large-text", "x": 0, "y": 0, "width": %1, "height": %2,
                                   "logicalDpi": 192, "logicalBaseDpi": 192, "dpr": 1}]})")
                .arg(screenWidth)
                .arg(screenHeight)
                .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", (u"offscreen:configfile="_s + config).toUtf8());
    int status = 0;
    {
        QApplication app(argc, argv);
        KeyloftApp::prepareApplication();
        TestLargeTextView test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    QFile::remove(config);
    return status;
}

#include "TestLargeTextView.moc"
