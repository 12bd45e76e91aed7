/*
 * Adapts the address, host-pattern, key and include functions to types QML can handle: strings,
 * booleans, variant lists and maps. The rules themselves stay in the called classes; the methods
 * here convert the results, and an empty QVariant stands for no value. The environment given at
 * construction is the only state, and the calls that need a KeyOperations object build one from it
 * each time. QML obtains its instance through create().
 */
#include "Engine.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "AddressNormalizer.h"
#include "AppModel.h"
#include "AppRecords.h"
#include "HostPattern.h"
#include "IncludeInstaller.h"
#include "KeyOperations.h"
#include "KeyParsing.h"

namespace {

// The engine's passphrase check where this engine has one (it arrives with the key work's
// branch); without it every passphrase passes, as the tools themselves would take it.
template<typename Operations> QVariant passphraseProblemOf(const QString &passphrase) {
    // The requires test works only because the class is a template parameter: there, a missing
    // member makes it false, while in a plain function it would be a compile error. That is why a
    // helper used with one class is a template.
    if constexpr (requires { Operations::passphraseProblem(passphrase); })
        return optionalToVariant(Operations::passphraseProblem(passphrase));
    else
        return {};
}

} // namespace

Engine::Engine(SSHEnvironment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

// QML looks for a static method with this name and signature when it builds the singleton. The
// engine owns the object returned, so no parent is passed.
Engine *Engine::create(QQmlEngine *qmlEngine, QJSEngine *) {
    // "appModel" has to be set on the root context before QML first uses this singleton. The
    // instance is made once per engine, so a later property wouldn't replace the fallback
    // environment. An absent property, or one of another type, converts to a null pointer.
    if (qmlEngine)
        if (auto *model =
                qmlEngine->rootContext()->contextProperty(QStringLiteral("appModel")).value<AppModel *>())
            return new Engine(model->env());
    return new Engine(SSHEnvironment::standard(SSHEnvironment::currentExecutablePath()));
}

QVariantList Engine::parseAddresses(const QString &text) const {
    QVariantList entries;
    for (const AddressNormalizer::Entry &entry : AddressNormalizer::parseMany(text)) {
        QVariantMap map{{QStringLiteral("input"), entry.input}};
        // Both branches fill the same five keys, so a view can read each of them without first
        // checking that it exists.
        if (const auto *parsed = std::get_if<AddressNormalizer::Parsed>(&entry.result)) {
            map.insert(QStringLiteral("ok"), true);
            map.insert(QStringLiteral("pattern"), parsed->pattern.text());
            map.insert(QStringLiteral("port"), optionalToVariant(parsed->port));
            map.insert(QStringLiteral("error"), QVariant());
        } else {
            map.insert(QStringLiteral("ok"), false);
            map.insert(QStringLiteral("pattern"), QVariant());
            map.insert(QStringLiteral("port"), QVariant());
            // std::get throws if the result holds anything but a Failure here, so a further kind
            // of result would need its own branch.
            map.insert(QStringLiteral("error"),
                       std::get<AddressNormalizer::Failure>(entry.result).errorDescription());
        }
        entries.append(map);
    }
    return entries;
}

QVariant Engine::hostPattern(const QString &text) const {
    const auto pattern = HostPattern::create(text);
    return pattern ? QVariant(pattern->text()) : QVariant();
}

bool Engine::patternMatches(const QString &pattern, const QString &host) const {
    const auto parsed = HostPattern::create(pattern);
    // The optional is tested before it is used, so an invalid pattern matches no host.
    return parsed && parsed->matches(host);
}

QString Engine::sampleHost(const QString &pattern) const {
    const auto parsed = HostPattern::create(pattern);
    return parsed ? parsed->sampleHost() : QString();
}

bool Engine::isPublicKeyLine(const QString &text) const {
    return KeyParsing::parsePublicKey(text).has_value();
}

QVariant Engine::parsePublicKey(const QString &text) const {
    const auto key = KeyParsing::parsePublicKey(text);
    if (!key)
        return {};
    return QVariantMap{{QStringLiteral("type"), key->type},
                       {QStringLiteral("comment"), key->comment},
                       {QStringLiteral("line"), key->line}};
}

QString Engine::includeMarker() const {
    return IncludeInstaller::marker();
}

QString Engine::includeLine() const {
    // Exposed as a CONSTANT property, which holds because m_env isn't changed after construction.
    return IncludeInstaller::includeLine(m_env);
}

QVariantList Engine::keyTypes() const {
    QVariantList types;
    for (const KeyType &type : KeyType::allCases()) {
        // Copied one by one so that QML sees a list of numbers; a type without options gets an
        // empty list, not a missing key.
        QVariantList bits;
        for (int option : type.bitOptions())
            bits.append(option);
        types.append(QVariantMap{{QStringLiteral("rawValue"), type.rawValue()},
                                 {QStringLiteral("displayName"), type.displayName()},
                                 {QStringLiteral("bitOptions"), bits},
                                 {QStringLiteral("defaultBits"), optionalToVariant(type.defaultBits())},
                                 {QStringLiteral("defaultFileName"), type.defaultFileName()}});
    }
    return types;
}

QVariant Engine::nameProblem(const QString &name) const {
    return optionalToVariant(KeyOperations::nameProblem(name));
}

bool Engine::nameIsTaken(const QString &name) const {
    return KeyOperations(m_env).nameIsTaken(name);
}

QString Engine::suggestedName(const QString &keyType) const {
    const auto type = KeyType::fromRawValue(keyType);
    // An unknown raw value falls back to ed25519, so the caller gets a suggestion either way.
    return KeyOperations(m_env).suggestedName(type.value_or(KeyType::ed25519));
}

QString Engine::defaultComment() const {
    return KeyOperations::defaultComment();
}

QVariant Engine::commentProblem(const QString &comment) const {
    return optionalToVariant(KeyOperations::commentProblem(comment));
}

QVariant Engine::passphraseProblem(const QString &passphrase) const {
    return passphraseProblemOf<KeyOperations>(passphrase);
}

QString Engine::displayPath(const QString &path) const {
    // The leading "::" is needed: inside the class the plain name finds this one-argument method,
    // which hides the free function.
    return ::displayPath(path, m_env.homeDir);
}
