#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "LineRemoval.h"

// One file of a removal plan for the remove-missing-key sheet: the file and the texts of the
// lines that would go.
class LineRemovalFileRecord {
    Q_GADGET
    QML_VALUE_TYPE(lineRemovalFileRecord)
    Q_PROPERTY(QString fileURL READ fileURL CONSTANT)
    Q_PROPERTY(QStringList lines READ lines CONSTANT)
    Q_PROPERTY(QVariantList lineNumbers READ lineNumbers CONSTANT)

public:
    LineRemovalFileRecord() = default;
    explicit LineRemovalFileRecord(LineRemovalPlan::FileEdit edit) : m_edit(std::move(edit)) {}

    QString fileURL() const { return m_edit.fileURL; }
    QStringList lines() const;
    // 1-based, as an editor shows them.
    QVariantList lineNumbers() const;

    bool operator==(const LineRemovalFileRecord &) const = default;

private:
    LineRemovalPlan::FileEdit m_edit;
};

// A removal plan as the sheet shows it and hands back to removeMissingKeyLines.
class LineRemovalPlanRecord {
    Q_GADGET
    QML_VALUE_TYPE(lineRemovalPlanRecord)
    Q_PROPERTY(QString identityPath READ identityPath CONSTANT)
    Q_PROPERTY(QVariantList files READ files CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty CONSTANT)

public:
    LineRemovalPlanRecord() = default;
    explicit LineRemovalPlanRecord(LineRemovalPlan plan) : m_plan(std::move(plan)) {}

    const LineRemovalPlan &plan() const { return m_plan; }
    QString identityPath() const { return m_plan.identityPath; }
    QVariantList files() const;
    bool isEmpty() const { return m_plan.isEmpty(); }

    bool operator==(const LineRemovalPlanRecord &) const = default;

private:
    LineRemovalPlan m_plan;
};
