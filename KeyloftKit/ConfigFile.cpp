#include "ConfigFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>

#include "Text.h"

namespace {

constexpr bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Keywords are nearly always ASCII: lower those in one pass and one allocation, and leave the
// rest to full Unicode lower-casing.
QString loweredKeyword(QStringView keyword) {
    QString lowered(keyword.size(), Qt::Uninitialized);
    QChar *out = lowered.data();
    for (const QChar c : keyword) {
        if (c.unicode() >= 0x80)
            return Text::lowered(keyword);
        *out++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 0x20) : c;
    }
    return lowered;
}

} // namespace

namespace ConfigTokenizer {

// Works on UTF-16 code units: every delimiter is ASCII, so a split never falls inside a
// character, and OpenSSH itself reads these lines byte by byte.
std::optional<ConfigTokens> tokenize(QStringView line) {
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
    if (i < size && line[i] == u'=')
        ++i;

    for (;;) {
        while (i < size && isBlank(line[i]))
            ++i;
        if (i == size || line[i] == u'#')
            break;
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

ConfigFile::ConfigFile(const QString &url, QStringView text) : url(url) {
    // One pass finds the line feeds and whether any of them ends a CR LF pair.
    std::vector<qsizetype> feeds;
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
        if (i > 0)
            text += lineEnding;
        text += lines[i].raw;
    }
    if (endsWithNewline && !lines.isEmpty())
        text += lineEnding;
    return text;
}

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
    } else {
        QByteArray bytes;
        // A size from fstat is a hint only; the file may change while it is read.
        bytes.reserve(qsizetype(qMin<off_t>(info.st_size, off_t(1) << 24)));
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0) {
                bytes.append(buffer, qsizetype(count));
            } else if (count == 0) {
                result.state = ConfigText::State::ok;
                break;
            } else if (errno != EINTR) {
                result.errorString = systemError(errno);
                break;
            }
        }
        if (result.state == ConfigText::State::ok) {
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
