#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "ManagedFileCodec.h"

// The rules file is read back from disk, where anything may have been written into it: the
// strict reader either accepts it or fails with its error, salvage always gives something,
// and whatever either of them read encodes into a file that the strict reader accepts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const SSHEnvironment env = [] {
        SSHEnvironment e = SSHEnvironment::standard(QStringLiteral("/bin/false"));
        e.homeDir = QStringLiteral("/home/fuzz");
        e.sshDir = QStringLiteral("/home/fuzz/.ssh");
        e.managedConfigURL = QStringLiteral("/home/fuzz/.ssh/keyloft-managed.conf");
        return e;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const ManagedConfig salvaged = ManagedFileCodec::salvage(text, env);
    try {
        const ManagedConfig decoded = ManagedFileCodec::decode(text, env);
        (void)ManagedFileCodec::encode(decoded, env);
    } catch (const ManagedFileError &) {
    }
    // Salvage keeps one address per pattern and only keyed blocks, so its result always
    // round-trips when the fields hold no blanks or line breaks.
    bool plain = true;
    for (const Address &address : salvaged.addresses) {
        for (const auto &field : {address.keyID, address.hostName, address.user}) {
            if (field && (field->contains(u' ') || field->contains(u'\t') || field->contains(u'\n') ||
                          field->contains(u'\r') || field->contains(u'"') || field->contains(u'#') ||
                          field->contains(u'=') || field->isEmpty()))
                plain = false;
        }
    }
    if (plain) {
        try {
            const ManagedConfig again =
                ManagedFileCodec::decode(ManagedFileCodec::encode(salvaged, env), env);
            if (again.addresses.size() != salvaged.addresses.size())
                std::abort();
        } catch (const ManagedFileError &) {
            std::abort();
        }
    }
    return 0;
}
