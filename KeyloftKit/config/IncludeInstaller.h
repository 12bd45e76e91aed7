#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "ConfigFile.h"
#include "SSHEnvironment.h"

// Whether the application's Include line is on in ~/.ssh/config.
struct IncludeState {
    enum class Kind {
        misplaced,    // ours exists but only after the first Host/Match line; `line` is its 1-based number
        noConfigFile, // no ~/.ssh/config, and one can be created
        absent,       // the config includes nothing of ours; it can be written
        installed,    // our first Include stands before every Host and Match line
        unwritable,   // rules not on, and the file (or the folder for a new one) can't be written
        unreadable,   // ~/.ssh/config exists but can't be read as UTF-8 text (a FIFO, a folder, other bytes)
    };

    Kind kind = Kind::noConfigFile;
    int line = 0; // only for misplaced

    static IncludeState misplaced(int line) { return {Kind::misplaced, line}; }
    static IncludeState of(Kind kind) { return {kind, 0}; }

    bool operator==(const IncludeState &) const = default;
};

// The marker comment and the Include line at the very top of the user's config: what turns
// the rules file on. Pure text work; the store reads and writes the file.
namespace IncludeInstaller {

const QString &marker();
QString includeLine(const SSHEnvironment &env);

IncludeState state(const std::optional<ConfigFile> &file, const SSHEnvironment &env, bool writable);
// The whole new text with the marker and our Include line first.
QString installing(const std::optional<ConfigFile> &file, const SSHEnvironment &env);
// The whole new text without them.
QString removing(const ConfigFile &file, const SSHEnvironment &env);

// 0-based indexes of the Include lines that name the rules file, in file order.
QList<qsizetype> includeLineIndices(const ConfigFile &file, const SSHEnvironment &env);
// The raw lines left when the marker and our single-argument Include lines are taken out.
QStringList remainingLines(const ConfigFile &file, const SSHEnvironment &env);

} // namespace IncludeInstaller
