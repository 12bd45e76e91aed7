/*
 * Runs the readers of a private key's text on arbitrary input. A recognised header must be one of
 * the listed ones and an extracted public blob must keep to the length limit; the other results
 * are dropped, as those calls only have to return without a crash.
 */
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "KeyParsing.h"

// The readers of a private key file's head: armour line, OpenSSH header, PEM encryption marks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto header = KeyParsing::privateKeyHeader(text);
        header && !KeyParsing::privateKeyHeaders().contains(*header))
        std::abort();

    if (const auto info = KeyParsing::parseOpenSSHPrivateKey(text)) {
        if (info->publicBlob.size() > qsizetype(WireReader::maxStringLength))
            std::abort();
        (void)info->isEncrypted();
        (void)KeyParsing::algorithm(info->publicBlob);
        (void)KeyParsing::fingerprint(info->publicBlob);
        (void)KeyParsing::publicLine(info->publicBlob, QString());
    }

    (void)KeyParsing::isLegacyPEMEncrypted(text);
    return 0;
}
