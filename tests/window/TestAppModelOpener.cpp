// The opener against the real desktop plumbing: on an X server (xvfb-run), with a recorder
// registered as the default application for plain text, a config file whose name holds blanks,
// ";", "$(...)" and backquotes reaches the handler as one untouched argument.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Opener.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {
const char *childVariable = "KEYLOFT_OPENER_TEST_PATH";
}

class TestAppModelOpener : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openInTextEditorReachesTheDefaultHandler();
};

void TestAppModelOpener::openInTextEditorReachesTheDefaultHandler() {
    if (QStandardPaths::findExecutable(u"xvfb-run"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"xdg-open"_s).isEmpty())
        QSKIP("xvfb-run and xdg-open are needed");
    TestHome home;
    QVERIFY(home.isValid());
    const QString data = home.homeDir() + u"/.local/share"_s;
    const QString config = home.homeDir() + u"/.config"_s;
    const QString recorded = home.root() + u"/recorded"_s;
    const QString recorder = home.root() + u"/record.sh"_s;
    home.write(recorder,
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + recorded.toUtf8() + "'; done\n",
               0755);
    home.write(data + u"/applications/keyloft-recorder.desktop"_s,
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() +
                   " %f\nMimeType=text/plain;\n",
               0644);
    home.write(config + u"/mimeapps.list"_s, "[Default Applications]\ntext/plain=keyloft-recorder.desktop\n",
               0644);
    const QString path = home.sshPath(u"my config; $(touch pwned) `touch pwned2`"_s);
    home.write(path, "Host example\n    User git\n");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.homeDir());
    environment.insert(u"XDG_DATA_HOME"_s, data);
    environment.insert(u"XDG_CONFIG_HOME"_s, config);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"XDG_CURRENT_DESKTOP"_s);
    // The X libraries' own allocations are not ours to report.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    environment.insert(QString::fromLatin1(childVariable), path);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(home.root());
    child.start(u"xvfb-run"_s, {u"-a"_s, QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);

    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(recorded); }, 30000));
    QTest::qWait(200);
    QCOMPARE(QString::fromUtf8(TestHome::read(recorded)), path + u'\n');
    QVERIFY(!QFileInfo::exists(home.root() + u"/pwned"_s));
    QVERIFY(!QFileInfo::exists(home.root() + u"/pwned2"_s));
}

int main(int argc, char **argv) {
    // The child, on the X server: opens the file the way every view does, then leaves.
    if (qEnvironmentVariableIsSet(childVariable)) {
        QGuiApplication app(argc, argv);
        Opener opener;
        opener.openInTextEditor(qEnvironmentVariable(childVariable));
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    TestAppModelOpener test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestAppModelOpener.moc"
