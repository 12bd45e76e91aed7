/*
 * Drives the Config Matrix view in a real window with a live web page and checks what the page
 * draws, copies, logs and refuses. Model changes reach the page as scripts sent by
 * ConfigMatrixBridge; the tests look back into it with js, which runs a script through the window
 * and waits for the answer. One window, engine and model serve the whole run, so tests that change
 * the selection, the drawing, the scroll position or the active window put it back before they
 * end. Tests that use the page call waitReady first, because an earlier one may have rebuilt or
 * reloaded the view.
 */
#include <signal.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "AppModelHarness.h"
#include "ConfigMatrixBridge.h"
#include "KeyToolsTestSupport.h"
#include "VisualizerPayload.h"
#include "WebEngineTest.h"

using namespace Qt::StringLiterals;

namespace {

// Every message while a test runs; QML warnings fail the test, Config Matrix lines are kept.
class MessageLog {
public:
    // Replaces the handler that Qt Test installed, so from here on messages reach stderr only
    // through the handler below.
    static void install() { qInstallMessageHandler(handler); }
    static void clear() {
        s_matrixLines.clear();
        s_warnings.clear();
    }
    // Returns a copy that does not grow with the log, so a polling condition has to call this
    // again each time.
    static QStringList matrixLines() { return s_matrixLines; }
    static QStringList warnings() { return s_warnings; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        // Comes before the warning check and returns, so a Config Matrix line logged as a warning
        // does not fail the test in cleanup. Such lines are not printed to stderr either.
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
    // Static because Qt takes a plain function as its handler, which has no object to store
    // messages in.
    static inline QStringList s_matrixLines;
    static inline QStringList s_warnings;
};

} // namespace

// The counts expected in the tests, such as 6 nodes and 5 chips, follow from the keys, rules and
// Host blocks made in initTestCase. Adding one there changes them in many tests.
class TestConfigMatrixPage : public QObject {
    Q_OBJECT

    std::unique_ptr<AppModelHarness> m_harness;
    std::unique_ptr<KeyToolsTestSupport::Agent> m_agent;
    // Both are deleted by hand in cleanupTestCase, because the window has to go before the engine
    // that runs its QML.
    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    QString m_work, m_markup;

    AppModel &model() { return m_harness->model(); }
    QString modelJson() { return model().visualizerPayloadJson(); }
    // Draws a payload of the test's own, as the bridge would send it.
    void drawDirectly(const QString &json) { js(ConfigMatrixBridge::updateScript(json) + u"; 1"_s); }

    // Null while the window is folded, since setting expanded to false removes the view.
    QObject *matrix() const { return m_window->property("matrix").value<QObject *>(); }
    ConfigMatrixBridge *bridge() const {
        return matrix() ? matrix()->property("bridge").value<ConfigMatrixBridge *>() : nullptr;
    }
    // Needs an existing view, so callers wait with waitReady first.
    QObject *webView() const { return matrix()->property("webView").value<QObject *>(); }

    // Runs a script in the page and returns its result.
    QVariant js(const QString &script) {
        // The answer comes back asynchronously. The counter is read before the call, so that a
        // rise in it marks the answer to this script. Waiting runs the event loop, so signals and
        // timers can fire during a call to js.
        const int before = m_window->property("results").toInt();
        QMetaObject::invokeMethod(m_window, "evalJs", Q_ARG(QVariant, script));
        if (!QTest::qWaitFor([&] { return m_window->property("results").toInt() > before; }, 20000)) {
            // This warning lands in MessageLog, so an unanswered script fails the test in cleanup
            // even if the caller accepts an empty result.
            qWarning("script did not answer: %s", qPrintable(script));
            return {};
        }
        QVariant result = m_window->property("lastResult");
        // An array can arrive in the property as a QJSValue; unwrapping it gives callers ordinary
        // lists, strings and numbers.
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        return result;
    }

    // Looks the bridge up again on each poll, because folding and unfolding replaces it. Gives up
    // after 30 seconds.
    bool waitReady() {
        return QTest::qWaitFor([this] { return bridge() && bridge()->isReady(); }, 30000);
    }

    // The scene position of the dot of the key node with this name.
    QPointF centreOfNode(const QString &name) {
        // The page answers in pixels of its own viewport, and mapToScene adds the place of the
        // view in the window. The dot is the circle of radius 5, so rounding the centre to whole
        // pixels still lands on it.
        const QVariantList box =
            js(u"(() => { const g = Array.from(document.querySelectorAll('.node'))"
               u".find(n => n.querySelector('title') && n.querySelector('title').textContent === %1);"
               u" const r = g.querySelector('circle[r=\"5\"]').getBoundingClientRect();"
               u" return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(jsString(name)))
                .toList();
        // Without such a node the script gives no pair of numbers, and the null point lets the
        // caller notice.
        if (box.size() != 2)
            return {};
        auto *item = qobject_cast<QQuickItem *>(matrix());
        return item->mapToScene(QPointF(box.at(0).toDouble(), box.at(1).toDouble()));
    }

    // Quotes text for use inside a script. QJsonDocument takes an array, so the text is wrapped in
    // one and the brackets are cut off again: git becomes ["git"] and then "git", quotes included.
    // The JSON escapes keep quotes and backslashes in a name from ending the string early.
    static QString jsString(const QString &text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }

    // The selector is placed between single quotes as it is, so it must not contain one. A script
    // that does not answer counts as 0.
    int count(const QString &selector) {
        return js(u"document.querySelectorAll('%1').length"_s.arg(selector)).toInt();
    }

private Q_SLOTS:
    // Keys made by ssh-keygen (one in a private agent, one protected, one whose file name is
    // markup), rules naming a gone key, a config with a missing IdentityFile and a block with two.
    void initTestCase() {
        MessageLog::install();
        m_harness = std::make_unique<AppModelHarness>();
        QVERIFY(m_harness->isValid());
        m_agent = std::make_unique<KeyToolsTestSupport::Agent>(m_harness->home());
        QVERIFY(m_agent->isRunning());
        m_work = m_harness->makeKey(u"work"_s, u"secret words"_s);
        // The name has no slash, so it is a legal file name and travels through the model into the
        // payload like any other.
        m_markup = m_harness->makeKey(u"<img src=x onerror=window.pwned=1>"_s);
        QVERIFY(!m_work.isEmpty() && !m_markup.isEmpty());
        QCOMPARE(KeyToolsTestSupport::runTool(m_harness->home(), u"ssh-add"_s, {m_markup}).status, 0);
        m_harness->writeSSHFile(u"config"_s, "Host git\n"
                                             "    IdentityFile ~/.ssh/gone\n"
                                             "\n"
                                             "Host db\n"
                                             "    IdentityFile ~/.ssh/work\n"
                                             "    IdentityFile ~/.ssh/other\n");
        // The first rule names an existing key, the second has none and so calls for the "no key"
        // group, and the third names a file that does not exist.
        m_harness->writeRules(
            {Address(QUuid::createUuid(), *HostPattern::create(u"web.example.com"_s), m_work),
             Address(QUuid::createUuid(), *HostPattern::create(u"*.lan"_s)),
             Address(QUuid::createUuid(), *HostPattern::create(u"old"_s),
                     m_harness->home().sshPath(u"gone_too"_s))},
            true);
        QVERIFY(m_harness->startAndWait());
        // Selected before the window exists, so the first payload the page draws already contains
        // it; readyThenPayloadDrawn relies on this.
        model().setSelectedKeyID(m_work);

        m_engine = new QQmlEngine(this);
        // The module's views live in the resources beside its qmldir.
        m_engine->addImportPath(u"qrc:/"_s);
        // Has to be set before create, so that QML bindings find appModel when they are first
        // evaluated.
        m_engine->rootContext()->setContextProperty(u"appModel"_s, &model());
        QQmlComponent component(m_engine);
        component.loadUrl(
            QUrl::fromLocalFile(QStringLiteral(KEYLOFT_FIXTURES_DIR "/ConfigMatrixWindow.qml")));
        QObject *object = component.create();
        // On a QML error create returns null, and errorString then tells the reason.
        QVERIFY2(object, qPrintable(component.errorString()));
        m_window = qobject_cast<QQuickWindow *>(object);
        QVERIFY(m_window);
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase() {
        // The window goes before its engine, and the engine before the harness, because its root
        // context points at the harness's model.
        delete m_window;
        m_window = nullptr;
        delete m_engine;
        m_engine = nullptr;
        m_agent.reset();
        m_harness.reset();
    }

    // Qt Test calls init and cleanup around each test function, so the lines and warnings a test
    // sees are its own, and those from initTestCase are dropped.
    void init() { MessageLog::clear(); }
    void cleanup() {
        QVERIFY2(MessageLog::warnings().isEmpty(), qPrintable(MessageLog::warnings().join(u'\n')));
    }

    void readyThenPayloadDrawn() {
        QVERIFY(waitReady());
        // Two keys, three missing ones (gone, other, gone_too) and the "no key" group.
        QTRY_COMPARE_WITH_TIMEOUT(count(u".node"_s), 6, 10000);
        QCOMPARE(webView()->property("opacity").toDouble(), 1.0);
        // Five hosts: three addresses, two patterns of the user's config.
        QCOMPARE(count(u".chip"_s), 5);
        // Five links for five hosts: *.lan has no key, yet it is linked as well, which is what the
        // "no key" group is for.
        QCOMPARE(count(u".link"_s), 5);
        // The selected key's two links.
        QCOMPARE(count(u".link.selected"_s), 2);
        // The number equals the five keys less the selected one.
        QCOMPARE(count(u".unselected"_s), 4);
        const QStringList texts =
            js(u"Array.from(document.querySelectorAll('text')).map(t => t.textContent)"_s).toStringList();
        for (const QString &expected : {u"work"_s, u"MISSING"_s, u"web.example.com"_s, u"no key"_s, u"git"_s})
            QVERIFY2(texts.contains(expected), qPrintable(expected + u" not in "_s + texts.join(u'|')));
        QVERIFY(js(u"typeof Tallyvane.lastDrawMs === 'number' && Tallyvane.lastDrawMs >= 0"_s).toBool());
    }

    void markupInPayloadStaysText() {
        QVERIFY(waitReady());
        // Shows that the name is in the payload as it stands, so the missing img element below is
        // owed to the way the page draws it.
        QVERIFY(modelJson().contains(u"<img src=x onerror=window.pwned=1>"_s));
        QCOMPARE(count(u"img"_s), 0);
        QVERIFY(!js(u"window.pwned === 1"_s).toBool());
        // Cut to its column, but drawn as the characters it is.
        QVERIFY(js(u"Array.from(document.querySelectorAll('title')).some(t => t.textContent === "
                   u"'<img src=x onerror=window.pwned=1>')"_s)
                    .toBool());
        // A colour that is not "#rrggbb" is grey, never spliced into an attribute.
        drawDirectly(u"{\"keys\":[{\"id\":\"k\",\"name\":\"k\",\"color\":\"#123456\\\" onload=\\\"x\"}],"
                     u"\"hosts\":[]}"_s);
        // The colour sent above has a quote after #123456 and then an onload attribute. Pasted
        // into markup it would end the stroke there and add the attribute; a grey stroke shows
        // that the whole value was replaced.
        QCOMPARE(js(u"document.querySelector('.node circle[r=\"5\"]').getAttribute('stroke')"_s).toString(),
                 u"#8b97ab"_s);
        QCOMPARE(count(u"[onload]"_s), 0);
        // The bridge takes no part in direct drawings and does not resend a payload equal to its
        // last one, so the model's drawing has to be restored by hand.
        drawDirectly(modelJson());
        QCOMPARE(count(u".node"_s), 6);
    }

    void equalPayloadIsNotSentAgain() {
        QVERIFY(waitReady());
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        QSignalSpy notified(&model(), &AppModel::visualizerPayloadChanged);
        // A change and its undo in one turn: one notification, the same text, nothing sent.
        model().setSelectedKeyID(m_markup);
        model().setSelectedKeyID(m_work);
        QTRY_COMPARE(notified.size(), 1);
        // The model announces the change although the text is the same again; the script is held
        // back after that, on the way to the page.
        QCOMPARE(evaluated.size(), 0);
        model().setSelectedKeyID(m_markup);
        QTRY_COMPARE(evaluated.size(), 1);
        QVERIFY(evaluated.first().first().toString().contains(u"\"selectedKeyID\":"_s));
        // Still four, since one key is selected as before, only another one. The wait is needed
        // because the page draws in its own process, some time after evaluate is emitted.
        QTRY_COMPARE_WITH_TIMEOUT(count(u".unselected"_s), 4, 10000);
        model().setSelectedKeyID(std::nullopt);
        QTRY_COMPARE(evaluated.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(count(u".unselected"_s), 0, 10000);
        QCOMPARE(count(u".link.selected"_s), 0);
        // Returns to the selection of initTestCase. It differs from what was sent last, so a third
        // script goes out.
        model().setSelectedKeyID(m_work);
        QTRY_COMPARE(evaluated.size(), 3);
    }

    void clickOrEnterCopiesThePublicKey() {
        QVERIFY(waitReady());
        // The window's list of copied ids outlives a test, so it is emptied before the clicks are
        // counted.
        m_window->setProperty("copies", QVariantList());
        QGuiApplication::clipboard()->clear();
        const QPointF work = centreOfNode(u"work"_s);
        QVERIFY(!work.isNull());
        QTest::mouseClick(m_window, Qt::LeftButton, {}, work.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(m_window->property("copies").toStringList(), QStringList{m_work}, 10000);
        QFile pub(m_work + u".pub"_s);
        QVERIFY(pub.open(QIODevice::ReadOnly));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(pub.readAll()).trimmed());
        QCOMPARE(count(u".copied"_s), 1);
        // A missing key copies nothing.
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centreOfNode(u"gone"_s).toPoint());
        // The round trip gives the page time to handle the click. Without it the next line could
        // pass merely because nothing had happened yet.
        js(u"1"_s);
        QCOMPARE(m_window->property("copies").toStringList(), QStringList{m_work});
        // Enter on a focused node.
        js(u"(() => { const g = Array.from(document.querySelectorAll('.node')).find(n =>"
           u" n.querySelector('title') && n.querySelector('title').textContent.startsWith('<img')); "
           u"g.focus();"
           u" g.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return 1; })()"_s);
        // The list holds both ids in order and nothing between them, so the click on the missing
        // key did not arrive late either.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->property("copies").toStringList(),
                                  (QStringList{m_work, m_markup}), 10000);
    }

    // Screen readers reach each key node: the drawing is a group of named buttons, not one
    // image (an image's parts are not in the accessibility tree).
    void keyNodesAreNamedButtons() {
        QVERIFY(waitReady());
        QCOMPARE(js(u"document.getElementById('matrix').getAttribute('role')"_s).toString(), u"group"_s);
        const QStringList names = js(u"Array.from(document.querySelectorAll('#matrix [role=button]'))"
                                     u".map(n => n.getAttribute('aria-label'))"_s)
                                      .toStringList();
        QVERIFY2(names.contains(u"Copy the public key of work"_s), qPrintable(names.join(u", "_s)));
    }

    // Hover on a host: its family stays, the rest dims; the tooltip names where it comes from
    // and quotes its line.
    void hoverExplainsAHost() {
        QVERIFY(waitReady());
        // Sends the mouse events from inside the page, so one script can hover and read the
        // tooltip. The point 4 pixels in from the chip's corner lies on the chip. A hidden tooltip
        // gives an empty list, a visible one the text of each child element.
        const auto hover = [this](const QString &pattern) {
            return js(u"(() => { const c = Array.from(document.querySelectorAll('.chip')).find(n =>"
                      u" n.textContent.includes(%1)); const r = c.getBoundingClientRect();"
                      u" const o = {bubbles: false, clientX: r.left + 4, clientY: r.top + 4};"
                      u" c.dispatchEvent(new MouseEvent('mouseenter', o));"
                      u" c.dispatchEvent(new MouseEvent('mousemove', o));"
                      u" const tip = document.getElementById('tooltip');"
                      u" return tip.hidden ? [] : Array.from(tip.children).map(l => l.textContent); })()"_s
                          .arg(jsString(pattern)))
                .toStringList();
        };
        const QStringList git = hover(u"git"_s);
        // Line 4: the marker, the Include line and a blank come first.
        QVERIFY2(git.contains(u"your config, config:4"_s), qPrintable(git.join(u'|')));
        QVERIFY(git.contains(u"key gone"_s));
        QVERIFY(git.contains(u"\u26a0 gone doesn't exist"_s));
        QVERIFY(git.contains(u"Host git"_s));
        QVERIFY(count(u".dimmed"_s) > 0);
        // No mouseleave was sent for the first host, so this hover has to replace its tooltip.
        const QStringList web = hover(u"web.example.com"_s);
        QVERIFY2(web.contains(u"address rule"_s), qPrintable(web.join(u'|')));
        QVERIFY(web.contains(u"key work"_s));
        // Only the start of the quoted line is compared, so the check does not depend on how the
        // key path after it is written.
        QVERIFY(std::any_of(web.cbegin(), web.cend(),
                            [](const QString &l) { return l.startsWith(u"IdentityFile"); }));
        // No real pointer leaves the chips, so the end of the hover is sent to them by script; the
        // final 1 gives the script a plain result.
        js(u"document.querySelectorAll('.chip').forEach(c => c.dispatchEvent(new MouseEvent('mouseleave'))); 1"_s);
        QCOMPARE(count(u".dimmed"_s), 0);
    }

    void pageReportsItsOwnTrouble() {
        QVERIFY(waitReady());
        MessageLog::clear();
        // Here keys is a number and hosts is absent. The page has to turn this down, log it and
        // keep the six nodes it shows.
        js(u"Tallyvane.update({keys: 5}); 1"_s);
        QCOMPARE(count(u".node"_s), 6);
        // Thrown from a timer, the error falls outside the evaluated script and surfaces as an
        // uncaught error of the page, not as a failed call to js.
        js(u"setTimeout(() => { throw new Error('boom') }, 0); 1"_s);
        // The fragment "rror" matches both Error and error. Lines about the payload are left out,
        // so the complaint about the bad update cannot end this wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(MessageLog::matrixLines().cbegin(), MessageLog::matrixLines().cend(),
                        [](const QString &l) { return l.contains(u"rror") && !l.contains(u"payload"); }),
            10000);
        QVERIFY(MessageLog::matrixLines().contains(
            u"Config Matrix: payload without keys or hosts arrays; drawing kept"_s));
        drawDirectly(u"{\"keys\":[],\"hosts\":[]}"_s);
        QVERIFY(
            js(u"Array.from(document.querySelectorAll('text')).some(t => t.textContent === 'No keys or hosts yet')"_s)
                .toBool());
        drawDirectly(modelJson());
    }

    void pageCannotReadLocalFiles() {
        QVERIFY(waitReady());
        // The false makes the request synchronous, so send throws on a refusal and one script can
        // tell the outcome. The "read:" prefix keeps a successful read of an empty file apart from
        // a refusal.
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
        QSignalSpy blocked(bridge(), &ConfigMatrixBridge::requestBlocked);
        js(u"(() => { const s = document.createElement('script'); s.src = "
           u"'qrc:/Keyloft/ConfigMatrixView.qml';"
           u" document.head.appendChild(s); return 1; })()"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!blocked.isEmpty(), 10000);
        // Only the path is compared, because the URL can be written with one slash or three after
        // the scheme. The log check below accepts both spellings.
        QCOMPARE(blocked.first().first().toUrl().path(), u"/Keyloft/ConfigMatrixView.qml"_s);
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
        QTRY_VERIFY_WITH_TIMEOUT(
            m_window->property("navigations").toStringList().contains(u"https://example.com/"_s), 10000);
        QCOMPARE(webView()->property("url").toUrl(), before);
        // An unchanged address alone would not rule out a reload. The page's script object still
        // answers, and no "page loaded" line has come since init emptied the log.
        QVERIFY(js(u"typeof window.Tallyvane.update"_s).toString() == u"function"_s);
        QVERIFY(!MessageLog::matrixLines().contains(u"Config Matrix: page loaded"_s));
    }

    void wheelScrollsTheColumn() {
        QVERIFY(waitReady());
        QObject *flick = m_window->findChild<QObject *>(u"flick"_s);
        QVERIFY(flick);
        flick->setProperty("contentY", 0);
        // This point lies over the drawing, which screenshot samples from x 14 and y 40 for 115
        // pixels down. The column must scroll even though the pointer is above the web view.
        const QPointF at(100, 90);
        // Qt counts one notch of a wheel as 120, and a negative value turns it towards the user,
        // so this is a single notch down.
        QWheelEvent wheel(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so contentY can be checked without
        // waiting.
        QGuiApplication::sendEvent(m_window, &wheel);
        QVERIFY(flick->property("contentY").toDouble() > 0);
        // screenshot reads fixed positions in the window and needs the column back at its top.
        flick->setProperty("contentY", 0);
    }

    void inactiveWindowIsTold() {
        QVERIFY(waitReady());
        QVERIFY(bridge()->isActive());
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        // A second window of the same application takes the activation away from m_window.
        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge()->isActive(), 5000);
        // Exactly one script: losing the activation must not send the payload again.
        QCOMPARE(evaluated.size(), 1);
        QCOMPARE(evaluated.first().first().toString(), ConfigMatrixBridge::setActiveScript(false));
        QTRY_VERIFY_WITH_TIMEOUT(js(u"document.body.classList.contains('inactive')"_s).toBool(), 5000);
        other.close();
        // Later tests expect an active window, and the waits make sure that the page has been told
        // as well.
        m_window->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(bridge()->isActive(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!js(u"document.body.classList.contains('inactive')"_s).toBool(), 5000);
    }

    void screenshot() {
        QVERIFY(waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(count(u".node"_s), 6, 10000);
        // The compositor shows the drawing a few frames after the page made it.
        QImage image;
        int drawn = 0;
        const auto grab = [&] {
            image = m_window->grabWindow();
            // Leaves 14 pixels free on either side: x runs from 14 to the width less 15, and y
            // from 40 to 154.
            const QRect strip(14, 40, m_window->width() - 28, 115);
            const QRgb background = qRgb(0x0b, 0x14, 0x26);
            // The retry macro calls grab repeatedly, so the count restarts each time and belongs
            // to the image that gets saved.
            drawn = 0;
            // Counts the pixels that differ from the background colour. The mask 0xffffff drops
            // the alpha byte, so only red, green and blue decide.
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x)
                    drawn += (image.pixel(x, y) & 0xffffff) != (background & 0xffffff);
            // A stray pixel is not enough: more than 1000 must differ before the drawing counts as
            // shown.
            return drawn > 1000;
        };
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
        // The modulo puts forty hosts on three keys, 14 on key 0 and 13 each on keys 1 and 2,
        // while the other five keys get none. Groups this long cannot all fit, which is what
        // brings up "+N".
        for (int h = 0; h < 40; ++h)
            crowded.hosts.append({u"H%1"_s.arg(h), u"host-%1.example.org"_s.arg(h),
                                  u"/h/.ssh/key-number-%1"_s.arg(h % 3), u"app"_s, std::nullopt});
        drawDirectly(QString::fromUtf8(crowded.toJson()));
        QCOMPARE(count(u".node"_s), 8);
        QVERIFY(js(u"document.querySelectorAll('.more-chip').length"_s).toInt() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->grabWindow().isNull(), 1000);
        const QImage image = m_window->grabWindow();
        QVERIFY(image.save(
            QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(u"ConfigMatrixPageCrowded.png"_s)));
        drawDirectly(modelJson());
        QCOMPARE(count(u".node"_s), 6);
    }

    // A redraw keeps the elements that come out the same and makes the others: the page it
    // leaves is the one a first draw of that payload makes, whatever was drawn and hovered before.
    void redrawEqualsAFreshDraw() {
        QVERIFY(waitReady());
        // Each argument varies one thing, and everything else follows from the indexes, so equal
        // arguments give equal text. With 30 hosts each of the six keys gets 5, and hosts 0, 7,
        // 14, 21 and 28 carry a warning.
        const auto payload = [](int selected, int hostCount, const QString &colour) {
            VisualizerPayload p;
            for (int k = 0; k < 6; ++k) {
                const QString name = u"key-%1"_s.arg(k);
                p.keys.append({u"/h/.ssh/"_s + name, name, u"ED25519"_s, k == 4 ? colour : u"#5ad1ff"_s,
                               u"SHA256:%1"_s.arg(k), k == 5, k % 2 == 0, k % 3 == 0, u""_s});
            }
            for (int h = 0; h < hostCount; ++h)
                p.hosts.append({u"H%1"_s.arg(h), u"host-%1.example.org"_s.arg(h),
                                u"/h/.ssh/key-%1"_s.arg(h % 6), h % 4 ? u"app"_s : u"config"_s,
                                h % 7 ? std::nullopt : std::optional(u"a warning"_s)});
            p.selectedKeyID = u"/h/.ssh/key-%1"_s.arg(selected);
            return QString::fromUtf8(p.toJson());
        };
        // The serialized element covers child elements, their order, attributes and text, so a
        // leftover class or an old width shows up as a difference.
        const QString markup = u"document.getElementById('matrix').outerHTML"_s;
        const QString empty = u"{\"keys\":[],\"hosts\":[]}"_s;
        drawDirectly(payload(1, 30, u"#ff00aa"_s));
        // Hovering a chip dims the other families; a redraw does not keep that.
        js(u"document.querySelector('.chip').dispatchEvent(new MouseEvent('mouseenter')); 1"_s);
        QVERIFY(count(u".dimmed"_s) > 0);
        // Another selection and one key in another colour: most elements stay.
        const QString second = payload(2, 30, u"#00ffaa"_s);
        drawDirectly(second);
        const QString secondRedrawn = js(markup).toString();
        // Fewer hosts: other column widths, chips and "+N".
        const QString third = payload(2, 23, u"#00ffaa"_s);
        // With 23 hosts key-5 keeps 3 and the other keys 4 each, so every group shrinks.
        drawDirectly(third);
        const QString thirdRedrawn = js(markup).toString();
        for (const auto &[json, redrawn] : {std::pair(second, secondRedrawn), std::pair(third, thirdRedrawn)}) {
            // The empty payload clears the old nodes and chips away, so the next draw has none to
            // reuse and can serve as the reference.
            drawDirectly(empty);
            drawDirectly(json);
            QCOMPARE(redrawn, js(markup).toString());
        }
        drawDirectly(modelJson());
        QCOMPARE(count(u".node"_s), 6);
    }

    void foldAndUnfold() {
        QVERIFY(waitReady());
        // Each round removes the view and builds a new one. The model does not change in between,
        // so five chips show that a new page is given the current payload without a notification.
        for (int i = 0; i < 5; ++i) {
            m_window->setProperty("expanded", false);
            QTRY_VERIFY(!matrix());
            m_window->setProperty("expanded", true);
            QVERIFY(waitReady());
            QTRY_COMPARE_WITH_TIMEOUT(count(u".chip"_s), 5, 10000);
        }
    }

    void renderProcessDeathReloads() {
        QVERIFY(waitReady());
        // Attached before the kill, so the first script it records is the one that follows the
        // reload.
        QSignalSpy evaluated(bridge(), &ConfigMatrixBridge::evaluate);
        const qint64 pid = webView()->property("renderProcessPid").toLongLong();
        // Given 0 or a negative number, kill signals a group of processes, which could include
        // this test, so the id has to be positive.
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageLog::matrixLines().contains(u"Config Matrix: web content process terminated; reloading"_s),
            20000);
        QVERIFY(waitReady());
        QTRY_VERIFY_WITH_TIMEOUT(!evaluated.isEmpty(), 5000);
        // The payload is the same as before the kill, yet it has to be sent again, because the
        // reloaded page has drawn nothing.
        QCOMPARE(evaluated.first().first().toString(), ConfigMatrixBridge::updateScript(modelJson()));
        QTRY_COMPARE_WITH_TIMEOUT(count(u".chip"_s), 5, 10000);
        QCOMPARE(
            MessageLog::matrixLines().count(u"Config Matrix: web content process terminated; reloading"_s),
            1);
    }

    void repeatedDeathsStopReloading() {
        // A fresh view: its bridge starts with no reloads.
        m_window->setProperty("expanded", false);
        QTRY_VERIFY(!matrix());
        m_window->setProperty("expanded", true);
        QVERIFY(waitReady());
        MessageLog::clear();
        const QString capLine = u"Config Matrix: web content process keeps ending; not reloading"_s;
        const QString reloadLine = u"Config Matrix: web content process terminated; reloading"_s;
        // Counts both kinds of line, so the total rises by one for each kill whether the bridge
        // reloads or gives up.
        const auto deaths = [&] {
            return MessageLog::matrixLines().count(reloadLine) + MessageLog::matrixLines().count(capLine);
        };
        // The first three deaths are answered with a reload and the fourth with the line about not
        // reloading. waitReady at the top of a round needs the page back from the reload before.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(waitReady());
            const qint64 pid = webView()->property("renderProcessPid").toLongLong();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            // Until the line is logged, the bridge could still look ready to the next round
            // although its process is gone.
            QTRY_COMPARE_WITH_TIMEOUT(deaths(), i + 1, 20000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(MessageLog::matrixLines().contains(capLine), 20000);
        QCOMPARE(
            MessageLog::matrixLines().count(u"Config Matrix: web content process terminated; reloading"_s),
            3);
        QCOMPARE(MessageLog::matrixLines().count(capLine), 1);
        // No reload follows the fourth death, so the bridge stays unready until the view is
        // rebuilt.
        QVERIFY(!bridge()->isReady());
        // A new view starts over.
        m_window->setProperty("expanded", false);
        QTRY_VERIFY(!matrix());
        m_window->setProperty("expanded", true);
        QVERIFY(waitReady());
    }

    void missingPageStaysEmpty() {
        QQmlComponent component(m_engine);
        // This view stands by itself, outside m_window, and shares only the engine with the other
        // tests.
        component.setData("import QtQuick\nimport Keyloft\n"
                          "ConfigMatrixView { width: 600; height: 115;"
                          " pageUrl: \"qrc:/Keyloft/Visualizer/nothing.html\"; payload: \"{}\" }",
                          QUrl(u"qrc:/Missing.qml"_s));
        // The caller owns what create returns, so the view is destroyed at the end of this test.
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto *missingBridge = view->property("bridge").value<ConfigMatrixBridge *>();
        QSignalSpy evaluated(missingBridge, &ConfigMatrixBridge::evaluate);
        QSignalSpy reloads(missingBridge, &ConfigMatrixBridge::reloadRequested);
        // Compares the whole log, which init emptied, so a second line of any kind would fail the
        // test.
        QCOMPARE(
            MessageLog::matrixLines(),
            QStringList{
                u"Config Matrix: qrc:/Keyloft/Visualizer/nothing.html is missing from the application"_s});
        // The missing address must not be passed on to the web view, which would otherwise try to
        // load it.
        QVERIFY(view->property("webView").value<QObject *>()->property("url").toUrl().isEmpty());
        // The view has a payload, but without a page there is nothing to send it to and nothing to
        // reload.
        QCOMPARE(evaluated.size(), 0);
        QCOMPARE(reloads.size(), 0);
    }
};

KEYLOFT_WEBENGINE_TEST_MAIN(TestConfigMatrixPage)
#include "TestConfigMatrixPage.moc"
