// A name server that sends every lookup to TCP and then never answers there:
//   bench_nameserver ADDRESS
// Listens on port 53 of ADDRESS (a loopback address of the bench's own network namespace), the
// lookup tests' truncating name server. Prints "ready" once both sockets listen, and runs until it
// is ended.
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <unistd.h>

#include "test_nameserver.h"

int main(int argc, char* argv[]) {
    in_addr address{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fprintf(stderr, "usage: bench_nameserver ADDRESS\n");
        return 2;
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
