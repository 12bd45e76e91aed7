#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "Address.h"
#include "ConfigAnalysis.h"
#include "ExternalRules.h"
#include "SSHKey.h"

// The texts the list models hand the views with each row (chips, the user's own rules), as pure
// functions over the model's values, so that a table test reaches every rule without a view.
// The panes' own texts use them too.
namespace ListTexts {

// --- Address chip ---
// The warning icon's message for the further keys ssh offers.
QString alsoOffersWarning(const QString &alsoOffers);
QString chipLabel(const Address &address);
QString chipTooltip(const std::optional<QString> &overridden);

// --- Rows of the user's own rules ---
// "→ " and the files, each as the name of the key with exactly that id, else its "~" path; none
// without identity files.
std::optional<QString> ruleIdentityLine(const ExternalRule &rule, const QHash<QString, QString> &keyNamesByID,
                                        const QString &homeDir);
QString ruleLocation(const ExternalRule &rule, const QString &homeDir);
// "· " and the reason, only for a rule that names identity files and can't be imported.
std::optional<QString> ruleReason(const ExternalRule &rule);

// Key names by id, for the lookups above.
QHash<QString, QString> keyNames(const QList<SSHKey> &keys);

// --- Config-host chip ---
using KeyNameForPath = std::function<std::optional<QString>(const QString &path)>;

// The last component of a path, trailing slashes aside.
QString lastPathComponent(const QString &path);
// "* · all hosts" for "*", the pattern elsewhere.
QString chipPatternText(const QString &pattern);
QString chipAccessibleName(const QString &pattern);
// The names of the keys ssh offers after the first, in order.
QStringList otherKeysOffered(const ConfigHostUse &use, const KeyNameForPath &keyName);
// The two warning paragraphs, joined by a blank line, or none.
std::optional<QString> chipWarning(const ConfigHostUse &use, const KeyNameForPath &keyName);
QString chipHelp(const ConfigHostUse &use, const QString &homeDir);
QString chipOpenItem(const ConfigHostUse &use, const QString &homeDir);

} // namespace ListTexts
