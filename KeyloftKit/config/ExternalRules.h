#pragma once

#include <optional>

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "ConfigLoader.h"
#include "SSHEnvironment.h"

// One block of the user's own configuration (a Host block, a Match block, or a file's global
// options that name a key) as a read-only rule: what it names, where it stands, and whether it
// can be taken over into the rules file.
struct ExternalRule {
    // One raw line of a config file: its 0-based index and its text as stored.
    struct Line {
        qsizetype index = 0;
        QString text;

        bool operator==(const Line &) const = default;
    };

    using Kind = ConfigBlock::Kind;

    QString fileURL;
    int lineNumber = 1;
    Kind kind;
    QStringList identityFiles; // expanded, in option order
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<QString> port; // as written; not range-checked here
    QList<Line> removableLines;  // every IdentityFile and IdentitiesOnly line of the block
    std::optional<QString> notImportableReason;
    // The blocks whose Include lines led to this rule's file, outermost first: ssh reads that
    // file only for hosts all of them apply to.
    QList<Kind> enclosingKinds;

    bool operator==(const ExternalRule &) const = default;

    // "<file path>:<line number>"
    QString id() const;
    QString title() const;
    QStringList positivePatterns() const;
    bool isImportable() const { return !notImportableReason.has_value(); }
    // Whether ssh applies the block to the host, as a Host line decides, and every enclosing
    // block too.
    bool applies(QStringView host) const;

    // The rule of one block; none only for global options without a key.
    static std::optional<ExternalRule> make(const ConfigBlock &block, const SSHEnvironment &env);
};

size_t qHash(const ExternalRule::Line &line, size_t seed = 0) noexcept;
size_t qHash(const ExternalRule &rule, size_t seed = 0) noexcept;

namespace ExternalRules {

QList<ExternalRule> make(const LoadedConfig &config, const SSHEnvironment &env);

} // namespace ExternalRules
