// A second process for the store's tests: writes through its own ConfigStore, or is killed by
// a file-size limit in the middle of a write, as a crash would leave it.
//
//   keyloft-store-helper <command> <home> <backups> <ssh> [arguments]
//
//   save <pattern> <key>             saves one keyed address; prints "ok" or the error
//   rejected-save <mode>             old rules, then a save that ssh rejects after making the
//                                    disk full (mode "tmpfs": a small tmpfs over ~/.ssh, which
//                                    needs a private mount namespace; "fsize": the wrapped ssh
//                                    lowers our file-size limit); prints kind and message
//   killed-backup <file>             backs the file up under a 4 KiB file-size limit
//   killed-write <file>              writes 64 KiB to the file under a 4 KiB file-size limit
//   killed-save <pattern> <key> <save>  loads, then saves one keyed address more; just before the
//                                    swap another program renames the file <save> over the rules
//                                    file (none when "-"), and just after the rules file left
//                                    its name the helper is killed (SIGKILL)
//   analyse                          makes a drag folder as the window does (printing its path),
//                                    then reads and judges the configuration, to be killed
//
// With KEYLOFT_TEST_NO_EXCHANGE=1 its writes go the way they go where there is no exchange.

#include <csignal>
#include <cstdio>

#include <sys/mount.h>
#include <sys/resource.h>

#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include "ConfigStore.h"
#include "IncludeInstaller.h"
#include "KeyOperations.h"
#include "NoExchange.h"
#include "ProcessRunner.h"

using namespace Qt::StringLiterals;

namespace {

void print(const QString &text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void limitFileSize(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

ManagedConfig oneAddress(const QString &pattern, const QString &key) {
    return ManagedConfig{{Address(QUuid::createUuid(), *HostPattern::create(pattern), key)}, false};
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5)
        return 2;
    NoExchange::enableFromEnvironment();
    const QString command = QString::fromUtf8(argv[1]);
    const QString home = QString::fromUtf8(argv[2]);
    SSHEnvironment env{
        .homeDir = home,
        .sshDir = home + u"/.ssh"_s,
        .userConfigURL = home + u"/.ssh/config"_s,
        .managedConfigURL = home + u"/.ssh/"_s + SSHEnvironment::managedFileName,
        .backupsDir = QString::fromUtf8(argv[3]),
        .sshPath = QString::fromUtf8(argv[4]),
        .sshKeygenPath = {},
        .sshAddPath = {},
        .askpassExecutable = {},
        .isFixture = false,
        .cacheDir = {},
    };
    const auto argument = [&](int index) {
        return index < argc ? QString::fromUtf8(argv[index]) : QString();
    };

    try {
        if (command == u"save"_s) {
            ConfigStore store(env);
            store.save(oneAddress(argument(5), argument(6)));
            print(u"ok"_s);
            return 0;
        }
        if (command == u"killed-save"_s) {
            ConfigStore store(env);
            const ManagedConfig before = store.load().managed;
            const QString save = argument(7);
            store.setStepHook([&](const QString &path) {
                if (path == env.managedConfigURL && save != u"-"_s)
                    ProcessRunner::run(u"/bin/mv"_s, {u"-f"_s, save, path}, ProcessEnvironment(), 10);
            });
            store.setSwappedHook([&](const QString &path) {
                if (path == env.managedConfigURL)
                    ::raise(SIGKILL);
            });
            ManagedConfig config = before;
            config.addresses.append(oneAddress(argument(5), argument(6)).addresses);
            store.save(config);
            print(u"saved"_s);
            return 0;
        }
        if (command == u"rejected-save"_s) {
            if (argument(5) == u"tmpfs"_s) {
                if (::mount("tmpfs", env.sshDir.toUtf8().constData(), "tmpfs", 0, "size=64k,mode=0700") !=
                    0) {
                    print(u"mount failed: "_s + qt_error_string(errno));
                    return 3;
                }
            } else {
                // EFBIG instead of the signal, as for any writer under a size limit.
                std::signal(SIGXFSZ, SIG_IGN);
            }
            AtomicWriter::write(IncludeInstaller::installing(std::nullopt, env), env.userConfigURL, 0600);
            AtomicWriter::write(ManagedFileCodec::encode(oneAddress(u"old"_s, env.sshDir + u"/k_old"_s), env),
                                env.managedConfigURL, 0600);
            ConfigStore store(env);
            try {
                store.save(oneAddress(u"new"_s, env.sshDir + u"/k_new"_s));
                print(u"saved"_s);
            } catch (const ConfigStoreError &error) {
                print(QString::number(int(error.kind())));
                print(error.message());
            }
            return 0;
        }
        if (command == u"analyse"_s) {
            const QTemporaryDir drag(KeyOperations::dragFolderTemplate());
            print(drag.path());
            ConfigStore(env).load();
            return 0;
        }
        if (command == u"killed-backup"_s) {
            limitFileSize(4096);
            BackupManager(env.backupsDir, 30).backup(argument(5));
            return 0;
        }
        if (command == u"killed-write"_s) {
            limitFileSize(4096);
            AtomicWriter::write(QString(65536, u'x'), argument(5), 0600);
            return 0;
        }
    } catch (const KeyloftError &error) {
        print(error.message());
        return 1;
    }
    return 2;
}
