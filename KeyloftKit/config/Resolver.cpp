/*
 * Runs ssh for one host and turns the settings it prints into a Resolution. resolve() does the
 * work: it turns away a configuration path that could block ssh, builds the command line, runs it
 * under a time limit and passes successful output to parse(). validate() makes the same run for a
 * reserved host, drops the settings and keeps only the failure, as text for the user. Failures
 * travel as exceptions until validate() turns them into messages, while parse() skips or defaults
 * what it can't read.
 */
#include "Resolver.h"

#include <climits>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "OpenSSHTools.h"
#include "ProcessRunner.h"
#include "Text.h"

using namespace Qt::StringLiterals;

const QString Resolver::validationHost = QStringLiteral("keyloft-validation.invalid");

ResolverError::ResolverError(Kind kind, QString standardError, const QString &message)
    : KeyloftError(message), m_kind(kind), m_standardError(std::move(standardError)) {}

ResolverError ResolverError::sshFailed(const QString &standardError) {
    // ssh can fail without printing anything, and the fixed sentence keeps the message from being
    // empty.
    return ResolverError(Kind::sshFailed, standardError,
                         standardError.isEmpty() ? u"ssh couldn't read the configuration."_s : standardError);
}

ResolverError ResolverError::notRegularFile(const QString &path) {
    return ResolverError(Kind::notRegularFile, {},
                         u"ssh can't use \u201C%1\u201D: it isn't a regular file."_s.arg(path));
}

const QSet<QString> &Resolver::defaultIdentityNames() {
    static const QSet<QString> names{u"id_rsa"_s,        u"id_ecdsa"_s, u"id_ecdsa_sk"_s, u"id_ed25519"_s,
                                     u"id_ed25519_sk"_s, u"id_xmss"_s,  u"id_dsa"_s};
    return names;
}

QStringList Resolver::configArguments(const SSHEnvironment &env) {
    if (!env.isFixture)
        return {};
    if (QFileInfo::exists(env.userConfigURL))
        return {u"-F"_s, env.userConfigURL};
    // Leaving out "-F" here would let ssh fall back to the real user's files, so a fixture without
    // a configuration gets an empty one.
    return {u"-F"_s, u"/dev/null"_s};
}

QStringList Resolver::arguments(const QString &host, const std::optional<QString> &configPath) const {
    // A given path replaces the environment's choice altogether; the two are never combined.
    const QStringList config = configPath ? QStringList{u"-F"_s, *configPath} : configArguments(m_env);
    return OpenSSHTools::effectiveConfigArguments(host, config);
}

Resolution Resolver::resolve(const QString &host, const std::optional<QString> &configPath,
                             std::stop_token stopToken) const {
    // ssh opens its configuration without a check: a FIFO there would hold every run until
    // the time-out.
    const QString config = configPath.value_or(m_env.userConfigURL);
    struct stat info {};
    // A failed stat, as for a missing file, is let through and left to ssh. stat follows symbolic
    // links, so a link to a regular file passes. "/dev/null" is a device, but configArguments()
    // uses it as the empty configuration, so it is exempt.
    if (::stat(QFile::encodeName(config).constData(), &info) == 0 && !S_ISREG(info.st_mode) &&
        config != u"/dev/null")
        throw ResolverError::notRegularFile(config);
    const ProcessResult result =
        ProcessRunner::run(m_env.sshPath, arguments(host, configPath), m_env.baseProcessEnvironment(),
                           OpenSSHTools::effectiveConfigTimeout, std::move(stopToken));
    if (result.status != 0)
        throw ResolverError::sshFailed(result.standardError());
    return parse(result.standardOutput(), host, m_env);
}

std::optional<QString> Resolver::validate(const std::optional<QString> &configPath,
                                          std::stop_token stopToken) const {
    try {
        resolve(validationHost, configPath, std::move(stopToken));
        return std::nullopt;
    } catch (const ProcessError &error) {
        // ssh said nothing about the configuration: the check ran out of time.
        if (error.kind() == ProcessError::Kind::timedOut)
            return timedOutMessage();
        return error.message();
    } catch (const KeyloftError &error) {
        return error.message();
    }
}

QString Resolver::timedOutMessage() {
    // The number comes from the same constant that limits the run in resolve(), so the text can't
    // drift from the real limit.
    return u"ssh took longer than "_s + QString::number(OpenSSHTools::effectiveConfigTimeout) +
           u" s to check the change; nothing was saved."_s;
}

Resolution Resolver::parse(const QString &output, const QString &host, const SSHEnvironment &env) {
    Resolution resolution;
    resolution.host = host;
    // Stands unless a "hostname" line replaces it.
    resolution.hostName = host;
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString key = Text::lowered(QStringView(line).left(space));
        // Only the first space separates, so a value keeps its own spaces: "identityfile /keys/my
        // key" gives "/keys/my key".
        const QString value = line.mid(space + 1);
        if (key == u"hostname") {
            resolution.hostName = value;
        } else if (key == u"user") {
            resolution.user = value;
        } else if (key == u"port") {
            const std::optional<qint64> port = Text::parseInteger(value);
            // The range is tested before the cast: 4294967297 would typically narrow to 1, but is
            // out of range and gives 22.
            resolution.port = port && *port >= INT_MIN && *port <= INT_MAX ? int(*port) : 22;
        } else if (key == u"identityfile") {
            // This key may repeat, once per file, so values are collected in order; for the other
            // keys a later line overwrites an earlier one.
            resolution.identityFiles.append(env.expandIdentityPath(value));
        } else if (key == u"identitiesonly") {
            resolution.identitiesOnly = value == u"yes";
        }
    }
    // Needs the complete list, so it runs after the loop.
    resolution.usesDefaultIdentities = isDefaultIdentityList(resolution.identityFiles, env.homeDir);
    return resolution;
}

bool Resolver::isDefaultIdentityList(const QStringList &identityFiles, const QString &homeDir) {
    if (identityFiles.size() < 3)
        return false;
    // cleanPath drops a doubled slash, so a home of "/home/me/" still gives "/home/me/.ssh", which
    // the exact comparison below relies on.
    const QString defaultsDir = QDir::cleanPath(homeDir + u"/.ssh"_s);
    for (const QString &path : identityFiles) {
        const qsizetype slash = path.lastIndexOf(u'/');
        // One file elsewhere or with another name settles it: "/home/me/.ssh/work/id_rsa" fails
        // because its folder is "/home/me/.ssh/work".
        if (slash < 0 || path.left(slash) != defaultsDir ||
            !defaultIdentityNames().contains(path.mid(slash + 1)))
            return false;
    }
    return true;
}
