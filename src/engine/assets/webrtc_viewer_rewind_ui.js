// The rewind bar shown over the stream.
export {};
