#pragma once

#include <optional>

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ConfigFile.h"
#include "SSHEnvironment.h"

// One option line of a block: its line (shared with its file, no copy) and where it stands.
struct BlockOption {
    ConfigLine line;
    qsizetype lineIndex = 0; // 0-based index into its file's lines

    // The lower-cased keyword.
    const QString &keyword() const { return *line.keyword(); }
    QStringList arguments() const { return line.arguments(); }

    bool operator==(const BlockOption &) const = default;
};

size_t qHash(const BlockOption &option, size_t seed = 0) noexcept;

// A Host block, a Match block, or the global options before the first of them; in an included
// file, the first block takes the kind of the block that holds the Include line.
struct ConfigBlock {
    class Kind {
    public:
        enum class Tag { host, match, global };

        Kind() = default; // global
        static Kind host(const QStringList &patterns);
        static Kind match(const QString &criteria);
        static Kind global() { return {}; }
        // A Host or Match kind read from its header line when asked, instead of copied.
        static Kind ofHeader(const ConfigLine &header);

        Tag tag() const { return m_tag; }
        bool isHost() const { return m_tag == Tag::host; }
        bool isMatch() const { return m_tag == Tag::match; }
        bool isGlobal() const { return m_tag == Tag::global; }
        // host: the Host line's arguments as tokenised, "!" exclusions included; else empty.
        QStringList patterns() const { return isHost() ? m_line.arguments() : QStringList(); }
        qsizetype patternCount() const { return isHost() ? m_line.argumentCount() : 0; }
        QString pattern(qsizetype index) const { return m_line.argument(index); }
        // match: the Match line's arguments joined with single spaces; else empty.
        QString criteria() const { return isMatch() ? m_line.arguments().join(u' ') : QString(); }

        bool operator==(const Kind &other) const;

    private:
        Tag m_tag = Tag::global;
        ConfigLine m_line; // the header line, or a line made of the patterns or the criteria
    };

    Kind kind;
    QString file;                             // the file holding the block, symbolic links resolved
    std::optional<qsizetype> headerLineIndex; // the Host or Match line; none for a file's first block
    QList<BlockOption> options;               // option lines in file order, Include lines excepted
    // The kinds of the blocks whose Include lines led to this block's file, outermost first;
    // empty in ~/.ssh/config. ssh reads a file included from a block that doesn't apply as if
    // none of its blocks could apply, so a block takes effect only where all of these do too.
    QList<Kind> enclosingKinds;

    bool operator==(const ConfigBlock &) const = default;
};

size_t qHash(const ConfigBlock::Kind &kind, size_t seed = 0) noexcept;
size_t qHash(const ConfigBlock &block, size_t seed = 0) noexcept;

// The user's whole ssh configuration: every file read, the blocks in reading order and the
// includes that were not followed.
struct LoadedConfig {
    // ~/.ssh/config as read; none when it is missing, unreadable or not valid UTF-8.
    std::optional<ConfigFile> userConfig;
    // Why userConfig is none (or ok), so that an existing but unusable file is never written
    // over as if it were absent.
    ConfigText::State userConfigState = ConfigText::State::missing;
    // The reason ~/.ssh/config can't be used when it exists but is unreadable or not UTF-8.
    QString userConfigError;
    // Every file read, keyed by its path with symbolic links resolved.
    QMap<QString, ConfigFile> files;
    QList<ConfigBlock> blocks;
    QStringList problems;
    // A fast hash of every file read, path and bytes as read (unusable files included), in
    // reading order: any change to any of them changes it.
    quint64 contentHash = 0;
    // The same hash of each file alone (fileHash), keyed like files, unusable files included.
    QHash<QString, quint64> fileHashes;

    bool operator==(const LoadedConfig &) const = default;
};

// Reads ~/.ssh/config and, recursively, what its Include lines pull in; never follows the
// rules file and never throws. Each file is read and parsed once per load, however often it
// is included. Like ssh, it stops following includes for good once they nest deeper than
// maxDepth or come round to a file on the current include chain (ssh follows such a cycle until
// it passes its limit, then rejects the configuration). Reentrant: all state belongs to one call.
namespace ConfigLoader {

inline constexpr int maxDepth = 16;

LoadedConfig load(const SSHEnvironment &env);

// A fast hash of one file's state and bytes as read, to tell later whether it still holds them.
quint64 fileHash(const ConfigText &read);

// The paths one Include argument names: expanded relative to ~/.ssh, matched with glob(3)
// without flags, in bytewise order of the paths (as ssh sees them under LC_ALL=C).
QStringList includedPaths(const QString &argument, const SSHEnvironment &env);

} // namespace ConfigLoader
