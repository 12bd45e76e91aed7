#pragma once

#include <optional>

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "LineRemoval.h"

#include "SheetForm.h"

// The remove-missing-key sheet's state: the removal plan read off the main thread (the newest
// load wins), the lines shown file by file, and one removal of the plan on screen at a time.
class RemoveMissingKeyForm : public SheetForm {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY formChanged)
    Q_PROPERTY(bool deleteEmptyBlocks READ deleteEmptyBlocks WRITE setDeleteEmptyBlocks NOTIFY formChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString description READ description NOTIFY formChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY formChanged)
    Q_PROPERTY(bool planIsEmpty READ planIsEmpty NOTIFY formChanged)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY formChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY formChanged)

public:
    explicit RemoveMissingKeyForm(QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    void setPath(const QString &path);
    bool deleteEmptyBlocks() const { return m_deleteEmptyBlocks; }
    void setDeleteEmptyBlocks(bool on);

    QString title() const;
    QString description() const;
    bool hasPlan() const { return m_plan.has_value(); }
    bool planIsEmpty() const { return m_plan && m_plan->isEmpty(); }
    QVariantList blocks() const;
    // A failed removal stays working until the plan that matches the files now on disk arrives.
    bool isWorking() const override { return isRunning() || m_awaitingPlan; }
    bool canRemove() const { return m_plan && !m_plan->isEmpty() && !isWorking(); }
    const std::optional<LineRemovalPlan> &plan() const { return m_plan; }

    // "- " + the 1-based line number + ":  " + the line as written (leading blanks kept).
    static QString removedLineRow(qsizetype index, const QString &text);
    // One map per file: "heading" and "rows".
    static QVariantList blocksFor(const LineRemovalPlan &plan, const QString &homeDir);

    // Loads the plan for the path and the toggle; the plan on screen stays until it arrives.
    Q_INVOKABLE void loadPlan();
    // Removes the lines of the plan on screen.
    Q_INVOKABLE void remove();

Q_SIGNALS:
    void removed();

private:
    void modelAttached(AppModel *model) override;
    void operationEnded(bool ok) override;
    void operationSucceeded(const QString &keyID) override;
    void onPlanReady(int token, const QVariant &plan);
    void onLoadFinished(int token, bool ok, const QString &message);
    bool isNewestLoad(int token) const;
    QString homeDir() const;

    QString m_path;
    bool m_deleteEmptyBlocks = true;
    std::optional<LineRemovalPlan> m_plan;
    // The newest load's token: an older load that finishes later is dropped.
    int m_loadToken = 0;
    bool m_loadStarting = false;
    bool m_awaitingPlan = false;
};
