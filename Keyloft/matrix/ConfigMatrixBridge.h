#pragma once

#include <functional>
#include <optional>

#include <QJsonValue>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWindow>
#include <QWebEngineUrlRequestInterceptor>
#include <QtQml/qqmlregistration.h>

Q_DECLARE_LOGGING_CATEGORY(lcConfigMatrix)

class ConfigMatrixBridge;

// The only object the page sees over the web channel: one method, forwarded to the bridge
// while it lives. The bridge itself stays out of the page's reach (its properties and
// methods are not the page's to call).
class ConfigMatrixMessageRelay : public QObject {
    Q_OBJECT

public:
    explicit ConfigMatrixMessageRelay(ConfigMatrixBridge *bridge);
    Q_INVOKABLE void postMessage(const QJsonValue &message);

private:
    QPointer<ConfigMatrixBridge> m_bridge;
};

// Whether a window is the one with keyboard focus. A window's own `active` stays true while a
// transient child of it (the Settings window) is in front; the page must hear of that too.
class WindowFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool focused READ isFocused NOTIFY focusedChanged)

public:
    explicit WindowFocus(QObject *parent = nullptr);
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    bool isFocused() const { return m_focused; }

signals:
    void windowChanged();
    void focusedChanged();

private:
    void update();

    QPointer<QWindow> m_window;
    bool m_focused = false;
};

// Admits only the page's own resources and the channel script; everything else the page (or
// anything in it) asks for is blocked, local files included.
class ConfigMatrixRequestGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    static bool admits(const QUrl &url);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

signals:
    void blocked(const QUrl &url);
};

// Between the Config Matrix page and the application: sends the payload while the page is
// ready and only when its text changed, sends it again after every "ready", tells the page
// whether the window is active, turns the page's messages into copies and log lines, and
// reloads a page whose web content process ended (a bounded number of times).
class ConfigMatrixBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY payloadChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    // The page has said "ready" at least once: until then the view stays invisible.
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(QObject *messageRelay READ messageRelay CONSTANT)
    // The page's process ended too often to reload it again; the card says so in its place.
    Q_PROPERTY(bool stopped READ isStopped NOTIFY stoppedChanged)
    Q_PROPERTY(QString stoppedText READ stoppedText CONSTANT)

public:
    static constexpr int maxReloads = 3;
    static constexpr qint64 reloadWindowMs = 60'000;
    static constexpr qsizetype maxLogLength = 1000;

    explicit ConfigMatrixBridge(QObject *parent = nullptr);

    QString payload() const { return m_payload; }
    void setPayload(const QString &json);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isReady() const { return m_ready; }
    bool isShown() const { return m_shown; }
    QObject *messageRelay() const { return m_relay; }
    bool isStopped() const { return m_stopped; }
    static QString stoppedText() {
        return QStringLiteral("The Config Matrix stopped. Fold and unfold it to start it again.");
    }

    // A monotonic clock in milliseconds; tests inject their own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // Makes the view's profile off the record with the request guard installed, and checks that
    // the page is one of our resources. False (with one log line) when the view must stay empty.
    Q_INVOKABLE bool preparePage(QObject *profile, const QUrl &pageUrl);
    Q_INVOKABLE bool allowsNavigation(const QUrl &url) const;
    // From the view's loadingChanged: status as QWebEngineLoadingInfo::LoadStatus.
    Q_INVOKABLE void loadingChanged(const QUrl &url, int status, const QString &errorString);
    Q_INVOKABLE void renderProcessTerminated();

    // A message from the page.
    void postMessage(const QJsonValue &message);

    // Control characters escaped, at most maxLogLength characters: one message, one line.
    static QString sanitizedLogText(const QString &text);
    static QString updateScript(const QString &json);
    static QString setActiveScript(bool active);

signals:
    void payloadChanged();
    void activeChanged();
    void readyChanged();
    void shownChanged();
    void stoppedChanged();
    // A script for the page; the view runs it, ignoring its result.
    void evaluate(const QString &script);
    void copyRequested(const QString &keyID);
    void reloadRequested();
    void requestBlocked(const QUrl &url);

private:
    void flush();
    void setReady(bool ready);
    static bool isSamePage(const QUrl &a, const QUrl &b);

    QString m_payload;
    std::optional<QString> m_pendingJSON;
    std::optional<QString> m_sentJSON;
    bool m_ready = false;
    bool m_shown = false;
    bool m_active = true;
    QUrl m_pageUrl;
    QList<qint64> m_reloads;
    bool m_stopped = false;
    ConfigMatrixMessageRelay *m_relay;
    std::function<qint64()> m_clock;
};
