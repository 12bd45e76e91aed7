/*
 * Flattens a stored removal plan into lists that QML can read. Both line getters walk the same
 * edit in the same order, so entry 0 of the texts belongs to entry 0 of the numbers.
 */
#include "ActionRecords.h"

QStringList LineRemovalFileRecord::lines() const {
    QStringList texts;
    for (const ExternalRule::Line &line : m_edit.lines)
        texts.append(line.text);
    return texts;
}

QVariantList LineRemovalFileRecord::lineNumbers() const {
    QVariantList numbers;
    for (const ExternalRule::Line &line : m_edit.lines)
        numbers.append(int(line.index + 1));
    return numbers;
}

QVariantList LineRemovalPlanRecord::files() const {
    QVariantList records;
    for (const LineRemovalPlan::FileEdit &edit : m_plan.edits)
        records.append(QVariant::fromValue(LineRemovalFileRecord(edit)));
    return records;
}
