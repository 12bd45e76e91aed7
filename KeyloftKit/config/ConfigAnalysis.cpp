/*
 * Asks ssh about sample hosts to find addresses for which it offers further keys, and the keys
 * that the user's own Host patterns resolve to. Each resolver overload wraps its resolver in an
 * Ask and forwards to the overload holding the logic. The two whole-configuration analyses first
 * list their questions, then let runInBatches fill one preallocated slot per question, and gather
 * the filled slots once all threads have joined. The stop token travels down to each question, so
 * a stopped analysis returns just what was resolved before the stop.
 */
#include "ConfigAnalysis.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "Text.h"

// Covers the same fields as the defaulted operator==, so equal values hash alike; a field left out
// of the comparison must be left out here too.
size_t qHash(const Conflict &conflict, size_t seed) noexcept {
    return qHashMulti(seed, conflict.extraIdentities, conflict.sourceRuleIDs, conflict.sampleHost);
}

size_t qHash(const ConfigHostUse &use, size_t seed) noexcept {
    return qHashMulti(seed, use.pattern, use.ruleID, use.fileURL, use.lineNumber, use.identityFiles,
                      use.setsKeyItself, use.isImportable);
}

namespace ConfigAnalysis {

namespace {

// Turns a KeyloftError into none, because an exception that left a thread's function would end the
// process.
std::optional<Resolution> tryResolve(const Resolver &resolver, const QString &host,
                                     std::stop_token stopToken) {
    try {
        Resolution resolution = resolver.resolve(host, std::nullopt, stopToken);
        // A run that completes after the stop was requested is dropped as well.
        if (stopToken.stop_requested())
            return std::nullopt;
        return resolution;
    } catch (const KeyloftError &) {
        return std::nullopt;
    }
}

// Linux keeps the nice value per thread and a spawned child inherits its thread's.
void lowerPriority() {
#if defined(__linux__)
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
    // result.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    // Only ever raises the nice value: 0 becomes 10, while 15 stays, since lowering it normally
    // needs privileges.
    if (errno == 0 && current < 10)
        ::setpriority(PRIO_PROCESS, 0, 10);
#endif
}

} // namespace

Ask asking(const Resolver &resolver) {
    // The resolver is captured by reference and must outlive the returned Ask.
    return [&resolver](const QString &host, std::stop_token stopToken) {
        return tryResolve(resolver, host, std::move(stopToken));
    };
}

void runInBatches(qsizetype count, const std::function<void(qsizetype)> &job) {
    // With a batch size of 4, a count of 10 runs 0 to 3, then 4 to 7, then 8 and 9; a count of 0
    // runs nothing.
    for (qsizetype start = 0; start < count; start += batchSize) {
        const qsizetype end = std::min(count, start + batchSize);
        std::vector<std::jthread> batch;
        batch.reserve(size_t(end - start));
        for (qsizetype index = start; index < end; ++index) {
            try {
                // The index is copied because the loop moves on while the thread runs; the job can
                // be a reference because the batch joins before this function returns.
                batch.emplace_back([&job, index] {
                    lowerPriority();
                    job(index);
                });
            } catch (const std::system_error &) {
                // No thread to be had (the process limit): the analyses never throw, so the
                // job runs here; the batch still never exceeds its size.
                job(index);
            }
        }
        // The jthreads join here: the next batch starts only when this one has finished.
    }
}

std::optional<Conflict> conflictForAddress(const Address &address, const QList<Address> &keyed,
                                           const Resolver &resolver, const QList<ExternalRule> &rules,
                                           std::stop_token stopToken) {
    return conflictForAddress(address, keyed, asking(resolver), rules, std::move(stopToken));
}

std::optional<Conflict> conflictForAddress(const Address &address, const QList<Address> &keyed,
                                           const Ask &ask, const QList<ExternalRule> &rules,
                                           std::stop_token stopToken) {
    const QString sampleHost = address.pattern.sampleHost();
    // A wildcard whose sample host a more specific address captures says nothing about itself.
    const auto winner = AddressRanking::winner(sampleHost, keyed);
    if (!winner || winner->id != address.id)
        return std::nullopt;
    const auto resolution = ask(sampleHost, stopToken);
    // Default identities are not keys that a configuration chose, so they make no conflict.
    if (!resolution || resolution->usesDefaultIdentities)
        return std::nullopt;

    Conflict conflict;
    conflict.sampleHost = sampleHost;
    // With the address's key K and ssh's list A, K, B, the extras are A and B; the comparison is
    // by exact string.
    for (const QString &identity : resolution->identityFiles) {
        if (identity != address.keyID)
            conflict.extraIdentities.append(identity);
    }
    if (conflict.extraIdentities.isEmpty())
        return std::nullopt;
    for (const ExternalRule &rule : rules) {
        if (!rule.applies(sampleHost))
            continue;
        // A rule is listed once however many of the extra keys it names. When no rule names one,
        // the conflict is still returned, with no sources.
        const bool namesOne =
            std::any_of(rule.identityFiles.begin(), rule.identityFiles.end(),
                        [&](const QString &path) { return conflict.extraIdentities.contains(path); });
        if (namesOne)
            conflict.sourceRuleIDs.append(rule.id());
    }
    return conflict;
}

QHash<QUuid, Conflict> detectConflicts(const Resolver &resolver, const ManagedConfig &config,
                                       const QList<ExternalRule> &rules, std::stop_token stopToken) {
    return detectConflicts(asking(resolver), config, rules, std::move(stopToken));
}

QHash<QUuid, Conflict> detectConflicts(const Ask &ask, const ManagedConfig &config,
                                       const QList<ExternalRule> &rules, std::stop_token stopToken) {
    QList<Address> keyed;
    for (const Address &address : config.addresses) {
        if (address.isAssigned())
            keyed.append(address);
    }
    // Sized before any thread starts and never resized, so each job writes its own element without
    // a lock.
    std::vector<std::optional<Conflict>> found(size_t(keyed.size()));
    runInBatches(keyed.size(), [&](qsizetype index) {
        found[size_t(index)] = conflictForAddress(keyed[index], keyed, ask, rules, stopToken);
    });
    QHash<QUuid, Conflict> conflicts;
    for (qsizetype index = 0; index < keyed.size(); ++index) {
        if (found[size_t(index)])
            conflicts.insert(keyed[index].id, *found[size_t(index)]);
    }
    return conflicts;
}

std::optional<ConfigHostUse> hostUse(const ExternalRule &rule, const QString &pattern,
                                     const Resolver &resolver, std::stop_token stopToken) {
    return hostUse(rule, pattern, asking(resolver), std::move(stopToken));
}

std::optional<ConfigHostUse> hostUse(const ExternalRule &rule, const QString &pattern, const Ask &ask,
                                     std::stop_token stopToken) {
    const QString lowered = Text::lowered(pattern);
    QString sampleHost = lowered;
    sampleHost.replace(u'*', u'x').replace(u'?', u'x');
    const auto resolution = ask(sampleHost, stopToken);
    if (!resolution || resolution->usesDefaultIdentities || resolution->identityFiles.isEmpty())
        return std::nullopt;
    return ConfigHostUse{
        .pattern = lowered,
        .ruleID = rule.id(),
        .fileURL = rule.fileURL,
        .lineNumber = rule.lineNumber,
        .identityFiles = resolution->identityFiles,
        .setsKeyItself = !rule.identityFiles.isEmpty(),
        .isImportable = rule.isImportable(),
    };
}

QList<ConfigHostUse> resolveConfigHosts(const Resolver &resolver, const QList<ExternalRule> &rules,
                                        std::stop_token stopToken) {
    return resolveConfigHosts(asking(resolver), rules, std::move(stopToken));
}

QList<ConfigHostUse> resolveConfigHosts(const Ask &ask, const QList<ExternalRule> &rules,
                                        std::stop_token stopToken) {
    // Holds pointers into the caller's list, which must stay unchanged until the batches are done.
    QList<std::pair<const ExternalRule *, QString>> items;
    for (const ExternalRule &rule : rules) {
        for (const QString &pattern : rule.positivePatterns())
            items.append({&rule, pattern});
    }
    std::vector<std::optional<ConfigHostUse>> found(size_t(items.size()));
    runInBatches(items.size(), [&](qsizetype index) {
        found[size_t(index)] = hostUse(*items[index].first, items[index].second, ask, stopToken);
    });
    QList<ConfigHostUse> uses;
    // Walking the slots by index keeps the order of rules and patterns, whichever thread finished
    // first.
    for (auto &use : found) {
        if (use)
            uses.append(std::move(*use));
    }
    return uses;
}

} // namespace ConfigAnalysis
