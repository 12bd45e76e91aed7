/*
 * Checks how config text is read from disk, split into lines, broken into keyword and arguments,
 * and rendered back. Most tests are table-driven: a function ending in _data fills rows, and Qt
 * Test runs the slot of the same name once per row, with QFETCH pulling the columns by name.
 * Tokenizer results are compared with expected values, with what ConfigLine reports and, for a few
 * forms, with the output of a real ssh. File states are produced in a fresh temporary directory
 * for each row, while layout checks also use the fixture directory compiled in as
 * KEYLOFT_FIXTURES_DIR.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ConfigFile.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// Lets the enum travel through QTest::addColumn and QFETCH, which store row values as meta types.
Q_DECLARE_METATYPE(ConfigText::State)

class TestConfigFile : public QObject {
    Q_OBJECT

    static QString fixturesDir() { return QStringLiteral(KEYLOFT_FIXTURES_DIR) + u"/config/files"_s; }

    // A failed QVERIFY or QCOMPARE here records the failure but returns only from this helper, so
    // the calling test runs on. The bytes are flushed and the file closed when `file` goes out of
    // scope, which is before the caller reads the path.
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private Q_SLOTS:
    // Rows without a keyword carry a null QString and an empty list: the slot skips the keyword
    // column for them but still compares the arguments.
    void tokenize_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("hasKeyword");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("trailing comment after blanks")
            << u"  HostName  db1.lan  # office"_s << true << u"hostname"_s << QStringList{u"db1.lan"_s};
        QTest::newRow("equals without blanks")
            << u"Host=a b"_s << true << u"host"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("equals between blanks") << u"Host = a"_s << true << u"host"_s << QStringList{u"a"_s};
        // Only one equals sign belongs to the separator. In "Host==a" the first is consumed after
        // the keyword and the second is already the first character of the argument "=a".
        QTest::newRow("second equals starts an argument")
            << u"Host==a"_s << true << u"host"_s << QStringList{u"=a"_s};
        QTest::newRow("equals with nothing after") << u"Host="_s << true << u"host"_s << QStringList{};
        QTest::newRow("equals inside an argument is ordinary")
            << u"SetEnv A=b"_s << true << u"setenv"_s << QStringList{u"A=b"_s};
        QTest::newRow("quoted argument holds blanks") << u"IdentityFile \"~/My Keys/id\""_s << true
                                                      << u"identityfile"_s << QStringList{u"~/My Keys/id"_s};
        QTest::newRow("quoted argument holds a hash")
            << u"User \"a # b\" c"_s << true << u"user"_s << QStringList{u"a # b"_s, u"c"_s};
        QTest::newRow("hash inside an argument is ordinary")
            << u"IdentityFile ~/.ssh/id#1"_s << true << u"identityfile"_s << QStringList{u"~/.ssh/id#1"_s};
        // No blank is needed after a closing quote: the b that follows it starts a second argument
        // instead of extending the first.
        QTest::newRow("closing quote ends the argument")
            << u"Host \"a\"b"_s << true << u"host"_s << QStringList{u"a"_s, u"b"_s};
        // A quote is special only as the first character of an argument. Here it comes after the
        // a, so it is kept, and the blank still splits the text into two arguments.
        QTest::newRow("quote inside an argument is ordinary")
            << u"Host a\"b c"_s << true << u"host"_s << QStringList{u"a\"b"_s, u"c"_s};
        QTest::newRow("backslash is not an escape")
            << u"User \"a\\\" b"_s << true << u"user"_s << QStringList{u"a\\"_s, u"b"_s};
        QTest::newRow("two quotes give one empty argument")
            << u"Host \"\""_s << true << u"host"_s << QStringList{u""_s};
        QTest::newRow("lone quote gives one empty argument")
            << u"Host \""_s << true << u"host"_s << QStringList{u""_s};
        QTest::newRow("unterminated quote runs to the end")
            << u"Host \"a b"_s << true << u"host"_s << QStringList{u"a b"_s};
        QTest::newRow("keyword alone") << u"Host"_s << true << u"host"_s << QStringList{};
        QTest::newRow("tabs and carriage returns are blanks")
            << u"\tUser\t\rbob\r"_s << true << u"user"_s << QStringList{u"bob"_s};
        // In the middle of a line a form feed separates nothing, so the whole text becomes one
        // keyword with no arguments. The next rows show that at the end of a line it is dropped
        // like a blank.
        QTest::newRow("form feed is not a blank")
            << u"User\fbob"_s << true << u"user\fbob"_s << QStringList{};
        QTest::newRow("trailing form feed is a blank")
            << u"IdentityFile ~/.ssh/k\f"_s << true << u"identityfile"_s << QStringList{u"~/.ssh/k"_s};
        QTest::newRow("trailing form feeds among blanks")
            << u"Host api\f \t\f"_s << true << u"host"_s << QStringList{u"api"_s};
        QTest::newRow("form feed after a keyword alone") << u"Host\f"_s << true << u"host"_s << QStringList{};
        // Stripping from the end stops before the first character, so a line holding just a form
        // feed keeps it as its keyword. In the next row the first character is a blank, the form
        // feed after it goes, and no keyword is left.
        QTest::newRow("a first character is never stripped") << u"\f"_s << true << u"\f"_s << QStringList{};
        QTest::newRow("blank then form feed") << u" \f"_s << false << QString() << QStringList{};
        QTest::newRow("capitals lowered, arguments kept")
            << u"HOSTNAME Db1.LAN"_s << true << u"hostname"_s << QStringList{u"Db1.LAN"_s};
        QTest::newRow("non-ASCII keyword lowered fully")
            << u"ÜSER Ä"_s << true << u"üser"_s << QStringList{u"Ä"_s};
        // A hash opens a comment only where a new word would start. Inside the keyword it is an
        // ordinary character, giving "host#a".
        QTest::newRow("hash in the keyword is ordinary")
            << u"Host#a b"_s << true << u"host#a"_s << QStringList{u"b"_s};
        QTest::newRow("empty line") << u""_s << false << QString() << QStringList{};
        QTest::newRow("all blanks") << u" \t\r "_s << false << QString() << QStringList{};
        QTest::newRow("comment") << u"# Host a"_s << false << QString() << QStringList{};
        QTest::newRow("indented comment") << u"   # x"_s << false << QString() << QStringList{};
        QTest::newRow("line starting with equals") << u"=x"_s << false << QString() << QStringList{};
        QTest::newRow("indented equals") << u"  = x y"_s << false << QString() << QStringList{};
    }
    void tokenize() {
        QFETCH(QString, line);
        QFETCH(bool, hasKeyword);
        QFETCH(QString, keyword);
        QFETCH(QStringList, arguments);

        const auto tokens = ConfigTokenizer::tokenize(line);
        QCOMPARE(tokens.has_value(), hasKeyword);
        // ConfigLine must give the same answers as the static tokenizer while keeping the raw line
        // untouched, since rendering writes the raw text back.
        const ConfigLine configLine(line);
        QCOMPARE(configLine.raw(), line);
        QCOMPARE(configLine.keyword().has_value(), hasKeyword);
        if (hasKeyword) {
            QCOMPARE(tokens->keyword, keyword);
            QCOMPARE(tokens->arguments, arguments);
            QCOMPARE(*configLine.keyword(), keyword);
        }
        // Stands outside the condition on purpose of coverage: a blank or comment line must report
        // an empty argument list, not just a missing keyword.
        QCOMPARE(configLine.arguments(), arguments);
    }

    // Forms on which the tokenizer and OpenSSH's own reader agree: ssh -G shows the value it read.
    void tokenizeAgreesWithSsh_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("trailing comment") << u"User bob # c"_s;
        QTest::newRow("equals") << u"User=bob"_s;
        QTest::newRow("spaced equals") << u"User = bob"_s;
        QTest::newRow("double equals") << u"User==bob"_s;
        QTest::newRow("tab and quoted hash") << u"User\t\"b#ob\""_s;
        QTest::newRow("quoted blank") << u"User \"bo b\""_s;
        QTest::newRow("capital keyword") << u"USER Bob"_s;
        QTest::newRow("carriage return before line end") << u"User bob\r"_s;
        QTest::newRow("trailing form feed") << u"User bob\f"_s;
        QTest::newRow("form feeds and blanks at the end") << u"User bob\f \f\t"_s;
    }
    // Writes the line as a whole config file, lets ssh report the user it read, and requires the
    // tokenizer to find that same value as its single argument.
    void tokenizeAgreesWithSsh() {
        QFETCH(QString, line);
        TestHome home;
        QVERIFY(home.isValid());
        home.write(home.sshPath(u"config"_s), line.toUtf8() + '\n');

        QProcess ssh;
        // An empty environment keeps the child from simply inheriting the test's own variables.
        ssh.setProcessEnvironment(QProcessEnvironment());
        // With -G ssh prints the resolved options and exits without connecting. -F names the
        // config to read instead of the default ones, and "--" ends the options so that h is taken
        // as the host.
        ssh.start(home.tool(u"ssh"_s), {u"-G"_s, u"-F"_s, home.sshPath(u"config"_s), u"--"_s, u"h"_s});
        QVERIFY(ssh.waitForFinished(20000));
        QCOMPARE(ssh.exitCode(), 0);
        QString sshUser;
        for (const QString &output : QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n')) {
            // The blank in the prefix keeps out options such as userknownhostsfile. Cutting off
            // five characters, rather than splitting at blanks, keeps a value like "bo b" whole.
            if (output.startsWith(u"user "_s))
                sshUser = output.mid(5);
        }
        const auto tokens = ConfigTokenizer::tokenize(line);
        QVERIFY(tokens);
        QCOMPARE(tokens->keyword, u"user"_s);
        QCOMPARE(tokens->arguments, QStringList{sshUser});
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("lineEnding");
        QTest::addColumn<bool>("endsWithNewline");
        QTest::addColumn<QString>("rendered");

        // Empty text has no lines at all, whereas a single line feed is one empty line that is
        // terminated. Without any CR LF the line ending is a plain line feed.
        QTest::newRow("empty text") << u""_s << QStringList{} << u"\n"_s << false << u""_s;
        QTest::newRow("one line feed") << u"\n"_s << QStringList{u""_s} << u"\n"_s << true << u"\n"_s;
        QTest::newRow("no final newline") << u"a"_s << QStringList{u"a"_s} << u"\n"_s << false << u"a"_s;
        QTest::newRow("CR LF throughout")
            << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s} << u"\r\n"_s << true << u"a\r\nb\r\n"_s;
        // One CR LF anywhere sets the ending for the whole file, so the LF after b is rendered as
        // CR LF. Such a file does not come back byte for byte.
        QTest::newRow("mixed endings become CR LF") << u"a\r\nb\nc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s}
                                                    << u"\r\n"_s << false << u"a\r\nb\r\nc"_s;
        QTest::newRow("lone CR stays in the line")
            << u"a\rb\n"_s << QStringList{u"a\rb"_s} << u"\n"_s << true << u"a\rb\n"_s;
        QTest::newRow("CR before a lone LF stays without any CR LF")
            << u"a\r\rb\r"_s << QStringList{u"a\r\rb\r"_s} << u"\n"_s << false << u"a\r\rb\r"_s;
        // Only the CR directly before the LF belongs to the ending. The other stays in the line as
        // "a\r", so joining with CR LF restores the text exactly.
        QTest::newRow("CR CR LF loses one CR")
            << u"a\r\r\nb\r\n"_s << QStringList{u"a\r"_s, u"b"_s} << u"\r\n"_s << true << u"a\r\r\nb\r\n"_s;
        QTest::newRow("trailing CR without LF is kept")
            << u"a\r\nb\r"_s << QStringList{u"a"_s, u"b\r"_s} << u"\r\n"_s << false << u"a\r\nb\r"_s;
        // The last line feed ends the third line instead of opening a fourth; endsWithNewline
        // records it, so rendering puts it back.
        QTest::newRow("trailing blank lines")
            << u"a\n\n\n"_s << QStringList{u"a"_s, u""_s, u""_s} << u"\n"_s << true << u"a\n\n\n"_s;
        QTest::newRow("leading blank line")
            << u"\na"_s << QStringList{u""_s, u"a"_s} << u"\n"_s << false << u"\na"_s;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QFETCH(QString, lineEnding);
        QFETCH(bool, endsWithNewline);
        QFETCH(QString, rendered);

        const ConfigFile file(u"/x/config"_s, text);
        QCOMPARE(file.url, u"/x/config"_s);
        QStringList raws;
        for (const ConfigLine &line : file.lines)
            raws.append(line.raw());
        QCOMPARE(raws, lines);
        QCOMPARE(file.lineEnding, lineEnding);
        QCOMPARE(file.endsWithNewline, endsWithNewline);
        QCOMPARE(file.render(), rendered);
    }

    // Lines hold no ending of their own, so an inserted line takes on the file's CR LF when
    // rendered.
    void editedFileKeepsItsLayout() {
        ConfigFile file(u"/x/config"_s, u"Host a\r\n  User x\r\n  Port 2\r\n"_s);
        QCOMPARE(file.lines[1].keyword(), u"user"_s);
        file.lines.removeAt(1);
        file.lines.insert(0, ConfigLine(u"Include other"_s));
        QCOMPARE(file.render(), u"Include other\r\nHost a\r\n  Port 2\r\n"_s);
        // The text ended with a newline, yet with no lines left nothing is rendered, not even a
        // lone CR LF.
        file.lines.clear();
        QCOMPARE(file.render(), u""_s);
    }

    void fixturesRenderByteForByte_data() {
        QTest::addColumn<QString>("path");
        const QDir dir(fixturesDir());
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        // Guards against a wrong or emptied fixture directory, which would otherwise leave few or
        // no rows to check. A file added there must be valid UTF-8 within the size limit and must
        // not mix line endings, or the round trip fails.
        QVERIFY(names.size() >= 10);
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
    void fixturesRenderByteForByte() {
        QFETCH(QString, path);
        const ConfigText read = ConfigFile::readText(path);
        QCOMPARE(read.state, ConfigText::State::ok);
        const ConfigFile file(path, read.text);
        // Compares with the bytes from disk rather than the decoded text, so a loss in decoding
        // would show up too.
        QCOMPARE(file.render().toUtf8(), read.bytes);
        for (const ConfigLine &line : file.lines)
            QCOMPARE(ConfigLine(line.raw()), line);
    }

    // A parsed file's lines keep only where they start and pack their keyword and argument count;
    // the rare lines that don't fit the packed form read the same as any other.
    void parsedLinesReadAsAlone_data() {
        QTest::addColumn<QString>("text");
        QStringList patterns;
        for (int i = 0; i < 300; ++i)
            patterns.append(u"h%1"_s.arg(i));
        QTest::newRow("300 arguments") << u"Host "_s + patterns.join(u' ') + u"\n  User bob\n"_s;
        // Lists the same unusual keyword in two spellings and with different argument counts, so a
        // mix-up between lines sharing a keyword would be noticed.
        QTest::newRow("a keyword of its own") << u"ÜSER Ä b\nFrobnicate\nfrobnicate x \"\"\nHost a\n"_s;
        QTest::newRow("CR LF, then a keyword alone") << u"Host a\r\n  User \"b c\"\r\nHost\r\nPort 2"_s;
        // Past about 16 million bytes the lines go on in a second store of their spans.
        QTest::newRow("lines after a 16 MiB comment")
            << u"Host a b\n#"_s + QString(1 << 24, u'x') + u"\n  Port 22\n  User \"x y\"\n"_s;
    }
    // Compares each line of a parsed file with a line built from its raw text alone, and the
    // arguments also with a direct tokenizer run. Rows need one consistent line ending, because
    // the rendered text must equal the input.
    void parsedLinesReadAsAlone() {
        QFETCH(QString, text);
        const ConfigFile file(u"/x/config"_s, text);
        QCOMPARE(file.render(), text);
        for (const ConfigLine &line : file.lines) {
            const ConfigLine alone(line.raw());
            QCOMPARE(line.keyword(), alone.keyword());
            QCOMPARE(line.arguments(), alone.arguments());
            QCOMPARE(line.argumentCount(), alone.argumentCount());
            const auto tokens = ConfigTokenizer::tokenize(line.raw());
            QCOMPARE(line.arguments(), tokens ? tokens->arguments : QStringList());
        }
    }

    // The indexes follow the line order of the fixture, so editing that file means updating them
    // here.
    void fixtureTokens() {
        const ConfigText read = ConfigFile::readText(fixturesDir() + u"/quotes-comments.conf"_s);
        QVERIFY(read.isOk());
        const ConfigFile file(u"/x"_s, read.text);
        QCOMPARE(file.lines.size(), 8);
        QVERIFY(!file.lines[0].keyword());
        QCOMPARE(file.lines[1].arguments(), (QStringList{u"my host"_s, u"other"_s}));
        QCOMPARE(file.lines[2].arguments(), QStringList{u"~/My Keys/id#1"_s});
        QCOMPARE(file.lines[3].arguments(), QStringList{u"~/.ssh/id#2"_s});
        QCOMPARE(file.lines[4].arguments(), QStringList{u"ssh -W %h:%p jump"_s});
        QCOMPARE(file.lines[5].arguments(), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(file.lines[6].arguments(), QStringList{u""_s});
        QVERIFY(!file.lines[7].keyword());

        const ConfigText bom = ConfigFile::readText(fixturesDir() + u"/bom-unicode.conf"_s);
        // The byte order mark stays in the text as its first character; dropping it would break
        // the byte-for-byte rendering of this same fixture.
        QVERIFY(bom.text.startsWith(QChar(0xFEFF)));
        QCOMPARE(ConfigFile(u"/x"_s, bom.text).lines[1].arguments(), QStringList{u"élève"_s});
    }

    // Names refer to entries that readText() creates; a new row usually needs its entry added
    // there as well.
    void readText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ConfigText::State>("state");
        QTest::newRow("regular file") << u"file"_s << ConfigText::State::ok;
        QTest::newRow("empty file") << u"empty"_s << ConfigText::State::ok;
        QTest::newRow("missing") << u"nothing"_s << ConfigText::State::missing;
        // A path that runs through a regular file cannot exist, so it counts as missing rather
        // than unreadable.
        QTest::newRow("below a regular file") << u"file/config"_s << ConfigText::State::missing;
        QTest::newRow("dangling link") << u"dangling"_s << ConfigText::State::missing;
        QTest::newRow("link to a file") << u"link"_s << ConfigText::State::ok;
        QTest::newRow("directory") << u"dir"_s << ConfigText::State::unreadable;
        // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a
        // reader that blocked would hang the test.
        QTest::newRow("fifo is refused without blocking") << u"fifo"_s << ConfigText::State::unreadable;
        QTest::newRow("invalid UTF-8") << u"latin1"_s << ConfigText::State::invalidUtf8;
        QTest::newRow("UTF-8 surrogate") << u"surrogate"_s << ConfigText::State::invalidUtf8;
        QTest::newRow("truncated sequence") << u"truncated"_s << ConfigText::State::invalidUtf8;
        QTest::newRow("empty path") << u""_s << ConfigText::State::missing;
        QTest::newRow("exactly 16 MiB") << u"16MiB"_s << ConfigText::State::ok;
        QTest::newRow("larger than 16 MiB") << u"big"_s << ConfigText::State::unreadable;
    }
    void readText() {
        QFETCH(QString, name);
        QFETCH(ConfigText::State, state);

        QTemporaryDir dir;
        // The literal suffix keeps the embedded NUL: the array holds all 16 bytes, while a
        // conversion from a plain C string would stop after "Host a\n" at 7.
        const QByteArray fileBytes = "Host a\n\0 User b\n"_ba;
        writeFile(dir.filePath(u"file"_s), fileBytes);
        writeFile(dir.filePath(u"empty"_s), {});
        writeFile(dir.filePath(u"latin1"_s), "User \xe9l\xe8ve\n");
        // These three bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
        writeFile(dir.filePath(u"surrogate"_s), "User \xed\xa0\x80\n");
        // E2 announces a three-byte sequence, but the file ends after the second byte.
        writeFile(dir.filePath(u"truncated"_s), "User \xe2\x82");
        QDir(dir.path()).mkdir(u"dir"_s);
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600) == 0);
        QFile::link(dir.filePath(u"file"_s), dir.filePath(u"link"_s));
        QFile::link(dir.filePath(u"gone"_s), dir.filePath(u"dangling"_s));
        // Extending an empty file with truncate sets its size without writing the data. The sizes
        // are 16777216 and 16777217 bytes, one on each side of the limit. The content reads as NUL
        // bytes, which are valid UTF-8, so size alone decides the state.
        for (const auto &[sparse, size] :
             {std::pair{u"16MiB"_s, off_t(16) << 20}, {u"big"_s, (off_t(16) << 20) + 1}}) {
            writeFile(dir.filePath(sparse), {});
            QVERIFY(::truncate(QFile::encodeName(dir.filePath(sparse)).constData(), size) == 0);
        }

        // An empty name must reach readText as an empty path; joined to the directory it would
        // name the directory itself and give unreadable instead of missing.
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        const ConfigText read = ConfigFile::readText(path);
        QCOMPARE(read.state, state);
        // Only a missing file counts as not existing; unreadable and invalid ones do exist, so a
        // caller can tell them from an absent config.
        QCOMPARE(read.exists(), state != ConfigText::State::missing);
        // An error string comes with the unreadable state alone. Invalid UTF-8 is told by its
        // state, with the text left empty.
        QCOMPARE(read.errorString.isEmpty(), state != ConfigText::State::unreadable);
        if (state == ConfigText::State::ok)
            QCOMPARE(read.text.toUtf8(), read.bytes);
        else
            QVERIFY(read.text.isEmpty());
        if (name == u"file")
            QCOMPARE(read.bytes, fileBytes);
        // The raw bytes are still handed over when decoding fails, checked against a separate read
        // of the file.
        if (state == ConfigText::State::invalidUtf8)
            QCOMPARE(read.bytes, TestHome::read(path));
        if (name == u"16MiB")
            QCOMPARE(read.bytes.size(), ConfigFile::maxFileSize);
        if (name == u"big")
            QCOMPARE(read.errorString, u"larger than 16 MiB"_s);
    }

    void unreadablePermissions() {
        // Permission bits do not stop root from reading, so the expected state could not occur.
        if (::geteuid() == 0)
            QSKIP("root reads a mode-000 file; the directory case covers unreadable files");
        QTemporaryDir dir;
        writeFile(dir.filePath(u"secret"_s), "Host a\n");
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(u"secret"_s)).constData(), 0) == 0);
        const ConfigText read = ConfigFile::readText(dir.filePath(u"secret"_s));
        QCOMPARE(read.state, ConfigText::State::unreadable);
        QVERIFY(!read.errorString.isEmpty());
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "TestConfigFile.moc"
