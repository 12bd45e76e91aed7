/*
 * Converts the engine's values into forms QML can read: enum cases become fixed names, optionals
 * become a value or an invalid QVariant, and lists become QVariantLists of record gadgets. The
 * name lookups for focus fields and sort orders also run backwards, by comparing the text with
 * each case's own name, so both directions share one spelling. EngineState::derive() is the one
 * decision made here: it folds the states of the rules file, ssh's verdict and the Include line
 * into a single status. The functions keep no state and work only from their arguments or the
 * record's own value.
 */
#include "AppRecords.h"

#include <QDateTime>

QVariant optionalToVariant(const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant();
}

// Tests for presence, not for the number: a stored 0 still reaches QML as 0, and only a missing
// value becomes null.
QVariant optionalToVariant(const std::optional<int> &value) {
    return value ? QVariant(*value) : QVariant();
}

// Nothing is converted: a number gives none instead of its digits, while an empty text is still a
// text and comes back as such.
std::optional<QString> optionalString(const QVariant &value) {
    if (!value.isValid() || value.isNull() || value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString uuidText(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

// The views receive these names as plain text, so renaming one also means changing whatever
// compares against it. The switch has no default, which lets the compiler warn when a new case
// lacks a name; the empty text at the end is for values outside the enum.
QString KeyIssueRecord::kind() const {
    switch (m_issue.kind()) {
    case SSHKey::Issue::Kind::permissionsTooOpen:
        return QStringLiteral("permissionsTooOpen");
    case SSHKey::Issue::Kind::missingPublicFile:
        return QStringLiteral("missingPublicFile");
    case SSHKey::Issue::Kind::publicMismatch:
        return QStringLiteral("publicMismatch");
    case SSHKey::Issue::Kind::weakAlgorithm:
        return QStringLiteral("weakAlgorithm");
    case SSHKey::Issue::Kind::duplicateOf:
        return QStringLiteral("duplicateOf");
    case SSHKey::Issue::Kind::unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

QString SSHKeyRecord::encryption() const {
    switch (m_key.encryption) {
    case SSHKey::Encryption::none:
        return QStringLiteral("none");
    case SSHKey::Encryption::passphrase:
        return QStringLiteral("passphrase");
    case SSHKey::Encryption::unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

QVariant SSHKeyRecord::modified() const {
    return m_key.modified ? QVariant(*m_key.modified) : QVariant();
}

QVariantList SSHKeyRecord::issues() const {
    QVariantList list;
    for (const SSHKey::Issue &issue : m_key.issues)
        list.append(QVariant::fromValue(KeyIssueRecord(issue)));
    return list;
}

// A placeholder with a null id and the pattern "none", which AliasPrompt::addressRecord() returns
// when its address isn't set. The dereference relies on HostPattern::create() accepting that text.
AddressRecord::AddressRecord() : m_address(QUuid(), *HostPattern::create(u"none")) {}

QString ExternalRuleRecord::kind() const {
    switch (m_rule.kind.tag()) {
    case ConfigBlock::Kind::Tag::host:
        return QStringLiteral("host");
    case ConfigBlock::Kind::Tag::match:
        return QStringLiteral("match");
    case ConfigBlock::Kind::Tag::global:
        return QStringLiteral("global");
    }
    return {};
}

QStringList ExternalRuleRecord::removableLines() const {
    QStringList lines;
    for (const ExternalRule::Line &line : m_rule.removableLines)
        lines.append(line.text);
    return lines;
}

QString IncludeStateRecord::kind() const {
    switch (m_state.kind) {
    case IncludeState::Kind::misplaced:
        return QStringLiteral("misplaced");
    case IncludeState::Kind::noConfigFile:
        return QStringLiteral("noConfigFile");
    case IncludeState::Kind::absent:
        return QStringLiteral("absent");
    case IncludeState::Kind::installed:
        return QStringLiteral("installed");
    case IncludeState::Kind::unwritable:
        return QStringLiteral("unwritable");
    case IncludeState::Kind::unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

QString ManagedStateRecord::kind() const {
    switch (m_state.kind) {
    case ManagedState::Kind::needsRepair:
        return QStringLiteral("needsRepair");
    case ManagedState::Kind::absent:
        return QStringLiteral("absent");
    case ManagedState::Kind::ok:
        return QStringLiteral("ok");
    case ManagedState::Kind::unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

EngineState EngineState::derive(const ManagedState &managed, const std::optional<QString> &configError,
                                const IncludeState &include) {
    // A rules file that can't be read at all (a folder, not UTF-8) is repaired the same way:
    // edits wait, and Rebuild backs it up before writing a new one.
    if (managed.kind == ManagedState::Kind::needsRepair || managed.kind == ManagedState::Kind::unreadable)
        return needsRepair(managed.message);
    // Reached only with a readable rules file; an absent one passes too. Presence alone counts, so
    // an empty message still gives configError.
    if (configError)
        return EngineState::configError(*configError);
    switch (include.kind) {
    case IncludeState::Kind::installed:
        return active();
    // Unlike readOnly, locked counts as blocked in isBlocked(), so address rules can't be changed
    // at all.
    case IncludeState::Kind::unwritable:
        return locked();
    // With the Include line not in effect for any of these reasons, the result is readOnly, which
    // isBlocked() does not count as blocked.
    case IncludeState::Kind::noConfigFile:
    case IncludeState::Kind::absent:
    case IncludeState::Kind::misplaced:
    case IncludeState::Kind::unreadable:
        break;
    }
    return readOnly();
}

QString EngineState::kindName() const {
    switch (m_kind) {
    case Kind::needsRepair:
        return QStringLiteral("needsRepair");
    case Kind::configError:
        return QStringLiteral("configError");
    case Kind::readOnly:
        return QStringLiteral("readOnly");
    case Kind::active:
        return QStringLiteral("active");
    case Kind::locked:
        return QStringLiteral("locked");
    }
    return {};
}

QVariantList PendingChange::addressRecords() const {
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments and hides the free function.
    return ::addressRecords(addresses);
}

QString UnlockRequest::actionName() const {
    // Any action other than addToAgent gets the second name, so a third action needs its own
    // branch here.
    return action == Action::addToAgent ? QStringLiteral("addToAgent")
                                        : QStringLiteral("regeneratePublicKey");
}

QVariantList MissingKey::useRecords() const {
    return ::useRecords(uses);
}

QVariant HostTestResult::resolutionValue() const {
    // Wrapped in its record so that QML can read the fields; a test without a resolution gives
    // null.
    return resolution ? QVariant::fromValue(ResolutionRecord(*resolution)) : QVariant();
}

QVariant HostTestResult::matchedAddressValue() const {
    return matchedAddress ? QVariant::fromValue(AddressRecord(*matchedAddress)) : QVariant();
}

QString focusFieldName(FocusField field) {
    switch (field) {
    case FocusField::testHost:
        return QStringLiteral("testHost");
    case FocusField::filter:
        return QStringLiteral("filter");
    case FocusField::addAddress:
        return QStringLiteral("addAddress");
    }
    return {};
}

// The match is exact, case included, and an unknown name gives none. A new field must be added to
// this list as well as to focusFieldName(), or its name won't be found.
std::optional<FocusField> focusFieldFromName(const QString &name) {
    for (FocusField field : {FocusField::testHost, FocusField::filter, FocusField::addAddress})
        if (focusFieldName(field) == name)
            return field;
    return std::nullopt;
}

QString addressSortRawValue(AddressSort sort) {
    switch (sort) {
    case AddressSort::host:
        return QStringLiteral("Host");
    case AddressSort::key:
        return QStringLiteral("Key");
    case AddressSort::priority:
        return QStringLiteral("Priority");
    }
    return {};
}

// Searches addressSortAllCases(), so an order left out there can't be read back. The case of the
// letters matters: "Host" is found, "host" gives none.
std::optional<AddressSort> addressSortFromRawValue(const QString &rawValue) {
    for (AddressSort sort : addressSortAllCases())
        if (addressSortRawValue(sort) == rawValue)
            return sort;
    return std::nullopt;
}

QList<AddressSort> addressSortAllCases() {
    return {AddressSort::host, AddressSort::key, AddressSort::priority};
}

// One record for each address, in the order given; an empty list stays empty.
QVariantList addressRecords(const QList<Address> &addresses) {
    QVariantList list;
    list.reserve(addresses.size());
    for (const Address &address : addresses)
        list.append(QVariant::fromValue(AddressRecord(address)));
    return list;
}

QVariantList keyRecords(const QList<SSHKey> &keys) {
    QVariantList list;
    list.reserve(keys.size());
    for (const SSHKey &key : keys)
        list.append(QVariant::fromValue(SSHKeyRecord(key)));
    return list;
}

QVariantList useRecords(const QList<ConfigHostUse> &uses) {
    QVariantList list;
    list.reserve(uses.size());
    for (const ConfigHostUse &use : uses)
        list.append(QVariant::fromValue(ConfigHostUseRecord(use)));
    return list;
}

QString displayPath(const QString &path, const QString &homeDir) {
    // Without this check an empty home would turn "/etc/x" into "~/etc/x", and a home of "/" would
    // show the root as "~".
    if (homeDir.isEmpty() || homeDir == u"/")
        return path;
    if (path == homeDir)
        return QStringLiteral("~");
    // The added slash keeps sibling folders apart. With the home "/home/me", "/home/me/.ssh" loses
    // its first 8 characters and becomes "~/.ssh", while "/home/mel/x" stays whole. homeDir must
    // come without a trailing slash, or nothing below it matches.
    if (path.startsWith(homeDir + u'/'))
        return u'~' + path.mid(homeDir.size());
    return path;
}
