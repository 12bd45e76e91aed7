/*
 * Runs the real window and model against a home folder made for each test, then checks what is
 * shown, what the model holds and what ssh itself reads from the files. Files that the load should
 * find are written before the ViewHarness is built, and a test waits for the load before it relies
 * on the loaded state. Items are looked up by object name; a banner's parts are named after its id
 * and its button's title. An edit isn't finished when the click returns, so tests wait for the
 * banner to go and the model to be idle before they read files. The cleanup adds checks that hold
 * for all tests: no text in a rich format and no warnings.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QClipboard>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

#include "AppModel.h"
#include "ConfigStore.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "AppCommands.h"
#include "ConfigStore.h"
#include "KeyStore.h"
#include "ManagedFileCodec.h"
#include "RenameJournal.h"
#include "ShellLayout.h"
#include "ShellText.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

// The window frame on the real model: the pill, the status bar, the banners and their repairs,
// the split between the panes, and refreshes when the application comes back.
class TestShellWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void freshHomeReadsReadOnly();
    void damagedRulesFileIsRebuilt();
    void rejectedConfigShowsSshMessage();
    void misplacedIncludeMovesToTop();
    void interruptedRenameRepointsFromItsBanner();
    void copyLinesGivesTheTwoLines();
    void lockedConfigOffersTheLines();
    void messageBannerDismisses();
    void splitWidths_data();
    void splitWidths();
    void activationTwiceReloadsOnce();
    void settingsWindowOpens();
    void loadingUntilTheFirstSnapshot();
    void replacedBannerAnimatesOnce();
    void headerPressBelongsToItsControl();
    void algorithmSummaryFitsTheCard_data();
    void algorithmSummaryFitsTheCard();
    void keyPaletteIsTheThemesAccents();

private:
    QString sshG(const QString &host);

    // Declared before the view because members are destroyed in reverse order: the view is built
    // on this home and has to go first.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

// Runs before each test and also before each row of a data table, so the rows don't see each
// other's files. The warnings collected so far are taken and dropped, which leaves the check in
// cleanup with those of the current test.
void TestShellWindow::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestShellWindow::cleanup() {
    // There is no view when a test stopped or was skipped before building one, or when the locked
    // test handed its work to a child process.
    if (m_view) {
        m_view->screenshot(QString::fromLatin1(QTest::currentTestFunction()));
        // Names and messages can hold characters such as "<b>", which a Text item with rich or
        // automatic format would take for markup instead of showing them.
        const QStringList rich = m_view->richTextItems();
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
    }
    // The view goes before the warnings are collected, so those raised while the window is torn
    // down count too.
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// The identity files ssh -G names for the host, expanded.
QString TestShellWindow::sshG(const QString &host) {
    // The "--" ends ssh's options, so the host is never read as one.
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    QStringList files;
    // "identityfile " is 13 characters with its blank, so mid(13) is the path alone. A path
    // printed as ~/.ssh/work becomes absolute and can be compared with the paths the tests use.
    // The order of ssh's output is kept, and a host without such lines gives an empty string.
    for (const QString &line : run.output.split(u'\n'))
        if (line.startsWith(u"identityfile "_s))
            files << u"identityfile "_s + m_home->environment().expandPath(line.mid(13));
    return files.join(u'\n');
}

void TestShellWindow::freshHomeReadsReadOnly() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // The version is waited for separately from the load, because the pill compared below needs
    // it.
    QTRY_VERIFY(!m_view->model().opensshVersion().isEmpty());

    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"READ ONLY"_s);
    QCOMPARE(m_view->text(u"keyCountText"_s), u"0"_s);
    QCOMPARE(m_view->text(u"statusText"_s), u"Read-only — add an address to turn on rules"_s);
    // The pill shows what ssh -V printed, parsed.
    const ToolRun version = runProgram(m_home->tool(u"ssh"_s), {u"-V"_s});
    // ssh -V writes to the error stream, so both streams are joined before parsing.
    QCOMPARE(m_view->text(u"opensshVersionPillText"_s),
             AppModel::parseOpenSSHVersion(version.output + version.error));
    // The comparison above would also hold if both sides were empty; this makes sure that a
    // version was really recognised.
    QVERIFY(m_view->text(u"opensshVersionPillText"_s).startsWith(u"OpenSSH"_s));
    // No banner on a fresh home.
    for (const QString &id : {u"repair"_s, u"configError"_s, u"locked"_s, u"misplaced"_s, u"missingKeys"_s})
        QVERIFY2(!m_view->item(u"banner-"_s + id), qPrintable(id));
}

void TestShellWindow::damagedRulesFileIsRebuilt() {
    const QByteArray damaged = "# @address id=not-an-id\nHost example.org\n";
    m_home->write(m_home->sshPath(u"keyloft-managed.conf"_s), damaged);
    QString decoderMessage;
    // Decoding the same bytes directly yields the message that the banner has to carry, so the
    // decoder's wording isn't repeated in this test.
    try {
        ManagedFileCodec::decode(QString::fromUtf8(damaged), m_home->environment());
    } catch (const ManagedFileError &error) {
        decoderMessage = error.message();
    }
    // Also fails when the decoder accepts the text, since the message is only set in the catch
    // block.
    QVERIFY(!decoderMessage.isEmpty());

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"CONFIG ERROR"_s);
    QTRY_VERIFY(m_view->item(u"banner-repairText"_s));
    QVERIFY2(m_view->text(u"banner-repairText"_s).contains(u"("_s + decoderMessage + u")"_s),
             qPrintable(m_view->text(u"banner-repairText"_s)));
    m_view->screenshot(u"damagedRulesFile"_s);

    m_view->click(m_view->item(u"banner-repair-Rebuild"_s));
    // The rebuild gets 20 seconds instead of the usual 5 of QTRY_VERIFY. The banner going away
    // shows that the state changed; waitIdle then makes sure no work is pending before the files
    // are read.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->item(u"banner-repair"_s), 20000);
    QVERIFY(m_view->waitIdle());

    // A backup of the damaged file, and a file that decodes.
    const QStringList backups = entries(m_home->environment().backupsDir);
    // Only the end of the name is compared, so whatever the backup puts in front of the file name
    // doesn't matter here.
    QVERIFY2(std::any_of(backups.begin(), backups.end(),
                         [](const QString &name) { return name.endsWith(u"-keyloft-managed.conf"_s); }),
             qPrintable(backups.join(u", "_s)));
    const QString rebuilt = QString::fromUtf8(TestHome::read(m_home->sshPath(u"keyloft-managed.conf"_s)));
    // The result isn't needed: a file that still can't be read makes decode throw, which fails the
    // test.
    ManagedFileCodec::decode(rebuilt, m_home->environment());
}

void TestShellWindow::rejectedConfigShowsSshMessage() {
    m_home->write(m_home->sshPath(u"config"_s), "Host a\n    Frobnicate yes\n");
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, u"a"_s});
    // A precondition for the rest: the ssh in use has to reject the option itself, or there would
    // be no error to show.
    QVERIFY(run.exitCode != 0);

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"CONFIG ERROR"_s);
    QCOMPARE(m_view->text(u"statusText"_s), u"ssh reports an error in your config"_s);
    const QString text = m_view->text(u"banner-configErrorText"_s);
    QVERIFY2(text.startsWith(u"Your SSH config has an error, so changes can't be checked: "_s),
             qPrintable(text));
    // ssh may print the keyword in lower case, so the comparison ignores case.
    QVERIFY2(text.contains(u"Frobnicate"_s, Qt::CaseInsensitive), qPrintable(text));
    // The last part of the object name is the button's title, blanks included, so a new title
    // means a new name here as well.
    QVERIFY(m_view->item(u"banner-configError-Open in Editor"_s));
}

void TestShellWindow::misplacedIncludeMovesToTop() {
    const SSHEnvironment env = m_home->environment();
    const QString key = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, {});
    QVERIFY(!key.isEmpty());
    // The create function returns something that has to be dereferenced; the host is a fixed,
    // valid name, so the result isn't checked first.
    const Address address(QUuid::createUuid(), *HostPattern::create(u"db.example.org"), key);
    m_home->write(env.managedConfigURL, ManagedFileCodec::encode({{address}, false}, env).toUtf8());
    // Line 5, inside the Host block.
    m_home->write(env.userConfigURL, "# mine\n"
                                     "Host other\n"
                                     "    User me\n"
                                     "\n" +
                                         IncludeInstaller::includeLine(env).toUtf8() + "\n");

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"READ ONLY"_s);
    QCOMPARE(m_view->text(u"banner-misplacedText"_s),
             u"The app's Include line is on line 5, inside another rule, so it only applies there."_s);
    // Taken before the click, so the same query with the opposite result at the end shows that
    // moving the line made the difference.
    QVERIFY(!sshG(u"db.example.org"_s).contains(u"identityfile "_s + key));

    m_view->click(m_view->item(u"banner-misplaced-Move to Top"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->item(u"banner-misplaced"_s), 20000);
    QVERIFY(m_view->waitIdle());
    // The pill goes from read only to active without a change to the rules file by the test: the
    // rules were there all along, and only the Include was in the wrong place.
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"RULES ACTIVE"_s);
    QVERIFY2(sshG(u"db.example.org"_s).contains(u"identityfile "_s + key),
             qPrintable(sshG(u"db.example.org"_s)));
}

void TestShellWindow::interruptedRenameRepointsFromItsBanner() {
    const SSHEnvironment env = m_home->environment();
    const QString key = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, {});
    QVERIFY(!key.isEmpty());
    // The rules are written while the key still has its old name, so they point to a path that the
    // rename below empties.
    ConfigStore(env).enable(
        {{Address(QUuid::createUuid(), *HostPattern::create(u"db.example.org"), key)}, true});
    // A rename killed after its files moved: the record is there, the rules name the old file.
    const QList<SSHKey> keys = KeyStore::scan(env, {});
    // The scan has to find exactly the key made above, as constFirst is used for the record and
    // for the rename.
    QCOMPARE(keys.size(), 1);
    const QString renamed = m_home->sshPath(u"git"_s);
    // The record is written before the files move, the order in which an interrupted rename can
    // still be traced. Repointing the addresses is left out on purpose, because that is what the
    // banner's button has to do.
    RenameJournal::write(env, key, renamed, keys.constFirst().publicKeyLine.value_or(QString()));
    KeyOperations(env).rename(keys.constFirst(), u"git"_s);

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QTRY_VERIFY(m_view->item(u"banner-interruptedRename"_s));
    QVERIFY2(m_view->text(u"banner-interruptedRenameText"_s).contains(u"“%1” to “%2”"_s.arg(key, renamed)),
             qPrintable(m_view->text(u"banner-interruptedRenameText"_s)));
    // The rules still name the old file, which no longer exists, so the missing key is reported
    // beside the interrupted rename.
    QVERIFY(m_view->item(u"banner-missingKeys"_s));

    m_view->click(m_view->item(u"banner-interruptedRename-Repoint Addresses"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->item(u"banner-interruptedRename"_s), 20000);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!m_view->item(u"banner-missingKeys"_s));
    // An exact comparison, not a search: the renamed file must be the only identity ssh names, so
    // a leftover line with the old path would fail.
    QCOMPARE(sshG(u"db.example.org"_s), u"identityfile "_s + renamed);
    // The record has to be gone as well, or the next load would find the same rename again.
    QVERIFY(RenameJournal::readAll(env).isEmpty());
}

void TestShellWindow::copyLinesGivesTheTwoLines() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // The locked banner's action, as the menu runs it (the banner's own button: below).
    m_view->shell().commands()->bannerAction(u"Copy Lines"_s);
    const SSHEnvironment env = m_home->environment();
    // The expected text comes from the installer's own functions because the Include line depends
    // on the path of this test's home.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u'\n');
    QTRY_COMPARE(m_view->text(u"banner-messageText"_s),
                 u"Copied. Paste them at the very top of your SSH config."_s);
}

// A config the user may not write: edits wait and the locked banner hands over the two lines to
// paste by hand. Root may write any file, so as root the test runs itself again as nobody.
void TestShellWindow::lockedConfigOffersTheLines() {
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        if (setpriv.isEmpty())
            QSKIP("Root may write any file, and without setpriv no user here can be refused the config.");
        // A runtime folder of the child's own, so Qt finds one with the right owner.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray runtimePath = QFile::encodeName(runtime.path());
        // 65534 is the usual id of nobody, and it has to be the same as the ids given to setpriv
        // below, or the child wouldn't own the folder.
        QVERIFY(::chown(runtimePath.constData(), 65534, 65534) == 0);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        environment.remove(u"KEYLOFT_SCREENSHOTS"_s);
        child.setProcessEnvironment(environment);
        // Errors and normal output arrive in one stream, so the text reported below holds all that
        // the child printed.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child may not be allowed into the current folder, while the temporary folder is open
        // to all users.
        child.setWorkingDirectory(QDir::tempPath());
        // The function name as argument makes the child run this one test. Its user id is no
        // longer 0, so it skips this branch and does the real check instead of starting another
        // child.
        child.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                              QCoreApplication::applicationFilePath(), u"lockedConfigOffersTheLines"_s});
        QVERIFY(child.waitForFinished(180000));
        const QByteArray output = child.readAll();
        // 126 and 127: setpriv couldn't start the test, a build folder nobody may not enter.
        if (child.exitStatus() == QProcess::NormalExit &&
            (child.exitCode() == 126 || child.exitCode() == 127))
            QSKIP(qPrintable(u"Root may write any file, and nobody can't run this test here: "_s +
                             QString::fromLocal8Bit(output.trimmed())));
        // The child's output becomes the failure message, since the comparison that failed
        // happened in the other process.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }

    const SSHEnvironment env = m_home->environment();
    m_home->write(env.userConfigURL, "Host other\n    User me\n");
    // Kept to compare at the end: offering the lines must leave the config itself byte for byte as
    // it was.
    const QByteArray userConfig = TestHome::read(env.userConfigURL);
    // 0400 lets the owner read but not write. It has to come after the file is written and before
    // the window loads, because the state is taken from the file as the load finds it.
    QVERIFY(::chmod(QFile::encodeName(env.userConfigURL).constData(), 0400) == 0);

    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"LOCKED"_s);
    QTRY_VERIFY(m_view->item(u"banner-locked"_s));
    m_view->screenshot(u"lockedBanner"_s);

    m_view->click(m_view->item(u"banner-locked-Copy Lines"_s));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u'\n');
    QTRY_COMPARE(m_view->text(u"banner-messageText"_s),
                 u"Copied. Paste them at the very top of your SSH config."_s);
    QCOMPARE(TestHome::read(env.userConfigURL), userConfig);
}

void TestShellWindow::messageBannerDismisses() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // The markup has to appear as typed, which shows that the banner treats its message as plain
    // text.
    m_view->model().showErrorBanner(u"<b>failed</b> at ~/x"_s);
    QTRY_COMPARE(m_view->text(u"banner-messageText"_s), u"<b>failed</b> at ~/x"_s);
    QQuickItem *message = m_view->item(u"banner-message"_s);
    // The click needs a banner at rest: the item has reached the top of its parent, and the parent
    // has opened to the item's full height. A position worked out during the movement could miss
    // the button.
    QTRY_COMPARE(message->y(), 0.0);
    QTRY_COMPARE(message->parentItem()->height(), message->height());
    m_view->screenshot(u"errorBanner"_s);
    m_view->click(m_view->item(u"banner-message-Dismiss"_s));
    QTRY_VERIFY(!m_view->model().banner());
}

// The figures follow from the bounds checked below: 560 for the keys and 340 to 560 for the
// addresses. At 906 the two minimums leave 6 for the divider. At 1400 the result, 525, is three
// eighths of the window; the same share of 1800 would be 675, above the maximum, so 560 is
// expected. At 1000 it would be 375, yet the ideal of 420 still fits.
void TestShellWindow::splitWidths_data() {
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<double>("addressWidth");
    QTest::newRow("the narrowest window") << 906 << 340.0;
    QTest::newRow("narrow, the ideal still fits") << 1000 << 420.0;
    QTest::newRow("the default") << 1120 << 420.0;
    QTest::newRow("wide") << 1400 << 525.0;
    QTest::newRow("wider than the maximum needs") << 1800 << 560.0;
}

void TestShellWindow::splitWidths() {
    QFETCH(int, windowWidth);
    QFETCH(double, addressWidth);
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    QCOMPARE(window->minimumWidth(), 906);

    // Used after each change of size. The macros return from the lambda only, so a failure is
    // recorded but the steps after the call still run.
    const auto check = [&](double expectedRight) {
        QQuickItem *left = m_view->item(u"keysColumnSlot"_s);
        QQuickItem *right = m_view->item(u"addressPaneSlot"_s);
        QQuickItem *split = m_view->item(u"paneSplit"_s);
        // The layout follows the window with a delay, so the split has to reach the new width
        // before the panes are measured.
        QTRY_COMPARE(split->width(), double(window->width()));
        QTRY_COMPARE(right->width(), expectedRight);
        QVERIFY2(left->width() >= 560, qPrintable(QString::number(left->width())));
        QVERIFY(right->width() >= 340 && right->width() <= 560);
        // Both panes and the divider fit in the window.
        QCOMPARE(left->width() + ShellLayout::handle + right->width(), split->width());
    };

    window->resize(windowWidth, 720);
    check(addressWidth);
    m_view->screenshot(u"split-"_s + QString::number(windowWidth));

    // Drag the divider 60 px to the left: the address pane keeps what it was dragged to.
    QQuickItem *right = m_view->item(u"addressPaneSlot"_s);
    // The divider ends where the address pane begins, so half its width to the left of the pane's
    // edge is its middle, here turned into window coordinates.
    const QPointF handle = right->mapToScene(QPointF(-ShellLayout::handle / 2, right->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, handle.toPoint());
    // Six moves of 10 px instead of one jump, so the drag is recognised and followed on its way to
    // 60 px.
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(window, (handle - QPointF(10 * step, 0)).toPoint());
    QTest::mouseRelease(window, Qt::LeftButton, {}, (handle - QPointF(60, 0)).toPoint());
    // Measured and not calculated as 60 px more, because the bounds may stop the drag. At 906 the
    // keys are already at their minimum and the address pane can't grow.
    const double dragged = right->width();
    check(dragged);
    QVERIFY(dragged <= ShellLayout::addressPaneMaximum(windowWidth));

    // Narrowing and widening again keep the panes inside their bounds.
    window->resize(906, 720);
    check(ShellLayout::addressPaneWidth(906, dragged));
    window->resize(1400, 720);
    // Worked out from the dragged width, not from the narrower one at 906: a small window squeezes
    // the pane for a while but must not replace the width the user chose.
    check(ShellLayout::addressPaneWidth(1400, dragged));
}

void TestShellWindow::activationTwiceReloadsOnce() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // Created after the load has finished, so the first load isn't counted.
    QSignalSpy reloads(&m_view->model(), &AppModel::reloadStarted);
    // The signal is raised twice without returning to the event loop, as if the application came
    // back twice in quick succession. Both have to end up in a single reload.
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged",
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    QTRY_COMPARE(reloads.count(), 1);
    QVERIFY(m_view->waitIdle()); // idle: no refresh is waiting either
    // The wait above is satisfied as soon as the count reaches 1; counting again once idle catches
    // a second reload that starts later.
    QCOMPARE(reloads.count(), 1);
}

void TestShellWindow::settingsWindowOpens() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    // The settings window is there from the start but hidden, and the shortcut only shows it, so
    // the test doesn't need to wait for the load.
    QQuickWindow *settings = m_view->shell().settingsWindow();
    QVERIFY(settings);
    QVERIFY(!settings->isVisible());
    QCOMPARE(settings->title(), u"Keyloft Settings"_s);
    m_view->key(Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(settings->isVisible());
}

// The engine's load starts before the window is built; until its first snapshot is applied the
// window says it is loading, never a state or a count it doesn't know yet.
void TestShellWindow::loadingUntilTheFirstSnapshot() {
    // One key exists from the start, so showing a count of 0 or the empty state during the load
    // would be wrong and not just early.
    QVERIFY(!makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, {}).isEmpty());
    // ssh waits at the gate until the test opens it: the load's ssh -G is held.
    const QString gate = m_home->root() + u"/gate-open"_s;
    const QString entered = m_home->root() + u"/gate-entered"_s;
    const QString gated = m_home->root() + u"/bin/ssh-gated"_s;
    // The script leaves a file to show that it was reached, then looks for the gate every 0.02
    // seconds. After that, exec replaces it with the real ssh and the same arguments, so output
    // and exit code are ssh's own. Mode 0755 makes it executable.
    m_home->write(gated,
                  "#!/bin/sh\n: > '" + QFile::encodeName(entered) + "'\nwhile [ ! -e '" +
                      QFile::encodeName(gate) + "' ]; do sleep 0.02; done\nexec '" +
                      QFile::encodeName(m_home->tool(u"ssh"_s)) + "' \"$@\"\n",
                  0755);
    ViewHarness::Options options;
    // The harness leaves the load to the call below, and its environment is a copy in which only
    // the path of ssh differs.
    options.load = false;
    options.environment = m_home->environment();
    options.environment->sshPath = gated;
    m_view = std::make_unique<ViewHarness>(*m_home, options);
    QVERIFY(m_view->load());
    // The load was under way before the window was shown. ssh -G gives up after its time-out,
    // so everything is read at once, with no event in between, and only then the load checked.
    QTRY_VERIFY(QFile::exists(entered));
    const QStringList shown{m_view->text(u"engineStateLabel"_s), m_view->text(u"engineBadge"_s),
                            m_view->text(u"statusText"_s), m_view->text(u"algorithmSummary"_s),
                            m_view->text(u"emptyHint"_s)};
    const bool countShown = m_view->item(u"keyCountText"_s)->isVisible();
    const bool loadingShown = m_view->item(u"keysLoading"_s)->isVisible();
    const bool emptyShown = m_view->item(u"keysEmptyState"_s)->isVisible();
    // Proves that the values above were read during the load. If ssh had timed out and the load
    // had ended, they would say nothing about the loading state.
    QVERIFY(!m_view->model().hasLoaded());
    QCOMPARE(shown, (QStringList{u"LOADING…"_s, u"LOADING…"_s, u"Loading…"_s, u"Loading keys…"_s,
                                 u"Loading addresses…"_s}));
    QVERIFY(!countShown);
    QVERIFY(loadingShown);
    QVERIFY(!emptyShown);
    QVERIFY(!m_view->shell().isDataDrawn());
    m_view->screenshot(u"loading"_s);

    // The script only asks whether the file exists, so an empty one is enough to let ssh go on.
    m_home->write(gate, "");
    QVERIFY(m_view->waitLoaded());
    QCOMPARE(m_view->text(u"engineStateLabel"_s), u"READ ONLY"_s);
    QCOMPARE(m_view->text(u"engineBadge"_s), u"READ ONLY"_s);
    QCOMPARE(m_view->text(u"statusText"_s), u"Read-only — add an address to turn on rules"_s);
    QVERIFY(m_view->item(u"keyCountText"_s)->isVisible());
    QCOMPARE(m_view->text(u"keyCountText"_s), u"1"_s);
    QVERIFY(!m_view->item(u"keysLoading"_s)->isVisible());
    QCOMPARE(m_view->text(u"algorithmSummary"_s), u"ED25519"_s);
    QVERIFY(m_view->text(u"emptyHint"_s).startsWith(u"Add an address"_s));
    // A frame with the data was drawn; folded, the page is still not built.
    QTRY_VERIFY(m_view->shell().isDataDrawn());
    QQuickItem *page = m_view->item(u"configMatrixPage"_s);
    QVERIFY(page);
    QVERIFY(!page->property("active").toBool());
}

// An error banner replaced by a plain one: the new one comes in once; the same banner set
// again doesn't move.
void TestShellWindow::replacedBannerAnimatesOnce() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    m_view->model().showErrorBanner(u"It failed."_s);
    QTRY_COMPARE(m_view->text(u"banner-messageText"_s), u"It failed."_s);
    QQuickItem *message = m_view->item(u"banner-message"_s);
    // The slot two levels up counts the replacements, while the item between them carries the
    // opacity checked after the change.
    QQuickItem *slot = message->parentItem()->parentItem();
    // The first banner has to be fully in before it is replaced, so that its own entrance isn't
    // mistaken for the replacement. A banner that appears in an empty slot leaves the count at 0.
    QTRY_COMPARE(message->opacity(), 1.0);
    QCOMPARE(slot->property("replacements").toInt(), 0);

    m_view->model().showBanner(u"Done."_s);
    // Compared without waiting: text, flag and count have to change within the call, before an
    // animation frame has run.
    QCOMPARE(m_view->text(u"banner-messageText"_s), u"Done."_s);
    QVERIFY(slot->property("replacing").toBool());
    QCOMPARE(slot->property("replacements").toInt(), 1);
    QTRY_VERIFY(!slot->property("replacing").toBool());
    QCOMPARE(message->parentItem()->opacity(), 1.0);
    // Setting an equal banner still goes through the model's setter, and the count staying at 1
    // shows that no second replacement began.
    m_view->model().setBanner(m_view->model().banner());
    QCOMPARE(slot->property("replacements").toInt(), 1);
    m_view->screenshot(u"replacedBanner"_s);
}

// A press on a header button that moves is still the button's click; a press on an empty part
// of the header moves the window.
void TestShellWindow::headerPressBelongsToItsControl() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QQuickWindow *window = m_view->window();
    QQuickItem *header = m_view->item(u"headerBar"_s);
    const auto pressAndMove = [&](QPoint from) {
        bool dragged = false;
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 6; ++step) {
            QTest::mouseMove(window, from + QPoint(step * 5, step));
            // Looked at after each move and remembered, because the flag may be cleared again
            // before the function returns.
            dragged = dragged || header->property("windowDragActive").toBool();
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(30, 6));
        return dragged;
    };
    QQuickItem *importButton = m_view->item(u"importKeyButton"_s);
    // 6 px to the right of the button and 4 px below its top edge, a spot in the header that
    // belongs to no control.
    const QPointF empty = importButton->mapToScene(QPointF(importButton->width() + 6, 4));
    QVERIFY(pressAndMove(empty.toPoint()));
    QVERIFY(!m_view->model().showNewKey());

    QQuickItem *newKey = m_view->item(u"newKeyButton"_s);
    // The press lands 8 px from the button's left edge and the release 30 px further right, at 38.
    // Both have to lie on the button for this to count as a click, so a button narrower than that
    // would need a shorter move.
    QVERIFY(!pressAndMove(newKey->mapToScene(QPointF(8, newKey->height() / 2)).toPoint()));
    QTRY_VERIFY(m_view->model().showNewKey());
}

void TestShellWindow::algorithmSummaryFitsTheCard_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("default") << 1120 << 720;
    QTest::newRow("narrowest") << int(ShellLayout::keysMinimum + ShellLayout::handle +
                                      ShellLayout::addressMinimum)
                               << 560;
}

// Many algorithms beside the agent pill: the summary wraps to a second line; what still
// doesn't fit is elided and offered whole as the tooltip.
void TestShellWindow::algorithmSummaryFitsTheCard() {
    QFETCH(int, width);
    QFETCH(int, height);
    // Each entry is a file name and its key type, with the size in bits as an optional second
    // item. The two ed25519 keys are there to produce the "×2" in the summary.
    const QList<std::pair<QString, QStringList>> keys{
        {u"a"_s, {u"ed25519"_s}},         {u"b"_s, {u"ed25519"_s}},         {u"c"_s, {u"ecdsa"_s, u"256"_s}},
        {u"d"_s, {u"ecdsa"_s, u"384"_s}}, {u"e"_s, {u"ecdsa"_s, u"521"_s}}, {u"f"_s, {u"rsa"_s, u"1024"_s}}};
    for (const auto &[name, type] : keys) {
        const QStringList extra = type.size() > 1 ? QStringList{u"-b"_s, type.at(1)} : QStringList();
        QVERIFY(!makeKey(*m_home, m_home->sshPath(name), type.first(), {}, {}, extra).isEmpty());
    }
    ConfigStore(m_home->environment()).enable(ManagedConfig{{}, true});
    m_view = std::make_unique<ViewHarness>(*m_home);
    m_view->window()->resize(width, height);
    QVERIFY(m_view->waitLoaded());
    // Line count and size of a Text item are only settled when the window has been polished, so
    // measuring earlier could give values from before the resize.
    QVERIFY(QQuickTest::qWaitForPolish(m_view->window()));

    QQuickItem *summary = m_view->item(u"algorithmSummary"_s);
    // Lines break between the entries only.
    const QString full =
        u"ECDSA\u00a0256  ·  ECDSA\u00a0384  ·  ECDSA\u00a0521  ·  ED25519\u00a0×2  ·  RSA\u00a01024"_s;
    QCOMPARE(summary->property("text").toString(), full);
    QVERIFY(m_view->item(u"agentPill"_s)->isVisible());
    QVERIFY(summary->property("lineCount").toInt() <= 2);
    // Whether the text is cut depends on the width and the font, so the tooltip is only compared
    // when that happens.
    if (summary->property("truncated").toBool())
        QCOMPARE(summary->property("tip").toString(), full);
    // The summary and the pill don't overlap, and both lie inside the card.
    QQuickItem *card = m_view->item(u"configMatrixCard"_s);
    // The three items don't share a coordinate system, so their boxes are turned into scene
    // coordinates before they are compared.
    const QRectF cardBox = card->mapRectToScene(card->boundingRect());
    const QRectF textBox = summary->mapRectToScene(summary->boundingRect());
    QQuickItem *pill = m_view->item(u"agentPill"_s);
    const QRectF pillBox = pill->mapRectToScene(pill->boundingRect());
    QVERIFY(cardBox.contains(textBox) && cardBox.contains(pillBox));
    QVERIFY(!textBox.intersects(pillBox));
    m_view->screenshot(u"algorithmSummary-%1"_s.arg(width));
}

// The key colours the cards and the page share are the theme's accents, in the palette's order.
void TestShellWindow::keyPaletteIsTheThemesAccents() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // Uses the shell's own engine, so Theme and KeyPalette are the ones the window works with.
    QQmlComponent component(m_view->shell().engine());
    // The lengths are compared first because every() only walks the accents: a palette with an
    // extra colour at the end would pass otherwise. The eighth accent is written as a value, not
    // taken from Theme. colorEqual compares colours, so it may stand next to them as a string.
    component.setData(
        "import QtQuick\nimport Keyloft\nQtObject {\n"
        "  readonly property var accents: [Theme.cyan, Theme.amber, Theme.violet, Theme.magenta,\n"
        "      Theme.mint, Theme.green, Theme.sky, \"#ff7a45\"]\n"
        "  readonly property bool same: Theme.keyPalette.length === accents.length\n"
        "      && accents.every((c, i) => Qt.colorEqual(c, Theme.keyPalette[i]))\n"
        "  readonly property bool missingIsRed: Qt.colorEqual(KeyPalette.missingColor, Theme.red)\n"
        "}",
        QUrl(u"qrc:/Keyloft/PaletteProbe.qml"_s));
    // create gives the caller an object to own, or null if the QML above doesn't compile;
    // errorString then says why.
    std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));
    QVERIFY(probe->property("same").toBool());
    QVERIFY(probe->property("missingIsRed").toBool());
}

KEYLOFT_VIEW_TEST_MAIN(TestShellWindow)
#include "TestShellWindow.moc"
