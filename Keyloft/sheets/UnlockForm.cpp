/*
 * Collects the passphrase for the model's unlock request and starts the action it names. load
 * copies the request, attachSecretField follows the field, and submit reads the text again for the
 * model call made inside run.
 */
#include "UnlockForm.h"

using namespace Qt::StringLiterals;

UnlockForm::UnlockForm(QObject *parent) : SheetForm(parent) {}

QString UnlockForm::titleFor(const UnlockRequest &request) {
    return request.action == UnlockRequest::Action::regeneratePublicKey
               ? u"Write "_s + request.key.name + u".pub"_s
               : u"Add "_s + request.key.name + u" to the Agent"_s;
}

void UnlockForm::load() {
    m_request = model() ? model()->unlockRequest() : std::nullopt;
    Q_EMIT formChanged();
}

void UnlockForm::attachSecretField(QQuickItem *field) {
    // Otherwise typing in the earlier field would still call readSecret.
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
    m_field = field;
    // textChanged carries no argument: the text is read here and nowhere else.
    if (field)
        connect(field, SIGNAL(textChanged()), this, SLOT(readSecret()));
    // Text already in the field sends no signal on attaching, so it is read once here; a null
    // field resets the flag.
    readSecret();
}

void UnlockForm::readSecret() {
    m_hasPassphrase = m_field && !m_field->property("text").toString().isEmpty();
    Q_EMIT formChanged();
}

void UnlockForm::submit() {
    // m_hasPassphrase can outlive the field, whose QPointer turns null on destruction, hence the
    // separate check.
    if (!canContinue() || !model() || !m_field)
        return;
    const QString shared = m_field->property("text").toString();
    // One deep copy that the model owns (and wipes) for the attempt.
    std::optional<QString> passphrase(QString(shared.constData(), shared.size()));
    run([&] {
        const QString keyID = m_request->key.identityPath;
        return m_request->action == UnlockRequest::Action::regeneratePublicKey
                   ? model()->regeneratePublicKey(keyID, std::move(passphrase))
                   : model()->addToAgent(keyID, std::move(passphrase));
    });
}

void UnlockForm::operationSucceeded(const QString &) {
    Q_EMIT unlocked();
}
