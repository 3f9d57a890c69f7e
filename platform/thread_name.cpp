#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

void set_thread_name(const char *name)
{
    // pthread_setname_np refuses names longer than 15 bytes instead of cutting them.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    (void)pthread_setname_np(pthread_self(), cut);
}
