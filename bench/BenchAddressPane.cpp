// The address pane's work per redraw at scale: 2,000 addresses and 50 keys. Goals: filtering
// (one letter, a glob) and the captions of 30 rows under 5 ms each; colouring a 2,000-address
// preview and parsing a pasted 2,000-entry text under 50 ms each.
#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "AddressViews.h"

using namespace Qt::StringLiterals;

namespace {

// Sets just the path and the name of each key. The paths id_0 to id_49 are the ones addresses()
// refers to.
QList<SSHKey> keys() {
    QList<SSHKey> list;
    for (int i = 0; i < 50; ++i) {
        SSHKey key;
        key.identityPath = u"/home/u/.ssh/id_%1"_s.arg(i);
        key.name = u"id_%1"_s.arg(i);
        list.append(key);
    }
    return list;
}

// A quarter wildcards, a quarter without key; the first 200 share hosts with a wildcard (conflicts).
QList<Address> addresses() {
    QList<Address> list;
    for (int i = 0; i < 2000; ++i) {
        // Host 5 becomes host5.zone0.lan, which *.zone0.lan from index 0 also covers. Host 201
        // becomes host201.zone201.lan, and no wildcard is made for that zone because 201 is not a
        // multiple of 4.
        const QString text =
            i % 4 == 0 ? u"*.zone%1.lan"_s.arg(i) : u"host%1.zone%2.lan"_s.arg(i).arg(i < 200 ? 0 : i);
        const std::optional<QString> keyID =
            i % 4 == 1 ? std::nullopt : std::optional(u"/home/u/.ssh/id_%1"_s.arg(i % 50));
        list.append(Address(QUuid::createUuid(), *HostPattern::create(text), keyID));
    }
    return list;
}

// The list and the key names are built before the loop, so their cost stays out of the time. The
// letter z occurs in every generated host text.
void filterOneLetter(benchmark::State &state) {
    const QList<Address> list = addresses();
    const QHash<QString, QString> names = AddressViews::keyNames(keys());
    for (auto _ : state)
        benchmark::DoNotOptimize(AddressViews::filtered(list, u"z"_s, names));
}
BENCHMARK(filterOneLetter)->Unit(benchmark::kMillisecond);

void filterGlob(benchmark::State &state) {
    const QList<Address> list = addresses();
    const QHash<QString, QString> names = AddressViews::keyNames(keys());
    // No entry has this text literally, but the wildcard *.zone4.lan from index 4 covers it.
    for (auto _ : state)
        benchmark::DoNotOptimize(AddressViews::filtered(list, u"api.zone4.lan"_s, names));
}
BENCHMARK(filterGlob)->Unit(benchmark::kMillisecond);

void captionsOfThirtyRows(benchmark::State &state) {
    const QList<Address> list = addresses();
    const QHash<QString, QString> names = AddressViews::keyNames(keys());
    // One iteration is all thirty rows together. The step of 7 visits indexes 0 to 203 and passes
    // through all four kinds of address, since 7 and 4 share no factor.
    for (auto _ : state)
        for (int i = 0; i < 30; ++i)
            benchmark::DoNotOptimize(AddressViews::rowCaptions(list.at(i * 7), list, names,
                                                               u"Also offers id_rsa"_s, std::nullopt));
}
BENCHMARK(captionsOfThirtyRows)->Unit(benchmark::kMillisecond);

void colourPreview(benchmark::State &state) {
    QStringList lines;
    // Five lines per address, the empty one included, make 10,000 lines, and one iteration colours
    // them all.
    for (int i = 0; i < 2000; ++i)
        lines << u"Host host%1.corp !*.x"_s.arg(i) << u"  IdentityFile ~/.ssh/id_%1"_s.arg(i % 50)
              << u"  IdentitiesOnly yes"_s << u"  Port 2222"_s << QString();
    for (auto _ : state)
        for (const QString &line : lines)
            benchmark::DoNotOptimize(AddressViews::previewRuns(line));
}
BENCHMARK(colourPreview)->Unit(benchmark::kMillisecond);

void parseAndPreviewPaste(benchmark::State &state) {
    QStringList entries;
    // One entry in ten carries percent signs: arg() leaves "%%" as it is, so 10 gives bad%%host10,
    // while 11 gives host11.corp:2222.
    for (int i = 0; i < 2000; ++i)
        entries << (i % 10 == 0 ? u"bad%%host%1"_s.arg(i) : u"host%1.corp:2222"_s.arg(i));
    const QString text = entries.join(u", "_s);
    for (auto _ : state) {
        // The reported time is the sum of both calls on the same text.
        benchmark::DoNotOptimize(AddressViews::entryPreview(text));
        benchmark::DoNotOptimize(AddressViews::canAdd(text));
    }
}
BENCHMARK(parseAndPreviewPaste)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies a main that runs the benchmarks registered above; no Qt application object is created.
BENCHMARK_MAIN();
