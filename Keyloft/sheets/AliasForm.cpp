/*
 * Words the sheet for the model's alias prompt and hands the user's choice back to the model.
 * load() takes a copy of the prompt, and the texts and both actions work from that copy, so it has
 * to run first and again for a new prompt. Key names are looked up by ID at each read, so a rename
 * shows without another load().
 */
#include "AliasForm.h"

#include "AppModel.h"
#include "HostPattern.h"

using namespace Qt::StringLiterals;

AliasForm::AliasForm(QObject *parent) : QObject(parent) {}

void AliasForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    // Without this, key changes in the former model would still refresh the form alongside those
    // of the new one.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // Key names follow renames and removals while the sheet is open.
    if (m_model)
        connect(m_model, &AppModel::keysChanged, this, &AliasForm::formChanged);
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

void AliasForm::setAliasName(const QString &name) {
    if (name == m_aliasName)
        return;
    m_aliasName = name;
    Q_EMIT formChanged();
}

QString AliasForm::currentKeyName() const {
    // A missing model, prompt, address or key ends in the same neutral wording.
    const std::optional<SSHKey> key = m_model && m_prompt && m_prompt->address
                                          ? m_model->findKeyWithID(m_prompt->address->keyID)
                                          : std::nullopt;
    return key ? key->name : u"another key"_s;
}

QString AliasForm::targetKeyName() const {
    const std::optional<SSHKey> key =
        m_model && m_prompt ? m_model->findKeyWithID(m_prompt->targetKeyID) : std::nullopt;
    return key ? key->name : u"this key"_s;
}

QString AliasForm::headline() const {
    const QString pattern = m_prompt && m_prompt->address ? m_prompt->address->pattern.text() : QString();
    return pattern + u" already uses "_s + currentKeyName() + u"."_s;
}

QString AliasForm::explanation() const {
    const QString target = targetKeyName();
    return u"An address uses one key. Move it to "_s + target +
           u", or create an alias: a second name for the same host that uses "_s + target + u"."_s;
}

QString AliasForm::exampleFor(const QString &name) {
    return u"Then use it like: git clone git@"_s + (name.isEmpty() ? u"alias"_s : name) + u":org/repo.git"_s;
}

bool AliasForm::acceptsName(const QString &name) {
    return HostPattern::create(name).has_value();
}

void AliasForm::load() {
    m_prompt = m_model ? m_model->aliasPrompt() : std::nullopt;
    m_aliasName = m_prompt ? m_prompt->aliasName : QString();
    Q_EMIT formChanged();
}

void AliasForm::createAlias() {
    // The name is checked again here, so a call made while it is invalid does nothing. True asks
    // for the alias; moveToTarget() passes false and an empty name.
    if (m_model && m_prompt && canCreateAlias())
        m_model->resolveAliasPrompt(*m_prompt, true, m_aliasName);
}

void AliasForm::moveToTarget() {
    if (m_model && m_prompt)
        m_model->resolveAliasPrompt(*m_prompt, false, QString());
}
