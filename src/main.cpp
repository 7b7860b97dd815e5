#include "base/output.hpp"
#include "cli/dispatch.hpp"

int main() {
  vorn::out().write("vorn\n");
  return 0;
}
