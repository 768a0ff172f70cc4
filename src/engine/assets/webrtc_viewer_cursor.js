// The host's cursor, drawn over the stream from its own channel.
export {};
