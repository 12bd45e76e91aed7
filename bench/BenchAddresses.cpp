/*
 * Times three operations on large address lists: picking the winning address for a host, sorting
 * by specificity, and parsing a pasted text. Two generators derive their texts from the running
 * index alone, so each run gets the same patterns and entries. The input is built before the timed
 * loop, with its size taken from the benchmark's argument. That size also scales the item rate,
 * which therefore counts addresses or entries and not calls.
 */
#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Address.h"
#include "AddressNormalizer.h"

using namespace Qt::StringLiterals;

namespace {

// 10,000 addresses whose wildcards overlap heavily: exact hosts, per-zone suffixes, prefixes,
// question marks, stars on both sides and a few defaults; one in five has no key.
QList<Address> overlappingAddresses(int count) {
    QList<Address> addresses;
    addresses.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The zone and the kind of pattern come from the same index: 16 gives db16.zone16.lan and
        // 17 gives *.zone17.lan.
        const int zone = i % 50;
        QString text;
        switch (i % 8) {
        case 0:
            // The one kind without a wildcard.
            text = u"db%1.zone%2.lan"_s.arg(i).arg(zone);
            break;
        case 1:
            text = u"*.zone%1.lan"_s.arg(zone);
            break;
        case 2:
            text = u"db%1*.lan"_s.arg(i % 100);
            break;
        case 3:
            text = u"db?%1.zone%2.*"_s.arg(i % 10).arg(zone);
            break;
        case 4:
            text = u"*%1.lan"_s.arg(i % 100);
            break;
        case 5:
            text = u"*db*%1*"_s.arg(i % 30);
            break;
        case 6:
            text = u"web-%1.*.lan"_s.arg(i % 200);
            break;
        default:
            // Since 1000 is a multiple of 8, indexes 7, 1007, 2007 and so on all land in this
            // branch. A list of 10,000 thus has ten lone stars and 1,240 equal *.lan entries.
            text = i % 1000 == 7 ? u"*"_s : u"*.lan"_s;
            break;
        }
        std::optional<QString> key;
        if (i % 5 != 0)
            key = u"/home/user/.ssh/id_%1"_s.arg(i % 40);
        addresses.append(Address(QUuid::createUuid(), *HostPattern::create(text), key));
    }
    return addresses;
}

// None of these equals a generated exact host, so an answer has to come from a wildcard.
// x.example.org fits nothing but the lone star, and DB3.zone3.LAN brings in mixed case.
const QStringList sampleHosts{u"db17.zone17.lan"_s, u"DB3.zone3.LAN"_s,   u"web-42.office.lan"_s,
                              u"x.example.org"_s,   u"db999.zone9.lan"_s, u"cache.zone21.lan"_s};

void winner(benchmark::State &state) {
    const QList<Address> addresses = overlappingAddresses(int(state.range(0)));
    qsizetype next = 0;
    for (auto _ : state) {
        auto result = AddressRanking::winner(sampleHosts[next], addresses);
        benchmark::DoNotOptimize(result);
        // Each iteration looks up one host and moves on to the next, so the reported time is an
        // average over the six.
        next = (next + 1) % sampleHosts.size();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(winner)->Arg(10000)->Unit(benchmark::kMillisecond);

void sortBySpecificity(benchmark::State &state) {
    const QList<Address> addresses = overlappingAddresses(int(state.range(0)));
    // The source list is const and stays unsorted, so every iteration sorts from the same starting
    // order.
    for (auto _ : state) {
        auto sorted = AddressRanking::sorted(addresses);
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sortBySpecificity)->Arg(10000)->Unit(benchmark::kMillisecond);

// 10,000 entries in the forms users paste: plain hosts, user@host:port, URLs, scp remotes,
// bracketed IPv6, CIDR ranges, exclusions, international names and junk.
QString pastedText(int count) {
    QStringList entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        switch (i % 10) {
        case 0:
            entries.append(u"Host%1.Example.COM"_s.arg(i));
            break;
        case 1:
            entries.append(u"alice@db%1.lan:2222"_s.arg(i));
            break;
        case 2:
            entries.append(u"ssh://git@code%1.corp:2200/team/repo.git"_s.arg(i));
            break;
        case 3:
            entries.append(u"git@code%1:team/repo.git"_s.arg(i));
            break;
        case 4:
            // The number is written in base 16 without padding: 14 gives [fe80::e]:22.
            entries.append(u"[fe80::%1]:22"_s.arg(i % 1000, 0, 16));
            break;
        case 5:
            entries.append(u"10.%1.0.0/16"_s.arg(i % 256));
            break;
        case 6:
            // Ends in a dot, and the index takes just five values here (6, 16, 26, 36, 46), so
            // these entries repeat often.
            entries.append(u"*.zone%1.lan."_s.arg(i % 50));
            break;
        case 7:
            entries.append(u"müller%1.de"_s.arg(i));
            break;
        case 8:
            entries.append(u"!db%1"_s.arg(i));
            break;
        default:
            // arg() replaces %1 but leaves "%h" alone, so 9 gives bad%host9:0.
            entries.append(u"bad%host%1:0"_s.arg(i));
            break;
        }
    }
    return entries.join(u",\n"_s);
}

} // namespace

void parseMany(benchmark::State &state) {
    const QString text = pastedText(int(state.range(0)));
    for (auto _ : state) {
        auto entries = AddressNormalizer::parseMany(text);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(parseMany)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
