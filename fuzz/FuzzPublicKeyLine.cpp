#include <cstdint>
#include <cstdlib>

#include <QString>

#include "KeyParsing.h"

// Any text either gives no key or a key whose parts hold together: the blob names the line's
// type, and the line rebuilt from blob and comment parses to the same key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto key = KeyParsing::parsePublicKey(text);
    if (!key)
        return 0;
    if (KeyParsing::keyType(key->blob) != key->type)
        std::abort();
    const auto line = KeyParsing::publicLine(key->blob, key->comment);
    if (!line)
        std::abort();
    const auto again = KeyParsing::parsePublicKey(*line);
    if (!again || again->type != key->type || again->blob != key->blob || again->comment != key->comment ||
        again->line != *line)
        std::abort();
    if (!KeyParsing::fingerprint(key->blob).startsWith(QStringLiteral("SHA256:")))
        std::abort();
    (void)KeyParsing::algorithm(key->blob).displayName();
    return 0;
}
