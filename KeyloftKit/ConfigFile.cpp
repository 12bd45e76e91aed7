/*
 * Reads an SSH config file, splits it into lines with a keyword and arguments, and joins lines
 * into text again. readText turns a path into decoded text or a reason for failure; the ConfigFile
 * constructor cuts a text at its line feeds, and each ConfigLine has its piece split by tokenize.
 * A line keeps its raw text beside the tokens, and render writes only the raw text, so the
 * spacing, quotes and comments that the tokens drop are kept.
 */
#include "ConfigFile.h"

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

// A carriage return counts as blank, so one left at the end of a line never becomes part of an
// argument, while the raw text still keeps it.
constexpr bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

// The wording is fixed, so it has to change together with ConfigFile::maxFileSize.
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

// The shared string of a known keyword given in lower case; none for any other.
const QString *knownKeyword(std::u16string_view lowered) {
    // Built on the first call and kept until the program ends. The map's keys and values both
    // point into the vector, so all strings are added before the map is filled, and the vector
    // must not change afterwards.
    static const auto table = [] {
        static std::vector<QString> strings;
        strings.reserve(std::size(knownKeywords));
        std::unordered_map<std::u16string_view, const QString *> map;
        for (const char16_t *keyword : knownKeywords)
            strings.push_back(QString::fromUtf16(keyword));
        for (const QString &string : strings)
            map.emplace(std::u16string_view(reinterpret_cast<const char16_t *>(string.utf16()),
                                            size_t(string.size())),
                        &string);
        return map;
    }();
    const auto found = table.find(lowered);
    return found == table.end() ? nullptr : found->second;
}

// Keywords are nearly always ASCII and known: lower those on the stack and share the table's
// string; the rest get full Unicode lower-casing.
QString loweredKeyword(QStringView keyword) {
    // 32 units are exactly enough for the longest table entry, nohostauthenticationforlocalhost. A
    // longer entry would never be found, since a keyword over 32 units skips the table.
    char16_t lowered[32];
    if (keyword.size() <= qsizetype(std::size(lowered))) {
        bool ascii = true;
        for (qsizetype i = 0; i < keyword.size() && ascii; ++i) {
            const char16_t c = keyword[i].unicode();
            ascii = c < 0x80;
            lowered[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c;
        }
        if (ascii) {
            if (const QString *known = knownKeyword(std::u16string_view(lowered, size_t(keyword.size()))))
                return *known;
            return QString(reinterpret_cast<const QChar *>(lowered), keyword.size());
        }
    }
    return Text::lowered(keyword);
}

// OpenSSH strips blanks and form feeds from the end of a line before reading it, but never its
// first character.
QStringView withoutTrailingBlanks(QStringView line) {
    // "Port 22 \f\r" is cut to "Port 22". A lone blank stays, and the tokenizer skips it.
    qsizetype end = line.size();
    while (end > 1 && (isBlank(line[end - 1]) || line[end - 1] == u'\f'))
        --end;
    return line.first(end);
}

} // namespace

namespace ConfigTokenizer {

// Works on UTF-16 code units: every delimiter is ASCII, so a split never falls inside a
// character, and OpenSSH itself reads these lines byte by byte.
std::optional<ConfigTokens> tokenize(QStringView wholeLine) {
    // The line IdentityFile = "~/my key" # main gives the keyword identityfile and one argument,
    // ~/my key. A blank line, a comment and a line that starts with "=" have no keyword and give
    // no tokens.
    const QStringView line = withoutTrailingBlanks(wholeLine);
    const qsizetype size = line.size();
    qsizetype i = 0;
    while (i < size && isBlank(line[i]))
        ++i;
    if (i == size || line[i] == u'#')
        return std::nullopt;

    const qsizetype keywordStart = i;
    while (i < size && !isBlank(line[i]) && line[i] != u'=')
        ++i;
    if (i == keywordStart)
        return std::nullopt;
    ConfigTokens tokens{loweredKeyword(line.mid(keywordStart, i - keywordStart)), {}};

    while (i < size && isBlank(line[i]))
        ++i;
    // At most one "=" is skipped, with or without blanks around it: "Port=22" and "Port = 22" both
    // give 22, while a second "=" would begin the argument.
    if (i < size && line[i] == u'=')
        ++i;

    for (;;) {
        while (i < size && isBlank(line[i]))
            ++i;
        // A "#" starts a comment only where an argument could begin, so a#b stays one argument.
        if (i == size || line[i] == u'#')
            break;
        // A quote is special only at the start of an argument. Blanks and "#" inside it are kept,
        // an empty pair gives an empty argument, and an unclosed quote takes the rest of the line.
        if (line[i] == u'"') {
            const qsizetype start = ++i;
            while (i < size && line[i] != u'"')
                ++i;
            tokens.arguments.append(line.mid(start, i - start).toString());
            if (i < size)
                ++i; // the closing quote
        } else {
            const qsizetype start = i;
            while (i < size && !isBlank(line[i]))
                ++i;
            tokens.arguments.append(line.mid(start, i - start).toString());
        }
    }
    return tokens;
}

} // namespace ConfigTokenizer

ConfigLine::ConfigLine(const QString &raw) : raw(raw) {
    if (auto tokens = ConfigTokenizer::tokenize(raw)) {
        m_keyword = std::move(tokens->keyword);
        m_arguments = std::move(tokens->arguments);
    }
}

size_t qHash(const ConfigLine &line, size_t seed) noexcept {
    return qHashMulti(seed, line.raw, line.keyword().value_or(QString()), line.keyword().has_value(),
                      line.arguments());
}

// "a\nb\n" gives the lines a and b with endsWithNewline true, "a\nb" the same lines with it false,
// and an empty text no lines. Each line copies its piece, so the viewed text need not outlive the
// call.
ConfigFile::ConfigFile(const QString &url, QStringView text) : url(url) {
    // One pass finds the line feeds and whether any of them ends a CR LF pair.
    std::vector<qsizetype> feeds;
    // One pair is enough to set CR LF for the whole file, since render puts the same lineEnding
    // after every line.
    bool crlf = false;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        feeds.push_back(at);
        crlf = crlf || (at > 0 && text[at - 1] == u'\r');
    }
    lineEnding = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    endsWithNewline = !text.isEmpty() && text.back() == u'\n';

    lines.reserve(qsizetype(feeds.size()) + 1);
    qsizetype start = 0;
    for (const qsizetype end : feeds) {
        QStringView piece = text.mid(start, end - start);
        if (crlf && piece.endsWith(u'\r'))
            piece.chop(1);
        lines.append(ConfigLine(piece.toString()));
        start = end + 1;
    }
    // The last piece has no line feed after it, so a carriage return there is content, not
    // part of a line ending: dropping it would lose a byte of an otherwise unchanged file.
    if (start < text.size())
        lines.append(ConfigLine(text.mid(start).toString()));
}

QString ConfigFile::render() const {
    qsizetype size = 0;
    for (const ConfigLine &line : lines)
        size += line.raw.size() + lineEnding.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Endings go between lines; the one after the last line depends on endsWithNewline alone.
        if (i > 0)
            text += lineEnding;
        text += lines[i].raw;
    }
    if (endsWithNewline && !lines.isEmpty())
        text += lineEnding;
    return text;
}

// An empty path, a path with a NUL and a file that doesn't exist return the result as first
// constructed, while other failures to open or read give unreadable and an errorString. bytes is
// filled once the whole file was read, text only if it also decoded as UTF-8.
ConfigText ConfigFile::readText(const QString &path) {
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
        // ENOTDIR means that a folder named in the path is not a folder, so the file can't exist
        // either.
        if (error == ENOENT || error == ENOTDIR)
            return result;
        result.state = ConfigText::State::unreadable;
        result.errorString = systemError(error);
        return result;
    }

    // This state holds until a read reaches the end of the file, so the failing branches below set
    // only errorString.
    result.state = ConfigText::State::unreadable;
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file checked is the file read even if
    // the path is replaced in between.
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
        // Each round needs room for at least one byte, because a read of zero bytes returns 0 and
        // would look like the end of the file. The buffer may reach one byte past the limit, and
        // filling that byte shows that the file is too large. For a steady 100-byte file, the 101
        // bytes reserved let the last read return 0 without growing the buffer.
        for (;;) {
            if (bytes.size() == bytes.capacity())
                bytes.reserve(qMin<qsizetype>(qMax<qsizetype>(bytes.capacity() * 2, 65536),
                                              ConfigFile::maxFileSize + 1));
            const qsizetype room =
                qMin<qsizetype>(bytes.capacity(), ConfigFile::maxFileSize + 1) - bytes.size();
            const qsizetype before = bytes.size();
            bytes.resize(before + room);
            const ssize_t count = ::read(fd, bytes.data() + before, size_t(room));
            // Cuts the buffer back to what was read; a failed read returns -1 and adds nothing.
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
        if (result.state == ConfigText::State::ok) {
            // Stateless makes a character cut off at the end of the file an error instead of
            // waiting for more input. ConvertInitialBom keeps a byte order mark as the first
            // character, so it isn't lost from the text.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            // The decoding runs as the result is converted to QString, so hasError can be asked
            // only after this line.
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
    // The lines are hashed by the ConfigLine overload above; url is included, so the path counts
    // as well as the content.
    return qHashMulti(seed, file.url, file.lines, file.lineEnding, file.endsWithNewline);
}
