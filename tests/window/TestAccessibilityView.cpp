// What a screen reader gets from the real window on the real model over a temporary home: the
// accessible interfaces Qt hands the platform's bridge, walked from the window as a client
// walks the tree, with accessibility switched on as the bridge switches it on.
#include <QAccessible>
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "AppModel.h"
#include "HostPattern.h"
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

const QString secret = u"Secret-42-Quartz"_s;
const QChar bullet(0x2022);

bool onlyBullets(const QString &text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == bullet; });
}

struct Node {
    QAccessible::Role role;
    QString name;
    QAccessible::State state;
    QObject *object;
};

// Every node under the interface that is not hidden, as a client of the bus sees them.
void walk(QAccessibleInterface *iface, QList<Node> &nodes, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 60)
        return;
    if (iface->state().invisible)
        return;
    nodes << Node{iface->role(), iface->text(QAccessible::Name), iface->state(), iface->object()};
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), nodes, depth + 1);
}

// The dialog or popup an item belongs to (QML makes it the parent of what it holds).
QObject *dialogOf(QObject *item) {
    while (item && !item->inherits("QQuickPopup"))
        item = item->parent();
    return item;
}

QString describe(const QList<Node> &nodes) {
    QStringList lines;
    for (const Node &node : nodes)
        lines << QString::number(node.role, 16) + u' ' + node.name +
                     (node.state.checked ? u" [checked]"_s : u""_s);
    return lines.join(u'\n');
}

} // namespace

class TestAccessibilityView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secretFieldsShowOnlyBullets_data();
    void secretFieldsShowOnlyBullets();
    void rowsNamePatternAndKey();
    void sheetsAreNamedWithReadableTexts_data();
    void sheetsAreNamedWithReadableTexts();
    void hostTestIsANamedDialog();
    void engineStateAndStatusAreReadable();
    void disabledMenuItemsLookDisabled();

private:
    void loadWindow(const QList<Address> &addresses = {});
    QString key(const QString &name, const QString &passphrase);
    QQuickItem *waitFor(const QString &objectName);
    QList<Node> tree() const;
    const Node *findNode(const QList<Node> &nodes, QAccessible::Role role, const QString &name) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestAccessibilityView::initTestCase() {
    // As the platform's bridge does when a screen reader runs (offscreen has no bridge, so the
    // fields send no change events here: the bus test reads those).
    QAccessible::setActive(true);
}

void TestAccessibilityView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestAccessibilityView::cleanup() {
    if (m_view)
        m_view->screenshot(QString::fromLatin1(QTest::currentTestFunction()));
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestAccessibilityView::loadWindow(const QList<Address> &addresses) {
    const SSHEnvironment env = m_home->environment();
    ManagedConfig config;
    config.addresses = addresses;
    config.keychainDefaults = false;
    m_home->write(env.managedConfigURL, ManagedFileCodec::encode(config, env).toUtf8());
    m_home->write(
        env.userConfigURL,
        (IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) + u"\n"_s).toUtf8());
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
}

QString TestAccessibilityView::key(const QString &name, const QString &passphrase) {
    QDir().mkpath(m_home->sshDir());
    return makeKey(*m_home, m_home->sshPath(name), u"ed25519"_s, passphrase, name);
}

QQuickItem *TestAccessibilityView::waitFor(const QString &objectName) {
    return m_view->waitForVisible(objectName);
}

QList<Node> TestAccessibilityView::tree() const {
    QList<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(m_view->window()), nodes);
    return nodes;
}

const Node *TestAccessibilityView::findNode(const QList<Node> &nodes, QAccessible::Role role,
                                            const QString &name) const {
    for (const Node &node : nodes)
        if (node.role == role && node.name == name)
            return &node;
    return nullptr;
}

void TestAccessibilityView::secretFieldsShowOnlyBullets_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("new key, passphrase") << u"newKey"_s << u"newKeyPassphrase"_s << u"Passphrase"_s;
    QTest::newRow("new key, confirm") << u"newKey"_s << u"newKeyConfirm"_s << u"Confirm passphrase"_s;
    QTest::newRow("change, current") << u"change"_s << u"changeCurrent"_s << u"Current passphrase"_s;
    QTest::newRow("change, new") << u"change"_s << u"changeNew"_s << u"New passphrase"_s;
    QTest::newRow("change, confirm") << u"change"_s << u"changeConfirm"_s << u"Confirm passphrase"_s;
    QTest::newRow("unlock") << u"unlock"_s << u"unlockPassphrase"_s << u"Passphrase"_s;
}

// Typing a passphrase reaches the field, and nothing a client can read holds it: the text, the
// name and the description show one bullet per character at most.
void TestAccessibilityView::secretFieldsShowOnlyBullets() {
    QFETCH(QString, sheet);
    QFETCH(QString, field);
    QFETCH(QString, name);
    std::unique_ptr<Agent> agent;
    const QString locked = sheet == u"newKey"_s ? QString() : key(u"locked"_s, u"old-one"_s);
    if (sheet == u"unlock"_s) {
        agent = std::make_unique<Agent>(*m_home);
        QVERIFY(agent->isRunning());
    }
    loadWindow();
    if (sheet == u"newKey"_s)
        m_view->model().setShowNewKey(true);
    else if (sheet == u"change"_s)
        m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    else
        m_view->model().performKeyAction(locked, u"addToAgent"_s);

    QQuickItem *input = waitFor(field);
    QVERIFY(input);
    // The interface exists before the first key, as it does under a running screen reader.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(input);
    QVERIFY(iface);
    input->forceActiveFocus();
    m_view->type(secret);
    QCOMPARE(input->property("text").toString(), secret);

    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().passwordEdit);
    QVERIFY(iface->state().focused);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->text(QAccessible::Description).contains(u"Secret"_s));
    QCOMPARE(iface->text(QAccessible::Value), QString(secret.size(), bullet));
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(secret.size()));
    QCOMPARE(text->text(0, text->characterCount()), QString(secret.size(), bullet));
    int start = 0, end = 0;
    QVERIFY(onlyBullets(text->textAtOffset(3, QAccessible::WordBoundary, &start, &end)));
    QVERIFY(onlyBullets(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end)));

    // The field is where a client walking the tree finds it, by its name.
    const QList<Node> nodes = tree();
    const Node *found = findNode(nodes, QAccessible::EditableText, name);
    QVERIFY2(found && found->object == input, qPrintable(describe(nodes)));

    // A screen reader's edit reaches the field too.
    QAccessibleEditableTextInterface *editable = iface->editableTextInterface();
    QVERIFY(editable);
    editable->deleteText(0, int(secret.size()));
    QCOMPARE(input->property("text").toString(), QString());
}

// Every address row reads "pattern, key name" (or the badge of a row without a key).
void TestAccessibilityView::rowsNamePatternAndKey() {
    const QString work = key(u"work"_s, QString());
    const QString deploy = key(u"deploy"_s, QString());
    loadWindow({Address(QUuid::createUuid(), *HostPattern::create(u"github.com"), work),
                Address(QUuid::createUuid(), *HostPattern::create(u"*.corp.lan"), deploy),
                Address(QUuid::createUuid(), *HostPattern::create(u"build.lan"))});
    QTRY_VERIFY(m_view->item(u"addressRow-build.lan"_s));
    const QHash<QString, QString> expected{{u"github.com"_s, u"github.com, work"_s},
                                           {u"*.corp.lan"_s, u"*.corp.lan, deploy"_s},
                                           {u"build.lan"_s, u"build.lan, "_s}};
    int rows = 0;
    for (QQuickItem *item : m_view->items()) {
        if (!item->objectName().startsWith(u"addressRow-"_s))
            continue;
        ++rows;
        const QString pattern = item->objectName().mid(11);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        QVERIFY(iface);
        const QString spoken = iface->text(QAccessible::Name);
        QVERIFY2(spoken.startsWith(expected.value(pattern)), qPrintable(spoken));
        QVERIFY2(!spoken.contains(u"QQuick"_s) && !spoken.contains(u"0x"_s), qPrintable(spoken));
        QVERIFY2(pattern != u"build.lan"_s || spoken.size() > expected.value(pattern).size(),
                 qPrintable(spoken));
    }
    QCOMPARE(rows, 3);
}

void TestAccessibilityView::sheetsAreNamedWithReadableTexts_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("new key") << u"newKey"_s << u"New SSH Key"_s
                             << QStringList{
                                    u"PASSPHRASE"_s,
                                    u"Optional, but a passphrase protects the key if someone copies your "
                                    u"files."_s};
    QTest::newRow("change passphrase")
        << u"change"_s << u"Change Passphrase for locked"_s << QStringList{u"Current passphrase"_s};
    QTest::newRow("rename") << u"rename"_s << u""_s << QStringList{};
    QTest::newRow("trash") << u"trash"_s << u""_s << QStringList{};
}

// Each sheet is a dialog titled for screen readers; its texts are in the tree as static texts.
void TestAccessibilityView::sheetsAreNamedWithReadableTexts() {
    QFETCH(QString, sheet);
    QFETCH(QString, title);
    QFETCH(QStringList, texts);
    const QString locked = key(u"locked"_s, u"old-one"_s);
    loadWindow();
    AppModel &model = m_view->model();
    QString titleItem;
    if (sheet == u"newKey"_s) {
        model.setShowNewKey(true);
        titleItem = u"newKeyPath"_s;
    } else if (sheet == u"change"_s) {
        model.setChangingPassphraseKey(model.findKeyWithID(locked));
        titleItem = u"changeTitle"_s;
    } else if (sheet == u"rename"_s) {
        model.setRenamingKey(model.findKeyWithID(locked));
        titleItem = u"renameTitle"_s;
    } else {
        model.setTrashCandidate(model.findKeyWithID(locked));
        titleItem = u"trashTitle"_s;
    }
    QVERIFY(waitFor(titleItem));
    if (title.isEmpty())
        title = m_view->text(titleItem);
    QVERIFY(!title.isEmpty());

    // The bridge names a dialog by its title (offscreen has no bridge: the bus test reads it).
    QCOMPARE(dialogOf(m_view->item(titleItem))->property("title").toString(), title);
    const QList<Node> nodes = tree();
    if (sheet != u"newKey"_s)
        QVERIFY2(findNode(nodes, QAccessible::StaticText, title), qPrintable(describe(nodes)));
    for (const QString &text : texts)
        QVERIFY2(findNode(nodes, QAccessible::StaticText, text) ||
                     findNode(nodes, QAccessible::EditableText, text),
                 qPrintable(text + u"\n"_s + describe(nodes)));
    if (sheet == u"newKey"_s) {
        // The chosen key type is the checked tile.
        int checked = 0;
        for (const Node &node : nodes)
            if (node.role == QAccessible::RadioButton && node.state.checked &&
                node.object->objectName().startsWith(u"typeTile-"_s))
                ++checked;
        QVERIFY2(checked == 1, qPrintable(describe(nodes)));
    }
}

// The host test's answer is a dialog titled by what was tested, its lines readable.
void TestAccessibilityView::hostTestIsANamedDialog() {
    const QString work = key(u"work"_s, QString());
    loadWindow({Address(QUuid::createUuid(), *HostPattern::create(u"git.lan"), work)});
    QQuickItem *field = waitFor(u"testHostField"_s);
    QVERIFY(field);
    field->forceActiveFocus();
    m_view->type(u"git.lan"_s);
    m_view->key(Qt::Key_Return);
    QQuickItem *keyLine = waitFor(u"hostTestKey"_s);
    QVERIFY(keyLine);
    QTRY_VERIFY(!m_view->text(u"hostTestKey"_s).isEmpty());
    const QList<Node> nodes = tree();
    QCOMPARE(dialogOf(keyLine)->property("title").toString(), m_view->text(u"hostTestTitle"_s));
    for (const QString &text :
         {m_view->text(u"hostTestKey"_s), u"Connects"_s, m_view->text(u"hostTestConnects"_s)})
        QVERIFY2(findNode(nodes, QAccessible::StaticText, text),
                 qPrintable(text + u"\n"_s + describe(nodes)));
}

// The engine's state and the status line read as text, and follow the model.
void TestAccessibilityView::engineStateAndStatusAreReadable() {
    loadWindow();
    const QString state = m_view->text(u"engineStateLabel"_s);
    const QString status = m_view->text(u"statusText"_s);
    QVERIFY(!state.isEmpty() && !status.isEmpty());
    QList<Node> nodes = tree();
    QVERIFY2(findNode(nodes, QAccessible::StaticText, state), qPrintable(describe(nodes)));
    QVERIFY2(findNode(nodes, QAccessible::StaticText, status), qPrintable(describe(nodes)));
    QVERIFY2(findNode(nodes, QAccessible::StaticText, u"0 Keys configured"_s), qPrintable(describe(nodes)));

    // Rules off: both change, and so do their names.
    QVERIFY(m_view->model().disableRules() >= 0);
    QTRY_VERIFY(m_view->text(u"engineStateLabel"_s) != state);
    QVERIFY(m_view->waitIdle());
    nodes = tree();
    QVERIFY2(findNode(nodes, QAccessible::StaticText, m_view->text(u"engineStateLabel"_s)),
             qPrintable(describe(nodes)));
    QVERIFY2(findNode(nodes, QAccessible::StaticText, m_view->text(u"statusText"_s)),
             qPrintable(describe(nodes)));
}

// A disabled menu item is drawn in the disabled text colour, an enabled one is not.
void TestAccessibilityView::disabledMenuItemsLookDisabled() {
    // Locked in the old format and without its .pub: no public key to copy.
    QDir().mkpath(m_home->sshDir());
    const QString bare =
        makeKey(*m_home, m_home->sshPath(u"bare"_s), u"rsa"_s, u"pass-one"_s, u"bare"_s, {u"-m"_s, u"PEM"_s});
    QFile::remove(bare + u".pub"_s);
    loadWindow({Address(QUuid::createUuid(), *HostPattern::create(u"free.lan"))});
    QQuickItem *button = waitFor(u"keyMenu-bare"_s);
    QVERIFY(button);
    QMetaObject::invokeMethod(button, "clicked");
    QQuickItem *copy = waitFor(u"keyMenuItem-copyPublicKey"_s);
    QVERIFY(copy);
    QVERIFY(!copy->isEnabled());
    const QColor disabled(u"#56627a"_s);
    auto textColour = [](QQuickItem *item) {
        return item->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
    };
    QCOMPARE(textColour(copy), disabled);
    QQuickItem *enabled = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"keyMenuItem-"_s) && item->isEnabled() && item->isVisible())
            enabled = item;
    QVERIFY(enabled);
    QVERIFY(textColour(enabled) != disabled);
    m_view->key(Qt::Key_Escape);

    // The address menu's Unassign for an address without a key.
    QQuickItem *row = waitFor(u"addressRow-free.lan"_s);
    QVERIFY(row);
    QTest::mouseClick(m_view->window(), Qt::RightButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QQuickItem *unassign = waitFor(u"menuUnassign"_s);
    QVERIFY(unassign);
    QVERIFY(!unassign->isEnabled());
    QCOMPARE(textColour(unassign), disabled);
}

KEYLOFT_VIEW_TEST_MAIN(TestAccessibilityView)
#include "TestAccessibilityView.moc"
