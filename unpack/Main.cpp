// plimsa-unpack: the helper the application starts to list and extract archives.
#include "unpack/Helper.h"

int main(int argc, char** argv) { plimsa::unpack::runHelper(argc, argv); }
