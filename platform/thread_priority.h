#pragma once

// Raises the calling thread's scheduling priority as far as the system allows without
// privileges (a real-time policy where permitted, otherwise a lower nice value).
// Best effort: a refusal is ignored. Call from the thread itself.
void raise_thread_priority();
