/*
 * Fetches the plan of SSH config lines that name a missing key, shows it, and has the model carry
 * it out. A plan is requested for the path and the empty-block choice, comes back under
 * m_loadToken, and is both what blocks() displays and what remove() hands over. m_removing spans
 * the removal alone, while m_isWorking also covers the reload after a failed one. A model and a
 * path must be set before a plan can load.
 */
#include "RemoveMissingKeyForm.h"

#include <QFileInfo>

#include "ActionRecords.h"
#include "EnableForm.h"

using namespace Qt::StringLiterals;

RemoveMissingKeyForm::RemoveMissingKeyForm(QObject *parent) : QObject(parent) {}

RemoveMissingKeyForm::~RemoveMissingKeyForm() {
    // The removal goes on without the sheet; its failure then becomes a banner.
    if (m_removing && m_model && m_removeToken > 0)
        m_model->detachOperation(m_removeToken);
}

void RemoveMissingKeyForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    // The handlers tell operations apart by token alone, so signals from the previous model must
    // stop reaching them.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::removalPlanReady, this, &RemoveMissingKeyForm::onPlanReady);
        connect(m_model, &AppModel::operationFinished, this, &RemoveMissingKeyForm::onOperationFinished);
    }
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::setPath(const QString &path) {
    if (m_path == path)
        return;
    m_path = path;
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::setDeleteEmptyBlocks(bool on) {
    if (m_deleteEmptyBlocks == on)
        return;
    m_deleteEmptyBlocks = on;
    Q_EMIT formChanged();
    // The choice is part of the plan request, so a new plan is needed. Its new token makes a late
    // answer to the earlier request go unused.
    loadPlan();
}

QString RemoveMissingKeyForm::homeDir() const {
    return m_model ? m_model->env().homeDir : QString();
}

QString RemoveMissingKeyForm::title() const {
    return u"Remove "_s + QFileInfo(m_path).fileName() + u" from your SSH config"_s;
}

QString RemoveMissingKeyForm::description() const {
    return EnableForm::displayPath(m_path, homeDir()) +
           u" doesn't exist, so ssh skips it. Removing it changes nothing about which keys actually work, "
           u"and "
           u"stops ssh offering a missing key."_s;
}

QVariantList RemoveMissingKeyForm::blocks() const {
    return m_plan ? blocksFor(*m_plan, homeDir()) : QVariantList();
}

// Line indexes count from 0 and the row shows them from 1: index 11 with text "IdentityFile x"
// gives "- 12:  IdentityFile x".
QString RemoveMissingKeyForm::removedLineRow(qsizetype index, const QString &text) {
    return u"- "_s + QString::number(index + 1) + u":  "_s + text;
}

QVariantList RemoveMissingKeyForm::blocksFor(const LineRemovalPlan &plan, const QString &homeDir) {
    QVariantList blocks;
    blocks.reserve(plan.edits.size());
    for (const LineRemovalPlan::FileEdit &edit : plan.edits) {
        QStringList rows;
        rows.reserve(edit.lines.size());
        for (const ExternalRule::Line &line : edit.lines)
            rows << removedLineRow(line.index, line.text);
        blocks << QVariantMap{{u"heading"_s, u"These lines are removed from "_s +
                                                 EnableForm::displayPath(edit.fileURL, homeDir) + u":"_s},
                              {u"rows"_s, rows}};
    }
    return blocks;
}

void RemoveMissingKeyForm::loadPlan() {
    if (!m_model || m_path.isEmpty())
        return;
    m_loadToken = m_model->planRemoval(m_path, m_deleteEmptyBlocks);
}

void RemoveMissingKeyForm::onPlanReady(int token, const QVariant &plan) {
    // Only the latest request counts: switching the option twice quickly leaves two plans on the
    // way, and the first one is dropped here.
    if (token != m_loadToken || !plan.canConvert<LineRemovalPlanRecord>())
        return;
    m_plan = plan.value<LineRemovalPlanRecord>().plan();
    // A failed removal waits for the plan that matches the files now on disk.
    if (!m_removing)
        m_isWorking = false;
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::remove() {
    if (!canRemove() || !m_model)
        return;
    m_isWorking = true;
    m_removing = true;
    // 0 means "token not known yet", which lets onOperationFinished accept a finish that arrives
    // inside the call below.
    m_removeToken = 0;
    const int token = m_model->removeMissingKeyLines(QVariant::fromValue(LineRemovalPlanRecord(*m_plan)));
    // A 0 token means nothing was started, so no finish will come to clear the flags. If
    // m_removing is already false with a real token, the handler ran during the call, and storing
    // the token would leave a stale one behind.
    if (token == 0) {
        m_isWorking = m_removing = false;
    } else if (m_removing) {
        m_removeToken = token;
    }
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::onOperationFinished(int token, bool ok, const QString &message, const QString &) {
    // Tested before the removal's own check, so a failed load is never taken for the removal's
    // result. It also ends the wait when the reload after a failed removal fails in turn.
    if (token == m_loadToken && !ok) {
        // The files could not be read: the message, and whatever plan was shown stays.
        m_error = message;
        if (!m_removing)
            m_isWorking = false;
        Q_EMIT formChanged();
        return;
    }
    // A finish during the start itself comes before the token is known.
    if (!m_removing || (m_removeToken != 0 && token != m_removeToken))
        return;
    // Reset before loadPlan() below, because onPlanReady clears m_isWorking only when no removal
    // is running.
    m_removing = false;
    m_removeToken = 0;
    if (ok) {
        m_isWorking = false;
        Q_EMIT formChanged();
        Q_EMIT removed();
        return;
    }
    // Stays working until the plan that matches the files now on disk arrives.
    m_error = message;
    Q_EMIT formChanged();
    loadPlan();
}
