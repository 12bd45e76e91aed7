// Keyboard travel through the real main window on the real model over a temporary home: Tab and
// Shift+Tab keep every stop in the chain round after round, each stop draws its focus, and a screen reader's
// Press opens the menu bar's menus.
#include <QAccessible>
#include <QApplication>
#include <QQuickWindow>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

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

class TestKeyboardTravelView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tabKeepsEveryStopAndDrawsItsFocus_data();
    void tabKeepsEveryStopAndDrawsItsFocus();
    void matrixPageShowsItsFocus();
    void menuTitlesOpenOnPress();
    void menuTitlesFollowThePointer();

private:
    // A key "work", rules on with one address, and a rule of the user's own that can be imported.
    void setUpHome(const QList<Address> &addresses);
    QString describe(QQuickItem *item) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestKeyboardTravelView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestKeyboardTravelView::cleanup() {
    if (m_view)
        m_view->screenshot(u"keyboard-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestKeyboardTravelView::setUpHome(const QList<Address> &addresses) {
    QVERIFY(!makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString()).isEmpty());
    {
        ConfigStore store(m_home->environment());
        store.enable(ManagedConfig{addresses, false});
    }
    const QString config = m_home->environment().userConfigURL;
    m_home->write(config, TestHome::read(config) + "\nHost build.work\n    IdentityFile ~/.ssh/work\n");
}

QString TestKeyboardTravelView::describe(QQuickItem *item) const {
    if (!item)
        return u"(none)"_s;
    QString name = item->objectName();
    if (QAccessibleInterface *access = QAccessible::queryAccessibleInterface(item))
        name += u" \""_s + access->text(QAccessible::Name) + u'"';
    return QString::fromLatin1(item->metaObject()->className()) + u' ' + name;
}

void TestKeyboardTravelView::tabKeepsEveryStopAndDrawsItsFocus_data() {
    QTest::addColumn<QList<Address>>("addresses");
    QTest::newRow("an address") << QList<Address>{testAddress(u"db.corp"_s)};
    // The list itself is the stop.
    QTest::newRow("no address") << QList<Address>{};
}

void TestKeyboardTravelView::tabKeepsEveryStopAndDrawsItsFocus() {
    QFETCH(const QList<Address>, addresses);
    setUpHome(addresses);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    QQuickItem *first = m_view->item(u"newKeyButton"_s);
    QQuickItem *importRule = nullptr;
    QTRY_VERIFY((importRule = m_view->item(u"importRule-build.work"_s)) && importRule->isVisible());
    QQuickItem *list = m_view->item(u"addressList"_s);
    QVERIFY(first && list);

    // Focus marks are compared on pictures: the stop's area (and a margin for rings drawn outside
    // it) with the focus on it and with the focus on the next stop.
    struct Stop {
        QQuickItem *item;
        QRect area;
        QImage picture;
    };
    QList<Stop> stops;
    first->forceActiveFocus(Qt::TabFocusReason);
    const QRect bounds(QPoint(0, 0), window->size());
    int visits = 0;
    for (int tab = 0; tab < 200; ++tab) {
        QQuickItem *focused = window->activeFocusItem();
        QVERIFY(focused);
        if (focused == first && ++visits == 3)
            break;
        const QRect area =
            focused->mapRectToScene(focused->boundingRect()).toAlignedRect().adjusted(-5, -5, 5, 5);
        stops.append({focused, area & bounds, m_view->grab()});
        m_view->key(Qt::Key_Tab);
    }
    QCOMPARE(visits, 3);
    qsizetype second = 1;
    while (stops.at(second).item != first)
        ++second;
    QStringList rounds[2];
    for (qsizetype i = 0; i < stops.size(); ++i)
        rounds[i < second ? 0 : 1] << describe(stops.at(i).item);
    QCOMPARE(rounds[1], rounds[0]);
    auto stopped = [&](const QString &part) {
        return std::any_of(rounds[0].cbegin(), rounds[0].cend(),
                           [&](const QString &s) { return s.contains(part); });
    };
    QVERIFY2(std::any_of(stops.cbegin(), stops.cbegin() + second,
                         [&](const Stop &s) { return s.item == list || list->isAncestorOf(s.item); }),
             qPrintable(rounds[0].join(u'\n')));
    QVERIFY2(stopped(u"importRule-build.work"_s), qPrintable(rounds[0].join(u'\n')));
    for (const QString &name :
         {u"testHostSubmit"_s, u"previewToggle"_s, u"configMatrixFold"_s, u"syncButton"_s})
        QVERIFY2(stopped(name), qPrintable(name + u" missing from:\n"_s + rounds[0].join(u'\n')));

    for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
        const Stop &stop = stops.at(i);
        QVERIFY2(stop.picture.copy(stop.area) != stops.at(i + 1).picture.copy(stop.area),
                 qPrintable(u"No focus mark on "_s + describe(stop.item)));
    }

    // Shift+Tab walks the same stops the other way, round after round.
    QStringList expected{rounds[0].first()};
    for (qsizetype i = rounds[0].size() - 1; i > 0; --i)
        expected << rounds[0].at(i);
    QStringList backwards[2];
    first->forceActiveFocus(Qt::BacktabFocusReason);
    visits = 0;
    for (int tab = 0; tab < 200; ++tab) {
        QQuickItem *focused = window->activeFocusItem();
        QVERIFY(focused);
        if (focused == first && ++visits == 3)
            break;
        backwards[visits - 1] << describe(focused);
        m_view->key(Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QCOMPARE(visits, 3);
    for (const QStringList &round : backwards)
        QVERIFY2(round == expected, qPrintable(u"Shift+Tab:\n"_s + round.join(u'\n') + u"\n\nexpected:\n"_s +
                                               expected.join(u'\n')));

    // Turning back inside the list: from Import to the list's stop and forward to Import again.
    const qsizetype importAt = rounds[0].indexOf(describe(importRule));
    QVERIFY(importAt > 0);
    importRule->forceActiveFocus(Qt::TabFocusReason);
    m_view->key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(describe(window->activeFocusItem()), rounds[0].at(importAt - 1));
    m_view->key(Qt::Key_Tab);
    QCOMPARE(window->activeFocusItem(), importRule);
}

// The unfolded Config Matrix: Tab goes from the fold into the page, which draws a ring while it
// holds the keys.
void TestKeyboardTravelView::matrixPageShowsItsFocus() {
    setUpHome({});
    m_view = std::make_unique<ViewHarness>(*m_home, ViewHarness::Options{.showConfigMatrix = true});
    QVERIFY(m_view->waitLoaded());
    QQuickItem *fold = m_view->item(u"configMatrixFold"_s);
    QQuickItem *mark = nullptr;
    QTRY_VERIFY((mark = m_view->item(u"configMatrixFocusMark"_s)));
    QVERIFY(fold);
    fold->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(fold->property("visualFocus").toBool());
    QVERIFY(!mark->isVisible());
    // The web view takes the focus in steps of its own: each state is waited for.
    m_view->key(Qt::Key_Tab);
    QQuickItem *page = mark->parentItem();
    QTRY_VERIFY(page->isAncestorOf(m_view->window()->activeFocusItem()) && mark->isVisible());
    m_view->key(Qt::Key_Tab);
    QTRY_VERIFY(!page->isAncestorOf(m_view->window()->activeFocusItem()) && !mark->isVisible());
}

void TestKeyboardTravelView::menuTitlesOpenOnPress() {
    setUpHome({});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QStringList pressed;
    for (QQuickItem *item : m_view->items()) {
        if (!item->inherits("QQuickMenuBarItem"))
            continue;
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(item);
        QVERIFY(access && access->actionInterface());
        const QString title = access->text(QAccessible::Name);
        QVERIFY2(access->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
                 qPrintable(title));
        auto *menu = item->property("menu").value<QObject *>();
        QVERIFY(menu);
        QVERIFY(!menu->property("opened").toBool());
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY2(menu->property("opened").toBool(), qPrintable(title));
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
        pressed << title;
    }
    QCOMPARE(pressed, (QStringList{u"File"_s, u"Edit"_s, u"View"_s}));
}

// One click opens a title's menu; with a menu open, the pointer on another title opens that one;
// Escape closes it, leaving no title highlighted once the pointer leaves, and one click opens a
// menu again.
void TestKeyboardTravelView::menuTitlesFollowThePointer() {
    setUpHome({});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QMap<QString, QQuickItem *> titles;
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickMenuBarItem"))
            titles.insert(item->property("text").toString().remove(u'&'), item);
    QCOMPARE(titles.keys(), (QStringList{u"Edit"_s, u"File"_s, u"View"_s}));
    const auto menuOf = [&](const QString &title) {
        return titles[title]->property("menu").value<QObject *>();
    };
    const auto opened = [&](const QString &title) { return menuOf(title)->property("opened").toBool(); };
    const auto centre = [&](const QString &title) {
        QQuickItem *item = titles[title];
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };

    QQuickItem *menuBar = m_view->item(u"menuBar"_s);
    const QRect bar = menuBar->mapRectToScene(QRectF(QPointF(), menuBar->size())).toAlignedRect();
    const QPoint away(m_view->window()->width() / 2, m_view->window()->height() - 4);
    QTest::mouseMove(m_view->window(), away);
    QTRY_VERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    const QImage unlit = m_view->grab().copy(bar);
    QTest::mouseMove(m_view->window(), centre(u"File"_s));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre(u"File"_s));
    QTRY_VERIFY(opened(u"File"_s));
    for (const QString &next : {u"Edit"_s, u"View"_s, u"File"_s}) {
        QTest::mouseMove(m_view->window(), centre(next));
        QTRY_VERIFY2(opened(next), qPrintable(next));
        for (const QString &other : titles.keys())
            if (other != next)
                QTRY_VERIFY2(!opened(other), qPrintable(other));
    }
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!opened(u"File"_s));
    // The title under the pointer shows its hover; once the pointer leaves the bar, none stays lit.
    QTest::mouseMove(m_view->window(), centre(u"File"_s) + QPoint(0, 8));
    QTest::mouseMove(m_view->window(), away);
    QTRY_VERIFY(m_view->grab().copy(bar) == unlit);
    QTest::mouseMove(m_view->window(), centre(u"View"_s));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre(u"View"_s));
    QTRY_VERIFY(opened(u"View"_s));
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!opened(u"View"_s));
    // A click on the title of the open menu closes it.
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre(u"View"_s));
    QTRY_VERIFY(opened(u"View"_s));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre(u"View"_s));
    QTest::qWait(300);
    QVERIFY(!opened(u"View"_s));
}

KEYLOFT_WEBENGINE_TEST_MAIN_WITH_VIEW(TestKeyboardTravelView)
#include "TestKeyboardTravelView.moc"
