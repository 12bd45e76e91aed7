#include "SheetForm.h"

SheetForm::SheetForm(QObject *parent) : QObject(parent) {}

SheetForm::~SheetForm() {
    // The operation goes on without the sheet; its failure then becomes a banner.
    if (m_running && m_model && m_token > 0)
        m_model->detachOperation(m_token);
}

void SheetForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::operationFinished, this, &SheetForm::onOperationFinished);
        modelAttached(m_model);
    }
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

void SheetForm::run(const std::function<int()> &start) {
    m_running = true;
    m_token = 0;
    Q_EMIT formChanged();
    const int token = start();
    if (token == 0) {
        m_running = false;
        Q_EMIT formChanged();
    } else if (m_running) {
        m_token = token;
    }
}

void SheetForm::onOperationFinished(int token, bool ok, const QString &message, const QString &keyID) {
    // A finish during the start itself comes before the token is known.
    if (!m_running || (m_token != 0 && token != m_token))
        return;
    m_running = false;
    m_token = 0;
    if (!ok)
        m_error = message;
    operationEnded(ok);
    Q_EMIT formChanged();
    if (ok)
        operationSucceeded(keyID);
}
