/*
 * Runs the Config Matrix page in a real window and checks what it draws and how it reacts. The
 * tests share one window, made in initTestCase, so a test that changes the payload, the scroll
 * position or the active window puts it back for the next. Payloads go in through a window
 * property and reach the page as scripts, which the tests count by the bridge's evaluate signal;
 * js asks the page about the outcome. A message handler of its own collects log lines to compare
 * and warnings that fail a test.
 */
#include <signal.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "ConfigMatrixBridge.h"
#include "VisualizerPayload.h"
#include "WebEngineTest.h"

using namespace Qt::StringLiterals;

namespace {

// Every message while a test runs; QML warnings fail the test, Config Matrix lines are kept.
class MessageLog {
public:
    static void install() { qInstallMessageHandler(handler); }
    static void clear() {
        s_matrixLines.clear();
        s_warnings.clear();
    }
    static QStringList matrixLines() { return s_matrixLines; }
    static QStringList warnings() { return s_warnings; }

private:
    // Static, with static lists, because Qt takes a plain function pointer as its handler. Config
    // Matrix lines are kept without being printed or counted as warnings, whatever their level.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        // The view compares the text; the bare category is a char pointer, and == on it would
        // compare addresses.
        if (QByteArrayView(context.category) == "app.keyloft.Keyloft.ConfigMatrix") {
            s_matrixLines.append(message);
            return;
        }
        // Chromium's own chatter from the web process arrives under "js" or without a file.
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            if (QByteArrayView(context.category) != "js")
                s_warnings.append(message);
        }
        fprintf(stderr, "%s\n", qPrintable(message));
    }
    static inline QStringList s_matrixLines;
    static inline QStringList s_warnings;
};

} // namespace

class TestConfigMatrixPage : public QObject {
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    // Root object of the fixture's QML. The tests drive it through its properties, such as payload
    // and expanded, and read results, copies and navigations from it.
    QQuickWindow *m_window = nullptr;
    VisualizerPayload m_payload;

    // Null while the view is folded away. Ask for it anew each time: folding and unfolding
    // replaces the object, and a kept pointer would dangle.
    QObject *matrix() const { return m_window->property("matrix").value<QObject *>(); }
    ConfigMatrixBridge *bridge() const {
        return matrix() ? matrix()->property("bridge").value<ConfigMatrixBridge *>() : nullptr;
    }
    // Unlike bridge, this needs the view to exist, so call waitReady first.
    QObject *webView() const { return matrix()->property("webView").value<QObject *>(); }

    // Runs a script in the page and returns its result.
    QVariant js(const QString &script) {
        // The window counts the answers, so a rise shows that this one arrived even when its value
        // equals the last. That works for one script at a time, which is why the call waits here.
        const int before = m_window->property("results").toInt();
        QMetaObject::invokeMethod(m_window, "evalJs", Q_ARG(QVariant, script));
        if (!QTest::qWaitFor([&] { return m_window->property("results").toInt() > before; }, 20000)) {
            // The warning also lands in MessageLog, so cleanup fails the test even where the empty
            // result reads as an expected 0 or false.
            qWarning("script did not answer: %s", qPrintable(script));
            return {};
        }
        QVariant result = m_window->property("lastResult");
        // A script's array or object can arrive wrapped in a QJSValue; unwrapped, it works with
        // toList and toStringList.
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        return result;
    }

    // The null check lets this be called right after unfolding, before the new view is there.
    bool waitReady() {
        return QTest::qWaitFor([this] { return bridge() && bridge()->isReady(); }, 30000);
    }

    // The tests depend on these values and their order. The second key carries markup in its path,
    // name, colour and comment, the third is missing and has no fingerprint, and the host "*.lan"
    // has no key, which brings up the "no key" group. clickOnKeyAsksForCopy takes node 0 for the
    // work key and node 2 for the missing one.
    static VisualizerPayload samplePayload() {
        VisualizerPayload payload;
        payload.keys = {
            {u"/home/ann/.ssh/work"_s, u"work"_s, u"ED25519"_s, u"#00e5ff"_s, u"SHA256:w"_s, false, true,
             true, u"ann@work"_s},
            {u"/home/ann/.ssh/<img src=x onerror=window.pwned=1>"_s, u"<img src=x onerror=window.pwned=1>"_s,
             u"RSA 4096"_s, u"#9d7bff\" onload=\"x"_s, u"SHA256:p"_s, false, false, false, u"<b>bold</b>"_s},
            {u"/home/ann/.ssh/gone"_s, u"gone"_s, u"MISSING"_s, u"#ff3d6e"_s, std::nullopt, true, false,
             false, u"~/.ssh/gone"_s},
        };
        payload.hosts = {
            {u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"_s, u"web.example.com"_s, u"/home/ann/.ssh/work"_s,
             u"app"_s, std::nullopt},
            {u"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"_s, u"*.lan"_s, std::nullopt, u"app"_s, std::nullopt},
            {u"/home/ann/.ssh/config:3|git"_s, u"git"_s, u"/home/ann/.ssh/gone"_s, u"config"_s,
             u"gone doesn't exist"_s},
            {u"/home/ann/.ssh/config:7|db"_s, u"db"_s, u"/home/ann/.ssh/<img src=x onerror=window.pwned=1>"_s,
             u"config"_s, u"Also offers work"_s},
        };
        payload.configText = u"\n\nHost git\n    IdentityFile ~/.ssh/gone\n\nHost db\n"_s;
        payload.managedText = u"Host web.example.com\n    IdentityFile ~/.ssh/work\n    IdentitiesOnly yes"_s;
        payload.selectedKeyID = u"/home/ann/.ssh/work"_s;
        return payload;
    }

    void setPayload(const VisualizerPayload &payload) {
        m_window->setProperty("payload", QString::fromUtf8(payload.toJson()));
    }

    // Finds the middle of the index-th match in page coordinates and maps it from the view to the
    // scene, where mouseClick needs it. Without such an element the script throws and gives no
    // pair of numbers, so the result is a null point.
    QPointF centreOf(const QString &selector, int index) {
        const QVariantList box =
            js(u"(() => { const r = document.querySelectorAll('%1')[%2].getBoundingClientRect();"
               u" return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(selector)
                   .arg(index))
                .toList();
        if (box.size() != 2)
            return {};
        auto *item = qobject_cast<QQuickItem *>(matrix());
        return item->mapToScene(QPointF(box.at(0).toDouble(), box.at(1).toDouble()));
    }

private Q_SLOTS:
    void initTestCase() {
        // Installed first, so that messages from loading the fixture pass through it too; init
        // empties the lists before each test.
        MessageLog::install();
        m_engine = new QQmlEngine(this);
        // The module's views live in the resources beside its qmldir.
        m_engine->addImportPath(u"qrc:/"_s);
        QQmlComponent component(m_engine);
        component.loadUrl(
            QUrl::fromLocalFile(QStringLiteral(KEYLOFT_FIXTURES_DIR "/ConfigMatrixWindow.qml")));
        QObject *object = component.create();
        QVERIFY2(object, qPrintable(component.errorString()));
        m_window = qobject_cast<QQuickWindow *>(object);
        // The cast gives null when the fixture's root isn't a window.
        QVERIFY(m_window);
        m_payload = samplePayload();
        setPayload(m_payload);
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase() {
        // The window goes while its QML engine still exists: the engine is a child of this object
        // and is deleted with it later.
        delete m_window;
        m_window = nullptr;
    }

    // Lets a test take the presence or absence of a line as its own doing, as linkLeavesThePage
    // does with "page loaded".
    void init() { MessageLog::clear(); }
    void cleanup() {
        QVERIFY2(MessageLog::warnings().isEmpty(), qPrintable(MessageLog::warnings().join(u'\n')));
    }

    void readyThenPayloadDrawn() {
        QVERIFY(waitReady());
        // Polled, because the page may report ready before the payload is drawn.
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.node').length"_s).toInt(), 4, 10000);
        QCOMPARE(webView()->property("opacity").toDouble(), 1.0);
        // Keys (three, plus the "no key" group), chips (four hosts).
        QCOMPARE(js(u"document.querySelectorAll('.chip').length"_s).toInt(), 4);
        // Each host has a link, "*.lan" to the "no key" group included. Only web.example.com uses
        // the selected key, so one link is marked.
        QCOMPARE(js(u"document.querySelectorAll('.link').length"_s).toInt(), 4);
        QCOMPARE(js(u"document.querySelectorAll('.link.selected').length"_s).toInt(), 1);
        const QStringList texts =
            js(u"Array.from(document.querySelectorAll('text')).map(t => t.textContent)"_s).toStringList();
        QVERIFY2(texts.contains(u"work"_s), qPrintable(texts.join(u'|')));
        QVERIFY(texts.contains(u"MISSING"_s));
        QVERIFY(texts.contains(u"web.example.com"_s));
        QVERIFY(texts.contains(u"no key"_s));
        QVERIFY(js(u"typeof Tallyvane.lastDrawMs === 'number' && Tallyvane.lastDrawMs >= 0"_s).toBool());
    }

    void markupInPayloadStaysText() {
        QVERIFY(waitReady());
        // Put in as markup, the key's name would make an img element, whose failed load would run
        // onerror and set window.pwned.
        QCOMPARE(js(u"document.querySelectorAll('img').length"_s).toInt(), 0);
        QVERIFY(!js(u"window.pwned === 1"_s).toBool());
        // Cut to its column, but drawn as the characters it is.
        QVERIFY(
            js(u"Array.from(document.querySelectorAll('text')).some(t => t.textContent.startsWith('<img'))"_s)
                .toBool());
        // A colour that is not "#rrggbb" is grey, never spliced into an attribute.
        QVERIFY(
            js(u"Array.from(document.querySelectorAll('circle')).some(c => c.getAttribute('stroke') === '#8b97ab')"_s)
                .toBool());
        // The second key's colour holds a quote; pasted into markup, it would close the attribute
        // and leave an onload one behind it.
        QCOMPARE(js(u"document.querySelectorAll('[onload]').length"_s).toInt(), 0);
    }

    void equalPayloadIsNotSentAgain() {
        QVERIFY(waitReady());
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        // A newly built payload with equal content: what counts is the content, not the object.
        setPayload(samplePayload());
        // Read without waiting, since the bridge emits while the property is being set, as the
        // counts of 1 and 2 below show.
        QCOMPARE(evaluated.size(), 0);
        VisualizerPayload changed = samplePayload();
        changed.hosts.removeLast();
        setPayload(changed);
        QCOMPARE(evaluated.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.chip').length"_s).toInt(), 3, 10000);
        // Also puts the sample back for the tests that follow.
        setPayload(samplePayload());
        QCOMPARE(evaluated.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.chip').length"_s).toInt(), 4, 10000);
    }

    void clickOnKeyAsksForCopy() {
        QVERIFY(waitReady());
        // The window gathers copies across tests, so the list is emptied first.
        m_window->setProperty("copies", QVariantList());
        const QPointF work = centreOf(u".node circle:last-of-type"_s, 0);
        QVERIFY(!work.isNull());
        QTest::mouseClick(m_window, Qt::LeftButton, {}, work.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(m_window->property("copies").toStringList(),
                                  QStringList{u"/home/ann/.ssh/work"_s}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(js(u"document.querySelectorAll('.copied').length"_s).toInt() == 1, 5000);
        // A missing key copies nothing.
        const QPointF missing = centreOf(u".node circle:last-of-type"_s, 2);
        QTest::mouseClick(m_window, Qt::LeftButton, {}, missing.toPoint());
        // Nothing tells that a click had no effect. A round trip to the page gives a wrong copy
        // request time to arrive before the list is compared.
        js(u"1"_s);
        QCOMPARE(m_window->property("copies").toStringList(), QStringList{u"/home/ann/.ssh/work"_s});
    }

    void pageCannotReadLocalFiles() {
        QVERIFY(waitReady());
        // The request is synchronous, so the outcome is known when the script returns: a refusal
        // throws and becomes "refused", while a successful read would show up as "read:" and the
        // text.
        const QString result =
            js(u"(() => { try { const x = new XMLHttpRequest();"
               u" x.open('GET', 'file:///etc/hostname', false); x.send();"
               u" return 'read:' + x.responseText; } catch (e) { return 'refused'; } })()"_s)
                .toString();
        QCOMPARE(result, u"refused"_s);
    }

    // The content policy admits qrc: scripts; the guard still refuses every resource but the
    // page's own.
    void outsideRequestIsBlocked() {
        QVERIFY(waitReady());
        // Attached before the script runs, so that the signal can't be missed.
        QSignalSpy blocked(bridge(), &ConfigMatrixBridge::requestBlocked);
        js(u"(() => { const s = document.createElement('script'); s.src = "
           u"'qrc:/Keyloft/ConfigMatrixView.qml';"
           u" document.head.appendChild(s); return 1; })()"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!blocked.isEmpty(), 10000);
        QCOMPARE(blocked.first().first().toUrl().path(), u"/Keyloft/ConfigMatrixView.qml"_s);
        // The same URL may be logged with or without an empty host part, so either spelling
        // passes; the check above compares only the path for that reason.
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageLog::matrixLines().contains(
                u"Config Matrix: blocked a request for qrc:///Keyloft/ConfigMatrixView.qml"_s) ||
                MessageLog::matrixLines().contains(
                    u"Config Matrix: blocked a request for qrc:/Keyloft/ConfigMatrixView.qml"_s),
            5000);
    }

    void linkLeavesThePage() {
        QVERIFY(waitReady());
        const QUrl before = webView()->property("url").toUrl();
        js(u"(() => { const a = document.createElement('a'); a.href = 'https://example.com/';"
           u" document.body.appendChild(a); a.click(); return 1; })()"_s);
        // The link must be handed to the window and not followed in the view, whose URL stays as
        // it was.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_window->property("navigations").toStringList().contains(u"https://example.com/"_s), 10000);
        QCOMPARE(webView()->property("url").toUrl(), before);
        // The page's own object is still there and no load was logged since init cleared the
        // lines, so the page wasn't quietly reloaded.
        QVERIFY(js(u"typeof window.Tallyvane.update"_s).toString() == u"function"_s);
        QVERIFY(!MessageLog::matrixLines().contains(u"Config Matrix: page loaded"_s));
    }

    void wheelScrollsTheColumn() {
        QVERIFY(waitReady());
        QObject *flick = m_window->findChild<QObject *>(u"flick"_s);
        QVERIFY(flick);
        // Starts at the top, so that any positive position afterwards comes from the wheel.
        flick->setProperty("contentY", 0);
        const QPointF at(100, 90);
        // An angle delta of -120 is one notch of a common wheel, turned downwards.
        QWheelEvent wheel(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window, &wheel);
        QVERIFY(flick->property("contentY").toDouble() > 0);
        // The window is shared; a scrolled column would shift what later tests click and grab.
        flick->setProperty("contentY", 0);
    }

    void inactiveWindowIsTold() {
        QVERIFY(waitReady());
        QVERIFY(bridge()->isActive());
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        // A second window takes the activation away, which is how the page's window becomes
        // inactive.
        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge()->isActive(), 5000);
        // One script must go out for the change, and it must be the one that tells the page; the
        // class on the body then shows that the page acted on it.
        QCOMPARE(evaluated.size(), 1);
        QCOMPARE(evaluated.first().first().toString(), ConfigMatrixBridge::setActiveScript(false));
        QTRY_VERIFY_WITH_TIMEOUT(js(u"document.body.classList.contains('inactive')"_s).toBool(), 5000);
        other.close();
        // Gives the activation back, so that later tests find an active window and page.
        m_window->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(bridge()->isActive(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!js(u"document.body.classList.contains('inactive')"_s).toBool(), 5000);
    }

    void screenshot() {
        QVERIFY(waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.node').length"_s).toInt(), 4, 10000);
        // The compositor shows the drawing a few frames after the page made it.
        QImage image;
        int drawn = 0;
        // Grabs the window and counts the pixels of the strip that differ from the background
        // colour, leaving alpha out. QRect's bottom and right lie inside the rectangle, hence <=:
        // from y 40, a height of 115 ends at 154. Over 1000 differing pixels count as a drawing.
        const auto grab = [&] {
            image = m_window->grabWindow();
            const QRect strip(14, 40, m_window->width() - 28, 115);
            const QRgb background = qRgb(0x0b, 0x14, 0x26);
            drawn = 0;
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x)
                    drawn += (image.pixel(x, y) & 0xffffff) != (background & 0xffffff);
            return drawn > 1000;
        };
        // Each try takes a new picture, so the image saved below is the one that passed.
        QTRY_VERIFY_WITH_TIMEOUT(grab(), 10000);
        const QString path = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(u"ConfigMatrixPage.png"_s);
        QVERIFY(image.save(path));
        qInfo("screenshot: %s (%d drawn pixels)", qPrintable(path), drawn);
    }

    // Eight keys and forty hosts in 732 pixels: "+N" where a group does not fit.
    void crowdedPayload() {
        QVERIFY(waitReady());
        VisualizerPayload crowded;
        for (int k = 0; k < 8; ++k) {
            const QString name = u"key-number-%1"_s.arg(k);
            crowded.keys.append({u"/h/.ssh/"_s + name, name, u"ED25519"_s, u"#5ad1ff"_s,
                                 u"SHA256:%1"_s.arg(k), false, k % 2 == 0, k % 3 == 0, u""_s});
        }
        // All hosts hang on the first three keys, 14, 13 and 13 of them, which crowds those groups
        // and leaves five keys without a host.
        for (int h = 0; h < 40; ++h)
            crowded.hosts.append({u"H%1"_s.arg(h), u"host-%1.example.org"_s.arg(h),
                                  u"/h/.ssh/key-number-%1"_s.arg(h % 3), u"app"_s, std::nullopt});
        setPayload(crowded);
        // Every host has a key here, so no "no key" group makes a ninth node.
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.node').length"_s).toInt(), 8, 10000);
        QVERIFY(js(u"document.querySelectorAll('.more-chip').length"_s).toInt() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->grabWindow().isNull(), 1000);
        const QImage image = m_window->grabWindow();
        QVERIFY(image.save(
            QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(u"ConfigMatrixPageCrowded.png"_s)));
        // Restores the sample, on whose counts the next tests rely.
        setPayload(samplePayload());
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.node').length"_s).toInt(), 4, 10000);
    }

    void foldAndUnfold() {
        QVERIFY(waitReady());
        // Folding must destroy the view, and unfolding must build a new one that draws the payload
        // without its being set again. Several rounds show that this doesn't work only once.
        for (int i = 0; i < 5; ++i) {
            m_window->setProperty("expanded", false);
            QTRY_VERIFY(!matrix());
            m_window->setProperty("expanded", true);
            QVERIFY(waitReady());
            QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.chip').length"_s).toInt(), 4, 10000);
        }
    }

    void renderProcessDeathReloads() {
        QVERIFY(waitReady());
        // The bridge belongs to the view and outlives the render process, so this spy sees what is
        // sent after the reload.
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        const qint64 pid = webView()->property("renderProcessPid").toLongLong();
        QVERIFY(pid > 0);
        // SIGKILL can't be caught, so the process ends at once, as in a crash.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // Waits for the log line before waitReady, which could otherwise succeed on the ready
        // state from before the kill.
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageLog::matrixLines().contains(u"Config Matrix: web content process terminated; reloading"_s),
            20000);
        QVERIFY(waitReady());
        QTRY_VERIFY_WITH_TIMEOUT(!evaluated.isEmpty(), 5000);
        // The reloaded page knows nothing, so the first script it gets must be the whole payload.
        QCOMPARE(evaluated.first().first().toString(),
                 ConfigMatrixBridge::updateScript(QString::fromUtf8(samplePayload().toJson())));
        QTRY_COMPARE_WITH_TIMEOUT(js(u"document.querySelectorAll('.chip').length"_s).toInt(), 4, 10000);
        QCOMPARE(
            MessageLog::matrixLines().count(u"Config Matrix: web content process terminated; reloading"_s),
            1);
    }

    void repeatedDeathsStopReloading() {
        // A fresh view: its bridge starts with no reloads.
        m_window->setProperty("expanded", false);
        // The old view has to be gone first, or waitReady could answer for it instead of the new
        // one.
        QTRY_VERIFY(!matrix());
        m_window->setProperty("expanded", true);
        QVERIFY(waitReady());
        // From here on only the deaths caused below are counted.
        MessageLog::clear();
        const QString capLine = u"Config Matrix: web content process keeps ending; not reloading"_s;
        const QString reloadLine = u"Config Matrix: web content process terminated; reloading"_s;
        // A death logs either the reload line or the cap line, so the sum rises by one whichever
        // it is.
        const auto deaths = [&] {
            return MessageLog::matrixLines().count(reloadLine) + MessageLog::matrixLines().count(capLine);
        };
        // The first three kills each bring a reload and the fourth meets the cap, which gives the
        // 3 and 1 checked below.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(waitReady());
            const qint64 pid = webView()->property("renderProcessPid").toLongLong();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            // Waiting for the count makes sure that the bridge has noticed this death, so the next
            // waitReady speaks of a new process.
            QTRY_COMPARE_WITH_TIMEOUT(deaths(), i + 1, 20000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(MessageLog::matrixLines().contains(capLine), 20000);
        QCOMPARE(
            MessageLog::matrixLines().count(u"Config Matrix: web content process terminated; reloading"_s),
            3);
        QCOMPARE(MessageLog::matrixLines().count(capLine), 1);
        // Without a reload no page is left to report ready.
        QVERIFY(!bridge()->isReady());
        // A new view starts over.
        m_window->setProperty("expanded", false);
        QTRY_VERIFY(!matrix());
        m_window->setProperty("expanded", true);
        QVERIFY(waitReady());
    }

    void missingPageStaysEmpty() {
        QQmlComponent component(m_engine);
        // The view is built from text, outside the shared window, so that it can be given a page
        // that doesn't exist.
        component.setData("import QtQuick\nimport Keyloft\n"
                          "ConfigMatrixView { width: 600; height: 115;"
                          " pageUrl: \"qrc:/Keyloft/Visualizer/nothing.html\"; payload: \"{}\" }",
                          QUrl(u"qrc:/Missing.qml"_s));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto *missingBridge = view->property("bridge").value<ConfigMatrixBridge *>();
        QSignalSpy evaluated(missingBridge, &ConfigMatrixBridge::evaluate);
        QSignalSpy reloads(missingBridge, &ConfigMatrixBridge::reloadRequested);
        // The missing page is noticed while the view is being created, so the line is there
        // without waiting. It must be the only one: neither a load nor a reload is logged.
        QCOMPARE(
            MessageLog::matrixLines(),
            QStringList{
                u"Config Matrix: qrc:/Keyloft/Visualizer/nothing.html is missing from the application"_s});
        // The web view isn't given the address at all, so it has nothing to fail on, and no script
        // or reload follows.
        QVERIFY(view->property("webView").value<QObject *>()->property("url").toUrl().isEmpty());
        QCOMPARE(evaluated.size(), 0);
        QCOMPARE(reloads.size(), 0);
    }
};

KEYLOFT_WEBENGINE_TEST_MAIN(TestConfigMatrixPage)
#include "TestConfigMatrixPage.moc"
