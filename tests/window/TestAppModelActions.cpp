/*
 * Drives an AppModel through edits, drops, imports and undo, and checks the outcome from several
 * sides: the model's own list, the rules file on disk, the banner text, the undo stack and what
 * ssh reports for a host. A test puts its config files in place first, then calls start(), acts on
 * the model, and calls settle() before it looks at anything written in the background. Changes by
 * another program are played by a second ConfigStore on the same paths, or by writing a config
 * file directly. The order matters: a file changed without a refresh leaves the model with an
 * outdated list, and some tests depend on exactly that.
 */
#include "TestAppModelActionsWindow.h"
#include "ConfigFile.h"

namespace {
// Sorting makes the comparison independent of list order, which changes when the file is read
// back. Duplicates are kept, so an address written twice shows up as an extra entry.
QStringList sortedPatterns(const QList<Address> &addresses) {
    QStringList patterns;
    for (const Address &address : addresses)
        patterns.append(address.pattern.text());
    patterns.sort();
    return patterns;
}
} // namespace

// Qt Test runs the private slots in the order declared here and pairs a slot ending in _data with
// the test of the same name, running that test once per row. The class has no fields and no init
// or cleanup slot: a test builds its own Window, so nothing carries over from one to the next.
class TestAppModelActions : public QObject {
    Q_OBJECT

private slots:
    void editsReachSshAndUndo_data();
    void editsReachSshAndUndo();
    void rejectedWriteRestoresTheList();
    void pasteThatWouldPassTheSizeCapIsRefused();
    void blockedStateRefusesUndo();
    void readOnlyHoldsTheEditBack();
    void importTurnsRulesOnFirst();
    void removesMissingKeyLines();
    void hostTestCreditsOnlyWhatSshReads();
    void dropsMoveAddAndAskForAliases();
    void aliasPromptIsResolvedOnce();
    void undoKeepsWhatCameFromOutside();
    void editMeetsAnotherWritersChange();
    void editAnotherWriterMadeAlikeWritesNothing_data();
    void editAnotherWriterMadeAlikeWritesNothing();
    void commitsWaitForAnImport();
    void keychainFlagWriteEndsInRefresh();
};

// A row carries the edit itself as a callable, so that one test body can put different model calls
// through the same do, undo and redo checks. The other columns are the text the undo step must
// show, the host name to ask ssh about, and whether ssh should offer the key for it after the
// edit.
void TestAppModelActions::editsReachSshAndUndo_data() {
    QTest::addColumn<std::function<void(AppModel &, const QString &)>>("edit");
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("offersKey");

    using Edit = std::function<void(AppModel &, const QString &)>;
    // Looks the address up when the edit runs, because the rows are built before any Window exists
    // and so can't hold ids. The fallback gives the lambda an Address to return on every path; a
    // row with a misspelt pattern then shows up in the test's later checks.
    const auto find = [](AppModel &model, const QString &pattern) {
        for (const Address &address : model.addresses()) {
            if (address.pattern.text() == pattern)
                return address;
        }
        return makeAddress(u"missing.invalid"_s);
    };
    // The explicit Edit(...) is needed: a bare lambda would be streamed with its own closure type,
    // which doesn't match the column's std::function type.
    QTest::newRow("add with a key") << Edit([](AppModel &m, const QString &key) {
        m.addAddresses(u"new.lan"_s, std::optional(key));
    }) << u"Assign Address"_s << u"new.lan"_s
                                    << true;
    // The rule is a wildcard, so ssh is asked about a concrete name under it: x.corp.lan matches
    // *.corp.lan. That rule starts with no key, so the key in ssh's answer must come from this
    // edit.
    QTest::newRow("assign") << Edit([find](AppModel &m, const QString &key) {
        m.assignAddresses(QSet<QUuid>{find(m, u"*.corp.lan"_s).id}, std::optional(key));
    }) << u"Assign Address"_s
                            << u"x.corp.lan"_s << true;
    // git.lan has its key from the start, so the key must still be offered after the edit. The
    // change itself is seen by the list comparison, which has to tell a port of 2222 from none.
    QTest::newRow("edit the port") << Edit([find](AppModel &m, const QString &) {
        Address address = find(m, u"git.lan"_s);
        address.port = 2222;
        m.updateAddress(address);
    }) << u"Edit Address"_s << u"git.lan"_s
                                   << true;
    // Assigning std::nullopt takes the key away and leaves the address in the list. The undo step
    // gets a name of its own, not the one used for giving a key.
    QTest::newRow("unassign") << Edit([find](AppModel &m, const QString &) {
        m.assignAddresses(QSet<QUuid>{find(m, u"git.lan"_s).id}, std::nullopt);
    }) << u"Unassign Address"_s
                              << u"git.lan"_s << false;
    QTest::newRow("delete") << Edit([find](AppModel &m, const QString &) {
        m.deleteAddresses(QSet<QUuid>{find(m, u"git.lan"_s).id});
    }) << u"Delete Address"_s
                            << u"git.lan"_s << false;
}

// Makes one edit, undoes it and redoes it, and after each of the three checks that the model and
// the rules file agree. What ssh offers is checked after the edit and again after the undo, so a
// file that looks right but that ssh reads differently still fails.
void TestAppModelActions::editsReachSshAndUndo() {
    QFETCH(std::function<void(AppModel &, const QString &)>, edit);
    QFETCH(QString, actionName);
    QFETCH(QString, host);
    QFETCH(bool, offersKey);

    Window w;
    const QString key = w.key(u"id_work"_s);
    QVERIFY(!key.isEmpty());
    // Done before start(), so the model comes up with rules already active and the edit goes
    // straight to the file. Without it the edit would be held back until the rules are turned on.
    w.enableRules({makeAddress(u"git.lan"_s, key), makeAddress(u"*.corp.lan"_s)});
    QVERIFY(w.start());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::active);
    // These are copies, so they keep the starting state while the model's list changes. The undo
    // is measured against both.
    const QList<Address> before = w.model->addresses();
    const QStringList offeredBefore = w.offered(host);

    edit(*w.model, key);
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QVERIFY(sameAddresses(w.fileAddresses(), w.model->addresses()));
    // Guards the rest of the test: an edit that did nothing would leave before and after equal,
    // and the undo checks would then pass without proving anything.
    QVERIFY(!sameAddresses(before, w.model->addresses()));
    // Two things must hold: the assigned key comes first, and identitiesonly is yes so that ssh
    // doesn't try other agent keys. The comparison joins the first offered entry with the
    // identitiesonly entries and expects exactly these two. mid(0, 1) gives an empty list when
    // nothing is offered, so that case ends as a failed comparison and not as an out-of-range
    // read.
    const QStringList identityFirst{w.identity(key), u"identitiesonly yes"_s};
    if (offersKey)
        QCOMPARE(w.offered(host).mid(0, 1) + w.offered(host).filter(u"identitiesonly"_s), identityFirst);
    else
        QVERIFY(!w.offered(host).contains(u"identitiesonly yes"_s));
    QCOMPARE(w.undo.undoText(), actionName);
    const QList<Address> after = w.model->addresses();

    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY(sameAddresses(w.model->addresses(), before));
    QVERIFY(sameAddresses(w.fileAddresses(), before));
    QCOMPARE(w.offered(host), offeredBefore);
    QCOMPARE(w.undo.redoText(), actionName);

    w.undo.redo();
    QVERIFY(w.settle());
    QVERIFY(sameAddresses(w.model->addresses(), after));
    QVERIFY(sameAddresses(w.fileAddresses(), after));
    // Redo must move along the existing step and not push another, so the stack still holds one
    // step after edit, undo and redo.
    QCOMPARE(w.undo.count(), 1);
}

// An edit that ssh refuses must leave no trace: the model goes back to its earlier list and the
// ssh directory is the same as before, file by file.
void TestAppModelActions::rejectedWriteRestoresTheList() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    const QList<Address> before = w.model->addresses();
    // Taken after start(), so that anything written while starting up isn't counted as a
    // difference.
    const auto files = ConfigStoreTestSupport::captureTree(w.home.sshDir());

    // Port 0 is outside the range 1 to 65535 that ssh accepts, so the rule can be expressed in the
    // list but not used by ssh.
    Address broken = before.constFirst();
    broken.port = 0;
    w.model->updateAddress(broken);
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY2(w.bannerText().startsWith(u"SSH rejected the change, so nothing was saved. "_s),
             qPrintable(w.bannerText()));
    // The fixed opening sentence is 47 characters long with its trailing space. A length above 48
    // means that at least two more characters follow, so ssh's own reason was appended and the
    // banner doesn't stop at the general message.
    QVERIFY(w.bannerText().size() > 48);
    QCOMPARE(w.model->addresses(), before);
    // An empty description means no differences. Comparing strings, not a bool, makes a failure
    // print which files changed.
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(
                 files, ConfigStoreTestSupport::captureTree(w.home.sshDir())),
             QString());
}

// What the window writes it reads back: a paste whose rules file would pass the reader's cap
// is refused before anything is written, and the largest one it takes comes back on reload.
void TestAppModelActions::pasteThatWouldPassTheSizeCapIsRefused() {
    Window w;
    // A rules file some 20 KB below the cap, of a few addresses with very long user names.
    QList<Address> big;
    // The entries are first made without their long user names, so that the size of everything
    // else can be measured before the padding is worked out.
    for (int i = 0; i < 16; ++i)
        big << Address(QUuid::createUuid(), *HostPattern::create(u"big"_s + QString::number(i)), std::nullopt,
                       std::nullopt, QString());
    const qsizetype base = ManagedFileCodec::encode(ManagedConfig{big, true}, w.env()).toUtf8().size();
    // Shares the remaining room among the 16 addresses. With a cap of 16 MiB, 16777216 - 20000 =
    // 16757216 bytes, so each name gets (16757216 - base) / 16 characters, a little under 1047326.
    // Since u takes one byte in UTF-8, characters and bytes are the same count here. The division
    // drops at most 15 bytes.
    for (Address &address : big)
        address.user = QString((ConfigFile::maxFileSize - 20000 - base) / big.size(), u'u');
    w.enableRules(big);
    QVERIFY(w.start());
    QCOMPARE(w.model->addresses().size(), big.size());
    const auto files = ConfigStoreTestSupport::captureTree(w.home.sshDir());
    // The tail is 1 + 60 + 1 + 60 + 4 = 126 characters, with each label below the 63 that DNS
    // allows. The 200 names built from it add up to 25890 characters, more than the roughly 20000
    // bytes left, while a single one fits easily. The limit therefore falls somewhere inside the
    // batch.
    const QString tail = u"."_s + QString(60, u'a') + u"."_s + QString(60, u'b') + u".lan"_s;
    QStringList names;
    for (int i = 0; i < 200; ++i)
        names << u"h"_s + QString::number(i) + tail;

    // No failures are expected because each name is valid by itself. The refusal concerns the
    // whole file, so it comes through the banner and not through the per-entry list.
    QCOMPARE(run(w.model->addAddressesAsync(names.join(u'\n'), std::nullopt)).failures, QStringList());
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    // The message is matched as a whole and its two numbers are captured, so the test can use the
    // model's own count of what fits in the steps below and needn't repeat the size calculation.
    const QRegularExpressionMatch match =
        QRegularExpression(
            u"^The rules file would be larger than 16 MiB, more than Keyloft reads back, so this "
            u"change wasn't made. ([0-9,]+) of its ([0-9,]+) addresses fit.$"_s)
            .match(w.bannerText());
    QVERIFY2(match.hasMatch(), qPrintable(w.bannerText()));
    // The banner counts all addresses in the file, so the 16 already there are taken off to get
    // the number of new names that fit. The commas used as thousands separators have to go before
    // the conversion, which would otherwise give 0.
    const qsizetype fitting = match.captured(1).remove(u',').toLongLong() - big.size();
    QCOMPARE(match.captured(2).remove(u',').toLongLong(), big.size() + names.size());
    // Strictly between 0 and 200, so that both a batch that fits and a batch one larger exist for
    // the checks that follow.
    QVERIFY(fitting > 0 && fitting < names.size());
    QCOMPARE(w.model->addresses().size(), big.size());
    QCOMPARE(ConfigStoreTestSupport::describeDifferences(
                 files, ConfigStoreTestSupport::captureTree(w.home.sshDir())),
             QString());
    QCOMPARE(w.undo.count(), 0);

    // One name more than fits is refused too; exactly those that fit are written and read back.
    w.model->addAddresses(names.mid(0, fitting + 1).join(u'\n'), std::optional<QString>());
    QVERIFY(w.settle());
    QCOMPARE(w.model->addresses().size(), big.size());
    w.model->addAddresses(names.mid(0, fitting).join(u'\n'), std::optional<QString>());
    QVERIFY(w.settle());
    QCOMPARE(w.model->addresses().size(), big.size() + fitting);
    // The count in the banner could be too generous, so the real file is measured too. The refresh
    // after it then proves that the reader takes a file this close to the cap.
    QVERIFY(QFileInfo(w.env().managedConfigURL).size() <= ConfigFile::maxFileSize);
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::active);
    QCOMPARE(w.model->addresses().size(), big.size() + fitting);
    QCOMPARE(w.fileAddresses().size(), big.size() + fitting);
}

// Undo is a write like any other edit, so it must be refused while the config is broken, and the
// refusal must not alter the list, the file or what can be redone.
void TestAppModelActions::blockedStateRefusesUndo() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s)});
    QVERIFY(w.start());
    // Gives the undo stack a real step to refuse. The rules file is read after this has settled,
    // so the bytes kept for comparison include the assigned key.
    w.model->assignAddresses(QSet<QUuid>{w.addressFor(u"git.lan"_s).id}, std::optional(key));
    QVERIFY(w.settle());
    const QByteArray rules = TestHome::read(w.env().managedConfigURL);

    // A hand edit ssh rejects blocks every change, the undo of an earlier edit included.
    const QByteArray config = TestHome::read(w.env().userConfigURL);
    w.home.write(w.env().userConfigURL, config + "\nNoSuchOption yes\n");
    // The model must learn of the broken config before the undo is tried; the state check that
    // follows confirms that it has.
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::configError);

    w.undo.undo();
    QVERIFY(w.settle());
    QCOMPARE(w.bannerText(), u"Address rules can't be changed until the problem above is fixed."_s);
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(key));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    // The refused step is gone rather than offered again as a redo that would replay it.
    QVERIFY(!w.undo.canRedo());
}

// With a user config that has no Include line the model is read-only: an edit is parked in
// pendingEnable, and is carried out once the user confirms turning the rules on.
void TestAppModelActions::readOnlyHoldsTheEditBack() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.home.write(w.env().userConfigURL, "Host other.lan\n  User me\n");
    QVERIFY(w.start());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::readOnly);

    // An empty failures list means that the entry is a valid one, not that it was saved. The
    // checks below show that there is no list change, no rules file and no undo step yet.
    QVERIFY(run(w.model->addAddressesAsync(u"git.lan"_s, key)).failures.isEmpty());
    QVERIFY(w.model->pendingEnable());
    QCOMPARE(w.model->pendingEnable()->actionName, u"Assign Address"_s);
    QVERIFY(w.model->addresses().isEmpty());
    QVERIFY(!QFileInfo::exists(w.env().managedConfigURL));
    QCOMPARE(w.undo.count(), 0);

    // Confirming does two jobs in one go: it adds the Include line after a backup, and then makes
    // the parked edit. That is why an undo step exists from here on and ssh offers the key.
    run(w.model->confirmPendingEnableAsync());
    QVERIFY(w.settle());
    QVERIFY(!w.model->pendingEnable());
    QCOMPARE(w.bannerText(), u"Address rules are on. Your config was backed up first."_s);
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::active);
    QVERIFY(QString::fromUtf8(TestHome::read(w.env().userConfigURL)).contains(u"Include"_s));
    // One copy of the user's config; the rules file's own copies come from its later writes.
    QCOMPARE(QDir(w.env().backupsDir).entryList({u"*-config"_s}, QDir::Files).size(), 1);
    QCOMPARE(w.undo.undoText(), u"Assign Address"_s);
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(key));
}

// Imports a rule from a config that has no Include line yet, so the import also has to turn the
// rules on. Otherwise the rule would leave the user's file and ssh would not read it from
// anywhere.
void TestAppModelActions::importTurnsRulesOnFirst() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.home.write(w.env().userConfigURL,
                 "Host build.lan\n  IdentityFile ~/.ssh/id_work\n  IdentitiesOnly yes\n");
    QVERIFY(w.start());
    QCOMPARE(w.model->externalRules().size(), 1);
    const ExternalRule rule = w.model->externalRules().constFirst();
    // importRule acts on the rule being previewed and returns 0 when it starts nothing. An id that
    // doesn't match gives 0 and leaves the preview usable, as the call with the right id then
    // shows.
    w.model->setImportPreview(rule);
    QCOMPARE(w.model->importRule(u"nothing:1"_s), 0);

    const int token = w.model->importRule(rule.id());
    QVERIFY(token != 0);
    QCOMPARE(w.model->importRule(rule.id()), 0); // the preview is gone: a second click does nothing
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(w.bannerText(), u"Imported build.lan. The original file was backed up."_s);
    QCOMPARE(w.addressFor(u"build.lan"_s).keyID, std::optional(key));
    // Together with the next check this shows that the rule moved and wasn't lost: the user's
    // config no longer names the key, yet ssh still offers it, now by way of the rules file.
    QCOMPARE(w.offered(u"build.lan"_s).constFirst(), w.identity(key));
    QVERIFY(!QString::fromUtf8(TestHome::read(w.env().userConfigURL)).contains(u"IdentityFile"_s));
}

// Removal works in two steps, a plan and its execution, and the file may change between them. An
// outdated plan must be refused, and a new plan on the same file must go through.
void TestAppModelActions::removesMissingKeyLines() {
    Window w;
    // The key id_old is never created in this test, so the IdentityFile line points to a missing
    // file.
    const QByteArray config = "Host old.lan\n  IdentityFile ~/.ssh/id_old\n  User me\n";
    w.home.write(w.env().userConfigURL, config);
    QVERIFY(w.start());
    const QString path = w.home.sshPath(u"id_old"_s);

    LineRemovalPlan plan = run(w.model->planRemovalAsync(path, false));
    QVERIFY(!plan.isEmpty());

    // The file changed since the plan: nothing is written, the store's error reaches the caller.
    const QByteArray changed = "# moved\n" + config;
    w.home.write(w.env().userConfigURL, changed);
    // The flag is needed because a call that doesn't throw would skip the catch block and its
    // comparison without a failure.
    bool thrown = false;
    try {
        run(w.model->removeMissingKeyLinesAsync(plan));
    } catch (const ConfigStoreError &error) {
        thrown = true;
        QCOMPARE(error.message(), ConfigStoreError::changedOnDisk().message());
    }
    QVERIFY(thrown);
    QCOMPARE(TestHome::read(w.env().userConfigURL), changed);

    // The new plan is made from the changed file, so the removal finds the file as planned and can
    // write.
    plan = run(w.model->planRemovalAsync(path, false));
    run(w.model->removeMissingKeyLinesAsync(plan));
    QVERIFY(w.settle());
    QCOMPARE(w.bannerText(), u"Removed id_old from your SSH config. A backup was saved first."_s);
    QVERIFY(!TestHome::read(w.env().userConfigURL).contains("IdentityFile"));
}

// A host test reports two separate things: what ssh resolves for the name, and which of the app's
// addresses is responsible. The second may be credited only while ssh really reads the rules file.
void TestAppModelActions::hostTestCreditsOnlyWhatSshReads() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"*.corp.lan"_s, key)});
    QVERIFY(w.start());

    // ssh can't be asked about a wildcard, so the star is replaced by x: *.corp.lan is tested as
    // x.corp.lan, and the result names the host that was used.
    HostTestResult result = run(w.model->testHostAsync(u"*.corp.lan"_s));
    QCOMPARE(result.host, std::optional(u"x.corp.lan"_s));
    QVERIFY(result.matchedAddress);
    QVERIFY(result.resolution);
    // value(0) gives an empty string when ssh names no identity file, so that case fails the
    // comparison and doesn't index out of range.
    QCOMPARE(result.resolution->identityFiles.value(0), key);

    result = run(w.model->testHostAsync(u"bad%host"_s));
    QVERIFY(result.error);
    QVERIFY(!result.host && !result.resolution);

    // With the Include line gone ssh doesn't read the rules, so no address wins.
    run(w.model->disableRulesAsync());
    QVERIFY(w.settle());
    QCOMPARE(w.bannerText(), u"App-managed rules are off. Your keys and the rules file are untouched."_s);
    // The port is split off before ssh is asked, so the result's host is build.corp.lan. The name
    // does match the *.corp.lan rule still in the list, which makes the missing matchedAddress
    // meaningful. ssh still answers, since a host needs no rule to be resolved.
    result = run(w.model->testHostAsync(u"build.corp.lan:2200"_s));
    QCOMPARE(result.host, std::optional(u"build.corp.lan"_s));
    QVERIFY(!result.matchedAddress);
    QVERIFY(result.resolution);

    // The spy has to exist before the call, because the signal may be sent while testHost is still
    // running.
    QSignalSpy finished(w.model, &AppModel::hostTestFinished);
    const int token = w.model->testHost(u"git.lan"_s);
    // The answer can come before testHost returns.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 30000);
    // The token ties an answer to its request, and the input comes back exactly as typed, so a
    // caller can tell which test a result belongs to.
    QCOMPARE(finished.constFirst().at(0).toInt(), token);
    QCOMPARE(finished.constFirst().at(1).value<HostTestResult>().input, u"git.lan"_s);
}

// Goes through what can be dropped on a key: rows, chips and plain text. A lone address that
// already has another key leads to an alias prompt when it comes as a row or as text, while a chip
// moves to the new key at once.
void TestAppModelActions::dropsMoveAddAndAskForAliases() {
    Window w;
    const QString work = w.key(u"id_work"_s);
    const QString home = w.key(u"id_home"_s);
    w.enableRules({makeAddress(u"git.lan"_s, work), makeAddress(u"build.lan"_s, work),
                   makeAddress(u"*.corp.lan"_s, work)});
    QVERIFY(w.start());
    const QUuid git = w.addressFor(u"git.lan"_s).id;
    const QUuid build = w.addressFor(u"build.lan"_s).id;

    // Two rows: the payload reads back equal, its text is the patterns in list order.
    const std::unique_ptr<QMimeData> payload(w.model->addressDragData({build, git}, DragSource::row));
    const auto item = AddressDragItem::fromMimeData(*payload);
    QVERIFY(item);
    // The ids keep the order in which they were passed in. The text doesn't: it follows the
    // model's list, which is why the expected text is built by walking that list.
    QCOMPARE(item->ids, (QList<QUuid>{build, git}));
    QStringList inListOrder;
    for (const Address &address : w.model->addresses()) {
        if (address.id == git || address.id == build)
            inListOrder.append(address.pattern.text());
    }
    QCOMPARE(payload->text(), inListOrder.join(u'\n'));
    // Exactly one newline for two patterns, so there is no trailing line break.
    QCOMPARE(payload->text().count(u'\n'), 1);

    // A lone row of another key's address asks; the same address as a chip moves.
    w.model->handleDrop({AddressDragItem{{git}, {u"git.lan"_s}, DragSource::row, {}}}, home);
    QVERIFY(w.model->aliasPrompt());
    QCOMPARE(w.model->aliasPrompt()->aliasName, u"git.lan-home"_s);
    QCOMPARE(w.model->aliasPrompt()->targetKeyID, home);
    // Cleared by hand so that a prompt seen, or not seen, after the next drop can only come from
    // that drop.
    w.model->setAliasPrompt(std::nullopt);
    // Same address and same target as before; only the source differs. This one goes in as a map
    // from MIME type to encoded text, so decoding is covered along with the move.
    QVariantMap chip{{AddressDragItem::mimeType(),
                      QString::fromUtf8(AddressDragItem{{git}, {}, DragSource::chip, {}}.encode())}};
    w.model->handleDropData(chip, home);
    QVERIFY(!w.model->aliasPrompt());
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(home));

    // Text: a lone pattern of another key asks; bad entries end in one banner line each.
    w.model->handleDropData({{u"text/plain"_s, u"  build.lan\n"_s}}, home);
    QVERIFY(w.model->aliasPrompt());
    w.model->setAliasPrompt(std::nullopt);
    // A comma separates entries as well. One bad entry doesn't hold back the good one: x.lan is
    // added with the key, and bad%host is named in the banner.
    w.model->handleDropData({{u"text/plain"_s, u"x.lan, bad%host"_s}}, home);
    QVERIFY(w.settle());
    QCOMPARE(w.addressFor(u"x.lan"_s).keyID, std::optional(home));
    QVERIFY(w.bannerIsError());
    QVERIFY(w.bannerText().startsWith(u"bad%host: "_s));
    QVERIFY(!w.bannerText().contains(u'\n'));

    // A public-key line or blank text does nothing.
    const QList<Address> before = w.model->addresses();
    // A public key is one line with several parts separated by spaces, which could be mistaken for
    // a list of patterns. The list is compared before and after to show that nothing was taken
    // from it.
    const QString line = QString::fromUtf8(TestHome::read(work + u".pub"_s));
    w.model->handleDropData({{u"text/plain"_s, line}}, home);
    w.model->handleDropData({{u"text/plain"_s, u" \n "_s}}, home);
    QCOMPARE(w.model->addresses(), before);
    QVERIFY(w.settle());
}

// Tries names that can't be used, then a good one twice with the same prompt id. An id counts for
// one answer, so a double click creates a single alias.
void TestAppModelActions::aliasPromptIsResolvedOnce() {
    Window w;
    const QString work = w.key(u"id_work"_s);
    const QString home = w.key(u"id_home"_s);
    Address git = makeAddress(u"git.lan"_s, work);
    // The user name is set so that the alias can be seen to take it over. The second address,
    // git.lan-work, is there to collide with a name tried below.
    git.user = u"git"_s;
    w.enableRules({git, makeAddress(u"git.lan-work"_s)});
    QVERIFY(w.start());

    const QUuid gitID = w.addressFor(u"git.lan"_s).id;
    // Each attempt starts with a fresh drop and hands resolveAliasPrompt the id of the prompt that
    // drop opened. An empty string means that no prompt came up.
    const auto drop = [&] {
        w.model->handleDrop({AddressDragItem{{gitID}, {}, DragSource::row, {}}}, home);
        return w.model->aliasPrompt() ? w.model->aliasPrompt()->idText() : QString();
    };
    QString prompt = drop();
    QVERIFY(!prompt.isEmpty());
    w.model->resolveAliasPrompt(prompt, true, u"*.x"_s);
    QCOMPARE(w.bannerText(), u"“*.x” isn't a valid alias name."_s);
    prompt = drop();
    w.model->resolveAliasPrompt(prompt, true, u"has space"_s);
    QCOMPARE(w.bannerText(), u"“has space” isn't a valid alias name."_s);
    prompt = drop();
    // Host patterns are compared without regard to case, so this collides with git.lan-work, while
    // the banner repeats the name as it was typed.
    w.model->resolveAliasPrompt(prompt, true, u"Git.Lan-Work"_s);
    QCOMPARE(w.bannerText(), u"“Git.Lan-Work” already exists."_s);

    prompt = drop();
    w.model->resolveAliasPrompt(prompt, true, u"Git-Home"_s);
    w.model->resolveAliasPrompt(prompt, true, u"Git-Home2"_s); // a second click of the same request
    QVERIFY(w.settle());
    // Two addresses at the start and one alias make three; a second click that got through would
    // make four.
    QCOMPARE(w.model->addresses().size(), 3);
    // Typed as Git-Home and found as git-home. The alias points to the real host through hostName
    // and takes over its user, but has the key it was dropped on, while git.lan keeps its own key.
    const Address &alias = w.addressFor(u"git-home"_s);
    QCOMPARE(alias.hostName, std::optional(u"git.lan"_s));
    QCOMPARE(alias.user, std::optional(u"git"_s));
    QCOMPARE(alias.keyID, std::optional(home));
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(work));
    QCOMPARE(w.undo.undoText(), u"Create Alias"_s);
    QCOMPARE(w.offered(u"git-home"_s).constFirst(), w.identity(home));
}

// An undo step is applied to the file as it stands at that moment and doesn't bring back an old
// copy of the list. This test follows two steps, adding c.lan and giving a.lan a key, through
// changes made by someone else in between.
void TestAppModelActions::undoKeepsWhatCameFromOutside() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    const QString other = w.key(u"id_other"_s);
    w.enableRules({makeAddress(u"b.lan"_s), makeAddress(u"a.lan"_s)});
    QVERIFY(w.start());

    // The file is written in specificity order: reading it back reorders, the step stays.
    w.model->addAddresses(u"c.lan"_s, std::optional(key));
    QVERIFY(w.settle());
    w.model->assignAddresses(QSet<QUuid>{w.addressFor(u"a.lan"_s).id}, std::optional(key));
    QVERIFY(w.settle());
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QCOMPARE(w.undo.count(), 2);

    // Another program saves the rules file with an address of its own (d.lan): the steps stay,
    // and undoing one undoes only what it did, on the file as it stands.
    QList<Address> outside = w.model->addresses();
    outside.append(makeAddress(u"d.lan"_s, other));
    // A separate store writes straight to the same rules file, without the model's knowledge. The
    // refresh after it lets the model read the result before the undo.
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QVERIFY(sameAddresses(w.model->addresses(), outside));
    QCOMPARE(w.undo.count(), 2);
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    // The newest step gave a.lan its key, so undoing it leaves a.lan with none. d.lan must keep
    // its key, because no step of this window touched it.
    QCOMPARE(w.addressFor(u"a.lan"_s).keyID, std::nullopt);
    QVERIFY(sameAddresses(w.model->addresses(), w.fileAddresses()));
    QCOMPARE(w.offered(u"d.lan"_s).constFirst(), w.identity(other));
    QVERIFY(!w.offered(u"a.lan"_s).contains(w.identity(key)));
    // Redo makes the step again, also on the file as it stands.
    w.undo.redo();
    QVERIFY(w.settle());
    QCOMPARE(w.addressFor(u"a.lan"_s).keyID, std::optional(key));
    // a.lan, b.lan and c.lan from this window and d.lan from the other program make four.
    QCOMPARE(w.fileAddresses().size(), 4);

    // A step whose address the other program changed since can't be made there: refused with
    // a banner, the file as the other program left it, and the step gone.
    outside = w.fileAddresses();
    // The step would take id_work away from a.lan, but the other program now has id_other there,
    // so the state the step wants to reverse no longer exists.
    for (Address &address : outside) {
        if (address.pattern.text() == u"a.lan"_s)
            address.keyID = other;
    }
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    const QByteArray theirs = TestHome::read(w.env().managedConfigURL);
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QCOMPARE(w.bannerText(),
             u"“Assign Address” can't be undone: an address it changed was changed or removed "
             u"since, by another program or a hand edit. Nothing was changed."_s);
    QCOMPARE(TestHome::read(w.env().managedConfigURL), theirs);
    // Of the two steps the refused one is dropped and the one that added c.lan is left.
    QCOMPARE(w.undo.count(), 1);
    QVERIFY(!w.undo.canRedo());
    // The older step still undoes its own address.
    w.undo.undo();
    QVERIFY(w.settle());
    // Undoing the older step removes c.lan alone. a.lan still has the other program's key, which
    // the refused step didn't touch.
    QCOMPARE(sortedPatterns(w.fileAddresses()), (QStringList{u"a.lan"_s, u"b.lan"_s, u"d.lan"_s}));
    QCOMPARE(w.addressFor(u"a.lan"_s).keyID, std::optional(other));
}

// Here the edit is made while the model's list is outdated. The model has to notice the newer file
// when it writes and make the edit on that list, or refuse when the two contradict each other.
void TestAppModelActions::editMeetsAnotherWritersChange() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"a.lan"_s)});
    QVERIFY(w.start());
    w.model->addAddresses(u"b.lan"_s, std::optional(key));
    QVERIFY(w.settle());
    QCOMPARE(w.undo.count(), 1);

    // Another window writes the rules file; this model's edit comes before it has noticed.
    QList<Address> outside = w.model->addresses();
    outside.append(makeAddress(u"d.lan"_s));
    // No refresh follows on purpose: the model still has the list without d.lan when it is asked
    // to add e.lan. Writing that list as it is would lose d.lan.
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    w.model->addAddresses(u"e.lan"_s, std::optional(key));
    QVERIFY(w.settle());

    // The edit is made again on the file's list: both writers' rules stand, and the steps stay
    // (each is made on the file as it stands when undone).
    QStringList patterns;
    for (const Address &address : w.fileAddresses())
        patterns << address.pattern.text();
    patterns.sort();
    QCOMPARE(patterns, QStringList({u"a.lan"_s, u"b.lan"_s, u"d.lan"_s, u"e.lan"_s}));
    QVERIFY(sameAddresses(w.model->addresses(), w.fileAddresses()));
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(w.undo.count(), 2);
    QVERIFY(w.offered(u"e.lan"_s).contains(w.identity(key)));

    // The same address added alike by both stands once.
    outside = w.model->addresses();
    outside.append(makeAddress(u"h.lan"_s, key));
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    w.model->addAddresses(u"h.lan"_s, std::optional(key));
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    // a.lan, b.lan, d.lan, e.lan and one h.lan make five; keeping both copies of h.lan would make
    // six.
    QCOMPARE(w.fileAddresses().size(), 5);

    // When the edit can't be made on the file's list (the other writer gave g.lan another
    // key), it is refused naming the file, which keeps the other writer's list; its own step
    // goes and the older ones stay.
    const QString other = w.key(u"id_other"_s);
    w.model->addAddresses(u"f.lan"_s, std::optional(key));
    QVERIFY(w.settle());
    // One step each for b.lan, e.lan, h.lan and f.lan. The h.lan edit counts although the other
    // writer had already added the same address.
    QCOMPARE(w.undo.count(), 4);
    outside = w.model->addresses();
    outside.append(makeAddress(u"g.lan"_s, other));
    ConfigStore(w.env()).save(ManagedConfig{outside, true});
    // Read after the other writer's save, so the comparison below shows that the refused edit
    // didn't write the file again, not even with equal content in another form.
    const QByteArray written = TestHome::read(w.env().managedConfigURL);
    w.model->addAddresses(u"g.lan"_s, std::optional(key));
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY2(w.bannerText().contains(w.env().managedConfigURL), qPrintable(w.bannerText()));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), written);
    QCOMPARE(w.undo.count(), 4);
    QCOMPARE(w.undo.undoText(), u"Assign Address"_s);
}

// The rows hold a name and not a callable, because the test has to make each edit twice by
// different means: once on a plain list as the other program, and once through the model.
void TestAppModelActions::editAnotherWriterMadeAlikeWritesNothing_data() {
    QTest::addColumn<QString>("edit");
    QTest::newRow("the same key given") << u"assign"_s;
    QTest::newRow("the same address deleted") << u"delete"_s;
    QTest::newRow("the same address added with the same key") << u"add"_s;
}

// Another program made exactly the edit the window makes, before the window read it: the edit
// succeeds, and the file (already as wanted) is neither written nor backed up again.
void TestAppModelActions::editAnotherWriterMadeAlikeWritesNothing() {
    QFETCH(const QString, edit);
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"a.lan"_s), makeAddress(u"b.lan"_s)});
    QVERIFY(w.start());
    // Copied before anything changes, so both writers mean the same address by its id, even after
    // the other one has deleted it.
    const Address a = w.addressFor(u"a.lan"_s);
    QList<Address> theirs = w.model->addresses();
    if (edit == u"assign"_s)
        theirs = AddressEdits::assigning(theirs, {a.id}, key);
    else if (edit == u"delete"_s)
        theirs = AddressEdits::deleting(theirs, {a.id});
    else
        theirs.append(makeAddress(u"new.lan"_s, key));
    ConfigStore(w.env()).save(ManagedConfig{theirs, true});
    const QByteArray saved = TestHome::read(w.env().managedConfigURL);
    // Counted after the other program's save, so a backup made by that save isn't blamed on the
    // model's edit.
    const int backups = int(QDir(w.env().backupsDir).entryList(QDir::Files).size());

    if (edit == u"assign"_s)
        w.model->assignAddresses(QSet<QUuid>{a.id}, std::optional(key));
    else if (edit == u"delete"_s)
        w.model->deleteAddresses(QSet<QUuid>{a.id});
    else
        w.model->addAddresses(u"new.lan"_s, std::optional(key));
    QVERIFY(w.settle());

    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), saved);
    QCOMPARE(int(QDir(w.env().backupsDir).entryList(QDir::Files).size()), backups);
    QVERIFY(sameAddresses(w.model->addresses(), w.fileAddresses()));
    // The edit counts as done although nothing was written, so it still gets its undo step.
    QCOMPARE(w.undo.count(), 1);
}

// An import and an edit both rewrite the rules file. If the edit were written from a list taken
// before the import finished, one of the two results would be lost.
void TestAppModelActions::commitsWaitForAnImport() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"a.lan"_s)});
    // The existing config is kept and the Host block added after it, because it holds the Include
    // line that makes the rules active.
    w.home.write(w.env().userConfigURL,
                 TestHome::read(w.env().userConfigURL) + "\nHost build.lan\n  IdentityFile ~/.ssh/id_work\n");
    QVERIFY(w.start());
    QCOMPARE(w.model->externalRules().size(), 1);

    // The task is kept and not waited for, so that the edit on the next line arrives in the middle
    // of the import. run() then sees the import through, and settle() waits for the edit queued
    // behind it.
    auto import = w.model->importRuleAsync(w.model->externalRules().constFirst());
    w.model->addAddresses(u"edit.lan"_s, std::nullopt); // while the import runs
    run(std::move(import));
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QStringList patterns;
    for (const Address &address : w.fileAddresses())
        patterns.append(address.pattern.text());
    patterns.sort();
    // The address from the start, the imported one and the edited one all have to be there.
    QCOMPARE(patterns, (QStringList{u"a.lan"_s, u"build.lan"_s, u"edit.lan"_s}));
}

// The flag has no address of its own to check, so the test follows it from the model to the file
// and back: the model shows it at once, and the file and a reload follow later.
void TestAppModelActions::keychainFlagWriteEndsInRefresh() {
    Window w;
    w.enableRules({makeAddress(u"a.lan"_s)});
    QVERIFY(w.start());
    QVERIFY(w.model->keychainDefaults());

    // Attached before the change, so that a reload that ends quickly isn't missed.
    QSignalSpy reloads(w.model, &AppModel::reloadFinished);
    w.model->setKeychainDefaults(false);
    QVERIFY(!w.model->keychainDefaults());
    QVERIFY(w.settle());
    QVERIFY(reloads.size() >= 1);
    QVERIFY(!ConfigStore(w.env()).load().managed.keychainDefaults);
    // Off means that the line is absent, not that it is written with the value no. Turning the
    // flag on again brings back the line with yes.
    QVERIFY(!TestHome::read(w.env().managedConfigURL).contains("AddKeysToAgent"));
    w.model->setKeychainDefaults(true);
    QVERIFY(w.settle());
    QVERIFY(TestHome::read(w.env().managedConfigURL).contains("AddKeysToAgent yes"));
}

// Provides main() with the application object and event loop that queued signals need. The moc
// output is included below because the Q_OBJECT class is declared in a .cpp file, where no header
// would bring in its meta-object code.
QTEST_MAIN(TestAppModelActions)
#include "TestAppModelActions.moc"
