/*
 * Program entry that hands the whole run to run_launcher and returns its exit code.
 */
#include "main/startup.hpp"

int main() { return tarnwick::run_launcher(); }
