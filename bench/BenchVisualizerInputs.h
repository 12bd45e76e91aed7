/*
 * Builds one large set of payload inputs in memory from index arithmetic; no file is read, and the
 * home folder is only text. The mix of rare and common cases is the same at each call, but the
 * address ids are random. Keys, addresses and hosts are tied together by key path strings alone.
 */
#pragma once

// The Config Matrix payload that the payload benchmark and the page benchmark both measure.

#include <QUuid>

#include "VisualizerPayload.h"

namespace BenchVisualizerInputs {

// 50 keys (every fifth in the agent, every seventh without fingerprint), 300 addresses over
// them (one in six keyless, one in ten naming a gone key), 100 config hosts, 50 KB of config.
inline VisualizerPayload::Inputs generated() {
    using namespace Qt::StringLiterals;
    VisualizerPayload::Inputs in;
    in.homeDir = u"/home/user"_s;
    for (int k = 0; k < 50; ++k) {
        SSHKey key;
        key.identityPath = u"/home/user/.ssh/id_%1"_s.arg(k);
        key.privateKeyURL = key.identityPath;
        key.publicKeyURL = key.identityPath + u".pub"_s;
        key.name = u"id_%1"_s.arg(k);
        key.algorithm = k % 2 ? SSHKey::Algorithm::rsa(4096) : SSHKey::Algorithm::ed25519();
        key.comment = u"user@host-%1"_s.arg(k);
        if (k % 7)
            key.fingerprint = u"SHA256:%1"_s.arg(QString(43, QChar(u'A' + k % 26)));
        key.encryption = k % 3 ? SSHKey::Encryption::none : SSHKey::Encryption::passphrase;
        // Keys 0 and 35 divide by seven too and have no fingerprint, so eight fingerprints are
        // inserted, not ten.
        if (k % 5 == 0 && key.fingerprint)
            in.agentFingerprints.insert(*key.fingerprint);
        in.keys.append(key);
    }
    for (int a = 0; a < 300; ++a) {
        // The tenths are tested first: address 30 divides by six as well, yet names gone_2. That
        // leaves 40 addresses without a key.
        std::optional<QString> keyID;
        if (a % 10 == 0)
            keyID = u"/home/user/.ssh/gone_%1"_s.arg(a % 4);
        else if (a % 6)
            keyID = u"/home/user/.ssh/id_%1"_s.arg(a % 50);
        Address address(QUuid::createUuid(), *HostPattern::create(u"host-%1.example.org"_s.arg(a)), keyID);
        // One entry per address, repeats included: 30 entries that name just gone_0 and gone_2.
        if (keyID && keyID->contains(u"gone"))
            in.missingAddressKeyIDs.append(*keyID);
        if (a % 25 == 0)
            in.alsoOffers.insert(address.id, u"Also offers id_1, id_2 (from config:12)"_s);
        in.addresses.append(address);
    }
    for (int h = 0; h < 100; ++h) {
        ConfigHostUse use;
        use.pattern = u"cfg-%1.lan"_s.arg(h);
        use.ruleID = u"/home/user/.ssh/config:%1"_s.arg(h * 4 + 1);
        use.fileURL = u"/home/user/.ssh/config"_s;
        use.lineNumber = h * 4 + 1;
        use.identityFiles = {u"/home/user/.ssh/id_%1"_s.arg(h % 50)};
        if (h % 4 == 0)
            use.identityFiles.append(u"/home/user/.ssh/id_%1"_s.arg((h + 1) % 50));
        // This replaces the list, including the second file just appended, since a multiple of 20
        // is also one of four.
        if (h % 20 == 0)
            use.identityFiles = {u"/home/user/.ssh/gone_cfg_%1"_s.arg(h)};
        in.configHosts.append(use);
    }
    in.missingKeyPaths = {u"/home/user/.ssh/gone_cfg_0"_s, u"/home/user/.ssh/gone_cfg_20"_s};
    // The text's own length supplies the number: the first block gets 0 and is 67 characters long,
    // so the second gets 67. The remainder keeps the last part of the IP address below 250.
    while (in.configText.size() < 50'000)
        in.configText += u"Host cfg-%1.lan\n    HostName 10.0.0.%1\n    IdentityFile ~/.ssh/id_%1\n\n"_s.arg(
            in.configText.size() % 250);
    for (int a = 0; a < 300; ++a)
        in.managedText +=
            u"Host host-%1.example.org\n    IdentityFile ~/.ssh/id_%2\n    IdentitiesOnly yes\n\n"_s.arg(a)
                .arg(a % 50);
    in.selectedKeyID = u"/home/user/.ssh/id_3"_s;
    return in;
}

} // namespace BenchVisualizerInputs
