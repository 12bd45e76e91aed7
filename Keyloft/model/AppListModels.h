#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "ConfigAnalysis.h"
#include "ExternalRules.h"
#include "SSHKey.h"

class AppModel;

// What an address's chip on a key card shows. A card's chips reach its view as one opaque value
// (a QVariant of AddressChipRecords): thousands of them pass through QML untouched, where a list
// of maps would be turned into script objects and back on every refresh.
struct AddressChipRecord {
    QString id;
    QString pattern;
    QString label;
    QString warning;
    QString tooltip;
    bool operator==(const AddressChipRecord &) const = default;
};
using AddressChipRecords = QList<AddressChipRecord>;
Q_DECLARE_METATYPE(AddressChipRecords)

// The lists the views repeat over. Each keeps its own copy of the items it shows (so that a
// change can be told apart from a new list) and asks the model for what it derives per row.
// A list with the same ids in the same order gets row updates; any other change resets it.
class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit RecordListModel(AppModel *model);

    int count() const { return rowCount(); }
    // The derived roles of every row may have changed (the model's inputs to them did).
    void refreshDerivedRoles();

Q_SIGNALS:
    void countChanged();

protected:
    // Replaces the rows; id() gives each row's identity (anything comparable with ==).
    template<typename T, typename Id> void replaceRows(QList<T> &rows, QList<T> items, const Id &id);
    virtual QList<int> derivedRoles() const = 0;

    AppModel *m_model;
};

class KeyListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model owns its lists.")

public:
    // AddressesRole: the AddressChipRecords of the key's addresses, as their chips show them;
    // AddressCountRole: how many; UsesRole: per config-host use {use, info} (KeyTexts::chip's map).
    enum Role { KeyRole = Qt::UserRole + 1, IdRole, NameRole, UsesRole, AddressesRole, AddressCountRole };
    Q_ENUM(Role)

    explicit KeyListModel(AppModel *model) : RecordListModel(model) {}

    void setKeys(QList<SSHKey> keys);
    const QList<SSHKey> &keys() const { return m_keys; }
    // The row of the key with that id, or -1.
    Q_INVOKABLE int indexOfKey(const QString &keyID) const { return int(m_rowByID.value(keyID, -1)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QList<int> derivedRoles() const override { return {UsesRole, AddressesRole, AddressCountRole}; }

private:
    QList<SSHKey> m_keys;
    QHash<QString, qsizetype> m_rowByID;
};

class AddressListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model owns its lists.")

public:
    enum Role {
        AddressRole = Qt::UserRole + 1,
        IdRole,
        PatternRole,
        KeyIDRole,
        AlsoOffersTextRole,
        OverlapTextRole,
        OverriddenTextRole,
    };
    Q_ENUM(Role)

    explicit AddressListModel(AppModel *model) : RecordListModel(model) {}

    void setAddresses(QList<Address> addresses);
    const QList<Address> &addresses() const { return m_addresses; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QList<int> derivedRoles() const override {
        return {AlsoOffersTextRole, OverlapTextRole, OverriddenTextRole};
    }

private:
    QList<Address> m_addresses;
};

class ExternalRuleListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model owns its lists.")

public:
    // ViewRole: the row's texts ({title, identityLine, location, reason, canImport}), which
    // name keys: refreshed when the keys change.
    enum Role { RuleRole = Qt::UserRole + 1, IdRole, TitleRole, ViewRole };
    Q_ENUM(Role)

    explicit ExternalRuleListModel(AppModel *model) : RecordListModel(model) {}

    void setRules(QList<ExternalRule> rules);
    const QList<ExternalRule> &rules() const { return m_rules; }
    std::optional<ExternalRule> find(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QList<int> derivedRoles() const override { return {ViewRole}; }

private:
    QList<ExternalRule> m_rules;
    QHash<QString, qsizetype> m_rowByID;
};

// The texts the views show, built in C++ from the model's current state and handed to them as
// role values, so that a change of the model reaches the view through the role's notification.
// A chip per address.
AddressChipRecords addressChipRecords(const QList<Address> &addresses, const AppModel &model);
// A chip per config-host use: {use, info}; info as configHostChipInfo.
QVariantList configHostChipRecords(const QList<ConfigHostUse> &uses, const AppModel &model);
// {text, accessibleName, warning, help, openItem, canManage}.
QVariantMap configHostChipInfo(const ConfigHostUse &use, const AppModel &model);
// {title, identityLine (or ""), location, reason (or ""), canImport}.
QVariantMap externalRuleView(const ExternalRule &rule, const AppModel &model);
