#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "SSHEnvironment.h"

#include "AppModel.h"

// The enable sheet's texts: the file it creates, the two lines it puts on top of the user's
// config and where the backup goes. Turning on is the model's; the sheet keeps no state.
class EnableForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString createsPath READ createsPath NOTIFY modelChanged)
    Q_PROPERTY(QString addsTitle READ addsTitle NOTIFY modelChanged)
    Q_PROPERTY(QStringList includeLines READ includeLines NOTIFY modelChanged)
    Q_PROPERTY(QString backupNote READ backupNote NOTIFY modelChanged)

public:
    explicit EnableForm(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    // The home folder followed by "/" shows as "~/"; other paths whole.
    static QString displayPath(const QString &path, const QString &homeDir);
    static QString createsPath(const SSHEnvironment &env);
    static QString addsTitle(const SSHEnvironment &env);
    // "+ " and the marker, "+ " and the Include line, as the installer writes them.
    static QStringList includeLines(const SSHEnvironment &env);
    static QString backupNote(const SSHEnvironment &env);

    QString createsPath() const { return m_model ? createsPath(environment()) : QString(); }
    QString addsTitle() const { return m_model ? addsTitle(environment()) : QString(); }
    QStringList includeLines() const { return m_model ? includeLines(environment()) : QStringList(); }
    QString backupNote() const { return m_model ? backupNote(environment()) : QString(); }

    // Starts turning the rules on with the held-back edit; the model closes the sheet first.
    Q_INVOKABLE void turnOn();

Q_SIGNALS:
    void modelChanged();

private:
    const SSHEnvironment &environment() const;

    QPointer<AppModel> m_model;
};
