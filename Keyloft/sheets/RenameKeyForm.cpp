/*
 * Renames the key that the model's renamingKey() gave at the last load. load copies the key and
 * starts the field with its name; the check, message, note and button state are then worked out
 * afresh on each read. rename sends the key's identity path and the typed name to the model
 * through the base class's run, and renamed follows a success.
 */
#include "RenameKeyForm.h"

#include "KeyOperations.h"

using namespace Qt::StringLiterals;

RenameKeyForm::RenameKeyForm(QObject *parent) : SheetForm(parent) {}

void RenameKeyForm::modelAttached(AppModel *model) {
    // The note counts the model's address rules, so a change there must make the views read it
    // again.
    connect(model, &AppModel::addressesChanged, this, &RenameKeyForm::formChanged);
}

void RenameKeyForm::load() {
    m_key = model() ? model()->renamingKey() : std::nullopt;
    m_name = m_key ? m_key->name : QString();
    setError({});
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
    // Comes first so that the key's own name is never put to isTaken. An unchanged name thus shows
    // no problem, and canRename refuses it separately.
    if (name == currentName)
        return std::nullopt;
    if (auto problem = KeyOperations::nameProblem(name))
        return problem;
    if (isTaken(name))
        return u"That name is taken."_s;
    return std::nullopt;
}

std::optional<QString> RenameKeyForm::validationError() const {
    if (!m_key || !model())
        return std::nullopt;
    const KeyOperations &ops = model()->keyOps();
    return validationErrorFor(m_name, m_key->name,
                              [&ops](const QString &name) { return ops.nameIsTaken(name); });
}

QString RenameKeyForm::message() const {
    // A problem with the typed name hides the last failure, which shows again once the name
    // passes.
    return validationError().value_or(error());
}

QString RenameKeyForm::noteFor(qsizetype count) {
    if (count <= 0)
        return {};
    return QString::number(count) + u" address rule"_s + (count == 1 ? u""_s : u"s"_s) +
           u" will be updated to the new name."_s;
}

QString RenameKeyForm::note() const {
    return m_key && model() ? noteFor(model()->addressesForKey(*m_key).size()) : QString();
}

bool RenameKeyForm::canRename() const {
    return m_key && !isWorking() && m_name != m_key->name && !validationError();
}

void RenameKeyForm::rename() {
    if (!canRename() || !model())
        return;
    // The model refuses a second rename of the key while one runs.
    run([&] { return model()->renameKey(m_key->identityPath, m_name); });
}

void RenameKeyForm::operationSucceeded(const QString &) {
    Q_EMIT renamed();
}
