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
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "AppModel.h"
#include "KeyOperations.h"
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
    void keyMenuOutlivesChangesOfItsKey();
    void cardsAreBuiltAsTheyScrollIn();
    void chipsFollowTheModelAfterTheFirstDraw();
    void chipsShareOneMenuAndOnePopover();

private:
    // The keys of every test; rules on; `config` appended to the user's config.
    void setUpHome(const QByteArray &config = {});
    void loadView(ViewHarness::Options options = {});
    // The card of the key file `name`, built first (the list scrolled to it) if it wasn't.
    QQuickItem *card(const QString &name) const;
    QQuickItem *builtCard(const QString &name) const { return m_view->item(u"keyCard-"_s + name); }
    // The item named `name` on the card of the key file `key`.
    QQuickItem *onCard(const QString &key, const QString &name) const { return inside(card(key), name); }
    // Collects the script engine's garbage and runs the deletions it leaves.
    void collectGarbage();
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

QQuickItem *TestKeysColumnView::card(const QString &name) const {
    QString id;
    for (const SSHKey &key : m_view->model().keys())
        if (key.name == name)
            id = key.identityPath;
    QVariant found;
    QMetaObject::invokeMethod(m_view->item(u"keysColumn"_s), "cardFor", Q_RETURN_ARG(QVariant, found),
                              Q_ARG(QVariant, id));
    return qobject_cast<QQuickItem *>(found.value<QObject *>());
}

void TestKeysColumnView::collectGarbage() {
    qmlEngine(m_view->item(u"keysColumn"_s))->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void TestKeysColumnView::scrollTo(QQuickItem *item) {
    QQuickItem *flick = m_view->item(u"keysList"_s);
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    if (!content || !content->isAncestorOf(item))
        return;
    // A list view's content starts at its origin (above 0 with a header) less its margin.
    const qreal origin = flick->property("originY").toReal() - flick->property("topMargin").toReal();
    const qreal end = flick->property("originY").toReal() + flick->property("contentHeight").toReal() +
                      flick->property("bottomMargin").toReal();
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    flick->setProperty("contentY", qBound(origin, top - 40, qMax(origin, end - flick->height())));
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

    // Cards top to bottom in key order: each one below the one before as the list scrolls down.
    const QStringList order{u"Agent"_s, u"ci"_s,  u"deploy"_s, u"id_rsa_2"_s, u"id_rsa_10"_s,
                            u"loose"_s, u"pem"_s, u"Work"_s,   u"work"_s};
    QQuickItem *list = m_view->item(u"keysList"_s);
    QStringList names;
    qreal lastY = -1e9;
    for (int i = 0; i < int(order.size()); ++i) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 3 /* Contain */));
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        QVERIFY(item);
        QVERIFY(item->y() > lastY);
        lastY = item->y();
        names << item->objectName().mid(8);
        // The agent's key alone is "In agent".
        QCOMPARE(inside(item, u"inAgent-"_s + names.last())->isVisible(), names.last() == u"Agent");
    }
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
    QCOMPARE(m_view->text(u"algorithmSummary"_s), u"ED25519\u00a0×8  ·  Unknown"_s);

    // Fingerprints as ssh-keygen prints them.
    for (const QString &name : {u"Work"_s, u"ci"_s, u"deploy"_s}) {
        const QString file = name == u"deploy" ? m_home->sshPath(u"deploy.pub"_s) : m_home->sshPath(name);
        QCOMPARE(u"SHA256:"_s + inside(card(name), u"fingerprint"_s)->property("text").toString(),
                 fingerprintOf(*m_home, file));
    }
    QCOMPARE(inside(card(u"deploy"_s), u"fileDescription"_s)->property("text").toString(),
             u"~/.ssh/deploy.pub  (public key only)"_s);
    QCOMPARE(onCard(u"deploy"_s, u"encryptionBadge-deploy"_s)->property("text").toString(),
             u"Agent-backed"_s);
    QCOMPARE(inside(card(u"ci"_s), u"fileDescription"_s)->property("text").toString(),
             u"~/.ssh/ci  (no .pub file)"_s);
    QCOMPARE(KeyViews::accessibilityLabel(*m_view->model().findKeyWithID(m_home->sshPath(u"Work"_s)), 0),
             u"Key Work, ED25519, 0 addresses"_s);

    // The PEM key without .pub has no line: no field; its menu's copy item is there but disabled.
    QVERIFY(!m_view->model().findKeyWithID(m_home->sshPath(u"pem"_s))->publicKeyLine);
    QVERIFY(!onCard(u"pem"_s, u"publicKey-pem"_s));
    QVERIFY(onCard(u"Work"_s, u"publicKey-Work"_s));
    click(onCard(u"pem"_s, u"keyMenu-pem"_s));
    QQuickItem *copyItem = m_view->item(u"keyMenuItem-copyPublicKey"_s);
    QTRY_VERIFY(copyItem && copyItem->isVisible() && !copyItem->isEnabled());
    QVERIFY(!m_view->item(u"keyMenuItem-copyInstallCommand"_s)->isVisible());
    QVERIFY(!m_view->item(u"keyMenuItem-addTo"_s)->isVisible());
    m_view->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_view->item(u"keyMenuItem-copyPublicKey"_s));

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
    click(onCard(u"loose"_s, u"keyMenu-loose"_s));
    QStringList shown;
    for (QQuickItem *item : m_view->items())
        if (item->objectName().startsWith(u"keyMenuItem-"_s) && item->isVisible())
            shown << item->objectName().mid(12);
    QVERIFY2(shown.contains(u"fixPermissions"_s), qPrintable(shown.join(u',')));
    click(m_view->item(u"keyMenuItem-fixPermissions"_s));
    QTRY_COMPARE(modeOf(loose), 0600);
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!onCard(u"loose"_s, u"fixPermissions-loose"_s) ||
                !onCard(u"loose"_s, u"fixPermissions-loose"_s)->isVisible());
    const auto key = m_view->model().findKeyWithID(loose);
    QVERIFY(key && key->issues.isEmpty());

    // "Write .pub" on the private-only key writes a .pub of the same key.
    QQuickItem *write = onCard(u"ci"_s, u"regeneratePublicKey-ci"_s);
    QVERIFY(write && write->isVisible());
    click(write);
    QTRY_VERIFY(QFile::exists(m_home->sshPath(u"ci.pub"_s)));
    QCOMPARE(fingerprintOf(*m_home, m_home->sshPath(u"ci.pub"_s)),
             fingerprintOf(*m_home, m_home->sshPath(u"ci"_s)));
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(onCard(u"ci"_s, u"publicKey-ci"_s));
}

void TestKeysColumnView::copiesThePublicKey() {
    setUpHome();
    loadView();
    QQuickItem *button = onCard(u"Work"_s, u"copyPublicKey-Work"_s);
    QCOMPARE(button->property("text").toString(), u"Copy"_s);
    click(button);
    const QString text = QGuiApplication::clipboard()->text();
    QCOMPARE(text, QString::fromUtf8(TestHome::read(m_home->sshPath(u"Work.pub"_s)).trimmed()));
    QCOMPARE(button->property("text").toString(), u"Copied"_s);
    QCOMPARE(onCard(u"work"_s, u"copyPublicKey-work"_s)->property("text").toString(), u"Copy"_s);
    button = onCard(u"Work"_s, u"copyPublicKey-Work"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"Copy"_s, 5000);

    // What was copied is the key itself.
    const QString copy = m_home->root() + u"/copied.pub"_s;
    m_home->write(copy, text.toUtf8() + '\n');
    QCOMPARE(fingerprintOf(*m_home, copy), fingerprintOf(*m_home, m_home->sshPath(u"Work"_s)));

    // The fingerprint button copies the fingerprint and says so.
    click(onCard(u"Work"_s, u"copyFingerprint-Work"_s));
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
    QTRY_VERIFY(onCard(u"Work"_s, u"chip-x.lan"_s));
    QVERIFY(!onCard(u"Work"_s, u"dropZone-Work"_s)->isVisible());

    // A chip dragged from Work's card onto id_rsa_2's moves the address; ssh follows.
    const auto address = m_view->model().addresses().first();
    drop(m_view->model().addressDragData({address.id}, DragSource::chip), card(u"id_rsa_2"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(identityOf(u"x.lan"_s, m_home->sshPath(u"id_rsa_2"_s)));
    QTRY_VERIFY(onCard(u"Work"_s, u"dropZone-Work"_s)->isVisible());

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
    QTRY_VERIFY((longChip = onCard(u"Work"_s, u"chip-"_s + longHost)));
    QQuickItem *label = inside(longChip, u"chipLabel"_s);
    QTRY_VERIFY(label->width() > 0 && label->width() < label->implicitWidth());
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QVERIFY(sceneRect(card(u"Work"_s)).contains(sceneRect(longChip)));
    QVERIFY(sceneRect(longChip).contains(sceneRect(label)));
    QVERIFY(sceneRect(longChip).contains(sceneRect(inside(longChip, u"chipUnassign-"_s + longHost))));

    // The chip's dot glows: just outside the dot, the chip is tinted more than far from it.
    QQuickItem *dot = inside(longChip, u"chipDot"_s);
    QVERIFY(dot);
    const QImage shot = m_view->window()->grabWindow();
    const qreal ratio = shot.devicePixelRatio();
    const QPointF centre = dot->mapToScene(QPointF(dot->width() / 2, dot->height() / 2));
    const auto pixel = [&](QPointF at) { return shot.pixelColor((at * ratio).toPoint()); };
    const QColor glow = pixel(centre + QPointF(0, 4.5));
    const QColor plain = pixel(QPointF(centre.x(), sceneRect(longChip).top() + 2));
    QVERIFY2(qAbs(glow.red() - plain.red()) + qAbs(glow.green() - plain.green()) +
                     qAbs(glow.blue() - plain.blue()) > 12,
             qPrintable(glow.name() + u" "_s + plain.name()));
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
    const qreal startY = flick->property("contentY").toReal();
    // The last card lies below the fold and isn't built yet.
    QVERIFY(!builtCard(u"work"_s));

    const QString id = m_home->sshPath(u"work"_s);
    m_view->model().setHighlightedKeyID(id);
    QCOMPARE(m_view->item(u"keysColumn"_s)->property("pulseKeyID").toString(), id);
    QTRY_VERIFY(flick->property("contentY").toReal() > startY);
    // Built as the list reaches it, and pulsing until the scroll has ended.
    QTRY_VERIFY(builtCard(u"work"_s) && builtCard(u"work"_s)->property("pulse").toBool());
    QTRY_VERIFY(!m_view->model().highlightedKeyID());
    QTRY_VERIFY(!builtCard(u"work"_s)->property("pulse").toBool());
    // The card is centred once the scroll ends (or the list ends first).
    QQuickItem *target = builtCard(u"work"_s);
    const qreal centre = target->mapToItem(flick, QPointF(0, target->height() / 2)).y();
    const qreal maxY = flick->property("originY").toReal() + flick->property("contentHeight").toReal() +
                       flick->property("bottomMargin").toReal() - flick->height();
    const QRectF box = target->mapRectToItem(flick, QRectF(0, 0, target->width(), target->height()));
    QVERIFY2(qAbs(centre - flick->height() / 2) < 2 ||
                 qAbs(flick->property("contentY").toReal() - maxY) < 1 ||
                 (box.top() >= 0 && box.top() < flick->height() - 40),
             qPrintable(u"centre %1, height %2, contentY %3, max %4"_s.arg(centre)
                            .arg(flick->height())
                            .arg(flick->property("contentY").toReal())
                            .arg(maxY)));

    // A click on the card (not on a control) selects the key; again keeps it.
    QQuickItem *area = inside(builtCard(u"work"_s), u"keyCardClick-work"_s);
    scrollTo(area);
    const QPoint padding = area->mapToScene(QPointF(area->width() / 2, 8)).toPoint();
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, padding);
    QCOMPARE(m_view->model().selectedKeyID(), std::optional(id));
    QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, padding);
    QCOMPARE(m_view->model().selectedKeyID(), std::optional(id));
    // A control inside keeps its click.
    click(onCard(u"Agent"_s, u"copyPublicKey-Agent"_s));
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

// The one key menu, opened again and again while its key gets a passphrase, is renamed and is
// moved to the Trash, with the script collector run between the steps: every item and submenu
// it shows is still alive (the sanitizers of the test build report any use after free).
void TestKeysColumnView::keyMenuOutlivesChangesOfItsKey() {
    setUpHome();
    loadView();
    AppModel &model = m_view->model();
    const auto openMenu = [&](const QString &name) {
        click(onCard(name, u"keyMenu-"_s + name));
        QQuickItem *rename = m_view->item(u"keyMenuItem-rename"_s);
        QTRY_VERIFY(rename && rename->isVisible());
    };
    const auto closeMenu = [&] {
        m_view->key(Qt::Key_Escape);
        QTRY_VERIFY(!m_view->item(u"keyMenuItem-rename"_s));
    };
    const auto choose = [&](const QString &action) {
        QQuickItem *item = m_view->item(u"keyMenuItem-"_s + action);
        QVERIFY(item && item->isVisible() && item->isEnabled());
        m_view->click(item);
    };
    QSignalSpy finished(&model, &AppModel::operationFinished);
    QString id = m_home->sshPath(u"Work"_s);

    openMenu(u"Work"_s);
    QVERIFY(m_view->item(u"keyMenuItem-addTo"_s)->isVisible());
    choose(u"changePassphrase"_s);
    QTRY_VERIFY(model.changingPassphraseKey());
    QVERIFY(model.changePassphrase(id, {}, u"new secret"_s, false) != 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
    model.setChangingPassphraseKey(std::nullopt);
    QVERIFY(m_view->waitIdle());
    collectGarbage();
    QCOMPARE(runTool(*m_home, u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, u"new secret"_s, u"-f"_s, id}).status, 0);

    openMenu(u"Work"_s);
    QVERIFY(m_view->item(u"keyMenuItem-addTo"_s)->isVisible());
    closeMenu();
    collectGarbage();

    openMenu(u"Work"_s);
    choose(u"rename"_s);
    QTRY_VERIFY(model.renamingKey());
    finished.clear();
    QVERIFY(model.renameKey(id, u"Office"_s) != 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
    model.setRenamingKey(std::nullopt);
    QVERIFY(m_view->waitIdle());
    collectGarbage();
    QVERIFY(!QFile::exists(id));
    id = m_home->sshPath(u"Office"_s);
    QTRY_VERIFY(card(u"Office"_s));
    QVERIFY(!card(u"Work"_s));

    openMenu(u"Office"_s);
    choose(u"trash"_s);
    QTRY_VERIFY(model.trashCandidate());
    model.trashKey(id);
    QTRY_VERIFY(!QFile::exists(id));
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!card(u"Office"_s));
    collectGarbage();

    // Still whole, and showing the key it is opened for: no public line, no "Add to…".
    openMenu(u"pem"_s);
    QVERIFY(!m_view->item(u"keyMenuItem-addTo"_s)->isVisible());
    QVERIFY(!m_view->item(u"keyMenuItem-copyInstallCommand"_s)->isVisible());
    QVERIFY(m_view->item(u"keyMenuItem-changePassphrase"_s)->isVisible());
    closeMenu();
    collectGarbage();
}

// More keys than fit: the cards are built as they scroll in; Tab walks down into cards below
// the fold, a drop lands on a card built late, a new key is scrolled to and pulses.
void TestKeysColumnView::cardsAreBuiltAsTheyScrollIn() {
    setUpHome();
    for (int i = 0; i < 20; ++i)
        QVERIFY(!makeKey(*m_home, m_home->sshPath(u"bulk-%1"_s.arg(i, 2, 10, QChar(u'0'))), u"ed25519"_s, {})
                     .isEmpty());
    loadView();
    AppModel &model = m_view->model();
    QQuickItem *list = m_view->item(u"keysList"_s);
    const int keys = int(model.keys().size());
    QCOMPARE(keys, 29);
    const auto builtCards = [&] {
        int built = 0;
        for (QQuickItem *item : m_view->items())
            built += item->objectName().startsWith(u"keyCard-"_s) ? 1 : 0;
        return built;
    };
    QVERIFY2(builtCards() < keys / 2, qPrintable(QString::number(builtCards())));

    // Tab from the first card reaches every card in order, each one scrolled into view.
    card(u"Agent"_s)->forceActiveFocus(Qt::TabFocusReason);
    int lastIndex = 0;
    for (int press = 0; press < 800 && lastIndex < keys - 1; ++press) {
        m_view->key(Qt::Key_Tab);
        QCoreApplication::processEvents();
        QQuickItem *focus = m_view->window()->activeFocusItem();
        QQuickItem *holder = focus;
        while (holder && !holder->objectName().startsWith(u"keyCard-"_s))
            holder = holder->parentItem();
        QVERIFY2(holder, qPrintable(u"after card %1: %2"_s.arg(lastIndex).arg(focus ? focus->objectName()
                                                                                    : u"nothing"_s)));
        const int index = holder->property("index").toInt();
        QVERIFY2(index == lastIndex || index == lastIndex + 1,
                 qPrintable(u"from card %1 to card %2"_s.arg(lastIndex).arg(index)));
        lastIndex = index;
        const auto inView = [&] {
            const QRectF box = focus->mapRectToItem(list, QRectF(0, 0, focus->width(), focus->height()));
            // On screen (a card taller than the list, or one still growing, may run past it).
            return box.bottom() > 0 && box.top() < list->height();
        };
        QTRY_VERIFY2(inView(), qPrintable(focus->objectName()));
    }
    QCOMPARE(lastIndex, keys - 1);

    // A drop on a card that only scrolling built.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QTRY_VERIFY(!builtCard(u"pem"_s));
    auto *text = new QMimeData;
    text->setText(u"late.lan"_s);
    drop(text, card(u"pem"_s));
    QVERIFY(m_view->waitIdle());
    QVERIFY(identityOf(u"late.lan"_s, m_home->sshPath(u"pem"_s)));

    // A new key at the end: scrolled to from the top, built, pulsing, then centred or at the end.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QSignalSpy finished(&model, &AppModel::operationFinished);
    model.createKey(NewKeyRequest{KeyType::ed25519, std::nullopt, u"zz-new"_s, {}, {}}, false, false, {});
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
    QTRY_VERIFY(builtCard(u"zz-new"_s) && builtCard(u"zz-new"_s)->property("pulse").toBool());
    QTRY_VERIFY(!builtCard(u"zz-new"_s)->property("pulse").toBool());
    QQuickItem *fresh = builtCard(u"zz-new"_s);
    const QRectF box = fresh->mapRectToItem(list, QRectF(0, 0, fresh->width(), fresh->height()));
    QVERIFY2(box.top() >= -1 && box.top() < list->height() - 40,
             qPrintable(u"%1 to %2 in %3"_s.arg(box.top()).arg(box.bottom()).arg(list->height())));
}

// Changes after the first draw reach the chips: the further keys ssh offers, a renamed key.
void TestKeysColumnView::chipsFollowTheModelAfterTheFirstDraw() {
    setUpHome("Host build.lan\n    IdentityFile ~/.ssh/Work\nHost *\n    IdentityFile ~/.ssh/Agent\n");
    loadView();
    AppModel &model = m_view->model();
    model.addAddresses(u"a.lan b.lan"_s, QVariant(m_home->sshPath(u"Work"_s)));
    QVERIFY(m_view->waitIdle());

    // Each address's chip warns as its row does, with the same text.
    const auto warningsMatch = [&](const QString &keyName) {
        QCOMPARE(model.addresses().size(), 2);
        for (const Address &address : model.addresses()) {
            const QString pattern = address.pattern.text();
            QQuickItem *row = m_view->item(u"addressRow-"_s + pattern);
            QVERIFY(row);
            bool alsoOffers = false;
            for (const QVariant &caption : row->property("captions").toList())
                alsoOffers |= caption.toMap().value(u"kind"_s) == u"alsoOffers"_s;
            QVERIFY2(alsoOffers, qPrintable(pattern));
            QQuickItem *chip = onCard(keyName, u"chip-"_s + pattern);
            QVERIFY(chip);
            QVERIFY(!row->property("warning").toString().isEmpty());
            QTRY_COMPARE(chip->property("warning").toString(), row->property("warning").toString());
        }
    };
    warningsMatch(u"Work"_s);

    // Renamed: the address rows, the chips and the rule of the user's config name the new key.
    m_view->model().setRenamingKey(model.findKeyWithID(m_home->sshPath(u"Work"_s)));
    QSignalSpy finished(&model, &AppModel::operationFinished);
    QVERIFY(model.renameKey(m_home->sshPath(u"Work"_s), u"Office"_s) != 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    model.setRenamingKey(std::nullopt);
    QVERIFY(m_view->waitIdle());
    warningsMatch(u"Office"_s);
    for (const QString &pattern : {u"a.lan"_s, u"b.lan"_s}) {
        QCOMPARE(m_view->item(u"addressRow-"_s + pattern)->property("badgeText").toString(), u"Office"_s);
        QVERIFY(onCard(u"Office"_s, u"chip-"_s + pattern));
        QVERIFY(identityOf(pattern, m_home->sshPath(u"Office"_s)));
    }
    // The user's own config still names the old file: its block now has a missing key.
    QTRY_VERIFY(m_view->item(u"missingKey-Work"_s));
    QVERIFY(inside(m_view->item(u"missingKey-Work"_s), u"configHost-build.lan"_s));
}

// Twenty chips cost no more menus or popovers than one: the column's one address menu, config-host
// menu and warning popover open for the chip at hand, and act on that chip's address.
void TestKeysColumnView::chipsShareOneMenuAndOnePopover() {
    setUpHome("Host build.lan\n    IdentityFile ~/.ssh/Work\nHost *\n    IdentityFile ~/.ssh/Agent\n");
    loadView();
    AppModel &model = m_view->model();
    QQuickItem *column = m_view->item(u"keysColumn"_s);
    const auto popups = [&] {
        QSet<QObject *> found;
        for (QQuickItem *item : m_view->items())
            for (QObject *child : item->children())
                if (child->inherits("QQuickPopup"))
                    found.insert(child);
        return found.size();
    };
    const auto rightClick = [&](QQuickItem *item) {
        scrollTo(item);
        // The flow places its chips when it is polished.
        QVERIFY(QQuickTest::qWaitForPolish(item->parentItem()));
        QVERIFY(QQuickTest::qWaitForPolish(m_view->item(u"keysList"_s)));
        const QPoint at = item->mapToScene(QPointF(8, item->height() / 2)).toPoint();
        QTest::mouseClick(m_view->window(), Qt::RightButton, Qt::NoModifier, at);
    };
    const auto menuItem = [&](const QString &text) -> QQuickItem * {
        for (QQuickItem *item : m_view->items())
            if (item->inherits("QQuickMenuItem") && item->property("text").toString() == text &&
                item->isVisible())
                return item;
        return nullptr;
    };

    model.addAddresses(u"a.lan"_s, QVariant(m_home->sshPath(u"Work"_s)));
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(onCard(u"Work"_s, u"chip-a.lan"_s));
    const qsizetype withOne = popups();
    QStringList more;
    for (int i = 1; i < 20; ++i)
        more << u"b%1.lan"_s.arg(i);
    model.addAddresses(more.join(u' '), QVariant(m_home->sshPath(u"Work"_s)));
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(onCard(u"Work"_s, u"chip-b19.lan"_s));
    QCOMPARE(popups(), withOne);

    // The menu opened on one chip assigns that chip's address, then unassigns it.
    auto *addressMenu = column->property("sharedAddressMenu").value<QObject *>();
    QVERIFY(addressMenu);
    rightClick(onCard(u"Work"_s, u"chip-b7.lan"_s));
    QTRY_VERIFY(addressMenu->property("opened").toBool());
    QString b7;
    for (const Address &address : model.addresses())
        if (address.pattern.text() == u"b7.lan"_s)
            b7 = address.id.toString(QUuid::WithoutBraces);
    QCOMPARE(addressMenu->property("ids").value<QJSValue>().toVariant().toStringList(), QStringList{b7});
    QTRY_VERIFY(menuItem(u"Assign to"_s));
    m_view->click(menuItem(u"Assign to"_s));
    QTRY_VERIFY(menuItem(u"id_rsa_2"_s));
    QMetaObject::invokeMethod(menuItem(u"id_rsa_2"_s), "triggered");
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(onCard(u"id_rsa_2"_s, u"chip-b7.lan"_s));
    QVERIFY(!onCard(u"Work"_s, u"chip-b7.lan"_s));
    QVERIFY(identityOf(u"b7.lan"_s, m_home->sshPath(u"id_rsa_2"_s)));
    QVERIFY(!identityOf(u"b7.lan"_s, m_home->sshPath(u"Work"_s)));
    QVERIFY(identityOf(u"b6.lan"_s, m_home->sshPath(u"Work"_s)));
    QVERIFY(TestHome::read(m_home->environment().managedConfigURL).contains("IdentityFile ~/.ssh/id_rsa_2"));

    rightClick(onCard(u"id_rsa_2"_s, u"chip-b7.lan"_s));
    QTRY_VERIFY(addressMenu->property("opened").toBool());
    QTRY_VERIFY(m_view->item(u"menuUnassign"_s) && m_view->item(u"menuUnassign"_s)->isVisible());
    QMetaObject::invokeMethod(m_view->item(u"menuUnassign"_s), "triggered");
    QVERIFY(m_view->waitIdle());
    QTRY_VERIFY(!onCard(u"id_rsa_2"_s, u"chip-b7.lan"_s));
    QVERIFY(!identityOf(u"b7.lan"_s, m_home->sshPath(u"id_rsa_2"_s)));
    QVERIFY(!TestHome::read(m_home->environment().managedConfigURL).contains("IdentityFile ~/.ssh/id_rsa_2"));
    // b6 stays on Work's card (its chip is made whenever it comes near the view).
    QVERIFY(identityOf(u"b6.lan"_s, m_home->sshPath(u"Work"_s)));
    const auto *workChips = onCard(u"Work"_s, u"keyCardFlow-Work"_s)->findChild<AddressChipList *>();
    QVERIFY(workChips);
    QVERIFY(std::any_of(workChips->chips().cbegin(), workChips->chips().cend(),
                        [](const AddressChipList::Chip &chip) { return chip.pattern == u"b6.lan"_s; }));

    // The config-host chip's menu is the column's too, named for that chip's block.
    auto *hostMenu = column->property("sharedConfigHostMenu").value<QObject *>();
    QVERIFY(hostMenu);
    rightClick(onCard(u"Work"_s, u"configHost-build.lan"_s));
    QTRY_VERIFY(hostMenu->property("opened").toBool());
    QCOMPARE(hostMenu->property("info").toMap().value(u"text"_s).toString(),
             m_view->text(u"configHostText"_s));
    QMetaObject::invokeMethod(hostMenu, "close");
    QTRY_VERIFY(!hostMenu->property("opened").toBool());
    QCOMPARE(popups(), withOne);

    // One popover shows the message of the chip whose triangle opened it, inside the window.
    auto *popover = column->property("sharedWarningPopover").value<QObject *>();
    QVERIFY(popover);
    const auto warningOf = [&](const QString &pattern) {
        return onCard(u"Work"_s, u"chipWarning-"_s + pattern);
    };
    QQuickItem *message = nullptr;
    for (const QString &pattern : {u"b3.lan"_s, u"a.lan"_s, u"b19.lan"_s}) {
        // Made in slices once near the view.
        QQuickItem *icon = nullptr;
        QTRY_VERIFY2((icon = warningOf(pattern)) && icon->isVisible(), qPrintable(pattern));
        scrollTo(icon);
        m_view->click(icon);
        QTRY_VERIFY(icon->property("showPopover").toBool());
        QCOMPARE(popover->property("icon").value<QObject *>(), icon);
        message = inside(popover->property("contentItem").value<QQuickItem *>(), u"warningMessage"_s);
        QVERIFY(message);
        const QString expected = onCard(u"Work"_s, u"chip-"_s + pattern)->property("warning").toString();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(message->property("text").toString(), expected);
        QVERIFY(expected.contains(u"Agent"_s));
        QQuickItem *frame = popover->property("contentItem").value<QQuickItem *>()->parentItem();
        const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        QVERIFY(QRectF(0, 0, m_view->window()->width(), m_view->window()->height()).contains(shown));
        for (const QString &other : {u"b3.lan"_s, u"a.lan"_s, u"b19.lan"_s})
            if (other != pattern)
                QVERIFY(!warningOf(other)->property("showPopover").toBool());
    }
    // The chips, warned or not, and the config-host chips after them, each at its own size and
    // none over another.
    QQuickItem *flow = onCard(u"Work"_s, u"keyCardFlow-Work"_s);
    QVERIFY(flow);
    QList<QRectF> placed;
    for (QQuickItem *chip : flow->childItems()) {
        if (!chip->isVisible())
            continue;
        QVERIFY2(qAbs(chip->implicitWidth() - chip->width()) < 0.01, qPrintable(chip->objectName()));
        const QRectF rect(chip->position(), chip->size());
        for (const QRectF &other : std::as_const(placed))
            QVERIFY2(!rect.intersects(other), qPrintable(chip->objectName()));
        placed << rect;
    }
    QVERIFY(placed.size() > 20);
    m_view->click(warningOf(u"b19.lan"_s));
    QTRY_VERIFY(!popover->property("opened").toBool());
    QVERIFY(!warningOf(u"b19.lan"_s)->property("showPopover").toBool());
    // A popover moved to an icon while open is counted where it was declared only when closed.
    QVERIFY(popups() <= withOne);
}

KEYLOFT_VIEW_TEST_MAIN(TestKeysColumnView)
#include "TestKeysColumnView.moc"
