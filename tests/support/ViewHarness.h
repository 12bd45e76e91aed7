#pragma once

#include <functional>

#include <memory>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include "TestHome.h"
#include "WebEngineTest.h"

class AppModel;
class KeyloftShell;
class QQuickWindow;

// The real window on the real model over a temporary home, offscreen. One per test: a
// Preferences on a settings file of its own (the Config Matrix off unless asked for), a
// loaded KeyloftShell, and lookups by objectName.
class ViewHarness {
public:
    struct Options {
        bool showConfigMatrix = false;
        bool load = true;
        // The home's own environment unless a test puts a tool of its own in (one that waits).
        std::optional<SSHEnvironment> environment = std::nullopt;
    };

    explicit ViewHarness(const TestHome &home, Options options);
    explicit ViewHarness(const TestHome &home) : ViewHarness(home, Options{}) {}
    ~ViewHarness();
    ViewHarness(const ViewHarness &) = delete;
    ViewHarness &operator=(const ViewHarness &) = delete;

    // Loads the main window (when the options didn't) and shows it.
    bool load();
    KeyloftShell &shell() { return *m_shell; }
    AppModel &model();
    QQuickWindow *window() const;

    // Waits for the first reload and for the model to settle.
    bool waitLoaded(int timeoutMs = 30000);
    bool waitIdle(int timeoutMs = 30000);

    // The visible-or-not item with that objectName under the window's content item (open
    // popups and dialogs included), or null.
    QQuickItem *item(const QString &objectName) const;
    // An item's rectangle in the window, and whether it shows whole: visible, inside the window and
    // inside every clipping item above it.
    static QRectF sceneRect(QQuickItem *item);
    bool shownWhole(QQuickItem *item) const;
    // The item once it exists and is visible (sheets and menus open a moment later); null when
    // it does not within the time.
    QQuickItem *waitForVisible(const QString &objectName, int timeoutMs = 10000) const;
    QList<QQuickItem *> items() const;
    // The text of a Text, TextEdit, TextInput or Button-like item (its "text" property).
    QString text(const QString &objectName) const;

    // Clicks an item's centre; types text character by character into the focused item.
    void click(QQuickItem *item);
    void type(const QString &text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Turns the wheel down over the scene point, a notch at a time and apart in time as a hand
    // turns it, each notch let come to rest in the list, until done() or the notches are spent.
    bool wheelDownUntil(QQuickItem *list, QPointF over, const std::function<bool()> &done, int notches);

    QImage grab() const;
    // Saves a picture of the window under $KEYLOFT_SCREENSHOTS (when set) for a person to look at.
    void screenshot(const QString &name) const;

    // Text items left on rich or automatic text (their objectName or text), to be empty.
    QStringList richTextItems() const;

    // Installs the message handler that records QML warnings; call once, before the
    // application object. Sets XDG_CONFIG_HOME to a temporary folder first.
    static void prepareProcess();
    // The QML warnings since the last call.
    static QStringList takeWarnings();

private:
    const TestHome &m_home;
    std::unique_ptr<KeyloftShell> m_shell;
    ulong m_wheelTime = 1000;
};

// A view test's main: the process set-up, a QApplication, then the test class.
#define KEYLOFT_VIEW_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char **argv) {                                                                        \
        ViewHarness::prepareProcess();                                                                       \
        QApplication app(argc, argv);                                                                        \
        KeyloftApp::prepareApplication();                                                                    \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

// The view test's main with WebEngine started first, for the unfolded Config Matrix (the name
// tells tests/CMakeLists.txt to give it WebEngine's sanitizer options).
#define KEYLOFT_WEBENGINE_TEST_MAIN_WITH_VIEW(TestClass)                                                     \
    int main(int argc, char **argv) {                                                                        \
        WebEngineTest::prepare();                                                                            \
        ViewHarness::prepareProcess();                                                                       \
        QApplication app(argc, argv);                                                                        \
        KeyloftApp::prepareApplication();                                                                    \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
