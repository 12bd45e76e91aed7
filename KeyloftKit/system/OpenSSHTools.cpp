/*
 * Builds argument lists for ssh, ssh-keygen and ssh-add and spots a rejected passphrase in their
 * error text; it keeps no state and starts no process, and the program's own path is not in the
 * lists.
 */
#include "OpenSSHTools.h"

#include "Text.h"

using namespace Qt::StringLiterals;

namespace OpenSSHTools {

QStringList versionArguments() {
    return {u"-V"_s};
}

QStringList effectiveConfigArguments(const QString &host, const QStringList &configArguments) {
    // configArguments has to come before "--", since ssh would take a later "-F" for the host.
    return QStringList{u"-T"_s, u"-G"_s} + configArguments + QStringList{u"--"_s, host};
}

QStringList createKeyArguments(const QString &type, std::optional<int> bits, const QString &comment,
                               const QString &path) {
    QStringList arguments{u"-q"_s, u"-t"_s, type};
    // Without a value ssh-keygen picks the size itself.
    if (bits)
        arguments << u"-b"_s << QString::number(*bits);
    arguments << u"-a"_s << u"100"_s << u"-C"_s << comment << u"-f"_s << path;
    return arguments;
}

QStringList changePassphraseArguments(const QString &path) {
    return {u"-p"_s, u"-a"_s, u"100"_s, u"-f"_s, path};
}

QStringList derivePublicKeyArguments(const QString &path) {
    return {u"-y"_s, u"-f"_s, path};
}

QStringList addToAgentArguments(const QString &path, bool useKeychain) {
    QStringList arguments;
    if (useKeychain && hasKeychainSupport())
        arguments << appleUseKeychainOption.toString();
    arguments << path;
    return arguments;
}

QStringList listAgentArguments() {
    return {u"-l"_s, u"-E"_s, u"sha256"_s};
}

bool reportsBadPassphrase(QStringView standardError) {
    // The marks are lower case, so "Bad passphrase" matches only after this step.
    const QString lowered = Text::lowered(standardError);
    return lowered.contains(incorrectPassphraseMark) || lowered.contains(badPassphraseMark);
}

} // namespace OpenSSHTools
