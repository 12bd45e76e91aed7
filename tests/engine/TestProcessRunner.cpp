/*
 * Runs real programs through ProcessRunner::run and compares the ProcessResult it returns, or the
 * ProcessError it throws, with exact expectations. A refused launch, a time-out and too much
 * output arrive as exceptions, while a non-zero exit and a requested stop arrive as ordinary
 * results. Many cases go through shell(), which hands a script to /bin/sh with a fixed
 * environment; cases about paths, arguments or the environment call run directly. A slot ending in
 * _data fills the table for the slot it is named after, which Qt Test then runs once per row.
 */
#include <future>
#include <thread>
#include <vector>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ProcessRunner.h"

using namespace Qt::StringLiterals;

namespace {

// PATH is needed because the scripts call head, tr, yes, touch and sleep by bare name.
const ProcessEnvironment shellEnvironment{{u"PATH"_s, u"/usr/bin:/bin"_s}, {u"LC_ALL"_s, u"C"_s}};

// A default stop_token has no stop source behind it, so a run started without one can't be
// cancelled.
ProcessResult shell(const QString &script, double timeout = 30, std::stop_token stop = {}) {
    return ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, script}, shellEnvironment, timeout, std::move(stop));
}

// Waits (bounded) for a file that a child creates once it has started.
bool waitForFile(const QString &path) {
    // 3000 rounds of 10 ms give a slow machine about 30 seconds before the wait gives up.
    for (int i = 0; i < 3000 && !QFileInfo::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop can end for either reason, so the file is looked up once more; one created during
    // the last sleep still counts.
    return QFileInfo::exists(path);
}

} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notExecutable_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("path that does not exist") << u"missing"_s;
        QTest::newRow("directory") << u"directory"_s;
        QTest::newRow("file without execute permission") << u"plain"_s;
    }
    // All three kinds must give the same "not found", and the error names the full path, unlike a
    // launch that the system itself refuses.
    void notExecutable() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"started"_s);
        // Nothing is created here, so the "missing" row needs no branch of its own.
        QString path = dir.filePath(u"missing"_s);
        if (kind == u"directory") {
            path = dir.path();
        } else if (kind == u"plain") {
            path = dir.filePath(u"tool"_s);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // If this script were run after all, for instance by way of a shell, it would leave
            // the marker file behind. The last check of the test relies on that.
            file.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        try {
            ProcessRunner::run(path, {}, {}, 5);
            // Reached only when run returns normally, so a missing exception can't pass for
            // success.
            QFAIL("expected launchFailed");
        } catch (const ProcessError &error) {
            QCOMPARE(error.kind(), ProcessError::Kind::launchFailed);
            QCOMPARE(error.program(), path);
            QCOMPARE(error.reason(), u"not found"_s);
            QCOMPARE(error.message(), u"Couldn't run "_s + path + u": not found"_s);
        }
        QVERIFY(!QFileInfo::exists(marker));
    }

    // An executable file the system cannot start names the tool and the system's reason.
    void launchRefused() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"garbage-tool"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes form neither a "#!" line nor an executable header. With the execute bit set
        // below, the file gets past the permission check and the failure comes from the attempt to
        // start it.
        file.write(QByteArray(64, '\x01'));
        // Closed before the launch, since Linux refuses to execute a file still open for writing
        // and would then give a different reason.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        try {
            ProcessRunner::run(path, {}, {}, 5);
            QFAIL("expected launchFailed");
        } catch (const ProcessError &error) {
            QCOMPARE(error.kind(), ProcessError::Kind::launchFailed);
            // Here the tool goes by its file name alone, without the directory.
            QCOMPARE(error.program(), u"garbage-tool"_s);
            // The wording is the system's, so the test only asks that there is some.
            QVERIFY(!error.reason().isEmpty());
            QVERIFY(error.message().startsWith(u"Couldn't run garbage-tool: "_s));
        }
    }

    // The raw byte arrays keep everything. The text accessors differ: standardOutput() keeps its
    // trailing newlines, standardError() is trimmed at both ends, so " \n err text \n\n" reads as
    // "err text".
    void statusAndBothOutputs() {
        const ProcessResult result =
            shell(u"printf 'out\\n\\n'; printf ' \\n err text \\n\\n' >&2; exit 3"_s);
        QCOMPARE(result.status, 3);
        QCOMPARE(result.stdoutData, "out\n\n");
        QCOMPARE(result.stderrData, " \n err text \n\n");
        QCOMPARE(result.standardOutput(), u"out\n\n"_s);
        QCOMPARE(result.standardError(), u"err text"_s);
    }

    void invalidUtf8IsReplaced() {
        // Built by hand, without a process. 0xFF never occurs in UTF-8 and 0xC3 opens a two-byte
        // sequence that is cut short, so each becomes one U+FFFD. The literal is split before "b"
        // because b is a hex digit and would otherwise be read as part of the escape.
        const ProcessResult result{.status = 0,
                                   .stdoutData = "a\xff"
                                                 "b",
                                   .stderrData = "\xc3"};
        QCOMPARE(result.standardOutput(), u"a\uFFFDb"_s);
        QCOMPARE(result.standardError(), u"\uFFFD"_s);
    }

    void argumentsPassedAsTheyAre() {
        // printf repeats its format for each argument, so every bar marks the end of one. The "sh"
        // after the script becomes $0 and isn't printed; the empty argument shows as two bars in a
        // row. An unexpanded $HOME and an intact "; x" prove that no shell read the arguments on
        // the way.
        const ProcessResult result = ProcessRunner::run(
            u"/bin/sh"_s,
            {u"-c"_s, u"printf '%s|' \"$@\""_s, u"sh"_s, u"a b"_s, u"$HOME"_s, u""_s, u"; x"_s, u"ü"_s},
            shellEnvironment, 30);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.standardOutput(), u"a b|$HOME||; x|ü|"_s);
    }

    // The map is the child's whole environment: nothing of ours leaks through.
    void exactEnvironment_data() {
        QTest::addColumn<ProcessEnvironment>("environment");
        QTest::newRow("empty map") << ProcessEnvironment{};
        // The value with a blank and a second "=" must come through whole.
        QTest::newRow("given variables only")
            << ProcessEnvironment{{u"HOME"_s, u"/tmp/h"_s}, {u"LC_ALL"_s, u"C"_s}, {u"SPACED"_s, u"a b=c"_s}};
    }
    void exactEnvironment() {
        QFETCH(ProcessEnvironment, environment);
        qputenv("KEYLOFT_MUST_NOT_LEAK", "1");
        const ProcessResult result = ProcessRunner::run(u"/usr/bin/env"_s, {}, environment, 30);
        // Removed before the first comparison, because a failing QCOMPARE returns at once and
        // would leave the variable set for later tests.
        qunsetenv("KEYLOFT_MUST_NOT_LEAK");
        QCOMPARE(result.status, 0);
        ProcessEnvironment seen;
        // Only the first "=" separates name and value: "SPACED=a b=c" gives SPACED and "a b=c".
        // The empty piece after the last newline is skipped, so an empty environment yields an
        // empty map.
        for (const QString &line : result.standardOutput().split(u'\n', Qt::SkipEmptyParts))
            seen.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        QCOMPARE(seen, environment);
    }

    void emptyStandardInput() {
        // cat copies its input until end of file, so it finishes promptly only if the child's
        // standard input is already at its end.
        const ProcessResult result = ProcessRunner::run(u"/bin/cat"_s, {}, {}, 30);
        QCOMPARE(result.status, 0);
        QVERIFY(result.stdoutData.isEmpty());
    }

    // A tool that writes a lot on both streams, stderr first, must not block on a full pipe.
    void largeOutputOnBothStreams() {
        // One MiB is far more than a Linux pipe holds by default, so a reader that drained
        // standard output first would wait forever. Different letters on the two streams show up
        // any mixing.
        const ProcessResult result =
            shell(u"head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"_s);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.stdoutData, QByteArray(1048576, 'o'));
        QCOMPARE(result.stderrData, QByteArray(1048576, 'e'));
    }

    // Output past the limit stops the tool (one that would write forever included) and is
    // reported; exactly the limit is still a result.
    void outputLimit_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("tooLarge");
        // 16 * 1024 * 1024 = 16777216 bytes, so this row and the next lie on either side of the
        // limit.
        QTest::newRow("stdout at the limit") << u"head -c 16777216 /dev/zero"_s << false;
        QTest::newRow("stdout one byte over") << u"head -c 16777217 /dev/zero"_s << true;
        QTest::newRow("stderr without end") << u"yes >&2"_s << true;
        // An ignored signal stays ignored in the programs a shell starts, so yes shrugs off
        // SIGTERM as well.
        QTest::newRow("stdout without end, SIGTERM ignored") << u"trap '' TERM; yes"_s << true;
    }
    void outputLimit() {
        QFETCH(QString, script);
        QFETCH(bool, tooLarge);
        try {
            // The long time limit leaves room to produce 16 MiB on a slow machine; a time-out
            // would fail the check of the error's kind.
            const ProcessResult result = shell(script, 120);
            QVERIFY(!tooLarge);
            QCOMPARE(result.stdoutData.size(), ProcessRunner::outputLimit);
        } catch (const ProcessError &error) {
            QVERIFY2(tooLarge, qPrintable(error.message()));
            QCOMPARE(error.kind(), ProcessError::Kind::outputTooLarge);
            QCOMPARE(error.message(), u"sh wrote more than 16 MiB, so Keyloft stopped it."_s);
        }
    }

    void timeOut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("sleeping tool")
            << u"/bin/sleep"_s << QStringList{u"30"_s} << u"sleep didn't finish in time."_s;
        // SIGKILL follows once the grace period is over.
        QTest::newRow("tool that ignores SIGTERM")
            << u"/bin/sh"_s << QStringList{u"-c"_s, u"trap '' TERM; sleep 30"_s}
            << u"sh didn't finish in time."_s;
        // The child dies of SIGTERM but its child ignores it and keeps the pipes open.
        QTest::newRow("descendant that keeps the pipes open")
            << u"/bin/sh"_s << QStringList{u"-c"_s, u"sh -c \"trap '' TERM; sleep 30\" & wait"_s}
            << u"sh didn't finish in time."_s;
    }
    // The limit of 1 is far below the 30-second sleeps. A runner that merely waited for the tool
    // would return a result and reach QFAIL.
    void timeOut() {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        try {
            ProcessRunner::run(path, arguments, shellEnvironment, 1);
            QFAIL("expected timedOut");
        } catch (const ProcessError &error) {
            QCOMPARE(error.kind(), ProcessError::Kind::timedOut);
            QCOMPARE(error.message(), message);
        }
    }

    void endsBeforeItsTimeOut() {
        const ProcessResult result = shell(u"echo fast"_s, 1);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.stdoutData, "fast\n");
    }

    // A stop request ends the run with the terminated process's result and the output so far.
    void cancellation_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        // The status follows the shell convention of 128 plus the signal number: 143 for SIGTERM
        // (15), 137 for SIGKILL (9). exec puts sleep in the shell's place, so the signal meets
        // sleep itself. The marker is touched after the echo, so once it exists the output has
        // been written.
        QTest::newRow("tool ends on SIGTERM")
            << u"echo started; touch \"$1\"; exec sleep 30"_s << 128 + SIGTERM;
        // The trap is set before the marker appears, so the stop can't arrive while SIGTERM would
        // still work.
        QTest::newRow("tool that ignores SIGTERM")
            << u"trap '' TERM; echo started; touch \"$1\"; sleep 30"_s << 128 + SIGKILL;
    }
    void cancellation() {
        QFETCH(QString, script);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"started"_s);
        std::stop_source stop;
        // std::launch::async is required: a deferred task would start only at get(), and the
        // marker would never appear. The future is declared after everything the lambda captures
        // by reference; its destructor waits for the task, so an early return from a failed check
        // leaves no dangling references.
        auto run = std::async(std::launch::async, [&] {
            return ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, script, u"sh"_s, marker}, shellEnvironment, 60,
                                      stop.get_token());
        });
        QVERIFY(waitForFile(marker));
        stop.request_stop();
        const ProcessResult result = run.get();
        QCOMPARE(result.status, status);
        QCOMPARE(result.stdoutData, "started\n");
    }

    // A stop that is already pending gives the same kind of result as one during the run, 128 + 15
    // = 143, and no exception.
    void stopRequestedBeforeTheRun() {
        std::stop_source stop;
        stop.request_stop();
        const ProcessResult result = ProcessRunner::run(u"/bin/sleep"_s, {u"30"_s}, {}, 60, stop.get_token());
        QCOMPARE(result.status, 128 + SIGTERM);
    }

    // The run ends with the child; a background descendant holding the pipes is left alone.
    void descendantHoldingThePipesAfterANormalExit() {
        // The background sleep inherits both pipes, so they don't reach end of file for 30
        // seconds. $! hands its process id to the test.
        const ProcessResult result = shell(u"sleep 30 & echo $!; echo done >&2"_s);
        const pid_t descendant = pid_t(result.standardOutput().trimmed().toInt());
        // Text that isn't a number converts to 0, and kill with 0 would signal the test's own
        // process group.
        QVERIFY(descendant > 0);
        // Signal 0 delivers nothing and only tests whether the process exists.
        QCOMPARE(::kill(descendant, 0), 0);
        ::kill(descendant, SIGKILL);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.standardError(), u"done"_s);
    }

    // Runs from several threads at once each get their own output and status.
    void concurrentRuns() {
        // On Linux this folder has one entry per open descriptor, so equal counts before and after
        // show that the runs leaked none. Listing it opens a descriptor too, which is in both
        // counts.
        const QDir openFiles(u"/proc/self/fd"_s);
        const auto openBefore =
            openFiles.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        std::vector<std::future<ProcessResult>> runs;
        for (int i = 0; i < 8; ++i) {
            // i is captured by value because the loop goes on changing it while the tasks run. The
            // short sleep makes the runs overlap, and the number comes back both as output and as
            // status, so results that got swapped would show.
            runs.push_back(std::async(std::launch::async, [i] {
                ProcessEnvironment environment = shellEnvironment;
                environment.insert(u"N"_s, QString::number(i));
                return ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, u"sleep 0.2; echo $N; exit $N"_s},
                                          environment, 30);
            }));
        }
        for (int i = 0; i < 8; ++i) {
            const ProcessResult result = runs[size_t(i)].get();
            QCOMPARE(result.status, i);
            QCOMPARE(result.standardOutput(), QString::number(i) + u'\n');
        }
        // Systems without /proc skip the leak check.
        if (openFiles.exists())
            QCOMPARE(openFiles.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
                     openBefore);
    }
};

// This main creates a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestProcessRunner)
#include "TestProcessRunner.moc"
