// Vellumark: the shop program beside the cutter.
#include "app/run.h"

int main() { return vm::run_program(); }
