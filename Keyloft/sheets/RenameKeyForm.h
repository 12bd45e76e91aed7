#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "SSHKey.h"

#include "SheetForm.h"

// The rename sheet's state for the key in the model's rename property: the name being typed,
// its check, the note on the address rules that follow, and one rename at a time.
class RenameKeyForm : public SheetForm {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString message READ message NOTIFY formChanged)
    Q_PROPERTY(QString note READ note NOTIFY formChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY formChanged)

public:
    explicit RenameKeyForm(QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    void setName(const QString &name);

    QString title() const;
    // The check's message, else the last failure's.
    QString message() const;
    QString note() const;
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
    void renamed();

private:
    void modelAttached(AppModel *model) override;
    void operationSucceeded(const QString &keyID) override;

    std::optional<SSHKey> m_key;
    QString m_name;
};
