// The real window on an X server with the accessibility bus (started by atspi/bus-session.sh),
// read by a client of that bus in another process, as a screen reader reads it: what the
// platform's bridge publishes, not what our items hold.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "AppModel.h"
#include "HostPattern.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "ShellText.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

const QString secret = u"Secret-42"_s;
const QChar bullet(0x2022);

// A bus client run while our event loop keeps answering the bridge's calls.
class Client {
public:
    explicit Client(const QString &mode, const QStringList &arguments = {}) {
        m_process.setProgram(u"/usr/bin/python3"_s);
        m_process.setArguments(QStringList{QStringLiteral(KEYLOFT_ATSPI_CLIENT), mode,
                                           QString::number(QCoreApplication::applicationPid())} +
                               arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start();
    }
    ~Client() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    bool waitFinished() {
        const bool done =
            QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 60000);
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return done && m_process.exitCode() == 0;
    }
    bool waitForLine(const QString &line) {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, 20000);
    }
    QList<QJsonObject> objects() const {
        QList<QJsonObject> found;
        for (const QString &line : m_lines)
            if (line.startsWith(u'{'))
                found << QJsonDocument::fromJson(line.toUtf8()).object();
        return found;
    }
    qsizetype count() const { return m_lines.size(); }
    // The objects of the lines from that index on.
    QList<QJsonObject> objectsFrom(qsizetype first) const {
        QList<QJsonObject> found;
        for (qsizetype i = first; i < m_lines.size(); ++i)
            if (m_lines.at(i).startsWith(u'{'))
                found << QJsonDocument::fromJson(m_lines.at(i).toUtf8()).object();
        return found;
    }
    QString all() { return m_lines.join(u'\n') + QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

QString compact(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compact(const QList<QJsonObject> &objects) {
    QStringList lines;
    for (const QJsonObject &object : objects)
        lines << compact(object);
    return lines.join(u'\n');
}

QList<QJsonObject> nodesWith(const QList<QJsonObject> &nodes, const QString &role, const QString &name) {
    QList<QJsonObject> found;
    for (const QJsonObject &node : nodes)
        if (node.value(u"role"_s).toString() == role && node.value(u"name"_s).toString() == name)
            found << node;
    return found;
}

// The passphrase of the memory scan, kept masked so that this program holds no plain copy: the
// characters are unmasked one at a time to be typed, and the needles only while scanning.
constexpr char scanMask = 0x5a;
constexpr auto maskedScanSecret = [] {
    constexpr char plain[] = "Qv7kLmZp-Heap-Scan91";
    std::array<char, sizeof plain - 1> masked{};
    for (std::size_t i = 0; i < masked.size(); ++i)
        masked[i] = char(plain[i] ^ scanMask);
    return masked;
}();

// The start of every copy of each needle in the process's heap and writable anonymous memory,
// one list for each needle, the needles' own bytes left out; none when the memory cannot be read.
// Read through /proc/self/mem, where a hole or a sanitizer's red zone is a failed read, never a
// fault; the sanitizer's shadow (a reserve of terabytes, below the heap) is left out.
QList<QList<quintptr>> findInMemory(const QList<QByteArrayView> &needles) {
    QFile maps(u"/proc/self/maps"_s);
    QFile mem(u"/proc/self/mem"_s);
    if (!maps.open(QIODevice::ReadOnly) || !mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const QList<QByteArray> lines = maps.readAll().split('\n');
    constexpr qint64 chunk = 1 << 20;
    qsizetype longest = 0;
    for (QByteArrayView needle : needles)
        longest = std::max(longest, needle.size());
    std::vector<char> buffer(std::size_t(chunk + longest));
    QList<std::pair<quintptr, quintptr>> ignored{
        {quintptr(buffer.data()), quintptr(buffer.data() + buffer.size())}};
    for (QByteArrayView needle : needles)
        ignored.append({quintptr(needle.data()), quintptr(needle.data() + needle.size())});
    QList<QList<quintptr>> found(needles.size());
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields.at(1).startsWith("rw"))
            continue;
        const QByteArray path = fields.size() > 5 ? fields.at(5) : QByteArray();
        if (!path.isEmpty() && path != "[heap]")
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        const quintptr begin = range.at(0).toULongLong(nullptr, 16);
        const quintptr end = range.at(1).toULongLong(nullptr, 16);
        if (begin < 0x10007fff8000ULL || end - begin > (quintptr(1) << 32))
            continue;
        for (quintptr at = begin; at < end; at += chunk) {
            const qint64 want = qint64(std::min<quintptr>(end - at, quintptr(chunk + longest)));
            const qint64 got = pread(mem.handle(), buffer.data(), std::size_t(want), off_t(at));
            if (got <= 0)
                continue;
            const QByteArrayView read(buffer.data(), got);
            for (qsizetype n = 0; n < needles.size(); ++n) {
                for (qsizetype hit = read.indexOf(needles.at(n)); hit >= 0 && hit < chunk;
                     hit = read.indexOf(needles.at(n), hit + 1)) {
                    const quintptr where = at + quintptr(hit);
                    if (std::none_of(ignored.cbegin(), ignored.cend(),
                                     [&](const auto &r) { return where >= r.first && where < r.second; }))
                        found[n] << where;
                }
            }
        }
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    return found;
}

// Every copy of the scan's passphrase, as UTF-16 and as UTF-8. The needles live on the stack
// only while scanning, and are wiped after.
bool scanForScanSecret(QList<quintptr> &wide, QList<quintptr> &narrow) {
    std::array<char16_t, maskedScanSecret.size()> utf16{};
    std::array<char, maskedScanSecret.size()> utf8{};
    for (std::size_t i = 0; i < maskedScanSecret.size(); ++i) {
        utf8[i] = char(maskedScanSecret[i] ^ scanMask);
        utf16[i] = char16_t(utf8[i]);
    }
    const QList<QList<quintptr>> found =
        findInMemory({QByteArrayView(reinterpret_cast<const char *>(utf16.data()), qsizetype(sizeof utf16)),
                      QByteArrayView(utf8.data(), qsizetype(utf8.size()))});
    explicit_bzero(utf16.data(), sizeof utf16);
    explicit_bzero(utf8.data(), sizeof utf8);
    if (found.size() != 2)
        return false;
    wide = found.at(0);
    narrow = found.at(1);
    return true;
}

// Where a found copy came from, when the address sanitizer keeps that record.
void describeCopy(quintptr where) {
#if defined(__SANITIZE_ADDRESS__)
    std::fprintf(stderr, "A copy at %#llx (%s):\n", static_cast<unsigned long long>(where),
                 __asan_address_is_poisoned(reinterpret_cast<void *>(where)) ? "freed" : "in use");
    __asan_describe_address(reinterpret_cast<void *>(where));
#else
    std::fprintf(stderr, "A copy at %#llx\n", static_cast<unsigned long long>(where));
#endif
}

} // namespace

// One window for the run, listened to from before it starts, as a running screen reader
// listens: the bridge asks the registry for listeners when it starts.
class TestAccessibilityBus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void passphraseReachesTheBusAsBullets();
    void rowsAndSheetsAreNamedOnTheBus();
    void disabledButtonsReadDisabled();
    void openingAnnouncesIt_data();
    void openingAnnouncesIt();
    void rowTextsAreReadable_data();
    void rowTextsAreReadable();
    void newKeyChoicesAreRadioButtons_data();
    void newKeyChoicesAreRadioButtons();
    void newKeyChoicesActAsClicks();
    void editSheetKeyBoxReadsDisabled();
    void noPassphraseLeftInMemory_data();
    void noPassphraseLeftInMemory();

private:
    QString key(const QString &name, const QString &passphrase);
    QQuickItem *waitFor(const QString &objectName);
    bool waitGone(const QString &objectName);
    QList<QJsonObject> readTree();
    // Runs an action by its name on the showing object of that role and name, from the bus
    // client; the names it offered, or none when it could not run it.
    QStringList actOnBus(const QString &role, const QString &name, const QString &action);
    bool tabTo(QQuickItem *item);
    bool scrollIntoView(QQuickItem *list, const QString &name);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    std::unique_ptr<Client> m_events;
    QList<QJsonObject> m_rowsTree;
    qreal m_rowsTreeAt = -1;
    QString m_work;
    QString m_locked;
};

void TestAccessibilityBus::initTestCase() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    m_work = key(u"work"_s, QString());
    m_locked = key(u"locked"_s, u"old-one"_s);
    const SSHEnvironment env = m_home->environment();
    ManagedConfig config;
    // An address that inherits its key, and an alias.
    config.addresses = {Address(QUuid::createUuid(), *HostPattern::create(u"github.com"), m_work),
                        Address(QUuid::createUuid(), *HostPattern::create(u"*.corp.lan"), m_locked),
                        Address(QUuid::createUuid(), *HostPattern::create(u"build.corp.lan")),
                        Address(QUuid::createUuid(), *HostPattern::create(u"gh-work"), m_work,
                                u"github.com"_s)};
    config.keychainDefaults = false;
    m_home->write(env.managedConfigURL, ManagedFileCodec::encode(config, env).toUtf8());
    // Two rules of the user's own: one that adds a key to github.com, one that can't be imported.
    m_home->write(env.userConfigURL,
                  (IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) +
                   u"\n\nHost github.com\n    IdentityFile ~/.ssh/locked\n"
                   u"\nHost *.dev !old.dev\n    IdentityFile ~/.ssh/work\n"_s)
                      .toUtf8());

    m_events = std::make_unique<Client>(u"events"_s);
    QVERIFY2(m_events->waitForLine(u"ready"_s), qPrintable(m_events->all()));
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    m_view->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view->window()));
}

void TestAccessibilityBus::cleanup() {
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

QString TestAccessibilityBus::key(const QString &name, const QString &passphrase) {
    QDir().mkpath(m_home->sshDir());
    return makeKey(*m_home, m_home->sshPath(name), u"ed25519"_s, passphrase, name);
}

QQuickItem *TestAccessibilityBus::waitFor(const QString &objectName) {
    return m_view->waitForVisible(objectName);
}

bool TestAccessibilityBus::waitGone(const QString &objectName) {
    return QTest::qWaitFor(
        [&] {
            const QQuickItem *found = m_view->item(objectName);
            return !found || !found->isVisible();
        },
        10000);
}

// Moves the focus with Tab, as a keyboard user does, until the item has it.
bool TestAccessibilityBus::tabTo(QQuickItem *item) {
    // Key events pass the platform's input context first: each Tab is waited for.
    for (int i = 0; i < 60 && !item->hasActiveFocus(); ++i) {
        const QQuickItem *before = m_view->window()->activeFocusItem();
        m_view->key(Qt::Key_Tab);
        if (!QTest::qWaitFor([&] { return m_view->window()->activeFocusItem() != before; }, 2000))
            break;
    }
    return item->hasActiveFocus();
}

// Turns the wheel over the list, as a user scrolls it, until an item read by that name lies
// whole inside it (rows further down are made only as they scroll in): what is read as
// showing then holds whatever the fonts make the rows' heights.
bool TestAccessibilityBus::scrollIntoView(QQuickItem *list, const QString &name) {
    QQuickWindow *window = m_view->window();
    const auto find = [&]() -> QQuickItem * {
        for (QQuickItem *item : m_view->items()) {
            if (!item->isVisible() || !list->isAncestorOf(item))
                continue;
            QAccessibleInterface *access = QAccessible::queryAccessibleInterface(item);
            if (access && access->text(QAccessible::Name) == name)
                return item;
        }
        return nullptr;
    };
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // Beside the rows, so no row's own pointer handling comes between.
    const QPointF at(shown.left() + 6, shown.center().y());
    bool upwards = false;
    for (int turn = 0; turn < 100; ++turn) {
        if (QQuickItem *item = find()) {
            const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (shown.contains(place))
                return true;
            upwards = place.top() < shown.top();
        } else if (list->property("atYEnd").toBool()) {
            upwards = true;
        }
        if (upwards && list->property("atYBeginning").toBool())
            return false;
        const qreal before = list->property("contentY").toReal();
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, upwards ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // A list takes no turn that comes at the same moment as the last one, as no wheel does.
        static ulong timestamp = 1'000'000;
        timestamp += 250;
        wheel.setTimestamp(timestamp);
        QGuiApplication::sendEvent(window, &wheel);
        if (!QTest::qWaitFor([&] { return list->property("contentY").toReal() != before; }, 5000) ||
            !QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, 5000))
            return false;
    }
    return false;
}

QList<QJsonObject> TestAccessibilityBus::readTree() {
    Client client(u"tree"_s);
    if (!client.waitFinished()) {
        qWarning("%s", qPrintable(client.all()));
        return {};
    }
    return client.objects();
}

// A passphrase typed into the new-key sheet: the password field's text, its name and every
// other node a client reads hold bullets, never the passphrase; so do the change events the
// field sends when the sheet clears it on closing.
void TestAccessibilityBus::passphraseReachesTheBusAsBullets() {
    Client &events = *m_events;
    auto eventsWith = [&](const QString &key, const QString &value) {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events.objects())
            if (event.value(key).toString() == value)
                found << event;
        return found;
    };
    m_view->model().setShowNewKey(true);
    QQuickItem *field = waitFor(u"newKeyPassphrase"_s);
    QVERIFY(field);
    // The sheet fills in the key's name: its change event shows the listener is known.
    QVERIFY2(QTest::qWaitFor([&] { return !eventsWith(u"text"_s, u"id_ed25519"_s).isEmpty(); }, 10000),
             qPrintable(events.all()));

    field->forceActiveFocus();
    QTRY_VERIFY(field->hasActiveFocus());
    m_view->type(secret);
    // Key events pass the platform's input context first.
    QTRY_COMPARE(field->property("text").toString(), secret);

    const QList<QJsonObject> nodes = readTree();
    QVERIFY(!nodes.isEmpty());
    const QList<QJsonObject> fields = nodesWith(nodes, u"password text"_s, u"Passphrase"_s);
    QCOMPARE(fields.size(), 1);
    QCOMPARE(fields.first().value(u"text"_s).toString(), QString(secret.size(), bullet));
    QCOMPARE(nodesWith(nodes, u"dialog"_s, u"New SSH Key"_s).size(), 1);

    // The sheet clears its secret fields (typing itself sends no change events in Qt 6.4);
    // closing and opening again fills the name in, after the clearing's events.
    QQuickItem *secureField = field;
    while (secureField && secureField->metaObject()->indexOfMethod("clearSecret()") < 0)
        secureField = secureField->parentItem();
    QVERIFY(secureField);
    QMetaObject::invokeMethod(secureField, "clearSecret");
    QCOMPARE(field->property("text").toString(), QString());
    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"newKeyPassphrase"_s));
    QVERIFY(QTest::qWaitFor([&] { return eventsWith(u"text"_s, u"id_ed25519"_s).size() >= 2; }, 10000));
    QList<QJsonObject> secretEvents;
    for (const QJsonObject &event : eventsWith(u"role"_s, u"password text"_s))
        if (event.value(u"type"_s).toString().startsWith(u"object:text-changed"_s))
            secretEvents << event;
    QVERIFY2(!secretEvents.isEmpty(), qPrintable(events.all()));
    for (const QJsonObject &event : secretEvents) {
        const QString text = event.value(u"text"_s).toString();
        QVERIFY2(text == QString(text.size(), bullet), qPrintable(text));
    }

    QStringList everything{events.all()};
    for (const QJsonObject &node : nodes)
        everything << QString::fromUtf8(QJsonDocument(node).toJson(QJsonDocument::Compact));
    const QString read = everything.join(u'\n');
    QVERIFY2(!read.contains(u"Secret"_s) && !read.contains(u"t-42"_s), qPrintable(read));
}

QStringList TestAccessibilityBus::actOnBus(const QString &role, const QString &name, const QString &action) {
    Client client(u"act"_s, {role, name, action});
    const bool ran = client.waitFinished();
    QStringList offered;
    bool done = false;
    for (const QJsonObject &line : client.objects()) {
        for (const QJsonValue &value : line.value(u"actions"_s).toArray())
            offered << value.toString();
        done = done || line.value(u"done"_s).toBool();
    }
    if (!ran || !done) {
        qWarning("%s", qPrintable(client.all()));
        return {};
    }
    return offered;
}

// Every address row reads "pattern, key name"; an open sheet is a dialog named by its title,
// its secret fields by their labels.
void TestAccessibilityBus::rowsAndSheetsAreNamedOnTheBus() {
    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
    QVERIFY(waitFor(u"addressRow-*.corp.lan"_s));
    QList<QJsonObject> nodes = readTree();
    QVERIFY(!nodes.isEmpty());
    QStringList rows;
    for (const QJsonObject &node : nodes)
        if (node.value(u"role"_s).toString() == u"list item"_s)
            rows << node.value(u"name"_s).toString();
    rows.sort();
    QCOMPARE(rows, (QStringList{u"*.corp.lan, locked"_s, u"build.corp.lan, Unassigned"_s, u"gh-work, work"_s,
                                u"github.com, work"_s}));

    m_view->model().setChangingPassphraseKey(m_view->model().findKeyWithID(m_locked));
    QVERIFY(waitFor(u"changeCurrent"_s));
    nodes = readTree();
    QCOMPARE(nodesWith(nodes, u"dialog"_s, u"Change Passphrase for locked"_s).size(), 1);
    for (const QString &name : {u"Current passphrase"_s, u"New passphrase"_s, u"Confirm passphrase"_s})
        QVERIFY2(nodesWith(nodes, u"password text"_s, name).size() == 1, qPrintable(name + u"\n"_s + [&] {
                     QStringList fields;
                     for (const QJsonObject &node : nodes)
                         if (node.value(u"role"_s).toString().contains(u"text"_s))
                             fields << QString::fromUtf8(QJsonDocument(node).toJson(QJsonDocument::Compact));
                     return fields.join(u'\n');
                 }()));
    m_view->model().setChangingPassphraseKey(std::nullopt);
    QVERIFY(waitGone(u"changeCurrent"_s));
}

// A button, a switch: each reads as neither enabled nor sensitive while it is disabled, and as
// both once it is enabled. The new-key sheet's Create waits for the confirmation to match a
// passphrase; its agent switch waits for a passphrase.
void TestAccessibilityBus::disabledButtonsReadDisabled() {
    m_view->model().setShowNewKey(true);
    QQuickItem *passphrase = waitFor(u"newKeyPassphrase"_s);
    QQuickItem *create = waitFor(u"createKeyButton"_s);
    QQuickItem *agent = waitFor(u"newKeyAgentSwitch"_s);
    QVERIFY(passphrase && create && agent);
    struct Control {
        QQuickItem *item;
        QString role;
        QString name;
    };
    QList<Control> controls;
    for (QQuickItem *item : {create, agent}) {
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(item);
        QVERIFY(access && access->actionInterface());
        QVERIFY(access->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        controls.append({item, QString(), access->text(QAccessible::Name)});
    }
    controls[0].role = u"push button"_s;
    controls[1].role = u"check box"_s;

    // Reads each control on the bus and compares its two states with the item's enabled flag.
    auto checkStates = [&](const char *step) {
        const QList<QJsonObject> nodes = readTree();
        QVERIFY(!nodes.isEmpty());
        for (const Control &control : controls) {
            const QList<QJsonObject> found = nodesWith(nodes, control.role, control.name);
            QVERIFY2(found.size() == 1, qPrintable(control.name));
            const bool enabled = control.item->isEnabled();
            QVERIFY2(found.first().value(u"enabled"_s).toBool() == enabled &&
                         found.first().value(u"sensitive"_s).toBool() == enabled,
                     qPrintable(u"%1 after %2: %3"_s.arg(
                         control.name, QLatin1String(step),
                         QString::fromUtf8(QJsonDocument(found.first()).toJson(QJsonDocument::Compact)))));
        }
    };
    QVERIFY(create->isEnabled());
    QVERIFY(!agent->isEnabled());
    checkStates("opening");
    if (QTest::currentTestFailed())
        return;

    passphrase->forceActiveFocus();
    QTRY_VERIFY(passphrase->hasActiveFocus());
    m_view->type(u"ab"_s);
    QTRY_VERIFY(!create->isEnabled());
    QVERIFY(agent->isEnabled());
    checkStates("typing an unconfirmed passphrase");
    if (QTest::currentTestFailed())
        return;

    QQuickItem *secureField = passphrase;
    while (secureField && secureField->metaObject()->indexOfMethod("clearSecret()") < 0)
        secureField = secureField->parentItem();
    QVERIFY(secureField);
    QMetaObject::invokeMethod(secureField, "clearSecret");
    QTRY_VERIFY(create->isEnabled());
    QVERIFY(!agent->isEnabled());
    checkStates("clearing it");

    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
}

void TestAccessibilityBus::noPassphraseLeftInMemory_data() {
    QTest::addColumn<bool>("createKey");
    QTest::newRow("sheet cancelled") << false;
    // The passphrase goes on to the model and ssh-keygen.
    QTest::newRow("key created") << true;
}

// A passphrase typed into the new-key sheet, with the accessibility bridge on, leaves no copy in
// the process's memory once the sheet has closed and cleared its fields: neither as the field
// held it (UTF-16) nor as text sent on (UTF-8).
void TestAccessibilityBus::noPassphraseLeftInMemory() {
    QFETCH(const bool, createKey);
    const QString keyPath = m_home->sshPath(u"id_ed25519"_s);
    m_view->model().setShowNewKey(true);
    QQuickItem *passphrase = waitFor(u"newKeyPassphrase"_s);
    QQuickItem *confirm = waitFor(u"newKeyConfirm"_s);
    QVERIFY(passphrase && confirm);
    for (QQuickItem *field : {passphrase, confirm}) {
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char masked : maskedScanSecret)
            m_view->type(QString(QChar(masked ^ scanMask)));
        // Key events pass the platform's input context first.
        QTRY_COMPARE(field->property("length").toInt(), int(maskedScanSecret.size()));
    }
    QQuickItem *create = waitFor(u"createKeyButton"_s);
    QVERIFY(create);
    // Both fields hold it: the form compared them.
    QTRY_VERIFY(create->isEnabled());
    // A client reads the fields as it would while the user types.
    QVERIFY(!readTree().isEmpty());

    // The scan finds the fields' own copies while they hold them.
    QList<quintptr> wide, narrow;
    QVERIFY(scanForScanSecret(wide, narrow));
    QVERIFY2(wide.size() >= 2, qPrintable(QString::number(wide.size())));

    // Create or Cancel, pressed as a screen reader presses it.
    QQuickItem *button = createKey ? create : waitFor(u"newKeyCancel"_s);
    QVERIFY(button);
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
    QVERIFY(access && access->actionInterface());
    QSignalSpy finished(&m_view->model(), &AppModel::operationFinished);
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // ssh-keygen derives the key's encryption from the passphrase: on a loaded machine that
    // takes a while, and the sheet stays until it is done.
    if (createKey)
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 180000);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
    QCOMPARE(QFileInfo::exists(keyPath), createKey);
    QTest::qWait(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(scanForScanSecret(wide, narrow));
    for (quintptr where : wide + narrow)
        describeCopy(where);
    QVERIFY2(wide.isEmpty() && narrow.isEmpty(),
             qPrintable(u"%1 copies as UTF-16, %2 as UTF-8"_s.arg(wide.size()).arg(narrow.size())));
}

namespace {
enum class Opening { enableSheet, importPreview, trashDialog, hostTest, everyHostQuestion, removeMissingKey };
}
Q_DECLARE_METATYPE(Opening)

void TestAccessibilityBus::openingAnnouncesIt_data() {
    QTest::addColumn<Opening>("opening");
    QTest::addColumn<QString>("dialog");
    // What the focused object's name must say besides.
    QTest::addColumn<QStringList>("spoken");
    QTest::newRow("turning the rules on") << Opening::enableSheet << u"Turn on address rules"_s << QStringList();
    QTest::newRow("import preview") << Opening::importPreview << u"Import github.com"_s << QStringList();
    QTest::newRow("move to trash") << Opening::trashDialog << ShellText::trashTitle(u"locked"_s) << QStringList();
    QTest::newRow("every host question")
        << Opening::everyHostQuestion << u"Every host will use only work"_s << QStringList();
    QTest::newRow("removing a missing key's lines")
        << Opening::removeMissingKey << u"Remove gone from your SSH config"_s << QStringList();
    // The answer itself, said as it comes.
    QTest::newRow("host test answer")
        << Opening::hostTest << u"github.com"_s
        << QStringList{u"Key work"_s, u"matched by github.com"_s, u"Also offers locked"_s,
                       u"Connects github.com:22"_s};
}

// A dialog or sheet that opens moves the focus into itself: the focus event a screen reader
// hears names the dialog (it lies in the dialog of that name, or is it), and for the host test
// the focused object says the answer. Escape closes each.
void TestAccessibilityBus::openingAnnouncesIt() {
    QFETCH(const Opening, opening);
    QFETCH(const QString, dialog);
    QFETCH(const QStringList, spoken);
    AppModel &model = m_view->model();
    QVERIFY(m_view->waitIdle());
    const qsizetype before = m_events->count();
    QString shownItem;
    switch (opening) {
    case Opening::enableSheet:
        model.setPendingEnable(PendingChange{QUuid::createUuid(), {}, u"Add Address"_s});
        shownItem = u"enableButton"_s;
        break;
    case Opening::importPreview: {
        std::optional<ExternalRule> rule;
        for (const ExternalRule &candidate : model.externalRules())
            if (candidate.title() == u"github.com"_s)
                rule = candidate;
        QVERIFY(rule);
        model.setImportPreview(rule);
        shownItem = u"importButton"_s;
        break;
    }
    case Opening::trashDialog:
        model.setTrashCandidate(model.findKeyWithID(m_locked));
        shownItem = u"trashConfirm"_s;
        break;
    case Opening::everyHostQuestion:
        model.addAddresses(u"*"_s, std::optional<QString>(m_work));
        shownItem = u"addPromptConfirm"_s;
        break;
    case Opening::removeMissingKey:
        model.setRemovingMissingKey(MissingKeyRef{m_home->sshPath(u"gone"_s)});
        shownItem = u"removeButton"_s;
        break;
    case Opening::hostTest: {
        QQuickItem *field = waitFor(u"testHostField"_s);
        QVERIFY(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        m_view->type(u"github.com"_s);
        QTRY_COMPARE(field->property("text").toString(), u"github.com"_s);
        m_view->key(Qt::Key_Return);
        shownItem = u"hostTestTitle"_s;
        break;
    }
    }
    QVERIFY(QTest::qWaitFor([&] { return m_view->item(shownItem) && m_view->item(shownItem)->isVisible(); },
                            60000));

    // The focus event that names the dialog.
    auto announcement = [&]() -> std::optional<QJsonObject> {
        for (const QJsonObject &event : m_events->objectsFrom(before))
            if (event.value(u"type"_s).toString().startsWith(u"object:state-changed:focused"_s) &&
                event.value(u"start"_s).toInt() == 1 && event.value(u"dialog"_s).toString() == dialog)
                return event;
        return std::nullopt;
    };
    const bool announced = QTest::qWaitFor([&] { return announcement().has_value(); }, 10000);
    QVERIFY2(announced, qPrintable(compact(m_events->objectsFrom(before))));
    const QJsonObject event = *announcement();
    const QString said = event.value(u"name"_s).toString() + u' ' + event.value(u"description"_s).toString();
    for (const QString &part : spoken)
        QVERIFY2(said.contains(part), qPrintable(compact(event)));

    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(shownItem));
}

void TestAccessibilityBus::rowTextsAreReadable_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("inherited key") << u"↳ uses locked via *.corp.lan"_s;
    QTest::newRow("also offers") << u"Also offers locked (from config:4)"_s;
    QTest::newRow("alias host") << u"connects to github.com"_s;
    QTest::newRow("alias example") << u"git clone git@gh-work:org/repo.git"_s;
    QTest::newRow("rule's key line") << u"→ locked"_s;
    QTest::newRow("rule's reason") << u"· It has exclusions (!pattern)."_s;
}

// What an address row and a rule row show besides their names is text a client reads, once
// the list is scrolled to it.
void TestAccessibilityBus::rowTextsAreReadable() {
    QFETCH(const QString, text);
    QVERIFY(waitFor(u"addressRow-build.corp.lan"_s));
    QVERIFY(m_view->waitIdle());
    QQuickItem *list = waitFor(u"addressList"_s);
    QVERIFY(list);
    QVERIFY2(scrollIntoView(list, text), qPrintable(text));
    // One read of the tree for the rows shown together: nothing else changes between them.
    if (m_rowsTree.isEmpty() || m_rowsTreeAt != list->property("contentY").toReal()) {
        m_rowsTree = readTree();
        m_rowsTreeAt = list->property("contentY").toReal();
    }
    const QList<QJsonObject> &nodes = m_rowsTree;
    QVERIFY(!nodes.isEmpty());
    QList<QJsonObject> texts;
    for (const QJsonObject &node : nodes)
        if (node.value(u"role"_s).toString() == u"label"_s)
            texts << node;
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [&](const QJsonObject &node) {
                             return node.value(u"name"_s).toString() == text && node.value(u"showing"_s).toBool();
                         }),
             qPrintable(compact(texts)));
}

void TestAccessibilityBus::newKeyChoicesAreRadioButtons_data() {
    QTest::addColumn<QString>("typeFirst");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("other");
    QTest::newRow("type tiles") << QString() << u"typeTile-ed25519"_s << u"typeTile-rsa"_s;
    QTest::newRow("size chips") << u"typeTile-rsa"_s << u"sizeChip-4096"_s << u"sizeChip-3072"_s;
}

// The key types and the sizes are radio buttons on the bus, each with its checked state. From
// the keyboard, the chosen one shows the focus mark when it has the focus, and Return on it
// keeps it chosen (a press never unchecks a radio button).
void TestAccessibilityBus::newKeyChoicesAreRadioButtons() {
    QFETCH(const QString, typeFirst);
    QFETCH(const QString, chosen);
    QFETCH(const QString, other);
    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
    m_view->model().setShowNewKey(true);
    QVERIFY(waitFor(u"newKeyPassphrase"_s));
    if (!typeFirst.isEmpty()) {
        QQuickItem *tile = waitFor(typeFirst);
        QVERIFY(tile);
        m_view->click(tile);
    }
    QQuickItem *chosenItem = waitFor(chosen);
    QQuickItem *otherItem = waitFor(other);
    QVERIFY(chosenItem && otherItem);
    auto nameOf = [](QQuickItem *item) {
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(item);
        return access ? access->text(QAccessible::Name) : QString();
    };
    const QString chosenName = nameOf(chosenItem);
    const QString otherName = nameOf(otherItem);
    QVERIFY(!chosenName.isEmpty() && !otherName.isEmpty() && chosenName != otherName);

    // Which of the two reads as checked on the bus; each must be a radio button there.
    auto checkChecked = [&](const QString &checkedName, const char *step) {
        const QList<QJsonObject> nodes = readTree();
        QVERIFY(!nodes.isEmpty());
        for (const QString &name : {chosenName, otherName}) {
            const QList<QJsonObject> found = nodesWith(nodes, u"radio button"_s, name);
            QVERIFY2(found.size() == 1, qPrintable(name + u" after "_s + QLatin1String(step) + u":\n"_s + [&] {
                         QList<QJsonObject> named;
                         for (const QJsonObject &node : nodes)
                             if (node.value(u"name"_s).toString() == name)
                                 named << node;
                         return compact(named);
                     }()));
            QVERIFY2(found.first().value(u"checked"_s).toBool() == (name == checkedName),
                     qPrintable(name + u" after "_s + QLatin1String(step) + u": "_s + compact(found.first())));
        }
    };
    checkChecked(chosenName, "opening");
    if (QTest::currentTestFailed())
        return;

    // The focus mark: the band just outside the chosen item's left edge turns light as the
    // keyboard's focus comes to it. Tab may scroll the sheet, so the place is taken each time.
    auto edgeLightness = [&] {
        const qreal ratio = m_view->window()->devicePixelRatio();
        const QImage image = m_view->grab();
        QList<int> band;
        for (int dx = -3; dx <= 0; ++dx) {
            const QPointF at = chosenItem->mapToScene(QPointF(dx + 0.5, chosenItem->height() / 2)) * ratio;
            band << image.pixelColor(at.toPoint()).lightness();
        }
        return band;
    };
    const QList<int> unfocused = edgeLightness();
    QVERIFY(tabTo(chosenItem));
    QTRY_VERIFY(chosenItem->property("visualFocus").toBool());
    const QList<int> focused = edgeLightness();
    bool marked = false;
    for (qsizetype i = 0; i < focused.size(); ++i)
        marked = marked || focused.at(i) - unfocused.at(i) > 60;
    auto listed = [](const QList<int> &values) {
        QStringList texts;
        for (int value : values)
            texts << QString::number(value);
        return texts.join(u' ');
    };
    QVERIFY2(marked, qPrintable(u"no focus mark on the chosen item: lightness %1 unfocused, %2 focused"_s.arg(
                         listed(unfocused), listed(focused))));

    m_view->key(Qt::Key_Return);
    QTest::qWait(50);
    QVERIFY(chosenItem->property("checked").toBool());
    checkChecked(chosenName, "Return on the chosen one");
    if (QTest::currentTestFailed())
        return;

    // A click on the other one moves the check there.
    m_view->click(otherItem);
    QTRY_VERIFY(otherItem->property("checked").toBool());
    QVERIFY(!chosenItem->property("checked").toBool());
    checkChecked(otherName, "a click on the other");

    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
}

// Whatever a type tile or a size chip offers a screen reader chooses it in the sheet, as a click
// does, and it offers each action once: Toggle on RSA and on 3072 bits, then Create, makes an RSA
// key of 3072 bits.
void TestAccessibilityBus::newKeyChoicesActAsClicks() {
    m_view->model().setShowNewKey(false);
    QVERIFY(waitGone(u"newKeyPassphrase"_s));
    m_view->model().setShowNewKey(true);
    QQuickItem *rsa = waitFor(u"typeTile-rsa"_s);
    QVERIFY(rsa);
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(rsa);
    QVERIFY(access);
    const QString rsaName = access->text(QAccessible::Name);

    const auto checkOffered = [](const QStringList &offered, const QString &name) {
        QVERIFY2(offered.count(u"Toggle"_s) == 1 && offered.count(u"Press"_s) == 1,
                 qPrintable(name + u": "_s + offered.join(u", "_s)));
    };
    const QStringList tileActions = actOnBus(u"radio button"_s, rsaName, u"Toggle"_s);
    checkOffered(tileActions, rsaName);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(waitFor(u"sizeChip-3072"_s));
    QCOMPARE(m_view->text(u"newKeyName"_s), u"id_rsa"_s);
    QVERIFY(rsa->property("checked").toBool());
    QVERIFY(!waitFor(u"typeTile-ed25519"_s)->property("checked").toBool());

    const QStringList chipActions = actOnBus(u"radio button"_s, u"3072 bits"_s, u"Toggle"_s);
    checkOffered(chipActions, u"3072 bits"_s);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *chip = waitFor(u"sizeChip-3072"_s);
    QTRY_VERIFY(chip->property("checked").toBool());
    QVERIFY(!waitFor(u"sizeChip-4096"_s)->property("checked").toBool());

    QVERIFY(!actOnBus(u"push button"_s, u"Create Key"_s, u"Press"_s).isEmpty());
    const QString made = m_home->sshPath(u"id_rsa"_s);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QQuickItem *field = m_view->item(u"newKeyPassphrase"_s);
            return !field || !field->isVisible();
        },
        120000));
    QVERIFY(m_view->waitIdle());
    const ProcessResult listed = runTool(*m_home, u"ssh-keygen"_s, {u"-l"_s, u"-f"_s, made});
    const QByteArray line = listed.stdoutData.trimmed();
    QVERIFY2(line.startsWith("3072 ") && line.endsWith("(RSA)"), line + listed.stderrData);
}

// The edit sheet shows the address's key in a box that can't be changed: it reads as a disabled
// combo box named Key that says the key, and holds no text field of its own.
void TestAccessibilityBus::editSheetKeyBoxReadsDisabled() {
    std::optional<Address> address;
    for (const Address &candidate : m_view->model().addresses())
        if (candidate.pattern.text() == u"github.com"_s)
            address = candidate;
    QVERIFY(address);
    m_view->model().setEditingAddress(address);
    QVERIFY(waitFor(u"editKey"_s));
    const QList<QJsonObject> nodes = readTree();
    QVERIFY(!nodes.isEmpty());
    qsizetype box = -1;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes.at(i).value(u"role"_s).toString() == u"combo box"_s &&
            nodes.at(i).value(u"name"_s).toString() == u"Key"_s)
            box = i;
    QVERIFY2(box >= 0, qPrintable(compact(nodes)));
    const QJsonObject &boxNode = nodes.at(box);
    QVERIFY2(!boxNode.value(u"enabled"_s).toBool() && !boxNode.value(u"sensitive"_s).toBool(),
             qPrintable(compact(boxNode)));
    QCOMPARE(boxNode.value(u"description"_s).toString(), u"work"_s);
    // Nothing inside it without a name.
    const int depth = boxNode.value(u"depth"_s).toInt();
    for (qsizetype i = box + 1; i < nodes.size() && nodes.at(i).value(u"depth"_s).toInt() > depth; ++i)
        QVERIFY2(!nodes.at(i).value(u"name"_s).toString().isEmpty(), qPrintable(compact(nodes.at(i))));

    m_view->key(Qt::Key_Escape);
    QVERIFY(waitGone(u"editKey"_s));
}

// Qt 6.4 crashes tearing the window down under the X server with the bridge on (in its own
// item destructors): the process ends without destroying it.
int main(int argc, char **argv) {
    ViewHarness::prepareProcess();
    QApplication app(argc, argv);
    KeyloftApp::prepareApplication();
    TestAccessibilityBus test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int status = QTest::qExec(&test, argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}
#include "TestAccessibilityBus.moc"
