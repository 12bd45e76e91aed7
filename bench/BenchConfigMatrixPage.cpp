// The Config Matrix page's own draw time: the real page in a real web view, offscreen, given the
// payload of BenchVisualizerPayload (50 keys, 300 addresses, 100 config hosts, 50 KB of config)
// through the view's bridge as the application sends it. The page times each draw itself and
// keeps the figure in Tallyvane.lastDrawMs; this program reads it after the first draw of the
// payload and after warm redraws, each a new payload text (the selection moves to another key,
// as a click on a key card does) sent once the page has painted the last one and gone idle, and
// prints every figure, the medians and the goal.
//
// A plain program rather than a Google Benchmark loop: each draw is a round trip to the web
// process, and the figure that counts is the page's own, not the loop's.
//
//     BenchConfigMatrixPage [redraws [pause-ms]]     (20 redraws, 250 ms apart, unless given)

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "BenchVisualizerInputs.h"
#include "ConfigMatrixBridge.h"
#include "WebEngineTest.h"

using namespace Qt::StringLiterals;

namespace {

constexpr double goalMs = 16;
// The page's width in the keys column's card at the window's default width (1120 px: the
// address pane takes 420 and the divider 6, the card 32 less than its column, the page 28 less).
constexpr int pageWidth = 634;
constexpr int timeoutMs = 30000;

// A window with the view alone: `payload` goes to the view's bridge, evalJs to the page.
const char windowQml[] = R"(
import QtQuick
import QtQuick.Window
import Keyloft

Window {
    id: window
    width: view.width + 28
    height: 155
    visible: true
    color: "#0b1426"
    property string payload: ""
    property int results: 0
    property var lastResult
    readonly property alias matrix: view

    function evalJs(script) {
        view.webView.runJavaScript(script, result => { lastResult = result; results++ })
    }

    ConfigMatrixView {
        id: view
        x: 14
        y: 20
        width: PAGE_WIDTH
        height: 115
        payload: window.payload
    }
}
)";

// Lets the event loop run for a while.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Page {
public:
    bool open() {
        m_engine.addImportPath(u"qrc:/"_s);
        QQmlComponent component(&m_engine);
        component.setData(QByteArray(windowQml).replace("PAGE_WIDTH", QByteArray::number(pageWidth)),
                          QUrl(u"qrc:/BenchConfigMatrixPage.qml"_s));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window) {
            std::fprintf(stderr, "the window did not load: %s\n", qPrintable(component.errorString()));
            return false;
        }
        m_window->requestActivate();
        if (!QTest::qWaitForWindowExposed(m_window.get(), timeoutMs)) {
            std::fprintf(stderr, "the window was never shown\n");
            return false;
        }
        QObject *view = m_window->property("matrix").value<QObject *>();
        auto *bridge = view ? view->property("bridge").value<ConfigMatrixBridge *>() : nullptr;
        if (!bridge || !QTest::qWaitFor([bridge] { return bridge->isReady(); }, timeoutMs)) {
            std::fprintf(stderr, "the page never said \"ready\"\n");
            return false;
        }
        return true;
    }

    // Runs a script in the page and returns its result; invalid when the page did not answer.
    // A local event loop that ends on the answer: polling would add its own sleeps to each trip.
    QVariant js(const QString &script) {
        const int before = m_window->property("results").toInt();
        QEventLoop loop;
        QObject::connect(m_window.get(), SIGNAL(resultsChanged()), &loop, SLOT(quit()));
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QMetaObject::invokeMethod(m_window.get(), "evalJs", Q_ARG(QVariant, script));
        if (m_window->property("results").toInt() == before)
            loop.exec();
        if (m_window->property("results").toInt() == before)
            return {};
        QVariant result = m_window->property("lastResult");
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        return result;
    }

    // Sends a payload text through the bridge and returns the page's time for the draw it made;
    // negative when no draw came.
    double drawMs(const QString &json) {
        if (!js(u"Tallyvane.lastDrawMs = -1; 1"_s).isValid())
            return -1;
        m_window->setProperty("payload", json);
        // The bridge hands its script to the page at once, ahead of the next one, so the first
        // answer already follows the draw; the loop covers a bridge that sends on a later turn.
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const QVariant value = js(u"Tallyvane.lastDrawMs"_s);
            if (!value.isValid())
                return -1;
            if (value.toDouble() >= 0)
                return value.toDouble();
            pause(10);
        }
        return -1;
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(int redraws, int pauseMs) {
    // Every payload text is made before the first draw; each moves the selection one key on.
    VisualizerPayload::Inputs in = BenchVisualizerInputs::generated();
    QStringList texts;
    for (int i = 0; i <= redraws; ++i) {
        in.selectedKeyID = in.keys.at((3 + i) % in.keys.size()).identityPath;
        texts << QString::fromUtf8(VisualizerPayload::build(in).toJson());
    }

    Page page;
    if (!page.open())
        return 1;

    std::vector<double> figures;
    for (const QString &text : texts) {
        // The page paints the last drawing and goes idle, as before a user's next action.
        pause(pauseMs);
        const double ms = page.drawMs(text);
        if (ms < 0) {
            std::fprintf(stderr, "send %zu: the page did not draw\n", figures.size() + 1);
            return 1;
        }
        figures.push_back(ms);
    }
    // A page that refused the payload would draw fast and nothing.
    const int nodes = page.js(u"document.querySelectorAll('.node').length"_s).toInt();
    const int chips = page.js(u"document.querySelectorAll('.chip').length"_s).toInt();
    const int links = page.js(u"document.querySelectorAll('.link').length"_s).toInt();
    if (nodes < in.keys.size()) {
        std::fprintf(stderr, "the page drew %d key nodes for %lld keys\n", nodes, qlonglong(in.keys.size()));
        return 1;
    }

    std::printf("Config Matrix page, %d px wide: %lld keys, %lld hosts, %lld bytes of JSON; "
                "sends %d ms apart\n",
                pageWidth, qlonglong(in.keys.size()), qlonglong(in.addresses.size() + in.configHosts.size()),
                qlonglong(texts.first().toUtf8().size()), pauseMs);
    std::printf("drawn: %d key nodes, %d host chips, %d links\n\n", nodes, chips, links);
    std::printf("%-6s %-12s %10s\n", "send", "kind", "draw (ms)");
    for (size_t i = 0; i < figures.size(); ++i)
        std::printf("%-6zu %-12s %10.2f\n", i + 1, i == 0 ? "first draw" : "redraw", figures[i]);

    const double first = figures.front();
    const std::vector<double> warm(figures.begin() + 1, figures.end());
    std::printf("\nfirst draw:             %8.2f ms\n", first);
    if (!warm.empty())
        std::printf("median of %2zu redraws:  %8.2f ms (min %.2f, max %.2f)\n", warm.size(), median(warm),
                    *std::min_element(warm.begin(), warm.end()), *std::max_element(warm.begin(), warm.end()));
    std::printf("median of all sends:    %8.2f ms\n", median(figures));
    const double typical = warm.empty() ? first : median(warm);
    std::printf("goal:                 <= %6.2f ms: %s by the redraws' median, %s by the first draw\n", goalMs,
                typical <= goalMs ? "met" : "NOT met", first <= goalMs ? "met" : "NOT met");
    return 0;
}

int argument(int argc, char **argv, int index, int fallback) {
    if (argc <= index)
        return fallback;
    bool ok = false;
    const int value = QByteArray(argv[index]).toInt(&ok);
    return ok && value >= 0 ? value : -1;
}

} // namespace

int main(int argc, char **argv) {
    // Offscreen unless the caller picks a platform (xcb, to watch the page draw).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WebEngineTest::prepare();
    QApplication app(argc, argv);
    const int redraws = argument(argc, argv, 1, 20);
    const int pauseMs = argument(argc, argv, 2, 250);
    if (argc > 3 || redraws < 0 || pauseMs < 0) {
        std::fprintf(stderr, "usage: %s [redraws [pause-ms]]\n", argv[0]);
        return 2;
    }
    return run(redraws, pauseMs);
}
