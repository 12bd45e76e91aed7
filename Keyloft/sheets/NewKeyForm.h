#pragma once

#include <optional>

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "KeyOperations.h"

#include "Preferences.h"
#include "SheetForm.h"
class QQuickItem;

// How strong a passphrase looks: its length in user-perceived characters and the kinds of
// characters it mixes. The meter is handed the score, never the text.
namespace StrengthMeter {
// 0 to 4: 1, +1 from 8 characters, +1 from 14, +1 from 20, −1 with fewer than three classes.
int score(QStringView passphrase);
// "Too short", "Weak", "Fair", "Strong", "Very strong".
QString label(int score);
// The Theme colour's name for the score.
QString tint(int score);
} // namespace StrengthMeter

// The view state, texts and checks of the new-key sheet, for one presentation. The passphrase
// fields are read here from their items only: no property or signal carries their text.
class NewKeyForm : public SheetForm {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Preferences *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)

    Q_PROPERTY(QString type READ type WRITE setType NOTIFY formChanged)
    Q_PROPERTY(int bits READ bits WRITE setBits NOTIFY formChanged)
    Q_PROPERTY(QString name READ name NOTIFY formChanged)
    Q_PROPERTY(bool nameEdited READ nameEdited NOTIFY formChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY formChanged)
    Q_PROPERTY(QString addressesText READ addressesText WRITE setAddressesText NOTIFY formChanged)
    Q_PROPERTY(bool useKeychain READ useKeychain WRITE setUseKeychain NOTIFY formChanged)
    Q_PROPERTY(bool copyWhenDone READ copyWhenDone WRITE setCopyWhenDone NOTIFY formChanged)

    Q_PROPERTY(QString accent READ accent NOTIFY formChanged)
    Q_PROPERTY(QString pathLine READ pathLine NOTIFY formChanged)
    Q_PROPERTY(QVariantList bitOptions READ bitOptions NOTIFY formChanged)
    Q_PROPERTY(QString nameHint READ nameHint NOTIFY formChanged)
    Q_PROPERTY(QString commentHint READ commentHint NOTIFY formChanged)
    Q_PROPERTY(bool hasPassphrase READ hasPassphrase NOTIFY formChanged)
    Q_PROPERTY(QString passphraseHint READ passphraseHint NOTIFY formChanged)
    Q_PROPERTY(QString mismatchHint READ mismatchHint NOTIFY formChanged)
    Q_PROPERTY(int strengthScore READ strengthScore NOTIFY formChanged)
    Q_PROPERTY(QString strengthLabel READ strengthLabel NOTIFY formChanged)
    Q_PROPERTY(QString strengthTint READ strengthTint NOTIFY formChanged)
    Q_PROPERTY(QStringList addressErrors READ addressErrors NOTIFY formChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY formChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY formChanged)
    Q_PROPERTY(QString createButtonText READ createButtonText NOTIFY formChanged)

    Q_PROPERTY(QVariantList typeTiles READ typeTiles CONSTANT)
    Q_PROPERTY(QString keychainTitle READ keychainTitle CONSTANT)
    Q_PROPERTY(QString keychainDetail READ keychainDetail CONSTANT)

public:
    explicit NewKeyForm(QObject *parent = nullptr);

    Preferences *preferences() const { return m_preferences; }
    void setPreferences(Preferences *preferences);

    QString type() const { return m_type.rawValue(); }
    void setType(const QString &rawValue);
    int bits() const { return m_bits; }
    void setBits(int bits);
    const QString &name() const { return m_name; }
    bool nameEdited() const { return m_nameEdited; }
    const QString &comment() const { return m_comment; }
    void setComment(const QString &comment);
    const QString &addressesText() const { return m_addressesText; }
    void setAddressesText(const QString &text);
    bool useKeychain() const { return m_useKeychain; }
    void setUseKeychain(bool on);
    bool copyWhenDone() const { return m_copyWhenDone; }
    void setCopyWhenDone(bool on);

    QString accent() const;
    QString pathLine() const;
    QVariantList bitOptions() const;
    QString nameHint() const;
    QString commentHint() const;
    bool hasPassphrase() const { return m_hasPassphrase; }
    QString passphraseHint() const { return m_passphraseHint; }
    QString mismatchHint() const;
    int strengthScore() const { return m_score; }
    QString strengthLabel() const { return StrengthMeter::label(m_score); }
    QString strengthTint() const { return StrengthMeter::tint(m_score); }
    const QStringList &addressErrors() const { return m_addressErrors; }
    bool canCreate() const;
    QString progressText() const;
    QString createButtonText() const;

    static QVariantList typeTiles();
    static QString keychainTitle();
    static QString keychainDetail();

    // The theme colour's name of a key type: cyan, amber, violet.
    static QString keyTypeTint(KeyType type);
    // "Enter a name." and the other name rules, else "A key with that name already exists."
    std::optional<QString> nameError() const;
    // One line per refused entry: the entry, ": " and the reason.
    static QStringList addressErrorsFor(const QString &text);
    // The request Create would send now, without the passphrase.
    NewKeyRequest request() const;

    // The defaults of a new presentation, in order: type, size, comment, suggested name.
    Q_INVOKABLE void applyDefaults();
    // The user's own edit of the name field (not a change the form made).
    Q_INVOKABLE void editName(const QString &name);
    // The passphrase and confirmation fields; the form follows their text itself.
    Q_INVOKABLE void attachSecretFields(QQuickItem *passphrase, QQuickItem *confirm);
    // Starts the creation; the sheet closes on created().
    Q_INVOKABLE void create();
    // The arrow keys of a radio group: the type or size `delta` places on, wrapping at the ends,
    // chosen as a click chooses it. Returns its index among the tiles or the size options.
    Q_INVOKABLE int stepType(int delta);
    Q_INVOKABLE int stepBits(int delta);

Q_SIGNALS:
    void preferencesChanged();
    void created(const QString &keyID);

private Q_SLOTS:
    void readSecrets();

private:
    void operationSucceeded(const QString &keyID) override;

    QPointer<Preferences> m_preferences;
    QPointer<QQuickItem> m_passphraseField;
    QPointer<QQuickItem> m_confirmField;

    KeyType m_type = KeyType::ed25519;
    int m_bits = 0;
    QString m_name;
    bool m_nameEdited = false;
    QString m_comment;
    QString m_addressesText;
    bool m_useKeychain = true;
    bool m_copyWhenDone = true;

    QStringList m_addressErrors;
    // Each piece of the addresses text with its refusal message (empty when accepted).
    QHash<QString, QString> m_parsedPieces;
    bool m_hasPassphrase = false;
    bool m_confirmEmpty = true;
    bool m_passphrasesMatch = true;
    QString m_passphraseHint;
    int m_score = 0;
};
