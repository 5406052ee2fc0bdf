// SPDX-License-Identifier: GPL-3.0-or-later
// The packet code on its own: checksums, the request we build, and how every kind of datagram and
// error-queue entry is judged against the request it might answer. No network socket is opened
// here; the session-bus check talks to a listener of the test's own on a local socket.
#include "platform/icmp_echo.h"
#include "platform/icmp_packet.h"
#include "platform/resolver_wire.h"
#include "platform/session_bus.h"

#include <QByteArray>
#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::icmp;

// Qt Test stores each table cell by its metatype, so these types have to be declared before
// addColumn, the row operators and QFETCH can carry them. The declarations stand outside the
// unnamed namespace because the macro specialises a Qt template and must be used at global scope.
Q_DECLARE_METATYPE(platform::icmp::OutcomeKind)
Q_DECLARE_METATYPE(platform::icmp::Family)
Q_DECLARE_METATYPE(platform::icmp::Ipv6Address)

namespace {

// The result is a view, not a copy, so the byte array has to outlive it. A temporary passed
// straight into a parser call lives until that call's statement ends, which is enough for the call
// but not for a span kept afterwards.
std::span<const std::uint8_t> asBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// The values are taken as int because a literal such as 0xF2 does not fit a signed char and would
// be a narrowing error inside braces. The cast keeps the low eight bits.
QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray bytes;
    for (const int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

std::uint32_t address(int a, int b, int c, int d) {
    const std::uint8_t octets[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, octets, sizeof networkOrder);
    return networkOrder;
}

// The inverse of address(): the four bytes are taken from memory without a swap, so 127, 0, 0, 20
// come out in that order, ready for an IP header.
QByteArray addressBytes(std::uint32_t networkOrder) {
    return QByteArray(reinterpret_cast<const char*>(&networkOrder), 4);
}

// This overwrites two bytes that are already there and does not grow the array, so the caller
// makes room first. 0x1234 at offset 4 puts 0x12 at 4 and 0x34 at 5.
void putBigEndian16(QByteArray& bytes, int offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value);
}

// The request every row is judged against.
const std::uint32_t ourHost = address(127, 0, 0, 1);
// The request goes to this address, so a genuine reply has it as source. The router below differs
// from it, which lets the tests tell whether an outcome names the sender of an error or the host
// that was asked.
const std::uint32_t target = address(127, 0, 0, 20);
const std::uint32_t router = address(127, 0, 0, 30);
// The two bytes of the identifier differ, as do those of the sequence. A parser that mixed up the
// byte order would read 0x3412 and 0x0201 and miss the match, which a value like 0x1111 would
// hide.
constexpr std::uint16_t ourIdentifier = 0x1234;
constexpr std::uint16_t ourSequence = 0x0102;
// This lives as long as the program, which the request keys need: they are given a view of these
// bytes and no copy.
const QByteArray ourPayload("Echo");

// With checkIdentifier false, a reply carrying any identifier is to be accepted as long as the
// rest matches. The rows named "identifier not checked yet" use that setting.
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
    // The checksum field has to be zero while the sum is taken, and the sum covers identifier,
    // sequence and body. That is why those are written first and the checksum goes in last.
    QByteArray message = bytesOf({type, code, 0, 0, 0, 0, 0, 0}) + body;
    putBigEndian16(message, 4, identifier);
    putBigEndian16(message, 6, sequence);
    std::uint16_t checksum = internetChecksum(asBytes(message));
    // Flipping one bit guarantees a value other than the right one, whatever the message holds,
    // while the rest of the message stays as it would be in an accepted one.
    if (!correctChecksum)
        checksum ^= 0x0100;
    putBigEndian16(message, 2, checksum);
    return message;
}

// Called with the type alone, this gives a message that matches ourRequest() in identifier,
// sequence and payload. A row that overrides one argument therefore differs from the good case in
// that one respect.
QByteArray echoMessage(int type, std::uint16_t identifier = ourIdentifier,
                       std::uint16_t sequence = ourSequence, const QByteArray& payload = ourPayload) {
    return icmpMessage(type, 0, identifier, sequence, payload);
}

// The defaults describe a reply on its way from the target to us. A quoted request travels the
// other way, so code that builds one has to set source and destination itself.
struct IpFields {
    std::uint32_t source = target;
    std::uint32_t destination = ourHost;
    int protocol = ProtocolIcmp;
    int optionWords = 0; // 32-bit words of IP options
    int version = 4;
    int ttl = 57;
    // Setting this changes only what the header claims, not how many bytes it has. That is how
    // rows build headers that lie about their own length.
    std::optional<int> ihl;         // when not given: 5 + optionWords
    std::optional<int> totalLength; // when not given: header plus body
};

// The IP header checksum at bytes 10 and 11 stays 0, so the rows expecting a reply or an error
// also show that the parser does not insist on it.
QByteArray ipDatagram(const IpFields& fields, const QByteArray& body) {
    // The length is counted in 32-bit words: 5 for the plain 20-byte header, 6 with one option
    // word, and 15 at most with ten. With version 4 the first byte is then 0x45, 0x46 or 0x4F.
    const int ihl = fields.ihl.value_or(5 + fields.optionWords);
    QByteArray header = bytesOf(
        {(fields.version << 4) | (ihl & 0x0F), 0, 0, 0, 0, 0, 0, 0, fields.ttl, fields.protocol, 0, 0});
    header += addressBytes(fields.source) + addressBytes(fields.destination);
    for (int i = 0; i < fields.optionWords; ++i)
        header += bytesOf({1, 1, 1, 1}); // no-operation options
    // This has to come after the addresses and options are appended, because the default is worked
    // out from the finished header. For a plain echo with the four-byte payload it is 20 + 8 + 4 =
    // 32.
    putBigEndian16(header, 2,
                   static_cast<std::uint16_t>(fields.totalLength.value_or(header.size() + body.size())));
    return header + body;
}

// It only swaps the arguments of ipDatagram, so that the fields can be left out. Fields passed in
// are used unchanged, so a row can also give it a source other than the target.
QByteArray replyFromTarget(const QByteArray& icmp, IpFields fields = {}) {
    return ipDatagram(fields, icmp);
}

// What a router sends back about a datagram: its IP header and at least its first eight bytes.
QByteArray errorAbout(int type, int code, const QByteArray& quotedDatagram) {
    // The outer header names the router as sender, and that is the address an error outcome is
    // expected to report. The quoted datagram is the ICMP body, so the outer checksum covers it
    // too.
    IpFields outer;
    outer.source = router;
    return ipDatagram(outer, icmpMessage(type, code, 0, 0, quotedDatagram));
}

// Gives the datagram as it left us, 32 bytes without options: 20 of IP header, 8 of ICMP header
// and 4 of payload. The rows that cut the quote with left() count on these sizes.
QByteArray ourRequestAsSent(IpFields fields = {}) {
    fields.source = ourHost;
    if (fields.destination == ourHost)
        fields.destination = target;
    return ipDatagram(fields, echoMessage(TypeEchoRequest));
}

// The braces zero the fields that are not set below. Callers that leave out the error number get
// EHOSTUNREACH even beside an unrelated type or code, as the verdict is expected to come from
// origin, type and code.
sock_extended_err errorEntry(int origin, int type, int code, int errorNumber = EHOSTUNREACH) {
    sock_extended_err error{};
    error.ee_errno = static_cast<std::uint32_t>(errorNumber);
    error.ee_origin = static_cast<std::uint8_t>(origin);
    error.ee_type = static_cast<std::uint8_t>(type);
    error.ee_code = static_cast<std::uint8_t>(code);
    return error;
}

// A mistyped address ends the program at once instead of quietly becoming the all-zero address and
// turning up as a puzzling mismatch later. This also holds for the constants below, which are
// built before main runs.
Ipv6Address ipv6(const char* text) {
    Ipv6Address address{};
    if (inet_pton(AF_INET6, text, address.data()) != 1)
        qFatal("bad IPv6 address in a test: %s", text);
    return address;
}

// The sixteen bytes are already in network order, as inet_pton leaves them, so they go into a
// header unchanged.
QByteArray bytesOf(const Ipv6Address& address) {
    return QByteArray(reinterpret_cast<const char*>(address.data()), static_cast<qsizetype>(address.size()));
}

// The IPv6 side of the request every row is judged against.
const Ipv6Address ourHost6 = ipv6("2001:db8::1");
// Addresses from the 2001:db8::/32 documentation range do here, as the parsers are handed finished
// bytes and nothing is sent to them.
const Ipv6Address target6 = ipv6("2001:db8::20");

// Identifier, sequence and payload are the same as in the IPv4 request. The source restriction is
// left at the default of the type, and groupsAndAnycastTakeAnyAnswer sets it per row.
Echo6RequestKey ourRequest6(bool checkIdentifier = true) {
    Echo6RequestKey key;
    key.destination = target6;
    key.identifier = ourIdentifier;
    key.sequence = ourSequence;
    key.checkIdentifier = checkIdentifier;
    key.payload = asBytes(ourPayload);
    return key;
}

// An ICMPv6 message as the kernel hands it over: the checksum was checked there, so it is left 0.
QByteArray icmp6Message(int type, int code, std::uint16_t identifier = ourIdentifier,
                        std::uint16_t sequence = ourSequence, const QByteArray& body = ourPayload) {
    QByteArray message = bytesOf({type, code, 0, 0, 0, 0, 0, 0}) + body;
    putBigEndian16(message, 4, identifier);
    putBigEndian16(message, 6, sequence);
    return message;
}

// Unlike IpFields, the defaults describe our own request on its way out. These headers are built
// only as quotes inside an error, because the ICMPv6 messages themselves are handed to the parsers
// without an IPv6 header.
struct Ipv6Fields {
    Ipv6Address source = ourHost6;
    Ipv6Address destination = target6;
    int nextHeader = NextHeaderIcmpv6;
    int version = 6;
};

// The fixed header is 40 bytes: 8 here and 16 for each address. The version sits in the upper half
// of the first byte, giving 0x60 with traffic class and flow label 0.
QByteArray ipv6Datagram(const Ipv6Fields& fields, const QByteArray& body) {
    QByteArray header = bytesOf({fields.version << 4, 0, 0, 0, 0, 0, fields.nextHeader, 64});
    // IPv6 counts only what follows the fixed header, unlike the IPv4 total length. Our request
    // has 12 here, although the whole datagram is 52 bytes.
    putBigEndian16(header, 4, static_cast<std::uint16_t>(body.size()));
    return header + bytesOf(fields.source) + bytesOf(fields.destination) + body;
}

// What a router sends back about one of our datagrams: as much of it as fits, from its IPv6 header on.
QByteArray error6About(int type, int code, const QByteArray& quotedDatagram) {
    // No outer IPv6 header is added, so the address of the sender is not in the bytes. The test
    // hands it to the parser as a separate argument.
    return icmp6Message(type, code, 0, 0, quotedDatagram);
}

// The result is 52 bytes: 40 of header, 8 of ICMPv6 header and 4 of payload. Cut to 48 it still
// shows identifier and sequence, and cut to 47 it does not.
QByteArray ourRequest6AsSent(Ipv6Fields fields = {}) {
    return ipv6Datagram(fields, icmp6Message(Type6EchoRequest, 0));
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
// A failed check returns from that run only, and the remaining rows still run.
class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void echoRequestLayout_data();
    void echoRequestLayout();
    void icmpErrorStatus_data();
    void icmpErrorStatus();
    void queuedErrorStatus_data();
    void queuedErrorStatus();
    void rawDatagram_data();
    void rawDatagram();
    void pingDatagram_data();
    void pingDatagram();
    void queuedError_data();
    void queuedError();
    void icmp6Datagram_data();
    void icmp6Datagram();
    void queuedError6_data();
    void queuedError6();
    void groupsAndAnycastTakeAnyAnswer_data();
    void groupsAndAnycastTakeAnyAnswer();
    void roundTrip_data();
    void roundTrip();
    void busSockets_data();
    void busSockets();
    void busAnswers_data();
    void busAnswers();
    void resolverFrames_data();
    void resolverFrames();
};

void TestPlatform::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");

    // The sum of no words is 0, and its complement is 0xFFFF. An empty input must not be read from
    // at all.
    QTest::newRow("nothing sums to all ones") << QByteArray() << 0xFFFF;
    // The four words add up to 0x2DDF0. Folding the carry gives 0xDDF0 + 2 = 0xDDF2, and the
    // complement of that is 0x220D.
    QTest::newRow("worked example of the checksum RFC")
        << bytesOf({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}) << 0x220D;
    QTest::newRow("even length: 0xFF is the low byte") << bytesOf({0x00, 0xFF}) << 0xFF00;
    // An odd last byte counts as the upper half of a word padded with zero, so 0xFF becomes 0xFF00
    // and the complement 0x00FF. The row above has the same byte in the lower half and gives the
    // opposite result.
    QTest::newRow("odd length: a lone 0xFF is the high byte") << bytesOf({0xFF}) << 0x00FF;
    // 0x0100 + 0x8000 = 0x8100, whose complement is 0x7EFF. If the byte 0x80 were widened as a
    // signed value, the extra ones above it would spoil the sum.
    QTest::newRow("odd length: high last byte after a word is not sign-extended")
        << bytesOf({0x01, 0x00, 0x80}) << 0x7EFF;
    QTest::newRow("odd length: last byte behind a word") << bytesOf({0x12, 0x34, 0x80}) << 0x6DCB;
    // 0xFFFF + 0xFF00 = 0x1FEFF, which folds to 0xFF00 and complements to 0x00FF. The carry here
    // comes from adding the padded last byte, so folding has to happen after that byte is in.
    QTest::newRow("odd length: high last byte carries out of a full word")
        << bytesOf({0xFF, 0xFF, 0xFF}) << 0x00FF;
    // 0xFFFF + 0x0001 = 0x10000. Dropping the carry would leave 0 and give 0xFFFF, while folding
    // it back leaves 1 and gives 0xFFFE.
    QTest::newRow("carry out of the top folds back in") << bytesOf({0xFF, 0xFF, 0x00, 0x01}) << 0xFFFE;
    // 32767 words of 0xFFFF and a last 0xFF00 add up to 0x7FFF7F01, which still fits 32 bits. Its
    // halves add up to 0xFF00, hence 0x00FF. A sum kept in 16 bits would lose the carries.
    QTest::newRow("largest datagram of ones needs repeated folding") << QByteArray(65535, '\xFF') << 0x00FF;
}

void TestPlatform::checksum() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    QCOMPARE(internetChecksum(asBytes(bytes)), static_cast<std::uint16_t>(expected));
}

void TestPlatform::echoRequestLayout_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // The words 0x0800, 0x1234, 0x0001, 0x4563 and 0x686F add up to 0xC807, and the complement
    // 0x37F8 is the checksum expected in bytes 2 and 3.
    QTest::newRow("the probe's payload")
        << false << 0x1234 << 0x0001 << QByteArray("Echo")
        << bytesOf({8, 0, 0x37, 0xF8, 0x12, 0x34, 0x00, 0x01, 'E', 'c', 'h', 'o'});
    // Here the sum overflows more than once: with the padded last word 0xFF00 it reaches 0x30B50,
    // folds to 0x0B53 and gives 0xF4AC. The message keeps its odd length, as the padding byte
    // exists only in the sum.
    QTest::newRow("odd payload with a high last byte, high identifier and sequence")
        << false << 0xBEEF << 0xFFFE << QByteArray("Ec\xFF")
        << bytesOf({8, 0, 0xF4, 0xAC, 0xBE, 0xEF, 0xFF, 0xFE, 'E', 'c', 0xFF});
    QTest::newRow("no payload") << false << 0 << 0 << QByteArray() << bytesOf({8, 0, 0xF7, 0xFF, 0, 0, 0, 0});
    // Over ICMPv6 the checksum stays 0 for the kernel to fill in over the pseudo-header.
    QTest::newRow("ICMPv6: the probe's payload")
        << true << 0x1234 << 0x0001 << QByteArray("Echo")
        << bytesOf({128, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 'E', 'c', 'h', 'o'});
    QTest::newRow("ICMPv6: odd payload, high identifier and sequence")
        << true << 0xBEEF << 0xFFFE << QByteArray("Ec\xFF")
        << bytesOf({128, 0, 0, 0, 0xBE, 0xEF, 0xFF, 0xFE, 'E', 'c', 0xFF});
    QTest::newRow("ICMPv6: no payload")
        << true << 0 << 0 << QByteArray() << bytesOf({128, 0, 0, 0, 0, 0, 0, 0});
}

void TestPlatform::echoRequestLayout() {
    QFETCH(bool, ipv6);
    QFETCH(int, identifier);
    QFETCH(int, sequence);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);

    // Choosing between the two functions like this works only while they share one signature.
    // Changing the parameters or the return type of one builder alone stops this line from
    // compiling.
    const auto build = ipv6 ? buildEcho6Request : buildEchoRequest;
    const auto packet =
        build(static_cast<std::uint16_t>(identifier), static_cast<std::uint16_t>(sequence), asBytes(payload));
    const QByteArray built(reinterpret_cast<const char*>(packet.data()),
                           static_cast<qsizetype>(packet.size()));
    // Compared as spaced hex so that a failure shows which byte is off, which raw bytes would not
    // print readably.
    QCOMPARE(built.toHex(' '), expected.toHex(' '));
    // A message summed together with its right checksum comes to 0xFFFF, whose complement is 0. In
    // the first row that is 0xC807 + 0x37F8. ICMPv6 is left out because its checksum field is
    // still 0 at this point.
    if (!ipv6)
        QCOMPARE(internetChecksum(packet), std::uint16_t{0});
}

void TestPlatform::icmpErrorStatus_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    // The column is a signed int so that -1 can stand for an empty result.
    QTest::addColumn<int>("expected"); // -1: not an error about our request

    // Several codes share a status. For IPv4 type 3, codes 0, 6, 9 and 11 give 11002, while an
    // unlisted code such as 16 or 255 falls back to 11003 instead of being dropped. For time
    // exceeded, code 1 gives 11014 and other codes give 11013.
    const auto v4 = Family::Ipv4;
    const auto v6 = Family::Ipv6;
    // The family is part of each row because the same number means different things: type 3 is
    // unreachable for IPv4 and time exceeded for IPv6. ICMPv6 keeps types 0 to 127 for errors, so
    // an unknown one there still gives 11050, while an unknown IPv4 type gives no status.
    const struct {
        const char* name;
        Family family;
        int type;
        int code;
        int expected;
    } rows[] = {
        {"net unreachable", v4, 3, 0, 11002},
        {"host unreachable", v4, 3, 1, 11003},
        {"protocol unreachable", v4, 3, 2, 11004},
        {"port unreachable", v4, 3, 3, 11005},
        {"fragmentation needed", v4, 3, 4, 11009},
        {"source route failed", v4, 3, 5, 11012},
        {"net unknown", v4, 3, 6, 11002},
        {"host unknown", v4, 3, 7, 11003},
        {"source host isolated", v4, 3, 8, 11003},
        {"net prohibited", v4, 3, 9, 11002},
        {"host prohibited", v4, 3, 10, 11003},
        {"net unreachable for the service type", v4, 3, 11, 11002},
        {"host unreachable for the service type", v4, 3, 12, 11003},
        {"communication administratively prohibited", v4, 3, 13, 11003},
        {"host precedence violation", v4, 3, 14, 11003},
        {"precedence cutoff", v4, 3, 15, 11003},
        {"unreachable code unknown to the table", v4, 3, 16, 11003},
        {"unreachable code 255", v4, 3, 255, 11003},
        {"ttl expired in transit", v4, 11, 0, 11013},
        {"reassembly time exceeded", v4, 11, 1, 11014},
        {"time exceeded with an unknown code", v4, 11, 7, 11013},
        {"parameter problem", v4, 12, 0, 11015},
        {"parameter problem, option missing", v4, 12, 1, 11015},
        {"source quench", v4, 4, 0, 11016},
        {"redirect for the network is ignored", v4, 5, 0, -1},
        {"redirect for the host is ignored", v4, 5, 1, -1},
        {"echo reply is no error", v4, 0, 0, -1},
        {"echo request is no error", v4, 8, 0, -1},
        {"timestamp request is no error", v4, 13, 0, -1},
        {"unknown type", v4, 42, 0, -1},
        {"IPv4 type 1 is unassigned, not the IPv6 unreachable", v4, 1, 4, -1},

        {"IPv6 no route to destination", v6, 1, 0, 11002},
        {"IPv6 administratively prohibited", v6, 1, 1, 11003},
        {"IPv6 beyond the scope of the source address", v6, 1, 2, 11003},
        {"IPv6 address unreachable", v6, 1, 3, 11003},
        {"IPv6 port unreachable", v6, 1, 4, 11005},
        {"IPv6 source address failed policy", v6, 1, 5, 11003},
        {"IPv6 reject route to destination", v6, 1, 6, 11002},
        {"IPv6 unreachable code unknown to the table", v6, 1, 200, 11003},
        {"IPv6 packet too big", v6, 2, 0, 11009},
        {"IPv6 hop limit exceeded in transit", v6, 3, 0, 11013},
        {"IPv6 fragment reassembly time exceeded", v6, 3, 1, 11014},
        {"IPv6 parameter problem, erroneous header field", v6, 4, 0, 11015},
        {"IPv6 parameter problem, unrecognized next header", v6, 4, 1, 11015},
        {"IPv6 type 3 is time exceeded, not the IPv4 unreachable", v6, 3, 3, 11013},
        {"IPv6 type 4 is a parameter problem, not the IPv4 source quench", v6, 4, 2, 11015},
        {"IPv6 type 11 is an error unknown here, passed on as a general failure", v6, 11, 0, 11050},
        {"IPv6 type 12 is an error unknown here, passed on as a general failure", v6, 12, 0, 11050},
        {"IPv6 type 0 is in the range of errors", v6, 0, 0, 11050},
        {"IPv6 type 127, the last of the errors", v6, 127, 0, 11050},
        {"IPv6 echo request is no error", v6, 128, 0, -1},
        {"IPv6 echo reply is no error", v6, 129, 0, -1},
        {"IPv6 neighbour solicitation is no error", v6, 135, 0, -1},
        {"IPv6 redirect is ignored", v6, 137, 0, -1},
        {"IPv6 error type for private experimentation", v6, 100, 0, 11050},
        {"IPv6 informational type for private experimentation is ignored", v6, 200, 0, -1},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.family << row.type << row.code << row.expected;
}

void TestPlatform::icmpErrorStatus() {
    QFETCH(Family, family);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, expected);

    const auto status =
        statusForIcmpError(family, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code));
    if (expected < 0) {
        // The message prints the status that was not expected, so a failure shows which table
        // entry was hit. value_or keeps the text valid when there is none.
        QVERIFY2(!status, qPrintable(QString::number(status.value_or(0))));
    } else {
        // This has to come before the comparison below, because reading an empty optional is
        // undefined. QVERIFY leaves the function when it fails.
        QVERIFY(status);
        QCOMPARE(*status, static_cast<std::uint32_t>(expected));
    }
}

// Entries as the kernel queues them: the origin says which family's numbers type and code are in.
void TestPlatform::queuedErrorStatus_data() {
    // Rows are chosen so that the origin alone decides in places: type 3, code 1 with EHOSTUNREACH
    // gives 11003 from an ICMP origin and nothing from a local one or from none.
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<int>("expected"); // -1: no status

    QTest::newRow("ICMP host unreachable") << SO_EE_ORIGIN_ICMP << 3 << 1 << EHOSTUNREACH << 11003;
    QTest::newRow("ICMP port unreachable") << SO_EE_ORIGIN_ICMP << 3 << 3 << ECONNREFUSED << 11005;
    QTest::newRow("ICMP fragmentation needed") << SO_EE_ORIGIN_ICMP << 3 << 4 << EMSGSIZE << 11009;
    QTest::newRow("ICMP ttl expired") << SO_EE_ORIGIN_ICMP << 11 << 0 << EHOSTUNREACH << 11013;
    // The same type and code under the ICMPv6 origin below give 11005. A mapping that ignored the
    // origin could not satisfy both rows.
    QTest::newRow("ICMP type 1 is no IPv4 error") << SO_EE_ORIGIN_ICMP << 1 << 4 << ECONNREFUSED << -1;
    QTest::newRow("ICMPv6 no route") << SO_EE_ORIGIN_ICMP6 << 1 << 0 << ENETUNREACH << 11002;
    QTest::newRow("ICMPv6 administratively prohibited") << SO_EE_ORIGIN_ICMP6 << 1 << 1 << EACCES << 11003;
    QTest::newRow("ICMPv6 address unreachable") << SO_EE_ORIGIN_ICMP6 << 1 << 3 << EHOSTUNREACH << 11003;
    QTest::newRow("ICMPv6 port unreachable") << SO_EE_ORIGIN_ICMP6 << 1 << 4 << ECONNREFUSED << 11005;
    QTest::newRow("ICMPv6 packet too big") << SO_EE_ORIGIN_ICMP6 << 2 << 0 << EMSGSIZE << 11009;
    QTest::newRow("ICMPv6 hop limit exceeded") << SO_EE_ORIGIN_ICMP6 << 3 << 0 << EHOSTUNREACH << 11013;
    QTest::newRow("ICMPv6 reassembly time exceeded") << SO_EE_ORIGIN_ICMP6 << 3 << 1 << EHOSTUNREACH << 11014;
    QTest::newRow("ICMPv6 parameter problem") << SO_EE_ORIGIN_ICMP6 << 4 << 0 << EPROTO << 11015;
    QTest::newRow("ICMPv6 type 3 is not the IPv4 unreachable")
        << SO_EE_ORIGIN_ICMP6 << 3 << 3 << EHOSTUNREACH << 11013;
    QTest::newRow("ICMPv6 error of a type unknown here") << SO_EE_ORIGIN_ICMP6 << 11 << 0 << EPROTO << 11050;
    QTest::newRow("message too long found locally") << SO_EE_ORIGIN_LOCAL << 0 << 0 << EMSGSIZE << -1;
    QTest::newRow("local origin with an error's type and code")
        << SO_EE_ORIGIN_LOCAL << 3 << 1 << EHOSTUNREACH << -1;
    QTest::newRow("no origin") << SO_EE_ORIGIN_NONE << 3 << 1 << EHOSTUNREACH << -1;
    // Type 1 and code 3 would be "address unreachable" in ICMPv6 numbers, and the error number is
    // 0. An entry that reports on sending must not be taken for a failure on the way.
    QTest::newRow("transmit status") << SO_EE_ORIGIN_TXSTATUS << 1 << 3 << 0 << -1;
}

void TestPlatform::queuedErrorStatus() {
    QFETCH(int, origin);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, errorNumber);
    QFETCH(int, expected);

    const auto status = statusForQueuedError(errorEntry(origin, type, code, errorNumber));
    if (expected < 0) {
        QVERIFY2(!status, qPrintable(QString::number(status.value_or(0))));
    } else {
        QVERIFY(status);
        QCOMPARE(*status, static_cast<std::uint32_t>(expected));
    }
}

void TestPlatform::rawDatagram_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("checkIdentifier");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");
    // Only rows that expect a reply have their ttl compared, and status is compared for replies
    // and errors. The zeros in the other rows are fillers.
    QTest::addColumn<int>("ttl");

    const auto reply = OutcomeKind::EchoReply;
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    const QByteArray goodReply = replyFromTarget(echoMessage(TypeEchoReply));

    QTest::newRow("echo reply from the destination") << goodReply << true << reply << 0 << 57;
    {
        // The ttl is changed from the default 57 to 3 so that the row also proves it is read from
        // this datagram. The header is 24 bytes here, so a parser assuming 20 would take the
        // option bytes for the ICMP header.
        IpFields withOptions;
        withOptions.optionWords = 1;
        withOptions.ttl = 3;
        QTest::newRow("echo reply behind IP options (ihl 6)")
            << replyFromTarget(echoMessage(TypeEchoReply), withOptions) << true << reply << 0 << 3;
        // Ten option words make the header 60 bytes, the most that the four-bit length field can
        // express.
        withOptions.optionWords = 10;
        QTest::newRow("echo reply behind the longest IP header (ihl 15)")
            << replyFromTarget(echoMessage(TypeEchoReply), withOptions) << true << reply << 0 << 3;
    }
    // The datagram is 34 bytes long while its header says 32. A parser that ran to the end of the
    // buffer would sum and compare two bytes too many and reject a good reply.
    QTest::newRow("bytes behind the total length are padding")
        << goodReply + bytesOf({0xAA, 0xBB}) << true << reply << 0 << 57;
    QTest::newRow("identifier not checked yet accepts another one")
        << replyFromTarget(echoMessage(TypeEchoReply, 0x4321)) << false << reply << 0 << 57;

    QTest::newRow("our own looped-back request") << ourRequestAsSent() << true << stray << 0 << 0;
    // Source, identifier, sequence and payload all match here, so the message type is the one
    // thing that tells this request from a reply to ours.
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
    // Same length with the last byte changed, so comparing lengths or only a prefix is not enough.
    // The next two rows change the length in each direction while one payload remains a prefix of
    // the other.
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
    // Twenty bytes of IP header and only four of the eight ICMP bytes are left. Identifier and
    // sequence lie in the missing part, so reading them would run past the buffer.
    QTest::newRow("IP header without an ICMP header") << goodReply.left(24) << true << stray << 0 << 0;
    {
        IpFields fields;
        // The header still has 20 bytes and only claims 16. Lengths below the fixed part have to
        // be refused, otherwise the ICMP message would be looked for inside the destination
        // address.
        fields.ihl = 4;
        QTest::newRow("ihl below 5") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray
                                     << 0 << 0;
        // The header claims 15 words, which is 60 bytes, in a datagram of 32. Without a check
        // against the bytes at hand, the ICMP header would be read from beyond the end.
        fields.ihl = 15;
        QTest::newRow("ihl beyond the bytes given")
            << replyFromTarget(echoMessage(TypeEchoReply), fields).left(40) << true << stray << 0 << 0;
    }
    {
        IpFields fields;
        fields.totalLength = 200;
        QTest::newRow("total length beyond the bytes given")
            << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0 << 0;
        // Of the 24 bytes claimed, 20 are IP header, which leaves 4 for an ICMP header of 8. The
        // bytes are all present, so only honouring the total length leads to a rejection.
        fields.totalLength = 24;
        QTest::newRow("total length too short for the ICMP header")
            << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0 << 0;
    }
    {
        IpFields fields;
        fields.version = 6;
        QTest::newRow("not IPv4") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0
                                  << 0;
        // The fields are reset first so that the version is 4 again and the protocol is the single
        // thing wrong in this row.
        fields = {};
        fields.protocol = 17;
        QTest::newRow("not ICMP") << replyFromTarget(echoMessage(TypeEchoReply), fields) << true << stray << 0
                                  << 0;
    }

    QTest::newRow("host unreachable about our request")
        << errorAbout(3, 1, ourRequestAsSent()) << true << error << 11003 << 0;
    // The quote is cut after 20 + 8 bytes, so identifier and sequence are there and the payload is
    // gone. Such an error must still count, so the payload cannot be demanded of a quote.
    QTest::newRow("port unreachable quoting only 8 bytes of our request")
        << errorAbout(3, 3, ourRequestAsSent().left(28)) << true << error << 11005 << 0;
    QTest::newRow("ttl expired about our request")
        << errorAbout(11, 0, ourRequestAsSent()) << true << error << 11013 << 0;
    QTest::newRow("parameter problem about our request")
        << errorAbout(12, 0, ourRequestAsSent()) << true << error << 11015 << 0;
    {
        // The quoted IP header is 28 bytes here. The ICMP header inside the quote has to be found
        // by the quote's own length field, not by that of the outer datagram.
        IpFields withOptions;
        withOptions.optionWords = 2;
        QTest::newRow("error quoting our request with IP options")
            << errorAbout(3, 0, ourRequestAsSent(withOptions)) << true << error << 11002 << 0;
    }
    QTest::newRow("redirect about our request is ignored")
        << errorAbout(TypeRedirect, 1, ourRequestAsSent()) << true << stray << 0 << 0;
    {
        // ourRequestAsSent keeps this destination because it is not ourHost. After the reset
        // further down, the destination is ourHost again and is replaced by the target, leaving
        // only the protocol different.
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
        // ourRequestAsSent has no way to change the ICMP part, so these quotes are built directly.
        // Source and destination must then be set here, since the defaults of IpFields point the
        // other way.
        IpFields quoted;
        quoted.source = ourHost;
        quoted.destination = target;
        QTest::newRow("error about another identifier")
            << errorAbout(3, 1, ipDatagram(quoted, echoMessage(TypeEchoRequest, 0x4321))) << true << stray
            << 0 << 0;
        // The sequence before ours stands for an error that arrives late, about an earlier request
        // to the same host. Taking it would blame the current request for it.
        QTest::newRow("error about another sequence")
            << errorAbout(3, 1,
                          ipDatagram(quoted, echoMessage(TypeEchoRequest, ourIdentifier, ourSequence - 1)))
            << true << stray << 0 << 0;
        QTest::newRow("error about an echo reply")
            << errorAbout(3, 1, ipDatagram(quoted, echoMessage(TypeEchoReply))) << true << stray << 0 << 0;
    }
    // 27 bytes leave 7 behind the quoted IP header, one short of the row that quotes 8 and is
    // accepted. The last byte of the sequence is the one missing.
    QTest::newRow("error quoting less than 8 bytes of the request")
        << errorAbout(3, 1, ourRequestAsSent().left(27)) << true << stray << 0 << 0;
    {
        // The quote needs the same bounds checks as the outer header: 15 words claim 60 bytes of a
        // quote that has 32, and 3 words claim 12, less than the fixed part.
        IpFields quoted;
        quoted.ihl = 15;
        QTest::newRow("error whose quoted ihl runs past the quote")
            << errorAbout(3, 1, ourRequestAsSent(quoted).left(40)) << true << stray << 0 << 0;
        quoted.ihl = 3;
        QTest::newRow("error whose quoted ihl is below 5")
            << errorAbout(3, 1, ourRequestAsSent(quoted)) << true << stray << 0 << 0;
    }
    {
        // Built by hand because errorAbout gives its message a correct checksum. The quoted
        // request is intact, so only the outer checksum speaks against this error.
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

    // The outcome's payload points into the datagram, so the array has to stay alive and unchanged
    // until the checks below are done.
    const EchoOutcome outcome = parseRawDatagram(asBytes(datagram), ourRequest(checkIdentifier));
    QCOMPARE(outcome.kind, kind);
    // For a stray only the kind matters, and the test places no demand on the other fields.
    if (kind == OutcomeKind::Stray)
        return;
    QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
    if (kind == OutcomeKind::EchoReply) {
        QCOMPARE(outcome.source, target);
        // The expected value is wrapped in an optional, so a missing ttl fails the comparison just
        // as a wrong one does.
        QCOMPARE(outcome.ttl, std::optional<std::uint8_t>(static_cast<std::uint8_t>(ttl)));
        // The payload must be the bytes inside the datagram, not merely equal to ours.
        const auto* begin = reinterpret_cast<const std::uint8_t*>(datagram.constData());
        // Both ends are checked: the payload must start inside the datagram and must not reach
        // past its last byte. This would catch a parser that returned the request's own payload,
        // which holds equal bytes.
        QVERIFY(outcome.payload.data() >= begin &&
                outcome.payload.data() + outcome.payload.size() <= begin + datagram.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(outcome.payload.data()),
                            static_cast<qsizetype>(outcome.payload.size())),
                 ourPayload);
    } else {
        // An error comes from the outer header's source, the router, and not from the target named
        // in the quote.
        QCOMPARE(outcome.source, router);
    }
}

void TestPlatform::pingDatagram_data() {
    QTest::addColumn<QByteArray>("icmp");
    // Cells are stored by exact type, and QFETCH must ask for that same type. Where a row calls
    // address() itself, the result is wrapped in uint so that it plainly matches the column.
    QTest::addColumn<uint>("source");
    QTest::addColumn<OutcomeKind>("kind");

    QTest::newRow("echo reply from the destination")
        << echoMessage(TypeEchoReply) << target << OutcomeKind::EchoReply;
    {
        // The kernel has verified the checksum before it hands the reply over.
        QByteArray unchecked = echoMessage(TypeEchoReply);
        // The right checksum of this reply is 0x3EF7, so 0 is wrong. The parser has to accept it
        // all the same, in contrast to parseRawDatagram, which rejects a bad checksum.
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
    // Seven bytes are one short of the fixed header. The sequence ends at the eighth byte, so the
    // length has to be checked before the fields are read.
    QTest::newRow("shorter than an ICMP header")
        << echoMessage(TypeEchoReply).left(7) << target << OutcomeKind::Stray;
    QTest::newRow("nothing at all") << QByteArray() << target << OutcomeKind::Stray;
}

void TestPlatform::pingDatagram() {
    QFETCH(QByteArray, icmp);
    QFETCH(uint, source);
    QFETCH(OutcomeKind, kind);

    // There is no IP header in these bytes, so the sender is passed in as the second argument. The
    // request key checks the identifier in each row here.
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
    // The quoted bytes start at the ICMP header, so the host the request was sent to cannot be
    // read from them and has to come along as a separate value.
    QTest::addColumn<uint>("originalDestination");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");

    const QByteArray request = echoMessage(TypeEchoRequest);
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    QTest::newRow("host unreachable about our request")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << request << target << error << 11003;
    // Eight bytes hold type, code, checksum, identifier and sequence, which is enough to recognise
    // the request. A quote without its payload must therefore still be accepted.
    QTest::newRow("net unreachable quoting only the ICMP header")
        << SO_EE_ORIGIN_ICMP << 3 << 0 << request.left(8) << target << error << 11002;
    QTest::newRow("ttl expired about our request")
        << SO_EE_ORIGIN_ICMP << 11 << 0 << request << target << error << 11013;
    QTest::newRow("error the kernel raised locally")
        << SO_EE_ORIGIN_LOCAL << 0 << 0 << request << target << stray << 0;
    // In ICMPv6 numbers type 1, code 4 is a port unreachable with a status of its own. It must
    // still be a stray, because the request it is judged against went out over IPv4.
    QTest::newRow("an entry in IPv6 numbers on an IPv4 socket")
        << SO_EE_ORIGIN_ICMP6 << 1 << 4 << request << target << stray << 0;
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

    // The router's address is passed as the sender of the error and is expected back as the
    // outcome's source. The error number stays at its default because it is not what these rows
    // vary.
    const EchoOutcome outcome = parseQueuedError(errorEntry(origin, type, code), asBytes(original),
                                                 originalDestination, router, ourRequest());
    QCOMPARE(outcome.kind, kind);
    if (kind == OutcomeKind::IcmpError) {
        QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
        QCOMPARE(outcome.source, router);
    }
}

void TestPlatform::icmp6Datagram_data() {
    // One table serves both parsers. The column picks the function, so rules they share are stated
    // once and the differences appear as rows of their own.
    QTest::addColumn<bool>("raw"); // the raw socket's parser, or the ping socket's
    QTest::addColumn<QByteArray>("icmp");
    QTest::addColumn<Ipv6Address>("source");
    QTest::addColumn<bool>("checkIdentifier");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");

    const auto reply = OutcomeKind::EchoReply;
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    // This hides the IPv4 constant of the same name for the rest of the function, so router in the
    // rows below is an IPv6 address.
    const Ipv6Address router = ipv6("2001:db8::30");
    const QByteArray goodReply = icmp6Message(Type6EchoReply, 0);

    // The body runs once per parser, giving each case two rows. The name goes into the row title
    // so that the titles stay distinct and a failure tells which parser was at fault.
    for (const auto& [raw, name] : {std::pair{true, "raw socket"}, std::pair{false, "ping socket"}}) {
        QTest::addRow("%s: echo reply from the destination", name)
            << raw << goodReply << target6 << true << reply << 0;
        QTest::addRow("%s: identifier not checked yet accepts another one", name)
            << raw << icmp6Message(Type6EchoReply, 0, 0x4321) << target6 << false << reply << 0;
        QTest::addRow("%s: reply from another host", name)
            << raw << goodReply << ipv6("2001:db8::21") << true << stray << 0;
        QTest::addRow("%s: reply from the IPv4-mapped form of no one", name)
            << raw << goodReply << ipv6("::ffff:127.0.0.1") << true << stray << 0;
        QTest::addRow("%s: reply with another identifier", name)
            << raw << icmp6Message(Type6EchoReply, 0, 0x4321) << target6 << true << stray << 0;
        QTest::addRow("%s: reply with another sequence", name)
            << raw << icmp6Message(Type6EchoReply, 0, ourIdentifier, ourSequence + 1) << target6 << true
            << stray << 0;
        QTest::addRow("%s: reply with another payload", name)
            << raw << icmp6Message(Type6EchoReply, 0, ourIdentifier, ourSequence, "Echp") << target6 << true
            << stray << 0;
        QTest::addRow("%s: reply with a cut payload", name)
            << raw << icmp6Message(Type6EchoReply, 0, ourIdentifier, ourSequence, "Ech") << target6 << true
            << stray << 0;
        QTest::addRow("%s: reply with a longer payload", name)
            << raw << icmp6Message(Type6EchoReply, 0, ourIdentifier, ourSequence, "Echo!") << target6 << true
            << stray << 0;
        QTest::addRow("%s: reply with a code other than 0", name)
            << raw << icmp6Message(Type6EchoReply, 1) << target6 << true << stray << 0;
        QTest::addRow("%s: our own looped-back request", name)
            << raw << icmp6Message(Type6EchoRequest, 0) << target6 << true << stray << 0;
        // The message type is 0, the echo reply of ICMPv4, while ICMPv6 uses 129. Everything else
        // matches, so the row shows that the IPv4 number is not taken over.
        QTest::addRow("%s: an ICMPv4 echo reply", name)
            << raw << icmp6Message(TypeEchoReply, 0) << target6 << true << stray << 0;
        QTest::addRow("%s: shorter than an ICMPv6 header", name)
            << raw << goodReply.left(7) << target6 << true << stray << 0;
        QTest::addRow("%s: nothing at all", name) << raw << QByteArray() << target6 << true << stray << 0;
    }
    // A ping socket hands over echo replies only; anything else from it is no answer.
    QTest::newRow("ping socket: an error report is no answer")
        << false << error6About(1, 3, ourRequest6AsSent()) << router << true << stray << 0;

    QTest::newRow("raw socket: address unreachable about our request")
        << true << error6About(1, 3, ourRequest6AsSent()) << router << true << error << 11003;
    // 48 bytes are the 40 of the IPv6 header and the 8 of the ICMPv6 header. The payload is cut
    // off, and the error must be matched without it.
    QTest::newRow("raw socket: port unreachable quoting only 8 bytes of our request")
        << true << error6About(1, 4, ourRequest6AsSent().left(48)) << router << true << error << 11005;
    QTest::newRow("raw socket: packet too big about our request")
        << true << error6About(2, 0, ourRequest6AsSent()) << router << true << error << 11009;
    QTest::newRow("raw socket: hop limit exceeded about our request")
        << true << error6About(3, 0, ourRequest6AsSent()) << router << true << error << 11013;
    QTest::newRow("raw socket: parameter problem about our request")
        << true << error6About(4, 1, ourRequest6AsSent()) << router << true << error << 11015;
    // The quote carries another identifier, and it is accepted because checkIdentifier is false.
    // The same quote with checking on is a stray further down.
    QTest::newRow("raw socket: error about our request before the identifier is known")
        << true << error6About(1, 0, ipv6Datagram({}, icmp6Message(Type6EchoRequest, 0, 0x4321))) << router
        << false << error << 11002;
    // Type 136 is above 127 and thus informational, so it must not fall into the 11050 that
    // unknown error types get.
    QTest::newRow("raw socket: neighbour advertisement")
        << true << icmp6Message(136, 0, 0, 0, bytesOf(target6)) << router << true << stray << 0;
    QTest::newRow("raw socket: redirect about our request is ignored")
        << true << error6About(137, 0, ourRequest6AsSent()) << router << true << stray << 0;
    {
        Ipv6Fields other;
        other.destination = ipv6("2001:db8::21");
        QTest::newRow("raw socket: error about a request to another host")
            << true << error6About(1, 3, ourRequest6AsSent(other)) << router << true << stray << 0;
        other = {};
        other.nextHeader = 17;
        QTest::newRow("raw socket: error about a datagram of another protocol")
            << true << error6About(1, 3, ourRequest6AsSent(other)) << router << true << stray << 0;
        // The bytes behind the IPv6 header are still our echo request, so its first byte, 128, is
        // read as the number of the next header. That is not ICMPv6, and the search has to end
        // there without a match.
        other.nextHeader = NextHeaderHopByHop;
        QTest::newRow("raw socket: error quoting a hop-by-hop header with no ICMPv6 behind it")
            << true << error6About(1, 3, ourRequest6AsSent(other)) << router << true << stray << 0;
        other = {};
        other.version = 4;
        QTest::newRow("raw socket: error whose quote is no IPv6 header")
            << true << error6About(1, 3, ourRequest6AsSent(other)) << router << true << stray << 0;
    }
    // A router on the way may have put extension headers before our request; the quote shows them.
    const QByteArray request = icmp6Message(Type6EchoRequest, 0);
    // An extension header starts with the number of the header after it and its length in units of
    // eight bytes, not counting the first. The length 0 here means eight bytes in all, the last
    // six being a padding option.
    const QByteArray destinationOptions = bytesOf({NextHeaderIcmpv6, 0, 1, 4, 0, 0, 0, 0});
    // The fixed header names the first extension header, and each of those names the one behind
    // it. The caller has to keep that chain consistent, as nothing here checks it.
    const auto behind = [](int firstHeader, const QByteArray& headersAndRest) {
        Ipv6Fields fields;
        fields.nextHeader = firstHeader;
        return ipv6Datagram(fields, headersAndRest);
    };
    QTest::newRow("raw socket: error quoting our request behind destination options")
        << true << error6About(1, 3, behind(NextHeaderDestinationOptions, destinationOptions + request))
        << router << true << error << 11003;
    // The hop-by-hop header takes 8 bytes. The routing header says 1, so it takes (1 + 1) * 8 =
    // 16, made up of the second list and eight zero bytes. The request then starts at 40 + 8 + 16
    // = 64.
    QTest::newRow("raw socket: error quoting our request behind hop-by-hop and routing headers")
        << true
        << error6About(3, 0,
                       behind(NextHeaderHopByHop, bytesOf({NextHeaderRouting, 0, 1, 4, 0, 0, 0, 0}) +
                                                      bytesOf({NextHeaderIcmpv6, 1, 0, 0, 0, 0, 0, 0}) +
                                                      QByteArray(8, '\0') + request))
        << router << true << error << 11013;
    // The offset field holds 0x0001: offset 0 with the flag for more fragments set. The first
    // fragment does contain the ICMPv6 header, so being a fragment is no reason to give up.
    QTest::newRow("raw socket: error quoting our request behind the first fragment")
        << true
        << error6About(2, 0,
                       behind(NextHeaderFragment, bytesOf({NextHeaderIcmpv6, 0, 0, 1, 0, 0, 0, 7}) + request))
        << router << true << error << 11009;
    // This header counts its length in 32-bit words less two, so the 1 here means (1 + 2) * 4 = 12
    // bytes. Measured like the other extension headers it would be 16, and the request would be
    // looked for four bytes too late.
    QTest::newRow("raw socket: error quoting our request behind an authentication header")
        << true
        << error6About(1, 3,
                       behind(NextHeaderAuthentication,
                              bytesOf({NextHeaderIcmpv6, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}) + request))
        << router << true << error << 11003;
    // 0x00B9 is an offset of 23 units, or 184 bytes, with the flag for more fragments set. What
    // follows is data from the middle of a datagram. It looks like our request here precisely to
    // show that it must not be read as one.
    QTest::newRow("raw socket: error quoting a later fragment, which holds no ICMPv6 header")
        << true
        << error6About(
               1, 3,
               behind(NextHeaderFragment, bytesOf({NextHeaderIcmpv6, 0, 0, 0xB9, 0, 0, 0, 7}) + request))
        << router << true << stray << 0;
    // A length of 9 claims (9 + 1) * 8 = 80 bytes, while only 20 follow the IPv6 header. The step
    // to the next header has to be checked against the end of the quote.
    QTest::newRow("raw socket: error quoting an extension header that runs past the quote")
        << true
        << error6About(1, 3,
                       behind(NextHeaderDestinationOptions,
                              bytesOf({NextHeaderIcmpv6, 9, 1, 4, 0, 0, 0, 0}) + request))
        << router << true << stray << 0;
    // The bytes of our request do appear in this quote, but behind a header the search cannot step
    // over. The chain has to stop there, not scan ahead for something that fits.
    QTest::newRow("raw socket: error quoting an encrypted payload")
        << true << error6About(1, 3, behind(50, QByteArray(8, '\0') + request)) << router << true << stray
        << 0;
    QTest::newRow("raw socket: error of a type unknown here about our request")
        << true << error6About(42, 0, ourRequest6AsSent()) << router << true << error << 11050;
    // An unknown error type gets its general status only after the quote has matched. Otherwise an
    // unknown error about someone else's traffic would end our request.
    QTest::newRow("raw socket: error of a type unknown here about another sequence")
        << true
        << error6About(42, 0,
                       ipv6Datagram({}, icmp6Message(Type6EchoRequest, 0, ourIdentifier, ourSequence - 1)))
        << router << true << stray << 0;
    QTest::newRow("raw socket: error about another identifier")
        << true << error6About(1, 3, ipv6Datagram({}, icmp6Message(Type6EchoRequest, 0, 0x4321))) << router
        << true << stray << 0;
    QTest::newRow("raw socket: error about another sequence")
        << true
        << error6About(1, 3,
                       ipv6Datagram({}, icmp6Message(Type6EchoRequest, 0, ourIdentifier, ourSequence - 1)))
        << router << true << stray << 0;
    QTest::newRow("raw socket: error about an echo reply")
        << true << error6About(1, 3, ipv6Datagram({}, icmp6Message(Type6EchoReply, 0))) << router << true
        << stray << 0;
    QTest::newRow("raw socket: error about an ICMPv4 echo request")
        << true << error6About(1, 3, ipv6Datagram({}, icmp6Message(TypeEchoRequest, 0))) << router << true
        << stray << 0;
    // Seven bytes of the request remain behind the 40 of the header, so the sequence is cut in
    // half. The next row cuts into the IPv6 header itself, one byte short of its full length.
    QTest::newRow("raw socket: error quoting less than 8 bytes of the request")
        << true << error6About(1, 3, ourRequest6AsSent().left(47)) << router << true << stray << 0;
    QTest::newRow("raw socket: error quoting less than an IPv6 header")
        << true << error6About(1, 3, ourRequest6AsSent().left(39)) << router << true << stray << 0;
}

void TestPlatform::icmp6Datagram() {
    QFETCH(bool, raw);
    QFETCH(QByteArray, icmp);
    QFETCH(Ipv6Address, source);
    QFETCH(bool, checkIdentifier);
    QFETCH(OutcomeKind, kind);
    QFETCH(int, status);

    const auto request = ourRequest6(checkIdentifier);
    // Both parsers get the message without an IPv6 header, along with the sender's address. The
    // array and the request stay alive here while the outcome's payload is examined.
    const EchoOutcome outcome = raw ? parseRaw6Datagram(asBytes(icmp), source, request)
                                    : parsePing6Datagram(asBytes(icmp), source, request);
    QCOMPARE(outcome.kind, kind);
    // The status is compared in every row, strays included, so a stray has to leave it at 0. The
    // IPv4 test does not ask for that.
    QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
    QCOMPARE(outcome.source, 0u); // no room for an IPv6 address there
    if (kind == OutcomeKind::EchoReply) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(icmp.constData());
        // As for IPv4, the payload must lie within the received bytes and not merely equal the
        // request's, so the whole range is checked.
        QVERIFY(outcome.payload.data() >= begin &&
                outcome.payload.data() + outcome.payload.size() <= begin + icmp.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(outcome.payload.data()),
                            static_cast<qsizetype>(outcome.payload.size())),
                 ourPayload);
    } else {
        // Errors and strays must carry no payload, so a caller cannot mistake quoted bytes for an
        // answer.
        QVERIFY(outcome.payload.empty());
    }
}

void TestPlatform::queuedError6_data() {
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<Ipv6Address>("originalDestination");
    QTest::addColumn<OutcomeKind>("kind");
    QTest::addColumn<int>("status");

    const QByteArray request = icmp6Message(Type6EchoRequest, 0);
    const auto error = OutcomeKind::IcmpError;
    const auto stray = OutcomeKind::Stray;
    QTest::newRow("address unreachable about our request")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << request << target6 << error << 11003;
    // The first eight bytes of the request hold identifier and sequence, so they are enough for a
    // match, just as on the IPv4 side.
    QTest::newRow("port unreachable quoting only the ICMPv6 header")
        << SO_EE_ORIGIN_ICMP6 << 1 << 4 << request.left(8) << target6 << error << 11005;
    QTest::newRow("packet too big about our request")
        << SO_EE_ORIGIN_ICMP6 << 2 << 0 << request << target6 << error << 11009;
    // Type 3 exists in both families. Read as ICMPv6 it would be time exceeded and give a status,
    // so the entry's origin has to be checked against the family of the request.
    QTest::newRow("an entry in IPv4 numbers on an IPv6 socket")
        << SO_EE_ORIGIN_ICMP << 3 << 1 << request << target6 << stray << 0;
    QTest::newRow("error the kernel raised locally")
        << SO_EE_ORIGIN_LOCAL << 0 << 0 << request << target6 << stray << 0;
    QTest::newRow("redirect about our request")
        << SO_EE_ORIGIN_ICMP6 << 137 << 0 << request << target6 << stray << 0;
    QTest::newRow("error of a type unknown here about our request")
        << SO_EE_ORIGIN_ICMP6 << 42 << 0 << request << target6 << error << 11050;
    QTest::newRow("error about a request to another host")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << request << ipv6("2001:db8::21") << stray << 0;
    QTest::newRow("error about an earlier sequence")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << icmp6Message(Type6EchoRequest, 0, ourIdentifier, ourSequence - 1)
        << target6 << stray << 0;
    QTest::newRow("error about another identifier")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << icmp6Message(Type6EchoRequest, 0, 0x4321) << target6 << stray << 0;
    QTest::newRow("quoted request shorter than its header")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << request.left(7) << target6 << stray << 0;
    QTest::newRow("quote is not an echo request")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << icmp6Message(Type6EchoReply, 0) << target6 << stray << 0;
    QTest::newRow("quote is an ICMPv4 echo request")
        << SO_EE_ORIGIN_ICMP6 << 1 << 3 << icmp6Message(TypeEchoRequest, 0) << target6 << stray << 0;
}

void TestPlatform::queuedError6() {
    QFETCH(int, origin);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QByteArray, original);
    QFETCH(Ipv6Address, originalDestination);
    QFETCH(OutcomeKind, kind);
    QFETCH(int, status);

    // The type of the destination and of the request key selects the IPv6 overload. The 0 stands
    // where the IPv4 test passes the router's address, as that parameter cannot hold an IPv6 one.
    const EchoOutcome outcome = parseQueuedError(errorEntry(origin, type, code), asBytes(original),
                                                 originalDestination, 0, ourRequest6());
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.status, static_cast<std::uint32_t>(status));
}

void TestPlatform::groupsAndAnycastTakeAnyAnswer_data() {
    QTest::addColumn<Ipv6Address>("destination");
    QTest::addColumn<bool>("anyHost");

    QTest::newRow("all-nodes group") << ipv6("ff02::1") << true;
    QTest::newRow("global multicast group") << ipv6("ff0e::1") << true;
    // An address whose last 64 bits are all zero is the subnet-router anycast address of its
    // prefix, and any router on that subnet may answer it. The link-local prefix in the next row
    // follows the same rule.
    QTest::newRow("subnet-router anycast of a prefix") << ipv6("2001:db8:1:2::") << true;
    QTest::newRow("subnet-router anycast of the link-local prefix") << ipv6("fe80::") << true;
    QTest::newRow("reserved subnet anycast, highest id") << ipv6("2001:db8::fdff:ffff:ffff:ffff") << true;
    // The reserved ids end in a byte from 0x80 to 0xFF behind fdff:ffff:ffff:ff. This row and the
    // one above are the two ends of that range, and 0x7F in the next row is the first value
    // outside it.
    QTest::newRow("reserved subnet anycast, lowest id") << ipv6("2001:db8::fdff:ffff:ffff:ff80") << true;
    QTest::newRow("just below the reserved anycast ids") << ipv6("2001:db8::fdff:ffff:ffff:ff7f") << false;
    // The id starts with ffff where the reserved ones start with fdff. The two differ in a single
    // bit, 0x02 of the first byte, so that byte has to be compared in full.
    QTest::newRow("universal bit set is no reserved anycast")
        << ipv6("2001:db8::ffff:ffff:ffff:ffff") << false;
    // The lower half is zero as in the anycast rows, but the address begins with the bits 000. The
    // rule about zero ids is not applied to that range.
    QTest::newRow("zero interface id under a prefix of 000 is no anycast") << ipv6("0:0:0:1::") << false;
    QTest::newRow("unicast address") << target6 << false;
    QTest::newRow("loopback") << ipv6("::1") << false;
}

// A host answers an echo to a group or an anycast address from an address of its own.
void TestPlatform::groupsAndAnycastTakeAnyAnswer() {
    QFETCH(Ipv6Address, destination);
    QFETCH(bool, anyHost);

    QCOMPARE(anyHostMayAnswer(destination), anyHost);
    Echo6RequestKey request = ourRequest6();
    request.destination = destination;
    // The caller is the one who decides this: the parser follows the flag in the request. Without
    // it, a group's answers would be refused because they do not come from the destination.
    request.anySource = anyHostMayAnswer(destination);
    const QByteArray reply = icmp6Message(Type6EchoReply, 0);
    const auto expected = anyHost ? OutcomeKind::EchoReply : OutcomeKind::Stray;
    // The reply comes from 2001:db8::21, which is not the destination in any row. It counts only
    // where the flag allows another sender, and both parsers have to agree on that.
    QCOMPARE(parseRaw6Datagram(asBytes(reply), ipv6("2001:db8::21"), request).kind, expected);
    QCOMPARE(parsePing6Datagram(asBytes(reply), ipv6("2001:db8::21"), request).kind, expected);
    // The group's own address is no sender, but an answer that names it still counts.
    QCOMPARE(parsePing6Datagram(asBytes(reply), destination, request).kind, OutcomeKind::EchoReply);
}

void TestPlatform::roundTrip_data() {
    QTest::addColumn<bool>("hasTimestamp");
    QTest::addColumn<qint64>("realtimeNs");
    QTest::addColumn<qint64>("monotonicNs");
    QTest::addColumn<uint>("expected");

    // The two times differ, 1 ms against 3 ms once floored, so the expected 1 shows which of them
    // was used.
    QTest::newRow("kernel timestamp is preferred") << true << qint64(1'500'000) << qint64(3'200'000) << 1u;
    // One nanosecond short of 3 ms still gives 2. Rounding would give 3, and using the monotonic
    // time would give 5.
    QTest::newRow("floored, not rounded") << true << qint64(2'999'999) << qint64(5'000'000) << 2u;
    QTest::newRow("a reply within the first millisecond is 0 ms")
        << true << qint64(300'000) << qint64(450'000) << 0u;
    // The timestamp is 0.7 ms ahead of the monotonic reading. Both floor to 12, so a small lead
    // like this must not disturb the result.
    QTest::newRow("timestamp just past the monotonic reading still counts")
        << true << qint64(12'900'000) << qint64(12'200'000) << 12u;
    QTest::newRow("no timestamp falls back to the monotonic time")
        << false << qint64(0) << qint64(7'900'000) << 7u;
    // A difference of minus five seconds cannot be a round trip, and cast to an unsigned number it
    // would become a huge one. The monotonic time, which clock changes do not touch, gives the 12
    // ms.
    QTest::newRow("wall clock stepped back while waiting")
        << true << qint64(-5'000'000'000) << qint64(12'000'000) << 12u;
    // An hour by the wall clock against 12 ms by the monotonic one. A positive value is thus not
    // enough for the timestamp to be used: it also has to be plausible beside the other reading.
    QTest::newRow("wall clock stepped forward while waiting")
        << true << qint64(3'600'000'000'000) << qint64(12'000'000) << 12u;
}

void TestPlatform::roundTrip() {
    QFETCH(bool, hasTimestamp);
    QFETCH(qint64, realtimeNs);
    QFETCH(qint64, monotonicNs);
    QFETCH(uint, expected);

    // The flag column exists because a table cell cannot well say "no value". A row without a
    // timestamp passes an empty optional, not a measured time of 0.
    const auto realtime = hasTimestamp ? std::optional<std::int64_t>(realtimeNs) : std::nullopt;
    QCOMPARE(roundTripMs(realtime, monotonicNs), static_cast<std::uint32_t>(expected));
}

Q_DECLARE_METATYPE(std::vector<platform::BusSocket>)

void TestPlatform::busSockets_data() {
    using Sockets = std::vector<BusSocket>;
    QTest::addColumn<QString>("address");
    QTest::addColumn<Sockets>("sockets");
    QTest::newRow("a path, as systemd's user bus")
        << "unix:path=/run/user/1000/bus" << Sockets{{"/run/user/1000/bus"}};
    // The second member set to true marks an abstract name, for which no file exists. The guid is
    // a further key of the same address and must not end up in the name.
    QTest::newRow("an abstract name with its guid")
        << "unix:abstract=/tmp/dbus-Ab12,guid=0123456789abcdef" << Sockets{{"/tmp/dbus-Ab12", true}};
    // %20 becomes a space and %2c a comma. The comma also separates keys, so the address has to be
    // split before the escapes are undone, or the path would end at "/tmp/a b".
    QTest::newRow("escapes undone") << "unix:path=/tmp/a%20b%2cc" << Sockets{{"/tmp/a b,c"}};
    // Only one digit follows the percent sign. The text is kept literally, and decoding must not
    // read past its end to find a second digit.
    QTest::newRow("a cut escape kept as it is") << "unix:path=/tmp/x%2" << Sockets{{"/tmp/x%2"}};
    // Semicolons separate alternative addresses. The result keeps their order, so whoever tries
    // them in turn tries them as listed.
    QTest::newRow("other transports left out, order kept")
        << "tcp:host=localhost,port=4;unix:path=/a;unix:abstract=b" << Sockets{{"/a"}, {"b", true}};
    QTest::newRow("nothing to connect to") << "autolaunch:" << Sockets{};
    QTest::newRow("empty") << "" << Sockets{};
}

void TestPlatform::busSockets() {
    QFETCH(QString, address);
    QFETCH(std::vector<BusSocket>, sockets);
    // The vectors are equal only if they have the same length and each socket matches in order, so
    // a swapped or additional entry fails as well.
    QVERIFY(platform::busSockets(address.toStdString()) == sockets);
}

namespace {

// A listener on an abstract socket of the test's own that plays one kind of bus for one client.
class FakeBus {
public:
    // Each value stops the conversation at another point: Silent before any word, RefusesUs with a
    // refusal, SilentAfterAuthentication after the OK, and Bus after the reply to Hello.
    enum class Plays { Bus, Silent, RefusesUs, SilentAfterAuthentication };

    // The process id in the name keeps two runs of the test at the same time apart. Rows within
    // one run reuse the name, which works because the destructor closes the listener before the
    // next row starts.
    explicit FakeBus(Plays plays) : name_("tarvok-test-bus-" + std::to_string(getpid())) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy starts at the second byte. The first stays zero, and that leading zero is what
        // makes the name abstract on Linux.
        std::memcpy(address.sun_path + 1, name_.data(), name_.size());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The length covers the family, the leading zero and the name, and no more. For an
        // abstract socket each byte within the length belongs to the name, so passing the full
        // structure size would bind a different name.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        // Listening starts before the constructor returns. A client can therefore connect at once,
        // even if the thread has not reached accept yet.
        bound_ =
            bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener_, 1) == 0;
        // The thread is started only for a working listener, and bound_ is no longer written
        // afterwards. If binding failed there is nothing to join, and the test sees it through
        // bound().
        if (bound_)
            thread_ = std::thread([this, plays] { serve(plays); });
    }
    ~FakeBus() {
        // The thread has to end before the listener is closed, as it may still use it. It ends
        // once one client has connected and gone, so a bound FakeBus must be given a client or
        // this waits without end.
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    bool bound() const { return bound_; }
    BusSocket address() const { return {name_, true}; }

private:
    void serve(Plays plays) {
        // One client is served, then the thread is done. A second connection would sit in the
        // backlog without an answer.
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        std::string heard;
        // Reads until at least this many bytes have been collected, and gives false when the
        // client closes or reading fails. One read may bring more than was asked for, and the
        // surplus stays in heard.
        const auto hear = [&](std::size_t until) {
            char buffer[256];
            while (heard.size() < until) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                heard.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        const auto say = [&](const std::string& s) { return write(client, s.data(), s.size()) > 0; };
        const auto lineHeard = [&] {
            // Asking for one byte more than is there forces another read each time round. The line
            // end is searched for in everything heard so far, so it is found even if it arrives
            // split over two reads.
            while (heard.find("\r\n") == std::string::npos)
                if (!hear(heard.size() + 1))
                    return false;
            return true;
        };
        // Silent skips all of this because the plays test comes first, and goes straight to
        // waiting for the client to leave.
        if (plays != Plays::Silent && lineHeard()) {
            // Drops the authentication line so that heard starts afresh with what follows. This
            // counts on the client waiting for our answer before it sends more, as anything
            // already read behind the line is dropped too.
            heard.clear();
            if (plays == Plays::RefusesUs) {
                say("REJECTED EXTERNAL\r\n");
            } else {
                // Next come BEGIN with its line end, 7 bytes, and the 16 fixed bytes of the first
                // message. Index 7 is therefore that message's byte order and index 8 its type,
                // where 1 is a method call. The reply is likewise 16 bytes: four given and twelve
                // zeros.
                say("OK 0123456789abcdef0123456789abcdef\r\n");
                // BEGIN and at least the fixed part of the Hello call.
                if (plays == Plays::Bus && hear(7 + 16) && heard.rfind("BEGIN\r\n", 0) == 0 && heard[8] == 1)
                    say(std::string{'l', 2 /* method return */, 0, 1} + std::string(12, '\0'));
            }
        }
        // The size can never be reached, so this returns only when reading ends or fails. Until
        // then the connection stays open, and the client of a silent bus meets silence and not a
        // closed socket, which is the case under test.
        hear(SIZE_MAX); // until the client has gone
        close(client);
    }

    std::string name_;
    int listener_ = -1;
    bool bound_ = false;
    // Assigning it in the constructor body means that the name and the listener are ready before
    // serve runs.
    std::thread thread_;
};

} // namespace

void TestPlatform::busAnswers_data() {
    // The behaviour travels as a plain int and is cast back in the test, so the nested enum needs
    // no metatype of its own.
    QTest::addColumn<int>("plays");
    QTest::addColumn<bool>("answers");
    QTest::newRow("a bus that authenticates us and answers Hello") << int(FakeBus::Plays::Bus) << true;
    QTest::newRow("a listener that accepts and never speaks, as a stopped bus")
        << int(FakeBus::Plays::Silent) << false;
    // A refusal still proves that something on the other end is alive and speaking. The question
    // is whether the bus answers, not whether it lets us in.
    QTest::newRow("a bus that refuses us has answered all the same")
        << int(FakeBus::Plays::RefusesUs) << true;
    // Authentication alone is not enough: true is expected only after a reply to Hello or a
    // refusal. This row would pass for a live bus if the check stopped at the OK.
    QTest::newRow("a bus that goes silent after the authentication")
        << int(FakeBus::Plays::SilentAfterAuthentication) << false;
}

void TestPlatform::busAnswers() {
    QFETCH(int, plays);
    QFETCH(bool, answers);
    FakeBus bus(static_cast<FakeBus::Plays>(plays));
    QVERIFY(bus.bound());
    // The two silent rows have no reply to wait for, so this limit is what ends them. The bus runs
    // in a thread of this process, so the others should answer well within it.
    const std::optional<bool> answered = busAnswersAt(bus.address(), std::chrono::milliseconds(200));
    // An empty result is kept apart from false and fails in every row, even in those that expect
    // no answer. The value is read only after this check.
    QVERIFY(answered.has_value());
    QCOMPARE(*answered, answers);
}

void TestPlatform::resolverFrames_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("address"); // the address it carries, empty for none

    // This local array hides the helper function of the same name. It holds the sixteen bytes of
    // 2001:db8::5 in network order.
    const QByteArray ipv6 = bytesOf({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    QTest::newRow("IPv4 address") << int('4') << bytesOf({192, 168, 0, 1}) << true << "192.168.0.1";
    // An empty payload is a valid frame saying that there is no address of this family. It
    // decodes, unlike a payload of the wrong length, and leaves the text empty.
    QTest::newRow("no IPv4 address") << int('4') << QByteArray() << true << "";
    // Linux sends to 0.0.0.0 as to this machine, as ping does; :: is no address to watch.
    QTest::newRow("0.0.0.0 stays an address") << int('4') << QByteArray(4, '\0') << true << "0.0.0.0";
    QTest::newRow("IPv6 address") << int('6') << ipv6 << true << "2001:db8::5";
    QTest::newRow("the unspecified IPv6 address is none") << int('6') << QByteArray(16, '\0') << true << "";
    // The first byte is right but the payload is one byte too long for an IPv4 address. The frame
    // is refused as a whole, not cut to the four bytes that would fit.
    QTest::newRow("IPv4 frame of 5 bytes is broken") << int('4') << QByteArray(5, '\1') << false << "";
    QTest::newRow("IPv6 frame of 4 bytes is broken") << int('6') << bytesOf({1, 2, 3, 4}) << false << "";
    QTest::newRow("end with more than its count is broken") << int('.') << bytesOf({0, 0}) << false << "";
    QTest::newRow("tag no helper sends is broken") << int('x') << QByteArray() << false << "";
    // 'N' travels in the other direction, from the program to the helper. Accepting it as an
    // answer would blur the two sides of the exchange.
    QTest::newRow("a request is no answer") << int('N') << QByteArray("name") << false << "";
}

// What the helper frames, the program takes back as it was meant, and what no helper sends not at all.
void TestPlatform::resolverFrames() {
    namespace wire = platform::resolver_wire;
    QFETCH(int, tag);
    QFETCH(QByteArray, payload);
    QFETCH(bool, decodes);
    QFETCH(QString, address);
    // The buffer has the largest size a frame may have, so it is mostly unused here. The length
    // returned by writeFrame says how much of it counts.
    std::vector<std::uint8_t> frame(wire::MaxFrame);
    const std::size_t length =
        wire::writeFrame(frame.data(), static_cast<std::uint8_t>(tag), payload.constData(),
                         static_cast<std::size_t>(payload.size()));
    QCOMPARE(length, wire::HeaderSize + static_cast<std::size_t>(payload.size()));
    QCOMPARE(wire::payloadLength(frame.data()), static_cast<std::size_t>(payload.size()));
    // The first byte of the frame is the tag. The payload is cut to its real length, since the
    // unused rest of the buffer would otherwise count towards it and break the length checks.
    const auto answer = wire::decode(
        frame[0], std::span<const std::uint8_t>(frame).subspan(wire::HeaderSize, length - wire::HeaderSize));
    // This is compared before the early return, so a broken frame that decodes, or a good one that
    // does not, fails here and cannot slip out as a pass.
    QCOMPARE(answer.has_value(), decodes);
    if (!answer)
        return;
    // Zero-filled, so the text stays empty when the answer holds neither address, which is what
    // those rows expect. The size is enough for the longest IPv6 text with its ending zero.
    char text[INET6_ADDRSTRLEN] = {};
    if (answer->ipv4)
        inet_ntop(AF_INET, &*answer->ipv4, text, sizeof text);
    if (answer->ipv6)
        inet_ntop(AF_INET6, &*answer->ipv6, text, sizeof text);
    QCOMPARE(QString::fromLatin1(text), address);
}

// No application object is created, as these tests need no event loop. The include below brings in
// the generated meta-object code, which a class with Q_OBJECT defined in a .cpp file needs in
// order to link.
QTEST_APPLESS_MAIN(TestPlatform)
#include "tst_platform.moc"
