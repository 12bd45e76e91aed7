/*
 * Changes the passphrase of the key that load() takes from the model. attachSecretFields() ties
 * the form to the sheet's text fields, and each edit of the new or confirm field makes
 * readSecrets() work out flags and a hint, which are all it stores. change() reads the passphrases
 * from the fields again and hands them to the model.
 */
#include "ChangePassphraseForm.h"

#include "KeyOperations.h"
#include "OpenSSHTools.h"

using namespace Qt::StringLiterals;

ChangePassphraseForm::ChangePassphraseForm(QObject *parent) : SheetForm(parent) {}

void ChangePassphraseForm::load() {
    m_key = model() ? model()->changingPassphraseKey() : std::nullopt;
    Q_EMIT formChanged();
}

void ChangePassphraseForm::setUpdateKeychain(bool on) {
    if (m_updateKeychain == on)
        return;
    m_updateKeychain = on;
    Q_EMIT formChanged();
}

bool ChangePassphraseForm::showsKeychainToggle() {
    return OpenSSHTools::hasKeychainSupport();
}

QString ChangePassphraseForm::keychainNote() {
    return showsKeychainToggle() ? QString()
                                 : u"Nothing on this computer keeps a copy of the passphrase to update."_s;
}

bool ChangePassphraseForm::asksCurrentFor(SSHKey::Encryption encryption) {
    return encryption != SSHKey::Encryption::none;
}

// Stays quiet until something is typed to confirm: "abc" against "" gives no note, "abc" against
// "ab" does.
QString ChangePassphraseForm::mismatchNoteFor(bool confirmEmpty, bool match) {
    return !confirmEmpty && !match ? u"The passphrases don't match."_s : QString();
}

// The current field is not connected, since readSecrets() does not use it; change() reads it when
// needed.
void ChangePassphraseForm::attachSecretFields(QQuickItem *current, QQuickItem *newField,
                                              QQuickItem *confirm) {
    for (QQuickItem *field : {m_currentField.data(), m_newField.data(), m_confirmField.data()})
        if (field)
            disconnect(field, nullptr, this, nullptr);
    m_currentField = current;
    m_newField = newField;
    m_confirmField = confirm;
    // textChanged carries no argument: the text is read here and nowhere else.
    for (QQuickItem *field : {newField, confirm})
        if (field)
            connect(field, SIGNAL(textChanged()), this, SLOT(readSecrets()));
    // Text already in the fields sends no signal, so the first state is worked out here. A null
    // field counts as empty.
    readSecrets();
}

void ChangePassphraseForm::readSecrets() {
    const QString newText = m_newField ? m_newField->property("text").toString() : QString();
    const QString confirm = m_confirmField ? m_confirmField->property("text").toString() : QString();
    m_hasNew = !newText.isEmpty();
    m_confirmEmpty = confirm.isEmpty();
    m_match = newText == confirm;
    m_hint = KeyOperations::passphraseProblem(newText).value_or(QString());
    Q_EMIT formChanged();
}

// One deep copy that the model owns (and wipes) for the change; the field's buffer stays its own.
QString ChangePassphraseForm::copyOf(const QPointer<QQuickItem> &field) {
    if (!field)
        return {};
    const QString shared = field->property("text").toString();
    // Returning the shared string would hand out the field's own buffer; building from pointer and
    // length allocates a new one.
    return QString(shared.constData(), shared.size());
}

void ChangePassphraseForm::change() {
    if (!canChange() || !model())
        return;
    // A hidden current field passes "" as typed.
    QString current = asksCurrent() ? copyOf(m_currentField) : QString();
    // The lambda refers to a local and moves it out, so it has to run before change() returns, and
    // only once.
    run([&] {
        return model()->changePassphrase(m_key->identityPath, std::move(current), copyOf(m_newField),
                                         m_updateKeychain);
    });
}

void ChangePassphraseForm::operationSucceeded(const QString &) {
    Q_EMIT changed();
}
