// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/name_server_probe.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <resolv.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::uint16_t TypeA = 1;
constexpr std::uint16_t TypeAaaa = 28;
constexpr int RcodeServFail = 2;
constexpr int RcodeNxDomain = 3;
constexpr int RcodeRefused = 5;

std::string textOf(int family, const void* bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

// One server's socket and the two queries it was sent.
struct Asked {
    std::string server;
    // Empty for a server that could not be connected to; such an entry counts as done from the
    // start.
    UniqueFd fd;
    // Index 0 is the A query and 1 the AAAA query, here and in answers.
    std::uint16_t ids[2] = {};
    std::optional<NameAnswer> answers[2];
};

// Whether the file has a "nameserver" line (resolv.conf(5): the keyword starts the line).
bool namesAServer(const char* path) {
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    char line[1024];
    bool found = false;
    // The byte after the keyword is looked at only once all ten letters match, so it is at worst
    // the string's closing NUL. A commented-out or indented line does not count.
    while (!found && std::fgets(line, sizeof line, file))
        found = std::strncmp(line, "nameserver", 10) == 0 && (line[10] == ' ' || line[10] == '\t');
    std::fclose(file);
    return found;
}

} // namespace

std::vector<std::string> ConfiguredNameServers() {
    std::vector<std::string> servers;
    // Without a nameserver line the C library still asks the loopback address (resolv.conf(5)): that
    // default is no server anyone configured.
    if (!namesAServer(_PATH_RESCONF))
        return servers;
    // A state of its own, so the one the C library uses for this thread's lookups is left alone;
    // res_nclose has to release it after a successful res_ninit.
    struct __res_state state {};
    if (::res_ninit(&state) != 0)
        return servers;
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
        // glibc keeps an IPv6 server in the extension and leaves the IPv4 slot without a family.
        if (state.nsaddr_list[i].sin_family == AF_INET)
            servers.push_back(textOf(AF_INET, &state.nsaddr_list[i].sin_addr));
        else if (state._u._ext.nsaddrs[i] && state._u._ext.nsaddrs[i]->sin6_family == AF_INET6)
            servers.push_back(textOf(AF_INET6, &state._u._ext.nsaddrs[i]->sin6_addr));
    }
    ::res_nclose(&state);
    return servers;
}

// Builds the 12-byte header, then the name as length-prefixed labels, then type and class. For
// "example.com" the name takes 13 bytes, so the whole query is 12 + 13 + 4 = 29 bytes.
std::optional<std::vector<std::uint8_t>> buildNameQuery(const std::string& name, std::uint16_t id,
                                                        std::uint16_t type) {
    std::vector<std::uint8_t> query{static_cast<std::uint8_t>(id >> 8),
                                    static_cast<std::uint8_t>(id & 0xFF),
                                    0x01,
                                    0x00, // a standard query, recursion desired
                                    0,
                                    1, // one question
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
    std::string rest = name;
    // One closing dot only marks the name as complete, so "example.com." and "example.com" give
    // the same query. The name "." is left empty and is refused.
    if (!rest.empty() && rest.back() == '.')
        rest.pop_back();
    if (rest.empty())
        return std::nullopt;
    // Counts the name as sent, starting at 1 for the zero byte that ends it: "example.com" gives 1
    // + 8 + 4 = 13. The limit of 255 is on this length, not on that of the text.
    std::size_t wire = 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = rest.find('.', start);
        const std::string label =
            rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Two dots in a row, as in "a..b", give an empty label, whose zero length byte would end
        // the name early. Above 63 the length would run into the two top bits, which DNS uses to
        // mark compression pointers.
        if (label.empty() || label.size() > 63)
            return std::nullopt;
        wire += label.size() + 1;
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (wire > 255)
        return std::nullopt;
    query.push_back(0);
    query.insert(query.end(),
                 {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type & 0xFF), 0, 1});
    return query;
}

// Reads the header alone; the records behind it are neither parsed nor checked against the
// question.
std::optional<NameAnswer> parseNameAnswer(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    if (bytes.size() < 12)
        return std::nullopt;
    const std::uint16_t gotId = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    const bool response = (bytes[2] & 0x80) != 0;
    // The top bit of the third byte tells a response from a query. Both it and the id have to fit,
    // which is also how ProbeNameServers finds out which of its two queries a datagram belongs to.
    if (gotId != id || !response)
        return std::nullopt;
    NameAnswer answer;
    answer.rcode = bytes[3] & 0x0F;
    // The answer count in network byte order: bytes 0 and 2 make 2, so there are records.
    answer.hasRecords = ((bytes[6] << 8) | bytes[7]) > 0;
    return answer;
}

// Sends both queries to every server first, then collects the answers from all of them under one
// deadline, so a silent server does not use up the time of the others. The verdict is then chosen
// by the order of servers, not by which answered first.
NameServerResult ProbeNameServers(const std::string& name, const std::vector<std::string>& servers,
                                  int boundMs) {
    if (servers.empty())
        return {NameServerVerdict::NoServer, {}};
    std::random_device random;
    std::vector<Asked> asked;
    for (const auto& server : servers) {
        sockaddr_storage to{};
        socklen_t length = 0;
        // Two views of the same storage. The family is set only once the text has parsed, and the
        // socket below is created from it.
        auto& v4 = reinterpret_cast<sockaddr_in&>(to);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
        if (::inet_pton(AF_INET, server.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(53);
            length = sizeof v4;
        } else if (::inet_pton(AF_INET6, server.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(53);
            length = sizeof v6;
        } else {
            // A text that is no IP address is passed over. If that leaves nobody to ask, the
            // result is NoServer, as for an empty list.
            continue;
        }
        Asked one;
        one.server = server;
        one.fd = UniqueFd(::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // Connected, so that only this server's datagrams arrive and a refusal ends its wait. A server
        // that cannot be reached at all (no route) is one that does not answer.
        if (!one.fd || ::connect(one.fd.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0) {
            // The entry is kept without a socket, so that asked stays in the caller's order and
            // its front can be named when nobody answers.
            one.fd.reset();
            asked.push_back(std::move(one));
            continue;
        }
        const std::uint16_t types[2] = {TypeA, TypeAaaa};
        for (int i = 0; i < 2; ++i) {
            // The low 16 bits of a fresh random number for each query, which make its answer
            // recognisable.
            one.ids[i] = static_cast<std::uint16_t>(random());
            const auto query = buildNameQuery(name, one.ids[i], types[i]);
            if (!query)
                return {NameServerVerdict::BadName, {}};
            (void)::send(one.fd.get(), query->data(), query->size(), 0);
        }
        asked.push_back(std::move(one));
    }
    if (asked.empty())
        return {NameServerVerdict::NoServer, {}};

    // The bound starts here, after the queries are sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<bool> done(asked.size(), false);
    for (std::size_t i = 0; i < asked.size(); ++i)
        done[i] = !asked[i].fd;
    for (;;) {
        // Every server's both answers are in, or given up: decide.
        bool waiting = false;
        for (std::size_t i = 0; i < asked.size(); ++i)
            waiting = waiting || !done[i];
        const auto now = std::chrono::steady_clock::now();
        if (!waiting || now >= deadline)
            break;
        std::vector<pollfd> polls;
        // One entry for every server, finished ones included, so that polls[i] and asked[i] are
        // the same server in the loop below.
        for (auto& one : asked)
            polls.push_back({one.fd.get(), POLLIN, 0});
        const int waitMs =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        // An interrupted wait is no failure: the next round waits for the time that is left.
        if (::poll(polls.data(), polls.size(), waitMs) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (!polls[i].revents)
                continue;
            std::array<std::uint8_t, 1500> buffer{};
            // Takes every datagram that is waiting, until recv reports EAGAIN; the socket is
            // non-blocking, so this can't hang on a quiet server.
            for (;;) {
                const ssize_t length = ::recv(asked[i].fd.get(), buffer.data(), buffer.size(), 0);
                if (length < 0) {
                    // "Port unreachable" from the server's machine: nobody serves there.
                    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
                        done[i] = true;
                    if (errno == EAGAIN || errno == EWOULDBLOCK || done[i])
                        break;
                    continue;
                }
                const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(length));
                // Each datagram is tried against both queries, as the two answers may come in
                // either order. A filled slot is not replaced, so a repeated answer changes
                // nothing, and a datagram that fits neither id is ignored.
                for (int q = 0; q < 2; ++q)
                    if (!asked[i].answers[q])
                        asked[i].answers[q] = parseNameAnswer(bytes, asked[i].ids[q]);
            }
            if (asked[i].answers[0] && asked[i].answers[1])
                done[i] = true;
        }
    }

    // The first server in resolv.conf's order that answered at all speaks for the name, as the
    // resolver would take its word.
    for (const auto& one : asked) {
        // Merges the server's two answers into one verdict. NXDOMAIN outranks all other failures
        // and SERVFAIL replaces a milder one; otherwise the first answer stands. An empty A answer
        // with SERVFAIL for AAAA gives ServFail, and SERVFAIL with NXDOMAIN gives NxDomain.
        std::optional<NameServerVerdict> verdict;
        for (const auto& answer : one.answers) {
            if (!answer)
                continue;
            // One answer with records settles it, whatever the other query brought: a name with
            // only an AAAA record still counts as answered.
            if (answer->rcode == 0 && answer->hasRecords)
                return {NameServerVerdict::Answers, one.server};
            if (answer->rcode == RcodeNxDomain)
                verdict = NameServerVerdict::NxDomain;
            else if (answer->rcode == RcodeServFail && verdict != NameServerVerdict::NxDomain)
                verdict = NameServerVerdict::ServFail;
            else if (answer->rcode == RcodeRefused && !verdict)
                verdict = NameServerVerdict::Refused;
            else if (answer->rcode == 0 && !verdict)
                verdict = NameServerVerdict::NoAddress;
            else if (!verdict)
                verdict = NameServerVerdict::ServFail;
        }
        // Stops at the first server with any answer, even a failure; a later server that did find
        // the name is not consulted.
        if (verdict)
            return {*verdict, one.server};
    }
    return {NameServerVerdict::NoAnswer, asked.front().server};
}

} // namespace platform
