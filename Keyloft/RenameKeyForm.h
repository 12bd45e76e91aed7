#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "SSHKey.h"

#include "AppModel.h"

// The rename sheet's state for the key in the model's rename property: the name being typed,
// its check, the note on the address rules that follow, and one rename at a time.
class RenameKeyForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString message READ message NOTIFY formChanged)
    Q_PROPERTY(QString note READ note NOTIFY formChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY formChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY formChanged)

public:
    explicit RenameKeyForm(QObject *parent = nullptr);
    ~RenameKeyForm() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    const QString &name() const { return m_name; }
    void setName(const QString &name);

    QString title() const;
    // The check's message, else the last failure's.
    QString message() const;
    QString note() const;
    bool isWorking() const { return m_isWorking; }
    bool canRename() const;
    std::optional<QString> validationError() const;

    // None for the current name (letter case counts); the name rules; "That name is taken."
    static std::optional<QString> validationErrorFor(const QString &name, const QString &currentName,
                                                     const std::function<bool(const QString &)> &isTaken);
    // "" for none; "1 address rule will …", "3 address rules will …".
    static QString noteFor(qsizetype count);

    // Takes the key the model's rename property holds and its name.
    Q_INVOKABLE void load();
    Q_INVOKABLE void rename();

Q_SIGNALS:
    void modelChanged();
    void formChanged();
    void renamed();

private:
    void onOperationFinished(int token, bool ok, const QString &message, const QString &keyID);

    QPointer<AppModel> m_model;
    std::optional<SSHKey> m_key;
    QString m_name;
    QString m_error;
    bool m_isWorking = false;
    int m_token = 0;
};
