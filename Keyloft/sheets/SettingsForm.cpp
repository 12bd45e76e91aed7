/*
 * Feeds a settings view with texts, paths and file states taken from the model's environment, and
 * passes its actions on to the model or the Opener. setModel ties the form to a model and looks at
 * the disk at once; later looks follow the model's reloads or a direct call to refreshFiles. The
 * three flags found there both drive the view and gate the reveal and open actions. The texts are
 * computed on each call and nothing of them is stored.
 */
#include "SettingsForm.h"

#include <QFileInfo>
#include <QQmlEngine>

#include "AppModel.h"
#include "EnableForm.h"
#include "KeyOperations.h"
#include "OpenSSHTools.h"
#include "Opener.h"

using namespace Qt::StringLiterals;

SettingsForm::SettingsForm(QObject *parent) : QObject(parent) {}

void SettingsForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    // Without this, the previous model's reloads would go on triggering refreshes here.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::reloadFinished, this, &SettingsForm::refreshFiles);
        connect(m_model, &AppModel::includeStateChanged, this, &SettingsForm::canTurnOffChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT canTurnOffChanged();
    refreshFiles();
}

QVariantList SettingsForm::keyTypes() {
    QVariantList types;
    for (KeyType type : KeyType::allCases())
        types << QVariantMap{{u"rawValue"_s, type.rawValue()}, {u"displayName"_s, type.displayName()}};
    return types;
}

int SettingsForm::keyTypeIndex(const QString &rawValue) {
    const std::optional<KeyType> type = KeyType::fromRawValue(rawValue);
    // keyTypes() walks the same allCases(), so the index fits its entries; text that fromRawValue
    // refuses gives 0, the first entry.
    return type ? int(KeyType::allCases().indexOf(*type)) : 0;
}

QString SettingsForm::commentPlaceholder() {
    return KeyOperations::defaultComment();
}

QString SettingsForm::keychainTitle() {
    return OpenSSHTools::hasKeychainSupport() ? u"Remember passphrases in Keychain"_s
                                              : u"Add keys to the ssh agent when first used"_s;
}

QString SettingsForm::keychainFooter() {
    return OpenSSHTools::hasKeychainSupport()
               ? u"Adds AddKeysToAgent and UseKeychain for all hosts, ahead of your own settings. "
                 u"UseKeychain is "
                 u"Apple-only: if you share this config with Linux machines, turn this off."_s
               : u"Adds AddKeysToAgent yes for all hosts, ahead of your own settings: the first time ssh "
                 u"uses a "
                 u"key, your ssh agent keeps it, so you type its passphrase once."_s;
}

QString SettingsForm::rulesPath() const {
    // Read from the environment on each call, but the property notifies with modelChanged only: a
    // path that changed under the same model would not reach QML bindings.
    return m_model ? EnableForm::displayPath(m_model->env().managedConfigURL, m_model->env().homeDir)
                   : QString();
}

QString SettingsForm::configPath() const {
    return m_model ? EnableForm::displayPath(m_model->env().userConfigURL, m_model->env().homeDir)
                   : QString();
}

QString SettingsForm::backupsPath() const {
    return m_model ? EnableForm::displayPath(m_model->env().backupsDir, m_model->env().homeDir) : QString();
}

bool SettingsForm::canTurnOff() const {
    // Any other include state, or no model, gives false.
    return m_model && m_model->includeState().kind == IncludeState::Kind::installed;
}

void SettingsForm::refreshFiles() {
    if (!m_model)
        return;
    const SSHEnvironment &env = m_model->env();
    // isFile() is false for a directory of that name, while the backups path below only has to
    // exist, whatever it is.
    const bool rules = QFileInfo(env.managedConfigURL).isFile();
    const bool config = QFileInfo(env.userConfigURL).isFile();
    const bool backups = QFileInfo::exists(env.backupsDir);
    // Reloads often find nothing new; returning here spares the views a needless update.
    if (rules == m_rulesExists && config == m_configExists && backups == m_backupsExists)
        return;
    m_rulesExists = rules;
    m_configExists = config;
    m_backupsExists = backups;
    Q_EMIT filesChanged();
}

void SettingsForm::revealRules() {
    // m_rulesExists is what the last refreshFiles found, not a new look at the disk, so the action
    // agrees with the state the view shows. The same holds for the two actions below.
    if (Opener *const opener = Opener::of(qmlEngine(this)); m_model && m_rulesExists && opener)
        opener->reveal(m_model->env().managedConfigURL);
}

void SettingsForm::openConfig() {
    if (Opener *const opener = Opener::of(qmlEngine(this)); m_model && m_configExists && opener)
        opener->openInTextEditor(m_model->env().userConfigURL);
}

void SettingsForm::revealBackups() {
    if (Opener *const opener = Opener::of(qmlEngine(this)); m_model && m_backupsExists && opener)
        opener->reveal(m_model->env().backupsDir);
}

void SettingsForm::setAgentFlag(bool on) {
    if (m_model)
        m_model->setKeychainDefaults(on);
}

void SettingsForm::turnOff() {
    // QML can call this whatever the button's state, so the include state is checked again here.
    if (m_model && canTurnOff())
        m_model->disableRules();
}
