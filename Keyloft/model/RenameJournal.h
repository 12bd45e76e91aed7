#pragma once

#include <QList>
#include <QString>

#include "SSHEnvironment.h"

// A key rename that uses addresses moves the key files first and repoints the addresses
// after. Its record, written before the files move and removed once the rules name the new
// file, lets a later start find a rename that a crash cut between the two halves.
namespace RenameJournal {

struct Entry {
    QString file;      // the record's own path
    QString oldPath;   // the private key's path the rules named
    QString newPath;   // the private key's path after the rename
    QString publicKey; // "type base64" of the key when known, to tell the same key again
    bool operator==(const Entry &) const = default;
};

// <app data folder>/Renames, or ~/.ssh/.keyloft-renames in a fixture layout.
QString folder(const SSHEnvironment &env);
// Writes a new record atomically (folder made when missing). Throws POSIXError.
Entry write(const SSHEnvironment &env, const QString &oldPath, const QString &newPath,
            const QString &publicKey);
// Every record in the folder; a record that can't be read comes back with empty paths.
QList<Entry> readAll(const SSHEnvironment &env);
void remove(const QString &file);
// The key type and blob of a public key line, without its comment.
QString keyBlob(const QString &publicKeyLine);

} // namespace RenameJournal
