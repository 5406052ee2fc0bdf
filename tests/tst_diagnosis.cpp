// SPDX-License-Identifier: GPL-3.0-or-later
// Where the break is, from what was seen: the line for every kind of break, the reading of a raw
// socket's reports and of a name server's answer, and the hop table. No network.
#include <QtTest>

#include <arpa/inet.h>

#include "diagnosis/classify.h"
#include "diagnosis/diagnosis.h"
#include "platform/hop_round.h"
#include "platform/name_server_probe.h"

using diagnosis::Break;
using diagnosis::DnsSeen;
using diagnosis::Hop;
using diagnosis::Observation;

// Feeds hand-built inputs to pure functions and compares the exact results, so a changed word in a
// sentence fails as surely as a wrong verdict. Observations start from one healthy baseline, get a
// few fields changed, and pass through a data table into the classifier. Raw datagrams are joined
// from small header builders and go to the parser in the same table-driven way. The DNS messages
// and the hop table are checked directly. Rows in the classifier's table often build on the
// observation left by the row before, so their order matters.
Q_DECLARE_METATYPE(Observation)
Q_DECLARE_METATYPE(Break)

namespace {

// Without an address the hop counts as silent: nothing received and its times left unset. With one
// it answered one of two probes in 1500 microseconds, so the sum equals that single time and the
// average stays consistent with the received count.
Hop hop(int number, const QString& address = {}, const QString& name = {}) {
    Hop h;
    h.number = number;
    h.address = address;
    h.name = name;
    h.sent = 2;
    h.received = address.isEmpty() ? 0 : 1;
    if (!address.isEmpty()) {
        h.lastMicros = h.bestMicros = h.worstMicros = 1500;
        h.sumMicros = 1500;
    }
    return h;
}

// The flag, not a matching address, marks the hop as the destination. A case that needs the host
// to have been reached must use this rather than hop().
Hop target(int number, const QString& address) {
    Hop h = hop(number, address);
    h.isTarget = true;
    return h;
}

// The list starts at hop 1 and an empty string stands for a hop that was silent while learning. It
// may be shorter than the hop count: learned(3, two addresses) leaves the host's own position, 3,
// without an entry.
diagnosis::LearnedPath learned(int hops, const QStringList& addresses) {
    return diagnosis::LearnedPath{hops, {addresses.begin(), addresses.end()}};
}

// A healthy machine: a route through the gateway 192.0.2.1 on eth0, probes sent to 203.0.113.9.
Observation seen() {
    // Fields not set here keep the defaults of Observation, and the cases count on those
    // describing a usable link with a route. With no hops and no echo recorded, each case adds
    // what was heard.
    Observation o;
    o.host = QStringLiteral("host.example");
    o.address = QStringLiteral("203.0.113.9");
    o.gateway = QStringLiteral("192.0.2.1");
    o.link.name = QStringLiteral("eth0");
    return o;
}

// The raw ICMP reports our round reads, as the kernel hands them over.
std::vector<std::uint8_t> ipv4Header(std::uint8_t protocol) {
    // 0x45 means version 4 and a header of 5 words, so the ICMP part starts at byte 20. The
    // protocol sits at byte 9: 1 is ICMP, 17 is UDP. Total length and checksum stay zero, so the
    // accepted reports must parse without them.
    return {0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0, 198, 51, 100, 1, 192, 0, 2, 2};
}

// Takes the left side by value so it can be extended and returned. As + binds tighter than <<, a
// whole datagram can be joined inside a table row without parentheses.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 8-byte header shared by echo messages and error reports, with a zero checksum. Identifier
// and sequence go out high byte first, so 0x1234 becomes 0x12, 0x34. Error reports have no such
// fields, and the rows pass 0 for both.
std::vector<std::uint8_t> icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier,
                               std::uint16_t sequence) {
    return {type,
            code,
            0,
            0,
            std::uint8_t(identifier >> 8),
            std::uint8_t(identifier),
            std::uint8_t(sequence >> 8),
            std::uint8_t(sequence)};
}

// The fixed 40-byte header: the high half of byte 0 holds version 6 and byte 6 names what follows,
// 58 being ICMPv6. It is used only for the packet quoted inside an error.
std::vector<std::uint8_t> ipv6Header(std::uint8_t next) {
    std::vector<std::uint8_t> header(40, 0);
    header[0] = 0x60;
    header[6] = next;
    return header;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Renaming one of such a pair without the other separates the test from its
// rows.
class TestDiagnosis : public QObject {
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void learningNamesNoBreak();
    void rawReports_data();
    void rawReports();
    void nameQueryAndAnswer();
    void hopTable();
    void breakWords();
};

// Streaming an observation into a row copies it, so it can be changed straight afterwards. Rows
// that begin with seen() are independent; the others inherit the fields of the row above, and
// moving or deleting a row can change what they test.
void TestDiagnosis::classify_data() {
    QTest::addColumn<Observation>("observed");
    QTest::addColumn<Break>("kind");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("text");

    Observation o = seen();
    o.hops = {hop(1, "192.0.2.1"), hop(2, "198.51.100.1"), target(3, "203.0.113.9")};
    o.targetEcho = true;
    QTest::newRow("the host answers") << o << Break::None << QString() << "the host answers";

    // Two separate facts: the missing route makes the verdict, while the missing default route
    // only adds the words in brackets.
    o = seen();
    o.routeFound = false;
    o.defaultRoute = false;
    QTest::newRow("no route and no default route")
        << o << Break::Link << QString() << "no route to 203.0.113.9 (no default route)";

    // The interface is down, yet another link is usable, so its state does not explain the missing
    // route. The finding names no place, unlike the next case, where no link is usable and wlan0
    // is blamed.
    o = seen();
    o.routeFound = false;
    o.link.name = "docker0";
    o.link.up = false;
    o.anyLinkUsable = true;
    QTest::newRow("no route while a spare interface is down: the spare is not blamed")
        << o << Break::Link << QString() << "no route to 203.0.113.9";

    o = seen();
    o.routeFound = false;
    o.link.name = "wlan0";
    o.link.carrier = false;
    o.anyLinkUsable = false;
    QTest::newRow("no route and the only interface has no carrier")
        << o << Break::Link << "wlan0"
        << "the link is down: wlan0 has no carrier";

    o = seen();
    o.link.carrier = false;
    QTest::newRow("the route's interface has no carrier") << o << Break::Link << "eth0"
                                                          << "the link is down: eth0 has no carrier";

    o = seen();
    o.link.up = false;
    QTest::newRow("the route's interface is down") << o << Break::Link << "eth0"
                                                   << "the link is down: eth0 is down";

    o = seen();
    o.link.hasAddress = false;
    QTest::newRow("the route's interface has no address") << o << Break::Link << "eth0"
                                                          << "eth0 has no address";

    // The link still has an address by default, only not a global one. That is a break here
    // because the destination is global, even though the gateway itself is link-local.
    o = seen();
    o.address = "2001:db8:4::9";
    o.gateway = "fe80::1";
    o.link.hasGlobalAddress = false;
    QTest::newRow("IPv6: only a link-local address, a global host: no global address")
        << o << Break::Link << "eth0"
        << "eth0 has no global address";

    // Continues the previous observation, so the global address is still missing; linkLocalTarget
    // is what makes that acceptable. The target address carries the %eth0 zone, while the hop
    // reports the bare address.
    o.address = "fe80::9%eth0";
    o.linkLocalTarget = true;
    o.gateway.clear();
    o.hops = {target(1, "fe80::9")};
    o.targetEcho = true;
    QTest::newRow("IPv6: only a link-local address is enough for a link-local host")
        << o << Break::None << QString() << "the host answers";

    o.link.hasAddress = false;
    QTest::newRow("IPv6: not even a link-local address, a link-local host: no address")
        << o << Break::Link << "eth0"
        << "eth0 has no address";

    // Two silent hops would otherwise read as a dead gateway. Because the probes may have gone out
    // over the old route, the verdict is Unknown, and the gateway shown is the new one.
    o = seen();
    o.hops = {hop(1), hop(2)};
    o.routeChanged = true;
    o.gateway = "192.0.2.7";
    QTest::newRow("the route changed while the probes were out: nobody on the path is blamed")
        << o << Break::Unknown << QString()
        << "the route to 203.0.113.9 changed during the diagnosis (now via 192.0.2.7)";

    // routeChanged is still set from the row above: an echo from the host outweighs it.
    o.hops = {hop(1, "192.0.2.7"), target(2, "203.0.113.9")};
    o.targetEcho = true;
    QTest::newRow("the route changed while the probes were out, and the host answers")
        << o << Break::None << QString() << "the host answers";

    o = seen();
    o.echoDenied = true;
    QTest::newRow("no permission to ping: only the link is told")
        << o << Break::Unknown << QString()
        << "no permission to ping: only the link was looked at, and eth0 is up";

    // Compare with the next case: the same two silent hops, but there gatewayEcho is true. That
    // one flag moves the break from the gateway to the path behind it.
    o = seen();
    o.hops = {hop(1), hop(2)};
    QTest::newRow("nothing answers, not even the gateway's own echo")
        << o << Break::Gateway << "192.0.2.1"
        << "the gateway 192.0.2.1 does not answer";

    o = seen();
    o.hops = {hop(1), hop(2)};
    o.gatewayEcho = true;
    QTest::newRow("the gateway answers its echo but reports no hop")
        << o << Break::Path << "192.0.2.1"
        << "the path stops after the gateway 192.0.2.1";

    // The last answer comes from hop 4 of a learned 9, so 9 - 4 = 5 hops are counted as silent.
    // Hop 3 is silent too, but it lies before the last answer and was silent when learned, so it
    // is neither counted nor taken as a different path.
    o = seen();
    o.address = "198.51.100.77";
    o.usual = learned(9, {"192.0.2.1", "198.51.100.9", "", "198.51.100.1", "198.51.100.13", "", "", "", ""});
    o.hops = {hop(1, "192.0.2.1"), hop(2, "198.51.100.9"), hop(3),
              hop(4, "198.51.100.1", "core1.isp.example"), hop(5)};
    QTest::newRow("the path stops at a provider router, compared with the usual path")
        << o << Break::Path << "198.51.100.1"
        << "the path stops after hop 4 (198.51.100.1, core1.isp.example), 5 of the usual 9 hops are silent";

    o.hops[1].address = "198.51.100.21";
    QTest::newRow("the path stops on a way other than the learned one: no silent hops are counted")
        << o << Break::Path << "198.51.100.1"
        << "the path stops after hop 4 (198.51.100.1, core1.isp.example), on another path than the one "
           "learned";

    // Both learned addresses match, so comparing them alone would find no difference. The giveaway
    // is a router answering at hop 3, the distance at which the host used to be; a plain count
    // would give 3 - 3 = 0 silent hops.
    o.usual = learned(3, {"192.0.2.1", "198.51.100.9"});
    o.hops = {hop(1, "192.0.2.1"), hop(2, "198.51.100.9"), hop(3, "198.51.100.1"), hop(4)};
    QTest::newRow("a router answers where the host used to: the path is another")
        << o << Break::Path << "198.51.100.1"
        << "the path stops after hop 3 (198.51.100.1), on another path than the one learned";

    // The gateway's own echo is missing as well, but an answer from hop 3 must have come through
    // it. No path was learned here, so the text has no count.
    o = seen();
    o.hops = {hop(1), hop(2), hop(3, "198.51.100.6"), hop(4)};
    QTest::newRow("a silent gateway hop before one that answers is no break")
        << o << Break::Path << "198.51.100.6"
        << "the path stops after hop 3 (198.51.100.6)";

    // 4 - 3 = 1 silent hop, which also checks the singular "hop is silent".
    o = seen();
    o.address = "198.51.100.77";
    o.usual = learned(4, {"192.0.2.1", "198.51.100.1", "198.51.100.2"});
    o.hops = {hop(1, "192.0.2.1"), hop(2, "198.51.100.1"), hop(3, "198.51.100.2"), hop(4)};
    QTest::newRow("every hop of the usual path answers, nothing from the host: where the answers stop")
        << o << Break::Path << "198.51.100.2"
        << "the path stops after hop 3 (198.51.100.2), 1 of the usual 4 hops is silent";

    // targetEcho stays false although the target appears as hop 3: something other than an echo
    // reply came from it. The path is therefore whole and the break is at the host.
    o = seen();
    o.hops = {hop(1, "192.0.2.1"), hop(2, "198.51.100.1"), target(3, "203.0.113.9")};
    o.targetOther = true;
    QTest::newRow("the host answers datagrams, not echoes")
        << o << Break::Host << "203.0.113.9"
        << "every hop answers up to 203.0.113.9, the host itself does not";

    // Probes that never left the machine say nothing about the gateway, so the silent hops must
    // not lead to a Gateway verdict.
    o = seen();
    o.hops = {hop(1), hop(2)};
    o.refusedLocally = true;
    QTest::newRow("this machine's firewall refuses the probes: nobody on the path is blamed")
        << o << Break::Unknown << QString() << "this machine's firewall refuses the probes";

    // An empty gateway means the host is a direct neighbour. With no router in between to blame,
    // silence points to the host itself.
    o = seen();
    o.address = "192.0.2.9";
    o.gateway.clear();
    o.hops = {hop(1)};
    QTest::newRow("a host on the local link that does not answer")
        << o << Break::Host << "192.0.2.9"
        << "the host 192.0.2.9 on the local link eth0 does not answer";

    // The gateway is still empty from the row above, but answering routers show that the host is
    // no direct neighbour. The verdict then follows the last answering hop, as on a routed path.
    o.hops = {hop(1, "10.8.0.1"), hop(2, "198.51.100.6"), hop(3)};
    o.link.name = "wg0";
    QTest::newRow("a route without a gateway with routers behind it (a VPN interface)")
        << o << Break::Path << "198.51.100.6"
        << "the path stops after hop 2 (198.51.100.6)";

    // The host's name could not be resolved, so the address looked at is the name server's and no
    // hops are probed. Its own local observation hides the outer one, so these rows inherit
    // nothing from the rows above.
    const auto noDns = [](DnsSeen dns) {
        Observation o = seen();
        o.noDns = true;
        o.probed = false;
        o.address = "192.0.2.53";
        o.gateway.clear();
        o.dns = dns;
        o.nameServer = dns == DnsSeen::NoServer ? QString() : "192.0.2.53";
        return o;
    };
    QTest::newRow("no name server is configured")
        << noDns(DnsSeen::NoServer) << Break::NameServer << QString() << "no name server is configured";
    QTest::newRow("the name server does not answer")
        << noDns(DnsSeen::NoAnswer) << Break::NameServer << "192.0.2.53"
        << "the name server 192.0.2.53 does not answer";
    QTest::newRow("NXDOMAIN") << noDns(DnsSeen::NxDomain) << Break::NameServer << "192.0.2.53"
                              << "the name server says there is no such name (NXDOMAIN)";
    QTest::newRow("SERVFAIL") << noDns(DnsSeen::ServFail) << Break::NameServer << "192.0.2.53"
                              << "the name server fails (SERVFAIL)";
    // Both a dead link and a silent name server are seen. The link must win, since the missing
    // answer follows from it.
    o = noDns(DnsSeen::NoAnswer);
    o.link.carrier = false;
    QTest::newRow("a name server behind a link without carrier: the link is the break")
        << o << Break::Link << "eth0"
        << "the link is down: eth0 has no carrier";
}

// The sentence is compared first: a failed QCOMPARE ends the test function, and the text tells
// more about a wrong verdict than the enum value or the place would.
void TestDiagnosis::classify() {
    QFETCH(Observation, observed);
    QFETCH(Break, kind);
    QFETCH(QString, at);
    QFETCH(QString, text);
    const auto finding = diagnosis::classify(observed);
    QCOMPARE(finding.text, text);
    QCOMPARE(finding.kind, kind);
    QCOMPARE(finding.at, at);
}

void TestDiagnosis::learningNamesNoBreak() {
    // At recovery the path is learned, whatever else is seen then.
    Observation o = seen();
    // With learnOnly set, the missing carrier, which is a Link break in the table above, must not
    // be reported. The text also gains the distance, taken from the target at hop 3; the silent
    // hop 2 does not disturb it, and targetEcho is not needed.
    o.learnOnly = true;
    o.link.carrier = false;
    o.hops = {hop(1, "192.0.2.1"), hop(2), target(3, "203.0.113.9")};
    auto finding = diagnosis::classify(o);
    QCOMPARE(finding.kind, Break::None);
    QVERIFY(finding.at.isEmpty());
    QCOMPARE(finding.text, QStringLiteral("the host answers, 3 hops away"));
    QCOMPARE(diagnosis::targetHop(finding.hops), std::optional<int>(3));
}

// IPv4 rows begin with the outer IP header and IPv6 rows directly with ICMPv6, because raw sockets
// deliver them that way. An error report is followed by the quoted IP header and the quoted echo
// request, whose identifier and sequence are the ones that count.
void TestDiagnosis::rawReports_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<std::vector<std::uint8_t>>("bytes");
    QTest::addColumn<int>("report"); // -1: not ours
    QTest::addColumn<int>("sequence");
    // Must equal the identifier that rawReports() passes to the parser, or the rows meant to match
    // would be rejected.
    constexpr std::uint16_t ours = 0x1234;
    const int exceeded = int(platform::HopReport::TimeExceeded);
    QTest::newRow("IPv4 echo reply") << false << ipv4Header(1) + icmp(0, 0, ours, 7)
                                     << int(platform::HopReport::EchoReply) << 7;
    // Type 11 is time exceeded and the quoted type 8 an echo request. The expected 9 comes from
    // the quoted echo; the report's own header holds 0 there.
    QTest::newRow("IPv4 time exceeded quoting our echo")
        << false << ipv4Header(1) + icmp(11, 0, 0, 0) + ipv4Header(1) + icmp(8, 0, ours, 9) << exceeded << 9;
    QTest::newRow("IPv4 host unreachable quoting our echo")
        << false << ipv4Header(1) + icmp(3, 1, 0, 0) + ipv4Header(1) + icmp(8, 0, ours, 9)
        << int(platform::HopReport::Unreachable) << 9;
    // Other programs' reports reach a raw socket too. Only the quoted identifier differs from the
    // row above that is accepted, so it alone must cause the rejection.
    QTest::newRow("IPv4 time exceeded about another program's echo")
        << false << ipv4Header(1) + icmp(11, 0, 0, 0) + ipv4Header(1) + icmp(8, 0, 0x4321, 9) << -1 << 0;
    // A datagram from port 2048 whose header reads like an echo of ours: only the protocol tells.
    QTest::newRow("IPv4 time exceeded about a datagram")
        << false << ipv4Header(1) + icmp(11, 0, 0, 0) + ipv4Header(17) + icmp(8, 0, ours, 9) << -1 << 0;
    // The quoted IP header is complete but the ICMP header after it is missing, so there is no
    // identifier to compare. The parser has to return nothing rather than read past the end.
    QTest::newRow("IPv4 report cut short")
        << false << ipv4Header(1) + icmp(11, 0, 0, 0) + ipv4Header(1) << -1 << 0;
    // The identifier is ours, yet type 8 is a request and not a reply. Over loopback, accepting it
    // would count a probe as its own answer.
    QTest::newRow("IPv4 echo request (our own, looped back)")
        << false << ipv4Header(1) + icmp(8, 0, ours, 7) << -1 << 0;
    // ICMPv6 numbers its types differently: 3 is time exceeded here, while in ICMPv4 it is
    // destination unreachable. The ipv6 flag must therefore choose the table.
    QTest::newRow("IPv6 time exceeded quoting our echo")
        << true << icmp(3, 0, 0, 0) + ipv6Header(58) + icmp(128, 0, ours, 11) << exceeded << 11;
    QTest::newRow("IPv6 port unreachable quoting our echo")
        << true << icmp(1, 4, 0, 0) + ipv6Header(58) + icmp(128, 0, ours, 11)
        << int(platform::HopReport::PortUnreachable) << 11;
    QTest::newRow("IPv6 echo reply of another identifier") << true << icmp(129, 0, 0x4321, 3) << -1 << 0;
}

void TestDiagnosis::rawReports() {
    QFETCH(bool, ipv6);
    QFETCH(std::vector<std::uint8_t>, bytes);
    QFETCH(int, report);
    QFETCH(int, sequence);
    const auto parsed = platform::parseRawHopDatagram(ipv6, bytes, 0x1234);
    // A report of -1 expects no result at all. The sequence in such rows is a filler and is never
    // compared.
    QCOMPARE(parsed.has_value(), report >= 0);
    if (parsed) {
        QCOMPARE(int(parsed->report), report);
        QCOMPARE(int(parsed->sequence), sequence);
    }
}

void TestDiagnosis::nameQueryAndAnswer() {
    // The trailing dot adds no extra label. The expected bytes are the identifier, flags with
    // recursion desired, a question count of 1, the labels with their lengths (3 www, 7 example,
    // 0), type 28 (AAAA) and class 1.
    const auto query = platform::buildNameQuery("www.example.", 0xBEEF, 28);
    QVERIFY(query);
    const std::vector<std::uint8_t> wire{0xBE, 0xEF, 0x01, 0x00, 0,   1,   0,  0,   0,   0,
                                         0,    0,    3,    'w',  'w', 'w', 7,  'e', 'x', 'a',
                                         'm',  'p',  'l',  'e',  0,   0,   28, 0,   1};
    QCOMPARE(*query, wire);
    // Names that cannot be encoded give no query: an empty label would read as the end of the
    // name, a label holds at most 63 bytes and this one has 64, and an empty name asks nothing.
    QVERIFY(!platform::buildNameQuery("a..example", 1, 1));
    QVERIFY(!platform::buildNameQuery(std::string(64, 'a') + ".example", 1, 1));
    QVERIFY(!platform::buildNameQuery("", 1, 1));

    // The query becomes its own answer. Bit 0x80 of byte 2 marks a response, and the low four bits
    // of byte 3 hold the result code, so 0x83 gives 3. The answer count stays 0, hence no records.
    auto answer = wire;
    answer[2] |= 0x80;
    answer[3] = 0x83; // NXDOMAIN
    const auto parsed = platform::parseNameAnswer(answer, 0xBEEF);
    QVERIFY(parsed);
    QCOMPARE(parsed->rcode, 3);
    QVERIFY(!parsed->hasRecords);
    QVERIFY2(!platform::parseNameAnswer(answer, 0xBEEE), "another query's answer");
    QVERIFY2(!platform::parseNameAnswer(wire, 0xBEEF), "a query, not an answer");
}

void TestDiagnosis::hopTable() {
    // Three of four probes answered: loss is 1/4 = 25.0%, and the average is 4500 / 3 = 1500
    // microseconds, shown as 1.5 milliseconds. Dividing by the probes sent would give 1.1 instead.
    Hop answered = hop(1, "192.0.2.1", "gw.example");
    answered.sent = 4;
    answered.received = 3;
    answered.lastMicros = 1200;
    answered.bestMicros = 800;
    answered.worstMicros = 2500;
    answered.sumMicros = 4500;
    const QStringList lines = diagnosis::hopTable({answered, hop(2)}).split('\n');
    QCOMPARE(lines.size(), 4); // header, two hops, the end of the last line
    // simplified() collapses the padding between columns, so these checks cover the values and
    // their order but not the alignment.
    QCOMPARE(lines.at(1).simplified(), QStringLiteral("1 192.0.2.1 gw.example 25.0 1.2 1.5 0.8 2.5"));
    // A silent hop shows * for its address and a dash for each time, so no average is worked out
    // from zero answers.
    QCOMPARE(lines.at(2).simplified(), QStringLiteral("2 * 100.0 - - - -"));
    QCOMPARE(lines.at(0).simplified(), QStringLiteral("hop address name loss% last avg best worst"));
}

void TestDiagnosis::breakWords() {
    // The words are compared as one list in this order, so the two lists must be extended together
    // when a kind is added.
    const QStringList words{diagnosis::breakWord(Break::None),    diagnosis::breakWord(Break::Link),
                            diagnosis::breakWord(Break::Gateway), diagnosis::breakWord(Break::Path),
                            diagnosis::breakWord(Break::Host),    diagnosis::breakWord(Break::NameServer),
                            diagnosis::breakWord(Break::Unknown)};
    QCOMPARE(words, QStringList({"none", "link", "gateway", "path", "host", "nameserver", "unknown"}));
}

// Runs the tests on a QCoreApplication, with no display needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"
