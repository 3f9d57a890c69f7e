#pragma once

// The program's entry: command line, then the application. Returns the process exit code.
int velmora_main(int argc, char *argv[]);
