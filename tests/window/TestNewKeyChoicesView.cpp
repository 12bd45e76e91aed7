// The new-key sheet's type tiles and size chips in the real main window, chosen from the keyboard
// as a radio group is: the arrow keys move the choice and the focus together, wrapping at the
// ends, and the key ssh-keygen makes is the one the sheet shows.
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "AppModel.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

// Opens the new-key sheet in a real window, presses a row's arrow keys one by one and checks after
// each that the expected choice alone is checked and has the focus. It then creates the key and
// compares what ssh-keygen reports with the last choice. The data function supplies one row for
// the type tiles and one for the size chips, and init and cleanup give each row its own home and
// view.
class TestNewKeyChoicesView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void arrowsMoveTheChoice_data();
    void arrowsMoveTheChoice();

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestNewKeyChoicesView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Drops warnings gathered so far, so that cleanup judges this row alone.
    ViewHarness::takeWarnings();
}

// The order matters: the screenshot needs the view, the view goes before the warnings are taken so
// that those from its teardown count, and the home outlives the view built on it. The view is null
// when a row fails before making it.
void TestNewKeyChoicesView::cleanup() {
    if (m_view)
        m_view->screenshot(u"choices-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestNewKeyChoicesView::arrowsMoveTheChoice_data() {
    // The tile to click before the choices under test are there; empty when the tiles themselves
    // are tested.
    QTest::addColumn<QString>("typeFirst");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("start");
    // Each key pressed and the choice it leaves, chosen and focused.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("choices");
    // What ssh-keygen -l says of the key made: its size and type.
    QTest::addColumn<QString>("made");
    // The tiles run ed25519, rsa, ecdsa. Three times Right gives rsa, ecdsa and, past the end,
    // ed25519; Left wraps back to ecdsa, Down acts as Right and Up as Left. The row ends on rsa,
    // and its 4096 is the size the sheet has without a chip being clicked.
    QTest::newRow("type tiles") << QString() << u"typeTile-"_s << u"ed25519"_s
                                << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left,
                                              Qt::Key_Down,  Qt::Key_Up,    Qt::Key_Up}
                                << QStringList{u"rsa"_s,     u"ecdsa"_s, u"ed25519"_s, u"ecdsa"_s,
                                               u"ed25519"_s, u"ecdsa"_s, u"rsa"_s}
                                << u"4096 (RSA)"_s;
    // The chips run 256, 384, 521. The third Right wraps to 256 and the Left after it wraps back
    // to 521; the last Left and Down go to 384 and back to 521, the size the key must have.
    QTest::newRow("size chips") << u"typeTile-ecdsa"_s << u"sizeChip-"_s << u"256"_s
                                << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                                              Qt::Key_Left,  Qt::Key_Left,  Qt::Key_Down}
                                << QStringList{u"384"_s, u"521"_s, u"256"_s, u"521"_s, u"384"_s, u"521"_s}
                                << u"521 (ECDSA)"_s;
}

void TestNewKeyChoicesView::arrowsMoveTheChoice() {
    QFETCH(const QString, typeFirst);
    QFETCH(const QString, prefix);
    QFETCH(const QString, start);
    QFETCH(const QList<int>, keys);
    QFETCH(const QStringList, choices);
    QFETCH(const QString, made);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    m_view->key(Qt::Key_N, Qt::ControlModifier);
    QVERIFY(m_view->waitForVisible(u"createKeyButton"_s));
    if (!typeFirst.isEmpty())
        m_view->click(m_view->waitForVisible(typeFirst));
    QQuickItem *first = m_view->waitForVisible(prefix + start);
    QVERIFY(first);
    // The click sets the starting choice and gives it the focus, which the arrow keys need to
    // reach the group.
    m_view->click(first);
    QTRY_VERIFY(first->hasActiveFocus());

    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Names the key press in a failure message, since each pass of the loop fails at the same
        // source lines.
        const QString step = u"key %1 of %2"_s.arg(i + 1).arg(keys.size());
        m_view->key(Qt::Key(keys.at(i)));
        QQuickItem *chosen = m_view->item(prefix + choices.at(i));
        QVERIFY2(chosen, qPrintable(step));
        QTRY_VERIFY2(chosen->property("checked").toBool(), qPrintable(step));
        // Checked without waiting: once the choice is checked, the focus must already be there.
        QVERIFY2(window->activeFocusItem() == chosen, qPrintable(step));
        // The keyboard's focus mark goes with it.
        QVERIFY2(chosen->property("visualFocus").toBool(), qPrintable(step));
        // Moving the choice must also uncheck the previous one. Items that aren't visible are
        // passed over.
        for (QQuickItem *item : m_view->items())
            if (item != chosen && item->objectName().startsWith(prefix) && item->isVisible())
                QVERIFY2(!item->property("checked").toBool(),
                         qPrintable(step + u": "_s + item->objectName()));
    }

    QQuickItem *create = m_view->item(u"createKeyButton"_s);
    QVERIFY(create && create->isEnabled());
    // The test types no name, so the sheet must offer one. It is read before the click because the
    // key's path is built from it.
    const QString name = m_view->text(u"newKeyName"_s);
    QVERIFY(!name.isEmpty());
    m_view->click(create);
    const QString path = m_home->sshPath(name);
    // The long limit leaves room for a slow machine, as a 4096-bit RSA key can take a while to
    // make.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path + u".pub"_s), 120000);
    QVERIFY(m_view->waitIdle());
    const ProcessResult listed = runTool(*m_home, u"ssh-keygen"_s, {u"-l"_s, u"-f"_s, path});
    const QString line = QString::fromUtf8(listed.stdoutData).trimmed();
    const QStringList words = line.split(u' ');
    // The line holds size, fingerprint, comment and type, so its first and last words give "521
    // (ECDSA)" however many words the comment has. Empty output splits into one word and fails the
    // size check, with the line as the message.
    QVERIFY2(words.size() >= 3 && words.first() + u' ' + words.last() == made, qPrintable(line));
}

KEYLOFT_VIEW_TEST_MAIN(TestNewKeyChoicesView)

#include "TestNewKeyChoicesView.moc"
