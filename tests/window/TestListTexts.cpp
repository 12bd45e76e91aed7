// The texts the list models hand the views with each row, as tables: address chips, config-host
// chips and the rows of the user's own rules.
#include <QTest>

#include "ConfigLoader.h"
#include "ListTexts.h"

using namespace Qt::StringLiterals;
using namespace ListTexts;

namespace {

// Calls the ListTexts functions directly with hand-built addresses, config-host uses and rules,
// and compares each returned text with its exact wording. The two builders below fill in the
// inputs, and knownKeys is passed in as the lookup from a key file's path to its name. The paths
// are plain strings under made-up home folders; nothing here creates the files they name. The test
// functions share no changing state, so each can run alone.
const QString home = u"/home/ann"_s;

// The result of create is dereferenced unchecked, so the pattern must be one that HostPattern
// accepts. Each call makes a new UUID, so two addresses for the same pattern still differ in their
// id.
Address address(const QString &pattern, std::optional<QString> keyID = {},
                std::optional<QString> hostName = {}) {
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), std::move(keyID), std::move(hostName));
}

// By default the use names its own key and can't be imported. The fixed file and line are what the
// expected texts show as ~/.ssh/config:12.
ConfigHostUse useOf(const QString &pattern, const QStringList &files, bool setsKey = true,
                    bool importable = false) {
    ConfigHostUse use;
    use.pattern = pattern;
    use.ruleID = u"rule"_s;
    use.fileURL = home + u"/.ssh/config"_s;
    use.lineNumber = 12;
    use.identityFiles = files;
    use.setsKeyItself = setsKey;
    use.isImportable = importable;
    return use;
}

// Only ~/.ssh/work and ~/.ssh/other are keys.
std::optional<QString> knownKeys(const QString &path) {
    if (path == home + u"/.ssh/work"_s)
        return u"work"_s;
    // The name differs from the file's in its capital letter, so a text with "Other" proves that
    // the key's name was used and not the file's.
    if (path == home + u"/.ssh/other"_s)
        return u"Other"_s;
    // No value means that no key is known at that path; the warnings then say that the file
    // doesn't exist and call it by its file name.
    return std::nullopt;
}

} // namespace

class TestListTexts : public QObject {
    Q_OBJECT

private slots:
    void labelsAddressChips();
    void chipTexts();
    void describesOwnRules();
};

void TestListTexts::labelsAddressChips() {
    QCOMPARE(chipLabel(address(u"*"_s)), u"* · default"_s);
    QCOMPARE(chipLabel(address(u"gh-work"_s, {}, u"github.com"_s)), u"gh-work → github.com"_s);
    QCOMPARE(chipLabel(address(u"db.lan"_s)), u"db.lan"_s);
    // The drag hint appears only when there is no override text; a given text replaces it whole.
    QCOMPARE(chipTooltip(std::nullopt), u"Drag onto another key to move it"_s);
    QCOMPARE(chipTooltip(u"Overridden for a.corp"_s), u"Overridden for a.corp"_s);
    // The first sentence goes in without its full stop, which the function adds before the second
    // sentence.
    QCOMPARE(alsoOffersWarning(u"Also offers id_rsa"_s),
             u"Also offers id_rsa. IdentityFile lines in your own config add up with this rule."_s);
}

void TestListTexts::chipTexts() {
    const QString work = home + u"/.ssh/work"_s;
    const QString other = home + u"/.ssh/other"_s;
    const QString gone = home + u"/.ssh/gone"_s;

    // "*" reads "* · all hosts" only as the shown text.
    const ConfigHostUse all = useOf(u"*"_s, {work}, false, false);
    QCOMPARE(chipPatternText(all.pattern), u"* · all hosts"_s);
    QCOMPARE(chipAccessibleName(all.pattern), u"*, from your SSH config"_s);
    // setsKey is false here, which brings the sentence about inheriting the key.
    QCOMPARE(
        chipHelp(all, home),
        u"From your SSH config (~/.ssh/config:12). This host doesn't name a key, so it inherits this one "
        "from a broader rule."_s);
    // A single file that is a known key gives no warning at all, rather than an empty text.
    QVERIFY(!chipWarning(all, knownKeys));

    const ConfigHostUse importable = useOf(u"git.corp"_s, {work}, true, true);
    QCOMPARE(chipHelp(importable, home),
             u"From your SSH config (~/.ssh/config:12). Right-click to manage it here."_s);
    QCOMPARE(chipOpenItem(importable, home), u"Open ~/.ssh/config:12"_s);

    // Further keys: a missing file by its name, a known key by its name, in order.
    const ConfigHostUse many = useOf(u"work.corp"_s, {work, gone, other});
    // The first file is the key the chip stands for, so work is left out and the list starts with
    // the second.
    QCOMPARE(otherKeysOffered(many, knownKeys), (QStringList{u"gone"_s, u"Other"_s}));
    QCOMPARE(
        *chipWarning(many, knownKeys),
        u"ssh also offers gone, Other to work.corp after this key, because IdentityFile lines add up across "
        "every matching Host block. Servers may lock you out after too many tries, or you may sign in as the "
        "wrong account."_s);

    // A missing first file and a further key: two paragraphs with a blank line between.
    const ConfigHostUse both = useOf(u"old"_s, {gone, work});
    QCOMPARE(
        *chipWarning(both, knownKeys),
        u"gone doesn't exist, so ssh skips it for old.\n\nssh also offers work to old after this key, "
        u"because "
        "IdentityFile lines add up across every matching Host block. Servers may lock you out after too many "
        "tries, or you may sign in as the wrong account."_s);
    // With no further files the second paragraph and the blank line before it are both gone.
    QCOMPARE(*chipWarning(useOf(u"old"_s, {gone}), knownKeys),
             u"gone doesn't exist, so ssh skips it for old."_s);
}

void TestListTexts::describesOwnRules() {
    // The values go in by position, so their order must follow ExternalRule. The three identity
    // files cover three cases: a path with a name in the map, one under the home folder, and one
    // whose folder merely begins with the same letters as the home folder.
    ExternalRule rule{u"/home/alice/.ssh/conf.d/work.conf"_s,
                      12,
                      ConfigBlock::Kind::host({u"db"_s, u"!x"_s}),
                      {u"/home/alice/.ssh/id_work"_s, u"/home/alice/keys/other"_s, u"/home/alicex/k"_s},
                      {},
                      {},
                      {},
                      {},
                      u"Uses Match"_s,
                      {}};
    const QHash<QString, QString> names{{u"/home/alice/.ssh/id_work"_s, u"id_work"_s}};
    QCOMPARE(ruleIdentityLine(rule, names, u"/home/alice"_s).value(),
             u"→ id_work, ~/keys/other, /home/alicex/k"_s);
    QCOMPARE(ruleLocation(rule, u"/home/alice"_s), u"~/.ssh/conf.d/work.conf:12"_s);
    // A home that is only a prefix of the path's folder abbreviates nothing.
    QCOMPARE(ruleLocation(rule, u"/home/al"_s), u"/home/alice/.ssh/conf.d/work.conf:12"_s);
    QCOMPARE(ruleReason(rule).value(), u"· Uses Match"_s);
    // Without identity files the reason disappears as well, although the rule still holds "Uses
    // Match".
    rule.identityFiles.clear();
    QVERIFY(!ruleIdentityLine(rule, names, u"/home/alice"_s));
    QVERIFY(!ruleReason(rule));
}

// No window is opened, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestListTexts)
#include "TestListTexts.moc"
