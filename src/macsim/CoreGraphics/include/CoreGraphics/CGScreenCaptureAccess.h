#pragma once
// Screen-recording permission, read from the "screen" entry of the permission store.

// True when the user has allowed this program to record the screen; never prompts.
bool CGPreflightScreenCaptureAccess();
