#pragma once

// Names the calling thread for debuggers and process listings. The system
// may keep only the first 15 bytes. Any thread, for itself.
void NameCurrentThread(const char* name);
