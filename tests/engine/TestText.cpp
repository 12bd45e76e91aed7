/*
 * Pins down the edge cases of the text helpers: strict integer parsing, trimming of blanks, UTF-8
 * validation, splitting into user-perceived characters, and the text form of UUIDs. The first two
 * run from tables filled by their _data functions; the rest check fixed values directly.
 */
#include <QTest>

#include "Text.h"

using namespace Qt::StringLiterals;

class TestText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty optional means the text was refused, which keeps a failure apart from a parsed 0.
    // The whole text must be a number: a sign is allowed, blanks are not trimmed.
    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("plain") << u"2222"_s << std::optional<qint64>(2222);
        QTest::newRow("signs") << u"-7"_s << std::optional<qint64>(-7);
        QTest::newRow("plus") << u"+7"_s << std::optional<qint64>(7);
        QTest::newRow("blank before refused") << u" 7"_s << std::optional<qint64>();
        QTest::newRow("blank after refused") << u"7 "_s << std::optional<qint64>();
        QTest::newRow("sign alone") << u"-"_s << std::optional<qint64>();
        QTest::newRow("empty") << QString() << std::optional<qint64>();
        // This is 2^63 - 1, the top of qint64. The next row is one more and must be refused, not
        // wrapped or clamped.
        QTest::newRow("largest") << u"9223372036854775807"_s << std::optional<qint64>(9223372036854775807LL);
        QTest::newRow("overflow") << u"9223372036854775808"_s << std::optional<qint64>();
        // U+0661 is a digit in Unicode, but only ASCII digits count here.
        QTest::newRow("non-ASCII digit") << u"\u0661"_s << std::optional<qint64>();
    }
    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(Text::parseInteger(text), expected);
    }

    void trimmedBlanks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces and tabs at both ends") << u" \t a b\t "_s << u"a b"_s;
        QTest::newRow("only blanks") << u" \t"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        // Only spaces and tabs are blanks. The space after \r stays too, because trimming stops at
        // the first character that isn't a blank.
        QTest::newRow("line breaks stay") << u"\r a\n"_s << u"\r a\n"_s;
        QTest::newRow("no-break space stays") << u"\u00A0a\u00A0"_s << u"\u00A0a\u00A0"_s;
    }
    void trimmedBlanks() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Text::trimmedBlanks(text).toString(), expected);
    }

    void utf8() {
        // The two bytes encode one u with diaeresis. Below, 0xfc can't start a UTF-8 sequence, and
        // 0xc3 lacks the byte that must follow it.
        QVERIFY(Text::isValidUtf8("plain \xc3\xbc"));
        QVERIFY(!Text::isValidUtf8("latin-1 \xfc"));
        QVERIFY(!Text::isValidUtf8("cut \xc3"));
    }

    void graphemes() {
        // Five code points in seven UTF-16 units make three graphemes: e with its combining
        // accent, x, and a thumb with its skin tone.
        const QString text = u"e\u0301x\U0001F44D\U0001F3FD"_s;
        QCOMPARE(Text::graphemeCount(text), 3);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE(Text::graphemes(text), (QStringList{u"e\u0301"_s, u"x"_s, u"\U0001F44D\U0001F3FD"_s}));
        QCOMPARE(Text::lowered(u"\u0130"_s).size(), 2); // full lower-casing: I with dot above
    }

    void uuid() {
        const QUuid id = QUuid::createUuid();
        QCOMPARE(Text::parseUuid(Text::uuidText(id)), std::optional(id));
        QCOMPARE(Text::parseUuid(Text::uuidText(id).toLower()), std::optional(id));
        QCOMPARE(Text::parseUuid(id.toString()), std::nullopt); // braces
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "TestText.moc"
