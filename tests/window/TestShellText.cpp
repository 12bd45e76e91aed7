/*
 * Checks the wording that ShellText gives for the engine state, the banners, the dialogs and the
 * labels, calling its functions directly without opening a window. Most tests come in pairs: a
 * function ending in _data fills a table of inputs and expected results, and Qt Test runs the
 * partner once per row, which fetches the columns and compares. The expected strings are written
 * out in full, so a change of wording in ShellText has to be repeated here. The tests share no
 * state, and their order doesn't matter.
 */
#include <QtTest>

#include "IncludeInstaller.h"
#include "Resolver.h"
#include "SSHEnvironment.h"
#include "SSHKey.h"
#include "ShellText.h"

using namespace Qt::StringLiterals;
using State = ShellText::State;

// The wording of the window frame, case by case.
class TestShellText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots through the meta-object and calls each _data slot to fill the
    // table of the test whose name it extends. Renaming one of a pair without the other cuts the
    // test off from its rows.
    void engineState_data();
    void engineState();
    void activeStatusFollowsKeychainFlag_data();
    void activeStatusFollowsKeychainFlag();
    void bannerRows_data();
    void bannerRows();
    void copyLines_data();
    void copyLines();
    void trashMessage_data();
    void trashMessage();
    void trashTitleKeepsNameVerbatim();
    void hostInput_data();
    void hostInput();
    void keyLabel_data();
    void keyLabel();
    void connectsText_data();
    void connectsText();
};

void TestShellText::engineState_data() {
    // Column names and types have to match the QFETCH lines in the test, which look a column up by
    // the name of the variable.
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("pill");
    QTest::addColumn<QString>("tint");
    QTest::addColumn<QString>("status");
    QTest::newRow("a rules file that needs repair reads as a config error")
        << State::needsRepair << u"CONFIG ERROR"_s << u"red"_s << u"Rules file needs repair"_s;
    // Same pill and tint as the row above, so only the status text tells a damaged rules file from
    // a config that ssh rejects.
    QTest::newRow("ssh rejecting the config")
        << State::configError << u"CONFIG ERROR"_s << u"red"_s << u"ssh reports an error in your config"_s;
    QTest::newRow("read only shares amber with locked") << State::readOnly << u"READ ONLY"_s << u"amber"_s
                                                        << u"Read-only — add an address to turn on rules"_s;
    QTest::newRow("locked") << State::locked << u"LOCKED"_s << u"amber"_s
                            << u"~/.ssh/config isn't writable"_s;
    QTest::newRow("active") << State::active << u"RULES ACTIVE"_s << u"green"_s
                            << u"Rules active in ~/.ssh/config"_s;
}

void TestShellText::engineState() {
    QFETCH(State, state);
    QFETCH(QString, pill);
    QFETCH(QString, tint);
    QFETCH(QString, status);
    QCOMPARE(ShellText::pillLabel(state), pill);
    QCOMPARE(ShellText::stateTint(state), tint);
    // Both flags are false here, so the active row gets the plain wording; the flags have their
    // own table below.
    QCOMPARE(ShellText::statusText(state, false, false), status);
}

// All four combinations of the two flags. Keychain support alone changes nothing: it only picks
// between the agent and the Keychain wording once keychainDefaults is on.
void TestShellText::activeStatusFollowsKeychainFlag_data() {
    QTest::addColumn<bool>("keychainDefaults");
    QTest::addColumn<bool>("keychainSupport");
    QTest::addColumn<QString>("status");
    QTest::newRow("flag off") << false << false << u"Rules active in ~/.ssh/config"_s;
    QTest::newRow("flag on, no Keychain: the agent")
        << true << false << u"Rules active · keys added to ssh-agent on first use"_s;
    QTest::newRow("flag on with a Keychain")
        << true << true << u"Rules active · passphrases in macOS Keychain"_s;
    QTest::newRow("flag off with a Keychain") << false << true << u"Rules active in ~/.ssh/config"_s;
}

void TestShellText::activeStatusFollowsKeychainFlag() {
    QFETCH(bool, keychainDefaults);
    QFETCH(bool, keychainSupport);
    QFETCH(QString, status);
    QCOMPARE(ShellText::statusText(State::active, keychainDefaults, keychainSupport), status);
}

// A misplacedLine or missing of 0 means there is nothing to report and adds no row. The ids column
// fixes the whole list and its order, while text and actions are given for the first row only.
void TestShellText::bannerRows_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("misplacedLine");
    QTest::addColumn<int>("missing");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<QStringList>("firstActions");

    // Read only and active bring no banner of their own, so with both numbers at 0 the list is
    // empty.
    QTest::newRow("read only, nothing wrong")
        << State::readOnly << QString() << 0 << 0 << QStringList() << QString() << QStringList();
    QTest::newRow("active, nothing wrong")
        << State::active << QString() << 0 << 0 << QStringList() << QString() << QStringList();
    QTest::newRow("misplaced Include alone names its line")
        << State::readOnly << QString() << 5 << 0 << QStringList{u"misplaced"_s}
        << u"The app's Include line is on line 5, inside another rule, so it only applies there."_s
        << QStringList{u"Move to Top"_s};
    QTest::newRow("repair above misplaced")
        << State::needsRepair << u"line 3: unknown marker"_s << 12 << 0
        << QStringList{u"repair"_s, u"misplaced"_s}
        << u"The rules file was edited by hand and can't be read (line 3: unknown marker). Keys still work; "
           u"address editing is paused."_s
        << QStringList{u"Open File"_s, u"Rebuild"_s};
    QTest::newRow("config error carries ssh's message")
        << State::configError << u"/h/.ssh/config line 2: Bad configuration option: frob"_s << 0 << 0
        << QStringList{u"configError"_s}
        << u"Your SSH config has an error, so changes can't be checked: /h/.ssh/config line 2: Bad "
           u"configuration option: frob"_s
        << QStringList{u"Open in Editor"_s};
    QTest::newRow("locked offers the lines")
        << State::locked << QString() << 0 << 0 << QStringList{u"locked"_s}
        << u"~/.ssh/config isn't writable. Add these lines at its top to turn on address rules."_s
        << QStringList{u"Copy Lines"_s};
    // The count goes in front of a fixed "address(es)", so 1 and 3 read alike. This row has no
    // actions, so its list is empty.
    QTest::newRow("one missing key address keeps the plural wording")
        << State::active << QString() << 0 << 1 << QStringList{u"missingKeys"_s}
        << u"1 address(es) use a key file that no longer exists. Drag them to another key or unassign them."_s
        << QStringList();
    QTest::newRow("all three rows in order")
        << State::locked << QString() << 7 << 3 << QStringList{u"locked"_s, u"misplaced"_s, u"missingKeys"_s}
        << u"~/.ssh/config isn't writable. Add these lines at its top to turn "
           u"on address rules."_s
        << QStringList{u"Copy Lines"_s};
}

void TestShellText::bannerRows() {
    QFETCH(State, state);
    QFETCH(QString, message);
    QFETCH(int, misplacedLine);
    QFETCH(int, missing);
    QFETCH(QStringList, ids);
    QFETCH(QString, firstText);
    QFETCH(QStringList, firstActions);

    const auto rows = ShellText::banners(state, message, misplacedLine, missing);
    QStringList gotIds;
    for (const auto &row : rows)
        gotIds << row.id;
    // A failed QCOMPARE leaves the function, so the first row is only looked at when the order of
    // the ids is right.
    QCOMPARE(gotIds, ids);
    // first() needs a non-empty list, and the rows without banners have nothing more to compare.
    if (!rows.isEmpty()) {
        QCOMPARE(rows.first().text, firstText);
        QCOMPARE(rows.first().actions, firstActions);
    }
}

void TestShellText::copyLines_data() {
    QTest::addColumn<QString>("rulesFile");
    QTest::addColumn<QString>("includeLine");
    QTest::newRow("under the home folder: tilde")
        << u"/home/ana/.ssh/keyloft-managed.conf"_s << u"Include ~/.ssh/keyloft-managed.conf"_s;
    // ssh splits the arguments of Include at blanks, so without the quotes this path would be read
    // as two files.
    QTest::newRow("a blank in the path: quoted")
        << u"/srv/my keys/keyloft-managed.conf"_s << u"Include \"/srv/my keys/keyloft-managed.conf\""_s;
}

void TestShellText::copyLines() {
    QFETCH(QString, rulesFile);
    QFETCH(QString, includeLine);
    // The paths that matter are replaced below, so the result doesn't depend on the home folder of
    // whoever runs the test: the tilde row is shortened against /home/ana.
    SSHEnvironment env = SSHEnvironment::standard(u"/usr/bin/keyloft"_s);
    env.homeDir = u"/home/ana"_s;
    env.sshDir = env.homeDir + u"/.ssh"_s;
    env.userConfigURL = env.sshDir + u"/config"_s;
    env.managedConfigURL = rulesFile;
    env.isFixture = false;

    const QString text = ShellText::copyLines(env);
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.size(), 3); // two lines, each ended by a line break
    QCOMPARE(lines.at(0), IncludeInstaller::marker());
    QCOMPARE(lines.at(1), includeLine);
    QCOMPARE(lines.at(2), QString());
}

void TestShellText::trashMessage_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message");
    // Zero has a sentence of its own that doesn't mention addresses, instead of "0 addresses".
    QTest::newRow("no address") << 0
                                << u"Both key files go to the Trash, where you can still recover them."_s;
    QTest::newRow("one address: singular")
        << 1
        << u"1 address will become unassigned. The files go to the Trash, where you can still recover them."_s;
    QTest::newRow("two addresses: plural")
        << 2
        << u"2 addresses will become unassigned. The files go to the Trash, where you can still recover them."_s;
    // The number is written without a thousands separator.
    QTest::newRow("many")
        << 1200
        << u"1200 addresses will become unassigned. The files go to the Trash, where you can still "
           u"recover them."_s;
}

void TestShellText::trashMessage() {
    QFETCH(int, count);
    QFETCH(QString, message);
    QCOMPARE(ShellText::trashMessage(count), message);
}

// The name goes into the title as it is: markup characters are neither escaped nor removed, and an
// empty name leaves an empty pair of quotes.
void TestShellText::trashTitleKeepsNameVerbatim() {
    QCOMPARE(ShellText::trashTitle(u"<b>k"_s), u"Move “<b>k” to the Trash?"_s);
    QCOMPARE(ShellText::trashTitle(QString()), u"Move “” to the Trash?"_s);
}

void TestShellText::hostInput_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tested");
    QTest::addColumn<QString>("title");
    QTest::newRow("blanks and line breaks trimmed")
        << u" \t github.com\n"_s << u"github.com"_s << u"github.com"_s;
    // Nothing is left after trimming, and an empty text gives an empty title. QString compares
    // null and empty as equal, so either would pass.
    QTest::newRow("only blanks: no test") << u"  \n\t "_s << QString() << QString();
    QTest::newRow("inner blanks stay") << u" a b "_s << u"a b"_s << u"a b"_s;
    QTest::newRow("a CIDR keeps its form as title") << u"10.0.0.0/8"_s << u"10.0.0.0/8"_s << u"10.0.0.0/8"_s;
}

void TestShellText::hostInput() {
    QFETCH(QString, typed);
    QFETCH(QString, tested);
    QFETCH(QString, title);
    QCOMPARE(ShellText::hostInput(typed), tested);
    // The title is made from the trimmed text, with no result passed as the second argument; in
    // that case it is just the host.
    QCOMPARE(ShellText::hostTestTitle(tested, std::nullopt), title);
}

void TestShellText::keyLabel_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("label");
    QTest::newRow("no path") << QString() << false << QString() << u"—"_s;
    QTest::newRow("unknown path under home")
        << u"/home/ana/.ssh/id_gone"_s << false << QString() << u"~/.ssh/id_gone"_s;
    QTest::newRow("unknown path elsewhere") << u"/etc/keys/k"_s << false << QString() << u"/etc/keys/k"_s;
    // "/home/anabel" begins with the characters of "/home/ana" but isn't inside it. A bare prefix
    // test would turn this path into "~bel/k".
    QTest::newRow("a look-alike home prefix stays")
        << u"/home/anabel/k"_s << false << QString() << u"/home/anabel/k"_s;
    // The 18 characters include the prefix: "SHA256:" is 7, "abcdefghijk" is 11, and the ellipsis
    // comes after them.
    QTest::newRow("key with fingerprint: 18 characters")
        << u"/home/ana/.ssh/work"_s << true << u"SHA256:abcdefghijklmnopqrstuvwxyz"_s
        << u"work  (SHA256:abcdefghijk…)"_s;
    QTest::newRow("key without fingerprint: algorithm")
        << u"/home/ana/.ssh/work"_s << true << QString() << u"work  (ED25519)"_s;
}

void TestShellText::keyLabel() {
    QFETCH(QString, path);
    QFETCH(bool, known);
    QFETCH(QString, fingerprint);
    QFETCH(QString, label);
    SSHKey key;
    key.identityPath = path;
    key.name = u"work"_s;
    key.algorithm = SSHKey::Algorithm::ed25519();
    // For rows without a fingerprint the field stays as the key was constructed, which is the case
    // where the label falls back to the algorithm.
    if (!fingerprint.isEmpty())
        key.fingerprint = fingerprint;
    // An empty path in the table stands for no path at all, which the label shows as a dash.
    const std::optional<QString> maybePath = path.isEmpty() ? std::nullopt : std::optional(path);
    // The key is filled in for each row but handed over only when the row says it is known;
    // otherwise the label has just the path to work with.
    QCOMPARE(ShellText::keyLabel(maybePath, known ? &key : nullptr, u"/home/ana"_s), label);
}

void TestShellText::connectsText_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    // The port is written even when it is 22, the ssh default; only the user part drops out when
    // it is empty.
    QTest::newRow("no user") << QString() << 22 << u"git.example.org:22"_s;
    QTest::newRow("user and port") << u"git"_s << 2222 << u"git.example.org:2222 as git"_s;
}

void TestShellText::connectsText() {
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(QString, text);
    Resolution resolution;
    resolution.hostName = u"git.example.org"_s;
    resolution.user = user;
    resolution.port = port;
    QCOMPARE(ShellText::connectsText(resolution), text);
}

// This main creates a QCoreApplication only, so the test runs without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and has no header.
QTEST_GUILESS_MAIN(TestShellText)
#include "TestShellText.moc"
