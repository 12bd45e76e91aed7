// The keys column at scale, on the real model loaded from a generated home: 200 keys made by
// ssh-keygen, 2,000 addresses in the rules file and 300 config-host uses in ~/.ssh/config.
//
// Goals:
//   every card's derived data after a change of the addresses   < 20 ms
//     (per key: its addresses, its config-host uses, the card's texts, its menu items, the
//     chips' texts; per missing key: its texts and chips; the column's own texts)
//   sortedKeys, computed from the model's 200 keys                 < 1 ms
// Also printed, without a goal of their own: the first read right after loading, the cards'
// address chips' texts, and the sortedKeys property as QML reads it.
//
// The data is the real model's: each iteration reads it through the same calls the views make
// (KeyListModel's roles, KeyTexts, AppModel), after replacing the address list with one that
// differs in one address, so the per-key groups are built anew each time.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include "AddressPaneState.h"
#include "AppListModels.h"
#include "AppModel.h"
#include "AppModelHarness.h"
#include "AppRecords.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "KeyViews.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int keyCount = 200;
constexpr int addressCount = 2000;
constexpr int useCount = 300;       // config-host uses in all
constexpr int missingUseCount = 10; // of them, naming a key file that isn't there
constexpr double cardsGoalMs = 20;
constexpr double sortGoalMs = 1;

// --- The keys ---

// Names the key order has work with: numbers inside names, names that differ only in case,
// dots and dashes, and the default names ssh tries.
QString keyName(int i) {
    static const QStringList defaults{u"id_ed25519"_s, u"id_ecdsa"_s, u"id_rsa"_s};
    if (i < defaults.size())
        return defaults[i];
    static const QStringList stems{u"id_ed25519_"_s, u"Work"_s,    u"work"_s,    u"deploy-"_s,
                                   u"ci_"_s,         u"server."_s, u"id_rsa_"_s, u"personal_"_s};
    return stems[i % stems.size()] + QString::number(i);
}

// PEM form (ECDSA), without its .pub: a key with no public-key line.
bool isPEM(int i) {
    return i % 40 == 13;
}
bool isRSA(int i) {
    return i == 2 || i % 8 == 6;
}
bool isECDSA(int i) {
    return i == 1 || i % 16 == 5 || isPEM(i);
}
bool hasPassphrase(int i) {
    return i % 5 == 0;
}
bool lacksPublicFile(int i) {
    return i % 10 == 3;
}
bool isPublicOnly(int i) {
    return i % 20 == 7;
}
bool isTooOpen(int i) {
    return i % 25 == 4;
}

// The generated keys are kept beside this executable, so they go with the build folder: made
// once, then copied into a fresh temporary home for each run.
QString keyCache() {
    return QFileInfo(SSHEnvironment::currentExecutablePath()).absolutePath() + u"/keyscolumn-200-v1"_s;
}

QString keyFolder() {
    const QString folder = keyCache();
    if (QFile::exists(folder + u"/.complete"_s))
        return folder;
    TestHome home; // its wrapped ssh-keygen never sees the real ~/.ssh
    // Made beside the cache and renamed into place when whole.
    const QString staging = folder + u".partial"_s;
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    QList<QStringList> batch;
    const auto flush = [&] {
        for (const auto &run : KeyToolsTestSupport::runConcurrently(home.tool(u"ssh-keygen"_s), batch))
            if (run.exitCode != 0)
                qFatal("ssh-keygen failed: %s", qPrintable(run.error));
        batch.clear();
    };
    for (int i = 0; i < keyCount; ++i) {
        QStringList arguments{u"-q"_s, u"-t"_s};
        if (isRSA(i))
            arguments << u"rsa"_s << u"-b"_s << u"2048"_s;
        else if (isECDSA(i))
            arguments << u"ecdsa"_s << u"-b"_s << u"256"_s;
        else
            arguments << u"ed25519"_s;
        if (isPEM(i))
            arguments << u"-m"_s << u"PEM"_s;
        arguments << u"-N"_s << (hasPassphrase(i) ? u"bench passphrase"_s : QString()) << u"-C"_s
                  << u"bench %1"_s.arg(i) << u"-f"_s << staging + u'/' + keyName(i);
        batch.append(arguments);
        if (batch.size() == 16)
            flush();
    }
    flush();
    for (int i = 0; i < keyCount; ++i) {
        if (lacksPublicFile(i))
            QFile::remove(staging + u'/' + keyName(i) + u".pub"_s);
        else if (isPublicOnly(i))
            QFile::remove(staging + u'/' + keyName(i));
    }
    home.write(staging + u"/.complete"_s, "");
    QDir(folder).removeRecursively();
    if (!QDir().rename(staging, folder))
        qFatal("can't move the generated keys to %s", qPrintable(folder));
    return folder;
}

// --- The home ---

// The path the scan gives a key as its id: the private file's, or the .pub's for a public-only key.
QString identityPath(const TestHome &home, int i) {
    return home.sshPath(keyName(i)) + (isPublicOnly(i) ? u".pub"_s : QString());
}

// 300 uses: pairs of a wildcard block naming a key and a host under it that names none (a use
// that inherits its key), plain blocks naming one key (every ninth a second one, so its chip
// warns), and a few naming a file that isn't there (the missing-key cards).
QByteArray configText() {
    QByteArray text;
    const auto keyLine = [](int index) {
        return "    IdentityFile ~/.ssh/" + keyName(index % keyCount).toUtf8() + "\n";
    };
    const int onCards = useCount - missingUseCount;
    for (int j = 0; j < onCards; ++j) {
        const int key = (j * 7) % keyCount; // every key, 90 of them twice
        const QByteArray number = QByteArray::number(j);
        if (j % 6 == 0) {
            text += "Host *.team" + number + ".internal\n" + keyLine(key);
        } else if (j % 6 == 1) {
            text += "Host build.team" + QByteArray::number(j - 1) + ".internal\n    User deploy\n";
        } else {
            text += "Host cfg" + number + ".internal\n" + keyLine(key);
            if (j % 9 == 2)
                text += keyLine(key + 1);
        }
        text += "\n";
    }
    for (int j = 0; j < missingUseCount; ++j)
        text += "Host gone" + QByteArray::number(j) + ".internal\n    IdentityFile ~/.ssh/gone_" +
                QByteArray::number(j) + "\n\n";
    return text;
}

// A quarter wildcards, every tenth without a key, the rest spread over all the keys.
QList<Address> addressList(const TestHome &home) {
    QList<Address> addresses;
    for (int i = 0; i < addressCount; ++i) {
        const QString pattern = i % 4 == 0 ? u"*.zone%1.example"_s.arg(i) : u"host%1.example"_s.arg(i);
        std::optional<QString> key;
        if (i % 10 != 9)
            key = identityPath(home, (i * 13) % keyCount);
        addresses.append(testAddress(pattern, key));
    }
    return addresses;
}

void copyKeys(const TestHome &home) {
    constexpr QFileDevice::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    constexpr QFileDevice::Permissions readable = own | QFile::ReadGroup | QFile::ReadOther;
    const QDir cache(keyFolder());
    for (const QString &name : cache.entryList(QDir::Files)) {
        const QString target = home.sshPath(name);
        if (!QFile::copy(cache.filePath(name), target))
            qFatal("can't copy %s", qPrintable(name));
        QFile::setPermissions(target, name.endsWith(u".pub"_s) ? readable : own);
    }
    for (int i = 0; i < keyCount; ++i)
        if (isTooOpen(i) && !isPublicOnly(i))
            QFile::setPermissions(home.sshPath(keyName(i)), readable);
}

// --- What the column reads ---

struct Counts {
    qsizetype cards = 0;
    qsizetype addresses = 0;
    qsizetype uses = 0;
    qsizetype menuItems = 0;
    qsizetype missingCards = 0;
    qsizetype missingUses = 0;
};

// Every card's derived data, through the calls the views make: the column's texts, then per
// key card its key, addresses and uses (the list model's roles), the card's texts, accessibility
// label and menu, whether the agent holds it, and each config-host chip; per missing-key card
// its texts and chips. With `chips`, also each address chip's label, warning and tooltip.
Counts readColumn(AppModel &model, const KeyTexts &texts, const AddressTexts *chips = nullptr) {
    Counts counts;
    benchmark::DoNotOptimize(texts.directoryText());
    benchmark::DoNotOptimize(texts.summary());
    benchmark::DoNotOptimize(texts.engineBadge());
    const auto *keys = model.property("keys").value<KeyListModel *>();
    for (int row = 0; row < keys->rowCount(); ++row) {
        const QModelIndex index = keys->index(row);
        const QVariant key = keys->data(index, KeyListModel::KeyRole);
        const QString id = keys->data(index, KeyListModel::IdRole).toString();
        const auto addresses = keys->data(index, KeyListModel::AddressesRole).value<AddressChipRecords>();
        const QVariantList uses = keys->data(index, KeyListModel::UsesRole).toList();
        benchmark::DoNotOptimize(texts.card(key));
        benchmark::DoNotOptimize(texts.accessibilityLabel(key, int(addresses.size())));
        const QVariantList menu = texts.menu(key);
        benchmark::DoNotOptimize(model.isInAgent(id));
        for (const QVariant &use : uses)
            benchmark::DoNotOptimize(texts.chip(use));
        if (chips) {
            for (const AddressChipRecord &address : addresses) {
                const QString &addressID = address.id;
                benchmark::DoNotOptimize(chips->chipLabel(addressID));
                benchmark::DoNotOptimize(chips->warning(addressID));
                benchmark::DoNotOptimize(chips->chipTooltip(addressID));
            }
        }
        ++counts.cards;
        counts.addresses += addresses.size();
        counts.uses += uses.size();
        counts.menuItems += menu.size();
    }
    for (const QVariant &entry : model.property("missingKeys").toList()) {
        const MissingKey missing = entry.value<MissingKey>();
        benchmark::DoNotOptimize(texts.missingFileName(missing.path));
        benchmark::DoNotOptimize(texts.missingExplanation(missing.path));
        const QVariantList uses = missing.useRecords();
        for (const QVariant &use : uses)
            benchmark::DoNotOptimize(texts.chip(use));
        ++counts.missingCards;
        counts.missingUses += uses.size();
    }
    return counts;
}

// --- The loaded model ---

struct Setup {
    std::unique_ptr<AppModelHarness> harness;
    std::unique_ptr<KeyTexts> texts;
    std::unique_ptr<AddressTexts> chips;
    // The loaded addresses, and the same with one address changed: replacing one with the
    // other drops the model's per-key groups, as an edit does.
    QList<Address> addresses;
    QList<Address> changed;
    double firstReadMs = -1;
    Counts counts;
};

// Made on first use; dropped by main before the application object goes.
std::unique_ptr<Setup> loaded;

Setup &setup() {
    if (loaded)
        return *loaded;
    loaded = std::make_unique<Setup>();
    Setup &s = *loaded;
    s.harness = std::make_unique<AppModelHarness>(AppModelTiming{}); // the real durations
    AppModelHarness &harness = *s.harness;
    TestHome &home = harness.home();
    copyKeys(home);
    harness.writeSSHFile(u"config"_s, configText());
    harness.writeRules(addressList(home), true);
    // Loading runs ssh -G for every address and Host pattern: minutes on a small machine.
    harness.model().start();
    if (!harness.waitUntilIdle(3600 * 1000) || !harness.model().hasLoaded())
        qFatal("the model did not finish loading");
    AppModel &model = harness.model();
    s.texts = std::make_unique<KeyTexts>(&model);
    s.chips = std::make_unique<AddressTexts>(&model);

    QElapsedTimer clock;
    clock.start();
    s.counts = readColumn(model, *s.texts);
    s.firstReadMs = double(clock.nsecsElapsed()) / 1e6;

    // The home must be what the figures claim.
    const Counts &c = s.counts;
    std::fprintf(stderr,
                 "Loaded: %lld keys (%lld cards), %lld addresses (%lld on cards), %lld config-host uses "
                 "(%lld on key cards, %lld on %lld missing-key cards), %lld menu items\n",
                 qlonglong(model.keys().size()), qlonglong(c.cards), qlonglong(model.addresses().size()),
                 qlonglong(c.addresses), qlonglong(c.uses + c.missingUses), qlonglong(c.uses),
                 qlonglong(c.missingUses), qlonglong(c.missingCards), qlonglong(c.menuItems));
    if (model.keys().size() != keyCount || c.cards != keyCount || model.addresses().size() != addressCount ||
        c.uses + c.missingUses != useCount || c.missingUses != missingUseCount)
        qFatal("the generated home does not hold the planned keys, addresses and uses");

    s.addresses = model.addresses();
    s.changed = s.addresses;
    s.changed[1].user = u"bench"_s;
    return *loaded;
}

// --- Benchmarks ---

void BM_Cards(benchmark::State &state, bool withAddressChips) {
    Setup &s = setup();
    AppModel &model = s.harness->model();
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        flip = !flip;
        model.replaceAddresses(flip ? s.changed : s.addresses);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readColumn(model, *s.texts, withAddressChips ? s.chips.get() : nullptr));
    }
}

// The cards' own data: the goal.
void BM_CardsAfterChange(benchmark::State &state) {
    BM_Cards(state, false);
}
BENCHMARK(BM_CardsAfterChange)->Unit(benchmark::kMillisecond);

// The same with every address chip's label, warning and tooltip on the cards.
void BM_CardsWithAddressChips(benchmark::State &state) {
    BM_Cards(state, true);
}
BENCHMARK(BM_CardsWithAddressChips)->Unit(benchmark::kMillisecond);

// What the model's sortedKeys() does when the keys change: its 200 keys, copied and put in
// the key order (the model's keys come from the scan, already in that order).
void BM_SortedKeysComputed(benchmark::State &state) {
    const AppModel &model = setup().harness->model();
    const QList<SSHKey> keys = model.keys();
    QList<SSHKey> check = keys;
    KeyStore::sortByName(check);
    if (check != model.sortedKeys()) {
        state.SkipWithError("KeyStore::sortByName differs from the model's sortedKeys");
        return;
    }
    for (auto _ : state) {
        QList<SSHKey> sorted = keys;
        KeyStore::sortByName(sorted);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortedKeysComputed)->Unit(benchmark::kMicrosecond);

// The same from the reverse order: every key moves.
void BM_SortedKeysFromReverse(benchmark::State &state) {
    QList<SSHKey> keys = setup().harness->model().keys();
    std::reverse(keys.begin(), keys.end());
    for (auto _ : state) {
        QList<SSHKey> sorted = keys;
        KeyStore::sortByName(sorted);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortedKeysFromReverse)->Unit(benchmark::kMicrosecond);

// The sortedKeys property as QML reads it: the cached order turned into 200 records.
void BM_SortedKeysProperty(benchmark::State &state) {
    AppModel &model = setup().harness->model();
    for (auto _ : state)
        benchmark::DoNotOptimize(model.property("sortedKeys").toList());
}
BENCHMARK(BM_SortedKeysProperty)->Unit(benchmark::kMicrosecond);

// Milliseconds per iteration by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(std::map<std::string, double> &figures) : m_figures(figures) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                m_figures[run.run_name.function_name] =
                    run.real_accumulated_time / double(run.iterations) * 1e3;
    }

private:
    std::map<std::string, double> &m_figures;
};

void printFigure(const std::map<std::string, double> &figures, const char *label, const std::string &name,
                 double goalMs) {
    const auto found = figures.find(name);
    if (found == figures.end())
        return;
    if (goalMs > 0)
        std::printf("%-58s %9.3f ms  (goal < %g ms: %s)\n", label, found->second, goalMs,
                    found->second < goalMs ? "met" : "MISSED");
    else
        std::printf("%-58s %9.3f ms\n", label, found->second);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::map<std::string, double> figures;
    RecordingReporter reporter(figures);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nKeys column: %d keys, %d addresses, %d config-host uses\n", keyCount, addressCount,
                useCount);
    printFigure(figures, "every card's derived data, after a change of addresses", "BM_CardsAfterChange",
                cardsGoalMs);
    printFigure(figures, "sortedKeys, computed from the model's keys", "BM_SortedKeysComputed", sortGoalMs);
    printFigure(figures, "sortedKeys, computed from the reverse order", "BM_SortedKeysFromReverse",
                sortGoalMs);
    printFigure(figures, "sortedKeys property, as QML reads it", "BM_SortedKeysProperty", sortGoalMs);
    printFigure(figures, "the cards with their address chips' texts", "BM_CardsWithAddressChips", 0);
    if (loaded)
        std::printf("%-58s %9.3f ms  (one read)\n", "every card's derived data, first read after loading",
                    loaded->firstReadMs);
    benchmark::Shutdown();
    loaded.reset();
    return 0;
}
