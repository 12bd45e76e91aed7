/*
 * Writes the managed rules as ssh config text and reads that text back. encodedLines makes the
 * lines for both encode and preview, while fittingAddresses adds up the size of the same output
 * without building it, so a change to the written format has to be made in both places. decode is
 * strict and throws ManagedFileError with a line number at the first problem; salvage takes
 * damaged text and keeps the addresses it can recognise. Comment markers carry what ssh has no
 * option for: ids, and addresses without a key.
 */
#include "ManagedFileCodec.h"

#include <algorithm>
#include <limits>

#include <QHash>
#include <QSet>

#include "ConfigFile.h"
#include "OpenSSHTools.h"
#include "PatternIndex.h"
#include "Text.h"

using namespace Qt::StringLiterals;

ManagedFileError::ManagedFileError(int line, QString problem)
    : KeyloftError(u"Line "_s + QString::number(line) + u": "_s + problem), m_line(line),
      m_problem(std::move(problem)) {}

namespace ManagedFileCodec {

namespace {

// These markers are part of the file format, and decode matches them as prefixes, so none may
// begin with another. If one changed, decode would skip the old marker in existing files as a
// plain comment: the Host line below it would then be refused, and an unassigned address would
// vanish silently.
const QString addressMarker = u"# @address"_s;
const QString unassignedMarker = u"# @unassigned"_s;
const QString defaultsMarker = u"# @defaults"_s;

// Ports are stored as int; a value outside its range can't be a port ssh accepts either.
std::optional<int> parsePort(QStringView text) {
    const auto value = Text::parseInteger(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

std::optional<QString> firstArgument(const ConfigTokens &tokens) {
    if (tokens.arguments.isEmpty())
        return std::nullopt;
    return tokens.arguments.first();
}

// ssh expands % tokens in IdentityFile values, so a literal % is written doubled.
QString identityValue(const QString &path, const SSHEnvironment &env) {
    return env.configPath(path).replace(u'%', u"%%"_s);
}

// Dropping a trailing CR lets files with CRLF line ends read the same as those with LF. Text that
// ends in a line break yields one last empty line, which decode skips.
QStringList splitLines(QStringView text) {
    QStringList lines;
    for (QStringView piece : text.split(u'\n')) {
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        lines.append(piece.toString());
    }
    return lines;
}

} // namespace

const QStringList &headerLines() {
    static const QStringList lines{
        u"# Managed by Keyloft ("_s + SSHEnvironment::bundleIdentifier + u") \u00B7 format 1"_s,
        u"# This file is rewritten by the app. Hand edits will be lost."_s,
    };
    return lines;
}

// encodedLines, fittingAddresses, decode and salvage all ask this one question, so that what is
// written, measured and accepted agrees on the UseKeychain line.
bool writesUseKeychain() {
    return OpenSSHTools::hasKeychainSupport();
}

bool isIndented(QStringView line) {
    return !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t');
}

// Pieces without "=", or with nothing before or after it, are skipped, and only the first "="
// splits. So "id=7 user= port=22" gives id and port but no user, and "a=b=c" gives a the value
// "b=c". When a name comes twice, the last one stands.
QMap<QString, QString> parseAttributes(QStringView text) {
    QMap<QString, QString> attributes;
    for (QStringView piece : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        attributes.insert(piece.left(equals).toString(), piece.mid(equals + 1).toString());
    }
    return attributes;
}

namespace {

// The lines of the file; without the comment lines when `comments` is false (a line
// starting with "#" that has no line break inside), which no reader of the rules needs.
QStringList encodedLines(const ManagedConfig &config, const SSHEnvironment &env, bool comments) {
    QStringList lines;
    if (comments)
        lines = headerLines();
    lines.append(QString());

    QList<Address> keyed;
    QList<Address> keyless;
    const auto breaksLine = [](const std::optional<QString> &value) {
        return value && value->contains(u'\n');
    };
    for (const Address &address : config.addresses) {
        if (address.isAssigned())
            keyed.append(address);
        else if (comments || breaksLine(address.hostName) || breaksLine(address.user))
            keyless.append(address);
    }
    // ssh keeps the first value it meets for options such as HostName, so the more specific blocks
    // have to come first. IdentityFile is different: ssh collects it from every block that
    // applies, so order alone would not keep a broader block's key away from a host, and the
    // exclusions below are needed as well. For git.example.com and *.example.com the second line
    // becomes "Host *.example.com !git.example.com".
    AddressRanking::sortBySpecificity(keyed);

    // Each address excludes the earlier ones it overlaps, in their order. Plain names are
    // looked up in an index; only wildcard patterns are tried against each other.
    PatternIndex names;
    QList<qsizetype> wildcards;
    for (qsizetype k = 0; k < keyed.size(); ++k) {
        const Address &address = keyed[k];
        QString host = u"Host "_s + address.pattern.text();
        QList<qsizetype> earlier = names.overlapping(address.pattern);
        const qsizetype nameCount = earlier.size();
        for (const qsizetype other : std::as_const(wildcards)) {
            if (keyed[other].pattern.overlaps(address.pattern))
                earlier.append(other);
        }
        // The merge needs both halves ascending; the wildcard half is, because positions are
        // appended as k grows. With one half empty there is nothing to merge.
        if (nameCount > 0 && nameCount < earlier.size())
            std::inplace_merge(earlier.begin(), earlier.begin() + nameCount, earlier.end());
        for (const qsizetype other : std::as_const(earlier))
            host += u" !"_s + keyed[other].pattern.text();
        // The address is registered only after its own lookup, so it can't exclude itself.
        if (address.pattern.isWildcard())
            wildcards.append(k);
        else
            names.add(address.pattern, k);
        if (comments)
            lines.append(addressMarker + u" id="_s + Text::uuidText(address.id));
        lines.append(host);
        if (address.hostName)
            lines.append(u"  HostName "_s + *address.hostName);
        if (address.user)
            lines.append(u"  User "_s + *address.user);
        if (address.port)
            lines.append(u"  Port "_s + QString::number(*address.port));
        // The dereference relies on the keyed list holding assigned addresses only.
        lines.append(u"  IdentityFile "_s + identityValue(*address.keyID, env));
        // Without this, ssh would also offer other keys that the agent holds, not just the one
        // named here.
        lines.append(u"  IdentitiesOnly yes"_s);
        lines.append(QString());
    }

    if (!keyless.isEmpty()) {
        // Sorting by pattern keeps the written text the same when only the order of keyless
        // addresses in the list changes.
        std::stable_sort(keyless.begin(), keyless.end(), [](const Address &a, const Address &b) {
            return a.pattern.text() < b.pattern.text();
        });
        for (const Address &address : keyless) {
            // The whole address sits on one comment line that ssh ignores; decode reads the
            // name=value pieces back with parseAttributes.
            QString line = unassignedMarker + u" id="_s + Text::uuidText(address.id) + u" pattern="_s +
                           address.pattern.text();
            if (address.hostName)
                line += u" hostname="_s + *address.hostName;
            if (address.user)
                line += u" user="_s + *address.user;
            if (address.port)
                line += u" port="_s + QString::number(*address.port);
            lines.append(line);
        }
        lines.append(QString());
    }

    if (config.keychainDefaults) {
        // decode accepts the marker only with "Host *" directly below it, so nothing may be
        // written between the two.
        if (comments)
            lines << defaultsMarker;
        lines << u"Host *"_s << u"  AddKeysToAgent yes"_s;
        if (writesUseKeychain())
            lines << u"  UseKeychain yes"_s;
        lines << QString();
    }

    // The text ends on its last real line, whichever section came last; encode then adds the
    // single closing line break, and the size count in fittingAddresses depends on that.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

namespace {

// Counts the UTF-8 bytes without converting the text. "é" as one code unit counts 2, a dash such
// as U+2014 counts 3, and an emoji stored as a surrogate pair counts 4 for its two units, the
// extra step of i skipping the second half.
qsizetype utf8Size(QStringView text) {
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            size += 1;
        else if (c < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                 QChar::isLowSurrogate(text[i + 1].unicode()))
            size += 4, ++i;
        else
            size += 3; // a lone surrogate becomes U+FFFD
    }
    return size;
}

// A line and its line break.
qsizetype lineSize(QStringView text) {
    return utf8Size(text) + 1;
}

} // namespace

// Returns how many addresses from the front of the list can be encoded within limit bytes, the
// limit itself included. Addresses are taken in list order, not in the sorted order of the output,
// so each step adds what the new address costs, including exclusions it brings to blocks already
// counted. The result is 0 when the header and defaults alone are too long.
qsizetype fittingAddresses(const ManagedConfig &config, const SSHEnvironment &env, qsizetype limit) {
    // encode() writes every line followed by a line break, less the blank line it ends on.
    qsizetype total = -1;
    for (const QString &line : headerLines())
        total += lineSize(line);
    // The blank line below the header. With no addresses and no defaults encode trims it, and the
    // -1 that total starts from cancels this 1.
    total += 1;
    if (config.keychainDefaults) {
        total += lineSize(defaultsMarker) + lineSize(u"Host *") + lineSize(u"  AddKeysToAgent yes") + 1;
        if (writesUseKeychain())
            total += lineSize(u"  UseKeychain yes");
    }
    if (total > limit)
        return 0;

    const QList<Address> &addresses = config.addresses;
    // Addresses can share a key, so the size of each written identity path is worked out once.
    QHash<QString, qsizetype> identitySizes;
    // The keyed addresses so far: a wildcard may overlap any of them, two plain names only
    // when they are the same.
    QList<qsizetype> keyedWildcards;
    PatternIndex keyedNames;
    bool anyKeyless = false;
    // The text of a null id serves as the measure, since the text form of an id has the same
    // length for every id.
    const qsizetype uuidSize = Text::uuidText(QUuid()).size();
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const Address &address = addresses[i];
        qsizetype size = 0;
        if (address.isAssigned()) {
            // The 4 is for " id=". lineSize already counts the line break, so the variable parts
            // are added as plain sizes here and in the lines below.
            size += lineSize(addressMarker) + 4 + uuidSize;
            size += lineSize(u"Host ") + utf8Size(address.pattern.text());
            if (address.hostName)
                size += lineSize(u"  HostName ") + utf8Size(*address.hostName);
            if (address.user)
                size += lineSize(u"  User ") + utf8Size(*address.user);
            if (address.port)
                size += lineSize(u"  Port ") + QString::number(*address.port).size();
            auto identity = identitySizes.constFind(*address.keyID);
            if (identity == identitySizes.cend())
                identity = identitySizes.insert(*address.keyID, utf8Size(identityValue(*address.keyID, env)));
            size += lineSize(u"  IdentityFile ") + *identity;
            // The extra 1 is the blank line that closes the block.
            size += lineSize(u"  IdentitiesOnly yes") + 1;
            // Of two overlapping addresses, the one sorted later excludes the other's pattern
            // (" !" and the pattern); the sort is stable, so a tie keeps the list's order.
            const auto exclusion = [&](qsizetype earlier) {
                const Address &other = addresses[earlier];
                if (!other.pattern.overlaps(address.pattern))
                    return;
                // The exclusion is counted once per pair, whichever block it lands in. If *.a.b is
                // already counted and x.a.b arrives, the new one sorts first, so the older block
                // grows by " !x.a.b": 2 + 5 = 7 bytes. On a tie thisFirst is false and the earlier
                // address's pattern is counted, as the stable sort would have it.
                const bool thisFirst = HostPattern::isMoreSpecific(address.pattern, other.pattern);
                size += 2 + utf8Size((thisFirst ? address : other).pattern.text());
            };
            for (const qsizetype earlier : std::as_const(keyedWildcards))
                exclusion(earlier);
            for (const qsizetype earlier : keyedNames.overlapping(address.pattern))
                exclusion(earlier);
            if (address.pattern.isWildcard())
                keyedWildcards.append(i);
            else
                keyedNames.add(address.pattern, i);
        } else {
            // The 4 and 9 stand for " id=" and " pattern=", and the 10, 6 and 6 below for "
            // hostname=", " user=" and " port="; they have to change together with the line that
            // encodedLines writes.
            size += lineSize(unassignedMarker) + 4 + uuidSize + 9 + utf8Size(address.pattern.text());
            if (address.hostName)
                size += 10 + utf8Size(*address.hostName);
            if (address.user)
                size += 6 + utf8Size(*address.user);
            if (address.port)
                size += 6 + QString::number(*address.port).size();
            // The block's blank line.
            if (!anyKeyless)
                size += 1;
            anyKeyless = true;
        }
        total += size;
        // Address i is the first that no longer fits, so i is also the number that do. Later,
        // smaller addresses are not tried.
        if (total > limit)
            return i;
    }
    return addresses.size();
}

QString encode(const ManagedConfig &config, const SSHEnvironment &env) {
    return encodedLines(config, env, true).join(u'\n') + u'\n';
}

QString preview(const ManagedConfig &config, const SSHEnvironment &env) {
    // The comments are left out as the lines are made, so what remains to drop are the pieces
    // of the few comment lines that a value with a line break keeps.
    return withoutCommentLines(encodedLines(config, env, false).join(u'\n'));
}

// Only a "#" in the first column makes a line a comment here; an indented one stays. A blank line
// is kept only after a kept line with text, so the gaps left by comments close up: "Host x", two
// blank lines, "# b", a blank line and "Host y" come out with a single blank line between the two
// hosts.
QString withoutCommentLines(const QString &text) {
    QStringList kept;
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(u'#'))
            continue;
        if (!line.isEmpty() || (!kept.isEmpty() && !kept.last().isEmpty()))
            kept.append(line);
    }
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.join(u'\n');
}

// Each branch of the loop consumes one marker with the lines that belong to it and leaves i on the
// first line not yet read. Indexes are 0-based and reported numbers 1-based, hence the i + 1 for
// the marker itself and i + 2 for the line below it.
ManagedConfig decode(QStringView text, const SSHEnvironment &env) {
    const QStringList lines = splitLines(text);
    const qsizetype count = lines.size();
    QSet<QString> seenPatterns;
    QSet<QUuid> seenIDs;
    ManagedConfig result;

    // Patterns and ids must be unique across the whole file, keyed and unassigned addresses
    // together. HostPattern::create has already lower-cased the pattern, so two spellings that
    // differ only in case count as duplicates.
    auto checkUnique = [&](const HostPattern &pattern, const QUuid &id, int reportLine) {
        if (seenPatterns.contains(pattern.text()))
            throw ManagedFileError(reportLine, u"Duplicate address "_s + pattern.text() + u"."_s);
        seenPatterns.insert(pattern.text());
        if (seenIDs.contains(id))
            throw ManagedFileError(reportLine, u"Duplicate id "_s + Text::uuidText(id) + u"."_s);
        seenIDs.insert(id);
    };

    qsizetype i = 0;
    while (i < count) {
        const QStringView trimmed = Text::trimmedBlanks(lines[i]);
        if (trimmed.isEmpty()) {
            ++i;
        } else if (trimmed.startsWith(addressMarker)) {
            const auto attributes = parseAttributes(trimmed.mid(addressMarker.size()));
            const auto id = Text::parseUuid(attributes.value(u"id"_s));
            if (!id)
                throw ManagedFileError(int(i + 1), u"Missing or invalid id."_s);

            std::optional<HostPattern> pattern;
            if (i + 1 < count) {
                const auto host = ConfigTokenizer::tokenize(lines[i + 1]);
                if (host && host->keyword == u"host" && !host->arguments.isEmpty()) {
                    pattern = HostPattern::create(host->arguments.first());
                    // After the first pattern only "!" exclusions may follow. They are checked but
                    // not stored, because encodedLines works them out again from the overlaps.
                    for (qsizetype a = 1; pattern && a < host->arguments.size(); ++a) {
                        if (!host->arguments[a].startsWith(u'!'))
                            pattern.reset();
                    }
                }
            }
            if (!pattern)
                throw ManagedFileError(int(i + 2), u"Expected a Host line for this address."_s);

            std::optional<QString> hostName;
            std::optional<QString> user;
            std::optional<int> port;
            QStringList identities;
            qsizetype e = i + 2;
            for (; e < count; ++e) {
                const QString &line = lines[e];
                // A blank or unindented line ends the block, and the outer loop goes on from it.
                if (line.isEmpty() || !isIndented(line))
                    break;
                const auto option = ConfigTokenizer::tokenize(line);
                if (!option)
                    break;
                const int lineNumber = int(e + 1);
                if (option->keyword == u"hostname") {
                    hostName = firstArgument(*option);
                } else if (option->keyword == u"user") {
                    user = firstArgument(*option);
                } else if (option->keyword == u"port") {
                    const auto value =
                        option->arguments.isEmpty() ? std::nullopt : parsePort(option->arguments.first());
                    if (!value)
                        throw ManagedFileError(lineNumber, u"Invalid port."_s);
                    port = value;
                } else if (option->keyword == u"identityfile") {
                    if (option->arguments.isEmpty())
                        throw ManagedFileError(lineNumber, u"Empty IdentityFile."_s);
                    identities.append(env.expandIdentityPath(option->arguments.first()));
                } else if (option->keyword != u"identitiesonly") {
                    // IdentitiesOnly passes without its value being read, since encodedLines
                    // writes "yes" for every keyed address anyway. Any other option is refused:
                    // the result has no place for it, and the next write would lose it.
                    throw ManagedFileError(lineNumber,
                                           u"Unexpected option \u201C"_s + option->keyword + u"\u201D."_s);
                }
            }
            // Checked once the block has been read, so a missing IdentityFile and a second one are
            // both refused.
            if (identities.size() != 1)
                throw ManagedFileError(int(e + 1), u"Each address needs exactly one IdentityFile."_s);
            checkUnique(*pattern, *id, int(e + 1));
            result.addresses.append(Address(*id, *pattern, identities.first(), hostName, user, port));
            i = e;
        } else if (trimmed.startsWith(unassignedMarker)) {
            const auto attributes = parseAttributes(trimmed.mid(unassignedMarker.size()));
            const auto id = Text::parseUuid(attributes.value(u"id"_s));
            const auto pattern = attributes.contains(u"pattern"_s)
                                     ? HostPattern::create(attributes.value(u"pattern"_s))
                                     : std::nullopt;
            if (!id || !pattern)
                throw ManagedFileError(int(i + 1), u"Invalid unassigned address."_s);
            checkUnique(*pattern, *id, int(i + 1));
            std::optional<QString> hostName;
            std::optional<QString> user;
            if (attributes.contains(u"hostname"_s))
                hostName = attributes.value(u"hostname"_s);
            if (attributes.contains(u"user"_s))
                user = attributes.value(u"user"_s);
            // A port that can't be read leaves the address without one here, whereas in a keyed
            // block it is an error.
            const auto port =
                attributes.contains(u"port"_s) ? parsePort(attributes.value(u"port"_s)) : std::nullopt;
            result.addresses.append(Address(*id, *pattern, std::nullopt, hostName, user, port));
            ++i;
        } else if (trimmed.startsWith(defaultsMarker)) {
            const auto host = i + 1 < count ? ConfigTokenizer::tokenize(lines[i + 1]) : std::nullopt;
            if (!host || host->keyword != u"host" || host->arguments != QStringList{u"*"_s})
                throw ManagedFileError(int(i + 2), u"Expected \u201CHost *\u201D after @defaults."_s);
            result.keychainDefaults = true;
            qsizetype j = i + 2;
            for (; j < count; ++j) {
                // An empty line is not indented either, so this ends the block at a blank line as
                // well.
                if (!isIndented(lines[j]))
                    break;
                const auto option = ConfigTokenizer::tokenize(lines[j]);
                if (!option)
                    break;
                // A UseKeychain line from a Mac is refused here when this ssh would reject it.
                const bool known = option->keyword == u"addkeystoagent" ||
                                   (option->keyword == u"usekeychain" && writesUseKeychain());
                if (!known)
                    throw ManagedFileError(int(j + 1), u"Unexpected option \u201C"_s + option->keyword +
                                                           u"\u201D in defaults."_s);
            }
            i = j;
        } else if (trimmed.startsWith(u'#')) {
            // Plain comments, the header lines among them. This branch has to come after the
            // marker branches, because markers start with "#" too.
            ++i;
        } else {
            throw ManagedFileError(int(i + 1),
                                   u"Unexpected line \u201C"_s + trimmed.toString() + u"\u201D."_s);
        }
    }
    return result;
}

// Goes through the lines once with at most one address pending: a Host line starts it, the options
// below fill it in, and flush stores it at the next Host or Match line or at the end. Ids are
// created anew, since the address markers are not read. When a pattern occurs twice, the first one
// stored wins.
ManagedConfig salvage(QStringView text, const SSHEnvironment &env) {
    const ConfigFile file(env.managedConfigURL, text);
    ManagedConfig result;
    QSet<QString> taken;
    std::optional<Address> pending;

    auto flush = [&] {
        // A block that never named a key is dropped. That also keeps the "Host *" of the defaults
        // block from turning into an address.
        if (pending && pending->isAssigned() && !taken.contains(pending->pattern.text())) {
            taken.insert(pending->pattern.text());
            result.addresses.append(*pending);
        }
        pending.reset();
    };

    for (const ConfigLine &line : file.lines) {
        const QString raw = line.raw();
        const QStringView trimmed = Text::trimmedBlanks(raw);
        if (trimmed.startsWith(unassignedMarker)) {
            const auto attributes = parseAttributes(trimmed.mid(unassignedMarker.size()));
            if (!attributes.contains(u"pattern"_s))
                continue;
            const auto pattern = HostPattern::create(attributes.value(u"pattern"_s));
            if (pattern && !taken.contains(pattern->text())) {
                taken.insert(pattern->text());
                // Only the pattern of an unassigned address is recovered; its host name, user and
                // port are left behind.
                result.addresses.append(Address(QUuid::createUuid(), *pattern));
            }
            continue;
        }
        if (!line.keyword())
            continue;
        const QString &keyword = *line.keyword();
        const QStringList &arguments = line.arguments();
        const std::optional<QString> first =
            arguments.isEmpty() ? std::nullopt : std::optional<QString>(arguments.first());
        if (keyword == u"host" || keyword == u"match") {
            // A Match line flushes too and starts nothing, so the options below it can't end up in
            // the address before it.
            flush();
            if (keyword == u"host") {
                // The first argument without "!" is taken, wherever it stands: "Host !a b" gives
                // b. If that pattern is invalid, nothing is pending and the block's address
                // options are ignored.
                const auto positive = std::find_if(arguments.begin(), arguments.end(),
                                                   [](const QString &a) { return !a.startsWith(u'!'); });
                if (positive != arguments.end()) {
                    if (const auto pattern = HostPattern::create(*positive))
                        pending = Address(QUuid::createUuid(), *pattern);
                }
            }
        } else if (keyword == u"identityfile") {
            // The first IdentityFile of a block counts and later ones are ignored, while for
            // HostName, User and Port the last line stands.
            if (pending && !pending->isAssigned() && first)
                pending->keyID = env.expandIdentityPath(*first);
        } else if (keyword == u"hostname") {
            if (pending)
                pending->hostName = first;
        } else if (keyword == u"user") {
            if (pending)
                pending->user = first;
        } else if (keyword == u"port") {
            if (pending)
                pending->port = first ? parsePort(*first) : std::nullopt;
        } else if (keyword == u"usekeychain" || (keyword == u"addkeystoagent" && !writesUseKeychain())) {
            // Where ssh lacks UseKeychain, AddKeysToAgent is all the defaults block holds.
            result.keychainDefaults = true;
        }
    }
    // No further Host line follows the last block, so it has to be stored here.
    flush();
    return result;
}

} // namespace ManagedFileCodec
