#pragma once

// The one gate of the tests that need the lab that tools/lab/lab.sh builds (root, network
// namespaces): outside the lab such a test skips, but under CI=true, where everything must run
// and a skip would hide a test that never ran, it fails.

#include <gtest/gtest.h>

namespace kelvaro::lab {

// True inside the lab: KELVARO_LAB=1 (set by lab.sh) and a network namespace that is not the
// machine's own (that of PID 1).
bool InLab();
// True under CI, where a lab test must run and never skip.
bool LabRequired();

}  // namespace kelvaro::lab

// Skips the test outside the lab, but fails it under CI=true.
#define REQUIRE_LAB()                                                                 \
    do {                                                                              \
        if (!::kelvaro::lab::InLab()) {                                               \
            if (::kelvaro::lab::LabRequired())                                        \
                FAIL() << "not in the lab, but CI=true needs the lab: "               \
                          "run this test through tools/lab/lab.sh";                   \
            GTEST_SKIP() << "not in the lab: run this test through tools/lab/lab.sh"; \
        }                                                                             \
    } while (0)
