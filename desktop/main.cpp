#include "desktop/desktop.h"

int main(int argc, char** argv) { return parvane::RunParvane(argc, argv); }
