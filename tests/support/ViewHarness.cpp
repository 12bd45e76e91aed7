#include "ViewHarness.h"

#include <QMutex>
#include <QtQml/QQmlExtensionPlugin>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <QtQuickTest/quicktest.h>
#include <QtQuick/private/qquickitem_p.h>

#include "AppModel.h"
#include "KeyloftShell.h"
#include "Preferences.h"

using namespace Qt::StringLiterals;

// The views' module is a static plugin of the application library.
Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

// A window's controls leave Qt Quick's textures and pixmaps behind at exit (Qt's own
// allocations only, all indirect); every view test links this harness, so they share the list.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:QSGTexture::QSGTexture\n"
           "leak:QImageData::create\n"
           "leak:QPixmap::fromImage\n"
           "leak:ExternalRefCountData::getAndRef\n"
           "leak:libQt6Quick.so\n";
}

namespace {

QMutex warningsLock;
QStringList recordedWarnings;
// The handler before ours when the process started, and the test runner's, which it puts over
// ours once it runs (and which, once it stops, hands messages back to ours).
QtMessageHandler previousHandler = nullptr;
QtMessageHandler runnerHandler = nullptr;
thread_local bool handling = false;

// Warnings of our QML and JavaScript: a binding that fails, a missing property, a type error.
bool isViewWarning(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return false;
    // Qt's notice about its own web engine types, when that module registers them.
    if (message.endsWith(u"You should not use it as a QML type."_s))
        return false;
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    return category == "qml" || category == "js" || category.startsWith("qt.qml") ||
           message.contains(u"qrc:/Keyloft"_s) || message.contains(u"QML "_s);
}

void recordingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (handling) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    if (isViewWarning(type, context, message)) {
        QMutexLocker locker(&warningsLock);
        recordedWarnings << message;
    }
    handling = true;
    if (QtMessageHandler next = runnerHandler ? runnerHandler : previousHandler)
        next(type, context, message);
    handling = false;
}

} // namespace

void ViewHarness::prepareProcess() {
    // QSettings fixes its folder at first use: never the real ~/.config.
    static QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(recordingHandler);
}

QStringList ViewHarness::takeWarnings() {
    QMutexLocker locker(&warningsLock);
    return std::exchange(recordedWarnings, {});
}

ViewHarness::ViewHarness(const TestHome &home, Options options) : m_home(home) {
    // QTest::qExec puts its own handler over the one installed before it, and hands it nothing:
    // record on top of it, so that a view's warning reaches takeWarnings() as well as the log.
    if (QtMessageHandler current = qInstallMessageHandler(recordingHandler); current != recordingHandler)
        runnerHandler = current;
    auto *settings = new QSettings(home.root() + u"/settings.ini"_s, QSettings::IniFormat);
    auto *preferences = new Preferences(settings);
    preferences->setShowConfigMatrix(options.showConfigMatrix);
    m_shell = std::make_unique<KeyloftShell>(options.environment.value_or(home.environment()), preferences);
    if (options.load)
        load();
}

ViewHarness::~ViewHarness() {
    if (QQuickWindow *w = window())
        w->hide();
    m_shell.reset();
    // Deferred deletions of the windows and their items.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool ViewHarness::load() {
    if (!m_shell->load())
        return false;
    window()->show();
    return QTest::qWaitForWindowExposed(window());
}

AppModel &ViewHarness::model() {
    return *m_shell->model();
}

QQuickWindow *ViewHarness::window() const {
    return m_shell->mainWindow();
}

bool ViewHarness::waitLoaded(int timeoutMs) {
    if (!window())
        return false;
    if (!QTest::qWaitFor([&] { return model().hasLoaded(); }, timeoutMs))
        return false;
    return waitIdle(timeoutMs);
}

QQuickItem *ViewHarness::waitForVisible(const QString &objectName, int timeoutMs) const {
    QQuickItem *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = item(objectName);
            return found && found->isVisible();
        },
        timeoutMs);
    return found && found->isVisible() ? found : nullptr;
}

bool ViewHarness::waitIdle(int timeoutMs) {
    return QTest::qWaitFor([&] { return model().isIdle(); }, timeoutMs);
}

QList<QQuickItem *> ViewHarness::items() const {
    QList<QQuickItem *> found;
    if (!window())
        return found;
    QList<QQuickItem *> queue{window()->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        found << next;
        queue << next->childItems();
    }
    return found;
}

QQuickItem *ViewHarness::item(const QString &objectName) const {
    for (QQuickItem *candidate : items())
        if (candidate->objectName() == objectName)
            return candidate;
    return nullptr;
}

QString ViewHarness::text(const QString &objectName) const {
    const QQuickItem *found = item(objectName);
    return found ? found->property("text").toString() : QString();
}

void ViewHarness::click(QQuickItem *target) {
    QVERIFY(target);
    // A popup that has just opened lays its items out at the window's next polish; until then
    // an item's place is stale and the click lands elsewhere.
    QVERIFY(QQuickTest::qWaitForPolish(window()));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void ViewHarness::type(const QString &text) {
    // Qt 6.4's keyClicks takes only widgets: one key event per character.
    for (const QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(window(), Qt::Key_Return);
        else
            QTest::keyClick(window(), c.toLatin1());
    }
}

void ViewHarness::key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window(), k, modifiers);
}

bool ViewHarness::wheelDownUntil(QQuickItem *list, QPointF over, const std::function<bool()> &done, int notches) {
    for (int notch = 0; notch < notches && !done(); ++notch) {
        QWheelEvent wheel(over, window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Apart in time: the list takes a wheel turn by its speed.
        wheel.setTimestamp(m_wheelTime += 500);
        QCoreApplication::sendEvent(window(), &wheel);
        if (!QTest::qWaitFor([list] { return !list->property("moving").toBool(); }))
            return false;
    }
    return done();
}

QImage ViewHarness::grab() const {
    return window() ? window()->grabWindow() : QImage();
}

void ViewHarness::screenshot(const QString &name) const {
    const QString folder = qEnvironmentVariable("KEYLOFT_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    grab().save(folder + u'/' + name + u".png"_s);
}

QStringList ViewHarness::richTextItems() const {
    QStringList found;
    for (QQuickItem *candidate : items()) {
        // An item a list is still building has its properties set one by one: its text may
        // come before its format.
        if (!QQuickItemPrivate::get(candidate)->componentComplete)
            continue;
        const QMetaObject *meta = candidate->metaObject();
        const int index = meta->indexOfProperty("textFormat");
        if (index < 0 || !meta->inherits(&QQuickItem::staticMetaObject))
            continue;
        const QString className = QString::fromLatin1(meta->className());
        // Text and TextEdit: only PlainText (0) is safe; Auto (2) and Rich (1) render markup.
        // An empty one shows nothing (the text field's unused placeholder).
        if (candidate->property("textFormat").toInt() != 0 &&
            !candidate->property("text").toString().isEmpty())
            found << (candidate->objectName().isEmpty()
                          ? className + u": "_s + candidate->property("text").toString()
                          : candidate->objectName());
    }
    return found;
}

QRectF ViewHarness::sceneRect(QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool ViewHarness::shownWhole(QQuickItem *item) const {
    if (!item || !item->isVisible())
        return false;
    const QRectF rect = sceneRect(item);
    QRectF bounds(0, 0, window()->width(), window()->height());
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->clip())
            bounds = bounds.intersected(sceneRect(up));
    return bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect);
}
