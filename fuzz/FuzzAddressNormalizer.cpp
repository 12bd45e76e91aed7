/*
 * Feeds arbitrary text to AddressNormalizer, once whole through parse and once as a list through
 * split and parseMany. Both ways end in checkResult, so a list entry answers to the same rules as
 * a lone address, and a broken rule aborts, which the fuzzer records as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "AddressNormalizer.h"
#include "Text.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkResult(const AddressNormalizer::Result &result) {
    if (const auto *parsed = std::get_if<AddressNormalizer::Parsed>(&result)) {
        // What parse accepts is a valid, already lower-cased pattern with a usable port.
        const auto again = HostPattern::create(parsed->pattern.text());
        check(again && *again == parsed->pattern);
        // 22 is the SSH default and must come back as no port: 2222 passes, 22 aborts.
        check(!parsed->port || (*parsed->port >= 1 && *parsed->port <= 65535 && *parsed->port != 22));
    } else {
        check(!std::get<AddressNormalizer::Failure>(result).errorDescription().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    checkResult(AddressNormalizer::parse(text));

    const QStringList entries = AddressNormalizer::split(text);
    const auto parsed = AddressNormalizer::parseMany(text);
    // Checked before the loop, which indexes entries by positions in parsed.
    check(parsed.size() == entries.size());
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        check(!entries[i].isEmpty());
        check(parsed[i].input == entries[i]);
        checkResult(parsed[i].result);
        // An entry is already split: splitting it again changes nothing.
        check(AddressNormalizer::split(entries[i]) == QStringList{entries[i]});
    }
    return 0;
}
