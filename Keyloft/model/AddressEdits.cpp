/*
 * Computes new address lists from old ones and leaves the caller's lists untouched, since the work
 * is done on copies. Pasted text passes through planPaste, then adding, whose counts and findings
 * pasteQuestion turns into a prompt. Addresses are matched by id when lists are compared or
 * merged, and by pattern text when entries are added or alias names checked. Undo and redo hand a
 * pair of lists to a commit callback; rebased and rebasedIfApplies can replay such a pair on a
 * list that has changed since, the second testing for conflicts before it calls the first.
 */
#include "AddressEdits.h"

#include <algorithm>

#include <array>
#include <optional>

#include <QHash>
#include <QRandomGenerator>

#include "AddressNormalizer.h"
#include "HostPattern.h"
#include "Text.h"

using namespace Qt::StringLiterals;

namespace AddressEdits {

// Ids that match nothing have no effect, so rebased can pass ids that the fresh list no longer
// holds.
QList<Address> deleting(const QList<Address> &addresses, const QSet<QUuid> &ids) {
    QList<Address> kept;
    kept.reserve(addresses.size());
    for (const Address &address : addresses) {
        if (!ids.contains(address.id))
            kept.append(address);
    }
    return kept;
}

// The list is taken by value: the loop writes to this function's own copy, and the caller's list
// stays as it was for use as the "before" of an undo step.
QList<Address> assigning(QList<Address> addresses, const QSet<QUuid> &ids,
                         const std::optional<QString> &keyID) {
    for (Address &address : addresses) {
        if (ids.contains(address.id))
            address.keyID = keyID;
    }
    return addresses;
}

QList<Address> updating(QList<Address> addresses, const Address &address) {
    for (Address &existing : addresses) {
        if (existing.id == address.id) {
            existing = address;
            // Ids are taken to be unique, so the search ends at the first match.
            break;
        }
    }
    return addresses;
}

QList<Address> repointing(QList<Address> addresses, const QString &keyID, const QString &newKeyID) {
    for (Address &address : addresses) {
        // An address without a key holds an empty optional, which is unequal to any string, so
        // unassigned addresses stay unassigned.
        if (address.keyID == keyID)
            address.keyID = newKeyID;
    }
    return addresses;
}

namespace {

// Random (version 4) UUIDs for the addresses of one edit. The system generator is slow per
// word (a hardware instruction or a system call for each), and a long paste needs four words
// for each new address, so it only seeds a generator of this edit's own, on the first UUID.
// The ids must be unique, not secret: 256 bits of seed make a repeat across edits as unlikely
// as between system UUIDs.
class UuidSource {
public:
    QUuid next() {
        if (!m_generator) {
            std::array<quint32, 8> seed{};
            QRandomGenerator::system()->fillRange(seed.data(), seed.size());
            m_generator.emplace(seed.data(), seed.data() + seed.size());
        }
        std::array<quint32, 4> words{};
        m_generator->fillRange(words.data(), words.size());
        // Reads words[2] and words[3] as eight bytes, lowest byte first: byte(5) takes words[3] (2
        // + 5 / 4) and shifts it by 8 (8 * (5 % 4)).
        const auto byte = [&](int index) { return uchar(words[2 + index / 4] >> (8 * (index % 4))); };
        // The low half of words[1] fills the second group and its high half the third, where the
        // top four bits give way to the version: 0xABCD becomes 0x4BCD. The first byte of the next
        // group keeps six random bits under the variant bits 10.
        return QUuid(words[0], ushort(words[1]), ushort((words[1] >> 16 & 0x0FFF) | 0x4000),
                     uchar((byte(0) & 0x3F) | 0x80), byte(1), byte(2), byte(3), byte(4), byte(5), byte(6),
                     byte(7));
    }

private:
    std::optional<QRandomGenerator> m_generator;
};

} // namespace

bool matchesEveryHost(const HostPattern &pattern) {
    qsizetype questions = 0;
    for (const QChar c : pattern.text()) {
        if (c == u'?')
            ++questions;
        else if (c != u'*')
            return false;
    }
    return questions <= 1;
}

namespace {

// The keywords of ssh_config(5) a pasted block is likely to hold, lower-cased.
const QSet<QString> &configKeywords() {
    // Built on the first call and shared afterwards. Entries must be lower-case, because the
    // lookup lowers the pasted word and compares exactly.
    static const QSet<QString> keywords{
        u"host"_s, u"match"_s, u"hostname"_s, u"user"_s, u"port"_s, u"identityfile"_s,
        u"identitiesonly"_s, u"identityagent"_s, u"proxyjump"_s, u"proxycommand"_s, u"forwardagent"_s,
        u"addkeystoagent"_s, u"usekeychain"_s, u"include"_s, u"localforward"_s, u"remoteforward"_s,
        u"dynamicforward"_s, u"serveraliveinterval"_s, u"serveralivecountmax"_s, u"stricthostkeychecking"_s,
        u"userknownhostsfile"_s, u"controlmaster"_s, u"controlpath"_s, u"controlpersist"_s,
        u"certificatefile"_s, u"preferredauthentications"_s, u"pubkeyauthentication"_s,
        u"passwordauthentication"_s, u"compression"_s, u"loglevel"_s, u"setenv"_s, u"sendenv"_s,
        u"requesttty"_s, u"remotecommand"_s, u"canonicalizehostname"_s, u"hostkeyalias"_s,
        u"bindaddress"_s, u"connecttimeout"_s, u"forwardx11"_s, u"ciphers"_s, u"macs"_s,
        u"kexalgorithms"_s, u"hostkeyalgorithms"_s, u"pubkeyacceptedalgorithms"_s,
        u"pubkeyacceptedkeytypes"_s, u"batchmode"_s, u"visualhostkey"_s, u"tcpkeepalive"_s,
        u"addressfamily"_s, u"globalknownhostsfile"_s, u"updatehostkeys"_s, u"hashknownhosts"_s,
    };
    return keywords;
}

// The keyword of a config line ("Host *", "  User=deploy"), or an empty view.
QStringView configKeyword(QStringView line) {
    // The result is a view into the caller's line, valid only while that text lives. For "
    // User=deploy" the scan stops at "=", leaving "User" as keyword and "=deploy" as the rest;
    // "User" or "User =" has no value and gives an empty view.
    const QStringView trimmed = line.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && trimmed[end] != u'=' && !trimmed[end].isSpace())
        ++end;
    const QStringView keyword = trimmed.left(end);
    // A keyword alone on its line is a host name as likely as a setting.
    if (keyword.isEmpty() || trimmed.mid(end).trimmed().isEmpty() || (trimmed.mid(end).trimmed() == u"="))
        return {};
    // The length test comes first, so a long pasted token is dropped without being lowered and
    // hashed. A keyword longer than 32 characters added to the set would not be found.
    if (keyword.size() > 32 || !configKeywords().contains(Text::lowered(keyword)))
        return {};
    return keyword;
}

} // namespace

PastePlan planPaste(const QString &text) {
    PastePlan plan;
    // The pieces are views into `text`, which outlives them here, so splitting copies no
    // characters.
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    qsizetype filled = 0;
    for (const QStringView line : lines) {
        if (!line.trimmed().isEmpty())
            ++filled;
    }
    // With fewer than two filled lines the text is passed on whole: a single line "user web1" may
    // well be two host names, and nothing is dropped from it.
    if (filled < 2) {
        plan.text = text;
        return plan;
    }
    QSet<QString> seen;
    QString kept;
    kept.reserve(text.size());
    for (const QStringView line : lines) {
        const QStringView keyword = configKeyword(line);
        if (keyword.isEmpty()) {
            kept += line;
            kept += u'\n';
            continue;
        }
        // Repeats are found without regard to case but reported as first written: the lines "Host
        // a", "host b" and "User c" give the keywords "Host" and "User".
        const QString lowered = Text::lowered(keyword);
        if (!seen.contains(lowered)) {
            seen.insert(lowered);
            plan.configKeywords.append(keyword.toString());
        }
    }
    // The rebuilt text ends in an added newline, so the original is handed back when no line was
    // left out.
    plan.text = plan.configKeywords.isEmpty() ? text : kept;
    return plan;
}

std::optional<PasteQuestion> pasteQuestion(const PastePlan &plan, const AddResult &result,
                                           const std::optional<QString> &keyName) {
    const qsizetype entries = result.accepted;
    // A pattern for every host needs a question only when a key goes with it; without a key name
    // the add is treated as an ordinary one.
    const bool everyHost = keyName && !result.everyHost.isEmpty();
    if (plan.configKeywords.isEmpty() && !everyHost)
        return std::nullopt;
    PasteQuestion question;
    QStringList message;
    if (everyHost) {
        question.title = u"Every host will use only %1"_s.arg(*keyName);
        // Both values go into one arg call, which fills the places in a single pass. With two
        // chained calls, a "%1" inside a key name could be taken for a place to fill.
        message.append(u"“%1” matches every host: ssh will offer only %2 to every server, and a server "
                       u"that accepts another of your keys will refuse you."_s.arg(result.everyHost.first(),
                                                                                  *keyName));
    }
    if (!plan.configKeywords.isEmpty()) {
        // When both problems occur, the title stays with the every-host warning, and the two
        // explanations are joined into one message.
        if (question.title.isEmpty())
            question.title = u"This reads as SSH config lines"_s;
        message.append(u"The lines starting with %1 are SSH config settings, not addresses: their words "
                       u"won't be added."_s.arg(plan.configKeywords.join(u", "_s)));
    }
    // The label stays empty in this case, which marks the question as information only. It can't
    // coincide with everyHost for a result of adding, which counts an entry as accepted before it
    // records its pattern there.
    if (entries == 0) {
        message.append(u"Nothing was added."_s);
    } else if (everyHost) {
        question.confirmLabel = u"Use Only %1"_s.arg(*keyName);
    } else {
        question.confirmLabel = entries == 1 ? u"Add 1 Address"_s : u"Add %1 Addresses"_s.arg(entries);
    }
    question.message = message.join(u' ');
    return question;
}

AddResult adding(const QList<Address> &addresses, const QString &text, const std::optional<QString> &keyID) {
    AddResult result{addresses, {}, {}, {}, 0};
    // The first address of each pattern text, as the edit looks patterns up.
    QHash<QString, qsizetype> firstIndex;
    // If the list already holds a pattern twice, the lowest row is kept in the lookup, so that row
    // is the one that takes the key.
    for (qsizetype i = 0; i < addresses.size(); ++i)
        if (!firstIndex.contains(addresses[i].pattern.text()))
            firstIndex.insert(addresses[i].pattern.text(), i);

    UuidSource uuids;
    const QList<AddressNormalizer::Entry> entries = AddressNormalizer::parseMany(text);
    // Room for the case where all entries are new, so neither the list nor the lookup has to grow
    // during the loop.
    result.addresses.reserve(addresses.size() + entries.size());
    firstIndex.reserve(addresses.size() + entries.size());
    for (const AddressNormalizer::Entry &entry : entries) {
        if (const auto *failure = std::get_if<AddressNormalizer::Failure>(&entry.result)) {
            // Both lists are appended together and so stay parallel. A refused entry skips the
            // count below and doesn't stop the entries after it.
            result.failures.append(entry.input + QStringLiteral(": ") + failure->errorDescription());
            result.refusedInputs.append(entry.input);
            continue;
        }
        const auto &parsed = std::get<AddressNormalizer::Parsed>(entry.result);
        // Counts entries, not new rows: with "a" already listed, the entries a, b, b give 3
        // accepted while the list grows by one.
        ++result.accepted;
        if (matchesEveryHost(parsed.pattern) && !result.everyHost.contains(parsed.pattern.text()))
            result.everyHost.append(parsed.pattern.text());
        const auto found = firstIndex.constFind(parsed.pattern.text());
        if (found != firstIndex.cend()) {
            // An existing address keeps its id, port and other fields; only its key changes.
            // Without a key to give, its present key stays, so adding a pattern again doesn't
            // unassign it.
            if (keyID)
                result.addresses[*found].keyID = keyID;
            continue;
        }
        // The size before the append is the row the new address will get. Recording it lets a
        // repeat later in the same text find this row instead of adding a second one.
        firstIndex.insert(parsed.pattern.text(), result.addresses.size());
        result.addresses.append(
            Address(uuids.next(), parsed.pattern, keyID, std::nullopt, std::nullopt, parsed.port));
    }
    return result;
}

QList<Address> rebased(QList<Address> fresh, const QList<Address> &before, const QList<Address> &after) {
    // The values point into `before`, which must stay unmodified while they are in use.
    QHash<QUuid, const Address *> previous;
    for (const Address &address : before)
        previous.insert(address.id, &address);
    QSet<QUuid> kept;
    for (const Address &address : after)
        kept.insert(address.id);
    QSet<QUuid> removed;
    for (const Address &address : before) {
        if (!kept.contains(address.id))
            removed.insert(address.id);
    }
    fresh = deleting(fresh, removed);
    for (const Address &address : after) {
        const auto old = previous.constFind(address.id);
        // What the edit left alone is skipped, so the fresh version survives. With before A1 B1,
        // after A1 B2 C1 and fresh A9 B1, the result is A9 B2 C1: A keeps the change made
        // elsewhere.
        if (old != previous.cend() && **old == address)
            continue;
        const auto found =
            std::find_if(fresh.begin(), fresh.end(), [&](const Address &a) { return a.id == address.id; });
        // An address changed by the edit but gone from the fresh list is put back at the end.
        // Where that is unwanted, rebasedIfApplies must make the decision first.
        if (found != fresh.end())
            *found = address;
        else
            fresh.append(address);
    }
    return fresh;
}

std::optional<QList<Address>> rebasedIfApplies(const QList<Address> &fresh, const QList<Address> &before,
                                               const QList<Address> &after) {
    // Both lookups point into `fresh`. They serve the checks only; the merge itself is left to
    // rebased once no conflict is found.
    QHash<QUuid, const Address *> onDisk;
    QHash<QString, const Address *> byPattern;
    for (const Address &address : fresh) {
        onDisk.insert(address.id, &address);
        byPattern.insert(address.pattern.text(), &address);
    }
    QHash<QUuid, const Address *> previous;
    for (const Address &address : before)
        previous.insert(address.id, &address);
    QSet<QUuid> kept;
    // A copy, since additions that the fresh list already has are taken out of it below while
    // `after` stays constant.
    QList<Address> edited = after;
    QSet<QUuid> taken;
    for (const Address &address : after) {
        kept.insert(address.id);
        const auto old = previous.constFind(address.id);
        const auto now = onDisk.constFind(address.id);
        if (old != previous.cend()) {
            if (**old == address)
                continue;
            // Changed here: the fresh list must still hold it as it was, or already as this
            // edit makes it (another writer made the same change).
            if (now == onDisk.cend() || (!(**now == **old) && !(**now == address)))
                return std::nullopt;
            continue;
        }
        if (now != onDisk.cend())
            continue; // the same address, already there
        const auto same = byPattern.constFind(address.pattern.text());
        // Two writers adding the same pattern give it different ids, so the id lookup above misses
        // it and only the text shows the match.
        if (same != byPattern.cend()) {
            // Added there too: the same rule is kept once; another key for it is a conflict.
            if ((*same)->keyID != address.keyID || (*same)->hostName != address.hostName ||
                (*same)->user != address.user || (*same)->port != address.port)
                return std::nullopt;
            // The fresh list's address is the one kept, with its own id; this edit's twin is left
            // out of the merge.
            taken.insert(address.id);
        }
    }
    for (const Address &address : before) {
        const auto now = onDisk.constFind(address.id);
        // A removal conflicts only if the address is still there in another form. One already gone
        // needs no work and isn't a refusal.
        if (!kept.contains(address.id) && now != onDisk.cend() && !(**now == address))
            return std::nullopt;
    }
    // Must happen before the merge: rebased matches by id alone and would append the twin, leaving
    // the pattern in the list twice.
    if (!taken.isEmpty())
        edited.removeIf([&](const Address &address) { return taken.contains(address.id); });
    return rebased(fresh, before, edited);
}

bool sameAddresses(const QList<Address> &a, const QList<Address> &b) {
    if (a.size() != b.size())
        return false;
    // One list shared by both (a commit's own list coming back): no need to look at it.
    if (a.constData() == b.constData())
        return true;
    QHash<QUuid, const Address *> byID;
    byID.reserve(a.size());
    for (const Address &address : a)
        byID.insert(address.id, &address);
    // A repeated id in `a` leaves fewer entries in the lookup than in the list, so the lookup
    // can't stand for it. The lists are then compared in order, and a mere reordering counts as a
    // difference.
    if (byID.size() != a.size())
        return a == b;
    for (const Address &address : b) {
        // Taking each match out makes a repeated id in `b` a difference.
        const auto found = byID.constFind(address.id);
        if (found == byID.cend() || !(**found == address))
            return false;
        byID.remove(address.id);
    }
    return true;
}

namespace {

// The part of a key name that may stand in a host pattern.
QString aliasSuffix(const std::optional<QString> &keyName) {
    // Takes off a leading "id_", then keeps ASCII letters, digits, "-" and "_": "id_Work Key"
    // gives "workkey". A missing key, a name with nothing left, or a bare key type such as
    // "id_ed25519" gives "alt".
    QString name = keyName.value_or(QStringLiteral("alt"));
    if (name.startsWith(u"id_"))
        name = name.mid(3);
    QString kept;
    for (const QChar c : Text::lowered(name)) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            kept.append(c);
    }
    if (kept.isEmpty() || kept == u"ed25519" || kept == u"rsa" || kept == u"ecdsa")
        return QStringLiteral("alt");
    return kept;
}

} // namespace

QString suggestedAliasName(const Address &address, const std::optional<QString> &keyName,
                           const QList<Address> &addresses) {
    // The host name is the base only when it could itself be an alias; patterns are lower-case.
    std::optional<HostPattern> base;
    if (address.hostName)
        base = HostPattern::create(*address.hostName);
    // Falls back to the address's own pattern when there is no host name, or when it is no valid
    // pattern or holds wildcards. After this line `base` has a value.
    if (!base || base->isWildcard())
        base = address.pattern;
    if (base->isWildcard())
        return {};

    QSet<QString> taken;
    taken.reserve(addresses.size());
    for (const Address &existing : addresses)
        taken.insert(existing.pattern.text());

    const QString stem = base->text() + u'-' + aliasSuffix(keyName);
    // The first try has no number: "git.example.com-work", then "git.example.com-work2",
    // "git.example.com-work3". The loop ends at the first free name, or with an empty result once
    // a candidate is refused as a pattern.
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? stem : stem + QString::number(n);
        const auto pattern = HostPattern::create(candidate);
        if (!pattern)
            return {};
        if (!taken.contains(pattern->text()))
            return pattern->text();
    }
}

std::optional<QString> aliasNameProblem(const QString &name, const QList<Address> &addresses) {
    const auto pattern = HostPattern::create(name);
    // Validity is tested first because the loop below reads the pattern. The comparison uses the
    // pattern's text, while the message shows the name as typed.
    if (!pattern || pattern->isWildcard())
        return QStringLiteral("“%1” isn't a valid alias name.").arg(name);
    for (const Address &address : addresses) {
        if (address.pattern.text() == pattern->text())
            return QStringLiteral("“%1” already exists.").arg(name);
    }
    return std::nullopt;
}

// The name must already have passed aliasNameProblem, as the created pattern is read without a
// test. An address with no host name of its own lends its pattern text instead, so an alias of
// "git.example.com" still connects to that host.
Address aliasAddress(const Address &address, const QString &name, const QString &targetKeyID) {
    return Address(QUuid::createUuid(), *HostPattern::create(name), targetKeyID,
                   address.hostName.value_or(address.pattern.text()), address.user, address.port);
}

} // namespace AddressEdits

AddressEditCommand::AddressEditCommand(QList<Address> before, QList<Address> after, const QString &actionName,
                                       Commit commit)
    : QUndoCommand(actionName), m_before(std::move(before)), m_after(std::move(after)),
      m_commit(std::move(commit)) {}

// The lists go in reverse, from after to before. QUndoStack deletes a command that is obsolete
// when its undo or redo returns, so a refused step leaves the history.
void AddressEditCommand::undo() {
    if (!m_commit(m_after, m_before, text(), Direction::undo))
        setObsolete(true);
}

void AddressEditCommand::redo() {
    // QUndoStack::push redoes at once; the edit is already applied by then.
    if (!m_pushed) {
        // Set once and kept, so only the call made by the push is skipped and later redoes reach
        // the commit.
        m_pushed = true;
        return;
    }
    if (!m_commit(m_before, m_after, text(), Direction::redo))
        setObsolete(true);
}
