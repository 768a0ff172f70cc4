#pragma once
// The input stream's stages. Until the input packets land it sends nothing.

extern "C" {
void initializeInputStream(void);
int startInputStream(void);
void stopInputStream(void);
void destroyInputStream(void);
}
