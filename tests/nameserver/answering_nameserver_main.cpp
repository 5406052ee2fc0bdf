// SPDX-License-Identifier: GPL-3.0-or-later
// A name server for the diagnosis tests, on port 53 of one address of the namespace it runs in:
//   tarvok-test-dns ADDRESS nxdomain     every query: "no such name" (RCODE 3)
//   tarvok-test-dns ADDRESS servfail     every query: "server failure" (RCODE 2)
//   tarvok-test-dns ADDRESS answer IPV4  an A query: that address; any other: no records
// It serves UDP until killed, and writes "ready" to standard output once it listens.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS nxdomain|servfail|answer IPV4\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    in_addr answer{};
    if (mode == "answer" && (argc < 4 || ::inet_pton(AF_INET, argv[3], &answer) != 1))
        return 2;
    sockaddr_storage local{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(local);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
    if (::inet_pton(AF_INET, argv[1], &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(53);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, argv[1], &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(53);
        length = sizeof v6;
    } else {
        return 2;
    }
    const int fd = ::socket(local.ss_family, SOCK_DGRAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        std::perror("tarvok-test-dns: bind");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        unsigned char packet[512];
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t got =
            ::recvfrom(fd, packet, sizeof packet - 16, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (got < 12 || (packet[2] & 0x80) != 0)
            continue;
        // The end of the one question: its name, then type and class.
        std::size_t at = 12;
        while (at < static_cast<std::size_t>(got) && packet[at] != 0)
            at += packet[at] + 1U;
        if (at + 5 > static_cast<std::size_t>(got))
            continue;
        const unsigned type = (packet[at + 1] << 8) | packet[at + 2];
        std::size_t size = at + 5;
        packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01)); // a response, RD kept
        packet[3] = 0x80;                                                  // recursion available
        packet[6] = packet[7] = packet[8] = packet[9] = packet[10] = packet[11] = 0;
        if (mode == "nxdomain") {
            packet[3] |= 3;
        } else if (mode == "servfail") {
            packet[3] |= 2;
        } else if (type == 1) {
            packet[7] = 1;
            const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            std::memcpy(packet + size, record, sizeof record);
            std::memcpy(packet + size + sizeof record, &answer, 4);
            size += sizeof record + 4;
        }
        (void)::sendto(fd, packet, size, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
}
