// What the People & permissions panel lets other modules add or open: its sharing row, the
// invite sheet, reopening it, sections after the people that later features fill (Marks;
// Rewind's section lives while the panel is open and is disposed when it closes), and opening
// it at a person. Below the screens: the panel's module fills `open`, the others call it.
export const panelHooks = { sharing: null, openInvite: null, reopen: null, extraSections: [], rewindLive: null, open: null };
