// Pastes and drops of text as a hurried user makes them: a snippet of an SSH config, a "*", a
// check ssh does not finish in time. Each case ends in the rules file and ssh -G.
#include "TestAppModelActionsWindow.h"
#include "OpenSSHTools.h"

// Feeds text to the window's model as a drop on a key or as typed input, and checks what reaches
// the rules file and what ssh then offers. The cases start from one rule for git.lan and keep the
// file's bytes, so a question, a refusal or a time-out can be shown to leave them unchanged. The
// work runs in the background, so settle() has to come between an action and the checks on its
// outcome. The questionable pastes are a table of rows, each declined first and then confirmed.
class TestAppModelPastes : public QObject {
    Q_OBJECT

private slots:
    void questionablePasteWaitsForTheUser_data();
    void questionablePasteWaitsForTheUser();
    void configBlockAloneAddsNothing();
    void heldCheckPastItsLimitIsATimeOut();
};

namespace {

// Only text/plain is filled in, so the drop handler has no other format to choose from.
QVariantMap dropText(const QString &text) {
    return QVariantMap{{u"text/plain"_s, text}};
}

// Sorted, so comparisons do not depend on the order in which the model or the file lists
// addresses. Duplicates stay in, so an address added twice fails a comparison.
QStringList patterns(const QList<Address> &addresses) {
    QStringList texts;
    for (const Address &address : addresses)
        texts.append(address.pattern.text());
    texts.sort();
    return texts;
}

} // namespace

void TestAppModelPastes::questionablePasteWaitsForTheUser_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onKey");
    QTest::addColumn<QString>("title");
    // Holds only what the paste itself adds; the test appends the seeded git.lan and sorts before
    // comparing.
    QTest::addColumn<QStringList>("added");

    QTest::newRow("a config snippet dropped on a key")
        << u"c.example\nHost *\n  User deploy\n"_s << true << u"This reads as SSH config lines"_s
        << QStringList{u"c.example"_s};
    // d.example is expected because of its own second line, not because of the Host line.
    // "Port=2222" covers the keyword form with an equals sign.
    QTest::newRow("a config snippet without a star")
        << u"c.example\nd.example\nHost d.example\n    IdentityFile ~/.ssh/id_work\n  Port=2222\n"_s << true
        << u"This reads as SSH config lines"_s << QStringList{u"c.example"_s, u"d.example"_s};
    QTest::newRow("a star among names") << u"a.lan * b.lan"_s << true << u"Every host will use only id_work"_s
                                        << QStringList{u"*"_s, u"a.lan"_s, u"b.lan"_s};
    // "?*" needs one character and then takes anything, so it fits any host name and must raise
    // the same question as "*".
    QTest::newRow("a pattern that also matches every host")
        << u"?*"_s << true << u"Every host will use only id_work"_s << QStringList{u"?*"_s};
    QTest::newRow("a config snippet typed into the list")
        << u"c.example\nHost *\n  User deploy"_s << false << u"This reads as SSH config lines"_s
        << QStringList{u"c.example"_s};
}

void TestAppModelPastes::questionablePasteWaitsForTheUser() {
    QFETCH(QString, text);
    QFETCH(bool, onKey);
    QFETCH(QString, title);
    QFETCH(QStringList, added);

    Window w;
    const QString key = w.key(u"id_work"_s);
    const QString other = w.key(u"id_other"_s);
    // git.lan goes to the other key, so id_work showing up for any host can only come from the
    // paste.
    w.enableRules({makeAddress(u"git.lan"_s, other)});
    QVERIFY(w.start());
    const QByteArray rules = TestHome::read(w.env().managedConfigURL);
    const QStringList elsewhere = w.offered(u"elsewhere.example"_s);

    const auto paste = [&] {
        if (onKey)
            w.model->handleDropData(dropText(text), key);
        else
            w.model->addAddresses(text, std::nullopt);
        QVERIFY(w.settle());
    };

    // Asked, and nothing written; declining leaves it so.
    paste();
    // The prompt must exist before the next lines dereference it.
    QVERIFY(w.model->addPrompt());
    QCOMPARE(w.model->addPrompt()->title, title);
    QVERIFY(!w.model->addPrompt()->confirmLabel.isEmpty());
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    QCOMPARE(patterns(w.model->addresses()), QStringList{u"git.lan"_s});
    w.model->clearAddPrompt(w.model->addPrompt()->idText());
    QVERIFY(w.settle());
    QVERIFY(!w.model->addPrompt());
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    QCOMPARE(w.offered(u"elsewhere.example"_s), elsewhere);
    QCOMPARE(w.undo.count(), 0);

    // Confirmed: the entries are added, never the config keywords.
    paste();
    QVERIFY(w.model->addPrompt());
    w.model->confirmAddPrompt(w.model->addPrompt()->idText());
    QVERIFY(w.settle());
    QVERIFY2(!w.bannerIsError(), qPrintable(w.bannerText()));
    QStringList expected = added + QStringList{u"git.lan"_s};
    expected.sort();
    QCOMPARE(patterns(w.fileAddresses()), expected);
    for (const QString &pattern : std::as_const(added)) {
        QCOMPARE(w.addressFor(pattern).keyID, onKey ? std::optional(key) : std::nullopt);
    }
    if (onKey) {
        // In the "?*" row a.lan is not in the list, but the pattern matches it, so the same host
        // serves both star rows.
        const QString host = added.contains(u"c.example"_s) ? u"c.example"_s : u"a.lan"_s;
        QCOMPARE(w.offered(host).constFirst(), w.identity(key));
    }
    // Only a confirmed star makes ssh offer the key to every host.
    const bool everyHost = onKey && title.startsWith(u"Every"_s);
    QCOMPARE(w.offered(u"elsewhere.example"_s).contains(w.identity(key)), everyHost);
    // One step for the whole paste, even in the star row, which adds three addresses.
    QCOMPARE(w.undo.count(), 1);
}

void TestAppModelPastes::configBlockAloneAddsNothing() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s)});
    QVERIFY(w.start());
    const QByteArray rules = TestHome::read(w.env().managedConfigURL);

    // Each line starts with a config keyword, so no name is left to add and there is nothing to
    // ask about.
    w.model->handleDropData(dropText(u"Host *\n  User deploy\n  IdentityFile ~/.ssh/id_work\n"_s), key);
    QVERIFY(w.settle());
    QVERIFY(!w.model->addPrompt());
    QVERIFY(w.bannerIsError());
    QVERIFY2(w.bannerText().contains(u"Host, User, IdentityFile"_s) && w.bannerText().contains(u"Nothing was added"_s),
             qPrintable(w.bannerText()));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    QCOMPARE(patterns(w.model->addresses()), QStringList{u"git.lan"_s});

    // One line of names with blanks is still split at them.
    w.model->handleDropData(dropText(u"host user deploy"_s), key);
    QVERIFY(w.settle());
    QVERIFY(!w.model->addPrompt());
    // "host" and "user" are keywords too, yet on this single line they count as names, giving
    // three new addresses beside git.lan.
    QCOMPARE(patterns(w.fileAddresses()), (QStringList{u"deploy"_s, u"git.lan"_s, u"host"_s, u"user"_s}));
}

void TestAppModelPastes::heldCheckPastItsLimitIsATimeOut() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s)});
    QVERIFY(w.start());
    const QByteArray rules = TestHome::read(w.env().managedConfigURL);

    // ssh -G on the written rules is held until the runner stops it at its limit.
    w.harness.pauseSsh(SSHEnvironment::managedFileName);
    w.model->handleDropData(dropText(u"build.lan"_s), key);
    QVERIFY(w.harness.waitUntilPaused());
    // Settles while ssh is still held, so only the time limit can end the check. Releasing first
    // would let the check pass and build.lan be saved.
    QVERIFY(w.settle());
    w.harness.release();
    QVERIFY(w.bannerIsError());
    const QString timedOut = u"ssh took longer than %1 s to check the change; nothing was saved."_s.arg(
        OpenSSHTools::effectiveConfigTimeout);
    QVERIFY2(w.bannerText().startsWith(timedOut), qPrintable(w.bannerText()));
    // A time-out says nothing about whether the rules are valid, so the banner must not claim that
    // ssh refused them.
    QVERIFY2(!w.bannerText().contains(u"rejected"_s), qPrintable(w.bannerText()));
    QCOMPARE(TestHome::read(w.env().managedConfigURL), rules);
    QCOMPARE(patterns(w.model->addresses()), QStringList{u"git.lan"_s});
    QVERIFY(!w.offered(u"build.lan"_s).contains(w.identity(key)));
}

QTEST_MAIN(TestAppModelPastes)
#include "TestAppModelPastes.moc"
