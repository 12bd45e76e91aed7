// A real pointer over the whole main window: moved in small steps, then resting, as a mouse
// does. Tooltips come and go with it, warning popovers open on rest and close on leaving,
// buttons draw their hover look, the Config Matrix page hears it, and the menu bar follows it
// only when it moves while a menu it opened is open.
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AppModel.h"
#include "ConfigMatrixBridge.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestPointerView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileLineTooltipComesAndGoes();
    void warningPopoverOpensOnRestAndClosesOnLeaving_data();
    void warningPopoverOpensOnRestAndClosesOnLeaving();
    void buttonDrawsItsHoverLook();
    void sheetButtonsDrawTheirHoverLook_data();
    void sheetButtonsDrawTheirHoverLook();
    void tooltipEndsWhenTheColumnScrolls();
    void keyboardMenuStaysTheKeyboards();
    void matrixNodeTooltipShows();

private:
    // Keys "alpha" (the first card) and "beta"; the rule db.corp → alpha, which the user's config
    // also gives "beta", so its row and its chip warn.
    void setUpHome(int extraKeys = 0);
    void loadView(ViewHarness::Options options = {});
    // Moves the pointer from where it is to `to` in small steps, as a hand does.
    void moveTo(QPointF to);
    void moveOnto(QQuickItem *item) { moveTo(centreOf(item)); }
    static QPointF centreOf(QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }
    // The shared tooltip of the window's controls.
    QObject *toolTip();
    QQuickItem *inCard(const QString &key, const QString &name) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    std::unique_ptr<QObject> m_probe;
    QPointF m_pointer;
};

void TestPointerView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestPointerView::cleanup() {
    if (m_view)
        m_view->screenshot(u"pointer-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    m_probe.reset();
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestPointerView::setUpHome(int extraKeys) {
    const QString alpha = makeKey(*m_home, m_home->sshPath(u"alpha"_s), u"ed25519"_s, QString());
    QVERIFY(!alpha.isEmpty());
    QVERIFY(!makeKey(*m_home, m_home->sshPath(u"beta"_s), u"ed25519"_s, QString()).isEmpty());
    for (int i = 0; i < extraKeys; ++i)
        QVERIFY(!makeKey(*m_home, m_home->sshPath(u"gamma%1"_s.arg(i)), u"ed25519"_s, QString()).isEmpty());
    Address address(QUuid::createUuid(), *HostPattern::create(u"db.corp"_s), alpha);
    ConfigStore(m_home->environment()).enable(ManagedConfig{{address}, false});
    const QString config = m_home->environment().userConfigURL;
    m_home->write(config, TestHome::read(config) + "\nHost db.corp\n    IdentityFile ~/.ssh/beta\n");
}

void TestPointerView::loadView(ViewHarness::Options options) {
    m_view = std::make_unique<ViewHarness>(*m_home, options);
    QVERIFY(m_view->waitLoaded());
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    // The pointer starts in the window, on the status bar, which answers no hover.
    m_pointer = QPointF(m_view->window()->width() / 2.0, m_view->window()->height() - 4);
    QTest::mouseMove(m_view->window(), m_pointer.toPoint());
}

void TestPointerView::moveTo(QPointF to) {
    const QPointF from = m_pointer;
    const int steps = std::max(1, int(QLineF(from, to).length() / 6));
    for (int step = 1; step <= steps; ++step) {
        m_pointer = from + (to - from) * step / steps;
        QTest::mouseMove(m_view->window(), m_pointer.toPoint(), 2);
    }
}

QObject *TestPointerView::toolTip() {
    if (!m_probe) {
        QQmlComponent component(qmlEngine(m_view->window()));
        component.setData("import QtQuick\nimport QtQuick.Controls\nItem { readonly property QtObject tip: ToolTip.toolTip }",
                          QUrl(u"qrc:/Keyloft/ToolTipProbe.qml"_s));
        m_probe.reset(component.create());
        if (!m_probe)
            qWarning("%s", qPrintable(component.errorString()));
    }
    return m_probe ? m_probe->property("tip").value<QObject *>() : nullptr;
}

QQuickItem *TestPointerView::inCard(const QString &key, const QString &name) const {
    QQuickItem *card = m_view->item(u"keyCard-"_s + key);
    if (!card)
        return nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->objectName() == name && card->isAncestorOf(item) && item->isVisible())
            return item;
    return nullptr;
}

// Resting on a card's file line brings its tooltip after the delay; leaving takes it away.
void TestPointerView::fileLineTooltipComesAndGoes() {
    setUpHome();
    loadView();
    QQuickItem *line = inCard(u"alpha"_s, u"keyFiles-alpha"_s);
    QVERIFY(line);
    QObject *tip = toolTip();
    QVERIFY(tip);
    moveOnto(line);
    QTRY_VERIFY(tip->property("visible").toBool());
    QCOMPARE(tip->property("text").toString(), u"Key files on disk — click to show in the file manager"_s);
    QCOMPARE(tip->property("parent").value<QQuickItem *>(), line);
    moveTo(centreOf(line) + QPointF(0, line->height() * 2 + 40));
    QTRY_VERIFY(!tip->property("visible").toBool());
}

void TestPointerView::warningPopoverOpensOnRestAndClosesOnLeaving_data() {
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("icon");
    QTest::newRow("address row") << u"addressRow-db.corp"_s << u"rowWarning"_s;
    QTest::newRow("key card chip") << u"keyCard-alpha"_s << u"chipWarning-db.corp"_s;
}

// Passing over the triangle opens nothing; resting opens its popover with its message; leaving
// closes it, and so does leaving after a click opened it.
void TestPointerView::warningPopoverOpensOnRestAndClosesOnLeaving() {
    QFETCH(const QString, owner);
    QFETCH(const QString, icon);
    setUpHome();
    loadView();
    QQuickItem *triangle = nullptr;
    QTRY_VERIFY((triangle = [&]() -> QQuickItem * {
        QQuickItem *parent = m_view->item(owner);
        for (QQuickItem *item : m_view->items())
            if (item->objectName() == icon && parent && parent->isAncestorOf(item) && item->isVisible())
                return item;
        return nullptr;
    }()));
    const auto isOpen = [&] { return triangle->property("showPopover").toBool(); };
    const QPointF centre = centreOf(triangle);
    const QPointF away = centre + QPointF(0, 60);

    moveTo(centre - QPointF(0, 30));
    moveTo(away);
    QTest::qWait(400);
    QVERIFY(!isOpen());
    moveTo(centre);
    QTRY_VERIFY(isOpen());
    QQuickItem *message = m_view->item(u"warningMessage"_s);
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->property("text").toString(), triangle->property("message").toString());
    QVERIFY(message->property("text").toString().contains(u"beta"_s));
    moveTo(away);
    QTRY_VERIFY(!isOpen());

    moveTo(centre);
    QTRY_VERIFY(isOpen());
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTRY_VERIFY(!isOpen());
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTRY_VERIFY(isOpen());
    moveTo(away);
    QTRY_VERIFY(!isOpen());
}

// A frameless button draws a fill under the pointer and none once it leaves.
void TestPointerView::buttonDrawsItsHoverLook() {
    setUpHome();
    loadView();
    QQuickItem *button = inCard(u"alpha"_s, u"keyMenu-alpha"_s);
    QVERIFY(button);
    const QRect area = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toAlignedRect();
    const QImage plain = m_view->grab().copy(area);
    moveOnto(button);
    QTRY_VERIFY(m_view->grab().copy(area) != plain);
    moveTo(centreOf(button) + QPointF(0, 80));
    QTRY_VERIFY(m_view->grab().copy(area) == plain);
}

void TestPointerView::sheetButtonsDrawTheirHoverLook_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("new key sheet, outlined") << u"newKeyCancel"_s;
    QTest::newRow("new key sheet, filled") << u"createKeyButton"_s;
    QTest::newRow("rename sheet") << u"renameCancel"_s;
}

// A sheet's buttons draw their hover look as the window's own buttons do: lit under the pointer,
// as before once it leaves.
void TestPointerView::sheetButtonsDrawTheirHoverLook() {
    QFETCH(const QString, button);
    setUpHome();
    loadView();
    if (button.startsWith(u"newKey"_s) || button == u"createKeyButton"_s)
        m_view->model().setShowNewKey(true);
    else
        m_view->model().setRenamingKey(m_view->model().findKeyWithID(m_home->sshPath(u"alpha"_s)));
    QQuickItem *target = m_view->waitForVisible(button);
    QVERIFY(target);
    // The sheet has come in whole.
    QQuickItem *sheet = target;
    while (sheet && !sheet->inherits("QQuickPopupItem"))
        sheet = sheet->parentItem();
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->opacity() == 1.0 && sheet->scale() == 1.0);
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));

    const QRect area =
        target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).toAlignedRect();
    const QImage plain = m_view->grab().copy(area);
    moveOnto(target);
    QTRY_VERIFY(target->property("hovered").toBool());
    QTRY_VERIFY(m_view->grab().copy(area) != plain);
    m_view->screenshot(u"pointer-hover-"_s + button);
    moveTo(centreOf(target) - QPointF(0, target->height() * 2 + 20));
    QTRY_VERIFY(!target->property("hovered").toBool());
    QTRY_VERIFY(m_view->grab().copy(area) == plain);
}

// The wheel scrolls the column under a resting pointer, whatever tooltip is up: a tooltip shows
// only for the line under the pointer and goes with it.
void TestPointerView::tooltipEndsWhenTheColumnScrolls() {
    setUpHome(3);
    loadView();
    QQuickWindow *window = m_view->window();
    QQuickItem *list = m_view->item(u"keysList"_s);
    QVERIFY(list);
    QObject *tip = toolTip();
    QVERIFY(tip);
    QTRY_VERIFY(inCard(u"alpha"_s, u"publicKey-alpha"_s));
    QQuickItem *line = inCard(u"alpha"_s, u"publicKey-alpha"_s);
    // Rested on the line: its tooltip.
    moveOnto(line);
    QTRY_VERIFY(tip->property("visible").toBool());
    QCOMPARE(tip->property("parent").value<QQuickItem *>(), line);

    const auto under = [&](QQuickItem *item) {
        return item && item->isVisible() &&
               item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(m_pointer);
    };
    // A third of a notch at a time, as a fine wheel turns: the column moves less than a line's
    // height, so the tooltip above the line comes to lie under the pointer as the line goes down.
    const auto wheel = [&](int direction) {
        const QPointF at = m_pointer;
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 40 * direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A list takes no turn that comes at the same moment as the last one, as no wheel does.
        static ulong timestamp = 1'000'000;
        timestamp += 250;
        event.setTimestamp(timestamp);
        QGuiApplication::sendEvent(window, &event);
    };
    // Down, then up again: every turn moves the column, and the tooltip, once the column rests,
    // belongs to what is under the pointer or is gone.
    for (const int direction : {-1, 1}) {
        for (int turn = 0; turn < 6; ++turn) {
            const qreal before = list->property("contentY").toReal();
            wheel(direction);
            QTRY_VERIFY2(list->property("contentY").toReal() != before,
                         qPrintable(u"turn %1 of %2 did not scroll"_s.arg(turn).arg(direction)));
            QTRY_VERIFY(!list->property("moving").toBool());
            QTRY_VERIFY(!tip->property("visible").toBool() || under(tip->property("parent").value<QQuickItem *>()));
        }
    }
    // Back under the resting pointer, the line has its tooltip again.
    QVERIFY(under(line));
    QTRY_VERIFY(tip->property("visible").toBool());
    QCOMPARE(tip->property("parent").value<QQuickItem *>(), line);
    // Out of the window's controls: no tooltip stays.
    moveTo(QPointF(window->width() / 2.0, window->height() - 4));
    QTRY_VERIFY(!tip->property("visible").toBool());
}

// A menu the keyboard opens stays the keyboard's while the pointer rests on another title; a
// pointer that moves onto a title with a menu open opens that title's menu.
void TestPointerView::keyboardMenuStaysTheKeyboards() {
    setUpHome();
    loadView();
    QMap<QString, QQuickItem *> titles;
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickMenuBarItem"))
            titles.insert(item->property("text").toString().remove(u'&'), item);
    QCOMPARE(titles.keys(), (QStringList{u"Edit"_s, u"File"_s, u"View"_s}));
    const auto opened = [&](const QString &title) {
        return titles[title]->property("menu").value<QObject *>()->property("opened").toBool();
    };
    const auto onlyOpen = [&](const QString &title) {
        for (const QString &other : titles.keys())
            if (opened(other) != (other == title))
                return false;
        return true;
    };

    moveOnto(titles[u"View"_s]);
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, m_pointer.toPoint());
    QTRY_VERIFY(onlyOpen(u"View"_s));
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(onlyOpen(QString()));

    // The pointer stays on View.
    m_view->key(Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(onlyOpen(u"Edit"_s));
    QTest::qWait(300);
    QVERIFY(onlyOpen(u"Edit"_s));
    m_view->key(Qt::Key_Right);
    QTRY_VERIFY(onlyOpen(u"View"_s));
    m_view->key(Qt::Key_Left);
    QTRY_VERIFY(onlyOpen(u"Edit"_s));
    m_view->key(Qt::Key_Left);
    QTRY_VERIFY(onlyOpen(u"File"_s));
    m_view->key(Qt::Key_Right);
    QTRY_VERIFY(onlyOpen(u"Edit"_s));
    // The keyboard's menu stays when the pointer moves on View too.
    moveTo(m_pointer + QPointF(4, 0));
    QTest::qWait(300);
    QVERIFY(onlyOpen(u"Edit"_s));
    // Return runs an item of Edit's, none of View's.
    const auto spies = [&](const QString &title) {
        auto *menu = titles[title]->property("menu").value<QObject *>();
        std::vector<std::unique_ptr<QSignalSpy>> found;
        for (int i = 0; i < menu->property("count").toInt(); ++i) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
            if (auto *action = entry ? entry->property("action").value<QObject *>() : nullptr)
                found.push_back(std::make_unique<QSignalSpy>(action, SIGNAL(triggered(QObject *))));
        }
        return found;
    };
    const auto total = [](const std::vector<std::unique_ptr<QSignalSpy>> &found) {
        qsizetype count = 0;
        for (const auto &spy : found)
            count += spy->count();
        return count;
    };
    const auto editRuns = spies(u"Edit"_s);
    const auto viewRuns = spies(u"View"_s);
    QVERIFY(!editRuns.empty() && !viewRuns.empty());
    m_view->key(Qt::Key_Down);
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(onlyOpen(QString()));
    QTRY_COMPARE(total(editRuns), 1);
    QCOMPARE(total(viewRuns), 0);

    // Opened by the pointer, the menus follow it across the titles.
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, m_pointer.toPoint());
    QTRY_VERIFY(onlyOpen(u"View"_s));
    moveOnto(titles[u"File"_s]);
    QTRY_VERIFY(onlyOpen(u"File"_s));
    moveOnto(titles[u"Edit"_s]);
    QTRY_VERIFY(onlyOpen(u"Edit"_s));
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(onlyOpen(QString()));
}

// The pointer on a key's node in the unfolded Config Matrix: the page's tooltip names the key.
void TestPointerView::matrixNodeTooltipShows() {
    setUpHome();
    loadView(ViewHarness::Options{.showConfigMatrix = true});
    QQuickItem *loader = m_view->item(u"configMatrixPage"_s);
    QVERIFY(loader);
    QQuickItem *matrix = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((matrix = loader->property("item").value<QQuickItem *>()), 30000);
    auto *bridge = matrix->property("bridge").value<ConfigMatrixBridge *>();
    QVERIFY(bridge);
    QTRY_VERIFY_WITH_TIMEOUT(bridge->isReady() && bridge->property("shown").toBool(), 30000);

    QQmlComponent component(qmlEngine(matrix));
    component.setData("import QtQuick\nQtObject {\n"
                      "    property var view\n    property var result\n    property int results: 0\n"
                      "    function run(script) { view.runJavaScript(script, r => { result = r; ++results }) }\n}",
                      QUrl(u"qrc:/Keyloft/PageProbe.qml"_s));
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    page->setProperty("view", matrix->property("webView"));
    const auto js = [&](const QString &script) {
        const int before = page->property("results").toInt();
        QMetaObject::invokeMethod(page.get(), "run", Q_ARG(QVariant, script));
        if (!QTest::qWaitFor([&] { return page->property("results").toInt() > before; }, 20000))
            return QVariant();
        QVariant result = page->property("result");
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        return result;
    };

    const QVariantList box =
        js(u"(() => { const g = Array.from(document.querySelectorAll('.node'))"
           u".find(n => n.querySelector('title') && n.querySelector('title').textContent === 'alpha');"
           u" const r = g.querySelector('circle[r=\"5\"]').getBoundingClientRect();"
           u" return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s)
            .toList();
    QCOMPARE(box.size(), 2);
    const QPointF node = matrix->mapToScene(QPointF(box.at(0).toDouble(), box.at(1).toDouble()));
    const auto tooltip = [&] {
        return js(u"(() => { const t = document.getElementById('tooltip');"
                  u" return t.hidden ? '' : t.textContent; })()"_s)
            .toString();
    };
    QCOMPARE(tooltip(), QString());
    moveTo(node - QPointF(40, 0));
    moveTo(node);
    QTRY_VERIFY_WITH_TIMEOUT(tooltip().contains(u"alpha"_s), 10000);
    QTRY_VERIFY(js(u"document.querySelectorAll('.dimmed').length"_s).toInt() > 0);
    moveTo(QPointF(m_view->window()->width() / 2.0, m_view->window()->height() - 4));
    QTRY_VERIFY_WITH_TIMEOUT(tooltip().isEmpty(), 10000);
}

KEYLOFT_WEBENGINE_TEST_MAIN_WITH_VIEW(TestPointerView)
#include "TestPointerView.moc"
