#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small TLS server on 127.0.0.1 (or ::1) for the key-exchange client's tests, on a
// thread of its own: it answers each connection with the response it was
// given, or misbehaves as told. It exports the keys of each session with
// the RFC's label and context bytes, written out here independently of the
// code under test.
class NtsKeServer {
public:
    enum class Alpn {
        Ntske,  // selects "ntske/1"
        Other,  // knows only "http/1.1": refuses the handshake with no_application_protocol
        Ignore, // takes no part in ALPN, as a plain TLS server does
    };
    struct Options {
        QString certificateFile;
        QString keyFile;
        Alpn alpn = Alpn::Ntske;
        bool tls12Only = false;
        bool silent = false;  // accepts TCP connections and never says a word
        bool reset = false;   // accepts TCP connections and resets them at once
        QByteArray response;  // sent once the request is in, then close_notify
        quint16 port = 0;     // 0: a free one
        bool ipv6 = false;    // listens on ::1 instead
    };
    struct ExportedKeys {
        std::array<std::uint8_t, 32> clientToServer{};
        std::array<std::uint8_t, 32> serverToClient{};
    };

    NtsKeServer();
    NtsKeServer(const NtsKeServer &) = delete;
    NtsKeServer &operator=(const NtsKeServer &) = delete;
    ~NtsKeServer();

    bool Start(const Options &options, QString *error);
    std::uint16_t Port() const { return port; }

    // What the last client sent, the server name it asked for (SNI), and the keys of its session.
    QByteArray LastRequest() const;
    QString LastServerName() const;
    ExportedKeys LastKeys() const;

private:
    struct Tls;

    void Serve();
    void Answer(int connection);

    Options options;
    std::unique_ptr<Tls> tls;
    int listener = -1;
    int stop = -1;
    std::uint16_t port = 0;
    std::thread thread;
    std::vector<int> held; // the silent server's connections
    mutable std::mutex mutex;
    QByteArray lastRequest;
    QString lastServerName;
    ExportedKeys lastKeys;
};
