// Rewind: the host's recent moments, read over the stream's channel.
export {};
