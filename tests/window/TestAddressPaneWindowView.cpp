// The address pane in the whole main window at its default and its smallest size, with a banner
// over the panes, driven by a moving pointer and real key presses: what the pane keeps in view,
// where Delete acts, where the list stands after Undo, and the Assign to submenu's keys.
#include <QApplication>
#include <QQuickWindow>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AddressPaneState.h"
#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestAddressPaneWindowView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void expandedPreviewKeepsItsBox_data();
    void expandedPreviewKeepsItsBox();
    void addRowStaysInView();
    void deleteActsOnlyFromTheList();
    void undoneDeleteComesBackInView();
    void clickScrollsOnlyWhatIsCut_data();
    void clickScrollsOnlyWhatIsCut();
    void assignToStopsAtTheLastKey();

private:
    // Rules on with the key "work", gone.corp on a key file that is not there (its banner shows)
    // and the given addresses; the window loaded at `size` with the banner up.
    void openWindow(const QList<Address> &addresses, QSize size, const QByteArray &userConfig = {});
    void resize(QSize size);
    AddressPaneState *paneState() const;
    QRectF sceneRect(QQuickItem *item) const;
    // Whether the item shows whole inside the window, clipped by none of its ancestors.
    bool shownWhole(QQuickItem *item) const;
    // The address rows of the list that show whole, top to bottom.
    QList<QQuickItem *> wholeRows() const;
    // The pointer moves there in steps from where it was, then rests; a click presses there.
    void pointTo(QPointF scenePoint);
    void clickAt(QPointF scenePoint, Qt::MouseButton button = Qt::LeftButton);
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QStringList patternsOnDisk() const;
    QString sshG(const QString &host) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    QString m_workKey;
    QPointF m_pointer{4, 4};
};

void TestAddressPaneWindowView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    m_pointer = QPointF(4, 4);
    ViewHarness::takeWarnings();
}

void TestAddressPaneWindowView::cleanup() {
    if (m_view)
        m_view->screenshot(u"paneWindow-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                           QString::fromLatin1(QTest::currentDataTag()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestAddressPaneWindowView::openWindow(const QList<Address> &addresses, QSize size,
                                           const QByteArray &userConfig) {
    m_workKey = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!m_workKey.isEmpty());
    ConfigStore(m_home->environment())
        .enable(ManagedConfig{
            QList<Address>{testAddress(u"gone.corp"_s, m_home->sshPath(u"gone"_s))} + addresses, false});
    if (!userConfig.isEmpty())
        m_home->write(m_home->environment().userConfigURL,
                      TestHome::read(m_home->environment().userConfigURL) + userConfig);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    resize(size);
    QTRY_VERIFY(m_view->item(u"banner-missingKeys"_s));
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
}

void TestAddressPaneWindowView::resize(QSize size) {
    QQuickWindow *window = m_view->window();
    window->resize(size);
    QTRY_COMPARE(window->contentItem()->size(), QSizeF(size));
    QVERIFY(QQuickTest::qWaitForPolish(window));
}

AddressPaneState *TestAddressPaneWindowView::paneState() const {
    QQuickItem *pane = m_view->item(u"addressPane"_s);
    return pane ? pane->property("paneState").value<AddressPaneState *>() : nullptr;
}

QRectF TestAddressPaneWindowView::sceneRect(QQuickItem *item) const {
    return ViewHarness::sceneRect(item);
}

bool TestAddressPaneWindowView::shownWhole(QQuickItem *item) const {
    return m_view->shownWhole(item);
}

QList<QQuickItem *> TestAddressPaneWindowView::wholeRows() const {
    QQuickItem *list = m_view->item(u"addressList"_s);
    QList<QQuickItem *> rows;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"addressRow-"_s) && list->isAncestorOf(item) && shownWhole(item))
            rows << item;
    std::sort(rows.begin(), rows.end(),
              [this](QQuickItem *a, QQuickItem *b) { return sceneRect(a).top() < sceneRect(b).top(); });
    return rows;
}

void TestAddressPaneWindowView::pointTo(QPointF scenePoint) {
    QQuickWindow *window = m_view->window();
    const QPointF from = m_pointer;
    const int steps = 8;
    for (int step = 1; step <= steps; ++step)
        QTest::mouseMove(window, (from + (scenePoint - from) * step / steps).toPoint(), 5);
    m_pointer = scenePoint;
    QVERIFY(QQuickTest::qWaitForPolish(window));
}

void TestAddressPaneWindowView::clickAt(QPointF scenePoint, Qt::MouseButton button) {
    pointTo(scenePoint);
    QTest::mouseClick(m_view->window(), button, Qt::NoModifier, scenePoint.toPoint());
}

void TestAddressPaneWindowView::click(QQuickItem *item, Qt::MouseButton button) {
    QVERIFY(item);
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    clickAt(item->mapToScene(QPointF(item->width() / 3, item->height() / 2)), button);
}

void TestAddressPaneWindowView::key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(m_view->window(), k, modifiers);
}

QStringList TestAddressPaneWindowView::patternsOnDisk() const {
    const QString text = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QStringList texts;
    for (const Address &a : ManagedFileCodec::decode(text, m_home->environment()).addresses)
        texts << a.pattern.text();
    texts.sort();
    return texts;
}

QString TestAddressPaneWindowView::sshG(const QString &host) const {
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    return run.exitCode == 0 ? run.output : u"failed: "_s + run.error;
}

// The preview unfolded under a banner, with ten refused entries typed into the add field: at the
// default size its text box keeps its full 210 px and the list two whole rows; in the smallest
// window the box may shrink, to no fewer than five lines. The add row and the preview's footer
// stay whole in both.
void TestAddressPaneWindowView::expandedPreviewKeepsItsBox_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fullBox");
    QTest::addColumn<int>("leastRows");
    QTest::addColumn<bool>("entryShown");
    QTest::newRow("default size") << QSize(1120, 720) << true << 2 << true;
    QTest::newRow("smallest size") << QSize(906, 560) << false << 1 << false;
}

void TestAddressPaneWindowView::expandedPreviewKeepsItsBox() {
    QFETCH(const QSize, size);
    QFETCH(const bool, fullBox);
    QFETCH(const int, leastRows);
    QFETCH(const bool, entryShown);
    QList<Address> addresses;
    for (int i = 1; i <= 6; ++i)
        addresses << testAddress(u"a%1.corp"_s.arg(i));
    openWindow(addresses, size);

    click(m_view->item(u"previewToggle"_s));
    QTRY_VERIFY(shownWhole(m_view->item(u"openManagedButton"_s)));
    click(m_view->item(u"addAddressField"_s));
    QStringList entries;
    for (int i = 1; i <= 10; ++i)
        entries << u"bad%host"_s + QString::number(i);
    m_view->type(entries.join(u' '));
    QTRY_COMPARE(paneState()->entryLines().size(), 10);
    QQuickItem *panel = m_view->item(u"configPreviewPanel"_s);
    QTRY_COMPARE(panel->property("openness").toReal(), 1.0);
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));

    QQuickItem *box = m_view->item(u"configPreviewBox"_s);
    const QFontMetricsF lines(m_view->item(u"configPreviewText"_s)->property("font").value<QFont>());
    QVERIFY(shownWhole(box));
    if (fullBox)
        QCOMPARE(box->height(), 210.0);
    else
        QVERIFY2(box->height() >= 5 * (lines.lineSpacing() + 3) + 28,
                 qPrintable(QString::number(box->height())));
    QVERIFY2(wholeRows().size() >= leastRows, qPrintable(QString::number(wholeRows().size())));
    for (const QString &name :
         {u"addAddressField"_s, u"addAddressButton"_s, u"previewStatus"_s, u"openManagedButton"_s})
        QVERIFY2(shownWhole(m_view->item(name)), qPrintable(name));
    // At the default size the first entry's line shows under the field; the others scroll.
    QQuickItem *firstLine = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->objectName() == u"entryLine"_s && !firstLine)
            firstLine = item;
    QVERIFY(firstLine);
    if (entryShown)
        QVERIFY(shownWhole(firstLine));
}

// At the smallest size under a banner, three rows with captions show whole. Tab from the add field
// into the filter brings the filter into view and leaves the add field in the pane, and once the
// window is back at its default size nothing of the controls is cut.
void TestAddressPaneWindowView::addRowStaysInView() {
    // *.corp gives work to the addresses under it: each of them says so in a caption.
    QList<Address> addresses{testAddress(u"*.corp"_s)};
    for (const QString &host : {u"build1.corp"_s, u"build2.corp"_s, u"build3.corp"_s, u"build4.corp"_s})
        addresses << testAddress(host);
    openWindow(addresses, QSize(906, 560));
    // By priority: the longer plain names, each with its caption, before gone.corp and *.corp.
    m_view->model().setProperty("addressSort", u"Priority"_s);
    for (const Address &address : m_view->model().addresses())
        if (address.pattern.text() == u"*.corp"_s)
            m_view->model().assignAddresses({address.id}, m_workKey);
    QVERIFY(m_view->waitIdle());
    const auto hasCaption = [](QQuickItem *row) {
        QList<QQuickItem *> queue{row};
        while (!queue.isEmpty()) {
            QQuickItem *next = queue.takeFirst();
            if (next->objectName() == u"rowCaption"_s && next->isVisible())
                return true;
            queue << next->childItems();
        }
        return false;
    };
    QTRY_VERIFY(m_view->item(u"addressRow-build1.corp"_s) &&
                hasCaption(m_view->item(u"addressRow-build1.corp"_s)));
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    int captioned = 0;
    for (QQuickItem *row : wholeRows())
        captioned += hasCaption(row);
    QVERIFY2(captioned >= 3, qPrintable(QString::number(captioned)));

    QQuickItem *addField = m_view->item(u"addAddressField"_s);
    QQuickItem *filter = m_view->item(u"addressFilter"_s);
    click(addField);
    QTRY_VERIFY(addField->hasActiveFocus());
    for (int tab = 0; tab < 4 && !filter->hasActiveFocus(); ++tab)
        key(Qt::Key_Tab);
    QVERIFY(filter->hasActiveFocus());
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    m_view->screenshot(u"paneWindow-addRowStaysInView-filter"_s);
    QVERIFY(shownWhole(addField));
    QVERIFY(shownWhole(filter));

    resize(QSize(1120, 720));
    for (QQuickItem *item : {addField, filter, m_view->item(u"addAddressButton"_s)})
        QVERIFY2(shownWhole(item), qPrintable(item->objectName()));
}

// With an address selected and the focus on a link or Import of the user's own rules (in the
// list's footer), neither Del nor Edit ▸ Delete deletes it; on the row, Del does.
void TestAddressPaneWindowView::deleteActsOnlyFromTheList() {
    openWindow({testAddress(u"a.corp"_s)}, QSize(1120, 720),
               "\nHost build.lan\n  IdentityFile ~/.ssh/work\n");
    auto *opener = new RecordingOpener;
    m_view->shell().setOpener(opener);
    QTRY_VERIFY(m_view->item(u"ruleLocation"_s));

    click(m_view->item(u"addressRow-a.corp"_s));
    QCOMPARE(paneState()->selection().ids.size(), 1);
    QQuickItem *link = m_view->item(u"ruleLocation"_s);
    click(link);
    QTRY_VERIFY(link->hasActiveFocus());
    QCOMPARE(opener->opened.size(), 1);
    key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QVERIFY(patternsOnDisk().contains(u"a.corp"_s));
    QCOMPARE(paneState()->selection().ids.size(), 1);

    // Shift+Tab, as X sends it, to the rule's Import: Del there deletes nothing either.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    QQuickItem *import = m_view->item(u"importRule-build.lan"_s);
    QTRY_VERIFY(import && import->hasActiveFocus());
    key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QVERIFY(patternsOnDisk().contains(u"a.corp"_s));

    // Edit ▸ Delete, chosen with the pointer while Import holds the focus: offered but unavailable.
    QQuickItem *editTitle = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickMenuBarItem") && item->property("text").toString() == u"&Edit"_s)
            editTitle = item;
    click(editTitle);
    QQuickItem *deleteItem = nullptr;
    QTRY_VERIFY((deleteItem = [&]() -> QQuickItem * {
        for (QQuickItem *item : m_view->items())
            if (item->inherits("QQuickMenuItem") && item->property("text").toString() == u"Delete"_s &&
                item->isVisible())
                return item;
        return nullptr;
    }()));
    QVERIFY(!deleteItem->isEnabled());
    click(deleteItem);
    key(Qt::Key_Escape);
    QVERIFY(m_view->waitIdle());
    QVERIFY(patternsOnDisk().contains(u"a.corp"_s));
    QCOMPARE(paneState()->selection().ids.size(), 1);

    // On the row, Del deletes.
    click(m_view->item(u"addressRow-a.corp"_s));
    key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!patternsOnDisk().contains(u"a.corp"_s));
}

// Del and then Ctrl+Z (and redo, and undo again) leave the restored rows in view, where a click
// finds them.
void TestAddressPaneWindowView::undoneDeleteComesBackInView() {
    QList<Address> addresses;
    for (int i = 1; i <= 5; ++i)
        addresses << testAddress(u"a%1.corp"_s.arg(i));
    QByteArray config;
    for (int i = 1; i <= 2; ++i)
        config += "\nHost h" + QByteArray::number(i) + ".lan\n  IdentityFile ~/.ssh/work\n";
    openWindow(addresses, QSize(1120, 720), config);
    QTRY_COMPARE(m_view->model().externalRules().size(), 2);

    // The list turned down to the user's own rules with the wheel, the pointer over it.
    QQuickItem *list = m_view->item(u"addressList"_s);
    const QPointF over = sceneRect(list).center();
    pointTo(over);
    QVERIFY(m_view->wheelDownUntil(list, over, [list] { return list->property("atYEnd").toBool(); }, 20));
    QVERIFY(!wholeRows().isEmpty());
    click(wholeRows().first());
    key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(paneState()->selection().ids.size(), 6);
    key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QTRY_COMPARE(patternsOnDisk(), QStringList{});

    for (const auto &[keys, restored] :
         {std::pair{QKeySequence(u"Ctrl+Z"_s), true}, std::pair{QKeySequence(u"Ctrl+Shift+Z"_s), false},
          std::pair{QKeySequence(u"Ctrl+Z"_s), true}}) {
        QTest::keySequence(m_view->window(), keys);
        QVERIFY(m_view->waitIdle());
        QTRY_COMPARE(patternsOnDisk().size(), restored ? 6 : 0);
        if (!restored)
            continue;
        QQuickItem *first = nullptr;
        QTRY_VERIFY((first = m_view->item(u"addressRow-a1.corp"_s)) && shownWhole(first));
        click(first);
        QCOMPARE(paneState()->selectionList(), QStringList{first->property("addressID").toString()});
    }
    // The click selected it: Del deletes it.
    key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!patternsOnDisk().contains(u"a1.corp"_s));
}

// A click on a row that shows whole moves nothing; a click on a row cut at the list's edge
// scrolls just enough to show it.
void TestAddressPaneWindowView::clickScrollsOnlyWhatIsCut_data() {
    QTest::addColumn<bool>("previewOpen");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("cutRow");
    QTest::newRow("the list at its height") << false << 720 << true;
    QTest::newRow("two rows above the open preview") << true << 720 << true;
    // The list exactly as high as two rows: the second ends at its edge.
    QTest::newRow("just two rows") << true << 688 << false;
}

void TestAddressPaneWindowView::clickScrollsOnlyWhatIsCut() {
    QFETCH(const bool, previewOpen);
    QFETCH(const int, height);
    QFETCH(const bool, cutRow);
    QList<Address> addresses;
    for (int i = 1; i <= 12; ++i)
        addresses << testAddress(u"a%1.corp"_s.arg(i, 2, 10, QChar(u'0')));
    openWindow(addresses, QSize(1120, height));
    if (previewOpen) {
        click(m_view->item(u"previewToggle"_s));
        QTRY_COMPARE(m_view->item(u"configPreviewPanel"_s)->property("openness").toReal(), 1.0);
        QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
    }
    QQuickItem *list = m_view->item(u"addressList"_s);
    const QList<QQuickItem *> rows = wholeRows();
    QVERIFY(rows.size() >= 2);
    const qreal top = list->property("contentY").toReal();
    for (QQuickItem *row : {rows.at(0), rows.at(1), rows.at(0)}) {
        const QRectF before = sceneRect(row);
        click(row);
        QCOMPARE(paneState()->selectionList(), QStringList{row->property("addressID").toString()});
        QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));
        QCOMPARE(list->property("contentY").toReal(), top);
        QCOMPARE(sceneRect(row), before);
    }
    if (!cutRow)
        return;
    // The first row below the last whole one is cut by the list's edge: a click shows it whole.
    QQuickItem *cut = nullptr;
    const qreal bottom = sceneRect(rows.last()).bottom();
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"addressRow-"_s) && list->isAncestorOf(item) &&
            item->isVisible() && sceneRect(item).top() > bottom &&
            sceneRect(item).top() < sceneRect(list).bottom() - 12 &&
            (!cut || sceneRect(item).top() < sceneRect(cut).top()))
            cut = item;
    QVERIFY(cut);
    QVERIFY(!shownWhole(cut));
    clickAt(QPointF(sceneRect(cut).left() + 40, (sceneRect(cut).top() + sceneRect(list).bottom()) / 2));
    QCOMPARE(paneState()->selectionList(), QStringList{cut->property("addressID").toString()});
    QTRY_VERIFY(shownWhole(cut));
    QTRY_VERIFY(!list->property("moving").toBool());
    QVERIFY(shownWhole(cut));
    QVERIFY(sceneRect(cut).bottom() >= sceneRect(list).bottom() - 24);
}

// After a key leaves, Down held in a row's Assign to submenu stops on the last key still there:
// the entries kept for keys that left take no key press.
void TestAddressPaneWindowView::assignToStopsAtTheLastKey() {
    openWindow({testAddress(u"a.corp"_s)}, QSize(1120, 720));
    for (const QString &name : {u"k1"_s, u"k2"_s})
        QVERIFY(!makeKey(*m_home, m_home->sshPath(name), u"ed25519"_s, QString()).isEmpty());
    key(Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(m_view->model().keys().size(), 3);
    QVERIFY(m_view->waitIdle());
    // k2 leaves.
    QVERIFY(QFile::remove(m_home->sshPath(u"k2"_s)));
    QVERIFY(QFile::remove(m_home->sshPath(u"k2.pub"_s)));
    key(Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(m_view->model().keys().size(), 2);
    QVERIFY(m_view->waitIdle());

    click(m_view->item(u"addressRow-a.corp"_s), Qt::RightButton);
    QTRY_VERIFY(m_view->item(u"menuUnassign"_s) && m_view->item(u"menuUnassign"_s)->isVisible());
    QQuickItem *assignTo = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickMenuItem") && item->property("text").toString() == u"Assign to"_s &&
            item->isVisible())
            assignTo = item;
    QVERIFY(assignTo);
    // Down to Assign to, Right into it.
    for (int i = 0; i < 8 && !assignTo->property("highlighted").toBool(); ++i)
        key(Qt::Key_Down);
    QVERIFY(assignTo->property("highlighted").toBool());
    key(Qt::Key_Right);
    QObject *submenu = assignTo->property("subMenu").value<QObject *>();
    QVERIFY(submenu);
    QTRY_VERIFY(submenu->property("opened").toBool());
    const auto highlighted = [&]() -> QQuickItem * {
        for (QQuickItem *item : m_view->items())
            if (item->inherits("QQuickMenuItem") && item->isVisible() &&
                item->property("highlighted").toBool() &&
                item->property("menu").value<QObject *>() == submenu)
                return item;
        return nullptr;
    };
    // Down held: a run of presses as X sends them, most without the auto-repeat flag.
    for (int i = 0; i < 6; ++i)
        QTest::sendKeyEvent(QTest::KeyAction::Press, m_view->window(), Qt::Key_Down, QString(),
                            Qt::NoModifier);
    QTest::sendKeyEvent(QTest::KeyAction::Release, m_view->window(), Qt::Key_Down, QString(), Qt::NoModifier);
    const SSHKey lastKey = m_view->model().keys().last();
    QQuickItem *last = highlighted();
    QVERIFY(last);
    QCOMPARE(last->property("text").toString(), lastKey.name);
    key(Qt::Key_Return);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(sshG(u"a.corp"_s).contains(u"identityfile ~/.ssh/"_s + lastKey.name));
}

KEYLOFT_VIEW_TEST_MAIN(TestAddressPaneWindowView)
#include "TestAddressPaneWindowView.moc"
