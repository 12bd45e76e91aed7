#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "ExternalRules.h"
#include "SSHKey.h"

class AppModel;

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
    enum Role { KeyRole = Qt::UserRole + 1, IdRole, NameRole, UsesRole, AddressesRole };
    Q_ENUM(Role)

    explicit KeyListModel(AppModel *model) : RecordListModel(model) {}

    void setKeys(QList<SSHKey> keys);
    const QList<SSHKey> &keys() const { return m_keys; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QList<int> derivedRoles() const override { return {UsesRole, AddressesRole}; }

private:
    QList<SSHKey> m_keys;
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
    enum Role { RuleRole = Qt::UserRole + 1, IdRole, TitleRole };
    Q_ENUM(Role)

    explicit ExternalRuleListModel(AppModel *model) : RecordListModel(model) {}

    void setRules(QList<ExternalRule> rules);
    const QList<ExternalRule> &rules() const { return m_rules; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QList<int> derivedRoles() const override { return {}; }

private:
    QList<ExternalRule> m_rules;
};
