/*
 * Builds a disposable world for updater tests: an installed tree on disk, a release feed and its
 * downloads on a local HTTP server, and fresh signing keys. The server is a separate python3
 * process that shares one temporary folder with the C++ side: routes go in through a JSON file,
 * requests come back through a log, and the port arrives once on standard output. The fixture
 * points the updater's options at these pieces and records opened links and quit requests in its
 * own members. Feed and download routes have to be set before the manager asks for them, since an
 * unset path answers 404.
 */
#include "app/UpdaterTestSupport.h"

#include "platform/ChildProcess.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace mirabo::test {

namespace {

// The script reads routes.json anew for each GET, so a changed route takes effect without a
// restart. It logs the path before it answers, so a client that holds a response can already find
// its request in the log. Binding to port 0 lets the system pick a free port, which keeps parallel
// tests from colliding. Content-Length is computed before truncateAfter cuts the body, and that
// order is what makes a cut download look broken to the client.
const char* serverScript = R"PY(
import json, os, ssl, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(folder, 'log'), 'a') as log:
            log.write(self.path + '\n')
        with open(os.path.join(folder, 'routes.json')) as routes:
            route = json.load(routes).get(self.path, {'status': 404, 'body': ''})
        body = bytes.fromhex(route['body'])
        self.send_response(route['status'])
        for name, value in route.get('headers', {}).items():
            self.send_header(name, value)
        if not route.get('withoutLength'):
            self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        if route.get('truncateAfter', -1) >= 0:
            body = body[:route['truncateAfter']]
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except Exception:
            pass
        self.close_connection = True

server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if sys.argv[2] == 'tls':
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Members are built from TarInfo records rather than from files on disk, so names such as "../x"
// and dangling links go into the archive as given. Folders and links carry no data; a file's size
// must be set before addfile, which copies just that many bytes.
const char* archiveScript = R"PY(
import io, json, sys, tarfile
members = json.load(open(sys.argv[1]))
with tarfile.open(sys.argv[2], 'w:gz', format=tarfile.GNU_FORMAT) as archive:
    for member in members:
        info = tarfile.TarInfo(member['name'])
        info.mode = member['mode']
        info.mtime = 0
        if member['type'] == 'folder':
            info.type = tarfile.DIRTYPE
            archive.addfile(info)
        elif member['type'] == 'link':
            info.type = tarfile.SYMTYPE
            info.linkname = member['target']
            archive.addfile(info)
        else:
            data = bytes.fromhex(member['content'])
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
)PY";

// From mirabo-1.0.0/bin the path "$here/../../started" lands beside the version tree, in the
// install root. Starting it through the `mirabo` link gives the same place, because ".." is
// resolved from the link's real target. The tools have absolute paths, so the script does not
// depend on PATH.
const char* launcherScript = "#!/bin/sh\n"
                             "here=$(/usr/bin/dirname -- \"$0\")\n"
                             "/bin/cat -- \"$here/../RELEASE\" > \"$here/../../started\"\n";

// Waits for the program and turns any failure into an exception that carries its error output, so
// a broken setup step stops the test there.
void run(const std::string& program, const std::vector<std::string>& arguments)
{
    ChildProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.timeLimit = std::chrono::seconds(60);
    ChildResult result = ChildProcess::run(options);
    if (!result.succeeded())
        throw std::runtime_error(program + " failed: " + result.standardError);
}

std::string makeTempFolder()
{
    std::string pattern = fs::temp_directory_path().string() + "/mirabo-test-server-XXXXXX";
    // mkdtemp replaces the six X characters in place, so after the call `pattern` holds the name
    // of the folder it created.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

TestKeyPair::TestKeyPair()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!m_key)
        throw std::runtime_error("no Ed25519 key");
}

TestKeyPair::~TestKeyPair()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

Ed25519PublicKey TestKeyPair::publicKey() const
{
    Ed25519PublicKey key {};
    size_t size = key.size();
    // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key), key.data(), &size);
    return key;
}

QByteArray TestKeyPair::sign(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t size = 64;
    // The digest stays null because Ed25519 does its own hashing. It also has no incremental form,
    // so the whole message goes to a single EVP_DigestSign call, which yields 64 bytes.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key));
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
        reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

// The order matters: the script, log, routes and certificate must be on disk before the process
// starts, as it loads the certificate at startup and may be asked for a route right after.
LoopbackServer::LoopbackServer(bool plain)
    : m_folder(makeTempFolder())
    , m_plain(plain)
{
    writeFile(m_folder + "/server.py", serverScript);
    writeFile(m_folder + "/log", "");
    writeRoutes();
    if (!plain) {
        // The address is repeated in subjectAltName because clients match an IP address there
        // rather than in the common name. -nodes leaves the key unencrypted, so python can load it
        // without a passphrase.
        run("openssl",
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                m_folder + "/key.pem", "-out", m_folder + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1" });
    }
    m_process = std::make_unique<QProcess>();
    // Standard output is kept for the port number, while python's errors go straight to the test's
    // own error output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/bin/python3"),
        { QString::fromStdString(m_folder + "/server.py"), QString::fromStdString(m_folder),
            plain ? QStringLiteral("plain") : QStringLiteral("tls") });
    // The script prints its port after the socket is bound and listening, so once the line can be
    // read, clients can connect.
    if (!m_process->waitForStarted(10000) || !m_process->waitForReadyRead(10000))
        throw std::runtime_error("the loopback server did not start");
    m_port = m_process->readLine().trimmed().toInt();
}

LoopbackServer::~LoopbackServer()
{
    // serve_forever does not return by itself, so the process is killed, and waited for, before
    // the folder it uses is removed.
    m_process->kill();
    m_process->waitForFinished(5000);
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

void LoopbackServer::setRoute(const std::string& path, const Route& route)
{
    m_routes[path] = route;
    writeRoutes();
}

void LoopbackServer::writeRoutes()
{
    QJsonObject routes;
    for (const auto& [path, route] : m_routes) {
        QJsonObject headers;
        for (const auto& [name, value] : route.headers)
            headers[QString::fromStdString(name)] = QString::fromStdString(value);
        // Bodies travel as hex because JSON strings cannot hold arbitrary bytes. With a 10-byte
        // body and truncateAfter 4, the client is promised 10 bytes and gets 4; 0 sends none, and
        // a negative value sends the whole body.
        routes[QString::fromStdString(path)] = QJsonObject { { "status", route.status },
            { "body", QString::fromLatin1(route.body.toHex()) }, { "headers", headers },
            { "truncateAfter", route.truncateAfter }, { "withoutLength", route.withoutLength } };
    }
    // Replaced in one rename, so the server never reads half a file.
    writeFile(m_folder + "/routes.json.new", QJsonDocument(routes).toJson().toStdString());
    fs::rename(m_folder + "/routes.json.new", m_folder + "/routes.json");
}

QString LoopbackServer::url(const std::string& path) const
{
    // The host is the literal address the certificate was made for. The path is filled in last, so
    // that an escape such as "%20" in it is not taken for a place marker by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_plain ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(m_port)
        .arg(QString::fromStdString(path));
}

// Paths come in the order they were logged, with repeats kept and any query string included.
std::vector<std::string> LoopbackServer::requestedPaths() const
{
    std::istringstream lines(readFile(m_folder + "/log"));
    std::vector<std::string> paths;
    for (std::string line; std::getline(lines, line);)
        paths.push_back(line);
    return paths;
}

QList<QSslCertificate> LoopbackServer::certificates() const
{
    if (m_plain)
        return {};
    return QSslCertificate::fromPath(QString::fromStdString(m_folder + "/cert.pem"));
}

QByteArray makeArchive(const std::vector<ArchiveMember>& members)
{
    QJsonArray list;
    for (const ArchiveMember& member : members) {
        const char* type = member.type == ArchiveMember::Type::folder ? "folder"
            : member.type == ArchiveMember::Type::link                ? "link"
                                                                      : "file";
        // The mode crosses as a plain number: 0755 is written as 493, which python reads back as
        // the same permission bits.
        list.append(QJsonObject { { "name", QString::fromStdString(member.name) }, { "type", type },
            { "content", QString::fromLatin1(QByteArray::fromStdString(member.content).toHex()) },
            { "target", QString::fromStdString(member.linkTarget) }, { "mode", member.mode } });
    }
    TempDir folder;
    writeFile(folder / "make.py", archiveScript);
    writeFile(folder / "members.json", QJsonDocument(list).toJson().toStdString());
    run("/usr/bin/python3", { folder / "make.py", folder / "members.json", folder / "out.tar.gz" });
    return QByteArray::fromStdString(readFile(folder / "out.tar.gz"));
}

// The two versions are separate so that a test can build a tree whose folder name and RELEASE text
// disagree.
std::vector<ArchiveMember> releaseMembers(const std::string& treeVersion, const std::string& releaseText)
{
    const std::string tree = "mirabo-" + treeVersion;
    using Type = ArchiveMember::Type;
    // Each folder precedes its contents, for extractors that work in order. Link targets are
    // relative to the tree: libexec leads to lib, which leads to bin.
    return {
        { tree, Type::folder, "", "", 0755 },
        { tree + "/bin", Type::folder, "", "", 0755 },
        { tree + "/bin/mirabo", Type::file, launcherScript, "", 0755 },
        { tree + "/RELEASE", Type::file, releaseText + "\n", "", 0644 },
        { tree + "/lib", Type::link, "", "bin", 0777 },
        // A link to a link, as shared libraries chain their names.
        { tree + "/libexec", Type::link, "", "lib", 0777 },
    };
}

void installTree(const std::string& root, const std::string& version)
{
    const std::string tree = root + "/mirabo-" + version;
    fs::create_directories(tree + "/bin");
    writeFile(tree + "/bin/mirabo", launcherScript);
    ::chmod((tree + "/bin/mirabo").c_str(), 0755);
    writeFile(tree + "/RELEASE", version + "\n");
    // The target is relative to the root, so the link holds no absolute path. create_symlink
    // throws if `mirabo` already exists, so a root takes one call.
    fs::create_symlink("mirabo-" + version, root + "/mirabo");
}

std::map<std::string, std::string> manifest(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string relative = entry.path().lexically_relative(folder).string();
        // Links are tested first because is_directory follows them, and the `mirabo` link would
        // otherwise be listed as a folder. The iterator does not descend into linked folders, so a
        // tree appears once. Permissions and times are not recorded, so a change to those alone
        // goes unnoticed.
        if (entry.is_symlink())
            entries[relative] = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[relative] = "folder";
        else
            entries[relative] = "file " + readFile(entry.path().string());
    }
    return entries;
}

} // namespace mirabo::test

namespace mirabo::test {

// `temp` is declared before the paths built from it and must stay so, as members are initialised
// in declaration order. If a shell ever expanded the folder's name, the command inside it would
// leave a file called `pwned`.
UpdaterFixture::UpdaterFixture()
    : parent(temp / "a b'c\"$(touch pwned)")
    , root(parent + "/apps")
    , temporary(temp / "tmp")
{
    ensureApplication();
    fs::create_directories(root);
    fs::create_directories(temporary);
    installTree(root, "1.0.0");
    db = std::make_unique<Database>(temp / "mirabo.db");
}

// The callbacks capture this fixture, so a manager made from these options must not call them
// after the fixture is gone. Tests can alter the returned copy before making a manager.
UpdaterOptions UpdaterFixture::options()
{
    UpdaterOptions result;
    result.feedUrl = server.url("/feed");
    result.publicKey = keys.publicKey();
    result.extraCaCertificates = server.certificates();
    result.installRoot = QString::fromStdString(root);
    result.temporaryFolder = QString::fromStdString(temporary);
    result.currentVersion = QStringLiteral("1.0.0");
    result.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    result.quit = [this] { ++quitCalls; };
    return result;
}

std::unique_ptr<UpdaterManager> UpdaterFixture::makeManager(UpdaterOptions options)
{
    return std::make_unique<UpdaterManager>(*db, std::move(options));
}

std::unique_ptr<UpdaterManager> UpdaterFixture::checkedManager(UpdaterOptions options)
{
    auto manager = makeManager(std::move(options));
    // A timeout is recorded as a test failure but does not stop the test, so the manager is
    // returned even if its check is still running.
    EXPECT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
    return manager;
}

void UpdaterFixture::serveFeed(
    const std::string& tag, const std::vector<std::string>& assetNames, const std::string& page)
{
    QJsonArray assets;
    for (const std::string& name : assetNames)
        assets.append(QJsonObject {
            { "name", QString::fromStdString(name) }, { "browser_download_url", server.url("/download/" + name) } });
    QJsonArray feed { QJsonObject { { "tag_name", QString::fromStdString(tag) },
        { "html_url", QString::fromStdString(page) }, { "draft", false }, { "prerelease", false },
        { "assets", assets } } };
    // This replaces any earlier feed. The assets are merely listed here; their download paths
    // answer 404 until they get routes of their own.
    server.setRoute("/feed", Route { 200, QJsonDocument(feed).toJson(), {}, -1, false });
}

// Tag "v2" gives "Mirabo-v2-linux-x86_64.tar.gz" and the same name with ".sig". The signature is
// served as passed in, without being checked against the archive, so a test can offer a wrong one.
void UpdaterFixture::serveRelease(const std::string& tag, const QByteArray& archive, const QByteArray& signature)
{
    const std::string name = "Mirabo-" + tag + "-linux-x86_64.tar.gz";
    serveFeed(tag, { name, name + ".sig" });
    server.setRoute("/download/" + name, Route { 200, archive, {}, -1, false });
    server.setRoute("/download/" + name + ".sig", Route { 200, signature, {}, -1, false });
}

std::vector<std::string> UpdaterFixture::requestsFor(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& path : server.requestedPaths()) {
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test; an empty prefix matches each path.
        if (path.rfind(prefix, 0) == 0)
            matching.push_back(path);
    }
    return matching;
}

} // namespace mirabo::test
