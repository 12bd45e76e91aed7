/*
 * Works out which SSH config lines name a key file that doesn't exist, shows them per file and has
 * the model remove them. loadPlan asks the model for a plan; onPlanReady stores the answer, or
 * onLoadFinished takes the failure text. remove then hands the stored plan back to the model
 * through the base class's run. When a removal fails, operationEnded loads again, and the form
 * stays working until that load has ended.
 */
#include "RemoveMissingKeyForm.h"

#include <QFileInfo>

#include "ActionRecords.h"
#include "EnableForm.h"

using namespace Qt::StringLiterals;

RemoveMissingKeyForm::RemoveMissingKeyForm(QObject *parent) : SheetForm(parent) {}

void RemoveMissingKeyForm::modelAttached(AppModel *model) {
    connect(model, &AppModel::removalPlanReady, this, &RemoveMissingKeyForm::onPlanReady);
    // The base class listens to the same signal for the removal; this slot acts on failed plan
    // loads only and tells them by their token.
    connect(model, &AppModel::operationFinished, this, &RemoveMissingKeyForm::onLoadFinished);
}

void RemoveMissingKeyForm::setPath(const QString &path) {
    if (m_path == path)
        return;
    // A new path loads nothing by itself: loadPlan has to be called after it, while a change of
    // the toggle loads at once.
    m_path = path;
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::setDeleteEmptyBlocks(bool on) {
    if (m_deleteEmptyBlocks == on)
        return;
    m_deleteEmptyBlocks = on;
    Q_EMIT formChanged();
    loadPlan();
}

QString RemoveMissingKeyForm::homeDir() const {
    return model() ? model()->env().homeDir : QString();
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
    // Without a plan the list is empty, as it is for a plan without edits; hasPlan tells the two
    // apart.
    return m_plan ? blocksFor(*m_plan, homeDir()) : QVariantList();
}

QString RemoveMissingKeyForm::removedLineRow(qsizetype index, const QString &text) {
    // The index counts from 0: index 0 with the text "Host a" gives "- 1:  Host a".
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
    if (!model() || m_path.isEmpty())
        return;
    // The job may end before planRemoval returns: what comes meanwhile is this load's.
    m_loadStarting = true;
    m_loadToken = model()->planRemoval(m_path, m_deleteEmptyBlocks);
    m_loadStarting = false;
}

bool RemoveMissingKeyForm::isNewestLoad(int token) const {
    return m_loadStarting || token == m_loadToken;
}

void RemoveMissingKeyForm::onPlanReady(int token, const QVariant &plan) {
    // Without the type check, value() would turn a foreign payload into a default-built record,
    // which would replace the plan on screen.
    if (!isNewestLoad(token) || !plan.canConvert<LineRemovalPlanRecord>())
        return;
    m_plan = plan.value<LineRemovalPlanRecord>().plan();
    // A failed removal waits for the plan that matches the files now on disk.
    if (!isRunning())
        m_awaitingPlan = false;
    Q_EMIT formChanged();
}

void RemoveMissingKeyForm::remove() {
    // canRemove makes sure that m_plan holds a value before the lambda dereferences it.
    if (!canRemove() || !model())
        return;
    // The model refuses a second removal for the key while one runs.
    run([&] { return model()->removeMissingKeyLines(QVariant::fromValue(LineRemovalPlanRecord(*m_plan))); });
}

void RemoveMissingKeyForm::operationEnded(bool ok) {
    // Set before loadPlan, whose answer may arrive inside the call and clear the flag; set
    // afterwards, it would keep the form working with no load left to end it.
    m_awaitingPlan = !ok;
    if (!ok)
        loadPlan();
}

void RemoveMissingKeyForm::operationSucceeded(const QString &) {
    Q_EMIT removed();
}

void RemoveMissingKeyForm::onLoadFinished(int token, bool ok, const QString &message) {
    if (!isNewestLoad(token) || ok)
        return;
    // The files could not be read: the message, and whatever plan was shown stays.
    setError(message);
    // A failed load has to end the wait too, since no plan will come from it.
    if (!isRunning())
        m_awaitingPlan = false;
    Q_EMIT formChanged();
}
