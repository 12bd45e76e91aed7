/*
 * Sets up a temporary home, points the process's environment at it and runs an AppModel there with
 * ssh replaced by a shell wrapper. The harness and the wrapper talk through files in the test
 * root: the wrapper logs each run, and a pattern file, a "paused" file and a "release" file hold
 * one run open and let it go. Tests usually write keys and configuration first, then start the
 * model and wait until it is idle. The destructor undoes this in order: held run, model,
 * environment.
 */
#include "AppModelHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "ManagedFileCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Quotes text as one shell word. A single quote can't be escaped inside single quotes, so each one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
QByteArray shellQuoted(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

// The pattern must be one that HostPattern::create accepts, since its result is dereferenced at
// once. Each call draws a new UUID, so two addresses with the same pattern still have different
// ids.
Address testAddress(const QString &pattern, const std::optional<QString> &keyID) {
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), keyID);
}

AppModelTiming AppModelHarness::fastTiming() {
    AppModelTiming timing;
    // The watcher's window stays inside the debounce, so a burst still ends in one reload.
    timing.refreshDebounce = std::chrono::milliseconds(80);
    timing.watcherLatency = std::chrono::milliseconds(20);
    timing.bannerLifetime = std::chrono::milliseconds(200);
    timing.copiedLifetime = std::chrono::milliseconds(100);
    return timing;
}

AppModelHarness::AppModelHarness(const AppModelTiming &timing) : m_timing(timing) {
    // The folders of the desktop (Trash, application data, the MIME and handler databases)
    // live in the test home too.
    const QList<std::pair<const char *, QString>> variables = {
        {"HOME", m_home.homeDir()},
        {"XDG_DATA_HOME", m_home.homeDir() + u"/.local/share"_s},
        {"XDG_CONFIG_HOME", m_home.homeDir() + u"/.config"_s},
        {"XDG_CACHE_HOME", m_home.homeDir() + u"/.cache"_s},
        {"XDG_STATE_HOME", m_home.homeDir() + u"/.local/state"_s},
    };
    for (const auto &[name, value] : variables) {
        // The old value is saved before it is overwritten. An unset variable is kept as an empty
        // optional, because restoring it as an empty string would not be the same thing.
        m_savedVariables.append(
            {name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        QDir().mkpath(value);
        qputenv(name, QFile::encodeName(value));
    }

    // clang-format off
    const QByteArray wrapper =
        "#!/bin/sh\n"
        "root=" + shellQuoted(m_home.root()) + "\n"
        "printf '%s\\n' \"$*\" >> \"$root/ssh-runs.log\"\n"
        "pattern=$(cat \"$root/pause-pattern\" 2>/dev/null)\n"
        "if [ -n \"$pattern\" ]; then\n"
        "  case \"$*\" in\n"
        "    *\"$pattern\"*)\n"
        // mv is atomic: of several runs at once, one takes the pause.
        "      if mv \"$root/pause-pattern\" \"$root/paused\" 2>/dev/null; then\n"
        "        while [ ! -e \"$root/release\" ]; do sleep 0.02; done\n"
        "      fi ;;\n"
        "  esac\n"
        "fi\n"
        "exec \"$root/bin/ssh\" \"$@\"\n";
    // clang-format on
    m_home.write(path(u"bin/ssh-logged"_s), wrapper, 0755);

    // Only the path to ssh is swapped, and before the model is built from m_env. The wrapper ends
    // by exec'ing bin/ssh from the test root, so the model gets that program's output and exit
    // status directly.
    m_env = m_home.environment();
    m_env.sshPath = path(u"bin/ssh-logged"_s);
    rebuildModel();
}

AppModelHarness::~AppModelHarness() {
    // A run still held by the wrapper would sleep until the release file appears, so it is let go
    // first. The model then goes while the variables still point into the test home; only after
    // that are the real ones put back.
    release();
    m_model.reset();
    for (const auto &[name, value] : m_savedVariables) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void AppModelHarness::rebuildModel() {
    // Without this reset, the assignment below would build the new model while the old one was
    // still alive. The undo stack belongs to the harness and is handed on without being cleared.
    m_model.reset();
    m_model = std::make_unique<AppModel>(m_env, m_timing);
    m_model->setUndoStack(&m_undo);
}

void AppModelHarness::keepSSHAnswers() {
    // The folder stays in m_env, so each later rebuildModel() passes it on as well.
    m_env.cacheDir = m_home.homeDir() + u"/.cache/keyloft"_s;
    rebuildModel();
}

bool AppModelHarness::startAndWait() {
    m_model->start();
    return waitUntilIdle();
}

// Returns false when the time runs out before the model is idle. The deadline is looked at only
// while there is work left, so an idle model passes even with a timeout of 0.
bool AppModelHarness::waitUntilIdle(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // One turn of the loop first: a task that just ended may still have events to deliver.
    QCoreApplication::processEvents();
    while (!m_model->isIdle()) {
        if (deadline.hasExpired())
            return false;
        // Waits by running the event loop; a plain sleep would block the events that the pending
        // work needs to finish.
        QTest::qWait(5);
    }
    QCoreApplication::processEvents();
    // The events just delivered may have started new work, so the model is asked again instead of
    // assuming success.
    return m_model->isIdle();
}

QString AppModelHarness::makeKey(const QString &name, const QString &passphrase, const QStringList &extra,
                                 const QString &type) {
    // One KDF round: the keys are for tests, and passphrase checks stay fast.
    QStringList arguments = extra;
    // The round count matters only for a key encrypted with a passphrase, so it is left out for
    // the others.
    if (!passphrase.isEmpty())
        arguments << u"-a"_s << u"1"_s;
    return KeyToolsTestSupport::makeKey(m_home, m_home.sshPath(name), type, passphrase, u"test@keyloft"_s,
                                        arguments);
}

void AppModelHarness::writeSSHFile(const QString &relative, const QByteArray &text, int mode) {
    m_home.write(m_home.sshPath(relative), text, mode);
}

void AppModelHarness::writeRules(const QList<Address> &addresses, bool installInclude) {
    const QString text = ManagedFileCodec::encode(ManagedConfig{addresses, true}, m_env);
    m_home.write(m_env.managedConfigURL, text.toUtf8());
    if (!installInclude)
        return;
    // The marker and the Include line go ahead of the existing text. Further down they could fall
    // inside a Host or Match block and apply only there, and ssh keeps the first value it finds
    // for most options.
    const QByteArray rest = TestHome::read(m_env.userConfigURL);
    const QByteArray head =
        (IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(m_env) + u"\n\n"_s).toUtf8();
    m_home.write(m_env.userConfigURL, head + rest);
}

// Each key is generated as a complete pair; the one-sided cases come from deleting a file
// afterwards. The paths "gone" and "matchonly" used in the configuration are not created, so those
// entries name missing keys.
void AppModelHarness::writeStandardHome() {
    const QString pair = makeKey(u"id_ed25519"_s);
    const QString privateOnly = makeKey(u"privonly"_s);
    QFile::remove(privateOnly + u".pub"_s);
    const QString publicOnly = makeKey(u"pubonly"_s);
    QFile::remove(publicOnly);
    const QString protectedKey = makeKey(u"protected"_s, u"secret phrase"_s);
    // ssh-keygen writes Ed25519 keys in OpenSSH's own format whatever -m says, so the PEM case
    // needs another type.
    makeKey(u"legacy_pem"_s, {}, {u"-m"_s, u"PEM"_s}, u"ecdsa"_s);

    writeSSHFile(u"config"_s, "Include ~/.ssh/conf.d/*\n"
                              "\n"
                              "Host web.example.com\n"
                              "    IdentityFile ~/.ssh/privonly\n"
                              "\n"
                              "Host *.lan\n"
                              "    IdentityFile ~/.ssh/gone\n"
                              "\n"
                              "Match host matched.example\n"
                              "    IdentityFile ~/.ssh/matchonly\n");
    writeSSHFile(u"conf.d/extra"_s, "Host db.internal\n"
                                    "    IdentityFile ~/.ssh/gone\n");
    // The config has to exist by now, because writeRules() reads it back and puts the Include in
    // front. The third address has no key.
    writeRules({testAddress(u"github.com"_s, pair), testAddress(u"*.work.example"_s, protectedKey),
                testAddress(u"plain.example"_s)},
               true);
}

QStringList AppModelHarness::sshRunLines() const {
    return QString::fromUtf8(TestHome::read(path(u"ssh-runs.log"_s))).split(u'\n', Qt::SkipEmptyParts);
}

// The wrapper joins a run's arguments with spaces on one line, so the text may span several
// arguments. A line counts once however often it matches, and a held run counts already, since it
// is logged before the pause.
int AppModelHarness::sshRuns(const QString &containing) const {
    int count = 0;
    for (const QString &line : sshRunLines())
        count += line.contains(containing) ? 1 : 0;
    return count;
}

void AppModelHarness::resetRuns() {
    QFile::remove(path(u"ssh-runs.log"_s));
}

// Files left from an earlier pause go first: an old "release" would let the next run straight
// through, and an old "paused" would end waitUntilPaused() too early. The wrapper matches the text
// literally, so a * in it is no wildcard.
void AppModelHarness::pauseSsh(const QString &containing) {
    QFile::remove(path(u"release"_s));
    QFile::remove(path(u"paused"_s));
    // Renamed into place, so that no run reads a half-written pattern.
    m_home.write(path(u"pause-pattern.new"_s), containing.toUtf8(), 0644);
    // QFile::rename doesn't replace an existing file, so an earlier pattern must have been taken
    // by a run or removed by release() before a new one is set.
    QFile::rename(path(u"pause-pattern.new"_s), path(u"pause-pattern"_s));
}

// The file appears when a run takes the pattern, and it stays after release() until the next
// pauseSsh(). Waiting through the event loop lets the model get as far as starting that run.
bool AppModelHarness::waitUntilPaused(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(path(u"paused"_s))) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The pattern goes first, so no later run can take the pause; then the release file ends the loop
// of a run already held. With nothing paused this is harmless, and the destructor calls it
// unconditionally.
void AppModelHarness::release() {
    QFile::remove(path(u"pause-pattern"_s));
    m_home.write(path(u"release"_s), {}, 0644);
}
