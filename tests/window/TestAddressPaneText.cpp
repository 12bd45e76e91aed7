// The address pane's decisions as tables: filter, selection, drags and drops, the add field,
// row captions, chips, the menu and the preview colouring.
#include <QTest>

#include "AddressViews.h"
#include "ConfigLoader.h"

using namespace Qt::StringLiterals;
using namespace AddressViews;

namespace {

// Feeds small inputs to the decision functions of AddressViews and compares what they return, with
// no window and nothing on disk. In the table-driven checks a slot ending in _data lays out rows,
// and the slot of the same name runs once per row and reads the columns back with QFETCH, so
// column names and types must agree in both. The helpers build addresses with fresh ids, which is
// why results are compared through ids taken from the same list or through pattern text. The slots
// share no state, so they can run in any order.
Address address(const QString &pattern, std::optional<QString> keyID = {},
                std::optional<QString> hostName = {}) {
    // The result of create is dereferenced straight away, so callers must pass a pattern that
    // HostPattern accepts. The new id on each call means two addresses with the same pattern are
    // still different addresses.
    return Address(QUuid::createUuid(), *HostPattern::create(pattern), std::move(keyID), std::move(hostName));
}

// Keeps the order of the list, so a comparison with the result checks order as well as membership.
QStringList patternsOf(const QList<Address> &addresses) {
    QStringList texts;
    for (const Address &a : addresses)
        texts.append(a.pattern.text());
    return texts;
}

// Sets just the path and the name; the other fields of the key keep their defaults.
SSHKey key(const QString &path, const QString &name) {
    SSHKey k;
    k.identityPath = path;
    k.name = name;
    return k;
}

// Rows named by letter; a sequence of clicks like "c2 s4" (c: Ctrl, s: Shift, p: plain, e: Escape).
QList<Address> rows(int count) {
    QList<Address> list;
    // Numbers start at one: rows(7) gives r1 to r7, with r3 at index 2. The tests subtract one
    // wherever they turn a row number into an index.
    for (int i = 1; i <= count; ++i)
        list.append(address(u"r"_s + QString::number(i)));
    return list;
}

} // namespace

// QtTest finds the private slots through the meta-object, so Q_OBJECT and the .moc include at the
// end of the file are both needed for them to run.
class TestAddressPaneText : public QObject {
    Q_OBJECT

private slots:
    void filters_data();
    void filters();
    void selectsByClick_data();
    void selectsByClick();
    void dragsSelectionOrRow();
    void plansPaneDrops_data();
    void plansPaneDrops();
    void previewsEntries_data();
    void previewsEntries();
    void keepsRefusedInputsAndWildcard_data();
    void keepsRefusedInputsAndWildcard();
    void hintsTheWildcardBase();
    void captionsRows_data();
    void captionsRows();
    void labelsChipsAndMenus();
    void coloursPreviewLines_data();
    void coloursPreviewLines();
};

void TestAddressPaneText::filters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // The same patterns in the same order as the addresses in filters(), so the rows that keep all
    // also prove that filtering does not reorder.
    const QStringList all{u"*.corp"_s, u"api.corp"_s, u"api"_s, u"build.corp"_s, u"db.lan"_s};
    QTest::newRow("empty keeps all") << QString() << all;
    QTest::newRow("spaces and tabs only keep all") << u" \t "_s << all;
    // Two rules are at work: api.corp contains the filter text, and *.corp matches the filter read
    // as a host name. build.corp does neither and goes.
    QTest::newRow("a glob match keeps the wildcard")
        << u"api.corp"_s << QStringList{u"*.corp"_s, u"api.corp"_s};
    // The filter becomes "api", which api.corp and api contain. *.corp stays out because "api"
    // taken as a host has no .corp ending.
    QTest::newRow("trimmed and lower-cased") << u"  API "_s << QStringList{u"api.corp"_s, u"api"_s};
    // The break stays part of the filter, and no pattern contains "api" followed by a line break.
    QTest::newRow("a line break is not trimmed") << u"api\n"_s << QStringList{};
    // build.corp does not contain "laptop"; it is found through its key, whose name "Work-Laptop"
    // is compared without regard to case.
    QTest::newRow("the key's name") << u"laptop"_s << QStringList{u"build.corp"_s};
    QTest::newRow("a missing key is found by pattern only") << u"gone"_s << QStringList{};
}

void TestAddressPaneText::filters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    const QList<Address> sorted{address(u"*.corp"_s), address(u"api.corp"_s), address(u"api"_s),
                                address(u"build.corp"_s, u"/k/laptop"_s), address(u"db.lan"_s, u"/k/gone"_s)};
    // /k/gone is left out on purpose: db.lan has that key path, yet the filter "gone" must not
    // find it, which shows that the path itself is not searched.
    const QHash<QString, QString> names{{u"/k/laptop"_s, u"Work-Laptop"_s}};
    QCOMPARE(patternsOf(filtered(sorted, filter, names)), expected);
}

void TestAddressPaneText::selectsByClick_data() {
    QTest::addColumn<QString>("clicks");
    // Row numbers start at one. The selection is compared as a set, so the order in this column
    // carries no meaning.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("anchor");
    QTest::newRow("shift without anchor is a plain click") << u"s3"_s << QList<int>{3} << 3;
    // c2 gives {2}, c6 gives {2, 6} with the anchor on 6, and s4 replaces the selection with the
    // range from 6 back to 4. Row 2 drops out and the anchor stays.
    QTest::newRow("ctrl 2 and 6 then shift 4 ranges from 6") << u"c2 c6 s4"_s << QList<int>{4, 5, 6} << 6;
    // p2 and c3 select {2, 3}; c2 then takes 2 out but still moves the anchor there, so an anchor
    // need not be selected.
    QTest::newRow("ctrl on a selected row removes it and anchors") << u"p2 c3 c2"_s << QList<int>{3} << 2;
    QTest::newRow("shift after removing ranges from it") << u"p2 c3 c2 s4"_s << QList<int>{2, 3, 4} << 2;
    // Ctrl wins over Shift: row 3 is toggled and becomes the anchor. A range from 1 would have
    // taken row 2 as well.
    QTest::newRow("ctrl shift toggles") << u"p1 cs3"_s << QList<int>{1, 3} << 3;
    QTest::newRow("escape keeps the anchor") << u"p2 e s4"_s << QList<int>{2, 3, 4} << 2;
    // Row 7 becomes the anchor but is not among the shown rows, so no range can be measured from
    // it and row 2 is selected alone.
    QTest::newRow("shift from a hidden anchor is a plain click") << u"p7 s2"_s << QList<int>{2} << 2;
}

void TestAddressPaneText::selectsByClick() {
    QFETCH(QString, clicks);
    QFETCH(QList<int>, selected);
    QFETCH(int, anchor);
    const QList<Address> all = rows(7);
    // Row 7 exists but is filtered out of the shown rows.
    QList<QUuid> shown;
    for (int i = 0; i < 6; ++i)
        shown.append(all.at(i).id);
    Selection selection;
    // Replays the clicks from an empty selection, each result being the input of the next click.
    for (const QString &click : clicks.split(u' ')) {
        // Escape does not go through clicked(): it empties the ids and leaves the anchor, as the
        // row "escape keeps the anchor" relies on.
        if (click == u"e") {
            selection.ids.clear();
            continue;
        }
        // Starts out as no modifier, so the letter p needs no branch of its own.
        Qt::KeyboardModifiers modifiers;
        if (click.contains(u'c'))
            modifiers |= Qt::ControlModifier;
        if (click.contains(u's'))
            modifiers |= Qt::ShiftModifier;
        // Reads the last character alone, so a row number in the table must be a single digit from
        // 1 to 7.
        const int row = click.right(1).toInt();
        selection = clicked(selection, all.at(row - 1).id, modifiers, shown);
    }
    QSet<QUuid> expected;
    for (int row : selected)
        expected.insert(all.at(row - 1).id);
    QCOMPARE(selection.ids, expected);
    // Compared as an optional, so a selection that lost its anchor fails here too.
    QCOMPARE(selection.anchor, std::optional<QUuid>(all.at(anchor - 1).id));
}

void TestAddressPaneText::dragsSelectionOrRow() {
    const QList<Address> all = rows(4);
    const QSet<QUuid> selection{all[3].id, all[0].id, all[2].id};
    // A selected row drags the selection, patterns in the model's order.
    const AddressDragItem item = rowDragItem(selection, all[2].id, all);
    // The ids come out of a set and have no fixed order, hence the comparison as sets; the
    // patterns on the next line do have one.
    QCOMPARE(QSet<QUuid>(item.ids.cbegin(), item.ids.cend()), selection);
    QCOMPARE(item.patterns, (QStringList{u"r1"_s, u"r3"_s, u"r4"_s}));
    QCOMPARE(item.source, DragSource::row);
    QVERIFY(!item.text);
    QCOMPARE(rowDragTitle(selection, all[2]), u"3 addresses"_s);
    // An unselected row drags alone, titled by its pattern.
    const AddressDragItem alone = rowDragItem(selection, all[1].id, all);
    QCOMPARE(alone.ids, QList<QUuid>{all[1].id});
    QCOMPARE(rowDragTitle(selection, all[1]), u"r2"_s);
    // A selection of one is titled by its pattern, not by a count.
    QCOMPARE(rowDragTitle({all[1].id}, all[1]), u"r2"_s);
    // An id without an address carries no pattern.
    const QUuid gone = QUuid::createUuid();
    QCOMPARE(rowDragItem({gone}, gone, all).patterns, QStringList{});
    // A chip drags itself as a chip.
    const AddressDragItem chip = chipDragItem(all[0]);
    // The source is what tells a chip from a row later: paneDropPlan treats the two differently
    // even when their ids and patterns are the same.
    QCOMPARE(chip.source, DragSource::chip);
    QCOMPARE(chip.patterns, QStringList{u"r1"_s});
}

void TestAddressPaneText::plansPaneDrops_data() {
    QTest::addColumn<QList<AddressDragItem>>("items");
    // Counts the entries in the plan's unassign list, one for each dropped chip that has ids, not
    // the ids inside them.
    QTest::addColumn<int>("unassignCalls");
    QTest::addColumn<QStringList>("added");
    const QUuid a = QUuid::createUuid();
    // This item and the next differ in their source alone, so the different results of "a chip
    // unassigns" and "own rows do nothing" can come from nothing else.
    const AddressDragItem chip{{a}, {u"a.corp"_s}, DragSource::chip, std::nullopt};
    const AddressDragItem row{{a}, {u"a.corp"_s}, DragSource::row, std::nullopt};
    const AddressDragItem emptyChip{{}, {}, DragSource::chip, std::nullopt};
    const QString publicKey =
        u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl o'brien@laptop"_s;
    QTest::newRow("nothing") << QList<AddressDragItem>{} << 0 << QStringList{};
    QTest::newRow("a chip unassigns") << QList<AddressDragItem>{chip} << 1 << QStringList{};
    QTest::newRow("own rows do nothing") << QList<AddressDragItem>{row} << 0 << QStringList{};
    QTest::newRow("a chip without ids does nothing")
        << QList<AddressDragItem>{emptyChip} << 0 << QStringList{};
    // The dropped text reaches the plan in one piece; splitting it at the comma is not the plan's
    // work.
    QTest::newRow("text is added") << QList<AddressDragItem>{AddressDragItem::fromText(u"a.corp, b.corp"_s)}
                                   << 0 << QStringList{u"a.corp, b.corp"_s};
    QTest::newRow("a public key is ignored")
        << QList<AddressDragItem>{AddressDragItem::fromText(publicKey)} << 0 << QStringList{};
    // The row in the middle adds nothing and does not stop the items around it: the chip gives one
    // unassign and the text gives one addition.
    QTest::newRow("each item on its own")
        << QList<AddressDragItem>{chip, row, AddressDragItem::fromText(u"x.lan"_s)} << 1
        << QStringList{u"x.lan"_s};
}

void TestAddressPaneText::plansPaneDrops() {
    QFETCH(QList<AddressDragItem>, items);
    QFETCH(int, unassignCalls);
    QFETCH(QStringList, added);
    const DropPlan plan = paneDropPlan(items);
    QCOMPARE(plan.unassign.size(), unassignCalls);
    QCOMPARE(plan.add, added);
    // A plan is empty only when both lists are, so a plan holding just an unassign must not report
    // itself as empty.
    QCOMPARE(plan.isEmpty(), unassignCalls == 0 && added.isEmpty());
}

void TestAddressPaneText::previewsEntries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("addEnabled");
    QTest::newRow("spaces only") << u"   "_s << QStringList{} << false;
    QTest::newRow("commas only") << u",,"_s << QStringList{} << false;
    QTest::newRow("a port") << u"db.corp:2222"_s << QStringList{u"Will add: db.corp (port 2222)"_s} << true;
    // 22 is the default port of SSH, so naming it adds nothing and the preview leaves it out.
    QTest::newRow("port 22 is no port") << u"db.corp:22"_s << QStringList{u"Will add: db.corp"_s} << true;
    // One acceptable entry is enough to enable adding, even with a refused one beside it.
    QTest::newRow("one good, one refused")
        << u"db.corp bad%host"_s << QStringList{u"Will add: db.corp"_s, u"! bad%host: "_s} << true;
    // The text is judged as a whole before it is split at spaces; otherwise the type, the body and
    // the comment would each give a line.
    QTest::newRow("a public key is not an address")
        << u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl o'brien@laptop"_s
        << QStringList{u"! That's a public key, not an address."_s} << false;
    QTest::newRow("markup stays text")
        << u"<img src=\"http://127.0.0.1:1/x\">"_s
        << QStringList{u"! <img: "_s, u"Will add: 127.0.0.1 (port 1)"_s} << true;
}

void TestAddressPaneText::previewsEntries() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(bool, addEnabled);
    const QList<EntryLine> preview = entryPreview(text);
    // Must come before the loop, which indexes the preview by the expected lines; a failed
    // comparison leaves the function.
    QCOMPARE(preview.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A refused line is written "! <input>: " and compared by its start (the reason is the
        // normaliser's own).
        const bool refused = lines[i].startsWith(u"! ");
        QCOMPARE(preview[i].isError, refused);
        QVERIFY2(preview[i].text.startsWith(refused ? lines[i].mid(2) : lines[i]),
                 qPrintable(preview[i].text));
        // A good line must match in full. By its start alone, "Will add: db.corp (port 22)" would
        // pass for "Will add: db.corp".
        if (!refused)
            QCOMPARE(preview[i].text, lines[i]);
    }
    QCOMPARE(canAdd(text), addEnabled);
}

void TestAddressPaneText::keepsRefusedInputsAndWildcard_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("wildcard");
    // Commas, line breaks and runs of spaces all separate entries. ok.lan is accepted and drops
    // out, and the rest are joined by single spaces.
    QTest::newRow("refused inputs in order, single spaces")
        << u"a%b,ok.lan\n\nc%d   e%f"_s << u"a%b c%d e%f"_s << QString();
    QTest::newRow("the last wildcard wins") << u"*.a.corp *.b.corp x.lan"_s << QString() << u"*.b.corp"_s;
    // *.b%corp comes last but is refused, so the answer falls back to *.a.corp before it.
    QTest::newRow("a refused wildcard does not count")
        << u"*.a.corp *.b%corp"_s << u"*.b%corp"_s << u"*.a.corp"_s;
    QTest::newRow("no wildcard") << u"x.lan"_s << QString() << QString();
}

void TestAddressPaneText::keepsRefusedInputsAndWildcard() {
    QFETCH(QString, text);
    QFETCH(QString, refused);
    QFETCH(QString, wildcard);
    QCOMPARE(refusedInputs(text), refused);
    // The table writes "no wildcard" as an empty string, so a missing value is turned into one
    // before comparing.
    QCOMPARE(lastWildcard(text).value_or(QString()), wildcard);
}

void TestAddressPaneText::hintsTheWildcardBase() {
    const std::optional<QString> wildcard = u"*.corp"_s;
    // A field holding just a space and a tab counts as empty, so the hint shows. The base is the
    // wildcard without its "*.".
    const auto hint = wildcardHint(u" \t"_s, wildcard, {address(u"*.corp"_s)});
    QVERIFY(hint);
    QCOMPARE(hint->text, u"*.corp doesn't match corp itself."_s);
    QCOMPARE(hint->base, u"corp"_s);
    // Three reasons for no hint: text in the field, the base already among the addresses, and no
    // wildcard to speak of.
    QVERIFY(!wildcardHint(u"x"_s, wildcard, {}));
    QVERIFY(!wildcardHint(QString(), wildcard, {address(u"corp"_s)}));
    QVERIFY(!wildcardHint(QString(), std::nullopt, {}));
}

void TestAddressPaneText::captionsRows_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("assigned");
    QTest::addColumn<bool>("alias");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("inherits through a broader address")
        << u"db.internal"_s << false << false << QStringList{u"↳ uses work via *.internal"_s};
    // A wildcard is no host, so "*.corp" is tried as "x.corp", which the assigned address x.corp
    // matches.
    QTest::newRow("a wildcard is tested by its sample host")
        << u"*.corp"_s << false << false << QStringList{u"↳ uses work via x.corp"_s};
    QTest::newRow("nothing matches") << u"other.lan"_s << false << false << QStringList{};
    // *.internal matches here too, but the address has its own key and so shows no inherited one.
    QTest::newRow("an assigned address inherits nothing")
        << u"db.internal"_s << true << false << QStringList{};
    QTest::newRow("all captions in order")
        << u"db.internal"_s << false << true
        << QStringList{u"↳ uses work via *.internal"_s, u"Also offers id_rsa"_s, u"Overlaps"_s,
                       u"git clone git@db.internal:org/repo.git"_s};
}

void TestAddressPaneText::captionsRows() {
    QFETCH(QString, pattern);
    QFETCH(bool, assigned);
    QFETCH(bool, alias);
    QFETCH(QStringList, captions);
    const QHash<QString, QString> names{{u"/k/work"_s, u"work"_s}};
    // The alias flag sets the host name and also both optional captions below, so one column
    // switches on all the extra lines.
    const Address row = address(pattern, assigned ? std::optional(u"/k/work"_s) : std::nullopt,
                                alias ? std::optional(u"real.host"_s) : std::nullopt);
    // The row is part of the list it is looked up in, as it would be in the model, and must not
    // stop the lookup from reaching *.internal. /k/gone has no entry in names.
    const QList<Address> all{row, address(u"*.internal"_s, u"/k/work"_s), address(u"x.corp"_s, u"/k/work"_s),
                             address(u"*.gone"_s, u"/k/gone"_s)};
    const std::optional<QString> also = alias ? std::optional(u"Also offers id_rsa"_s) : std::nullopt;
    const std::optional<QString> overlap = alias ? std::optional(u"Overlaps"_s) : std::nullopt;
    QStringList texts;
    for (const Caption &caption : rowCaptions(row, all, names, also, overlap))
        texts.append(caption.text);
    QCOMPARE(texts, captions);
    // A winner whose key is gone gives no line.
    QVERIFY(rowCaptions(address(u"a.gone"_s), all, names, {}, {}).isEmpty());
    QCOMPARE(rowPattern(u"*"_s), u"* (default)"_s);
}

void TestAddressPaneText::labelsChipsAndMenus() {
    QCOMPARE(chipUnassignName(u"db.lan"_s), u"Remove db.lan from this key"_s);
    QCOMPARE(copiedBanner(u"db.lan"_s), u"Copied db.lan."_s);

    // Listed against the alphabet, so that a sorted menu would show up in the check on the first
    // entry.
    const QList<SSHKey> keys{key(u"/k/z"_s, u"zeta"_s), key(u"/k/a"_s, u"alpha"_s)};
    const Address a = address(u"a.lan"_s);
    const Address b = address(u"b.lan"_s);
    const Address c = address(u"c.lan"_s, u"/k/a"_s);
    QVERIFY(menuItems({}, keys, {a}).isEmpty);
    // Neither address has a key, so there is nothing to unassign, and with two of them there is no
    // single address for the menu.
    const MenuItems two = menuItems({a.id, b.id}, keys, {a, b, c});
    QVERIFY(!two.isEmpty);
    QCOMPARE(two.assignTo.size(), 2);
    QCOMPARE(two.assignTo.first().first, u"zeta"_s); // the model's key order, not sorted
    QVERIFY(!two.canUnassign);
    QVERIFY(!two.single);
    const MenuItems one = menuItems({c.id}, keys, {a, b, c});
    QVERIFY(one.canUnassign);
    QCOMPARE(one.single->id, c.id);
    // The menu is empty only when no ids are given. An unknown id still gives a menu, but with no
    // address behind it nothing can be unassigned and single stays unset.
    const MenuItems gone = menuItems({QUuid::createUuid()}, {}, {a});
    QVERIFY(!gone.isEmpty);
    QVERIFY(gone.assignTo.isEmpty());
    QVERIFY(!gone.canUnassign);
    QVERIFY(!gone.single);
}

void TestAddressPaneText::coloursPreviewLines_data() {
    QTest::addColumn<QString>("line");
    // Each run as "text=style", plain runs left out.
    QTest::addColumn<QStringList>("runs");
    QTest::newRow("host line") << u"Host db.internal !*.corp"_s
                               << QStringList{u"Host=hostKeyword"_s, u"db.internal=hostValue"_s,
                                              u"!*.corp=negation"_s};
    // The keyword is recognised in lower case, and the criterion "host" is coloured as a value,
    // like the pattern after it.
    QTest::newRow("match criteria like patterns")
        << u"match host x"_s << QStringList{u"match=hostKeyword"_s, u"host=hostValue"_s, u"x=hostValue"_s};
    QTest::newRow("flags are case-sensitive")
        << u"  IdentitiesOnly yes Yes"_s
        << QStringList{u"IdentitiesOnly=keyword"_s, u"yes=flag"_s, u"Yes=primary"_s};
    // The line is cut at spaces without regard to quotes: the piece "c counts as a path for its
    // opening quote, while d" is an ordinary value.
    QTest::newRow("paths and quotes") << u"  IdentityFile ~/.ssh/a /b \"c d\""_s
                                      << QStringList{u"IdentityFile=keyword"_s, u"~/.ssh/a=path"_s,
                                                     u"/b=path"_s, u"\"c=path"_s, u"d\"=primary"_s};
    QTest::newRow("a port is primary")
        << u"  Port 2222"_s << QStringList{u"Port=keyword"_s, u"2222=primary"_s};
    // With nothing after the keyword the line is not taken apart, so the indentation belongs to
    // the one run.
    QTest::newRow("a lone keyword is all primary") << u"   Host"_s << QStringList{u"   Host=primary"_s};
    QTest::newRow("a tab is no indentation")
        << u"\tUser x"_s << QStringList{u"\tUser=keyword"_s, u"x=primary"_s};
    // The second value starts at position 8, after both spaces; a run that counted just one space
    // would cut out the wrong text.
    QTest::newRow("two spaces keep an empty piece")
        << u"User a  <b>"_s << QStringList{u"User=keyword"_s, u"a=primary"_s, u"<b>=primary"_s};
    // Even an empty line gives one run, of length zero, which prints as "=primary".
    QTest::newRow("empty line") << QString() << QStringList{u"=primary"_s};
}

void TestAddressPaneText::coloursPreviewLines() {
    QFETCH(QString, line);
    QFETCH(QStringList, runs);
    // Indexed by the number of the run's style, so the order here must follow the order of the
    // enumerators. If they are rearranged, the wrong names are printed.
    static const char *const names[] = {"primary", "keyword", "hostKeyword", "hostValue",  "negation",
                                        "flag",    "path",    "plain",       "placeholder"};
    QStringList actual;
    int covered = 0;
    for (const PreviewRun &run : previewRuns(line)) {
        // Runs must come in order without overlapping. Gaps are allowed, since that is where the
        // plain text lies.
        QVERIFY(run.start >= covered);
        covered = run.start + run.length;
        actual.append(line.mid(run.start, run.length) + u'=' + QString::fromLatin1(names[int(run.style)]));
    }
    QCOMPARE(actual, runs);
    // Copying an empty preview still gives the closing line break. This does not depend on the
    // table row.
    QCOMPARE(copiedConfig(QString()), u"\n"_s);
}

QTEST_GUILESS_MAIN(TestAddressPaneText)
#include "TestAddressPaneText.moc"
