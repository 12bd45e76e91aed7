#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "AppRecords.h"
#include "SSHEnvironment.h"

class AppModel;
struct Resolution;
struct SSHKey;

// The window frame's wording: the engine pill, the status line, the banners, the move-to-Trash
// confirmation and the host test popover. Pure functions, so tables test them; QML reaches
// them through the singleton's invokables and only places the results.
class ShellText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool keychainSupport READ keychainSupport CONSTANT)

public:
    using State = EngineState::Kind;

    // One of rows 1 to 3 under the header (the model's own message is the fourth).
    struct BannerLine {
        QString id;    // "repair", "configError", "locked", "misplaced", "missingKeys", "interruptedRename"
        QString glyph; // icon name in the icon font
        QString tint;  // a Theme colour name
        QString text;
        QStringList actions;
        bool operator==(const BannerLine &) const = default;
    };

    explicit ShellText(QObject *parent = nullptr) : QObject(parent) {}

    static QString pillLabel(State state);
    // The Theme colour name of the pill's and the status line's dot.
    static QString stateTint(State state);
    static QString statusText(State state, bool keychainDefaults, bool keychainSupport);
    // Until the first load is applied the engine's state is unknown: pill, dot and status line
    // say "loading" instead of a state (read-only would be a guess, and a wrong one).
    static QString loadingPillLabel();
    static QString loadingTint();
    static QString loadingStatusText() { return QStringLiteral("Loading…"); }

    // Rows 1 to 3 in their order, each only under its condition. misplacedLine is 0 unless
    // the Include line is misplaced. interruptedRenames describes each rename, both paths in
    // full, that a crash cut before its addresses followed; their repair row comes last.
    static QList<BannerLine> banners(State state, const QString &message, int misplacedLine,
                                     qsizetype missingKeyAddresses,
                                     const QStringList &interruptedRenames = {});
    static QString repointAction() { return QStringLiteral("Repoint Addresses"); }
    static QString copyLines(const SSHEnvironment &env);
    static QString copiedLinesMessage();

    static QString trashTitle(const QString &keyName);
    static QString trashMessage(qsizetype addressCount);

    // The host field's text as it is tested; empty means no test.
    static QString hostInput(const QString &typed);
    static QString hostTestTitle(const QString &input, const std::optional<QString> &host);
    // A path's key label: the key's name with a short fingerprint or its algorithm, else the
    // path with the home folder as "~", "—" without a path.
    static QString keyLabel(const std::optional<QString> &path, const SSHKey *key, const QString &homeDir);
    static QString abbreviatedPath(const QString &path, const QString &homeDir);
    static QString connectsText(const Resolution &resolution);
    static QString matchedByText(const QString &pattern);
    static QString noRuleText();

    static QString withShortcut(const QString &tip, const QString &keys);

    // What the host test popover shows of a result; lookup finds a key by its exact id.
    struct HostTestView {
        QString title;
        QString error; // empty without one
        bool hasResolution = false;
        bool usesDefaultIdentities = false;
        QString keyLabel;
        QString matchedBy;  // empty without a matched address
        QString alsoOffers; // labels of the second and later identity files, one per line
        QString connects;
        QString spoken; // the whole answer in one line, as a screen reader says it
        bool operator==(const HostTestView &) const = default;
    };
    static HostTestView hostTestView(const HostTestResult &result,
                                     const std::function<std::optional<SSHKey>(const QString &)> &lookup,
                                     const QString &homeDir);

    // --- The same for QML ---
    bool keychainSupport() const;
    Q_INVOKABLE QString pill(const EngineState &state, bool loaded = true) const {
        return loaded ? pillLabel(state.kind()) : loadingPillLabel();
    }
    Q_INVOKABLE QString tint(const EngineState &state, bool loaded = true) const {
        return loaded ? stateTint(state.kind()) : loadingTint();
    }
    Q_INVOKABLE QString status(const EngineState &state, bool keychainDefaults, bool loaded = true) const;
    // Rows of {id, glyph, tint, text, actions}.
    Q_INVOKABLE QVariantList bannerRows(const EngineState &state, const IncludeStateRecord &include,
                                        int missingKeyAddresses,
                                        const QStringList &interruptedRenames = {}) const;
    Q_INVOKABLE QString trashTitleFor(const QString &keyName) const { return trashTitle(keyName); }
    Q_INVOKABLE QString trashMessageFor(int addressCount) const { return trashMessage(addressCount); }
    Q_INVOKABLE QString hostInputOf(const QString &typed) const { return hostInput(typed); }
    Q_INVOKABLE QString tip(const QString &text, const QString &keys) const {
        return withShortcut(text, keys);
    }
    // {title, error, hasResolution, usesDefaultIdentities, noRuleText, keyLabel, matchedBy,
    // alsoOffers, connects, spoken} for a HostTestResult.
    Q_INVOKABLE QVariantMap hostTestViewOf(const QVariant &result, AppModel *model) const;
};
