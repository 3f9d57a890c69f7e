/*
 * Passes the arguments to velmora_main and returns its result as the exit code.
 */
#include "app/startup.h"

int main(int argc, char *argv[])
{
    return velmora_main(argc, argv);
}
