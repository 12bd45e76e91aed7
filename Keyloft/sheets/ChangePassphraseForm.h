#pragma once

#include <optional>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "SSHKey.h"

#include "SheetForm.h"

// The change-passphrase sheet's state for the key in the model's property. The three secret
// fields are read here only, never by script; the passphrases go to the model for one change.
class ChangePassphraseForm : public SheetForm {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(bool asksCurrent READ asksCurrent NOTIFY formChanged)
    Q_PROPERTY(bool hasNew READ hasNew NOTIFY formChanged)
    Q_PROPERTY(bool updateKeychain READ updateKeychain WRITE setUpdateKeychain NOTIFY formChanged)
    Q_PROPERTY(bool showsKeychainToggle READ showsKeychainToggle CONSTANT)
    Q_PROPERTY(QString keychainNote READ keychainNote CONSTANT)
    Q_PROPERTY(QString mismatchNote READ mismatchNote NOTIFY formChanged)
    Q_PROPERTY(QString passphraseHint READ passphraseHint NOTIFY formChanged)
    Q_PROPERTY(bool canChange READ canChange NOTIFY formChanged)

public:
    explicit ChangePassphraseForm(QObject *parent = nullptr);

    QString title() const {
        return m_key ? QStringLiteral("Change Passphrase for ") + m_key->name : QString();
    }
    bool asksCurrent() const { return m_key && asksCurrentFor(m_key->encryption); }
    bool hasNew() const { return m_hasNew; }
    bool updateKeychain() const { return m_updateKeychain; }
    void setUpdateKeychain(bool on);
    static bool showsKeychainToggle();
    static QString keychainNote();
    QString mismatchNote() const { return mismatchNoteFor(m_confirmEmpty, m_match); }
    const QString &passphraseHint() const { return m_hint; }
    bool canChange() const { return m_match && m_hint.isEmpty() && !isWorking() && m_key; }

    // Asked unless the key is known to be unencrypted.
    static bool asksCurrentFor(SSHKey::Encryption encryption);
    // Only for a non-empty confirmation that differs.
    static QString mismatchNoteFor(bool confirmEmpty, bool match);

    Q_INVOKABLE void load();
    // The current, new and confirmation fields (current may be null while it is hidden).
    Q_INVOKABLE void attachSecretFields(QQuickItem *current, QQuickItem *newField, QQuickItem *confirm);
    Q_INVOKABLE void change();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void readSecrets();

private:
    void operationSucceeded(const QString &keyID) override;
    static QString copyOf(const QPointer<QQuickItem> &field);

    std::optional<SSHKey> m_key;
    QPointer<QQuickItem> m_currentField;
    QPointer<QQuickItem> m_newField;
    QPointer<QQuickItem> m_confirmField;
    bool m_hasNew = false;
    bool m_confirmEmpty = true;
    bool m_match = true;
    QString m_hint;
    bool m_updateKeychain = true;
};
