/*
 * Drives the sheets in a real window over a temporary home folder, with real OpenSSH tools, and
 * checks what is shown, what the model holds and what ends up on disk. A test first writes its
 * keys and config, then calls loadWindow so the app starts on them, opens a sheet through the
 * model, and acts by keys, clicks or accessibility actions. Loading, planning and tool runs finish
 * later, so results are polled and waitIdle comes before files are compared. ssh -G output taken
 * before and after an edit shows whether a host's effective settings survived it. The home and the
 * view are shared by all helpers, made anew for each test and torn down in a fixed order.
 */
#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUndoStack>
#include <QtTest>

#include "AppModel.h"
#include "ConfigStoreTestSupport.h"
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

// A passphrase nothing should ever show, store or pass on.
const QString secret = u"Zebra-Quartz-7731-Vellum"_s;
// Differs from the other passphrase, so that after a change a test can tell which of the two opens
// the key. secretHolders searches for both.
const QString oldSecret = u"Old-Harbour-4410"_s;

// Every file under a folder, by path, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder) {
    // The map sorts by path, so two snapshots compare equal whatever order the folder is walked
    // in. It records file contents alone: modes and empty folders are not part of the comparison.
    QMap<QString, QByteArray> files;
    // Hidden is needed for the walk to enter .ssh, where the config and keys are. Links to folders
    // are not followed, as FollowSymlinks is not set.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The backups folder's lock file is made by every write attempt.
        if (it.fileName() != u".lock"_s)
            files.insert(path, TestHome::read(path));
    }
    return files;
}

// ssh -G's lines without the options a key change touches.
QStringList withoutKeyLines(const QString &output, const QStringList &ignored) {
    QStringList kept;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // The first word of a line is the option name. ssh -G prints these in lower case, so the
        // ignored names must be lower case too.
        if (!ignored.contains(line.section(u' ', 0, 0)))
            kept << line;
    }
    return kept;
}

// Builds the expected file from the original text and the zero-based lines that should go. The
// indexes must be in ascending order.
QString dropLines(const QString &text, const QList<int> &indexes) {
    QStringList lines = text.split(u'\n');
    for (qsizetype i = indexes.size() - 1; i >= 0; --i)
        lines.removeAt(indexes[i]);
    return lines.join(u'\n');
}

} // namespace

// The second sheets in the real window on the real model over a temporary home: keys made by
// ssh-keygen, a private ssh-agent, rules checked with ssh -G.
class TestSheets2View : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void importEscapeChangesNothing();
    void importWithRulesOff();
    void removeMissingKeyLines();
    void removeRefusesChangedFile();
    void removeNothingToRemove();
    void renameFollowsAddresses();
    void changePassphrase();
    void changeToNoPassphrase();
    void escapeWhileChangeRunsLeavesBanner();
    void unlockAddsToAgent();
    void unlockWritesPublicKey();

    void returnOnFocusedCancel_data();
    void returnOnFocusedCancel();
    void longPlanKeepsButtonsInWindow_data();
    void longPlanKeepsButtonsInWindow();
    void sheetsFitSmallestWindow_data();
    void sheetsFitSmallestWindow();
    void progressShowsDuringHeldAdd();
    void accessibleActionsActAsClicks();
    void shortcutsWaitBehindTrashDialog();

private:
    void resizeWindow(int width, int height);
    bool tabTo(const QString &objectName);
    QRectF sceneRect(const QString &objectName) const;
    void loadWindow(bool rulesOn, const QList<Address> &addresses = {});
    QQuickItem *waitFor(const QString &objectName);
    bool waitGone(const QString &objectName);
    void typeInto(const QString &objectName, const QString &text);
    QString sshG(const QString &host);
    QString key(const QString &name, const QString &passphrase = {}, const QStringList &extra = {},
                const QString &type = u"ed25519"_s);
    QString bannerText() const;
    bool waitBanner(const QString &text);
    void wrapTool(const QString &name, const QByteArray &beforeExec);
    QStringList secretHolders() const;
    QString fieldText(const QString &objectName) const;
    // The rows shown under the heading for that file ("" when there is none).
    QString removalRows(const QString &displayPath) const;
    QString identityFileOf(const QString &host);

    // Members are destroyed in reverse order, so declaring the home first keeps it alive until the
    // view built on it is gone.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestSheets2View::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Drops warnings collected before this test, so that cleanup blames the test just for its own.
    ViewHarness::takeWarnings();
}

// The order matters. The window is inspected and captured while it still exists, waitIdle lets
// running work end before the view goes, and the warnings are read after that so those raised
// during teardown count as well. The home goes last, since the view uses its files. The view is
// null when a test stopped before loadWindow.
void TestSheets2View::cleanup() {
    if (m_view) {
        // Plain text is demanded because rich or automatic format would read markup in a key name
        // or config line as formatting.
        const QStringList rich = m_view->richTextItems();
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
        m_view->screenshot(QString::fromLatin1(QTest::currentTestFunction()));
        m_view->waitIdle();
    }
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// Starts the app on whatever the test has written so far. Addresses alone write the managed file
// but no Include line, so the app knows them while ssh does not: that is the state with rules off.
// With rulesOn the Include line is added too. With neither, no config file is touched here.
void TestSheets2View::loadWindow(bool rulesOn, const QList<Address> &addresses) {
    const SSHEnvironment env = m_home->environment();
    if (!addresses.isEmpty() || rulesOn) {
        ManagedConfig config;
        config.addresses = addresses;
        config.keychainDefaults = false;
        m_home->write(env.managedConfigURL, ManagedFileCodec::encode(config, env).toUtf8());
    }
    if (rulesOn) {
        // A config the test wrote earlier is kept below the new lines, and a missing one counts as
        // empty.
        const QByteArray rest =
            QFile::exists(env.userConfigURL) ? TestHome::read(env.userConfigURL) : QByteArray();
        // The Include has to stand at the top: ssh uses the first value it finds for an option,
        // and an Include placed after a Host line would apply to that host alone.
        m_home->write(
            env.userConfigURL,
            (IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) + u"\n\n"_s).toUtf8() +
                rest);
    }
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
}

// Returns null on timeout instead of failing the test, so callers have to check the result. The
// item counts when it exists and is visible.
QQuickItem *TestSheets2View::waitFor(const QString &objectName) {
    QQuickItem *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up again at each poll, because the sheet's items may not exist yet when the
            // wait starts.
            found = m_view->item(objectName);
            return found && found->isVisible();
        },
        // A plan waits for the store, which may still be running the start-up's ssh -G
        // analyses when the machine is busy.
        30000);
    return found && found->isVisible() ? found : nullptr;
}

// Waits until the item no longer exists. One that is merely hidden still counts as present, which
// is why tests check isVisible for parts that stay in an open sheet.
bool TestSheets2View::waitGone(const QString &objectName) {
    return QTest::qWaitFor([&] { return m_view->item(objectName) == nullptr; }, 20000);
}

void TestSheets2View::typeInto(const QString &objectName, const QString &text) {
    QQuickItem *field = waitFor(objectName);
    QVERIFY2(field, qPrintable(objectName));
    field->forceActiveFocus();
    // With everything selected, the typed text replaces what the field held and is not added to
    // it.
    QMetaObject::invokeMethod(field, "selectAll");
    // Typing an empty string would send no key and leave the old text, so the selection is deleted
    // with Backspace.
    if (text.isEmpty())
        m_view->key(Qt::Key_Backspace);
    else
        m_view->type(text);
}

QString TestSheets2View::fieldText(const QString &objectName) const {
    // A missing field reads as empty, so a comparison says something when the expected text is not
    // empty.
    QQuickItem *field = m_view->item(objectName);
    return field ? field->property("text").toString() : QString();
}

QString TestSheets2View::removalRows(const QString &displayPath) const {
    // Headings are numbered from 0 and the first number without an item ends the search. Looking
    // up by file name keeps the tests independent of the order in which the files are listed; the
    // rows are then read under the same number.
    for (int i = 0; m_view->item(u"removeHeading"_s + QString::number(i)); ++i) {
        if (m_view->text(u"removeHeading"_s + QString::number(i)) ==
            u"These lines are removed from "_s + displayPath + u":"_s)
            return m_view->text(u"removeLines"_s + QString::number(i));
    }
    return {};
}

// The identityfile lines ssh -G gives for a host.
QString TestSheets2View::identityFileOf(const QString &host) {
    QStringList lines;
    // The trailing space makes sure the whole option name matches. ssh may list several identity
    // files, and callers that use endsWith look at the last of them.
    for (const QString &line : sshG(host).split(u'\n'))
        if (line.startsWith(u"identityfile "_s))
            lines << line;
    return lines.join(u'\n');
}

QString TestSheets2View::sshG(const QString &host) {
    // With -G ssh prints the settings it would use for the host and exits without connecting. The
    // -- ends the options, so what follows is taken as the host.
    return runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host}).output;
}

QString TestSheets2View::key(const QString &name, const QString &passphrase, const QStringList &extra,
                             const QString &type) {
    // The folder is made first so that the key file has a place to go. The returned path also
    // serves as the key's ID in addresses and model calls.
    QDir().mkpath(m_home->sshDir());
    return makeKey(*m_home, m_home->sshPath(name), type, passphrase, name, extra);
}

QString TestSheets2View::bannerText() const {
    const auto &banner = m_view->model().banner();
    // No banner and a banner with an empty message both read as an empty string.
    return banner ? banner->message : QString();
}

bool TestSheets2View::waitBanner(const QString &text) {
    // The whole message must match. The long limit allows for banners that come after several tool
    // runs.
    return QTest::qWaitFor([&] { return bannerText() == text; }, 30000);
}

// Puts a script in front of a wrapped tool; it runs `beforeExec` and then the tool.
void TestSheets2View::wrapTool(const QString &name, const QByteArray &beforeExec) {
    // The tool moves aside to the same name with .real and the script takes its place, so the app
    // runs it without noticing. A tool can be wrapped once per home: a second rename would fail
    // because the .real file exists.
    const QString path = m_home->tool(name);
    QVERIFY(QFile::rename(path, path + u".real"_s));
    // exec replaces the shell, so the tool gets the same input and its exit status reaches the app
    // directly. The quoted "$@" keeps arguments with spaces in one piece.
    m_home->write(path, "#!/bin/sh\n" + beforeExec + "\nexec " + QFile::encodeName(path) + ".real \"$@\"\n",
                  0755);
}

// Every object of the window and the model whose readable text holds a secret, except the
// open secret fields themselves.
QStringList TestSheets2View::secretHolders() const {
    // Walks the object tree breadth-first and lists each leak as class and property name. The
    // value is not included, so a failure message doesn't print the passphrase.
    QStringList found;
    QList<QObject *> queue{m_view->window()->contentItem(), &m_view->model()};
    // Items are queued on their own as well, because an item's visual parent need not be its
    // QObject parent and walking children alone could miss some.
    for (QQuickItem *item : m_view->items())
        queue << item;
    QSet<QObject *> seen;
    while (!queue.isEmpty()) {
        QObject *object = queue.takeFirst();
        // The same object can be reached both from the item list and through its parent, so it is
        // handled once.
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        queue << object->children();
        const QMetaObject *meta = object->metaObject();
        // An echoMode of 2 is Qt Quick's Password mode. For such a field the text property alone
        // is exempt; its other properties, such as the displayed text, are still searched.
        const bool secretField =
            meta->indexOfProperty("echoMode") >= 0 && object->property("echoMode").toInt() == 2;
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const int type = property.metaType().id();
            // Types that can carry text are read, including lists, maps and QML's var properties.
            // Numbers, colours and other value types are passed over.
            if (type != QMetaType::QString && type != QMetaType::QStringList && type != QMetaType::QVariant &&
                type != QMetaType::QVariantList && type != QMetaType::QVariantMap)
                continue;
            if (secretField && QByteArray(property.name()) == "text")
                continue;
            const QVariant value = property.read(object);
            // Turning lists and maps into JSON makes nested strings searchable as one text. The
            // passphrases consist of letters, digits and hyphens, which JSON leaves unescaped, so
            // contains still finds them.
            const QString text = value.typeId() == QMetaType::QString
                                     ? value.toString()
                                     : QString::fromUtf8(QJsonDocument::fromVariant(value).toJson());
            for (const QString &s : {secret, oldSecret})
                if (text.contains(s) || value.toString().contains(s))
                    found << QString::fromLatin1(meta->className()) + u"."_s +
                                 QString::fromLatin1(property.name());
        }
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Import preview

namespace {
const QByteArray importConfig = "Host web1.internal web2.internal\n"
                                "    IdentityFile ~/.ssh/work\n"
                                "    IdentitiesOnly yes\n"
                                "    User deploy\n"
                                "    Port 2200\n";
}

void TestSheets2View::importEscapeChangesNothing() {
    const QString work = key(u"work"_s);
    const QString other = key(u"other"_s);
    m_home->write(m_home->environment().userConfigURL, importConfig);
    // web1 is managed with a different key from the one in the rule, which is what brings up the
    // note about moving. web2 is not managed yet.
    loadWindow(false, {Address(QUuid::createUuid(), *HostPattern::create(u"web1.internal"), other)});
    // Taken once the window has loaded, so anything written at start-up is already in it and does
    // not count as a change made by the sheet.
    const QMap<QString, QByteArray> before = filesUnder(m_home->homeDir());

    const QList<ExternalRule> rules = m_view->model().externalRules();
    QCOMPARE(rules.size(), 1);
    m_view->model().setImportPreview(rules.constFirst());
    QVERIFY(waitFor(u"importButton"_s));
    QCOMPARE(m_view->text(u"importTitle"_s), u"Import web1.internal web2.internal"_s);
    QCOMPARE(m_view->text(u"importSummary"_s),
             u"The app will manage web1.internal, web2.internal → work. These lines are removed from "
             u"~/.ssh/config; everything else in the block stays as it is."_s);
    // The numbers are the file's own, starting at 1. Of the six spaces after the colon, two belong
    // to the row format and four to the line's indent.
    QCOMPARE(m_view->text(u"importLines"_s),
             u"- 2:      IdentityFile ~/.ssh/work\n- 3:      IdentitiesOnly yes"_s);
    QCOMPARE(m_view->text(u"importMovingNote"_s), u"Already managed, will move: web1.internal"_s);
    m_view->screenshot(u"importPreviewSheet"_s);

    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"importButton"_s));
    // Closing the sheet must also clear the model's request, not just remove the items.
    QVERIFY(!m_view->model().importPreview());
    QVERIFY(m_view->waitIdle());
    QCOMPARE(filesUnder(m_home->homeDir()), before);
}

void TestSheets2View::importWithRulesOff() {
    const QString work = key(u"work"_s);
    const QString other = key(u"other"_s);
    const SSHEnvironment env = m_home->environment();
    m_home->write(env.userConfigURL, importConfig);
    loadWindow(false, {Address(QUuid::createUuid(), *HostPattern::create(u"web1.internal"), other)});
    // Recorded before the import, while ssh still takes the settings from the user's own block.
    const QString before1 = sshG(u"web1.internal"_s);
    const QString before2 = sshG(u"web2.internal"_s);

    m_view->model().setImportPreview(m_view->model().externalRules().constFirst());
    QVERIFY(waitFor(u"importButton"_s));
    // Return is sent without moving the focus first, so it has to reach the Import button as the
    // sheet's default.
    m_view->key(Qt::Key_Return);
    QVERIFY(waitBanner(u"Imported web1.internal web2.internal. The original file was backed up."_s));
    // The rules were off, yet no separate question about turning them on may follow: the import
    // adds the Include line itself, as the start of the config shows below.
    QVERIFY(!m_view->model().pendingEnable() && !m_view->item(u"enableButton"_s));
    QVERIFY(m_view->waitIdle());

    const QString config = QString::fromUtf8(TestHome::read(env.userConfigURL));
    QVERIFY2(config.startsWith(IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) +
                               u"\n"_s),
             qPrintable(config));
    // The block keeps its Host line and the options the app does not manage; just its two key
    // lines are gone.
    QVERIFY2(config.endsWith(u"Host web1.internal web2.internal\n    User deploy\n    Port 2200\n"_s),
             qPrintable(config));
    QVERIFY(!entries(env.backupsDir).isEmpty());
    const QString rules = QString::fromUtf8(TestHome::read(env.managedConfigURL));
    for (const QString &host : {u"web1.internal"_s, u"web2.internal"_s})
        QVERIFY2(rules.contains(u"Host "_s + host), qPrintable(rules));
    // Two and not three: the existing web1 address was given the new key, not joined by a second
    // one. web2 is the one added.
    QCOMPARE(m_view->model().addresses().size(), 2);
    for (const Address &address : m_view->model().addresses())
        QCOMPARE(address.keyID, std::optional(work));

    // These options may change when the app's rules take over, so they are left out of the
    // comparison. All other settings must be identical.
    const QStringList touched{u"identityfile"_s, u"identitiesonly"_s, u"addkeystoagent"_s};
    for (const auto &[host, before] :
         {std::pair(u"web1.internal"_s, before1), std::pair(u"web2.internal"_s, before2)}) {
        const QString after = sshG(host);
        QCOMPARE(withoutKeyLines(after, touched), withoutKeyLines(before, touched));
        // The key lines have left the user's block, so the work key can reach ssh just through the
        // managed file. User and Port still come from the block.
        QVERIFY2(identityFileOf(host).endsWith(u"/.ssh/work"_s), qPrintable(after));
        QVERIFY(after.contains(u"user deploy"_s) && after.contains(u"port 2200"_s));
    }
}

// ---------------------------------------------------------------------------------------------
// Missing-key removal

namespace {
const QString removalConfig = u"Include ~/.ssh/extra.conf\n"
                              "\n"
                              "Host gone1\n"
                              "    IdentityFile ~/.ssh/gone\n"
                              "    IdentitiesOnly yes\n"
                              "\n"
                              "Host keep\n"
                              "    User a\n"_s;
const QString removalExtra = u"Host gone2\n"
                             "    User b\n"
                             "    IdentityFile ~/.ssh/gone\n"_s;
} // namespace

void TestSheets2View::removeMissingKeyLines() {
    const SSHEnvironment env = m_home->environment();
    const QString extraPath = m_home->sshPath(u"extra.conf"_s);
    m_home->write(env.userConfigURL, removalConfig.toUtf8());
    m_home->write(extraPath, removalExtra.toUtf8());
    loadWindow(false);
    QMap<QString, QString> before;
    for (const QString &host : {u"gone1"_s, u"gone2"_s, u"keep"_s})
        before.insert(host, sshG(host));

    m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
    // Rows with number 1 belong to the second file, so waiting for them means the plan for both
    // files is on screen.
    QVERIFY(waitFor(u"removeLines1"_s));
    QCOMPARE(m_view->text(u"removeTitle"_s), u"Remove gone from your SSH config"_s);
    QVERIFY(
        m_view->text(u"removeDescription"_s).startsWith(u"~/.ssh/gone doesn't exist, so ssh skips it."_s));
    QCOMPARE(removalRows(u"~/.ssh/config"_s),
             u"- 2:  \n- 3:  Host gone1\n- 4:      IdentityFile ~/.ssh/gone\n- 5:      IdentitiesOnly yes"_s);
    QCOMPARE(removalRows(u"~/.ssh/extra.conf"_s), u"- 3:      IdentityFile ~/.ssh/gone"_s);
    // In the order ssh reads the files: the included one first.
    QCOMPARE(m_view->text(u"removeHeading0"_s), u"These lines are removed from ~/.ssh/extra.conf:"_s);
    m_view->screenshot(u"removeMissingKeySheet"_s);

    // Off: the emptied block's Host and IdentitiesOnly lines stay.
    m_view->click(m_view->item(u"removeEmptyBlocks"_s));
    // The box causes a new plan to be worked out in the background, so the rows are polled and not
    // read right after the click.
    QVERIFY(QTest::qWaitFor(
        [&] { return removalRows(u"~/.ssh/config"_s) == u"- 4:      IdentityFile ~/.ssh/gone"_s; }, 10000));
    m_view->click(m_view->item(u"removeEmptyBlocks"_s));
    QVERIFY(QTest::qWaitFor(
        [&] { return removalRows(u"~/.ssh/config"_s).startsWith(u"- 2:  \n- 3:  Host gone1"_s); }, 10000));
    QVERIFY(m_view->item(u"removeButton"_s)->isEnabled());
    // Two loads in flight: whichever finishes last, the plan shown is the newest one's.
    m_view->click(m_view->item(u"removeEmptyBlocks"_s));
    m_view->click(m_view->item(u"removeEmptyBlocks"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(m_view->item(u"removeEmptyBlocks"_s)->property("checked").toBool());
    QVERIFY(removalRows(u"~/.ssh/config"_s).startsWith(u"- 2:  \n- 3:  Host gone1"_s));

    // The clicked box has the focus and would take Return itself: Return on the focused Remove.
    QVERIFY(tabTo(u"removeButton"_s));
    m_view->key(Qt::Key_Return);
    QVERIFY(waitBanner(u"Removed gone from your SSH config. A backup was saved first."_s));
    QVERIFY(waitGone(u"removeButton"_s));
    QVERIFY(m_view->waitIdle());

    QCOMPARE(QString::fromUtf8(TestHome::read(env.userConfigURL)), dropLines(removalConfig, {1, 2, 3, 4}));
    QCOMPARE(QString::fromUtf8(TestHome::read(extraPath)), dropLines(removalExtra, {2}));
    // One backup per file (the folder's lock file aside).
    QStringList backups = entries(env.backupsDir);
    backups.removeAll(u".lock"_s);
    // Both files were edited, so exactly two backups are expected.
    QCOMPARE(backups.size(), 2);
    const QStringList touched{u"identityfile"_s, u"identitiesonly"_s};
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString after = sshG(it.key());
        // ssh -G lists identity files even when they don't exist, so the missing path would still
        // appear here if any mention of it remained.
        QVERIFY2(!after.contains(u"/.ssh/gone"_s), qPrintable(after));
        QCOMPARE(withoutKeyLines(after, touched), withoutKeyLines(it.value(), touched));
    }
    // Only the emptied block's IdentitiesOnly went.
    QCOMPARE(withoutKeyLines(sshG(u"keep"_s), {u"identityfile"_s}),
             withoutKeyLines(before[u"keep"_s], {u"identityfile"_s}));
}

void TestSheets2View::removeRefusesChangedFile() {
    const SSHEnvironment env = m_home->environment();
    m_home->write(env.userConfigURL, removalConfig.toUtf8());
    m_home->write(m_home->sshPath(u"extra.conf"_s), removalExtra.toUtf8());
    loadWindow(false);
    m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
    QVERIFY(waitFor(u"removeLines1"_s));

    // Edited while the sheet shows the plan: the listed line no longer reads the same.
    QString edited = removalConfig;
    // One more space means the same to ssh but makes the text different. The removal compares the
    // listed line as text, so this is enough for a refusal.
    edited.replace(u"    IdentityFile ~/.ssh/gone"_s, u"    IdentityFile  ~/.ssh/gone"_s);
    m_home->write(env.userConfigURL, edited.toUtf8());
    // Taken after the outside edit, so the later comparison expects that edit to survive and
    // nothing to be added.
    const QMap<QString, QByteArray> files = filesUnder(m_home->homeDir());

    m_view->click(m_view->item(u"removeButton"_s));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_view->text(u"removeError"_s) == u"The file changed on disk. Refresh and try again."_s;
        },
        20000));
    QVERIFY(waitFor(u"removeError"_s));
    // After the refusal the sheet shows a new plan built from the file as it now is, with both
    // spaces, and the button is usable for another try.
    QVERIFY(QTest::qWaitFor(
        [&] { return removalRows(u"~/.ssh/config"_s).contains(u"IdentityFile  ~/.ssh/gone"_s); }, 10000));
    QVERIFY(m_view->item(u"removeButton"_s)->isEnabled());
    // extra.conf was unchanged and could have been edited, yet it stays as it was too: a mismatch
    // in one file stops the removal in all of them, and no backup is left behind.
    QCOMPARE(filesUnder(m_home->homeDir()), files);
    QVERIFY(m_view->item(u"removeButton"_s));
}

void TestSheets2View::removeNothingToRemove() {
    // extra.conf is not written here. ssh skips an Include whose file doesn't exist, so the config
    // is still readable.
    m_home->write(m_home->environment().userConfigURL, removalConfig.toUtf8());
    loadWindow(false);
    const QMap<QString, QByteArray> files = filesUnder(m_home->homeDir());
    m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"never"_s)});
    QVERIFY(waitFor(u"removeNothing"_s));
    QCOMPARE(m_view->text(u"removeNothing"_s),
             u"Nothing to remove — the config no longer mentions this key."_s);
    QVERIFY(!m_view->item(u"removeButton"_s)->isEnabled());
    // With the button disabled Return must do nothing, so the sheet is still open afterwards and
    // Escape is what closes it.
    m_view->key(Qt::Key_Return);
    QVERIFY(m_view->waitIdle());
    QVERIFY(m_view->item(u"removeButton"_s));
    QCOMPARE(filesUnder(m_home->homeDir()), files);
    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"removeButton"_s));
    QVERIFY(!m_view->model().removingMissingKey());
}

// ---------------------------------------------------------------------------------------------
// Rename

void TestSheets2View::renameFollowsAddresses() {
    const QString work = key(u"work"_s);
    // A public key without its private half. It occupies a name all the same, since renaming a key
    // also creates a .pub file.
    m_home->write(m_home->sshPath(u"lone.pub"_s), "ssh-ed25519 AAAA lone\n", 0644);
    // The rules are on so that ssh itself reads them and can confirm the new path at the end.
    loadWindow(true, {Address(QUuid::createUuid(), *HostPattern::create(u"a1.lan"), work),
                      Address(QUuid::createUuid(), *HostPattern::create(u"a2.lan"), work)});
    AppModel &model = m_view->model();
    // The modes are noted so that the renamed files can be checked for the same permissions.
    const int privateMode = modeOf(work);
    const int publicMode = modeOf(work + u".pub"_s);
    // A key's ID is its path, so the rename changes the ID. Selecting the key first shows whether
    // the selection follows.
    model.setSelectedKeyID(work);
    QUndoStack *undo = model.undoStack();
    QVERIFY(undo);
    const int undoBefore = undo->count();

    model.setRenamingKey(model.findKeyWithID(work));
    QVERIFY(waitFor(u"renameField"_s));
    QCOMPARE(m_view->text(u"renameTitle"_s), u"Rename work"_s);
    QCOMPARE(m_view->text(u"renameNote"_s), u"2 address rules will be updated to the new name."_s);
    // The unchanged name brings no error message, but there is nothing to do either, so the button
    // is off.
    QVERIFY(!m_view->item(u"renameButton"_s)->isEnabled());

    typeInto(u"renameField"_s, u"lone"_s);
    QCOMPARE(m_view->text(u"renameMessage"_s), u"That name is taken."_s);
    QVERIFY(!m_view->item(u"renameButton"_s)->isEnabled());
    // Return on a refused name must have no effect. The check that the work file still exists
    // comes after the second refused name.
    m_view->key(Qt::Key_Return);
    typeInto(u"renameField"_s, u"a b"_s);
    QVERIFY(m_view->text(u"renameMessage"_s).startsWith(u"Use letters, numbers"_s));
    QVERIFY(QFile::exists(work));

    typeInto(u"renameField"_s, u"main"_s);
    QVERIFY(!m_view->item(u"renameMessage"_s)->isVisible());
    m_view->screenshot(u"renameKeySheet"_s);
    m_view->key(Qt::Key_Return);
    // The second Return imitates a double press. It must not start another rename, which the undo
    // count of exactly one more confirms.
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"renameField"_s));
    QVERIFY(m_view->waitIdle());

    const QString main = m_home->sshPath(u"main"_s);
    QVERIFY(!QFile::exists(work) && !QFile::exists(work + u".pub"_s));
    QCOMPARE(modeOf(main), privateMode);
    QCOMPARE(modeOf(main + u".pub"_s), publicMode);
    QCOMPARE(model.selectedKeyID(), std::optional(main));
    QCOMPARE(undo->count(), undoBefore + 1);
    QCOMPARE(undo->undoText(), u"Rename Key"_s);
    QVERIFY(!model.banner() || !model.banner()->isError);
    const QString rules = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    // The managed file must name the new path and no longer the old one, or ssh would look for a
    // key that is gone.
    QVERIFY2(rules.contains(u"/main"_s) && !rules.contains(u"/work"_s), qPrintable(rules));
    for (const QString &host : {u"a1.lan"_s, u"a2.lan"_s})
        QVERIFY2(identityFileOf(host).endsWith(u"/.ssh/main"_s), qPrintable(identityFileOf(host)));
}

// ---------------------------------------------------------------------------------------------
// Passphrases

void TestSheets2View::changePassphrase() {
    const QString locked = key(u"locked"_s, oldSecret);
    loadWindow(false);
    // Kept to show that a failed attempt leaves the key file identical, byte for byte.
    const QByteArray keyBytes = TestHome::read(locked);
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    QCOMPARE(m_view->text(u"changeTitle"_s), u"Change Passphrase for locked"_s);
    QVERIFY(waitFor(u"changeKeychainNote"_s));
    // The toggle's item exists but is hidden, and the note takes its place.
    QVERIFY(!m_view->item(u"changeKeychain"_s)->isVisible());

    typeInto(u"changeCurrent"_s, u"wrong-one"_s);
    typeInto(u"changeNew"_s, secret);
    // One extra character makes the confirmation differ, which shows the note and disables the
    // button, so the Return that follows starts nothing.
    typeInto(u"changeConfirm"_s, secret + u"x"_s);
    QCOMPARE(m_view->text(u"changeMismatch"_s), u"The passphrases don't match."_s);
    QVERIFY(!m_view->item(u"changeButton"_s)->isEnabled());
    m_view->key(Qt::Key_Return);
    typeInto(u"changeConfirm"_s, secret);
    QVERIFY(!m_view->item(u"changeMismatch"_s)->isVisible());
    QVERIFY(m_view->item(u"changeButton"_s)->isEnabled());
    // Checked while the fields hold the passphrases, the moment when a copy in another property or
    // in the model would be easiest to find.
    QVERIFY2(secretHolders().isEmpty(), qPrintable(secretHolders().join(u", "_s)));

    m_view->key(Qt::Key_Return);
    QVERIFY(
        QTest::qWaitFor([&] { return m_view->text(u"changeError"_s) == u"Incorrect passphrase."_s; }, 30000));
    QCOMPARE(TestHome::read(locked), keyBytes);
    // After a wrong current passphrase the new one stays in both fields, so the user has to
    // correct just the one that was wrong.
    QCOMPARE(fieldText(u"changeNew"_s), secret);
    QCOMPARE(fieldText(u"changeConfirm"_s), secret);
    m_view->screenshot(u"changePassphraseSheet"_s);

    typeInto(u"changeCurrent"_s, oldSecret);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"changeNew"_s));
    QVERIFY(waitBanner(u"Passphrase changed for locked."_s));
    // ssh-keygen's view of the file is what counts: the new passphrase must open the key and the
    // old one must not.
    QVERIFY(opensWith(*m_home, locked, secret));
    QVERIFY(!opensWith(*m_home, locked, oldSecret));
    // Searched again with the sheet closed, when the banner and the model are the places where a
    // copy could remain.
    QVERIFY2(secretHolders().isEmpty(), qPrintable(secretHolders().join(u", "_s)));
}

void TestSheets2View::changeToNoPassphrase() {
    const QString locked = key(u"locked"_s, oldSecret);
    const QString open = key(u"open"_s);
    loadWindow(false);
    // A key known to be unencrypted is not asked for its current passphrase.
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(open));
    QVERIFY(waitFor(u"changeNew"_s));
    QVERIFY(!m_view->item(u"changeCurrent"_s)->isVisible());
    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"changeNew"_s));

    // Line breaks in a new passphrase: the engine's message, Change dead.
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    QQuickItem *newField = m_view->item(u"changeNew"_s);
    // The text is set directly because a line break can't be typed: Return would act on the sheet
    // instead. The checks need no wait, since QML bindings update as soon as the property changes.
    newField->setProperty("text", u"two\nlines"_s);
    QVERIFY(m_view->item(u"changeHint"_s)->isVisible());
    QVERIFY(!m_view->item(u"changeButton"_s)->isEnabled());
    newField->setProperty("text", QString());
    QVERIFY(!m_view->item(u"changeHint"_s)->isVisible());

    // All empty but the current one: the passphrase goes.
    QVERIFY(m_view->item(u"changeButton"_s)->isEnabled());
    // Both new fields are empty and so agree with each other, which is a valid request to remove
    // the passphrase.
    typeInto(u"changeCurrent"_s, oldSecret);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitBanner(u"Passphrase removed from locked."_s));
    QVERIFY(waitGone(u"changeNew"_s));
    // An empty passphrase that opens the key proves it is now stored unencrypted.
    QVERIFY(opensWith(*m_home, locked, QString()));
}

void TestSheets2View::escapeWhileChangeRunsLeavesBanner() {
    const QString locked = key(u"locked"_s, oldSecret);
    loadWindow(false);
    // Wrapped after the window has loaded, so start-up is not slowed. The one-second delay in each
    // run keeps the change going long enough to close and reopen the sheet.
    wrapTool(u"ssh-keygen"_s, "sleep 1");
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    typeInto(u"changeCurrent"_s, u"wrong-one"_s);
    typeInto(u"changeNew"_s, secret);
    typeInto(u"changeConfirm"_s, secret);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitFor(u"changeProgress"_s));
    QVERIFY(!m_view->item(u"changeButton"_s)->isEnabled());

    // A second change of the same key while this one runs is refused.
    m_view->key(Qt::Key_Escape);
    // Closing the sheet doesn't stop the change that is running. The model remembers that this key
    // is busy, so the reopened sheet is turned away.
    QVERIFY(waitGone(u"changeNew"_s));
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    typeInto(u"changeCurrent"_s, oldSecret);
    m_view->key(Qt::Key_Return);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_view->text(u"changeError"_s) ==
                   u"“locked” is still being changed. Try again when that has finished."_s;
        },
        20000));
    // The refused request keeps what was typed, so it can be sent again later without retyping.
    QCOMPARE(fieldText(u"changeCurrent"_s), oldSecret);
    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"changeNew"_s));

    // The first change ends with no sheet open to show its error, so the error has to arrive in
    // the banner.
    QVERIFY(QTest::qWaitFor([&] { return m_view->model().banner() && m_view->model().banner()->isError; },
                            30000));
    QCOMPARE(bannerText(), u"Incorrect passphrase."_s);
    // The first change failed and the second was refused, so the original passphrase must still
    // open the key.
    QVERIFY(opensWith(*m_home, locked, oldSecret));
}

void TestSheets2View::unlockAddsToAgent() {
    Agent agent(*m_home);
    // The agent has to be up before the window loads, and as a local it lives until the test ends.
    QVERIFY(agent.isRunning());
    const QString locked = key(u"locked"_s, secret);
    loadWindow(false);
    m_view->model().performKeyAction(locked, u"addToAgent"_s);
    QVERIFY(waitFor(u"unlockPassphrase"_s));
    QCOMPARE(m_view->text(u"unlockTitle"_s), u"Add locked to the Agent"_s);
    QVERIFY(!m_view->item(u"unlockButton"_s)->isEnabled());
    m_view->key(Qt::Key_Return);
    // Return in an empty field must not start the tool, so no progress appears.
    QVERIFY(!m_view->item(u"unlockProgress"_s)->isVisible());

    typeInto(u"unlockPassphrase"_s, u"wrong-one"_s);
    m_view->key(Qt::Key_Return);
    QVERIFY(
        QTest::qWaitFor([&] { return m_view->text(u"unlockError"_s) == u"Incorrect passphrase."_s; }, 30000));
    // The wrong entry stays in the field, where it can be corrected.
    QCOMPARE(fieldText(u"unlockPassphrase"_s), u"wrong-one"_s);
    m_view->screenshot(u"unlockSheet"_s);

    typeInto(u"unlockPassphrase"_s, secret);
    QVERIFY2(secretHolders().isEmpty(), qPrintable(secretHolders().join(u", "_s)));
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"unlockPassphrase"_s));
    QVERIFY(waitBanner(u"locked is in the agent."_s));
    // The agent is asked directly, not through the app. ssh-add -l lists SHA256 fingerprints,
    // which can be matched with the key's own.
    const ProcessResult listed = runTool(*m_home, u"ssh-add"_s, {u"-l"_s, u"-E"_s, u"sha256"_s});
    QVERIFY(QString::fromUtf8(listed.stdoutData).contains(fingerprintOf(*m_home, locked)));
    QVERIFY2(secretHolders().isEmpty(), qPrintable(secretHolders().join(u", "_s)));
}

void TestSheets2View::unlockWritesPublicKey() {
    // In the PEM format the whole key is encrypted, so its public half can't be read without the
    // passphrase. OpenSSH's own format stores the public half in clear and would not need the
    // sheet.
    const QString pem = key(u"pem"_s, secret, {u"-m"_s, u"PEM"_s}, u"ecdsa"_s);
    QVERIFY(!pem.isEmpty());
    // With the .pub file gone there is no other source for the public key.
    QVERIFY(QFile::remove(pem + u".pub"_s));
    loadWindow(false);
    m_view->model().performKeyAction(pem, u"regeneratePublicKey"_s);
    QVERIFY(waitFor(u"unlockPassphrase"_s));
    QCOMPARE(m_view->text(u"unlockTitle"_s), u"Write pem.pub"_s);
    typeInto(u"unlockPassphrase"_s, secret);
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"unlockPassphrase"_s));
    QVERIFY(waitBanner(u"Wrote pem.pub"_s));
    // ssh-keygen -y derives the public key from the private one and gives the value to compare
    // with.
    const ProcessResult derived = runTool(*m_home, u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, secret, u"-f"_s, pem});
    const QStringList expected = QString::fromUtf8(derived.stdoutData).trimmed().split(u' ');
    const QStringList written = QString::fromUtf8(TestHome::read(pem + u".pub"_s)).trimmed().split(u' ');
    // The first two words are the key type and the encoded key. The comment after them may differ,
    // so it is left out.
    QCOMPARE(written.mid(0, 2), expected.mid(0, 2));
}

// ---------------------------------------------------------------------------------------------
// Keys, size and progress of every sheet

void TestSheets2View::resizeWindow(int width, int height) {
    m_view->window()->resize(width, height);
    // The window system may apply a resize later, so the test waits until the content has the new
    // size before anything is measured.
    QTRY_COMPARE(m_view->window()->contentItem()->size(), QSizeF(width, height));
}

// Tab until the item has the keyboard focus (at most one round of a long sheet).
bool TestSheets2View::tabTo(const QString &objectName) {
    QQuickItem *target = waitFor(objectName);
    // Stops as soon as the item has the focus. The check after the loop covers the case where the
    // last Tab brings it there, and a missing item gives false.
    for (int i = 0; target && i < 60; ++i) {
        if (target->hasActiveFocus())
            return true;
        m_view->key(Qt::Key_Tab);
    }
    return target && target->hasActiveFocus();
}

QRectF TestSheets2View::sceneRect(const QString &objectName) const {
    QQuickItem *item = m_view->item(objectName);
    // Scene coordinates start at the window's top left corner, so the result can be compared with
    // a rectangle of the window's size. A missing item gives an empty rectangle, which
    // QRectF::contains rejects, so it fails the checks that use it.
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

void TestSheets2View::returnOnFocusedCancel_data() {
    // One test body serves five sheets. The first column chooses the setup and the way to open the
    // sheet, the other two name its buttons.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("new key") << u"newKey"_s << u"newKeyCancel"_s << u"createKeyButton"_s;
    QTest::newRow("remove") << u"remove"_s << u"removeCancel"_s << u"removeButton"_s;
    QTest::newRow("enable") << u"enable"_s << u"enableNotNow"_s << u"enableButton"_s;
    QTest::newRow("import") << u"import"_s << u"importCancel"_s << u"importButton"_s;
    QTest::newRow("unlock") << u"unlock"_s << u"unlockCancel"_s << u"unlockButton"_s;
}

// A focused Cancel takes Return itself: the sheet closes and nothing under the home changes,
// though the sheet's confirm button was enabled all along.
void TestSheets2View::returnOnFocusedCancel() {
    QFETCH(QString, sheet);
    QFETCH(QString, cancel);
    QFETCH(QString, confirm);
    const SSHEnvironment env = m_home->environment();
    // Just the unlock sheet needs an agent. The pointer lives in the whole function so that the
    // agent still runs when its list is read at the end.
    std::unique_ptr<Agent> agent;
    if (sheet == u"newKey"_s) {
        loadWindow(true);
    } else if (sheet == u"remove"_s) {
        m_home->write(env.userConfigURL, removalConfig.toUtf8());
        m_home->write(m_home->sshPath(u"extra.conf"_s), removalExtra.toUtf8());
        loadWindow(false);
    } else if (sheet == u"enable"_s) {
        key(u"id_a"_s);
        // The config has no Include line, so adding an address later brings up the question about
        // turning the rules on.
        m_home->write(env.userConfigURL, "Host other\n    User x\n");
        loadWindow(false);
    } else if (sheet == u"import"_s) {
        key(u"work"_s);
        m_home->write(env.userConfigURL, importConfig);
        loadWindow(false);
    } else {
        agent = std::make_unique<Agent>(*m_home);
        QVERIFY(agent->isRunning());
        key(u"locked"_s, secret);
        loadWindow(false);
    }
    QVERIFY(m_view->waitIdle());
    // Taken after start-up has settled and before the sheet opens, so preparing a plan or filling
    // in fields must not leave files behind either.
    const auto before = ConfigStoreTestSupport::captureTree(m_home->root());

    if (sheet == u"newKey"_s) {
        m_view->model().setShowNewKey(true);
        // Name, addresses and passphrase are filled in where a sheet needs them to enable its
        // confirm button.
        typeInto(u"newKeyName"_s, u"work"_s);
        typeInto(u"newKeyAddresses"_s, u"web.lan"_s);
    } else if (sheet == u"remove"_s) {
        m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
        QVERIFY(waitFor(u"removeLines1"_s));
    } else if (sheet == u"enable"_s) {
        m_view->model().addAddresses(u"build.lan"_s, std::optional<QString>(m_home->sshPath(u"id_a"_s)));
    } else if (sheet == u"import"_s) {
        m_view->model().setImportPreview(m_view->model().externalRules().constFirst());
    } else {
        m_view->model().performKeyAction(m_home->sshPath(u"locked"_s), u"addToAgent"_s);
        typeInto(u"unlockPassphrase"_s, secret);
    }
    QVERIFY(waitFor(confirm));
    // The button must be live here: otherwise a Return that reached it by mistake would do nothing
    // and the test would pass without proving anything.
    QTRY_VERIFY(m_view->item(confirm)->isEnabled());

    QVERIFY(tabTo(cancel));
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(cancel));
    QVERIFY(m_view->waitIdle());
    // The differences come back as text, so an empty string means equal and a failure names what
    // changed.
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(before,
                                                         ConfigStoreTestSupport::captureTree(m_home->root())),
             QString());
    QVERIFY(!m_view->model().showNewKey() && !m_view->model().pendingEnable() &&
            !m_view->model().importPreview() && !m_view->model().unlockRequest() &&
            !m_view->model().removingMissingKey());
    if (agent) {
        // The agent lives outside the folder tree that was compared, so it is asked separately
        // whether the key was added.
        const ProcessResult listed = runTool(*m_home, u"ssh-add"_s, {u"-l"_s});
        QVERIFY(!QString::fromUtf8(listed.stdoutData).contains(u"locked"_s));
    }
}

void TestSheets2View::longPlanKeepsButtonsInWindow_data() {
    QTest::addColumn<QSize>("size");
    // The plan has to fit at both the roomy size and the small one, where the space for the
    // scrolling part is tightest.
    QTest::newRow("default") << QSize(1120, 720);
    QTest::newRow("smallest") << QSize(906, 560);
}

// Forty blocks name the missing key: the sheet stays inside the window with its title and
// buttons showing, the plan scrolls between them, and Return still removes all forty.
void TestSheets2View::longPlanKeepsButtonsInWindow() {
    QFETCH(QSize, size);
    const SSHEnvironment env = m_home->environment();
    QString config;
    // arg replaces both %1 marks with the number, giving forty different hosts. Each block has a
    // User line, so it is not emptied and just its IdentityFile line goes.
    for (int i = 0; i < 40; ++i)
        config += u"Host gone%1.lan\n    User u%1\n    IdentityFile ~/.ssh/gone\n\n"_s.arg(i);
    m_home->write(env.userConfigURL, config.toUtf8());
    loadWindow(false);
    resizeWindow(size.width(), size.height());

    m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
    QVERIFY(waitFor(u"removeLines0"_s));
    // Counting all forty matters: a plan cut short to fit the window would also keep the buttons
    // visible.
    QTRY_COMPARE(m_view->text(u"removeLines0"_s).count(u"IdentityFile ~/.ssh/gone"_s), 40);
    QVERIFY(m_view->waitIdle());
    const QRectF window(QPointF(0, 0), QSizeF(size));
    for (const QString &name : {u"removeTitle"_s, u"removeCancel"_s, u"removeButton"_s})
        QTRY_VERIFY2(window.contains(sceneRect(name)), qPrintable(name));
    QQuickItem *scroll = m_view->item(u"sheetBodyScroll"_s);
    QVERIFY(scroll);
    // Content taller than its view proves that the plan really overflows and scrolls, so the
    // checks on the buttons are not met by a short list.
    QTRY_VERIFY(scroll->property("contentHeight").toReal() > scroll->height());
    QVERIFY(window.contains(sceneRect(u"sheetBodyScroll"_s)));
    m_view->screenshot(u"longRemovalPlan-%1x%2"_s.arg(size.width()).arg(size.height()));

    // Scrolled to its end, the plan's last line shows above the buttons' row, not under it.
    scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
    const QRectF lines = sceneRect(u"removeLines0"_s);
    QTRY_VERIFY(lines.bottom() <= sceneRect(u"sheetBodyScroll"_s).bottom());
    // The scrolling part must end where the button row begins or above it, or the last lines would
    // lie behind the buttons.
    QVERIFY(sceneRect(u"sheetBodyScroll"_s).bottom() <= sceneRect(u"removeCancel"_s).top());
    m_view->screenshot(u"longRemovalPlanEnd-%1x%2"_s.arg(size.width()).arg(size.height()));

    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"removeButton"_s));
    QVERIFY(m_view->waitIdle());
    // No IdentityFile was outside the forty blocks, so none may be left, including those scrolled
    // out of view.
    QVERIFY(!QString::fromUtf8(TestHome::read(env.userConfigURL)).contains(u"IdentityFile"_s));
}

void TestSheets2View::sheetsFitSmallestWindow_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QStringList>("shown");
    // The last name in each list must be the confirm button: the test waits for it to know that
    // the sheet is open and, after Escape, that it is closed.
    QTest::newRow("new key") << u"newKey"_s << QStringList{u"newKeyCancel"_s, u"createKeyButton"_s};
    QTest::newRow("enable") << u"enable"_s
                            << QStringList{u"enableTitle"_s, u"enableNotNow"_s, u"enableButton"_s};
    QTest::newRow("import") << u"import"_s
                            << QStringList{u"importTitle"_s, u"importCancel"_s, u"importButton"_s};
    QTest::newRow("edit") << u"edit"_s << QStringList{u"editCancel"_s, u"editSave"_s};
    QTest::newRow("rename") << u"rename"_s
                            << QStringList{u"renameTitle"_s, u"renameCancel"_s, u"renameButton"_s};
    QTest::newRow("passphrase") << u"passphrase"_s
                                << QStringList{u"changeTitle"_s, u"changeCancel"_s, u"changeButton"_s};
    QTest::newRow("unlock") << u"unlock"_s
                            << QStringList{u"unlockTitle"_s, u"unlockCancel"_s, u"unlockButton"_s};
}

// At both window sizes each sheet, with its longest optional parts shown, keeps its title and
// buttons inside the window.
void TestSheets2View::sheetsFitSmallestWindow() {
    QFETCH(QString, sheet);
    QFETCH(QStringList, shown);
    const SSHEnvironment env = m_home->environment();
    const QString locked = key(u"locked"_s, secret);
    key(u"work"_s);
    m_home->write(env.userConfigURL, importConfig);
    // The rules stay off, so adding build.lan opens the enable sheet. The stored address is what
    // the edit sheet opens on.
    loadWindow(false, {Address(QUuid::createUuid(), *HostPattern::create(u"web.lan"))});
    AppModel &model = m_view->model();
    if (sheet == u"newKey"_s)
        model.setShowNewKey(true);
    else if (sheet == u"enable"_s)
        model.addAddresses(u"build.lan"_s, std::optional<QString>(locked));
    else if (sheet == u"import"_s)
        model.setImportPreview(model.externalRules().constFirst());
    else if (sheet == u"edit"_s)
        model.setEditingAddress(model.addresses().constFirst());
    else if (sheet == u"rename"_s)
        model.setRenamingKey(model.findKeyWithID(locked));
    else if (sheet == u"passphrase"_s)
        model.setChangingPassphraseKey(model.findKeyWithID(locked));
    else
        model.performKeyAction(locked, u"addToAgent"_s);
    QVERIFY(waitFor(shown.constLast()));
    // The optional parts open: the explanation, the advanced fields.
    if (sheet == u"enable"_s)
        m_view->click(m_view->item(u"enableHowItWorks"_s));
    if (sheet == u"edit"_s)
        m_view->click(m_view->item(u"editAdvanced"_s));

    // The same open sheet is resized from large to small, so it also has to adapt while showing.
    // The positions are polled because the layout follows the resize.
    for (const QSize size : {QSize(1120, 720), QSize(906, 560)}) {
        resizeWindow(size.width(), size.height());
        const QRectF window(QPointF(0, 0), QSizeF(size));
        for (const QString &name : shown)
            QTRY_VERIFY2(window.contains(sceneRect(name)), qPrintable(name));
        m_view->screenshot(u"sheet-%1-%2x%3"_s.arg(sheet).arg(size.width()).arg(size.height()));
    }
    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(shown.constLast()));
}

// While ssh-add is held the sheet shows a spinner that is drawn, not one flat colour.
void TestSheets2View::progressShowsDuringHeldAdd() {
    Agent agent(*m_home);
    QVERIFY(agent.isRunning());
    const QString locked = key(u"locked"_s, secret);
    // The presence of this file is the signal that lets the held ssh-add continue.
    const QString gate = m_home->root() + u"/go"_s;
    // The script looks for the gate file every 0.1 seconds, at most 600 times, so it gives up
    // holding after about a minute and can't hang if the test fails earlier.
    wrapTool(u"ssh-add"_s,
             "for i in $(seq 600); do [ -e '" + QFile::encodeName(gate) + "' ] && break; sleep 0.1; done");
    loadWindow(false);
    QVERIFY(m_view->waitIdle());
    m_view->model().performKeyAction(locked, u"addToAgent"_s);
    typeInto(u"unlockPassphrase"_s, secret);
    m_view->key(Qt::Key_Return);
    QQuickItem *spinner = waitFor(u"unlockProgress"_s);
    QVERIFY(spinner);
    // A spinner can be visible and still have no size, so it must cover at least 16 by 16.
    QVERIFY(spinner->width() >= 16 && spinner->height() >= 16);
    // Rounds outwards to whole pixels, so no edge of the spinner is cut from the captured area.
    const QRect area = sceneRect(u"unlockProgress"_s).toAlignedRect();
    QSet<QRgb> colours;
    // The grab is repeated because a single frame may come before the spinner is painted. A flat
    // mark on a plain background gives two colours, so more than two shows a drawn shape with
    // shading.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage shot = m_view->grab().copy(area);
            colours.clear();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    colours.insert(shot.pixel(x, y));
            return colours.size() > 2;
        }(),
        10000);
    m_view->screenshot(u"unlockWorking"_s);
    // Creates the gate file and so releases the tool; the add then finishes in the normal way.
    m_home->write(gate, "");
    QVERIFY(waitGone(u"unlockPassphrase"_s));
    QVERIFY(waitBanner(u"locked is in the agent."_s));
}

// The Toggle and Press actions of the check box and the disclosure do what a click does: the
// plan is worked out again, the advanced fields show.
void TestSheets2View::accessibleActionsActAsClicks() {
    const SSHEnvironment env = m_home->environment();
    m_home->write(env.userConfigURL, removalConfig.toUtf8());
    m_home->write(m_home->sshPath(u"extra.conf"_s), removalExtra.toUtf8());
    loadWindow(false, {Address(QUuid::createUuid(), *HostPattern::create(u"web.lan"))});
    m_view->model().setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
    QVERIFY(waitFor(u"removeLines1"_s));
    QVERIFY(removalRows(u"~/.ssh/config"_s).startsWith(u"- 2:  \n- 3:  Host gone1"_s));

    // Qt keeps ownership of the returned interface, so the test doesn't delete it. It is null for
    // an item that offers no accessibility.
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(m_view->item(u"removeEmptyBlocks"_s));
    QVERIFY(box && box->actionInterface());
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The checked state flips at once, while the plan arrives later, so just the rows are polled.
    QVERIFY(!m_view->item(u"removeEmptyBlocks"_s)->property("checked").toBool());
    QTRY_COMPARE(removalRows(u"~/.ssh/config"_s), u"- 4:      IdentityFile ~/.ssh/gone"_s);
    // Press has to switch the box as Toggle does, since assistive tools may offer either one.
    box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(m_view->item(u"removeEmptyBlocks"_s)->property("checked").toBool());
    QTRY_VERIFY(removalRows(u"~/.ssh/config"_s).startsWith(u"- 2:  \n- 3:  Host gone1"_s));
    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"removeButton"_s));

    m_view->model().setEditingAddress(m_view->model().addresses().constFirst());
    QVERIFY(waitFor(u"editPattern"_s));
    QVERIFY(!m_view->item(u"editHostName"_s)->isVisible());
    // Measured while the advanced rows are hidden, to compare with the width once their longer
    // labels are laid out.
    const qreal fieldWidth = m_view->item(u"editPattern"_s)->width();
    QAccessibleInterface *advanced = QAccessible::queryAccessibleInterface(m_view->item(u"editAdvanced"_s));
    QVERIFY(advanced && advanced->actionInterface());
    advanced->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(m_view->item(u"editHostName"_s)->isVisible());
    // The longer labels of the advanced rows leave the fields as wide as they were.
    QTRY_COMPARE(m_view->item(u"editHostName"_s)->width(), fieldWidth);
    QCOMPARE(m_view->item(u"editPattern"_s)->width(), fieldWidth);
    m_view->screenshot(u"editAdvanced"_s);
    // Toggle on the open disclosure closes it again, so both actions work on this control as well.
    advanced->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(!m_view->item(u"editHostName"_s)->isVisible());
}

// With the trash confirmation up, the window's shortcuts wait: Ctrl+L leaves the host field
// alone and Ctrl+N opens no sheet. Once it is gone they act again.
void TestSheets2View::shortcutsWaitBehindTrashDialog() {
    const QString work = key(u"work"_s);
    loadWindow(false);
    QVERIFY(m_view->waitIdle());
    // Covers the whole temporary root, so a key moved to a trash folder below it would show up as
    // a difference.
    const auto before = ConfigStoreTestSupport::captureTree(m_home->root());
    const SSHKey *found = nullptr;
    for (const SSHKey &k : m_view->model().keys())
        if (k.id() == work)
            found = &k;
    QVERIFY(found);
    m_view->model().setTrashCandidate(*found);
    QVERIFY(waitFor(u"trashConfirm"_s));

    m_view->key(Qt::Key_L, Qt::ControlModifier);
    m_view->key(Qt::Key_N, Qt::ControlModifier);
    // Runs the events still waiting, so a shortcut that acts through the event loop would have
    // shown its effect before the checks.
    QTest::qWait(0);
    QVERIFY(!m_view->item(u"testHostField"_s)->hasActiveFocus());
    QVERIFY(!m_view->model().showNewKey());
    // The dialog must still be up, or the silence of the shortcuts would prove nothing.
    QVERIFY(m_view->model().trashCandidate() && m_view->item(u"trashConfirm"_s)->isVisible());

    // Return on the focused Cancel cancels.
    QVERIFY(tabTo(u"trashCancel"_s));
    m_view->key(Qt::Key_Return);
    QVERIFY(waitGone(u"trashConfirm"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(QFile::exists(work));
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(before,
                                                         ConfigStoreTestSupport::captureTree(m_home->root())),
             QString());

    // The same keys now act, which shows that the dialog held them back before and that they do
    // work in this window.
    m_view->key(Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(m_view->item(u"testHostField"_s)->hasActiveFocus());
    m_view->key(Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(m_view->model().showNewKey());
}

// The macro supplies the program's main. The moc include after it is needed because the Q_OBJECT
// class is defined in this .cpp.
KEYLOFT_VIEW_TEST_MAIN(TestSheets2View)
#include "TestSheets2View.moc"
