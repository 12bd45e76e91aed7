/*
 * Keeps the state behind a list of addresses with a filter, a selection and an add field, and
 * answers QML's questions about single addresses and rules. Model signals and filter edits lead to
 * refreshRows, which builds finished rows and hands them to a list model that tells the view what
 * changed. Text put in the field goes through readNewText, parsed at once or on the model's pool,
 * and submit passes it to the model and then trims the field. Coroutines that wait on the pool
 * check that the pane still exists before they touch it again. AddressTexts looks ids up in the
 * model at the time of the call.
 */
#include "AddressPaneState.h"

#include <QClipboard>
#include <QDrag>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "AppModel.h"
#include "AppRecords.h"
#include "KeyPalette.h"
#include "Opener.h"

using namespace Qt::StringLiterals;

// --- AddressRowModel ---

int AddressRowModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// A row holds texts worked out beforehand by refreshRows, so a read costs no query to the model.
// The selection is the exception: it is looked up here in m_selection, so a click does not rebuild
// rows.
QVariant AddressRowModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayPatternRole:
        return row.displayPattern;
    case IdRole:
        return uuidText(row.address.id);
    case PatternRole:
        return row.address.pattern.text();
    case HostNameRole:
        return row.address.hostName.value_or(QString());
    case BadgeKindRole:
        return row.badgeKind;
    case BadgeTextRole:
        return row.badgeText;
    case KeyColorRole:
        return row.keyColor;
    case CaptionsRole: {
        QVariantList captions;
        for (const AddressViews::Caption &caption : row.captions) {
            // Indexed by the integer value of the caption's kind, so the order and length of this
            // table must follow that enum. A kind added there without a name here would read past
            // the end.
            static const char *const kinds[] = {"inherited", "alsoOffers", "overlap", "aliasExample"};
            captions.append(QVariantMap{{u"kind"_s, QString::fromLatin1(kinds[int(caption.kind)])},
                                        {u"text"_s, caption.text}});
        }
        return captions;
    }
    case WarningRole:
        return row.warning;
    case TooltipRole:
        return row.tooltip;
    case IsSelectedRole:
        return m_selection.contains(row.address.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> AddressRowModel::roleNames() const {
    return {{IdRole, "addressID"},      {PatternRole, "pattern"},      {DisplayPatternRole, "displayPattern"},
            {HostNameRole, "hostName"}, {BadgeKindRole, "badgeKind"},  {BadgeTextRole, "badgeText"},
            {KeyColorRole, "keyColor"}, {CaptionsRole, "captions"},    {WarningRole, "warning"},
            {TooltipRole, "tooltip"},   {IsSelectedRole, "isSelected"}};
}

// Rows that keep the same ids in the same order are updated in place, so the view keeps its
// delegates and scroll position; an id added, removed or moved resets the model. Going from A, B
// to A, B with a new badge on B sends one dataChanged for row 1, while going from A, B to B, A
// resets.
void AddressRowModel::setRows(QList<Row> rows) {
    bool sameIDs = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameIDs && i < rows.size(); ++i)
        sameIDs = rows.at(i).address.id == m_rows.at(i).address.id;
    if (!sameIDs) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        // Raised on a reset, which includes a mere reorder with an equal count. The in-place path
        // below needs no such signal, since the sizes were found equal.
        Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

void AddressRowModel::setSelection(const QSet<QUuid> &selection) {
    if (m_selection == selection)
        return;
    m_selection = selection;
    // One range covers the whole list and names just the selection role, so views need not read
    // the other roles again. With no rows there is no valid index to send, and the new set simply
    // waits for the next rows.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {IsSelectedRole});
}

// --- EntryLineModel ---

int EntryLineModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant EntryLineModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AddressViews::EntryLine &line = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case LineTextRole:
        return line.text;
    case IsErrorRole:
        return line.isError;
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryLineModel::roleNames() const {
    return {{LineTextRole, "lineText"}, {IsErrorRole, "isError"}};
}

// Equal lines are dropped here because a new reading arrives with typing that often leaves the
// lines as they were; anything else resets the model.
void EntryLineModel::setLines(QList<AddressViews::EntryLine> lines) {
    if (lines == m_lines)
        return;
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

// --- AddressPaneState ---

namespace {
// Read at once up to this length (typing stays immediate); a longer text is read on the pool.
constexpr qsizetype inlineReadLength = 2000;
} // namespace

AddressPaneState::AddressPaneState(QObject *parent) : QObject(parent) {}

// Moves the pane to another model, or to none. Old connections are cut first, so a former model
// can no longer refresh these rows. With null, refreshRows empties the list and the closing
// signals make listeners read the fallback values.
void AddressPaneState::setModel(AppModel *model) {
    if (m_model == model)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        const auto rowsInput = [this] { refreshRows(); };
        for (auto signal : {&AppModel::addressesChanged, &AppModel::keysChanged, &AppModel::conflictsChanged,
                            &AppModel::addressSortChanged})
            m_connections.append(connect(model, signal, this, rowsInput));
        // Connected after rowsInput on purpose: slots run in connection order, so the rows are
        // already rebuilt when listeners hear addressesChanged. The add field is announced as well
        // because its wildcard hint is computed from the address list.
        m_connections.append(connect(model, &AppModel::addressesChanged, this, [this] {
            Q_EMIT addressesChanged();
            Q_EMIT addFieldChanged();
        }));
        m_connections.append(
            connect(model, &AppModel::addressSortChanged, this, &AddressPaneState::sortChanged));
        // The config-lines question answered: the field keeps only what the add did not take.
        m_connections.append(connect(model, &AppModel::addPromptFinished, this,
                                     [this](const QUuid &id, bool refused, const QStringList &refusedInputs) {
                                         // An answer to some other prompt, or one that comes when
                                         // nothing is held, leaves the field alone.
                                         if (!m_held || m_held->promptID != id)
                                             return;
                                         // m_held is emptied before setNewText runs, so the slots
                                         // that call triggers see no text as held.
                                         const QString held = std::exchange(m_held, std::nullopt)->text;
                                         // A refusal keeps the whole text, and so does an edit
                                         // made while the prompt was open. Otherwise the refused
                                         // entries replace the text; when there are none the join
                                         // gives an empty string and the field is cleared.
                                         if (!refused && m_newText == held)
                                             setNewText(refusedInputs.join(u' '));
                                     }));
    }
    refreshRows();
    Q_EMIT modelChanged();
    Q_EMIT addressesChanged();
    Q_EMIT sortChanged();
    Q_EMIT addFieldChanged();
}

void AddressPaneState::setFilter(const QString &filter) {
    if (m_filter == filter)
        return;
    m_filter = filter;
    refreshRows();
    Q_EMIT filterChanged();
}

// The text is read before the signals go out, so for a short text listeners already find the
// matching lines and verdict.
void AddressPaneState::setNewText(const QString &text) {
    if (m_newText == text)
        return;
    m_newText = text;
    readNewText();
    Q_EMIT newTextChanged();
    Q_EMIT addFieldChanged();
}

void AddressPaneState::readNewText() {
    // A text of exactly 2000 characters is still read inline; 2001 goes to the pool. Without a
    // model there is no pool, so any length is read here.
    if (m_newText.size() <= inlineReadLength || !m_model) {
        applyReading(m_newText, AddressViews::readField(m_newText));
        return;
    }
    // A paste of thousands of entries is parsed on the pool; edits made meanwhile are read
    // once it is back (the latest text only).
    if (m_readRunning)
        return;
    // At most one reading runs at a time. This flag is cleared when the job returns, which then
    // looks at the text as it is by that time.
    m_readRunning = true;
    // Pane, model and text go in as parameters because those are copied into the coroutine's
    // frame. Captures would live in the lambda object, which is gone once the call has suspended.
    m_model->launch([](QPointer<AddressPaneState> self, AppModel *model, QString text) -> QCoro::Task<> {
        // Named: g++ 12 destroys a lambda temporary of a co_await expression twice.
        auto readJob = [text] { return AddressViews::readField(text); };
        AddressViews::FieldReading reading = co_await model->runJob(std::move(readJob));
        // The pane may have been destroyed while the job ran; the QPointer is then null.
        if (!self)
            co_return;
        self->m_readRunning = false;
        // Three outcomes. The text is unchanged: the result is applied. It changed and still has
        // no reading: another one starts for the latest text. It changed to something short that
        // was read inline meanwhile: the late result is dropped.
        if (self->m_newText == text) {
            self->applyReading(text, std::move(reading));
            Q_EMIT self->addFieldChanged();
        } else if (self->isReading()) {
            self->readNewText();
        }
    }(QPointer<AddressPaneState>(this), m_model, m_newText));
}

// The text is stored along with its reading, so it stays known which text the lines and the
// verdict belong to. Both must be set together.
void AddressPaneState::applyReading(const QString &text, AddressViews::FieldReading reading) {
    m_readingText = text;
    m_reading = std::move(reading);
    m_entryLines.setLines(m_reading.lines);
}

void AddressPaneState::setTargeted(bool targeted) {
    if (m_isTargeted == targeted)
        return;
    m_isTargeted = targeted;
    Q_EMIT isTargetedChanged();
}

void AddressPaneState::setListFocused(bool focused) {
    if (m_listFocused == focused)
        return;
    m_listFocused = focused;
    Q_EMIT listFocusedChanged();
}

// The ids come from a hash set, whose order can differ between runs; sorting gives equal
// selections equal lists.
QStringList AddressPaneState::selectionList() const {
    QStringList ids;
    for (const QUuid &id : m_selection.ids)
        ids.append(uuidText(id));
    ids.sort();
    return ids;
}

QString AddressPaneState::anchorText() const {
    return m_selection.anchor ? uuidText(*m_selection.anchor) : QString();
}

// Counts the model's whole list, whatever the filter hides.
int AddressPaneState::addressCount() const {
    return m_model ? int(m_model->addresses().size()) : 0;
}

QString AddressPaneState::sortLabel() const {
    const AddressSort sort = m_model ? m_model->addressSort() : AddressSort::host;
    return u"Sort by "_s + addressSortRawValue(sort) + u" ↓"_s;
}

QVariantList AddressPaneState::entryLines() const {
    QVariantList lines;
    for (const AddressViews::EntryLine &line : m_entryLines.lines())
        lines.append(QVariantMap{{u"text"_s, line.text}, {u"isError"_s, line.isError}});
    return lines;
}

QString AddressPaneState::wildcardHintText() const {
    const auto hint = AddressViews::wildcardHint(m_newText, m_lastAddedWildcard,
                                                 m_model ? m_model->addresses() : QList<Address>());
    return hint ? hint->text : QString();
}

// Asks the same question with the same arguments as wildcardHintText, so the base added by
// addWildcardBase belongs to the hint shown.
QString AddressPaneState::wildcardBase() const {
    const auto hint = AddressViews::wildcardHint(m_newText, m_lastAddedWildcard,
                                                 m_model ? m_model->addresses() : QList<Address>());
    return hint ? hint->base : QString();
}

QList<Address> AddressPaneState::filteredAddresses() const {
    if (!m_model)
        return {};
    return AddressViews::filtered(m_model->sortedAddresses(), m_filter, m_model->keyNamesByID());
}

// Rebuilds the rows from the model's sorted addresses and the filter. It is cheap to call too
// often, since setRows compares the result with what is shown and signals just the differences.
void AddressPaneState::refreshRows() {
    if (!m_model) {
        m_rows.setRows({});
        return;
    }
    const QHash<QString, QString> &names = m_model->keyNamesByID();
    QHash<QString, QString> colours;
    for (const SSHKey &key : m_model->keys())
        if (!colours.contains(key.identityPath))
            colours.insert(key.identityPath, KeyPalette::colorHex(key));
    QList<AddressRowModel::Row> rows;
    for (const Address &address : AddressViews::filtered(m_model->sortedAddresses(), m_filter, names)) {
        // Filled by position: the address, its display pattern, then six fields left empty for the
        // code below. A change to the field order of Row must be made here too.
        AddressRowModel::Row row{
            address, AddressViews::rowPattern(address.pattern.text()), {}, {}, {}, {}, {}, {}};
        // Three cases: no key id gives "Unassigned", an id found among the key names gives that
        // name with its colour, and an id that names no key gives "Key missing". The last two
        // differ only in the lookup, so an address turns from one to the other when its key comes
        // or goes.
        if (!address.keyID) {
            row.badgeKind = u"unassigned"_s;
            row.badgeText = u"Unassigned"_s;
        } else if (const auto name = names.constFind(*address.keyID); name != names.cend()) {
            row.badgeKind = u"key"_s;
            row.badgeText = *name;
            row.keyColor = colours.value(*address.keyID);
        } else {
            row.badgeKind = u"missing"_s;
            row.badgeText = u"Key missing"_s;
        }
        const auto also = m_model->alsoOffersText(address);
        // Captions are worked out against the full address list, not the filtered one, so typing
        // in the filter does not change what a row says about others.
        row.captions = AddressViews::rowCaptions(address, m_model->addresses(), names, also,
                                                 m_model->overlapText(address));
        row.warning = also ? AddressViews::alsoOffersWarning(*also) : QString();
        row.tooltip = m_model->overriddenText(address).value_or(QString());
        rows.append(std::move(row));
    }
    m_rows.setRows(std::move(rows));
}

void AddressPaneState::setSelection(const AddressViews::Selection &selection) {
    if (m_selection == selection)
        return;
    m_selection = selection;
    // The row model keeps its own copy of the ids and gets it before selectionChanged, so a
    // listener finds the rows and the pane in agreement.
    m_rows.setSelection(selection.ids);
    Q_EMIT selectionChanged();
}

void AddressPaneState::setLastAddedWildcard(const std::optional<QString> &wildcard) {
    if (m_lastAddedWildcard == wildcard)
        return;
    m_lastAddedWildcard = wildcard;
    Q_EMIT lastAddedWildcardChanged();
    Q_EMIT addFieldChanged();
}

std::optional<Address> AddressPaneState::addressWithID(const QUuid &id) const {
    return m_model ? m_model->findAddress(id) : std::nullopt;
}

// The click rule needs the ids in the order shown, after sorting and filtering, besides the old
// selection and its anchor. filteredAddresses makes the same call as refreshRows, which keeps the
// two orders alike.
void AddressPaneState::select(const QUuid &id, Qt::KeyboardModifiers modifiers) {
    setListFocused(true);
    QList<QUuid> shown;
    for (const Address &address : filteredAddresses())
        shown.append(address.id);
    setSelection(AddressViews::clicked(m_selection, id, modifiers, shown));
}

void AddressPaneState::select(const QString &id, int modifiers) {
    select(QUuid(id), Qt::KeyboardModifiers(modifiers));
}

void AddressPaneState::clearSelection() {
    setSelection({{}, m_selection.anchor});
}

// Takes the ids from the rows, so addresses hidden by the filter are not added. The anchor stays
// where it was.
void AddressPaneState::selectAll() {
    QSet<QUuid> ids;
    for (const auto &row : m_rows.rows())
        ids.insert(row.address.id);
    setSelection({ids, m_selection.anchor});
}

QString AddressPaneState::rowID(int row) const {
    const auto &rows = m_rows.rows();
    return row >= 0 && row < rows.size() ? uuidText(rows.at(row).address.id) : QString();
}

int AddressPaneState::rowOf(const QString &id) const {
    const QUuid uuid(id);
    const auto &rows = m_rows.rows();
    for (qsizetype row = 0; row < rows.size(); ++row)
        if (rows.at(row).address.id == uuid)
            return int(row);
    return -1;
}

// Remembers which ids are listed now; rowsSinceMark later compares the rows with this set.
void AddressPaneState::markRows() {
    m_markedRows.clear();
    for (const AddressRowModel::Row &row : m_rows.rows())
        m_markedRows.insert(row.address.id);
}

// Gives the first and last row whose id was not marked, or an empty list when nothing is new. With
// A and B marked and A, C, B, D listed now, it returns 1 and 3; the old row B lies inside that
// span. Removed rows are not reported.
QVariantList AddressPaneState::rowsSinceMark() const {
    const auto &rows = m_rows.rows();
    int first = -1;
    int last = -1;
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (m_markedRows.contains(rows.at(row).address.id))
            continue;
        if (first < 0)
            first = int(row);
        last = int(row);
    }
    return first < 0 ? QVariantList() : QVariantList{first, last};
}

void AddressPaneState::deleteSelection() {
    if (m_selection.ids.isEmpty() || !m_model)
        return;
    // Copied because setSelection overwrites m_selection. Clearing comes before the delete, so the
    // refresh that follows the removal does not find deleted ids still selected.
    const QSet<QUuid> ids = m_selection.ids;
    setSelection({{}, m_selection.anchor});
    m_model->deleteAddresses(ids);
}

bool AddressPaneState::isSelected(const QString &id) const {
    return m_selection.ids.contains(QUuid(id));
}

// A menu opened on a selected row acts on the whole selection; on a row outside it, on that row
// alone. With A and B selected, A gives both ids and C gives just C. The selection itself is not
// changed.
QStringList AddressPaneState::menuIDs(const QString &id) const {
    const QUuid uuid(id);
    if (!m_selection.ids.contains(uuid))
        return {id};
    QStringList ids;
    for (const QUuid &selected : m_selection.ids)
        ids.append(uuidText(selected));
    return ids;
}

void AddressPaneState::edit(const QString &id) {
    // An address is found only when m_model is set, so the call below needs no check of its own.
    if (const auto address = addressWithID(QUuid(id)))
        m_model->setEditingAddress(address);
}

AddressDragItem AddressPaneState::dragItem(const Address &dragged) const {
    return AddressViews::rowDragItem(m_selection.ids, dragged.id,
                                     m_model ? m_model->addresses() : QList<Address>());
}

QMimeData *AddressPaneState::rowDragData(const QUuid &dragged) const {
    return AddressViews::rowDragItem(m_selection.ids, dragged,
                                     m_model ? m_model->addresses() : QList<Address>())
        .toMimeData();
}

QString AddressPaneState::rowDragTitle(const QUuid &dragged) const {
    const auto address = addressWithID(dragged);
    return address ? AddressViews::rowDragTitle(m_selection.ids, *address) : QString();
}

void AddressPaneState::startRowDrag(QQuickItem *item, const QString &id) {
    const QUuid uuid(id);
    // Checked before rowDragData allocates anything, so an unknown id starts no drag and leaves no
    // data to free.
    if (!addressWithID(uuid))
        return;
    startCopyDrag(item, rowDragData(uuid), rowDragTitle(uuid), rowDragGlyph);
}

// Returns whether the drop was taken. The items are first sorted into a plan: sets of known
// addresses that lose their key, and texts that are added as new addresses without one.
bool AddressPaneState::handleDrop(const QList<AddressDragItem> &items) {
    const AddressViews::DropPlan plan = AddressViews::paneDropPlan(items);
    if (!m_model || plan.isEmpty())
        return false;
    for (const QSet<QUuid> &ids : plan.unassign)
        m_model->assignAddresses(ids, std::nullopt);
    for (const QString &text : plan.add)
        m_model->addAddresses(text, std::nullopt);
    return true;
}

bool AddressPaneState::handleDropData(const QVariantMap &formatsToText) {
    // Done before the data is looked at, so the drop highlight goes away even when the data cannot
    // be read.
    setTargeted(false);
    const auto item = AddressDragItem::fromDropData(formatsToText);
    return item ? handleDrop({*item}) : false;
}

// Also goes ahead while the text is still being read, since the verdict is not known yet; the
// coroutine then reads the text itself and stops if nothing can be added.
void AddressPaneState::submit() {
    if (!m_model || (!isReading() && !m_reading.canAdd))
        return;
    const QString text = m_newText;
    std::optional<AddressViews::FieldReading> reading;
    if (!isReading()) {
        setLastAddedWildcard(m_reading.lastWildcard);
        reading = m_reading;
    }
    // The model reads the text on its pool; the field keeps it until then, keeps it whole while
    // a prompt holds it or when nothing was taken, and else keeps only the refused entries.
    m_model->launch([](QPointer<AddressPaneState> self, AppModel *model, QString text,
                       std::optional<AddressViews::FieldReading> reading) -> QCoro::Task<> {
        if (!reading) {
            // Submitted before its reading came back: read it here, as the button would have.
            auto readJob = [text] { return AddressViews::readField(text); };
            reading = co_await model->runJob(std::move(readJob));
            if (!self || !reading->canAdd)
                co_return;
            self->setLastAddedWildcard(reading->lastWildcard);
        }
        const AppModel::AddOutcome outcome = co_await model->addAddressesAsync(text, std::nullopt);
        // If the user has typed on during the add, the field now holds something else and must not
        // be overwritten.
        if (!self || self->m_newText != text)
            co_return;
        if (outcome.held) {
            // The prompt's id and the text are kept for the addPromptFinished handler in setModel,
            // which decides later what stays in the field.
            self->m_held = HeldText{outcome.promptID, text};
            co_return;
        }
        // With "a b c" in the field and b refused, the field is left with "b"; with nothing
        // refused it becomes empty.
        if (!outcome.refused)
            self->setNewText(outcome.refusedInputs.join(u' '));
    }(QPointer<AddressPaneState>(this), m_model, text, std::move(reading)));
}

void AddressPaneState::addWildcardBase() {
    // Read first, because the base depends on m_lastAddedWildcard, which the last line clears.
    const QString base = wildcardBase();
    if (!m_model || base.isEmpty())
        return;
    m_model->addAddresses(base, std::nullopt);
    setLastAddedWildcard(std::nullopt);
}

// --- AddressTexts ---

AddressTexts::AddressTexts(AppModel *model, QObject *parent) : QObject(parent), m_model(model) {}

// The model is taken from the root context's "appModel" property, so that must be set before QML
// first asks for this object. Without it the pointer stays null and lookups come back empty. The
// engine is kept because opener() needs it.
AddressTexts *AddressTexts::create(QQmlEngine *qmlEngine, QJSEngine *) {
    AppModel *model = nullptr;
    if (qmlEngine)
        model = qmlEngine->rootContext()->contextProperty(u"appModel"_s).value<AppModel *>();
    auto *texts = new AddressTexts(model);
    texts->m_engine = qmlEngine;
    return texts;
}

Opener *AddressTexts::opener() const {
    return Opener::of(m_engine);
}

// A value here implies that m_model is set. The methods below rely on that and use m_model
// unchecked once an address was found; findRule gives the same guarantee for rules.
std::optional<Address> AddressTexts::address(const QString &id) const {
    if (!m_model)
        return std::nullopt;
    return m_model->findAddress(QUuid(id));
}

std::optional<ExternalRule> AddressTexts::findRule(const QString &id) const {
    if (!m_model)
        return std::nullopt;
    return m_model->findExternalRule(id);
}

QString AddressTexts::chipLabel(const QString &addressID) const {
    const auto found = address(addressID);
    return found ? AddressViews::chipLabel(*found) : QString();
}

QString AddressTexts::chipTooltip(const QString &addressID) const {
    const auto found = address(addressID);
    return AddressViews::chipTooltip(found ? m_model->overriddenText(*found) : std::nullopt);
}

QString AddressTexts::warning(const QString &addressID) const {
    const auto found = address(addressID);
    if (!found)
        return {};
    const auto also = m_model->alsoOffersText(*found);
    return also ? AddressViews::alsoOffersWarning(*also) : QString();
}

namespace {
// Text that does not parse as a UUID gives a null one and is left out, and duplicates merge.
QSet<QUuid> uuidSet(const QStringList &ids) {
    QSet<QUuid> set;
    for (const QString &id : ids)
        if (const QUuid uuid(id); !uuid.isNull())
            set.insert(uuid);
    return set;
}
} // namespace

// Without a model the map holds isEmpty alone, so that entry has to be checked before the others
// are read. canEdit and singleID come from the same optional: the id is empty exactly when editing
// is not offered.
QVariantMap AddressTexts::menu(const QStringList &ids) const {
    if (!m_model)
        return {{u"isEmpty"_s, true}};
    const AddressViews::MenuItems items =
        AddressViews::menuItems(uuidSet(ids), m_model->keys(), m_model->addresses());
    QVariantList keys;
    for (const auto &[name, keyID] : items.assignTo)
        keys.append(QVariantMap{{u"name"_s, name}, {u"keyID"_s, keyID}});
    return {{u"isEmpty"_s, items.isEmpty},
            {u"assignTo"_s, keys},
            {u"canUnassign"_s, items.canUnassign},
            {u"canEdit"_s, items.single.has_value()},
            {u"singleID"_s, items.single ? uuidText(items.single->id) : QString()}};
}

void AddressTexts::assign(const QStringList &ids, const QVariant &keyID) const {
    if (m_model)
        m_model->assignAddresses(uuidSet(ids), optionalString(keyID));
}

void AddressTexts::remove(const QStringList &ids) const {
    if (m_model)
        m_model->deleteAddresses(uuidSet(ids));
}

void AddressTexts::edit(const QString &id) const {
    if (const auto found = address(id))
        m_model->setEditingAddress(found);
}

void AddressTexts::copy(const QString &id) const {
    const auto found = address(id);
    if (!found)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(found->pattern.text());
    m_model->showBanner(AddressViews::copiedBanner(found->pattern.text()));
}

void AddressTexts::startChipDrag(QQuickItem *item, const QString &addressID) const {
    const auto found = address(addressID);
    if (!found)
        return;
    startCopyDrag(item, AddressViews::chipDragItem(*found).toMimeData(), found->pattern.text());
}

QVariantMap AddressTexts::rule(const QString &ruleID) const {
    const auto found = findRule(ruleID);
    return found ? externalRuleView(*found, *m_model) : QVariantMap();
}

void AddressTexts::importRule(const QString &ruleID) const {
    if (const auto found = findRule(ruleID))
        m_model->setImportPreview(found);
}

void AddressTexts::openRule(const QString &ruleID) const {
    if (const auto found = findRule(ruleID); found && opener())
        opener()->openInTextEditor(found->fileURL);
}

// Copies the text the model would write, not the contents of the managed file, so it works before
// that file exists.
void AddressTexts::copyConfig() const {
    if (!m_model)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(AddressViews::copiedConfig(m_model->managedPreviewText()));
    m_model->showBanner(u"Rules copied."_s);
}

// Looks at the disk on each call, so the answer can change without any signal from the model.
bool AddressTexts::managedFileExists() const {
    return m_model && QFileInfo::exists(m_model->env().managedConfigURL);
}

void AddressTexts::openManagedFile() const {
    if (m_model && opener())
        opener()->openInTextEditor(m_model->env().managedConfigURL);
}

// Sizes are in logical pixels and the pixmap is scaled by ratio. For a title 80 wide and a glyph
// 15 wide, glyphWidth is 15 + 6 = 21 and the width 21 + 80 + 12 + 2 = 115, or 230 device pixels at
// ratio 2. The title starts at 6 + 1 + 21 = 28 and ends at 108, which leaves 7 on the right as on
// the left.
QPixmap dragPreview(const QString &title, const QString &glyph, qreal ratio) {
    constexpr int padding = 6;
    constexpr int gap = 6;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    QFont glyphFont(u"Material Icons"_s);
    glyphFont.setPixelSize(15);
    const QFontMetrics glyphMetrics(glyphFont);
    const int glyphWidth = glyph.isEmpty() ? 0 : glyphMetrics.horizontalAdvance(glyph) + gap;
    const int textWidth = metrics.horizontalAdvance(title);
    const QSize size(glyphWidth + textWidth + 2 * padding + 2,
                     std::max(metrics.height(), glyphMetrics.height()) + 2 * padding);
    QPixmap pixmap(size * ratio);
    // Set before the painter opens, so that the drawing below can stay in logical units.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, which would show outside the rounded corners.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(13, 18, 29, 230));
    painter.setPen(QColor(0x5a, 0xd1, 0xff));
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp and is
    // not cut off at the edge.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 6, 6);
    if (!glyph.isEmpty()) {
        painter.setFont(glyphFont);
        painter.setPen(QColor(0x00, 0xe5, 0xff));
        painter.drawText(QRect(padding + 1, 0, glyphWidth - gap, size.height()), Qt::AlignCenter, glyph);
    }
    painter.setFont(font);
    painter.setPen(QColor(230, 237, 247));
    painter.drawText(QRect(padding + 1 + glyphWidth, 0, textWidth, size.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
    painter.end();
    return pixmap;
}

// Takes ownership of data on both paths: it is deleted here when there is no window to drag from,
// and otherwise passes to the QDrag. Callers must not use it afterwards.
void startCopyDrag(QQuickItem *item, QMimeData *data, const QString &title, const QString &glyph) {
    if (!item || !item->window()) {
        delete data;
        return;
    }
    // Painted here since the drag runs outside QML.
    auto *drag = new QDrag(item);
    drag->setMimeData(data);
    drag->setPixmap(dragPreview(title, glyph, item->window()->effectiveDevicePixelRatio()));
    // Blocks in its own event loop until the drag ends, so the model and the rows may have changed
    // by the time it returns. Copy is the one action offered, so a target cannot ask for a move.
    drag->exec(Qt::CopyAction);
}
