#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The keyword and arguments of one ssh_config line.
struct ConfigTokens {
    QString keyword;       // lower-cased, never empty
    QStringList arguments; // quotes removed, case kept

    bool operator==(const ConfigTokens &) const = default;
};

// Reads ssh_config lines: keyword up to the first blank or "=", one optional "=", then
// arguments separated by blanks (space, tab, carriage return), double quotes without escapes,
// and "#" at the start of an argument ending the line. Blanks and form feeds at the end of a
// line are dropped first, as OpenSSH does. Pure; never fails.
namespace ConfigTokenizer {

// None for a blank line, a comment line, or a line whose keyword would be empty.
std::optional<ConfigTokens> tokenize(QStringView line);

} // namespace ConfigTokenizer

// One line of a config file: its raw text beside its tokens. The tokens are read once when the
// line is built; a caller that changes a line's meaning builds a new line. A line of a parsed
// file is a view into the file's one shared UTF-8 text (its arguments are spans of it, its
// keyword one of a fixed table of ssh's keywords), so a copy costs no allocation. A file holds
// one of these per line, so it keeps only where its line starts: the line ends at the next line
// feed of the text.
class ConfigLine {
public:
    ConfigLine() = default;
    explicit ConfigLine(const QString &raw);

    // The line exactly as in the file, without its line ending.
    QString raw() const { return decoded(rawUtf8()); }
    // Its UTF-8 bytes without a copy; valid while this line or a copy of it lives.
    QByteArrayView rawUtf8() const {
        if (!m_data)
            return {};
        const char *begin = m_data->text.constData() + m_start;
        const char *end = m_data->text.constData() + m_data->text.size();
        if (m_data->oneLine)
            return QByteArrayView(begin, end);
        // As the file split it: up to the next line feed, a carriage return before it dropped
        // (a file holds a CR LF pair only where it ends its lines with them).
        if (const void *feed = std::memchr(begin, '\n', size_t(end - begin))) {
            end = static_cast<const char *>(feed);
            if (end > begin && end[-1] == '\r')
                --end;
        }
        return QByteArrayView(begin, end);
    }

    // The lower-cased keyword; none for blank lines, comments and lines without a keyword.
    const std::optional<QString> &keyword() const;
    // Whether keyword() holds one, and whether it is "include", without a string compare.
    bool hasKeyword() const { return m_shortKeyword != 0; }
    bool isInclude() const {
        return m_shortKeyword == includeCode ||
               (m_shortKeyword == longForm && m_data->arguments[m_firstArgument].start == includeCode);
    }
    // The arguments as the tokenizer reads them; empty when there is no keyword.
    QStringList arguments() const;
    qsizetype argumentCount() const {
        if (m_firstArgument == noArguments)
            return 0;
        const Span &first = m_data->arguments[m_firstArgument];
        return m_shortKeyword == longForm ? first.size : first.size >> sizeBits;
    }
    QString argument(qsizetype index) const { return decoded(argumentUtf8(index)); }
    // One argument's UTF-8 bytes without a copy; valid while this line or a copy of it lives.
    QByteArrayView argumentUtf8(qsizetype index) const {
        if (m_shortKeyword == longForm) {
            const Span &span = m_data->arguments[m_firstArgument + 1 + size_t(index)];
            return QByteArrayView(m_data->text).sliced(span.start, span.size);
        }
        const Span &span = m_data->arguments[m_firstArgument + size_t(index)];
        return QByteArrayView(m_data->text).sliced(span.start, span.size & sizeMask);
    }

    // A line whose keyword and arguments are given instead of read (its text is the arguments
    // joined with blanks, whatever they hold).
    static ConfigLine withArguments(const QString &keyword, const QStringList &arguments);

    // UTF-8 as text, a byte order mark kept (QString::fromUtf8 would drop one at the start).
    static QString decoded(QByteArrayView utf8);

    // The tokens follow from the raw text, so equal texts make equal lines.
    bool operator==(const ConfigLine &other) const { return rawUtf8() == other.rawUtf8(); }

private:
    friend struct ConfigFile;
    struct Span {
        quint32 start;
        quint32 size;
    };
    // The text shared by the lines of one file, their arguments' spans, and the keywords that
    // are not in the table.
    struct Data : QSharedData {
        QByteArray text;
        std::vector<Span> arguments;
        std::vector<std::optional<QString>> keywords;
        // The text is one line made by code, which may hold line feeds of its own.
        bool oneLine = false;
    };

    // Tokenises text[start, start + size) of data into this line.
    void tokenize(Data &data, qsizetype start, qsizetype size);
    // Records a keyword code (0 for none) and the spans of data from first on as its arguments
    // (after a long form's entry when the code needs one).
    void setTokens(Data &data, quint32 code, size_t first);

    // A keyword's code is 1 + its index in the table, or the top bit + its index in
    // data.keywords. Most lines hold theirs in m_shortKeyword (0 for none), and the count of
    // their arguments in the top bits of the first one's size; in the long form (a keyword of
    // the file's own, many or very long arguments) an entry before the arguments holds both.
    static constexpr quint32 longForm = 0xFF;
    static constexpr quint32 includeCode = 49; // checked against the table
    static constexpr int sizeBits = 24;
    static constexpr quint32 sizeMask = (1u << sizeBits) - 1;
    static constexpr quint32 maxShortCount = 0xFF;
    // m_firstArgument of a line without arguments in the short form; one text's lines are split
    // over several Data when their spans would reach it.
    static constexpr quint32 noArguments = (1u << 24) - 1;

    QExplicitlySharedDataPointer<Data> m_data;
    quint32 m_start = 0;
    quint32 m_firstArgument : 24 = noArguments; // the first span in data.arguments (of the long form's entry)
    quint32 m_shortKeyword : 8 = 0;
};

size_t qHash(const ConfigLine &line, size_t seed = 0) noexcept;

// The outcome of reading a config file, so that a file that exists but can't be used is never
// taken for a missing one (and later overwritten as if it were new).
struct ConfigText {
    enum class State {
        missing,     // no such file (or a path component is not a directory)
        unreadable,  // exists but can't be read: permissions, a directory, not a regular file, I/O
        invalidUtf8, // read, but the bytes are not valid UTF-8
        ok,
    };

    State state = State::missing;
    QString text;        // the decoded text; empty unless ok
    QByteArray bytes;    // the bytes as read (also for invalidUtf8), for a byte-for-byte restore
    QString errorString; // the system's reason when unreadable

    bool isOk() const { return state == State::ok; }
    bool exists() const { return state != State::missing; }
    bool operator==(const ConfigText &) const = default;
};

// One config file as a list of lines with its line ending and final newline; an unchanged file
// renders back byte for byte when it uses one line ending throughout.
struct ConfigFile {
    QString url; // absolute path the file was read from and is written to
    QList<ConfigLine> lines;
    QString lineEnding = QStringLiteral("\n"); // "\r\n" when the text held at least one CR LF
    bool endsWithNewline = false;

    ConfigFile() = default;
    ConfigFile(const QString &url, QStringView text);
    // From text already known to be valid UTF-8, shared instead of copied.
    static ConfigFile fromUtf8(const QString &url, const QByteArray &text);

    QString render() const;

    // The largest file read: anything bigger is unreadable ("larger than 16 MiB").
    static constexpr qsizetype maxFileSize = qsizetype(16) << 20;

    // Reads a whole file as UTF-8. A byte order mark is kept in the text, so that rendering
    // gives the same bytes back. Files that are not regular files (directories, FIFOs, devices)
    // are unreadable: reading one could block or never end; so are files above maxFileSize.
    // With decode false, the bytes are checked as UTF-8 but not decoded: text stays empty.
    static ConfigText readText(const QString &path, bool decode = true);

    bool operator==(const ConfigFile &) const = default;
};

size_t qHash(const ConfigFile &file, size_t seed = 0) noexcept;
