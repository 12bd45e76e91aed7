// The address pane in the real window on the real model over a temporary home: each road ends in
// the rules file on disk and in what ssh -G makes of it.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTcpServer>
#include <QtTest>

#include "AddressPaneState.h"
#include "AddressViews.h"
#include "AppModel.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "ManagedFileCodec.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

// Drives the pane as a user would and then checks the outcome outside it. A test writes its files,
// mostly through setUpHome, opens the window with loadView, acts by mouse, keys or drag events,
// waits, and reads the result from the pane, the model, the rules file or ssh. The waiting matters
// because results can arrive after the event that caused them. init gives each test a fresh home,
// and cleanup looks the finished window over before taking down first the view and then the home.
class TestAddressPaneView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addsTypedEntriesAndTheWildcardBase();
    void filtersAndFocusesFromTheShell();
    void assignsByDragAndUnassignsByChipDrop();
    void assignsTwoRowsByMenu();
    void editsAndDeletesWithUndo();
    void dropWhileRulesAreOffWritesNothing();
    void droppedConfigBlockAsksFirst();
    void copiesAndOpens();
    void outsideTextStaysPlain();
    void includedBlockListedOnce();
    void warningIconOpensOnRestOrClick();
    void worksByKeyboardAlone();
    void rowPartsTakeTheirOwnInput();
    void rowDragPreviewShowsTheSymbol();
    void rulesFollowTheUserConfig();
    void previewTextIsSpaced();
    void foldedPreviewCatchesUpOnUnfold();
    void previewKeepsItsFooterUnderTypedEntries();
    void ruleRowsAreBuiltAsTheyScrollIn();

private:
    // Rules on, a key "work" and the given addresses in the rules file.
    void setUpHome(const QList<Address> &addresses, bool rulesOn = true);
    void loadView();
    AddressPaneState *paneState() const;
    QQuickItem *row(const QString &pattern) const;
    void clickRow(const QString &pattern, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void drop(QMimeData *data, QQuickItem *target);
    QList<Address> rulesOnDisk() const;
    QString sshG(const QString &host) const;
    QByteArray captureTree() const;

    // Declared before the view, so that it is destroyed after it: the view works on the files in
    // this home.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ViewHarness> m_view;
    // Path of the private key "work". setUpHome fills it, or the test itself does, so it must not
    // be read before then.
    QString m_workKey;
};

void TestAddressPaneView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Throws away warnings left from before, so that cleanup counts only those of the test about
    // to run.
    ViewHarness::takeWarnings();
}

void TestAddressPaneView::cleanup() {
    // There is no view when a test ended before loadView.
    if (m_view) {
        // Asked while the items still exist. Texts on a rich or automatic format could read
        // outside text as markup, so their names fail the test.
        const QStringList rich = m_view->richTextItems();
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
        m_view->screenshot(u"addressPane-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    }
    // Taken down before the warnings are collected, so that warnings raised while the window
    // closes count as well.
    m_view.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

// Must run before anything uses m_workKey. With rulesOn false the addresses are ignored, and the
// home gets a user config holding one comment line.
void TestAddressPaneView::setUpHome(const QList<Address> &addresses, bool rulesOn) {
    m_workKey = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    QVERIFY(!m_workKey.isEmpty());
    if (rulesOn) {
        ConfigStore store(m_home->environment());
        store.enable(ManagedConfig{addresses, false});
    } else {
        m_home->write(m_home->environment().userConfigURL, "# mine\n");
    }
}

void TestAddressPaneView::loadView() {
    m_view = std::make_unique<ViewHarness>(*m_home);
    QVERIFY(m_view->waitLoaded());
    // Checked once here, because the tests use the result of paneState() without asking again.
    QVERIFY(paneState());
}

AddressPaneState *TestAddressPaneView::paneState() const {
    QQuickItem *pane = m_view->item(u"addressPane"_s);
    // Gives null when the pane is not there, and also when the property holds something of another
    // type.
    return pane ? pane->property("paneState").value<AddressPaneState *>() : nullptr;
}

// Null when no item carries that name; the filter test uses this to show that a row is gone.
QQuickItem *TestAddressPaneView::row(const QString &pattern) const {
    return m_view->item(u"addressRow-"_s + pattern);
}

void TestAddressPaneView::clickRow(const QString &pattern, Qt::KeyboardModifiers modifiers) {
    QQuickItem *target = row(pattern);
    QVERIFY2(target, qPrintable(pattern));
    // A third of the way across and halfway down: in a row of 300 by 60 this is the point 100, 30.
    // The spot matters, because some parts of a row take clicks for themselves.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 3, target->height() / 2));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, modifiers, centre.toPoint());
}

// A drag entering, moving over and dropped on the item, as the platform delivers one.
void TestAddressPaneView::drop(QMimeData *data, QQuickItem *target) {
    // The events are sent to the window, not to the item, so the window has to find the target
    // from this position.
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &move);
    QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &dropEvent);
    // Accepted as a copy, never the proposed move: the source would delete what it dragged.
    if (dropEvent.isAccepted())
        QCOMPARE(dropEvent.dropAction(), Qt::CopyAction);
    // The function owns the data it is given. Callers pass a new object each time and must not
    // touch it afterwards.
    delete data;
}

// Reads and decodes the file anew on each call, so it tells what was written, not what the model
// holds.
QList<Address> TestAddressPaneView::rulesOnDisk() const {
    const QString text = QString::fromUtf8(TestHome::read(m_home->environment().managedConfigURL));
    return ManagedFileCodec::decode(text, m_home->environment()).addresses;
}

// With -G ssh prints the settings it would use for the host and connects to nothing. A failed run
// comes back as "failed: " and the error, which the checks show as their message.
QString TestAddressPaneView::sshG(const QString &host) const {
    // The "--" ends the options, so a host beginning with a dash is still taken as a host.
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    return run.exitCode == 0 ? run.output : u"failed: "_s + run.error;
}

// Every file under the home with its contents.
QByteArray TestAddressPaneView::captureTree() const {
    QByteArray tree;
    // Hidden entries must be included, since the files that matter lie in .ssh.
    QDirIterator it(m_home->homeDir(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The iterator promises no order; sorted, two captures of an unchanged tree are equal byte for
    // byte.
    paths.sort();
    // The path goes in as well as the contents, so a new empty file or a renamed one also changes
    // the capture.
    for (const QString &path : paths)
        tree += path.toUtf8() + '\n' + TestHome::read(path) + '\n';
    return tree;
}

namespace {
// Sorted, so the comparisons do not depend on the order in the file. "*" sorts before the letters.
QStringList patterns(const QList<Address> &addresses) {
    QStringList texts;
    for (const Address &a : addresses)
        texts << a.pattern.text();
    texts.sort();
    return texts;
}
} // namespace

void TestAddressPaneView::addsTypedEntriesAndTheWildcardBase() {
    setUpHome({});
    loadView();
    // Watches the row model for as long as the test runs and reports inconsistent change signals
    // as test failures.
    QAbstractItemModelTester tester(paneState()->rows(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(m_view->item(u"emptyHint"_s)->isVisible());

    m_view->click(m_view->item(u"addAddressField"_s));
    // Three entries, separated once by a comma and once by a space, with the refused one last.
    m_view->type(u"db.corp, *.corp bad%host"_s);
    QVERIFY(m_view->item(u"addAddressButton"_s)->isEnabled());
    m_view->key(Qt::Key_Return);
    QVERIFY(m_view->waitIdle());

    // The refused entry stays with its reason; both others are in the file and ssh takes it.
    QCOMPARE(m_view->text(u"addAddressField"_s), u"bad%host"_s);
    QVERIFY2(m_view->text(u"entryLine"_s).startsWith(u"bad%host: "_s),
             qPrintable(m_view->text(u"entryLine"_s)));
    QCOMPARE(patterns(rulesOnDisk()), (QStringList{u"*.corp"_s, u"db.corp"_s}));
    QVERIFY2(!sshG(u"db.corp"_s).startsWith(u"failed"_s), qPrintable(sshG(u"db.corp"_s)));
    QVERIFY(row(u"db.corp"_s));
    QVERIFY(!m_view->item(u"emptyHint"_s)->isVisible());

    // With the field emptied, the hint offers the wildcard's base.
    for (int i = 0; i < 8; ++i)
        m_view->key(Qt::Key_Backspace);
    // The eight presses above take away the eight characters of bad%host. An empty field is the
    // condition for the hint.
    QCOMPARE(m_view->text(u"addAddressField"_s), QString());
    QCOMPARE(m_view->text(u"wildcardHint"_s), u"*.corp doesn't match corp itself."_s);
    QVERIFY(!m_view->item(u"addAddressButton"_s)->isEnabled());
    m_view->click(m_view->item(u"alsoAddButton"_s));
    QVERIFY(m_view->waitIdle());
    QCOMPARE(patterns(rulesOnDisk()), (QStringList{u"*.corp"_s, u"corp"_s, u"db.corp"_s}));
    // corp is now an address of its own, so there is nothing left to offer.
    QVERIFY(!m_view->item(u"alsoAddButton"_s)->isVisible());
}

void TestAddressPaneView::filtersAndFocusesFromTheShell() {
    setUpHome({testAddress(u"*.corp"_s), testAddress(u"api.corp"_s), testAddress(u"api"_s),
               testAddress(u"build.corp"_s)});
    loadView();
    QCOMPARE(paneState()->rows()->rowCount(), 4);

    // Find Address reaches the filter through the pane.
    m_view->key(Qt::Key_F, Qt::ControlModifier);
    // Focus may arrive after the key event, and typing before that would go elsewhere.
    QTRY_VERIFY(m_view->item(u"addressFilter"_s)->hasActiveFocus());
    m_view->type(u"api.corp"_s);
    // api.corp matches by its text and *.corp by its pattern; the filter api.corp is not contained
    // in "api".
    QCOMPARE(paneState()->rows()->rowCount(), 2);
    QVERIFY(row(u"*.corp"_s) && row(u"api.corp"_s));
    QVERIFY(!row(u"build.corp"_s));
    // The header counts all rules.
    QCOMPARE(paneState()->addressCount(), 4);
}

void TestAddressPaneView::assignsByDragAndUnassignsByChipDrop() {
    setUpHome({testAddress(u"db.corp"_s)});
    loadView();
    const QUuid id = m_view->model().addresses().first().id;

    // The row's drag, as a key card hands it to the model.
    clickRow(u"db.corp"_s);
    // The caller owns the returned data, hence the unique_ptr.
    std::unique_ptr<QMimeData> mime(paneState()->rowDragData(id));
    // handleDropData takes a map from format name to text, so each format of the drag is carried
    // over.
    QVariantMap formats;
    for (const QString &format : mime->formats())
        formats.insert(format, QString::fromUtf8(mime->data(format)));
    m_view->model().handleDropData(formats, m_workKey);
    QVERIFY(m_view->waitIdle());
    // ssh may print the key with ~ or with its full path, depending on how the rule names it, so
    // both forms are accepted below.
    const QString resolved = sshG(u"db.corp"_s);
    QVERIFY2(resolved.contains(u"identityfile "_s + m_view->model().displayPath(m_workKey)) ||
                 resolved.contains(u"identityfile "_s + m_workKey),
             qPrintable(resolved));
    QVERIFY(resolved.contains(u"identitiesonly yes"_s));
    QCOMPARE(rulesOnDisk().first().keyID, std::optional(m_workKey));

    // A chip's drag dropped on the pane unassigns; the JSON wins over its plain text.
    drop(AddressViews::chipDragItem(m_view->model().addresses().first()).toMimeData(), row(u"db.corp"_s));
    QVERIFY(m_view->waitIdle());
    // Unassigning takes away the key and keeps the address: still one rule, now without a key.
    QCOMPARE(rulesOnDisk().size(), 1);
    QCOMPARE(rulesOnDisk().first().keyID, std::nullopt);
    // The last part of the path is the file name "work", which must not appear anywhere in what
    // ssh prints for the host.
    QVERIFY(!sshG(u"db.corp"_s).contains(m_workKey.section(u'/', -1)));

    // Dropped text adds; a public-key line adds nothing.
    auto *text = new QMimeData;
    text->setText(u"a.corp, b.corp"_s);
    drop(text, m_view->item(u"addressList"_s));
    QVERIFY(m_view->waitIdle());
    QCOMPARE(patterns(rulesOnDisk()), (QStringList{u"a.corp"_s, u"b.corp"_s, u"db.corp"_s}));
    auto *publicKey = new QMimeData;
    // The line is read from the key's own .pub file, so it is a real public key and not a made-up
    // text.
    publicKey->setText(QString::fromUtf8(TestHome::read(m_workKey + u".pub"_s)));
    drop(publicKey, m_view->item(u"addressList"_s));
    QVERIFY(m_view->waitIdle());
    QCOMPARE(rulesOnDisk().size(), 3);
}

void TestAddressPaneView::assignsTwoRowsByMenu() {
    setUpHome({testAddress(u"a.corp"_s), testAddress(u"b.corp"_s), testAddress(u"c.corp"_s)});
    loadView();
    clickRow(u"a.corp"_s);
    clickRow(u"b.corp"_s, Qt::ControlModifier);
    QCOMPARE(paneState()->selection().ids.size(), 2);

    QQuickItem *target = row(u"b.corp"_s);
    // The right click lands on one of the two selected rows and must leave the selection as it is;
    // the menu checks below depend on both still being selected.
    QTest::mouseClick(m_view->window(), Qt::RightButton, Qt::NoModifier,
                      target->mapToScene(QPointF(20, target->height() / 2)).toPoint());
    // Two rows: no Edit… or Copy; Unassign there but disabled.
    QTRY_VERIFY(m_view->item(u"menuUnassign"_s) && m_view->item(u"menuUnassign"_s)->isVisible());
    QVERIFY(!m_view->item(u"menuUnassign"_s)->isEnabled());
    QVERIFY(!m_view->item(u"menuEdit"_s)->isVisible());
    QVERIFY(!m_view->item(u"menuCopy"_s)->isVisible());
    // The submenu entry is looked up by its text and visibility.
    QQuickItem *assignTo = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->property("text").toString() == u"Assign to"_s && item->isVisible())
            assignTo = item;
    QVERIFY(assignTo);
    m_view->click(assignTo);
    QQuickItem *work = nullptr;
    // The whole expression is evaluated again until it gives an item, as the submenu takes time to
    // open. Only menu items count, because other items may carry the text "work" too.
    QTRY_VERIFY((work = [&]() -> QQuickItem * {
        for (QQuickItem *item : m_view->items())
            if (item->property("text").toString() == u"work"_s && item->isVisible() &&
                item->inherits("QQuickMenuItem"))
                return item;
        return nullptr;
    }()));
    m_view->click(work);
    QVERIFY(m_view->waitIdle());
    for (const QString &host : {u"a.corp"_s, u"b.corp"_s})
        QVERIFY2(sshG(host).contains(u"identitiesonly yes"_s), qPrintable(host));
    // The row that was not selected must stay without a key, or the menu acted on more than the
    // selection.
    QVERIFY(!sshG(u"c.corp"_s).contains(u"identitiesonly yes"_s));
}

void TestAddressPaneView::editsAndDeletesWithUndo() {
    setUpHome({testAddress(u"a.corp"_s), testAddress(u"b.corp"_s), testAddress(u"c.corp"_s)});
    loadView();
    // Give them the key by the model, as a drop would (rules without a key write no block).
    QList<Address> list = m_view->model().addresses();
    QSet<QUuid> all;
    for (const Address &a : list)
        all.insert(a.id);
    // Without this step ssh would have nothing to show for these hosts, and the checks on its
    // output would prove nothing.
    m_view->model().assignAddresses(all, m_workKey);
    QVERIFY(m_view->waitIdle());

    // Double click opens the edit sheet on the row's address.
    QQuickItem *target = row(u"c.corp"_s);
    QTest::mouseDClick(m_view->window(), Qt::LeftButton, Qt::NoModifier,
                       target->mapToScene(QPointF(20, target->height() / 2)).toPoint());
    QTRY_VERIFY(m_view->model().editingAddress().has_value());
    QCOMPARE(m_view->model().editingAddress()->pattern.text(), u"c.corp"_s);
    // Copied before the next line clears the model's value. The sheet is closed and the change
    // goes to the model directly, as this test is about the double click and the file.
    Address edited = *m_view->model().editingAddress();
    m_view->model().setEditingAddress(std::nullopt);
    edited.port = 2222;
    m_view->model().updateAddress(edited);
    QVERIFY(m_view->waitIdle());
    QVERIFY2(sshG(u"c.corp"_s).contains(u"port 2222"_s), qPrintable(sshG(u"c.corp"_s)));
    // Taken after the edit and before the delete, so that undo has to bring back the port as well
    // as the two addresses.
    const QByteArray afterEdit = TestHome::read(m_home->environment().managedConfigURL);

    // Escape empties the selection the double click made; Ctrl-click two rows, Delete: both go.
    m_view->key(Qt::Key_Escape);
    QVERIFY(paneState()->selection().ids.isEmpty());
    // The selection is empty, so this Ctrl-click adds a.corp to nothing and the next one makes it
    // two.
    clickRow(u"a.corp"_s, Qt::ControlModifier);
    clickRow(u"b.corp"_s, Qt::ControlModifier);
    m_view->key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QCOMPARE(patterns(rulesOnDisk()), QStringList{u"c.corp"_s});
    // Deleted ids must not stay behind in the selection.
    QVERIFY(paneState()->selection().ids.isEmpty());
    QVERIFY(!sshG(u"a.corp"_s).contains(u"identitiesonly yes"_s));

    // Undo on the window's stack brings the file back byte for byte.
    QUndoStack *undo = m_view->model().undoStack();
    QVERIFY(undo);
    // The title is in the plural because two addresses went in one step; a single undo returns
    // both.
    QCOMPARE(undo->undoText(), u"Delete Addresses"_s);
    undo->undo();
    QVERIFY(m_view->waitIdle());
    QCOMPARE(TestHome::read(m_home->environment().managedConfigURL), afterEdit);
    QVERIFY(sshG(u"a.corp"_s).contains(u"identitiesonly yes"_s));
}

void TestAddressPaneView::dropWhileRulesAreOffWritesNothing() {
    setUpHome({}, false);
    loadView();
    const QByteArray tree = captureTree();
    auto *text = new QMimeData;
    text->setText(u"db.corp"_s);
    drop(text, m_view->item(u"addressList"_s));
    QVERIFY(m_view->waitIdle());
    QCOMPARE(captureTree(), tree);
    // The drop is not simply ignored: the model now holds a pending request to turn the rules on.
    QVERIFY(m_view->model().pendingEnable().has_value());
}

// A config snippet dropped on the list: the dialog says what it is, and nothing is written
// until its button is pressed; Escape drops it.
void TestAddressPaneView::droppedConfigBlockAsksFirst() {
    setUpHome({testAddress(u"db.corp"_s)});
    loadView();
    const QByteArray tree = captureTree();
    // Used twice, because Escape discards the first prompt and the second run needs a new one.
    const auto dropSnippet = [&] {
        auto *text = new QMimeData;
        // Only the first line is an address. The other two begin with the config keywords that the
        // message goes on to name.
        text->setText(u"c.corp\nHost *\n  User deploy\n"_s);
        drop(text, m_view->item(u"addressList"_s));
        QVERIFY(m_view->waitIdle());
    };
    dropSnippet();
    QVERIFY(m_view->waitForVisible(u"addPromptConfirm"_s));
    QCOMPARE(m_view->text(u"addPromptTitle"_s), u"This reads as SSH config lines"_s);
    QVERIFY(m_view->text(u"addPromptMessage"_s).contains(u"Host, User"_s));
    QCOMPARE(m_view->text(u"addPromptConfirm"_s), u"Add 1 Address"_s);
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->model().addPrompt());
    QVERIFY(m_view->waitIdle());
    // Neither showing the prompt nor leaving it with Escape may touch a file.
    QCOMPARE(captureTree(), tree);

    dropSnippet();
    m_view->click(m_view->waitForVisible(u"addPromptConfirm"_s));
    QTRY_VERIFY(!m_view->model().addPrompt());
    QVERIFY(m_view->waitIdle());
    // c.corp alone was added: neither the * of the Host line nor the user name became an address.
    QCOMPARE(patterns(rulesOnDisk()), (QStringList{u"c.corp"_s, u"db.corp"_s}));
}

void TestAddressPaneView::copiesAndOpens() {
    m_home->write(m_home->sshPath(u"conf.d/work.conf"_s),
                  "# work\n\nHost build.work\n  IdentityFile ~/.ssh/work\n");
    m_home->write(m_home->environment().userConfigURL, "Include ~/.ssh/conf.d/*\n");
    m_workKey = makeKey(*m_home, m_home->sshPath(u"work"_s), u"ed25519"_s, QString());
    {
        ConfigStore store(m_home->environment());
        store.enable(ManagedConfig{{testAddress(u"db.corp"_s)}, false});
    }
    loadView();
    // Records what it is asked to open, so the link can be checked without starting another
    // program.
    auto *opener = new RecordingOpener;
    m_view->shell().setOpener(opener);

    // Copy from a row's menu: the pattern alone.
    QQuickItem *target = row(u"db.corp"_s);
    QTest::mouseClick(m_view->window(), Qt::RightButton, Qt::NoModifier,
                      target->mapToScene(QPointF(20, target->height() / 2)).toPoint());
    QTRY_VERIFY(m_view->item(u"menuCopy"_s) && m_view->item(u"menuCopy"_s)->isVisible());
    // Visible is not enough: a menu is visible while it is still opening. The opened property
    // turns true when that is over, and only then is the entry clicked.
    QObject *menu = m_view->item(u"menuCopy"_s)->property("menu").value<QObject *>();
    QTRY_VERIFY(menu && menu->property("opened").toBool());
    m_view->click(m_view->item(u"menuCopy"_s));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"db.corp"_s);
    QCOMPARE(m_view->model().banner()->message, u"Copied db.corp."_s);

    // Copy Config: the preview and one newline.
    m_view->click(m_view->item(u"copyConfigButton"_s));
    // The preview text gets one line break at its end, the same rule as copiedConfig gives for an
    // empty text.
    QCOMPARE(QGuiApplication::clipboard()->text(), m_view->model().managedPreviewText() + u"\n"_s);
    QCOMPARE(m_view->model().banner()->message, u"Rules copied."_s);

    // The rule of the included file names its file and line; the link hands the path over.
    QTRY_VERIFY(m_view->item(u"ruleLocation"_s));
    QQuickItem *link = m_view->item(u"ruleLocation"_s);
    // The text belongs to the link's content item, not to the link itself.
    QCOMPARE(link->property("contentItem").value<QQuickItem *>()->property("text").toString(),
             u"~/.ssh/conf.d/work.conf:3"_s);
    QCOMPARE(m_view->text(u"ruleIdentities"_s), u"→ work"_s);
    QVERIFY(m_view->item(u"externalRule-build.work"_s));
    m_view->click(link);
    QCOMPARE(opener->opened.size(), 1);
    // The link shows a short path with ~ and a line number, while the opener gets the full path of
    // the file.
    QCOMPARE(opener->opened.first().toLocalFile(), m_home->sshPath(u"conf.d/work.conf"_s));

    // The preview opens, coloured, and says ssh is content.
    m_view->click(m_view->item(u"previewToggle"_s));
    QTRY_VERIFY(m_view->item(u"configPreviewText"_s)->isVisible());
    QCOMPARE(m_view->text(u"previewStatus"_s), u"Valid OpenSSH syntax"_s);
    QVERIFY(m_view->item(u"openManagedButton"_s)->isEnabled());
}

// A file included under a block begins with a Host block: the pane lists that block once, with
// its key, and its config-host use leads to it, as ssh -G reads it.
void TestAddressPaneView::includedBlockListedOnce() {
    // No setUpHome here: the user config is written by hand, so its blocks are the only rules.
    const QString deploy = makeKey(*m_home, m_home->sshPath(u"deploy"_s), u"ed25519"_s, QString());
    QVERIFY(!deploy.isEmpty());
    // The relative Include is looked up in ~/.ssh, where the next lines put the file.
    m_home->write(m_home->environment().userConfigURL,
                  "Host *\n  ServerAliveInterval 30\n  Include conf.d/*.conf\n");
    m_home->write(m_home->sshPath(u"conf.d/extra.conf"_s),
                  "Host deploy.example staging.example\n  IdentityFile ~/.ssh/deploy\n");
    // Confirms the premise before the window opens: ssh itself takes the key from the included
    // block.
    QVERIFY(sshG(u"deploy.example"_s).contains(u"identityfile ~/.ssh/deploy"_s));
    loadView();

    const QString title = u"deploy.example staging.example"_s;
    QList<QQuickItem *> rows;
    QStringList titles;
    for (QQuickItem *item : m_view->items()) {
        // The prefix is 13 characters long, so mid(13) leaves the title of the rule.
        if (item->objectName().startsWith(u"externalRule-"_s))
            titles << item->objectName().mid(13);
        if (item->objectName() == u"externalRule-"_s + title)
            rows << item;
    }
    titles.sort();
    // The Host * block holding the Include, and the included block: no rule of the file's head.
    QCOMPARE(titles, (QStringList{u"*"_s, title}));
    // Looks for two rows under the same title, which a lookup by name would not tell apart.
    QCOMPARE(rows.size(), 1);
    const QList<QQuickItem *> inRow = rows.first()->findChildren<QQuickItem *>(u"ruleIdentities"_s);
    QCOMPARE(inRow.size(), 1);
    QCOMPARE(inRow.first()->property("text").toString(), u"→ deploy"_s);

    const QList<ConfigHostUse> &uses = m_view->model().configHosts();
    // A use is found by one pattern, deploy.example, while the rule it leads to is titled by both
    // patterns of the Host line.
    const auto use = std::find_if(uses.begin(), uses.end(),
                                  [](const ConfigHostUse &u) { return u.pattern == u"deploy.example"_s; });
    QVERIFY(use != uses.end());
    // The file says ~/.ssh/deploy and the model holds the full path. value(0) gives an empty
    // string for an empty list, so a missing key fails the comparison and does not stop the
    // program.
    QCOMPARE(use->identityFiles.value(0), deploy);
    const auto rule = m_view->model().findExternalRuleForUse(*use);
    QVERIFY(rule);
    QCOMPARE(rule->title(), title);
    QCOMPARE(rule->identityFiles, QStringList{deploy});
}

void TestAddressPaneView::outsideTextStaysPlain() {
    // A listener on a free local port. If any text were drawn as markup, loading the image would
    // connect to it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString markup = u"<img src=\"http://127.0.0.1:%1/x\">"_s.arg(server.serverPort());
    // The markup stands where the pane might show it: in a Match line, in a User value and,
    // further down, in the add field.
    m_home->write(m_home->environment().userConfigURL,
                  (u"Match user <b>bold</b>\n  IdentityFile ~/.ssh/none\nHost x.lan\n  User <i>"_s + markup +
                   u"\n  IdentityFile ~/.ssh/gone\n"_s)
                      .toUtf8());
    loadView();
    m_view->click(m_view->item(u"addAddressField"_s));
    m_view->type(markup);
    QCOMPARE(m_view->text(u"entryLine"_s).left(6), u"<img: "_s);
    // Gives an image load the chance to start before the server is asked. The wait of 0 below does
    // not block.
    QCoreApplication::processEvents();
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(!server.waitForNewConnection(0));
}

void TestAddressPaneView::warningIconOpensOnRestOrClick() {
    loadView();
    // Built with the engine that runs the pane, so that the Keyloft import resolves to the same
    // types.
    QQmlComponent component(qmlEngine(m_view->item(u"addressPane"_s)));
    component.setData("import QtQuick\nimport Keyloft\nWarningIcon { message: \"First.\\n\\nSecond.\" }",
                      QUrl(u"qrc:/Keyloft/WarningIconProbe.qml"_s));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *icon = qobject_cast<QQuickItem *>(object.get());
    // Inside the pane, whose one popover it opens.
    icon->setParentItem(m_view->item(u"addressPane"_s));
    icon->setPosition(QPointF(400, 300));
    const auto isOpen = [&] { return icon->property("showPopover").toBool(); };
    const auto hover = [&](bool inside) {
        // Calls the handler directly, so the test does not depend on where the pointer is. Its
        // argument is a QVariant because functions written in QML take that type.
        QMetaObject::invokeMethod(icon, "hoverChanged", Q_ARG(QVariant, inside));
    };

    // Passing over closes nothing and opens nothing; resting opens; leaving closes at once.
    hover(true);
    hover(false);
    // Checked without waiting: the popover opens only after a rest, which leaving cuts short.
    QVERIFY(!isOpen());
    hover(true);
    QTRY_VERIFY(isOpen());
    hover(false);
    // Also without waiting, because closing must not be delayed as opening is.
    QVERIFY(!isOpen());
    // A click toggles, whether or not the pointer rested.
    QMetaObject::invokeMethod(icon, "toggle");
    QTRY_VERIFY(isOpen());
    QMetaObject::invokeMethod(icon, "toggle");
    QTRY_VERIFY(!isOpen());
    QCOMPARE(icon->property("message").toString(), u"First.\n\nSecond."_s);
}

// Add, select, assign, edit and delete with the keyboard alone; the rules file and ssh -G follow
// each step.
void TestAddressPaneView::worksByKeyboardAlone() {
    setUpHome({});
    loadView();
    QQuickItem *addField = m_view->item(u"addAddressField"_s);
    QQuickItem *list = m_view->item(u"addressList"_s);
    QVERIFY(addField && list);
    addField->forceActiveFocus();
    // The line break at the end submits the entry. The field is then empty, so b.corp can be typed
    // straight after it.
    m_view->type(u"a.corp\n"_s);
    QVERIFY(m_view->waitIdle());
    m_view->type(u"b.corp\n"_s);
    QVERIFY(m_view->waitIdle());
    QTRY_COMPARE(paneState()->rows()->rowCount(), 2);

    // Tab walks from the field to the list, whose current row takes the focus.
    for (int tab = 0; tab < 12 && !list->hasActiveFocus(); ++tab)
        m_view->key(Qt::Key_Tab);
    // The loop above stops as soon as the list has focus and gives up after 12 presses, so a
    // broken tab order fails here and does not hang.
    QVERIFY(list->hasActiveFocus());
    // An item without a pattern gives an empty string, so this also tells when the focus is not on
    // a row.
    auto focusedPattern = [&] {
        QQuickItem *focused = m_view->window()->activeFocusItem();
        return focused ? focused->property("pattern").toString() : QString();
    };
    QCOMPARE(focusedPattern(), u"a.corp"_s);
    // Reaching the list by Tab makes a row current but does not select it.
    QVERIFY(paneState()->selection().ids.isEmpty());
    auto selected = [&] {
        QStringList patterns;
        for (const Address &address : m_view->model().addresses())
            if (paneState()->selection().ids.contains(address.id))
                patterns << address.pattern.text();
        patterns.sort();
        return patterns;
    };

    m_view->key(Qt::Key_Home);
    QCOMPARE(selected(), QStringList{u"a.corp"_s});
    // Home selected a.corp and made it the anchor, so Shift+Down extends from there and moves the
    // focus along.
    m_view->key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(selected(), (QStringList{u"a.corp"_s, u"b.corp"_s}));
    QCOMPARE(focusedPattern(), u"b.corp"_s);
    m_view->key(Qt::Key_Up);
    QCOMPARE(selected(), QStringList{u"a.corp"_s});
    m_view->key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(selected(), (QStringList{u"a.corp"_s, u"b.corp"_s}));
    // a.corp is still the current row after Ctrl+A, so Space takes it out and b.corp remains.
    m_view->key(Qt::Key_Space);
    QCOMPARE(selected(), QStringList{u"b.corp"_s});
    // Puts a.corp back, so that End has a selection of two to replace with b.corp alone.
    m_view->key(Qt::Key_Space);
    m_view->key(Qt::Key_End);
    QCOMPARE(selected(), QStringList{u"b.corp"_s});
    QCOMPARE(focusedPattern(), u"b.corp"_s);
    m_view->key(Qt::Key_Home);

    // Shift+F10 opens the address menu for the selection; the keyboard assigns the key.
    m_view->key(Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(m_view->item(u"menuUnassign"_s) && m_view->item(u"menuUnassign"_s)->isVisible());
    // Down reaches "Assign to" and Right opens its submenu, where Return then takes the key
    // "work".
    m_view->key(Qt::Key_Down);
    m_view->key(Qt::Key_Right);
    QTRY_VERIFY([&] {
        for (QQuickItem *item : m_view->items())
            if (item->inherits("QQuickMenuItem") && item->property("text").toString() == u"work"_s &&
                item->isVisible())
                return true;
        return false;
    }());
    m_view->key(Qt::Key_Return);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(sshG(u"a.corp"_s).contains(u"identitiesonly yes"_s));
    QVERIFY(sshG(u"a.corp"_s).contains(u"/.ssh/work"_s));
    // The menu was opened with a.corp alone selected, so b.corp must not get the key.
    QVERIFY(!sshG(u"b.corp"_s).contains(u"identitiesonly yes"_s));

    // Return opens the edit sheet on the current row; its port is typed and saved by keyboard.
    QTRY_COMPARE(focusedPattern(), u"a.corp"_s);
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(m_view->model().editingAddress().has_value());
    QCOMPARE(m_view->model().editingAddress()->pattern.text(), u"a.corp"_s);
    QQuickItem *advanced = nullptr;
    QTRY_VERIFY((advanced = m_view->item(u"editAdvanced"_s)) && advanced->isVisible());
    // Tests the focus before each press, so no Tab is sent when it is already right. A focused
    // child of the target counts, because a control may give the focus to an item inside it.
    auto tabTo = [&](QQuickItem *target) {
        for (int tab = 0; tab < 12; ++tab) {
            QQuickItem *focused = m_view->window()->activeFocusItem();
            if (focused && (focused == target || target->isAncestorOf(focused)))
                return true;
            m_view->key(Qt::Key_Tab);
        }
        return false;
    };
    QVERIFY(tabTo(advanced));
    // The port field becomes visible once the advanced part is opened.
    m_view->key(Qt::Key_Space);
    QQuickItem *port = m_view->item(u"editPort"_s);
    QTRY_VERIFY(port && port->isVisible());
    QVERIFY(tabTo(port));
    m_view->type(u"2222\n"_s);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!m_view->model().editingAddress().has_value());
    QTRY_VERIFY2(sshG(u"a.corp"_s).contains(u"port 2222"_s), qPrintable(sshG(u"a.corp"_s)));

    // Edit > Delete (Del) deletes the selection and is off without one; in a field, Del stays the
    // field's own.
    auto *deleteAction = m_view->window()->findChild<QObject *>(u"deleteAddressesAction"_s);
    QVERIFY(deleteAction);
    QTRY_COMPARE(focusedPattern(), u"a.corp"_s);
    m_view->key(Qt::Key_Home);
    QCOMPARE(selected(), QStringList{u"a.corp"_s});
    QVERIFY(deleteAction->property("enabled").toBool());
    m_view->item(u"addressFilter"_s)->forceActiveFocus();
    // Left puts the cursor between a and b, so Del has a character to remove. The filter must
    // become "a" and both addresses must remain.
    m_view->type(u"ab"_s);
    m_view->key(Qt::Key_Left);
    m_view->key(Qt::Key_Delete);
    QCOMPARE(m_view->item(u"addressFilter"_s)->property("text").toString(), u"a"_s);
    QCOMPARE(m_view->model().addresses().size(), 2);
    // Empties the filter again, so that both rows are back before Delete goes to the list.
    m_view->key(Qt::Key_Backspace);
    list->forceActiveFocus();
    // a.corp stayed selected while the filter had the focus, so this press deletes it.
    m_view->key(Qt::Key_Delete);
    QVERIFY(m_view->waitIdle());
    QTRY_COMPARE(rulesOnDisk().size(), 1);
    QCOMPARE(rulesOnDisk().constFirst().pattern.text(), u"b.corp"_s);
    QVERIFY(!sshG(u"a.corp"_s).contains(u"identitiesonly yes"_s));
    QVERIFY(!deleteAction->property("enabled").toBool());
}

// The warning triangle and the alias example line of a row take their own clicks: the triangle
// toggles its popover (kept inside the window) by click and by keyboard, the example line selects
// and copies, and neither selects the row, drags it or opens the edit sheet.
void TestAddressPaneView::rowPartsTakeTheirOwnInput() {
    const QString other = makeKey(*m_home, m_home->sshPath(u"other"_s), u"ed25519"_s, QString());
    Address alias = testAddress(u"a.corp"_s, QString());
    // Comes before the key is set on the alias, because this call is what fills m_workKey.
    setUpHome({});
    alias.keyID = m_workKey;
    alias.hostName = u"real.example.com"_s;
    {
        ConfigStore store(m_home->environment());
        // The rules are already on, so the alias is saved over the empty set.
        store.save(ManagedConfig{{alias}, false});
    }
    const QString config = m_home->environment().userConfigURL;
    // A block for every host at the end of the user config makes ssh offer a second key for
    // a.corp, which is what brings up the row's warning. The next line confirms that it does.
    m_home->write(config, TestHome::read(config) + "\nHost *\n    IdentityFile ~/.ssh/other\n");
    QVERIFY2(sshG(u"a.corp"_s).contains(u"/.ssh/other"_s), qPrintable(sshG(u"a.corp"_s) + other));
    loadView();
    m_view->window()->resize(1120, 720);
    QVERIFY(m_view->waitIdle());

    QQuickItem *warning = nullptr;
    // The row is looked up again on each try, since it may not be there yet or may have been built
    // anew.
    QTRY_VERIFY((warning = [&]() -> QQuickItem * {
        QQuickItem *target = row(u"a.corp"_s);
        for (QQuickItem *item : m_view->items())
            if (item->objectName() == u"rowWarning"_s && target && target->isAncestorOf(item) &&
                item->isVisible())
                return item;
        return nullptr;
    }()));
    const auto isOpen = [&] { return warning->property("showPopover").toBool(); };
    m_view->click(warning);
    QTRY_VERIFY(isOpen());
    QVERIFY(paneState()->selection().ids.isEmpty());
    // The pane has one popover for its icons; its icon property tells which of them opened it.
    auto *popover = m_view->item(u"addressPane"_s)->property("sharedWarningPopover").value<QObject *>();
    QVERIFY(popover);
    QCOMPARE(popover->objectName(), u"warningPopover"_s);
    QCOMPARE(popover->property("icon").value<QObject *>(), warning);
    // The parent of the content item is the popover's whole frame, padding included, and it is the
    // frame that must fit into the window.
    QQuickItem *frame = popover->property("contentItem").value<QQuickItem *>()->parentItem();
    const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    QVERIFY2(
        QRectF(0, 0, m_view->window()->width(), m_view->window()->height()).contains(shown),
        qPrintable(u"%1,%2 %3x%4"_s.arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    m_view->click(warning);
    QTRY_VERIFY(!isOpen());
    // With the focus on the triangle, Space opens and Return closes: both keys toggle as a click
    // does.
    warning->forceActiveFocus();
    m_view->key(Qt::Key_Space);
    QTRY_VERIFY(isOpen());
    m_view->key(Qt::Key_Return);
    QTRY_VERIFY(!isOpen());

    QQuickItem *example = nullptr;
    for (QQuickItem *item : m_view->items())
        if (item->inherits("QQuickTextEdit") && row(u"a.corp"_s)->isAncestorOf(item))
            example = item;
    QVERIFY(example);
    // The example uses the alias a.corp, since that is the name ssh finds the rule by, and not the
    // real host name.
    QCOMPARE(example->property("text").toString(), u"git clone git@a.corp:org/repo.git"_s);
    // Near the left end, so that the double click falls on a word of the line.
    const QPoint at = example->mapToScene(QPointF(12, example->height() / 2)).toPoint();
    QTest::mouseDClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(!example->property("selectedText").toString().isEmpty());
    // On the row itself a double click opens the edit sheet; here it must do no more than select a
    // word.
    QVERIFY(!m_view->model().editingAddress().has_value());
    QVERIFY(paneState()->selection().ids.isEmpty());
    const QString selectedText = example->property("selectedText").toString();
    m_view->key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), selectedText);
}

// A row's drag preview draws the symbol of addresses, in cyan, before the title.
void TestAddressPaneView::rowDragPreviewShowsTheSymbol() {
    loadView();
    // The same title without a symbol, so that the difference in width is the room the symbol
    // takes.
    const QImage plain = dragPreview(u"3 addresses"_s, {}, 1).toImage();
    const QImage withSymbol = dragPreview(u"3 addresses"_s, rowDragGlyph, 1).toImage();
    QVERIFY(withSymbol.width() > plain.width() + 10);
    int cyan = 0;
    // Looks at the columns the symbol adds. If the images are 90 and 112 wide, these are columns 4
    // to 25, ahead of the title.
    for (int x = 4; x < withSymbol.width() - plain.width() + 4; ++x)
        for (int y = 0; y < withSymbol.height(); ++y) {
            const QColor c = withSymbol.pixelColor(x, y);
            // Nearly opaque, strong in green and blue and weak in red. Pale edge pixels and the
            // colours of the text do not count.
            if (c.alpha() > 200 && c.blue() > 150 && c.green() > 150 && c.red() < 100)
                ++cyan;
        }
    QVERIFY2(cyan > 10, qPrintable(QString::number(cyan)));
}

// The user edits ~/.ssh/config with the window open: after the reload the rule rows, their
// Import buttons and the config-host chips say what the model's rules and ssh -G say.
void TestAddressPaneView::rulesFollowTheUserConfig() {
    const QString config = m_home->environment().userConfigURL;
    // Written before the rules are turned on, so both blocks are already in the file that
    // setUpHome works on.
    m_home->write(config,
                  "Host build.lan\n  IdentityFile ~/.ssh/work\nHost ci.lan\n  IdentityFile ~/.ssh/work\n");
    setUpHome({});
    QVERIFY(!makeKey(*m_home, m_home->sshPath(u"other"_s), u"ed25519"_s, QString()).isEmpty());
    loadView();
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(m_view->item(u"externalRule-build.lan"_s) && m_view->item(u"externalRule-ci.lan"_s));
    QTRY_VERIFY(m_view->item(u"configHost-ci.lan"_s));

    // Edits the file as it stands now, so whatever turning the rules on put into it is kept.
    QByteArray text = TestHome::read(config);
    text.replace("Host build.lan\n  IdentityFile ~/.ssh/work", "Host build.lan\n  IdentityFile ~/.ssh/other");
    // Commenting out the key leaves ci.lan a block without any identity, the case with no key line
    // and no chip.
    text.replace("Host ci.lan\n  IdentityFile ~/.ssh/work", "Host ci.lan\n  # IdentityFile ~/.ssh/work");
    m_home->write(config, text);

    // Gives an empty string when the row or the line is missing, and also when the line is there
    // but hidden.
    const auto identities = [&](const QString &title) {
        QQuickItem *row = m_view->item(u"externalRule-"_s + title);
        QQuickItem *line = nullptr;
        for (QQuickItem *item : m_view->items())
            if (item->objectName() == u"ruleIdentities" && row && row->isAncestorOf(item))
                line = item;
        return line && line->isVisible() ? line->property("text").toString() : QString();
    };
    // A longer limit than usual, because the change on disk has to be noticed before it is read
    // again.
    QTRY_COMPARE_WITH_TIMEOUT(identities(u"build.lan"_s), u"→ other"_s, 20000);
    QVERIFY(m_view->waitIdle());
    // The line break in the search text ends the path, so a longer file name starting the same way
    // would not match.
    QVERIFY(sshG(u"build.lan"_s).contains(u"identityfile ~/.ssh/other\n"_s));
    QVERIFY(!sshG(u"ci.lan"_s).contains(u"identityfile ~/.ssh/work\n"_s));
    QCOMPARE(identities(u"ci.lan"_s), QString());
    // Every rule of the model has its row, with Import exactly where it can be imported.
    for (const ExternalRule &rule : m_view->model().externalRules()) {
        // An absent button and a hidden one mean the same here, so both compare equal to a rule
        // that cannot be imported.
        QQuickItem *button = m_view->item(u"importRule-"_s + rule.title());
        QVERIFY2(m_view->item(u"externalRule-"_s + rule.title()), qPrintable(rule.title()));
        QCOMPARE(button && button->isVisible(), rule.isImportable());
    }
    QVERIFY(!m_view->item(u"importRule-ci.lan"_s) || !m_view->item(u"importRule-ci.lan"_s)->isVisible());
    // The chips: build.lan on other's card, nothing left on work's for either block.
    QQuickItem *buildChip = m_view->item(u"configHost-build.lan"_s);
    // Finding the chip is not enough: it must sit inside the card of the key that the edited file
    // names.
    QVERIFY(buildChip && m_view->item(u"keyCard-other"_s)->isAncestorOf(buildChip));
    QVERIFY(!m_view->item(u"configHost-ci.lan"_s));
}

// Folded, the preview lays out no text; unfolded, it shows the rules file as it stands, changes
// made while it was folded included.
void TestAddressPaneView::foldedPreviewCatchesUpOnUnfold() {
    // The path is spelled out because m_workKey is filled only inside the call this list is passed
    // to.
    setUpHome({testAddress(u"a.corp"_s, m_home->sshPath(u"work"_s))});
    loadView();
    QQuickItem *edit = m_view->item(u"configPreviewText"_s);
    QVERIFY(!edit->isVisible());
    QCOMPARE(edit->property("text").toString(), QString());

    m_view->model().addAddresses(u"b.corp"_s, QVariant(m_home->sshPath(u"work"_s)));
    QVERIFY(m_view->waitIdle());
    // Shows that the model has moved on, so the empty text on the next line comes from the fold
    // and not from a missing update.
    QVERIFY(m_view->model().managedPreviewText().contains(u"b.corp"_s));
    QCOMPARE(edit->property("text").toString(), QString());

    m_view->click(m_view->item(u"previewToggle"_s));
    QTRY_VERIFY(edit->isVisible());
    // Contains b.corp too, although it was added while nothing was laid out.
    QCOMPARE(edit->property("text").toString(), m_view->model().managedPreviewText());
}

// The preview's text is 12.5 px with 3 px between its lines.
void TestAddressPaneView::previewTextIsSpaced() {
    setUpHome({testAddress(u"a.corp"_s, m_home->sshPath(u"work"_s))});
    loadView();
    m_view->click(m_view->item(u"previewToggle"_s));
    QQuickItem *edit = m_view->item(u"configPreviewText"_s);
    QTRY_VERIFY(edit->isVisible());
    const QFont font = edit->property("font").value<QFont>();
    // A point is 1/72 inch, so the size in pixels is points times dpi / 72. At 96 dpi, 12.5 px are
    // 9.375 points.
    const qreal dpi = m_view->window()->screen()->logicalDotsPerInchY();
    QVERIFY2(qAbs(font.pointSizeF() * dpi / 72 - 12.5) < 0.01,
             qPrintable(QString::number(font.pointSizeF())));

    QString text;
    // A rich document may give its line ends as the paragraph separator U+2029 and not as a line
    // break, so either one is accepted.
    QTRY_VERIFY((text = edit->property("text").toString()).contains(u'\n') || text.contains(QChar(0x2029)));
    // The kind that does not occur gives -1, so the larger index is the real one. For "ab" and "c"
    // on two lines that is 2, and 3 is where the second line starts.
    const int second = int(std::max(text.indexOf(u'\n'), text.indexOf(QChar(0x2029)))) + 1;
    QRectF first, next;
    QVERIFY(
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0)));
    QVERIFY(QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, next),
                                      Q_ARG(int, second)));
    const QFontMetricsF metrics(font);
    const qreal distance = next.y() - first.y();
    // Rounding differs between fonts, so a range is allowed. With a height of 15 and a line
    // spacing of 15.6, the distance may be from 17.5 to 19.5.
    QVERIFY2(distance >= metrics.height() + 3 - 0.5 && distance <= std::ceil(metrics.lineSpacing()) + 3 + 0.5,
             qPrintable(QString::number(distance) + u" "_s + QString::number(metrics.height())));
}

// Ten typed entries under the add field take room from the list and then from the expanded
// preview's text, never its footer: status and Open in Editor stay in the pane.
void TestAddressPaneView::previewKeepsItsFooterUnderTypedEntries() {
    setUpHome({testAddress(u"a.corp"_s)});
    loadView();
    // A fixed size makes the room short enough for ten lines to compete with the preview.
    m_view->window()->resize(1120, 720);
    m_view->click(m_view->item(u"previewToggle"_s));
    QTRY_VERIFY(m_view->item(u"configPreviewText"_s)->isVisible());
    QQuickItem *pane = m_view->item(u"addressPane"_s);
    const auto insidePane = [&](const QString &name) {
        QQuickItem *item = m_view->item(name);
        const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Cut to the window, because an item inside a pane that reaches past the window's edge
        // would still be out of sight.
        const QRectF bounds =
            pane->mapRectToScene(QRectF(0, 0, pane->width(), pane->height()))
                .intersected(QRectF(0, 0, m_view->window()->width(), m_view->window()->height()));
        return item->isVisible() && bounds.contains(shown);
    };
    QTRY_VERIFY(insidePane(u"openManagedButton"_s));

    m_view->click(m_view->item(u"addAddressField"_s));
    QStringList entries;
    for (int i = 1; i <= 10; ++i)
        entries << u"bad%host"_s + QString::number(i);
    // Ten entries, all refused, each giving a line of its own under the field.
    m_view->type(entries.join(u' '));
    QTRY_COMPARE(paneState()->entryLines().size(), 10);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(insidePane(u"openManagedButton"_s));
    QVERIFY(insidePane(u"previewStatus"_s));
    QVERIFY(m_view->item(u"configPreviewText"_s)->isVisible());
    // The text part may shrink but must not vanish: the room comes out of it, not out of its
    // existence.
    QVERIFY(m_view->item(u"configPreviewText"_s)->parentItem()->height() > 30);

    // Cleared, the preview takes its full height again.
    m_view->key(Qt::Key_A, Qt::ControlModifier);
    m_view->key(Qt::Key_Backspace);
    QTRY_COMPARE(paneState()->entryLines().size(), 0);
    QTRY_COMPARE(m_view->item(u"configPreviewPanel"_s)->property("boxHeight").toReal(), 210.0);
    QVERIFY(insidePane(u"openManagedButton"_s));
}

// Forty blocks of the user's config under ten addresses: the rules section of the address list
// builds the rows it shows, and scrolling the list to its end brings the last ones in.
void TestAddressPaneView::ruleRowsAreBuiltAsTheyScrollIn() {
    // One block per host, all with the same key. The names begin with h so that the count below
    // can tell these rows by their prefix.
    QByteArray config;
    for (int i = 1; i <= 40; ++i)
        config += "Host h" + QByteArray::number(i) + ".lan\n  IdentityFile ~/.ssh/work\n";
    QList<Address> addresses;
    for (int i = 1; i <= 10; ++i)
        addresses << testAddress(u"a%1.corp"_s.arg(i));
    setUpHome(addresses);
    // Appended to what the file holds, since setUpHome has already written to it when turning the
    // rules on.
    m_home->write(m_home->environment().userConfigURL,
                  TestHome::read(m_home->environment().userConfigURL) + config);
    loadView();
    m_view->window()->resize(1120, 720);
    QVERIFY(m_view->waitIdle());
    QTRY_COMPARE(m_view->model().externalRules().size(), 40);
    // Counts the rule rows that exist as items right now, whether or not they are in view.
    const auto built = [&] {
        int count = 0;
        for (QQuickItem *item : m_view->items())
            count += item->objectName().startsWith(u"externalRule-h"_s);
        return count;
    };
    QTRY_VERIFY(built() > 0);
    // Rows exist, but fewer than half of the 40, so they are not all built at once.
    QVERIFY2(built() < 20, qPrintable(QString::number(built())));

    QQuickItem *list = m_view->item(u"addressList"_s);
    const auto scrollToEnd = [&] {
        // The last position the list can scroll to. With an origin of 0, a content height of 3000,
        // a margin of 10 and a list height of 600 it is 2410. The origin counts because a list may
        // move it while its estimates change.
        const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal() +
                          list->property("bottomMargin").toReal() - list->height();
        list->setProperty("contentY", end);
    };
    // The section's height is an estimate until its rows are built: scroll until it settles.
    QTRY_VERIFY([&] {
        // Repeated on each try, because rows built by the last scroll change the content height
        // and with it the end.
        scrollToEnd();
        QCoreApplication::processEvents();
        QQuickItem *last = m_view->item(u"externalRule-h40.lan"_s);
        if (!last || !last->isVisible())
            return false;
        const QRectF shown = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
        // The whole last row must lie inside the list, not just an edge of it.
        return list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).contains(shown);
    }());
    // Even at the end some rows do not exist, so scrolling has not simply built up all forty.
    QVERIFY2(built() < 40, qPrintable(QString::number(built())));
}

KEYLOFT_VIEW_TEST_MAIN(TestAddressPaneView)
#include "TestAddressPaneView.moc"
