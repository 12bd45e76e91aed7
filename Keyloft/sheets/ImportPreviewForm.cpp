/*
 * Holds a copy of the rule that load() takes from the model and builds the texts on request from
 * that copy and the model's current keys and addresses. A model change therefore only needs
 * formChanged for the texts to be read again, while the rule stays as it was until the next
 * load(). The static functions do the matching and wording, and confirm() passes just the rule's
 * id on.
 */
#include "ImportPreviewForm.h"

#include <QHash>

#include "EnableForm.h"
#include "RemoveMissingKeyForm.h"

using namespace Qt::StringLiterals;

ImportPreviewForm::ImportPreviewForm(QObject *parent) : QObject(parent) {}

void ImportPreviewForm::setModel(AppModel *model) {
    if (m_model == model)
        return;
    // The old model must not keep refreshing a form that now shows another one.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // An address added or re-keyed while the sheet is open changes the moving note.
    if (m_model) {
        connect(m_model, &AppModel::addressesChanged, this, &ImportPreviewForm::formChanged);
        // summary() names the key by looking it up in the key list, so it depends on this signal
        // too.
        connect(m_model, &AppModel::keysChanged, this, &ImportPreviewForm::formChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT formChanged();
}

void ImportPreviewForm::load() {
    m_rule = m_model ? m_model->importPreview() : std::nullopt;
    Q_EMIT formChanged();
}

QString ImportPreviewForm::title() const {
    return m_rule ? u"Import "_s + m_rule->title() : QString();
}

QString ImportPreviewForm::summary() const {
    if (!m_rule || !m_model)
        return {};
    const QString home = m_model->env().homeDir;
    return summaryFor(*m_rule, keyPhrase(*m_rule, m_model->keys(), home), home);
}

QStringList ImportPreviewForm::lineRows() const {
    QStringList rows;
    if (m_rule) {
        for (const ExternalRule::Line &line : m_rule->removableLines)
            rows << RemoveMissingKeyForm::removedLineRow(line.index, line.text);
    }
    return rows;
}

QString ImportPreviewForm::movingNote() const {
    if (!m_rule || !m_model)
        return {};
    return movingNoteFor(movingAddresses(*m_rule, m_model->addresses()));
}

QString ImportPreviewForm::keyPhrase(const ExternalRule &rule, const QList<SSHKey> &keys,
                                     const QString &homeDir) {
    if (rule.identityFiles.isEmpty())
        return u"?"_s;
    // Only the first identity file counts, here as in movingAddresses(), so both texts refer to
    // the same key.
    const QString &first = rule.identityFiles.constFirst();
    for (const SSHKey &key : keys) {
        if (key.identityPath == first)
            return key.name;
    }
    return EnableForm::displayPath(first, homeDir);
}

QStringList ImportPreviewForm::movingAddresses(const ExternalRule &rule, const QList<Address> &addresses) {
    const std::optional<QString> ruleKey =
        rule.identityFiles.isEmpty() ? std::nullopt : std::optional(rule.identityFiles.constFirst());
    QStringList wanted;
    for (const QString &pattern : rule.positivePatterns())
        wanted << pattern.toLower();
    // One pass over the addresses, however many patterns the block has.
    QHash<QString, bool> found;
    for (const QString &text : std::as_const(wanted))
        found.insert(text, false);
    // Counts distinct patterns, since repeats share one hash entry. At zero the loop can stop
    // early.
    qsizetype missing = found.size();
    for (const Address &address : addresses) {
        if (missing == 0)
            break;
        // An empty ruleKey differs from any set keyID, so a rule without identity files skips only
        // addresses that have no key.
        if (!address.keyID || address.keyID == ruleKey)
            continue;
        const auto it = found.find(address.pattern.text());
        // The second test counts a pattern once. With patterns "a" and "b" and two addresses "a",
        // counting both would bring missing to 0 before "b" was looked at.
        if (it != found.end() && !it.value()) {
            it.value() = true;
            --missing;
        }
    }
    QStringList moving;
    // Walking the list instead of the hash keeps the rule's own order. For patterns "B.example"
    // and "a.example", both managed under another key, the result is "b.example", "a.example".
    for (const QString &text : std::as_const(wanted)) {
        if (found.value(text))
            moving << text;
    }
    return moving;
}

QString ImportPreviewForm::summaryFor(const ExternalRule &rule, const QString &keyPhrase,
                                      const QString &homeDir) {
    return u"The app will manage "_s + rule.positivePatterns().join(u", "_s) + u" → "_s + keyPhrase +
           u". These lines are removed from "_s + EnableForm::displayPath(rule.fileURL, homeDir) +
           u"; everything else in the block stays as it is."_s;
}

QString ImportPreviewForm::movingNoteFor(const QStringList &patterns) {
    return patterns.isEmpty() ? QString() : u"Already managed, will move: "_s + patterns.join(u", "_s);
}

void ImportPreviewForm::confirm() {
    if (m_model && m_rule)
        m_model->importRule(m_rule->id());
}
