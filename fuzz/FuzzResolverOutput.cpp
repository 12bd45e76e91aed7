#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "Resolver.h"

// ssh -G output is outside text: any bytes must parse without a crash, and the parse must be
// stable (the same text gives the same resolution).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const SSHEnvironment env = [] {
        SSHEnvironment e;
        e.homeDir = QStringLiteral("/home/fuzz");
        e.sshDir = QStringLiteral("/home/fuzz/.ssh");
        return e;
    }();
    const QString output =
        QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    const Resolution first = Resolver::parse(output, QStringLiteral("fuzz.host"), env);
    const Resolution second = Resolver::parse(output, QStringLiteral("fuzz.host"), env);
    if (!(first == second) || first.host != QStringLiteral("fuzz.host"))
        __builtin_trap();
    if (first.usesDefaultIdentities && first.identityFiles.size() < 3)
        __builtin_trap();
    return 0;
}
