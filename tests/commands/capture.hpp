#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/output.hpp"
#include "base/style.hpp"
#include "records/records.hpp"

// Option records are written as designated initializers naming only the
// options a case sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vorn::testing {

// Collects what a report writes to both streams, colour off unless a test
// turns it on.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_color_enabled(false);
    out().capture(true);
    err().capture(true);
  }
  void TearDown() override {
    out().capture(false);
    err().capture(false);
    set_color_enabled(false);
  }
  std::string stdout_text() { return out().take_captured(); }
  std::string stderr_text() { return err().take_captured(); }
};

inline ModelInfo model_at(std::string path) {
  ModelInfo m;
  m.path = std::move(path);
  return m;
}

inline ColumnInfo column(std::string description, std::vector<std::string> tests = {}) {
  ColumnInfo c;
  c.description = std::move(description);
  c.tests = std::move(tests);
  return c;
}

}  // namespace vorn::testing
