// The file choosers of Import Key and Save Public Key: they return at once, keep their title,
// button, message and starting folder, wear the window's dark colours, hand the chosen file to
// the model, and are modal to the main window. Where the desktop portal runs, its answer is used
// instead.
#include <memory>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMetaProperty>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "AppCommands.h"
#include "AppModelHarness.h"
#include "FileChooser.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ThemeColors.h"
#include "ViewHarness.h"

Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

using namespace Qt::StringLiterals;

namespace {

QList<QFileDialog *> openDialogs() {
    QList<QFileDialog *> open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            open << dialog;
    return open;
}

QFileDialog *openDialog() {
    const QList<QFileDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.first();
}

// Stands in for the desktop portal's file chooser on a private bus: answers OpenFile with the
// path the test chose, as the portal does, through the Request object's Response signal.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FakePortal(QDBusConnection bus) : m_bus(bus) {}

    QString answer;
    QString title;
    QVariantMap options;

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &, const QString &title, const QVariantMap &options,
                             const QDBusMessage &message) {
        this->title = title;
        this->options = options;
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(
            sender, options.value(u"handle_token"_s).toString());
        // The answer comes after the reply, as the user's choice would.
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                QDBusMessage response =
                    QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
                response << 0u
                         << QVariantMap{{u"uris"_s, QStringList{QUrl::fromLocalFile(answer).toString()}}};
                m_bus.send(response);
            },
            Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

class TestFileChooser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { qputenv("KEYLOFT_FILE_CHOOSER", "widgets"); }

    void importReturnsAtOnceAndImportsTheChoice_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a chosen key is imported") << true;
        QTest::newRow("a cancel imports nothing") << false;
    }
    void importReturnsAtOnceAndImportsTheChoice() {
        QFETCH(bool, accept);
        AppModelHarness harness;
        QVERIFY(harness.isValid());
        QVERIFY(harness.startAndWait());
        const QString outside = harness.home().root() + u"/elsewhere"_s;
        QVERIFY(QDir().mkpath(outside));
        const QString key = KeyToolsTestSupport::makeKey(harness.home(), outside + u"/id_work"_s,
                                                         u"ed25519"_s, {}, u"me@work"_s, {});

        AppCommands commands(&harness.model(), &harness.undoStack());
        commands.importKey();
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Import SSH Key"_s);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), u"Import"_s);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(harness.env().homeDir).canonicalPath());
        QVERIFY(dialog->filter() & QDir::Hidden);
        auto *message = dialog->findChild<QLabel *>(u"message"_s);
        QVERIFY(message);
        QCOMPARE(message->text(), u"Choose a private key (its .pub is copied too) or a .pub file."_s);
        QCOMPARE(dialog->palette().color(QPalette::Window),
                 FileChooser::darkPalette().color(QPalette::Window));
        QVERIFY(dialog->palette().color(QPalette::Window).lightness() < 40);

        const QString imported = harness.home().sshPath(u"id_work"_s);
        if (accept) {
            dialog->selectFile(key);
            QMetaObject::invokeMethod(dialog, "accept");
            QTRY_VERIFY(QFile::exists(imported));
            QVERIFY(harness.waitUntilIdle());
            QCOMPARE(TestHome::read(imported + u".pub"_s), TestHome::read(key + u".pub"_s));
        } else {
            dialog->reject();
            QVERIFY(harness.waitUntilIdle());
            QVERIFY(!QFile::exists(imported));
        }
        QTRY_VERIFY(!openDialog());
    }

    // The theme the views read and the dialog's palette come from one table: every colour of
    // Theme.qml is its entry there (a misspelt name would read as no colour), the two overlays aside.
    void theViewsAndTheDialogShareTheThemesColours() {
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/"_s);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Keyloft\nQtObject { property QtObject theme: Theme }", QUrl());
        std::unique_ptr<QObject> holder(component.create());
        QVERIFY2(holder, qPrintable(component.errorString()));
        auto *theme = holder->property("theme").value<QObject *>();
        QVERIFY(theme);
        const QMetaObject *meta = theme->metaObject();
        int shared = 0;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.metaType() != QMetaType::fromType<QColor>())
                continue;
            const QString name = QString::fromLatin1(property.name());
            const QColor entry = ThemeColors::named(name);
            if (!entry.isValid()) {
                QVERIFY2(name == u"hairline" || name == u"border", qPrintable(name));
                continue;
            }
            QCOMPARE(property.read(theme).value<QColor>(), entry);
            ++shared;
        }
        QVERIFY(shared > 0);
        QCOMPARE(FileChooser::darkPalette().color(QPalette::Window), theme->property("panel").value<QColor>());
        QCOMPARE(FileChooser::darkPalette().color(QPalette::Text), theme->property("textPrimary").value<QColor>());
    }

    // The dialog outlives nothing: a model gone while it is open closes it, and a late choice
    // reaches no one.
    void aModelGoneClosesTheDialog() {
        AppModelHarness harness;
        QVERIFY(harness.isValid());
        QVERIFY(harness.startAndWait());
        AppCommands commands(&harness.model(), &harness.undoStack());
        commands.importKey();
        QPointer<QFileDialog> dialog = openDialog();
        QVERIFY(dialog);
        harness.rebuildModel();
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    // The chooser is modal to the main window: while it waits, a click on Import… and Ctrl+N, also
    // with the main window active again, open nothing; once it is answered, they do again.
    void chooserIsModalToTheWindow() {
        TestHome home;
        QVERIFY(home.isValid());
        ViewHarness view(home);
        QVERIFY(view.waitLoaded());
        QQuickWindow *window = view.window();
        QQuickItem *importButton = view.waitForVisible(u"importKeyButton"_s);
        QVERIFY(importButton);
        const auto newKeyShown = [&] {
            const QQuickItem *create = view.item(u"createKeyButton"_s);
            return view.model().showNewKey() || (create && create->isVisible());
        };

        view.click(importButton);
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog->windowHandle());
        QCOMPARE(dialog->windowHandle()->transientParent(), window);
        view.click(importButton);
        // A window manager may hand the focus back to the main window on a click.
        window->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        view.click(importButton);
        window->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        view.key(Qt::Key_N, Qt::ControlModifier);
        view.key(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QVERIFY(!newKeyShown());
        QCOMPARE(openDialogs().size(), 1);

        dialog->reject();
        QTRY_VERIFY(openDialogs().isEmpty());
        window->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        view.key(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(newKeyShown());
        QCOMPARE(ViewHarness::takeWarnings(), QStringList());
    }

    void thePortalsAnswerIsUsed() {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
            QSKIP("dbus-daemon is needed");
        qunsetenv("KEYLOFT_FILE_CHOOSER");
        QProcess daemon;
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        QVERIFY(daemon.waitForStarted());
        QVERIFY(daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        // The application's session bus is this one; the portal has a connection of its own, as a
        // real portal is another process.
        QDBusConnection portalBus = QDBusConnection::connectToBus(address, u"portal"_s);
        QVERIFY(portalBus.isConnected());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        FakePortal portal(portalBus);
        QVERIFY(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));
        QVERIFY(FileChooser::portalRuns());

        QString chosen;
        QObject context;
        portal.answer = u"/tmp/some key.pub"_s;
        FileChoice choice;
        choice.title = u"Import SSH Key"_s;
        choice.acceptLabel = u"Import"_s;
        choice.folder = u"/tmp"_s;
        QVERIFY(FileChooser::choose(choice, &context, [&](const QString &path) { chosen = path; }));
        QVERIFY(!openDialog());
        // Modal while the portal's chooser waits: no second one opens.
        QVERIFY(FileChooser::isOpen());
        QVERIFY(!FileChooser::choose(choice, &context, [&](const QString &) { chosen = u"second"_s; }));
        QTRY_COMPARE(chosen, u"/tmp/some key.pub"_s);
        QTRY_VERIFY(!FileChooser::isOpen());
        QCOMPARE(portal.title, u"Import SSH Key"_s);
        QCOMPARE(portal.options.value(u"accept_label"_s).toString(), u"Import"_s);
        QCOMPARE(portal.options.value(u"current_folder"_s).toByteArray(), QByteArray("/tmp\0", 5));

        portalBus.unregisterService(u"org.freedesktop.portal.Desktop"_s);
        QDBusConnection::disconnectFromBus(u"portal"_s);
        daemon.terminate();
        daemon.waitForFinished();
    }
};

KEYLOFT_VIEW_TEST_MAIN(TestFileChooser)

#include "TestFileChooser.moc"
