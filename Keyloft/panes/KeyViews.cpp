/*
 * Turns SSH keys and the config hosts that use them into the texts, menus and actions QML shows,
 * and lays out long address lists as wrapped chips. The KeyViews functions derive strings and
 * lists from plain values; KeyTexts unpacks the records QML passes in, calls those functions, and
 * sends actions on to the AppModel, clipboard, file chooser or Opener. AddressChipList works in
 * three stages: m_all holds every chip with its position, m_target the chips in view, and m_shown
 * the rows handed to QML. New content, fonts or sizes run relayout and then showView; scrolling
 * runs showView alone.
 */
#include "KeyViews.h"

#include <algorithm>
#include <map>

#include <QClipboard>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPointF>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSaveFile>
#include <QSizeF>
#include <QTextOption>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "AppModel.h"
#include "AppRecords.h"
#include "FileChooser.h"
#include "KeyPalette.h"
#include "Opener.h"

using namespace Qt::StringLiterals;

namespace KeyViews {

QString directoryText(const QString &sshDir, const QString &homeDir) {
    QString shown = displayPath(sshDir, homeDir);
    if (!shown.endsWith(u'/'))
        shown += u'/';
    return shown;
}

QString fileDescription(const SSHKey &key, const QString &homeDir) {
    // A path of /srv/keys/work is cut to /srv/keys before displayPath sees it. For a file directly
    // under the root the cut would leave an empty string, so "/" stands in for it.
    const qsizetype slash = key.identityPath.lastIndexOf(u'/');
    const QString folder = displayPath(slash <= 0 ? u"/"_s : key.identityPath.left(slash), homeDir);
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (key.privateKeyURL && key.publicKeyURL)
        return prefix + lastPathComponent(*key.privateKeyURL) + u" + "_s +
               lastPathComponent(*key.publicKeyURL);
    if (key.privateKeyURL)
        return prefix + lastPathComponent(*key.privateKeyURL) + u"  (no .pub file)"_s;
    if (key.publicKeyURL)
        return prefix + lastPathComponent(*key.publicKeyURL) + u"  (public key only)"_s;
    return key.identityPath;
}

std::optional<Badge> encryptionBadge(const SSHKey &key) {
    // This comes before the encryption check because with only a public key there is no private
    // file whose passphrase could be described.
    if (key.kind == SSHKey::Kind::publicOnly)
        return Badge{
            u"Agent-backed"_s, u"person"_s, u"textSecondary"_s,
            u"Only the public key is here. ssh asks your agent (e.g. 1Password) for the private half."_s};
    switch (key.encryption) {
    case SSHKey::Encryption::passphrase:
        return Badge{u"Passphrase"_s, u"lock"_s, u"green"_s, {}};
    case SSHKey::Encryption::none:
        return Badge{u"No passphrase"_s, u"lock_open"_s, u"textSecondary"_s, {}};
    case SSHKey::Encryption::unknown:
        // An unknown state gets no badge rather than a guess; card passes that on to QML as null.
        break;
    }
    return std::nullopt;
}

const QStringList &defaultKeyNames() {
    static const QStringList names{u"id_rsa"_s, u"id_ecdsa"_s, u"id_ed25519"_s, u"id_ecdsa_sk"_s,
                                   u"id_ed25519_sk"_s};
    return names;
}

QString dropZoneText(const SSHKey &key) {
    // The name alone is not enough: a key called id_rsa outside the SSH directory gets the plain
    // text.
    if (defaultKeyNames().contains(key.name) && !key.isOutsideSSHDirectory)
        return u"Drop addresses here · used by default when no rule matches"_s;
    return u"Drop addresses here"_s;
}

QString accessibilityLabel(const SSHKey &key, qsizetype addressCount) {
    return u"Key "_s + key.name + u", "_s + key.algorithm.displayName() + u", "_s +
           QString::number(addressCount) + (addressCount == 1 ? u" address"_s : u" addresses"_s);
}

// Must cover the same kinds as issueAction, since card pairs the two results for each issue. Kinds
// without a remedy give an empty text in both.
QString issueButton(const SSHKey::Issue &issue) {
    switch (issue.kind()) {
    case SSHKey::Issue::Kind::permissionsTooOpen:
        return u"Fix Permissions"_s;
    case SSHKey::Issue::Kind::missingPublicFile:
    case SSHKey::Issue::Kind::publicMismatch:
        return u"Write .pub"_s;
    default:
        return {};
    }
}

// The names returned here are among those KeyTexts::perform compares against, so a renamed action
// has to change in both places.
QString issueAction(const SSHKey::Issue &issue) {
    switch (issue.kind()) {
    case SSHKey::Issue::Kind::permissionsTooOpen:
        return u"fixPermissions"_s;
    case SSHKey::Issue::Kind::missingPublicFile:
    case SSHKey::Issue::Kind::publicMismatch:
        return u"regeneratePublicKey"_s;
    default:
        return {};
    }
}

QList<MenuItem> menuItems(const SSHKey &key) {
    // The fields are action, text, enabled and destructive, in that order; KeyTexts::menu copies
    // them into maps under those names.
    const MenuItem divider{u"divider"_s, {}, true, false};
    QList<MenuItem> items;
    // This item stays in the menu, disabled, when there is no public key line. The other items
    // that depend on the key's data are left out instead.
    items.append({u"copyPublicKey"_s, u"Copy Public Key"_s, key.publicKeyLine.has_value(), false});
    if (key.fingerprint)
        items.append({u"copyFingerprint"_s, u"Copy Fingerprint"_s, true, false});
    if (key.publicKeyLine) {
        items.append({u"copyInstallCommand"_s, u"Copy Install Command"_s, true, false});
        items.append({u"addTo"_s, u"Add to…"_s, true, false});
    }
    items.append(divider);
    items.append({u"reveal"_s, u"Show in File Manager"_s, true, false});
    items.append({u"rename"_s, u"Rename…"_s, true, false});
    if (key.hasPrivateKey()) {
        items.append({u"changePassphrase"_s, u"Change Passphrase…"_s, true, false});
        items.append({u"addToAgent"_s, u"Add to Agent"_s, true, false});
        items.append({u"regeneratePublicKey"_s, u"Regenerate .pub"_s, true, false});
    }
    // Reduced to one flag, so several such issues still add a single menu item.
    const bool tooOpen = std::any_of(key.issues.cbegin(), key.issues.cend(), [](const SSHKey::Issue &issue) {
        return issue.kind() == SSHKey::Issue::Kind::permissionsTooOpen;
    });
    if (tooOpen)
        items.append({u"fixPermissions"_s, u"Fix Permissions"_s, true, false});
    items.append(divider);
    items.append({u"trash"_s, u"Move to Trash…"_s, true, true});
    return items;
}

const QList<Service> &services() {
    static const QList<Service> list{
        {u"GitHub"_s, u"https://github.com/settings/ssh/new"_s},
        {u"GitLab"_s, u"https://gitlab.com/-/user_settings/ssh_keys"_s},
        {u"Bitbucket"_s, u"https://bitbucket.org/account/settings/ssh-keys/"_s},
    };
    return list;
}

// Inside single quotes a shell takes every character literally except the quote itself. Each one
// therefore closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
QString shellQuoted(const QString &text) {
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

// Builds one shell line that appends the key to the server's list. The braces add a newline first
// only if the file has content whose last byte is not a newline: $(...) strips a trailing newline,
// so an empty result means the last line is already ended. Without that step the new key could
// join the previous one. The braces also keep a failed mkdir or chmod from running on through the
// || branches.
QString installCommand(const QString &publicKeyLine) {
    // The path stays unquoted in the command because a shell does not expand ~ inside quotes.
    const QString file = u"~/.ssh/authorized_keys"_s;
    return u"mkdir -p ~/.ssh && chmod 700 ~/.ssh && { [ ! -s "_s + file + u" ] || [ -z \"$(tail -c 1 "_s +
           file + u")\" ] || echo >> "_s + file + u"; } && printf '%s\\n' "_s + shellQuoted(publicKeyLine) +
           u" >> "_s + file + u" && chmod 600 "_s + file;
}

// Both parts are percent-encoded because a key line contains spaces and may contain + or /, and a
// key name could hold & or ?, which would otherwise cut the address short.
QString mailtoAddress(const QString &keyName, const QString &publicKeyLine) {
    const QByteArray subject = QUrl::toPercentEncoding(u"SSH public key "_s + keyName);
    const QByteArray body = QUrl::toPercentEncoding(publicKeyLine);
    return u"mailto:?subject="_s + QString::fromLatin1(subject) + u"&body="_s + QString::fromLatin1(body);
}

QString algorithmSummary(const QList<SSHKey> &keys) {
    if (keys.isEmpty())
        return u"No keys"_s;
    // std::map on QString orders by UTF-16 code units, not by the collator.
    std::map<QString, int> counts;
    for (const SSHKey &key : keys)
        ++counts[key.algorithm.displayName()];
    QStringList entries;
    for (const auto &[label, count] : counts)
        entries.append(count == 1 ? label : label + u" ×"_s + QString::number(count));
    // Two keys labelled A and one labelled B give "A ×2  ·  B". KeyTexts::summaryOf splits on this
    // same separator, so the two must change together.
    return entries.join(u"  ·  "_s);
}

// Any state other than active and readOnly falls to the red badge, including kinds added later.
EngineBadge engineBadge(const EngineState &state) {
    switch (state.kind()) {
    case EngineState::Kind::active:
        return {u"INCLUDE ACTIVE"_s, u"green"_s};
    case EngineState::Kind::readOnly:
        return {u"READ ONLY"_s, u"amber"_s};
    default:
        return {u"ATTENTION"_s, u"red"_s};
    }
}

EngineBadge loadingBadge() {
    return {u"LOADING…"_s, u"textSecondary"_s};
}

QString loadingSummary() {
    return u"Loading keys…"_s;
}

bool showsAgentPill(const EngineState &state, bool keychainDefaults) {
    return keychainDefaults && state.kind() == EngineState::Kind::active;
}

QString missingExplanation(const QString &path, const QString &homeDir) {
    return displayPath(path, homeDir) +
           u" is named in your SSH config but doesn't exist. ssh skips it and moves on to the next key."_s;
}

} // namespace KeyViews

// ---------------------------------------------------------------------------------------------

namespace {

// Gives nothing unless the variant converts to a record with an id, so callers handle a null,
// foreign or empty record with one check.
std::optional<SSHKey> keyOf(const QVariant &record) {
    if (!record.canConvert<SSHKeyRecord>())
        return std::nullopt;
    const SSHKeyRecord value = record.value<SSHKeyRecord>();
    if (value.id().isEmpty())
        return std::nullopt;
    return value.key();
}

// The counterpart of keyOf for config hosts; here an empty pattern marks a record that holds
// nothing.
std::optional<ConfigHostUse> useOf(const QVariant &record) {
    if (!record.canConvert<ConfigHostUseRecord>())
        return std::nullopt;
    const ConfigHostUse use = record.value<ConfigHostUseRecord>().use();
    if (use.pattern.isEmpty())
        return std::nullopt;
    return use;
}

void putOnClipboard(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// A model operation nobody awaits: it reports its own failures, and nothing may escape it.
QCoro::Task<> detached(QCoro::Task<> task) {
    try {
        // The task is a by-value parameter, so it lives in this coroutine's frame until it
        // finishes, although perform drops the returned Task at once.
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

KeyTexts::KeyTexts(AppModel *model, QObject *parent) : QObject(parent), m_model(model) {}

// The model comes from the root context property appModel. If there is no engine or no such
// property it stays null, which is why the methods that need it test m_model first.
KeyTexts *KeyTexts::create(QQmlEngine *qmlEngine, QJSEngine *) {
    AppModel *model = nullptr;
    if (qmlEngine)
        model = qmlEngine->rootContext()->contextProperty(u"appModel"_s).value<AppModel *>();
    auto *texts = new KeyTexts(model);
    // Set after construction because the constructor takes no engine; opener() looks the Opener up
    // through it.
    texts->m_engine = qmlEngine;
    return texts;
}

Opener *KeyTexts::opener() const {
    return Opener::of(m_engine);
}

QString KeyTexts::home() const {
    return m_model ? m_model->env().homeDir : QString();
}

QString KeyTexts::directoryText() const {
    return m_model ? KeyViews::directoryText(m_model->env().sshDir, home()) : QString();
}

QVariantMap KeyTexts::card(const QVariant &keyRecord) const {
    const auto key = keyOf(keyRecord);
    if (!key)
        return {};
    QVariantMap map;
    map[u"fileDescription"_s] = KeyViews::fileDescription(*key, home());
    // Without a badge the entry is still written, as null, so each card map has the same set of
    // keys.
    if (const auto badge = KeyViews::encryptionBadge(*key))
        map[u"badge"_s] = QVariantMap{{u"text"_s, badge->text},
                                      {u"glyph"_s, badge->glyph},
                                      {u"tint"_s, badge->tint},
                                      {u"help"_s, badge->help}};
    else
        map[u"badge"_s] = QVariant::fromValue(nullptr);
    map[u"dropZone"_s] = KeyViews::dropZoneText(*key);
    map[u"color"_s] = KeyPalette::colorHex(*key);
    // Drops the first seven characters; a key without a fingerprint gives an empty string.
    map[u"fingerprintTail"_s] = key->fingerprint ? key->fingerprint->mid(7) : QString();
    QVariantList issues;
    for (const SSHKey::Issue &issue : key->issues)
        issues.append(QVariantMap{{u"message"_s, issue.message()},
                                  {u"button"_s, KeyViews::issueButton(issue)},
                                  {u"action"_s, KeyViews::issueAction(issue)}});
    map[u"issues"_s] = issues;
    return map;
}

QString KeyTexts::accessibilityLabel(const QVariant &keyRecord, int addressCount) const {
    const auto key = keyOf(keyRecord);
    return key ? KeyViews::accessibilityLabel(*key, addressCount) : QString();
}

QVariantList KeyTexts::menu(const QVariant &keyRecord) const {
    const auto key = keyOf(keyRecord);
    QVariantList list;
    if (!key)
        return list;
    for (const KeyViews::MenuItem &item : KeyViews::menuItems(*key))
        list.append(QVariantMap{{u"action"_s, item.action},
                                {u"text"_s, item.text},
                                {u"enabled"_s, item.enabled},
                                {u"destructive"_s, item.destructive}});
    return list;
}

QVariantList KeyTexts::services() const {
    QVariantList list;
    for (const KeyViews::Service &service : KeyViews::services())
        list.append(service.title);
    return list;
}

// Runs an action by the name found in menuItems or issueAction. A name with no branch here, such
// as divider or addTo, does nothing. Rename, passphrase change and trash only hand the key to a
// setter of the model.
void KeyTexts::perform(const QVariant &keyRecord, const QString &action) const {
    const auto key = keyOf(keyRecord);
    if (!key || !m_model)
        return;
    AppModel *model = m_model.data();
    if (action == u"copyPublicKey") {
        model->copyPublicKey(*key);
    } else if (action == u"copyFingerprint") {
        if (key->fingerprint)
            copyFingerprint(*key->fingerprint);
    } else if (action == u"copyInstallCommand") {
        if (!key->publicKeyLine)
            return;
        putOnClipboard(KeyViews::installCommand(*key->publicKeyLine));
        model->showBanner(u"Copied. Run it on the server to allow this key."_s);
    } else if (action == u"reveal") {
        reveal(keyRecord);
    } else if (action == u"rename") {
        model->setRenamingKey(*key);
    } else if (action == u"changePassphrase") {
        if (key->hasPrivateKey())
            model->setChangingPassphraseKey(*key);
    } else if (action == u"addToAgent") {
        // This method returns nothing and cannot await, so the model's coroutine goes through
        // detached, which also stops any exception from it.
        detached(model->performKeyActionAsync(*key, UnlockRequest::Action::addToAgent));
    } else if (action == u"regeneratePublicKey") {
        detached(model->performKeyActionAsync(*key, UnlockRequest::Action::regeneratePublicKey));
    } else if (action == u"fixPermissions") {
        detached(model->fixPermissionsAsync(*key));
    } else if (action == u"trash") {
        model->setTrashCandidate(*key);
    }
}

// The index is a position in KeyViews::services(), the same order in which services() gives the
// titles to QML.
void KeyTexts::openService(const QVariant &keyRecord, int index) const {
    const auto key = keyOf(keyRecord);
    const auto &list = KeyViews::services();
    if (!key || !m_model || index < 0 || index >= list.size())
        return;
    // The model copies the key from its current list, so the action hands it this key's id.
    m_model->uploadPublicKey(key->identityPath);
    // The key is handed over before the page opens, so it can be pasted there. Without an Opener
    // only the page is skipped.
    if (Opener *const opener = this->opener())
        opener->openWebPage(list[index].pageAddress);
}

void KeyTexts::copyFingerprint(const QString &fingerprint) const {
    if (!m_model || fingerprint.isEmpty())
        return;
    putOnClipboard(fingerprint);
    m_model->showBanner(u"Fingerprint copied."_s);
}

void KeyTexts::reveal(const QVariant &keyRecord) const {
    const auto key = keyOf(keyRecord);
    if (key && m_model && opener())
        opener()->reveal(key->identityPath);
}

void KeyTexts::emailPublicKey(const QVariant &keyRecord) const {
    const auto key = keyOf(keyRecord);
    if (!key || !key->publicKeyLine || !m_model || !opener())
        return;
    // The address is already percent-encoded, so strict parsing takes it as it stands instead of
    // trying to correct it.
    opener()->open(QUrl(KeyViews::mailtoAddress(key->name, *key->publicKeyLine), QUrl::StrictMode));
}

void KeyTexts::savePublicKey(const QVariant &keyRecord) const {
    const auto key = keyOf(keyRecord);
    if (!key || !key->publicKeyLine || !m_model)
        return;
    FileChoice choice;
    choice.title = u"Save Public Key"_s;
    choice.acceptLabel = u"Save"_s;
    choice.folder = home();
    choice.fileName = key->name + u".pub"_s;
    choice.save = true;
    // The callback carries the record rather than the unpacked key, and savePublicKeyTo checks
    // both it and the model again. The cast is needed because this method is const.
    FileChooser::choose(choice, const_cast<KeyTexts *>(this),
                        [this, keyRecord](const QString &path) { savePublicKeyTo(keyRecord, path); });
}

bool KeyTexts::savePublicKeyTo(const QVariant &keyRecord, const QString &path) const {
    const auto key = keyOf(keyRecord);
    if (!key || !key->publicKeyLine || !m_model)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, write or commit leaves an existing file as it was. The three calls are chained so that
    // the first failure skips the rest and errorString() still describes it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write((*key->publicKeyLine + u'\n').toUtf8()) < 0 ||
        !file.commit()) {
        m_model->showErrorBanner(u"Couldn't save the public key: "_s + file.errorString());
        return false;
    }
    m_model->showBanner(u"Saved "_s + KeyViews::lastPathComponent(path) + u'.');
    return true;
}

QVariantMap KeyTexts::chip(const QVariant &useRecord) const {
    const auto use = useOf(useRecord);
    if (!use)
        return {};
    return m_model ? configHostChipInfo(*use, *m_model) : QVariantMap();
}

void KeyTexts::manageChip(const QVariant &useRecord) const {
    const auto use = useOf(useRecord);
    // A use that is not importable is ignored, and so is one for which the model finds no rule: no
    // preview opens.
    if (!use || !use->isImportable || !m_model)
        return;
    if (const auto rule = m_model->findExternalRuleForUse(*use))
        m_model->setImportPreview(*rule);
}

void KeyTexts::openChip(const QVariant &useRecord) const {
    const auto use = useOf(useRecord);
    if (use && opener())
        opener()->openInTextEditor(use->fileURL);
}

void KeyTexts::copyChip(const QVariant &useRecord) const {
    const auto use = useOf(useRecord);
    if (!use || !m_model)
        return;
    putOnClipboard(use->pattern);
    m_model->showBanner(u"Copied "_s + use->pattern + u'.');
}

QString KeyTexts::summary() const {
    return m_model ? KeyViews::algorithmSummary(m_model->keys()) : QString();
}

QString KeyTexts::summaryOf(const QVariantList &keyRecords, bool loaded) const {
    if (!loaded)
        return KeyViews::loadingSummary();
    QList<SSHKey> keys;
    keys.reserve(keyRecords.size());
    for (const QVariant &record : keyRecords) {
        // Only exact SSHKeyRecord values count; anything else in the list is skipped and does not
        // affect the totals.
        if (record.metaType() == QMetaType::fromType<SSHKeyRecord>())
            keys.append(record.value<SSHKeyRecord>().key());
    }
    // Returns early so that the "No keys" text keeps its ordinary space.
    if (keys.isEmpty())
        return KeyViews::algorithmSummary(keys);
    // Wrapped onto two lines, the summary breaks between entries, never inside "RSA 4096".
    const QString separator = u"  ·  "_s;
    QStringList entries = KeyViews::algorithmSummary(keys).split(separator);
    // No-break spaces hold an entry such as "RSA 4096 ×2" together, while the separator keeps
    // ordinary spaces at which the line may wrap.
    for (QString &entry : entries)
        entry.replace(u' ', QChar(0x00a0));
    return entries.join(separator);
}

QVariantMap KeyTexts::engineBadge() const {
    if (!m_model)
        return {};
    return engineBadgeOf(m_model->engineState(), m_model->keychainDefaults(), m_model->hasLoaded());
}

// Takes its inputs as arguments, so it works without a model. Until loaded is true the state is
// ignored: the loading badge shows and the agent pill stays off.
QVariantMap KeyTexts::engineBadgeOf(const EngineState &state, bool keychainDefaults, bool loaded) const {
    const KeyViews::EngineBadge badge = loaded ? KeyViews::engineBadge(state) : KeyViews::loadingBadge();
    return {{u"text"_s, badge.text},
            {u"tint"_s, badge.tint},
            {u"agentPill"_s, loaded && KeyViews::showsAgentPill(state, keychainDefaults)}};
}

QString KeyTexts::missingExplanation(const QString &path) const {
    return KeyViews::missingExplanation(path, home());
}

void KeyTexts::removeMissing(const QString &path) const {
    if (m_model)
        m_model->setRemovingMissingKey(MissingKeyRef{path});
}

// --- AddressChipList ---

AddressChipList::AddressChipList(QObject *parent) : QAbstractListModel(parent) {
    // A zero interval fires once the event loop is free again, so input and painting get a turn
    // between slices. The timer is single-shot and restarts itself only while rows are still
    // missing.
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, [this] {
        if (!insertSlice())
            m_sliceTimer.start();
    });
}

// Counts the rows handed to QML so far, not the chips in the list: chips out of view, or waiting
// for a later slice, are not included.
int AddressChipList::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant AddressChipList::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Chip &chip = m_shown.at(index.row());
    switch (role) {
    case ChipIDRole:
        return chip.id;
    case Qt::DisplayRole:
    case ChipPatternRole:
        return chip.pattern;
    case ChipLabelRole:
        return chip.label;
    case ChipWarningRole:
        return chip.warning;
    case ChipTooltipRole:
        return chip.tooltip;
    case ChipXRole:
        return chip.x;
    case ChipYRole:
        return chip.y;
    case ChipWidthRole:
        return chip.width;
    default:
        return {};
    }
}

QHash<int, QByteArray> AddressChipList::roleNames() const {
    return {{ChipIDRole, "chipID"},       {ChipPatternRole, "chipPattern"},
            {ChipLabelRole, "chipLabel"}, {ChipWarningRole, "chipWarning"},
            {ChipTooltipRole, "chipTooltip"}, {ChipXRole, "chipX"},
            {ChipYRole, "chipY"},         {ChipWidthRole, "chipWidth"}};
}

void AddressChipList::setRecords(const QVariant &records) {
    // A variant of another type converts to an empty list, which clears the chips.
    const AddressChipRecords list = records.value<AddressChipRecords>();
    QList<Chip> chips;
    chips.reserve(list.size());
    for (const AddressChipRecord &record : list)
        chips.append(Chip{record.id, record.pattern, record.label, record.warning, record.tooltip});
    // Stored before setChips, whose relayout can emit signals, so a handler that reads the records
    // already finds the new ones.
    m_records = records;
    setChips(std::move(chips));
    Q_EMIT recordsChanged();
}

void AddressChipList::setChips(QList<Chip> chips) {
    m_all = std::move(chips);
    relayout();
}

void AddressChipList::setLabelFont(const QFont &font) {
    if (font == m_labelFont)
        return;
    m_labelFont = font;
    // The cached widths belong to the old font. m_labelFont must already hold the new one here,
    // because shapedWidth below measures with it.
    m_labelWidths.clear();
    // In a font whose printable ASCII characters all take one width, a label of them is that
    // width times its length: thousands of labels are measured without shaping each.
    m_asciiAdvance = 0;
    // The font's own fixed-pitch claim is checked by measuring. The loop collects 95 characters,
    // so with "0" at 8 wide the whole string must come to 760. Otherwise m_asciiAdvance stays 0
    // and labelWidth shapes each label.
    if (QFontInfo(font).fixedPitch()) {
        QString ascii;
        for (char16_t c = 0x20; c < 0x7f; ++c)
            ascii.append(QChar(c));
        const qreal one = shapedWidth(u"0"_s);
        if (one > 0 && qFuzzyCompare(shapedWidth(ascii), one * qreal(ascii.size())))
            m_asciiAdvance = one;
    }
    Q_EMIT geometryInputsChanged();
    relayout();
}

// The field is a reference to the value being set, so every input passed through here shares the
// same steps: compare, store, signal, lay out again.
void AddressChipList::setGeometryInput(qreal &field, qreal value) {
    if (qFuzzyCompare(field, value))
        return;
    field = value;
    Q_EMIT geometryInputsChanged();
    relayout();
}

void AddressChipList::setTrailingSizes(const QVariantList &sizes) {
    if (sizes == m_trailingSizes)
        return;
    m_trailingSizes = sizes;
    Q_EMIT geometryInputsChanged();
    relayout();
}

// Scrolling moves no chip, so only the choice of visible rows is renewed and the far costlier
// relayout is avoided.
void AddressChipList::setViewEdge(qreal &field, qreal value) {
    if (value == field)
        return;
    field = value;
    Q_EMIT viewChanged();
    if (!m_building)
        showView();
}

// While m_building is set, relayout returns at once and the setters only store their values. This
// single pass then covers them all.
void AddressChipList::componentComplete() {
    m_building = false;
    relayout();
}

qreal AddressChipList::shapedWidth(const QString &text) const {
    // As the label's Text lays itself out: with the font's design metrics.
    QTextOption option;
    option.setUseDesignMetrics(true);
    return QFontMetricsF(m_labelFont).horizontalAdvance(text, option);
}

// Uses the fixed advance where it applies: at 8 per character, a label of 11 printable ASCII
// characters is 88 wide. Other labels are shaped once and then found in the cache until the font
// changes.
qreal AddressChipList::labelWidth(const QString &label) {
    if (m_asciiAdvance > 0 &&
        std::all_of(label.cbegin(), label.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; }))
        return m_asciiAdvance * qreal(label.size());
    const auto known = m_labelWidths.constFind(label);
    if (known != m_labelWidths.cend())
        return *known;
    const qreal width = shapedWidth(label);
    m_labelWidths.insert(label, width);
    return width;
}

void AddressChipList::relayout() {
    if (m_building)
        return;
    // As a left-to-right flow: a line ends where the next item would pass the width; the first
    // item of a line stays on it however wide (cut to the width). Items sit at their line's top.
    const qreal flowWidth = std::max<qreal>(m_flowWidth, 0);
    qreal x = 0;
    qreal y = 0;
    qreal lineHeight = 0;
    qsizetype lineStart = 0;
    // Gives all chips of the finished line one bottom edge. It has to wait for the line's end,
    // since a later warning chip or trailing item may be taller, and must run before y moves on.
    const auto endLine = [&](qsizetype end) {
        for (qsizetype i = lineStart; i < end; ++i)
            m_all[i].lineBottom = y + lineHeight;
        lineStart = end;
    };
    // Returns the item's position and moves x past it. With a width of 200 and spacing 6, an item
    // 120 wide leaves x at 126; one of 90 would reach 216, so it starts a new line, at y 30 if the
    // first was 24 high.
    const auto place = [&](qreal width, qreal height, qsizetype index) {
        if (x > 0 && x + width > flowWidth) {
            endLine(index);
            y += lineHeight + m_spacing;
            x = 0;
            lineHeight = 0;
        }
        lineHeight = std::max(lineHeight, height);
        const QPointF at(x, y);
        x += width + m_spacing;
        return at;
    };
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        Chip &chip = m_all[i];
        const bool warned = !chip.warning.isEmpty();
        // Capped at the flow width, so a very long label fills one line instead of running past
        // the edge.
        chip.width = std::min(m_baseWidth + labelWidth(chip.label) + (warned ? m_warningWidth : 0), flowWidth);
        const QPointF at = place(chip.width, warned ? m_warningChipHeight : m_chipHeight, i);
        chip.x = at.x();
        chip.y = at.y();
    }
    QVariantList positions;
    positions.reserve(m_trailingSizes.size());
    // Trailing items continue on the last chip's line if they fit. They pass m_all.size() as their
    // index, so the first wrap among them closes the remaining chips' line and later ones find
    // none left to close.
    for (const QVariant &value : std::as_const(m_trailingSizes)) {
        const QSizeF size = value.toSizeF();
        positions.append(place(std::min(size.width(), flowWidth), size.height(), m_all.size()));
    }
    endLine(m_all.size());
    const qreal usedHeight = y + lineHeight;
    // Compared before the new positions are moved into the member, after which the local list
    // could no longer be used.
    const bool changed = positions != m_trailingPositions || usedHeight != m_contentHeight;
    m_trailingPositions = std::move(positions);
    m_contentHeight = usedHeight;
    if (changed)
        Q_EMIT layoutChanged();
    // Runs even if the height is unchanged, because chips can have moved, or changed their text,
    // within the same height.
    showView();
}

void AddressChipList::showView() {
    // The lines that reach into the view: chips are in order of their lines, which are in order
    // of height.
    const auto first = std::partition_point(m_all.cbegin(), m_all.cend(), [this](const Chip &chip) {
        return chip.lineBottom < m_viewTop;
    });
    const auto last = std::partition_point(first, m_all.cend(), [this](const Chip &chip) {
        return chip.y <= m_viewBottom;
    });
    m_target = QList<Chip>(first, last);

    QHash<QString, qsizetype> place;
    place.reserve(m_target.size());
    for (qsizetype i = 0; i < m_target.size(); ++i)
        place.insert(m_target.at(i).id, i);

    // Rows that left, or that the new order puts before a row already kept, go.
    QList<qsizetype> targetOf(m_shown.size(), -1);
    qsizetype lastKept = -1;
    // Keeps a shown row only if its target position lies beyond that of the last kept row. With A
    // B C shown and B A C wanted, A and C stay, while B is removed and later inserted again in
    // front of A.
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        const qsizetype at = place.value(m_shown.at(i).id, -1);
        if (at > lastKept)
            targetOf[i] = lastKept = at;
    }
    const qsizetype before = m_shown.size();
    // Goes from the end so that removals do not shift the rows still to be checked, and takes
    // neighbouring rows out in one run to spare the view separate signals.
    for (qsizetype end = m_shown.size(); end > 0;) {
        if (targetOf.at(end - 1) >= 0) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && targetOf.at(start - 1) < 0)
            --start;
        beginRemoveRows({}, int(start), int(end - 1));
        m_shown.remove(start, end - start);
        // targetOf must shrink together with m_shown, because the update loop below reads both by
        // the same index.
        targetOf.remove(start, end - start);
        endRemoveRows();
        end = start;
    }
    // The kept rows take their new texts and places in place.
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        const Chip &wanted = m_target.at(targetOf.at(i));
        if (m_shown.at(i) == wanted)
            continue;
        m_shown[i] = wanted;
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    // The first slice at once, so a card of a few addresses is whole in its first frame.
    const bool complete = insertSlice();
    // An earlier call may have left the timer running for a target that has since been replaced.
    if (complete)
        m_sliceTimer.stop();
    else
        m_sliceTimer.start();
    if (m_shown.size() != before || complete)
        Q_EMIT countChanged();
}

// Searches all chips, in view or not. The result is an index for chipRect, not a model row: the
// two differ as soon as the view starts below the first line.
int AddressChipList::indexOf(const QString &id) const {
    for (qsizetype i = 0; i < m_all.size(); ++i)
        if (m_all.at(i).id == id)
            return int(i);
    return -1;
}

// Works from the layout alone, so it also gives the place of a chip that has no row yet. An index
// out of range gives an empty rectangle.
QRectF AddressChipList::chipRect(int index) const {
    if (index < 0 || index >= m_all.size())
        return {};
    const Chip &chip = m_all.at(index);
    return {chip.x, chip.y, chip.width, chip.warning.isEmpty() ? m_chipHeight : m_warningChipHeight};
}

bool AddressChipList::insertSlice() {
    // Rows join two at a time: each insertion makes its chips at once, so the slice ends within
    // two chips of its time.
    constexpr qsizetype chunk = 2;
    QElapsedTimer clock;
    clock.start();
    const qsizetype before = m_shown.size();
    qsizetype shown = 0;
    // Walks the target and the shown rows side by side. With A B C D E wanted and A E shown, A
    // matches, B and C go in as one run, D as the next, and E matches again.
    for (qsizetype i = 0; i < m_target.size() && clock.nsecsElapsed() < sliceNanoseconds;) {
        if (shown < m_shown.size() && m_shown.at(shown).id == m_target.at(i).id) {
            ++i;
            ++shown;
            continue;
        }
        // The shown rows are the target's in its order, so a row not shown here is missing.
        qsizetype run = 0;
        // The run ends at two rows or just before a row already shown. It has at least one row,
        // because the check above found that this one does not match.
        while (i + run < m_target.size() && run < chunk &&
               !(shown < m_shown.size() && m_shown.at(shown).id == m_target.at(i + run).id))
            ++run;
        beginInsertRows({}, int(shown), int(shown + run - 1));
        // The empty chips are filled before endInsertRows, since views read the new rows' data as
        // soon as that call signals them.
        m_shown.insert(shown, run, Chip{});
        for (qsizetype k = 0; k < run; ++k)
            m_shown[shown + k] = m_target.at(i + k);
        endInsertRows();
        i += run;
        shown += run;
    }
    if (m_shown.size() != before)
        Q_EMIT countChanged();
    return isComplete();
}
