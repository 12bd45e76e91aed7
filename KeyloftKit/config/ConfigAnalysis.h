#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Address.h"
#include "ExternalRules.h"
#include "ManagedFileCodec.h"
#include "Resolver.h"

// The further keys that ssh offers for an address's sample host besides the address's own,
// and which of the user's own rules that apply to that host name them.
struct Conflict {
    QStringList extraIdentities; // in ssh's order
    QStringList sourceRuleIDs;   // ExternalRule ids, in the order of the rules given
    QString sampleHost;

    bool operator==(const Conflict &) const = default;
};

size_t qHash(const Conflict &conflict, size_t seed = 0) noexcept;

// The identity files ssh resolves for one positive pattern of the user's own Host blocks.
struct ConfigHostUse {
    QString pattern; // lower-cased, as written otherwise
    QString ruleID;
    QString fileURL;
    int lineNumber = 1;
    QStringList identityFiles; // never empty
    bool setsKeyItself = false;
    bool isImportable = false;

    // "<rule id>|<pattern>"
    QString id() const { return ruleID + u'|' + pattern; }

    bool operator==(const ConfigHostUse &) const = default;
};

size_t qHash(const ConfigHostUse &use, size_t seed = 0) noexcept;

// Read-only analyses that ask ssh -G about sample hosts, at most four runs at a time, batch
// after batch. They never throw: a failed run drops the one address or pattern it was for.
namespace ConfigAnalysis {

inline constexpr int batchSize = 4;

// ssh -G's resolution of one host; none when the run failed or was stopped. Called from
// several threads at once. Every question goes through one, so that a cache can answer it.
using Ask = std::function<std::optional<Resolution>(const QString &host, std::stop_token)>;
// Runs the resolver for every question.
Ask asking(const Resolver &resolver);

QHash<QUuid, Conflict> detectConflicts(const Resolver &resolver, const ManagedConfig &config,
                                       const QList<ExternalRule> &rules, std::stop_token stopToken = {});
QHash<QUuid, Conflict> detectConflicts(const Ask &ask, const ManagedConfig &config,
                                       const QList<ExternalRule> &rules, std::stop_token stopToken = {});
QList<ConfigHostUse> resolveConfigHosts(const Resolver &resolver, const QList<ExternalRule> &rules,
                                        std::stop_token stopToken = {});
QList<ConfigHostUse> resolveConfigHosts(const Ask &ask, const QList<ExternalRule> &rules,
                                        std::stop_token stopToken = {});

// One address: none unless it decides its own sample host and ssh offers further keys.
std::optional<Conflict> conflictForAddress(const Address &address, const QList<Address> &keyed,
                                           const Resolver &resolver, const QList<ExternalRule> &rules,
                                           std::stop_token stopToken = {});
std::optional<Conflict> conflictForAddress(const Address &address, const QList<Address> &keyed,
                                           const Ask &ask, const QList<ExternalRule> &rules,
                                           std::stop_token stopToken = {});
// One pattern of one rule.
std::optional<ConfigHostUse> hostUse(const ExternalRule &rule, const QString &pattern,
                                     const Resolver &resolver, std::stop_token stopToken = {});
std::optional<ConfigHostUse> hostUse(const ExternalRule &rule, const QString &pattern, const Ask &ask,
                                     std::stop_token stopToken = {});

// Runs the jobs in consecutive batches of at most `batchSize` concurrent threads, at a lower
// scheduling priority: the window's own work comes first.
void runInBatches(qsizetype count, const std::function<void(qsizetype)> &job);

} // namespace ConfigAnalysis
