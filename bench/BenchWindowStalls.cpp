// Long lists in the real window (offscreen, 1120 × 720), as a user hands them over:
//   2,000 and 10,000 addresses dropped as text on a key card   longest main-thread stall < 100 ms
//   3,000 names (55,889 characters) pasted into the add field   longest stall < 100 ms, while
//                                                                the field reads them and while
//                                                                Return adds them
// The stall is the longest gap between the ticks of a 1 ms timer on the main thread, from the
// gesture until the rules file holds every name, the chips in view are made and the model is idle
// (its ssh -G analyses of the new addresses included). A card makes the chips near the view only.
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "AddressPaneState.h"
#include "AppModel.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyViews.h"
#include "KeyloftApp.h"
#include "ManagedFileCodec.h"
#include "StallMeter.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;

namespace {

void reportGoal(benchmark::State &state, const char *name, double value, double goal) {
    state.counters[name] = value;
    std::fprintf(stderr, "%-52s %10.1f (goal < %.1f) %s\n", name, value, goal,
                 value < goal ? "met" : "MISSED");
}

// Runs the event loop until the condition holds (or an hour passed); false on time-out.
template<typename F> bool spinUntil(F condition) {
    const QDeadlineTimer deadline(3600 * 1000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The window on a home with the key "work" and the rules on (no addresses yet).
struct Window {
    TestHome home;
    std::unique_ptr<ViewHarness> view;
    QPointer<AddressChipList> chipList;

    Window() {
        KeyToolsTestSupport::makeKey(home, home.sshPath(u"work"_s), u"ed25519"_s, QString());
        ConfigStore(home.environment()).enable(ManagedConfig{{}, false});
        view = std::make_unique<ViewHarness>(home);
        view->waitLoaded(120000);
        view->window()->resize(1120, 720);
        spinUntil([&] { return view->window()->contentItem()->size() == QSizeF(1120, 720); });
        view->waitIdle(120000);
    }
    qsizetype addressesOnDisk() const {
        const QString text = QString::fromUtf8(TestHome::read(home.environment().managedConfigURL));
        return ManagedFileCodec::decode(text, home.environment()).addresses.size();
    }
    // Whether the card has every address and the chips in view are made. The chip list is found
    // once: a walk of the whole window every few milliseconds would be a stall of the
    // benchmark's own.
    bool chipsShown(const QString &key, int count) {
        if (!chipList) {
            QQuickItem *flow = view->item(u"keyCardFlow-"_s + key);
            chipList = flow ? flow->findChild<AddressChipList *>() : nullptr;
        }
        return chipList && chipList->total() >= count && chipList->isComplete();
    }
};

QString names(int count, const QString &pattern) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << pattern.arg(i);
    return list.join(u'\n');
}

void BM_DropOnACard(benchmark::State &state) {
    const int count = int(state.range(0));
    const QString text = names(count, u"node-%1.drop.lan"_s);
    for (auto _ : state) {
        Window window;
        QQuickItem *card = window.view->item(u"keyCard-work"_s);
        const QPoint at = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
        QMimeData data;
        data.setText(text);
        if (qEnvironmentVariableIsSet("KEYLOFT_BENCH_TRACE")) {
            // Time for a profiler to attach.
            std::fprintf(stderr, "dropping in 5 s\n");
            QTest::qWait(5000);
        }
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view->window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view->window(), &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view->window(), &drop);
        spinUntil([&] { return window.chipsShown(u"work"_s, count); });
        const double chipsShown = double(clock.nsecsElapsed()) / 1e6;
        // The model takes the addresses once they are written; the file is read once at the end
        // (reading it every few milliseconds would be a stall of the benchmark's own).
        spinUntil([&] { return window.view->model().addresses().size() >= count; });
        window.view->waitIdle(3600 * 1000);
        const double stall = stalls.stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        std::fprintf(stderr,
                     "%d addresses dropped on a card: on the card with the chips in view made after %.0f ms, idle after %.0f ms, %lld in "
                     "the file\n",
                     count, chipsShown, double(clock.nsecsElapsed()) / 1e6,
                     qlonglong(window.addressesOnDisk()));
        reportGoal(state, qPrintable(u"drop of %1 on a card: longest stall (ms)"_s.arg(count)), stall, 100);
    }
}
BENCHMARK(BM_DropOnACard)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PasteIntoTheField(benchmark::State &state) {
    // 3,000 names, 55,889 characters: longer than a text field's usual cap of 32,767.
    const QString text = names(3000, u"host%1.paste.lan"_s);
    for (auto _ : state) {
        Window window;
        QQuickWindow *quick = window.view->window();
        QQuickItem *field = window.view->item(u"addAddressField"_s);
        auto *pane = window.view->item(u"addressPane"_s)->property("paneState").value<AddressPaneState *>();
        QGuiApplication::clipboard()->setText(text);
        window.view->click(field);
        spinUntil([&] { return field->hasActiveFocus(); });

        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        QTest::keyClick(quick, Qt::Key_V, Qt::ControlModifier);
        spinUntil([&] { return pane->canAdd(); });
        const double read = double(clock.nsecsElapsed()) / 1e6;
        const qsizetype held = field->property("text").toString().size();
        // A few frames with the preview shown.
        QTest::qWait(200);
        const double pasteStall = stalls.stop();

        clock.restart();
        stalls.start();
        QTest::keyClick(quick, Qt::Key_Return);
        spinUntil([&] { return window.view->model().addresses().size() >= 3000; });
        window.view->waitIdle(3600 * 1000);
        const double addStall = stalls.stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        std::fprintf(stderr,
                     "%lld characters pasted: field holds %lld, read after %.0f ms; added: %lld in the file "
                     "after %.0f ms\n",
                     qlonglong(text.size()), qlonglong(held), read, qlonglong(window.addressesOnDisk()),
                     double(clock.nsecsElapsed()) / 1e6);
        reportGoal(state, "paste of 55,889 characters: longest stall (ms)", pasteStall, 100);
        reportGoal(state, "adding them with Return: longest stall (ms)", addStall, 100);
    }
}
BENCHMARK(BM_PasteIntoTheField)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ViewHarness::prepareProcess();
    QApplication app(argc, argv);
    KeyloftApp::prepareApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
