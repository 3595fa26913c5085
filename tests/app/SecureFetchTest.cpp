/*
 * Fetches from a loopback server and from a closed port, and compares each outcome with a table of
 * expected reasons. The helper starts one request, waits until a result arrives or time is up, and
 * hands back everything delivered, so the test can check both the count and the content.
 */
#include "services/SecureFetch.h"

#include "ShellTestSupport.h"
#include "app/UpdaterTestSupport.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace mirabo::test {
namespace {

// Every result the request delivers, to see it arrive once.
std::vector<FetchResult> fetch(const FetchRequest& request)
{
    QNetworkAccessManager network;
    QObject context;
    std::vector<FetchResult> results;
    SecureFetch::start(network, request, &context, [&](FetchResult result) { results.push_back(std::move(result)); });
    // Gives up after 20 seconds. The list is then empty and the caller's check for exactly one
    // result fails, instead of the run hanging.
    testing::waitFor([&] { return !results.empty(); }, 20000);
    // A second delivery or a late abort would show up here.
    QTest::qWait(50);
    return results;
}

// Failures below HTTP name their own reason, never a status the server
// never sent.
TEST(SecureFetch, TransportFailuresSayWhatFailed)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    LoopbackServer server;
    server.setRoute("/feed", Route { 200, "[]", {}, -1, false });

    quint16 closedPort = 0;
    {
        // Listening without a port number makes the system pick a free one. The listener closes at
        // the end of the block, which leaves a port number that nothing listens on.
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        closedPort = listener.serverPort();
    }

    struct Case {
        const char* name;
        QUrl url;
        QList<QSslCertificate> trusted;
        std::optional<QString> reason; // none: the fetch succeeds
    };
    // The first two rows ask for the same URL and differ only in the certificates passed along,
    // which ties the handshake failure to the missing trust.
    const Case cases[] = {
        { "trusted", QUrl(server.url("/feed")), server.certificates(), std::nullopt },
        { "untrusted certificate", QUrl(server.url("/feed")), {}, QStringLiteral("handshake failed") },
        { "closed port", QUrl(QStringLiteral("https://127.0.0.1:%1/feed").arg(closedPort)), {},
            QStringLiteral("refused") },
    };
    for (const auto& c : cases) {
        FetchRequest request;
        request.url = c.url;
        request.limit = 1024;
        request.extraCaCertificates = c.trusted;
        const auto results = fetch(request);
        ASSERT_EQ(results.size(), 1u) << c.name;
        const FetchResult& result = results.front();
        EXPECT_EQ(result.ok, !c.reason) << c.name << ": " << result.error.toStdString();
        if (c.reason) {
            EXPECT_TRUE(result.error.contains(*c.reason, Qt::CaseInsensitive))
                << c.name << ": " << result.error.toStdString();
            EXPECT_FALSE(result.error.contains(QStringLiteral("status")))
                << c.name << ": " << result.error.toStdString();
        } else {
            EXPECT_EQ(result.body, "[]");
        }
    }
}

} // namespace
} // namespace mirabo::test
