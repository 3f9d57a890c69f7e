#pragma once

// Names the calling thread, as debuggers, `top -H` and crash reports show it. Linux keeps the
// first 15 bytes. Best effort: a refusal is ignored. Call from the thread itself.
void set_thread_name(const char *name);
