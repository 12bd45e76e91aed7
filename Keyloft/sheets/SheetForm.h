#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "AppModel.h"

// What the sheets' forms share: the model, the one operation the sheet waits for and its
// failure text. An operation still running when the form goes away is detached from the sheet,
// so that a later failure shows as a banner instead of nowhere.
class SheetForm : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY formChanged)

public:
    ~SheetForm() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    virtual bool isWorking() const { return m_running; }
    // The failure the sheet shows.
    const QString &error() const { return m_error; }

Q_SIGNALS:
    void modelChanged();
    void formChanged();

protected:
    explicit SheetForm(QObject *parent);

    // Starts the operation whose token start returns; a token of 0 means the model refused it.
    void run(const std::function<int()> &start);
    bool isRunning() const { return m_running; }
    void setError(const QString &message) { m_error = message; }

    // Hooks the form up to the model's other signals.
    virtual void modelAttached(AppModel *) {}
    // The operation ended (a failure's message is in error()), before the views hear of it.
    virtual void operationEnded(bool) {}
    // After the views heard of the success.
    virtual void operationSucceeded(const QString &keyID) = 0;

private:
    void onOperationFinished(int token, bool ok, const QString &message, const QString &keyID);

    QPointer<AppModel> m_model;
    QString m_error;
    bool m_running = false;
    // 0 until the model has returned it.
    int m_token = 0;
};
