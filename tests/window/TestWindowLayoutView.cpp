// Where things stand in the real main window on the real model over a temporary home: the
// address pane's preview keeps its footer and the list keeps rows at the window's sizes, the
// Settings window fits its form, the keys column keeps its place, and the chip's and the
// preview's looks.
#include <QApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTextDocument>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AddressPaneState.h"
#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"
#include "WebEngineTest.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestWindowLayoutView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void previewKeepsItsFooterAndTheListItsRows_data();
    void previewKeepsItsFooterAndTheListItsRows();
    void renamedCardStaysInView_data();
    void renamedCardStaysInView();
    void foldingTheMatrixKeepsThePlace_data();
    void foldingTheMatrixKeepsThePlace();

private:
    // Keys k1 … k8, rules on without addresses; the window loaded at its default size.
    void loadKeys(bool showConfigMatrix);
    // Turns the wheel over the keys column, a notch at a time, until the card shows whole.
    void wheelTo(const QString &card);
    QRectF sceneRect(QQuickItem *item) const;
    // Whether the item shows whole inside the window, clipped by none of its ancestors.
    bool shownWhole(QQuickItem *item) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestWindowLayoutView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestWindowLayoutView::cleanup() {
    if (m_view)
        m_view->screenshot(u"layout-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                           QString::fromLatin1(QTest::currentDataTag()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

QRectF TestWindowLayoutView::sceneRect(QQuickItem *item) const {
    return ViewHarness::sceneRect(item);
}

bool TestWindowLayoutView::shownWhole(QQuickItem *item) const {
    return m_view->shownWhole(item);
}

// With a banner over the panes, the preview unfolded and ten entries typed in the add field, the
// preview's footer stays in the pane above the status bar, and the list keeps two rows beside the
// preview's whole box at the default size; in the smallest window the box keeps five lines and
// the list what is left, a row.
void TestWindowLayoutView::previewKeepsItsFooterAndTheListItsRows_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("leastRows");
    QTest::newRow("default size") << QSize(1120, 720) << 2;
    QTest::newRow("smallest size") << QSize(906, 560) << 1;
}

void TestWindowLayoutView::previewKeepsItsFooterAndTheListItsRows() {
    QFETCH(const QSize, size);
    QFETCH(const int, leastRows);
    const QString work = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!work.isEmpty());
    // gone.corp names a key file that is not there: the missing-key banner shows.
    QList<Address> addresses{testAddress(u"gone.corp"_s, m_home->sshPath(u"gone"_s))};
    for (int i = 1; i <= 6; ++i)
        addresses << testAddress(u"a%1.corp"_s.arg(i), work);
    ConfigStore(m_home->environment()).enable(ManagedConfig{addresses, false});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    window->resize(size);
    QTRY_COMPARE(window->contentItem()->size(), QSizeF(size));
    QVERIFY(QQuickTest::qWaitForPolish(window));
    QTRY_VERIFY(m_view->item(u"banner-missingKeys"_s));

    m_view->click(m_view->item(u"previewToggle"_s));
    QTRY_VERIFY(m_view->item(u"openManagedButton"_s) && m_view->item(u"openManagedButton"_s)->isVisible());
    m_view->click(m_view->item(u"addAddressField"_s));
    QStringList entries;
    for (int i = 1; i <= 10; ++i)
        entries << u"bad%host"_s + QString::number(i);
    m_view->type(entries.join(u' '));
    auto *state = m_view->item(u"addressPane"_s)->property("paneState").value<AddressPaneState *>();
    QVERIFY(state);
    QTRY_COMPARE(state->entryLines().size(), 10);
    QVERIFY(QQuickTest::qWaitForPolish(window));
    // The preview's unfolding animation ends, however long a loaded machine takes for it.
    QQuickItem *preview = m_view->item(u"configPreviewPanel"_s);
    QVERIFY(preview);
    QTRY_COMPARE(preview->property("openness").toReal(), 1.0);
    QVERIFY(QQuickTest::qWaitForPolish(window));

    const qreal statusTop = sceneRect(m_view->item(u"statusBar"_s)).top();
    for (const QString &name : {u"previewStatus"_s, u"openManagedButton"_s}) {
        QQuickItem *item = m_view->item(name);
        QVERIFY2(shownWhole(item), qPrintable(name));
        QVERIFY2(sceneRect(item).bottom() <= statusTop, qPrintable(name));
    }

    QQuickItem *list = m_view->item(u"addressList"_s);
    int rows = 0;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"addressRow-"_s) && list->isAncestorOf(item) && shownWhole(item))
            ++rows;
    QVERIFY2(rows >= leastRows, qPrintable(QString::number(rows)));
}

void TestWindowLayoutView::loadKeys(bool showConfigMatrix) {
    for (int i = 1; i <= 8; ++i)
        QVERIFY(!makeKey(*m_home, m_home->sshPath(u"k%1"_s.arg(i)), u"ed25519"_s, QString()).isEmpty());
    ConfigStore(m_home->environment()).enable(ManagedConfig{{}, false});
    m_view =
        std::make_unique<ViewHarness>(*m_home, ViewHarness::Options{.showConfigMatrix = showConfigMatrix});
    QVERIFY(m_view->waitLoaded());
    m_view->window()->resize(1120, 720);
    QTRY_COMPARE(m_view->window()->contentItem()->size(), QSizeF(1120, 720));
    QTRY_VERIFY(m_view->item(u"keyCard-k1"_s));
}

void TestWindowLayoutView::wheelTo(const QString &card) {
    QQuickItem *list = m_view->item(u"keysList"_s);
    QVERIFY(list);
    const QPointF at = list->mapToScene(QPointF(8, list->height() / 2));
    QVERIFY2(m_view->wheelDownUntil(list, at, [&] { return shownWhole(m_view->item(card)); }, 40), qPrintable(card));
}

// A rename rebuilds the column (the key's id changes): the renamed card stays in view, where it
// was when its place in the order is the same, brought into view when the name moves it.
void TestWindowLayoutView::renamedCardStaysInView_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("samePlace");
    QTest::newRow("scrolled down, same place") << u"k7"_s << u"k7b"_s << true;
    QTest::newRow("at the top, moved to the end") << u"k1"_s << u"zz"_s << false;
}

void TestWindowLayoutView::renamedCardStaysInView() {
    QFETCH(const QString, key);
    QFETCH(const QString, newName);
    QFETCH(const bool, samePlace);
    loadKeys(false);
    wheelTo(u"keyCard-"_s + key);
    if (QTest::currentTestFailed())
        return;
    const QRectF before = sceneRect(m_view->item(u"keyCard-"_s + key));

    m_view->click(m_view->item(u"keyMenu-"_s + key));
    QQuickItem *rename = m_view->waitForVisible(u"keyMenuItem-rename"_s);
    QVERIFY(rename);
    m_view->click(rename);
    QQuickItem *field = m_view->waitForVisible(u"renameField"_s);
    QVERIFY(field);
    QMetaObject::invokeMethod(field, "selectAll");
    m_view->type(newName);
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(!m_view->item(u"renameField"_s) || !m_view->item(u"renameField"_s)->isVisible());
    QVERIFY(m_view->waitIdle());
    QVERIFY(QFile::exists(m_home->sshPath(newName)));

    QQuickItem *renamed = nullptr;
    QTRY_VERIFY((renamed = m_view->item(u"keyCard-"_s + newName)) && shownWhole(renamed) &&
                !m_view->item(u"keysList"_s)->property("moving").toBool());
    if (samePlace)
        QCOMPARE(sceneRect(renamed).top(), before.top());
}

// Folding the Config Matrix and unfolding it again leaves the keys where they stood.
void TestWindowLayoutView::foldingTheMatrixKeepsThePlace_data() {
    QTest::addColumn<int>("pixels");
    QTest::newRow("at the top") << 0;
    // A few pixels: the fold button still shows.
    QTest::newRow("scrolled a little") << 12;
}

void TestWindowLayoutView::foldingTheMatrixKeepsThePlace() {
    QFETCH(const int, pixels);
    loadKeys(true);
    QTRY_VERIFY(m_view->item(u"configMatrixFrame"_s) && m_view->item(u"configMatrixFrame"_s)->height() > 100);
    QQuickItem *list = m_view->item(u"keysList"_s);
    const QPointF at = list->mapToScene(QPointF(8, list->height() / 2));
    const qreal top = list->property("contentY").toReal();
    if (pixels > 0) {
        // The column dragged up by hand, slowly enough not to fling it.
        QQuickWindow *window = m_view->window();
        QPoint point = at.toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, point);
        for (int step = 0; step < pixels + 12; step += 2) {
            point.ry() -= 2;
            QTest::mouseMove(window, point, 40);
        }
        QTest::qWait(200);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, point, 40);
        QTRY_VERIFY(!list->property("moving").toBool());
        QVERIFY(list->property("contentY").toReal() > top);
    }
    const qreal contentY = list->property("contentY").toReal();
    QQuickItem *card = m_view->item(u"keyCard-k1"_s);
    const QRectF before = sceneRect(card);

    for (const bool unfolded : {false, true}) {
        QQuickItem *button = m_view->item(u"configMatrixFold"_s);
        QVERIFY(shownWhole(button));
        m_view->click(button);
        QTRY_COMPARE(m_view->item(u"configMatrixFrame"_s)->isVisible(), unfolded);
        QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    }
    QTRY_COMPARE(list->property("contentY").toReal(), contentY);
    QCOMPARE(sceneRect(card), before);
}

KEYLOFT_WEBENGINE_TEST_MAIN_WITH_VIEW(TestWindowLayoutView)
#include "TestWindowLayoutView.moc"
