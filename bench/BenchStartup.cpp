// Start-up of the window: each iteration starts a fresh process that builds the shell as the
// application does, offscreen, on a generated home (50 keys, 200 addresses, 50 Host blocks),
// and reports the milliseconds to the first frame and to the first finished load, and its
// peak resident memory. Also the askpass mode's start without a socket, which ssh-keygen pays
// for every prompt.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QTextStream>
#include <QtQml/QQmlExtensionPlugin>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "AppModel.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "Preferences.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

namespace {

constexpr int keyCount = 50;
constexpr int addressCount = 200;
constexpr int hostBlockCount = 50;

TestHome &benchHome() {
    static TestHome home;
    static const bool made = [] {
        const SSHEnvironment env = home.environment();
        QList<QStringList> runs;
        for (int i = 0; i < keyCount; ++i)
            runs << QStringList{u"-q"_s,
                                u"-t"_s,
                                u"ed25519"_s,
                                u"-N"_s,
                                QString(),
                                u"-C"_s,
                                u"bench %1"_s.arg(i),
                                u"-f"_s,
                                home.sshPath(u"key%1"_s.arg(i))};
        for (const auto &run : KeyToolsTestSupport::runConcurrently(home.tool(u"ssh-keygen"_s), runs))
            if (run.exitCode != 0)
                qFatal("ssh-keygen failed: %s", qPrintable(run.error));
        QList<Address> addresses;
        for (int i = 0; i < addressCount; ++i)
            addresses << Address(QUuid::createUuid(), *HostPattern::create(u"host%1.example.org"_s.arg(i)),
                                 i % 5 == 4 ? std::nullopt
                                            : std::optional(home.sshPath(u"key%1"_s.arg(i % keyCount))));
        home.write(env.managedConfigURL, ManagedFileCodec::encode({addresses, false}, env).toUtf8());
        QString config = IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u"\n\n"_s;
        for (int i = 0; i < hostBlockCount; ++i)
            config += u"Host own%1.example.net\n    User u%1\n    IdentityFile ~/.ssh/key%2\n\n"_s.arg(i).arg(
                i % keyCount);
        home.write(env.userConfigURL, config.toUtf8());
        return true;
    }();
    Q_UNUSED(made);
    return home;
}

// The child: starts as the application's main does, builds the shell, waits for the first frame
// and the first load, prints the figures.
int runChild(int argc, char **argv, const QString &root) {
    QElapsedTimer clock;
    clock.start();
    // As main: Chromium refuses its sandbox as root, and WebEngine's set-up precedes the
    // application object (the Config Matrix page is shown by default).
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    KeyloftApp::prepareApplication();
    // The environment of the parent's TestHome, handed over field by field.
    const QStringList fields = qEnvironmentVariable("KEYLOFT_BENCH_ENV").split(u'\n');
    if (fields.size() != 9)
        return 2;
    const SSHEnvironment env{fields[0], fields[1], fields[2], fields[3], fields[4],
                             fields[5], fields[6], fields[7], fields[8], false};
    KeyloftShell shell(env,
                       new Preferences(new QSettings(root + u"/bench-settings.ini"_s, QSettings::IniFormat)));
    qint64 firstFrame = -1;
    qint64 loaded = -1;
    if (!shell.load())
        return 3;
    QObject::connect(shell.mainWindow(), &QQuickWindow::frameSwapped, &app, [&] {
        if (firstFrame < 0)
            firstFrame = clock.elapsed();
        if (loaded >= 0)
            QApplication::quit();
    });
    QObject::connect(shell.model(), &AppModel::hasLoadedChanged, &app, [&] {
        loaded = clock.elapsed();
        if (firstFrame >= 0)
            QApplication::quit();
    });
    QApplication::exec();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    QTextStream(stdout) << firstFrame << ' ' << loaded << ' ' << usage.ru_maxrss << '\n';
    return 0;
}

QString childEnvironment(const SSHEnvironment &env) {
    return QStringList{env.homeDir,          env.sshDir,     env.userConfigURL,
                       env.managedConfigURL, env.backupsDir, env.sshPath,
                       env.sshKeygenPath,    env.sshAddPath, env.askpassExecutable}
        .join(u'\n');
}

QString selfPath;

void BM_Startup(benchmark::State &state) {
    TestHome &home = benchHome();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KEYLOFT_BENCH_ENV"_s, childEnvironment(home.environment()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home.root() + u"/config"_s);
    double frameTotal = 0, loadedTotal = 0, rssPeak = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(selfPath, {u"--startup-child"_s, home.root()});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the start-up child failed");
            return;
        }
        const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u' ');
        if (figures.size() != 3) {
            state.SkipWithError("the start-up child printed no figures");
            return;
        }
        frameTotal += figures[0].toDouble();
        loadedTotal += figures[1].toDouble();
        rssPeak = std::max(rssPeak, figures[2].toDouble() / 1024);
        state.SetIterationTime(figures[1].toDouble() / 1000);
    }
    state.counters["first_frame_ms"] = frameTotal / double(state.iterations());
    state.counters["loaded_ms"] = loadedTotal / double(state.iterations());
    state.counters["peak_rss_MB"] = rssPeak;
}
BENCHMARK(BM_Startup)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The askpass mode without a socket: the executable starts, finds no connection and exits 1.
void BM_AskpassWithoutSocket(benchmark::State &state) {
    const QString keyloft = QStringLiteral(KEYLOFT_APP_PATH);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, u"/nonexistent/keyloft.sock"_s);
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(keyloft, {u"Enter passphrase:"_s});
        if (!child.waitForFinished(30000) || child.exitCode() != 1) {
            state.SkipWithError("askpass mode did not exit with status 1");
            return;
        }
    }
}
BENCHMARK(BM_AskpassWithoutSocket)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && qstrcmp(argv[1], "--startup-child") == 0)
        return runChild(1, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
