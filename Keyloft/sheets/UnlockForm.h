#pragma once

#include <optional>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "AppRecords.h"

#include "SheetForm.h"

// The unlock sheet's state for the model's unlock request: the title by the action, the secret
// field read here only, and one attempt at a time.
class UnlockForm : public SheetForm {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY formChanged)

public:
    explicit UnlockForm(QObject *parent = nullptr);

    QString title() const { return m_request ? titleFor(*m_request) : QString(); }
    bool canContinue() const { return m_request && m_hasPassphrase && !isWorking(); }

    // "Write <name>.pub" or "Add <name> to the Agent".
    static QString titleFor(const UnlockRequest &request);

    Q_INVOKABLE void load();
    Q_INVOKABLE void attachSecretField(QQuickItem *field);
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void unlocked();

private Q_SLOTS:
    void readSecret();

private:
    void operationSucceeded(const QString &keyID) override;

    std::optional<UnlockRequest> m_request;
    QPointer<QQuickItem> m_field;
    bool m_hasPassphrase = false;
};
