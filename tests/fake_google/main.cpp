// The fake Google as a program of its own, for end-to-end tests: prints its port on the
// first line of its output and serves on 127.0.0.1 until it is killed. Point the app at it
// with DAYSTACK_GOOGLE_* (client id and secret: FakeGoogle::client_id/client_secret) and
// drive it through the /_fake/ routes.
#include <csignal>
#include <cstdio>
#include <thread>

#include "fake_google.h"

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    daystack::fake::FakeGoogle google;
    std::printf("%d\n", google.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
