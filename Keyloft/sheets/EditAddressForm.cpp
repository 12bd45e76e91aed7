/*
 * Keeps one address as four text fields, checks them after each change and hands an edited copy
 * back to the model. The text setters store their value and call revalidate(), which works out
 * m_error from all fields and the model's address list before it emits formChanged, so listeners
 * read a message that fits the new text. load() needs the model set first, because the address
 * comes from it; save() returns false until an address is loaded and the fields pass.
 */
#include "EditAddressForm.h"

#include <QRegularExpression>

#include "AppModel.h"
#include "HostPattern.h"

using namespace Qt::StringLiterals;

EditAddressForm::EditAddressForm(QObject *parent) : QObject(parent) {}

void EditAddressForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    // Without this, the previous model would still trigger revalidate() after the switch.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // Another address may take or give up the typed pattern while the sheet is open, which changes
    // the duplicate check.
    if (m_model)
        connect(m_model, &AppModel::addressesChanged, this, &EditAddressForm::revalidate);
    Q_EMIT modelChanged();
    revalidate();
}

void EditAddressForm::setPatternText(const QString &text) {
    if (text == m_fields.pattern)
        return;
    m_fields.pattern = text;
    revalidate();
}

void EditAddressForm::setHostName(const QString &text) {
    if (text == m_fields.hostName)
        return;
    m_fields.hostName = text;
    revalidate();
}

void EditAddressForm::setUser(const QString &text) {
    if (text == m_fields.user)
        return;
    m_fields.user = text;
    revalidate();
}

void EditAddressForm::setPort(const QString &text) {
    if (text == m_fields.port)
        return;
    m_fields.port = text;
    revalidate();
}

void EditAddressForm::setShowAdvanced(bool on) {
    if (on == m_showAdvanced)
        return;
    m_showAdvanced = on;
    Q_EMIT formChanged();
}

QString EditAddressForm::keyName() const {
    // "None" stands for three cases: no address loaded, an address without a key, and a key ID the
    // model can't find.
    if (!m_model || !m_address)
        return u"None"_s;
    const std::optional<SSHKey> key = m_model->findKeyWithID(m_address->keyID);
    return key ? key->name : u"None"_s;
}

std::optional<int> EditAddressForm::parsePort(const QString &text) {
    // Anchored: "^...$" would let a trailing line feed through, and toLongLong alone accepts
    // blanks around the digits.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_s));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    // A digit string too long for 64 bits matches the pattern but leaves ok false. "+22" gives 22,
    // while "0", "-5" and "65536" convert and then fail the range test.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return int(value);
}

std::optional<QString> EditAddressForm::validationError(const Fields &fields, const QUuid &ownID,
                                                        const QList<Address> &addresses) {
    const std::optional<HostPattern> pattern = HostPattern::create(fields.pattern);
    if (!pattern)
        return u"Not a valid host pattern."_s;
    // The parsed pattern's text is compared, not the raw field. Skipping ownID lets an address
    // keep its own pattern.
    for (const Address &other : addresses)
        if (other.id != ownID && other.pattern.text() == pattern->text())
            return u"That address already exists."_s;
    if (!fields.hostName.isEmpty()) {
        const std::optional<HostPattern> host = HostPattern::create(fields.hostName);
        // HostPattern also takes wildcards, so they are refused separately here.
        if (!host || host->text().contains(u'*') || host->text().contains(u'?'))
            return u"HostName must be a plain host."_s;
    }
    if (std::any_of(fields.user.cbegin(), fields.user.cend(), [](QChar c) { return c.isSpace(); }))
        return u"User can't contain spaces."_s;
    if (!fields.port.isEmpty() && !parsePort(fields.port))
        return u"Port must be 1–65535."_s;
    return std::nullopt;
}

std::optional<Address> EditAddressForm::edited(const Address &address, const Fields &fields) {
    const std::optional<HostPattern> pattern = HostPattern::create(fields.pattern);
    if (!pattern)
        return std::nullopt;
    Address copy = address;
    copy.pattern = *pattern;
    // Clearing a field removes the setting rather than storing an empty string.
    copy.hostName = fields.hostName.isEmpty() ? std::nullopt : std::optional(fields.hostName.toLower());
    copy.user = fields.user.isEmpty() ? std::nullopt : std::optional(fields.user);
    // An invalid port also ends up as none here, so validationError() has to pass first, as save()
    // ensures through m_error.
    const std::optional<int> port = fields.port.isEmpty() ? std::nullopt : parsePort(fields.port);
    // Port 22 is stored as no port: "22", "+22" and an empty field give the same result, while
    // "2222" is kept.
    copy.port = port == 22 ? std::nullopt : port;
    return copy;
}

EditAddressForm::Fields EditAddressForm::fieldsFor(const Address &address) {
    return {address.pattern.text(), address.hostName.value_or(QString()), address.user.value_or(QString()),
            address.port ? QString::number(*address.port) : QString()};
}

void EditAddressForm::load() {
    m_address = m_model ? m_model->editingAddress() : std::nullopt;
    // With no address the fields keep their earlier text, but canSave() is false.
    if (m_address) {
        m_fields = fieldsFor(*m_address);
        // The advanced part opens when it holds a value, so a set host name, user or port is in
        // view.
        m_showAdvanced = m_address->hostName || m_address->user || m_address->port;
    }
    revalidate();
}

bool EditAddressForm::save() {
    if (!m_model || !m_address || m_error)
        return false;
    const std::optional<Address> copy = edited(*m_address, m_fields);
    if (!copy)
        return false;
    m_model->updateAddress(*copy);
    return true;
}

void EditAddressForm::revalidate() {
    m_error = validationError(m_fields, m_address ? m_address->id : QUuid(),
                              m_model ? m_model->addresses() : QList<Address>());
    Q_EMIT formChanged();
}
