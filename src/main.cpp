#include "conversion/conversion_driver.h"

int main(int argc, char** argv) { return tolvan::run_program(argc, argv); }
