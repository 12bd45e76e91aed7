#pragma once

#include <optional>
#include <stop_token>

#include <QSet>
#include <QString>
#include <QStringList>

#include "KeyloftError.h"
#include "SSHEnvironment.h"

// What ssh -G says ssh will do for one host.
struct Resolution {
    QString host;              // as asked
    QString hostName;          // the asked host when ssh prints none
    QString user;              // empty when ssh prints none
    int port = 22;             // 22 when ssh prints none or it does not read as an integer
    QStringList identityFiles; // expanded, in the order ssh offers them
    bool identitiesOnly = false;
    bool usesDefaultIdentities = false; // the list is just ssh's built-in default keys

    bool operator==(const Resolution &) const = default;
};

class ResolverError : public KeyloftError {
public:
    enum class Kind { sshFailed, notRegularFile };

    // ssh exited non-zero; standardError is its trimmed error output. The message is that
    // text, or "ssh couldn't read the configuration." when it is empty.
    static ResolverError sshFailed(const QString &standardError);
    // The configuration file is a FIFO, a device or a folder, so ssh was not started: it would
    // wait on a FIFO until its time-out. "ssh can't use “<path>”: it isn't a regular file."
    static ResolverError notRegularFile(const QString &path);

    Kind kind() const { return m_kind; }
    const QString &standardError() const { return m_standardError; }

private:
    ResolverError(Kind kind, QString standardError, const QString &message);

    Kind m_kind;
    QString m_standardError;
};

// Asks ssh itself (ssh -G) what it will do for a host, and whether it accepts a configuration.
// An immutable value: any number of resolve calls may run at once from different threads.
class Resolver {
public:
    explicit Resolver(SSHEnvironment env) : m_env(std::move(env)) {}

    const SSHEnvironment &env() const { return m_env; }

    // The host that validate resolves; under the reserved ".invalid" domain so no real rule
    // is meant to match it.
    static const QString validationHost; // "keyloft-validation.invalid"

    // "id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss", "id_dsa".
    static const QSet<QString> &defaultIdentityNames();

    // One ssh -G run (5 s) with the given configuration file alone, or without one with
    // configArguments(env). Throws ProcessError (launchFailed with the ssh path and "not found",
    // timedOut("ssh")), ResolverError::sshFailed for a non-zero exit, a stopped run included, and
    // ResolverError::notRegularFile, without starting ssh, for a configuration file that exists
    // but is not a regular file.
    Resolution resolve(const QString &host, const std::optional<QString> &configPath = std::nullopt,
                       std::stop_token stopToken = {}) const;

    // Resolves validationHost: none when ssh accepts the configuration, else the error's
    // message (ssh's own for a rejected configuration, timedOutMessage() when ssh ran past its
    // limit). Never throws.
    std::optional<QString> validate(const std::optional<QString> &configPath = std::nullopt,
                                    std::stop_token stopToken = {}) const;

    // The "-F" arguments when no file is given: none for the user's real environment (ssh
    // reads its usual files); in a fixture "-F" and userConfigURL when it exists, else
    // "-F" "/dev/null".
    // "ssh took longer than N s to check the change; nothing was saved." (N: the limit).
    static QString timedOutMessage();

    static QStringList configArguments(const SSHEnvironment &env);

    // The whole argument list of a resolve: "-T", "-G", the configuration arguments, "--", host.
    QStringList arguments(const QString &host, const std::optional<QString> &configPath) const;

    // Reads ssh -G output. Pure; never throws.
    static Resolution parse(const QString &output, const QString &host, const SSHEnvironment &env);

    // At least three identity files, each named like one of ssh's defaults and lying directly
    // in homeDir + "/.ssh" (not sshDir, which differs in a fixture).
    static bool isDefaultIdentityList(const QStringList &identityFiles, const QString &homeDir);

private:
    SSHEnvironment m_env;
};
