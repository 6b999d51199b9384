// corvak: the desktop application.
#include "host/host.h"

int main(int argc, char** argv) { return corvak::host::run_application(argc, argv); }
