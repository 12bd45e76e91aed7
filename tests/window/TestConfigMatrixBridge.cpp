/*
 * Drives a ConfigMatrixBridge without a web page: the tests play the page and the host by calling
 * the bridge directly, then compare what comes out. Output is seen in three ways: the signals the
 * bridge emits, the state it reports, and its log lines, which a temporary Qt message handler
 * collects. Two tables give one row per case, for event sequences and for page messages, and a
 * third lists addresses for the static request guard. Checks follow the calls without running an
 * event loop, so the bridge has to emit and log synchronously. Time comes from an injected clock
 * wherever deaths are counted.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "ConfigMatrixBridge.h"

using namespace Qt::StringLiterals;

namespace {

// The Config Matrix lines written while it lives, as "warning: text" or "info: text".
class LogCapture {
public:
    // Clears the lines left by an earlier capture, because the list is static and outlives each
    // object. Captures must not overlap: a second one would empty the first one's lines.
    LogCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(handler);
    }
    // Puts back the handler that was in place before, so Qt Test gets its messages again once the
    // test function ends.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer, which is also why the lines are kept in a
    // static member. Messages of other categories are dropped while the capture lives, not passed
    // on to the previous handler.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (QByteArrayView(context.category) != "app.keyloft.Keyloft.ConfigMatrix")
            return;
        const char *level = type == QtWarningMsg ? "warning" : type == QtInfoMsg ? "info" : "other";
        s_lines.append(QString::fromLatin1(level) + u": "_s + message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Turns a row's JSON text into the value a page would post. A document that is neither an array
// nor an object is put in brackets and taken out again: "ready" in quotes becomes a one-element
// array whose element 0 is the string.
QJsonValue message(const char *json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return document.object();
    // A bare value: wrap and unwrap, as the channel hands it over.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// Short names for the scripts the page receives.
QString shortScript(const QString &script) {
    // An update script with no payload ends in "()". Without its last character it is the prefix
    // up to the open bracket, so the payload starts at size - 1 and ends before the script's own
    // closing bracket: "...update(A)" becomes "update:A".
    const QString update = ConfigMatrixBridge::updateScript(QString());
    if (script.startsWith(update.chopped(1)))
        return u"update:"_s + script.mid(update.size() - 1).chopped(1);
    if (script == ConfigMatrixBridge::setActiveScript(true))
        return u"active:true"_s;
    if (script == ConfigMatrixBridge::setActiveScript(false))
        return u"active:false"_s;
    // An unexpected script keeps its full text, so a failed comparison shows what was sent.
    return u"?"_s + script;
}

} // namespace

class TestConfigMatrixBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scripts() {
        // The payload goes in unquoted, since JSON text is already a script expression. The part
        // before && makes the script do nothing while the page has not defined its object yet.
        QCOMPARE(ConfigMatrixBridge::updateScript(u"{\"keys\":[]}"_s),
                 u"window.Tallyvane && window.Tallyvane.update({\"keys\":[]})"_s);
        QCOMPARE(ConfigMatrixBridge::setActiveScript(true),
                 u"window.Tallyvane && window.Tallyvane.setActive(true)"_s);
        QCOMPARE(ConfigMatrixBridge::setActiveScript(false),
                 u"window.Tallyvane && window.Tallyvane.setActive(false)"_s);
    }

    // Events: "push:<json>", "ready", "active:0|1", "death". Scripts: "update:<json>",
    // "active:true|false".
    void eventSequences_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("scripts");
        // Also the number of termination warnings expected in the log.
        QTest::addColumn<int>("reloads");

        QTest::newRow("equal pushes wait for ready, then one update")
            << QStringList{u"push:A"_s, u"push:A"_s, u"ready"_s} << QStringList{u"update:A"_s} << 0;
        QTest::newRow("latest push wins before ready")
            << QStringList{u"push:A"_s, u"push:B"_s, u"ready"_s} << QStringList{u"update:B"_s} << 0;
        // Going back to A is a change from B, so it is sent although the page has had A before.
        QTest::newRow("a change and back are both sent")
            << QStringList{u"ready"_s, u"push:A"_s, u"push:B"_s, u"push:A"_s}
            << QStringList{u"update:A"_s, u"update:B"_s, u"update:A"_s} << 0;
        // A ready message stands for a page that starts from nothing, so the payload is sent again
        // even when it has not changed.
        QTest::newRow("ready twice sends the same text twice")
            << QStringList{u"push:A"_s, u"ready"_s, u"ready"_s} << QStringList{u"update:A"_s, u"update:A"_s}
            << 0;
        QTest::newRow("created inactive: update, then setActive(false)")
            << QStringList{u"active:0"_s, u"push:A"_s, u"ready"_s}
            << QStringList{u"update:A"_s, u"active:false"_s} << 0;
        // Only the state at the moment of ready counts. A page starts out active, so ending active
        // needs no script, while ending inactive needs one after the update.
        QTest::newRow("active flips while loading, ends active")
            << QStringList{u"push:A"_s, u"active:0"_s, u"active:1"_s, u"ready"_s}
            << QStringList{u"update:A"_s} << 0;
        QTest::newRow("active flips while loading, ends inactive")
            << QStringList{u"push:A"_s, u"active:0"_s, u"active:1"_s, u"active:0"_s, u"ready"_s}
            << QStringList{u"update:A"_s, u"active:false"_s} << 0;
        QTest::newRow("active changes once ready, repeats skipped")
            << QStringList{u"push:A"_s, u"ready"_s, u"active:0"_s, u"active:0"_s, u"active:1"_s}
            << QStringList{u"update:A"_s, u"active:false"_s, u"active:true"_s} << 0;
        QTest::newRow("nothing to send") << QStringList{u"ready"_s, u"active:1"_s} << QStringList{} << 0;
        // B and the inactive state arrive while no page is there to take them. They are held, and
        // the next ready sends B, not the A that the dead page had.
        QTest::newRow("death: nothing until the next ready, then the payload again")
            << QStringList{u"push:A"_s, u"ready"_s, u"death"_s, u"push:B"_s, u"active:0"_s, u"ready"_s}
            << QStringList{u"update:A"_s, u"update:B"_s, u"active:false"_s} << 1;
        QTest::newRow("death with an unchanged payload sends it again")
            << QStringList{u"push:A"_s, u"ready"_s, u"death"_s, u"ready"_s}
            << QStringList{u"update:A"_s, u"update:A"_s} << 1;
    }
    void eventSequences() {
        QFETCH(QStringList, events);
        QFETCH(QStringList, scripts);
        QFETCH(int, reloads);
        LogCapture log;
        ConfigMatrixBridge bridge;
        // A clock that stands still puts all deaths of a row at the same moment; no row has more
        // than one, so the cap on reloads is not reached.
        bridge.setClock([] { return qint64(0); });
        QStringList recorded;
        connect(&bridge, &ConfigMatrixBridge::evaluate, this,
                [&recorded](const QString &script) { recorded.append(shortScript(script)); });
        QSignalSpy reloadSpy(&bridge, &ConfigMatrixBridge::reloadRequested);
        for (const QString &event : events) {
            if (event.startsWith(u"push:"))
                bridge.setPayload(event.mid(5));
            else if (event == u"ready")
                bridge.postMessage(QJsonObject{{u"type"_s, u"ready"_s}});
            else if (event.startsWith(u"active:"))
                bridge.setActive(event.endsWith(u'1'));
            else if (event == u"death")
                bridge.renderProcessTerminated();
            else
                QFAIL(qPrintable(event));
        }
        QCOMPARE(recorded, scripts);
        QCOMPARE(reloadSpy.size(), reloads);
        QCOMPARE(log.lines().count(u"warning: Config Matrix: web content process terminated; reloading"_s),
                 reloads);
    }

    // Being shown outlasts a renderer death, while being ready does not and must be earned again
    // by the next ready message.
    void shownOnlyAfterTheFirstReady() {
        ConfigMatrixBridge bridge;
        QVERIFY(!bridge.isShown());
        bridge.postMessage(QJsonObject{{u"type"_s, u"ready"_s}});
        QVERIFY(bridge.isShown() && bridge.isReady());
        bridge.renderProcessTerminated();
        QVERIFY(bridge.isShown() && !bridge.isReady());
    }

    void pageMessages_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QStringList>("logLines");

        QTest::newRow("a string") << QByteArray("\"ready\"") << QStringList{} << QStringList{};
        // The array holds a well-formed copy request, yet nothing is copied: the message itself
        // must be an object.
        QTest::newRow("an array") << QByteArray("[{\"type\":\"copy\",\"keyID\":\"k\"}]") << QStringList{}
                                  << QStringList{};
        QTest::newRow("no type") << QByteArray("{\"keyID\":\"k\"}") << QStringList{} << QStringList{};
        QTest::newRow("a number type") << QByteArray("{\"type\":1}") << QStringList{} << QStringList{};
        QTest::newRow("unknown type")
            << QByteArray("{\"type\":\"open\",\"url\":\"https://x\"}") << QStringList{} << QStringList{};
        QTest::newRow("copy") << QByteArray("{\"type\":\"copy\",\"keyID\":\"/h/.ssh/id\"}")
                              << QStringList{u"/h/.ssh/id"_s} << QStringList{};
        QTest::newRow("copy with a number keyID")
            << QByteArray("{\"type\":\"copy\",\"keyID\":7}") << QStringList{} << QStringList{};
        QTest::newRow("log at error level")
            << QByteArray("{\"type\":\"log\",\"level\":\"error\",\"message\":\"boom\"}") << QStringList{}
            << QStringList{u"warning: Config Matrix: boom"_s};
        // A log message without text still writes a line, with nothing after the prefix.
        QTest::newRow("log without message") << QByteArray("{\"type\":\"log\",\"level\":\"error\"}")
                                             << QStringList{} << QStringList{u"warning: Config Matrix: "_s};
        // The level is compared with case, and what is not exactly "error" is logged as info. The
        // next row shows the same for a missing level.
        QTest::newRow("level Error is not error")
            << QByteArray("{\"type\":\"log\",\"level\":\"Error\",\"message\":\"m\"}") << QStringList{}
            << QStringList{u"info: Config Matrix: m"_s};
        QTest::newRow("log with a number message")
            << QByteArray("{\"type\":\"log\",\"message\":5}") << QStringList{}
            << QStringList{u"info: Config Matrix: "_s};
        // The JSON parser turns these escapes into a real newline, a control character and a line
        // separator. The log must hold them as visible backslash text, so that a page cannot start
        // a log line of its own.
        QTest::newRow("log text stays on one line")
            << QByteArray("{\"type\":\"log\",\"message\":\"a\\nb\\u0007c\\u2028\"}") << QStringList{}
            << QStringList{u"info: Config Matrix: a\\nb\\u0007c\\u2028"_s};
    }
    void pageMessages() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, copies);
        QFETCH(QStringList, logLines);
        LogCapture log;
        ConfigMatrixBridge bridge;
        QSignalSpy evaluateSpy(&bridge, &ConfigMatrixBridge::evaluate);
        QStringList copied;
        connect(&bridge, &ConfigMatrixBridge::copyRequested, this,
                [&copied](const QString &keyID) { copied.append(keyID); });
        // Through the relay, as the page reaches it.
        auto *relay = qobject_cast<ConfigMatrixMessageRelay *>(bridge.messageRelay());
        // Stops the test here if the cast fails, before the pointer is used.
        QVERIFY(relay);
        relay->postMessage(message(json.constData()));
        QCOMPARE(copied, copies);
        QCOMPARE(log.lines(), logLines);
        // No row may make the bridge send a script or become ready, including the bare string
        // "ready".
        QCOMPARE(evaluateSpy.size(), 0);
        QVERIFY(!bridge.isReady());
    }

    void logTextIsCut() {
        const QString cut = ConfigMatrixBridge::sanitizedLogText(QString(5000, u'x'));
        QCOMPARE(cut.size(), ConfigMatrixBridge::maxLogLength);
        // An escape that would cross the limit is cut with the rest, never past it.
        const QString escaped = ConfigMatrixBridge::sanitizedLogText(QString(998, u'y') + u"\n\n"_s);
        // Each newline grows to two characters, making 1002 out of 998 letters and two newlines.
        // The limit therefore applies to the escaped text, not to the input.
        QCOMPARE(escaped.size(), ConfigMatrixBridge::maxLogLength);
        // No half surrogate pair at the end.
        const QString key = QString(999, u'z') + u"\U0001F511"_s;
        // The key sign takes two UTF-16 units, 1001 in all. Only the 999 letters remain, because
        // keeping one unit of the pair would leave invalid text.
        QCOMPARE(ConfigMatrixBridge::sanitizedLogText(key), QString(999, u'z'));
    }

    // Five deaths come one second apart. The first three each ask for a reload, the fourth stops
    // the bridge instead, and the fifth changes nothing: no further reload, signal or log line.
    void deathsAreCapped() {
        LogCapture log;
        ConfigMatrixBridge bridge;
        qint64 now = 1'000'000;
        bridge.setClock([&now] { return now; });
        QSignalSpy reloadSpy(&bridge, &ConfigMatrixBridge::reloadRequested);
        QSignalSpy stoppedSpy(&bridge, &ConfigMatrixBridge::stoppedChanged);
        for (int i = 0; i < 5; ++i) {
            // Checked before this round's death: still running for i = 0 to 3, stopped at i = 4 by
            // the death in round 3.
            QCOMPARE(bridge.isStopped(), i > 3);
            bridge.postMessage(QJsonObject{{u"type"_s, u"ready"_s}});
            bridge.renderProcessTerminated();
            now += 1000;
        }
        QCOMPARE(reloadSpy.size(), 3);
        QVERIFY(bridge.isStopped());
        QCOMPARE(stoppedSpy.size(), 1);
        QVERIFY(!bridge.isReady());
        QCOMPARE(log.lines(),
                 (QStringList{u"warning: Config Matrix: web content process terminated; reloading"_s,
                              u"warning: Config Matrix: web content process terminated; reloading"_s,
                              u"warning: Config Matrix: web content process terminated; reloading"_s,
                              u"warning: Config Matrix: web content process keeps ending; not reloading"_s}));

        // Deaths spread over more than a minute keep reloading.
        ConfigMatrixBridge spaced;
        // Deaths 25 seconds apart: the fourth comes 75 seconds after the first, so no minute holds
        // more than three and the cap is never passed.
        spaced.setClock([&now] { return now; });
        QSignalSpy spacedSpy(&spaced, &ConfigMatrixBridge::reloadRequested);
        for (int i = 0; i < 6; ++i) {
            spaced.renderProcessTerminated();
            now += 25'000;
        }
        QCOMPARE(spacedSpy.size(), 6);
        QVERIFY(!spaced.isStopped());
    }

    void guardAdmitsOnlyThePage_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("the page") << QUrl(u"qrc:/Keyloft/Visualizer/index.html"_s) << true;
        QTest::newRow("its script, authority form") << QUrl(u"qrc:///Keyloft/Visualizer/matrix.js"_s) << true;
        QTest::newRow("the channel script") << QUrl(u"qrc:///qtwebchannel/qwebchannel.js"_s) << true;
        QTest::newRow("a local file") << QUrl(u"file:///etc/hostname"_s) << false;
        QTest::newRow("the web") << QUrl(u"https://example.com/x.js"_s) << false;
        QTest::newRow("another resource") << QUrl(u"qrc:/Keyloft/Main.qml"_s) << false;
        // The text begins with the page's folder, so a plain prefix comparison would let it
        // through.
        QTest::newRow("climbing out") << QUrl(u"qrc:/Keyloft/Visualizer/../Main.qml"_s) << false;
        // The path is the page's own; the host alone must be enough to refuse it.
        QTest::newRow("a resource host") << QUrl(u"qrc://evil/Keyloft/Visualizer/index.html"_s) << false;
        QTest::newRow("a data URL") << QUrl(u"data:text/html,<b>x</b>"_s) << false;
        QTest::newRow("a query") << QUrl(u"qrc:/Keyloft/Visualizer/index.html?x=1"_s) << false;
    }
    void guardAdmitsOnlyThePage() {
        QFETCH(QUrl, url);
        QFETCH(bool, admitted);
        QCOMPARE(ConfigMatrixRequestGuard::admits(url), admitted);
    }

    // On a fresh bridge, before any page is prepared, even the page's own address is refused.
    // Preparing with a null first argument fails with a warning and a false result, not a crash.
    void navigationOnlyToThePageItself() {
        ConfigMatrixBridge bridge;
        QVERIFY(!bridge.allowsNavigation(QUrl(u"qrc:/Keyloft/Visualizer/index.html"_s)));
        LogCapture log;
        QVERIFY(!bridge.preparePage(nullptr, QUrl(u"qrc:/Keyloft/Visualizer/index.html"_s)));
        QCOMPARE(log.lines(),
                 QStringList{u"warning: Config Matrix: the page needs an off-the-record profile"_s});
    }
};

// Runs with a core application only, so these tests need no display.
QTEST_GUILESS_MAIN(TestConfigMatrixBridge)
#include "TestConfigMatrixBridge.moc"
