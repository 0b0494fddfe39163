#include "ntskeserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int ConnectionTimeoutSeconds = 10; // a client that stalls cannot hold the thread longer
constexpr unsigned char Ntske[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'};
constexpr unsigned char Http[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr char Label[] = "EXPORTER-network-time-security";
// Protocol NTPv4 (0), AEAD_AES_SIV_CMAC_256 (15), then 0 for C2S, 1 for S2C.
constexpr unsigned char ClientToServerContext[] = {0x00, 0x00, 0x00, 0x0F, 0x00};
constexpr unsigned char ServerToClientContext[] = {0x00, 0x00, 0x00, 0x0F, 0x01};
constexpr unsigned char EndOfMessage[] = {0x80, 0x00, 0x00, 0x00};

int SelectAlpn(SSL *, const unsigned char **out, unsigned char *outLength, const unsigned char *in,
               unsigned int inLength, void *argument)
{
    const auto alpn = *static_cast<const NtsKeServer::Alpn *>(argument);
    const unsigned char *wanted = alpn == NtsKeServer::Alpn::Ntske ? Ntske : Http;
    const unsigned int wantedLength = alpn == NtsKeServer::Alpn::Ntske ? sizeof Ntske : sizeof Http;
    unsigned char *chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, wanted, wantedLength, in, inLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

bool EndsWithEndOfMessage(const QByteArray &bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.constData() + bytes.size() - 4, EndOfMessage, 4) == 0;
}
} // namespace

struct NtsKeServer::Tls {
    SSL_CTX *context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

NtsKeServer::NtsKeServer() = default;

NtsKeServer::~NtsKeServer()
{
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stop, &one, sizeof one);
        thread.join();
    }
    for (const int connection : held)
        close(connection);
    if (listener >= 0)
        close(listener);
    if (stop >= 0)
        close(stop);
}

bool NtsKeServer::Start(const Options &given, QString *error)
{
    options = given;
    tls = std::make_unique<Tls>();
    tls->context = SSL_CTX_new(TLS_server_method());
    if (!tls->context
        || SSL_CTX_use_certificate_chain_file(tls->context, options.certificateFile.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(tls->context, options.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM)
            != 1) {
        *error = QStringLiteral("the test TLS server cannot use %1").arg(options.certificateFile);
        return false;
    }
    if (options.tls12Only)
        SSL_CTX_set_max_proto_version(tls->context, TLS1_2_VERSION);
    if (options.alpn != Alpn::Ignore)
        SSL_CTX_set_alpn_select_cb(tls->context, SelectAlpn, &options.alpn);

    sockaddr_storage address{};
    socklen_t length = 0;
    if (options.ipv6) {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(options.port);
        length = sizeof v6;
    } else {
        auto &v4 = reinterpret_cast<sockaddr_in &>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(options.port);
        length = sizeof v4;
    }
    listener = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop = eventfd(0, EFD_CLOEXEC);
    if (listener < 0 || stop < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        *error = QStringLiteral("the test TLS server cannot listen on %1: %2")
                     .arg(options.ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"), std::strerror(errno));
        return false;
    }
    port = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                              : reinterpret_cast<sockaddr_in &>(address).sin_port);
    thread = std::thread([this] { Serve(); });
    return true;
}

QByteArray NtsKeServer::LastRequest() const
{
    const std::lock_guard lock(mutex);
    return lastRequest;
}

QString NtsKeServer::LastServerName() const
{
    const std::lock_guard lock(mutex);
    return lastServerName;
}

NtsKeServer::ExportedKeys NtsKeServer::LastKeys() const
{
    const std::lock_guard lock(mutex);
    return lastKeys;
}

void NtsKeServer::Serve()
{
    // A client that hangs up early must not end the test with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (true) {
        pollfd watched[] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0)
            continue;
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (options.silent) {
            held.push_back(connection);
            continue;
        }
        if (options.reset) {
            const linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(connection);
            continue;
        }
        const timeval timeout{ConnectionTimeoutSeconds, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        Answer(connection);
        close(connection);
    }
}

void NtsKeServer::Answer(int connection)
{
    SSL *ssl = SSL_new(tls->context);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
        QByteArray request;
        char chunk[1024];
        int got = 0;
        while (!EndsWithEndOfMessage(request) && (got = SSL_read(ssl, chunk, sizeof chunk)) > 0)
            request.append(chunk, got);
        ExportedKeys keys;
        SSL_export_keying_material(ssl, keys.clientToServer.data(), keys.clientToServer.size(), Label,
                                   sizeof Label - 1, ClientToServerContext, sizeof ClientToServerContext, 1);
        SSL_export_keying_material(ssl, keys.serverToClient.data(), keys.serverToClient.size(), Label,
                                   sizeof Label - 1, ServerToClientContext, sizeof ServerToClientContext, 1);
        {
            const std::lock_guard lock(mutex);
            lastRequest = request;
            const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            lastServerName = name ? QString::fromUtf8(name) : QString();
            lastKeys = keys;
        }
        if (!options.response.isEmpty())
            SSL_write(ssl, options.response.constData(), int(options.response.size()));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}
