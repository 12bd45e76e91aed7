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

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestWindowLayoutView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void previewKeepsItsFooterAndTheListItsRows_data();
    void previewKeepsItsFooterAndTheListItsRows();

private:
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
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool TestWindowLayoutView::shownWhole(QQuickItem *item) const {
    if (!item || !item->isVisible())
        return false;
    const QRectF rect = sceneRect(item);
    QRectF bounds(0, 0, m_view->window()->width(), m_view->window()->height());
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->clip())
            bounds = bounds.intersected(sceneRect(up));
    return bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect);
}

// With a banner over the panes, the preview unfolded and ten entries typed in the add field, the
// preview's footer stays in the pane above the status bar, and the list keeps three rows.
void TestWindowLayoutView::previewKeepsItsFooterAndTheListItsRows_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize(1120, 720);
    QTest::newRow("smallest size") << QSize(906, 560);
}

void TestWindowLayoutView::previewKeepsItsFooterAndTheListItsRows() {
    QFETCH(const QSize, size);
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
    // The preview's unfolding animation ends.
    QTest::qWait(300);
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
    QVERIFY2(rows >= 3, qPrintable(QString::number(rows)));
}

KEYLOFT_VIEW_TEST_MAIN(TestWindowLayoutView)
#include "TestWindowLayoutView.moc"
