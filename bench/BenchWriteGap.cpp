// Stress of the rules file's writers on one temporary home: two windows (model processes)
// adding an address every 170 and 230 ms, and an editor process that takes no lock, reading
// the file and renaming its own save (one address more) over it every 190 ms.
//
// Prints per run and in total:
//   editor saves lost            the editor's addresses missing from the file at the end
//   lost silently                of those, the ones no window's banner or refusal named
//   window edits refused         error banners of the windows
// Goal: 0 / 0 / 0. Also shown: the windows' adds missing at the end (an editor that saves over
// a file it read just before a window's write drops that write, as any editor would).
//
//   BenchWriteGap [--seconds N] [--runs N] [--no-exchange]
//                                               (defaults 20 and 3; also KEYLOFT_WRITEGAP_SECONDS /
//                                               _RUNS, and KEYLOFT_WRITEGAP_NO_EXCHANGE=1)
// --no-exchange makes renameat2 fail in the windows as NFS, CIFS, FUSE and 9p make it fail, so
// their writes go the way they go on such a home.
// It runs itself as the second processes: "model <id> <interval ms> <seconds> <home> <ssh>
// <ssh-keygen> <ssh-add>" and "editor <interval ms> <seconds> <rules file> <home>".
#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <fcntl.h>
#include <unistd.h>

#include "AppModel.h"
#include "ConfigStore.h"
#include "ManagedFileCodec.h"
#include "NoExchange.h"
#include "PosixIO.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

void print(const QString &text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

SSHEnvironment environmentFor(const QString &home, const QString &ssh, const QString &keygen,
                              const QString &add) {
    return SSHEnvironment{
        .homeDir = home,
        .sshDir = home + u"/.ssh"_s,
        .userConfigURL = home + u"/.ssh/config"_s,
        .managedConfigURL = home + u"/.ssh/"_s + SSHEnvironment::managedFileName,
        .backupsDir = home + u"/.local/share/"_s + SSHEnvironment::bundleIdentifier + u"/Backups"_s,
        .sshPath = ssh,
        .sshKeygenPath = keygen,
        .sshAddPath = add,
        .askpassExecutable = {},
        .isFixture = false,
        .cacheDir = {},
    };
}

// A window: adds "w<id>-<n>.lan" every interval until the time is up, then finishes its writes.
// Prints "add <pattern>" for each and "banner <message>" for each error banner.
int runModel(const QStringList &args) {
    const QString id = args.value(0);
    const int interval = args.value(1).toInt();
    const int seconds = args.value(2).toInt();
    const SSHEnvironment env = environmentFor(args.value(3), args.value(4), args.value(5), args.value(6));
    AppModelTiming timing;
    timing.bannerLifetime = std::chrono::minutes(10);
    AppModel model(env, timing);
    QUndoStack undo;
    model.setUndoStack(&undo);
    QObject::connect(&model, &AppModel::bannerChanged, &model, [&model] {
        if (model.banner() && model.banner()->isError)
            print(u"banner "_s + model.banner()->message.simplified());
    });
    model.start();
    QDeadlineTimer loaded(60000);
    while ((!model.hasLoaded() || !model.isIdle()) && !loaded.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    int n = 0;
    QTimer adding;
    QObject::connect(&adding, &QTimer::timeout, &model, [&] {
        const QString pattern = u"w%1-%2.lan"_s.arg(id).arg(n++);
        model.addAddresses(pattern, std::optional<QString>());
        print(u"add "_s + pattern);
    });
    adding.start(interval);
    QDeadlineTimer end(seconds * 1000);
    while (!end.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    adding.stop();
    QDeadlineTimer idle(120000);
    while (!model.isIdle() && !idle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    print(u"done"_s);
    return 0;
}

// An editor that takes no lock: reads the rules file, adds "ed-<n>.lan" and renames its own
// save over the file. Prints "save <pattern>" for each save made.
int runEditor(const QStringList &args) {
    const int interval = args.value(0).toInt();
    const int seconds = args.value(1).toInt();
    const QString rules = args.value(2);
    const SSHEnvironment env = environmentFor(args.value(3), {}, {}, {});
    const QString temporary = PosixIO::folderOf(rules) + u"/.rules.editor-save"_s;
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; clock.elapsed() < qint64(seconds) * 1000; ++n) {
        const qint64 due = qint64(n + 1) * interval;
        if (const qint64 wait = due - clock.elapsed(); wait > 0)
            QThread::msleep(ulong(wait));
        QFile in(rules);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        ManagedConfig config;
        try {
            config = ManagedFileCodec::decode(QString::fromUtf8(in.readAll()), env);
        } catch (const ManagedFileError &) {
            continue;
        }
        const QString pattern = u"ed-%1.lan"_s.arg(n);
        config.addresses.append(Address(QUuid::createUuid(), *HostPattern::create(pattern), std::nullopt));
        const QByteArray bytes = ManagedFileCodec::encode(config, env).toUtf8();
        const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || PosixIO::writeAll(fd, bytes.constData(), size_t(bytes.size())) != 0) {
            ::close(fd);
            continue;
        }
        ::fsync(fd);
        ::close(fd);
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(rules).constData()) == 0)
            print(u"save "_s + pattern);
    }
    print(u"done"_s);
    return 0;
}

struct Figures {
    int saves = 0;
    int lost = 0;
    int lostSilently = 0;
    int refused = 0;
    int adds = 0;
    int addsMissing = 0;
};

Figures runOnce(int seconds, const QString &self, bool noExchange) {
    TestHome home;
    const SSHEnvironment env = home.environment();
    ConfigStore(env).enable(ManagedConfig{{}, true});

    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(u"HOME"_s, env.homeDir);
    variables.insert(u"XDG_DATA_HOME"_s, env.homeDir + u"/.local/share"_s);
    variables.insert(u"XDG_CONFIG_HOME"_s, env.homeDir + u"/.config"_s);
    variables.insert(u"XDG_CACHE_HOME"_s, env.homeDir + u"/.cache"_s);
    variables.insert(u"XDG_STATE_HOME"_s, env.homeDir + u"/.local/state"_s);
    variables.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    variables.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    variables.insert(QString::fromLatin1(NoExchange::environmentVariable), noExchange ? u"1"_s : u"0"_s);

    const auto start = [&](const QStringList &arguments) {
        auto *process = new QProcess;
        process->setProcessEnvironment(variables);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(self, arguments);
        return process;
    };
    const QString secondsText = QString::number(seconds);
    QList<QProcess *> processes{
        start({u"model"_s, u"1"_s, u"170"_s, secondsText, env.homeDir, env.sshPath, env.sshKeygenPath,
               env.sshAddPath}),
        start({u"model"_s, u"2"_s, u"230"_s, secondsText, env.homeDir, env.sshPath, env.sshKeygenPath,
               env.sshAddPath}),
        start({u"editor"_s, u"190"_s, secondsText, env.managedConfigURL, env.homeDir}),
    };
    QStringList lines;
    for (QProcess *process : processes) {
        process->waitForFinished(seconds * 1000 + 300000);
        lines += QString::fromUtf8(process->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        delete process;
    }

    const ConfigSnapshot final = ConfigStore(env).load();
    QSet<QString> present;
    for (const Address &address : final.managed.addresses)
        present.insert(address.pattern.text());
    QStringList banners;
    Figures figures;
    for (const QString &line : lines) {
        if (line.startsWith(u"banner "_s)) {
            ++figures.refused;
            banners.append(line.mid(7));
            print(u"  refused: "_s + line.mid(7));
        }
    }
    for (const QString &line : lines) {
        if (line.startsWith(u"save "_s)) {
            ++figures.saves;
            if (present.contains(line.mid(5)))
                continue;
            ++figures.lost;
            const bool named = std::any_of(banners.cbegin(), banners.cend(), [&](const QString &banner) {
                return banner.contains(env.managedConfigURL);
            });
            if (!named)
                ++figures.lostSilently;
        } else if (line.startsWith(u"add "_s)) {
            ++figures.adds;
            if (!present.contains(line.mid(4)))
                ++figures.addsMissing;
        }
    }
    if (final.managedState.kind != ManagedState::Kind::ok)
        print(u"  the rules file ends unreadable: "_s + final.managedState.message);
    return figures;
}

void report(const QString &label, const Figures &f) {
    print(u"%1: editor saves lost %2 of %3, lost silently %4, window edits refused %5 of %6 "
          u"(window adds missing at the end: %7)"_s.arg(label)
              .arg(f.lost)
              .arg(f.saves)
              .arg(f.lostSilently)
              .arg(f.refused)
              .arg(f.adds)
              .arg(f.addsMissing));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    NoExchange::enableFromEnvironment();
    if (args.value(0) == u"model"_s)
        return runModel(args.mid(1));
    if (args.value(0) == u"editor"_s)
        return runEditor(args.mid(1));

    int seconds = qEnvironmentVariableIntValue("KEYLOFT_WRITEGAP_SECONDS");
    int runs = qEnvironmentVariableIntValue("KEYLOFT_WRITEGAP_RUNS");
    const bool noExchange = args.contains(u"--no-exchange"_s) ||
                            qEnvironmentVariableIntValue("KEYLOFT_WRITEGAP_NO_EXCHANGE") == 1;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == u"--seconds"_s)
            seconds = args[i + 1].toInt();
        else if (args[i] == u"--runs"_s)
            runs = args[i + 1].toInt();
    }
    seconds = seconds > 0 ? seconds : 20;
    runs = runs > 0 ? runs : 3;

    print(noExchange ? u"without the exchange (renameat2 refused, as on NFS)"_s
                     : u"with the exchange (renameat2 RENAME_EXCHANGE)"_s);
    Figures total;
    for (int run = 1; run <= runs; ++run) {
        const Figures f = runOnce(seconds, app.applicationFilePath(), noExchange);
        report(u"run %1"_s.arg(run), f);
        total.saves += f.saves;
        total.lost += f.lost;
        total.lostSilently += f.lostSilently;
        total.refused += f.refused;
        total.adds += f.adds;
        total.addsMissing += f.addsMissing;
    }
    report(u"total"_s, total);
    print(u"%1/%2/%3 (saves lost / lost silently / edits refused)"_s.arg(total.lost)
              .arg(total.lostSilently)
              .arg(total.refused));
    return total.lost || total.lostSilently || total.refused ? 1 : 0;
}
