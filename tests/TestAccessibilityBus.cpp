// The real window on an X server with the accessibility bus (started by atspi/bus-session.sh),
// read by a client of that bus in another process, as a screen reader reads it: what the
// platform's bridge publishes, not what our items hold.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "AppModel.h"
#include "HostPattern.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// The final check looks for "Secret" and "Quartz" separately, so that a leak of only one part is
// found too.
const QString secret = u"Secret-42-Quartz"_s;
const QChar bullet(0x2022);

// A bus client run while our event loop keeps answering the bridge's calls.
class Client {
public:
    explicit Client(const QString &mode) {
        m_process.setProgram(u"/usr/bin/python3"_s);
        m_process.setArguments({QStringLiteral(KEYLOFT_ATSPI_CLIENT), mode,
                                QString::number(QCoreApplication::applicationPid())});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The lambda keeps this; a Client can't be copied or moved, because its QProcess can't, so
        // the pointer holds for as long as the process does.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start();
    }
    // Asks a client that is still running to stop and gives it five seconds, so that the process
    // has normally ended before its QProcess is destroyed.
    ~Client() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    // qWaitFor keeps the event loop turning. QProcess::waitForFinished would block it, and the
    // client's calls into this process would go unanswered.
    bool waitFinished() {
        const bool done =
            QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 60000);
        // Takes in lines that were still buffered when the process ended.
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return done && m_process.exitCode() == 0;
    }
    // Looks through the lines gathered since the start, so a line that came before this call
    // counts as well.
    bool waitForLine(const QString &line) {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, 20000);
    }
    // Takes only lines that open with a brace as JSON and passes over status words such as
    // "ready".
    QList<QJsonObject> objects() const {
        QList<QJsonObject> found;
        for (const QString &line : m_lines)
            if (line.startsWith(u'{'))
                found << QJsonDocument::fromJson(line.toUtf8()).object();
        return found;
    }
    // Reading standard error empties it, so a later call returns the lines again but only the
    // error text that came since.
    QString all() { return m_lines.join(u'\n') + QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

// Both role and name must match exactly. The tests compare the size with one, so a node published
// twice fails as a missing one does.
QList<QJsonObject> nodesWith(const QList<QJsonObject> &nodes, const QString &role, const QString &name) {
    QList<QJsonObject> found;
    for (const QJsonObject &node : nodes)
        if (node.value(u"role"_s).toString() == role && node.value(u"name"_s).toString() == name)
            found << node;
    return found;
}

} // namespace

// Each test gets its own home and window. Keys have to be written before loadWindow, because the
// window loads its data from that home as it opens.
class TestAccessibilityBus : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void passphraseReachesTheBusAsBullets();
    void rowsAndSheetsAreNamedOnTheBus();

private:
    void loadWindow(const QList<Address> &addresses = {});
    QString key(const QString &name, const QString &passphrase);
    QQuickItem *waitFor(const QString &objectName);
    QList<QJsonObject> readTree();

    // Declared before the view, which is built on it: members are destroyed in reverse order, so
    // the window goes first here too.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
};

void TestAccessibilityBus::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Discards warnings from before this test, so that cleanup judges only its own.
    ViewHarness::takeWarnings();
}

void TestAccessibilityBus::cleanup() {
    // The window goes before the warnings are taken, so those from its teardown count as well; the
    // home goes last because the view was built on it.
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// Writes the rules file and a user config that already holds the include marker and line, and
// builds the harness only then, so that the window finds both files when it loads.
void TestAccessibilityBus::loadWindow(const QList<Address> &addresses) {
    const SSHEnvironment env = m_home->environment();
    ManagedConfig config;
    config.addresses = addresses;
    config.keychainDefaults = false;
    m_home->write(env.managedConfigURL, ManagedFileCodec::encode(config, env).toUtf8());
    m_home->write(
        env.userConfigURL,
        (IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) + u"\n"_s).toUtf8());
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_view->window()));
}

// Returns what makeKey gives, which the tests use as the key's ID, both in an Address and for
// findKeyWithID.
QString TestAccessibilityBus::key(const QString &name, const QString &passphrase) {
    QDir().mkpath(m_home->sshDir());
    return makeKey(*m_home, m_home->sshPath(name), u"ed25519"_s, passphrase, name);
}

// Looks the item up anew on each try, since it may not exist yet. Gives null when nothing visible
// turned up within ten seconds.
QQuickItem *TestAccessibilityBus::waitFor(const QString &objectName) {
    QQuickItem *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = m_view->item(objectName);
            return found && found->isVisible();
        },
        10000);
    return found && found->isVisible() ? found : nullptr;
}

// An empty list means that the client failed and its output was logged. Callers check for it
// first, or a missing node would look like a fault of the window.
QList<QJsonObject> TestAccessibilityBus::readTree() {
    Client client(u"tree"_s);
    if (!client.waitFinished()) {
        qWarning("%s", qPrintable(client.all()));
        return {};
    }
    return client.objects();
}

// A passphrase typed into the new-key sheet: the password field's text, its change events,
// its name and every other node a client reads hold bullets, never the passphrase.
void TestAccessibilityBus::passphraseReachesTheBusAsBullets() {
    loadWindow();
    m_view->model().setShowNewKey(true);
    QQuickItem *field = waitFor(u"newKeyPassphrase"_s);
    QVERIFY(field);
    // Typed keys go to the item that has the active focus.
    field->forceActiveFocus();

    Client events(u"events"_s);
    // "ready" says that the client is listening, not that the bridge already knows of it; the loop
    // below allows for that gap.
    QVERIFY2(events.waitForLine(u"ready"_s), qPrintable(events.all()));
    // The bridge learns of the listener through the registry: type until it reports.
    qsizetype typed = 0;
    // Types one character a turn and waits up to a second for an event. If all 16 pass without
    // one, the check after the loop fails.
    while (typed < secret.size() && events.objects().isEmpty()) {
        m_view->type(secret.mid(typed, 1));
        ++typed;
        (void)QTest::qWaitFor([&] { return !events.objects().isEmpty(); }, 1000);
    }
    QVERIFY2(!events.objects().isEmpty(), qPrintable(events.all()));
    m_view->type(secret.mid(typed));
    QCOMPARE(field->property("text").toString(), secret);
    // If the first event came after 3 of the 16 characters, the 13 still to type add one each: at
    // least 14 in all.
    QVERIFY(QTest::qWaitFor([&] { return events.objects().size() >= secret.size() - typed + 1; }, 10000));

    const QList<QJsonObject> nodes = readTree();
    QVERIFY(!nodes.isEmpty());
    const QList<QJsonObject> fields = nodesWith(nodes, u"password text"_s, u"Passphrase"_s);
    QCOMPARE(fields.size(), 1);
    // One bullet for each of the 16 characters: the length is published, the characters aren't.
    QCOMPARE(fields.first().value(u"text"_s).toString(), QString(secret.size(), bullet));
    QCOMPARE(nodesWith(nodes, u"dialog"_s, u"New SSH Key"_s).size(), 1);

    // Joins what both clients printed, standard error included, so the search covers names and
    // other properties besides the field's text.
    const QString everything = events.all() + u'\n' + [&] {
        QStringList lines;
        for (const QJsonObject &node : nodes)
            lines << QString::fromUtf8(QJsonDocument(node).toJson(QJsonDocument::Compact));
        return lines.join(u'\n');
    }();
    QVERIFY2(!everything.contains(u"Secret"_s) && !everything.contains(u"Quartz"_s), qPrintable(everything));
    // Events may differ in length, so each text is compared with a run of bullets as long as
    // itself.
    for (const QJsonObject &event : events.objects()) {
        const QString text = event.value(u"text"_s).toString();
        QVERIFY2(!text.isEmpty() && text == QString(text.size(), bullet), qPrintable(text));
    }
}

// Every address row reads "pattern, key name"; an open sheet is a dialog named by its title.
void TestAccessibilityBus::rowsAndSheetsAreNamedOnTheBus() {
    const QString work = key(u"work"_s, QString());
    const QString locked = key(u"locked"_s, u"old-one"_s);
    loadWindow({Address(QUuid::createUuid(), *HostPattern::create(u"github.com"), work),
                Address(QUuid::createUuid(), *HostPattern::create(u"*.corp.lan"), locked)});
    // The tree is read only once, so the rows have to be on screen before the client starts.
    QVERIFY(waitFor(u"addressRow-*.corp.lan"_s));

    QList<QJsonObject> nodes = readTree();
    QVERIFY(!nodes.isEmpty());
    QStringList rows;
    // Takes in the list items of the whole tree, so an unexpected extra row fails the comparison.
    for (const QJsonObject &node : nodes)
        if (node.value(u"role"_s).toString() == u"list item"_s)
            rows << node.value(u"name"_s).toString();
    // The order on the bus isn't under test; sorted, "*" comes before "g".
    rows.sort();
    QCOMPARE(rows, (QStringList{u"*.corp.lan, locked"_s, u"github.com, work"_s}));

    // The key is found by the same ID that its address row uses.
    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    nodes = readTree();
    QCOMPARE(nodesWith(nodes, u"dialog"_s, u"Change Passphrase for locked"_s).size(), 1);
    for (const QString &name : {u"Current passphrase"_s, u"New passphrase"_s, u"Confirm passphrase"_s})
        QVERIFY2(nodesWith(nodes, u"password text"_s, name).size() == 1, qPrintable(name));
}

KEYLOFT_VIEW_TEST_MAIN(TestAccessibilityBus)
#include "TestAccessibilityBus.moc"
