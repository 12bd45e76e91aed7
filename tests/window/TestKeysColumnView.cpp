// The keys column in the real window on the real model over a temporary home with real keys:
// cards against the files on disk, repairs, copies, drops checked with ssh -G, missing keys.
#include <QApplication>
#include <QClipboard>
#include <QDirIterator>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtTest>

#include "AppModel.h"
#include "ConfigStore.h"
#include "DragPayloads.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyViews.h"
#include "KeyloftApp.h"
#include "KeyloftShell.h"
#include "TestHome.h"
#include "ViewHarness.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

class TestKeysColumnView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cardsShowTheKeysOnDisk();
    void menuAndIssueButtonsRepairTheFiles();
    void copiesThePublicKey();
    void dropsOnACardAssignTheKey();
    void missingKeysAndConfigHostChips();
    void highlightScrollsAndClears();
    void emptyStateAndFold();
    void flowWrapsAndClampsChips_data();
    void flowWrapsAndClampsChips();

private:
    // The keys of every test; rules on; `config` appended to the user's config.
    void setUpHome(const QByteArray &config = {});
    void loadView(ViewHarness::Options options = {});
    QQuickItem *card(const QString &name) const { return m_view->item(u"keyCard-"_s + name); }
    // Items whose objectName is `name` inside `parent`.
    static QQuickItem *inside(QQuickItem *parent, const QString &name);
    void drop(QMimeData *data, QQuickItem *target);
    // Scrolls the keys list until the item is in view, then clicks it (menus are not in the list).
    void click(QQuickItem *item);
    void scrollTo(QQuickItem *item);
    QString sshG(const QString &host) const;
    // ssh -G names that key file for the host (as written: "~/.ssh/…" or the whole path).
    bool identityOf(const QString &host, const QString &path) const;
    QByteArray captureTree() const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<Agent> m_agent;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<ViewHarness> m_view;
};

void TestKeysColumnView::init() {
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    ViewHarness::takeWarnings();
}

void TestKeysColumnView::cleanup() {
    if (m_view) {
        const QStringList rich = m_view->richTextItems();
        QVERIFY2(rich.isEmpty(), qPrintable(u"Text on rich or automatic format: "_s + rich.join(u", "_s)));
        m_view->screenshot(u"keysColumn-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    }
    m_view.reset();
    if (m_server)
        QVERIFY2(!m_server->hasPendingConnections(), "a comment made the window fetch a URL");
    m_server.reset();
    m_agent.reset();
    const QStringList warnings = ViewHarness::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    m_home.reset();
}

void TestKeysColumnView::setUpHome(const QByteArray &config) {
    TestHome &home = *m_home;
    m_server = std::make_unique<QTcpServer>();
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
    const QString img = u"<img src=\"http://127.0.0.1:%1/x\">"_s.arg(m_server->serverPort());
    for (const QString &name : {u"id_rsa_2"_s, u"id_rsa_10"_s, u"Work"_s, u"loose"_s, u"Agent"_s, u"ci"_s})
        QVERIFY(!makeKey(home, home.sshPath(name), u"ed25519"_s, {}, name + u"@test"_s).isEmpty());
    QVERIFY(!makeKey(home, home.sshPath(u"work"_s), u"ed25519"_s, {}, img).isEmpty());
    QVERIFY(!makeKey(home, home.sshPath(u"deploy"_s), u"ed25519"_s, {}).isEmpty());
    QVERIFY(QFile::remove(home.sshPath(u"deploy"_s))); // public only
    QVERIFY(QFile::remove(home.sshPath(u"ci.pub"_s))); // private only
    QVERIFY(
        QFile::setPermissions(home.sshPath(u"loose"_s), // mode 0644
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // A PEM private key without .pub: no public-key line.
    QVERIFY(!makeKey(home, home.sshPath(u"pem"_s), u"rsa"_s, {}, {}, {u"-b"_s, u"1024"_s, u"-m"_s, u"PEM"_s})
                 .isEmpty());
    QVERIFY(QFile::remove(home.sshPath(u"pem.pub"_s)));

    m_agent = std::make_unique<Agent>(home);
    QVERIFY(m_agent->isRunning());
    const ProcessResult added = runTool(home, u"ssh-add"_s, {home.sshPath(u"Agent"_s)});
    QVERIFY2(added.status == 0, added.stderrData.constData());

    ConfigStore store(home.environment());
    store.enable(ManagedConfig{{}, false});
    if (!config.isEmpty()) {
        QFile file(home.environment().userConfigURL);
        QVERIFY(file.open(QIODevice::Append));
        file.write(config);
    }
}

void TestKeysColumnView::loadView(ViewHarness::Options options) {
    m_view = std::make_unique<ViewHarness>(*m_home, options);
    QVERIFY(m_view->waitLoaded());
    QVERIFY(m_view->waitIdle());
}

QQuickItem *TestKeysColumnView::inside(QQuickItem *parent, const QString &name) {
    if (!parent)
        return nullptr;
    for (QQuickItem *child : parent->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = inside(child, name))
            return found;
    }
    return nullptr;
}

void TestKeysColumnView::scrollTo(QQuickItem *item) {
    QQuickItem *flick = m_view->item(u"keysList"_s);
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    if (!content || !content->isAncestorOf(item))
        return;
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal limit = qMax(0.0, flick->property("contentHeight").toReal() - flick->height());
    flick->setProperty("contentY", qBound(0.0, top - 40, limit));
}

void TestKeysColumnView::click(QQuickItem *item) {
    QVERIFY(item);
    scrollTo(item);
    m_view->click(item);
}

// A drag entering, moving over and dropped on the item, as the platform delivers one.
void TestKeysColumnView::drop(QMimeData *data, QQuickItem *target) {
    scrollTo(target);
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &move);
    QVERIFY(target->property("isTargeted").toBool());
    QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &dropEvent);
    QVERIFY(dropEvent.isAccepted());
    QCOMPARE(dropEvent.dropAction(), Qt::CopyAction);
    QVERIFY(!target->property("isTargeted").toBool());
    delete data;
}

QString TestKeysColumnView::sshG(const QString &host) const {
    const ToolRun run = runProgram(m_home->tool(u"ssh"_s), {u"-G"_s, u"--"_s, host});
    return run.exitCode == 0 ? run.output : u"failed: "_s + run.error;
}

bool TestKeysColumnView::identityOf(const QString &host, const QString &path) const {
    const QString resolved = sshG(host);
    return resolved.contains(u"identityfile "_s + m_view->model().displayPath(path) + u'\n') ||
           resolved.contains(u"identityfile "_s + path + u'\n');
}

QByteArray TestKeysColumnView::captureTree() const {
    QByteArray tree;
    QDirIterator it(m_home->homeDir(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString &path : paths)
        tree += path.toUtf8() + '\n' + TestHome::read(path) + '\n';
    return tree;
}

void TestKeysColumnView::cardsShowTheKeysOnDisk() {
    setUpHome();
    loadView();

    // Cards top to bottom in key order.
    QList<QQuickItem *> cards;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"keyCard-"_s))
            cards.append(item);
    std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    QStringList names;
    for (QQuickItem *item : cards)
        names << item->objectName().mid(8);
    const QStringList order{u"Agent"_s, u"ci"_s,  u"deploy"_s, u"id_rsa_2"_s, u"id_rsa_10"_s,
                            u"loose"_s, u"pem"_s, u"Work"_s,   u"work"_s};
    QCOMPARE(names, order);
    // The same order in the C locale (whose collator has no numeric mode) and in US English.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        QList<SSHKey> keys = m_view->model().keys();
        std::reverse(keys.begin(), keys.end());
        KeyStore::sortByName(keys);
        QStringList sorted;
        for (const SSHKey &key : keys)
            sorted << key.name;
        QCOMPARE(sorted, order);
    }
    QLocale::setDefault(QLocale::system());

    QCOMPARE(m_view->item(u"keysTitle"_s)->property("count").toInt(), 9);
    QCOMPARE(m_view->text(u"directoryChip"_s), u"~/.ssh/"_s);
    QVERIFY(!m_view->item(u"keysEmptyState"_s)->isVisible());
    QCOMPARE(m_view->text(u"algorithmSummary"_s), u"ED25519 ×8  ·  Unknown"_s);

    // Fingerprints as ssh-keygen prints them; the agent's key alone is "In agent".
    for (const QString &name : {u"Work"_s, u"ci"_s, u"deploy"_s}) {
        const QString file = name == u"deploy" ? m_home->sshPath(u"deploy.pub"_s) : m_home->sshPath(name);
        QCOMPARE(u"SHA256:"_s + inside(card(name), u"fingerprint"_s)->property("text").toString(),
                 fingerprintOf(*m_home, file));
    }
    for (const QString &name : order)
        QCOMPARE(m_view->item(u"inAgent-"_s + name)->isVisible(), name == u"Agent");

    QCOMPARE(inside(card(u"deploy"_s), u"fileDescription"_s)->property("text").toString(),
             u"~/.ssh/deploy.pub  (public key only)"_s);
    QCOMPARE(m_view->item(u"encryptionBadge-deploy"_s)->property("text").toString(), u"Agent-backed"_s);
    QCOMPARE(inside(card(u"ci"_s), u"fileDescription"_s)->property("text").toString(),
             u"~/.ssh/ci  (no .pub file)"_s);
    QCOMPARE(KeyViews::accessibilityLabel(*m_view->model().findKeyWithID(m_home->sshPath(u"Work"_s)), 0),
             u"Key Work, ED25519, 0 addresses"_s);

    // The PEM key without .pub has no line: no field; its menu's copy item is there but disabled.
    QVERIFY(!m_view->model().findKeyWithID(m_home->sshPath(u"pem"_s))->publicKeyLine);
    QVERIFY(!m_view->item(u"publicKey-pem"_s));
    QVERIFY(m_view->item(u"publicKey-Work"_s));
    click(m_view->item(u"keyMenu-pem"_s));
    QQuickItem *copyItem = m_view->item(u"keyMenuItem-copyPublicKey"_s);
    QVERIFY(copyItem && !copyItem->isEnabled());
    QVERIFY(!m_view->item(u"keyMenuItem-copyInstallCommand"_s));
    m_view->key(Qt::Key_Escape);

    // A comment that looks like markup shows literally.
    const QString comment = inside(card(u"work"_s), u"keyComment"_s)->property("text").toString();
    QVERIFY(comment.startsWith(u"<img src="_s));
    QTest::qWait(50);
}

void TestKeysColumnView::menuAndIssueButtonsRepairTheFiles() {
    setUpHome();
    loadView();
    const QString loose = m_home->sshPath(u"loose"_s);
    QCOMPARE(modeOf(loose), 0644);

    // "Fix Permissions" from the menu.
    click(m_view->item(u"keyMenu-loose"_s));
    QStringList shown;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"keyMenuItem-"_s) && item->isVisible())
            shown << item->objectName().mid(12);
    QVERIFY2(shown.contains(u"fixPermissions"_s), qPrintable(shown.join(u',')));
    click(m_view->item(u"keyMenuItem-fixPermissions"_s));
    QTRY_COMPARE(modeOf(loose), 0600);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!m_view->item(u"fixPermissions-loose"_s) ||
                !m_view->item(u"fixPermissions-loose"_s)->isVisible());
    const auto key = m_view->model().findKeyWithID(loose);
    QVERIFY(key && key->issues.isEmpty());

    // "Write .pub" on the private-only key writes a .pub of the same key.
    QQuickItem *write = m_view->item(u"regeneratePublicKey-ci"_s);
    QVERIFY(write && write->isVisible());
    click(write);
    QTRY_VERIFY(QFile::exists(m_home->sshPath(u"ci.pub"_s)));
    QCOMPARE(fingerprintOf(*m_home, m_home->sshPath(u"ci.pub"_s)),
             fingerprintOf(*m_home, m_home->sshPath(u"ci"_s)));
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(m_view->item(u"publicKey-ci"_s));
}

void TestKeysColumnView::copiesThePublicKey() {
    setUpHome();
    loadView();
    QQuickItem *button = m_view->item(u"copyPublicKey-Work"_s);
    QCOMPARE(button->property("text").toString(), u"Copy"_s);
    click(button);
    const QString text = QGuiApplication::clipboard()->text();
    QCOMPARE(text, QString::fromUtf8(TestHome::read(m_home->sshPath(u"Work.pub"_s)).trimmed()));
    QCOMPARE(button->property("text").toString(), u"Copied"_s);
    QCOMPARE(m_view->item(u"copyPublicKey-work"_s)->property("text").toString(), u"Copy"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"Copy"_s, 5000);

    // What was copied is the key itself.
    const QString copy = m_home->root() + u"/copied.pub"_s;
    m_home->write(copy, text.toUtf8() + '\n');
    QCOMPARE(fingerprintOf(*m_home, copy), fingerprintOf(*m_home, m_home->sshPath(u"Work"_s)));

    // The fingerprint button copies the fingerprint and says so.
    click(m_view->item(u"copyFingerprint-Work"_s));
    QCOMPARE(QGuiApplication::clipboard()->text(), fingerprintOf(*m_home, m_home->sshPath(u"Work"_s)));
    QCOMPARE(m_view->model().banner()->message, u"Fingerprint copied."_s);
}

void TestKeysColumnView::dropsOnACardAssignTheKey() {
    setUpHome();
    loadView();
    const QString work = m_home->sshPath(u"Work"_s);

    // Plain text: the good entry gets the key, the bad one is reported.
    auto *text = new QMimeData;
    text->setText(u"x.lan, bad%host"_s);
    drop(text, card(u"Work"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(identityOf(u"x.lan"_s, work));
    QVERIFY(m_view->model().banner() && m_view->model().banner()->isError);
    QVERIFY(m_view->model().banner()->message.contains(u"bad%host"_s));
    QTRY_VERIFY(m_view->item(u"chip-x.lan"_s));
    QVERIFY(!m_view->item(u"dropZone-Work"_s)->isVisible());

    // A chip dragged from Work's card onto id_rsa_2's moves the address; ssh follows.
    const auto address = m_view->model().addresses().first();
    drop(m_view->model().addressDragData({address.id}, DragSource::chip), card(u"id_rsa_2"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(identityOf(u"x.lan"_s, m_home->sshPath(u"id_rsa_2"_s)));
    QTRY_VERIFY(m_view->item(u"dropZone-Work"_s)->isVisible());

    // A public-key line dropped on a card is taken and changes nothing.
    const QByteArray before = captureTree();
    auto *line = new QMimeData;
    line->setText(QString::fromUtf8(TestHome::read(work + u".pub"_s).trimmed()));
    drop(line, card(u"loose"_s));
    QVERIFY(m_view->waitIdle());
    QCOMPARE(captureTree(), before);

    // Files alone carry no address: the card doesn't light up and the drag isn't taken.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(work + u".pub"_s)});
    QQuickItem *target = card(u"Work"_s);
    scrollTo(target);
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->window(), &move);
    QVERIFY(!target->property("isTargeted").toBool());
    QVERIFY(!move.isAccepted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(m_view->window(), &leave);

    // A long address's chip stays inside the card and elides its label inside the capsule.
    const QString longHost = u"very-long-host-name."_s.repeated(8) + u"example.com"_s;
    auto *longText = new QMimeData;
    longText->setText(longHost);
    drop(longText, card(u"Work"_s));
    QVERIFY(m_view->waitIdle());
    QQuickItem *longChip = nullptr;
    QTRY_VERIFY((longChip = m_view->item(u"chip-"_s + longHost)));
    QQuickItem *label = inside(longChip, u"chipLabel"_s);
    QTRY_VERIFY(label->width() > 0 && label->width() < label->implicitWidth());
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QVERIFY(sceneRect(card(u"Work"_s)).contains(sceneRect(longChip)));
    QVERIFY(sceneRect(longChip).contains(sceneRect(label)));
    QVERIFY(sceneRect(longChip).contains(sceneRect(inside(longChip, u"chipUnassign-"_s + longHost))));
}

void TestKeysColumnView::missingKeysAndConfigHostChips() {
    setUpHome("Host work.corp\n    IdentityFile ~/.ssh/Work\n    IdentityFile ~/.ssh/gone\n"
              "Host old\n    IdentityFile ~/.ssh/old_key\n");
    loadView();
    QTRY_VERIFY(m_view->item(u"missingKey-old_key"_s));

    // On Work's card: the chip warns about the second, missing file; the drop zone stays.
    QQuickItem *chip = inside(card(u"Work"_s), u"configHost-work.corp"_s);
    QVERIFY(chip);
    QVERIFY(m_view->item(u"dropZone-Work"_s)->isVisible());
    // The chip came after the card was built: it sits under the heading, above the drop zone,
    // inside the card.
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QTRY_VERIFY(sceneRect(chip).top() >= sceneRect(m_view->item(u"addressesHeading-Work"_s)).bottom());
    QVERIFY(sceneRect(chip).bottom() <= sceneRect(m_view->item(u"dropZone-Work"_s)).top());
    QVERIFY(sceneRect(card(u"Work"_s)).contains(sceneRect(m_view->item(u"dropZone-Work"_s))));
    QQuickItem *warning = inside(chip, u"configHostWarning-work.corp"_s);
    QVERIFY(warning->isVisible());
    QVERIFY(warning->property("message").toString().startsWith(
        u"ssh also offers gone to work.corp after this key"_s));
    QVERIFY(chip->property("info").toMap().value(u"help"_s).toString().startsWith(
        u"From your SSH config (~/.ssh/config:"_s));

    // The missing files: gone has no chip (it is nobody's first file); old_key's chip is red.
    QQuickItem *gone = m_view->item(u"missingKey-gone"_s);
    QVERIFY(gone);
    QVERIFY(!inside(gone, u"configHost-work.corp"_s));
    QCOMPARE(
        inside(gone, u"missingExplanation"_s)->property("text").toString(),
        u"~/.ssh/gone is named in your SSH config but doesn't exist. ssh skips it and moves on to the next key."_s);
    QQuickItem *old = m_view->item(u"missingKey-old_key"_s);
    QQuickItem *oldChip = inside(old, u"configHost-old"_s);
    QVERIFY(oldChip);
    QTRY_VERIFY(sceneRect(old).contains(sceneRect(oldChip)));
    QVERIFY(sceneRect(oldChip).top() >= sceneRect(inside(old, u"missingExplanation"_s)).bottom());
    QCOMPARE(inside(oldChip, u"configHostWarning-old"_s)->property("message").toString(),
             u"old_key doesn't exist, so ssh skips it for old."_s);
    QCOMPARE(oldChip->property("tint").value<QColor>(), QColor(u"#ff3d6e"_s));

    // The remove button only opens the sheet.
    const QByteArray before = captureTree();
    QQuickItem *remove = m_view->item(u"removeMissing-old_key"_s);
    QVERIFY(remove && remove->isVisible());
    QMetaObject::invokeMethod(remove, "clicked");
    QVERIFY(m_view->model().removingMissingKey());
    QCOMPARE(m_view->model().removingMissingKey()->path, m_home->sshPath(u"old_key"_s));
    QCOMPARE(captureTree(), before);
}

void TestKeysColumnView::highlightScrollsAndClears() {
    setUpHome();
    loadView();
    auto *flick = qobject_cast<QQuickItem *>(m_view->item(u"keysList"_s));
    QCOMPARE(flick->property("contentY").toReal(), 0.0);

    const QString id = m_home->sshPath(u"work"_s);
    m_view->model().setHighlightedKeyID(id);
    QVERIFY(card(u"work"_s)->property("pulse").toBool());
    QTRY_VERIFY(flick->property("contentY").toReal() > 0);
    QTRY_VERIFY(!m_view->model().highlightedKeyID());
    QTRY_VERIFY(!card(u"work"_s)->property("pulse").toBool());
    // The card is centred once the scroll ends (or the list ends first).
    QTest::qWait(400);
    QQuickItem *target = card(u"work"_s);
    const qreal centre = target->mapToItem(flick, QPointF(0, target->height() / 2)).y();
    const qreal maxY = flick->property("contentHeight").toReal() - flick->height();
    QVERIFY2(qAbs(centre - flick->height() / 2) < 2 || qAbs(flick->property("contentY").toReal() - maxY) < 1,
             qPrintable(u"centre %1, height %2, contentY %3, max %4"_s.arg(centre)
                            .arg(flick->height())
                            .arg(flick->property("contentY").toReal())
                            .arg(maxY)));

    // A click on the card (not on a control) selects the key; again keeps it.
    QQuickItem *area = m_view->item(u"keyCardClick-work"_s);
    scrollTo(area);
    const QPoint padding = area->mapToScene(QPointF(area->width() / 2, 8)).toPoint();
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, padding);
    QCOMPARE(m_view->model().selectedKeyID(), std::optional(id));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, padding);
    QCOMPARE(m_view->model().selectedKeyID(), std::optional(id));
    // A control inside keeps its click.
    click(m_view->item(u"copyPublicKey-Agent"_s));
    QCOMPARE(m_view->model().selectedKeyID(), std::optional(id));
}

void TestKeysColumnView::emptyStateAndFold() {
    loadView();
    QVERIFY(m_view->item(u"keysEmptyState"_s)->isVisible());
    QCOMPARE(m_view->item(u"keysTitle"_s)->property("count").toInt(), 0);
    QCOMPARE(m_view->text(u"algorithmSummary"_s), u"No keys"_s);
    QCOMPARE(m_view->text(u"engineBadge"_s), u"READ ONLY"_s);
    click(m_view->item(u"createFirstKey"_s));
    QVERIFY(m_view->model().showNewKey());
    m_view->model().setShowNewKey(false);

    // Folded by the harness's settings: no page; the button flips the setting.
    QQuickItem *page = m_view->item(u"configMatrixPage"_s);
    QVERIFY(!page->property("active").toBool());
}

// The cards' chip rows: Qt's Flow with each chip at most the row's width.
void TestKeysColumnView::flowWrapsAndClampsChips_data() {
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<QList<QPoint>>("positions");
    QTest::addColumn<QList<int>>("placedWidths");
    QTest::addColumn<int>("height");
    QTest::newRow("third wraps") << QList<int>{40, 40, 40} << QList<int>{20, 20, 20}
                                 << QList<QPoint>{{0, 0}, {48, 0}, {0, 28}} << QList<int>{40, 40, 40} << 48;
    QTest::newRow("too wide stays first, clamped")
        << QList<int>{150, 40} << QList<int>{20, 20} << QList<QPoint>{{0, 0}, {0, 28}} << QList<int>{100, 40}
        << 48;
    QTest::newRow("tallest sets the row")
        << QList<int>{28, 28, 28} << QList<int>{20, 30, 10} << QList<QPoint>{{0, 0}, {36, 0}, {72, 0}}
        << QList<int>{28, 28, 28} << 30;
    QTest::newRow("ends exactly at the edge")
        << QList<int>{46, 46, 10} << QList<int>{20, 30, 20} << QList<QPoint>{{0, 0}, {54, 0}, {0, 38}}
        << QList<int>{46, 46, 10} << 58;
}

void TestKeysColumnView::flowWrapsAndClampsChips() {
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, heights);
    QFETCH(QList<QPoint>, positions);
    QFETCH(QList<int>, placedWidths);
    QFETCH(int, height);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\n"
        "Flow { id: flow; width: 100; spacing: 8; property var widths; property var heights\n"
        "  Repeater { model: flow.widths.length\n"
        "    Item { required property int index; implicitWidth: flow.widths[index]\n"
        "           implicitHeight: flow.heights[index]; width: Math.min(implicitWidth, flow.width)\n"
        "           height: implicitHeight } } }",
        QUrl());
    QVariantMap properties{{u"widths"_s, QVariant::fromValue(widths)},
                           {u"heights"_s, QVariant::fromValue(heights)}};
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *flow = qobject_cast<QQuickItem *>(object.get());
    QMetaObject::invokeMethod(flow, "forceLayout");
    QList<QQuickItem *> children;
    for (QQuickItem *child : flow->childItems())
        if (child->metaObject()->className() != QByteArray("QQuickRepeater"))
            children << child;
    QCOMPARE(children.size(), positions.size());
    for (qsizetype i = 0; i < children.size(); ++i) {
        QCOMPARE(children[i]->position().toPoint(), positions[i]);
        QCOMPARE(int(children[i]->width()), placedWidths[i]);
    }
    QCOMPARE(int(flow->implicitHeight()), height);
}

KEYLOFT_VIEW_TEST_MAIN(TestKeysColumnView)
#include "TestKeysColumnView.moc"
