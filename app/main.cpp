// The veldrian program.
#include "ui/shell/PlimsaMain.h"

int main(int argc, char** argv) { return plimsa::ui::PlimsaMain::run(argc, argv); }
