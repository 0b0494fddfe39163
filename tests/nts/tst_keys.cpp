#include <nts/keys.h>

#include <QtTest>

#include <ostream>
#include <type_traits>

using namespace Nts;

namespace {
template <typename T, typename = void>
struct Streamable : std::false_type {};
template <typename T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream &>() << std::declval<const T &>())>>
    : std::true_type {};

// A key must not be printed by accident, nor copied into a second place to wipe.
static_assert(!Streamable<SessionKey>::value);
static_assert(!std::is_copy_constructible_v<SessionKey> && !std::is_copy_assignable_v<SessionKey>);
static_assert(!std::is_convertible_v<SessionKey, ByteView>);
} // namespace

// The exporter's context bytes, and keys that leave nothing behind when moved.
class TestKeys : public QObject {
    Q_OBJECT

private slots:
    void exporterContext_data();
    void exporterContext();
    void sessionKey_takesTheFirstKeySizeBytes();
    void sessionKey_moveLeavesZerosBehind();
};

void TestKeys::exporterContext_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("context");
    QTest::newRow("client to server") << int(Direction::ClientToServer) << QByteArray("0000000f00");
    QTest::newRow("server to client") << int(Direction::ServerToClient) << QByteArray("0000000f01");
}

void TestKeys::exporterContext()
{
    QFETCH(int, direction);
    QFETCH(QByteArray, context);
    const auto bytes = ExporterContext(0, 15, Direction(direction));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex(), context);
}

void TestKeys::sessionKey_takesTheFirstKeySizeBytes()
{
    Bytes material(KeySize + 4);
    for (std::size_t i = 0; i < material.size(); ++i)
        material[i] = std::uint8_t(i + 1);
    const SessionKey key(material);
    QCOMPARE(key.Material().size(), KeySize);
    QVERIFY(std::equal(key.Material().begin(), key.Material().end(), material.begin()));
    const SessionKey shortKey(Bytes{7, 7});
    QCOMPARE(shortKey.Material()[1], std::uint8_t(7));
    QCOMPARE(shortKey.Material()[2], std::uint8_t(0));
}

void TestKeys::sessionKey_moveLeavesZerosBehind()
{
    SessionKey first(Bytes(KeySize, 0xAB));
    SessionKey second(std::move(first));
    QCOMPARE(second.Material()[0], std::uint8_t(0xAB));
    // The moved-from key is deliberately inspected: it must hold no copy of the secret.
    QVERIFY(std::all_of(first.Material().begin(), first.Material().end(), [](std::uint8_t b) { return b == 0; }));
    SessionKey third;
    third = std::move(second);
    QCOMPARE(third.Material()[31], std::uint8_t(0xAB));
    QVERIFY(std::all_of(second.Material().begin(), second.Material().end(), [](std::uint8_t b) { return b == 0; }));
}

QTEST_GUILESS_MAIN(TestKeys)
#include "tst_keys.moc"
