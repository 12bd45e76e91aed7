/*
 * Exercises DirectoryWatcher against real files in a temporary folder that is made anew before
 * each test and removed after it. A test builds a watcher on some subfolder, changes the disk,
 * then runs the event loop and counts handler calls and, in several cases, emissions of the
 * changed signal. Waiting takes two forms: QTRY macros stop as soon as an expected report arrives,
 * while settle() waits a fixed time so that a surplus report would show up. Set-up on disk has to
 * come before the watcher is built, or it would itself count as a change.
 */
#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "DirectoryWatcher.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto latency = 150ms;

// Creates the file or empties an existing one, so one call can raise several file system events.
// The file is closed when the function returns, so the bytes are on their way to disk before the
// caller continues.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Writes into the existing file without creating, truncating or replacing it, as an editor
// that saves in place does.
bool writeInPlace(const QString &path, const QByteArray &bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The close comes first in the condition so that the descriptor is released even after a short
    // or failed write.
    return ::close(fd) == 0 && written;
}

enum class Change { writtenInPlace, created, deleted, renamed, modeChanged, renamedAway, renamedIn };

// Counts the handler's calls and when they came.
struct Calls {
    QElapsedTimer clock;
    QList<qint64> at; // nanoseconds since the clock started
    QList<QThread *> threads;

    Calls() { clock.start(); }
    // The returned handler keeps a pointer to this object, so a Calls must be declared before its
    // watcher and outlive it. Nothing is locked, which is fine only while the watcher lives in the
    // thread that reads the counts.
    DirectoryWatcher::Handler handler() {
        return [this] {
            at.append(clock.nsecsElapsed());
            threads.append(QThread::currentThread());
        };
    }
    qsizetype count() const { return at.size(); }
};

} // namespace

// Lets the test table store a Change in a QVariant. It stands outside the unnamed namespace
// because the macro specialises a Qt template at global scope.
Q_DECLARE_METATYPE(Change)

class TestDirectoryWatcher : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Lets latency windows go by, so that anything still to come would have come.
    static void settle(std::chrono::milliseconds window = latency) {
        // With the default 150 ms this waits 400 ms, and with a 1000 ms window 2100 ms. qWait
        // keeps the event loop running, whereas a plain sleep would hold back the very reports
        // being looked for.
        QTest::qWait(int(2 * window.count() + 100));
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void reportsAChange_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("file written in place") << Change::writtenInPlace;
        QTest::newRow("file created") << Change::created;
        QTest::newRow("file deleted") << Change::deleted;
        QTest::newRow("file renamed") << Change::renamed;
        QTest::newRow("mode changed") << Change::modeChanged;
        QTest::newRow("file moved out of the folder") << Change::renamedAway;
        QTest::newRow("file moved into the folder") << Change::renamedIn;
    }
    void reportsAChange() {
        QFETCH(Change, change);
        QVERIFY(QDir().mkpath(path(u"ssh"_s)));
        QVERIFY(QDir().mkpath(path(u"elsewhere"_s)));
        const QString config = path(u"ssh/config"_s);
        QVERIFY(writeFile(config, "Host a\n"));
        QVERIFY(writeFile(path(u"elsewhere/incoming"_s), "Host b\n"));

        Calls calls;
        DirectoryWatcher watcher({path(u"ssh"_s)}, latency, calls.handler());
        QSignalSpy changed(&watcher, &DirectoryWatcher::changed);
        QVERIFY(watcher.isRunning());

        switch (change) {
        case Change::writtenInPlace:
            // The new text is as long as the old, 7 bytes, so neither the file's size nor its name
            // gives the change away.
            QVERIFY(writeInPlace(config, "Host z\n"));
            break;
        case Change::created:
            QVERIFY(writeFile(path(u"ssh/new"_s), "x"));
            break;
        case Change::deleted:
            QVERIFY(QFile::remove(config));
            break;
        case Change::renamed:
            // Both names lie in the watched folder, so an old and a new entry are touched, yet one
            // report is expected.
            QVERIFY(QFile::rename(config, path(u"ssh/config.old"_s)));
            break;
        case Change::modeChanged:
            QVERIFY(::chmod(QFile::encodeName(config).constData(), 0644) == 0);
            break;
        case Change::renamedAway:
            QVERIFY(QFile::rename(config, path(u"elsewhere/config"_s)));
            break;
        case Change::renamedIn:
            QVERIFY(QFile::rename(path(u"elsewhere/incoming"_s), path(u"ssh/incoming"_s)));
            break;
        }
        QTRY_COMPARE(calls.count(), 1);
        // The signal gets no wait of its own: it must already have been emitted when the handler's
        // call is noticed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(calls.threads.first(), watcher.thread());
    }

    void changesElsewhereAreNotReported() {
        QVERIFY(QDir().mkpath(path(u"ssh/sub"_s)));
        QVERIFY(QDir().mkpath(path(u"other"_s)));
        Calls calls;
        DirectoryWatcher watcher({path(u"ssh"_s)}, latency, calls.handler());
        QVERIFY(writeFile(path(u"other/config"_s), "x"));
        // The subfolder existed before the watcher, so this write touches only its contents and
        // shows that watching does not descend.
        QVERIFY(writeFile(path(u"ssh/sub/config"_s), "x"));
        settle();
        QCOMPARE(calls.count(), 0);
    }

    void watchesEveryFolderGiven() {
        QVERIFY(QDir().mkpath(path(u"a"_s)));
        QVERIFY(QDir().mkpath(path(u"b"_s)));
        // Neither sorted nor fully present on disk, so the comparison below fails if paths()
        // reorders the list or drops the missing folder.
        const QStringList folders{path(u"b"_s), path(u"a"_s), path(u"missing"_s)};
        Calls calls;
        DirectoryWatcher watcher(folders, latency, calls.handler());
        QCOMPARE(watcher.paths(), folders);
        QVERIFY(writeFile(path(u"a/config"_s), "x"));
        QTRY_COMPARE(calls.count(), 1);
        // Lets the first window run out, so that the next write earns a report of its own and a
        // late extra one would spoil the count of 2.
        settle();
        QVERIFY(writeFile(path(u"b/config"_s), "x"));
        QTRY_COMPARE(calls.count(), 2);
    }

    void aBurstIsReportedOnce() {
        Calls calls;
        DirectoryWatcher watcher({m_dir->path()}, latency, calls.handler());
        // The events queue up in the kernel while the event loop is not running.
        for (int index = 0; index < 50; ++index)
            QVERIFY(writeFile(path(u"file%1"_s.arg(index)), "x"));
        QTRY_COMPARE(calls.count(), 1);
        settle();
        QCOMPARE(calls.count(), 1);
    }

    void reportsAreNeverCloserThanTheLatency() {
        Calls calls;
        DirectoryWatcher watcher({m_dir->path()}, latency, calls.handler());
        QSignalSpy changed(&watcher, &DirectoryWatcher::changed);
        QVERIFY(writeFile(path(u"first"_s), "x"));
        QTRY_COMPARE(calls.count(), 1);
        // However slow the machine, two reports are never closer than the latency.
        for (int index = 0; index < 5; ++index) {
            QVERIFY(writeFile(path(u"more%1"_s.arg(index)), "x"));
            // Gives the watcher a chance to read after each write, so the changes reach it in
            // pieces and not as one queued batch.
            QCoreApplication::processEvents();
        }
        // The exact number depends on how many windows the five writes span, so only a lower bound
        // holds.
        QTRY_VERIFY(calls.count() >= 2);
        settle();
        for (qsizetype index = 1; index < calls.count(); ++index)
            QVERIFY2(calls.at[index] - calls.at[index - 1] >= std::chrono::nanoseconds(latency).count(),
                     qPrintable(u"%1 ns apart"_s.arg(calls.at[index] - calls.at[index - 1])));
        QCOMPARE(changed.count(), calls.count());
    }

    void runsInAThreadOfItsOwn() {
        QThread worker;
        worker.start();
        // Does no work itself; it only has to live in the worker, so that functions invoked on it
        // run there.
        QObject context;
        context.moveToThread(&worker);
        std::atomic<int> calls = 0;
        std::atomic<QThread *> calledOn = nullptr;
        DirectoryWatcher *watcher = nullptr;
        // Blocks until the worker has built the watcher, so the pointer is set and the captured
        // locals are valid when the test goes on.
        QMetaObject::invokeMethod(
            &context,
            [&] {
                watcher = new DirectoryWatcher({m_dir->path()}, latency, [&] {
                    // Stored before the counter rises, so a test that sees one call also sees the
                    // thread it came from.
                    calledOn = QThread::currentThread();
                    ++calls;
                });
            },
            Qt::BlockingQueuedConnection);

        QVERIFY(writeFile(path(u"config"_s), "x"));
        QTRY_COMPARE(calls.load(), 1);
        QCOMPARE(calledOn.load(), &worker);

        // The watcher is destroyed in its own thread, and before quit(), since without a running
        // event loop there this blocking call would never return.
        QMetaObject::invokeMethod(
            &context, [&] { delete watcher; }, Qt::BlockingQueuedConnection);
        worker.quit();
        QVERIFY(worker.wait());
    }

    void nothingAfterStop() {
        // A long window, so that the second change surely waits in it even on a slow machine.
        constexpr auto window = 1000ms;
        Calls calls;
        auto watcher =
            std::make_unique<DirectoryWatcher>(QStringList{m_dir->path()}, window, calls.handler());
        QSignalSpy changed(watcher.get(), &DirectoryWatcher::changed);

        QVERIFY(writeFile(path(u"first"_s), "x"));
        QTRY_COMPARE(calls.count(), 1);
        // A change waiting for the end of the window.
        QVERIFY(writeFile(path(u"second"_s), "x"));
        // Lets the watcher read the second change, so that stop() has to drop a report already
        // pending.
        QCoreApplication::processEvents();
        watcher->stop();
        QVERIFY(!watcher->isRunning());
        // A change the watcher has not read yet.
        QVERIFY(writeFile(path(u"third"_s), "x"));
        settle(window);
        QCOMPARE(calls.count(), 1);
        QCOMPARE(changed.count(), 1);

        // A repeated stop, and then destruction after it, must both be harmless.
        watcher->stop();
        watcher.reset();
        QVERIFY(writeFile(path(u"fourth"_s), "x"));
        settle();
        QCOMPARE(calls.count(), 1);
    }

    void aHandlerMayStopItsWatcher() {
        int calls = 0;
        DirectoryWatcher *self = nullptr;
        DirectoryWatcher watcher({m_dir->path()}, latency, [&] {
            ++calls;
            self->stop();
        });
        // The handler needs the watcher's address, which must be set before the first write and
        // the event loop can trigger a call.
        self = &watcher;
        QSignalSpy changed(&watcher, &DirectoryWatcher::changed);
        QVERIFY(writeFile(path(u"first"_s), "x"));
        QTRY_COMPARE(calls, 1);
        QVERIFY(!watcher.isRunning());
        QVERIFY(writeFile(path(u"second"_s), "x"));
        settle();
        QCOMPARE(calls, 1);
        // Stopping inside the handler also holds back the signal that would otherwise go with that
        // call.
        QCOMPARE(changed.count(), 0);
    }

    void withoutFoldersNothingIsWatched() {
        Calls calls;
        DirectoryWatcher none({}, latency, calls.handler());
        QVERIFY(!none.isRunning());
        DirectoryWatcher missing({path(u"missing"_s)}, latency, calls.handler());
        QVERIFY(!missing.isRunning());
        QCOMPARE(missing.paths(), QStringList{path(u"missing"_s)});
        none.stop();
        none.stop();
        // The folder appears only after construction, and a watcher that started with nothing to
        // watch must not pick it up.
        QVERIFY(QDir().mkpath(path(u"missing"_s)));
        QVERIFY(writeFile(path(u"missing/config"_s), "x"));
        settle();
        QCOMPARE(calls.count(), 0);
    }

    void aReplacedFolderIsWatchedUnderItsPath() {
        QVERIFY(QDir().mkpath(path(u"ssh"_s)));
        Calls calls;
        DirectoryWatcher watcher({path(u"ssh"_s)}, latency, calls.handler());
        // Swapped for a new folder, as a restore from elsewhere would do.
        QVERIFY(QDir().rename(path(u"ssh"_s), path(u"ssh.old"_s)));
        QVERIFY(QDir().mkpath(path(u"ssh"_s)));
        // The rename and the new folder may be reported together or apart, so the count reached
        // here becomes the baseline below.
        QTRY_VERIFY(calls.count() >= 1);
        settle();

        const qsizetype before = calls.count();
        // This is still the same directory the watcher opened under its former name, so silence
        // shows that the old watch was let go.
        QVERIFY(writeFile(path(u"ssh.old/config"_s), "x"));
        settle();
        QCOMPARE(calls.count(), before);
        QVERIFY(writeFile(path(u"ssh/config"_s), "x"));
        QTRY_COMPARE(calls.count(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryWatcher)
#include "TestDirectoryWatcher.moc"
