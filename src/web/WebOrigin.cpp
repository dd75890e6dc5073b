#include "WebOrigin.h"

#include <QRegularExpression>
#include <QUrl>

namespace WebOrigin {

std::optional<QString> normalized(const QString &origin)
{
    const QString text = origin.trimmed();
    // Only scheme, host and an optional port: a trailing slash or anything after it is no origin.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#@\\s]+$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    // The regular expression has already ruled out paths, queries and user info; StrictMode also
    // makes QUrl reject malformed parts rather than repair them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    int defaultPort = 0;
    if (scheme == QLatin1String("http"))
        defaultPort = 80;
    else if (scheme == QLatin1String("https"))
        defaultPort = 443;
    else
        return std::nullopt;
    const int port = url.port(defaultPort);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return scheme + QStringLiteral("://") + host + u':' + QString::number(port);
}

QStringList parseList(const QString &spaceSeparated, QStringList *invalid)
{
    QStringList origins;
    const QStringList entries = spaceSeparated.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const std::optional<QString> origin = normalized(entry);
        if (!origin) {
            if (invalid)
                invalid->append(entry);
        } else if (!origins.contains(*origin)) {
            origins.append(*origin);
        }
    }
    return origins;
}

std::optional<QString> extension(const QString &origin)
{
    static const QRegularExpression shape(
        QStringLiteral("^(?:chrome-extension://[a-p]{32}"
                       "|moz-extension://[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$"));
    const QString text = origin.trimmed().toLower();
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    return text;
}

} // namespace WebOrigin
