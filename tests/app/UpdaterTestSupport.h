#pragma once

#include "app/AppModelFixture.h"
#include "services/ReleaseSignature.h"
#include "services/UpdaterManager.h"
#include "storage/Database.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace mirabo::test {

// An Ed25519 key pair made for one test.
class TestKeyPair {
public:
    TestKeyPair();
    ~TestKeyPair();
    TestKeyPair(const TestKeyPair&) = delete;
    TestKeyPair& operator=(const TestKeyPair&) = delete;

    Ed25519PublicKey publicKey() const;
    QByteArray sign(const QByteArray& message) const;

private:
    void* m_key;
};

// What a loopback server answers for one path.
struct Route {
    int status = 200;
    QByteArray body;
    // Extra response headers, such as a redirect's Location.
    std::map<std::string, std::string> headers;
    // Announce the full length but close after this many bytes.
    int truncateAfter = -1;
    // Send no length: the body ends when the connection closes.
    bool withoutLength = false;
};

// A python3 HTTP server on 127.0.0.1, with TLS under a certificate made for
// the test unless `plain`. Routes can change between requests; every request
// is logged.
class LoopbackServer {
public:
    explicit LoopbackServer(bool plain = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void setRoute(const std::string& path, const Route& route);
    QString url(const std::string& path) const;
    std::vector<std::string> requestedPaths() const;
    // The certificate clients must trust; empty for a plain server.
    QList<QSslCertificate> certificates() const;

private:
    void writeRoutes();

    std::string m_folder;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    bool m_plain;
    std::map<std::string, Route> m_routes;
};

// One member of a test archive.
struct ArchiveMember {
    enum class Type { file, folder, link };
    std::string name;
    Type type = Type::file;
    std::string content;
    std::string linkTarget;
    int mode = 0644;
};

// A gzip-compressed tar archive of exactly these members, written by python's
// tarfile so that hostile names and links can be made.
QByteArray makeArchive(const std::vector<ArchiveMember>& members);

// The members of a well-formed release tree `mirabo-<treeVersion>` whose
// RELEASE says `releaseText` and whose bin/mirabo records, in `started` two
// folders above itself, which version was started.
std::vector<ArchiveMember> releaseMembers(const std::string& treeVersion, const std::string& releaseText);

// Lays out an installed root: the tree `mirabo-<version>` with those members
// and the link `mirabo` pointing at it.
void installTree(const std::string& root, const std::string& version);

// Every entry below a folder with its type, link target and content, to tell
// whether anything changed.
std::map<std::string, std::string> manifest(const std::string& folder);

// An installed Mirabo 1.0.0 under a folder whose name would break any
// careless shell quoting, a loopback release server, a release key pair, and
// a manager wired to all of them.
class UpdaterFixture : public ::testing::Test {
protected:
    UpdaterFixture();

    UpdaterOptions options();
    std::unique_ptr<UpdaterManager> makeManager(UpdaterOptions options);
    // Runs the check that construction starts and waits for it to end.
    std::unique_ptr<UpdaterManager> checkedManager(UpdaterOptions options);
    // Serves a feed with one published release of that tag whose assets are
    // the given names, each at "/download/<name>".
    void serveFeed(const std::string& tag, const std::vector<std::string>& assetNames,
        const std::string& page = "https://example.test/releases/2");
    void serveRelease(const std::string& tag, const QByteArray& archive, const QByteArray& signature);
    std::vector<std::string> requestsFor(const std::string& prefix) const;

    TempDir temp;
    std::string parent;
    std::string root;
    std::string temporary;
    std::unique_ptr<Database> db;
    LoopbackServer server;
    TestKeyPair keys;
    std::vector<QUrl> opened;
    int quitCalls = 0;
};

} // namespace mirabo::test
