// SPDX-License-Identifier: GPL-3.0-or-later
// The bench's name servers:
//   bench_nameserver ADDRESS                 sends every lookup to TCP and then never answers there
//                                            (the lookup tests' truncating name server)
//   bench_nameserver ADDRESS answer IPV4     answers every query for an IPv4 address with IPV4, and
//                                            every other query with no record, over UDP
// Listens on port 53 of ADDRESS (a loopback address of the bench's own network namespace). Prints
// "ready" once it listens, and runs until it is ended.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "test_nameserver.h"

namespace {

constexpr std::size_t HeaderSize = 12;
constexpr std::uint16_t TypeA = 1;

// The end of the question section's one name, or 0 when the query holds none whole.
std::size_t afterName(const std::uint8_t* query, std::size_t size) {
    for (std::size_t at = HeaderSize; at < size;) {
        const std::uint8_t label = query[at];
        if (label == 0)
            return at + 1;
        if ((label & 0xC0) != 0)
            return 0; // a query's name is never compressed
        at += 1 + label;
    }
    return 0;
}

// Answers each query as RFC 1035 §4.1 lays a response out: its header, its question, and for a
// query of type A one record pointing back at the question's name.
[[noreturn]] void answerEveryQuery(int udp, in_addr address) {
    for (;;) {
        std::uint8_t packet[512];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(udp, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < static_cast<ssize_t>(HeaderSize))
            continue;
        const std::size_t nameEnd = afterName(packet, static_cast<std::size_t>(n));
        if (nameEnd == 0 || nameEnd + 4 > static_cast<std::size_t>(n))
            continue;
        const std::uint16_t type = static_cast<std::uint16_t>(packet[nameEnd] << 8 | packet[nameEnd + 1]);
        const bool hasRecord = type == TypeA;
        std::uint8_t answer[512 + 16];
        const std::size_t questionEnd = nameEnd + 4;
        std::memcpy(answer, packet, questionEnd);
        answer[2] =
            static_cast<std::uint8_t>(0x84 | (packet[2] & 0x01)); // response, authoritative, RD as asked
        answer[3] = 0x80;                                         // recursion available, no error
        answer[4] = 0, answer[5] = 1;                             // one question
        answer[6] = 0, answer[7] = hasRecord ? 1 : 0;             // answers
        std::memset(answer + 8, 0, 4);                            // no authority, no additional
        std::size_t size = questionEnd;
        if (hasRecord) {
            const std::uint8_t record[] = {0xC0, 0x0C, 0, TypeA, 0, 1, 0, 0, 0, 0, 0, 4};
            std::memcpy(answer + size, record, sizeof record);
            size += sizeof record;
            std::memcpy(answer + size, &address, 4);
            size += 4;
        }
        (void)sendto(udp, answer, size, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    in_addr address{};
    in_addr answered{};
    const bool answering = argc == 4 && std::string(argv[2]) == "answer";
    if ((argc != 2 && !answering) || inet_pton(AF_INET, argv[1], &address) != 1 ||
        (answering && inet_pton(AF_INET, argv[3], &answered) != 1)) {
        std::fprintf(stderr, "usage: bench_nameserver ADDRESS [answer IPV4]\n");
        return 2;
    }
    if (answering) {
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(53);
        local.sin_addr = address;
        if (udp < 0 || bind(udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            std::perror("bench_nameserver: cannot listen on port 53");
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        answerEveryQuery(udp, answered);
    }
    const test_nameserver::TruncatingNameServer server(argv[1]);
    if (!server.ok()) {
        std::perror("bench_nameserver: cannot listen on port 53");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
