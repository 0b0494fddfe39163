#include "keyexchange.h"

#include "certificates.h"
#include "connection.h"
#include "kerecords.h"
#include "reasons.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string_view>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>

namespace Nts {

namespace {
using Kind = KeyExchangeFailureKind;

constexpr unsigned char AlpnOffer[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'}; // length-prefixed
constexpr std::string_view NtskeProtocol = "ntske/1";
constexpr std::size_t ReadChunk = 4096;

struct ContextFree {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
};

// A write to a connection the server closed raises SIGPIPE, which would end
// the program: blocked on this thread for the run, and one raised meanwhile
// taken away before the mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked()
    {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigpending(&before);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    }
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;
    ~SigpipeBlocked()
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&before, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t pipe;
    sigset_t before;
    sigset_t previous;
};

std::string Unbracketed(const std::string &host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool IsIpLiteral(const std::string &host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string OpenSslReason()
{
    const unsigned long error = ERR_peek_last_error();
    if (error == 0)
        return {};
    if (const char *reason = ERR_reason_error_string(error))
        return reason;
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// The outcome of an SSL call driven to its end: its result and SSL_get_error,
// or the failure of the wait for the socket.
struct Step {
    int result = 0;
    int error = SSL_ERROR_NONE;
    std::optional<KeyExchangeFailure> failure;
};

template <typename Call>
Step Drive(SSL *ssl, const Connection &connection, Deadline deadline, const CancelToken &cancel, Call call)
{
    while (true) {
        ERR_clear_error();
        const int result = call();
        if (result > 0)
            return {result, SSL_ERROR_NONE, std::nullopt};
        const int error = SSL_get_error(ssl, result);
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0)
            return {result, error, std::nullopt};
        if (auto failure = connection.Wait(events, deadline, cancel))
            return {result, error, failure};
    }
}

// OpenSSL ran out of memory in the call: whatever else it says follows from that.
bool OpenSslOutOfMemory()
{
    for (const unsigned long error : {ERR_peek_error(), ERR_peek_last_error()}) {
        if (error != 0 && ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE)
            return true;
    }
    return false;
}

KeyExchangeFailure HandshakeFailure(SSL *ssl)
{
    if (OpenSslOutOfMemory())
        return {Kind::NoResources, std::strerror(ENOMEM)};
    if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK)
        return VerificationFailure(verified);
    if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL)
        return {Kind::NotNtske, NoAlpnDetail()};
    const std::string reason = OpenSslReason();
    return {Kind::TlsFailed, reason.empty() ? ClosedDetail() : reason};
}

KeyExchangeFailure ResponseFailureOf(const ResponseFailure &failure)
{
    switch (failure.fault) {
    case ResponseFault::ServerError:
        return {Kind::ServerError, {}, failure.errorCode};
    case ResponseFault::ServerWarning:
        return {Kind::ServerWarning, {}, failure.errorCode};
    case ResponseFault::ProtocolNotNtpv4:
    case ResponseFault::AeadNotSupported:
        return {Kind::Unsupported, Detail(failure)};
    case ResponseFault::NoCookie:
        return {Kind::NoCookie, {}};
    default:
        return {Kind::NotNtske, Detail(failure)};
    }
}

// The TLS context: TLS 1.3 only, the peer verified against the system's
// store and the extra file, ALPN "ntske/1" offered.
std::variant<std::unique_ptr<SSL_CTX, ContextFree>, KeyExchangeFailure> MakeContext(const std::string &extraTrustFile)
{
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1
        || SSL_CTX_set_alpn_protos(context.get(), AlpnOffer, sizeof AlpnOffer) != 0)
        return KeyExchangeFailure{Kind::TlsFailed, OpenSslReason()};
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    errno = 0;
    TrustStore trust = SharedTrustStore(extraTrustFile);
    // A file that cannot be opened for want of descriptors or memory is not unreadable.
    if (!trust && (errno == EMFILE || errno == ENFILE || errno == ENOMEM))
        return KeyExchangeFailure{Kind::NoResources, std::strerror(errno)};
    if (!trust)
        return KeyExchangeFailure{Kind::TrustFileUnreadable, {}};
    SSL_CTX_set_cert_store(context.get(), trust.release()); // takes the reference
    return context;
}

// The server name and the name the certificate must hold: SNI and the host
// for a name, the IP address (and no SNI) for an address literal.
bool NameServer(SSL *ssl, const std::string &host)
{
    const std::string name = Unbracketed(host);
    if (IsIpLiteral(name))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
}

bool AgreedNtske(SSL *ssl)
{
    const unsigned char *selected = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &selected, &length);
    return selected && std::string_view(reinterpret_cast<const char *>(selected), length) == NtskeProtocol;
}

// The bytes up to and with End of Message; the failure when they do not come.
std::variant<Bytes, KeyExchangeFailure> ReadResponse(SSL *ssl, const Connection &connection, Deadline deadline,
                                                     const CancelToken &cancel)
{
    Bytes received;
    while (true) {
        const Framing framing = FrameResponse(received);
        if (framing.state == Framing::State::Complete) {
            received.resize(framing.length);
            return received;
        }
        if (framing.state == Framing::State::Oversized)
            return KeyExchangeFailure{Kind::NotNtske, OversizedDetail()};
        unsigned char chunk[ReadChunk];
        const Step step = Drive(ssl, connection, deadline, cancel, [&] { return SSL_read(ssl, chunk, sizeof chunk); });
        if (step.failure)
            return *step.failure;
        if (step.result <= 0) {
            // The server closed before End of Message: say what the bytes so far lack.
            if (step.error == SSL_ERROR_ZERO_RETURN || step.error == SSL_ERROR_SYSCALL) {
                const auto parsed = ParseKeResponse(received);
                if (const auto *failure = std::get_if<ResponseFailure>(&parsed))
                    return ResponseFailureOf(*failure);
            }
            return KeyExchangeFailure{Kind::TlsFailed, OpenSslReason()};
        }
        received.insert(received.end(), chunk, chunk + step.result);
    }
}

// Sends close_notify, without waiting for the server's.
void Close(SSL *ssl, const Connection &connection, Deadline deadline, const CancelToken &cancel)
{
    ERR_clear_error();
    while (SSL_shutdown(ssl) < 0 && SSL_get_error(ssl, -1) == SSL_ERROR_WANT_WRITE
           && !connection.Wait(POLLOUT, deadline, cancel)) {
    }
    ERR_clear_error();
}
} // namespace

KeyExchangeOutcome RunKeyExchange(const KeyExchangeRequest &request, const CancelToken &cancel)
{
    const SigpipeBlocked noSigpipe;
    const auto started = std::chrono::steady_clock::now();
    const Deadline deadline = started + std::chrono::milliseconds(request.deadlineMs);

    auto made = MakeContext(request.extraTrustFile);
    if (auto *failure = std::get_if<KeyExchangeFailure>(&made))
        return *failure;
    const auto &context = std::get<0>(made);

    Connection connection;
    if (auto failure = connection.Open(request.address, request.port, deadline, cancel))
        return *failure;

    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), connection.Descriptor()) != 1 || !NameServer(ssl.get(), request.host))
        return KeyExchangeFailure{Kind::TlsFailed, OpenSslReason()};

    const Step handshake = Drive(ssl.get(), connection, deadline, cancel, [&] { return SSL_connect(ssl.get()); });
    if (handshake.failure)
        return *handshake.failure;
    if (handshake.result <= 0)
        return HandshakeFailure(ssl.get());
    if (!AgreedNtske(ssl.get()))
        return KeyExchangeFailure{Kind::NotNtske, NoAlpnDetail()};

    const Bytes ask = BuildKeRequest();
    const Step sent = Drive(ssl.get(), connection, deadline, cancel,
                            [&] { return SSL_write(ssl.get(), ask.data(), int(ask.size())); });
    if (sent.failure)
        return *sent.failure;
    if (sent.result <= 0)
        return KeyExchangeFailure{Kind::TlsFailed, OpenSslReason()};

    auto read = ReadResponse(ssl.get(), connection, deadline, cancel);
    if (auto *failure = std::get_if<KeyExchangeFailure>(&read))
        return *failure;
    auto parsed = ParseKeResponse(std::get<Bytes>(read));
    if (auto *failure = std::get_if<ResponseFailure>(&parsed))
        return ResponseFailureOf(*failure);
    KeResponse &response = std::get<KeResponse>(parsed);

    std::optional<SessionKeys> keys = ExportKeys(ssl.get(), response.aead);
    if (!keys)
        return KeyExchangeFailure{Kind::TlsFailed, OpenSslReason()};
    Close(ssl.get(), connection, deadline, cancel);

    KeyExchangeResult result{std::move(*keys),
                             std::move(response.cookies),
                             response.aead,
                             response.ntpServer.value_or(request.host),
                             response.ntpPort.value_or(DefaultNtpPort),
                             SSL_get_version(ssl.get()),
                             0,
                             Summarise(SSL_get0_peer_certificate(ssl.get()))};
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace Nts
