#pragma once

#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "ConfigAnalysis.h"
#include "ListTexts.h"
#include "SSHKey.h"

class AppModel;
class EngineState;
class Opener;
class QJSEngine;
class QQmlEngine;
class QQuickItem;

// What the keys column, its cards and chips show and decide, as pure functions over the model's
// values, so that a table test reaches every rule without a view.
namespace KeyViews {

// --- Column ---
// The ssh folder with the home folder as "~" and a trailing "/".
QString directoryText(const QString &sshDir, const QString &homeDir);

// --- Key card ---
// Where the key's files lie: "~/.ssh/id + id.pub", "…/id  (no .pub file)", "…/id.pub  (public key only)".
QString fileDescription(const SSHKey &key, const QString &homeDir);

struct Badge {
    QString text;
    QString glyph; // an icon name of the icon font
    QString tint;  // a Theme colour name
    QString help;
    bool operator==(const Badge &) const = default;
};
// None for an unknown encryption of a key with a private file.
std::optional<Badge> encryptionBadge(const SSHKey &key);

// The names ssh tries by default when no rule names a key.
const QStringList &defaultKeyNames();
QString dropZoneText(const SSHKey &key);
QString accessibilityLabel(const SSHKey &key, qsizetype addressCount);
// The repair button of an issue, or "" for none.
QString issueButton(const SSHKey::Issue &issue);
// "addToAgent"/"regeneratePublicKey" for a "Write .pub" issue, "fixPermissions", or "".
QString issueAction(const SSHKey::Issue &issue);

// --- Key menu ---
struct MenuItem {
    QString action; // "divider" for a separator
    QString text;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const MenuItem &) const = default;
};
// Items that make no sense for the key are left out; only "Copy Public Key" is disabled instead.
QList<MenuItem> menuItems(const SSHKey &key);

struct Service {
    QString title;
    QString pageAddress;
};
const QList<Service> &services();

// One line for the server: makes ~/.ssh, starts the public key on a line of its own even when
// authorized_keys lacks a final newline, and hands the line to the shell as one quoted word.
QString installCommand(const QString &publicKeyLine);
// The word '…' the shell reads back as exactly `text`.
QString shellQuoted(const QString &text);
// A mailto: address with the subject and the line, every reserved character percent-encoded
// ("+" and "/" too, so no mail client turns the key into something else).
QString mailtoAddress(const QString &keyName, const QString &publicKeyLine);

// --- Config-host chip ---
using ListTexts::chipAccessibleName;
using ListTexts::chipHelp;
using ListTexts::chipOpenItem;
using ListTexts::chipPatternText;
using ListTexts::chipWarning;
using ListTexts::KeyNameForPath;
using ListTexts::otherKeysOffered;

// --- Config Matrix card ---
// Labels per algorithm sorted by code units: "ED25519 ×2  ·  RSA 4096  ·  RSA 512"; "No keys".
QString algorithmSummary(const QList<SSHKey> &keys);
struct EngineBadge {
    QString text;
    QString tint;
    bool operator==(const EngineBadge &) const = default;
};
EngineBadge engineBadge(const EngineState &state);
// Before the first load is applied the state is unknown: the badge says so rather than guess.
EngineBadge loadingBadge();
// The summary line's text before the first load.
QString loadingSummary();
// The agent pill shows only while the rules are on and keep passphrases for the agent.
bool showsAgentPill(const EngineState &state, bool keychainDefaults);

// --- Missing-key card ---
using ListTexts::lastPathComponent;
QString missingExplanation(const QString &path, const QString &homeDir);

} // namespace KeyViews

// The keys column's texts and actions for QML. Reads the window's model (the context property
// "appModel"). Actions take the key record the view was built with and never look it up again.
class KeyTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit KeyTexts(AppModel *model, QObject *parent = nullptr);
    static KeyTexts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    Q_INVOKABLE QString directoryText() const;
    // {fileDescription, badge (map or null), dropZone, issues: [{message, button, action}], color}
    Q_INVOKABLE QVariantMap card(const QVariant &keyRecord) const;
    Q_INVOKABLE QString accessibilityLabel(const QVariant &keyRecord, int addressCount) const;
    // [{action, text, enabled, destructive}]
    Q_INVOKABLE QVariantList menu(const QVariant &keyRecord) const;
    Q_INVOKABLE QVariantList services() const;
    Q_INVOKABLE void perform(const QVariant &keyRecord, const QString &action) const;
    Q_INVOKABLE void openService(const QVariant &keyRecord, int index) const;
    Q_INVOKABLE void copyFingerprint(const QString &fingerprint) const;
    Q_INVOKABLE void reveal(const QVariant &keyRecord) const;
    // The share menu.
    Q_INVOKABLE void emailPublicKey(const QVariant &keyRecord) const;
    Q_INVOKABLE void savePublicKey(const QVariant &keyRecord) const;
    // Writes the line to the file; false with an error banner when it can't.
    Q_INVOKABLE bool savePublicKeyTo(const QVariant &keyRecord, const QString &path) const;

    // {text, accessibleName, warning, help, openItem, canManage}
    Q_INVOKABLE QVariantMap chip(const QVariant &useRecord) const;
    Q_INVOKABLE void manageChip(const QVariant &useRecord) const;
    Q_INVOKABLE void openChip(const QVariant &useRecord) const;
    Q_INVOKABLE void copyChip(const QVariant &useRecord) const;

    Q_INVOKABLE QString summary() const;
    // The summary of these key records (AppModel.sortedKeys), each entry unbreakable; "loading"
    // text until loaded.
    Q_INVOKABLE QString summaryOf(const QVariantList &keyRecords, bool loaded) const;
    // {text, tint, agentPill}
    Q_INVOKABLE QVariantMap engineBadge() const;
    // The same from its inputs, so a binding that names them follows them.
    Q_INVOKABLE QVariantMap engineBadgeOf(const EngineState &state, bool keychainDefaults, bool loaded) const;

    Q_INVOKABLE QString missingFileName(const QString &path) const {
        return KeyViews::lastPathComponent(path);
    }
    Q_INVOKABLE QString missingExplanation(const QString &path) const;
    Q_INVOKABLE void removeMissing(const QString &path) const;

private:
    QString home() const;
    // The window shell's opener, asked for each time (a test may replace it).
    Opener *opener() const;

    QPointer<AppModel> m_model;
    QPointer<QQmlEngine> m_engine;
};

// The address chips of one card. A drop of thousands of addresses must not hold the window
// while their chips are made: rows join in slices of a few milliseconds between frames, in the
// card's order, and a new list changes in place what it shares with the shown one (same id:
// its texts update; gone: removed), so the model's frequent refreshes rebuild nothing.
class AddressChipList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // Each {id, pattern, label, warning, tooltip}, as the keys model's "addresses" role.
    Q_PROPERTY(QVariantList records WRITE setRecords READ records NOTIFY recordsChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Every record has its row.
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY countChanged)

public:
    enum Role {
        ChipIDRole = Qt::UserRole + 1,
        ChipPatternRole,
        ChipLabelRole,
        ChipWarningRole,
        ChipTooltipRole
    };
    Q_ENUM(Role)

    struct Chip {
        QString id;
        QString pattern;
        QString label;
        QString warning;
        QString tooltip;
        bool operator==(const Chip &) const = default;
    };

    explicit AddressChipList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantList records() const { return m_records; }
    void setRecords(const QVariantList &records);
    void setChips(QList<Chip> chips);
    bool isComplete() const { return m_shown.size() == m_target.size(); }

    // The time one slice may take (the rest of a frame stays free).
    static constexpr qint64 sliceNanoseconds = 4'000'000;

Q_SIGNALS:
    void recordsChanged();
    void countChanged();

private:
    // Inserts missing rows, in order, until the slice's time is up; true when all are in.
    bool insertSlice();

    QVariantList m_records;
    QList<Chip> m_target;
    QList<Chip> m_shown;
    QTimer m_sliceTimer;
};
