/*
 * Runs a single HTTPS GET on Qt's network stack and hands the outcome to a callback, with the body
 * either in memory or in a new file. `start` checks the address, opens the destination and wires
 * up the reply's signals; `readAvailable` takes in bytes as they arrive, and `complete` turns the
 * ended reply into a FetchResult. The handlers share one Transfer, in which a recorded failure
 * stops further reading and takes precedence over the reply's own error.
 */
#include "services/SecureFetch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace mirabo::SecureFetch {

namespace {

// Whole mebibytes are shown as such, so 268435456 becomes "256 MiB"; other sizes keep their exact
// count, so 64 gives "64 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QString::number(bytes >> 20) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// The state of one transfer, owned by the reply's handlers.
struct Transfer {
    FetchRequest request;
    std::function<void(FetchResult)> done;
    std::unique_ptr<QFile> file;
    QByteArray body;
    qint64 received = 0;
    QString failure;
    bool finished = false;

    // The first reason wins, so a later consequence cannot hide the cause. It is stored before
    // `abort` because aborting makes the reply emit `finished`, and `complete` then reads
    // `failure` to build the result.
    void fail(QNetworkReply* reply, const QString& reason)
    {
        if (failure.isEmpty())
            failure = reason;
        if (!reply->isFinished())
            reply->abort();
    }

    void finish(FetchResult result)
    {
        // Later calls are dropped, which keeps `done` to a single run.
        if (finished)
            return;
        finished = true;
        // Closed before `done`, so the callback can open or delete the file without a handle still
        // held here.
        if (file)
            file->close();
        done(std::move(result));
    }
};

int statusOf(QNetworkReply* reply)
{
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

void readAvailable(Transfer& transfer, QNetworkReply* reply)
{
    if (!transfer.failure.isEmpty())
        return;
    // Checked before any bytes are taken, so the body of an error page never reaches the file or
    // `body`.
    int status = statusOf(reply);
    if (status != 200) {
        transfer.fail(reply, QStringLiteral("The server answered with status %1.").arg(status));
        return;
    }
    QByteArray chunk = reply->readAll();
    // Counted before storing: a chunk that crosses the limit is dropped whole. With a limit of 64,
    // 60 bytes followed by 10 make 70 and fail, while exactly 64 pass.
    transfer.received += chunk.size();
    if (transfer.received > transfer.request.limit) {
        transfer.fail(
            reply, QStringLiteral("The download is larger than the allowed %1.").arg(sizeText(transfer.request.limit)));
        return;
    }
    if (transfer.file) {
        if (transfer.file->write(chunk) != chunk.size())
            transfer.fail(
                reply, QStringLiteral("The download could not be saved: %1").arg(transfer.file->errorString()));
    } else {
        transfer.body.append(chunk);
    }
}

void complete(Transfer& transfer, QNetworkReply* reply)
{
    // A reply that never reached HTTP (refused, unknown host, a certificate
    // not trusted) has no status and no body: judging those first would name
    // "status 0" instead of the reason, and abort a reply that has ended.
    const bool transportFailed = reply->error() != QNetworkReply::NoError && statusOf(reply) == 0;
    // Picks up bytes that arrived after the last `readyRead`. A connection that broke in mid-body
    // has a status, so it is read here too and its error is reported below.
    if (transfer.failure.isEmpty() && !transportFailed)
        readAvailable(transfer, reply);
    FetchResult result;
    QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!transfer.failure.isEmpty()) {
        result.error = transfer.failure;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = QStringLiteral("The download failed: %1").arg(reply->errorString());
    } else if (statusOf(reply) != 200) {
        result.error = QStringLiteral("The server answered with status %1.").arg(statusOf(reply));
    } else if (announced.isValid() && announced.toLongLong() != transfer.received) {
        // A reply without an announced length skips this test; 1000 bytes announced and 900
        // received fail it.
        result.error = QStringLiteral("The download ended before it was complete.");
    } else if (transfer.file && !transfer.file->flush()) {
        // QFile buffers writes, so a full disk may first show up in this flush, after the `write`
        // calls succeeded.
        result.error = QStringLiteral("The download could not be saved: %1").arg(transfer.file->errorString());
    } else {
        result.ok = true;
        result.body = std::move(transfer.body);
    }
    transfer.finish(std::move(result));
}

} // namespace

bool isAllowedUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void start(QNetworkAccessManager& network, const FetchRequest& request, QObject* context,
    std::function<void(FetchResult)> done)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = request;
    transfer->done = std::move(done);
    auto deliverLater = [context, transfer](QString error) {
        // Always asynchronous, so callers see one order of events.
        QTimer::singleShot(0, context, [transfer, error] { transfer->finish(FetchResult { false, error, {} }); });
    };
    if (!isAllowedUrl(request.url)) {
        deliverLater(QStringLiteral("Updates are fetched over HTTPS only."));
        return;
    }
    if (!request.destinationPath.isEmpty()) {
        transfer->file = std::make_unique<QFile>(request.destinationPath);
        // NewOnly makes an existing file an error instead of overwriting it.
        if (!transfer->file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            deliverLater(QStringLiteral("The download could not be saved: %1").arg(transfer->file->errorString()));
            return;
        }
    }

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Under this policy Qt holds a redirect until `redirectAllowed` is emitted, so the handler
    // below can check the target before it is contacted.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(10);
    // This limits the time without any data moving, not the whole transfer: a slow but steady
    // download may run longer.
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!request.extraCaCertificates.isEmpty())
        tls.addCaCertificates(request.extraCaCertificates);
    networkRequest.setSslConfiguration(tls);

    QNetworkReply* reply = network.get(networkRequest);
    // The handlers are bound to the reply, not to `context`, so `finished` needs this guard to
    // drop the result once `context` is gone.
    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [transfer, reply](const QUrl& target) {
        if (isAllowedUrl(target))
            emit reply->redirectAllowed();
        else
            transfer->fail(reply, QStringLiteral("The download was redirected to an address that is not HTTPS."));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [transfer, reply] {
        // Refuses an oversized download from its headers, before the body is read. The count in
        // `readAvailable` still covers replies that announce no length.
        QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (statusOf(reply) == 200 && announced.isValid() && announced.toLongLong() > transfer->request.limit)
            transfer->fail(reply,
                QStringLiteral("The download is larger than the allowed %1.").arg(sizeText(transfer->request.limit)));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer, reply] {
        // A redirect's own body is not the download.
        int status = statusOf(reply);
        if (status >= 300 && status < 400) {
            reply->readAll();
            return;
        }
        readAvailable(*transfer, reply);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer, reply, guard] {
        // Deletion waits for the event loop because the reply is still emitting its signal. It
        // also destroys the connected handlers and, with them, their hold on the Transfer.
        reply->deleteLater();
        if (guard)
            complete(*transfer, reply);
    });
}

} // namespace mirabo::SecureFetch
