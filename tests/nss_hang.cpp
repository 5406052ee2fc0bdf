// An NSS hosts source that hangs: every lookup waits until the file named by TARVOK_NSS_HANG_RELEASE
// exists, as a source whose server never answers would wait for good. The lookup tests load it by
// naming "hang" in their own nsswitch.conf.
#include <cerrno>
#include <cstdlib>
#include <netdb.h>
#include <nss.h>
#include <unistd.h>

namespace {

nss_status hang(int* errnop, int* h_errnop) {
    const char* release = std::getenv("TARVOK_NSS_HANG_RELEASE");
    while (release == nullptr || access(release, F_OK) != 0)
        usleep(20'000); // interrupted or not, go on waiting
    *errnop = ENOENT;
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
}

} // namespace

extern "C" {

nss_status _nss_hang_gethostbyname2_r(const char*, int, hostent*, char*, size_t, int* errnop, int* h_errnop) {
    return hang(errnop, h_errnop);
}

nss_status _nss_hang_gethostbyname_r(const char*, hostent*, char*, size_t, int* errnop, int* h_errnop) {
    return hang(errnop, h_errnop);
}

nss_status _nss_hang_gethostbyaddr_r(const void*, socklen_t, int, hostent*, char*, size_t, int* errnop,
                                     int* h_errnop) {
    return hang(errnop, h_errnop);
}
}
