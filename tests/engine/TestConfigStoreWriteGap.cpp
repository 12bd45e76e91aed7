#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QTest>

#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "NoExchange.h"
#include "PosixIO.h"
#include "ProcessRunner.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// Another program that takes no lock (an editor, a dotfile sync) saves a file while the store
// writes it: held just before the store swaps its file in, it renames its own save over the
// file. Whatever the store does then, that save survives, or the error names the file. Each
// case runs also with the exchanging rename refused, as NFS, CIFS, FUSE and 9p refuse it.
class TestConfigStoreWriteGap : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    SSHEnvironment env() const { return m_home->environment(); }
    QString key(const QString &name) const { return m_home->sshPath(name); }
    Address address(const QString &pattern, const QString &keyName) const {
        return Address(QUuid::createUuid(), *HostPattern::create(pattern), key(keyName));
    }
    QByteArray encoded(const ManagedConfig &config) const {
        return ManagedFileCodec::encode(config, env()).toUtf8();
    }
    QByteArray installedTop() const { return IncludeInstaller::installing(std::nullopt, env()).toUtf8(); }

    // The other program's save: its own temporary file beside the target, renamed over it by mv.
    void otherProgramSaves(const QString &path, const QByteArray &bytes) const {
        const QString temporary = PosixIO::folderOf(path) + u"/.editor-save"_s;
        m_home->write(temporary, bytes);
        const ProcessResult moved =
            ProcessRunner::run(u"/bin/mv"_s, {u"-f"_s, temporary, path}, ProcessEnvironment(), 10);
        QVERIFY2(moved.status == 0, qPrintable(moved.standardError()));
    }

    // Holds the store's `round`-th swap of `path` (1: the write, 2: a rollback's) while the
    // other program saves `bytes` there.
    void saveInTheGap(ConfigStore &store, const QString &path, const QByteArray &bytes, int round = 1) const {
        auto seen = std::make_shared<int>(0);
        store.setStepHook([this, seen, path, bytes, round](const QString &swapped) {
            if (swapped == path && ++*seen == round)
                otherProgramSaves(path, bytes);
        });
    }

    // An ssh that fails as ssh does on a bad configuration.
    SSHEnvironment rejecting() const {
        const QString script = m_home->root() + u"/bin/rejecting-ssh"_s;
        m_home->write(script, "#!/bin/sh\necho 'wrapped: rejected' >&2\nexit 255\n", 0755);
        SSHEnvironment environment = env();
        environment.sshPath = script;
        return environment;
    }

    // The version of the file each copy in the backups folder holds.
    QList<QByteArray> backedUp() const {
        QList<QByteArray> copies;
        const QDir folder(env().backupsDir);
        for (const QString &name : folder.entryList(QDir::Files))
            copies.append(TestHome::read(folder.filePath(name)));
        return copies;
    }

    QStringList temporaries(const QString &folder) const {
        return QDir(folder).entryList({u".*.tmp"_s, u".*.old"_s}, QDir::Files | QDir::Hidden);
    }

    enum class Operation { saveRebased, saveWithoutRebase, disable, enable, rollback };

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }
    void cleanup() { NoExchange::setEnabled(false); }

    void aSaveInTheGapSurvives_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("exchange");
        for (const bool exchange : {true, false}) {
            const char *how = exchange ? "" : ", no exchange";
            QTest::addRow("save with a rebase: made again on it%s", how)
                << int(Operation::saveRebased) << exchange;
            QTest::addRow("save without a rebase: refused%s", how)
                << int(Operation::saveWithoutRebase) << exchange;
            QTest::addRow("disable: ~/.ssh/config refused%s", how) << int(Operation::disable) << exchange;
            QTest::addRow("enable: the new rules file goes again%s", how)
                << int(Operation::enable) << exchange;
            QTest::addRow("a rollback's swap: left as it is%s", how) << int(Operation::rollback) << exchange;
        }
    }
    void aSaveInTheGapSurvives() {
        QFETCH(int, operation);
        QFETCH(bool, exchange);
        NoExchange::setEnabled(!exchange);
        const Operation op = Operation(operation);
        const QByteArray config = installedTop() + "\nHost a\n  User b\n";
        const ManagedConfig base{{address(u"base.lan"_s, u"k_base"_s)}, false};
        m_home->write(env().userConfigURL, op == Operation::enable ? QByteArray("Host a\n  User b\n") : config);
        if (op != Operation::enable)
            m_home->write(env().managedConfigURL, encoded(base));

        ConfigStore store(op == Operation::rollback ? rejecting() : env());
        store.load();
        const bool rulesFile = op != Operation::disable && op != Operation::enable;
        const QString edited = rulesFile ? env().managedConfigURL : env().userConfigURL;
        ManagedConfig theirs = base;
        theirs.addresses.append(address(u"editor.lan"_s, u"k_editor"_s));
        const QByteArray saved = rulesFile ? encoded(theirs) : config + "\nHost editor.lan\n  User ed\n";
        saveInTheGap(store, edited, saved, op == Operation::rollback ? 2 : 1);

        const Address mine = address(u"mine.lan"_s, u"k_mine"_s);
        const ConfigStore::Rebase rebase = [&](const ManagedConfig &onDisk) {
            ManagedConfig made = onDisk;
            made.addresses.append(mine);
            return std::optional(made);
        };
        std::optional<ConfigStoreError> error;
        try {
            switch (op) {
            case Operation::saveRebased:
            case Operation::rollback:
                store.save(ManagedConfig{{base.addresses.first(), mine}, false}, rebase);
                break;
            case Operation::saveWithoutRebase:
                store.save(ManagedConfig{{base.addresses.first(), mine}, false});
                break;
            case Operation::disable:
                store.disable();
                break;
            case Operation::enable:
                store.enable(base);
                break;
            }
        } catch (const ConfigStoreError &caught) {
            error = caught;
        }

        if (op == Operation::saveRebased) {
            QVERIFY2(!error, error ? qPrintable(error->message()) : "");
            // Each version the write was based on was backed up before it was replaced.
            QVERIFY(backedUp().contains(encoded(theirs)));
            const ConfigSnapshot after = ConfigStore(env()).load();
            QStringList patterns;
            for (const Address &address : after.managed.addresses)
                patterns.append(address.pattern.text());
            patterns.sort();
            QCOMPARE(patterns, (QStringList{u"base.lan"_s, u"editor.lan"_s, u"mine.lan"_s}));
            // And ssh reads both.
            QVERIFY(ConfigStoreTestSupport::sshG(env(), u"editor.lan"_s)
                        .contains(u"identityfile "_s + env().configPath(key(u"k_editor"_s))));
            QVERIFY(ConfigStoreTestSupport::sshG(env(), u"mine.lan"_s)
                        .contains(u"identityfile "_s + env().configPath(key(u"k_mine"_s))));
            return;
        }

        QVERIFY(error);
        QCOMPARE(TestHome::read(edited), saved);
        if (op == Operation::rollback) {
            QCOMPARE(error->kind(), ConfigStoreError::Kind::validationFailed);
            QCOMPARE(error->rollbackNotes(),
                     QStringList{u"\u201C%1\u201D changed while SSH checked it, so Keyloft left it as it is. "
                                 u"A backup is in %2."_s.arg(edited, env().backupsDir)});
            return;
        }
        QCOMPARE(error->kind(), ConfigStoreError::Kind::savedMeanwhile);
        QCOMPARE(error->path(), edited);
        QCOMPARE(error->message(), u"Another program saved \u201C%1\u201D while Keyloft was writing it. Its "
                                   u"version is kept and Keyloft changed nothing: try again."_s.arg(edited));
        if (op == Operation::enable)
            QVERIFY(!QFile::exists(env().managedConfigURL));
        else if (op == Operation::disable)
            QCOMPARE(TestHome::read(env().managedConfigURL), encoded(base));
        // No temporary file stays behind.
        QCOMPARE(temporaries(PosixIO::folderOf(edited)), QStringList());
    }

    // The writer is killed just after the rules file left its name (swapped out, or moved aside
    // without the exchange), once with another program's save landing just before: a new store
    // starting on the home puts the moved file back where none stands, keeps every version
    // found nowhere else in the backups folder and names it, and deletes only what the file or
    // a backup holds. The version the write replaced is in a backup.
    void aKilledWriteLosesNoVersion_data() {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<bool>("otherSave");
        QTest::newRow("exchange") << true << false;
        QTest::newRow("exchange, another save in the gap") << true << true;
        QTest::newRow("no exchange") << false << false;
        QTest::newRow("no exchange, another save in the gap") << false << true;
    }
    void aKilledWriteLosesNoVersion() {
        QFETCH(bool, exchange);
        QFETCH(bool, otherSave);
        const ManagedConfig base{{address(u"base.lan"_s, u"k_base"_s)}, false};
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL, encoded(base));
        ManagedConfig theirs = base;
        theirs.addresses.append(address(u"editor.lan"_s, u"k_editor"_s));
        const QString save = m_home->root() + u"/editor-save"_s;
        m_home->write(save, encoded(theirs));

        ProcessEnvironment variables = env().baseProcessEnvironment();
        variables.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        variables.insert(QString::fromLatin1(NoExchange::environmentVariable), exchange ? u"0"_s : u"1"_s);
        const ProcessResult killed =
            ProcessRunner::run(QStringLiteral(KEYLOFT_STORE_HELPER),
                               {u"killed-save"_s, env().homeDir, env().backupsDir, env().sshPath,
                                u"mine.lan"_s, key(u"k_mine"_s), otherSave ? save : u"-"_s},
                               variables, 60);
        QCOMPARE(killed.status, 128 + SIGKILL);
        QVERIFY(!temporaries(m_home->sshDir()).isEmpty());

        const QStringList notes = ConfigStore(env()).removeLeftovers();
        QCOMPARE(temporaries(m_home->sshDir()), QStringList());
        const ConfigSnapshot after = ConfigStore(env()).load();
        QCOMPARE(after.managedState.kind, ManagedState::Kind::ok);
        QVERIFY(backedUp().contains(encoded(base)));

        // Every version kept is named, and only those.
        const QStringList kept = QDir(env().backupsDir).entryList({u"*.kept"_s}, QDir::Files);
        QCOMPARE(notes.size(), kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const QString copy = env().backupsDir + u'/' + kept[i];
            QVERIFY2(notes.filter(copy).size() == 1, qPrintable(notes.join(u'\n')));
            QCOMPARE(notes.filter(copy).constFirst(),
                     u"Keyloft was stopped while saving \u201C%1\u201D and found a version of it that no "
                     u"backup holds; it is kept in \u201C%2\u201D."_s.arg(env().managedConfigURL, copy));
        }
        if (otherSave) {
            const QByteArray saved = encoded(theirs);
            const bool inPlace = TestHome::read(env().managedConfigURL) == saved;
            const bool keptAside = std::any_of(kept.cbegin(), kept.cend(), [&](const QString &name) {
                return TestHome::read(env().backupsDir + u'/' + name) == saved;
            });
            QVERIFY2(inPlace || keptAside, qPrintable(notes.join(u'\n')));
        }
        // ssh reads what the file holds.
        QVERIFY(ConfigStoreTestSupport::sshG(env(), u"base.lan"_s)
                    .contains(u"identityfile "_s + env().configPath(key(u"k_base"_s))));
    }

    // Another program made the very change (spelled its own way): the rebase gives the file's
    // rules, and the save succeeds without writing, backing up or asking ssh.
    void aRebaseGivingTheFileWritesNothing() {
        const Address mine = address(u"mine.lan"_s, u"k_mine"_s);
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL,
                      encoded(ManagedConfig{{address(u"base.lan"_s, u"k_base"_s)}, false}));
        ConfigStore store(env());
        const ManagedConfig base = store.load().managed;
        const QByteArray theirs = encoded(ManagedConfig{base.addresses + QList{mine}, false}) + "\n\n";
        otherProgramSaves(env().managedConfigURL, theirs);

        const ManagedConfig written =
            store.save(ManagedConfig{base.addresses + QList{mine}, false},
                       [&](const ManagedConfig &onDisk) { return std::optional(onDisk); });
        QCOMPARE(written.addresses, base.addresses + QList{mine});
        QCOMPARE(TestHome::read(env().managedConfigURL), theirs);
        QVERIFY(QDir(env().backupsDir).entryList(QDir::Files).isEmpty());
    }

    // A rebase that no longer applies refuses, naming the file, and the other save stays.
    void aRebaseThatDoesNotApplyRefuses() {
        const ManagedConfig base{{address(u"base.lan"_s, u"k_base"_s)}, false};
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL, encoded(base));
        ConfigStore store(env());
        store.load();
        const QByteArray saved = encoded(ManagedConfig{{}, false});
        saveInTheGap(store, env().managedConfigURL, saved);
        try {
            // Made on the rules it was read with; not once the other program emptied them.
            store.save(ManagedConfig{{address(u"mine.lan"_s, u"k"_s)}, false}, [&](const ManagedConfig &onDisk) {
                if (onDisk.addresses.isEmpty())
                    return std::optional<ManagedConfig>();
                return std::optional(ManagedConfig{onDisk.addresses + QList{address(u"mine.lan"_s, u"k"_s)},
                                                   false});
            });
            QFAIL("saved");
        } catch (const ConfigStoreError &error) {
            QCOMPARE(error.kind(), ConfigStoreError::Kind::editNotRebased);
            QCOMPARE(error.path(), env().managedConfigURL);
            QVERIFY(error.message().contains(env().managedConfigURL));
        }
        QCOMPARE(TestHome::read(env().managedConfigURL), saved);
    }
};

QTEST_GUILESS_MAIN(TestConfigStoreWriteGap)
#include "TestConfigStoreWriteGap.moc"
