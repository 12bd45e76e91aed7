/*
 * Runs key creation, passphrase changes and agent calls against real OpenSSH tools, and against
 * small shell scripts where a failure has to be forced. Each run gets a new TestHome from init();
 * operations() builds the object under test from that home's environment, and operationsWith()
 * swaps one program path for a script. Calls that must fail go through keyError(), which hands
 * back the error so that its kind and payload can be compared. After a failure the tests also look
 * at the disk, since a refused operation must leave existing files and the folder listing as they
 * were. The last test records arguments, environment and log lines to show that no passphrase
 * appears in them.
 */
#include <functional>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>

#include "KeyOperations.h"
#include "KeyParsing.h"
#include "KeyToolsTestSupport.h"
#include "OpenSSHTools.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;
using Kind = KeyOperationError::Kind;

namespace {

// A KeyOperationError as table data (the error itself has no default value).
struct ErrorCase {
    Kind kind = Kind::toolFailed;
    QString payload;
    bool operator==(const ErrorCase &) const = default;
};

// Reduces an error to the two parts that decide its identity in the tables; rebuilt() goes the
// other way.
ErrorCase caseOf(const KeyOperationError &error) {
    return {error.kind(), error.payload()};
}

// Qt Test finds this overload by argument type and prints its result when a comparison fails. It
// releases the text with delete[], so it has to be a heap copy made by qstrdup.
char *toString(const ErrorCase &error) {
    return qstrdup(qPrintable(QString::number(int(error.kind)) + u": "_s + error.payload));
}

// Every message Qt or our code logs while installed.
QMutex logLock;
QStringList logLines;
// Qt may call a message handler from whichever thread logs, hence the lock. Nothing in here may
// log through Qt, or the handler would be entered again.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message) {
    QMutexLocker locker(&logLock);
    logLines.append(message);
}

// Runs an operation that must fail with a KeyOperationError and returns it.
template<typename Operation> std::optional<KeyOperationError> keyError(Operation operation) {
    // An operation that succeeds and one that fails with another KeyloftError both end in nullopt,
    // so the caller's check of the result fails in either case. The second also leaves a warning
    // that says what happened. Exceptions of unrelated types pass through to the caller.
    try {
        operation();
    } catch (const KeyOperationError &error) {
        return error;
    } catch (const KeyloftError &error) {
        qWarning("unexpected error: %s", error.what());
    }
    return std::nullopt;
}

} // namespace

// Lets ErrorCase be used as a test column. The macro specialises a template of Qt's, so it has to
// stand at global scope, after the type is complete and outside the unnamed namespace.
Q_DECLARE_METATYPE(ErrorCase)

// Creating keys, changing passphrases and the agent, against the real ssh-keygen, ssh-add and a
// private ssh-agent, with the built application as the askpass program.
class TestKeyOperationsTools : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    KeyOperations operations() const { return KeyOperations(m_home->environment()); }
    // Works on a copy, so the environment of the home stays as it was. A field name that matches
    // none of the branches changes nothing, and the test would then run with the normal tools
    // without notice; a new name needs a branch here.
    KeyOperations operationsWith(const QString &field, const QString &value) const {
        SSHEnvironment env = m_home->environment();
        if (field == u"keygen")
            env.sshKeygenPath = value;
        else if (field == u"add")
            env.sshAddPath = value;
        else if (field == u"askpass")
            env.askpassExecutable = value;
        return KeyOperations(env);
    }

    // Table rows carry plain data, so the error is made again through its factory before its texts
    // are checked. The two kinds without a payload ignore the stored one. There is no default
    // branch, which lets a compiler warn when a Kind is added, and the last kind leaves the switch
    // so that every path returns a value.
    static KeyOperationError rebuilt(const ErrorCase &error) {
        switch (error.kind) {
        case Kind::invalidName:
            return KeyOperationError::invalidName(error.payload);
        case Kind::alreadyExists:
            return KeyOperationError::alreadyExists(error.payload);
        case Kind::toolFailed:
            return KeyOperationError::toolFailed(error.payload);
        case Kind::unexpectedPrompt:
            return KeyOperationError::unexpectedPrompt(error.payload);
        case Kind::notFound:
            return KeyOperationError::notFound(error.payload);
        case Kind::incorrectPassphrase:
            return KeyOperationError::incorrectPassphrase();
        case Kind::invalidPassphrase:
            return KeyOperationError::invalidPassphrase(error.payload);
        case Kind::passphraseRequired:
            break;
        }
        return KeyOperationError::passphraseRequired();
    }

    // The passphrase defaults to a non-empty one, so a test that wants an unprotected key must
    // pass {} explicitly. The comment is fixed, and createEachType() looks for it in the finished
    // public key.
    static NewKeyRequest request(const QString &name, const QString &passphrase = u"correct horse"_s,
                                 KeyType type = KeyType::ed25519, std::optional<int> bits = std::nullopt) {
        return NewKeyRequest{type, bits, name, u"tester@example"_s, passphrase};
    }

    // A stand-in ssh-keygen that records its arguments and environment and runs the real one.
    QString recordingTool(const QString &tool) const {
        const QByteArray log = QFile::encodeName(m_home->root() + u"/record"_s);
        const QByteArray real = QFile::encodeName(m_home->tool(tool));
        // The folder must exist before the script runs, because the shell's >> creates a file but
        // not its parent.
        QDir().mkpath(m_home->root() + u"/record"_s);
        // Arguments are appended one per line, so several runs collect in the same file.
        // /proc/$$/environ holds the environment the shell was started with, which ties this
        // helper to systems with a Linux style /proc. The final exec replaces the shell with the
        // real tool, so the exit status, signals and process id the caller sees are those of the
        // tool itself.
        return writeScript(*m_home, tool,
                           "printf '%s\\n' \"$@\" >> '" + log + "/arguments'\n" +
                               "cat /proc/$$/environ >> '" + log + "/environment'\n" + "exec '" + real +
                               "' \"$@\"\n");
    }

private Q_SLOTS:
    void init() {
        // Nothing here may reach the agent of whoever runs the tests.
        qunsetenv("SSH_AUTH_SOCK");
        // Replaced for each row, so keys and scripts from one run are not there in the next. Data
        // methods run before init(), so they can't use m_home.
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }
    void cleanup() { m_home.reset(); }

    void errorMessages_data() {
        QTest::addColumn<ErrorCase>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid name shows its rule")
            << caseOf(KeyOperationError::invalidName(u"Enter a name."_s)) << int(Kind::invalidName)
            << u"Enter a name."_s;
        QTest::newRow("already exists names the file")
            << caseOf(KeyOperationError::alreadyExists(u"id_x"_s)) << int(Kind::alreadyExists)
            << u"A file named \u201Cid_x\u201D already exists. Nothing was overwritten."_s;
        QTest::newRow("tool failure shows the text")
            << caseOf(KeyOperationError::toolFailed(u"boom"_s)) << int(Kind::toolFailed) << u"boom"_s;
        // An empty payload would give an empty message, so a general sentence takes its place.
        QTest::newRow("empty tool failure") << caseOf(KeyOperationError::toolFailed({}))
                                            << int(Kind::toolFailed) << u"The operation failed."_s;
        QTest::newRow("unexpected prompt quotes it")
            << caseOf(KeyOperationError::unexpectedPrompt(u"Overwrite (y/n)?"_s))
            << int(Kind::unexpectedPrompt)
            << u"Stopped at an unexpected prompt: \u201COverwrite (y/n)?\u201D"_s;
        // The payload is the subject of the sentence, not the whole message as it is for a tool
        // failure.
        QTest::newRow("not found") << caseOf(KeyOperationError::notFound(u"The private key"_s))
                                   << int(Kind::notFound) << u"The private key wasn't found."_s;
        QTest::newRow("incorrect passphrase") << caseOf(KeyOperationError::incorrectPassphrase())
                                              << int(Kind::incorrectPassphrase) << u"Incorrect passphrase."_s;
        QTest::newRow("passphrase required")
            << caseOf(KeyOperationError::passphraseRequired()) << int(Kind::passphraseRequired)
            << u"This key needs its passphrase."_s;
        QTest::newRow("invalid passphrase shows its rule")
            << caseOf(KeyOperationError::invalidPassphrase(u"A passphrase can't contain line breaks."_s))
            << int(Kind::invalidPassphrase) << u"A passphrase can't contain line breaks."_s;
    }
    void errorMessages() {
        QFETCH(ErrorCase, error);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const KeyOperationError made = rebuilt(error);
        QCOMPARE(int(made.kind()), kind);
        QCOMPARE(made.message(), message);
        // what() must hold the same text in UTF-8; the curly quotes in some rows would expose
        // another encoding.
        QCOMPARE(QString::fromUtf8(made.what()), message);
    }

    void errorEquality() {
        QVERIFY(KeyOperationError::toolFailed(u"a"_s) == KeyOperationError::toolFailed(u"a"_s));
        QVERIFY(!(KeyOperationError::toolFailed(u"a"_s) == KeyOperationError::toolFailed(u"b"_s)));
        // Equal payloads are not enough: the kind has to match as well.
        QVERIFY(!(KeyOperationError::toolFailed(u"x"_s) == KeyOperationError::invalidName(u"x"_s)));
        QVERIFY(KeyOperationError::passphraseRequired() == KeyOperationError::passphraseRequired());
    }

    void toolFailure_data() {
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<ErrorCase>("expected");
        QTest::newRow("ssh-keygen's wrong passphrase")
            << u"Failed to load key k: incorrect passphrase supplied to decrypt private key"_s
            << caseOf(KeyOperationError::incorrectPassphrase());
        // Shows that letter case is ignored and that this shorter phrase is recognised on its own.
        QTest::newRow("bad passphrase in capitals")
            << u"BAD PASSPHRASE"_s << caseOf(KeyOperationError::incorrectPassphrase());
        QTest::newRow("other text is kept")
            << u"Load key \"k\": invalid format"_s
            << caseOf(KeyOperationError::toolFailed(u"Load key \"k\": invalid format"_s));
        QTest::newRow("empty") << QString() << caseOf(KeyOperationError::toolFailed({}));
    }
    void toolFailure() {
        QFETCH(QString, standardError);
        QFETCH(ErrorCase, expected);
        QCOMPARE(caseOf(KeyOperations::toolFailure(standardError)), expected);
    }

    void commentProblem_data() {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("login at host") << u"me@host"_s << false;
        QTest::newRow("blanks and accents") << u"Zo\u00EB's laptop key"_s << false;
        QTest::newRow("line feed") << u"a\nb"_s << true;
        QTest::newRow("carriage return") << u"a\rb"_s << true;
        QTest::newRow("tab") << u"a\tb"_s << true;
        // From here on the rows leave the ASCII range below a blank. Delete and next line are
        // still control characters, but U+2028 and U+2029 belong to the Unicode separator
        // categories, so a test for control characters alone would let those two pass.
        QTest::newRow("delete") << u"a\u007Fb"_s << true;
        QTest::newRow("next line (C1)") << u"a\u0085b"_s << true;
        QTest::newRow("line separator") << u"a\u2028b"_s << true;
        QTest::newRow("paragraph separator") << u"a\u2029b"_s << true;
    }
    void commentProblem() {
        QFETCH(QString, comment);
        QFETCH(bool, refused);
        const auto problem = KeyOperations::commentProblem(comment);
        QCOMPARE(problem.has_value(), refused);
        // Read only when a refusal is expected, since an accepted comment has no value to
        // dereference.
        if (refused)
            QCOMPARE(*problem, u"The comment can't contain line breaks or other control characters."_s);
    }

    // ssh's askpass reader stops at CR, LF and NUL and after 1023 bytes.
    void passphraseProblem_data() {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("problem"); // empty: none
        const QString lineBreaks = u"A passphrase can't contain line breaks."_s;
        const QString tooLong = u"A passphrase can be at most 1023 bytes long."_s;
        QTest::newRow("empty") << QString() << QString();
        // Tabs are accepted here although a comment may not contain them, and blanks at both ends
        // count as part of the passphrase.
        QTest::newRow("blanks, tabs and symbols") << u" a\tb c!\u00E9 "_s << QString();
        QTest::newRow("leading line feed") << u"\nsecret"_s << lineBreaks;
        QTest::newRow("line feed inside") << u"hunter2\nrest"_s << lineBreaks;
        QTest::newRow("carriage return") << u"a\rb"_s << lineBreaks;
        // The length is given explicitly because a constructor that looks for a terminator would
        // stop at the NUL and leave just "a", which is a valid passphrase.
        QTest::newRow("NUL") << QString(u"a\0b"_s.constData(), 3) << lineBreaks;
        QTest::newRow("1023 ASCII bytes") << QString(1023, u'a') << QString();
        QTest::newRow("1024 ASCII bytes") << QString(1024, u'a') << tooLong;
        // Counted in UTF-8 bytes, not characters: 341 three-byte characters are 1023 bytes.
        QTest::newRow("1023 bytes of three-byte characters") << QString(341, QChar(0x20AC)) << QString();
        // 1023 single bytes plus one character of two bytes make 1025, two over the limit.
        QTest::newRow("1025 bytes with a two-byte character")
            << QString(1023, u'a') + QChar(0x00E9) << tooLong;
        // 256 bytes plus 192 times 4 make 1024, one too many, although the string has only 640
        // UTF-16 units. A limit on QString::size() would accept it.
        QTest::newRow("four-byte characters count four")
            << QString(256, u'a') + QString(u"\U0001F511"_s).repeated(192) << tooLong;
    }
    void passphraseProblem() {
        QFETCH(QString, passphrase);
        QFETCH(QString, problem);
        QCOMPARE(KeyOperations::passphraseProblem(passphrase).value_or(QString()), problem);
    }

    // A passphrase the tools would cut short is refused before any tool runs.
    void passphraseRefusedBeforeAnyToolRuns_data() {
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("line feed first") << u"\nsecret"_s;
        QTest::newRow("line feed inside") << u"hunter2\nrest"_s;
        QTest::newRow("too long") << QString(1024, u'x');
    }
    void passphraseRefusedBeforeAnyToolRuns() {
        QFETCH(QString, passphrase);
        // Dereferenced without a check, so each row must be a passphrase that passphraseProblem()
        // refuses.
        const QString expected = *KeyOperations::passphraseProblem(passphrase);
        // The key is made before the script exists, because the changePassphrase() calls below
        // need a real protected key to leave alone.
        const QString key = makeKey(*m_home, m_home->sshPath(u"kept"_s), u"ed25519"_s, u"old secret"_s);
        QVERIFY(!key.isEmpty());
        const QByteArray before = TestHome::read(key);
        // The script's only effect is to create the file "ran". If that file is missing at the
        // end, neither call started the tool.
        const QString tool =
            writeScript(*m_home, u"ssh-keygen"_s, "touch '" + QFile::encodeName(m_home->root()) + "/ran'\n");

        auto error =
            keyError([&] { operationsWith(u"keygen"_s, tool).create(request(u"fresh"_s, passphrase)); });
        QVERIFY(error);
        QVERIFY(*error == KeyOperationError::invalidPassphrase(expected));
        error = keyError(
            [&] { operationsWith(u"keygen"_s, tool).changePassphrase(key, u"old secret"_s, passphrase); });
        QVERIFY(error);
        QVERIFY(*error == KeyOperationError::invalidPassphrase(expected));

        // Proves that the refusal came from the check in front of the tool. An error raised after
        // the tool had started would leave the marker.
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/ran"_s));
        QVERIFY(!QFileInfo::exists(m_home->sshPath(u"fresh"_s)));
        QCOMPARE(TestHome::read(key), before);
        // With the real tool the refusal stands too, and the key still needs its old passphrase.
        error = keyError([&] { operations().changePassphrase(key, u"old secret"_s, passphrase); });
        QVERIFY(error && error->kind() == Kind::invalidPassphrase);
        QVERIFY(opensWith(*m_home, key, u"old secret"_s));
    }

    void createEachType_data() {
        QTest::addColumn<int>("typeValue");
        QTest::addColumn<int>("bitsValue"); // 0: none
        QTest::addColumn<QString>("expectedBits");
        QTest::newRow("ed25519") << int(KeyType::ed25519) << 0 << u"256"_s;
        QTest::newRow("rsa takes its default size") << int(KeyType::rsa) << 0 << u"4096"_s;
        QTest::newRow("rsa with a size") << int(KeyType::rsa) << 3072 << u"3072"_s;
        QTest::newRow("ecdsa takes its default size") << int(KeyType::ecdsa) << 0 << u"256"_s;
        QTest::newRow("ecdsa with a size") << int(KeyType::ecdsa) << 521 << u"521"_s;
    }
    void createEachType() {
        QFETCH(int, typeValue);
        QFETCH(int, bitsValue);
        QFETCH(QString, expectedBits);
        const KeyType type = KeyType::Value(typeValue);
        // Zero stands for "no size given" in the table, so that the column can be a plain int.
        // With no size the operation has to supply the default of the type, for example 4096 for
        // RSA.
        const std::optional<int> bits = bitsValue ? std::optional<int>(bitsValue) : std::nullopt;
        // The blanks and the ampersand would be split or interpreted if the passphrase ever went
        // through a shell without quotes.
        const QString passphrase = u"tr0ub4dor & 3"_s;

        const QString path = operations().create(request(u"new_key"_s, passphrase, type, bits));
        QCOMPARE(path, m_home->sshPath(u"new_key"_s));
        // The listing must hold exactly the pair, so a working folder left behind in the SSH
        // directory fails the test too.
        QCOMPARE(entries(m_home->sshDir()), (QStringList{u"new_key"_s, u"new_key.pub"_s}));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(path + u".pub"_s), 0644);
        QVERIFY(opensWith(*m_home, path, passphrase));
        // Without this check a key written with no protection at all could go unnoticed.
        QVERIFY(!opensWith(*m_home, path, {}));

        // ssh-keygen -l prints the size, the fingerprint and then the comment, separated by
        // blanks. The size is field 0, the fingerprint field 1 and the comment field 2, which
        // works because the test comment contains no blank itself.
        const ProcessResult listed =
            runTool(*m_home, u"ssh-keygen"_s, {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, path + u".pub"_s});
        const QStringList fields = listed.standardOutput().split(u' ', Qt::SkipEmptyParts);
        QVERIFY(fields.size() >= 3);
        QCOMPARE(fields[0], expectedBits);
        QCOMPARE(fields[2], u"tester@example"_s);
        const auto publicKey =
            KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(path + u".pub"_s)));
        QVERIFY(publicKey);
        // Compares two independent results: the hash worked out from the parsed public key and the
        // one that ssh-keygen printed.
        QCOMPARE(KeyParsing::fingerprint(publicKey->blob), fields[1]);
    }

    void createWithoutPassphrase() {
        const QString path = operations().create(request(u"open_key"_s, {}));
        QVERIFY(opensWith(*m_home, path, {}));
        QCOMPARE(modeOf(path), 0600);
    }

    void createMakesTheSSHDirectory() {
        // Removes the folder so that create() has to make it itself, with access for the owner
        // alone.
        QVERIFY(QDir(m_home->sshDir()).removeRecursively());
        const QString path = operations().create(request(u"first"_s, {}));
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(modeOf(m_home->sshDir()), 0700);
    }

    // Refusals come before anything is written, and leave what is there alone.
    void createRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<ErrorCase>("expected");
        // A name that starts with a hyphen could be taken for options on a command line. The
        // expected text comes from nameProblem(), so this row checks that create() passes that
        // rule on unchanged.
        QTest::newRow("bad name") << u"-rf"_s << u"c"_s
                                  << caseOf(KeyOperationError::invalidName(
                                         *KeyOperations::nameProblem(u"-rf"_s)));
        QTest::newRow("reserved name")
            << u"config"_s << u"c"_s
            << caseOf(KeyOperationError::invalidName(u"That name is reserved by SSH."_s));
        QTest::newRow("name taken") << u"taken"_s << u"c"_s
                                    << caseOf(KeyOperationError::alreadyExists(u"taken"_s));
        // The private name is free here, but creating the pair would replace the existing public
        // file, so the name must be refused. The message names the requested key, not the .pub
        // file.
        QTest::newRow("only the .pub twin taken")
            << u"twin"_s << u"c"_s << caseOf(KeyOperationError::alreadyExists(u"twin"_s));
        // A public key file holds one key per line, so a line break in the comment would let the
        // rest of it pass as a second key.
        QTest::newRow("comment with a line break")
            << u"fresh"_s << u"one\nssh-ed25519 AAAA injected"_s
            << caseOf(KeyOperationError::toolFailed(
                   u"The comment can't contain line breaks or other control characters."_s));
    }
    void createRefusals() {
        QFETCH(QString, name);
        QFETCH(QString, comment);
        QFETCH(ErrorCase, expected);
        // Both files are present in every row, so each refusal is also checked for harm to files
        // it has nothing to do with.
        m_home->write(m_home->sshPath(u"taken"_s), "mine", 0600);
        m_home->write(m_home->sshPath(u"twin.pub"_s), "my public", 0644);
        const QStringList before = entries(m_home->sshDir());

        NewKeyRequest newKey = request(name);
        newKey.comment = comment;
        const auto error = keyError([&] { operations().create(newKey); });
        QVERIFY(error);
        QCOMPARE(caseOf(*error), expected);
        QCOMPARE(entries(m_home->sshDir()), before);
        QCOMPARE(TestHome::read(m_home->sshPath(u"taken"_s)), "mine");
        QCOMPARE(TestHome::read(m_home->sshPath(u"twin.pub"_s)), "my public");
    }

    // Stand-ins for ssh-keygen that fail in the ways a real run can; nothing may be left under
    // the new name, and the private folder is always gone.
    void createFailures_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<ErrorCase>("expected");
        // A bare "for last" loops over the script's arguments and leaves the final one in $last,
        // so these scripts rely on the key path being the last argument of the ssh-keygen call.
        // Both halves are written before the failure, which gives create() something to clean up.
        const QByteArray writeBoth = "for last; do :; done\n"
                                     "echo private > \"$last\"; echo public > \"$last.pub\"\n";
        QTest::newRow("status 1, no output")
            << (writeBoth + "exit 1\n") << caseOf(KeyOperationError::toolFailed({}));
        QTest::newRow("status 1 with a reason")
            << (writeBoth + "echo 'Saving key failed: too short' >&2\nexit 1\n")
            << caseOf(KeyOperationError::toolFailed(u"Saving key failed: too short"_s));
        // The script ignores SIGTERM, asks its question and then reports success, so the refused
        // prompt has to outweigh status 0. The question ends in a blank that the expected payload
        // lacks, which shows that the prompt text is trimmed.
        QTest::newRow("an overwrite question")
            << (writeBoth + "trap '' TERM\n\"$SSH_ASKPASS\" 'Overwrite (y/n)? '\nexit 0\n")
            << caseOf(KeyOperationError::unexpectedPrompt(u"Overwrite (y/n)?"_s));
        // Success is judged by the key file as well as by the exit status.
        QTest::newRow("status 0 without a key")
            << QByteArray("exit 0\n")
            << caseOf(KeyOperationError::toolFailed(u"ssh-keygen didn't create the key."_s));
    }
    void createFailures() {
        QFETCH(QByteArray, script);
        QFETCH(ErrorCase, expected);
        const QString tool = writeScript(*m_home, u"ssh-keygen"_s, script);
        const auto error = keyError([&] { operationsWith(u"keygen"_s, tool).create(request(u"doomed"_s)); });
        QVERIFY(error);
        QCOMPARE(caseOf(*error), expected);
        // Hidden leftovers would matter as much as the key files: the folder must be empty again.
        QCOMPARE(entries(m_home->sshDir()), QStringList());
    }

    // Someone takes the name while ssh-keygen runs: theirs stays, ours is dropped.
    void createNameTakenMeanwhile_data() {
        QTest::addColumn<QByteArray>("suffix");
        QTest::newRow("private name taken") << QByteArray();
        QTest::newRow("public name taken") << QByteArray(".pub");
    }
    void createNameTakenMeanwhile() {
        QFETCH(QByteArray, suffix);
        // The tool is given a path of the form ssh/folder/contested. Two dirname calls go up to
        // the SSH directory and basename supplies the name, so "theirs" lands at the final place
        // while "ours" is written in the private folder. The collision therefore appears only
        // after the first check of the name has passed.
        const QString tool = writeScript(*m_home, u"ssh-keygen"_s,
                                         "for last; do :; done\n"
                                         "ssh=$(dirname \"$(dirname \"$last\")\")\n"
                                         "echo theirs > \"$ssh/$(basename \"$last\")" +
                                             suffix +
                                             "\"\n"
                                             "echo ours > \"$last\"; echo ours > \"$last.pub\"\n");
        const auto error =
            keyError([&] { operationsWith(u"keygen"_s, tool).create(request(u"contested"_s)); });
        QVERIFY(error);
        QVERIFY(*error == KeyOperationError::alreadyExists(u"contested"_s));
        const QString theirs = u"contested"_s + QString::fromLatin1(suffix);
        // When only the .pub name was taken, the private name was still free. Even so, our private
        // key must not remain, since half a pair would be left under that name.
        QCOMPARE(entries(m_home->sshDir()), QStringList{theirs});
        QCOMPARE(TestHome::read(m_home->sshPath(theirs)), "theirs\n");
    }

    // The tools start the askpass program through PATH when it is not an absolute path.
    void askpassProgramMustBeAnAbsoluteExecutable_data() {
        // Values that start with @ are placeholders. Their paths depend on the home and on the
        // application, and m_home is not set up for the row yet while this method runs.
        QTest::addColumn<QString>("askpass");
        QTest::newRow("unset") << QString();
        QTest::newRow("bare name") << u"keyloft"_s;
        QTest::newRow("relative path") << u"bin/keyloft"_s;
        QTest::newRow("missing file") << u"/nonexistent/keyloft"_s;
        // Folders usually carry the execute bit as well, so testing for that permission alone
        // would accept this one.
        QTest::newRow("a directory") << u"/usr/bin"_s;
        QTest::newRow("not executable") << u"/etc/passwd"_s;
        // The built application, named through a link or with a ".." step: whoever can change
        // the link or a folder on the way decides which program gets the passphrase.
        QTest::newRow("through a symbolic link") << u"@link"_s;
        QTest::newRow("with a .. step") << u"@dotdot"_s;
        QTest::newRow("with a doubled slash") << u"@slashes"_s;
    }
    void askpassProgramMustBeAnAbsoluteExecutable() {
        QFETCH(QString, askpass);
        const QString app = m_home->environment().askpassExecutable;
        const QFileInfo appInfo(app);
        if (askpass.startsWith(u'@')) {
            if (askpass == u"@link") {
                askpass = m_home->root() + u"/keyloft-link"_s;
                QVERIFY(QFile::link(app, askpass));
            } else if (askpass == u"@dotdot") {
                // For a program at /a/b/app this gives /a/b/../b/app, which leads to the same file
                // by a detour.
                askpass = appInfo.path() + u"/../"_s + appInfo.dir().dirName() + u'/' + appInfo.fileName();
            } else {
                askpass = appInfo.path() + u"//"_s + appInfo.fileName();
            }
            // Each names the real program; only the form of the path is wrong.
            QCOMPARE(QFileInfo(askpass).canonicalFilePath(), app);
        }
        const QString tool =
            writeScript(*m_home, u"ssh-add"_s, "touch '" + QFile::encodeName(m_home->root()) + "/ran'\n");
        // Valid unlock rules are supplied, so the path of the askpass program is left as the
        // reason for the refusal.
        const auto error = keyError([&] {
            operationsWith(u"askpass"_s, askpass).runTool(tool, {}, AskpassSession::unlockRules(u"pw"_s), 5);
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::toolFailed);
        // Only the start of the message is fixed, and the kind is shared with ordinary tool
        // failures, so this text tells the two apart.
        QVERIFY2(error->message().startsWith(u"Keyloft can't answer passphrase prompts"_s),
                 qPrintable(error->message()));
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/ran"_s));
    }

    void runToolFailures() {
        // A refused prompt wins over a tool that ignores the askpass program's SIGTERM.
        const QString stubborn = writeScript(
            *m_home, u"stubborn"_s, "trap '' TERM\n\"$SSH_ASKPASS\" 'Enter passphrase for k: '\nexit 0\n");
        // With no rules given, no prompt can be answered. The script exits with 0 after asking,
        // but the caller still has to learn that a passphrase was needed.
        auto error = keyError([&] { operations().runTool(stubborn, {}, {}, 10); });
        QVERIFY(error && *error == KeyOperationError::passphraseRequired());

        // The tool gets the session's variables on top of the base environment.
        const QString printer =
            writeScript(*m_home, u"printer"_s, "echo \"$SSH_ASKPASS|$SSH_ASKPASS_REQUIRE|$HOME\"\n");
        const ProcessResult printed = operations().runTool(printer, {}, {}, 10);
        // The expected line joins three values: the askpass path and "force" come from the session
        // and HOME from the base environment. Losing either source would leave a field empty or
        // different.
        QCOMPARE(printed.standardOutput().trimmed(),
                 m_home->environment().askpassExecutable + u"|force|"_s + m_home->homeDir());

        // A launch failure arrives as a ProcessError and not as a KeyOperationError, so keyError()
        // can't return it. The try block keeps its kind and reason available for comparison.
        try {
            operations().runTool(m_home->root() + u"/missing-tool"_s, {}, {}, 5);
            QFAIL("a missing tool ran");
        } catch (const ProcessError &failure) {
            QCOMPARE(failure.kind(), ProcessError::Kind::launchFailed);
            QCOMPARE(failure.reason(), u"not found"_s);
        }
    }

    // The steps build on each other, each starting with the passphrase the one before has set:
    // old, new, none, third.
    void changePassphrase() {
        const QString path = operations().create(request(u"changing"_s, u"old secret"_s));
        operations().changePassphrase(path, u"old secret"_s, u"new secret"_s);
        QVERIFY(opensWith(*m_home, path, u"new secret"_s));
        QVERIFY(!opensWith(*m_home, path, u"old secret"_s));
        // Changing the passphrase writes the private key anew, so its permissions are checked
        // again.
        QCOMPARE(modeOf(path), 0600);

        // An empty new passphrase removes the protection.
        operations().changePassphrase(path, u"new secret"_s, {});
        QVERIFY(opensWith(*m_home, path, {}));

        // The tool doesn't ask an unprotected key's old passphrase; whatever is given is unused.
        operations().changePassphrase(path, u"never asked"_s, u"third secret"_s);
        QVERIFY(opensWith(*m_home, path, u"third secret"_s));
    }

    void changePassphraseWithWrongCurrentOne() {
        const QString path = operations().create(request(u"guarded"_s, u"right secret"_s));
        const QByteArray before = TestHome::read(path);
        const auto error =
            keyError([&] { operations().changePassphrase(path, u"wrong secret"_s, u"new secret"_s); });
        QVERIFY(error && *error == KeyOperationError::incorrectPassphrase());
        // A byte comparison is stricter than opening the key: it would also notice a file
        // rewritten with the same passphrase.
        QCOMPARE(TestHome::read(path), before);
        QVERIFY(opensWith(*m_home, path, u"right secret"_s));
    }

    void addToAgent() {
        const Agent agent(*m_home);
        QVERIFY(agent.isRunning());
        const QString path = operations().create(request(u"agent_key"_s, u"agent secret"_s));
        const QString fingerprint = fingerprintOf(*m_home, path);
        QVERIFY(!fingerprint.isEmpty());
        // The agent has to start empty, or the later comparisons of whole sets would mean nothing.
        QCOMPARE(operations().agentFingerprints(), QSet<QString>());

        // nullopt says that no passphrase is known. The prompt must then lead to
        // passphraseRequired, so that a caller can ask the user, and not to incorrectPassphrase.
        auto error = keyError([&] { operations().addToAgent(path, std::nullopt, false); });
        QVERIFY2(error && *error == KeyOperationError::passphraseRequired(),
                 error ? qPrintable(error->message()) : "");
        QCOMPARE(operations().agentFingerprints(), QSet<QString>());

        // ssh-add would ask again and again; the spent rule refuses the second prompt.
        error = keyError([&] { operations().addToAgent(path, u"wrong secret"_s, false); });
        QVERIFY2(error && *error == KeyOperationError::incorrectPassphrase(),
                 error ? qPrintable(error->message()) : "");
        QCOMPARE(operations().agentFingerprints(), QSet<QString>());

        // Without Keychain support the flag changes nothing.
        operations().addToAgent(path, u"agent secret"_s, !OpenSSHTools::hasKeychainSupport());
        QCOMPARE(operations().agentFingerprints(), QSet<QString>{fingerprint});

        const QString open = operations().create(request(u"open_key"_s, {}));
        // The same call with nullopt that failed for the protected key works here, because ssh-add
        // asks nothing for an open one.
        operations().addToAgent(open, std::nullopt, false);
        QCOMPARE(operations().agentFingerprints(),
                 (QSet<QString>{fingerprint, fingerprintOf(*m_home, open)}));
    }

    // An unreachable socket, no socket at all and a missing ssh-add must each read as "no keys
    // loaded". None of them may throw, unlike runTool(), which reports a missing program.
    void agentFingerprintsWithoutAnAgent() {
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_home->root() + u"/nobody.sock"_s));
        QCOMPARE(operations().agentFingerprints(), QSet<QString>());
        qunsetenv("SSH_AUTH_SOCK");
        QCOMPARE(operations().agentFingerprints(), QSet<QString>());
        QCOMPARE(operationsWith(u"add"_s, m_home->root() + u"/missing-ssh-add"_s).agentFingerprints(),
                 QSet<QString>());
    }

    void agentFingerprintLines() {
        // Fields are split at blanks, and the second one counts if it starts with SHA256:.
        // Repeated or leading blanks and empty lines are skipped. The MD5 line has the wrong
        // prefix, the tab keeps size and hash together in the first field so that "c" becomes the
        // second, and the last line has just one field.
        const QString tool = writeScript(*m_home, u"ssh-add"_s,
                                         "printf '256 SHA256:first one (ED25519)\\n'\n"
                                         "printf '\\n  3072   SHA256:second  c (RSA)\\n'\n"
                                         "printf '256 MD5:aa:bb c (ED25519)\\n'\n"
                                         "printf '256\\tSHA256:tabbed c\\n'\n"
                                         "printf 'SHA256:alone\\n'\n");
        QCOMPARE(operationsWith(u"add"_s, tool).agentFingerprints(),
                 (QSet<QString>{u"SHA256:first"_s, u"SHA256:second"_s}));
        // The output holds a usable line, but the exit status is 1, so the whole listing must be
        // ignored.
        const QString failing = writeScript(*m_home, u"ssh-add-failing"_s, "echo '256 SHA256:x c'\nexit 1\n");
        QCOMPARE(operationsWith(u"add"_s, failing).agentFingerprints(), QSet<QString>());
    }

    void ensureSSHDirectory() {
        // Takes away the home folder too, so that two levels have to be created, both with mode
        // 0700.
        QVERIFY(QDir(m_home->homeDir()).removeRecursively());
        operations().ensureSSHDirectory();
        QCOMPARE(modeOf(m_home->homeDir()), 0700);
        QCOMPARE(modeOf(m_home->sshDir()), 0700);

        // An existing folder keeps its mode.
        QVERIFY(::chmod(QFile::encodeName(m_home->sshDir()).constData(), 0755) == 0);
        operations().ensureSSHDirectory();
        QCOMPARE(modeOf(m_home->sshDir()), 0755);

        QVERIFY(QDir(m_home->sshDir()).removeRecursively());
        // A regular file now occupies the path of the folder, so neither creating it nor accepting
        // it as present is possible.
        m_home->write(m_home->sshDir(), "not a folder", 0600);
        try {
            operations().ensureSSHDirectory();
            QFAIL("a file took the place of ~/.ssh");
        } catch (const KeyFileError &error) {
            QCOMPARE(error.kind(), KeyFileError::Kind::directoryNotCreated);
            // The system's error code is part of the contract, so callers can tell this case from
            // a lack of permission.
            QCOMPARE(error.code(), ENOTDIR);
            QCOMPARE(error.path(), m_home->sshDir());
        }
    }

    // The passphrases reach the tools only through the askpass channel: they are in no
    // argument, no environment the tools get, no log line and no error message.
    void passphrasesStayOutOfSight() {
        const Agent agent(*m_home);
        QVERIFY(agent.isRunning());
        // The three passphrases are distinctive and share no complete text with names or comments
        // in the test, so a match in the recorded data can come only from a passphrase.
        const QString first = u"Fake-Passphrase-4711"_s;
        const QString second = u"Other-Passphrase-0815"_s;
        const QString wrong = u"Wrong-Passphrase-1234"_s;
        SSHEnvironment env = m_home->environment();
        env.sshKeygenPath = recordingTool(u"ssh-keygen"_s);
        env.sshAddPath = recordingTool(u"ssh-add"_s);
        const KeyOperations recorded(env);

        logLines.clear();
        // The handler is global to the process. It is put back both after the normal path and in
        // the catch-all branch, otherwise later messages of the test run would go into logLines.
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        QStringList errors;
        try {
            const QString path = recorded.create(request(u"watched"_s, first));
            recorded.changePassphrase(path, first, second);
            recorded.addToAgent(path, second, true);
            // These two calls must fail, because error texts are a further place where a
            // passphrase could show up. An error of another type would be logged by keyError() and
            // be missing from the list compared below.
            for (const auto &attempt : std::initializer_list<std::function<void()>>{
                     [&] { recorded.addToAgent(path, wrong, false); },
                     [&] { recorded.changePassphrase(path, wrong, first); },
                 }) {
                if (const auto error = keyError(attempt))
                    errors << error->message();
            }
            qInfo("operations done"); // proves the handler records
        } catch (...) {
            qInstallMessageHandler(previous);
            throw;
        }
        qInstallMessageHandler(previous);

        // The exact list shows that both attempts failed, and for the expected reason.
        QCOMPARE(errors, (QStringList{u"Incorrect passphrase."_s, u"Incorrect passphrase."_s}));
        QVERIFY(logLines.contains(u"operations done"_s));
        const QByteArray arguments = TestHome::read(m_home->root() + u"/record/arguments"_s);
        const QByteArray environment = TestHome::read(m_home->root() + u"/record/environment"_s);
        // Searching an empty recording would prove nothing. This line and the next first confirm
        // that the scripts ran and captured the key name and the askpass settings.
        QVERIFY(arguments.contains("watched"));
        QVERIFY(environment.contains("SSH_ASKPASS_REQUIRE=force"));
        // Includes the wrong passphrase, since a rejected one is often close to the real one and
        // just as private.
        for (const QString &secret : {first, second, wrong}) {
            QVERIFY(!arguments.contains(secret.toUtf8()));
            QVERIFY(!environment.contains(secret.toUtf8()));
            QVERIFY(!logLines.join(u'\n').contains(secret));
            QVERIFY(!errors.join(u'\n').contains(secret));
        }
    }
};

// Needs no display, as the askpass answers come from a helper program and not from a window. The
// .moc include supplies the meta-object code for the class defined above.
QTEST_GUILESS_MAIN(TestKeyOperationsTools)
#include "TestKeyOperationsTools.moc"
