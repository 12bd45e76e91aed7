#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "AppRecords.h"

#include "AppModel.h"

// The alias sheet's texts and check for the model's alias prompt: move the dragged address to
// the other key, or give the host a second name that uses it.
class AliasForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString aliasName READ aliasName WRITE setAliasName NOTIFY formChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY formChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY formChanged)
    Q_PROPERTY(QString example READ example NOTIFY formChanged)
    Q_PROPERTY(QString moveTitle READ moveTitle NOTIFY formChanged)
    Q_PROPERTY(bool canCreateAlias READ canCreateAlias NOTIFY formChanged)

public:
    explicit AliasForm(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    const QString &aliasName() const { return m_aliasName; }
    void setAliasName(const QString &name);

    // "another key" / "this key" when the key is gone.
    QString currentKeyName() const;
    QString targetKeyName() const;
    QString headline() const;
    QString explanation() const;
    QString example() const { return exampleFor(m_aliasName); }
    QString moveTitle() const { return QStringLiteral("Move to ") + targetKeyName(); }
    bool canCreateAlias() const { return acceptsName(m_aliasName); }

    // "Then use it like: git clone git@<name or alias>:org/repo.git"
    static QString exampleFor(const QString &name);
    // The host-pattern check, untrimmed.
    static bool acceptsName(const QString &name);

    // Takes the model's prompt and its suggested name.
    Q_INVOKABLE void load();
    Q_INVOKABLE void createAlias();
    Q_INVOKABLE void moveToTarget();

Q_SIGNALS:
    void modelChanged();
    void formChanged();

private:
    QPointer<AppModel> m_model;
    std::optional<AliasPrompt> m_prompt;
    QString m_aliasName;
};
