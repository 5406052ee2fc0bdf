// The packet code on its own: checksums, the request we build, and how every kind of datagram and
// error-queue entry is judged against the request it might answer. No socket is opened here.
#include "platform/icmp_echo.h"
#include "platform/icmp_packet.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>
#include <netinet/in.h>
#include <optional>

using namespace platform;
using namespace platform::icmp;

Q_DECLARE_METATYPE(platform::icmp::OutcomeKind)

namespace {

std::span<const std::uint8_t> asBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray bytes;
    for (const int value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

std::uint32_t address(int a, int b, int c, int d) {
    const std::uint8_t octets[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, octets, sizeof networkOrder);
    return networkOrder;
}

QByteArray addressBytes(std::uint32_t networkOrder) {
    return QByteArray(reinterpret_cast<const char*>(&networkOrder), 4);
}

void putBigEndian16(QByteArray& bytes, int offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value);
}

// The request every row is judged against.
const std::uint32_t ourHost = address(127, 0, 0, 1);
const std::uint32_t target = address(127, 0, 0, 20);
const std::uint32_t router = address(127, 0, 0, 30);
constexpr std::uint16_t ourIdentifier = 0x1234;
constexpr std::uint16_t ourSequence = 0x0102;
const QByteArray ourPayload("Echo");

EchoRequestKey ourRequest(bool checkIdentifier = true) {
    EchoRequestKey key;
    key.destination = target;
    key.identifier = ourIdentifier;
    key.sequence = ourSequence;
    key.checkIdentifier = checkIdentifier;
    key.payload = asBytes(ourPayload);
    return key;
}

// An ICMP message with a correct checksum unless told otherwise; rest is the four bytes after the
// checksum (identifier and sequence for echo messages, unused for errors).
QByteArray icmpMessage(int type, int code, std::uint16_t identifier, std::uint16_t sequence,
                       const QByteArray& body, bool correctChecksum = true) {
    QByteArray message = bytesOf({type, code, 0, 0, 0, 0, 0, 0}) + body;
    putBigEndian16(message, 4, identifier);
    putBigEndian16(message, 6, sequence);
    std::uint16_t checksum = internetChecksum(asBytes(message));
    if (!correctChecksum) {
        checksum ^= 0x0100;
    }
    putBigEndian16(message, 2, checksum);
    return message;
}

QByteArray echoMessage(int type, std::uint16_t identifier = ourIdentifier,
                       std::uint16_t sequence = ourSequence, const QByteArray& payload = ourPayload) {
    return icmpMessage(type, 0, identifier, sequence, payload);
}

struct IpFields {
    std::uint32_t source = target;
    std::uint32_t destination = ourHost;
    int protocol = ProtocolIcmp;
    int optionWords = 0; // 32-bit words of IP options
    int version = 4;
    int ttl = 57;
    std::optional<int> ihl;         // when not given: 5 + optionWords
    std::optional<int> totalLength; // when not given: header plus body
};

QByteArray ipDatagram(const IpFields& fields, const QByteArray& body) {
    const int ihl = fields.ihl.value_or(5 + fields.optionWords);
    QByteArray header = bytesOf(
        {(fields.version << 4) | (ihl & 0x0F), 0, 0, 0, 0, 0, 0, 0, fields.ttl, fields.protocol, 0, 0});
    header += addressBytes(fields.source) + addressBytes(fields.destination);
    for (int i = 0; i < fields.optionWords; ++i) {
        header += bytesOf({1, 1, 1, 1}); // no-operation options
    }
    putBigEndian16(header, 2,
                   static_cast<std::uint16_t>(fields.totalLength.value_or(header.size() + body.size())));
    return header + body;
}

QByteArray replyFromTarget(const QByteArray& icmp, IpFields fields = {}) {
    return ipDatagram(fields, icmp);
}

// What a router sends back about a datagram: its IP header and at least its first eight bytes.
QByteArray errorAbout(int type, int code, const QByteArray& quotedDatagram) {
    IpFields outer;
    outer.source = router;
    return ipDatagram(outer, icmpMessage(type, code, 0, 0, quotedDatagram));
}

QByteArray ourRequestAsSent(IpFields fields = {}) {
    fields.source = ourHost;
    if (fields.destination == ourHost) {
        fields.destination = target;
    }
    return ipDatagram(fields, echoMessage(TypeEchoRequest));
}

sock_extended_err errorEntry(int origin, int type, int code) {
    sock_extended_err error{};
    error.ee_errno = EHOSTUNREACH;
    error.ee_origin = static_cast<std::uint8_t>(origin);
    error.ee_type = static_cast<std::uint8_t>(type);
    error.ee_code = static_cast<std::uint8_t>(code);
    return error;
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void echoRequestLayout_data();
    void echoRequestLayout();
    void icmpErrorStatus_data();
    void icmpErrorStatus();
    void queuedErrorUsesTheSameTable();
    void rawDatagram_data();
    void rawDatagram();
    void pingDatagram_data();
    void pingDatagram();
    void queuedError_data();
    void queuedError();
    void roundTrip_data();
    void roundTrip();
};

void TestPlatform::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");

    QTest::newRow("nothing sums to all ones") << QByteArray() << 0xFFFF;
    QTest::newRow("worked example of the checksum RFC")
        << bytesOf({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}) << 0x220D;
    QTest::newRow("even length: 0xFF is the low byte") << bytesOf({0x00, 0xFF}) << 0xFF00;
    QTest::newRow("odd length: a lone 0xFF is the high byte") << bytesOf({0xFF}) << 0x00FF;
    QTest::newRow("odd length: high last byte after a word is not sign-extended")
        << bytesOf({0x01, 0x00, 0x80}) << 0x7EFF;
    QTest::newRow("odd length: last byte behind a word") << bytesOf({0x12, 0x34, 0x80}) << 0x6DCB;
    QTest::newRow("odd length: high last byte carries out of a full word")
        << bytesOf({0xFF, 0xFF, 0xFF}) << 0x00FF;
    QTest::newRow("carry out of the top folds back in") << bytesOf({0xFF, 0xFF, 0x00, 0x01}) << 0xFFFE;
    QTest::newRow("largest datagram of ones needs repeated folding") << QByteArray(65535, '\xFF') << 0x00FF;
}

void TestPlatform::checksum() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    QCOMPARE(internetChecksum(asBytes(bytes)), static_cast<std::uint16_t>(expected));
}

void TestPlatform::echoRequestLayout_data() {
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("the probe's payload")
        << 0x1234 << 0x0001 << QByteArray("Echo")
        << bytesOf({8, 0, 0x37, 0xF8, 0x12, 0x34, 0x00, 0x01, 'E', 'c', 'h', 'o'});
    QTest::newRow("odd payload with a high last byte, high identifier and sequence")
        << 0xBEEF << 0xFFFE << QByteArray("Ec\xFF")
        << bytesOf({8, 0, 0xF4, 0xAC, 0xBE, 0xEF, 0xFF, 0xFE, 'E', 'c', 0xFF});
    QTest::newRow("no payload") << 0 << 0 << QByteArray() << bytesOf({8, 0, 0xF7, 0xFF, 0, 0, 0, 0});
}

void TestPlatform::echoRequestLayout() {
    QFETCH(int, identifier);
    QFETCH(int, sequence);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);

    const auto packet = buildEchoRequest(static_cast<std::uint16_t>(identifier),
                                         static_cast<std::uint16_t>(sequence), asBytes(payload));
    const QByteArray built(reinterpret_cast<const char*>(packet.data()),
                           static_cast<qsizetype>(packet.size()));
    QCOMPARE(built.toHex(' '), expected.toHex(' '));
    QCOMPARE(internetChecksum(packet), std::uint16_t{0});
}

void TestPlatform::icmpErrorStatus_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected"); // -1: not an error about our request

    const struct {
        const char* name;
        int type;
        int code;
        int expected;
    } rows[] = {
        {"net unreachable", 3, 0, 11002},
        {"host unreachable", 3, 1, 11003},
        {"protocol unreachable", 3, 2, 11004},
        {"port unreachable", 3, 3, 11005},
        {"fragmentation needed", 3, 4, 11009},
        {"source route failed", 3, 5, 11012},
        {"net unknown", 3, 6, 11002},
        {"host unknown", 3, 7, 11003},
        {"source host isolated", 3, 8, 11003},
        {"net prohibited", 3, 9, 11002},
        {"host prohibited", 3, 10, 11003},
        {"net unreachable for the service type", 3, 11, 11002},
        {"host unreachable for the service type", 3, 12, 11003},
        {"communication administratively prohibited", 3, 13, 11003},
        {"host precedence violation", 3, 14, 11003},
        {"precedence cutoff", 3, 15, 11003},
        {"unreachable code unknown to the table", 3, 16, 11003},
        {"unreachable code 255", 3, 255, 11003},
        {"ttl expired in transit", 11, 0, 11013},
        {"reassembly time exceeded", 11, 1, 11014},
        {"time exceeded with an unknown code", 11, 7, 11013},
        {"parameter problem", 12, 0, 11015},
        {"parameter problem, option missing", 12, 1, 11015},
        {"source quench", 4, 0, 11016},
        {"redirect for the network is ignored", 5, 0, -1},
        {"redirect for the host is ignored", 5, 1, -1},
        {"echo reply is no error", 0, 0, -1},
        {"echo request is no error", 8, 0, -1},
        {"timestamp request is no error", 13, 0, -1},
        {"unknown type", 42, 0, -1},
    };
    for (const auto& row : rows) {
        QTest::newRow(row.name) << row.type << row.code << row.expected;
    }
}

void TestPlatform::icmpErrorStatus() {
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, expected);

    const auto status = statusForIcmpError(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code));
    if (expected < 0) {
        QVERIFY2(!status, qPrintable(QString::number(status.value_or(0))));
    } else {
        QVERIFY(status);
        QCOMPARE(*status, static_cast<std::uint32_t>(expected));
    }
}

void TestPlatform::queuedErrorUsesTheSameTable() {
    for (int type = 0; type < 256; ++type) {
        for (int code = 0; code < 256; ++code) {
            const auto direct =
                statusForIcmpError(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code));
            const auto queued = statusForQueuedError(errorEntry(SO_EE_ORIGIN_ICMP, type, code));
            if (direct != queued) {
                QFAIL(qPrintable(QStringLiteral("type %1 code %2 differs").arg(type).arg(code)));
            }
        }
    }
    // Errors the kernel found itself, or of another family, are not ICMP reports about the echo.
    for (const int origin :
         {SO_EE_ORIGIN_NONE, SO_EE_ORIGIN_LOCAL, SO_EE_ORIGIN_ICMP6, SO_EE_ORIGIN_TXSTATUS}) {
        QVERIFY2(!statusForQueuedError(errorEntry(origin, TypeDestUnreachable, 1)),
                 qPrintable(QString::number(origin)));
    }
}

void TestPlatform::rawDatagram_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("checkIdentifier");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("ttl");

    const auto reply = OutcomeKind::EchoReply;
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    const QByteArray goodReply = replyFromTarget(echoMessage(TypeEchoReply));

    QTest::newRow("echo reply from the destination") << goodReply << true << reply << 0 << 57;
    {
        IpFields withOptions;
        withOptions.optionWords = 1;
        withOptions.ttl = 3;
        QTest::newRow("echo reply behind IP options (ihl 6)")
            << replyFromTarget(echoMessage(TypeEchoReply), withOptions) << true << reply << 0 << 3;
        withOptions.optionWords = 10;
        QTest::newRow("echo reply behind the longest IP header (ihl 15)")
            << replyFromTarget(echoMessage(TypeEchoReply), withOptions) << true << reply << 0 << 3;
    }
    QTest::newRow("bytes behind the total length are padding")
        << goodReply + bytesOf({0xAA, 0xBB}) << true << reply << 0 << 57;
    QTest::newRow("identifier not checked yet accepts another one")
        << replyFromTarget(echoMessage(TypeEchoReply, 0x4321)) << false << reply << 0 << 57;

    QTest::newRow("our own looped-back request") << ourRequestAsSent() << true << stray << 0 << 0;
    QTest::newRow("request addressed to us by someone else")
        << replyFromTarget(echoMessage(TypeEchoRequest)) << true << stray << 0 << 0;
    QTest::newRow("reply with another identifier")
        << replyFromTarget(echoMessage(TypeEchoReply, 0x4321)) << true << stray << 0 << 0;
    QTest::newRow("reply with another sequence")
        << replyFromTarget(echoMessage(TypeEchoReply, ourIdentifier, ourSequence + 1)) << true << stray << 0
        << 0;
    {
        IpFields spoofed;
        spoofed.source = address(127, 0, 0, 9);
        QTest::newRow("reply from another host")
            << replyFromTarget(echoMessage(TypeEchoReply), spoofed) << true << stray << 0 << 0;
    }
    QTest::newRow("reply with another payload")
        << replyFromTarget(echoMessage(TypeEchoReply, ourIdentifier, ourSequence, "Echp")) << true << stray
        << 0 << 0;
    QTest::newRow("reply with a cut payload")
        << replyFromTarget(echoMessage(TypeEchoReply, ourIdentifier, ourSequence, "Ech")) << true << stray
        << 0 << 0;
    QTest::newRow("reply with a longer payload")
        << replyFromTarget(echoMessage(TypeEchoReply, ourIdentifier, ourSequence, "Echo!")) << true << stray
        << 0 << 0;
    QTest::newRow("reply with a code other than 0")
        << replyFromTarget(icmpMessage(TypeEchoReply, 1, ourIdentifier, ourSequence, ourPayload)) << true
        << stray << 0 << 0;
    QTest::newRow("reply with a bad checksum")
        << replyFromTarget(icmpMessage(TypeEchoReply, 0, ourIdentifier, ourSequence, ourPayload, false))
        << true << stray << 0 << 0;

    QTest::newRow("nothing at all") << QByteArray() << true << stray << 0 << 0;
    QTest::newRow("shorter than an IP header") << goodReply.left(19) << true << stray << 0 << 0;
    QTest::newRow("IP header without an ICMP header") << goodReply.left(24) << true << stray << 0 << 0;
    {
        IpFields fields;
        fields.ihl = 4;
        QTest::newRow("ihl below 5") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray
                                     << 0 << 0;
        fields.ihl = 15;
        QTest::newRow("ihl beyond the bytes given")
            << replyFromTarget(echoMessage(TypeEchoReply), fields).left(40) << true << stray << 0 << 0;
    }
    {
        IpFields fields;
        fields.totalLength = 200;
        QTest::newRow("total length beyond the bytes given")
            << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0 << 0;
        fields.totalLength = 24;
        QTest::newRow("total length too short for the ICMP header")
            << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0 << 0;
    }
    {
        IpFields fields;
        fields.version = 6;
        QTest::newRow("not IPv4") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0
                                  << 0;
        fields = {};
        fields.protocol = 17;
        QTest::newRow("not ICMP") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0
                                  << 0;
    }

    QTest::newRow("host unreachable about our request")
        << errorAbout(3, 1, ourRequestAsSent()) << true << error << 11003 << 0;
    QTest::newRow("port unreachable quoting only 8 bytes of our request")
        << errorAbout(3, 3, ourRequestAsSent().left(28)) << true << error << 11005 << 0;
    QTest::newRow("ttl expired about our request")
        << errorAbout(11, 0, ourRequestAsSent()) << true << error << 11013 << 0;
    QTest::newRow("parameter problem about our request")
        << errorAbout(12, 0, ourRequestAsSent()) << true << error << 11015 << 0;
    {
        IpFields withOptions;
        withOptions.optionWords = 2;
        QTest::newRow("error quoting our request with IP options")
            << errorAbout(3, 0, ourRequestAsSent(withOptions)) << true << error << 11002 << 0;
    }
    QTest::newRow("redirect about our request is ignored")
        << errorAbout(TypeRedirect, 1, ourRequestAsSent()) << true << stray << 0 << 0;
    {
        IpFields other;
        other.destination = address(127, 0, 0, 21);
        QTest::newRow("error about a request to another host")
            << errorAbout(3, 1, ourRequestAsSent(other)) << true << stray << 0 << 0;
        other = {};
        other.protocol = 17;
        QTest::newRow("error about a datagram of another protocol")
            << errorAbout(3, 1, ourRequestAsSent(other)) << true << stray << 0 << 0;
    }
    {
        IpFields quoted;
        quoted.source = ourHost;
        quoted.destination = target;
        QTest::newRow("error about another identifier")
            << errorAbout(3, 1, ipDatagram(quoted, echoMessage(TypeEchoRequest, 0x4321))) << true << stray
            << 0 << 0;
        QTest::newRow("error about another sequence")
            << errorAbout(3, 1,
                          ipDatagram(quoted, echoMessage(TypeEchoRequest, ourIdentifier, ourSequence - 1)))
            << true << stray << 0 << 0;
        QTest::newRow("error about an echo reply")
            << errorAbout(3, 1, ipDatagram(quoted, echoMessage(TypeEchoReply))) << true << stray << 0 << 0;
    }
    QTest::newRow("error quoting less than 8 bytes of the request")
        << errorAbout(3, 1, ourRequestAsSent().left(27)) << true << stray << 0 << 0;
    {
        IpFields quoted;
        quoted.ihl = 15;
        QTest::newRow("error whose quoted ihl runs past the quote")
            << errorAbout(3, 1, ourRequestAsSent(quoted).left(40)) << true << stray << 0 << 0;
        quoted.ihl = 3;
        QTest::newRow("error whose quoted ihl is below 5")
            << errorAbout(3, 1, ourRequestAsSent(quoted)) << true << stray << 0 << 0;
    }
    {
        IpFields outer;
        outer.source = router;
        QTest::newRow("error with a bad checksum")
            << ipDatagram(outer, icmpMessage(3, 1, 0, 0, ourRequestAsSent(), false)) << true << stray << 0
            << 0;
    }
}

void TestPlatform::rawDatagram() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, checkIdentifier);
    QFETCH(OutcomeKind, kind);
    QFETCH(int, status);
    QFETCH(int, ttl);

    const EchoOutcome outcome = parseRawDatagram(asBytes(datagram), ourRequest(checkIdentifier));
    QCOMPARE(outcome.kind, kind);
    if (kind == OutcomeKind::Stray) {
        return;
    }
    QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
    if (kind == OutcomeKind::EchoReply) {
        QCOMPARE(outcome.source, target);
        QCOMPARE(outcome.ttl, std::optional<std::uint8_t>(static_cast<std::uint8_t>(ttl)));
        // The payload must be the bytes inside the datagram, not merely equal to ours.
        const auto* begin = reinterpret_cast<const std::uint8_t*>(datagram.constData());
        QVERIFY(outcome.payload.data() >= begin &&
                outcome.payload.data() + outcome.payload.size() <= begin + datagram.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(outcome.payload.data()),
                            static_cast<qsizetype>(outcome.payload.size())),
                 ourPayload);
    } else {
        QCOMPARE(outcome.source, router);
    }
}

void TestPlatform::pingDatagram_data() {
    QTest::addColumn<QByteArray>("icmp");
    QTest::addColumn<uint>("source");
    QTest::addColumn<OutcomeKind>("kind");

    QTest::newRow("echo reply from the destination")
        << echoMessage(TypeEchoReply) << target << OutcomeKind::EchoReply;
    {
        // The kernel has verified the checksum before it hands the reply over.
        QByteArray unchecked = echoMessage(TypeEchoReply);
        unchecked[2] = 0;
        unchecked[3] = 0;
        QTest::newRow("checksum left to the kernel") << unchecked << target << OutcomeKind::EchoReply;
    }
    QTest::newRow("reply from another host")
        << echoMessage(TypeEchoReply) << uint(address(127, 0, 0, 9)) << OutcomeKind::Stray;
    QTest::newRow("reply with another sequence")
        << echoMessage(TypeEchoReply, ourIdentifier, ourSequence + 1) << target << OutcomeKind::Stray;
    QTest::newRow("reply with another identifier")
        << echoMessage(TypeEchoReply, 0x4321) << target << OutcomeKind::Stray;
    QTest::newRow("reply with another payload")
        << echoMessage(TypeEchoReply, ourIdentifier, ourSequence, "echo") << target << OutcomeKind::Stray;
    QTest::newRow("reply without payload")
        << echoMessage(TypeEchoReply, ourIdentifier, ourSequence, {}) << target << OutcomeKind::Stray;
    QTest::newRow("an echo request") << echoMessage(TypeEchoRequest) << target << OutcomeKind::Stray;
    QTest::newRow("shorter than an ICMP header")
        << echoMessage(TypeEchoReply).left(7) << target << OutcomeKind::Stray;
    QTest::newRow("nothing at all") << QByteArray() << target << OutcomeKind::Stray;
}

void TestPlatform::pingDatagram() {
    QFETCH(QByteArray, icmp);
    QFETCH(uint, source);
    QFETCH(OutcomeKind, kind);

    const EchoOutcome outcome = parsePingDatagram(asBytes(icmp), source, ourRequest());
    QCOMPARE(outcome.kind, kind);
    if (kind == OutcomeKind::EchoReply) {
        QCOMPARE(outcome.status, std::uint32_t{0});
        QCOMPARE(outcome.source, target);
        QVERIFY(!outcome.ttl); // a ping socket has it from a control message only
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(outcome.payload.data()),
                            static_cast<qsizetype>(outcome.payload.size())),
                 ourPayload);
    }
}

void TestPlatform::queuedError_data() {
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<uint>("originalDestination");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");

    const QByteArray request = echoMessage(TypeEchoRequest);
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    QTest::newRow("host unreachable about our request")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << request << target << error << 11003;
    QTest::newRow("net unreachable quoting only the ICMP header")
        << SO_EE_ORIGIN_ICMP << 3 << 0 << request.left(8) << target << error << 11002;
    QTest::newRow("ttl expired about our request")
        << SO_EE_ORIGIN_ICMP << 11 << 0 << request << target << error << 11013;
    QTest::newRow("error the kernel raised locally")
        << SO_EE_ORIGIN_LOCAL << 0 << 0 << request << target << stray << 0;
    QTest::newRow("redirect about our request")
        << SO_EE_ORIGIN_ICMP << 5 << 0 << request << target << stray << 0;
    QTest::newRow("error about a request to another host")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << request << uint(address(127, 0, 0, 21)) << stray << 0;
    QTest::newRow("error about an earlier sequence")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << echoMessage(TypeEchoRequest, ourIdentifier, ourSequence - 1)
        << target << stray << 0;
    QTest::newRow("error about another identifier")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << echoMessage(TypeEchoRequest, 0x4321) << target << stray << 0;
    QTest::newRow("quoted request shorter than its header")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << request.left(7) << target << stray << 0;
    QTest::newRow("quote is not an echo request")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << echoMessage(TypeEchoReply) << target << stray << 0;
}

void TestPlatform::queuedError() {
    QFETCH(int, origin);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QByteArray, original);
    QFETCH(uint, originalDestination);
    QFETCH(OutcomeKind, kind);
    QFETCH(int, status);

    const EchoOutcome outcome = parseQueuedError(errorEntry(origin, type, code), asBytes(original),
                                                 originalDestination, router, ourRequest());
    QCOMPARE(outcome.kind, kind);
    if (kind == OutcomeKind::IcmpError) {
        QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
        QCOMPARE(outcome.source, router);
    }
}

void TestPlatform::roundTrip_data() {
    QTest::addColumn<bool>("hasTimestamp");
    QTest::addColumn<qint64>("realtimeNs");
    QTest::addColumn<qint64>("monotonicNs");
    QTest::addColumn<uint>("expected");

    QTest::newRow("kernel timestamp is preferred") << true << qint64(1'500'000) << qint64(3'200'000) << 1u;
    QTest::newRow("floored, not rounded") << true << qint64(2'999'999) << qint64(5'000'000) << 2u;
    QTest::newRow("a reply within the first millisecond is 0 ms")
        << true << qint64(300'000) << qint64(450'000) << 0u;
    QTest::newRow("timestamp just past the monotonic reading still counts")
        << true << qint64(12'900'000) << qint64(12'200'000) << 12u;
    QTest::newRow("no timestamp falls back to the monotonic time")
        << false << qint64(0) << qint64(7'900'000) << 7u;
    QTest::newRow("wall clock stepped back while waiting")
        << true << qint64(-5'000'000'000) << qint64(12'000'000) << 12u;
    QTest::newRow("wall clock stepped forward while waiting")
        << true << qint64(3'600'000'000'000) << qint64(12'000'000) << 12u;
}

void TestPlatform::roundTrip() {
    QFETCH(bool, hasTimestamp);
    QFETCH(qint64, realtimeNs);
    QFETCH(qint64, monotonicNs);
    QFETCH(uint, expected);

    const auto realtime = hasTimestamp ? std::optional<std::int64_t>(realtimeNs) : std::nullopt;
    QCOMPARE(roundTripMs(realtime, monotonicNs), static_cast<std::uint32_t>(expected));
}

QTEST_APPLESS_MAIN(TestPlatform)
#include "tst_platform.moc"
