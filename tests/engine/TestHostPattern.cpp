/*
 * Checks a host glob type in two ways: tables pin down single answers, and loops over small inputs
 * test rules that span many patterns. Tests that need a pattern object build it with pattern(),
 * which stops the run on text that create refuses. Matching is the base for the rest: overlap and
 * cover answers are judged against enumerated results of matches(), and matches() is itself
 * compared with the real ssh client. The tests share no state, so they can run singly and in any
 * order.
 */
#include <algorithm>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "HostPattern.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// Unwraps create() for tests that need a valid pattern. qFatal ends the process, so the
// dereference is reached only with a value, and a typo in a table is reported with its text
// instead of upsetting a later comparison.
HostPattern pattern(const QString &text) {
    auto result = HostPattern::create(text);
    if (!result)
        qFatal("not a valid pattern in the test table: %s", qPrintable(text));
    return *result;
}

// Every pattern of one to three characters over "a", "b", "*" and "?".
QStringList smallPatterns() {
    const QStringList alphabet{u"a"_s, u"b"_s, u"*"_s, u"?"_s};
    // The seed is one empty string, so the first round yields the four single characters. It stays
    // out of the returned list because create refuses empty text, which leaves 4 + 16 + 64 = 84
    // patterns.
    QStringList result{QString()};
    QStringList all;
    for (int length = 1; length <= 3; ++length) {
        QStringList longer;
        for (const QString &prefix : std::as_const(result))
            for (const QString &c : alphabet)
                longer.append(prefix + c);
        result = longer;
        all += longer;
    }
    return all;
}

// Every host of up to six characters over "a", "b" and "c": long enough to hold a common host
// of any two patterns from smallPatterns().
QStringList smallHosts() {
    QStringList result{QString()};
    // Unlike the pattern list, this one includes the empty string, since "*" matches an empty
    // host. The total is 1 + 3 + 9 + 27 + 81 + 243 + 729 = 1093 hosts.
    QStringList all{QString()};
    // Six is enough: a character that falls to a star in both patterns can be dropped from a
    // common host, so a shortest one has at most 3 + 3 characters. Longer small patterns would
    // need a higher bound here.
    for (int length = 1; length <= 6; ++length) {
        QStringList longer;
        for (const QString &prefix : std::as_const(result))
            for (QChar c : u"abc"_s)
                longer.append(prefix + c);
        result = longer;
        all += longer;
    }
    return all;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once per row; column names and types must agree between the two.
class TestHostPattern : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An accepted row gives the stored text, a refused row a null QString. The test reads isNull()
    // to decide what to expect, so an empty but non-null text would not mark a refusal.
    void create_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // null: refused
        QTest::newRow("lower-cased") << u"Db1.Corp.LAN"_s << u"db1.corp.lan"_s;
        QTest::newRow("every allowed character") << u"abcdefghijklmnopqrstuvwxyz0123456789.-_:*?"_s
                                                 << u"abcdefghijklmnopqrstuvwxyz0123456789.-_:*?"_s;
        QTest::newRow("253 characters") << QString(253, u'a') << QString(253, u'a');
        QTest::newRow("254 characters") << QString(254, u'a') << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("leading blank, not trimmed") << u" host"_s << QString();
        QTest::newRow("inner blank") << u"host name"_s << QString();
        QTest::newRow("brackets") << u"[::1]"_s << QString();
        QTest::newRow("exclusion") << u"!host"_s << QString();
        QTest::newRow("comma list") << u"host,other"_s << QString();
        QTest::newRow("slash") << u"a/b"_s << QString();
        QTest::newRow("percent") << u"a%b"_s << QString();
        QTest::newRow("non-ASCII letter") << u"müller.lan"_s << QString();
        QTest::newRow("trailing newline") << u"host\n"_s << QString();
        // Full Unicode lower-casing: the Kelvin sign becomes an ASCII "k", the dotted capital I
        // becomes "i" plus a combining dot, which stays outside the set.
        QTest::newRow("Kelvin sign lower-cases to k") << u"\u212Aey"_s << u"key"_s;
        QTest::newRow("dotted capital I") << u"\u0130dp"_s << QString();
    }
    void create() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto result = HostPattern::create(text);
        QCOMPARE(result.has_value(), !expected.isNull());
        if (result) {
            QCOMPARE(result->text(), expected);
            QCOMPARE(result->description(), expected);
        }
    }

    void allowedCharacters() {
        const QSet<QChar> &allowed = HostPattern::allowedCharacters();
        // 26 letters, 10 digits and the six signs ". - _ : * ?" make 42, so a character added to
        // the set must be counted here as well.
        QCOMPARE(allowed.size(), 42);
        for (QChar c : u"AZ !@[]/%,é"_s)
            QVERIFY2(!allowed.contains(c), qPrintable(QString(c)));
        // Both calls must return a reference to one lasting object, not a fresh set per call.
        QCOMPARE(&HostPattern::allowedCharacters(), &allowed);
    }

    void decode() {
        QCOMPARE(HostPattern::decode(u"Db1.Corp.LAN"_s).text(), u"db1.corp.lan"_s);
        QCOMPARE(pattern(u"*.lan"_s).encode(), QJsonValue(u"*.lan"_s));
        // Written out as try and catch because the kind and message are examined too, not just the
        // exception type. QFAIL leaves the test, so a decode that wrongly succeeds cannot pass.
        try {
            HostPattern::decode(u"Bad Host"_s);
            QFAIL("a refused pattern decoded");
        } catch (const DecodingError &error) {
            QCOMPARE(error.kind(), DecodingError::Kind::dataCorrupted);
            QCOMPARE(error.message(), u"Invalid host pattern Bad Host"_s);
        }
        QVERIFY_THROWS_EXCEPTION(DecodingError, HostPattern::decode(QJsonValue(42)));
        QVERIFY_THROWS_EXCEPTION(DecodingError, HostPattern::decode(QJsonValue()));
    }

    // literalCount leaves out both wildcards and starCount counts "*" alone: "*.corp.lan" has 9
    // literals and 1 star, "db?.lan" has 6 and 0. sampleHost puts one "x" in place of each
    // wildcard.
    void properties_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isWildcard");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<int>("literalCount");
        QTest::addColumn<int>("starCount");
        QTest::addColumn<QString>("sampleHost");
        QTest::newRow("star alone") << u"*"_s << true << true << 0 << 1 << u"x"_s;
        QTest::newRow("question mark") << u"a?"_s << true << false << 1 << 0 << u"ax"_s;
        QTest::newRow("plain host") << u"db1.lan"_s << false << false << 7 << 0 << u"db1.lan"_s;
        QTest::newRow("star suffix") << u"*.corp.lan"_s << true << false << 9 << 1 << u"x.corp.lan"_s;
        QTest::newRow("question in the middle") << u"db?.lan"_s << true << false << 6 << 0 << u"dbx.lan"_s;
        // This matches the same hosts as "*", yet isDefault is false, so isDefault does not answer
        // whether a pattern matches everything.
        QTest::newRow("two stars") << u"**"_s << true << false << 0 << 2 << u"xx"_s;
    }
    void properties() {
        QFETCH(QString, text);
        const HostPattern p = pattern(text);
        QTEST(p.isWildcard(), "isWildcard");
        QTEST(p.isDefault(), "isDefault");
        QTEST(int(p.literalCount()), "literalCount");
        QTEST(int(p.starCount()), "starCount");
        QTEST(p.sampleHost(), "sampleHost");
        QVERIFY(p.matches(p.sampleHost()));
    }

    void matches_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("star spans dots, host lower-cased") << u"*.corp.lan"_s << u"A.B.CORP.LAN"_s << true;
        QTest::newRow("star suffix needs its dot") << u"*.corp.lan"_s << u"corp.lan"_s << false;
        QTest::newRow("star matches the empty host") << u"*"_s << QString() << true;
        QTest::newRow("question needs a character") << u"?"_s << QString() << false;
        QTest::newRow("several stars") << u"a*b*c"_s << u"abc"_s << true;
        QTest::newRow("several stars, runs between") << u"a*b*c"_s << u"axbyc"_s << true;
        QTest::newRow("several stars, trailing rest") << u"a*b*c"_s << u"abcd"_s << false;
        // With the star taking nothing, "a" fits but "b" then meets the second "a". The match is
        // found only by going back and letting the star take one character.
        QTest::newRow("backtracking past a false start") << u"*ab"_s << u"aab"_s << true;
        QTest::newRow("literal mismatch") << u"db1.lan"_s << u"db2.lan"_s << false;
        QTest::newRow("host longer than pattern") << u"db"_s << u"db1"_s << false;
        // Hosts are compared by user-perceived characters after full lower-casing.
        QTest::newRow("question takes a decomposed accent") << u"caf?"_s << u"cafe\u0301"_s << true;
        QTest::newRow("two questions for one character") << u"caf??"_s << u"cafe\u0301"_s << false;
        QTest::newRow("question takes CR LF") << u"a?b"_s << u"a\r\nb"_s << true;
        // The lower-cased host begins with "i" plus a combining dot, which one "?" takes together.
        // create refuses this letter in a pattern, but a host is not held to that set.
        QTest::newRow("question takes a lower-cased dotted I") << u"?dp"_s << u"\u0130DP"_s << true;
        QTest::newRow("question takes an emoji with a modifier")
            << u"?"_s << u"\U0001F44D\U0001F3FD"_s << true;
    }
    void matches() {
        QFETCH(QString, pattern);
        QFETCH(QString, host);
        // The fetched variable hides the helper of the same name, so :: is needed to reach it.
        QTEST(::pattern(pattern).matches(host), "expected");
        QTEST(HostPattern::globMatch(pattern, host), "expected");
    }

    // These patterns go in as raw text, so they may hold characters that create refuses, such as
    // brackets, a backslash or "ü". Such characters are literals: "[1]" is no character class and
    // the backslash does not escape the star.
    void globMatch_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("both lower-cased") << u"*.Corp.LAN"_s << u"db.corp.lan"_s << true;
        QTest::newRow("unvalidated characters match themselves") << u"h[1]*"_s << u"H[1]X"_s << true;
        QTest::newRow("non-ASCII pattern") << u"MÜ?.lan"_s << u"mü1.LAN"_s << true;
        QTest::newRow("precomposed and decomposed are one character")
            << u"caf\u00e9"_s << u"cafe\u0301"_s << true;
        QTest::newRow("no escape character") << u"a\\*"_s << u"a\\bc"_s << true;
    }
    void globMatch() {
        QFETCH(QString, pattern);
        QFETCH(QString, host);
        QTEST(HostPattern::globMatch(pattern, host), "expected");
    }

    // The lists hold one user-perceived character per element, so splitting and lower-casing are
    // up to the caller. "e" plus its accent is one element, which one "?" takes and two cannot
    // share.
    void globMatchCharacters() {
        // Taken as given: no lower-casing here.
        QVERIFY(HostPattern::globMatchCharacters({u"a"_s, u"*"_s}, {u"a"_s, u"b"_s, u"c"_s}));
        QVERIFY(!HostPattern::globMatchCharacters({u"a"_s, u"*"_s}, {u"A"_s, u"b"_s}));
        QVERIFY(HostPattern::globMatchCharacters({u"?"_s}, {u"e\u0301"_s}));
        QVERIFY(!HostPattern::globMatchCharacters({u"?"_s, u"?"_s}, {u"e\u0301"_s}));
        QVERIFY(pattern(u"a?"_s).matchesCharacters({u"a"_s, u"e\u0301"_s}));
    }

    void order() {
        // Most specific first: more literals win, then fewer stars. The counts of literals and
        // stars here are 7/0, 6/0, 6/1, 4/1 and 0/1.
        const QStringList expected{u"db1.lan"_s, u"db?.lan"_s, u"db*.lan"_s, u"*.lan"_s, u"*"_s};
        QList<HostPattern> patterns;
        // Starting from the reverse order makes the sort do the work; input already in order could
        // pass even with a broken comparison.
        for (auto it = expected.crbegin(); it != expected.crend(); ++it)
            patterns.append(pattern(*it));
        std::sort(patterns.begin(), patterns.end());
        QStringList texts;
        for (const HostPattern &p : patterns)
            texts.append(p.text());
        QCOMPARE(texts, expected);

        // Same counts: the text decides, and "*" precedes "a".
        QVERIFY(HostPattern::isMoreSpecific(pattern(u"*ab"_s), pattern(u"ab*"_s)));
        QVERIFY(!HostPattern::isMoreSpecific(pattern(u"ab*"_s), pattern(u"*ab"_s)));
        QVERIFY(pattern(u"*ab"_s) < pattern(u"ab*"_s));
        QVERIFY(pattern(u"ab*"_s) >= pattern(u"*ab"_s));
        QVERIFY(pattern(u"ab*"_s) <= pattern(u"ab*"_s));
        QVERIFY(!(pattern(u"ab*"_s) < pattern(u"ab*"_s)));
        // A "?" costs nothing beyond the literal it replaces.
        QVERIFY(HostPattern::isMoreSpecific(pattern(u"db?.lan"_s), pattern(u"db*.lan"_s)));
        QVERIFY(HostPattern::isMoreSpecific(pattern(u"a.b.c.d"_s), pattern(u"a"_s)));
    }

    // std::sort needs a consistent comparison, and a result that does not depend on input order
    // needs different patterns not to tie. 84 small patterns and three longer ones make 87, so the
    // innermost loop body runs 87 x 87 x 87 = 658,503 times.
    void orderIsAStrictTotalOrder() {
        const QStringList texts = smallPatterns() + QStringList{u"db1.lan"_s, u"*.lan"_s, u"db?.lan"_s};
        QList<HostPattern> patterns;
        for (const QString &text : texts)
            patterns.append(pattern(text));
        for (const HostPattern &a : patterns) {
            QVERIFY(!HostPattern::isMoreSpecific(a, a));
            for (const HostPattern &b : patterns) {
                const bool ab = HostPattern::isMoreSpecific(a, b);
                const bool ba = HostPattern::isMoreSpecific(b, a);
                QVERIFY(!(ab && ba));
                // Neither coming first must mean equal, and the reverse. Two different patterns
                // that tied could swap places from one sort to the next.
                QCOMPARE(!ab && !ba, a == b);
                for (const HostPattern &c : patterns) {
                    if (ab && HostPattern::isMoreSpecific(b, c))
                        QVERIFY(HostPattern::isMoreSpecific(a, c));
                }
            }
        }
    }

    void hashing() {
        // The first two entries differ in case alone and collapse into one, which leaves 2. The
        // lookup in a third spelling works only if equal patterns also hash alike.
        QSet<HostPattern> set{pattern(u"DB.lan"_s), pattern(u"db.lan"_s), pattern(u"*.lan"_s)};
        QCOMPARE(set.size(), 2);
        QVERIFY(set.contains(pattern(u"Db.Lan"_s)));
    }

    // Two patterns overlap when at least one host matches both: "a*" and "*b" share "ab", while
    // "a?" needs two characters and "abc" has three. The test also swaps the operands, since the
    // relation is symmetric.
    void overlaps_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("expected");
        QTest::newRow("star suffix and star prefix") << u"*.corp.lan"_s << u"db*.corp.lan"_s << true;
        QTest::newRow("two hosts") << u"foo"_s << u"bar"_s << false;
        QTest::newRow("different first letters") << u"x*"_s << u"y*"_s << false;
        QTest::newRow("default with a host") << u"*"_s << u"db1.lan"_s << true;
        QTest::newRow("default with a wildcard") << u"*"_s << u"a?b*"_s << true;
        QTest::newRow("prefix and suffix meet") << u"a*"_s << u"*b"_s << true;
        QTest::newRow("question is one character") << u"a?"_s << u"abc"_s << false;
        QTest::newRow("itself") << u"db?.lan"_s << u"db?.lan"_s << true;
        QTest::newRow("two questions and a star") << u"??"_s << u"a*"_s << true;
        QTest::newRow("lengths cannot meet") << u"???"_s << u"a?"_s << false;
    }
    void overlaps() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(pattern(a).overlaps(pattern(b)), "expected");
        QTEST(pattern(b).overlaps(pattern(a)), "expected");
    }

    // a covers b when a matches every host that b matches. True is a firm answer; false can also
    // mean that the cover was not recognized.
    void covers_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("expected");
        QTest::newRow("star suffix covers question") << u"*.corp.lan"_s << u"db?.corp.lan"_s << true;
        QTest::newRow("covers itself") << u"*.corp.lan"_s << u"*.corp.lan"_s << true;
        QTest::newRow("question does not cover star") << u"a?"_s << u"a*"_s << false;
        QTest::newRow("db? does not cover db*") << u"db?"_s << u"db*"_s << false;
        QTest::newRow("host covers itself") << u"db1.lan"_s << u"db1.lan"_s << true;
        QTest::newRow("host does not cover a wildcard") << u"db1.lan"_s << u"db?.lan"_s << false;
        QTest::newRow("host does not cover another host") << u"db1.lan"_s << u"db2.lan"_s << false;
        QTest::newRow("prefix covers a longer prefix") << u"a*"_s << u"ab*"_s << true;
        QTest::newRow("longer prefix does not cover") << u"ab*"_s << u"a*"_s << false;
        // Both patterns match exactly the non-empty hosts, so each covers the other in fact, yet
        // the answer is false. A caller must not read false as proof that some host escapes.
        QTest::newRow("incomplete by design") << u"*?"_s << u"?*"_s << false;
        QTest::newRow("default covers everything") << u"*"_s << u"?a*b"_s << true;
    }
    void covers() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(pattern(a).covers(pattern(b)), "expected");
    }

    // overlaps must be exact and covers sound; checked against every host up to six characters.
    void overlapsAndCoversAgreeWithEnumeratedHosts() {
        const QStringList texts = smallPatterns();
        const QStringList hosts = smallHosts();
        QList<HostPattern> patterns;
        // matched[p][h] tells whether pattern p matches host h. Filling it takes 84 x 1093 =
        // 91,812 calls to matches(); without it the loops below would repeat them for 7,056 pairs.
        std::vector<std::vector<bool>> matched;
        for (const QString &text : texts) {
            patterns.append(pattern(text));
            std::vector<bool> row;
            for (const QString &host : hosts)
                row.push_back(patterns.last().matches(host));
            matched.push_back(std::move(row));
        }
        for (qsizetype a = 0; a < patterns.size(); ++a) {
            for (qsizetype b = 0; b < patterns.size(); ++b) {
                bool common = false;
                bool nested = true;
                for (size_t h = 0; h < size_t(hosts.size()); ++h) {
                    common = common || (matched[a][h] && matched[b][h]);
                    nested = nested && (!matched[b][h] || matched[a][h]);
                }
                const QByteArray pair = (texts[a] + u" / "_s + texts[b]).toUtf8();
                // Tested for equality, so a wrong true and a wrong false both fail. Finding no
                // common host is conclusive because a shortest one would fit into six characters.
                QVERIFY2(patterns[a].overlaps(patterns[b]) == common, pair.constData());
                // Tested one way: a claimed cover must hold for the enumerated hosts, while a
                // missed one, such as "*?" over "?*", is allowed.
                if (patterns[a].covers(patterns[b]))
                    QVERIFY2(nested, pair.constData());
            }
        }
    }

    // The real ssh decides which Host block applies; our matcher must agree for plain hosts.
    void agreesWithOpenSSH_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("question against one character") << u"db?.lan"_s << u"db1.lan"_s << true;
        QTest::newRow("question against none") << u"db?.lan"_s << u"db.lan"_s << false;
        QTest::newRow("question against two") << u"db?.lan"_s << u"db12.lan"_s << false;
        QTest::newRow("star against none") << u"db*.lan"_s << u"db.lan"_s << true;
        QTest::newRow("star against many") << u"db*.lan"_s << u"db-primary.lan"_s << true;
        QTest::newRow("several stars") << u"a*b*c"_s << u"axxbyyc"_s << true;
        QTest::newRow("several stars, wrong end") << u"a*b*c"_s << u"axbycd"_s << false;
        QTest::newRow("suffix pattern") << u"*.lan"_s << u"web.office.lan"_s << true;
        QTest::newRow("suffix pattern, bare domain") << u"*.lan"_s << u"lan"_s << false;
        QTest::newRow("dot boundary") << u"*.corp.lan"_s << u"xcorp.lan"_s << false;
        QTest::newRow("dot boundary kept") << u"*.corp.lan"_s << u"x.corp.lan"_s << true;
        QTest::newRow("pattern is a suffix of the host") << u"corp.lan"_s << u"db.corp.lan"_s << false;
        QTest::newRow("default") << u"*"_s << u"anything.example"_s << true;
        QTest::newRow("underscore and hyphen") << u"db_?-*"_s << u"db_1-x"_s << true;
    }
    void agreesWithOpenSSH() {
        QFETCH(QString, pattern);
        QFETCH(QString, host);
        QFETCH(bool, expected);
        QCOMPARE(::pattern(pattern).matches(host), expected);

        TestHome home;
        QVERIFY(home.isValid());
        const QString config = home.sshPath(u"patterns.conf"_s);
        // User is set inside the Host block, so "matched" appears as the user only if ssh applied
        // that block.
        home.write(config, u"Host %1\n  User matched\n"_s.arg(pattern).toUtf8());
        QProcess ssh;
        // -G prints the resolved options without connecting, -F makes ssh read this file instead
        // of the default configs, and "--" ends the options before the host.
        ssh.start(home.tool(u"ssh"_s), {u"-G"_s, u"-F"_s, config, u"--"_s, host});
        QVERIFY(ssh.waitForFinished(10000));
        QCOMPARE(ssh.exitCode(), 0);
        const QList<QByteArray> lines = ssh.readAllStandardOutput().split('\n');
        // Compares whole lines, with the keyword in lower case as ssh -G prints it. Rows without a
        // match expect this line to be absent.
        QCOMPARE(lines.contains("user matched"), expected);
    }
};

QTEST_GUILESS_MAIN(TestHostPattern)
#include "TestHostPattern.moc"
