// The main window's keys on the real model over a temporary home, by real key presses: Del deletes
// addresses only from the address list, Return and keypad Enter press the focused button, and a
// menu's arrows pass over the items it hides.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QQuickWindow>
#include <QSignalSpy>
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

// Drives the main window with real clicks and key presses and checks the results in the model, on
// disk, in the clipboard or among the visible items. For each table row, init makes a fresh home,
// the test calls loadWindow to fill it and open the view, and cleanup closes everything and fails
// on leftover warnings. The view reads the home's files, so the home is filled before the view is
// built and outlives it.
class TestWindowKeysView : public QObject {
    Q_OBJECT

public:
    // What a focused button's press shows.
    enum class Outcome { newKeySheet, fileChooser, hostAnswer, reload, copiedLine, keyMenu };
    Q_ENUM(Outcome)

private slots:
    void init();
    void cleanup();

    void deleteActsOnlyFromTheList_data();
    void deleteActsOnlyFromTheList();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void menuArrowsPassHiddenItems_data();
    void menuArrowsPassHiddenItems();

private:
    // A key "work" with db.corp and x.corp, rules on; the window loaded.
    void loadWindow();
    AddressPaneState *paneState() const;
    void clickRow(const QString &pattern, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QStringList patternsOnDisk() const;
    QQuickItem *menuTitle(const QString &title) const;

    // Declared before the view, so that even the implicit destruction, which runs in reverse,
    // takes the view down first.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    // Serves both as the key's ID in the model and as its file path: adding .pub gives the public
    // key's file.
    QString m_workKey;
};

void TestWindowKeysView::init() {
    // Has to be set before loadWindow builds the view. fileChooserOpen and cleanup recognise the
    // chooser only as a QFileDialog among the application's own widgets.
    qputenv("KEYLOFT_FILE_CHOOSER", "widgets");
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Drops warnings left from before, so that cleanup judges only this table row.
    ViewHarness::takeWarnings();
}

// Qt Test calls this after a failed test too, so the view may be missing. The screenshot needs the
// live view, while the warnings are taken after its destruction so that those raised during
// teardown count as well. If that check fails, the function returns early and the next init
// replaces the home.
void TestWindowKeysView::cleanup() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QFileDialog *>(widget))
            widget->close();
    if (m_view)
        m_view->screenshot(u"keys-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                           QString::fromLatin1(QTest::currentDataTag()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// The key comes first because both addresses refer to its ID, and the rules are written before the
// view starts, so its first load already finds them.
void TestWindowKeysView::loadWindow() {
    m_workKey = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!m_workKey.isEmpty());
    ConfigStore(m_home->environment())
        .enable(ManagedConfig{{testAddress(u"db.corp"_s, m_workKey), testAddress(u"x.corp"_s, m_workKey)}, false});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QVERIFY(paneState());
    // Rows may appear some time after the load has finished; clickRow looks its row up just once
    // and relies on this wait.
    QTRY_VERIFY(m_view->item(u"addressRow-x.corp"_s));
}

// Null while the pane doesn't exist; loadWindow verifies it once so the tests can use the result
// directly.
AddressPaneState *TestWindowKeysView::paneState() const {
    QQuickItem *pane = m_view->item(u"addressPane"_s);
    return pane ? pane->property("paneState").value<AddressPaneState *>() : nullptr;
}

void TestWindowKeysView::clickRow(const QString &pattern, Qt::KeyboardModifiers modifiers) {
    QQuickItem *row = m_view->item(u"addressRow-"_s + pattern);
    QVERIFY2(row, qPrintable(pattern));
    // mouseClick expects window coordinates, hence the mapping: in a row 300 wide and 40 high the
    // click lands at (100, 20) from the row's corner.
    const QPointF at = row->mapToScene(QPointF(row->width() / 3, row->height() / 2));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, modifiers, at.toPoint());
}

namespace {
// A closed dialog may still be listed among the top-level widgets, so finding one isn't enough: it
// must be visible.
bool fileChooserOpen() {
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [](QWidget *w) { return qobject_cast<QFileDialog *>(w) && w->isVisible(); });
}
} // namespace

// Reads the saved file instead of the model, so a deletion counts only once it has been written.
// The file's order is kept, and comparisons depend on it.
QStringList TestWindowKeysView::patternsOnDisk() const {
    const QString text = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QStringList patterns;
    for (const Address &address : ManagedFileCodec::decode(text, m_home->environment()).addresses)
        patterns << address.pattern.text();
    return patterns;
}

// The text may carry a mnemonic mark, so "&Edit" is compared as "Edit".
QQuickItem *TestWindowKeysView::menuTitle(const QString &title) const {
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickMenuBarItem") && item->property("text").toString().remove(u'&') == title)
            return item;
    return nullptr;
}

// With db.corp selected, Del (or Edit ▸ Delete) deletes it only while the list or a row holds
// the focus; a menu opened over the row leaves the focus the row's. Elsewhere Del is the focused
// control's own.
void TestWindowKeysView::deleteActsOnlyFromTheList_data() {
    // Either row, editMenu or addressFilter, which have branches of their own in the test, or the
    // object name of a button to focus.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("deletes");
    QTest::newRow("the row") << u"row"_s << true;
    QTest::newRow("the Edit menu over the row") << u"editMenu"_s << true;
    QTest::newRow("a key card's button") << u"copyFingerprint-work"_s << false;
    QTest::newRow("the header's button") << u"syncButton"_s << false;
    QTest::newRow("the filter field") << u"addressFilter"_s << false;
}

void TestWindowKeysView::deleteActsOnlyFromTheList() {
    QFETCH(const QString, focus);
    QFETCH(const bool, deletes);
    loadWindow();
    clickRow(u"db.corp"_s);
    // Without a selection Del would have nothing to delete, and the rows expecting no deletion
    // would pass for the wrong reason.
    QTRY_COMPARE(paneState()->selection().ids.size(), 1);
    QQuickWindow *window = m_view->window();

    if (focus == u"editMenu"_s) {
        QQuickItem *edit = menuTitle(u"Edit"_s);
        m_view->click(edit);
        QQuickItem *item = nullptr;
        // The lambda runs again on each retry until the menu has opened, and the assignment keeps
        // the item found. Visibility matters because the row's own menu has a Delete item too.
        QTRY_VERIFY((item = [&]() -> QQuickItem * {
                         for (QQuickItem *it : m_view->items())
                             if (it->inherits("QQuickMenuItem") && it->isVisible() &&
                                 it->property("text").toString() == u"Delete"_s)
                                 return it;
                         return nullptr;
                     }()));
        QVERIFY(item->isEnabled());
        m_view->click(item);
    } else if (focus == u"addressFilter"_s) {
        m_view->click(m_view->item(focus));
        // After "ab", Left puts the cursor between the letters, so Delete removes the b and leaves
        // "a": the field itself handled the key.
        m_view->type(u"ab"_s);
        m_view->key(Qt::Key_Left);
        m_view->key(Qt::Key_Delete);
        QCOMPARE(m_view->text(focus), u"a"_s);
    } else if (focus != u"row"_s) {
        QQuickItem *button = m_view->item(focus);
        QVERIFY(button);
        // Focus is given without a click, which would press the button and start its action.
        button->forceActiveFocus(Qt::TabFocusReason);
        QCOMPARE(window->activeFocusItem(), button);
        m_view->key(Qt::Key_Delete);
    } else {
        m_view->key(Qt::Key_Delete);
    }
    // When nothing should be deleted, the comparison below holds at once; waiting first gives a
    // wrong deletion time to reach the disk.
    QVERIFY(m_view->waitIdle());
    const QStringList expected =
        deletes ? QStringList{u"x.corp"_s} : QStringList{u"db.corp"_s, u"x.corp"_s};
    QTRY_COMPARE(patternsOnDisk(), expected);
    QCOMPARE(m_view->model().addresses().size(), expected.size());
    // Nothing deleted, nothing unselected.
    if (!deletes)
        QCOMPARE(paneState()->selection().ids.size(), 1);
}

void TestWindowKeysView::returnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Outcome>("outcome");
    // The column holds int, and Qt Test demands the exact type, so the enumerators are converted
    // here.
    const int enter = Qt::Key_Enter;
    const int ret = Qt::Key_Return;
    QTest::newRow("New Key, Return") << u"newKeyButton"_s << ret << Outcome::newKeySheet;
    QTest::newRow("New Key, keypad Enter") << u"newKeyButton"_s << enter << Outcome::newKeySheet;
    QTest::newRow("Import…") << u"importKeyButton"_s << ret << Outcome::fileChooser;
    QTest::newRow("Test host") << u"testHostSubmit"_s << ret << Outcome::hostAnswer;
    QTest::newRow("Sync") << u"syncButton"_s << enter << Outcome::reload;
    QTest::newRow("a card's Copy") << u"copyPublicKey-work"_s << ret << Outcome::copiedLine;
    QTest::newRow("a card's menu button") << u"keyMenu-work"_s << enter << Outcome::keyMenu;
}

void TestWindowKeysView::returnPressesTheFocusedButton() {
    QFETCH(const QString, button);
    QFETCH(const int, key);
    QFETCH(const Outcome, outcome);
    loadWindow();
    QQuickWindow *window = m_view->window();
    // Typing needs the focus in the field, so this comes before the button is focused.
    if (outcome == Outcome::hostAnswer) {
        m_view->click(m_view->item(u"testHostField"_s));
        m_view->type(u"db.corp"_s);
    }
    // Emptied so that a line copied by an earlier table row can't pass for this one's.
    QGuiApplication::clipboard()->clear();
    // Created after loadWindow, so the reloads that filled the window aren't counted.
    QSignalSpy reloads(&m_view->model(), &AppModel::reloadFinished);
    QQuickItem *target = m_view->item(button);
    QVERIFY2(target, qPrintable(button));
    target->forceActiveFocus(Qt::TabFocusReason);
    QCOMPARE(window->activeFocusItem(), target);

    QTest::keyClick(window, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    switch (outcome) {
    case Outcome::newKeySheet:
        QTRY_VERIFY(m_view->model().showNewKey());
        QVERIFY(m_view->waitForVisible(u"newKeyPath"_s));
        break;
    case Outcome::fileChooser:
        QTRY_VERIFY(fileChooserOpen());
        break;
    case Outcome::hostAnswer:
        QVERIFY(m_view->waitForVisible(u"hostTestKey"_s, 20000));
        // The space after the name makes it match as a whole word: "work2 " would fail.
        QVERIFY2(m_view->text(u"hostTestKey"_s).startsWith(u"work "_s), qPrintable(m_view->text(u"hostTestKey"_s)));
        break;
    case Outcome::reload:
        QTRY_VERIFY(reloads.size() > 0);
        break;
    case Outcome::copiedLine:
        // Both sides are trimmed, so a line break at the end of the .pub file makes no difference.
        QTRY_COMPARE(QGuiApplication::clipboard()->text().trimmed(),
                     QString::fromUtf8(TestHome::read(m_workKey + u".pub"_s)).trimmed());
        break;
    case Outcome::keyMenu:
        QVERIFY(m_view->waitForVisible(u"keyMenuItem-rename"_s));
        break;
    }
    // Return on a focused key card itself still selects its key.
    if (outcome == Outcome::reload) {
        QQuickItem *card = m_view->item(u"keyCard-work"_s);
        // Cleared so that the selection checked below can only come from the key press. This part
        // runs for the Sync row alone, whose key is keypad Enter, hence the fixed modifier.
        m_view->model().setSelectedKeyID(std::nullopt);
        card->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key(key), Qt::KeypadModifier);
        QCOMPARE(m_view->model().selectedKeyID(), std::optional(m_workKey));
    }
}

// Down walks a row menu's items: for two rows it passes over the Edit… and Copy it hides; for one
// it stops on them.
void TestWindowKeysView::menuArrowsPassHiddenItems_data() {
    QTest::addColumn<bool>("twoRows");
    QTest::addColumn<QStringList>("stops");
    QTest::newRow("two rows") << true << QStringList{u"Assign to"_s, u"Unassign"_s, u"Delete"_s};
    QTest::newRow("one row") << false
                             << QStringList{u"Assign to"_s, u"Unassign"_s, u"Edit…"_s, u"Copy"_s, u"Delete"_s};
}

void TestWindowKeysView::menuArrowsPassHiddenItems() {
    QFETCH(const bool, twoRows);
    QFETCH(const QStringList, stops);
    loadWindow();
    clickRow(u"db.corp"_s);
    // Shift extends the selection from db.corp to x.corp, which gives the two rows expected below.
    if (twoRows)
        clickRow(u"x.corp"_s, Qt::ShiftModifier);
    QTRY_COMPARE(paneState()->selection().ids.size(), twoRows ? 2 : 1);
    m_view->key(Qt::Key_Menu);
    QQuickItem *del = m_view->waitForVisible(u"menuDelete"_s);
    QVERIFY(del);
    // Gives an empty string when no item is highlighted, which would then show up as a stop of its
    // own and fail the comparison.
    const auto highlighted = [&]() -> QString {
        for (QQuickItem *item : m_view->items())
            if (item->inherits("QQuickMenuItem") && item->isVisible() && item->property("highlighted").toBool())
                return item->property("text").toString();
        return {};
    };
    QStringList visited;
    // Two presses more than there are stops. With two rows, five presses give Assign to, Unassign
    // and then Delete three times; repeats in a row are merged, leaving three entries. Wrapping
    // round to the top or resting on a hidden item would add an entry.
    for (int press = 0; press < stops.size() + 2; ++press) {
        m_view->key(Qt::Key_Down);
        const QString now = highlighted();
        if (visited.isEmpty() || visited.constLast() != now)
            visited << now;
    }
    QCOMPARE(visited, stops);
}

KEYLOFT_VIEW_TEST_MAIN(TestWindowKeysView)
#include "TestWindowKeysView.moc"
