#include "udpendpoint.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>

namespace {
// Decimal text of 1..65535, or 0 when the text is anything else.
quint16 ParsePort(const QString &text, quint16 lowest)
{
    if (text.isEmpty() || text.size() > 5)
        return 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    const uint value = text.toUInt();
    return value >= lowest && value <= 65535 ? quint16(value) : 0;
}

[[noreturn]] void Fail(const QString &description)
{
    throw SendFailure(description.toStdString());
}
} // namespace

UdpEndpoint::UdpEndpoint(QObject *parent)
    : QObject(parent)
{
    connect(&socket, &QUdpSocket::readyRead, this, &UdpEndpoint::ReadPending);
    connect(&socket, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        emit WsError(int(error), socket.errorString());
    });
}

void UdpEndpoint::Open(const QString &localPort)
{
    const QString text = localPort.trimmed();
    const quint16 port = ParsePort(text, 0);
    if (port == 0 && text != u"0") {
        Later([this, localPort] {
            emit WsError(int(QAbstractSocket::UnsupportedSocketOperationError),
                         QStringLiteral("ローカルポート「%1」は0から65535までの数字ではありません").arg(localPort));
        });
        return;
    }
    socket.abort();
    // Dual-stack first; a machine without IPv6 still gets an IPv4 socket.
    // A bind failure is reported by errorOccurred, hence the blocked signals on the first try.
    bool bound;
    {
        const QSignalBlocker quiet(socket);
        bound = socket.bind(QHostAddress::Any, port);
    }
    if (!bound)
        bound = socket.bind(QHostAddress::AnyIPv4, port);
    if (bound)
        Later([this] { emit Ready(); });
}

UdpEndpoint::Destination UdpEndpoint::Send(const QString &host, const QString &port,
                                           const QByteArray &data)
{
    const QString hostText = host.trimmed();
    const QString portText = port.trimmed();
    if (hostText.isEmpty())
        Fail(QStringLiteral("サーバーのホスト名が空です"));
    const quint16 portNumber = ParsePort(portText, 1);
    if (portNumber == 0)
        Fail(QStringLiteral("ポート番号「%1」は1から65535までの数字ではありません").arg(port));
    if (socket.state() != QAbstractSocket::BoundState)
        Fail(QStringLiteral("UDPソケットが開いていません"));

    const QHostAddress address = Resolve(hostText);
    if (socket.writeDatagram(data, address, portNumber) != data.size())
        Fail(QStringLiteral("%1 への送信に失敗しました(%2)").arg(hostText, socket.errorString()));
    Later([this] { emit Sent(); });
    return {HostText(address), QString::number(portNumber)};
}

QHostAddress UdpEndpoint::Resolve(const QString &host) const
{
    // A literal needs no lookup; brackets around an IPv6 literal are accepted.
    QString literal = host;
    if (literal.startsWith(u'[') && literal.endsWith(u']'))
        literal = literal.mid(1, literal.size() - 2);
    QHostAddress address;
    if (address.setAddress(literal))
        return address;

    const QHostInfo info = QHostInfo::fromName(host);
    const bool ipv4Only = socket.localAddress().protocol() == QAbstractSocket::IPv4Protocol;
    for (const QHostAddress &candidate : info.addresses()) {
        if (!ipv4Only || candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    Fail(QStringLiteral("ホスト「%1」が見つかりません(%2)").arg(host, info.errorString()));
}

void UdpEndpoint::Close()
{
    socket.abort();
    Later([this] { emit Closed(); });
}

quint16 UdpEndpoint::LocalPort() const
{
    return socket.state() == QAbstractSocket::BoundState ? socket.localPort() : 0;
}

QString UdpEndpoint::HostText(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

void UdpEndpoint::ReadPending()
{
    // The read notifier fires again on the next turn while datagrams remain.
    for (int n = 0; n < MaxDatagramsPerTurn && socket.hasPendingDatagrams(); ++n) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (datagram.senderAddress().isNull())
            break; // the read failed; errorOccurred has reported why
        emit Received(HostText(datagram.senderAddress()), QString::number(datagram.senderPort()),
                      datagram.data());
    }
}

void UdpEndpoint::Later(std::function<void()> event)
{
    // Events reach their handlers from the event loop, after the call that caused them.
    QTimer::singleShot(0, this, std::move(event));
}
