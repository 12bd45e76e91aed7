#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "AppRecords.h"

#include "AppModel.h"

// The unlock sheet's state for the model's unlock request: the title by the action, the secret
// field read here only, and one attempt at a time.
class UnlockForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY formChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY formChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY formChanged)

public:
    explicit UnlockForm(QObject *parent = nullptr);
    ~UnlockForm() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    QString title() const { return m_request ? titleFor(*m_request) : QString(); }
    const QString &error() const { return m_error; }
    bool isWorking() const { return m_isWorking; }
    bool canContinue() const { return m_request && m_hasPassphrase && !m_isWorking; }

    // "Write <name>.pub" or "Add <name> to the Agent".
    static QString titleFor(const UnlockRequest &request);

    Q_INVOKABLE void load();
    Q_INVOKABLE void attachSecretField(QQuickItem *field);
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void modelChanged();
    void formChanged();
    void unlocked();

private Q_SLOTS:
    void readSecret();

private:
    void onOperationFinished(int token, bool ok, const QString &message, const QString &keyID);

    QPointer<AppModel> m_model;
    std::optional<UnlockRequest> m_request;
    QPointer<QQuickItem> m_field;
    bool m_hasPassphrase = false;
    QString m_error;
    bool m_isWorking = false;
    int m_token = 0;
};
