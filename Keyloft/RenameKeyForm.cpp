/*
 * Renames the key that load() copied from the model. The typed name is checked against that copy
 * and the names the model knows, and canRename() gates rename(). m_isWorking and m_token tie a
 * running rename to its operationFinished, which ends either in renamed() or in a text in m_error.
 */
#include "RenameKeyForm.h"

#include "KeyOperations.h"

using namespace Qt::StringLiterals;

RenameKeyForm::RenameKeyForm(QObject *parent) : QObject(parent) {}

// A rename still running is detached from this form rather than cancelled here.
RenameKeyForm::~RenameKeyForm() {
    if (m_isWorking && m_model)
        m_model->detachOperation(m_token);
}

void RenameKeyForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::operationFinished, this, &RenameKeyForm::onOperationFinished);
        // note() counts the model's address rules, so a change there must make the view read the
        // form again.
        connect(m_model, &AppModel::addressesChanged, this, &RenameKeyForm::formChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

// The name starts out as the current one, so canRename() stays false until it is edited. Without a
// model or key, the form is emptied.
void RenameKeyForm::load() {
    m_key = m_model ? m_model->renamingKey() : std::nullopt;
    m_name = m_key ? m_key->name : QString();
    m_error.clear();
    Q_EMIT formChanged();
}

void RenameKeyForm::setName(const QString &name) {
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT formChanged();
}

QString RenameKeyForm::title() const {
    return m_key ? u"Rename "_s + m_key->name : QString();
}

std::optional<QString>
RenameKeyForm::validationErrorFor(const QString &name, const QString &currentName,
                                  const std::function<bool(const QString &)> &isTaken) {
    // The first failing check wins. The unchanged name passes with no message, so a freshly opened
    // form shows no error; canRename() has to rule that name out itself.
    if (name == currentName)
        return std::nullopt;
    if (auto problem = KeyOperations::nameProblem(name))
        return problem;
    if (isTaken(name))
        return u"That name is taken."_s;
    return std::nullopt;
}

std::optional<QString> RenameKeyForm::validationError() const {
    if (!m_key || !m_model)
        return std::nullopt;
    const KeyOperations &ops = m_model->keyOps();
    return validationErrorFor(m_name, m_key->name,
                              [&ops](const QString &name) { return ops.nameIsTaken(name); });
}

QString RenameKeyForm::message() const {
    // A problem with the typed name hides the last failure, which shows again once the name
    // passes, until load() clears it.
    return validationError().value_or(m_error);
}

QString RenameKeyForm::noteFor(qsizetype count) {
    if (count <= 0)
        return {};
    return QString::number(count) + u" address rule"_s + (count == 1 ? u""_s : u"s"_s) +
           u" will be updated to the new name."_s;
}

QString RenameKeyForm::note() const {
    return m_key && m_model ? noteFor(m_model->addressesForKey(*m_key).size()) : QString();
}

bool RenameKeyForm::canRename() const {
    return m_key && !m_isWorking && m_name != m_key->name && !validationError();
}

void RenameKeyForm::rename() {
    if (!canRename() || !m_model)
        return;
    m_isWorking = true;
    // 0 stands for "not known yet", so a finish that arrives inside renameKey() is still accepted.
    m_token = 0;
    const int token = m_model->renameKey(m_key->identityPath, m_name);
    // Refused (one rename at a time), or already finished while starting.
    if (token == 0)
        m_isWorking = false;
    // Still working means the finish is yet to come, so its token is needed to recognise it.
    // Otherwise the attempt is over and m_token stays 0.
    if (m_isWorking)
        m_token = token;
    Q_EMIT formChanged();
}

void RenameKeyForm::onOperationFinished(int token, bool ok, const QString &message, const QString &) {
    // A finish during the start itself comes before the token is known.
    if (!m_isWorking || (m_token != 0 && token != m_token))
        return;
    // Cleared before the signals, so whoever reacts to them already sees an idle form.
    m_isWorking = false;
    if (!ok)
        m_error = message;
    Q_EMIT formChanged();
    if (ok)
        Q_EMIT renamed();
}
