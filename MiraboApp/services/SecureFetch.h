#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QObject;

namespace mirabo {

// One GET of the updater: HTTPS only, every redirect included; TLS errors are
// never ignored; HTTP 200 is required; the body stops at a cap; a body shorter
// than announced is an error.
struct FetchRequest {
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    qint64 limit = 0;
    // Where the body is written; empty keeps it in memory.
    QString destinationPath;
    QList<QSslCertificate> extraCaCertificates;
    std::chrono::milliseconds timeout { 60000 };
};

struct FetchResult {
    bool ok = false;
    // The user-facing reason of a failure.
    QString error;
    // The body, when it was kept in memory.
    QByteArray body;
};

namespace SecureFetch {

// Whether the updater may request this address at all.
bool isAllowedUrl(const QUrl& url);

// Starts the request and returns; `done` runs once on the thread of
// `context`, and never after `context` is gone.
void start(QNetworkAccessManager& network, const FetchRequest& request, QObject* context,
    std::function<void(FetchResult)> done);

} // namespace SecureFetch

} // namespace mirabo
