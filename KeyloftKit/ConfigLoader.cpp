/*
 * Reads the user's ssh configuration, with the files it includes, into one flat list of blocks.
 * load() starts loadFile() on the user config at depth 0, and loadFile() calls itself for the
 * paths that includedPaths() finds for an Include line. The calls share the LoadedConfig that
 * gathers files and problems, and the set of paths being read, which stops include cycles. The
 * app-managed rules file is passed over.
 */
#include "ConfigLoader.h"

#include <algorithm>

#include <glob.h>

#include <QFile>

ConfigBlock::Kind ConfigBlock::Kind::host(QStringList patterns) {
    Kind kind;
    kind.m_tag = Tag::host;
    kind.m_patterns = std::move(patterns);
    return kind;
}

ConfigBlock::Kind ConfigBlock::Kind::match(QString criteria) {
    Kind kind;
    kind.m_tag = Tag::match;
    kind.m_criteria = std::move(criteria);
    return kind;
}

size_t qHash(const BlockOption &option, size_t seed) noexcept {
    return qHashMulti(seed, option.keyword, option.arguments, option.lineIndex);
}

size_t qHash(const ConfigBlock::Kind &kind, size_t seed) noexcept {
    return qHashMulti(seed, int(kind.tag()), kind.patterns(), kind.criteria());
}

size_t qHash(const ConfigBlock &block, size_t seed) noexcept {
    // A missing header and a stored -1 both hash as -1 here, so has_value() goes in as well to
    // tell them apart.
    return qHashMulti(seed, block.kind, block.file, block.headerLineIndex.value_or(-1),
                      block.headerLineIndex.has_value(), block.options, block.enclosingKinds);
}

namespace ConfigLoader {

QStringList includedPaths(const QString &argument, const SSHEnvironment &env) {
    const QString pattern = env.expandPath(argument, env.sshDir);
    // glob() takes a C string and would stop at a NUL, matching a shorter path than the one
    // written.
    if (pattern.contains(QChar(0)))
        return {};
    glob_t matches{};
    QList<QByteArray> paths;
    if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &matches) == 0) {
        paths.reserve(qsizetype(matches.gl_pathc));
        for (size_t i = 0; i < matches.gl_pathc; ++i)
            paths.append(QByteArray(matches.gl_pathv[i]));
    }
    ::globfree(&matches);
    // glob(3) sorts with the locale's collation; ssh runs under LC_ALL=C, where that is
    // byte order, whatever locale the application has.
    std::sort(paths.begin(), paths.end());
    QStringList result;
    result.reserve(paths.size());
    for (const QByteArray &path : std::as_const(paths))
        result.append(QFile::decodeName(path));
    return result;
}

// Blocks come back in reading order, those of an Include right after the block that holds it.
// Options ahead of the first header go into a headerless block of firstKind: global for the user
// config, the including block's kind for an included file.
QList<ConfigBlock> loadFile(const QString &url, int depth, const ConfigBlock::Kind &firstKind,
                            const QString &skipPath, LoadedConfig &config, QSet<QString> &loading,
                            const SSHEnvironment &env, const QList<ConfigBlock::Kind> &enclosingKinds) {
    const QString path = resolvingSymlinks(url);
    if (path == skipPath)
        return {};
    if (depth > maxDepth) {
        config.problems.append(QStringLiteral("Includes nested too deeply at ") + path + u'.');
        return {};
    }
    // The set holds just the chain of files being read, so a file that includes itself, directly
    // or through others, ends here. A file included twice side by side is read twice.
    if (loading.contains(path))
        return {};

    const ConfigText read = ConfigFile::readText(path);
    if (depth == 0)
        config.userConfigState = read.state;
    if (!read.isOk()) {
        // An unreadable user config is reported through userConfigState instead.
        if (depth > 0)
            config.problems.append(QStringLiteral("Couldn't read ") + path + u'.');
        return {};
    }

    loading.insert(path);
    const ConfigFile file(path, read.text);
    config.files.insert(path, file);
    if (depth == 0)
        config.userConfig = file;

    QList<ConfigBlock> blocks;
    QList<ConfigBlock> pending; // blocks of the current block's includes
    ConfigBlock current{firstKind, path, std::nullopt, {}, enclosingKinds};
    const auto closeCurrent = [&] {
        blocks.append(std::move(current));
        blocks.append(std::move(pending));
        pending.clear();
    };

    for (qsizetype index = 0; index < file.lines.size(); ++index) {
        const ConfigLine &line = file.lines[index];
        if (!line.keyword())
            continue;
        const QString &keyword = *line.keyword();
        if (keyword == QLatin1StringView("host")) {
            closeCurrent();
            current = ConfigBlock{ConfigBlock::Kind::host(line.arguments()), path, index, {}, enclosingKinds};
        } else if (keyword == QLatin1StringView("match")) {
            closeCurrent();
            current = ConfigBlock{
                ConfigBlock::Kind::match(line.arguments().join(u' ')), path, index, {}, enclosingKinds};
        } else if (keyword == QLatin1StringView("include")) {
            for (const QString &argument : line.arguments()) {
                // Every block of the included file shares one list of enclosing kinds.
                QList<ConfigBlock::Kind> enclosing = enclosingKinds;
                // For an Include under Host b, in a file that was included under Host a, the list
                // ends with Host a, Host b.
                enclosing.append(current.kind);
                for (const QString &included : includedPaths(argument, env))
                    pending.append(loadFile(included, depth + 1, current.kind, skipPath, config, loading, env,
                                            enclosing));
            }
        } else {
            current.options.append(BlockOption{keyword, line.arguments(), index});
        }
    }
    closeCurrent();

    // A file that starts straight with a Host or Match leaves an empty global block behind. Under
    // an including Host or Match the headerless block has that kind and stays, even when empty.
    blocks.removeIf([](const ConfigBlock &block) {
        return block.kind.isGlobal() && !block.headerLineIndex && block.options.isEmpty();
    });
    loading.remove(path);
    return blocks;
}

LoadedConfig load(const SSHEnvironment &env) {
    LoadedConfig config;
    QSet<QString> loading;
    // loadFile() compares resolved paths, so this one must be resolved too, or a rules file behind
    // a symlink would be read as the user's own.
    const QString skipPath = resolvingSymlinks(env.managedConfigURL);
    config.blocks =
        loadFile(env.userConfigURL, 0, ConfigBlock::Kind::global(), skipPath, config, loading, env);
    return config;
}

} // namespace ConfigLoader
