#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>

#include <QMimeData>
#include <QQuickItem>

#include "AddressEdits.h"
#include "AppListModels.h"
#include "AppRecords.h"
#include "ConfigStore.h"
#include "DirectoryWatcher.h"
#include "DragPayloads.h"
#include "KeyOperations.h"
#include "RenameJournal.h"
#include "Resolver.h"
#include "SSHEnvironment.h"
#include "SSHKey.h"
#include "VisualizerPayload.h"

// The durations the model waits for. Tests pass short ones and check orders, never times.
struct AppModelTiming {
    std::chrono::milliseconds refreshDebounce{250};
    std::chrono::milliseconds watcherLatency{300};
    std::chrono::milliseconds bannerLifetime{4000};
    std::chrono::milliseconds copiedLifetime{1500};
    double versionTimeoutSeconds = 5;
};

// The window's one observable state: what it shows and every action on it. Lives on the main
// thread; engine calls run on the model's own thread pool and are awaited, so the window stays
// responsive while ssh, the store or the key scan work.
class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one model.")

    Q_PROPERTY(EnvironmentRecord env READ envRecord CONSTANT)
    Q_PROPERTY(KeyListModel *keys READ keysModel CONSTANT)
    Q_PROPERTY(AddressListModel *sortedAddresses READ sortedAddressesModel CONSTANT)
    Q_PROPERTY(ExternalRuleListModel *externalRules READ externalRulesModel CONSTANT)
    Q_PROPERTY(QStringList addressSortCases READ addressSortCases CONSTANT)

    Q_PROPERTY(QVariantList addresses READ addressRecordList NOTIFY addressesChanged)
    Q_PROPERTY(bool keychainDefaults READ keychainDefaults NOTIFY keychainDefaultsChanged)
    Q_PROPERTY(QVariantList configHosts READ configHostRecords NOTIFY configHostsChanged)
    Q_PROPERTY(IncludeStateRecord includeState READ includeStateRecord NOTIFY includeStateChanged)
    Q_PROPERTY(ManagedStateRecord managedState READ managedStateRecord NOTIFY managedStateChanged)
    Q_PROPERTY(QVariant configError READ configErrorValue NOTIFY configErrorChanged)
    Q_PROPERTY(QStringList agentFingerprints READ agentFingerprintList NOTIFY agentFingerprintsChanged)
    Q_PROPERTY(QString userConfigText READ userConfigText NOTIFY userConfigTextChanged)
    Q_PROPERTY(QString opensshVersion READ opensshVersion NOTIFY opensshVersionChanged)
    Q_PROPERTY(QString addressSort READ addressSortName WRITE setAddressSortName NOTIFY addressSortChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    // A rename, a new key's addresses or a rules write is still on its way: quitting waits.
    Q_PROPERTY(bool changingFiles READ changingFiles NOTIFY changingFilesChanged)
    // File names of the keys whose rename a crash cut before its addresses were repointed.
    Q_PROPERTY(QStringList interruptedRenames READ interruptedRenames NOTIFY interruptedRenamesChanged)
    Q_PROPERTY(QVariant banner READ bannerValue WRITE setBannerValue NOTIFY bannerChanged)
    Q_PROPERTY(QVariant selectedKeyID READ selectedKeyIDValue WRITE setSelectedKeyIDValue NOTIFY selectedKeyIDChanged)
    Q_PROPERTY(QVariant highlightedKeyID READ highlightedKeyIDValue WRITE setHighlightedKeyIDValue NOTIFY
                   highlightedKeyIDChanged)
    Q_PROPERTY(QVariant copiedKeyID READ copiedKeyIDValue NOTIFY copiedKeyIDChanged)
    Q_PROPERTY(QVariant focusRequest READ focusRequestValue WRITE setFocusRequestValue NOTIFY focusRequestChanged)
    Q_PROPERTY(bool showNewKey READ showNewKey WRITE setShowNewKey NOTIFY showNewKeyChanged)

    // The sheets: each is shown while its property holds a value.
    Q_PROPERTY(QVariant pendingEnable READ pendingEnableValue WRITE setPendingEnableValue NOTIFY pendingEnableChanged)
    Q_PROPERTY(QVariant aliasPrompt READ aliasPromptValue WRITE setAliasPromptValue NOTIFY aliasPromptChanged)
    Q_PROPERTY(QVariant addPrompt READ addPromptValue NOTIFY addPromptChanged)
    // A paste or drop is being read and checked off the main thread.
    Q_PROPERTY(bool addingAddresses READ addingAddresses NOTIFY addingAddressesChanged)
    Q_PROPERTY(QVariant importPreview READ importPreviewValue WRITE setImportPreviewValue NOTIFY importPreviewChanged)
    Q_PROPERTY(QVariant editingAddress READ editingAddressValue WRITE setEditingAddressValue NOTIFY
                   editingAddressChanged)
    Q_PROPERTY(QVariant renamingKey READ renamingKeyValue WRITE setRenamingKeyValue NOTIFY renamingKeyChanged)
    Q_PROPERTY(QVariant changingPassphraseKey READ changingPassphraseKeyValue WRITE setChangingPassphraseKeyValue
                   NOTIFY changingPassphraseKeyChanged)
    Q_PROPERTY(QVariant unlockRequest READ unlockRequestValue WRITE setUnlockRequestValue NOTIFY unlockRequestChanged)
    Q_PROPERTY(QVariant trashCandidate READ trashCandidateValue WRITE setTrashCandidateValue NOTIFY
                   trashCandidateChanged)
    Q_PROPERTY(QVariant removingMissingKey READ removingMissingKeyValue WRITE setRemovingMissingKeyValue NOTIFY
                   removingMissingKeyChanged)

    // Derived; each notifies when its result changes.
    Q_PROPERTY(EngineState engineState READ engineState NOTIFY engineStateChanged)
    Q_PROPERTY(QVariantList sortedKeys READ sortedKeyRecords NOTIFY keysChanged)
    Q_PROPERTY(QVariantList missingKeys READ missingKeyRecords NOTIFY missingKeysChanged)
    Q_PROPERTY(QVariantList addressesWithMissingKey READ addressesWithMissingKeyRecords NOTIFY
                   addressesWithMissingKeyChanged)
    Q_PROPERTY(int linkedHostCount READ linkedHostCount NOTIFY linkedHostCountChanged)
    Q_PROPERTY(QString managedPreviewText READ managedPreviewText NOTIFY managedPreviewTextChanged)

public:
    // Starts no work and touches no file: loading begins with start().
    explicit AppModel(SSHEnvironment env, AppModelTiming timing = {}, QObject *parent = nullptr);
    ~AppModel() override;

    // --- Constant parts ---
    const SSHEnvironment &env() const { return m_env; }
    EnvironmentRecord envRecord() const { return EnvironmentRecord(m_env); }
    // Shared with the jobs that run on the pool, which may outlive a wait of the model.
    const std::shared_ptr<ConfigStore> &store() const { return m_store; }
    const KeyOperations &keyOps() const { return m_keyOps; }
    const Resolver &resolver() const { return m_resolver; }
    const AppModelTiming &timing() const { return m_timing; }
    QThreadPool *pool() { return &m_pool; }

    // The window's undo stack; held weakly, so commits register nothing once it is gone.
    QUndoStack *undoStack() const { return m_undoStack.data(); }
    void setUndoStack(QUndoStack *stack) { m_undoStack = stack; }

    // --- Observable state ---
    // In the scan's order; the list model and sortedKeys() are in key order.
    const QList<SSHKey> &keys() const { return m_keyList; }
    const QList<Address> &addresses() const { return m_addresses; }
    bool keychainDefaults() const { return m_keychainDefaults; }
    const QList<ExternalRule> &externalRules() const { return m_externalRules.rules(); }
    const QList<ConfigHostUse> &configHosts() const { return m_configHosts; }
    const QHash<QUuid, Conflict> &conflicts() const { return m_conflicts; }
    const IncludeState &includeState() const { return m_includeState; }
    const ManagedState &managedState() const { return m_managedState; }
    const std::optional<QString> &configError() const { return m_configError; }
    const QSet<QString> &agentFingerprints() const { return m_agentFingerprints; }
    const QString &userConfigText() const { return m_userConfigText; }
    const QString &opensshVersion() const { return m_opensshVersion; }
    AddressSort addressSort() const { return m_addressSort; }
    void setAddressSort(AddressSort sort);
    bool hasLoaded() const { return m_hasLoaded; }

    const std::optional<Banner> &banner() const { return m_banner; }
    void setBanner(const std::optional<Banner> &banner);
    const std::optional<QString> &selectedKeyID() const { return m_selectedKeyID; }
    void setSelectedKeyID(const std::optional<QString> &id);
    const std::optional<QString> &highlightedKeyID() const { return m_highlightedKeyID; }
    void setHighlightedKeyID(const std::optional<QString> &id);
    const std::optional<QString> &copiedKeyID() const { return m_copiedKeyID; }
    void setCopiedKeyID(const std::optional<QString> &id);
    const std::optional<FocusField> &focusRequest() const { return m_focusRequest; }
    void setFocusRequest(const std::optional<FocusField> &field);
    bool showNewKey() const { return m_showNewKey; }
    void setShowNewKey(bool show);

    const std::optional<PendingChange> &pendingEnable() const { return m_pendingEnable; }
    void setPendingEnable(const std::optional<PendingChange> &change);
    const std::optional<AliasPrompt> &aliasPrompt() const { return m_aliasPrompt; }
    void setAliasPrompt(const std::optional<AliasPrompt> &prompt);
    const std::optional<AddPrompt> &addPrompt() const { return m_addPrompt; }
    void setAddPrompt(const std::optional<AddPrompt> &prompt);
    bool addingAddresses() const { return m_addingAddresses > 0; }
    const std::optional<ExternalRule> &importPreview() const { return m_importPreview; }
    void setImportPreview(const std::optional<ExternalRule> &rule);
    const std::optional<Address> &editingAddress() const { return m_editingAddress; }
    void setEditingAddress(const std::optional<Address> &address);
    const std::optional<SSHKey> &renamingKey() const { return m_renamingKey; }
    void setRenamingKey(const std::optional<SSHKey> &key);
    const std::optional<SSHKey> &changingPassphraseKey() const { return m_changingPassphraseKey; }
    void setChangingPassphraseKey(const std::optional<SSHKey> &key);
    const std::optional<UnlockRequest> &unlockRequest() const { return m_unlockRequest; }
    void setUnlockRequest(const std::optional<UnlockRequest> &request);
    const std::optional<SSHKey> &trashCandidate() const { return m_trashCandidate; }
    void setTrashCandidate(const std::optional<SSHKey> &key);
    const std::optional<MissingKeyRef> &removingMissingKey() const { return m_removingMissingKey; }
    void setRemovingMissingKey(const std::optional<MissingKeyRef> &ref);

    // Each clearer sets its sheet's property to none, but only while it still holds that id
    // (a sheet closing late must not close the next one).
    Q_INVOKABLE void clearPendingEnable(const QString &id);
    Q_INVOKABLE void clearAliasPrompt(const QString &id);
    Q_INVOKABLE void clearAddPrompt(const QString &id);
    Q_INVOKABLE void clearImportPreview(const QString &id);
    Q_INVOKABLE void clearEditingAddress(const QString &id);
    Q_INVOKABLE void clearRenamingKey(const QString &id);
    Q_INVOKABLE void clearChangingPassphraseKey(const QString &id);
    Q_INVOKABLE void clearUnlockRequest(const QString &id);
    Q_INVOKABLE void clearTrashCandidate(const QString &id);
    Q_INVOKABLE void clearRemovingMissingKey(const QString &path);
    Q_INVOKABLE void clearHighlightedKeyID(const QString &id);
    Q_INVOKABLE void clearBanner(const QString &id);

    // --- Status ---
    EngineState engineState() const;

    // --- Start-up, reload and refresh ---
    // Runs once: the first reload and the reading of the OpenSSH version.
    Q_INVOKABLE void start();
    // Reads everything the window shows. Never fails. An operation that changed files awaits it.
    QCoro::Task<> reload();
    // Sets opensshVersion from ssh -V. Never fails.
    QCoro::Task<> loadOpenSSHVersion();
    // Removes what killed earlier runs left behind (temporary files, key folders, askpass
    // sockets); says something only when that fails, or to name a version of a file that only
    // such a leftover held, now kept in the backups folder.
    QCoro::Task<> removeLeftovers();
    // A debounced reload (a restartable timer); `immediate` (Sync, Refresh) reloads now and
    // drops a waiting one, and asks ssh every question again instead of taking kept answers,
    // also over unchanged files, until a reload's analysis ends uncut. Each refresh stops the
    // ssh runs of the one before (its reload itself goes on).
    Q_INVOKABLE void scheduleRefresh(bool immediate);
    // Watches the folders of the given config files and the ssh folder; keeps the watcher when
    // the folder list is unchanged.
    void startWatching(const QStringList &configFilePaths);
    // Recomputes the further keys offered per address (only while the Include line is installed).
    QCoro::Task<> refreshConflicts();
    // A plain banner that goes away by itself after the banner lifetime, unless replaced.
    Q_INVOKABLE void showBanner(const QString &message);
    // An error banner; it stays until replaced or dismissed.
    Q_INVOKABLE void showErrorBanner(const QString &message);

    // The text of ssh -V's output ("OpenSSH_9.8p1, LibreSSL 3.3.6" gives "OpenSSH 9.8p1").
    static QString parseOpenSSHVersion(const QString &output);
    // The folders to watch for the config files, as startWatching computes them.
    QStringList watchedDirectories(const QStringList &configFilePaths) const;
    const DirectoryWatcher *watcher() const { return m_watcher.data(); }

    // --- Derived view data (cached until an input changes) ---
    QList<Address> sortedAddresses() const;
    QList<SSHKey> sortedKeys() const;
    std::optional<SSHKey> findKeyWithID(const std::optional<QString> &id) const;
    std::optional<SSHKey> findKeyForPath(const QString &path) const;
    std::optional<ExternalRule> findExternalRuleForUse(const ConfigHostUse &use) const;
    // Lookups by id in indexes built once per change of the list.
    std::optional<ExternalRule> findExternalRule(const QString &id) const;
    std::optional<Address> findAddress(const QUuid &id) const;
    const QHash<QString, QString> &keyNamesByID() const;
    QList<ConfigHostUse> configHostUsesForKey(const SSHKey &key) const;
    QList<MissingKey> missingKeys() const;
    QList<Address> addressesWithMissingKey() const;
    int linkedHostCount() const;
    QList<Address> addressesForKey(const SSHKey &key) const;
    std::optional<QString> alsoOffersText(const Address &address) const;
    std::optional<QString> overlapText(const Address &address) const;
    std::optional<QString> overriddenText(const Address &address) const;
    QString managedPreviewText() const;

    // The same for QML: none is null.
    Q_INVOKABLE QVariant keyWithID(const QVariant &id) const;
    Q_INVOKABLE QVariant keyForPath(const QString &path) const;
    Q_INVOKABLE QVariant externalRuleForUse(const QVariant &use) const;
    Q_INVOKABLE QVariantList configHostUsesForKeyID(const QString &keyID) const;
    Q_INVOKABLE QVariantList addressesForKeyID(const QString &keyID) const;
    Q_INVOKABLE bool isInAgent(const QString &keyID) const;
    // The home folder as "~" ("~/.ssh/config"); other paths unchanged.
    Q_INVOKABLE QString displayPath(const QString &path) const;

    // --- Operations a sheet waits for ---
    // A new token; the operation ends with operationFinished(token, ...).
    int beginOperation();
    // Reports the end. When the sheet went away meanwhile, a failure shows as an error banner.
    void finishOperation(int token, bool ok, const QString &message, const QString &keyID = {});
    // A sheet that closes while its operation runs: its outcome goes to the banner.
    Q_INVOKABLE void detachOperation(int token);

    // --- Bookkeeping for the operations that write ---
    // Address-rules and Keychain-flag writes in flight: while any is, a reload keeps the
    // model's own addresses and flag.
    int inFlightWrites() const { return m_inFlightWrites; }
    void beginWrite();
    // When the last write ends, a debounced refresh brings the files' state.
    void endWrite();
    // The model's own change of the address list or Keychain flag (an edit, its undo, a
    // rollback). A snapshot read before such a change never replaces it.
    void replaceAddresses(const QList<Address> &addresses);
    void replaceKeychainDefaults(bool on);
    // Makes the next reload recompute the config-host uses and the conflicts.
    void forgetConfigHash() { m_lastConfigHash.reset(); }
    const std::optional<quint64> &lastConfigHash() const { return m_lastConfigHash; }
    void setAgentFingerprints(const QSet<QString> &fingerprints);

    // No reload, refresh, write or other tracked task is pending.
    bool isIdle() const;

    // --- Quitting ---
    bool changingFiles() const { return m_changingFiles; }
    // Runs the event loop until every operation that changes files has written its rules (a
    // rename's addresses, a new key's "Use for" addresses at once, writes in flight, commits
    // behind an import). The model's end calls it, so a quit never leaves half of one behind.
    void finishFileChanges();
    // The window's close while files are being changed: says so, and quits once they are done.
    Q_INVOKABLE void quitWhenFilesDone();

    // --- Renames cut short by a crash ---
    // Each offered rename as "“old path” to “new path”", both in full.
    QStringList interruptedRenames() const;
    // After the first reload: the rename records whose addresses still name the old, now
    // missing file while the new one is a private key in ~/.ssh holding the recorded public
    // key are offered; every other record (one this window never wrote included) is dropped.
    QCoro::Task<> checkInterruptedRenames();
    // Repoints the offered renames' addresses to their new files through the normal commit.
    Q_INVOKABLE void repairInterruptedRenames();

    // Runs an engine call on the model's pool and resumes on the calling (main) thread with its
    // result; an exception thrown by the call is rethrown here, as itself.
    template <typename F>
    auto runJob(F job) -> QCoro::Task<std::invoke_result_t<F>> {
        return runJobOn(&m_pool, std::move(job));
    }
    // The same on the pool of the model's own rules writes: one thread, so they reach the
    // store in the order they were made and a later one is never overwritten by an earlier.
    template <typename F>
    auto runWriteJob(F job) -> QCoro::Task<std::invoke_result_t<F>> {
        return runJobOn(&m_writePool, std::move(job));
    }
    template <typename F>
    auto runJobOn(QThreadPool *pool, F job) -> QCoro::Task<std::invoke_result_t<F>>;

Q_SIGNALS:
    void keysChanged();
    void addressesChanged();
    void keychainDefaultsChanged();
    void externalRulesChanged();
    void configHostsChanged();
    void conflictsChanged();
    void includeStateChanged();
    void managedStateChanged();
    void configErrorChanged();
    void agentFingerprintsChanged();
    void userConfigTextChanged();
    void opensshVersionChanged();
    void addressSortChanged();
    void hasLoadedChanged();
    void bannerChanged();
    void selectedKeyIDChanged();
    void highlightedKeyIDChanged();
    void copiedKeyIDChanged();
    void focusRequestChanged();
    void showNewKeyChanged();
    void pendingEnableChanged();
    void aliasPromptChanged();
    void addPromptChanged();
    // A confirmed prompt's add has run: whether nothing of its text was taken, else the inputs
    // of the entries it refused.
    void addPromptFinished(const QUuid &id, bool refused, const QStringList &refusedInputs);
    void addingAddressesChanged();
    void importPreviewChanged();
    void editingAddressChanged();
    void renamingKeyChanged();
    void changingPassphraseKeyChanged();
    void unlockRequestChanged();
    void trashCandidateChanged();
    void removingMissingKeyChanged();
    void engineStateChanged();
    void missingKeysChanged();
    void addressesWithMissingKeyChanged();
    void linkedHostCountChanged();
    void managedPreviewTextChanged();

    void operationFinished(int token, bool ok, const QString &message, const QString &keyID);
    void reloadStarted();
    void reloadFinished();
    // A key's files moved to a new name (a rename, or its undo or redo) and the keys were read
    // again: the key column keeps its card in view.
    void keyRenamed(const QString &oldID, const QString &newID);
    // isIdle() became true or false.
    void idleChanged(bool idle);
    void changingFilesChanged();
    void interruptedRenamesChanged();

private:
    struct Derived;

    QCoro::Task<> runReload(std::stop_token stop);
    QCoro::Task<> runRefresh(std::stop_token stop);
    // detectConflicts for the current addresses and rules; none when it was cut short.
    QCoro::Task<std::optional<QHash<QUuid, Conflict>>> computeConflicts(std::stop_token stop,
                                                                        bool askAgain = false);
    std::stop_token lifetimeToken() const { return m_lifetime.get_token(); }

    void setKeys(const QList<SSHKey> &keys);
    void setAddressesInternal(const QList<Address> &addresses);
    void setKeychainDefaultsInternal(bool on);
    void setExternalRules(const QList<ExternalRule> &rules);
    void setConfigHosts(const QList<ConfigHostUse> &uses);
    void setConflicts(const QHash<QUuid, Conflict> &conflicts);
    void setIncludeState(const IncludeState &state);
    void setManagedState(const ManagedState &state);
    void setConfigError(const std::optional<QString> &error);
    void setUserConfigText(const QString &text);
    void setOpensshVersion(const QString &version);
    void setHasLoaded(bool loaded);

    // The inputs of the derived data, as bits of inputsChanged().
    enum Input : unsigned {
        KeysInput = 1,
        AddressesInput = 2,
        KeychainInput = 4,
        RulesInput = 8,
        HostsInput = 16,
        ConflictsInput = 32,
        SortInput = 64,
    };
    // Derived data is dropped when an input changes and rebuilt on the next read; the derived
    // properties whose value changed are notified once the current batch of changes ends.
    void inputsChanged(unsigned inputs);
    void publishDerived();
    QCoro::Task<> publishPreview();
    quint64 m_previewGeneration = 0;
    class Batch;
    void updateEngineState();
    void updateIdle();
    void trackTask(int delta);

    // QML faces of the state.
    QVariantList addressRecordList() const { return addressRecords(m_addresses); }
    QVariantList configHostRecords() const { return useRecords(m_configHosts); }
    IncludeStateRecord includeStateRecord() const { return IncludeStateRecord(m_includeState); }
    ManagedStateRecord managedStateRecord() const { return ManagedStateRecord(m_managedState); }
    QVariant configErrorValue() const { return optionalToVariant(m_configError); }
    QStringList agentFingerprintList() const;
    QString addressSortName() const { return addressSortRawValue(m_addressSort); }
    void setAddressSortName(const QString &name);
    QStringList addressSortCases() const;
    QVariant bannerValue() const;
    void setBannerValue(const QVariant &value);
    QVariant selectedKeyIDValue() const { return optionalToVariant(m_selectedKeyID); }
    void setSelectedKeyIDValue(const QVariant &value) { setSelectedKeyID(optionalString(value)); }
    QVariant highlightedKeyIDValue() const { return optionalToVariant(m_highlightedKeyID); }
    void setHighlightedKeyIDValue(const QVariant &value) { setHighlightedKeyID(optionalString(value)); }
    QVariant copiedKeyIDValue() const { return optionalToVariant(m_copiedKeyID); }
    QVariant focusRequestValue() const;
    void setFocusRequestValue(const QVariant &value);
    QVariant pendingEnableValue() const;
    void setPendingEnableValue(const QVariant &value);
    QVariant aliasPromptValue() const;
    QVariant addPromptValue() const;
    void setAliasPromptValue(const QVariant &value);
    QVariant importPreviewValue() const;
    void setImportPreviewValue(const QVariant &value);
    QVariant editingAddressValue() const;
    void setEditingAddressValue(const QVariant &value);
    QVariant renamingKeyValue() const;
    void setRenamingKeyValue(const QVariant &value);
    QVariant changingPassphraseKeyValue() const;
    void setChangingPassphraseKeyValue(const QVariant &value);
    QVariant unlockRequestValue() const;
    void setUnlockRequestValue(const QVariant &value);
    QVariant trashCandidateValue() const;
    void setTrashCandidateValue(const QVariant &value);
    QVariant removingMissingKeyValue() const;
    void setRemovingMissingKeyValue(const QVariant &value);
    QVariantList sortedKeyRecords() const { return keyRecords(sortedKeys()); }
    QVariantList missingKeyRecords() const;
    QVariantList addressesWithMissingKeyRecords() const { return addressRecords(addressesWithMissingKey()); }
    KeyListModel *keysModel() { return &m_keys; }
    AddressListModel *sortedAddressesModel() { return &m_sortedAddresses; }
    ExternalRuleListModel *externalRulesModel() { return &m_externalRules; }

    const SSHEnvironment m_env;
    const AppModelTiming m_timing;
    const std::shared_ptr<ConfigStore> m_store;
    const KeyOperations m_keyOps;
    const Resolver m_resolver;
    // Own pool: the global one has a thread per core, and a long analysis would hold writes back.
    QThreadPool m_pool;
    QThreadPool m_writePool;
    std::stop_source m_lifetime;

    QPointer<DirectoryWatcher> m_watcher;
    std::optional<quint64> m_lastConfigHash;
    QTimer m_refreshTimer;
    std::stop_source m_refreshStop;
    int m_inFlightWrites = 0;
    // Counts the starts and ends of writes: a reload that saw either happen has read a file
    // that may be older than the model's list.
    quint64 m_writeEvents = 0;
    bool m_started = false;
    QPointer<QUndoStack> m_undoStack;

    // Grows with every change the model itself makes to addresses or keychainDefaults.
    quint64 m_editGeneration = 0;
    // Reloads are numbered; each phase applies only when no later reload applied it.
    quint64 m_reloadCounter = 0;
    quint64 m_appliedSnapshot = 0;
    // Syncs asked for, and the last one a reload answered with ssh's own answers throughout.
    quint64 m_syncsAsked = 0;
    quint64 m_syncsAnswered = 0;
    // Agent listings are numbered when they start: an older one never replaces a newer.
    quint64 m_agentListings = 0;
    quint64 m_appliedAgent = 0;
    quint64 m_appliedAnalysis = 0;
    std::optional<quint64> m_appliedAnalysisHash;
    int m_runningTasks = 0;
    bool m_idle = true;
    // Operations whose files changed and whose rules are not yet handed to a write.
    int m_fileChanges = 0;
    bool m_changingFiles = false;
    bool m_quitWhenFilesDone = false;
    // The waits before new keys' addresses are assigned; a quit ends them at once.
    QSet<QTimer *> m_assignTimers;
    void updateChangingFiles();

    KeyListModel m_keys;
    AddressListModel m_sortedAddresses;
    ExternalRuleListModel m_externalRules;
    QList<Address> m_addresses;
    bool m_keychainDefaults = true;
    QList<ConfigHostUse> m_configHosts;
    QHash<QUuid, Conflict> m_conflicts;
    IncludeState m_includeState = IncludeState::of(IncludeState::Kind::absent);
    ManagedState m_managedState = ManagedState::absent();
    std::optional<QString> m_configError;
    QSet<QString> m_agentFingerprints;
    QString m_userConfigText;
    QString m_opensshVersion;
    AddressSort m_addressSort = AddressSort::host;
    bool m_hasLoaded = false;
    std::optional<Banner> m_banner;
    std::optional<QString> m_selectedKeyID;
    std::optional<QString> m_highlightedKeyID;
    std::optional<QString> m_copiedKeyID;
    std::optional<FocusField> m_focusRequest;
    bool m_showNewKey = false;
    std::optional<PendingChange> m_pendingEnable;
    std::optional<AliasPrompt> m_aliasPrompt;
    std::optional<AddPrompt> m_addPrompt;
    int m_addingAddresses = 0;
    std::optional<ExternalRule> m_importPreview;
    std::optional<Address> m_editingAddress;
    std::optional<SSHKey> m_renamingKey;
    std::optional<SSHKey> m_changingPassphraseKey;
    std::optional<UnlockRequest> m_unlockRequest;
    std::optional<SSHKey> m_trashCandidate;
    std::optional<MissingKeyRef> m_removingMissingKey;

    EngineState m_engineState = EngineState::readOnly();
    QList<SSHKey> m_keyList;
    mutable std::unique_ptr<Derived> m_derived;
    unsigned m_dirtyInputs = 0;
    int m_batchDepth = 0;
    // The last values the derived properties were notified with.
    struct Notified;
    std::unique_ptr<Notified> m_notified;

    int m_nextToken = 0;
    QSet<int> m_detachedOperations;

    // ====================================================================================
    // Config Matrix (AppModelConfigMatrix.cpp): the page's document and the copy it asks for.
    // ====================================================================================
    Q_PROPERTY(QString visualizerPayloadJson READ visualizerPayloadJson NOTIFY visualizerPayloadChanged)

public:
    VisualizerPayload visualizerPayload() const;
    // Built when read and kept until an input changes.
    QString visualizerPayloadJson() const;
    // The page asked to copy a key: its public key, when the id still names one.
    Q_INVOKABLE void copyKeyFromMatrix(const QString &keyID);

Q_SIGNALS:
    // Once per event-loop turn after any input of the payload changed.
    void visualizerPayloadChanged();

private:
    void connectVisualizerPayload();
    void visualizerInputChanged();
    mutable std::optional<QString> m_visualizerJson;
    bool m_visualizerNotifyPending = false;

    // ====================================================================================
    // Edits, drops, aliases, rules, host test and key actions: declared below by the edits
    // work (AppModelActions.cpp).
    // ====================================================================================
public:
    // --- Address edits: every change of the list passes commitAddresses ---
    // Refused with an error banner in a blocked state, held back for the enable sheet while the
    // rules are off, otherwise applied with an undo step and written. Returns whether the list
    // was (or, behind an import or rebuild, will be) applied.
    bool commitAddresses(const QList<Address> &list, const QString &actionName);
    void deleteAddresses(const QSet<QUuid> &ids);
    void assignAddresses(const QSet<QUuid> &ids, const std::optional<QString> &keyID);
    // Reads and checks the text on the pool, then commits. A paste that would give every host
    // one key, or a config block, is held in addPrompt until confirmed (nothing written);
    // `confirmed` adds the text as it is. Returns one line per refused entry, and whether the
    // text was held for the prompt.
    struct AddOutcome {
        QStringList failures;
        bool held = false;
        // Nothing of the text was taken: the rules file could not hold the result, or the
        // state blocks edits. A field keeps its text whole.
        bool refused = false;
        // The inputs of the refused entries, in input order: what a field keeps after an add.
        QStringList refusedInputs;
        // The prompt holding the text, when held.
        QUuid promptID;
    };
    QCoro::Task<AddOutcome> addAddressesAsync(QString text, std::optional<QString> keyID, bool confirmed = false);
    // The same, run as a tracked task; refused entries are dropped silently.
    void addAddresses(const QString &text, const std::optional<QString> &keyID);
    // Fire-and-forget work the idle check counts; every exception is caught.
    void launch(QCoro::Task<> task);
    void updateAddress(const Address &address);
    QCoro::Task<> enableRulesAsync();
    QCoro::Task<> confirmPendingEnableAsync();

    // The same for QML: ids as texts, a key id of null for none.
    Q_INVOKABLE void deleteAddresses(const QStringList &ids);
    Q_INVOKABLE void assignAddresses(const QStringList &ids, const QVariant &keyID);
    Q_INVOKABLE void addAddresses(const QString &text, const QVariant &keyID);
    // Adds what the prompt holds; ignored unless the prompt still holds that id.
    Q_INVOKABLE void confirmAddPrompt(const QString &id);
    // The edit sheet's fields (null for none); nothing happens for an unknown id or a refused pattern.
    Q_INVOKABLE void updateAddress(const QString &id, const QString &pattern, const QVariant &hostName,
                                   const QVariant &user, const QVariant &port);
    Q_INVOKABLE void enableRules();
    // Returns a token (0 when nothing is pending); ends with operationFinished.
    Q_INVOKABLE int confirmPendingEnable();

    // --- Drops on key cards and aliases ---
    void handleDrop(const QList<AddressDragItem> &items, const QString &keyID);
    // What a DropArea hands over (each of drop.formats mapped to drop.getDataAsString(format)).
    Q_INVOKABLE void handleDropData(const QVariantMap &formatsToText, const QString &keyID);
    QString suggestedAliasName(const Address &address, const QString &targetKeyID) const;
    void resolveAliasPrompt(const AliasPrompt &prompt, bool createAlias, const QString &name);
    // Ignored unless the alias prompt still holds that id (one submission per request).
    Q_INVOKABLE void resolveAliasPrompt(const QString &promptID, bool createAlias, const QString &name);
    // The payloads the views drag: addresses (patterns in list order) and a key's public key.
    QMimeData *addressDragData(const QList<QUuid> &ids, DragSource source) const;
    QMimeData *publicKeyDragData(const SSHKey &key) const;
    // Drags run from C++: Qt Quick's own drag carries no data to a DropArea. Copy action only.
    Q_INVOKABLE void startAddressDrag(QQuickItem *item, const QStringList &ids, const QString &source);
    Q_INVOKABLE void startPublicKeyDrag(QQuickItem *item, const QString &keyID);

    // --- Rules as a whole and the host test ---
    Q_INVOKABLE void setKeychainDefaults(bool on);
    QCoro::Task<> disableRulesAsync();
    QCoro::Task<> rebuildRulesFileAsync();
    QCoro::Task<> importRuleAsync(ExternalRule rule);
    // The end of a rewrite of the rules file: its failure as an error banner, or the fresh
    // state, no undo steps from before it, and the done banner.
    QCoro::Task<> finishRulesRewrite(std::optional<QString> failure, QString doneBanner);
    QCoro::Task<LineRemovalPlan> planRemovalAsync(QString identityPath, bool deleteEmptyBlocks);
    // Throws the store's error; shows nothing itself.
    QCoro::Task<> removeMissingKeyLinesAsync(LineRemovalPlan plan);
    QCoro::Task<HostTestResult> testHostAsync(QString input);

    Q_INVOKABLE int disableRules();
    Q_INVOKABLE void rebuildRulesFile();
    // Ignored (0) unless the import preview still holds that rule.
    Q_INVOKABLE int importRule(const QString &ruleID);
    // Ends with removalPlanReady(token, plan record) or, when the files can't be read, with a failed operationFinished.
    Q_INVOKABLE int planRemoval(const QString &identityPath, bool deleteEmptyBlocks);
    Q_INVOKABLE int removeMissingKeyLines(const QVariant &planRecord);
    // Ends with hostTestFinished(token, result).
    Q_INVOKABLE int testHost(const QString &input);

    // --- Key actions ---
    void copyPublicKey(const SSHKey &key);
    // Returns the new key's id. The passphrase lives only for the operation.
    QCoro::Task<QString> createKeyAsync(NewKeyRequest request, bool addToAgent, bool copyWhenDone);
    QCoro::Task<> renameKeyAsync(SSHKey key, QString newName);
    QCoro::Task<> trashKeyAsync(SSHKey key);
    QCoro::Task<> fixPermissionsAsync(SSHKey key);
    QCoro::Task<> addToAgentAsync(SSHKey key, std::optional<QString> passphrase);
    QCoro::Task<> regeneratePublicKeyAsync(SSHKey key, std::optional<QString> passphrase);
    QCoro::Task<> changePassphraseAsync(SSHKey key, QString oldPassphrase, QString newPassphrase,
                                        bool addToAgent);
    QCoro::Task<> performKeyActionAsync(SSHKey key, UnlockRequest::Action action);
    QCoro::Task<> importKeyFromAsync(QString path);

    // The sheets' C++ forms call these with the passphrases (never script): each returns a token
    // and ends with operationFinished(token, ok, message, keyID). createKey then assigns the
    // addresses text to the new key after the new-key sheet's short wait, even when the sheet is gone.
    int createKey(NewKeyRequest request, bool addToAgent, bool copyWhenDone, const QString &addressesText);
    int addToAgent(const QString &keyID, std::optional<QString> passphrase);
    int regeneratePublicKey(const QString &keyID, std::optional<QString> passphrase);
    int changePassphrase(const QString &keyID, QString oldPassphrase, QString newPassphrase, bool addToAgent);

    Q_INVOKABLE void copyPublicKey(const QString &keyID);
    // Ignored (0) unless the rename sheet shows that key and no rename of it runs.
    Q_INVOKABLE int renameKey(const QString &keyID, const QString &newName);
    // Ignored unless the Trash confirmation shows that key.
    Q_INVOKABLE void trashKey(const QString &keyID);
    Q_INVOKABLE void fixPermissions(const QString &keyID);
    // "addToAgent" or "regeneratePublicKey".
    Q_INVOKABLE void performKeyAction(const QString &keyID, const QString &action);
    // Imports the file the shell's chooser gave (nothing for an empty path).
    Q_INVOKABLE void importKeyFrom(const QString &path);
    // Copies the key for the service's page, which the view opens.
    Q_INVOKABLE void uploadPublicKey(const QString &keyID);

    // The wait of the new-key sheet before its addresses are assigned (tests shorten it).
    std::chrono::milliseconds newKeyAddressDelay{450};

Q_SIGNALS:
    void hostTestFinished(int token, const QVariant &result);
    void removalPlanReady(int token, const QVariant &plan);

private:
    enum class CommitMode { registerUndo, silent };
    using MakeUndoCommand = std::function<QUndoCommand *(const QList<Address> &before, const QList<Address> &after)>;
    struct WaitingCommit {
        QList<Address> before;
        QList<Address> after;
        QString actionName;
    };
    struct PendingRename {
        SSHKey oldKey;
        QString newPath;
    };
    friend class RenameKeyCommand;

    bool commitEdit(const QList<Address> &list, const QString &actionName, CommitMode mode,
                    const MakeUndoCommand &makeCommand = {});
    // An undo step's change (from one of its lists to the other) made on the list as it stands;
    // refused with an error banner when it no longer applies there.
    bool commitStep(const QList<Address> &from, const QList<Address> &to, const QString &actionName,
                    AddressEditCommand::Direction direction);
    // Takes an edit's step off the stack after its write was refused.
    void dropRefusedStep(const QList<Address> &before, const QList<Address> &after);
    void persistAddresses(const QList<Address> &list, const QList<Address> &previous);
    QCoro::Task<> runPersist(QList<Address> list, QList<Address> previous);
    QCoro::Task<> runKeychainWrite(bool oldValue, bool newValue);
    MakeUndoCommand renameCommandFor(const SSHKey &oldKey, const QString &newPath);
    void openAliasPrompt(const Address &address, const QString &keyID);
    // Commits that waited for an import or rebuild, made again on the list it produced.
    void beginStructuralChange();
    void endStructuralChange();
    void clearUndoSteps();
    QCoro::Task<> runTracked(QCoro::Task<> task);
    QCoro::Task<> runOperation(int token, QCoro::Task<> task, QString requestKey = {});
    // Throws when another file-changing operation runs on the key.
    void claimKey(const SSHKey &key);
    void releaseKey(const SSHKey &key) { m_busyKeys.remove(key.identityPath); }
    // A rename record goes once no write is on its way and the addresses no longer name the
    // old file; while they do, it stays for the next start.
    void settleRenameRecord(const RenameJournal::Entry &entry);
    void removeSettledRenameRecords();
    // Whether an address of ours names that key file.
    bool anyAddressUses(const QString &path) const;

    int m_structuralChanges = 0;
    QList<WaitingCommit> m_waitingCommits;
    // The Keychain flag switched while an import or rebuild ran: written on the list it produced.
    std::optional<bool> m_waitingKeychain;
    // The list the edit held for the enable sheet was made on, by the sheet's id.
    std::optional<std::pair<QUuid, QList<Address>>> m_pendingBase;
    // Counts an operation that changes files until its rules are handed to a write.
    class FileChange;
    QHash<QUuid, PendingRename> m_pendingRenames;
    QList<RenameJournal::Entry> m_interruptedRenames;
    QList<RenameJournal::Entry> m_settlingRenameRecords;
    QSet<QString> m_busyKeys;
    QSet<QString> m_runningRequests;
};

template <typename F>
auto AppModel::runJobOn(QThreadPool *pool, F job) -> QCoro::Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    // The job catches its own exception: QtConcurrent would wrap it, and the original type is
    // what the callers tell cases apart by.
    if constexpr (std::is_void_v<T>) {
        QFuture<std::exception_ptr> future = QtConcurrent::run(pool, [job = std::move(job)]() mutable {
            try {
                job();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
        QFuture<Outcome> future = QtConcurrent::run(pool, [job = std::move(job)]() mutable {
            try {
                return Outcome(job(), nullptr);
            } catch (...) {
                return Outcome(std::nullopt, std::current_exception());
            }
        });
        Outcome outcome = co_await future;
        if (outcome.second)
            std::rethrow_exception(outcome.second);
        co_return std::move(*outcome.first);
    }
}
