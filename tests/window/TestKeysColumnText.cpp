// The keys column's texts and decisions as tables, and the install command run by a real shell
// on a server home.
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "AppRecords.h"
#include "KeyToolsTestSupport.h"
#include "KeyViews.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// Checks the text and decision functions of KeyViews and the row handling of AddressChipList on
// hand-built input, and runs the generated install command under /bin/sh. Qt Test calls the
// private slots in turn; a slot with a _data partner runs once per row of that table and fetches
// its columns by name. The helpers keyNamed and chipRecords build the input, so the expected texts
// depend on the paths and ids they derive. The text checks use this home as a plain string and
// need no such folder, while the install test works on real files in temporary directories.
const QString home = u"/home/ann"_s;

// Fills in name, kind, paths and algorithm only; a test that needs a public-key line, fingerprint,
// issues or encryption sets them on the result. For example, "deploy" as publicOnly gets
// /home/ann/.ssh/deploy.pub as both identity and public path, and no private path.
SSHKey keyNamed(const QString &name, SSHKey::Kind kind = SSHKey::Kind::pair) {
    SSHKey key;
    key.name = name;
    key.kind = kind;
    const QString path = home + u"/.ssh/"_s + name;
    key.identityPath = kind == SSHKey::Kind::publicOnly ? path + u".pub"_s : path;
    // An unset URL is how a key says that the file doesn't exist, so each kind leaves out the one
    // it lacks.
    if (kind != SSHKey::Kind::publicOnly)
        key.privateKeyURL = path;
    if (kind != SSHKey::Kind::privateOnly)
        key.publicKeyURL = path + u".pub"_s;
    key.algorithm = SSHKey::Algorithm::ed25519();
    return key;
}

} // namespace

// Qt Test pairs a table with its test by name, so fileDescription_data and fileDescription must be
// renamed together. The class has no fields: each test builds its own input and none relies on
// another having run.
class TestKeysColumnText : public QObject {
    Q_OBJECT

private slots:
    void fileDescription_data();
    void fileDescription();
    void badgeDropZoneAndLabel();
    void menuItems_data();
    void menuItems();
    void summaryAndEngineBadge();
    void pathsAndMail();
    void installCommandRunsOnAServer_data();
    void installCommandRunsOnAServer();
    void chipListFollowsItsRecords_data();
    void chipListFollowsItsRecords();
    void chipListChangesTextsInPlace();
    void chipListShowsTheLinesInView_data();
    void chipListShowsTheLinesInView();
};

namespace {
// The chip records of the ids, each labelled with its id and the suffix.
AddressChipRecords chipRecords(const QStringList &ids, const QString &suffix = {}) {
    AddressChipRecords records;
    // The id comes back through chipIDs. The last two fields stay empty, so a test that wants a
    // warning sets it on the record afterwards.
    for (const QString &id : ids)
        records.append(AddressChipRecord{id, id + u".corp"_s, id + suffix, QString(), QString()});
    return records;
}
// Reads the ids through the model's rows, as a view would. With a view range set these are only
// the chips in range, not every record.
QStringList chipIDs(const AddressChipList &list) {
    QStringList ids;
    for (int row = 0; row < list.rowCount(); ++row)
        ids << list.index(row).data(AddressChipList::ChipIDRole).toString();
    return ids;
}
} // namespace

void TestKeysColumnText::fileDescription_data() {
    QTest::addColumn<SSHKey>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pair") << keyNamed(u"work"_s) << u"~/.ssh/work + work.pub"_s;
    QTest::newRow("private only") << keyNamed(u"ci"_s, SSHKey::Kind::privateOnly)
                                  << u"~/.ssh/ci  (no .pub file)"_s;
    QTest::newRow("public only") << keyNamed(u"deploy"_s, SSHKey::Kind::publicOnly)
                                 << u"~/.ssh/deploy.pub  (public key only)"_s;
    // All paths have to be replaced by hand: keyNamed has already put them under the home, and a
    // public path left there would make this a pair.
    SSHKey outside = keyNamed(u"far"_s);
    outside.identityPath = u"/srv/keys/far"_s;
    outside.privateKeyURL = outside.identityPath;
    outside.publicKeyURL.reset();
    QTest::newRow("outside the home") << outside << u"/srv/keys/far  (no .pub file)"_s;
    // With both files gone the expected text is the whole identity path, without the "~" and
    // without a note in brackets.
    SSHKey neither = keyNamed(u"ghost"_s);
    neither.privateKeyURL.reset();
    neither.publicKeyURL.reset();
    QTest::newRow("neither file") << neither << home + u"/.ssh/ghost"_s;
}

void TestKeysColumnText::fileDescription() {
    QFETCH(SSHKey, key);
    QFETCH(QString, expected);
    QCOMPARE(KeyViews::fileDescription(key, home), expected);
}

void TestKeysColumnText::badgeDropZoneAndLabel() {
    // A default key name, which the drop-zone checks further down rely on.
    SSHKey key = keyNamed(u"id_ed25519"_s);
    key.encryption = SSHKey::Encryption::passphrase;
    QCOMPARE(KeyViews::encryptionBadge(key)->text, u"Passphrase"_s);
    key.encryption = SSHKey::Encryption::none;
    QCOMPARE(KeyViews::encryptionBadge(key)->text, u"No passphrase"_s);
    // Unknown encryption alone earns no badge; on a public-only key the same value reads as
    // agent-backed, so the kind decides.
    key.encryption = SSHKey::Encryption::unknown;
    QVERIFY(!KeyViews::encryptionBadge(key));
    SSHKey agent = keyNamed(u"deploy"_s, SSHKey::Kind::publicOnly);
    agent.encryption = SSHKey::Encryption::unknown;
    QCOMPARE(KeyViews::encryptionBadge(agent)->text, u"Agent-backed"_s);

    // The default-names text only for a default name inside ~/.ssh.
    QCOMPARE(KeyViews::dropZoneText(key), u"Drop addresses here · used by default when no rule matches"_s);
    // The path still lies in ~/.ssh here, so it is the flag that switches the text, not the path.
    key.isOutsideSSHDirectory = true;
    QCOMPARE(KeyViews::dropZoneText(key), u"Drop addresses here"_s);
    // The whole name has to match: this one merely begins with a default name.
    QCOMPARE(KeyViews::dropZoneText(keyNamed(u"id_ed25519_2"_s)), u"Drop addresses here"_s);

    // Only a count of exactly 1 takes the singular; 0 reads "0 addresses".
    key.algorithm = SSHKey::Algorithm::rsa(4096);
    QCOMPARE(KeyViews::accessibilityLabel(key, 0), u"Key id_ed25519, RSA 4096, 0 addresses"_s);
    QCOMPARE(KeyViews::accessibilityLabel(key, 1), u"Key id_ed25519, RSA 4096, 1 address"_s);
    QCOMPARE(KeyViews::accessibilityLabel(key, 2), u"Key id_ed25519, RSA 4096, 2 addresses"_s);

    // A mismatched and a missing public file share one button text, since writing the .pub settles
    // both. A weak algorithm and a duplicate give an empty text.
    QCOMPARE(KeyViews::issueButton(SSHKey::Issue::permissionsTooOpen(0644)), u"Fix Permissions"_s);
    QCOMPARE(KeyViews::issueButton(SSHKey::Issue::publicMismatch()), u"Write .pub"_s);
    QCOMPARE(KeyViews::issueButton(SSHKey::Issue::missingPublicFile()), u"Write .pub"_s);
    QCOMPARE(KeyViews::issueButton(SSHKey::Issue::weakAlgorithm()), QString());
    QCOMPARE(KeyViews::issueButton(SSHKey::Issue::duplicateOf(u"/x"_s)), QString());
}

// The expected lists use the notation that menuItems() builds: "-" is a divider and brackets mark
// a disabled item. An item that isn't offered is absent from the list, which differs from being
// disabled.
void TestKeysColumnText::menuItems_data() {
    QTest::addColumn<SSHKey>("key");
    QTest::addColumn<QStringList>("expected");
    const QStringList trashTail{u"-"_s, u"Move to Trash…"_s};

    // Without a public-key line, copying the key stays in the menu but disabled, while the install
    // command and "Add to…" vanish. Without a fingerprint its copy item vanishes too.
    SSHKey bare = keyNamed(u"pem"_s, SSHKey::Kind::privateOnly);
    QTest::newRow("private, no line, no fingerprint")
        << bare
        << QStringList{u"(Copy Public Key)"_s,    u"-"_s,
                       u"Show in File Manager"_s, u"Rename…"_s,
                       u"Change Passphrase…"_s,   u"Add to Agent"_s,
                       u"Regenerate .pub"_s} +
               trashTail;

    // There is no private file, so the passphrase, agent and regenerate items are missing although
    // the line and the fingerprint are there.
    SSHKey publicOnly = keyNamed(u"deploy"_s, SSHKey::Kind::publicOnly);
    publicOnly.publicKeyLine = u"ssh-ed25519 AAAA deploy"_s;
    publicOnly.fingerprint = u"SHA256:abc"_s;
    QTest::newRow("public only") << publicOnly
                                 << QStringList{u"Copy Public Key"_s,
                                                u"Copy Fingerprint"_s,
                                                u"Copy Install Command"_s,
                                                u"Add to…"_s,
                                                u"-"_s,
                                                u"Show in File Manager"_s,
                                                u"Rename…"_s} +
                                        trashTail;

    SSHKey loose = keyNamed(u"loose"_s);
    loose.publicKeyLine = u"ssh-ed25519 AAAA loose"_s;
    // The permissions issue comes second, so looking at the first issue alone would miss it. Its
    // mode, 0400, gives nothing to group or others: the kind of issue decides, not the number.
    loose.issues = {SSHKey::Issue::weakAlgorithm(), SSHKey::Issue::permissionsTooOpen(0400)};
    QTest::newRow("permissions too open, whatever the mode") << loose
                                                             << QStringList{u"Copy Public Key"_s,
                                                                            u"Copy Install Command"_s,
                                                                            u"Add to…"_s,
                                                                            u"-"_s,
                                                                            u"Show in File Manager"_s,
                                                                            u"Rename…"_s,
                                                                            u"Change Passphrase…"_s,
                                                                            u"Add to Agent"_s,
                                                                            u"Regenerate .pub"_s,
                                                                            u"Fix Permissions"_s} +
                                                                    trashTail;

    SSHKey weak = keyNamed(u"weak"_s, SSHKey::Kind::publicOnly);
    // Two issues, neither about permissions: having issues at all must not bring up "Fix
    // Permissions".
    weak.issues = {SSHKey::Issue::weakAlgorithm(), SSHKey::Issue::publicMismatch()};
    QTest::newRow("other issues never fix permissions")
        << weak
        << QStringList{u"(Copy Public Key)"_s, u"-"_s, u"Show in File Manager"_s, u"Rename…"_s} + trashTail;
}

void TestKeysColumnText::menuItems() {
    QFETCH(SSHKey, key);
    QFETCH(QStringList, expected);
    QStringList shown;
    for (const KeyViews::MenuItem &item : KeyViews::menuItems(key)) {
        // Dividers are known by their action, not by their text.
        if (item.action == u"divider")
            shown.append(u"-"_s);
        else
            shown.append(item.enabled ? item.text : u'(' + item.text + u')');
    }
    QCOMPARE(shown, expected);
    // The comparison above returns from the test when it fails, so the list is known to be
    // non-empty here and its last item is the Trash.
    QVERIFY(KeyViews::menuItems(key).last().destructive);
}

void TestKeysColumnText::summaryAndEngineBadge() {
    QCOMPARE(KeyViews::algorithmSummary({}), u"No keys"_s);
    // a and b keep the default ED25519 and are counted together as ×2; an algorithm with one key
    // shows no count. The keys go in as small, a, big, b, so the expected order can't come from
    // the input.
    SSHKey a = keyNamed(u"a"_s);
    SSHKey b = keyNamed(u"b"_s);
    SSHKey big = keyNamed(u"big"_s);
    big.algorithm = SSHKey::Algorithm::rsa(4096);
    SSHKey small = keyNamed(u"small"_s);
    small.algorithm = SSHKey::Algorithm::rsa(512);
    // Code units, not the collator: "RSA 4096" before "RSA 512".
    QCOMPARE(KeyViews::algorithmSummary({small, a, big, b}), u"ED25519 ×2  ·  RSA 4096  ·  RSA 512"_s);

    // The extra brackets keep the macro from splitting the braced value at its comma.
    QCOMPARE(KeyViews::engineBadge(EngineState::active()),
             (KeyViews::EngineBadge{u"INCLUDE ACTIVE"_s, u"green"_s}));
    QCOMPARE(KeyViews::engineBadge(EngineState::readOnly()),
             (KeyViews::EngineBadge{u"READ ONLY"_s, u"amber"_s}));
    // These states share one badge whatever text they carry.
    for (const EngineState &state :
         {EngineState::locked(), EngineState::needsRepair(u"x"_s), EngineState::configError(u"y"_s)})
        QCOMPARE(KeyViews::engineBadge(state), (KeyViews::EngineBadge{u"ATTENTION"_s, u"red"_s}));
    // The pill needs both an active engine and a true second argument; each of the next two checks
    // takes one of them away.
    QVERIFY(KeyViews::showsAgentPill(EngineState::active(), true));
    QVERIFY(!KeyViews::showsAgentPill(EngineState::readOnly(), true));
    QVERIFY(!KeyViews::showsAgentPill(EngineState::active(), false));
}

void TestKeysColumnText::pathsAndMail() {
    // The directory text ends in a slash even though the path passed in has none.
    QCOMPARE(KeyViews::directoryText(home + u"/.ssh"_s, home), u"~/.ssh/"_s);
    QCOMPARE(KeyViews::directoryText(u"/etc/ssh"_s, home), u"/etc/ssh/"_s);
    QCOMPARE(KeyViews::lastPathComponent(home + u"/.ssh/old_key"_s), u"old_key"_s);
    QCOMPARE(
        KeyViews::missingExplanation(u"/srv/k/gone"_s, home),
        u"/srv/k/gone is named in your SSH config but doesn't exist. ssh skips it and moves on to the next key."_s);
    QVERIFY(KeyViews::missingExplanation(home + u"/.ssh/gone"_s, home).startsWith(u"~/.ssh/gone is named"_s));

    // A mail client that reads "+" as a blank would break the key: everything reserved is encoded.
    const QString line = u"ssh-ed25519 AAAA+b/c= me@x & y"_s;
    const QString mail = KeyViews::mailtoAddress(u"work"_s, line);
    QVERIFY(!mail.contains(u'+'));
    // Skips the seven characters of "mailto:", so only what follows the scheme is searched.
    QVERIFY(!mail.mid(7).contains(u'/'));
    const QUrlQuery query(QUrl(mail).query());
    QCOMPARE(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded), u"SSH public key work"_s);
    // The body is cut from the still encoded query and decoded once, so the "+", "=", "/" and "&"
    // of the line must all survive the trip. Everything after "body=" is taken, so the body has to
    // be the last item of the query.
    QCOMPARE(
        QUrl::fromPercentEncoding(QUrl(mail).query(QUrl::FullyEncoded).section(u"body="_s, 1).toLatin1()),
        line);
}

void TestKeysColumnText::installCommandRunsOnAServer_data() {
    QTest::addColumn<QByteArray>("existing"); // null: no ~/.ssh at all
    QTest::newRow("no folder") << QByteArray();
    // Empty but not null: the test tells the two apart with isNull(), and here it creates the
    // folder and an empty file.
    QTest::newRow("empty file") << QByteArray("");
    // KEY1 is replaced by a real public-key line in the test. Without a newline after it, a plain
    // append would glue the new key onto the old line.
    QTest::newRow("no final newline") << QByteArray("KEY1");
    QTest::newRow("final newline") << QByteArray("KEY1\n");
}

void TestKeysColumnText::installCommandRunsOnAServer() {
    QFETCH(QByteArray, existing);
    TestHome keys;
    QVERIFY(keys.isValid());
    // Real keys; the new one carries an apostrophe and a command substitution in its comment.
    const QString old = makeKey(keys, keys.sshPath(u"old"_s), u"ed25519"_s, {});
    const QString fresh =
        makeKey(keys, keys.sshPath(u"fresh"_s), u"ed25519"_s, {}, u"ann's $(touch pwned) `touch pwned`"_s);
    // Stops here if a key couldn't be made, before its .pub is read.
    QVERIFY(!old.isEmpty() && !fresh.isEmpty());
    // Trimmed, so that the table row alone decides whether the existing file ends in a newline.
    const QByteArray oldLine = TestHome::read(old + u".pub"_s).trimmed();
    const QString line = QString::fromUtf8(TestHome::read(fresh + u".pub"_s).trimmed());

    QTemporaryDir server;
    QVERIFY(server.isValid());
    const QString ssh = server.path() + u"/.ssh"_s;
    const QString authorized = ssh + u"/authorized_keys"_s;
    // With null nothing is created, and the command has to make both the folder and the file.
    if (!existing.isNull()) {
        QVERIFY(QDir().mkpath(ssh));
        QFile file(authorized);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Replaces in place, so existing holds the real line from here on; the checks below only
        // ask whether it is blank.
        file.write(existing.replace("KEY1", oldLine));
        // Closing writes out the buffered data before the shell reads the file.
        file.close();
    }

    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without this the command would work on the authorized_keys of the account running the tests.
    // The rest of the environment stays, so the shell still finds its programs.
    env.insert(u"HOME"_s, server.path());
    shell.setProcessEnvironment(env);
    // A substitution that did run would create "pwned" relative to this folder, which is where the
    // check below looks.
    shell.setWorkingDirectory(server.path());
    // The command goes to sh as one argument, so nothing but the shell itself interprets its
    // quoting.
    shell.start(u"/bin/sh"_s, {u"-c"_s, KeyViews::installCommand(line)});
    // The exit code below means something only once the process has ended.
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);

    // Splitting "old\nnew\n" gives old, new and an empty last part: 3 parts, or 2 when there was
    // no key before. The new key is therefore second from the end, and a stray blank line would
    // raise the count.
    const QList<QByteArray> lines = TestHome::read(authorized).split('\n');
    QCOMPARE(lines.last(), QByteArray()); // ends with a newline
    QCOMPARE(lines.at(lines.size() - 2), line.toUtf8());
    QCOMPARE(lines.size(), existing.trimmed().isEmpty() ? 2 : 3);
    // In the rows where the test made the folder and the file itself, they got default modes, so
    // the command has to tighten existing ones too.
    QCOMPARE(modeOf(ssh), 0700);
    QCOMPARE(modeOf(authorized), 0600);
    QVERIFY(!QFile::exists(server.path() + u"/pwned"_s));
    // ssh-keygen reads every key of the file.
    const ToolRun listed = runProgram(keys.tool(u"ssh-keygen"_s), {u"-l"_s, u"-f"_s, authorized});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(listed.output.contains(fingerprintOf(keys, fresh)));
    // The old key must still be readable as a key of its own, which it wouldn't be if the two
    // lines had been joined.
    if (!existing.trimmed().isEmpty())
        QVERIFY(listed.output.contains(fingerprintOf(keys, old)));
}

// A new list for the chips keeps the rows it shares with the shown one and ends in its order;
// rows stay the model's own through every step (the tester checks each signal).
void TestKeysColumnText::chipListFollowsItsRecords_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // Counts rows taken out, not signals.
    QTest::addColumn<int>("removed");
    const QStringList abc{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("one joins in the middle") << abc << QStringList{u"a"_s, u"x"_s, u"b"_s, u"c"_s} << 0;
    QTest::newRow("one leaves") << abc << QStringList{u"a"_s, u"c"_s} << 1;
    // a and b keep their relative order and stay; only c is taken out and put in again, which
    // makes one removal.
    QTest::newRow("the last moves first") << abc << QStringList{u"c"_s, u"a"_s, u"b"_s} << 1;
    QTest::newRow("all new") << abc << QStringList{u"d"_s, u"e"_s} << 3;
    QTest::newRow("emptied") << abc << QStringList{} << 3;
    // A long run of new rows in front must not cost the three old ones their place, hence no
    // removals.
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << u"n%1"_s.arg(i);
    QTest::newRow("hundreds join before") << abc << (many + abc) << 0;
}

void TestKeysColumnText::chipListFollowsItsRecords() {
    QFETCH(const QStringList, before);
    QFETCH(const QStringList, after);
    QFETCH(const int, removed);
    AddressChipList list;
    // Attached before the first records arrive, so it also checks the signals of the first fill.
    // Its findings count as test failures.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.setRecords(QVariant::fromValue(chipRecords(before)));
    // Rows may still be arriving after setRecords returns; the macro runs the event loop until the
    // list reports that it is complete.
    QTRY_VERIFY(list.isComplete());
    QCOMPARE(chipIDs(list), before);

    // The spies start after the first fill, so they see only the change from before to after.
    QSignalSpy removals(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    list.setRecords(QVariant::fromValue(chipRecords(after)));
    QTRY_VERIFY(list.isComplete());
    QCOMPARE(chipIDs(list), after);
    int rows = 0;
    // Arguments 1 and 2 are the first and last row, both included: 0 to 2 is 3 rows. Adding them
    // up gives the same total whether rows leave together or one by one.
    for (const QList<QVariant> &removal : std::as_const(removals))
        rows += removal.at(2).toInt() - removal.at(1).toInt() + 1;
    QCOMPARE(rows, removed);
    // A reset would also end in the right order, but it would discard every row that a view has
    // built.
    QCOMPARE(resets.size(), 0);
}

// A refresh that changes a chip's texts updates that row alone: no row is made again.
void TestKeysColumnText::chipListChangesTextsInPlace() {
    AddressChipList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QStringList ids{u"a"_s, u"b"_s, u"c"_s};
    list.setRecords(QVariant::fromValue(chipRecords(ids)));
    QTRY_VERIFY(list.isComplete());
    QSignalSpy inserts(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    AddressChipRecords records = chipRecords(ids);
    // The ids stay the same and only b's warning differs, so row 1 is the one row with something
    // to update.
    records[1].warning = u"ssh also offers ~/.ssh/old"_s;
    list.setRecords(QVariant::fromValue(records));
    // Checked without waiting: a change of text has to be finished when setRecords returns.
    QCOMPARE(inserts.size(), 0);
    QCOMPARE(removals.size(), 0);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(list.index(1).data(AddressChipList::ChipWarningRole).toString(),
             u"ssh also offers ~/.ssh/old"_s);
}

// Chips flow two to a line; those whose lines reach into the view are the rows, at their places,
// and the config-host chips after them get theirs.
void TestKeysColumnText::chipListShowsTheLinesInView_data() {
    QTest::addColumn<qreal>("top");
    QTest::addColumn<qreal>("bottom");
    QTest::addColumn<QStringList>("shown");
    // An unbounded range stands for having no view, so every chip becomes a row.
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    QTest::newRow("no view: all") << -infinity << infinity
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s};
    // The second line spans 30 to 56 and the third 66 to 86, so the range 35 to 70 cuts both.
    QTest::newRow("lines two and three") << 35.0 << 70.0 << QStringList{u"c"_s, u"d"_s, u"e"_s, u"f"_s};
    // The warned chip makes the second line 26 high: its bottom is 56.
    QTest::newRow("the taller line's foot") << 55.0 << 60.0 << QStringList{u"c"_s, u"d"_s};
    // 57 is just past the second line's bottom at 56. The range ends at 66, exactly where the
    // third line starts, and touching it is enough to show that line.
    QTest::newRow("past the taller line") << 57.0 << 66.0 << QStringList{u"e"_s, u"f"_s};
    QTest::newRow("below the chips") << 200.0 << 400.0 << QStringList{};
}

void TestKeysColumnText::chipListShowsTheLinesInView() {
    QFETCH(const qreal, top);
    QFETCH(const qreal, bottom);
    QFETCH(const QStringList, shown);
    AddressChipList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Empty labels: every chip is its base width, 90, and two fit a line of 200.
    AddressChipRecords records;
    // Seven chips make four lines, the last holding g alone. Only d carries a warning.
    for (const QString &id : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s})
        records.append(AddressChipRecord{id, id + u".corp"_s, QString(), id == u"d"_s ? u"warned"_s : QString(),
                                         QString()});
    list.setBaseWidth(90);
    // No extra width for a warning, so d differs from the others in height alone and still fits
    // beside c.
    list.setWarningWidth(0);
    list.setChipHeight(20);
    list.setWarningChipHeight(26);
    list.setSpacing(10);
    // Two chips and a gap take 90 + 10 + 90 = 190; a third would need 290 and wraps.
    list.setFlowWidth(200);
    list.setTrailingSizes({QSizeF(50, 24), QSizeF(150, 24)});
    list.setRecords(QVariant::fromValue(records));
    // The range comes after the records, so the rows must follow a change of view as well as a
    // change of records.
    list.setViewTop(top);
    list.setViewBottom(bottom);
    QTRY_VERIFY(list.isComplete());
    QCOMPARE(chipIDs(list), shown);
    // chipRect counts in records, not rows, and answers for chips out of view too. d is second on
    // its line: x is 90 + 10 and y is 20 + 10.
    QCOMPARE(list.chipRect(3), QRectF(100, 30, 90, 26));
    // The line above counts with its tallest chip: 30 + 26 + 10 = 66.
    QCOMPARE(list.chipRect(4), QRectF(0, 66, 90, 20));
    for (int row = 0; row < list.rowCount(); ++row) {
        // Goes from row to id to record, since the two numberings differ once chips are left out:
        // for the range 35 to 70, row 0 is c, which is record 2.
        const QRectF place = list.chipRect(list.indexOf(chipIDs(list).at(row)));
        QCOMPARE(list.index(row).data(AddressChipList::ChipXRole).toReal(), place.x());
        QCOMPARE(list.index(row).data(AddressChipList::ChipYRole).toReal(), place.y());
    }
    // g ends the fourth line at 90; the first trailing chip joins it (the line is 24 high now),
    // the second wraps.
    QCOMPARE(list.trailingPositions(), (QVariantList{QPointF(100, 96), QPointF(0, 130)}));
    // The wrapped trailing chip starts at 96 + 24 + 10 = 130 and is 24 high. The height is the
    // same for every range, even one that shows no chips, so scrolling can't change it.
    QCOMPARE(list.contentHeight(), 154.0);
}

// The class with Q_OBJECT lives in this source file, so its moc output has to be included below
// for the slots to be found and linked.
QTEST_MAIN(TestKeysColumnText)
#include "TestKeysColumnText.moc"
