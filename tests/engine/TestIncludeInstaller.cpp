/*
 * Checks how one Include line for the app's rules file is put at the top of the user's ssh config,
 * recognized there and taken out again. The table tests work on text in memory: a string is parsed
 * into a ConfigFile, and the state or the new text that comes back is compared. The last test
 * writes the returned text into the temporary home itself and asks Resolver what ssh makes of it,
 * so it ties the text edits to their real effect.
 */
#include <QTest>

#include "IncludeInstaller.h"
#include "ManagedFileCodec.h"
#include "Resolver.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// Lets IncludeState be stored as a column type in the test tables.
Q_DECLARE_METATYPE(IncludeState)

class TestIncludeInstaller : public QObject {
    Q_OBJECT

    TestHome m_home;
    SSHEnvironment env() const { return m_home.environment(); }
    // Parses text as if it had been read from the user's config path. The optional return type
    // matches what state and installing take, where nullopt stands for a config file that does not
    // exist.
    std::optional<ConfigFile> file(const QString &text) const {
        return ConfigFile(env().userConfigURL, text);
    }
    QString ours() const { return IncludeInstaller::includeLine(env()); }

private Q_SLOTS:
    void texts() {
        QCOMPARE(IncludeInstaller::includeLine(env()), u"Include ~/.ssh/keyloft-managed.conf"_s);
        QCOMPARE(
            IncludeInstaller::marker(),
            u"# Added by Keyloft.app \u2014 keep this first. Delete this line to turn off app-managed rules."_s);
    }

    // Writability counts only while our line is missing: a file that has it reports installed or
    // misplaced even when it cannot be written.
    void state_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<IncludeState>("expected");
        using K = IncludeState::Kind;
        const auto of = [](K kind) { return IncludeState::of(kind); };
        QTest::newRow("no file, writable") << std::optional<QString>() << true << of(K::noConfigFile);
        QTest::newRow("no file, unwritable") << std::optional<QString>() << false << of(K::unwritable);
        QTest::newRow("nothing of ours") << std::optional(u"Host a\n"_s) << true << of(K::absent);
        QTest::newRow("nothing of ours, unwritable")
            << std::optional(u"Host a\n"_s) << false << of(K::unwritable);
        QTest::newRow("ours after Host is misplaced")
            << std::optional(u"Host *\n  User x\n\n\nInclude ~/.ssh/keyloft-managed.conf\n"_s) << true
            << IncludeState::misplaced(5);
        QTest::newRow("comments and globals above ours")
            << std::optional(u"# hi\nUser bob\nInclude ~/.ssh/keyloft-managed.conf\nHost a\n"_s) << true
            << of(K::installed);
        QTest::newRow("relative form counts")
            << std::optional(u"Include keyloft-managed.conf\n"_s) << true << of(K::installed);
        QTest::newRow("HOME form counts")
            << std::optional(u"include ${HOME}/.ssh/keyloft-managed.conf\n"_s) << true << of(K::installed);
        // ssh would read our file through this glob, but only an Include that names the file
        // itself counts.
        QTest::newRow("a glob is not ours")
            << std::optional(u"Include ~/.ssh/*.conf\nHost a\n"_s) << true << of(K::absent);
        QTest::newRow("unwritable but installed")
            << std::optional(u"Include keyloft-managed.conf\n"_s) << false << of(K::installed);
        QTest::newRow("Match counts as a block")
            << std::optional(u"Match all\nInclude keyloft-managed.conf\n"_s) << false
            << IncludeState::misplaced(2);
    }
    void state() {
        QFETCH(std::optional<QString>, text);
        QFETCH(bool, writable);
        QFETCH(IncludeState, expected);
        const auto parsed = text ? file(*text) : std::nullopt;
        QCOMPARE(IncludeInstaller::state(parsed, env(), writable), expected);
    }

    // The result starts with the marker and the Include, then one blank line before any remaining
    // text. Inserted lines take over the file's CRLF endings, and running it on its own output
    // changes nothing.
    void installing_data() {
        QTest::addColumn<std::optional<QString>>("before");
        QTest::addColumn<QString>("after");
        const QString top = IncludeInstaller::marker() + u'\n' + u"Include ~/.ssh/keyloft-managed.conf\n"_s;
        QTest::newRow("no file") << std::optional<QString>() << top;
        QTest::newRow("leading blanks dropped")
            << std::optional(u"\n\nHost a\n  User b\n"_s) << top + u"\nHost a\n  User b\n"_s;
        QTest::newRow("CRLF throughout")
            << std::optional(u"Host a\r\n  User b\r\n"_s)
            << QString(top).replace(u"\n"_s, u"\r\n"_s) + u"\r\nHost a\r\n  User b\r\n"_s;
        QTest::newRow("idempotent") << std::optional(top + u"\nHost a\n"_s) << top + u"\nHost a\n"_s;
        QTest::newRow("two blanks and no final newline")
            << std::optional(top + u"\n\nHost a"_s) << top + u"\nHost a\n"_s;
        QTest::newRow("misplaced Include moves up")
            << std::optional(u"Host a\n  User b\nInclude ~/.ssh/keyloft-managed.conf\n"_s)
            << top + u"\nHost a\n  User b\n"_s;
        // An Include with further arguments is not treated as ours, since removing it would also
        // drop other.conf. The file is then named twice.
        QTest::newRow("several arguments stay")
            << std::optional(u"Include ~/.ssh/keyloft-managed.conf other.conf\n"_s)
            << top + u"\nInclude ~/.ssh/keyloft-managed.conf other.conf\n"_s;
    }
    void installing() {
        QFETCH(std::optional<QString>, before);
        QFETCH(QString, after);
        const auto parsed = before ? file(*before) : std::nullopt;
        QCOMPARE(IncludeInstaller::installing(parsed, env()), after);
    }

    void removing_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString top = IncludeInstaller::marker() + u'\n' + u"Include ~/.ssh/keyloft-managed.conf\n"_s;
        QTest::newRow("installed nothing") << top << QString();
        QTest::newRow("installed over lines") << top + u"\nHost a\n"_s << u"Host a\n"_s;
        // The blank line after the Include is dropped only when the marker opens the file. Here it
        // stays, so two blank lines follow "Host a".
        QTest::newRow("marker not first keeps blanks")
            << u"Host a\n\n"_s + top + u"\n"_s << u"Host a\n\n\n"_s;
        QTest::newRow("no final newline stays without") << top + u"\nHost a"_s << u"Host a"_s;
    }
    void removing() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(IncludeInstaller::removing(*file(before), env()), after);
    }

    // Installed at the top, the real ssh applies the rules file's key through the user's
    // config; removed again, the user's own lines are byte for byte what they were.
    void sshAppliesRulesThroughTheInclude() {
        // CRLF endings, a tab and "User = me" are mixed on purpose: rewriting the lines in a
        // uniform style would break the byte comparison at the end.
        const QByteArray userText = "# mine\r\nHost *.lan\r\n\tIdentityFile ~/.ssh/mine\r\n  User = me\r\n";
        const Address db(QUuid::createUuid(), *HostPattern::create(u"db.lan"_s), m_home.sshPath(u"id_db"_s));
        m_home.write(env().managedConfigURL,
                     ManagedFileCodec::encode(ManagedConfig{{db}, true}, env()).toUtf8());
        m_home.write(env().userConfigURL, userText);
        const Resolver resolver(env());
        // The rules file already exists at this point but no Include names it, so the user's own
        // key is the sole result. This is the baseline for the change below.
        QCOMPARE(resolver.resolve(u"db.lan"_s).identityFiles, QStringList{m_home.sshPath(u"mine"_s)});

        const QString installed =
            IncludeInstaller::installing(ConfigFile(env().userConfigURL, QString::fromUtf8(userText)), env());
        m_home.write(env().userConfigURL, installed.toUtf8());
        const Resolution resolution = resolver.resolve(u"db.lan"_s);
        // ssh offers ours first; the user's own key for *.lan still follows it.
        QCOMPARE(resolution.identityFiles,
                 (QStringList{m_home.sshPath(u"id_db"_s), m_home.sshPath(u"mine"_s)}));
        // The user's text does not set this option, so it must come from the rules file.
        QVERIFY(resolution.identitiesOnly);
        QCOMPARE(resolution.user, u"me"_s);
        QCOMPARE(IncludeInstaller::state(ConfigFile(env().userConfigURL, installed), env(), true),
                 IncludeState::of(IncludeState::Kind::installed));

        const QString removed = IncludeInstaller::removing(ConfigFile(env().userConfigURL, installed), env());
        // Compared as bytes after a full round trip, so a changed line ending or a leftover
        // separator line would show.
        QCOMPARE(removed.toUtf8(), userText);
    }
};

QTEST_GUILESS_MAIN(TestIncludeInstaller)
#include "TestIncludeInstaller.moc"
