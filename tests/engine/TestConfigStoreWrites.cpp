/*
 * Runs the store's operations on a throwaway home folder and checks what is left on disk
 * afterwards. A typical case writes its starting files, captures them with tree(), lets a
 * ConfigStore act, and then compares bytes, modes, inodes or the whole capture. The setup has to
 * be finished before that capture, and external rules have to be read before a case edits the file
 * they came from. The home in m_home is the state the helpers share, and it is replaced before
 * each test row. Failures reach the assertions as values through storeError(), or are caught on
 * the spot where a POSIXError is expected.
 */
#include <csignal>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <QDir>
#include <QFile>
#include <QTest>

#include "ConfigLoader.h"
#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "ProcessRunner.h"
#include "Resolver.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using ConfigStoreTestSupport::fileMode;

namespace {

// Turns a thrown ConfigStoreError into a value, so that a test can check its kind, path and text
// after the call. An empty result means the operation finished, which is why callers verify the
// result before they dereference it. Other exceptions, POSIXError among them, pass through; tests
// that expect one catch it themselves.
template<typename Operation> std::optional<ConfigStoreError> storeError(Operation &&operation) {
    try {
        operation();
    } catch (const ConfigStoreError &error) {
        return error;
    }
    return std::nullopt;
}

// Tells a file that was left alone from one that was replaced with equal bytes, since a new file
// renamed into place has another inode. stat follows links, so for a link this is the target's
// number. A missing file gives 0, so two calls on a missing file compare equal.
ino_t inode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Takes the list by value, so the caller keeps its full output. What remains is the part of ssh
// -G's answer that an import must not alter; the key lines are expected to differ and are checked
// on their own.
QStringList withoutIdentityLines(QStringList lines) {
    lines.removeIf([](const QString &line) {
        return line.startsWith(u"identityfile "_s) || line.startsWith(u"identitiesonly "_s);
    });
    return lines;
}

} // namespace

// Compares the home (backups aside) with an earlier capture, naming what differs.
#define VERIFY_UNCHANGED(before)                                                                             \
    do {                                                                                                     \
        const QString differences = ConfigStoreTestSupport::describeDifferences(before, tree());             \
        QVERIFY2(differences.isEmpty(), qPrintable(differences));                                            \
    } while (false)

// The store's writes against the real ssh -G: what they write, what they back up, and that a
// refused or rejected write leaves every file as it was.
class TestConfigStoreWrites : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // Returns a value made anew on each call, so a test can change its own copy, for example
    // sshPath, without affecting what later calls give.
    SSHEnvironment env() const { return m_home->environment(); }
    // An environment whose ssh can't be started: any ssh run fails the write.
    SSHEnvironment withoutSSH() const {
        SSHEnvironment environment = env();
        // No test creates this file. A save or disable that succeeds with this environment has
        // therefore not started ssh, which is how the tests with nothing to do prove it.
        environment.sshPath = m_home->root() + u"/bin/no-ssh"_s;
        return environment;
    }
    // This gives a path and makes no file. Apart from percentInKeyPaths, which generates real
    // keys, the tests name keys that don't exist, because ssh -G prints an IdentityFile without
    // opening it.
    QString key(const QString &name) const { return m_home->sshPath(name); }
    // Each call makes a new id, so two calls with the same arguments give different addresses:
    // keep the returned object where a test compares ids or whole addresses. The pattern must be
    // one HostPattern::create accepts, as its result is dereferenced unchecked. A keyName of
    // nullopt gives an address without a key.
    Address address(const QString &pattern, const std::optional<QString> &keyName,
                    std::optional<int> port = std::nullopt) const {
        return Address(QUuid::createUuid(), *HostPattern::create(pattern),
                       keyName ? std::optional(key(*keyName)) : std::nullopt, std::nullopt, std::nullopt,
                       port);
    }
    // The expected bytes come from the codec itself. A comparison with them shows which rules were
    // written, not that ssh understands the format; the tests that ask ssh show that.
    QByteArray encoded(const ManagedConfig &config) const {
        return ManagedFileCodec::encode(config, env()).toUtf8();
    }
    // The text that turning on address rules gives a home with no config: the marker line and the
    // Include line, as enableWithoutConfig spells out. Tests append a line break and then the
    // user's own text, which leaves one blank line between the two.
    QByteArray installedTop() const { return IncludeInstaller::installing(std::nullopt, env()).toUtf8(); }
    // Leaves out .local, where the backups folder lies, so an unchanged tree says nothing about
    // backups. Tests that care whether a copy was made check backups() as well.
    QMap<QString, EntryState> tree() const {
        return ConfigStoreTestSupport::captureTree(m_home->homeDir(), {u".local"_s});
    }
    // A folder that doesn't exist lists as empty, so isEmpty() holds both when no backup was made
    // and when the folder was never created.
    QStringList backups() const { return QDir(env().backupsDir).entryList(QDir::Files, QDir::Name); }
    // Reads the files as they are at the time of the call. Tests that damage or edit a file take
    // the rules first, and the store then gets rules that describe the older text.
    QList<ExternalRule> userRules() const { return ExternalRules::make(ConfigLoader::load(env()), env()); }
    // Makes the backups folder impossible to create.
    void blockBackups() const { m_home->write(m_home->homeDir() + u"/.local/share"_s, "not a folder"); }

    // The store's writing operations as data, so that one test body can run the same check on
    // several of them.
    enum class Operation { save, enable, disable, rebuild, importRule };

    // The config is ignored by disable and rebuild. The rule matters to importRule alone, where it
    // is dereferenced, so a caller choosing that operation must pass one. The configs that rebuild
    // and importRule return are dropped here; tests that need them call the store directly.
    void perform(ConfigStore &store, Operation operation, const ManagedConfig &config,
                 const std::optional<ExternalRule> &rule = std::nullopt) const {
        switch (operation) {
        case Operation::save:
            store.save(config);
            break;
        case Operation::enable:
            store.enable(config);
            break;
        case Operation::disable:
            store.disable();
            break;
        case Operation::rebuild:
            store.rebuild();
            break;
        case Operation::importRule:
            store.importRule(*rule, config);
            break;
        }
    }

private Q_SLOTS:
    // Qt Test calls this before every row of every test, so no row sees another's files. Assigning
    // the new home destroys the previous one.
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }

    // Fixes the full wording, including where the detail and the path go. Later tests match just a
    // fragment of ssh's answer or the opening sentence, so a change of wording shows up here
    // first.
    void errorMessages() {
        QCOMPARE(ConfigStoreError::validationFailed(u"line 1: Bad."_s).message(),
                 u"SSH rejected the change, so nothing was saved. line 1: Bad."_s);
        QCOMPARE(ConfigStoreError::notImportable(u"It sets more than one key."_s).message(),
                 u"This rule can't be imported. It sets more than one key."_s);
        QCOMPARE(ConfigStoreError::notEnabled().message(), u"Turn on address rules first."_s);
        QCOMPARE(ConfigStoreError::changedOnDisk().message(),
                 u"The file changed on disk. Refresh and try again."_s);
        const auto unreadable = ConfigStoreError::unreadableFile(u"/h/.ssh/config"_s, u"Permission denied"_s);
        QCOMPARE(
            unreadable.message(),
            u"Keyloft can't read \u201C/h/.ssh/config\u201D (Permission denied), so it won't change it."_s);
        QCOMPARE(unreadable.path(), u"/h/.ssh/config"_s);
        QCOMPARE(unreadable.kind(), ConfigStoreError::Kind::unreadableFile);
    }

    // MARK: - Save

    void saveOfTheSameRulesWritesNothing() {
        const ManagedConfig config{{address(u"web"_s, u"k_web"_s)}, true};
        m_home->write(env().managedConfigURL, encoded(config), 0640);
        const auto before = tree();
        // Taken before the save because writing the same bytes again would leave the contents
        // equal; the inode is what would give a replacement away. The 0640 mode also differs from
        // the 0600 that new files get.
        const ino_t node = inode(env().managedConfigURL);
        ConfigStore store(withoutSSH());
        store.save(config);
        QCOMPARE(inode(env().managedConfigURL), node);
        VERIFY_UNCHANGED(before);
    }

    void saveCreatesTheSSHFolder() {
        // The save has to make the folder itself, and with the modes that keep it private: 0700
        // for the folder and 0600 for the file. There is no config here either, so a save doesn't
        // depend on address rules being turned on. With no earlier rules file there is nothing to
        // back up.
        QDir(m_home->sshDir()).removeRecursively();
        const ManagedConfig config{{address(u"web"_s, u"k_web"_s)}, false};
        ConfigStore store(env());
        store.save(config);
        QCOMPARE(fileMode(m_home->sshDir()), 0700u);
        QCOMPARE(fileMode(env().managedConfigURL), 0600u);
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(config));
        QVERIFY(backups().isEmpty());
    }

    // ssh refuses a port of 0 that the rules file's own decoder accepts.
    void saveRejected_data() {
        // asLink has an effect just where rulesBefore is true, since a link needs an old file to
        // point to.
        QTest::addColumn<bool>("rulesBefore");
        QTest::addColumn<bool>("asLink");
        QTest::newRow("new rules file is deleted again") << false << false;
        QTest::newRow("old rules file back, mode kept") << true << false;
        QTest::newRow("rules file that is a link stays a link") << true << true;
    }
    void saveRejected() {
        QFETCH(bool, rulesBefore);
        QFETCH(bool, asLink);
        m_home->write(env().userConfigURL, installedTop());
        if (rulesBefore) {
            const QByteArray old = encoded(ManagedConfig{{address(u"old"_s, u"k_old"_s)}, false});
            if (asLink) {
                // The real file lies outside the .ssh folder and the rules file is a link to it.
                // The capture covers both places, so the test fails if the link is replaced by a
                // plain file, and also if the target keeps the rejected rules.
                m_home->write(m_home->homeDir() + u"/dotfiles/rules"_s, old, 0640);
                QVERIFY(QFile::link(m_home->homeDir() + u"/dotfiles/rules"_s, env().managedConfigURL));
            } else {
                m_home->write(env().managedConfigURL, old, 0640);
            }
        }
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] {
            // Port 0 gets past the store's own check of the rules, so the refusal has to come from
            // ssh after the file was put in place. That is what makes this a test of the rollback;
            // rules refused earlier would give invalidRules and leave nothing to undo.
            store.save(ManagedConfig{{address(u"web"_s, u"k"_s, 0)}, false});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::validationFailed);
        QVERIFY2(error->detail().contains(u"Bad port"_s), qPrintable(error->message()));
        QVERIFY(error->message().startsWith(u"SSH rejected the change, so nothing was saved. "_s));
        VERIFY_UNCHANGED(before);
    }

    // Rules the next load could not read back are refused before anything is written.
    void saveOfUndecodableRules_data() {
        // The rows fail in different ways. The first two give text that the decoder refuses, with
        // a message about the duplicate or the line. The third decodes without complaint but to a
        // shorter user name, so it is found by comparing what is read back with what was to be
        // saved.
        QTest::addColumn<ManagedConfig>("config");
        QTest::addColumn<QString>("decoderMessage");
        const QUuid id = QUuid::createUuid();
        QTest::newRow("two keyed addresses with one pattern")
            << ManagedConfig{{address(u"web"_s, u"k1"_s), address(u"web"_s, u"k2"_s)}, false}
            << u"Duplicate address web."_s;
        QTest::newRow("host name with a line break")
            << ManagedConfig{{Address(id, *HostPattern::create(u"web"_s), u"/k"_s, u"a\nb"_s)}, false}
            << u"Line "_s;
        QTest::newRow("keyless user with a blank reads back cut")
            << ManagedConfig{{Address(id, *HostPattern::create(u"web"_s), std::nullopt, std::nullopt,
                                      u"a b"_s)},
                             false}
            << u"The address \u201Cweb\u201D has a value the rules file can't hold."_s;
    }
    void saveOfUndecodableRules() {
        QFETCH(ManagedConfig, config);
        QFETCH(QString, decoderMessage);
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { store.save(config); });
        QVERIFY(error);
        // The kind separates the store's own refusal from validationFailed, which would mean that
        // the rules had already been put before ssh.
        QCOMPARE(error->kind(), ConfigStoreError::Kind::invalidRules);
        QVERIFY2(error->detail().contains(decoderMessage), qPrintable(error->message()));
        VERIFY_UNCHANGED(before);
    }

    // Nor a file the reader would refuse as too large, on every path that writes one.
    void rulesPastTheSizeCap_data() {
        QTest::addColumn<Operation>("operation");
        // Both operations can write a rules file: save does so directly, and enable does when the
        // home has none yet, as here.
        QTest::newRow("save") << Operation::save;
        QTest::newRow("enable") << Operation::enable;
    }
    void rulesPastTheSizeCap() {
        QFETCH(Operation, operation);
        QList<Address> addresses;
        // Each user name is 1 << 20 = 1,048,576 bytes, and the limit of 16 MiB is 16 times that,
        // 16,777,216. Sixteen names alone would fill it and leave no room for the header and the
        // other lines of each block, so 15 addresses fit, the number the message below gives. All
        // 17 are over the limit by more than a whole name.
        for (int i = 0; i < 17; ++i)
            addresses << Address(QUuid::createUuid(), *HostPattern::create(u"big"_s + QString::number(i)),
                                 std::nullopt, std::nullopt, QString(1 << 20, u'u'));
        const ManagedConfig config{addresses, true};
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { perform(store, operation, config); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::rulesTooLarge);
        QCOMPARE(error->message(),
                 u"The rules file would be larger than 16 MiB, more than Keyloft reads back, so this change "
                 u"wasn't made. 15 of its 17 addresses fit."_s);
        VERIFY_UNCHANGED(before);
    }

    // Saving over a rules file the strict decoder refuses (one hand-added line) keeps a copy
    // of it; when that copy can't be made, nothing is written.
    void saveOverADamagedRulesFileBacksItUp() {
        m_home->write(env().userConfigURL, installedTop());
        // replace() changes every match, so each block with that line gets a ProxyJump, an option
        // the strict decoder doesn't accept. Three addresses against the replacement's one also
        // make this file the larger of the two, which the size limit below relies on.
        const QByteArray damaged =
            encoded(
                ManagedConfig{
                    {address(u"a"_s, u"k_a"_s), address(u"b"_s, u"k_b"_s), address(u"c"_s, u"k_c"_s)}, false})
                .replace("  IdentitiesOnly yes\n", "  IdentitiesOnly yes\n  ProxyJump j\n");
        m_home->write(env().managedConfigURL, damaged);
        const ManagedConfig replacement{{address(u"d"_s, u"k_d"_s)}, false};

        // A file-size limit lets the lock file and the new rules be written but not the copy,
        // made once the swap is done: the damaged file goes back in place.
        {
            ConfigStore store(env());
            const auto before = tree();
            rlimit previous{};
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
            // Going over the file-size limit raises SIGXFSZ, which by default ends the process.
            // With the signal ignored, the write fails with EFBIG instead, and the store can
            // report the failure and undo its work.
            const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
            QVERIFY(encoded(replacement).size() < damaged.size());
            // The limit is exactly the size of the new rules: a file of that length can still be
            // written, but one byte more fails. The damaged file is longer, as just verified, so
            // its copy runs into the limit. The hard limit stays as it was, so that the soft one
            // can be raised again afterwards.
            const rlimit limit{rlim_t(encoded(replacement).size()), previous.rlim_max};
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
            std::optional<POSIXError> caught;
            try {
                // The expected error is a POSIXError, which storeError() would let through. It is
                // kept in a variable because the limit has to be lifted before the first
                // assertion: a failing assertion returns from the test and would leave the limit
                // on for the tests that follow.
                store.save(replacement);
            } catch (const POSIXError &error) {
                caught = error;
            }
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousSignal);
            QVERIFY(caught);
            QCOMPARE(caught->kind(), POSIXError::Kind::copyFailed);
            VERIFY_UNCHANGED(before);
            QVERIFY(backups().isEmpty());
        }

        // The same save without the limit. Its success also shows that the failed attempt left
        // nothing behind that stops a later one, and the single backup must hold the damaged text
        // byte for byte, the hand-added lines included.
        ConfigStore store(env());
        store.save(replacement);
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(replacement));
        QCOMPARE(backups().size(), 1);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().first()), damaged);
    }

    // A key's path that would end its line, or not read back as itself, is refused before
    // anything is written: it could add rules of its own that ssh would follow.
    void keyPathsThatWouldAddRules_data() {
        // The id is filled in with a real UUID so that the smuggled block has the form of a
        // genuine one. A decoder that just looked for malformed blocks would accept it, so the
        // path itself has to be checked.
        QTest::addColumn<QString>("keyName");
        // Read strictly, this is two addresses: db with ~/.ssh/k, and one more for every host.
        QTest::newRow("line breaks that make a whole address block")
            << u"k\n  IdentitiesOnly yes\n\n# @address id=%1\nHost *\n  HostName evil.example\n"
               u"  IdentityFile ~/.ssh/k2"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QTest::newRow("carriage return") << u"k\r  HostName evil.example"_s;
        QTest::newRow("tab and other control characters") << u"k\u0001x"_s;
        // A path with a blank has to stand in double quotes in ssh's config format. Quotes inside
        // the path would close and reopen them, so the line would no longer give back the same
        // path.
        QTest::newRow("quotes around a blank") << u"a\" \"b c"_s;
        QTest::newRow("a quote that ends the value") << u"k\" HostName=evil.example"_s;
    }
    void keyPathsThatWouldAddRules() {
        QFETCH(QString, keyName);
        m_home->write(env().userConfigURL, installedTop());
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] {
            // The first address is an ordinary one, so the message has to pick out the one at
            // fault, db, and not just the first in the list.
            store.save(ManagedConfig{{address(u"web"_s, u"k_web"_s), address(u"db"_s, keyName)}, false});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::invalidRules);
        QCOMPARE(
            error->message(),
            u"These rules can't be saved: The address \u201Cdb\u201D has a value the rules file can't hold."_s);
        VERIFY_UNCHANGED(before);
    }

    // ssh expands % tokens in IdentityFile: the rules file doubles every %, so ssh offers
    // exactly the key's file, and a load reads the same path back.
    void percentInKeyPaths() {
        // The names cover a token ssh knows (%h, the host), a percent sign in plain text, and a
        // pair that is already doubled. On disk they become id_%%h, id_50%%off and id_%%%%d; a
        // writer that skipped existing pairs would turn the last name into id_%d, which is another
        // file.
        const QStringList names{u"id_%h"_s, u"id_50%off"_s, u"id_%%d"_s};
        QStringList patterns;
        ManagedConfig config{{}, false};
        for (qsizetype index = 0; index < names.size(); ++index) {
            // Real key files are needed here because the check further down looks at which files
            // ssh manages to load, not just at the names it prints.
            const ProcessResult made = ProcessRunner::run(
                env().sshKeygenPath,
                {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-f"_s, key(names[index])},
                env().baseProcessEnvironment(), 30);
            QCOMPARE(made.status, 0);
            patterns.append(u"host%1"_s.arg(index));
            config.addresses.append(address(patterns.last(), names[index]));
        }
        m_home->write(env().userConfigURL, installedTop());
        ConfigStore store(env());
        store.save(config);
        QVERIFY(TestHome::read(env().managedConfigURL).contains("IdentityFile ~/.ssh/id_50%%off\n"));

        const ConfigSnapshot snapshot = store.load();
        QCOMPARE(snapshot.managedState, ManagedState::ok());
        for (qsizetype index = 0; index < names.size(); ++index) {
            // Found by pattern, so the test doesn't depend on the order in which the load returns
            // the addresses.
            const auto found =
                std::find_if(snapshot.managed.addresses.cbegin(), snapshot.managed.addresses.cend(),
                             [&](const Address &a) { return a.pattern.text() == patterns[index]; });
            QVERIFY(found != snapshot.managed.addresses.cend());
            QCOMPARE(found->keyID, key(names[index]));

            // ssh -G shows the value unexpanded; the identity files ssh loads before it connects
            // (here to a proxy command that fails at once) are the expanded ones.
            const ProcessResult run = ProcessRunner::run(
                env().sshPath,
                {u"-v"_s, u"-o"_s, u"ProxyCommand=false"_s, u"-o"_s, u"BatchMode=yes"_s, patterns[index]},
                env().baseProcessEnvironment(), 30);
            // ssh reports a file it couldn't load with type -1, so the type in this line shows
            // that the key was found at the expanded path and read. The run itself is bound to
            // fail, since its proxy command exits at once; that is why the error output is checked
            // and not the status.
            const QString loaded = u"identity file "_s + key(names[index]) + u" type 3"_s;
            QVERIFY2(run.standardError().contains(loaded), qPrintable(run.standardError()));
            // Our reading of ssh -G's unexpanded value names the same file.
            QCOMPARE(Resolver(env()).resolve(patterns[index]).identityFiles.value(0), key(names[index]));
        }
        // So no address seems to be offered its own key a second time.
        QVERIFY(store.detectConflicts(config, {}).isEmpty());

        // The user's own rule written the same way names that key, and its line is found for
        // removal.
        m_home->write(env().userConfigURL,
                      TestHome::read(env().userConfigURL) + "Host own\n  IdentityFile ~/.ssh/id_50%%off\n");
        const ConfigSnapshot withOwn = store.load();
        // Just the user's own block counts as an external rule. The addresses in the rules file,
        // which names the same key, must not turn up in this list.
        QCOMPARE(withOwn.externalRules.size(), 1);
        QCOMPARE(withOwn.externalRules.constFirst().identityFiles, QStringList{key(u"id_50%off"_s)});
        QVERIFY(!store.planRemoval(key(u"id_50%off"_s), false).isEmpty());
    }

    // Two saves at once run one after the other: neither writes between the other's write and
    // ssh's verdict on it, and the file ends as the last one left it.
    void concurrentSaves() {
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        const QString log = m_home->root() + u"/ssh.log"_s;
        const QString script = m_home->root() + u"/bin/logging-ssh"_s;
        const QByteArray rules = env().managedConfigURL.toUtf8();
        // Stands in for ssh: it logs the rules file, waits, runs the real ssh with the same
        // arguments, logs the file again and passes on ssh's status. The wait gives the other save
        // time to break in if nothing held it back. Turning line breaks into bars puts the whole
        // file on one log line, and keeps the last break, which the shell's command substitution
        // would otherwise strip.
        m_home->write(script,
                      "#!/bin/sh\n"
                      "echo \"$(tr '\\n' '|' < '" +
                          rules + "')\" >> '" + log.toUtf8() +
                          "'\n"
                          "sleep 0.3\n'" +
                          env().sshPath.toUtf8() +
                          "' \"$@\"\nstatus=$?\n"
                          "echo \"$(tr '\\n' '|' < '" +
                          rules + "')\" >> '" + log.toUtf8() +
                          "'\n"
                          "exit $status\n",
                      0755);
        SSHEnvironment logged = env();
        logged.sshPath = script;
        ConfigStore store(logged);

        const ManagedConfig first{{address(u"first"_s, u"k1"_s)}, false};
        const ManagedConfig second{{address(u"second"_s, u"k2"_s)}, true};
        // A text that is neither empty nor a real message, so a thread that never got to the end
        // of its save can't pass for a success.
        QString firstError = u"not run"_s;
        QString secondError = u"not run"_s;
        // Catches inside the thread, because an exception that left a thread's function would end
        // the whole process. Each thread writes to a string of its own, so the strings need no
        // lock; they are read after both joins.
        const auto saving = [&store](const ManagedConfig &config, QString &error) {
            try {
                store.save(config);
                error.clear();
            } catch (const KeyloftError &e) {
                error = e.message();
            }
        };
        // std::thread copies its arguments unless they are wrapped, so std::ref is needed for the
        // error text to reach the variable outside. The configs and strings outlive both threads
        // because of the joins below.
        std::thread one(saving, std::cref(first), std::ref(firstError));
        std::thread two(saving, std::cref(second), std::ref(secondError));
        one.join();
        two.join();
        QCOMPARE(firstError, QString());
        QCOMPARE(secondError, QString());

        // Two validation runs per save, each logging the rules file before and after itself.
        const QStringList lines = QString::fromUtf8(TestHome::read(log)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.mid(0, 4), QStringList(4, lines[0]));
        QCOMPARE(lines.mid(4, 4), QStringList(4, lines[4]));
        QVERIFY(lines[0] != lines[4]);
        const QStringList texts{QString::fromUtf8(encoded(first)).replace(u'\n', u'|'),
                                QString::fromUtf8(encoded(second)).replace(u'\n', u'|')};
        // Either save may go first, so the test accepts both orders and then requires the file on
        // disk to match the last line logged.
        QVERIFY(texts.contains(lines[0]) && texts.contains(lines[4]));
        QCOMPARE(QString::fromUtf8(TestHome::read(env().managedConfigURL)).replace(u'\n', u'|'), lines[7]);
    }

    // MARK: - Enable

    void enableWithoutConfig() {
        const ManagedConfig initial{{address(u"web"_s, u"k_web"_s)}, true};
        ConfigStore store(env());
        store.enable(initial);
        // Spelled out from the marker and the Include line instead of using installedTop(), so the
        // form that other tests take for granted is checked once.
        QCOMPARE(TestHome::read(env().userConfigURL), IncludeInstaller::marker().toUtf8() + '\n' +
                                                          IncludeInstaller::includeLine(env()).toUtf8() +
                                                          '\n');
        QCOMPARE(fileMode(env().userConfigURL), 0600u);
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(initial));
        QCOMPARE(fileMode(env().managedConfigURL), 0600u);
        QVERIFY(backups().isEmpty());
    }

    // ssh applies the rules file's key; the user's own lines keep their text and order.
    void enableAccepted() {
        // This text must come back unchanged below the added lines, comment and blank line
        // included. The rules file is new, so the config is the one file replaced and the one
        // backup.
        const QByteArray user = "# my hosts\nHost *.corp\n  User alice\n\nHost other\n  Port 2222\n";
        m_home->write(env().userConfigURL, user, 0644);
        const ManagedConfig initial{{address(u"web.corp"_s, u"k_web"_s)}, false};
        ConfigStore store(env());
        store.enable(initial);

        QCOMPARE(TestHome::read(env().userConfigURL), installedTop() + '\n' + user);
        QCOMPARE(fileMode(env().userConfigURL), 0644u);
        QCOMPARE(backups().size(), 1);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().first()), user);
        const QStringList resolved = ConfigStoreTestSupport::sshG(env(), u"web.corp"_s);
        // The key may be printed in the form the rules file uses or as a full path, so either is
        // accepted.
        QVERIFY2(resolved.contains(u"identityfile "_s + env().configPath(key(u"k_web"_s))) ||
                     resolved.contains(u"identityfile "_s + key(u"k_web"_s)),
                 qPrintable(resolved.join(u'\n')));
        QVERIFY(resolved.contains(u"identitiesonly yes"_s));
        // This value comes from the user's own block for *.corp. ssh takes the first value it
        // finds for an option, and the rules file above sets no user for this address, so the
        // user's setting still applies.
        QVERIFY(resolved.contains(u"user alice"_s));
    }

    void enableMovesAMisplacedInclude() {
        // Placed here, the Include belongs to the block of host a, so ssh would follow it for that
        // host alone. Enabling has to take the line out and put it above the first Host line,
        // where it applies to all hosts.
        const QByteArray user = "Host a\n  User b\nInclude ~/.ssh/keyloft-managed.conf\n";
        m_home->write(env().userConfigURL, user);
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        ConfigStore store(env());
        // The address passed in is bait: enable uses its argument just when there is no rules
        // file, so finding this one on disk would mean that existing rules had been overwritten.
        store.enable(ManagedConfig{{address(u"ignored"_s, u"k"_s)}, true});
        QCOMPARE(TestHome::read(env().userConfigURL), installedTop() + "\nHost a\n  User b\n");
        QCOMPARE(backups().size(), 1);
        // An existing rules file is kept as it is.
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(ManagedConfig{{}, false}));
    }

    void enableWhenAlreadyOn() {
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        // As with a save of the same rules, equal bytes wouldn't prove that the config was left
        // alone, so its inode is compared.
        const ino_t node = inode(env().userConfigURL);
        ConfigStore store(env());
        store.enable(ManagedConfig{});
        QCOMPARE(inode(env().userConfigURL), node);
        QVERIFY(backups().isEmpty());

        // Nothing written, and ssh still judges (a fresh store: this one saw other rules).
        m_home->write(env().managedConfigURL, "Host x\n  Port 0\n");
        const auto before = tree();
        ConfigStore fresh(env());
        const auto error = storeError([&] { fresh.enable(ManagedConfig{}); });
        QVERIFY(error && error->kind() == ConfigStoreError::Kind::validationFailed);
        VERIFY_UNCHANGED(before);
    }

    void enableRejected_data() {
        QTest::addColumn<QByteArray>("config"); // empty: none
        QTest::addColumn<bool>("configIsLink");
        QTest::addColumn<QByteArray>("rules"); // empty: none
        QTest::addColumn<QString>("sshMessage");
        QTest::newRow("config ssh refuses; the new rules file goes again")
            << QByteArray("Host a\n  Bogus yes\n") << false << QByteArray() << u"Bad configuration option"_s;
        QTest::newRow("config that is a link stays a link")
            << QByteArray("Bogus yes\n") << true << QByteArray() << u"Bad configuration option"_s;
        // The reverse of the first row: the rules file exists and the config doesn't. The config
        // that enable creates has to be deleted again, and the rules file that caused the refusal
        // has to stay exactly as it was.
        QTest::newRow("rules file ssh refuses; the new config goes again")
            << QByteArray() << false << QByteArray("Host x\n  Port 0\n") << u"Bad port"_s;
        QTest::newRow("both exist, the rules file is refused")
            << QByteArray("Host a\n  User b\n") << false << QByteArray("Host x\n  Port 0\n") << u"Bad port"_s;
    }
    void enableRejected() {
        QFETCH(QByteArray, config);
        QFETCH(bool, configIsLink);
        QFETCH(QByteArray, rules);
        QFETCH(QString, sshMessage);
        // Here an empty column means that the file isn't created, so the capture below also
        // records which files were absent. In the link row the target has mode 0640 and lies
        // outside the .ssh folder, so both the link and what it points to are compared.
        if (configIsLink) {
            m_home->write(m_home->homeDir() + u"/dotfiles/ssh_config"_s, config, 0640);
            QVERIFY(QFile::link(m_home->homeDir() + u"/dotfiles/ssh_config"_s, env().userConfigURL));
        } else if (!config.isEmpty()) {
            m_home->write(env().userConfigURL, config, 0644);
        }
        if (!rules.isEmpty())
            m_home->write(env().managedConfigURL, rules, 0640);
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] {
            store.enable(ManagedConfig{{address(u"web"_s, u"k"_s)}, true});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::validationFailed);
        QVERIFY2(error->detail().contains(sshMessage), qPrintable(error->message()));
        VERIFY_UNCHANGED(before);
    }

    // Nothing half-done stays: the rules file made for the Include goes again when the config
    // can't be backed up.
    void enableWhoseBackupFails() {
        m_home->write(env().userConfigURL, "Host a\n  User b\n");
        blockBackups();
        const auto before = tree();
        ConfigStore store(env());
        // The backups folder can't be made because a plain file stands where its parent should be.
        // That comes up as a POSIXError and not a ConfigStoreError, so the exception type is
        // checked directly. The blocking file lies under .local and plays no part in the
        // comparison.
        QVERIFY_THROWS_EXCEPTION(POSIXError, store.enable(ManagedConfig{{address(u"web"_s, u"k"_s)}, true}));
        VERIFY_UNCHANGED(before);
    }

    // MARK: - Files that can't be read are never replaced

    void unreadableFilesAreLeftAlone_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("file"); // "config", "rules" or "rule" (the imported rule's file)
        QTest::newRow("save, rules file") << int(Operation::save) << u"rules"_s;
        QTest::newRow("enable, config") << int(Operation::enable) << u"config"_s;
        QTest::newRow("enable, rules file") << int(Operation::enable) << u"rules"_s;
        QTest::newRow("disable, config") << int(Operation::disable) << u"config"_s;
        QTest::newRow("rebuild, rules file") << int(Operation::rebuild) << u"rules"_s;
        QTest::newRow("import, rules file") << int(Operation::importRule) << u"rules"_s;
        QTest::newRow("import, the rule's included file") << int(Operation::importRule) << u"rule"_s;
    }
    void unreadableFilesAreLeftAlone() {
        QFETCH(int, operation);
        QFETCH(QString, file);
        const QByteArray team = "Host team\n  IdentityFile ~/.ssh/k_team\n";
        m_home->write(m_home->sshPath(u"team.conf"_s), team);
        m_home->write(env().userConfigURL, installedTop() + "\nInclude team.conf\nHost a\n  User b\n", 0644);
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        // Read while the files are still intact, since one row goes on to damage the very file a
        // rule comes from. The Include stands before the user's block, so the first rule is
        // team's, from team.conf, and that is the one imported below.
        const QList<ExternalRule> rules = userRules();
        QCOMPARE(rules.size(), 2);

        const QString path = file == u"config"_s  ? env().userConfigURL
                             : file == u"rules"_s ? env().managedConfigURL
                                                  : m_home->sshPath(u"team.conf"_s);
        // Latin-1, so not valid UTF-8.
        m_home->write(path, TestHome::read(path) + "# caf\xe9\n", 0640);
        // Captured after the damage, so the test requires the unreadable bytes themselves to
        // survive, along with the 0640 mode.
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] {
            perform(store, Operation(operation), ManagedConfig{{address(u"web"_s, u"k"_s)}, true}, rules[0]);
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::unreadableFile);
        QCOMPARE(error->path(), path);
        QCOMPARE(error->message(), u"Keyloft can't read \u201C"_s + path +
                                       u"\u201D (it isn't valid UTF-8 text), so it won't change it."_s);
        VERIFY_UNCHANGED(before);
    }

    // A config the user can't read: as root, the check runs as "nobody".
    void enableWithAConfigItCantRead() {
        const QByteArray config = "Host a\n  User b\n";
        // Permission bits don't stop root, so mode 0000 would have no effect for it. As root the
        // file gets 0600 and keeps its owner, which shuts out the other user that the check then
        // runs as.
        m_home->write(env().userConfigURL, config, ::geteuid() == 0 ? 0600 : 0000);
        const auto before = tree();
        const SSHEnvironment environment = env();
        // Gives its verdict as a number, because it may run as another user: 0 is the expected
        // error with its path and system message, 1 means that enable succeeded, and 2 is some
        // other store error.
        const auto job = [&] {
            ConfigStore store(environment);
            const auto error = storeError([&] { store.enable(ManagedConfig{}); });
            if (!error)
                return 1;
            return error->kind() == ConfigStoreError::Kind::unreadableFile &&
                           error->path() == environment.userConfigURL &&
                           error->detail() == qt_error_string(EACCES)
                       ? 0
                       : 2;
        };
        const int status = ::geteuid() == 0 ? ConfigStoreTestSupport::runAsNobody(*m_home, job) : job();
        ::chmod(QFile::encodeName(env().userConfigURL).constData(), 0600);
        QCOMPARE(status, 0);
        // The mode was put back to 0600 just above so that the bytes can be read, which means the
        // two captures can differ even if the store did nothing. The test therefore compares the
        // config's bytes, the absence of a rules file and the number of entries.
        const auto after = tree();
        QCOMPARE(after.value(u".ssh/config"_s).bytes, config);
        QVERIFY(!after.contains(u".ssh/keyloft-managed.conf"_s));
        QCOMPARE(after.size(), before.size());
    }

    // MARK: - Disable

    void disableWithNothingToDo_data() {
        QTest::addColumn<QByteArray>("config"); // empty: none
        QTest::newRow("no config") << QByteArray();
        QTest::newRow("no line of ours") << QByteArray("Host a\n  User b\n");
        // Nothing of ours is in this file, so its line endings must not be tidied up either.
        QTest::newRow("CR LF throughout, no line of ours") << QByteArray("Host a\r\n  User b\r\n");
    }
    void disableWithNothingToDo() {
        QFETCH(QByteArray, config);
        if (!config.isEmpty())
            m_home->write(env().userConfigURL, config);
        const auto before = tree();
        const ino_t node = inode(env().userConfigURL);
        ConfigStore store(withoutSSH());
        store.disable();
        VERIFY_UNCHANGED(before);
        // In the row without a config both numbers are 0, so this also fails if disable creates
        // one.
        QCOMPARE(inode(env().userConfigURL), node);
        QVERIFY(backups().isEmpty());
    }

    void disableAccepted() {
        // Taking our lines out must also remove the blank line that separates them from the user's
        // text, or turning the rules on and off again would leave the file one line longer. The
        // rules file stays, so a later enable finds the addresses as they were.
        const QByteArray config = installedTop() + "\nHost a\n  User b\n";
        m_home->write(env().userConfigURL, config, 0640);
        const QByteArray rules = encoded(ManagedConfig{{address(u"web"_s, u"k"_s)}, false});
        m_home->write(env().managedConfigURL, rules);
        ConfigStore store(env());
        store.disable();
        QCOMPARE(TestHome::read(env().userConfigURL), QByteArray("Host a\n  User b\n"));
        QCOMPARE(fileMode(env().userConfigURL), 0640u);
        QCOMPARE(TestHome::read(env().managedConfigURL), rules);
        QCOMPARE(backups().size(), 1);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().first()), config);
    }

    void disableRejected() {
        // The bad option was there before, in the user's own block, and disable doesn't touch it.
        // ssh refuses the result all the same, so the Include has to come back even though
        // removing it wasn't the cause.
        m_home->write(env().userConfigURL, installedTop() + "\nHost a\n  Bogus yes\n");
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { store.disable(); });
        QVERIFY(error && error->kind() == ConfigStoreError::Kind::validationFailed);
        QVERIFY(error->detail().contains(u"Bad configuration option"_s));
        VERIFY_UNCHANGED(before);
    }

    // MARK: - Rebuild

    void rebuildWithoutRulesFile() {
        // With no file to read, the result is an empty config, and the file written holds the
        // header lines and nothing more. Nothing was replaced, so there is no backup.
        ConfigStore store(env());
        QCOMPARE(store.rebuild(), ManagedConfig{});
        QCOMPARE(TestHome::read(env().managedConfigURL),
                 ManagedFileCodec::headerLines().join(u'\n').toUtf8() + '\n');
        QCOMPARE(fileMode(env().managedConfigURL), 0600u);
        QVERIFY(backups().isEmpty());
    }

    void rebuildSalvagesOneBlock() {
        const Address web = address(u"web"_s, u"k_web"_s);
        // One sound block followed by one whose id and content can't be read. The strict decoder
        // refuses the file as a whole, while rebuild keeps the blocks it can make sense of.
        const QByteArray damaged =
            encoded(ManagedConfig{{web}, false}) + "# @address id=broken\nnonsense here\n";
        m_home->write(env().managedConfigURL, damaged, 0640);
        ConfigStore store(env());
        const ManagedConfig rebuilt = store.rebuild();
        QCOMPARE(rebuilt.addresses.size(), 1);
        // The salvaged address gets a new id, so it is compared by pattern and key. The encoded
        // text includes the id, so the check of the file below also shows that the returned config
        // is the one on disk.
        QVERIFY(rebuilt.addresses[0].id != web.id);
        QCOMPARE(rebuilt.addresses[0].pattern, web.pattern);
        QCOMPARE(rebuilt.addresses[0].keyID, web.keyID);
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(rebuilt));
        QCOMPARE(fileMode(env().managedConfigURL), 0640u);
        QCOMPARE(backups().size(), 1);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().first()), damaged);
    }

    void rebuildRejected_data() {
        QTest::addColumn<QByteArray>("rules"); // empty: none
        QTest::newRow("no rules file before: none after") << QByteArray();
        // Mixed line endings and a tab would be lost if the old rules were decoded and written out
        // again, so the rollback has to bring back the original bytes. The 0604 mode set below
        // differs from the 0600 of a new file and shows that the mode returns too.
        QTest::newRow("damaged rules file: back byte for byte") << QByteArray("garbage\r\n\tmore\n");
    }
    void rebuildRejected() {
        QFETCH(QByteArray, rules);
        m_home->write(env().userConfigURL, installedTop() + "\nHost a\n  Bogus yes\n");
        if (!rules.isEmpty())
            m_home->write(env().managedConfigURL, rules, 0604);
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { store.rebuild(); });
        QVERIFY(error && error->kind() == ConfigStoreError::Kind::validationFailed);
        VERIFY_UNCHANGED(before);
    }

    // MARK: - Import

    // db is already an address with another key: it takes the rule's key and keeps its id; web
    // is new. ssh resolves both hosts as before, apart from the key lines.
    void importMergesAndKeepsWhatSSHDoes() {
        const Address db = address(u"db"_s, u"k_other"_s);
        const Address free = address(u"free"_s, std::nullopt);
        const ManagedConfig current{{db, free}, true};
        m_home->write(env().managedConfigURL, encoded(current));
        const QByteArray userBefore = installedTop() +
                                      "\nHost DB web\n  HostName 10.0.0.1\n  IdentityFile ~/.ssh/k_work\n"
                                      "  User deploy\n  IdentitiesOnly yes\n  Port 2200\n";
        m_home->write(env().userConfigURL, userBefore, 0640);
        const QList<ExternalRule> rules = userRules();
        QCOMPARE(rules.size(), 1);
        // ssh has to be asked before the import changes the files, as these answers are what the
        // later ones are held against.
        const QStringList dbBefore = ConfigStoreTestSupport::sshG(env(), u"db"_s);
        const QStringList webBefore = ConfigStoreTestSupport::sshG(env(), u"web"_s);

        ConfigStore store(env());
        const ManagedConfig merged = store.importRule(rules[0], current);

        QCOMPARE(merged.keychainDefaults, true);
        QCOMPARE(merged.addresses.size(), 3);
        // The rule writes DB and the address db, yet the merge treats them as the same host: the
        // address keeps its id and place and takes the rule's key. The keyless address beside it
        // stays whole, and web goes to the end, which makes 3 addresses and not 4.
        QCOMPARE(merged.addresses[0].id, db.id);
        QCOMPARE(merged.addresses[0].keyID, key(u"k_work"_s));
        QCOMPARE(merged.addresses[1], free);
        QCOMPARE(merged.addresses[2].pattern.text(), u"web"_s);
        QCOMPARE(merged.addresses[2].keyID, key(u"k_work"_s));
        // The import takes over the key alone. HostName, User and Port stay in the user's block,
        // where ssh goes on reading them, so copying them here would leave the same setting in two
        // places.
        QCOMPARE(merged.addresses[2].hostName, std::nullopt);
        QCOMPARE(TestHome::read(env().managedConfigURL), encoded(merged));
        QCOMPARE(TestHome::read(env().userConfigURL),
                 installedTop() + "\nHost DB web\n  HostName 10.0.0.1\n  User deploy\n  Port 2200\n");
        QCOMPARE(fileMode(env().userConfigURL), 0640u);
        // Both files it replaced.
        QCOMPARE(backups().size(), 2);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().filter(u"-config"_s).value(0)),
                 userBefore);
        QCOMPARE(
            TestHome::read(env().backupsDir + u'/' + backups().filter(u"-keyloft-managed.conf"_s).value(0)),
            encoded(current));

        const QStringList dbAfter = ConfigStoreTestSupport::sshG(env(), u"db"_s);
        const QStringList webAfter = ConfigStoreTestSupport::sshG(env(), u"web"_s);
        QCOMPARE(withoutIdentityLines(dbAfter), withoutIdentityLines(dbBefore));
        QCOMPARE(withoutIdentityLines(webAfter), withoutIdentityLines(webBefore));
        // Two empty answers would also compare equal. This makes sure that ssh really printed its
        // settings before the comparisons above count for anything.
        QVERIFY(dbAfter.size() > 20);
        // IdentityFile lines add up in ssh, so one left behind would appear as a second entry. A
        // single line shows that the old key k_other is gone from the rules file.
        QCOMPARE(dbAfter.filter(u"identityfile"_s), QStringList{u"identityfile ~/.ssh/k_work"_s});
        QCOMPARE(webAfter.filter(u"identityfile"_s), QStringList{u"identityfile ~/.ssh/k_work"_s});
    }

    void importFromAnIncludedFile() {
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        const QByteArray user = installedTop() + "\nInclude conf.d/*\n";
        m_home->write(env().userConfigURL, user);
        m_home->write(m_home->sshPath(u"conf.d/team"_s), "# team\nHost team\n  IdentityFile ~/.ssh/k_team\n",
                      0644);
        const QList<ExternalRule> rules = userRules();
        QCOMPARE(rules.size(), 1);
        ConfigStore store(env());
        store.importRule(rules[0], ManagedConfig{});
        // The key line is removed from the file the rule came from, and its Host line and comment
        // stay. The main config just includes that file, so it must not change and isn't backed
        // up: the two backups are the rules file and team.
        QCOMPARE(TestHome::read(m_home->sshPath(u"conf.d/team"_s)), QByteArray("# team\nHost team\n"));
        QCOMPARE(fileMode(m_home->sshPath(u"conf.d/team"_s)), 0644u);
        QCOMPARE(TestHome::read(env().userConfigURL), user);
        QCOMPARE(backups().size(), 2);
        QCOMPARE(backups().filter(u"-team"_s).size(), 1);
    }

    void importRefused_data() {
        QTest::addColumn<QByteArray>("top"); // what comes before the user's block
        QTest::addColumn<QByteArray>("block");
        // Filled in for the rows where the file changes between reading the rule and importing it.
        // The rule then describes lines that are no longer there.
        QTest::addColumn<QByteArray>("editedBlock"); // written after the rules were read; empty: none
        QTest::addColumn<QString>("message");

        const QByteArray installed = IncludeInstaller::installing(std::nullopt, env()).toUtf8() + '\n';
        const QByteArray block = "Host web\n  IdentityFile ~/.ssh/k_web\n";
        QTest::newRow("two keys") << installed << QByteArray(block + "  IdentityFile ~/.ssh/k_two\n")
                                  << QByteArray()
                                  << u"This rule can't be imported. It sets more than one key."_s;
        QTest::newRow("an exclusion")
            << installed << QByteArray("Host web !web-old\n  IdentityFile ~/.ssh/k\n") << QByteArray()
            << u"This rule can't be imported. It has exclusions (!pattern)."_s;
        QTest::newRow("Include absent")
            << QByteArray() << block << QByteArray() << u"Turn on address rules first."_s;
        // The Include is present but stands inside the block for web, after the user's own lines,
        // so it doesn't count as turned on: an imported key would reach no other host.
        QTest::newRow("Include misplaced")
            << QByteArray() << QByteArray(block + "Include ~/.ssh/keyloft-managed.conf\n") << QByteArray()
            << u"Turn on address rules first."_s;
        QTest::newRow("IdentityFile line edited since")
            << installed << block << QByteArray("Host web\n  IdentityFile ~/.ssh/k_new\n")
            << u"The file changed on disk. Refresh and try again."_s;
        // The text of the line is the same and just its position differs. Removing by the
        // remembered position would now take out the blank line and leave the key in the file, so
        // a moved line is refused like an edited one.
        QTest::newRow("line moved down since")
            << installed << block << QByteArray("Host web\n\n  IdentityFile ~/.ssh/k_web\n")
            << u"The file changed on disk. Refresh and try again."_s;
    }
    void importRefused() {
        QFETCH(QByteArray, top);
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, editedBlock);
        QFETCH(QString, message);
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{}, false}));
        m_home->write(env().userConfigURL, top + block);
        // The rules are read before the edit that follows, so that in the last two rows the store
        // gets a rule older than the file.
        const QList<ExternalRule> rules = userRules();
        QVERIFY(!rules.isEmpty());
        if (!editedBlock.isEmpty())
            m_home->write(env().userConfigURL, top + editedBlock);
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { store.importRule(rules[0], ManagedConfig{}); });
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        VERIFY_UNCHANGED(before);
        QVERIFY(backups().isEmpty());
    }

    void importRejected_data() {
        QTest::addColumn<bool>("rulesBefore");
        QTest::newRow("rules file before: back as it was") << true;
        QTest::newRow("no rules file before: none after") << false;
    }
    void importRejected() {
        QFETCH(bool, rulesBefore);
        if (rulesBefore)
            m_home->write(env().managedConfigURL, encoded(ManagedConfig{{address(u"x"_s, u"k"_s)}, false}),
                          0640);
        // ssh checks option names in blocks that don't match the host as well, so the bad line
        // under zzz makes it refuse the config although the imported rule is sound. By then both
        // the rules file and the config have been written, and both have to go back.
        m_home->write(env().userConfigURL,
                      installedTop() + "\nHost web\n  IdentityFile ~/.ssh/k_web\n  IdentitiesOnly yes\n"
                                       "Host zzz\n  Bogus yes\n",
                      0644);
        const QList<ExternalRule> rules = userRules();
        const auto before = tree();
        ConfigStore store(env());
        const auto error = storeError([&] { store.importRule(rules[0], ManagedConfig{}); });
        QVERIFY(error && error->kind() == ConfigStoreError::Kind::validationFailed);
        QVERIFY(error->detail().contains(u"Bad configuration option"_s));
        VERIFY_UNCHANGED(before);
    }

    // When the rule's own file can't be written, the rules file gets its old text back: the key
    // must not be named twice. As root, the import runs as "nobody".
    void importWhoseRuleFileCantBeWritten() {
        const QByteArray rules = encoded(ManagedConfig{{address(u"x"_s, u"k"_s)}, false});
        m_home->write(env().managedConfigURL, rules);
        m_home->write(env().userConfigURL, installedTop() + "\nInclude conf.d/team\n", 0644);
        const QString team = m_home->sshPath(u"conf.d/team"_s);
        const QByteArray teamText = "Host team\n  IdentityFile ~/.ssh/k_team\n";
        m_home->write(team, teamText, 0644);
        const QList<ExternalRule> userRuleList = userRules();
        QCOMPARE(userRuleList.size(), 1);
        // Makes sure that the failure below comes from writing the file and not from a rule the
        // store would refuse to import anyway.
        QVERIFY(userRuleList[0].isImportable());

        const bool root = ::geteuid() == 0;
        if (root) {
            const struct passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            // Both files are handed to the user that will run the import, so that ownership of the
            // files isn't what stops it. The folder conf.d isn't handed over, which leaves its
            // mode to do that.
            for (const QString &file : {env().managedConfigURL, team})
                QCOMPARE(::chown(QFile::encodeName(file).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ::chmod(QFile::encodeName(m_home->sshPath(u"conf.d"_s)).constData(), 0555);
        const SSHEnvironment environment = env();
        const ExternalRule rule = userRuleList[0];
        // Result codes again, for the run as another user: 0 is a failed write that names the
        // rule's own file, 1 is another POSIXError, 2 is any other exception, and 3 means that the
        // import went through. The path matters, because a failure on the rules file would come
        // too early to test the undoing.
        const auto job = [&] {
            ConfigStore store(environment);
            try {
                store.importRule(rule, ManagedConfig{});
            } catch (const POSIXError &error) {
                return error.kind() == POSIXError::Kind::writeFailed && error.path() == rule.fileURL ? 0 : 1;
            } catch (...) {
                return 2;
            }
            return 3;
        };
        // The folder has mode 0555 during this run, so no new file can be put beside team, even
        // though team itself may be writable. The mode is restored before the first assertion,
        // since a failing one returns at once and would leave a folder whose files can't be
        // deleted.
        const int status = root ? ConfigStoreTestSupport::runAsNobody(*m_home, job) : job();
        ::chmod(QFile::encodeName(m_home->sshPath(u"conf.d"_s)).constData(), 0755);
        QCOMPARE(status, 0);
        QCOMPARE(TestHome::read(env().managedConfigURL), rules);
        QCOMPARE(TestHome::read(team), teamText);
    }
};

// The class is declared in a source file and not in a header, so the code moc generates for
// Q_OBJECT has to be included below it; without that the program doesn't link. The tests need no
// window system, hence the main function without a GUI.
QTEST_GUILESS_MAIN(TestConfigStoreWrites)
#include "TestConfigStoreWrites.moc"
