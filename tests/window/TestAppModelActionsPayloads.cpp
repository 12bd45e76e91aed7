/*
 * Checks the two drag payloads, AddressDragItem and PublicKeyDragItem, through what they write
 * into a QMimeData and what is read back. The address tests cover the exact JSON bytes, the round
 * trip through bytes and through mime data, the inputs that decode refuses, and the fall back from
 * the app's own format to plain text. The key test works on real files in a TestHome and looks at
 * the copy of the .pub file that the payload offers. Qt Test runs a slot ending in _data first and
 * then calls its partner once per row.
 */
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "DragPayloads.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

class TestAppModelActionsPayloads : public QObject {
    Q_OBJECT

private slots:
    void encodesInFixedOrder();
    void roundTrips_data();
    void roundTrips();
    void refusesMalformedJson_data();
    void refusesMalformedJson();
    void mimeDataPrefersOwnFormat_data();
    void mimeDataPrefersOwnFormat();
    void publicKeyOffersCopyOfPubFile();
};

void TestAppModelActionsPayloads::encodesInFixedOrder() {
    const QUuid a = QUuid::fromString(u"0e4b8f5a-1c2d-4e3f-8a9b-0c1d2e3f4a5b"_s);
    AddressDragItem item{{a}, {u"git.lan"_s}, DragSource::chip, std::nullopt};
    // The keys come out as ids, patterns, source, the uuid in upper case without braces, and an
    // unset text leaves no key behind. The comparison is on bytes, so a change of key order or
    // spacing fails here.
    QCOMPARE(item.encode(), "{\"ids\":[\"0E4B8F5A-1C2D-4E3F-8A9B-0C1D2E3F4A5B\"],\"patterns\":[\"git.lan\"],"
                            "\"source\":\"chip\"}");
    // Once set, text becomes the last key, with its quotes and newline escaped.
    item.text = u"a \"quoted\"\nline"_s;
    QVERIFY(item.encode().endsWith("\"source\":\"chip\",\"text\":\"a \\\"quoted\\\"\\nline\"}"));
    QCOMPARE(AddressDragItem::mimeType(), u"app.keyloft.Keyloft.address"_s);
}

void TestAppModelActionsPayloads::roundTrips_data() {
    QTest::addColumn<AddressDragItem>("item");
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    QTest::newRow("two rows, no text")
        << AddressDragItem{{a, b}, {u"a.lan"_s, u"*.b.lan"_s}, DragSource::row, {}};
    QTest::newRow("chip") << AddressDragItem{{a}, {u"a.lan"_s}, DragSource::chip, {}};
    // An item built by fromText has to survive the round trip like the ones built from rows and
    // chips.
    QTest::newRow("outside text") << AddressDragItem::fromText(u"x.lan\ny.lan"_s);
    QTest::newRow("empty text kept") << AddressDragItem{{}, {}, DragSource::row, u""_s};
}

void TestAppModelActionsPayloads::roundTrips() {
    QFETCH(AddressDragItem, item);
    QCOMPARE(AddressDragItem::decode(item.encode()), std::optional(item));
    // The caller owns what toMimeData returns, hence the unique_ptr.
    const std::unique_ptr<QMimeData> data(item.toMimeData());
    QCOMPARE(AddressDragItem::fromMimeData(*data), std::optional(item));
    // The plain text for other programs is the patterns, one per line: the first row gives
    // "a.lan", a newline and "*.b.lan".
    QCOMPARE(data->text(), item.patterns.join(u'\n'));
}

void TestAppModelActionsPayloads::refusesMalformedJson_data() {
    QTest::addColumn<QByteArray>("json");
    // The first three rows each drop one required key from an otherwise valid object, so an empty
    // list is accepted but an absent one is not.
    QTest::newRow("no ids") << QByteArray("{\"patterns\":[],\"source\":\"row\"}");
    QTest::newRow("no patterns") << QByteArray("{\"ids\":[],\"source\":\"row\"}");
    QTest::newRow("no source") << QByteArray("{\"ids\":[],\"patterns\":[]}");
    QTest::newRow("other source") << QByteArray("{\"ids\":[],\"patterns\":[],\"source\":\"card\"}");
    QTest::newRow("malformed uuid") << QByteArray(
        "{\"ids\":[\"not-a-uuid\"],\"patterns\":[],\"source\":\"row\"}");
    // QUuid::fromString itself accepts braces, so the decoder has to be stricter than Qt's parser:
    // just the form that encode writes passes.
    QTest::newRow("braced uuid") << QByteArray(
        "{\"ids\":[\"{0E4B8F5A-1C2D-4E3F-8A9B-0C1D2E3F4A5B}\"],\"patterns\":[],\"source\":\"row\"}");
    // An optional key of the wrong type refuses the whole item; it is not treated as absent.
    QTest::newRow("number text") << QByteArray("{\"ids\":[],\"patterns\":[],\"source\":\"row\",\"text\":3}");
    QTest::newRow("not an object") << QByteArray("[1]");
    QTest::newRow("not json") << QByteArray("git.lan");
}

void TestAppModelActionsPayloads::refusesMalformedJson() {
    QFETCH(QByteArray, json);
    QCOMPARE(AddressDragItem::decode(json), std::nullopt);
}

void TestAppModelActionsPayloads::mimeDataPrefersOwnFormat_data() {
    QTest::addColumn<QByteArray>("own");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<AddressDragItem>>("expected");
    const QUuid a = QUuid::fromString(u"0e4b8f5a-1c2d-4e3f-8a9b-0c1d2e3f4a5b"_s);
    const AddressDragItem chip{{a}, {u"a.lan"_s}, DragSource::chip, {}};
    // Both formats name a.lan, but the expected item carries the uuid, which plain text could not
    // supply.
    QTest::newRow("own format wins over text") << chip.encode() << u"a.lan"_s << std::optional(chip);
    QTest::newRow("broken own format falls back to text")
        << QByteArray("{\"ids\":[\"x\"],\"patterns\":[],\"source\":\"row\"}") << u"a.lan"_s
        << std::optional(AddressDragItem::fromText(u"a.lan"_s));
    QTest::newRow("text alone is an outside item")
        << QByteArray() << u"one.lan\ntwo.lan"_s
        << std::optional(AddressDragItem::fromText(u"one.lan\ntwo.lan"_s));
    // Neither format is usable here, so the result is nullopt and not an empty item.
    QTest::newRow("broken own format, no text")
        << QByteArray("{}") << QString() << std::optional<AddressDragItem>();
}

void TestAppModelActionsPayloads::mimeDataPrefersOwnFormat() {
    QFETCH(QByteArray, own);
    QFETCH(QString, text);
    QFETCH(std::optional<AddressDragItem>, expected);

    QMimeData data;
    QVariantMap dropData;
    // A null value in a row means the format is not offered at all, which differs from offering it
    // with broken content such as "{}".
    if (!own.isNull()) {
        data.setData(AddressDragItem::mimeType(), own);
        dropData.insert(AddressDragItem::mimeType(), QString::fromUtf8(own));
    }
    if (!text.isNull()) {
        data.setText(text);
        dropData.insert(u"text/plain"_s, text);
    }
    // The same offer goes through both entry points, the QMimeData and the map of strings, and
    // they have to agree on the result.
    QCOMPARE(AddressDragItem::fromMimeData(data), expected);
    QCOMPARE(AddressDragItem::fromDropData(dropData), expected);
}

void TestAppModelActionsPayloads::publicKeyOffersCopyOfPubFile() {
    TestHome home;
    QVERIFY(home.isValid());
    // The line ends in a newline: the text payload is compared with the trimmed line, the copied
    // file with the full bytes.
    const QByteArray line =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ3yR8u3m2dm6QGx8wqJ6Xb4lZs0Xq0aX2n7o5cS0s4E me@host\n";
    const QString pub = home.sshPath(u"id_work.pub"_s);
    home.write(pub, line, 0644);

    // Without a path to a .pub file the payload carries text and no URL.
    const std::unique_ptr<QMimeData> lineOnly(
        PublicKeyDragItem{QString::fromUtf8(line.trimmed()), {}}.toMimeData());
    QCOMPARE(lineOnly->text(), QString::fromUtf8(line.trimmed()));
    QVERIFY(!lineOnly->hasUrls());

    const std::unique_ptr<QMimeData> withFile(
        PublicKeyDragItem{QString::fromUtf8(line.trimmed()), pub}.toMimeData());
    QCOMPARE(withFile->text(), QString::fromUtf8(line.trimmed()));
    QCOMPARE(withFile->urls().size(), 1);
    const QString copy = withFile->urls().constFirst().toLocalFile();
    // The copy keeps the file name but lives in another folder, so a receiver sees id_work.pub
    // without being handed the original.
    QVERIFY(copy != pub);
    QCOMPARE(QFileInfo(copy).fileName(), u"id_work.pub"_s);
    QCOMPARE(TestHome::read(copy), line);
    // In Qt's permission flags 0x0070 is the group and 0x0007 is others, so the mask checks that
    // nobody but the owner can enter the folder holding the copy.
    QCOMPARE(QFileInfo(QFileInfo(copy).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    // The folder of all copies names this process, so that a start after a kill removes it.
    QCOMPARE(QFileInfo(QFileInfo(copy).absolutePath()).dir().dirName().section(u'-', 0, 2),
             u"keyloft-drag-"_s + QString::number(QCoreApplication::applicationPid()));
    // A receiver changing its copy leaves the key's own file alone.
    home.write(copy, "changed", 0600);
    QCOMPARE(TestHome::read(pub), line);

    // A ".pub" that is no small text file (here a folder) offers the line alone.
    const std::unique_ptr<QMimeData> unreadable(
        PublicKeyDragItem{u"ssh-ed25519 AAAA"_s, home.sshDir()}.toMimeData());
    QVERIFY(!unreadable->hasUrls());
}

QTEST_MAIN(TestAppModelActionsPayloads)
#include "TestAppModelActionsPayloads.moc"
