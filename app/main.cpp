// The veldrian program.
#include "core/base/IdleMemory.h"
#include "ui/shell/PlimsaMain.h"

// Tunes the allocator before the interface runs, whose result becomes the exit status.
int main(int argc, char** argv) {
  plimsa::IdleMemory::tuneAllocator();
  return plimsa::ui::PlimsaMain::run(argc, argv);
}
