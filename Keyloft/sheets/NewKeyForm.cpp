/*
 * Gathers the settings for a new key, checks them as they change and passes them to the model as
 * one request. Passphrases are not kept in members: readSecrets() takes them from the attached
 * fields and stores only what it derives, and create() reads the passphrase again for the request.
 * canCreate() joins those stored results with a fresh check of name and comment, and create()
 * repeats it before run(). applyDefaults() reads the preferences and the model, so both have to be
 * set before it; the strength score is for display and doesn't affect canCreate().
 */
#include "NewKeyForm.h"

#include <QQuickItem>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "AddressNormalizer.h"
#include "AppModel.h"
#include "OpenSSHTools.h"
#include "Preferences.h"

using namespace Qt::StringLiterals;

namespace StrengthMeter {

// Length is counted in graphemes, so an emoji or an accented letter made of several code units
// counts as one character.
int score(QStringView passphrase) {
    bool lower = false, upper = false, number = false, other = false;
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, passphrase.data(), int(passphrase.size()));
    qsizetype start = 0;
    // The finder begins at position 0, so its first boundary ends the first grapheme and each
    // round covers start up to end. It returns -1 when no boundary is left, which also ends the
    // loop for an empty text.
    for (qsizetype end = finder.toNextBoundary(); end > 0 && start < passphrase.size();
         start = end, end = finder.toNextBoundary()) {
        ++count;
        // A grapheme's class is its first code point's: "e" + a combining accent is lower-case.
        char32_t first = passphrase[start].unicode();
        // A character outside the basic plane takes two code units and has to be joined before it
        // can be classified. The bounds test comes first so that a high surrogate at the very end
        // isn't read past.
        if (QChar::isHighSurrogate(first) && start + 1 < passphrase.size() &&
            passphrase[start + 1].isLowSurrogate())
            first = QChar::surrogateToUcs4(passphrase[start], passphrase[start + 1]);
        // A letter without case, such as a Chinese character, fits none of these branches: it adds
        // to the length but to no class.
        if (QChar::isLower(first))
            lower = true;
        else if (QChar::isUpper(first))
            upper = true;
        else if (QChar::isNumber(first))
            number = true;
        else if (!QChar::isLetter(first))
            other = true;
    }
    const int classes = int(lower) + int(upper) + int(number) + int(other);
    // The result runs from 0 to 4. "Abcdef12" has 8 characters in three classes: 1 + 1 = 2,
    // "Fair". Twenty lower-case letters reach 1 + 3 but lose one for variety, giving 3. An empty
    // passphrase gives 1 - 1 = 0.
    return 1 + int(count >= 8) + int(count >= 14) + int(count >= 20) - int(classes < 3);
}

QString label(int score) {
    static const QStringList labels{u"Too short"_s, u"Weak"_s, u"Fair"_s, u"Strong"_s, u"Very strong"_s};
    // Clamping makes a score outside 0 to 4 use the nearest label.
    return labels.value(qBound(0, score, 4));
}

QString tint(int score) {
    static const QStringList tints{u"red"_s, u"red"_s, u"amber"_s, u"mint"_s, u"green"_s};
    return tints.value(qBound(0, score, 4));
}

} // namespace StrengthMeter

NewKeyForm::NewKeyForm(QObject *parent) : SheetForm(parent) {}

void NewKeyForm::setPreferences(Preferences *preferences) {
    if (m_preferences == preferences)
        return;
    // Setting the preferences doesn't apply them; applyDefaults() does that.
    m_preferences = preferences;
    Q_EMIT preferencesChanged();
}

void NewKeyForm::setType(const QString &rawValue) {
    const std::optional<KeyType> type = KeyType::fromRawValue(rawValue);
    if (!type || *type == m_type)
        return;
    m_type = *type;
    // The old size may not exist for the new type, so it is replaced by the type's default, or 0
    // when there is none.
    m_bits = m_type.defaultBits().value_or(0);
    // The suggested name follows the type only until the user has edited the name.
    if (!m_nameEdited && model())
        m_name = model()->keyOps().suggestedName(m_type);
    Q_EMIT formChanged();
}

void NewKeyForm::setBits(int bits) {
    // Only sizes offered for the current type are accepted; a type without sizes refuses all of
    // them.
    if (bits == m_bits || !m_type.bitOptions().contains(bits))
        return;
    m_bits = bits;
    Q_EMIT formChanged();
}

namespace {
// The index `delta` places on from `current` among `count`, wrapping at both ends.
qsizetype stepped(qsizetype current, int delta, qsizetype count) {
    // In C++ the remainder of a negative number is negative or zero, hence the second step: from 0
    // by -1 among 3, -1 + 3 gives 2. From 2 by +1 it gives 0. The count must not be zero.
    return ((current + delta) % count + count) % count;
}
} // namespace

int NewKeyForm::stepType(int delta) {
    const QList<KeyType> types = KeyType::allCases();
    const qsizetype next = stepped(types.indexOf(m_type), delta, types.size());
    setType(types.at(next).rawValue());
    return int(next);
}

int NewKeyForm::stepBits(int delta) {
    const QList<int> options = m_type.bitOptions();
    // This keeps stepped() from dividing by zero; -1 tells the caller there is nothing to select.
    if (options.isEmpty())
        return -1;
    // A size that isn't in the list has index -1 and is treated as the first one, so a step of +1
    // leads to the second.
    const qsizetype next = stepped(std::max<qsizetype>(options.indexOf(m_bits), 0), delta, options.size());
    setBits(options.at(next));
    return int(next);
}

void NewKeyForm::setComment(const QString &comment) {
    if (comment == m_comment)
        return;
    m_comment = comment;
    Q_EMIT formChanged();
}

void NewKeyForm::setAddressesText(const QString &text) {
    if (text == m_addressesText)
        return;
    m_addressesText = text;
    // Per keystroke only the pieces not seen before are parsed: a long paste stays cheap to edit.
    QStringList errors;
    // Maps each piece of the present text to its message, empty for a valid piece. When "a" and
    // "b" become "a" and "bc", only "bc" is parsed, and "b" drops out, so the cache doesn't grow
    // with the typing.
    QHash<QString, QString> seen;
    for (const QString &piece : AddressNormalizer::split(text)) {
        auto known = m_parsedPieces.constFind(piece);
        QString message;
        if (known != m_parsedPieces.constEnd()) {
            message = *known;
        } else {
            const AddressNormalizer::Result result = AddressNormalizer::parse(piece);
            if (const auto *failure = std::get_if<AddressNormalizer::Failure>(&result))
                message = failure->errorDescription();
        }
        seen.insert(piece, message);
        if (!message.isEmpty())
            errors << piece + u": "_s + message;
    }
    // Replaced only after the loop, because the lookups above still need the previous map.
    m_parsedPieces = std::move(seen);
    m_addressErrors = std::move(errors);
    Q_EMIT formChanged();
}

void NewKeyForm::setUseKeychain(bool on) {
    if (on == m_useKeychain)
        return;
    m_useKeychain = on;
    Q_EMIT formChanged();
}

void NewKeyForm::setCopyWhenDone(bool on) {
    if (on == m_copyWhenDone)
        return;
    m_copyWhenDone = on;
    Q_EMIT formChanged();
}

QString NewKeyForm::keyTypeTint(KeyType type) {
    switch (type.value()) {
    case KeyType::ed25519:
        return u"cyan"_s;
    case KeyType::rsa:
        return u"amber"_s;
    case KeyType::ecdsa:
        return u"violet"_s;
    }
    return u"cyan"_s;
}

QString NewKeyForm::accent() const {
    return keyTypeTint(m_type);
}

QString NewKeyForm::pathLine() const {
    return u"~/.ssh/"_s + (m_name.isEmpty() ? u"…"_s : m_name);
}

QVariantList NewKeyForm::bitOptions() const {
    QVariantList options;
    for (int bits : m_type.bitOptions())
        options << QVariantMap{{u"bits"_s, bits}, {u"label"_s, QString::number(bits) + u" bits"_s}};
    return options;
}

std::optional<QString> NewKeyForm::nameError() const {
    if (std::optional<QString> problem = KeyOperations::nameProblem(m_name))
        return problem;
    // Asked on each call rather than stored, so canCreate() notices a name taken in the meantime.
    // Without a model only the name's form is checked.
    if (model() && model()->keyOps().nameIsTaken(m_name))
        return u"A key with that name already exists."_s;
    return std::nullopt;
}

QString NewKeyForm::nameHint() const {
    // An empty name is never explained, though it keeps Create disabled.
    return m_name.isEmpty() ? QString() : nameError().value_or(QString());
}

QString NewKeyForm::commentHint() const {
    // Trimmed as in request(), so the check judges the text that is sent.
    return KeyOperations::commentProblem(m_comment.trimmed()).value_or(QString());
}

QString NewKeyForm::mismatchHint() const {
    // While the confirmation is still empty no mismatch is shown, yet m_passphrasesMatch is
    // already false and canCreate() refuses.
    return m_confirmEmpty || m_passphrasesMatch ? QString() : u"The passphrases don't match."_s;
}

// Gives messages in the same form as setAddressesText(), but parses the whole text without the
// cache.
QStringList NewKeyForm::addressErrorsFor(const QString &text) {
    QStringList errors;
    for (const AddressNormalizer::Entry &entry : AddressNormalizer::parseMany(text))
        if (const auto *failure = std::get_if<AddressNormalizer::Failure>(&entry.result))
            errors << entry.input + u": "_s + failure->errorDescription();
    return errors;
}

bool NewKeyForm::canCreate() const {
    return !isWorking() && !nameError() && m_passphrasesMatch && m_passphraseHint.isEmpty() &&
           commentHint().isEmpty() && m_addressErrors.isEmpty();
}

QString NewKeyForm::progressText() const {
    return m_type == KeyType::rsa ? u"Generating RSA key…"_s : u"Generating…"_s;
}

QString NewKeyForm::createButtonText() const {
    return isWorking() ? u"Creating…"_s : u"Create Key"_s;
}

QVariantList NewKeyForm::typeTiles() {
    QVariantList tiles;
    // The tiles follow the order of allCases(), so the index stepType() returns also fits this
    // list.
    for (KeyType type : KeyType::allCases()) {
        QString blurb;
        switch (type.value()) {
        case KeyType::ed25519:
            blurb = u"Recommended. Small, fast, secure."_s;
            break;
        case KeyType::rsa:
            blurb = u"For old servers without Ed25519."_s;
            break;
        case KeyType::ecdsa:
            blurb = u"When policy rules out Ed25519."_s;
            break;
        }
        tiles << QVariantMap{{u"rawValue"_s, type.rawValue()},
                             {u"title"_s, type.displayName()},
                             {u"blurb"_s, blurb},
                             {u"badge"_s, type == KeyType::ed25519 ? u"BEST"_s : QString()},
                             {u"tint"_s, keyTypeTint(type)},
                             {u"accessibleName"_s, type.displayName() + u". "_s + blurb}};
    }
    return tiles;
}

// Title and detail branch on the same check, so they describe the same feature.
QString NewKeyForm::keychainTitle() {
    return OpenSSHTools::hasKeychainSupport() ? u"Remember passphrase in Keychain"_s
                                              : u"Add to the ssh agent"_s;
}

QString NewKeyForm::keychainDetail() {
    return OpenSSHTools::hasKeychainSupport()
               ? u"You won't be asked for it again on this Mac."_s
               : u"You won't be asked for the passphrase again while the agent runs."_s;
}

NewKeyRequest NewKeyForm::request() const {
    // The passphrase is left empty here; create() fills it in just before the request goes out.
    NewKeyRequest request{m_type, std::nullopt, m_name, m_comment.trimmed(), QString()};
    // A type without size choices sends no size, so the 0 that m_bits can hold isn't passed on.
    if (!m_type.bitOptions().isEmpty())
        request.bits = m_bits;
    return request;
}

// Belongs before any typing: it overwrites the comment and, with a model, the name, even when
// m_nameEdited is set.
void NewKeyForm::applyDefaults() {
    const QString storedType = m_preferences ? m_preferences->defaultKeyType() : QString();
    // No preferences or an unknown stored type leads to Ed25519.
    m_type = KeyType::fromRawValue(storedType).value_or(KeyType::ed25519);
    m_bits = m_type.defaultBits().value_or(0);
    const QString storedComment = m_preferences ? m_preferences->defaultComment() : QString();
    m_comment = storedComment.isEmpty() ? KeyOperations::defaultComment() : storedComment;
    if (model())
        m_name = model()->keyOps().suggestedName(m_type);
    Q_EMIT formChanged();
}

void NewKeyForm::editName(const QString &name) {
    // The first edit counts even if the text equals the suggestion, so a later change of type
    // leaves that name alone.
    if (name == m_name && m_nameEdited)
        return;
    m_name = name;
    m_nameEdited = true;
    Q_EMIT formChanged();
}

void NewKeyForm::attachSecretFields(QQuickItem *passphrase, QQuickItem *confirm) {
    // Disconnecting first keeps replaced fields from calling readSecrets() and avoids a double
    // connection when the same field is attached again.
    for (QQuickItem *field : {m_passphraseField.data(), m_confirmField.data()})
        if (field)
            disconnect(field, nullptr, this, nullptr);
    m_passphraseField = passphrase;
    m_confirmField = confirm;
    // textChanged carries no argument: the text is read here and nowhere else.
    for (QQuickItem *field : {passphrase, confirm})
        if (field)
            connect(field, SIGNAL(textChanged()), this, SLOT(readSecrets()));
    // Fields may already hold text when they are attached, so the stored results are brought up to
    // date at once.
    readSecrets();
}

void NewKeyForm::readSecrets() {
    // A field that is absent or already destroyed reads as empty.
    const QString passphrase = m_passphraseField ? m_passphraseField->property("text").toString() : QString();
    const QString confirm = m_confirmField ? m_confirmField->property("text").toString() : QString();
    m_hasPassphrase = !passphrase.isEmpty();
    m_confirmEmpty = confirm.isEmpty();
    // Two empty fields count as a match.
    m_passphrasesMatch = passphrase == confirm;
    m_passphraseHint = KeyOperations::passphraseProblem(passphrase).value_or(QString());
    m_score = StrengthMeter::score(passphrase);
    Q_EMIT formChanged();
}

void NewKeyForm::create() {
    if (!model())
        return;
    // The disk may have changed since the button was drawn: show why when it did.
    if (!canCreate()) {
        Q_EMIT formChanged();
        return;
    }
    // A message from an earlier attempt must not stay visible during the new one.
    setError({});
    NewKeyRequest newKey = request();
    if (m_passphraseField) {
        const QString shared = m_passphraseField->property("text").toString();
        // One deep copy that the model owns (and wipes) for the operation; the field's own
        // buffer stays the field's.
        newKey.passphrase = QString(shared.constData(), shared.size());
    }
    // The lambda refers to newKey by reference and moves out of it, so it has to be called once
    // and before create() returns.
    run([&] {
        return model()->createKey(std::move(newKey), m_useKeychain, m_copyWhenDone, m_addressesText);
    });
}

void NewKeyForm::operationSucceeded(const QString &keyID) {
    Q_EMIT created(keyID);
}
