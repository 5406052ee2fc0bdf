// SPDX-License-Identifier: GPL-3.0-or-later
// An NSS hosts source that hangs for good, as a source whose server never answers would: the lookup
// tests load it by naming "hang" in their own nsswitch.conf, and only killing the process that
// looks up ends it.
#include <netdb.h>
#include <nss.h>
#include <unistd.h>

namespace {

[[noreturn]] void hang() {
    for (;;)
        pause(); // interrupted or not, go on waiting
}

} // namespace

extern "C" {

nss_status _nss_hang_gethostbyname2_r(const char*, int, hostent*, char*, size_t, int*, int*) {
    hang();
}

nss_status _nss_hang_gethostbyname_r(const char*, hostent*, char*, size_t, int*, int*) {
    hang();
}

nss_status _nss_hang_gethostbyaddr_r(const void*, socklen_t, int, hostent*, char*, size_t, int*, int*) {
    hang();
}
}
