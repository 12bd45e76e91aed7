/*
 * Drives the app's sheets and settings window with keys, clicks and model calls, then checks the
 * outcome in the model, in the files on disk and in what ssh resolves from them. A test first
 * prepares the home, calls loadWindow to write the starting files and build the harness, and then
 * opens a sheet through the model. The app finishes its work asynchronously, so tests poll or wait
 * for idle before they read results. The home and the view are shared by the helpers and replaced
 * between tests, while the recorded log lines live in globals behind a mutex. cleanup adds its own
 * checks on text format and warnings, then drops the view before the home it runs on.
 */
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>

#include <sys/stat.h>

#include "AppModel.h"
#include "HostPattern.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "Preferences.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// A passphrase nothing should ever show, store or pass on.
const QString secret = u"Zebra-Quartz-7731-Vellum"_s;

// Guards logLines, because Qt may call a message handler from whichever thread logs.
QMutex logLock;
QStringList logLines;
QtMessageHandler chained = nullptr;

// Stores the message and then passes it on, so the handler installed earlier still sees it. The
// inner block ends the lock before the chained handler runs, which keeps foreign code from running
// under the mutex.
void recordEveryLine(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    {
        QMutexLocker locker(&logLock);
        logLines << message;
    }
    if (chained)
        chained(type, context, message);
}

// Returns the permission bits, or -1 if stat fails, a value no real mode can equal. The mask 07777
// drops the file type: a regular file with st_mode 0100600 gives 0600. stat follows symbolic
// links, so a link reports its target's mode.
int fileMode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// The first sheets in the real window on the real model over a temporary home: keys made by
// ssh-keygen, rules checked with ssh -G.
class TestSheetsView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these three by name: initTestCase runs once before the tests, init and cleanup
    // run around every test function and, for a data-driven test, around every row.
    void initTestCase();
    void init();
    void cleanup();

    void createWithPassphraseByReturn();
    void createWithRulesOffOpensEnable();
    void escapeRightAfterCreateStillAssigns();
    void nameTakenMeanwhileKeepsInput();
    void failureAfterCancelIsABanner();
    // The _data suffix ties this slot to lineBreakHints: Qt Test runs it first to fill the table
    // and does not count it as a test.
    void lineBreakHints_data();
    void lineBreakHints();
    void refusedInputReachesNothing();
    void enableNotNowChangesNothing();
    void aliasReturnMoves();
    void aliasCreateReachesSsh();
    void editReachesSsh();
    void settingsDefaultsReachNextSheet();
    void settingsWindowKeepsItsWidth();
    void settingsAgentFlag();
    void settingsAgentFlagRestoredOnFailure();
    void settingsTurnOff();

private:
    void loadWindow(bool rulesOn, const QList<Address> &addresses = {});
    QQuickItem *waitFor(const QString &objectName);
    void focusAndType(const QString &objectName, const QString &text);
    void setSecret(const QString &objectName, const QString &text);
    QString sshG(const QString &host);
    QString makeKey(const QString &name);
    void wrapTool(const QString &name, const QByteArray &beforeExec);
    QStringList secretHolders(const QList<QObject *> &roots) const;
    QList<QQuickItem *> settingsItems() const;
    QQuickItem *settingsItem(const QString &objectName) const;

    // Declared before m_view on purpose: members are destroyed in reverse order, so the view goes
    // first and the home it was built on outlives it.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

// The handler stays in place for the whole run. Keeping the earlier one in chained lets
// recordEveryLine forward to it instead of cutting it off.
void TestSheetsView::initTestCase() {
    chained = qInstallMessageHandler(recordEveryLine);
}

// Gives the test a fresh home and drops what takeWarnings returns, since cleanup fails a test on
// that list and leftovers from before should not count. The log lines are emptied for the same
// reason; the lock holds until the function returns.
void TestSheetsView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
    QMutexLocker locker(&logLock);
    logLines.clear();
}

// Runs after passing and failing tests alike, so m_view may be null if the window was never built.
// The order matters: inspect and photograph the live window, let work finish, destroy the view,
// read the warnings, and remove the home last.
void TestSheetsView::cleanup() {
    if (m_view) {
        // Qt's own placeholder texts (our fixed strings) and the shell's items aside.
        QStringList rich;
        // The harness returns names of the items it found; those two exclusions are matched by
        // prefix and by exact name, and whatever is left over fails the test.
        for (const QString &found : m_view->richTextItems())
            if (!found.startsWith(u"QQuickPlaceholderText"_s) && found != u"label"_s)
                rich << found;
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
        m_view->screenshot(QString::fromLatin1(QTest::currentTestFunction()));
        // Lets work that is still running finish while the view and the home both exist.
        m_view->waitIdle();
        if (QQuickWindow *settings = m_view->shell().settingsWindow())
            settings->hide();
    }
    // Destroyed before the warnings are taken, so that messages logged during teardown count
    // against the test too.
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// Prepares the starting files and opens the window on them. The two parameters give different
// homes: loadWindow(false) writes neither file, loadWindow(false, {web.lan}) writes a rules file
// that the user's config does not include, and loadWindow(true) writes both.
void TestSheetsView::loadWindow(bool rulesOn, const QList<Address> &addresses) {
    const SSHEnvironment env = m_home->environment();
    if (!addresses.isEmpty() || rulesOn) {
        ManagedConfig config;
        config.addresses = addresses;
        // The agent switch tests start from this file and expect the switch to be off.
        config.keychainDefaults = false;
        m_home->write(env.managedConfigURL, ManagedFileCodec::encode(config, env).toUtf8());
    }
    // The Include line stands above the first Host line, because ssh would apply an Include inside
    // a Host block to that host alone. The "Host other" block stands for the user's own content,
    // which settingsTurnOff expects to find unchanged at the end.
    if (rulesOn)
        m_home->write(env.userConfigURL,
                      (IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) +
                       u"\n\nHost other\n    User x\n"_s)
                          .toUtf8());
    // Built after the files are written, so the first load already sees them.
    m_view = std::make_unique<ViewHarness>(*m_home);
    // Shortens the wait before a new key's addresses are assigned, to keep the tests quick. A test
    // that needs a longer one sets it again after this call.
    m_view->model().newKeyAddressDelay = std::chrono::milliseconds(20);
    // A failed QVERIFY in a helper marks the test as failed but returns from the helper alone; the
    // calling test goes on to its next line.
    QVERIFY(m_view->waitLoaded());
}

QQuickItem *TestSheetsView::waitFor(const QString &objectName) {
    return m_view->waitForVisible(objectName);
}

// Replaces a field's content the way a user would: focus, select everything, type over it.
// selectAll is invoked by name because it belongs to the text controls and not to QQuickItem.
// Without the selection the new text would be mixed with a prefilled value.
void TestSheetsView::focusAndType(const QString &objectName, const QString &text) {
    QQuickItem *field = waitFor(objectName);
    QVERIFY2(field, qPrintable(objectName));
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    m_view->type(text);
}

// Fills a secret field by keystrokes as well, so the passphrase takes the same input path as in
// real use and would show up in anything that records it.
void TestSheetsView::setSecret(const QString &objectName, const QString &text) {
    QQuickItem *field = waitFor(objectName);
    QVERIFY2(field, qPrintable(objectName));
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    m_view->type(text);
}

// Asks ssh for the settings it would use for a host, without connecting. The "--" ends the
// options, so a host beginning with a dash is not read as one. ssh prints keywords in lower case,
// which is why callers look for "identityfile" and "hostname". It runs the home's own ssh, the one
// wrapTool can replace.
QString TestSheetsView::sshG(const QString &host) {
    return runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host}).output;
}

// Creates a real ed25519 key pair and returns the private key's path, or an empty string if
// ssh-keygen fails. The tests use that path as the key's ID in addresses and prompts. Call it
// before loadWindow, so the key is there when the window loads.
QString TestSheetsView::makeKey(const QString &name) {
    const QString path = m_home->sshPath(name);
    // The .ssh folder may not exist yet when this runs ahead of loadWindow, and ssh-keygen needs
    // it to write the file.
    QDir().mkpath(m_home->sshDir());
    const ToolRun run = runProgram(m_home->tool(u"ssh-keygen"_s), {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s,
                                                                   u""_s, u"-C"_s, name, u"-f"_s, path});
    return run.exitCode == 0 ? path : QString();
}

// Puts a script in front of a wrapped tool; it runs `beforeExec` and then the tool.
void TestSheetsView::wrapTool(const QString &name, const QByteArray &beforeExec) {
    const QString path = m_home->tool(name);
    // QFile::rename refuses to overwrite, so wrapping the same tool twice in one home fails here
    // instead of making a script that runs itself.
    QVERIFY(QFile::rename(path, path + u".real"_s));
    // For a tool at P the script runs beforeExec and then "exec P.real" with the arguments
    // unchanged, so the caller still gets the tool's own exit code. If beforeExec exits, the tool
    // is not reached; settingsAgentFlagRestoredOnFailure uses that to fake a failure. Mode 0755
    // makes the script executable.
    m_home->write(path, "#!/bin/sh\n" + beforeExec + "\nexec " + QFile::encodeName(path) + ".real \"$@\"\n",
                  0755);
}

// Every object under the roots whose readable text holds the secret, except open secret fields.
QStringList TestSheetsView::secretHolders(const QList<QObject *> &roots) const {
    // Breadth-first search that reports hits as "Class.property". It names where the secret was
    // found and leaves the secret itself out of the failure message.
    QStringList found;
    QList<QObject *> queue = roots;
    // An item can be reached both as a QObject child and as a visual child, so visited objects are
    // remembered. Without this the walk would do the work twice and could report duplicates.
    QSet<QObject *> seen;
    while (!queue.isEmpty()) {
        QObject *object = queue.takeFirst();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        // Both trees are followed, because an item's visual parent need not be its QObject parent;
        // either tree alone would miss some items.
        queue << object->children();
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems())
                queue << child;
        const QMetaObject *meta = object->metaObject();
        // In Qt Quick, echoMode 2 is Password. A field switched to normal echo no longer counts as
        // secret, and its text is then reported.
        const bool secretField =
            meta->indexOfProperty("echoMode") >= 0 && object->property("echoMode").toInt() == 2;
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const int type = property.metaType().id();
            // Reads just the property types that can carry text, directly or nested; numbers,
            // colours and object pointers are skipped.
            if (type != QMetaType::QString && type != QMetaType::QStringList && type != QMetaType::QVariant &&
                type != QMetaType::QVariantList && type != QMetaType::QVariantMap)
                continue;
            // Excuses this one property. Others on the same field, such as the text it displays,
            // are still searched.
            if (secretField && QByteArray(property.name()) == "text")
                continue;
            // Strings are searched as they are. Lists and maps become JSON text first, so a secret
            // nested inside them is found as well.
            const QVariant value = property.read(object);
            const QString text = value.typeId() == QMetaType::QString
                                     ? value.toString()
                                     : QString::fromUtf8(QJsonDocument::fromVariant(value).toJson());
            // The second test covers a variant that JSON cannot represent but that converts to a
            // string, such as a byte array: its JSON text is empty and would hide a match.
            if (text.contains(secret) || value.toString().contains(secret))
                found << QString::fromLatin1(meta->className()) + u"."_s +
                             QString::fromLatin1(property.name());
        }
    }
    return found;
}

// Collects the visual tree of the settings window, which is a window of its own, from its content
// item down. Hidden items are included, so callers check visibility themselves. The window must
// exist.
QList<QQuickItem *> TestSheetsView::settingsItems() const {
    QList<QQuickItem *> found;
    QQuickWindow *window = m_view->shell().settingsWindow();
    QList<QQuickItem *> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        found << next;
        queue << next->childItems();
    }
    return found;
}

// Returns the first match from the top of the tree, or null. The tree is walked afresh on every
// call, so items that appear later, such as those of an opened dialog, can be found by asking
// again.
QQuickItem *TestSheetsView::settingsItem(const QString &objectName) const {
    for (QQuickItem *item : settingsItems())
        if (item->objectName() == objectName)
            return item;
    return nullptr;
}

void TestSheetsView::createWithPassphraseByReturn() {
    loadWindow(true);
    // Both wrappers append their arguments, one to a line, and their whole environment to one log.
    // It lies beside the home folder, where it is read back at the end as root()/tool-log.
    wrapTool(u"ssh-keygen"_s, "{ printf '%s\\n' \"$@\"; env; } >> \"$HOME/../tool-log\"");
    wrapTool(u"ssh-add"_s, "{ printf '%s\\n' \"$@\"; env; } >> \"$HOME/../tool-log\"");
    QList<QSignalSpy *> spies;
    const QMetaObject *meta = m_view->model().metaObject();
    // Starting at methodOffset skips the methods inherited from base classes, so a spy is set on
    // every signal the model's class adds. They are created before the sheet opens, to catch the
    // first emission.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            spies << new QSignalSpy(&m_view->model(), meta->method(i));

    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    focusAndType(u"newKeyName"_s, u"work"_s);
    setSecret(u"newKeyPassphrase"_s, secret);
    // With the confirm field still empty there is no mismatch to complain about, yet Create has to
    // stay disabled until both fields agree.
    QCOMPARE(m_view->item(u"mismatchHint"_s)->isVisible(), false);
    QVERIFY(!m_view->item(u"createKeyButton"_s)->isEnabled());
    setSecret(u"newKeyConfirm"_s, secret);
    QCOMPARE(m_view->text(u"strengthLabel"_s), u"Very strong"_s);
    focusAndType(u"newKeyAddresses"_s, u"build.lan"_s);
    QVERIFY(m_view->item(u"createKeyButton"_s)->isEnabled());
    m_view->screenshot(u"newKeySheetFilled"_s);

    // Checked while the sheet is still filled in: at this moment the secret may be in the text of
    // the password fields and nowhere else in the window or model.
    QStringList holders = secretHolders({m_view->window(), &m_view->model()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(u", "_s)));

    // The focus is in the addresses field at this point, so this also shows that Return submits
    // from there.
    m_view->key(Qt::Key_Return);
    const QString key = m_home->sshPath(u"work"_s);
    // The model closes the sheet when the key has been made. The limit is generous because a real
    // ssh-keygen runs.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->model().showNewKey(), 60000);
    QVERIFY(m_view->waitIdle());
    QCOMPARE(fileMode(key), 0600);
    QCOMPARE(fileMode(key + u".pub"_s), 0644);
    // Uses the system's ssh-keygen and not the home's, because the wrapped one would write this -P
    // argument into the tool log and fail the last check. With -y it has to decrypt the private
    // key, so exit code 0 shows that the passphrase fits.
    QCOMPARE(runProgram(u"/usr/bin/ssh-keygen"_s, {u"-y"_s, u"-P"_s, secret, u"-f"_s, key}).exitCode, 0);
    QVERIFY(runProgram(u"/usr/bin/ssh-keygen"_s, {u"-y"_s, u"-P"_s, u""_s, u"-f"_s, key}).exitCode != 0);

    // After the short wait the address is the new key's, and ssh offers it.
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL)).contains(u"build.lan"_s),
        30000);
    QVERIFY(m_view->waitIdle());
    const QString rules = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QVERIFY(rules.contains(u"IdentityFile"_s) && rules.contains(u"work"_s));
    // ssh may print the path as it stands in the rules or in full, so either form is accepted.
    QVERIFY2(sshG(u"build.lan"_s).contains(u"identityfile ~/.ssh/work"_s) ||
                 sshG(u"build.lan"_s).contains(u"identityfile "_s + key),
             qPrintable(sshG(u"build.lan"_s)));

    // The secret went nowhere: no property, signal, log line, setting, argument or environment.
    holders = secretHolders({m_view->window(), &m_view->model()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(u", "_s)));
    // The spies were created with new and have no parent, so they are deleted here after their
    // recorded arguments are searched.
    for (QSignalSpy *spy : spies) {
        for (const QList<QVariant> &arguments : *spy)
            for (const QVariant &argument : arguments)
                QVERIFY(!argument.toString().contains(secret));
        delete spy;
    }
    {
        QMutexLocker locker(&logLock);
        QVERIFY(!logLines.join(u'\n').contains(secret));
    }
    QVERIFY(!TestHome::read(m_home->root() + u"/settings.ini"_s).contains(secret.toUtf8()));
    const QByteArray toolLog = TestHome::read(m_home->root() + u"/tool-log"_s);
    // Shows that the wrappers really logged something; otherwise the next check would also pass on
    // a missing log.
    QVERIFY(toolLog.contains("-f"));
    QVERIFY(!toolLog.contains(secret.toUtf8()));
}

// With the rules off the key is created at once, but giving it an address needs the Include line,
// so the app asks to enable it first. The test follows that from the preview in the sheet to what
// ssh resolves.
void TestSheetsView::createWithRulesOffOpensEnable() {
    loadWindow(false);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    // No name is entered, so the key takes the prefilled id_ed25519 that is checked below.
    focusAndType(u"newKeyAddresses"_s, u"build.lan"_s);
    m_view->click(m_view->item(u"createKeyButton"_s));
    // The item may not exist until the sheet is loaded, so null is tested before visibility.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->item(u"enableButton"_s) && m_view->item(u"enableButton"_s)->isVisible(),
                             60000);
    QVERIFY(QFileInfo::exists(m_home->sshPath(u"id_ed25519"_s)));
    m_view->screenshot(u"enableSheet"_s);

    // A rules path as the installer writes it, the marker first.
    QCOMPARE(m_view->text(u"enableLines"_s),
             u"+ "_s + IncludeInstaller::marker() + u"\n+ Include ~/.ssh/keyloft-managed.conf"_s);
    QCOMPARE(m_view->text(u"enableCreates"_s), u"~/.ssh/keyloft-managed.conf"_s);

    m_view->key(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->model().pendingEnable(), 10000);
    QVERIFY(m_view->waitIdle());
    const QString config = QString::fromUtf8(TestHome::read(m_home->environment().userConfigURL));
    QVERIFY2(config.startsWith(IncludeInstaller::marker() + u"\nInclude ~/.ssh/keyloft-managed.conf\n"_s),
             qPrintable(config));
    QTRY_VERIFY(sshG(u"build.lan"_s).contains(u"id_ed25519"_s));
    // With IdentitiesOnly ssh offers just the configured keys, not whatever else the agent holds.
    QVERIFY(sshG(u"build.lan"_s).contains(u"identitiesonly yes"_s));
}

void TestSheetsView::escapeRightAfterCreateStillAssigns() {
    loadWindow(true);
    // Much longer than the 20 ms from loadWindow, so the sheet is closed well before the address
    // is due to be assigned. Set after loadWindow, which would overwrite it.
    m_view->model().newKeyAddressDelay = std::chrono::milliseconds(450);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    focusAndType(u"newKeyAddresses"_s, u"build.lan"_s);
    // The two keys follow each other without a wait: Return starts the work and Escape closes the
    // sheet while it is still under way. Closing the sheet must not cancel the job.
    m_view->key(Qt::Key_Return);
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().showNewKey());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_home->sshPath(u"id_ed25519.pub"_s)), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(sshG(u"build.lan"_s).contains(u"identitiesonly yes"_s), 30000);
    QVERIFY(sshG(u"build.lan"_s).contains(u"id_ed25519"_s));
}

void TestSheetsView::nameTakenMeanwhileKeepsInput() {
    loadWindow(true);
    // The smallest window: the error box lies below the fold until the sheet brings it up.
    m_view->window()->resize(906, 560);
    // The resize takes effect later, so wait until the content has the new height; the scroll
    // check at the end depends on it.
    QTRY_COMPARE(m_view->window()->contentItem()->height(), 560.0);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    focusAndType(u"newKeyAddresses"_s, u"build.lan"_s);
    // Someone takes the name while ssh-keygen runs.
    wrapTool(u"ssh-keygen"_s, "printf 'someone else\\n' > \"$HOME/.ssh/id_ed25519\"");
    m_view->click(m_view->item(u"createKeyButton"_s));
    // The wrapper writes the rival file just before the real ssh-keygen starts, so the clash
    // arises after the user has pressed Create and the sheet has to report it while staying open.
    QVERIFY(waitFor(u"newKeyError"_s));
    QCOMPARE(m_view->text(u"newKeyError"_s),
             u"A file named “id_ed25519” already exists. Nothing was overwritten."_s);
    QVERIFY(m_view->model().showNewKey());
    QCOMPARE(m_view->text(u"newKeyAddresses"_s), u"build.lan"_s);
    // The rival's file must keep its exact bytes, and no public key may be left beside it.
    QCOMPARE(TestHome::read(m_home->sshPath(u"id_ed25519"_s)), QByteArray("someone else\n"));
    QVERIFY(!QFileInfo::exists(m_home->sshPath(u"id_ed25519.pub"_s)));
    QCOMPARE(m_view->text(u"createKeyButton"_s), u"Create Key"_s);
    QQuickItem *scroll = m_view->item(u"newKeyScroll"_s);
    QQuickItem *box = m_view->item(u"newKeyErrorBox"_s);
    // The scroll area and the error box have different parents, so both are mapped to scene
    // coordinates before they are compared.
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // Polled because scrolling may take a moment. The whole box must lie inside the visible area,
    // not just its top edge.
    QTRY_VERIFY2(sceneRect(scroll).contains(sceneRect(box)),
                 qPrintable(u"%1 %2"_s.arg(sceneRect(scroll).bottom()).arg(sceneRect(box).bottom())));
    m_view->screenshot(u"newKeyError"_s);
}

// Same kind of clash as in nameTakenMeanwhileKeepsInput, but on the public key file and with the
// sheet already closed. The error has no sheet left to appear in, so it must arrive as a banner.
void TestSheetsView::failureAfterCancelIsABanner() {
    loadWindow(true);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    wrapTool(u"ssh-keygen"_s, "printf 'someone else\\n' > \"$HOME/.ssh/id_ed25519.pub\"");
    m_view->key(Qt::Key_Return);
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().showNewKey());
    // There may be no banner yet, so its presence is tested before isError is read.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->model().banner() && m_view->model().banner()->isError, 60000);
    QCOMPARE(m_view->model().banner()->message,
             u"A file named “id_ed25519” already exists. Nothing was overwritten."_s);
}

// A row names the field to fill, the item that shows the hint and the exact hint text, so one test
// body serves both fields.
void TestSheetsView::lineBreakHints_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("hintItem");
    QTest::addColumn<QString>("hint");
    QTest::newRow("passphrase") << u"newKeyPassphrase"_s << u"passphraseHint"_s
                                << u"A passphrase can't contain line breaks."_s;
    QTest::newRow("comment") << u"newKeyComment"_s << u"commentHint"_s
                             << u"The comment can't contain line breaks or other control characters."_s;
}

void TestSheetsView::lineBreakHints() {
    QFETCH(QString, field);
    QFETCH(QString, hintItem);
    QFETCH(QString, hint);
    loadWindow(false);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    QQuickItem *input = m_view->item(field);
    // As pasted: a line break inside the text.
    input->setProperty("text", u"abc\ndef"_s);
    // Both passphrase fields get the same text, so a mismatch cannot be what disables the button.
    if (field == u"newKeyPassphrase"_s)
        m_view->item(u"newKeyConfirm"_s)->setProperty("text", u"abc\ndef"_s);
    // Setting the property from code does not emit textEdited, which Qt Quick keeps for user
    // edits, so the signal is emitted by hand.
    if (field == u"newKeyComment"_s)
        QMetaObject::invokeMethod(input, "textEdited");
    QTRY_COMPARE(m_view->text(hintItem), hint);
    QVERIFY(m_view->item(hintItem)->isVisible());
    QVERIFY(!m_view->item(u"createKeyButton"_s)->isEnabled());
    m_view->screenshot(u"lineBreakHint-"_s + field);
    input->forceActiveFocus();
    // The disabled button does not by itself stop the Return key, so that path is tried
    // separately.
    m_view->key(Qt::Key_Return);
    // Nothing is supposed to happen, so there is no state to poll for; the pause gives a wrongly
    // started creation time to show itself.
    QTest::qWait(200);
    QVERIFY(m_view->model().showNewKey());
    QVERIFY(!QFileInfo::exists(m_home->sshPath(u"id_ed25519"_s)));
    // Closing empties the secret fields.
    QQuickItem *passphrase = m_view->item(u"newKeyPassphrase"_s);
    QPointer<QQuickItem> guard(passphrase);
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().showNewKey());
}

void TestSheetsView::refusedInputReachesNothing() {
    loadWindow(true);
    // Kept to compare byte for byte at the end: a refused address must not cause even a harmless
    // rewrite of the rules.
    const QByteArray rulesBefore = TestHome::read(m_home->environment().managedConfigURL);
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    focusAndType(u"newKeyAddresses"_s, u"10.0.0.0/8"_s);
    QTRY_VERIFY(waitFor(u"addressHint"_s));
    QCOMPARE(m_view->text(u"addressHint"_s), u"10.0.0.0/8: SSH patterns don't support CIDR. Try 10.*."_s);
    m_view->key(Qt::Key_Return);
    QTest::qWait(200);
    QVERIFY(m_view->model().showNewKey());
    QVERIFY(!QFileInfo::exists(m_home->sshPath(u"id_ed25519"_s)));
    QCOMPARE(TestHome::read(m_home->environment().managedConfigURL), rulesBefore);
}

void TestSheetsView::enableNotNowChangesNothing() {
    const QString key = makeKey(u"id_a"_s);
    QVERIFY(!key.isEmpty());
    m_home->write(m_home->environment().userConfigURL, "Host other\n    User x\n");
    // This leaves a rules file with one address and no key, but no Include line, so the next edit
    // has to ask before it takes effect.
    loadWindow(false, {Address(QUuid::createUuid(), *HostPattern::create(u"web.lan"))});
    const QByteArray config = TestHome::read(m_home->environment().userConfigURL);
    const QByteArray rules = TestHome::read(m_home->environment().managedConfigURL);
    const int undoSteps = m_view->shell().undoStack()->count();

    // The edit is held back as pendingEnable instead of being applied, and that is what brings up
    // the sheet.
    m_view->model().addAddresses(u"build.lan"_s, std::optional<QString>(key));
    QVERIFY(waitFor(u"enableNotNow"_s));
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().pendingEnable());
    QVERIFY(m_view->waitIdle());
    QCOMPARE(TestHome::read(m_home->environment().userConfigURL), config);
    QCOMPARE(TestHome::read(m_home->environment().managedConfigURL), rules);
    QCOMPARE(m_view->model().addresses().size(), 1);
    // The undo count must not move either, or the user could undo a step that did not take place.
    QCOMPARE(m_view->shell().undoStack()->count(), undoSteps);

    // Not Now by its button too.
    m_view->model().addAddresses(u"build.lan"_s, std::optional<QString>(key));
    QVERIFY(waitFor(u"enableNotNow"_s));
    m_view->click(m_view->item(u"enableNotNow"_s));
    QTRY_VERIFY(!m_view->model().pendingEnable());
    QCOMPARE(TestHome::read(m_home->environment().userConfigURL), config);

    // A newer held-back edit while the sheet is open takes its place; Not Now then clears it.
    m_view->model().addAddresses(u"build.lan"_s, std::optional<QString>(key));
    QVERIFY(waitFor(u"enableNotNow"_s));
    // Remembering the id is the way to tell the two pending edits apart, since pendingEnable is
    // set before and after the replacement.
    const QUuid first = m_view->model().pendingEnable()->id;
    m_view->model().addAddresses(u"db.lan"_s, std::optional<QString>(key));
    QTRY_VERIFY(m_view->model().pendingEnable() && m_view->model().pendingEnable()->id != first);
    QVERIFY(waitFor(u"enableNotNow"_s));
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().pendingEnable());
    // The cleared model state is not enough: the loader must be inactive too, which shows that the
    // sheet is gone after its content was swapped while open.
    QTRY_VERIFY(!m_view->item(u"enableSheetLoader"_s)->property("active").toBool());
    QCOMPARE(TestHome::read(m_home->environment().managedConfigURL), rules);
}

void TestSheetsView::aliasReturnMoves() {
    const QString a = makeKey(u"id_a"_s);
    const QString b = makeKey(u"id_b"_s);
    // github.com starts on id_a while the prompt below targets id_b, which is the conflict the
    // sheet asks about.
    const Address address(QUuid::createUuid(), *HostPattern::create(u"github.com"), a);
    loadWindow(true, {address});
    AliasPrompt prompt;
    prompt.id = QUuid::createUuid();
    prompt.address = address;
    prompt.targetKeyID = b;
    prompt.aliasName = u"github.com-b"_s;
    m_view->model().setAliasPrompt(prompt);
    QVERIFY(waitFor(u"aliasNameField"_s));
    QCOMPARE(m_view->text(u"aliasNameField"_s), u"github.com-b"_s);
    QCOMPARE(m_view->text(u"aliasHeadline"_s), u"github.com already uses id_a."_s);
    QCOMPARE(m_view->text(u"aliasMove"_s), u"Move to id_b"_s);
    QCOMPARE(m_view->text(u"aliasExample"_s), u"Then use it like: git clone git@github.com-b:org/repo.git"_s);
    m_view->screenshot(u"aliasSheet"_s);
    // Return in the field moves; it does not create the alias.
    m_view->item(u"aliasNameField"_s)->forceActiveFocus();
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(!m_view->model().aliasPrompt());
    QVERIFY(m_view->waitIdle());
    // Still one address, now with id_b's path as its key: the entry was moved, not copied.
    QCOMPARE(m_view->model().addresses().size(), 1);
    QCOMPARE(m_view->model().addresses().first().keyID, std::optional<QString>(b));
    QTRY_VERIFY(sshG(u"github.com"_s).contains(u"id_b"_s));
}

void TestSheetsView::aliasCreateReachesSsh() {
    const QString a = makeKey(u"id_a"_s);
    const QString b = makeKey(u"id_b"_s);
    const Address address(QUuid::createUuid(), *HostPattern::create(u"github.com"), a);
    loadWindow(true, {address});
    AliasPrompt prompt;
    prompt.id = QUuid::createUuid();
    prompt.address = address;
    prompt.targetKeyID = b;
    prompt.aliasName = u"github.com-b"_s;
    m_view->model().setAliasPrompt(prompt);
    QVERIFY(waitFor(u"aliasNameField"_s));
    // A space would make two patterns in a Host line, so the name is refused and the button
    // disabled.
    focusAndType(u"aliasNameField"_s, u"a b"_s);
    QVERIFY(!m_view->item(u"aliasCreate"_s)->isEnabled());
    focusAndType(u"aliasNameField"_s, u"GH-Work"_s);
    QVERIFY(m_view->item(u"aliasCreate"_s)->isEnabled());
    m_view->click(m_view->item(u"aliasCreate"_s));
    QTRY_VERIFY(!m_view->model().aliasPrompt());
    QVERIFY(m_view->waitIdle());
    // Typed as "GH-Work" and looked up as "gh-work". The alias must lead to github.com with id_b,
    // while github.com itself stays on id_a.
    QTRY_VERIFY(sshG(u"gh-work"_s).contains(u"hostname github.com"_s));
    QVERIFY(sshG(u"gh-work"_s).contains(u"id_b"_s));
    QVERIFY(sshG(u"github.com"_s).contains(u"id_a"_s));
}

void TestSheetsView::editReachesSsh() {
    const QString a = makeKey(u"id_a"_s);
    const Address address(QUuid::createUuid(), *HostPattern::create(u"build.lan"), a);
    const Address other(QUuid::createUuid(), *HostPattern::create(u"db.lan"), a);
    loadWindow(true, {address, other});
    m_view->model().setEditingAddress(address);
    QVERIFY(waitFor(u"editPattern"_s));
    QVERIFY(!m_view->item(u"editHostName"_s)->isVisible());
    QCOMPARE(m_view->text(u"editKey"_s), QString()); // a combo box: its text is the display text below
    // Differs from the existing db.lan in case alone and still counts as a duplicate.
    focusAndType(u"editPattern"_s, u"DB.lan"_s);
    QCOMPARE(m_view->text(u"editError"_s), u"That address already exists."_s);
    QVERIFY(!m_view->item(u"editSave"_s)->isEnabled());
    // Return is tried as well as the disabled button; the sheet must stay open on an invalid
    // pattern.
    m_view->key(Qt::Key_Return);
    QVERIFY(m_view->model().editingAddress());
    // Typing the address's own pattern back is no duplicate of itself, so saving becomes possible
    // again.
    focusAndType(u"editPattern"_s, u"build.lan"_s);
    m_view->click(m_view->item(u"editAdvanced"_s));
    QVERIFY(waitFor(u"editHostName"_s));
    focusAndType(u"editHostName"_s, u"Real.LAN"_s);
    focusAndType(u"editUser"_s, u"deploy"_s);
    focusAndType(u"editPort"_s, u"2222"_s);
    m_view->screenshot(u"editAddressSheet"_s);
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(!m_view->model().editingAddress());
    QVERIFY(m_view->waitIdle());
    // Compared with what ssh resolves and not with the file's text; the host name typed as
    // "Real.LAN" must come out as real.lan.
    QString resolved = sshG(u"build.lan"_s);
    QVERIFY2(resolved.contains(u"hostname real.lan"_s) && resolved.contains(u"user deploy"_s) &&
                 resolved.contains(u"port 2222"_s),
             qPrintable(resolved));

    // "+0022" is 22: no Port line at all.
    m_view->model().setEditingAddress(m_view->model().addresses().first());
    QVERIFY(waitFor(u"editPort"_s));
    focusAndType(u"editPort"_s, u"+0022"_s);
    m_view->click(m_view->item(u"editSave"_s));
    QTRY_VERIFY(!m_view->model().editingAddress());
    QVERIFY(m_view->waitIdle());
    QVERIFY(!QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL)).contains(u"Port"_s));
    // The line break matters: a plain "port 22" would also match the earlier "port 2222".
    QVERIFY(sshG(u"build.lan"_s).contains(u"port 22\n"_s));
}

void TestSheetsView::settingsDefaultsReachNextSheet() {
    loadWindow(false);
    QQuickWindow *settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QQuickItem *type = settingsItem(u"settingsDefaultType"_s);
    QVERIFY(type);
    QCOMPARE(type->property("currentIndex").toInt(), 0);
    QCOMPARE(settingsItem(u"settingsDefaultComment"_s)->property("placeholderText").toString(),
             KeyOperations::defaultComment());
    // Neither the rules file nor the user's config exists in this home, so there is nothing to
    // reveal, open or turn off.
    QVERIFY(!settingsItem(u"settingsRevealRules"_s)->isEnabled());
    QVERIFY(!settingsItem(u"settingsOpenConfig"_s)->isEnabled());
    QVERIFY(!settingsItem(u"settingsTurnOff"_s)->isEnabled());
    settings->grabWindow().save(qEnvironmentVariable("KEYLOFT_SCREENSHOTS", QDir::tempPath()) +
                                u"/settings.png"_s);

    // Emits the signal that a user's choice of the second entry would; changing currentIndex from
    // code does not emit it.
    QMetaObject::invokeMethod(type, "activated", Q_ARG(int, 1));
    QQuickItem *comment = settingsItem(u"settingsDefaultComment"_s);
    comment->forceActiveFocus();
    // The keys are sent straight to the settings window, since it is separate from the main one.
    for (QChar c : u"me@work"_s)
        QTest::keyClick(settings, c.toLatin1());
    auto *preferences = m_view->shell().findChild<Preferences *>();
    QVERIFY(preferences);
    QCOMPARE(preferences->defaultKeyType(), u"rsa"_s);
    QCOMPARE(preferences->defaultComment(), u"me@work"_s);
    settings->hide();

    // Opened after the preferences have changed: the sheet must start from them, with the name
    // id_rsa and the size row that goes with RSA.
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"createKeyButton"_s));
    QCOMPARE(m_view->text(u"newKeyName"_s), u"id_rsa"_s);
    QCOMPARE(m_view->text(u"newKeyComment"_s), u"me@work"_s);
    QVERIFY(m_view->item(u"sizeRow"_s)->isVisible());
    QVERIFY(TestHome::read(m_home->root() + u"/settings.ini"_s).contains("defaultKeyType=rsa"));
}

void TestSheetsView::settingsWindowKeepsItsWidth() {
    loadWindow(false);
    QQuickWindow *settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    // Equal minimum and maximum widths are what stop the user from resizing the window sideways.
    QCOMPARE(settings->width(), 560);
    QCOMPARE(settings->minimumWidth(), 560);
    QCOMPARE(settings->maximumWidth(), 560);
    QQuickItem *view = settingsItem(u"settingsView"_s);
    QVERIFY(view);
    // The form's height, as far as the screen has room for it.
    const qreal room = settings->screen()->availableVirtualGeometry().height();
    // The smaller of the two heights wins: a form of 700 on a screen with 600 to spare gives 600.
    // One pixel of difference is allowed for rounding to whole pixels.
    QVERIFY(qAbs(settings->height() - std::min(view->implicitHeight(), room)) <= 1);
    QCOMPARE(settings->minimumHeight(), settings->height());

    // No label is cut, and no path runs under the button beside it.
    for (QQuickItem *item : settingsItems()) {
        // Read as a property because most items have no text; they yield an empty string and are
        // passed over. For the listed labels, a width below the implicit width would mean cut
        // text.
        const QString text = item->property("text").toString();
        if (item->inherits("QQuickText") &&
            QStringList{u"Default type"_s, u"Default comment"_s, u"Rules file"_s, u"SSH config"_s,
                        u"Backups"_s}.contains(text))
            QVERIFY2(item->width() >= item->implicitWidth(), qPrintable(text));
    }
    const QList<QPair<QString, QString>> rows{{u"settingsRulesPath"_s, u"settingsRevealRules"_s},
                                              {u"settingsConfigPath"_s, u"settingsOpenConfig"_s},
                                              {u"settingsBackupsPath"_s, u"settingsRevealBackups"_s}};
    for (const auto &[pathName, buttonName] : rows) {
        QQuickItem *path = settingsItem(pathName);
        QQuickItem *button = settingsItem(buttonName);
        QVERIFY(path && button);
        // First the drawn text must fit its own item, with half a pixel of tolerance; then the
        // item's right edge must not pass the button's left edge. Scene coordinates make the two
        // comparable whatever their parents are.
        QVERIFY2(path->property("contentWidth").toReal() <= path->width() + 0.5, qPrintable(pathName));
        QVERIFY2(path->mapToScene(QPointF(path->width(), 0)).x() <= button->mapToScene(QPointF(0, 0)).x(),
                 qPrintable(pathName));
    }
    settings->hide();
}

void TestSheetsView::settingsAgentFlag() {
    // Read-only: the switch moves, nothing is written.
    loadWindow(false);
    QQuickWindow *settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    // The app's dark look: the window, and the picker drawn on the same dark field colour.
    QCOMPARE(settings->color(), QColor(u"#05070d"_s));
    // Reads a pixel near the bottom left corner of the rendered window, so the colour is checked
    // as drawn and not just as set.
    QCOMPARE(settings->grabWindow().pixelColor(2, settings->height() - 2), QColor(u"#05070d"_s));
    QQuickItem *picker = settingsItem(u"settingsDefaultType"_s);
    QVERIFY(picker);
    const QImage shot = settings->grabWindow();
    // A point 8 px inside the left edge at half height, to hit the picker's own background.
    // Lightness runs from 0 to 255, so below 80 is clearly dark.
    const QPointF inPicker = picker->mapToScene(QPointF(8, picker->height() / 2));
    QVERIFY2(shot.pixelColor(inPicker.toPoint()).lightness() < 80,
             qPrintable(shot.pixelColor(inPicker.toPoint()).name()));
    QQuickItem *toggle = settingsItem(u"settingsAgentSwitch"_s);
    QVERIFY(toggle);
    QVERIFY(toggle->property("checked").toBool()); // on while there is no rules file
    // toggle() flips the state but does not emit toggled, which Qt Quick Controls keeps for user
    // action, so the signal is sent separately.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    QVERIFY(m_view->waitIdle());
    QVERIFY(!QFileInfo::exists(m_home->environment().managedConfigURL));
    settings->hide();
    // The view goes before the home is replaced, since it was built on the old one. The second
    // half then starts from a home with the rules on.
    m_view.reset();

    // Active: the rules file gains and loses the defaults block; never UseKeychain here.
    m_home = std::make_unique<TestHome>();
    loadWindow(true);
    settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    toggle = settingsItem(u"settingsAgentSwitch"_s);
    QVERIFY(!toggle->property("checked").toBool());
    QVERIFY(settingsItem(u"settingsTurnOff"_s)->isEnabled());
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      toggle->mapToScene(QPointF(toggle->width() - 20, toggle->height() / 2)).toPoint());
    QVERIFY(m_view->waitIdle());
    QVERIFY(toggle->property("checked").toBool());
    QString rules = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QVERIFY2(rules.contains(u"AddKeysToAgent yes"_s), qPrintable(rules));
    QVERIFY(!rules.contains(u"UseKeychain"_s));
    // ssh prints this setting as "true" or "yes" depending on its version. A host without rules of
    // its own is used, so the value must come from the defaults block.
    QVERIFY(sshG(u"any.host"_s).contains(u"addkeystoagent true"_s) ||
            sshG(u"any.host"_s).contains(u"addkeystoagent yes"_s));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      toggle->mapToScene(QPointF(toggle->width() - 20, toggle->height() / 2)).toPoint());
    QVERIFY(m_view->waitIdle());
    rules = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QVERIFY(!rules.contains(u"AddKeysToAgent"_s));

    // The switch's Toggle action writes the flag as a click does.
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(access && access->actionInterface());
    // Assistive technology uses this path. The toggle action turns the flag on, and the press
    // action below turns it off again.
    access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(toggle->property("checked").toBool());
    rules = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    QVERIFY2(rules.contains(u"AddKeysToAgent yes"_s), qPrintable(rules));
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!toggle->property("checked").toBool());
    QVERIFY(!TestHome::read(m_home->environment().managedConfigURL).contains("AddKeysToAgent"));
    settings->grabWindow().save(qEnvironmentVariable("KEYLOFT_SCREENSHOTS", QDir::tempPath()) +
                                u"/settingsActive.png"_s);
}

void TestSheetsView::settingsAgentFlagRestoredOnFailure() {
    loadWindow(true);
    // ssh now rejects every configuration: the write is rolled back.
    wrapTool(u"ssh"_s, "if [ -e \"$HOME/../ssh-fails\" ]; then echo 'rejected' >&2; exit 255; fi");
    // The wrapper looks for this file on every run, so ssh can be made to fail and to work again
    // without being wrapped anew. It is created after loadWindow, which still had a working ssh.
    m_home->write(m_home->root() + u"/ssh-fails"_s, "");
    const QByteArray before = TestHome::read(m_home->environment().managedConfigURL);
    QQuickWindow *settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QQuickItem *toggle = settingsItem(u"settingsAgentSwitch"_s);
    QVERIFY(!toggle->property("checked").toBool());
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      toggle->mapToScene(QPointF(toggle->width() - 20, toggle->height() / 2)).toPoint());
    // The error banner shows that the write was tried and refused; without this wait the checks
    // below could pass before anything had happened.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->model().banner() && m_view->model().banner()->isError, 30000);
    QVERIFY(m_view->waitIdle());
    // The click has already moved the switch on screen, so it must move back to match the file,
    // whose bytes must equal those from before.
    QTRY_VERIFY(!toggle->property("checked").toBool());
    QCOMPARE(TestHome::read(m_home->environment().managedConfigURL), before);
    QFile::remove(m_home->root() + u"/ssh-fails"_s);
}

void TestSheetsView::settingsTurnOff() {
    loadWindow(true);
    QQuickWindow *settings = m_view->shell().settingsWindow();
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QQuickItem *turnOff = settingsItem(u"settingsTurnOff"_s);
    QVERIFY(turnOff && turnOff->isEnabled());
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      turnOff->mapToScene(QPointF(turnOff->width() / 2, turnOff->height() / 2)).toPoint());
    // The dialog's buttons may not be in the window's item tree until it opens, hence the null
    // check before visibility.
    QTRY_VERIFY(settingsItem(u"settingsTurnOffConfirm"_s) &&
                settingsItem(u"settingsTurnOffConfirm"_s)->isVisible());
    settings->grabWindow().save(qEnvironmentVariable("KEYLOFT_SCREENSHOTS", QDir::tempPath()) +
                                u"/settingsTurnOff.png"_s);
    // Return on the Cancel that has the focus cancels; so does Escape.
    QObject *dialog = settings->findChild<QObject *>(u"settingsTurnOffDialog"_s);
    QVERIFY(dialog);
    // Return goes to the item with focus, so wait for Cancel to have it before pressing the key.
    QTRY_VERIFY(settingsItem(u"settingsTurnOffCancel"_s)->hasActiveFocus());
    QTest::keyClick(settings, Qt::Key_Return);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(m_view->waitIdle());
    QVERIFY(QString::fromUtf8(TestHome::read(m_home->environment().userConfigURL))
                .startsWith(IncludeInstaller::marker()));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      turnOff->mapToScene(QPointF(turnOff->width() / 2, turnOff->height() / 2)).toPoint());
    // visible becomes true when opening starts and opened when it has finished; waiting for both
    // keeps Escape from arriving halfway.
    QTRY_VERIFY(dialog->property("visible").toBool() && dialog->property("opened").toBool());
    QTest::keyClick(settings, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(m_view->waitIdle());
    QVERIFY(QString::fromUtf8(TestHome::read(m_home->environment().userConfigURL))
                .startsWith(IncludeInstaller::marker()));

    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      turnOff->mapToScene(QPointF(turnOff->width() / 2, turnOff->height() / 2)).toPoint());
    QQuickItem *confirm = nullptr;
    // The assignment inside the condition keeps the item found by the last poll, so the click
    // below has a valid target.
    QTRY_VERIFY((confirm = settingsItem(u"settingsTurnOffConfirm"_s)) && confirm->isVisible());
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier,
                      confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
    // Waits for the model to stop reporting the Include as installed before the file is read.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->model().includeState().kind != IncludeState::Kind::installed, 30000);
    QVERIFY(m_view->waitIdle());
    const QString config = QString::fromUtf8(TestHome::read(m_home->environment().userConfigURL));
    QVERIFY2(!config.contains(IncludeInstaller::marker()) && !config.contains(u"Include"_s),
             qPrintable(config));
    // Removing the app's lines must leave the user's own block exactly as loadWindow wrote it.
    QVERIFY(config.contains(u"Host other\n    User x\n"_s));
    QVERIFY(QFileInfo::exists(m_home->environment().managedConfigURL));
    QTRY_VERIFY(!turnOff->isEnabled());
    QCOMPARE(m_view->model().banner()->message,
             u"App-managed rules are off. Your keys and the rules file are untouched."_s);
}

// Supplies the program's main function. The .moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file; without it the class's meta-object code would be missing at
// link time.
KEYLOFT_VIEW_TEST_MAIN(TestSheetsView)
#include "TestSheetsView.moc"
