/*
 * Checks only that the search request datagram holds 128 bytes.
 */
#include "ConfigDatagram.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(kelvaro::SearchRequest.size(), 128u); }
