#include "ExternalRules.h"

#include <algorithm>
#include <utility>

#include <QFileInfo>
#include <QSet>

#include "HostPattern.h"

using namespace Qt::StringLiterals;

namespace {

bool isCountedIdentity(const BlockOption &option) {
    return option.keyword() == u"identityfile"_s && option.line().argumentCount() > 0 &&
           option.line().argument(0).toLower() != u"none"_s;
}

// A Host line's verdict: no negated pattern matches and some positive one does. A Match block
// never counts as applying (its criteria aren't evaluated here); global options always apply.
bool kindApplies(const ConfigBlock::Kind &kind, QStringView host) {
    if (kind.isGlobal())
        return true;
    if (kind.isMatch())
        return false;
    bool matched = false;
    for (const QString &pattern : kind.patterns()) {
        if (pattern.startsWith(u'!')) {
            if (HostPattern::globMatch(QStringView(pattern).mid(1), host))
                return false;
        } else if (!matched && HostPattern::globMatch(pattern, host)) {
            matched = true;
        }
    }
    return matched;
}

} // namespace

QString ExternalRule::id() const {
    return fileURL + u':' + QString::number(lineNumber);
}

QString ExternalRule::title() const {
    if (kind.isGlobal())
        return u"All hosts (global options)"_s;
    if (kind.isMatch())
        return u"Match "_s + kind.criteria();
    return kind.patterns().join(u' ');
}

QStringList ExternalRule::positivePatterns() const {
    QStringList patterns;
    if (kind.isHost()) {
        for (const QString &pattern : kind.patterns()) {
            if (!pattern.startsWith(u'!'))
                patterns.append(pattern);
        }
    }
    return patterns;
}

bool ExternalRule::applies(QStringView host) const {
    return kindApplies(kind, host) &&
           std::all_of(enclosingKinds.begin(), enclosingKinds.end(),
                       [host](const Kind &outer) { return kindApplies(outer, host); });
}

std::optional<ExternalRule> ExternalRule::make(const ConfigBlock &block, const SSHEnvironment &env) {
    QList<BlockOption> counted;
    for (const BlockOption &option : block.options) {
        if (isCountedIdentity(option))
            counted.append(option);
    }
    // The head of a file (the global options, or the top of an included file, which takes the
    // kind of the block holding the Include) is a rule of its own only when it names a key.
    if ((block.kind.isGlobal() || !block.headerLineIndex) && counted.isEmpty())
        return std::nullopt;

    ExternalRule rule;
    rule.fileURL = block.file;
    rule.kind = block.kind;
    rule.enclosingKinds = block.enclosingKinds;
    for (const BlockOption &option : std::as_const(counted))
        rule.identityFiles.append(env.expandIdentityPath(option.line().argument(0)));

    // One pass for the removable lines and the first HostName, User and Port (the first such
    // option decides, with or without an argument).
    std::optional<QString> *const firsts[] = {&rule.hostName, &rule.user, &rule.port};
    bool seen[] = {false, false, false};
    for (const BlockOption &option : block.options) {
        const QString &keyword = option.keyword();
        if (keyword == u"identityfile"_s || keyword == u"identitiesonly"_s) {
            rule.removableLines.append({option.lineIndex, option.line().raw()});
            continue;
        }
        const qsizetype which = keyword == u"hostname"_s ? 0
                                : keyword == u"user"_s   ? 1
                                : keyword == u"port"_s   ? 2
                                                         : -1;
        if (which >= 0 && !std::exchange(seen[which], true) && option.line().argumentCount() > 0)
            *firsts[which] = option.line().argument(0);
    }

    const QStringList &patterns = block.kind.patterns();
    if (block.kind.isMatch()) {
        rule.notImportableReason = u"Match blocks can't be imported."_s;
    } else if (block.kind.isGlobal()) {
        rule.notImportableReason = u"Global options can't be imported."_s;
    } else if (std::any_of(block.enclosingKinds.begin(), block.enclosingKinds.end(),
                           [](const Kind &outer) { return !outer.isGlobal(); })) {
        // Imported, it would apply to hosts the enclosing block keeps it from.
        rule.notImportableReason = u"It sits in a file included from another block."_s;
    } else if (std::any_of(patterns.begin(), patterns.end(),
                           [](const QString &p) { return p.startsWith(u'!'); })) {
        rule.notImportableReason = u"It has exclusions (!pattern)."_s;
    } else if (std::any_of(patterns.begin(), patterns.end(),
                           [](const QString &p) { return !HostPattern::create(p).has_value(); })) {
        rule.notImportableReason = u"It uses a pattern the app can't represent."_s;
    } else if (rule.identityFiles.isEmpty()) {
        rule.notImportableReason = u"It doesn't set a key."_s;
    } else if (rule.identityFiles.size() > 1) {
        rule.notImportableReason = u"It sets more than one key."_s;
    } else if (!QFileInfo(block.file).isWritable()) {
        rule.notImportableReason = u"The file isn't writable."_s;
    }

    qsizetype index = 0;
    if (block.headerLineIndex)
        index = *block.headerLineIndex;
    else if (!counted.isEmpty())
        index = counted.first().lineIndex;
    rule.lineNumber = int(index + 1);
    return rule;
}

size_t qHash(const ExternalRule::Line &line, size_t seed) noexcept {
    return qHashMulti(seed, line.index, line.text);
}

size_t qHash(const ExternalRule &rule, size_t seed) noexcept {
    return qHashMulti(seed, rule.fileURL, rule.lineNumber, rule.kind, rule.identityFiles,
                      rule.hostName.value_or(QString()), rule.user.value_or(QString()),
                      rule.port.value_or(QString()), rule.removableLines,
                      rule.notImportableReason.value_or(QString()), rule.enclosingKinds);
}

namespace ExternalRules {

QList<ExternalRule> make(const LoadedConfig &config, const SSHEnvironment &env) {
    QList<ExternalRule> rules;
    QSet<QString> ids;
    for (const ConfigBlock &block : config.blocks) {
        auto rule = ExternalRule::make(block, env);
        if (!rule)
            continue;
        // A file included twice yields its blocks twice; an id names one rule, the first read.
        const qsizetype before = ids.size();
        ids.insert(rule->id());
        if (ids.size() > before)
            rules.append(std::move(*rule));
    }
    return rules;
}

} // namespace ExternalRules
