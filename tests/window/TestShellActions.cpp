/*
 * Drives the real window against a throwaway home directory: each test writes keys and rules to
 * disk, starts a view on them, acts through keys, clicks or the model, then compares the screen
 * with the files, the clipboard or ssh's own answer. The files must exist before the view is
 * created, because the view loads them at start. init and cleanup wrap every test and every data
 * row, and cleanup also fails a test that left Qt warnings or text items with a rich or automatic
 * format. Host tests run asynchronously, so their results are read only after the popover has
 * signalled that it opened.
 */
#include <QApplication>
#include <QClipboard>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include "AddressNormalizer.h"
#include "AppCommands.h"
#include "AppModel.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "ShellText.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

// What the user does from the frame: host tests through the header field, the menu
// commands, and moving a key to the Trash through the confirmation.
class TestShellActions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostTestAgreesWithSsh();
    void hostTestWithoutRule();
    void badHostInput_data();
    void badHostInput();
    void blankHostStartsNoTest();
    void markupInKeyNameStaysText();
    void copyPublicKeyCommand_data();
    void copyPublicKeyCommand();
    void focusCommands();
    void undoAddAddressRestoresRules();
    void trashConfirmation();

private:
    // Rules on: the marker and Include at the top of the config, then `userLines`; the rules
    // file holds `addresses`.
    void writeRules(const QList<Address> &addresses, const QByteArray &userLines = {});
    // Returns the path of the private key, which the tests also use as the key's ID in rules and
    // in the model.
    QString key(const QString &name, const QStringList &extra = {}, const QString &type = u"ed25519"_s);
    Address address(const QString &pattern, const std::optional<QString> &keyID);
    QObject *popover() const;
    // Types into the host field and presses Return.
    void submitHost(const QString &text);
    QStringList sshIdentityFiles(const QString &host);
    // ssh -G's host name, port and user as the Connects line writes them.
    QString sshConnects(const QString &host);

    // Declared before m_view so that it is destroyed after it: the view works on files inside this
    // home.
    std::unique_ptr<TestHome> m_home;
    // Empty until a test creates it, which it does after its keys and rules are written.
    std::unique_ptr<ViewHarness> m_view;
};

void TestShellActions::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // The Trash of this home, not the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->root() + u"/data"_s));
    // Drops warnings collected so far, so that cleanup counts only those of the test about to run.
    ViewHarness::takeWarnings();
}

void TestShellActions::cleanup() {
    // A test that fails before creating its view still gets here, with m_view empty.
    if (m_view) {
        m_view->screenshot(QString::fromLatin1(QTest::currentTestFunction()));
        const QStringList rich = m_view->richTextItems();
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
    }
    // The view goes before the warnings are read, so that warnings raised while it is torn down
    // count too. The home goes last because the view uses it.
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestShellActions::writeRules(const QList<Address> &addresses, const QByteArray &userLines) {
    const SSHEnvironment env = m_home->environment();
    m_home->write(env.managedConfigURL, ManagedFileCodec::encode({addresses, false}, env).toUtf8());
    // The Include stands above the user's lines because ssh reads from the top: for most options
    // the first value wins, and IdentityFile entries add up in the order they are met. A rule's
    // key is therefore offered before one from the user's own Host block.
    m_home->write(
        env.userConfigURL,
        (IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u"\n\n"_s).toUtf8() +
            userLines);
}

QString TestShellActions::key(const QString &name, const QStringList &extra, const QString &type) {
    const QString path = makeKey(*m_home, m_home->sshPath(name), type, {}, u"test"_s, extra);
    // QVERIFY2 expands to a plain return, which does not compile in a function returning QString,
    // so it sits in a void lambda. A failure is recorded, and the empty path is still returned.
    [&] { QVERIFY2(!path.isEmpty(), qPrintable(name)); }();
    return path;
}

Address TestShellActions::address(const QString &pattern, const std::optional<QString> &keyID) {
    // The pattern must be one that HostPattern accepts, since the result is dereferenced
    // unchecked. Every call makes a new UUID, so two addresses with the same pattern are still
    // distinct.
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), keyID);
}

// Looks the popover up by object name in the current window, so m_view must already exist.
QObject *TestShellActions::popover() const {
    return m_view->window()->findChild<QObject *>(u"testHostPopover"_s);
}

void TestShellActions::submitHost(const QString &text) {
    QQuickItem *field = m_view->item(u"testHostField"_s);
    QVERIFY(field);
    // The key events go to whatever has focus, so the field takes it first. Clearing the old text
    // makes a second call replace the host instead of appending to it.
    field->forceActiveFocus();
    field->setProperty("text", QString());
    m_view->type(text);
    m_view->key(Qt::Key_Return);
}

QStringList TestShellActions::sshIdentityFiles(const QString &host) {
    // The -G option prints the resolved settings without connecting, and -- keeps a host that
    // begins with a dash from being read as an option.
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    QStringList files;
    // "identityfile " is 13 characters long, so mid(13) leaves just the path. It is expanded so
    // that ~/.ssh/extra compares equal to the absolute path key() returns.
    for (const QString &line : run.output.split(u'\n'))
        if (line.startsWith(u"identityfile "_s))
            files << m_home->environment().expandPath(line.mid(13));
    return files;
}

QString TestShellActions::sshConnects(const QString &host) {
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    QMap<QString, QString> values;
    // Splits at the first space only: "port 22" gives port and 22, and a value with spaces stays
    // whole. A repeated name such as identityfile keeps its last value, which does not matter for
    // the three names read below.
    for (const QString &line : run.output.split(u'\n'))
        values.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
    // With host name h, port 22 and user u the result is "h:22 as u"; without a user it is "h:22".
    const QString user = values.value(u"user"_s);
    return values.value(u"hostname"_s) + u':' + values.value(u"port"_s) +
           (user.isEmpty() ? QString() : u" as "_s + user);
}

void TestShellActions::hostTestAgreesWithSsh() {
    const QString work = key(u"work"_s);
    const QString extra = key(u"extra"_s);
    // Both the rule and the user's Host block match db.example.org, so ssh has two keys to offer.
    writeRules({address(u"*.example.org"_s, work)}, "Host db.example.org\n    IdentityFile ~/.ssh/extra\n");

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"RULES ACTIVE"_s);
    // The popover is held as a plain QObject, so the signal is named by string and resolved at run
    // time. The spy must exist before the host is submitted or it could miss the opening.
    QSignalSpy opened(popover(), SIGNAL(opened()));

    submitHost(u"db.example.org"_s);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);

    // ssh's own verdict: our key first, the user's rule adds the other.
    const QStringList files = sshIdentityFiles(u"db.example.org"_s);
    // Checked first, so that the popover is compared with an order ssh has confirmed.
    QCOMPARE(files, (QStringList{work, extra}));
    // The label shortens the fingerprint to 18 characters: the 7 of "SHA256:" and the first 11 of
    // the hash.
    const QString workLabel = u"work  ("_s + fingerprintOf(*m_home, work).left(18) + u"…)"_s;
    const QString extraLabel = u"extra  ("_s + fingerprintOf(*m_home, extra).left(18) + u"…)"_s;
    QCOMPARE(m_view->text(u"hostTestTitle"_s), u"db.example.org"_s);
    QCOMPARE(m_view->text(u"hostTestKey"_s), workLabel);
    QCOMPARE(m_view->text(u"hostTestMatchedBy"_s), u"matched by *.example.org"_s);
    QCOMPARE(m_view->text(u"hostTestAlsoOffers"_s), extraLabel);
    QCOMPARE(m_view->text(u"hostTestConnects"_s), sshConnects(u"db.example.org"_s));
    m_view->screenshot(u"hostTestPopover"_s);

    // The same host again opens the popover afresh.
    QMetaObject::invokeMethod(popover(), "close");
    submitHost(u"db.example.org"_s);
    // The spy is not cleared, so the second opening brings the total to 2.
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 20000);
}

void TestShellActions::hostTestWithoutRule() {
    const QString work = key(u"work"_s);
    writeRules({address(u"*.example.org"_s, work)});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QSignalSpy opened(popover(), SIGNAL(opened()));

    submitHost(u"elsewhere.net"_s);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    // The host matches no rule, yet the popover still opens and shows where ssh would connect.
    QCOMPARE(m_view->text(u"hostTestNoRule"_s), ShellText::noRuleText());
    QVERIFY(m_view->item(u"hostTestNoRule"_s)->isVisible());
    // The key line stays in the popover and is only hidden, so its visibility has to be checked,
    // not its presence.
    QVERIFY(!m_view->item(u"hostTestKey"_s)->isVisible());
    QCOMPARE(m_view->text(u"hostTestConnects"_s), sshConnects(u"elsewhere.net"_s));
}

void TestShellActions::badHostInput_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("a CIDR range") << u"10.0.0.0/8"_s;
    QTest::newRow("an exclusion") << u"!db"_s;
    // Longer than the 253 characters a DNS name may have.
    QTest::newRow("300 characters") << QString(300, u'a');
}

void TestShellActions::badHostInput() {
    QFETCH(QString, input);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QSignalSpy opened(popover(), SIGNAL(opened()));

    submitHost(input);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    // Refused input still opens the popover, titled with the text exactly as typed.
    QCOMPARE(m_view->text(u"hostTestTitle"_s), input);
    const auto parsed = AddressNormalizer::parse(input);
    // Must come before std::get, which throws if the variant holds another type. Taking the
    // expected message from the parser keeps this test independent of its wording.
    QVERIFY(std::holds_alternative<AddressNormalizer::Failure>(parsed));
    QCOMPARE(m_view->text(u"hostTestError"_s),
             std::get<AddressNormalizer::Failure>(parsed).errorDescription());
    QQuickItem *error = m_view->item(u"hostTestError"_s);
    QVERIFY(error->isVisible());
    QCOMPARE(error->property("color").value<QColor>(), QColor(u"#ff3d6e"_s));
    QVERIFY(!m_view->item(u"hostTestConnects"_s)->isVisible());
}

void TestShellActions::blankHostStartsNoTest() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QSignalSpy opened(popover(), SIGNAL(opened()));
    QSignalSpy reloads(&m_view->model(), &AppModel::reloadStarted);
    submitHost(u"   "_s);
    // Return and the button are separate ways to submit, and a field of spaces must start nothing
    // through either.
    m_view->click(m_view->item(u"testHostSubmit"_s));
    QVERIFY(m_view->waitIdle());
    // A plain comparison, since there is no event to wait for when nothing should happen.
    QCOMPARE(opened.count(), 0);
}

void TestShellActions::markupInKeyNameStaysText() {
    const QString odd = key(u"<b>k"_s);
    writeRules({address(u"odd.example.org"_s, odd)});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QSignalSpy opened(popover(), SIGNAL(opened()));

    submitHost(u"odd.example.org"_s);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    // Only the start is compared, because the key is new in each run and so is its fingerprint.
    // The tag must appear as typed characters, not turn the text bold.
    QVERIFY(m_view->text(u"hostTestKey"_s).startsWith(u"<b>k  (SHA256:"_s));
    QMetaObject::invokeMethod(popover(), "close");

    // Setting the candidate on the model is what brings up the confirmation dialog.
    m_view->model().setTrashCandidate(m_view->model().findKeyWithID(odd));
    QTRY_VERIFY(m_view->item(u"trashTitle"_s));
    QCOMPARE(m_view->text(u"trashTitle"_s), u"Move “<b>k” to the Trash?"_s);
    m_view->screenshot(u"trashDialog"_s);
}

// An empty selection means none, one starting with a slash is used as the ID itself, and any other
// is a key name inside the home's ssh directory.
void TestShellActions::copyPublicKeyCommand_data() {
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no selection") << QString() << false;
    QTest::newRow("an unknown id") << u"/nowhere/key"_s << false;
    QTest::newRow("a key without public line") << u"legacy"_s << false;
    QTest::newRow("a key with its .pub") << u"work"_s << true;
}

void TestShellActions::copyPublicKeyCommand() {
    QFETCH(QString, selection);
    QFETCH(bool, enabled);
    key(u"work"_s);
    // A PEM key without its .pub file carries no public-key line (an Ed25519 key has no PEM form).
    const QString legacy = key(u"legacy"_s, {u"-m"_s, u"PEM"_s}, u"ecdsa"_s);
    QVERIFY(QFile::remove(legacy + u".pub"_s));

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // Both keys must be listed, so that the legacy row is disabled for its missing public line and
    // not because the key is unknown.
    QCOMPARE(m_view->model().keys().size(), 2);
    // A known text makes it visible whether the shortcut touched the clipboard.
    QGuiApplication::clipboard()->setText(u"before"_s);

    const QString id = selection.startsWith(u'/') ? selection : m_home->sshPath(selection);
    m_view->model().setSelectedKeyID(selection.isEmpty() ? std::nullopt : std::optional(id));
    // The state is checked on the command object and again on the window's action, which has to
    // follow it.
    QCOMPARE(m_view->shell().commands()->canCopyPublicKey(), enabled);
    QObject *action = m_view->window()->findChild<QObject *>(u"copyPublicKeyAction"_s);
    QVERIFY(action);
    QCOMPARE(action->property("enabled").toBool(), enabled);

    // Pressed in the disabled rows too, where the clipboard must keep "before".
    m_view->key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Both sides are trimmed, so the line break at the end of the .pub file makes no difference.
    const QString expected =
        enabled ? QString::fromUtf8(TestHome::read(id + u".pub"_s)).trimmed() : u"before"_s;
    QTRY_COMPARE(QGuiApplication::clipboard()->text().trimmed(), expected);
}

void TestShellActions::focusCommands() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickItem *field = m_view->item(u"testHostField"_s);
    QVERIFY(!field->hasActiveFocus());

    m_view->key(Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(field->hasActiveFocus());
    // A focus request is used once: the model records it, the view acts on it and clears it. One
    // left standing would not register as a change when the same request came again.
    QVERIFY(!m_view->model().focusRequest());

    // Asked again while it has focus: the request is still taken back.
    m_view->key(Qt::Key_L, Qt::ControlModifier);
    QVERIFY(field->hasActiveFocus());
    QVERIFY(!m_view->model().focusRequest());

    // Find Address waits for the address pane; the request is recorded and taken back.
    QSignalSpy requests(&m_view->model(), &AppModel::focusRequestChanged);
    m_view->key(Qt::Key_F, Qt::ControlModifier);
    // One change records the request and one clears it. Both must happen while the key press is
    // handled, as nothing waits here.
    QCOMPARE(requests.count(), 2);
    QVERIFY(!m_view->model().focusRequest());
}

void TestShellActions::undoAddAddressRestoresRules() {
    const QString work = key(u"work"_s);
    writeRules({address(u"one.example.org"_s, work)});
    const QByteArray before = TestHome::read(m_home->environment().managedConfigURL);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"RULES ACTIVE"_s);

    // Added without a key: "Add Address" (with one it is "Assign Address").
    m_view->model().addAddresses(u"two.example.org"_s, std::optional<QString>());
    QVERIFY(m_view->waitIdle());
    // Without this check the undo below could pass simply because the address was never written.
    QVERIFY(TestHome::read(m_home->environment().managedConfigURL) != before);
    QCOMPARE(m_view->shell().commands()->undoTitle(), u"Undo Add Address"_s);
    QObject *undo = m_view->window()->findChild<QObject *>(u"undoAction"_s);
    QCOMPARE(undo->property("text").toString(), u"Undo Add Address"_s);

    m_view->key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(m_view->waitIdle());
    // Compares the decoded rules, not the bytes, so undo has to restore the content but not the
    // exact formatting of the file.
    QCOMPARE(
        ManagedFileCodec::decode(QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL)),
                                 m_home->environment()),
        ManagedFileCodec::decode(QString::fromUtf8(before), m_home->environment()));
    QCOMPARE(m_view->shell().commands()->redoTitle(), u"Redo Add Address"_s);
}

void TestShellActions::trashConfirmation() {
    const QString work = key(u"work"_s);
    writeRules({address(u"a.example.org"_s, work), address(u"b.example.org"_s, work)});
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // init pointed XDG_DATA_HOME at the data folder, and the desktop Trash keeps the moved files
    // under Trash/files there.
    const QString trash = m_home->root() + u"/data/Trash/files"_s;

    // Cancel moves nothing.
    m_view->model().setTrashCandidate(m_view->model().findKeyWithID(work));
    QTRY_VERIFY(m_view->item(u"trashMessage"_s));
    // The count comes from the two rules above that use this key.
    QCOMPARE(
        m_view->text(u"trashMessage"_s),
        u"2 addresses will become unassigned. The files go to the Trash, where you can still recover them."_s);
    m_view->click(m_view->item(u"trashCancel"_s));
    QTRY_VERIFY(!m_view->model().trashCandidate());
    // The dialog's items exist only while it is shown, so a null lookup means it has closed.
    QTRY_VERIFY(!m_view->item(u"trashMessage"_s));
    QVERIFY(QFile::exists(work));
    QVERIFY(QFile::exists(work + u".pub"_s));

    // Confirming moves both files and unassigns both addresses.
    m_view->model().setTrashCandidate(m_view->model().findKeyWithID(work));
    QTRY_VERIFY(m_view->item(u"trashConfirm"_s));
    m_view->click(m_view->item(u"trashConfirm"_s));
    // The move runs after the click returns. Once the private key is gone, waiting for idle lets
    // the rest finish before the .pub file, the Trash and the rules are checked.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(work), 20000);
    QVERIFY(m_view->waitIdle());
    QVERIFY(!QFile::exists(work + u".pub"_s));
    QVERIFY(QFile::exists(trash + u"/work"_s));
    QVERIFY(QFile::exists(trash + u"/work.pub"_s));
    QVERIFY(!m_view->model().trashCandidate());
    const ManagedConfig rules = ManagedFileCodec::decode(
        QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL)), m_home->environment());
    // Both addresses must survive the loss of their key: only the assignment is removed, not the
    // rule.
    QCOMPARE(rules.addresses.size(), 2);
    for (const Address &a : rules.addresses)
        QVERIFY(!a.keyID);
}

// The class is declared in a .cpp file, so the moc output has to be included below it; without
// that its meta-object code would be missing at link time.
KEYLOFT_VIEW_TEST_MAIN(TestShellActions)
#include "TestShellActions.moc"
