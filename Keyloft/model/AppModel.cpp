/*
 * Keeps the window's state in step with the user's SSH files. A reload runs its reading and ssh
 * work as jobs and hands the results to setters. A setter that changes an input of the derived
 * data calls inputsChanged, which drops the caches built from it; publishDerived then updates the
 * row models and sends the signals, once per outermost batch. Counters noted before a co_await
 * decide afterwards whether a result may still be applied. start() begins the first reload, and
 * writes go between beginWrite and endWrite, the last of which schedules a refresh.
 */
#include "AppModel.h"

#include <algorithm>
#include <numeric>

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>

#include "KeyStore.h"
#include "ListTexts.h"
#include "ManagedFileCodec.h"
#include "OpenSSHTools.h"
#include "PosixIO.h"
#include "ProcessRunner.h"

namespace {

// The order of names the window uses everywhere (keys, hosts): the collator of the key scan's
// sort. Qt ignores numeric mode in the C locale (web10 would precede web2), so US English
// stands in there.
const QCollator &nameCollator() {
    // Built on the first call and kept, so the default locale at that moment decides the order for
    // the rest of the run.
    static const QCollator collator = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        made.setNumericMode(true);
        // "Work" and "work" compare as equal here, so a sort that needs a fixed order between them
        // has to break the tie itself, as the sort by key does.
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

// The last component of a path, a trailing "/" ignored.
QString lastPathComponent(QString path) {
    // The size check keeps "/" from being chopped down to an empty string. "/a/b//" becomes "/a/b"
    // and gives "b".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    // A path without a slash comes back whole, and so does "/" itself.
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

// "config:12" for the rule id "<path>:12".
QString ruleLocation(const QString &ruleID) {
    // Only the piece after the last colon is the line; the others are joined again, so a path may
    // hold a colon itself: "/etc/a:b:12" gives "a:b:12". An empty id gives a bare ":".
    QStringList pieces = ruleID.split(u':', Qt::SkipEmptyParts);
    const QString line = pieces.isEmpty() ? QString() : pieces.takeLast();
    return lastPathComponent(pieces.join(u':')) + u':' + line;
}

// A task nobody awaits swallows what it throws; this one catches it, so nothing escapes.
QCoro::Task<> detached(QCoro::Task<> task) {
    // The parameter lives in this coroutine's frame, so the awaited task stays alive after the
    // caller has dropped the task returned here. QCoro tasks start at once, so the work has
    // already run up to its first suspension when this is entered.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Stops a linked source when another one is stopped.
struct RequestStop {
    // A copied stop_source shares its state with the original, so a stop requested here reaches
    // the tokens taken from the original.
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
};

// Tells whether the value changed, which is what the setters base their signals on: storing an
// equal value is silent. Equality is by ==, so two separate lists with equal items count as the
// same.
template<typename T> bool assign(T &member, const T &value) {
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

// The derived data, each part built on first read after its inputs changed.
struct AppModel::Derived {
    // Depends on the keys as well as on the addresses and the sort, because the sort by key
    // compares key names.
    std::optional<QList<Address>> sortedAddresses;
    std::optional<QList<SSHKey>> sortedKeys;
    // Both indexes hold positions in m_keyList, not in sortedKeys. They fit just the list they
    // were built from, so a new key list has to reset them.
    std::optional<QHash<QString, qsizetype>> keyByID;
    std::optional<QHash<QString, qsizetype>> keyByPath;
    // Grouped by the identity path of the key that a use's first identity file names.
    std::optional<QHash<QString, QList<ConfigHostUse>>> usesByKey;
    // Grouped by the keyID as the address holds it, each group sorted by specificity.
    std::optional<QHash<QString, QList<Address>>> addressesByKey;
    std::optional<QList<MissingKey>> missingKeys;
    std::optional<QList<Address>> addressesWithMissingKey;
    // The optional tells a count of 0 apart from one not made yet.
    std::optional<int> linkedHostCount;
    std::optional<QString> preview;
    struct Captions {
        // Three states: no value means not computed yet, a null string means computed with nothing
        // to say, any other string is the caption.
        std::optional<QString> alsoOffers;
        std::optional<QString> overlap;
        std::optional<QString> overridden;
    };
    // Dropped as a whole when addresses or conflicts change, not per address: an edit of one
    // address can change what the captions of the others say.
    QHash<QUuid, Captions> captions;
    // Key names by id, built on first use.
    std::optional<QHash<QString, QString>> keyNamesByID;
    // The row of each address id, built on first use.
    std::optional<QHash<QUuid, qsizetype>> addressByID;
    // The collator's sort key of each pattern or key name sorted lately. A key depends on the
    // text alone, so the cache outlives input changes: an edit recomputes only new texts.
    QHash<QString, QCollatorSortKey> sortKeys;
    // The order of the last sort by host or priority, which depends on the patterns alone,
    // with the patterns it was made for: an edit that keeps them keeps the order.
    struct PatternOrder {
        AddressSort sort;
        // Item i is the pattern of address i in m_addresses. The order may be reused only while
        // the two lists match item by item.
        QList<HostPattern> patterns;
        // The value at place n is the row in m_addresses that is shown there: patterns b, a, c
        // sorted by host give 1, 0, 2.
        std::vector<qsizetype> order;
    };
    std::optional<PatternOrder> patternOrder;

    // The index of the first key of each identity path, built on first use.
    const QHash<QString, qsizetype> &keyIDIndex(const QList<SSHKey> &keys) {
        if (!keyByID) {
            // insert() replaces, so filling from the end keeps the first key for an id.
            QHash<QString, qsizetype> index;
            for (qsizetype i = keys.size() - 1; i >= 0; --i)
                index.insert(keys[i].identityPath, i);
            keyByID = std::move(index);
        }
        return *keyByID;
    }

    // The index of the first key that a path names in any of its four forms.
    const QHash<QString, qsizetype> &keyPathIndex(const QList<SSHKey> &keys) {
        if (!keyByPath) {
            // The first key in list order that matches by any of the four forms wins: filling
            // from the last key to the first leaves the earliest one in place.
            QHash<QString, qsizetype> index;
            for (qsizetype i = keys.size() - 1; i >= 0; --i) {
                // A key with the public file "/k/id.pub" is found by that path and by "/k/id", and
                // also by its private file and its identity path where those differ.
                const SSHKey &key = keys[i];
                if (key.publicKeyURL && key.publicKeyURL->endsWith(u".pub"))
                    index.insert(key.publicKeyURL->chopped(4), i);
                if (key.publicKeyURL)
                    index.insert(*key.publicKeyURL, i);
                if (key.privateKeyURL)
                    index.insert(*key.privateKeyURL, i);
                index.insert(key.identityPath, i);
            }
            keyByPath = std::move(index);
        }
        return *keyByPath;
    }
};

// What the derived properties were last notified with.
struct AppModel::Notified {
    QList<MissingKey> missingKeys;
    QList<Address> addressesWithMissingKey;
    // Starting at 0 means that a first publish with no linked host sends no signal.
    int linkedHostCount = 0;
    // Seeded by the constructor with the text of the starting state, so the first publish signals
    // only if the text differs from it.
    QString preview;
};

// Groups changes: the derived properties are published once, when the outermost batch ends.
class AppModel::Batch {
public:
    // Batches may nest. While the depth is above 0, inputsChanged still drops caches at once but
    // only collects the changed inputs for later.
    explicit Batch(AppModel *model) : m_model(model) { ++m_model->m_batchDepth; }
    ~Batch() {
        // With nothing collected publishDerived returns at once, so a batch in which no value
        // changed sends nothing.
        if (--m_model->m_batchDepth == 0)
            m_model->publishDerived();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    // A raw pointer: the model has to outlive the batch. A batch must therefore not stay open
    // across a co_await, during which the model can be destroyed.
    AppModel *m_model;
};

AppModel::AppModel(SSHEnvironment env, AppModelTiming timing, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_timing(timing), m_store(std::make_shared<ConfigStore>(m_env)),
      m_keyOps(m_env), m_resolver(m_env), m_keys(this), m_sortedAddresses(this),
      m_externalRules(this), m_derived(std::make_unique<Derived>()),
      m_notified(std::make_unique<Notified>()) {
    m_pool.setMaxThreadCount(8);
    // With a single thread the jobs of this pool can't overlap, and those of equal priority run in
    // the order they were queued.
    m_writePool.setMaxThreadCount(1);
    // Starting the timer again while it runs begins the interval anew, so a burst of file changes
    // ends in one refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setInterval(m_timing.refreshDebounce);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        // The token belongs to the source that the latest scheduleRefresh made, so the next call
        // can cut this refresh's ssh runs short.
        detached(runRefresh(m_refreshStop.get_token()));
        // The single-shot timer is inactive by now, but runRefresh has already counted itself as a
        // running task. Asking in this order keeps the model from looking idle between the timer
        // and the reload.
        updateIdle();
    });
    m_notified->preview = managedPreviewText();
    connectVisualizerPayload();
}

AppModel::~AppModel() {
    // A quit must not leave a rename's rules on the old file or a new key without its addresses.
    finishFileChanges();
    // Ends the ssh runs still going; the pools then wait for the jobs, which hold what they use.
    m_refreshStop.request_stop();
    // Reloads link their ssh runs to this source too. It is what ends those started through
    // reload(), whose own token can't be stopped.
    m_lifetime.request_stop();
    m_pool.waitForDone();
    m_writePool.waitForDone();
}

// --- Setters of the observable state ---

void AppModel::setKeys(const QList<SSHKey> &keys) {
    if (!assign(m_keyList, keys))
        return;
    // Comes before the signal, so that a slot of keysChanged reads derived data made from the new
    // keys. The setters of the other inputs keep the same order.
    inputsChanged(KeysInput);
    Q_EMIT keysChanged();
}

// For values read from the file. Unlike replaceAddresses it leaves m_editGeneration alone, so
// applying a reload does not count as an edit.
void AppModel::setAddressesInternal(const QList<Address> &addresses) {
    if (!assign(m_addresses, addresses))
        return;
    inputsChanged(AddressesInput);
    Q_EMIT addressesChanged();
}

void AppModel::setKeychainDefaultsInternal(bool on) {
    if (!assign(m_keychainDefaults, on))
        return;
    inputsChanged(KeychainInput);
    Q_EMIT keychainDefaultsChanged();
}

void AppModel::replaceAddresses(const QList<Address> &addresses) {
    // Raised even if the list turns out equal. A reload that noted the older number then leaves
    // both the addresses and the keychain setting as they are.
    ++m_editGeneration;
    setAddressesInternal(addresses);
}

void AppModel::replaceKeychainDefaults(bool on) {
    ++m_editGeneration;
    setKeychainDefaultsInternal(on);
}

void AppModel::setExternalRules(const QList<ExternalRule> &rules) {
    // The row model holds the one copy of the rules, so the comparison is made against its list
    // rather than through assign.
    if (m_externalRules.rules() == rules)
        return;
    // The rows are replaced at once, even inside a batch; just the data derived from the rules
    // waits for the batch to end.
    m_externalRules.setRules(rules);
    inputsChanged(RulesInput);
    Q_EMIT externalRulesChanged();
}

void AppModel::setConfigHosts(const QList<ConfigHostUse> &uses) {
    if (!assign(m_configHosts, uses))
        return;
    inputsChanged(HostsInput);
    Q_EMIT configHostsChanged();
}

void AppModel::setConflicts(const QHash<QUuid, Conflict> &conflicts) {
    if (!assign(m_conflicts, conflicts))
        return;
    inputsChanged(ConflictsInput);
    Q_EMIT conflictsChanged();
}

void AppModel::setIncludeState(const IncludeState &state) {
    if (!assign(m_includeState, state))
        return;
    Q_EMIT includeStateChanged();
    // A Batch does not hold this back: a reload that changes the include state, the managed state
    // and the error can send up to three engine states in a row.
    updateEngineState();
}

void AppModel::setManagedState(const ManagedState &state) {
    if (!assign(m_managedState, state))
        return;
    Q_EMIT managedStateChanged();
    updateEngineState();
}

void AppModel::setConfigError(const std::optional<QString> &error) {
    if (!assign(m_configError, error))
        return;
    Q_EMIT configErrorChanged();
    updateEngineState();
}

void AppModel::setAgentFingerprints(const QSet<QString> &fingerprints) {
    if (assign(m_agentFingerprints, fingerprints))
        Q_EMIT agentFingerprintsChanged();
}

void AppModel::setUserConfigText(const QString &text) {
    if (assign(m_userConfigText, text))
        Q_EMIT userConfigTextChanged();
}

void AppModel::setOpensshVersion(const QString &version) {
    if (assign(m_opensshVersion, version))
        Q_EMIT opensshVersionChanged();
}

void AppModel::setHasLoaded(bool loaded) {
    if (assign(m_hasLoaded, loaded))
        Q_EMIT hasLoadedChanged();
}

void AppModel::setAddressSort(AddressSort sort) {
    if (!assign(m_addressSort, sort))
        return;
    inputsChanged(SortInput);
    Q_EMIT addressSortChanged();
}

void AppModel::setAddressSortName(const QString &name) {
    // A name that matches no sort leaves the present one in place.
    if (const auto sort = addressSortFromRawValue(name))
        setAddressSort(*sort);
}

QStringList AppModel::addressSortCases() const {
    QStringList names;
    for (AddressSort sort : addressSortAllCases())
        names.append(addressSortRawValue(sort));
    return names;
}

void AppModel::setBanner(const std::optional<Banner> &banner) {
    if (assign(m_banner, banner))
        Q_EMIT bannerChanged();
}

void AppModel::setSelectedKeyID(const std::optional<QString> &id) {
    // From here on the setters hold what the window shows or asks, not inputs of the derived data,
    // so they signal without calling inputsChanged.
    if (assign(m_selectedKeyID, id))
        Q_EMIT selectedKeyIDChanged();
}

void AppModel::setHighlightedKeyID(const std::optional<QString> &id) {
    if (assign(m_highlightedKeyID, id))
        Q_EMIT highlightedKeyIDChanged();
}

void AppModel::setCopiedKeyID(const std::optional<QString> &id) {
    if (assign(m_copiedKeyID, id))
        Q_EMIT copiedKeyIDChanged();
}

void AppModel::setFocusRequest(const std::optional<FocusField> &field) {
    if (assign(m_focusRequest, field))
        Q_EMIT focusRequestChanged();
}

void AppModel::setShowNewKey(bool show) {
    if (assign(m_showNewKey, show))
        Q_EMIT showNewKeyChanged();
}

void AppModel::setPendingEnable(const std::optional<PendingChange> &change) {
    if (assign(m_pendingEnable, change))
        Q_EMIT pendingEnableChanged();
}

void AppModel::setAliasPrompt(const std::optional<AliasPrompt> &prompt) {
    if (assign(m_aliasPrompt, prompt))
        Q_EMIT aliasPromptChanged();
}

void AppModel::setImportPreview(const std::optional<ExternalRule> &rule) {
    if (assign(m_importPreview, rule))
        Q_EMIT importPreviewChanged();
}

void AppModel::setEditingAddress(const std::optional<Address> &address) {
    if (assign(m_editingAddress, address))
        Q_EMIT editingAddressChanged();
}

void AppModel::setRenamingKey(const std::optional<SSHKey> &key) {
    if (assign(m_renamingKey, key))
        Q_EMIT renamingKeyChanged();
}

void AppModel::setChangingPassphraseKey(const std::optional<SSHKey> &key) {
    if (assign(m_changingPassphraseKey, key))
        Q_EMIT changingPassphraseKeyChanged();
}

void AppModel::setUnlockRequest(const std::optional<UnlockRequest> &request) {
    if (assign(m_unlockRequest, request))
        Q_EMIT unlockRequestChanged();
}

void AppModel::setTrashCandidate(const std::optional<SSHKey> &key) {
    if (assign(m_trashCandidate, key))
        Q_EMIT trashCandidateChanged();
}

void AppModel::setRemovingMissingKey(const std::optional<MissingKeyRef> &ref) {
    if (assign(m_removingMissingKey, ref))
        Q_EMIT removingMissingKeyChanged();
}

// --- Clearers ---

namespace {
bool sameID(const QUuid &id, const QString &text) {
    // QUuid::fromString gives a null id for text it can't parse. Without the first check such text
    // would match an id that was never set.
    return !id.isNull() && QUuid::fromString(text) == id;
}
} // namespace

void AppModel::clearPendingEnable(const QString &id) {
    // Clears just the request the caller saw. A sheet that closes late, after a newer request has
    // taken its place, passes the old id and changes nothing. The other clearers work the same
    // way.
    if (m_pendingEnable && sameID(m_pendingEnable->id, id))
        setPendingEnable(std::nullopt);
}

void AppModel::setAddPrompt(const std::optional<AddPrompt> &prompt) {
    if (assign(m_addPrompt, prompt))
        Q_EMIT addPromptChanged();
}

void AppModel::clearAddPrompt(const QString &id) {
    if (m_addPrompt && sameID(m_addPrompt->id, id))
        setAddPrompt(std::nullopt);
}

void AppModel::clearAliasPrompt(const QString &id) {
    if (m_aliasPrompt && sameID(m_aliasPrompt->id, id))
        setAliasPrompt(std::nullopt);
}

void AppModel::clearImportPreview(const QString &id) {
    if (m_importPreview && m_importPreview->id() == id)
        setImportPreview(std::nullopt);
}

void AppModel::clearEditingAddress(const QString &id) {
    if (m_editingAddress && sameID(m_editingAddress->id, id))
        setEditingAddress(std::nullopt);
}

void AppModel::clearRenamingKey(const QString &id) {
    if (m_renamingKey && m_renamingKey->identityPath == id)
        setRenamingKey(std::nullopt);
}

void AppModel::clearChangingPassphraseKey(const QString &id) {
    if (m_changingPassphraseKey && m_changingPassphraseKey->identityPath == id)
        setChangingPassphraseKey(std::nullopt);
}

void AppModel::clearUnlockRequest(const QString &id) {
    if (m_unlockRequest && sameID(m_unlockRequest->id, id))
        setUnlockRequest(std::nullopt);
}

void AppModel::clearTrashCandidate(const QString &id) {
    if (m_trashCandidate && m_trashCandidate->identityPath == id)
        setTrashCandidate(std::nullopt);
}

void AppModel::clearRemovingMissingKey(const QString &path) {
    if (m_removingMissingKey && m_removingMissingKey->path == path)
        setRemovingMissingKey(std::nullopt);
}

void AppModel::clearHighlightedKeyID(const QString &id) {
    // An empty optional equals no string, not even an empty one, so with nothing highlighted this
    // does nothing.
    if (m_highlightedKeyID == id)
        setHighlightedKeyID(std::nullopt);
}

void AppModel::clearBanner(const QString &id) {
    if (m_banner && sameID(m_banner->id, id))
        setBanner(std::nullopt);
}

// --- QML faces ---

QStringList AppModel::agentFingerprintList() const {
    QStringList list(m_agentFingerprints.begin(), m_agentFingerprints.end());
    // A QSet has no fixed order; sorting gives equal sets equal lists.
    list.sort();
    return list;
}

QVariant AppModel::bannerValue() const {
    // An invalid QVariant arrives in QML as undefined, which is how the views see that there is no
    // banner.
    return m_banner ? QVariant::fromValue(*m_banner) : QVariant();
}

void AppModel::setBannerValue(const QVariant &value) {
    // Views only dismiss; a banner is made by the model.
    if (value.canConvert<Banner>() && value.metaType() == QMetaType::fromType<Banner>())
        setBanner(value.value<Banner>());
    else
        setBanner(std::nullopt);
}

QVariant AppModel::focusRequestValue() const {
    return m_focusRequest ? QVariant(focusFieldName(*m_focusRequest)) : QVariant();
}

void AppModel::setFocusRequestValue(const QVariant &value) {
    // A value that names no field clears the request.
    const auto name = optionalString(value);
    setFocusRequest(name ? focusFieldFromName(*name) : std::nullopt);
}

namespace {

// For types that reach QML wrapped in a record; gadgetValue below is for those that go as they
// are.
template<typename Record, typename T> QVariant recordValue(const std::optional<T> &value) {
    return value ? QVariant::fromValue(Record(*value)) : QVariant();
}

template<typename T> QVariant gadgetValue(const std::optional<T> &value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

template<typename T> std::optional<T> variantAs(const QVariant &value) {
    // Asks for the exact type, not for one that converts to it. A setter given undefined, null or
    // another type therefore gets no value and clears its property.
    if (value.metaType() == QMetaType::fromType<T>())
        return value.value<T>();
    return std::nullopt;
}

} // namespace

QVariant AppModel::pendingEnableValue() const {
    return gadgetValue(m_pendingEnable);
}
void AppModel::setPendingEnableValue(const QVariant &value) {
    setPendingEnable(variantAs<PendingChange>(value));
}
QVariant AppModel::addPromptValue() const {
    return gadgetValue(m_addPrompt);
}

QVariant AppModel::aliasPromptValue() const {
    return gadgetValue(m_aliasPrompt);
}
void AppModel::setAliasPromptValue(const QVariant &value) {
    setAliasPrompt(variantAs<AliasPrompt>(value));
}
QVariant AppModel::unlockRequestValue() const {
    return gadgetValue(m_unlockRequest);
}
void AppModel::setUnlockRequestValue(const QVariant &value) {
    setUnlockRequest(variantAs<UnlockRequest>(value));
}
QVariant AppModel::removingMissingKeyValue() const {
    return gadgetValue(m_removingMissingKey);
}

void AppModel::setRemovingMissingKeyValue(const QVariant &value) {
    // The view may pass the bare path or the whole MissingKeyRef; anything else clears the
    // property.
    if (const auto path = optionalString(value))
        setRemovingMissingKey(MissingKeyRef{*path});
    else
        setRemovingMissingKey(variantAs<MissingKeyRef>(value));
}

QVariant AppModel::importPreviewValue() const {
    return recordValue<ExternalRuleRecord>(m_importPreview);
}

void AppModel::setImportPreviewValue(const QVariant &value) {
    const auto record = variantAs<ExternalRuleRecord>(value);
    setImportPreview(record ? std::optional(record->rule()) : std::nullopt);
}

QVariant AppModel::editingAddressValue() const {
    return recordValue<AddressRecord>(m_editingAddress);
}

void AppModel::setEditingAddressValue(const QVariant &value) {
    const auto record = variantAs<AddressRecord>(value);
    setEditingAddress(record ? std::optional(record->address()) : std::nullopt);
}

namespace {
// A key given from QML: its record, or its id.
std::optional<SSHKey> keyFromVariant(const AppModel &model, const QVariant &value) {
    // A record gives the key it carries. An id is looked up in the present list and gives nothing
    // once that key is gone.
    if (const auto record = variantAs<SSHKeyRecord>(value))
        return record->key();
    if (const auto id = optionalString(value))
        return model.findKeyWithID(*id);
    return std::nullopt;
}
} // namespace

QVariant AppModel::renamingKeyValue() const {
    return recordValue<SSHKeyRecord>(m_renamingKey);
}
void AppModel::setRenamingKeyValue(const QVariant &value) {
    setRenamingKey(keyFromVariant(*this, value));
}
QVariant AppModel::changingPassphraseKeyValue() const {
    return recordValue<SSHKeyRecord>(m_changingPassphraseKey);
}

void AppModel::setChangingPassphraseKeyValue(const QVariant &value) {
    setChangingPassphraseKey(keyFromVariant(*this, value));
}

QVariant AppModel::trashCandidateValue() const {
    return recordValue<SSHKeyRecord>(m_trashCandidate);
}
void AppModel::setTrashCandidateValue(const QVariant &value) {
    setTrashCandidate(keyFromVariant(*this, value));
}

QVariantList AppModel::missingKeyRecords() const {
    QVariantList list;
    // The chips are made anew at each read, as their texts depend on more than the list of missing
    // keys itself.
    for (const MissingKey &missing : missingKeys())
        list.append(QVariantMap{{QStringLiteral("path"), missing.path},
                                {QStringLiteral("uses"), configHostChipRecords(missing.uses, *this)}});
    return list;
}

// --- Status ---

EngineState AppModel::engineState() const {
    return m_engineState;
}

void AppModel::updateEngineState() {
    // The one place where the engine state is derived. The setters of its three inputs call it
    // after their own signal, so engineStateChanged comes second.
    if (assign(m_engineState, EngineState::derive(m_managedState, m_configError, m_includeState)))
        Q_EMIT engineStateChanged();
}

// --- Start-up, reload and refresh ---

void AppModel::start() {
    if (m_started)
        return;
    // Set before the tasks below, which begin running within this call, so that a second start()
    // at any later point does nothing.
    m_started = true;
    // Runs side by side with the reload and the version query; none of the three waits for
    // another.
    detached(removeLeftovers());
    // The lambda captures nothing and takes the model as a parameter: the coroutine's frame keeps
    // its parameters, while a capture would go with the temporary lambda object at the first
    // suspension.
    detached([](AppModel *model) -> QCoro::Task<> {
        QPointer<AppModel> self(model);
        // The check for interrupted renames compares its records with the keys, addresses and
        // engine state that this reload puts in place, so it has to come after.
        co_await model->reload();
        if (self)
            co_await model->checkInterruptedRenames();
    }(this));
    detached(loadOpenSSHVersion());
}

QCoro::Task<> AppModel::reload() {
    // A default stop_token can't be stopped, so just the model's end cuts the ssh runs of this
    // reload short.
    co_await runReload(std::stop_token());
}

QCoro::Task<> AppModel::runRefresh(std::stop_token stop) {
    co_await runReload(std::move(stop));
}

namespace {
// Counts a running task of the model while it lives.
class TaskGuard {
public:
    TaskGuard(AppModel *model, const std::function<void(AppModel *, int)> &track)
        : m_model(model), m_track(track) {
        // Counts up now and down in the destructor. As a local of a coroutine the guard is
        // destroyed on each way out: the end, an early co_return or an exception.
        m_track(model, +1);
    }
    ~TaskGuard() {
        // The model may have been destroyed while the task was suspended; its count is gone with
        // it.
        if (m_model)
            m_track(m_model.data(), -1);
    }
    TaskGuard(const TaskGuard &) = delete;
    TaskGuard &operator=(const TaskGuard &) = delete;

private:
    QPointer<AppModel> m_model;
    std::function<void(AppModel *, int)> m_track;
};
} // namespace

QCoro::Task<> AppModel::runReload(std::stop_token external) {
    // A refresh's stop or the model's end stops this reload's ssh runs, not the reload.
    std::stop_source linked;
    // If the token is already stopped, the callback runs inside this constructor and the linked
    // source is stopped from the start.
    std::stop_callback stopWithRefresh(external, RequestStop{linked});
    std::stop_callback stopWithModel(m_lifetime.get_token(), RequestStop{linked});
    const std::stop_token stop = linked.get_token();

    // The model can be destroyed during any co_await below. That is why self is checked after each
    // one before a member is touched, and why the jobs work on local copies.
    QPointer<AppModel> self(this);
    const TaskGuard guard(this, [](AppModel *model, int delta) {
        model->trackTask(delta);
        // Sent on each way out, so it pairs with reloadStarted even when the reload ends early.
        // The task count has dropped by then, so idleChanged may come first.
        if (delta < 0)
            Q_EMIT model->reloadFinished();
    });
    Q_EMIT reloadStarted();
    // Numbers the reloads in the order they begin. If reload 2 overtakes reload 1, it sets
    // m_appliedSnapshot to 2, and reload 1 then finds that 1 > 2 is false and applies no snapshot.
    const quint64 number = ++m_reloadCounter;
    // A change of the model's own made while this reload reads must not be replaced by the
    // older file state: its write's own refresh brings the file's.
    const quint64 generation = m_editGeneration;
    // Nor may a file read while a write of the model's own was on its way: the read can come
    // before the write lands, and the write's own refresh brings the file's state.
    const quint64 writeEvents = m_writeEvents;
    // A write that began before this reload and ends after its check leaves m_writeEvents the same
    // throughout, so the counter alone would miss it.
    const bool writing = m_inFlightWrites > 0;

    // After a Sync every answer comes from ssh again, kept answers and unchanged files or not:
    // ssh's answer may have changed without a file changing.
    const quint64 sync = m_syncsAsked;
    // An immediate refresh raises m_syncsAsked, and the difference lasts until some reload gets
    // through its analysis uncut. With 3 asked and 2 answered, a reload that is cut short passes
    // the duty on to the next one.
    const bool askAgain = sync > m_syncsAnswered;

    // The job shares ownership of the store, which so stays valid for as long as the job runs.
    const std::shared_ptr<ConfigStore> store = m_store;
    // Jobs are named: g++ 12 destroys a temporary lambda in a co_await expression twice.
    // Read without adopting it as the base of the next write: only a snapshot this reload
    // applies may be that (see below).
    const auto loadJob = [store, askAgain] { return store->load(false, askAgain); };
    const ConfigSnapshot snapshot = co_await runJob(loadJob);
    if (!self)
        co_return;
    const SSHEnvironment env = m_env;
    // The scan also covers the identity files the config names, so it can't begin before the
    // config has been loaded.
    const QStringList referenced = snapshot.referencedIdentityPaths;
    const auto scanJob = [env, referenced] { return KeyStore::scan(env, referenced); };
    const QList<SSHKey> keys = co_await runJob(scanJob);
    if (!self)
        co_return;

    // An older reload that ends later never puts back what a newer one applied.
    if (number > m_appliedSnapshot) {
        m_appliedSnapshot = number;
        // One batch for all the setters, so the row models and the derived signals are brought up
        // from keys, addresses and rules of the same snapshot.
        const Batch batch(this);
        setKeys(keys);
        // Guards just the two values the model edits itself. If m_writeEvents was 4 at the start
        // and a write has since made it 5, the keys, rules and states below are still applied
        // while the addresses stay as edited.
        if (!writing && m_writeEvents == writeEvents && m_editGeneration == generation) {
            setAddressesInternal(snapshot.managed.addresses);
            setKeychainDefaultsInternal(snapshot.managed.keychainDefaults);
            // The model's list is now the file's: the next write may replace exactly these bytes.
            store->adoptRules(snapshot.rulesBytes);
        }
        setExternalRules(snapshot.externalRules);
        setIncludeState(snapshot.includeState);
        setManagedState(snapshot.managedState);
        // An existing ~/.ssh/config that can't be read blocks changes as a config error does.
        setConfigError(snapshot.configError ? snapshot.configError : snapshot.userConfigError);
        setUserConfigText(snapshot.userConfigText.value_or(QString()));
        setHasLoaded(true);
        // The watched folders follow the files of the snapshot just applied; a reload that was
        // overtaken doesn't touch the watcher.
        startWatching(snapshot.configFilePaths);
    }

    const KeyOperations keyOps = m_keyOps;
    // Numbered when the agent is asked, not when the reload began: a reload overtaken at its
    // snapshot can still bring the later listing.
    const quint64 listing = ++m_agentListings;
    const auto agentJob = [keyOps, stop] {
        QSet<QString> listed = keyOps.agentFingerprints(stop);
        // Read in the job after the listing, so a stop at any time during the run marks it as cut.
        // A listing that was just complete may be dropped too, which leaves the earlier marks in
        // place.
        return std::pair(listed, stop.stop_requested());
    };
    const std::pair<QSet<QString>, bool> agent = co_await runJob(agentJob);
    const QSet<QString> &fingerprints = agent.first;
    const bool agentCut = agent.second;
    if (!self)
        co_return;
    // A listing cut short is empty, which would clear every "in agent" mark.
    if (!agentCut && listing > m_appliedAgent) {
        m_appliedAgent = listing;
        setAgentFingerprints(fingerprints);
    }

    // A newer reload applied its snapshot: the analysis is its to make.
    if (number < m_appliedSnapshot)
        co_return;
    const quint64 hash = snapshot.contentHash;
    // With unchanged content the hosts and conflicts on show still hold, and the ssh runs are
    // saved. Only a pending Sync goes on regardless.
    if (m_lastConfigHash == hash && !askAgain)
        co_return;
    // Recorded before the analysis, so that another reload of the same content doesn't start it a
    // second time. The cut and the overtaken outcomes below put the value right again.
    m_lastConfigHash = hash;

    const QList<ExternalRule> rules = snapshot.externalRules;
    const auto hostsJob = [store, rules, stop, askAgain] {
        QList<ConfigHostUse> uses = store->resolveConfigHosts(rules, stop, askAgain);
        return std::pair(uses, stop.stop_requested());
    };
    const std::pair<QList<ConfigHostUse>, bool> analysis = co_await runJob(hostsJob);
    const QList<ConfigHostUse> &hosts = analysis.first;
    const bool hostsCut = analysis.second;
    if (!self)
        co_return;
    // Stays empty if the host analysis was cut, so that case leaves by the same way as conflicts
    // cut short.
    std::optional<QHash<QUuid, Conflict>> conflicts;
    if (!hostsCut)
        conflicts = co_await computeConflicts(stop, askAgain);
    if (!self)
        co_return;
    // Marks just the Syncs known when this reload began. One asked for while it ran stays open and
    // is answered by a later reload.
    if (conflicts)
        m_syncsAnswered = std::max(m_syncsAnswered, sync);
    if (!conflicts) {
        // Cut short: partial uses and conflicts stand for nothing, and the next reload must
        // compute them again even though the files are unchanged.
        if (m_lastConfigHash == hash)
            m_lastConfigHash.reset();
        co_return;
    }
    // Analyses are ordered by what was applied last, apart from the snapshots, because a reload
    // may apply its snapshot and then end its analysis after a newer one.
    if (number > m_appliedAnalysis) {
        m_appliedAnalysis = number;
        m_appliedAnalysisHash = hash;
        // Hosts and conflicts both feed the key cards, so they are published in one step.
        const Batch batch(this);
        setConfigHosts(hosts);
        setConflicts(*conflicts);
    } else if (m_lastConfigHash == hash) {
        // A newer reload's results stand, and so does the hash they were computed for.
        m_lastConfigHash = m_appliedAnalysisHash;
    }
}

QCoro::Task<std::optional<QHash<QUuid, Conflict>>> AppModel::computeConflicts(std::stop_token stop,
                                                                              bool askAgain) {
    // An empty hash is a complete answer: the caller clears the conflicts it had. An empty
    // optional, further down, means the run was cut short and says nothing. In a reload this must
    // run after setIncludeState, whose value it reads.
    if (m_includeState.kind != IncludeState::Kind::installed)
        co_return QHash<QUuid, Conflict>();
    const std::shared_ptr<ConfigStore> store = m_store;
    // Copied now, so an edit made while the job runs is not part of its answer.
    const ManagedConfig config{m_addresses, m_keychainDefaults};
    const QList<ExternalRule> rules = externalRules();
    const auto conflictsJob = [store, config, rules, stop, askAgain] {
        QHash<QUuid, Conflict> found = store->detectConflicts(config, rules, stop, askAgain);
        return std::pair(found, stop.stop_requested());
    };
    const std::pair<QHash<QUuid, Conflict>, bool> result = co_await runJob(conflictsJob);
    if (result.second)
        co_return std::nullopt;
    co_return result.first;
}

QCoro::Task<> AppModel::refreshConflicts() {
    QPointer<AppModel> self(this);
    const TaskGuard guard(this, [](AppModel *model, int delta) { model->trackTask(delta); });
    // Works on the list the model holds, without reading the files again. A run cut short leaves
    // the conflicts on show as they are.
    const auto conflicts = co_await computeConflicts(m_lifetime.get_token());
    if (self && conflicts)
        setConflicts(*conflicts);
}

QCoro::Task<> AppModel::loadOpenSSHVersion() {
    QPointer<AppModel> self(this);
    const TaskGuard guard(this, [](AppModel *model, int delta) { model->trackTask(delta); });
    const SSHEnvironment env = m_env;
    const double timeout = m_timing.versionTimeoutSeconds;
    const std::stop_token stop = m_lifetime.get_token();
    // Declared outside the try block: after a failure it is still empty, and so is the version
    // made from it.
    QString output;
    try {
        const auto versionJob = [env, timeout, stop] {
            return ProcessRunner::run(env.sshPath, OpenSSHTools::versionArguments(),
                                      env.baseProcessEnvironment(), timeout, stop);
        };
        const ProcessResult result = co_await runJob(versionJob);
        // ssh prints its version to standard error, not to standard output.
        output = result.standardError();
    } catch (...) {
        // Not executable, too slow: the status bar shows no version.
    }
    if (self)
        setOpensshVersion(parseOpenSSHVersion(output));
}

QStringList AppModel::interruptedRenames() const {
    QStringList renames;
    for (const RenameJournal::Entry &entry : m_interruptedRenames)
        renames.append(QStringLiteral("“%1” to “%2”").arg(entry.oldPath, entry.newPath));
    return renames;
}

QCoro::Task<> AppModel::checkInterruptedRenames() {
    QPointer<AppModel> self(this);
    const TaskGuard guard(this, [](AppModel *model, int delta) { model->trackTask(delta); });
    struct Found {
        RenameJournal::Entry entry;
        bool oldExists = false;
        bool newExists = false;
    };
    const SSHEnvironment env = m_env;
    // The journal and the disk are read in the job; the comparison with the model's state follows
    // once it is back.
    const auto readJob = [env] {
        QList<Found> found;
        for (const RenameJournal::Entry &entry : RenameJournal::readAll(env))
            found.append({entry, PosixIO::existsWithoutFollowing(entry.oldPath),
                          PosixIO::existsWithoutFollowing(entry.newPath)});
        return found;
    };
    const QList<Found> found = co_await runJob(readJob);
    // Without readable rules nothing can be told: the records wait for a later start.
    if (!self || found.isEmpty() || engineState().isBlocked())
        co_return;
    QList<RenameJournal::Entry> offered;
    QStringList stale;
    for (const Found &item : found) {
        const RenameJournal::Entry &entry = item.entry;
        // A rename of this run that is still moving its files.
        if (m_busyKeys.contains(entry.oldPath))
            continue;
        // A record whose old path no address uses has no rule left to bring over, so it counts as
        // stale. An empty old path is ruled out first.
        const bool named = !entry.oldPath.isEmpty() && anyAddressUses(entry.oldPath);
        // Only a record this window could have written: its new file a private key in the keys
        // folder itself, holding the very public key it recorded.
        const bool inKeysFolder = QDir::cleanPath(entry.newPath) == entry.newPath &&
                                  QFileInfo(entry.newPath).path() == QDir::cleanPath(m_env.sshDir);
        const std::optional<SSHKey> renamed = findKeyWithID(entry.newPath);
        // The check for an empty recorded key comes first, because two empty texts would otherwise
        // count as the same key. The pointer-like tests must stay ahead of the members they guard.
        const bool sameKey = !entry.publicKey.isEmpty() && renamed && renamed->hasPrivateKey() &&
                             !renamed->isOutsideSSHDirectory && renamed->publicKeyLine &&
                             RenameJournal::keyBlob(*renamed->publicKeyLine) == entry.publicKey;
        // With the old file gone and the new one in place the move itself is done and the rules
        // alone lag behind. A record that fails any part of this is deleted rather than offered.
        if (named && inKeysFolder && !item.oldExists && item.newExists && sameKey)
            offered.append(entry);
        else
            stale.append(entry.file);
    }
    if (!stale.isEmpty()) {
        const auto removeJob = [stale] {
            for (const QString &file : stale)
                RenameJournal::remove(file);
        };
        co_await runJob(removeJob);
        if (!self)
            co_return;
    }
    if (offered != m_interruptedRenames) {
        m_interruptedRenames = offered;
        Q_EMIT interruptedRenamesChanged();
    }
}

QCoro::Task<> AppModel::removeLeftovers() {
    QPointer<AppModel> self(this);
    const TaskGuard guard(this, [](AppModel *model, int delta) { model->trackTask(delta); });
    const std::shared_ptr<ConfigStore> store = m_store;
    const SSHEnvironment env = m_env;
    // What could not be cleared, and each version kept that only a killed run's file held.
    QStringList messages;
    const auto storeJob = [store] { return store->removeLeftovers(); };
    const auto keysJob = [env] { KeyOperations::removeLeftovers(env); };
    try {
        messages.append(co_await runJob(storeJob));
    } catch (const KeyloftError &error) {
        // A KeyloftError carries a text for the user; any other exception is dropped without one.
        messages.append(error.message());
    } catch (...) {
    }
    // A try block of its own, so a failure in the store's clean-up doesn't keep the keys' clean-up
    // from running.
    try {
        co_await runJob(keysJob);
    } catch (const KeyloftError &error) {
        messages.append(error.message());
    } catch (...) {
    }
    if (self && !messages.isEmpty())
        showErrorBanner(messages.join(u' '));
}

QString AppModel::parseOpenSSHVersion(const QString &output) {
    // Keeps what stands before the first comma and turns underscores into spaces: "Name_1.2, more"
    // gives "Name 1.2".
    const QStringList pieces = output.trimmed().split(u',', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString version = pieces.first();
    version.replace(u'_', u' ');
    return version;
}

void AppModel::scheduleRefresh(bool immediate) {
    // Cuts the ssh runs of the refresh under way. That refresh still applies the files it has
    // read, unless a newer one got there first.
    m_refreshStop.request_stop();
    // A stopped source can't be used again, so the next refresh gets a new one.
    m_refreshStop = std::stop_source();
    if (immediate) {
        // Counted before the refresh is started, since runReload reads the number on its way in.
        ++m_syncsAsked;
        // The immediate refresh takes the place of one still waiting for its interval.
        m_refreshTimer.stop();
        detached(runRefresh(m_refreshStop.get_token()));
    } else {
        m_refreshTimer.start();
    }
    updateIdle();
}

QStringList AppModel::watchedDirectories(const QStringList &configFilePaths) const {
    // The keys folder is a candidate whatever the config names, and the set removes folders that
    // several files share.
    QSet<QString> folders{m_env.sshDir};
    for (const QString &path : configFilePaths) {
        // "/a/b/config" gives "/a/b" and "/config" gives "/"; a path without a slash names no
        // folder and is passed over.
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash >= 0)
            folders.insert(slash == 0 ? QStringLiteral("/") : path.left(slash));
    }
    // Folders that don't exist are left out. They are looked at again when the next reload applies
    // its snapshot.
    QStringList existing;
    for (const QString &folder : folders)
        if (QFileInfo(folder).isDir())
            existing.append(folder);
    // The set has no fixed order, and startWatching compares this list with the one the current
    // watcher was given. Unsorted, equal sets could look different and replace the watcher for
    // nothing.
    std::sort(existing.begin(), existing.end());
    return existing;
}

void AppModel::startWatching(const QStringList &configFilePaths) {
    const QStringList folders = watchedDirectories(configFilePaths);
    if (m_watcher && m_watcher->paths() == folders)
        return;
    QPointer<AppModel> self(this);
    QPointer<DirectoryWatcher> previous = m_watcher;
    m_watcher = new DirectoryWatcher(
        folders, m_timing.watcherLatency,
        [self] {
            // A change seen on disk waits for the debounce and does not count as a Sync, so
            // unchanged content still ends the reload early.
            if (self)
                self->scheduleRefresh(false);
        },
        this);
    // Dropped only once its replacement watches, so no change falls between the two.
    if (previous) {
        previous->stop();
        previous->deleteLater();
    }
}

void AppModel::showBanner(const QString &message) {
    const Banner banner = Banner::make(message, false);
    setBanner(banner);
    // The timer remembers the id of its own banner, so when it fires late it can't take down a
    // newer one.
    QTimer::singleShot(m_timing.bannerLifetime, this, [this, id = banner.id] {
        if (m_banner && m_banner->id == id)
            setBanner(std::nullopt);
    });
}

void AppModel::showErrorBanner(const QString &message) {
    // Gets no timer: an error stays until it is dismissed or another banner replaces it.
    setBanner(Banner::make(message, true));
}

// --- Operations and writes ---

int AppModel::beginOperation() {
    return ++m_nextToken;
}

void AppModel::finishOperation(int token, bool ok, const QString &message, const QString &keyID) {
    // remove() tells whether the token was detached and forgets it in the same step. The banner
    // stands in for the view that no longer waits for the result; a success stays silent.
    if (m_detachedOperations.remove(token) && !ok && !message.isEmpty())
        showErrorBanner(message);
    // Sent for detached operations as well, after the banner is set.
    Q_EMIT operationFinished(token, ok, message, keyID);
}

void AppModel::detachOperation(int token) {
    // Takes only tokens that beginOperation has handed out: 0, negative numbers and numbers above
    // the last one are ignored, so the set gains no entry that can't be matched.
    if (token > 0 && token <= m_nextToken)
        m_detachedOperations.insert(token);
}

void AppModel::beginWrite() {
    ++m_inFlightWrites;
    // Raised at the start and again at the end, so a reload notices a write that began, ended or
    // did both while it was reading.
    ++m_writeEvents;
    updateIdle();
}

void AppModel::endWrite() {
    Q_ASSERT(m_inFlightWrites > 0);
    ++m_writeEvents;
    // The condition repeats the assertion because release builds commonly leave Q_ASSERT out, and
    // the count must not drop below 0. Of several overlapping writes, the last to end brings one
    // refresh for all.
    if (m_inFlightWrites > 0 && --m_inFlightWrites == 0) {
        // Comes before updateIdle: the timer is active by then, so the model doesn't look idle
        // between the write and its refresh.
        scheduleRefresh(false);
        removeSettledRenameRecords();
    }
    updateIdle();
}

bool AppModel::isIdle() const {
    // A refresh still waiting for its interval counts as busy.
    return m_runningTasks == 0 && m_inFlightWrites == 0 && !m_refreshTimer.isActive();
}

void AppModel::trackTask(int delta) {
    m_runningTasks += delta;
    updateIdle();
}

void AppModel::updateIdle() {
    if (assign(m_idle, isIdle()))
        Q_EMIT idleChanged(m_idle);
    updateChangingFiles();
}

void AppModel::updateChangingFiles() {
    // Reloads and ssh queries are left out, so a quit doesn't have to wait for them.
    const bool changing = m_fileChanges > 0 || m_inFlightWrites > 0 || m_structuralChanges > 0;
    if (assign(m_changingFiles, changing))
        Q_EMIT changingFilesChanged();
    // The flag is cleared as it is read, so the quit is asked for once. It is queued, so the code
    // that ended the last change can return before the application begins to quit.
    if (!changing && std::exchange(m_quitWhenFilesDone, false))
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}

void AppModel::finishFileChanges() {
    if (!m_changingFiles)
        return;
    // A nested event loop rather than a blocking wait: the changes under way need this thread's
    // events to go on, and would not finish if it just slept.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        // A new key's addresses go now rather than after the sheet's wait.
        for (QTimer *timer : std::as_const(m_assignTimers)) {
            // start(0) also sets the interval to 0, so the second test makes sure each timer is
            // hurried once. Without it each poll would start the timer over.
            if (timer->isActive() && timer->interval() > 0)
                timer->start(0);
        }
        if (!m_changingFiles)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

void AppModel::quitWhenFilesDone() {
    if (!m_changingFiles) {
        QCoreApplication::quit();
        return;
    }
    // updateChangingFiles acts on this as soon as the last change is done.
    m_quitWhenFilesDone = true;
    showBanner(QStringLiteral("Finishing changes to your files before quitting…"));
}

// --- Derived view data ---

void AppModel::inputsChanged(unsigned inputs) {
    // Each cache is dropped for exactly the inputs it reads. A new derived value needs its reset
    // here under each of its inputs, or it goes on showing old data.
    Derived &d = *m_derived;
    if (inputs & (AddressesInput | SortInput | KeysInput))
        d.sortedAddresses.reset();
    if (inputs & KeysInput) {
        d.sortedKeys.reset();
        d.keyByID.reset();
        d.keyByPath.reset();
        d.keyNamesByID.reset();
    }
    if (inputs & (KeysInput | HostsInput))
        d.usesByKey.reset();
    if (inputs & AddressesInput) {
        d.addressesByKey.reset();
        d.addressByID.reset();
    }
    if (inputs & (KeysInput | HostsInput | RulesInput))
        d.missingKeys.reset();
    if (inputs & (KeysInput | AddressesInput))
        d.addressesWithMissingKey.reset();
    if (inputs & (KeysInput | AddressesInput | HostsInput))
        d.linkedHostCount.reset();
    if (inputs & (AddressesInput | KeychainInput)) {
        d.preview.reset();
        // Outdates a preview that is still being encoded right away, even inside a batch, before
        // the next one is launched.
        ++m_previewGeneration;
    }
    if (inputs & (AddressesInput | ConflictsInput))
        d.captions.clear();
    // Inputs add up during a batch: new keys followed by new addresses leave both bits set for a
    // single publish.
    m_dirtyInputs |= inputs;
    if (m_batchDepth == 0)
        publishDerived();
}

void AppModel::publishDerived() {
    // Taken and cleared before anything is sent. If a slot called from here changes an input, that
    // change starts a round of its own instead of being lost when this one ends.
    const unsigned dirty = std::exchange(m_dirtyInputs, 0u);
    if (dirty == 0)
        return;
    if (dirty & KeysInput)
        m_keys.setKeys(sortedKeys());
    if (dirty & (AddressesInput | SortInput | KeysInput))
        m_sortedAddresses.setAddresses(sortedAddresses());
    // A row whose address is unchanged may still need new captions, since these compare it with
    // the other addresses and the conflicts.
    if (dirty & (AddressesInput | ConflictsInput))
        m_sortedAddresses.refreshDerivedRoles();
    // The cards' chips carry their texts: the conflicts and the rules change them too.
    if (dirty & (KeysInput | HostsInput | AddressesInput | ConflictsInput | RulesInput))
        m_keys.refreshDerivedRoles();
    // Rule rows name the keys they give.
    if (dirty & KeysInput)
        m_externalRules.refreshDerivedRoles();

    Notified &n = *m_notified;
    // Sent on any change of these inputs, not only of the list: its chips name keys and rules.
    if (dirty & (KeysInput | HostsInput | RulesInput)) {
        n.missingKeys = missingKeys();
        Q_EMIT missingKeysChanged();
    }
    if ((dirty & (KeysInput | AddressesInput)) &&
        assign(n.addressesWithMissingKey, addressesWithMissingKey()))
        Q_EMIT addressesWithMissingKeyChanged();
    if ((dirty & (KeysInput | AddressesInput | HostsInput)) && assign(n.linkedHostCount, linkedHostCount()))
        Q_EMIT linkedHostCountChanged();
    // Unlike the values above, the preview is sent later: the new text follows when its job is
    // done.
    if (dirty & (AddressesInput | KeychainInput))
        launch(publishPreview());
}

QCoro::Task<> AppModel::publishPreview() {
    // The preview encodes the whole list: on the pool, published when no newer list came.
    QPointer<AppModel> self(this);
    // Each call outdates the ones before it. If two edits come quickly, the first text finds a
    // higher number on its return and is dropped.
    const quint64 generation = ++m_previewGeneration;
    const ManagedConfig config{m_addresses, m_keychainDefaults};
    const SSHEnvironment env = m_env;
    // Named: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto previewJob = [config, env] { return ManagedFileCodec::preview(config, env); };
    QString text = co_await runJob(std::move(previewJob));
    if (!self || generation != m_previewGeneration)
        co_return;
    // managedPreviewText may have filled the cache in the meantime. The generation is unchanged,
    // so its text came from the same inputs and can stay.
    if (!m_derived->preview)
        m_derived->preview = text;
    if (assign(m_notified->preview, std::move(text)))
        Q_EMIT managedPreviewTextChanged();
}

QList<SSHKey> AppModel::sortedKeys() const {
    Derived &d = *m_derived;
    if (!d.sortedKeys) {
        // A copy is sorted, because the id and path indexes hold positions in m_keyList and would
        // point to the wrong keys if that list were reordered.
        QList<SSHKey> sorted = m_keyList;
        KeyStore::sortByName(sorted);
        d.sortedKeys = std::move(sorted);
    }
    return *d.sortedKeys;
}

QList<Address> AppModel::sortedAddresses() const {
    Derived &d = *m_derived;
    if (d.sortedAddresses)
        return *d.sortedAddresses;
    // With 100 addresses the cache below is emptied once it holds more than 264 texts; the fixed
    // 64 keeps a short list from emptying it again and again.
    const QList<Address> &source = m_addresses;
    // Texts that left the list take their keys with them once the cache grows well past it.
    if (d.sortKeys.size() > 2 * source.size() + 64)
        d.sortKeys.clear();
    // Making a sort key costs more than comparing two, so each text pays for it once instead of at
    // each comparison of the sort.
    const auto sortKey = [&d](const QString &text) {
        auto found = d.sortKeys.constFind(text);
        if (found == d.sortKeys.cend())
            found = d.sortKeys.insert(text, nameCollator().sortKey(text));
        return *found;
    };
    QList<Address> sorted;
    switch (m_addressSort) {
    case AddressSort::host:
    case AddressSort::priority: {
        const auto samePattern = [](const Address &address, const HostPattern &pattern) {
            return address.pattern == pattern;
        };
        // An edit that changes only the key of an address leaves the patterns alone and so skips
        // the sort. Given both ends, std::equal also tells lists of different length apart.
        if (!d.patternOrder || d.patternOrder->sort != m_addressSort ||
            !std::equal(source.cbegin(), source.cend(), d.patternOrder->patterns.cbegin(),
                        d.patternOrder->patterns.cend(), samePattern)) {
            Derived::PatternOrder made{m_addressSort, {}, std::vector<qsizetype>(size_t(source.size()))};
            made.patterns.reserve(source.size());
            for (const Address &address : source)
                made.patterns.append(address.pattern);
            // Starts as 0, 1, 2 and so on. Sorting positions instead of addresses gives an order
            // that can be applied again to a later list with the same patterns.
            std::iota(made.order.begin(), made.order.end(), qsizetype(0));
            if (m_addressSort == AddressSort::host) {
                std::vector<QCollatorSortKey> keys;
                keys.reserve(size_t(source.size()));
                for (const Address &address : source)
                    keys.push_back(sortKey(address.pattern.text()));
                // A stable sort: hosts that the collator finds equal keep their order from
                // m_addresses.
                std::stable_sort(made.order.begin(), made.order.end(), [&keys](qsizetype a, qsizetype b) {
                    return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
                });
            } else {
                // AddressRanking::sortBySpecificity's order.
                std::stable_sort(made.order.begin(), made.order.end(), [&source](qsizetype a, qsizetype b) {
                    return HostPattern::isMoreSpecific(source.at(a).pattern, source.at(b).pattern);
                });
            }
            d.patternOrder = std::move(made);
        }
        sorted.reserve(source.size());
        // The order may be an old one but the addresses are taken from the present list, so
        // changes to their other fields come through.
        for (const qsizetype index : d.patternOrder->order)
            sorted.append(source.at(index));
        break;
    }
    case AddressSort::key: {
        // Addresses without a (present) key sort after every named one. Names the collator
        // finds equal ("Work" and "work") are ordered by their exact text, then by pattern:
        // a strict weak order, so the sort is well defined.
        struct Entry {
            QString name;
            QCollatorSortKey sortKey;
            qsizetype index;
        };
        std::vector<Entry> entries;
        entries.reserve(size_t(source.size()));
        const QHash<QString, qsizetype> &keys = d.keyIDIndex(m_keyList);
        for (qsizetype i = 0; i < source.size(); ++i) {
            const std::optional<QString> &keyID = source.at(i).keyID;
            const auto key = keyID ? keys.constFind(*keyID) : keys.cend();
            QString name = key != keys.cend() ? m_keyList.at(*key).name : QString(QChar(0xFFFF));
            // Made before the name is moved into the entry on the next line.
            QCollatorSortKey nameKey = sortKey(name);
            entries.push_back({std::move(name), std::move(nameKey), i});
        }
        std::stable_sort(entries.begin(), entries.end(), [&source](const Entry &a, const Entry &b) {
            if (const int order = a.sortKey.compare(b.sortKey); order != 0)
                return order < 0;
            if (a.name != b.name)
                return a.name < b.name;
            return source.at(a.index).pattern.text() < source.at(b.index).pattern.text();
        });
        sorted.reserve(source.size());
        for (const Entry &entry : entries)
            sorted.append(source.at(entry.index));
        break;
    }
    }
    d.sortedAddresses = sorted;
    return sorted;
}

std::optional<SSHKey> AppModel::findKeyWithID(const std::optional<QString> &id) const {
    if (!id)
        return std::nullopt;
    const QHash<QString, qsizetype> &index = m_derived->keyIDIndex(m_keyList);
    const auto found = index.constFind(*id);
    // Gives a copy, which stays valid when a reload replaces the list.
    return found == index.cend() ? std::nullopt : std::optional(m_keyList[*found]);
}

std::optional<SSHKey> AppModel::findKeyForPath(const QString &path) const {
    // Compares the path as text with the forms in the index; links and relative parts are not
    // resolved here.
    const QHash<QString, qsizetype> &index = m_derived->keyPathIndex(m_keyList);
    const auto found = index.constFind(path);
    return found == index.cend() ? std::nullopt : std::optional(m_keyList[*found]);
}

std::optional<ExternalRule> AppModel::findExternalRuleForUse(const ConfigHostUse &use) const {
    return m_externalRules.find(use.ruleID);
}

std::optional<ExternalRule> AppModel::findExternalRule(const QString &id) const {
    return m_externalRules.find(id);
}

const QHash<QString, QString> &AppModel::keyNamesByID() const {
    Derived &d = *m_derived;
    if (!d.keyNamesByID)
        d.keyNamesByID = ListTexts::keyNames(m_keyList);
    // The reference points into the cache and is good only until the keys change next.
    return *d.keyNamesByID;
}

std::optional<Address> AppModel::findAddress(const QUuid &id) const {
    Derived &d = *m_derived;
    if (!d.addressByID) {
        QHash<QUuid, qsizetype> index;
        index.reserve(m_addresses.size());
        // Filled from the end, so the first address wins if two share an id.
        for (qsizetype i = m_addresses.size() - 1; i >= 0; --i)
            index.insert(m_addresses.at(i).id, i);
        d.addressByID = std::move(index);
    }
    const auto found = d.addressByID->constFind(id);
    return found == d.addressByID->cend() ? std::nullopt : std::optional(m_addresses.at(*found));
}

QList<ConfigHostUse> AppModel::configHostUsesForKey(const SSHKey &key) const {
    Derived &d = *m_derived;
    if (!d.usesByKey) {
        QHash<QString, QList<ConfigHostUse>> uses;
        for (const ConfigHostUse &use : m_configHosts) {
            // The first identity file alone decides the owner: a use with the files a and b is
            // listed under the key of a, not under that of b. A use without files belongs to no
            // key.
            if (use.identityFiles.isEmpty())
                continue;
            if (const auto owner = findKeyForPath(use.identityFiles.first()))
                uses[owner->identityPath].append(use);
        }
        d.usesByKey = std::move(uses);
    }
    return d.usesByKey->value(key.identityPath);
}

QList<MissingKey> AppModel::missingKeys() const {
    Derived &d = *m_derived;
    if (d.missingKeys)
        return *d.missingKeys;
    // A config host puts forward its first identity file, a rule all of its own. Hosts come before
    // rules, and the result keeps that order.
    QStringList candidates;
    for (const ConfigHostUse &use : m_configHosts)
        if (!use.identityFiles.isEmpty())
            candidates.append(use.identityFiles.first());
    for (const ExternalRule &rule : externalRules())
        candidates.append(rule.identityFiles);
    QList<MissingKey> missing;
    QSet<QString> seen;
    for (const QString &path : candidates) {
        // Repeats and paths that name a present key are passed over, so each missing path gets one
        // entry.
        if (seen.contains(path) || findKeyForPath(path))
            continue;
        seen.insert(path);
        MissingKey entry{path, {}};
        // A path that a rule names but no host has as its first file gets an entry with an empty
        // list of uses.
        for (const ConfigHostUse &use : m_configHosts)
            if (!use.identityFiles.isEmpty() && use.identityFiles.first() == path)
                entry.uses.append(use);
        missing.append(entry);
    }
    d.missingKeys = missing;
    return missing;
}

QList<Address> AppModel::addressesWithMissingKey() const {
    Derived &d = *m_derived;
    if (!d.addressesWithMissingKey) {
        // Looked up without copying the keys: this runs over every address after each edit.
        const QHash<QString, qsizetype> &keys = d.keyIDIndex(m_keyList);
        // An address with no key set is not missing one and is left out.
        QList<Address> missing;
        for (const Address &address : m_addresses)
            if (address.keyID && !keys.contains(*address.keyID))
                missing.append(address);
        d.addressesWithMissingKey = std::move(missing);
    }
    return *d.addressesWithMissingKey;
}

int AppModel::linkedHostCount() const {
    Derived &d = *m_derived;
    if (!d.linkedHostCount) {
        const QHash<QString, qsizetype> &keys = d.keyPathIndex(m_keyList);
        // Addresses and config hosts are added up: three addresses, one of them without a present
        // key, and two hosts with present keys make 4.
        int count = 0;
        for (const Address &address : m_addresses)
            if (address.keyID && keys.contains(*address.keyID))
                ++count;
        for (const ConfigHostUse &use : m_configHosts)
            if (!use.identityFiles.isEmpty() && keys.contains(use.identityFiles.first()))
                ++count;
        d.linkedHostCount = count;
    }
    return *d.linkedHostCount;
}

bool AppModel::anyAddressUses(const QString &path) const {
    // An address without a key equals no path, not even an empty one.
    return std::any_of(m_addresses.cbegin(), m_addresses.cend(),
                       [&](const Address &address) { return address.keyID == path; });
}

QList<Address> AppModel::addressesForKey(const SSHKey &key) const {
    Derived &d = *m_derived;
    if (!d.addressesByKey) {
        QHash<QString, QList<Address>> byKey;
        for (const Address &address : m_addresses)
            if (address.keyID)
                byKey[*address.keyID].append(address);
        // Sorted once per key while the cache is built, so reading the list of a key later costs
        // just a lookup.
        for (QList<Address> &list : byKey)
            AddressRanking::sortBySpecificity(list);
        d.addressesByKey = std::move(byKey);
    }
    return d.addressesByKey->value(key.identityPath);
}

std::optional<QString> AppModel::alsoOffersText(const Address &address) const {
    // Adds an empty entry on first use. The reference holds only until the hash is next changed,
    // so nothing below may add or remove an entry before the result is stored.
    Derived::Captions &captions = m_derived->captions[address.id];
    if (captions.alsoOffers)
        return captions.alsoOffers->isNull() ? std::nullopt : captions.alsoOffers;
    std::optional<QString> text;
    if (const auto found = m_conflicts.constFind(address.id); found != m_conflicts.cend()) {
        QStringList names;
        for (const QString &path : found->extraIdentities)
            names.append(lastPathComponent(path));
        QStringList locations;
        for (const QString &ruleID : found->sourceRuleIDs)
            locations.append(ruleLocation(ruleID));
        // Two extra keys and one source give, for example, "Also offers id_a, id_b (from
        // config:12)". Without sources the part in brackets is left out.
        QString result = QStringLiteral("Also offers ") + names.join(QStringLiteral(", "));
        if (!locations.isEmpty())
            result += QStringLiteral(" (from ") + locations.join(QStringLiteral(", ")) + u')';
        text = result;
    }
    // A null text stands for "computed: none".
    captions.alsoOffers = text.value_or(QString());
    return text;
}

std::optional<QString> AppModel::overlapText(const Address &address) const {
    Derived::Captions &captions = m_derived->captions[address.id];
    if (captions.overlap)
        return captions.overlap->isNull() ? std::nullopt : captions.overlap;
    std::optional<QString> text;
    const QList<Address> overlaps = AddressRanking::partialOverlaps(address, m_addresses);
    if (!overlaps.isEmpty()) {
        // Names the first overlap only, however many there are.
        const Address &other = overlaps.first();
        const Address &winner = HostPattern::isMoreSpecific(address.pattern, other.pattern) ? address : other;
        text = QStringLiteral("Overlaps with ") + other.pattern.text() + QStringLiteral(" \u2014 ") +
               winner.pattern.text() + QStringLiteral(" wins where both match");
    }
    captions.overlap = text.value_or(QString());
    return text;
}

std::optional<QString> AppModel::overriddenText(const Address &address) const {
    Derived::Captions &captions = m_derived->captions[address.id];
    if (captions.overridden)
        return captions.overridden->isNull() ? std::nullopt : captions.overridden;
    std::optional<QString> text;
    QStringList patterns;
    // An overrider with the same key makes no difference to which key is used, so it is not
    // mentioned.
    for (const Address &other : AddressRanking::overriders(address, m_addresses))
        if (other.keyID != address.keyID)
            patterns.append(other.pattern.text());
    if (!patterns.isEmpty()) {
        // At most three patterns are spelled out: a, b, c, d and e give "Overridden for a, b, c
        // and 2 more".
        QString result = QStringLiteral("Overridden for ") + patterns.mid(0, 3).join(QStringLiteral(", "));
        if (patterns.size() > 3)
            result +=
                QStringLiteral(" and ") + QString::number(patterns.size() - 3) + QStringLiteral(" more");
        text = result;
    }
    captions.overridden = text.value_or(QString());
    return text;
}

QString AppModel::managedPreviewText() const {
    Derived &d = *m_derived;
    if (d.preview)
        return *d.preview;
    // Encodes on the calling thread when the cache is empty. publishPreview fills the same cache,
    // so a read after it has finished costs nothing more.
    d.preview = ManagedFileCodec::preview(ManagedConfig{m_addresses, m_keychainDefaults}, m_env);
    return *d.preview;
}

// --- The same for QML ---

QVariant AppModel::keyWithID(const QVariant &id) const {
    const auto key = findKeyWithID(optionalString(id));
    return key ? QVariant::fromValue(SSHKeyRecord(*key)) : QVariant();
}

QVariant AppModel::keyForPath(const QString &path) const {
    const auto key = findKeyForPath(path);
    return key ? QVariant::fromValue(SSHKeyRecord(*key)) : QVariant();
}

QVariant AppModel::externalRuleForUse(const QVariant &use) const {
    const auto record = variantAs<ConfigHostUseRecord>(use);
    // Anything but a use's own record gives an invalid value, just as a use without a matching
    // rule does.
    if (!record)
        return {};
    const auto rule = findExternalRuleForUse(record->use());
    return rule ? QVariant::fromValue(ExternalRuleRecord(*rule)) : QVariant();
}

QVariantList AppModel::configHostUsesForKeyID(const QString &keyID) const {
    const auto key = findKeyWithID(keyID);
    return key ? useRecords(configHostUsesForKey(*key)) : QVariantList();
}

QVariantList AppModel::addressesForKeyID(const QString &keyID) const {
    // The id has to belong to a present key. Addresses that still name a key that is gone are not
    // found here; addressesWithMissingKey lists those.
    const auto key = findKeyWithID(keyID);
    return key ? addressRecords(addressesForKey(*key)) : QVariantList();
}

bool AppModel::isInAgent(const QString &keyID) const {
    const auto key = findKeyWithID(keyID);
    // A key without a fingerprint can't be matched and counts as not in the agent.
    return key && key->fingerprint && m_agentFingerprints.contains(*key->fingerprint);
}

QString AppModel::displayPath(const QString &path) const {
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return ::displayPath(path, m_env.homeDir);
}
