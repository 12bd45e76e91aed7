#pragma once

// The engine work that a benchmark times twice: warm, in its own process, and cold, in a fresh
// keyloft-bench-engine. Both call these same functions, so the two rows measure the same code.

#include <QString>

#include "ConfigLoader.h"
#include "ConfigStore.h"
#include "SSHEnvironment.h"

namespace EngineWork {

// The environment of a home folder, as the application builds it for its user.
inline SSHEnvironment homeEnvironment(const QString &home) {
    SSHEnvironment env = SSHEnvironment::standard(QStringLiteral("/bin/false"));
    env.homeDir = home;
    env.sshDir = home + QStringLiteral("/.ssh");
    env.userConfigURL = env.sshDir + QStringLiteral("/config");
    env.managedConfigURL = env.sshDir + u'/' + SSHEnvironment::managedFileName;
    return env;
}

// The environment of a temporary home under root (root/home, and the wrapped tools in root/bin
// that start the real ones under libnss_wrapper), as the tests' TestHome builds it.
inline SSHEnvironment wrappedHomeEnvironment(const QString &root) {
    const QString homeDir = root + QStringLiteral("/home");
    SSHEnvironment env =
        SSHEnvironment::fixture(homeDir + QStringLiteral("/.ssh"), QStringLiteral("/bin/false"));
    env.homeDir = homeDir;
    env.isFixture = false;
    env.backupsDir = homeDir + QStringLiteral("/.local/share/") + SSHEnvironment::bundleIdentifier +
                     QStringLiteral("/Backups");
    env.sshPath = root + QStringLiteral("/bin/ssh");
    env.sshKeygenPath = root + QStringLiteral("/bin/ssh-keygen");
    env.sshAddPath = root + QStringLiteral("/bin/ssh-add");
    return env;
}

// One reload as the model runs it: the snapshot, then both ssh -G analyses. The number of
// conflicts and resolved hosts, or -1 when the configuration did not load.
inline qsizetype reload(const SSHEnvironment &env) {
    ConfigStore store(env);
    const ConfigSnapshot snapshot = store.load();
    return snapshot.configError ? -1
                                : store.detectConflicts(snapshot.managed, snapshot.externalRules).size() +
                                      store.resolveConfigHosts(snapshot.externalRules).size();
}

} // namespace EngineWork
