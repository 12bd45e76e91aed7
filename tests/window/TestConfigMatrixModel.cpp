/*
 * Checks the JSON that an AppModel builds from real SSH files against exact expected values.
 * initTestCase writes keys, rules and a user config into a test home, puts one key in an agent,
 * and loads a single model that the later slots share. Qt Test runs the slots in the order they
 * are declared, and textsAndSelection empties the model's agent fingerprints, so keys has to come
 * before it. The slots read through payload, which parses the model's current JSON anew on each
 * call, and pick entries out with objectWithID.
 */
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "AppModel.h"
#include "IncludeInstaller.h"
#include "KeyPalette.h"
#include "KeyToolsTestSupport.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// Returns the first entry with this id. When there is none, the empty object has no fields, so
// comparing one with a real value fails in the caller.
QJsonObject objectWithID(const QJsonArray &array, const QString &id) {
    for (const QJsonValue &value : array) {
        if (value.toObject().value(u"id").toString() == id)
            return value.toObject();
    }
    return {};
}

// Fixed ids let hosts look its entries up by literal text. The payload writes them in upper case
// and without braces, so 6ba7b810 here is 6BA7B810 there.
const QUuid webID = QUuid::fromString(u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"_s);
const QUuid goneID = QUuid::fromString(u"{6ba7b811-9dad-11d1-80b4-00c04fd430c8}"_s);
const QUuid pubID = QUuid::fromString(u"{6ba7b812-9dad-11d1-80b4-00c04fd430c8}"_s);
const QUuid looseID = QUuid::fromString(u"{6ba7b813-9dad-11d1-80b4-00c04fd430c8}"_s);

} // namespace

// The Config Matrix document built by the real model over a test home: keys made by ssh-keygen,
// one in a private agent, rules and config read by the store, conflicts from ssh -G.
class TestConfigMatrixModel : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Members are destroyed in reverse order of declaration, so the home outlives the agent and
    // the model made from it.
    std::unique_ptr<Agent> m_agent;
    std::unique_ptr<AppModel> m_model;
    QString m_agentKey, m_work, m_pem;

    // Starts the model and runs the event loop until it has both loaded and gone idle, so later
    // reads do not race a refresh. Returns false if that takes more than 60 seconds.
    bool loadModel() {
        AppModelTiming timing;
        timing.refreshDebounce = std::chrono::milliseconds(10);
        // copyFromTheMatrix waits for the copied mark to lapse, which takes 50 ms with this
        // setting.
        timing.copiedLifetime = std::chrono::milliseconds(50);
        m_model = std::make_unique<AppModel>(m_home->environment(), timing);
        QSignalSpy finished(m_model.get(), &AppModel::reloadFinished);
        m_model->start();
        return QTest::qWaitFor([&] { return m_model->hasLoaded() && m_model->isIdle(); }, 60000);
    }

    QJsonObject payload() const {
        return QJsonDocument::fromJson(m_model->visualizerPayloadJson().toUtf8()).object();
    }

private Q_SLOTS:
    void initTestCase() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        m_agent = std::make_unique<Agent>(*m_home);
        QVERIFY(m_agent->isRunning());
        const SSHEnvironment env = m_home->environment();

        m_agentKey = makeKey(*m_home, m_home->sshPath(u"agent_key"_s), u"ed25519"_s, {}, u"agent@test"_s);
        m_work =
            makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, u"secret words"_s, u"work@test"_s);
        m_pem = makeKey(*m_home, m_home->sshPath(u"legacy_pem"_s), u"rsa"_s, {}, {},
                        {u"-m"_s, u"PEM"_s, u"-b"_s, u"2048"_s});
        QVERIFY(!m_agentKey.isEmpty() && !m_work.isEmpty() && !m_pem.isEmpty());
        // ssh-keygen writes a public file beside the private key. Removing it leaves the model
        // only the PEM file, for which keys expects no fingerprint.
        QVERIFY(QFile::remove(m_pem + u".pub"_s));
        // The key has to be in the agent before loadModel runs, because that load is where inAgent
        // comes from in keys.
        QCOMPARE(runTool(*m_home, u"ssh-add"_s, {m_agentKey}).status, 0);

        // One rule for each case: an existing key, a path with no file, the path of a public key
        // file, and no key at all.
        ManagedConfig rules;
        rules.addresses = {
            Address(webID, *HostPattern::create(u"web.example.com"_s), m_agentKey),
            Address(goneID, *HostPattern::create(u"old.lan"_s), m_home->sshPath(u"gone_key"_s)),
            Address(pubID, *HostPattern::create(u"pub.lan"_s), m_work + u".pub"_s),
            Address(looseID, *HostPattern::create(u"*.loose"_s))};
        m_home->write(env.managedConfigURL, ManagedFileCodec::encode(rules, env).toUtf8());
        const QString config = IncludeInstaller::marker() + u"\n"_s + IncludeInstaller::includeLine(env) +
                               u"\n\n"
                               "Host git\n"
                               "    IdentityFile ~/.ssh/missing_one\n"
                               "\n"
                               "Host two\n"
                               "    IdentityFile ~/.ssh/work\n"
                               "    IdentityFile ~/.ssh/agent_key\n"
                               "\n"
                               "Host *.example.com\n"
                               "    IdentityFile ~/.ssh/work\n"_s;
        m_home->write(env.userConfigURL, config.toUtf8());
        QVERIFY(loadModel());
    }

    void cleanupTestCase() {
        m_model.reset();
        m_agent.reset();
    }

    void keys() {
        const QJsonArray keys = payload().value(u"keys").toArray();
        const QJsonObject agentKey = objectWithID(keys, m_agentKey);
        QCOMPARE(agentKey.value(u"name"), u"agent_key"_s);
        QCOMPARE(agentKey.value(u"algo"), u"ED25519"_s);
        QCOMPARE(agentKey.value(u"fingerprint").toString(), fingerprintOf(*m_home, m_agentKey));
        QCOMPARE(agentKey.value(u"inAgent"), true);
        QCOMPARE(agentKey.value(u"passphrase"), false);
        QCOMPARE(agentKey.value(u"comment"), u"agent@test"_s);
        QCOMPARE(agentKey.value(u"missing"), false);
        // The palette index is the 64-bit hash of the fingerprint text modulo 8, so it lies
        // between 0 and 7 and a key gets the same colour on each load.
        QCOMPARE(agentKey.value(u"color"),
                 KeyPalette::hex(int(KeyPalette::fnv1a64(fingerprintOf(*m_home, m_agentKey).toUtf8()) % 8)));

        const QJsonObject work = objectWithID(keys, m_work);
        QCOMPARE(work.value(u"passphrase"), true);
        QCOMPARE(work.value(u"inAgent"), false);

        // A PEM private key without ".pub": no fingerprint, coloured by its path.
        const QJsonObject pem = objectWithID(keys, m_pem);
        // Without this check a failed lookup would pass the next line, since an empty object has
        // no fingerprint either.
        QVERIFY(!pem.isEmpty());
        QVERIFY(!pem.contains(u"fingerprint"));
        QCOMPARE(pem.value(u"inAgent"), false);
        QCOMPARE(pem.value(u"color"), KeyPalette::hex(int(KeyPalette::fnv1a64(m_pem.toUtf8()) % 8)));

        // Missing: the config's first identity files, then address key ids, once each.
        QStringList missing;
        for (const QJsonValue &key : keys) {
            if (key.toObject().value(u"missing").toBool())
                missing.append(key.toObject().value(u"id").toString());
        }
        // The ids keep the order of the payload, so the sequence is checked along with the
        // content. The private key of work is absent from this list; only the public path that a
        // rule names is in it.
        QCOMPARE(missing, (QStringList{m_home->sshPath(u"missing_one"_s), m_home->sshPath(u"gone_key"_s),
                                       m_work + u".pub"_s}));
        const QJsonObject gone = objectWithID(keys, m_home->sshPath(u"gone_key"_s));
        // Comparing the whole object also fails on an extra field, so a missing key must not carry
        // a fingerprint. Its comment is the path shortened with a tilde.
        QCOMPARE(gone, (QJsonObject{{u"id"_s, m_home->sshPath(u"gone_key"_s)},
                                    {u"name"_s, u"gone_key"_s},
                                    {u"algo"_s, u"MISSING"_s},
                                    {u"color"_s, u"#ff3d6e"_s},
                                    {u"missing"_s, true},
                                    {u"inAgent"_s, false},
                                    {u"passphrase"_s, false},
                                    {u"comment"_s, u"~/.ssh/gone_key"_s}}));
    }

    void hosts() {
        const QJsonArray hosts = payload().value(u"hosts").toArray();
        const QJsonObject web = objectWithID(hosts, u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"_s);
        QCOMPARE(web.value(u"pattern"), u"web.example.com"_s);
        QCOMPARE(web.value(u"keyID"), m_agentKey);
        QCOMPARE(web.value(u"source"), u"app"_s);
        // ssh -G also offers the key of the user's *.example.com block.
        QCOMPARE(web.value(u"warn"), u"Also offers work (from config:11)"_s);

        QCOMPARE(objectWithID(hosts, u"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"_s).value(u"keyID"),
                 m_home->sshPath(u"gone_key"_s));
        // A ".pub" path links to its key and is listed as missing too.
        QCOMPARE(objectWithID(hosts, u"6BA7B812-9DAD-11D1-80B4-00C04FD430C8"_s).value(u"keyID"), m_work);
        const QJsonObject loose = objectWithID(hosts, u"6BA7B813-9DAD-11D1-80B4-00C04FD430C8"_s);
        // A rule without a key leaves both fields out instead of writing null or empty text.
        QVERIFY(!loose.contains(u"keyID") && !loose.contains(u"warn"));

        const QString config = m_home->sshPath(u"config"_s);
        QCOMPARE(objectWithID(hosts, config + u":4|git"_s),
                 (QJsonObject{{u"id"_s, config + u":4|git"_s},
                              {u"pattern"_s, u"git"_s},
                              {u"keyID"_s, m_home->sshPath(u"missing_one"_s)},
                              {u"source"_s, u"config"_s},
                              {u"warn"_s, u"missing_one doesn't exist"_s}}));
        // The first IdentityFile of the block becomes the key of the host and the second is named
        // in the warning. No source line follows the name here, unlike for web, whose extra key
        // comes from another block.
        const QJsonObject two = objectWithID(hosts, config + u":7|two"_s);
        QCOMPARE(two.value(u"keyID"), m_work);
        QCOMPARE(two.value(u"warn"), u"Also offers agent_key"_s);
        const QJsonObject wildcard = objectWithID(hosts, config + u":11|*.example.com"_s);
        QCOMPARE(wildcard.value(u"keyID"), m_work);
        QVERIFY(!wildcard.contains(u"warn"));
    }

    void textsAndSelection() {
        QJsonObject json = payload();
        QCOMPARE(json.value(u"configText"), m_model->userConfigText());
        QCOMPARE(json.value(u"managedText"), m_model->managedPreviewText());
        QVERIFY(json.value(u"managedText").toString().contains(u"web.example.com"));
        QVERIFY(!json.contains(u"selectedKeyID"));

        QSignalSpy changed(m_model.get(), &AppModel::visualizerPayloadChanged);
        m_model->setSelectedKeyID(m_work);
        // Changes only what the model believes: the agent process still holds agent_key, yet
        // inAgent must turn false below.
        m_model->setAgentFingerprints({});
        // Notified once, on the next turn of the event loop.
        QCOMPARE(changed.size(), 0);
        QTRY_COMPARE(changed.size(), 1);
        json = payload();
        QCOMPARE(json.value(u"selectedKeyID"), m_work);
        QCOMPARE(objectWithID(json.value(u"keys").toArray(), m_agentKey).value(u"inAgent"), false);
        QCOMPARE(m_model->visualizerPayload(), m_model->visualizerPayload());
        m_model->setSelectedKeyID(std::nullopt);
        QTRY_COMPARE(changed.size(), 2);
    }

    void copyFromTheMatrix() {
        QGuiApplication::clipboard()->clear();
        // Neither call may touch the clipboard. The first path has no file, and the second is an
        // id listed as missing, although the host that names it links to work.
        m_model->copyKeyFromMatrix(m_home->sshPath(u"gone_key"_s));
        m_model->copyKeyFromMatrix(m_work + u".pub"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        m_model->copyKeyFromMatrix(m_agentKey);
        QFile pub(m_agentKey + u".pub"_s);
        QVERIFY(pub.open(QIODevice::ReadOnly));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(pub.readAll()).trimmed());
        QCOMPARE(m_model->copiedKeyID(), std::optional<QString>(m_agentKey));
        // The copy sets copiedKeyID at once, and it clears by itself when the copied lifetime from
        // loadModel has passed. This line waits for that.
        QTRY_COMPARE(m_model->copiedKeyID(), std::optional<QString>());
    }
};

QTEST_MAIN(TestConfigMatrixModel)
#include "TestConfigMatrixModel.moc"
