/*
 * Turns the paths in the model's SSHEnvironment into display text. The static functions work on
 * the environment passed in; the getters without arguments call them once a model is set and
 * return empty values before that.
 */
#include "EnableForm.h"

#include "AppModel.h"
#include "IncludeInstaller.h"

using namespace Qt::StringLiterals;

EnableForm::EnableForm(QObject *parent) : QObject(parent) {}

void EnableForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    m_model = model;
    Q_EMIT modelChanged();
}

// Needs a model: the pointer isn't checked here, so callers test m_model first.
const SSHEnvironment &EnableForm::environment() const {
    return m_model->env();
}

QString EnableForm::displayPath(const QString &path, const QString &homeDir) {
    // The added slash keeps similar names apart: with home "/home/al", "/home/al/x" becomes "~/x"
    // but "/home/alice/x" stays whole.
    if (!homeDir.isEmpty() && homeDir != u"/" && path.startsWith(homeDir + u'/'))
        return u"~/"_s + path.mid(homeDir.size() + 1);
    return path;
}

QString EnableForm::createsPath(const SSHEnvironment &env) {
    return displayPath(env.managedConfigURL, env.homeDir);
}

QString EnableForm::addsTitle(const SSHEnvironment &env) {
    return u"Adds to the top of "_s + displayPath(env.userConfigURL, env.homeDir);
}

QStringList EnableForm::includeLines(const SSHEnvironment &env) {
    return {u"+ "_s + IncludeInstaller::marker(), u"+ "_s + IncludeInstaller::includeLine(env)};
}

QString EnableForm::backupNote(const SSHEnvironment &env) {
    return u"Your config is backed up to "_s + displayPath(env.backupsDir, env.homeDir) +
           u" first. To undo, delete those two lines, or use Settings ▸ Turn Off App-Managed Rules."_s;
}

void EnableForm::turnOn() {
    if (m_model)
        m_model->confirmPendingEnable();
}
