/*
 * Connects the embedded Config Matrix page with the application. Payload and active state go out
 * as scripts through evaluate(), and the page answers through the relay into postMessage().
 * Nothing is sent until the page says "ready", and each "ready" forgets what was sent, so a
 * reloaded page gets the payload anew. preparePage() has to succeed before allowsNavigation()
 * admits a URL. When the page's process ends, readiness is dropped and a reload is requested,
 * within a limit.
 */
#include "ConfigMatrixBridge.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickWebEngineProfile>
#include <QWebEngineLoadingInfo>
#include <QWebEngineUrlRequestInfo>

Q_LOGGING_CATEGORY(lcConfigMatrix, "app.keyloft.Keyloft.ConfigMatrix", QtInfoMsg)

namespace {

const QString pagePrefix = QStringLiteral("/Keyloft/Visualizer/");

// The timer starts on the first call, which therefore returns about 0. Only differences between
// two readings mean anything.
qint64 steadyNow() {
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

// Whole lines, so an empty message still reads "Config Matrix: ".
void logError(const QString &line) {
    qCWarning(lcConfigMatrix).noquote().nospace() << "Config Matrix: " << line;
}
void logInfo(const QString &line) {
    qCInfo(lcConfigMatrix).noquote().nospace() << "Config Matrix: " << line;
}

} // namespace

WindowFocus::WindowFocus(QObject *parent) : QObject(parent) {
    // Needs the application object to exist already, since qGuiApp is the sender.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &WindowFocus::update);
}

void WindowFocus::setWindow(QWindow *window) {
    if (window == m_window)
        return;
    m_window = window;
    emit windowChanged();
    update();
}

void WindowFocus::update() {
    // The null test matters: with no window set and no window in focus, both sides of the
    // comparison are null and would count as focused.
    const bool focused = m_window && QGuiApplication::focusWindow() == m_window;
    if (focused == m_focused)
        return;
    m_focused = focused;
    emit focusedChanged();
}

ConfigMatrixMessageRelay::ConfigMatrixMessageRelay(ConfigMatrixBridge *bridge)
    : QObject(bridge), m_bridge(bridge) {}

void ConfigMatrixMessageRelay::postMessage(const QJsonValue &message) {
    if (m_bridge)
        m_bridge->postMessage(message);
}

bool ConfigMatrixRequestGuard::admits(const QUrl &url) {
    if (url.scheme() != u"qrc" || !url.host().isEmpty() || url.hasQuery())
        return false;
    const QString path = url.path();
    // A prefix test alone would admit "/Keyloft/Visualizer/../fonts/x", which starts correctly but
    // points elsewhere, so such paths are refused first.
    if (path.contains(u"/..") || path.contains(u"/./"))
        return false;
    return path.startsWith(pagePrefix) || path == u"/qtwebchannel/qwebchannel.js";
}

void ConfigMatrixRequestGuard::interceptRequest(QWebEngineUrlRequestInfo &info) {
    if (admits(info.requestUrl()))
        return;
    info.block(true);
    emit blocked(info.requestUrl());
}

ConfigMatrixBridge::ConfigMatrixBridge(QObject *parent)
    : QObject(parent), m_relay(new ConfigMatrixMessageRelay(this)), m_clock(steadyNow) {}

void ConfigMatrixBridge::setPayload(const QString &json) {
    if (json == m_payload)
        return;
    m_payload = json;
    emit payloadChanged();
    // An empty payload changes the property only. m_pendingJSON keeps the last non-empty text, and
    // that is what a later "ready" sends.
    if (json.isEmpty())
        return;
    m_pendingJSON = json;
    flush();
}

void ConfigMatrixBridge::flush() {
    // An unset m_sentJSON never equals a set m_pendingJSON, so resetting it is enough to send the
    // same text again.
    if (!m_ready || !m_pendingJSON || m_sentJSON == m_pendingJSON)
        return;
    m_sentJSON = m_pendingJSON;
    emit evaluate(updateScript(*m_sentJSON));
}

void ConfigMatrixBridge::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    // Before "ready" the state is only stored; postMessage() passes it on if it is inactive by
    // then.
    if (m_ready)
        emit evaluate(setActiveScript(active));
}

void ConfigMatrixBridge::setReady(bool ready) {
    if (ready == m_ready)
        return;
    m_ready = ready;
    emit readyChanged();
}

// The text is pasted in as a JavaScript expression, so it must be valid JSON: {"a":1} gives
// update({"a":1}). The && makes the script do nothing while the page has not defined its object.
QString ConfigMatrixBridge::updateScript(const QString &json) {
    return QStringLiteral("window.Tallyvane && window.Tallyvane.update(") + json + u')';
}

QString ConfigMatrixBridge::setActiveScript(bool active) {
    return active ? QStringLiteral("window.Tallyvane && window.Tallyvane.setActive(true)")
                  : QStringLiteral("window.Tallyvane && window.Tallyvane.setActive(false)");
}

void ConfigMatrixBridge::postMessage(const QJsonValue &message) {
    // Messages that are not objects, lack a string type or have an unknown type are dropped
    // without a log line.
    if (!message.isObject())
        return;
    const QJsonObject body = message.toObject();
    const QJsonValue type = body.value(u"type");
    if (!type.isString())
        return;
    const QString kind = type.toString();
    if (kind == u"ready") {
        // Must come before flush(), which sends nothing while m_ready is false.
        setReady(true);
        if (!m_shown) {
            m_shown = true;
            emit shownChanged();
        }
        // A page that says "ready" again has started afresh and lost its data, so the payload
        // counts as unsent.
        m_sentJSON.reset();
        flush();
        if (!m_active)
            emit evaluate(setActiveScript(false));
    } else if (kind == u"copy") {
        const QJsonValue keyID = body.value(u"keyID");
        if (keyID.isString())
            emit copyRequested(keyID.toString());
    } else if (kind == u"log") {
        const QJsonValue text = body.value(u"message");
        const QString line = sanitizedLogText(text.isString() ? text.toString() : QString());
        if (body.value(u"level") == QJsonValue(QStringLiteral("error")))
            logError(line);
        else
            logInfo(line);
    }
}

QString ConfigMatrixBridge::sanitizedLogText(const QString &text) {
    QString out;
    out.reserve(std::min(text.size(), maxLogLength) + 16);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\n')
            out += u"\\n";
        else if (c == u'\r')
            out += u"\\r";
        else if (c == u'\t')
            out += u"\\t";
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029)
            out += QStringLiteral("\\u") + QString::number(c, 16).rightJustified(4, u'0');
        else
            out += ch;
        if (out.size() >= maxLogLength)
            break;
    }
    // An escape is added whole, so the text can overshoot: 999 characters plus a six-character
    // escape make 1005, cut back here to 1000.
    if (out.size() > maxLogLength)
        out.truncate(maxLogLength);
    // Never end on half a surrogate pair.
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

// The fragment is left out, so a jump to an anchor within the page still counts as the same page.
bool ConfigMatrixBridge::isSamePage(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.path() == b.path() && a.query() == b.query();
}

bool ConfigMatrixBridge::preparePage(QObject *profile, const QUrl &pageUrl) {
    auto *webProfile = qobject_cast<QQuickWebEngineProfile *>(profile);
    if (!webProfile || !webProfile->isOffTheRecord()) {
        logError(QStringLiteral("the page needs an off-the-record profile"));
        return false;
    }
    // A qrc path becomes a resource file name by putting a colon in front: qrc:/a/b is looked up
    // as :/a/b.
    if (!ConfigMatrixRequestGuard::admits(pageUrl) || !QFile::exists(u':' + pageUrl.path())) {
        logError(sanitizedLogText(pageUrl.toString()) + QStringLiteral(" is missing from the application"));
        return false;
    }
    // The guard lives as long as the profile that points at it.
    auto *guard = new ConfigMatrixRequestGuard(webProfile);
    connect(guard, &ConfigMatrixRequestGuard::blocked, this, [this](const QUrl &url) {
        logInfo(QStringLiteral("blocked a request for ") + sanitizedLogText(url.toString()));
        emit requestBlocked(url);
    });
    webProfile->setUrlRequestInterceptor(guard);
    // Set only after all checks have passed; while it is empty, allowsNavigation() refuses every
    // URL.
    m_pageUrl = pageUrl;
    return true;
}

bool ConfigMatrixBridge::allowsNavigation(const QUrl &url) const {
    return !m_pageUrl.isEmpty() && isSamePage(url, m_pageUrl);
}

void ConfigMatrixBridge::loadingChanged(const QUrl &url, int status, const QString &errorString) {
    // A refused navigation reports loading changes too: only the page's own URL counts.
    if (m_pageUrl.isEmpty() || !isSamePage(url, m_pageUrl))
        return;
    if (status == QWebEngineLoadingInfo::LoadSucceededStatus)
        logInfo(QStringLiteral("page loaded"));
    else if (status == QWebEngineLoadingInfo::LoadFailedStatus)
        logError(QStringLiteral("load failed ") + sanitizedLogText(errorString));
}

void ConfigMatrixBridge::renderProcessTerminated() {
    // Holds back scripts until the new page says "ready". m_shown is left as it is.
    setReady(false);
    const qint64 now = m_clock();
    // Only reloads younger than the window count. After reloads at 0, 10 000 and 20 000 ms, an end
    // at 30 000 finds three and stops; had it come at 60 000, the first would have been dropped
    // and the page reloaded.
    m_reloads.removeIf([now](qint64 at) { return now - at >= reloadWindowMs; });
    if (m_reloads.size() >= maxReloads) {
        // A page that dies on every load would otherwise reload for ever.
        if (!m_stopped) {
            m_stopped = true;
            logError(QStringLiteral("web content process keeps ending; not reloading"));
            emit stoppedChanged();
        }
        return;
    }
    m_reloads.append(now);
    logError(QStringLiteral("web content process terminated; reloading"));
    emit reloadRequested();
}
