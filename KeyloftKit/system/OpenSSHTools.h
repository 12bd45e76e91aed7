#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

// What Keyloft relies on from the system's OpenSSH tools (ssh, ssh-keygen, ssh-add at the
// paths of SSHEnvironment): the arguments of each run, its time-out, the passphrase prompts
// the tools show and the marks of a failed passphrase. Every run goes through
// ProcessRunner::run with an empty standard input.
namespace OpenSSHTools {

// Whether this OpenSSH has the Apple-only extras: the ssh-add option "--apple-use-keychain"
// and the config keyword UseKeychain. Elsewhere ssh rejects the keyword ("Bad configuration
// option: usekeychain") and ssh-add the option, so ask before writing or passing either.
constexpr bool hasKeychainSupport() {
#if defined(__APPLE__)
    return true;
#else
    return false;
#endif
}

inline constexpr QStringView appleUseKeychainOption = u"--apple-use-keychain";
inline constexpr QStringView useKeychainKeyword = u"UseKeychain";

// Time-outs in seconds.
inline constexpr double versionTimeout = 5;           // ssh -V
inline constexpr double effectiveConfigTimeout = 5;   // ssh -G
inline constexpr double createKeyTimeout = 120;       // ssh-keygen -t ...
inline constexpr double changePassphraseTimeout = 60; // ssh-keygen -p
inline constexpr double derivePublicKeyTimeout = 30;  // ssh-keygen -y
inline constexpr double addToAgentTimeout = 30;       // ssh-add <key>
inline constexpr double listAgentTimeout = 5;         // ssh-add -l

// ssh: "-V"; the version text comes on standard error.
QStringList versionArguments();
// ssh: "-T", "-G", configArguments ("-F" and one file, or none), "--", host. The "--" keeps a
// host that begins with "-" from being read as an option.
QStringList effectiveConfigArguments(const QString &host, const QStringList &configArguments);
// ssh-keygen: "-q", "-t", type, ["-b", bits], "-a", "100", "-C", comment, "-f", path.
QStringList createKeyArguments(const QString &type, std::optional<int> bits, const QString &comment,
                               const QString &path);
// ssh-keygen: "-p", "-a", "100", "-f", path.
QStringList changePassphraseArguments(const QString &path);
// ssh-keygen: "-y", "-f", path; the public-key line comes on standard output.
QStringList derivePublicKeyArguments(const QString &path);
// ssh-add: ["--apple-use-keychain"], path. The option only when useKeychain is asked for and
// hasKeychainSupport() (never "-K", which elsewhere loads security-key resident keys).
QStringList addToAgentArguments(const QString &path, bool useKeychain);
// ssh-add: "-l", "-E", "sha256"; one line per key, the fingerprint as the second field.
QStringList listAgentArguments();

// Beginnings of the passphrase prompts the tools show through the askpass program.
inline constexpr QStringView enterPassphrasePrompt = u"Enter passphrase";
inline constexpr QStringView enterOldPassphrasePrompt = u"Enter old passphrase";
inline constexpr QStringView enterNewPassphrasePrompt = u"Enter new passphrase";
inline constexpr QStringView enterSamePassphraseAgainPrompt = u"Enter same passphrase again";
// A prompt that begins with this reports the previous answer as wrong.
inline constexpr QStringView badPassphrasePrompt = u"Bad passphrase";

// Marks of a wrong passphrase in a tool's standard error, compared lower-cased.
inline constexpr QStringView incorrectPassphraseMark = u"incorrect passphrase";
inline constexpr QStringView badPassphraseMark = u"bad passphrase";

// Whether a tool's standard error reports a wrong passphrase (either mark, in any case).
bool reportsBadPassphrase(QStringView standardError);

} // namespace OpenSSHTools
