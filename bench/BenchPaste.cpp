// Large pastes and a slow ssh, as the window meets them:
//   a 1 MiB paste of names dropped on a key    longest main-thread stall < 100 ms
//   "a b c d *" confirmed on a home of 32,000 addresses with a key (every address overlaps "*")
//                                              longest main-thread stall < 100 ms
//   a held ssh -G past its limit               the banner names the time-out, nothing is saved
// The stall is the longest gap between the ticks of a 1 ms timer on the main thread, from the
// drop to the end of the write (ssh -G's check included, which runs on the pool).
// KEYLOFT_BENCH_SCALE (default 1) shrinks the paste and the home for a quick look.
#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "StallMeter.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

double scale() {
    bool ok = false;
    const double value = qEnvironmentVariable("KEYLOFT_BENCH_SCALE").toDouble(&ok);
    return ok && value > 0 ? value : 1.0;
}

void reportGoal(benchmark::State &state, const char *name, double value, double goal) {
    state.counters[name] = value;
    std::fprintf(stderr, "%-44s %10.1f (goal < %.1f) %s\n", name, value, goal, value < goal ? "met" : "MISSED");
}

QVariantMap dropText(const QString &text) {
    return QVariantMap{{u"text/plain"_s, text}};
}

// A harness with the rules on (holding `addresses`), a key, and the model started.
struct Home {
    AppModelHarness harness{AppModelHarness::fastTiming()};
    QString key;

    explicit Home(const QList<Address> &addresses = {}) {
        key = harness.makeKey(u"id_work"_s);
        QList<Address> keyed = addresses;
        for (Address &address : keyed)
            address.keyID = key;
        ConfigStore(harness.env()).enable(ManagedConfig{keyed, true});
        harness.startAndWait();
    }
    AppModel &model() { return harness.model(); }
};

// Runs the event loop until the rules file has changed and no paste is being read, or a
// banner says why not. The analyses that follow a write (ssh -G per address) are not waited for.
void waitForTheWrite(Home &home, const QByteArray &before) {
    const QString rules = home.harness.env().managedConfigURL;
    const QDeadlineTimer deadline(3600 * 1000);
    qint64 size = QFileInfo(rules).size();
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (home.model().addPrompt() || (home.model().banner() && home.model().banner()->isError))
            return;
        const qint64 now = QFileInfo(rules).size();
        if (now != size && !home.model().addingAddresses() && TestHome::read(rules) != before)
            return;
        size = now;
    }
}

// Drops the text on the key and measures until the rules file holds it.
double stallOfDrop(Home &home, const QString &text, bool confirm) {
    const QByteArray before = TestHome::read(home.harness.env().managedConfigURL);
    StallMeter stalls;
    stalls.start();
    home.model().handleDropData(dropText(text), home.key);
    waitForTheWrite(home, before);
    if (confirm && home.model().addPrompt()) {
        home.model().confirmAddPrompt(home.model().addPrompt()->idText());
        waitForTheWrite(home, before);
    }
    stalls.stop();
    return stalls.longest();
}

void BM_PasteOfOneMebibyte(benchmark::State &state) {
    const qsizetype size = qsizetype(1024 * 1024 * scale());
    QString text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i)
        text += u"host-%1.build.example.lan\n"_s.arg(i, 6, 10, QChar(u'0'));
    for (auto _ : state) {
        Home home;
        QElapsedTimer clock;
        clock.start();
        const double stall = stallOfDrop(home, text, false);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["addresses"] = double(home.model().addresses().size());
        std::fprintf(stderr, "1 MiB paste: %lld addresses added in %.0f ms, %s\n",
                     qlonglong(home.model().addresses().size()), double(clock.nsecsElapsed()) / 1e6,
                     home.model().banner() ? qPrintable(home.model().banner()->message) : "no banner");
        reportGoal(state, "1 MiB paste: longest stall (ms)", stall, 100);
    }
}
BENCHMARK(BM_PasteOfOneMebibyte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StarOnALargeHome(benchmark::State &state) {
    QList<Address> addresses;
    const int count = std::max(1, int(32000 * scale()));
    for (int i = 0; i < count; ++i)
        addresses.append(testAddress(u"node-%1.fleet.lan"_s.arg(i)));
    for (auto _ : state) {
        Home home(addresses);
        QElapsedTimer clock;
        clock.start();
        const double stall = stallOfDrop(home, u"a.lan b.lan c.lan d.lan *"_s, true);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        std::fprintf(stderr, "\"*\" on %d addresses: %lld after, in %.0f ms, %s\n", count,
                     qlonglong(home.model().addresses().size()), double(clock.nsecsElapsed()) / 1e6,
                     home.model().banner() ? qPrintable(home.model().banner()->message) : "no banner");
        reportGoal(state, "star on a large home: longest stall (ms)", stall, 100);
    }
}
BENCHMARK(BM_StarOnALargeHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HeldCheck(benchmark::State &state) {
    for (auto _ : state) {
        Home home;
        const QByteArray before = TestHome::read(home.harness.env().managedConfigURL);
        home.harness.pauseSsh(SSHEnvironment::managedFileName);
        QElapsedTimer clock;
        clock.start();
        home.model().handleDropData(dropText(u"build.lan"_s), home.key);
        home.harness.waitUntilPaused();
        home.harness.waitUntilIdle(3600 * 1000);
        home.harness.release();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        const bool unchanged = TestHome::read(home.harness.env().managedConfigURL) == before;
        std::fprintf(stderr, "held ssh -G: after %.1f s the banner says: %s\nrules file unchanged: %s\n",
                     double(clock.nsecsElapsed()) / 1e9,
                     home.model().banner() ? qPrintable(home.model().banner()->message) : "(none)",
                     unchanged ? "yes" : "NO");
    }
}
BENCHMARK(BM_HeldCheck)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
