/*
 * Checks the blocks, files and problems that ConfigLoader::load reports for ssh configuration
 * trees written below a home made for the test. A test writes its files, loads them through that
 * home's environment, then compares either a compact text form of the blocks or the identity files
 * they would give a host. For the second kind of check the real ssh reads the same tree and serves
 * as the reference, so the expected order needs no hand-written list. The home is shared state,
 * replaced around every test function and data row, so nothing written by one row reaches the
 * next.
 */
#include <algorithm>
#include <clocale>
#include <memory>

#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ConfigLoader.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// Needed so that a state can be stored in a test data column and fetched back from it.
Q_DECLARE_METATYPE(ConfigText::State)

class TestConfigLoader : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // Paths are relative to ~/.ssh; tests that need files elsewhere in the home call m_home->write
    // with a full path.
    void write(const QString &relative, const QByteArray &text) const {
        m_home->write(m_home->sshPath(relative), text);
    }
    QString path(const QString &relative) const { return m_home->sshPath(relative); }
    // Loads again on every call, so a test can change files and compare the result before and
    // after.
    LoadedConfig load() const { return ConfigLoader::load(m_home->environment()); }

    // "host a b @config:3 [user bob; port 2]": kind, file below ~/.ssh, header line, options.
    QString describe(const ConfigBlock &block) const {
        // Stays in place for a block that is neither Host nor Match.
        QString kind = u"global"_s;
        if (block.kind.isHost())
            kind = u"host "_s + block.kind.patterns().join(u' ');
        else if (block.kind.isMatch())
            kind = u"match "_s + block.kind.criteria();
        QStringList options;
        // Trimming removes the space left behind a keyword without arguments. Keywords are not
        // lower-cased here, so an expected "identityfile" for a written "IdentityFile" also checks
        // what keyword() returns.
        for (const BlockOption &option : block.options)
            options.append((option.keyword() + u' ' + option.arguments().join(u' ')).trimmed());
        const QString file = QDir(m_home->sshDir()).relativeFilePath(block.file);
        // Header lines count from 0. A block without a header of its own, such as global options
        // or the first block of an included file, shows "-".
        const QString header = block.headerLineIndex ? QString::number(*block.headerLineIndex) : u"-"_s;
        return u"%1 @%2:%3 [%4]"_s.arg(kind, file, header, options.join(u"; "_s));
    }
    QStringList describe(const LoadedConfig &config) const {
        QStringList result;
        for (const ConfigBlock &block : config.blocks)
            result.append(describe(block));
        return result;
    }

    // What ssh -G, reading only this home's config, lists as identity files for a host, in its
    // order; only the /k/ markers the tests write, not ssh's defaults.
    QStringList sshIdentityFiles(const QString &host, QString *error = nullptr) const {
        QProcess ssh;
        // An empty environment keeps variables of the process running the tests from influencing
        // ssh.
        ssh.setProcessEnvironment(QProcessEnvironment());
        // -G prints the resolved options without connecting, and "--" ends the options so that the
        // host can't be read as one.
        ssh.start(m_home->tool(u"ssh"_s), {u"-G"_s, u"-F"_s, path(u"config"_s), u"--"_s, host});
        // Failures come back as a one-entry list in angle brackets. loaderIdentityFiles collects
        // only /k/ paths, so such a list can't equal its result by accident, and a failed
        // comparison prints the reason.
        if (!ssh.waitForFinished(20000))
            return {u"<ssh did not finish>"_s};
        // Must come before the exit checks: the tests that expect ssh to refuse a tree read this
        // text to see why it did.
        if (error)
            *error = QString::fromUtf8(ssh.readAllStandardError()).trimmed();
        if (ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0)
            return {u"<ssh failed>"_s};
        QStringList files;
        for (const QString &line : QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n')) {
            // "identityfile " is 13 characters long, so "identityfile /k/top" becomes "/k/top".
            if (line.startsWith(u"identityfile /k/"_s))
                files.append(line.mid(13));
        }
        return files;
    }

    // The identity files the loaded blocks give a host, read in block order the way ssh applies
    // them: a block applies when it and every block it was included from is global, "Match all",
    // or a Host block whose patterns match and whose exclusions don't; ssh drops repeated
    // identity files.
    static QStringList loaderIdentityFiles(const LoadedConfig &config, const QString &host) {
        // Host and patterns are both lower-cased, which makes the match ignore case.
        const QByteArray name = host.toLower().toUtf8();
        // Without flags, "*" in fnmatch also matches dots, so "*.lan" covers "x.lan" and "a.b.lan"
        // alike.
        const auto matches = [&](const QString &pattern) {
            return ::fnmatch(pattern.toLower().toUtf8().constData(), name.constData(), 0) == 0;
        };
        QStringList files;
        const auto applies = [&](const ConfigBlock::Kind &kind) {
            if (kind.isGlobal())
                return true;
            // Other criteria aren't evaluated and count as not applying, so a tree compared with
            // ssh through this helper should use no Match line but "Match all".
            if (kind.isMatch())
                return kind.criteria() == u"all";
            bool matched = false;
            // A matching exclusion decides at once, wherever it stands in the list. With "beta
            // !nope.lan *.lan", nope.lan is refused at the second pattern although the third would
            // match, while x.lan passes. A list of exclusions alone matches nothing, since matched
            // stays false.
            for (const QString &pattern : kind.patterns()) {
                if (pattern.startsWith(u'!') && matches(pattern.mid(1)))
                    return false;
                matched = matched || (!pattern.startsWith(u'!') && matches(pattern));
            }
            return matched;
        };
        // A Host block in an included file needs its own patterns and those of the including block
        // to match: "Host gamma delta" included below "Host delta beta" applies to delta only.
        for (const ConfigBlock &block : config.blocks) {
            if (!applies(block.kind) ||
                !std::all_of(block.enclosingKinds.begin(), block.enclosingKinds.end(), applies))
                continue;
            // Keeps the first occurrence of a path and its position, which matters when a shared
            // file is included from several blocks that apply.
            for (const BlockOption &option : block.options) {
                if (option.keyword() == u"identityfile" && !option.arguments().isEmpty() &&
                    option.arguments()[0].startsWith(u"/k/"_s) && !files.contains(option.arguments()[0]))
                    files.append(option.arguments()[0]);
            }
        }
        return files;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row; if the check fails, the row's
    // body isn't run.
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }
    // Also runs after a failed row, where QVERIFY or QCOMPARE has already returned from the test
    // function.
    void cleanup() { m_home.reset(); }

    // Each row gives the text of config, the text of an included file x, and the expected blocks
    // in the form describe produces. A null x means the file isn't written, which differs from a
    // file that is there but holds no options.
    void blocks_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("x");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("included file's first block takes the including block's kind")
            << "Host a\nInclude x\n"_ba
            << "IdentityFile ~/.ssh/k\nHost y\n"_ba
            << QStringList{u"host a @config:0 []"_s, u"host a @x:- [identityfile ~/.ssh/k]"_s,
                           u"host y @x:1 []"_s};
        QTest::newRow("included blocks follow the whole block, later options included")
            << "Host a\n  User before\n  Include x\n  User after\nHost b\n"_ba
            << "Port 2\n"_ba
            << QStringList{u"host a @config:0 [user before; user after]"_s, u"host a @x:- [port 2]"_s,
                           u"host b @config:4 []"_s};
        QTest::newRow("config starting with Host has no global block")
            << "# keys\n\nHost a\n  User x\n"_ba << QByteArray()
            << QStringList{u"host a @config:2 [user x]"_s};
        QTest::newRow("global options form a block")
            << "User bob\nHost a\n"_ba << QByteArray()
            << QStringList{u"global @config:- [user bob]"_s, u"host a @config:1 []"_s};
        // The double space and the tab collapse to single spaces, and the quotes around true are
        // gone.
        QTest::newRow("match payload joined with single spaces")
            << "Match  host *.lan\texec \"true\"\n  User m\n"_ba << QByteArray()
            << QStringList{u"match host *.lan exec true @config:0 [user m]"_s};
        // Two global blocks are without options here, the one in x and the one in config that
        // holds only the Include, and neither is listed.
        QTest::newRow("empty included file in a global block adds nothing")
            << "Include x\nHost a\n"_ba
            << "# nothing\n"_ba << QStringList{u"host a @config:1 []"_s};
        // Unlike the global case, the block inherited from Host a is listed even though it has no
        // options.
        QTest::newRow("empty included file in a host block keeps its inherited block")
            << "Host a\n  Include x\n"_ba
            << "\n"_ba << QStringList{u"host a @config:0 []"_s, u"host a @x:- []"_s};
        QTest::newRow("included file's first block inherits a match")
            << "Match all\n  Include x\n"_ba
            << "User m\n"_ba << QStringList{u"match all @config:0 []"_s, u"match all @x:- [user m]"_s};
        // Covers an upper-case keyword, "=" as separator, a quoted argument whose space survives,
        // and a second argument after it. The bare Include yields neither an option nor a problem.
        QTest::newRow("options keep arguments and equals forms")
            << "HOST=a !b\n  IdentityFile=\"~/My Keys/id\" extra\n  Include\n"_ba << QByteArray()
            << QStringList{u"host a !b @config:0 [identityfile ~/My Keys/id extra]"_s};
        // Each name starts with a space, so the list can be appended directly to "Include x" and
        // makes 301 arguments in all. None of the 300 names exists, and blocks() also checks that
        // they cause no problem.
        QByteArray missing;
        for (int i = 0; i < 300; ++i)
            missing += " missing-" + QByteArray::number(i);
        QTest::newRow("an Include line of many arguments is no option")
            << "Host a\n  Include x" + missing + "\n  User after\n"_ba
            << "Port 2\n"_ba << QStringList{u"host a @config:0 [user after]"_s, u"host a @x:- [port 2]"_s};
        // A carriage return left in an argument would show up here as part of "u", "a" or "1".
        QTest::newRow("CR LF file") << "User u\r\nHost a\r\n  Port 1\r\n"_ba << QByteArray()
                                    << QStringList{u"global @config:- [user u]"_s,
                                                   u"host a @config:1 [port 1]"_s};
    }
    void blocks() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, x);
        QFETCH(QStringList, expected);
        write(u"config"_s, config);
        // Tests for null rather than empty, so a row can still ask for an empty x.
        if (!x.isNull())
            write(u"x"_s, x);

        const LoadedConfig loaded = load();
        QCOMPARE(describe(loaded), expected);
        QVERIFY(loaded.problems.isEmpty());
        QCOMPARE(loaded.userConfigState, ConfigText::State::ok);
        QVERIFY(loaded.userConfig);
        // The loaded file must equal one built directly from the same path and text, so the loader
        // may not alter the content on the way.
        QCOMPARE(*loaded.userConfig, ConfigFile(path(u"config"_s), QString::fromUtf8(config)));
        QCOMPARE(loaded.files.value(path(u"config"_s)), *loaded.userConfig);
        // Two files when x was written and config includes it, otherwise config alone.
        QCOMPARE(loaded.files.size(), x.isNull() || !config.contains("Include x") ? 1 : 2);
    }

    void userConfigStates_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<ConfigText::State>("state");
        QTest::newRow("missing") << u"missing"_s << ConfigText::State::missing;
        QTest::newRow("directory") << u"directory"_s << ConfigText::State::unreadable;
        // Opening a FIFO for reading normally blocks until a writer appears, and here none does,
        // so this row also shows that load returns.
        QTest::newRow("FIFO") << u"fifo"_s << ConfigText::State::unreadable;
        QTest::newRow("not UTF-8") << u"latin1"_s << ConfigText::State::invalidUtf8;
    }
    void userConfigStates() {
        QFETCH(QString, kind);
        QFETCH(ConfigText::State, state);
        // The "missing" row matches none of these branches and leaves ~/.ssh without a config.
        if (kind == u"directory")
            QVERIFY(QDir().mkpath(path(u"config"_s)));
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path(u"config"_s)).constData(), 0600), 0);
        // In UTF-8 the byte e9 starts a three-byte sequence, so the line break that follows makes
        // the text invalid.
        if (kind == u"latin1")
            write(u"config"_s, "Host caf\xe9\n");

        const LoadedConfig loaded = load();
        QCOMPARE(loaded.userConfigState, state);
        // A missing config is an ordinary case without an error text; the other states must carry
        // one.
        QCOMPARE(loaded.userConfigError.isEmpty(), state == ConfigText::State::missing);
        // A config that can't be used yields no files or blocks at all. Its failure is reported
        // through userConfigState and userConfigError, while problems stays empty.
        QVERIFY(!loaded.userConfig && loaded.files.isEmpty() && loaded.blocks.isEmpty());
        QVERIFY(loaded.problems.isEmpty());
    }

    void rulesFileIsNeverFollowed() {
        // Names the managed file in three ways: relative, through "~", and through a glob that
        // also matches other.conf.
        write(u"config"_s,
              "Include keyloft-managed.conf\nInclude ~/.ssh/keyloft-managed.conf\nInclude *.conf\n"
              "Host a\n  User x\n");
        // The file exists and holds a block, so the missing "host ruled" below shows that it was
        // passed over and not merely absent. No problem is reported for it either.
        write(SSHEnvironment::managedFileName, "Host ruled\n  User y\n");
        write(u"other.conf"_s, "Host o\n");
        const LoadedConfig loaded = load();
        QCOMPARE(describe(loaded),
                 (QStringList{u"host o @other.conf:0 []"_s, u"host a @config:3 [user x]"_s}));
        QVERIFY(loaded.problems.isEmpty());
        QCOMPARE(loaded.files.keys(), (QStringList{path(u"config"_s), path(u"other.conf"_s)}));
    }

    // ssh has no cycle check: it follows a cycle until it passes its depth limit and rejects
    // the configuration. The loader stops there too, instead of walking every path of the cycle.
    void cyclesStopReadingAsSshDoes() {
        // The file includes itself from its first, global block. The loop file exists, yet it must
        // not appear in the result, because reading has ended before Host h's Include is reached.
        write(u"config"_s, "User a\nInclude config\nHost h\n  Include loop\n");
        write(u"loop"_s, "Port 1\n");
        const LoadedConfig loaded = load();
        // The blocks of config appear once, not once for every level of the descent.
        QCOMPARE(describe(loaded), (QStringList{u"global @config:- [user a]"_s, u"host h @config:2 []"_s}));
        QCOMPARE(loaded.problems,
                 QStringList{u"Includes nested too deeply at "_s + path(u"config"_s) + u'.'});
        QCOMPARE(loaded.files.keys(), QStringList{path(u"config"_s)});
        QString error;
        QCOMPARE(sshIdentityFiles(u"h"_s, &error), QStringList{u"<ssh failed>"_s});
        QVERIFY2(error.contains(u"recursive"_s), qPrintable(error));
    }

    // Eight files that each include the whole folder: every ordering of them is a path of
    // includes (about 110,000), which took 16 s; ssh rejects at its first descent.
    void filesIncludingTheirOwnFolderStopAtOnce() {
        // The glob yields conf.d/a first, and a includes the folder again, so the descent goes
        // from a to a until the limit. The files b to h are never reached, which is why one
        // problem and one block remain.
        write(u"config"_s, "Include ~/.ssh/conf.d/*\n");
        for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"})
            write(u"conf.d/"_s + QLatin1StringView(name),
                  "Host " + QByteArray(name) + "\n  IdentityFile /k/" + name + "\nInclude ~/.ssh/conf.d/*\n");
        const LoadedConfig loaded = load();
        QCOMPARE(loaded.problems,
                 QStringList{u"Includes nested too deeply at "_s + path(u"conf.d/a"_s) + u'.'});
        QCOMPARE(describe(loaded), QStringList{u"host a @conf.d/a:0 [identityfile /k/a]"_s});
        QString error;
        QCOMPARE(sshIdentityFiles(u"a"_s, &error), QStringList{u"<ssh failed>"_s});
        QVERIFY2(error.contains(u"recursive"_s), qPrintable(error));
    }

    // A file included from several places is read once and its blocks appear at each place;
    // a later change to it is not seen within the same load.
    void eachFileIsParsedOncePerLoad() {
        // Gives six blocks: shared in the global part, Host a, shared below it, Host b, and shared
        // twice for the repeated argument. Config's own global block has no options and isn't
        // listed, so shared sits at 0, 2, 4 and 5.
        write(u"config"_s, "Include shared\nHost a\n  Include shared\nHost b\n  Include shared shared\n");
        write(u"shared"_s, "IdentityFile /k/s\n");
        const LoadedConfig loaded = load();
        QCOMPARE(loaded.blocks.size(), 6);
        QCOMPARE(loaded.files.size(), 2);
        for (const qsizetype i : {0, 2, 4, 5})
            QCOMPARE(loaded.blocks[i].file, path(u"shared"_s));
        // Host c matches neither Host block and gets /k/s through the global Include alone.
        for (const char *host : {"a", "b", "c"})
            QCOMPARE(loaderIdentityFiles(loaded, QString::fromLatin1(host)),
                     sshIdentityFiles(QString::fromLatin1(host)));
    }

    // ".." after a link climbs from the link's target, as in the kernel and so in ssh.
    void dotDotAfterALinkLeavesTheTarget() {
        // conf.d links to dotfiles/ssh, so conf.d/../shared.conf is dotfiles/shared.conf.
        // Shortening the path as text would give ~/.ssh/shared.conf instead; both files exist with
        // different markers, so the result tells which one was read.
        m_home->write(m_home->homeDir() + u"/dotfiles/ssh/hosts.conf"_s, "Include conf.d/../shared.conf\n");
        m_home->write(m_home->homeDir() + u"/dotfiles/shared.conf"_s, "IdentityFile /k/beside-target\n");
        write(u"shared.conf"_s, "IdentityFile /k/beside-link\n");
        QVERIFY(QFile::link(m_home->homeDir() + u"/dotfiles/ssh"_s, path(u"conf.d"_s)));
        write(u"config"_s, "Include conf.d/hosts.conf\n");

        const LoadedConfig loaded = load();
        QVERIFY(loaded.problems.isEmpty());
        QVERIFY(loaded.files.contains(m_home->homeDir() + u"/dotfiles/shared.conf"_s));
        QCOMPARE(loaderIdentityFiles(loaded, u"h"_s), QStringList{u"/k/beside-target"_s});
        QCOMPARE(loaderIdentityFiles(loaded, u"h"_s), sshIdentityFiles(u"h"_s));
    }

    void formFeedsEndLinesAsInSsh() {
        // Form feeds stand singly and doubled at line ends, after patterns and after option
        // arguments.
        write(u"config"_s, "Host api\f\n  IdentityFile /k/api\f\f\nHost *\f\n  IdentityFile /k/all\n");
        const LoadedConfig loaded = load();
        // A form feed kept in the pattern would make it differ from "api".
        QCOMPARE(loaded.blocks.first().kind, ConfigBlock::Kind::host({u"api"_s}));
        QCOMPARE(loaderIdentityFiles(loaded, u"api"_s), (QStringList{u"/k/api"_s, u"/k/all"_s}));
        QCOMPARE(loaderIdentityFiles(loaded, u"api"_s), sshIdentityFiles(u"api"_s));
        // Parsing drops the form feeds from the arguments, but rendering must give back the file
        // byte for byte.
        QCOMPARE(loaded.userConfig->render().toUtf8(), TestHome::read(path(u"config"_s)));
    }

    // A chain ~/.ssh/config -> n1 -> ... -> n17: ssh itself refuses depth 17, and so does the loader.
    void nestingDepthAgreesWithSsh() {
        // With config at depth 0, n16 is the deepest file still read and n17 the first one
        // refused. That leaves 17 files and 17 blocks, config and n1 to n16. The n18 named in n17
        // is never written, and it isn't reached.
        write(u"config"_s, "IdentityFile /k/d0\nInclude n1\n");
        for (int depth = 1; depth <= 17; ++depth)
            write(u"n%1"_s.arg(depth),
                  u"IdentityFile /k/d%1\nInclude n%2\n"_s.arg(depth).arg(depth + 1).toUtf8());

        LoadedConfig loaded = load();
        QCOMPARE(loaded.problems, QStringList{u"Includes nested too deeply at "_s + path(u"n17"_s) + u'.'});
        QCOMPARE(loaded.files.size(), 17);
        QCOMPARE(loaded.blocks.size(), 17);
        QCOMPARE(loaded.blocks[16].file, path(u"n16"_s));
        // One enclosing kind for each level above n16: config and n1 to n15, all global.
        QCOMPARE(loaded.blocks[16].enclosingKinds, QList<ConfigBlock::Kind>(16, ConfigBlock::Kind::global()));
        QString error;
        QCOMPARE(sshIdentityFiles(u"h"_s, &error), QStringList{u"<ssh failed>"_s});
        QVERIFY2(error.contains(u"recursive"_s), qPrintable(error));

        // Ends the chain at the deepest allowed file. n17 still exists, but nothing includes it
        // now, so ssh accepts the tree and both sides list /k/d0 to /k/d16.
        write(u"n16"_s, "IdentityFile /k/d16\n");
        loaded = load();
        QVERIFY(loaded.problems.isEmpty());
        QCOMPARE(loaded.files.size(), 17);
        QCOMPARE(loaderIdentityFiles(loaded, u"h"_s), sshIdentityFiles(u"h"_s));
        QCOMPARE(loaderIdentityFiles(loaded, u"h"_s).size(), 17);
    }

    void globsInBytewiseOrder() {
        write(u"config"_s, "Include conf.d/*\n");
        LoadedConfig loaded = load();
        QVERIFY(loaded.blocks.isEmpty() && loaded.problems.isEmpty()); // no such directory
        QVERIFY(QDir().mkpath(path(u"conf.d"_s)));
        loaded = load();
        QVERIFY(loaded.blocks.isEmpty() && loaded.problems.isEmpty()); // an empty one

        // Each file sets User to its own name, so the list of users shows the order in which the
        // files were read.
        for (const QString &name : {u"a"_s, u"b"_s, u"B"_s, u"_u"_s, u"é"_s, u"Z"_s})
            write(u"conf.d/"_s + name, u"User "_s.append(name).toUtf8());
        // Order of the first bytes in UTF-8: B 42, Z 5a, _ 5f, a 61, b 62, é c3.
        const QStringList bytewise{u"B"_s, u"Z"_s, u"_u"_s, u"a"_s, u"b"_s, u"é"_s};
        // Loads anew on each call, so the same check can run under different locales. value(0)
        // gives an empty entry instead of failing when a block has no option.
        const auto users = [&] {
            QStringList result;
            for (const ConfigBlock &block : load().blocks)
                result.append(block.options.value(0).arguments().value(0));
            return result;
        };
        QCOMPARE(users(), bytewise);

        // Under a locale with dictionary collation glob(3) sorts otherwise; the loader must not.
        QTemporaryDir locales;
        // Builds the locale in a temporary directory, so the test doesn't depend on it being
        // installed. The outcome isn't checked here; the setlocale call below shows whether it
        // worked.
        QProcess localedef;
        localedef.start(u"localedef"_s,
                        {u"-i"_s, u"en_US"_s, u"-f"_s, u"UTF-8"_s, locales.filePath(u"en_US.UTF-8"_s)});
        localedef.waitForFinished(60000);
        // Tells glibc where to look for locales, so it has to be set before setlocale.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // With nullptr, setlocale only reports the current name. It is copied because a later
        // setlocale call may overwrite the returned string.
        const QByteArray previous = std::setlocale(LC_COLLATE, nullptr);
        // A failed call leaves the locale unchanged, so only LOCPATH needs undoing before the skip
        // ends the function.
        if (!std::setlocale(LC_COLLATE, "en_US.UTF-8")) {
            qunsetenv("LOCPATH");
            QSKIP("no en_US.UTF-8 locale could be built here; byte order checked under the C locale only");
        }
        // Control run with plain glob(3): if it didn't put "a" first, the locale would sort like
        // bytes and the loader check would prove nothing.
        glob_t raw{};
        ::glob(QFile::encodeName(path(u"conf.d/*"_s)).constData(), 0, nullptr, &raw);
        // Decoded into its own string before globfree releases the paths.
        const QString firstByLocale = raw.gl_pathc > 0 ? QFile::decodeName(raw.gl_pathv[0]) : QString();
        ::globfree(&raw);
        // Results are only collected here and compared after the locale and LOCPATH are restored.
        // A failing QCOMPARE returns at once and would otherwise leave both set for the tests that
        // follow.
        const QStringList underLocale = users();
        std::setlocale(LC_COLLATE, previous.constData());
        qunsetenv("LOCPATH");
        QCOMPARE(firstByLocale, path(u"conf.d/a"_s)); // the locale really reorders
        QCOMPARE(underLocale, bytewise);
    }

    void unreadableIncludesBecomeProblems() {
        // Covers a directory, invalid UTF-8, a file without read permission and an oversized one.
        // The readable "ok" stands after a bad argument on the same line, so it shows that reading
        // goes on.
        write(u"config"_s, "Include conf.d\nHost a\n  Include latin1 ok\n  Include secret big\n");
        write(u"big"_s, {});
        // Extends the empty file to one byte over the limit without writing its content.
        QCOMPARE(::truncate(QFile::encodeName(path(u"big"_s)).constData(), ConfigFile::maxFileSize + 1), 0);
        QVERIFY(QDir().mkpath(path(u"conf.d"_s)));
        write(u"latin1"_s, "User caf\xe9\n");
        write(u"ok"_s, "User fine\n");
        // Root can read a mode-000 file, so secret isn't created then. Its Include matches nothing
        // in that case, which is no problem to report.
        const bool root = ::geteuid() == 0;
        if (!root)
            m_home->write(path(u"secret"_s), "User hidden\n", 0000);

        const LoadedConfig loaded = load();
        // Problems are expected in the order the Include arguments are read, so secret has to be
        // added between latin1 and big.
        QStringList expected{u"Couldn't read "_s + path(u"conf.d"_s) + u'.',
                             u"Couldn't read "_s + path(u"latin1"_s) + u'.'};
        if (!root)
            expected.append(u"Couldn't read "_s + path(u"secret"_s) + u'.');
        expected.append(u"Couldn't read "_s + path(u"big"_s) + u'.');
        QCOMPARE(loaded.problems, expected);
        QCOMPARE(describe(loaded), (QStringList{u"host a @config:1 []"_s, u"host a @ok:- [user fine]"_s}));
        QCOMPARE(loaded.files.keys(), (QStringList{path(u"config"_s), path(u"ok"_s)}));
        if (root)
            qInfo("running as root: a mode-000 file is readable, so only the directory and UTF-8 cases ran");
    }

    void fileIncludedTwiceAppearsTwice() {
        write(u"config"_s, "Host a\n  Include shared\nHost b\n  Include shared\n");
        write(u"shared"_s, "User s\n");
        const LoadedConfig loaded = load();
        QCOMPARE(describe(loaded), (QStringList{u"host a @config:0 []"_s, u"host a @shared:- [user s]"_s,
                                                u"host b @config:2 []"_s, u"host b @shared:- [user s]"_s}));
        // Two blocks come from shared, but the file is held once.
        QCOMPARE(loaded.files.size(), 2);
        // The two blocks from shared have the same content and differ in what encloses them. A
        // block standing directly in config has no enclosing kinds.
        QVERIFY(loaded.blocks[0].enclosingKinds.isEmpty());
        QCOMPARE(loaded.blocks[1].enclosingKinds, QList{ConfigBlock::Kind::host({u"a"_s})});
        QCOMPARE(loaded.blocks[3].enclosingKinds, QList{ConfigBlock::Kind::host({u"b"_s})});
    }

    void symbolicLinksAreResolved() {
        // The config reached through the link includes "extra" by a relative name, which is looked
        // up in ~/.ssh and not beside the real file in dotfiles.
        m_home->write(m_home->homeDir() + u"/dotfiles/ssh_config"_s, "Include extra\nHost a\n");
        m_home->write(m_home->homeDir() + u"/dotfiles/more/x"_s, "Host x\n");
        // A relative link, resolved from ~/.ssh where it stands; the next one is absolute and
        // points to a directory.
        QVERIFY(QFile::link(u"../dotfiles/ssh_config"_s, path(u"config"_s)));
        QVERIFY(QFile::link(m_home->homeDir() + u"/dotfiles/more"_s, path(u"extra.d"_s)));
        write(u"extra"_s, "Include extra.d/*\n"); // relative to ~/.ssh, not to the link's target

        const LoadedConfig loaded = load();
        const QString config = m_home->homeDir() + u"/dotfiles/ssh_config"_s;
        const QString x = m_home->homeDir() + u"/dotfiles/more/x"_s;
        QVERIFY(loaded.problems.isEmpty());
        // Files are known by their resolved path, so the config is listed under dotfiles and not
        // as ~/.ssh/config.
        QCOMPARE(loaded.userConfig->url, config);
        // Keys come sorted by path: ".ssh" before "dotfiles", and "more" before "ssh_config".
        QCOMPARE(loaded.files.keys(), (QStringList{path(u"extra"_s), x, config}));
        QCOMPARE(loaded.blocks.size(), 2);
        // x is included, by way of extra, from the part before Host a, so its block comes first.
        QCOMPARE(loaded.blocks[0].file, x);
        QCOMPARE(loaded.blocks[1].file, config);
    }

    // One tree with globs, nesting, a file included twice, an unmatched glob and a directory:
    // for every host, the identity files ssh -G lists come in the loader's block order.
    void treeOrderMatchesSsh_data() {
        QTest::addColumn<QString>("host");
        for (const char *host : {"alpha", "beta", "nope.lan", "x.lan", "gamma", "delta", "other"})
            QTest::newRow(host) << QString::fromLatin1(host);
    }
    void treeOrderMatchesSsh() {
        QFETCH(QString, host);
        // In each block the Include comes after the options, and additions should keep it so: ssh
        // reads an option after an Include later than the included file, while the loader keeps it
        // in the including block, ahead of the included ones. For nope.lan the order is top, B,
        // _u, alpha, one, two, one-lan, matchall, star; the exclusion leaves out beta.
        write(u"config"_s, "IdentityFile /k/top\n"
                           "Include conf.d/*.conf\n"
                           "Host alpha *.lan\n"
                           "  IdentityFile /k/alpha\n"
                           "  Include nested/one\n"
                           "Host beta !nope.lan *.lan\n"
                           "  IdentityFile /k/beta\n"
                           "Host gamma\n"
                           "  Include shared\n"
                           "Match all\n"
                           "  IdentityFile /k/matchall\n"
                           "Host delta beta\n"
                           "  IdentityFile /k/delta\n"
                           "  Include shared missing-* conf.d\n"
                           "Host *\n"
                           "  IdentityFile /k/star\n");
        write(u"conf.d/B.conf"_s, "IdentityFile /k/B\nHost beta\n  IdentityFile /k/B-beta\n");
        write(u"conf.d/a.conf"_s, "Host alpha\n  IdentityFile /k/a-alpha\n");
        write(u"conf.d/_u.conf"_s, "IdentityFile /k/_u\n");
        // Doesn't match *.conf, so /k/txt must appear on neither side and the file isn't among the
        // seven loaded.
        write(u"conf.d/skipped.txt"_s, "IdentityFile /k/txt\n");
        write(u"nested/one"_s,
              "IdentityFile /k/one\nInclude nested/two\nHost *.lan\n  IdentityFile /k/one-lan\n");
        write(u"nested/two"_s, "IdentityFile /k/two\nHost gamma\n  IdentityFile /k/two-gamma\n");
        write(u"shared"_s, "IdentityFile /k/shared\nHost gamma delta\n  IdentityFile /k/shared-gd\n");

        const LoadedConfig loaded = load();
        // The directory conf.d is a problem, whereas missing-*, which matches nothing, is not. The
        // load doesn't depend on the host, so every row sees the same problem.
        QCOMPARE(loaded.problems, QStringList{u"Couldn't read "_s + path(u"conf.d"_s) + u'.'});
        QCOMPARE(loaded.files.size(), 7);
        const QStringList fromLoader = loaderIdentityFiles(loaded, host);
        // Guards against two nearly empty lists agreeing. Even "other", which no named Host
        // pattern matches, gets top, B, _u, matchall and star.
        QVERIFY(fromLoader.size() >= 3);
        QCOMPARE(fromLoader, sshIdentityFiles(host));
    }
};

// Provides a main without a GUI application, so the tests need no display. The moc include after
// it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestConfigLoader)
#include "TestConfigLoader.moc"
