// Keys and dialogs in the whole main window, by real key events as the X server sends them: a
// key pressed for one thing never acts in a dialog that opened under it, a dialog's focus is drawn
// where it lands and answers Return and Escape, and typing goes on after a host test's answer.
#include <cmath>
#include <functional>

#include <QApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// One of the user's own rules that can be imported.
const QByteArray ownRule = "Host web1.internal\n    IdentityFile ~/.ssh/work\n    IdentitiesOnly yes\n";

// A key held down as the X server sends it: the first press, repeats, one release. With
// detectable auto-repeat the repeats are presses alone; without it they are release and press
// pairs that share one time stamp. Qt 6.4 flags only some of them as auto-repeat either way.
class HeldKey {
public:
    HeldKey(QWindow *window, Qt::Key key, bool pairs)
        : m_window(window), m_key(key), m_text(key == Qt::Key_Space ? u" "_s : u"\r"_s), m_pairs(pairs) {}

    void press() { send(QEvent::KeyPress, false); }
    void repeat(int count) {
        for (int i = 0; i < count; ++i) {
            const bool flagged = i % 3 == 2;
            m_time += 33;
            if (m_pairs)
                send(QEvent::KeyRelease, flagged);
            send(QEvent::KeyPress, flagged);
        }
    }
    void release() {
        m_time += 33;
        send(QEvent::KeyRelease, false);
    }

private:
    void send(QEvent::Type type, bool flagged) {
        if (!m_pairs) {
            QTest::simulateEvent(m_window, type == QEvent::KeyPress, m_key, Qt::NoModifier, m_text, flagged);
            return;
        }
        // The X key code and server time of a real event.
        QKeyEvent event(type, m_key, Qt::NoModifier, m_key == Qt::Key_Space ? 65 : 36, 0, 0, m_text, flagged);
        event.setTimestamp(m_time);
        QCoreApplication::sendEvent(m_window, &event);
        QCoreApplication::processEvents();
    }

    QWindow *m_window;
    Qt::Key m_key;
    QString m_text;
    bool m_pairs;
    ulong m_time = 100000;
};

} // namespace

class TestDialogKeysView : public QObject {
    Q_OBJECT

public:
    enum class Case { newKeyReturn, addFieldReturn, blankAfterEnable, spaceIntoNewKey, importSpaceSpace };
    Q_ENUM(Case)

private slots:
    void init();
    void cleanup();

    void keyBeforeDialogNeverActs_data();
    void keyBeforeDialogNeverActs();
    void openingFocusIsDrawn_data();
    void openingFocusIsDrawn();
    void everyHostQuestionTakesReturn();
    void typingGoesOnAfterHostAnswer();

private:
    // A key "work" for db.corp and a missing key for gone.corp, the rules on or off, and, when
    // asked, one rule of the user's own to import; the window loaded at that size.
    void loadWindow(bool rulesOn, QSize size, bool withOwnRule = false);
    QQuickItem *waitFor(const QString &objectName, int timeoutMs = 30000);
    bool waitGone(const QString &objectName);
    // Focus as the keyboard brings it (drawn as such).
    void focus(const QString &objectName);
    // The lightness of the pixels across an item's left edge, at half its height.
    static QList<int> edgeBand(QQuickWindow *window, QQuickItem *item);
    // The lightness just inside an item's left edge, where a filled button shows its fill.
    static int fillLightness(QQuickWindow *window, QQuickItem *item);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    QString m_work;
};

void TestDialogKeysView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestDialogKeysView::cleanup() {
    if (m_view) {
        m_view->screenshot(u"dialogKeys-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                           QString::fromLatin1(QTest::currentDataTag()));
        m_view->waitIdle();
    }
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestDialogKeysView::loadWindow(bool rulesOn, QSize size, bool withOwnRule) {
    QDir().mkpath(m_home->sshDir());
    m_work = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!m_work.isEmpty());
    const SSHEnvironment env = m_home->environment();
    m_home->write(env.userConfigURL, withOwnRule ? ownRule : QByteArray("Host other\n    User x\n"));
    // gone.corp's key file is not there: the missing-key banner shows above the panes.
    const ManagedConfig rules{
        {testAddress(u"db.corp"_s, m_work), testAddress(u"gone.corp"_s, m_home->sshPath(u"gone"_s))}, false};
    if (rulesOn)
        ConfigStore(env).enable(rules);
    else
        m_home->write(env.managedConfigURL, ManagedFileCodec::encode(rules, env).toUtf8());
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    m_view->window()->resize(size);
    QTRY_COMPARE(m_view->window()->contentItem()->size(), QSizeF(size));
    QVERIFY(waitFor(u"banner-missingKeys"_s));
    m_view->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view->window()));
    QVERIFY(m_view->waitIdle());
}

QQuickItem *TestDialogKeysView::waitFor(const QString &objectName, int timeoutMs) {
    return m_view->waitForVisible(objectName, timeoutMs);
}

bool TestDialogKeysView::waitGone(const QString &objectName) {
    return QTest::qWaitFor(
        [&] {
            const QQuickItem *found = m_view->item(objectName);
            return !found || !found->isVisible();
        },
        20000);
}

void TestDialogKeysView::focus(const QString &objectName) {
    QQuickItem *item = waitFor(objectName);
    QVERIFY2(item, qPrintable(objectName));
    item->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(item->hasActiveFocus());
}

QList<int> TestDialogKeysView::edgeBand(QQuickWindow *window, QQuickItem *item) {
    const qreal ratio = window->devicePixelRatio();
    const QImage image = window->grabWindow();
    const QPointF edge = item->mapToScene(QPointF(0, item->height() / 2)) * ratio;
    QList<int> band;
    for (int x = int(std::floor(edge.x())) - 4; x <= int(std::floor(edge.x())) + 1; ++x)
        band << image.pixelColor(x, int(edge.y())).lightness();
    return band;
}

int TestDialogKeysView::fillLightness(QQuickWindow *window, QQuickItem *item) {
    const QPointF at = item->mapToScene(QPointF(4.5, item->height() / 2)) * window->devicePixelRatio();
    return window->grabWindow().pixelColor(at.toPoint()).lightness();
}

void TestDialogKeysView::keyBeforeDialogNeverActs_data() {
    QTest::addColumn<Case>("which");
    QTest::addColumn<QSize>("size");
    // Repeats as release and press pairs rather than presses alone.
    QTest::addColumn<bool>("pairs");
    const QSize large(1120, 720);
    const QSize small(906, 560);
    QTest::newRow("Return held on New Key") << Case::newKeyReturn << large << false;
    QTest::newRow("Return held on New Key, repeats in pairs") << Case::newKeyReturn << large << true;
    QTest::newRow("Return held from the add field into the enable sheet, small window")
        << Case::addFieldReturn << small << false;
    QTest::newRow("a blank typed on into the enable sheet") << Case::blankAfterEnable << large << false;
    QTest::newRow("Space held as the New Key sheet opens, small window")
        << Case::spaceIntoNewKey << small << false;
    QTest::newRow("Space held as the New Key sheet opens, repeats in pairs, small window")
        << Case::spaceIntoNewKey << small << true;
    QTest::newRow("Space, then Space again at once, on a rule's Import")
        << Case::importSpaceSpace << large << false;
}

// A key whose press began before a sheet opened, or a blank typed on as it opens, changes no
// file: no key is made, ~/.ssh/config and the rules file stay byte for byte, and the sheet stays
// up. A Return pressed afresh then still presses the sheet's default button.
void TestDialogKeysView::keyBeforeDialogNeverActs() {
    QFETCH(const Case, which);
    QFETCH(const QSize, size);
    QFETCH(const bool, pairs);
    const bool rulesOn = which == Case::newKeyReturn || which == Case::spaceIntoNewKey;
    loadWindow(rulesOn, size, which == Case::importSpaceSpace);
    QQuickWindow *window = m_view->window();
    AppModel &model = m_view->model();
    const auto before = ConfigStoreTestSupport::captureTree(m_home->root());
    const qsizetype addresses = model.addresses().size();
    QString shown;

    switch (which) {
    case Case::newKeyReturn: {
        focus(u"newKeyButton"_s);
        // The first press opens the sheet; the rest arrive in its name field.
        HeldKey held(window, Qt::Key_Return, pairs);
        held.press();
        QVERIFY(waitFor(u"newKeyName"_s));
        held.repeat(24);
        held.release();
        shown = u"createKeyButton"_s;
        break;
    }
    case Case::addFieldReturn: {
        focus(u"addAddressField"_s);
        m_view->type(u"a.example"_s);
        HeldKey held(window, Qt::Key_Return, pairs);
        held.press();
        QVERIFY(waitFor(u"enableButton"_s));
        held.repeat(24);
        held.release();
        shown = u"enableButton"_s;
        break;
    }
    case Case::blankAfterEnable:
        focus(u"addAddressField"_s);
        m_view->type(u"a.example\n"_s);
        QVERIFY(waitFor(u"enableButton"_s));
        m_view->type(u" b.example"_s);
        shown = u"enableButton"_s;
        break;
    case Case::spaceIntoNewKey: {
        focus(u"addressFilter"_s);
        HeldKey held(window, Qt::Key_Space, pairs);
        held.press();
        // The sheet opens from the menu's shortcut while the blank is still down.
        m_view->key(Qt::Key_N, Qt::ControlModifier);
        QQuickItem *name = waitFor(u"newKeyName"_s);
        QVERIFY(name);
        QTRY_VERIFY(name->hasActiveFocus());
        const QString typed = name->property("text").toString();
        held.repeat(24);
        held.release();
        QCOMPARE(name->property("text").toString(), typed);
        shown = u"createKeyButton"_s;
        break;
    }
    case Case::importSpaceSpace:
        focus(u"importRule-web1.internal"_s);
        m_view->key(Qt::Key_Space);
        QVERIFY(waitFor(u"importButton"_s));
        m_view->key(Qt::Key_Space);
        shown = u"importButton"_s;
        break;
    }

    QVERIFY(m_view->waitIdle());
    QVERIFY2(waitFor(shown, 1000), qPrintable(shown + u" is gone"_s));
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(before,
                                                         ConfigStoreTestSupport::captureTree(m_home->root())),
             QString());

    m_view->screenshot(u"dialogKeys-sheet-"_s + QString::fromLatin1(QTest::currentDataTag()));
    // Pressed afresh, Return presses the default button.
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(shown));
    QVERIFY(m_view->waitIdle());
    const QString config = QString::fromUtf8(TestHome::read(m_home->environment().userConfigURL));
    switch (which) {
    case Case::newKeyReturn:
    case Case::spaceIntoNewKey:
        QTRY_VERIFY(QFileInfo::exists(m_home->sshPath(u"id_ed25519"_s)));
        break;
    case Case::addFieldReturn:
    case Case::blankAfterEnable:
        QVERIFY2(config.startsWith(IncludeInstaller::marker()), qPrintable(config));
        QCOMPARE(model.addresses().size(), addresses + 1);
        break;
    case Case::importSpaceSpace:
        QVERIFY2(!config.contains(u"IdentityFile ~/.ssh/work"_s), qPrintable(config));
        QCOMPARE(model.addresses().size(), addresses + 1);
        break;
    }
}

void TestDialogKeysView::openingFocusIsDrawn_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("other");
    QTest::newRow("move to trash") << u"trash"_s << u"trashCancel"_s << u"trashConfirm"_s;
    QTest::newRow("every host question") << u"question"_s << u"addPromptCancel"_s << u"addPromptConfirm"_s;
    QTest::newRow("turning the rules off")
        << u"turnOff"_s << u"settingsTurnOffCancel"_s << u"settingsTurnOffConfirm"_s;
}

// The button a dialog focuses as it opens draws the focus ring then, so the user sees what Return
// and Space press; the button Return does not press is not drawn filled, as a default would be.
void TestDialogKeysView::openingFocusIsDrawn() {
    QFETCH(const QString, dialog);
    QFETCH(const QString, focused);
    QFETCH(const QString, other);
    loadWindow(true, QSize(1120, 720));
    QQuickWindow *window = m_view->window();
    std::function<QQuickItem *(const QString &)> find = [&](const QString &name) {
        return m_view->item(name);
    };
    if (dialog == u"trash"_s) {
        m_view->model().setTrashCandidate(m_view->model().findKeyWithID(m_work));
    } else if (dialog == u"question"_s) {
        m_view->model().addAddresses(u"*"_s, std::optional<QString>(m_work));
    } else {
        window = m_view->shell().settingsWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        find = [window](const QString &name) -> QQuickItem * {
            QList<QQuickItem *> queue{window->contentItem()};
            while (!queue.isEmpty()) {
                QQuickItem *next = queue.takeFirst();
                if (next->objectName() == name)
                    return next;
                queue << next->childItems();
            }
            return nullptr;
        };
        QQuickItem *turnOff = find(u"settingsTurnOff"_s);
        QVERIFY(turnOff);
        const QPoint at = turnOff->mapToScene(QPointF(turnOff->width() / 2, turnOff->height() / 2)).toPoint();
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(window, at - QPoint(5 - step, 5 - step) * 8);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    }
    QQuickItem *focusedItem = nullptr;
    QQuickItem *otherItem = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (focusedItem = find(focused)) && focusedItem->isVisible() && (otherItem = find(other)), 30000);
    QTRY_VERIFY(focusedItem->hasActiveFocus());
    // A popup that has just opened places its items at the window's next polish.
    QVERIFY(QQuickTest::qWaitForPolish(window));
    const QList<int> opened = edgeBand(window, focusedItem);
    const int otherFill = fillLightness(window, otherItem);
    window->grabWindow().save(qEnvironmentVariable("KEYLOFT_SCREENSHOTS", QDir::tempPath()) +
                              u"/dialogKeys-opened-"_s + dialog + u".png"_s);
    // Away with Tab: the ring goes with the focus.
    QTest::keyClick(window, Qt::Key_Tab);
    QTRY_VERIFY(!focusedItem->hasActiveFocus());
    const QList<int> left = edgeBand(window, focusedItem);
    bool ring = false;
    for (qsizetype i = 0; i < opened.size(); ++i)
        ring = ring || opened.at(i) - left.at(i) > 20;
    auto listed = [](const QList<int> &values) {
        QStringList texts;
        for (int value : values)
            texts << QString::number(value);
        return texts.join(u' ');
    };
    QVERIFY2(ring, qPrintable(u"no focus ring as it opens: lightness %1 focused, %2 after Tab"_s.arg(
                       listed(opened), listed(left))));
    QVERIFY2(otherFill < 100, qPrintable(u"%1 is drawn filled (lightness %2)"_s.arg(other).arg(otherFill)));
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !find(focused) || !find(focused)->isVisible(); }, 20000));
}

// The question before `*` gets one key takes Return as its safe answer: it closes and nothing is
// added.
void TestDialogKeysView::everyHostQuestionTakesReturn() {
    loadWindow(true, QSize(906, 560));
    const auto before = ConfigStoreTestSupport::captureTree(m_home->root());
    const qsizetype addresses = m_view->model().addresses().size();
    m_view->model().addAddresses(u"*"_s, std::optional<QString>(m_work));
    QVERIFY(waitFor(u"addPromptConfirm"_s));
    QCOMPARE(m_view->text(u"addPromptTitle"_s), u"Every host will use only work"_s);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"addPromptConfirm"_s));
    QVERIFY(!m_view->model().addPrompt());
    QVERIFY(m_view->waitIdle());
    QCOMPARE(m_view->model().addresses().size(), addresses);
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(before,
                                                         ConfigStoreTestSupport::captureTree(m_home->root())),
             QString());
}

// With the answer of a host test open, typed letters and Backspace close it and edit the field;
// Return tests the host as the field now reads.
void TestDialogKeysView::typingGoesOnAfterHostAnswer() {
    loadWindow(true, QSize(906, 560));
    QQuickItem *field = waitFor(u"testHostField"_s);
    QVERIFY(field);
    focus(u"testHostField"_s);
    m_view->type(u"db.corp"_s);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitFor(u"hostTestKey"_s));
    QVERIFY2(m_view->text(u"hostTestKey"_s).startsWith(u"work "_s),
             qPrintable(m_view->text(u"hostTestKey"_s)));
    // The answer holds the focus, so a screen reader says it.
    QTRY_VERIFY(!field->hasActiveFocus());

    m_view->type(u"xy"_s);
    QVERIFY(waitGone(u"hostTestTitle"_s));
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), u"db.corpxy"_s);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitFor(u"hostTestTitle"_s));
    QTRY_COMPARE(m_view->text(u"hostTestTitle"_s), u"db.corpxy"_s);
    QTRY_VERIFY(!field->hasActiveFocus());
    // Return on the open answer asks again.
    QSignalSpy tests(&m_view->model(), &AppModel::hostTestFinished);
    m_view->key(Qt::Key_Return);
    QTRY_COMPARE(tests.size(), 1);
    QVERIFY(waitFor(u"hostTestTitle"_s));
    QCOMPARE(m_view->text(u"hostTestTitle"_s), u"db.corpxy"_s);

    m_view->key(Qt::Key_Backspace);
    QVERIFY(waitGone(u"hostTestTitle"_s));
    m_view->key(Qt::Key_Backspace);
    QCOMPARE(field->property("text").toString(), u"db.corp"_s);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitFor(u"hostTestKey"_s));
    QTRY_COMPARE(m_view->text(u"hostTestTitle"_s), u"db.corp"_s);
    QVERIFY2(m_view->text(u"hostTestKey"_s).startsWith(u"work "_s),
             qPrintable(m_view->text(u"hostTestKey"_s)));
}

KEYLOFT_VIEW_TEST_MAIN(TestDialogKeysView)
#include "TestDialogKeysView.moc"
