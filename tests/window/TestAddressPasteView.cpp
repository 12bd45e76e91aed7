// Long pastes and drops in the whole main window, at its default and its smallest size with a
// banner shown, with a real pointer and real keys: a long paste into the add field is taken
// whole; a config snippet, once its question is answered, leaves only what was not taken; a
// long list dropped on a key card gets a chip per address, kept through the model's refreshes.
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AddressPaneState.h"
#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyViews.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestAddressPasteView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void longPasteIsTakenWhole_data() { sizes(); }
    void longPasteIsTakenWhole();
    void answeredSnippetLeavesTheRest_data() { sizes(); }
    void answeredSnippetLeavesTheRest();
    void droppedListMakesTheChipsInView_data() { sizes(); }
    void droppedListMakesTheChipsInView();
    void tabReachesChipsBeyondTheView_data() { sizes(); }
    void tabReachesChipsBeyondTheView();

private:
    static void sizes();
    // The key "work" with *.paste.lan; gone.corp names a missing key, so its banner shows. The
    // window at the row's size, the pointer resting on its status bar.
    void loadWindow(const QList<Address> &more = {});
    void moveTo(QPointF to);
    void clickOn(QQuickItem *item);
    // Puts the text on the clipboard and pastes it into the add field with Ctrl+V.
    void pasteIntoField(const QString &text);
    QStringList patternsOnDisk() const;
    // Text dragged in from elsewhere and dropped on the item.
    void dropText(const QString &text, QQuickItem *target);
    // The chips made on the key's card, in the flow's order.
    QList<QQuickItem *> chipsOn(const QString &key) const;
    AddressChipList *chipListOf(const QString &key) const;
    static QString patternAt(const AddressChipList &list, int index);
    // Drops 500 addresses on the card of "work" and waits until they are written and analysed.
    void dropFiveHundred();
    // Turns the wheel over the keys list until the item shows whole.
    void wheelUntilShown(const std::function<QQuickItem *()> &item);
    QString sshG(const QString &host) const;
    // Whether ssh -G for the host offers the key "work".
    bool offersWork(const QString &host) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    QString m_work;
    QPointF m_pointer;
};

void TestAddressPasteView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestAddressPasteView::cleanup() {
    if (m_view)
        m_view->screenshot(u"paste-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                           QString::fromLatin1(QTest::currentDataTag()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestAddressPasteView::sizes() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize(1120, 720);
    QTest::newRow("smallest size") << QSize(906, 560);
}

void TestAddressPasteView::loadWindow(const QList<Address> &more) {
    QFETCH(const QSize, size);
    m_work = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!m_work.isEmpty());
    QList<Address> addresses{testAddress(u"gone.corp"_s, m_home->sshPath(u"gone"_s)),
                             testAddress(u"*.paste.lan"_s, m_work)};
    addresses << more;
    ConfigStore(m_home->environment()).enable(ManagedConfig{addresses, false});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    window->resize(size);
    QTRY_COMPARE(window->contentItem()->size(), QSizeF(size));
    QVERIFY(QQuickTest::qWaitForPolish(window));
    QTRY_VERIFY(m_view->item(u"banner-missingKeys"_s));
    QVERIFY(QQuickTest::qWaitForPolish(window));
    m_pointer = QPointF(size.width() / 2.0, size.height() - 4);
    QTest::mouseMove(window, m_pointer.toPoint());
}

void TestAddressPasteView::moveTo(QPointF to) {
    const QPointF from = m_pointer;
    const int steps = std::max(1, int(QLineF(from, to).length() / 6));
    for (int step = 1; step <= steps; ++step) {
        m_pointer = from + (to - from) * step / steps;
        QTest::mouseMove(m_view->window(), m_pointer.toPoint(), 2);
    }
}

void TestAddressPasteView::clickOn(QQuickItem *item) {
    QVERIFY(item && item->isVisible());
    moveTo(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    // At rest, then pressed.
    QTest::qWait(50);
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, m_pointer.toPoint());
}

void TestAddressPasteView::pasteIntoField(const QString &text) {
    QGuiApplication::clipboard()->setText(text);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
    QQuickItem *field = m_view->item(u"addAddressField"_s);
    clickOn(field);
    QTRY_VERIFY(field->hasActiveFocus());
    QTest::keyClick(m_view->window(), Qt::Key_V, Qt::ControlModifier);
}

QStringList TestAddressPasteView::patternsOnDisk() const {
    const QString text = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QStringList patterns;
    for (const Address &address : ManagedFileCodec::decode(text, m_home->environment()).addresses)
        patterns << address.pattern.text();
    patterns.sort();
    return patterns;
}

void TestAddressPasteView::dropText(const QString &text, QQuickItem *target) {
    QMimeData data;
    data.setText(text);
    // Near its top: a card of many chips reaches far below the window.
    const QPoint at =
        target->mapToScene(QPointF(target->width() / 2, std::min(target->height() / 2, 30.0))).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &drop);
    QVERIFY(drop.isAccepted());
}

QList<QQuickItem *> TestAddressPasteView::chipsOn(const QString &key) const {
    QQuickItem *flow = m_view->item(u"keyCardFlow-"_s + key);
    QList<QQuickItem *> chips;
    for (QQuickItem *child : flow ? flow->childItems() : QList<QQuickItem *>())
        if (child->objectName().startsWith(u"chip-"_s))
            chips << child;
    return chips;
}

AddressChipList *TestAddressPasteView::chipListOf(const QString &key) const {
    QQuickItem *flow = m_view->item(u"keyCardFlow-"_s + key);
    return flow ? flow->findChild<AddressChipList *>() : nullptr;
}

void TestAddressPasteView::dropFiveHundred() {
    QStringList names;
    for (int i = 0; i < 500; ++i)
        names << u"node%1.drop.lan"_s.arg(i);
    dropText(names.join(u'\n'), m_view->item(u"keyCard-work"_s));
    // The wildcard *.paste.lan was the card's one chip before.
    QTRY_VERIFY_WITH_TIMEOUT(chipListOf(u"work"_s) && chipListOf(u"work"_s)->total() == 501, 120000);
    QVERIFY(m_view->waitIdle(300000));
    QCOMPARE(patternsOnDisk().size(), 502);
    QTRY_VERIFY(chipListOf(u"work"_s)->isComplete());
}

void TestAddressPasteView::wheelUntilShown(const std::function<QQuickItem *()> &item) {
    QQuickItem *list = m_view->item(u"keysList"_s);
    QVERIFY(list);
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    moveTo(at);
    QVERIFY(m_view->wheelDownUntil(list, at, [&] { return m_view->shownWhole(item()); }, 400));
}

bool TestAddressPasteView::offersWork(const QString &host) const {
    const QString resolved = sshG(host);
    const QString tilded = u"~"_s + m_work.mid(m_home->homeDir().size());
    return resolved.contains(u"identityfile "_s + m_work + u'\n') ||
           resolved.contains(u"identityfile "_s + tilded + u'\n');
}

QString TestAddressPasteView::patternAt(const AddressChipList &list, int index) {
    return list.chips().value(index).pattern;
}

QString TestAddressPasteView::sshG(const QString &host) const {
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    return run.exitCode == 0 ? run.output : u"failed: "_s + run.error;
}

// A paste longer than a text field's usual cap: the field holds it whole, Return adds every
// name (none cut, none made up), the field empties, and ssh offers the key for the last name.
void TestAddressPasteView::longPasteIsTakenWhole() {
    loadWindow();
    QStringList names;
    QString text;
    for (int i = 0; text.size() < 40000; ++i) {
        names << u"host%1.paste.lan"_s.arg(i);
        text += names.last() + u'\n';
    }
    pasteIntoField(text);
    QQuickItem *field = m_view->item(u"addAddressField"_s);
    QCOMPARE(field->property("text").toString().size(), text.size());
    QVERIFY(field->property("text").toString() == text);

    QQuickItem *add = m_view->item(u"addAddressButton"_s);
    QTRY_VERIFY(add->isEnabled());
    // Only the lines in view are built under the field, however many entries it holds.
    int lines = 0;
    for (QQuickItem *item : m_view->items())
        lines += item->objectName() == u"entryLine"_s ? 1 : 0;
    QVERIFY2(lines > 0 && lines < 40, qPrintable(QString::number(lines)));

    QTest::keyClick(m_view->window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(field->property("text").toString().isEmpty(), 60000);
    QVERIFY(m_view->waitIdle(120000));

    QStringList expected = names;
    expected << u"gone.corp"_s << u"*.paste.lan"_s;
    expected.sort();
    QCOMPARE(patternsOnDisk(), expected);
    QVERIFY2(offersWork(names.last()), qPrintable(sshG(names.last()).left(2000)));
    QVERIFY(!m_view->model().banner() || !m_view->model().banner()->isError);
}

// A config snippet pasted into the field asks first; once answered, the field holds only the
// entry that was refused: no keywords, no second question on Return.
void TestAddressPasteView::answeredSnippetLeavesTheRest() {
    loadWindow({testAddress(u"db.corp"_s)});
    pasteIntoField(u"c.corp bad%host\nHost *\n  User deploy\n"_s);
    QTRY_VERIFY(m_view->item(u"addAddressButton"_s)->isEnabled());
    QTest::keyClick(m_view->window(), Qt::Key_Return);

    // The question comes once the pool has read the text: on a loaded machine that can take long.
    QQuickItem *confirm = m_view->waitForVisible(u"addPromptConfirm"_s, 60000);
    QVERIFY(confirm);
    QCOMPARE(m_view->text(u"addPromptTitle"_s), u"This reads as SSH config lines"_s);
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    clickOn(confirm);
    QTRY_VERIFY(!m_view->model().addPrompt());
    QVERIFY(m_view->waitIdle());

    QTRY_COMPARE(m_view->text(u"addAddressField"_s), u"bad%host"_s);
    QVERIFY2(m_view->text(u"entryLine"_s).startsWith(u"bad%host: "_s),
             qPrintable(m_view->text(u"entryLine"_s)));
    QStringList expected{u"*.paste.lan"_s, u"c.corp"_s, u"db.corp"_s, u"gone.corp"_s};
    expected.sort();
    QCOMPARE(patternsOnDisk(), expected);

    // What is left parses to nothing: Return asks nothing again and adds nothing.
    QVERIFY(!m_view->item(u"addAddressButton"_s)->isEnabled());
    QTest::keyClick(m_view->window(), Qt::Key_Return);
    QVERIFY(m_view->waitIdle());
    QVERIFY(!m_view->model().addPrompt());
    QCOMPARE(patternsOnDisk(), expected);
}

// 500 addresses dropped on a card: the chips in the list's view are made, laid out as a flow
// (in order, apart, whole labels), and no more than a few views' worth; a later change of the
// card's addresses keeps the chips made; the wheel brings the last chip in, and its button acts
// on its own address.
void TestAddressPasteView::droppedListMakesTheChipsInView() {
    loadWindow();
    dropFiveHundred();
    AddressChipList *list = chipListOf(u"work"_s);
    QQuickItem *keysList = m_view->item(u"keysList"_s);
    const QList<QQuickItem *> made = chipsOn(u"work"_s);
    QVERIFY(!made.isEmpty());
    QVERIFY2(made.size() < 250, qPrintable(QString::number(made.size())));

    // Every chip whose place lies in the view is made, where the list put it.
    QQuickItem *flow = m_view->item(u"keyCardFlow-work"_s);
    const QRectF view = keysList->mapRectToItem(flow, QRectF(0, 0, keysList->width(), keysList->height()));
    QRectF previous;
    for (QQuickItem *chip : made) {
        const QRectF rect(chip->position(), chip->size());
        const int index = list->indexOf(chip->property("addressID").toString());
        QVERIFY(index >= 0);
        QCOMPARE(rect.topLeft(), list->chipRect(index).topLeft());
        QVERIFY2(rect.right() <= flow->width() + 0.5, qPrintable(chip->objectName()));
        QVERIFY2(!rect.intersects(previous), qPrintable(chip->objectName()));
        QVERIFY(previous.isNull() || rect.top() > previous.top() ||
                (rect.top() == previous.top() && rect.left() > previous.left()));
        previous = rect;
        QQuickItem *label = chip->findChild<QQuickItem *>(u"chipLabel"_s);
        QVERIFY(label);
        QVERIFY2(!label->property("truncated").toBool(), qPrintable(chip->objectName()));
        // The place was made for the chip's own size.
        QVERIFY2(qAbs(chip->implicitWidth() - chip->width()) < 0.01, qPrintable(chip->objectName()));
    }
    QSet<int> madeIndexes;
    for (QQuickItem *chip : made)
        madeIndexes.insert(list->indexOf(chip->property("addressID").toString()));
    int inView = 0;
    for (int i = 0; i < list->total(); ++i) {
        if (!list->chipRect(i).intersects(view))
            continue;
        ++inView;
        QVERIFY2(madeIndexes.contains(i), qPrintable(QString::number(i)));
    }
    QVERIFY(inView >= 2);

    // One more address: the chips made stay the same items.
    const QString firstPattern = patternAt(*list, 0);
    const QPointer<QQuickItem> first = m_view->item(u"chip-"_s + firstPattern);
    QVERIFY(first);
    dropText(u"node500.drop.lan"_s, m_view->item(u"keyCard-work"_s));
    QTRY_COMPARE_WITH_TIMEOUT(list->total(), 502, 60000);
    QVERIFY(m_view->waitIdle(300000));
    QCOMPARE(m_view->item(u"chip-"_s + firstPattern), first.data());

    // The wheel down to the card's last chip; its button takes that address off the key.
    const QString last = patternAt(*list, list->total() - 1);
    // (The card puts wildcards last: ssh is asked for a name the pattern matches.)
    const QString host = QString(last).replace(u'*', u"x"_s);
    QVERIFY(offersWork(host));
    wheelUntilShown([&] { return m_view->item(u"chip-"_s + last); });
    QVERIFY(chipsOn(u"work"_s).size() < 250);
    QTRY_VERIFY(!first);
    clickOn(m_view->item(u"chipUnassign-"_s + last));
    QTRY_VERIFY_WITH_TIMEOUT(!offersWork(host), 60000);
    QTRY_COMPARE(list->total(), 501);
    QVERIFY(patternsOnDisk().contains(last));
}

// Tab from chip to chip runs on past the chips made at first: each press reaches the next
// chip's button, in the card's order, as the list follows the focus.
void TestAddressPasteView::tabReachesChipsBeyondTheView() {
    loadWindow();
    dropFiveHundred();
    AddressChipList *list = chipListOf(u"work"_s);
    const int madeAtFirst = int(chipsOn(u"work"_s).size());
    const int from = 0;
    QQuickItem *start = m_view->item(u"chipUnassign-"_s + patternAt(*list, from));
    QVERIFY(start);
    start->forceActiveFocus(Qt::TabFocusReason);
    for (int press = 1; press <= madeAtFirst + 20; ++press) {
        QTest::keyClick(m_view->window(), Qt::Key_Tab);
        QQuickItem *focused = m_view->window()->activeFocusItem();
        QVERIFY(focused);
        QVERIFY2(focused->objectName().startsWith(u"chipUnassign-"_s), qPrintable(focused->objectName()));
        QCOMPARE(focused->objectName(), u"chipUnassign-"_s + patternAt(*list, from + press));
        QTRY_VERIFY(m_view->shownWhole(focused));
    }
}

KEYLOFT_VIEW_TEST_MAIN(TestAddressPasteView)
#include "TestAddressPasteView.moc"
