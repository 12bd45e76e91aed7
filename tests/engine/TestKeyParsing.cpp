#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "KeyParsing.h"
#include "KeyToolsTestSupport.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using KeyToolsTestSupport::runConcurrently;
using KeyToolsTestSupport::runProgram;
using KeyToolsTestSupport::ToolRun;

namespace {

// Real public keys (public halves only).
const QString ed25519Line =
    u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOLXWjQf47EOPZRl4MBNMfhrcaDiY6/vbuTMxTrOOEJ8"_s;
const QString ecdsaBase64 =
    u"AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBOr419ITHXBnVoFSrdbpKSufpLPSchgPo"
    u"sYeDZPA8Pm2fXYXNd0Vi8OEHOAoKSro9qKQ978g4nnflcDWWeKZ0GA="_s;
const QString ecdsaLine = u"ecdsa-sha2-nistp256 "_s + ecdsaBase64;

QByteArray wireUInt32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

QByteArray wireString(const QByteArray &bytes) {
    return wireUInt32(quint32(bytes.size())) + bytes;
}

QByteArray blobOf(const QString &line) {
    return QByteArray::fromBase64(line.section(u' ', 1, 1).toLatin1());
}

// An OpenSSH private-key container up to the first public key, armoured as ssh-keygen does
// (70 base64 characters a line).
QString openSSHContainer(const QByteArray &cipher, const QByteArray &kdf, quint32 count,
                         const QByteArray &publicBlob, const QString &newline = u"\n"_s) {
    QByteArray bytes = QByteArray("openssh-key-v1\0", 15) + wireString(cipher) + wireString(kdf) +
                       wireString(kdf == "none" ? QByteArray() : QByteArray(24, 'k')) + wireUInt32(count) +
                       wireString(publicBlob) + wireString(QByteArray(64, 'p'));
    const QString body = QString::fromLatin1(bytes.toBase64());
    QString text = u"-----BEGIN OPENSSH PRIVATE KEY-----"_s + newline;
    for (qsizetype i = 0; i < body.size(); i += 70)
        text += body.mid(i, 70) + newline;
    return text + u"-----END OPENSSH PRIVATE KEY-----"_s + newline;
}

const QString passphrase = u"fixture passphrase"_s;

} // namespace

Q_DECLARE_METATYPE(SSHKey::Algorithm)
Q_DECLARE_METATYPE(std::optional<KeyParsing::OpenSSHPrivateInfo>)

class TestKeyParsing : public QObject {
    Q_OBJECT

    // One private key file written by ssh-keygen, with its ".pub" beside it.
    struct Fixture {
        QString name;
        QString path;
        bool isProtected = false;
        QString header;
        QString label; // SSHKey::Algorithm::displayName
    };

    std::unique_ptr<TestHome> m_home;
    QList<Fixture> m_fixtures;

    QString keygen() const { return m_home->tool(u"ssh-keygen"_s); }
    QString fixturePath(const QString &name) const { return m_home->root() + u"/keys/"_s + name; }

private Q_SLOTS:
    void initTestCase() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        QDir().mkpath(m_home->root() + u"/keys"_s);

        struct Base {
            QString name, type, bits, label, pemHeader;
        };
        const QList<Base> bases{
            {u"ed25519"_s, u"ed25519"_s, {}, u"ED25519"_s, {}},
            {u"rsa1024"_s, u"rsa"_s, u"1024"_s, u"RSA 1024"_s, u"-----BEGIN RSA PRIVATE KEY-----"_s},
            {u"rsa2048"_s, u"rsa"_s, u"2048"_s, u"RSA 2048"_s, u"-----BEGIN RSA PRIVATE KEY-----"_s},
            {u"rsa3072"_s, u"rsa"_s, u"3072"_s, u"RSA 3072"_s, u"-----BEGIN RSA PRIVATE KEY-----"_s},
            {u"rsa4096"_s, u"rsa"_s, u"4096"_s, u"RSA 4096"_s, u"-----BEGIN RSA PRIVATE KEY-----"_s},
            {u"ecdsa256"_s, u"ecdsa"_s, u"256"_s, u"ECDSA 256"_s, u"-----BEGIN EC PRIVATE KEY-----"_s},
            {u"ecdsa384"_s, u"ecdsa"_s, u"384"_s, u"ECDSA 384"_s, u"-----BEGIN EC PRIVATE KEY-----"_s},
            {u"ecdsa521"_s, u"ecdsa"_s, u"521"_s, u"ECDSA 521"_s, u"-----BEGIN EC PRIVATE KEY-----"_s},
            {u"dsa"_s, u"dsa"_s, u"1024"_s, u"DSA"_s, u"-----BEGIN DSA PRIVATE KEY-----"_s},
        };

        // Generating the RSA keys takes seconds: all at once.
        QList<QStringList> generations;
        for (const Base &base : bases) {
            QStringList arguments{u"-q"_s, u"-t"_s, base.type};
            if (!base.bits.isEmpty())
                arguments << u"-b"_s << base.bits;
            arguments << u"-N"_s << QString() << u"-C"_s << u"fixture "_s + base.name << u"-f"_s
                      << fixturePath(base.name);
            generations.append(arguments);
        }
        for (const ToolRun &generated : runConcurrently(keygen(), generations))
            QVERIFY2(generated.exitCode == 0, qPrintable(generated.error));

        // Each key again in the PEM and PKCS #8 forms, with and without a passphrase.
        // Ed25519 has no PEM form: ssh-keygen keeps its own format for it.
        const QString openSSHHeader = u"-----BEGIN OPENSSH PRIVATE KEY-----"_s;
        for (const Base &base : bases) {
            for (const QString &format : {u"OpenSSH"_s, u"PEM"_s, u"PKCS8"_s}) {
                for (const bool isProtected : {false, true}) {
                    const QString name = base.name + u'-' + format + (isProtected ? u"-protected"_s : u""_s);
                    const QString path = fixturePath(name);
                    QVERIFY(QFile::copy(fixturePath(base.name), path));
                    QVERIFY(QFile::copy(fixturePath(base.name) + u".pub"_s, path + u".pub"_s));
                    QStringList arguments{u"-q"_s,   u"-p"_s, u"-P"_s,
                                          QString(), u"-N"_s, isProtected ? passphrase : QString()};
                    if (format != u"OpenSSH")
                        arguments << u"-m"_s << format;
                    arguments << u"-f"_s << path;
                    const ToolRun converted = runProgram(keygen(), arguments);
                    QVERIFY2(converted.exitCode == 0, qPrintable(converted.error));

                    QString header = openSSHHeader;
                    if (base.type != u"ed25519" && format == u"PEM")
                        header = base.pemHeader;
                    else if (base.type != u"ed25519" && format == u"PKCS8")
                        header = isProtected ? u"-----BEGIN ENCRYPTED PRIVATE KEY-----"_s
                                             : u"-----BEGIN PRIVATE KEY-----"_s;
                    m_fixtures.append({name, path, isProtected, header, base.label});
                }
            }
        }
    }

    void cleanupTestCase() { m_home.reset(); }

    // Everything read from a real key file agrees with what ssh-keygen says about it.
    void agreesWithSshKeygen_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("label");
        for (const Fixture &fixture : std::as_const(m_fixtures))
            QTest::newRow(qPrintable(fixture.name))
                << fixture.path << fixture.isProtected << fixture.header << fixture.label;
    }
    void agreesWithSshKeygen() {
        QFETCH(QString, path);
        QFETCH(bool, isProtected);
        QFETCH(QString, header);
        QFETCH(QString, label);
        const QString text = QString::fromUtf8(TestHome::read(path));

        QCOMPARE(KeyParsing::privateKeyHeader(text), std::optional<QString>(header));
        QCOMPARE(text.section(u'\n', 0, 0), header);

        // "bits SHA256:... comment (ALGORITHM)"
        const ToolRun listed = runProgram(keygen(), {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, path});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.error));
        const QStringList fields = listed.output.split(u' ', Qt::SkipEmptyParts);
        QVERIFY(fields.size() >= 3);
        const QString sshFingerprint = fields[1];
        const qint64 sshBits = fields[0].toLongLong();
        const QString sshAlgorithm = fields.last().mid(1).chopped(1);

        const ToolRun derived =
            runProgram(keygen(), {u"-y"_s, u"-P"_s, isProtected ? passphrase : QString(), u"-f"_s, path});
        QVERIFY2(derived.exitCode == 0, qPrintable(derived.error));
        const auto sshPublic = KeyParsing::parsePublicKey(derived.output);
        QVERIFY(sshPublic);
        const bool opensWithoutPassphrase =
            runProgram(keygen(), {u"-y"_s, u"-P"_s, QString(), u"-f"_s, path}).exitCode == 0;
        QCOMPARE(opensWithoutPassphrase, !isProtected);

        // The ".pub" file.
        const auto publicKey =
            KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(path + u".pub"_s)));
        QVERIFY(publicKey);
        QCOMPARE(publicKey->type, sshPublic->type);
        QCOMPARE(publicKey->blob, sshPublic->blob);
        QVERIFY(publicKey->comment.startsWith(u"fixture "_s));
        QCOMPARE(KeyParsing::fingerprint(publicKey->blob), sshFingerprint);
        QCOMPARE(KeyParsing::keyType(publicKey->blob), std::optional<QString>(publicKey->type));

        const SSHKey::Algorithm algorithm = KeyParsing::algorithm(publicKey->blob);
        QCOMPARE(algorithm.displayName(), label);
        QCOMPARE(algorithm.displayName().section(u' ', 0, 0), sshAlgorithm);
        if (algorithm.kind() == SSHKey::Algorithm::Kind::rsa ||
            algorithm.kind() == SSHKey::Algorithm::Kind::ecdsa)
            QCOMPARE(algorithm.bits(), sshBits);

        // The private file itself.
        const auto info = KeyParsing::parseOpenSSHPrivateKey(text);
        bool parsedAsEncrypted = false;
        if (header.contains(u"OPENSSH"_s)) {
            QVERIFY(info);
            QCOMPARE(info->publicBlob, sshPublic->blob);
            QCOMPARE(KeyParsing::fingerprint(info->publicBlob), sshFingerprint);
            QCOMPARE(info->kdf, isProtected ? u"bcrypt"_s : u"none"_s);
            const auto rebuilt = KeyParsing::parsePublicKey(*KeyParsing::publicLine(info->publicBlob, {}));
            QVERIFY(rebuilt);
            QCOMPARE(rebuilt->type, sshPublic->type);
            QCOMPARE(rebuilt->blob, sshPublic->blob);
            QVERIFY(!KeyParsing::isLegacyPEMEncrypted(text));
            parsedAsEncrypted = info->isEncrypted();
        } else {
            QVERIFY(!info);
            parsedAsEncrypted = KeyParsing::isLegacyPEMEncrypted(text);
        }
        QCOMPARE(parsedAsEncrypted, !opensWithoutPassphrase);
    }

    // Security keys can't be made here; their public halves are built from the wire format
    // around real points and checked against ssh-keygen.
    void securityKeyLines_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::newRow("ed25519-sk") << u"sk-ssh-ed25519@openssh.com"_s << u"ED25519-SK"_s;
        QTest::newRow("ecdsa-sk") << u"sk-ecdsa-sha2-nistp256@openssh.com"_s << u"ECDSA-SK"_s;
    }
    void securityKeyLines() {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QByteArray blob = wireString(type.toLatin1());
        if (type.contains(u"ed25519"_s)) {
            WireReader reader(blobOf(ed25519Line));
            QVERIFY(reader.readString());
            blob += wireString(*reader.readString());
        } else {
            WireReader reader(blobOf(ecdsaLine));
            QVERIFY(reader.readString());
            const auto curve = reader.readString();
            const auto point = reader.readString();
            QVERIFY(curve && point);
            blob += wireString(*curve) + wireString(*point);
        }
        blob += wireString("ssh:");

        const auto line = KeyParsing::publicLine(blob, u"token key"_s);
        QVERIFY(line);
        const QString path = fixturePath(label + u".pub"_s);
        m_home->write(path, line->toUtf8() + '\n', 0644);
        const ToolRun listed = runProgram(keygen(), {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, path});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.error));
        const QStringList fields = listed.output.split(u' ', Qt::SkipEmptyParts);

        const auto parsed = KeyParsing::parsePublicKey(*line);
        QVERIFY(parsed);
        QCOMPARE(parsed->type, type);
        QCOMPARE(parsed->blob, blob);
        QCOMPARE(parsed->comment, u"token key"_s);
        QCOMPARE(KeyParsing::fingerprint(blob), fields[1]);
        QCOMPARE(KeyParsing::algorithm(blob), SSHKey::Algorithm::securityKey(type));
        QCOMPARE(KeyParsing::algorithm(blob).displayName(), label);
        QCOMPARE(u'(' + label + u')', fields.last());
    }

    void parsePublicKey_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("line");
        const QString ed = u"ssh-ed25519"_s;
        const QString ec = u"ecdsa-sha2-nistp256"_s;
        const QString none;
        QTest::newRow("two fields") << ed25519Line << true << ed << QString() << ed25519Line;
        QTest::newRow("comment") << ed25519Line + u" me@host"_s << true << ed << u"me@host"_s
                                 << ed25519Line + u" me@host"_s;
        QTest::newRow("comment keeps inner blanks")
            << ed25519Line + u" my  work\tkey"_s << true << ed << u"my  work\tkey"_s
            << ed25519Line + u" my  work\tkey"_s;
        QTest::newRow("blanks around the comment")
            << ed25519Line + u" \t note \t"_s << true << ed << u"note"_s << ed25519Line + u" \t note"_s;
        QTest::newRow("tab and space runs separate fields")
            << u"ssh-ed25519\t \t"_s + ed25519Line.mid(12) + u"  \tc"_s << true << ed << u"c"_s
            << u"ssh-ed25519\t \t"_s + ed25519Line.mid(12) + u"  \tc"_s;
        QTest::newRow("leading blanks are trimmed")
            << u"   \t"_s + ed25519Line << true << ed << QString() << ed25519Line;
        QTest::newRow("comments and blank lines first")
            << u"# my key\n\n   \n  # another\n"_s + ed25519Line + u" c\n"_s << true << ed << u"c"_s
            << ed25519Line + u" c"_s;
        QTest::newRow("text after the key line is ignored")
            << ed25519Line + u"\nnot a key at all\n"_s << true << ed << QString() << ed25519Line;
        QTest::newRow("carriage returns")
            << u"#x\r\n"_s + ed25519Line + u" c\r\n"_s << true << ed << u"c"_s << ed25519Line + u" c"_s;
        QTest::newRow("unicode line separator")
            << u"#x\u2028"_s + ed25519Line << true << ed << QString() << ed25519Line;
        QTest::newRow("padding kept") << ecdsaLine + u" e"_s << true << ec << u"e"_s << ecdsaLine + u" e"_s;
        QTest::newRow("bytes after the type string are not examined")
            << u"ssh-foo "_s + QString::fromLatin1((wireString("ssh-foo") + "\xff\x01").toBase64()) << true
            << u"ssh-foo"_s << QString()
            << u"ssh-foo "_s + QString::fromLatin1((wireString("ssh-foo") + "\xff\x01").toBase64());

        QTest::newRow("host name first") << u"example.com\n"_s + ed25519Line << false << none << none << none;
        QTest::newRow("only one field") << u"ssh-ed25519"_s << false << none << none << none;
        QTest::newRow("empty") << QString() << false << none << none << none;
        QTest::newRow("only comments") << u"# a\n#b\n"_s << false << none << none << none;
        QTest::newRow("type and blob disagree")
            << u"ssh-rsa "_s + ed25519Line.mid(12) << false << none << none << none;
        QTest::newRow("type differs in case")
            << u"SSH-ED25519 "_s + ed25519Line.mid(12) << false << none << none << none;
        QTest::newRow("authorized-keys options")
            << u"from=\"10.0.0.1\" "_s + ed25519Line << false << none << none << none;
        QTest::newRow("restrict option") << u"restrict "_s + ed25519Line << false << none << none << none;
        QTest::newRow("missing padding") << ecdsaLine.chopped(1) << false << none << none << none;
        QTest::newRow("extra padding") << ecdsaLine + u"="_s << false << none << none << none;
        QTest::newRow("padding inside")
            << u"ssh-ed25519 AAAAC3Nz=C1lZDI1NTE5"_s << false << none << none << none;
        QTest::newRow("foreign character in base64")
            << u"ssh-ed25519 "_s + ed25519Line.mid(12, 20) + u"*"_s + ed25519Line.mid(33) << false << none
            << none << none;
        QTest::newRow("url-safe base64")
            << u"ssh-ed25519 "_s + ed25519Line.mid(12).replace(u'/', u'_') << false << none << none << none;
        QTest::newRow("unused bits set") << ecdsaLine.chopped(2) + u"B="_s << false << none << none << none;
        QTest::newRow("truncated type string")
            << u"ssh-ed25519 "_s + QString::fromLatin1((wireUInt32(40) + "ssh-ed25519").toBase64()) << false
            << none << none << none;
        QTest::newRow("non-breaking space is not a separator")
            << u"ssh-ed25519\u00A0"_s + ed25519Line.mid(12) << false << none << none << none;
    }
    void parsePublicKey() {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, type);
        QFETCH(QString, comment);
        QFETCH(QString, line);
        const auto key = KeyParsing::parsePublicKey(text);
        QCOMPARE(key.has_value(), parses);
        if (!key)
            return;
        QCOMPARE(key->type, type);
        QCOMPARE(key->comment, comment);
        QCOMPARE(key->line, line);
        QCOMPARE(key->blob,
                 QByteArray::fromBase64(line.split(QRegularExpression(u"[ \t]+"_s))[1].toLatin1()));
    }

    void parseOpenSSHPrivateKey_data() {
        using Info = KeyParsing::OpenSSHPrivateInfo;
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Info>>("expected");
        const QByteArray blob = blobOf(ed25519Line);
        const Info plain{u"none"_s, u"none"_s, blob};
        const Info encrypted{u"aes256-ctr"_s, u"bcrypt"_s, blob};
        const QString key = openSSHContainer("none", "none", 1, blob);

        QTest::newRow("unprotected") << key << std::optional(plain);
        QTest::newRow("protected") << openSSHContainer("aes256-ctr", "bcrypt", 1, blob)
                                   << std::optional(encrypted);
        QTest::newRow("carriage returns")
            << openSSHContainer("none", "none", 1, blob, u"\r\n"_s) << std::optional(plain);
        QTest::newRow("stray characters in the body")
            << QString(key).replace(u"b3BlbnNzaC1rZXktdjE"_s, u"b3Bl bnN*zaC1r\tZXk\u00E9tdjE"_s)
            << std::optional(plain);
        QTest::newRow("indented armour and text around it")
            << u"Saved by hand\n  "_s + QString(key).replace(u"\n-----END"_s, u"\n\t-----END"_s) +
                   u"trailer\n"_s
            << std::optional(plain);
        QTest::newRow("two keys: the first public key")
            << openSSHContainer("none", "none", 2, blob) << std::optional(plain);
        QTest::newRow("no keys") << openSSHContainer("none", "none", 0, blob) << std::optional<Info>();
        QTest::newRow("end line missing") << key.section(u"-----END"_s, 0, 0) << std::optional<Info>();
        QTest::newRow("end line before begin line")
            << u"-----END OPENSSH PRIVATE KEY-----\n"_s + key << std::optional<Info>();
        QTest::newRow("other armour")
            << QString(key).replace(u"OPENSSH PRIVATE"_s, u"RSA PRIVATE"_s) << std::optional<Info>();
        QTest::newRow("wrong magic") << QString(key).replace(u"b3BlbnNzaC1rZXktdjE"_s,
                                                             u"b3BlbnNzaC1rZXktdjI"_s)
                                     << std::optional<Info>();
        const QByteArray magicOnly = QByteArray("openssh-key-v1\0", 15);
        QTest::newRow("magic alone") << u"-----BEGIN OPENSSH PRIVATE KEY-----\n"_s +
                                            QString::fromLatin1(magicOnly.toBase64()) +
                                            u"\n-----END OPENSSH PRIVATE KEY-----\n"_s
                                     << std::optional<Info>();
        const QByteArray truncated = magicOnly + wireString("none") + wireString("none") + wireString({}) +
                                     wireUInt32(1) + wireUInt32(51) + "ssh";
        QTest::newRow("public key cut short")
            << u"-----BEGIN OPENSSH PRIVATE KEY-----\n"_s + QString::fromLatin1(truncated.toBase64()) +
                   u"\n-----END OPENSSH PRIVATE KEY-----\n"_s
            << std::optional<Info>();
        QTest::newRow("padding in the middle")
            << QString(key).replace(u"\n-----END"_s, u"\n==AA\n-----END"_s) << std::optional<Info>();
        QTest::newRow("empty") << QString() << std::optional<Info>();
    }
    void parseOpenSSHPrivateKey() {
        QFETCH(QString, text);
        QFETCH(std::optional<KeyParsing::OpenSSHPrivateInfo>, expected);
        const auto info = KeyParsing::parseOpenSSHPrivateKey(text);
        QCOMPARE(info.has_value(), expected.has_value());
        if (info)
            QVERIFY(*info == *expected);
    }

    void isEncrypted_data() {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("none") << u"none"_s << false;
        QTest::newRow("aes256-ctr") << u"aes256-ctr"_s << true;
        QTest::newRow("chacha20-poly1305") << u"chacha20-poly1305@openssh.com"_s << true;
        QTest::newRow("None in capitals") << u"None"_s << true;
    }
    void isEncrypted() {
        QFETCH(QString, cipher);
        QFETCH(bool, encrypted);
        const KeyParsing::OpenSSHPrivateInfo info{cipher, u"bcrypt"_s, {}};
        QCOMPARE(info.isEncrypted(), encrypted);
    }

    void privateKeyHeader_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("header"); // empty: none
        for (const QString &header : KeyParsing::privateKeyHeaders())
            QTest::newRow(qPrintable(header)) << header + u"\nMIIE\n"_s << header;
        QTest::newRow("blanks after the line")
            << u"-----BEGIN PRIVATE KEY-----   \nMIIE"_s << u"-----BEGIN PRIVATE KEY-----"_s;
        QTest::newRow("empty lines first")
            << u"\n\r\n\n-----BEGIN EC PRIVATE KEY-----\r\n"_s << u"-----BEGIN EC PRIVATE KEY-----"_s;
        QTest::newRow("first line holds only blanks")
            << u"   \n-----BEGIN EC PRIVATE KEY-----\n"_s << QString();
        QTest::newRow("text before the armour") << u"my key\n-----BEGIN EC PRIVATE KEY-----\n"_s << QString();
        QTest::newRow("public armour") << u"-----BEGIN PUBLIC KEY-----\n"_s << QString();
        QTest::newRow("lower case") << u"-----begin rsa private key-----\n"_s << QString();
        QTest::newRow("a public-key line") << ed25519Line << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void privateKeyHeader() {
        QFETCH(QString, text);
        QFETCH(QString, header);
        QCOMPARE(KeyParsing::privateKeyHeader(text).value_or(QString()), header);
    }

    void privateKeyHeadersInOrder() {
        QCOMPARE(KeyParsing::privateKeyHeaders(), (QStringList{
                                                      u"-----BEGIN OPENSSH PRIVATE KEY-----"_s,
                                                      u"-----BEGIN RSA PRIVATE KEY-----"_s,
                                                      u"-----BEGIN EC PRIVATE KEY-----"_s,
                                                      u"-----BEGIN DSA PRIVATE KEY-----"_s,
                                                      u"-----BEGIN PRIVATE KEY-----"_s,
                                                      u"-----BEGIN ENCRYPTED PRIVATE KEY-----"_s,
                                                  }));
    }

    void isLegacyPEMEncrypted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("traditional PEM with a passphrase")
            << u"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAA==\n"_s
            << true;
        QTest::newRow("encrypted PKCS #8") << u"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n"_s << true;
        QTest::newRow("plain PKCS #8") << u"-----BEGIN PRIVATE KEY-----\nMIIE\n"_s << false;
        QTest::newRow("plain traditional PEM") << u"-----BEGIN EC PRIVATE KEY-----\nMHcC\n"_s << false;
        QTest::newRow("mark in other case")
            << u"-----BEGIN RSA PRIVATE KEY-----\nproc-type: 4,encrypted\n"_s << false;
    }
    void isLegacyPEMEncrypted() {
        QFETCH(QString, text);
        QFETCH(bool, encrypted);
        QCOMPARE(KeyParsing::isLegacyPEMEncrypted(text), encrypted);
    }

    void algorithm_data() {
        using Algorithm = SSHKey::Algorithm;
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<Algorithm>("algorithm");
        const QByteArray rsa = wireString("ssh-rsa") + wireString("\x01\x00\x01");
        QTest::newRow("ed25519") << blobOf(ed25519Line) << Algorithm::ed25519();
        QTest::newRow("ecdsa 256") << blobOf(ecdsaLine) << Algorithm::ecdsa(256);
        QTest::newRow("ecdsa from the type name")
            << wireString("ecdsa-sha2-nistp384") << Algorithm::ecdsa(384);
        QTest::newRow("ecdsa with a sign") << wireString("ecdsa-sha2-nistp+521") << Algorithm::ecdsa(521);
        QTest::newRow("ecdsa without size") << wireString("ecdsa-sha2-nistp") << Algorithm::ecdsa(0);
        QTest::newRow("ecdsa size not a number") << wireString("ecdsa-sha2-nistp25x") << Algorithm::ecdsa(0);
        QTest::newRow("ecdsa size with a blank") << wireString("ecdsa-sha2-nistp 256") << Algorithm::ecdsa(0);
        QTest::newRow("ecdsa size overflowing")
            << wireString("ecdsa-sha2-nistp99999999999999999999") << Algorithm::ecdsa(0);
        QTest::newRow("rsa 2048 with its leading zero")
            << rsa + wireString(QByteArray(1, '\0') + QByteArray(1, '\x80') + QByteArray(255, '\x11'))
            << Algorithm::rsa(2048);
        QTest::newRow("rsa 2047") << rsa + wireString(QByteArray(1, '\x7f') + QByteArray(255, '\x11'))
                                  << Algorithm::rsa(2047);
        QTest::newRow("rsa of one bit") << rsa + wireString(QByteArray("\0\0\x01", 3)) << Algorithm::rsa(1);
        QTest::newRow("rsa modulus of zeros") << rsa + wireString(QByteArray(3, '\0')) << Algorithm::rsa(0);
        QTest::newRow("rsa empty modulus") << rsa + wireString({}) << Algorithm::rsa(0);
        QTest::newRow("rsa truncated modulus")
            << rsa + wireUInt32(257) + QByteArray(10, '\x80') << Algorithm::rsa(0);
        QTest::newRow("rsa without exponent") << wireString("ssh-rsa") << Algorithm::rsa(0);
        QTest::newRow("dsa") << wireString("ssh-dss") << Algorithm::dsa();
        QTest::newRow("security key") << wireString("sk-foo") << Algorithm::securityKey(u"sk-foo"_s);
        QTest::newRow("rsa certificate is not rsa") << wireString("ssh-rsa-cert-v01@openssh.com")
                                                    << Algorithm::unknown(u"ssh-rsa-cert-v01@openssh.com"_s);
        QTest::newRow("other type") << wireString("x") << Algorithm::unknown(u"x"_s);
        QTest::newRow("invalid UTF-8 in the type")
            << wireString("ssh-\xff") << Algorithm::unknown(u"ssh-\uFFFD"_s);
        QTest::newRow("empty type") << wireString({}) << Algorithm::unknown({});
        QTest::newRow("empty blob") << QByteArray() << Algorithm::unknown({});
        QTest::newRow("type cut short") << wireUInt32(7) + "ssh" << Algorithm::unknown({});
    }
    void algorithm() {
        QFETCH(QByteArray, blob);
        QFETCH(SSHKey::Algorithm, algorithm);
        QCOMPARE(KeyParsing::algorithm(blob), algorithm);
    }

    void publicLine() {
        const QByteArray ecdsa = blobOf(ecdsaLine);
        QCOMPARE(KeyParsing::publicLine(ecdsa, {}), std::optional<QString>(ecdsaLine));
        QCOMPARE(KeyParsing::publicLine(ecdsa, u"a b"_s), std::optional<QString>(ecdsaLine + u" a b"_s));
        QCOMPARE(KeyParsing::publicLine(QByteArray(), u"c"_s), std::nullopt);
        QCOMPARE(KeyParsing::keyType(ecdsa), std::optional<QString>(u"ecdsa-sha2-nistp256"_s));
        QCOMPARE(KeyParsing::keyType(wireUInt32(3) + "ab"), std::nullopt);
    }

    // A certificate line stands for the key it certifies: ssh-keygen -l prints that key's size
    // and fingerprint for it. Real certificates of each key type, signed by ssh-keygen -s.
    void certificates_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("ed25519") << u"ed25519"_s;
        QTest::newRow("rsa") << u"rsa2048"_s;
        QTest::newRow("ecdsa") << u"ecdsa384"_s;
        QTest::newRow("dsa") << u"dsa"_s;
    }
    void certificates() {
        QFETCH(QString, name);
        const QString ca = fixturePath(u"ed25519"_s);
        const QString key = m_home->root() + u"/certs/"_s + name;
        QDir().mkpath(m_home->root() + u"/certs"_s);
        QFile::remove(key + u".pub"_s);
        QVERIFY(QFile::copy(fixturePath(name) + u".pub"_s, key + u".pub"_s));
        const ToolRun signing = runProgram(keygen(), {u"-q"_s, u"-s"_s, ca, u"-I"_s, u"cert "_s + name,
                                                      u"-n"_s, u"deploy"_s, key + u".pub"_s});
        QVERIFY2(signing.exitCode == 0, qPrintable(signing.error));
        const QString certificatePath = key + u"-cert.pub"_s;

        // "bits SHA256:... comment (TYPE-CERT)"
        const ToolRun listed =
            runProgram(keygen(), {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, certificatePath});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.error));
        const QStringList fields = listed.output.split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(fields.last().endsWith(u"-CERT)"_s), qPrintable(listed.output));

        const auto certificate =
            KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(certificatePath)));
        QVERIFY(certificate);
        QVERIFY(KeyParsing::isCertificateType(certificate->type));
        QCOMPARE(KeyParsing::fingerprint(certificate->blob), fields[1]);
        const auto plain = KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(key + u".pub"_s)));
        QVERIFY(plain && !KeyParsing::isCertificateType(plain->type));
        QCOMPARE(KeyParsing::certifiedKey(certificate->blob), std::optional(plain->blob));
        QCOMPARE(KeyParsing::certifiedKey(plain->blob), std::nullopt);
        const SSHKey::Algorithm algorithm = KeyParsing::algorithm(certificate->blob);
        QCOMPARE(algorithm, KeyParsing::algorithm(plain->blob));
        if (algorithm.kind() == SSHKey::Algorithm::Kind::rsa ||
            algorithm.kind() == SSHKey::Algorithm::Kind::ecdsa)
            QCOMPARE(algorithm.bits(), fields[0].toLongLong());
        // A certificate cut short certifies nothing readable.
        QCOMPARE(KeyParsing::certifiedKey(certificate->blob.first(80)), std::nullopt);
    }

    void fingerprint() {
        // The SHA-256 of no bytes.
        QCOMPARE(KeyParsing::fingerprint({}), u"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"_s);
        QVERIFY(!KeyParsing::fingerprint(blobOf(ed25519Line)).endsWith(u'='));
    }

    void wireReader() {
        WireReader numbers(QByteArray("\xff\xfe\x01\x80\x00\x00\x00", 7));
        QCOMPARE(numbers.readUInt32(), std::optional<quint32>(0xfffe0180u));
        QCOMPARE(numbers.readUInt32(), std::nullopt);
        QCOMPARE(numbers.offset(), 4);

        WireReader empty(wireString({}));
        QCOMPARE(empty.readString(), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(empty.offset(), 4);

        WireReader huge(wireUInt32(0xffffffffu) + "abc");
        QCOMPARE(huge.readString(), std::nullopt);
        QCOMPARE(huge.offset(), 0);

        WireReader short_(wireUInt32(5) + "abcd");
        QCOMPARE(short_.readString(), std::nullopt);

        WireReader twice(wireString("a") + wireString("bc"));
        QCOMPARE(twice.readString(), std::optional<QByteArray>("a"));
        QCOMPARE(twice.readString(), std::optional<QByteArray>("bc"));
        QCOMPARE(twice.readString(), std::nullopt);
    }

    void wireReaderLengthLimit_data() {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("read");
        QTest::newRow("1048576 is read") << 1048576u << true;
        QTest::newRow("1048577 is refused") << 1048577u << false;
    }
    void wireReaderLengthLimit() {
        QFETCH(quint32, length);
        QFETCH(bool, read);
        WireReader reader(wireUInt32(length) + QByteArray(qsizetype(length), 'x'));
        const auto string = reader.readString();
        QCOMPARE(string.has_value(), read);
        if (string)
            QCOMPARE(string->size(), qsizetype(length));
    }
};

QTEST_GUILESS_MAIN(TestKeyParsing)
#include "TestKeyParsing.moc"
