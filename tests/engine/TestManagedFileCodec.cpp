/*
 * Checks how host-to-key addresses are turned into managed ssh_config text and read back, both
 * strictly and leniently. Most tests build a ManagedConfig from addresses with random ids, encode
 * it, and compare the text with one assembled by hand or by a slower, simpler method. Others feed
 * damaged or foreign text to decode(), which must throw with an exact line and problem, or to
 * salvage(), which must return what it can. The last test hands the encoded file to ssh and
 * compares its choice with the ranking. Tests with a matching _data function run once for each row
 * it adds.
 */
#include <QRandomGenerator>
#include <QTest>

#include "ManagedFileCodec.h"
#include "Text.h"
#include "Resolver.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// Dereferences the result of create() without a check, so pass only text that is a valid host
// pattern.
HostPattern pattern(const QString &text) {
    return *HostPattern::create(text);
}

// Makes an address that has a key. The id is random on each call, so expected text has to read it
// from the object returned here; a second call with the same arguments gives an address that
// compares and encodes differently.
Address keyed(const QString &text, const QString &key, std::optional<QString> hostName = {},
              std::optional<QString> user = {}, std::optional<int> port = {}) {
    return Address(QUuid::createUuid(), pattern(text), key, hostName, user, port);
}

// Makes an address without a key. encode() writes such an address as a single "# @unassigned"
// comment line instead of a Host block, so ssh never acts on it.
Address keyless(const QString &text, std::optional<QString> hostName = {}, std::optional<QString> user = {},
                std::optional<int> port = {}) {
    return Address(QUuid::createUuid(), pattern(text), std::nullopt, hostName, user, port);
}

// Ends in one line break, so expected text that continues with another "\n" gets the blank line
// that separates the header from the first section.
QString header() {
    return ManagedFileCodec::headerLines().join(u'\n') + u'\n';
}

// UseKeychain is expected only when the codec says it writes it, which lets the same tests pass on
// systems whose ssh does not know the option.
QStringList defaultsLines() {
    QStringList lines{u"# @defaults"_s, u"Host *"_s, u"  AddKeysToAgent yes"_s};
    if (ManagedFileCodec::writesUseKeychain())
        lines << u"  UseKeychain yes"_s;
    return lines;
}

} // namespace

// The one m_home serves all tests. Only sshAppliesTheRankingsWinner writes a file into it;
// elsewhere the key paths are plain text and no key has to exist.
class TestManagedFileCodec : public QObject {
    Q_OBJECT

    TestHome m_home;
    SSHEnvironment env() const { return m_home.environment(); }
    // Gives an absolute path inside the test home. encode() shortens it, so key("id_db") is
    // expected in the file as ~/.ssh/id_db, and decode() must return the absolute form again.
    QString key(const QString &name) const { return m_home.sshPath(name); }

private Q_SLOTS:
    // The other tests take the header from the codec itself, so its wording is pinned only by this
    // literal.
    void headerNamesTheApplication() {
        QCOMPARE(ManagedFileCodec::headerLines().first(),
                 u"# Managed by Keyloft (app.keyloft.Keyloft) \u00B7 format 1"_s);
    }

    // Follows one config through both directions. The input order is lan, jump, db, but the file
    // holds the keyed blocks with the more specific first, then the keyless lines, then the
    // defaults.
    void workedExample() {
        const Address db = keyed(u"db.lan"_s, key(u"id_db"_s), std::nullopt, u"admin"_s, 2222);
        const Address lan = keyed(u"*.lan"_s, key(u"id_lan"_s));
        const Address jump = keyless(u"jump"_s, u"gateway.lan"_s, u"ops"_s);
        const ManagedConfig config{{lan, jump, db}, true};

        QStringList expected = ManagedFileCodec::headerLines();
        // "*.lan" also matches db.lan, and ssh collects IdentityFile entries from all matching
        // blocks. Without "!db.lan" on the second Host line, a connection to db.lan would be
        // offered id_lan as well as id_db. "jump" has no key, so its host name and user travel in
        // the comment.
        expected << QString() << u"# @address id="_s + Text::uuidText(db.id) << u"Host db.lan"_s
                 << u"  User admin"_s << u"  Port 2222"_s << u"  IdentityFile ~/.ssh/id_db"_s
                 << u"  IdentitiesOnly yes"_s << QString() << u"# @address id="_s + Text::uuidText(lan.id)
                 << u"Host *.lan !db.lan"_s << u"  IdentityFile ~/.ssh/id_lan"_s << u"  IdentitiesOnly yes"_s
                 << QString()
                 << u"# @unassigned id="_s + Text::uuidText(jump.id) +
                        u" pattern=jump hostname=gateway.lan user=ops"_s
                 << QString() << defaultsLines();
        const QString text = ManagedFileCodec::encode(config, env());
        QCOMPARE(text, expected.join(u'\n') + u'\n');

        // Decoding returns the addresses in file order, db, lan, jump, and not in the order of the
        // config that was encoded. Code that compares a round trip must allow for this when it has
        // more than one address.
        const ManagedConfig decoded = ManagedFileCodec::decode(text, env());
        QCOMPARE(decoded, (ManagedConfig{{db, lan, jump}, true}));
    }

    // Covers files in which whole sections are absent, where a stray or absent blank line is
    // easiest to introduce.
    void encodeShapes_data() {
        QTest::addColumn<ManagedConfig>("config");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing: the header alone") << ManagedConfig{{}, false} << header();
        QTest::newRow("defaults only")
            << ManagedConfig{{}, true} << header() + u'\n' + defaultsLines().join(u'\n') + u'\n';
        const Address b = keyless(u"b.lan"_s);
        const Address a = keyless(u"a.lan"_s, std::nullopt, std::nullopt, 2200);
        // b.lan is given first but a.lan must come first in the text. Keyless lines follow one
        // another with no blank line between them, unlike Host blocks.
        QTest::newRow("keyless sorted by pattern, no trailing blank")
            << ManagedConfig{{b, a}, false}
            << header() + u"\n# @unassigned id="_s + Text::uuidText(a.id) + u" pattern=a.lan port=2200\n"_s +
                   u"# @unassigned id="_s + Text::uuidText(b.id) + u" pattern=b.lan\n"_s;
    }
    void encodeShapes() {
        QFETCH(ManagedConfig, config);
        QFETCH(QString, expected);
        QCOMPARE(ManagedFileCodec::encode(config, env()), expected);
    }

    // The preview is the file without its comment lines and the blank lines they leave at the
    // ends or doubled, though it never makes those comments.
    void previewIsTheFileLessItsComments_data() {
        QTest::addColumn<ManagedConfig>("config");
        QTest::addColumn<QString>("expected");
        const Address db = keyed(u"db.lan"_s, key(u"id_db"_s), std::nullopt, u"admin"_s, 2222);
        const Address lan = keyed(u"*.lan"_s, key(u"id_lan"_s));
        const Address jump = keyless(u"jump"_s, u"gateway.lan"_s, u"ops"_s);
        // Drops the "# @defaults" marker, since a preview has no comment lines. There is no line
        // break at the end either, because a preview stops after its last line of text.
        const QString defaults = defaultsLines().mid(1).join(u'\n');
        QTest::newRow("nothing") << ManagedConfig{{}, false} << QString();
        QTest::newRow("defaults only") << ManagedConfig{{}, true} << defaults;
        QTest::newRow("keyless only") << ManagedConfig{{jump, keyless(u"a.lan"_s)}, false} << QString();
        QTest::newRow("keyless then defaults") << ManagedConfig{{jump}, true} << defaults;
        QTest::newRow("worked example")
            << ManagedConfig{{lan, jump, db}, true}
            << u"Host db.lan\n  User admin\n  Port 2222\n"
               u"  IdentityFile ~/.ssh/id_db\n  IdentitiesOnly yes\n\n"
               u"Host *.lan !db.lan\n  IdentityFile ~/.ssh/id_lan\n  IdentitiesOnly yes\n\n"_s +
                   defaults;
        // A line break in a keyless address's value leaves the rest of its comment in the file.
        QTest::newRow("keyless value with a line break")
            << ManagedConfig{{keyless(u"b.lan"_s, u"x\nHost b"_s), lan,
                              keyless(u"a.lan"_s, std::nullopt, u"u\n\n#c\nd"_s)},
                             false}
            << u"Host *.lan\n  IdentityFile ~/.ssh/id_lan\n  IdentitiesOnly yes\n\nd\nHost b"_s;
        // Removing "# x" from the middle of the host name leaves two blank lines in a row, which
        // shrink to one before "rest".
        QTest::newRow("keyed value with a line break")
            << ManagedConfig{{keyed(u"c.lan"_s, key(u"id_c"_s), u"h\n# x\n\n\nrest"_s)}, true}
            << u"Host c.lan\n  HostName h\n\nrest\n  IdentityFile ~/.ssh/id_c\n  IdentitiesOnly yes\n\n"_s +
                   defaults;
    }
    void previewIsTheFileLessItsComments() {
        QFETCH(ManagedConfig, config);
        QFETCH(QString, expected);
        QCOMPARE(ManagedFileCodec::preview(config, env()), expected);
        // The same as taking the comment lines out of the whole file.
        QCOMPARE(ManagedFileCodec::preview(config, env()),
                 ManagedFileCodec::withoutCommentLines(ManagedFileCodec::encode(config, env())));
    }

    // "*.lan" and "*.office.lan" overlap, but only the later and broader block names the other. An
    // exclusion in both would leave a host such as pc.office.lan with no key at all. web.corp
    // overlaps neither, so it is not named.
    void exclusionsOnlyNameEarlierBlocks() {
        const ManagedConfig config{{keyed(u"*.lan"_s, key(u"a"_s)), keyed(u"*.office.lan"_s, key(u"b"_s)),
                                    keyed(u"web.corp"_s, key(u"c"_s))},
                                   false};
        // The filter keeps lines containing "Host " with the blank, so a HostName line would not
        // be picked up.
        const QStringList hosts = ManagedFileCodec::encode(config, env()).split(u'\n').filter(u"Host "_s);
        QCOMPARE(hosts,
                 (QStringList{u"Host web.corp"_s, u"Host *.office.lan"_s, u"Host *.lan !*.office.lan"_s}));
    }

    // The indexed overlap pass names the same exclusions, in the same order, as trying every
    // earlier block: prefixes and suffixes shared or not, "?" at either end, repeated names,
    // names a pattern's fixed ends admit but its middle refuses.
    void exclusionsMatchThePairwisePass_data() {
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("star over names") << QStringList{u"a.lan"_s, u"*"_s, u"b.corp"_s, u"c"_s};
        QTest::newRow("suffix and prefix")
            << QStringList{u"*.lan"_s, u"web.lan"_s, u"web*"_s, u"web.corp"_s, u"lan"_s, u"x.lan.corp"_s};
        // "ac" begins with "a" and ends with "c" as "a*b*c" demands, yet has no "b" between them.
        // An index that looked only at the fixed ends would wrongly exclude it.
        QTest::newRow("middle refuses") << QStringList{u"a*b*c"_s, u"abc"_s, u"ac"_s, u"axbyc"_s, u"acb"_s,
                                                       u"a?c"_s, u"abbc"_s};
        QTest::newRow("question marks at the ends")
            << QStringList{u"?.lan"_s, u"a.lan"_s, u"ab.lan"_s, u"web?"_s, u"web1"_s, u"web"_s, u"??"_s, u"ab"_s};
        QTest::newRow("wildcards among themselves")
            << QStringList{u"*.a.lan"_s, u"*.lan"_s, u"b.*"_s, u"*"_s, u"b.a.lan"_s, u"*b*"_s};
        QTest::newRow("no wildcards") << QStringList{u"a"_s, u"b"_s, u"c.d"_s};
        QStringList many;
        // The fixed seed gives the same 300 patterns on each run, so a failure can be repeated.
        QRandomGenerator random(34);
        const QStringList pieces{u"a"_s, u"b"_s, u"ab"_s, u"."_s, u"*"_s, u"?"_s, u"lan"_s, u"-"_s};
        while (many.size() < 300) {
            QString text;
            // bounded(5) yields 0 to 4, so a pattern is made of one to five pieces. Short pieces
            // from a small set make shared prefixes, suffixes and overlaps frequent.
            for (int n = 1 + int(random.bounded(5)); n > 0; --n)
                text += pieces[random.bounded(pieces.size())];
            // Keeps the patterns distinct, since a pattern stands for one address and decode()
            // refuses a second one with the same pattern.
            if (!many.contains(text))
                many.append(text);
        }
        QTest::newRow("random") << many;
    }
    void exclusionsMatchThePairwisePass() {
        QFETCH(QStringList, patterns);
        QList<Address> addresses;
        for (const QString &text : std::as_const(patterns))
            addresses.append(keyed(text, key(u"id_a"_s)));
        const ManagedConfig config{addresses, false};
        const QStringList hosts = ManagedFileCodec::encode(config, env()).split(u'\n').filter(u"Host "_s);

        // Rebuilds the Host lines the slow way: sort as the encoder is expected to, then test each
        // block against all blocks before it. Order counts as well as content, because the
        // exclusions are compared as text.
        QList<Address> sorted = addresses;
        AddressRanking::sortBySpecificity(sorted);
        QStringList expected;
        for (qsizetype k = 0; k < sorted.size(); ++k) {
            QString host = u"Host "_s + sorted[k].pattern.text();
            for (qsizetype earlier = 0; earlier < k; ++earlier) {
                if (sorted[earlier].pattern.overlaps(sorted[k].pattern))
                    host += u" !"_s + sorted[earlier].pattern.text();
            }
            expected.append(host);
        }
        QCOMPARE(hosts, expected);
        // With exactly the size of the full file all addresses fit; with one byte less the last
        // one given must go. This checks the size count against the same large set of exclusions.
        const qsizetype size = ManagedFileCodec::encode(config, env()).toUtf8().size();
        QCOMPARE(ManagedFileCodec::fittingAddresses(config, env(), size), addresses.size());
        QCOMPARE(ManagedFileCodec::fittingAddresses(config, env(), size - 1), addresses.size() - 1);
    }

    // The count of leading addresses that fit matches encode() byte for byte at every prefix:
    // exclusions among wildcards and names, keyless lines, values beyond ASCII, defaults.
    void fittingAddressesMatchesTheEncodedSize_data() {
        QTest::addColumn<ManagedConfig>("config");
        const QString lan = key(u"id_lan"_s);
        const QString other = key(u"id 100%"_s);
        // Sizes are counted in UTF-8 bytes, not in QString units: "é" is one unit but two bytes,
        // and the emoji is two units but four bytes. The path with a blank adds quoting, and
        // web1.lan overlaps both "web?.lan" and "*.lan", which come before it here.
        const QList<Address> mixed{
            keyed(u"db.lan"_s, lan, std::nullopt, u"admin"_s, 2222),
            keyless(u"jump"_s, u"gateway.lan"_s, u"émile"_s, 22),
            keyed(u"*.lan"_s, other),
            keyed(u"web?.lan"_s, lan, u"hôte.lan"_s),
            keyed(u"web1.lan"_s, other),
            keyless(u"*.example"_s),
            keyed(u"*"_s, lan, std::nullopt, u"😀"_s),
            keyed(u"a.example"_s, lan),
        };
        QTest::newRow("mixed, defaults") << ManagedConfig{mixed, true};
        QTest::newRow("mixed, no defaults") << ManagedConfig{mixed, false};
        // With the broad patterns first, a later address makes blocks already counted grow. Adding
        // db.lan last also adds " !db.lan", 8 bytes, to the Host line of "*.lan", so the size of
        // its own block is not enough.
        QList<Address> reversed(mixed.crbegin(), mixed.crend());
        QTest::newRow("wildcards first") << ManagedConfig{reversed, true};
    }
    void fittingAddressesMatchesTheEncodedSize() {
        QFETCH(ManagedConfig, config);
        const QList<Address> all = config.addresses;
        // Starts at zero, where the size is that of the header and, if set, the defaults.
        // "Leading" means the order of config.addresses, not the sorted order of the file.
        for (qsizetype count = 0; count <= all.size(); ++count) {
            const ManagedConfig prefix{all.first(count), config.keychainDefaults};
            const qsizetype size = ManagedFileCodec::encode(prefix, env()).toUtf8().size();
            QCOMPARE(ManagedFileCodec::fittingAddresses(config, env(), size), count);
            // Skipped for zero, as there is no smaller count to fall back to.
            if (count > 0)
                QCOMPARE(ManagedFileCodec::fittingAddresses(config, env(), size - 1), count - 1);
        }
    }

    // A blank would otherwise end the argument, so the path is quoted. The home directory is still
    // shortened to "~" inside the quotes, and decoding must undo both steps to give the same
    // config.
    void quotesPathsWithBlanks() {
        const ManagedConfig config{{keyed(u"a"_s, m_home.homeDir() + u"/My Keys/id"_s)}, false};
        QVERIFY(ManagedFileCodec::encode(config, env()).contains(u"  IdentityFile \"~/My Keys/id\"\n"_s));
        QCOMPARE(ManagedFileCodec::decode(ManagedFileCodec::encode(config, env()), env()), config);
    }

    // Shows what the strict reader tolerates: no managed header, CRLF line ends, tabs, an id in
    // lower case, an option name in lower case and a value of "no" for IdentitiesOnly.
    void decodeAcceptsLooseForms() {
        const QString id = Text::uuidText(QUuid::createUuid()).toLower();
        const QString text = u"# some comment\r\n\r\n# @address id="_s + id +
                             u"\r\nHost a\r\n\tPort 0\r\n  identitiesonly no\r\n  IdentityFile ~/.ssh/k\r\n"_s
                             u"  # an indented comment ends the block\r\n"_s
                             u"# @unassigned id="_s +
                             Text::uuidText(QUuid::createUuid()) + u" pattern=b port=abc\n"_s;
        const ManagedConfig config = ManagedFileCodec::decode(text, env());
        QCOMPARE(config.addresses.size(), 2);
        // Port 0 is kept as a value and is not taken for an absent port.
        QCOMPARE(config.addresses[0].port, std::optional<int>(0));
        QCOMPARE(config.addresses[0].keyID, std::optional<QString>(key(u"k"_s)));
        // An unreadable port on an @unassigned line is dropped without an error, while the same
        // text in a Host block is refused, as the "bad port" row of decodeErrors shows.
        QCOMPARE(config.addresses[1].port, std::nullopt);
        QVERIFY(ManagedFileCodec::decode(QString(), env()).addresses.isEmpty());
        QVERIFY(!ManagedFileCodec::decode(u"# only\n# comments"_s, env()).keychainDefaults);
    }

    // Each row gives the text, the line that must be blamed, counted from 1, and the exact
    // wording. Problems of a single line are reported on that line; problems of a whole block are
    // reported where the block ends.
    void decodeErrors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("problem");
        const QString id = u"# @address id=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"_s;
        const QString id2 = u"# @address id=1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"_s;
        QTest::newRow("stray line") << u"\n  User bob\n"_s << 2 << u"Unexpected line \u201CUser bob\u201D."_s;
        QTest::newRow("bad id") << u"# @address id=xyz\nHost a\n"_s << 1 << u"Missing or invalid id."_s;
        // QUuid itself reads the form with braces, so the codec has to refuse it on its own.
        QTest::newRow("braced id refused") << u"# @address id={0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\n"_s << 1
                                           << u"Missing or invalid id."_s;
        QTest::newRow("marker without Host") << id + id2 << 2 << u"Expected a Host line for this address."_s;
        QTest::newRow("second pattern not an exclusion")
            << id + u"Host a b\n"_s << 2 << u"Expected a Host line for this address."_s;
        QTest::newRow("invalid pattern")
            << id + u"Host A@B\n"_s << 2 << u"Expected a Host line for this address."_s;
        QTest::newRow("bad port") << id + u"Host a\n  Port abc\n  IdentityFile k\n"_s << 3
                                  << u"Invalid port."_s;
        // The quotes make the blank part of the value, so this checks that a port is not trimmed
        // before it is read.
        QTest::newRow("port with blanks") << id + u"Host a\n  Port \" 22\"\n"_s << 3 << u"Invalid port."_s;
        QTest::newRow("empty identity")
            << id + u"Host a\n  IdentityFile\n"_s << 3 << u"Empty IdentityFile."_s;
        QTest::newRow("foreign option")
            << id + u"Host a\n  ProxyCommand x\n"_s << 3 << u"Unexpected option \u201Cproxycommand\u201D."_s;
        QTest::newRow("no identity, ended by blank line")
            << u"#\n#\n#\n"_s + id + u"Host a\n  User u\n\n"_s << 7
            << u"Each address needs exactly one IdentityFile."_s;
        QTest::newRow("no identity at end of text without newline")
            << id + u"Host a\n  User u"_s << 4 << u"Each address needs exactly one IdentityFile."_s;
        QTest::newRow("two identities") << id + u"Host a\n  IdentityFile x\n  IdentityFile y\n"_s << 5
                                        << u"Each address needs exactly one IdentityFile."_s;
        // The first address has a key and the second has none, so a pattern must be unique across
        // both kinds.
        QTest::newRow("duplicate pattern")
            << id +
                   u"Host a\n  IdentityFile x\n\n# @unassigned id=2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 pattern=a\n"_s
            << 5 << u"Duplicate address a."_s;
        QTest::newRow("duplicate id")
            << id + u"Host a\n  IdentityFile x\n"_s + id.toLower() + u"Host b\n  IdentityFile y\n"_s << 7
            << u"Duplicate id 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0."_s;
        QTest::newRow("unassigned without pattern")
            << u"# @unassigned id=2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"_s << 1
            << u"Invalid unassigned address."_s;
        QTest::newRow("defaults without Host *")
            << u"# @defaults\nHost a\n"_s << 2 << u"Expected \u201CHost *\u201D after @defaults."_s;
        QTest::newRow("defaults with a foreign option")
            << u"# @defaults\nHost *\n  AddKeysToAgent yes\n  User x\n"_s << 4
            << u"Unexpected option \u201Cuser\u201D in defaults."_s;
    }
    void decodeErrors() {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(QString, problem);
        try {
            ManagedFileCodec::decode(text, env());
            // Reached only if decode() accepted the text. An exception of another type is not
            // caught below and also fails the test.
            QFAIL("decoded");
        } catch (const ManagedFileError &error) {
            QCOMPARE(error.problem(), problem);
            QCOMPARE(error.line(), line);
            QCOMPARE(error.message(), u"Line %1: %2"_s.arg(line).arg(problem));
        }
    }

    // A file written on a Mac carries UseKeychain, which this ssh refuses: the strict reader
    // asks for a repair, salvage keeps the flag and a rebuild writes a clean block.
    void useKeychainFromAMac() {
        const QString text = u"# @defaults\nHost *\n  AddKeysToAgent yes\n  UseKeychain yes\n"_s;
        if (ManagedFileCodec::writesUseKeychain())
            QSKIP("this OpenSSH knows UseKeychain");
        try {
            ManagedFileCodec::decode(text, env());
            QFAIL("decoded");
        } catch (const ManagedFileError &error) {
            QCOMPARE(error.line(), 4);
        }
        const ManagedConfig salvaged = ManagedFileCodec::salvage(text, env());
        QVERIFY(salvaged.keychainDefaults);
        QVERIFY(!ManagedFileCodec::encode(salvaged, env()).contains(u"UseKeychain"_s));
    }

    // Salvage must keep as much as it can from a file that the strict reader refuses at its first
    // line. The bad id does not cost the address its key, the exclusion "!b" is passed over, and
    // "Port 22x" is dropped alone while "User u" survives.
    void salvage() {
        const QString text =
            u"# @address id=bad\nHost a !b\n  IdentityFile ~/.ssh/k1\n  IdentityFile ~/.ssh/k2\n"_s
            u"  Port 22x\n  User u\nHost a\n  IdentityFile ~/.ssh/other\n"_s
            u"Match host x\n  IdentityFile ~/.ssh/m\n"_s
            u"Host !only-negated\n  IdentityFile ~/.ssh/n\n"_s
            u"Host nokey\n  User x\n"_s
            u"# @unassigned pattern=a\n# @unassigned pattern=Free port=9\n"_s
            u"Host *\n  UseKeychain no\n"_s;
        const ManagedConfig config = ManagedFileCodec::salvage(text, env());
        // The flag is set by the "Host *" block with UseKeychain in it, although there is no
        // @defaults marker and the value is "no".
        QVERIFY(config.keychainDefaults);
        // Only "a" and "free" remain. The second "Host a" and the unassigned "a" repeat a pattern
        // already taken, "Match" closes the block before it so that its key goes to no address,
        // "!only-negated" names no host of its own, and "nokey" has no key.
        QCOMPARE(config.addresses.size(), 2);
        // The pattern is written "Free" in the text, so patterns come back in lower case.
        QCOMPARE(config.addresses[1].pattern.text(), u"free"_s);
        QCOMPARE(config.addresses[1].port, std::nullopt);
        const Address &a = config.addresses[0];
        QCOMPARE(a.pattern.text(), u"a"_s);
        // Of two IdentityFile lines in one block the first wins, where decode() would refuse the
        // block.
        QCOMPARE(a.keyID, std::optional<QString>(key(u"k1"_s)));
        QCOMPARE(a.user, std::optional<QString>(u"u"_s));
        QCOMPARE(a.port, std::nullopt);
        QVERIFY(ManagedFileCodec::salvage(QString(), env()) == ManagedConfig{});
    }

    // A rebuild keeps the defaults flag of a file this build wrote, whichever lines of the
    // defaults block this OpenSSH takes.
    void salvageKeepsTheDefaultsOfAnEncodedFile_data() {
        QTest::addColumn<bool>("keychainDefaults");
        QTest::newRow("defaults on") << true;
        QTest::newRow("defaults off") << false;
    }
    void salvageKeepsTheDefaultsOfAnEncodedFile() {
        QFETCH(bool, keychainDefaults);
        const ManagedConfig config{{keyed(u"web"_s, key(u"k"_s)), keyless(u"free"_s)}, keychainDefaults};
        // The added line makes the text one that needs a repair, while the part before it stays
        // exactly as encoded. The "off" row makes sure that an ordinary Host block does not switch
        // the flag on.
        const QString damaged = ManagedFileCodec::encode(config, env()) + u"stray line\n"_s;
        QCOMPARE(ManagedFileCodec::salvage(damaged, env()).keychainDefaults, keychainDefaults);
    }

    // Salvage reads anything: random bytes and mutations of a real file.
    void salvageNeverFails() {
        const ManagedConfig config{{keyed(u"*.lan"_s, key(u"a"_s), u"h"_s, u"u"_s, 2),
                                    keyed(u"db.lan"_s, key(u"b"_s)), keyless(u"x"_s, u"y"_s)},
                                   true};
        const QString seed = ManagedFileCodec::encode(config, env());
        // Uses the global generator, so each run tries different texts, unlike the seeded patterns
        // above.
        auto *random = QRandomGenerator::global();
        const QString alphabet = u"# @=!*?\n\r\t \"aHostIdentityFile-0123456789ABCDEF\u00FC"_s;
        for (int round = 0; round < 3000; ++round) {
            QString text = seed;
            const int edits = random->bounded(1, 12);
            for (int e = 0; e < edits; ++e) {
                // The upper bound is exclusive, hence the added 1: an edit can also fall at the
                // very end, and a text that has become empty still gives a valid range.
                const int at = random->bounded(int(text.size()) + 1);
                switch (random->bounded(3)) {
                case 0:
                    text.insert(at, alphabet.at(random->bounded(int(alphabet.size()))));
                    break;
                case 1:
                    text.remove(at, random->bounded(1, 20));
                    break;
                default:
                    // Copies up to 30 characters to another place, which produces repeated
                    // markers, ids and half lines that single characters would seldom form.
                    text.insert(at, text.mid(random->bounded(int(text.size()) + 1), 30));
                    break;
                }
            }
            (void)ManagedFileCodec::salvage(text, env());
            // The strict reader may accept or refuse the text, but ManagedFileError is the only
            // exception it may throw. salvage() stands outside the try because it may throw none.
            try {
                (void)ManagedFileCodec::decode(text, env());
            } catch (const ManagedFileError &) {
            }
        }
    }

    // What encode writes is an ssh_config that the real ssh accepts, and for every keyed
    // address's sample host ssh offers exactly that address's key (the ranking's winner).
    void sshAppliesTheRankingsWinner() {
        QVERIFY(m_home.isValid());
        // The patterns overlap on purpose: db1.lan is matched by its own name, "db?.lan",
        // "db*.lan" and "*.lan", and x.corp.lan by both "*.corp.*" and "*.lan". One key path holds
        // blanks, so ssh must also read the quoting.
        const ManagedConfig config{
            {keyed(u"*.lan"_s, key(u"id_lan"_s)), keyed(u"db?.lan"_s, key(u"id_dbq"_s)),
             keyed(u"db*.lan"_s, key(u"id_dbstar"_s), u"real.example"_s, u"ops"_s, 2222),
             keyed(u"db1.lan"_s, m_home.homeDir() + u"/My Keys/id db1"_s),
             keyed(u"*.corp.*"_s, key(u"corp"_s)), keyed(u"git-*"_s, key(u"git"_s), std::nullopt, u"git"_s),
             keyless(u"jump"_s, u"gw"_s, u"me"_s, 2200), keyless(u"*"_s)},
            true};
        const QString file = m_home.sshPath(u"rules-under-test.conf"_s);
        m_home.write(file, ManagedFileCodec::encode(config, env()).toUtf8());
        const Resolver resolver(env());

        QStringList hosts{u"nothing.example"_s, u"db1.lan"_s, u"db2.lan"_s, u"db22.lan"_s,
                          u"x.corp.lan"_s,      u"git-hub"_s, u"jump"_s};
        // Adds one host made from each pattern, keyless ones included, so a pattern added to the
        // config above is tested without a change to the host list.
        for (const Address &address : config.addresses)
            hosts << address.pattern.sampleHost();
        for (const QString &host : hosts) {
            const Resolution resolution = resolver.resolve(host, file);
            const auto winner = AddressRanking::winner(host, config.addresses);
            // No keyed address matches, so ssh must fall back to its default keys. "jump" comes
            // here: only the two keyless patterns match it, and those are comments in the file.
            if (!winner) {
                QVERIFY2(resolution.usesDefaultIdentities, qPrintable(host));
                continue;
            }
            // Compares the whole list, so a second key that slipped in from an overlapping block
            // fails the test. The dereference relies on a winner having a key.
            QCOMPARE(resolution.identityFiles, QStringList{*winner->keyID});
            QVERIFY(resolution.identitiesOnly);
            // Port and user are compared only if the winner sets them; otherwise ssh fills in
            // values that the config says nothing about.
            if (winner->port)
                QCOMPARE(resolution.port, *winner->port);
            if (winner->user)
                QCOMPARE(resolution.user, *winner->user);
        }
    }
};

QTEST_GUILESS_MAIN(TestManagedFileCodec)
#include "TestManagedFileCodec.moc"
