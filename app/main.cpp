// The veldrian program.
#include "core/base/HeapSettings.h"
#include "ui/shell/PlimsaMain.h"

int main(int argc, char** argv) {
  plimsa::HeapSettings::ensure(argv);
  return plimsa::ui::PlimsaMain::run(argc, argv);
}
