/*
 * Gathers keys, addresses and config hosts into one value and writes it out as compact JSON.
 * build() lists the known keys first and the missing ones after them, then the hosts, which point
 * to keys by id. Paths are resolved through keyForPath() so that such a pointer equals the id of a
 * listed key. toJson() writes the members in a fixed order and leaves out optional ones that
 * aren't set.
 */
#include "VisualizerPayload.h"

#include "KeyPalette.h"

namespace {

// JSON string text. U+2028 and U+2029 are escaped too: the text is spliced into a script.
void appendString(QByteArray &out, const QString &text) {
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    // Start of the text not yet written. Plain characters are copied in runs: for a"b, flush(1)
    // writes a, the escape follows, the start moves to 2 and the last flush writes b. Whole runs
    // also keep surrogate pairs together, which converting one UTF-16 unit at a time to UTF-8
    // would break.
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        // Two escapes in a row leave an empty run between them.
        if (end > runStart)
            out.append(QStringView(text).mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char *escape = nullptr;
        switch (c) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        default:
            break;
        }
        const bool needsHex = !escape && (c < 0x20 || c == 0x2028 || c == 0x2029);
        if (!escape && !needsHex)
            continue;
        flush(i);
        runStart = i + 1;
        if (escape) {
            out.append(escape);
        } else {
            // Four hex digits, highest first. The array has no closing zero, so it must be
            // appended with its size.
            const char u[] = {
                '\\', 'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
            out.append(u, sizeof u);
        }
    }
    flush(text.size());
    out.append('"');
}

void appendName(QByteArray &out, const char *name, bool first = false) {
    // The comma goes before a member, not after it, so optional members can be skipped freely. The
    // member passed as first must therefore be one that is written in every case. Names go out
    // unescaped and have to be plain literals.
    if (!first)
        out.append(',');
    out.append('"');
    out.append(name);
    out.append("\":");
}

void appendBool(QByteArray &out, bool value) {
    out.append(value ? "true" : "false");
}

} // namespace

QByteArray VisualizerPayload::toJson() const {
    QByteArray out;
    // A rough estimate that only saves reallocations; the buffer still grows when escapes or
    // non-ASCII text need more.
    out.reserve(256 + configText.size() + managedText.size() + keys.size() * 200 + hosts.size() * 120);
    out.append('{');
    appendName(out, "keys", true);
    out.append('[');
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const Key &key = keys.at(i);
        if (i > 0)
            out.append(',');
        out.append('{');
        appendName(out, "id", true);
        appendString(out, key.id);
        appendName(out, "name");
        appendString(out, key.name);
        appendName(out, "algo");
        appendString(out, key.algo);
        appendName(out, "color");
        appendString(out, key.color);
        if (key.fingerprint) {
            appendName(out, "fingerprint");
            appendString(out, *key.fingerprint);
        }
        appendName(out, "missing");
        appendBool(out, key.missing);
        appendName(out, "inAgent");
        appendBool(out, key.inAgent);
        appendName(out, "passphrase");
        appendBool(out, key.passphrase);
        appendName(out, "comment");
        appendString(out, key.comment);
        out.append('}');
    }
    out.append(']');
    appendName(out, "hosts");
    out.append('[');
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const Host &host = hosts.at(i);
        if (i > 0)
            out.append(',');
        out.append('{');
        appendName(out, "id", true);
        appendString(out, host.id);
        appendName(out, "pattern");
        appendString(out, host.pattern);
        if (host.keyID) {
            appendName(out, "keyID");
            appendString(out, *host.keyID);
        }
        appendName(out, "source");
        appendString(out, host.source);
        if (host.warn) {
            appendName(out, "warn");
            appendString(out, *host.warn);
        }
        out.append('}');
    }
    out.append(']');
    appendName(out, "configText");
    appendString(out, configText);
    appendName(out, "managedText");
    appendString(out, managedText);
    if (selectedKeyID) {
        appendName(out, "selectedKeyID");
        appendString(out, *selectedKeyID);
    }
    out.append('}');
    return out;
}

const SSHKey *VisualizerPayload::keyForPath(const QList<SSHKey> &keys, const QString &path) {
    // The first match in list order wins. The pointer leads into the caller's list, so it holds
    // only while that list lives unchanged.
    for (const SSHKey &key : keys) {
        if (key.identityPath == path || (key.privateKeyURL && *key.privateKeyURL == path))
            return &key;
        if (!key.publicKeyURL)
            continue;
        const QString &publicPath = *key.publicKeyURL;
        // Together the three tests mean "path plus .pub" without building that string: "/k/id.pub"
        // has 9 characters, "/k/id" has 5, and 9 is 5 + 4. A private key's path thus finds a key
        // known by its public file alone.
        if (publicPath == path || (publicPath.size() == path.size() + 4 && publicPath.startsWith(path) &&
                                   publicPath.endsWith(QLatin1StringView(".pub"))))
            return &key;
    }
    return nullptr;
}

QString VisualizerPayload::lastPathComponent(const QString &path) {
    qsizetype end = path.size();
    // Only the end index moves and the text is copied once, at the return: "/k/old/" goes from 7
    // to 6 and gives "old". A lone "/" is kept.
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const QStringView trimmed = QStringView(path).left(end);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0 || trimmed.size() == 1)
        return trimmed.toString();
    return trimmed.mid(slash + 1).toString();
}

QString VisualizerPayload::abbreviatingHome(const QString &path, const QString &homeDir) {
    QString home = homeDir;
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    // Without a real home folder there is nothing to abbreviate; with "/" as home, the root itself
    // would turn into "~".
    if (home.isEmpty() || home == u"/")
        return path;
    if (path == home)
        return QStringLiteral("~");
    // Reading the character after the home is within bounds because the equal case has already
    // returned, so the path is longer. It must be a slash: with home "/home/al", "/home/al/k"
    // becomes "~/k" and "/home/alan/k" stays.
    if (path.startsWith(home) && path.at(home.size()) == u'/')
        return u'~' + path.mid(home.size());
    return path;
}

VisualizerPayload VisualizerPayload::build(const Inputs &in) {
    VisualizerPayload payload;
    payload.keys.reserve(in.keys.size() + in.missingKeyPaths.size());
    for (const SSHKey &key : in.keys) {
        Key entry;
        entry.id = key.identityPath;
        entry.name = key.name;
        entry.algo = key.algorithm.displayName();
        entry.color = KeyPalette::colorHex(key);
        entry.fingerprint = key.fingerprint;
        // A key without a fingerprint can't be looked up and counts as not in the agent.
        entry.inAgent = key.fingerprint && in.agentFingerprints.contains(*key.fingerprint);
        entry.passphrase = key.encryption == SSHKey::Encryption::passphrase;
        entry.comment = key.comment;
        payload.keys.append(std::move(entry));
    }

    QStringList missingPaths = in.missingKeyPaths;
    // Addresses may name missing keys that the first list already has. Paths a, b with address
    // keys b, c, c give a, b, c, so an address adds no second entry for the same id.
    QSet<QString> listed(missingPaths.cbegin(), missingPaths.cend());
    for (const QString &keyID : in.missingAddressKeyIDs) {
        if (!listed.contains(keyID)) {
            listed.insert(keyID);
            missingPaths.append(keyID);
        }
    }
    for (const QString &path : std::as_const(missingPaths)) {
        Key entry;
        entry.id = path;
        entry.name = lastPathComponent(path);
        entry.algo = QStringLiteral("MISSING");
        entry.color = KeyPalette::missingHex();
        entry.missing = true;
        entry.comment = abbreviatingHome(path, in.homeDir);
        payload.keys.append(std::move(entry));
    }

    payload.hosts.reserve(in.addresses.size() + in.configHosts.size());
    for (const Address &address : in.addresses) {
        Host host;
        host.id = address.id.toString(QUuid::WithoutBraces).toUpper();
        host.pattern = address.pattern.text();
        if (address.keyID) {
            const SSHKey *key = keyForPath(in.keys, *address.keyID);
            // An address may name its key by another of the key's paths, so the listed id is used
            // instead. If no key matches, the raw path stays, which is also the id form of the
            // missing entries above.
            host.keyID = key ? key->identityPath : *address.keyID;
        }
        host.source = QStringLiteral("app");
        // Searched with an iterator so that an address without an entry leaves the warning unset,
        // and toJson() then omits it.
        if (const auto offers = in.alsoOffers.constFind(address.id); offers != in.alsoOffers.cend())
            host.warn = *offers;
        payload.hosts.append(std::move(host));
    }
    for (const ConfigHostUse &use : in.configHosts) {
        Host host;
        host.id = use.id();
        host.pattern = use.pattern;
        host.source = QStringLiteral("config");
        // A host without identity files gets neither a key nor a warning.
        if (!use.identityFiles.isEmpty()) {
            const QString &first = use.identityFiles.first();
            const SSHKey *key = keyForPath(in.keys, first);
            host.keyID = key ? key->identityPath : first;
            // A missing first file takes precedence over extra keys: "gone" and "work" warn only
            // that "gone" doesn't exist, while two known keys "home" and "work" give "Also offers
            // work".
            if (!key) {
                host.warn = lastPathComponent(first) + QStringLiteral(" doesn't exist");
            } else if (use.identityFiles.size() >= 2) {
                QStringList names;
                for (qsizetype i = 1; i < use.identityFiles.size(); ++i) {
                    const QString &path = use.identityFiles.at(i);
                    const SSHKey *other = keyForPath(in.keys, path);
                    names.append(other ? other->name : lastPathComponent(path));
                }
                host.warn = QStringLiteral("Also offers ") + names.join(QStringLiteral(", "));
            }
        }
        payload.hosts.append(std::move(host));
    }

    payload.configText = in.configText;
    payload.managedText = in.managedText;
    // Passed on as given, without the path resolution the hosts get, so it should already be a
    // key's id.
    payload.selectedKeyID = in.selectedKeyID;
    return payload;
}
