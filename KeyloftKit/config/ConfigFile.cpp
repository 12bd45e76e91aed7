#include "ConfigFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>

#include "Text.h"

namespace {

// One code unit of a UTF-16 or UTF-8 line: every delimiter is ASCII, so a split never falls
// inside a character either way (and OpenSSH itself reads these lines byte by byte).
constexpr char32_t unit(QChar c) {
    return c.unicode();
}
constexpr char32_t unit(char c) {
    return uchar(c);
}

template<typename Unit> constexpr bool isBlank(Unit c) {
    return unit(c) == U' ' || unit(c) == U'\t' || unit(c) == U'\r';
}

QString toQString(QStringView text) {
    return text.toString();
}
QString toQString(QByteArrayView text) {
    return ConfigLine::decoded(text);
}

QString tooLarge() {
    return QStringLiteral("larger than 16 MiB");
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The keywords OpenSSH's client reads, lower-cased once: a line's keyword shares one of these
// strings instead of allocating its own.
constexpr const char16_t *knownKeywords[] = {
    u"addkeystoagent",
    u"addressfamily",
    u"batchmode",
    u"bindaddress",
    u"bindinterface",
    u"canonicaldomains",
    u"canonicalizefallbacklocal",
    u"canonicalizehostname",
    u"canonicalizemaxdots",
    u"canonicalizepermittedcnames",
    u"casignaturealgorithms",
    u"certificatefile",
    u"challengeresponseauthentication",
    u"checkhostip",
    u"ciphers",
    u"clearallforwardings",
    u"compression",
    u"connectionattempts",
    u"connecttimeout",
    u"controlmaster",
    u"controlpath",
    u"controlpersist",
    u"dynamicforward",
    u"enableescapecommandline",
    u"enablesshkeysign",
    u"escapechar",
    u"exitonforwardfailure",
    u"fingerprinthash",
    u"forkafterauthentication",
    u"forwardagent",
    u"forwardx11",
    u"forwardx11timeout",
    u"forwardx11trusted",
    u"gatewayports",
    u"globalknownhostsfile",
    u"gssapiauthentication",
    u"gssapidelegatecredentials",
    u"hashknownhosts",
    u"host",
    u"hostbasedacceptedalgorithms",
    u"hostbasedauthentication",
    u"hostkeyalgorithms",
    u"hostkeyalias",
    u"hostname",
    u"identitiesonly",
    u"identityagent",
    u"identityfile",
    u"ignoreunknown",
    u"include",
    u"ipqos",
    u"kbdinteractiveauthentication",
    u"kbdinteractivedevices",
    u"kexalgorithms",
    u"knownhostscommand",
    u"localcommand",
    u"localforward",
    u"loglevel",
    u"logverbose",
    u"macs",
    u"match",
    u"nohostauthenticationforlocalhost",
    u"numberofpasswordprompts",
    u"passwordauthentication",
    u"permitlocalcommand",
    u"permitremoteopen",
    u"pkcs11provider",
    u"port",
    u"preferredauthentications",
    u"proxycommand",
    u"proxyjump",
    u"proxyusefdpass",
    u"pubkeyacceptedalgorithms",
    u"pubkeyacceptedkeytypes",
    u"pubkeyauthentication",
    u"rekeylimit",
    u"remotecommand",
    u"remoteforward",
    u"requesttty",
    u"requiredrsasize",
    u"revokedhostkeys",
    u"securitykeyprovider",
    u"sendenv",
    u"serveralivecountmax",
    u"serveraliveinterval",
    u"sessiontype",
    u"setenv",
    u"stdinnull",
    u"streamlocalbindmask",
    u"streamlocalbindunlink",
    u"stricthostkeychecking",
    u"syslogfacility",
    u"tcpkeepalive",
    u"tag",
    u"tunnel",
    u"tunneldevice",
    u"updatehostkeys",
    u"usekeychain",
    u"user",
    u"userknownhostsfile",
    u"verifyhostkeydns",
    u"visualhostkey",
    u"xauthlocation",
};

// OpenSSH strips blanks and form feeds from the end of a line before reading it, but never its
// first character.
template<typename View> View withoutTrailingBlanks(View line) {
    qsizetype end = line.size();
    while (end > 1 && (isBlank(line[end - 1]) || unit(line[end - 1]) == U'\f'))
        --end;
    return line.first(end);
}

// The table's keywords, each with its index.
struct KeywordTable {
    std::vector<std::optional<QString>> keywords;
    std::unordered_map<std::u16string_view, quint32> indices;

    KeywordTable() {
        keywords.reserve(std::size(knownKeywords));
        for (const char16_t *keyword : knownKeywords)
            keywords.emplace_back(QString::fromUtf16(keyword));
        for (quint32 i = 0; i < keywords.size(); ++i)
            indices.emplace(std::u16string_view(reinterpret_cast<const char16_t *>(keywords[i]->utf16()),
                                                size_t(keywords[i]->size())),
                            i);
    }
};

const KeywordTable &keywordTable() {
    static const KeywordTable table;
    return table;
}

constexpr quint32 ownKeyword = 0x80000000u;

// A keyword's code in a line: 1 + its index in the table when it is there in lower case (an
// ASCII keyword is lowered on the stack for the look-up), else ownKeyword + its index in
// the file's own list, where it goes fully lower-cased.
template<typename View> quint32 keywordCode(View keyword, std::vector<std::optional<QString>> &own) {
    char16_t lowered[32];
    if (keyword.size() <= qsizetype(std::size(lowered))) {
        bool ascii = true;
        for (qsizetype i = 0; i < keyword.size() && ascii; ++i) {
            const char32_t c = unit(keyword[i]);
            ascii = c < 0x80;
            lowered[i] = char16_t((c >= U'A' && c <= U'Z') ? c + 0x20 : c);
        }
        if (ascii) {
            const KeywordTable &table = keywordTable();
            const auto found = table.indices.find(std::u16string_view(lowered, size_t(keyword.size())));
            if (found != table.indices.end())
                return found->second + 1;
        }
    }
    own.emplace_back(Text::lowered(toQString(keyword)));
    return ownKeyword + quint32(own.size() - 1);
}

// Finds a line's keyword and arguments: calls onKeyword(start, size) once when the line has
// a keyword, then onArgument(start, size) for each argument, offsets into line.
template<typename View, typename OnKeyword, typename OnArgument>
void scan(View wholeLine, OnKeyword &&onKeyword, OnArgument &&onArgument) {
    const View line = withoutTrailingBlanks(wholeLine);
    const qsizetype size = line.size();
    qsizetype i = 0;
    while (i < size && isBlank(line[i]))
        ++i;
    if (i == size || unit(line[i]) == U'#')
        return;

    const qsizetype keywordStart = i;
    while (i < size && !isBlank(line[i]) && unit(line[i]) != U'=')
        ++i;
    if (i == keywordStart)
        return;
    onKeyword(keywordStart, i - keywordStart);

    while (i < size && isBlank(line[i]))
        ++i;
    if (i < size && unit(line[i]) == U'=')
        ++i;

    for (;;) {
        while (i < size && isBlank(line[i]))
            ++i;
        if (i == size || unit(line[i]) == U'#')
            break;
        if (unit(line[i]) == U'"') {
            const qsizetype start = ++i;
            while (i < size && unit(line[i]) != U'"')
                ++i;
            onArgument(start, i - start);
            if (i < size)
                ++i; // the closing quote
        } else {
            const qsizetype start = i;
            while (i < size && !isBlank(line[i]))
                ++i;
            onArgument(start, i - start);
        }
    }
}

} // namespace

namespace ConfigTokenizer {

std::optional<ConfigTokens> tokenize(QStringView line) {
    std::optional<ConfigTokens> tokens;
    scan(
        line,
        [&](qsizetype start, qsizetype size) {
            std::vector<std::optional<QString>> own;
            const quint32 code = keywordCode(line.mid(start, size), own);
            tokens =
                ConfigTokens{(code & ownKeyword) ? *own.front() : *keywordTable().keywords[code - 1], {}};
        },
        [&](qsizetype start, qsizetype size) { tokens->arguments.append(line.mid(start, size).toString()); });
    return tokens;
}

} // namespace ConfigTokenizer

// A file holds one line per line of text: the size of a line is what a large configuration
// pays most for, beside its text.
static_assert(sizeof(ConfigLine) == 16);

ConfigLine::ConfigLine(const QString &raw) : m_data(new Data) {
    m_data->text = raw.toUtf8();
    m_data->oneLine = true;
    tokenize(*m_data, 0, m_data->text.size());
}

void ConfigLine::tokenize(Data &data, qsizetype start, qsizetype size) {
    static_assert(std::u16string_view(knownKeywords[includeCode - 1]) == u"include");
    m_start = quint32(start);
    const QByteArrayView line = QByteArrayView(data.text).sliced(start, size);
    const size_t first = data.arguments.size();
    quint32 code = 0;
    scan(
        line,
        [&](qsizetype from, qsizetype length) {
            code = keywordCode(line.sliced(from, length), data.keywords);
            if (code >= longForm)
                data.arguments.push_back(Span{code, 0}); // counted below
        },
        [&](qsizetype from, qsizetype length) {
            data.arguments.push_back(Span{quint32(start + from), quint32(length)});
        });
    setTokens(data, code, first);
}

void ConfigLine::setTokens(Data &data, quint32 code, size_t first) {
    const bool hasEntry = code >= longForm;
    const size_t count = data.arguments.size() - first - (hasEntry ? 1 : 0);
    const bool isLong = hasEntry || count > maxShortCount ||
                        std::any_of(data.arguments.begin() + qsizetype(first), data.arguments.end(),
                                    [](const Span &span) { return span.size > sizeMask; });
    if (isLong && !hasEntry) // rare, so moved
        data.arguments.insert(data.arguments.begin() + qsizetype(first), Span{code, 0});
    Q_ASSERT(first < noArguments);
    if (isLong) {
        data.arguments[first].size = quint32(count);
        m_firstArgument = quint32(first);
        m_shortKeyword = longForm;
    } else {
        m_shortKeyword = code;
        m_firstArgument = count == 0 ? noArguments : quint32(first);
        if (count > 0)
            data.arguments[first].size |= quint32(count) << sizeBits;
    }
}

ConfigLine ConfigLine::withArguments(const QString &keyword, const QStringList &arguments) {
    ConfigLine line;
    line.m_data = new Data;
    Data &data = *line.m_data;
    data.oneLine = true;
    const quint32 code = keywordCode(QStringView(keyword), data.keywords);
    if (code >= longForm)
        data.arguments.push_back(Span{code, 0});
    for (const QString &argument : arguments) {
        if (!data.text.isEmpty())
            data.text += ' ';
        const qsizetype start = data.text.size();
        data.text += argument.toUtf8();
        data.arguments.push_back(Span{quint32(start), quint32(data.text.size() - start)});
    }
    line.setTokens(data, code, 0);
    return line;
}

QString ConfigLine::decoded(QByteArrayView utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

const std::optional<QString> &ConfigLine::keyword() const {
    static const std::optional<QString> none;
    if (m_shortKeyword == 0)
        return none;
    const quint32 code =
        m_shortKeyword == longForm ? m_data->arguments[m_firstArgument].start : m_shortKeyword;
    if (code & ownKeyword)
        return m_data->keywords[code & ~ownKeyword];
    return keywordTable().keywords[code - 1];
}

QStringList ConfigLine::arguments() const {
    QStringList result;
    const qsizetype count = argumentCount();
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(argument(i));
    return result;
}

size_t qHash(const ConfigLine &line, size_t seed) noexcept {
    return qHash(line.rawUtf8(), seed);
}

ConfigFile::ConfigFile(const QString &url, QStringView text) : ConfigFile(fromUtf8(url, text.toUtf8())) {}

ConfigFile ConfigFile::fromUtf8(const QString &url, const QByteArray &text) {
    ConfigFile file;
    file.url = url;
    // One pass finds the line feeds and whether any of them ends a CR LF pair.
    std::vector<qsizetype> feeds;
    bool crlf = false;
    for (qsizetype at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        feeds.push_back(at);
        crlf = crlf || (at > 0 && text[at - 1] == '\r');
    }
    file.lineEnding = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    file.endsWithNewline = !text.isEmpty() && text.back() == '\n';

    // Every line shares the one text.
    QExplicitlySharedDataPointer<ConfigLine::Data> data(new ConfigLine::Data);
    data->text = text;
    data->arguments.reserve(feeds.size() + 1);
    file.lines.reserve(qsizetype(feeds.size()) + 1);
    const auto append = [&](qsizetype start, qsizetype size) {
        // A line of n bytes has at most n + 1 spans; before they could pass the limit of a
        // line's index into them, the lines go on in a new Data over the same text.
        if (data->arguments.size() + size_t(size) + 1 >= ConfigLine::noArguments) {
            data->arguments.shrink_to_fit();
            data = new ConfigLine::Data;
            data->text = text;
        }
        ConfigLine &line = file.lines.emplace_back();
        line.m_data = data;
        line.tokenize(*data, start, size);
    };
    qsizetype start = 0;
    for (const qsizetype end : feeds) {
        const bool chopped = crlf && end > start && text[end - 1] == '\r';
        append(start, end - start - (chopped ? 1 : 0));
        start = end + 1;
    }
    // The last piece has no line feed after it, so a carriage return there is content, not
    // part of a line ending: dropping it would lose a byte of an otherwise unchanged file.
    if (start < text.size())
        append(start, text.size() - start);
    data->arguments.shrink_to_fit();
    return file;
}

QString ConfigFile::render() const {
    const QByteArray ending = lineEnding.toUtf8();
    // Room for every line without measuring each (a line finds its end by searching): the lines
    // of a parsed file fit in its text, counted once for the first few texts that lines share.
    qsizetype size = 0;
    std::array<const ConfigLine::Data *, 4> counted{};
    size_t countedSize = 0;
    for (const ConfigLine &line : lines) {
        size += ending.size();
        const ConfigLine::Data *data = line.m_data.data();
        if (!data ||
            std::find(counted.begin(), counted.begin() + countedSize, data) != counted.begin() + countedSize)
            continue;
        if (data->oneLine || countedSize == counted.size()) {
            size += line.rawUtf8().size();
        } else {
            counted[countedSize++] = data;
            size += data->text.size();
        }
    }
    QByteArray text;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += ending;
        text += lines[i].rawUtf8();
    }
    if (endsWithNewline && !lines.isEmpty())
        text += ending;
    return ConfigLine::decoded(text);
}

ConfigText ConfigFile::readText(const QString &path, bool decode) {
    ConfigText result;
    // A path with a NUL would name a different, shorter path at the system level.
    if (path.isEmpty() || path.contains(QChar(0)))
        return result;

    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        // Non-blocking so that opening a FIFO can't hang; it is refused below anyway.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return result;
        result.state = ConfigText::State::unreadable;
        result.errorString = systemError(error);
        return result;
    }

    result.state = ConfigText::State::unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.errorString = systemError(errno);
    } else if (S_ISDIR(info.st_mode)) {
        result.errorString = systemError(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        result.errorString = QStringLiteral("Not a regular file");
    } else if (info.st_size > ConfigFile::maxFileSize) {
        result.errorString = tooLarge();
    } else {
        QByteArray bytes;
        // A size from fstat is a hint only; the file may grow while it is read.
        bytes.reserve(qsizetype(info.st_size) + 1);
        for (;;) {
            if (bytes.size() == bytes.capacity())
                bytes.reserve(qMin<qsizetype>(qMax<qsizetype>(bytes.capacity() * 2, 65536),
                                              ConfigFile::maxFileSize + 1));
            const qsizetype room =
                qMin<qsizetype>(bytes.capacity(), ConfigFile::maxFileSize + 1) - bytes.size();
            const qsizetype before = bytes.size();
            bytes.resize(before + room);
            const ssize_t count = ::read(fd, bytes.data() + before, size_t(room));
            bytes.resize(before + qMax<qsizetype>(count, 0));
            if (bytes.size() > ConfigFile::maxFileSize) {
                result.errorString = tooLarge();
                break;
            }
            if (count == 0) {
                result.state = ConfigText::State::ok;
                break;
            }
            if (count < 0 && errno != EINTR) {
                result.errorString = systemError(errno);
                break;
            }
        }
        // Config files are nearly always ASCII, which needs no decoding to be known valid.
        const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
        if (result.state == ConfigText::State::ok && !decode) {
            if (!ascii && !Text::isValidUtf8(bytes))
                result.state = ConfigText::State::invalidUtf8;
            result.bytes = std::move(bytes);
        } else if (result.state == ConfigText::State::ok) {
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            QString text = decoder.decode(bytes);
            if (decoder.hasError())
                result.state = ConfigText::State::invalidUtf8;
            else
                result.text = std::move(text);
            result.bytes = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

size_t qHash(const ConfigFile &file, size_t seed) noexcept {
    return qHashMulti(seed, file.url, file.lines, file.lineEnding, file.endsWithNewline);
}
