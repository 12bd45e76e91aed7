// The model's derived view data, its records and sheet properties, banners, operation tokens,
// the opener and the Engine singleton.
#include <algorithm>
#include <random>

#include <QElapsedTimer>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>

#include "AppModel.h"
#include "AppModelHarness.h"
#include "Engine.h"
#include "KeyToolsTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Reduces addresses to their pattern texts in list order, so a comparison checks the order too and
// ignores the random ids.
QStringList patterns(const QList<Address> &addresses) {
    QStringList texts;
    for (const Address &address : addresses)
        texts.append(address.pattern.text());
    return texts;
}

// Writes each missing key as its path and the number of its uses, for example "/home/x/.ssh/gone
// <- 3", so one comparison covers paths, order and counts.
QStringList paths(const QList<MissingKey> &missing) {
    QStringList texts;
    for (const MissingKey &entry : missing)
        texts.append(entry.path + u" <- "_s + QString::number(entry.uses.size()));
    return texts;
}

} // namespace

// Tests the data that AppModel derives from keys, rules and the ssh config. The query tests read
// one home that initTestCase loads into m_shared; tests that set addresses, sheets or banners of
// their own build a separate harness. Qt Test runs the slots in the order declared here, and
// managedPreviewText leaves one more address in the shared model, so a test placed after it must
// not count on the original four.
class TestAppModelDerived : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keyForPath_data();
    void keyForPath();
    void missingKeysAndLinkedHosts();
    void alsoOffersTextFromTheRealConflict();
    void hostOrderAndPriority();
    void keyOrderIsAStrictWeakOrder();
    void overlapAndOverriddenTexts_data();
    void overlapAndOverriddenTexts();
    void managedPreviewText();
    void sheetPropertiesAndClearers();
    void banners();
    void operationTokens();
    void openerGetsThePathUntouched();
    void engineSingleton_data();
    void engineSingleton();
    void qmlReadsTheRecords_data();
    void qmlReadsTheRecords();

private:
    // Created in initTestCase, before any test that reads it.
    std::unique_ptr<AppModelHarness> m_shared;
    // The path of alpha's private file, which is also the id the model gives that key.
    QString m_alpha;
};

// One loaded home shared by the read-only query tests.
void TestAppModelDerived::initTestCase() {
    m_shared = std::make_unique<AppModelHarness>();
    AppModelHarness &harness = *m_shared;
    m_alpha = harness.makeKey(u"alpha"_s);
    harness.makeKey(u"beta"_s);
    harness.makeKey(u"other"_s);
    // makeKey returns the private file's path, so removing that file leaves pubonly.pub alone and
    // makes a public-only key.
    QFile::remove(harness.makeKey(u"pubonly"_s));
    // The blocks differ in what they give the model: "other" exists and is used by a wildcard
    // host, "gone" has no file and is named for three host patterns in two blocks, and "matchonly"
    // is named just by a Match block. The counts in missingKeysAndLinkedHosts come from these
    // lines.
    harness.writeSSHFile(u"config"_s, "Host *.example.com\n"
                                      "    IdentityFile ~/.ssh/other\n"
                                      "Host a.lan b.lan\n"
                                      "    IdentityFile ~/.ssh/gone\n"
                                      "Host c.lan\n"
                                      "    IdentityFile ~/.ssh/gone\n"
                                      "Match host m.example\n"
                                      "    IdentityFile ~/.ssh/matchonly\n");
    // One address for each way of naming a key: by its id, by its .pub path, by a path where no
    // key exists, and not at all.
    harness.writeRules({testAddress(u"work.example.com"_s, m_alpha),
                        testAddress(u"dotpub.example"_s, m_alpha + u".pub"_s),
                        testAddress(u"gone.example"_s, harness.home().sshPath(u"nothere"_s)),
                        testAddress(u"nokey.example"_s)},
                       true);
    // Config and rules have to be on disk before this call, because the tests read what the model
    // loaded at start.
    QVERIFY(harness.startAndWait());
    QCOMPARE(harness.model().engineState().kind(), EngineState::Kind::active);
}

void TestAppModelDerived::keyForPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("keyName");
    QTest::newRow("pair by its private file") << u"alpha"_s << u"alpha"_s;
    QTest::newRow("pair by its .pub file") << u"alpha.pub"_s << u"alpha"_s;
    QTest::newRow("public-only key by its .pub file") << u"pubonly.pub"_s << u"pubonly"_s;
    QTest::newRow("public-only key by the path without .pub") << u"pubonly"_s << u"pubonly"_s;
    QTest::newRow("no key") << u"gone"_s << QString();
}

void TestAppModelDerived::keyForPath() {
    QFETCH(QString, path);
    QFETCH(QString, keyName);
    // A row without a key expects an empty name, so a missing result and a found key go through
    // the same comparison.
    const auto key = m_shared->model().findKeyForPath(m_shared->home().sshPath(path));
    QCOMPARE(key ? key->name : QString(), keyName);
    // Exact ids only for keyWithID; none for none.
    QVERIFY(!m_shared->model().findKeyWithID(std::nullopt));
    // A pair's id is the path of its private file. The .pub path finds the key through
    // findKeyForPath but is no id, as the next check shows.
    QCOMPARE(bool(m_shared->model().findKeyWithID(m_alpha)), true);
    QVERIFY(!m_shared->model().findKeyWithID(m_alpha + u".pub"_s));
}

void TestAppModelDerived::missingKeysAndLinkedHosts() {
    // The path "nothere", named just by an address, does not show up in missingKeys; it is
    // reported through addressesWithMissingKey instead.
    AppModel &model = m_shared->model();
    const QString gone = m_shared->home().sshPath(u"gone"_s);
    // Named by three uses (two patterns of one rule, one of another) and by the rules: once.
    // A path only a Match block names has no uses.
    QCOMPARE(paths(model.missingKeys()),
             QStringList({gone + u" <- 3"_s, m_shared->home().sshPath(u"matchonly"_s) + u" <- 0"_s}));
    QStringList usePatterns;
    const QList<MissingKey> missing = model.missingKeys();
    for (const ConfigHostUse &use : missing.first().uses)
        usePatterns.append(use.pattern);
    // The uses follow the config: both patterns of the first Host line, then the one of the
    // second.
    QCOMPARE(usePatterns, QStringList({u"a.lan"_s, u"b.lan"_s, u"c.lan"_s}));

    // An address naming a key's .pub path is linked (wide matching) and missing (exact ids).
    QCOMPARE(patterns(model.addressesWithMissingKey()),
             QStringList({u"dotpub.example"_s, u"gone.example"_s}));
    QCOMPARE(model.linkedHostCount(), 3); // work and dotpub, and *.example.com's key "other"
    const auto other = model.findKeyWithID(m_shared->home().sshPath(u"other"_s));
    QVERIFY(other);
    QCOMPARE(model.configHostUsesForKey(*other).size(), 1);
    QCOMPARE(model.configHostUsesForKey(*other).first().pattern, u"*.example.com"_s);
    // This lookup goes by exact id, so dotpub.example is left out here although the linked count
    // above includes it.
    QCOMPARE(patterns(model.addressesForKey(*model.findKeyWithID(m_alpha))),
             QStringList({u"work.example.com"_s}));
    // A use leads back to the rule it came from, and the line number confirms that it is the right
    // block.
    const auto rule = model.findExternalRuleForUse(model.configHostUsesForKey(*other).first());
    QVERIFY(rule);
    QCOMPARE(rule->lineNumber, model.configHostUsesForKey(*other).first().lineNumber);
}

void TestAppModelDerived::alsoOffersTextFromTheRealConflict() {
    AppModel &model = m_shared->model();
    const auto work =
        std::find_if(model.addresses().cbegin(), model.addresses().cend(),
                     [](const Address &address) { return address.pattern.text() == u"work.example.com"; });
    // The iterator is dereferenced below, so the search must have found the address first.
    QVERIFY(work != model.addresses().cend());
    // ssh offers "other" too, from the user's Host *.example.com block.
    const auto other = model.findKeyWithID(m_shared->home().sshPath(u"other"_s));
    // The expected line number is taken from the model's own record of the use, so the text and
    // the record have to agree.
    const int line = model.configHostUsesForKey(*other).first().lineNumber;
    QCOMPARE(model.alsoOffersText(*work), std::optional(u"Also offers other (from config:%1)"_s.arg(line)));
    const auto nokey =
        std::find_if(model.addresses().cbegin(), model.addresses().cend(),
                     [](const Address &address) { return address.pattern.text() == u"nokey.example"; });
    // nokey.example is not matched by *.example.com, so ssh has no further key to offer and there
    // is no text.
    QCOMPARE(model.alsoOffersText(*nokey), std::nullopt);
}

void TestAppModelDerived::hostOrderAndPriority() {
    AppModelHarness harness;
    AppModel &model = harness.model();
    // Two addresses with the same pattern but different ids, which lets the test see whether
    // sorting swaps them.
    const Address first = testAddress(u"same.example"_s);
    const Address second = testAddress(u"same.example"_s);
    model.replaceAddresses({testAddress(u"web10.example"_s), first, testAddress(u"*.example"_s),
                            testAddress(u"web2.example"_s), second});
    const QList<Address> byHost = model.sortedAddresses();
    // Digits are compared as numbers, so web2 comes before web10, where a plain text comparison
    // would put web10 first.
    QCOMPARE(patterns(byHost), QStringList({u"*.example"_s, u"same.example"_s, u"same.example"_s,
                                            u"web2.example"_s, u"web10.example"_s}));
    QCOMPARE(byHost[1].id, first.id); // equal patterns keep their order
    model.setAddressSort(AddressSort::priority);
    // Priority order has to be the one AddressRanking computes, not a second version of it in the
    // model.
    QCOMPARE(model.sortedAddresses(), AddressRanking::sorted(model.addresses()));
    // QML sees the sort as its label, and the list of cases below gives the labels in a fixed
    // order.
    QCOMPARE(model.property("addressSort").toString(), u"Priority"_s);
    QCOMPARE(model.property("addressSortCases").toStringList(),
             QStringList({u"Host"_s, u"Key"_s, u"Priority"_s}));
}

void TestAppModelDerived::keyOrderIsAStrictWeakOrder() {
    // Names the collator finds equal ("Work" and "work", "web01" and "web1"): the order holds
    // however the list is shuffled.
    AppModelHarness harness;
    const QString source = harness.makeKey(u"source"_s);
    QStringList ids;
    for (const QString &name : {u"Work"_s, u"work"_s, u"web01"_s, u"web1"_s}) {
        // One generated public key is copied under four names, which gives four public-only keys.
        // With no private file, their ids are the .pub paths. "Work.pub" and "work.pub" need a
        // file system that tells case apart, since QFile::copy does not overwrite.
        QFile::copy(source + u".pub"_s, harness.home().sshPath(name + u".pub"_s));
        ids.append(harness.home().sshPath(name + u".pub"_s));
    }
    // The source pair goes away before the model starts, so that the key list holds just the four
    // copies.
    QFile::remove(source);
    QFile::remove(source + u".pub"_s);
    QVERIFY(harness.startAndWait());
    AppModel &model = harness.model();
    model.setAddressSort(AddressSort::key);

    // Two addresses share the key "Work" to test the order inside one key; the last two have no
    // key and a path that matches none.
    QList<Address> addresses = {testAddress(u"b.work"_s, ids[0]),     testAddress(u"a.work"_s, ids[0]),
                                testAddress(u"lower.work"_s, ids[1]), testAddress(u"web01.host"_s, ids[2]),
                                testAddress(u"web1.host"_s, ids[3]),  testAddress(u"keyless"_s),
                                testAddress(u"gone"_s, u"/nowhere"_s)};
    // Addresses are grouped by key in key order, then by pattern within a key, so a.work precedes
    // b.work. An address whose key is gone follows the known keys, and one without a key comes
    // last. If names the collator finds equal were left as ties, the groups of Work and work could
    // mix after a shuffle.
    const QStringList expected = {u"web01.host"_s, u"web1.host"_s, u"a.work"_s, u"b.work"_s,
                                  u"lower.work"_s, u"gone"_s,      u"keyless"_s};
    // A fixed seed repeats the same shuffles from run to run, so a failing round can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(addresses.begin(), addresses.end(), random);
        model.replaceAddresses(addresses);
        QCOMPARE(patterns(model.sortedAddresses()), expected);
    }
    QStringList keyNames;
    for (const SSHKey &key : model.sortedKeys())
        keyNames.append(key.name);
    // The key list breaks the same ties in the same way as the address list.
    QCOMPARE(keyNames, QStringList({u"web01"_s, u"web1"_s, u"Work"_s, u"work"_s}));
}

void TestAppModelDerived::overlapAndOverriddenTexts_data() {
    QTest::addColumn<QStringList>("keyedPatterns"); // "pattern=key"
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("overlap");
    QTest::addColumn<QString>("overridden");

    // Neither pattern contains the other, but both match a host such as web.example.com. The
    // winning row gets the overlap text and no overridden text.
    QTest::newRow("overlap, this row the more specific")
        << QStringList({u"*.example.com=a"_s, u"web.*=b"_s}) << u"*.example.com"_s
        << u"Overlaps with web.* \u2014 *.example.com wins where both match"_s << QString();
    // Same pair seen from the losing row: it names the same winner and is also reported as
    // overridden.
    QTest::newRow("overlap, the other the more specific")
        << QStringList({u"*.example.com=a"_s, u"web.*=b"_s}) << u"web.*"_s
        << u"Overlaps with *.example.com \u2014 *.example.com wins where both match"_s
        << u"Overridden for *.example.com"_s;
    // The overriders are given as c, a, b and listed as a, b, c. They lie wholly inside *.lan,
    // which counts as overriding and not as an overlap.
    QTest::newRow("three overriders, all listed")
        << QStringList({u"*.lan=a"_s, u"c.lan=b"_s, u"a.lan=b"_s, u"b.lan=c"_s}) << u"*.lan"_s << QString()
        << u"Overridden for a.lan, b.lan, c.lan"_s;
    // At most three names are written out and the rest are counted: five overriders give three
    // names and "2 more".
    QTest::newRow("five overriders, two counted")
        << QStringList({u"*.lan=a"_s, u"a.lan=b"_s, u"b.lan=b"_s, u"c.lan=b"_s, u"d.lan=b"_s, u"e.lan=c"_s})
        << u"*.lan"_s << QString() << u"Overridden for a.lan, b.lan, c.lan and 2 more"_s;
    // A more specific address with the same key changes nothing about the key used, so nothing is
    // reported.
    QTest::newRow("overriders sharing the key")
        << QStringList({u"*.lan=a"_s, u"a.lan=a"_s}) << u"*.lan"_s << QString() << QString();
}

void TestAppModelDerived::overlapAndOverriddenTexts() {
    QFETCH(QStringList, keyedPatterns);
    QFETCH(QString, pattern);
    QFETCH(QString, overlap);
    QFETCH(QString, overridden);
    AppModelHarness harness;
    QList<Address> addresses;
    for (const QString &entry : keyedPatterns) {
        // Splits at the first equals sign: "web.*=b" gives the pattern "web.*" and the key "b". An
        // entry with no key part becomes an address without a key.
        const QString key = entry.section(u'=', 1);
        addresses.append(
            testAddress(entry.section(u'=', 0, 0), key.isEmpty() ? std::nullopt : std::optional(key)));
    }
    harness.model().replaceAddresses(addresses);
    // The result is dereferenced unchecked, so a row's pattern must be among its keyedPatterns.
    // The address comes from the list given to the model and therefore has the same id.
    const Address address = *std::find_if(addresses.cbegin(), addresses.cend(),
                                          [&](const Address &a) { return a.pattern.text() == pattern; });
    // A row writes QString() for "no text", and value_or turns nullopt into the same value.
    QCOMPARE(harness.model().overlapText(address).value_or(QString()), overlap);
    QCOMPARE(harness.model().overriddenText(address).value_or(QString()), overridden);
}

void TestAppModelDerived::managedPreviewText() {
    AppModel &model = m_shared->model();
    const QString preview = model.managedPreviewText();
    // The preview shows rules alone: it opens with a Host line, has no comment lines, no trailing
    // newline and no two blank lines in a row.
    QVERIFY(preview.startsWith(u"Host "_s));
    QVERIFY(!preview.endsWith(u'\n'));
    QVERIFY(!preview.contains(u"\n\n\n"_s));
    for (const QString &line : preview.split(u'\n'))
        QVERIFY2(!line.startsWith(u'#'), qPrintable(line));
    QVERIFY(preview.contains(u"IdentityFile"_s));

    // An unchanged input gives the same text without another encode; a change notifies.
    QSignalSpy changed(&model, &AppModel::managedPreviewTextChanged);
    QList<Address> addresses = model.addresses();
    model.replaceAddresses(addresses);
    // Waiting first gives a wrongly started encode time to finish and notify; checking the count
    // at once would miss it.
    QVERIFY(m_shared->waitUntilIdle());
    QCOMPARE(changed.count(), 0);
    // The text is encoded on the pool and notified once it is in.
    addresses.append(testAddress(u"new.example"_s, m_alpha));
    // The extra address stays in the shared model. It uses alpha, an existing key, so the key
    // counts and missing keys checked later do not change.
    model.replaceAddresses(addresses);
    QVERIFY(m_shared->waitUntilIdle());
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.managedPreviewText().contains(u"new.example"_s));
}

void TestAppModelDerived::sheetPropertiesAndClearers() {
    AppModelHarness harness;
    AppModel &model = harness.model();
    // The key comes from the shared home, not from this harness; the sheet property holds the
    // record it is given and needs no such key in its own model.
    const SSHKey key = *m_shared->model().findKeyWithID(m_alpha);
    QSignalSpy renaming(&model, &AppModel::renamingKeyChanged);

    model.setRenamingKey(key);
    model.setRenamingKey(key); // equal: no notification
    QCOMPARE(renaming.count(), 1);
    model.clearRenamingKey(u"/some/other/key"_s); // a late close of another sheet
    // A clearer takes the id of the sheet that is closing and does nothing if another item is set
    // by then; without that check a late close would shut the newer sheet.
    QVERIFY(model.renamingKey());
    QCOMPARE(model.property("renamingKey").value<SSHKeyRecord>().name(), u"alpha"_s);
    model.clearRenamingKey(key.identityPath);
    QVERIFY(!model.renamingKey());

    const PendingChange change{QUuid::createUuid(), {testAddress(u"x.example"_s)}, u"Add Address"_s};
    model.setPendingEnable(change);
    // The same rule with a change's id: a random uuid matches nothing, so the pending change stays
    // until its own idText is passed.
    model.clearPendingEnable(QUuid::createUuid().toString());
    QVERIFY(model.pendingEnable());
    model.clearPendingEnable(change.idText());
    QVERIFY(!model.pendingEnable());

    // Set from QML by a path, cleared by null; refs with the same path are the same item.
    model.setProperty("removingMissingKey", u"/a/gone"_s);
    QCOMPARE(model.removingMissingKey(), std::optional(MissingKeyRef{u"/a/gone"_s}));
    model.setProperty("removingMissingKey", QVariant::fromValue(nullptr));
    QVERIFY(!model.removingMissingKey());

    // QML sets the field by its name, and an invalid QVariant, which is what undefined becomes,
    // clears it again.
    model.setProperty("focusRequest", u"filter"_s);
    QCOMPARE(model.focusRequest(), std::optional(FocusField::filter));
    model.setProperty("focusRequest", QVariant());
    QVERIFY(!model.focusRequest());
    // An unset optional reads as an invalid QVariant, not as an empty string.
    QVERIFY(!model.property("selectedKeyID").isValid());
}

void TestAppModelDerived::banners() {
    AppModelHarness harness;
    AppModel &model = harness.model();
    // A count of milliseconds, as used by qWait and by the elapsed timer below.
    const auto lifetime = model.timing().bannerLifetime.count();

    // The second banner replaces the first and lives its own full lifetime.
    model.showBanner(u"first"_s);
    // Half of the first banner's lifetime passes before the second is shown. With a lifetime of
    // 100 ms, a timer left over from the first would remove the second after about 50 ms, and the
    // elapsed check below would fail.
    QTest::qWait(int(lifetime / 2));
    model.showBanner(u"second"_s);
    QElapsedTimer shown;
    shown.start();
    QCOMPARE(model.banner()->message, u"second"_s);
    QVERIFY(QTest::qWaitFor([&] { return !model.banner(); }, 10000));
    QVERIFY(shown.elapsed() >= lifetime);

    // An error banner set meanwhile stays.
    model.showBanner(u"plain"_s);
    model.showErrorBanner(u"broken"_s);
    // Twice the lifetime is long enough for the timer started by "plain" to have run out, so a
    // timer that cleared whatever banner is showing would be caught.
    QTest::qWait(int(lifetime * 2));
    QVERIFY(model.banner());
    QCOMPARE(model.banner()->message, u"broken"_s);
    QVERIFY(model.banner()->isError);
    // An error banner goes away by its id, as a sheet does, so a late dismissal cannot take down a
    // newer banner.
    model.clearBanner(model.banner()->idText());
    QVERIFY(!model.banner());
}

void TestAppModelDerived::operationTokens() {
    AppModelHarness harness;
    AppModel &model = harness.model();
    QSignalSpy finished(&model, &AppModel::operationFinished);

    const int attached = model.beginOperation();
    // While a sheet is attached to the token, a failure is reported through the signal alone and
    // no banner appears.
    model.finishOperation(attached, false, u"Shown in the sheet."_s);
    QVERIFY(!model.banner()); // the sheet shows it
    const int detached = model.beginOperation();
    QVERIFY(detached != attached);
    // Detaching says that the sheet has closed, so the failure message has to go to an error
    // banner instead. It must happen before finishOperation, which decides where the message goes.
    model.detachOperation(detached);
    model.finishOperation(detached, false, u"The sheet is gone."_s, u"/k"_s);
    QCOMPARE(model.banner()->message, u"The sheet is gone."_s);
    QVERIFY(model.banner()->isError);
    // The signal is sent in both cases; detaching adds the banner and does not replace the signal.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.last(), QVariantList({detached, false, u"The sheet is gone."_s, u"/k"_s}));
}

void TestAppModelDerived::openerGetsThePathUntouched() {
    AppModelHarness harness;
    // A path full of characters that mean something to a shell or a URL: space, semicolon, dollar,
    // brackets and backticks. It has to come back from the file URL character for character.
    const QString path = harness.home().sshPath(u"my config; $(touch pwned) `id`"_s);
    RecordingOpener opener;
    opener.openInTextEditor(path);
    QCOMPARE(opener.opened.size(), 1);
    QVERIFY(opener.opened.first().isLocalFile());
    QCOMPARE(opener.opened.first().toLocalFile(), path);
}

// The home folder is known only once the test has built its harness, so the rows write %h and the
// test fills it in.
void TestAppModelDerived::engineSingleton_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the home") << u"%h"_s << u"~"_s;
    QTest::newRow("inside the home") << u"%h/.ssh"_s << u"~/.ssh"_s;
    // "%h2" stands for a folder whose name begins with the home's own, such as /home/x2 beside
    // /home/x. A bare prefix comparison would shorten it to "~2", so the match has to end at a
    // slash.
    QTest::newRow("a sibling sharing the prefix") << u"%h2/.ssh"_s << u"%h2/.ssh"_s;
    QTest::newRow("outside") << u"/etc/ssh"_s << u"/etc/ssh"_s;
}

void TestAppModelDerived::engineSingleton() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    AppModelHarness harness;
    const QString home = harness.env().homeDir;
    QQmlEngine qml;
    // Set before Engine::create, which is handed nothing but the QML engine and still has to
    // report this harness's environment.
    qml.rootContext()->setContextProperty(u"appModel"_s, &harness.model());
    // Declared after the harness and the QML engine, so it is destroyed before both.
    std::unique_ptr<Engine> engine(Engine::create(&qml, &qml));
    QCOMPARE(engine->env(), harness.env());
    // replace changes path and shown in place, so the next line compares the filled-in values as
    // well. For "%h/.ssh" both calls get the full path and return "~/.ssh".
    QCOMPARE(engine->displayPath(path.replace(u"%h"_s, home)), shown.replace(u"%h"_s, home));
    QCOMPARE(harness.model().displayPath(path), shown);

    // The comma separates two entries. From the first, the user part is dropped, the host put in
    // lower case and the port kept apart; the network range is refused with an error text, yet
    // still has its own entry.
    const QVariantList entries = engine->parseAddresses(u"git@Host.Example:2222, 10.0.0.0/8"_s);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].toMap().value(u"pattern"_s).toString(), u"host.example"_s);
    QCOMPARE(entries[0].toMap().value(u"port"_s).toInt(), 2222);
    QVERIFY(!entries[1].toMap().value(u"ok"_s).toBool());
    QVERIFY(!entries[1].toMap().value(u"error"_s).toString().isEmpty());
    QCOMPARE(engine->keyTypes().first().toMap().value(u"rawValue"_s).toString(), u"ed25519"_s);
    // These checks return a problem or an invalid QVariant, so isValid() being true means the name
    // was refused.
    QVERIFY(engine->nameProblem(u"config"_s).isValid());
    QVERIFY(!engine->nameProblem(u"id_work"_s).isValid());
    QVERIFY(engine->includeLine().startsWith(u"Include "_s));
    QVERIFY(!engine->passphraseProblem(u"correct horse battery staple"_s).isValid());
}

void TestAppModelDerived::qmlReadsTheRecords_data() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("engine state") << u"appModel.engineState.kind"_s << QVariant(u"active"_s);
    QTest::newRow("environment") << u"appModel.env.sshDir === appModel.env.homeDir + '/.ssh'"_s
                                 << QVariant(true);
    // alpha, beta, other and pubonly: the key whose private file was removed still counts.
    QTest::newRow("key list") << u"appModel.keys.count"_s << QVariant(4);
    QTest::newRow("include state") << u"appModel.includeState.isInstalled"_s << QVariant(true);
    // Looks the key up by its .pub path, then again by the id found, so both calls and the
    // returned record are used from QML.
    QTest::newRow("a key by id")
        << u"appModel.keyWithID(appModel.keyForPath(appModel.env.sshDir + '/alpha.pub').id).name"_s
        << QVariant(u"alpha"_s);
    // An absent key and an absent banner both have to compare equal to null in QML, where an empty
    // record would not.
    QTest::newRow("none is null") << u"appModel.keyWithID(null) == null && appModel.banner == null"_s
                                  << QVariant(true);
    // Two missing keys, and the second is the one named just by the Match block, with no uses:
    // "2:0".
    QTest::newRow("missing keys")
        << u"appModel.missingKeys.length + ':' + appModel.missingKeys[1].uses.length"_s << QVariant(u"2:0"_s);
    // The sorted rows are a list model with a count, the plain addresses an array with a length.
    QTest::newRow("address rows") << u"appModel.sortedAddresses.count === appModel.addresses.length"_s
                                  << QVariant(true);
}

void TestAppModelDerived::qmlReadsTheRecords() {
    QFETCH(QString, expression);
    QFETCH(QVariant, value);
    QQmlEngine qml;
    // A context property does not take ownership, so the shared model outlives this QML engine.
    qml.rootContext()->setContextProperty(u"appModel"_s, &m_shared->model());
    QQmlExpression evaluated(qml.rootContext(), nullptr, expression);
    const QVariant result = evaluated.evaluate();
    // Checked before the value, because a failed expression gives an invalid result that would
    // hide the real error message.
    QVERIFY2(!evaluated.hasError(), qPrintable(evaluated.error().toString()));
    // Compared as text, since a JavaScript number may arrive as an int or a double; 4 and true
    // become "4" and "true" on both sides.
    QCOMPARE(result.toString(), value.toString());
}

QTEST_MAIN(TestAppModelDerived)
#include "TestAppModelDerived.moc"
