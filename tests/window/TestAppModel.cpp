// Start-up, reload and refresh of the application model against the real OpenSSH tools.
#include <algorithm>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStoreTestSupport.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "ManagedFileCodec.h"
#include "ProcessRunner.h"

using namespace Qt::StringLiterals;

class TestAppModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshModelIsReadOnlyAndTouchesNothing();
    void engineState_data();
    void engineState();
    void startHoldsWhatTheEngineReturns();
    void agentListsAKeyAddedByTheRealSshAdd();
    void openSSHVersion_data();
    void openSSHVersion();
    void refreshIsDebounced();
    void diskChangesReloadOnce();
    void unchangedHashRunsNoAnalysis();
    void conflictsNeedTheIncludeLine();
    void watchedDirectories();
    void staleSnapshotNeverReplacesAnEdit_data();
    void staleSnapshotNeverReplacesAnEdit();
    void olderReloadNeverOverwritesANewerOne();
    void cutShortAnalysisIsComputedAgain();
    void badInputLosesNothing();
    void listModelsStayConsistent();
};

void TestAppModel::freshModelIsReadOnlyAndTouchesNothing() {
    AppModelHarness harness;
    QVERIFY(harness.isValid());
    const auto before = ConfigStoreTestSupport::captureTree(harness.home().homeDir());
    AppModel &model = harness.model();
    QCOMPARE(model.engineState().kind(), EngineState::Kind::readOnly);
    QVERIFY(model.keychainDefaults());
    QVERIFY(!model.hasLoaded());
    QVERIFY(model.isIdle());
    QTest::qWait(50);
    QCOMPARE(harness.sshRuns(u""_s), 0);
    QCOMPARE(ConfigStoreTestSupport::captureTree(harness.home().homeDir()), before);
}

void TestAppModel::engineState_data() {
    QTest::addColumn<ManagedState>("managed");
    QTest::addColumn<QString>("configError");
    QTest::addColumn<int>("include");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("message");

    const ManagedState repair = ManagedState::needsRepair(u"Line 3: bad"_s);
    const int installed = int(IncludeState::Kind::installed);
    QTest::newRow("repair wins over a config error")
        << repair << u"ssh says no"_s << installed << u"needsRepair"_s << u"Line 3: bad"_s;
    QTest::newRow("config error wins over the include state")
        << ManagedState::ok() << u"ssh says no"_s << installed << u"configError"_s << u"ssh says no"_s;
    QTest::newRow("installed is active")
        << ManagedState::ok() << QString() << installed << u"active"_s << QString();
    QTest::newRow("absent rules file falls through")
        << ManagedState::absent() << QString() << installed << u"active"_s << QString();
    QTest::newRow("misplaced is read only")
        << ManagedState::ok() << QString() << int(IncludeState::Kind::misplaced) << u"readOnly"_s
        << QString();
    QTest::newRow("absent is read only")
        << ManagedState::ok() << QString() << int(IncludeState::Kind::absent) << u"readOnly"_s << QString();
    QTest::newRow("no config is read only")
        << ManagedState::ok() << QString() << int(IncludeState::Kind::noConfigFile) << u"readOnly"_s
        << QString();
    QTest::newRow("unwritable is locked")
        << ManagedState::ok() << QString() << int(IncludeState::Kind::unwritable) << u"locked"_s << QString();
}

void TestAppModel::engineState() {
    QFETCH(ManagedState, managed);
    QFETCH(QString, configError);
    QFETCH(int, include);
    QFETCH(QString, expected);
    QFETCH(QString, message);
    const auto includeKind = IncludeState::Kind(include);
    const IncludeState state = includeKind == IncludeState::Kind::misplaced ? IncludeState::misplaced(4)
                                                                            : IncludeState::of(includeKind);
    const EngineState derived =
        EngineState::derive(managed, configError.isNull() ? std::nullopt : std::optional(configError), state);
    QCOMPARE(derived.kindName(), expected);
    QCOMPARE(derived.message(), message);
}

void TestAppModel::startHoldsWhatTheEngineReturns() {
    AppModelHarness harness;
    harness.writeStandardHome();
    AppModel &model = harness.model();
    QSignalSpy started(&model, &AppModel::reloadStarted);
    model.start();
    model.start();
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(started.count(), 1);
    QCOMPARE(harness.sshRuns(u"-V"_s), 1);
    QVERIFY(model.hasLoaded());

    // The same engine calls made directly.
    ConfigStore store(harness.env());
    const ConfigSnapshot snapshot = store.load();
    QCOMPARE(model.keys(), KeyStore::scan(harness.env(), snapshot.referencedIdentityPaths));
    QCOMPARE(model.addresses(), snapshot.managed.addresses);
    QCOMPARE(model.externalRules(), snapshot.externalRules);
    QCOMPARE(model.includeState(), IncludeState::of(IncludeState::Kind::installed));
    QCOMPARE(model.engineState().kind(), EngineState::Kind::active);
    QCOMPARE(model.userConfigText(), snapshot.userConfigText.value_or(QString()));
    QCOMPARE(model.configHosts(), store.resolveConfigHosts(snapshot.externalRules));
    QCOMPARE(model.conflicts(), store.detectConflicts(snapshot.managed, snapshot.externalRules));
    QCOMPARE(model.lastConfigHash(), std::optional(snapshot.contentHash));

    // What ssh -G says for the user's patterns: *.lan offers the missing key first.
    const QStringList resolved = ConfigStoreTestSupport::sshG(harness.env(), u"x.lan"_s);
    QVERIFY(resolved.contains(u"identityfile ~/.ssh/gone"_s));
    bool found = false;
    for (const ConfigHostUse &use : model.configHosts())
        found |= use.pattern == u"*.lan" && use.identityFiles.value(0) == harness.home().sshPath(u"gone"_s);
    QVERIFY(found);

    // The version the real ssh -V prints, without its suffix pinned.
    const ProcessResult version =
        ProcessRunner::run(harness.env().sshPath, {u"-V"_s}, harness.env().baseProcessEnvironment(), 5);
    QVERIFY(model.opensshVersion().startsWith(u"OpenSSH "_s));
    QCOMPARE(model.opensshVersion(), AppModel::parseOpenSSHVersion(version.standardError()));
}

void TestAppModel::agentListsAKeyAddedByTheRealSshAdd() {
    AppModelHarness harness;
    const KeyToolsTestSupport::Agent agent(harness.home());
    QVERIFY(agent.isRunning());
    const QString key = harness.makeKey(u"id_agent"_s);
    QCOMPARE(KeyToolsTestSupport::runTool(harness.home(), u"ssh-add"_s, {key}).status, 0);
    QVERIFY(harness.startAndWait());
    const QString fingerprint = KeyToolsTestSupport::fingerprintOf(harness.home(), key);
    QVERIFY(fingerprint.startsWith(u"SHA256:"_s));
    QCOMPARE(harness.model().agentFingerprints(), QSet<QString>{fingerprint});
    QVERIFY(harness.model().isInAgent(key));
}

void TestAppModel::openSSHVersion_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("version");
    QTest::newRow("text before the comma") << u"OpenSSH_9.8p1, LibreSSL 3.3.6"_s << u"OpenSSH 9.8p1"_s;
    QTest::newRow("without a comma, whole") << u"OpenSSH_9.2p1_Debian-2"_s << u"OpenSSH 9.2p1 Debian-2"_s;
    QTest::newRow("trimmed, empty pieces dropped") << u"  ,OpenSSH_8.0 ,x\n"_s << u"OpenSSH 8.0 "_s;
    QTest::newRow("nothing") << QString() << QString();
}

void TestAppModel::openSSHVersion() {
    QFETCH(QString, output);
    QFETCH(QString, version);
    QCOMPARE(AppModel::parseOpenSSHVersion(output), version);
}

void TestAppModel::refreshIsDebounced() {
    AppModelHarness harness;
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();
    QSignalSpy started(&model, &AppModel::reloadStarted);

    // Three requests in a row: one reload, after the debounce.
    model.scheduleRefresh(false);
    model.scheduleRefresh(false);
    model.scheduleRefresh(false);
    QCOMPARE(started.count(), 0);
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(started.count(), 1);

    // An immediate request reloads at once and drops the waiting one.
    model.scheduleRefresh(false);
    model.scheduleRefresh(true);
    QCOMPARE(started.count(), 2);
    QVERIFY(harness.waitUntilIdle());
    QTest::qWait(int(harness.model().timing().refreshDebounce.count()) * 2);
    QCOMPARE(started.count(), 2);
}

void TestAppModel::diskChangesReloadOnce() {
    AppModelHarness harness;
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();
    QSignalSpy finished(&model, &AppModel::reloadFinished);

    // A burst of writes in ~/.ssh: one reload.
    for (int i = 0; i < 5; ++i)
        harness.writeSSHFile(u"known_hosts"_s, QByteArray::number(i));
    QVERIFY(finished.wait(30000));
    QVERIFY(harness.waitUntilIdle());
    QTest::qWait(150);
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(finished.count(), 1);

    // A write in an included folder (not ~/.ssh itself) is seen too, and its rules arrive.
    finished.clear();
    harness.writeSSHFile(u"conf.d/extra"_s, "Host cache.internal\n    IdentityFile ~/.ssh/privonly\n");
    QVERIFY(finished.wait(30000));
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(finished.count(), 1);
    const bool seen =
        std::any_of(model.externalRules().cbegin(), model.externalRules().cend(),
                    [](const ExternalRule &rule) { return rule.title().contains(u"cache.internal"); });
    QVERIFY(seen);
}

void TestAppModel::unchangedHashRunsNoAnalysis() {
    AppModelHarness harness;
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());

    // What load alone runs.
    harness.resetRuns();
    ConfigStore(harness.env()).load();
    const int loadRuns = harness.sshRuns();
    QVERIFY(loadRuns > 0);

    // A refresh (not a Sync, which asks everything again) over unchanged files.
    harness.resetRuns();
    harness.model().scheduleRefresh(false);
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(harness.sshRuns(), loadRuns);

    // Forgetting the hash (an address write does) recomputes the uses and conflicts.
    harness.resetRuns();
    harness.model().forgetConfigHash();
    harness.model().scheduleRefresh(false);
    QVERIFY(harness.waitUntilIdle());
    QVERIFY(harness.sshRuns() > loadRuns);
}

void TestAppModel::conflictsNeedTheIncludeLine() {
    AppModelHarness harness;
    const QString key = harness.makeKey(u"id_ed25519"_s);
    harness.writeSSHFile(u"config"_s, "Host *.example.com\n    IdentityFile ~/.ssh/other\n");
    harness.writeRules({testAddress(u"work.example.com"_s, key)}, false);
    QVERIFY(harness.startAndWait());
    QCOMPARE(harness.model().includeState(), IncludeState::of(IncludeState::Kind::absent));
    QVERIFY(harness.model().conflicts().isEmpty());
    QCOMPARE(harness.sshRuns(u"-- work.example.com"_s), 0);
    QCOMPARE(harness.model().configHosts().size(), 1); // the user's own patterns still resolve
}

void TestAppModel::watchedDirectories() {
    AppModelHarness harness;
    TestHome &home = harness.home();
    QDir().mkpath(home.sshPath(u"conf.d"_s));
    const QStringList files = {home.sshPath(u"config"_s), home.sshPath(u"conf.d/a"_s),
                               home.sshPath(u"conf.d/b"_s), home.homeDir() + u"/gone/config"_s};
    // The ssh folder first (text order), each once; a folder that does not exist is left out.
    QCOMPARE(harness.model().watchedDirectories(files),
             QStringList({home.sshDir(), home.sshPath(u"conf.d"_s)}));

    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    const DirectoryWatcher *first = harness.model().watcher();
    QVERIFY(first);
    QCOMPARE(first->paths(), QStringList({home.sshDir(), home.sshPath(u"conf.d"_s)}));
    harness.model().scheduleRefresh(true);
    QVERIFY(harness.waitUntilIdle());
    QCOMPARE(harness.model().watcher(), first);
}

void TestAppModel::staleSnapshotNeverReplacesAnEdit_data() {
    QTest::addColumn<bool>("editFirst");
    QTest::newRow("reload started before the edit") << false;
    // The edit is made and its write started but not landed when the reload reads the file.
    QTest::newRow("reload started while the edit's write waits") << true;
}

void TestAppModel::staleSnapshotNeverReplacesAnEdit() {
    QFETCH(bool, editFirst);
    // A long debounce keeps the write's own refresh from running before the held reload ends.
    AppModelTiming timing = AppModelHarness::fastTiming();
    timing.refreshDebounce = std::chrono::milliseconds(3000);
    AppModelHarness harness(timing);
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();

    QList<Address> edited = model.addresses();
    edited.append(testAddress(u"added.example"_s));
    if (editFirst) {
        model.replaceAddresses(edited);
        model.beginWrite();
    }
    // A refresh whose load reads the files and then waits for ssh's verdict.
    harness.pauseSsh(Resolver::validationHost);
    model.scheduleRefresh(true);
    QVERIFY(harness.waitUntilPaused());

    // The edit's write lands and ends meanwhile.
    if (!editFirst) {
        model.replaceAddresses(edited);
        model.beginWrite();
    }
    model.store()->save(ManagedConfig{edited, model.keychainDefaults()});
    model.endWrite();

    QSignalSpy finished(&model, &AppModel::reloadFinished);
    harness.release();
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
    QCOMPARE(model.addresses(), edited);
    // The write's own refresh then brings the file's state, in the file's order.
    QVERIFY(harness.waitUntilIdle());
    const QList<Address> saved =
        ManagedFileCodec::decode(QString::fromUtf8(TestHome::read(harness.env().managedConfigURL)),
                                 harness.env())
            .addresses;
    QCOMPARE(model.addresses(), saved);
    QCOMPARE(QSet<Address>(saved.cbegin(), saved.cend()), QSet<Address>(edited.cbegin(), edited.cend()));
}

void TestAppModel::olderReloadNeverOverwritesANewerOne() {
    AppModelHarness harness;
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();

    // The older reload holds a snapshot from before the change.
    harness.pauseSsh(Resolver::validationHost);
    model.scheduleRefresh(true);
    QVERIFY(harness.waitUntilPaused());
    harness.writeSSHFile(u"config"_s, "Host late.example\n    IdentityFile ~/.ssh/id_ed25519\n");

    // The newer one reads the change and ends first; then the older one ends.
    QSignalSpy finished(&model, &AppModel::reloadFinished);
    QCoro::Task<> newer = model.reload();
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
    harness.release();
    QVERIFY(harness.waitUntilIdle());

    ConfigStore store(harness.env());
    const ConfigSnapshot now = store.load();
    QCOMPARE(model.externalRules(), now.externalRules);
    QCOMPARE(model.includeState(), now.includeState);
    QCOMPARE(model.configHosts(), store.resolveConfigHosts(now.externalRules));
    QCOMPARE(model.lastConfigHash(), std::optional(now.contentHash));
}

void TestAppModel::cutShortAnalysisIsComputedAgain() {
    AppModelHarness harness;
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();
    const QList<ConfigHostUse> complete = model.configHosts();
    QVERIFY(!complete.isEmpty());

    // A refresh whose analysis is held open on one pattern...
    harness.pauseSsh(u"-- web.example.com"_s);
    model.forgetConfigHash();
    model.scheduleRefresh(true);
    QVERIFY(harness.waitUntilPaused());
    // ...is stopped by the next refresh, whose own load waits until the stopped one ended.
    QSignalSpy finished(&model, &AppModel::reloadFinished);
    harness.pauseSsh(Resolver::validationHost);
    model.scheduleRefresh(false);
    QVERIFY(harness.waitUntilPaused());
    // (A held run ends by ssh's own time-out after 5 s: the checks come well before.)
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
    QCOMPARE(model.configHosts(), complete); // the partial result was not applied
    QVERIFY(!model.lastConfigHash());

    harness.resetRuns();
    harness.release();
    QVERIFY(harness.waitUntilIdle());
    QVERIFY(harness.sshRuns(u"-- web.example.com"_s) >= 1);
    QCOMPARE(model.configHosts(), complete);
    QVERIFY(model.lastConfigHash());
}

void TestAppModel::badInputLosesNothing() {
    AppModelHarness harness;
    harness.writeStandardHome();
    // A rules file the strict decoder refuses, a config ssh rejects, a damaged key file.
    harness.writeSSHFile(SSHEnvironment::managedFileName, "# keyloft rules\nHost broken\n  Bogus\n");
    harness.writeSSHFile(u"config"_s, "Host a\n    NoSuchOption yes\n");
    harness.writeSSHFile(u"damaged"_s, "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n");
    const auto before = ConfigStoreTestSupport::captureTree(harness.home().homeDir());

    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();
    QVERIFY(model.hasLoaded());
    QString decoderMessage;
    try {
        ManagedFileCodec::decode(QString::fromUtf8(TestHome::read(harness.env().managedConfigURL)),
                                 harness.env());
    } catch (const ManagedFileError &error) {
        decoderMessage = error.message();
    }
    QVERIFY(!decoderMessage.isEmpty());
    QCOMPARE(model.managedState(), ManagedState::needsRepair(decoderMessage));
    QCOMPARE(model.engineState(), EngineState::needsRepair(decoderMessage));
    QCOMPARE(model.configError(), Resolver(harness.env()).validate());
    QVERIFY(model.configError()->contains(u"NoSuchOption"_s, Qt::CaseInsensitive));
    const auto damaged = model.findKeyWithID(harness.home().sshPath(u"damaged"_s));
    QVERIFY(damaged);
    QVERIFY(!damaged->issues.isEmpty());
    QCOMPARE(ConfigStoreTestSupport::captureTree(harness.home().homeDir()), before);
}

void TestAppModel::listModelsStayConsistent() {
    AppModelHarness harness;
    AppModel &model = harness.model();
    const QAbstractItemModelTester keys(model.findChild<KeyListModel *>(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QAbstractItemModelTester addresses(model.findChild<AddressListModel *>(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QAbstractItemModelTester rules(model.findChild<ExternalRuleListModel *>(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    harness.writeStandardHome();
    QVERIFY(harness.startAndWait());
    auto *list = model.findChild<AddressListModel *>();
    QCOMPARE(list->rowCount(), 3);
    QCOMPARE(model.findChild<KeyListModel *>()->rowCount(), int(model.keys().size()));
    QCOMPARE(model.findChild<ExternalRuleListModel *>()->rowCount(), int(model.externalRules().size()));

    // Row changes, a new order, a longer list, an emptied one.
    QList<Address> changed = model.addresses();
    changed[0].user = u"git"_s;
    model.replaceAddresses(changed);
    model.setAddressSort(AddressSort::priority);
    changed.append(testAddress(u"zz.example"_s));
    model.replaceAddresses(changed);
    QCOMPARE(list->rowCount(), 4);
    model.replaceAddresses({});
    QCOMPARE(list->rowCount(), 0);
    QFile::remove(harness.home().sshPath(u"privonly"_s));
    model.scheduleRefresh(true);
    QVERIFY(harness.waitUntilIdle());
}

QTEST_MAIN(TestAppModel)
#include "TestAppModel.moc"
