// The model's operations: address edits with undo, drops and aliases, the rules as a whole, the
// host test and the key actions. State, start-up and reload are in AppModel.cpp.
#include "AppModel.h"

#include <memory>

#include <QClipboard>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>

#include <qcoro/qcorotimer.h>

#include "ActionRecords.h"
#include "AddressEdits.h"
#include "AddressNormalizer.h"
#include "ConfigFile.h"
#include "DragPayloads.h"
#include "KeyParsing.h"
#include "ManagedFileCodec.h"
#include "OpenSSHTools.h"
#include "PosixIO.h"
#include "Text.h"

using namespace Qt::StringLiterals;

namespace {

// Shared by commitEdit, commitStep and the run of a rename step, which refuse a change of the list
// while the engine state is blocked.
const QString blockedMessage = u"Address rules can't be changed until the problem above is fixed."_s;
// commitStep fills %1 with the step's action name when the step can't be made on the present list.
// The banner is then the sole effect: neither list nor file is touched.
const QString undoRefusedMessage =
    u"“%1” can't be undone: an address it changed was changed or removed since, by another "
    u"program or a hand edit. Nothing was changed."_s;
const QString redoRefusedMessage =
    u"“%1” can't be redone: an address it changed was changed or removed since, by another "
    u"program or a hand edit. Nothing was changed."_s;
// Used by the undo and redo of a key rename, which check for it before the files move.
const QString rulesOffRenameMessage =
    u"Turn the address rules on first: the addresses that use this key would be left behind."_s;

// The app's own errors carry a QString message. Other exceptions have just what(), whose bytes are
// read as UTF-8.
QString messageOf(const std::exception &error) {
    if (const auto *ours = dynamic_cast<const KeyloftError *>(&error))
        return ours->message();
    return QString::fromUtf8(error.what());
}

// The store refused a write because another window or a hand edit changed the rules file
// since it was read.
bool isRulesChangedOnDisk(const ConfigStoreError &error) {
    return error.kind() == ConfigStoreError::Kind::rulesChangedOnDisk;
}

// Turning the rules on or off never replaces an existing rules file, so another writer's
// change of it is no reason to refuse: it is read (and taken on), and the step made again.
template<typename Step> void ontoCurrentRules(ConfigStore &store, Step step) {
    try {
        step();
    } catch (const ConfigStoreError &error) {
        if (!isRulesChangedOnDisk(error))
            throw;
        store.load();
        // One retry and no more: this call stands inside the handler, outside the try block, so
        // whatever it throws, the same error kind included, reaches the caller.
        step();
    }
}

// Wipes a passphrase when the operation that holds it ends, however it ends.
struct WipeOnExit {
    // A reference, so it is the holder's own string that gets wiped. In a coroutine the guard is a
    // local and the passphrase a parameter; locals are destroyed before parameters, so the string
    // still exists when the destructor runs.
    QString &secret;
    ~WipeOnExit() { PosixIO::wipe(secret); }
};
struct WipeOptionalOnExit {
    // Looked at when the scope ends, not when the guard is made: an optional that is empty by then
    // is skipped.
    std::optional<QString> &secret;
    ~WipeOptionalOnExit() {
        if (secret)
            PosixIO::wipe(*secret);
    }
};

// Texts that aren't UUIDs are dropped without a word and duplicates fall together. Two equal ids
// and one unreadable text give a set of one, and deleteAddresses then picks the singular action
// name from that size.
QSet<QUuid> uuidSet(const QStringList &texts) {
    QSet<QUuid> ids;
    for (const QString &text : texts) {
        if (const auto id = Text::parseUuid(text))
            ids.insert(*id);
    }
    return ids;
}

// No value, a null value and a value that can't be read as a number all come out as "not set":
// "2222" gives 2222, "abc" gives nullopt.
std::optional<int> optionalInt(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Compares what a rule says, not where it stands: the line texts count and their indexes don't,
// because lines added above a rule shift it without changing it. The sizes are compared before the
// loop, so one index serves both lists.
bool sameRule(const ExternalRule &a, const ExternalRule &b) {
    if (a.fileURL != b.fileURL || !(a.kind == b.kind) || a.identityFiles != b.identityFiles ||
        a.positivePatterns() != b.positivePatterns() || a.removableLines.size() != b.removableLines.size())
        return false;
    for (qsizetype i = 0; i < a.removableLines.size(); ++i) {
        if (a.removableLines[i].text != b.removableLines[i].text)
            return false;
    }
    return true;
}

} // namespace

// Holds the model's quit while an operation's files have changed and its rules are not yet
// handed to a write; done() (or the end of the operation) lets it go.
class AppModel::FileChange {
public:
    // The model must exist here; later it may not. The count, not a flag, lets several operations
    // overlap: the hold lasts until the last of them has counted itself out.
    explicit FileChange(AppModel *model) : m_model(model) {
        ++model->m_fileChanges;
        model->updateChangingFiles();
    }
    ~FileChange() { done(); }
    FileChange(const FileChange &) = delete;
    FileChange &operator=(const FileChange &) = delete;
    void done() {
        // The exchange makes a second call harmless to the count. renameKeyAsync calls done()
        // itself and the destructor calls it again, yet m_fileChanges goes down once. A model
        // destroyed while the operation was suspended has no count left to correct.
        if (!std::exchange(m_open, false) || !m_model)
            return;
        --m_model->m_fileChanges;
        m_model->updateChangingFiles();
    }

private:
    QPointer<AppModel> m_model;
    bool m_open = true;
};

// One "Rename Key" step: undo renames the files back (never over an existing file) and then
// points the addresses at the old path; redo renames again. Re-pointing alone would aim the
// rules at files that no longer exist. A rename that fails leaves the step where it was.
class RenameKeyCommand : public QUndoCommand {
public:
    // Made after the files were renamed for the first time, so a new command describes a step
    // already done. Both paths are full identity paths, which is also how addresses name their
    // key.
    RenameKeyCommand(AppModel *model, QString oldPath, QString newPath)
        : QUndoCommand(AddressEdits::renameKey), m_model(model), m_oldPath(std::move(oldPath)),
          m_newPath(std::move(newPath)) {}
    // The stack may delete the command while its queued call waits or its rename runs. Those hold
    // copies of the shared flag and learn from it that `this` is gone.
    ~RenameKeyCommand() override { *m_alive = false; }

    void undo() override {
        // Set by run() just before it moves the stack's index back after a failed redo. That call
        // must change the index and leave the files alone; the exchange uses the mark up, so the
        // next undo is a real one.
        if (std::exchange(m_skipNext, false))
            return;
        start(m_newPath, m_oldPath, false);
    }
    void redo() override {
        // QUndoStack::push() calls redo() at once, when the files already have their new name, so
        // the first call just notes that it came. The short circuit leaves m_skipNext alone in
        // that call; later calls test and clear it.
        if (!std::exchange(m_pushed, true) || std::exchange(m_skipNext, false))
            return;
        start(m_oldPath, m_newPath, true);
    }

private:
    // QUndoStack moves its index only after undo() or redo() returns, and a rename can fail
    // before that: the run starts on the next turn of the event loop, so its failure always
    // finds the index moved and can put the step back.
    void start(const QString &from, const QString &to, bool redoing) {
        if (!m_model)
            return;
        QPointer<AppModel> model = m_model;
        QMetaObject::invokeMethod(
            model,
            [this, model, alive = m_alive, from, to, redoing] {
                // Two lifetimes are checked because the call is queued: the model's, which
                // launch() needs, and the command's, since run() is a member reached through a raw
                // `this`.
                if (model && *alive)
                    model->launch(run(from, to, redoing));
            },
            Qt::QueuedConnection);
    }

    // The addresses follow the files on the list as it stands: also those another writer
    // pointed at the key since the step was made.
    QCoro::Task<> run(QString from, QString to, bool redoing) {
        // Model and flag are copied to locals because the command may be deleted at the first
        // co_await. After that, members are touched only behind a check of *alive, and the paths
        // come from the by-value parameters. The order is: checks, claim, rename, release,
        // re-point, reload, signal.
        QPointer<AppModel> model = m_model;
        const std::shared_ptr<bool> alive = m_alive;
        std::optional<AppModel::FileChange> change;
        const auto key = model->findKeyWithID(from);
        try {
            // Files renamed back while the addresses can't follow would leave ssh without the key.
            if (model->engineState().isBlocked())
                throw KeyOperationError::toolFailed(blockedMessage);
            // With the rules off the addresses would wait for the enable sheet while the files
            // had moved already, and undo would lose track of the files.
            if (model->engineState().kind() == EngineState::Kind::readOnly && model->anyAddressUses(from))
                throw KeyOperationError::toolFailed(rulesOffRenameMessage);
            if (!key)
                throw KeyOperationError::notFound(u"The key “%1”"_s.arg(QFileInfo(from).fileName()));
            // Throws when another operation holds the key. The outer handler then puts the step
            // back, and releaseKey isn't reached, so the other operation's claim stays in place.
            model->claimKey(*key);
            // From here a quit waits. On an error the optional is destroyed with the coroutine and
            // lets it go; on success it is reset by hand once the addresses are committed.
            change.emplace(model.data());
            const KeyOperations ops = model->keyOps();
            const QString newName = QFileInfo(to).fileName();
            std::exception_ptr failure;
            try {
                auto job1 = [ops, key = *key, newName] { return ops.rename(key, newName); };
                co_await model->runJob(std::move(job1));
            } catch (...) {
                // Kept rather than handled here, so that the key is released on success and
                // failure alike before the error goes to the outer handler.
                failure = std::current_exception();
            }
            if (model)
                model->releaseKey(*key);
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            if (!model)
                co_return;
            model->showErrorBanner(messageOf(error));
            // The stack moved past this step although nothing changed: move it back.
            if (*alive && model->undoStack()) {
                QUndoStack *stack = model->undoStack();
                // The position is searched for anew because commands may have been pushed or
                // dropped while the rename ran. -1 means this command is no longer on the stack.
                const int here = [&] {
                    for (int i = 0; i < stack->count(); ++i) {
                        if (stack->command(i) == this)
                            return i;
                    }
                    return -1;
                }();
                // The index is put back only if it is still where this step left it. For a command
                // at position 2, a redo leaves the index at 3 (here + 1) and an undo leaves it at
                // 2 (here). Other values mean the stack has moved on since.
                if (here >= 0 && stack->index() == (redoing ? here + 1 : here)) {
                    // Must be set before the stack is called: undo() or redo() below comes
                    // straight back into this command, and without the mark it would start another
                    // rename.
                    m_skipNext = true;
                    redoing ? stack->undo() : stack->redo();
                }
            }
            co_return;
        }
        if (!model)
            co_return;
        // Silent, because the step is already on the stack; registering it again would push a
        // second command and cut off the redo branch.
        model->commitEdit(AddressEdits::repointing(model->addresses(), from, to), AddressEdits::renameKey,
                          AppModel::CommitMode::silent);
        // Let go after commitEdit, not before: between the rename and the start of the write a
        // quit would leave the rules pointing at the old path.
        change.reset();
        // A key's id is its path, so the selection has to be carried over to the new one. If the
        // user selected another key meanwhile, that choice stays.
        if (model->selectedKeyID() == from)
            model->setSelectedKeyID(to);
        co_await model->reload();
        if (model)
            Q_EMIT model->keyRenamed(from, to);
    }

    QPointer<AppModel> m_model;
    QString m_oldPath;
    QString m_newPath;
    // Tells the redo() that push() makes apart from the ones the user asks for.
    bool m_pushed = false;
    // One-shot mark for the stack call that run() makes to correct the index after a failed
    // rename.
    bool m_skipNext = false;
    // Shared with the queued call and the running coroutine, both of which may outlive the
    // command. The destructor sets the value to false and they go on holding the allocation.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---------------------------------------------------------------------------------------------
// Tasks and tokens

void AppModel::launch(QCoro::Task<> task) {
    // The returned task is dropped on purpose. A QCoro task starts running when it is called and
    // goes on without its handle, so the work up to its first suspension is done before launch()
    // returns.
    runTracked(std::move(task));
}

QCoro::Task<> AppModel::runTracked(QCoro::Task<> task) {
    QPointer<AppModel> self(this);
    // Paired with the trackTask(-1) below, which runs after success and failure alike. The
    // QPointer is checked first because the model can be destroyed while the task is suspended.
    trackTask(1);
    try {
        co_await std::move(task);
    } catch (...) {
        // Each operation reports its own failures; nothing may escape a task nobody awaits.
    }
    if (self)
        trackTask(-1);
}

// The counterpart of runTracked for operations with a token: an exception isn't swallowed but
// becomes the message handed to finishOperation. The async methods run through it can therefore
// simply throw.
QCoro::Task<> AppModel::runOperation(int token, QCoro::Task<> task, QString requestKey) {
    QPointer<AppModel> self(this);
    trackTask(1);
    bool ok = true;
    QString message;
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        ok = false;
        message = messageOf(error);
    } catch (...) {
        ok = false;
        message = u"The operation failed."_s;
    }
    if (!self)
        co_return;
    // Removed before the operation is reported finished, so that whoever reacts to the end can
    // start the same request again at once. An empty key means the operation has no guard against
    // doubles.
    if (!requestKey.isEmpty())
        m_runningRequests.remove(requestKey);
    finishOperation(token, ok, message);
    trackTask(-1);
}

void AppModel::claimKey(const SSHKey &key) {
    // Refuses instead of waiting. A caller that gets past this must call releaseKey once its job
    // has ended, also when the job failed; otherwise the key counts as busy from then on. The
    // identity path is the mark, so two SSHKey copies of one key exclude each other.
    if (m_busyKeys.contains(key.identityPath))
        throw KeyOperationError::toolFailed(
            u"“%1” is still being changed. Try again when that has finished."_s.arg(key.name));
    m_busyKeys.insert(key.identityPath);
}

// ---------------------------------------------------------------------------------------------
// Address edits

bool AppModel::commitAddresses(const QList<Address> &list, const QString &actionName) {
    // Refused before anything changes: the next reload could not read such a file back.
    if (const qsizetype fitting = ManagedFileCodec::fittingAddresses(ManagedConfig{list, m_keychainDefaults},
                                                                     m_env, ConfigFile::maxFileSize);
        fitting < list.size()) {
        // The banner gets both numbers. With 5000 addresses of which 4200 fit, it is told 4200 and
        // 5000, and the list stays whole as it was: nothing is cut to size.
        showErrorBanner(ConfigStoreError::rulesTooLarge(fitting, list.size()).message());
        return false;
    }
    // The size test stands here and not in commitEdit, so callers that go to commitEdit directly,
    // such as undo steps and renames, don't pass through it.
    return commitEdit(list, actionName, CommitMode::registerUndo);
}

// The one gate for changes of the list. A blocked state refuses, an equal list does nothing, a
// read-only state parks the edit for confirmation, a running import or rebuild queues it, and
// otherwise it is applied, recorded for undo and written. True means applied or queued; false
// covers refused, unchanged and parked.
bool AppModel::commitEdit(const QList<Address> &list, const QString &actionName, CommitMode mode,
                          const MakeUndoCommand &makeCommand) {
    const EngineState state = engineState();
    if (state.isBlocked()) {
        showErrorBanner(blockedMessage);
        return false;
    }
    // Without this an edit that changes nothing would still cost a write and leave an undo step
    // with no visible effect.
    if (list == m_addresses)
        return false;
    if (state.kind() == EngineState::Kind::readOnly) {
        const PendingChange change{QUuid::createUuid(), list, actionName};
        // The list the edit was made on is kept under the edit's id, so that
        // confirmPendingEnableAsync can rebase it on what the file holds by then. A later parked
        // edit overwrites the pair, and the id tells whether it still belongs.
        m_pendingBase = std::pair(change.id, m_addresses);
        setPendingEnable(change);
        return false;
    }
    // An import or rebuild is writing a list this edit doesn't know yet.
    if (m_structuralChanges > 0) {
        // Both sides are stored, not just the result: endStructuralChange works out the difference
        // and makes it again on the list that the import or rebuild leaves behind.
        m_waitingCommits.append({m_addresses, list, actionName});
        return true;
    }

    // Taken before the list is replaced. It serves twice: as the undo side of the step and as the
    // list runPersist goes back to when the write fails.
    const QList<Address> previous = m_addresses;
    replaceAddresses(list);
    if (mode == CommitMode::registerUndo && m_undoStack) {
        if (makeCommand) {
            // The caller supplies its own command where undo must do more than swap addresses; a
            // key rename uses this to move the files too. The stack owns what is pushed.
            m_undoStack->push(makeCommand(previous, list));
        } else {
            // The command calls back through a QPointer rather than `this`; if the model is gone
            // the step reports false.
            QPointer<AppModel> self(this);
            m_undoStack->push(
                new AddressEditCommand(previous, list, actionName,
                                       [self](const QList<Address> &from, const QList<Address> &to,
                                              const QString &name, AddressEditCommand::Direction direction) {
                                           return self && self->commitStep(from, to, name, direction);
                                       }));
        }
    }
    // The window shows the new list already; the write runs behind it. The arguments come in the
    // order new list, old list, the reverse of the undo command's.
    persistAddresses(list, previous);
    return true;
}

// Called by an AddressEditCommand for both undo and redo, with `from` and `to` given in the
// direction of travel. False tells the command that the step wasn't made.
bool AppModel::commitStep(const QList<Address> &from, const QList<Address> &to, const QString &actionName,
                          AddressEditCommand::Direction direction) {
    if (engineState().isBlocked()) {
        showErrorBanner(blockedMessage);
        return false;
    }
    // Made on the list as it stands, as a save is on the file: what other writers changed
    // since the step was made stays.
    const std::optional<QList<Address>> list = AddressEdits::rebasedIfApplies(m_addresses, from, to);
    if (!list) {
        showErrorBanner(
            (direction == AddressEditCommand::Direction::undo ? undoRefusedMessage : redoRefusedMessage)
                .arg(actionName));
        return false;
    }
    // The step being run is on the stack already, so the commit must not push another while the
    // stack is in the middle of undo() or redo().
    return commitEdit(*list, actionName, CommitMode::silent);
}

void AppModel::dropRefusedStep(const QList<Address> &before, const QList<Address> &after) {
    // The refused edit's own step, while it is the last one: undoing it would change nothing.
    if (!m_undoStack || m_undoStack->index() == 0 || m_undoStack->index() != m_undoStack->count())
        return;
    const auto *step =
        dynamic_cast<const AddressEditCommand *>(m_undoStack->command(m_undoStack->index() - 1));
    // Compared by content, since newer steps may have been pushed while the write ran. A rename
    // command fails the cast above and stays, as its files did move.
    if (!step || !step->isEdit(before, after))
        return;
    // An obsolete step is taken off by undo() without being run.
    const_cast<AddressEditCommand *>(step)->setObsolete(true);
    m_undoStack->undo();
}

void AppModel::persistAddresses(const QList<Address> &list, const QList<Address> &previous) {
    // Counted before the coroutine starts, because launch() runs it at once up to its first
    // suspension. The matching endWrite() stands at the end of runPersist.
    beginWrite();
    launch(runPersist(list, previous));
}

QCoro::Task<> AppModel::runPersist(QList<Address> list, QList<Address> previous) {
    QPointer<AppModel> self(this);
    // A shared copy of the store goes into the job, so a write already on the pool can finish even
    // if the model is destroyed meanwhile.
    const std::shared_ptr<ConfigStore> store = m_store;
    const ManagedConfig config{list, m_keychainDefaults};
    // Another writer's rules (another window, a hand edit, an editor's save landing during this
    // very write) are taken under the store's lock: the edit is made again on the file's list,
    // and refused only when it no longer applies to it.
    const ConfigStore::Rebase rebase = [previous, list](const ManagedConfig &onDisk) -> std::optional<ManagedConfig> {
        // The edit is the difference between previous and list, applied to whatever the file
        // holds. Having no result tells the store that the edit can't be made there.
        std::optional<QList<Address>> rebased = AddressEdits::rebasedIfApplies(onDisk.addresses, previous, list);
        if (!rebased)
            return std::nullopt;
        // The keychain flag comes from the file and not from this model: an address edit has no
        // say in it, and another writer's setting must survive.
        return ManagedConfig{*rebased, onDisk.keychainDefaults};
    };
    std::optional<QString> failure;
    bool otherRules = false;
    ManagedConfig written;
    try {
        auto job2 = [store, config, rebase] { return store->save(config, rebase); };
        // What really went to the file. After a rebase it differs from the list asked for, which
        // is why it is compared below.
        written = co_await runWriteJob(std::move(job2));
    } catch (const ConfigStoreError &error) {
        failure = error.message();
        // These two kinds mean that someone else's rules stood in the way, so the edit's own undo
        // step has lost its ground. A failure of another kind, such as one from the file system,
        // puts the list back but leaves the step on the stack.
        otherRules = error.kind() == ConfigStoreError::Kind::editNotRebased ||
                     error.kind() == ConfigStoreError::Kind::rulesChangedOnDisk;
    } catch (const std::exception &error) {
        failure = messageOf(error);
    }
    if (!self)
        co_return;
    if (failure) {
        // Back to the list from before the edit, so the window doesn't show addresses that were
        // not written.
        replaceAddresses(previous);
        showErrorBanner(*failure);
        // The older steps stay: each is made on the file as it stands when undone.
        if (otherRules)
            dropRefusedStep(previous, list);
    } else {
        forgetConfigHash();
        // Made on another writer's rules: the window shows them at once unless a newer edit of
        // its own is on its way (its write and refresh bring them).
        if (!AddressEdits::sameAddresses(written.addresses, list) &&
            AddressEdits::sameAddresses(m_addresses, list))
            replaceAddresses(written.addresses);
    }
    // Reached after success and failure alike while the model exists, which keeps it paired with
    // the beginWrite() in persistAddresses.
    endWrite();
}

void AppModel::deleteAddresses(const QSet<QUuid> &ids) {
    // The action name follows the number of ids asked for, not the number found in the list. If
    // none is found the list stays equal and commitEdit drops the edit.
    commitAddresses(AddressEdits::deleting(m_addresses, ids),
                    ids.size() == 1 ? AddressEdits::deleteAddress : AddressEdits::deleteAddresses);
}

// No key means unassign: the same edit with an empty target, under its own action name.
void AppModel::assignAddresses(const QSet<QUuid> &ids, const std::optional<QString> &keyID) {
    commitAddresses(AddressEdits::assigning(m_addresses, ids, keyID),
                    keyID ? AddressEdits::assignAddress : AddressEdits::unassignAddress);
}

// Reads the text on the pool, then asks, refuses or commits on the model's thread. Without
// `confirmed` a question may stop it: the outcome is then marked held and the text waits in the
// prompt. With `confirmed` the text is taken whole and nothing is asked, which is how
// confirmAddPrompt comes back in.
QCoro::Task<AppModel::AddOutcome> AppModel::addAddressesAsync(QString text, std::optional<QString> keyID,
                                                              bool confirmed) {
    QPointer<AppModel> self(this);
    // Counted while the text is read, so the field shows it and waitUntilIdle waits for it.
    struct Adding {
        QPointer<AppModel> model;
        explicit Adding(AppModel *m) : model(m) {
            model->trackTask(1);
            // The signal marks the edge between idle and busy, not every paste. Two overlapping
            // adds count 1, 2, 1, 0 and emit at the first 1 and at the final 0.
            if (++model->m_addingAddresses == 1)
                Q_EMIT model->addingAddressesChanged();
        }
        ~Adding() {
            // The destructor runs on each way out, including the early returns after a co_await,
            // where the model may no longer exist.
            if (!model)
                return;
            if (--model->m_addingAddresses == 0)
                Q_EMIT model->addingAddressesChanged();
            model->trackTask(-1);
        }
    } adding(this);
    // The text is an edit of the rules file until it is written or refused: a quit waits for it.
    FileChange change(this);

    // Everything the pool job works out, returned as one value so that the job needs no access to
    // the model.
    struct Prepared {
        AddressEdits::PastePlan plan;
        AddressEdits::AddResult result;
        qsizetype fitting = 0;
    };
    const SSHEnvironment env = m_env;
    const bool keychainDefaults = m_keychainDefaults;
    std::optional<Prepared> prepared;
    QList<Address> base;
    // A long paste is read and checked on the pool against the list of its start; an edit that
    // lands meanwhile has it read again on the new list (then rebased, past a few tries).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A QList copy shares its buffer until one side changes. Holding this copy keeps that
        // buffer alive, so an equal constData() pointer later proves the list is untouched,
        // without comparing a single address.
        base = m_addresses;
        const auto job = [base, text, keyID, confirmed, env, keychainDefaults] {
            Prepared p;
            // A confirmed text was planned the first time round, so it is used as it stands.
            p.plan = confirmed ? AddressEdits::PastePlan{text, {}} : AddressEdits::planPaste(text);
            p.result = AddressEdits::adding(base, p.plan.text, keyID);
            p.fitting = ManagedFileCodec::fittingAddresses(ManagedConfig{p.result.addresses, keychainDefaults},
                                                           env, ConfigFile::maxFileSize);
            return p;
        };
        // The loop body runs at least once, so `prepared` has a value after it. A list changed
        // three times in a row ends the loop with a result for an older base, and the commit below
        // rebases that one.
        prepared = co_await runJob(job);
        if (!self)
            co_return AddOutcome{};
        if (m_addresses.constData() == base.constData() || AddressEdits::sameAddresses(m_addresses, base))
            break;
    }
    AddOutcome outcome;
    // Copied before the question is asked, so a held outcome carries the failures too; callers
    // check `held` to avoid reporting them twice.
    outcome.failures = prepared->result.failures;
    outcome.refusedInputs = prepared->result.refusedInputs;
    if (!confirmed) {
        const std::optional<SSHKey> key = keyID ? findKeyWithID(keyID) : std::nullopt;
        // A key missing from the list still gets a readable name in the question: the last part of
        // its path, so "/keys/id_work" is shown as "id_work".
        const std::optional<QString> keyName =
            keyID ? std::optional(key ? key->name : QFileInfo(*keyID).fileName()) : std::nullopt;
        if (const auto question = AddressEdits::pasteQuestion(prepared->plan, prepared->result, keyName)) {
            // No label means there is nothing to agree to: the text is turned down with a banner
            // and no prompt is opened.
            if (question->confirmLabel.isEmpty()) {
                showErrorBanner(question->title + u". "_s + question->message);
            } else {
                outcome.held = true;
                outcome.promptID = QUuid::createUuid();
                // The prompt stores the planned text, not the raw paste, because that is what the
                // question was about and what a confirmation will add.
                setAddPrompt(AddPrompt{outcome.promptID, question->title, question->message,
                                       question->confirmLabel, prepared->plan.text, keyID});
            }
            co_return outcome;
        }
    }
    const QList<Address> &list = prepared->result.addresses;
    // The same limit that commitAddresses keeps, worked out on the pool with the rest. It is
    // repeated here because this path calls commitEdit directly.
    if (prepared->fitting < list.size()) {
        showErrorBanner(ConfigStoreError::rulesTooLarge(prepared->fitting, list.size()).message());
        outcome.refused = true;
        co_return outcome;
    }
    // The sizes are compared first, so the full comparison is made only when nothing was added or
    // removed.
    if (list.size() == base.size() && list == base)
        co_return outcome;
    // A blocked state takes nothing of the text (the commit says so in its banner).
    outcome.refused = engineState().isBlocked();
    // Nothing is awaited between this test and the commit, so the answer can't go stale. If the
    // list did change, the difference between base and result is made again on the present one.
    const bool same = m_addresses.constData() == base.constData() || AddressEdits::sameAddresses(m_addresses, base);
    commitEdit(same ? list : AddressEdits::rebased(m_addresses, base, list),
               keyID ? AddressEdits::assignAddress : AddressEdits::addAddress, CommitMode::registerUndo);
    co_return outcome;
}

void AppModel::addAddresses(const QString &text, const std::optional<QString> &keyID) {
    // The lambda captures nothing and takes all it needs as parameters. The lambda object is gone
    // as soon as launch() returns, and captures would go with it, while a coroutine copies its
    // parameters into its own frame. The other launched lambdas here follow the same rule.
    launch([](AppModel *model, QString text, std::optional<QString> keyID) -> QCoro::Task<> {
        co_await model->addAddressesAsync(std::move(text), std::move(keyID));
    }(this, text, keyID));
}

void AppModel::confirmAddPrompt(const QString &id) {
    // An answer to a prompt that was closed or replaced meanwhile carries another id and is
    // ignored.
    if (!m_addPrompt || QUuid::fromString(id) != m_addPrompt->id)
        return;
    // Copied before the prompt is cleared, since the coroutine needs its text, key and id
    // afterwards.
    const AddPrompt prompt = *m_addPrompt;
    setAddPrompt(std::nullopt);
    launch([](AppModel *model, AddPrompt prompt) -> QCoro::Task<> {
        QPointer<AppModel> self(model);
        const AddOutcome outcome = co_await model->addAddressesAsync(prompt.text, prompt.keyID, true);
        if (!self)
            co_return;
        if (!outcome.failures.isEmpty())
            model->showErrorBanner(outcome.failures.join(u'\n'));
        // Sent whether or not there were failures; the id lets the listener match it to the
        // prompt, and the refused inputs come along.
        Q_EMIT model->addPromptFinished(prompt.id, outcome.refused, outcome.refusedInputs);
    }(this, prompt));
}

void AppModel::updateAddress(const Address &address) {
    const auto found = std::find_if(m_addresses.cbegin(), m_addresses.cend(),
                                    [&](const Address &a) { return a.id == address.id; });
    // The address may have been deleted while its editor was open. Nothing is added back in that
    // case.
    if (found == m_addresses.cend())
        return;
    commitAddresses(AddressEdits::updating(m_addresses, address), AddressEdits::editAddress);
}

void AppModel::deleteAddresses(const QStringList &ids) {
    deleteAddresses(uuidSet(ids));
}

// The string and QVariant versions are thin converters: when optionalString yields no key, the
// addresses are unassigned.
void AppModel::assignAddresses(const QStringList &ids, const QVariant &keyID) {
    assignAddresses(uuidSet(ids), optionalString(keyID));
}

void AppModel::addAddresses(const QString &text, const QVariant &keyID) {
    addAddresses(text, optionalString(keyID));
}

// Takes the fields of an editor as a whole: a host name, user or port that isn't set clears the
// old value, and a port that isn't a number counts as not set. The key isn't among the arguments
// and is carried over. An unreadable id or pattern leaves the address as it was.
void AppModel::updateAddress(const QString &id, const QString &pattern, const QVariant &hostName,
                             const QVariant &user, const QVariant &port) {
    const auto uuid = Text::parseUuid(id);
    const auto parsed = HostPattern::create(pattern);
    if (!uuid || !parsed)
        return;
    const auto found = std::find_if(m_addresses.cbegin(), m_addresses.cend(),
                                    [&](const Address &a) { return a.id == *uuid; });
    if (found == m_addresses.cend())
        return;
    updateAddress(Address(*uuid, *parsed, found->keyID, optionalString(hostName), optionalString(user),
                          optionalInt(port)));
}

QCoro::Task<> AppModel::enableRulesAsync() {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    // The lists are copied on the model's thread; the job sees this copy and not the live members.
    const ManagedConfig config{m_addresses, m_keychainDefaults};
    try {
        auto job4 = [store, config] { ontoCurrentRules(*store, [&] { store->enable(config); }); };
        co_await runJob(std::move(job4));
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
        co_return;
    }
    // Reloading is what moves the model to its new state; after a failure the old state still
    // holds and the banner is enough.
    if (self)
        co_await reload();
}

void AppModel::enableRules() {
    launch(enableRulesAsync());
}

// Takes the parked edit, turns the rules on, reloads, and then makes the edit on the list that the
// reload brought. The order matters: before the reload the state would still be read-only and
// commitEdit would park the edit again.
QCoro::Task<> AppModel::confirmPendingEnableAsync() {
    if (!m_pendingEnable)
        co_return;
    QPointer<AppModel> self(this);
    const PendingChange change = *m_pendingEnable;
    // Cleared before the first suspension, so a second confirmation finds nothing to do.
    setPendingEnable(std::nullopt);
    // The list the held edit was made on: the reload below may bring rules written meanwhile.
    std::optional<QList<Address>> base;
    // The base counts only if it belongs to this very edit; without one the parked list is later
    // used as it stands.
    if (m_pendingBase && m_pendingBase->first == change.id)
        base = m_pendingBase->second;
    m_pendingBase.reset();
    std::optional<PendingRename> rename;
    // Present when the parked edit came from a key rename. The files moved back then, so the undo
    // step made below has to know both paths. Entries of other parked edits are dropped with the
    // clear().
    if (m_pendingRenames.contains(change.id))
        rename = m_pendingRenames.take(change.id);
    m_pendingRenames.clear();

    const std::shared_ptr<ConfigStore> store = m_store;
    const ManagedConfig config{m_addresses, m_keychainDefaults};
    try {
        auto job5 = [store, config] { ontoCurrentRules(*store, [&] { store->enable(config); }); };
        co_await runJob(std::move(job5));
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
        co_return;
    }
    if (!self)
        co_return;
    co_await reload();
    if (!self)
        co_return;
    const QList<Address> list =
        base ? AddressEdits::rebased(m_addresses, *base, change.addresses) : change.addresses;
    // Goes through commitEdit like a fresh edit and so gets its undo step now. A rename gets the
    // command that also moves the files back.
    commitEdit(list, change.actionName, CommitMode::registerUndo,
               rename ? renameCommandFor(rename->oldKey, rename->newPath) : MakeUndoCommand());
    showBanner(u"Address rules are on. Your config was backed up first."_s);
}

int AppModel::confirmPendingEnable() {
    if (!m_pendingEnable)
        return 0;
    const int token = beginOperation();
    runOperation(token, confirmPendingEnableAsync());
    return token;
}

void AppModel::clearUndoSteps() {
    if (m_undoStack)
        m_undoStack->clear();
}

void AppModel::beginStructuralChange() {
    // While this count is above zero, commitEdit queues edits and setKeychainDefaults holds its
    // flag. Each call needs its endStructuralChange, on failure too, or the queue is not written.
    ++m_structuralChanges;
    updateChangingFiles();
}

void AppModel::endStructuralChange() {
    // With two overlapping changes the count goes from 2 to 1 and nothing happens; the one that
    // brings it to 0 works off what was held back.
    if (--m_structuralChanges > 0)
        return;
    // The flag first, so that the commits below write it too.
    if (const std::optional<bool> flag = std::exchange(m_waitingKeychain, std::nullopt))
        setKeychainDefaults(*flag);
    // Run with the count already at 0, so commitEdit applies these instead of queueing them again.
    // Each is rebased on m_addresses as the one before it left it, which keeps the order in which
    // the edits were made.
    const QList<WaitingCommit> waiting = std::exchange(m_waitingCommits, {});
    for (const WaitingCommit &commit : waiting)
        commitAddresses(AddressEdits::rebased(m_addresses, commit.before, commit.after), commit.actionName);
    updateChangingFiles();
}

// ---------------------------------------------------------------------------------------------
// Drops and aliases

void AppModel::openAliasPrompt(const Address &address, const QString &keyID) {
    // The fresh id is what an answer is checked against later, so a late answer can't be applied
    // to the next prompt.
    setAliasPrompt(AliasPrompt{QUuid::createUuid(), address, keyID, suggestedAliasName(address, keyID)});
}

void AppModel::handleDrop(const QList<AddressDragItem> &items, const QString &keyID) {
    // True for a plain address that another key holds. An unassigned address is simply taken over,
    // and a wildcard pattern moves without a question.
    const auto belongsElsewhere = [&](const Address &address) {
        return address.keyID && *address.keyID != keyID && !address.pattern.isWildcard();
    };
    for (const AddressDragItem &item : items) {
        // Items with ids come from the app's own list and name addresses that exist; items without
        // them are read as text.
        if (!item.ids.isEmpty()) {
            const QSet<QUuid> ids(item.ids.cbegin(), item.ids.cend());
            // The alias question is for one address dragged as a row. A chip, or several ids at
            // once, is assigned directly.
            if (item.source == DragSource::row && ids.size() == 1) {
                const auto found = std::find_if(m_addresses.cbegin(), m_addresses.cend(),
                                                [&](const Address &a) { return ids.contains(a.id); });
                if (found != m_addresses.cend() && belongsElsewhere(*found)) {
                    openAliasPrompt(*found, keyID);
                    continue;
                }
            }
            assignAddresses(ids, keyID);
            continue;
        }
        if (!item.text)
            continue;
        const QString text = item.text->trimmed();
        // A dropped public key is text as well, but it is no address; without this test it would
        // be sent on to be read as one.
        if (text.isEmpty() || KeyParsing::parsePublicKey(text))
            continue;
        // One address of another key dropped here asks for an alias. A long text is a list,
        // read on the pool below, never here.
        QList<AddressNormalizer::Parsed> parsed;
        for (const AddressNormalizer::Entry &entry :
             text.size() <= 4096 ? AddressNormalizer::parseMany(text) : QList<AddressNormalizer::Entry>()) {
            if (const auto *ok = std::get_if<AddressNormalizer::Parsed>(&entry.result))
                parsed.append(*ok);
        }
        // Counts the entries that could be read. Text over 4096 characters was not parsed here, so
        // the list is empty and it goes on to the pool.
        if (parsed.size() == 1) {
            const auto found = std::find_if(m_addresses.cbegin(), m_addresses.cend(), [&](const Address &a) {
                return a.pattern.text() == parsed.constFirst().pattern.text();
            });
            if (found != m_addresses.cend() && belongsElsewhere(*found)) {
                openAliasPrompt(*found, keyID);
                continue;
            }
        }
        launch([](AppModel *model, QString text, QString keyID) -> QCoro::Task<> {
            QPointer<AppModel> self(model);
            const AddOutcome outcome = co_await model->addAddressesAsync(std::move(text), keyID);
            // A held text reports nothing yet: the confirmation reads it again and shows its
            // failures then.
            if (self && !outcome.held && !outcome.failures.isEmpty())
                model->showErrorBanner(outcome.failures.join(u'\n'));
        }(this, text, keyID));
    }
}

void AppModel::handleDropData(const QVariantMap &formatsToText, const QString &keyID) {
    if (const auto item = AddressDragItem::fromDropData(formatsToText))
        handleDrop({*item}, keyID);
}

QString AppModel::suggestedAliasName(const Address &address, const QString &targetKeyID) const {
    const auto key = findKeyWithID(targetKeyID);
    return AddressEdits::suggestedAliasName(address, key ? std::optional(key->name) : std::nullopt,
                                            m_addresses);
}

void AppModel::resolveAliasPrompt(const AliasPrompt &request, bool createAlias, const QString &name) {
    // The reference may point at the very property that the next line clears.
    const AliasPrompt prompt = request;
    setAliasPrompt(std::nullopt);
    if (!prompt.address)
        return;
    if (!createAlias) {
        // Turning the alias down means moving the address itself to the key it was dropped on.
        assignAddresses(QSet<QUuid>{prompt.address->id}, std::optional(prompt.targetKeyID));
        return;
    }
    // Checked against the list as it is now, which may have changed since the name was suggested.
    // The prompt is closed already, so the problem goes to a banner.
    if (const auto problem = AddressEdits::aliasNameProblem(name, m_addresses)) {
        showErrorBanner(*problem);
        return;
    }
    QList<Address> list = m_addresses;
    // The alias is a further entry for the target key; the original address stays with the key it
    // had.
    list.append(AddressEdits::aliasAddress(*prompt.address, name, prompt.targetKeyID));
    commitAddresses(list, AddressEdits::createAlias);
}

void AppModel::resolveAliasPrompt(const QString &promptID, bool createAlias, const QString &name) {
    if (!m_aliasPrompt || m_aliasPrompt->idText() != promptID)
        return;
    // A copy: resolving clears the property first.
    const AliasPrompt prompt = *m_aliasPrompt;
    resolveAliasPrompt(prompt, createAlias, name);
}

// The ids keep the order given, while the patterns follow the order of the address list, so the
// two must not be matched by index. The caller gets ownership of the mime data.
QMimeData *AppModel::addressDragData(const QList<QUuid> &ids, DragSource source) const {
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    AddressDragItem item{ids, {}, source, std::nullopt};
    for (const Address &address : m_addresses) {
        if (wanted.contains(address.id))
            item.patterns.append(address.pattern.text());
    }
    return item.toMimeData();
}

QMimeData *AppModel::publicKeyDragData(const SSHKey &key) const {
    return PublicKeyDragItem{key.publicKeyLine.value_or(QString()), key.publicKeyURL}.toMimeData();
}

void AppModel::startAddressDrag(QQuickItem *item, const QStringList &ids, const QString &source) {
    QList<QUuid> uuids;
    for (const QString &text : ids) {
        if (const auto id = Text::parseUuid(text))
            uuids.append(*id);
    }
    // Checked before the QDrag is made, so no drag begins with nothing in it.
    if (!item || uuids.isEmpty())
        return;
    // Left without a delete on purpose: Qt disposes of a QDrag after the drag, and setMimeData()
    // hands the data over to it. The copy action means the source list gives nothing up; the drop
    // handler does the assigning.
    auto *drag = new QDrag(item);
    // A source text other than "chip" counts as a row, the kind that can lead to the alias
    // question.
    drag->setMimeData(addressDragData(uuids, source == u"chip" ? DragSource::chip : DragSource::row));
    drag->exec(Qt::CopyAction);
}

void AppModel::startPublicKeyDrag(QQuickItem *item, const QString &keyID) {
    const auto key = findKeyWithID(keyID);
    if (!item || !key || !key->publicKeyLine)
        return;
    auto *drag = new QDrag(item);
    drag->setMimeData(publicKeyDragData(*key));
    drag->exec(Qt::CopyAction);
}

// ---------------------------------------------------------------------------------------------
// Rules as a whole and the host test

void AppModel::setKeychainDefaults(bool on) {
    // An import or rebuild is writing a list this write doesn't know yet: it goes after it, on
    // the list that came out. Not counted as the model's own change meanwhile, so the reload at
    // the import's end still takes that list.
    if (m_structuralChanges > 0 && engineState().kind() == EngineState::Kind::active) {
        setKeychainDefaultsInternal(on);
        // One slot, so the last setting wins: on and then off during one import leads to a single
        // write of "off".
        m_waitingKeychain = on;
        return;
    }
    const bool old = m_keychainDefaults;
    replaceKeychainDefaults(on);
    // With the rules not active the flag lives in the model alone. It reaches the file when the
    // rules are turned on, since the config given to enable() includes it.
    if (engineState().kind() != EngineState::Kind::active)
        return;
    // Counted before the launch, as in persistAddresses; runKeychainWrite ends with the matching
    // endWrite().
    beginWrite();
    launch(runKeychainWrite(old, on));
}

QCoro::Task<> AppModel::runKeychainWrite(bool oldValue, bool newValue) {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    const ManagedConfig config{m_addresses, newValue};
    // Another writer's rules take the flag, under the store's lock; the refresh after this
    // write brings them into the model.
    const ConfigStore::Rebase rebase = [newValue](const ManagedConfig &onDisk) {
        // The mirror image of the address write: here the file's addresses are kept and the flag
        // is replaced. It gives a result for any list on disk, so this write isn't refused for
        // want of a rebase.
        return std::optional(ManagedConfig{onDisk.addresses, newValue});
    };
    std::optional<QString> failure;
    try {
        auto job6 = [store, config, rebase] { store->save(config, rebase); };
        co_await runWriteJob(std::move(job6));
    } catch (const std::exception &error) {
        failure = messageOf(error);
    }
    if (!self)
        co_return;
    if (failure) {
        // The switch goes back to where it was, so it doesn't show a setting the file doesn't
        // have.
        replaceKeychainDefaults(oldValue);
        showErrorBanner(*failure);
    }
    // The last write in flight, whatever its outcome, ends in a refresh that reads the file back.
    endWrite();
}

QCoro::Task<> AppModel::disableRulesAsync() {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    try {
        auto job7 = [store] { ontoCurrentRules(*store, [&] { store->disable(); }); };
        co_await runJob(std::move(job7));
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
        co_return;
    }
    if (!self)
        co_return;
    co_await reload();
    if (self)
        showBanner(u"App-managed rules are off. Your keys and the rules file are untouched."_s);
}

int AppModel::disableRules() {
    const int token = beginOperation();
    runOperation(token, disableRulesAsync());
    return token;
}

QCoro::Task<> AppModel::rebuildRulesFileAsync() {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    // From here on edits wait. It has to come before the first suspension, or an edit could slip
    // in between and be written from the list that the rebuild is about to replace.
    beginStructuralChange();
    std::optional<QString> failure;
    try {
        auto job8 = [store] { return store->rebuild(); };
        co_await runJob(std::move(job8));
    } catch (const std::exception &error) {
        // Stored and passed on instead of returning here, because finishRulesRewrite must also run
        // after a failure to end the structural change.
        failure = messageOf(error);
    }
    QString done = u"Rules file rebuilt. The previous version is in Backups."_s;
    if (self)
        co_await finishRulesRewrite(std::move(failure), std::move(done));
}

// The common end of import and rebuild. The reload comes first so that the model has the new list
// before endStructuralChange rebases the waiting edits on it. The undo steps are cleared before
// that too, so the steps which those edits register afterwards survive.
QCoro::Task<> AppModel::finishRulesRewrite(std::optional<QString> failure, QString doneBanner) {
    QPointer<AppModel> self(this);
    if (failure) {
        showErrorBanner(*failure);
    } else {
        co_await reload();
        if (!self)
            co_return;
        clearUndoSteps();
        showBanner(doneBanner);
    }
    endStructuralChange();
}

void AppModel::rebuildRulesFile() {
    launch(rebuildRulesFileAsync());
}

QCoro::Task<> AppModel::importRuleAsync(ExternalRule rule) {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    // Starts as the rule the user saw and is replaced below if its lines had to be looked up
    // again; the banner still uses the original's title.
    ExternalRule target = rule;
    setImportPreview(std::nullopt);
    beginStructuralChange();
    std::optional<QString> failure;
    try {
        // An imported rule works through the Include line, so the rules are turned on first where
        // it is missing.
        if (m_includeState.kind != IncludeState::Kind::installed) {
            const ManagedConfig config{m_addresses, m_keychainDefaults};
            auto job9 = [store, config] { ontoCurrentRules(*store, [&] { store->enable(config); }); };
            co_await runJob(std::move(job9));
            if (!self)
                co_return;
            co_await reload();
            if (!self)
                co_return;
            // Turning the rules on put lines on top of ~/.ssh/config, so the rule taken before
            // no longer matches its lines by index: take it afresh.
            QList<ExternalRule> matches;
            for (const ExternalRule &candidate : externalRules()) {
                if (sameRule(candidate, rule))
                    matches.append(candidate);
            }
            // None means the rule was changed or removed; two or more with the same content can't
            // be told apart. Either way the import stops rather than take out lines on a guess.
            if (matches.size() != 1)
                throw ConfigStoreError::changedOnDisk();
            target = matches.constFirst();
        }
        // Built after the possible reload, so it holds the addresses as they stand now and not
        // those from before the rules were turned on.
        const ManagedConfig into{m_addresses, m_keychainDefaults};
        auto job10 = [store, target, into] { return store->importRule(target, into); };
        co_await runJob(std::move(job10));
    } catch (const std::exception &error) {
        failure = messageOf(error);
    }
    QString done = u"Imported %1. The original file was backed up."_s.arg(rule.title());
    if (self)
        co_await finishRulesRewrite(std::move(failure), std::move(done));
}

int AppModel::importRule(const QString &ruleID) {
    // Just the rule now shown in the preview can be imported. It is copied below because
    // importRuleAsync clears the preview before its first suspension.
    if (!m_importPreview || m_importPreview->id() != ruleID)
        return 0;
    const ExternalRule rule = *m_importPreview;
    const int token = beginOperation();
    runOperation(token, importRuleAsync(rule));
    return token;
}

// Works out the removal and hands it back to be shown; removeMissingKeyLinesAsync carries it out
// in a second step. Errors go to the caller.
QCoro::Task<LineRemovalPlan> AppModel::planRemovalAsync(QString identityPath, bool deleteEmptyBlocks) {
    const std::shared_ptr<ConfigStore> store = m_store;
    auto job11 = [store, identityPath, deleteEmptyBlocks] {
        return store->planRemoval(identityPath, deleteEmptyBlocks);
    };
    co_return co_await runJob(std::move(job11));
}

int AppModel::planRemoval(const QString &identityPath, bool deleteEmptyBlocks) {
    const int token = beginOperation();
    // Not run through runOperation, since the plan has to be delivered too: the result signal goes
    // out under the token first, and then the operation is finished.
    launch([](AppModel *model, int token, QString path, bool deleteEmpty) -> QCoro::Task<> {
        QPointer<AppModel> self(model);
        try {
            const LineRemovalPlan plan = co_await model->planRemovalAsync(path, deleteEmpty);
            if (!self)
                co_return;
            Q_EMIT model->removalPlanReady(token, QVariant::fromValue(LineRemovalPlanRecord(plan)));
            model->finishOperation(token, true, {});
        } catch (const std::exception &error) {
            if (self)
                model->finishOperation(token, false, messageOf(error));
        }
    }(this, token, identityPath, deleteEmptyBlocks));
    return token;
}

QCoro::Task<> AppModel::removeMissingKeyLinesAsync(LineRemovalPlan plan) {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ConfigStore> store = m_store;
    auto job12 = [store, plan] { store->apply(plan); };
    // Not caught here: an exception ends the method before the reload and the banner, and
    // runOperation turns it into the operation's message.
    co_await runJob(std::move(job12));
    if (!self)
        co_return;
    forgetConfigHash();
    co_await reload();
    if (self)
        showBanner(u"Removed %1 from your SSH config. A backup was saved first."_s.arg(
            QFileInfo(plan.identityPath).fileName()));
}

int AppModel::removeMissingKeyLines(const QVariant &planRecord) {
    if (!planRecord.canConvert<LineRemovalPlanRecord>())
        return 0;
    const LineRemovalPlan plan = planRecord.value<LineRemovalPlanRecord>().plan();
    // The path makes the request unique: while "remove:/keys/id_old" runs, a second call for that
    // path returns 0, and other paths are free. runOperation takes the entry out again.
    const QString request = u"remove:"_s + plan.identityPath;
    if (m_runningRequests.contains(request))
        return 0;
    m_runningRequests.insert(request);
    const int token = beginOperation();
    runOperation(token, removeMissingKeyLinesAsync(plan), request);
    return token;
}

// Errors are put into the result rather than thrown, so a test yields something to show even for
// unreadable input. After the job it touches nothing but its own locals and needs no check that
// the model still exists.
QCoro::Task<HostTestResult> AppModel::testHostAsync(QString input) {
    HostTestResult result{QUuid::createUuid(), input, {}, {}, {}, {}};
    const AddressNormalizer::Result parsed = AddressNormalizer::parse(input);
    if (const auto *failure = std::get_if<AddressNormalizer::Failure>(&parsed)) {
        result.error = failure->errorDescription();
        co_return result;
    }
    const HostPattern &pattern = std::get<AddressNormalizer::Parsed>(parsed).pattern;
    // A wildcard can't be resolved as such, so a sample name that stands for it is tested; the
    // result carries that name beside the original input.
    const QString host = pattern.isWildcard() ? pattern.sampleHost() : pattern.text();
    result.host = host;
    // ssh reads the app's rules only through the Include line.
    if (m_includeState.kind == IncludeState::Kind::installed)
        result.matchedAddress = AddressRanking::winner(host, m_addresses);
    const Resolver resolver = m_resolver;
    try {
        auto job13 = [resolver, host] { return resolver.resolve(host); };
        result.resolution = co_await runJob(std::move(job13));
    } catch (const std::exception &error) {
        // The matched address found above stays in the result, so a failed lookup still shows
        // which rule would have won.
        result.error = messageOf(error);
    }
    co_return result;
}

int AppModel::testHost(const QString &input) {
    const int token = beginOperation();
    launch([](AppModel *model, int token, QString text) -> QCoro::Task<> {
        QPointer<AppModel> self(model);
        const HostTestResult result = co_await model->testHostAsync(text);
        if (!self)
            co_return;
        // The operation counts as successful even when the result holds an error, because the test
        // itself was carried out. The result is sent before the token is finished.
        Q_EMIT model->hostTestFinished(token, QVariant::fromValue(result));
        model->finishOperation(token, true, {});
    }(this, token, input));
    return token;
}

// ---------------------------------------------------------------------------------------------
// Key actions

void AppModel::copyPublicKey(const SSHKey &key) {
    if (!key.publicKeyLine)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*key.publicKeyLine);
    const QString id = key.identityPath;
    setCopiedKeyID(id);
    QTimer::singleShot(m_timing.copiedLifetime, this, [this, id] {
        // Clears the mark only if it is still this key's. Copy one key, then another within the
        // lifetime: the first timer finds the second id and leaves it alone. The timer has the
        // model as its context, so it doesn't fire after the model is gone.
        if (m_copiedKeyID == id)
            setCopiedKeyID(std::nullopt);
    });
}

void AppModel::copyPublicKey(const QString &keyID) {
    if (const auto key = findKeyWithID(keyID))
        copyPublicKey(*key);
}

// Creates the key, adds it to the agent if wanted, reloads, then copies and selects it. A failed
// creation is thrown to the caller; the path is returned in all other cases, even if the model
// went away meanwhile.
QCoro::Task<QString> AppModel::createKeyAsync(NewKeyRequest request, bool addToAgent, bool copyWhenDone) {
    WipeOnExit wipe{request.passphrase};
    QPointer<AppModel> self(this);
    const KeyOperations ops = m_keyOps;
    // Captured by reference so that the request, with its passphrase, isn't copied once more. The
    // coroutine's frame holds both and stays in place while it waits for the job.
    auto job14 = [&ops, &request] { return ops.create(request); };
    const QString path = co_await runJob(std::move(job14));
    if (!self)
        co_return path;
    if (addToAgent && !request.passphrase.isEmpty()) {
        // The key exists by now, so trouble with the agent is shown in a banner and doesn't turn
        // the creation into a failure.
        try {
            auto job15 = [&ops, &path, &request] { ops.addToAgent(path, request.passphrase, true); };
            co_await runJob(std::move(job15));
        } catch (const std::exception &error) {
            if (self)
                showBanner(u"Key created, but it couldn't be added to the agent: "_s + messageOf(error));
        }
        if (!self)
            co_return path;
    }
    // Must come before the lookup and the selection below: until the reload the new key isn't in
    // the model's list.
    co_await reload();
    if (!self)
        co_return path;
    if (copyWhenDone) {
        if (const auto key = findKeyWithID(path))
            copyPublicKey(*key);
    }
    setSelectedKeyID(path);
    setHighlightedKeyID(path);
    co_return path;
}

int AppModel::createKey(NewKeyRequest request, bool addToAgent, bool copyWhenDone,
                        const QString &addressesText) {
    const int token = beginOperation();
    launch([](AppModel *model, int token, NewKeyRequest request, bool addToAgent, bool copyWhenDone,
              QString addresses) -> QCoro::Task<> {
        QPointer<AppModel> self(model);
        // Until the addresses are assigned: a quit meanwhile assigns them at once.
        FileChange change(model);
        QString path;
        try {
            path = co_await model->createKeyAsync(std::move(request), addToAgent, copyWhenDone);
        } catch (const std::exception &error) {
            if (self)
                model->finishOperation(token, false, messageOf(error));
            co_return;
        }
        if (!self)
            co_return;
        // Reported before the addresses are added, so the caller isn't kept waiting for them; the
        // path tells it which key was made.
        model->finishOperation(token, true, {}, path);
        // The sheet has closed by now; the addresses follow after its short wait.
        if (addresses.trimmed().isEmpty())
            co_return;
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(model->newKeyAddressDelay);
        // Registering the timer makes the wait reachable from outside this coroutine. It is a
        // local of the frame, so the pointer has to be taken out again before the coroutine ends.
        model->m_assignTimers.insert(&wait);
        co_await wait;
        if (!self)
            co_return;
        model->m_assignTimers.remove(&wait);
        // The launched add takes its own hold on the quit before it first suspends, and this
        // coroutine's hold is released after that, so no gap opens between the two.
        model->addAddresses(addresses, std::optional(path));
    }(this, token, std::move(request), addToAgent, copyWhenDone, addressesText));
    return token;
}

AppModel::MakeUndoCommand AppModel::renameCommandFor(const SSHKey &oldKey, const QString &newPath) {
    // The two lists are ignored: a rename step works from paths and re-points whatever list it
    // finds. The function holds a plain `this` and is called by commitEdit, on the living model.
    return [this, oldPath = oldKey.identityPath, newPath](const QList<Address> &, const QList<Address> &) {
        return new RenameKeyCommand(this, oldPath, newPath);
    };
}

// Moves the files on the pool, then points the addresses at the new path and records both as one
// undo step. What it throws reaches the user through runOperation.
QCoro::Task<> AppModel::renameKeyAsync(SSHKey key, QString newName) {
    QPointer<AppModel> self(this);
    // Asked before the rename, while the old path is still the key's. It decides whether a journal
    // record is written and whether the addresses are touched at all.
    const bool used = anyAddressUses(key.identityPath);
    const EngineState::Kind state = engineState().kind();
    if (used && state != EngineState::Kind::readOnly && state != EngineState::Kind::active)
        throw KeyOperationError::toolFailed(
            u"Fix the config problem first; this key is used by addresses."_s);

    // Both are taken before the first suspension: the claim keeps other key operations off, and
    // the hold makes a quit wait until the addresses have followed.
    claimKey(key);
    FileChange change(this);
    const KeyOperations ops = m_keyOps;
    QString newPath;
    std::optional<RenameJournal::Entry> record;
    std::exception_ptr failure;
    try {
        // Recorded before the files move, so a crash before the addresses follow can be mended.
        auto job16 = [ops, key, newName, used, env = m_env] {
            // Written just for a key that addresses use, since a rename without users leaves
            // nothing to mend. The new path is the old folder plus the new name: "/keys/id_a"
            // renamed to "id_b" is recorded as "/keys/id_b".
            std::optional<RenameJournal::Entry> written;
            if (used)
                written = RenameJournal::write(env, key.identityPath,
                                               QFileInfo(key.identityPath).path() + u'/' + newName,
                                               key.publicKeyLine.value_or(QString()));
            try {
                return std::pair(ops.rename(key, newName), written);
            } catch (...) {
                // A rename that failed must not leave its record behind, or a later repair would
                // point addresses at a path that was not taken.
                if (written)
                    RenameJournal::remove(written->file);
                throw;
            }
        };
        std::tie(newPath, record) = co_await runJob(std::move(job16));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Before the rethrow, so a failed rename leaves the key free for another try.
    releaseKey(key);
    if (failure)
        std::rethrow_exception(failure);

    if (used) {
        // Built from the list as it is after the job, so edits made while the files moved are
        // kept.
        const QList<Address> list = AddressEdits::repointing(m_addresses, key.identityPath, newPath);
        commitEdit(list, AddressEdits::renameKey, CommitMode::registerUndo, renameCommandFor(key, newPath));
        // Held back for the enable sheet: its confirmation makes the same undo step.
        if (m_pendingEnable && m_pendingEnable->actionName == AddressEdits::renameKey &&
            m_pendingEnable->addresses == list)
            m_pendingRenames.insert(m_pendingEnable->id, PendingRename{key, newPath});
    }
    if (record)
        settleRenameRecord(*record);
    // The write has been started or the edit parked, so the quit needn't wait for the reload as
    // well.
    change.done();
    if (m_selectedKeyID == key.identityPath)
        setSelectedKeyID(newPath);
    co_await reload();
    if (self)
        Q_EMIT keyRenamed(key.identityPath, newPath);
}

void AppModel::settleRenameRecord(const RenameJournal::Entry &entry) {
    m_settlingRenameRecords.append(entry);
    // With a write under way the record stays in the list, since its outcome isn't known yet;
    // without one it can be dealt with now.
    if (m_inFlightWrites == 0)
        removeSettledRenameRecords();
}

void AppModel::removeSettledRenameRecords() {
    QStringList files;
    for (const RenameJournal::Entry &entry : std::exchange(m_settlingRenameRecords, {})) {
        // The old path still being in use means the addresses didn't follow, for instance because
        // the write failed and the list was put back. The record's file then stays on disk; the
        // in-memory list is emptied either way.
        if (!anyAddressUses(entry.oldPath))
            files.append(entry.file);
    }
    if (files.isEmpty())
        return;
    launch([](AppModel *model, QStringList files) -> QCoro::Task<> {
        const auto removeJob = [files] {
            for (const QString &file : files)
                RenameJournal::remove(file);
        };
        co_await model->runJob(removeJob);
    }(this, files));
}

void AppModel::repairInterruptedRenames() {
    if (m_interruptedRenames.isEmpty())
        return;
    // Taken out at once, so a second call finds nothing left to repair.
    const QList<RenameJournal::Entry> entries = std::exchange(m_interruptedRenames, {});
    Q_EMIT interruptedRenamesChanged();
    // The entries are applied in turn to one list, so chains resolve: with a to b and then b to c,
    // an address at a goes to b and then to c. All of it is committed as one edit.
    QList<Address> list = m_addresses;
    for (const RenameJournal::Entry &entry : entries)
        list = AddressEdits::repointing(list, entry.oldPath, entry.newPath);
    commitEdit(list, AddressEdits::renameKey, CommitMode::registerUndo);
    // Settled after the commit, for the same reason as in renameKeyAsync: a record must outlast
    // the write that makes it needless.
    for (const RenameJournal::Entry &entry : entries)
        settleRenameRecord(entry);
}

int AppModel::renameKey(const QString &keyID, const QString &newName) {
    const QString request = u"rename:"_s + keyID;
    // The key has to be the one the rename was opened for, and a second click while the rename
    // runs returns 0 without starting another.
    if (!m_renamingKey || m_renamingKey->identityPath != keyID || m_runningRequests.contains(request))
        return 0;
    m_runningRequests.insert(request);
    const int token = beginOperation();
    runOperation(token, renameKeyAsync(*m_renamingKey, newName), request);
    return token;
}

// Claims the key, unassigns its addresses, moves the files and reloads. It reports its own errors
// in banners, since it is launched without a token.
QCoro::Task<> AppModel::trashKeyAsync(SSHKey key) {
    QPointer<AppModel> self(this);
    // Closes the question first. The key came in by value, so clearing the candidate doesn't
    // affect it.
    setTrashCandidate(std::nullopt);
    // Refused before anything changes: the addresses keep the key another operation is changing.
    try {
        claimKey(key);
    } catch (const std::exception &error) {
        showErrorBanner(messageOf(error));
        co_return;
    }
    QSet<QUuid> users;
    for (const Address &address : m_addresses) {
        // An unassigned address has no key id and doesn't compare equal to a path.
        if (address.keyID == key.identityPath)
            users.insert(address.id);
    }
    // Before the files go, so the rules don't name a key that is no longer there. It is an
    // ordinary edit with its own write and undo step.
    if (!users.isEmpty())
        assignAddresses(users, std::nullopt);
    try {
        const KeyOperations ops = m_keyOps;
        std::exception_ptr failure;
        try {
            auto job17 = [ops, key] { ops.trash(key); };
            co_await runJob(std::move(job17));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        releaseKey(key);
        if (failure)
            std::rethrow_exception(failure);
        showBanner(u"Moved %1 to the Trash."_s.arg(key.name));
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        showErrorBanner(messageOf(error));
    }
    // Runs after a failure too, so the window shows what is really on disk.
    co_await reload();
}

void AppModel::trashKey(const QString &keyID) {
    // The key must be the one the user is being asked about; a late or doubled call finds no
    // candidate and does nothing.
    if (!m_trashCandidate || m_trashCandidate->identityPath != keyID)
        return;
    launch(trashKeyAsync(*m_trashCandidate));
}

QCoro::Task<> AppModel::fixPermissionsAsync(SSHKey key) {
    QPointer<AppModel> self(this);
    const KeyOperations ops = m_keyOps;
    try {
        auto job18 = [ops, key] { ops.fixPermissions(key); };
        co_await runJob(std::move(job18));
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
        co_return;
    }
    if (self)
        co_await reload();
}

void AppModel::fixPermissions(const QString &keyID) {
    if (const auto key = findKeyWithID(keyID))
        launch(fixPermissionsAsync(*key));
}

// Adds the key and then asks the agent what it holds, so the display rests on the agent's answer
// and not on the assumption that it worked. Errors go to the caller, which may answer a missing
// passphrase with a prompt.
QCoro::Task<> AppModel::addToAgentAsync(SSHKey key, std::optional<QString> passphrase) {
    WipeOptionalOnExit wipe{passphrase};
    // A key without a private file has nothing an agent could hold.
    if (!key.privateKeyURL)
        co_return;
    QPointer<AppModel> self(this);
    const KeyOperations ops = m_keyOps;
    const QString path = *key.privateKeyURL;
    const bool useKeychain = m_keychainDefaults;
    // By reference for the passphrase's sake: it stays in the one string that the guard wipes, and
    // the suspended frame keeps it alive for the job.
    auto job19 = [&ops, &path, &passphrase, useKeychain] { ops.addToAgent(path, passphrase, useKeychain); };
    co_await runJob(std::move(job19));
    if (!self)
        co_return;
    // Numbered when the listing starts, not when it ends. If this one is 5 and has been applied, a
    // listing numbered 4 that comes in later is not greater than 5 and is left out.
    const quint64 listing = ++m_agentListings;
    auto job20 = [ops] { return ops.agentFingerprints(); };
    const QSet<QString> fingerprints = co_await runJob(std::move(job20));
    if (!self)
        co_return;
    // A reload's listing that started before this one and ends after it must not undo it.
    if (listing > m_appliedAgent) {
        m_appliedAgent = listing;
        setAgentFingerprints(fingerprints);
    }
    showBanner(key.name + u" is in the agent."_s);
}

QCoro::Task<> AppModel::regeneratePublicKeyAsync(SSHKey key, std::optional<QString> passphrase) {
    WipeOptionalOnExit wipe{passphrase};
    QPointer<AppModel> self(this);
    // Outside the try block, so a refusal leaves at once and doesn't release the claim of the
    // operation that holds the key.
    claimKey(key);
    const KeyOperations ops = m_keyOps;
    std::exception_ptr failure;
    try {
        auto job21 = [&ops, &key, &passphrase] { ops.regeneratePublicKey(key, passphrase); };
        co_await runJob(std::move(job21));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Released before the error is passed on and before the reload, so the key isn't held longer
    // than its files are being worked on.
    releaseKey(key);
    if (failure)
        std::rethrow_exception(failure);
    co_await reload();
    if (self)
        showBanner(u"Wrote "_s + key.name + u".pub"_s);
}

// An empty new passphrase removes the protection, and the banner says so. Both passphrases are
// wiped on every way out, including the early return for a key without a private file.
QCoro::Task<> AppModel::changePassphraseAsync(SSHKey key, QString oldPassphrase, QString newPassphrase,
                                              bool addToAgent) {
    WipeOnExit wipeOld{oldPassphrase};
    WipeOnExit wipeNew{newPassphrase};
    if (!key.privateKeyURL)
        co_return;
    QPointer<AppModel> self(this);
    claimKey(key);
    const KeyOperations ops = m_keyOps;
    const QString path = *key.privateKeyURL;
    std::exception_ptr failure;
    try {
        auto job22 = [&ops, &path, &oldPassphrase, &newPassphrase] {
            ops.changePassphrase(path, oldPassphrase, newPassphrase);
        };
        co_await runJob(std::move(job22));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    releaseKey(key);
    if (failure)
        std::rethrow_exception(failure);
    // Only a Keychain keeps a copy of the passphrase to update; an agent's loaded key stays as it is.
    if (OpenSSHTools::hasKeychainSupport() && addToAgent && !newPassphrase.isEmpty()) {
        // The passphrase is changed by now, so a failure to update the Keychain is not reported as
        // a failure of the change.
        try {
            auto job23 = [&ops, &path, &newPassphrase] { ops.addToAgent(path, newPassphrase, true); };
            co_await runJob(std::move(job23));
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    const bool removed = newPassphrase.isEmpty();
    co_await reload();
    if (self)
        showBanner(removed ? u"Passphrase removed from %1."_s.arg(key.name)
                           : u"Passphrase changed for %1."_s.arg(key.name));
}

int AppModel::addToAgent(const QString &keyID, std::optional<QString> passphrase) {
    const auto key = findKeyWithID(keyID);
    const int token = beginOperation();
    if (!key) {
        // No coroutine takes the passphrase over on this path, so no guard would wipe it. The
        // token is still finished, with an error, so the caller gets its answer the usual way.
        if (passphrase)
            PosixIO::wipe(*passphrase);
        finishOperation(token, false, KeyOperationError::notFound(u"The key"_s).message());
        return token;
    }
    // Moved rather than copied, so that the coroutine's guard wipes the string that holds the
    // passphrase.
    runOperation(token, addToAgentAsync(*key, std::move(passphrase)));
    return token;
}

int AppModel::regeneratePublicKey(const QString &keyID, std::optional<QString> passphrase) {
    const auto key = findKeyWithID(keyID);
    const int token = beginOperation();
    if (!key) {
        if (passphrase)
            PosixIO::wipe(*passphrase);
        finishOperation(token, false, KeyOperationError::notFound(u"The key"_s).message());
        return token;
    }
    runOperation(token, regeneratePublicKeyAsync(*key, std::move(passphrase)));
    return token;
}

int AppModel::changePassphrase(const QString &keyID, QString oldPassphrase, QString newPassphrase,
                               bool addToAgent) {
    const auto key = findKeyWithID(keyID);
    const int token = beginOperation();
    if (!key) {
        // As in addToAgent: without a key no guarded coroutine starts, so both strings are wiped
        // by hand before the token is finished with an error.
        PosixIO::wipe(oldPassphrase);
        PosixIO::wipe(newPassphrase);
        finishOperation(token, false, KeyOperationError::notFound(u"The key"_s).message());
        return token;
    }
    runOperation(token,
                 changePassphraseAsync(*key, std::move(oldPassphrase), std::move(newPassphrase), addToAgent));
    return token;
}

// Tries the action without a passphrase and opens the unlock prompt where one is needed. The
// prompt carries the key and the action, so the same action can be taken up again with the
// passphrase.
QCoro::Task<> AppModel::performKeyActionAsync(SSHKey key, UnlockRequest::Action action) {
    QPointer<AppModel> self(this);
    // Also for the ".pub" of an OpenSSH key: its comment is in the encrypted part.
    if (key.encryption == SSHKey::Encryption::passphrase) {
        setUnlockRequest(UnlockRequest{QUuid::createUuid(), key, action});
        co_return;
    }
    try {
        if (action == UnlockRequest::Action::regeneratePublicKey)
            co_await regeneratePublicKeyAsync(key, std::nullopt);
        else
            co_await addToAgentAsync(key, std::nullopt);
    } catch (const KeyOperationError &error) {
        if (!self)
            co_return;
        // Second way to the prompt: the key wasn't marked as encrypted, but the operation asked
        // for a passphrase. Other errors, such as a key that is busy, go to the banner.
        if (error.kind() == KeyOperationError::Kind::passphraseRequired)
            setUnlockRequest(UnlockRequest{QUuid::createUuid(), key, action});
        else
            showErrorBanner(error.message());
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
    }
}

void AppModel::performKeyAction(const QString &keyID, const QString &action) {
    const auto key = findKeyWithID(keyID);
    if (!key)
        return;
    // The names are matched exactly; an action text that is neither of the two starts nothing.
    if (action == u"addToAgent")
        launch(performKeyActionAsync(*key, UnlockRequest::Action::addToAgent));
    else if (action == u"regeneratePublicKey")
        launch(performKeyActionAsync(*key, UnlockRequest::Action::regeneratePublicKey));
}

QCoro::Task<> AppModel::importKeyFromAsync(QString path) {
    QPointer<AppModel> self(this);
    const KeyOperations ops = m_keyOps;
    // The id that the import returns, not the source path, is what gets selected below.
    QString id;
    try {
        auto job25 = [ops, path] { return ops.importKey(path); };
        id = co_await runJob(std::move(job25));
    } catch (const std::exception &error) {
        if (self)
            showErrorBanner(messageOf(error));
        co_return;
    }
    if (!self)
        co_return;
    // The imported key has to be in the list before it can be selected and highlighted. The banner
    // names the source file.
    co_await reload();
    if (!self)
        co_return;
    setSelectedKeyID(id);
    setHighlightedKeyID(id);
    showBanner(u"Imported %1."_s.arg(QFileInfo(path).fileName()));
}

void AppModel::importKeyFrom(const QString &path) {
    if (!path.isEmpty())
        launch(importKeyFromAsync(path));
}

void AppModel::uploadPublicKey(const QString &keyID) {
    if (const auto key = findKeyWithID(keyID))
        copyPublicKey(*key);
    showBanner(u"Public key copied. Paste it into the page that just opened."_s);
}
