// The labels every signed cloud transcript starts with. The page, the desktop app's cloud client
// and the cloud service sign and check the same bytes, so these texts are kept here once: the app
// reads this file at build time (one `export const NAME = '<ascii>';` per line, nothing else).

export const CLOUD_CONTEXT = 'tallowfen-cloud/v1';
export const SESSION_PURPOSE = 'session';
export const CONFIRM_PURPOSE = 'confirm';
export const LINK_WORDS_PURPOSE = 'link-words';
