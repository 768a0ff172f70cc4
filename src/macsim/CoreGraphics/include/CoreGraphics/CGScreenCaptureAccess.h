#pragma once
// Screen-recording permission, read from the "screen" entry of the permission store.

// True when the user has allowed this program to record the screen; never prompts.
bool CGPreflightScreenCaptureAccess();
// Shows the system's screen-recording prompt (the user may already have decided, then the
// system shows nothing new) and returns whether access is allowed now.
bool CGRequestScreenCaptureAccess();
