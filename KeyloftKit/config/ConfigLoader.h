#pragma once

#include <algorithm>
#include <iterator>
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

// One option line of a block: its line, seen in its file's list of lines (valid while the
// block or that file lives), and where it stands.
class BlockOption {
public:
    BlockOption() = default;
    BlockOption(const ConfigLine &line, qsizetype lineIndex) : lineIndex(lineIndex), m_line(&line) {}

    qsizetype lineIndex = 0; // 0-based index into its file's lines

    const ConfigLine &line() const { return *m_line; }
    // The lower-cased keyword.
    const QString &keyword() const { return *m_line->keyword(); }
    QStringList arguments() const { return m_line->arguments(); }

    bool operator==(const BlockOption &other) const {
        return lineIndex == other.lineIndex && *m_line == *other.m_line;
    }

private:
    static const ConfigLine none;
    const ConfigLine *m_line = &none;
};

size_t qHash(const BlockOption &option, size_t seed = 0) noexcept;

// The option lines of a block, Include lines excepted, in file order: a range of its file's
// lines, shared with the file instead of copied, whose blank, comment and Include lines the
// iteration skips. A large configuration holds tens of thousands of these lines.
class BlockOptions {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = BlockOption;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = BlockOption;

        const_iterator() = default;
        BlockOption operator*() const { return BlockOption(m_lines[m_index], m_index); }
        const_iterator &operator++() {
            m_index = nextOption(m_lines, m_index + 1, m_end);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }

    private:
        friend class BlockOptions;
        const_iterator(const ConfigLine *lines, qsizetype index, qsizetype end)
            : m_lines(lines), m_index(index), m_end(end) {}
        const ConfigLine *m_lines = nullptr;
        qsizetype m_index = 0;
        qsizetype m_end = 0;
    };
    using iterator = const_iterator;

    BlockOptions() = default;
    // The lines [first, end) of a file's lines.
    BlockOptions(const QList<ConfigLine> &lines, qsizetype first, qsizetype end)
        : m_lines(lines), m_first(qint32(first)), m_end(qint32(end)) {}

    const_iterator begin() const {
        return const_iterator(m_lines.constData(), nextOption(m_lines.constData(), m_first, m_end), m_end);
    }
    const_iterator end() const { return const_iterator(m_lines.constData(), m_end, m_end); }
    bool isEmpty() const { return begin() == end(); }
    // The option at index, or an option without a line when there is none.
    BlockOption value(qsizetype index) const;

    bool operator==(const BlockOptions &other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    // The first option line at or after index, or end.
    static qsizetype nextOption(const ConfigLine *lines, qsizetype index, qsizetype end) {
        while (index < end && (!lines[index].hasKeyword() || lines[index].isInclude()))
            ++index;
        return index;
    }

    QList<ConfigLine> m_lines; // the file's lines, shared
    qint32 m_first = 0;
    qint32 m_end = 0;
};

size_t qHash(const BlockOptions &options, size_t seed = 0) noexcept;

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
    BlockOptions options;                     // option lines in file order, Include lines excepted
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

// The paths one Include argument names: expanded relative to `base` (~/.ssh when empty; ssh's
// own files include from /etc/ssh), matched with glob(3) without flags, in bytewise order of
// the paths (as ssh sees them under LC_ALL=C).
QStringList includedPaths(const QString &argument, const SSHEnvironment &env, const QString &base = {});

} // namespace ConfigLoader
