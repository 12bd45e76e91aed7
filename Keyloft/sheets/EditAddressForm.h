#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Address.h"

#include "AppModel.h"

// The edit-address sheet's fields and checks, filled from the address the sheet was opened for.
class EditAddressForm : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString patternText READ patternText WRITE setPatternText NOTIFY formChanged)
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY formChanged)
    Q_PROPERTY(QString user READ user WRITE setUser NOTIFY formChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY formChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY formChanged)
    Q_PROPERTY(QString keyName READ keyName NOTIFY formChanged)
    Q_PROPERTY(QString validationError READ validationErrorText NOTIFY formChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY formChanged)

public:
    explicit EditAddressForm(QObject *parent = nullptr);

    struct Fields {
        QString pattern;
        QString hostName;
        QString user;
        QString port;
    };

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    const QString &patternText() const { return m_fields.pattern; }
    void setPatternText(const QString &text);
    const QString &hostName() const { return m_fields.hostName; }
    void setHostName(const QString &text);
    const QString &user() const { return m_fields.user; }
    void setUser(const QString &text);
    const QString &port() const { return m_fields.port; }
    void setPort(const QString &text);
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool on);
    QString keyName() const;
    QString validationErrorText() const { return m_error.value_or(QString()); }
    bool canSave() const { return m_address && !m_error; }

    // A port as typed: an optional sign and ASCII digits, nothing around them, 1 to 65535.
    static std::optional<int> parsePort(const QString &text);
    // The message of the first rule the fields break, or none.
    static std::optional<QString> validationError(const Fields &fields, const QUuid &ownID,
                                                  const QList<Address> &addresses);
    // The address as Save writes it; none when the pattern is refused.
    static std::optional<Address> edited(const Address &address, const Fields &fields);
    // The fields for an address as the sheet shows them first.
    static Fields fieldsFor(const Address &address);

    // Fills the fields from the model's address being edited.
    Q_INVOKABLE void load();
    // Hands the edited copy to the model; the sheet then closes.
    Q_INVOKABLE bool save();

Q_SIGNALS:
    void modelChanged();
    void formChanged();

private:
    void revalidate();

    QPointer<AppModel> m_model;
    std::optional<Address> m_address;
    Fields m_fields;
    bool m_showAdvanced = false;
    std::optional<QString> m_error;
};
