/*
 * Gives a key one of eight fixed colours by hashing its fingerprint or path and taking the
 * remainder by eight. C++ callers and the QML list share one table, whose order matters: moving an
 * entry recolours existing keys.
 */
#include "KeyPalette.h"

const std::array<const char *, KeyPalette::count> &KeyPalette::hexTexts() {
    // cyan, amber, violet, magenta, mint, green, sky, and an orange used only here.
    static const std::array<const char *, count> texts = {"#00e5ff", "#ffb000", "#9d7bff", "#ff2bd6",
                                                          "#38f5c8", "#39ff88", "#5ad1ff", "#ff7a45"};
    return texts;
}

QString KeyPalette::hex(int index) {
    // In C++ the remainder keeps the sign, hence the second step: -1 gives -1, then 7, and stays
    // 7, while 8 gives 0.
    return QString::fromLatin1(hexTexts()[static_cast<std::size_t>(((index % count) + count) % count)]);
}

std::uint64_t KeyPalette::fnv1a64(const QByteArray &bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        // Where char is signed, a byte above 0x7f would otherwise be sign-extended and flip the
        // hash's upper bits.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

int KeyPalette::colorIndex(const SSHKey &key) {
    const QString &text = key.fingerprint ? *key.fingerprint : key.identityPath;
    return static_cast<int>(fnv1a64(text.toUtf8()) % count);
}

QStringList KeyPalette::colors() const {
    QStringList list;
    for (const char *text : hexTexts())
        list.append(QString::fromLatin1(text));
    return list;
}
