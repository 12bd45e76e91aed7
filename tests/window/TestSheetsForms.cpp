/*
 * Checks the logic behind a set of dialogs without showing any of them. For each test a fresh
 * model is built over a temporary home directory; the test hands that model to a form, fills
 * fields through the setters, and compares the texts, flags and requests that come out. Table
 * tests keep input and expected output in a matching data function, and several call static
 * helpers that need no model. The last tests drive the base form's handling of operations: the
 * model issues a token, the form waits for that token to finish, and the result lands either in
 * the form or in the model's banner.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "AliasForm.h"
#include "AppModel.h"
#include "EditAddressForm.h"
#include "EnableForm.h"
#include "HostPattern.h"
#include "IncludeInstaller.h"
#include "NewKeyForm.h"
#include "Preferences.h"
#include "SettingsForm.h"
#include "SheetForm.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// A sheet form whose operation the test begins and ends through the model's own tokens.
class ProbeForm : public SheetForm {
public:
    // Passes no parent, so the test alone decides when the form is destroyed.
    ProbeForm() : SheetForm(nullptr) {}
    // Makes the inherited run() callable from a test. The callback starts the operation and
    // returns its token, or 0 if nothing was started.
    void start(const std::function<int()> &begin) { run(begin); }
    int successes = 0;

private:
    // Counts instead of setting a flag, so that a success reported twice for one operation would
    // show up as 2.
    void operationSucceeded(const QString &) override { ++successes; }
};

} // namespace

// The sheets' forms without a window: their texts, checks and the requests they build, on a
// model over a temporary home that is never started.
class TestSheetsForms : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this pair around each test function and around each data row, so files written
    // by one row are gone before the next.
    void init();
    void cleanup();

    // Qt Test pairs the functions by name: the one ending in _data fills a table, then its partner
    // runs once per row and reads the columns with QFETCH.
    void strengthScore_data();
    void strengthScore();
    void strengthLabels();

    void defaults_data();
    void defaults();
    void typeChangeFollowsUntilNameEdited();
    void nameHints_data();
    void nameHints();
    void addressErrors_data();
    void addressErrors();
    void commentHintBlocksCreate();
    void requestCarriesBitsOnlyForSizedTypes();

    void editValidation_data();
    void editValidation();
    void editedAddress_data();
    void editedAddress();
    void editLoadsFields();

    void aliasNames_data();
    void aliasNames();
    void aliasTextsWithMissingKeys();

    void enableTexts_data();
    void enableTexts();

    void settingsTexts();

    void sheetFormWaitsForItsOperation_data();
    void sheetFormWaitsForItsOperation();
    void sheetFormGoneLeavesFailureToBanner();

private:
    // Builds preferences over a settings file in the temporary home. A null argument leaves that
    // setting unstored; the pointer is good until the next call or cleanup().
    Preferences *preferences(const QString &type, const QString &comment);

    // Declared in order of dependence: the model gets its environment from the home, and the
    // settings file lies inside it. Members are destroyed in reverse, the same order cleanup()
    // uses.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<Preferences> m_preferences;
};

void TestSheetsForms::init() {
    m_home = std::make_unique<TestHome>();
    // On failure QVERIFY returns from init() at once, so no model is built over an unusable
    // directory, and Qt Test skips the test function.
    QVERIFY(m_home->isValid());
    m_model = std::make_unique<AppModel>(m_home->environment());
}

void TestSheetsForms::cleanup() {
    // Users of the home go first and the home last, so its directory isn't removed under objects
    // that may still refer to files in it.
    m_preferences.reset();
    m_model.reset();
    m_home.reset();
}

Preferences *TestSheetsForms::preferences(const QString &type, const QString &comment) {
    // An explicit path and the INI format keep the test away from the real settings of whoever
    // runs it.
    auto *settings = new QSettings(m_home->root() + u"/settings.ini"_s, QSettings::IniFormat);
    m_preferences = std::make_unique<Preferences>(settings);
    // Tests isNull, not isEmpty: an empty but non-null string is written as a stored value, while
    // null means the setting was never made.
    if (!type.isNull())
        m_preferences->setDefaultKeyType(type);
    if (!comment.isNull())
        m_preferences->setDefaultComment(comment);
    return m_preferences.get();
}

// The expected scores fit a simple sum: one point each for reaching 8, 14 and 20 characters, and
// one for using three classes. "abcdefgHIJK123" has 14 characters (two points) and lower case,
// upper case and digits (one more), hence 3; twenty times "a" earns the three length points and no
// class point, also 3.
void TestSheetsForms::strengthScore_data() {
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<int>("score");
    QTest::newRow("empty") << u""_s << 0;
    QTest::newRow("one letter") << u"a"_s << 0;
    QTest::newRow("seven of one class: too short") << u"abcdefg"_s << 0;
    // One character short of the first length step, so the single point comes from the three
    // classes alone.
    QTest::newRow("seven of three classes: weak") << u"abcDE12"_s << 1;
    QTest::newRow("eight lower-case: weak") << u"abcdefgh"_s << 1;
    QTest::newRow("eight of three classes: fair") << u"abcdEF12"_s << 2;
    QTest::newRow("fourteen of three classes: strong") << u"abcdefgHIJK123"_s << 3;
    QTest::newRow("twenty of one class: strong") << QString(20, u'a') << 3;
    QTest::newRow("twenty of three classes: very strong") << u"abcdefghijKLMNOP1234"_s << 4;
    // Four lower-case letters, two capitals, and a blank and "!" that share one further class:
    // three classes at length 8 give 2.
    QTest::newRow("blanks and punctuation are others") << u"abcd EF!"_s << 2;
    QTest::newRow("accented letters have case") << u"éèàÉÈÀ12"_s << 2;
    // "e" and a combining accent is one lower-case character: seven graphemes, not eight.
    QTest::newRow("combining accent counts once") << u"abcDE1e\u0301"_s << 1;
    // Length still counts for letters without case: three points for twenty characters, none for
    // classes.
    QTest::newRow("caseless script is in no class") << QString(20, QChar(0x3042)) << 3;
    // Eight characters, but just lower case and digit as classes. If the six caseless letters
    // counted as "others", there would be three classes and the score would be 2.
    QTest::newRow("caseless letters add no class") << u"a1\u3042\u3042\u3042\u3042\u3042\u3042"_s << 1;
    QTest::newRow("titlecase letter is in no class") << u"\u01c5\u01c5\u01c5\u01c5\u01c5\u01c5a1"_s << 1;
    // Each emoji takes two UTF-16 units but has no case and isn't a digit; as "others" they supply
    // the third class that lifts the score from 1 to 2.
    QTest::newRow("emoji are others") << u"abcdEF\U0001F600\U0001F600"_s << 2;
}

void TestSheetsForms::strengthScore() {
    QFETCH(QString, passphrase);
    QFETCH(int, score);
    QCOMPARE(StrengthMeter::score(passphrase), score);
}

void TestSheetsForms::strengthLabels() {
    const QStringList labels{u"Too short"_s, u"Weak"_s, u"Fair"_s, u"Strong"_s, u"Very strong"_s};
    const QStringList tints{u"red"_s, u"red"_s, u"amber"_s, u"mint"_s, u"green"_s};
    // Walks the full range of scores, 0 to 4, which index both lists directly. Scores 0 and 1
    // share a tint and differ in their label.
    for (int score = 0; score <= 4; ++score) {
        QCOMPARE(StrengthMeter::label(score), labels[score]);
        QCOMPARE(StrengthMeter::tint(score), tints[score]);
    }
}

void TestSheetsForms::defaults_data() {
    QTest::addColumn<QString>("storedType");
    QTest::addColumn<QString>("storedComment");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("accent");

    // Asked for at run time instead of being spelled out, so the rows check that the form falls
    // back to this value, not what the value is.
    const QString computed = KeyOperations::defaultComment();
    QTest::newRow("nothing stored") << QString() << QString() << QStringList() << u"ed25519"_s << 0
                                    << u"id_ed25519"_s << computed << u"cyan"_s;
    // A lone public key file is enough to make a name taken: id_rsa itself doesn't exist, yet the
    // suggestion moves on to id_rsa_2.
    QTest::newRow("rsa, its name taken by a .pub")
        << u"rsa"_s << u""_s << QStringList{u"id_rsa.pub"_s} << u"rsa"_s << 4096 << u"id_rsa_2"_s << computed
        << u"amber"_s;
    QTest::newRow("ecdsa with a stored comment") << u"ecdsa"_s << u"me@work"_s << QStringList() << u"ecdsa"_s
                                                 << 256 << u"id_ecdsa"_s << u"me@work"_s << u"violet"_s;
    // A stored type the form doesn't know must not leave it without a type; it falls back to
    // ed25519 with that type's name, size and accent.
    QTest::newRow("unknown type") << u"dsa"_s << QString() << QStringList() << u"ed25519"_s << 0
                                  << u"id_ed25519"_s << computed << u"cyan"_s;
    QTest::newRow("raw values are case-sensitive") << u"RSA"_s << QString() << QStringList() << u"ed25519"_s
                                                   << 0 << u"id_ed25519"_s << computed << u"cyan"_s;
}

// Puts the files in place first, since applyDefaults() has to see them when it picks a free name,
// and gives the form its model and preferences before that call.
void TestSheetsForms::defaults() {
    QFETCH(QString, storedType);
    QFETCH(QString, storedComment);
    QFETCH(QStringList, existing);
    for (const QString &file : existing)
        m_home->write(m_home->sshPath(file), "x\n");

    NewKeyForm form;
    form.setModel(m_model.get());
    form.setPreferences(preferences(storedType, storedComment));
    form.applyDefaults();

    // QTEST compares with the column of that name in the current row, so these expected values
    // need no QFETCH.
    QTEST(form.type(), "type");
    QTEST(form.bits(), "bits");
    QTEST(form.name(), "name");
    QTEST(form.comment(), "comment");
    QTEST(form.accent(), "accent");
    // A suggested name must not count as edited, or it would stop following the key type.
    QVERIFY(!form.nameEdited());
    // The list of sizes is empty exactly when bits is 0, so the two can't disagree about whether
    // the type has sizes.
    QCOMPARE(form.bitOptions().isEmpty(), form.bits() == 0);
    QVERIFY(form.canCreate());
    QCOMPARE(form.pathLine(), u"~/.ssh/"_s + form.name());
}

// Runs as one sequence in which each step builds on the state left by the one before, so the order
// of the blocks matters.
void TestSheetsForms::typeChangeFollowsUntilNameEdited() {
    NewKeyForm form;
    form.setModel(m_model.get());
    form.setPreferences(preferences({}, {}));
    form.applyDefaults();

    // With the name untouched, a new type replaces both the suggested name and the size; 256 is
    // the starting size for ECDSA.
    form.setType(u"ecdsa"_s);
    QCOMPARE(form.name(), u"id_ecdsa"_s);
    QCOMPARE(form.bits(), 256);
    QCOMPARE(form.progressText(), u"Generating…"_s);
    // An allowed size is taken over; one that belongs to another type is ignored and leaves 521 in
    // place.
    form.setBits(521);
    QCOMPARE(form.bits(), 521);
    form.setBits(4096); // not an ECDSA size
    QCOMPARE(form.bits(), 521);

    // Typed back to the suggestion: still the user's name.
    form.editName(u"id_ecdsa"_s);
    // The name is now fixed, but the size still follows the type: 521 isn't carried over to RSA,
    // which starts at 4096.
    form.setType(u"rsa"_s);
    QCOMPARE(form.name(), u"id_ecdsa"_s);
    QCOMPARE(form.bits(), 4096);
    QCOMPARE(form.progressText(), u"Generating RSA key…"_s);

    // A cleared name stays cleared; the path line shows the ellipsis and Create is off.
    form.editName(QString());
    form.setType(u"ed25519"_s);
    QCOMPARE(form.name(), QString());
    QCOMPARE(form.pathLine(), u"~/.ssh/…"_s);
    // An empty name disables Create without an explanation, so a field the user has just cleared
    // doesn't show an error.
    QCOMPARE(form.nameHint(), QString());
    QVERIFY(!form.canCreate());

    // A new presentation suggests again, whatever was typed.
    form.applyDefaults();
    QCOMPARE(form.name(), u"id_ed25519"_s);
}

// Groups the names by the message they must produce; an empty hint means no complaint, which is
// not the same as being allowed to create.
void TestSheetsForms::nameHints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    const QString rule =
        u"Use letters, numbers, “.”, “-” or “_” (up to 64), starting with a letter or number."_s;
    const QString reserved = u"That name is reserved by SSH."_s;
    QTest::newRow("empty: no hint") << u""_s << u""_s;
    // Has a message of its own, though the general rule's characters would permit the name.
    QTest::newRow("ends in .pub") << u"x.pub"_s << u"The name can't end in .pub."_s;
    QTest::newRow("blank inside") << u"a b"_s << rule;
    QTest::newRow("trailing blank is not trimmed") << u"work "_s << rule;
    QTest::newRow("config") << u"config"_s << reserved;
    QTest::newRow("a .conf file") << u"x.conf"_s << reserved;
    // The pair around the limit: 65 characters fail, 64 pass.
    QTest::newRow("65 characters") << QString(65, u'a') << rule;
    QTest::newRow("64 characters pass") << QString(64, u'a') << u""_s;
    QTest::newRow("taken") << u"taken"_s << u"A key with that name already exists."_s;
    QTest::newRow("plain name passes") << u"work_2024.key"_s << u""_s;
}

void TestSheetsForms::nameHints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    // Written for each row, since the home is new each time; just the row named "taken" collides
    // with it.
    m_home->write(m_home->sshPath(u"taken"_s), "x\n");
    NewKeyForm form;
    form.setModel(m_model.get());
    form.applyDefaults();
    form.editName(name);
    QCOMPARE(form.nameHint(), hint);
    // Two conditions, because the empty name has no hint and still can't be created: for "" the
    // hint is empty and canCreate() must be false.
    QCOMPARE(form.canCreate(), hint.isEmpty() && !name.isEmpty());
}

// Entries may be separated by blanks, commas or line breaks, and text made of separators alone
// holds no entry and so no error.
void TestSheetsForms::addressErrors_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("empty") << u""_s << QStringList();
    QTest::newRow("blanks and commas only") << u"  ,\n , "_s << QStringList();
    QTest::newRow("two good entries") << u"github.com, *.example.com"_s << QStringList();
    QTest::newRow("cidr") << u"10.0.0.0/8"_s
                          << QStringList{u"10.0.0.0/8: SSH patterns don't support CIDR. Try 10.*."_s};
    // Four entries, two of them good: the good ones add no line, and the bad ones are reported in
    // the order typed.
    QTest::newRow("negation among good ones, in input order")
        << u"a.lan !x b.lan 10.1.0.0/16"_s
        << QStringList{u"!x: Exclusions (!) are managed automatically. Add the address itself instead."_s,
                       u"10.1.0.0/16: SSH patterns don't support CIDR. Try 10.1.*."_s};
}

void TestSheetsForms::addressErrors() {
    QFETCH(QString, text);
    QFETCH(QStringList, errors);
    NewKeyForm form;
    form.setModel(m_model.get());
    // Needed for the last check: it fills in a usable name, so that canCreate() depends on the
    // addresses alone.
    form.applyDefaults();
    form.setAddressesText(text);
    QCOMPARE(form.addressErrors(), errors);
    // The static function works from the text alone and must agree with the form, which has been
    // through its setter.
    QCOMPARE(NewKeyForm::addressErrorsFor(text), errors);
    // Edited again (pieces remembered from before), the same lines.
    form.setAddressesText(text + u" 10.2.0.0/16"_s);
    form.setAddressesText(text);
    QCOMPARE(form.addressErrors(), errors);
    // Addresses are optional: the rows without entries have no errors and leave Create enabled.
    QCOMPARE(form.canCreate(), errors.isEmpty());
}

void TestSheetsForms::commentHintBlocksCreate() {
    NewKeyForm form;
    form.setModel(m_model.get());
    form.applyDefaults();
    // Blanks and a line feed at the ends are harmless because the request carries the trimmed
    // comment; the hint judges what is left after trimming.
    form.setComment(u"  me@work \n"_s);
    QCOMPARE(form.commentHint(), QString());
    QCOMPARE(form.request().comment, u"me@work"_s);
    QVERIFY(form.canCreate());
    // A pasted comment keeps its inner line break: ssh-keygen would write a second line.
    form.setComment(u"me\n@work"_s);
    QCOMPARE(form.commentHint(), u"The comment can't contain line breaks or other control characters."_s);
    QVERIFY(!form.canCreate());
}

void TestSheetsForms::requestCarriesBitsOnlyForSizedTypes() {
    NewKeyForm form;
    form.setModel(m_model.get());
    form.setPreferences(preferences(u"rsa"_s, {}));
    form.applyDefaults();
    // Moves away from the default of 4096, so the request must carry the user's choice.
    form.setBits(3072);
    NewKeyRequest request = form.request();
    QCOMPARE(request.type, KeyType(KeyType::rsa));
    QCOMPARE(request.bits, std::optional<int>(3072));
    QCOMPARE(request.name, u"id_rsa"_s);
    QVERIFY(request.passphrase.isEmpty());
    // The size chosen for RSA must not leak into a type that has none: the request then holds no
    // value at all, not 0.
    form.setType(u"ed25519"_s);
    QCOMPARE(form.request().bits, std::nullopt);
}

// Each row fills the four fields and names the one message expected, empty for none. The rules run
// in the order pattern, host name, user, port, and the first failure is reported.
void TestSheetsForms::editValidation_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");

    const QString badPattern = u"Not a valid host pattern."_s;
    const QString exists = u"That address already exists."_s;
    const QString plainHost = u"HostName must be a plain host."_s;
    const QString spaces = u"User can't contain spaces."_s;
    const QString port = u"Port must be 1–65535."_s;
    QTest::newRow("all valid") << u"web.lan"_s << u"10.0.0.5"_s << u"deploy"_s << u"2222"_s << u""_s;
    // The address being edited is in the list too; it is left out of the duplicate check by its
    // id, or saving without a new pattern would be impossible.
    QTest::newRow("own pattern unchanged") << u"build.lan"_s << u""_s << u""_s << u""_s << u""_s;
    QTest::newRow("upper case pattern") << u"WEB.lan"_s << u""_s << u""_s << u""_s << u""_s;
    QTest::newRow("empty pattern") << u""_s << u""_s << u""_s << u""_s << badPattern;
    QTest::newRow("leading blank") << u" web.lan"_s << u""_s << u""_s << u""_s << badPattern;
    // Duplicates are found regardless of case: DB.lan collides with the existing db.lan.
    QTest::newRow("another address, other case") << u"DB.lan"_s << u""_s << u""_s << u""_s << exists;
    QTest::newRow("host name with star") << u"web.lan"_s << u"*.lan"_s << u""_s << u""_s << plainHost;
    QTest::newRow("host name with question mark") << u"web.lan"_s << u"h?"_s << u""_s << u""_s << plainHost;
    QTest::newRow("host name with blank") << u"web.lan"_s << u"a b"_s << u""_s << u""_s << plainHost;
    QTest::newRow("upper-case host name") << u"web.lan"_s << u"Real.LAN"_s << u""_s << u""_s << u""_s;
    QTest::newRow("user with blank") << u"web.lan"_s << u""_s << u"a b"_s << u""_s << spaces;
    QTest::newRow("user with tab") << u"web.lan"_s << u""_s << u"a\tb"_s << u""_s << spaces;
    // Blank here means Unicode white space, not just the space bar: U+00A0 looks like a space and
    // is refused like one.
    QTest::newRow("user with no-break space") << u"web.lan"_s << u""_s << u"a\u00a0b"_s << u""_s << spaces;
    QTest::newRow("port 0") << u"web.lan"_s << u""_s << u""_s << u"0"_s << port;
    QTest::newRow("port 65536") << u"web.lan"_s << u""_s << u""_s << u"65536"_s << port;
    QTest::newRow("port 65535") << u"web.lan"_s << u""_s << u""_s << u"65535"_s << u""_s;
    // The port isn't trimmed, so a number with a blank or line feed around it is an error even
    // though 22 would be valid.
    QTest::newRow("port with leading blank") << u"web.lan"_s << u""_s << u""_s << u" 22"_s << port;
    QTest::newRow("port with trailing line feed") << u"web.lan"_s << u""_s << u""_s << u"22\n"_s << port;
    // These are digits to Unicode, but just ASCII digits count as a port.
    QTest::newRow("Arabic-Indic digits") << u"web.lan"_s << u""_s << u""_s << u"\u0662\u0662"_s << port;
    // Too large even for an unsigned 64-bit integer, so the conversion must report an error and
    // not wrap into the valid range.
    QTest::newRow("twenty digits") << u"web.lan"_s << u""_s << u""_s << QString(20, u'9') << port;
    QTest::newRow("letters") << u"web.lan"_s << u""_s << u""_s << u"ssh"_s << port;
    QTest::newRow("negative") << u"web.lan"_s << u""_s << u""_s << u"-22"_s << port;
    // A plus sign and leading zeros are accepted in the text; they vanish on saving, where the
    // number is kept.
    QTest::newRow("plus sign") << u"web.lan"_s << u""_s << u""_s << u"+22"_s << u""_s;
    QTest::newRow("leading zeros") << u"web.lan"_s << u""_s << u""_s << u"0022"_s << u""_s;
    // Breaks all four rules at once, and the pattern's message wins. The next row repairs the
    // pattern, so the host name's message comes up.
    QTest::newRow("first failing rule wins") << u"db.lan"_s << u"*"_s << u"a b"_s << u"0"_s << exists;
    QTest::newRow("host rule before user rule") << u"web.lan"_s << u"*"_s << u"a b"_s << u"0"_s << plainHost;
}

void TestSheetsForms::editValidation() {
    QFETCH(QString, pattern);
    QFETCH(QString, hostName);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(QString, error);
    // The pattern is optional in principle; it can be dereferenced unchecked here because the
    // literal is a valid one.
    const Address own(QUuid::createUuid(), *HostPattern::create(u"build.lan"));
    const Address other(QUuid::createUuid(), *HostPattern::create(u"db.lan"));
    // Gets the id of the edited address and the whole list, itself included. No value means valid,
    // which value_or turns into the empty string used in the table.
    const std::optional<QString> found =
        EditAddressForm::validationError({pattern, hostName, user, port}, own.id, {own, other});
    QCOMPARE(found.value_or(QString()), error);
}

// The saved columns are variants so that a row can tell "no value" (an invalid QVariant) from a
// value.
void TestSheetsForms::editedAddress_data() {
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QVariant>("savedHost");
    QTest::addColumn<QVariant>("savedUser");
    QTest::addColumn<QVariant>("savedPort");
    QTest::newRow("all cleared") << u""_s << u""_s << u""_s << QVariant() << QVariant() << QVariant();
    QTest::newRow("values kept, host lower-cased")
        << u"Real.LAN"_s << u"Deploy"_s << u"2222"_s << QVariant(u"real.lan"_s) << QVariant(u"Deploy"_s)
        << QVariant(2222);
    // 22 is the standard SSH port, so it is saved as no port. The comparison is made on the
    // number: +0022 is dropped as well, while 0080 is kept as 80.
    QTest::newRow("22 is none") << u""_s << u""_s << u"22"_s << QVariant() << QVariant() << QVariant();
    QTest::newRow("+0022 is none") << u""_s << u""_s << u"+0022"_s << QVariant() << QVariant() << QVariant();
    QTest::newRow("leading zeros") << u""_s << u""_s << u"0080"_s << QVariant() << QVariant() << QVariant(80);
}

void TestSheetsForms::editedAddress() {
    QFETCH(QString, hostName);
    QFETCH(QString, user);
    QFETCH(QString, port);
    // Starts with a value in each optional field, so that the row with cleared fields proves they
    // are removed and not merely left unset.
    const Address before(QUuid::createUuid(), *HostPattern::create(u"build.lan"), u"/k/id"_s, u"old.lan"_s,
                         u"old"_s, 2200);
    const std::optional<Address> after =
        EditAddressForm::edited(before, {u"Build.LAN"_s, hostName, user, port});
    QVERIFY(after);
    // An edit changes the fields on the sheet; the identity of the address and its key assignment
    // must survive it.
    QCOMPARE(after->id, before.id);
    QCOMPARE(after->keyID, before.keyID);
    // Entered as Build.LAN: patterns and host names are lower-cased on saving, whereas the user
    // name keeps its case.
    QCOMPARE(after->pattern.text(), u"build.lan"_s);
    // Turns an optional of any of the three fields into the form used in the table: empty becomes
    // an invalid QVariant.
    const auto asVariant = [](const auto &value) { return value ? QVariant(*value) : QVariant(); };
    QTEST(asVariant(after->hostName), "savedHost");
    QTEST(asVariant(after->user), "savedUser");
    QTEST(asVariant(after->port), "savedPort");
    // An invalid pattern yields no address at all, so a caller can't save a half-checked one.
    QVERIFY(!EditAddressForm::edited(before, {u"a b"_s, {}, {}, {}}));
}

void TestSheetsForms::editLoadsFields() {
    const Address plain(QUuid::createUuid(), *HostPattern::create(u"web.lan"));
    EditAddressForm::Fields fields = EditAddressForm::fieldsFor(plain);
    QCOMPARE(fields.pattern, u"web.lan"_s);
    QVERIFY(fields.hostName.isEmpty() && fields.user.isEmpty() && fields.port.isEmpty());

    const Address full(QUuid::createUuid(), *HostPattern::create(u"db.lan"), std::nullopt, u"10.0.0.9"_s,
                       u"pg"_s, 2222);
    // Must come before load(), which copies the model's address into the fields.
    m_model->setEditingAddress(full);
    EditAddressForm form;
    form.setModel(m_model.get());
    form.load();
    QCOMPARE(form.patternText(), u"db.lan"_s);
    QCOMPARE(form.hostName(), u"10.0.0.9"_s);
    QCOMPARE(form.user(), u"pg"_s);
    QCOMPARE(form.port(), u"2222"_s);
    // The advanced part opens by itself when the address has values there, so they aren't hidden
    // from the user; the plain address below leaves it closed.
    QVERIFY(form.showAdvanced());
    QCOMPARE(form.keyName(), u"None"_s);
    QVERIFY(form.canSave());
    // One bad field is enough: the message appears, the button goes off, and save() itself refuses
    // even if called directly.
    form.setPort(u"0"_s);
    QCOMPARE(form.validationErrorText(), u"Port must be 1–65535."_s);
    QVERIFY(!form.canSave());
    QVERIFY(!form.save());

    m_model->setEditingAddress(plain);
    EditAddressForm second;
    second.setModel(m_model.get());
    second.load();
    QVERIFY(!second.showAdvanced());
}

// The example is built from the text as typed even when the name isn't accepted; just an empty
// name is replaced by the word "alias".
void TestSheetsForms::aliasNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("example");
    QTest::newRow("suggestion") << u"github-work"_s << true
                                << u"Then use it like: git clone git@github-work:org/repo.git"_s;
    QTest::newRow("empty") << u""_s << false << u"Then use it like: git clone git@alias:org/repo.git"_s;
    QTest::newRow("upper case passes, shown as typed")
        << u"GitHub-Work"_s << true << u"Then use it like: git clone git@GitHub-Work:org/repo.git"_s;
    QTest::newRow("slash") << u"a/b"_s << false << u"Then use it like: git clone git@a/b:org/repo.git"_s;
    QTest::newRow("at sign") << u"me@host"_s << false
                             << u"Then use it like: git clone git@me@host:org/repo.git"_s;
    QTest::newRow("blank, untrimmed")
        << u"work "_s << false << u"Then use it like: git clone git@work :org/repo.git"_s;
    // The button lets a star through; the model refuses it with its banner.
    QTest::newRow("star") << u"gh*"_s << true << u"Then use it like: git clone git@gh*:org/repo.git"_s;
}

void TestSheetsForms::aliasNames() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QFETCH(QString, example);
    // Both are static and work from the name alone, so this test needs neither a form nor the
    // prompt.
    QCOMPARE(AliasForm::acceptsName(name), accepted);
    QCOMPARE(AliasForm::exampleFor(name), example);
}

// Both key paths point to nothing the model knows, so the texts must fall back to general wording
// such as "another key" instead of a key's name.
void TestSheetsForms::aliasTextsWithMissingKeys() {
    AliasPrompt prompt;
    prompt.id = QUuid::createUuid();
    prompt.address = Address(QUuid::createUuid(), *HostPattern::create(u"github.com"), u"/gone/id_a"_s);
    prompt.targetKeyID = u"/gone/id_b"_s;
    prompt.aliasName = u"github.com-id_b"_s;
    // Set before load(), which takes the suggested alias name from the prompt.
    m_model->setAliasPrompt(prompt);

    AliasForm form;
    form.setModel(m_model.get());
    form.load();
    QCOMPARE(form.aliasName(), u"github.com-id_b"_s);
    QCOMPARE(form.headline(), u"github.com already uses another key."_s);
    QCOMPARE(form.explanation(),
             u"An address uses one key. Move it to this key, or create an alias: a second "
             u"name for the same host that uses this key."_s);
    QCOMPARE(form.moveTitle(), u"Move to this key"_s);
    QVERIFY(form.canCreateAlias());
    form.setAliasName(QString());
    QVERIFY(!form.canCreateAlias());
}

// The temporary home has a different path on each run, so rows write <home> and the test replaces
// it on both sides.
void TestSheetsForms::enableTexts_data() {
    QTest::addColumn<QString>("rulesPath");
    QTest::addColumn<QString>("creates");
    QTest::addColumn<QString>("include");
    QTest::newRow("default place") << u"<home>/.ssh/keyloft-managed.conf"_s
                                   << u"~/.ssh/keyloft-managed.conf"_s
                                   << u"+ Include ~/.ssh/keyloft-managed.conf"_s;
    // Unquoted, ssh would read the blank in an Include line as a separator between two paths. The
    // text that merely shows the path stays without quotes.
    QTest::newRow("a space: quoted only in the Include line")
        << u"<home>/my rules/k.conf"_s << u"~/my rules/k.conf"_s << u"+ Include \"~/my rules/k.conf\""_s;
    QTest::newRow("outside the home: whole")
        << u"/etc/keyloft/k.conf"_s << u"/etc/keyloft/k.conf"_s << u"+ Include /etc/keyloft/k.conf"_s;
    // Comparing the start of the path isn't enough: <home>2 begins with the home's path but is
    // another folder, so it must not be shortened to ~.
    QTest::newRow("a folder that only starts like the home")
        << u"<home>2/k.conf"_s << u"<home>2/k.conf"_s << u"+ Include <home>2/k.conf"_s;
}

void TestSheetsForms::enableTexts() {
    QFETCH(QString, rulesPath);
    QFETCH(QString, creates);
    QFETCH(QString, include);
    SSHEnvironment env = m_home->environment();
    // Takes its text by value because replace() changes the string in place; the fetched column
    // stays as it was.
    const auto expand = [&](QString text) { return text.replace(u"<home>"_s, env.homeDir); };
    env.managedConfigURL = expand(rulesPath);
    QCOMPARE(EnableForm::createsPath(env), expand(creates));
    // Exactly two lines, the marker first and the Include after it; the backup note below speaks
    // of "those two lines" to delete.
    QCOMPARE(EnableForm::includeLines(env),
             (QStringList{u"+ "_s + IncludeInstaller::marker(), expand(include)}));
    QCOMPARE(EnableForm::addsTitle(env), u"Adds to the top of ~/.ssh/config"_s);
    // Checked at both ends only, leaving the folder under ~/.local/share free.
    QVERIFY(EnableForm::backupNote(env).startsWith(u"Your config is backed up to ~/.local/share/"_s));
    QVERIFY(EnableForm::backupNote(env).endsWith(
        u" first. To undo, delete those two lines, or use Settings ▸ Turn Off App-Managed Rules."_s));
}

void TestSheetsForms::settingsTexts() {
    SettingsForm form;
    form.setModel(m_model.get());
    QCOMPARE(form.keychainTitle(), u"Add keys to the ssh agent when first used"_s);
    QCOMPARE(
        form.keychainFooter(),
        u"Adds AddKeysToAgent yes for all hosts, ahead of your own settings: the first time ssh uses a key, "
        u"your ssh agent keeps it, so you type its passphrase once."_s);
    QCOMPARE(NewKeyForm::keychainTitle(), u"Add to the ssh agent"_s);
    QCOMPARE(NewKeyForm::keychainDetail(),
             u"You won't be asked for the passphrase again while the agent runs."_s);
    QCOMPARE(form.rulesPath(), u"~/.ssh/keyloft-managed.conf"_s);
    QCOMPARE(form.configPath(), u"~/.ssh/config"_s);
    QVERIFY(form.backupsPath().startsWith(u"~/.local/share/"_s));
    // Position in the list of types; a name not in the list maps to index 0 instead of an invalid
    // index.
    QCOMPARE(SettingsForm::keyTypeIndex(u"ecdsa"_s), 2);
    QCOMPARE(SettingsForm::keyTypeIndex(u"dsa"_s), 0);
    QCOMPARE(form.commentPlaceholder(), KeyOperations::defaultComment());

    // Nothing exists in a fresh home; the files are looked at again on request.
    QVERIFY(!form.rulesExists() && !form.configExists() && !form.backupsExists());
    QVERIFY(!form.canTurnOff());
    m_home->write(m_home->sshPath(u"config"_s), "Host x\n");
    // Attached after the file is written and before the refresh, so the count covers just what
    // refreshFiles() reports.
    QSignalSpy spy(&form, &SettingsForm::filesChanged);
    form.refreshFiles();
    QCOMPARE(spy.count(), 1);
    QVERIFY(form.configExists());
    // Nothing has changed since the last look, so no second signal may follow: the form compares
    // with what it saw before.
    form.refreshFiles();
    QCOMPARE(spy.count(), 1);
}

// "refused" never gets a token, "early" ends its operation before the form has been given the
// token, and "later" ends it after run() has returned.
void TestSheetsForms::sheetFormWaitsForItsOperation_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("ok");
    QTest::newRow("refused") << u"refused"_s << false;
    QTest::newRow("fails while starting") << u"early"_s << false;
    QTest::newRow("succeeds while starting") << u"early"_s << true;
    QTest::newRow("fails later") << u"later"_s << false;
    QTest::newRow("succeeds later") << u"later"_s << true;
}

void TestSheetsForms::sheetFormWaitsForItsOperation() {
    QFETCH(QString, start);
    QFETCH(bool, ok);
    ProbeForm form;
    form.setModel(m_model.get());
    const QString message = u"The key is gone."_s;
    int token = 0;
    form.start([&] {
        // Returning 0 tells the form that there is nothing to wait for; it must not stay in its
        // working state.
        if (start == u"refused"_s)
            return 0;
        // In the early case the end is announced inside the callback, before the form can know
        // which token is its own; the result still has to reach it once the token is returned.
        token = m_model->beginOperation();
        if (start == u"early"_s)
            m_model->finishOperation(token, ok, message);
        return token;
    });
    // Just the later case is still open here; the other two are already settled when start()
    // returns.
    QCOMPARE(form.isWorking(), start == u"later"_s);
    // Another operation's end is not the form's.
    m_model->finishOperation(m_model->beginOperation(), true, {});
    QCOMPARE(form.isWorking(), start == u"later"_s);
    if (start == u"later"_s)
        m_model->finishOperation(token, ok, message);
    // Its own end counts once.
    if (token != 0)
        m_model->finishOperation(token, true, {});
    // The extra end above reports success for a token already finished. After a failure it must
    // neither raise the count nor clear the error: "fails later" keeps 0 successes and its
    // message.
    QVERIFY(!form.isWorking());
    const bool ended = start != u"refused"_s;
    QCOMPARE(form.successes, ended && ok ? 1 : 0);
    // A refused start isn't reported as a failure by the form, so its error stays empty as well.
    QCOMPARE(form.error(), ended && !ok ? message : QString());
    // The form shows its own failure, so the same message must not appear a second time in the
    // banner.
    QVERIFY(!m_model->banner());
}

void TestSheetsForms::sheetFormGoneLeavesFailureToBanner() {
    auto form = std::make_unique<ProbeForm>();
    form->setModel(m_model.get());
    int token = 0;
    // Stores the token for the test and returns it to the form in one expression.
    form->start([&] { return token = m_model->beginOperation(); });
    QVERIFY(form->isWorking());
    // Destroyed while its operation is still running, so no form is left to take the result.
    form.reset();
    m_model->finishOperation(token, false, u"The key is gone."_s);
    // Also guards the next line, which dereferences the banner: on failure QVERIFY leaves the
    // function first.
    QVERIFY(m_model->banner());
    QCOMPARE(m_model->banner()->message, u"The key is gone."_s);
}

// Supplies main() and runs the private slots. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file, so its generated code has to be compiled here.
QTEST_MAIN(TestSheetsForms)
#include "TestSheetsForms.moc"
