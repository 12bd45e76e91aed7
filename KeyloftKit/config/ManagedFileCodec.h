#pragma once

#include <QList>
#include <QMetaType>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "Address.h"
#include "KeyloftError.h"
#include "SSHEnvironment.h"

// The content of the rules file: every address rule and whether the file carries the
// agent/Keychain defaults block.
struct ManagedConfig {
    QList<Address> addresses;
    bool keychainDefaults = false;

    bool operator==(const ManagedConfig &) const = default;
};

Q_DECLARE_METATYPE(ManagedConfig)

// The strict decoder's failure: the 1-based line and what is wrong there.
// message() is "Line <n>: <problem>".
class ManagedFileError : public KeyloftError {
public:
    ManagedFileError(int line, QString problem);

    int line() const { return m_line; }
    const QString &problem() const { return m_problem; }

    bool operator==(const ManagedFileError &other) const {
        return m_line == other.m_line && m_problem == other.m_problem;
    }

private:
    int m_line;
    QString m_problem;
};

// Converts between the rules file's text and a ManagedConfig. An ordinary ssh_config file:
// one Host block per keyed address (exactly one IdentityFile, IdentitiesOnly yes), broader
// patterns excluding the more specific ones written before them; the ids, the keyless
// addresses and the defaults marker live in comment lines of our own.
namespace ManagedFileCodec {

const QStringList &headerLines();

// Whether the defaults block writes "UseKeychain yes": only OpenSSH builds that know the
// keyword accept it; elsewhere the block is AddKeysToAgent alone.
bool writesUseKeychain();

QString encode(const ManagedConfig &config, const SSHEnvironment &env);
// The rules as encode() writes them, less its comment lines (the header, the markers, the
// keyless addresses) and the blank lines they leave at the ends or doubled: what a reader of
// the file is shown. Skips the work of the comments, so it costs well under an encode.
QString preview(const ManagedConfig &config, const SSHEnvironment &env);
// The text without its comment lines, runs of blank lines squeezed to one and no blank line at
// either end.
QString withoutCommentLines(const QString &text);
// How many of the list's addresses, taken from its start, make a file of at most `limit`
// bytes: all of them when the whole file fits. Counts the bytes encode() would write without
// building the text (the exclusions only compare patterns where one of them is a wildcard), so
// an edit can be refused before anything is written.
qsizetype fittingAddresses(const ManagedConfig &config, const SSHEnvironment &env, qsizetype limit);
// Strict: stops at the first problem. Throws ManagedFileError.
ManagedConfig decode(QStringView text, const SSHEnvironment &env);
// Tolerant: reads what it can, never fails; every address gets a fresh id.
ManagedConfig salvage(QStringView text, const SSHEnvironment &env);

// The key=value attributes of a marker line (space separated; later keys win).
QMap<QString, QString> parseAttributes(QStringView text);
// The line's first character is a space or a tab.
bool isIndented(QStringView line);

} // namespace ManagedFileCodec
