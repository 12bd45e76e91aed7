/*
 * Checks how free text is cut into host entries and how an entry becomes either a lower-cased
 * pattern with an optional port or a refusal with a message. The split() and parse() slots run
 * once per row of their _data tables, and in the parse table a null pattern marks a refusal.
 * failureCases() mostly compares failure values instead of wording, and parseMany() checks the two
 * stages together. The tests share only the constant messages, so they can run in any order.
 */
#include <QTest>

#include "AddressNormalizer.h"

using namespace Qt::StringLiterals;
using AddressNormalizer::Failure;
using AddressNormalizer::Parsed;

namespace {

// Rows compare these texts exactly, curly quotes included, so a change of wording in the
// normalizer has to be repeated here.
const QString allowedMessage = u"Only letters, digits, “.”, “-”, “_”, “:”, “*” and “?” are allowed."_s;
const QString portMessage = u"Port must be between 1 and 65535."_s;
const QString emptyMessage = u"Enter a host name or pattern."_s;

} // namespace

class TestAddressNormalizer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("commas, blanks and a line break")
            << u" , ,db1.lan,, web.lan\n"_s << QStringList{u"db1.lan"_s, u"web.lan"_s};
        QTest::newRow("all blank") << u" \t\r\n ,"_s << QStringList();
        QTest::newRow("empty") << QString() << QStringList();
        // A no-break space, a line separator and an ideographic space split just as an ASCII blank
        // does.
        QTest::newRow("Unicode whitespace")
            << u"a\u00a0b\u2028c\u3000d"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        QTest::newRow("CR LF lines") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("order kept") << u"z a m"_s << QStringList{u"z"_s, u"a"_s, u"m"_s};
        // A comma with a combining mark is another character, not a separator.
        QTest::newRow("comma with accent stays") << u"a,\u0301b"_s << QStringList{u"a,\u0301b"_s};
    }
    void split() {
        QFETCH(QString, text);
        QTEST(AddressNormalizer::split(text), "expected");
    }

    void parse_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("pattern"); // null when the entry is refused
        QTest::addColumn<int>("port");        // 0: none
        QTest::addColumn<QString>("error");   // the failure's description
        const auto accept = [](const char *name, const QString &input, const QString &pattern, int port = 0) {
            QTest::newRow(name) << input << pattern << port << QString();
        };
        // The pattern must be the null QString() and not an empty literal, because parse() tells
        // the two kinds of row apart with isNull().
        const auto refuse = [](const char *name, const QString &input, const QString &error) {
            QTest::newRow(name) << input << QString() << 0 << error;
        };
        refuse("empty", QString(), emptyMessage);
        refuse("blanks", u"   "_s, emptyMessage);
        refuse("exclusion", u"!db1.lan"_s,
               u"Exclusions (!) are managed automatically. Add the address itself instead."_s);
        refuse("exclusion after blank", u" !db1.lan"_s,
               u"Exclusions (!) are managed automatically. Add the address itself instead."_s);

        // The suggestions keep one piece of the address for each full eight bits of the prefix,
        // with at least one and at most three: /12 keeps one piece and gives 172.*, /32 stops at
        // three and gives 10.1.2.*, and /3 still keeps one.
        refuse("CIDR /8", u"10.0.0.0/8"_s, u"SSH patterns don't support CIDR. Try 10.*."_s);
        refuse("CIDR /24", u"192.168.1.0/24"_s, u"SSH patterns don't support CIDR. Try 192.168.1.*."_s);
        refuse("CIDR /12", u"172.16.0.0/12"_s, u"SSH patterns don't support CIDR. Try 172.*."_s);
        refuse("CIDR /32", u"10.1.2.3/32"_s, u"SSH patterns don't support CIDR. Try 10.1.2.*."_s);
        refuse("CIDR /16", u"10.1.0.0/16"_s, u"SSH patterns don't support CIDR. Try 10.1.*."_s);
        refuse("CIDR below 8", u"10.0.0.0/3"_s, u"SSH patterns don't support CIDR. Try 10.*."_s);
        refuse("CIDR with signed prefix", u"10.1.0.0/+16"_s,
               u"SSH patterns don't support CIDR. Try 10.1.*."_s);
        refuse("CIDR, fewer pieces than the prefix keeps", u"10.1/24"_s,
               u"SSH patterns don't support CIDR. Try 10.1.*."_s);
        // 33 exceeds the 32 bits of an IPv4 address, so the slash starts a path, which is dropped.
        accept("prefix above 32 is a host with a path", u"10.0.0.0/33"_s, u"10.0.0.0"_s);
        accept("double slash is no CIDR", u"10.0.0.0//8"_s, u"10.0.0.0"_s);
        accept("letters are no CIDR", u"db.lan/8"_s, u"db.lan"_s);
        refuse("only a prefix", u"/8"_s, emptyMessage);

        accept("lower-cased", u"DB1.Lan"_s, u"db1.lan"_s);
        // 22 is the SSH default, so naming it gives the same result as naming no port.
        accept("port 22 is none", u"db1.lan:22"_s, u"db1.lan"_s);
        accept("port", u"db1.lan:2222"_s, u"db1.lan"_s, 2222);
        // A number outside the range is refused, while text that can't be read as a number, such
        // as "abc" or the overlong value below, is dropped and the host kept.
        refuse("port 0", u"db1.lan:0"_s, portMessage);
        refuse("port 70000", u"db1.lan:70000"_s, portMessage);
        accept("empty port", u"db1.lan:"_s, u"db1.lan"_s);
        accept("letters for a port", u"db1.lan:abc"_s, u"db1.lan"_s);
        accept("signed port is no port", u"db1.lan:+2222"_s, u"db1.lan"_s);
        accept("port beyond any integer", u"db1.lan:99999999999999999999999"_s, u"db1.lan"_s);
        accept("wildcard with port", u"*.lan:2200"_s, u"*.lan"_s, 2200);

        accept("user", u"alice@db1"_s, u"db1"_s);
        accept("last at sign", u"a@b@db1"_s, u"db1"_s);
        // The path goes before the user is looked for; the other order would give db1.
        accept("at sign in a path", u"a/b@db1"_s, u"a"_s);
        accept("scp remote", u"git@code:team/repo.git"_s, u"code"_s);
        refuse("user without host", u"alice@"_s, emptyMessage);

        accept("URL with user and port", u"ssh://git@Code:2222/team/repo.git"_s, u"code"_s, 2222);
        accept("URL with path, query and fragment", u"sftp://code.corp.lan/path?x#y"_s, u"code.corp.lan"_s);
        // Outside a URL "?" is an allowed pattern character; inside one it starts the query, so
        // only db is left.
        accept("question mark ends the URL host", u"ssh://db?.lan"_s, u"db"_s);
        refuse("URL without host", u"ssh:///path"_s, emptyMessage);
        accept("URL with IPv6 and port", u"ssh://[FE80::1]:2222/x"_s, u"fe80::1"_s, 2222);
        accept("URL with signed port", u"ssh://db:+2222"_s, u"db"_s, 2222);
        // A URL port may carry a sign: "+2222" above counts as 2222, and "-1" reads as a number
        // that fails the range check. "x1" below is no number and is ignored.
        refuse("URL with negative port", u"ssh://db:-1"_s, portMessage);
        accept("URL with port 22", u"ssh://db:22"_s, u"db"_s);
        accept("URL with bad port", u"ssh://db:x1"_s, u"db"_s);

        accept("bracketed IPv6 with port", u"[fe80::1]:2222"_s, u"fe80::1"_s, 2222);
        accept("bracketed IPv6", u"[fe80::1]"_s, u"fe80::1"_s);
        accept("bracketed IPv6 with rest", u"[fe80::1]x"_s, u"fe80::1"_s);
        accept("bracketed IPv6 with empty port", u"[fe80::1]:"_s, u"fe80::1"_s);
        refuse("bracketed IPv6 with port 0", u"[fe80::1]:0"_s, portMessage);
        // Without brackets the last group must not be taken for a port 1.
        accept("bare IPv6", u"fe80::1"_s, u"fe80::1"_s);
        // With no closing bracket the "[" stays in the host and counts as a character that isn't
        // allowed.
        refuse("unclosed bracket", u"[fe80::1"_s, allowedMessage);
        accept("user and bracketed IPv6", u"root@[::1]:2022"_s, u"::1"_s, 2022);

        accept("trailing dot", u"db1.lan."_s, u"db1.lan"_s);
        accept("trailing dots", u"db1.lan..."_s, u"db1.lan"_s);
        // Trailing dots are removed only while something is left in front of them, so ".." shrinks
        // to "." and no further.
        accept("a dot stays", u"."_s, u"."_s);
        accept("two dots give one", u".."_s, u"."_s);
        accept("path", u"db1.lan/path"_s, u"db1.lan"_s);

        refuse("space", u"my host"_s, u"Spaces and quotes aren't allowed in a host."_s);
        refuse("double quote", u"\"db\""_s, u"Spaces and quotes aren't allowed in a host."_s);
        refuse("single quote", u"o'brien"_s, u"Spaces and quotes aren't allowed in a host."_s);
        refuse("hash", u"a#b"_s, u"“#” isn't allowed in a host."_s);
        refuse("non-ASCII", u"müller.lan"_s,
               u"Use the ASCII (punycode) form of international domain names."_s);
        refuse("non-ASCII beyond the BMP", u"\U0001F600.lan"_s,
               u"Use the ASCII (punycode) form of international domain names."_s);
        refuse("percent", u"a%b"_s, allowedMessage);
        refuse("comma inside a host", u"a,b"_s, allowedMessage);
        // U+212A isn't ASCII but its lower case is the plain letter k, so this row passes only if
        // lower-casing comes before the ASCII check.
        accept("Kelvin sign lower-cases to k", u"\u212A.lan"_s, u"k.lan"_s);

        accept("253 characters", QString(253, u'a'), QString(253, u'a'));
        refuse("254 characters", QString(254, u'a'), u"Host names can be at most 253 characters."_s);
        accept("253 characters after trailing dots", QString(253, u'a') + u".."_s, QString(253, u'a'));
        // Lengths count user-perceived characters: an accent and its letter are one.
        refuse("253 accented characters", u"e\u0301"_s.repeated(253),
               u"Use the ASCII (punycode) form of international domain names."_s);
        // Each repeat is two code units, 508 in all, but 254 characters. The length message shows
        // that length is judged before the ASCII rule, which the 253-character row reaches.
        refuse("254 accented characters", u"e\u0301"_s.repeated(254),
               u"Host names can be at most 253 characters."_s);
    }
    void parse() {
        QFETCH(QString, input);
        QFETCH(QString, pattern);
        QFETCH(int, port);
        QFETCH(QString, error);
        const AddressNormalizer::Result result = AddressNormalizer::parse(input);
        if (pattern.isNull()) {
            const auto *failure = std::get_if<Failure>(&result);
            QVERIFY2(failure, "accepted");
            QCOMPARE(failure->errorDescription(), error);
        } else {
            const auto *parsed = std::get_if<Parsed>(&result);
            if (!parsed)
                QFAIL(qPrintable(std::get<Failure>(result).errorDescription()));
            QCOMPARE(parsed->pattern.text(), pattern);
            QCOMPARE(parsed->port, port == 0 ? std::nullopt : std::optional<int>(port));
        }
    }

    void failureCases() {
        // std::get throws when the input was accepted, so a comparison below also proves the
        // refusal.
        const auto failure = [](const QString &input) {
            return std::get<Failure>(AddressNormalizer::parse(input));
        };
        QCOMPARE(failure(u"10.0.0.0/8"_s), Failure::cidr(u"10.*"_s));
        QCOMPARE(failure(u"10.0.0.0/8"_s).suggestion(), u"10.*"_s);
        QCOMPARE(failure(u""_s), Failure::empty());
        QCOMPARE(failure(u"!x"_s), Failure::negation());
        QCOMPARE(failure(QString(300, u'a')), Failure::tooLong());
        QCOMPARE(failure(u"db:0"_s), Failure::invalid(portMessage));
        QCOMPARE(failure(u"db:0"_s).invalidMessage(), portMessage);
        QCOMPARE(failure(u"db:0"_s).kind(), Failure::Kind::invalid);
        QVERIFY(Failure::invalid(u"a"_s) != Failure::invalid(u"b"_s));
        // The host is judged before the port.
        QCOMPARE(failure(u"a%b:0"_s).errorDescription(), allowedMessage);
    }

    void parseMany() {
        // Comma with blank, line feed and blank each end an entry; a refused entry doesn't stop
        // the ones after it.
        const auto entries = AddressNormalizer::parseMany(u"DB1.lan:2222, !x\n10.0.0.0/8 web"_s);
        QCOMPARE(entries.size(), 4);
        // The input keeps its spelling and port, while the pattern in the result is lower-cased.
        QCOMPARE(entries[0].input, u"DB1.lan:2222"_s);
        QCOMPARE(entries[0].result,
                 AddressNormalizer::Result(Parsed{*HostPattern::create(u"db1.lan"_s), 2222}));
        QCOMPARE(entries[1].input, u"!x"_s);
        QCOMPARE(entries[1].result, AddressNormalizer::Result(Failure::negation()));
        QCOMPARE(entries[2].result, AddressNormalizer::Result(Failure::cidr(u"10.*"_s)));
        QCOMPARE(entries[3].result,
                 AddressNormalizer::Result(Parsed{*HostPattern::create(u"web"_s), std::nullopt}));
        QVERIFY(AddressNormalizer::parseMany(u" \n, "_s).isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAddressNormalizer)
#include "TestAddressNormalizer.moc"
