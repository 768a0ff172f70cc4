#pragma once
// Permission to post keyboard and mouse events (Accessibility), read from the
// "accessibility" entry of the permission store.

// True when the user has allowed this program to post events; never prompts.
bool CGPreflightPostEventAccess();
// Shows the system's Accessibility prompt and returns whether access is allowed now.
bool CGRequestPostEventAccess();
