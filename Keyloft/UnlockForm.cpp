/*
 * Takes a passphrase from a text field and starts one of two model operations with it. load()
 * fetches the request and attachSecretField() ties the form to the field; both are needed before
 * canContinue() can be true. Between keystrokes only m_hasPassphrase is kept, and submit() reads
 * the text itself. The operation's finish ends in unlocked() or leaves its message in m_error.
 */
#include "UnlockForm.h"

using namespace Qt::StringLiterals;

UnlockForm::UnlockForm(QObject *parent) : QObject(parent) {}

UnlockForm::~UnlockForm() {
    if (m_isWorking && m_model)
        m_model->detachOperation(m_token);
}

void UnlockForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
        connect(m_model, &AppModel::operationFinished, this, &UnlockForm::onOperationFinished);
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

QString UnlockForm::titleFor(const UnlockRequest &request) {
    return request.action == UnlockRequest::Action::regeneratePublicKey
               ? u"Write "_s + request.key.name + u".pub"_s
               : u"Add "_s + request.key.name + u" to the Agent"_s;
}

void UnlockForm::load() {
    m_request = m_model ? m_model->unlockRequest() : std::nullopt;
    Q_EMIT formChanged();
}

// Passing null detaches the field, and readSecret() then turns m_hasPassphrase off, which blocks
// submit().
void UnlockForm::attachSecretField(QQuickItem *field) {
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
    m_field = field;
    // textChanged carries no argument: the text is read here and nowhere else.
    if (field)
        connect(field, SIGNAL(textChanged()), this, SLOT(readSecret()));
    // The field may already hold text when it is attached, and no textChanged would announce that.
    readSecret();
}

void UnlockForm::readSecret() {
    m_hasPassphrase = m_field && !m_field->property("text").toString().isEmpty();
    Q_EMIT formChanged();
}

void UnlockForm::submit() {
    if (!canContinue() || !m_model || !m_field)
        return;
    const QString shared = m_field->property("text").toString();
    // One deep copy that the model owns (and wipes) for the attempt.
    std::optional<QString> passphrase(QString(shared.constData(), shared.size()));
    m_isWorking = true;
    m_token = 0;
    // Sent before the start, so the view shows the working state even if the finish arrives inside
    // the call below.
    Q_EMIT formChanged();
    const QString keyID = m_request->key.identityPath;
    const int token = m_request->action == UnlockRequest::Action::regeneratePublicKey
                          ? m_model->regeneratePublicKey(keyID, std::move(passphrase))
                          : m_model->addToAgent(keyID, std::move(passphrase));
    // If the handler already ran during the call, the attempt is over and its token must not be
    // stored.
    if (m_isWorking)
        m_token = token;
}

void UnlockForm::onOperationFinished(int token, bool ok, const QString &message, const QString &) {
    // A finish during the start itself comes before the token is known.
    if (!m_isWorking || (m_token != 0 && token != m_token))
        return;
    m_isWorking = false;
    if (!ok)
        m_error = message;
    Q_EMIT formChanged();
    if (ok)
        Q_EMIT unlocked();
}
