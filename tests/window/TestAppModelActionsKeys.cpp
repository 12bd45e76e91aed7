#include "TestAppModelActionsWindow.h"

class TestAppModelActionsKeys : public QObject {
    Q_OBJECT

private slots:
    void createsKeyIntoAgent();
    void passphraseActionsAskWhenNeeded();
    void renameMovesAddressesAndUndoRenamesBack();
    void undoOfARenameWhoseKeyIsGoneStaysOnTheStack();
    void renameUndoWaitsForTheRules();
    void oneFileChangePerKey();
    void trashUnassignsAndMovesFiles();
    void copyAndUploadPublicKey();
    void importsAndFixesPermissions();
    void detachedFailureBecomesBanner();
};

void TestAppModelActionsKeys::createsKeyIntoAgent() {
    Window w;
    Agent agent(w.home);
    QVERIFY(agent.isRunning());
    w.enableRules();
    QVERIFY(w.start());

    QSignalSpy finished(w.model, &AppModel::operationFinished);
    NewKeyRequest request{KeyType::ed25519, std::nullopt, u"id_new"_s, u"me@test"_s, u"correct horse"_s};
    const int token = w.model->createKey(request, true, true, u"new.lan other.lan"_s);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 180000);
    QCOMPARE(finished.constFirst().at(0).toInt(), token);
    QVERIFY2(finished.constFirst().at(1).toBool(), qPrintable(finished.constFirst().at(2).toString()));
    const QString path = w.home.sshPath(u"id_new"_s);
    QCOMPARE(finished.constFirst().at(3).toString(), path);
    QVERIFY(w.settle());
    QCOMPARE(w.model->selectedKeyID(), std::optional(path));
    QCOMPARE(w.model->highlightedKeyID(), std::optional(path));
    QVERIFY(w.model->agentFingerprints().contains(fingerprintOf(w.home, path)));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromUtf8(TestHome::read(path + u".pub"_s)).trimmed());
    // The addresses typed in the sheet follow the creation.
    QCOMPARE(w.addressFor(u"new.lan"_s).keyID, std::optional(path));
    QCOMPARE(w.addressFor(u"other.lan"_s).keyID, std::optional(path));

    // A taken name is the sheet's error.
    finished.clear();
    w.model->createKey(request, false, false, {});
    // The refusal can come before createKey returns.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 180000);
    QVERIFY(!finished.constFirst().at(1).toBool());
    QVERIFY(finished.constFirst().at(2).toString().contains(u"id_new"_s));
}

void TestAppModelActionsKeys::passphraseActionsAskWhenNeeded() {
    Window w;
    Agent agent(w.home);
    const QString openSSH = w.key(u"id_locked"_s, u"secret"_s);
    const QString pem = w.harness.makeKey(u"id_pem"_s, u"secret"_s, {u"-m"_s, u"PEM"_s}, u"ecdsa"_s);
    QVERIFY(!openSSH.isEmpty() && !pem.isEmpty());
    QVERIFY(w.start());
    const SSHKey locked = *w.model->findKeyWithID(openSSH);
    const SSHKey pemKey = *w.model->findKeyWithID(pem);
    QCOMPARE(locked.encryption, SSHKey::Encryption::passphrase);

    w.model->performKeyAction(openSSH, u"addToAgent"_s);
    QVERIFY(w.settle());
    QVERIFY(w.model->unlockRequest());
    QCOMPARE(w.model->unlockRequest()->action, UnlockRequest::Action::addToAgent);
    w.model->setUnlockRequest(std::nullopt);

    bool thrown = false;
    try {
        run(w.model->addToAgentAsync(locked, u"wrong"_s));
    } catch (const KeyOperationError &error) {
        thrown = true;
        QCOMPARE(error.message(), u"Incorrect passphrase."_s);
    }
    QVERIFY(thrown);
    run(w.model->addToAgentAsync(locked, u"secret"_s));
    QCOMPARE(w.bannerText(), u"id_locked is in the agent."_s);
    QVERIFY(w.model->agentFingerprints().contains(fingerprintOf(w.home, openSSH)));

    // The comment of a protected key, OpenSSH or PEM, takes its passphrase: the written line
    // is the one ssh-keygen -y prints.
    const QByteArray printed =
        runTool(w.home, u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, u"secret"_s, u"-f"_s, openSSH}).stdoutData;
    QVERIFY(printed.trimmed().endsWith(" test@keyloft"));
    QFile::remove(openSSH + u".pub"_s);
    for (const QString &key : {openSSH, pemKey.identityPath}) {
        w.model->performKeyAction(key, u"regeneratePublicKey"_s);
        QVERIFY(w.settle());
        QVERIFY(w.model->unlockRequest());
        QCOMPARE(w.model->unlockRequest()->action, UnlockRequest::Action::regeneratePublicKey);
        w.model->setUnlockRequest(std::nullopt);
    }
    QVERIFY(!QFileInfo::exists(openSSH + u".pub"_s));
    run(w.model->regeneratePublicKeyAsync(locked, u"secret"_s));
    QCOMPARE(w.bannerText(), u"Wrote id_locked.pub"_s);
    QCOMPARE(TestHome::read(openSSH + u".pub"_s), printed);
    QCOMPARE(modeOf(openSSH + u".pub"_s), 0644);

    // Removing the passphrase names the key in the banner.
    run(w.model->changePassphraseAsync(locked, u"secret"_s, QString(), true));
    QCOMPARE(w.bannerText(), u"Passphrase removed from id_locked."_s);
    QVERIFY(opensWith(w.home, openSSH, QString()));
}

void TestAppModelActionsKeys::renameMovesAddressesAndUndoRenamesBack() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    w.model->setSelectedKeyID(key);
    const SSHKey work = *w.model->findKeyWithID(key);
    w.model->setRenamingKey(work);

    const QString renamed = w.home.sshPath(u"id_git"_s);
    const int token = w.model->renameKey(key, u"id_git"_s);
    QVERIFY(token != 0);
    QCOMPARE(w.model->renameKey(key, u"id_git"_s), 0); // a second click while the first runs
    QVERIFY(w.settle());
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(renamed));
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(renamed));
    QCOMPARE(w.model->selectedKeyID(), std::optional(renamed));
    QCOMPARE(w.undo.undoText(), u"Rename Key"_s);

    // Undo renames the files back, then points the address at them again.
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY(QFileInfo::exists(key) && QFileInfo::exists(key + u".pub"_s));
    QVERIFY(!QFileInfo::exists(renamed));
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(key));
    QCOMPARE(w.offered(u"git.lan"_s).constFirst(), w.identity(key));

    // A file in the way: the redo fails with the engine's message and changes nothing.
    w.home.write(renamed, "someone else's file");
    w.undo.redo();
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY(w.bannerText().contains(u"id_git"_s));
    QVERIFY(QFileInfo::exists(key));
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(key));
    QVERIFY(w.undo.canRedo());
}

namespace {

// id_work, which git.lan uses, renamed to id_git with the rules on: its step is on the stack.
void renameWorkToGit(Window &w) {
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    w.model->setRenamingKey(*w.model->findKeyWithID(key));
    QVERIFY(w.model->renameKey(key, u"id_git"_s) != 0);
    QVERIFY(w.settle());
    QCOMPARE(w.undo.undoText(), u"Rename Key"_s);
}

} // namespace

void TestAppModelActionsKeys::undoOfARenameWhoseKeyIsGoneStaysOnTheStack() {
    Window w;
    renameWorkToGit(w);
    if (QTest::currentTestFailed())
        return;

    // The renamed key is moved away by hand: undo fails at once, before the stack has moved
    // its index, and must still leave the step where it was.
    const QString renamed = w.home.sshPath(u"id_git"_s);
    QVERIFY(QFile::rename(renamed, w.home.sshPath(u"elsewhere"_s)));
    QVERIFY(QFile::remove(renamed + u".pub"_s));
    w.model->scheduleRefresh(true);
    QVERIFY(w.settle());
    QVERIFY(!w.model->findKeyWithID(renamed));
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY(w.undo.canUndo());
    QCOMPARE(w.undo.undoText(), u"Rename Key"_s);
    QVERIFY(!w.undo.canRedo());
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(renamed));
}

void TestAppModelActionsKeys::renameUndoWaitsForTheRules() {
    Window w;
    renameWorkToGit(w);
    if (QTest::currentTestFailed())
        return;
    const QString key = w.home.sshPath(u"id_work"_s);
    const QString renamed = w.home.sshPath(u"id_git"_s);

    // With the rules off the files stay where they are and the step stays for later.
    QVERIFY(w.model->disableRules() != 0);
    QVERIFY(w.settle());
    QCOMPARE(w.model->engineState().kind(), EngineState::Kind::readOnly);
    w.undo.undo();
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY(w.bannerText().startsWith(u"Turn the address rules on first"_s));
    QVERIFY(QFileInfo::exists(renamed) && !QFileInfo::exists(key));
    QVERIFY(!w.model->pendingEnable());
    QCOMPARE(w.undo.undoText(), u"Rename Key"_s);
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::optional(renamed));
}

void TestAppModelActionsKeys::oneFileChangePerKey() {
    Window w;
    const QString key = w.key(u"id_work"_s, u"old secret"_s);
    QVERIFY(w.start());
    const SSHKey work = *w.model->findKeyWithID(key);

    auto change = w.model->changePassphraseAsync(work, u"old secret"_s, u"new secret"_s, false);
    bool refused = false;
    try {
        run(w.model->renameKeyAsync(work, u"id_other"_s));
    } catch (const KeyOperationError &error) {
        refused = true;
        QCOMPARE(error.message(), u"“id_work” is still being changed. Try again when that has finished."_s);
    }
    QVERIFY(refused);
    run(std::move(change));
    QVERIFY(w.settle());
    QVERIFY(opensWith(w.home, key, u"new secret"_s));
    QCOMPARE(w.bannerText(), u"Passphrase changed for id_work."_s);
}

void TestAppModelActionsKeys::trashUnassignsAndMovesFiles() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.enableRules({makeAddress(u"git.lan"_s, key)});
    QVERIFY(w.start());
    w.model->setTrashCandidate(*w.model->findKeyWithID(key));
    w.model->trashKey(key);
    QVERIFY(!w.model->trashCandidate());
    QVERIFY(w.settle());
    QCOMPARE(w.bannerText(), u"Moved id_work to the Trash."_s);
    QVERIFY(!QFileInfo::exists(key));
    QVERIFY(QFileInfo::exists(w.home.homeDir() + u"/.local/share/Trash/files/id_work"_s));
    QCOMPARE(w.addressFor(u"git.lan"_s).keyID, std::nullopt);
    QCOMPARE(w.undo.undoText(), u"Unassign Address"_s);
}

void TestAppModelActionsKeys::copyAndUploadPublicKey() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    QVERIFY(w.start());
    const QString line = QString::fromUtf8(TestHome::read(key + u".pub"_s)).trimmed();

    struct Recorder : Opener {
        QList<QUrl> opened;
        void open(const QUrl &url) override { opened.append(url); }
    };
    Recorder recorder;
    recorder.openWebPage(u"not a url"_s);
    recorder.openWebPage(u"file:///etc/passwd"_s);
    recorder.openWebPage(u"https://git.example.org/settings/keys"_s);
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(u"https://git.example.org/settings/keys"_s)});

    w.model->uploadPublicKey(key);
    QCOMPARE(w.bannerText(), u"Public key copied. Paste it into the page that just opened."_s);
    QCOMPARE(QGuiApplication::clipboard()->text(), line);
    QCOMPARE(w.model->copiedKeyID(), std::optional(key));
    QTRY_COMPARE(w.model->copiedKeyID(), std::nullopt);
}

void TestAppModelActionsKeys::importsAndFixesPermissions() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    const QString outside = w.home.root() + u"/elsewhere/deploy_key"_s;
    QDir().mkpath(w.home.root() + u"/elsewhere"_s);
    QVERIFY(!makeKey(w.home, outside, u"ed25519"_s, QString()).isEmpty());
    QVERIFY(QFile::setPermissions(key,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QVERIFY(w.start());

    w.model->fixPermissions(key);
    QVERIFY(w.settle());
    QCOMPARE(modeOf(key), 0600);

    w.model->importKeyFrom(outside);
    QVERIFY(w.settle());
    QCOMPARE(w.bannerText(), u"Imported deploy_key."_s);
    const QString imported = w.home.sshPath(u"deploy_key"_s);
    QCOMPARE(w.model->selectedKeyID(), std::optional(imported));
    QCOMPARE(w.model->highlightedKeyID(), std::optional(imported));
    QVERIFY(w.model->findKeyWithID(imported));

    // The same file again: the engine refuses to overwrite, the banner says so.
    w.model->importKeyFrom(outside);
    QVERIFY(w.settle());
    QVERIFY(w.bannerIsError());
    QVERIFY(w.bannerText().contains(u"deploy_key"_s));
}

void TestAppModelActionsKeys::detachedFailureBecomesBanner() {
    Window w;
    const QString key = w.key(u"id_work"_s);
    w.key(u"taken"_s);
    QVERIFY(w.start());
    w.model->setRenamingKey(*w.model->findKeyWithID(key));

    // The sheet closed (Cancel) while the rename ran: its failure still reaches the user.
    QSignalSpy finished(w.model, &AppModel::operationFinished);
    const int token = w.model->renameKey(key, u"taken"_s);
    QVERIFY(token != 0);
    w.model->clearRenamingKey(key);
    if (finished.isEmpty()) {
        w.model->detachOperation(token);
        QVERIFY(w.settle());
        QVERIFY(w.bannerIsError());
        QVERIFY2(w.bannerText().contains(u"taken"_s), qPrintable(w.bannerText()));
    } else {
        // The refusal came before renameKey returned (its check ran at once on the pool): the
        // sheet, still open then, was told.
        QVERIFY(!finished.constFirst().at(1).toBool());
        QVERIFY(finished.constFirst().at(2).toString().contains(u"taken"_s));
    }
    QVERIFY(QFileInfo::exists(key));
}

QTEST_MAIN(TestAppModelActionsKeys)
#include "TestAppModelActionsKeys.moc"
