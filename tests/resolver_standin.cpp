// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the resolver helper that misbehaves as $TARVOK_STANDIN says, so that the lookup
// tests can show that the bound and the helpers' end hold whatever arrives on the socket. Like the
// helper it reads requests on descriptor 0 and writes frames on descriptor 1.
//   flood       answers 2001:db8::77 over and over, and never ends the request
//   trickle     announces a frame of 65535 bytes and sends it one byte a millisecond
//   fork        starts a child that holds the socket and writes its pid to $TARVOK_STANDIN_PIDFILE;
//               neither ever answers
//   zeros       answers the unspecified IPv6 address and no IPv4 one, then ends the request
//   late-ipv6   answers 2001:db8::5 $TARVOK_STANDIN_DELAY_MS after the request, then nothing more
//   answered    answers 2001:db8::77 at once, then writes its pid to $TARVOK_STANDIN_PIDFILE (the
//               answer is on the program's end of the socket by then), and never ends the request
//   slow        answers each request with 127.0.0.8 and no IPv6 address $TARVOK_STANDIN_DELAY_MS
//               after it, then ends it
//   after-end   answers each request with 10.9.9.1 (no route from the test's namespace, so the
//               lookup reads on to the end) and no IPv6 address, ends it, and then sends 127.0.0.9
//               unasked $TARVOK_STANDIN_DELAY_MS later
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/resolver_helper_io.h"

namespace wire = platform::resolver_wire;

namespace {

bool readRequest() {
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> payload;
    return wire::readFrame(STDIN_FILENO, tag, payload);
}

void sendFrame(std::uint8_t tag, const void* payload, std::size_t length) {
    wire::sendFrame(STDOUT_FILENO, tag, payload, length);
}

in6_addr ipv6(const char* text) {
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return address;
}

std::chrono::milliseconds delay() {
    const char* given = std::getenv("TARVOK_STANDIN_DELAY_MS");
    return std::chrono::milliseconds(given == nullptr ? 1000 : std::atoi(given));
}

[[noreturn]] void forever() {
    for (;;)
        pause();
}

} // namespace

int main() {
    const char* chosen = std::getenv("TARVOK_STANDIN");
    const std::string mode = chosen == nullptr ? "" : chosen;
    if (mode == "slow") {
        while (readRequest()) {
            std::this_thread::sleep_for(delay());
            const in_addr near{htonl(0x7F000008)};
            sendFrame(wire::FirstIpv4, &near, sizeof near);
            sendFrame(wire::FirstIpv6, nullptr, 0);
            sendFrame(wire::End, nullptr, 0);
        }
        return 0;
    }
    if (mode == "after-end") {
        while (readRequest()) {
            const in_addr unreachable{htonl(0x0A090901)};
            const in_addr unasked{htonl(0x7F000009)};
            sendFrame(wire::FirstIpv4, &unreachable, sizeof unreachable);
            sendFrame(wire::FirstIpv6, nullptr, 0);
            sendFrame(wire::End, nullptr, 0);
            std::this_thread::sleep_for(delay());
            sendFrame(wire::FirstIpv4, &unasked, sizeof unasked);
        }
        return 0;
    }
    if (!readRequest())
        return 0;
    if (mode == "flood") {
        const in6_addr address = ipv6("2001:db8::77");
        for (;;)
            sendFrame(wire::FirstIpv6, &address, sizeof address);
    }
    if (mode == "trickle") {
        const std::uint8_t header[] = {wire::FirstIpv6, 0xFF, 0xFF};
        wire::writeAllOrEnd(STDOUT_FILENO, header, sizeof header);
        for (const std::uint8_t byte = 0;;) {
            wire::writeAllOrEnd(STDOUT_FILENO, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (mode == "fork") {
        const pid_t child = fork();
        if (child == 0)
            forever();
        if (FILE* file = std::fopen(std::getenv("TARVOK_STANDIN_PIDFILE"), "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(child));
            std::fclose(file);
        }
        forever();
    }
    if (mode == "zeros") {
        const in6_addr unspecified{};
        sendFrame(wire::FirstIpv4, nullptr, 0);
        sendFrame(wire::FirstIpv6, &unspecified, sizeof unspecified);
        sendFrame(wire::End, nullptr, 0);
        forever();
    }
    if (mode == "answered") {
        const in6_addr address = ipv6("2001:db8::77");
        sendFrame(wire::FirstIpv6, &address, sizeof address);
        if (FILE* file = std::fopen(std::getenv("TARVOK_STANDIN_PIDFILE"), "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(getpid()));
            std::fclose(file);
        }
        forever();
    }
    if (mode == "late-ipv6") {
        std::this_thread::sleep_for(delay());
        const in6_addr address = ipv6("2001:db8::5");
        sendFrame(wire::FirstIpv6, &address, sizeof address);
        forever();
    }
    return 1;
}
