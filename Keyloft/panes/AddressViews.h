#pragma once

#include <optional>

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QUuid>
#include <QVariant>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "DragPayloads.h"
#include "ExternalRules.h"
#include "ListTexts.h"
#include "SSHKey.h"

// What the address pane, its rows, the chips and the rules preview show and decide, as pure
// functions over the model's values, so that a table test reaches every rule without a view.
namespace AddressViews {

// --- Filter ---
// The filter text as it is compared: spaces and tabs trimmed at both ends (line breaks stay),
// lower-cased.
QString filterQuery(const QString &filter);
// The addresses the filter keeps, in the given (sorted) order: the pattern contains the query,
// the pattern matches it as a host, or the assigned key's name (looked up by id) contains it.
QList<Address> filtered(const QList<Address> &sorted, const QString &filter,
                        const QHash<QString, QString> &keyNamesByID);

// --- Selection ---
struct Selection {
    QSet<QUuid> ids;
    std::optional<QUuid> anchor;

    bool operator==(const Selection &) const = default;
};
// A click on a row: Ctrl toggles and moves the anchor, Shift ranges over the shown rows from the
// anchor (replacing the selection), anything else selects the row alone.
Selection clicked(Selection selection, const QUuid &id, Qt::KeyboardModifiers modifiers,
                  const QList<QUuid> &shownIDs);

// --- Drags out of the pane and drops on it ---
// The ids a row drags: the selection when the row is in it, else the row alone; the patterns in
// the model's order.
AddressDragItem rowDragItem(const QSet<QUuid> &selection, const QUuid &dragged,
                            const QList<Address> &addresses);
// "N addresses" for a selected row of a larger selection, else the row's pattern.
QString rowDragTitle(const QSet<QUuid> &selection, const Address &dragged);
// A chip drags its one address.
AddressDragItem chipDragItem(const Address &address);

// What a drop on the pane asks of the model, item by item.
struct DropPlan {
    // Each set is unassigned by one call.
    QList<QSet<QUuid>> unassign;
    // Each text is added (no key) by one call.
    QStringList add;

    bool isEmpty() const { return unassign.isEmpty() && add.isEmpty(); }
    bool operator==(const DropPlan &) const = default;
};
DropPlan paneDropPlan(const QList<AddressDragItem> &items);

// --- Add field ---
struct EntryLine {
    QString text;
    bool isError = false;

    bool operator==(const EntryLine &) const = default;
};
// The lines under the field: none for blank text, one red line for a public-key line (never an
// address), else one per entry.
QList<EntryLine> entryPreview(const QString &text);
// Add is offered when an entry parses and the text is not a public-key line.
bool canAdd(const QString &text);
// The refused inputs, in order, joined by single spaces.
QString refusedInputs(const QString &text);
// The pattern of the last parsed entry beginning "*.", or none.
std::optional<QString> lastWildcard(const QString &text);
// The three above from one parse: what the field shows and offers for its text.
struct FieldReading {
    QList<EntryLine> lines;
    bool canAdd = false;
    std::optional<QString> lastWildcard;

    bool operator==(const FieldReading &) const = default;
};
FieldReading readField(const QString &text);
// The hint under an empty field after a wildcard was added: none when it does not apply.
struct WildcardHint {
    QString text;
    QString base;

    bool operator==(const WildcardHint &) const = default;
};
std::optional<WildcardHint> wildcardHint(const QString &newText,
                                         const std::optional<QString> &lastAddedWildcard,
                                         const QList<Address> &addresses);

// --- Row ---
// "*" reads "* (default)".
QString rowPattern(const QString &pattern);
enum class BadgeKind { key, missing, unassigned };
struct Caption {
    enum class Kind { inherited, alsoOffers, overlap, aliasExample };
    Kind kind;
    QString text;

    bool operator==(const Caption &) const = default;
};
// The caption lines under a row, in their fixed order.
QList<Caption> rowCaptions(const Address &address, const QList<Address> &addresses,
                           const QHash<QString, QString> &keyNamesByID,
                           const std::optional<QString> &alsoOffers, const std::optional<QString> &overlap);
using ListTexts::alsoOffersWarning;

// --- Chip ---
using ListTexts::chipLabel;
using ListTexts::chipTooltip;
QString chipUnassignName(const QString &pattern);

// --- Address menu ---
struct MenuItems {
    bool isEmpty = true;
    // Key names and ids, in the model's key order.
    QList<std::pair<QString, QString>> assignTo;
    bool canUnassign = false;
    // Edit… and Copy, for one existing id.
    std::optional<Address> single;
};
MenuItems menuItems(const QSet<QUuid> &ids, const QList<SSHKey> &keys, const QList<Address> &addresses);
QString copiedBanner(const QString &pattern);

// --- Rows of the user's own rules ---
using ListTexts::ruleIdentityLine;
using ListTexts::ruleLocation;
using ListTexts::ruleReason;

// --- Rules-file preview ---
enum class PreviewStyle {
    primary,
    keyword,
    hostKeyword,
    hostValue,
    negation,
    flag,
    path,
    plain,
    placeholder
};
struct PreviewRun {
    int start = 0;
    int length = 0;
    PreviewStyle style = PreviewStyle::plain;

    bool operator==(const PreviewRun &) const = default;
};
inline const QString emptyPreview = QStringLiteral("# No rules yet. Assign an address to a key.");
// The styled runs of one line; runs of style plain (the indentation, the spaces) are left out.
QList<PreviewRun> previewRuns(QStringView line);
// What "Copy Config" puts on the clipboard.
QString copiedConfig(const QString &previewText);

using ListTexts::keyNames;

} // namespace AddressViews

// Colours the rules preview in a TextEdit (plain text only: rich text would read values as
// markup). Each block is one line, so the colouring needs no state across lines.
class ConfigPreviewHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(bool isPlaceholder READ isPlaceholder WRITE setPlaceholder NOTIFY isPlaceholderChanged)
    // Extra space between lines, in pixels.
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)

public:
    explicit ConfigPreviewHighlighter(QObject *parent = nullptr);

    QQuickTextDocument *textDocument() const { return m_textDocument; }
    void setTextDocument(QQuickTextDocument *document);
    bool isPlaceholder() const { return m_placeholder; }
    void setPlaceholder(bool placeholder);
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing);

    static QColor colour(AddressViews::PreviewStyle style);

Q_SIGNALS:
    void textDocumentChanged();
    void isPlaceholderChanged();
    void lineSpacingChanged();

protected:
    void highlightBlock(const QString &text) override;

private:
    QPointer<QQuickTextDocument> m_textDocument;
    bool m_placeholder = false;
    qreal m_lineSpacing = 0;

    // Gives the changed lines the spacing (a block format: the colouring only sets characters').
    void spaceLines(int from, int length);
};
