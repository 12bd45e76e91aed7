#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "Address.h"
#include "ExternalRules.h"
#include "SSHKey.h"

#include "AppModel.h"

// The import preview's texts for the rule in the model's import preview: which patterns the
// app takes over with which key, the lines taken out of the user's file, and the addresses the
// app already manages that change key. The import itself is the model's.
class ImportPreviewForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString ruleID READ ruleID NOTIFY formChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY formChanged)
    Q_PROPERTY(QStringList lineRows READ lineRows NOTIFY formChanged)
    Q_PROPERTY(QString movingNote READ movingNote NOTIFY formChanged)

public:
    explicit ImportPreviewForm(QObject *parent = nullptr);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    QString ruleID() const { return m_rule ? m_rule->id() : QString(); }
    QString title() const;
    QString summary() const;
    QStringList lineRows() const;
    // "" when no address moves.
    QString movingNote() const;

    // The key's name, else the first identity path with "~", else "?".
    static QString keyPhrase(const ExternalRule &rule, const QList<SSHKey> &keys, const QString &homeDir);
    // Per positive pattern, the first address of that (lower-cased) text whose key is set and
    // is not the rule's first identity file (any key when the rule names none).
    static QStringList movingAddresses(const ExternalRule &rule, const QList<Address> &addresses);
    static QString summaryFor(const ExternalRule &rule, const QString &keyPhrase, const QString &homeDir);
    static QString movingNoteFor(const QStringList &patterns);

    // Takes the rule the model's import preview holds now.
    Q_INVOKABLE void load();
    // Starts the import; the model closes the sheet first.
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void modelChanged();
    void formChanged();

private:
    QPointer<AppModel> m_model;
    std::optional<ExternalRule> m_rule;
};
