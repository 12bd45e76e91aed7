#pragma once

#include <optional>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "ConfigAnalysis.h"
#include "ConfigStore.h"
#include "ExternalRules.h"
#include "IncludeInstaller.h"
#include "Resolver.h"
#include "SSHEnvironment.h"
#include "SSHKey.h"

// The values the model hands to the views. The engine's own types stay as they are; these
// wrappers give QML read-only properties under the engine's field names. "None" is an invalid
// QVariant (null in QML).

// An optional text as QML sees it: the text, or null.
QVariant optionalToVariant(const std::optional<QString> &value);
QVariant optionalToVariant(const std::optional<int> &value);
// A QML value read back: null, undefined or a non-text give none.
std::optional<QString> optionalString(const QVariant &value);
// A UUID without braces, as ids travel through QML.
QString uuidText(const QUuid &id);

class EnvironmentRecord {
    Q_GADGET
    QML_VALUE_TYPE(environmentRecord)
    Q_PROPERTY(QString homeDir READ homeDir CONSTANT)
    Q_PROPERTY(QString sshDir READ sshDir CONSTANT)
    Q_PROPERTY(QString userConfigURL READ userConfigURL CONSTANT)
    Q_PROPERTY(QString managedConfigURL READ managedConfigURL CONSTANT)
    Q_PROPERTY(QString backupsDir READ backupsDir CONSTANT)

public:
    EnvironmentRecord() = default;
    explicit EnvironmentRecord(SSHEnvironment env) : m_env(std::move(env)) {}

    const SSHEnvironment &env() const { return m_env; }
    QString homeDir() const { return m_env.homeDir; }
    QString sshDir() const { return m_env.sshDir; }
    QString userConfigURL() const { return m_env.userConfigURL; }
    QString managedConfigURL() const { return m_env.managedConfigURL; }
    QString backupsDir() const { return m_env.backupsDir; }

    bool operator==(const EnvironmentRecord &) const = default;

private:
    SSHEnvironment m_env;
};

class KeyIssueRecord {
    Q_GADGET
    QML_VALUE_TYPE(keyIssueRecord)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isFixable READ isFixable CONSTANT)

public:
    KeyIssueRecord() : m_issue(SSHKey::Issue::missingPublicFile()) {}
    explicit KeyIssueRecord(SSHKey::Issue issue) : m_issue(std::move(issue)) {}

    const SSHKey::Issue &issue() const { return m_issue; }
    // "permissionsTooOpen", "missingPublicFile", "publicMismatch", "weakAlgorithm", "duplicateOf",
    // "unreadable".
    QString kind() const;
    QString message() const { return m_issue.message(); }
    bool isFixable() const { return m_issue.isFixable(); }

    bool operator==(const KeyIssueRecord &) const = default;

private:
    SSHKey::Issue m_issue;
};

class SSHKeyRecord {
    Q_GADGET
    QML_VALUE_TYPE(sshKeyRecord)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString identityPath READ id CONSTANT)
    Q_PROPERTY(QVariant privateKeyURL READ privateKeyURL CONSTANT)
    Q_PROPERTY(QVariant publicKeyURL READ publicKeyURL CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString algorithm READ algorithm CONSTANT)
    Q_PROPERTY(bool isWeak READ isWeak CONSTANT)
    Q_PROPERTY(QVariant publicKeyLine READ publicKeyLine CONSTANT)
    Q_PROPERTY(QString comment READ comment CONSTANT)
    Q_PROPERTY(QVariant fingerprint READ fingerprint CONSTANT)
    Q_PROPERTY(QString encryption READ encryption CONSTANT)
    Q_PROPERTY(QVariant modified READ modified CONSTANT)
    Q_PROPERTY(QVariantList issues READ issues CONSTANT)
    Q_PROPERTY(bool isOutsideSSHDirectory READ isOutsideSSHDirectory CONSTANT)
    Q_PROPERTY(bool hasPrivateKey READ hasPrivateKey CONSTANT)

public:
    SSHKeyRecord() = default;
    explicit SSHKeyRecord(SSHKey key) : m_key(std::move(key)) {}

    const SSHKey &key() const { return m_key; }
    QString id() const { return m_key.identityPath; }
    QVariant privateKeyURL() const { return optionalToVariant(m_key.privateKeyURL); }
    QVariant publicKeyURL() const { return optionalToVariant(m_key.publicKeyURL); }
    QString name() const { return m_key.name; }
    // "pair", "privateOnly", "publicOnly"
    QString kind() const { return SSHKey::rawValue(m_key.kind); }
    // The label the views print, e.g. "ED25519" or "RSA 4096".
    QString algorithm() const { return m_key.algorithm.displayName(); }
    bool isWeak() const { return m_key.algorithm.isWeak(); }
    QVariant publicKeyLine() const { return optionalToVariant(m_key.publicKeyLine); }
    QString comment() const { return m_key.comment; }
    QVariant fingerprint() const { return optionalToVariant(m_key.fingerprint); }
    // "none", "passphrase", "unknown"
    QString encryption() const;
    QVariant modified() const;
    QVariantList issues() const;
    bool isOutsideSSHDirectory() const { return m_key.isOutsideSSHDirectory; }
    bool hasPrivateKey() const { return m_key.hasPrivateKey(); }

    bool operator==(const SSHKeyRecord &) const = default;

private:
    SSHKey m_key;
};

class AddressRecord {
    Q_GADGET
    QML_VALUE_TYPE(addressRecord)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString pattern READ pattern CONSTANT)
    Q_PROPERTY(QVariant keyID READ keyID CONSTANT)
    Q_PROPERTY(QVariant hostName READ hostName CONSTANT)
    Q_PROPERTY(QVariant user READ user CONSTANT)
    Q_PROPERTY(QVariant port READ port CONSTANT)
    Q_PROPERTY(bool isAssigned READ isAssigned CONSTANT)
    Q_PROPERTY(bool isAlias READ isAlias CONSTANT)
    Q_PROPERTY(bool isWildcard READ isWildcard CONSTANT)

public:
    AddressRecord();
    explicit AddressRecord(Address address) : m_address(std::move(address)) {}

    const Address &address() const { return m_address; }
    QString id() const { return uuidText(m_address.id); }
    QString pattern() const { return m_address.pattern.text(); }
    QVariant keyID() const { return optionalToVariant(m_address.keyID); }
    QVariant hostName() const { return optionalToVariant(m_address.hostName); }
    QVariant user() const { return optionalToVariant(m_address.user); }
    QVariant port() const { return optionalToVariant(m_address.port); }
    bool isAssigned() const { return m_address.isAssigned(); }
    bool isAlias() const { return m_address.isAlias(); }
    bool isWildcard() const { return m_address.pattern.isWildcard(); }

    bool operator==(const AddressRecord &) const = default;

private:
    Address m_address;
};

class ExternalRuleRecord {
    Q_GADGET
    QML_VALUE_TYPE(externalRuleRecord)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString fileURL READ fileURL CONSTANT)
    Q_PROPERTY(int lineNumber READ lineNumber CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QStringList patterns READ patterns CONSTANT)
    Q_PROPERTY(QStringList positivePatterns READ positivePatterns CONSTANT)
    Q_PROPERTY(QStringList identityFiles READ identityFiles CONSTANT)
    Q_PROPERTY(QVariant hostName READ hostName CONSTANT)
    Q_PROPERTY(QVariant user READ user CONSTANT)
    Q_PROPERTY(QVariant port READ port CONSTANT)
    Q_PROPERTY(QStringList removableLines READ removableLines CONSTANT)
    Q_PROPERTY(QVariant notImportableReason READ notImportableReason CONSTANT)
    Q_PROPERTY(bool isImportable READ isImportable CONSTANT)

public:
    ExternalRuleRecord() = default;
    explicit ExternalRuleRecord(ExternalRule rule) : m_rule(std::move(rule)) {}

    const ExternalRule &rule() const { return m_rule; }
    QString id() const { return m_rule.id(); }
    QString title() const { return m_rule.title(); }
    QString fileURL() const { return m_rule.fileURL; }
    int lineNumber() const { return m_rule.lineNumber; }
    // "host", "match", "global"
    QString kind() const;
    // The Host line's arguments ("!" exclusions included); empty for other blocks.
    QStringList patterns() const { return m_rule.kind.patterns(); }
    QStringList positivePatterns() const { return m_rule.positivePatterns(); }
    QStringList identityFiles() const { return m_rule.identityFiles; }
    QVariant hostName() const { return optionalToVariant(m_rule.hostName); }
    QVariant user() const { return optionalToVariant(m_rule.user); }
    QVariant port() const { return optionalToVariant(m_rule.port); }
    // The texts of the lines an import would take out of the file, in file order.
    QStringList removableLines() const;
    QVariant notImportableReason() const { return optionalToVariant(m_rule.notImportableReason); }
    bool isImportable() const { return m_rule.isImportable(); }

    bool operator==(const ExternalRuleRecord &) const = default;

private:
    ExternalRule m_rule;
};

class ConfigHostUseRecord {
    Q_GADGET
    QML_VALUE_TYPE(configHostUseRecord)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString pattern READ pattern CONSTANT)
    Q_PROPERTY(QString ruleID READ ruleID CONSTANT)
    Q_PROPERTY(QString fileURL READ fileURL CONSTANT)
    Q_PROPERTY(int lineNumber READ lineNumber CONSTANT)
    Q_PROPERTY(QStringList identityFiles READ identityFiles CONSTANT)
    Q_PROPERTY(bool setsKeyItself READ setsKeyItself CONSTANT)
    Q_PROPERTY(bool isImportable READ isImportable CONSTANT)

public:
    ConfigHostUseRecord() = default;
    explicit ConfigHostUseRecord(ConfigHostUse use) : m_use(std::move(use)) {}

    const ConfigHostUse &use() const { return m_use; }
    QString id() const { return m_use.id(); }
    QString pattern() const { return m_use.pattern; }
    QString ruleID() const { return m_use.ruleID; }
    QString fileURL() const { return m_use.fileURL; }
    int lineNumber() const { return m_use.lineNumber; }
    QStringList identityFiles() const { return m_use.identityFiles; }
    bool setsKeyItself() const { return m_use.setsKeyItself; }
    bool isImportable() const { return m_use.isImportable; }

    bool operator==(const ConfigHostUseRecord &) const = default;

private:
    ConfigHostUse m_use;
};

class ResolutionRecord {
    Q_GADGET
    QML_VALUE_TYPE(resolutionRecord)
    Q_PROPERTY(QString host READ host CONSTANT)
    Q_PROPERTY(QString hostName READ hostName CONSTANT)
    Q_PROPERTY(QString user READ user CONSTANT)
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(QStringList identityFiles READ identityFiles CONSTANT)
    Q_PROPERTY(bool identitiesOnly READ identitiesOnly CONSTANT)
    Q_PROPERTY(bool usesDefaultIdentities READ usesDefaultIdentities CONSTANT)

public:
    ResolutionRecord() = default;
    explicit ResolutionRecord(Resolution resolution) : m_resolution(std::move(resolution)) {}

    const Resolution &resolution() const { return m_resolution; }
    QString host() const { return m_resolution.host; }
    QString hostName() const { return m_resolution.hostName; }
    QString user() const { return m_resolution.user; }
    int port() const { return m_resolution.port; }
    QStringList identityFiles() const { return m_resolution.identityFiles; }
    bool identitiesOnly() const { return m_resolution.identitiesOnly; }
    bool usesDefaultIdentities() const { return m_resolution.usesDefaultIdentities; }

    bool operator==(const ResolutionRecord &) const = default;

private:
    Resolution m_resolution;
};

class IncludeStateRecord {
    Q_GADGET
    QML_VALUE_TYPE(includeStateRecord)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(int line READ line CONSTANT)
    Q_PROPERTY(bool isInstalled READ isInstalled CONSTANT)

public:
    IncludeStateRecord() = default;
    explicit IncludeStateRecord(IncludeState state) : m_state(state) {}

    const IncludeState &state() const { return m_state; }
    // "misplaced", "noConfigFile", "absent", "installed", "unwritable"
    QString kind() const;
    int line() const { return m_state.line; }
    bool isInstalled() const { return m_state.kind == IncludeState::Kind::installed; }

    bool operator==(const IncludeStateRecord &) const = default;

private:
    IncludeState m_state;
};

class ManagedStateRecord {
    Q_GADGET
    QML_VALUE_TYPE(managedStateRecord)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    ManagedStateRecord() = default;
    explicit ManagedStateRecord(ManagedState state) : m_state(std::move(state)) {}

    const ManagedState &state() const { return m_state; }
    // "needsRepair", "absent", "ok"
    QString kind() const;
    QString message() const { return m_state.message; }

    bool operator==(const ManagedStateRecord &) const = default;

private:
    ManagedState m_state;
};

// The one status that gates every change of the address rules and the Keychain flag.
class EngineState {
    Q_GADGET
    QML_VALUE_TYPE(engineState)
    Q_PROPERTY(QString kind READ kindName CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isBlocked READ isBlocked CONSTANT)

public:
    enum class Kind { needsRepair, configError, readOnly, active, locked };
    Q_ENUM(Kind)

    EngineState() = default;
    static EngineState needsRepair(QString message) { return {Kind::needsRepair, std::move(message)}; }
    static EngineState configError(QString message) { return {Kind::configError, std::move(message)}; }
    static EngineState readOnly() { return {Kind::readOnly, {}}; }
    static EngineState active() { return {Kind::active, {}}; }
    static EngineState locked() { return {Kind::locked, {}}; }

    // The first rule that applies wins: a damaged rules file, then ssh's verdict, then the
    // Include line.
    static EngineState derive(const ManagedState &managed, const std::optional<QString> &configError,
                              const IncludeState &include);

    Kind kind() const { return m_kind; }
    // "needsRepair", "configError", "readOnly", "active", "locked"
    QString kindName() const;
    // The rules file's decoding message (needsRepair) or ssh's message (configError).
    QString message() const { return m_message; }
    // The states in which address rules can't be changed at all.
    bool isBlocked() const {
        return m_kind == Kind::needsRepair || m_kind == Kind::configError || m_kind == Kind::locked;
    }

    bool operator==(const EngineState &) const = default;

private:
    EngineState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::readOnly;
    QString m_message;
};

// A transient message under the header; identified by its id.
class Banner {
    Q_GADGET
    QML_VALUE_TYPE(banner)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(bool isError MEMBER isError CONSTANT)

public:
    QUuid id;
    QString message;
    bool isError = false;

    static Banner make(QString message, bool isError) {
        return {QUuid::createUuid(), std::move(message), isError};
    }
    QString idText() const { return uuidText(id); }
    bool operator==(const Banner &) const = default;
};

// An address-list edit held back until the user turns the rules on.
class PendingChange {
    Q_GADGET
    QML_VALUE_TYPE(pendingChange)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QVariantList addresses READ addressRecords CONSTANT)
    Q_PROPERTY(QString actionName MEMBER actionName CONSTANT)

public:
    QUuid id;
    QList<Address> addresses;
    QString actionName;

    QString idText() const { return uuidText(id); }
    QVariantList addressRecords() const;
    bool operator==(const PendingChange &) const = default;
};

// The request for the alias sheet: an address of one key dropped on another.
class AliasPrompt {
    Q_GADGET
    QML_VALUE_TYPE(aliasPrompt)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(AddressRecord address READ addressRecord CONSTANT)
    Q_PROPERTY(QString targetKeyID MEMBER targetKeyID CONSTANT)
    Q_PROPERTY(QString aliasName MEMBER aliasName CONSTANT)

public:
    QUuid id;
    std::optional<Address> address; // always set in a prompt the model makes
    QString targetKeyID;
    QString aliasName;

    QString idText() const { return uuidText(id); }
    AddressRecord addressRecord() const { return address ? AddressRecord(*address) : AddressRecord(); }
    bool operator==(const AliasPrompt &) const = default;
};

// A paste or drop held until the user confirms it: one that would make every host use a single
// key, or a config block whose keyword lines are left out.
class AddPrompt {
    Q_GADGET
    QML_VALUE_TYPE(addPrompt)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString confirmLabel MEMBER confirmLabel CONSTANT)

public:
    QUuid id;
    QString title;
    QString message;
    QString confirmLabel;
    QString text; // what is added on confirmation
    std::optional<QString> keyID;

    QString idText() const { return uuidText(id); }
    bool operator==(const AddPrompt &) const = default;
};

// A key action waiting for the key's passphrase.
class UnlockRequest {
    Q_GADGET
    QML_VALUE_TYPE(unlockRequest)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(SSHKeyRecord key READ keyRecord CONSTANT)
    Q_PROPERTY(QString action READ actionName CONSTANT)

public:
    enum class Action { addToAgent, regeneratePublicKey };
    Q_ENUM(Action)

    QUuid id;
    SSHKey key;
    Action action = Action::addToAgent;

    QString idText() const { return uuidText(id); }
    SSHKeyRecord keyRecord() const { return SSHKeyRecord(key); }
    // "addToAgent", "regeneratePublicKey"
    QString actionName() const;
    bool operator==(const UnlockRequest &) const = default;
};

// A key file that the configuration names but that does not exist; its path is its identity.
class MissingKeyRef {
    Q_GADGET
    QML_VALUE_TYPE(missingKeyRef)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QString id MEMBER path CONSTANT)

public:
    QString path;
    bool operator==(const MissingKeyRef &) const = default;
};

inline size_t qHash(const MissingKeyRef &ref, size_t seed = 0) noexcept {
    return qHash(ref.path, seed);
}

// One element of the missing keys: a path no key matches, with the uses that name it first.
class MissingKey {
    Q_GADGET
    QML_VALUE_TYPE(missingKey)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QVariantList uses READ useRecords CONSTANT)

public:
    QString path;
    QList<ConfigHostUse> uses;

    QVariantList useRecords() const;
    bool operator==(const MissingKey &) const = default;
};

// The outcome of a host test for its popover.
class HostTestResult {
    Q_GADGET
    QML_VALUE_TYPE(hostTestResult)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString input MEMBER input CONSTANT)
    Q_PROPERTY(QVariant host READ hostValue CONSTANT)
    Q_PROPERTY(QVariant resolution READ resolutionValue CONSTANT)
    Q_PROPERTY(QVariant matchedAddress READ matchedAddressValue CONSTANT)
    Q_PROPERTY(QVariant error READ errorValue CONSTANT)

public:
    QUuid id;
    QString input;
    std::optional<QString> host;
    std::optional<Resolution> resolution;
    std::optional<Address> matchedAddress;
    std::optional<QString> error;

    QString idText() const { return uuidText(id); }
    QVariant hostValue() const { return optionalToVariant(host); }
    QVariant resolutionValue() const;
    QVariant matchedAddressValue() const;
    QVariant errorValue() const { return optionalToVariant(error); }
    bool operator==(const HostTestResult &) const = default;
};

// The text fields the model can ask the window to focus. Raw names: "testHost", "filter", "addAddress".
enum class FocusField { testHost, filter, addAddress };
QString focusFieldName(FocusField field);
std::optional<FocusField> focusFieldFromName(const QString &name);

// The orders of the address list; the raw values "Host", "Key", "Priority" are their labels.
enum class AddressSort { host, key, priority };
QString addressSortRawValue(AddressSort sort);
std::optional<AddressSort> addressSortFromRawValue(const QString &rawValue);
QList<AddressSort> addressSortAllCases();

// Record lists for QML.
QVariantList addressRecords(const QList<Address> &addresses);
QVariantList keyRecords(const QList<SSHKey> &keys);
QVariantList useRecords(const QList<ConfigHostUse> &uses);

// The home folder written as "~": the home itself, or the home followed by "/"; other paths
// stay as they are.
QString displayPath(const QString &path, const QString &homeDir);
