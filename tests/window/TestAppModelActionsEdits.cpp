#include <QTest>
#include <QUndoStack>

#include "AddressEdits.h"

using namespace Qt::StringLiterals;

namespace {

Address address(const QString &pattern, std::optional<QString> keyID = {},
                std::optional<QString> hostName = {}, std::optional<int> port = {}) {
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), std::move(keyID), std::move(hostName),
                   std::nullopt, port);
}

QStringList patternsOf(const QList<Address> &addresses) {
    QStringList texts;
    for (const Address &a : addresses)
        texts.append(a.pattern.text() + (a.keyID ? u" > "_s + *a.keyID : QString()) +
                     (a.port ? u":"_s + QString::number(*a.port) : QString()));
    return texts;
}

} // namespace

class TestAppModelActionsEdits : public QObject {
    Q_OBJECT

private slots:
    void addsTypedText_data();
    void addsTypedText();
    void buildsDeleteAssignUpdate();
    void comparesIgnoringOrder();
    void rebasesAnEditOnAFreshList();
    void rebasesOnlyWhatStillApplies_data();
    void rebasesOnlyWhatStillApplies();
    void suggestsAcceptedAliasNames_data();
    void suggestsAcceptedAliasNames();
    void checksAliasNames_data();
    void checksAliasNames();
    void aliasCopiesTheHost();
    void undoCommandNeverPushesWhileUndoing();
    void refusedUndoDropsTheStep();
};

void TestAppModelActionsEdits::addsTypedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("keyID");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("failures");
    const std::optional<QString> none;
    const std::optional<QString> k = u"/k"_s;
    QTest::newRow("a repeated pattern is added once")
        << u"build.lan build.lan"_s << none << QStringList{u"git.lan:2222"_s, u"build.lan"_s}
        << QStringList{};
    QTest::newRow("an existing pattern takes the key and keeps its port")
        << u"git.lan"_s << k << QStringList{u"git.lan > /k:2222"_s} << QStringList{};
    QTest::newRow("an existing pattern without key changes nothing")
        << u"git.lan"_s << none << QStringList{u"git.lan:2222"_s} << QStringList{};
    QTest::newRow("port 22 is no port")
        << u"host:22 other:2200"_s << k
        << QStringList{u"git.lan:2222"_s, u"host > /k"_s, u"other > /k:2200"_s} << QStringList{};
    QTest::newRow("bad entries give lines, good ones are added")
        << u"x.lan, bad%host"_s << k << QStringList{u"git.lan:2222"_s, u"x.lan > /k"_s}
        << QStringList{u"bad%host: "_s};
}

void TestAppModelActionsEdits::addsTypedText() {
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, keyID);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, failures);

    const QList<Address> start{address(u"git.lan"_s, {}, {}, 2222)};
    const auto result = AddressEdits::adding(start, text, keyID);
    QCOMPARE(patternsOf(result.addresses), expected);
    QCOMPARE(result.addresses.constFirst().id, start.constFirst().id);
    QCOMPARE(result.failures.size(), failures.size());
    for (qsizetype i = 0; i < failures.size(); ++i)
        QVERIFY2(result.failures[i].startsWith(failures[i]) && result.failures[i].size() > failures[i].size(),
                 qPrintable(result.failures[i]));
}

void TestAppModelActionsEdits::buildsDeleteAssignUpdate() {
    const QList<Address> list{address(u"a.lan"_s, u"/a"_s), address(u"b.lan"_s),
                              address(u"c.lan"_s, u"/a"_s)};
    QCOMPARE(patternsOf(AddressEdits::deleting(list, {list[0].id, list[2].id})), QStringList{u"b.lan"_s});
    QCOMPARE(AddressEdits::deleting(list, {}), list);
    QCOMPARE(patternsOf(
                 AddressEdits::assigning(list, {list[0].id, list[1].id, QUuid::createUuid()}, std::nullopt)),
             (QStringList{u"a.lan"_s, u"b.lan"_s, u"c.lan > /a"_s}));
    QCOMPARE(patternsOf(AddressEdits::repointing(list, u"/a"_s, u"/b"_s)),
             (QStringList{u"a.lan > /b"_s, u"b.lan"_s, u"c.lan > /b"_s}));
    Address changed = list[1];
    changed.port = 2200;
    QCOMPARE(AddressEdits::updating(list, changed)[1], changed);
    QCOMPARE(AddressEdits::updating(list, address(u"d.lan"_s)), list);
}

void TestAppModelActionsEdits::comparesIgnoringOrder() {
    const QList<Address> list{address(u"a.lan"_s), address(u"b.lan"_s, u"/b"_s)};
    QVERIFY(AddressEdits::sameAddresses(list, {list[1], list[0]}));
    QList<Address> edited = list;
    edited[1].keyID.reset();
    QVERIFY(!AddressEdits::sameAddresses(list, edited));
    QVERIFY(!AddressEdits::sameAddresses(list, {list[0]}));
    QVERIFY(!AddressEdits::sameAddresses(list, {list[0], list[0]}));
}

void TestAppModelActionsEdits::rebasesAnEditOnAFreshList() {
    const QList<Address> before{address(u"a.lan"_s), address(u"b.lan"_s), address(u"c.lan"_s)};
    QList<Address> after =
        AddressEdits::assigning(AddressEdits::deleting(before, {before[1].id}), {before[0].id}, u"/k"_s);
    after.append(address(u"new.lan"_s));
    // Meanwhile someone else changed c.lan and added d.lan.
    QList<Address> fresh = AddressEdits::assigning(before, {before[2].id}, u"/other"_s);
    fresh.append(address(u"d.lan"_s));
    QCOMPARE(patternsOf(AddressEdits::rebased(fresh, before, after)),
             (QStringList{u"a.lan > /k"_s, u"c.lan > /other"_s, u"d.lan"_s, u"new.lan"_s}));
}

namespace {
// One edit of a two-address list, made by one writer; the table pairs two of them.
enum class Edit { none, assignA, assignAOther, deleteA, addNew, addNewOther, changeB };

QList<Address> applying(Edit edit, const QList<Address> &list, const Address &added,
                        const Address &addedOther) {
    switch (edit) {
    case Edit::none:
        return list;
    case Edit::assignA:
        return AddressEdits::assigning(list, {list[0].id}, u"/k"_s);
    case Edit::assignAOther:
        return AddressEdits::assigning(list, {list[0].id}, u"/other"_s);
    case Edit::deleteA:
        return AddressEdits::deleting(list, {list[0].id});
    case Edit::addNew:
        return list + QList{added};
    case Edit::addNewOther:
        return list + QList{addedOther};
    case Edit::changeB:
        return AddressEdits::assigning(list, {list[1].id}, u"/other"_s);
    }
    return list;
}
} // namespace

void TestAppModelActionsEdits::rebasesOnlyWhatStillApplies_data() {
    QTest::addColumn<int>("theirs");
    QTest::addColumn<int>("mine");
    // The patterns of the result, or none when the edit is refused.
    QTest::addColumn<std::optional<QStringList>>("expected");
    const auto rows = [](std::initializer_list<QString> patterns) {
        return std::optional(QStringList(patterns));
    };
    QTest::newRow("distinct addresses")
        << int(Edit::changeB) << int(Edit::assignA) << rows({u"a.lan > /k"_s, u"b.lan > /other"_s});
    QTest::newRow("the same key given alike")
        << int(Edit::assignA) << int(Edit::assignA) << rows({u"a.lan > /k"_s, u"b.lan"_s});
    QTest::newRow("the same address deleted alike")
        << int(Edit::deleteA) << int(Edit::deleteA) << rows({u"b.lan"_s});
    QTest::newRow("the same address added alike, with its key")
        << int(Edit::addNew) << int(Edit::addNew) << rows({u"a.lan"_s, u"b.lan"_s, u"new.lan > /k"_s});
    QTest::newRow("another key given there")
        << int(Edit::assignAOther) << int(Edit::assignA) << std::optional<QStringList>();
    QTest::newRow("deleted there, changed here")
        << int(Edit::deleteA) << int(Edit::assignA) << std::optional<QStringList>();
    QTest::newRow("changed there, deleted here")
        << int(Edit::assignA) << int(Edit::deleteA) << std::optional<QStringList>();
    QTest::newRow("added there with another key")
        << int(Edit::addNewOther) << int(Edit::addNew) << std::optional<QStringList>();
}

// Another writer's edit (theirs) is on the fresh list; this window's (mine) is made again on it.
void TestAppModelActionsEdits::rebasesOnlyWhatStillApplies() {
    QFETCH(const int, theirs);
    QFETCH(const int, mine);
    QFETCH(const std::optional<QStringList>, expected);
    const QList<Address> before{address(u"a.lan"_s), address(u"b.lan"_s)};
    // Each writer makes its own address (its own id) for the same pattern.
    const QList<Address> fresh =
        applying(Edit(theirs), before, address(u"new.lan"_s, u"/k"_s), address(u"new.lan"_s, u"/other"_s));
    const QList<Address> after =
        applying(Edit(mine), before, address(u"new.lan"_s, u"/k"_s), address(u"new.lan"_s, u"/other"_s));
    const std::optional<QList<Address>> rebased = AddressEdits::rebasedIfApplies(fresh, before, after);
    QCOMPARE(rebased.has_value(), expected.has_value());
    if (!rebased)
        return;
    QCOMPARE(patternsOf(*rebased), *expected);
    // An edit the fresh list already holds gives that list itself, so the store writes nothing.
    if (theirs == mine)
        QCOMPARE(*rebased, fresh);
}

void TestAppModelActionsEdits::suggestsAcceptedAliasNames_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<std::optional<QString>>("hostName");
    QTest::addColumn<std::optional<QString>>("keyName");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    const std::optional<QString> none;
    QTest::newRow("key name without id_")
        << u"git.lan"_s << none << std::optional(u"id_work"_s) << QStringList{} << u"git.lan-work"_s;
    QTest::newRow("numbered while taken")
        << u"git.lan"_s << none << std::optional(u"id_work"_s)
        << QStringList{u"git.lan-work"_s, u"git.lan-work2"_s} << u"git.lan-work3"_s;
    QTest::newRow("type names give alt")
        << u"git.lan"_s << none << std::optional(u"id_ed25519"_s) << QStringList{} << u"git.lan-alt"_s;
    QTest::newRow("missing key gives alt")
        << u"git.lan"_s << none << none << QStringList{} << u"git.lan-alt"_s;
    QTest::newRow("other scripts are dropped")
        << u"git.lan"_s << none << std::optional(u"id_Ünïcode"_s) << QStringList{} << u"git.lan-ncode"_s;
    QTest::newRow("upper-case key name lowered")
        << u"git.lan"_s << none << std::optional(u"Work.Key"_s) << QStringList{u"git.lan-workkey"_s}
        << u"git.lan-workkey2"_s;
    QTest::newRow("host name lowered") << u"gl"_s << std::optional(u"Git.Lan"_s)
                                       << std::optional(u"id_work"_s) << QStringList{} << u"git.lan-work"_s;
    QTest::newRow("host name that is no pattern")
        << u"gl"_s << std::optional(u"Git Lan"_s) << std::optional(u"id_work"_s) << QStringList{}
        << u"gl-work"_s;
    QTest::newRow("too long gives none")
        << QString(250, u'a') << none << std::optional(u"id_work"_s) << QStringList{} << QString();
}

void TestAppModelActionsEdits::suggestsAcceptedAliasNames() {
    QFETCH(QString, pattern);
    QFETCH(std::optional<QString>, hostName);
    QFETCH(std::optional<QString>, keyName);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);

    const Address dropped = address(pattern, u"/a"_s, hostName);
    QList<Address> list{dropped};
    for (const QString &t : taken)
        list.append(address(t));
    const QString name = AddressEdits::suggestedAliasName(dropped, keyName, list);
    QCOMPARE(name, expected);
    if (!name.isEmpty())
        QCOMPARE(AddressEdits::aliasNameProblem(name, list), std::nullopt);
}

void TestAppModelActionsEdits::checksAliasNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("problem");
    QTest::newRow("wildcard") << u"*.x"_s << std::optional(u"“*.x” isn't a valid alias name."_s);
    QTest::newRow("space") << u"has space"_s << std::optional(u"“has space” isn't a valid alias name."_s);
    QTest::newRow("exists, as typed")
        << u"Git.Lan-Work"_s << std::optional(u"“Git.Lan-Work” already exists."_s);
    QTest::newRow("new") << u"Git.Lan-Home"_s << std::optional<QString>();
}

void TestAppModelActionsEdits::checksAliasNames() {
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, problem);
    QCOMPARE(AddressEdits::aliasNameProblem(name, {address(u"git.lan-work"_s)}), problem);
}

void TestAppModelActionsEdits::aliasCopiesTheHost() {
    Address plain = address(u"git.lan"_s, u"/a"_s, {}, 2222);
    plain.user = u"git"_s;
    const Address alias = AddressEdits::aliasAddress(plain, u"Git-Work"_s, u"/b"_s);
    QCOMPARE(alias.pattern.text(), u"git-work"_s);
    QCOMPARE(alias.hostName, std::optional(u"git.lan"_s));
    QCOMPARE(alias.keyID, std::optional(u"/b"_s));
    QCOMPARE(alias.user, plain.user);
    QCOMPARE(alias.port, plain.port);
    QVERIFY(alias.id != plain.id);
    const Address ofAlias = AddressEdits::aliasAddress(alias, u"second"_s, u"/c"_s);
    QCOMPARE(ofAlias.hostName, std::optional(u"git.lan"_s));
}

void TestAppModelActionsEdits::undoCommandNeverPushesWhileUndoing() {
    const QList<Address> before{address(u"a.lan"_s)};
    const QList<Address> after = AddressEdits::assigning(before, {before[0].id}, u"/k"_s);
    QList<Address> current = after;
    QList<QString> commits;
    // The change is made on the list as it stands, as the model makes it.
    const auto commit = [&](const QList<Address> &from, const QList<Address> &to, const QString &name,
                            AddressEditCommand::Direction) {
        commits.append(name);
        const QList<Address> list = AddressEdits::rebased(current, from, to);
        const bool changed = list != current;
        current = list;
        return changed;
    };

    QUndoStack stack;
    stack.push(new AddressEditCommand(before, after, AddressEdits::assignAddress, commit));
    QVERIFY(commits.isEmpty()); // the push applies nothing twice
    QCOMPARE(stack.undoText(), AddressEdits::assignAddress);

    stack.undo();
    QCOMPARE(current, before);
    QCOMPARE(stack.count(), 1);
    QCOMPARE(stack.redoText(), AddressEdits::assignAddress);

    stack.redo();
    QCOMPARE(current, after);
    stack.undo();
    stack.redo();
    QCOMPARE(current, after);
    QCOMPARE(commits, (QList<QString>{4, AddressEdits::assignAddress}));
    QCOMPARE(stack.count(), 1);
}

void TestAppModelActionsEdits::refusedUndoDropsTheStep() {
    const QList<Address> before{address(u"a.lan"_s)};
    QUndoStack stack;
    stack.push(new AddressEditCommand(before, {}, AddressEdits::deleteAddress,
                                      [](const QList<Address> &, const QList<Address> &, const QString &,
                                         AddressEditCommand::Direction) { return false; }));
    stack.undo();
    QCOMPARE(stack.count(), 0);
    QVERIFY(!stack.canRedo());
}

QTEST_GUILESS_MAIN(TestAppModelActionsEdits)
#include "TestAppModelActionsEdits.moc"
