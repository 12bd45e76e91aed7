/*
 * Feeds lists of keys, addresses and rules to QML views and tells them as narrowly as it can what
 * changed. Setters pass new lists to replaceRows, which either resets the model or reports runs of
 * changed rows. Some roles are read from the rows themselves, while others are worked out through
 * the AppModel on each data() call and can change while the rows stay equal; refreshDerivedRoles
 * announces those. The functions at the end gather the texts for chips and rules, with empty
 * strings where there is nothing to say.
 */
#include "AppListModels.h"

#include <utility>

#include "AppModel.h"
#include "AppRecords.h"
#include "ListTexts.h"

using namespace Qt::StringLiterals;

// The AppModel is also the QObject parent, so it deletes this list with its other children; data()
// reads through it without a null test.
RecordListModel::RecordListModel(AppModel *model) : QAbstractListModel(model), m_model(model) {}

void RecordListModel::refreshDerivedRoles() {
    const QList<int> roles = derivedRoles();
    // An empty model has no row 0 or last row to name in the signal, so it must return here.
    if (roles.isEmpty() || rowCount() == 0)
        return;
    Q_EMIT dataChanged(index(0), index(rowCount() - 1), roles);
}

// `id` tells which row an item is, and == tells whether its content changed. Rows with the same
// ids in the same order keep their delegates; an added, removed or moved row leads to a reset.
template<typename T, typename Id>
void RecordListModel::replaceRows(QList<T> &rows, QList<T> items, const Id &id) {
    // Read through at() only: either list may share its data with the model's caches, and a
    // non-const access would copy it whole.
    bool sameIds = rows.size() == items.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
        sameIds = id(rows.at(i)) == id(items.at(i));
    if (!sameIds) {
        // Noted before the assignment, since the old size is needed afterwards. countChanged
        // follows endResetModel, so a listener that asks for the count gets the new one, and a
        // reset to an equal size doesn't send it.
        const int before = int(rows.size());
        beginResetModel();
        rows = std::move(items);
        endResetModel();
        if (before != rows.size())
            Q_EMIT countChanged();
        return;
    }
    // Same rows in the same order: take the new list, then report the rows whose value
    // changed, in runs.
    QList<std::pair<int, int>> runs;
    qsizetype first = -1;
    // Runs one step past the last row, where `changed` is false, to close a run that reaches the
    // end. With rows 1, 2 and 4 of five changed, the runs are (1, 2) and (4, 4).
    for (qsizetype i = 0; i <= rows.size(); ++i) {
        const bool changed = i < rows.size() && !(rows.at(i) == items.at(i));
        if (changed) {
            if (first < 0)
                first = i;
        } else if (first >= 0) {
            runs.append({int(first), int(i - 1)});
            first = -1;
        }
    }
    if (runs.isEmpty())
        return;
    // The comparison had to finish first, as the move empties `items`. The rows are replaced
    // before the signals, because views call data() in response and must find the new values.
    rows = std::move(items);
    for (const auto &[from, to] : std::as_const(runs))
        Q_EMIT dataChanged(index(from), index(to));
}

// --- Keys ---

void KeyListModel::setKeys(QList<SSHKey> keys) {
    replaceRows(m_keys, std::move(keys), [](const SSHKey &key) { return key.identityPath; });
    m_rowByID.clear();
    m_rowByID.reserve(m_keys.size());
    // Filled from the last row to the first: a later insert replaces an earlier one, so a repeated
    // path ends up at its first row.
    for (qsizetype i = m_keys.size() - 1; i >= 0; --i)
        m_rowByID.insert(m_keys.at(i).identityPath, i);
}

int KeyListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(m_keys.size());
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const {
    // Also turns away an index of another model or one past the end, so the row can be used below
    // without a further test.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SSHKey &key = m_keys[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return key.name;
    case KeyRole:
        return QVariant::fromValue(SSHKeyRecord(key));
    case IdRole:
        return key.identityPath;
    case UsesRole:
        // Built anew on each call from the model's present state; nothing is cached in the row.
        return configHostChipRecords(m_model->configHostUsesForKey(key), *m_model);
    case AddressesRole:
        return QVariant::fromValue(addressChipRecords(m_model->addressesForKey(key), *m_model));
    case AddressCountRole:
        return int(m_model->addressesForKey(key).size());
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyListModel::roleNames() const {
    // QML reaches the roles by these names, so a change here must be matched in the delegates.
    // DisplayRole is answered by data() but gets no name.
    return {{KeyRole, "key"},
            {IdRole, "keyID"},
            {NameRole, "name"},
            {UsesRole, "uses"},
            {AddressesRole, "addresses"},
            {AddressCountRole, "addressCount"}};
}

// --- Addresses ---

void AddressListModel::setAddresses(QList<Address> addresses) {
    // The id stays the same when a pattern or key is edited, so such an edit updates its row
    // instead of resetting the list.
    replaceRows(m_addresses, std::move(addresses), [](const Address &address) { return address.id; });
}

int AddressListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_addresses.size());
}

QVariant AddressListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Address &address = m_addresses[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case PatternRole:
        return address.pattern.text();
    case AddressRole:
        return QVariant::fromValue(AddressRecord(address));
    case IdRole:
        return uuidText(address.id);
    case KeyIDRole:
        return optionalToVariant(address.keyID);
    case AlsoOffersTextRole:
        return optionalToVariant(m_model->alsoOffersText(address));
    case OverlapTextRole:
        return optionalToVariant(m_model->overlapText(address));
    case OverriddenTextRole:
        return optionalToVariant(m_model->overriddenText(address));
    default:
        return {};
    }
}

QHash<int, QByteArray> AddressListModel::roleNames() const {
    return {{AddressRole, "address"},
            {IdRole, "addressID"},
            {PatternRole, "pattern"},
            {KeyIDRole, "keyID"},
            {AlsoOffersTextRole, "alsoOffersText"},
            {OverlapTextRole, "overlapText"},
            {OverriddenTextRole, "overriddenText"}};
}

// --- The user's own rules ---

void ExternalRuleListModel::setRules(QList<ExternalRule> rules) {
    // The row lookup is rebuilt after the rows are in place, since find() uses its numbers to
    // index m_rules directly.
    replaceRows(m_rules, std::move(rules), [](const ExternalRule &rule) { return rule.id(); });
    m_rowByID.clear();
    m_rowByID.reserve(m_rules.size());
    for (qsizetype i = m_rules.size() - 1; i >= 0; --i)
        m_rowByID.insert(m_rules.at(i).id(), i);
}

std::optional<ExternalRule> ExternalRuleListModel::find(const QString &id) const {
    const auto found = m_rowByID.constFind(id);
    // Returns a copy, which stays usable after the next setRules; an unknown id gives none.
    return found == m_rowByID.cend() ? std::nullopt : std::optional(m_rules.at(*found));
}

int ExternalRuleListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rules.size());
}

QVariant ExternalRuleListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ExternalRule &rule = m_rules[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return rule.title();
    case RuleRole:
        return QVariant::fromValue(ExternalRuleRecord(rule));
    case IdRole:
        return rule.id();
    case ViewRole:
        return externalRuleView(rule, *m_model);
    default:
        return {};
    }
}

QHash<int, QByteArray> ExternalRuleListModel::roleNames() const {
    return {{RuleRole, "rule"}, {IdRole, "ruleID"}, {TitleRole, "title"}, {ViewRole, "view"}};
}

// --- What the views show ---

AddressChipRecords addressChipRecords(const QList<Address> &addresses, const AppModel &model) {
    AddressChipRecords list;
    list.reserve(addresses.size());
    for (const Address &address : addresses) {
        // Asked once and kept, as it decides whether there is a warning and also supplies its
        // text.
        const auto also = model.alsoOffersText(address);
        list.append(AddressChipRecord{uuidText(address.id), address.pattern.text(), ListTexts::chipLabel(address),
                                      also ? ListTexts::alsoOffersWarning(*also) : QString(),
                                      ListTexts::chipTooltip(model.overriddenText(address))});
    }
    return list;
}

QVariantMap configHostChipInfo(const ConfigHostUse &use, const AppModel &model) {
    const QString home = model.env().homeDir;
    // Holds the model by reference, so it may be used only during this call. A path that matches
    // no key gives none, leaving the wording to chipWarning.
    const auto keyName = [&model](const QString &path) -> std::optional<QString> {
        const auto key = model.findKeyForPath(path);
        return key ? std::optional(key->name) : std::nullopt;
    };
    // Both conditions must hold: the use is importable and a matching rule is found. The search is
    // skipped when the first fails.
    const bool canManage = use.isImportable && model.findExternalRuleForUse(use);
    return {{u"text"_s, ListTexts::chipPatternText(use.pattern)},
            {u"accessibleName"_s, ListTexts::chipAccessibleName(use.pattern)},
            {u"warning"_s, ListTexts::chipWarning(use, keyName).value_or(QString())},
            {u"help"_s, ListTexts::chipHelp(use, home)},
            {u"openItem"_s, ListTexts::chipOpenItem(use, home)},
            {u"canManage"_s, canManage}};
}

QVariantList configHostChipRecords(const QList<ConfigHostUse> &uses, const AppModel &model) {
    QVariantList list;
    list.reserve(uses.size());
    // Pairs the record itself, under "use", with its ready-made texts, under "info", so a delegate
    // has both without another call.
    for (const ConfigHostUse &use : uses)
        list.append(QVariantMap{{u"use"_s, QVariant::fromValue(ConfigHostUseRecord(use))},
                                {u"info"_s, configHostChipInfo(use, model)}});
    return list;
}

// The identity line and reason are optional; when absent they become empty strings, so QML reads
// text for these entries in either case.
QVariantMap externalRuleView(const ExternalRule &rule, const AppModel &model) {
    const QString home = model.env().homeDir;
    return {{u"title"_s, rule.title()},
            {u"identityLine"_s,
             ListTexts::ruleIdentityLine(rule, model.keyNamesByID(), home).value_or(QString())},
            {u"location"_s, ListTexts::ruleLocation(rule, home)},
            {u"reason"_s, ListTexts::ruleReason(rule).value_or(QString())},
            {u"canImport"_s, rule.isImportable()}};
}
