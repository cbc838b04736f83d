// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <new>

#include "driver/command_line.h"

// The one place where a failure ends the program: its message printed where the program
// has always printed it, and status 1.
int main(int argc, char** argv) {
  try {
    return run_program(argc, argv);
  } catch (const bandstat::Error& e) {
    print_failure(e);
  } catch (const std::bad_alloc&) {
    print_failure(bandstat::Error(bandstat::ErrorCode::insufficient_memory, "Out of memory"));
  }
  return 1;
}
