/*
 * Finds the application's Include line in a parsed config and builds the file's new text with that
 * line put first or taken out. Both text builders start from remainingLines, so installing twice
 * replaces the earlier marker and line instead of stacking a second pair. The caller supplies the
 * parsed file, or none when there is no file, and says whether it can be written.
 */
#include "IncludeInstaller.h"

#include "Text.h"

using namespace Qt::StringLiterals;

namespace IncludeInstaller {

namespace {

bool isOurs(const QString &argument, const SSHEnvironment &env) {
    // The argument is expanded before the comparison, so another spelling that expands to the same
    // path also counts as ours.
    return env.expandPath(argument) == env.managedConfigURL;
}

bool isInclude(const ConfigLine &line) {
    return line.keyword() == u"include"_s;
}

} // namespace

const QString &marker() {
    static const QString text =
        u"# Added by Keyloft.app \u2014 keep this first. Delete this line to turn off app-managed rules."_s;
    return text;
}

QString includeLine(const SSHEnvironment &env) {
    return u"Include "_s + env.configPath(env.managedConfigURL);
}

QList<qsizetype> includeLineIndices(const ConfigFile &file, const SSHEnvironment &env) {
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const ConfigLine &line = file.lines[i];
        if (!isInclude(line))
            continue;
        for (const QString &argument : line.arguments()) {
            if (isOurs(argument, env)) {
                indices.append(i);
                break;
            }
        }
    }
    return indices;
}

QStringList remainingLines(const ConfigFile &file, const SSHEnvironment &env) {
    QStringList lines;
    for (const ConfigLine &line : file.lines) {
        if (line.raw() == marker())
            continue;
        // An Include that names other files besides ours stays whole, because dropping it would
        // switch those files off too.
        if (isInclude(line) && line.arguments().size() == 1 && isOurs(line.arguments().first(), env))
            continue;
        lines.append(line.raw());
    }
    return lines;
}

IncludeState state(const std::optional<ConfigFile> &file, const SSHEnvironment &env, bool writable) {
    using Kind = IncludeState::Kind;
    if (!file)
        return IncludeState::of(writable ? Kind::noConfigFile : Kind::unwritable);
    // ssh takes an Include below a Host or Match line as part of that block, so only one above the
    // first such line applies to every host.
    qsizetype firstBlock = -1;
    for (qsizetype i = 0; i < file->lines.size(); ++i) {
        const auto &keyword = file->lines[i].keyword();
        if (keyword == u"host"_s || keyword == u"match"_s) {
            firstBlock = i;
            break;
        }
    }
    const auto ours = includeLineIndices(*file, env);
    if (ours.isEmpty())
        return IncludeState::of(writable ? Kind::absent : Kind::unwritable);
    if (firstBlock < 0 || ours.first() < firstBlock)
        return IncludeState::of(Kind::installed);
    return IncludeState::misplaced(int(ours.first() + 1));
}

QString installing(const std::optional<ConfigFile> &file, const SSHEnvironment &env) {
    QStringList rest = file ? remainingLines(*file, env) : QStringList();
    // Leading blank lines go, so that exactly one separates the Include from the user's text
    // however often this runs.
    while (!rest.isEmpty() && Text::trimmedBlanks(rest.first()).isEmpty())
        rest.removeFirst();
    QStringList lines{marker(), includeLine(env)};
    if (!rest.isEmpty()) {
        lines.append(QString());
        lines.append(rest);
    }
    const QString ending = file ? file->lineEnding : u"\n"_s;
    return lines.join(ending) + ending;
}

QString removing(const ConfigFile &file, const SSHEnvironment &env) {
    QStringList lines = remainingLines(file, env);
    // A leading blank line is taken as the separator from installing only when the marker was the
    // file's first line; otherwise it belongs to the user.
    if (!file.lines.isEmpty() && file.lines.first().raw() == marker() && !lines.isEmpty() &&
        Text::trimmedBlanks(lines.first()).isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return QString();
    QString text = lines.join(file.lineEnding);
    if (file.endsWithNewline)
        text += file.lineEnding;
    return text;
}

} // namespace IncludeInstaller
