// SPDX-License-Identifier: Apache-2.0
// The process tests' entry point. Where the build found that this machine can
// make network namespaces, every test process first moves into one of its
// own: the daemons it starts send their heartbeats to, and its supervisors
// and boards receive them on, a 127.0.0.1 port 11000 that nothing outside the
// test shares, so such tests run side by side and beside a running daemon.
// A test binary whose sources define process_tests_private_tmp as true also
// gets a /tmp of its own, for the programs' fixed paths there (the demo's
// board at the default socket).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "private_netns.h"

// Defined, as true, only by the binaries that want a /tmp of their own: the
// others leave it out and the weak reference reads as null.
extern const bool process_tests_private_tmp __attribute__((weak));

// Why the process has no /tmp of its own, or "" when it has one.
std::string private_tmp_refused = "the tests did not ask for a private /tmp";

int main(int argc, char **argv) {
#ifdef PROCESS_TESTS_PRIVATE_NETNS
    // Before gtest or a test starts a thread.
    if (std::string why = netns::enter_private(); !why.empty()) {
        std::fprintf(stderr,
                     "cannot make a private network namespace (%s), though the build found it "
                     "could: configure again to run these tests on the host's loopback\n",
                     why.c_str());
        return 1;
    }
#endif
    // Where it cannot be made, the tests that need it say why and skip.
    if (&process_tests_private_tmp != nullptr && process_tests_private_tmp)
        private_tmp_refused = netns::enter_private_tmp({SOURCE_TREE, BUILD_TREE});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
