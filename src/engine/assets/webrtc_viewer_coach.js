// Pointing and drawing on the host's screen, sent over the stream's channel.
export {};
