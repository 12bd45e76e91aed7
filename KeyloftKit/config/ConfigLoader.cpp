#include "ConfigLoader.h"

#include <algorithm>

#include <glob.h>
#define XXH_STATIC_LINKING_ONLY // the hash state on the stack
#include <xxhash.h>

#include <QFile>
#include <QHash>

ConfigBlock::Kind ConfigBlock::Kind::host(const QStringList &patterns) {
    Kind kind;
    kind.m_tag = Tag::host;
    kind.m_line = ConfigLine::withArguments(QStringLiteral("host"), patterns);
    return kind;
}

ConfigBlock::Kind ConfigBlock::Kind::match(const QString &criteria) {
    Kind kind;
    kind.m_tag = Tag::match;
    kind.m_line = ConfigLine::withArguments(QStringLiteral("match"), {criteria});
    return kind;
}

ConfigBlock::Kind ConfigBlock::Kind::ofHeader(const ConfigLine &header) {
    Kind kind;
    kind.m_tag = header.keyword() == u"match" ? Tag::match : Tag::host;
    kind.m_line = header;
    return kind;
}

bool ConfigBlock::Kind::operator==(const Kind &other) const {
    if (m_tag != other.m_tag)
        return false;
    if (isMatch())
        return criteria() == other.criteria();
    if (patternCount() != other.patternCount())
        return false;
    for (qsizetype i = 0; i < patternCount(); ++i) {
        if (m_line.argumentUtf8(i) != other.m_line.argumentUtf8(i))
            return false;
    }
    return true;
}

const ConfigLine BlockOption::none;

size_t qHash(const BlockOption &option, size_t seed) noexcept {
    return qHashMulti(seed, option.line(), option.lineIndex);
}

BlockOption BlockOptions::value(qsizetype index) const {
    for (const BlockOption option : *this) {
        if (index-- == 0)
            return option;
    }
    return {};
}

size_t qHash(const BlockOptions &options, size_t seed) noexcept {
    return qHashRange(options.begin(), options.end(), seed);
}

size_t qHash(const ConfigBlock::Kind &kind, size_t seed) noexcept {
    return qHashMulti(seed, int(kind.tag()), kind.patterns(), kind.criteria());
}

size_t qHash(const ConfigBlock &block, size_t seed) noexcept {
    return qHashMulti(seed, block.kind, block.file, block.headerLineIndex.value_or(-1),
                      block.headerLineIndex.has_value(), block.options, block.enclosingKinds);
}

namespace ConfigLoader {

QStringList includedPaths(const QString &argument, const SSHEnvironment &env, const QString &base) {
    // Segments as written: glob(3) hands them to the system, which takes ".." after a link
    // from the link's target, as it does for ssh.
    const QString pattern = env.expandedPathAsWritten(argument, base.isEmpty() ? env.sshDir : base);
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

namespace {

// The state of one load: each file is read and parsed once however often it is included, the
// files on the current include chain, and whether ssh would have stopped reading by now.
struct Loading {
    const SSHEnvironment &env;
    LoadedConfig &config;
    QString skipPath;
    QHash<QString, const ConfigFile *> parsed; // into config.files; null when unusable
    QSet<QString> chain;
    bool stopped = false;
    XXH3_state_t *hash = nullptr;
    // A counting walk appends nothing and only counts the blocks, so that the list can be
    // allocated once at its size: growing it would hold the old and the new list at once.
    bool counting = false;
    qsizetype counted = 0;

    void append(QList<ConfigBlock> &out, ConfigBlock block) {
        if (counting)
            ++counted;
        else
            out.append(std::move(block));
    }

    void feed(QByteArrayView bytes) {
        const quint64 length = quint64(bytes.size());
        XXH3_64bits_update(hash, &length, sizeof length);
        XXH3_64bits_update(hash, bytes.data(), size_t(bytes.size()));
    }

    // The parsed file at a resolved path, read on first use; null when it can't be used.
    const ConfigFile *file(const QString &path, int depth) {
        const auto known = parsed.constFind(path);
        if (known != parsed.constEnd())
            return *known;
        ConfigText read = ConfigFile::readText(path, false);
        // The bytes as read, so that any change to any file read changes the hash.
        feed(QFile::encodeName(path));
        const char state = char(read.state);
        XXH3_64bits_update(hash, &state, 1);
        feed(read.bytes);
        config.fileHashes.insert(path, fileHash(read));
        if (depth == 0) {
            config.userConfigState = read.state;
            config.userConfigError = read.state == ConfigText::State::invalidUtf8
                                         ? QStringLiteral("it isn't valid UTF-8 text")
                                         : read.errorString;
        }
        const ConfigFile *result = nullptr;
        if (read.isOk())
            result = &*config.files.insert(path, ConfigFile::fromUtf8(path, read.bytes));
        parsed.insert(path, result);
        return result;
    }

    // Appends the file's blocks, each followed by the blocks of its includes, to out: one list
    // for the whole load, so that no level holds a copy of the blocks below it.
    void load(const QString &url, int depth, const ConfigBlock::Kind &firstKind,
              const QList<ConfigBlock::Kind> &enclosingKinds, QList<ConfigBlock> &out);
};

void Loading::load(const QString &url, int depth, const ConfigBlock::Kind &firstKind,
                   const QList<ConfigBlock::Kind> &enclosingKinds, QList<ConfigBlock> &out) {
    const QString path = resolvingSymlinks(url);
    if (path == skipPath || stopped)
        return;
    // ssh has no cycle check: it follows a file that includes itself until it passes its depth
    // limit and then rejects the whole configuration, reading nothing further. So do we.
    if (depth > maxDepth || chain.contains(path)) {
        config.problems.append(QStringLiteral("Includes nested too deeply at ") + path + u'.');
        stopped = true;
        return;
    }

    const ConfigFile *file = this->file(path, depth);
    if (!file) {
        if (depth > 0)
            config.problems.append(QStringLiteral("Couldn't read ") + path + u'.');
        return;
    }
    if (depth == 0)
        config.userConfig = *file;

    chain.insert(path);
    // The block being read, by index: the includes append after it and may move the list. Its
    // options are the lines from first up to the next Host or Match line.
    qsizetype current = out.size();
    qsizetype first = 0;
    append(out, ConfigBlock{firstKind, path, std::nullopt, {}, enclosingKinds});
    const auto closeCurrent = [&](qsizetype end) {
        if (!counting)
            out[current].options = BlockOptions(file->lines, first, end);
    };

    for (qsizetype index = 0; index < file->lines.size(); ++index) {
        const ConfigLine &line = file->lines[index];
        if (!line.hasKeyword())
            continue;
        if (line.isInclude()) {
            // A copy: loading the includes grows out, which moves the block.
            const ConfigBlock::Kind kind = counting ? ConfigBlock::Kind() : out[current].kind;
            for (const QString &argument : line.arguments()) {
                // Every block of the included file shares one list of enclosing kinds.
                QList<ConfigBlock::Kind> enclosing = enclosingKinds;
                enclosing.append(kind);
                for (const QString &included : includedPaths(argument, env))
                    load(included, depth + 1, kind, enclosing, out);
            }
            continue;
        }
        const QString &keyword = *line.keyword();
        if (keyword == QLatin1StringView("host") || keyword == QLatin1StringView("match")) {
            closeCurrent(index);
            current = out.size();
            first = index + 1;
            append(out, ConfigBlock{ConfigBlock::Kind::ofHeader(line), path, index, {}, enclosingKinds});
        }
    }
    closeCurrent(file->lines.size());
    chain.remove(path);
}

} // namespace

quint64 fileHash(const ConfigText &read) {
    XXH3_state_t hash;
    XXH3_INITSTATE(&hash);
    XXH3_64bits_reset(&hash);
    const char state = char(read.state);
    XXH3_64bits_update(&hash, &state, 1);
    XXH3_64bits_update(&hash, read.bytes.constData(), size_t(read.bytes.size()));
    return XXH3_64bits_digest(&hash);
}

LoadedConfig load(const SSHEnvironment &env) {
    LoadedConfig config;
    XXH3_state_t hash;
    XXH3_INITSTATE(&hash);
    XXH3_64bits_reset(&hash);
    Loading loading{env, config, resolvingSymlinks(env.managedConfigURL), {}, {}, false, &hash};
    // Files are read and parsed once, by the counting walk; the second walk builds the blocks.
    loading.counting = true;
    loading.load(env.userConfigURL, 0, ConfigBlock::Kind::global(), {}, config.blocks);
    loading.counting = false;
    loading.stopped = false;
    config.problems.clear();
    config.blocks.reserve(loading.counted);
    loading.load(env.userConfigURL, 0, ConfigBlock::Kind::global(), {}, config.blocks);
    config.blocks.removeIf([](const ConfigBlock &block) {
        return block.kind.isGlobal() && !block.headerLineIndex && block.options.isEmpty();
    });
    config.contentHash = XXH3_64bits_digest(&hash);
    return config;
}

} // namespace ConfigLoader
