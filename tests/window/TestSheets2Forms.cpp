/*
 * Calls the static text and check functions of five sheets directly, with hand-made values, and
 * compares the exact strings and flags they return. No form object is built and no window is
 * opened. Where a slot has a partner with the _data suffix, Qt Test runs the partner first and
 * then the slot once per row, and QFETCH picks the columns by name, so both sides must agree on
 * name and type. The paths are just strings and the home folder is passed as an argument, so the
 * results don't depend on the machine's files.
 */
#include <QtTest>

#include "AppRecords.h"
#include "ChangePassphraseForm.h"
#include "ExternalRules.h"
#include "HostPattern.h"
#include "ImportPreviewForm.h"
#include "RemoveMissingKeyForm.h"
#include "RenameKeyForm.h"
#include "UnlockForm.h"

using namespace Qt::StringLiterals;

namespace {

// Fills just the fields the import texts are checked against. The file lies under /home/ann, so a
// function given that home can shorten it to ~/.ssh/config.
ExternalRule hostRule(const QStringList &patterns, const QStringList &identityFiles) {
    ExternalRule rule;
    rule.fileURL = u"/home/ann/.ssh/config"_s;
    rule.kind = ConfigBlock::Kind::host(patterns);
    rule.identityFiles = identityFiles;
    return rule;
}

// The path and the name are set separately, so a test can tell whether a text was made from the
// key's name or from its file.
SSHKey keyAt(const QString &path, const QString &name) {
    SSHKey key;
    key.identityPath = path;
    key.name = name;
    return key;
}

// The created pattern is dereferenced without a check, so callers must pass valid text. The fresh
// UUID keeps two addresses with the same pattern distinct records, which the duplicate
// web1.internal below depends on.
Address address(const QString &pattern, std::optional<QString> keyID) {
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), std::move(keyID));
}

} // namespace

// The texts and checks of the second sheets, without a window.
class TestSheets2Forms : public QObject {
    Q_OBJECT

private slots:
    void removedLineRow_data();
    void removedLineRow();
    void removalBlocksFileByFile();
    void keyPhrase_data();
    void keyPhrase();
    void movingAddresses_data();
    void movingAddresses();
    void importTexts();
    void renameValidation_data();
    void renameValidation();
    void renameNote_data();
    void renameNote();
    void passphraseChecks();
    void unlockTitle();
};

void TestSheets2Forms::removedLineRow_data() {
    // The column type is why the rows below write qsizetype(0) and not 0: Qt Test insists that the
    // streamed value has exactly the column's type.
    QTest::addColumn<qsizetype>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("row");
    QTest::newRow("first line") << qsizetype(0) << u"Host a"_s << u"- 1:  Host a"_s;
    QTest::newRow("indent kept") << qsizetype(11) << u"    IdentityFile ~/.ssh/gone"_s
                                 << u"- 12:      IdentityFile ~/.ssh/gone"_s;
    QTest::newRow("no grouping") << qsizetype(12344) << u"\tIdentitiesOnly yes"_s
                                 << u"- 12345:  \tIdentitiesOnly yes"_s;
    // Even a null text keeps the prefix and its two trailing spaces, so a blank line still gets a
    // row.
    QTest::newRow("empty text") << qsizetype(2) << QString() << u"- 3:  "_s;
}

void TestSheets2Forms::removedLineRow() {
    QFETCH(qsizetype, index);
    QFETCH(QString, text);
    QFETCH(QString, row);
    QCOMPARE(RemoveMissingKeyForm::removedLineRow(index, text), row);
}

void TestSheets2Forms::removalBlocksFileByFile() {
    LineRemovalPlan plan;
    plan.identityPath = u"/home/ann/.ssh/gone"_s;
    // Each entry pairs a file with its removed lines, and each line is a zero-based index with its
    // text. One file lies under the home folder and the other outside it, to show both forms of
    // heading.
    plan.edits = {
        {u"/home/ann/.ssh/config"_s, {{3, u"  IdentityFile ~/.ssh/gone"_s}}},
        {u"/etc/ssh/extra.conf"_s, {{0, u"Host x"_s}, {1, u" IdentityFile /home/ann/.ssh/gone"_s}}}};
    const QVariantList blocks = RemoveMissingKeyForm::blocksFor(plan, u"/home/ann"_s);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks[0].toMap()[u"heading"_s].toString(), u"These lines are removed from ~/.ssh/config:"_s);
    // Index 3 is shown as 4. The four spaces after the colon are the two of the row format plus
    // the two of the line's own indent.
    QCOMPARE(blocks[0].toMap()[u"rows"_s].toStringList(), QStringList{u"- 4:    IdentityFile ~/.ssh/gone"_s});
    QCOMPARE(blocks[1].toMap()[u"heading"_s].toString(),
             u"These lines are removed from /etc/ssh/extra.conf:"_s);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(blocks[1].toMap()[u"rows"_s].toStringList(),
             (QStringList{u"- 1:  Host x"_s, u"- 2:   IdentityFile /home/ann/.ssh/gone"_s}));
    // A plan without edits gives no blocks at all, not a heading with nothing under it.
    QVERIFY(RemoveMissingKeyForm::blocksFor(LineRemovalPlan{}, u"/home/ann"_s).isEmpty());
}

void TestSheets2Forms::keyPhrase_data() {
    QTest::addColumn<QStringList>("identityFiles");
    QTest::addColumn<QString>("phrase");
    // The first path belongs to a key in the list, so the key's name is given and the second path
    // plays no part.
    QTest::newRow("loaded key") << QStringList{u"/home/ann/.ssh/work"_s, u"/home/ann/.ssh/home"_s}
                                << u"work"_s;
    // The second file is a known key, yet the first one decides. No key has that path, so the path
    // itself is shown, shortened to ~.
    QTest::newRow("first file decides")
        << QStringList{u"/home/ann/.ssh/other"_s, u"/home/ann/.ssh/work"_s} << u"~/.ssh/other"_s;
    QTest::newRow("outside home") << QStringList{u"/opt/keys/id"_s} << u"/opt/keys/id"_s;
    QTest::newRow("none") << QStringList{} << u"?"_s;
}

void TestSheets2Forms::keyPhrase() {
    QFETCH(QStringList, identityFiles);
    QFETCH(QString, phrase);
    const QList<SSHKey> keys{keyAt(u"/home/ann/.ssh/work"_s, u"work"_s),
                             keyAt(u"/home/ann/.ssh/home"_s, u"home"_s)};
    QCOMPARE(ImportPreviewForm::keyPhrase(hostRule({u"a"_s}, identityFiles), keys, u"/home/ann"_s), phrase);
}

void TestSheets2Forms::movingAddresses_data() {
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("identityFiles");
    QTest::addColumn<QStringList>("moving");
    const QString work = u"/home/ann/.ssh/work"_s;
    // The rule's key is work. web1 is held by home and moves, web2 already has work, and web3 has
    // no key to move from.
    QTest::newRow("other key moves, same key and none stay")
        << QStringList{u"web1.internal"_s, u"web2.internal"_s, u"web3.internal"_s} << QStringList{work}
        << QStringList{u"web1.internal"_s};
    // The match ignores case, and the result carries the address's lower-case text, not the rule's
    // spelling.
    QTest::newRow("upper case in the file")
        << QStringList{u"WEB1.Internal"_s} << QStringList{work} << QStringList{u"web1.internal"_s};
    QTest::newRow("exclusions skipped") << QStringList{u"!web1.internal"_s, u"db.internal"_s}
                                        << QStringList{work} << QStringList{u"db.internal"_s};
    // With no key to compare against, having a key is enough: web2 is listed although its key is
    // work, while web3 has none and stays out.
    QTest::newRow("no key in the rule: any key") << QStringList{u"web2.internal"_s, u"web3.internal"_s}
                                                 << QStringList{} << QStringList{u"web2.internal"_s};
    // In the address list web1 comes before db, so this row fails if the result follows that list
    // and not the rule.
    QTest::newRow("pattern order") << QStringList{u"db.internal"_s, u"web1.internal"_s} << QStringList{work}
                                   << QStringList{u"db.internal"_s, u"web1.internal"_s};
}

void TestSheets2Forms::movingAddresses() {
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, identityFiles);
    QFETCH(QStringList, moving);
    const QList<Address> addresses{address(u"web1.internal"_s, u"/home/ann/.ssh/home"_s),
                                   address(u"web2.internal"_s, u"/home/ann/.ssh/work"_s),
                                   address(u"web3.internal"_s, std::nullopt),
                                   address(u"db.internal"_s, u"/home/ann/.ssh/home"_s),
                                   // A second address of the same text: only the first counts.
                                   address(u"web1.internal"_s, u"/home/ann/.ssh/third"_s)};
    QCOMPARE(ImportPreviewForm::movingAddresses(hostRule(patterns, identityFiles), addresses), moving);
}

void TestSheets2Forms::importTexts() {
    const ExternalRule rule =
        hostRule({u"web1.internal"_s, u"!bad.internal"_s, u"web2.internal"_s}, {u"/home/ann/.ssh/work"_s});
    // The excluded !bad.internal is left out of the sentence, and the remaining patterns keep the
    // rule's order.
    QCOMPARE(ImportPreviewForm::summaryFor(rule, u"work"_s, u"/home/ann"_s),
             u"The app will manage web1.internal, web2.internal → work. These lines are removed from "
             u"~/.ssh/config; everything else in the block stays as it is."_s);
    QCOMPARE(ImportPreviewForm::movingNoteFor({}), QString());
    QCOMPARE(ImportPreviewForm::movingNoteFor({u"a"_s, u"b"_s}), u"Already managed, will move: a, b"_s);
}

void TestSheets2Forms::renameValidation_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // An empty message stands for an accepted name. The current name is itself in the taken list,
    // so it must not be reported as taken when it is left unchanged.
    QTest::newRow("unchanged") << u"work"_s << QString();
    QTest::newRow("case alone") << u"Work"_s << QString();
    QTest::newRow("free") << u"work2"_s << QString();
    QTest::newRow("empty") << QString() << u"Enter a name."_s;
    // This ending has a message of its own, while config and names ending in .conf share the
    // reserved one.
    QTest::newRow(".pub") << u"x.pub"_s << u"The name can't end in .pub."_s;
    QTest::newRow("blank")
        << u"a b"_s
        << u"Use letters, numbers, “.”, “-” or “_” (up to 64), starting with a letter or number."_s;
    QTest::newRow("config") << u"config"_s << u"That name is reserved by SSH."_s;
    QTest::newRow(".conf") << u"x.conf"_s << u"That name is reserved by SSH."_s;
    QTest::newRow("taken") << u"home"_s << u"That name is taken."_s;
    QTest::newRow("taken by .pub alone") << u"lone"_s << u"That name is taken."_s;
}

void TestSheets2Forms::renameValidation() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QStringList taken{u"work"_s, u"home"_s, u"lone"_s};
    // The callback stands in for a look at the disk, so the check runs without any files. It
    // answers case-sensitively from the list.
    const auto isTaken = [&taken](const QString &candidate) { return taken.contains(candidate); };
    // No error comes back as an empty optional, which value_or turns into the empty string used in
    // the rows.
    QCOMPARE(RenameKeyForm::validationErrorFor(name, u"work"_s, isTaken).value_or(QString()), message);
}

void TestSheets2Forms::renameNote_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("note");
    QTest::newRow("none") << 0 << QString();
    // One rule takes the singular form, and zero gives no note at all.
    QTest::newRow("one") << 1 << u"1 address rule will be updated to the new name."_s;
    QTest::newRow("three") << 3 << u"3 address rules will be updated to the new name."_s;
}

void TestSheets2Forms::renameNote() {
    QFETCH(int, count);
    QFETCH(QString, note);
    QCOMPARE(RenameKeyForm::noteFor(count), note);
}

void TestSheets2Forms::passphraseChecks() {
    QVERIFY(!ChangePassphraseForm::asksCurrentFor(SSHKey::Encryption::none));
    QVERIFY(ChangePassphraseForm::asksCurrentFor(SSHKey::Encryption::passphrase));
    // A key whose state is not known may still be encrypted, so it is asked about like a protected
    // one.
    QVERIFY(ChangePassphraseForm::asksCurrentFor(SSHKey::Encryption::unknown));
    // The note only for a non-empty confirmation that differs.
    QCOMPARE(ChangePassphraseForm::mismatchNoteFor(true, false), QString());
    QCOMPARE(ChangePassphraseForm::mismatchNoteFor(false, true), QString());
    // Either flag being true suppresses the note; with both false it appears.
    QCOMPARE(ChangePassphraseForm::mismatchNoteFor(false, false), u"The passphrases don't match."_s);
    // No Keychain here: the toggle gives way to the note.
    QVERIFY(!ChangePassphraseForm::showsKeychainToggle());
    QCOMPARE(ChangePassphraseForm::keychainNote(),
             u"Nothing on this computer keeps a copy of the passphrase to update."_s);
}

void TestSheets2Forms::unlockTitle() {
    UnlockRequest request{QUuid::createUuid(), keyAt(u"/home/ann/.ssh/work"_s, u"work"_s),
                          UnlockRequest::Action::addToAgent};
    QCOMPARE(UnlockForm::titleFor(request), u"Add work to the Agent"_s);
    // The title is worked out from the request at each call, so changing the action alone switches
    // the wording while the key stays the same.
    request.action = UnlockRequest::Action::regeneratePublicKey;
    QCOMPARE(UnlockForm::titleFor(request), u"Write work.pub"_s);
}

// This main creates a core application without a GUI. The moc include after it is needed because a
// class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSheets2Forms)
#include "TestSheets2Forms.moc"
