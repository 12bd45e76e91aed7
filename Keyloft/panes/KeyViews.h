#pragma once

#include <functional>
#include <limits>
#include <optional>

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "AppListModels.h"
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

// The address chips of one card. A card may hold thousands of addresses, so the chips are laid
// out here, from their labels' widths, and only those near the view are rows of the model (a
// chip is made for a row): scrolling moves the rows with the view. Rows join in slices of a few
// milliseconds between frames, in the card's order, and a new list changes in place what it
// shares with the shown one (same id: its texts and place update; gone: removed), so the model's
// frequent refreshes rebuild nothing. The few config-host chips that follow the addresses in the
// card's flow are always made; their places come from here too ("trailing" items).
class AddressChipList : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The AddressChipRecords of the keys model's "addresses" role.
    Q_PROPERTY(QVariant records WRITE setRecords READ records NOTIFY recordsChanged)
    // How a chip measures: the font of its label, its width without the label (and what a
    // warning adds), its height with and without a warning.
    Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont NOTIFY geometryInputsChanged)
    Q_PROPERTY(qreal baseWidth READ baseWidth WRITE setBaseWidth NOTIFY geometryInputsChanged)
    Q_PROPERTY(qreal warningWidth READ warningWidth WRITE setWarningWidth NOTIFY geometryInputsChanged)
    Q_PROPERTY(qreal chipHeight READ chipHeight WRITE setChipHeight NOTIFY geometryInputsChanged)
    Q_PROPERTY(qreal warningChipHeight READ warningChipHeight WRITE setWarningChipHeight NOTIFY
                   geometryInputsChanged)
    // The flow: its width and the gap between chips, across and down.
    Q_PROPERTY(qreal flowWidth READ flowWidth WRITE setFlowWidth NOTIFY geometryInputsChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY geometryInputsChanged)
    // Sizes of the items after the chips (a list of sizes), and their places.
    Q_PROPERTY(QVariantList trailingSizes READ trailingSizes WRITE setTrailingSizes NOTIFY
                   geometryInputsChanged)
    Q_PROPERTY(QVariantList trailingPositions READ trailingPositions NOTIFY layoutChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY layoutChanged)
    // The part of the flow to build, in its own coordinates (the view and a margin around it);
    // unset, every chip is built.
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewBottom READ viewBottom WRITE setViewBottom NOTIFY viewChanged)
    // Every record, built or not; the rows are those near the view.
    Q_PROPERTY(int total READ total NOTIFY recordsChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Every chip near the view has its row.
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY countChanged)

public:
    enum Role {
        ChipIDRole = Qt::UserRole + 1,
        ChipPatternRole,
        ChipLabelRole,
        ChipWarningRole,
        ChipTooltipRole,
        ChipXRole,
        ChipYRole,
        ChipWidthRole
    };
    Q_ENUM(Role)

    struct Chip {
        QString id;
        QString pattern;
        QString label;
        QString warning;
        QString tooltip;
        // Its place in the flow, and the bottom of its line.
        qreal x = 0;
        qreal y = 0;
        qreal width = 0;
        qreal lineBottom = 0;
        bool operator==(const Chip &) const = default;
    };

    explicit AddressChipList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariant records() const { return m_records; }
    void setRecords(const QVariant &records);
    void setChips(QList<Chip> chips);
    // Every chip, made or not, with its place.
    const QList<Chip> &chips() const { return m_all; }
    int total() const { return int(m_all.size()); }
    bool isComplete() const { return m_shown.size() == m_target.size(); }

    QFont labelFont() const { return m_labelFont; }
    void setLabelFont(const QFont &font);
    qreal baseWidth() const { return m_baseWidth; }
    void setBaseWidth(qreal width) { setGeometryInput(m_baseWidth, width); }
    qreal warningWidth() const { return m_warningWidth; }
    void setWarningWidth(qreal width) { setGeometryInput(m_warningWidth, width); }
    qreal chipHeight() const { return m_chipHeight; }
    void setChipHeight(qreal height) { setGeometryInput(m_chipHeight, height); }
    qreal warningChipHeight() const { return m_warningChipHeight; }
    void setWarningChipHeight(qreal height) { setGeometryInput(m_warningChipHeight, height); }
    qreal flowWidth() const { return m_flowWidth; }
    void setFlowWidth(qreal width) { setGeometryInput(m_flowWidth, width); }
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing) { setGeometryInput(m_spacing, spacing); }
    QVariantList trailingSizes() const { return m_trailingSizes; }
    void setTrailingSizes(const QVariantList &sizes);
    QVariantList trailingPositions() const { return m_trailingPositions; }
    qreal contentHeight() const { return m_contentHeight; }
    qreal viewTop() const { return m_viewTop; }
    void setViewTop(qreal top) { setViewEdge(m_viewTop, top); }
    qreal viewBottom() const { return m_viewBottom; }
    void setViewBottom(qreal bottom) { setViewEdge(m_viewBottom, bottom); }

    // The index among all records of the chip with this id, or -1.
    int indexOf(const QString &id) const;
    // The chip's place in the flow, made or not.
    QRectF chipRect(int index) const;

    void classBegin() override { m_building = true; }
    void componentComplete() override;

    // The time one slice may take (the rest of a frame stays free).
    static constexpr qint64 sliceNanoseconds = 4'000'000;

Q_SIGNALS:
    void recordsChanged();
    void countChanged();
    void geometryInputsChanged();
    void layoutChanged();
    void viewChanged();

private:
    void setGeometryInput(qreal &field, qreal value);
    void setViewEdge(qreal &field, qreal value);
    // Places every chip and trailing item, then shows those near the view.
    void relayout();
    // The rows become the chips near the view.
    void showView();
    qreal labelWidth(const QString &label);
    qreal shapedWidth(const QString &text) const;
    // Inserts missing rows, in order, until the slice's time is up; true when all are in.
    bool insertSlice();

    QVariant m_records;
    QList<Chip> m_all;
    QList<Chip> m_target;
    QList<Chip> m_shown;
    QTimer m_sliceTimer;
    bool m_building = false;

    QFont m_labelFont;
    QHash<QString, qreal> m_labelWidths;
    // The width of every printable ASCII character, where the font gives them all one; else 0.
    qreal m_asciiAdvance = 0;
    qreal m_baseWidth = 0;
    qreal m_warningWidth = 0;
    qreal m_chipHeight = 0;
    qreal m_warningChipHeight = 0;
    qreal m_flowWidth = 0;
    qreal m_spacing = 0;
    QVariantList m_trailingSizes;
    QVariantList m_trailingPositions;
    qreal m_contentHeight = 0;
    qreal m_viewTop = -std::numeric_limits<qreal>::infinity();
    qreal m_viewBottom = std::numeric_limits<qreal>::infinity();
};
