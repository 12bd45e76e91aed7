#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "SSHEnvironment.h"
#include "SSHKey.h"

// The inventory of SSH keys: the top level of ~/.ssh plus the key files the configuration names
// elsewhere, one SSHKey per key, copies marked, in name order. Nothing here throws or keeps
// state; every function may be called from any thread.
namespace KeyStore {

// A regular file in ~/.ssh above this size is not looked at, and no read of a key file ever
// takes more than this many bytes.
inline constexpr qint64 maxFileSize = 65536;
// How much of a private key file is read to learn its format.
inline constexpr qint64 headSize = 65536;

// "Couldn't read the private key file."
QString unreadableMessage();

// Every key in env.sshDir (not recursive) and at the extra identity paths (absolute, as the
// config loader expands them; repetitions allowed). Files that can't be listed, examined or
// read are left out or show as issues of their key.
QList<SSHKey> scan(const SSHEnvironment &env, const QStringList &extraIdentityPaths = {});

// One record from a name and its files; at least one path must be given. Used by the scan and
// by the import of a key.
SSHKey makeKey(const QString &name, const std::optional<QString> &privateKeyURL,
               const std::optional<QString> &publicKeyURL, bool isOutsideSSHDirectory);

// A whole regular file of at most maxFileSize bytes as UTF-8 text; none when it can't be
// opened or read, is not a regular file, is larger, or is not valid UTF-8. Never blocks on the
// file. How a ".pub" file is read.
std::optional<QString> readText(const QString &path);

// The first headSize bytes of a regular file, decoded as UTF-8 with invalid sequences replaced;
// none when it can't be opened or read, is not a regular file (a FIFO or a device is never
// read), or is empty. Never blocks on the file.
std::optional<QString> readHead(const QString &path);

// Appends duplicateOf(first) to every later key with the same fingerprint, "first" and "later"
// in case-sensitive code-point order of the names (NFC), equal names in list order.
void markDuplicates(QList<SSHKey> &keys);

// The order the window lists keys in: locale-aware, digit runs by value, letter case ignored;
// names that still compare equal are ordered by their exact text, identical names keep their
// list order. In the C locale (which has neither) US English rules are used.
void sortByName(QList<SSHKey> &keys);

} // namespace KeyStore
