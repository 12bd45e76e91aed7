/*
 * Checks how SSH keys get their colours and how keys, addresses and config hosts turn into the
 * JSON text a visualizer reads. The helpers build keys, addresses and host uses from plain
 * strings, so no file or agent is touched. The colour tests come first, since the build test
 * computes some expected colours through the same palette functions. The JSON is then tested in
 * two ways: as exact bytes from hand-filled payloads, and as parsed objects from a payload built
 * out of realistic inputs.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "KeyPalette.h"
#include "VisualizerPayload.h"

using namespace Qt::StringLiterals;

// Lets Qt Test hold a payload in a data column and hand it back through QFETCH, both of which go
// through the meta-type system.
Q_DECLARE_METATYPE(VisualizerPayload)

namespace {

// Also passed as the home directory to build() and abbreviatingHome(), so paths made from it are
// expected to shorten to "~".
const QString home = u"/home/ann"_s;

// Makes a key with both halves: "work" gets the private path /home/ann/.ssh/work and the public
// path with ".pub" added. The identity path equals the private path and later serves as the key's
// id in the JSON. Tests change single fields afterwards to get the odd cases.
SSHKey pairKey(const QString &name, std::optional<QString> fingerprint,
               SSHKey::Encryption encryption = SSHKey::Encryption::none) {
    const QString path = home + u"/.ssh/"_s + name;
    SSHKey key;
    key.identityPath = path;
    key.privateKeyURL = path;
    key.publicKeyURL = path + u".pub"_s;
    key.name = name;
    key.algorithm = SSHKey::Algorithm::ed25519();
    key.comment = name + u"@box"_s;
    key.fingerprint = std::move(fingerprint);
    key.encryption = encryption;
    return key;
}

// The pattern must be one that HostPattern::create accepts, because its result is dereferenced at
// once. Without a key id the address stands for a host with no key linked.
Address address(const char *uuid, const QString &pattern, std::optional<QString> keyID = std::nullopt) {
    return Address(QUuid::fromString(QLatin1StringView(uuid)), *HostPattern::create(pattern),
                   std::move(keyID));
}

// The rule id is file and line, for example "/home/ann/.ssh/config:3". The order of identityFiles
// matters to the build test, which expects the link to go to the first one.
ConfigHostUse configUse(const QString &pattern, int line, QStringList identityFiles) {
    ConfigHostUse use;
    use.pattern = pattern;
    use.ruleID = home + u"/.ssh/config:"_s + QString::number(line);
    use.fileURL = home + u"/.ssh/config"_s;
    use.lineNumber = line;
    use.identityFiles = std::move(identityFiles);
    return use;
}

// Bad JSON only logs a warning and gives an empty object, as does JSON whose top level is not an
// object. A caller therefore notices a failure through its own checks on the result.
QJsonObject parse(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString() << json;
    return document.object();
}

// Payloads and their exact JSON text .
struct JsonRow {
    const char *name;
    VisualizerPayload payload;
    QByteArray json;
};

QList<JsonRow> jsonRows() {
    QList<JsonRow> rows;
    // The two lists and the two texts are written even when empty; only the selected key is left
    // out.
    rows.append({"empty", VisualizerPayload{},
                 QByteArray("{\"keys\":[],\"hosts\":[],\"configText\":\"\",\"managedText\":\"\"}")});

    VisualizerPayload full;
    // Filled by position, so the values must follow the order in which the key's members are
    // declared. The three booleans are missing, inAgent and passphrase. The second key has no
    // fingerprint, and its JSON below has no such field.
    full.keys = {{u"/k/a"_s, u"a"_s, u"ED25519"_s, u"#00e5ff"_s, u"SHA256:x"_s, false, true, true, u"c"_s},
                 {u"/k/b"_s, u"b"_s, u"MISSING"_s, u"#ff3d6e"_s, std::nullopt, true, false, false, u"~/b"_s}};
    // The second host has neither a key nor a warning, so both fields must vanish from its JSON
    // while pattern and source stay.
    full.hosts = {{u"A1"_s, u"web"_s, u"/k/a"_s, u"app"_s, u"Also offers b"_s},
                  {u"A2"_s, u"db"_s, std::nullopt, u"config"_s, std::nullopt}};
    full.configText = u"Host *"_s;
    full.managedText = u"Host web"_s;
    full.selectedKeyID = u"/k/a"_s;
    rows.append(
        {"every field", full,
         QByteArray(
             "{\"keys\":[{\"id\":\"/k/a\",\"name\":\"a\",\"algo\":\"ED25519\",\"color\":\"#00e5ff\","
             "\"fingerprint\":\"SHA256:x\",\"missing\":false,\"inAgent\":true,\"passphrase\":true,"
             "\"comment\":\"c\"},{\"id\":\"/k/b\",\"name\":\"b\",\"algo\":\"MISSING\",\"color\":\"#ff3d6e\","
             "\"missing\":true,\"inAgent\":false,\"passphrase\":false,\"comment\":\"~/b\"}],"
             "\"hosts\":[{\"id\":\"A1\",\"pattern\":\"web\",\"keyID\":\"/k/a\",\"source\":\"app\","
             "\"warn\":\"Also offers b\"},{\"id\":\"A2\",\"pattern\":\"db\",\"source\":\"config\"}],"
             "\"configText\":\"Host *\",\"managedText\":\"Host web\",\"selectedKeyID\":\"/k/a\"}")});

    VisualizerPayload escaped;
    escaped.configText = u"a\"b\\c\nd\te\u0001f\u2028g\u2029h \u00e9 </script>"_s;
    rows.append(
        {"escapes", escaped,
         QByteArray(
             "{\"keys\":[],\"hosts\":[],\"configText\":\"a\\\"b\\\\c\\nd\\te\\u0001f\\u2028g\\u2029h ") +
             QByteArray("\xc3\xa9") + QByteArray(" </script>\",\"managedText\":\"\"}")});
    return rows;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data fills the
// table for its namesake, which then runs once per row.
class TestConfigMatrixPayload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The index is the hash modulo 8, so just its lowest three bits count: 0x25 is 37 and gives 5,
    // 0x8c is 140 and gives 4, 0xe8 is 232 and gives 0.
    void fnvVectors_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint64>("hash");
        QTest::addColumn<int>("index");
        QTest::newRow("empty text") << QByteArray() << quint64(0xcbf29ce484222325ULL) << 5;
        QTest::newRow("a") << QByteArray("a") << quint64(0xaf63dc4c8601ec8cULL) << 4;
        QTest::newRow("foobar") << QByteArray("foobar") << quint64(0x85944171f73967e8ULL) << 0;
    }
    void fnvVectors() {
        QFETCH(QByteArray, text);
        QFETCH(quint64, hash);
        QFETCH(int, index);
        QCOMPARE(KeyPalette::fnv1a64(text), hash);
        // The same bytes go in as the fingerprint, so the colour index must follow from the hash
        // just checked.
        SSHKey key = pairKey(u"k"_s, QString::fromUtf8(text));
        QCOMPARE(KeyPalette::colorIndex(key), index);
    }

    void colourComesFromFingerprintElseIdentityPath() {
        // The two sources have different indexes, "foobar" 0 and "a" 4, so the result shows which
        // one was hashed.
        SSHKey withFingerprint = pairKey(u"k"_s, u"foobar"_s);
        withFingerprint.identityPath = u"a"_s;
        QCOMPARE(KeyPalette::colorIndex(withFingerprint), 0);
        SSHKey without = pairKey(u"k"_s, std::nullopt);
        without.identityPath = u"a"_s;
        QCOMPARE(KeyPalette::colorIndex(without), 4);
        QCOMPARE(KeyPalette::colorHex(without), u"#38f5c8"_s);
        // Non-ASCII text hashes its UTF-8 bytes.
        SSHKey accented = pairKey(u"k"_s, u"é"_s);
        QCOMPARE(KeyPalette::colorIndex(accented), int(KeyPalette::fnv1a64("\xc3\xa9") % 8));
    }

    void paletteEntries() {
        // Order matters as much as the values, because a key's index picks its colour by position:
        // index 4 is "#38f5c8", as the test above expects. Moving an entry would recolour existing
        // keys. The missing-key colour is not among the eight, so no hash can pick it.
        const QStringList expected = {u"#00e5ff"_s, u"#ffb000"_s, u"#9d7bff"_s, u"#ff2bd6"_s,
                                      u"#38f5c8"_s, u"#39ff88"_s, u"#5ad1ff"_s, u"#ff7a45"_s};
        QCOMPARE(KeyPalette().colors(), expected);
        QCOMPARE(KeyPalette::missingHex(), u"#ff3d6e"_s);
    }

    // Every optional left out when empty, every field under its own name, and text escaped so
    // that it survives both JSON and the script it is spliced into.
    void json_data() {
        QTest::addColumn<VisualizerPayload>("payload");
        QTest::addColumn<QByteArray>("json");
        for (const JsonRow &row : jsonRows())
            QTest::newRow(row.name) << row.payload << row.json;
    }
    void json() {
        QFETCH(VisualizerPayload, payload);
        QFETCH(QByteArray, json);
        QCOMPARE(payload.toJson(), json);
        // Guards the table itself: a typing error in the expected text would otherwise only show
        // as a mismatch, or not at all if the output had the same error.
        QVERIFY(!parse(json).isEmpty());
        // By now json equals the output, so this shows that unset optionals are dropped and not
        // written as null. It searches the raw text, so no row may use that word in its data.
        QVERIFY(!json.contains("null"));
    }

    void escapedTextReadsBack() {
        VisualizerPayload payload;
        // The literal suffix passes on the length, so the leading NUL does not end the text. The
        // character written with eight digits takes two UTF-16 units, which must come back as a
        // pair.
        const QString text = u"\u0000\u001f\u007f quote\" back\\ \U0001F511 \u2028"_s;
        payload.managedText = text;
        QCOMPARE(parse(payload.toJson()).value(u"managedText").toString(), text);
    }

    // Feeds build() one set of inputs that covers its cases together, then checks the parsed
    // result by position. Whole-object comparisons also fail on an unexpected extra field, but not
    // on field order, which json() covers.
    void build() {
        SSHKey work = pairKey(u"work"_s, u"SHA256:work"_s, SSHKey::Encryption::passphrase);
        SSHKey pem = pairKey(u"legacy.pem"_s, std::nullopt);
        // Turns the pair into a lone private key of unknown type: no public file, no fingerprint
        // and a default algorithm.
        pem.publicKeyURL.reset();
        pem.kind = SSHKey::Kind::privateOnly;
        pem.algorithm = SSHKey::Algorithm();
        SSHKey personal = pairKey(u"personal"_s, u"SHA256:personal"_s);

        VisualizerPayload::Inputs in;
        in.keys = {work, pem, personal};
        // One fingerprint matches "work" and the other matches no key, so it must not add an
        // entry. "personal" has a fingerprint that is not in this set.
        in.agentFingerprints = {u"SHA256:work"_s, u"SHA256:other"_s};
        const QString gone = home + u"/.ssh/gone"_s;
        const QString workPub = home + u"/.ssh/work.pub"_s;
        in.addresses = {
            address("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", u"web.example.com"_s, work.identityPath),
            address("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}", u"*.lan"_s),
            address("{6ba7b812-9dad-11d1-80b4-00c04fd430c8}", u"old"_s, gone),
            address("{6ba7b813-9dad-11d1-80b4-00c04fd430c8}", u"pub"_s, workPub)};
        // Four cases in turn: a single file that is missing, an existing key followed by a missing
        // one, a ".pub" path followed by a second key, and a single existing key that needs no
        // warning.
        in.configHosts = {configUse(u"git"_s, 3, {gone}),
                          configUse(u"two"_s, 7, {work.identityPath, u"/x/stray"_s}),
                          configUse(u"pair"_s, 9, {personal.identityPath + u".pub"_s, pem.identityPath}),
                          configUse(u"one"_s, 12, {personal.identityPath})};
        in.missingKeyPaths = {gone, u"/x/stray"_s};
        // "gone" is in both lists on purpose, to show that it is not listed twice.
        in.missingAddressKeyIDs = {gone, workPub};
        // Looked up by address id, so the addresses must be filled in first. The text is expected
        // unchanged as that host's warning.
        in.alsoOffers.insert(in.addresses.at(0).id, u"Also offers personal (from config:12)"_s);
        in.configText = u"Host git\n"_s;
        in.managedText = u"Host web.example.com"_s;
        in.homeDir = home;

        const VisualizerPayload payload = VisualizerPayload::build(in);
        const QJsonObject json = parse(payload.toJson());
        const QJsonArray keys = json.value(u"keys").toArray();
        // Three real keys in input order, then "gone" and "/x/stray", then "work.pub": 3 + 2 + 1.
        QCOMPARE(keys.size(), 6);

        QCOMPARE(keys.at(0).toObject(), (QJsonObject{{u"id"_s, work.identityPath},
                                                     {u"name"_s, u"work"_s},
                                                     {u"algo"_s, u"ED25519"_s},
                                                     {u"color"_s, KeyPalette::colorHex(work)},
                                                     {u"fingerprint"_s, u"SHA256:work"_s},
                                                     {u"missing"_s, false},
                                                     {u"inAgent"_s, true},
                                                     {u"passphrase"_s, true},
                                                     {u"comment"_s, u"work@box"_s}}));
        // No fingerprint: no field, not in the agent, coloured by its path.
        const QJsonObject pemJson = keys.at(1).toObject();
        QVERIFY(!pemJson.contains(u"fingerprint"));
        QCOMPARE(pemJson.value(u"inAgent"), false);
        QCOMPARE(pemJson.value(u"algo"), u"Unknown"_s);
        QCOMPARE(pemJson.value(u"color"),
                 KeyPalette::hex(int(KeyPalette::fnv1a64(pem.identityPath.toUtf8()) % 8)));
        QCOMPARE(keys.at(2).toObject().value(u"inAgent"), false);

        // Missing keys: the model's paths, then address key ids not yet listed; once each.
        QCOMPARE(keys.at(3).toObject(), (QJsonObject{{u"id"_s, gone},
                                                     {u"name"_s, u"gone"_s},
                                                     {u"algo"_s, u"MISSING"_s},
                                                     {u"color"_s, u"#ff3d6e"_s},
                                                     {u"missing"_s, true},
                                                     {u"inAgent"_s, false},
                                                     {u"passphrase"_s, false},
                                                     {u"comment"_s, u"~/.ssh/gone"_s}}));
        QCOMPARE(keys.at(4).toObject().value(u"id"), u"/x/stray"_s);
        // A path outside the home directory is shown in full.
        QCOMPARE(keys.at(4).toObject().value(u"comment"), u"/x/stray"_s);
        QCOMPARE(keys.at(5).toObject().value(u"id"), workPub);
        QCOMPARE(keys.at(5).toObject().value(u"name"), u"work.pub"_s);

        const QJsonArray hosts = json.value(u"hosts").toArray();
        QCOMPARE(hosts.size(), 8);
        // The id was given in lower case with braces and comes out in upper case without them.
        QCOMPARE(hosts.at(0).toObject(),
                 (QJsonObject{{u"id"_s, u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"_s},
                              {u"pattern"_s, u"web.example.com"_s},
                              {u"keyID"_s, work.identityPath},
                              {u"source"_s, u"app"_s},
                              {u"warn"_s, u"Also offers personal (from config:12)"_s}}));
        QCOMPARE(hosts.at(1).toObject(), (QJsonObject{{u"id"_s, u"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"_s},
                                                      {u"pattern"_s, u"*.lan"_s},
                                                      {u"source"_s, u"app"_s}}));
        QCOMPARE(hosts.at(2).toObject().value(u"keyID"), gone);
        // A ".pub" path as key id: the host links to the key, and the path is a missing key too.
        QCOMPARE(hosts.at(3).toObject().value(u"keyID"), work.identityPath);

        // The id joins rule id and pattern with "|". One Host line can list several patterns, so
        // file and line alone would not tell them apart.
        QCOMPARE(hosts.at(4).toObject(), (QJsonObject{{u"id"_s, home + u"/.ssh/config:3|git"_s},
                                                      {u"pattern"_s, u"git"_s},
                                                      {u"keyID"_s, gone},
                                                      {u"source"_s, u"config"_s},
                                                      {u"warn"_s, u"gone doesn't exist"_s}}));
        QCOMPARE(hosts.at(5).toObject().value(u"warn"), u"Also offers stray"_s);
        // The config names personal.pub, yet the link goes to the private path, because that is
        // the id the key is listed under.
        QCOMPARE(hosts.at(6).toObject().value(u"keyID"), personal.identityPath);
        QCOMPARE(hosts.at(6).toObject().value(u"warn"), u"Also offers legacy.pem"_s);
        QVERIFY(!hosts.at(7).toObject().contains(u"warn"));

        QCOMPARE(json.value(u"configText"), u"Host git\n"_s);
        QCOMPARE(json.value(u"managedText"), u"Host web.example.com"_s);
        QVERIFY(!json.contains(u"selectedKeyID"));

        // Only the selection changes between the two payloads, so the last check proves that
        // comparison takes it into account. The check before it shows that equal inputs give equal
        // payloads.
        in.selectedKeyID = work.identityPath;
        QCOMPARE(parse(VisualizerPayload::build(in).toJson()).value(u"selectedKeyID"), work.identityPath);
        QCOMPARE(VisualizerPayload::build(in), VisualizerPayload::build(in));
        QVERIFY(VisualizerPayload::build(in) != payload);
    }

    void pathHelpers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("abbreviated");
        QTest::newRow("in ssh dir") << u"/home/ann/.ssh/id"_s << u"id"_s << u"~/.ssh/id"_s;
        QTest::newRow("home itself") << u"/home/ann"_s << u"ann"_s << u"~"_s;
        // The home path must match up to a "/" or the end. A plain prefix test would turn this
        // path into "~a/k".
        QTest::newRow("home as prefix of another name") << u"/home/anna/k"_s << u"k"_s << u"/home/anna/k"_s;
        // The slash is ignored when finding the last component but kept in the displayed path.
        QTest::newRow("trailing slash") << u"/srv/keys/"_s << u"keys"_s << u"/srv/keys/"_s;
        QTest::newRow("bare name") << u"id_rsa"_s << u"id_rsa"_s << u"id_rsa"_s;
    }
    void pathHelpers() {
        QFETCH(QString, path);
        QFETCH(QString, last);
        QFETCH(QString, abbreviated);
        QCOMPARE(VisualizerPayload::lastPathComponent(path), last);
        QCOMPARE(VisualizerPayload::abbreviatingHome(path, home), abbreviated);
    }
};

// Runs on a core application without a GUI, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestConfigMatrixPayload)
#include "TestConfigMatrixPayload.moc"
