#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The origins of web pages, as the allow-list holds them: scheme, host and port, nothing else.
namespace WebOrigin {

// "scheme://host:port" with the scheme and host in lower case and the port written out
// ("http://Example.com" gives "http://example.com:80"); nothing for a text that is not an
// http or https origin (a path, a query, user info, a missing host, the "null" origin).
std::optional<QString> normalized(const QString &origin);

// The entries of a space-separated list, each normalized and each once, in their order;
// `invalid` receives the entries that are not origins.
QStringList parseList(const QString &spaceSeparated, QStringList *invalid = nullptr);

// A browser extension's origin, "chrome-extension://ID" (32 letters a to p) or
// "moz-extension://UUID", in lower case; nothing for any other text. Extensions are never on
// the allow-list: they connect to pair, and receive cards once paired.
std::optional<QString> extension(const QString &origin);

} // namespace WebOrigin
