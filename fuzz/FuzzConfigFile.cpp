#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>
#include <QStringDecoder>

#include "ConfigFile.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The file as rendering writes it back: every line feed without a carriage return before it
// gets one when the text holds any CR LF pair.
QString withOneLineEnding(const QString &text) {
    if (!text.contains(u"\r\n"))
        return text;
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            result += u'\r';
        result += text[i];
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);

    const ConfigFile file(QStringLiteral("/fuzz/config"), text);
    for (const ConfigLine &line : file.lines) {
        check(!line.rawUtf8().contains('\n'));
        check(ConfigLine(line.raw()) == line);
        if (line.keyword()) {
            check(!line.keyword()->isEmpty());
            const auto tokens = ConfigTokenizer::tokenize(line.raw());
            check(tokens && tokens->keyword == *line.keyword() && tokens->arguments == line.arguments());
        } else {
            check(line.arguments().isEmpty());
        }
    }

    // One line ending throughout comes back unchanged; a mixed file comes back with CR LF.
    const QString rendered = file.render();
    const QString expected = withOneLineEnding(text);
    check(rendered == expected);
    if (!decoder.hasError() && expected == text)
        check(rendered.toUtf8() == bytes); // byte for byte, a byte order mark included
    const ConfigFile again(file.url, rendered);
    check(again.render() == rendered);
    check(again.lines == file.lines);

    // The tokenizer on the whole text, line feeds and all, as one line.
    (void)ConfigTokenizer::tokenize(text);
    return 0;
}
