/*
 * Builds the labels, tooltips and warnings from the values passed in and keeps no state. An empty
 * optional means there is nothing to show. Key names come from a hash for the user's own rules and
 * from a callback for config-host chips; where neither knows a path, a shortened path takes the
 * name's place. In the chip texts the first identity file is the chip's own key and the later ones
 * are extras.
 */
#include "ListTexts.h"

#include "AppRecords.h"

using namespace Qt::StringLiterals;

namespace ListTexts {

// --- Address chip ---

QString alsoOffersWarning(const QString &alsoOffers) {
    return alsoOffers + u". IdentityFile lines in your own config add up with this rule."_s;
}

QString chipLabel(const Address &address) {
    // Tested before the host name, so the default entry keeps its label even when it has one.
    if (address.pattern.text() == u"*")
        return u"* · default"_s;
    if (address.hostName)
        return address.pattern.text() + u" → "_s + *address.hostName;
    return address.pattern.text();
}

QString chipTooltip(const std::optional<QString> &overridden) {
    return overridden.value_or(u"Drag onto another key to move it"_s);
}

// --- Rows of the user's own rules ---

std::optional<QString> ruleIdentityLine(const ExternalRule &rule, const QHash<QString, QString> &keyNamesByID,
                                        const QString &homeDir) {
    if (rule.identityFiles.isEmpty())
        return std::nullopt;
    QStringList files;
    // The lookup is by exact text, so a file written differently from the key's identity path
    // shows as a path. With one known key named "work" and one unknown file the line reads "→
    // work, ~/.ssh/old".
    for (const QString &file : rule.identityFiles)
        files.append(keyNamesByID.value(file, ::displayPath(file, homeDir)));
    return u"→ "_s + files.join(u", "_s);
}

QString ruleLocation(const ExternalRule &rule, const QString &homeDir) {
    return ::displayPath(rule.fileURL, homeDir) + u':' + QString::number(rule.lineNumber);
}

std::optional<QString> ruleReason(const ExternalRule &rule) {
    // Uses the same empty test as ruleIdentityLine, so a rule without identity files shows neither
    // text.
    if (!rule.notImportableReason || rule.identityFiles.isEmpty())
        return std::nullopt;
    return u"· "_s + *rule.notImportableReason;
}

QHash<QString, QString> keyNames(const QList<SSHKey> &keys) {
    QHash<QString, QString> names;
    names.reserve(keys.size());
    // The first key of an id wins, as the model's lookup does.
    for (const SSHKey &key : keys)
        if (!names.contains(key.identityPath))
            names.insert(key.identityPath, key.name);
    return names;
}

// --- Config-host chip ---

QString lastPathComponent(const QString &path) {
    QString trimmed = path;
    // Stopping at one character keeps the root: "/a/b//" shrinks to "/a/b" and gives "b", while
    // "/" stays "/" and is returned whole below.
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

QString chipPatternText(const QString &pattern) {
    return pattern == u"*" ? u"* · all hosts"_s : pattern;
}

QString chipAccessibleName(const QString &pattern) {
    return pattern + u", from your SSH config"_s;
}

QStringList otherKeysOffered(const ConfigHostUse &use, const KeyNameForPath &keyName) {
    QStringList names;
    // Starts at the second file, so an empty list and a single file both give no names. Repeated
    // files are kept.
    for (qsizetype i = 1; i < use.identityFiles.size(); ++i) {
        const QString &path = use.identityFiles[i];
        names.append(keyName(path).value_or(lastPathComponent(path)));
    }
    return names;
}

std::optional<QString> chipWarning(const ConfigHostUse &use, const KeyNameForPath &keyName) {
    QStringList paragraphs;
    // No name for the first file is taken to mean that the file is missing. This is independent of
    // the next paragraph: for an unknown "gone" followed by "work", the first names "gone" and the
    // second lists "work".
    if (!use.identityFiles.isEmpty() && !keyName(use.identityFiles.first()))
        paragraphs.append(lastPathComponent(use.identityFiles.first()) +
                          u" doesn't exist, so ssh skips it for "_s + use.pattern + u'.');
    const QStringList others = otherKeysOffered(use, keyName);
    // The two adjacent literals below are joined by the compiler, so the u prefix of the first and
    // the _s suffix of the second apply to both.
    if (!others.isEmpty())
        paragraphs.append(
            u"ssh also offers "_s + others.join(u", "_s) + u" to "_s + use.pattern +
            u" after this key, because IdentityFile lines add up across every matching Host block. "
            "Servers may lock you out after too many tries, or you may sign in as the wrong account."_s);
    if (paragraphs.isEmpty())
        return std::nullopt;
    return paragraphs.join(u"\n\n"_s);
}

QString chipHelp(const ConfigHostUse &use, const QString &homeDir) {
    QString text = u"From your SSH config ("_s + displayPath(use.fileURL, homeDir) + u':' +
                   QString::number(use.lineNumber) + u")."_s;
    // The added sentences start with a space because the text before them ends in a full stop;
    // either, both or neither may follow.
    if (!use.setsKeyItself)
        text += u" This host doesn't name a key, so it inherits this one from a broader rule."_s;
    if (use.isImportable)
        text += u" Right-click to manage it here."_s;
    return text;
}

QString chipOpenItem(const ConfigHostUse &use, const QString &homeDir) {
    return u"Open "_s + displayPath(use.fileURL, homeDir) + u':' + QString::number(use.lineNumber);
}

} // namespace ListTexts
