#pragma once

#include <limits>
#include <optional>

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "AddressViews.h"
#include "DragPayloads.h"

class AppModel;
class Opener;
class QJSEngine;
class QMimeData;
class QQmlEngine;
class QQuickItem;

// The rows the address pane shows: the model's sorted addresses that the filter keeps, each
// with everything its row draws worked out here.
class AddressRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane state owns its rows.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        PatternRole,
        DisplayPatternRole,
        HostNameRole,
        BadgeKindRole,
        BadgeTextRole,
        KeyColorRole,
        CaptionsRole,
        WarningRole,
        TooltipRole,
        IsSelectedRole,
    };
    Q_ENUM(Role)

    struct Row {
        Address address;
        QString displayPattern;
        QString badgeKind; // "key", "missing", "unassigned"
        QString badgeText;
        QString keyColor; // "" without a key
        QList<AddressViews::Caption> captions;
        QString warning;
        QString tooltip;

        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Same ids in the same order update in place; anything else resets.
    void setRows(QList<Row> rows);
    void setSelection(const QSet<QUuid> &selection);
    const QList<Row> &rows() const { return m_rows; }

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
    QSet<QUuid> m_selection;
};

// The lines under the add field, one per entry: a list view builds only those in view, so a
// paste of thousands of entries costs the few lines shown.
class EntryLineModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane state owns its entry lines.")

public:
    enum Role { LineTextRole = Qt::UserRole + 1, IsErrorRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setLines(QList<AddressViews::EntryLine> lines);
    const QList<AddressViews::EntryLine> &lines() const { return m_lines; }

private:
    QList<AddressViews::EntryLine> m_lines;
};

// The address pane's own state and every decision it makes: the filter, the selection, the add
// field, drags out of the rows and drops on the pane. QML lays it out and forwards gestures.
class AddressPaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppModel.h")
    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(AddressRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString newText READ newText WRITE setNewText NOTIFY newTextChanged)
    Q_PROPERTY(QStringList selection READ selectionList NOTIFY selectionChanged)
    Q_PROPERTY(QString anchor READ anchorText NOTIFY selectionChanged)
    Q_PROPERTY(QString lastAddedWildcard READ lastAddedWildcardText NOTIFY lastAddedWildcardChanged)
    Q_PROPERTY(bool isTargeted READ isTargeted WRITE setTargeted NOTIFY isTargetedChanged)
    Q_PROPERTY(bool listFocused READ listFocused WRITE setListFocused NOTIFY listFocusedChanged)
    // Derived.
    Q_PROPERTY(int addressCount READ addressCount NOTIFY addressesChanged)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY sortChanged)
    Q_PROPERTY(QVariantList entryLines READ entryLines NOTIFY addFieldChanged)
    Q_PROPERTY(EntryLineModel *entryLineRows READ entryLineRows CONSTANT)
    // A long text is read off the main thread; until then it shows no lines and Add waits.
    Q_PROPERTY(bool isReading READ isReading NOTIFY addFieldChanged)
    // The field never cuts a paste: the rules file's own limit is the one that refuses.
    Q_PROPERTY(int maximumTextLength READ maximumTextLength CONSTANT)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY addFieldChanged)
    Q_PROPERTY(QString wildcardHint READ wildcardHintText NOTIFY addFieldChanged)
    Q_PROPERTY(QString wildcardBase READ wildcardBase NOTIFY addFieldChanged)

public:
    explicit AddressPaneState(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    AddressRowModel *rows() { return &m_rows; }

    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    const QString &newText() const { return m_newText; }
    void setNewText(const QString &text);
    const AddressViews::Selection &selection() const { return m_selection; }
    const std::optional<QString> &lastAddedWildcard() const { return m_lastAddedWildcard; }
    QStringList selectionList() const;
    QString anchorText() const;
    QString lastAddedWildcardText() const { return m_lastAddedWildcard.value_or(QString()); }
    bool isTargeted() const { return m_isTargeted; }
    void setTargeted(bool targeted);
    bool listFocused() const { return m_listFocused; }
    void setListFocused(bool focused);

    int addressCount() const;
    QString sortLabel() const;
    QVariantList entryLines() const;
    EntryLineModel *entryLineRows() { return &m_entryLines; }
    bool isReading() const { return m_readingText != m_newText; }
    static int maximumTextLength() { return std::numeric_limits<int>::max(); }
    bool canAdd() const { return !isReading() && m_reading.canAdd; }
    QString wildcardHintText() const;
    QString wildcardBase() const;

    // The shown addresses, in the sort order.
    QList<Address> filteredAddresses() const;
    // A click on a row, with the modifiers of the click event.
    void select(const QUuid &id, Qt::KeyboardModifiers modifiers);
    AddressDragItem dragItem(const Address &dragged) const;
    // What a row's drag carries (the address JSON and the patterns as text).
    QMimeData *rowDragData(const QUuid &dragged) const;
    QString rowDragTitle(const QUuid &dragged) const;
    // Whether any item led to a model call.
    bool handleDrop(const QList<AddressDragItem> &items);

    Q_INVOKABLE void select(const QString &id, int modifiers);
    // Escape: the selection empties, the anchor stays.
    Q_INVOKABLE void clearSelection();
    // Ctrl+A in the list: every shown row, the anchor kept.
    Q_INVOKABLE void selectAll();
    // The keyboard's current row: its id by position among the shown rows, and back ("" and -1
    // when there is none).
    Q_INVOKABLE QString rowID(int row) const;
    Q_INVOKABLE int rowOf(const QString &id) const;
    // Undo and redo may bring rows back outside the list's view: the shown rows are marked before
    // the step, and those that came with it are found after it ([first, last]; empty for none).
    Q_INVOKABLE void markRows();
    Q_INVOKABLE QVariantList rowsSinceMark() const;
    // Delete: the whole selection, hidden rows included, then empty.
    Q_INVOKABLE void deleteSelection();
    Q_INVOKABLE bool isSelected(const QString &id) const;
    // The ids a row's menu acts on: the selection when the row is in it, else the row alone.
    Q_INVOKABLE QStringList menuIDs(const QString &id) const;
    Q_INVOKABLE void edit(const QString &id);
    Q_INVOKABLE void startRowDrag(QQuickItem *item, const QString &id);
    // Each format a DropArea offers mapped to its data as text.
    Q_INVOKABLE bool handleDropData(const QVariantMap &formatsToText);
    Q_INVOKABLE void submit();
    Q_INVOKABLE void addWildcardBase();

Q_SIGNALS:
    void modelChanged();
    void filterChanged();
    void newTextChanged();
    void selectionChanged();
    void lastAddedWildcardChanged();
    void isTargetedChanged();
    void listFocusedChanged();
    void addressesChanged();
    void sortChanged();
    void addFieldChanged();

private:
    void refreshRows();
    void setSelection(const AddressViews::Selection &selection);
    void setLastAddedWildcard(const std::optional<QString> &wildcard);
    std::optional<Address> addressWithID(const QUuid &id) const;
    // Reads the field's text: at once when short, else on the model's pool, one read at a time.
    void readNewText();
    void applyReading(const QString &text, AddressViews::FieldReading reading);

    QPointer<AppModel> m_model;
    AddressRowModel m_rows;
    QString m_filter;
    QString m_newText;
    AddressViews::Selection m_selection;
    std::optional<QString> m_lastAddedWildcard;
    // The reading of m_readingText; the field's text is being read while the two differ.
    QString m_readingText;
    AddressViews::FieldReading m_reading;
    EntryLineModel m_entryLines;
    bool m_readRunning = false;
    // The field's text that a config-lines question holds, and that question.
    struct HeldText {
        QUuid promptID;
        QString text;
    };
    std::optional<HeldText> m_held;
    bool m_isTargeted = false;
    bool m_listFocused = false;
    QSet<QUuid> m_markedRows;
    QList<QMetaObject::Connection> m_connections;
};

// The texts of the chips, menus and rule rows for views outside the pane (key cards too).
// Reads the window's model (the context property "appModel").
class AddressTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AddressTexts(AppModel *model, QObject *parent = nullptr);
    static AddressTexts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Whether a drag with these formats carries addresses or text (files alone don't).
    Q_INVOKABLE bool takesDrop(const QStringList &formats) const {
        return AddressDragItem::carriesItem(formats);
    }
    Q_INVOKABLE QString rowPattern(const QString &pattern) const { return AddressViews::rowPattern(pattern); }
    Q_INVOKABLE QString chipLabel(const QString &addressID) const;
    Q_INVOKABLE QString chipTooltip(const QString &addressID) const;
    Q_INVOKABLE QString chipUnassignName(const QString &pattern) const {
        return AddressViews::chipUnassignName(pattern);
    }
    // The warning icon's message, or "" when ssh offers no further keys.
    Q_INVOKABLE QString warning(const QString &addressID) const;
    // {isEmpty, assignTo: [{name, keyID}], canUnassign, canEdit} for the ids.
    Q_INVOKABLE QVariantMap menu(const QStringList &ids) const;
    Q_INVOKABLE void assign(const QStringList &ids, const QVariant &keyID) const;
    Q_INVOKABLE void remove(const QStringList &ids) const;
    Q_INVOKABLE void edit(const QString &id) const;
    // Copies the pattern alone and says so in a banner.
    Q_INVOKABLE void copy(const QString &id) const;
    // A chip's drag, started in C++ (Copy only).
    Q_INVOKABLE void startChipDrag(QQuickItem *item, const QString &addressID) const;

    // {title, identityLine (or ""), location, reason (or ""), canImport} for a rule id.
    Q_INVOKABLE QVariantMap rule(const QString &ruleID) const;
    Q_INVOKABLE void importRule(const QString &ruleID) const;
    Q_INVOKABLE void openRule(const QString &ruleID) const;

    Q_INVOKABLE QString copiedConfig(const QString &text) const { return AddressViews::copiedConfig(text); }
    Q_INVOKABLE void copyConfig() const;
    Q_INVOKABLE bool managedFileExists() const;
    Q_INVOKABLE void openManagedFile() const;

private:
    std::optional<Address> address(const QString &id) const;
    std::optional<ExternalRule> findRule(const QString &id) const;
    // The window shell's opener, asked for each time (a test may replace it).
    Opener *opener() const;

    QPointer<AppModel> m_model;
    QPointer<QQmlEngine> m_engine;
};

// Runs a drag of the mime data from an item with a painted preview; Copy is the only action, so
// no receiver can tell the source it moved (and have it delete) anything.
void startCopyDrag(QQuickItem *item, QMimeData *data, const QString &title, const QString &glyph = {});
// The preview: the title on a dark capsule, after the glyph (a Material Icons code point) if any.
QPixmap dragPreview(const QString &title, const QString &glyph, qreal ratio);
// The symbol of dragged address rows: connected points.
inline const QString rowDragGlyph = QStringLiteral("\ue335");
