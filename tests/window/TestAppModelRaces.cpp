// A second writer or a hand that acts while the window is busy: every case ends with both
// changes kept, or with a refusal that says so and keeps everything. Races are widened by
// holding one real tool, never by faking the store.
#include "TestAppModelActionsWindow.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "AppCommands.h"
#include "RenameJournal.h"
#include "ShellText.h"

// Makes two actions overlap and checks the result in the rules file and in what ssh reports, not
// in the model alone. The overlap comes from holding a tool, from starting an operation and acting
// before it is run to its end, or from rebuilding the model while it is busy, which stands for
// quitting. After a rebuild the old model pointer is stale and has to be fetched from the harness
// again before use. The rename cases also follow a record on disk that outlives the model and lets
// the next start finish the job.
class TestAppModelRaces : public QObject {
    Q_OBJECT

private slots:
    void declinedReloadNeverMakesAWriteLookSafe();
    void keychainFlagWaitsForAnImport();
    void enableSheetKeepsWhatCameMeanwhile_data();
    void enableSheetKeepsWhatCameMeanwhile();
    void refusedTrashChangesNothing();
    void olderAgentListingNeverReplacesANewer();
    void quitFinishesTheRulesOfAFileChange();
    void quitWaitsForAddressesBeingRead_data();
    void quitWaitsForAddressesBeingRead();
    void renameRecordLastsUntilItsRulesAreWritten();
    void renameCutBeforeItsRulesIsRepairedAtStart();
    void staleRenameRecordIsDropped_data();
    void staleRenameRecordIsDropped();
};

namespace {

// Order is dropped on purpose, since two writers may append in either order; duplicates are kept
// and would show.
QStringList sortedPatterns(const QList<Address> &addresses) {
    QStringList patterns;
    for (const Address &address : addresses)
        patterns.append(address.pattern.text());
    patterns.sort();
    return patterns;
}

// The line ssh -G prints for one option, e.g. "addkeystoagent false".
QString sshOption(const Window &w, const QString &host, const QString &option) {
    // The pattern is anchored and ends in a blank, so "user" finds "user git" but not
    // "userknownhostsfile ...". The option must be in lower case, as ssh -G prints it; no match
    // gives an empty string.
    const QStringList lines =
        ConfigStoreTestSupport::sshG(w.env(), host).filter(QRegularExpression(u"^"_s + option + u" "_s));
    return lines.isEmpty() ? QString() : lines.constFirst();
}

} // namespace

void TestAppModelRaces::declinedReloadNeverMakesAWriteLookSafe() {
    Window w;
    const QString work = w.key(u"id_work"_s);
    const QString hand = w.key(u"id_hand"_s);
    w.enableRules({makeAddress(u"a.lan"_s, work)});
    QVERIFY(w.start());
    // Puts one undo step in place before the race, so the count further down also shows that the
    // outside change did not clear the history.
    w.model->addAddresses(u"b.lan"_s, std::optional(work));
    QVERIFY(w.settle());
    QCOMPARE(w.undo.count(), 1);

    // Another writer adds hand.lan; a reload reads it and is held in its ssh -G check while the
    // user adds edit.lan, so the model declines that reload's list.
    QList<Address> outside = w.fileAddresses();
    outside.append(makeAddress(u"hand.lan"_s, hand));
    // Saving through a separate ConfigStore bypasses the model, which therefore learns of hand.lan
    // only by reading the file.
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    // The hold has to be set before the refresh is scheduled, or the reload's check could run
    // through before anything overlaps it.
    w.harness.pauseSsh(u"-G"_s);
    w.model->scheduleRefresh(true);
    QVERIFY(w.harness.waitUntilPaused());
    w.model->addAddresses(u"edit.lan"_s, std::optional(work));
    // edit.lan must be in the file before the release; otherwise the reload could end first and
    // the two would not overlap.
    QTRY_VERIFY_WITH_TIMEOUT(sortedPatterns(w.fileAddresses()).contains(u"edit.lan"_s), 60000);
    w.harness.release();
    QVERIFY(w.settle());

    const QStringList expected{u"a.lan"_s, u"b.lan"_s, u"edit.lan"_s, u"hand.lan"_s};
    QCOMPARE(sortedPatterns(w.fileAddresses()), expected);
    // The model refused the held reload's list, so it must have picked up hand.lan by another read
    // before settling.
    QVERIFY(sameAddresses(w.model->addresses(), w.fileAddresses()));
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(w.offered(u"hand.lan"_s).constFirst(), w.identity(hand));
    QCOMPARE(w.offered(u"edit.lan"_s).constFirst(), w.identity(work));
    // The steps stay; undoing edit.lan's keeps hand.lan.
    QCOMPARE(w.undo.count(), 2);
    // Undo has to take out edit.lan alone. Restoring the whole list from before that edit would
    // lose hand.lan, which the window had not read then.
    w.undo.undo();
    QVERIFY(w.settle());
    QCOMPARE(sortedPatterns(w.fileAddresses()), (QStringList{u"a.lan"_s, u"b.lan"_s, u"hand.lan"_s}));
}

void TestAppModelRaces::keychainFlagWaitsForAnImport() {
    Window w;
    const QString key = w.key(u"id_build"_s);
    w.enableRules({makeAddress(u"a.lan"_s)});
    // Appends to the config as it stands, because enableRules has already set that file up for the
    // managed rules.
    w.home.write(w.env().userConfigURL, TestHome::read(w.env().userConfigURL) +
                                            "\nHost build.lan\n  IdentityFile ~/.ssh/id_build\n");
    QVERIFY(w.start());
    // Exactly one rule is found outside the managed file, the build.lan block, so constFirst()
    // below is the rule to import.
    QCOMPARE(w.model->externalRules().size(), 1);
    QVERIFY(w.model->keychainDefaults());

    // The operation is kept in a variable and run to its end only later, which leaves room to flip
    // the switch while files are changing.
    auto import = w.model->importRuleAsync(w.model->externalRules().constFirst());
    w.model->setKeychainDefaults(false); // while the import writes
    QVERIFY(w.model->changingFiles());
    run(std::move(import));
    QVERIFY(w.settle());

    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QVERIFY(!w.model->keychainDefaults());
    // A new store reads from disk, so both the imported address and the flag are checked as saved,
    // not as the model remembers them.
    const ConfigSnapshot file = ConfigStore(w.env()).load();
    QCOMPARE(sortedPatterns(file.managed.addresses), (QStringList{u"a.lan"_s, u"build.lan"_s}));
    QVERIFY(!file.managed.keychainDefaults);
    // The import moves the key line rather than copying it; the user's own config must not name
    // the key any more.
    QVERIFY(!TestHome::read(w.env().userConfigURL).contains("IdentityFile"));
    // The full list is compared, so a second identity left over for build.lan would fail here.
    QCOMPARE(w.offered(u"build.lan"_s), (QStringList{w.identity(key), u"identitiesonly yes"_s}));
    QCOMPARE(sshOption(w, u"build.lan"_s, u"addkeystoagent"_s), u"addkeystoagent false"_s);

    // And back on: the flag follows the switch again.
    w.model->setKeychainDefaults(true);
    QVERIFY(w.settle());
    QCOMPARE(sshOption(w, u"build.lan"_s, u"addkeystoagent"_s), u"addkeystoagent true"_s);
    QCOMPARE(w.offered(u"build.lan"_s).constFirst(), w.identity(key));
}

void TestAppModelRaces::enableSheetKeepsWhatCameMeanwhile_data() {
    QTest::addColumn<bool>("windowReadIt");
    // The two rows differ in what the model knows when the sheet is confirmed: a.lan and c.lan in
    // the first, only a.lan in the second.
    QTest::newRow("the window has read the change") << true;
    QTest::newRow("confirmed before the window read it") << false;
}

void TestAppModelRaces::enableSheetKeepsWhatCameMeanwhile() {
    QFETCH(bool, windowReadIt);
    Window w;
    const QString key = w.key(u"id_work"_s);
    // Rules file present, Include line absent: edits wait for the enable sheet.
    w.harness.writeRules({makeAddress(u"a.lan"_s)}, false);
    w.harness.writeSSHFile(u"config"_s, "Host other.example\n  User someone\n");
    QVERIFY(w.start());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::readOnly);
    // Without the Include line the edit is parked in pendingEnable instead of being written, so
    // edit.lan is in neither the file nor the model's list yet.
    run(w.model->addAddressesAsync(u"edit.lan"_s, key));
    QVERIFY(w.model->pendingEnable());

    // While the sheet is open another writer adds c.lan, and the window reads it.
    QList<Address> outside = w.fileAddresses();
    outside.append(makeAddress(u"c.lan"_s));
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    // In the other row this block is skipped and the model still lists only a.lan. Confirming must
    // then build on the file, since writing the model's list plus the edit would drop c.lan.
    if (windowReadIt) {
        w.model->scheduleRefresh(true);
        QVERIFY(w.settle());
        QCOMPARE(sortedPatterns(w.model->addresses()), (QStringList{u"a.lan"_s, u"c.lan"_s}));
        // A reload while the sheet is open must not throw away the waiting edit.
        QVERIFY(w.model->pendingEnable());
    }

    run(w.model->confirmPendingEnableAsync());
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::active);
    QCOMPARE(sortedPatterns(w.fileAddresses()), (QStringList{u"a.lan"_s, u"c.lan"_s, u"edit.lan"_s}));
    QVERIFY(sameAddresses(w.model->addresses(), w.fileAddresses()));
    QCOMPARE(w.offered(u"edit.lan"_s).constFirst(), w.identity(key));
    // c.lan has no key, so there is no identity to look for; any output at all shows that ssh
    // accepts the written config.
    QVERIFY(!ConfigStoreTestSupport::sshG(w.env(), u"c.lan"_s).isEmpty());
    // The undo step carries the name of the user's edit, not of the enabling that came with it.
    QCOMPARE(w.undo.undoText(), u"Assign Address"_s);
}

void TestAppModelRaces::refusedTrashChangesNothing() {
    Window w;
    const QString key = w.key(u"id_work"_s, u"old secret"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    // A copy of the key, so it stays usable while the model's own list changes underneath.
    const SSHKey work = *w.model->findKeyWithID(key);
    const QByteArray rules = TestHome::read(w.env().managedConfigURL);

    // The passphrase change runs; the Trash confirmation is answered meanwhile.
    auto change = w.model->changePassphraseAsync(work, u"old secret"_s, u"new secret"_s, false);
    w.model->setTrashCandidate(work);
    // There is no settle() before the next checks: the refusal must be there as soon as the call
    // returns. Settling first would let the passphrase change end and replace the banner.
    w.model->trashKey(key);
    QVERIFY(!w.model->trashCandidate());
    QVERIFY(w.bannerIsError());
    QCOMPARE(w.bannerText(), u"“id_work” is still being changed. Try again when that has finished."_s);
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(key));
    // A refused Trash leaves no undo step, as there is nothing to take back.
    QCOMPARE(w.undo.count(), 0);

    run(std::move(change));
    QVERIFY(w.settle());
    // The other operation's banner comes after the refusal, not instead of it.
    QCOMPARE(w.bannerText(), u"Passphrase changed for id_work."_s);
    QVERIFY(QFileInfo::exists(key) && QFileInfo::exists(key + u".pub"_s));
    // Opening the key with the new passphrase shows that the change ran to its end undisturbed by
    // the refused Trash.
    QVERIFY(opensWith(w.home, key, u"new secret"_s));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(key));
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(key));
}

void TestAppModelRaces::olderAgentListingNeverReplacesANewer() {
    Window w;
    Agent agent(w.home);
    QVERIFY(agent.isRunning());
    const QString key = w.key(u"id_work"_s);
    QVERIFY(w.start());
    const QString fingerprint = fingerprintOf(w.home, key);
    // The key must be missing at first, or its later presence would prove nothing about the add.
    QVERIFY(!w.model->agentFingerprints().contains(fingerprint));

    // ssh-add -l lists at once but answers only when released: a listing from before the add
    // that ends after it.
    const QString root = w.home.root();
    // The real tool moves aside so that a script can take its path; the script runs it for the
    // actual work.
    const QString real = w.home.tool(u"ssh-add"_s) + u"-real"_s;
    QVERIFY(QFile::rename(w.home.tool(u"ssh-add"_s), real));
    // The script holds a single listing: mv succeeds for one caller only, and later -l calls find
    // no hold-listing and go straight to the real tool. The held call takes the real answer first,
    // then waits, and finally prints that old answer with its own exit status.
    w.home.write(w.home.tool(u"ssh-add"_s),
                 "#!/bin/sh\n"
                 "root='" +
                     root.toUtf8() +
                     "'\n"
                     "case \"$1\" in -l)\n"
                     "  if mv \"$root/hold-listing\" \"$root/listing-held\" 2>/dev/null; then\n"
                     "    out=$('" +
                     real.toUtf8() +
                     "' \"$@\"); status=$?\n"
                     "    touch \"$root/listing-ran\"\n"
                     "    while [ ! -e \"$root/release-listing\" ]; do sleep 0.02; done\n"
                     "    printf '%s\\n' \"$out\"; exit $status\n"
                     "  fi ;;\n"
                     "esac\n"
                     "exec '" +
                     real.toUtf8() + "' \"$@\"\n",
                 0755);
    // Written only now, so the listings made during start() were not held.
    w.home.write(root + u"/hold-listing"_s, {});
    w.model->scheduleRefresh(true);
    // listing-ran appears after the real tool has answered, so the held output is sure to predate
    // the add below.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root + u"/listing-ran"_s), 60000);

    // This add completes while the old listing still waits. Any listing it makes passes through,
    // because the hold is already taken.
    run(w.model->addToAgentAsync(*w.model->findKeyWithID(key), std::nullopt));
    QVERIFY(w.model->agentFingerprints().contains(fingerprint));
    QCOMPARE(w.bannerText(), u"id_work is in the agent."_s);
    w.home.write(root + u"/release-listing"_s, {});
    // Lets the old listing, which lacks the key, arrive last; the two checks below fail if it
    // overwrites the newer state.
    QVERIFY(w.settle());
    QVERIFY(w.model->agentFingerprints().contains(fingerprint));
    QVERIFY(w.model->isInAgent(key));

    // A listing started after the add has the last word.
    QCOMPARE(runTool(w.home, u"ssh-add"_s, {u"-D"_s}).status, 0);
    // The agent was emptied behind the model's back, so only a fresh listing can tell it. This
    // guards against a model that refuses listings altogether after an add.
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QVERIFY(w.model->agentFingerprints().isEmpty());
}

void TestAppModelRaces::quitFinishesTheRulesOfAFileChange() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());

    // A rename, and the window goes away at once, as at quit.
    w.model->setRenamingKey(*w.model->findKeyWithID(key));
    // A nonzero result means only that the rename has started. Whether it worked comes later
    // through operationFinished.
    QVERIFY(w.model->renameKey(key, u"id_git"_s) != 0);
    QVERIFY(w.model->changingFiles());
    // No settle() first: tearing down the busy model must itself finish the rules. The checks
    // after it read only the disk and ssh, because w.model is stale here.
    w.harness.rebuildModel();
    const QString renamed = w.home.sshPath(u"id_git"_s);
    QVERIFY(QFileInfo::exists(renamed) && !QFileInfo::exists(key));
    QCOMPARE(w.fileAddresses().constFirst().keyID, std::optional(renamed));
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(renamed));

    // A new key whose "Use for" addresses wait for the sheet to close: the quit comes in that wait.
    w.model = &w.harness.model();
    // Ten minutes is far longer than this part runs, so the addresses can reach the file only
    // because the quit writes them.
    w.model->newKeyAddressDelay = std::chrono::minutes(10);
    QVERIFY(w.start());
    QSignalSpy finished(w.model, &AppModel::operationFinished);
    const NewKeyRequest request{KeyType::ed25519, std::nullopt, u"id_new"_s, u"me@test"_s, QString()};
    w.model->createKey(request, false, false, u"new.lan other.lan"_s);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 180000);
    // Argument 1 of the signal is the success flag and argument 2 the text to show if it is false.
    QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
    // The key's operation has reported its end, yet the model must still count as busy while the
    // addresses wait; otherwise a quit would drop them.
    QVERIFY(w.model->changingFiles());
    w.harness.rebuildModel();
    w.model = &w.harness.model();

    const QString created = w.home.sshPath(u"id_new"_s);
    QCOMPARE(sortedPatterns(w.fileAddresses()), (QStringList{u"git.lan"_s, u"new.lan"_s, u"other.lan"_s}));
    // git.lan is left out because it belongs to the key renamed in the first half.
    for (const Address &address : w.fileAddresses()) {
        if (address.pattern.text() != u"git.lan"_s)
            QCOMPARE(address.keyID, std::optional(created));
    }
    QCOMPARE(w.offered(u"new.lan"_s).constFirst(), w.identity(created));
    QCOMPARE(w.offered(u"other.lan"_s).constFirst(), w.identity(created));
}

void TestAppModelRaces::quitWaitsForAddressesBeingRead_data() {
    QTest::addColumn<bool>("newKey");
    // A name and its newline take 24 bytes, so the paste row gets 1000000 / 24 = 41666 names, or
    // 999984 bytes, below the 1048576 of 1 MiB. The new key row comes to 480000 bytes.
    QTest::addColumn<int>("count");
    // So many that the pool's read of them is still going when the window goes.
    QTest::newRow("a new key's Use for addresses") << true << 20000;
    // Names of 23 characters and a newline: just under 1 MiB.
    QTest::newRow("a paste of 1 MiB") << false << 1000000 / 24;
}

// The addresses being read when the window goes are written all the same, with their key.
void TestAppModelRaces::quitWaitsForAddressesBeingRead() {
    QFETCH(const bool, newKey);
    QFETCH(const int, count);
    Window w;
    const QString work = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, work)});
    QVERIFY(w.start());
    QStringList names;
    names.reserve(count);
    // Padding to six digits keeps the names equally long and distinct, from host-000000 to
    // host-041665 in the larger row.
    for (int i = 0; i < count; ++i)
        names.append(u"host-%1.example.lan"_s.arg(i, 6, 10, QChar(u'0')));
    const QString text = names.join(u'\n') + u'\n';

    QString key = work;
    if (newKey) {
        QSignalSpy finished(w.model, &AppModel::operationFinished);
        const NewKeyRequest request{KeyType::ed25519, std::nullopt, u"id_new"_s, u"me@test"_s, QString()};
        w.model->createKey(request, false, false, text);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 180000);
        QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
        key = w.home.sshPath(u"id_new"_s);
    } else {
        w.model->addAddresses(text, std::optional(work));
    }
    // Checked without settling, so that the rebuild below meets a model that is still at work.
    QVERIFY(w.model->changingFiles());
    w.harness.rebuildModel();
    w.model = &w.harness.model();

    const QList<Address> written = w.fileAddresses();
    // The extra one is the seeded git.lan, so 20001 or 41667 in all.
    QCOMPARE(written.size(), count + 1);
    // Together with the size check above, comparing sets shows that each name was written once and
    // with the right key, whatever the order.
    QSet<QString> withKey;
    for (const Address &address : written) {
        if (address.keyID == key)
            withKey.insert(address.pattern.text());
    }
    names.append(u"git.lan"_s);
    // git.lan belongs to id_work. It counts in the paste row, where that is the key looked for,
    // and comes off again when the key is the new one.
    if (newKey)
        names.removeLast();
    QCOMPARE(withKey, QSet<QString>(names.cbegin(), names.cend()));
    // The first and last names are enough to show that ssh reads the long file from end to end.
    QCOMPARE(w.offered(names.constFirst()).constFirst(), w.identity(key));
    QCOMPARE(w.offered(u"host-%1.example.lan"_s.arg(count - 1, 6, 10, QChar(u'0'))).constFirst(),
             w.identity(key));
}

// The test functions defined further down still run: the generated code needs only their
// declarations in the class above.
QTEST_MAIN(TestAppModelRaces)
#include "TestAppModelRaces.moc"

namespace {

// The file half of renaming id_work to id_git as the rename does it, without its rules half:
// the state a kill between the two leaves.
QString cutRename(Window &w, const QString &key) {
    // The window must have been started, as the key is taken from the model's list without a
    // check.
    const SSHKey sshKey = *w.model->findKeyWithID(key);
    const QString renamed = w.home.sshPath(u"id_git"_s);
    // The record goes first, then the files move. In the reverse order a kill between the two
    // would leave moved files and no trace of where they went.
    RenameJournal::write(w.env(), key, renamed, sshKey.publicKeyLine.value_or(QString()));
    KeyOperations(w.env()).rename(sshKey, u"id_git"_s);
    return renamed;
}

// Built from the model's state at the moment of the call, so a test has to settle before asking.
QList<ShellText::BannerLine> bannerLines(AppModel &model) {
    return ShellText::banners(model.engineState().kind(), model.engineState().message(), 0,
                              model.addressesWithMissingKey().size(), model.interruptedRenames());
}

// Looks for the line's id, so a change in the banner's wording does not matter here.
bool offersRepair(AppModel &model) {
    const auto lines = bannerLines(model);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const ShellText::BannerLine &line) { return line.id == u"interruptedRename"_s; });
}

} // namespace

void TestAppModelRaces::renameRecordLastsUntilItsRulesAreWritten() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());

    // Held in the rules write's ssh check: the files have moved and the record is still there.
    w.harness.pauseSsh(SSHEnvironment::managedFileName);
    // The hold is already set, so the rename moves the files and then stops in the check of the
    // new rules, which is the moment to look at the record.
    w.model->setRenamingKey(*w.model->findKeyWithID(key));
    QVERIFY(w.model->renameKey(key, u"id_git"_s) != 0);
    QVERIFY(w.harness.waitUntilPaused());
    const QString renamed = w.home.sshPath(u"id_git"_s);
    QVERIFY(QFileInfo::exists(renamed) && !QFileInfo::exists(key));
    const QList<RenameJournal::Entry> records = RenameJournal::readAll(w.env());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.constFirst().oldPath, key);
    QCOMPARE(records.constFirst().newPath, renamed);
    // The record keeps the key blob, not the whole public line, so the .pub file goes through
    // keyBlob() before the two are compared.
    QCOMPARE(records.constFirst().publicKey,
             RenameJournal::keyBlob(QString::fromUtf8(TestHome::read(renamed + u".pub"_s))));
    w.harness.release();
    QVERIFY(w.settle());
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(renamed));
    // The record goes once the rules are written; left behind, it would be judged again at the
    // next start.
    QVERIFY(RenameJournal::readAll(w.env()).isEmpty());

    // A rename whose key no address uses, and a refused one, leave no record.
    const QString spare = w.key(u"id_spare"_s);
    // Takes the name the next rename asks for, so that rename has to fail.
    w.key(u"id_taken"_s);
    w.model->setRenamingKey(*w.model->findKeyWithID(renamed));
    QSignalSpy finished(w.model, &AppModel::operationFinished);
    QVERIFY(w.model->renameKey(renamed, u"id_taken"_s) != 0);
    QVERIFY(w.settle());
    // The call returned nonzero although the rename was refused; the failure shows only in the
    // signal's success flag.
    QVERIFY(!finished.constLast().at(1).toBool());
    w.model->setRenamingKey(*w.model->findKeyWithID(spare));
    QVERIFY(w.model->renameKey(spare, u"id_spare2"_s) != 0);
    QVERIFY(w.settle());
    QVERIFY(finished.constLast().at(1).toBool());
    QVERIFY(RenameJournal::readAll(w.env()).isEmpty());
}

void TestAppModelRaces::renameCutBeforeItsRulesIsRepairedAtStart() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    const QString other = w.key(u"id_other"_s);
    // Two addresses share the renamed key and one has another, so the repair can be seen to change
    // both of the first and leave the third alone.
    w.enableRules(
        {makeAddress(u"git.lan"_s, key), makeAddress(u"ci.lan"_s, key), makeAddress(u"web.lan"_s, other)});
    QVERIFY(w.start());
    const QString renamed = cutRename(w, key);
    // ssh is left naming the file that is gone.
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(key));

    // The new model knows nothing of the rename except what the record and the files tell it.
    w.harness.rebuildModel();
    w.model = &w.harness.model();
    QVERIFY(w.start());
    QCOMPARE(w.model->interruptedRenames(), QStringList{u"“%1” to “%2”"_s.arg(key, renamed)});
    // The offer is expected as the last banner line; the id check that follows keeps some other
    // line from passing for it.
    const ShellText::BannerLine line = bannerLines(*w.model).constLast();
    QCOMPARE(line.id, u"interruptedRename"_s);
    QVERIFY2(line.text.contains(key) && line.text.contains(renamed), qPrintable(line.text));
    QCOMPARE(line.actions, QStringList{ShellText::repointAction()});

    // The banner's button, as the window runs it.
    AppCommands commands(w.model, &w.undo);
    commands.bannerAction(line.actions.constFirst());
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QVERIFY(!offersRepair(*w.model));
    for (const Address &address : w.fileAddresses())
        QCOMPARE(address.keyID, std::optional(address.pattern.text() == u"web.lan"_s ? other : renamed));
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(renamed));
    QCOMPARE(w.offered(u"ci.lan"_s).constFirst(), w.identity(renamed));
    QCOMPARE(w.offered(u"web.lan"_s).constFirst(), w.identity(other));
    QVERIFY(w.model->addressesWithMissingKey().isEmpty());
    QVERIFY(RenameJournal::readAll(w.env()).isEmpty());
    // Two addresses were repointed, but as one step to undo.
    QCOMPARE(w.undo.count(), 1);

    // Nothing is offered again.
    w.harness.rebuildModel();
    // A further start shows that the repair is settled on disk and not just in the model that made
    // it.
    w.model = &w.harness.model();
    QVERIFY(w.start());
    QVERIFY(w.model->interruptedRenames().isEmpty());
}

void TestAppModelRaces::staleRenameRecordIsDropped_data() {
    // The text picks the branch in the test. One that no branch knows falls through to a
    // well-formed record, whose repair would be offered, so a new row needs its own branch.
    QTest::addColumn<QString>("change");
    QTest::newRow("the old file is back") << u"old back"_s;
    QTest::newRow("the rules no longer name it") << u"unassigned"_s;
    QTest::newRow("the new file is gone") << u"new gone"_s;
    QTest::newRow("another key under the new name") << u"other key"_s;
    QTest::newRow("an unreadable record") << u"garbled"_s;
    // Records the window never wrote.
    QTest::newRow("no public key recorded") << u"no public key"_s;
    QTest::newRow("the new path outside the keys folder") << u"outside"_s;
    QTest::newRow("the new path climbs out of the keys folder") << u"dotdot"_s;
    QTest::newRow("the new file is no key") << u"not a key"_s;
}

void TestAppModelRaces::staleRenameRecordIsDropped() {
    QFETCH(QString, change);
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    const QString renamed = cutRename(w, key);
    // The path is noted before the record is altered, as the garbled row makes it unreadable and
    // the last check needs to know which file should be gone.
    const QString record = RenameJournal::readAll(w.env()).constFirst().file;

    if (change == u"old back"_s) {
        // With a copy back under the old name the rules are right again, so there is nothing to
        // repair.
        QVERIFY(QFile::copy(renamed, key));
    } else if (change == u"unassigned"_s) {
        // git.lan stays but without a key, so no rule names the old path.
        ConfigStore(w.env()).save(ManagedConfig{{makeAddress(u"git.lan"_s)}, true});
    } else if (change == u"new gone"_s) {
        QVERIFY(QFile::remove(renamed) && QFile::remove(renamed + u".pub"_s));
    } else if (change == u"other key"_s) {
        // A fresh key takes the new name. The file exists, but its public key differs from the
        // recorded one, and repointing would hand git.lan to a different key.
        QVERIFY(QFile::remove(renamed) && QFile::remove(renamed + u".pub"_s));
        w.key(u"id_git"_s);
    } else if (change == u"garbled"_s) {
        w.home.write(record, "{not json");
    } else {
        // A planted record: the rules still name the missing key, the file it points at exists.
        const QString publicKey = RenameJournal::readAll(w.env()).constFirst().publicKey;
        // Stays the renamed file in the row without a public key, where the empty key is the only
        // thing wrong.
        QString target = renamed;
        if (change == u"outside"_s || change == u"dotdot"_s) {
            const QString folder = QDir::cleanPath(w.home.sshDir() + u"/../elsewhere"_s);
            QVERIFY(QDir().mkpath(folder));
            // Both spellings lead to the same moved file. The second begins with the keys folder
            // and leaves it through "..", so comparing the start of the path would not be enough.
            target = change == u"outside"_s ? folder + u"/id_git"_s : w.home.sshPath(u"../elsewhere/id_git"_s);
            QVERIFY(QFile::rename(renamed, folder + u"/id_git"_s));
            QVERIFY(QFile::rename(renamed + u".pub"_s, folder + u"/id_git.pub"_s));
        } else if (change == u"not a key"_s) {
            QVERIFY(QFile::remove(renamed) && QFile::remove(renamed + u".pub"_s));
            // The name exists in the right folder, so only its content and the missing .pub file
            // can give it away.
            w.home.write(renamed, "just a note\n");
        }
        const QByteArray json = QJsonDocument(QJsonObject{{u"old"_s, key},
                                                          {u"new"_s, target},
                                                          {u"publicKey"_s, change == u"no public key"_s
                                                                               ? QString()
                                                                               : publicKey}})
                                    .toJson();
        // Replaces the record in place, so the next start finds this one alone.
        w.home.write(record, json);
        // The target exists, so the record must be dropped for the row's own fault and not because
        // a file is missing.
        QVERIFY(QFileInfo::exists(target));
    }

    w.harness.rebuildModel();
    w.model = &w.harness.model();
    QVERIFY(w.start());
    QVERIFY(w.model->interruptedRenames().isEmpty());
    QVERIFY(!offersRepair(*w.model));
    // The record must be deleted, not just passed over, or it would be weighed again at each
    // start.
    QVERIFY(!QFileInfo::exists(record));
}
