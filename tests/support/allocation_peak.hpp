#pragma once

// The bytes a test program holds through operator new, now and at most
// since the last reset: a test of how much memory an operation takes.
// Linking tests/support/allocation_peak.cpp into a test program replaces the
// global operator new and delete of the whole program with counting ones.
// Every thread counts, the fake warehouse's server threads too.

#include <cstddef>

namespace vorn::testing {

// The bytes held now.
std::size_t allocated_bytes();
// Starts a new peak at what is held now.
void reset_allocation_peak();
// The most held at once since the last reset.
std::size_t allocation_peak();

}  // namespace vorn::testing
