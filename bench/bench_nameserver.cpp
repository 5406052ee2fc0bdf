// A name server that sends every lookup to TCP and then never answers there:
//   bench_nameserver ADDRESS
// Listens on port 53 of ADDRESS (a loopback address of the bench's own network namespace). Every
// UDP query is answered at once with its own question, no answer and the truncation bit set, which
// tells the resolver to ask again over TCP; TCP connections are accepted, read and never answered.
// Prints "ready" once both sockets listen, and runs until it is ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int boundSocket(int type, const in_addr& address) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    where.sin_addr = address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The query turned into its own truncated answer: response, recursion available, no error, the
// question kept, no records in any section.
void answerTruncated(int udp) {
    std::uint8_t message[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length =
        recvfrom(udp, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 12)
        return;
    constexpr std::uint8_t Response = 0x80, Truncated = 0x02, RecursionAvailable = 0x80;
    message[2] = static_cast<std::uint8_t>((message[2] | Response | Truncated) & ~0x04); // not authoritative
    message[3] = RecursionAvailable;                                                     // RCODE 0
    for (int i = 6; i < 12; ++i) // answer, authority and additional counts
        message[i] = 0;
    // Only the question stays: the query's own additional section (EDNS) is dropped by the count
    // above, so the answer ends after the question.
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(length) && message[end] != 0)
        end += 1u + message[end];
    end += 1 + 4; // the root label, QTYPE and QCLASS
    if (end > static_cast<std::size_t>(length))
        return;
    sendto(udp, message, end, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
}

} // namespace

int main(int argc, char* argv[]) {
    in_addr address{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fprintf(stderr, "usage: bench_nameserver ADDRESS\n");
        return 2;
    }
    const int udp = boundSocket(SOCK_DGRAM, address), tcp = boundSocket(SOCK_STREAM, address);
    if (udp < 0 || tcp < 0) {
        std::perror("bench_nameserver: cannot listen on port 53");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<pollfd> watched{{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents & POLLIN)
            answerTruncated(udp);
        if (watched[1].revents & POLLIN) {
            const int connection = accept(tcp, nullptr, nullptr);
            if (connection >= 0)
                watched.push_back({connection, POLLIN, 0});
        }
        // Queries over TCP are read and left unanswered; a connection the resolver closes is closed.
        for (std::size_t i = 2; i < watched.size();) {
            char discard[512];
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                read(watched[i].fd, discard, sizeof discard) <= 0) {
                close(watched[i].fd);
                watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
}
