#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "SSHEnvironment.h"

#include "AppModel.h"

// The Settings window's texts and file rows: the new-key defaults' choices, the agent flag's
// wording, the three paths with whether each exists, and whether the rules can be turned off.
class SettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QVariantList keyTypes READ keyTypes CONSTANT)
    Q_PROPERTY(QString commentPlaceholder READ commentPlaceholder CONSTANT)
    Q_PROPERTY(QString keychainTitle READ keychainTitle CONSTANT)
    Q_PROPERTY(QString keychainFooter READ keychainFooter CONSTANT)
    Q_PROPERTY(QString rulesPath READ rulesPath NOTIFY modelChanged)
    Q_PROPERTY(QString configPath READ configPath NOTIFY modelChanged)
    Q_PROPERTY(QString backupsPath READ backupsPath NOTIFY modelChanged)
    Q_PROPERTY(bool rulesExists READ rulesExists NOTIFY filesChanged)
    Q_PROPERTY(bool configExists READ configExists NOTIFY filesChanged)
    Q_PROPERTY(bool backupsExists READ backupsExists NOTIFY filesChanged)
    Q_PROPERTY(bool canTurnOff READ canTurnOff NOTIFY canTurnOffChanged)

public:
    explicit SettingsForm(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    // {rawValue, displayName} in the order of the type tiles.
    static QVariantList keyTypes();
    // The index of a stored type in keyTypes(); Ed25519's for any other text.
    Q_INVOKABLE static int keyTypeIndex(const QString &rawValue);
    static QString commentPlaceholder();
    static QString keychainTitle();
    static QString keychainFooter();

    QString rulesPath() const;
    QString configPath() const;
    QString backupsPath() const;
    bool rulesExists() const { return m_rulesExists; }
    bool configExists() const { return m_configExists; }
    bool backupsExists() const { return m_backupsExists; }
    bool canTurnOff() const;

    // Looks at the disk again: when the window shows or comes forward, and after each reload.
    Q_INVOKABLE void refreshFiles();
    Q_INVOKABLE void revealRules();
    Q_INVOKABLE void openConfig();
    Q_INVOKABLE void revealBackups();
    Q_INVOKABLE void setAgentFlag(bool on);
    Q_INVOKABLE void turnOff();

Q_SIGNALS:
    void modelChanged();
    void filesChanged();
    void canTurnOffChanged();

private:
    QPointer<AppModel> m_model;
    bool m_rulesExists = false;
    bool m_configExists = false;
    bool m_backupsExists = false;
};
